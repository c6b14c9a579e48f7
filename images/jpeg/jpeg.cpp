// SPDX-License-Identifier: MIT
#include "images/jpeg/jpeg.h"

#include "images/fit/fit.h"
#include "images/rgb/rgb_picture.h"

#include <turbojpeg.h>

#include <array>
#include <memory>
#include <string>
#include <utility>

namespace kafto::jpeg {

namespace {

struct HandleDestroy {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDestroy>;

targa::LoadResult cmyk_refused() {
    targa::LoadResult result = targa::failed_load(
        Status::unknown_type, "its colours are CMYK, which kafto does not convert: convert it to "
                              "RGB first (convert in.jpg -colorspace sRGB out.png)");
    result.diagnostic = cmyk_diagnostic;
    return result;
}

// Warnings stop the decoder, so a damaged or cut file never leaves a partial picture; the
// scan limit bounds the time a progressive file of endless tiny scans takes.
constexpr int decode_flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// What libjpeg-turbo says of the last failure on the handle.
std::string library_error(void* handle) {
    return tjGetErrorStr2(handle);
}

bool is_frame_header(std::uint8_t marker) {
    // SOF0 to SOF15 but for DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool has_no_length(std::uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

std::uint16_t big_endian_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint16_t(bytes[at] << 8 | bytes[at + 1]);
}

std::string cut_short(std::span<const std::uint8_t> file) {
    return "JPEG data ends at byte " + std::to_string(file.size()) +
           ", before its picture data (the file is cut short)";
}

struct Header {
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
};

// The header's facts, or the failure that ends the load: a CMYK or YCCK file or sides
// outside 1 to `largest`, which the frame header alone refuses before anything else is
// looked at (as a caller that reads the file only as far as that header does), a file cut
// before its frame header, a damaged header.
targa::LoadResult read_header(void* handle, std::span<const std::uint8_t> file,
                              std::int64_t largest, Header& header) {
    if (targa::LoadResult refused = check_frame_header(find_frame_header(file), largest);
        refused.status != Status::ok)
        return refused;
    if (tjDecompressHeader3(handle, file.data(), static_cast<unsigned long>(file.size()),
                            &header.width, &header.height, &header.subsampling,
                            &header.colour_space) != 0)
        return targa::failed_load(Status::cant_read,
                                  ends_before_scan(file)
                                      ? cut_short(file)
                                      : "JPEG header is damaged: " + library_error(handle));
    // A file that ends before its frame header reads as one of no size, without an error.
    if (header.width < 1 || header.height < 1)
        return targa::failed_load(Status::cant_read, cut_short(file));
    if (header.colour_space == TJCS_CMYK || header.colour_space == TJCS_YCCK) return cmyk_refused();
    return targa::check_size(header.width, header.height, largest);
}

std::string damaged(void* handle) {
    return "JPEG data is damaged or cut short: " + library_error(handle);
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

FrameHeaderSearch find_frame_header(std::span<const std::uint8_t> head) {
    FrameHeaderSearch search;
    std::uint64_t at = 2; // after the start-of-image marker
    const auto need = [&](std::uint64_t end) {
        search.state = FrameHeaderSearch::need_more;
        search.bytes = std::size_t(end);
        return search;
    };
    for (;;) {
        if (at >= head.size()) return need(at + 1);
        if (head[at] != 0xFF) return search;               // no marker where one must stand
        while (at < head.size() && head[at] == 0xFF) ++at; // fill bytes
        if (at >= head.size()) return need(at + 1);
        const std::uint8_t marker = head[at++];
        if (has_no_length(marker)) continue;
        if (at + 2 > head.size()) return need(at + 2);
        const std::uint16_t length = big_endian_u16(head, std::size_t(at));
        if (is_frame_header(marker)) {
            // length (2), precision (1), height (2), width (2), components (1)
            if (at + 8 > head.size()) return need(at + 8);
            search.state = FrameHeaderSearch::found;
            search.bytes = std::size_t(at + 8);
            search.height = big_endian_u16(head, std::size_t(at) + 3);
            search.width = big_endian_u16(head, std::size_t(at) + 5);
            search.components = head[std::size_t(at) + 7];
            return search;
        }
        if (marker == 0xDA || marker == 0xD9 || length < 2) return search;
        at += length;
    }
}

bool ends_before_scan(std::span<const std::uint8_t> file) {
    std::uint64_t at = 2;
    for (;;) {
        while (at < file.size() && file[at] == 0xFF) ++at;
        if (at >= file.size()) return true;
        const std::uint8_t marker = file[at++];
        if (marker == 0xDA || marker == 0xD9) return false;
        if (has_no_length(marker)) continue;
        if (at + 2 > file.size()) return true;
        at += big_endian_u16(file, std::size_t(at));
        // A segment that ends with the file ends it before the scan too.
        if (at >= file.size()) return true;
        if (file[at] != 0xFF) return false; // not a marker: damaged, not cut
    }
}

targa::LoadResult check_frame_header(const FrameHeaderSearch& header, std::int64_t largest) {
    if (header.state != FrameHeaderSearch::found || header.width < 1 || header.height < 1)
        return {};
    if (header.components == 4) return cmyk_refused();
    return targa::check_size(header.width, header.height, largest);
}

bool is_jpeg(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest,
                             targa::Conversion conversion) {
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate, "out of memory");
    Header header;
    targa::LoadResult result = read_header(handle.get(), file, targa::max_side, header);
    if (result.status != Status::ok) return result;

    const std::size_t bytes = std::size_t(header.width) * std::size_t(header.height) * 3;
    const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    if (tjDecompress2(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                      room.get(), header.width, header.width * 3, header.height, TJPF_RGB,
                      decode_flags) != 0)
        return targa::failed_load(Status::cant_read, damaged(handle.get()));
    const rgb::RgbPicture picture{header.width, header.height, std::span(room.get(), bytes)};
    result.visible = rgb::place_picture(picture, dest, best_instruction_set(), conversion);
    return result;
}

targa::LoadResult load_fitted(std::span<const std::uint8_t> file, PictureSpan dest,
                              targa::Conversion conversion) {
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate, "out of memory");
    Header header;
    if (targa::LoadResult result = read_header(handle.get(), file, fit::max_side, header);
        result.status != Status::ok)
        return result;
    fit::SourcePicture picture(native_layout(header), header.width, header.height);
    if (!decode_native(handle.get(), file, header.subsampling, picture))
        return targa::failed_load(Status::cant_read, damaged(handle.get()));
    if (Outcome placed = fit::place_fitted(picture, dest, conversion); !placed)
        return targa::failed_load(placed.status, std::move(placed.detail));
    return fit::fitted_load();
}

} // namespace kafto::jpeg
