// SPDX-License-Identifier: MIT
// The output rule on a real file system: the file only takes its name when complete, a link
// in its place is replaced and never followed, what cannot be replaced is refused with its
// reason, and a signal or a kill leaves nothing behind.
#include "support/run_binary.h"
#include "system/output_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kafto::system {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Drives OutputFile against real folders. Each test sets up a ScratchDir, opens an output by name,
// and then commits it, abandons it, is refused or is interrupted; afterwards it compares the
// folder's names, the file's bytes and often its mode with what the rule demands. Listing the
// whole folder is what exposes a leftover temporary file. Some tests also touch state of the whole
// process, such as the umask, or fork a child so that a signal does not end the test run.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Runs the whole sequence of open, append and commit, stopping at the first step that fails. The
// OutputFile is local, so its reason is gone on return; tests that check a reason or fault use
// their own object.
bool commit_bytes(const std::string& name, const std::string& text) {
    OutputFile out;
    if (!out.open(name)) return false;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return out.append(bytes) && out.commit();
}

TEST(OutputFile, NewFileAppearsOnlyAtCommitWithTheUmasksMode) {
    for (const TemporaryFile kind : {TemporaryFile::unnamed_where_possible, TemporaryFile::named}) {
        const bool named = kind == TemporaryFile::named;
        SCOPED_TRACE(named ? "named" : "unnamed where possible");
        ScratchDir dir;
        // The umask belongs to the whole process, so it is put back once the output is finished.
        // It is set before open() so that it holds whenever the file is created.
        const mode_t old_mask = umask(027);
        {
            OutputFile out;
            ASSERT_TRUE(out.open((dir / "OUT.FLI").string(), kind));
            // Whether an unnamed file is possible depends on the file system under the scratch
            // folder, so the expectation is probed rather than fixed.
            EXPECT_EQ(out.temporary_is_named(), named || !testing::makes_unnamed_files(dir.path()));
            const std::uint8_t bytes[] = {1, 2, 3, 4};
            ASSERT_TRUE(out.append(bytes));
            const std::uint8_t patch[] = {9};
            // Overwrites the second byte only. The append after it must still continue at the end
            // and not after the patch, which gives 1 9 3 4 1 2 3 4.
            ASSERT_TRUE(out.write_at(1, patch));
            ASSERT_TRUE(out.append(bytes));
            EXPECT_FALSE(fs::exists(dir / "OUT.FLI"));
            EXPECT_EQ(dir.names().size(), out.temporary_is_named() ? 1u : 0u)
                << "a named temporary file lies beside the output";
            ASSERT_TRUE(out.commit());
        }
        umask(old_mask);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), std::string("\x01\x09\x03\x04\x01\x02\x03\x04", 8));
        // An ordinary new file starts from 0666, and the mask 027 takes away group write and all
        // access for others: 0640.
        EXPECT_EQ(mode_of(dir / "OUT.FLI"), 0640u);
    }
}

TEST(OutputFile, UncommittedLeavesNothingAndTheOldFileAsItWas) {
    for (const TemporaryFile kind : {TemporaryFile::unnamed_where_possible, TemporaryFile::named}) {
        ScratchDir dir;
        write_file(dir / "OUT.FLI", "old");
        {
            // The inner scope ends without a commit, so the destructor has run before the folder
            // is looked at.
            OutputFile out;
            ASSERT_TRUE(out.open((dir / "OUT.FLI").string(), kind));
            const std::uint8_t bytes[] = {1, 2, 3};
            ASSERT_TRUE(out.append(bytes));
        }
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old");
    }
}

TEST(OutputFile, ReplacedFileKeepsItsPermissionBitsWithoutSetId) {
    ScratchDir dir;
    write_file(dir / "OUT.FLI", "old");
    // 06754 is set-user-ID and set-group-ID on top of 0754; only the 0754 part may reach the new
    // file.
    fs::permissions(dir / "OUT.FLI", fs::perms(06754));
    ASSERT_TRUE(commit_bytes((dir / "OUT.FLI").string(), "new"));
    EXPECT_EQ(read_file(dir / "OUT.FLI"), "new");
    EXPECT_EQ(mode_of(dir / "OUT.FLI"), 0754u);
}

TEST(OutputFile, LinkAsNameIsReplacedAndWhatItLedToStays) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "show.fli", "old");
    fs::permissions(dir / "real" / "show.fli", fs::perms(0600));
    fs::create_symlink("real/show.fli", dir / "hop");
    // Two links in a row, SHOW.FLI to hop to real/show.fli, so that following just one of them
    // would give the wrong name, identity and mode.
    fs::create_symlink("hop", dir / "SHOW.FLI");
    OutputFile out;
    ASSERT_TRUE(out.open((dir / "SHOW.FLI").string()));
    EXPECT_EQ(out.link_target_name(), "show.fli");
    FileId replaced, real;
    ASSERT_TRUE(out.replaced_file(replaced));
    ASSERT_TRUE(file_id((dir / "real" / "show.fli").string(), real));
    // The identity reported is that of the file at the end of the links, although the commit puts
    // the new file in place of the first link.
    EXPECT_EQ(replaced, real);
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    ASSERT_TRUE(out.append(bytes));
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(fs::is_symlink(dir / "SHOW.FLI"));
    EXPECT_EQ(read_file(dir / "SHOW.FLI"), "new");
    // 0600 comes from the file the links led to.
    EXPECT_EQ(mode_of(dir / "SHOW.FLI"), 0600u);
    EXPECT_EQ(read_file(dir / "real" / "show.fli"), "old");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"SHOW.FLI", "hop", "real", "real/show.fli"}));
}

