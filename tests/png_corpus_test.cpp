// SPDX-License-Identifier: MIT
// The PngSuite (tests/corpus/pngsuite, with its licence): every good file loads to the
// picture of its JSON reference by the 15-bit colour rules, placed in the frame as a Targa
// image of its size is; every damaged file (x*) fails and leaves the frame as it was.
#include "images/image_loader.h"
#include "support/images.h"
#include "support/pngsuite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// The corpus is part of the repository: a tree without it fails rather than skips.
#define ASSERT_CORPUS()                                                                            \
    ASSERT_TRUE(fs::is_directory(pngsuite_folder / "png")) << "no PNG corpus at " << pngsuite_folder

TEST(PngSuite, EveryGoodFileLoadsToItsReferencePicture) {
    ASSERT_CORPUS();
    const auto files = pngsuite_files(false);
    EXPECT_GE(files.size(), 150u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Loaded loaded = load_any(read_bytes(path));
        ASSERT_EQ(loaded.result.status, Status::ok);
        EXPECT_EQ(loaded.result.diagnostic, "");
        EXPECT_TRUE(same_frame(*loaded.frame, *placed_frame(pngsuite_reference(path))));
    }
}

TEST(PngSuite, EveryDamagedFileFailsAndLeavesTheFrame) {
    ASSERT_CORPUS();
    const auto files = pngsuite_files(true);
    EXPECT_GE(files.size(), 14u);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const Loaded loaded = load_any(read_bytes(path));
        EXPECT_NE(loaded.result.status, Status::ok);
        EXPECT_TRUE(untouched_frame(*loaded.frame));
    }
}

} // namespace
} // namespace kafto::testing
