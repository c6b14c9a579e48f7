// SPDX-License-Identifier: MIT
// An output name that is a symbolic link: the link itself is replaced and the file it leads
// to never written; a link to nothing, to an image or to an input is refused before any
// input is read.
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;

// The exact match also shows that no input was read: the banner printed twice is followed directly
// by the refusal, with no "Reading" line between.
std::string cant_open(const std::string& name) {
    return B + B + "Can't open " + name + " for output.\n";
}

TEST(OutputLink, TheLinkIsReplacedAndWhatItLedToStaysAsItWas) {
    struct Case {
        std::string property;
        // Empty stands for an absolute target, which can only be built inside the loop because
        // each case gets its own scratch folder.
        std::string link_to; // from the run's folder
    };
    const std::vector<Case> cases = {
        {"file_in_another_folder", "keep/anim.fli"},
        {"through_a_second_link", "HOP"},
        {"absolute_path", ""}, // filled in below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        make_images(dir.path(), {"A.TGA"});
        fs::create_directory(dir / "keep");
        write_file(dir / "keep" / "anim.fli", "old");
        // Under the common 022 umask a new file would get 0644, so finding 0640 on the output
        // later shows that the mode was carried over from the link's target.
        fs::permissions(dir / "keep" / "anim.fli", fs::perms(0640));
        fs::create_symlink("keep/anim.fli", dir / "HOP");
        const std::string target =
            c.link_to.empty() ? (dir / "keep" / "anim.fli").string() : c.link_to;
        fs::create_symlink(target, dir / "SHOW.FLI");
        const RunResult r = run_kafto(dir.path(), {"a", "show"});
        ASSERT_EQ(r.exit_status, 0) << r.out;
        EXPECT_FALSE(fs::is_symlink(dir / "SHOW.FLI"));
        // Bytes 4 and 5 hold the 16-bit value 0xAF44, low byte first, after a four-byte field.
        EXPECT_EQ(read_file(dir / "SHOW.FLI").substr(4, 2), "\x44\xaf") << "an animation";
        // fs::status follows links, so this check means something only because SHOW.FLI was found
        // above to be no link; otherwise it would read the mode of keep/anim.fli.
        EXPECT_EQ(fs::status(dir / "SHOW.FLI").permissions(), fs::perms(0640));
        EXPECT_EQ(read_file(dir / "keep" / "anim.fli"), "old");
        // The full listing also catches a leftover temporary file or a removed HOP.
        EXPECT_EQ(dir.names(),
                  (std::vector<std::string>{"A.TGA", "HOP", "SHOW.FLI", "keep", "keep/anim.fli"}));
    }
}

// The run ends as when the output cannot be opened: nothing searched, nothing written.
TEST(OutputLink, LinksTheOutputMustNotFollowAreRefused) {
    struct Case {
        std::string property;
        std::string link_to;
        std::string inputs;
    };
    // F03.TGA is never created, so its case is a dangling link. The pattern f* gets .TGA added,
    // while f*.pic matches only F01.PIC, which leaves the linked .tga file outside the inputs.
    const std::vector<Case> cases = {
        {"to_nothing", "nowhere.fli", "f*"},
        {"to_nothing_with_an_image_name", "F03.TGA", "f*"},
        {"to_an_image", "F01.TGA", "f*"},
        {"to_an_image_not_among_the_inputs", "sub/f02.tga", "f*.pic"},
        {"to_an_input_of_another_kind", "F01.PIC", "f*.pic"},
        {"to_a_folder", "sub", "f*"},
        {"in_a_loop", "SHOW.FLI", "f*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        ScratchDir dir;
        make_images(dir.path(), {"F01.TGA", "F01.PIC", "sub/f02.tga"});
        fs::create_symlink(c.link_to, dir / "SHOW.FLI");
        const auto before = dir.names();
        const RunResult r = run_kafto(dir.path(), {c.inputs, "show"});
        EXPECT_EQ(r.out, cant_open("SHOW.FLI"));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(dir.names(), before);
        // read_symlink returns the stored text without resolving it, so it works for dangling and
        // looping links too.
        EXPECT_EQ(fs::read_symlink(dir / "SHOW.FLI"), c.link_to);
    }
}

// What a root-run tool meets in /tmp: another user's link, there before the run, to a file
// that user may not touch.
TEST(OutputLink, AnotherUsersLinkInAStickyFolderLeavesItsTargetUntouched) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root and a user nobody to make a link as another user";
    ScratchDir dir;
    make_images(dir.path(), {"A.TGA"});
    fs::create_directory(dir / "victim");
    write_file(dir / "victim" / "important", "precious");
    fs::create_directory(dir / "sticky");
    // Set explicitly because the umask would trim the mode at creation; nobody needs write access
    // here to make the link.
    fs::permissions(dir / "sticky", fs::perms(01777));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: chdir runs while still root, in case nobody cannot search the parent
        // folders, and setgid precedes setuid because the group can no longer be changed once root
        // is given up.
        const bool made = chdir((dir / "sticky").c_str()) == 0 && setgid(nobody->pw_gid) == 0 &&
                          setuid(nobody->pw_uid) == 0 &&
                          symlink((dir / "victim" / "important").c_str(), "OUT.FLI") == 0;
        // _exit keeps the child from running the test's destructors and exit handlers, which
        // belong to the parent.
        _exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not make the link";
    struct stat link {};
    // lstat examines the link itself; stat would report the owner of the file it leads to.
    ASSERT_EQ(lstat((dir / "sticky" / "OUT.FLI").c_str(), &link), 0);
    ASSERT_EQ(link.st_uid, nobody->pw_uid);

    const RunResult r = run_kafto(dir.path(), {"a", "sticky/out"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "victim" / "important"), "precious");
    EXPECT_FALSE(fs::is_symlink(dir / "sticky" / "OUT.FLI"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"A.TGA", "sticky", "sticky/OUT.FLI", "victim",
                                                     "victim/important"}));
}

} // namespace
} // namespace kafto::testing
