// SPDX-License-Identifier: MIT
// Delta frame records, byte for byte.
#include "encoder/encoder.h"
#include "support/picture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kafto::testing {
namespace {

using Pixels = std::vector<std::pair<std::size_t, std::uint16_t>>;

// Layout of a chunk, little-endian throughout: a 4-byte size, a 2-byte type, a word that counts
// the chunk's count and skip words, the bank byte, then the payload. The size leaves out itself
// and the type, so it is 5 here: 2 + 1 + 2 for the one count word, which is 0.
const Bytes empty_bank_9_chunk = hex("05 00 00 00 1B 00 01 00 09 00 00");

// The frame header takes 16 bytes, and `chunks` must include bank 9's chunk, which is expected
// even when that bank did not change.
Bytes frame_header(int chunks) {
    return concat(
        {hex("16 00 00 00 FA F1"), le16(static_cast<std::uint16_t>(chunks)), Bytes(8, 0)});
}

// Codes into an empty buffer, so the result starts at the frame header and can be compared from
// offset 0. The coder's return value is handed over only when the caller passes a pointer.
Bytes code_delta(const Picture& previous, const Picture& current,
                 std::uint32_t* packet_bytes = nullptr) {
    encoder::RecordBytes out;
    const std::uint32_t bytes = encoder::code_delta_frame(previous, current, out);
    if (packet_bytes) *packet_bytes = bytes;
    return Bytes(out.begin(), out.end());
}

// 16 header bytes and the 11 bytes of the empty bank 9 chunk make the 27.
TEST(DeltaFrame, equal_pictures_give_the_27_byte_empty_frame) {
    auto noise = make_picture();
    std::mt19937 random(7);
    for (auto& pixel : *noise) pixel = static_cast<std::uint16_t>(random());
    const auto black = make_picture(0);
    for (const Picture* picture : {black.get(), noise.get()}) {
        // Starts at a wrong value so that the expected 0 can only come from the coder.
        std::uint32_t packet_bytes = 1;
        const Bytes out = code_delta(*picture, *picture, &packet_bytes);
        EXPECT_TRUE(same_bytes(out, concat({frame_header(1), empty_bank_9_chunk})));
        EXPECT_EQ(packet_bytes, 0u);
    }
}

// Pixel 307,199 is the last of the frame and lies behind bank 9's last pixel, so a change there
// alone must leave the same bytes as no change.
TEST(DeltaFrame, corner_pixel_is_never_coded) {
    const auto previous = make_picture(0);
    auto current = make_picture(0);
    (*current)[307199] = 0x7FFF;
    EXPECT_TRUE(
        same_bytes(code_delta(*previous, *current), concat({frame_header(1), empty_bank_9_chunk})));
}

// A run of five white pixels, a blue and a green one over black: the bank's last pixel is
// coded although it did not change, after a skip word.
TEST(DeltaFrame, small_changes_in_bank_0) {
    const auto previous = make_picture(0);
    auto current = make_picture(0);
    for (std::size_t p = 10; p <= 14; ++p) (*current)[p] = 0x7FFF;
    (*current)[20] = 0x001F;
    (*current)[21] = 0x03E0;
    std::uint32_t packet_bytes = 0;
    // A run covers pixels equal to the pixel after them. Pixels 10 to 13 are therefore a run of 4
    // behind skip byte 0A, and pixel 14, followed by black, is a literal of 1, written FF (256 -
    // 1). Skip 05 and FE then give pixels 20 and 21. The 32,744 unchanged pixels 22 to 32,765
    // become the skip word 0x10000 - 32,744 = 0x8018, and a new count word precedes the run of 1
    // for pixel 32,766.
    const Bytes expected = concat({frame_header(2),
                                   hex("1B 00 00 00  1B 00  03 00  00  03 00"
                                       "0A 04 FF 7F  00 FF FF 7F  05 FE 1F 00 E0 03"
                                       "18 80  01 00  00 01 00 00"),
                                   empty_bank_9_chunk});
    ASSERT_EQ(expected.size(), 60u);
    EXPECT_TRUE(same_bytes(code_delta(*previous, *current, &packet_bytes), expected));
    // The returned total leaves out skip bytes, count words and skip words: 3 bytes for a run or a
    // literal of one word, 5 for the literal of two.
    EXPECT_EQ(packet_bytes, 3u + 3 + 5 + 3);
}

// Each case sets `both` in the previous and the current picture, `changed` in the current
// one only, over black, and gives the chunks that follow the frame header.
struct DeltaCase {
    std::string name;
    Pixels both;
    Pixels changed;
    // Chunk count for the frame header: 2 when bank 0 or 1 changed, since bank 9 always follows,
    // and 1 when only bank 9 did.
    int chunks;
    std::string expected;
};

void PrintTo(const DeltaCase& c, std::ostream* os) {
    *os << c.name;
}

class DeltaRecords : public ::testing::TestWithParam<DeltaCase> {};

TEST_P(DeltaRecords, bytes) {
    const DeltaCase& c = GetParam();
    auto previous = make_picture(0);
    auto current = make_picture(0);
    // `both` goes into the two pictures alike, so these pixels count as unchanged but still decide
    // whether the pixel before them ends in a run or a literal.
    for (const auto& [pixel, value] : c.both) (*previous)[pixel] = (*current)[pixel] = value;
    for (const auto& [pixel, value] : c.changed) (*current)[pixel] = value;
    EXPECT_TRUE(same_bytes(code_delta(*previous, *current),
                           concat({frame_header(c.chunks), hex(c.expected)})));
}

// Pixel first + k gets value + step * k, cut to 16 bits. With step 0 the stretch can form a run;
// with step 1 neighbours differ and it must be literals.
Pixels stretch(std::size_t first, std::size_t count, std::uint16_t value, int step = 0) {
    Pixels pixels;
    for (std::size_t k = 0; k < count; ++k) {
        pixels.emplace_back(first + k, static_cast<std::uint16_t>(value + step * k));
    }
    return pixels;
}

// Each value is a little-endian word, low byte first, so 128 ends the text as "80 00". The high
// digit is printed in decimal, which equals hex only while v / 16 is below 10.
std::string words_1_to_128() {
    std::string text;
    for (int v = 1; v <= 128; ++v)
        text += " " + std::to_string(v / 16) + "0123456789ABCDEF"[v % 16] + " 00";
    return text;
}

// The same bytes as empty_bank_9_chunk, as text to append to a case. The leading space keeps it
// apart from the bytes before it.
const std::string empty9 = " 05 00 00 00 1B 00 01 00 09 00 00";

// A skip of up to 255 pixels fits the packet's skip byte. 256 needs the word 0x10000 - 256 =
// 0xFF00, and the count word before it is 0 because no packet precedes it. In bank 9, pixel
// 295,211 lies 300 past the bank's start, hence 0xFED4. A literal of n words is written 256 - n,
// so 80 is the longest, 128. Pixel 104 joins the run when unchanged pixel 105 has its value,
// giving a run of 5; otherwise it is a run of 4 and a literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeltaRecords,
    ::testing::Values(
        DeltaCase{"skip_of_255_is_a_skip_byte",
                  {},
                  {{255, 0x1234}},
                  2,
                  "11 00 00 00 1B 00 03 00 00  01 00  FF FF 34 12  02 81  01 00  00 01 00 00" +
                      empty9},
        DeltaCase{"skip_of_256_is_a_skip_word_after_count_word_0",
                  {},
                  {{256, 0x1234}},
                  2,
                  "15 00 00 00 1B 00 05 00 00  00 00  00 FF  01 00  00 FF 34 12"
                  "03 81  01 00  00 01 00 00" +
                      empty9},
        DeltaCase{"bank_whose_only_change_is_its_last_pixel",
                  {},
                  {{65534, 9}},
                  2,
                  "0D 00 00 00 1B 00 03 00 01  00 00  01 80  01 00  00 FF 09 00" + empty9},
        DeltaCase{"changed_run_runs_on_into_unchanged_pixel_of_same_value",
                  {{105, 0x3333}},
                  stretch(100, 5, 0x3333),
                  2,
                  "11 00 00 00 1B 00 03 00 00  01 00  64 05 33 33  6B 80  01 00  00 01 00 00" +
                      empty9},
        DeltaCase{"changed_run_before_unchanged_pixel_of_other_value",
                  {{105, 0x1111}},
                  stretch(100, 5, 0x3333),
                  2,
                  "15 00 00 00 1B 00 03 00 00  02 00  64 04 33 33  00 FF 33 33  6B 80  01 00"
                  "00 01 00 00" +
                      empty9},
        DeltaCase{"changed_literal_cut_at_128_words",
                  {},
                  stretch(10, 129, 1, 1),
                  2,
                  "13 01 00 00 1B 00 03 00 00  02 00  0A 80" + words_1_to_128() +
                      " 00 FF 81 00  8D 80  01 00  00 01 00 00" + empty9},
        DeltaCase{"bank_9_skip_byte_counts_from_pixel_294911",
                  {},
                  {{294921, 0x42}},
                  1,
                  "09 00 00 00 1B 00 01 00 09  01 00  0A FF 42 00"},
        DeltaCase{"bank_9_skip_word_counts_from_pixel_294911",
                  {},
                  {{295211, 0x42}},
                  1,
                  "0D 00 00 00 1B 00 03 00 09  00 00  D4 FE  01 00  00 FF 42 00"},
        DeltaCase{"bank_9_last_pixel_is_compared_with_the_corner",
                  {},
                  stretch(307198, 2, 7),
                  1,
                  "0D 00 00 00 1B 00 03 00 09  00 00  01 D0  01 00  00 01 07 00"},
        DeltaCase{"bank_9_last_pixel_unchanged_is_not_coded",
                  {},
                  {{307197, 7}},
                  1,
                  "0D 00 00 00 1B 00 03 00 09  00 00  02 D0  01 00  00 FF 07 00"}),
    [](const auto& info) { return info.param.name; });

