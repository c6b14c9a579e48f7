// SPDX-License-Identifier: MIT
#include "encoder/word_bits.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KAFTO_X86_KERNELS 1
#include <immintrin.h>
#endif

namespace kafto::encoder {

namespace {

// The portable forms, which also finish the words the vector forms leave: from bit `done`
// (a multiple of 64) on. Four words are compared at a time as one 64-bit word where the
// byte order allows it.

inline std::uint64_t load4(const std::uint16_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Bits 0 to 3 set for the 16-bit lanes of x that are not 0. The top bit of each lane is set
// where the lane is not 0 (no carry crosses a lane), and one multiplication gathers the four
// top bits, each product bit landing at a place of its own.
inline std::uint64_t nonzero_lanes(std::uint64_t x) {
    constexpr std::uint64_t low_bits = 0x7FFF7FFF7FFF7FFF;
    const std::uint64_t tops = (((x & low_bits) + low_bits) | x) & ~low_bits;
    return ((tops >> 15) * 0x0000200040008001) >> 45 & 0xF;
}

template <typename Differs>
std::uint64_t map_word(std::size_t count, const Differs& differs4, std::uint64_t flip) {
    std::uint64_t m = 0;
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 4 <= count; i += 4) m |= nonzero_lanes(differs4(i)) << i;
    for (; i < count; ++i) m |= std::uint64_t{(differs4(i) & 0xFFFF) != 0} << i;
    return (m ^ flip) & (count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1);
}

void changed_portable(const std::uint16_t* a, const std::uint16_t* b, std::size_t n,
                      std::uint64_t* bits, std::size_t done = 0) {
    for (std::size_t start = done; start < n; start += 64) {
        const std::size_t count = n - start < 64 ? n - start : 64;
        const auto differs4 = [&](std::size_t i) {
            if (i + 4 > count) return std::uint64_t{a[start + i]} ^ b[start + i];
            return load4(a + start + i) ^ load4(b + start + i);
        };
        bits[start / 64] = map_word(count, differs4, 0);
    }
}

// Whether map word `word` of n bits is wanted.
inline bool wanted(const std::uint64_t* only, std::size_t word, std::size_t n) {
    return only == nullptr || only[word] != 0 || (word + 1) * 64 >= n;
}

void equal_to_next_portable(const std::uint16_t* px, std::size_t n, const std::uint64_t* only,
                            std::uint64_t* bits, std::size_t done = 0) {
    for (std::size_t start = done; start < n; start += 64) {
        if (!wanted(only, start / 64, n)) continue;
        const std::size_t count = n - start < 64 ? n - start : 64;
        const auto differs4 = [&](std::size_t i) {
            if (i + 4 > count) return std::uint64_t{px[start + i]} ^ px[start + i + 1];
            return load4(px + start + i) ^ load4(px + start + i + 1);
        };
        bits[start / 64] = map_word(count, differs4, ~std::uint64_t{0});
    }
}

void changed_portable_all(const std::uint16_t* a, const std::uint16_t* b, std::size_t n,
                          std::uint64_t* bits) {
    changed_portable(a, b, n, bits);
}

void equal_to_next_portable_all(const std::uint16_t* px, std::size_t n, const std::uint64_t* only,
                                std::uint64_t* bits) {
    equal_to_next_portable(px, n, only, bits);
}

#ifdef KAFTO_X86_KERNELS

// 16 bits, one for each of the 16 words at a and b, set where the words are equal.
inline std::uint64_t equal16_sse2(const std::uint16_t* a, const std::uint16_t* b) {
    const auto load = [](const std::uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const __m128i low = _mm_cmpeq_epi16(load(a), load(b));
    const __m128i high = _mm_cmpeq_epi16(load(a + 8), load(b + 8));
    // Each lane is 0 or all ones, so the signed narrowing keeps it whole in one byte.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

inline std::uint64_t equal64_sse2(const std::uint16_t* a, const std::uint16_t* b) {
    return equal16_sse2(a, b) | equal16_sse2(a + 16, b + 16) << 16 |
           equal16_sse2(a + 32, b + 32) << 32 | equal16_sse2(a + 48, b + 48) << 48;
}

void changed_sse2(const std::uint16_t* a, const std::uint16_t* b, std::size_t n,
                  std::uint64_t* bits) {
    std::size_t start = 0;
    for (; n - start >= 64; start += 64) bits[start / 64] = ~equal64_sse2(a + start, b + start);
    changed_portable(a, b, n, bits, start);
}

void equal_to_next_sse2(const std::uint16_t* px, std::size_t n, const std::uint64_t* only,
                        std::uint64_t* bits) {
    std::size_t start = 0;
    for (; n - start >= 64; start += 64)
        if (wanted(only, start / 64, n))
            bits[start / 64] = equal64_sse2(px + start, px + start + 1);
    equal_to_next_portable(px, n, only, bits, start);
}

__attribute__((target("avx2"))) inline __m256i load_avx2(const std::uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline std::uint64_t equal32_avx2(const std::uint16_t* a,
                                                                  const std::uint16_t* b) {
    const __m256i low = _mm256_cmpeq_epi16(load_avx2(a), load_avx2(b));
    const __m256i high = _mm256_cmpeq_epi16(load_avx2(a + 16), load_avx2(b + 16));
    // The narrowing works within each 128-bit half; the permutation puts the words back in
    // order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

__attribute__((target("avx2"))) void changed_avx2(const std::uint16_t* a, const std::uint16_t* b,
                                                  std::size_t n, std::uint64_t* bits) {
    std::size_t start = 0;
    for (; n - start >= 64; start += 64)
        bits[start / 64] = ~(equal32_avx2(a + start, b + start) |
                             equal32_avx2(a + start + 32, b + start + 32) << 32);
    changed_portable(a, b, n, bits, start);
}

__attribute__((target("avx2"))) void equal_to_next_avx2(const std::uint16_t* px, std::size_t n,
                                                        const std::uint64_t* only,
                                                        std::uint64_t* bits) {
    std::size_t start = 0;
    for (; n - start >= 64; start += 64)
        if (wanted(only, start / 64, n))
            bits[start / 64] = equal32_avx2(px + start, px + start + 1) |
                               equal32_avx2(px + start + 32, px + start + 33) << 32;
    equal_to_next_portable(px, n, only, bits, start);
}

#endif

} // namespace

WordBitKernels word_bit_kernels(InstructionSet set) {
#ifdef KAFTO_X86_KERNELS
    if (set == InstructionSet::avx2) return {changed_avx2, equal_to_next_avx2};
    if (set != InstructionSet::portable) return {changed_sse2, equal_to_next_sse2};
#endif
    (void)set;
    return {changed_portable_all, equal_to_next_portable_all};
}

} // namespace kafto::encoder
