// SPDX-License-Identifier: MIT
// The console of the real binary: standard descriptors closed when it starts, and names that
// hold control characters on a terminal and elsewhere.
#include "decoder/decoder.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;

// A closed descriptor 1 used to become the output's, and every console line went into it.
TEST(ClosedStandardDescriptors, FileIsWholeAndTheConsoleTextGoesNowhere) {
    const std::vector<std::string> images = {"F1.TGA", "F2.TGA", "F3.TGA"};
    const std::string console = B + frame_lines({"F1.TGA", "F2.TGA", "F3.TGA", "F2.TGA", "F1.TGA"});
    ScratchDir reference_dir;
    make_images(reference_dir.path(), images);
    ASSERT_EQ(run_kafto(reference_dir.path(), {"f*", "out", "/pp"}).out, console);
    const std::string reference = read_file(reference_dir / "OUT.FLI");

    const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {0, 1, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        ScratchDir dir;
        make_images(dir.path(), images);
        RunOptions options;
        options.closed_descriptors = closed;
        const RunResult r = run_kafto(dir.path(), {"f*", "out", "/pp"}, options);
        EXPECT_EQ(r.exit_status, 0);
        const bool out_closed = std::find(closed.begin(), closed.end(), 1) != closed.end();
        EXPECT_EQ(r.out, out_closed ? "" : console);
        EXPECT_EQ(r.err, "");
        const std::string file = read_file(dir / "OUT.FLI");
        EXPECT_TRUE(file == reference) << "not the file a run with every descriptor open writes";
        format::FileHeader header;
        std::vector<Picture> frames;
        decoder::Error error;
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
        EXPECT_TRUE(decoder::decode(bytes, header, frames, error)) << decoder::describe(error);
        EXPECT_EQ(frames.size(), 5u);
    }
}

// What a pseudo-terminal shows, with its line ends turned back into plain newlines.
std::string terminal_text(std::string out) {
    for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;) out.replace(at, 2, "\n");
    return out;
}

struct NameCase {
    std::string name;
    std::string on_terminal;
};

// C0 controls, DEL, a C1 control as UTF-8 and as a lone byte become "?"; a UTF-8 letter and
// a Latin-1 letter stay.
const std::vector<NameCase> names = {
    {"F1\x1b[2J.TGA", "F1?[2J.TGA"},
    {"F2\x07\x7f.TGA", "F2??.TGA"},
    {"F3\xc2\x9b"
     "31m.TGA",
     "F3?31m.TGA"},
    {"F4\xc3\xa9.TGA", "F4\xc3\xa9.TGA"},
    {"F5\xe9\x9b.TGA", "F5\xe9?.TGA"},
};

TEST(ConsoleNames, ControlCharactersShowAsQuestionMarksOnATerminalOnly) {
    ScratchDir dir;
    std::vector<std::string> raw, shown;
    for (const auto& c : names) {
        raw.push_back(c.name);
        shown.push_back(c.on_terminal);
    }
    make_images(dir.path(), raw);
    raw.push_back(raw.front());
    shown.push_back(shown.front());

    RunOptions terminal;
    terminal.stdout_terminal = true;
    const RunResult on_terminal = run_kafto(dir.path(), {"f*", "out"}, terminal);
    EXPECT_EQ(on_terminal.exit_status, 0);
    EXPECT_EQ(terminal_text(on_terminal.out), B + frame_lines(shown));
    const RunResult into_pipe = run_kafto(dir.path(), {"f*", "out"});
    EXPECT_EQ(into_pipe.exit_status, 0);
    EXPECT_EQ(into_pipe.out, B + frame_lines(raw));
}

TEST(ConsoleNames, OutputNameInAMessageIsShownTheSameWay) {
    ScratchDir dir;
    RunOptions terminal;
    terminal.stdout_terminal = true;
    const std::vector<std::string> args = {"none*", "no\x1b[8mdir/out"};
    EXPECT_EQ(terminal_text(run_kafto(dir.path(), args, terminal).out),
              B + B + "Can't open no?[8mdir/OUT.FLI for output.\n");
    EXPECT_EQ(run_kafto(dir.path(), args).out,
              B + B + "Can't open no\x1b[8mdir/OUT.FLI for output.\n");
}

} // namespace
} // namespace kafto::testing
