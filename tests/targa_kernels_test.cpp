// SPDX-License-Identifier: MIT
// The loader's vector kernels for true colour against its portable path: the same frame,
// the same result and the same run-length pixel handed on, for every instruction set this
// processor runs, on rows and packets of every shape, and wherever the data stops.
#include "images/targa/targa.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kafto::testing {
namespace {

struct Shape {
    std::uint8_t image_type; // 2 plain, 10 run-length
    std::uint8_t depth;      // 24 or 32
    std::int16_t width;
    std::int16_t height;
    bool top_origin;
};

std::string describe(const Shape& s) {
    return "type " + std::to_string(s.image_type) + " depth " + std::to_string(s.depth) + " " +
           std::to_string(s.width) + "x" + std::to_string(s.height) +
           (s.top_origin ? " top" : " bottom");
}

Bytes make_file(const Shape& s, std::size_t longest, std::mt19937& random) {
    const TargaHeader h = targa_header(s.image_type, s.depth, s.width, s.height, s.top_origin);
    const std::size_t bytes_per_pixel = s.depth / 8;
    const Bytes values =
        pixel_runs(std::size_t(s.width) * std::size_t(s.height), bytes_per_pixel, longest, random);
    return targa_file(h, s.image_type == 10 ? run_length(values, bytes_per_pixel) : values);
}

struct Outcome {
    Loaded loaded;
    targa::LoaderState state;
};

Outcome load_with(std::span<const std::uint8_t> file, InstructionSet set) {
    Outcome outcome;
    outcome.state.pixelbuf = {0x11, 0x22, 0x33, 0x44}; // as a load before would have left it
    outcome.loaded.frame = std::make_unique<Picture>();
    outcome.loaded.frame->fill(untouched);
    outcome.loaded.result = targa::load_image(file, *outcome.loaded.frame, outcome.state, set);
    return outcome;
}

void expect_same(const Outcome& fast, const Outcome& portable, const std::string& what) {
    EXPECT_EQ(fast.loaded.result.status, portable.loaded.result.status) << what;
    EXPECT_EQ(fast.loaded.result.pixelbuf_written, portable.loaded.result.pixelbuf_written) << what;
    EXPECT_EQ(fast.loaded.result.pixelbuf_used, portable.loaded.result.pixelbuf_used) << what;
    EXPECT_EQ(fast.state.pixelbuf, portable.state.pixelbuf) << what;
    const auto mismatch = std::mismatch(fast.loaded.frame->begin(), fast.loaded.frame->end(),
                                        portable.loaded.frame->begin());
    EXPECT_TRUE(mismatch.first == fast.loaded.frame->end())
        << what << ": first different word " << (mismatch.first - fast.loaded.frame->begin());
}

// The image at its own size, rows of its own width one after the other.
struct WholeOutcome {
    std::vector<std::uint16_t> words;
    targa::LoadResult result;
    targa::LoaderState state;
};

WholeOutcome load_whole_with(std::span<const std::uint8_t> file, InstructionSet set) {
    WholeOutcome outcome;
    outcome.state.pixelbuf = {0x11, 0x22, 0x33, 0x44};
    outcome.result = targa::load_whole_image(file, outcome.words, outcome.state, set);
    return outcome;
}

void expect_same_whole(const WholeOutcome& fast, const WholeOutcome& portable,
                       const std::string& what) {
    EXPECT_EQ(fast.result.status, portable.result.status) << what;
    EXPECT_EQ(fast.result.pixelbuf_written, portable.result.pixelbuf_written) << what;
    EXPECT_EQ(fast.result.pixelbuf_used, portable.result.pixelbuf_used) << what;
    EXPECT_EQ(fast.state.pixelbuf, portable.state.pixelbuf) << what;
    const auto mismatch =
        std::mismatch(fast.words.begin(), fast.words.end(), portable.words.begin());
    EXPECT_TRUE(fast.words.size() == portable.words.size() && mismatch.first == fast.words.end())
        << what << ": first different word " << (mismatch.first - fast.words.begin());
}

// Loads file with every instruction set this processor runs, into the frame and at its own
// size, and expects each to give what the portable path gives.
void expect_every_set_like_portable(std::span<const std::uint8_t> file, const std::string& what) {
    const Outcome portable = load_with(file, InstructionSet::portable);
    const WholeOutcome portable_whole = load_whole_with(file, InstructionSet::portable);
    for (InstructionSet set : usable_instruction_sets()) {
        const std::string where = what + " " + instruction_set_name(set);
        expect_same(load_with(file, set), portable, where);
        expect_same_whole(load_whole_with(file, set), portable_whole, where + " at its own size");
    }
}

const Shape shapes[] = {
    {10, 24, 640, 480, true},
    {10, 24, 640, 480, false},
    {10, 32, 640, 480, true},
    {10, 24, 1024, 1024, true},
    {10, 32, 1024, 600, false},
    {10, 24, 333, 17, true},
    {10, 32, 1, 300, true},
    {10, 24, 5, 7, false},
    {2, 24, 640, 480, true},
    {2, 32, 640, 480, false},
    {2, 24, 1024, 3, true},
    {2, 32, 17, 5, true},
    {2, 24, 1, 1, true},
    // As wide as the frame, top row first: decoded straight into the frame's rows, taller
    // than the frame, shorter (placed lower down) and a single row.
    {10, 24, 640, 600, true},
    {10, 32, 640, 100, true},
    {10, 24, 640, 1, true},
};

TEST(TargaKernels, GiveThePortableFrameOnEveryShape) {
    std::mt19937 random(21);
    for (const Shape& shape : shapes) {
        for (std::size_t longest : {1, 3, 20, 300}) {
            const Bytes file = make_file(shape, longest, random);
            expect_every_set_like_portable(file,
                                           describe(shape) + " longest " + std::to_string(longest));
        }
    }
}

// Near the end of the data the kernels hand over to the portable source; cut at every
// length over the last few packets, and in the first packets, where the pixel carried in
// from the load before shows.
TEST(TargaKernels, GiveThePortableFrameWhereverTheDataStops) {
    std::mt19937 random(22);
    for (const Shape& shape : {Shape{10, 24, 37, 40, true}, Shape{10, 32, 37, 40, true},
                               Shape{10, 24, 640, 8, true}, Shape{10, 32, 640, 8, true}}) {
        const Bytes whole = make_file(shape, 9, random);
        for (std::size_t size = 0; size <= whole.size(); ++size) {
            if (size > 80 && size + 700 < whole.size()) continue;
            const Bytes cut(whole.begin(), whole.begin() + long(size));
            expect_every_set_like_portable(cut,
                                           describe(shape) + " cut to " + std::to_string(size));
        }
    }
}

// Packets of every length of both kinds, one after the other, in an image whose rows they
// cross at every offset, the last running on past the image's last pixel: the kernels'
// first step, the steps of longer packets and the row ends all meet each length. Whole, with
// data to spare after it, and cut short within its last packets.
TEST(TargaKernels, GiveThePortableFrameForPacketsOfEveryLength) {
    for (std::uint8_t depth : {24, 32}) {
        const std::size_t bytes_per_pixel = depth / 8;
        Bytes data;
        std::size_t pixels = 0;
        std::uint8_t next = 1;
        const auto value = [&] {
            for (std::size_t b = 0; b < bytes_per_pixel; ++b) data.push_back(next += 37);
        };
        for (std::size_t count = 1; count <= 128; ++count) {
            data.push_back(std::uint8_t(count - 1));
            for (std::size_t k = 0; k < count; ++k) value();
            data.push_back(std::uint8_t(0x80 | (count - 1)));
            value();
            pixels += 2 * count;
        }
        // 640 wide, the rows are decoded straight into the frame's, and the packets run on to
        // the last row's end, where the frame's path stops short of it.
        for (const std::int16_t width : {37, 640}) {
            const auto height = std::int16_t(pixels / std::size_t(width)); // a few pixels short
            const TargaHeader header = targa_header(10, depth, width, height, true);
            const std::string what =
                "depth " + std::to_string(depth) + " width " + std::to_string(width);
            Bytes spare = data;
            spare.insert(spare.end(), 2000, 0);
            expect_every_set_like_portable(targa_file(header, spare), what + " with data to spare");
            for (std::size_t cut = data.size() - 900; cut <= data.size(); cut += 7) {
                const Bytes part(data.begin(), data.begin() + long(cut));
                expect_every_set_like_portable(targa_file(header, part),
                                               what + " cut to " + std::to_string(cut));
            }
        }
    }
}

// Run-length data of at least 16 KB as wide as the frame is decoded by two chains of packets,
// the second started in the middle of the data, which takes the second chain's words once
// the first chain meets it. Files where they meet at once, never, where the second chain
// decodes past the image (its words do not fit) and where its buffer fills first.
TEST(TargaKernels, GiveThePortableFrameWhereTheSecondChainMeetsTheFirstOrNot) {
    struct Case {
        const char* what;
        std::int16_t height;
        Bytes data;
    };
    const auto repeat = [](Bytes packet, std::size_t times) {
        Bytes data;
        for (std::size_t k = 0; k < times; ++k)
            data.insert(data.end(), packet.begin(), packet.end());
        return data;
    };
    // Plain packets of 3 pixels whose every byte is their header: a chain started off a
    // header reads one of their values as a header and keeps the same wrong step, so the
    // chains meet only where the middle falls on a header.
    const Bytes lattice = repeat(Bytes(10, 0x02), 3000);
    // Plain packets of 128 pixels, then runs of 128: the second chain, started among the
    // plain packets, holds more words than its buffer.
    Bytes plain_then_runs = repeat(Bytes(1 + 3 * 128, 0x7F), 150);
    const Bytes runs = repeat({0xFF, 1, 2, 3}, 2400 - 150);
    plain_then_runs.insert(plain_then_runs.end(), runs.begin(), runs.end());
    // Noisy short packets for 40 rows, then as many bytes again of packets past the image.
    std::mt19937 random(23);
    Bytes past_the_image = run_length(pixel_runs(640 * 80, 3, 3, random), 3);
    std::vector<Case> cases = {
        {"chains on a lattice", 14, lattice},
        {"second chain fills its buffer", 480, plain_then_runs},
        {"second chain decodes past the image", 40, past_the_image},
    };
    for (const Case& c : cases) {
        const TargaHeader header = targa_header(10, 24, 640, c.height, true);
        // The middle moves a byte for every two bytes more at the end.
        for (std::size_t spare = 0; spare < 20; ++spare) {
            Bytes data = c.data;
            data.insert(data.end(), spare, 0);
            expect_every_set_like_portable(targa_file(header, data),
                                           std::string(c.what) + " spare " + std::to_string(spare));
        }
    }
}

// The image ends inside its last packet and the data goes on: the pixel handed on is the
// last one the image took, though the kernels decode a packet whole.
TEST(TargaKernels, HandOnTheLastPixelTakenWhenAPacketRunsPastTheImage) {
    struct Case {
        const char* what;
        bool ends_in_run;
        std::size_t past_end; // values of the last packet beyond the image's last pixel
    };
    const Case cases[] = {
        {"plain packet, one value past", false, 1},
        {"plain packet, 100 values past", false, 100},
        {"run packet, 9 pixels past", true, 9},
    };
    const std::int16_t width = 6, height = 4;
    for (std::uint8_t depth : {24, 32}) {
        const std::size_t bytes_per_pixel = depth / 8;
        for (const Case& c : cases) {
            Bytes data;
            const auto value = [&](std::size_t k) {
                for (std::size_t b = 0; b < bytes_per_pixel; ++b)
                    data.push_back(std::uint8_t(17 * k + 5 * b + 1));
            };
            // A run over the first 20 pixels, then the packet that crosses the image's end.
            data.push_back(0x80 | 19);
            value(0);
            const std::size_t last = 4 + c.past_end;
            data.push_back(std::uint8_t((c.ends_in_run ? 0x80 : 0) | (last - 1)));
            for (std::size_t k = 1; k <= (c.ends_in_run ? 1 : last); ++k) value(k);
            // More data than the kernels need near the end, so that they decode it all.
            data.insert(data.end(), 2000, 0);
            const Bytes file = targa_file(targa_header(10, depth, width, height, true), data);
            expect_every_set_like_portable(file,
                                           std::string(c.what) + " depth " + std::to_string(depth));
        }
    }
}

} // namespace
} // namespace kafto::testing
