// SPDX-License-Identifier: MIT
#include "kafto/platform.h"
#include "kafto/run.h"
#include "system/output_file.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor would be taken by the next file.
    if (!kafto::platform::open_closed_standard_descriptors()) return 1;
    kafto::system::install_signal_handling();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kafto::program::run(args, stdout, stderr);
}
