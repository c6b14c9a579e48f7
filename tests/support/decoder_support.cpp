// SPDX-License-Identifier: MIT
#include "support/decoder_support.h"

#include "support/images.h"
#include "support/png_image.h"

namespace kafto::testing {

std::filesystem::path decoder_fixture(const std::string& name) {
    return std::filesystem::path(KAFTO_FIXTURES) / "decoder" / name;
}

std::vector<std::uint8_t> read_rgb_png(const std::filesystem::path& path, int& width, int& height,
                                       bool& stored_rgb8) {
    const auto bytes = read_bytes(path);
    // IHDR is the first chunk: bit depth at byte 24, colour type at byte 25.
    stored_rgb8 = bytes.size() > 25 && bytes[24] == 8 && bytes[25] == 2;
    const auto image = read_png(path);
    if (!image) return {};
    width = image->width;
    height = image->height;
    return rgb_of(*image).rgb;
}

} // namespace kafto::testing
