// JPEG reader: recognises a JPEG file by its start-of-image marker and loads it into a frame
// buffer, decoded by libjpeg-turbo, by the rules of a 24-bit Targa image: the size check of
// targa::check_size, then the placement and conversion of rgb/rgb_picture.h. It works on the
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
#include "targa/targa.h"

#include <cstdint>
#include <span>

namespace kafto::jpeg {

// True when the file begins with the start-of-image marker and the next marker's first byte:
// FF D8 FF. (FF D8 alone may begin a Targa file; FF D8 FF never begins one the Targa loader
// reads, as its image type would be 255.)
bool is_jpeg(std::span<const std::uint8_t> file);

// The line printed before "Unknown file type" for a CMYK or YCCK file.
inline constexpr const char* cmyk_diagnostic = "CMYK JPEG: convert it to RGB first\n";

// Loads the picture into dest. The status is ok; unknown_type for a CMYK or YCCK file
// (with cmyk_diagnostic) or a width or height outside 1 to 1024 (with "*w %d\n" or
// "*h %d\n"), both found from the header before any decoding; cant_read for a damaged file;
// cant_allocate when memory runs out. Only an ok load writes to dest, and then only its
// visible area.
targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest);

// Loads the picture scaled to fit the frame, centred on black (fit/fit.h), writing every
// word of dest: as load_image(), with sides of 1 to fit::max_side.
targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest);

} // namespace kafto::jpeg
