// SPDX-License-Identifier: MIT
#include "support/pngsuite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

namespace kafto::testing {

namespace fs = std::filesystem;

namespace {

// The numbers of a JSON array, in order.
std::vector<int> json_numbers(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<int> numbers;
    // -1 means that no number is under way, which keeps a 0 in the array apart from no number at
    // all. "12,0]" gives 12 at the comma and 0 at the bracket.
    int value = -1;
    for (const char c : text.str()) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            value = std::max(value, 0) * 10 + (c - '0');
            continue;
        }
        // Any character but a digit ends a number, so signs and fractions are not understood.
        if (value >= 0) numbers.push_back(value);
        value = -1;
    }
    return numbers;
}

} // namespace

std::vector<fs::path> pngsuite_files(bool damaged) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(pngsuite_folder / "png")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && (name[0] == 'x') == damaged)
            files.push_back(entry.path());
    }
    // A directory is listed in no particular order; sorting makes it the same in every run.
    std::sort(files.begin(), files.end());
    return files;
}

RgbImage pngsuite_reference(const fs::path& png) {
    const fs::path json =
        pngsuite_folder / "json" / fs::path(png.filename()).replace_extension(".json");
    const Bytes file = read_bytes(png);
    const PngHeader header = png_header(file);
    const std::vector<int> rgba = json_numbers(json);
    RgbImage picture{header.width, header.height, {}};
    // A wrong count is reported but does not stop the function; the loop below then takes only
    // whole groups of four.
    EXPECT_EQ(rgba.size(), std::size_t(header.width) * std::size_t(header.height) * 4) << json;
    // Alpha is left out. The depth comes from the PNG's header: at 16 bits, 43981 (0xABCD) becomes
    // 171 (0xAB).
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            picture.rgb.push_back(
                std::uint8_t(header.bit_depth == 16 ? rgba[i + c] >> 8 : rgba[i + c]));
    return picture;
}

} // namespace kafto::testing
