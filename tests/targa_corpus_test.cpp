// SPDX-License-Identifier: MIT
// Real Targa files from other projects' test suites (tests/corpus/targa, each set with its
// licence): every one loads or fails with a status, never a crash; the readable ones with
// reference pictures match them by the 15-bit colour rules.
#include "images/targa/convert.h"
#include "images/targa/header.h"
#include "images/targa/targa.h"
#include "support/png_image.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;
using kafto::Status;

const fs::path corpus = KAFTO_CORPUS;

// The corpus is part of the repository: a tree without it fails rather than skips.
#define ASSERT_CORPUS() ASSERT_TRUE(fs::is_directory(corpus)) << "no Targa corpus at " << corpus

std::vector<fs::path> corpus_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        auto ext = entry.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
        if (entry.is_regular_file() && ext == ".tga") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TargaCorpus, EveryFileLoadsOrFailsWithAStatus) {
    ASSERT_CORPUS();
    const auto files = corpus_files();
    EXPECT_GE(files.size(), 90u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const Bytes file = read_bytes(path);
        const Loaded loaded = load(file);
        const Status status = loaded.result.status;
        EXPECT_TRUE(status == Status::ok || status == Status::unknown_type ||
                    status == Status::cant_read);
        const auto checked = targa::check_header(file).result;
        EXPECT_EQ(checked.status, status);
        EXPECT_EQ(checked.diagnostic, loaded.result.diagnostic);
        if (status != Status::unknown_type) {
            EXPECT_EQ(loaded.result.diagnostic, "");
        }

        // A caller that reads only what the header asks for sees the same.
        const std::size_t needed = targa::bytes_needed(file);
        const Loaded prefix = load(std::span(file).first(std::min(needed, file.size())));
        EXPECT_EQ(prefix.result.status, status);
        EXPECT_EQ(*prefix.frame, *loaded.frame);

        // Cut short anywhere, a file still gives a status, never a crash.
        for (std::size_t cut = 0; cut < file.size(); cut += 1 + file.size() / 97) {
            const Loaded part = load(std::span(file).first(cut));
            const Status s = part.result.status;
            EXPECT_TRUE(s == Status::ok || s == Status::unknown_type || s == Status::cant_read);
        }
    }
}

struct Outcome {
    const char* file;
    Status status;
    const char* diagnostic;
};

// Statuses worked out by hand from each file's header.
const Outcome outcomes[] = {
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash-bomb-65535.tga",
     Status::unknown_type, "*w -1\n"},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash1.tga", Status::unknown_type,
     "*w 16072\n"},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash3952.tga",
     Status::unknown_type, "*w -4609\n"},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash2.tga", Status::unknown_type,
     "ftype 0\n"},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash-20250423.tga",
     Status::unknown_type, "ftype 0\n"},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/crash6.tga", Status::ok, ""},
    {"AcademySoftwareFoundation+OpenImageIO/testsuite/targa/src/1x1.tga", Status::ok, ""},
    {"image-rs+image/tests/regression/tga/flip-zero-height.tga", Status::unknown_type, ""},
    {"image-rs+image/tests/regression/tga/flip-zero-height2.tga", Status::unknown_type, ""},
    {"image-rs+image/tests/regression/tga/orientation-zero-width.tga", Status::unknown_type,
     "ftype 0\n"},
    {"image-rs+image/tests/regression/tga/slice-copy-length.tga", Status::unknown_type,
     "*w 8224\n"},
    {"image-rs+image/tests/regression/tga/overfull-image.tga", Status::ok, ""},
    {"image-rs+image/tests/images/tga/encoding/black_white.tga", Status::unknown_type, "*w 1280\n"},
    {"image-rs+image/tests/images/tga/testsuite/b5-cmap.tga", Status::unknown_type, ""},
    {"python-pillow+Pillow/Tests/images/p_8.tga", Status::cant_read, ""},
    {"python-pillow+Pillow/Tests/images/la.tga", Status::unknown_type, "ftype 0\n"},
    {"python-pillow+Pillow/Tests/images/tga/common/200x32_la_tl_rle.tga", Status::unknown_type,
     "ftype 0\n"},
    {"python-pillow+Pillow/Tests/images/cross_scan_line_truncated.tga", Status::ok, ""},
    {"ftrvxmtrx+tga/testdata/monochrome16_top_left.tga", Status::unknown_type, "ftype 0\n"},
};

TEST(TargaCorpus, KnownOutcomes) {
    ASSERT_CORPUS();
    for (const Outcome& o : outcomes) {
        const Bytes file = read_bytes(corpus / o.file);
        ASSERT_FALSE(file.empty()) << o.file;
        const auto result = load(file).result;
        EXPECT_EQ(result.status, o.status) << o.file;
        EXPECT_EQ(result.diagnostic, o.diagnostic) << o.file;
    }
}

