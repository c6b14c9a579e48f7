// SPDX-License-Identifier: MIT
// /fit against the README's route for frames of another size: ffmpeg's scale and pad
// filters (the line between the frames-oneliners markers) writing 640 x 480 PNG frames, then
// kafto over those. kafto /fit on the original images must give the same animation file.
// The images are made here by ffmpeg; skips, saying so, where ffmpeg is not installed.
// Then how kafto comes by libswscale: opened at run time, only by a run that scales.
#include "support/bytes.h"
#include "support/run_binary.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// The -vf argument of the README's line for frames from a video.
std::string readme_filters() {
    std::ifstream in(fs::path(KAFTO_SOURCE_DIR) / "README.md");
    for (std::string line; std::getline(in, line);) {
        const std::size_t vf = line.find("-vf \"scale=");
        if (vf == std::string::npos) continue;
        const std::size_t start = vf + 5;
        return line.substr(start, line.find('"', start) - start);
    }
    return {};
}

// The frames of an animation file as kafto-view --raw writes them, ring frame left out.
std::vector<std::uint16_t> frames_of(const fs::path& dir, const std::string& file) {
    const RunResult r = run_kafto_view(dir, {file, "--raw", "--no-ring"});
    EXPECT_EQ(r.exit_status, 0) << file << ": " << r.err;
    std::vector<std::uint16_t> words(r.out.size() / 2);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = std::uint16_t(std::uint8_t(r.out[2 * i]) | std::uint8_t(r.out[2 * i + 1]) << 8);
    return words;
}

class FitRoute : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        filters_ = readme_filters();
        ASSERT_FALSE(filters_.empty()) << "no scale and pad line in the README";
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "route");
    }

    void ffmpeg(const std::string& arguments) {
        const std::string command =
            "cd '" + dir_.path().string() + "' && ffmpeg -nostdin -v error -y " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // `frames` pictures of the moving test pattern, in/<prefix>01.<ext> and on, with
    // ffmpeg's further `options`.
    void make_frames(const std::string& size, int frames, const std::string& prefix,
                     const std::string& ext, const std::string& options = {}) {
        ffmpeg("-f lavfi -i testsrc2=size=" + size + ":rate=7 -frames:v " + std::to_string(frames) +
               " " + options + " in/" + prefix + "%02d." + ext);
    }
    // Each image of in/ through the README's filters into route/, as a PNG file.
    void route_each(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            ffmpeg("-i in/" + name + " -vf \"" + filters_ + "\" route/" +
                   name.substr(0, name.rfind('.')) + ".png");
    }
    void kafto(const std::vector<std::string>& args) {
        const RunResult r = run_kafto(dir_.path(), args);
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
    }
    // The route's animation and /fit's, byte for byte, of the PNG files `pattern` matches.
    void expect_same_animation(const std::string& pattern) {
        kafto({"route/" + pattern, "ROUTE"});
        kafto({"in/" + pattern, "FIT", "/fit"});
        const Bytes route = read_bytes(dir_ / "ROUTE.FLI");
        ASSERT_GT(route.size(), 128u);
        EXPECT_TRUE(read_bytes(dir_ / "FIT.FLI") == route) << "the animations differ";
    }

    ScratchDir dir_;
    std::string filters_;
};

TEST_F(FitRoute, SequencesOfEachShapeEqualTheReadmeRoute) {
    for (const char* size : {"1920x1080", "800x600", "300x1000", "320x200"}) {
        SCOPED_TRACE(size);
        fs::remove_all(dir_ / "in");
        fs::remove_all(dir_ / "route");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "route");
        make_frames(size, 3, "F", "png");
        ffmpeg("-i in/F%02d.png -vf \"" + filters_ + "\" route/F%02d.png");
        expect_same_animation("F*.png");
    }
}

// A picture smaller than the one two frames before it shows on black, not over what that
// one left; on several threads, batches computed ahead stand on the whole-frame pictures.
TEST_F(FitRoute, MixedSizesEachOnBlack) {
    std::vector<std::string> names;
    // 38 x 22 and 324 x 1000 scale to 640 x 370.5 and 155.5 x 480: the nearest side is taken
    // (testsrc2 makes even sides only).
    const std::vector<std::string> sizes = {"1920x1080", "300x1000", "320x200",  "800x600",
                                            "1920x1080", "38x22",    "324x1000", "640x480"};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string prefix = "M" + std::to_string(i);
        make_frames(sizes[i], 2, prefix, "png");
        names.push_back(prefix + "01.png");
        names.push_back(prefix + "02.png");
    }
    route_each(names);
    expect_same_animation("M*.png");
}

