// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the Targa loader. Beyond the sanitizers it checks that
//  - loading only the first bytes_needed() bytes gives the same status, lines, frame and
//    carried pixel as loading the whole input, so a caller that reads no more loses nothing;
//  - the row-at-a-time run-length decoder delivers exactly what per-pixel calls deliver;
//  - every instruction set's kernels give what the portable path gives: result, frame and
//    carried pixel;
//  - the nearest and dithered conversions read what the default reads: the same result and
//    carried pixel, and words written only in the visible area.
#include "common/instruction_set.h"
#include "images/targa/header.h"
#include "images/targa/targa.h"
#include "support/row_decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace kafto;
using namespace kafto::targa;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void load_prefix_matches_whole(std::span<const std::uint8_t> bytes) {
    static Picture whole;
    static Picture prefix;
    // A frame the loader never writes in full, so stray or missing writes show.
    whole.fill(0xA5A5);
    prefix.fill(0xA5A5);
    LoaderState whole_state{{0x11, 0x22, 0x33, 0x44}};
    LoaderState prefix_state = whole_state;

    const LoadResult a = load_image(bytes, whole, whole_state);
    const std::size_t needed = bytes_needed(bytes.first(std::min(bytes.size(), header_size)));
    check(needed >= header_size);
    const LoadResult b =
        load_image(bytes.first(std::min(bytes.size(), needed)), prefix, prefix_state);
    check(a.status == b.status && a.diagnostic == b.diagnostic);
    check(whole == prefix);
    check(whole_state.pixelbuf == prefix_state.pixelbuf);

    const LoadResult header_only = check_header(bytes).result;
    check(header_only.status == a.status && header_only.diagnostic == a.diagnostic);
    check(a.status == Status::ok || a.status == Status::unknown_type ||
          a.status == Status::cant_read);
}

void every_set_matches_portable(std::span<const std::uint8_t> bytes) {
    static Picture portable;
    static Picture fast;
    portable.fill(0xA5A5);
    LoaderState portable_state{{0x11, 0x22, 0x33, 0x44}};
    const LoadResult a = load_image(bytes, portable, portable_state, InstructionSet::portable);
    for (InstructionSet set : usable_instruction_sets()) {
        if (set == InstructionSet::portable) continue;
        fast.fill(0xA5A5);
        LoaderState fast_state{{0x11, 0x22, 0x33, 0x44}};
        const LoadResult b = load_image(bytes, fast, fast_state, set);
        check(a.status == b.status && a.diagnostic == b.diagnostic);
        check(a.pixelbuf_written == b.pixelbuf_written && a.pixelbuf_used == b.pixelbuf_used);
        check(portable == fast && portable_state.pixelbuf == fast_state.pixelbuf);
    }
}

void conversions_read_as_the_default(std::span<const std::uint8_t> bytes) {
    static Picture plain;
    static Picture converted;
    plain.fill(0xA5A5);
    LoaderState plain_state{{0x11, 0x22, 0x33, 0x44}};
    const LoadResult a = load_image(bytes, plain, plain_state);
    for (const Conversion conversion : {Conversion::nearest, Conversion::dithered}) {
        converted.fill(0xA5A5);
        LoaderState state{{0x11, 0x22, 0x33, 0x44}};
        const LoadResult b =
            load_image(bytes, converted, state, best_instruction_set(), conversion);
        check(a.status == b.status && a.diagnostic == b.diagnostic);
        check(a.pixelbuf_written == b.pixelbuf_written && a.pixelbuf_used == b.pixelbuf_used);
        check(plain_state.pixelbuf == state.pixelbuf);
        const Area& v = b.visible;
        check(v.left == a.visible.left && v.top == a.visible.top && v.width == a.visible.width &&
              v.height == a.visible.height);
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            const int x = int(i % frame_width);
            const int y = int(i / frame_width);
            const bool inside =
                x >= v.left && x < v.left + v.width && y >= v.top && y < v.top + v.height;
            check(inside || converted[i] == 0xA5A5);
        }
    }
}

// First byte: pixel size; second: row width; the rest is packet data.
void rows_match_pixels(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2) return;
    const int bytes_per_pixel = 1 + bytes[0] % 4;
    const std::size_t width = 1 + bytes[1];
    check(kafto::testing::row_decoding_mismatch(bytes.subspan(2), bytes_per_pixel, width, 6,
                                                {0x5A, 0x6B, 0x7C, 0x8D})
              .empty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    load_prefix_matches_whole(bytes);
    every_set_matches_portable(bytes);
    conversions_read_as_the_default(bytes);
    rows_match_pixels(bytes);
    return 0;
}
