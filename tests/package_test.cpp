// SPDX-License-Identifier: MIT
// The Debian package as a packager makes it: a Release build configured with
// -DKAFTO_TESTS=OFF, then `cpack -G DEB`. The package holds both programs stripped and
// hardened, both manual pages, the docs, a machine-readable copyright file with the project's
// licence and a changelog made from CHANGELOG.md; its run-time dependencies are the ones
// dpkg-shlibdeps computed and the libraries the programs open at run time, its control fields
// are within lintian's widths, lintian finds no error or warning in it, and the programs in it
// run, kafto's /fit among them. The package is not built, saying so, where dpkg-deb,
// dpkg-shlibdeps or file is missing; where lintian or hardening-check is missing, everything
// else is checked and the test then skips, naming it.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const char* const default_maintainer = "kafto authors <kafto@example.org>";

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every line of text within width columns.
::testing::AssertionResult within(const std::string& text, std::size_t width) {
    for (const std::string& line : lines_of(text)) {
        if (line.size() > width)
            return ::testing::AssertionFailure() << line.size() << " columns: " << line;
    }
    return ::testing::AssertionSuccess();
}

// The package's parts, each checked by a function of its own; the build happens once, in
// the one test below, since ctest runs every test in a process of its own.
void holds_the_programs_the_manual_pages_and_the_docs(const fs::path& package,
                                                      const fs::path& unpacked) {
    const std::string listing = shell_output("dpkg-deb -c " + quoted(package));
    const char* expected[] = {
        "./usr/bin/kafto",
        "./usr/bin/kafto-view",
        "./usr/share/man/man1/kafto.1.gz",
        "./usr/share/man/man1/kafto-view.1.gz",
        "./usr/share/doc/kafto/README.md",
        "./usr/share/doc/kafto/format.md",
        "./usr/share/doc/kafto/copyright",
        "./usr/share/doc/kafto/changelog.gz",
    };
    for (const char* path : expected) {
        EXPECT_NE(listing.find(" " + std::string(path) + "\n"), std::string::npos)
            << path << " is not in\n"
            << listing;
    }
    const std::string page =
        shell_output("gzip -dc " + quoted(unpacked / "usr/share/man/man1/kafto-view.1.gz"));
    EXPECT_NE(page.find("\n.Nm kafto-view\n"), std::string::npos) << page;
}

void programs_are_stripped_and_run(const fs::path& unpacked) {
    for (const char* program : {"kafto", "kafto-view"}) {
        const fs::path binary = unpacked / "usr/bin" / program;
        const std::string kind = shell_output("file -b " + quoted(binary));
        EXPECT_NE(kind.find("ELF"), std::string::npos) << kind;
        EXPECT_NE(kind.find(", stripped"), std::string::npos) << program << ": " << kind;
        ScratchDir dir;
        const RunResult version = run_program(binary, dir.path(), {"--version"});
        EXPECT_EQ(version.exit_status, 0) << program;
        EXPECT_TRUE(version.out.starts_with(program)) << version.out;
        EXPECT_TRUE(version.out.ends_with(" 0.5b\n")) << version.out;
    }
    // /fit opens libswscale when it scales the first picture: the packaged kafto finds it.
    ScratchDir dir;
    fs::copy_file(fs::path(KAFTO_FIXTURES) / "diagnostics/seq64x48_ff_1.png", dir / "a1.png");
    const RunResult fitted =
        run_program(unpacked / "usr/bin/kafto", dir.path(), {"a*.png", "out", "/fit"});
    EXPECT_EQ(fitted.exit_status, 0) << fitted.out << fitted.err;
    EXPECT_EQ(fitted.err, "");
}

void control_fields_name_the_maintainer_and_the_libraries(const fs::path& package) {
    const std::string fields =
        shell_output("dpkg-deb -f " + quoted(package) + " Package Version Maintainer Depends");
    EXPECT_NE(fields.find("Package: kafto\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: 0.5b\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Maintainer: " + std::string(default_maintainer) + "\n"),
              std::string::npos)
        << fields;
    // dpkg-shlibdeps names the package of every shared library with its minimum version.
    for (const char* library :
         {"libc6 (>= ", "libstdc++6 (>= ", "libspng0 (>= ", "libturbojpeg0 (>= "}) {
        EXPECT_NE(fields.find(library), std::string::npos) << library << " missing in\n" << fields;
    }
    // The libraries /fit and --play open at run time, which dpkg-shlibdeps does not see.
    for (const char* library : {"libswscale", "libavutil", "libsdl2-[0-9.]+-"}) {
        EXPECT_TRUE(std::regex_search(fields, std::regex(std::string(library) + "[0-9]+ \\(>= ")))
            << library << " missing in\n"
            << fields;
    }
    // Both programs read and write PNG files with libspng alone.
    EXPECT_EQ(fields.find("libpng"), std::string::npos) << fields;
    // The synopsis after "Description: " and every line of the description within 80 columns.
    const std::string description = shell_output("dpkg-deb -f " + quoted(package) + " Description");
    const auto lines = lines_of(description);
    ASSERT_GE(lines.size(), 3u) << description;
    EXPECT_TRUE(within(description, 80)) << description;
    EXPECT_TRUE(lines[1].starts_with(" kafto turns")) << description;
}

