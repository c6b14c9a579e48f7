// Feeds arbitrary bytes to the image loader as a run does, so that PNG and JPEG files (and
// anything else, which goes to the Targa loader) reach their readers. Beyond the sanitizers
// it checks that
//  - a load ends with a status a load may have;
//  - a failed load leaves every word of the frame as it was: no partial picture;
//  - a loaded picture wrote only inside the visible area it reports, which lies in the
//    frame, and loading the same bytes again gives the same frame.
#include "driver/image_loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

using namespace kafto;

namespace {

constexpr std::uint16_t untouched = 0xA5A5;

void check(bool ok) {
    if (!ok) std::abort();
}

bool inside(const targa::Area& a, std::size_t word) {
    const int column = int(word % frame_width);
    const int row = int(word / frame_width);
    return column >= a.left && column < a.left + a.width && row >= a.top && row < a.top + a.height;
}

void check_area(const targa::Area& a) {
    check(a.left >= 0 && a.top >= 0 && a.width >= 1 && a.height >= 1);
    check(a.left + a.width <= frame_width && a.top + a.height <= frame_height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Picture frame;
    static Picture again;
    const std::span<const std::uint8_t> bytes(data, size);
    frame.fill(untouched);
    targa::LoaderState state{{0x11, 0x22, 0x33, 0x44}};
    targa::LoadResult result = driver::load_any_image(bytes, frame, state);
    check(result.status == Status::ok || result.status == Status::unknown_type ||
          result.status == Status::cant_read || result.status == Status::cant_allocate);
    if (result.status != Status::ok) {
        check(std::all_of(frame.begin(), frame.end(), [](auto w) { return w == untouched; }));
        return 0;
    }
    check_area(result.visible);
    for (std::size_t i = 0; i < frame_pixels; ++i)
        if (!inside(result.visible, i)) check(frame[i] == untouched);
    again.fill(untouched);
    targa::LoaderState state_again{{0x11, 0x22, 0x33, 0x44}};
    driver::load_any_image(bytes, again, state_again);
    check(frame == again);
    return 0;
}
