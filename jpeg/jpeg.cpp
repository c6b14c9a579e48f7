#include "jpeg/jpeg.h"

#include "fit/fit.h"
#include "rgb/rgb_picture.h"

#include <turbojpeg.h>

#include <array>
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

struct Header {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
};

// The header's facts, or the failure that ends the load: a file cut before its frame
// header, a CMYK or YCCK file, or sides outside 1 to `largest`.
targa::LoadResult read_header(void* handle, std::span<const std::uint8_t> file,
                              std::int64_t largest, Header& header) {
    if (tjDecompressHeader3(handle, file.data(), static_cast<unsigned long>(file.size()),
                            &header.width, &header.height, &header.subsampling,
                            &header.colour_space) != 0)
        return targa::failed_load(Status::cant_read);
    // A file that ends before its frame header reads as one of no size, without an error.
    if (header.width < 1 || header.height < 1) return targa::failed_load(Status::cant_read);
    if (header.colour_space == TJCS_CMYK || header.colour_space == TJCS_YCCK)
        return targa::failed_load(Status::unknown_type, cmyk_diagnostic);
    return targa::check_size(header.width, header.height, largest);
}

// The planes as ffmpeg's JPEG decoder hands them on (YCbCr at the file's own subsampling,
// or grey); a file of another kind, as RGB.
fit::Layout native_layout(const Header& header) {
    if (header.colour_space == TJCS_GRAY) return fit::Layout::ycbcr_grey;
    if (header.colour_space != TJCS_YCbCr) return fit::Layout::rgb8;
    switch (header.subsampling) {
    case TJSAMP_444:
        return fit::Layout::ycbcr444;
    case TJSAMP_422:
        return fit::Layout::ycbcr422;
    case TJSAMP_420:
        return fit::Layout::ycbcr420;
    case TJSAMP_440:
        return fit::Layout::ycbcr440;
    case TJSAMP_411:
        return fit::Layout::ycbcr411;
    default:
        return fit::Layout::rgb8;
    }
}

bool decode_native(void* handle, std::span<const std::uint8_t> file, int subsampling,
                   fit::SourcePicture& picture) {
    const auto size = static_cast<unsigned long>(file.size());
    if (picture.layout() == fit::Layout::rgb8)
        return tjDecompress2(handle, file.data(), size, picture.plane(0), picture.width(),
                             picture.stride(0), picture.height(), TJPF_RGB, decode_flags) == 0;
    std::array<unsigned char*, 3> planes{};
    std::array<int, 3> strides{};
    for (int p = 0; p < picture.planes(); ++p) {
        // libjpeg-turbo writes whole blocks of samples: the planes must have room for them.
        const int across = tjPlaneWidth(p, picture.width(), subsampling);
        const int down = tjPlaneHeight(p, picture.height(), subsampling);
        if (across < 0 || down < 0 || picture.row_bytes(p) < std::size_t(across) ||
            picture.rows(p) < down)
            return false;
        planes[std::size_t(p)] = picture.plane(p);
        strides[std::size_t(p)] = picture.stride(p);
    }
    return tjDecompressToYUVPlanes(handle, file.data(), size, planes.data(), picture.width(),
                                   strides.data(), picture.height(), decode_flags) == 0;
}

} // namespace

bool is_jpeg(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest) {
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate);
    Header header;
    targa::LoadResult result = read_header(handle.get(), file, targa::max_side, header);
    if (result.status != Status::ok) return result;

    rgb::RgbPicture picture{header.width, header.height, {}};
    picture.rgb.resize(std::size_t(header.width) * std::size_t(header.height) * 3);
    if (tjDecompress2(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                      picture.rgb.data(), header.width, header.width * 3, header.height, TJPF_RGB,
                      decode_flags) != 0)
        return targa::failed_load(Status::cant_read);
    result.visible = rgb::place_picture(picture, dest);
    return result;
}

targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest) {
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate);
    Header header;
    if (targa::LoadResult result = read_header(handle.get(), file, fit::max_side, header);
        result.status != Status::ok)
        return result;
    fit::SourcePicture picture(native_layout(header), header.width, header.height);
    if (!decode_native(handle.get(), file, header.subsampling, picture))
        return targa::failed_load(Status::cant_read);
    if (const Status status = fit::place_fitted(picture, dest); status != Status::ok)
        return targa::failed_load(status);
    return fit::fitted_load();
}

} // namespace kafto::jpeg
