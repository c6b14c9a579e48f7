// The PNG and JPEG readers' last step: a decoded 640x480 picture of 3-byte pixels, red first
// (PNG) or blue first (JPEG), packed into the frame. Bytes processed are the picture's.
#include "bench/inputs.h"
#include "rgb/rgb_picture.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using namespace kafto;

void place(benchmark::State& state, rgb::ChannelOrder order, InstructionSet set) {
    rgb::RgbPicture picture{frame_width, frame_height,
                            bench::noisy_pixels(frame_width, frame_height, 3, 17), order};
    auto dest = std::make_unique<Picture>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(rgb::place_picture(picture, *dest, set));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(picture.rgb.size()));
}

// place/<order>/<instruction set>: the portable path and the best set this processor runs.
const bool registered = [] {
    const std::pair<rgb::ChannelOrder, const char*> orders[] = {
        {rgb::ChannelOrder::red_first, "red_first"}, {rgb::ChannelOrder::blue_first, "blue_first"}};
    for (const auto& named : orders) {
        const rgb::ChannelOrder order = named.first;
        for (InstructionSet set : bench::compared_instruction_sets()) {
            const std::string name =
                std::string("place/") + named.second + "/" + instruction_set_name(set);
            benchmark::RegisterBenchmark(
                name.c_str(), [order, set](benchmark::State& state) { place(state, order, set); });
        }
    }
    return true;
}();

} // namespace
