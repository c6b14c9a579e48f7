// The schedule of a run's frames without threads: batches and their frames, who may take
// what while the budget of batches in flight allows it, going on alone after memory ran
// short, the rule for the run-length pixel that a batch computed ahead had to guess, and
// the rule for the cleared pictures it begins from.
#include "driver/frame_schedule.h"

#include <gtest/gtest.h>

#include <string>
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

// A batch computed ahead from cleared pictures, after the frames written so far (the last of
// them the one before the batch's first, loaded again ahead), stands when every earlier frame
// of the same parity showed inside the area of each of the two images it begins with.
TEST(DrawnAreas, AheadStandsWhenEarlierFramesOfEachParityShowedInside) {
    struct Size {
        int width;
        int height;
    };
    struct AheadCase {
        std::string property;
        std::vector<Size> written; // the frames before the batch, from the first
        Size first;
        bool stands;
    };
    const std::vector<AheadCase> cases = {
        {"same_size_centred", {{320, 200}, {320, 200}, {320, 200}, {320, 200}}, {320, 200}, true},
        {"growing", {{100, 80}, {200, 160}, {300, 240}, {400, 320}}, {500, 400}, true},
        {"shrinking", {{500, 400}, {400, 320}, {300, 240}, {200, 160}}, {100, 80}, false},
        {"first_image_smaller", {{320, 200}, {320, 200}, {320, 200}}, {319, 200}, false},
        {"image_before_smaller", {{320, 200}, {320, 200}, {320, 199}}, {320, 200}, false},
        {"full_frame", {{640, 480}, {640, 480}, {640, 480}}, {640, 480}, true},
        {"full_frame_after_smaller", {{17, 9}, {300, 1}, {640, 480}}, {1024, 1024}, true},
        {"smaller_after_full_frame", {{640, 480}, {640, 480}, {640, 480}}, {639, 480}, false},
        // The second frame of the run: no frame before it has its parity.
        {"second_frame_of_the_run", {{640, 480}}, {1, 1}, true},
        {"third_frame_of_the_run", {{1, 1}, {640, 480}}, {2, 2}, true},
        {"third_frame_of_the_run_smaller", {{3, 3}, {640, 480}}, {2, 2}, false},
        // Each parity keeps its own size, so neither picture ever held the other's.
        {"parities_apart", {{300, 300}, {100, 100}, {300, 300}, {100, 100}}, {300, 300}, true},
        {"parities_crossed", {{300, 300}, {100, 100}, {300, 300}, {300, 300}}, {100, 100}, false},
        // Cut to the frame's width, a wide image still reaches outside a lower one.
        {"wide_then_lower", {{700, 100}, {700, 100}, {700, 100}}, {640, 50}, false},
        {"wide_then_higher", {{700, 100}, {700, 100}, {700, 100}}, {640, 400}, true},
    };
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.property);
        DrawnAreas drawn;
        for (const Size& size : c.written)
            drawn.written(targa::automatic_placement(size.width, size.height));
        EXPECT_EQ(drawn.frames(), c.written.size());
        const Size before = c.written.back();
        EXPECT_EQ(drawn.ahead_stands(targa::automatic_placement(before.width, before.height),
                                     targa::automatic_placement(c.first.width, c.first.height)),
                  c.stands);
    }
}

} // namespace
} // namespace kafto::driver
