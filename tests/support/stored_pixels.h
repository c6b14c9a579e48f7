// The run-length decoder's rows stored as the file holds them, so that tests and the fuzz
// target can compare the decoder's packet-at-a-time path with one call per pixel. Header
// only: the fuzz targets use it without the rest of the test support.
#pragma once

#include "targa/runlength.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::testing {

// A sink for RunLengthSource::read_row_to that stores each pixel's bytes_per_pixel bytes.
struct StoredPixels {
    std::uint8_t* out;
    std::size_t bytes_per_pixel;

    void repeat(std::size_t at, std::size_t count, const std::uint8_t* value) const {
        for (std::size_t k = 0; k < count; ++k)
            std::copy_n(value, bytes_per_pixel, out + (at + k) * bytes_per_pixel);
    }
    void values(std::size_t at, std::size_t count, const std::uint8_t* bytes) const {
        std::copy_n(bytes, count * bytes_per_pixel, out + at * bytes_per_pixel);
    }
};

// Decodes the next row.size() / bytes_per_pixel pixels into row.
inline void read_row_bytes(targa::RunLengthSource& source, std::size_t bytes_per_pixel,
                           std::span<std::uint8_t> row) {
    source.read_row_to(StoredPixels{row.data(), bytes_per_pixel}, row.size() / bytes_per_pixel);
}

} // namespace kafto::testing
