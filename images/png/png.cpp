// SPDX-License-Identifier: MIT
#include "images/png/png.h"

#include "images/fit/fit.h"
#include "images/png/rgb8_decoder.h"
#include "images/rgb/rgb_picture.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
static_assert(fit::max_side == targa::max_fitted_side);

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

using Context = std::unique_ptr<spng_ctx, ContextFree>;

// A decoder of the file with the limits every load sets; null when memory runs short.
Context new_context(std::span<const std::uint8_t> file, std::int64_t largest, int& error) {
    Context ctx(spng_ctx_new(0));
    error = SPNG_EMEM;
    if (!ctx) return ctx;
    spng_ctx* c = ctx.get();
    error = spng_set_image_limits(c, std::uint32_t(largest), std::uint32_t(largest));
    if (error == 0) error = spng_set_chunk_limits(c, chunk_size_limit, chunk_cache_limit);
    if (error == 0) error = spng_set_crc_action(c, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (error == 0) error = spng_set_png_buffer(c, file.data(), file.size());
    return ctx;
}

// The common forms, 8-bit RGB or RGBA not interlaced, decoded by decode_rgb8 once libspng
// has read and checked the chunks before the image data: false where it is not such a form or
// decode_rgb8 does not take it, and libspng decodes it from the start.
bool decoded_as_rgb8(std::span<std::uint8_t> file, rgb::RgbPicture& picture,
                     std::unique_ptr<std::uint8_t[]>& room) {
    int error = 0;
    const Context ctx = new_context(file, targa::max_side, error);
    if (error != 0) return false;
    spng_ihdr ihdr{};
    if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.bit_depth != 8 ||
        ihdr.interlace_method != SPNG_INTERLACE_NONE || std::int64_t(ihdr.width) != picture.width ||
        std::int64_t(ihdr.height) != picture.height)
        return false;
    int channels = 0;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR) channels = 3;
    if (ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) channels = 4;
    if (channels == 0 || spng_decode_chunks(ctx.get()) != 0) return false;
    if (!decode_rgb8(file, picture.width, picture.height, channels, room)) return false;
    picture.rgb =
        std::span(room.get(), std::size_t(picture.width) * std::size_t(picture.height) * 3);
    return true;
}

// Decodes the whole image into room made for it, then reads the chunks after it up to IEND,
// so that a damaged checksum anywhere fails the load.
int decode(std::span<const std::uint8_t> file, rgb::RgbPicture& picture,
           std::unique_ptr<std::uint8_t[]>& room) {
    int error = 0;
    const Context ctx = new_context(file, targa::max_side, error);
    if (error != 0) return error;
    spng_ctx* c = ctx.get();
    std::size_t length = 0;
    error = spng_decoded_image_size(c, SPNG_FMT_RGB8, &length);
    if (error != 0) return error;
    if (length != std::size_t(picture.width) * std::size_t(picture.height) * 3)
        return SPNG_EINTERNAL;
    room = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    picture.rgb = std::span(room.get(), length);
    error = spng_decode_image(c, room.get(), length, SPNG_FMT_RGB8, 0);
    if (error == 0) error = spng_decode_chunks(c);
    return error;
}

// How ffmpeg's PNG decoder hands the picture on, and the libspng format that gives it: the
// samples as stored, except that grey of 2 or 4 bits is scaled to 8 bits and a
// transparency chunk of a grey or RGB image becomes an alpha channel (little-endian words
// where libspng gives host order).
struct NativeForm {
    fit::Layout layout;
    spng_format format;
    int flags = 0;
};

NativeForm native_form(const spng_ihdr& ihdr, bool has_trns) {
    using fit::Layout;
    const bool deep = ihdr.bit_depth == 16;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
        if (has_trns)
            return deep ? NativeForm{Layout::grey_alpha16le, SPNG_FMT_GA16, SPNG_DECODE_TRNS}
                        : NativeForm{Layout::grey_alpha8, SPNG_FMT_GA8, SPNG_DECODE_TRNS};
        if (ihdr.bit_depth == 1) return {Layout::grey1, SPNG_FMT_RAW};
        if (deep) return {Layout::grey16, SPNG_FMT_RAW};
        return {Layout::grey8, SPNG_FMT_G8};
    case SPNG_COLOR_TYPE_TRUECOLOR:
        if (has_trns)
            return deep ? NativeForm{Layout::rgba16le, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS}
                        : NativeForm{Layout::rgba8, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS};
        return {deep ? Layout::rgb16 : Layout::rgb8, SPNG_FMT_RAW};
    case SPNG_COLOR_TYPE_INDEXED:
        return {Layout::palette8, SPNG_FMT_RAW};
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return {deep ? Layout::grey_alpha16 : Layout::grey_alpha8, SPNG_FMT_RAW};
    default:
        return {deep ? Layout::rgba16 : Layout::rgba8, SPNG_FMT_RAW};
    }
}

// The palette as ffmpeg's pal8 holds it, 0xAARRGGBB, the alpha from the transparency chunk.
void read_palette(spng_ctx* c, fit::SourcePicture& picture) {
    spng_plte plte{};
    if (spng_get_plte(c, &plte) != 0) return;
    spng_trns trns{};
    const bool has_trns = spng_get_trns(c, &trns) == 0;
    for (std::uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
        const spng_plte_entry& e = plte.entries[i];
        const std::uint32_t alpha =
            has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
        picture.palette[i] = alpha << 24 | std::uint32_t(e.red) << 16 |
                             std::uint32_t(e.green) << 8 | std::uint32_t(e.blue);
    }
}

