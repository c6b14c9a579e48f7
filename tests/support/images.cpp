// SPDX-License-Identifier: MIT
#include "support/images.h"

#include "images/image_loader.h"
#include "images/targa/convert.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace kafto::testing {

Loaded load_any(std::span<const std::uint8_t> file, targa::Conversion conversion) {
    Loaded loaded;
    loaded.frame = std::make_unique<Picture>();
    // The marker lets untouched_frame() and only_inside() tell afterwards which words the load
    // wrote.
    loaded.frame->fill(untouched);
    targa::LoaderState state;
    Bytes bytes(file.begin(), file.end()); // the loader may move bytes about, and put them back
    loaded.result = images::load_any_image(bytes, *loaded.frame, state,
                                           images::Placement::automatic, conversion);
    return loaded;
}

RgbImage rgb_of(const RgbaImage& image) {
    RgbImage rgb{image.width, image.height, {}};
    // Copies the first three bytes of each group of four, so alpha is dropped and not blended in.
    for (std::size_t i = 0; i < image.rgba.size(); i += 4)
        rgb.rgb.insert(rgb.rgb.end(), image.rgba.begin() + std::ptrdiff_t(i),
                       image.rgba.begin() + std::ptrdiff_t(i + 3));
    return rgb;
}

PngHeader png_header(std::span<const std::uint8_t> file) {
    const auto u32 = [&](std::size_t at) {
        return int(file[at] << 24 | file[at + 1] << 16 | file[at + 2] << 8 | file[at + 3]);
    };
    // This has to come before any call of u32, which does not check its range. A PNG has 8 bytes
    // of signature, then the chunk's length and type, so the width is at byte 16, the height at 20
    // and the bit depth at 24: 25 bytes are enough. Shorter input gives a header of zeros.
    if (file.size() < 25) return {};
    return {u32(16), u32(20), file[24]};
}

namespace {

// Places a width x height picture whose word at (x, y) is word(x, y).
template <typename Word> std::unique_ptr<Picture> placed(int width, int height, Word word) {
    auto frame = std::make_unique<Picture>();
    frame->fill(untouched);
    // A picture larger than the frame gives a negative margin, which max() turns into 0. An odd
    // margin is rounded down: a picture one column narrower than the frame starts at column 0 and
    // leaves the spare column on its right.
    const int left = std::max(0, (frame_width - width) / 2);
    const int top = std::max(0, (frame_height - height) / 2);
    for (int y = 0; y < std::min(height, frame_height); ++y)
        for (int x = 0; x < std::min(width, frame_width); ++x)
            (*frame)[std::size_t(top + y) * frame_width + std::size_t(left + x)] = word(x, y);
    return frame;
}

} // namespace

std::unique_ptr<Picture> placed_frame(const RgbImage& picture) {
    return placed(picture.width, picture.height, [&](int x, int y) {
        const std::uint8_t* p =
            picture.rgb.data() + (std::size_t(y) * std::size_t(picture.width) + std::size_t(x)) * 3;
        // The bytes are stored red first, while pack_triple is given the last channel first.
        return targa::pack_triple(p[2], p[1], p[0]);
    });
}

std::unique_ptr<Picture> placed_frame(const RgbaImage& picture, bool attribute_from_alpha) {
    return placed(picture.width, picture.height, [&](int x, int y) {
        const std::uint8_t* p = picture.at(x, y);
        const std::uint16_t word = targa::pack_triple(p[2], p[1], p[0]);
        // Alpha 128 sets bit 15 and 127 does not; without the attribute the word stays as packed.
        return std::uint16_t(attribute_from_alpha && p[3] >= 128 ? word | 0x8000 : word);
    });
}

bool untouched_frame(const Picture& frame) {
    return std::all_of(frame.begin(), frame.end(), [](std::uint16_t w) { return w == untouched; });
}

bool only_inside(const Picture& frame, const targa::Area& area) {
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        const int column = int(i % frame_width);
        const int row = int(i / frame_width);
        // The right and bottom edges are exclusive, so an area of no width or height has nothing
        // inside and the whole frame must be untouched.
        const bool inside = column >= area.left && column < area.left + area.width &&
                            row >= area.top && row < area.top + area.height;
        if (!inside && frame[i] != untouched) return false;
    }
    return true;
}

::testing::AssertionResult same_frame(const Picture& actual, const Picture& expected) {
    std::size_t differ = 0;
    std::size_t first = 0;
    // Runs from the last word to the first, so that `first` ends up as the lowest index that
    // differs while `differ` still counts them all.
    for (std::size_t i = frame_pixels; i-- > 0;) {
        if (actual[i] == expected[i]) continue;
        ++differ;
        first = i;
    }
    if (differ == 0) return ::testing::AssertionSuccess();
    char words[40];
    std::snprintf(words, sizeof words, "0x%04X, expected 0x%04X", actual[first], expected[first]);
    return ::testing::AssertionFailure()
           << differ << " words differ; first at column " << first % frame_width << " row "
           << first / frame_width << ": " << words;
}

Bytes png_chunk(std::string_view type, std::span<const std::uint8_t> data) {
    const auto big_endian = [](std::uint32_t v) {
        return Bytes{std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                     std::uint8_t(v)};
    };
    // The type and data are joined first because the checksum runs over both, while the length
    // field counts the data alone. A chunk without data is thus 12 bytes: length 0, four letters
    // of type and the checksum.
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    const auto crc = std::uint32_t(crc32(0, body.data(), uInt(body.size())));
    return concat({big_endian(std::uint32_t(data.size())), body, big_endian(crc)});
}

} // namespace kafto::testing
