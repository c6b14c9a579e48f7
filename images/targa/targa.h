// SPDX-License-Identifier: MIT
// Targa loader: checks a Targa header and places the image, converted to 15-bit pixel
// words, in a frame buffer. It works on the file's bytes in memory and never touches a file.
//
// Reads image types 1, 2, 3 (colour-mapped, true colour, grey) and their run-length forms
// 9, 10, 11, 1 to 1024 pixels each way: true colour of 15, 16, 24 or 32 bits, colour indices
// of 8 or 16 bits, grey of 8 bits. Every read is bounds-checked against the bytes given; a
// file that ends early still loads: a missing byte of a colour map or of uncompressed pixels
// reads as 0, and missing run-length data repeats the last pixel value.
#pragma once

#include "common/frame.h"
#include "common/instruction_set.h"
#include "common/status.h"
#include "images/targa/convert.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kafto::targa {

inline constexpr std::size_t header_size = 18;

// The most bytes a file with this header can use: header, ID field, colour map and the
// largest pixel data its size and kind allow (run-length data at worst one packet header
// per pixel). Loading only that many bytes of a file gives the same result as loading all
// of it, so a caller reads no more; bytes beyond (a footer, say) never matter. Fewer than 18
// bytes give 18; a header the check rejects gives 18 plus its ID length.
std::size_t bytes_needed(std::span<const std::uint8_t> head);

// State one load hands to the next: the run-length current pixel, which a run-length file
// whose data stops before its first whole pixel value shows again.
struct LoaderState {
    std::array<std::uint8_t, 4> pixelbuf{};
};

// A rectangle of the frame: columns left to left + width - 1, rows top to top + height - 1.
struct Area {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct LoadResult {
    Status status = Status::ok;
    // The header check's diagnostic lines ("ftype 0\n", "*w 1025\n", "*h 0\n"), to be
    // printed before the status message.
    std::string diagnostic;
    // Why the load failed, in words, for standard error after the file's name: the field,
    // its value and the limit, or where the file ends ("PNG data ends at byte 300 (the file
    // is cut short)").
    std::string detail;
    // The image's size as its header gives it, once the size check passed.
    int width = 0;
    int height = 0;
    // What the load did with the pixel that came in LoaderState, for a caller that loads
    // images out of order and must know whether the picture depends on it. Only run-length
    // data reads values into pixelbuf: afterwards its first `pixelbuf_written` bytes (0 to 4)
    // are this image's, the rest are as they came in. `pixelbuf_used` is true when some
    // pixel took bytes of the value that came in, which only a run-length image whose data
    // ends before its first whole value does; when it is false the picture is the same
    // whatever value came in.
    int pixelbuf_written = 0;
    bool pixelbuf_used = false;
    // The image's visible area, every word of which the load wrote; empty when the header
    // check failed. Every word outside it is as it was.
    Area visible{};
};

// The result of a load that failed with `status`, for the reason `detail`.
inline LoadResult failed_load(Status status, std::string detail) {
    LoadResult result;
    result.status = status;
    result.detail = std::move(detail);
    return result;
}

// The sides an image of any kind may have, in pixels: 1 to max_side each way.
inline constexpr std::int64_t max_side = 1024;
// The sides up to which the PNG and JPEG readers take an image that /fit scales to the frame.
inline constexpr std::int64_t max_fitted_side = 16384;

// The size check of every image, whatever its kind: ok, or unknown_type with the line
// "*w %d\n" or "*h %d\n" for the first side outside 1 to `largest` (max_side, or more for
// an image that is scaled to the frame), and the detail "1920 × 1080 is larger than 1024
// pixels each way", followed by "; /fit scales it to the frame" when both sides are within
// `largest_with_fit`, the sides the reader of this kind takes with /fit, and that is more
// than `largest`. An ok result holds the size.
LoadResult check_size(std::int64_t width, std::int64_t height, std::int64_t largest = max_side,
                      std::int64_t largest_with_fit = max_fitted_side);

// Loads the image into dest with automatic placement: centred when it fits, else pinned to
// the top-left corner and cut at the right and bottom. Words outside the image's visible
// area keep their values. The status is ok, cant_read or unknown_type. `set` chooses the
// kernels for true colour; the words are the same with every set. `conversion` says how
// 8-bit channels become 5-bit fields (images/targa/convert.h); only the top five bits have kernels.
LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest, LoaderState& state,
                      InstructionSet set = best_instruction_set(),
                      Conversion conversion = Conversion::top_bits);

// Loads the whole image, as load_image() does but at its own size: `words` becomes its
// w x h pixel words, row 0 at the top, and the visible area is {0, 0, w, h}.
LoadResult load_whole_image(std::span<const std::uint8_t> file, std::vector<std::uint16_t>& words,
                            LoaderState& state, InstructionSet set = best_instruction_set());

// The part of the frame a w x h image (1 to 1024 each) shows in with automatic placement:
// centred when it fits, else from the frame's top-left corner to its edge. A file row whose
// frame row lies below the area is read but not written.
Area automatic_placement(int w, int h);

} // namespace kafto::targa
