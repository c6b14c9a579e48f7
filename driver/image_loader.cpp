#include "driver/image_loader.h"

#include "jpeg/jpeg.h"
#include "png/png.h"

namespace kafto::driver {

namespace {

// A 1024 x 1024 PNG of 16-bit RGBA stored without compression is about 8 MB.
constexpr std::size_t max_compressed_file_bytes = std::size_t{64} << 20;

} // namespace

std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head) {
    if (png::is_png(head) || jpeg::is_jpeg(head)) return max_compressed_file_bytes;
    return targa::bytes_needed(head);
}

targa::LoadResult load_any_image(std::span<const std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state, targa::Conversion conversion) {
    if (png::is_png(file)) return png::load_image(file, dest, conversion);
    if (jpeg::is_jpeg(file)) return jpeg::load_image(file, dest, conversion);
    return targa::load_image(file, dest, state, best_instruction_set(), conversion);
}

} // namespace kafto::driver
