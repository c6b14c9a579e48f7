// SPDX-License-Identifier: MIT
// The PNG and JPEG readers' last step: a decoded 640x480 picture of 3-byte pixels, red first,
// packed into the frame. Bytes processed are the picture's.
#include "bench/inputs.h"
#include "images/rgb/rgb_picture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace kafto;

void place(benchmark::State& state, InstructionSet set) {
    const auto pixels = bench::noisy_pixels(frame_width, frame_height, 3, 17);
    const rgb::RgbPicture picture{frame_width, frame_height, pixels};
    auto dest = std::make_unique<Picture>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rgb::place_picture(picture, *dest, set));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(picture.rgb.size()));
}

// place/<instruction set>: the portable path and the best set this processor runs.
const bool registered = [] {
    for (InstructionSet set : bench::compared_instruction_sets()) {
        const std::string name = std::string("place/") + instruction_set_name(set);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [set](benchmark::State& state) { place(state, set); });
    }
    return true;
}();

} // namespace
