// SPDX-License-Identifier: MIT
// Runs a fuzz target's entry point once on each file named on the command line, without
// libFuzzer, so that ctest replays the committed seeds and the kept crash files in every
// build. A check that fails in the target aborts, and so fails the test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        // A buffer of exactly the file's size, as libFuzzer gives, so that the sanitizer sees
        // a read one byte past the input (the vector's spare capacity would hide it).
        const auto exact = std::make_unique<std::uint8_t[]>(bytes.size());
        if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    return 0;
}
