// SPDX-License-Identifier: MIT
// kafto-view's command line as a user's shell passes it: the real binary, its standard
// output, standard error and exit status for the GNU option forms, and on a full standard output.
#include "support/decoder_support.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <cstring>

#include <sys/wait.h>

#include <cstdlib>
#include <utility>

namespace kafto::testing {
namespace {

const std::string try_help = "Try 'kafto-view --help'.\n";
const std::string help_start = "Usage: kafto-view [OPTION]... FILE\n";

struct ViewCommandCase {
    std::string property;
    std::vector<std::string> args; // "FILE" stands for a sound animation file of speed 5
    int status;
    std::string out; // exact, or with a trailing "..." its beginning
    std::string err = {};
};

void PrintTo(const ViewCommandCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

class ViewCommandLine : public ::testing::TestWithParam<ViewCommandCase> {};

TEST_P(ViewCommandLine, PrintsAndExitsAsGnuToolsDo) {
    const ViewCommandCase& c = GetParam();
    const std::string file = testing::decoder_fixture("deltas.fli").string();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(a == "FILE" ? file : a);
    ScratchDir dir;

    const RunResult r = run_kafto_view(dir.path(), args);

    EXPECT_EQ(r.exit_status, c.status);
    if (c.out.ends_with("...")) {
        const std::string start = c.out.substr(0, c.out.size() - 3);
        EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    } else {
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
}

std::string case_name(const ::testing::TestParamInfo<ViewCommandCase>& info) {
    return info.param.property;
}

INSTANTIATE_TEST_SUITE_P(
    Options, ViewCommandLine,
    ::testing::Values(
        ViewCommandCase{"version", {"--version"}, 0, "kafto-view (kafto) 0.5b\n"},
        ViewCommandCase{
            "version_needs_no_file", {"--version", "--bogus"}, 0, "kafto-view (kafto) 0.5b\n"},
        ViewCommandCase{"help_long", {"--help"}, 0, help_start + "..."},
        ViewCommandCase{"help_short", {"-h"}, 0, help_start + "..."},
        ViewCommandCase{"help_bundled_with_quiet", {"-qh"}, 0, help_start + "..."},
        ViewCommandCase{"help_by_unique_prefix", {"--he"}, 0, help_start + "..."},
        ViewCommandCase{"fps_with_equals", {"--fps=24", "--print-fps", "FILE"}, 0, "24\n"},
        ViewCommandCase{"fps_as_next_word", {"FILE", "--fps", "24", "--print-fps"}, 0, "24\n"},
        ViewCommandCase{"rate_from_the_speed", {"--print-fps", "FILE"}, 0, "14\n"},
        ViewCommandCase{"quiet_short", {"-q", "FILE"}, 0, ""},
        ViewCommandCase{"double_dash_ends_options", {"-q", "--", "FILE"}, 0, ""}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Faults, ViewCommandLine,
    ::testing::Values(ViewCommandCase{"unknown_long_option",
                                      {"--bogus", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: unknown option '--bogus'\n" + try_help},
                      ViewCommandCase{"unknown_long_option_with_value",
                                      {"--bogus=3", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: unknown option '--bogus'\n" + try_help},
                      ViewCommandCase{"unknown_short_option_in_a_bundle",
                                      {"-qx", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: unknown option '-x'\n" + try_help},
                      ViewCommandCase{"ambiguous_prefix",
                                      {"--p", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: ambiguous option '--p'\n" + try_help},
                      ViewCommandCase{"missing_fps_value",
                                      {"FILE", "--fps"},
                                      1,
                                      "",
                                      "kafto-view: --fps needs a value (N)\n" + try_help},
                      ViewCommandCase{"missing_png_folder",
                                      {"FILE", "--png"},
                                      1,
                                      "",
                                      "kafto-view: --png needs a value (DIR)\n" + try_help},
                      ViewCommandCase{"value_for_an_option_without_one",
                                      {"--raw=yes", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: --raw takes no value\n" + try_help},
                      ViewCommandCase{"bad_fps_value",
                                      {"--fps=fast", "FILE"},
                                      1,
                                      "",
                                      "kafto-view: --fps: 'fast' is not a frame rate\n" + try_help},
                      ViewCommandCase{
                          "no_file", {"--quiet"}, 1, "", "kafto-view: no FILE given\n" + try_help}),
    case_name);

// kafto upper-cases the file part of the name it writes; kafto-view finds the file by the
// name the user gave kafto, says which name it opened, and keeps the directory as typed.
// Standard output on a full device (/dev/full): whatever kafto-view had to print is lost, so
// the run fails, saying so, instead of ending with status 0.
TEST(ViewStandardOutput, FullDeviceIsAnError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::string file = testing::decoder_fixture("deltas.fli").string();
    ScratchDir dir;
    const std::string err = (dir / "err").string();
    const std::string full = ": " + std::string(std::strerror(ENOSPC)) + "\n";
    const std::string cannot = "kafto-view: cannot write to standard output" + full;
    const std::pair<std::string, std::string> cases[] = {
        {"'" + file + "'", cannot},
        {"--print-fps '" + file + "'", cannot},
        {"--print-frames '" + file + "'", cannot},
        {"--help", cannot},
        {"--version", cannot},
        {"--raw '" + file + "'",
         "kafto-view: " + file + ": cannot write the raw frames to standard output" + full},
    };
    for (const auto& [args, message] : cases) {
        const std::string command =
            "'" KAFTO_VIEW_BINARY "' " + args + " >/dev/full 2>'" + err + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << args;
        EXPECT_EQ(read_file(err), message) << args;
    }
    // With nothing to print, there is nothing to lose.
    const int quiet = std::system(("'" KAFTO_VIEW_BINARY "' -q '" + file + "' >/dev/full").c_str());
    EXPECT_EQ(quiet, 0);
}

TEST(ViewFileName, OpensTheUpperCasedNameKaftoWrote) {
    ScratchDir dir;
    make_images(dir.path(), {"in/a1.tga", "in/a2.tga"});
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(run_kafto(dir.path(), {"in/*", "out/anim"}).exit_status, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / "out/ANIM.FLI"));

    const RunResult found = run_kafto_view(dir.path(), {"--print-frames", "out/anim.fli"});
    EXPECT_EQ(found.exit_status, 0);
    EXPECT_EQ(found.out, "3\n");
    EXPECT_EQ(found.err, "kafto-view: out/anim.fli does not exist; opening out/ANIM.FLI instead\n");

    const RunResult summary = run_kafto_view(dir.path(), {"out/Anim.fli"});
    EXPECT_EQ(summary.out.rfind("file    out/ANIM.FLI (", 0), 0u) << summary.out;

    const RunResult quiet = run_kafto_view(dir.path(), {"-q", "out/anim.fli"});
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");

    const RunResult folder_as_typed = run_kafto_view(dir.path(), {"OUT/anim.fli"});
    EXPECT_EQ(folder_as_typed.exit_status, 1);
    EXPECT_EQ(folder_as_typed.err,
              "kafto-view: OUT/anim.fli: cannot read: No such file or directory\n");
}

// kafto-view shares kafto's system layer, not its program: none of kafto's console text is in
// it, and the one PNG library it loads is libspng.
TEST(ViewBinary, HoldsNoneOfKaftosOwnTextAndOnePngLibrary) {
    const std::string binary = read_file(KAFTO_VIEW_BINARY);
    for (const char* text : {"Usage:  KAFTO", "KAFTO 0.5b", "Too many input files."})
        EXPECT_EQ(binary.find(text), std::string::npos) << text;
    if (!have_program("ldd")) GTEST_SKIP() << "ldd is not installed: the libraries go unseen";
    const std::string libraries = shell_output("ldd '" KAFTO_VIEW_BINARY "'");
    EXPECT_NE(libraries.find("libspng"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libpng"), std::string::npos) << libraries;
}

// A name that would retitle and clear a terminal: on a terminal every line kafto-view prints
// shows its control characters as "?", as kafto shows names; into a pipe it stays as it is.
TEST(ViewTerminal, NamesShowTheirControlCharactersAsQuestionMarks) {
    const std::string name = "a\x1b]2;PWNED\x07\x1b[2J\xc2\x9b.fli";
    const std::string shown = "a?]2;PWNED??[2J?.fli";
    ScratchDir dir;
    std::filesystem::copy_file(decoder_fixture("deltas.fli"), dir / name);
    write_file(dir / "frames", "a file where the folder would go");
    const struct {
        std::string what;
        std::vector<std::string> args;
        std::string out_line; // the line of standard output with the name, or none
        std::string err;      // standard error, with the name as shown
    } cases[] = {
        {"summary", {name}, "file    " + shown + " (7998 bytes)\n", ""},
        {"missing file",
         {"missing-" + name},
         "",
         "kafto-view: missing-" + shown + ": cannot read: No such file or directory\n"},
        {"write error",
         {"-q", name, "--html", "x/" + name},
         "",
         "kafto-view: " + shown + ": cannot write x/" + shown + ": No such file or directory\n"},
        {"usage error",
         {name, "more-" + name},
         "",
         "kafto-view: more than one FILE: 'more-" + shown + "'\nTry 'kafto-view --help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions terminal;
        terminal.stdout_terminal = true;
        terminal.stderr_terminal = true;
        RunResult r = run_kafto_view(dir.path(), c.args, terminal);
        for (std::string* text : {&r.out, &r.err}) // the terminal ends its lines with "\r\n"
            std::erase(*text, '\r');
        EXPECT_EQ(r.err, c.err);
        for (const std::string& text : {r.out, r.err}) {
            EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text;
        }
        if (!c.out_line.empty()) {
            EXPECT_NE(r.out.find(c.out_line), std::string::npos) << r.out;
        }

        const RunResult piped = run_kafto_view(dir.path(), c.args);
        const std::string raw = piped.out + piped.err;
        EXPECT_NE(raw.find("\x1b]2;PWNED\x07"), std::string::npos) << "bytes as they are";
    }
}

} // namespace
} // namespace kafto::testing
