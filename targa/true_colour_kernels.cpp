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

// A 32-bit lane of the file's bytes from p on: for a 3-byte pixel, the byte after it as
// well, which every packing below passes over. Only where the data has that byte.
inline std::uint32_t load_lane(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The byte order that gathers four 3-byte pixels of 16 bytes into 32-bit lanes, twice over
// for a 32-byte shuffle (the 16-byte one reads the first half).
alignas(32) constexpr std::uint8_t three_byte_order[32] = {
    0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80,
    0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80};

// The weights of the multiply-adds that pack a lane (see Ssse3::pack4): blue, green, red
// and the fourth byte, then the two sums.
constexpr int channel_weights = 0 << 24 | 1 << 16 | 32 << 8 | 1;
constexpr int pair_weights = 1024 << 16 | 1;

// The steps the loops below take, on memory only, so that no vector value passes through
// the loops, which have no target of their own. Every set has `width` (words a step) and
// `short_width` (words its first step of a plain packet converts, at most width), and
//   convert<stride>(p)        width words from the pixels at p
//   convert_short<stride>(p)  the first short_width words of those, the rest left unset
//   repeat(lane)              width copies of the word of the pixel in lane
#define KAFTO_STEPS(target_name)                                                                   \
    template <std::size_t stride>                                                                  \
    __attribute__((target(target_name))) static void convert_store(const std::uint8_t* src,        \
                                                                   std::uint16_t* out) {           \
        store(out, convert<stride>(src));                                                          \
    }                                                                                              \
    template <std::size_t stride>                                                                  \
    __attribute__((target(target_name))) static void convert_short_store(const std::uint8_t* src,  \
                                                                         std::uint16_t* out) {     \
        store(out, convert_short<stride>(src));                                                    \
    }                                                                                              \
    __attribute__((target(target_name))) static void fill(const std::uint8_t* value,               \
                                                          std::uint16_t* out) {                    \
        store(out, repeat(load_lane(value)));                                                      \
    }                                                                                              \
    __attribute__((target(target_name))) static void copy_step(std::uint16_t* out,                 \
                                                               std::size_t at) {                   \
        store(out + at, load(out));                                                                \
    }

// ---- SSE2: eight words a step; 3-byte pixels are gathered by scalar loads. ----

struct Sse2 {
    static constexpr std::size_t width = 8;
    static constexpr std::size_t short_width = 8;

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
    template <std::size_t stride> static __m128i convert_short(const std::uint8_t* p) {
        return convert<stride>(p);
    }
    static __m128i repeat(std::uint32_t lane) {
        const __m128i words = pack4(_mm_set1_epi32(int(lane)));
        return _mm_packs_epi32(words, words);
    }
    static void store(std::uint16_t* out, __m128i words) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
    }
    static __m128i load(const std::uint16_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    KAFTO_STEPS("sse2")
};

// ---- SSSE3: as SSE2, with pixels gathered by one byte shuffle and packed by two
// multiply-adds. ----

struct Ssse3 : Sse2 {
    // The multiply-adds take each channel's top five bits (the bytes masked with 0xF8) and
    // add them up in place: the bytes as word pairs (blue + 32 * green, red), the pairs as
    // blue + 32 * green + 1024 * red, which is the pixel word shifted left by 3. No sum
    // leaves its signed 16- or 32-bit lane, and the lane's fourth byte is weighed 0.
    __attribute__((target("ssse3"))) static __m128i pack4(__m128i lanes) {
        const __m128i top_bits = _mm_and_si128(lanes, _mm_set1_epi8(char(0xF8)));
        const __m128i pairs = _mm_maddubs_epi16(top_bits, _mm_set1_epi32(channel_weights));
        return _mm_srli_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(pair_weights)), 3);
    }
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static __m128i lanes4(const std::uint8_t* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (stride == 4) return bytes;
        return _mm_shuffle_epi8(bytes,
                                _mm_load_si128(reinterpret_cast<const __m128i*>(three_byte_order)));
    }
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static __m128i convert(const std::uint8_t* p) {
        return _mm_packs_epi32(pack4(lanes4<stride>(p)), pack4(lanes4<stride>(p + 4 * stride)));
    }
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static __m128i convert_short(const std::uint8_t* p) {
        return convert<stride>(p);
    }
    __attribute__((target("ssse3"))) static __m128i repeat(std::uint32_t lane) {
        const __m128i words = pack4(_mm_set1_epi32(int(lane)));
        return _mm_packs_epi32(words, words);
    }
    KAFTO_STEPS("ssse3")
};

