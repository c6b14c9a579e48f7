// SPDX-License-Identifier: MIT
// The console text of a run and the three ways a run ends early. Every routine here that
// ends the run prints its text and throws RunEnd; whoever started the run catches it, so
// that everything the run holds (the temporary output file above all) is released.
#pragma once

#include "common/status.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace kafto::program {

inline constexpr std::string_view banner = "\nKAFTO 0.5b\n\n";
inline constexpr std::string_view usage_line =
    "Usage:  KAFTO [?] filespec[.TGA] [outfilename[.FLI]] /pp /speed=n";

// The end of a run before its work is done; `status` becomes the exit status. `reason` is
// what standard error says about it: the file and what is wrong with it, or what in the
// command line could not be placed; empty when there is nothing to add to the console text.
struct RunEnd {
    int status = 1;
    std::string reason;
};

// Why a run that names no images cannot go on.
inline constexpr std::string_view no_images_named =
    "no images named: give a file name or a quoted pattern, as in kafto 'anim*.png' show";

// The prefix of every line on standard error.
inline constexpr std::string_view error_prefix = "kafto: ";

// Writes "kafto: " and the line to `errors` (nothing when it is null), escaped as
// console_name() escapes a name, so that the names a line quotes cannot send a terminal
// commands either.
void tell(std::FILE* errors, std::string_view line);

// Writes text to the console at once, so that what stands there when a signal ends the
// process is all that was printed.
void say(std::FILE* console, std::string_view text);

// A file name as the console shows it: on a terminal, every control character (C0, DEL and
// C1, raw or as UTF-8) as "?", so that a name cannot send the terminal commands; anywhere
// else, the bytes as they are.
std::string console_name(std::FILE* console, std::string_view name);

// The banner, then the message and a newline; exit status 1. `reason` goes with RunEnd.
[[noreturn]] void error(std::FILE* console, std::string_view message, std::string_view reason = {});
// error() with the usage line.
[[noreturn]] void usage_error(std::FILE* console, std::string_view reason = {});
// The message of a failed load, read or write, continuing the current console line, no
// banner; exit status 1. ok prints nothing.
[[noreturn]] void status_error(std::FILE* console, Status status, std::string_view reason = {});

} // namespace kafto::program
