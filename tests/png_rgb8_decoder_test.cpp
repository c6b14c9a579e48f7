// SPDX-License-Identifier: MIT
// The decoder of 8-bit RGB and RGBA PNG files that are not interlaced: it gives the pixels
// other decoders give, alpha dropped (the PngSuite's JSON references, ffmpeg's pictures of files
// ffmpeg and Pillow wrote), and it takes no file that is not whole, leaving every damaged one to
// libspng.
#include "images/png/rgb8_decoder.h"
#include "support/images.h"
#include "support/pngsuite.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path images = fs::path(KAFTO_FIXTURES) / "images";

std::uint32_t u32_at(const Bytes& file, std::size_t at) {
    return std::uint32_t(file[at]) << 24 | std::uint32_t(file[at + 1]) << 16 |
           std::uint32_t(file[at + 2]) << 8 | std::uint32_t(file[at + 3]);
}

void put_u32(Bytes& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
}

struct ChunkPlace {
    std::size_t at = 0; // of its length field
    std::size_t length = 0;
    std::string type;
};

// The chunks of a whole file, up to IEND.
std::vector<ChunkPlace> chunks_of(const Bytes& file) {
    std::vector<ChunkPlace> chunks;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t length = u32_at(file, at);
        chunks.push_back(
            {at, length, std::string(file.begin() + long(at) + 4, file.begin() + long(at) + 8)});
        if (chunks.back().type == "IEND") break;
        at += 12 + length;
    }
    return chunks;
}

void fix_checksum(Bytes& file, const ChunkPlace& chunk) {
    const auto crc = crc32(0, file.data() + chunk.at + 4, uInt(chunk.length + 4));
    put_u32(file, chunk.at + 8 + chunk.length, std::uint32_t(crc));
}

// A file of this form written here, with zlib: the filtered rows given, compressed at
// `level`, with `tail` after the stream, in image data chunks of `chunk_bytes` at most.
Bytes png_of(int width, int height, const Bytes& filtered_rows, const Bytes& tail = {},
             int level = 9, std::size_t chunk_bytes = std::size_t(-1)) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header(13, 0);
    put_u32(header, 0, std::uint32_t(width));
    put_u32(header, 4, std::uint32_t(height));
    header[8] = 8;
    header[9] = 2;
    const Bytes ihdr = png_chunk("IHDR", header);
    file.insert(file.end(), ihdr.begin(), ihdr.end());
    uLongf size = compressBound(uLong(filtered_rows.size()));
    Bytes stream(size);
    EXPECT_EQ(
        compress2(stream.data(), &size, filtered_rows.data(), uLong(filtered_rows.size()), level),
        Z_OK);
    stream.resize(size);
    stream.insert(stream.end(), tail.begin(), tail.end());
    for (std::size_t at = 0; at < stream.size(); at += chunk_bytes) {
        const std::size_t end = at + std::min(chunk_bytes, stream.size() - at);
        const Bytes idat =
            png_chunk("IDAT", Bytes(stream.begin() + long(at), stream.begin() + long(end)));
        file.insert(file.end(), idat.begin(), idat.end());
    }
    const Bytes iend = png_chunk("IEND", Bytes{});
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

// Rows of a small picture, each with filter byte 0 but `filter` for its last row.
Bytes plain_rows(int width, int height, std::uint8_t last_filter = 0) {
    Bytes rows;
    for (int y = 0; y < height; ++y) {
        rows.push_back(y == height - 1 ? last_filter : 0);
        for (int x = 0; x < width * 3; ++x) rows.push_back(std::uint8_t(x * 7 + y * 13));
    }
    return rows;
}

// The pixels of rows that all have filter byte 0: the rows without their filter bytes.
Bytes unfiltered(const Bytes& rows, int width, int height) {
    Bytes rgb;
    const std::size_t line = std::size_t(width) * 3 + 1;
    for (std::size_t y = 0; y < std::size_t(height); ++y)
        rgb.insert(rgb.end(), rows.begin() + long(y * line + 1),
                   rows.begin() + long((y + 1) * line));
    return rgb;
}

// Whether the decoder takes the file, and its pixels where it does.
struct Decoded {
    bool taken = false;
    Bytes rgb;
};

// The decoder moves the image data together in the file's bytes: every decoding here checks
// that it gives them back as they were, taken or not.
Decoded decode(const Bytes& file, int width, int height, int channels = 3) {
    std::unique_ptr<std::uint8_t[]> room;
    Decoded out;
    Bytes bytes = file;
    out.taken = png::decode_rgb8(bytes, width, height, channels, room);
    EXPECT_TRUE(bytes == file) << "the file's bytes were not given back as they were";
    if (out.taken)
        out.rgb.assign(room.get(), room.get() + std::size_t(width) * std::size_t(height) * 3);
    return out;
}

