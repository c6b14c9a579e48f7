// SPDX-License-Identifier: MIT
#include "support/row_decoding.h"

#include "images/targa/runlength.h"

#include <algorithm>
#include <vector>

namespace kafto::testing {

namespace {

// A sink for RunLengthSource::read_row_to that stores each pixel's bytes as the file holds them.
struct StoredPixels {
    std::uint8_t* out;
    std::size_t bytes_per_pixel;

    // Positions and counts are in pixels, scaled to bytes here. With 3 bytes a pixel, at 4 and
    // count 2 fill bytes 12 to 17 of the row.
    void repeat(std::size_t at, std::size_t count, const std::uint8_t* value) const {
        for (std::size_t k = 0; k < count; ++k)
            std::copy_n(value, bytes_per_pixel, out + (at + k) * bytes_per_pixel);
    }
    void values(std::size_t at, std::size_t count, const std::uint8_t* bytes) const {
        std::copy_n(bytes, count * bytes_per_pixel, out + at * bytes_per_pixel);
    }
};

} // namespace

// Two sources read the same data, each with its own copy of the start value, so neither path can
// influence the other. The row path fills a whole row first, then the pixel path is stepped along
// it.
std::string row_decoding_mismatch(std::span<const std::uint8_t> data, int bytes_per_pixel,
                                  std::size_t width, int rows, std::array<std::uint8_t, 4> start) {
    const auto size = static_cast<std::size_t>(bytes_per_pixel);
    std::array<std::uint8_t, 4> by_row = start;
    std::array<std::uint8_t, 4> by_pixel = start;
    targa::RunLengthSource row_source(data, bytes_per_pixel, by_row);
    targa::RunLengthSource pixel_source(data, bytes_per_pixel, by_pixel);
    std::vector<std::uint8_t> row(width * size);
    for (int r = 0; r < rows; ++r) {
        const std::string where = "row " + std::to_string(r);
        row_source.read_row_to(StoredPixels{row.data(), size}, width);
        for (std::size_t i = 0; i < width; ++i) {
            pixel_source.next_pixel();
            // Only the first bytes_per_pixel bytes of the four-byte current value belong to a
            // pixel.
            if (!std::equal(by_pixel.begin(), by_pixel.begin() + bytes_per_pixel,
                            row.begin() + static_cast<std::ptrdiff_t>(i * size)))
                return where + " pixel " + std::to_string(i);
        }
        // Equal pixels alone do not prove agreement: one path may have consumed more input, which
        // would only show in a later row or not at all.
        if (row_source.position() != pixel_source.position()) return where + ": read position";
        if (by_row != by_pixel) return where + ": current value";
    }
    return {};
}

} // namespace kafto::testing
