// SPDX-License-Identifier: MIT
// The fixed parts of the animation file's records, written and read in this one place: the
// file header, a frame record's header, and a chunk's header and prefix (format/format.md
// gives each byte for byte). Every field goes out and comes in little-endian, one by one,
// whatever the host's byte order.
//
// The writers put the whole record, reserved zeros included; the readers take its fields
// from a bounds-checked view and judge none of them: the decoder does, naming the offset of
// each fault, and the reserved bytes after the fields are left in the view for it to check.
#pragma once

#include "format/byte_reader.h"
#include "format/format.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::format {

// The fields of the 128-byte file header, in their order there; the defaults with a file's
// size, frames and speed make a valid header.
struct FileHeader {
    std::uint32_t size = 0; // packet bytes of all frame records, modulo 2^32
    std::uint16_t magic = file_magic;
    std::uint16_t frames = 0; // frame records minus one
    std::uint16_t width = format::width;
    std::uint16_t height = format::height;
    std::uint16_t depth = format::depth;
    std::uint16_t flags = 0;
    std::uint16_t speed = 0;
    bool operator==(const FileHeader&) const = default;
};

// The 16-byte header of a frame record.
struct FrameHeader {
    std::uint32_t size = frame_size_field; // a fixed value, not the record's length
    std::uint16_t magic = frame_magic;
    std::uint16_t chunks = 0;
    bool operator==(const FrameHeader&) const = default;
};

// The 6-byte header of a chunk: its size counts the bytes after this header.
struct ChunkHeader {
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    bool operator==(const ChunkHeader&) const = default;
};

// The 3 bytes after a chunk's header, before its payload.
struct ChunkPrefix {
    std::uint16_t num_packets = 0; // control words in the payload
    std::uint8_t bank = 0;
    bool operator==(const ChunkPrefix&) const = default;
};

// The n bytes at `at`, where a coder writes a record in place in a longer buffer.
template <std::size_t n> std::span<std::uint8_t, n> record_at(std::uint8_t* at) {
    return std::span<std::uint8_t, n>(at, n);
}

// The file header's 128 bytes, which begin the file.
std::array<std::uint8_t, file_header_size> write_file_header(const FileHeader& header);
void write_frame_header(std::span<std::uint8_t, frame_header_size> out, const FrameHeader& header);
void write_chunk_header(std::span<std::uint8_t, chunk_header_size> out, const ChunkHeader& header);
void write_chunk_prefix(std::span<std::uint8_t, chunk_prefix_size> out, const ChunkPrefix& prefix);

// Each reads the fields in order from where `in` stands and leaves it after the last one
// (before the reserved bytes of the two headers that have them). False when the view ends
// inside the fields; those before its end are read all the same.
bool read_file_header(ByteReader& in, FileHeader& header);
bool read_frame_header(ByteReader& in, FrameHeader& header);
bool read_chunk_header(ByteReader& in, ChunkHeader& header);
bool read_chunk_prefix(ByteReader& in, ChunkPrefix& prefix);

} // namespace kafto::format
