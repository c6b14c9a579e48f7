// SPDX-License-Identifier: MIT
#include "kafto/pipeline.h"

#include "common/frame.h"
#include "kafto/batch.h"
#include "kafto/batch_rules.h"
#include "kafto/batch_writer.h"
#include "kafto/file_buffers.h"
#include "kafto/frame_schedule.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace kafto::program {

namespace {

// At most this many bytes of file storage for the loads in flight: a 1024 x 1024 32-bit
// file is 4 MB, and a run must stay well under 64 MB whatever its files.
constexpr std::size_t file_bytes_budget = std::size_t{16} << 20;

// How the frames go in batches, and how many helpers at most compute them.
struct BatchShape {
    std::size_t frames_per_batch = 8;
    int max_helpers = 5;
};

// Each batch in flight holds two frame buffers (1.2 MB) and its frames' records (about 60 to
// 700 KB a frame in practice), and each helper two more frame buffers for a batch that codes
// its first frame last, its load's file and, for PNG and JPEG, the decoded image (0.9 MB at
// 640 x 480): that bounds how many helpers a run may have within 64 MB. Targa images load
// about as fast as they are coded, and five helpers keep ahead of the writing: with fourteen,
// MANDEL peaked at 84 MB and was no faster. PNG and JPEG images decode several times slower,
// so more helpers pay: MANDELPNG on 15 CPUs took 0.19 to 0.21 s with ten helpers and batches
// of four frames, against 0.31 to 0.34 s with five and batches of eight (a quiet machine).
// Since helpers keep frame buffers for a first frame coded last, ten peak at 67 MB on
// MANDELPNG, nine at 62 MB and eight at 56 MB.
//
// Larger images decode into larger buffers: 1024 x 1024 PNG images, 3 MB decoded, peaked at
// 68 MB with eight helpers, 61 MB with six and 51 MB with five (taking 0.13, 0.13 and
// 0.15 s for 40 images). So the helpers of a PNG or JPEG run are counted by the first image's
// size, at 4 bytes a pixel within decoded_bytes_budget: eight at 640 x 480, five at
// 1024 x 1024, none for an image of more than 5 million pixels, which only /fit takes.
constexpr std::size_t decoded_bytes_budget = std::size_t{20} << 20;
constexpr std::size_t decoded_bytes_per_pixel = 4;

BatchShape shape_for(std::optional<std::size_t> compressed_pixels) {
    if (!compressed_pixels) return {};
    const std::size_t per_load =
        std::max<std::size_t>(*compressed_pixels, 1) * decoded_bytes_per_pixel;
    return {.frames_per_batch = 4,
            .max_helpers = int(std::min<std::size_t>(8, decoded_bytes_budget / per_load))};
}

// The number of pixels of the first image when it is PNG or JPEG, by its header; none for a
// Targa file, or one that cannot be read so far, which its load will report. The run's
// helpers are counted for it: a run mixes kinds and sizes seldom, and only memory and speed
// depend on this.
std::optional<std::size_t> first_compressed_image_pixels(const FrameRun& run) {
    platform::ImageFile file;
    std::array<std::uint8_t, images::any_image_head_size> first{};
    std::size_t got = 0;
    if (!file.open(run.input_names[run.order[0]]) || !file.read_some(first, got)) return {};
    std::vector<std::uint8_t> head(first.begin(), first.begin() + std::ptrdiff_t(got));
    if (!images::is_compressed_image(head)) return {};
    targa::LoadResult decided;
    if (!read_compressed_head(file, head, run.placement, decided) || decided.status != Status::ok)
        return std::size_t{0};
    return std::size_t(decided.width) * std::size_t(decided.height);
}

// A batch for each thread (the helpers and the writing thread), the one written last (whose
// pictures the batch after it may need) and one computed but not yet written: without that
// one, a helper that finished its batch before the batch written next would wait for the
// budget until that batch is done and written, and batches take unequal times.
std::size_t batches_in_flight(int helpers) {
    return std::size_t(std::max(helpers, 0)) + 3;
}

// One helper fewer than the threads, within the limit.
int helpers_for(int threads, const BatchShape& shape) {
    return std::clamp(threads - 1, 0, shape.max_helpers);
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

// Whether the calling thread computed the batch last.
bool computed_here(const std::unique_ptr<Batch>& b) {
    return b->owner == std::this_thread::get_id();
}

using Lock = std::unique_lock<std::mutex>;

// The lock let go for the length of a scope, and held again after it, however it ends.
class Unlocked {
  public:
    explicit Unlocked(Lock& lock) : lock_(lock) { lock_.unlock(); }
    ~Unlocked() { lock_.lock(); }
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

  private:
    Lock& lock_;
};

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
        : shape_(shape_for(threads > 1 ? first_compressed_image_pixels(run) : std::nullopt)),
          buffers_(file_bytes_budget), coder_(run, buffers_, cancelled_),
          schedule_(run.order.size(), shape_.frames_per_batch,
                    batches_in_flight(helpers_for(threads, shape_))),
          writer_(run) {
        computed_.resize(schedule_.batch_count());
        const int helpers = helpers_for(threads, shape_);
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

    // Helpers end their batch at the next frame; nothing new begins. The batches are let go
    // after them, by this thread alone.
    ~Pipeline() { end_helpers(); }

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    void write_all_frames();

  private:
    void help(std::size_t cpu_share);
    void end_helpers();
    std::unique_ptr<Batch> batch_for(std::size_t number);
    Batch* finished_before(std::size_t number);
    std::unique_ptr<Batch> computed_ahead(std::size_t number, Lock& lock,
                                          std::array<std::unique_ptr<Picture>, 2>* held = nullptr);
    const Batch* reading_finished_before(std::size_t number);
    void let_go(const Batch& before);
    std::unique_ptr<Batch> computed_batch(std::size_t number, Lock& lock);
    std::unique_ptr<Batch> own_batch(std::size_t number);
    void go_on_alone();
    void give_back(std::unique_ptr<Batch> batch);
    void compute_after_previous(Batch& b);

    const BatchShape shape_;
    FileBuffers buffers_;
    std::atomic<bool> cancelled_ = false;
    const BatchCoder coder_;
    std::vector<int> cpus_;      // those the calling thread had at the start
    std::size_t cpu_shares_ = 1; // one for each thread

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

    // The writer's own: what the written frames left, and the batch written last, whose
    // pictures begin the next.
    BatchWriter writer_;
    std::unique_ptr<Batch> previous_;
    // The batch being written. A helper may still read its pictures, for the batch after it,
    // when a failed write or load ends the run here, so it goes only after the helpers end.
    std::unique_ptr<Batch> writing_;
};

void Pipeline::help(std::size_t share) {
    system::block_run_signals();
    platform::keep_thread_to(cpu_share(cpus_, share, cpu_shares_));
    // The first frame's picture of a batch that defers it, and the picture before it.
    std::array<std::unique_ptr<Picture>, 2> held;
    Lock lock(mutex_);
    work_.wait(lock, [&] { return started_ || stopping_; });
    while (!stopping_) {
        const std::optional<std::size_t> number = schedule_.take_ahead();
        // Once every batch is taken there is nothing left for a helper: it ends while the
        // last batches are written, rather than after them, when its ending and the release of
        // its pictures would hold the end of the run up.
        if (!number && schedule_.all_taken()) return;
        if (!number) {
            work_.wait(lock);
            continue;
        }
        std::unique_ptr<Batch> batch = computed_ahead(*number, lock, &held);
        const bool short_of_memory = !batch || batch->stop == Stop::short_of_memory;
        computed_[*number] = std::move(batch); // none: given back, out of memory
        schedule_.computed(*number);
        done_.notify_one();
        if (short_of_memory) return; // one helper fewer
    }
}

// The batch before `number` when it has computed all its frames and its pictures are still
// there: computed and not yet written, or the one written last.
Batch* Pipeline::finished_before(std::size_t number) {
    if (number == 0) return nullptr;
    Batch* before = nullptr;
    if (schedule_.is_computed(number - 1)) before = computed_[number - 1].get();
    if (!before && previous_ && previous_->frames.end == schedule_.frames_of(number).first)
        before = previous_.get();
    // One that ended early ends the run there, or is computed again; one alone hands its
    // pictures on.
    if (!before || before->stop != Stop::none) return nullptr;
    if (!before->pictures[0] || !before->pictures[1]) return nullptr;
    return before;
}

// Batch `number`, taken ahead, computed with the lock let go meanwhile: the first batch of
// the run from its start, any other from a copy of the last pictures of the batch before it
// when that one is computed (it stays while it is read), else from pictures it makes itself,
// with its first frame coded last where the thread keeps room `held` for that frame's picture
// and the one before (a helper does; the writing thread, which computes ahead only on up to
// four CPUs and only while it would otherwise wait, keeps none). None when memory ran short
// before it began: it is computed again later, as one that gave up is.
std::unique_ptr<Batch> Pipeline::computed_ahead(std::size_t number, Lock& lock,
                                                std::array<std::unique_ptr<Picture>, 2>* held) {
    Batch* before = finished_before(number);
    if (before) ++before->readers;
    std::unique_ptr<Batch> batch;
    {
        const Unlocked unlocked(lock);
        try {
            batch = batch_for(number);
            if (number == 0) {
                coder_.start_run(*batch);
            } else {
                batch->ahead = true;
                if (before) coder_.continue_from(*batch, *before);
                if (!before && held && !(*held)[0])
                    (*held)[0] = std::make_unique_for_overwrite<Picture>();
            }
        } catch (const std::bad_alloc&) {
            batch.reset();
        }
    }
    if (before) --before->readers;
    if (!batch) return batch;
    const Unlocked unlocked(lock);
    if (number == 0 || before || !held) {
        coder_.compute(*batch);
        return batch;
    }
    const auto before_room = [held]() -> Picture& {
        if (!(*held)[1]) (*held)[1] = std::make_unique_for_overwrite<Picture>();
        return *(*held)[1];
    };
    const DeferredFirstFrame deferred{
        .held = *(*held)[0],
        .before_room = before_room,
        .finished_before = [this, number] { return reading_finished_before(number); },
        .let_go = [this](const Batch& b) { let_go(b); }};
    coder_.compute(*batch, &deferred);
    return batch;
}

// The batch before `number` if it has computed all its frames, held for reading.
const Batch* Pipeline::reading_finished_before(std::size_t number) {
    std::lock_guard lock(mutex_);
    Batch* before = finished_before(number);
    if (before) ++before->readers;
    return before;
}

void Pipeline::let_go(const Batch& before) {
    std::lock_guard lock(mutex_);
    --before.readers;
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
        // One this thread computed before, whose buffers its core's cache may still hold;
        // none that another thread is copying pictures from.
        const auto free = [](const std::unique_ptr<Batch>& b) { return b->readers == 0; };
        auto own = std::ranges::find_if(
            spare_, [&](const std::unique_ptr<Batch>& b) { return free(b) && computed_here(b); });
        if (own == spare_.end()) own = std::ranges::find_if(spare_, free);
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
        batch->records.reserve(encoder::records_capacity(shape_.frames_per_batch));
    }
    batch->owner = std::this_thread::get_id();
    batch->reset(schedule_.frames_of(number));
    batch->ahead = false;
    batch->alone = false;
    return batch;
}

// A batch no longer needed, kept with its buffers for another until the run ends: no more
// batches are ever made than the schedule lets be in flight, and letting one go while the
// helpers run cost the unmapping's interrupts on every CPU they run on (8 to 9 % of a
// threaded TESTSRC run's cycles) and fresh pages for the batch made in its place.
void Pipeline::give_back(std::unique_ptr<Batch> batch) {
    if (!batch) return;
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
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
            coder_.start_run(b);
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
        b.failed_load = targa::failed_load(Status::cant_allocate, "out of memory");
        b.stop = Stop::load_failed;
        return;
    }
    b.pixel = CarriedPixel::known(writer_.written().pixel());
    coder_.compute(b);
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
            const Unlocked unlocked(lock);
            return own_batch(number);
        }
        if (const std::optional<std::size_t> ahead =
                writer_takes_ahead_ ? schedule_.take_ahead() : std::nullopt) {
            std::unique_ptr<Batch> batch = computed_ahead(*ahead, lock);
            computed_[*ahead] = std::move(batch); // out of memory, it is computed again later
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

void Pipeline::write_all_frames() {
    const CpuBinding bound(cpus_, cpu_share(cpus_, 0, cpu_shares_));
    writer_.begin();
    Lock lock(mutex_);
    while (!schedule_.finished()) {
        const std::size_t number = schedule_.next_to_write();
        writing_ = computed_batch(number, lock);
        {
            const Unlocked unlocked(lock);
            if (!writer_.written().stands(writing_->summary())) {
                give_back(std::move(writing_));
                writing_ = own_batch(number);
            }
            writer_.write(*writing_);
        }
        schedule_.written(number);
        std::swap(previous_, writing_);
        {
            const Unlocked unlocked(lock);
            give_back(std::move(writing_));
        }
        work_.notify_one(); // one more batch may be taken
    }
}

// Ends a pipeline, its helpers and its batches, on a thread of its own while the caller goes on,
// and waits for it at the end of the scope; where no thread can be had, the pipeline ends with
// the caller's scope. The batches' memory is given back page by page, which takes about as
// long as the file takes to reach storage (6 to 7 ms for MANDEL's 48 MB): the two overlap.
class EndedAside {
  public:
    explicit EndedAside(std::unique_ptr<Pipeline>& pipeline) {
        try {
            thread_ = std::thread([&pipeline] {
                system::block_run_signals();
                pipeline.reset();
            });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }
    ~EndedAside() {
        if (thread_.joinable()) thread_.join();
    }
    EndedAside(const EndedAside&) = delete;
    EndedAside& operator=(const EndedAside&) = delete;

  private:
    std::thread thread_;
};

} // namespace

void write_frames(const FrameRun& run, int threads, const std::function<void()>& finish) {
    if (run.order.empty()) {
        if (finish) finish();
        return;
    }
    auto pipeline = std::make_unique<Pipeline>(run, threads);
    pipeline->write_all_frames();
    if (!finish) return;
    const EndedAside ended(pipeline);
    finish();
}

} // namespace kafto::program
