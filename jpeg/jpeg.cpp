#include "jpeg/jpeg.h"

#include "rgb/rgb_picture.h"

#include <turbojpeg.h>

#include <memory>

namespace kafto::jpeg {

namespace {

struct HandleDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDestroy>;

// Warnings stop the decoder, so a damaged or cut file never leaves a partial picture; the
// scan limit bounds the time a progressive file of endless tiny scans takes.
constexpr int decode_flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

} // namespace

bool is_jpeg(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion) {
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate);
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                            &width, &height, &subsampling, &colour_space) != 0)
        return targa::failed_load(Status::cant_read);
    // A file that ends before its frame header reads as one of no size, without an error.
    if (width < 1 || height < 1) return targa::failed_load(Status::cant_read);
    if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK)
        return targa::failed_load(Status::unknown_type, cmyk_diagnostic);
    targa::LoadResult result = targa::check_size(width, height);
    if (result.status != Status::ok) return result;

    rgb::RgbPicture picture{width, height, {}};
    picture.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    if (tjDecompress2(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                      picture.rgb.data(), width, width * 3, height, TJPF_RGB, decode_flags) != 0)
        return targa::failed_load(Status::cant_read);
    result.visible = rgb::place_picture(picture, dest, conversion);
    return result;
}

} // namespace kafto::jpeg
