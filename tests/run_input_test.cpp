// SPDX-License-Identifier: MIT
// Input images that are missing, bad, not files at all, or that change under a running
// run: the console text of each, exit status 1, never a hang, and no output left behind.
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;

// A header the loader refuses with the line "ftype 0": true colour of 8 bits a pixel.
std::string eight_bit_true_colour() {
    std::string bytes = targa16_bytes(uniform_image(4, 4, 0));
    bytes[16] = 8;
    return bytes;
}

struct InputCase {
    std::string property;
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

const std::string eight_bit_detail = "Targa header: image type 2 (byte 2), true colour, with "
                                     "pixel depth 8 (byte 16): the pixels must be 15, 16, 24 or "
                                     "32 bits";

TEST(BadInput, ConsoleTextAndNothingLeft) {
    const std::string good = targa16_bytes(uniform_image(4, 4, 0x1234));
    std::string wide = good;
    wide[12] = 0x01; // width 1025
    wide[13] = 0x04;
    const std::vector<InputCase> cases = {
        {"no_match_reads_the_empty_name",
         {},
         {"none*", "out"},
         B + "Reading  Can't open file\n",
         "'none*' matches no file: the pattern is NONE*.TGA (.TGA is added to a name without an "
         "extension)"},
        {"bad_first_image",
         {{"A.TGA", eight_bit_true_colour()}},
         {"a", "out"},
         B + "Reading A.TGA ftype 0\nUnknown file type\n",
         "A.TGA: " + eight_bit_detail},
        {"bad_later_image_has_no_reading_line",
         {{"A.TGA", good}, {"B.TGA", eight_bit_true_colour()}},
         {"*", "out"},
         B + frame_lines({"A.TGA"}) + "ftype 0\nUnknown file type\n",
         "B.TGA: " + eight_bit_detail},
        {"too_wide_later_image",
         {{"A.TGA", good}, {"B.TGA", wide}},
         {"*", "out"},
         B + frame_lines({"A.TGA"}) + "*w 1025\nUnknown file type\n",
         "B.TGA: Targa header: 1025 \u00d7 4 is larger than 1024 pixels each way"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
        write_file(dir / "OUT.FLI", "old file");
        const auto before = dir.names();
        const RunResult r = run_kafto(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "kafto: " + c.err + "\n");
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old file");
    }
}

TEST(BadInput, NoMatchLeavesNoOutputFile) {
    ScratchDir dir;
    const RunResult r = run_kafto(dir.path(), {"none*"});
    EXPECT_EQ(r.out, B + "Reading  Can't open file\n");
    EXPECT_TRUE(dir.names().empty());
}

TEST(Search, PassesOverFoldersFifosAndLinksToNothing) {
    ScratchDir dir;
    make_images(dir.path(), {"A.TGA"});
    fs::create_directory(dir / "B.TGA");
    ASSERT_EQ(mkfifo((dir / "C.TGA").c_str(), 0600), 0);
    fs::create_symlink("nowhere.tga", dir / "D.TGA");
    fs::create_symlink("A.TGA", dir / "E.TGA");
    const RunResult r = run_kafto(dir.path(), {"*", "out"});
    EXPECT_EQ(r.out, B + frame_lines({"A.TGA", "E.TGA", "A.TGA"}));
    EXPECT_EQ(r.exit_status, 0);
}

// The run is held on a full pipe long before it reaches its last image; meanwhile that image
// goes away or becomes something else. Opening it must neither block nor read a non-file.
TEST(InputChangesMidRun, LoaderSaysItCannotOpenIt) {
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"removed", "No such file or directory"},
        {"fifo", "it is not a regular file"},
        {"folder", "it is a folder"},
        {"link_to_nothing", "No such file or directory"}};
    for (const auto& [change, reason] : changes) {
        SCOPED_TRACE(change);
        ScratchDir dir;
        const std::vector<std::string> names = make_long_named_images(dir.path(), 400, 240);
        RunningKafto run(dir.path(), {"l*", "out"});
        ASSERT_TRUE(run.read_until([](const std::string& out) { return out.size() > 1000; }));
        const fs::path last = dir / names.back();
        fs::remove(last);
        if (change == "fifo") {
            ASSERT_EQ(mkfifo(last.c_str(), 0600), 0);
        }
        if (change == "folder") fs::create_directory(last);
        if (change == "link_to_nothing") fs::create_symlink("nowhere", last);
        const auto before = dir.names();
        const RunResult r = run.finish(std::chrono::seconds{60});
        EXPECT_FALSE(r.timed_out);
        const std::vector<std::string> read(names.begin(), names.end() - 1);
        EXPECT_EQ(r.out, B + frame_lines(read) + "Can't open file\n");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "kafto: " + names.back() + ": " + reason + "\n");
        EXPECT_EQ(dir.names(), without_temporary_file(before)) << "the temporary file is gone";
        EXPECT_FALSE(fs::exists(dir / "OUT.FLI"));
    }
}

