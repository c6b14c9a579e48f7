// SPDX-License-Identifier: MIT
// What a load tells a caller that loads images out of order: which words it wrote, whether
// the picture depended on the run-length pixel that came in, and which bytes of that pixel
// it replaced. A parallel run relies on these being exact.
#include "images/targa/targa.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <random>

namespace kafto::testing {
namespace {

using kafto::Status;
using targa::LoaderState;

struct CarriedCase {
    std::string property;
    TargaHeader header;
    Bytes pixels;
    int written;
    bool used;
};

TEST(LoaderReport, SaysWhatItDidWithTheCarriedPixel) {
    const std::vector<CarriedCase> cases = {
        {"uncompressed_leaves_it_alone", targa_header(2, 24, 2), {1, 2, 3, 4, 5, 6}, 0, false},
        {"whole_first_run_value", targa_header(10, 24, 4), {0x83, 1, 2, 3}, 3, false},
        {"whole_first_raw_values",
         targa_header(10, 24, 3),
         {0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         3,
         false},
        {"data_ends_after_a_whole_value", targa_header(10, 32, 5), {0x00, 1, 2, 3, 4}, 4, false},
        {"later_value_cut_short", targa_header(10, 24, 3), {0x01, 1, 2, 3, 4}, 3, false},
        {"no_pixel_data", targa_header(10, 24, 2), {}, 0, true},
        {"header_only", targa_header(10, 16, 2), {0x81}, 0, true},
        {"first_value_cut_short", targa_header(10, 16, 2), {0x00, 0x34}, 1, true},
        {"first_value_cut_short_32", targa_header(10, 32, 2), {0x80, 1, 2, 3}, 3, true},
        {"one_byte_values", targa_header(11, 8, 3), {0x02, 7, 8, 9}, 1, false},
        {"one_byte_values_missing", targa_header(11, 8, 3), {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        LoaderState state;
        state.pixelbuf = {0xA1, 0xA2, 0xA3, 0xA4};
        const Loaded loaded = load(targa_file(c.header, c.pixels), &state);
        EXPECT_EQ(loaded.result.status, Status::ok);
        EXPECT_EQ(loaded.result.pixelbuf_written, c.written);
        EXPECT_EQ(loaded.result.pixelbuf_used, c.used);
        // The bytes it did not write are the ones that came in.
        const std::array<std::uint8_t, 4> came_in = {0xA1, 0xA2, 0xA3, 0xA4};
        for (int b = c.written; b < 4; ++b) EXPECT_EQ(state.pixelbuf[b], came_in[b]) << b;
    }
}

// Random run-length data, cut anywhere, loaded with two different incoming pixels: when the
// load says it did not use the incoming pixel the pictures agree, and in any case the
// outgoing pixel is the image's bytes up to pixelbuf_written and the incoming ones after.
TEST(LoaderReport, UnusedCarriedPixelMakesNoDifference) {
    std::mt19937 random(11);
    int used = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int bytes_per_pixel = 1 + trial % 4;
        static constexpr std::uint8_t types[] = {11, 10, 10, 10};
        static constexpr std::uint8_t depths[] = {8, 16, 24, 32};
        const int width = 1 + int(random() % 30);
        const int height = 1 + int(random() % 4);
        Bytes values(std::size_t(width * height * bytes_per_pixel));
        for (auto& v : values) v = static_cast<std::uint8_t>(random() % 3);
        Bytes data = run_length(values, std::size_t(bytes_per_pixel));
        data.resize(random() % 4 == 0 ? random() % 6 : random() % (data.size() + 1));
        const Bytes file =
            targa_file(targa_header(types[bytes_per_pixel - 1], depths[bytes_per_pixel - 1],
                                    std::int16_t(width), std::int16_t(height)),
                       data);
        LoaderState a;
        a.pixelbuf = {0x11, 0x22, 0x33, 0x44};
        LoaderState b;
        b.pixelbuf = {0xE1, 0xD2, 0xC3, 0xB4};
        const LoaderState a_in = a;
        const LoaderState b_in = b;
        const Loaded with_a = load(file, &a);
        const Loaded with_b = load(file, &b);
        SCOPED_TRACE(trial);
        ASSERT_EQ(with_a.result.pixelbuf_used, with_b.result.pixelbuf_used);
        ASSERT_EQ(with_a.result.pixelbuf_written, with_b.result.pixelbuf_written);
        const int written = with_a.result.pixelbuf_written;
        for (int k = 0; k < 4; ++k) {
            if (k < written) {
                EXPECT_EQ(a.pixelbuf[k], b.pixelbuf[k]) << k;
            } else {
                EXPECT_EQ(a.pixelbuf[k], a_in.pixelbuf[k]) << k;
                EXPECT_EQ(b.pixelbuf[k], b_in.pixelbuf[k]) << k;
            }
        }
        if (with_a.result.pixelbuf_used) {
            ++used;
        } else {
            EXPECT_TRUE(*with_a.frame == *with_b.frame);
        }
    }
    EXPECT_GT(used, 20) << "the cases must include data cut before the first whole value";
}

// Two loads into frames of different contents: the words they leave different are exactly
// those outside the reported area.
TEST(LoaderReport, VisibleAreaIsExactlyTheWordsWritten) {
    struct Size {
        int w, h;
        bool top_origin;
        std::uint8_t type;
    };
    const std::vector<Size> sizes = {
        {1, 1, true, 2},      {640, 480, true, 2}, {641, 481, false, 2}, {1024, 1024, true, 10},
        {3, 1024, false, 10}, {1024, 2, true, 2},  {39, 27, false, 10},  {640, 479, true, 10}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        TargaHeader h = targa_header(s.type, 16, std::int16_t(s.w), std::int16_t(s.h));
        h.top_origin = s.top_origin;
        const std::size_t pixels = std::size_t(s.w) * std::size_t(s.h);
        const Bytes data = s.type == 2 ? repeat(le16(0x1234), pixels)
                                       : repeat(concat({{0xFF}, le16(0x1234)}), pixels / 128 + 1);
        const Bytes file = targa_file(h, data);
        auto zeros = std::make_unique<Picture>();
        auto ones = std::make_unique<Picture>();
        ones->fill(0xFFFF);
        LoaderState state;
        const targa::LoadResult r = targa::load_image(file, *zeros, state);
        targa::load_image(file, *ones, state);
        ASSERT_EQ(r.status, Status::ok);
        const targa::Area a = r.visible;
        EXPECT_GT(a.width, 0);
        EXPECT_GT(a.height, 0);
        for (int row = 0; row < frame_height; ++row) {
            for (int col = 0; col < frame_width; ++col) {
                const std::size_t i = std::size_t(row) * frame_width + std::size_t(col);
                const bool inside = row >= a.top && row < a.top + a.height && col >= a.left &&
                                    col < a.left + a.width;
                if (((*zeros)[i] == (*ones)[i]) != inside) {
                    FAIL() << "word at column " << col << ", row " << row;
                }
            }
        }
    }
}

TEST(LoaderReport, FailedHeaderCheckWritesNothing) {
    TargaHeader h = targa_header(2, 8, 4, 4); // true colour of 8 bits: refused
    const Loaded loaded = load(targa_file(h, Bytes(16, 1)));
    EXPECT_EQ(loaded.result.status, Status::unknown_type);
    EXPECT_EQ(loaded.result.visible.width * loaded.result.visible.height, 0);
}

} // namespace
} // namespace kafto::testing
