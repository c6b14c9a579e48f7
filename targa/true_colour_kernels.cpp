#include "targa/true_colour_kernels.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace kafto::targa {

namespace {

// Every form below packs a pixel held in a 32-bit lane as blue | green << 8 | red << 16 (and
// the fourth byte above) into 0RRRRRGGGGGBBBBB: each channel's top five bits.
inline std::uint16_t pack_lane(std::uint32_t v) {
    return static_cast<std::uint16_t>((v >> 9 & 0x7C00) | (v >> 6 & 0x03E0) | (v >> 3 & 0x001F));
}

template <std::size_t stride> std::uint32_t load_pixel(const std::uint8_t* p) {
    if constexpr (stride == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

template <std::size_t stride> std::uint16_t pack_pixel(const std::uint8_t* p) {
    return pack_lane(load_pixel<stride>(p));
}

// The steps the loops below take, on memory only, so that no vector value passes through
// the loops, which have no target of their own.
#define KAFTO_STEPS(target_name)                                                                   \
    template <std::size_t stride>                                                                  \
    __attribute__((target(target_name))) static void first(const std::uint8_t* values,             \
                                                           std::uint16_t* out, bool run) {         \
        const auto words = convert<stride>(values);                                                \
        store(out, select(all(run), broadcast_first(words), words));                               \
    }                                                                                              \
    template <std::size_t stride>                                                                  \
    __attribute__((target(target_name))) static void convert_store(const std::uint8_t* src,        \
                                                                   std::uint16_t* out) {           \
        store(out, convert<stride>(src));                                                          \
    }                                                                                              \
    __attribute__((target(target_name))) static void repeat_first(std::uint16_t* out,              \
                                                                  std::size_t at) {                \
        store(out + at, broadcast_first(load(out)));                                               \
    }

// ---- SSE2: eight words a step; 3-byte pixels are gathered by scalar loads. ----

struct Sse2 {
    static constexpr std::size_t width = 8;

    static __m128i pack4(__m128i x) {
        const __m128i blue_field = _mm_set1_epi32(0x001F);
        const __m128i green_field = _mm_set1_epi32(0x03E0);
        const __m128i red_field = _mm_set1_epi32(0x7C00);
        return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_srli_epi32(x, 3), blue_field),
                                         _mm_and_si128(_mm_srli_epi32(x, 6), green_field)),
                            _mm_and_si128(_mm_srli_epi32(x, 9), red_field));
    }

    template <std::size_t stride> static __m128i lanes4(const std::uint8_t* p) {
        if constexpr (stride == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_setr_epi32(int(load_pixel<3>(p)), int(load_pixel<3>(p + 3)),
                              int(load_pixel<3>(p + 6)), int(load_pixel<3>(p + 9)));
    }

    // Eight words from eight pixels; the values fit 15 bits, so the signed narrowing keeps them.
    template <std::size_t stride> static __m128i convert(const std::uint8_t* p) {
        return _mm_packs_epi32(pack4(lanes4<stride>(p)), pack4(lanes4<stride>(p + 4 * stride)));
    }
    static __m128i broadcast_first(__m128i words) {
        return _mm_unpacklo_epi64(_mm_shufflelo_epi16(words, 0), _mm_shufflelo_epi16(words, 0));
    }
    static __m128i select(__m128i mask, __m128i a, __m128i b) {
        return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
    }
    static __m128i all(bool on) { return _mm_set1_epi16(on ? -1 : 0); }
    static void store(std::uint16_t* out, __m128i words) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    }
    static __m128i load(const std::uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    KAFTO_STEPS("sse2")
};

// ---- SSSE3: as SSE2, with 3-byte pixels gathered by one byte shuffle. ----

struct Ssse3 : Sse2 {
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static __m128i lanes4(const std::uint8_t* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (stride == 4) return bytes;
        const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        return _mm_shuffle_epi8(bytes, spread);
    }
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static __m128i convert(const std::uint8_t* p) {
        return _mm_packs_epi32(pack4(lanes4<stride>(p)), pack4(lanes4<stride>(p + 4 * stride)));
    }
    KAFTO_STEPS("ssse3")
};

// ---- AVX2: sixteen words a step. ----

struct Avx2 {
    static constexpr std::size_t width = 16;

    __attribute__((target("avx2"))) static __m256i pack8(__m256i x) {
        const __m256i blue_field = _mm256_set1_epi32(0x001F);
        const __m256i green_field = _mm256_set1_epi32(0x03E0);
        const __m256i red_field = _mm256_set1_epi32(0x7C00);
        return _mm256_or_si256(
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(x, 3), blue_field),
                            _mm256_and_si256(_mm256_srli_epi32(x, 6), green_field)),
            _mm256_and_si256(_mm256_srli_epi32(x, 9), red_field));
    }
    template <std::size_t stride>
    __attribute__((target("avx2"))) static __m256i lanes8(const std::uint8_t* p) {
        if constexpr (stride == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i spread =
            _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3,
                             4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        return _mm256_shuffle_epi8(bytes, spread);
    }
    // The narrowing works within each 128-bit half; the permutation puts the words in order.
    template <std::size_t stride>
    __attribute__((target("avx2"))) static __m256i convert(const std::uint8_t* p) {
        const __m256i packed =
            _mm256_packs_epi32(pack8(lanes8<stride>(p)), pack8(lanes8<stride>(p + 8 * stride)));
        return _mm256_permute4x64_epi64(packed, 0xD8);
    }
    __attribute__((target("avx2"))) static __m256i broadcast_first(__m256i words) {
        return _mm256_broadcastw_epi16(_mm256_castsi256_si128(words));
    }
    __attribute__((target("avx2"))) static __m256i select(__m256i mask, __m256i a, __m256i b) {
        return _mm256_blendv_epi8(b, a, mask);
    }
    __attribute__((target("avx2"))) static __m256i all(bool on) {
        return _mm256_set1_epi16(on ? -1 : 0);
    }
    __attribute__((target("avx2"))) static void store(std::uint16_t* out, __m256i words) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), words);
    }
    __attribute__((target("avx2"))) static __m256i load(const std::uint16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    KAFTO_STEPS("avx2")
};
#undef KAFTO_STEPS

