// SPDX-License-Identifier: MIT
// The run-length decoder's two paths held against each other: rows decoded a packet at a
// time through read_row_to, and the same pixels one call of next_pixel at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kafto::testing {

// Decodes `rows` rows of `width` pixels from `data` both ways, each starting from the current
// value `start`. Returns where the two first differ (a pixel's bytes, the read position or
// the current value after a row); empty when they agree throughout.
std::string row_decoding_mismatch(std::span<const std::uint8_t> data, int bytes_per_pixel,
                                  std::size_t width, int rows, std::array<std::uint8_t, 4> start);

} // namespace kafto::testing
