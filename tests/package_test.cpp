// The Debian package as a packager makes it: a Release build configured without GoogleTest
// (which must still build both programs, and say that the tests are off), then
// `cpack -G DEB`. The package holds both programs stripped, both manual pages and the docs,
// and run-time dependencies that dpkg-shlibdeps computed; the programs in it run. Skips,
// saying so, where dpkg-deb, dpkg-shlibdeps or file is missing.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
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
}

void depends_on_the_libraries_the_programs_link(const fs::path& package) {
    const std::string fields =
        shell_output("dpkg-deb -f " + quoted(package) + " Package Version Depends");
    EXPECT_NE(fields.find("Package: kafto\n"), std::string::npos) << fields;
    EXPECT_NE(fields.find("Version: 0.5b\n"), std::string::npos) << fields;
    // dpkg-shlibdeps names the package of every shared library with its minimum version.
    for (const char* library :
         {"libc6 (>= ", "libstdc++6 (>= ", "libspng0 (>= ", "libturbojpeg0 (>= "}) {
        EXPECT_NE(fields.find(library), std::string::npos) << library << " missing in\n" << fields;
    }
    // Both programs read and write PNG files with libspng alone.
    EXPECT_EQ(fields.find("libpng"), std::string::npos) << fields;
}

TEST(DebianPackage, ReleaseBuildWithoutGoogleTestPacksEverything) {
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
        if (!have_program(tool))
            GTEST_SKIP() << tool << " is not installed: the package was not built";
    }
    ScratchDir folder;
    const fs::path build = folder / "build";
    const RunResult configured =
        run_program(KAFTO_CMAKE, folder.path(),
                    {"-S", KAFTO_SOURCE_DIR, "-B", build.string(), "-G", KAFTO_GENERATOR,
                     "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
    ASSERT_EQ(configured.exit_status, 0) << configured.out << configured.err;
    EXPECT_NE((configured.out + configured.err).find("tests are off"), std::string::npos)
        << configured.out << configured.err;

    RunOptions long_run;
    long_run.timeout = std::chrono::seconds{500};
    const RunResult built = run_program(KAFTO_CMAKE, folder.path(),
                                        {"--build", build.string(), "--parallel", "2"}, long_run);
    ASSERT_EQ(built.exit_status, 0) << built.out << built.err;
    EXPECT_FALSE(fs::exists(build / "tests")) << "tests built without GoogleTest";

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
    depends_on_the_libraries_the_programs_link(packages[0]);
}

} // namespace
} // namespace kafto::testing