// The channels of a file of the form (8-bit RGB or RGBA, not interlaced, IEND right after its
// image data), 0 for any other.
int channels_of_the_form(const Bytes& file) {
    const std::vector<ChunkPlace> chunks = chunks_of(file);
    if (file[24] != 8 || file[28] != 0 || chunks.size() < 2) return 0;
    if (chunks[chunks.size() - 2].type != "IDAT" || chunks.back().type != "IEND") return 0;
    return file[25] == 2 ? 3 : file[25] == 6 ? 4 : 0;
}

TEST(PngRgb8Decoder, GivesTheReferencePixelsOfEveryPngSuiteFileOfItsForm) {
    int taken = 0;
    int with_alpha = 0;
    for (const fs::path& path : pngsuite_files(false)) {
        const Bytes file = read_bytes(path);
        const int channels = channels_of_the_form(file);
        if (channels == 0) continue;
        SCOPED_TRACE(path.filename().string());
        const RgbImage reference = pngsuite_reference(path);
        const Decoded decoded = decode(file, reference.width, reference.height, channels);
        ASSERT_TRUE(decoded.taken);
        EXPECT_EQ(decoded.rgb, reference.rgb);
        ++taken;
        with_alpha += channels == 4;
    }
    // Among them every filter (f00 to f04), stored and compressed data (z00 to z09), and
    // four with alpha.
    EXPECT_GE(taken, 30);
    EXPECT_GE(with_alpha, 4);
}

TEST(PngRgb8Decoder, GivesFfmpegsPixelsOfFilesFfmpegAndPillowWrote) {
    // With alpha: every filter among them, Average in the last.
    for (const std::string name :
         {"rgb8_ff", "rgb8_paeth_ff", "rgb8_mixed_filters_ff", "rgb_trns_pil", "size700x500_ff",
          "rgba8_ff", "rgba8_pil", "rgba8_mixed_filters_ff", "rgba8_average_ff"}) {
        SCOPED_TRACE(name);
        const Bytes file = read_bytes(images / (name + ".png"));
        const auto reference = read_png(images / (name + ".ref.png"));
        ASSERT_TRUE(reference);
        const int channels = channels_of_the_form(file);
        ASSERT_NE(channels, 0);
        const Decoded decoded = decode(file, reference->width, reference->height, channels);
        ASSERT_TRUE(decoded.taken);
        EXPECT_EQ(decoded.rgb, rgb_of(*reference).rgb);
    }
}

// A changed byte fails the chunk's checksum; with the checksum made to match, it fails the
// stream (its codes or its Adler-32), but for the few bits a stream never reads (such as the
// length of a code it does not use), which zlib passes over too, and those give the same
// pixels.
TEST(PngRgb8Decoder, TakesNoByteOfTheImageDataChangedButOneTheStreamDoesNotRead) {
    const Bytes whole = read_bytes(images / "rgb8_ff.png");
    const Decoded original = decode(whole, 23, 17);
    ASSERT_TRUE(original.taken);
    const ChunkPlace idat = chunks_of(whole)[2];
    ASSERT_EQ(idat.type, "IDAT");
    int unread = 0;
    for (std::size_t i = idat.at + 8; i < idat.at + 8 + idat.length; ++i) {
        SCOPED_TRACE("byte " + std::to_string(i));
        Bytes file = whole;
        file[i] ^= 0x10;
        EXPECT_FALSE(decode(file, 23, 17).taken) << "with the chunk's checksum left as it was";
        fix_checksum(file, idat);
        const Decoded changed = decode(file, 23, 17);
        if (!changed.taken) continue;
        EXPECT_EQ(changed.rgb, original.rgb);
        ++unread;
    }
    EXPECT_LE(unread, 4);
}

// Image data of more than 1 MB in more than one chunk would be copied into one piece beside
// the file: libspng takes it instead, in less memory. In one chunk it is read where it lies.
// However the image data is cut into chunks, it gives the pixels of one chunk: large stored
// data, ffmpeg's 4 KB chunks, chunks of one byte, and empty chunks between.
TEST(PngRgb8Decoder, GivesTheSamePixelsHoweverTheImageDataIsCutIntoChunks) {
    const Bytes rows = plain_rows(700, 500); // 1,050,500 bytes, stored as they are
    const Bytes one_chunk = png_of(700, 500, rows, {}, 0);
    const Decoded whole = decode(one_chunk, 700, 500);
    ASSERT_TRUE(whole.taken);
    EXPECT_EQ(whole.rgb, unfiltered(rows, 700, 500));
    for (const std::size_t chunk_bytes : {65536, 4096, 1000}) {
        SCOPED_TRACE(chunk_bytes);
        const Decoded cut = decode(png_of(700, 500, rows, {}, 0, chunk_bytes), 700, 500);
        ASSERT_TRUE(cut.taken);
        EXPECT_EQ(cut.rgb, whole.rgb);
    }
    const Bytes small = plain_rows(5, 4);
    const Decoded small_whole = decode(png_of(5, 4, small), 5, 4);
    ASSERT_TRUE(small_whole.taken);
    EXPECT_EQ(decode(png_of(5, 4, small, {}, 9, 1), 5, 4).rgb, small_whole.rgb);
    Bytes with_empty = png_of(5, 4, small, {}, 9, 7);
    const Bytes empty = png_chunk("IDAT", Bytes{});
    const std::vector<ChunkPlace> chunks = chunks_of(with_empty);
    ASSERT_GE(chunks.size(), 4u);
    for (std::size_t i : {std::size_t(3), std::size_t(2)}) // after the first image data chunk
        with_empty.insert(with_empty.begin() + long(chunks[i].at), empty.begin(), empty.end());
    EXPECT_EQ(decode(with_empty, 5, 4).rgb, small_whole.rgb);
}

