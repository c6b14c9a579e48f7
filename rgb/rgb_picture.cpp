/*
 * Packs a picture of 3-byte pixels into 16-bit words inside a frame, at the place
 * automatic_placement gives, and returns that area. place_picture chooses a row packer once per
 * picture: a vector one if the instruction set offers it for the channel order, otherwise the
 * portable row.
 */
#include "rgb/rgb_picture.h"

#include "targa/convert.h"
#include "targa/true_colour_kernels.h"

namespace kafto::rgb {

namespace {

// The portable row: one pixel at a time.
void pack_row_portable(ChannelOrder order, const std::uint8_t* in, std::size_t n,
                       std::uint16_t* out) {
    if (order == ChannelOrder::blue_first)
        return targa::convert_truecolour_row({in, n * 3}, 3, {out, n});
    // Red-first bytes are passed last to first, as a blue-first pixel would hold them.
    for (std::size_t x = 0; x < n; ++x, in += 3) out[x] = targa::pack_triple(in[2], in[1], in[0]);
}

// The vector row packer of `set` for pixels in `order`, or null for the portable row.
targa::RowPacker vector_row_packer(ChannelOrder order, InstructionSet set) {
    if (order == ChannelOrder::red_first) return targa::red_first_row_packer(set);
    targa::TrueColourKernels kernels;
    return targa::true_colour_kernels(set, 3, kernels) ? kernels.pack_row : nullptr;
}

} // namespace

targa::Area place_picture(const RgbPicture& picture, PictureSpan dest, InstructionSet set) {
    const targa::Area visible = targa::automatic_placement(picture.width, picture.height);
    const std::size_t row_bytes = std::size_t(picture.width) * 3;
    const targa::RowPacker packer = vector_row_packer(picture.order, set);
    for (int y = 0; y < visible.height; ++y) {
        // Steps by the picture's full width though only visible.width pixels are packed: at 800
        // wide with 640 visible, 2400 bytes per row, 1920 used.
        const std::uint8_t* in = picture.rgb.data() + std::size_t(y) * row_bytes;
        std::uint16_t* out =
            dest.data() + std::size_t(visible.top + y) * frame_width + std::size_t(visible.left);
        if (packer != nullptr)
            packer(in, std::size_t(visible.width), out);
        else
            pack_row_portable(picture.order, in, std::size_t(visible.width), out);
    }
    return visible;
}

} // namespace kafto::rgb
