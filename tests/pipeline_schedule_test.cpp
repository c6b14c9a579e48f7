// The schedule of a run's frames without threads: batches and their frames, who may take
// what while the budget of batches in flight allows it, going on alone after memory ran
// short, and the rule for the run-length pixel that a batch computed ahead had to guess.
#include "driver/frame_schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace kafto::driver {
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
    schedule.take(3);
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
}

targa::LoaderState pixel(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    targa::LoaderState state;
    state.pixelbuf = {a, b, c, d};
    return state;
}

targa::LoadResult load(int written, bool used) {
    targa::LoadResult result;
    result.pixelbuf_written = written;
    result.pixelbuf_used = used;
    return result;
}

TEST(CarriedPixel, KnownStartAlwaysStands) {
    CarriedPixel carried = CarriedPixel::known(pixel(1, 2, 3, 4));
    carried.loaded(load(0, true));
    EXPECT_TRUE(carried.stands_with(pixel(1, 2, 3, 4)));
    EXPECT_EQ(carried.after(pixel(1, 2, 3, 4)).pixelbuf, pixel(1, 2, 3, 4).pixelbuf);
}

// A guessed start makes a difference only where a picture took a byte of it that no load
// of the batch had written before.
TEST(CarriedPixel, GuessStandsUnlessAPictureTookAByteOfIt) {
    struct Case {
        const char* property;
        std::vector<targa::LoadResult> loads;
        bool stands;
    };
    const Case cases[] = {
        {"no_load_took_the_pixel", {load(3, false), load(4, false), load(0, false)}, true},
        {"first_load_took_it", {load(0, true), load(3, false)}, false},
        {"taken_after_three_bytes_written", {load(3, false), load(1, true)}, false},
        {"taken_after_four_bytes_written", {load(4, false), load(2, true)}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        CarriedPixel carried = CarriedPixel::guessed();
        for (const auto& result : c.loads) carried.loaded(result);
        EXPECT_TRUE(carried.stands_with(targa::LoaderState{})); // the guess itself
        EXPECT_EQ(carried.stands_with(pixel(9, 9, 9, 9)), c.stands);
    }
    // Only the bytes that could have been taken are compared.
    CarriedPixel carried = CarriedPixel::guessed();
    carried.loaded(load(3, false));
    carried.loaded(load(0, true));
    EXPECT_TRUE(carried.stands_with(pixel(9, 9, 9, 0)));
    EXPECT_FALSE(carried.stands_with(pixel(0, 0, 0, 9)));
}

// The pixel after a batch: the bytes its loads wrote, then those of the pixel before it.
TEST(CarriedPixel, AfterTheBatchKeepsTheBytesNoLoadWrote) {
    CarriedPixel carried = CarriedPixel::guessed();
    carried.state().pixelbuf = {7, 8, 0, 0}; // as a load writing two bytes leaves it
    carried.loaded(load(2, false));
    EXPECT_EQ(carried.after(pixel(1, 2, 3, 4)).pixelbuf, pixel(7, 8, 3, 4).pixelbuf);
}

TEST(CoversFrame, OnlyTheWholeFrame) {
    EXPECT_TRUE(covers_frame(targa::automatic_placement(640, 480)));
    EXPECT_TRUE(covers_frame(targa::automatic_placement(1024, 1024)));
    EXPECT_FALSE(covers_frame(targa::automatic_placement(639, 480)));
    EXPECT_FALSE(covers_frame(targa::automatic_placement(640, 479)));
}

} // namespace
} // namespace kafto::driver
