// SPDX-License-Identifier: MIT
// Colour conversion of Targa rows into 15-bit pixel words 0RRRRRGGGGGBBBBB.
//
// True colour keeps the top five bits of each channel (truncation); colour indices and grey
// levels are looked up in a 256-entry table; 15- and 16-bit pixels are stored as the file
// holds them, bit 15 included. Two other conversions of 8-bit channels may be asked for
// (Conversion): the nearest level, and ordered dithering fixed to the frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::targa {

// How an 8-bit channel becomes a 5-bit field. Only channels of 8 bits have a choice: 15- and
// 16-bit pixels and 16-bit colour-map entries are stored as they are whatever is asked.
enum class Conversion : std::uint8_t {
    // The channel's top five bits: the file format's own rule, and the default.
    top_bits,
    // The field whose level, as a player shows it, lies nearest the channel (/round).
    nearest,
    // One of the two levels around the channel, chosen by the frame place's threshold in a
    // 64 x 64 blue-noise table that tiles the frame (/dither): over an area the shown levels
    // average out to the channel. The choice depends on the channel's value and the place in
    // the frame only, so a pixel whose source stays the same keeps its word from frame to
    // frame, wherever its image lies.
    dithered,
};

// Field q (0 to 31) as a player shows it in 8 bits: the five bits, then their top three
// again (0, 8, 16, 24, 33, ..., 247, 255). Level q + 1 lies 8 or 9 above level q.
inline constexpr std::uint8_t shown_level(unsigned q) {
    return static_cast<std::uint8_t>((q & 31) << 3 | (q & 31) >> 2);
}

// For each 8-bit value v: `nearest` is the field whose shown level lies nearest v, and of two
// as near (v 4 above a level q with q % 4 != 3, where levels lie 8 apart) the even one, so
// that halfway values go up as often as down; `below` is the field of the level at or below
// v, and `ranks_up` how many of the 4,096 threshold ranks show v as the level above instead.
struct ChannelLevels {
    std::array<std::uint8_t, 256> nearest{};
    std::array<std::uint8_t, 256> below{};
    std::array<std::uint16_t, 256> ranks_up{};
};
extern const ChannelLevels channel_levels;

inline std::uint8_t nearest_field(std::uint8_t v) {
    return channel_levels.nearest[v];
}

// The threshold table of Conversion::dithered: the 64 x 64 places of a tile, row by row,
// ranked 0 to 4095 (each rank once) by the void-and-cluster method; made by
// images/targa/make_dither_table.py, which writes images/targa/dither_table.cpp.
inline constexpr int dither_side = 64;
inline constexpr std::size_t dither_places = std::size_t{dither_side} * dither_side;
extern const std::array<std::uint16_t, dither_places> dither_ranks;

// The rank at frame column x, row y (both at least 0): the table repeated across the frame
// from its top-left corner.
inline std::uint16_t dither_rank(int x, int y) {
    constexpr unsigned mask = dither_side - 1;
    return dither_ranks[(unsigned(y) & mask) * dither_side + (unsigned(x) & mask)];
}

inline std::uint16_t nearest_triple(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    const ChannelLevels& l = channel_levels;
    return static_cast<std::uint16_t>(l.nearest[red] << 10 | l.nearest[green] << 5 |
                                      l.nearest[blue]);
}

// With the threshold rank of the pixel's place.
inline std::uint16_t dithered_triple(std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                                     unsigned rank) {
    const ChannelLevels& l = channel_levels;
    const auto field = [&](std::uint8_t v) {
        return l.below[v] + (rank < l.ranks_up[v] ? 1u : 0u);
    };
    return static_cast<std::uint16_t>(field(red) << 10 | field(green) << 5 | field(blue));
}

// Entry i is the pixel word for colour index (or grey level) i.
using ColourTable = std::array<std::uint16_t, 256>;

inline constexpr std::uint16_t pack_triple(std::uint8_t blue, std::uint8_t green,
                                           std::uint8_t red) {
    return static_cast<std::uint16_t>((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

// Grey level i becomes (i >> 3) in all three fields: 8 gives 0x0421, 255 gives 0x7FFF. With
// Conversion::nearest, nearest_field(i) in all three; Conversion::dithered needs each pixel's
// place and has no table: it gets the one of nearest.
ColourTable grey_ramp(Conversion conversion = Conversion::top_bits);

// One colour-map entry of 2, 3 or 4 bytes in file order. Two bytes are a little-endian word
// whose bit 15 is dropped; three or four are blue, green, red (and a fourth byte passed over),
// converted as grey_ramp converts.
std::uint16_t map_entry_word(std::span<const std::uint8_t> entry,
                             Conversion conversion = Conversion::top_bits);

// Replaces the first entries of colours with the map's, in file order from entry 0 whatever
// the header's first-entry index says. map holds the bytes the file has of the map, which
// may be fewer than entries * entry_bytes: the missing bytes count as 0. Entries beyond
// 256 cannot be selected by any pixel and are passed over.
void load_colour_map(std::span<const std::uint8_t> map, int entry_bytes, std::uint64_t entries,
                     ColourTable& colours, Conversion conversion = Conversion::top_bits);

// The 8-bit blue, green and red of each colour index or grey level, for a conversion that
// needs each pixel's place: grey level i is (i, i, i), and a map's entries of 3 or 4 bytes
// replace the first entries as load_colour_map places them. A map of 2-byte entries has
// nothing finer than its words, so it has no such table.
using ChannelTable = std::array<std::array<std::uint8_t, 3>, 256>;
ChannelTable grey_channels();
void load_colour_map_channels(std::span<const std::uint8_t> map, int entry_bytes,
                              std::uint64_t entries, ChannelTable& channels);

// The row converters write out.size() words. row holds one stored pixel every stride bytes
// and at least out.size() * stride bytes.

// True colour: the first three bytes of each pixel (blue, green, red) are packed; a 32-bit
// pixel's fourth byte is passed over. stride is 3 or 4.
void convert_truecolour_row(std::span<const std::uint8_t> row, int stride,
                            std::span<std::uint16_t> out);

// The same by `conversion`, for a row whose first pixel lies at frame column x, row y.
void convert_truecolour_row(Conversion conversion, std::span<const std::uint8_t> row, int stride,
                            int x, int y, std::span<std::uint16_t> out);

// Colour index or grey level: the first byte of each pixel selects the entry, so a 2-byte
// index is reduced to its low byte. stride is 1 or 2.
void convert_indexed_row(const ColourTable& colours, std::span<const std::uint8_t> row, int stride,
                         std::span<std::uint16_t> out);

// 15- and 16-bit pixels: the little-endian word as stored.
void copy_words(std::span<const std::uint8_t> row, std::span<std::uint16_t> out);

// The word for the 8-bit channels blue, green, red of the pixel at frame column x, row y, by
// `conversion`; x and y matter to Conversion::dithered only. Bit 15 is 0.
inline std::uint16_t convert_triple(Conversion conversion, std::uint8_t blue, std::uint8_t green,
                                    std::uint8_t red, int x, int y) {
    if (conversion == Conversion::nearest) return nearest_triple(blue, green, red);
    if (conversion == Conversion::dithered)
        return dithered_triple(blue, green, red, dither_rank(x, y));
    return pack_triple(blue, green, red);
}

} // namespace kafto::targa
