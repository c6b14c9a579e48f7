// SPDX-License-Identifier: MIT
// Reads a PNG file as 8-bit RGBA, whatever its colour type, for comparing a loaded frame
// with a picture another tool decoded. Values are taken as stored: no gamma conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace kafto::testing {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba; // row 0 at the top, 4 bytes a pixel

    const std::uint8_t* at(int x, int y) const {
        return rgba.data() + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
    }
};

// Nothing when the file cannot be read or is not a PNG.
std::optional<RgbaImage> read_png(const std::filesystem::path& path);

} // namespace kafto::testing
