// SPDX-License-Identifier: MIT
// The PNG and JPEG readers' pictures into the frame with every instruction set this processor
// runs: the row packers for 3-byte pixels red first (the readers' rows) and blue first (24-bit
// Targa rows) against each channel's top five bits, and the placed frame against the one the
// portable path gives, on rows shorter than a vector step, a step and a pixel either side, the
// frame's width and beyond it.
#include "images/rgb/rgb_picture.h"
#include "images/targa/true_colour_kernels.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

const int widths[] = {1, 15, 16, 17, 640, 641, 1024};

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& random) {
    std::vector<std::uint8_t> bytes(n);
    for (std::uint8_t& b : bytes) b = std::uint8_t(random());
    return bytes;
}

// 0RRRRRGGGGGBBBBB from the top five bits of each channel.
std::uint16_t word_of(int red, int green, int blue) {
    return std::uint16_t((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
}

std::string describe(InstructionSet set, int width) {
    return std::string(instruction_set_name(set)) + " width " + std::to_string(width);
}

// Each packer reads a row that ends where its allocation ends, so a read past the row's
// pixels shows in a sanitizer build.
TEST(RgbKernels, PackEveryWidthToTheTopFiveBitsOfEachChannel) {
    std::mt19937 random(26);
    for (const int width : widths) {
        const std::size_t n = std::size_t(width);
        const std::vector<std::uint8_t> row = random_bytes(n * 3, random);
        for (const InstructionSet set : usable_instruction_sets()) {
            targa::TrueColourKernels kernels;
            const targa::RowPacker packers[2] = {
                targa::red_first_row_packer(set),
                targa::true_colour_kernels(set, 3, kernels) ? kernels.pack_row : nullptr};
            ASSERT_EQ(packers[0] == nullptr, set == InstructionSet::portable);
            ASSERT_EQ(packers[1] == nullptr, set == InstructionSet::portable);
            for (const bool red_first : {true, false}) {
                const targa::RowPacker pack = packers[red_first ? 0 : 1];
                if (pack == nullptr) continue;
                std::vector<std::uint16_t> out(n + 1, 0xBEEF);
                pack(row.data(), n, out.data());
                for (std::size_t x = 0; x < n; ++x) {
                    const std::uint8_t* p = row.data() + 3 * x;
                    const std::uint16_t expected =
                        red_first ? word_of(p[0], p[1], p[2]) : word_of(p[2], p[1], p[0]);
                    ASSERT_EQ(out[x], expected) << describe(set, width) << " pixel " << x
                                                << (red_first ? " red first" : " blue first");
                }
                EXPECT_EQ(out[n], 0xBEEF) << describe(set, width) << ": wrote past the row";
            }
        }
    }
}

TEST(RgbKernels, PlaceTheFrameOfTheTopFiveBitsWithEverySet) {
    std::mt19937 random(27);
    for (const int width : widths) {
        for (const int height : {1, 7, 480, 500}) {
            RgbImage image{width, height, {}};
            image.rgb = random_bytes(std::size_t(width) * std::size_t(height) * 3, random);
            const auto expected = placed_frame(image);
            const rgb::RgbPicture picture{image.width, image.height, image.rgb};
            for (const InstructionSet set : usable_instruction_sets()) {
                auto frame = std::make_unique<Picture>();
                frame->fill(untouched);
                const targa::Area area = rgb::place_picture(picture, *frame, set);
                const std::string what = describe(set, width) + " height " + std::to_string(height);
                EXPECT_EQ(area.width, std::min(width, frame_width)) << what;
                EXPECT_EQ(area.height, std::min(height, frame_height)) << what;
                EXPECT_TRUE(same_frame(*frame, *expected)) << what;
            }
        }
    }
}

} // namespace
} // namespace kafto::testing
