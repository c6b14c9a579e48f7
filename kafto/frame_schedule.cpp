// SPDX-License-Identifier: MIT
#include "kafto/frame_schedule.h"

#include <algorithm>

namespace kafto::program {

// Tracks each batch from open through taken and computed to written, and limits how many are in
// flight. take_ahead() hands out open batches in order, and written() moves next_write_ on, which
// frees room for more. The budget is at least 2 because the last written batch holds one place.
// Nothing here locks, so threads that share a schedule must take turns. With 10 frames in batches
// of 4 there are three batches, the last [8, 10).
FrameSchedule::FrameSchedule(std::size_t frames, std::size_t batch_frames, std::size_t in_flight)
    : state_((frames + batch_frames - 1) / batch_frames, State::open), frames_(frames),
      batch_frames_(batch_frames), budget_(std::max<std::size_t>(in_flight, 2)) {}

BatchFrames FrameSchedule::frames_of(std::size_t batch) const {
    const std::size_t first = batch * batch_frames_;
    return {first, std::min(frames_, first + batch_frames_)};
}

// Batches taken and not written, and the last written one while the next is not.
std::size_t FrameSchedule::in_flight() const {
    return taken_ + (next_write_ > 0 ? 1 : 0);
}

// Batches are taken ahead in order, so the lowest open one is never before the last found.
std::optional<std::size_t> FrameSchedule::take_ahead() {
    if (stopped_ || in_flight() >= budget_) return std::nullopt;
    lowest_open_ = std::max(lowest_open_, next_write_);
    while (lowest_open_ < state_.size() && state_[lowest_open_] != State::open) ++lowest_open_;
    if (lowest_open_ == state_.size()) return std::nullopt;
    take(lowest_open_);
    return lowest_open_;
}

void FrameSchedule::take(std::size_t batch) {
    // Counted only when open, so that taking a batch twice uses one place.
    if (state_[batch] == State::open) ++taken_;
    state_[batch] = State::taken;
}

void FrameSchedule::computed(std::size_t batch) {
    state_[batch] = State::computed;
}

bool FrameSchedule::is_computed(std::size_t batch) const {
    return state_[batch] == State::computed || state_[batch] == State::written;
}

bool FrameSchedule::all_taken() const {
    for (std::size_t b = next_write_; b < state_.size(); ++b)
        if (state_[b] == State::open) return false;
    return true;
}

void FrameSchedule::stop_ahead() {
    stopped_ = true;
    for (std::size_t b = next_write_; b < state_.size(); ++b) state_[b] = State::open;
    taken_ = 0;
    lowest_open_ = next_write_;
}

void FrameSchedule::written(std::size_t batch) {
    // A batch reopened by stop_ahead() is no longer counted; taking it off again would wrap taken_
    // below zero.
    if (state_[batch] != State::open) --taken_;
    state_[batch] = State::written;
    next_write_ = batch + 1;
}

} // namespace kafto::program
