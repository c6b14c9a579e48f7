// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the image loader as a run does, so that PNG and JPEG files (and
// anything else, which goes to the Targa loader) reach their readers. Beyond the sanitizers
// it checks that
//  - a load ends with a status a load may have;
//  - a failed load leaves every word of the frame as it was: no partial picture, and says why;
//  - what the head of a PNG or JPEG file refuses, read as far as a run reads it before the
//    rest, the whole file is refused for alike;
//  - a loaded picture wrote only inside the visible area it reports, which lies in the
//    frame, and loading the same bytes again gives the same frame.
#include "images/image_loader.h"
#include "support/images.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace kafto;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The head as a run reads it: the first bytes, then as far as look_at_head() asks.
void check_head_agrees(std::span<const std::uint8_t> bytes, const targa::LoadResult& whole) {
    std::size_t have = std::min(bytes.size(), images::any_image_head_size);
    if (!images::is_compressed_image(bytes.first(have))) return;
    for (;;) {
        const images::HeadVerdict verdict =
            images::look_at_head(bytes.first(have), have == bytes.size(), bytes.size());
        if (verdict.read_up_to <= have) {
            const targa::LoadResult& head = verdict.result;
            if (head.status == Status::ok) return;
            check(head.status == whole.status && head.diagnostic == whole.diagnostic &&
                  head.detail == whole.detail);
            return;
        }
        have = std::min(verdict.read_up_to, bytes.size());
    }
}

void check_area(const targa::Area& a) {
    check(a.left >= 0 && a.top >= 0 && a.width >= 1 && a.height >= 1);
    check(a.left + a.width <= frame_width && a.top + a.height <= frame_height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Picture frame;
    static Picture again;
    const std::span<const std::uint8_t> file(data, size);
    // The PNG reader moves image data about in the bytes it is given and puts it back.
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    frame.fill(kafto::testing::untouched);
    targa::LoaderState state{{0x11, 0x22, 0x33, 0x44}};
    targa::LoadResult result = images::load_any_image(bytes, frame, state);
    check(std::equal(bytes.begin(), bytes.end(), file.begin()));
    check(result.status == Status::ok || result.status == Status::unknown_type ||
          result.status == Status::cant_read || result.status == Status::cant_allocate);
    check_head_agrees(bytes, result);
    if (result.status != Status::ok) {
        check(kafto::testing::untouched_frame(frame));
        check(!result.detail.empty());
        return 0;
    }
    check_area(result.visible);
    check(kafto::testing::only_inside(frame, result.visible));
    again.fill(kafto::testing::untouched);
    targa::LoaderState state_again{{0x11, 0x22, 0x33, 0x44}};
    images::load_any_image(bytes, again, state_again);
    check(frame == again);
    return 0;
}
