// SPDX-License-Identifier: MIT
// The decoder against hand-built files (tests/fixtures/decoder/make_fixtures.py): valid ones
// decode to the pictures their packets describe, and every kind of malformation is found
// at its byte offset with its message.
#include "decoder/decoder.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using kafto::frame_pixels;
using kafto::Picture;
using kafto::decoder::decode;
using kafto::decoder::Error;
using kafto::decoder::FrameInfo;
using kafto::decoder::Reader;
using kafto::format::bank_range;
using kafto::format::FileHeader;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;

// The outcome of reading a file record by record. The frames vector keeps the records that came
// before a failure, and ok turns true only when the reader reports the end, so error matters only
// while ok is false.
struct Walk {
    FileHeader header;
    std::vector<FrameInfo> frames;
    bool ok = false;
    Error error;
};

// Unlike decode(), which hands back pictures, this gathers the FrameInfo of each record, so tests
// can check offsets, lengths and chunk lists. One FrameInfo serves every call, and push_back
// copies it before the next record overwrites it. The loop has no step limit: it relies on the
// reader to report an end or an error.
Walk walk(const std::vector<std::uint8_t>& bytes) {
    Walk result;
    Reader reader(bytes);
    if (!reader.read_header(result.header, result.error)) return result;
    // The same picture must go to every call, since a delta record changes only some pixels and
    // builds on what the earlier records left.
    auto picture = std::make_unique<Picture>();
    FrameInfo info;
    for (;;) {
        const auto next = reader.next_frame(*picture, info, result.error);
        if (next == Reader::Next::error) return result;
        if (next == Reader::Next::end) break;
        result.frames.push_back(info);
    }
    result.ok = true;
    return result;
}

// The pictures deltas.fli codes, frame by frame, from the packets the script wrote.
std::vector<Picture> deltas_pictures() {
    std::vector<Picture> frames(4);
    // The vector is sized once and never grows, which keeps this reference valid while the later
    // frames are filled in.
    Picture& p = frames[0];
    p.fill(0);
    p[0] = p[1] = p[2] = 0x001F;
    p[3] = 0x03E0;
    p[4] = p[5] = 0x7C00;
    // Each frame starts as a copy of the one before, so only the pixels that its delta record
    // changes are written out.
    frames[1] = p;
    for (int i = 10; i <= 14; ++i) frames[1][i] = 0x7FFF;
    frames[1][20] = 0x001F;
    frames[1][21] = 0x03E0;
    frames[2] = frames[1];
    // This frame touches four banks. Bank 0 ends at pixel 32766 and banks 1 to 8 hold 32768 pixels
    // each, so bank 3 starts at 32767 + 2 * 32768 = 98303 and the 128 pixels from 98558 lie inside
    // it.
    frames[2][256] = 0x7FFF;
    // The 128 values all differ (0, 0x0101, 0x0202 up to 0x7F7F), so a pixel that is dropped,
    // repeated or shifted shows as a mismatch.
    for (int i = 0; i < 128; ++i)
        frames[2][98558 + i] = static_cast<std::uint16_t>((i * 257) & 0x7FFF);
    // Pixel 294910 is the last of bank 8, 294911 the first of bank 9 and 307198 the last of bank
    // 9, so a bank boundary that is off by one puts a colour in the wrong place.
    for (int i = 294905; i <= 294910; ++i) frames[2][i] = 0x1111;
    frames[2][294911] = 0x2222;
    frames[2][307198] = 0x8421;
    frames[3] = frames[2];
    return frames;
}

