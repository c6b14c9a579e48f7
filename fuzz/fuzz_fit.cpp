// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the image loader as a run with /fit does, so that PNG and JPEG
// files (and anything else, which goes to the Targa loader) are decoded in the form ffmpeg's
// decoders give and scaled. Beyond the sanitizers it checks that
//  - a load ends with a status a load may have;
//  - a failed load leaves every word of the frame as it was;
//  - a loaded picture wrote every word of the frame (none keeps the marker, whose bit 15
//    no scaled word has) and reports the whole frame as its area, and loading the same
//    bytes again gives the same frame.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Picture frame;
    static Picture again;
    const std::span<const std::uint8_t> file(data, size);
    // The PNG reader moves image data about in the bytes it is given and puts it back.
    std::vector<std::uint8_t> bytes(file.begin(), file.end());
    frame.fill(kafto::testing::untouched);
    targa::LoaderState state{{0x11, 0x22, 0x33, 0x44}};
    const auto fit = images::Placement::fit;
    const targa::LoadResult result = images::load_any_image(bytes, frame, state, fit);
    check(std::equal(bytes.begin(), bytes.end(), file.begin()));
    check(result.status == Status::ok || result.status == Status::unknown_type ||
          result.status == Status::cant_read || result.status == Status::cant_allocate);
    if (result.status != Status::ok) {
        check(kafto::testing::untouched_frame(frame));
        return 0;
    }
    check(result.visible.left == 0 && result.visible.top == 0 &&
          result.visible.width == frame_width && result.visible.height == frame_height);
    check(std::none_of(frame.begin(), frame.end(), [](std::uint16_t w) { return w & 0x8000; }));
    again.fill(kafto::testing::untouched);
    targa::LoaderState state_again{{0x11, 0x22, 0x33, 0x44}};
    images::load_any_image(bytes, again, state_again, fit);
    check(frame == again);
    return 0;
}
