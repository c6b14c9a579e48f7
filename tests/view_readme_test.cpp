// SPDX-License-Identifier: MIT
// The README's MP4 and GIF one-liners, taken from between its view-oneliners markers and
// run as printed by sh, in a folder laid out like the project root after the demo: the
// viewer at build/kafto-view/kafto-view and WALK.FLI, which the real kafto makes from
// examples/walk as the demo does. Skips, saying so, where ffmpeg is not installed.
#include "decoder/decoder.h"
#include "kafto-view/view.h"
#include "support/decoder_support.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kafto::frame_pixels;
using kafto::testing::decoder_fixture;
using kafto::testing::have_program;
using kafto::testing::read_bytes;
using kafto::testing::ScratchDir;
using kafto::testing::shell_output;
using kafto::view::widen;

std::vector<std::string> readme_block() {
    std::ifstream in(fs::path(KAFTO_SOURCE_DIR) / "README.md");
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "<!-- /view-oneliners -->") break;
        if (inside) lines.push_back(line);
        if (line == "<!-- view-oneliners -->") inside = true;
    }
    return lines;
}

// The indented command line of the block that ends in this output name.
std::string one_liner(const std::string& output) {
    for (const std::string& line : readme_block()) {
        if (line.rfind("    ", 0) == 0 && line.size() > output.size() &&
            line.compare(line.size() - output.size(), output.size(), output) == 0) {
            return line.substr(4);
        }
    }
    return {};
}

class ViewReadme : public testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("ffmpeg") || !have_program("ffprobe")) {
            GTEST_SKIP() << "ffmpeg is not installed: the README's MP4 and GIF one-liners were "
                            "not run";
        }
        const fs::path viewer(KAFTO_VIEW_BINARY);
        ASSERT_TRUE(fs::exists(viewer)) << viewer << " is not built";
        fs::create_directories(dir_.path() / "build" / "kafto-view");
        fs::create_symlink(viewer, dir_.path() / "build" / "kafto-view" / "kafto-view");
        const std::string images = (fs::path(KAFTO_SOURCE_DIR) / "examples/walk/F*.TGA").string();
        const auto made = kafto::testing::run_kafto(dir_.path(), {"--", images, "walk"});
        ASSERT_EQ(made.exit_status, 0) << made.out;
        ASSERT_TRUE(decode(read_bytes(dir_.path() / "WALK.FLI"), header_, frames_, error_))
            << kafto::decoder::describe(error_);
        ASSERT_EQ(frames_.size(), 9u) << "eight pictures and the ring frame";
    }

    // Runs line with sh in the folder; returns its exit status, and the log on failure.
    int run(const std::string& line, std::string& log) {
        std::ofstream(dir_.path() / "one-liner.sh") << line << '\n';
        const std::string quoted = "'" + dir_.path().string() + "'";
        const int status =
            std::system(("cd " + quoted + " && sh one-liner.sh >one-liner.log 2>&1").c_str());
        log = kafto::testing::read_file(dir_.path() / "one-liner.log");
        return status;
    }

    std::string in_folder(const std::string& command) {
        return shell_output("cd '" + dir_.path().string() + "' && " + command);
    }

    // "640,480,14/1,4": width, height, frame rate and the frames ffprobe counts.
    std::string probe(const std::string& name) {
        return in_folder("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 " +
                         name);
    }

    ScratchDir dir_;
    kafto::format::FileHeader header_;
    std::vector<kafto::Picture> frames_;
    kafto::decoder::Error error_;
};

// Mean difference of 8-bit RGB values between a decoded GIF frame and a picture, widened.
double distance(const std::uint8_t* rgb, const kafto::Picture& picture) {
    double sum = 0;
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        const unsigned w = picture[i];
        const int expected[3] = {widen(w >> 10), widen(w >> 5), widen(w)};
        for (int c = 0; c < 3; ++c) sum += std::abs(rgb[3 * i + c] - expected[c]);
    }
    return sum / (3.0 * frame_pixels);
}

TEST_F(ViewReadme, Mp4OneLinerWorksAsPrinted) {
    const std::string line = one_liner("walk.mp4");
    ASSERT_FALSE(line.empty()) << "no MP4 one-liner in the README's view-oneliners block";
    std::string log;
    ASSERT_EQ(run(line, log), 0) << line << '\n' << log;
    // Speed 0: 70 frames per second; the eight pictures without the ring frame.
    EXPECT_EQ(probe("walk.mp4"), "640,480,70/1,8\n");
}

