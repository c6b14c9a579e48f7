// SPDX-License-Identifier: MIT
// Byte strings for the tests: built from parts, written as hex like a dump, and read from
// and written to files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace kafto::testing {

using Bytes = std::vector<std::uint8_t>;

// "19 03 00 00" -> {0x19, 0x03, 0x00, 0x00}; blanks and line breaks are ignored.
Bytes hex(std::string_view text);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes repeat(const Bytes& part, std::size_t times);
// The two bytes of a 16-bit value, low byte first.
Bytes le16(std::uint16_t value);

// The whole file; throws std::runtime_error when it cannot be read.
Bytes read_bytes(const std::filesystem::path& path);
// Throws std::runtime_error when the file cannot be written.
void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

} // namespace kafto::testing
