#include "driver/pipeline.h"

#include "common/frame.h"
#include "driver/messages.h"
#include "targa/targa.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace kafto::driver {

namespace {

// At most this many bytes of file storage for the loads in flight: a 1024 x 1024 32-bit
// file is 4 MB, and a run must stay well under 64 MB whatever its files.
constexpr std::size_t file_bytes_budget = std::size_t{16} << 20;

// At most this many frames between load and write, each with a frame buffer (600 KB) and
// a record (up to about 700 KB in practice).
constexpr std::size_t max_frames_in_flight = 18;

// One frame after the other needs three: the one placed and coded, and the two before it.
// Helpers need room to load ahead while earlier frames are coded and written.
std::size_t frames_in_flight(int threads) {
    if (threads <= 1) return 3;
    return std::min(2 * std::size_t(threads) + 4, max_frames_in_flight);
}

// Helper threads that run tasks in the order given. With no helper threads, submit runs the
// task at once on the calling thread. Tasks must not throw.
class WorkerPool {
  public:
    explicit WorkerPool(int helpers) {
        for (int i = 0; i < helpers; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; with none, the tasks run on the calling thread
            }
        }
    }

    // Tasks not yet begun are dropped; those running are waited for.
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            urgent_.clear();
            tasks_.clear();
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Urgent tasks go before every task not yet begun that is not.
    void submit(std::function<void()> task, bool urgent = false) {
        if (threads_.empty()) return task();
        {
            std::lock_guard lock(mutex_);
            (urgent ? urgent_ : tasks_).push_back(std::move(task));
        }
        wake_.notify_one();
    }

  private:
    void work() {
        platform::block_run_signals();
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !urgent_.empty() || !tasks_.empty(); });
            if (stopping_) return;
            auto& queue = urgent_.empty() ? tasks_ : urgent_;
            std::function<void()> task = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> urgent_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Storage for the bytes of the files being loaded, kept from one load to the next, whose
// total (in use and spare) stays within a budget. A load that would pass it waits until
// others give theirs back; one that needs more than the whole budget goes ahead alone.
class FileBuffers {
  public:
    explicit FileBuffers(std::size_t budget) : budget_(budget) {}

    // A buffer with room for n bytes.
    platform::ByteBuffer take(std::size_t n) {
        const std::size_t room = platform::ByteBuffer::storage_for(n);
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                // The smallest spare buffer that is large enough.
                auto fit = spare_.end();
                for (auto it = spare_.begin(); it != spare_.end(); ++it)
                    if (it->capacity() >= n &&
                        (fit == spare_.end() || it->capacity() < fit->capacity()))
                        fit = it;
                if (fit != spare_.end()) {
                    platform::ByteBuffer buffer = std::move(*fit);
                    spare_.erase(fit);
                    ++out_;
                    return buffer;
                }
                while (total_ + room > budget_ && !spare_.empty()) {
                    total_ -= spare_.back().capacity();
                    spare_.pop_back();
                }
                if (total_ + room <= budget_ || out_ == 0) break;
                returned_.wait(lock);
            }
            total_ += room;
            ++out_;
        }
        platform::ByteBuffer buffer;
        try {
            buffer.reserve(n);
        } catch (...) {
            give(std::move(buffer), room);
            throw;
        }
        return buffer;
    }

    void give(platform::ByteBuffer buffer) {
        const std::size_t room = buffer.capacity();
        give(std::move(buffer), room);
    }

  private:
    // `room` is what the budget counts for the buffer.
    void give(platform::ByteBuffer buffer, std::size_t room) {
        {
            std::lock_guard lock(mutex_);
            --out_;
            buffer.clear();
            if (total_ > budget_ || buffer.capacity() == 0) {
                total_ -= room;
            } else {
                spare_.push_back(std::move(buffer));
            }
        }
        returned_.notify_all();
    }

    const std::size_t budget_;
    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<platform::ByteBuffer> spare_;
    std::size_t total_ = 0; // capacity of every buffer, in use or spare
    int out_ = 0;
};

// A buffer from FileBuffers for the length of one load.
class BufferLease {
  public:
    BufferLease(FileBuffers& from, std::size_t n) : from_(from), buffer(from.take(n)) {}
    ~BufferLease() { from_.give(std::move(buffer)); }
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;

  private:
    FileBuffers& from_;

  public:
    platform::ByteBuffer buffer;
};

targa::LoadResult status_only(int status) {
    targa::LoadResult result;
    result.status = static_cast<targa::Status>(status);
    return result;
}

// Whether a stage of a frame is done; set by the helper that did it.
struct Frame {
    std::unique_ptr<Picture> picture; // made when the slot is first used, cleared to 0
    std::vector<std::uint8_t> record;

    bool loaded = false;
    targa::LoadResult load;
    // The run-length pixel the load began with, and as the load left it.
    targa::LoaderState began_with;
    targa::LoaderState pixel;
    // The file's bytes, kept only when the picture took bytes of the pixel it began with.
    std::vector<std::uint8_t> kept;
    std::exception_ptr load_failure;

    bool coded = false;
    std::uint32_t packet_bytes = 0;
    std::exception_ptr code_failure;
};