// Every PNG kind the reader takes: grey of 1 to 16 bits, grey and alpha, palettes with and
// without transparency, RGB and RGBA of 8 and 16 bits, interlaced or not (the fixtures
// written by ffmpeg, ImageMagick and Pillow), and grey and RGB whose transparency chunk
// ffmpeg makes an alpha channel of (made here by ImageMagick), each as a run of its own.
TEST_F(FitRoute, EveryPngKindEqualsTheReadmeRoute) {
    std::vector<fs::path> files;
    const fs::path fixtures = fs::path(KAFTO_SOURCE_DIR) / "tests/fixtures/images";
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".png") && !name.ends_with(".ref.png")) files.push_back(entry.path());
    }
    struct Made {
        std::string name;
        std::string options;
    };
    const std::vector<Made> made = {
        {"rgb16_trns.png", "-depth 16 -define png:color-type=2 PNG48:"},
        {"grey16_trns.png", "-colorspace gray -depth 16 -define png:color-type=0 "
                            "-define png:bit-depth=16 "},
        {"grey8_trns.png", "-colorspace gray -depth 8 -define png:color-type=0 "
                           "-define png:bit-depth=8 "},
    };
    for (const Made& m : have_program("convert") ? made : std::vector<Made>{}) {
        const std::string command = "cd '" + dir_.path().string() +
                                    "' && convert -size 40x30 gradient:red-blue -fill white "
                                    "-draw 'point 3,3' -transparent white " +
                                    m.options + m.name;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        files.push_back(dir_ / m.name);
    }
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        SCOPED_TRACE(name);
        fs::remove_all(dir_ / "in");
        fs::remove_all(dir_ / "route");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "route");
        fs::copy_file(file, dir_ / "in" / name);
        route_each({name});
        expect_same_animation(name);
    }
    EXPECT_GE(files.size(), 20u);
}

// JPEG files go through libjpeg-turbo, whose inverse transform rounds otherwise than
// ffmpeg's own decoder in a few samples; the scaling after it is the same. So the frames
// differ from the route's in few pixels (0.1 % for 1920 x 1080, 1.6 % for 37 x 23, where
// each sample spreads over 300 pixels), by at most one step of a channel.
TEST_F(FitRoute, JpegDiffersFromTheRouteOnlyByTheDecodersRounding) {
    // Odd sides, cut from testsrc2's even ones, end in part chroma samples and blocks.
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"1920x1080", ""},
        {"300x1000", ""},
        {"38x24", "-vf format=rgb24,crop=37:23 -pix_fmt yuvj420p"}};
    for (const auto& [size, options] : shapes) {
        SCOPED_TRACE(size + " " + options);
        fs::remove_all(dir_ / "in");
        fs::remove_all(dir_ / "route");
        fs::create_directories(dir_ / "in");
        fs::create_directories(dir_ / "route");
        make_frames(size, 2, "J", "jpg", options);
        ffmpeg("-i in/J%02d.jpg -vf \"" + filters_ + "\" route/J%02d.png");
        kafto({"route/J*.png", "ROUTE"});
        kafto({"in/J*.jpg", "FIT", "/fit"});
        const std::vector<std::uint16_t> route = frames_of(dir_.path(), "ROUTE.FLI");
        const std::vector<std::uint16_t> fitted = frames_of(dir_.path(), "FIT.FLI");
        ASSERT_EQ(route.size(), 2 * frame_pixels);
        ASSERT_EQ(fitted.size(), route.size());
        std::size_t differ = 0;
        int largest = 0;
        for (std::size_t i = 0; i < route.size(); ++i) {
            if (route[i] == fitted[i]) continue;
            ++differ;
            for (int shift : {0, 5, 10})
                largest = std::max(largest,
                                   std::abs((route[i] >> shift & 31) - (fitted[i] >> shift & 31)));
        }
        EXPECT_LE(largest, 1);
        EXPECT_LT(differ, route.size() / 20) << differ << " pixels differ";
    }
}

