// SPDX-License-Identifier: MIT
// What a thread of a run does for each frame, done by several threads at once with no input
// or picture shared: each copies one of its own run-length files into its buffer (as a read
// does), loads it over the picture of two frames before and codes that against the picture
// before. It prints the CPU time a frame takes a thread at each thread count, and that over the
// one-thread figure: what the machine adds to a threaded run's CPU, whatever its pipeline does.
//
// Where the records go, by --records:
//   frame    each frame's are dropped once coded, so that they stay in the caches;
//   batch    those of eight frames are appended to one of the thread's three batch buffers,
//            which the thread then empties (as a run of one thread keeps them);
//   read     so, and one more thread reads each batch through, from the other threads' caches;
//   written  (the default) so, and one more thread writes each batch to a temporary file in
//            the current folder, as a run's writing thread does.
// The CPU time of that one more thread is not counted.
//
//     kafto_parallel_frames [--records frame|batch|read|written] [FRAMES [THREADS...]]
//                                                    (400 frames; 1 2 4 6 9 threads)
#include "bench/inputs.h"
#include "encoder/encoder.h"
#include "images/targa/targa.h"
#include "kafto/platform.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace kafto;

constexpr int files_per_thread = 16; // more than the caches keep, as a run's images are
constexpr int repeats = 5;           // of each thread count, in turn; the median is printed
constexpr int batch_buffers = 3;     // a thread's batches in flight

enum class Records { frame, batch, read, written };

// The batches the threads have finished, taken in turn by one more thread.
class Output {
  public:
    explicit Output(Records records) : records_(records) {
        if (records_ == Records::frame || records_ == Records::batch) return;
        if (records_ == Records::written) {
            fd_ = open(".", O_TMPFILE | O_WRONLY, 0600);
            if (fd_ < 0) fail("a temporary file in the current folder");
        }
        taker_ = std::thread([this] { take_all(); });
    }
    ~Output() {
        finish();
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (taker_.joinable()) taker_.join();
        if (fd_ >= 0) close(fd_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // A finished batch; it is empty again once taken.
    void give(encoder::RecordBytes& batch) {
        if (records_ == Records::frame || records_ == Records::batch) return batch.clear();
        std::lock_guard lock(mutex_);
        queued_.push_back(&batch);
        changed_.notify_all();
    }
    int frames_per_batch() const { return records_ == Records::frame ? 1 : 8; }
    // Every batch given has been taken.
    void finish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queued_.empty(); });
    }
    void wait_taken(const encoder::RecordBytes& batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return std::ranges::find(queued_, &batch) == queued_.end(); });
    }

  private:
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "kafto_parallel_frames: %s: %s\n", what, std::strerror(errno));
        std::exit(1);
    }

    void take(encoder::RecordBytes& batch) {
        if (records_ == Records::written) {
            // Begun again now and then, so that the disk does not fill.
            if (written_ > max_file_bytes) {
                if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) fail("truncate");
                written_ = 0;
            }
            for (std::size_t done = 0; done < batch.size();) {
                const ssize_t n = write(fd_, batch.data() + done, batch.size() - done);
                if (n <= 0) fail("write");
                done += std::size_t(n);
            }
            written_ += batch.size();
        } else {
            std::uint64_t sum = 0;
            for (std::uint8_t byte : batch) sum += byte;
            read_sum_ += sum;
        }
        batch.clear();
    }

    void take_all() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
            if (queued_.empty()) return;
            encoder::RecordBytes* batch = queued_.front();
            lock.unlock();
            take(*batch);
            lock.lock();
            queued_.pop_front();
            changed_.notify_all();
        }
    }

    static constexpr std::size_t max_file_bytes = std::size_t{512} << 20;
    const Records records_;
    int fd_ = -1;
    std::size_t written_ = 0;
    std::thread taker_;
    std::mutex mutex_; // guards what follows
    std::condition_variable changed_;
    std::deque<encoder::RecordBytes*> queued_;
    bool stopping_ = false;
    std::uint64_t read_sum_ = 0; // of the bytes read, kept so that the reading stays
};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A 640 x 480 24-bit run-length file of pixels like a rendered fractal's (about 750 KB, as
// the bench's MANDEL images).
std::vector<std::uint8_t> fractal_like_file(std::uint32_t seed) {
    const bench::TargaLayout layout{.image_type = 10, .depth = 24};
    const auto pixels = bench::noisy_pixels(layout.width, layout.height, 3, seed);
    return bench::targa_file(layout, {},
                             bench::rle_packets(pixels, layout.width, layout.height, 3));
}

