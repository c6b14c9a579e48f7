// SPDX-License-Identifier: MIT
// Lists the packets of a frame record, read from the bytes alone, so that tests can state
// properties of how pictures were coded (which pixels each packet covers, run or literal)
// on top of what the decoded pictures show. Throws std::out_of_range on a record that runs
// short; the decoder's strict checks are the place for malformed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kafto::testing {

struct Packet {
    int bank = 0;
    std::size_t first = 0; // pixel number of the first pixel it sets
    std::size_t count = 0;
    bool run = false;
};

struct RecordPackets {
    std::vector<int> banks; // of the chunks, in file order
    std::vector<Packet> packets;
};

// Packets come in file order, which is pixel order.
RecordPackets list_packets(std::span<const std::uint8_t> record);

} // namespace kafto::testing