// One colour fills every bank, which makes each length in the file easy to work out by hand. The
// walk checks the structure first, then decode() checks the pixels.
TEST(Decoder, UniformFileGivesOneColourAndItsStructure) {
    const auto bytes = read_bytes(decoder_fixture("uniform.fli"));
    const Walk w = walk(bytes);
    ASSERT_TRUE(w.ok) << describe(w.error);
    // The header's size counts packet bytes alone, without headers or control words: nine banks of
    // 777 bytes and one of 291 make 7284, the sum that packet_bytes gives for the first record.
    EXPECT_EQ(w.header.size, 7284u);
    EXPECT_EQ(w.header.frames, 1);
    EXPECT_EQ(w.header.speed, 0);
    // One closing record follows the frames the header announces, so a frame count of 1 goes with
    // two records.
    ASSERT_EQ(w.frames.size(), 2u);
    EXPECT_EQ(w.frames[0].offset, 128u);
    // That is 16 bytes of frame header, nine chunks of 788 and a last one of 302. A chunk takes up
    // 6 bytes more than its size field says, hence 782 + 6 and 296 + 6.
    EXPECT_EQ(w.frames[0].length, 7410u);
    EXPECT_EQ(w.frames[0].chunks, 10);
    EXPECT_EQ(w.frames[0].packet_bytes, 7284u);
    ASSERT_EQ(w.frames[0].chunk_list.size(), 10u);
    for (int b = 0; b < 10; ++b) {
        const auto& chunk = w.frames[0].chunk_list[b];
        EXPECT_EQ(chunk.bank, b);
        EXPECT_EQ(chunk.type, 25);
        EXPECT_EQ(chunk.offset, 144u + 788u * b);
        // Five of these bytes are num_packets, the bank and the count word; the other 777, or 291
        // for bank 9, are packets. Bank 9 needs fewer because it holds 12288 pixels, not 32768.
        EXPECT_EQ(chunk.size, b == 9 ? 296u : 782u);
    }
    EXPECT_EQ(w.frames[1].offset, 7538u);
    // The closing record is 16 bytes of frame header and one 11-byte chunk without packets.
    EXPECT_EQ(w.frames[1].length, 27u);
    EXPECT_EQ(w.frames[1].packet_bytes, 0u);

    FileHeader header;
    std::vector<Picture> frames;
    Error error;
    ASSERT_TRUE(decode(bytes, header, frames, error)) << describe(error);
    ASSERT_EQ(frames.size(), 2u);
    for (const Picture& frame : frames) {
        for (std::size_t i = 0; i + 1 < frame_pixels; ++i) ASSERT_EQ(frame[i], 0x03E0) << i;
        EXPECT_EQ(frame[frame_pixels - 1], 0) << "pixel 307,199 is in no bank";
    }
}

TEST(Decoder, DeltaRecordsChangeOnlyTheirPixels) {
    const auto bytes = read_bytes(decoder_fixture("deltas.fli"));
    FileHeader header;
    std::vector<Picture> frames;
    Error error;
    ASSERT_TRUE(decode(bytes, header, frames, error)) << describe(error);
    EXPECT_EQ(header.speed, 5);
    EXPECT_EQ(header.frames, 3);
    const auto expected = deltas_pictures();
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            ASSERT_EQ(frames[f][i], expected[f][i]) << "frame " << f << " pixel " << i;
        }
    }

    // Equal pictures do not show how the changes were coded, so the records are walked as well.
    const Walk w = walk(bytes);
    ASSERT_TRUE(w.ok) << describe(w.error);
    ASSERT_EQ(w.frames.size(), 4u);
    EXPECT_EQ(w.frames[1].length, 60u);
    EXPECT_EQ(w.frames[1].packet_bytes, 3u + 3u + 5u + 3u); // run, literal 1, literal 2, run
    std::vector<int> banks;
    for (const auto& chunk : w.frames[2].chunk_list) banks.push_back(chunk.bank);
    // Banks without a change have no chunk in a delta record. Bank 9 has to come last in each one.
    EXPECT_EQ(banks, (std::vector<int>{0, 3, 8, 9}));
    EXPECT_EQ(w.frames[3].length, 27u);
}

