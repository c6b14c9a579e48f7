// SPDX-License-Identifier: MIT
// The first frame record, byte for byte (the file header's bytes are format_records_test's).
#include "encoder/encoder.h"
#include "format/records.h"
#include "support/picture.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <string>
#include <utility>
#include <vector>

namespace kafto::testing {
namespace {

const Bytes first_frame_header = hex("16 00 00 00 FA F1 0A 00  00 00 00 00 00 00 00 00");

Bytes chunk(std::uint16_t type, std::uint16_t num_packets, int bank, const Bytes& payload) {
    const auto size = static_cast<std::uint32_t>(3 + payload.size());
    return concat({le16(static_cast<std::uint16_t>(size)),
                   le16(static_cast<std::uint16_t>(size >> 16)),
                   le16(type),
                   le16(num_packets),
                   {static_cast<std::uint8_t>(bank)},
                   payload});
}

Bytes run(int count, std::uint16_t value) {
    return concat({{static_cast<std::uint8_t>(count)}, le16(value)});
}

// Every bank of a one-colour picture is runs of 127 and a short last run: runs never cross
// a bank's end, bank 0 is one pixel short and bank 9 ends before the frame's last pixel.
class UniformPicture : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(UniformPicture, runs_stop_at_every_bank_end) {
    const std::uint16_t value = GetParam();
    const auto picture = make_picture(value);
    Bytes expected = first_frame_header;
    for (int bank = 0; bank < 10; ++bank) {
        const Bytes payload =
            bank == 9
                ? concat({le16(97), repeat(run(127, value), 96), run(96, value)})
                : concat({le16(259), repeat(run(127, value), 258), run(bank == 0 ? 1 : 2, value)});
        expected = concat({expected, chunk(25, 1, bank, payload)});
    }
    ASSERT_EQ(expected.size(), 7410u);

    encoder::RecordBytes out;
    EXPECT_EQ(encoder::code_first_frame(*picture, out), 7284u);
    EXPECT_TRUE(same_bytes(out, expected));

    const auto chunks = split_chunks(out);
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_EQ(chunks[0].size(), 782u + 6);
    EXPECT_EQ(chunks[8].size(), 782u + 6);
    EXPECT_EQ(chunks[9].size(), 296u + 6);
}

INSTANTIATE_TEST_SUITE_P(Values, UniformPicture,
                         ::testing::Values(std::uint16_t{0x0000}, std::uint16_t{0x7FFF},
                                           std::uint16_t{0x8001}),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "word_%04X", unsigned(info.param));
                             return std::string(name);
                         });

TEST(FirstFrame, record_is_appended_after_what_out_holds) {
    const auto picture = make_picture(0);
    encoder::RecordBytes out{0xAA, 0xBB};
    encoder::code_first_frame(*picture, out);
    ASSERT_EQ(out.size(), 2u + 7410);
    EXPECT_TRUE(same_bytes(std::span(out).first(18), concat({hex("AA BB"), first_frame_header})));
}

TEST(FirstFrame, single_uniform_image_file_is_7565_bytes) {
    const auto picture = make_picture(0);
    encoder::RecordBytes file(encoder::file_header_size);
    const std::uint32_t size = encoder::code_first_frame(*picture, file) +
                               encoder::code_delta_frame(*picture, *picture, file);
    const auto header = format::write_file_header({.size = size, .frames = 1, .speed = 0});
    std::copy(header.begin(), header.end(), file.begin());
    EXPECT_EQ(file.size(), 7565u);
    EXPECT_EQ(size, 7284u);
    EXPECT_TRUE(same_bytes(std::span(file).first(8), hex("74 1C 00 00 44 AF 01 00")));
}

// Pixels 0 to 2 blue, 3 green, 4 and 5 red, the rest black.
TEST(FirstFrame, mixed_start_of_bank_0) {
    auto picture = make_picture(0);
    (*picture)[0] = (*picture)[1] = (*picture)[2] = 0x001F;
    (*picture)[3] = 0x03E0;
    (*picture)[4] = (*picture)[5] = 0x7C00;

    encoder::RecordBytes out;
    encoder::code_first_frame(*picture, out);
    const Bytes bank0 = concat({hex("19 03 00 00  19 00  01 00  00  06 01"
                                    "02 1F 00  FE 1F 00 E0 03  01 00 7C  FF 00 7C"),
                                repeat(hex("7F 00 00"), 257), hex("7A 00 00")});
    ASSERT_GE(out.size(), 16 + bank0.size());
    EXPECT_TRUE(same_bytes(std::span(out).first(16), first_frame_header));
    EXPECT_TRUE(same_bytes(std::span(out).subspan(16, bank0.size()), bank0));
}

// Packets at the start or the end of one bank's payload for small pictures that show how
// the coder splits runs and literals.
struct PacketCase {
    std::string name;
    std::vector<std::pair<std::size_t, std::uint16_t>> pixels; // set over a black picture
    int bank;
    bool at_end; // expected bytes end the chunk (else they follow its count word)
    std::string expected;
};

