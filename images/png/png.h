// SPDX-License-Identifier: MIT
// PNG reader: recognises a PNG file by its signature and loads it into a frame buffer,
// decoded by libspng (8-bit RGB and RGBA files that are not interlaced by
// images/png/rgb8_decoder.h, which leaves every file it does not take whole to libspng), by
// the rules of a 24-bit Targa image: the size check of targa::check_size, then the placement
// and conversion of images/rgb/rgb_picture.h. It works on the file's bytes in memory and never
// touches a file.
//
// Every colour type and bit depth, interlaced or not, is read as 8-bit RGB: grey of 1, 2 or
// 4 bits scaled to 8 bits, palette entries looked up, 16-bit channels cut to their top 8
// bits. The colours are taken as stored: alpha channels and transparency chunks are left
// out, and no gamma or colour-profile conversion is made.
//
// A file that is damaged anywhere up to the end of its IEND chunk (a checksum that does not
// match, a chunk cut short, compressed data that ends early) fails the load and leaves the
// frame as it was.
#pragma once

#include "common/frame.h"
#include "images/targa/targa.h"

#include <cstdint>
#include <span>

namespace kafto::png {

// True when the file begins with the 8-byte PNG signature.
bool is_png(std::span<const std::uint8_t> file);

// The bytes at the start of a PNG file that give its size: the signature and the header
// chunk (IHDR).
inline constexpr std::size_t header_bytes = 33;

// The check that needs only those bytes (or all of a shorter file), so that a file whose size
// is refused is refused before the rest of it is read: ok with the size, or the result
// load_image() gives such a file.
// `largest` is fit::max_side for load_fitted().
targa::LoadResult check_header(std::span<const std::uint8_t> head,
                               std::int64_t largest = targa::max_side);

// Loads the picture into dest. The status is ok; unknown_type with the "*w %d\n" or
// "*h %d\n" line when the header's width or height is outside 1 to 1024 (checked before
// any decoding); cant_read for a damaged file, or one with a profile, text or metadata
// chunk of more than 16 MB, or more than 64 MB of them inflated (chunks libspng passes over
// may be of any size); cant_allocate when memory runs out. Every failure says why in its
// detail. Only an ok load writes to dest, and then only its visible area. `conversion` says how its
// 8-bit channels become the 5-bit fields. The file's image data may be moved about in its own
// bytes meanwhile, to be inflated in one piece; the file is as it was when this returns.
targa::LoadResult load_image(std::span<std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion = targa::Conversion::top_bits);

// Loads the picture scaled to fit the frame, centred on black (images/fit/fit.h), writing every
// word of dest: as load_image(), with sides of 1 to fit::max_side.
targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest,
                              targa::Conversion conversion = targa::Conversion::top_bits);

} // namespace kafto::png
