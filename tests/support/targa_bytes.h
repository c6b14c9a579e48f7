// SPDX-License-Identifier: MIT
// Targa files built byte by byte for the loader tests, and a load into a frame whose every
// word starts as a marker value, so that words the loader leaves alone can be told apart.
#pragma once

#include "common/frame.h"
#include "images/targa/targa.h"
#include "support/bytes.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace kafto::testing {

// A word no loaded pixel of these tests takes unless it is meant to.
inline constexpr std::uint16_t untouched = 0xA5A5;

// Header fields; the ID length is the ID field's size unless id_length_field is set.
struct TargaHeader {
    std::uint8_t cmap_type = 0;
    std::uint8_t image_type = 2;
    std::uint16_t first_entry = 0;
    std::uint16_t cmap_length = 0;
    std::uint8_t cmap_bits = 0;
    std::int16_t width = 1;
    std::int16_t height = 1;
    std::uint8_t depth = 16;
    bool top_origin = true;
    int id_length_field = -1;
};

// The header of an image without ID field or colour map.
TargaHeader targa_header(std::uint8_t image_type, std::uint8_t depth, int width = 1, int height = 1,
                         bool top_origin = true);

Bytes targa_file(const TargaHeader& header, const Bytes& pixels, const Bytes& cmap = {},
                 const Bytes& id = {});

// Pixel values of bytes_per_pixel bytes, `pixels` of them, in stretches of 1 to `longest` equal
// values, so that run-length data mixes runs and raw packets of every length, many of them
// running on from one row into the next.
Bytes pixel_runs(std::size_t pixels, std::size_t bytes_per_pixel, std::size_t longest,
                 std::mt19937& random);

// Run-length packets for pixel values of bytes_per_pixel bytes each (values.size() a multiple of
// bytes_per_pixel), runs where a value repeats and raw packets elsewhere, row ends ignored.
Bytes run_length(const Bytes& values, std::size_t bytes_per_pixel);

struct Loaded {
    targa::LoadResult result;
    std::unique_ptr<Picture> frame;

    std::uint16_t at(int column, int row) const {
        return (*frame)[std::size_t(row) * frame_width + std::size_t(column)];
    }
};

// Loads into a frame filled with `untouched`; a fresh LoaderState unless one is given.
Loaded load(std::span<const std::uint8_t> file, targa::LoaderState* state = nullptr);

} // namespace kafto::testing
