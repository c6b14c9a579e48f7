// SPDX-License-Identifier: MIT
#include "encoder/encoder.h"

#include "encoder/word_bits.h"
#include "format/format.h"
#include "format/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kafto::encoder {
namespace {

using format::bank_count;
using format::bank_range;
using format::chunk_header_size;
using format::chunk_prefix_size;
using format::delta_chunk;
using format::first_frame_chunk;
using format::frame_header_size;
using format::last_bank;
using format::max_literal;
using format::max_run;
using format::max_skip_byte;

std::uint8_t* put16(std::uint8_t* w, std::uint16_t v) {
    w[0] = static_cast<std::uint8_t>(v);
    w[1] = static_cast<std::uint8_t>(v >> 8);
    return w + 2;
}

// A chunk's space has room to spare behind the worst case, and a bank's pixels can be read
// short_literal words past any of them, so literal words are copied in fixed-size steps of
// short_literal words, the last of which may go past the literal: a short literal in one
// step, which costs less than a loop or a call of the exact length.
constexpr std::size_t short_literal = 16;
constexpr std::size_t output_slack = 2 + 2 * short_literal;

// Pixel words go out little-endian; on a little-endian host they are their memory image.
std::uint8_t* put_words(std::uint8_t* w, const std::uint16_t* words, std::size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        for (std::size_t k = 0; k < n; k += short_literal)
            std::memcpy(w + 2 * k, words + k, 2 * short_literal);
        return w + 2 * n;
    }
    for (std::size_t k = 0; k < n; ++k) w = put16(w, words[k]);
    return w;
}

// The chunk being assembled in memory. Its header and the open packet group's count word
// are left as gaps and filled in when the group or the chunk closes.
struct Chunk {
    std::uint8_t* start = nullptr;      // the chunk header
    std::uint8_t* count_word = nullptr; // of the open packet group
    std::uint16_t num_packets = 1;      // control words: count words and skip words
};

// Where a chunk's next packet goes, and what its open packet group holds so far. The coders
// pass it by value and get it back: in 16 bytes it travels in two registers, and a copy
// whose address is never taken stays in them, where an object in memory would be written
// back and read again around every byte written (a byte store may change any object).
struct PacketWriter {
    std::uint8_t* w = nullptr;      // next byte to write
    std::uint32_t packets = 0;      // in the open packet group
    std::uint32_t packet_bytes = 0; // run and literal packet bytes, as the file header counts
};
static_assert(sizeof(PacketWriter) == 16);

Chunk open_chunk(std::uint8_t* at) {
    Chunk chunk;
    chunk.start = at;
    chunk.count_word = at + chunk_header_size + chunk_prefix_size;
    return chunk;
}

// The first packet goes after the first group's count word.
PacketWriter first_packet(const Chunk& chunk) {
    PacketWriter out;
    out.w = chunk.count_word + 2;
    return out;
}

std::uint8_t* close_chunk(const Chunk& chunk, const PacketWriter& out, std::uint16_t type,
                          int bank) {
    put16(chunk.count_word, static_cast<std::uint16_t>(out.packets));
    const auto size = static_cast<std::uint32_t>(out.w - chunk.start - chunk_header_size);
    format::write_chunk_header(format::record_at<chunk_header_size>(chunk.start), {size, type});
    format::write_chunk_prefix(
        format::record_at<chunk_prefix_size>(chunk.start + chunk_header_size),
        {chunk.num_packets, static_cast<std::uint8_t>(bank)});
    return out.w;
}

// A skip of more than 255 pixels closes the open packet group, stands as a skip word and
// opens a new group; the packet that follows then gets skip byte 0.
void put_skip_word(Chunk& chunk, PacketWriter& out, std::size_t skip) {
    // The open group's count is final now; the new group's count word is left as a gap.
    put16(chunk.count_word, static_cast<std::uint16_t>(out.packets));
    std::uint8_t* w = put16(out.w, static_cast<std::uint16_t>(0x10000 - skip));
    chunk.count_word = w;
    out.packets = 0;
    out.w = w + 2;
    chunk.num_packets += 2;
}

// Opens a packet: the skip byte in front of it in a delta chunk (at most 255 here, see
// put_long_packet), then its count byte. Returns where its value or words go.
template <bool delta>
std::uint8_t* open_packet(PacketWriter& out, std::size_t skip, std::uint8_t count) {
    std::uint8_t* w = out.w;
    if constexpr (delta) *w++ = static_cast<std::uint8_t>(skip);
    *w = count;
    ++out.packets;
    return w + 1;
}