// The header's frame count is 16 bits: 2N - 2 frames with ping-pong must not exceed 65,535.
TEST(TooManyInputFiles, EndsRightAfterTheSearch) {
    ScratchDir dir;
    for (int k = 0; k < 32769; ++k) write_file(dir / ("F" + std::to_string(k) + ".TGA"), "");
    RunResult r = run_kafto(dir.path(), {"f*", "out", "/pp"});
    EXPECT_EQ(r.out, B + B + "Too many input files.\n");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(fs::exists(dir / "OUT.FLI"));
    EXPECT_EQ(dir.names().size(), 32769u);

    fs::remove(dir / "F0.TGA"); // 32,768 images: 65,534 frames after the first fit
    r = run_kafto(dir.path(), {"f*", "out", "/pp"});
    EXPECT_EQ(r.out.find("Too many"), std::string::npos);
    EXPECT_EQ(r.out.rfind(B + "Reading F1.TGA ", 0), 0u) << r.out;
}

// Every value of the header's image type and depth bytes, as the first image and as a
// later one: the run ends with its status and its text, never with a signal.
TEST(HeaderSweep, EveryTypeAndDepthByteEndsCleanly) {
    const std::string good = targa16_bytes(uniform_image(3, 2, 0x4321));
    const std::vector<std::string> messages = {"Can't open file\n", "Can't allocate memory\n",
                                               "Unknown file type\n", "Can't read file\n",
                                               "compressing... \n"};
    ScratchDir dir;
    for (int field : {2, 16}) {
        for (int value = 0; value < 256; ++value) {
            std::string bytes = good;
            bytes[field] = static_cast<char>(value);
            write_file(dir / "A.TGA", good);
            write_file(dir / "B.TGA", bytes);
            const RunResult r = run_kafto(dir.path(), {"*", "out"});
            SCOPED_TRACE("byte " + std::to_string(field) + " = " + std::to_string(value));
            EXPECT_EQ(r.signal, 0);
            EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1);
            // One line that names the image and says why, or nothing.
            if (r.exit_status == 0) {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.err.rfind("kafto: B.TGA: ", 0), 0u) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            }
            EXPECT_EQ(r.out.rfind(B + frame_lines({"A.TGA"}), 0), 0u) << r.out;
            const bool ends_with_message =
                std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
                    return r.out.size() >= m.size() &&
                           r.out.compare(r.out.size() - m.size(), m.size(), m) == 0;
                });
            EXPECT_TRUE(ends_with_message) << r.out;
            EXPECT_EQ(fs::exists(dir / "OUT.FLI"), r.exit_status == 0);
            EXPECT_EQ(dir.names().size(), r.exit_status == 0 ? 3u : 2u);
            fs::remove(dir / "OUT.FLI");
        }
    }
}

} // namespace
} // namespace kafto::testing
