// SPDX-License-Identifier: MIT
// Bit maps of pixel words that the coders search instead of the words themselves: one bit
// per word, bit i of the map in bit (i % 64) of 64-bit word i / 64. Finding where a stretch
// ends is then a count of trailing zeros in one 64-bit word for every 64 pixels, however
// the stretches fall, instead of a comparison and a branch for every pixel.
//
// Each map has a portable form and, on x86-64, SSE2 and AVX2 forms that give the same bits;
// the coders take the best one the processor runs.
#pragma once

#include "common/instruction_set.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace kafto::encoder {

// Map words for the n bits of a bank (at most 32,768 pixels).
inline constexpr std::size_t max_map_words = 32768 / 64;

struct WordBitKernels {
    // Bit i set when a[i] != b[i], for i in [0, n).
    void (*changed)(const std::uint16_t* a, const std::uint16_t* b, std::size_t n,
                    std::uint64_t* bits);
    // Bit i set when px[i] == px[i + 1], for i in [0, n); reads px[0] to px[n]. With `only`,
    // just the map words whose word in `only` is not 0, and the last one; the others are
    // left as they were.
    void (*equal_to_next)(const std::uint16_t* px, std::size_t n, const std::uint64_t* only,
                          std::uint64_t* bits);
};

// The kernels of one instruction set; a set the build has no vector form of gives the
// portable kernels.
WordBitKernels word_bit_kernels(InstructionSet set);

// First index in [from, to) whose bit is `bit`, or to; to is at most the map's bit count.
inline std::size_t find_bit(const std::uint64_t* bits, std::size_t from, std::size_t to, bool bit) {
    if (from >= to) return to;
    const std::uint64_t flip = bit ? 0 : ~std::uint64_t{0};
    std::size_t word = from / 64;
    std::uint64_t m = (bits[word] ^ flip) & (~std::uint64_t{0} << (from % 64));
    while (m == 0) {
        ++word;
        if (word * 64 >= to) return to;
        m = bits[word] ^ flip;
    }
    const std::size_t found = word * 64 + static_cast<std::size_t>(std::countr_zero(m));
    return found < to ? found : to;
}

} // namespace kafto::encoder
