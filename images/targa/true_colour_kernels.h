// SPDX-License-Identifier: MIT
// Vector forms of the two commonest loads: true-colour pixels of 3 or 4 bytes (blue, green,
// red, and a fourth byte passed over), in plain rows and in run-length packets. The loader's
// portable path does the same work for every kind; these are its fast lane for these two,
// chosen by instruction set, and give the same words. Rows of 3-byte pixels red first, as
// image decoders hand them over, have a row packer of their own.
#pragma once

#include "common/instruction_set.h"

#include <cstddef>
#include <cstdint>

namespace kafto::targa {

// Where a run of decode_packets is: the next packet header, the first header at which it
// stops (past it a packet could reach beyond the data), the next word to write, the last
// pixel value read (null before the first), and whether that value's packet was a run.
struct PacketCursor {
    const std::uint8_t* in = nullptr;
    const std::uint8_t* in_limit = nullptr;
    std::uint16_t* out = nullptr;
    const std::uint8_t* last_value = nullptr;
    bool last_in_run = false;
};

// Packs n pixels at src into n words, each channel's top five bits; reads the n pixels' bytes
// and no more.
using RowPacker = void (*)(const std::uint8_t* src, std::size_t n, std::uint16_t* out);

struct TrueColourKernels {
    RowPacker pack_row;
    // Decodes whole packets into words from cursor.out on, while cursor.out is before
    // out_end and cursor.in before cursor.in_limit. It may write up to `output_slack` words
    // past the last packet's words, and reads at most `input_margin` bytes from a packet's
    // header on, so in_limit must be at least that far before the end of the data.
    void (*decode_packets)(PacketCursor& cursor, const std::uint16_t* out_end);
    // Two runs of decode_packets, each with its own cursor and end, taken a packet of each in
    // turn; the same words as the two runs one after the other, where their words do not
    // overlap (output_slack included).
    void (*decode_two)(PacketCursor& first, const std::uint16_t* first_end, PacketCursor& second,
                       const std::uint16_t* second_end);
    std::size_t input_margin;
    std::size_t output_slack;
};

// The kernels for pixels of `stride` bytes (3 or 4) in instruction set `set`; false when
// the set has none (the portable set, or a build for another processor).
bool true_colour_kernels(InstructionSet set, int stride, TrueColourKernels& kernels);

// The row packer for 3-byte pixels red, green, blue in instruction set `set`; null when the
// set has none.
RowPacker red_first_row_packer(InstructionSet set);

} // namespace kafto::targa
