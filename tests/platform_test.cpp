// SPDX-License-Identifier: MIT
// The platform layer on a real file system: directory search. (The output file is the system
// layer's: system_output_file_test.cpp.)
#include "kafto/platform.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace kafto::platform {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::write_file;

// Matching ignores case and must cover the whole name, so "ANIM*.TGA" takes "anim1.tga" but not
// "anim1.tga.bak". A star may stand for nothing, a question mark stands for exactly one character,
// and brackets and backslashes are plain characters.
TEST(WildcardMatch, StarQuestionAndLiteralCharacters) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // "*.*" needs a real dot in the name, so "noext" fails, and "**?" still needs one character,
    // so the empty name fails.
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

// The record carries the search from findfirst to findnext. Any result other than 0 ends the loop,
// so a search without a match gives an empty list.
std::vector<std::string> find_all(const std::string& pattern) {
    std::vector<std::string> out;
    FindRecord record;
    for (int r = findfirst(pattern, record); r == 0; r = findnext(record))
        out.push_back(record.name);
    // A directory yields its names in no fixed order, so they are sorted before a test compares
    // them.
    std::sort(out.begin(), out.end());
    return out;
}

// Links are judged by what they lead to: h.tga leads to an ordinary file and is listed under its
// own name, while g.tga leads nowhere and i.tga to a folder, so both are left out.
TEST(Findfirst, OrdinaryFilesOnly) {
    ScratchDir dir;
    // B.TGA and b.tga are two files only where the file system tells case apart; the expected list
    // below needs both.
    for (const char* name : {"a2.tga", "A10.TGA", "a1.TGA", "B.TGA", "b.tga", "c.txt"})
        write_file(dir / name, "x");
    fs::create_directory(dir / "d.tga");
    ASSERT_EQ(mkfifo((dir / "f.tga").c_str(), 0600), 0);
    fs::create_symlink("nowhere.tga", dir / "g.tga");
    fs::create_symlink("c.txt", dir / "h.tga");
    fs::create_symlink("d.tga", dir / "i.tga");
    const std::string root = dir.path().string() + "/";

    // The sort is by byte value, which puts capitals first: B.TGA comes before a1.TGA.
    EXPECT_EQ(find_all(root + "*.TGA"),
              (std::vector<std::string>{root + "A10.TGA", root + "B.TGA", root + "a1.TGA",
                                        root + "a2.tga", root + "b.tga", root + "h.tga"}));
}

TEST(Findfirst, DotNamesOnlyWhenThePatternStartsWithADot) {
    ScratchDir dir;
    for (const char* name : {".a.tga", "b.tga", ".TGA"}) write_file(dir / name, "x");
    const std::string root = dir.path().string() + "/";
    EXPECT_EQ(find_all(root + "*.TGA"), std::vector<std::string>{root + "b.tga"});
    // The entries "." and ".." fit this pattern as well, but they are folders and must not be
    // listed.
    EXPECT_EQ(find_all(root + ".*"), (std::vector<std::string>{root + ".TGA", root + ".a.tga"}));
    EXPECT_EQ(find_all(root + ".TGA"), std::vector<std::string>{root + ".TGA"});
}

TEST(Findfirst, FolderUsedAsTypedAndNothingFoundLeavesTheNameEmpty) {
    ScratchDir dir;
    fs::create_directory(dir / "Sub");
    write_file(dir / "Sub" / "x.tga", "x");
    const std::string root = dir.path().string() + "/";
    // The last component matches in any case and comes back as spelt on disk; the folder part must
    // be spelt exactly, so "SUB" finds nothing.
    EXPECT_EQ(find_all(root + "Sub/X.TGA"), std::vector<std::string>{root + "Sub/x.tga"});
    EXPECT_TRUE(find_all(root + "SUB/X.TGA").empty());
    EXPECT_TRUE(find_all(root + "S*/X.TGA").empty()); // wildcards only in the last component
    FindRecord record;
    EXPECT_NE(findfirst(root + "none*.TGA", record), 0);
    EXPECT_EQ(record.name, "");
}

} // namespace
} // namespace kafto::platform
