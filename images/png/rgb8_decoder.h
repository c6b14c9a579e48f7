// SPDX-License-Identifier: MIT
// The PNG forms that ffmpeg, ImageMagick and most tools write for the frames of an animation,
// decoded without libspng: 8-bit RGB or RGBA, not interlaced, its image data (IDAT chunks)
// followed at once by its IEND chunk. The image data is inflated whole by libdeflate, several
// times faster than libspng's zlib stream, with the same checks (each chunk's CRC, the
// stream's Adler-32, a stream that ends exactly where the rows do), and the rows are
// unfiltered here. Alpha is dropped, as libspng's 8-bit RGB output drops it.
//
// It takes a file only when every one of those checks passes. Any other form, and any file
// that is not as it should be, it leaves to libspng, whose verdict and message stand: so it
// gives a picture only for a file libspng gives the same picture for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kafto::png {

// The rows of a picture of `width` x `height` pixels (sides of 1 to 1024), red, green, blue
// for each pixel, back to back at the start of `room`, which is made for them: true when the
// file is in the form above, with `channels` samples a pixel (3: RGB, 4: RGBA), and whole from
// its first image data chunk to its IEND chunk. The caller has checked the chunks before the
// image data (libspng reads them) and that the header gives that form and size.
//
// Image data in more than one chunk is moved together in the file's own bytes, over the
// chunk boundaries between, and inflated in one piece, with no copy beside the file; the file
// is as it was when this returns, whatever it returns, or throws.
bool decode_rgb8(std::span<std::uint8_t> file, int width, int height, int channels,
                 std::unique_ptr<std::uint8_t[]>& room);

// Undoes the filter of each row, in place: `rows` holds `height` rows, each a filter byte and
// `width` * `channels` bytes (3 or 4 channels), and ends with the unfiltered rows back to
// back at its start, the filter bytes gone. False, with the rows left part done, for a filter
// byte that is not one of the five.
bool unfilter_rows(std::span<std::uint8_t> rows, int width, int height, int channels);

} // namespace kafto::png
