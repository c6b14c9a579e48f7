/*
 * Text goes out through say(), which flushes each piece, and the failure routines then throw
 * RunEnd with status 1 instead of returning.
 */
#include "driver/messages.h"

#include "system/names.h"

namespace kafto::driver {

void say(std::FILE* console, std::string_view text) {
    if (text.empty()) return; // an empty view may have no data at all
    std::fwrite(text.data(), 1, text.size(), console);
    std::fflush(console);
}

std::string console_name(std::FILE* console, std::string_view name) {
    return system::shown_name(name, system::is_terminal(fileno(console)));
}

void error(std::FILE* console, std::string_view message) {
    say(console, banner);
    say(console, message);
    say(console, "\n");
    throw RunEnd{1};
}

void usage_error(std::FILE* console) {
    error(console, usage_line);
}

void status_error(std::FILE* console, Status status) {
    // Nothing is added around the text, unlike in error(), so any line end must be in the message
    // itself.
    say(console, status_message(status));
    throw RunEnd{1};
}

} // namespace kafto::driver
