/*
 * Picks a reader by testing the file's leading bytes for PNG, then JPEG, and treats whatever
 * matches neither as Targa. The size query and the load make the same tests, so the bytes a caller
 * reads suit the reader that gets them. PNG and JPEG have fitted loads of their own, while a
 * fitted Targa is first decoded whole into words and then scaled.
 */
#include "driver/image_loader.h"

#include "fit/fit.h"
#include "jpeg/jpeg.h"
#include "png/png.h"

#include <vector>

namespace kafto::driver {

namespace {

// A 1024 x 1024 PNG of 16-bit RGBA stored without compression is about 8 MB.
constexpr std::size_t max_compressed_file_bytes = std::size_t{64} << 20;
// A 16384 x 16384 one is about 2 GB.
constexpr std::size_t max_fitted_file_bytes = std::size_t{9} << 28;

// A Targa image scaled from the loader's 15-bit words, the attribute bit left out.
targa::LoadResult load_fitted_targa(std::span<const std::uint8_t> file, PictureSpan dest,
                                    targa::LoaderState& state) {
    std::vector<std::uint16_t> words;
    const targa::LoadResult result = targa::load_whole_image(file, words, state);
    if (result.status != Status::ok) return result;
    fit::SourcePicture picture(fit::Layout::rgb555, result.visible.width, result.visible.height);
    for (int y = 0; y < picture.height(); ++y) {
        // The words are packed row after row, but the picture's rows lie a stride apart, so each
        // row's start is worked out separately on both sides.
        const std::uint16_t* in = words.data() + std::size_t(y) * std::size_t(picture.width());
        std::uint8_t* out = picture.plane(0) + std::size_t(y) * std::size_t(picture.stride(0));
        for (int x = 0; x < picture.width(); ++x) {
            // Low byte first, whatever the machine's byte order: 0xFC1F is stored as 1F 7C.
            out[2 * x] = std::uint8_t(in[x]);
            out[2 * x + 1] = std::uint8_t(in[x] >> 8 & 0x7F);
        }
    }
    if (const Status status = fit::place_fitted(picture, dest); status != Status::ok)
        return targa::failed_load(status);
    targa::LoadResult fitted = fit::fitted_load();
    // The run-length pixel was touched by the decoding, not the scaling, so its record is carried
    // over; a batch's CarriedPixel gets this result to judge whether a guessed pixel mattered.
    fitted.pixelbuf_written = result.pixelbuf_written;
    fitted.pixelbuf_used = result.pixelbuf_used;
    return fitted;
}

} // namespace

std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head, Placement placement) {
    if (png::is_png(head) || jpeg::is_jpeg(head))
        return placement == Placement::fit ? max_fitted_file_bytes : max_compressed_file_bytes;
    return targa::bytes_needed(head);
}

targa::LoadResult load_any_image(std::span<const std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state, Placement placement) {
    if (placement == Placement::fit) {
        if (png::is_png(file)) return png::load_fitted(file, dest);
        if (jpeg::is_jpeg(file)) return jpeg::load_fitted(file, dest);
        return load_fitted_targa(file, dest, state);
    }
    if (png::is_png(file)) return png::load_image(file, dest);
    if (jpeg::is_jpeg(file)) return jpeg::load_image(file, dest);
    return targa::load_image(file, dest, state);
}

} // namespace kafto::driver
