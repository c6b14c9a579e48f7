#include "png/png.h"

#include "rgb/rgb_picture.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kafto::png {

namespace {

constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Chunks other than the image data are small in any file a renderer or a converter
// writes; these limits keep a hostile file from making libspng hold megabytes of them.
constexpr std::size_t chunk_size_limit = std::size_t{1} << 20;
constexpr std::size_t chunk_cache_limit = std::size_t{4} << 20;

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

bool read_size(std::span<const std::uint8_t> file, Size& size) {
    if (file.size() < ihdr_end || !is_chunk_type(file, 12, "IHDR")) return false;
    size.width = big_endian_u32(file, 16);
    size.height = big_endian_u32(file, 20);
    return true;
}

// True when the chunks, each a length, a type, that many bytes and a checksum, run without
// a gap up to a whole IEND chunk. libspng checks the IEND chunk's checksum when it is there
// but takes a file that ends before it as whole; a file cut anywhere is damaged.
bool chunks_reach_end(std::span<const std::uint8_t> file) {
    std::uint64_t at = signature.size();
    while (at + 12 <= file.size()) {
        const std::uint64_t end = at + 12 + big_endian_u32(file, std::size_t(at));
        if (end > file.size()) return false;
        if (is_chunk_type(file, std::size_t(at) + 4, "IEND")) return true;
        at = end;
    }
    return false;
}

struct ContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Status failure_of(int spng_error) {
    return spng_error == SPNG_EMEM ? Status::cant_allocate : Status::cant_read;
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

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion) {
    Size size;
    if (!read_size(file, size)) return targa::failed_load(Status::cant_read);
    targa::LoadResult result = targa::check_size(size.width, size.height);
    if (result.status != Status::ok) return result;
    if (!chunks_reach_end(file)) return targa::failed_load(Status::cant_read);

    rgb::RgbPicture picture{int(size.width), int(size.height), {}};
    if (const int error = decode(file, picture); error != 0)
        return targa::failed_load(failure_of(error));
    result.visible = rgb::place_picture(picture, dest, conversion);
    return result;
}

} // namespace kafto::png
