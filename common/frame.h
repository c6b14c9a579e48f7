// SPDX-License-Identifier: MIT
// The frame every image is placed in and every animation frame is coded from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto {

inline constexpr int frame_width = 640;
inline constexpr int frame_height = 480;
inline constexpr std::size_t frame_pixels = std::size_t{frame_width} * frame_height; // 307,200

// One frame buffer: 480 rows of 640 pixel words, row 0 at the top, word number
// row * 640 + column. A word is 0RRRRRGGGGGBBBBB, except that 15- and 16-bit Targa
// pixels keep their attribute bit 15 as the file stored it.
using Picture = std::array<std::uint16_t, frame_pixels>;
using PictureView = std::span<const std::uint16_t, frame_pixels>;
using PictureSpan = std::span<std::uint16_t, frame_pixels>;

} // namespace kafto
