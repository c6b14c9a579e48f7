// Loads one image file's bytes into a frame buffer with the reader its content calls for:
// a PNG file (by its signature) with the PNG reader, a JPEG file (by its start-of-image
// marker) with the JPEG reader, every other file with the Targa loader, exactly as before
// there were others. The name of a file plays no part.
#pragma once

#include "common/frame.h"
#include "targa/targa.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kafto::driver {

// How an image goes into the frame: by the Targa rules (centred when it fits, else pinned
// to the top-left corner and cut, the rest of the frame as it was), or scaled to fit the
// frame, centred on black (fit/fit.h), every word of the frame written.
enum class Placement { automatic, fit };

// The first bytes of a file the caller reads before deciding how many more to read: enough
// for a Targa header and for recognising the other kinds.
inline constexpr std::size_t any_image_head_size = targa::header_size;

// The most bytes of a file beginning with `head` the load can use: for a Targa file, what
// its header says; for a PNG or JPEG file, which is read whole, a bound no such file of the
// largest size the placement takes comes near, so that a huge file is read no further than
// that and then fails as a file cut short.
std::size_t any_image_bytes_needed(std::span<const std::uint8_t> head,
                                   Placement placement = Placement::automatic);

// Loads the image as the reader for its kind does. Only the Targa loader uses `state`.
targa::LoadResult load_any_image(std::span<const std::uint8_t> file, PictureSpan dest,
                                 targa::LoaderState& state,
                                 Placement placement = Placement::automatic);

} // namespace kafto::driver
