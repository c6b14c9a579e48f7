// SPDX-License-Identifier: MIT
// Every loader path on a synthetic 640x480 file (and one 1024x1024 file that is cut).
// Bytes processed are the file's bytes, header included.
#include "bench/inputs.h"
#include "images/targa/targa.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace kafto;
using bench::TargaLayout;

// Runs of 1 to 16 equal pixels: run-length files then hold run packets mostly, about 1/5 of
// the plain size. A longest run of 1 gives raw packets of 128 pixels, barely above plain size.
constexpr int typical_runs = 16;
constexpr int no_runs = 1;

// A 256-entry colour map of 24-bit entries.
std::vector<std::uint8_t> colour_map() {
    return bench::runs_pixels(256, 1, 3, no_runs, 7);
}

int bytes_per_pixel(const TargaLayout& layout) {
    return (layout.depth == 15 ? 16 : layout.depth) / 8;
}

std::vector<std::uint8_t> pixels(const TargaLayout& layout, int longest_run) {
    return bench::runs_pixels(layout.width, layout.height, bytes_per_pixel(layout), longest_run,
                              11);
}

std::vector<std::uint8_t> plain(TargaLayout layout) {
    const auto map = layout.colour_map_length ? colour_map() : std::vector<std::uint8_t>{};
    return bench::targa_file(layout, map, pixels(layout, typical_runs));
}

std::vector<std::uint8_t> run_length(TargaLayout layout, int longest_run = typical_runs) {
    const auto map = layout.colour_map_length ? colour_map() : std::vector<std::uint8_t>{};
    return bench::targa_file(layout, map,
                             bench::rle_packets(pixels(layout, longest_run), layout.width,
                                                layout.height, bytes_per_pixel(layout)));
}

// Pixels like a rendered fractal's: packets of a few pixels.
std::vector<std::uint8_t> noisy_run_length(TargaLayout layout, std::uint32_t seed = 13) {
    const auto stored =
        bench::noisy_pixels(layout.width, layout.height, bytes_per_pixel(layout), seed);
    return bench::targa_file(
        layout, {},
        bench::rle_packets(stored, layout.width, layout.height, bytes_per_pixel(layout)));
}

