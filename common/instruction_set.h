// SPDX-License-Identifier: MIT
// The vector instruction sets the loader's and the coder's kernels are built for, and the
// best one this processor runs. Each kernel has a portable form in plain C++, which is the
// reference its vector forms are tested against; on x86-64 the vector forms are compiled
// with per-function target attributes and picked once at run time, so one binary runs on
// every x86-64 processor and uses what the one it runs on has.
#pragma once

#include <span>

namespace kafto {

enum class InstructionSet { portable, sse2, ssse3, avx2 };

inline const char* instruction_set_name(InstructionSet set) {
    switch (set) {
    case InstructionSet::portable:
        return "portable";
    case InstructionSet::sse2:
        return "sse2";
    case InstructionSet::ssse3:
        return "ssse3";
    case InstructionSet::avx2:
        return "avx2";
    }
    return "portable";
}

// Every set this processor runs, from the portable one up to the best.
inline std::span<const InstructionSet> usable_instruction_sets() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const auto usable = [] {
        struct Sets {
            InstructionSet sets[4];
            std::size_t count = 0;
        } found;
        found.sets[found.count++] = InstructionSet::portable;
        found.sets[found.count++] = InstructionSet::sse2; // part of every x86-64 processor
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3")) found.sets[found.count++] = InstructionSet::ssse3;
        // The avx2 set includes BMI1 and BMI2, which every processor with AVX2 has in
        // practice; the coder's bit walk uses them.
        if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("avx2") &&
            __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
            found.sets[found.count++] = InstructionSet::avx2;
        return found;
    }();
    return std::span(usable.sets, usable.count);
#else
    static const InstructionSet portable_only[] = {InstructionSet::portable};
    return portable_only;
#endif
}

// The best set this processor runs; the processor is asked once.
inline InstructionSet best_instruction_set() {
    static const InstructionSet best = usable_instruction_sets().back();
    return best;
}

} // namespace kafto