TEST(PngRgb8Decoder, TakesNoFileCutShort) {
    const Bytes whole = read_bytes(images / "size700x500_ff.png");
    for (std::size_t length = chunks_of(whole)[2].at; length < whole.size(); ++length) {
        const Bytes cut(whole.begin(), whole.begin() + long(length));
        ASSERT_FALSE(decode(cut, 700, 500).taken) << "cut to " << length << " bytes";
    }
}

// Damage to a file of four image data chunks (ffmpeg's), to a chunk's frame or order, and
// files whose stream or rows are not what the header says.
TEST(PngRgb8Decoder, LeavesEveryOtherDamagedOrUnusualFileToLibspng) {
    const Bytes ffmpeg = read_bytes(images / "size700x500_ff.png");
    const std::vector<ChunkPlace> chunks = chunks_of(ffmpeg);
    ASSERT_EQ(chunks.size(), 7u); // IHDR, pHYs, four IDAT, IEND
    const auto changed = [&](const std::function<void(Bytes&)>& change) {
        Bytes file = ffmpeg;
        change(file);
        return file;
    };
    const auto without = [&](const ChunkPlace& c) {
        return changed([&](Bytes& f) {
            f.erase(f.begin() + long(c.at), f.begin() + long(c.at + 12 + c.length));
        });
    };
    const auto inserted_before = [&](const ChunkPlace& c, const Bytes& extra) {
        return changed(
            [&](Bytes& f) { f.insert(f.begin() + long(c.at), extra.begin(), extra.end()); });
    };
    const ChunkPlace& third = chunks[4];
    const ChunkPlace& iend = chunks[6];
    struct Case {
        const char* what;
        Bytes file;
        int width = 700;
        int height = 500;
    };
    const Case cases[] = {
        {"a checksum of the third of four image data chunks",
         changed([&](Bytes& f) { f[third.at + 8 + third.length] ^= 1; })},
        {"the second image data chunk left out", without(chunks[3])},
        {"the last image data chunk left out", without(chunks[5])},
        {"IEND's checksum", changed([&](Bytes& f) { f[iend.at + 8] ^= 1; })},
        {"IEND gone", without(iend)},
        {"IEND with data", changed([&](Bytes& f) {
             put_u32(f, iend.at, 4);
             f.insert(f.begin() + long(iend.at + 8), 4, 0);
             fix_checksum(f, {iend.at, 4, "IEND"});
         })},
        {"a text chunk after the image data (libspng reads it)",
         inserted_before(iend, png_chunk("tEXt", Bytes{'k', 0, 'v'}))},
        {"an empty chunk after the image data", inserted_before(iend, png_chunk("abCd", Bytes{}))},
        {"a text chunk between image data chunks",
         inserted_before(third, png_chunk("tEXt", Bytes{'k', 0, 'v'}))},
        {"a size other than the header's", ffmpeg, 700, 499},
        {"a filter byte of 5", png_of(5, 4, plain_rows(5, 4, 5)), 5, 4},
        {"a stream with bytes after its end", png_of(5, 4, plain_rows(5, 4), {0, 0}), 5, 4},
        {"a stream a row short", png_of(5, 4, plain_rows(5, 3)), 5, 4},
        {"a stream a row long", png_of(5, 4, plain_rows(5, 5)), 5, 4},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode(c.file, c.width, c.height).taken) << c.what;
    // The files written here are of the form and taken when whole.
    const Decoded whole = decode(png_of(5, 4, plain_rows(5, 4)), 5, 4);
    ASSERT_TRUE(whole.taken);
    EXPECT_EQ(whole.rgb[3 * 5 + 1], std::uint8_t(1 * 7 + 1 * 13)); // row 1, byte 1
}

} // namespace
} // namespace kafto::testing
