/*
 * Builds the paths of the player's fixture files and decodes a PNG into packed 8-bit RGB through
 * libpng's simplified interface.
 */
#include "support/player_support.h"

#include <png.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kafto::testing {

std::filesystem::path player_fixture(const std::string& name) {
    return std::filesystem::path(KAFTO_FIXTURES) / "player" / name;
}

std::vector<std::uint8_t> read_rgb_png(const std::filesystem::path& path, int& width, int& height,
                                       bool& stored_rgb8) {
    const auto bytes = read_bytes(path);
    // IHDR is the first chunk: bit depth at byte 24, colour type at byte 25.
    stored_rgb8 = bytes.size() > 25 && bytes[24] == 8 && bytes[25] == 2;
    // libpng needs the struct zeroed and its version set before the first call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
    // Set before PNG_IMAGE_SIZE, which works out the buffer's size from the format.
    image.format = PNG_FORMAT_RGB;
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    return rgb;
}

} // namespace kafto::testing
