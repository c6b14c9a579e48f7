// The two frame coders on synthetic pictures. Bytes processed are the coded picture's words
// (614,400 bytes a frame), so MB/s compare with the loader's figures.
#include "bench/inputs.h"
#include "encoder/encoder.h"

#include <benchmark/benchmark.h>

namespace {

using namespace kafto;

constexpr std::int64_t picture_bytes = std::int64_t{frame_pixels} * 2;

void report(benchmark::State& state, std::size_t out_bytes) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * picture_bytes);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["out_bytes"] = double(out_bytes);
}

void first_frame(benchmark::State& state, const Picture& picture) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        encoder::code_first_frame(picture, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

void delta_frame(benchmark::State& state, const Picture& previous, const Picture& current) {
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        out.clear();
        encoder::code_delta_frame(previous, current, out);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

const Picture& runs() {
    static const auto picture = bench::runs_picture(1);
    return *picture;
}

void BM_first_frame_runs(benchmark::State& state) {
    first_frame(state, runs());
}

void BM_first_frame_noise(benchmark::State& state) {
    static const auto picture = bench::noise_picture(2);
    first_frame(state, *picture);
}

void BM_delta_no_change(benchmark::State& state) {
    delta_frame(state, runs(), runs());
}

// range(0): how many scattered words change (1,536 is 0.5 % of the frame, 18,432 is 6 %).
void BM_delta_sparse_change(benchmark::State& state) {
    const auto current = bench::scattered_change(runs(), std::size_t(state.range(0)), 3);
    delta_frame(state, runs(), *current);
}

void BM_delta_full_change_runs(benchmark::State& state) {
    static const auto current = bench::every_word_changed(runs());
    delta_frame(state, runs(), *current);
}

void BM_delta_full_change_noise(benchmark::State& state) {
    static const auto previous = bench::noise_picture(4);
    static const auto current = bench::noise_picture(5);
    delta_frame(state, *previous, *current);
}

BENCHMARK(BM_first_frame_runs);
BENCHMARK(BM_first_frame_noise);
BENCHMARK(BM_delta_no_change);
BENCHMARK(BM_delta_sparse_change)->Arg(1536)->Arg(18432);
BENCHMARK(BM_delta_full_change_runs);
BENCHMARK(BM_delta_full_change_noise);

} // namespace
