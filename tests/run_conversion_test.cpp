// SPDX-License-Identifier: MIT
// /round and /dither as a user runs them: the real kafto over the panning sky of
// fixtures/dither (four PNG frames that ffmpeg made, the left half still, waves panning across
// the right), each file read back with the decoder and held against the frames ffmpeg wrote. A
// dithered pixel whose source stood still never changes; the error seen from a little way
// off (blurred) is a fraction of the plain conversion's; the console text is the default
// run's; /round with /dither is /dither; and a dithered run over images of every kind and
// several sizes writes the same file whatever the thread count.
#include "decoder/decoder.h"
#include "kafto/run.h"
#include "support/console.h"
#include "support/png_image.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path sky_dir = fs::path(KAFTO_FIXTURES) / "dither";
constexpr int sky_frames = 4;

struct Sky {
    std::vector<RgbaImage> sources; // SKY1.PNG to SKY4.PNG
    int left = 0;                   // where the images lie in the frame
    int top = 0;
};

Sky read_sky() {
    Sky sky;
    for (int k = 1; k <= sky_frames; ++k) {
        auto image = read_png(sky_dir / ("SKY" + std::to_string(k) + ".PNG"));
        if (!image) throw std::runtime_error("cannot read the sky's frames");
        sky.sources.push_back(*image);
    }
    sky.left = (frame_width - sky.sources[0].width) / 2;
    sky.top = (frame_height - sky.sources[0].height) / 2;
    return sky;
}

struct Made {
    RunResult run;
    std::string file;
    std::vector<Picture> frames;
};

Made make(const std::vector<std::string>& options) {
    ScratchDir dir;
    for (int k = 1; k <= sky_frames; ++k) {
        const std::string name = "SKY" + std::to_string(k) + ".PNG";
        fs::copy_file(sky_dir / name, dir / name);
    }
    std::vector<std::string> args = {"SKY*.PNG", "out"};
    args.insert(args.end(), options.begin(), options.end());
    Made made;
    made.run = run_kafto(dir.path(), args);
    if (made.run.exit_status != 0) return made;
    made.file = read_file(dir / "OUT.FLI");
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(made.file.data()), made.file.size());
    format::FileHeader header;
    decoder::Error error;
    if (!decoder::decode(bytes, header, made.frames, error)) made.frames.clear();
    return made;
}

int shown(unsigned field) {
    return int((field & 31) << 3 | (field & 31) >> 2);
}

// Channel c (0 red, 1 green, 2 blue) of a word as the player shows it.
int shown_channel(std::uint16_t word, int c) {
    return shown(word >> (10 - 5 * c));
}

// The RMS over frames and channels of the shown picture's error against the source, blurred
// by a Gaussian of sigma 1.5 (as an eye a little way off sees it), over the pixels whose
// whole blur lies inside the image.
double blurred_error(const Sky& sky, const std::vector<Picture>& frames) {
    constexpr int radius = 5;
    std::vector<double> taps;
    for (int d = -radius; d <= radius; ++d) taps.push_back(std::exp(-d * d / (2 * 1.5 * 1.5)));
    double tap_sum = 0;
    for (double t : taps) tap_sum += t;
    double squares = 0;
    long count = 0;
    for (int k = 0; k < sky_frames; ++k) {
        const RgbaImage& source = sky.sources[std::size_t(k)];
        const int w = source.width;
        const int h = source.height;
        for (int c = 0; c < 3; ++c) {
            std::vector<double> error(std::size_t(w * h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint16_t word =
                        frames[std::size_t(k)]
                              [std::size_t(sky.top + y) * frame_width + std::size_t(sky.left + x)];
                    error[std::size_t(y * w + x)] = shown_channel(word, c) - source.at(x, y)[c];
                }
            std::vector<double> across(error.size());
            for (int y = 0; y < h; ++y)
                for (int x = radius; x < w - radius; ++x) {
                    double sum = 0;
                    for (int d = -radius; d <= radius; ++d)
                        sum += taps[std::size_t(d + radius)] * error[std::size_t(y * w + x + d)];
                    across[std::size_t(y * w + x)] = sum / tap_sum;
                }
            for (int y = radius; y < h - radius; ++y)
                for (int x = radius; x < w - radius; ++x) {
                    double sum = 0;
                    for (int d = -radius; d <= radius; ++d)
                        sum += taps[std::size_t(d + radius)] * across[std::size_t((y + d) * w + x)];
                    squares += (sum / tap_sum) * (sum / tap_sum);
                    ++count;
                }
        }
    }
    return std::sqrt(squares / double(count));
}

class SkyRun : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sky_ = new Sky(read_sky());
        plain_ = new Made(make({}));
        dithered_ = new Made(make({"/dither"}));
    }
    static void TearDownTestSuite() {
        delete sky_;
        delete plain_;
        delete dithered_;
    }
    static Sky* sky_;
    static Made* plain_;
    static Made* dithered_;
};

Sky* SkyRun::sky_ = nullptr;
Made* SkyRun::plain_ = nullptr;
Made* SkyRun::dithered_ = nullptr;

TEST_F(SkyRun, SaysWhatAPlainRunSays) {
    ASSERT_EQ(plain_->run.exit_status, 0) << plain_->run.out;
    for (const auto& options : std::vector<std::vector<std::string>>{
             {"/dither"}, {"/round"}, {"/ROUND", "/Dither"}, {"/pp", "/dither"}}) {
        const Made made = make(options);
        EXPECT_EQ(made.run.exit_status, 0) << options[0];
        EXPECT_EQ(made.run.err, "") << options[0];
        if (options[0] != "/pp") {
            EXPECT_EQ(made.run.out, plain_->run.out) << options[0];
        }
        EXPECT_EQ(made.frames.size(), options[0] == "/pp" ? 7u : 5u) << options[0];
    }
}

