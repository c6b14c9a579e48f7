// SPDX-License-Identifier: MIT
#include "images/fit/fit.h"

#include "images/fit/swscale_library.h"
#include "images/targa/convert.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kafto::fit {

namespace {

// Rows start on this boundary, as in the frames ffmpeg's decoders and filters allocate.
constexpr std::size_t row_alignment = 64;

// Both ends of the conversion for one layout: SourcePicture sizes its planes from the first
// fields, and Scaler hands format and frame to libswscale as the source and target formats.
struct Geometry {
    AVPixelFormat format;
    int planes;
    int bits_per_pixel;  // of the first plane (and of a packed picture's only one)
    int chroma_across;   // pixels per chroma sample across, for three planes
    int chroma_down;     // and down
    AVPixelFormat frame; // the layout ffmpeg writes to the PNG file for it
};

// Sixteen-bit samples come out as eight, alpha is kept where the source has it, and palette, 555
// and colour YCbCr pictures all become RGB24.
Geometry geometry_of(Layout layout) {
    switch (layout) {
    case Layout::grey1:
        return {AV_PIX_FMT_MONOBLACK, 1, 1, 1, 1, AV_PIX_FMT_GRAY8};
    case Layout::grey8:
        return {AV_PIX_FMT_GRAY8, 1, 8, 1, 1, AV_PIX_FMT_GRAY8};
    case Layout::grey16:
        return {AV_PIX_FMT_GRAY16BE, 1, 16, 1, 1, AV_PIX_FMT_GRAY8};
    case Layout::grey_alpha8:
        return {AV_PIX_FMT_YA8, 1, 16, 1, 1, AV_PIX_FMT_YA8};
    case Layout::grey_alpha16:
        return {AV_PIX_FMT_YA16BE, 1, 32, 1, 1, AV_PIX_FMT_YA8};
    case Layout::grey_alpha16le:
        return {AV_PIX_FMT_YA16LE, 1, 32, 1, 1, AV_PIX_FMT_YA8};
    case Layout::rgb8:
        return {AV_PIX_FMT_RGB24, 1, 24, 1, 1, AV_PIX_FMT_RGB24};
    case Layout::rgb16:
        return {AV_PIX_FMT_RGB48BE, 1, 48, 1, 1, AV_PIX_FMT_RGB24};
    case Layout::rgba8:
        return {AV_PIX_FMT_RGBA, 1, 32, 1, 1, AV_PIX_FMT_RGBA};
    case Layout::rgba16:
        return {AV_PIX_FMT_RGBA64BE, 1, 64, 1, 1, AV_PIX_FMT_RGBA};
    case Layout::rgba16le:
        return {AV_PIX_FMT_RGBA64LE, 1, 64, 1, 1, AV_PIX_FMT_RGBA};
    case Layout::palette8:
        return {AV_PIX_FMT_PAL8, 1, 8, 1, 1, AV_PIX_FMT_RGB24};
    case Layout::rgb555:
        return {AV_PIX_FMT_RGB555LE, 1, 16, 1, 1, AV_PIX_FMT_RGB24};
    case Layout::ycbcr444:
        return {AV_PIX_FMT_YUVJ444P, 3, 8, 1, 1, AV_PIX_FMT_RGB24};
    case Layout::ycbcr422:
        return {AV_PIX_FMT_YUVJ422P, 3, 8, 2, 1, AV_PIX_FMT_RGB24};
    case Layout::ycbcr420:
        return {AV_PIX_FMT_YUVJ420P, 3, 8, 2, 2, AV_PIX_FMT_RGB24};
    case Layout::ycbcr440:
        return {AV_PIX_FMT_YUVJ440P, 3, 8, 1, 2, AV_PIX_FMT_RGB24};
    case Layout::ycbcr411:
        return {AV_PIX_FMT_YUVJ411P, 3, 8, 4, 1, AV_PIX_FMT_RGB24};
    case Layout::ycbcr_grey:
        return {AV_PIX_FMT_GRAY8, 1, 8, 1, 1, AV_PIX_FMT_GRAY8};
    }
    // Reached only by a value outside the enumeration. The chroma steps stay 1 because
    // SourcePicture divides by them.
    return {AV_PIX_FMT_NONE, 0, 0, 1, 1, AV_PIX_FMT_NONE};
}

// libswscale fails only for want of memory once the layouts and sizes are right.
Outcome out_of_memory() {
    return {Status::cant_allocate, "out of memory while scaling it"};
}

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, 65 gives 128.
std::size_t aligned(std::size_t n) {
    return (n + row_alignment - 1) / row_alignment * row_alignment;
}

// The bytes are uninitialised and must be released through AlignedFree, which passes the same
// alignment. Failure throws std::bad_alloc instead of returning null.
std::uint8_t* aligned_bytes(std::size_t n) {
    return static_cast<std::uint8_t*>(::operator new (n, std::align_val_t{row_alignment}));
}

// ffmpeg's av_rescale(a, b, c) for positive values: a * b / c to the nearest, halves up.
std::int64_t rescale(std::int64_t a, std::int64_t b, std::int64_t c) {
    // Adding half the divisor first turns truncation into rounding: 5 * 1 / 2 is (5 + 1) / 2 = 3,
    // and 4 * 1 / 3 is (4 + 1) / 3 = 1.
    return (a * b + c / 2) / c;
}

bool is_grey(AVPixelFormat frame) {
    return frame == AV_PIX_FMT_GRAY8 || frame == AV_PIX_FMT_YA8;
}

int bytes_per_pixel(AVPixelFormat frame) {
    switch (frame) {
    case AV_PIX_FMT_GRAY8:
        return 1;
    case AV_PIX_FMT_YA8:
        return 2;
    case AV_PIX_FMT_RGB24:
        return 3;
    // RGBA, four bytes.
    default:
        return 4;
    }
}

// One scaled row into the frame, by the loader's rules for the PNG file ffmpeg writes: the
// row's first pixel at frame column left, row `row`.
void write_row(AVPixelFormat frame, const std::uint8_t* in, int width, std::uint16_t* out,
               targa::Conversion conversion, int left, int row) {
    // Stepping by the whole pixel passes over alpha, which is never read: byte 1 of YA8 and byte 3
    // of RGBA.
    const int step = bytes_per_pixel(frame);
    const bool grey = is_grey(frame);
    // These conversions are given the pixel's place in the frame, not in the scaled picture, hence
    // left + x and row.
    if (conversion != targa::Conversion::top_bits) {
        for (int x = 0; x < width; ++x, in += step)
            out[x] = grey ? targa::convert_triple(conversion, in[0], in[0], in[0], left + x, row)
                          : targa::convert_triple(conversion, in[2], in[1], in[0], left + x, row);
        return;
    }
    // RGB24 and RGBA store red first while the packing takes blue, green, red, so the indices run
    // backwards.
    for (int x = 0; x < width; ++x, in += step)
        out[x] = grey ? targa::pack_triple(in[0], in[0], in[0])
                      : targa::pack_triple(in[2], in[1], in[0]);
}

} // namespace

