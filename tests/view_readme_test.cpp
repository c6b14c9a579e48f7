// The README's MP4 and GIF one-liners, taken from between its view-oneliners markers and
// run as printed by sh, in a folder laid out like the project root after the demo: the
// viewer at build/player/kafto-view and the animation as WALK.FLI (here a fixture). Skips,
// saying so, where ffmpeg is not installed.
#include "player/player.h"
#include "player/view.h"
#include "support/player_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kafto::frame_pixels;
using kafto::player::widen;
using kafto::player_test::player_fixture;
using kafto::player_test::read_bytes;
using kafto::player_test::TempDir;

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

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string output_of(const std::string& command) {
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
        pclose(pipe);
    }
    return text;
}

class ViewReadme : public testing::Test {
  protected:
    void SetUp() override {
        if (!have("ffmpeg") || !have("ffprobe")) {
            GTEST_SKIP() << "ffmpeg is not installed: the README's MP4 and GIF one-liners were "
                            "not run";
        }
        const fs::path viewer = fs::path(KAFTO_VIEW_BINARY);
        ASSERT_TRUE(fs::exists(viewer)) << viewer << " is not built";
        fs::create_directories(dir_.path() / "build" / "player");
        fs::create_symlink(viewer, dir_.path() / "build" / "player" / "kafto-view");
        fs::copy_file(player_fixture("deltas.fli"), dir_.path() / "WALK.FLI");
    }

    // Runs line with sh in the folder; returns its exit status, and the log on failure.
    int run(const std::string& line, std::string& log) {
        std::ofstream(dir_.path() / "one-liner.sh") << line << '\n';
        const std::string quoted = "'" + dir_.path().string() + "'";
        const int status =
            std::system(("cd " + quoted + " && sh one-liner.sh >one-liner.log 2>&1").c_str());
        std::ifstream in(dir_.path() / "one-liner.log");
        std::stringstream text;
        text << in.rdbuf();
        log = text.str();
        return status;
    }

    // "640,480,14/1,4": width, height, frame rate and the frames ffprobe counts.
    std::string probe(const std::string& name) {
        return output_of("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                         "stream=width,height,r_frame_rate,nb_read_frames -of csv=p=0 '" +
                         (dir_.path() / name).string() + "'");
    }

    TempDir dir_;
};

TEST_F(ViewReadme, Mp4OneLinerWorksAsPrinted) {
    const std::string line = one_liner("walk.mp4");
    ASSERT_FALSE(line.empty()) << "no MP4 one-liner in the README's view-oneliners block";
    std::string log;
    ASSERT_EQ(run(line, log), 0) << line << '\n' << log;
    // deltas.fli has speed 5: 14 frames per second, and four frame records.
    EXPECT_EQ(probe("walk.mp4"), "640,480,14/1,4\n");
}

TEST_F(ViewReadme, GifOneLinerWorksAsPrinted) {
    const std::string line = one_liner("walk.gif");
    ASSERT_FALSE(line.empty()) << "no GIF one-liner in the README's view-oneliners block";
    std::string log;
    ASSERT_EQ(run(line, log), 0) << line << '\n' << log;
    const std::string probed = probe("walk.gif");
    EXPECT_EQ(probed.rfind("640,480,", 0), 0u) << probed;
    EXPECT_EQ(probed.substr(probed.rfind(',') + 1), "4\n") << probed;

    // The file holds fewer than 256 colours, so the GIF keeps them: its last frame is the
    // last decoded picture, widened.
    const fs::path rgb = dir_.path() / "gif.rgb";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -i '" + (dir_.path() / "walk.gif").string() +
                     "' -fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" + rgb.string() + "'")
                        .c_str()),
        0);
    const auto bytes = read_bytes(rgb);
    ASSERT_EQ(bytes.size(), 4 * frame_pixels * 3);
    kafto::player::FileHeader header;
    std::vector<kafto::Picture> frames;
    kafto::player::Error error;
    ASSERT_TRUE(
        kafto::player::decode(read_bytes(player_fixture("deltas.fli")), header, frames, error));
    const std::uint8_t* last = bytes.data() + 3 * frame_pixels * 3;
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        const unsigned w = frames[3][i];
        const int expected[3] = {widen(w >> 10), widen(w >> 5), widen(w)};
        for (int c = 0; c < 3; ++c) {
            ASSERT_LE(std::abs(last[3 * i + c] - expected[c]), 8) << "pixel " << i;
        }
    }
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

} // namespace
