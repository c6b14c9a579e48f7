// SPDX-License-Identifier: MIT
// The outcome of reading, loading or writing a file, one vocabulary for the Targa loader,
// the platform layer and the run, and the one line the run prints for each failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kafto {

// Each status keeps the number the loader has always returned for it.
enum class Status : std::int16_t {
    ok = 0,
    cant_open = -1,
    cant_allocate = -2,
    unknown_type = -3,
    cant_read = -4,
    cant_write = -5,
};

// The console line of a failure ("Can't open file\n" and so on); empty for ok.
constexpr std::string_view status_message(Status status) {
    switch (status) {
    case Status::ok:
        return "";
    case Status::cant_open:
        return "Can't open file\n";
    case Status::cant_allocate:
        return "Can't allocate memory\n";
    case Status::unknown_type:
        return "Unknown file type\n";
    case Status::cant_read:
        return "Can't read file\n";
    case Status::cant_write:
        return "Can't write file\n";
    }
    return "";
}

// A status with what standard error says about it: the system's error text, or the field,
// value and limit that made a file fail. Empty detail for ok.
struct Outcome {
    Status status = Status::ok;
    std::string detail;

    explicit operator bool() const { return status == Status::ok; }
};

} // namespace kafto
