// SPDX-License-Identifier: MIT
// kafto-view: checks an animation file and shows its structure, or hands its frames to the
// tools people already use (PNG files, raw rgb555le pictures for ffmpeg). The command line
// and every output go through run_view, so tests drive it without starting a process.
#pragma once

#include "common/frame.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kafto::view {

// The file does not say the unit of its speed: it is taken as the delay between frames in
// 1/70 s, speed 0 (no delay) showing 70 frames per second. The rate is given as ffmpeg's
// -framerate takes it: "14" for speed 5, "70/3" for speed 3.
std::string frame_rate(std::uint16_t speed);

// A rate typed on the command line: a positive whole number or a fraction of two ("25",
// "30000/1001"), each part up to six digits. Returns nothing for anything else.
std::optional<std::string> parse_frame_rate(const std::string& text);

// A pixel word as 8-bit red, green, blue: each 5-bit channel widened by bit replication,
// (c << 3) | (c >> 2); bit 15 plays no part.
std::uint8_t widen(unsigned channel);

// The picture as 8-bit RGB, 3 bytes a pixel, row by row, each channel widened: what --png
// writes and the window shows.
void to_rgb(PictureView picture, std::vector<std::uint8_t>& rgb);

// The whole program: args without the program name; the summary, --help, --version,
// --print-fps, --print-frames and --raw go to out, problems to err. Returns the exit status,
// 0 or 1: 1 too when out could not take what was written to it.
int run_view(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace kafto::view
