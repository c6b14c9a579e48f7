// SPDX-License-Identifier: MIT
#include "images/png/rgb8_decoder.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace kafto::png {

namespace {

constexpr std::size_t signature_bytes = 8;

std::uint32_t big_endian_u32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// One chunk of the file: where its data begins and how long it is.
struct Chunk {
    std::size_t data = 0;
    std::size_t length = 0;
    std::string_view type;
};

// The chunk at `at`, when all of it, its checksum too, lies inside the file.
std::optional<Chunk> chunk_at(std::span<const std::uint8_t> file, std::size_t at) {
    if (file.size() < 12 || at > file.size() - 12) return std::nullopt;
    const std::uint32_t length = big_endian_u32(file.data() + at);
    if (length > file.size() - 12 - at) return std::nullopt;
    return Chunk{at + 8, length, std::string_view(reinterpret_cast<const char*>(&file[at + 4]), 4)};
}

std::size_t end_of(const Chunk& chunk) {
    return chunk.data + chunk.length + 4;
}

// The checksum covers the chunk's type and data.
bool checksum_matches(std::span<const std::uint8_t> file, const Chunk& chunk) {
    const std::uint8_t* type = file.data() + chunk.data - 4;
    return libdeflate_crc32(0, type, chunk.length + 4) ==
           big_endian_u32(file.data() + chunk.data + chunk.length);
}

// The image data chunks, each one's checksum checked, from the first one up to an IEND chunk
// right after the last, and the length of their data.
struct ImageData {
    std::vector<Chunk> chunks;
    std::size_t total = 0;
};

std::optional<ImageData> find_image_data(std::span<const std::uint8_t> file) {
    std::size_t at = signature_bytes;
    std::optional<Chunk> chunk = chunk_at(file, at);
    while (chunk && chunk->type != "IDAT") chunk = chunk_at(file, at = end_of(*chunk));
    ImageData found;
    while (chunk && chunk->type == "IDAT") {
        if (!checksum_matches(file, *chunk)) return std::nullopt;
        found.chunks.push_back(*chunk);
        found.total += chunk->length;
        chunk = chunk_at(file, end_of(*chunk));
    }
    if (found.chunks.empty() || !chunk || chunk->type != "IEND" || chunk->length != 0 ||
        !checksum_matches(file, *chunk))
        return std::nullopt;
    return found;
}

// The data of the image data chunks moved together in place, each chunk's data over the 12
// bytes before it (the checksum of the chunk before, its own length and type), so that the
// stream lies in one piece from the first chunk's data on; put back as it was on leaving.
// A chunk's data, moved down by 12 bytes for each chunk before it, ends before the bytes
// after it, which the next move saves first; putting back goes the other way, last first.
class JoinedImageData {
  public:
    JoinedImageData(std::span<std::uint8_t> file, const ImageData& data)
        : file_(file), chunks_(data.chunks) {
        between_.resize(between_bytes * (chunks_.size() - 1));
        std::size_t to = chunks_[0].data + chunks_[0].length;
        for (std::size_t i = 1; i < chunks_.size(); ++i) {
            std::memcpy(before(i), file_.data() + chunks_[i].data - between_bytes, between_bytes);
            std::memmove(file_.data() + to, file_.data() + chunks_[i].data, chunks_[i].length);
            to += chunks_[i].length;
        }
        stream_ = std::span<const std::uint8_t>(file_.data() + chunks_[0].data, data.total);
    }
    ~JoinedImageData() {
        std::size_t from = chunks_[0].data + stream_.size();
        for (std::size_t i = chunks_.size(); i-- > 1;) {
            from -= chunks_[i].length;
            std::memmove(file_.data() + chunks_[i].data, file_.data() + from, chunks_[i].length);
            std::memcpy(file_.data() + chunks_[i].data - between_bytes, before(i), between_bytes);
        }
    }
    JoinedImageData(const JoinedImageData&) = delete;
    JoinedImageData& operator=(const JoinedImageData&) = delete;

    std::span<const std::uint8_t> stream() const { return stream_; }

  private:
    static constexpr std::size_t between_bytes = 12;
    std::uint8_t* before(std::size_t i) { return between_.data() + between_bytes * (i - 1); }

    std::span<std::uint8_t> file_;
    const std::vector<Chunk>& chunks_;
    std::vector<std::uint8_t> between_; // the bytes before each chunk's data but the first's
    std::span<const std::uint8_t> stream_;
};

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Inflates the zlib stream into exactly all of `out`, the stream ending where its data does.
bool inflate_exactly(std::span<const std::uint8_t> stream, std::span<std::uint8_t> out) {
    const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) return false;
    std::size_t read = 0;
    std::size_t written = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater.get(), stream.data(), stream.size(), out.data(), out.size(), &read, &written);
    return result == LIBDEFLATE_SUCCESS && read == stream.size() && written == out.size();
}

