// SPDX-License-Identifier: MIT
// A fuzz target that overflows in the library on its first input: a fuzzing run of it must
// fail, as a run of a real target fails on undefined behaviour in library code.
#include "tests/sanitizer_probe/overflow.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {
    const int sum = kafto::sanitizer_probe::add_unchecked(std::numeric_limits<int>::max(),
                                                          1 + static_cast<int>(size % 2));
    return sum == 0 ? 1 : 0;
}
