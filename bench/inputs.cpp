// SPDX-License-Identifier: MIT
#include "bench/inputs.h"

#include <algorithm>
#include <random>

namespace kafto::bench {

// Makes benchmark inputs from seeded generators: pictures of 15-bit words, altered copies of them,
// and the bytes of Targa files. Draws are reduced by modulo or mask instead of a standard
// distribution, whose results vary between libraries, so a seed fixes the output. The order and
// number of draws therefore matter: one more or one fewer changes everything after it. For a
// run-length file, stored pixels pass through rle_packets and then targa_file, with the same
// dimensions and pixel size at each step.
std::unique_ptr<Picture> runs_picture(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto picture = std::make_unique<Picture>();
    std::size_t at = 0;
    while (at < picture->size()) {
        const std::size_t run = std::min<std::size_t>(1 + rng() % 64, picture->size() - at);
        const auto word = static_cast<std::uint16_t>(rng() & 0x7FFF);
        std::fill_n(picture->begin() + static_cast<std::ptrdiff_t>(at), run, word);
        at += run;
    }
    return picture;
}

std::unique_ptr<Picture> noise_picture(std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto picture = std::make_unique<Picture>();
    for (auto& word : *picture) word = static_cast<std::uint16_t>(rng() & 0x7FFF);
    return picture;
}

// Places are drawn with replacement, so fewer than count words may differ: 18,432 draws hit about
// 17,890 distinct words.
std::unique_ptr<Picture> scattered_change(const Picture& base, std::size_t count,
                                          std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto picture = std::make_unique<Picture>(base);
    for (std::size_t i = 0; i < count; ++i) {
        auto& word = (*picture)[rng() % picture->size()];
        // Adds 1 to 32,766 modulo 32,768, never a full turn, so a 15-bit word cannot keep its
        // value: 0x7FFF plus 1 becomes 0.
        word = static_cast<std::uint16_t>((word + 1 + rng() % 0x7FFE) & 0x7FFF);
    }
    return picture;
}

std::unique_ptr<Picture> every_word_changed(const Picture& base) {
    auto picture = std::make_unique<Picture>(base);
    // Flips the lowest bit of each 5-bit channel. Equal neighbours stay equal and differing ones
    // stay different, which keeps the runs.
    for (auto& word : *picture) word = static_cast<std::uint16_t>(word ^ 0x0421);
    return picture;
}

std::unique_ptr<Picture> short_stretches_changed(const Picture& base, std::uint32_t seed) {
    std::mt19937 rng(seed);
    auto picture = std::make_unique<Picture>(base);
    std::size_t at = 0;
    while (at < picture->size()) {
        // A length of 1 + k has the chance 0.45^k * 0.55.
        std::size_t length = 1;
        while (rng() % 100 < 45) ++length;
        length = std::min(length, picture->size() - at);
        // Chosen once a stretch: 0 keeps base, 1 repeats one word, 2 draws a new word for each
        // pixel.
        const auto kind = rng() % 3;
        const auto word = static_cast<std::uint16_t>(rng() & 0x7FFF);
        for (std::size_t k = 0; k < length; ++k, ++at) {
            std::uint16_t& pixel = (*picture)[at];
            if (kind == 0) continue; // kept from base
            // A draw that happens to equal base has its lowest bit flipped, 0x1234 becoming
            // 0x1235, so kinds 1 and 2 leave no word unchanged.
            const auto changed = [&](std::uint16_t value) {
                return value == base[at] ? static_cast<std::uint16_t>(value ^ 1) : value;
            };
            pixel = changed(kind == 1 ? word : static_cast<std::uint16_t>(rng() & 0x7FFF));
        }
    }
    return picture;
}

// longest_run must be at least 1, as it is a divisor, and bytes_per_pixel at most 4, as each pixel
// is cut from one 32-bit draw, low byte first.
std::vector<std::uint8_t> runs_pixels(int width, int height, int bytes_per_pixel, int longest_run,
                                      std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t count = std::size_t(width) * std::size_t(height);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(count * std::size_t(bytes_per_pixel));
    std::size_t done = 0;
    while (done < count) {
        const std::size_t run =
            std::min<std::size_t>(1 + rng() % std::uint32_t(longest_run), count - done);
        const std::uint32_t value = rng();
        for (std::size_t i = 0; i < run; ++i)
            for (int b = 0; b < bytes_per_pixel; ++b)
                pixels.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
        done += run;
    }
    return pixels;
}

std::vector<std::uint8_t> noisy_pixels(int width, int height, int bytes_per_pixel,
                                       std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t size =
        std::size_t(width) * std::size_t(height) * std::size_t(bytes_per_pixel);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(size);
    std::uint32_t value = rng();
    while (pixels.size() < size) {
        // Skipping the draw repeats the previous pixel. Rows play no part here, so a repeat may
        // span two of them.
        if (rng() % 4 != 0) value = rng();
        for (int b = 0; b < bytes_per_pixel; ++b)
            pixels.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
    }
    return pixels;
}

namespace {

bool same_pixel(const std::uint8_t* a, const std::uint8_t* b, int bytes_per_pixel) {
    return std::equal(a, a + bytes_per_pixel, b);
}

void pack_row(const std::uint8_t* row, int width, int bytes_per_pixel,
              std::vector<std::uint8_t>& out) {
    const auto pixel = [&](int x) { return row + std::ptrdiff_t(x) * bytes_per_pixel; };
    int x = 0;
    while (x < width) {
        int run = 1;
        while (x + run < width && run < 128 &&
               same_pixel(pixel(x), pixel(x + run), bytes_per_pixel))
            ++run;
        if (run >= 2) {
            // The top bit marks a run and the low seven hold the length less one: 2 gives 0x81,
            // 128 gives 0xFF. This is why runs stop at 128.
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), pixel(x), pixel(x) + bytes_per_pixel);
            x += run;
            continue;
        }
        // A raw packet runs on until two equal pixels would start a run packet.
        int raw = 1;
        // With A B C C, A and B go raw and the packet stops before the first C. A row's last pixel
        // has no successor to pair with, so it joins the packet.
        while (x + raw < width && raw < 128 &&
               !(x + raw + 1 < width &&
                 same_pixel(pixel(x + raw), pixel(x + raw + 1), bytes_per_pixel)))
            ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        out.insert(out.end(), pixel(x), pixel(x + raw));
        x += raw;
    }
}