// 0x8000 is 32768, the largest count allowed, and skip words begin right above it at 0x8001. As a
// signed 16-bit number it is negative, so a test of the sign alone would take it for a skip.
TEST(Decoder, CountWord0x8000IsACountNotASkip) {
    const auto bytes = read_bytes(decoder_fixture("count_word_0x8000.fli"));
    FileHeader header;
    std::vector<Picture> frames;
    Error error;
    ASSERT_TRUE(decode(bytes, header, frames, error)) << describe(error);
    // The values run 0, 0x7C01, 2, 0x7C03 and so on: neighbours always differ, so no two of them
    // could share a run packet.
    for (std::uint32_t i = 0; i < 32768; ++i) {
        const std::uint16_t value = i % 2 ? 0x7C00 | (i & 0x3FF) : i & 0x3FF;
        ASSERT_EQ(frames[0][bank_range(1).first + i], value) << i;
    }
    // These are the pixels just before and just after bank 1; a bank that starts or ends one pixel
    // off would overwrite one of them.
    EXPECT_EQ(frames[0][bank_range(0).end - 1], 0);
    EXPECT_EQ(frames[0][bank_range(2).first], 0);
}

TEST(Decoder, LastPixelKeepsWhatThePictureHeld) {
    const auto bytes = read_bytes(decoder_fixture("uniform.fli"));
    Reader reader(bytes);
    FileHeader header;
    Error error;
    ASSERT_TRUE(reader.read_header(header, error));
    auto picture = std::make_unique<Picture>();
    // The fill colour differs from the file's single colour, so a pixel the decoder leaves alone
    // can be told from one it wrote.
    picture->fill(0x5555);
    FrameInfo info;
    ASSERT_EQ(reader.next_frame(*picture, info, error), Reader::Next::frame);
    EXPECT_EQ((*picture)[frame_pixels - 2], 0x03E0);
    EXPECT_EQ((*picture)[frame_pixels - 1], 0x5555);
}

struct Malformed {
    const char* file;
    std::size_t offset;
    const char* what;
};

class DecoderMalformed : public testing::TestWithParam<Malformed> {};

// Each broken file goes through the reader and through decode(), and both must stop with the same
// message. The offset is compared for the reader's walk.
TEST_P(DecoderMalformed, NamesTheOffsetAndTheFault) {
    const Malformed& c = GetParam();
    const Walk w = walk(read_bytes(decoder_fixture(c.file)));
    ASSERT_FALSE(w.ok);
    EXPECT_EQ(w.error.what, c.what);
    EXPECT_EQ(w.error.offset, c.offset);

    FileHeader header;
    std::vector<Picture> frames;
    Error error;
    EXPECT_FALSE(decode(read_bytes(decoder_fixture(c.file)), header, frames, error));
    EXPECT_EQ(error.what, c.what);
}

