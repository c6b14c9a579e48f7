#include "encoder/encoder.h"

#include "encoder/scan.h"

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

// The skip byte in front of every packet of a delta chunk.
void dump_skip(Chunk& chunk) {
    if (chunk.pending_skip > max_skip_byte) next_packet(chunk);
    *chunk.w++ = static_cast<std::uint8_t>(chunk.pending_skip);
    chunk.pending_skip = 0;
}

template <bool delta> void run_packet(Chunk& chunk, int count, std::uint16_t value) {
    if constexpr (delta) dump_skip(chunk);
    std::uint8_t* w = chunk.w;
    w[0] = static_cast<std::uint8_t>(count);
    chunk.w = put16(w + 1, value);
    ++chunk.packet;
    chunk.packet_bytes += 3;
}

template <bool delta> void literal_packet(Chunk& chunk, const std::uint16_t* words, int n) {
    if constexpr (delta) dump_skip(chunk);
    std::uint8_t* w = chunk.w;
    w[0] = static_cast<std::uint8_t>(256 - n); // -n as a signed byte
    chunk.w = put_words(w + 1, words, static_cast<std::size_t>(n));
    ++chunk.packet;
    chunk.packet_bytes += 1 + 2 * static_cast<std::uint32_t>(n);
}

// Codes pixels [first, end) of px as run and literal packets, each pixel compared with the
// pixel after it (px[end] is read, not coded). A pixel that equals its successor belongs to
// a run, so a stretch of k equal pixels before a different one is a run of k - 1 and the
// k-th pixel opens the literal that follows. Runs are cut every 127 pixels, literals every
// 128 words, counting from the start of the stretch.
template <bool delta>
void compress(Chunk& chunk, const std::uint16_t* px, std::size_t first, std::size_t end) {
    std::size_t p = first;
    while (p < end) {
        // Pixels p to run_end - 1 each equal the pixel after them.
        const std::size_t run_end = find_other(px, p + 1, end + 1, px[p]) - 1;
        if (run_end > p) {
            std::size_t repeat = run_end - p;
            for (; repeat >= max_run; repeat -= max_run) run_packet<delta>(chunk, max_run, px[p]);
            if (repeat > 0) run_packet<delta>(chunk, static_cast<int>(repeat), px[p]);
            p = run_end;
            if (p == end) break;
        }
        // px[p] differs from px[p + 1] here, so a literal starts at p.
        const std::size_t literal_end = find_equal_pair(px, p + 1, end);
        for (; literal_end - p >= max_literal; p += max_literal) {
            literal_packet<delta>(chunk, px + p, max_literal);
        }
        if (literal_end > p) {
            literal_packet<delta>(chunk, px + p, static_cast<int>(literal_end - p));
        }
        p = literal_end;
    }
}

// Codes the changes of one bank [first, end), whose first changed pixel is first_change:
// unchanged pixels become skips, each changed stretch is coded by compress. With code_last
// the bank's last pixel is coded whether it changed or not, joining a changed stretch that
// runs into it.
void code_bank_changes(Chunk& chunk, const std::uint16_t* previous, const std::uint16_t* current,
                       std::size_t first, std::size_t first_change, std::size_t end,
                       bool code_last) {
    const std::size_t scan_end = code_last ? end - 1 : end; // the last pixel is judged apart
    std::size_t p = first;
    std::size_t changed = std::min(first_change, scan_end);
    while (changed < scan_end) {
        chunk.pending_skip += static_cast<std::uint32_t>(changed - p);
        std::size_t stretch_end = find_same(previous, current, changed, scan_end);
        if (stretch_end == scan_end) stretch_end = end; // runs on into the coded last pixel
        compress<true>(chunk, current, changed, stretch_end);
        p = stretch_end;
        changed = p < scan_end ? find_change(previous, current, p, scan_end) : scan_end;
    }
    if (code_last && p < end) {
        chunk.pending_skip += static_cast<std::uint32_t>(end - 1 - p);
        compress<true>(chunk, current, end - 1, end);
    }
}

constexpr std::size_t max_chunk_size = 11 + 4 * 32768 + 4 * 129;
static_assert(max_frame_record_size == frame_header_size + bank_count * max_chunk_size);

// Reserves the worst case of a whole record once, growing the capacity geometrically so that
// appending record after record to one vector stays linear.
void reserve_record(std::vector<std::uint8_t>& out) {
    const std::size_t needed = out.size() + max_frame_record_size;
    if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
}

// Room for one more chunk at offset pos. The capacity is reserved already, so this never
// reallocates and only zero-fills what the previous chunk used.
std::uint8_t* chunk_space(std::vector<std::uint8_t>& out, std::size_t pos) {
    out.resize(pos + max_chunk_size);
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

std::uint32_t code_first_frame(PictureView picture, std::vector<std::uint8_t>& out) {
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    for (int bank = 0; bank < bank_count; ++bank) {
        Chunk chunk = open_chunk(chunk_space(out, pos));
        compress<false>(chunk, picture.data(), bank_first(bank), bank_end(bank));
        pos = add_chunk(out, chunk, first_frame_chunk, bank);
        packet_bytes += chunk.packet_bytes;
    }
    finish_record(out, start, pos, bank_count);
    return packet_bytes;
}

std::uint32_t code_delta_frame(PictureView previous, PictureView current,
                               std::vector<std::uint8_t>& out) {
    reserve_record(out);
    const std::size_t start = out.size();
    std::size_t pos = start + frame_header_size;
    std::uint32_t packet_bytes = 0;
    int chunks = 0;
    for (int bank = 0; bank < bank_count; ++bank) {
        const std::size_t first = bank_first(bank);
        const std::size_t end = bank_end(bank);
        const std::size_t first_change = find_change(previous.data(), current.data(), first, end);
        // Banks 0 to 8 get a chunk only when they changed; bank 9's chunk is always there.
        const bool code_last = bank != last_bank;
        if (code_last && first_change == end) continue;
        Chunk chunk = open_chunk(chunk_space(out, pos));
        code_bank_changes(chunk, previous.data(), current.data(), first, first_change, end,
                          code_last);
        pos = add_chunk(out, chunk, delta_chunk, bank);
        packet_bytes += chunk.packet_bytes;
        ++chunks;
    }
    finish_record(out, start, pos, chunks);
    return packet_bytes;
}

} // namespace kafto::encoder
