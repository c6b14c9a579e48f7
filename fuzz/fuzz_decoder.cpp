// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the decoder: it must end with a frame, the end or an
// error for every input, never read outside the bytes, and report offsets inside them.
#include "decoder/decoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    kafto::decoder::Reader reader(file);
    kafto::format::FileHeader header;
    kafto::decoder::Error error;
    if (!reader.read_header(header, error)) {
        if (error.offset > size) __builtin_trap();
        return 0;
    }
    static const auto picture = std::make_unique<kafto::Picture>();
    kafto::decoder::FrameInfo info;
    for (;;) {
        const auto next = reader.next_frame(*picture, info, error);
        if (next == kafto::decoder::Reader::Next::end) return 0;
        if (next == kafto::decoder::Reader::Next::error) {
            if (error.offset > size || error.what.empty()) __builtin_trap();
            (void)kafto::decoder::describe(error);
            return 0;
        }
        if (info.offset + info.length > size) __builtin_trap();
    }
}