// Changing only the first or only the last pixel of each bank shows the bank ranges: bank 0
// covers 0 to 32,766, bank b 32,768 b - 1 to 32,768 b + 32,766, bank 9 ends at 307,198.
TEST(DeltaFrame, bank_ranges) {
    const auto previous = make_picture(0);
    for (int bank = 0; bank < 10; ++bank) {
        SCOPED_TRACE(bank);
        // Bank 0 needs its own case: the formula would give 0 - 1, which wraps in unsigned
        // arithmetic. It is thus one pixel shorter than banks 1 to 8.
        const std::size_t first = bank == 0 ? 0 : 32768u * bank - 1;
        // For bank 9 the general formula would give 327,678, past the end of the picture.
        const std::size_t last = bank == 9 ? 307198 : 32768u * bank + 32766;
        // A braced byte list does not accept a plain int without a cast, as that would be a
        // narrowing conversion.
        const auto b = static_cast<std::uint8_t>(bank);
        auto current = make_picture(0);
        (*current)[last] = 9;
        // Coded before the last pixel is set back to black, so each result shows a single changed
        // pixel.
        const Bytes with_last = code_delta(*previous, *current);
        (*current)[last] = 0;
        (*current)[first] = 9;
        const Bytes with_first = code_delta(*previous, *current);

        // last - first unchanged pixels, then the changed last pixel as a literal.
        const auto skip_to_last = static_cast<std::uint16_t>(0x10000 - (last - first));
        // For bank 1, last - first is 32,767 and the skip word 0x8001. The size 0D is 3 bytes of
        // count and bank plus 10 of payload.
        const Bytes last_chunk = concat({hex("0D 00 00 00 1B 00 03 00"),
                                         {b},
                                         hex("00 00"),
                                         le16(skip_to_last),
                                         hex("01 00 00 FF 09 00")});
        // When bank 9 itself changed, its chunk takes the place of the empty one, so the frame
        // holds one chunk and not two.
        EXPECT_TRUE(same_bytes(with_last, concat({frame_header(bank == 9 ? 1 : 2), last_chunk,
                                                  bank == 9 ? Bytes{} : empty_bank_9_chunk})));

        // Skip byte 0 and the changed first pixel; banks 0 to 8 then code their last pixel
        // (a run of 1, since the next bank's first pixel is black too).
        const Bytes first_chunk =
            bank == 9 ? hex("09 00 00 00 1B 00 01 00 09 01 00 00 FF 09 00")
                      : concat({hex("11 00 00 00 1B 00 03 00"),
                                {b},
                                hex("01 00 00 FF 09 00"),
                                le16(static_cast<std::uint16_t>(0x10000 - (last - first - 1))),
                                hex("01 00 00 01 00 00")});
        // Bank 9 stops after its first pixel: unlike banks 0 to 8, it does not code an unchanged
        // last pixel.
        EXPECT_TRUE(same_bytes(with_first, concat({frame_header(bank == 9 ? 1 : 2), first_chunk,
                                                   bank == 9 ? Bytes{} : empty_bank_9_chunk})));
    }
}

