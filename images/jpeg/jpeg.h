// SPDX-License-Identifier: MIT
// JPEG reader: recognises a JPEG file by its start-of-image marker and loads it into a frame
// buffer, decoded by libjpeg-turbo, by the rules of a 24-bit Targa image: the size check of
// targa::check_size, then the placement and conversion of images/rgb/rgb_picture.h. It works on the
// file's bytes in memory and never touches a file.
//
// Baseline, extended and progressive files of 8-bit samples and any chroma subsampling are
// read as RGB, greyscale as equal channels, with libjpeg-turbo's default (accurate) inverse
// transform and smooth chroma upsampling. CMYK and YCCK files are refused: their colours
// depend on the printing process the file was made for, which it rarely says. 12-bit and
// lossless files fail as files the library cannot read.
//
// Whatever libjpeg-turbo would only warn about (data cut short, a damaged segment) fails the
// load, as does a progressive file of more than 500 scans, and the frame is left as it was.
#pragma once

#include "common/frame.h"
#include "images/targa/targa.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::jpeg {

// True when the file begins with the start-of-image marker and the next marker's first byte:
// FF D8 FF. (FF D8 alone may begin a Targa file; FF D8 FF never begins one the Targa loader
// reads, as its image type would be 255.)
bool is_jpeg(std::span<const std::uint8_t> file);

// The line printed before "Unknown file type" for a CMYK or YCCK file.
inline constexpr const char* cmyk_diagnostic = "CMYK JPEG: convert it to RGB first\n";

// Where a JPEG file's frame header (SOFn) is, found by walking the marker segments before it,
// and the size and components it gives, so that a file whose size is refused is refused
// before the rest of it is read.
struct FrameHeaderSearch {
    enum State {
        found,     // in the first `bytes` bytes
        need_more, // the bytes end before it: look again with `bytes` of them at least
        none,      // the markers run into the picture or make no sense: load_image() says why
    };
    State state = none;
    std::size_t bytes = 0;
    int width = 0;
    int height = 0;
    int components = 0;
};
FrameHeaderSearch find_frame_header(std::span<const std::uint8_t> head);

// Whether the file ends inside the marker segments before its picture data (the scan).
bool ends_before_scan(std::span<const std::uint8_t> file);

// What load_image() (or load_fitted(), with `largest` fit::max_side) refuses on the frame
// header alone, as it refuses it: a CMYK or YCCK file (four components), a size outside 1 to
// `largest`. ok for anything else, which the load looks at whole.
targa::LoadResult check_frame_header(const FrameHeaderSearch& header,
                                     std::int64_t largest = targa::max_side);

// Loads the picture into dest. The status is ok; unknown_type for a CMYK or YCCK file
// (with cmyk_diagnostic) or a width or height outside 1 to 1024 (with "*w %d\n" or
// "*h %d\n"), both found from the frame header (check_frame_header) before anything else; cant_read
// for a damaged file; cant_allocate when memory runs out. Only an ok load writes to dest, and then
// only its visible area. `conversion` says how its 8-bit channels become the 5-bit fields.
targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion = targa::Conversion::top_bits);

// Loads the picture scaled to fit the frame, centred on black (images/fit/fit.h), writing every
// word of dest: as load_image(), with sides of 1 to fit::max_side.
targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest,
                              targa::Conversion conversion = targa::Conversion::top_bits);

} // namespace kafto::jpeg
