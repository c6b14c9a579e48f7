// SPDX-License-Identifier: MIT
// The PngSuite (tests/corpus/pngsuite, with its licence) and its JSON references: each
// file's pixels as RGBA numbers, written by another decoder.
#pragma once

#include "support/images.h"

#include <filesystem>
#include <vector>

namespace kafto::testing {

inline const std::filesystem::path pngsuite_folder = KAFTO_PNG_CORPUS;

// The suite's files, sorted by name: the damaged ones (their names begin with x) or the good.
std::vector<std::filesystem::path> pngsuite_files(bool damaged);

// The reference picture of a good file as 8-bit RGB: 16-bit values through their top eight
// bits.
RgbImage pngsuite_reference(const std::filesystem::path& png);

} // namespace kafto::testing
