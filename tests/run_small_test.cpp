// SPDX-License-Identifier: MIT
// /small as a user meets it: the real kafto on images ffmpeg made, with and without /small.
// The run prints the same console text, and kafto-view reads the smaller file back to the
// frames of the default one, no record longer than its counterpart, the first frame and the
// delta frames shorter.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// The length of every record, from kafto-view's summary (one line a record after the line
// that begins with "record": number, offset, length, ...).
std::vector<long> record_lengths(const fs::path& dir, const std::string& file) {
    const RunResult summary = run_kafto_view(dir, {file});
    EXPECT_EQ(summary.exit_status, 0) << summary.err;
    std::istringstream in(summary.out);
    std::vector<long> lengths;
    bool records = false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        long number = 0, offset = 0, length = 0;
        if (records && fields >> number >> offset >> length) lengths.push_back(length);
        records = records || line.starts_with("record");
    }
    return lengths;
}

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
    const std::vector<long> usual_lengths = record_lengths(dir.path(), "USUAL.FLI");
    const std::vector<long> small_lengths = record_lengths(dir.path(), "SMALL.FLI");
    ASSERT_EQ(small_lengths.size(), usual_lengths.size());
    ASSERT_GE(small_lengths.size(), 3u);
    long usual_deltas = 0, small_deltas = 0;
    for (std::size_t r = 0; r < small_lengths.size(); ++r) {
        EXPECT_LE(small_lengths[r], usual_lengths[r]) << "record " << r;
        if (r > 0) usual_deltas += usual_lengths[r], small_deltas += small_lengths[r];
    }
    EXPECT_LT(small_lengths[0], usual_lengths[0]) << "the first frame";
    EXPECT_LT(small_deltas, usual_deltas) << "the delta frames";
}

INSTANTIATE_TEST_SUITE_P(Walk, SmallRun,
                         ::testing::Values(SmallCase{"plain", {}},
                                           SmallCase{"pingpong_speed", {"/pp", "/speed=3"}}),
                         [](const auto& info) { return info.param.property; });

} // namespace
} // namespace kafto::testing
