// SPDX-License-Identifier: MIT
// Scaling an image to fit the frame: the whole image, its shape kept, as large as fits in
// 640 x 480, centred on black. The result is the frame that ffmpeg's filters
// "scale=640:480:force_original_aspect_ratio=decrease,pad=640:480:(ow-iw)/2:(oh-ih)/2"
// write to a PNG file, as the frame's loader then reads that file: the same scaled size and
// position, the same libswscale scaler with the flags ffmpeg gives it (bicubic), fed with
// the pixel layout ffmpeg's decoder hands on for the file and writing the one ffmpeg
// chooses for the PNG file (8-bit grey, grey and alpha, RGB or RGBA), and then the top five
// bits of each channel. Around a grey picture the black is pad's video black, level 16, as
// ffmpeg pads grey frames. The equality holds where ffmpeg runs on the same libswscale
// (ffmpeg and libswscale-dev of one release). libswscale is opened the first time a
// picture is scaled (swscale_library.h); without it every picture fails to scale.
//
// The readers decode into a SourcePicture of the layout their file calls for, whole or a
// few rows at a time; this unit never touches a file.
#pragma once

#include "common/frame.h"
#include "common/status.h"
#include "images/targa/targa.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kafto::fit {

// The sides an image may have to be scaled, in pixels: 1 to max_side each way.
inline constexpr std::int64_t max_side = 16384;

// How the samples of a decoded picture lie, each named for the ffmpeg pixel format it is.
// Multi-byte samples are big-endian (as PNG stores them) unless the name says otherwise.
enum class Layout {
    grey1,          // monob: 8 pixels a byte, the first in the top bit, 1 is white
    grey8,          // gray
    grey16,         // gray16be
    grey_alpha8,    // ya8
    grey_alpha16,   // ya16be
    grey_alpha16le, // ya16le
    rgb8,           // rgb24
    rgb16,          // rgb48be
    rgba8,          // rgba
    rgba16,         // rgba64be
    rgba16le,       // rgba64le
    palette8,       // pal8: one index a byte, and palette entries 0xAARRGGBB
    rgb555,         // rgb555le: the frame's own 15-bit words, bit 15 clear
    // Full-range YCbCr in three planes, the chroma planes subsampled as the name says (a
    // JPEG file's), and full-range grey in one plane.
    ycbcr444,
    ycbcr422,
    ycbcr420,
    ycbcr440,
    ycbcr411,
    ycbcr_grey,
};

struct AlignedFree {
    void operator()(std::uint8_t* p) const;
};

// A decoded picture: up to three planes, each row of each starting on a 64-byte boundary
// as in ffmpeg's own frames (libswscale takes another path for rows that do not).
class SourcePicture {
  public:
    // Room for a width x height picture of the layout; the samples are left undefined.
    // Throws std::bad_alloc when the memory cannot be had.
    SourcePicture(Layout layout, int width, int height);

    Layout layout() const { return layout_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int planes() const { return planes_; }
    // Plane p: rows of stride(p) bytes, of which row_bytes(p) hold samples.
    std::uint8_t* plane(int p) { return data_[std::size_t(p)].get(); }
    const std::uint8_t* plane(int p) const { return data_[std::size_t(p)].get(); }
    int stride(int p) const { return strides_[std::size_t(p)]; }
    std::size_t row_bytes(int p) const { return row_bytes_[std::size_t(p)]; }
    int rows(int p) const { return rows_[std::size_t(p)]; }

    // For palette8: the 256 entries, 0xAARRGGBB; unused ones are opaque black.
    std::array<std::uint32_t, 256> palette{};

    // Spreads rows decoded back to back (row_bytes(p) each) from the start of plane p out
    // to their strides.
    void spread_rows(int p);

  private:
    Layout layout_;
    int width_;
    int height_;
    int planes_ = 1;
    std::array<std::unique_ptr<std::uint8_t, AlignedFree>, 3> data_;
    std::array<int, 3> strides_{};
    std::array<std::size_t, 3> row_bytes_{};
    std::array<int, 3> rows_{};
};

struct Size {
    int width = 0;
    int height = 0;
};

// The size a width x height image (1 to max_side each) is scaled to: as ffmpeg's
// force_original_aspect_ratio=decrease gives it, the smaller of 640 and width * 480 / height
// across and of 480 and height * 640 / width down, each rounded to the nearest whole number
// (halves up), and at least 1.
Size fitted_size(int width, int height);

// Scales a picture that comes in stretches of rows, top to bottom, to fitted_size(), so that
// a reader need hold only a few rows of a large image at a time; the result is the same
// however the rows are cut. Stretches of a layout with chroma planes are whole chroma rows.
class Scaler {
  public:
    // Throws std::bad_alloc when memory runs short.
    Scaler(Layout layout, int width, int height);
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // The next rows: all of `rows`, of the layout and width given, the first of them row
    // `first` of the picture (the rows taken so far). Its palette counts for palette8.
    // Returns ok, or cant_allocate with the reason when the scaler fails: out of memory, or
    // libswscale could not be loaded (its name and the dynamic loader's reason).
    Outcome take(const SourcePicture& rows, int first);

    // Once every row is taken, writes every word of dest: the picture centred (its left and
    // top edges at half the free columns and rows, rounded down) and black around it, its
    // 8-bit channels converted by `conversion` at their places in the frame. Returns ok, or
    // cant_allocate for a picture not wholly taken (dest then as it was).
    Outcome place(PictureSpan dest,
                  targa::Conversion conversion = targa::Conversion::top_bits) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A Scaler given the whole picture at once.
Outcome place_fitted(const SourcePicture& picture, PictureSpan dest,
                     targa::Conversion conversion = targa::Conversion::top_bits);

// The load result of a picture placed by place_fitted(): ok, its visible area the frame.
targa::LoadResult fitted_load();

} // namespace kafto::fit
