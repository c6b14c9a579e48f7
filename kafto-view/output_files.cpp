// SPDX-License-Identifier: MIT
#include "kafto-view/output_files.h"

#include "kafto-view/view.h"

#include <spng.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace kafto::view {

namespace {

const std::string input_reason = "it is the file being read";

struct FreeContext {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct FreeBytes {
    void operator()(void* bytes) const { std::free(bytes); }
};

// The PNG's bytes in memory (a frame's are well under a megabyte), so that the file itself is
// written by the output rule; empty, and the reason in problem, when libspng fails. rgb holds
// width x height pixels of 3 bytes.
std::unique_ptr<void, FreeBytes> encode_png(int width, int height, std::vector<std::uint8_t>& rgb,
                                            std::size_t& size, std::string& problem) {
    const std::unique_ptr<spng_ctx, FreeContext> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) {
        problem = "no memory to code the picture";
        return nullptr;
    }
    spng_ihdr header{};
    header.width = std::uint32_t(width);
    header.height = std::uint32_t(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    // Rows unfiltered: the widened 5-bit channels compress better as they are. Measured on
    // four frames of ffmpeg's mandelbrot: 89 KB and 15 ms a frame, against 110 KB and 56 ms
    // with libspng's choice among all filters (libpng's simplified writer: 111 KB, 40 ms).
    if (error == 0) error = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE);
    if (error == 0) error = spng_set_ihdr(ctx.get(), &header);
    if (error == 0) {
        error = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    }
    std::unique_ptr<void, FreeBytes> png;
    if (error == 0) png.reset(spng_get_png_buffer(ctx.get(), &size, &error));
    if (error != 0 || !png) {
        problem = std::string("cannot code the picture: ") + spng_strerror(error);
        return nullptr;
    }
    return png;
}

} // namespace

bool check_not_input(const std::string& path, const system::FileId& input, std::string& problem) {
    system::FileId id;
    if (!system::file_id(path, id) || id != input) return true;
    problem = "cannot write " + path + ": " + input_reason;
    return false;
}

bool write_output_file(const std::string& path, const system::FileId& input,
                       const std::function<bool(system::OutputFile&)>& fill, std::string& problem) {
    system::OutputFile output;
    if (!output.open(path)) {
        problem = "cannot write " + path + ": " + output.reason();
        return false;
    }
    if (output.stands_for(input)) {
        problem = "cannot write " + path + ": " + input_reason;
        return false;
    }
    if (fill(output) && output.commit()) return true;
    problem = "cannot write " + path + ": " + output.reason();
    return false;
}

bool write_png(const std::string& path, PictureView picture, const system::FileId& input,
               std::string& problem) {
    std::vector<std::uint8_t> rgb;
    to_rgb(picture, rgb);
    return write_rgb_png(path, frame_width, frame_height, rgb, input, problem);
}

bool write_rgb_png(const std::string& path, int width, int height, std::vector<std::uint8_t> rgb,
                   const system::FileId& input, std::string& problem) {
    std::size_t size = 0;
    const auto png = encode_png(width, height, rgb, size, problem);
    if (!png) {
        problem = "cannot write " + path + ": " + problem;
        return false;
    }
    const std::span bytes(static_cast<const std::uint8_t*>(png.get()), size);
    return write_output_file(
        path, input, [&](system::OutputFile& output) { return output.append(bytes); }, problem);
}

} // namespace kafto::view