void AlignedFree::operator()(std::uint8_t* p) const {
    ::operator delete (p, std::align_val_t{row_alignment});
}

// Allocates every plane but leaves the samples unset for the reader to fill; only the palette gets
// a starting value.
SourcePicture::SourcePicture(Layout layout, int width, int height)
    : layout_(layout), width_(width), height_(height) {
    const Geometry g = geometry_of(layout);
    planes_ = g.planes;
    // With chroma planes every plane holds whole chroma samples: the luma plane is padded
    // to a multiple of the subsampling, as a JPEG decoder writes it.
    const int across = (width + g.chroma_across - 1) / g.chroma_across;
    // Both counts round up. A 17 by 9 picture in ycbcr420 has chroma planes of 9 by 5 samples, so
    // its luma plane is 18 by 10.
    const int down = (height + g.chroma_down - 1) / g.chroma_down;
    for (int p = 0; p < planes_; ++p) {
        const bool chroma = p > 0;
        if (planes_ == 1) {
            rows_[p] = height;
            // Bits round up to whole bytes: ten grey1 pixels take (10 + 7) / 8 = 2 bytes. The
            // product is formed in size_t so that a wide 64-bit layout does not overflow int.
            row_bytes_[p] = (std::size_t(width) * std::size_t(g.bits_per_pixel) + 7) / 8;
        } else {
            rows_[p] = chroma ? down : down * g.chroma_down;
            row_bytes_[p] = std::size_t(chroma ? across : across * g.chroma_across);
        }
        strides_[p] = int(aligned(row_bytes_[p]));
        data_[p].reset(aligned_bytes(std::size_t(strides_[p]) * std::size_t(rows_[p])));
    }
    // Opaque black, so an index the image file defines no colour for still has a defined one.
    palette.fill(0xFF000000);
}

// Turns rows packed end to end from the plane's start into rows one stride apart, in place.
void SourcePicture::spread_rows(int p) {
    std::uint8_t* base = plane(p);
    const std::size_t length = row_bytes(p);
    // The last row moves first, since a row's new place may cover the old place of the next. With
    // rows of 100 bytes and a stride of 128, row 1 moves to bytes 128 to 227, over row 2's old
    // start at 200. Row 0 already stands right, and a plane of one row needs no move.
    for (int y = rows(p); y-- > 1;)
        std::memmove(base + std::size_t(y) * std::size_t(stride(p)), base + std::size_t(y) * length,
                     length);
}

// Each side is computed as if the other filled the frame, then cut to the frame, which keeps the
// proportions to the nearest pixel. Small pictures are enlarged too. The lower bound of 1 keeps a
// very thin picture from vanishing. Both arguments must be above zero, as each serves as a
// divisor.
Size fitted_size(int width, int height) {
    const std::int64_t across = rescale(frame_height, width, height);
    const std::int64_t down = rescale(frame_width, height, width);
    return {int(std::clamp<std::int64_t>(across, 1, frame_width)),
            int(std::clamp<std::int64_t>(down, 1, frame_height))};
}

