// SPDX-License-Identifier: MIT
// Where images land in the 640 x 480 frame: centred when they fit (the wider margin on the
// right or at the bottom), else pinned to the top-left corner and cut; rows below the frame
// are read but not written, and every word outside the image keeps its value.
#include "images/targa/targa.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kafto::testing {
namespace {

// A word for each picture position, so a misplaced pixel shows; never the untouched mark.
std::uint16_t word_at(int x, int y) {
    const auto word = std::uint16_t(x * 0x9E37 + y * 0x7F4B + 0x1234);
    return word == untouched ? 0 : word;
}

// A 16-bit image (raw, or run-length coded) of word_at pictures; rows in stored order.
Bytes picture_file(int w, int h, bool top_origin, bool coded) {
    TargaHeader header;
    header.image_type = coded ? 10 : 2;
    header.width = std::int16_t(w);
    header.height = std::int16_t(h);
    header.top_origin = top_origin;
    Bytes pixels;
    pixels.reserve(std::size_t(w) * std::size_t(h) * 2);
    for (int r = 0; r < h; ++r) {
        const int y = top_origin ? r : h - 1 - r;
        // Runs of 4 in every other row, so the run-length form has both kinds of packet.
        for (int x = 0; x < w; ++x) {
            const auto word = word_at(y % 2 == 0 ? x : x / 4 * 4, y);
            pixels.push_back(std::uint8_t(word));
            pixels.push_back(std::uint8_t(word >> 8));
        }
    }
    return targa_file(header, coded ? run_length(pixels, 2) : pixels);
}

// The frame as placement is described: left and top margins, the visible part.
std::unique_ptr<Picture> placed(int w, int h) {
    auto frame = std::make_unique<Picture>();
    frame->fill(untouched);
    const int left = w < frame_width ? (frame_width - w) / 2 : 0;
    const int top = h < frame_height ? (frame_height - h) / 2 : 0;
    for (int y = 0; y < std::min(h, frame_height); ++y)
        for (int x = 0; x < std::min(w, frame_width); ++x)
            (*frame)[std::size_t(top + y) * frame_width + std::size_t(left + x)] =
                word_at(y % 2 == 0 ? x : x / 4 * 4, y);
    return frame;
}

void expect_placed(int w, int h, bool top_origin, bool run_length) {
    const Loaded loaded = load(picture_file(w, h, top_origin, run_length));
    ASSERT_EQ(loaded.result.status, kafto::Status::ok);
    // memcmp: a whole-frame compare for each of thousands of sizes, fast in debug builds too.
    ASSERT_EQ(std::memcmp(loaded.frame->data(), placed(w, h)->data(), sizeof(Picture)), 0)
        << w << " x " << h << (top_origin ? " top-left" : " bottom-left")
        << (run_length ? " run-length" : " raw");
}

TEST(TargaPlacement, EveryWidth) {
    for (int w = 1; w <= 1024; ++w) {
        expect_placed(w, 3, true, false);
        expect_placed(w, 2, false, w % 8 == 0);
    }
}

TEST(TargaPlacement, EveryHeight) {
    for (int h = 1; h <= 1024; ++h) {
        expect_placed(3, h, true, h % 8 == 0);
        expect_placed(2, h, false, false);
    }
}

TEST(TargaPlacement, SquaresAroundTheFrameSize) {
    for (int n : {1, 2, 3, 4, 100, 239, 240, 241, 479, 480, 481, 511, 512, 513, 639, 640, 641, 1023,
                  1024}) {
        for (bool top : {true, false}) {
            for (bool rle : {false, true}) expect_placed(n, n, top, rle);
        }
    }
    for (auto [w, h] : {std::pair{320, 200},
                        {639, 479},
                        {640, 480},
                        {641, 481},
                        {1024, 300},
                        {300, 1024},
                        {1, 1024},
                        {1024, 1}}) {
        for (bool top : {true, false}) expect_placed(w, h, top, true);
    }
}

// The limits as placement computes them, for every size the loader reads: the image never
// leaves the frame, and its visible part is centred or pinned as it should be.
TEST(TargaPlacement, LimitsForEverySize) {
    for (int w = 1; w <= 1024; ++w) {
        for (int h = 1; h <= 1024; ++h) {
            const targa::Area p = targa::automatic_placement(w, h);
            const int shown_w = std::min(w, frame_width);
            const int shown_h = std::min(h, frame_height);
            ASSERT_EQ(p.left, (frame_width - shown_w) / 2) << w;
            ASSERT_EQ(p.top, (frame_height - shown_h) / 2) << h;
            ASSERT_EQ(p.width, shown_w) << w;
            ASSERT_EQ(p.height, shown_h) << h;
        }
    }
}

TEST(TargaPlacement, FrameRowsAndColumnsOfKnownSizes) {
    struct Case {
        int w, h, first_column, last_column, first_row, last_row;
    };
    for (const Case& c : {Case{640, 480, 0, 639, 0, 479}, Case{320, 200, 160, 479, 140, 339},
                          Case{1, 1, 319, 319, 239, 239}, Case{3, 3, 318, 320, 238, 240},
                          Case{639, 479, 0, 638, 0, 478}, Case{512, 512, 64, 575, 0, 479},
                          Case{1024, 1024, 0, 639, 0, 479}}) {
        const Loaded loaded = load(picture_file(c.w, c.h, false, false));
        for (int row = 0; row < frame_height; ++row) {
            for (int column = 0; column < frame_width; ++column) {
                const bool inside = column >= c.first_column && column <= c.last_column &&
                                    row >= c.first_row && row <= c.last_row;
                ASSERT_EQ(loaded.at(column, row) != untouched, inside)
                    << c.w << " x " << c.h << " at column " << column << " row " << row;
            }
        }
    }
}

// The picture's top rows show whichever way it is stored; a bottom-left 1024-row image has
// its first 544 stored rows read and not written.
TEST(TargaPlacement, TallImagesShowTheirTopRows) {
    const Loaded bottom = load(picture_file(512, 1024, false, false));
    const Loaded top = load(picture_file(512, 1024, true, false));
    EXPECT_EQ(*bottom.frame, *top.frame);
    EXPECT_EQ(bottom.at(64, 0), word_at(0, 0));
    EXPECT_EQ(bottom.at(64 + 511, 479), word_at(511 / 4 * 4, 479));
}

} // namespace
} // namespace kafto::testing
