// The platform layer on a real file system: directory search and the output file that only takes
// its name when complete.
#include "driver/platform.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kafto::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// Matching ignores case, and only * and ? are special: brackets and backslashes stand for
// themselves. A * may match nothing, while ? takes exactly one character, so "**?" cannot match an
// empty name. "*.*" insists on a dot, and "*A*B" fails on "xxAyyBzzA" because nothing may follow
// the last B.
TEST(WildcardMatch, StarQuestionAndLiteralCharacters) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    const Case cases[] = {
        {"ANIM*.TGA", "anim1.tga", true},
        {"ANIM*.TGA", "ANIM.TGA", true},
        {"ANIM*.TGA", "anim1.tga.bak", false},
        {"A?.TGA", "a1.tga", true},
        {"A?.TGA", "a.tga", false},
        {"A?.TGA", "a12.tga", false},
        {"*", "x", true},
        {"*.*", "noext", false},
        {"*A*B*", "xxAyyBzz", true},
        {"*A*B", "xxAyyBzzA", false},
        {"[AB].TGA", "[ab].tga", true},
        {"[AB].TGA", "a.tga", false},
        {"A\\B.TGA", "a\\b.tga", true},
        {"", "", true},
        {"**?", "", false},
        {"F*.TGA", "F\xe9.TGA", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// A result of 0 means the record holds a name, and findnext() goes on from that same record. The
// names are sorted because a directory lists its entries in no fixed order; the sort is by byte,
// so capitals come before small letters.
std::vector<std::string> find_all(const std::string& pattern) {
    std::vector<std::string> out;
    FindRecord record;
    for (int r = findfirst(pattern, record); r == 0; r = findnext(record))
        out.push_back(record.name);
    std::sort(out.begin(), out.end());
    return out;
}

// B.TGA and b.tga must be two files here, so the test needs a file system that tells case apart.
TEST(Findfirst, OrdinaryFilesOnly) {
    ScratchDir dir;
    for (const char* name : {"a2.tga", "A10.TGA", "a1.TGA", "B.TGA", "b.tga", "c.txt"})
        write_file(dir / name, "x");
    fs::create_directory(dir / "d.tga");
    ASSERT_EQ(mkfifo((dir / "f.tga").c_str(), 0600), 0);
    // The three links differ in where they lead: g.tga to nothing, h.tga to an ordinary file and
    // i.tga to a folder. Only h.tga is found, and it is matched by its own name, although its
    // target ends in .txt.
    fs::create_symlink("nowhere.tga", dir / "g.tga");
    fs::create_symlink("c.txt", dir / "h.tga");
    fs::create_symlink("d.tga", dir / "i.tga");
    const std::string root = dir.path().string() + "/";

    EXPECT_EQ(find_all(root + "*.TGA"),
              (std::vector<std::string>{root + "A10.TGA", root + "B.TGA", root + "a1.TGA",
                                        root + "a2.tga", root + "b.tga", root + "h.tga"}));
}

TEST(Findfirst, DotNamesOnlyWhenThePatternStartsWithADot) {
    ScratchDir dir;
    for (const char* name : {".a.tga", "b.tga", ".TGA"}) write_file(dir / name, "x");
    const std::string root = dir.path().string() + "/";
    EXPECT_EQ(find_all(root + "*.TGA"), std::vector<std::string>{root + "b.tga"});
    // By its text ".*" would also match the folder entries "." and "..", but folders are not
    // results.
    EXPECT_EQ(find_all(root + ".*"), (std::vector<std::string>{root + ".TGA", root + ".a.tga"}));
    EXPECT_EQ(find_all(root + ".TGA"), std::vector<std::string>{root + ".TGA"});
}

TEST(Findfirst, FolderUsedAsTypedAndNothingFoundLeavesTheNameEmpty) {
    ScratchDir dir;
    fs::create_directory(dir / "Sub");
    write_file(dir / "Sub" / "x.tga", "x");
    const std::string root = dir.path().string() + "/";
    // The folder part comes back as typed, while the last component takes the spelling on disk:
    // X.TGA finds x.tga. Case is ignored only in that last component, so SUB does not lead to Sub.
    EXPECT_EQ(find_all(root + "Sub/X.TGA"), std::vector<std::string>{root + "Sub/x.tga"});
    EXPECT_TRUE(find_all(root + "SUB/X.TGA").empty());
    EXPECT_TRUE(find_all(root + "S*/X.TGA").empty()); // wildcards only in the last component
    FindRecord record;
    EXPECT_NE(findfirst(root + "none*.TGA", record), 0);
    EXPECT_EQ(record.name, "");
}

// The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray set-id
// bit would show. stat() follows links; if it fails, the test is marked failed and the mode reads
// 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Runs a whole open, append and commit with the default kind of temporary file, and stops at the
// first step that fails. The span only views text, which outlives it.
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
        // A new file's mode should be 0666 without the mask's bits: 0666 & ~027 = 0640. The mask
        // belongs to the whole process, so it is put back once the file is committed.
        const mode_t old_mask = umask(027);
        {
            OutputFile out;
            ASSERT_TRUE(out.open((dir / "OUT.FLI").string(), kind));
            // Asking for a named file always gives one; otherwise the answer depends on whether
            // the file system under the scratch folder can make unnamed files.
            EXPECT_EQ(out.temporary_is_named(), named || !testing::makes_unnamed_files(dir.path()));
            const std::uint8_t bytes[] = {1, 2, 3, 4};
            ASSERT_TRUE(out.append(bytes));
            const std::uint8_t patch[] = {9};
            ASSERT_TRUE(out.write_at(1, patch));
            // This append must land at the end, not behind the patched byte: 1 2 3 4 becomes 1 9 3
            // 4, then 1 2 3 4 follows.
            ASSERT_TRUE(out.append(bytes));
            EXPECT_FALSE(fs::exists(dir / "OUT.FLI"));
            EXPECT_EQ(dir.names().size(), out.temporary_is_named() ? 1u : 0u)
                << "a named temporary file lies beside the output";
            ASSERT_TRUE(out.commit());
        }
        umask(old_mask);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), std::string("\x01\x09\x03\x04\x01\x02\x03\x04", 8));
        EXPECT_EQ(mode_of(dir / "OUT.FLI"), 0640u);
    }
}

