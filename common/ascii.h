// SPDX-License-Identifier: MIT
// ASCII case for file names and options, the same whatever locale the process runs in.
#pragma once

namespace kafto {

// Letters a to z become A to Z; every other byte stays.
constexpr char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace kafto
