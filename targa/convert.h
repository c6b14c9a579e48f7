// Colour conversion of Targa rows into 15-bit pixel words 0RRRRRGGGGGBBBBB.
//
// True colour keeps the top five bits of each channel (truncation); colour indices and grey
// levels are looked up in a 256-entry table; 15- and 16-bit pixels are stored as the file
// holds them, bit 15 included.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kafto::targa {

// Entry i is the pixel word for colour index (or grey level) i.
using ColourTable = std::array<std::uint16_t, 256>;

inline constexpr std::uint16_t pack_triple(std::uint8_t blue, std::uint8_t green,
                                           std::uint8_t red) {
    return static_cast<std::uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

// Grey level i becomes (i >> 3) in all three fields: 8 gives 0x0421, 255 gives 0x7FFF.
ColourTable grey_ramp();

// One colour-map entry of 2, 3 or 4 bytes in file order. Two bytes are a little-endian word
// whose bit 15 is dropped; three or four are blue, green, red (and a fourth byte passed over).
std::uint16_t map_entry_word(std::span<const std::uint8_t> entry);

// Replaces the first entries of colours with the map's, in file order from entry 0 whatever
// the header's first-entry index says. map holds the bytes the file has of the map, which
// may be fewer than entries * entry_bytes: the missing bytes count as 0. Entries beyond
// 256 cannot be selected by any pixel and are passed over.
void load_colour_map(std::span<const std::uint8_t> map, int entry_bytes, std::uint64_t entries,
                     ColourTable& colours);

// The row converters write out.size() words. row holds one stored pixel every stride bytes
// and at least out.size() * stride bytes.

// True colour: the first three bytes of each pixel (blue, green, red) are packed; a 32-bit
// pixel's fourth byte is passed over. stride is 3 or 4.
void convert_truecolour_row(std::span<const std::uint8_t> row, int stride,
                            std::span<std::uint16_t> out);

// Colour index or grey level: the first byte of each pixel selects the entry, so a 2-byte
// index is reduced to its low byte. stride is 1 or 2.
void convert_indexed_row(const ColourTable& colours, std::span<const std::uint8_t> row, int stride,
                         std::span<std::uint16_t> out);

// 15- and 16-bit pixels: the little-endian word as stored.
void copy_words(std::span<const std::uint8_t> row, std::span<std::uint16_t> out);

} // namespace kafto::targa
