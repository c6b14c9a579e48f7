// SPDX-License-Identifier: MIT
#include "support/picture.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace kafto::testing {

std::unique_ptr<Picture> make_picture(std::uint16_t fill) {
    auto picture = std::make_unique<Picture>();
    picture->fill(fill);
    return picture;
}

namespace {

// Shows up to 8 bytes before the offset and 8 from it on, with the byte at the offset in brackets.
// When the offset is the end of the shorter input, no byte of that input is bracketed.
std::string dump_around(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::string text;
    const std::size_t from = offset < 8 ? 0 : offset - 8;
    const std::size_t to = std::min(bytes.size(), offset + 8);
    for (std::size_t k = from; k < to; ++k) {
        char cell[8];
        std::snprintf(cell, sizeof cell, k == offset ? "[%02X]" : " %02X ", bytes[k]);
        text += cell;
    }
    return text;
}

} // namespace

std::vector<std::span<const std::uint8_t>> split_chunks(std::span<const std::uint8_t> record) {
    std::vector<std::span<const std::uint8_t>> chunks;
    // The first chunk starts after the record's own 16 bytes.
    std::size_t pos = 16;
    while (pos + 6 <= record.size()) {
        // Held in 64 bits so that size + 6 cannot wrap, even for a size field of 0xFFFFFFFF.
        const std::uint64_t size = record[pos] | record[pos + 1] << 8 | record[pos + 2] << 16 |
                                   std::uint64_t{record[pos + 3]} << 24;
        // The size leaves out the 6-byte header. With 30 bytes and pos 16, a size of 8 just fits:
        // 14 against 14. The loop condition keeps pos within the record, so the subtraction cannot
        // wrap.
        if (size + 6 > record.size() - pos) break;
        chunks.push_back(record.subspan(pos, static_cast<std::size_t>(size + 6)));
        pos += static_cast<std::size_t>(size + 6);
    }
    return chunks;
}

::testing::AssertionResult same_bytes(std::span<const std::uint8_t> actual,
                                      std::span<const std::uint8_t> expected) {
    const std::size_t common = std::min(actual.size(), expected.size());
    // Only the common length is compared. If one input is a prefix of the other, the offset is
    // that length and the sizes decide.
    const auto diff = std::mismatch(actual.begin(), actual.begin() + common, expected.begin());
    const auto offset = static_cast<std::size_t>(diff.first - actual.begin());
    if (offset == common && actual.size() == expected.size()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "lengths " << actual.size() << " (actual) and " << expected.size()
           << " (expected); first difference at offset " << offset
           << "\n  actual:   " << dump_around(actual, offset)
           << "\n  expected: " << dump_around(expected, offset);
}

} // namespace kafto::testing
