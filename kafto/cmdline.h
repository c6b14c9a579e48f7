// SPDX-License-Identifier: MIT
// The command line: options, the help screen and the rules that turn the typed names into
// the input specification and the output name.
#pragma once

#include "system/names.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kafto::program {

struct Settings {
    std::string infilename;     // input specification, wildcards allowed, default ".TGA"
    std::string outfilename;    // output name, default ".FLI"
    std::string input_as_typed; // the two names before the rules above, for the messages
    std::string output_as_typed;
    bool pingpong = false;
    std::int32_t speed = 0; // 0 to 200
    bool fit = false;       // each image scaled to fit the frame, centred on black
    bool smallest = false;  // /small: the smallest packets the file format allows
    bool natural = false;   // names in natural order: digit runs compared as numbers
    // What standard error says about the settings before the run begins (the speed /fps
    // chose), one line each.
    std::vector<std::string> notices;
    bool round = false;  // /round: each channel to its nearest level
    bool dither = false; // /dither: ordered dithering fixed to the frame
};

// Reads the arguments (the program name not included). Returns only when every argument
// was placed; a fault, the speed check, the help request or "--version" (before a "--",
// wherever it stands) ends the run (RunEnd) with its text on the console.
Settings read_command_line(std::span<const std::string> args, std::FILE* console);

// Gives `name` the extension `ext` (with its dot) by the default-extension rules, looking at
// the last path component only: appended when that component has no dot; with `replace`,
// put in place of its last dot's extension, or appended when its last dot stands right
// after its first (as in "..").
std::string with_default_extension(std::string name, std::string_view ext, bool replace);

// ASCII letters a to z become A to Z; every other byte stays.
std::string upper_case(std::string_view text);
// The `length` characters of `text` from 1-based position `start`, fewer where it ends.
std::string substring(std::string_view text, std::size_t start, std::size_t length);
// upper_case() of the last path component only: a case-sensitive file system finds the folders
// as typed. The system layer's, which kafto-view shares.
using system::upper_case_file_name;
// Name equality without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The speed option's number: leading white space, an optional sign, digits up to the first
// other character, 0 without digits. False when it lies outside 32-bit signed range.
bool convert_speed(std::string_view text, std::int64_t& value);

// A frame rate as /fps takes it: a decimal number ("24", "29.97") or a fraction of two
// ("30000/1001"), above 0; nothing for any other text.
std::optional<double> parse_frame_rate(std::string_view text);
// The speed (1 to 200) whose rate, 70 / speed frames per second, is nearest `fps`; of two
// equally near, the faster. Speed 0 plays at 70 too, as 1 does, so 1 stands for both.
std::int32_t nearest_speed(double fps);
// The rate of a speed in frames per second: 70 / speed, and 70 for speed 0.
double speed_rate(std::int32_t speed);
// The rate as the console shows it: three significant digits at most ("23.3", "35", "0.35").
std::string rate_text(double fps);

// The help screen; exit status 1. Clears the screen first only on a terminal.
[[noreturn]] void show_help(std::FILE* console);

} // namespace kafto::program
