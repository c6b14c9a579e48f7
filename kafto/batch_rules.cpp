// SPDX-License-Identifier: MIT
#include "kafto/batch_rules.h"

#include <algorithm>

namespace kafto::program {

CarriedPixel CarriedPixel::known(const targa::LoaderState& before) {
    CarriedPixel pixel;
    pixel.began_with_ = before;
    pixel.state_ = before;
    pixel.known_ = true;
    return pixel;
}

CarriedPixel CarriedPixel::guessed(const targa::LoaderState& guess) {
    CarriedPixel pixel;
    pixel.began_with_ = guess;
    pixel.state_ = guess;
    return pixel;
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
    targa::Area& drawn = drawn_[picture_of(frames_)];
    drawn = bounding_box(drawn, visible);
    ++frames_;
}

// The box of the frame before the batch's first takes in that frame's own area, which lies
// inside `before` anyway.
bool DrawnAreas::ahead_stands(const targa::Area& before, const targa::Area& first) const {
    return inside(drawn_[picture_of(frames_ - 1)], before) &&
           inside(drawn_[picture_of(frames_)], first);
}

bool DrawnAreas::before_stands(const targa::Area& before) const {
    return inside(drawn_[picture_of(frames_ - 1)], before);
}

bool DrawnAreas::deferred_stands(const targa::Area& first,
                                 const std::optional<targa::Area>& second) const {
    if (!inside(drawn_[picture_of(frames_)], first)) return false;
    return !second || inside(drawn_[picture_of(frames_ + 1)], *second);
}

bool WrittenFrames::stands(const BatchSummary& batch) const {
    if (!batch.finished || batch.first_frame != frames()) return false;
    if (!batch.ahead) return true;
    if (batch.deferred) {
        // A first image that did not load leaves nothing that depends on the pictures.
        if (!batch.first_visible) return batch.pixel.stands_with(pixel_);
        const bool before_stands = batch.continues ? batch.continues == last_computation_
                                                   : !batch.before_took_pixel &&
                                                         drawn_.before_stands(batch.before_visible);
        return before_stands &&
               drawn_.deferred_stands(*batch.first_visible, batch.second_visible) &&
               batch.pixel.stands_with(pixel_);
    }
    if (batch.continues)
        return batch.continues == last_computation_ && batch.pixel.stands_with(pixel_);
    if (batch.first_frame == 0) return false; // the first batch has no image before it
    if (batch.first_visible && !drawn_.ahead_stands(batch.before_visible, *batch.first_visible))
        return false;
    return batch.pixel.stands_with(pixel_);
}

} // namespace kafto::program
