// SPDX-License-Identifier: MIT
// The two frame coders on synthetic pictures. Bytes processed are the coded picture's words
// (614,400 bytes a frame), so MB/s compare with the loader's figures.
#include "bench/inputs.h"
#include "encoder/encoder.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace kafto;

// Times the first-frame coder and the delta coder on synthetic pictures, once per compared
// instruction set. Static initialisation registers the cases before main runs; each body later
// fetches its pictures and passes them to first_frame or delta_frame, which loop over the coder
// and end in report. The pictures are function-local statics, built on first use before the timed
// loop starts and shared by the instruction sets, so making them costs no measured time and the
// sets code the same words.
constexpr std::int64_t picture_bytes = std::int64_t{frame_pixels} * 2;

void report(benchmark::State& state, std::size_t out_bytes) {
    // Called after the loop, when iterations() is the full count. A delta frame counts the current
    // picture alone, not the one it is compared with.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * picture_bytes);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // The size of the last iteration's records, not a sum over the run.
    state.counters["out_bytes"] = double(out_bytes);
}

void first_frame(benchmark::State& state, const Picture& picture, InstructionSet set) {
    encoder::RecordBytes out;
    for (auto _ : state) {
        out.clear();
        encoder::code_first_frame(picture, out, set);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

void delta_frame(benchmark::State& state, const Picture& previous, const Picture& current,
                 InstructionSet set) {
    encoder::RecordBytes out;
    for (auto _ : state) {
        // The coder appends to out, so without this the records would pile up and out_bytes would
        // grow with the iteration count.
        out.clear();
        encoder::code_delta_frame(previous, current, out, set);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, out.size());
}

const Picture& runs() {
    static const auto picture = bench::runs_picture(1);
    return *picture;
}

// Both pictures are built on the first call, whichever is asked for, and every count but 1536 gets
// the large one.
const Picture& sparse_change(std::size_t count) {
    static const auto small = bench::scattered_change(runs(), 1536, 3);
    static const auto large = bench::scattered_change(runs(), 18432, 3);
    return count == 1536 ? *small : *large;
}

// <coder>/<instruction set>: the best set this processor runs and the portable one beside it.
// sparse_change/N changes N scattered words (1,536 is 0.5 % of the frame, 18,432 is 6 %).
const bool registered = [] {
    for (InstructionSet set : bench::compared_instruction_sets()) {
        // Captures by value, because the bodies run after this loop has ended.
        const auto add = [set](const std::string& name, auto body) {
            const std::string full = name + "/" + instruction_set_name(set);
            benchmark::RegisterBenchmark(
                full.c_str(), [set, body](benchmark::State& state) { body(state, set); });
        };
        add("BM_first_frame_runs", [](auto& state, auto s) { first_frame(state, runs(), s); });
        add("BM_first_frame_noise", [](auto& state, auto s) {
            static const auto picture = bench::noise_picture(2);
            first_frame(state, *picture, s);
        });
        add("BM_delta_no_change",
            [](auto& state, auto s) { delta_frame(state, runs(), runs(), s); });
        for (std::size_t count : {1536, 18432})
            add("BM_delta_sparse_change/" + std::to_string(count), [count](auto& state, auto s) {
                delta_frame(state, runs(), sparse_change(count), s);
            });
        add("BM_delta_full_change_runs", [](auto& state, auto s) {
            static const auto current = bench::every_word_changed(runs());
            delta_frame(state, runs(), *current, s);
        });
        add("BM_delta_short_stretches", [](auto& state, auto s) {
            static const auto previous = bench::noise_picture(6);
            static const auto current = bench::short_stretches_changed(*previous, 7);
            delta_frame(state, *previous, *current, s);
        });
        // Two independent draws still agree in about 1 word of 32,768, some 9 of the frame's
        // 307,200.
        add("BM_delta_full_change_noise", [](auto& state, auto s) {
            static const auto previous = bench::noise_picture(4);
            static const auto current = bench::noise_picture(5);
            delta_frame(state, *previous, *current, s);
        });
    }
    return true;
}();

} // namespace
