// SPDX-License-Identifier: MIT
// The rules for a batch computed ahead of the one before it, without threads: the run-length
// pixel it had to guess, the cleared pictures it begins from, and the decision whether it
// stands, made here for fake batches built by hand (what the pipeline's threads would report
// of a batch they computed) after fake written frames.
#include "kafto/batch_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kafto::program {
namespace {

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

struct Size {
    int width;
    int height;
};

targa::Area shown(Size size) {
    return targa::automatic_placement(size.width, size.height);
}

constexpr Size whole{640, 480};
constexpr Size large{400, 300};
constexpr Size small{200, 150};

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
        std::vector<targa::LoadResult> loads{};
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

// The number of the computation that made the batch written last.
constexpr std::uint64_t written_computation = 7;

// A batch as the pipeline's threads report it, made by hand: by default computed ahead to its
// end, right after the written frames, over whole-frame images that left the pixel alone.
struct FakeBatch {
    bool ahead = true;
    bool finished = true;
    Size before = whole;
    std::optional<Size> first = whole;
    // What its loads did with the pixel, the image before its first frame's first.
    std::vector<targa::LoadResult> loads{};
    std::optional<std::size_t> first_frame{}; // none: the frame after the written ones
    // Begun from the last pictures of this computation, with this pixel as its guess; or,
    // deferred, its first frame coded against the last picture of this computation.
    std::optional<std::uint64_t> continues{};
    targa::LoaderState guess{};
    // Its first frame coded last, its first two images loaded over cleared pictures (the
    // second none in a batch of one frame); without `continues`, against the image before
    // loaded over a cleared picture.
    bool deferred = false;
    std::optional<Size> second{};
    bool before_took_pixel = false;
};

// The frames written before the batch: where their images showed, and the pixel they left.
WrittenFrames written_frames(const std::vector<Size>& sizes, const targa::LoaderState& left) {
    WrittenFrames written;
    for (const Size& size : sizes) written.frame_written(shown(size));
    CarriedPixel batch = CarriedPixel::guessed();
    batch.state() = left;
    batch.loaded(load(4, false));
    written.batch_written(batch, written_computation);
    return written;
}

BatchSummary summary(const FakeBatch& fake, const WrittenFrames& written) {
    BatchSummary batch;
    batch.first_frame = fake.first_frame.value_or(written.frames());
    batch.ahead = fake.ahead;
    batch.finished = fake.finished;
    batch.before_visible = shown(fake.before);
    if (fake.first) batch.first_visible = shown(*fake.first);
    batch.pixel =
        fake.ahead ? CarriedPixel::guessed(fake.guess) : CarriedPixel::known(written.pixel());
    batch.continues = fake.continues;
    batch.deferred = fake.deferred;
    if (fake.second) batch.second_visible = shown(*fake.second);
    batch.before_took_pixel = fake.before_took_pixel;
    for (const targa::LoadResult& result : fake.loads) batch.pixel.loaded(result);
    return batch;
}

// The whole decision, for batches that agree with the written frames or not in the pixel
// they guessed, the pictures they cleared, the picture each frame uses, or where they begin.
TEST(BatchStands, AheadStandsOnlyWhereNeitherGuessNorClearedPicturesMadeADifference) {
    struct StandsCase {
        std::string property;
        std::vector<Size> written;
        targa::LoaderState left; // the pixel the written frames left
        FakeBatch batch;
        bool stands;
    };
    const targa::LoaderState red = pixel(0, 0, 255, 0);
    const targa::LoaderState none{};
    const std::vector<Size> three_whole = {whole, whole, whole};
    const auto raw = load(0, false);     // an uncompressed image: leaves the pixel alone
    const auto shows_it = load(0, true); // an empty run-length image: shows the pixel
    const auto sets_it = load(3, false); // a run-length image of 24 bits: sets three bytes
    const std::vector<StandsCase> cases = {
        {"computed_after_the_frames_before",
         three_whole,
         red,
         {.ahead = false, .before = small, .first = small, .loads = {shows_it}},
         true},
        {"ahead_over_whole_frames", three_whole, red, {.loads = {sets_it, sets_it}}, true},
        {"ahead_took_the_pixel_it_guessed", three_whole, red, {.loads = {raw, shows_it}}, false},
        {"ahead_took_the_pixel_before_its_first_frame",
         three_whole,
         red,
         {.loads = {shows_it, sets_it}},
         false},
        {"ahead_guessed_the_pixel_right", three_whole, none, {.loads = {raw, shows_it}}, true},
        {"ahead_set_the_pixel_before_taking_it",
         three_whole,
         red,
         {.loads = {sets_it, shows_it}},
         true},
        {"ahead_took_a_byte_it_never_set",
         three_whole,
         pixel(0, 0, 255, 9),
         {.loads = {sets_it, shows_it}},
         false},
        {"ahead_gave_up", three_whole, none, {.finished = false}, false},
        {"gave_up_after_the_frames_before",
         three_whole,
         none,
         {.ahead = false, .finished = false},
         false},
        {"ahead_image_before_smaller", three_whole, none, {.before = small}, false},
        {"ahead_first_image_smaller", three_whole, none, {.first = small}, false},
        // Nothing is coded then, so the pictures make no difference.
        {"ahead_first_image_did_not_load",
         three_whole,
         none,
         {.before = small, .first = std::nullopt},
         true},
        // Frames of each picture keep their own size; the batch's first frame is even or odd.
        {"ahead_of_an_even_frame_pictures_apart",
         {large, small, large, small},
         none,
         {.before = small, .first = large},
         true},
        {"ahead_of_an_odd_frame_pictures_apart",
         {small, large, small, large, small},
         none,
         {.before = small, .first = large},
         true},
        {"ahead_pictures_crossed",
         {large, small, large, small},
         none,
         {.before = large, .first = small},
         false},
        {"ahead_of_the_first_frame", {}, none, {}, false},
        {"ahead_not_after_the_written_frames", three_whole, none, {.first_frame = 8}, false},
        {"computed_after_other_frames",
         three_whole,
         none,
         {.ahead = false, .first_frame = 2},
         false},
        // Begun from copies of the last pictures of the batch before it, whatever its images'
        // sizes: they stand as that computation is the one written.
        {"continues_the_computation_written_last",
         {large, small, large, small},
         red,
         {.before = small,
          .first = large,
          .loads = {raw, shows_it},
          .continues = written_computation,
          .guess = red},
         true},
        {"continues_another_computation_of_the_batch_before",
         three_whole,
         none,
         {.continues = written_computation - 1},
         false},
        {"continues_and_took_the_pixel_it_guessed_wrong",
         three_whole,
         red,
         {.loads = {raw, shows_it}, .continues = written_computation},
         false},
        {"continues_and_set_the_pixel_before_taking_it",
         three_whole,
         red,
         {.loads = {sets_it, shows_it}, .continues = written_computation},
         true},
        {"continues_but_gave_up",
         three_whole,
         none,
         {.finished = false, .continues = written_computation},
         false},
        // Its first frame coded last against the batch before: the pictures of its first two
        // frames were loaded over cleared ones.
        {"deferred_against_the_computation_written_last",
         {large, small, large, small},
         none,
         {.before = small,
          .first = large,
          .continues = written_computation,
          .deferred = true,
          .second = small},
         true},
        {"deferred_against_another_computation",
         three_whole,
         none,
         {.continues = written_computation - 1, .deferred = true, .second = whole},
         false},
        {"deferred_first_image_smaller",
         three_whole,
         none,
         {.first = large, .continues = written_computation, .deferred = true, .second = whole},
         false},
        // The second image is loaded over the picture the frame before the batch left.
        {"deferred_second_image_smaller_than_the_frame_before",
         {large, small, large, large},
         none,
         {.first = large, .continues = written_computation, .deferred = true, .second = small},
         false},
        {"deferred_batch_of_one_frame",
         {small, small, whole},
         none,
         {.first = whole, .continues = written_computation, .deferred = true},
         true},
        {"deferred_batch_of_two_frames_of_the_other_parity",
         {small, small, whole},
         none,
         {.first = whole, .continues = written_computation, .deferred = true, .second = small},
         false},
        {"deferred_against_the_image_before_loaded",
         {large, small, large, small},
         none,
         {.before = small, .first = large, .deferred = true, .second = small},
         true},
        // The image before was loaded from a pixel nobody knew at the time.
        {"deferred_against_an_image_before_that_took_the_pixel",
         three_whole,
         none,
         {.deferred = true, .second = whole, .before_took_pixel = true},
         false},
        {"deferred_against_the_batch_before_whatever_its_last_image_took",
         three_whole,
         none,
         {.continues = written_computation,
          .deferred = true,
          .second = whole,
          .before_took_pixel = true},
         true},
        {"deferred_against_a_smaller_image_before",
         {large, small, large, large},
         none,
         {.before = small, .first = large, .deferred = true, .second = large},
         false},
        {"deferred_took_the_pixel_it_guessed_wrong",
         three_whole,
         red,
         {.loads = {raw, shows_it},
          .continues = written_computation,
          .deferred = true,
          .second = whole},
         false},
        {"deferred_first_image_did_not_load",
         three_whole,
         none,
         {.first = std::nullopt, .deferred = true},
         true},
        {"deferred_but_gave_up",
         three_whole,
         none,
         {.finished = false, .continues = written_computation, .deferred = true},
         false},
    };
    for (const StandsCase& c : cases) {
        SCOPED_TRACE(c.property);
        const WrittenFrames written = written_frames(c.written, c.left);
        EXPECT_EQ(written.stands(summary(c.batch, written)), c.stands);
    }
}

// What the next batch begins with after one is written: the bytes its loads set, then those
// the frames before it left.
TEST(BatchStands, WrittenBatchLeavesItsPixel) {
    WrittenFrames written = written_frames({whole}, pixel(1, 2, 3, 4));
    CarriedPixel batch = CarriedPixel::known(written.pixel());
    batch.state().pixelbuf = {7, 8, 3, 4}; // as a 16-bit run-length image leaves it
    batch.loaded(load(2, false));
    written.batch_written(batch, 8);
    EXPECT_EQ(written.pixel().pixelbuf, pixel(7, 8, 3, 4).pixelbuf);
    written.batch_written(CarriedPixel::known(written.pixel()), 9);
    EXPECT_EQ(written.pixel().pixelbuf, pixel(7, 8, 3, 4).pixelbuf);
}

} // namespace
} // namespace kafto::program
