#include "driver/pipeline.h"

#include "common/frame.h"
#include "driver/image_loader.h"
#include "driver/messages.h"
#include "targa/targa.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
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

// Frames are placed and written in order, which bounds how many helpers find work at once:
// past about six, those added mostly wake to find nothing ready and sleep again, each time
// a system call and often a processor interrupt, and the work is no sooner done.
constexpr int max_helpers = 6;

// One frame after the other needs the two frame buffers that alternate, each frame loaded
// straight over the frame two back. Helpers need room to load ahead while earlier frames
// are coded and written.
std::size_t frames_in_flight(int threads) {
    if (threads <= 1) return 2;
    return std::min(2 * std::size_t(std::min(threads, max_helpers)) + 4, max_frames_in_flight);
}

// Storage for the bytes of the files being loaded, kept from one load to the next, whose
// total (in use and spare) stays within a budget. A load that would pass it waits until
// others give theirs back; one that needs more than the whole budget goes ahead alone.
class FileBuffers {
  public:
    explicit FileBuffers(std::size_t budget) : budget_(budget) {}

    // A buffer with room for n bytes. A new one has room to spare, so that the files after
    // it, often a little larger, fit it too rather than each mapping a buffer of its own.
    platform::ByteBuffer take(std::size_t n) {
        const std::size_t wanted = std::max(n, std::min(n + n / 8, budget_));
        const std::size_t room = platform::ByteBuffer::storage_for(wanted);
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
            buffer.reserve(wanted);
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

targa::LoadResult status_only(Status status) {
    targa::LoadResult result;
    result.status = status;
    return result;
}

// One frame in flight, in one of the slots that frames use in turn. Whoever took a task of
// the frame has it to itself until it sets the flag that says the task is done (under the
// pipeline's lock).
struct Frame {
    // Made when the slot is first used and not cleared: every frame writes all its words, the
    // load those of its visible area and placement the others.
    std::unique_ptr<Picture> picture;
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

// The helpers take work from the frames' state themselves: coding a placed frame first
// (written frames free the buffers that later loads need), else loading the next frame that
// has a free buffer. The helper that finishes the load of the next frame to be placed places
// it, and any loaded frames after it. The calling thread only prints and writes, in order.
// Waking a sleeping thread costs a system call and often a processor interrupt, so it is
// done only where work would otherwise wait: a helper that takes a task while more is ready
// wakes one more, and the writer wakes one only when no helper is busy.
//
// With no helpers the calling thread does the same tasks itself, loading a frame only when
// every frame before it is written: one frame after the other.
class Pipeline {
  public:
    Pipeline(const FrameRun& run, int threads)
        : run_(run), count_(run.order.size()), frames_(frames_in_flight(threads)),
          lookahead_(threads > 1 ? frames_.size() : 0), buffers_(file_bytes_budget) {
        const int helpers = std::min(threads, max_helpers);
        if (threads > 1) helpers_.reserve(std::size_t(helpers));
        for (int i = 0; threads > 1 && i < helpers; ++i) {
            try {
                helpers_.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                break; // fewer helpers; with none, the calling thread does the work
            }
        }
        // Helpers that begin at once slow the making of the others down (their first touches
        // of fresh memory and the new threads' stacks wait for each other), so they begin
        // together.
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        work_.notify_all();
    }

    // Helpers finish the task they are on; nothing new begins.
    ~Pipeline() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (auto& t : helpers_) t.join();
    }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void write_all_frames();

  private:
    using Lock = std::unique_lock<std::mutex>;

    const std::string& name(std::size_t k) const { return run_.input_names[run_.order[k]]; }
    Frame& slot(std::size_t k) { return frames_[k % frames_.size()]; }

    void help();
    bool do_task(Lock& lock);
    bool load_allowed() const;
    bool work_ready() const;
    void wake_one_if_ready();
    bool placeable() const;
    void place_ready(Lock& lock);
    void load(Frame& f, const std::string& name);
    targa::LoadResult read_and_load(Frame& f, const std::string& name);
    void settle_carried_pixel(Frame& f, targa::LoaderState& carried);
    void place(std::size_t k);
    void code(std::size_t k);
    void write_next(Lock& lock);
    [[noreturn]] void fail_at(Lock& lock, std::size_t k);
    void write_first_frame(Frame& f);
    void write_later_frame(Frame& f, std::size_t k);
    void append(std::span<const std::uint8_t> bytes);

    const FrameRun& run_;
    const std::size_t count_;
    std::vector<Frame> frames_;
    const std::size_t lookahead_; // frames loaded ahead of the one written next
    FileBuffers buffers_;
    std::string line_;

    std::mutex mutex_;              // guards everything below and the frames' flags
    std::condition_variable work_;  // helpers wait here for work
    std::condition_variable ready_; // the writer waits here for its next frame
    std::size_t next_load_ = 0;
    std::size_t placed_ = 0;    // frames placed in their frame buffer
    std::size_t next_code_ = 0; // frames whose coding has begun
    std::size_t written_ = 0;
    bool started_ = false;
    bool placing_ = false;
    bool writer_waits_ = false;
    bool stopping_ = false;
    int busy_ = 0;
    int sleeping_ = 0;
    targa::LoaderState carried_; // the run-length pixel as the frames placed so far left it
    std::vector<std::thread> helpers_;
};

void Pipeline::help() {
    platform::block_run_signals();
    Lock lock(mutex_);
    work_.wait(lock, [&] { return started_ || stopping_; });
    while (!stopping_) {
        if (do_task(lock)) continue;
        ++sleeping_;
        work_.wait(lock);
        --sleeping_;
    }
}

// A frame's buffer is free once the frame it held, j - R, is written and so is frame
// j - R + 1, which was coded against it. With more than two buffers frame j - R + 2 must be
// placed too, as it takes the words around its image from there; with two that frame is j
// itself, loaded over the frame two back.
bool Pipeline::load_allowed() const {
    const std::size_t j = next_load_;
    const std::size_t r = frames_.size();
    if (j >= count_ || j > written_ + lookahead_) return false;
    if (j < r) return true;
    if (written_ <= j - r + 1) return false;
    return r == 2 || placed_ > j - r + 2;
}

bool Pipeline::work_ready() const {
    return next_code_ < placed_ || load_allowed();
}

void Pipeline::wake_one_if_ready() {
    if (sleeping_ > 0 && work_ready()) work_.notify_one();
}

// One task, if there is one ready; false if not. Called and returns with the lock held.
bool Pipeline::do_task(Lock& lock) {
    if (next_code_ < placed_) {
        const std::size_t k = next_code_++;
        ++busy_;
        wake_one_if_ready();
        lock.unlock();
        code(k);
        lock.lock();
        --busy_;
        slot(k).coded = true;
        if (writer_waits_) ready_.notify_one();
        return true;
    }
    if (!load_allowed()) return false;
    const std::size_t j = next_load_++;
    Frame& f = slot(j);
    f.loaded = false;
    f.coded = false;
    // The pixel carried into frame j is known once frame j - 1 is placed; until then the
    // load guesses, and is done again if the guess mattered.
    f.began_with = carried_;
    ++busy_;
    wake_one_if_ready();
    lock.unlock();
    load(f, name(j));
    lock.lock();
    --busy_;
    f.loaded = true;
    place_ready(lock);
    if (writer_waits_) ready_.notify_one();
    return true;
}

bool Pipeline::placeable() const {
    if (placing_ || placed_ >= next_load_) return false;
    const Frame& f = frames_[placed_ % frames_.size()];
    return f.loaded && !f.load_failure && f.load.status == Status::ok;
}

// Places the loaded frames next in order, one thread at a time; the lock is let go meanwhile.
void Pipeline::place_ready(Lock& lock) {
    while (placeable()) {
        placing_ = true;
        const std::size_t k = placed_;
        targa::LoaderState carried = carried_;
        lock.unlock();
        settle_carried_pixel(slot(k), carried);
        place(k);
        lock.lock();
        carried_ = carried;
        ++placed_;
        placing_ = false;
        wake_one_if_ready();
    }
}

void Pipeline::load(Frame& f, const std::string& name) {
    std::exception_ptr failure;
    try {
        if (!f.picture) f.picture = std::make_unique_for_overwrite<Picture>();
        f.load = read_and_load(f, name);
    } catch (const std::bad_alloc&) {
        f.load = status_only(Status::cant_allocate);
    } catch (...) {
        failure = std::current_exception();
    }
    f.load_failure = failure;
}

// The header first, which says how many bytes the image can use; then room for those
// (no more than the file holds) and the rest of them.
targa::LoadResult Pipeline::read_and_load(Frame& f, const std::string& name) {
    platform::ImageFile file;
    if (const Status opened = file.open(name); opened != Status::ok) return status_only(opened);
    std::array<std::uint8_t, any_image_head_size> head{};
    std::size_t got = 0;
    if (const Status status = file.read_some(head, got); status != Status::ok)
        return status_only(status);
    const auto head_bytes = std::span<const std::uint8_t>(head).first(got);
    std::uint64_t want = any_image_bytes_needed(head_bytes);
    if (file.size() > 0) want = std::min<std::uint64_t>(want, file.size());
    BufferLease lease(buffers_, static_cast<std::size_t>(std::max<std::uint64_t>(want, got)));
    platform::ByteBuffer& bytes = lease.buffer;
    bytes.append(head_bytes);
    if (const Status status = file.read_to(static_cast<std::size_t>(want), bytes);
        status != Status::ok)
        return status_only(status);
    f.pixel = f.began_with;
    targa::LoadResult result = load_any_image(bytes.bytes(), *f.picture, f.pixel);
    f.kept.clear();
    if (result.pixelbuf_used) f.kept.assign(bytes.bytes().begin(), bytes.bytes().end());
    return result;
}

// Only a run-length file whose data ends before its first whole value shows the pixel it
// was handed; such a file, loaded with a guess that differs, is loaded again here with the
// pixel the frames before it left. Otherwise the bytes the load did not write carry on.
void Pipeline::settle_carried_pixel(Frame& f, targa::LoaderState& carried) {
    if (f.load.pixelbuf_used && f.began_with.pixelbuf != carried.pixelbuf) {
        f.pixel = carried;
        f.load = targa::load_image(f.kept, *f.picture, f.pixel);
    }
    for (int b = f.load.pixelbuf_written; b < 4; ++b) f.pixel.pixelbuf[b] = carried.pixelbuf[b];
    carried = f.pixel;
    f.kept = {};
}

// The image is in its visible area; around it the frame buffer holds what it held two
// frames back (with two buffers it still does).
void Pipeline::place(std::size_t k) {
    Frame& f = slot(k);
    if (covers_frame(f.load.visible) || (k >= 2 && frames_.size() == 2)) return;
    keep_outside(f.load.visible, k >= 2 ? slot(k - 2).picture.get() : nullptr, *f.picture);
}

void Pipeline::code(std::size_t k) {
    Frame& f = slot(k);
    f.packet_bytes = 0;
    f.code_failure = nullptr;
    try {
        f.record.clear();
        f.packet_bytes =
            k == 0 ? encoder::code_first_frame(*f.picture, f.record)
                   : encoder::code_delta_frame(*slot(k - 1).picture, *f.picture, f.record);
    } catch (...) {
        f.code_failure = std::current_exception();
    }
}

void Pipeline::append(std::span<const std::uint8_t> bytes) {
    if (!run_.file.append(bytes)) status_error(run_.console, Status::cant_write);
}

// The first frame: its line was begun before its load. The file header as it stands after
// this frame, then the frame record; the header is written again, complete, at the end.
void Pipeline::write_first_frame(Frame& f) {
    say(run_.console, "compressing... \n");
    if (f.code_failure) std::rethrow_exception(f.code_failure);
    run_.file_header.size += f.packet_bytes;
    append(encoder::serialise_file_header(run_.file_header));
    append(f.record);
}

void Pipeline::write_later_frame(Frame& f, std::size_t k) {
    line_ = "Reading ";
    line_ += console_name(run_.console, name(k));
    line_ += " compressing... \n";
    say(run_.console, line_);
    if (f.code_failure) std::rethrow_exception(f.code_failure);
    run_.file_header.size += f.packet_bytes;
    append(f.record);
    ++run_.file_header.frames;
}

// Writes frame written_ once it is coded, or ends the run if its load failed. Without
// helpers, the tasks that lead to it are done here.
void Pipeline::write_next(Lock& lock) {
    const std::size_t k = written_;
    Frame& f = slot(k);
    for (;;) {
        if (k < next_code_ && f.coded) break;
        // A failed frame is never placed; one being placed is not to be looked at.
        if (k == placed_ && !placing_ && k < next_load_ && f.loaded &&
            (f.load_failure || f.load.status != Status::ok))
            fail_at(lock, k);
        if (helpers_.empty()) {
            do_task(lock);
            continue;
        }
        writer_waits_ = true;
        ready_.wait(lock);
        writer_waits_ = false;
    }
    lock.unlock();
    if (k == 0) {
        write_first_frame(f);
    } else {
        write_later_frame(f, k);
    }
    lock.lock();
    ++written_;
    // A written frame frees a buffer; a busy helper finds the load it allows when it is done.
    if (busy_ == 0) wake_one_if_ready();
}

// A failed load ends the run after the frames before it, with the loader's lines.
void Pipeline::fail_at(Lock& lock, std::size_t k) {
    lock.unlock();
    Frame& f = slot(k);
    if (f.load_failure) std::rethrow_exception(f.load_failure);
    say(run_.console, f.load.diagnostic);
    status_error(run_.console, f.load.status);
}

void Pipeline::write_all_frames() {
    // The first image's line begins before it is loaded; every other frame's is printed whole
    // when the frame is written.
    say(run_.console, "Reading " + console_name(run_.console, name(0)) + " ");
    Lock lock(mutex_);
    wake_one_if_ready();
    while (written_ < count_) write_next(lock);
}

} // namespace

void write_frames(const FrameRun& run, int threads) {
    if (run.order.empty()) return;
    Pipeline pipeline(run, threads);
    pipeline.write_all_frames();
}

} // namespace kafto::driver
