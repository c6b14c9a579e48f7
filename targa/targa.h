// Targa loader: checks a Targa header and places the image, converted to 15-bit pixel
// words, in a frame buffer. It works on the file's bytes in memory and never touches a file.
//
// Reads image types 1, 2, 3 (colour-mapped, true colour, grey) and their run-length forms
// 9, 10, 11, 1 to 1024 pixels each way. Every read is bounds-checked against the bytes
// given; a file that ends early still loads, its missing pixels defined by the format rules.
#pragma once

#include "common/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kafto::targa {

// The loader status the run reports; the values are part of the tool's behaviour.
enum class Status : std::int16_t {
    ok = 0,
    cant_open = -1,
    cant_allocate = -2,
    unknown_type = -3,
    cant_read = -4,
    cant_write = -5,
};

inline constexpr std::size_t header_size = 18;

// The most bytes a file with this header can use: header, ID field, colour map and the
// largest pixel data its size and kind allow. A caller reads no more than this; bytes
// beyond it (a footer, say) never matter. Fewer than 18 bytes give 18.
std::size_t bytes_needed(std::span<const std::uint8_t> head);

// State one load hands to the next: the run-length current pixel, which a file cut short
// at the start of a pixel value shows again.
struct LoaderState {
    std::array<std::uint8_t, 4> pixelbuf{};
};

struct LoadResult {
    Status status = Status::ok;
    // The header check's diagnostic lines ("ftype 0\n", "*w 1025\n", "*h 0\n"), to be
    // printed before the status message.
    std::string diagnostic;
};

// Header check alone.
LoadResult zqtgasize(std::span<const std::uint8_t> file);

// Loads the image into dest with automatic placement: centred when it fits, else pinned to
// the top-left corner and cut. Words outside the image's visible area keep their values.
LoadResult zqtgaview(std::span<const std::uint8_t> file, PictureSpan dest, LoaderState& state);

} // namespace kafto::targa
