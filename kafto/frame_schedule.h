// SPDX-License-Identifier: MIT
// The schedule of a run's frames, without threads: which frames go together in a batch, which
// batch a thread may compute next and which one is written next. The pipeline's threads only
// carry it out; kafto/batch_rules.h says when a batch computed ahead of the one before it
// stands.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace kafto::program {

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

} // namespace kafto::program
