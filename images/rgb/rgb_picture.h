// SPDX-License-Identifier: MIT
// An 8-bit RGB picture as the PNG and JPEG readers decode it, and its way into the frame:
// the placement and 15-bit conversion of a 24-bit true-colour Targa image (centred when it
// fits, else pinned to the top-left corner and cut; the top five bits of each channel, or
// another conversion of images/targa/convert.h).
// The readers check its sides with targa::check_size before they decode it.
#pragma once

#include "common/frame.h"
#include "common/instruction_set.h"
#include "images/targa/targa.h"

#include <cstdint>
#include <span>

namespace kafto::rgb {

// The decoders hand it over in room of their own that nothing clears beforehand: they write
// every byte of a picture they decode, and a picture that fails to decode is never placed.
struct RgbPicture {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> rgb; // row 0 at the top, red, green, blue for each pixel
};

// Writes the picture's visible part into dest and returns that area; every other word is
// left as it was. The sides must have passed targa::check_size, and rgb must hold
// width * height * 3 bytes. The rows are packed with the kernels of `set`, or one pixel at a
// time for the portable set; every set gives the same words. A conversion other than the
// top five bits goes one pixel at a time, whatever the set.
targa::Area place_picture(const RgbPicture& picture, PictureSpan dest,
                          InstructionSet set = best_instruction_set(),
                          targa::Conversion conversion = targa::Conversion::top_bits);

} // namespace kafto::rgb
