// SPDX-License-Identifier: MIT
// The output file under every kind of failure: it cannot be opened, a write fails, the run
// is interrupted. A failed run leaves nothing behind and an existing file as it was.
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <csignal>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;

// A uniform picture gives a file of known length: 7,565 bytes for one image.
void make_uniform(const fs::path& path) {
    write_targa16(path, uniform_image(640, 480, 0x2345));
}

std::string cant_open(const std::string& name) {
    return B + B + "Can't open " + name + " for output.\n";
}

struct OpenCase {
    std::string property;
    std::vector<std::string> args;
    std::string out;
    std::string err; // after "kafto: can't write "
};

// Before any input is searched: a bad image or no match at all would show otherwise.
TEST(OutputOpen, FailsAtOnceWithTheBannerTwice) {
    const std::vector<OpenCase> cases = {
        {"missing_folder",
         {"a", "nofolder/out"},
         cant_open("nofolder/OUT.FLI"),
         "nofolder/OUT.FLI: No such file or directory"},
        {"folder_of_that_name", {"a", "dir"}, cant_open("DIR.FLI"), "DIR.FLI: it is a folder"},
        {"name_ending_in_slash_of_missing_folder",
         {"a", "gone/"},
         cant_open("gone/.FLI"),
         "gone/.FLI: No such file or directory"},
        {"fifo_of_that_name",
         {"a", "fifo.fli"},
         cant_open("FIFO.FLI"),
         "FIFO.FLI: it is not a regular file"},
        {"path_through_a_file",
         {"a", "BAD.TGA/x"},
         cant_open("BAD.TGA/X.FLI"),
         "BAD.TGA/X.FLI: Not a directory"},
        {"before_the_search_finds_nothing",
         {"none*", "nofolder/x"},
         cant_open("nofolder/X.FLI"),
         "nofolder/X.FLI: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        fs::create_directory(dir / "DIR.FLI");
        ASSERT_EQ(mkfifo((dir / "FIFO.FLI").c_str(), 0600), 0);
        write_file(dir / "A.TGA", "not an image at all");
        write_file(dir / "BAD.TGA", "not an image either");
        const auto before = dir.names();
        const RunResult r = run_kafto(dir.path(), c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "kafto: can't write " + c.err + "\n");
        EXPECT_EQ(dir.names(), before);
    }
}

TEST(OutputOpen, UnwritableFileOrFolder) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse anything";
    ScratchDir dir;
    make_images(dir.path(), {"A.TGA", "ro/B.TGA"});
    write_file(dir / "OLD.FLI", "old");
    fs::permissions(dir / "OLD.FLI", fs::perms(0444));
    fs::permissions(dir / "ro", fs::perms(0555));
    const RunResult old = run_kafto(dir.path(), {"a", "old"});
    EXPECT_EQ(old.out, cant_open("OLD.FLI"));
    EXPECT_EQ(old.err, "kafto: can't write OLD.FLI: Permission denied\n");
    const RunResult in_folder = run_kafto(dir.path(), {"ro/b", "ro/out"});
    EXPECT_EQ(in_folder.out, cant_open("ro/OUT.FLI"));
    EXPECT_EQ(in_folder.err, "kafto: can't write ro/OUT.FLI: Permission denied\n");
    EXPECT_EQ(read_file(dir / "OLD.FLI"), "old");
}

// The new file takes the old one's place with its permission bits, but never with the
// bits that would run the new content with the owner's or group's rights.
TEST(OutputReplace, ExistingFileKeepsItsPermissionBitsButNoSetId) {
    struct Case {
        fs::perms before;
        fs::perms after;
    };
    const std::vector<Case> cases = {
        {fs::perms(0604), fs::perms(0604)},
        {fs::perms(04755), fs::perms(0755)},
        {fs::perms(02775), fs::perms(0775)},
        {fs::perms(06711), fs::perms(0711)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.before));
        ScratchDir dir;
        make_uniform(dir / "A.TGA");
        write_file(dir / "OUT.FLI", "old");
        fs::permissions(dir / "OUT.FLI", c.before);
        const RunResult r = run_kafto(dir.path(), {"a", "out"});
        ASSERT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(read_file(dir / "OUT.FLI").size(), 7565u);
        EXPECT_EQ(fs::status(dir / "OUT.FLI").permissions(), c.after);
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TGA", "OUT.FLI"}));
    }
}