struct Scaler::State {
    Layout layout;
    Geometry geometry;
    int width;
    int height;
    Size size;
    const SwscaleLibrary& library = swscale_library();
    // Null until the library supplies a context; unique_ptr does not call its deleter for a null
    // pointer. The function's name appears only inside decltype, so it is not linked against here.
    std::unique_ptr<SwsContext, decltype(&sws_freeContext)> context{nullptr, nullptr};
    int out_stride = 0;
    std::unique_ptr<std::uint8_t, AlignedFree> scaled;
    int rows_taken = 0;
    int rows_made = 0;
};

// A library that did not load or a context that was refused is not reported here: the context
// stays null and take() returns the failure.
Scaler::Scaler(Layout layout, int width, int height) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.layout = layout;
    s.geometry = geometry_of(layout);
    s.width = width;
    s.height = height;
    s.size = fitted_size(width, height);
    if (s.library.loaded) {
        const SwscaleFunctions& f = s.library.functions;
        s.context = {f.get_context(width, height, s.geometry.format, s.size.width, s.size.height,
                                   s.geometry.frame, SWS_BICUBIC, nullptr, nullptr, nullptr),
                     f.free_context};
    }
    s.out_stride =
        int(aligned(std::size_t(s.size.width) * std::size_t(bytes_per_pixel(s.geometry.frame))));
    s.scaled.reset(aligned_bytes(std::size_t(s.out_stride) * std::size_t(s.size.height)));
}

// Defined here because State is complete only in this file, and unique_ptr needs the complete type
// to delete it.
Scaler::~Scaler() = default;

// Takes the picture in bands, from the top down without gaps or overlap. A picture of 20 rows may
// come as 8, 8 and 4, with first at 0, 8 and 16. Any other order, width or layout is refused
// before libswscale sees it.
Outcome Scaler::take(const SourcePicture& rows, int first) {
    State& s = *state_;
    if (!s.library.loaded) return {Status::cant_allocate, s.library.failure};
    if (!s.context || rows.layout() != s.layout || rows.width() != s.width ||
        first != s.rows_taken || rows.height() > s.height - first)
        return out_of_memory();
    std::array<const std::uint8_t*, 4> in{};
    std::array<int, 4> in_strides{};
    for (int p = 0; p < rows.planes(); ++p) {
        in[std::size_t(p)] = rows.plane(p);
        in_strides[std::size_t(p)] = rows.stride(p);
    }
    // libswscale reads a PAL8 picture's colours through the second plane pointer, which the loop
    // left null.
    if (s.geometry.format == AV_PIX_FMT_PAL8)
        in[1] = reinterpret_cast<const std::uint8_t*>(rows.palette.data());
    std::array<std::uint8_t*, 4> out{s.scaled.get()};
    std::array<int, 4> out_strides{s.out_stride};
    // The output pointer is the top of the scaled picture for every band, because libswscale keeps
    // its own position. A call may give few rows or none while the filter waits for source rows
    // below, so rows made are counted apart from rows taken.
    const int made = s.library.functions.scale(s.context.get(), in.data(), in_strides.data(), first,
                                               rows.height(), out.data(), out_strides.data());
    if (made < 0) return out_of_memory();
    s.rows_taken += rows.height();
    s.rows_made += made;
    return {};
}

// Refuses until every source row has gone in and every scaled row has come out, and leaves dest
// untouched when it does.
Outcome Scaler::place(PictureSpan dest, targa::Conversion conversion) const {
    const State& s = *state_;
    if (s.rows_taken != s.height || s.rows_made != s.size.height) return out_of_memory();
    // ffmpeg's pad filter takes grey as video luma, whose black is 16, not 0.
    const std::uint8_t black = is_grey(s.geometry.frame) ? 16 : 0;
    // The whole frame is filled first and the picture written over it, so the borders are plain
    // packed black whatever the conversion.
    std::fill(dest.begin(), dest.end(), targa::pack_triple(black, black, black));
    // An odd spare column or row goes to the right or bottom: 5 spare columns give 2 on the left
    // and 3 on the right.
    const int left = (frame_width - s.size.width) / 2;
    const int top = (frame_height - s.size.height) / 2;
    for (int y = 0; y < s.size.height; ++y)
        write_row(s.geometry.frame, s.scaled.get() + std::size_t(y) * std::size_t(s.out_stride),
                  s.size.width,
                  dest.data() + std::size_t(top + y) * frame_width + std::size_t(left), conversion,
                  left, top + y);
    return {};
}

// Scales a complete picture as a single band; if that fails, dest has not been written.
Outcome place_fitted(const SourcePicture& picture, PictureSpan dest, targa::Conversion conversion) {
    Scaler scaler(picture.layout(), picture.width(), picture.height());
    if (Outcome taken = scaler.take(picture, 0); !taken) return taken;
    return scaler.place(dest, conversion);
}

// The visible area is the whole frame, borders included, since place() writes every word of it.
targa::LoadResult fitted_load() {
    targa::LoadResult result;
    result.visible = {0, 0, frame_width, frame_height};
    return result;
}

} // namespace kafto::fit
