// SPDX-License-Identifier: MIT
// The ways a run ends, driven in-process through the program's headers with a console the
// test reads back.
#include "kafto/messages.h"
#include "kafto/run.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <memory>

namespace kafto::program {
namespace {

using testing::Console;

// Runs f on a fresh console and pairs the status of the RunEnd it throws with all it printed
// before that. A status of -1 means f returned without throwing; other exceptions pass through to
// the test.
template <typename F> std::pair<int, std::string> ending(F&& f) {
    Console console;
    int status = -1;
    try {
        f(console.file.get());
    } catch (const RunEnd& end) {
        status = end.status;
    }
    return {status, console.text()};
}

TEST(RunEnds, ErrorUsageAndStatusLines) {
    const std::string banner = "\nKAFTO 0.5b\n\n";
    const std::string usage = "Usage:  KAFTO [?] filespec[.TGA] [outfilename[.FLI]] /pp /speed=n\n";
    EXPECT_EQ(ending([](std::FILE* c) { error(c, "Oops."); }),
              std::make_pair(1, banner + "Oops.\n"));
    EXPECT_EQ(ending([](std::FILE* c) { usage_error(c); }), std::make_pair(1, banner + usage));
    // Unlike the two calls above, these lines come without the banner, and even Status::ok ends
    // the run with 1, printing nothing.
    const std::pair<Status, const char*> statuses[] = {
        {Status::cant_open, "Can't open file\n"},
        {Status::cant_allocate, "Can't allocate memory\n"},
        {Status::unknown_type, "Unknown file type\n"},
        {Status::cant_read, "Can't read file\n"},
        {Status::cant_write, "Can't write file\n"},
        {Status::ok, ""},
    };
    for (const auto& [status, text] : statuses)
        EXPECT_EQ(ending([s = status](std::FILE* c) { status_error(c, s); }),
                  std::make_pair(1, std::string(text)))
            << text;
}

TEST(RunEnds, RunReturnsTheExitStatus) {
    Console console;
    EXPECT_EQ(run({}, console.file.get()), 1);
    const std::vector<std::string> help = {"?"};
    EXPECT_EQ(run(help, console.file.get()), 1);
    // rfind from position 0 can match only at the start, so this is a prefix test on the text both
    // runs share.
    EXPECT_EQ(console.text().rfind("\nKAFTO 0.5b\n\nUsage:", 0), 0u);
}

TEST(FrameOrder, ForwardBackwardAndRing) {
    using V = std::vector<std::size_t>;
    // Every order returns to frame 0, even for a single frame.
    EXPECT_EQ(frame_order(1, true), (V{0, 0}));
    EXPECT_EQ(frame_order(2, true), (V{0, 1, 0}));
    EXPECT_EQ(frame_order(5, false), (V{0, 1, 2, 3, 4, 0}));
    EXPECT_EQ(frame_order(5, true), (V{0, 1, 2, 3, 4, 3, 2, 1, 0}));
    // Size less one is the number of steps between frames. Forward, n frames take n steps, so
    // 65535 reaches the limit; a ring of two or more takes 2n - 2, so 32768 gives 65534 and one
    // more frame would give 65536.
    EXPECT_EQ(frame_order(65535, false).size() - 1, max_delta_frames);
    EXPECT_EQ(frame_order(32768, true).size() - 1, 65534u);
}

} // namespace
} // namespace kafto::program
