// SPDX-License-Identifier: MIT
#include "support/run_images.h"

#include "support/run_binary.h"
#include "support/targa_bytes.h"

#include <stdexcept>

namespace kafto::testing {

Image16 uniform_image(int width, int height, std::uint16_t value) {
    // Widening before the multiplication keeps the product out of int arithmetic.
    return {width, height, std::vector<std::uint16_t>(std::size_t(width) * height, value)};
}

Image16 pattern_image(int width, int height, std::uint32_t seed) {
    Image16 image{width, height, {}};
    // A xorshift generator, so the same seed gives the same image on every run. The added 1 makes
    // seed 0 start from 1, since a state of zero would stay zero. Seed 0 turns 1 into 0x42021, and
    // its first pixel is 0x2021.
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // The mask keeps bit 15 clear in every word.
        image.pixels.push_back(static_cast<std::uint16_t>(x & 0x7FFF));
    }
    return image;
}

std::string targa16_bytes(const Image16& image) {
    Bytes pixels;
    for (std::uint16_t word : image.pixels) {
        // The low byte goes first, as Targa stores its words: 0x0421 becomes 21 04.
        pixels.push_back(static_cast<std::uint8_t>(word & 0xFF));
        pixels.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    const Bytes file = targa_file(targa_header(2, 16, image.width, image.height), pixels);
    return {file.begin(), file.end()};
}

void write_targa16(const std::filesystem::path& path, const Image16& image) {
    write_file(path, targa16_bytes(image));
}

Image16 read_targa16(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    // at() checks the index, so a file that is cut short throws instead of being read past its
    // end.
    auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes.at(at)); };
    auto word = [&](std::size_t at) { return std::uint16_t(byte(at) | (byte(at + 1) << 8)); };
    if (byte(1) != 0 || byte(2) != 2 || byte(16) != 16)
        throw std::runtime_error("not an uncompressed 16-bit Targa file: " + path.string());
    Image16 image{word(12), word(14), {}};
    image.pixels.resize(std::size_t(image.width) * image.height);
    const bool top_first = (byte(17) & 0x20) != 0;
    // The pixels start after the 18-byte header and the ID field, whose length is in byte 0.
    std::size_t at = 18 + byte(0);
    for (int stored = 0; stored < image.height; ++stored) {
        // Files stored bottom row first are turned over: with height 3, stored row 0 becomes row
        // 2.
        const int y = top_first ? stored : image.height - 1 - stored;
        for (int x = 0; x < image.width; ++x, at += 2)
            image.pixels[std::size_t(y) * image.width + std::size_t(x)] = word(at);
    }
    return image;
}

void place_centred(const Image16& image, Picture& frame) {
    // An odd remainder goes to the right and the bottom. A 4 x 3 image in the 640 x 480 frame
    // lands at left 318 and top 238.
    const int left = (frame_width - image.width) / 2;
    const int top = (frame_height - image.height) / 2;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            frame[std::size_t(top + y) * frame_width + std::size_t(left + x)] =
                image.pixels[std::size_t(y) * image.width + std::size_t(x)];
}

} // namespace kafto::testing

namespace kafto::testing {

void make_images(const std::filesystem::path& dir, const std::vector<std::string>& names) {
    std::uint16_t value = 0x0421;
    for (const auto& name : names) {
        const auto path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        write_targa16(path, uniform_image(4, 3, value));
        // Each image gets a different colour from the one before: 0x0421, then 0x0842, and so on.
        value = static_cast<std::uint16_t>(value + 0x0421);
    }
}

} // namespace kafto::testing

namespace kafto::testing {

std::vector<std::string> make_long_named_images(const std::filesystem::path& dir, std::size_t count,
                                                std::size_t length) {
    std::vector<std::string> names;
    const auto first = dir / "one.bin";
    write_targa16(first, uniform_image(1, 1, 0x7FFF));
    for (std::size_t k = 0; k < count; ++k) {
        std::string number = std::to_string(k);
        // Padding to six digits makes the names sort in creation order. The number may have at
        // most six digits, so count may be at most 1000000.
        number.insert(0, 6 - number.size(), '0');
        std::string name = "L" + number;
        // The prefix takes 7 characters and the ending 4, so length must be at least 11. With
        // length 20 there are 9 fillers.
        name += std::string(length - name.size() - 4, 'x') + ".TGA";
        std::filesystem::create_hard_link(first, dir / name);
        names.push_back(name);
    }
    // Removing the first name leaves the data in place for the links, and keeps one.bin out of the
    // folder's listing.
    std::filesystem::remove(first);
    return names;
}

} // namespace kafto::testing