// The licence text of a machine-readable copyright file's paragraph, as plain text: each line
// without its leading space, "." for an empty one.
std::string licence_text(const std::vector<std::string>& lines, std::size_t first) {
    std::string text;
    for (std::size_t i = first; i < lines.size() && lines[i].starts_with(" "); ++i)
        text += (lines[i] == " ." ? "" : lines[i].substr(1)) + "\n";
    return text;
}

void copyright_file_is_machine_readable_with_the_licence(const fs::path& unpacked) {
    const std::string copyright = read_file(unpacked / "usr/share/doc/kafto/copyright");
    const auto lines = lines_of(copyright);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0],
              "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the kafto authors\nLicense: Expat\n"),
              std::string::npos)
        << copyright;

    // A line of spaces only would end the paragraph for a reader: an empty line is " .".
    for (const std::string& line : lines)
        EXPECT_FALSE(!line.empty() && line.find_first_not_of(' ') == std::string::npos)
            << "a line of spaces in\n"
            << copyright;

    // The text below "License: Expat" is LICENSE's, word for word, after its heading.
    const auto at = std::find(lines.begin(), lines.end(), "License: Expat");
    ASSERT_NE(at, lines.end()) << copyright;
    const std::string licence = read_file(fs::path(KAFTO_SOURCE_DIR) / "LICENSE");
    const std::string heading = "MIT License\n\nCopyright (c) 2026 the kafto authors\n\n";
    ASSERT_TRUE(licence.starts_with(heading)) << licence;
    EXPECT_EQ(licence_text(lines, std::size_t(at - lines.begin()) + 1),
              licence.substr(heading.size()));
}

void changelog_is_made_from_the_projects_changelog(const fs::path& unpacked) {
    const fs::path file = unpacked / "usr/share/doc/kafto/changelog.gz";
    // Compressed as lintian wants it: at the highest level, without a name or time stamp
    // (gzip's flags byte 0, its extra-flags byte 2).
    const std::string compressed = read_file(file);
    ASSERT_GT(compressed.size(), 10u);
    EXPECT_EQ(compressed[3], 0) << "a name or comment is stored";
    EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0')) << "a time stamp is stored";
    EXPECT_EQ(compressed[8], 2) << "not compressed at the highest level";

    const std::string changelog = shell_output("gzip -dc " + quoted(file));
    const auto lines = lines_of(changelog);
    ASSERT_GE(lines.size(), 4u) << changelog;
    EXPECT_EQ(lines[0], "kafto (0.5b) unstable; urgency=medium");
    EXPECT_EQ(lines.back(),
              " -- " + std::string(default_maintainer) + "  Mon, 21 Dec 2026 00:00:00 +0000");
    EXPECT_TRUE(within(changelog, 80)) << changelog;

    // Every group and change of CHANGELOG.md's newest version is in it, in order.
    const std::string source = read_file(fs::path(KAFTO_SOURCE_DIR) / "CHANGELOG.md");
    const std::size_t begin = source.find("\n## 0.5b (2026-12-21)\n");
    ASSERT_NE(begin, std::string::npos) << "CHANGELOG.md has no heading for 0.5b";
    std::string flat = std::regex_replace(changelog, std::regex("\\s+"), " ");
    std::size_t from = 0;
    const std::regex entry(R"(\n### ([^\n]+)|\n- ([^\n]+))");
    const std::size_t end = source.find("\n## ", begin + 1);
    const std::string section = source.substr(begin, end - begin);
    int entries = 0;
    for (std::sregex_iterator it(section.begin(), section.end(), entry), last; it != last; ++it) {
        std::string text = (*it)[1].matched ? "* " + (*it)[1].str() + ":" : "- " + (*it)[2].str();
        text.erase(std::remove(text.begin(), text.end(), '`'), text.end());
        const std::size_t at = flat.find(text, from);
        EXPECT_NE(at, std::string::npos) << "not in the changelog, or out of order: " << text;
        if (at != std::string::npos) from = at + text.size();
        ++entries;
    }
    EXPECT_GE(entries, 4);
}