void PrintTo(const PacketCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstFramePackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(FirstFramePackets, payload) {
    const PacketCase& c = GetParam();
    auto picture = make_picture(0);
    for (const auto& [pixel, value] : c.pixels) (*picture)[pixel] = value;
    encoder::RecordBytes out;
    encoder::code_first_frame(*picture, out);
    const auto chunks = split_chunks(out);
    ASSERT_EQ(chunks.size(), 10u);
    const auto payload = chunks[static_cast<std::size_t>(c.bank)].subspan(11);
    const Bytes expected = hex(c.expected);
    ASSERT_GE(payload.size(), expected.size());
    EXPECT_TRUE(same_bytes(
        c.at_end ? payload.last(expected.size()) : payload.first(expected.size()), expected));
}

std::vector<std::pair<std::size_t, std::uint16_t>> stretch(std::size_t first, std::size_t count,
                                                           std::uint16_t value, int step = 0) {
    std::vector<std::pair<std::size_t, std::uint16_t>> pixels;
    for (std::size_t k = 0; k < count; ++k) {
        pixels.emplace_back(first + k, static_cast<std::uint16_t>(value + step * k));
    }
    return pixels;
}

std::string literal_1_to_128() {
    std::string text = "80";
    for (int v = 1; v <= 128; ++v)
        text += " " + std::to_string(v / 16) + "0123456789ABCDEF"[v % 16] + " 00";
    return text;
}

PacketCase with(PacketCase c, std::vector<std::pair<std::size_t, std::uint16_t>> more) {
    c.pixels.insert(c.pixels.end(), more.begin(), more.end());
    return c;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstFramePackets,
    ::testing::Values(
        // 128 pixels of 5, one of 6, one of 7: the 128th 5 opens the literal.
        with({"run_of_127_then_literal_from_the_128th_pixel", stretch(0, 128, 5), 0, false,
              "7F 05 00  FD 05 00 06 00 07 00  7F 00 00"},
             {{128, 6}, {129, 7}}),
        // Values 1 to 129: literals are cut at 128 words.
        PacketCase{"literal_cut_at_128_words", stretch(0, 129, 1, 1), 0, false,
                   literal_1_to_128() + " FF 81 00  7F 00 00"},
        // 1, five 2s, 3: run of 4, the fifth 2 starts the literal.
        with({"five_equal_pixels_between_different_ones", stretch(1, 5, 2), 0, false,
              "FF 01 00  04 02 00  FE 02 00 03 00  7F 00 00"},
             {{0, 1}, {6, 3}}),
        // Bank 0's last pixel (32,766) equals bank 1's first (32,767): it ends a run.
        PacketCase{"bank_last_pixel_equal_to_next_bank_first_is_a_run", stretch(32766, 2, 5), 0,
                   true, "7E 00 00  FF 00 00  01 05 00"},
        PacketCase{"next_bank_starts_with_the_pixel_after_the_last", stretch(32766, 2, 5), 1, false,
                   "FF 05 00  7F 00 00"},
        PacketCase{"bank_last_pixel_different_from_next_bank_first_is_a_literal",
                   stretch(32766, 1, 5), 0, true, "7E 00 00  FE 00 00 05 00"},
        // Bank 9's last pixel (307,198) is compared with the uncoded pixel 307,199.
        PacketCase{"frame_last_coded_pixel_equal_to_corner_is_a_run", stretch(307198, 2, 9), 9,
                   true, "FF 00 00  01 09 00"},
        with({"corner_pixel_is_never_coded", stretch(307198, 1, 9), 9, true, "FE 00 00 09 00"},
             {{307199, 3}})),
    [](const auto& info) { return info.param.name; });

// A A B B A A ...: every pixel is its own packet, so banks 1 to 8 hold 32,768 packets and
// their count word is 0x8000.
TEST(FirstFrame, alternating_pairs_give_count_word_0x8000) {
    auto picture = make_picture();
    for (std::size_t p = 0; p < frame_pixels; ++p) (*picture)[p] = (p / 2) % 2 ? 0x0B0B : 0x0A0A;
    encoder::RecordBytes out;
    encoder::code_first_frame(*picture, out);
    const auto chunks = split_chunks(out);
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_TRUE(same_bytes(chunks[0].first(11), hex("02 80 01 00 19 00 01 00 00 FF 7F")));
    for (std::size_t bank = 1; bank < 9; ++bank) {
        SCOPED_TRACE(bank);
        EXPECT_TRUE(same_bytes(chunks[bank].first(11), concat({hex("05 80 01 00 19 00 01 00"),
                                                               {static_cast<std::uint8_t>(bank)},
                                                               hex("00 80")})));
    }
    EXPECT_TRUE(same_bytes(chunks[9].first(11), hex("05 90 00 00 19 00 01 00 09 00 30")));
    // Bank 1 begins at pixel 32,767, the second of a pair.
    EXPECT_TRUE(
        same_bytes(chunks[1].subspan(11, 12), hex("FF 0B 0B  01 0A 0A  FF 0A 0A  01 0B 0B")));
}

} // namespace
} // namespace kafto::testing
