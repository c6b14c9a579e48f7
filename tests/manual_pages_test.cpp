// SPDX-License-Identifier: MIT
// The manual pages in man/: clean under mandoc's linter, and kafto-view(1) describes every
// option that the real kafto-view lists in --help, and no other. Skips, saying so, where
// mandoc is not installed.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const fs::path manual_folder = fs::path(KAFTO_SOURCE_DIR) / "man";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ManualPages, PassTheLinter) {
    if (!have_program("mandoc"))
        GTEST_SKIP() << "mandoc is not installed: the manual pages were not linted";
    // Whether the pages they refer to are found depends on what this machine has installed
    // (kafto's own pages only once the package is); everything else must be silent.
    const std::regex machine_dependent(".*(referenced manual not found: Xr "
                                       "(kafto|kafto-view|ffmpeg) 1|outdated mandoc.db).*");
    for (const char* page : {"kafto.1", "kafto-view.1"}) {
        const std::string report =
            shell_output("mandoc -T lint '" + (manual_folder / page).string() + "' 2>&1");
        for (const std::string& line : lines_of(report)) {
            EXPECT_TRUE(std::regex_match(line, machine_dependent)) << line;
        }
    }
}

// "--png" for each "  -q, --quiet" or "      --png=DIR" line of kafto-view --help.
std::set<std::string> options_in_help() {
    ScratchDir dir;
    const RunResult help = run_kafto_view(dir.path(), {"--help"});
    std::set<std::string> names;
    const std::regex option_line(R"(^ {2}(?:-\w, |    )(--[a-z][a-z-]*).*)");
    std::smatch match;
    for (const std::string& line : lines_of(help.out)) {
        if (std::regex_match(line, match, option_line)) names.insert(match[1]);
    }
    return names;
}

// "--no-ring" for each ".It Fl \-no\-ring" or ".It Fl q , Fl \-quiet" entry of the page.
std::set<std::string> options_in_page(const fs::path& page) {
    std::ifstream in(page);
    std::set<std::string> names;
    const std::regex entry(R"(^\.It .*Fl \\-((?:\\-|[a-z])+).*)");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, match, entry)) continue;
        std::string name = match[1];
        for (std::size_t at; (at = name.find("\\-")) != std::string::npos;) name.erase(at, 1);
        names.insert("--" + name);
    }
    return names;
}

TEST(ManualPages, KaftoViewPageHasEveryOptionOfItsHelp) {
    const std::set<std::string> help = options_in_help();
    ASSERT_GE(help.size(), 9u) << "the help lists fewer options than kafto-view has";
    EXPECT_EQ(options_in_page(manual_folder / "kafto-view.1"), help);
}

} // namespace
} // namespace kafto::testing
