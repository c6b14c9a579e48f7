// SPDX-License-Identifier: MIT
// Animation encoder: turns pictures into the records of the animation file. It works on
// pictures in memory and returns bytes; it never touches a file. The byte layout of every
// record is described in format/format.md, its numbers in format/format.h; the file header
// and the headers of the records and chunks are written by format/records.h.
//
// The coders are pure functions of their pictures: they keep no state between calls and
// touch nothing but `out`, so frames may be coded on several threads at once (each with its
// own output vector) and joined in order afterwards.
#pragma once

#include "common/frame.h"
#include "common/instruction_set.h"
#include "format/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kafto::encoder {

using format::file_header_size; // before the records (format::write_file_header)

// The most bytes one frame record can take (every pixel its own packet behind a skip byte,
// plus headers and skip words). The coders grow `out` by this much while they work.
inline constexpr std::size_t max_frame_record_size = 16 + 10 * (11 + 4 * 32768 + 4 * 129);

// The capacity with which an empty vector takes `frames` records of any content without
// growing: reserved at once, only the bytes written get memory, and nothing is copied.
std::size_t records_capacity(std::size_t frames);

// Frame records are appended to a byte vector whose growth leaves the new bytes as they are:
// the coder makes room for a whole chunk before it knows the chunk's size and writes every
// byte it keeps, and zeroing that room first cost up to a sixth of a one-thread run on
// frames that change everywhere.
template <typename T> struct UninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <typename U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using RecordBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// Appends the first frame record (ten run-length chunks, banks 0 to 9) coding picture.
// Returns the record's packet bytes, which format::FileHeader::size counts.
// `set` chooses the kernels; the records are the same with every set.
std::uint32_t code_first_frame(PictureView picture, RecordBytes& out,
                               InstructionSet set = best_instruction_set());

// Appends a delta frame record coding current against previous. Returns its packet bytes.
std::uint32_t code_delta_frame(PictureView previous, PictureView current, RecordBytes& out,
                               InstructionSet set = best_instruction_set());

} // namespace kafto::encoder
