// kafto-view: see player/view.h.
#include "player/view.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Must come before any output; unsynchronised, std::cout can buffer the raw frames itself.
    std::ios::sync_with_stdio(false);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return kafto::player::run_view(args, std::cout, std::cerr);
}
