// SPDX-License-Identifier: MIT
// The frames of a run with 1, 2, 3 and 8 threads: the same file and the same console text
// as a plain run that loads each image straight into the two alternating frame buffers, one
// frame after the other. The sequences mix image sizes (so what each buffer held shows),
// go forward and back, fail part-way, and carry the run-length pixel from image to image;
// some keep to areas smaller than the frame, where batches computed ahead stand or not.
#include "encoder/encoder.h"
#include "format/records.h"
#include "images/targa/targa.h"
#include "kafto/messages.h"
#include "kafto/pipeline.h"
#include "kafto/platform.h"
#include "kafto/run.h"
#include "support/run_binary.h"
#include "support/run_model.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

constexpr int thread_counts[] = {1, 2, 3, 8};
constexpr std::uint16_t speed = 7;

struct Outcome {
    int status = 0;
    std::string console;
    std::string file; // the finished file; empty when the run failed
    bool operator==(const Outcome&) const = default;
};

// Printed when a comparison fails: where the two first part.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "status " << o.status << ", " << o.file.size() << " file bytes, console:\n"
               << o.console;
}

// Console text in memory, so that a file-size limit cannot touch it.
class Console {
  public:
    Console() : file(open_memstream(&text_, &size_)) {}
    ~Console() {
        std::fclose(file);
        std::free(text_);
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    std::string text() {
        std::fflush(file);
        return {text_, size_};
    }

    std::FILE* file;

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
};

std::string as_text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

// The images as the run finds them: a missing file cannot be opened.
std::vector<RunImage> run_images(const std::vector<std::string>& names) {
    std::vector<RunImage> images;
    for (const std::string& name : names) {
        if (fs::exists(name)) {
            images.push_back({name, read_bytes(name)});
        } else {
            images.push_back({name, {}, Status::cant_open});
        }
    }
    return images;
}

// The run model's frames, coded one after the other; the console text without the banner,
// which the pipeline does not print. `ends`, when given, gets the file's length after each
// frame record.
Outcome plain_run(const std::vector<std::string>& names, const std::vector<std::size_t>& order,
                  std::vector<std::uint64_t>* ends = nullptr) {
    format::FileHeader header;
    header.speed = speed;
    encoder::RecordBytes records;
    const ModelRun model =
        model_run(run_images(names), order,
                  [&](std::size_t k, const Picture& picture, const Picture& previous) {
                      if (k == 0) {
                          header.size += encoder::code_first_frame(picture, records);
                      } else {
                          header.size += encoder::code_delta_frame(previous, picture, records);
                          ++header.frames;
                      }
                      if (ends != nullptr)
                          ends->push_back(encoder::file_header_size + records.size());
                  });
    Outcome o;
    o.status = model.exit_status();
    o.console = model.console;
    if (o.status == 0) o.file = as_text(format::write_file_header(header)) + as_text(records);
    return o;
}

// The same frames through the pipeline with the given thread count.
Outcome pipeline_run(const fs::path& dir, const std::vector<std::string>& names,
                     const std::vector<std::size_t>& order, int threads) {
    system::OutputFile file;
    const fs::path out = dir / "OUT.FLI";
    EXPECT_TRUE(file.open(out.string()));
    format::FileHeader header;
    header.speed = speed;
    Console console;
    Outcome o;
    try {
        program::write_frames({names, order, console.file, file, header}, threads);
        EXPECT_TRUE(file.write_at(0, format::write_file_header(header)));
        EXPECT_TRUE(file.commit());
        o.file = read_file(out);
        fs::remove(out);
    } catch (const program::RunEnd& end) {
        o.status = end.status;
    }
    o.console = console.text();
    return o;
}

// Writes each image as <dir>/I<nn>.TGA and returns the names in that (sorted) order.
std::vector<std::string> write_images(const fs::path& dir, const std::vector<Bytes>& images) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::string n = std::to_string(100 + i).substr(1);
        const fs::path path = dir / ("I" + n + ".TGA");
        write_file(path, std::string(images[i].begin(), images[i].end()));
        names.push_back(path.string());
    }
    return names;
}

// Pixel values of bytes_per_pixel bytes in horizontal runs of random length, from a seed.
Bytes pixel_values(int w, int h, int bytes_per_pixel, std::uint32_t seed) {
    std::mt19937 random(seed);
    return pixel_runs(std::size_t(w) * std::size_t(h), std::size_t(bytes_per_pixel), 20, random);
}