template <bool delta>
void run_packet(PacketWriter& out, std::size_t skip, std::size_t count, std::uint16_t value) {
    out.w = put16(open_packet<delta>(out, skip, static_cast<std::uint8_t>(count)), value);
    out.packet_bytes += 3;
}

template <bool delta>
void literal_packet(PacketWriter& out, std::size_t skip, const std::uint16_t* words,
                    std::size_t n) {
    std::uint8_t* w = open_packet<delta>(out, skip, static_cast<std::uint8_t>(256 - n)); // -n
    out.w = put_words(w, words, n);
    out.packet_bytes += 1 + 2 * static_cast<std::uint32_t>(n);
}

constexpr std::size_t last_bank_pixels = bank_range(last_bank).pixels();

// What the coders of one bank read: its pixels (px[0] is the bank's first pixel, and
// short_literal words can be read from any of them), and for pixel i of the bank bit i of
// to_code (the pixel is coded), of equal_to_next (px[i] == px[i + 1]) and of boundaries
// (see map_boundaries). The last bank's pixels are read from a copy with room behind it, as
// near the picture's end a fixed-size read from the picture would go past it.
struct BankView {
    const std::uint16_t* px;
    std::array<std::uint64_t, max_map_words> to_code;
    std::array<std::uint64_t, max_map_words> equal_to_next;
    // Bit n (just past the bank) is set too, and a word beyond it is 0.
    std::array<std::uint64_t, max_map_words + 2> boundaries;
    // The bank's pixels and the frame's last one, which its last pixel is compared with.
    std::array<std::uint16_t, last_bank_pixels + 1 + short_literal> last_bank_copy;
};

// What the coders read but no map or copy writes for every bank: the map words left out of
// equal_to_next, which are read but do not count, and the words behind the copy.
void clear_bank_view(BankView& bank) {
    bank.equal_to_next.fill(0);
    std::fill(bank.last_bank_copy.end() - short_literal, bank.last_bank_copy.end(), 0);
}

// A bank's pixels fall into stretches: pixels not coded, and packets, each a stretch of coded
// pixels that equal the pixel after them (a run) or that differ from it (a literal). A
// boundary is the first pixel of a stretch: a coded pixel after one not coded or of the other
// kind, or a pixel not coded after a coded one. So a stretch of k equal pixels before a
// different one is a run of k - 1 and a literal word. Runs are cut every 127 pixels and
// literals every 128 words, counting from the stretch's start; the bank's end is a boundary.
void map_boundaries(BankView& bank, std::size_t n) {
    std::uint64_t to_code_before = 0; // the bits of the last pixel of the word before
    std::uint64_t run_before = 0;
    std::size_t word = 0;
    for (; word * 64 < n; ++word) {
        const std::uint64_t to_code = bank.to_code[word];
        const std::uint64_t run = bank.equal_to_next[word] & to_code;
        bank.boundaries[word] =
            (to_code ^ (to_code << 1 | to_code_before)) | (run ^ (run << 1 | run_before));
        to_code_before = to_code >> 63;
        run_before = run >> 63;
    }
    bank.boundaries[word] = 0;
    bank.boundaries[word + 1] = 0;
    bank.boundaries[n / 64] |= std::uint64_t{1} << (n % 64);
}

// Codes a packet that put_packet leaves: one after a skip of more than a skip byte holds, a
// run of more than 127 pixels or a literal of more than short_literal words, which are cut
// into packets of 127 pixels and of 128 words, the shorter rest last.
template <bool delta>
PacketWriter put_long_packet(PacketWriter out, Chunk& chunk, bool run, const std::uint16_t* words,
                             std::size_t length, std::size_t skip) {
    if (skip > max_skip_byte) {
        put_skip_word(chunk, out, skip);
        skip = 0;
    }
    if (run) {
        for (; length > max_run; length -= max_run, skip = 0)
            run_packet<delta>(out, skip, max_run, words[0]);
        run_packet<delta>(out, skip, length, words[0]);
        return out;
    }
    for (; length > max_literal; length -= max_literal, words += max_literal, skip = 0)
        literal_packet<delta>(out, skip, words, max_literal);
    literal_packet<delta>(out, skip, words, length);
    return out;
}

// How the quick path codes a literal (0) and a run (1); a table of them, indexed by the
// packet's kind, spares it a branch on the kind.
struct QuickPacket {
    std::uint8_t longest;            // the longest packet it takes
    std::uint8_t count_factor;       // count byte = length x this, modulo 256
    std::uint8_t bytes_before_words; // bytes its packet puts out before its words
    std::uint8_t bytes_per_word;
};

