// SPDX-License-Identifier: MIT
// File names as both programs take and show them: split at their last "/", upper-cased the
// way kafto names its output, and shown on a terminal without the bytes that command it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kafto::system {

// Splits a path after its last "/": {directory part with its "/", last component}.
std::pair<std::string_view, std::string_view> split_last_component(std::string_view path);

// ASCII letters of the last path component only become upper case: a case-sensitive file
// system finds the folders as typed.
std::string upper_case_file_name(std::string_view path);

// A file name as a console shows it. On a terminal, every control character (C0, DEL and C1,
// raw or as UTF-8) becomes "?", so that a name cannot send the terminal commands; anywhere
// else the bytes stay as they are.
std::string shown_name(std::string_view name, bool on_terminal);

// Whether the descriptor is a terminal.
bool is_terminal(int fd);

} // namespace kafto::system