Bytes run_length_image(int depth, int w, int h, std::uint32_t seed, bool top = true) {
    const int bytes_per_pixel = (depth + 7) / 8;
    const std::uint8_t type = depth == 8 ? 11 : 10;
    return testing::targa_file(targa_header(type, std::uint8_t(depth), w, h, top),
                               testing::run_length(pixel_values(w, h, bytes_per_pixel, seed),
                                                   std::size_t(bytes_per_pixel)));
}

Bytes plain_image(int depth, int w, int h, std::uint32_t seed, bool top = true) {
    const int bytes_per_pixel = (depth + 7) / 8;
    const std::uint8_t type = depth == 8 ? 3 : 2;
    return testing::targa_file(targa_header(type, std::uint8_t(depth), w, h, top),
                               pixel_values(w, h, bytes_per_pixel, seed));
}

// A run-length image whose pixel data is only these bytes: it shows the pixel the image
// before it left, wholly or after the bytes it has.
Bytes cut_short(int depth, int w, int h, const Bytes& data) {
    return testing::targa_file(targa_header(depth == 8 ? 11 : 10, std::uint8_t(depth), w, h), data);
}

// True colour of 8 bits: the header check refuses it with the line "ftype 0".
Bytes refused_image() {
    return testing::targa_file(targa_header(2, 8, 4, 4), Bytes(16, 1));
}

void expect_same_for_every_thread_count(const fs::path& dir, const std::vector<std::string>& names,
                                        bool pingpong) {
    const std::vector<std::size_t> order = program::frame_order(names.size(), pingpong);
    const Outcome want = plain_run(names, order);
    for (int threads : thread_counts) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(pipeline_run(dir, names, order, threads), want);
    }
}

struct SequenceCase {
    std::string property;
    std::vector<Bytes> images;
};

std::vector<SequenceCase> sequences() {
    std::vector<SequenceCase> cases;
    cases.push_back({"sizes_differ",
                     {run_length_image(24, 640, 480, 1), plain_image(16, 100, 50, 2),
                      run_length_image(32, 700, 500, 3, false), plain_image(24, 33, 17, 4, false),
                      plain_image(16, 1, 1, 5), run_length_image(16, 640, 479, 6),
                      plain_image(8, 300, 480, 7), run_length_image(24, 2, 1024, 8)}});
    cases.push_back({"carried_pixel",
                     {run_length_image(24, 64, 48, 11), cut_short(24, 20, 20, {}),
                      cut_short(16, 30, 10, {0x00, 0x34}), cut_short(8, 5, 5, {}),
                      run_length_image(32, 50, 40, 12), cut_short(32, 70, 3, {0x80, 1, 2, 3}),
                      plain_image(24, 10, 10, 13), cut_short(24, 640, 480, {0x81}),
                      cut_short(16, 8, 8, {0x05})}});
    // Whole-frame images, so that every batch computed ahead has the run's cleared pictures
    // and only the pixel decides: a red run-length image, then by turns an uncompressed image
    // (its data missing, so black) that neither uses nor sets the pixel and an empty
    // run-length image that shows the red carried from the first. A batch computed ahead,
    // wherever it begins, guesses the pixel and must find that its guess was wrong.
    SequenceCase carried_ahead{"pixel_carried_into_batches_ahead", {}};
    carried_ahead.images.push_back(cut_short(24, 640, 480, {0x80, 0, 0, 255}));
    for (int i = 1; i < 24; ++i)
        carried_ahead.images.push_back(i % 2 == 1
                                           ? testing::targa_file(targa_header(2, 16, 640, 480), {})
                                           : cut_short(24, 640, 480, {}));
    cases.push_back(carried_ahead);
    // More frames than the pipeline holds at once, so every buffer is used again and again.
    std::mt19937 random(21);
    SequenceCase many{"many_frames", {}};
    for (int i = 0; i < 40; ++i) {
        const int w = 1 + int(random() % 700);
        const int h = 1 + int(random() % 520);
        if (i % 7 == 3) {
            many.images.push_back(cut_short(24, w, h, {}));
        } else if (i % 2 == 0) {
            many.images.push_back(run_length_image(24, w, h, random(), i % 3 == 0));
        } else {
            many.images.push_back(plain_image(16, w, h, random(), i % 3 == 0));
        }
    }
    cases.push_back(many);
    // Images smaller than the frame, which batches computed ahead begin from cleared pictures
    // for: where every earlier frame of the same parity showed inside, and where some did not.
    SequenceCase same{"smaller_same_size", {}};
    SequenceCase growing{"growing_then_shrinking", {}};
    SequenceCase parities{"parities_apart_then_crossed", {}};
    // Before each batch, the odd frame's image is small where the odd frames before it were
    // large, and the batch's first image is large where the even frames before it were small.
    SequenceCase shrink_before{"large_remains_before_a_batch", {}};
    for (int i = 0; i < 40; ++i) {
        same.images.push_back(i % 9 == 4 ? cut_short(24, 320, 200, {})
                                         : run_length_image(24, 320, 200, 100 + std::uint32_t(i)));
        const int step = i < 20 ? i : 40 - i;
        growing.images.push_back(plain_image(16, 40 + step * 30, 30 + step * 22, 200 + i));
        const bool big = (i % 2 == 0) == (i < 25);
        parities.images.push_back(run_length_image(16, big ? 400 : 200, big ? 300 : 150,
                                                   300 + std::uint32_t(i), i % 3 != 0));
        const bool large = i % 2 == 0 ? i % 8 == 0 && i > 0 : i % 8 != 7;
        shrink_before.images.push_back(
            plain_image(24, large ? 500 : 100, large ? 400 : 80, 400 + std::uint32_t(i)));
    }
    cases.push_back(same);
    cases.push_back(growing);
    cases.push_back(parities);
    cases.push_back(shrink_before);
    return cases;
}

