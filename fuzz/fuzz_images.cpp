// Feeds arbitrary bytes to the image loader as a run does, so that PNG and JPEG files (and
// anything else, which goes to the Targa loader) reach their readers. Beyond the sanitizers
// it checks that
//  - a load ends with a status a load may have;
//  - a failed load leaves every word of the frame as it was: no partial picture;
//  - a loaded picture wrote only inside the visible area it reports, which lies in the
//    frame, and loading the same bytes again gives the same frame.
#include "driver/image_loader.h"
#include "support/images.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace kafto;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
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
    frame.fill(kafto::testing::untouched);
    targa::LoaderState state{{0x11, 0x22, 0x33, 0x44}};
    targa::LoadResult result = driver::load_any_image(bytes, frame, state);
    check(result.status == Status::ok || result.status == Status::unknown_type ||
          result.status == Status::cant_read || result.status == Status::cant_allocate);
    if (result.status != Status::ok) {
        check(kafto::testing::untouched_frame(frame));
        return 0;
    }
    check_area(result.visible);
    check(kafto::testing::only_inside(frame, result.visible));
    again.fill(kafto::testing::untouched);
    targa::LoaderState state_again{{0x11, 0x22, 0x33, 0x44}};
    driver::load_any_image(bytes, again, state_again);
    check(frame == again);
    return 0;
}
