// SPDX-License-Identifier: MIT
// Every file either program writes goes by one output rule, shown here on the real binaries:
// a link planted where an output goes (to a file elsewhere, to nothing, to a folder) is
// replaced or refused, never followed, and what it leads to stays as it was; an output that
// is the file being read is refused, saying so, and the file stays as it was.
#include "support/decoder_support.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// One writer: the program, its arguments, and the name in the scratch folder it writes.
struct Writer {
    std::string what;
    bool kafto = false; // else kafto-view
    std::vector<std::string> args;
    std::string output; // relative to the scratch folder
};

const std::vector<Writer> writers = {
    {"kafto", true, {"f*", "out"}, "OUT.FLI"},
    {"html", false, {"-q", "ANIM.FLI", "--html", "page.html"}, "page.html"},
    {"png", false, {"-q", "ANIM.FLI", "--png", "frames"}, "frames/frame0002.png"},
};

RunResult run(const Writer& w, const ScratchDir& dir) {
    return w.kafto ? run_kafto(dir.path(), w.args) : run_kafto_view(dir.path(), w.args);
}

// Two images and the animation kafto makes of them (ANIM.FLI, four records), a folder for
// the frames, and a victim outside the folder the writers write to.
void set_up(const ScratchDir& dir) {
    make_images(dir.path(), {"F1.TGA", "F2.TGA", "F3.TGA"});
    ASSERT_EQ(run_kafto(dir.path(), {"f*", "anim"}).exit_status, 0);
    fs::create_directories(dir / "frames");
    fs::create_directories(dir / "victim" / "folder");
    write_file(dir / "victim" / "important.txt", "keep me");
}

TEST(OutputRule, LinkToAFileIsReplacedAndTheFileStays) {
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        ScratchDir dir;
        set_up(dir);
        const fs::path link = dir / w.output;
        fs::create_symlink(fs::relative(dir / "victim" / "important.txt", link.parent_path()),
                           link);
        const RunResult r = run(w, dir);
        EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
        EXPECT_EQ(read_file(dir / "victim" / "important.txt"), "keep me");
        EXPECT_FALSE(fs::is_symlink(link)) << "the link itself is replaced";
        EXPECT_GT(fs::file_size(link), 100u);
    }
}

TEST(OutputRule, LinkToNothingOrToAFolderIsRefusedAndNothingIsMade) {
    const struct {
        std::string what;
        std::string target; // relative to the victim folder
        std::string reason;
    } plants[] = {
        {"to nothing", "missing.txt", "it is a link that leads to no file"},
        {"to a folder", "folder", "it is a link to something other than a regular file"},
    };
    for (const auto& plant : plants) {
        for (const Writer& w : writers) {
            SCOPED_TRACE(w.what + ", a link " + plant.what);
            ScratchDir dir;
            set_up(dir);
            const fs::path link = dir / w.output;
            fs::create_symlink(fs::relative(dir / "victim", link.parent_path()) / plant.target,
                               link);
            const RunResult r = run(w, dir);
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_TRUE(fs::is_symlink(link));
            EXPECT_FALSE(fs::exists(dir / "victim" / "missing.txt"));
            EXPECT_TRUE(fs::is_empty(dir / "victim" / "folder"));
            EXPECT_EQ(read_file(dir / "victim" / "important.txt"), "keep me");
            if (w.kafto) {
                EXPECT_EQ(r.out, banner_text + banner_text + "Can't open OUT.FLI for output.\n");
            } else {
                EXPECT_EQ(r.err, "kafto-view: ANIM.FLI: cannot write " + w.output + ": " +
                                     plant.reason + "\n");
            }
        }
    }
}

// The output named as the input itself, through a link to it, or a second name (hard link):
// refused before anything is written, the file as it was.
TEST(OutputRule, OutputThatIsTheFileBeingReadIsRefused) {
    const struct {
        std::string what;
        std::vector<std::string> args;
        std::string output; // the name that stands for ANIM.FLI
        bool hard_link;
    } cases[] = {
        {"html over the input", {"-q", "ANIM.FLI", "--html", "ANIM.FLI"}, "", false},
        {"html over a link to it", {"-q", "ANIM.FLI", "--html", "page.html"}, "page.html", false},
        {"html over a second name", {"-q", "ANIM.FLI", "--html", "page.html"}, "page.html", true},
        {"png over a frame's name",
         {"-q", "frames/frame0003.png", "--png", "frames"},
         "frames/frame0003.png",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        set_up(dir);
        const fs::path anim = dir / "ANIM.FLI";
        if (!c.output.empty() && c.hard_link) fs::create_hard_link(anim, dir / c.output);
        if (!c.output.empty() && !c.hard_link) fs::create_symlink("ANIM.FLI", dir / c.output);
        const std::string before = read_file(anim);
        const auto names_before = dir.names();
        const RunResult r = run_kafto_view(dir.path(), c.args);
        EXPECT_EQ(r.exit_status, 1);
        const std::string written = c.args.back() == "frames" ? c.output : c.args.back();
        EXPECT_EQ(r.err, "kafto-view: " + c.args[1] + ": cannot write " + written +
                             ": it is the file being read\n");
        EXPECT_EQ(read_file(anim), before);
        EXPECT_EQ(dir.names(), names_before) << "no frame written before the refusal";
    }
}

} // namespace
} // namespace kafto::testing