TEST(PipelineThreads, SameFileAndConsoleForEveryThreadCount) {
    for (const auto& c : sequences()) {
        for (bool pingpong : {false, true}) {
            SCOPED_TRACE(c.property + (pingpong ? " with ping-pong" : ""));
            ScratchDir dir;
            expect_same_for_every_thread_count(dir.path(), write_images(dir.path(), c.images),
                                               pingpong);
        }
    }
}

// `count` 16-bit images the size of the frame written to `dir`, each of its own content, and
// the frames of a ping-pong run over them.
struct ImageRun {
    std::vector<std::string> names;
    std::vector<std::size_t> order;
};

ImageRun whole_frame_images(const fs::path& dir, int count, int first_seed) {
    std::vector<Bytes> images;
    for (int i = 0; i < count; ++i) images.push_back(plain_image(16, 640, 480, first_seed + i));
    ImageRun run;
    run.names = write_images(dir, images);
    run.order = program::frame_order(run.names.size(), true);
    return run;
}

// The threads of a run keep each to a share of the CPUs; the calling thread has all of its
// own again afterwards, so that a later run in the same process may use them all.
TEST(PipelineThreads, CallingThreadKeepsItsCpus) {
    ScratchDir dir;
    const auto [names, order] = whole_frame_images(dir.path(), 20, 10);
    const std::vector<int> before = platform::allowed_cpus();
    for (int threads : {2, platform::available_cpus()}) {
        const Outcome run = pipeline_run(dir.path(), names, order, threads);
        EXPECT_EQ(run.status, 0) << run.console;
        EXPECT_EQ(platform::allowed_cpus(), before) << threads << " threads";
    }
}

TEST(PipelineThreads, FailurePartWayEndsWithTheSameText) {
    struct FailureCase {
        std::string property;
        std::size_t images;
        std::size_t bad; // which image is refused or missing
        bool missing;
        bool pingpong;
    };
    const std::vector<FailureCase> cases = {
        {"first_image_refused", 5, 0, false, false},
        {"refused_in_the_middle", 30, 14, false, false},
        {"refused_near_the_end", 30, 28, false, true},
        {"missing_first", 3, 0, true, false},
        {"missing_in_the_middle", 30, 17, true, true},
        {"missing_last", 25, 24, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        std::vector<Bytes> images;
        for (std::size_t i = 0; i < c.images; ++i)
            images.push_back(i == c.bad && !c.missing
                                 ? refused_image()
                                 : run_length_image(24, 320 + int(i) * 9, 200 + int(i), 40 + i));
        std::vector<std::string> names = write_images(dir.path(), images);
        if (c.missing) fs::remove(names[c.bad]);
        const std::vector<std::size_t> order = program::frame_order(names.size(), c.pingpong);
        const Outcome want = plain_run(names, order);
        ASSERT_EQ(want.status, 1);
        for (int threads : thread_counts) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            EXPECT_EQ(pipeline_run(dir.path(), names, order, threads), want);
        }
    }
}

