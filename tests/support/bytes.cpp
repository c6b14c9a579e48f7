// SPDX-License-Identifier: MIT
#include "support/bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kafto::testing {

namespace {

// Gives 0 to 15, or -1 for any other character, so that hex() can tell a bad character from the
// digit 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Bytes hex(std::string_view text) {
    Bytes bytes;
    // The first digit of a pair waits here, and -1 means none is waiting. For "19", high becomes
    // 1, then 1 * 16 + 9 gives 0x19.
    int high = -1;
    for (char c : text) {
        // Skipped before the pairing, so a blank inside a pair does no harm: "1 9" is 0x19 too.
        if (c == ' ' || c == '\n') continue;
        const int digit = hex_digit(c);
        if (digit < 0) throw std::invalid_argument("not a hex digit in test data");
        if (high < 0) {
            high = digit;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
        high = -1;
    }
    if (high >= 0) throw std::invalid_argument("odd number of hex digits in test data");
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes repeat(const Bytes& part, std::size_t times) {
    Bytes out;
    for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes le16(std::uint16_t value) {
    // The cast keeps the low eight bits: 0x1234 gives {0x34, 0x12}.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the bytes raw; formatted extraction would drop those that look
    // like white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace kafto::testing