TEST(DeltaFrame, unchanged_banks_get_no_chunk) {
    const auto previous = make_picture(0);
    auto current = make_picture(0);
    (*current)[3 * 32768 + 100] = 1;
    (*current)[7 * 32768 + 100] = 1;
    const Bytes out = code_delta(*previous, *current);
    EXPECT_TRUE(same_bytes(std::span(out).first(16), frame_header(3)));
    const auto chunks = split_chunks(out);
    // Must stop the test on failure, since the chunks are indexed below.
    ASSERT_EQ(chunks.size(), 3u);
    // Byte 8 of a chunk is the bank, after 4 bytes of size, 2 of type and 2 of word count.
    EXPECT_EQ(chunks[0][8], 3);
    EXPECT_EQ(chunks[1][8], 7);
    EXPECT_TRUE(same_bytes(chunks[2], empty_bank_9_chunk));
    // Header and chunks add up to the whole record, so nothing lies between or behind them.
    EXPECT_EQ(16 + chunks[0].size() + chunks[1].size() + chunks[2].size(), out.size());
}

// Every pixel changed to one value: runs of 127 behind skip byte 0, never crossing a bank end.
TEST(DeltaFrame, runs_stop_at_every_bank_end) {
    const auto previous = make_picture(0);
    const auto current = make_picture(0x1111);
    Bytes expected = frame_header(10);
    for (int bank = 0; bank < 10; ++bank) {
        const Bytes run127 = hex("00 7F 11 11");
        // Bank 9 has 12,288 pixels, 96 * 127 + 96, so 97 packets. Bank 0 has 32,767, 258 * 127 +
        // 1, and banks 1 to 8 have one more, so 259 packets each.
        const Bytes payload = bank == 9
                                  ? concat({le16(97), repeat(run127, 96), hex("00 60 11 11")})
                                  : concat({le16(259), repeat(run127, 258),
                                            bank == 0 ? hex("00 01 11 11") : hex("00 02 11 11")});
        // At most 3 + 2 + 259 * 4 = 1,041, so the upper half of the size can be written as zero.
        const auto size = static_cast<std::uint16_t>(3 + payload.size());
        expected = concat({expected,
                           le16(size),
                           hex("00 00 1B 00 01 00"),
                           {static_cast<std::uint8_t>(bank)},
                           payload});
    }
    std::uint32_t packet_bytes = 0;
    EXPECT_TRUE(same_bytes(code_delta(*previous, *current, &packet_bytes), expected));
    // 9 * 259 + 97 = 2,428 packets of 3 bytes, the skip bytes not counted.
    EXPECT_EQ(packet_bytes, 7284u);
}

