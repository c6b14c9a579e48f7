#include "encoder/encoder.h"

#include "encoder/word_bits.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kafto::encoder {
namespace {

constexpr std::uint16_t file_magic = 0xAF44;
constexpr std::uint16_t frame_magic = 0xF1FA;
constexpr std::uint32_t frame_size_field = 22; // a fixed value, not the record's length
constexpr std::size_t frame_header_size = 16;
constexpr std::size_t chunk_header_size = 6;
constexpr std::size_t chunk_prefix_size = 3;
constexpr std::uint16_t first_frame_chunk = 25;
constexpr std::uint16_t delta_chunk = 27;

constexpr int bank_count = 10;
constexpr int last_bank = bank_count - 1;

// Bank b covers pixels [bank_first(b), bank_end(b)). Bank 0 is one pixel short, and the
// frame's last pixel lies in no bank at all.
constexpr std::size_t bank_first(int bank) {
    return bank == 0 ? 0 : std::size_t{32768} * bank - 1;
}
constexpr std::size_t bank_end(int bank) {
    return bank == last_bank ? frame_pixels - 1 : std::size_t{32768} * bank + 32767;
}
static_assert(bank_end(0) == 32767 && bank_first(1) == 32767 && bank_first(2) == 65535);
static_assert(bank_first(9) == 294911 && bank_end(9) == 307199);

constexpr int max_run = 127;
constexpr int max_literal = 128;
constexpr std::uint32_t max_skip_byte = 255;

std::uint8_t* put16(std::uint8_t* w, std::uint16_t v) {
    w[0] = static_cast<std::uint8_t>(v);
    w[1] = static_cast<std::uint8_t>(v >> 8);
    return w + 2;
}

std::uint8_t* put32(std::uint8_t* w, std::uint32_t v) {
    return put16(put16(w, static_cast<std::uint16_t>(v)), static_cast<std::uint16_t>(v >> 16));
}

// Pixel words go out little-endian. A short literal is copied word by word, since a call
// costs more than the copy; a long one on a little-endian host is its memory image.
std::uint8_t* put_words(std::uint8_t* w, const std::uint16_t* words, std::size_t n) {
    if (std::endian::native == std::endian::little && n > 8) {
        std::memcpy(w, words, 2 * n);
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
    std::uint8_t* w = nullptr;          // next byte to write
    std::uint16_t packet = 0;           // packets in the open packet group
    std::uint16_t num_packets = 1;      // control words: count words and skip words
    std::uint32_t pending_skip = 0;     // unchanged pixels before the next packet (delta only)
    std::uint32_t packet_bytes = 0;     // run and literal packet bytes, as the file header counts
};

Chunk open_chunk(std::uint8_t* at) {
    Chunk chunk;
    chunk.start = at;
    chunk.count_word = at + chunk_header_size + chunk_prefix_size;
    chunk.w = chunk.count_word + 2;
    return chunk;
}

std::uint8_t* close_chunk(const Chunk& chunk, std::uint16_t type, int bank) {
    put16(chunk.count_word, chunk.packet);
    std::uint8_t* w = chunk.start;
    w = put32(w, static_cast<std::uint32_t>(chunk.w - chunk.start - chunk_header_size));
    w = put16(w, type);
    w = put16(w, chunk.num_packets);
    *w = static_cast<std::uint8_t>(bank);
    return chunk.w;
}

// A skip of more than 255 pixels closes the open packet group, stands as a skip word and
// opens a new group; the packet that follows then gets skip byte 0.
void next_packet(Chunk& chunk) {
    // The open group's count is final now; the new group's count word is left as a gap.
    put16(chunk.count_word, chunk.packet);
    std::uint8_t* w = put16(chunk.w, static_cast<std::uint16_t>(0x10000 - chunk.pending_skip));
    chunk.pending_skip = 0;
    chunk.count_word = w;
    chunk.packet = 0;
    chunk.w = w + 2;
    chunk.num_packets += 2;
}

// Opens a packet: the skip byte in front of it in a delta chunk (at most 255 here, see
// code_changed_stretch), then its count byte. Returns where its value or words go.
template <bool delta> std::uint8_t* open_packet(Chunk& chunk, std::uint8_t count) {
    std::uint8_t* w = chunk.w;
    if constexpr (delta) {
        *w++ = static_cast<std::uint8_t>(chunk.pending_skip);
        chunk.pending_skip = 0;
    }
    *w = count;
    ++chunk.packet;
    return w + 1;
}

template <bool delta> void run_packet(Chunk& chunk, int count, std::uint16_t value) {
    chunk.w = put16(open_packet<delta>(chunk, static_cast<std::uint8_t>(count)), value);
    chunk.packet_bytes += 3;
}

// A chunk's space has room to spare behind the worst case, so a short literal is copied in
// one fixed-size step, which costs less than a loop or a call of the exact length.
constexpr std::size_t short_literal = 8;
constexpr std::size_t output_slack = 2 * short_literal;

template <bool delta>
void literal_packet(Chunk& chunk, const std::uint16_t* words, std::size_t n,
                    const std::uint16_t* picture_end) {
    std::uint8_t* w = open_packet<delta>(chunk, static_cast<std::uint8_t>(256 - n)); // -n
    if (std::endian::native == std::endian::little && n <= short_literal &&
        picture_end - words >= std::ptrdiff_t{short_literal}) {
        std::memcpy(w, words, 2 * short_literal);
        chunk.w = w + 2 * n;
    } else {
        chunk.w = put_words(w, words, n);
    }
    chunk.packet_bytes += 1 + 2 * static_cast<std::uint32_t>(n);
}

// What the coders of one bank read: its pixels (px[0] is the bank's first pixel), the end of
// the picture, and for pixel i of the bank bit i of equal_to_next (px[i] == px[i + 1]) and,
// in a delta frame, of changed.
struct BankView {
    const std::uint16_t* px;
    const std::uint16_t* picture_end;
    std::array<std::uint64_t, max_map_words> equal_to_next;
    std::array<std::uint64_t, max_map_words> changed;
};

// Codes pixels [first, end) of the bank as run and literal packets. A pixel that equals its
// successor belongs to a run (the pixel at end is read, not coded), so the packets are the
// stretches of equal bits in equal_to_next: a stretch of set bits is a run of its length
// (the pixel after it, which differs, opens the literal that follows), a stretch of clear
// bits a literal. Runs are cut every 127 pixels, literals every 128 words, counting from the
// start of the stretch. Runs and literals take turns, so only the first run can be empty.
template <bool delta>
void compress(Chunk& chunk, const BankView& bank, std::size_t first, std::size_t end) {
    const std::uint64_t* bits = bank.equal_to_next.data();
    std::size_t p = first;
    while (p < end) {
        const std::size_t run_end = find_bit(bits, p, end, false);
        if (run_end > p) {
            std::size_t repeat = run_end - p;
            for (; repeat >= max_run; repeat -= max_run)
                run_packet<delta>(chunk, max_run, bank.px[p]);
            if (repeat > 0) run_packet<delta>(chunk, static_cast<int>(repeat), bank.px[p]);
            p = run_end;
            if (p == end) break;
        }
        const std::size_t literal_end = find_bit(bits, p + 1, end, true);
        for (; literal_end - p >= max_literal; p += max_literal)
            literal_packet<delta>(chunk, bank.px + p, max_literal, bank.picture_end);
        if (literal_end > p)
            literal_packet<delta>(chunk, bank.px + p, literal_end - p, bank.picture_end);
        p = literal_end;
    }
}

// Codes changed pixels [first, end) of a bank after the unchanged ones before them: their
// skip (a skip word first when it is more than a skip byte holds), then their packets.
void code_changed_stretch(Chunk& chunk, const BankView& bank, std::size_t unchanged_from,
                          std::size_t first, std::size_t end) {
    chunk.pending_skip += static_cast<std::uint32_t>(first - unchanged_from);
    if (chunk.pending_skip > max_skip_byte) next_packet(chunk);
    compress<true>(chunk, bank, first, end);
}

// Codes the changes of a bank of n pixels: unchanged pixels become skips, each changed
// stretch is coded by compress. With code_last the bank's last pixel is coded whether it
// changed or not, joining a changed stretch that runs into it.
void code_bank_changes(Chunk& chunk, const BankView& bank, std::size_t n, bool code_last) {
    const std::uint64_t* changed_bits = bank.changed.data();
    const std::size_t scan_end = code_last ? n - 1 : n; // the last pixel is judged apart
    std::size_t p = 0;
    std::size_t changed = find_bit(changed_bits, 0, scan_end, true);
    while (changed < scan_end) {
        std::size_t stretch_end = find_bit(changed_bits, changed, scan_end, false);
        if (stretch_end == scan_end) stretch_end = n; // runs on into the coded last pixel
        code_changed_stretch(chunk, bank, p, changed, stretch_end);
        p = stretch_end;
        changed = find_bit(changed_bits, p, scan_end, true);
    }
    if (code_last && p < n) code_changed_stretch(chunk, bank, p, n - 1, n);
}

constexpr std::size_t max_chunk_size = 11 + 4 * 32768 + 4 * 129;
static_assert(max_frame_record_size == frame_header_size + bank_count * max_chunk_size);

// Reserves the worst case of a whole record once, growing the capacity geometrically so that
// appending record after record to one vector stays linear.
void reserve_record(std::vector<std::uint8_t>& out) {
    const std::size_t needed = out.size() + max_frame_record_size + output_slack;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Room for one more chunk at offset pos. The capacity is reserved already, so this never
// reallocates and only zero-fills what the previous chunk used.
std::uint8_t* chunk_space(std::vector<std::uint8_t>& out, std::size_t pos) {
    out.resize(pos + max_chunk_size + output_slack);
    return out.data() + pos;
}

std::size_t add_chunk(std::vector<std::uint8_t>& out, const Chunk& chunk, std::uint16_t type,
                      int bank) {
    return static_cast<std::size_t>(close_chunk(chunk, type, bank) - out.data());
}

void finish_record(std::vector<std::uint8_t>& out, std::size_t start, std::size_t end, int chunks) {
    std::uint8_t* w = out.data() + start;
    w = put32(w, frame_size_field);
    w = put16(w, frame_magic);
    w = put16(w, static_cast<std::uint16_t>(chunks));
    std::fill(w, w + 8, std::uint8_t{0});
    out.resize(end);
}

// The bits the coders search, for the bank of pixels [first, end) of current (and previous).
void map_bank(BankView& bank, const WordBitKernels& kernels, const std::uint16_t* previous,
              const std::uint16_t* current, std::size_t first, std::size_t end) {
    bank.px = current + first;
    const std::size_t n = end - first;
    if (previous == nullptr)
        return kernels.equal_to_next(bank.px, n, nullptr, bank.equal_to_next.data());
    // A delta chunk codes only pixels in map words with a change, and the bank's last pixel.
    kernels.changed(previous + first, bank.px, n, bank.changed.data());
    kernels.equal_to_next(bank.px, n, bank.changed.data(), bank.equal_to_next.data());
}

} // namespace

std::array<std::uint8_t, file_header_size> serialise_file_header(const FileHeader& header) {
    std::array<std::uint8_t, file_header_size> bytes{};
    std::uint8_t* w = bytes.data();
    w = put32(w, header.size);
    w = put16(w, file_magic);
    w = put16(w, header.frames);
    w = put16(w, frame_width);
    w = put16(w, frame_height);
    w = put16(w, 16); // depth
    w = put16(w, 0);  // flags
    put16(w, header.speed);
    return bytes;
}

std::uint32_t code_first_frame(PictureView picture, std::vector<std::uint8_t>& out,
                               InstructionSet set) {
    const WordBitKernels kernels = word_bit_kernels(set);
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    BankView bank;
    bank.picture_end = picture.data() + picture.size();
    for (int b = 0; b < bank_count; ++b) {
        map_bank(bank, kernels, nullptr, picture.data(), bank_first(b), bank_end(b));
        Chunk chunk = open_chunk(chunk_space(out, pos));
        compress<false>(chunk, bank, 0, bank_end(b) - bank_first(b));
        pos = add_chunk(out, chunk, first_frame_chunk, b);
        packet_bytes += chunk.packet_bytes;
    }
    finish_record(out, start, pos, bank_count);
    return packet_bytes;
}

std::uint32_t code_delta_frame(PictureView previous, PictureView current,
                               std::vector<std::uint8_t>& out, InstructionSet set) {
    const WordBitKernels kernels = word_bit_kernels(set);
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    int chunks = 0;
    BankView bank;
    bank.picture_end = current.data() + current.size();
    for (int b = 0; b < bank_count; ++b) {
        const std::size_t n = bank_end(b) - bank_first(b);
        map_bank(bank, kernels, previous.data(), current.data(), bank_first(b), bank_end(b));
        // Banks 0 to 8 get a chunk only when they changed; bank 9's chunk is always there.
        const bool code_last = b != last_bank;
        if (code_last && find_bit(bank.changed.data(), 0, n, true) == n) continue;
        Chunk chunk = open_chunk(chunk_space(out, pos));
        code_bank_changes(chunk, bank, n, code_last);
        pos = add_chunk(out, chunk, delta_chunk, b);
        packet_bytes += chunk.packet_bytes;
        ++chunks;
    }
    finish_record(out, start, pos, chunks);
    return packet_bytes;
}

} // namespace kafto::encoder
