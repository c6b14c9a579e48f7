#include "driver/pipeline.h"

#include "common/frame.h"
#include "driver/file_buffers.h"
#include "driver/frame_schedule.h"
#include "driver/image_loader.h"
#include "driver/messages.h"
#include "targa/targa.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kafto::driver {

namespace {

// At most this many bytes of file storage for the loads in flight: a 1024 x 1024 32-bit
// file is 4 MB, and a run must stay well under 64 MB whatever its files.
constexpr std::size_t file_bytes_budget = std::size_t{16} << 20;

// A batch computed ahead loads one image more than its frames (the one before its first),
// so longer batches waste less; each batch in flight holds two frame buffers (1.2 MB) and
// its frames' records (about 60 to 700 KB a frame in practice), which bounds how many
// helpers a run may have: with five, the 200 MANDEL images peak at 40 MB (45 MB with six).
constexpr std::size_t frames_per_batch = 8;
constexpr int max_helpers = 5;

// A batch for each thread (the helpers and the writing thread), the one written last (whose
// pictures the batch after it may need) and one computed but not yet written: without that
// one, a helper that finished its batch before the batch written next would wait for the
// budget until that batch is done and written, and batches take unequal times.
std::size_t batches_in_flight(int helpers) {
    return std::size_t(std::max(helpers, 0)) + 3;
}

// One helper fewer than the threads, within the limit.
int helpers_for(int threads) {
    return std::clamp(threads - 1, 0, max_helpers);
}

// Share `part` of the CPUs when they are dealt out in `parts` shares of neighbouring CPUs, as
// even as they go; none with one part or fewer CPUs than parts. Each thread of a run keeps to
// a share of its own: left free, the system often woke a thread onto the CPU of the thread
// that woke it and left another CPU idle (on two CPUs, for a third of a run).
std::vector<int> cpu_share(const std::vector<int>& cpus, std::size_t part, std::size_t parts) {
    if (parts < 2 || cpus.size() < parts) return {};
    const auto at = [&](std::size_t p) {
        return cpus.begin() + std::ptrdiff_t(p * cpus.size() / parts);
    };
    return {at(part), at(part + 1)};
}

// The calling thread keeps to its share of the CPUs while it lives, and then has all it had
// before again.
class CpuBinding {
  public:
    CpuBinding(const std::vector<int>& all, const std::vector<int>& share)
        : all_(all), bound_(platform::keep_thread_to(share)) {}
    ~CpuBinding() {
        if (bound_) platform::keep_thread_to(all_);
    }
    CpuBinding(const CpuBinding&) = delete;
    CpuBinding& operator=(const CpuBinding&) = delete;

  private:
    const std::vector<int>& all_;
    bool bound_;
};

targa::LoadResult status_only(Status status) {
    targa::LoadResult result;
    result.status = status;
    return result;
}

// Clears every word of the picture outside `visible`, which a load has just written (the
// area lies inside the frame): the picture the load leaves in one cleared before it. Only
// what the image does not cover is cleared, nothing for a whole-frame image.
void clear_outside(Picture& picture, const targa::Area& visible) {
    if (visible.width <= 0 || visible.height <= 0) {
        picture.fill(0);
        return;
    }
    const auto row = [&](int y) { return picture.begin() + std::ptrdiff_t{y} * frame_width; };
    const int bottom = visible.top + visible.height;
    std::fill(row(0), row(visible.top), 0);
    for (int y = visible.top; y < bottom; ++y) {
        std::fill(row(y), row(y) + visible.left, 0);
        std::fill(row(y) + visible.left + visible.width, row(y + 1), 0);
    }
    std::fill(row(bottom), picture.end(), 0);
}

// Why a batch ended before its last frame.
enum class Stop {
    none,
    load_failed,     // the run ends with this load's failure
    code_failed,     // the run ends with the coder's exception, after the frame's line
    cannot_stand,    // computed ahead, it could not load the image before its first frame
    short_of_memory, // computed ahead, it ran out of memory
    cancelled,       // the run ended meanwhile
};

struct CodedFrame {
    std::size_t record_end = 0; // in Batch::records
    std::uint32_t packet_bytes = 0;
    targa::Area visible; // where its image showed
};

// One batch of frames, computed by one thread with buffers of its own and then written.
struct Batch {
    BatchFrames frames;
    // Frame k's picture is in pictures[k % 2], loaded over frame k - 2's.
    std::array<std::unique_ptr<Picture>, 2> pictures;
    encoder::RecordBytes records; // of the coded frames, back to back
    std::vector<CodedFrame> coded;
    CarriedPixel pixel = CarriedPixel::guessed();
    bool ahead = false; // computed ahead, from pictures it made itself
    // The frames before this one are the first loaded into a picture that must begin cleared:
    // a load writes its image's whole visible area, so the rest is cleared after it.
    std::size_t clear_until = 0;
    std::thread::id owner; // the thread that computes it
    // Computed ahead: where the image before the first frame showed, and the first image,
    // once it loaded.
    targa::Area before_visible;
    std::optional<targa::Area> first_visible;
    // Computed by the only thread left: running out of memory is the run's failure, at the
    // frame where it happens. Otherwise the batch gives up, to be computed again alone.
    bool alone = false;
    Stop stop = Stop::none;
    targa::LoadResult failed_load;
    std::exception_ptr failure; // of the load or the coder that ended the batch