// ---- The loops, the same for every set: each entry point below has its set's target and
// flattens the loop and the set's steps into itself. ----

template <typename Set, std::size_t stride>
inline void pack_row_with(const std::uint8_t* src, std::size_t n, std::uint16_t* out) {
    std::size_t i = 0;
    // A vector step reads up to 4 bytes past its pixels (3-byte pixels come in 16-byte loads).
    for (; i + Set::width <= n && (n - i) * stride >= Set::width * stride + 4; i += Set::width)
        Set::template convert_store<stride>(src + i * stride, out + i);
    for (; i < n; ++i) out[i] = pack_pixel<stride>(src + i * stride);
}

// One packet a step, and every packet alike: the first `width` words are converted from
// the bytes after the header and, for a run, replaced by the first of them; only the rest of
// a longer packet takes a loop.
template <typename Set, std::size_t stride>
inline void decode_packets_with(PacketCursor& c, const std::uint16_t* out_end) {
    const std::uint8_t* in = c.in;
    std::uint16_t* out = c.out;
    const std::uint8_t* last = c.last_value;
    bool last_in_run = c.last_in_run;
    while (out < out_end && in < c.in_limit) {
        const unsigned header = in[0];
        const bool run = header >= 0x80;
        const std::size_t count = (header & 0x7F) + 1;
        const std::uint8_t* values = in + 1;
        Set::template first<stride>(values, out, run);
        for (std::size_t k = Set::width; k < count; k += Set::width) {
            if (run)
                Set::repeat_first(out, k);
            else
                Set::template convert_store<stride>(values + k * stride, out + k);
        }
        const std::size_t stored = run ? 1 : count;
        last = values + (stored - 1) * stride;
        last_in_run = run;
        in = values + stored * stride;
        out += count;
    }
    c.in = in;
    c.out = out;
    c.last_value = last;
    c.last_in_run = last_in_run;
}

template <typename Set> constexpr std::size_t margin(std::size_t stride) {
    // The header, a raw packet's 128 values rounded up to whole steps, and a load's 4 bytes.
    return 1 + (128 + Set::width) * stride + 4;
}

#define KAFTO_KERNELS(Set, target_name, stride)                                                    \
    __attribute__((target(target_name), flatten)) void pack_row_##Set##_##stride(                  \
        const std::uint8_t* src, std::size_t n, std::uint16_t* out) {                              \
        pack_row_with<Set, stride>(src, n, out);                                                   \
    }                                                                                              \
    __attribute__((target(target_name), flatten)) void decode_packets_##Set##_##stride(            \
        PacketCursor& cursor, const std::uint16_t* out_end) {                                      \
        decode_packets_with<Set, stride>(cursor, out_end);                                         \
    }

KAFTO_KERNELS(Sse2, "sse2", 3)
KAFTO_KERNELS(Sse2, "sse2", 4)
KAFTO_KERNELS(Ssse3, "ssse3", 3)
KAFTO_KERNELS(Ssse3, "ssse3", 4)
KAFTO_KERNELS(Avx2, "avx2", 3)
KAFTO_KERNELS(Avx2, "avx2", 4)
#undef KAFTO_KERNELS

template <typename Set>
TrueColourKernels kernels_of(void (*pack)(const std::uint8_t*, std::size_t, std::uint16_t*),
                             void (*decode)(PacketCursor&, const std::uint16_t*), int stride) {
    return {pack, decode, margin<Set>(std::size_t(stride)), Set::width};
}

} // namespace

bool true_colour_kernels(InstructionSet set, int stride, TrueColourKernels& kernels) {
    const bool four = stride == 4;
    switch (set) {
    case InstructionSet::portable:
        return false;
    case InstructionSet::sse2:
        kernels = four ? kernels_of<Sse2>(pack_row_Sse2_4, decode_packets_Sse2_4, 4)
                       : kernels_of<Sse2>(pack_row_Sse2_3, decode_packets_Sse2_3, 3);
        return true;
    case InstructionSet::ssse3:
        kernels = four ? kernels_of<Ssse3>(pack_row_Ssse3_4, decode_packets_Ssse3_4, 4)
                       : kernels_of<Ssse3>(pack_row_Ssse3_3, decode_packets_Ssse3_3, 3);
        return true;
    case InstructionSet::avx2:
        kernels = four ? kernels_of<Avx2>(pack_row_Avx2_4, decode_packets_Avx2_4, 4)
                       : kernels_of<Avx2>(pack_row_Avx2_3, decode_packets_Avx2_3, 3);
        return true;
    }
    return false;
}

} // namespace kafto::targa

#else

namespace kafto::targa {

bool true_colour_kernels(InstructionSet, int, TrueColourKernels&) {
    return false;
}

} // namespace kafto::targa

#endif
