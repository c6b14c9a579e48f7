#include "targa/convert.h"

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

ColourTable grey_ramp() {
    ColourTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint16_t>((i >> 3) * 0x421);
    return table;
}

std::uint16_t map_entry_word(std::span<const std::uint8_t> entry) {
    if (entry.size() == 2) return static_cast<std::uint16_t>((entry[0] | entry[1] << 8) & 0x7FFF);
    return pack_triple(entry[0], entry[1], entry[2]);
}

void load_colour_map(std::span<const std::uint8_t> map, int entry_bytes, std::uint64_t entries,
                     ColourTable& colours) {
    const std::size_t used = static_cast<std::size_t>(std::min<std::uint64_t>(entries, 256));
    const std::size_t size = static_cast<std::size_t>(entry_bytes);
    std::array<std::uint8_t, 4> entry{};
    for (std::size_t i = 0; i < used; ++i) {
        entry.fill(0);
        // Byte by byte, so the bound of at most four bytes is plain to the compiler too.
        const std::size_t start = i * size;
        for (std::size_t k = 0; k < size && k < entry.size() && start + k < map.size(); ++k)
            entry[k] = map[start + k];
        colours[i] = map_entry_word(std::span(entry).first(size));
    }
}

void convert_truecolour_row(std::span<const std::uint8_t> row, int stride,
                            std::span<std::uint16_t> out) {
    if (stride == 4) return pack_row<4>(row, out);
    pack_row<3>(row, out);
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
