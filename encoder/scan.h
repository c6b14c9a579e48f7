// Searches over pixel words that the coders use to find the end of a run, of a literal
// stretch, of an unchanged stretch or of a changed one. Each tests a block of words at a
// time, in a loop without early exit that the compiler turns into vector compares, and
// finishes word by word. Nothing is read outside [from, to), except where a function says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kafto::encoder {

inline constexpr std::size_t scan_block = 16;

// First index in [from, to) whose word is not value, or to.
inline std::size_t find_other(const std::uint16_t* px, std::size_t from, std::size_t to,
                              std::uint16_t value) {
    std::size_t q = from;
    for (; to - q >= scan_block; q += scan_block) {
        unsigned other = 0;
        for (std::size_t k = 0; k < scan_block; ++k) other |= px[q + k] != value;
        if (other) break;
    }
    while (q < to && px[q] == value) ++q;
    return q;
}

// First index q in [from, to) with px[q] == px[q + 1], or to. Reads px[to].
inline std::size_t find_equal_pair(const std::uint16_t* px, std::size_t from, std::size_t to) {
    std::size_t q = from;
    for (; to - q >= scan_block; q += scan_block) {
        unsigned equal = 0;
        for (std::size_t k = 0; k < scan_block; ++k) equal |= px[q + k] == px[q + k + 1];
        if (equal) break;
    }
    while (q < to && px[q] != px[q + 1]) ++q;
    return q;
}

// First index in [from, to) where the two pictures differ, or to. Long unchanged stretches
// are passed in blocks through memcmp, which the C library runs many words at a time.
inline std::size_t find_change(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                               std::size_t to) {
    constexpr std::size_t long_block = 256;
    std::size_t q = from;
    while (to - q >= long_block && std::memcmp(a + q, b + q, 2 * long_block) == 0) {
        q += long_block;
    }
    for (; to - q >= scan_block; q += scan_block) {
        unsigned changed = 0;
        for (std::size_t k = 0; k < scan_block; ++k) changed |= a[q + k] != b[q + k];
        if (changed) break;
    }
    while (q < to && a[q] == b[q]) ++q;
    return q;
}

// First index in [from, to) where the two pictures agree, or to.
inline std::size_t find_same(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                             std::size_t to) {
    std::size_t q = from;
    for (; to - q >= scan_block; q += scan_block) {
        unsigned same = 0;
        for (std::size_t k = 0; k < scan_block; ++k) same |= a[q + k] == b[q + k];
        if (same) break;
    }
    while (q < to && a[q] != b[q]) ++q;
    return q;
}

} // namespace kafto::encoder
