// Searches over pixel words that the coders use to find the end of a run, of a literal
// stretch, of an unchanged stretch or of a changed one. Each looks at four words at a time
// through one 64-bit load and finishes word by word, so long stretches cost little. Nothing
// is read outside [from, to), except where a function says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kafto::encoder {

inline std::uint64_t load4(const std::uint16_t* words) {
    std::uint64_t x;
    std::memcpy(&x, words, sizeof x);
    return x;
}

// True when one of the four 16-bit lanes of x is zero. The borrow of the subtraction can only
// mark lanes above a zero lane, so the answer as a whole is exact whatever the byte order.
inline bool has_zero_lane(std::uint64_t x) {
    return ((x - 0x0001'0001'0001'0001u) & ~x & 0x8000'8000'8000'8000u) != 0;
}

// First index in [from, to) whose word is not value, or to.
inline std::size_t find_other(const std::uint16_t* px, std::size_t from, std::size_t to,
                              std::uint16_t value) {
    const std::uint64_t pattern = value * std::uint64_t{0x0001'0001'0001'0001u};
    std::size_t q = from;
    while (to - q >= 4 && load4(px + q) == pattern) q += 4;
    while (q < to && px[q] == value) ++q;
    return q;
}

// First index q in [from, to) with px[q] == px[q + 1], or to. Reads px[to].
inline std::size_t find_equal_pair(const std::uint16_t* px, std::size_t from, std::size_t to) {
    std::size_t q = from;
    while (to - q >= 4 && !has_zero_lane(load4(px + q) ^ load4(px + q + 1))) q += 4;
    while (q < to && px[q] != px[q + 1]) ++q;
    return q;
}

// First index in [from, to) where the two pictures differ, or to.
inline std::size_t find_change(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                               std::size_t to) {
    std::size_t q = from;
    while (to - q >= 8 &&
           ((load4(a + q) ^ load4(b + q)) | (load4(a + q + 4) ^ load4(b + q + 4))) == 0) {
        q += 8;
    }
    while (to - q >= 4 && load4(a + q) == load4(b + q)) q += 4;
    while (q < to && a[q] == b[q]) ++q;
    return q;
}

// First index in [from, to) where the two pictures agree, or to.
inline std::size_t find_same(const std::uint16_t* a, const std::uint16_t* b, std::size_t from,
                             std::size_t to) {
    std::size_t q = from;
    while (to - q >= 4 && !has_zero_lane(load4(a + q) ^ load4(b + q))) q += 4;
    while (q < to && a[q] != b[q]) ++q;
    return q;
}

} // namespace kafto::encoder
