// SPDX-License-Identifier: MIT
// A console for in-process runs that the test reads back afterwards.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace kafto::testing {

struct Console {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};

    std::string text() {
        std::fflush(file.get());
        std::rewind(file.get());
        std::string out;
        for (int c; (c = std::fgetc(file.get())) != EOF;) out.push_back(static_cast<char>(c));
        return out;
    }
};

} // namespace kafto::testing
