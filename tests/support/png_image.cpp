// SPDX-License-Identifier: MIT
#include "support/png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

namespace kafto::testing {

namespace {

// libpng reports errors by longjmp, so each step that may fail is a function whose locals
// are all trivial, and every vector lives outside it.
struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;

    // Also runs when only the first struct was created, hence the test of info.
    ~Reader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }

    bool read_info(std::FILE* file, int& width, int& height) {
        // A jump target is valid only until the function that set it returns, so read_rows() must
        // set its own.
        if (setjmp(png_jmpbuf(png))) return false;
        png_init_io(png, file);
        png_read_info(png, info);
        // Palettes, low depths and transparency chunks become full channels, 16 bits become 8 and
        // grey becomes RGB. The filler adds an opaque alpha only where the picture has none.
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        // Without this the row size below would still be that of the stored format.
        png_read_update_info(png, info);
        width = int(png_get_image_width(png, info));
        height = int(png_get_image_height(png, info));
        // read_png() allocates four bytes a pixel, so another row size must stop here, before
        // libpng writes rows.
        return png_get_rowbytes(png, info) == std::size_t(width) * 4;
    }

    bool read_rows(png_bytepp rows) {
        if (setjmp(png_jmpbuf(png))) return false;
        png_read_image(png, rows);
        // Reads the chunks after the pixels too, so an error there also fails the load.
        png_read_end(png, nullptr);
        return true;
    }
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::optional<RgbaImage> read_png(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    Reader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (reader.png == nullptr) return std::nullopt;
    reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return std::nullopt;

    RgbaImage image;
    if (!reader.read_info(file.get(), image.width, image.height)) return std::nullopt;
    const std::size_t row_bytes = std::size_t(image.width) * 4;
    image.rgba.resize(row_bytes * std::size_t(image.height));
    std::vector<png_bytep> rows(std::size_t(image.height));
    // The pointers lead into image.rgba, which must not be resized from here on.
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = image.rgba.data() + y * row_bytes;
    if (!reader.read_rows(rows.data())) return std::nullopt;
    return image;
}

} // namespace kafto::testing
