#include "png/png.h"

#include "rgb/rgb_picture.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kafto::png {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// libspng keeps the chunks it knows beside the image data (colour profile, text, metadata,
// suggested palettes), inflated, and passes over the others. A colour profile or metadata
// can take a few megabytes; these limits keep a hostile file from making it hold more than
// that, or inflate compressed text to a gigabyte. Chunks it passes over cost nothing beyond
// the file's own bytes, however large.
constexpr std::size_t chunk_size_limit = std::size_t{16} << 20;
constexpr std::size_t chunk_cache_limit = std::size_t{64} << 20;
constexpr std::array<std::string_view, 6> kept_chunks = {"iCCP", "tEXt", "zTXt",
                                                         "iTXt", "eXIf", "sPLT"};

std::uint32_t big_endian_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | std::uint32_t(bytes[at + 3]);
}

bool is_chunk_type(std::span<const std::uint8_t> bytes, std::size_t at, const char* type) {
    return std::equal(type, type + 4, bytes.begin() + std::ptrdiff_t(at));
}

// The file's first chunk must be IHDR: length (4), type (4), width (4), height (4), ...
constexpr std::size_t ihdr_end = 8 + 8 + 13 + 4;

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

static_assert(ihdr_end == header_bytes);

std::string cut_short(std::uint64_t at) {
    return "PNG data ends at byte " + std::to_string(at) + " (the file is cut short)";
}

targa::LoadResult read_size(std::span<const std::uint8_t> file, Size& size) {
    if (file.size() < ihdr_end)
        return targa::failed_load(Status::cant_read,
                                  "the file ends at byte " + std::to_string(file.size()) +
                                      ", inside its PNG header (the file is cut short)");
    if (!is_chunk_type(file, 12, "IHDR"))
        return targa::failed_load(Status::cant_read,
                                  "the PNG file's first chunk is not its header (IHDR)");
    size.width = big_endian_u32(file, 16);
    size.height = big_endian_u32(file, 20);
    return {};
}

std::string megabytes(std::size_t bytes) {
    return std::to_string(bytes >> 20) + " MB";
}

// The chunks, each a length, a type, that many bytes and a checksum, must run without a gap
// up to a whole IEND chunk: libspng checks the IEND chunk's checksum when it is there but
// takes a file that ends before it as whole, and a file cut anywhere is damaged. A kept chunk
// longer than the limit is named here, where libspng would only say that a limit was passed.
targa::LoadResult check_chunks(std::span<const std::uint8_t> file) {
    std::uint64_t at = signature.size();
    while (at + 12 <= file.size()) {
        const std::uint32_t length = big_endian_u32(file, std::size_t(at));
        const std::uint64_t end = at + 12 + length;
        if (end > file.size()) return targa::failed_load(Status::cant_read, cut_short(file.size()));
        const std::string type(file.begin() + std::ptrdiff_t(at) + 4,
                               file.begin() + std::ptrdiff_t(at) + 8);
        if (type == "IEND") return {};
        const bool kept =
            std::find(kept_chunks.begin(), kept_chunks.end(), type) != kept_chunks.end();
        if (kept && length > chunk_size_limit)
            return targa::failed_load(Status::cant_read,
                                      "its PNG " + type + " chunk at byte " + std::to_string(at) +
                                          " holds " + std::to_string(length) +
                                          " bytes, more than the " + megabytes(chunk_size_limit) +
                                          " kafto reads of such a chunk");
        at = end;
    }
    return targa::failed_load(Status::cant_read, cut_short(file.size()));
}

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

targa::LoadResult failure_of(int spng_error) {
    if (spng_error == SPNG_EMEM) return targa::failed_load(Status::cant_allocate, "out of memory");
    if (spng_error == SPNG_ECHUNK_LIMITS)
        return targa::failed_load(
            Status::cant_read, "its PNG profile, text and metadata chunks take more than "
                               "the " +
                                   megabytes(chunk_cache_limit) + " kafto keeps of them, inflated");
    return targa::failed_load(Status::cant_read,
                              std::string("PNG data is damaged: ") + spng_strerror(spng_error));
}

// Decodes the whole image, then reads the chunks after it up to IEND, so that a damaged
// checksum anywhere fails the load.
int decode(std::span<const std::uint8_t> file, rgb::RgbPicture& picture) {
    const std::unique_ptr<spng_ctx, ContextFree> ctx(spng_ctx_new(0));
    if (!ctx) return SPNG_EMEM;
    spng_ctx* c = ctx.get();
    int error = spng_set_image_limits(c, targa::max_side, targa::max_side);
    if (error == 0) error = spng_set_chunk_limits(c, chunk_size_limit, chunk_cache_limit);
    if (error == 0) error = spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (error == 0) error = spng_set_png_buffer(c, file.data(), file.size());
    std::size_t length = 0;
    if (error == 0) error = spng_decoded_image_size(c, SPNG_FMT_RGB8, &length);
    if (error != 0) return error;
    if (length != std::size_t(picture.width) * std::size_t(picture.height) * 3)
        return SPNG_EINTERNAL;
    picture.rgb.resize(length);
    error = spng_decode_image(c, picture.rgb.data(), length, SPNG_FMT_RGB8, 0);
    if (error == 0) error = spng_decode_chunks(c);
    return error;
}

} // namespace

bool is_png(std::span<const std::uint8_t> file) {
    return file.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), file.begin());
}

targa::LoadResult check_header(std::span<const std::uint8_t> head) {
    Size size;
    if (targa::LoadResult read = read_size(head, size); read.status != Status::ok) return read;
    return targa::check_size(size.width, size.height);
}

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest) {
    targa::LoadResult result = check_header(file);
    if (result.status != Status::ok) return result;
    if (targa::LoadResult chunks = check_chunks(file); chunks.status != Status::ok) return chunks;

    rgb::RgbPicture picture{result.width, result.height, {}};
    if (const int error = decode(file, picture); error != 0) return failure_of(error);
    result.visible = rgb::place_picture(picture, dest);
    return result;
}

} // namespace kafto::png
