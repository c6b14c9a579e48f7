#include "driver/image_loader.h"

#include "jpeg/jpeg.h"
#include "png/png.h"

#include <algorithm>
#include <string>

namespace kafto::driver {

namespace {

std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MB";
}

HeadVerdict read_more(std::size_t up_to) {
    HeadVerdict verdict;
    verdict.read_up_to = up_to;
    return verdict;
}

HeadVerdict decided(targa::LoadResult result) {
    HeadVerdict verdict;
    verdict.result = std::move(result);
    return verdict;
}

// The frame header found, or the markers before it looked at as far as they go.
HeadVerdict look_at_jpeg_head(std::span<const std::uint8_t> head, bool ended) {
    const jpeg::FrameHeaderSearch search = jpeg::find_frame_header(head);
    if (search.state != jpeg::FrameHeaderSearch::need_more || ended)
        return decided(jpeg::check_frame_header(search));
    if (search.bytes > max_jpeg_header_bytes)
        return decided(targa::failed_load(
            Status::cant_read, "its JPEG markers before the frame header take more than the " +
                                   megabytes(max_jpeg_header_bytes) + " kafto reads of them"));
    // Segments of 64 KB at most follow one another: read them a good step at a time.
    constexpr std::size_t step = std::size_t{256} << 10;
    return read_more(std::min(std::max(search.bytes, head.size() + step), max_jpeg_header_bytes));
}

} // namespace

std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head) {
    if (is_compressed_image(head)) return std::size_t(max_compressed_file_bytes);
    return targa::bytes_needed(head);
}

bool is_compressed_image(std::span<const std::uint8_t> head) {
    return png::is_png(head) || jpeg::is_jpeg(head);
}

HeadVerdict look_at_head(std::span<const std::uint8_t> head, bool ended, std::uint64_t file_size) {
    HeadVerdict verdict;
    if (png::is_png(head)) {
        if (head.size() < png::header_bytes && !ended) return read_more(png::header_bytes);
        verdict = decided(png::check_header(head));
    } else {
        verdict = look_at_jpeg_head(head, ended);
    }
    if (verdict.read_up_to > 0 || verdict.result.status != Status::ok) return verdict;
    if (file_size > max_compressed_file_bytes)
        return decided(targa::failed_load(
            Status::cant_read, "the file is " + megabytes(file_size) + ", more than the " +
                                   megabytes(max_compressed_file_bytes) +
                                   " kafto reads of a PNG or JPEG file"));
    return verdict;
}

targa::LoadResult load_any_image(std::span<const std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state) {
    if (png::is_png(file)) return png::load_image(file, dest);
    if (jpeg::is_jpeg(file)) return jpeg::load_image(file, dest);
    return targa::load_image(file, dest, state);
}

} // namespace kafto::driver
