// SPDX-License-Identifier: MIT
// Whole runs of the binary over images whose files are empty, cut short or far smaller than
// their headers say: each as the first image, as a later one, and loaded twice in a
// ping-pong sequence. Each ends with the status it should, its text, nothing left behind
// when it fails, and frames that decode to the loaded pictures when it completes.
#include "support/robustness_run.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

namespace kafto::testing {
namespace {

struct DamagedCase {
    std::string property;
    Bytes file;
    std::string message; // the status message that ends the run; empty when it completes
};

TargaHeader mapped(std::uint8_t type, std::uint16_t entries, std::uint8_t bits) {
    TargaHeader t = targa_header(type, 8, 300, 200);
    t.cmap_type = 1;
    t.cmap_length = entries;
    t.cmap_bits = bits;
    return t;
}

std::vector<DamagedCase> damaged_cases() {
    const Bytes sound = targa_file(targa_header(2, 16, 4, 4), repeat({0x34, 0x12}, 16));
    TargaHeader long_id = targa_header(2, 16, 4, 4);
    long_id.id_length_field = 200;
    TargaHeader unused_map = targa_header(2, 24, 16, 16);
    unused_map.cmap_type = 1;
    unused_map.cmap_length = 65535;
    unused_map.cmap_bits = 32;
    TargaHeader negative_width = targa_header(2, 16, -1, 4);
    return {
        {"file_of_0_bytes", {}, "Can't read file\n"},
        {"header_cut_short", Bytes(sound.begin(), sound.begin() + 10), "Can't read file\n"},
        {"header_only_uncompressed", targa_file(targa_header(2, 16, 4, 4), {}), ""},
        {"header_only_run_length", targa_file(targa_header(10, 24, 64, 64), {}), ""},
        {"huge_size_little_data_uncompressed",
         targa_file(targa_header(2, 24, 1024, 1024), {1, 2, 3, 4, 5, 6, 7}), ""},
        {"huge_size_little_data_run_length",
         targa_file(targa_header(10, 32, 1024, 1024), {0xFF, 0x10, 0x20, 0x30, 0x40}), ""},
        {"colour_map_longer_than_file",
         targa_file(mapped(1, 65535, 32), {}, repeat({0x08, 0x80, 0xF8, 0x00}, 3)), ""},
        {"colour_map_longer_than_file_run_length",
         targa_file(mapped(9, 65535, 24), {}, repeat({0x08, 0x80, 0xF8}, 5)), ""},
        {"unused_colour_map_longer_than_file",
         targa_file(unused_map, {}, repeat({0x01, 0x02, 0x03, 0x04}, 10)), ""},
        {"id_field_longer_than_file", targa_file(long_id, {}, {}, Bytes(10, 0x41)),
         "Can't read file\n"},
        {"negative_width", targa_file(negative_width, repeat({0, 0}, 16)), "Unknown file type\n"},
    };
}

TEST(DamagedFile, RunEndsWithItsStatusAndLosesNothing) {
    const Bytes sound = targa_file(targa_header(2, 16, 8, 6), repeat({0x21, 0x43, 0x65, 0x07}, 24));
    testing::ScratchDir dir;
    for (const auto& c : damaged_cases()) {
        for (int placing = 0; placing < 3; ++placing) {
            SCOPED_TRACE(c.property + (placing == 0   ? " alone"
                                       : placing == 1 ? " after a sound image"
                                                      : " between sound images, ping-pong"));
            std::vector<RunImage> images;
            if (placing != 0) images.push_back({"A.TGA", sound});
            images.push_back({"B.TGA", c.file});
            if (placing == 2) images.push_back({"C.TGA", sound});
            const Outcome outcome = run_and_check(dir, images, placing == 2);
            EXPECT_EQ(outcome.fault, "");
            EXPECT_EQ(outcome.completed, c.message.empty());
            EXPECT_EQ(outcome.message, c.message);
        }
    }
}

} // namespace
} // namespace kafto::testing
