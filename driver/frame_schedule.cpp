#include "driver/frame_schedule.h"

#include "common/frame.h"

#include <algorithm>

namespace kafto::driver {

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
    if (state_[batch] != State::open) --taken_;
    state_[batch] = State::written;
    next_write_ = batch + 1;
}

CarriedPixel CarriedPixel::known(const targa::LoaderState& before) {
    CarriedPixel pixel;
    pixel.began_with_ = before;
    pixel.state_ = before;
    pixel.known_ = true;
    return pixel;
}

CarriedPixel CarriedPixel::guessed() {
    return CarriedPixel{};
}

// A load writes leading bytes of the pixel; a picture that took bytes of the pixel it was
// handed may have taken any byte the loads before it did not write.
void CarriedPixel::loaded(const targa::LoadResult& result) {
    if (result.pixelbuf_used) first_taken_ = std::min(first_taken_, written_);
    written_ = std::max(written_, std::size_t(result.pixelbuf_written));
}

bool CarriedPixel::stands_with(const targa::LoaderState& before) const {
    if (known_) return true;
    for (std::size_t b = first_taken_; b < before.pixelbuf.size(); ++b)
        if (before.pixelbuf[b] != began_with_.pixelbuf[b]) return false;
    return true;
}

targa::LoaderState CarriedPixel::after(const targa::LoaderState& before) const {
    targa::LoaderState result = state_;
    for (std::size_t b = written_; b < result.pixelbuf.size(); ++b)
        result.pixelbuf[b] = before.pixelbuf[b];
    return result;
}

namespace {

bool is_empty(const targa::Area& a) {
    return a.width <= 0 || a.height <= 0;
}

bool inside(const targa::Area& inner, const targa::Area& outer) {
    if (is_empty(inner)) return true;
    return inner.left >= outer.left && inner.top >= outer.top &&
           inner.left + inner.width <= outer.left + outer.width &&
           inner.top + inner.height <= outer.top + outer.height;
}

targa::Area bounding_box(const targa::Area& a, const targa::Area& b) {
    if (is_empty(a)) return b;
    if (is_empty(b)) return a;
    const int left = std::min(a.left, b.left);
    const int top = std::min(a.top, b.top);
    const int right = std::max(a.left + a.width, b.left + b.width);
    const int bottom = std::max(a.top + a.height, b.top + b.height);
    return {left, top, right - left, bottom - top};
}

} // namespace

void DrawnAreas::written(const targa::Area& visible) {
    targa::Area& drawn = drawn_[frames_ % 2];
    drawn = bounding_box(drawn, visible);
    ++frames_;
}

// The box of the frame before the batch's first takes in that frame's own area, which lies
// inside `before` anyway.
bool DrawnAreas::ahead_stands(const targa::Area& before, const targa::Area& first) const {
    return inside(drawn_[(frames_ - 1) % 2], before) && inside(drawn_[frames_ % 2], first);
}

} // namespace kafto::driver
