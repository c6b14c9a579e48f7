// SPDX-License-Identifier: MIT
// Sequences of pictures coded into a file and read back with the decoder: every frame must
// come back as the picture that was coded, but for the corner pixel 307,199 that no record
// carries, and the decoder must find the file's structure and counts sound. The packets of
// every record are checked too, for the pixels they cover and how they split runs and
// literals, which the decoded pictures alone cannot show.
#include "decoder/decoder.h"
#include "encoder/encoder.h"
#include "format/records.h"
#include "support/picture.h"
#include "support/picture_packets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

using Sequence = std::vector<std::unique_ptr<Picture>>;

constexpr std::size_t corner = frame_pixels - 1;

struct Coded {
    encoder::RecordBytes file;
    std::vector<std::uint32_t> packet_bytes; // per record, as the coder returned them
    std::vector<std::size_t> record_start;
};

Coded code_sequence(const Sequence& pictures, std::uint16_t speed) {
    Coded coded;
    coded.file.resize(encoder::file_header_size);
    std::uint32_t size = 0;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        coded.record_start.push_back(coded.file.size());
        const std::uint32_t bytes =
            k == 0 ? encoder::code_first_frame(*pictures[0], coded.file)
                   : encoder::code_delta_frame(*pictures[k - 1], *pictures[k], coded.file);
        coded.packet_bytes.push_back(bytes);
        size += bytes;
    }
    const auto header = format::write_file_header(
        {.size = size, .frames = static_cast<std::uint16_t>(pictures.size() - 1), .speed = speed});
    std::copy(header.begin(), header.end(), coded.file.begin());
    return coded;
}

// Index of the first pixel (the corner aside) where the pictures differ, or frame_pixels.
std::size_t first_difference(const Picture& a, const Picture& b) {
    for (std::size_t p = 0; p < corner; ++p) {
        if (a[p] != b[p]) return p;
    }
    return frame_pixels;
}

std::size_t bank_last(int bank) {
    return bank == 9 ? corner - 1 : std::size_t{32768} * static_cast<std::size_t>(bank) + 32766;
}

int bank_of(std::size_t pixel) {
    int bank = 0;
    while (bank < 9 && pixel > bank_last(bank)) ++bank;
    return bank;
}

// The packets cover exactly the pixels to code: in a first frame all but the corner; in a
// delta frame the changed ones and the last pixel of each bank 0 to 8 that has a chunk,
// banks 0 to 8 having a chunk exactly when they changed. A run covers pixels that each
// equal the pixel after them, a literal pixels that differ from it, and packets that touch
// are cut only where a run reached 127 pixels or a literal 128 words.
void expect_packets_follow_the_rules(const Picture* previous, const Picture& current,
                                     std::span<const std::uint8_t> record) {
    const RecordPackets listed = list_packets(record);
    std::vector<bool> to_code(frame_pixels, previous == nullptr);
    to_code[corner] = false;
    std::vector<int> expected_banks;
    if (previous) {
        for (std::size_t p = 0; p < corner; ++p) to_code[p] = (*previous)[p] != current[p];
        for (int bank = 0; bank < 9; ++bank) {
            for (std::size_t p = bank == 0 ? 0 : bank_last(bank - 1) + 1; p <= bank_last(bank);
                 ++p) {
                if (to_code[p]) {
                    expected_banks.push_back(bank);
                    to_code[bank_last(bank)] = true;
                    break;
                }
            }
        }
    } else {
        for (int bank = 0; bank < 9; ++bank) expected_banks.push_back(bank);
    }
    expected_banks.push_back(9);
    EXPECT_EQ(listed.banks, expected_banks);

    std::vector<bool> covered(frame_pixels, false);
    const Packet* before = nullptr;
    for (const Packet& packet : listed.packets) {
        for (std::size_t p = packet.first; p < packet.first + packet.count; ++p) {
            ASSERT_TRUE(p < corner && bank_of(p) == packet.bank && !covered[p])
                << "packet at pixel " << packet.first << " of bank " << packet.bank
                << " covers pixel " << p << " out of place";
            covered[p] = true;
            ASSERT_EQ(current[p] == current[p + 1], packet.run)
                << (packet.run ? "run" : "literal") << " packet at pixel " << packet.first
                << " covers pixel " << p;
        }
        if (before && before->bank == packet.bank &&
            before->first + before->count == packet.first && before->run == packet.run) {
            ASSERT_EQ(before->count, packet.run ? 127u : 128u)
                << "touching packets at pixels " << before->first << " and " << packet.first;
        }
        before = &packet;
    }
    const auto mismatch = std::mismatch(covered.begin(), covered.end(), to_code.begin());
    EXPECT_EQ(mismatch.first, covered.end())
        << "pixel " << (mismatch.first - covered.begin())
        << (*mismatch.first ? " is coded but should not be" : " should be coded but is not");
}

