// The schedule of a run's frames, without threads: which frames go together in a batch, which
// batch a thread may compute next, which one is written next, and when a batch computed ahead
// of the one before it stands. The pipeline's threads only carry it out.
//
// Frame k is image k loaded over frame k - 2's picture and coded against frame k - 1's, so a
// batch of consecutive frames is computed one frame after the other, exactly as a run of one
// thread does, from three things the frames before it leave: the last two pictures and the
// run-length pixel. A batch computed by the thread that writes, once the batch before it is
// written, has them. A batch computed ahead by another thread makes them itself: it loads the
// image before its first frame, which gives that frame's previous picture on its own when the
// image covers the whole frame; the batch stands when that is so, when its first image covers
// the frame too (so the picture two back is not needed), and when the run-length pixel it had
// to guess made no difference (CarriedPixel). A batch that does not stand is computed again
// by the writing thread from what the batch before it left.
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

// Whether a picture loaded on its own is the whole frame's picture, whatever came before.
bool covers_frame(const targa::Area& visible);

} // namespace kafto::driver
