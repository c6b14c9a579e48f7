// Player: reads an animation file back, checks its structure strictly and rebuilds the
// picture of every frame, as a player on the display hardware would. It knows the file
// format only, not the encoder's code.
#pragma once

#include "common/frame.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kafto::player {

struct FileHeader {
    std::uint32_t size = 0;
    std::uint16_t magic = 0;
    std::uint16_t frames = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t depth = 0;
    std::uint16_t flags = 0;
    std::uint16_t speed = 0;
};

struct ChunkInfo {
    std::size_t offset = 0; // of the chunk header in the file
    std::uint32_t size = 0;
    std::uint16_t type = 0;
    std::uint16_t num_packets = 0;
    std::uint8_t bank = 0;
    std::uint32_t packet_bytes = 0; // run and literal packet bytes, as the header's size counts them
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

// Walks a file held in memory frame by frame.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> file);

    bool read_header(FileHeader& header, Error& error);

    enum class Next { frame, end, error };
    // Applies the next frame record to picture (the first record sets every coded pixel,
    // later ones change it in place). Returns end after the last record.
    Next next_frame(Picture& picture, FrameInfo& info, Error& error);

  private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_ = 0;
    std::size_t records_ = 0;
    std::uint16_t declared_frames_ = 0;
    std::uint64_t packet_bytes_ = 0;
    std::uint32_t declared_size_ = 0;
};

// Decodes a whole file: one picture per frame record, in file order.
bool decode(std::span<const std::uint8_t> file, FileHeader& header, std::vector<Picture>& frames,
            Error& error);

} // namespace kafto::player
