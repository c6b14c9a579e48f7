// SPDX-License-Identifier: MIT
// The smallest coder: the same pictures as code_first_frame and code_delta_frame, in the
// fewest bytes the file format allows. Where the usual coder follows fixed habits (a stretch
// of k equal pixels is a run of k - 1 and a literal word, every equal pair ends a literal, an
// unchanged pixel always ends a packet), this one chooses, for each bank, the packets and
// skips of least size among all that code its pixels, keeping every rule of the records
// (format/format.md): runs of 1 to 127 equal pixels, literals of 1 to 128 words, skip bytes
// up to 255 and skip words beyond, the last pixel of banks 0 to 8 coded, a delta chunk for
// banks 0 to 8 only where a pixel changed, bank 9's chunk always there.
//
// The choice is a shortest path over the pixel positions of a bank: a packet may end at each
// position, and the cheapest way to end one there comes from the cheapest ways to be ready
// for a packet up to 128 positions before it, a sliding minimum, so a bank takes time in
// proportion to its pixels, or less: inside a stretch of unchanged pixels only the packets
// that reach in from before it and out of it after are weighed, as no smallest choice needs
// a packet that lies wholly inside.
//
// That exact choice is kept as plan_smallest_bank, the reference the tests hold the coders
// to. The record coders below use a quick one pass (plan_quick_bank) that follows the rules a
// smallest choice mostly comes to, from the pixels ahead of each packet: on the bench's
// sequences its files are within 0.3 % of the smallest and take a third to a half of the
// exact choice's time.
//
// Like the usual coders these are pure functions of their pictures; frames may be coded on
// several threads at once.
#pragma once

#include "encoder/encoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kafto::encoder {

// Appends the first frame record of `picture` in the quick choice's packets. Returns its
// packet bytes.
std::uint32_t code_first_frame_small(PictureView picture, RecordBytes& out);

// Appends the delta frame record coding current against previous in the quick choice's
// packets. Returns its packet bytes.
std::uint32_t code_delta_frame_small(PictureView previous, PictureView current, RecordBytes& out);

// The choice for one bank, apart from the record around it: the tests hold it to an
// exhaustive search over all packet choices, which is only within reach with limits far
// below the format's (limits above them are taken as the format's).
struct PacketLimits {
    std::size_t longest_run = 127;
    std::size_t longest_literal = 128;
    // A longer skip takes a skip word and a new count word: 4 bytes more.
    std::size_t longest_skip_byte = 255;
};

struct PlannedPacket {
    std::uint32_t first = 0; // pixel of the bank
    std::uint32_t length = 0;
    bool run = false;
};

struct BankPixels {
    const std::uint16_t* previous = nullptr; // null: a first-frame chunk, every pixel coded
    const std::uint16_t* current = nullptr;
    std::size_t n = 0;      // pixels, at most 32,768
    bool code_last = false; // the last pixel is coded, changed or not (delta banks 0 to 8)
};

// Sets `packets` to a smallest choice for the bank, in pixel order, and returns the size of
// the chunk's payload it makes (count words, skip words, skip bytes and packets). A delta bank
// without a pixel to code gets no packets and the payload of a lone count word, 2.
std::size_t plan_smallest_bank(const BankPixels& bank, const PacketLimits& limits,
                               std::vector<PlannedPacket>& packets);

// The choice the record coders above make, at the format's limits: a quick one pass whose
// packets keep every rule of the records and on the bench's sequences come within 0.3 % of
// plan_smallest_bank's bytes. Returns its payload size, as plan_smallest_bank does.
std::size_t plan_quick_bank(const BankPixels& bank, std::vector<PlannedPacket>& packets);

} // namespace kafto::encoder