bool covers_frame(const targa::Area& a) {
    return a.left == 0 && a.top == 0 && a.width == frame_width && a.height == frame_height;
}

// Every word of `to` outside the area becomes the word of `from` (0 without one).
void keep_outside(const targa::Area& a, const Picture* from, Picture& to) {
    const auto span = [&](std::size_t start, std::size_t count) {
        const auto out = to.begin() + static_cast<std::ptrdiff_t>(start);
        if (from == nullptr) {
            std::fill_n(out, count, std::uint16_t{0});
        } else {
            std::copy_n(from->begin() + static_cast<std::ptrdiff_t>(start), count, out);
        }
    };
    const std::size_t width = frame_width;
    const std::size_t top = std::size_t(a.top);
    const std::size_t bottom = std::size_t(a.top + a.height); // first row below the area
    const std::size_t left = std::size_t(a.left);
    const std::size_t right = std::size_t(a.left + a.width); // first column right of it
    span(0, top * width);
    for (std::size_t row = top; row < bottom; ++row) {
        span(row * width, left);
        span(row * width + right, width - right);
    }
    span(bottom * width, (frame_height - bottom) * width);
}

class Pipeline {
  public:
    Pipeline(const FrameRun& run, int threads)
        : run_(run), count_(run.order.size()), frames_(frames_in_flight(threads)),
          lookahead_(threads > 1 ? frames_.size() : 0), buffers_(file_bytes_budget),
          pool_(threads > 1 ? threads : 0) {}

    void compress_all();

  private:
    const std::string& name(std::size_t k) const { return run_.wfiles[run_.order[k]]; }
    Frame& slot(std::size_t k) { return frames_[k % frames_.size()]; }

    void start_loads(std::size_t k);
    bool slot_free(std::size_t j) const;
    void load(Frame& f, const std::string& name);
    targa::LoadResult read_and_load(Frame& f, const std::string& name);
    void settle_carried_pixel(Frame& f);
    void place(std::size_t k);
    void code(Frame& f, const Picture* previous);
    void write_ready();
    void write_next();
    [[noreturn]] void fail_at(std::size_t k);
    void compress_header(Frame& f);
    void compress_screens(Frame& f, std::size_t k);
    void append(std::span<const std::uint8_t> bytes);

    template <typename Done> void wait_until(Done done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, done);
    }

    const FrameRun& run_;
    const std::size_t count_;
    std::vector<Frame> frames_;
    const std::size_t lookahead_; // frames loaded ahead of the one being placed
    FileBuffers buffers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_load_ = 0;
    std::size_t placed_ = 0; // frames placed in their frame buffer
    std::size_t written_ = 0;
    targa::LoaderState carried_; // the run-length pixel as the frames placed so far left it
    std::string line_;
    WorkerPool pool_; // last, so that its threads end before what they work on goes
};

// A slot is free for frame j once the frame it held, j - R, is written, frame j - R + 1
// (coded against it) is written, and frame j - R + 2 (placed over it) is placed.
bool Pipeline::slot_free(std::size_t j) const {
    const std::size_t r = frames_.size();
    return j < r || (written_ > j - r + 1 && placed_ > j - r + 2);
}

void Pipeline::start_loads(std::size_t k) {
    while (next_load_ < count_ && next_load_ <= k + lookahead_ && slot_free(next_load_)) {
        const std::size_t j = next_load_++;
        Frame& f = slot(j);
        if (!f.picture) f.picture = std::make_unique<Picture>();
        {
            std::lock_guard lock(mutex_);
            f.loaded = false;
            f.coded = false;
        }
        // The pixel carried into frame j is known once frame j - 1 is placed; until then
        // the load guesses, and is done again if the guess mattered.
        f.began_with = carried_;
        pool_.submit([this, &f, &name = name(j)] { load(f, name); });
    }
}

void Pipeline::load(Frame& f, const std::string& name) {
    targa::LoadResult result;
    std::exception_ptr failure;
    try {
        result = read_and_load(f, name);
    } catch (const std::bad_alloc&) {
        result = status_only(static_cast<int>(targa::Status::cant_allocate));
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        f.load = std::move(result);
        f.load_failure = failure;
        f.loaded = true;
    }
    changed_.notify_all();
}

// The header first, which says how many bytes the image can use; then room for those
// (no more than the file holds) and the rest of them.
targa::LoadResult Pipeline::read_and_load(Frame& f, const std::string& name) {
    platform::ImageFile file;
    const int opened = file.open(name);
    if (opened != 0) return status_only(opened);
    std::array<std::uint8_t, targa::header_size> head{};
    std::size_t got = 0;
    if (const int status = file.read_some(head, got); status != 0) return status_only(status);
    const auto head_bytes = std::span<const std::uint8_t>(head).first(got);
    std::uint64_t want = targa::bytes_needed(head_bytes);
    if (file.size() > 0) want = std::min<std::uint64_t>(want, file.size());
    BufferLease lease(buffers_, static_cast<std::size_t>(std::max<std::uint64_t>(want, got)));
    platform::ByteBuffer& bytes = lease.buffer;
    bytes.append(head_bytes);
    if (const int status = file.read_to(static_cast<std::size_t>(want), bytes); status != 0)
        return status_only(status);
    f.pixel = f.began_with;
    targa::LoadResult result = targa::zqtgaview(bytes.bytes(), *f.picture, f.pixel);
    f.kept.clear();
    if (result.pixelbuf_used) f.kept.assign(bytes.bytes().begin(), bytes.bytes().end());
    return result;
}

