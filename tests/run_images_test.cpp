// SPDX-License-Identifier: MIT
// Whole runs over PNG and JPEG frames as a user makes them: a mixed sequence of Targa, PNG
// and JPEG files (fixtures/images/mixed, made by make_fixtures.py) with /pp writes the same
// file as the run over Targa copies of the same pictures, which Pillow wrote from its own
// decoding, whatever the thread count; and a damaged file of the PngSuite ends the run with
// its message and leaves nothing behind.
#include "kafto/run.h"
#include "support/console.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path mixed_dir = fs::path(KAFTO_FIXTURES) / "images" / "mixed";
const fs::path png_corpus = KAFTO_PNG_CORPUS;

// Copies the fixtures whose names begin with `prefix` into dir.
void copy_fixtures(const std::string& prefix, const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(mixed_dir))
        if (entry.path().filename().string().starts_with(prefix))
            fs::copy_file(entry.path(), dir / entry.path().filename());
}

TEST(MixedImagesRun, WritesTheFileOfTheRunOverTargaCopies) {
    ScratchDir mixed;
    ScratchDir copies;
    copy_fixtures("F", mixed.path());
    copy_fixtures("T", copies.path());

    const RunResult a = run_kafto(mixed.path(), {"f*.*", "/pp", "show"});
    ASSERT_EQ(a.exit_status, 0) << a.out;
    EXPECT_EQ(a.out, banner_text + frame_lines({"F1.TGA", "F2.PNG", "F3.JPG", "F4.PNG", "F5.JPG",
                                                "F4.PNG", "F3.JPG", "F2.PNG", "F1.TGA"}));
    const RunResult b = run_kafto(copies.path(), {"t*", "/pp", "show"});
    ASSERT_EQ(b.exit_status, 0) << b.out;

    const std::string file = read_file(mixed / "SHOW.FLI");
    EXPECT_GT(file.size(), 128u);
    EXPECT_TRUE(file == read_file(copies / "SHOW.FLI")) << "the two files differ";
}

TEST(MixedImagesRun, SameFileAndConsoleAtEveryThreadCount) {
    ScratchDir dir;
    copy_fixtures("F", dir.path());
    const std::string pattern = (dir / "F*.*").string();
    std::string first_file;
    std::string first_console;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string out = (dir / ("run" + std::to_string(threads))).string();
        const std::vector<std::string> args = {"/pp", "--", pattern, out};
        Console console;
        ASSERT_EQ(program::run(args, console.file.get(), threads), 0) << console.text();
        const std::string file = read_file(dir / ("RUN" + std::to_string(threads) + ".FLI"));
        std::string text = console.text();
        if (threads == 1) {
            first_file = file;
            first_console = text;
        }
        EXPECT_TRUE(file == first_file) << "the file differs from the one-thread run's";
        EXPECT_EQ(text, first_console);
    }
}

TEST(DamagedPngRun, EndsWithItsMessageAndLeavesNothing) {
    ASSERT_TRUE(fs::is_directory(png_corpus / "png")) << "no PNG corpus at " << png_corpus;
    std::vector<fs::path> damaged;
    for (const auto& entry : fs::directory_iterator(png_corpus / "png"))
        if (entry.path().filename().string().starts_with("x")) damaged.push_back(entry.path());
    std::sort(damaged.begin(), damaged.end());
    ASSERT_FALSE(damaged.empty());
    for (const fs::path& path : damaged) {
        SCOPED_TRACE(path.filename().string());
        ScratchDir dir;
        const RunResult r = run_kafto(dir.path(), {"--", path.string(), "show"});
        EXPECT_EQ(r.exit_status, 1);
        const std::string reading = "Reading " + path.string() + " ";
        EXPECT_TRUE(r.out == banner_text + reading + "Can't read file\n" ||
                    r.out == banner_text + reading + "Unknown file type\n")
            << r.out;
        EXPECT_EQ(dir.names(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kafto::testing
