// SPDX-License-Identifier: MIT
// The version that both programs print with --version. CMakeLists.txt reads it from here for
// the Debian package, so this line is the only place it is written.
#pragma once

namespace kafto {

inline constexpr const char* version = "0.5b";

} // namespace kafto
