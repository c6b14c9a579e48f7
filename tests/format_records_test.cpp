// SPDX-License-Identifier: MIT
// The records' fixed parts (format/records.h) against their layout in format/format.md: each
// written with known field values is the bytes of its table there, field by field at its
// offset, little-endian, reserved bytes zero, and reads back to the same fields.
#include "format/records.h"
#include "support/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace kafto::testing {
namespace {

// One record type's writer and reader, its size and the bytes of its fields before any
// reserved zeros, so that one check serves every record.
template <typename Record> struct Codec;

template <> struct Codec<format::FileHeader> {
    static constexpr std::size_t size = format::file_header_size;
    static constexpr std::size_t fields = 18;
    static void write(std::span<std::uint8_t, size> out, const format::FileHeader& header) {
        const auto bytes = format::write_file_header(header);
        std::copy(bytes.begin(), bytes.end(), out.begin());
    }
    static bool read(format::ByteReader& in, format::FileHeader& header) {
        return format::read_file_header(in, header);
    }
};

template <> struct Codec<format::FrameHeader> {
    static constexpr std::size_t size = format::frame_header_size;
    static constexpr std::size_t fields = 8;
    static void write(std::span<std::uint8_t, size> out, const format::FrameHeader& header) {
        format::write_frame_header(out, header);
    }
    static bool read(format::ByteReader& in, format::FrameHeader& header) {
        return format::read_frame_header(in, header);
    }
};

template <> struct Codec<format::ChunkHeader> {
    static constexpr std::size_t size = format::chunk_header_size;
    static constexpr std::size_t fields = size;
    static void write(std::span<std::uint8_t, size> out, const format::ChunkHeader& header) {
        format::write_chunk_header(out, header);
    }
    static bool read(format::ByteReader& in, format::ChunkHeader& header) {
        return format::read_chunk_header(in, header);
    }
};

template <> struct Codec<format::ChunkPrefix> {
    static constexpr std::size_t size = format::chunk_prefix_size;
    static constexpr std::size_t fields = size;
    static void write(std::span<std::uint8_t, size> out, const format::ChunkPrefix& prefix) {
        format::write_chunk_prefix(out, prefix);
    }
    static bool read(format::ByteReader& in, format::ChunkPrefix& prefix) {
        return format::read_chunk_prefix(in, prefix);
    }
};

// A record's fields and the bytes of its fields as the layout gives them.
template <typename Record> struct RecordCase {
    const char* name;
    Record record;
    const char* fields;
};

template <typename Record> void check_layout(std::initializer_list<RecordCase<Record>> cases) {
    using C = Codec<Record>;
    constexpr std::size_t guard = 4;
    constexpr std::size_t file_offset = 1000;
    for (const RecordCase<Record>& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = concat({hex(c.fields), Bytes(C::size - C::fields, 0)});
        ASSERT_EQ(hex(c.fields).size(), C::fields);

        // Written over bytes that are not zero, with a guard behind the record: the reserved
        // zeros are the writer's, and nothing lands past the record.
        Bytes out(C::size + guard, 0xEE);
        C::write(std::span<std::uint8_t, C::size>(out.data(), C::size), c.record);
        EXPECT_TRUE(same_bytes(out, concat({expected, Bytes(guard, 0xEE)})));

        // Read from the layout's bytes, standing at some offset of a file: the fields come
        // back, and the view stands after them, where the reserved bytes begin.
        format::ByteReader in(expected, file_offset);
        Record back;
        EXPECT_TRUE(C::read(in, back));
        EXPECT_TRUE(back == c.record);
        EXPECT_EQ(in.offset(), file_offset + C::fields);

        // A view that ends inside the fields is no record.
        const std::span<const std::uint8_t> fields_but_one(expected.data(), C::fields - 1);
        format::ByteReader cut(fields_but_one, file_offset);
        EXPECT_FALSE(C::read(cut, back));
    }
}

// In each table the last case gives every byte of the fields its own value, 01 upwards, so
// that a field out of place, of the wrong width or byte order, or left out, shows.

TEST(FormatRecords, FileHeaderAsLaidOut) {
    check_layout<format::FileHeader>({
        {"a file of two records at speed 5",
         {.size = 7284, .frames = 1, .speed = 5},
         "74 1C 00 00  44 AF  01 00  80 02  E0 01  10 00  00 00  05 00"},
        {"size and frames at their full width",
         {.size = 0xDEADBEEF, .frames = 65535, .speed = 200},
         "EF BE AD DE  44 AF  FF FF  80 02  E0 01  10 00  00 00  C8 00"},
        {"every field its own bytes",
         {0x04030201, 0x0605, 0x0807, 0x0A09, 0x0C0B, 0x0E0D, 0x100F, 0x1211},
         "01 02 03 04  05 06  07 08  09 0A  0B 0C  0D 0E  0F 10  11 12"},
    });
}

TEST(FormatRecords, FrameHeaderAsLaidOut) {
    check_layout<format::FrameHeader>({
        {"the first frame's ten chunks", {.chunks = 10}, "16 00 00 00  FA F1  0A 00"},
        {"chunks at full width", {.chunks = 0xFFFF}, "16 00 00 00  FA F1  FF FF"},
        {"every field its own bytes", {0x04030201, 0x0605, 0x0807}, "01 02 03 04  05 06  07 08"},
    });
}

TEST(FormatRecords, ChunkHeaderAsLaidOut) {
    check_layout<format::ChunkHeader>({
        {"a delta chunk of 27 bytes", {27, format::delta_chunk}, "1B 00 00 00  1B 00"},
        {"a first-frame chunk of 782 bytes",
         {782, format::first_frame_chunk},
         "0E 03 00 00  19 00"},
        {"every field its own bytes", {0x04030201, 0x0605}, "01 02 03 04  05 06"},
    });
}

TEST(FormatRecords, ChunkPrefixAsLaidOut) {
    check_layout<format::ChunkPrefix>({
        {"bank 0 with three control words", {3, 0}, "03 00  00"},
        {"the empty bank-9 chunk", {1, 9}, "01 00  09"},
        {"every field its own bytes", {0x0201, 0x03}, "01 02  03"},
    });
}

} // namespace
} // namespace kafto::testing
