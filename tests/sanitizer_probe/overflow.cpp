// SPDX-License-Identifier: MIT
#include "tests/sanitizer_probe/overflow.h"

namespace kafto::sanitizer_probe {

int add_unchecked(int a, int b) {
    return a + b;
}

} // namespace kafto::sanitizer_probe
