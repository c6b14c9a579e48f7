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
        if (at > file.size()) return true;
        if (file[at] != 0xFF) return false; // not a marker: damaged, not cut
    }
}

targa::LoadResult check_frame_header(const FrameHeaderSearch& header) {
    if (header.state != FrameHeaderSearch::found || header.width < 1 || header.height < 1)
        return {};
    if (header.components == 4) return cmyk_refused();
    return targa::check_size(header.width, header.height);
}

bool is_jpeg(std::span<const std::uint8_t> file) {
    return file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF;
}

targa::LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest) {
    // What the frame header refuses, it refuses before anything else is looked at, as a
    // caller that reads the file only as far as that header does.
    if (targa::LoadResult refused = check_frame_header(find_frame_header(file));
        refused.status != Status::ok)
        return refused;
    const Handle handle(tjInitDecompress());
    if (!handle) return targa::failed_load(Status::cant_allocate, "out of memory");
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colour_space = 0;
    if (tjDecompressHeader3(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                            &width, &height, &subsampling, &colour_space) != 0)
        return targa::failed_load(Status::cant_read,
                                  ends_before_scan(file)
                                      ? "JPEG data ends at byte " + std::to_string(file.size()) +
                                            ", before its picture data (the file is cut short)"
                                      : "JPEG header is damaged: " + library_error(handle.get()));
    // A file that ends before its frame header reads as one of no size, without an error.
    if (width < 1 || height < 1)
        return targa::failed_load(Status::cant_read,
                                  "JPEG data ends at byte " + std::to_string(file.size()) +
                                      ", before its picture data (the file is cut short)");
    if (colour_space == TJCS_CMYK || colour_space == TJCS_YCCK) return cmyk_refused();
    targa::LoadResult result = targa::check_size(width, height);
    if (result.status != Status::ok) return result;

    rgb::RgbPicture picture{width, height, {}};
    picture.rgb.resize(std::size_t(width) * std::size_t(height) * 3);
    if (tjDecompress2(handle.get(), file.data(), static_cast<unsigned long>(file.size()),
                      picture.rgb.data(), width, width * 3, height, TJPF_RGB, decode_flags) != 0)
        return targa::failed_load(Status::cant_read, "JPEG data is damaged or cut short: " +
                                                         library_error(handle.get()));
    result.visible = rgb::place_picture(picture, dest);
    return result;
}

} // namespace kafto::jpeg
