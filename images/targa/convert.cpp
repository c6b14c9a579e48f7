// SPDX-License-Identifier: MIT
#include "images/targa/convert.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace kafto::targa {

namespace {

// The stride is a template argument so that each loop is compiled for its pixel size.
// Never more words than the row has pixels, whatever the caller asks.
template <std::size_t stride>
std::span<std::uint16_t> fitted(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    return out.first(std::min(out.size(), row.size() / stride));
}

template <std::size_t stride>
void pack_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    const std::uint8_t* src = row.data();
    for (std::uint16_t& word : fitted<stride>(row, out)) {
        word = pack_triple(src[0], src[1], src[2]);
        src += stride;
    }
}

inline std::uint16_t pack_low_bytes(std::uint32_t v) {
    return static_cast<std::uint16_t>((v >> 9 & 0x7C00) | (v >> 6 & 0x03E0) | (v >> 3 & 0x001F));
}

// Four 3-byte pixels from three 4-byte loads: fewer loads than byte by byte. A load puts the
// file's first byte lowest only on a little-endian host; any other host goes byte by byte.
template <> void pack_row<3>(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    const auto words = fitted<3>(row, out);
    const std::uint8_t* src = row.data();
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= words.size(); i += 4, src += 12) {
            std::uint32_t w0, w1, w2;
            std::memcpy(&w0, src, 4);
            std::memcpy(&w1, src + 4, 4);
            std::memcpy(&w2, src + 8, 4);
            words[i] = pack_low_bytes(w0);
            words[i + 1] = pack_low_bytes(w0 >> 24 | w1 << 8);
            words[i + 2] = pack_low_bytes(w1 >> 16 | w2 << 16);
            words[i + 3] = pack_low_bytes(w2 >> 8);
        }
    }
    for (; i < words.size(); ++i, src += 3) words[i] = pack_triple(src[0], src[1], src[2]);
}

constexpr unsigned distance(unsigned v, unsigned q) {
    const unsigned level = shown_level(q);
    return v > level ? v - level : level - v;
}

// The nearest level is the top-five-bits field or one of its neighbours, as levels lie 8 or
// 9 apart and v >> 3 is at most one below the field of the level at or below v.
constexpr std::uint8_t nearest_of(unsigned v) {
    unsigned best = v >> 3;
    for (unsigned q = best == 0 ? 0 : best - 1; q <= std::min(best + 1, 31u); ++q) {
        const unsigned d = distance(v, q);
        const unsigned best_d = distance(v, best);
        if (d < best_d || (d == best_d && q % 2 == 0)) best = q;
    }
    return static_cast<std::uint8_t>(best);
}

// A value e above level q, with the next level g above it, is shown as level q + 1 where the
// place's rank r has (r + 0.5) / 4096 < e / g, that is (2r + 1) g < 8192 e; counted over
// r = 0 to 4095 that is ceil((8192 e - g) / 2g) ranks, which is (8192 e + g - 1) / 2g in whole
// numbers, 0 where e is 0. So over the table the levels average to the value itself.
constexpr ChannelLevels make_levels() {
    ChannelLevels levels;
    for (unsigned v = 0; v < 256; ++v) {
        unsigned q = v >> 3;
        if (shown_level(q) > v) --q;
        const unsigned above = shown_level(q) == v ? 0 : v - shown_level(q);
        const unsigned gap = q == 31 ? 1 : shown_level(q + 1) - shown_level(q);
        levels.nearest[v] = nearest_of(v);
        levels.below[v] = static_cast<std::uint8_t>(q);
        levels.ranks_up[v] = static_cast<std::uint16_t>((8192 * above + gap - 1) / (2 * gap));
    }
    return levels;
}