TEST(OutputFile, UncommittedLeavesNothingAndTheOldFileAsItWas) {
    for (const TemporaryFile kind : {TemporaryFile::unnamed_where_possible, TemporaryFile::named}) {
        ScratchDir dir;
        write_file(dir / "OUT.FLI", "old");
        {
            // The inner block ends without a commit, so the destructor has discarded the new bytes
            // by the time the folder is checked.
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
    // 06754 is set-user-id (04000) and set-group-id (02000) on top of 0754. The replacement must
    // keep 0754 and lose the other two.
    fs::permissions(dir / "OUT.FLI", fs::perms(06754));
    ASSERT_TRUE(commit_bytes((dir / "OUT.FLI").string(), "new"));
    EXPECT_EQ(read_file(dir / "OUT.FLI"), "new");
    EXPECT_EQ(mode_of(dir / "OUT.FLI"), 0754u);
}

// SHOW.FLI leads through hop to real/show.fli. The link itself is replaced by an ordinary file,
// while the permissions, the reported name and the file identity come from the end of the chain.
TEST(OutputFile, LinkAsNameIsReplacedAndWhatItLedToStays) {
    ScratchDir dir;
    fs::create_directory(dir / "real");
    write_file(dir / "real" / "show.fli", "old");
    fs::permissions(dir / "real" / "show.fli", fs::perms(0600));
    fs::create_symlink("real/show.fli", dir / "hop");
    fs::create_symlink("hop", dir / "SHOW.FLI");
    OutputFile out;
    ASSERT_TRUE(out.open((dir / "SHOW.FLI").string()));
    EXPECT_EQ(out.link_target_name(), "show.fli");
    FileId replaced, real;
    ASSERT_TRUE(out.replaced_file(replaced));
    ASSERT_TRUE(file_id((dir / "real" / "show.fli").string(), real));
    EXPECT_EQ(replaced, real);
    const std::uint8_t bytes[] = {'n', 'e', 'w'};
    ASSERT_TRUE(out.append(bytes));
    ASSERT_TRUE(out.commit());
    EXPECT_FALSE(fs::is_symlink(dir / "SHOW.FLI"));
    EXPECT_EQ(read_file(dir / "SHOW.FLI"), "new");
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
        // The rename puts a different file at the name in one step, so the name no longer stands
        // for what open() saw: the old file in one round, nothing in the other.
        fs::rename(dir / "other", dir / "OUT.FLI");
        const std::uint8_t bytes[] = {'n', 'e', 'w'};
        ASSERT_TRUE(out.append(bytes));
        EXPECT_FALSE(out.commit());
        // The OutputFile still exists here, so the failed commit must leave no extra name behind
        // without help from the destructor.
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
        // The signal has to end a whole process, so each one is raised in a child. The child uses
        // no gtest macros and leaves only through _exit or the signal, so it never returns into
        // the test runner.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Some of these signals, SIGQUIT and SIGABRT among them, write a core file by default;
            // a limit of 0 prevents that.
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            install_signal_handling();
            OutputFile out;
            if (!out.open(name, TemporaryFile::named) || !out.temporary_is_named()) _exit(1);
            raise(sig);
            // Reached only if the signal did not end the process. The parent then sees an ordinary
            // exit, so the WIFSIGNALED check fails; exit code 1 would mean that no named temporary
            // file was made.
            _exit(2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"OUT.FLI"});
        EXPECT_EQ(read_file(dir / "OUT.FLI"), "old");
    }
}