// A A B B A A ... over a picture that differs everywhere: one packet per pixel, so banks 1
// to 8 carry the count word 0x8000, which is a count and not a skip word.
TEST(DeltaFrame, alternating_pairs_give_count_word_0x8000) {
    const auto previous = make_picture(0x0C0C);
    auto current = make_picture();
    // The first pixel of a pair equals the next one and is a run of 1; the second differs from it
    // and is a literal of 1. The kinds alternate, so no two packets join.
    for (std::size_t p = 0; p < frame_pixels; ++p) (*current)[p] = (p / 2) % 2 ? 0x0B0B : 0x0A0A;
    const Bytes out = code_delta(*previous, *current);
    EXPECT_TRUE(same_bytes(std::span(out).first(16), frame_header(10)));
    const auto chunks = split_chunks(out);
    ASSERT_EQ(chunks.size(), 10u);
    EXPECT_TRUE(same_bytes(chunks[0].first(11), hex("01 00 02 00 1B 00 01 00 00 FF 7F")));
    // 32,768 packets give the count 0x8000. No skip word can have that value: at most 32,767
    // pixels of a bank precede a coded one, which gives 0x8001. The size is 5 + 32,768 * 4 =
    // 0x20005 and needs its upper half.
    for (std::size_t bank = 1; bank < 9; ++bank) {
        SCOPED_TRACE(bank);
        EXPECT_TRUE(same_bytes(chunks[bank].first(11), concat({hex("05 00 02 00 1B 00 01 00"),
                                                               {static_cast<std::uint8_t>(bank)},
                                                               hex("00 80")})));
    }
    EXPECT_TRUE(same_bytes(chunks[9].first(11), hex("05 C0 00 00 1B 00 01 00 09 00 30")));
    // Bank 1 starts at pixel 32,767, the second of a B pair, so its first packet is a literal.
    EXPECT_TRUE(same_bytes(chunks[1].subspan(11, 16),
                           hex("00 FF 0B 0B  00 01 0A 0A  00 FF 0A 0A  00 01 0B 0B")));
}

} // namespace
} // namespace kafto::testing
