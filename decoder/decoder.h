// SPDX-License-Identifier: MIT
// Player: reads an animation file back, checks its structure strictly and rebuilds the
// picture of every frame, as a player on the display hardware would. It knows the file
// format only, not the encoder's code.
//
// The file's records and their numbers are in format/format.h (format/format.md byte for
// byte); their fixed parts are read by format/records.h, and judged here. Pixel 307,199
// lies in no bank: no record sets it, so it keeps whatever the picture held before the first
// record.
//
// Every read goes through one bounds-checked reader (format/byte_reader.h) over the file's
// bytes: whatever the input, decoding never reads outside it and never writes outside the
// picture. The first fault found ends decoding with its byte offset and a description. The
// bytes come from a ByteSource one record part at a time, so a file need not be held in
// memory whole.
#pragma once

#include "common/frame.h"
#include "format/format.h"
#include "format/records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kafto::decoder {

struct ChunkInfo {
    std::size_t offset = 0; // of the chunk header in the file
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    std::uint16_t num_packets = 0;
    std::uint8_t bank = 0;
    // The bytes of its run and literal packets, as the file header's size field counts them.
    std::uint32_t packet_bytes = 0;
};

struct FrameInfo {
    std::size_t offset = 0; // of the frame header in the file
    std::size_t length = 0; // frame header and all its chunks
    std::uint16_t chunks = 0;
    std::vector<ChunkInfo> chunk_list;
    std::uint32_t packet_bytes = 0;
};

struct Error {
    std::size_t offset = 0; // byte offset in the file where the fault stands
    std::string what;
};

// "offset 144 (0x0090): chunk size 4 is less than 5"
std::string describe(const Error& error);

// Where a Reader gets the file's bytes: all of them in memory, or a file read piece by piece
// (decoder/file_source.h).
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::size_t size() const = 0;
    // Points bytes at the file's bytes [offset, offset + n), which the caller keeps inside
    // size(); they stay valid until the next call. On a read failure says why in problem.
    virtual bool read(std::size_t offset, std::size_t n, std::span<const std::uint8_t>& bytes,
                      std::string& problem) = 0;
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> file) : file_(file) {}
    std::size_t size() const override { return file_.size(); }
    bool read(std::size_t offset, std::size_t n, std::span<const std::uint8_t>& bytes,
              std::string&) override {
        bytes = file_.subspan(offset, n);
        return true;
    }

  private:
    std::span<const std::uint8_t> file_;
};

// Walks a file frame by frame, one record in memory at a time. The header's frames field says how
// many records follow; its size field is checked against the packets once the last record has been
// read.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> file);
    // Reads through source, which must outlive the reader.
    explicit Reader(ByteSource& source);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool read_header(format::FileHeader& header, Error& error);

    enum class Next { frame, end, error };
    // Applies the next frame record to picture (the first record sets every coded pixel,
    // later ones change it in place). Returns end after the last record, once the file's
    // end and the header's counts have been checked.
    Next next_frame(Picture& picture, FrameInfo& info, Error& error);

    std::size_t records() const { return records_; }
    std::size_t file_size() const { return source_->size(); }

    // Where the next record starts, with what the reader has counted up to it. A player
    // that goes back to a record it passed seeks to the position it kept there, with the
    // picture it had there.
    struct Position {
        std::size_t offset = 0;
        std::size_t records = 0;
        std::uint64_t packet_bytes = 0;
    };
    Position position() const { return {pos_, records_, packet_bytes_}; }
    void seek(const Position& position);

  private:
    bool read_frame(Picture& picture, FrameInfo& info, Error& error);
    Next check_end(Error& error);

    MemorySource memory_{{}};
    ByteSource* source_;
    std::size_t pos_ = 0;
    std::size_t records_ = 0;
    bool header_read_ = false;
    std::uint16_t declared_frames_ = 0;
    std::uint64_t packet_bytes_ = 0;
    std::uint32_t declared_size_ = 0;
};

// Decodes a whole file: one picture per frame record, in file order, starting from a
// picture of zeros (so pixel 307,199 is 0 in every frame). Holds every frame in memory;
// for long files walk them with Reader instead.
bool decode(std::span<const std::uint8_t> file, format::FileHeader& header,
            std::vector<Picture>& frames, Error& error);

} // namespace kafto::decoder