// Between open() and commit() another writer puts a file of its own at the name: the commit
// fails and leaves that file in place, whole.
TEST(OutputFile, NameChangedSinceOpenIsLeftAlone) {
    for (const bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "replacing a file" : "making a new one");
        ScratchDir dir;
        if (existed) write_file(dir / "OUT.FLI", "old");
        OutputFile out;
        ASSERT_TRUE(out.open((dir / "OUT.FLI").string()));
        write_file(dir / "other", "the other writer's");
        // The rename puts a different file at the name, not new contents in the old one, so only a
        // check of the file's identity or existence can notice it.
        fs::rename(dir / "other", dir / "OUT.FLI");
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        ASSERT_TRUE(out.append(bytes));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(out.fault(), OutputFault::replaced);
        // The output object is still alive here, so the failed commit itself must have cleared
        // away a named temporary file, without waiting for the destructor.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "the other writer's");
    }
}

// Where the file system makes no unnamed files, the hidden one is removed by every signal
// that ends the process, the faults raised by hand included (a real one would meet a
// sanitizer's own handler first), and the process still ends by that signal.
TEST(OutputFile, SignalRemovesANamedTemporaryFileAndEndsTheProcess) {
    for (int sig : {SIGINT, SIGQUIT, SIGUSR2, SIGALRM, SIGXCPU, SIGPROF, SIGRTMIN, SIGRTMAX,
                    SIGABRT, SIGILL, SIGSYS}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        write_file(dir / "OUT.FLI", "old");
        const std::string name = (dir / "OUT.FLI").string();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status, because a failed expectation recorded in its
        // copy of the test state would not reach the parent. _exit also skips destructors, so they
        // cannot do the cleaning up that is being tested.
        if (pid == 0) {
            // Several of these signals dump core by default, SIGQUIT and SIGABRT among them; a
            // limit of 0 keeps core files from being written.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            install_signal_handling();
            OutputFile out;
            // Exit code 1 means that no named temporary file was set up, 2 that the process
            // outlived the signal. Either one fails the WIFSIGNALED check below.
            if (!out.open(name, TemporaryFile::named) || !out.temporary_is_named()) _exit(1);
            raise(sig);
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old");
    }
}

// Each refusal with the reason a message gives, and nothing made or changed.
TEST(OutputFile, NamesThatCannotBeReplacedAreRefusedWithTheirReason) {
    ScratchDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // This link points to itself, so resolving it never ends at a file; it must give the same
    // reason as the dangling one.
    fs::create_symlink("loop", dir / "loop");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_symlink("folder", dir / "to_folder");
    fs::create_symlink("fifo", dir / "to_fifo");
    write_file(dir / "file", "x");
    const std::string to_nothing = "it is a link that leads to no file";
    const std::string to_other = "it is a link to something other than a regular file";
    // The system's own errors are compared through strerror, whose wording can vary between
    // systems. A trailing slash asks for a folder, so "file/" is refused as one even though file
    // is a regular file.
    const struct {
        std::string name;
        std::string reason;
    } cases[] = {
        {"folder", "it is a folder"},
        {"folder/", "it is a folder"},
        {".", "it is a folder"},
        {"fifo", "it is not a regular file"},
        {"loop", to_nothing},
        {"dangling", to_nothing},
        {"to_folder", to_other},
        {"to_fifo", to_other},
        {"missing/OUT.FLI", std::strerror(ENOENT)},
        {"file/OUT", std::strerror(ENOTDIR)},
        {"file/", "it is a folder"},
    };
    for (const auto& c : cases) {
        OutputFile out;
        EXPECT_FALSE(out.open((dir / c.name).string())) << c.name;
        EXPECT_EQ(out.reason(), c.reason) << c.name;
    }
    OutputFile device;
    EXPECT_FALSE(device.open("/dev/null"));
    EXPECT_EQ(device.reason(), "it is not a regular file");
    // The list holds just what the test made: no temporary file remains, and the folder "missing"
    // was not created on the way.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "fifo", "file", "folder", "loop",
                                                     "to_fifo", "to_folder"}));
    EXPECT_EQ(read_file(dir / "file"), "x");
}

TEST(OutputFile, UnwritableFileOrFolderIsRefused) {
    // Root passes the permission checks, so the refusals below would not happen.
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse anything";
    ScratchDir dir;
    write_file(dir / "ro.fli", "old");
    fs::permissions(dir / "ro.fli", fs::perms(0444));
    // The two names fail for different causes. ro.fli lies in a writable folder, where a rename
    // over it would be allowed, so the refusal must come from looking at the file's own
    // permissions. In locked, mode 0555, no new file can be made at all.
    for (const fs::path& name : {dir / "ro.fli", dir / "locked" / "OUT.FLI"}) {
        if (name.parent_path() != dir.path()) {
            fs::create_directory(name.parent_path());
            fs::permissions(name.parent_path(), fs::perms(0555));
        }
        OutputFile out;
        EXPECT_FALSE(out.open(name.string())) << name;
        EXPECT_EQ(out.reason(), std::strerror(EACCES)) << name;
    }
    EXPECT_EQ(read_file(dir / "ro.fli"), "old");
}

} // namespace
} // namespace kafto::system
