// SPDX-License-Identifier: MIT
// The summary of a file past 100 MB: offsets of nine digits and more stay apart from the
// record numbers and lengths, every column sized to the widest value it can hold.
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

struct SummaryLine {
    std::uint64_t record = 0, offset = 0, length = 0;
};

// Two pictures of noise, alternating: every delta record codes the whole frame, about 600 KB,
// so that 180 of them pass 100 MB. The names are hard links to the two files.
void make_alternating_noise(const fs::path& dir, int count) {
    write_targa16(dir / "A.IMG", pattern_image(640, 480, 1));
    write_targa16(dir / "B.IMG", pattern_image(640, 480, 2));
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "F%04d.TGA", i);
        fs::create_hard_link(dir / (i % 2 ? "B.IMG" : "A.IMG"), dir / name);
    }
}

TEST(ViewSummary, ColumnsOfAFilePast100MegabytesStayApart) {
    ScratchDir dir;
    make_alternating_noise(dir.path(), 180);
    ASSERT_EQ(run_kafto(dir.path(), {"F*", "big"}).exit_status, 0);
    const std::uint64_t size = fs::file_size(dir / "BIG.FLI");
    ASSERT_GT(size, 100'000'000u);
    const RunResult r = run_kafto_view(dir.path(), {"BIG.FLI"});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    std::istringstream in(r.out);
    std::string heading;
    for (std::string line; std::getline(in, line);) {
        if (line.find("record ") == 0 || line.find(" record ") != std::string::npos) {
            heading = line;
            break;
        }
    }
    ASSERT_FALSE(heading.empty()) << r.out;
    // Each heading ends where the values under it end, so the columns read by position too.
    const std::size_t offset_end = heading.find("offset") + 6;
    const std::size_t length_end = heading.find("length") + 6;
    std::vector<SummaryLine> lines;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        SummaryLine s;
        ASSERT_TRUE(fields >> s.record >> s.offset >> s.length) << line;
        ASSERT_GT(line.size(), length_end) << line;
        EXPECT_TRUE(line[offset_end - 1] != ' ' && line[offset_end] == ' ') << line;
        EXPECT_TRUE(line[length_end - 1] != ' ' && line[length_end] == ' ') << line;
        lines.push_back(s);
    }
    ASSERT_EQ(lines.size(), 181u); // 180 pictures and the ring frame
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].record, i);
        if (i > 0) {
            EXPECT_EQ(lines[i].offset, lines[i - 1].offset + lines[i - 1].length);
        }
    }
    EXPECT_GE(lines.back().offset, 100'000'000u);
    EXPECT_EQ(lines.back().offset + lines.back().length, size);
}

} // namespace
} // namespace kafto::testing
