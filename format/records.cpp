// SPDX-License-Identifier: MIT
#include "format/records.h"

#include <algorithm>

namespace kafto::format {
namespace {

// Low byte first whatever the host's byte order, so 0xAF44 becomes 44 AF. Returns the position
// after the field, which lets calls chain.
std::uint8_t* put16(std::uint8_t* w, std::uint16_t v) {
    w[0] = static_cast<std::uint8_t>(v);
    w[1] = static_cast<std::uint8_t>(v >> 8);
    return w + 2;
}

// The inner call writes the low half first, so 22 becomes 16 00 00 00.
std::uint8_t* put32(std::uint8_t* w, std::uint32_t v) {
    return put16(put16(w, static_cast<std::uint16_t>(v)), static_cast<std::uint16_t>(v >> 16));
}

} // namespace

// The fields take 18 bytes; the value-initialised array supplies the zeros for the other 110.
std::array<std::uint8_t, file_header_size> write_file_header(const FileHeader& header) {
    std::array<std::uint8_t, file_header_size> bytes{};
    std::uint8_t* w = bytes.data();
    w = put32(w, header.size);
    w = put16(w, header.magic);
    w = put16(w, header.frames);
    w = put16(w, header.width);
    w = put16(w, header.height);
    w = put16(w, header.depth);
    w = put16(w, header.flags);
    put16(w, header.speed);
    return bytes;
}

void write_frame_header(std::span<std::uint8_t, frame_header_size> out, const FrameHeader& header) {
    std::uint8_t* w = out.data();
    w = put32(w, header.size);
    w = put16(w, header.magic);
    w = put16(w, header.chunks);
    // `out` may hold old bytes, so the 8 after the fields are cleared here.
    std::fill(w, out.data() + out.size(), std::uint8_t{0});
}

void write_chunk_header(std::span<std::uint8_t, chunk_header_size> out, const ChunkHeader& header) {
    put16(put32(out.data(), header.size), header.type);
}

void write_chunk_prefix(std::span<std::uint8_t, chunk_prefix_size> out, const ChunkPrefix& prefix) {
    // The returned pointer is already at the third byte, where the bank goes.
    put16(out.data(), prefix.num_packets)[0] = prefix.bank;
}

// Stops at the first field that doesn't fit, with earlier fields already set and consumed. Values
// such as the magic are left for the caller to check.
bool read_file_header(ByteReader& in, FileHeader& header) {
    return in.u32(header.size) && in.u16(header.magic) && in.u16(header.frames) &&
           in.u16(header.width) && in.u16(header.height) && in.u16(header.depth) &&
           in.u16(header.flags) && in.u16(header.speed);
}

// Consumes 8 of the header's 16 bytes; the reader is left at the zeros.
bool read_frame_header(ByteReader& in, FrameHeader& header) {
    return in.u32(header.size) && in.u16(header.magic) && in.u16(header.chunks);
}

bool read_chunk_header(ByteReader& in, ChunkHeader& header) {
    return in.u32(header.size) && in.u16(header.type);
}

bool read_chunk_prefix(ByteReader& in, ChunkPrefix& prefix) {
    return in.u16(prefix.num_packets) && in.u8(prefix.bank);
}

} // namespace kafto::format
