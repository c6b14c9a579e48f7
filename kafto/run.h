// SPDX-License-Identifier: MIT
// The run: from the arguments to a complete animation file. run() is the program's body;
// main only adds the process-wide signal handling and the real console.
#pragma once

#include "kafto/cmdline.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kafto::program {

// The most frame records after the first that the file header's 16-bit count can hold.
inline constexpr std::size_t max_delta_frames = 65535;

// Image numbers in file order for `count` images: forward, then with ping-pong backward
// again to the second image (when there are three or more), then the first as ring frame.
std::vector<std::size_t> frame_order(std::size_t count, bool pingpong);

// The whole conversion for settings the command line accepted. Ends early with RunEnd.
// `threads` threads share the work (1: all of it on the calling thread, in order); the
// result does not depend on it. A complete run's warnings go to `errors` when given.
void make_animation(const Settings& settings, std::FILE* console, int threads,
                    std::FILE* errors = nullptr);

// Reads the command line and runs; returns the exit status. Console text goes to `console`;
// what went wrong and the warnings, in lines that begin "kafto: ", to `errors` when given.
int run(std::span<const std::string> args, std::FILE* console, std::FILE* errors = nullptr);
int run(std::span<const std::string> args, std::FILE* console, int threads,
        std::FILE* errors = nullptr);

} // namespace kafto::program
