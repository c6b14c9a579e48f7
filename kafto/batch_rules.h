// SPDX-License-Identifier: MIT
// The rules for a batch of frames computed ahead of the batch before it, without threads:
// which of the two pictures a frame uses, the run-length pixel a batch ahead had to guess,
// where the written frames drew, and the decision whether such a batch stands. The decision
// is a pure function of what a batch reports of itself (BatchSummary) and of what the frames
// written before it left (WrittenFrames): the pipeline's threads only gather those and ask,
// and a test can build both by hand.
//
// Frame k is image k loaded over frame k - 2's picture and coded against frame k - 1's, so a
// batch of consecutive frames is computed one frame after the other, exactly as a run of one
// thread does, from three things the frames before it leave: the last two pictures and the
// run-length pixel. A batch computed by the thread that writes, once the batch before it is
// written, has them. A batch computed ahead by another thread makes them itself: it begins
// from two cleared pictures and loads the image before its first frame into one, then its
// frames. Every picture of a run begins cleared and a load writes only its image's visible
// area, so those pictures are the run's own when every frame before of the same parity
// showed inside the area of the image loaded over it (DrawnAreas), and when the run-length
// pixel the batch had to guess made no difference (CarriedPixel). A batch that does not stand
// is computed again by the writing thread from what the batch before it left.
//
// A batch taken ahead once the batch before it is computed begins instead from a copy of that
// batch's last two pictures, and guesses the pixel that batch left: no image is loaded twice.
// Those pictures are the run's own when the batch before is written as that very computation
// (a batch written stands, so its pictures are the run's), and the guess again must have made
// no difference.
//
// A helper that takes a batch ahead before the batch before it is computed defers its first
// frame instead: it loads its first two images into cleared pictures, keeps the first one's
// picture aside, computes the other frames, and codes the first frame last, against the last
// picture of the batch before if that is computed by then (it began earlier, so it mostly
// is), else against the image before loaded into a cleared picture. So an image is loaded
// twice only where the batch before is still being computed. The batch stands when every
// frame before of the same parity as each of its first two showed inside that image's area
// (so loading them over cleared pictures made no difference), when its guess of the pixel at
// its first image made none, and when the picture its first frame was coded against is the
// run's: the batch before written as that computation, or the image before loaded as a batch
// computed ahead loads it.
#pragma once

#include "images/targa/targa.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kafto::program {

// The picture rule: a run has two pictures, and frame k uses the one frame k - 2 used, so
// that it is loaded over frame k - 2 and coded against frame k - 1, in the other one.
constexpr std::size_t picture_of(std::size_t frame) {
    return frame % 2;
}

// The one rule for the run-length pixel that a load hands to the next: a run-length file whose
// data ends before its first whole value shows the pixel the loads before it left, and only
// such a load makes a picture depend on it. A batch starts from the pixel the frames before it
// left when that is known, or from a guess; it records what its loads wrote and whether any
// picture took a byte it did not write itself.
class CarriedPixel {
  public:
    // From the pixel the frames before left (known), or from a guess: by default the pixel a
    // run begins with.
    static CarriedPixel known(const targa::LoaderState& before);
    static CarriedPixel guessed(const targa::LoaderState& guess = {});

    // The state to hand to the next load, and what that load did with it.
    targa::LoaderState& state() { return state_; }
    const targa::LoaderState& state() const { return state_; }
    void loaded(const targa::LoadResult& result);

    // Whether the batch's pictures are what they would be had it begun with `before`.
    bool stands_with(const targa::LoaderState& before) const;
    // The pixel after the batch, had it begun with `before`.
    targa::LoaderState after(const targa::LoaderState& before) const;

  private:
    targa::LoaderState began_with_;
    targa::LoaderState state_;
    bool known_ = false;
    // Leading bytes the batch's loads wrote, and the first byte of the pixel it began with
    // that some picture may have taken (4: none).
    std::size_t written_ = 0;
    std::size_t first_taken_ = 4;
};

