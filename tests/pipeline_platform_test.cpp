// SPDX-License-Identifier: MIT
// The pieces of the platform layer the pipeline stands on: reading a file in two steps into
// storage that is kept from file to file, and the number of CPUs the process may use.
#include "kafto/platform.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include <sched.h>
#include <sys/stat.h>

namespace kafto::platform {
namespace {

using testing::ScratchDir;
using testing::write_file;

std::string text(const ByteBuffer& b) {
    return {b.bytes().begin(), b.bytes().end()};
}

TEST(ImageFileRead, HeadThenTheRestUpToWhatIsWanted) {
    ScratchDir dir;
    write_file(dir / "a", "0123456789abcdefghij");
    ImageFile file;
    ASSERT_EQ(file.open((dir / "a").string()).status, Status::ok);
    EXPECT_EQ(file.size(), 20u);
    std::array<std::uint8_t, 4> head{};
    std::size_t got = 0;
    ASSERT_EQ(file.read_some(head, got).status, Status::ok);
    EXPECT_EQ(got, 4u);
    ByteBuffer buffer;
    buffer.append(head);
    ASSERT_EQ(file.read_to(12, buffer).status, Status::ok);
    EXPECT_EQ(text(buffer), "0123456789ab");
    ASSERT_EQ(file.read_to(100, buffer).status, Status::ok); // the file ends first
    EXPECT_EQ(text(buffer), "0123456789abcdefghij");
}

TEST(ImageFileRead, FileThatGrowsIsReadAsItWasWhenOpened) {
    ScratchDir dir;
    write_file(dir / "a", "12345");
    ImageFile file;
    ASSERT_EQ(file.open((dir / "a").string()).status, Status::ok);
    write_file(dir / "a", "1234567890");
    ByteBuffer buffer;
    ASSERT_EQ(file.read_to(100, buffer).status, Status::ok);
    EXPECT_EQ(text(buffer), "12345");
}

// Some system files say they are empty and still hold bytes.
TEST(ImageFileRead, FileThatSaysItIsEmptyIsReadToItsEnd) {
    ImageFile file;
    ASSERT_EQ(file.open("/proc/self/status").status, Status::ok);
    EXPECT_EQ(file.size(), 0u);
    ByteBuffer buffer;
    ASSERT_EQ(file.read_to(1 << 20, buffer).status, Status::ok);
    EXPECT_NE(text(buffer).find("Name:"), std::string::npos);
}

TEST(ImageFileRead, ShortHeadAndAnythingButARegularFileRefused) {
    ScratchDir dir;
    write_file(dir / "short", "ab");
    ImageFile file;
    ASSERT_EQ(file.open((dir / "short").string()).status, Status::ok);
    std::array<std::uint8_t, 18> head{};
    std::size_t got = 99;
    EXPECT_EQ(file.read_some(head, got).status, Status::ok);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink("nowhere", dir / "dangling");
    for (const char* name : {"fifo", "folder", "dangling", "missing"}) {
        ImageFile other;
        EXPECT_EQ(other.open((dir / name).string()).status, Status::cant_open) << name;
    }
    EXPECT_EQ(ImageFile().open("").status, Status::cant_open);
}

TEST(ByteBuffer, GrowingKeepsTheBytesAndMovingLeavesNothing) {
    ByteBuffer a;
    EXPECT_EQ(a.capacity(), 0u);
    const std::string first = "header";
    a.append(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size()));
    const std::size_t small = a.capacity();
    EXPECT_GE(small, first.size());
    a.reserve(small * 3 + 1);
    EXPECT_GE(a.capacity(), small * 3 + 1);
    EXPECT_EQ(a.capacity(), ByteBuffer::storage_for(small * 3 + 1));
    EXPECT_EQ(text(a), "header");
    const std::string more(small * 4, 'x');
    a.append(std::span(reinterpret_cast<const std::uint8_t*>(more.data()), more.size()));
    EXPECT_EQ(text(a), "header" + more);
    ByteBuffer b = std::move(a);
    EXPECT_EQ(text(b), "header" + more);
    EXPECT_EQ(a.capacity(), 0u);
    EXPECT_EQ(a.size(), 0u);
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_GE(b.capacity(), more.size());
}

// The affinity mask of the thread that asks, as taskset sets it for a whole process.
TEST(AvailableCpus, CountsTheAffinityMask) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(available_cpus(), CPU_COUNT(&mask));
    int first = 0;
    while (!CPU_ISSET(first, &mask)) ++first;
    int pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = available_cpus();
    }).join();
    EXPECT_EQ(pinned, 1);
}

// A thread kept to some of its CPUs sees just those, in order, and can be given all back.
TEST(AllowedCpus, KeepingAThreadToSomeOfItsCpus) {
    const std::vector<int> all = allowed_cpus();
    ASSERT_EQ(int(all.size()), available_cpus());
    ASSERT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_FALSE(keep_thread_to({}));
    std::vector<int> kept, again;
    std::thread([&] {
        const std::vector<int> last{all.back()};
        if (keep_thread_to(last)) kept = allowed_cpus();
        if (keep_thread_to(all)) again = allowed_cpus();
    }).join();
    EXPECT_EQ(kept, std::vector<int>{all.back()});
    EXPECT_EQ(again, all);
}

} // namespace
} // namespace kafto::platform