// One thread's own inputs and buffers.
struct Worker {
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<std::uint8_t> buffer;
    std::unique_ptr<Picture> pictures[2] = {std::make_unique<Picture>(),
                                            std::make_unique<Picture>()};
    encoder::RecordBytes records[batch_buffers];
    Output& output;
    targa::LoaderState pixel;
    std::size_t frame = 0;
    double cpu = 0; // of the timed frames
    std::uint64_t record_bytes = 0;

    Worker(std::uint32_t seed, Output& to) : output(to) {
        std::size_t largest = 0;
        for (int i = 0; i < files_per_thread; ++i) {
            files.push_back(fractal_like_file(seed + std::uint32_t(i)));
            largest = std::max(largest, files.back().size());
        }
        buffer.resize(largest);
    }

    void one_frame() {
        const auto& file = files[frame % files.size()];
        std::copy(file.begin(), file.end(), buffer.begin());
        Picture& picture = *pictures[frame % 2];
        const auto loaded = targa::load_image(std::span(buffer).first(file.size()), picture, pixel,
                                              best_instruction_set());
        if (loaded.status != Status::ok) {
            std::fprintf(stderr, "kafto_parallel_frames: the loader refused a file\n");
            std::exit(1);
        }
        const std::size_t per_batch = std::size_t(output.frames_per_batch());
        encoder::RecordBytes& out = records[(frame / per_batch) % batch_buffers];
        if (frame % per_batch == 0) output.wait_taken(out);
        const std::size_t before = out.size();
        encoder::code_delta_frame(*pictures[(frame + 1) % 2], picture, out, best_instruction_set());
        ++frame;
        record_bytes += out.size() - before;
        if (frame % per_batch == 0) output.give(out);
    }
};

// The CPU time a frame takes a thread, on average over `threads` threads that begin together.
double cpu_per_frame(std::vector<std::unique_ptr<Worker>>& workers, int threads, int frames,
                     const std::vector<int>& cpus) {
    std::barrier start(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            Worker& w = *workers[std::size_t(t)];
            if (!cpus.empty()) {
                const int cpu = cpus[std::size_t(t) % cpus.size()];
                platform::keep_thread_to(std::span(&cpu, 1));
            }
            for (int i = 0; i < files_per_thread; ++i) w.one_frame(); // caches and pages warm
            start.arrive_and_wait();
            const double before = thread_cpu_seconds();
            for (int i = 0; i < frames; ++i) w.one_frame();
            w.cpu = thread_cpu_seconds() - before;
        });
    }
    for (auto& t : running) t.join();
    double total = 0;
    for (int t = 0; t < threads; ++t) total += workers[std::size_t(t)]->cpu;
    return total / threads / frames;
}

} // namespace

int main(int argc, char** argv) {
    Records records = Records::written;
    if (argc > 2 && std::string_view(argv[1]) == "--records") {
        const std::string_view how = argv[2];
        static constexpr std::string_view names[] = {"frame", "batch", "read", "written"};
        const auto named = std::ranges::find(names, how);
        if (named == std::end(names)) {
            std::fprintf(stderr,
                         "kafto_parallel_frames: --records takes frame, batch, read or written\n");
            return 2;
        }
        records = Records(named - std::begin(names));
        argc -= 2;
        argv += 2;
    }
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    const std::vector<int> cpus = platform::allowed_cpus();
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {1, 2, 4, 6, 9};
    std::erase_if(counts, [&](int n) { return n > int(cpus.size()); });
    if (counts.empty() || counts.front() != 1) counts.insert(counts.begin(), 1);

    Output output(records);
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < *std::ranges::max_element(counts); ++t)
        workers.push_back(std::make_unique<Worker>(std::uint32_t(1000 * t + 1), output));

    std::vector<std::vector<double>> seconds(counts.size());
    for (int r = 0; r < repeats; ++r)
        for (std::size_t i = 0; i < counts.size(); ++i)
            seconds[i].push_back(cpu_per_frame(workers, counts[i], frames, cpus));
    output.finish(); // before the workers' buffers go

    static const char* const taken[] = {"dropped frame by frame", "kept in batches of eight frames",
                                        "in batches of eight frames, read by one more thread",
                                        "in batches of eight frames, written by one more thread"};
    std::uint64_t bytes = 0, coded = 0;
    for (const auto& w : workers) {
        bytes += w->record_bytes;
        coded += w->frame;
    }
    std::printf("%d frames a thread, %d files a thread, %.0f KB of records a frame %s, median of "
                "%d\n",
                frames, files_per_thread, double(bytes) / double(coded) / 1024, taken[int(records)],
                repeats);
    std::printf("threads  CPU us a frame  over 1 thread\n");
    double one = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        auto& s = seconds[i];
        std::ranges::sort(s);
        const double median = s[s.size() / 2];
        if (i == 0) one = median;
        std::printf("%7d  %14.1f  %13.2f\n", counts[i], median * 1e6, median / one);
    }
}
