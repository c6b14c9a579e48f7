// SPDX-License-Identifier: MIT
// Helpers for the encoder tests: pictures on the heap (one is 600 KB), a walk over a frame
// record's chunks, and a byte comparison that names
// the first differing offset instead of printing megabytes.
#pragma once

#include "common/frame.h"
#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kafto::testing {

std::unique_ptr<Picture> make_picture(std::uint16_t fill = 0);

// The chunks of one frame record, each with its 6-byte header, found through their size
// fields. The walk stops early (returning fewer chunks) if a size runs past the end.
std::vector<std::span<const std::uint8_t>> split_chunks(std::span<const std::uint8_t> record);

::testing::AssertionResult same_bytes(std::span<const std::uint8_t> actual,
                                      std::span<const std::uint8_t> expected);

} // namespace kafto::testing
