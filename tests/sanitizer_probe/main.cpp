// SPDX-License-Identifier: MIT
// Overflows in the library and prints "survived" if the process goes on after it.
#include "tests/sanitizer_probe/overflow.h"

#include <cstdio>
#include <limits>

int main(int argc, char**) {
    // argc is at least 1 and unknown to the compiler, so nothing is folded away.
    const int sum = kafto::sanitizer_probe::add_unchecked(std::numeric_limits<int>::max(), argc);
    std::printf("survived: %d\n", sum);
    return 0;
}
