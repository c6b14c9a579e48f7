// /small as a user meets it: the real kafto on images ffmpeg made, with and without /small.
// The run prints the same console text, and kafto-view reads the smaller file back to the
// frames of the default one.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

struct SmallCase {
    std::string property;
    std::vector<std::string> options; // besides the names
};

class SmallRun : public ::testing::TestWithParam<SmallCase> {};

TEST_P(SmallRun, SameFramesSameConsoleFewerBytes) {
    ScratchDir dir;
    fs::create_directory(dir / "in");
    for (const auto& entry : fs::directory_iterator(fs::path(KAFTO_SOURCE_DIR) / "examples/walk"))
        if (entry.path().extension() == ".TGA")
            fs::copy_file(entry.path(), dir / "in" / entry.path().filename());
    std::vector<std::string> args = {"in/*.TGA", "usual"};
    args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
    const RunResult usual = run_kafto(dir.path(), args);
    args[1] = "small";
    args.push_back("/small");
    const RunResult small = run_kafto(dir.path(), args);
    ASSERT_EQ(usual.exit_status, 0) << usual.out;
    ASSERT_EQ(small.exit_status, 0) << small.out;
    EXPECT_EQ(small.out, usual.out);
    EXPECT_EQ(small.err, "");

    const RunResult usual_frames = run_kafto_view(dir.path(), {"USUAL.FLI", "--raw"});
    const RunResult small_frames = run_kafto_view(dir.path(), {"SMALL.FLI", "--raw"});
    ASSERT_EQ(small_frames.exit_status, 0) << small_frames.err;
    EXPECT_FALSE(small_frames.out.empty());
    EXPECT_TRUE(small_frames.out == usual_frames.out) << "the frames differ";
    EXPECT_LT(fs::file_size(dir / "SMALL.FLI"), fs::file_size(dir / "USUAL.FLI"));
}

INSTANTIATE_TEST_SUITE_P(Walk, SmallRun,
                         ::testing::Values(SmallCase{"plain", {}},
                                           SmallCase{"pingpong_speed", {"/pp", "/speed=3"}}),
                         [](const auto& info) { return info.param.property; });

} // namespace
} // namespace kafto::testing
