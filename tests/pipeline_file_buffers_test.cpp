// SPDX-License-Identifier: MIT
// The file buffers' budget: buffers reused smallest first, spare ones let go to make room,
// a load that would pass the budget waiting for one given back, and one larger than the
// whole budget going ahead alone.
#include "kafto/file_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kafto::program {
namespace {

constexpr std::size_t page = 4096;

TEST(FileBuffers, SpareBufferReusedSmallestFirst) {
    FileBuffers buffers(64 * page);
    platform::ByteBuffer small = buffers.take(2 * page);
    platform::ByteBuffer large = buffers.take(10 * page);
    const std::size_t small_room = small.capacity();
    buffers.give(std::move(large));
    buffers.give(std::move(small));
    const std::size_t total = buffers.total();
    platform::ByteBuffer again = buffers.take(page);
    EXPECT_EQ(again.capacity(), small_room);
    EXPECT_EQ(buffers.total(), total); // nothing new
    buffers.give(std::move(again));
}

TEST(FileBuffers, SpareBuffersLetGoToMakeRoom) {
    FileBuffers buffers(16 * page);
    platform::ByteBuffer small = buffers.take(2 * page);
    platform::ByteBuffer medium = buffers.take(6 * page);
    buffers.give(std::move(small));
    buffers.give(std::move(medium));
    // Too large for either spare one, and too large beside both: spare ones go.
    platform::ByteBuffer large = buffers.take(9 * page);
    EXPECT_GE(large.capacity(), 9 * page);
    EXPECT_LE(buffers.total(), 16 * page);
    buffers.give(std::move(large));
}

TEST(FileBuffers, LargerThanTheBudgetGoesAheadAloneAndIsNotKept) {
    FileBuffers buffers(4 * page);
    platform::ByteBuffer huge = buffers.take(10 * page);
    EXPECT_GE(huge.capacity(), 10 * page);
    buffers.give(std::move(huge));
    EXPECT_EQ(buffers.total(), 0u);
}

TEST(FileBuffers, LoadPastTheBudgetWaitsForOneGivenBack) {
    FileBuffers buffers(8 * page);
    platform::ByteBuffer held = buffers.take(6 * page);
    std::atomic<bool> got = false;
    std::thread other([&] {
        platform::ByteBuffer b = buffers.take(6 * page);
        got = true;
        buffers.give(std::move(b));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got); // still waiting: both would pass the budget
    buffers.give(std::move(held));
    other.join();
    EXPECT_TRUE(got);
    EXPECT_LE(buffers.total(), 8 * page);
}

// Threads cycling buffers larger than the budget beside ones that fit it, as loads of a few
// huge files among small ones do: the bytes mapped at once never pass the budget or, while
// a buffer larger than it is out, that one buffer. A buffer unmapped only after a waiting
// load was let go would hold two of them at once.
TEST(FileBuffers, BytesHeldAtOnceStayWithinTheBudgetUnderThreads) {
    constexpr std::size_t budget = 256 * page;
    constexpr std::size_t huge = 384 * page;
    constexpr std::size_t small = 48 * page;
    FileBuffers buffers(budget);
    ASSERT_EQ(platform::ByteBuffer::mapped_now(), 0u);
    platform::ByteBuffer::reset_peak();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int cycle = 0; cycle < 60; ++cycle) {
                const std::size_t n = (cycle + t) % 3 == 0 ? huge : small;
                BufferLease lease(buffers, n);
                const std::vector<std::uint8_t> bytes(n, static_cast<std::uint8_t>(cycle));
                lease.buffer.append(bytes);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(platform::ByteBuffer::mapped_peak(),
              std::max(budget, platform::ByteBuffer::storage_for(huge)));
    EXPECT_LE(buffers.total(), budget);
}

} // namespace
} // namespace kafto::program
