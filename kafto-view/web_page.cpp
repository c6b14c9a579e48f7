// SPDX-License-Identifier: MIT
#include "kafto-view/web_page.h"

#include "kafto-view/output_files.h"
#include "kafto-view/web_page_parts.h"

#include <algorithm>

namespace kafto::view {

namespace {

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// A multiple of 3, so 19 whole groups fill a line and "=" padding can appear only at the very end
// of the text.
constexpr std::size_t base64_line_bytes = 57; // 76 characters a line

// Takes 1 to 3 bytes, never none, since group[0] is read unchecked. Missing bytes count as zero
// bits and their characters become "=": the single byte 0x4D gives the indexes 19 and 16, so
// "TQ==".
void append_base64_group(std::string& text, std::span<const std::uint8_t> group) {
    const std::uint32_t bits = std::uint32_t{group[0]} << 16 |
                               (group.size() > 1 ? std::uint32_t{group[1]} << 8 : 0) |
                               (group.size() > 2 ? std::uint32_t{group[2]} : 0);
    text += base64_alphabet[bits >> 18 & 63];
    text += base64_alphabet[bits >> 12 & 63];
    text += group.size() > 1 ? base64_alphabet[bits >> 6 & 63] : '=';
    text += group.size() > 2 ? base64_alphabet[bits & 63] : '=';
}

// The name as text inside a double-quoted attribute.
std::string attribute_text(const std::string& name) {
    std::string text;
    // One pass over the original characters, so the "&" of an entity just added is not escaped
    // again.
    for (char c : name) {
        switch (c) {
        case '&':
            text += "&amp;";
            break;
        case '"':
            text += "&quot;";
            break;
        case '<':
            text += "&lt;";
            break;
        case '>':
            text += "&gt;";
            break;
        default:
            text += c;
        }
    }
    return text;
}

// A view, not a copy: it is valid only while text lives. A temporary passed here lasts until the
// append call around it returns.
std::span<const std::uint8_t> text_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

std::string base64_lines(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Four characters per started group, plus the line ends: 58 bytes need 80 + 2 = 82. For whole
    // lines it is one too many.
    text.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / base64_line_bytes + 1);
    for (std::size_t line = 0; line < bytes.size(); line += base64_line_bytes) {
        const auto line_bytes =
            bytes.subspan(line, std::min(base64_line_bytes, bytes.size() - line));
        for (std::size_t at = 0; at < line_bytes.size(); at += 3) {
            append_base64_group(
                text, line_bytes.subspan(at, std::min<std::size_t>(3, line_bytes.size() - at)));
        }
        text += '\n';
    }
    return text;
}

bool write_web_page(const std::string& path, const std::string& name,
                    std::span<const std::uint8_t> animation, const system::FileId& input,
                    std::string& problem) {
    // The base64 text goes out a block at a time, so that it is never held whole.
    constexpr std::size_t block_bytes = base64_line_bytes * 16384;
    const auto fill = [&](system::OutputFile& output) {
        // The first append that fails skips the rest, and fill returns false.
        bool written = output.append(web_page_parts::before_name) &&
                       output.append(text_bytes(attribute_text(name))) &&
                       output.append(web_page_parts::before_animation);
        // A block is a whole number of lines, 933,888 bytes, so only the last can end in a short
        // or padded line and the joined text equals one base64_lines call over the whole
        // animation.
        for (std::size_t at = 0; written && at < animation.size(); at += block_bytes) {
            const auto block = animation.subspan(at, std::min(block_bytes, animation.size() - at));
            written = output.append(text_bytes(base64_lines(block)));
        }
        return written && output.append(web_page_parts::after_animation);
    };
    return write_output_file(path, input, fill, problem);
}

} // namespace kafto::view
