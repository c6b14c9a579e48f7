// SPDX-License-Identifier: MIT
// Targa files written by ImageMagick, Pillow and ffmpeg (and a few built by
// fixtures/targa/make_fixtures.py where no tool writes the kind), each loaded and compared
// with the PNG of that tool's own decoding, converted by the 15-bit colour rules and placed
// as automatic placement places it.
#include "images/targa/convert.h"
#include "images/targa/header.h"
#include "images/targa/targa.h"
#include "support/images.h"
#include "support/png_image.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

const std::filesystem::path fixture_dir = std::filesystem::path(KAFTO_FIXTURES) / "targa";

struct Fixture {
    std::string tga;
    std::string png;
    int kind = 0;                      // the number of the loader's ImageKind
    bool attribute_from_alpha = false; // 16-bit pixels whose bit 15 the tool read as alpha
};

std::vector<Fixture> manifest() {
    std::vector<Fixture> fixtures;
    std::ifstream in(fixture_dir / "manifest.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Fixture f;
        std::string bit15;
        fields >> f.tga >> f.png >> f.kind >> bit15;
        f.attribute_from_alpha = bit15 == "alpha";
        fixtures.push_back(f);
    }
    return fixtures;
}

class TargaFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(TargaFixture, LoadsToTheToolsOwnPicture) {
    const Fixture& f = GetParam();
    const Bytes file = read_bytes(fixture_dir / f.tga);
    ASSERT_GE(file.size(), targa::header_size) << f.tga;
    EXPECT_EQ(int(targa::check_header(file).image.kind), f.kind);

    const Loaded loaded = load(file);
    ASSERT_EQ(loaded.result.status, kafto::Status::ok);
    EXPECT_EQ(loaded.result.diagnostic, "");

    const auto picture = testing::read_png(fixture_dir / f.png);
    ASSERT_TRUE(picture) << f.png;
    const targa::Header header = targa::read_header(file);
    ASSERT_EQ(picture->width, header.width);
    ASSERT_EQ(picture->height, header.height);
    EXPECT_TRUE(same_frame(*loaded.frame, *placed_frame(*picture, f.attribute_from_alpha)));

    const std::size_t needed = targa::bytes_needed(file);
    const Loaded prefix = load(std::span(file).first(std::min(needed, file.size())));
    EXPECT_EQ(*prefix.frame, *loaded.frame);
}

std::string test_name(const ::testing::TestParamInfo<Fixture>& info) {
    return info.param.tga.substr(0, info.param.tga.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Targa, TargaFixture, ::testing::ValuesIn(manifest()), test_name);

// Every kind of the type table loads from at least two independent writers, or from a
// built file where no tool writes the kind.
TEST(TargaFixtures, EveryKindIsCovered) {
    std::vector<std::vector<std::string>> writers(13);
    for (const Fixture& f : manifest()) {
        const auto tag = f.tga.substr(f.tga.rfind('_') + 1);
        writers[std::size_t(f.kind)].push_back(tag.substr(0, tag.find('.')));
    }
    for (int kind = 1; kind <= 12; ++kind) {
        auto& names = writers[std::size_t(kind)];
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        const bool built = std::find(names.begin(), names.end(), "script") != names.end();
        EXPECT_TRUE(names.size() >= 2 || built) << "kind " << kind;
    }
}

} // namespace
} // namespace kafto::testing