// hardening-check's verdict on each property of a program, from its lines "Name: verdict".
std::string verdict(const std::string& report, const std::string& property) {
    const std::size_t at = report.find(" " + property + ": ");
    if (at == std::string::npos) return "missing";
    const std::size_t start = at + property.size() + 3;
    return report.substr(start, report.find('\n', start) - start);
}

// Fortified shows as "yes" once a program makes one call that the compiler could not prove
// safe but can check at run time; that every source was compiled fortified is checked below.
void programs_are_hardened(const fs::path& unpacked) {
    for (const char* program : {"kafto", "kafto-view"}) {
        const std::string report =
            shell_output("hardening-check " + quoted(unpacked / "usr/bin" / program) + " 2>&1");
        for (const char* property :
             {"Position Independent Executable", "Stack protected", "Fortify Source functions",
              "Read-only relocations", "Immediate binding"}) {
            EXPECT_TRUE(verdict(report, property).starts_with("yes"))
                << program << ": " << property << "\n"
                << report;
        }
    }
}

// Every compile of the package build had the hardening flags, as Debian's build-log check
// (blhc) looks for them.
void every_source_was_compiled_hardened(const fs::path& build) {
    const std::string commands = read_file(build / "compile_commands.json");
    // A command's quotes are escaped in the JSON string (\"), as in -DNAME=\"value\".
    const std::regex command(R"re("command": "((?:[^"\\]|\\.)*)")re");
    int compiles = 0;
    for (std::sregex_iterator it(commands.begin(), commands.end(), command), last; it != last;
         ++it) {
        const std::string line = (*it)[1].str();
        for (const char* flag : {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-O"})
            EXPECT_NE(line.find(flag), std::string::npos) << flag << " missing in " << line;
        ++compiles;
    }
    EXPECT_GE(compiles, 20);
}

void lintian_finds_no_error_or_warning(const fs::path& package) {
    const std::string report = shell_output("lintian --fail-on error,warning " + quoted(package) +
                                            " 2>&1; echo status $?");
    EXPECT_TRUE(report.ends_with("status 0\n")) << report;
    for (const std::string& line : lines_of(report))
        EXPECT_FALSE(line.starts_with("E: ") || line.starts_with("W: ")) << line;
}

// cmake/changelog.cmake on a CHANGELOG.md of its own: every version an entry, newest first,
// a long item wrapped within 80 columns with ";" kept; a newest version that is not the
// program's, or a line that is neither heading nor item, stops it with a message.
TEST(DebianPackage, ChangelogConversionKeepsEveryVersionAndRefusesAStaleOne) {
    ScratchDir folder;
    const std::string two_versions = "# Changelog\n\nIntroduction.\n\n"
                                     "## 0.6 (2027-01-04)\n\n### kafto\n"
                                     "- A change whose text is long enough to be wrapped; "
                                     "its `name` loses the quotes and the rest\n"
                                     "  goes on the next line.\n\n"
                                     "## 0.5b (2026-12-21)\n\n### kafto-view\n- First.\n";
    write_file(folder / "CHANGELOG.md", two_versions);
    auto convert = [&](const std::string& version) {
        return run_program(KAFTO_CMAKE, folder.path(),
                           {"-DCHANGELOG=CHANGELOG.md", "-DVERSION=" + version,
                            "-DMAINTAINER=A B <a@example.org>", "-DOUTPUT=changelog", "-P",
                            std::string(KAFTO_SOURCE_DIR) + "/cmake/changelog.cmake"});
    };
    ASSERT_EQ(convert("0.6").exit_status, 0);
    EXPECT_EQ(read_file(folder / "changelog"),
              "kafto (0.6) unstable; urgency=medium\n\n"
              "  * kafto:\n"
              "    - A change whose text is long enough to be wrapped; its name loses the\n"
              "      quotes and the rest goes on the next line.\n\n"
              " -- A B <a@example.org>  Mon, 04 Jan 2027 00:00:00 +0000\n\n"
              "kafto (0.5b) unstable; urgency=medium\n\n"
              "  * kafto-view:\n"
              "    - First.\n\n"
              " -- A B <a@example.org>  Mon, 21 Dec 2026 00:00:00 +0000\n");

    const RunResult stale = convert("0.7");
    EXPECT_NE(stale.exit_status, 0);
    EXPECT_NE(stale.err.find("the newest version is '0.6', not 0.7"), std::string::npos)
        << stale.err;

    write_file(folder / "CHANGELOG.md", two_versions + "Stray words.\n");
    const RunResult stray = convert("0.6");
    EXPECT_NE(stray.exit_status, 0);
    EXPECT_NE(stray.err.find("Stray words."), std::string::npos) << stray.err;
}

// Without GoogleTest the programs still configure, and the configure step says that the
// tests are off; the package's maintainer is named at configure time. Configured only: the
// build is the package's below.
TEST(DebianPackage, ConfiguresWithoutGoogleTestAndNamesTheMaintainerGiven) {
    ScratchDir folder;
    const fs::path build = folder / "build";
    const RunResult configured =
        run_program(KAFTO_CMAKE, folder.path(),
                    {"-S", KAFTO_SOURCE_DIR, "-B", build.string(), "-G", KAFTO_GENERATOR,
                     "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                     "-DKAFTO_PACKAGE_CONTACT=A Packager <packager@example.net>"});
    ASSERT_EQ(configured.exit_status, 0) << configured.out << configured.err;
    EXPECT_NE((configured.out + configured.err).find("tests are off"), std::string::npos)
        << configured.out << configured.err;
    // The Maintainer field cpack writes, and the changelog's signer.
    const std::string cpack = read_file(build / "CPackConfig.cmake");
    EXPECT_NE(cpack.find("set(CPACK_PACKAGE_CONTACT \"A Packager <packager@example.net>\")"),
              std::string::npos);
    const RunResult changelog = run_program(
        KAFTO_CMAKE, folder.path(), {"--build", build.string(), "--target", "debian_changelog"});
    ASSERT_EQ(changelog.exit_status, 0) << changelog.out << changelog.err;
    EXPECT_NE(shell_output("gzip -dc " + quoted(build / "debian/changelog.gz"))
                  .find("\n -- A Packager <packager@example.net>  "),
              std::string::npos);
}

TEST(DebianPackage, ReleaseBuildWithoutTestsPacksEverythingHardened) {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
        if (!have_program(tool))
            GTEST_SKIP() << tool << " is not installed: the package was not built";
    }
    ScratchDir folder;
    const fs::path build = folder / "build";
    const RunResult configured = run_program(
        KAFTO_CMAKE, folder.path(),
        {"-S", KAFTO_SOURCE_DIR, "-B", build.string(), "-G", KAFTO_GENERATOR,
         "-DCMAKE_BUILD_TYPE=Release", "-DKAFTO_TESTS=OFF", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"});
    ASSERT_EQ(configured.exit_status, 0) << configured.out << configured.err;

    RunOptions long_run;
    long_run.timeout = std::chrono::seconds{500};
    const RunResult built = run_program(KAFTO_CMAKE, folder.path(),
                                        {"--build", build.string(), "--parallel", "2"}, long_run);
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    EXPECT_FALSE(fs::exists(build / "tests")) << "tests built with KAFTO_TESTS=OFF";

    const RunResult packed = run_program(KAFTO_CPACK, build, {"-G", "DEB"});
    ASSERT_EQ(packed.exit_status, 0) << packed.out << packed.err;
    std::vector<fs::path> packages;
    for (const auto& entry : fs::directory_iterator(build)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("kafto_") && name.ends_with(".deb")) packages.push_back(entry);
    }
    ASSERT_EQ(packages.size(), 1u) << packed.out;
    const fs::path unpacked = folder / "unpacked";
    ASSERT_EQ(std::system(("dpkg-deb -x " + quoted(packages[0]) + " " + quoted(unpacked)).c_str()),
              0);

    holds_the_programs_the_manual_pages_and_the_docs(packages[0], unpacked);
    programs_are_stripped_and_run(unpacked);
    control_fields_name_the_maintainer_and_the_libraries(packages[0]);
    copyright_file_is_machine_readable_with_the_licence(unpacked);
    changelog_is_made_from_the_projects_changelog(unpacked);
    every_source_was_compiled_hardened(build);

    std::vector<std::string> missing;
    if (have_program("hardening-check"))
        programs_are_hardened(unpacked);
    else
        missing.push_back("hardening-check (devscripts)");
    if (have_program("lintian"))
        lintian_finds_no_error_or_warning(packages[0]);
    else
        missing.push_back("lintian");
    if (!missing.empty() && !HasFailure()) {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        GTEST_SKIP() << names << " not installed: the rest of the package was checked";
    }
}

} // namespace
} // namespace kafto::testing
