// SPDX-License-Identifier: MIT
// In a sanitizer build, undefined behaviour in library code ends the process, whatever
// UBSAN_OPTIONS says: the libraries are built with -fno-sanitize-recover=all, so a report
// can never scroll past in a run that passes.
#include "support/run_binary.h"

#include <gtest/gtest.h>

namespace kafto::testing {
namespace {

TEST(SanitizerBuild, OverflowInLibraryCodeEndsTheProcess) {
#ifndef KAFTO_OVERFLOW_PROBE
    GTEST_SKIP() << "not a sanitizer build (KAFTO_SANITIZE or KAFTO_FUZZ)";
#else
    ScratchDir dir;
    // halt_on_error=0 asks the sanitizer to go on where it can; no log file, so that the
    // report this test wants is not taken for a finding of the run around it.
    RunOptions options;
    options.command_prefix = {"env", "-u", "ASAN_OPTIONS",
                              "UBSAN_OPTIONS=halt_on_error=0:print_stacktrace=1"};
    const RunResult r = run_program(KAFTO_OVERFLOW_PROBE, dir.path(), {}, options);
    EXPECT_NE(r.err.find("runtime error: signed integer overflow"), std::string::npos) << r.err;
    EXPECT_TRUE(r.exit_status > 0 || r.signal != 0);
    EXPECT_EQ(r.out.find("survived"), std::string::npos) << r.out;
#endif
}

} // namespace
} // namespace kafto::testing
