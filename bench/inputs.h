// SPDX-License-Identifier: MIT
// Synthetic inputs for the micro-benchmarks: pictures for the coder and Targa files for the
// loader, made in memory from a fixed seed so every run measures the same bytes.
#pragma once

#include "common/frame.h"
#include "common/instruction_set.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kafto::bench {

// The kernels' paths a benchmark times side by side: the portable one and the best this
// processor runs (one set when they are the same).
inline std::vector<InstructionSet> compared_instruction_sets() {
    if (best_instruction_set() == InstructionSet::portable) return {InstructionSet::portable};
    return {InstructionSet::portable, best_instruction_set()};
}

// A picture of horizontal runs of 1 to 64 equal words, like drawn or rendered animation.
std::unique_ptr<Picture> runs_picture(std::uint32_t seed);

// A picture where neighbouring words rarely match, the coder's literal-heavy case.
std::unique_ptr<Picture> noise_picture(std::uint32_t seed);

// A copy of base with `count` words changed at scattered places.
std::unique_ptr<Picture> scattered_change(const Picture& base, std::size_t count,
                                          std::uint32_t seed);

// A picture that differs from base in every word but keeps its runs.
std::unique_ptr<Picture> every_word_changed(const Picture& base);

// The frame after base in a zooming fractal's animation: nearly every word changes, in short
// stretches (1 to a few words, most often 1) of equal words, of differing words, and of words
// kept from base, in random order. Per frame about 58,000 packets and 32,000 skips.
std::unique_ptr<Picture> short_stretches_changed(const Picture& base, std::uint32_t seed);

// The Targa fields a benchmark file sets; the rest of the 18-byte header stays 0.
struct TargaLayout {
    std::uint8_t image_type = 2;
    int width = frame_width;
    int height = frame_height;
    std::uint8_t depth = 24;
    std::uint16_t colour_map_length = 0;
    std::uint8_t colour_map_entry_bits = 0;
    bool top_row_first = true;
};

// Stored pixels of a width x height image, bytes_per_pixel each, row after row, in horizontal
// runs of 1 to longest_run equal pixels (the source of every Targa benchmark file).
std::vector<std::uint8_t> runs_pixels(int width, int height, int bytes_per_pixel, int longest_run,
                                      std::uint32_t seed);

// Stored pixels where each pixel repeats the one before it one time in four and is new
// otherwise: run-length files of them are mostly runs of 2 or 3 and plain packets of a few
// pixels, as from noisy colour gradients such as rendered fractals.
std::vector<std::uint8_t> noisy_pixels(int width, int height, int bytes_per_pixel,
                                       std::uint32_t seed);

// Run-length packets of the stored pixels: a run packet for 2 or more equal pixels, raw
// packets otherwise, at most 128 pixels each, never crossing a row.
std::vector<std::uint8_t> rle_packets(const std::vector<std::uint8_t>& pixels, int width,
                                      int height, int bytes_per_pixel);

// A whole Targa file: header (little-endian), colour map, then the pixel data as given.
std::vector<std::uint8_t> targa_file(const TargaLayout& layout,
                                     const std::vector<std::uint8_t>& colour_map,
                                     const std::vector<std::uint8_t>& pixel_data);

} // namespace kafto::bench
