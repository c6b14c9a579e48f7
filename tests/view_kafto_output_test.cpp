// SPDX-License-Identifier: MIT
// Files the real kafto wrote from images ffmpeg made (examples/walk, 16-bit; the disc images
// of tests/fixtures/decoder/images, 24-bit run-length), with the usual packets and with
// /small's: every frame the decoder reads back is
// the frame buffer as the Targa loader left it, but pixel 307,199, which no record codes; the
// PNGs kafto-view writes read back with libpng as the same pixels, and --raw gives them too.
#include "decoder/decoder.h"
#include "images/targa/targa.h"
#include "kafto-view/view.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using kafto::frame_pixels;
using kafto::Picture;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;
using kafto::testing::read_rgb_png;
using kafto::testing::ScratchDir;
using kafto::view::widen;

constexpr std::size_t uncoded = frame_pixels - 1;

struct Sequence {
    const char* name;
    fs::path folder;
    std::vector<std::string> options; // after the input and output names
    std::vector<std::size_t> order;   // image of each frame record
};

// The images in name order, each loaded into a cleared frame buffer. The images of one
// sequence share their size, so the two buffers the run alternates between hold the same.
std::vector<std::unique_ptr<Picture>> load_images(const std::vector<fs::path>& files) {
    std::vector<std::unique_ptr<Picture>> pictures;
    for (const fs::path& file : files) {
        auto picture = std::make_unique<Picture>();
        picture->fill(0);
        kafto::targa::LoaderState state;
        const auto bytes = read_bytes(file);
        const auto result = kafto::targa::load_image(bytes, *picture, state);
        EXPECT_EQ(result.status, kafto::Status::ok) << file;
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

std::vector<fs::path> targa_files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".TGA") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

class ViewKaftoOutput : public testing::TestWithParam<Sequence> {
  protected:
    void SetUp() override {
        const Sequence& s = GetParam();
        const fs::path in = dir_.path() / "in";
        fs::create_directory(in);
        for (const fs::path& file : targa_files(s.folder)) {
            fs::copy_file(file, in / file.filename());
        }
        images_ = load_images(targa_files(in));
        ASSERT_FALSE(images_.empty());
        std::string command = "cd '" + dir_.path().string() + "' && '" KAFTO_BINARY "' 'in/*' out";
        for (const auto& option : s.options) command += " " + option;
        ASSERT_EQ(std::system((command + " >kafto.log").c_str()), 0) << command;
        file_ = dir_.path() / "OUT.FLI";
        ASSERT_TRUE(fs::exists(file_));
    }

    const Picture& expected(std::size_t record) const { return *images_[GetParam().order[record]]; }

    ScratchDir dir_;
    std::vector<std::unique_ptr<Picture>> images_;
    fs::path file_;
};

TEST_P(ViewKaftoOutput, EveryFrameIsTheLoadedPictureButTheUncodedPixel) {
    kafto::format::FileHeader header;
    std::vector<Picture> frames;
    kafto::decoder::Error error;
    ASSERT_TRUE(kafto::decoder::decode(read_bytes(file_), header, frames, error))
        << describe(error);
    ASSERT_EQ(frames.size(), GetParam().order.size());
    EXPECT_EQ(header.frames, frames.size() - 1);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < uncoded; ++i) {
            ASSERT_EQ(frames[f][i], expected(f)[i]) << "frame " << f << " pixel " << i;
        }
        EXPECT_EQ(frames[f][uncoded], 0) << "frame " << f;
    }
}

TEST_P(ViewKaftoOutput, PngsAndRawReadBackAsTheLoadedPictures) {
    const fs::path png_dir = dir_.path() / "png";
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(
        kafto::view::run_view({file_.string(), "--quiet", "--png", png_dir.string()}, out, err), 0)
        << err.str();
    for (std::size_t f = 0; f < GetParam().order.size(); ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.png", f);
        int width = 0;
        int height = 0;
        bool stored_rgb8 = false;
        const auto rgb = read_rgb_png(png_dir / name, width, height, stored_rgb8);
        ASSERT_EQ(rgb.size(), frame_pixels * 3) << name;
        EXPECT_TRUE(stored_rgb8) << name;
        for (std::size_t i = 0; i < uncoded; ++i) {
            const unsigned w = expected(f)[i];
            const std::uint8_t want[3] = {widen(w >> 10), widen(w >> 5), widen(w)};
            ASSERT_TRUE(std::equal(want, want + 3, rgb.begin() + 3 * i)) << name << " pixel " << i;
        }
    }

    std::ostringstream raw;
    ASSERT_EQ(kafto::view::run_view({file_.string(), "--raw"}, raw, err), 0) << err.str();
    const std::string bytes = raw.str();
    ASSERT_EQ(bytes.size(), GetParam().order.size() * frame_pixels * 2);
    for (std::size_t f = 0; f < GetParam().order.size(); ++f) {
        for (std::size_t i = 0; i < uncoded; ++i) {
            const std::size_t at = (f * frame_pixels + i) * 2;
            const unsigned word = static_cast<unsigned char>(bytes[at]) |
                                  static_cast<unsigned char>(bytes[at + 1]) << 8;
            ASSERT_EQ(word, expected(f)[i]) << "frame " << f << " pixel " << i;
        }
    }
}

TEST(ViewKaftoOutputImages, DiscImagesReachTheUncodedCorner) {
    // The point of the disc images: the load sets pixel 307,199 (white), no record carries it.
    const auto pictures = load_images(targa_files(decoder_fixture("images")));
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ((*pictures[0])[uncoded], 0x7FFF);
}

const Sequence sequences[] = {
    {"walk_pingpong_speed4",
     fs::path(KAFTO_SOURCE_DIR) / "examples" / "walk",
     {"/pp", "/speed=4"},
     {0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0}},
    {"discs", decoder_fixture("images"), {}, {0, 1, 0}},
    // The smallest packets: other bytes, the same frames.
    {"walk_pingpong_small",
     fs::path(KAFTO_SOURCE_DIR) / "examples" / "walk",
     {"/pp", "/small"},
     {0, 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0}},
    {"discs_small", decoder_fixture("images"), {"/small"}, {0, 1, 0}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, ViewKaftoOutput, testing::ValuesIn(sequences),
                         [](const testing::TestParamInfo<Sequence>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
