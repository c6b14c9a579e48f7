// SPDX-License-Identifier: MIT
// Library code with undefined behaviour on purpose, for the sanitizer builds' own check.
#pragma once

namespace kafto::sanitizer_probe {

// a + b in int, unchecked: overflows for a = INT_MAX and any b > 0.
int add_unchecked(int a, int b);

} // namespace kafto::sanitizer_probe
