// SPDX-License-Identifier: MIT
#include "support/targa_bytes.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace kafto::testing {

// Builds Targa files in memory and loads them for checking. A header description and pixel bytes
// go into targa_file, the pixels either raw or first packed by run_length, and load runs the
// loader on the finished bytes. Nothing here checks that the header agrees with the data, so a
// caller can also build files whose fields contradict their contents.
TargaHeader targa_header(std::uint8_t image_type, std::uint8_t depth, int width, int height,
                         bool top_origin) {
    TargaHeader h;
    h.image_type = image_type;
    h.depth = depth;
    h.width = static_cast<std::int16_t>(width);
    h.height = static_cast<std::int16_t>(height);
    h.top_origin = top_origin;
    return h;
}

Bytes targa_file(const TargaHeader& h, const Bytes& pixels, const Bytes& cmap, const Bytes& id) {
    // A field of 0 or more is written as given while the id bytes still go in whole, so the stated
    // length can differ from the real one. Otherwise the size is cut to 8 bits.
    const auto id_length =
        std::uint8_t(h.id_length_field >= 0 ? h.id_length_field : int(id.size()));
    Bytes head = {id_length, h.cmap_type, h.image_type};
    head = concat({head,
                   le16(h.first_entry),
                   le16(h.cmap_length),
                   {h.cmap_bits},
                   le16(0),
                   le16(0),
                   le16(std::uint16_t(h.width)),
                   le16(std::uint16_t(h.height)),
                   {h.depth, std::uint8_t(h.top_origin ? 0x20 : 0)}});
    return concat({head, id, cmap, pixels});
}

Bytes pixel_runs(std::size_t pixels, std::size_t bytes_per_pixel, std::size_t longest,
                 std::mt19937& random) {
    Bytes values;
    while (values.size() < pixels * bytes_per_pixel) {
        Bytes value(bytes_per_pixel);
        for (auto& b : value) b = std::uint8_t(random());
        const std::size_t count = 1 + random() % longest;
        for (std::size_t k = 0; k < count; ++k)
            values.insert(values.end(), value.begin(), value.end());
    }
    // The last stretch may pass the end: with 10 pixels wanted, 9 present and a count of 4, 13 are
    // cut back to 10.
    values.resize(pixels * bytes_per_pixel);
    return values;
}

// Greedy encoding: each step takes a run if the next pixel is equal, else a raw packet. A A B C C
// gives 0x81 A, 0x00 B, 0x81 C.
Bytes run_length(const Bytes& values, std::size_t bytes_per_pixel) {
    const std::size_t n = values.size() / bytes_per_pixel;
    const auto same = [&](std::size_t a, std::size_t b) {
        return std::equal(values.begin() + long(a * bytes_per_pixel),
                          values.begin() + long((a + 1) * bytes_per_pixel),
                          values.begin() + long(b * bytes_per_pixel));
    };
    Bytes out;
    const auto packet = [&](std::uint8_t header, std::size_t a, std::size_t count) {
        out.push_back(header);
        out.insert(out.end(), values.begin() + long(a * bytes_per_pixel),
                   values.begin() + long((a + count) * bytes_per_pixel));
    };
    std::size_t i = 0;
    while (i < n) {
        if (i + 1 < n && same(i, i + 1)) {
            std::size_t r = 2;
            while (i + r < n && r < 128 && same(i, i + r)) ++r;
            // The low seven bits hold the count less one, so 2 gives 0x81 and the limit of 128
            // gives 0xFF. The value is stored once.
            packet(std::uint8_t(0x80 | (r - 1)), i, 1);
            i += r;
            continue;
        }
        // Pixel i is known to differ from its successor, so the search starts after it. It stops
        // before a pixel that equals the next one, leaving that pair to start a run.
        std::size_t j = i + 1;
        while (j < n && j - i < 128 && !(j + 1 < n && same(j, j + 1))) ++j;
        packet(std::uint8_t(j - i - 1), i, j - i);
        i = j;
    }
    return out;
}

Loaded load(std::span<const std::uint8_t> file, targa::LoaderState* state) {
    Loaded loaded;
    loaded.frame = std::make_unique<Picture>();
    // The marker has to be in place before the load, or words the loader skips could not be
    // recognised.
    loaded.frame->fill(untouched);
    targa::LoaderState fresh;
    loaded.result = targa::load_image(file, *loaded.frame, state != nullptr ? *state : fresh);
    return loaded;
}

} // namespace kafto::testing
