// SPDX-License-Identifier: MIT
#include "images/targa/true_colour_kernels.h"

#include <array>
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

// A pixel of `stride` bytes, blue first, or of 3 bytes red first (red_first), as one lane.
template <std::size_t stride, bool red_first = false>
std::uint32_t load_pixel(const std::uint8_t* p) {
    if constexpr (stride == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    if constexpr (red_first)
        return std::uint32_t{p[2]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[0]} << 16;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

template <std::size_t stride, bool red_first = false>
std::uint16_t pack_pixel(const std::uint8_t* p) {
    return pack_lane(load_pixel<stride, red_first>(p));
}

// The byte orders that gather pixels of 16 bytes into 32-bit lanes (blue | green << 8 |
// red << 16, and a fourth byte the packing passes over), twice over for 32-byte shuffles:
// four 3- or 4-byte pixels in a row, or four copies of the first, which is how a run
// packet's one value fills every lane. Indexed by [4-byte pixels][run].
alignas(32) constexpr std::uint8_t pixel_orders[2][2][32] = {
    {{0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80,
      0, 1, 2, 0x80, 3, 4, 5, 0x80, 6, 7, 8, 0x80, 9, 10, 11, 0x80},
     {0, 1, 2, 0x80, 0, 1, 2, 0x80, 0, 1, 2, 0x80, 0, 1, 2, 0x80,
      0, 1, 2, 0x80, 0, 1, 2, 0x80, 0, 1, 2, 0x80, 0, 1, 2, 0x80}},
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
      0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
     {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3,
      0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}}};

// Four 3-byte pixels red first into the same lanes: each pixel's bytes reversed.
alignas(32) constexpr std::uint8_t red_first_order[32] = {
    2, 1, 0, 0x80, 5, 4, 3, 0x80, 8, 7, 6, 0x80, 11, 10, 9, 0x80,
    2, 1, 0, 0x80, 5, 4, 3, 0x80, 8, 7, 6, 0x80, 11, 10, 9, 0x80};

template <std::size_t stride, bool red_first = false>
const std::uint8_t* pixel_order(std::size_t run) {
    static_assert(!red_first || stride == 3, "red first is for 3-byte pixels");
    if constexpr (red_first) return red_first_order;
    return pixel_orders[stride == 4][run];
}

// The weights of the multiply-adds that pack a lane (see Ssse3::pack4): blue, green, red
// and the fourth byte, then the two sums.
constexpr int channel_weights = 0 << 24 | 1 << 16 | 32 << 8 | 1;
constexpr int pair_weights = 1024 << 16 | 1;

// The steps the loops below take, on memory only, so that no vector value passes through
// the loops, which have no target of their own. Every set has `width`, the words a step
// stores, and
//   first<stride>(values, out, run)  a packet's first width words from the bytes after its
//                                    header: a run's (run 1) copies of its value, a plain
//                                    packet's (run 0) converted values
//   convert<stride, red_first>(p)    width words from the pixels at p
#define KAFTO_STEPS(target_name)                                                                   \
    template <typename Words>                                                                      \
    __attribute__((target(target_name))) static void store_twice(std::uint16_t* out,               \
                                                                 Words words) {                    \
        store(out, words);                                                                         \
        store(out + width, words);                                                                 \
    }                                                                                              \
    template <std::size_t stride, bool red_first = false>                                          \
    __attribute__((target(target_name))) static void convert_store(const std::uint8_t* src,        \
                                                                   std::uint16_t* out) {           \
        store(out, convert<stride, red_first>(src));                                               \
    }                                                                                              \
    __attribute__((target(target_name))) static void repeat_step(std::uint16_t* out,               \
                                                                 std::size_t count) {              \
        const auto words = load(out);                                                              \
        for (std::size_t k = 2 * width; k < count; k += width) store(out + k, words);              \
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

    template <std::size_t stride, bool red_first = false>
    static __m128i lanes4(const std::uint8_t* p) {
        if constexpr (stride == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_setr_epi32(
            int(load_pixel<3, red_first>(p)), int(load_pixel<3, red_first>(p + 3)),
            int(load_pixel<3, red_first>(p + 6)), int(load_pixel<3, red_first>(p + 9)));
    }

    // Eight words from eight pixels; the values fit 15 bits, so the signed narrowing keeps them.
    template <std::size_t stride, bool red_first = false>
    static __m128i convert(const std::uint8_t* p) {
        return _mm_packs_epi32(pack4(lanes4<stride, red_first>(p)),
                               pack4(lanes4<stride, red_first>(p + 4 * stride)));
    }
    static __m128i broadcast_first(__m128i words) {
        return _mm_unpacklo_epi64(_mm_shufflelo_epi16(words, 0), _mm_shufflelo_epi16(words, 0));
    }
    // The converted bytes after the header, for a run replaced by the first of them.
    template <std::size_t stride>
    static void first(const std::uint8_t* values, std::uint16_t* out, std::size_t run) {
        const __m128i words = convert<stride>(values);
        const __m128i keep_first = _mm_set1_epi16(short(0) - short(run));
        store_twice(out, _mm_or_si128(_mm_and_si128(keep_first, broadcast_first(words)),
                                      _mm_andnot_si128(keep_first, words)));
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
    template <std::size_t stride, bool red_first = false>
    __attribute__((target("ssse3"))) static __m128i lanes4(const std::uint8_t* p) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (stride == 4) return bytes;
        return _mm_shuffle_epi8(
            bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(pixel_order<3, red_first>(0))));
    }
    template <std::size_t stride, bool red_first = false>
    __attribute__((target("ssse3"))) static __m128i convert(const std::uint8_t* p) {
        return _mm_packs_epi32(pack4(lanes4<stride, red_first>(p)),
                               pack4(lanes4<stride, red_first>(p + 4 * stride)));
    }
    // A run's lanes come out of the same steps as a plain packet's: both loads read its one
    // value and the byte order copies it to every lane.
    template <std::size_t stride>
    __attribute__((target("ssse3"))) static void first(const std::uint8_t* values,
                                                       std::uint16_t* out, std::size_t run) {
        const __m128i order =
            _mm_load_si128(reinterpret_cast<const __m128i*>(pixel_order<stride>(run)));
        const std::size_t step = (run - 1) & (4 * stride); // 0 for a run
        const auto lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
        const auto more_lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + step));
        store_twice(out, _mm_packs_epi32(pack4(_mm_shuffle_epi8(lanes, order)),
                                         pack4(_mm_shuffle_epi8(more_lanes, order))));
    }
    KAFTO_STEPS("ssse3")
};