// A literal puts out count byte and words (255 is -1 modulo 256: a literal's count is minus
// its length), a run its count byte and value.
constexpr std::array<QuickPacket, 2> quick_packets = {{
    {short_literal, 255, 1, 2},
    {max_run, 1, 3, 0},
}};

// Codes the packet of `length` pixels at `words` after `skip` unchanged pixels. Most packets
// are short, and the quick path takes them all alike, without a branch on their kind: it
// writes skip byte, count byte and short_literal words in one fixed-size step, and moves on
// by as many bytes as the packet has. The word copy is the words' memory image on a
// little-endian host only.
template <bool delta>
PacketWriter put_packet(PacketWriter out, Chunk& chunk, bool run, const std::uint16_t* words,
                        std::size_t length, std::size_t skip) {
    const QuickPacket& quick = quick_packets[run];
    if ((length > quick.longest) | (skip > max_skip_byte) |
        (std::endian::native != std::endian::little)) [[unlikely]]
        return put_long_packet<delta>(out, chunk, run, words, length, skip);
    const auto n = static_cast<std::uint32_t>(length);
    std::uint8_t* w = out.w;
    if constexpr (delta) *w++ = static_cast<std::uint8_t>(skip);
    *w++ = static_cast<std::uint8_t>(quick.count_factor * n);
    std::memcpy(w, words, 2 * short_literal);
    const std::uint32_t bytes = quick.bytes_before_words + quick.bytes_per_word * n;
    out.w += bytes + (delta ? 1 : 0); // the skip byte
    out.packet_bytes += bytes;
    ++out.packets;
    return out;
}

// Pixels from `first` to the next boundary after it, which bit n guarantees.
std::size_t length_to_boundary(const BankView& bank, std::size_t first, std::size_t n) {
    return find_bit(bank.boundaries.data(), first + 1, n + 1, true) - first;
}

// Codes the bank's n pixels: every boundary at a coded pixel starts a packet, which ends at
// the next boundary, and the skip before it is the gap since the packet before ended. The
// walk goes through the map words once, taking the boundaries lowest first, and finds a
// packet's end among the 64 boundary bits after its start, instead of searching the maps.
template <bool delta>
PacketWriter code_bank(PacketWriter out, Chunk& chunk, const BankView& bank, std::size_t n) {
    const std::uint16_t* px = bank.px;
    std::size_t coded_end = 0; // where the packet before ended
    for (std::size_t word = 0; word * 64 < n; ++word) {
        const std::uint64_t to_code = bank.to_code[word];
        const std::uint64_t run = bank.equal_to_next[word] & to_code;
        const std::uint64_t here = bank.boundaries[word];
        const std::uint64_t next = bank.boundaries[word + 1];
        for (std::uint64_t starts = here & to_code; starts != 0; starts &= starts - 1) {
            const auto bit = static_cast<unsigned>(std::countr_zero(starts));
            const std::size_t first = word * 64 + bit;
            // Bit j is the boundary at first + 1 + j.
            const std::uint64_t ahead = (here >> bit >> 1) | (next << (63 - bit));
            const std::size_t length = ahead != 0
                                           ? 1 + static_cast<std::size_t>(std::countr_zero(ahead))
                                           : length_to_boundary(bank, first, n);
            out = put_packet<delta>(out, chunk, run >> bit & 1, px + first, length,
                                    first - coded_end);
            coded_end = first + length;
        }
    }
    return out;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// code_bank compiled for BMI1 and BMI2, which the avx2 set includes. Its walk is mostly
// shifts by a computed count and bit counts, one instruction each there, where the baseline
// shifts only by the count register and spends moves on it. The same source gives the same
// bytes.
template <bool delta>
__attribute__((target("bmi,bmi2"), flatten)) PacketWriter
code_bank_bmi2(PacketWriter out, Chunk& chunk, const BankView& bank, std::size_t n) {
    return code_bank<delta>(out, chunk, bank, n);
}
#endif

template <bool delta>
PacketWriter code_bank_for(InstructionSet set, PacketWriter out, Chunk& chunk, const BankView& bank,
                           std::size_t n) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (set == InstructionSet::avx2) return code_bank_bmi2<delta>(out, chunk, bank, n);
#endif
    (void)set;
    return code_bank<delta>(out, chunk, bank, n);
}

constexpr std::size_t max_chunk_size = 11 + 4 * 32768 + 4 * 129;
static_assert(max_frame_record_size == frame_header_size + bank_count * max_chunk_size);

