// The schedule of a run's frames, without threads: which frames go together in a batch, which
// batch a thread may compute next, which one is written next, and when a batch computed ahead
// of the one before it stands. The pipeline's threads only carry it out.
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
#pragma once

#include "targa/targa.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kafto::driver {

// Frames [first, end) of the run.
struct BatchFrames {
    std::size_t first = 0;
    std::size_t end = 0;
};

class FrameSchedule {
  public:
    // `frames` frames in batches of `batch_frames` (the last may be shorter); at most
    // `in_flight` batches taken and not yet written at a time, the one written last included
    // while it is needed as the start of the next.
    FrameSchedule(std::size_t frames, std::size_t batch_frames, std::size_t in_flight);

    std::size_t batch_count() const { return state_.size(); }
    BatchFrames frames_of(std::size_t batch) const;

    // A batch to compute ahead, marked taken: the lowest nobody has taken, if the budget of
    // batches in flight allows one more; none once stop_ahead() was called.
    std::optional<std::size_t> take_ahead();
    // The writing thread takes the batch it writes next, when nobody has.
    bool is_taken(std::size_t batch) const { return state_[batch] != State::open; }
    void take(std::size_t batch);
    void computed(std::size_t batch);
    bool is_computed(std::size_t batch) const;

    // The batch to be written next, and its being written. A written batch keeps its place
    // in the budget until the batch after it is written, as that one may need its pictures.
    std::size_t next_to_write() const { return next_write_; }
    void written(std::size_t batch);
    bool finished() const { return next_write_ == state_.size(); }
    // Whether every batch not yet written has been taken: no thread begins another.
    bool all_taken() const;

    // No batch is taken ahead from now on, and those taken ahead and not written are open
    // again, for the writing thread to take one after the other: when memory ran short.
    void stop_ahead();

  private:
    enum class State { open, taken, computed, written };

    std::size_t in_flight() const;

    std::vector<State> state_;
    std::size_t frames_;
    std::size_t batch_frames_;
    std::size_t budget_;
    std::size_t next_write_ = 0;
    std::size_t taken_ = 0;       // batches taken (or computed) and not written
    std::size_t lowest_open_ = 0; // no batch before it is open, from next_write_ on
    bool stopped_ = false;
};

// The one rule for the run-length pixel that a load hands to the next: a run-length file whose
// data ends before its first whole value shows the pixel the loads before it left, and only
// such a load makes a picture depend on it. A batch starts from the pixel the frames before it
// left when that is known, or from a guess; it records what its loads wrote and whether any
// picture took a byte it did not write itself.
class CarriedPixel {
  public:
    // From the pixel the frames before left (known), or from a guess.
    static CarriedPixel known(const targa::LoaderState& before);
    static CarriedPixel guessed();

    // The state to hand to the next load, and what that load did with it.
    targa::LoaderState& state() { return state_; }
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

// The part of each picture that the written frames may have drawn in: for frames of either
// parity, the bounding box of the visible areas of the frames of that parity written so far
// (outside it their picture is still cleared). For rectangles, their union lies inside a
// rectangle exactly when this box does.
class DrawnAreas {
  public:
    // The next frame is written; its image showed in `visible`.
    void written(const targa::Area& visible);
    std::size_t frames() const { return frames_; }

    // Whether a batch that begins with the next frame, computed ahead from cleared pictures
    // with the image before it showing in `before` and its first image in `first`, has the
    // pictures the run has: every frame before of the same parity as each of those two showed
    // inside it. From the second frame on.
    bool ahead_stands(const targa::Area& before, const targa::Area& first) const;

  private:
    std::array<targa::Area, 2> drawn_{}; // by parity; empty when none showed
    std::size_t frames_ = 0;
};

} // namespace kafto::driver