// ---- AVX2: sixteen words a step, packed as SSSE3 packs them. ----

struct Avx2 {
    static constexpr std::size_t width = 16;

    __attribute__((target("avx2"))) static __m256i pack8(__m256i lanes) {
        const __m256i top_bits = _mm256_and_si256(lanes, _mm256_set1_epi8(char(0xF8)));
        const __m256i pairs = _mm256_maddubs_epi16(top_bits, _mm256_set1_epi32(channel_weights));
        return _mm256_srli_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(pair_weights)), 3);
    }
    // Sixteen bytes from low into the low half, sixteen from high into the high half, the
    // pixels there gathered by order.
    __attribute__((target("avx2"))) static __m256i
    lanes8(const std::uint8_t* low, const std::uint8_t* high, const std::uint8_t* order) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
        return _mm256_shuffle_epi8(bytes,
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(order)));
    }
    // Sixteen words from four groups of four pixels, `step` bytes apart. The narrowing works
    // within each 128-bit half, so the first packed register holds groups 0 and 2 and the
    // second groups 1 and 3: the words then come out in order.
    __attribute__((target("avx2"))) static __m256i words16(const std::uint8_t* p, std::size_t step,
                                                           const std::uint8_t* order) {
        return _mm256_packs_epi32(pack8(lanes8(p, p + 2 * step, order)),
                                  pack8(lanes8(p + step, p + 3 * step, order)));
    }
    template <std::size_t stride, bool red_first = false>
    __attribute__((target("avx2"))) static __m256i convert(const std::uint8_t* p) {
        return words16(p, 4 * stride, pixel_order<stride, red_first>(0));
    }
    // As Ssse3::first: a run's every load reads its one value.
    template <std::size_t stride>
    __attribute__((target("avx2"))) static void first(const std::uint8_t* values,
                                                      std::uint16_t* out, std::size_t run) {
        store_twice(out, words16(values, (run - 1) & (4 * stride), pixel_order<stride>(run)));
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

template <typename Set, std::size_t stride, bool red_first = false>
inline void pack_row_with(const std::uint8_t* src, std::size_t n, std::uint16_t* out) {
    std::size_t i = 0;
    // A vector step reads up to 4 bytes past its pixels (3-byte pixels come in 16-byte loads).
    for (; i + Set::width <= n && (n - i) * stride >= Set::width * stride + 4; i += Set::width)
        Set::template convert_store<stride, red_first>(src + i * stride, out + i);
    for (; i < n; ++i) out[i] = pack_pixel<stride, red_first>(src + i * stride);
}

// The words of a packet beyond its first two steps (a run) or its first (a plain packet):
// for a run copies of the first step, whose words are all alike, for a plain packet its
// further values converted.
template <typename Set, std::size_t stride>
inline void finish_packet(const std::uint8_t* values, std::uint16_t* out, std::size_t count,
                          bool run) {
    if (run) return Set::repeat_step(out, count);
    for (std::size_t k = Set::width; k < count; k += Set::width)
        Set::template convert_store<stride>(values + k * stride, out + k);
}

// What a packet's header byte says, looked up: the bytes from the header to the next one,
// the packet's pixels, and whether it is longer than the first step or steps take. A lookup
// is one load and an add on the way from one header to the next, where reckoning the step
// from the header's bits takes five dependent instructions, and MANDEL-like files are
// mostly packets of 1 to 5 pixels, a header every few bytes.
template <std::size_t width, std::size_t stride> struct PacketTable {
    std::array<std::uint16_t, 256> next_header;
    std::array<std::uint8_t, 256> pixels;
    std::array<std::uint8_t, 256> longer_than_first_steps;
};

template <std::size_t width, std::size_t stride>
constexpr PacketTable<width, stride> make_packet_table() {
    PacketTable<width, stride> table{};
    for (std::size_t header = 0; header < 256; ++header) {
        const std::size_t run = header >> 7;
        const std::size_t count = (header & 0x7F) + 1;
        // A run holds one value, a plain packet `count`.
        table.next_header[header] = std::uint16_t(1 + (run != 0 ? 1 : count) * stride);
        table.pixels[header] = std::uint8_t(count);
        // The first step's words are stored twice: the second copy finishes runs of up to
        // two steps, and a longer plain packet's conversion overwrites it.
        table.longer_than_first_steps[header] = count > (width << run) ? 1 : 0;
    }
    return table;
}

template <std::size_t width, std::size_t stride>
inline constexpr PacketTable<width, stride> packet_table = make_packet_table<width, stride>();

// A run of decode_packets in registers: the next header, the next word, the last header
// read and whether any packet was decoded.
struct Chain {
    const std::uint8_t* in;
    const std::uint8_t* in_limit;
    std::uint16_t* out;
    std::size_t header;
    bool decoded = false;

    explicit Chain(const PacketCursor& c)
        : in(c.in), in_limit(c.in_limit), out(c.out), header(c.last_in_run ? 0x80 : 0) {}

    bool open(const std::uint16_t* out_end) const { return out < out_end && in < in_limit; }

    template <std::size_t stride> void save(PacketCursor& c) const {
        // Every packet ends with its last value.
        if (decoded) c.last_value = in - stride;
        c.in = in;
        c.out = out;
        c.last_in_run = (header >> 7) != 0;
    }
};

// One packet, like every other: its first `width` words from the bytes after its header, a
// run's from its value; only the rest of a longer packet takes a loop. Nothing else branches
// on the kind of packet, which in the files of noisy pictures follows no pattern a branch
// predictor could learn.
template <typename Set, std::size_t stride> inline void decode_packet(Chain& c) {
    const auto& table = packet_table<Set::width, stride>;
    c.header = c.in[0];
    const std::size_t run = c.header >> 7;
    const std::uint8_t* values = c.in + 1;
    Set::template first<stride>(values, c.out, run);
    const std::size_t count = table.pixels[c.header];
    if (table.longer_than_first_steps[c.header] != 0) [[unlikely]]
        finish_packet<Set, stride>(values, c.out, count, run != 0);
    c.in += table.next_header[c.header];
    c.out += count;
    c.decoded = true;
}

template <typename Set, std::size_t stride>
inline void decode_packets_with(PacketCursor& cursor, const std::uint16_t* out_end) {
    Chain c(cursor);
    while (c.open(out_end)) decode_packet<Set, stride>(c);
    c.save<stride>(cursor);
}

// Two runs at once, a packet of each in turn, then each on its own to its end. Each packet
// waits for its header, which the packet before locates; two chains of packets that do not
// wait for one another keep the processor busy through those waits.
template <typename Set, std::size_t stride>
inline void decode_two_with(PacketCursor& first, const std::uint16_t* first_end,
                            PacketCursor& second, const std::uint16_t* second_end) {
    Chain a(first);
    Chain b(second);
    while (a.open(first_end) && b.open(second_end)) {
        decode_packet<Set, stride>(a);
        decode_packet<Set, stride>(b);
    }
    while (a.open(first_end)) decode_packet<Set, stride>(a);
    while (b.open(second_end)) decode_packet<Set, stride>(b);
    a.save<stride>(first);
    b.save<stride>(second);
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
    }                                                                                              \
    __attribute__((target(target_name), flatten)) void decode_two_##Set##_##stride(                \
        PacketCursor& first, const std::uint16_t* first_end, PacketCursor& second,                 \
        const std::uint16_t* second_end) {                                                         \
        decode_two_with<Set, stride>(first, first_end, second, second_end);                        \
    }

