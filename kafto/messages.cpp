// SPDX-License-Identifier: MIT
#include "kafto/messages.h"

#include "system/names.h"

namespace kafto::program {

// Writes the program's messages and ends runs that fail. say() flushes every text it writes, so it
// is out before anything that follows; error(), usage_error() and status_error() print through it
// and then throw a RunEnd with status 1, which carries the reason to whoever catches it.
void say(std::FILE* console, std::string_view text) {
    if (text.empty()) return; // an empty view may have no data at all
    std::fwrite(text.data(), 1, text.size(), console);
    std::fflush(console);
}

std::string console_name(std::FILE* console, std::string_view name) {
    return system::shown_name(name, system::is_terminal(fileno(console)));
}

void tell(std::FILE* errors, std::string_view line) {
    // Without an error stream the line is dropped.
    if (!errors) return;
    say(errors, std::string(error_prefix) + console_name(errors, line) + "\n");
}

void error(std::FILE* console, std::string_view message, std::string_view reason) {
    say(console, banner);
    say(console, message);
    say(console, "\n");
    throw RunEnd{1, std::string(reason)};
}

void usage_error(std::FILE* console, std::string_view reason) {
    error(console, usage_line, reason);
}

void status_error(std::FILE* console, Status status, std::string_view reason) {
    say(console, status_message(status));
    throw RunEnd{1, std::string(reason)};
}

} // namespace kafto::program
