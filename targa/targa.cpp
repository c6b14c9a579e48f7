/*
 * Rejects every image as unknown_type, with an empty diagnostic and the bytes unread.
 */
#include "targa/targa.h"

namespace kafto::targa {

std::size_t bytes_needed(std::span<const std::uint8_t>) { return header_size; }
LoadResult zqtgasize(std::span<const std::uint8_t>) { return {Status::unknown_type, {}}; }
// The picture and loader state stay unchanged.
LoadResult zqtgaview(std::span<const std::uint8_t>, PictureSpan, LoaderState&) {
    return {Status::unknown_type, {}};
}

} // namespace kafto::targa