// Low byte first; bits above the sixteenth are dropped.
void put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

} // namespace

std::vector<std::uint8_t> rle_packets(const std::vector<std::uint8_t>& pixels, int width,
                                      int height, int bytes_per_pixel) {
    std::vector<std::uint8_t> out;
    const std::size_t row_bytes = std::size_t(width) * std::size_t(bytes_per_pixel);
    // Packing each row on its own is what keeps a packet from crossing into the next.
    for (int y = 0; y < height; ++y)
        pack_row(pixels.data() + row_bytes * std::size_t(y), width, bytes_per_pixel, out);
    return out;
}

// Nothing checks the layout against the data: the caller must match the image type, depth and map
// length to the bytes passed.
std::vector<std::uint8_t> targa_file(const TargaLayout& layout,
                                     const std::vector<std::uint8_t>& colour_map,
                                     const std::vector<std::uint8_t>& pixel_data) {
    std::vector<std::uint8_t> file;
    file.reserve(18 + colour_map.size() + pixel_data.size());
    file.push_back(0);                                    // ID length
    file.push_back(layout.colour_map_length > 0 ? 1 : 0); // colour-map type
    file.push_back(layout.image_type);
    put16(file, 0); // first entry index
    put16(file, layout.colour_map_length);
    file.push_back(layout.colour_map_entry_bits);
    put16(file, 0); // x-origin
    put16(file, 0); // y-origin
    put16(file, static_cast<unsigned>(layout.width));
    put16(file, static_cast<unsigned>(layout.height));
    file.push_back(layout.depth);
    // Only labels the row order; the pixel data is not rearranged.
    file.push_back(layout.top_row_first ? 0x20 : 0x00);
    file.insert(file.end(), colour_map.begin(), colour_map.end());
    file.insert(file.end(), pixel_data.begin(), pixel_data.end());
    return file;
}

} // namespace kafto::bench
