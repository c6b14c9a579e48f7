// SPDX-License-Identifier: MIT
// Loads one image file's bytes into a frame buffer with the reader its content calls for:
// a PNG file (by its signature) with the PNG reader, a JPEG file (by its start-of-image
// marker) with the JPEG reader, every other file with the Targa loader, exactly as before
// there were others. The name of a file plays no part.
#pragma once

#include "common/frame.h"
#include "images/targa/targa.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::images {

// How an image goes into the frame: by the Targa rules (centred when it fits, else pinned
// to the top-left corner and cut, the rest of the frame as it was), or scaled to fit the
// frame, centred on black (images/fit/fit.h), every word of the frame written.
enum class Placement { automatic, fit };

// The first bytes of a file the caller reads before deciding how many more to read: enough
// for a Targa header and for recognising the other kinds.
inline constexpr std::size_t any_image_head_size = targa::header_size;

// The most bytes of a PNG or JPEG file a load reads: a picture of 1024 x 1024 pixels takes
// no more than 9 MB even uncompressed, but colour profiles, metadata and a private chunk of
// an editor's own may take tens of megabytes beside it. A larger file is refused whole.
inline constexpr std::uint64_t max_compressed_file_bytes = std::uint64_t{256} << 20;
// With /fit: a 16384 x 16384 PNG of 16-bit RGBA stored without compression is about 2 GB.
inline constexpr std::uint64_t max_fitted_file_bytes = std::uint64_t{9} << 28;
// The most bytes of a JPEG file read to find its frame header (the size), past everything
// the markers before it hold.
inline constexpr std::size_t max_jpeg_header_bytes = std::size_t{16} << 20;

// The most bytes of a file beginning with `head` the load can use: for a Targa file, what
// its header says; for a PNG or JPEG file, which is read whole, max_compressed_file_bytes,
// or with /fit max_fitted_file_bytes.
std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head,
                                   Placement placement = Placement::automatic);

// What the first bytes of a PNG or JPEG file say before the rest of it is read.
struct HeadVerdict {
    // Read the file up to this many bytes (or its end) and look again; 0 once it is decided.
    std::size_t read_up_to = 0;
    // Decided: the load's result from the head alone (a size refused, a file cut short before
    // its size, a file too large), or ok: read the file whole and load it.
    targa::LoadResult result;
};

// `head` is the file's beginning, `ended` true when it is all of the file, `file_size` the
// size the file had when it was opened (0 when the system does not say). The result refuses
// exactly what load_any_image() with the same placement would refuse the whole file for, on
// its size alone.
HeadVerdict look_at_head(std::span<const std::uint8_t> head, bool ended, std::uint64_t file_size,
                         Placement placement = Placement::automatic);

// Whether the file is one look_at_head() looks at: PNG or JPEG, by their first bytes.
bool is_compressed_image(std::span<const std::uint8_t> head);

// Loads the image as the reader for its kind does. Only the Targa loader uses `state`. The
// PNG reader may move the file's bytes about meanwhile and puts them back (images/png/png.h).
targa::LoadResult load_any_image(std::span<std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state,
                                 Placement placement = Placement::automatic,
                                 targa::Conversion conversion = targa::Conversion::top_bits);

} // namespace kafto::images
