// SPDX-License-Identifier: MIT
// The finished file reaches storage before it takes the output's name, and the folder after:
// the system calls as strace sees them, and a failing sync injected by strace. Skipped, saying
// so, where strace is missing or may not trace.
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <thread>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;

// strace installed, and allowed to trace here (a container may forbid ptrace).
bool strace_traces() {
    return std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// One traced call: its name and its arguments as strace prints them.
struct Call {
    std::string name;
    std::vector<std::string> args;
};

std::vector<Call> calls_in(const std::string& log) {
    static const std::regex line(R"(^\d+ +(\w+)\((.*)\) += (-?\d+))");
    std::vector<Call> calls;
    std::istringstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        Call call{m[1], {}};
        std::istringstream args(m[2].str());
        for (std::string arg; std::getline(args, arg, ',');)
            call.args.push_back(arg.substr(arg.find_first_not_of(' ')));
        calls.push_back(call);
    }
    return calls;
}

struct Traced {
    RunResult run;
    std::vector<Call> calls;
};

// LeakSanitizer cannot work under ptrace; every other check of a sanitizer build stays.
std::string no_leak_check() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
}

Traced traced_run(const ScratchDir& dir, const std::vector<std::string>& strace_options) {
    ScratchDir logs;
    const std::string log = (logs / "trace").string();
    const std::string no_leak_check = kafto::testing::no_leak_check();
    RunOptions options;
    options.command_prefix = {"strace", "-f", "-qq", "-o", log, "-E", no_leak_check};
    options.command_prefix.insert(options.command_prefix.end(), strace_options.begin(),
                                  strace_options.end());
    Traced t;
    t.run = run_kafto(dir.path(), {"f*", "out"}, options);
    t.calls = calls_in(read_file(log));
    return t;
}

#define SKIP_WITHOUT_STRACE()                                                                      \
    if (!strace_traces())                                                                          \
    GTEST_SKIP() << "strace is not installed or may not trace here: the system calls go unseen"

const std::vector<std::string> trace = {"-e",
                                        "trace=fsync,fdatasync,rename,renameat,renameat2,linkat"};

// The file's descriptor is synced, then the file named and renamed in its folder, then the
// folder synced: a crash at any point leaves the old file or the whole new one.
TEST(OutputSync, FileSyncedBeforeTheRenameAndTheFolderAfter) {
    SKIP_WITHOUT_STRACE();
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new file");
        ScratchDir dir;
        make_images(dir.path(), {"F1.TGA", "F2.TGA"});
        if (existed) write_file(dir / "OUT.FLI", "old");
        const Traced t = traced_run(dir, trace);
        ASSERT_EQ(t.run.exit_status, 0) << t.run.out;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"F1.TGA", "F2.TGA", "OUT.FLI"}));

        std::vector<std::string> names;
        for (const Call& call : t.calls)
            if (call.name != "linkat") names.push_back(call.name);
        ASSERT_EQ(names, (std::vector<std::string>{"fsync", "renameat2", "fsync"}));
        const Call& file_sync = t.calls.front();
        const Call& rename = t.calls[t.calls.size() - 2];
        const Call& folder_sync = t.calls.back();
        EXPECT_EQ(rename.args.at(3), "\"OUT.FLI\"");
        EXPECT_EQ(rename.args.at(4), existed ? "RENAME_EXCHANGE" : "RENAME_NOREPLACE");
        EXPECT_EQ(folder_sync.args.at(0), rename.args.at(2)) << "the output's folder";
        EXPECT_NE(file_sync.args.at(0), folder_sync.args.at(0));
    }
}

TEST(OutputSync, FailedSyncIsAWriteFailureAndLosesNothing) {
    SKIP_WITHOUT_STRACE();
    for (const std::string when : {"1", "2"}) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE((when == "1" ? "the file's sync, " : "the folder's sync, ") +
                         std::string(existed ? "replacing a file" : "a new file"));
            ScratchDir dir;
            make_images(dir.path(), {"F1.TGA", "F2.TGA"});
            if (existed) write_file(dir / "OUT.FLI", "old");
            const auto before = dir.names();
            std::vector<std::string> options = trace;
            options.insert(options.end(), {"-e", "inject=fsync:error=EIO:when=" + when});
            const Traced t = traced_run(dir, options);
            ASSERT_FALSE(t.calls.empty()) << t.run.err;
            EXPECT_EQ(t.run.out,
                      B + frame_lines({"F1.TGA", "F2.TGA", "F1.TGA"}) + "Can't write file\n");
            EXPECT_EQ(t.run.exit_status, 1);
            EXPECT_EQ(dir.names(), before);
            if (existed) {
                EXPECT_EQ(read_file(dir / "OUT.FLI"), "old");
            }
        }
    }
}

