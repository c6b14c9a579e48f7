// SPDX-License-Identifier: MIT
#include "kafto-view/changes.h"

#include "format/format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

namespace kafto::view {

namespace {

// Turns a whole animation file into one RGB image, a heat map of pixel changes above a strip of
// chunk sizes. One pass decodes the records in order and gathers a Tally; the drawing functions
// then work from that alone, filling separate rows of one buffer. The buffer must have its full
// size before they run, because put writes by index without a bounds check. A fault in the file
// ends the work before the caller's buffer is touched.
constexpr int frame_rows = frame_height;
constexpr int rule_rows = 2;
constexpr int bank_rows = 8;
constexpr int strip_top = frame_rows + rule_rows;
constexpr std::array<std::uint8_t, 3> border = {0, 255, 255};

using BankBytes = std::array<std::uint32_t, format::bank_count>;

// What the records say: how many changed each pixel, and each record's chunk bytes by bank.
struct Tally {
    std::vector<std::uint32_t> changes = std::vector<std::uint32_t>(frame_pixels, 0);
    std::vector<BankBytes> chunk_bytes;
};

bool tally_records(decoder::ByteSource& source, Tally& tally, decoder::Error& error) {
    decoder::Reader reader(source);
    format::FileHeader header;
    if (!reader.read_header(header, error)) return false;
    auto picture = std::make_unique<Picture>();
    auto before = std::make_unique<Picture>();
    picture->fill(0);
    decoder::FrameInfo info;
    for (;;) {
        *before = *picture;
        // next_frame draws over the picture it is given, so the copy made just before is what the
        // new picture is compared with.
        const decoder::Reader::Next next = reader.next_frame(*picture, info, error);
        if (next == decoder::Reader::Next::error) return false;
        if (next == decoder::Reader::Next::end) return true;
        BankBytes bytes{};
        // A chunk takes its size field's bytes after its header.
        for (const decoder::ChunkInfo& chunk : info.chunk_list)
            bytes[chunk.bank] = chunk.size + std::uint32_t(format::chunk_header_size);
        tally.chunk_bytes.push_back(bytes);
        // The first record has no predecessor: its bytes count but its pixels do not, which keeps
        // a pixel's count within the number of transitions.
        if (tally.chunk_bytes.size() == 1) continue;
        for (std::size_t i = 0; i < frame_pixels; ++i)
            tally.changes[i] += (*picture)[i] != (*before)[i] ? 1 : 0;
    }
}

// Levels 0 to 765 as black, red, yellow, white.
std::array<std::uint8_t, 3> level_colour(std::uint32_t level) {
    // The comparison guards the unsigned subtraction, which would wrap for a level below from.
    // Level 300 gives 255, 45 and 0.
    const auto part = [&](std::uint32_t from) {
        return std::uint8_t(std::min<std::uint32_t>(level > from ? level - from : 0, 255));
    };
    return {part(0), part(255), part(510)};
}

void put(std::vector<std::uint8_t>& rgb, std::size_t pixel, std::array<std::uint8_t, 3> colour) {
    std::copy(colour.begin(), colour.end(), rgb.begin() + std::ptrdiff_t(3 * pixel));
}

void draw_frame(const Tally& tally, std::vector<std::uint8_t>& rgb) {
    const std::uint64_t records = tally.chunk_bytes.size();
    const std::uint64_t transitions = records > 0 ? records - 1 : 0;
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        // Adding half the divisor rounds to the nearest: 1 change in 2 transitions gives (765 + 1)
        // / 2 = 383.
        const std::uint64_t level =
            transitions == 0
                ? 0
                : (765 * std::uint64_t{tally.changes[i]} + transitions / 2) / transitions;
        put(rgb, i, level_colour(std::uint32_t(level)));
    }
    // Drawn after the levels, since the borders replace the pixels under them.
    for (int bank = 1; bank < format::bank_count; ++bank)
        for (std::size_t k = 0; k < std::size_t(frame_width); ++k)
            put(rgb, format::bank_range(bank).first + k, border);
    for (std::size_t k = 0; k < std::size_t(rule_rows * changes_width); ++k)
        put(rgb, frame_pixels + k, border);
}

// 16 log2(b) with its fraction taken as a straight line between powers of two.
std::uint32_t log_scale(std::uint32_t bytes) {
    // Zero has no top bit, so the shifts below would have no valid exponent.
    if (bytes == 0) return 0;
    const auto e = std::uint32_t(std::bit_width(bytes) - 1);
    // For 1536 bytes e is 10, giving 160 + (512 * 16 >> 10) = 168. The product is widened because
    // a remainder of 2^28 or more would overflow 32 bits.
    return 16 * e + std::uint32_t((std::uint64_t{bytes - (1u << e)} * 16) >> e);
}

std::uint32_t bytes_level(std::uint32_t bytes) {
    return std::min<std::uint32_t>(765, log_scale(bytes) * 765 / 272);
}

void draw_strip(const Tally& tally, std::vector<std::uint8_t>& rgb) {
    const std::size_t records = tally.chunk_bytes.size();
    for (std::size_t x = 0; x < std::size_t(changes_width); ++x) {
        // A file has one record at least, so first < end <= records.
        const std::size_t first = x * records / std::size_t(changes_width);
        // With fewer records than columns the two bounds can coincide, and first + 1 then lets
        // neighbouring columns repeat a record; 1280 records give each column two.
        const std::size_t end = std::max(first + 1, (x + 1) * records / std::size_t(changes_width));
        for (int bank = 0; bank < format::bank_count; ++bank) {
            std::uint32_t largest = 0;
            for (std::size_t r = first; r < end; ++r)
                largest = std::max(largest, tally.chunk_bytes[r][std::size_t(bank)]);
            const auto colour = level_colour(bytes_level(largest));
            for (int row = 0; row < bank_rows; ++row) {
                const std::size_t y = std::size_t(strip_top + bank * bank_rows + row);
                put(rgb, y * std::size_t(changes_width) + x, colour);
            }
        }
    }
}

} // namespace

bool changes_picture(decoder::ByteSource& source, std::vector<std::uint8_t>& rgb,
                     decoder::Error& error) {
    Tally tally;
    if (!tally_records(source, tally, error)) return false;
    rgb.assign(std::size_t(changes_width) * changes_height * 3, 0);
    draw_frame(tally, rgb);
    draw_strip(tally, rgb);
    return true;
}

} // namespace kafto::view
