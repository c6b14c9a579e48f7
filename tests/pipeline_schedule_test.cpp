// SPDX-License-Identifier: MIT
// The schedule of a run's frames without threads: batches and their frames, who may take
// what while the budget of batches in flight allows it, and going on alone after memory ran
// short.
#include "kafto/frame_schedule.h"

#include <gtest/gtest.h>

namespace kafto::program {
namespace {

TEST(FrameSchedule, BatchesCoverTheFramesInOrder) {
    const FrameSchedule schedule(20, 8, 4);
    ASSERT_EQ(schedule.batch_count(), 3u);
    EXPECT_EQ(schedule.frames_of(0).first, 0u);
    EXPECT_EQ(schedule.frames_of(0).end, 8u);
    EXPECT_EQ(schedule.frames_of(1).first, 8u);
    EXPECT_EQ(schedule.frames_of(2).first, 16u);
    EXPECT_EQ(schedule.frames_of(2).end, 20u);
    EXPECT_EQ(FrameSchedule(1, 8, 4).batch_count(), 1u);
}

// Taken and unwritten batches count against the budget, and so does the one written last
// while the batch after it is not written, as that one may begin from its pictures.
TEST(FrameSchedule, BatchesAheadStayWithinTheBudget) {
    FrameSchedule schedule(80, 8, 3);
    EXPECT_EQ(schedule.take_ahead(), 0u);
    EXPECT_EQ(schedule.take_ahead(), 1u);
    EXPECT_EQ(schedule.take_ahead(), 2u);
    EXPECT_EQ(schedule.take_ahead(), std::nullopt);
    schedule.computed(1);
    EXPECT_EQ(schedule.take_ahead(), std::nullopt); // computed is still in flight
    schedule.computed(0);
    schedule.written(0);
    EXPECT_EQ(schedule.next_to_write(), 1u);
    EXPECT_EQ(schedule.take_ahead(), std::nullopt); // batch 0 begins batch 1
    schedule.written(1);
    EXPECT_EQ(schedule.take_ahead(), 3u); // batch 0 no longer counts
    EXPECT_EQ(schedule.take_ahead(), std::nullopt);
}

// The writer takes the batch it writes next when nobody has; once the last batch is taken,
// nobody begins another (and the helpers let their spare buffers go).
TEST(FrameSchedule, WriterTakesItsNextBatchWhenNobodyHas) {
    FrameSchedule schedule(30, 8, 3);
    EXPECT_FALSE(schedule.is_taken(0));
    schedule.take(0);
    EXPECT_TRUE(schedule.is_taken(0));
    EXPECT_FALSE(schedule.is_computed(0));
    EXPECT_EQ(schedule.take_ahead(), 1u); // the lowest nobody has taken
    schedule.computed(0);
    EXPECT_TRUE(schedule.is_computed(0));
    schedule.written(0);
    schedule.computed(1);
    schedule.written(1);
    EXPECT_EQ(schedule.take_ahead(), 2u);
    schedule.computed(2);
    EXPECT_FALSE(schedule.all_taken());
    schedule.take(3);
    EXPECT_TRUE(schedule.all_taken()); // the last batch taken: nobody begins another
    schedule.computed(3);
    schedule.written(2);
    EXPECT_FALSE(schedule.finished());
    schedule.written(3);
    EXPECT_TRUE(schedule.finished());
}

// After memory ran short nothing more is taken ahead, and what was taken ahead and not
// written is open again, for the writer to take one batch after the other.
TEST(FrameSchedule, StoppingAheadReopensWhatIsNotWritten) {
    FrameSchedule schedule(40, 8, 8);
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(schedule.take_ahead());
    schedule.computed(0);
    schedule.written(0);
    schedule.computed(2);
    schedule.stop_ahead();
    EXPECT_EQ(schedule.take_ahead(), std::nullopt);
    for (std::size_t b = 1; b < schedule.batch_count(); ++b) {
        EXPECT_FALSE(schedule.is_taken(b)) << b;
        EXPECT_FALSE(schedule.is_computed(b)) << b;
    }
    EXPECT_EQ(schedule.next_to_write(), 1u);
    EXPECT_FALSE(schedule.all_taken());
}

} // namespace
} // namespace kafto::program