TEST_F(SkyRun, DitheredPixelWhoseSourceStoodStillNeverChanges) {
    ASSERT_EQ(dithered_->frames.size(), std::size_t(sky_frames) + 1);
    const int w = sky_->sources[0].width;
    const int h = sky_->sources[0].height;
    long still = 0;
    long moved = 0;
    for (int k = 1; k < sky_frames; ++k) {
        const RgbaImage& before = sky_->sources[std::size_t(k - 1)];
        const RgbaImage& after = sky_->sources[std::size_t(k)];
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                if (!std::equal(before.at(x, y), before.at(x, y) + 3, after.at(x, y))) {
                    ++moved;
                    continue;
                }
                ++still;
                const std::size_t at =
                    std::size_t(sky_->top + y) * frame_width + std::size_t(sky_->left + x);
                ASSERT_EQ(dithered_->frames[std::size_t(k)][at],
                          dithered_->frames[std::size_t(k - 1)][at])
                    << "frame " << k << " at " << x << "," << y;
            }
    }
    // The fixture holds both: the still left half, the panning right half.
    EXPECT_GT(still, long(w * h) * (sky_frames - 1) / 3);
    EXPECT_GT(moved, long(w * h) * (sky_frames - 1) / 4);
}

TEST_F(SkyRun, DitheringCutsTheBlurredErrorToUnderAThird) {
    ASSERT_EQ(plain_->frames.size(), std::size_t(sky_frames) + 1);
    ASSERT_EQ(dithered_->frames.size(), std::size_t(sky_frames) + 1);
    const Made rounded = make({"/round"});
    ASSERT_EQ(rounded.frames.size(), std::size_t(sky_frames) + 1);
    const double plain = blurred_error(*sky_, plain_->frames);
    const double round = blurred_error(*sky_, rounded.frames);
    const double dither = blurred_error(*sky_, dithered_->frames);
    RecordProperty("blurred_error_plain", std::to_string(plain));
    RecordProperty("blurred_error_round", std::to_string(round));
    RecordProperty("blurred_error_dither", std::to_string(dither));
    EXPECT_LE(dither, 0.3 * plain) << plain << " " << round << " " << dither;
    // Rounding takes away the top five bits' shift downwards, but not the bands.
    EXPECT_LT(round, 0.8 * plain) << plain << " " << round;
    EXPECT_LT(dither, 0.5 * round) << round << " " << dither;
}

TEST_F(SkyRun, RoundWithDitherIsDither) {
    const Made both = make({"/round", "/dither"});
    ASSERT_EQ(both.run.exit_status, 0);
    EXPECT_TRUE(both.file == dithered_->file);
    EXPECT_FALSE(both.file == plain_->file);
}

// /small codes the same dithered frames in fewer bytes.
TEST_F(SkyRun, SmallCodesTheDitheredFrames) {
    const Made small = make({"/small", "/dither"});
    ASSERT_EQ(small.run.exit_status, 0);
    EXPECT_TRUE(small.frames == dithered_->frames);
    EXPECT_LT(small.file.size(), dithered_->file.size());
}

// With /fit the scaled picture is dithered: each field at most one level from the one the top
// five bits give, the frame's black border as it is.
TEST_F(SkyRun, FittedPictureIsDitheredToo) {
    const Made fitted = make({"/fit"});
    const Made dithered = make({"/fit", "/dither"});
    ASSERT_EQ(fitted.frames.size(), std::size_t(sky_frames) + 1);
    ASSERT_EQ(dithered.frames.size(), fitted.frames.size());
    EXPECT_FALSE(dithered.file == fitted.file);
    int far = 0;
    for (std::size_t k = 0; k < fitted.frames.size(); ++k)
        for (std::size_t i = 0; i < frame_pixels; ++i)
            for (const int shift : {0, 5, 10}) {
                const int a = fitted.frames[k][i] >> shift & 31;
                const int b = dithered.frames[k][i] >> shift & 31;
                far += std::abs(a - b) > 1;
            }
    EXPECT_EQ(far, 0);
}

TEST(DitheredRun, SameFileAndConsoleAtEveryThreadCount) {
    ScratchDir dir;
    const fs::path mixed = fs::path(KAFTO_FIXTURES) / "images" / "mixed";
    for (const auto& entry : fs::directory_iterator(mixed))
        if (entry.path().filename().string().starts_with("F"))
            fs::copy_file(entry.path(), dir / entry.path().filename().string());
    std::string first_file;
    std::string first_console;
    for (const int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        const std::string out = (dir / ("run" + std::to_string(threads))).string();
        const std::vector<std::string> args = {"/pp", "/dither", "--", (dir / "F*.*").string(),
                                               out};
        Console console;
        ASSERT_EQ(program::run(args, console.file.get(), threads), 0) << console.text();
        const std::string file = read_file(dir / ("RUN" + std::to_string(threads) + ".FLI"));
        if (threads == 1) {
            first_file = file;
            first_console = console.text();
        }
        EXPECT_TRUE(file == first_file) << "the file differs from the one-thread run's";
        EXPECT_EQ(console.text(), first_console);
    }
}

} // namespace
} // namespace kafto::testing
