// SPDX-License-Identifier: MIT
// kafto-view --changes as a user runs it, on files that kafto made from images whose left
// half (or the left half of their top rows) changes in every frame while the rest stands
// still: the still part is black, the changing part white, the bank borders cyan where the
// format puts them, and the strip below shows the banks that carry the changes bright, those
// that carry none black.
#include "format/format.h"
#include "support/decoder_support.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace kafto::testing {
namespace {

constexpr int changing_width = 320; // columns 0-319
constexpr int images = 4;

using Rgb = std::array<std::uint8_t, 3>;
constexpr Rgb black = {0, 0, 0};
constexpr Rgb white = {255, 255, 255};
constexpr Rgb cyan = {0, 255, 255};

struct ChangesPng {
    RunResult run;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Full-frame 16-bit images: pseudo-random words in columns 0-319 of rows 0 to
// changing_height - 1, new ones in every image; one colour elsewhere.
ChangesPng changes_of_partly_changing_images(const ScratchDir& dir, int changing_height) {
    for (int k = 0; k < images; ++k) {
        Image16 image = pattern_image(frame_width, frame_height, std::uint32_t(k + 1));
        for (int y = 0; y < frame_height; ++y)
            for (int x = 0; x < frame_width; ++x)
                if (x >= changing_width || y >= changing_height)
                    image.pixels[std::size_t(y * frame_width + x)] = 0x2D6B;
        write_targa16(dir / ("P" + std::to_string(k) + ".TGA"), image);
    }
    ChangesPng png;
    png.run = run_kafto(dir.path(), {"P*", "part"});
    if (png.run.exit_status != 0) return png;
    png.run = run_kafto_view(dir.path(), {"--quiet", "PART.FLI", "--changes", "changes.png"});
    bool rgb8 = false;
    png.rgb = read_rgb_png(dir / "changes.png", png.width, png.height, rgb8);
    return png;
}

bool on_a_bank_border(int x, int y) {
    const std::uint32_t pixel = std::uint32_t(y * frame_width + x);
    for (int bank = 1; bank < format::bank_count; ++bank)
        if (pixel >= format::bank_range(bank).first && pixel < format::bank_range(bank).first + 640)
            return true;
    return false;
}

TEST(ChangesPicture, StillHalfIsDarkAndChangingHalfBright) {
    ScratchDir dir;
    const int changing_height = frame_height;
    const ChangesPng png = changes_of_partly_changing_images(dir, changing_height);
    ASSERT_EQ(png.run.exit_status, 0) << png.run.err;
    EXPECT_EQ(png.run.out, "");
    EXPECT_EQ(png.run.err, "");
    ASSERT_EQ(png.width, 640);
    ASSERT_EQ(png.height, 562);

    int changing_not_white = 0;
    int still_not_black = 0;
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            if (on_a_bank_border(x, y)) {
                ASSERT_EQ(png.at(x, y), cyan) << x << "," << y;
                continue;
            }
            // Pixel 307,199 lies in no bank and never changes.
            const bool changing = x < changing_width && y < changing_height;
            if (changing) changing_not_white += png.at(x, y) != white;
            if (!changing) still_not_black += png.at(x, y) != black;
        }
    // A pseudo-random word repeats by chance one time in 32,768.
    EXPECT_LT(changing_not_white, 40);
    EXPECT_EQ(still_not_black, 0);
    for (int x = 0; x < 640; ++x) {
        EXPECT_EQ(png.at(x, 480), cyan);
        EXPECT_EQ(png.at(x, 481), cyan);
    }
}

TEST(ChangesPicture, StripShowsTheBytesOfEachBank) {
    ScratchDir dir;
    const ChangesPng png = changes_of_partly_changing_images(dir, 100);
    ASSERT_EQ(png.height, 562);
    // Five records (the ring frame last) over 640 columns: the first record in columns 0 to
    // 127, where every bank is coded whole, banks 0 and 1 (rows 0 to 102) of noise as plain
    // words, the others of one colour in few runs; the delta records after it, where only
    // banks 0 and 1 change and bank 9 is there, as always, but holds little.
    const auto brightness = [&](int x, int bank) {
        const Rgb c = png.at(x, 482 + 8 * bank + 4);
        return c[0] + c[1] + c[2];
    };
    for (int bank = 0; bank < format::bank_count; ++bank) {
        EXPECT_GT(brightness(60, bank), bank <= 1 ? 500 : 0) << bank;
        if (bank >= 2) {
            EXPECT_LT(brightness(60, bank), brightness(60, 0)) << bank;
        }
        for (const int x : {200, 400, 600}) {
            if (bank <= 1) {
                EXPECT_GT(brightness(x, bank), 500) << bank << " at " << x;
            } else if (bank <= 8) {
                EXPECT_EQ(brightness(x, bank), 0) << bank << " at " << x;
            }
            if (bank == 9) {
                EXPECT_GT(brightness(x, bank), 0) << x;
                EXPECT_LT(brightness(x, bank), brightness(x, 0)) << x;
            }
        }
    }
}

// The picture is written as the other outputs are: never over the file being read.
TEST(ChangesPicture, NeverTakesThePlaceOfTheFileBeingRead) {
    ScratchDir dir;
    write_targa16(dir / "P.TGA", pattern_image(64, 48, 1));
    ASSERT_EQ(run_kafto(dir.path(), {"P", "part"}).exit_status, 0);
    const std::string before = read_file(dir / "PART.FLI");
    const RunResult run = run_kafto_view(dir.path(), {"--quiet", "PART.FLI", "--changes=PART.FLI"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "kafto-view: PART.FLI: cannot write PART.FLI: it is the file being read\n");
    EXPECT_TRUE(read_file(dir / "PART.FLI") == before);
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"P.TGA", "PART.FLI"}));
}

} // namespace
} // namespace kafto::testing