TEST(OutputFile, NamesThatCannotBeReplacedAreRefused) {
    ScratchDir dir;
    fs::create_directory(dir / "folder");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink("loop", dir / "loop");
    fs::create_symlink("nowhere", dir / "dangling");
    fs::create_symlink("folder", dir / "to_folder");
    write_file(dir / "file", "x");
    // Each name has to be refused by open() already, before any bytes are written. They cover
    // folders, a fifo, links that loop, dangle or lead to a folder, a missing parent and a parent
    // that is an ordinary file.
    for (const char* name : {"folder", "folder/", "fifo", "loop", "dangling", "to_folder",
                             "missing/OUT.FLI", "file/OUT", "file/", "."}) {
        OutputFile out;
        EXPECT_FALSE(out.open((dir / name).string())) << name;
    }
    EXPECT_FALSE(OutputFile().open("/dev/null"));
    // The refused attempts must neither create nor remove anything, so the folder holds exactly
    // what the test put there.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"dangling", "fifo", "file", "folder", "loop",
                                                     "to_folder"}));
}

TEST(OutputFile, UnwritableFileOrFolderIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not refuse anything";
    ScratchDir dir;
    write_file(dir / "ro.fli", "old");
    // Renaming over a file needs write permission on its folder, not on the file, so the system
    // alone would let this one be replaced. The refusal has to come from a look at the file's own
    // permissions.
    fs::permissions(dir / "ro.fli", fs::perms(0444));
    EXPECT_FALSE(OutputFile().open((dir / "ro.fli").string()));
    fs::create_directory(dir / "locked");
    // Without write permission on the folder, no new entry can be made in it.
    fs::permissions(dir / "locked", fs::perms(0555));
    EXPECT_FALSE(OutputFile().open((dir / "locked" / "OUT.FLI").string()));
}

} // namespace
} // namespace kafto::platform
