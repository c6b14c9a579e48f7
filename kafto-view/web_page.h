// SPDX-License-Identifier: MIT
// The self-contained player page that kafto-view --html writes: the page of kafto-view/web with
// its style sheet and modules inline (built into the program, see embed_web_page.cmake) and
// the animation file inside it as base64, so that it plays when opened from disk in a web
// browser, with nothing else to fetch.
#pragma once

#include "system/output_file.h"

#include <cstdint>
#include <span>
#include <string>

namespace kafto::view {

// Standard base64 (RFC 4648, with padding), in lines of 76 characters.
std::string base64_lines(std::span<const std::uint8_t> bytes);

// Writes the page with animation inside it, named name (shown as the file's name) to path,
// by the output rule of output_files.h: never over `input`, the animation file read. The
// page only takes path's name once it is written whole: on failure, problem says why and an
// existing file at path stays as it was.
bool write_web_page(const std::string& path, const std::string& name,
                    std::span<const std::uint8_t> animation, const system::FileId& input,
                    std::string& problem);

} // namespace kafto::view
