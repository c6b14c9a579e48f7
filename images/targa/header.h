// SPDX-License-Identifier: MIT
// The Targa file header, the kinds of image the loader reads and the header check.
//
// Header, 18 bytes, little-endian:
//   0 ID length          5 colour-map length (2)      12 width (2, signed)
//   1 colour-map type    7 colour-map entry bits      14 height (2, signed)
//   2 image type         8 x-origin (2)               16 pixel depth, bits
//   3 first entry (2)   10 y-origin (2)               17 descriptor (bit 5: top row first)
// It is followed by the ID field, the colour map and the pixel data.
#pragma once

#include "images/targa/targa.h"

#include <array>
#include <cstdint>
#include <span>

namespace kafto::targa {

struct Header {
    std::uint8_t id_length = 0;
    std::uint8_t cmap_type = 0;
    std::uint8_t image_type = 0;
    std::uint16_t first_entry = 0;
    std::uint16_t cmap_length = 0;
    std::uint8_t cmap_entry_bits = 0;
    std::uint16_t x_origin = 0;
    std::uint16_t y_origin = 0;
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::uint8_t pixel_depth = 0;
    std::uint8_t descriptor = 0;
};

// file must hold at least header_size bytes.
Header read_header(std::span<const std::uint8_t> file);

// The kinds of image the loader reads, numbered as the loader's type codes always were;
// each plain kind's run-length form is six further on.
enum class ImageKind : std::uint8_t {
    unreadable = 0,
    mapped_8 = 1,  // colour-mapped, 1-byte indices
    mapped_16 = 2, // colour-mapped, 2-byte indices
    truecolour_16 = 3,
    truecolour_24 = 4,
    truecolour_32 = 5,
    grey_8 = 6,
    runlength_mapped_8 = 7,
    runlength_mapped_16 = 8,
    runlength_truecolour_16 = 9,
    runlength_truecolour_24 = 10,
    runlength_truecolour_32 = 11,
    runlength_grey_8 = 12,
};

// unreadable for any pair the loader does not read.
ImageKind image_kind(int image_type, int bytes_per_pixel);

inline bool is_runlength(ImageKind kind) {
    return kind > ImageKind::grey_8;
}

inline bool is_colour_mapped(ImageKind kind) {
    return kind == ImageKind::mapped_8 || kind == ImageKind::mapped_16 ||
           kind == ImageKind::runlength_mapped_8 || kind == ImageKind::runlength_mapped_16;
}

// Where the parts of a file that passed the header check lie, and how to read them.
struct ImageInfo {
    ImageKind kind = ImageKind::unreadable;
    int w = 0;
    int h = 0;
    int bytes_per_pixel = 0; // bytes per stored pixel, 1 to 4
    bool top_origin = false;
    bool colour_mapped = false;
    std::uint64_t cmap_offset = 0;  // the colour map follows the ID field
    std::uint64_t cmap_entries = 0; // 0 when the file carries no map to read
    int cmap_entry_bytes = 0;       // as the map is read: see colour_map_entry_bytes
    std::uint64_t pixel_offset = 0;
    std::uint64_t max_pixel_bytes = 0; // the most pixel data this size and kind can use
};

// Bytes per colour-map entry as the loader reads the map. A colour-mapped image converts
// its entries and takes bits / 8 (the header check allows only 2, 3 or 4). Any other image
// only passes over its map, and then an entry takes (bits + 7) / 8 bytes as the format
// stores it, so that 15-bit entries take 2 bytes and the pixels start where they are.
int colour_map_entry_bytes(const Header& header, bool colour_mapped);

struct HeaderCheck {
    LoadResult result;
    ImageInfo image; // meaningful only when result.status is ok
};

// The checks in their order: header present (-4); image type and pixel size (-3, silent);
// a readable kind (-3, "ftype 0"); width and height 1 to 1024 (-3, "*w %d", "*h %d"); the ID field
// present (-4); a colour-mapped image's entries of 2, 3 or 4 bytes (-3, silent). Only the
// first failure is reported.
HeaderCheck check_header(std::span<const std::uint8_t> file);

} // namespace kafto::targa