void expect_round_trip(const Sequence& pictures) {
    const Coded coded = code_sequence(pictures, 7);
    decoder::Reader reader(coded.file);
    format::FileHeader header;
    decoder::Error error;
    ASSERT_TRUE(reader.read_header(header, error)) << decoder::describe(error);
    EXPECT_EQ(header.frames, pictures.size() - 1);
    EXPECT_EQ(header.speed, 7);

    auto picture = make_picture(0);
    for (std::size_t k = 0; k < pictures.size(); ++k) {
        SCOPED_TRACE("frame record " + std::to_string(k));
        decoder::FrameInfo info;
        ASSERT_EQ(reader.next_frame(*picture, info, error), decoder::Reader::Next::frame)
            << decoder::describe(error);
        EXPECT_EQ(info.packet_bytes, coded.packet_bytes[k]);
        const std::size_t start = coded.record_start[k];
        const std::size_t end =
            k + 1 < pictures.size() ? coded.record_start[k + 1] : coded.file.size();
        expect_packets_follow_the_rules(k == 0 ? nullptr : pictures[k - 1].get(), *pictures[k],
                                        std::span(coded.file).subspan(start, end - start));
        const std::size_t p = first_difference(*picture, *pictures[k]);
        ASSERT_EQ(p, frame_pixels)
            << "pixel " << p << " decodes to " << (*picture)[p] << ", coded " << (*pictures[k])[p];
    }
    decoder::FrameInfo info;
    EXPECT_EQ(reader.next_frame(*picture, info, error), decoder::Reader::Next::end)
        << decoder::describe(error);
}

std::unique_ptr<Picture> copy_of(const Picture& picture) {
    return std::make_unique<Picture>(picture);
}

std::unique_ptr<Picture> noise(std::mt19937& random, std::uint16_t mask) {
    auto picture = make_picture();
    for (auto& pixel : *picture) pixel = static_cast<std::uint16_t>(random() & mask);
    return picture;
}

// Horizontal stretches of one value with lengths up to max_length, values from a few.
std::unique_ptr<Picture> stripes(std::mt19937& random, std::size_t max_length, int values) {
    auto picture = make_picture();
    std::size_t p = 0;
    while (p < frame_pixels) {
        const std::size_t length = 1 + random() % max_length;
        const auto value = static_cast<std::uint16_t>(random() % values * 0x0421);
        for (std::size_t k = 0; k < length && p < frame_pixels; ++k) (*picture)[p++] = value;
    }
    return picture;
}

// Changes count pixels of the previous picture at random; a change may copy a
// neighbour's value, so changed stretches meet runs of unchanged pixels of equal value.
std::unique_ptr<Picture> sparse_change(std::mt19937& random, const Picture& previous,
                                       std::size_t count) {
    auto picture = copy_of(previous);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t p = random() % frame_pixels;
        const std::size_t stretch = 1 + random() % 6;
        const auto value = random() % 2 ? (*picture)[(p + stretch) % frame_pixels]
                                        : static_cast<std::uint16_t>(random() & 0xFFFF);
        for (std::size_t q = p; q < p + stretch && q < frame_pixels; ++q) (*picture)[q] = value;
    }
    return picture;
}

struct SequenceCase {
    std::string name;
    std::function<Sequence(std::mt19937&)> make;
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RoundTrip, every_frame_decodes_to_its_picture) {
    std::mt19937 random(20240601);
    expect_round_trip(GetParam().make(random));
}

Sequence independent_noise(std::mt19937& random) {
    Sequence s;
    for (int k = 0; k < 3; ++k) s.push_back(noise(random, 0xFFFF));
    s.push_back(copy_of(*s[0])); // ring frame
    return s;
}

// Two values only: half the pixels stay from frame to frame, giving many short skips,
// short runs and literals, and runs that continue into unchanged pixels.
Sequence two_value_noise(std::mt19937& random) {
    Sequence s;
    for (int k = 0; k < 4; ++k) s.push_back(noise(random, 0x0001));
    return s;
}

Sequence sparse_changes(std::mt19937& random) {
    Sequence s;
    s.push_back(stripes(random, 300, 4));
    for (std::size_t count : {1, 2, 40, 700, 5000, 0, 60000}) {
        s.push_back(sparse_change(random, *s.back(), count));
    }
    s.push_back(copy_of(*s[0]));
    return s;
}

Sequence long_runs(std::mt19937& random) {
    Sequence s;
    s.push_back(make_picture(0x1234));
    for (std::size_t max_length : {40000, 2000, 300, 130})
        s.push_back(stripes(random, max_length, 3));
    s.push_back(make_picture(0x1234));
    return s;
}

