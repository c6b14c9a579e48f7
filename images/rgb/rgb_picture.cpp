// SPDX-License-Identifier: MIT
#include "images/rgb/rgb_picture.h"

#include "images/targa/convert.h"
#include "images/targa/true_colour_kernels.h"

namespace kafto::rgb {

namespace {

// The portable row: one pixel at a time.
void pack_row_portable(const std::uint8_t* in, std::size_t n, std::uint16_t* out) {
    // The bytes lie red, green, blue, and pack_triple is given them blue first, hence the falling
    // indexes.
    for (std::size_t x = 0; x < n; ++x, in += 3) out[x] = targa::pack_triple(in[2], in[1], in[0]);
}

} // namespace

// Reads from the picture's top left corner and writes only the words of the visible area, so the
// rest of dest keeps what it held.
targa::Area place_picture(const RgbPicture& picture, PictureSpan dest, InstructionSet set,
                          targa::Conversion conversion) {
    const targa::Area visible = targa::automatic_placement(picture.width, picture.height);
    // Steps by the picture's full width, even where fewer pixels are visible: 1024 pixels make
    // 3072 bytes a row.
    const std::size_t row_bytes = std::size_t(picture.width) * 3;
    const targa::RowPacker vector_packer = targa::red_first_row_packer(set);
    // A null packer means the portable loop does the row.
    const targa::RowPacker pack = vector_packer != nullptr ? vector_packer : pack_row_portable;
    for (int y = 0; y < visible.height; ++y) {
        const std::uint8_t* in = picture.rgb.data() + std::size_t(y) * row_bytes;
        const int frame_row = visible.top + y;
        std::uint16_t* out =
            dest.data() + std::size_t(frame_row) * frame_width + std::size_t(visible.left);
        // The row packers are told neither conversion nor position, so other conversions go pixel
        // by pixel, with the pixel's column and row in the frame, not in the picture.
        if (conversion != targa::Conversion::top_bits) {
            for (int x = 0; x < visible.width; ++x, in += 3)
                out[x] = targa::convert_triple(conversion, in[2], in[1], in[0], visible.left + x,
                                               frame_row);
            continue;
        }
        pack(in, std::size_t(visible.width), out);
    }
    return visible;
}

} // namespace kafto::rgb
