// Searches over pixel words that the coders use to find the end of a run, of a literal
// stretch, of an unchanged stretch or of a changed one. Each compares four words at a time
// as one 64-bit word and finds the first word that ends the stretch from the lowest lane
// that matches, so a short stretch costs as little as a long one per word; the last few
// words go one by one. Nothing is read outside [from, to), except where a function says so.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kafto::encoder {

namespace scan_detail {

// Word k of the four is lane k, bits 16k to 16k + 15: the order of a little-endian load.
inline constexpr bool lanes = std::endian::native == std::endian::little;
inline constexpr std::uint64_t lane_ones = 0x0001000100010001;
inline constexpr std::uint64_t lane_tops = 0x8000800080008000;

inline std::uint64_t load4(const std::uint16_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Index of the lowest lane that is not zero; x is not 0.
inline std::size_t first_nonzero_lane(std::uint64_t x) {
    return static_cast<std::size_t>(std::countr_zero(x)) / 16;
}

// Marks the lanes of x that are zero in their top bits. A borrow can mark a lane above a
// zero lane too, never one below, so the lowest mark is always a true zero lane.
inline std::uint64_t zero_lanes(std::uint64_t x) {
    return (x - lane_ones) & ~x & lane_tops;
}

} // namespace scan_detail

// First index in [from, to) whose word is not value, or to.
inline std::size_t find_other(const std::uint16_t* px, std::size_t from, std::size_t to,
                              std::uint16_t value) {
    using namespace scan_detail;
    std::size_t q = from;
    if constexpr (lanes) {
        const std::uint64_t pattern = value * lane_ones;
        for (; to - q >= 4; q += 4) {
            const std::uint64_t x = load4(px + q) ^ pattern;
            if (x != 0) return q + first_nonzero_lane(x);
        }
    }
    while (q < to && px[q] == value) ++q;
    return q;
}

// First index q in [from, to) with px[q] == px[q + 1], or to. Reads px[to].
inline std::size_t find_equal_pair(const std::uint16_t* px, std::size_t from, std::size_t to) {
    using namespace scan_detail;
    std::size_t q = from;
    if constexpr (lanes) {
        for (; to - q >= 4; q += 4) {
            const std::uint64_t z = zero_lanes(load4(px + q) ^ load4(px + q + 1));
            if (z != 0) return q + first_nonzero_lane(z);
        }
    }
    while (q < to && px[q] != px[q + 1]) ++q;
    return q;
}

// First index in [from, to) where the two pictures differ, or to. Long unchanged stretches
// are passed in blocks through memcmp, which the C library runs many words at a time; the
// first words are looked at here, as most unchanged stretches between changes are short.
inline std::size_t find_change(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                               std::size_t to) {
    using namespace scan_detail;
    constexpr std::size_t short_stretch = 16;
    constexpr std::size_t long_block = 256;
    std::size_t q = from;
    if constexpr (lanes) {
        for (; to - q >= 4 && q - from < short_stretch; q += 4) {
            const std::uint64_t x = load4(a + q) ^ load4(b + q);
            if (x != 0) return q + first_nonzero_lane(x);
        }
    }
    while (to - q >= long_block && std::memcmp(a + q, b + q, 2 * long_block) == 0) {
        q += long_block;
    }
    if constexpr (lanes) {
        for (; to - q >= 4; q += 4) {
            const std::uint64_t x = load4(a + q) ^ load4(b + q);
            if (x != 0) return q + first_nonzero_lane(x);
        }
    }
    while (q < to && a[q] == b[q]) ++q;
    return q;
}

// First index in [from, to) where the two pictures agree, or to.
inline std::size_t find_same(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                             std::size_t to) {
    using namespace scan_detail;
    std::size_t q = from;
    if constexpr (lanes) {
        for (; to - q >= 4; q += 4) {
            const std::uint64_t z = zero_lanes(load4(a + q) ^ load4(b + q));
            if (z != 0) return q + first_nonzero_lane(z);
        }
    }
    while (q < to && a[q] != b[q]) ++q;
    return q;
}

} // namespace kafto::encoder
