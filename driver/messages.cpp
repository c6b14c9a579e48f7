#include "driver/messages.h"

namespace kafto::driver {

void say(std::FILE* console, std::string_view text) {
    if (text.empty()) return; // an empty view may have no data at all
    std::fwrite(text.data(), 1, text.size(), console);
    std::fflush(console);
}

void error(std::FILE* console, std::string_view message) {
    say(console, banner);
    say(console, message);
    say(console, "\n");
    throw RunEnd{1};
}

void dotitle(std::FILE* console) {
    error(console, usage_line);
}

namespace {

std::string_view status_message(int status) {
    switch (status) {
    case -1:
        return "Can't open file\n";
    case -2:
        return "Can't allocate memory\n";
    case -3:
        return "Unknown file type\n";
    case -4:
        return "Can't read file\n";
    case -5:
        return "Can't write file\n";
    default:
        return {};
    }
}

} // namespace

void tgaerror(std::FILE* console, int status) {
    say(console, status_message(status));
    throw RunEnd{1};
}

} // namespace kafto::driver
