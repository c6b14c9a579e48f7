// SPDX-License-Identifier: MIT
// Test helpers for the decoder and kafto-view tests: fixture files and temporary folders.
#pragma once

#include "support/bytes.h"
#include "support/run_binary.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kafto::testing {

// tests/fixtures/decoder/<name>
std::filesystem::path decoder_fixture(const std::string& name);

// Reads a PNG back with libpng as 8-bit RGB, 3 bytes a pixel, row 0 at the top; empty when
// libpng cannot read it. Sets stored_rgb8 when the file itself is 8-bit RGB (colour type 2).
std::vector<std::uint8_t> read_rgb_png(const std::filesystem::path& path, int& width, int& height,
                                       bool& stored_rgb8);

} // namespace kafto::testing