KAFTO_KERNELS(Sse2, "sse2", 3)
KAFTO_KERNELS(Sse2, "sse2", 4)
KAFTO_KERNELS(Ssse3, "ssse3", 3)
KAFTO_KERNELS(Ssse3, "ssse3", 4)
KAFTO_KERNELS(Avx2, "avx2", 3)
KAFTO_KERNELS(Avx2, "avx2", 4)
#undef KAFTO_KERNELS

#define KAFTO_RED_FIRST(Set, target_name)                                                          \
    __attribute__((target(target_name), flatten)) void pack_red_first_row_##Set(                   \
        const std::uint8_t* src, std::size_t n, std::uint16_t* out) {                              \
        pack_row_with<Set, 3, true>(src, n, out);                                                  \
    }

KAFTO_RED_FIRST(Sse2, "sse2")
KAFTO_RED_FIRST(Ssse3, "ssse3")
KAFTO_RED_FIRST(Avx2, "avx2")
#undef KAFTO_RED_FIRST

template <typename Set>
TrueColourKernels kernels_of(RowPacker pack, void (*decode)(PacketCursor&, const std::uint16_t*),
                             void (*decode_two)(PacketCursor&, const std::uint16_t*, PacketCursor&,
                                                const std::uint16_t*),
                             int stride) {
    return {pack, decode, decode_two, margin<Set>(std::size_t(stride)), 2 * Set::width};
}

} // namespace