// Offsets: uniform.fli has its first record at 128 (chunks at 144 + 788 b), its ring frame
// at 7538 (chunk at 7554) and ends at 7565; deltas.fli's records stand at 128, 7549, 7609
// and 7971. make_fixtures.py prints the offset of every fault it writes.
const Malformed malformed_cases[] = {
    {"header_cut_short.fli", 100, "the file ends inside the 128-byte file header"},
    {"header_magic_wrong.fli", 4, "file header magic 0x44AF, expected 0xAF44"},
    {"width_not_640.fli", 8, "width 320, expected 640"},
    {"height_not_480.fli", 10, "height 200, expected 480"},
    {"depth_not_16.fli", 12, "depth 15, expected 16"},
    {"flags_not_0.fli", 14, "flags 0x0003, expected 0"},
    {"header_reserved_not_0.fli", 100, "reserved byte 0x01 in the file header, expected 0"},
    {"no_frame_record.fli", 128,
     "the file ends after the file header, before the first frame record"},
    {"frame_header_cut_short.fli", 128, "frame header needs 16 bytes, only 10 remain"},
    {"frame_size_field_not_22.fli", 128, "frame header size field 7410, expected 22"},
    {"frame_magic_wrong.fli", 132, "frame magic 0xF1FB, expected 0xF1FA"},
    {"first_frame_9_chunks.fli", 134, "first frame record has 9 chunks, expected 10"},
    {"frame_reserved_not_0.fli", 139, "reserved byte 0x80 in the frame header, expected 0"},
    {"delta_0_chunks.fli", 7544, "delta frame record has 0 chunks, expected 1 to 10"},
    {"delta_11_chunks.fli", 7544, "delta frame record has 11 chunks, expected 1 to 10"},
    {"chunk_header_cut_short.fli", 144, "chunk header and prefix need 9 bytes, only 5 remain"},
    {"chunk_size_below_5.fli", 144, "chunk size 4 is less than 5"},
    {"chunk_size_past_file.fli", 7554,
     "chunk size 100 runs past the end of the file: 5 bytes follow the chunk header"},
    {"chunk_size_too_large.fli", 7538,
     "the payload ends here, but chunk size 298 leaves 2 more bytes in the chunk"},
    {"chunk_size_too_small.fli", 929, "run packet runs past the end of the chunk"},
    {"delta_type_in_first_frame.fli", 148, "chunk type 27 in the first frame record, expected 25"},
    {"first_frame_type_in_delta.fli", 7558, "chunk type 25 in a delta frame record, expected 27"},
    {"first_frame_banks_out_of_order.fli", 940,
     "chunk 1 of the first frame record has bank 2, expected 1"},
    {"bank_above_9.fli", 7562, "bank 10 out of range 0 to 9"},
    {"delta_ends_without_bank_9.fli", 7562,
     "last chunk of a delta frame record has bank 5, expected 9"},
    {"delta_banks_not_increasing.fli", 7937,
     "bank 2 after bank 3: delta chunks come in strictly increasing bank order"},
    {"first_frame_num_packets_2.fli", 150, "num_packets 2 in a first-frame chunk, expected 1"},
    {"num_packets_even.fli", 7571,
     "num_packets 4 is even: a delta chunk holds a count word, then skip word and count word "
     "pairs"},
    {"num_packets_above_control_words.fli", 7598,
     "the chunk ends after 3 control words, but num_packets is 5"},
    {"num_packets_below_control_words.fli", 7590,
     "the payload ends here, but chunk size 27 leaves 8 more bytes in the chunk"},
    {"count_word_0_in_first_frame.fli", 153,
     "count word 0 in a first-frame chunk, expected 1 to 32768"},
    {"count_word_out_of_range.fli", 7574,
     "control word 0x8001 where a count word (0 to 32768) must stand"},
    {"skip_word_out_of_range.fli", 7590,
     "control word 0xFF80 where a skip word (0x8001 to 0xFF00) must stand"},
    {"empty_group_after_skip_word.fli", 7592,
     "count word 0 after a skip word: that packet group is empty"},
    {"count_byte_0.fli", 155, "count byte 0"},
    {"run_past_bank_end.fli", 929,
     "run packet of 2 pixels at pixel 32766 runs past pixel 32766, the last of bank 0"},
    {"skip_past_bank_end.fli", 7963,
     "skip word of 12287 pixels moves to pixel 307199, past pixel 307198, the last of bank 9"},
    {"first_frame_leaves_pixels_unset.fli", 929,
     "the packets of bank 0 end at pixel 32765, short of its last pixel 32766"},
    {"frames_above_records.fli", 7565,
     "the file ends after 2 frame records, but frames 2 in the header means 3"},
    {"frames_below_records.fli", 7971,
     "another frame record follows the 3 that frames 2 in the header announces"},
    {"trailing_bytes.fli", 7565, "5 trailing bytes after the last frame record"},
    {"header_size_wrong.fli", 0,
     "size 7283 in the header, but the frame records hold 7284 packet bytes"},
};

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, so a file can stand in the table only once.
INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderMalformed, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<Malformed>& info) {
                             std::string name = info.param.file;
                             // Cuts the four characters of ".fli", whose dot gtest would refuse:
                             // "count_byte_0.fli" becomes "count_byte_0".
                             name.resize(name.size() - 4);
                             return name;
                         });

TEST(DecoderDescribe, GivesTheOffsetInDecimalAndHex) {
    // 0x1DA6 is 7424 + 166 = 7590. The call needs no using declaration for describe, as it is
    // found through the namespace of its Error argument.
    EXPECT_EQ(describe(Error{7590, "count byte 0"}), "offset 7590 (0x1DA6): count byte 0");
}

} // namespace
