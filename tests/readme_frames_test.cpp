// SPDX-License-Identifier: MIT
// The README's ffmpeg one-liners for frames from a video and from large photos, and its
// ImageMagick Targa lines, taken from between their markers and run as printed by sh in a
// scratch folder with the kafto of this build first on the PATH. Skips, saying so, where
// ffmpeg or ImageMagick is not installed.
#include "images/targa/targa.h"
#include "support/images.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// The command lines (indented by four blanks) between <!-- name --> and <!-- /name -->.
std::vector<std::string> readme_commands(const std::string& name) {
    std::ifstream in(fs::path(KAFTO_SOURCE_DIR) / "README.md");
    std::vector<std::string> commands;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "<!-- /" + name + " -->") break;
        if (inside && line.starts_with("    ")) commands.push_back(line.substr(4));
        if (line == "<!-- " + name + " -->") inside = true;
    }
    return commands;
}

// The command of the block that holds `part`.
std::string readme_command(const std::string& block, const std::string& part) {
    for (const std::string& command : readme_commands(block))
        if (command.find(part) != std::string::npos) return command;
    return {};
}

class ReadmeCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "convert", "mogrify"})
            if (!testing::have_program(tool))
                GTEST_SKIP() << tool << " is not installed: the README's lines were not run";
        fs::create_directory(dir_ / "bin");
        fs::create_symlink(KAFTO_BINARY, dir_ / "bin" / "kafto");
    }

    // Runs the command with sh in the folder; its exit status, and the log on failure.
    int run(const std::string& command, std::string& log) {
        std::ofstream(dir_ / "command.sh") << command << '\n';
        const std::string quoted = "'" + dir_.path().string() + "'";
        const int status = std::system(("cd " + quoted + " && PATH=" + quoted +
                                        "/bin:\"$PATH\" sh command.sh >command.log 2>&1")
                                           .c_str());
        log = testing::read_file(dir_ / "command.log");
        return status;
    }

    void run_ok(const std::string& command) {
        ASSERT_FALSE(command.empty()) << "no such command in the README";
        std::string log;
        ASSERT_EQ(run(command, log), 0) << command << '\n' << log;
    }

    int ffmpeg(const std::string& arguments) {
        return std::system(
            ("cd '" + dir_.path().string() + "' && ffmpeg -v error -y " + arguments).c_str());
    }

    ScratchDir dir_;
};

// The frames fill 640 x 480 with the picture scaled to fit and black around it.
void expect_padded_frames(const fs::path& frames, int count, int picture_rows) {
    for (int i = 1; i <= count; ++i) {
        const fs::path path = frames / ("F000" + std::to_string(i) + ".png");
        const auto frame = read_png(path);
        ASSERT_TRUE(frame) << path;
        ASSERT_EQ(frame->width, 640);
        ASSERT_EQ(frame->height, 480);
        const int bar = (480 - picture_rows) / 2;
        for (int x : {0, 320, 639}) {
            const std::uint8_t* above = frame->at(x, bar - 1);
            EXPECT_LT(above[0] + above[1] + above[2], 24) << "column " << x;
        }
        const std::uint8_t* centre = frame->at(320, 240);
        EXPECT_GT(centre[0] + centre[1] + centre[2], 24);
    }
    EXPECT_FALSE(fs::exists(frames / ("F000" + std::to_string(count + 1) + ".png")));
}

TEST_F(ReadmeCommands, FramesFromAVideoMakeAnAnimation) {
    ASSERT_EQ(
        ffmpeg("-f lavfi -i testsrc=size=1280x720:rate=4 -frames:v 4 -pix_fmt yuv420p clip.mp4"),
        0);
    run_ok(readme_command("frames-oneliners", "clip.mp4"));
    expect_padded_frames(dir_ / "frames", 4, 360);
    run_ok(readme_command("frames-oneliners", "kafto "));
    const std::string console = testing::read_file(dir_ / "command.log");
    EXPECT_EQ(console,
              testing::banner_text +
                  testing::frame_lines({"frames/F0001.png", "frames/F0002.png", "frames/F0003.png",
                                        "frames/F0004.png", "frames/F0001.png"}));
    EXPECT_TRUE(fs::exists(dir_ / "CLIP.FLI"));
}

TEST_F(ReadmeCommands, FramesFromLargePhotosMakeAnAnimation) {
    fs::create_directory(dir_ / "photos");
    ASSERT_EQ(ffmpeg("-f lavfi -i testsrc=size=1500x1000:rate=1 -frames:v 3 photos/p%02d.jpg"), 0);
    run_ok(readme_command("frames-oneliners", "photos/"));
    expect_padded_frames(dir_ / "frames", 3, 427);
    run_ok(readme_command("frames-oneliners", "kafto "));
    EXPECT_TRUE(fs::exists(dir_ / "CLIP.FLI"));
}

// The top row of the loaded picture: red above, blue below in the source.
std::uint16_t top_row_word(const fs::path& tga) {
    const Bytes file = read_bytes(tga);
    auto frame = std::make_unique<Picture>();
    frame->fill(untouched);
    targa::LoaderState state;
    const targa::LoadResult result = targa::load_image(file, *frame, state);
    EXPECT_EQ(result.status, Status::ok) << tga;
    return (
        *frame)[std::size_t(result.visible.top) * frame_width + std::size_t(result.visible.left)];
}

TEST_F(ReadmeCommands, ImageMagickTargaFilesRightWayUp) {
    constexpr std::uint16_t red = 0x7C00;
    constexpr std::uint16_t blue = 0x001F;
    ASSERT_EQ(
        std::system(("cd '" + dir_.path().string() +
                     "' && convert -size 8x8 xc:blue -fill red -draw 'rectangle 0,0 7,3' in.png")
                        .c_str()),
        0);
    // The trap itself: the plain conversion shows the picture upside down.
    ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && convert in.png trap.tga").c_str()),
              0);
    EXPECT_EQ(top_row_word(dir_ / "trap.tga"), blue);

    for (const std::string& command : readme_commands("targa-oneliners")) run_ok(command);
    ASSERT_EQ(readme_commands("targa-oneliners").size(), 3u);
    for (const char* made : {"out.tga", "in.tga", "flipped.tga"}) {
        SCOPED_TRACE(made);
        EXPECT_EQ(top_row_word(dir_ / made), red);
    }
}

} // namespace
} // namespace kafto::testing