// The process strace started: its one child.
int traced_child(int strace_pid) {
    const std::string children = shell_output("cat /proc/" + std::to_string(strace_pid) + "/task/" +
                                              std::to_string(strace_pid) + "/children");
    return std::atoi(children.c_str());
}

// Killed outright while the folder's sync is held up for a second and a half (the second fsync,
// after the file's own), kafto and kafto-view --html leave only final names: the new file, whole,
// under the output's name, and no hidden file beside it.
TEST(OutputSync, KillDuringTheFolderSyncLeavesOnlyTheFinalName) {
    SKIP_WITHOUT_STRACE();
    const struct {
        std::string program;
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {KAFTO_BINARY, {"f*", "out"}, "OUT.FLI"},
        {KAFTO_VIEW_BINARY, {"OLD.FLI", "--html", "page.html"}, "page.html"},
    };
    for (const auto& c : cases) {
        for (const bool existed : {true, false}) {
            SCOPED_TRACE(c.output + (existed ? ", replacing a file" : ", a new file"));
            ScratchDir dir;
            make_images(dir.path(), {"F1.TGA", "F2.TGA"});
            ASSERT_EQ(run_kafto(dir.path(), {"f*", "old"}).exit_status, 0);
            if (existed) write_file(dir / c.output, "old");
            ScratchDir logs;
            const std::string log = (logs / "trace").string();
            std::vector<std::string> args = {"-f",     "-qq",
                                             "-o",     log,
                                             "-E",     no_leak_check(),
                                             "-e",     "trace=fsync",
                                             "-e",     "inject=fsync:delay_enter=1500000:when=2",
                                             c.program};
            args.insert(args.end(), c.args.begin(), c.args.end());
            RunningKafto traced("strace", dir.path(), args);
            // The file's sync has ended once strace logs it; the folder's is then held up.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (read_file(log).find("fsync(") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const int child = traced_child(traced.pid());
            ASSERT_GT(child, 0);
            ASSERT_EQ(kill(child, SIGKILL), 0);
            const RunResult r = traced.finish();
            EXPECT_EQ(r.signal, SIGKILL) << "strace ends as its child did";
            std::vector<std::string> expected = {"F1.TGA", "F2.TGA", "OLD.FLI", c.output};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(dir.names(), expected);
            EXPECT_NE(read_file(dir / c.output), "old") << "the new file is in place, whole";
            EXPECT_EQ(read_file(log).find("+++ exited"), std::string::npos) << read_file(log);
        }
    }
}

// Two runs on one output: the first is held up in its file's sync, and a second run with
// other images writes the output meanwhile. The first keeps the console text of a failed
// write, says on standard error what happened, and leaves the second run's file in place.
TEST(OutputSync, RunThatLosesTheOutputToAnotherSaysSo) {
    SKIP_WITHOUT_STRACE();
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "replacing a file" : "a new file");
        ScratchDir dir;
        make_images(dir.path(), {"F1.TGA", "F2.TGA", "G1.TGA"});
        if (existed) write_file(dir / "OUT.FLI", "old");
        RunningKafto first("strace", dir.path(),
                           {"-f", "-qq", "-o", "/dev/null", "-E", no_leak_check(), "-e",
                            "trace=fsync", "-e", "inject=fsync:delay_enter=1500000:when=1",
                            KAFTO_BINARY, "f*", "out"});
        const std::string lines = B + frame_lines({"F1.TGA", "F2.TGA", "F1.TGA"});
        ASSERT_TRUE(first.read_until([&](const std::string& out) { return out == lines; }));
        const RunResult second = run_kafto(dir.path(), {"g*", "out"});
        ASSERT_EQ(second.exit_status, 0) << second.out << second.err;
        const std::string winner = read_file(dir / "OUT.FLI");
        const RunResult r = first.finish();
        EXPECT_EQ(r.out, lines + "Can't write file\n");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "kafto: OUT.FLI: another program wrote it while this run did; that "
                         "program's file is left in place\n");
        EXPECT_EQ(read_file(dir / "OUT.FLI"), winner);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"F1.TGA", "F2.TGA", "G1.TGA", "OUT.FLI"}));
    }
}

} // namespace
} // namespace kafto::testing
