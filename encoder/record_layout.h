// The numbers of the record layout that both coders write (encoder/format.md describes the
// records): magics, header sizes, chunk types, the banks' pixel ranges and the longest
// packets and skips. Internal to the encoder library.
#pragma once

#include "common/frame.h"

#include <cstddef>
#include <cstdint>

namespace kafto::encoder {

inline constexpr std::uint16_t file_magic = 0xAF44;
inline constexpr std::uint16_t frame_magic = 0xF1FA;
inline constexpr std::uint32_t frame_size_field = 22; // a fixed value, not the record's length
inline constexpr std::size_t frame_header_size = 16;
inline constexpr std::size_t chunk_header_size = 6;
inline constexpr std::size_t chunk_prefix_size = 3;
inline constexpr std::uint16_t first_frame_chunk = 25;
inline constexpr std::uint16_t delta_chunk = 27;

inline constexpr int bank_count = 10;
inline constexpr int last_bank = bank_count - 1;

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

inline constexpr int max_run = 127;
inline constexpr int max_literal = 128;
inline constexpr std::uint32_t max_skip_byte = 255;

} // namespace kafto::encoder