TEST_F(FitRoute, SidesUpTo16384AreRead) {
    ffmpeg("-f lavfi -i color=c=white:size=16384x4 -frames:v 1 in/wide.png");
    // ffmpeg and ImageMagick make no picture wider than 16384: the header says one more
    // (its checksum left as it was; the size is checked first).
    Bytes wider = read_bytes(dir_ / "in/wide.png");
    ASSERT_EQ(wider[19], 0x00); // width 16384, big-endian at byte 16
    wider[19] = 0x01;
    write_bytes(dir_ / "in/wider.png", wider);
    RunResult r = run_kafto(dir_.path(), {"in/wide.png", "W", "/fit"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    // 16384 x 4 scales to 640 x 1 (0.16 rounds up to 1), in row 239.
    const std::vector<std::uint16_t> frame = frames_of(dir_.path(), "W.FLI");
    ASSERT_EQ(frame.size(), frame_pixels);
    EXPECT_EQ(frame[239 * 640 + 320], 0x7FFF);
    EXPECT_EQ(frame[238 * 640 + 320], 0);
    EXPECT_EQ(frame[240 * 640 + 320], 0);

    r = run_kafto(dir_.path(), {"in/wider.png", "W2", "/fit"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, banner_text + "Reading in/wider.png *w 16385\nUnknown file type\n");
    r = run_kafto(dir_.path(), {"in/wide.png", "W3"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, banner_text + "Reading in/wide.png *w 16384\nUnknown file type\n");
}

// A Targa image is scaled from the loader's 15-bit colours: a plain colour stays that
// colour, the attribute bit is left out, and a 640 x 480 image is the frame as it was.
TEST(FitTarga, ScaledFromTheLoadersColours) {
    ScratchDir dir;
    constexpr std::uint16_t colour = 0x1234;
    const Bytes with_attribute = le16(colour | 0x8000);
    write_bytes(dir / "A1.TGA",
                targa_file(targa_header(2, 16, 320, 240), repeat(with_attribute, 320 * 240)));
    write_bytes(dir / "B1.TGA",
                targa_file(targa_header(2, 16, 640, 480), repeat(le16(colour), 640 * 480)));
    Bytes gradient;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            gradient.push_back(std::uint8_t(x));
            gradient.push_back(std::uint8_t(y));
            gradient.push_back(std::uint8_t(x + y));
        }
    const Bytes frame_sized = targa_file(targa_header(2, 24, 640, 480), gradient);
    write_bytes(dir / "A2.TGA", frame_sized);
    write_bytes(dir / "B2.TGA", frame_sized);
    ASSERT_EQ(run_kafto(dir.path(), {"A*", "FIT", "/fit"}).exit_status, 0);
    ASSERT_EQ(run_kafto(dir.path(), {"B*", "PLAIN"}).exit_status, 0);
    EXPECT_TRUE(read_bytes(dir / "FIT.FLI") == read_bytes(dir / "PLAIN.FLI"));
}

// libswscale and libavutil are not linked: kafto opens them when /fit scales its first
// picture, so a run without /fit never loads them.
TEST(FitLibraries, LoadedOnlyByARunThatScales) {
    const std::string needed = shell_output("readelf -d '" + std::string(KAFTO_BINARY) + "'");
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libswscale"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libavutil"), std::string::npos) << needed;

    // The dynamic loader's own account of every file it loads, on standard error.
    ScratchDir dir;
    fs::copy_file(fs::path(KAFTO_FIXTURES) / "diagnostics/seq64x48_ff_1.png", dir / "a1.png");
    RunOptions traced;
    traced.command_prefix = {"env", "LD_DEBUG=files"};
    const std::string swscale = "file=" KAFTO_SWSCALE_SONAME " ";
    const std::string avutil = "file=" KAFTO_AVUTIL_SONAME " ";
    const RunResult plain = run_kafto(dir.path(), {"a*.png", "plain"}, traced);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    EXPECT_EQ(plain.err.find(swscale), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find(avutil), std::string::npos) << plain.err;
    const RunResult fitted = run_kafto(dir.path(), {"a*.png", "fitted", "/fit"}, traced);
    ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
    EXPECT_NE(fitted.err.find(swscale), std::string::npos) << fitted.err;
    EXPECT_NE(fitted.err.find(avutil), std::string::npos) << fitted.err;
}

// Where libswscale cannot be loaded, the first image /fit scales fails as a load that ran out
// of memory while scaling does: its console line, exit status 1, the old output kept, and
// standard error naming the image, the library and the dynamic loader's reason. Each kind
// of image reaches the scaler by a path of its own. A run without /fit needs no library.
TEST(FitLibraries, UnloadableLibraryFailsTheFirstScaledImage) {
    const std::vector<std::pair<std::string, Bytes>> images = {
        {"a1.png", read_bytes(fs::path(KAFTO_FIXTURES) / "diagnostics/seq64x48_ff_1.png")},
        {"a1.jpg", read_bytes(fs::path(KAFTO_FIXTURES) / "images/grey_im.jpg")},
        {"a1.tga", targa_file(targa_header(2, 16, 32, 24), repeat(le16(0x1234), 32 * 24))},
    };
    for (const auto& [name, bytes] : images) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        write_bytes(dir / name, bytes);
        write_bytes(dir / "OUT.FLI", Bytes{1, 2, 3});
        const std::string pattern = "a*" + name.substr(2);
        const RunResult r =
            run_program(KAFTO_WITHOUT_SWSCALE, dir.path(), {pattern, "out", "/fit"});
        EXPECT_EQ(r.out, banner_text + "Reading " + name + " Can't allocate memory\n");
        EXPECT_EQ(r.exit_status, 1);
        const std::string why =
            "kafto: " + name + ": can't scale it: can't load libswscale.so.0.not-installed (";
        EXPECT_EQ(r.err.rfind(why, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("cannot open shared object file"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(read_bytes(dir / "OUT.FLI") == (Bytes{1, 2, 3}));

        const RunResult plain = run_program(KAFTO_WITHOUT_SWSCALE, dir.path(), {pattern, "out"});
        EXPECT_EQ(plain.exit_status, 0) << plain.out << plain.err;
        EXPECT_EQ(plain.err, "");
    }
}

} // namespace
} // namespace kafto::testing
