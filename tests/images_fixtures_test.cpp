// SPDX-License-Identifier: MIT
// PNG and JPEG files written by ffmpeg, ImageMagick and Pillow (fixtures/images, made by its
// make_fixtures.py), each loaded and compared with a tool's own decoding of it, converted
// by the 15-bit colour rules and placed as automatic placement places it; the files the
// loader refuses, with their lines; and damaged copies of good files, which fail and leave
// the frame as it was.
#include "images/image_loader.h"
#include "images/jpeg/jpeg.h"
#include "support/images.h"
#include "support/png_image.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path fixture_dir = fs::path(KAFTO_FIXTURES) / "images";

struct Fixture {
    std::string file;
    std::string reference;
};

std::vector<Fixture> manifest() {
    std::vector<Fixture> fixtures;
    std::ifstream in(fixture_dir / "manifest.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Fixture f;
        fields >> f.file >> f.reference;
        fixtures.push_back(f);
    }
    return fixtures;
}

class ImageFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(ImageFixture, LoadsToTheToolsOwnPicture) {
    const Fixture& f = GetParam();
    const Loaded loaded = load_any(read_bytes(fixture_dir / f.file));
    ASSERT_EQ(loaded.result.status, Status::ok);
    EXPECT_EQ(loaded.result.diagnostic, "");
    const auto reference = read_png(fixture_dir / f.reference);
    ASSERT_TRUE(reference) << f.reference;
    EXPECT_TRUE(same_frame(*loaded.frame, *placed_frame(rgb_of(*reference))));
}

std::string test_name(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (c == '.') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageFixture, ::testing::ValuesIn(manifest()), test_name);

// The manifest holds files of both kinds from each of the three tools.
TEST(ImageFixtures, BothKindsFromEveryTool) {
    for (const std::string kind : {".png", ".jpg"}) {
        for (const std::string tool : {"_ff", "_im", "_pil"}) {
            const auto fixtures = manifest();
            EXPECT_TRUE(
                std::any_of(fixtures.begin(), fixtures.end(),
                            [&](const Fixture& f) { return f.file.ends_with(tool + kind); }))
                << tool << kind;
        }
    }
}

struct Refusal {
    std::string file;
    std::string diagnostic;
};

class RefusedImage : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusedImage, FailsWithItsLineAndLeavesTheFrame) {
    const Loaded loaded = load_any(read_bytes(fixture_dir / GetParam().file));
    EXPECT_EQ(loaded.result.status, Status::unknown_type);
    EXPECT_EQ(loaded.result.diagnostic, GetParam().diagnostic);
    EXPECT_TRUE(untouched_frame(*loaded.frame));
}

INSTANTIATE_TEST_SUITE_P(Images, RefusedImage,
                         ::testing::Values(Refusal{"cmyk_im.jpg", jpeg::cmyk_diagnostic},
                                           Refusal{"cmyk_pil.jpg", jpeg::cmyk_diagnostic},
                                           Refusal{"wide1025_im.png", "*w 1025\n"},
                                           Refusal{"tall1025_im.jpg", "*h 1025\n"}),
                         [](const auto& info) {
                             return info.param.file.substr(0, info.param.file.find('.')) +
                                    info.param.file.substr(info.param.file.find('.') + 1);
                         });

// Good files cut short at every length and with every byte inverted in turn, after the
// sweep of LodePNG's tests.
class DamagedImage : public ::testing::TestWithParam<std::string> {};

TEST_P(DamagedImage, EveryCutFailsAndLeavesTheFrame) {
    const Bytes file = read_bytes(fixture_dir / GetParam());
    ASSERT_EQ(load_any(file).result.status, Status::ok);
    for (std::size_t length = 0; length < file.size(); ++length) {
        const Loaded loaded = load_any(std::span(file).first(length));
        ASSERT_EQ(loaded.result.status, Status::cant_read) << "cut to " << length << " bytes";
        ASSERT_TRUE(untouched_frame(*loaded.frame)) << "cut to " << length << " bytes";
    }
}

// Every byte of a PNG file is covered by a checksum or decides the structure, so that every
// change fails; a JPEG file has no checksum, so a changed byte may still give a picture,
// but a failed load must leave the frame as it was.
TEST_P(DamagedImage, EveryChangedByteFailsOrLoadsWhole) {
    const Bytes file = read_bytes(fixture_dir / GetParam());
    const bool png = GetParam().ends_with(".png");
    for (std::size_t at = 0; at < file.size(); ++at) {
        Bytes changed = file;
        changed[at] ^= 0xFF;
        const Loaded loaded = load_any(changed);
        if (png) {
            ASSERT_NE(loaded.result.status, Status::ok) << "byte " << at;
        }
        const bool left_alone = loaded.result.status == Status::ok
                                    ? only_inside(*loaded.frame, loaded.result.visible)
                                    : untouched_frame(*loaded.frame);
        ASSERT_TRUE(left_alone) << "byte " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Images, DamagedImage,
                         ::testing::Values("rgb8_interlaced_im.png", "palette_trns_pil.png",
                                           "rgb16_ff.png", "ycc420_ff.jpg", "progressive_pil.jpg",
                                           "grey_im.jpg"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (c == '.') c = '_';
                             return name;
                         });

} // namespace
} // namespace kafto::testing