TEST_F(ViewReadme, GifOneLinerLoopsOverEveryPictureOnce) {
    const std::string line = one_liner("walk.gif");
    ASSERT_FALSE(line.empty()) << "no GIF one-liner in the README's view-oneliners block";
    std::string log;
    ASSERT_EQ(run(line, log), 0) << line << '\n' << log;
    const std::string exported =
        in_folder("./build/kafto-view/kafto-view WALK.FLI --no-ring --print-frames");
    ASSERT_EQ(exported, "8\n");
    const std::string probed = probe("walk.gif");
    EXPECT_EQ(probed.rfind("640,480,", 0), 0u) << probed;
    EXPECT_EQ(probed.substr(probed.rfind(',') + 1), exported) << probed;

    // The application extension that makes a GIF loop, with a loop count of 0: for ever.
    const auto gif = read_bytes(dir_.path() / "walk.gif");
    const std::string netscape = "NETSCAPE2.0\x03\x01";
    const auto at = std::search(gif.begin(), gif.end(), netscape.begin(), netscape.end());
    ASSERT_NE(at, gif.end()) << "the GIF plays once";
    ASSERT_GE(gif.end() - at, static_cast<long>(netscape.size() + 2));
    EXPECT_EQ(at[netscape.size()], 0);
    EXPECT_EQ(at[netscape.size() + 1], 0);

    // The last GIF frame is the last picture, not the ring frame's return to the first.
    const fs::path rgb = dir_.path() / "gif.rgb";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -i '" + (dir_.path() / "walk.gif").string() +
                     "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'")
                        .c_str()),
        0);
    const auto bytes = read_bytes(rgb);
    ASSERT_EQ(bytes.size(), 8 * frame_pixels * 3);
    const std::uint8_t* first = bytes.data();
    const std::uint8_t* last = bytes.data() + 7 * frame_pixels * 3;
    EXPECT_FALSE(std::equal(first, first + frame_pixels * 3, last));
    EXPECT_LT(distance(first, frames_[0]), distance(first, frames_[7]));
    EXPECT_LT(distance(last, frames_[7]), distance(last, frames_[0]));
}

TEST(ViewReadmeBlock, ShowsThePlayingLineAndTheSpeedRule) {
    std::string block;
    for (const std::string& line : readme_block()) block += line + '\n';
    EXPECT_NE(block.find("--raw | ffplay -f rawvideo -pixel_format rgb555le -video_size 640x480"),
              std::string::npos)
        << block;
    EXPECT_NE(block.find("1/70 s"), std::string::npos);
    EXPECT_NE(block.find("--fps N"), std::string::npos);
}

// The cells of the README's table row that begins with `first`.
std::vector<std::string> table_row(const std::string& first) {
    std::ifstream in(fs::path(KAFTO_SOURCE_DIR) / "README.md");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(first, 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream row(line.substr(first.size()));
        for (std::string cell; std::getline(row, cell, '|');) {
            cell.erase(0, cell.find_first_not_of(' '));
            cell.erase(cell.find_last_not_of(' ') + 1);
            if (!cell.empty()) cells.push_back(cell);
        }
        return cells;
    }
    return {};
}

TEST(ReadmeSpeedTable, GivesTheRatesKaftoViewUses) {
    const auto speeds = table_row("| `/speed=` |");
    const auto rates = table_row("| frames per second |");
    ASSERT_FALSE(speeds.empty()) << "no speed table in the README";
    ASSERT_EQ(speeds.size(), rates.size());
    for (std::size_t i = 0; i < speeds.size(); ++i) {
        const std::string rate = kafto::view::frame_rate(std::stoi(speeds[i]));
        const auto slash = rate.find('/');
        const double value = slash == std::string::npos ? std::stod(rate)
                                                        : std::stod(rate.substr(0, slash)) /
                                                              std::stod(rate.substr(slash + 1));
        char shown[16];
        std::snprintf(shown, sizeof shown, "%.1f", value);
        std::string expected = shown;
        if (expected.ends_with(".0")) expected.resize(expected.size() - 2);
        EXPECT_EQ(rates[i], expected) << "speed " << speeds[i];
    }
}

} // namespace