// The PNG predictor of the Paeth filter: of the pixel's left, upper and upper-left
// neighbours, the one nearest to left + upper - upper-left, ties to the left, then the upper.
std::uint8_t paeth(int left, int up, int up_left) {
    const int to_left = std::abs(up - up_left);
    const int to_up = std::abs(left - up_left);
    const int to_up_left = std::abs(left + up - 2 * up_left);
    if (to_left <= to_up && to_left <= to_up_left) return std::uint8_t(left);
    return std::uint8_t(to_up <= to_up_left ? up : up_left);
}

// One row: `in` its filtered bytes, `out` where the unfiltered ones go, which may be `in`
// itself or lie before it in the same room (each byte is read before anything is written
// over it), `up` the row above, unfiltered; `bpp` bytes a pixel.
template <std::size_t bpp>
bool unfilter_row(std::uint8_t filter, const std::uint8_t* in, std::uint8_t* out,
                  const std::uint8_t* up, std::size_t length) {
    switch (filter) {
    case 0:
        std::memmove(out, in, length);
        return true;
    case 1:
        for (std::size_t i = 0; i < length; ++i)
            out[i] = std::uint8_t(in[i] + (i < bpp ? 0 : out[i - bpp]));
        return true;
    case 2:
        for (std::size_t i = 0; i < length; ++i) out[i] = std::uint8_t(in[i] + up[i]);
        return true;
    case 3:
        for (std::size_t i = 0; i < length; ++i)
            out[i] = std::uint8_t(in[i] + ((i < bpp ? 0 : out[i - bpp]) + up[i]) / 2);
        return true;
    case 4:
        for (std::size_t i = 0; i < length; ++i)
            out[i] = i < bpp ? std::uint8_t(in[i] + up[i])
                             : std::uint8_t(in[i] + paeth(out[i - bpp], up[i], up[i - bpp]));
        return true;
    default:
        return false;
    }
}

template <std::size_t bpp>
bool unfilter_rows_of(std::span<std::uint8_t> rows, int width, int height) {
    const std::size_t line = std::size_t(width) * bpp;
    if (width < 1 || height < 1 || rows.size() != (line + 1) * std::size_t(height)) return false;
    const std::vector<std::uint8_t> above_first(line, 0);
    const std::uint8_t* up = above_first.data();
    for (std::size_t y = 0; y < std::size_t(height); ++y) {
        const std::uint8_t* in = rows.data() + y * (line + 1);
        std::uint8_t* out = rows.data() + y * line;
        if (!unfilter_row<bpp>(in[0], in + 1, out, up, line)) return false;
        up = out;
    }
    return true;
}

// Red, green and blue of each of `pixels` pixels of red, green, blue and alpha, moved to the
// start of the room in place: pixel i goes from 4i to 3i, which is never after it.
void drop_alpha(std::uint8_t* rgba, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i) {
        rgba[3 * i] = rgba[4 * i];
        rgba[3 * i + 1] = rgba[4 * i + 1];
        rgba[3 * i + 2] = rgba[4 * i + 2];
    }
}

} // namespace

bool unfilter_rows(std::span<std::uint8_t> rows, int width, int height, int channels) {
    if (channels == 3) return unfilter_rows_of<3>(rows, width, height);
    if (channels == 4) return unfilter_rows_of<4>(rows, width, height);
    return false;
}

bool decode_rgb8(std::span<std::uint8_t> file, int width, int height, int channels,
                 std::unique_ptr<std::uint8_t[]>& room) {
    if (width < 1 || height < 1 || width > 1024 || height > 1024) return false;
    if (channels != 3 && channels != 4) return false;
    const std::optional<ImageData> data = find_image_data(file);
    if (!data) return false;
    const JoinedImageData joined(file, *data);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    const std::size_t filtered =
        (std::size_t(width) * std::size_t(channels) + 1) * std::size_t(height);
    room = std::make_unique_for_overwrite<std::uint8_t[]>(filtered);
    const std::span rows(room.get(), filtered);
    if (!inflate_exactly(joined.stream(), rows) || !unfilter_rows(rows, width, height, channels))
        return false;
    if (channels == 4) drop_alpha(room.get(), pixels);
    return true;
}

} // namespace kafto::png
