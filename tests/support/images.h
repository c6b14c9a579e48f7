// SPDX-License-Identifier: MIT
// Helpers for the PNG and JPEG tests: a load as the run makes it, into a frame whose every
// word starts as a marker value; the frame an 8-bit RGB picture should give, placed as
// automatic placement places it; and the comparisons of frames.
#pragma once

#include "common/frame.h"
#include "images/targa/targa.h"
#include "support/bytes.h"
#include "support/png_image.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kafto::testing {

// Loads the bytes as a run loads a file's bytes, whatever kind of image they hold, into a
// frame filled with `untouched`.
Loaded load_any(std::span<const std::uint8_t> file,
                targa::Conversion conversion = targa::Conversion::top_bits);

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // row 0 at the top, 3 bytes a pixel
};

RgbImage rgb_of(const RgbaImage& image);

// Width, height and bit depth from a PNG file's IHDR chunk.
struct PngHeader {
    int width = 0;
    int height = 0;
    int bit_depth = 0;
};
PngHeader png_header(std::span<const std::uint8_t> file);

// A PNG chunk: the data's length, the type, the data and the checksum (zlib's CRC-32 of the
// type and data).
Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data);

// The frame the picture gives: centred where it fits, else its top-left part from the
// frame's corner, each channel through its top five bits; every other word `untouched`.
std::unique_ptr<Picture> placed_frame(const RgbImage& picture);
// The same from RGBA, with bit 15 set where alpha is at least 128 when the attribute is asked
// for (16-bit Targa pixels whose bit 15 the writing tool read as alpha).
std::unique_ptr<Picture> placed_frame(const RgbaImage& picture, bool attribute_from_alpha);

bool untouched_frame(const Picture& frame);
// True when every word outside the area is `untouched`.
bool only_inside(const Picture& frame, const targa::Area& area);

::testing::AssertionResult same_frame(const Picture& actual, const Picture& expected);

} // namespace kafto::testing
