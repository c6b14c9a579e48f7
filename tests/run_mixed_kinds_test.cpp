// SPDX-License-Identifier: MIT
// A whole run over images of every kind and many sizes, written by ImageMagick, Pillow and
// ffmpeg: the animation must hold, frame by frame, the pictures those tools decoded, placed
// in the frame the way the run places them: centred when they fit, else cut from the
// top-left corner, over what the frame buffer held two frames before.
#include "decoder/decoder.h"
#include "support/decoder_support.h"
#include "support/png_image.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kafto {
namespace {

namespace fs = std::filesystem;

const fs::path fixture_dir = fs::path(KAFTO_FIXTURES) / "targa";

// Sorted by the names they get in the run, so this is the order of the images.
const std::vector<std::string> sequence = {
    "size640x480_rle_topleft_ff",             // fills the frame
    "size320x200_rle_bottomleft_im",          // centred, the rest kept from two frames before
    "colourmap24_rle_topleft_pil",            // colour-mapped, run-length
    "grey_raw_bottomleft_pil",                // grey
    "size1024x1024_rle_bottomleft_pil",       // cut on both sides, bottom rows read but not shown
    "size3x3_raw_ff",                         // tiny, in the middle
    "truecolour32_rle_bottomleft_im",         // 32-bit
    "size700x20_rle_topleft_ff",              // wider than the frame, flat
    "size40x600_rle_topleft_pil",             // taller than the frame, narrow
    "index16_map32bit_rle_bottomleft_script", // 16-bit indices, 4-byte map entries
};

std::string run_name(std::size_t i) {
    return "M" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".TGA";
}

// The 15-bit word of an 8-bit RGB colour: the top five bits of each channel.
std::uint16_t word_of(const std::uint8_t* rgba) {
    return std::uint16_t(((rgba[0] >> 3) << 10) | ((rgba[1] >> 3) << 5) | (rgba[2] >> 3));
}

void place(const testing::RgbaImage& image, Picture& frame) {
    const int left = std::max(0, (frame_width - image.width) / 2);
    const int top = std::max(0, (frame_height - image.height) / 2);
    const int shown_w = std::min(image.width, frame_width);
    const int shown_h = std::min(image.height, frame_height);
    for (int y = 0; y < shown_h; ++y)
        for (int x = 0; x < shown_w; ++x)
            frame[std::size_t(top + y) * frame_width + std::size_t(left + x)] =
                word_of(image.at(x, y));
}

::testing::AssertionResult same_but_corner(const Picture& actual, const Picture& expected) {
    for (std::size_t i = 0; i + 1 < frame_pixels; ++i) {
        if (actual[i] == expected[i]) continue;
        return ::testing::AssertionFailure()
               << "first difference at column " << i % frame_width << " row " << i / frame_width
               << ": " << actual[i] << ", expected " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

TEST(MixedKindsRun, EveryFrameIsThePictureTheToolsDecodedInPlace) {
    testing::ScratchDir dir;
    std::vector<testing::RgbaImage> pictures;
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        fs::copy_file(fixture_dir / (sequence[i] + ".tga"), dir / run_name(i));
        auto picture = testing::read_png(fixture_dir / (sequence[i] + ".png"));
        ASSERT_TRUE(picture) << sequence[i];
        pictures.push_back(std::move(*picture));
    }

    const auto run = testing::run_kafto(dir.path(), {"m*.tga", "/pp", "mixed", "/speed=7"});
    ASSERT_EQ(run.exit_status, 0) << run.out;
    // Three images are cut, each shown twice with ping-pong: one warning.
    EXPECT_EQ(run.err, "kafto: 3 images are larger than the 640 \u00d7 480 frame and cut to its "
                       "top-left part (the first: M04.TGA, 1024 \u00d7 1024); /fit scales them to "
                       "the frame\n");

    // Playing order with ping-pong: 0 .. N-1, N-2 .. 1, then 0 as the ring frame.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sequence.size(); ++i) order.push_back(i);
    for (std::size_t i = sequence.size() - 2; i >= 1; --i) order.push_back(i);
    order.push_back(0);

    std::string console = "\nKAFTO 0.5b\n\n";
    for (std::size_t image : order) console += "Reading " + run_name(image) + " compressing... \n";
    EXPECT_EQ(run.out, console);

    format::FileHeader header;
    std::vector<Picture> frames;
    decoder::Error error;
    ASSERT_TRUE(decoder::decode(testing::read_bytes(dir / "MIXED.FLI"), header, frames, error))
        << decoder::describe(error);
    EXPECT_EQ(header.frames, order.size() - 1);
    EXPECT_EQ(header.speed, 7);
    ASSERT_EQ(frames.size(), order.size());

    // Two frame buffers, cleared at the start, take the images in turn.
    auto buffers = std::make_unique<std::array<Picture, 2>>();
    for (auto& buffer : *buffers) buffer.fill(0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        Picture& buffer = (*buffers)[k % 2];
        place(pictures[order[k]], buffer);
        EXPECT_TRUE(same_but_corner(frames[k], buffer))
            << "frame " << k << ", image " << sequence[order[k]];
    }
}

} // namespace
} // namespace kafto
