// SPDX-License-Identifier: MIT
// The PngSuite (tests/corpus/pngsuite, with its licence): every good file loads to the
// picture of its JSON reference by the 15-bit colour rules, placed in the frame as a Targa
// image of its size is; every damaged file (x*) fails and leaves the frame as it was.
#include "images/image_loader.h"
#include "support/images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path corpus = KAFTO_PNG_CORPUS;

// The corpus is part of the repository: a tree without it fails rather than skips.
#define ASSERT_CORPUS()                                                                            \
    ASSERT_TRUE(fs::is_directory(corpus / "png")) << "no PNG corpus at " << corpus

std::vector<fs::path> corpus_files(bool damaged) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(corpus / "png")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == damaged)
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The numbers of a JSON array, in order.
std::vector<int> json_numbers(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<int> numbers;
    int value = -1;
    for (const char c : text.str()) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            value = std::max(value, 0) * 10 + (c - '0');
            continue;
        }
        if (value >= 0) numbers.push_back(value);
        value = -1;
    }
    return numbers;
}

// The reference's RGBA values as 8-bit RGB: 16-bit values through their top eight bits.
RgbImage reference_picture(const fs::path& png, const fs::path& json) {
    const Bytes file = read_bytes(png);
    const PngHeader header = png_header(file);
    const std::vector<int> rgba = json_numbers(json);
    RgbImage picture{header.width, header.height, {}};
    EXPECT_EQ(rgba.size(), std::size_t(header.width) * std::size_t(header.height) * 4) << json;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            picture.rgb.push_back(
                std::uint8_t(header.bit_depth == 16 ? rgba[i + c] >> 8 : rgba[i + c]));
    return picture;
}

TEST(PngSuite, EveryGoodFileLoadsToItsReferencePicture) {
    ASSERT_CORPUS();
    const auto files = corpus_files(false);
    EXPECT_GE(files.size(), 150u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Loaded loaded = load_any(read_bytes(path));
        ASSERT_EQ(loaded.result.status, Status::ok);
        EXPECT_EQ(loaded.result.diagnostic, "");
        const fs::path json = corpus / "json" / path.filename().replace_extension(".json");
        EXPECT_TRUE(same_frame(*loaded.frame, *placed_frame(reference_picture(path, json))));
    }
}

TEST(PngSuite, EveryDamagedFileFailsAndLeavesTheFrame) {
    ASSERT_CORPUS();
    const auto files = corpus_files(true);
    EXPECT_GE(files.size(), 14u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Loaded loaded = load_any(read_bytes(path));
        EXPECT_NE(loaded.result.status, Status::ok);
        EXPECT_TRUE(untouched_frame(*loaded.frame));
    }
}

} // namespace
} // namespace kafto::testing