// A row of indices of fewer than 8 bits, one a byte.
void unpack_indices(const std::uint8_t* in, int width, int bits, std::uint8_t* out) {
    const int per_byte = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % per_byte + 1);
        out[x] = std::uint8_t(in[x / per_byte] >> shift & mask);
    }
}

// Decodes the image row by row in the form ffmpeg's decoder gives, each row handed to the
// scaler at once, so that only a row of a large image is held; an interlaced image, whose
// rows come in seven passes, is decoded whole first.
int scale_rows(spng_ctx* c, const spng_ihdr& ihdr, const NativeForm& form, fit::Scaler& scaler,
               Outcome& scaled) {
    const int width = int(ihdr.width);
    const int height = int(ihdr.height);
    const bool whole = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    fit::SourcePicture rows(form.layout, width, whole ? height : 1);
    const bool packed_indices = form.layout == fit::Layout::palette8 && ihdr.bit_depth < 8;
    std::size_t length = 0;
    if (int error = spng_decoded_image_size(c, form.format, &length); error != 0) return error;
    const std::size_t row_bytes = length / ihdr.height;
    std::vector<std::uint8_t> packed(packed_indices ? (whole ? length : row_bytes) : 0);
    std::uint8_t* const decoded = packed_indices ? packed.data() : rows.plane(0);
    if (row_bytes * ihdr.height != length || (!packed_indices && row_bytes != rows.row_bytes(0)))
        return SPNG_EINTERNAL;
    const int flags = form.flags | (whole ? 0 : SPNG_DECODE_PROGRESSIVE);
    if (int error =
            spng_decode_image(c, whole ? decoded : nullptr, whole ? length : 0, form.format, flags);
        error != 0)
        return error;
    if (form.layout == fit::Layout::palette8) read_palette(c, rows);
    const auto hand_over = [&](int first) {
        if (packed_indices)
            for (int y = 0; y < rows.height(); ++y)
                unpack_indices(decoded + std::size_t(y) * row_bytes, width, ihdr.bit_depth,
                               rows.plane(0) + std::size_t(y) * std::size_t(rows.stride(0)));
        else if (whole)
            rows.spread_rows(0);
        scaled = scaler.take(rows, first);
        return bool(scaled);
    };
    if (whole) return hand_over(0) ? 0 : SPNG_EINTERNAL;
    for (int y = 0; y < height; ++y) {
        const int error = spng_decode_row(c, decoded, row_bytes);
        if (error != 0 && !(error == SPNG_EOI && y == height - 1)) return error;
        if (!hand_over(y)) return SPNG_EINTERNAL;
    }
    return 0;
}

// Scales the image, decoded in the form ffmpeg's decoder gives, then reads the chunks after
// it up to IEND, so that a damaged checksum anywhere fails the load.
targa::LoadResult load_scaled(std::span<const std::uint8_t> file, PictureSpan dest,
                              targa::Conversion conversion) {
    int error = 0;
    const Context ctx = new_context(file, fit::max_side, error);
    if (error != 0) return failure_of(error);
    spng_ctx* c = ctx.get();
    spng_ihdr ihdr{};
    if (error = spng_get_ihdr(c, &ihdr); error != 0) return failure_of(error);
    spng_trns trns{};
    const NativeForm form = native_form(ihdr, spng_get_trns(c, &trns) == 0);
    fit::Scaler scaler(form.layout, int(ihdr.width), int(ihdr.height));
    Outcome scaled;
    error = scale_rows(c, ihdr, form, scaler, scaled);
    if (error == 0) error = spng_decode_chunks(c);
    if (!scaled) return targa::failed_load(scaled.status, scaled.detail);
    if (error != 0) return failure_of(error);
    if (Outcome placed = scaler.place(dest, conversion); !placed)
        return targa::failed_load(placed.status, placed.detail);
    return fit::fitted_load();
}

} // namespace

bool is_png(std::span<const std::uint8_t> file) {
    return file.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), file.begin());
}

targa::LoadResult check_header(std::span<const std::uint8_t> head, std::int64_t largest) {
    Size size;
    if (targa::LoadResult read = read_size(head, size); read.status != Status::ok) return read;
    return targa::check_size(size.width, size.height, largest);
}

targa::LoadResult load_image(std::span<std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion) {
    targa::LoadResult result = check_header(file);
    if (result.status != Status::ok) return result;
    if (targa::LoadResult chunks = check_chunks(file); chunks.status != Status::ok) return chunks;

    rgb::RgbPicture picture{result.width, result.height, {}};
    std::unique_ptr<std::uint8_t[]> room;
    if (!decoded_as_rgb8(file, picture, room))
        if (const int error = decode(file, picture, room); error != 0) return failure_of(error);
    result.visible = rgb::place_picture(picture, dest, best_instruction_set(), conversion);
    return result;
}

targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest,
                              targa::Conversion conversion) {
    if (targa::LoadResult result = check_header(file, fit::max_side); result.status != Status::ok)
        return result;
    if (targa::LoadResult chunks = check_chunks(file); chunks.status != Status::ok) return chunks;
    return load_scaled(file, dest, conversion);
}

} // namespace kafto::png