// Reserves the worst case of a whole record once, growing the capacity geometrically so that
// appending record after record to one vector stays linear.
void reserve_record(RecordBytes& out) {
    const std::size_t needed = out.size() + max_frame_record_size + output_slack;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Room for one more chunk at offset pos. The capacity is reserved already, so this never
// reallocates, and the room is left as it was (RecordBytes) for the chunk to write.
std::uint8_t* chunk_space(RecordBytes& out, std::size_t pos) {
    out.resize(pos + max_chunk_size + output_slack);
    return out.data() + pos;
}

std::size_t add_chunk(RecordBytes& out, const Chunk& chunk, const PacketWriter& packets,
                      std::uint16_t type, int bank) {
    return static_cast<std::size_t>(close_chunk(chunk, packets, type, bank) - out.data());
}

void finish_record(RecordBytes& out, std::size_t start, std::size_t end, int chunks) {
    format::FrameHeader header;
    header.chunks = static_cast<std::uint16_t>(chunks);
    format::write_frame_header(format::record_at<frame_header_size>(out.data() + start), header);
    out.resize(end);
}

// Bit i of a map of n bits set for every i in [0, n).
void set_first_bits(std::array<std::uint64_t, max_map_words>& map, std::size_t n) {
    for (std::size_t word = 0; word * 64 < n; ++word)
        map[word] = n - word * 64 >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (n % 64)) - 1;
}

// The maps code_bank walks, for the bank of pixels [first, end) of current (and previous).
// A first frame codes every pixel, a delta frame only the changed ones at first; the map
// words without a change are then left out of equal_to_next, since they are never read.
void map_bank(BankView& bank, const WordBitKernels& kernels, const std::uint16_t* previous,
              const std::uint16_t* current, std::size_t first, std::size_t end) {
    const std::size_t n = end - first;
    bank.px = current + first;
    if (end == bank_range(last_bank).end) {
        std::copy(bank.px, bank.px + n + 1, bank.last_bank_copy.begin());
        bank.px = bank.last_bank_copy.data();
    }
    if (previous == nullptr) {
        set_first_bits(bank.to_code, n);
        return kernels.equal_to_next(bank.px, n, nullptr, bank.equal_to_next.data());
    }
    kernels.changed(previous + first, bank.px, n, bank.to_code.data());
    kernels.equal_to_next(bank.px, n, bank.to_code.data(), bank.equal_to_next.data());
}

} // namespace

std::size_t records_capacity(std::size_t frames) {
    return frames * max_frame_record_size + output_slack;
}

std::uint32_t code_first_frame(PictureView picture, RecordBytes& out, InstructionSet set) {
    const WordBitKernels kernels = word_bit_kernels(set);
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    BankView bank;
    clear_bank_view(bank);
    for (int b = 0; b < bank_count; ++b) {
        const format::BankRange range = bank_range(b);
        map_bank(bank, kernels, nullptr, picture.data(), range.first, range.end);
        Chunk chunk = open_chunk(chunk_space(out, pos));
        map_boundaries(bank, range.pixels());
        const PacketWriter packets =
            code_bank_for<false>(set, first_packet(chunk), chunk, bank, range.pixels());
        pos = add_chunk(out, chunk, packets, first_frame_chunk, b);
        packet_bytes += packets.packet_bytes;
    }
    finish_record(out, start, pos, bank_count);
    return packet_bytes;
}

std::uint32_t code_delta_frame(PictureView previous, PictureView current, RecordBytes& out,
                               InstructionSet set) {
    const WordBitKernels kernels = word_bit_kernels(set);
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    int chunks = 0;
    BankView bank;
    clear_bank_view(bank);
    for (int b = 0; b < bank_count; ++b) {
        const format::BankRange range = bank_range(b);
        const std::size_t n = range.pixels();
        map_bank(bank, kernels, previous.data(), current.data(), range.first, range.end);
        // Banks 0 to 8 get a chunk only when they changed; bank 9's chunk is always there.
        const bool code_last = b != last_bank;
        if (code_last && find_bit(bank.to_code.data(), 0, n, true) == n) continue;
        // Their chunks code the bank's last pixel, changed or not (its map word is always in
        // equal_to_next), joining a changed stretch that runs into it.
        if (code_last) bank.to_code[(n - 1) / 64] |= std::uint64_t{1} << ((n - 1) % 64);
        Chunk chunk = open_chunk(chunk_space(out, pos));
        map_boundaries(bank, n);
        const PacketWriter packets = code_bank_for<true>(set, first_packet(chunk), chunk, bank, n);
        pos = add_chunk(out, chunk, packets, delta_chunk, b);
        packet_bytes += packets.packet_bytes;
        ++chunks;
    }
    finish_record(out, start, pos, chunks);
    return packet_bytes;
}

} // namespace kafto::encoder
