// SPDX-License-Identifier: MIT
#include "support/picture_packets.h"

#include <stdexcept>

namespace kafto::testing {
namespace {

// Bank 0 starts at pixel 0, bank 1 at 32767 and bank 2 at 65535.
std::size_t first_pixel_of(int bank) {
    return bank == 0 ? 0 : std::size_t{32768} * static_cast<std::size_t>(bank) - 1;
}

// A read position over the record. Every read comes down to u8(), whose check makes the wider
// reads throw as well.
struct Bytes {
    std::span<const std::uint8_t> data;
    std::size_t pos = 0;

    std::uint8_t u8() {
        if (pos >= data.size()) throw std::out_of_range("record runs short");
        return data[pos++];
    }
    std::uint16_t u16() {
        // Read in a statement of its own, because the operands of | have no fixed order of
        // evaluation.
        const std::uint8_t low = u8();
        return static_cast<std::uint16_t>(low | u8() << 8);
    }
    std::uint32_t u32() {
        const std::uint16_t low = u16();
        return low | std::uint32_t{u16()} << 16;
    }
};

// Reads one packet at pixel position and moves past it.
void read_packet(Bytes& bytes, int bank, std::size_t& position, std::vector<Packet>& out) {
    // The count is signed: 0x05 is a run of 5 pixels with one word to repeat, 0xFB is -5 and means
    // five literal words.
    const auto count = static_cast<std::int8_t>(bytes.u8());
    Packet packet{bank, position, 0, count > 0};
    if (count > 0) {
        packet.count = static_cast<std::size_t>(count);
        bytes.u16();
    } else {
        packet.count = static_cast<std::size_t>(-count);
        for (std::size_t k = 0; k < packet.count; ++k) bytes.u16();
    }
    position += packet.count;
    out.push_back(packet);
}

} // namespace

RecordPackets list_packets(std::span<const std::uint8_t> record) {
    RecordPackets result;
    Bytes bytes{record, 6};
    const std::uint16_t chunks = bytes.u16();
    bytes.pos = 16;
    for (int c = 0; c < chunks; ++c) {
        const std::size_t chunk_start = bytes.pos;
        const std::uint32_t size = bytes.u32();
        const std::uint16_t type = bytes.u16();
        const std::uint16_t num_packets = bytes.u16();
        const int bank = bytes.u8();
        result.banks.push_back(bank);
        std::size_t position = first_pixel_of(bank);
        // num_packets counts control words, skips included; the packets themselves are counted by
        // the words that are not skips.
        for (int control = 0; control < num_packets; ++control) {
            const std::uint16_t word = bytes.u16();
            if (word >= 0x8001 && word <= 0xFF00) { // skip word
                // The word is a negative 16-bit number: 0xFF00 skips 256 pixels, 0x8001 skips
                // 32767.
                position += 0x10000u - word;
                continue;
            }
            for (int k = 0; k < word; ++k) {
                if (type == 27) position += bytes.u8(); // skip byte
                read_packet(bytes, bank, position, result.packets);
            }
        }
        // The next chunk is found by the size field and not by where the packets ended, so bytes
        // left over at a chunk's end are passed over.
        bytes.pos = chunk_start + 6 + size;
    }
    return result;
}

} // namespace kafto::testing