    void reset(BatchFrames f) {
        frames = f;
        records.clear();
        coded.clear();
        first_visible.reset();
        clear_until = 0;
        stop = Stop::none;
        failed_load = {};
        failure = nullptr;
    }
    std::size_t next_frame() const { return frames.first + coded.size(); }
};

// Whether the calling thread computed the batch last.
bool computed_here(const std::unique_ptr<Batch>& b) {
    return b->owner == std::this_thread::get_id();
}

// The helpers take batches ahead from the schedule and compute them; the calling thread
// writes the batches in order, computing the next one itself when nobody has taken it, or a
// batch ahead when it would otherwise wait. A batch computed ahead that does not stand is
// computed again by the calling thread, from the pictures the batch before it left.
//
// When memory runs short, a helper gives its batch back and ends; when the calling thread
// runs short while helpers run, they all end, and it goes on alone as a run of one thread.
class Pipeline {
  public:
    Pipeline(const FrameRun& run, int threads)
        : run_(run), buffers_(file_bytes_budget),
          schedule_(run.order.size(), frames_per_batch, batches_in_flight(helpers_for(threads))) {
        computed_.resize(schedule_.batch_count());
        const int helpers = helpers_for(threads);
        spare_.reserve(batches_in_flight(helpers) + 2);
        // With few threads the calling thread's share of the computing matters (half of it on
        // two CPUs); with more, it takes nothing ahead, as a batch it computed would hold the
        // writing of those the helpers finished meanwhile.
        writer_takes_ahead_ = threads <= 4;
        if (helpers > 0) helpers_.reserve(std::size_t(helpers));
        cpus_ = platform::allowed_cpus();
        cpu_shares_ = std::size_t(helpers) + 1;
        for (int i = 0; i < helpers; ++i) {
            try {
                helpers_.emplace_back([this, i] { help(std::size_t(i) + 1); });
            } catch (const std::system_error&) {
                break; // fewer helpers; with none, the calling thread does the work
            } catch (const std::bad_alloc&) {
                break;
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

    // Helpers end their batch at the next frame; nothing new begins.
    ~Pipeline() { end_helpers(); }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void write_all_frames();

  private:
    using Lock = std::unique_lock<std::mutex>;

    const std::string& name(std::size_t k) const { return run_.input_names[run_.order[k]]; }

    void help(std::size_t cpu_share);
    bool let_go_own_spares(Lock& lock);
    void end_helpers();
    void start_run(Batch& b);
    std::unique_ptr<Batch> batch_for(std::size_t number);
    void compute(Batch& b);
    void start_ahead(Batch& b);
    bool load_frame(Batch& b, std::size_t k, targa::LoadResult& result);
    targa::LoadResult read_and_load(const std::string& name, Picture& into,
                                    targa::LoaderState& pixel);
    void code_frame(Batch& b, std::size_t k, const targa::Area& visible);
    std::unique_ptr<Batch> computed_batch(std::size_t number, Lock& lock);
    std::unique_ptr<Batch> own_batch(std::size_t number);
    void go_on_alone();
    void give_back(std::unique_ptr<Batch> batch);
    void compute_after_previous(Batch& b);
    bool stands(const Batch& b) const;
    void say_line(std::size_t k);
    std::size_t append_records(const Batch& b);
    void write(const Batch& b);

    const FrameRun& run_;
    FileBuffers buffers_;
    std::vector<int> cpus_;      // those the calling thread had at the start
    std::size_t cpu_shares_ = 1; // one for each thread
    std::string line_;
    std::atomic<bool> cancelled_ = false;

    std::mutex mutex_;             // guards what follows
    std::condition_variable work_; // helpers wait here for a batch to take
    std::condition_variable done_; // the writer waits here for a computed batch
    FrameSchedule schedule_;
    std::vector<std::unique_ptr<Batch>> computed_; // by number, until the writer takes them
    std::vector<std::unique_ptr<Batch>> spare_;    // for reuse, with their buffers
    bool started_ = false;
    bool stopping_ = false;
    bool writer_takes_ahead_ = false;
    std::vector<std::thread> helpers_;

    // The writer's own: the batch written last, whose pictures begin the next, the
    // run-length pixel the written frames left and where their images showed.
    std::unique_ptr<Batch> previous_;
    targa::LoaderState pixel_;
    DrawnAreas drawn_;
};

void Pipeline::help(std::size_t share) {
    system::block_run_signals();
    platform::keep_thread_to(cpu_share(cpus_, share, cpu_shares_));
    Lock lock(mutex_);
    work_.wait(lock, [&] { return started_ || stopping_; });
    while (!stopping_) {
        const std::optional<std::size_t> number = schedule_.take_ahead();
        if (!number) {
            // Letting go, it released the lock: whatever came meanwhile is looked at again.
            if (schedule_.all_taken() && let_go_own_spares(lock)) continue;
            work_.wait(lock);
            continue;
        }
        lock.unlock();
        std::unique_ptr<Batch> batch;
        try {
            batch = batch_for(*number);
            if (*number == 0) {
                start_run(*batch);
            } else {
                batch->ahead = true;
            }
            compute(*batch);
        } catch (const std::bad_alloc&) {
            batch.reset();
        }
        const bool short_of_memory = !batch || batch->stop == Stop::short_of_memory;
        lock.lock();
        computed_[*number] = std::move(batch); // none: given back, out of memory
        schedule_.computed(*number);
        done_.notify_one();
        if (short_of_memory) return; // one helper fewer
    }
    let_go_own_spares(lock);
}

// Once every batch is taken, each helper frees the spare batches it computed, alongside the
// others and while the last batches are written, where the calling thread would free them all
// one after the other at the end (a MANDEL run's 30 MB took it 8 ms after the last write).
// Whether there were any, whose freeing released the lock meanwhile.
bool Pipeline::let_go_own_spares(Lock& lock) {
    bool any = false;
    for (auto found = std::ranges::find_if(spare_, computed_here); found != spare_.end();
         found = std::ranges::find_if(spare_, computed_here)) {
        std::unique_ptr<Batch> batch = std::move(*found);
        spare_.erase(found);
        lock.unlock();
        batch.reset();
        lock.lock();
        any = true;
    }
    return any;
}

void Pipeline::end_helpers() {
    cancelled_ = true;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : helpers_) t.join();
    helpers_.clear();
    cancelled_ = false;
}

// A batch for frames of `number`, with the buffers of one used before where there is one.
std::unique_ptr<Batch> Pipeline::batch_for(std::size_t number) {
    std::unique_ptr<Batch> batch;
    {
        std::lock_guard lock(mutex_);
        // One this thread computed before, whose buffers its core's cache may still hold.
        auto own = std::ranges::find_if(spare_, computed_here);
        if (own == spare_.end() && !spare_.empty()) own = spare_.end() - 1;
        if (own != spare_.end()) {
            batch = std::move(*own);
            spare_.erase(own);
        }
    }
    if (!batch) {
        // The records' room is reserved whole: grown step by step, a batch's records would
        // be copied and fresh memory touched at each step (a third of what a threaded
        // MANDEL run spent beyond a run of one thread).
        batch = std::make_unique<Batch>();
        batch->records.reserve(encoder::records_capacity(frames_per_batch));
    }
    batch->owner = std::this_thread::get_id();
    batch->reset(schedule_.frames_of(number));
    batch->ahead = false;
    batch->alone = false;
    return batch;
}

// The first batch begins with cleared pictures and a cleared run-length pixel. Each picture
// is cleared around its first image rather than beforehand: every write waits for this
// batch, and clearing whole pictures first took a third of its time.
void Pipeline::start_run(Batch& b) {
    for (auto& picture : b.pictures)
        if (!picture) picture = std::make_unique_for_overwrite<Picture>();
    b.pixel = CarriedPixel::known(targa::LoaderState{});
    b.clear_until = b.frames.first + b.pictures.size();
}

// A batch no longer needed, kept with its buffers for another; let go if the spare ones are
// as many as can be in flight.
void Pipeline::give_back(std::unique_ptr<Batch> batch) {
    if (!batch) return;
    std::lock_guard lock(mutex_);
    if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(batch));
}

// Ahead, the batch begins from cleared pictures, the image before its first frame loaded
// into one to give the picture the first frame is coded against.
void Pipeline::start_ahead(Batch& b) {
    b.pixel = CarriedPixel::guessed();
    targa::LoadResult before;
    if (!load_frame(b, b.frames.first - 1, before)) {
        b.stop = Stop::cannot_stand;
        b.failure = nullptr;
        return;
    }
    b.before_visible = before.visible;
    clear_outside(*b.pictures[(b.frames.first - 1) % 2], before.visible);
    b.clear_until = b.frames.first + 1;
}

// The frames one after the other, as a run of one thread computes them, each with where its
// image showed; whether a batch computed ahead stands on its cleared pictures is for the
// writing thread to say, which knows where the frames before it showed.
void Pipeline::compute(Batch& b) {
    try {
        for (auto& picture : b.pictures)
            if (!picture) picture = std::make_unique_for_overwrite<Picture>();
        if (b.ahead) start_ahead(b);
        if (b.stop != Stop::none) return;
        for (std::size_t k = b.frames.first; k < b.frames.end; ++k) {
            if (cancelled_) {
                b.stop = Stop::cancelled;
                return;
            }
            targa::LoadResult loaded;
            if (!load_frame(b, k, loaded)) return;
            if (b.ahead && k == b.frames.first) b.first_visible = loaded.visible;
            if (k < b.clear_until) clear_outside(*b.pictures[k % 2], loaded.visible);
            code_frame(b, k, loaded.visible);
            if (b.stop != Stop::none) return;
        }
    } catch (const std::bad_alloc&) {
        b.stop = Stop::short_of_memory;
    }
}

// Loads frame k's image over its picture; false, with the batch's stop set, when it failed.
// Out of memory, a batch computed ahead gives up, where a run of one thread reports it.
bool Pipeline::load_frame(Batch& b, std::size_t k, targa::LoadResult& result) {
    try {
        result = read_and_load(name(k), *b.pictures[k % 2], b.pixel.state());
    } catch (const std::bad_alloc&) {
        if (!b.alone) throw;
        result = status_only(Status::cant_allocate);
    } catch (...) {
        b.failure = std::current_exception();
        b.stop = Stop::load_failed;
        return false;
    }
    if (result.status != Status::ok) {
        b.failed_load = result;
        b.stop = Stop::load_failed;
        return false;
    }
    b.pixel.loaded(result);
    return true;
}

// The header first, which says how many bytes the image can use; then room for those
// (no more than the file holds) and the rest of them.
targa::LoadResult Pipeline::read_and_load(const std::string& name, Picture& into,
                                          targa::LoaderState& pixel) {
    platform::ImageFile file;
    if (const Status opened = file.open(name); opened != Status::ok) return status_only(opened);
    std::array<std::uint8_t, any_image_head_size> head{};
    std::size_t got = 0;
    if (const Status status = file.read_some(head, got); status != Status::ok)
        return status_only(status);
    const auto head_bytes = std::span<const std::uint8_t>(head).first(got);
    std::uint64_t want = any_image_bytes_needed(head_bytes, run_.placement);
    if (file.size() > 0) want = std::min<std::uint64_t>(want, file.size());
    BufferLease lease(buffers_, static_cast<std::size_t>(std::max<std::uint64_t>(want, got)));
    platform::ByteBuffer& bytes = lease.buffer;
    bytes.append(head_bytes);
    if (const Status status = file.read_to(static_cast<std::size_t>(want), bytes);
        status != Status::ok)
        return status_only(status);
    return load_any_image(bytes.bytes(), into, pixel, run_.placement);
}

void Pipeline::code_frame(Batch& b, std::size_t k, const targa::Area& visible) {
    try {
        const Picture& picture = *b.pictures[k % 2];
        const std::uint32_t packet_bytes =
            k == 0 ? encoder::code_first_frame(picture, b.records)
                   : encoder::code_delta_frame(*b.pictures[(k - 1) % 2], picture, b.records);
        b.coded.push_back({b.records.size(), packet_bytes, visible});
    } catch (const std::bad_alloc&) {
        if (!b.alone) throw;
        b.failure = std::current_exception();
        b.stop = Stop::code_failed;
    } catch (...) {
        b.failure = std::current_exception();
        b.stop = Stop::code_failed;
    }
}

// A batch stands when it was computed to its end or to a failure that ends the run, and,
// computed ahead, when its cleared pictures were those of the run and its pictures do not
// depend on the run-length pixel it guessed. A first image that did not load leaves nothing
// that depends on the pictures.
bool Pipeline::stands(const Batch& b) const {
    if (b.stop == Stop::cannot_stand || b.stop == Stop::short_of_memory) return false;
    if (!b.ahead) return true;
    if (b.first_visible && !drawn_.ahead_stands(b.before_visible, *b.first_visible)) return false;
    return b.pixel.stands_with(pixel_);
}

// Computes the batch from the pictures and the pixel the written frames left, as a run of
// one thread does. Alone, it takes the pictures over; while helpers run it copies them, so
// that it can begin again alone if memory runs short.
void Pipeline::compute_after_previous(Batch& b) {
    b.reset(b.frames);
    b.ahead = false;
    b.alone = helpers_.empty();
    try {
        if (!previous_) {
            start_run(b);
        } else if (b.alone) {
            b.pictures = std::move(previous_->pictures);
        } else {
            for (std::size_t i = 0; i < b.pictures.size(); ++i) {
                if (!b.pictures[i]) b.pictures[i] = std::make_unique_for_overwrite<Picture>();
                *b.pictures[i] = *previous_->pictures[i];
            }
        }
    } catch (const std::bad_alloc&) {
        if (!b.alone) {
            b.stop = Stop::short_of_memory;
            return;
        }
        b.failed_load = status_only(Status::cant_allocate);
        b.stop = Stop::load_failed;
        return;
    }
    b.pixel = CarriedPixel::known(pixel_);
    compute(b);
}

// Batch `number`, computed: by a helper, or here. Whenever it would wait, the calling thread
// computes the batch itself if nobody has taken it (or a helper gave it back, out of memory),
// else one ahead.
std::unique_ptr<Batch> Pipeline::computed_batch(std::size_t number, Lock& lock) {
    for (;;) {
        const bool given_back = schedule_.is_computed(number) && !computed_[number];
        if (schedule_.is_computed(number) && !given_back) return std::move(computed_[number]);
        if (!schedule_.is_taken(number) || given_back) {
            schedule_.take(number);
            lock.unlock();
            std::unique_ptr<Batch> batch = own_batch(number);
            lock.lock();
            return batch;
        }
        if (const std::optional<std::size_t> ahead =
                writer_takes_ahead_ ? schedule_.take_ahead() : std::nullopt) {
            lock.unlock();
            std::unique_ptr<Batch> batch;
            try {
                batch = batch_for(*ahead);
                batch->ahead = true;
                compute(*batch); // out of memory, it gives up and is computed again later
            } catch (const std::bad_alloc&) {
                batch.reset();
            }
            lock.lock();
            computed_[*ahead] = std::move(batch);
            schedule_.computed(*ahead);
            continue;
        }
        done_.wait(lock);
    }
}

// The batch computed here from what the written frames left. Out of memory while helpers
// run, they end and it is computed again alone; alone, it fails as a run of one thread does.
std::unique_ptr<Batch> Pipeline::own_batch(std::size_t number) {
    std::unique_ptr<Batch> batch;
    try {
        batch = batch_for(number);
        compute_after_previous(*batch);
    } catch (const std::bad_alloc&) {
        if (helpers_.empty()) throw;
        batch.reset();
    }
    if (batch && batch->stop != Stop::short_of_memory) return batch;
    go_on_alone();
    if (!batch) batch = batch_for(number);
    compute_after_previous(*batch);
    return batch;
}

// The helpers end and what they computed ahead is let go, with every spare buffer: from here
// the calling thread computes one batch after the other, as a run of one thread.
void Pipeline::go_on_alone() {
    end_helpers();
    std::lock_guard lock(mutex_);
    schedule_.stop_ahead();
    for (auto& batch : computed_) batch.reset();
    spare_.clear();
}

void Pipeline::say_line(std::size_t k) {
    if (k == 0) return say(run_.console, "compressing... \n");
    line_ = "Reading ";
    line_ += console_name(run_.console, name(k));
    line_ += " compressing... \n";
    say(run_.console, line_);
}

// The batch's records go out in one write, which costs far less than a write for each; the
// file header as it stands after the first frame goes before that frame's record (it is
// written again, complete, at the end). Returns how many of the frames are wholly in the
// file: all of them unless a write failed.
std::size_t Pipeline::append_records(const Batch& b) {
    for (std::size_t i = 0; i < b.coded.size(); ++i) {
        const std::size_t k = b.frames.first + i;
        drawn_.written(b.coded[i].visible);
        run_.file_header.size += b.coded[i].packet_bytes;
        if (k == 0 && !run_.file.append(encoder::serialise_file_header(run_.file_header))) return 0;
        if (k > 0) ++run_.file_header.frames;
    }
    const std::uint64_t start = run_.file.size();
    if (run_.file.append(std::span(b.records).first(b.coded.back().record_end)))
        return b.coded.size();
    const std::uint64_t kept = run_.file.size() - start;
    std::size_t whole = 0; // the last record did not fit, so this stops before it
    while (b.coded[whole].record_end <= kept) ++whole;
    return whole;
}

// The frames' records, then each frame's line; then, if the batch ended early, the run ends
// as a run of one frame after the other ends there. A failed write ends it after the line of
// the frame whose record did not fit, as if each record were written after its line. The
// first image's line was begun before its load.
void Pipeline::write(const Batch& b) {
    const std::size_t whole = b.coded.empty() ? 0 : append_records(b);
    for (std::size_t i = 0; i < whole; ++i) say_line(b.frames.first + i);
    if (whole < b.coded.size()) {
        say_line(b.frames.first + whole);
        status_error(run_.console, Status::cant_write);
    }
    if (b.stop == Stop::code_failed) {
        say_line(b.next_frame());
        std::rethrow_exception(b.failure);
    }
    if (b.stop != Stop::load_failed) return;
    if (b.failure) std::rethrow_exception(b.failure);
    say(run_.console, b.failed_load.diagnostic);
    status_error(run_.console, b.failed_load.status);
}

void Pipeline::write_all_frames() {
    const CpuBinding bound(cpus_, cpu_share(cpus_, 0, cpu_shares_));
    say(run_.console, "Reading " + console_name(run_.console, name(0)) + " ");
    Lock lock(mutex_);
    while (!schedule_.finished()) {
        const std::size_t number = schedule_.next_to_write();
        std::unique_ptr<Batch> batch = computed_batch(number, lock);
        lock.unlock();
        if (!stands(*batch)) {
            give_back(std::move(batch));
            batch = own_batch(number);
        }
        write(*batch);
        pixel_ = batch->pixel.after(pixel_);
        lock.lock();
        schedule_.written(number);
        std::swap(previous_, batch);
        lock.unlock();
        give_back(std::move(batch));
        lock.lock();
        work_.notify_one(); // one more batch may be taken
    }
}

} // namespace

void write_frames(const FrameRun& run, int threads) {
    if (run.order.empty()) return;
    Pipeline pipeline(run, threads);
    pipeline.write_all_frames();
}

} // namespace kafto::driver
