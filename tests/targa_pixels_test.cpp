// SPDX-License-Identifier: MIT
// What the loader writes for each kind of pixel: the colour rules, colour maps and what is
// passed over, run-length packets, files that end early, and the run-length pixel that one
// load hands to the next.
#include "images/targa/convert.h"
#include "images/targa/runlength.h"
#include "images/targa/targa.h"
#include "support/row_decoding.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kafto::testing {
namespace {

using kafto::Status;
using targa::LoaderState;
using Words = std::vector<std::uint16_t>;

// The words of a one-row image of `width` pixels, where automatic placement puts it.
Words row_words(const Loaded& loaded, int width, int row = 239) {
    Words words;
    const int left = (frame_width - width) / 2;
    for (int x = 0; x < width; ++x) words.push_back(loaded.at(left + x, row));
    return words;
}

Words load_row(const TargaHeader& h, const Bytes& pixels, const Bytes& cmap = {},
               LoaderState* state = nullptr) {
    const Loaded loaded = load(targa_file(h, pixels, cmap), state);
    EXPECT_EQ(loaded.result.status, Status::ok);
    return row_words(loaded, h.width);
}

TargaHeader image(std::uint8_t type, std::uint8_t depth, std::int16_t width) {
    TargaHeader h;
    h.image_type = type;
    h.depth = depth;
    h.width = width;
    return h;
}

TargaHeader mapped(std::uint8_t type, std::uint8_t depth, std::int16_t width, std::uint16_t entries,
                   std::uint8_t bits) {
    TargaHeader h = image(type, depth, width);
    h.cmap_type = entries > 0 ? 1 : 0;
    h.cmap_length = entries;
    h.cmap_bits = bits;
    return h;
}

TEST(TargaTrueColour, KeepsTheTopFiveBitsOfEachChannel) {
    const Words expected = {0x7FFF, 0x0000, 0x7D81};
    const Bytes triples = {0xFF, 0xFF, 0xFF, 0x07, 0x07, 0x07, 0x0D, 0x64, 0xFF};
    EXPECT_EQ(load_row(image(2, 24, 3), triples), expected);
    EXPECT_EQ(load_row(image(10, 24, 3), concat({{0x02}, triples})), expected);
    // A 32-bit pixel's fourth byte plays no part.
    const Bytes quads = {0xFF, 0xFF, 0xFF, 0x00, 0x07, 0x07, 0x07, 0xFF, 0x0D, 0x64, 0xFF, 0x80};
    EXPECT_EQ(load_row(image(2, 32, 3), quads), expected);
    EXPECT_EQ(load_row(image(10, 32, 3), concat({{0x02}, quads})), expected);
}

// The row converter packs several pixels a step; every row length gives each pixel its own.
TEST(TargaTrueColour, EveryRowLengthPacksEachPixel) {
    std::mt19937 random(3);
    for (int stride : {3, 4}) {
        for (std::size_t n = 0; n <= 13; ++n) {
            Bytes row(n * std::size_t(stride));
            for (auto& b : row) b = std::uint8_t(random());
            Words out(n + 1, untouched);
            targa::convert_truecolour_row(row, stride, std::span(out).first(n));
            for (std::size_t i = 0; i < n; ++i) {
                const auto* p = &row[i * std::size_t(stride)];
                EXPECT_EQ(out[i], targa::pack_triple(p[0], p[1], p[2])) << stride << " " << n;
            }
            EXPECT_EQ(out[n], untouched);
        }
    }
}

TEST(TargaTrueColour, SixteenBitPixelsAreStoredAsTheyAre) {
    const Words words = {0xFFFF, 0x8000, 0x7C1F, 0x0001};
    Bytes stored;
    for (auto w : words) stored = concat({stored, le16(w)});
    EXPECT_EQ(load_row(image(2, 16, 4), stored), words);
    EXPECT_EQ(load_row(image(2, 15, 4), stored), words);
    EXPECT_EQ(load_row(image(10, 16, 4), concat({{0x03}, stored})), words);
    EXPECT_EQ(load_row(image(10, 16, 4), concat({{0x83}, le16(0xFFFF)})), Words(4, 0xFFFF));
}

TEST(TargaGrey, LevelsGoThroughTheGreyRamp) {
    const Bytes levels = {0, 7, 8, 128, 255};
    const Words expected = {0x0000, 0x0000, 0x0421, 0x4210, 0x7FFF};
    EXPECT_EQ(load_row(image(3, 8, 5), levels), expected);
    EXPECT_EQ(load_row(image(11, 8, 5), concat({{0x04}, levels})), expected);
}

TEST(TargaColourMap, EntriesOfTwoThreeAndFourBytes) {
    // Two-byte entries lose bit 15; the others pack blue, green, red.
    EXPECT_EQ(load_row(mapped(1, 8, 2, 2, 16), {0, 1}, {0x1F, 0x7C, 0xE0, 0x83}),
              (Words{0x7C1F, 0x03E0}));
    EXPECT_EQ(load_row(mapped(1, 8, 2, 2, 24), {1, 0}, {0x0D, 0x64, 0xFF, 0xFF, 0xFF, 0xFF}),
              (Words{0x7FFF, 0x7D81}));
    EXPECT_EQ(load_row(mapped(9, 8, 2, 1, 32), {0x81, 0}, {0x0D, 0x64, 0xFF, 0x42}),
              (Words{0x7D81, 0x7D81}));
}

TEST(TargaColourMap, TwoByteIndexSelectsByItsLowByte) {
    Bytes map;
    for (std::uint16_t i = 0; i < 6; ++i) map = concat({map, le16(std::uint16_t(0x0100 + i))});
    EXPECT_EQ(load_row(mapped(1, 16, 2, 6, 16), concat({le16(0x0105), le16(0xFF02)}), map),
              (Words{0x0105, 0x0102}));
    EXPECT_EQ(load_row(mapped(9, 16, 2, 6, 16), concat({{0x81}, le16(0x0305)}), map),
              (Words{0x0105, 0x0105}));
}

TEST(TargaColourMap, FirstEntryIndexIsIgnored) {
    TargaHeader h = mapped(1, 8, 3, 2, 16);
    h.first_entry = 16;
    // The map's first entry is entry 0; entry 16 keeps its grey-ramp value.
    EXPECT_EQ(load_row(h, {0, 1, 16}, concat({le16(0x1234), le16(0x0042)})),
              (Words{0x1234, 0x0042, 0x0842}));
}

TEST(TargaColourMap, EntriesBeyond256ArePassedOver) {
    Bytes map;
    for (int i = 0; i < 300; ++i) map = concat({map, le16(std::uint16_t(i))});
    EXPECT_EQ(load_row(mapped(1, 8, 3, 300, 16), {255, 0, 44}, map),
              (Words{0x00FF, 0x0000, 0x002C}));
}

TEST(TargaColourMap, MissingMapShowsTheGreyRamp) {
    EXPECT_EQ(load_row(mapped(1, 8, 2, 0, 24), {128, 255}), (Words{0x4210, 0x7FFF}));
    // A length with colour-map type 0 is no map: the pixels follow the header.
    TargaHeader h = mapped(1, 8, 2, 0, 24);
    h.cmap_length = 5;
    EXPECT_EQ(load_row(h, {128, 8}), (Words{0x4210, 0x0421}));
}

TEST(TargaColourMap, MapOfOtherKindsIsPassedOver) {
    const Bytes pixel = {0x0D, 0x64, 0xFF};
    EXPECT_EQ(load_row(mapped(2, 24, 1, 3, 24), pixel, Bytes(9, 0xEE)), Words{0x7D81});
    EXPECT_EQ(load_row(mapped(10, 24, 1, 3, 32), concat({{0x80}, pixel}), Bytes(12, 0xEE)),
              Words{0x7D81});
    // 15-bit entries take 2 bytes each, as the format stores them.
    EXPECT_EQ(load_row(mapped(2, 24, 1, 3, 15), pixel, Bytes(6, 0xEE)), Words{0x7D81});
    EXPECT_EQ(load_row(mapped(2, 16, 1, 16, 15), le16(0x8123), Bytes(32, 0xEE)), Words{0x8123});
    // A grey image keeps the grey ramp whatever map its file carries.
    EXPECT_EQ(load_row(mapped(3, 8, 2, 2, 16), {128, 8}, Bytes(4, 0xEE)), (Words{0x4210, 0x0421}));
}

TEST(TargaColourMap, MapCutShortReadsMissingBytesAsZero) {
    // Entry 0 gets blue 0x0D, green 0x64 and a red of 0; the pixels are missing too, and a
    // missing index is 0.
    const Bytes file = targa_file(mapped(1, 8, 3, 4, 24), {}, {0x0D, 0x64});
    const Loaded loaded = load(file);
    EXPECT_EQ(loaded.result.status, Status::ok);
    EXPECT_EQ(row_words(loaded, 3), Words(3, 0x0181));
}

TEST(TargaUncompressed, MissingBytesReadAsZero) {
    EXPECT_EQ(load_row(image(2, 24, 3), {0x0D, 0x64, 0xFF, 0x0D, 0x64}),
              (Words{0x7D81, 0x0181, 0x0000}));
    EXPECT_EQ(load_row(image(2, 16, 3), {0x34, 0x92, 0xFF}), (Words{0x9234, 0x00FF, 0x0000}));
    // A missing index selects entry 0 of the map.
    EXPECT_EQ(load_row(mapped(1, 8, 3, 2, 16), {1}, concat({le16(0x1111), le16(0x2222)})),
              (Words{0x2222, 0x1111, 0x1111}));
    // Whole rows missing: a bottom-left 2 x 2 image stores its bottom row first.
    TargaHeader h = image(3, 8, 2);
    h.height = 2;
    h.top_origin = false;
    const Loaded loaded = load(targa_file(h, {255, 255}));
    EXPECT_EQ(loaded.result.status, Status::ok);
    EXPECT_EQ(row_words(loaded, 2, 239), Words(2, 0x0000));
    EXPECT_EQ(row_words(loaded, 2, 240), Words(2, 0x7FFF));

    // A row cut short, then a row wholly missing: nothing of the first shows in the second.
    h.height = 3;
    h.top_origin = true;
    const Loaded cut = load(targa_file(h, {8, 8, 255}));
    EXPECT_EQ(row_words(cut, 2, 238), Words(2, 0x0421));
    EXPECT_EQ(row_words(cut, 2, 239), (Words{0x7FFF, 0x0000}));
    EXPECT_EQ(row_words(cut, 2, 240), Words(2, 0x0000));
}

TEST(TargaRunLength, PacketsRunOnIntoTheNextRow) {
    const Bytes v = {0x0D, 0x64, 0xFF};
    const Bytes w = {0xFF, 0xFF, 0xFF};
    TargaHeader h = image(10, 24, 3);
    h.height = 2;
    // A run of 5 fills a 3-pixel row and 2 pixels of the next; a raw pixel ends it.
    const Bytes pixels = concat({{0x84}, v, {0x00}, w});
    const Loaded top = load(targa_file(h, pixels));
    EXPECT_EQ(row_words(top, 3, 239), Words(3, 0x7D81));
    EXPECT_EQ(row_words(top, 3, 240), (Words{0x7D81, 0x7D81, 0x7FFF}));
    h.top_origin = false;
    const Loaded bottom = load(targa_file(h, pixels));
    EXPECT_EQ(row_words(bottom, 3, 240), Words(3, 0x7D81));
    EXPECT_EQ(row_words(bottom, 3, 239), (Words{0x7D81, 0x7D81, 0x7FFF}));
}

TEST(TargaRunLength, LongestPackets) {
    // 0x7F: 128 raw pixels; 0xFF: a run of 128; 0x80: a run of 1; 0x00: 1 raw pixel.
    Bytes raw = {0x7F};
    Words expected;
    for (int i = 0; i < 128; ++i) {
        raw = concat({raw, le16(std::uint16_t(i * 3))});
        expected.push_back(std::uint16_t(i * 3));
    }
    const Bytes pixels =
        concat({raw, {0xFF}, le16(0x1111), {0x80}, le16(0x2222), {0x00}, le16(0x3333)});
    for (int i = 0; i < 128; ++i) expected.push_back(0x1111);
    expected.push_back(0x2222);
    expected.push_back(0x3333);
    EXPECT_EQ(load_row(image(10, 16, 258), pixels), expected);
}

TEST(TargaRunLength, EndOfDataRepeatsTheLastValue) {
    // 20 pixels, data for 10.
    Bytes levels = {0x09};
    for (std::uint8_t i = 0; i < 10; ++i) levels.push_back(std::uint8_t(8 * i));
    Words expected;
    for (int i = 0; i < 20; ++i) expected.push_back(std::uint16_t((std::min(i, 9)) * 0x421));
    EXPECT_EQ(load_row(image(11, 8, 20), levels), expected);
    // Also when the file stops inside a raw packet, or after a packet header.
    EXPECT_EQ(load_row(image(10, 16, 4), concat({{0x03}, le16(0x1234)})), Words(4, 0x1234));
    EXPECT_EQ(load_row(image(10, 16, 4), concat({{0x00}, le16(0x1234), {0x81}})), Words(4, 0x1234));
}

TEST(TargaRunLength, ValueCutShortReplacesOnlyItsFirstBytes) {
    // The second value has blue and green only; its red stays from the first value.
    const Bytes pixels = {0x00, 0x0D, 0x64, 0xFF, 0x00, 0x11, 0x22};
    EXPECT_EQ(load_row(image(10, 24, 3), pixels), (Words{0x7D81, 0x7C82, 0x7C82}));
}

TEST(TargaRunLength, CurrentPixelCarriesIntoTheNextImage) {
    LoaderState state;
    EXPECT_EQ(load_row(image(10, 24, 1), {0x80, 0x0D, 0x64, 0xFF}, {}, &state), Words{0x7D81});
    EXPECT_EQ(state.pixelbuf[0], 0x0D);
    // Uncompressed images leave it alone.
    EXPECT_EQ(load_row(image(2, 24, 1), {0x00, 0x00, 0x00}, {}, &state), Words{0x0000});
    // A run-length image with no pixel data shows the carried value...
    EXPECT_EQ(load_row(image(10, 24, 2), {}, {}, &state), Words(2, 0x7D81));
    LoaderState fresh;
    EXPECT_EQ(load_row(image(10, 24, 2), {}, {}, &fresh), Words(2, 0x0000));
    // ...and one cut inside its first value keeps the carried bytes after the cut.
    EXPECT_EQ(load_row(image(10, 16, 2), {0x00, 0x34}, {}, &state), Words(2, 0x6434));
    EXPECT_EQ(load_row(image(11, 8, 2), {}, {}, &state), Words(2, 0x18C6));
}

TEST(TargaRunLength, EachImageStartsWithAPacketHeader) {
    LoaderState state;
    // This image ends 127 pixels into a run of 128...
    load_row(image(10, 16, 1), concat({{0xFF}, le16(0x1111)}), {}, &state);
    // ...and the next one still begins with a header of its own.
    EXPECT_EQ(load_row(image(10, 16, 2), concat({{0x01}, le16(0x2222), le16(0x3333)}), {}, &state),
              (Words{0x2222, 0x3333}));
}

TEST(TargaRunLengthSource, PacketsCostWhatTheFormatSays) {
    std::array<std::uint8_t, 4> pixelbuf{};
    const Bytes raw = {0x01, 1, 2, 3, 4, 5, 6};
    targa::RunLengthSource source(raw, 3, pixelbuf);
    source.next_pixel();
    EXPECT_EQ(pixelbuf, (std::array<std::uint8_t, 4>{1, 2, 3, 0}));
    source.next_pixel();
    EXPECT_EQ(pixelbuf, (std::array<std::uint8_t, 4>{4, 5, 6, 0}));
    EXPECT_EQ(source.position(), 7u);

    const Bytes run = {0x83, 7, 8, 9, 0x00};
    targa::RunLengthSource runs(run, 3, pixelbuf);
    for (int i = 0; i < 4; ++i) {
        runs.next_pixel();
        EXPECT_EQ(pixelbuf, (std::array<std::uint8_t, 4>{7, 8, 9, 0}));
        EXPECT_EQ(runs.position(), 4u);
    }
}

// The row decoder takes whole packets at a time; it must deliver exactly what one call per
// pixel delivers, however the packets fall and wherever the data stops.
TEST(TargaRunLengthSource, RowsMatchPixelByPixel) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int bytes_per_pixel = 1 + trial % 4;
        const std::size_t width = 1 + random() % 40;
        Bytes data;
        while (data.size() < 400) {
            const bool is_run = random() % 2 == 0;
            const std::uint8_t count = std::uint8_t(random() % (trial % 3 == 0 ? 128 : 6));
            data.push_back(std::uint8_t(count | (is_run ? 0x80 : 0)));
            for (int i = 0; i < (is_run ? 1 : count + 1) * bytes_per_pixel; ++i)
                data.push_back(std::uint8_t(random()));
        }
        data.resize(random() % data.size());
        ASSERT_EQ(row_decoding_mismatch(data, bytes_per_pixel, width, 12, {1, 2, 3, 4}), "")
            << "trial " << trial;
    }
}

} // namespace
} // namespace kafto::testing
