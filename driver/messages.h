// The console text of a run and the three ways a run ends early. Every routine here that
// ends the run prints its text and throws RunEnd; whoever started the run catches it, so
// that everything the run holds (the temporary output file above all) is released.
#pragma once

#include "common/status.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kafto::driver {

inline constexpr std::string_view banner = "\nKAFTO 0.5b\n\n";
inline constexpr std::string_view usage_line =
    "Usage:  KAFTO [?] filespec[.TGA] [outfilename[.FLI]] /pp /speed=n";

// The end of a run before its work is done; `status` becomes the exit status.
struct RunEnd {
    int status = 1;
};

// Writes text to the console at once, so that what stands there when a signal ends the
// process is all that was printed.
void say(std::FILE* console, std::string_view text);

// A file name as the console shows it: on a terminal, every control character (C0, DEL and
// C1, raw or as UTF-8) as "?", so that a name cannot send the terminal commands; anywhere
// else, the bytes as they are.
std::string console_name(std::FILE* console, std::string_view name);

// The banner, then the message and a newline; exit status 1.
[[noreturn]] void error(std::FILE* console, std::string_view message);
// error() with the usage line.
[[noreturn]] void usage_error(std::FILE* console);
// The message of a failed load, read or write, continuing the current console line, no
// banner; exit status 1. ok prints nothing.
[[noreturn]] void status_error(std::FILE* console, Status status);

} // namespace kafto::driver
