// SPDX-License-Identifier: MIT
// Whole runs of the real binary, checked by decoding the file it wrote with the decoder:
// the order of the frames, the two frame buffers when images differ in size, and runs on
// sequences that ffmpeg made.
#include "decoder/decoder.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <memory>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// The last pixel of the frame. same_picture takes it as its loop's bound, so every pixel before it
// is compared and this one is not.
constexpr std::size_t uncoded_pixel = frame_pixels - 1; // no frame record ever codes it

// Fills header and returns the decoded frames. A failed decode is recorded with EXPECT, since
// ASSERT cannot be used in a function that returns a value, so the caller gets whatever frames
// there are and must check their number before indexing.
std::vector<Picture> decode_output(const fs::path& path, format::FileHeader& header) {
    const std::string text = read_file(path);
    // A view into text, not a copy: text has to live until decode returns.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::vector<Picture> frames;
    decoder::Error error;
    EXPECT_TRUE(decoder::decode(bytes, header, frames, error)) << decoder::describe(error);
    return frames;
}

// Equal in every pixel a frame record codes; says where they first differ.
::testing::AssertionResult same_picture(const Picture& got, const Picture& want) {
    for (std::size_t i = 0; i < uncoded_pixel; ++i) {
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "pixel " << i << " (row " << i / frame_width << ", column " << i % frame_width
                   << "): " << got[i] << " instead of " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// What a frame holds when its image goes into a cleared buffer: zero around the centred image. It
// fits a later frame only if the image covers all that its buffer held before.
std::unique_ptr<Picture> full_picture(const Image16& image) {
    auto picture = std::make_unique<Picture>();
    picture->fill(0);
    place_centred(image, *picture);
    return picture;
}

// file_order lists, for each frame in the file, the index of its image, with the closing ring
// frame included.
struct OrderCase {
    std::size_t images;
    bool pingpong;
    std::vector<std::size_t> file_order;
};

// The ring frame repeats the first image at the end. Three images with ping-pong give 0 1 2, back
// through 1, then 0 as the ring. One or two images have none between the ends to go back through,
// so ping-pong changes nothing for them.
TEST(FrameOrder, ForwardPingPongAndRingFrame) {
    const std::vector<OrderCase> cases = {
        {1, false, {0, 0}},
        {1, true, {0, 0}},
        {2, false, {0, 1, 0}},
        {2, true, {0, 1, 0}},
        {3, true, {0, 1, 2, 1, 0}},
        {4, false, {0, 1, 2, 3, 0}},
        {4, true, {0, 1, 2, 3, 2, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.images) + (c.pingpong ? " with ping-pong" : ""));
        ScratchDir dir;
        std::vector<Image16> images;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < c.images; ++k) {
            // A different last argument for each image: with equal pictures a wrong order would go
            // unnoticed.
            images.push_back(pattern_image(frame_width, frame_height, 7 + std::uint32_t(k)));
            names.push_back("P" + std::to_string(k) + ".TGA");
            write_targa16(dir / names.back(), images.back());
        }
        std::vector<std::string> args = {"p*", "out"};
        if (c.pingpong) args.push_back("/pp");
        const RunResult r = run_kafto(dir.path(), args);

        // An image is named on the console each time it goes into the file, so ping-pong and the
        // ring frame repeat names.
        std::vector<std::string> read_order;
        for (std::size_t k : c.file_order) read_order.push_back(names[k]);
        EXPECT_EQ(r.out, banner_text + frame_lines(read_order));
        ASSERT_EQ(r.exit_status, 0);
        format::FileHeader header;
        const auto frames = decode_output(dir / "OUT.FLI", header);
        ASSERT_EQ(frames.size(), c.file_order.size());
        // The header's count leaves out the ring frame: 4 for the five frames of three images with
        // ping-pong.
        EXPECT_EQ(header.frames, c.file_order.size() - 1);
        for (std::size_t j = 0; j < frames.size(); ++j)
            EXPECT_TRUE(same_picture(frames[j], *full_picture(images[c.file_order[j]])))
                << "frame " << j;
    }
}

// Each image goes into one of two buffers in turn and only its visible area is written, so
// the rest of a frame is what that buffer held: the image two frames back.
void expect_buffers_alternate(const std::vector<Image16>& images, bool pingpong,
                              const std::vector<std::size_t>& file_order) {
    ScratchDir dir;
    // The names sort in index order only up to ten images, as M10 would come before M2.
    for (std::size_t k = 0; k < images.size(); ++k)
        write_targa16(dir / ("M" + std::to_string(k) + ".TGA"), images[k]);
    std::vector<std::string> args = {"m*", "out"};
    if (pingpong) args.push_back("/pp");
    const RunResult r = run_kafto(dir.path(), args);
    // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
    ASSERT_EQ(r.exit_status, 0) << r.out;
    format::FileHeader header;
    const auto frames = decode_output(dir / "OUT.FLI", header);
    ASSERT_EQ(frames.size(), file_order.size());

    auto buffers = std::make_unique<std::array<Picture, 2>>();
    (*buffers)[0].fill(0);
    (*buffers)[1].fill(0);
    for (std::size_t j = 0; j < file_order.size(); ++j) {
        // The buffer is not cleared between turns: frame 2 is drawn over what frame 0 left, frame
        // 3 over frame 1.
        Picture& buffer = (*buffers)[j % 2];
        place_centred(images[file_order[j]], buffer);
        EXPECT_TRUE(same_picture(frames[j], buffer)) << "frame " << j;
    }
}

TEST(FrameBuffers, DifferingSizesKeepWhatEachBufferHeld) {
    // With ping-pong the second buffer takes images 1, 3 and 1. At frame 5 the 300 by 200 image
    // covers the middle of the 400 by 50 one, whose ends still show, 50 pixels wide on each side.
    const std::vector<Image16> images = {
        pattern_image(640, 480, 1), uniform_image(300, 200, 0x1111), pattern_image(100, 100, 2),
        uniform_image(400, 50, 0x2222)};
    expect_buffers_alternate(images, false, {0, 1, 2, 3, 0});
    expect_buffers_alternate(images, true, {0, 1, 2, 3, 2, 1, 0});
}

TEST(FrameBuffers, SmallImageOverTheFirstShowsItAroundTheThird) {
    ScratchDir dir;
    write_targa16(dir / "A.TGA", uniform_image(640, 480, 0x0123));
    write_targa16(dir / "B.TGA", uniform_image(2, 2, 0x0456));
    write_targa16(dir / "C.TGA", uniform_image(2, 2, 0x0789));
    ASSERT_EQ(run_kafto(dir.path(), {"*", "out"}).exit_status, 0);
    format::FileHeader header;
    const auto frames = decode_output(dir / "OUT.FLI", header);
    ASSERT_EQ(frames.size(), 4u);
    // A centred 2 by 2 image starts at row (480 - 2) / 2 = 239 and column (640 - 2) / 2 = 319, so
    // centre is its top left pixel and corner lies outside it.
    const std::size_t corner = 0, centre = 239 * 640 + 319;
    EXPECT_EQ(frames[1][corner], 0x0000); // B went into the cleared buffer
    EXPECT_EQ(frames[1][centre], 0x0456);
    EXPECT_EQ(frames[2][corner], 0x0123); // C went into the buffer that held A
    EXPECT_EQ(frames[2][centre], 0x0789);
    EXPECT_EQ(frames[3][corner], 0x0123); // the ring frame A covers B's buffer
}

TEST(RealToolImages, SequenceDecodesToEveryImage) {
    const fs::path seq = fs::path(KAFTO_FIXTURES) / "run" / "seq";
    ScratchDir dir;
    const std::string pattern = (seq / "s*.tga").string();
    // The pattern is an absolute path and begins with a slash as the options do, so "--" has to
    // come before it.
    const RunResult r = run_kafto(dir.path(), {"/pp", "/speed=3", "--", pattern, "walk"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    const std::string s = seq.string() + "/";
    EXPECT_EQ(r.out, banner_text + frame_lines({s + "S1.TGA", s + "S2.TGA", s + "S3.TGA",
                                                s + "S2.TGA", s + "S1.TGA"}));
    format::FileHeader header;
    const auto frames = decode_output(dir / "WALK.FLI", header);
    EXPECT_EQ(header.speed, 3);
    // Numbers in the file names, counted from 1, not indexes.
    const std::vector<int> order = {1, 2, 3, 2, 1};
    ASSERT_EQ(frames.size(), order.size());
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const auto image = read_targa16(seq / ("S" + std::to_string(order[j]) + ".TGA"));
        EXPECT_TRUE(same_picture(frames[j], *full_picture(image))) << "frame " << j;
    }
}

TEST(RealToolImages, DifferingSizesFromFfmpeg) {
    const fs::path sizes = fs::path(KAFTO_FIXTURES) / "run" / "sizes";
    std::vector<Image16> images;
    for (int k = 1; k <= 3; ++k)
        images.push_back(read_targa16(sizes / ("M" + std::to_string(k) + ".TGA")));
    // Indexes into images, so 0 stands for M1.TGA. Frames 0, 2 and 4 share one buffer, frames 1
    // and 3 the other.
    expect_buffers_alternate(images, true, {0, 1, 2, 1, 0});
}

TEST(RealToolImages, SampleSequenceInExamples) {
    ScratchDir dir;
    const fs::path walk = fs::path(KAFTO_SOURCE_DIR) / "examples" / "walk";
    const RunResult r = run_kafto(dir.path(), {"--", (walk / "F*.TGA").string(), "walk"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    format::FileHeader header;
    const auto frames = decode_output(dir / "WALK.FLI", header);
    // Eight images and the ring frame: frame 7 is the last image, F08, and frame 8 is F01 again.
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_TRUE(same_picture(frames[8], *full_picture(read_targa16(walk / "F01.TGA"))));
    EXPECT_TRUE(same_picture(frames[7], *full_picture(read_targa16(walk / "F08.TGA"))));
}

TEST(InputOrder, ByteOrderOfUpperCasedNames) {
    ScratchDir dir;
    // FRAME2.TGA and Frame2.tga are two files only where the file system tells case apart.
    make_images(dir.path(),
                {"FRAME2.TGA", "frame10.tga", "FRAME1.TGA", "frame_.tga", "Frame2.tga"});
    const RunResult r = run_kafto(dir.path(), {"frame*"});
    // Upper-cased, "FRAME1." comes before "FRAME10" because the dot is a lower byte than the digit
    // 0, and the underscore comes after the digits. The two names equal in upper case come with
    // FRAME2.TGA first. Names are printed in their own case.
    EXPECT_EQ(r.out, banner_text + frame_lines({"FRAME1.TGA", "frame10.tga", "FRAME2.TGA",
                                                "Frame2.tga", "frame_.tga", "FRAME1.TGA"}));
    EXPECT_EQ(r.exit_status, 0);
}

} // namespace
} // namespace kafto::testing
