// SPDX-License-Identifier: MIT
// The coders' vector kernels against their portable ones: the same records, byte for byte,
// for every instruction set this processor runs, on pictures whose changes and runs fall
// everywhere against the 64-pixel words of the bit maps and the banks' ends.
#include "encoder/encoder.h"
#include "support/picture.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kafto::testing {
namespace {

// Stretches of 1 to `longest` equal words from a palette of `colours`.
std::unique_ptr<Picture> stretches(std::size_t longest, unsigned colours, std::mt19937& random) {
    auto picture = std::make_unique<Picture>();
    std::size_t i = 0;
    while (i < frame_pixels) {
        const auto value = std::uint16_t(random() % colours);
        for (std::size_t n = 1 + random() % longest; n > 0 && i < frame_pixels; --n)
            (*picture)[i++] = value;
    }
    return picture;
}

// A copy of base with stretches of changed words, about `share` of them changed.
std::unique_ptr<Picture> changed(const Picture& base, double share, std::mt19937& random) {
    auto picture = std::make_unique<Picture>(base);
    std::size_t i = 0;
    while (i < frame_pixels) {
        const bool change = double(random() % 1000) < share * 1000;
        for (std::size_t n = 1 + random() % 200; n > 0 && i < frame_pixels; --n, ++i)
            if (change) (*picture)[i] = std::uint16_t(random() % 3 + 7);
    }
    return picture;
}

TEST(EncoderKernels, GiveThePortableRecords) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 24; ++trial) {
        const std::size_t longest = std::size_t{1} << (trial % 9);
        const auto previous = stretches(longest, 1 + trial % 5, random);
        const auto current = changed(*previous, (trial % 6) / 5.0, random);
        encoder::RecordBytes first_portable, delta_portable;
        encoder::code_first_frame(*current, first_portable, InstructionSet::portable);
        encoder::code_delta_frame(*previous, *current, delta_portable, InstructionSet::portable);
        for (InstructionSet set : usable_instruction_sets()) {
            encoder::RecordBytes first, delta;
            encoder::code_first_frame(*current, first, set);
            encoder::code_delta_frame(*previous, *current, delta, set);
            EXPECT_EQ(first, first_portable)
                << "trial " << trial << " " << instruction_set_name(set);
            EXPECT_EQ(delta, delta_portable)
                << "trial " << trial << " " << instruction_set_name(set);
        }
    }
}

} // namespace
} // namespace kafto::testing