// Only a run-length file whose data ends before its first whole value shows the pixel it
// was handed; such a file, loaded with a guess that differs, is loaded again here with the
// pixel the frames before it left. Otherwise the bytes the load did not write carry on.
void Pipeline::settle_carried_pixel(Frame& f) {
    if (f.load.pixelbuf_used && f.began_with.pixelbuf != carried_.pixelbuf) {
        f.pixel = carried_;
        f.load = targa::zqtgaview(f.kept, *f.picture, f.pixel);
    }
    for (int b = f.load.pixelbuf_written; b < 4; ++b) f.pixel.pixelbuf[b] = carried_.pixelbuf[b];
    carried_ = f.pixel;
    f.kept = {};
}

// The image is in its visible area; around it the frame buffer holds what it held two
// frames back.
void Pipeline::place(std::size_t k) {
    Frame& f = slot(k);
    if (!covers_frame(f.load.visible))
        keep_outside(f.load.visible, k >= 2 ? slot(k - 2).picture.get() : nullptr, *f.picture);
    ++placed_;
}

void Pipeline::code(Frame& f, const Picture* previous) {
    std::uint32_t packet_bytes = 0;
    std::exception_ptr failure;
    try {
        f.record.clear();
        packet_bytes = previous == nullptr
                           ? encoder::code_first_frame(*f.picture, f.record)
                           : encoder::code_delta_frame(*previous, *f.picture, f.record);
    } catch (...) {
        failure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        f.packet_bytes = packet_bytes;
        f.code_failure = failure;
        f.coded = true;
    }
    changed_.notify_all();
}

void Pipeline::append(std::span<const std::uint8_t> bytes) {
    if (!run_.file.append(bytes))
        tgaerror(run_.console, static_cast<int>(targa::Status::cant_write));
}

// The first frame: its line was begun before its load. The file header as it stands after
// this frame, then the frame record; the header is written again, complete, at the end.
void Pipeline::compress_header(Frame& f) {
    say(run_.console, "compressing... \n");
    if (f.code_failure) std::rethrow_exception(f.code_failure);
    run_.flihead.size += f.packet_bytes;
    append(encoder::serialise_file_header(run_.flihead));
    append(f.record);
}

void Pipeline::compress_screens(Frame& f, std::size_t k) {
    line_ = "Reading ";
    line_ += name(k);
    line_ += " compressing... \n";
    say(run_.console, line_);
    if (f.code_failure) std::rethrow_exception(f.code_failure);
    run_.flihead.size += f.packet_bytes;
    append(f.record);
    ++run_.flihead.frames;
}

void Pipeline::write_next() {
    const std::size_t k = written_;
    Frame& f = slot(k);
    wait_until([&] { return f.coded; });
    if (k == 0) {
        compress_header(f);
    } else {
        compress_screens(f, k);
    }
    ++written_;
}

// Writes the frames whose records are ready, without waiting.
void Pipeline::write_ready() {
    for (;;) {
        if (written_ == placed_) return;
        {
            std::lock_guard lock(mutex_);
            if (!slot(written_).coded) return;
        }
        write_next();
    }
}

// A failed load ends the run after the frames before it, with the loader's lines.
void Pipeline::fail_at(std::size_t k) {
    while (written_ < k) write_next();
    Frame& f = slot(k);
    if (f.load_failure) std::rethrow_exception(f.load_failure);
    say(run_.console, f.load.diagnostic);
    tgaerror(run_.console, static_cast<int>(f.load.status));
}

void Pipeline::compress_all() {
    // The first image's line begins before it is loaded; every other frame's is printed whole
    // when the frame is written.
    say(run_.console, "Reading " + name(0) + " ");
    const std::size_t code_window = frames_.size() - 2;
    for (std::size_t k = 0; k < count_; ++k) {
        while (!slot_free(k)) write_next();
        start_loads(k);
        Frame& f = slot(k);
        wait_until([&] { return f.loaded; });
        if (f.load_failure || f.load.status != targa::Status::ok) fail_at(k);
        settle_carried_pixel(f);
        place(k);
        const Picture* previous = k == 0 ? nullptr : slot(k - 1).picture.get();
        // Coding goes first: written frames free the buffers that later loads need.
        pool_.submit([this, &f, previous] { code(f, previous); }, true);
        write_ready();
        while (placed_ - written_ > code_window) write_next();
        start_loads(k + 1);
    }
    while (written_ < count_) write_next();
}

} // namespace

void compress_frames(const FrameRun& run, int threads) {
    if (run.order.empty()) return;
    Pipeline pipeline(run, threads);
    pipeline.compress_all();
}

} // namespace kafto::driver
