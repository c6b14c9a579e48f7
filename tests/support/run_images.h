// SPDX-License-Identifier: MIT
// Small 16-bit uncompressed Targa images (image type 2, 16 bits a pixel) for runs of the
// real binary, and where such an image lands in the 640 x 480 frame.
#pragma once

#include "common/frame.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kafto::testing {

struct Image16 {
    int width = 1;
    int height = 1;
    std::vector<std::uint16_t> pixels; // row 0 at the top, row after row
};

Image16 uniform_image(int width, int height, std::uint16_t value);
Image16 pattern_image(int width, int height, std::uint32_t seed); // pseudo-random words

// The file's bytes: 18-byte header, no ID field, no colour map, rows stored top row first.
std::string targa16_bytes(const Image16& image);
void write_targa16(const std::filesystem::path& path, const Image16& image);

// Reads an uncompressed 16-bit true-colour Targa file (the kind ffmpeg writes with -rle 0):
// the test's own reading, so that the run's pictures are checked against an independent one.
Image16 read_targa16(const std::filesystem::path& path);

// Places the image (one that fits the frame) in `frame` as a centred image lands there: only its
// visible area changes.
void place_centred(const Image16& image, Picture& frame);

} // namespace kafto::testing
