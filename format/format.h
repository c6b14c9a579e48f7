// SPDX-License-Identifier: MIT
// The animation file's format in numbers: every magic, size, chunk type and bank range that
// the encoder writes and the players read, in one place. format/format.md gives each record
// byte for byte, and format/records.h writes and reads the records' fixed parts; the page's
// decoder (kafto-view/web/decoder.js) has the same numbers, and tests/format_test.cpp holds it
// to these.
//
//   file header   128 bytes: size u32, magic u16, frames u16, width u16, height u16,
//                 depth u16, flags u16, speed u16, then zeros
//   frame record  16-byte header: size u32 (always 22), magic u16, chunks u16, then zeros;
//                 then its chunks
//   chunk         6-byte header: size u32 (the bytes after the header), type u16;
//                 3-byte prefix: num_packets u16, bank u8; then the packets
//
// Every field is little-endian. The first record holds ten first-frame chunks, banks 0 to 9;
// each later record holds delta chunks in increasing bank order, the last always bank 9.
#pragma once

#include "common/frame.h"

#include <cstddef>
#include <cstdint>

namespace kafto::format {

inline constexpr std::size_t file_header_size = 128;
inline constexpr std::uint16_t file_magic = 0xAF44;
inline constexpr std::uint16_t width = frame_width;
inline constexpr std::uint16_t height = frame_height;
inline constexpr std::uint16_t depth = 16;

inline constexpr std::size_t frame_header_size = 16;
inline constexpr std::uint32_t frame_size_field = 22; // a fixed value, not the record's length
inline constexpr std::uint16_t frame_magic = 0xF1FA;

inline constexpr std::size_t chunk_header_size = 6;
inline constexpr std::size_t chunk_prefix_size = 3;
inline constexpr std::uint16_t first_frame_chunk = 25;
inline constexpr std::uint16_t delta_chunk = 27;

// A packet's signed count byte: 1 to 127 pixels of one value (a run), or -1 to -128 words
// (a literal). In a delta chunk a skip byte of 0 to 255 unchanged pixels comes before each
// packet; a longer skip is a skip word between packet groups, whose count words never reach
// the skip words' values.
inline constexpr int max_run = 127;
inline constexpr int max_literal = 128;
inline constexpr std::uint32_t max_skip_byte = 255;
inline constexpr std::uint16_t max_count_word = 0x8000;
inline constexpr std::uint16_t min_skip_word = 0x8001; // minus 32,767 pixels
inline constexpr std::uint16_t max_skip_word = 0xFF00; // minus 256 pixels

// A frame's pixels in ten consecutive banks of at most 32,768, each coded by chunks of its own.
inline constexpr int bank_count = 10;
inline constexpr int last_bank = bank_count - 1;
inline constexpr std::uint32_t bank_pixels = 32768;

// The pixels [first, end) of a bank.
struct BankRange {
    std::uint32_t first = 0;
    std::uint32_t end = 0;
    constexpr std::uint32_t pixels() const { return end - first; }
};

// Bank 0 is one pixel short, bank 9 ends one before the frame does: the frame's last pixel
// lies in no bank, and no record ever codes it.
constexpr BankRange bank_range(int bank) {
    const std::uint32_t first = bank == 0 ? 0 : bank_pixels * std::uint32_t(bank) - 1;
    const std::uint32_t end = bank == last_bank ? std::uint32_t(frame_pixels - 1)
                                                : bank_pixels * std::uint32_t(bank + 1) - 1;
    return {first, end};
}
static_assert(bank_range(0).end == 32767 && bank_range(1).first == 32767);
static_assert(bank_range(9).first == 294911 && bank_range(9).end == 307199);

} // namespace kafto::format
