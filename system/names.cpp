// SPDX-License-Identifier: MIT
#include "system/names.h"

#include "common/ascii.h"

#include <unistd.h>

namespace kafto::system {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none, and the character it encodes.
std::size_t utf8_sequence(std::string_view text, char32_t& character) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) length = 2;
    if (lead >= 0xe0 && lead <= 0xef) length = 3;
    if (lead >= 0xf0 && lead <= 0xf4) length = 4;
    if (length == 0 || text.size() < length) return 0;
    character = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        character = character << 6 | (byte(i) & 0x3f);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < smallest[length] || character > 0x10ffff) return 0;
    if (character >= 0xd800 && character <= 0xdfff) return 0;
    return length;
}

bool is_control(char32_t character) {
    return character < 0x20 || (character >= 0x7f && character <= 0x9f);
}

} // namespace

std::pair<std::string_view, std::string_view> split_last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

std::string upper_case_file_name(std::string_view path) {
    const auto [dir, name] = split_last_component(path);
    std::string upper(dir);
    for (const char c : name) upper += ascii_upper(c);
    return upper;
}

// A byte outside a well-formed sequence stands for itself, as the Latin-1 letters of older
// names do; in the range 0x80 to 0x9f it is a C1 control to an 8-bit terminal.
std::string shown_name(std::string_view name, bool on_terminal) {
    if (!on_terminal) return std::string(name);
    std::string shown;
    while (!name.empty()) {
        char32_t character = static_cast<unsigned char>(name.front());
        std::size_t length = 1;
        char32_t decoded = 0;
        if (character >= 0x80) {
            if (const std::size_t sequence = utf8_sequence(name, decoded); sequence > 0) {
                character = decoded;
                length = sequence;
            }
        }
        if (is_control(character)) {
            shown += '?';
        } else {
            shown.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return shown;
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

} // namespace kafto::system