// ---- AVX2: sixteen words a step, packed as SSSE3 packs them; a plain packet's first step
// converts eight, which most packets do not exceed. ----

struct Avx2 {
    static constexpr std::size_t width = 16;
    static constexpr std::size_t short_width = 8;

    __attribute__((target("avx2"))) static __m256i pack8(__m256i lanes) {
        const __m256i top_bits = _mm256_and_si256(lanes, _mm256_set1_epi8(char(0xF8)));
        const __m256i pairs = _mm256_maddubs_epi16(top_bits, _mm256_set1_epi32(channel_weights));
        return _mm256_srli_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(pair_weights)), 3);
    }
    // Four pixels from low into the low half, four from high into the high half.
    template <std::size_t stride>
    __attribute__((target("avx2"))) static __m256i lanes8(const std::uint8_t* low,
                                                          const std::uint8_t* high) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
        if constexpr (stride == 4) return bytes;
        return _mm256_shuffle_epi8(
            bytes, _mm256_load_si256(reinterpret_cast<const __m256i*>(three_byte_order)));
    }
    // The narrowing works within each 128-bit half, so the first packed register holds
    // pixels 0-3 and 8-11 and the second 4-7 and 12-15: the words then come out in order.
    template <std::size_t stride>
    __attribute__((target("avx2"))) static __m256i convert(const std::uint8_t* p) {
        return _mm256_packs_epi32(pack8(lanes8<stride>(p, p + 8 * stride)),
                                  pack8(lanes8<stride>(p + 4 * stride, p + 12 * stride)));
    }
    // Pixels 0-3 and 4-7 packed in the two halves; the permutation puts their words first.
    template <std::size_t stride>
    __attribute__((target("avx2"))) static __m256i convert_short(const std::uint8_t* p) {
        const __m256i words = pack8(lanes8<stride>(p, p + 4 * stride));
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(words, words), 0x08);
    }
    __attribute__((target("avx2"))) static __m256i repeat(std::uint32_t lane) {
        const __m256i words = pack8(_mm256_set1_epi32(int(lane)));
        return _mm256_packs_epi32(words, words);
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

// The words of a run beyond its first step: copies of that step, whose words are all alike.
template <typename Set> inline void finish_run(std::uint16_t* out, std::size_t count) {
    for (std::size_t k = Set::width; k < count; k += Set::width) Set::copy_step(out, k);
}

// The words of a plain packet beyond its first step.
template <typename Set, std::size_t stride>
inline void finish_plain(const std::uint8_t* values, std::uint16_t* out, std::size_t count) {
    for (std::size_t k = Set::short_width; k < count; k += Set::width)
        Set::template convert_store<stride>(values + k * stride, out + k);
}

// One packet a step: a run's first `width` words from its value, a plain packet's first
// `short_width` from its values; only a longer packet takes a loop, off the common path.
// Whether a packet is a run is a branch: computing the next header's place from the header
// without one makes every packet wait for the one before, which costs more than the branch
// predictor's misses on the files of noisy pictures, where the packets are shortest.
template <typename Set, std::size_t stride>
inline void decode_packets_with(PacketCursor& c, const std::uint16_t* out_end) {
    const std::uint8_t* in = c.in;
    const std::uint8_t* const in_limit = c.in_limit;
    std::uint16_t* out = c.out;
    bool last_in_run = c.last_in_run;
    while (out < out_end && in < in_limit) {
        const unsigned header = in[0];
        const std::uint8_t* values = in + 1;
        if (header >= 0x80) {
            const std::size_t count = header - 0x7F;
            Set::fill(values, out);
            if (count > Set::width) [[unlikely]]
                finish_run<Set>(out, count);
            in = values + stride;
            out += count;
            last_in_run = true;
        } else {
            const std::size_t count = header + 1;
            Set::template convert_short_store<stride>(values, out);
            if (count > Set::short_width) [[unlikely]]
                finish_plain<Set, stride>(values, out, count);
            in = values + count * stride;
            out += count;
            last_in_run = false;
        }
    }
    // Every packet ends with its last value.
    if (in != c.in) c.last_value = in - stride;
    c.in = in;
    c.out = out;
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