// Whole runs through the command line: the sorted names, the banner and the finished file.
TEST(PipelineThreads, WholeRunsAgree) {
    ScratchDir dir;
    write_images(dir.path(), sequences()[0].images);
    const fs::path fixtures = fs::path(KAFTO_FIXTURES) / "run" / "sizes";
    for (const auto& entry : fs::directory_iterator(fixtures))
        if (entry.path().extension() == ".TGA")
            fs::copy_file(entry.path(), dir / ("M" + entry.path().filename().string()));
    for (const char* option : {"/speed=3", "/pp"}) {
        SCOPED_TRACE(option);
        // A relative path: an argument that begins with "/" is an option.
        const fs::path rel = fs::relative(dir.path(), fs::current_path());
        const std::vector<std::string> args = {(rel / "*").string(), (rel / "out").string(),
                                               option};
        std::vector<Outcome> outcomes;
        for (int threads : thread_counts) {
            Console console;
            Outcome o;
            o.status = program::run(args, console.file, threads);
            o.console = console.text();
            o.file = read_file(dir / "OUT.FLI");
            fs::remove(dir / "OUT.FLI");
            outcomes.push_back(o);
        }
        EXPECT_EQ(outcomes[0].status, 0) << outcomes[0].console;
        for (std::size_t i = 1; i < outcomes.size(); ++i)
            EXPECT_EQ(outcomes[i], outcomes[0]) << thread_counts[i] << " threads";
    }
}

// A file-size limit makes a write fail part-way; the run ends with the frame whose write
// failed, however far the helper threads had gone ahead.
TEST(PipelineThreads, WriteFailureAtTheSameFrame) {
    ScratchDir dir;
    const auto [names, order] = whole_frame_images(dir.path(), 24, 60);
    std::vector<std::uint64_t> ends;
    const Outcome full = plain_run(names, order, &ends);
    ASSERT_EQ(full.status, 0);

    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1000}, ends[20] - 1, ends[20],
                                      std::uint64_t{5'000'000}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        // The plain run's lines up to the first frame whose record reaches past the limit.
        Outcome want;
        want.status = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < ends.size(); ++k) {
            const std::size_t line_end = full.console.find('\n', line_start) + 1;
            want.console += full.console.substr(line_start, line_end - line_start);
            line_start = line_end;
            if (ends[k] > limit) break;
        }
        want.console += "Can't write file\n";

        const struct rlimit lowered = {rlim_t(limit), old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        std::vector<Outcome> got;
        for (int threads : thread_counts)
            got.push_back(pipeline_run(dir.path(), names, order, threads));
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], want) << thread_counts[i] << " threads";
    }
    std::signal(SIGXFSZ, old_handler);
}

} // namespace
} // namespace kafto::testing

namespace kafto::testing {
namespace {

// Runs `body` in a child process whose address space may grow by `headroom` bytes beyond
// what it has; true when the body returned true.
bool in_limited_child(std::size_t headroom, const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::size_t pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const auto limit = rlim_t(pages * std::size_t(sysconf(_SC_PAGESIZE)) + headroom);
        const struct rlimit lowered = {limit, limit};
        bool ok = false;
        try {
            ok = setrlimit(RLIMIT_AS, &lowered) == 0 && body();
        } catch (...) {
        }
        _exit(ok ? 0 : 1); // never back into the test program's own code
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The run of pipeline_run, its file left in `out` and its console text beside it, in
// "<out>.txt", to be read back where memory is not limited.
void run_into(const fs::path& out, const std::vector<std::string>& names,
              const std::vector<std::size_t>& order, int threads) {
    system::OutputFile file;
    if (!file.open(out.string())) return;
    format::FileHeader header;
    header.speed = speed;
    Console console;
    std::string status = "0";
    try {
        program::write_frames({names, order, console.file, file, header}, threads);
        if (!file.write_at(0, format::write_file_header(header)) || !file.commit())
            status = "write";
    } catch (const program::RunEnd& end) {
        status = std::to_string(end.status);
    }
    write_file(out.string() + ".txt", status + "\n" + console.text());
}

// Memory that one thread's run fits in is enough for any thread count: helpers that cannot
// get theirs end, down to the calling thread alone, and the file and the console text are
// those of one thread. (An 8 MB thread stack alone would not fit beside the run.)
TEST(PipelineThreads, MemoryLimitThatFitsOneThreadFitsEveryCount) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
#endif
    ScratchDir dir;
    std::vector<Bytes> images;
    for (int i = 0; i < 30; ++i) images.push_back(run_length_image(24, 640, 480, 90 + i));
    const std::vector<std::string> names = write_images(dir.path(), images);
    const std::vector<std::size_t> order = program::frame_order(names.size(), true);
    const Outcome want = plain_run(names, order);
    ASSERT_EQ(want.status, 0);
    constexpr std::size_t headroom = std::size_t{36} << 20;
    for (int threads : {1, 2, 6, 12}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const fs::path out = dir.path() / ("OUT" + std::to_string(threads) + ".FLI");
        ASSERT_TRUE(in_limited_child(headroom, [&] {
            run_into(out, names, order, threads);
            return true;
        }));
        EXPECT_EQ(read_file(out.string() + ".txt"), "0\n" + want.console);
        EXPECT_TRUE(read_file(out) == want.file);
    }
}

} // namespace
} // namespace kafto::testing
