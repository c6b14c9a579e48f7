// SPDX-License-Identifier: MIT
// How close an animation file's pictures come to the images it was made from, for
// bench/pictures.sh:
//
//   kafto_picture_measure FILE.FLI F0001.png F0002.png ...
//
// The images are 640 x 480 PNG files, in the order the file holds them (its last record, the
// ring frame, is left out). Prints one line: the file's bytes, then over every pixel and
// channel of every image
//   psnr      10 log10(255^2 / mean squared error) of the shown picture, each 5-bit channel
//             shown as q << 3 | q >> 2, against the image, in dB;
//   blurred   the RMS of that error blurred by a Gaussian of sigma 1.5 (the error an eye
//             a little way off sees), in 8-bit levels;
//   contours  the contour pixels a frame: pixels whose right or lower neighbour differs from
//             them by at most 2 levels in every channel of the image (a smooth part), while
//             the blurred error differs between the two by more than 1 level in some channel
//             (a step the image does not have: the edge of a band).
#include "decoder/decoder.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using kafto::frame_height;
using kafto::frame_pixels;
using kafto::frame_width;

constexpr int radius = 5;
constexpr double sigma = 1.5;

bool read_image(const char* path, std::vector<std::uint8_t>& rgb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return false;
    image.format = PNG_FORMAT_RGB;
    rgb.assign(PNG_IMAGE_SIZE(image), 0);
    const bool ok = image.width == frame_width && image.height == frame_height &&
                    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

int shown(unsigned word, int channel) {
    const unsigned q = word >> (10 - 5 * channel) & 31;
    return int(q << 3 | q >> 2);
}

// The error of one channel, blurred across and then down; the frame's edges repeat.
std::vector<float> blurred(const std::vector<float>& error) {
    std::vector<float> taps;
    float sum = 0;
    for (int d = -radius; d <= radius; ++d) {
        taps.push_back(float(std::exp(-d * d / (2 * sigma * sigma))));
        sum += taps.back();
    }
    for (float& t : taps) t /= sum;
    const auto clamp = [](int v, int hi) { return v < 0 ? 0 : v >= hi ? hi - 1 : v; };
    std::vector<float> across(error.size());
    std::vector<float> out(error.size());
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d)
                s += taps[std::size_t(d + radius)] *
                     error[std::size_t(y * frame_width + clamp(x + d, frame_width))];
            across[std::size_t(y * frame_width + x)] = s;
        }
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            float s = 0;
            for (int d = -radius; d <= radius; ++d)
                s += taps[std::size_t(d + radius)] *
                     across[std::size_t(clamp(y + d, frame_height) * frame_width + x)];
            out[std::size_t(y * frame_width + x)] = s;
        }
    return out;
}

struct Totals {
    double squares = 0;
    double blurred_squares = 0;
    double samples = 0;
    double contours = 0;
};

void measure(const kafto::Picture& picture, const std::vector<std::uint8_t>& rgb, Totals& t) {
    std::vector<std::vector<float>> blurs;
    for (int c = 0; c < 3; ++c) {
        std::vector<float> error(frame_pixels);
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            error[i] = float(shown(picture[i], c) - rgb[3 * i + std::size_t(c)]);
            t.squares += double(error[i]) * error[i];
        }
        blurs.push_back(blurred(error));
        for (const float e : blurs.back()) t.blurred_squares += double(e) * e;
    }
    t.samples += 3.0 * frame_pixels;
    const auto smooth = [&](std::size_t a, std::size_t b) {
        for (std::size_t c = 0; c < 3; ++c)
            if (std::abs(int(rgb[3 * a + c]) - int(rgb[3 * b + c])) > 2) return false;
        return true;
    };
    const auto steps = [&](std::size_t a, std::size_t b) {
        for (const auto& blur : blurs)
            if (std::abs(blur[a] - blur[b]) > 1.0f) return true;
        return false;
    };
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x) {
            const std::size_t i = std::size_t(y * frame_width + x);
            const bool right = x + 1 < frame_width && smooth(i, i + 1) && steps(i, i + 1);
            const bool below =
                y + 1 < frame_height && smooth(i, i + frame_width) && steps(i, i + frame_width);
            t.contours += right || below ? 1 : 0;
        }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kafto_picture_measure FILE.FLI IMAGE.png...\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    kafto::format::FileHeader header;
    std::vector<kafto::Picture> frames;
    kafto::decoder::Error error;
    if (!kafto::decoder::decode(file, header, frames, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], kafto::decoder::describe(error).c_str());
        return 1;
    }
    const int images = argc - 2;
    if (frames.size() != std::size_t(images) + 1) {
        std::fprintf(stderr, "%s: %zu records for %d images\n", argv[1], frames.size(), images);
        return 1;
    }
    Totals totals;
    std::vector<std::uint8_t> rgb;
    for (int k = 0; k < images; ++k) {
        if (!read_image(argv[k + 2], rgb)) {
            std::fprintf(stderr, "%s: not a 640 x 480 PNG\n", argv[k + 2]);
            return 1;
        }
        measure(frames[std::size_t(k)], rgb, totals);
    }
    const double mse = totals.squares / totals.samples;
    std::printf("%zu %.2f %.3f %.0f\n", file.size(), 10 * std::log10(255.0 * 255.0 / mse),
                std::sqrt(totals.blurred_squares / totals.samples), totals.contours / images);
    return 0;
}