// The reference picture placed and converted as the loader should; bit 15 is compared
// only where mask keeps it.
::testing::AssertionResult matches(const Loaded& loaded, const testing::RgbaImage& picture,
                                   std::uint16_t mask) {
    const int left = std::max(0, (frame_width - picture.width) / 2);
    const int top = std::max(0, (frame_height - picture.height) / 2);
    for (int y = 0; y < std::min(picture.height, frame_height); ++y) {
        for (int x = 0; x < std::min(picture.width, frame_width); ++x) {
            const std::uint8_t* p = picture.at(x, y);
            const auto expected = targa::pack_triple(p[2], p[1], p[0]);
            const auto actual = std::uint16_t(loaded.at(left + x, top + y) & mask);
            if (actual != expected)
                return ::testing::AssertionFailure()
                       << "at " << x << ", " << y << ": " << actual << ", expected " << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

void expect_matches(const fs::path& tga, const fs::path& png, std::uint16_t mask = 0xFFFF) {
    SCOPED_TRACE(tga.string());
    const Loaded loaded = load(read_bytes(tga));
    ASSERT_EQ(loaded.result.status, Status::ok);
    const auto picture = testing::read_png(png);
    ASSERT_TRUE(picture) << png;
    EXPECT_TRUE(matches(loaded, *picture, mask));
}

// Pillow's set: {w}x{h}_{mode}_{origin}_{raw|rle}.tga, each with {w}x{h}_{mode}.png.
TEST(TargaCorpus, PillowSetMatchesItsReferences) {
    ASSERT_CORPUS();
    const fs::path dir = corpus / "python-pillow+Pillow/Tests/images/tga/common";
    const std::regex name(R"((\d+x\d+_(l|p|rgb|rgba))_(bl|tl)_(raw|rle)\.tga)");
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, m, name)) continue;
        expect_matches(entry.path(), dir / (m[1].str() + ".png"));
        ++compared;
    }
    EXPECT_EQ(compared, 20);
}

// The Truevision sample files; 16-bit pixels keep an attribute bit the reference lacks.
TEST(TargaCorpus, TruevisionSetMatchesItsReferences) {
    ASSERT_CORPUS();
    const fs::path dir = corpus / "ftrvxmtrx+tga/testdata";
    for (const char* f : {"cbw8.tga", "ubw8.tga"}) expect_matches(dir / f, dir / "bw.png");
    for (const char* f :
         {"ccm8.tga", "ucm8.tga", "ctc24.tga", "utc24.tga", "ctc32.tga", "utc32.tga"})
        expect_matches(dir / f, dir / "color.png");
    for (const char* f : {"ctc16.tga", "utc16.tga"})
        expect_matches(dir / f, dir / "color.png", 0x7FFF);
    expect_matches(dir / "monochrome8_bottom_left.tga", dir / "monochrome8.png");
    expect_matches(dir / "monochrome8_bottom_left_rle.tga", dir / "monochrome8.png");
}

std::unique_ptr<Picture> frame_of(const fs::path& path) {
    Loaded loaded = load(read_bytes(path));
    EXPECT_EQ(loaded.result.status, Status::ok) << path;
    return std::move(loaded.frame);
}

// A 16-bit image with a colour map of 15-bit entries that it does not use: the map takes
// 2 bytes an entry, so the pixels are found where they are and the picture is the same as
// the one stored without a map.
TEST(TargaCorpus, UnusedMapOfFifteenBitEntriesIsPassedOverWhole) {
    ASSERT_CORPUS();
    const fs::path dir = corpus / "image-rs+image/tests/images/tga/testsuite";
    const auto plain = frame_of(dir / "b5-noattrib.tga");
    EXPECT_EQ(*frame_of(dir / "b5-unused-cmap.tga"), *plain);

    // The same picture with attribute bits: kept in bit 15, the rest the same.
    const auto attrib = frame_of(dir / "b5-attrib.tga");
    int with_bit15 = 0;
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        if ((*plain)[i] == untouched) continue;
        EXPECT_EQ((*attrib)[i] & 0x7FFF, (*plain)[i]);
        with_bit15 += ((*attrib)[i] & 0x8000) != 0;
    }
    EXPECT_GT(with_bit15, 0);
}

// Four files with the same pixel data whose descriptors name the four origins. Only bit 5
// (top or bottom row first) is read: pixels always run left to right, so the right-hand
// origins load as the left-hand ones, and bottom-left is top-left upside down.
TEST(TargaCorpus, OnlyTheTopOrBottomOriginIsRead) {
    ASSERT_CORPUS();
    const fs::path dir = corpus / "image-rs+image/tests/images/tga/testsuite";
    const auto top = frame_of(dir / "top_left.tga");
    const auto bottom = frame_of(dir / "bottom_left.tga");
    EXPECT_EQ(*frame_of(dir / "top_right.tga"), *top);
    EXPECT_EQ(*frame_of(dir / "bottom_right.tga"), *bottom);
    // 75 x 70 sits at columns 282 to 356, rows 205 to 274.
    for (int y = 0; y < 70; ++y) {
        for (int column = 282; column <= 356; ++column) {
            ASSERT_EQ((*bottom)[std::size_t(205 + y) * frame_width + std::size_t(column)],
                      (*top)[std::size_t(274 - y) * frame_width + std::size_t(column)])
                << column << ", " << y;
        }
    }
    EXPECT_NE(*top, *bottom);
}

} // namespace
} // namespace kafto::testing
