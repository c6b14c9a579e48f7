// SPDX-License-Identifier: MIT
#include "images/image_loader.h"

#include "images/fit/fit.h"
#include "images/jpeg/jpeg.h"
#include "images/png/png.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kafto::images {

namespace {

// Rounds up to whole megabytes, so a file one byte over a 256 MB limit is reported as 257 MB and
// not as 256 MB, more than the 256 MB allowed.
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MB";
}

// The result keeps its default ok status here, so read_up_to has to be tested before the result
// means anything; up_to must not be 0, which would read as decided.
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
HeadVerdict look_at_jpeg_head(std::span<const std::uint8_t> head, bool ended,
                              std::int64_t largest) {
    const jpeg::FrameHeaderSearch search = jpeg::find_frame_header(head);
    // When the file has ended, asking for more would be pointless: check_frame_header() passes a
    // header that was not found as ok, and the full load then says what is wrong.
    if (search.state != jpeg::FrameHeaderSearch::need_more || ended)
        return decided(jpeg::check_frame_header(search, largest));
    // The walk needs a byte past the limit, so no permitted read could finish it.
    if (search.bytes > max_jpeg_header_bytes)
        return decided(targa::failed_load(
            Status::cant_read, "its JPEG markers before the frame header take more than the " +
                                   megabytes(max_jpeg_header_bytes) + " kafto reads of them"));
    // Segments of 64 KB at most follow one another: read them a good step at a time.
    constexpr std::size_t step = std::size_t{256} << 10;
    // With 1,000 bytes held and 70,000 needed, this asks for 263,144. The request always exceeds
    // what is held, because need_more names a byte beyond the head, and the cap can't drop below
    // search.bytes, which was checked above.
    return read_more(std::min(std::max(search.bytes, head.size() + step), max_jpeg_header_bytes));
}

// A Targa image scaled from the loader's 15-bit words, the attribute bit left out.
targa::LoadResult load_fitted_targa(std::span<const std::uint8_t> file, PictureSpan dest,
                                    targa::LoaderState& state, targa::Conversion conversion) {
    std::vector<std::uint16_t> words;
    targa::LoadResult result = targa::load_whole_image(file, words, state);
    if (result.status != Status::ok) return result;
    fit::SourcePicture picture(fit::Layout::rgb555, result.visible.width, result.visible.height);
    for (int y = 0; y < picture.height(); ++y) {
        // The words lie row after row with no gap, while the picture's rows are a stride apart, so
        // each side needs its own row start.
        const std::uint16_t* in = words.data() + std::size_t(y) * std::size_t(picture.width());
        std::uint8_t* out = picture.plane(0) + std::size_t(y) * std::size_t(picture.stride(0));
        for (int x = 0; x < picture.width(); ++x) {
            // rgb555le wants the low byte first, whatever the machine's byte order: 0xFC1F becomes
            // 0x1F, then 0x7C with bit 15 cleared.
            out[2 * x] = std::uint8_t(in[x]);
            out[2 * x + 1] = std::uint8_t(in[x] >> 8 & 0x7F);
        }
    }
    if (Outcome placed = fit::place_fitted(picture, dest, conversion); !placed)
        return targa::failed_load(placed.status, std::move(placed.detail));
    targa::LoadResult fitted = fit::fitted_load();
    // fitted_load() knows only the frame, so the pixelbuf fields are carried over from the Targa
    // load.
    fitted.pixelbuf_written = result.pixelbuf_written;
    fitted.pixelbuf_used = result.pixelbuf_used;
    return fitted;
}

} // namespace

std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head, Placement placement) {
    if (is_compressed_image(head))
        return std::size_t(placement == Placement::fit ? max_fitted_file_bytes
                                                       : max_compressed_file_bytes);
    return targa::bytes_needed(head);
}

bool is_compressed_image(std::span<const std::uint8_t> head) {
    return png::is_png(head) || jpeg::is_jpeg(head);
}

// The head must already have passed is_compressed_image(): whatever is not PNG is walked as JPEG
// markers.
HeadVerdict look_at_head(std::span<const std::uint8_t> head, bool ended, std::uint64_t file_size,
                         Placement placement) {
    const bool fit = placement == Placement::fit;
    const std::int64_t largest = fit ? fit::max_side : targa::max_side;
    HeadVerdict verdict;
    if (png::is_png(head)) {
        if (head.size() < png::header_bytes && !ended) return read_more(png::header_bytes);
        verdict = decided(png::check_header(head, largest));
    } else {
        verdict = look_at_jpeg_head(head, ended, largest);
    }
    // A refusal on the picture's size comes before one on the file's size.
    if (verdict.read_up_to > 0 || verdict.result.status != Status::ok) return verdict;
    const std::uint64_t most = fit ? max_fitted_file_bytes : max_compressed_file_bytes;
    // A file of exactly the limit passes, as does an unknown size, given as 0.
    if (file_size > most)
        return decided(targa::failed_load(
            Status::cant_read, "the file is " + megabytes(file_size) + ", more than the " +
                                   megabytes(most) + " kafto reads of a PNG or JPEG file"));
    return verdict;
}

targa::LoadResult load_any_image(std::span<std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state, Placement placement,
                                 targa::Conversion conversion) {
    // Both placements test PNG, then JPEG, and leave the rest to Targa, matching look_at_head().
    if (placement == Placement::fit) {
        if (png::is_png(file)) return png::load_fitted(file, dest, conversion);
        if (jpeg::is_jpeg(file)) return jpeg::load_fitted(file, dest, conversion);
        return load_fitted_targa(file, dest, state, conversion);
    }
    if (png::is_png(file)) return png::load_image(file, dest, conversion);
    if (jpeg::is_jpeg(file)) return jpeg::load_image(file, dest, conversion);
    return targa::load_image(file, dest, state, best_instruction_set(), conversion);
}

} // namespace kafto::images