// Entry i of the map as its bytes, those the file lacks as 0; 256 entries at most.
template <typename Take>
void for_each_map_entry(std::span<const std::uint8_t> map, int entry_bytes, std::uint64_t entries,
                        Take take) {
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(entries, 256));
    const std::size_t size = static_cast<std::size_t>(entry_bytes);
    std::array<std::uint8_t, 4> entry{};
    for (std::size_t i = 0; i < used; ++i) {
        entry.fill(0);
        // Byte by byte, so the bound of at most four bytes is plain to the compiler too.
        const std::size_t start = i * size;
        for (std::size_t k = 0; k < size && k < entry.size() && start + k < map.size(); ++k)
            entry[k] = map[start + k];
        take(i, std::span<const std::uint8_t>(entry).first(std::min(size, entry.size())));
    }
}

template <std::size_t stride>
void lookup_row(const ColourTable& colours, std::span<const std::uint8_t> row,
                std::span<std::uint16_t> out) {
    const std::uint8_t* src = row.data();
    for (std::uint16_t& word : fitted<stride>(row, out)) {
        word = colours[*src];
        src += stride;
    }
}

} // namespace

constexpr ChannelLevels channel_levels = make_levels();

ColourTable grey_ramp(Conversion conversion) {
    ColourTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const unsigned field =
            conversion == Conversion::top_bits ? unsigned(i >> 3) : channel_levels.nearest[i];
        table[i] = static_cast<std::uint16_t>(field * 0x421);
    }
    return table;
}

std::uint16_t map_entry_word(std::span<const std::uint8_t> entry, Conversion conversion) {
    if (entry.size() == 2) return static_cast<std::uint16_t>((entry[0] | entry[1] << 8) & 0x7FFF);
    if (conversion == Conversion::top_bits) return pack_triple(entry[0], entry[1], entry[2]);
    return nearest_triple(entry[0], entry[1], entry[2]);
}

void load_colour_map(std::span<const std::uint8_t> map, int entry_bytes, std::uint64_t entries,
                     ColourTable& colours, Conversion conversion) {
    for_each_map_entry(map, entry_bytes, entries, [&](std::size_t i, auto entry) {
        colours[i] = map_entry_word(entry, conversion);
    });
}

ChannelTable grey_channels() {
    ChannelTable table{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        table[i] = {v, v, v};
    }
    return table;
}

void load_colour_map_channels(std::span<const std::uint8_t> map, int entry_bytes,
                              std::uint64_t entries, ChannelTable& channels) {
    if (entry_bytes < 3) return;
    for_each_map_entry(map, entry_bytes, entries, [&](std::size_t i, auto entry) {
        channels[i] = {entry[0], entry[1], entry[2]};
    });
}

void convert_truecolour_row(std::span<const std::uint8_t> row, int stride,
                            std::span<std::uint16_t> out) {
    if (stride == 4) return pack_row<4>(row, out);
    pack_row<3>(row, out);
}

void convert_truecolour_row(Conversion conversion, std::span<const std::uint8_t> row, int stride,
                            int x, int y, std::span<std::uint16_t> out) {
    const std::size_t size = std::size_t(stride);
    const auto words = out.first(std::min(out.size(), row.size() / size));
    const std::uint8_t* src = row.data();
    if (conversion != Conversion::dithered) {
        for (std::uint16_t& word : words) {
            word = convert_triple(conversion, src[0], src[1], src[2], 0, 0);
            src += size;
        }
        return;
    }
    const std::uint16_t* ranks = &dither_ranks[std::size_t(y % dither_side) * dither_side];
    for (std::size_t i = 0; i < words.size(); ++i, src += size)
        words[i] =
            dithered_triple(src[0], src[1], src[2], ranks[(std::size_t(x) + i) % dither_side]);
}

void convert_indexed_row(const ColourTable& colours, std::span<const std::uint8_t> row, int stride,
                         std::span<std::uint16_t> out) {
    if (stride == 2) return lookup_row<2>(colours, row, out);
    lookup_row<1>(colours, row, out);
}

void copy_words(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    const std::uint8_t* src = row.data();
    for (std::uint16_t& word : fitted<2>(row, out)) {
        word = static_cast<std::uint16_t>(src[0] | src[1] << 8);
        src += 2;
    }
}

} // namespace kafto::targa