// Single odd pixels and pairs inside long runs: a run's end is found exactly, wherever in
// the stretch the odd pixel lies.
Sequence dots_in_runs(std::mt19937& random) {
    Sequence s;
    for (int k = 0; k < 4; ++k) {
        auto picture = stripes(random, 3000, 2);
        for (int dot = 0; dot < 3000; ++dot) {
            const std::size_t p = random() % (frame_pixels - 1);
            const auto value = static_cast<std::uint16_t>(random());
            (*picture)[p] = value;
            if (k % 2) (*picture)[p + 1] = value;
        }
        s.push_back(std::move(picture));
    }
    return s;
}

// Edits right around every bank boundary and the frame's end: runs that reach a bank's
// last pixel, literals that end there, changes on either side of it.
Sequence bank_boundaries(std::mt19937& random) {
    Sequence s;
    s.push_back(make_picture(0));
    const std::size_t boundaries[] = {32767,  65535,  98303,  131071, 163839,
                                      196607, 229375, 262143, 294911, corner};
    for (int round = 0; round < 6; ++round) {
        auto picture = copy_of(*s.back());
        for (std::size_t boundary : boundaries) {
            for (std::size_t p = boundary - 300; p < boundary + 300 && p < frame_pixels; ++p) {
                if (random() % 3 == 0) (*picture)[p] = static_cast<std::uint16_t>(random() % 3);
            }
        }
        s.push_back(std::move(picture));
    }
    return s;
}

// Changes separated by gaps of exactly 255, 256, 257 and longer unchanged pixels.
Sequence skip_lengths(std::mt19937& random) {
    Sequence s;
    s.push_back(noise(random, 0x7FFF));
    auto picture = copy_of(*s.back());
    std::size_t p = 3;
    for (std::size_t gap : {0, 1, 254, 255, 256, 257, 511, 512, 4000, 32000, 255, 256}) {
        p += gap;
        if (p >= frame_pixels) break;
        (*picture)[p] ^= 0x0100;
        ++p;
    }
    s.push_back(std::move(picture));
    s.push_back(copy_of(*s.back())); // no change: the empty frame
    return s;
}

// Nearly every pixel changes, as in a zooming fractal: stretches of kept, of equal and of
// differing pixels follow in random order, mostly short, so that they start everywhere against
// the 64-pixel map words, with lengths at every limit of the packets and of the coder's quick
// path: literals of 8, 9, 16 and 17 words, runs of 127 and 128 pixels (a stretch of 128 equal
// pixels, then of 129), literals of 128 and 129 words, skips of 255 and 256 pixels.
Sequence short_stretches(std::mt19937& random) {
    const std::size_t lengths[] = {1,  1,  1,  1,  2,  2,  3,   4,   5,   7,   8,  9,
                                   10, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256};
    Sequence s;
    s.push_back(noise(random, 0x7FFF));
    for (int k = 0; k < 3; ++k) {
        auto picture = copy_of(*s.back());
        std::size_t p = 0;
        while (p < frame_pixels) {
            const std::size_t length = lengths[random() % std::size(lengths)];
            const auto kind = random() % 3; // kept, equal, differing
            const auto value = static_cast<std::uint16_t>(0x8000 | random());
            for (std::size_t q = p; q < p + length && q < frame_pixels; ++q) {
                if (kind == 1) (*picture)[q] = value;
                if (kind == 2) (*picture)[q] = static_cast<std::uint16_t>(0x8000 | random());
            }
            p += length;
        }
        s.push_back(std::move(picture));
    }
    return s;
}

INSTANTIATE_TEST_SUITE_P(Sequences, RoundTrip,
                         ::testing::Values(SequenceCase{"independent_noise", independent_noise},
                                           SequenceCase{"two_value_noise", two_value_noise},
                                           SequenceCase{"sparse_changes", sparse_changes},
                                           SequenceCase{"long_runs", long_runs},
                                           SequenceCase{"dots_in_runs", dots_in_runs},
                                           SequenceCase{"bank_boundaries", bank_boundaries},
                                           SequenceCase{"skip_lengths", skip_lengths},
                                           SequenceCase{"short_stretches", short_stretches}),
                         [](const auto& info) { return info.param.name; });

TEST(RoundTrip, records_appended_to_one_vector_keep_their_bytes) {
    std::mt19937 random(5);
    Sequence s;
    s.push_back(noise(random, 0x00FF));
    for (int k = 0; k < 12; ++k) s.push_back(sparse_change(random, *s.back(), 20));
    const Coded together = code_sequence(s, 0);
    Bytes separate;
    for (std::size_t k = 0; k < s.size(); ++k) {
        encoder::RecordBytes record;
        if (k == 0)
            encoder::code_first_frame(*s[0], record);
        else
            encoder::code_delta_frame(*s[k - 1], *s[k], record);
        separate.insert(separate.end(), record.begin(), record.end());
    }
    EXPECT_TRUE(same_bytes(std::span(together.file).subspan(encoder::file_header_size), separate));
}

} // namespace
} // namespace kafto::testing