bool true_colour_kernels(InstructionSet set, int stride, TrueColourKernels& kernels) {
    const bool four = stride == 4;
    switch (set) {
    case InstructionSet::portable:
        return false;
    case InstructionSet::sse2:
        kernels =
            four ? kernels_of<Sse2>(pack_row_Sse2_4, decode_packets_Sse2_4, decode_two_Sse2_4, 4)
                 : kernels_of<Sse2>(pack_row_Sse2_3, decode_packets_Sse2_3, decode_two_Sse2_3, 3);
        return true;
    case InstructionSet::ssse3:
        kernels = four ? kernels_of<Ssse3>(pack_row_Ssse3_4, decode_packets_Ssse3_4,
                                           decode_two_Ssse3_4, 4)
                       : kernels_of<Ssse3>(pack_row_Ssse3_3, decode_packets_Ssse3_3,
                                           decode_two_Ssse3_3, 3);
        return true;
    case InstructionSet::avx2:
        kernels =
            four ? kernels_of<Avx2>(pack_row_Avx2_4, decode_packets_Avx2_4, decode_two_Avx2_4, 4)
                 : kernels_of<Avx2>(pack_row_Avx2_3, decode_packets_Avx2_3, decode_two_Avx2_3, 3);
        return true;
    }
    return false;
}

RowPacker red_first_row_packer(InstructionSet set) {
    switch (set) {
    case InstructionSet::portable:
        return nullptr;
    case InstructionSet::sse2:
        return pack_red_first_row_Sse2;
    case InstructionSet::ssse3:
        return pack_red_first_row_Ssse3;
    case InstructionSet::avx2:
        return pack_red_first_row_Avx2;
    }
    return nullptr;
}

} // namespace kafto::targa

#else

namespace kafto::targa {

bool true_colour_kernels(InstructionSet, int, TrueColourKernels&) {
    return false;
}

RowPacker red_first_row_packer(InstructionSet) {
    return nullptr;
}

} // namespace kafto::targa

#endif
