// SPDX-License-Identifier: MIT
// The files kafto-view writes (the page of --html, the frames of --png), each through the
// system layer's output rule: made in a temporary file beside the target and renamed into
// place once whole, a link in the target's place replaced and never followed, and never
// written over the animation file being read.
#pragma once

#include "common/frame.h"
#include "system/output_file.h"

#include <functional>
#include <string>
#include <vector>

namespace kafto::view {

// Writes `path` with what `fill` appends to it. Refused when the path stands for `input` (the
// file being read, by its device and inode). On failure, problem says why: "cannot write
// PATH: " and the reason.
bool write_output_file(const std::string& path, const system::FileId& input,
                       const std::function<bool(system::OutputFile&)>& fill, std::string& problem);

// The same refusal, for a caller that checks names before it writes any of them.
bool check_not_input(const std::string& path, const system::FileId& input, std::string& problem);

// Writes picture as an 8-bit RGB PNG, refused over `input` as above. On failure says why in
// problem.
bool write_png(const std::string& path, PictureView picture, const system::FileId& input,
               std::string& problem);

// The same for any 8-bit RGB picture: width x height pixels of 3 bytes in rgb, row 0 first.
bool write_rgb_png(const std::string& path, int width, int height, std::vector<std::uint8_t> rgb,
                   const system::FileId& input, std::string& problem);

} // namespace kafto::view