void load(benchmark::State& state, const std::function<std::vector<std::uint8_t>()>& make,
          InstructionSet set, targa::Conversion conversion = targa::Conversion::top_bits) {
    const auto file = make();
    auto dest = std::make_unique<Picture>();
    targa::LoaderState loader;
    for (auto _ : state) {
        const auto result = targa::load_image(file, *dest, loader, set, conversion);
        if (result.status != kafto::Status::ok) {
            state.SkipWithError("the loader refused the benchmark file");
            break;
        }
        benchmark::DoNotOptimize(dest->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(file.size()));
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_bytes"] = double(file.size());
}

// As a run loads: images each seen once and just copied into the buffer the load reads,
// so that its bytes come fresh from the copy rather than from a cache that holds one small
// file loaded over and over (where a branch predictor also learns the file). Sixteen
// images of short packets in turn; the copy is not timed.
void load_fresh(benchmark::State& state, InstructionSet set) {
    std::vector<std::vector<std::uint8_t>> files;
    std::size_t largest = 0;
    for (std::uint32_t seed = 0; seed < 16; ++seed) {
        files.push_back(noisy_run_length({.image_type = 10, .depth = 24}, 100 + seed));
        largest = std::max(largest, files.back().size());
    }
    std::vector<std::uint8_t> buffer(largest);
    auto dest = std::make_unique<Picture>();
    targa::LoaderState loader;
    std::size_t next = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto& file = files[next++ % files.size()];
        std::copy(file.begin(), file.end(), buffer.begin());
        bytes += std::int64_t(file.size());
        state.ResumeTiming();
        const auto result =
            targa::load_image(std::span(buffer).first(file.size()), *dest, loader, set);
        if (result.status != kafto::Status::ok) {
            state.SkipWithError("the loader refused the benchmark file");
            break;
        }
        benchmark::DoNotOptimize(dest->data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(bytes);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

TargaLayout true_colour(std::uint8_t type, std::uint8_t depth) {
    return {.image_type = type, .depth = depth};
}

TargaLayout mapped(std::uint8_t type) {
    return {.image_type = type, .depth = 8, .colour_map_length = 256, .colour_map_entry_bits = 24};
}

TargaLayout grey(std::uint8_t type) {
    return {.image_type = type, .depth = 8};
}

TargaLayout bottom_up(TargaLayout layout) {
    layout.top_row_first = false;
    return layout;
}

TargaLayout sized(TargaLayout layout, int width, int height) {
    layout.width = width;
    layout.height = height;
    return layout;
}

struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> make;
    bool true_colour; // a kind the vector kernels take: timed on the portable path too
};

const Case cases[] = {
    {"uncompressed_15", [] { return plain(true_colour(2, 15)); }, false},
    {"uncompressed_16", [] { return plain(true_colour(2, 16)); }, false},
    {"uncompressed_24", [] { return plain(true_colour(2, 24)); }, true},
    {"uncompressed_24_bottom_up", [] { return plain(bottom_up(true_colour(2, 24))); }, true},
    {"uncompressed_32", [] { return plain(true_colour(2, 32)); }, true},
    {"uncompressed_32_1024_cut", [] { return plain(sized(true_colour(2, 32), 1024, 1024)); }, true},
    {"uncompressed_mapped_8", [] { return plain(mapped(1)); }, false},
    {"uncompressed_grey_8", [] { return plain(grey(3)); }, false},
    {"run_length_16", [] { return run_length(true_colour(10, 16)); }, false},
    {"run_length_24", [] { return run_length(true_colour(10, 24)); }, true},
    {"run_length_24_raw_packets", [] { return run_length(true_colour(10, 24), no_runs); }, true},
    {"run_length_24_short_packets", [] { return noisy_run_length(true_colour(10, 24)); }, true},
    {"run_length_32", [] { return run_length(true_colour(10, 32)); }, true},
    {"run_length_mapped_8", [] { return run_length(mapped(9)); }, false},
    {"run_length_grey_8", [] { return run_length(grey(11)); }, false},
};

// load/<kind>/<instruction set>: the best set this processor runs, and for the true-colour
// kinds the portable path beside it.
const bool registered = [] {
    for (const Case& c : cases) {
        for (InstructionSet set : bench::compared_instruction_sets()) {
            if (set == InstructionSet::portable && set != best_instruction_set() && !c.true_colour)
                continue;
            const std::string name =
                std::string("load/") + c.name + "/" + instruction_set_name(set);
            benchmark::RegisterBenchmark(
                name.c_str(), [&c, set](benchmark::State& state) { load(state, c.make, set); });
        }
    }
    // load_converted/<kind>/<conversion>: /round and /dither, which go the portable way.
    for (const Case& c : cases) {
        const std::string kind = c.name;
        if (kind != "uncompressed_24" && kind != "run_length_24_short_packets" &&
            kind != "uncompressed_mapped_8")
            continue;
        const std::pair<targa::Conversion, const char*> conversions[] = {
            {targa::Conversion::nearest, "round"}, {targa::Conversion::dithered, "dither"}};
        for (const auto& named : conversions) {
            const targa::Conversion conversion = named.first;
            const std::string name = "load_converted/" + kind + "/" + named.second;
            benchmark::RegisterBenchmark(name.c_str(), [&c, conversion](benchmark::State& state) {
                load(state, c.make, best_instruction_set(), conversion);
            });
        }
    }
    for (InstructionSet set : bench::compared_instruction_sets()) {
        const std::string name =
            std::string("load/run_length_24_short_packets_fresh/") + instruction_set_name(set);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [set](benchmark::State& state) { load_fresh(state, set); });
    }
    return true;
}();

} // namespace