// The part of each picture that the written frames may have drawn in: for either picture,
// the bounding box of the visible areas of the frames written so far that used it (outside it
// the picture is still cleared). For rectangles, their union lies inside a rectangle exactly
// when this box does.
class DrawnAreas {
  public:
    // The next frame is written; its image showed in `visible`.
    void written(const targa::Area& visible);
    std::size_t frames() const { return frames_; }

    // Whether a batch that begins with the next frame, computed ahead from cleared pictures
    // with the image before it showing in `before` and its first image in `first`, has the
    // pictures the run has: every frame before that used the same picture as each of those two
    // showed inside it. From the second frame on.
    bool ahead_stands(const targa::Area& before, const targa::Area& first) const;
    // Whether the image before a batch that begins with the next frame, loaded over a cleared
    // picture and showing in `before`, gives the picture the run has.
    bool before_stands(const targa::Area& before) const;
    // Whether a batch that begins with the next frame, its first two images loaded over
    // cleared pictures and showing in `first` and `second` (none: the batch has one frame),
    // has the pictures the run has.
    bool deferred_stands(const targa::Area& first, const std::optional<targa::Area>& second) const;

  private:
    std::array<targa::Area, 2> drawn_{}; // by picture; empty when none showed
    std::size_t frames_ = 0;
};

// What a batch reports of itself when it is next to be written.
struct BatchSummary {
    std::size_t first_frame = 0;
    // Computed ahead of the batch before it, from cleared pictures and a guessed pixel.
    bool ahead = false;
    // Computed to its end, or to a failure that ends the run; not when it gave up early
    // (it ran out of memory, or could not load the image before its first frame).
    bool finished = true;
    // Ahead: where the image before its first frame showed, and its first image, if it loaded
    // (a first image that did not load leaves nothing that depends on the pictures).
    targa::Area before_visible{};
    std::optional<targa::Area> first_visible;
    // What its loads did with the pixel it began with.
    CarriedPixel pixel = CarriedPixel::guessed();
    // Ahead from the last pictures of the batch before it, or with its first frame coded
    // against that batch's last picture: the computation that made them (each computation of
    // a batch has a number of its own).
    std::optional<std::uint64_t> continues;
    // Ahead with its first frame coded last: its first two images were loaded over cleared
    // pictures, showing in first_visible and second_visible, and its first frame coded
    // against the batch before (`continues`) or the image before, showing in before_visible.
    bool deferred = false;
    std::optional<targa::Area> second_visible;
    // Deferred, the image before loaded for it took a byte of the pixel it was handed (the
    // run begins with), which the batch could not know.
    bool before_took_pixel = false;
};

// What the frames written so far leave to the batch after them: where they drew, and the
// run-length pixel.
class WrittenFrames {
  public:
    std::size_t frames() const { return drawn_.frames(); }
    const targa::LoaderState& pixel() const { return pixel_; }

    // The next frame is written; its image showed in `visible`.
    void frame_written(const targa::Area& visible) { drawn_.written(visible); }
    // A batch's frames are all written, and `pixel` is what its loads did with the pixel;
    // `computation` is the one that made it.
    void batch_written(const CarriedPixel& pixel, std::uint64_t computation) {
        pixel_ = pixel.after(pixel_);
        last_computation_ = computation;
    }

    // Whether `batch`, the batch after the written frames, has their pictures and pixel: it
    // was computed after them; or ahead, and neither its cleared pictures nor its guess made a
    // difference; or ahead from the last pictures of the computation written last, and its
    // guess made no difference. A batch that gave up, or that does not begin right after
    // them, does not.
    bool stands(const BatchSummary& batch) const;

  private:
    DrawnAreas drawn_;
    targa::LoaderState pixel_;
    std::optional<std::uint64_t> last_computation_;
};

} // namespace kafto::program