TEST(OutputReplace, ExistingFileKeepsItsOwnerAndGroup) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and a user nobody to give a file to another user";
    ScratchDir dir;
    make_uniform(dir / "A.TGA");
    write_file(dir / "OUT.FLI", "old");
    ASSERT_EQ(chown((dir / "OUT.FLI").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const RunResult r = run_kafto(dir.path(), {"a", "out"});
    ASSERT_EQ(r.exit_status, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(stat((dir / "OUT.FLI").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7565);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nobody->pw_gid);
}

// With the file-size limit a shell's `ulimit -f` sets, a write fails with EFBIG instead of
// the process being killed.
TEST(WriteFailure, FileSizeLimitEndsTheRunAndLosesNothing) {
    struct Case {
        std::string property;
        std::uint64_t limit;
        std::string out_after_banner;
    };
    const std::vector<Case> cases = {
        {"limit_zero", 0, frame_lines({"A.TGA"}) + "Can't write file\n"},
        {"inside_the_first_frame", 4000, frame_lines({"A.TGA"}) + "Can't write file\n"},
        {"inside_a_delta_frame", 200000, frame_lines({"A.TGA", "B.TGA"}) + "Can't write file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        write_targa16(dir / "A.TGA", uniform_image(640, 480, 0x1234));
        write_targa16(dir / "B.TGA", pattern_image(640, 480, 5));
        write_file(dir / "OUT.FLI", "old file");
        RunOptions options;
        options.file_size_limit = c.limit;
        const RunResult r = run_kafto(dir.path(), {"*", "out"}, options);
        EXPECT_EQ(r.out, B + c.out_after_banner);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.err, "kafto: can't write OUT.FLI: File too large\n");
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TGA", "B.TGA", "OUT.FLI"}));
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old file");
    }
}

TEST(WriteFailure, FileSizeLimitAboveTheFileLetsTheRunFinish) {
    ScratchDir dir;
    make_uniform(dir / "A.TGA");
    RunOptions options;
    options.file_size_limit = 7565;
    const RunResult r = run_kafto(dir.path(), {"a"}, options);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_file(dir / ".FLI").size(), 7565u);
}

bool has_lines(const std::string& out, std::size_t lines) {
    return std::size_t(std::count(out.begin(), out.end(), '\n')) >= lines + 3; // banner: 3
}

// Every signal whose default is to end the process. A signal that ends the process before
// its time shows in the exit as that signal, as it would without the handler.
std::vector<int> ending_signals() {
    return {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE,   SIGQUIT, SIGUSR1,
            SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1};
}

// Stopped mid-run: the run waits on a full pipe, far from its end, with its temporary file
// made, which no search shows where the file system makes unnamed files. The signal removes
// a named one and ends the process as the signal's default action does.
TEST(Interrupted, SignalRemovesTheTemporaryFileAndIsRaisedAgain) {
    for (int sig : ending_signals()) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        std::vector<std::string> names = make_long_named_images(dir.path(), 400, 240);
        write_file(dir / "OUT.FLI", "old file");
        const auto before = dir.names();
        std::vector<std::string> order = names;
        order.insert(order.end(), names.rbegin() + 1, names.rend());

        RunningKafto run(dir.path(), {"l*", "out", "/pp"});
        ASSERT_TRUE(run.read_until([](const std::string& out) { return has_lines(out, 3); }));
        const std::size_t beside = makes_unnamed_files(dir.path()) ? 0 : 1;
        EXPECT_EQ(dir.names().size(), before.size() + beside) << "the temporary file";
        if (sig == SIGPIPE) {
            run.close_output();
        } else {
            run.send(sig);
        }
        const RunResult r = run.finish();
        EXPECT_EQ(r.signal, sig);
        EXPECT_EQ(r.err, "");
        const std::string full = B + frame_lines(order);
        if (sig != SIGPIPE) {
            EXPECT_EQ(full.compare(0, r.out.size(), r.out), 0) << "printed more";
        }
        EXPECT_EQ(dir.names(), before);
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old file");
    }
}

// No handler runs for SIGKILL: only a temporary file that never had a name leaves nothing.
TEST(Interrupted, KilledOutrightLeavesNothing) {
    ScratchDir dir;
    if (!makes_unnamed_files(dir.path()))
        GTEST_SKIP() << "the file system here makes no unnamed files (O_TMPFILE): a killed run "
                        "leaves its hidden temporary file";
    make_long_named_images(dir.path(), 400, 240);
    write_file(dir / "OUT.FLI", "old file");
    const auto before = dir.names();
    RunningKafto run(dir.path(), {"l*", "out", "/pp"});
    ASSERT_TRUE(run.read_until([](const std::string& out) { return has_lines(out, 3); }));
    run.send(SIGKILL);
    const RunResult r = run.finish();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(dir.names(), before);
    EXPECT_EQ(read_file(dir / "OUT.FLI"), "old file");
}

} // namespace
} // namespace kafto::testing
