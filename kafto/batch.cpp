// SPDX-License-Identifier: MIT
#include "kafto/batch.h"

#include "common/frame.h"
#include "encoder/small_coder.h"
#include "images/image_loader.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace kafto::program {

namespace {

targa::LoadResult status_only(Status status, std::string detail) {
    return targa::failed_load(status, std::move(detail));
}

// Clears every word of the picture outside `visible`, which a load has just written (the
// area lies inside the frame): the picture the load leaves in one cleared before it. Only
// what the image does not cover is cleared, nothing for a whole-frame image.
void clear_outside(Picture& picture, const targa::Area& visible) {
    if (visible.width <= 0 || visible.height <= 0) {
        picture.fill(0);
        return;
    }
    const auto row = [&](int y) { return picture.begin() + std::ptrdiff_t{y} * frame_width; };
    const int bottom = visible.top + visible.height;
    std::fill(row(0), row(visible.top), 0);
    for (int y = visible.top; y < bottom; ++y) {
        std::fill(row(y), row(y) + visible.left, 0);
        std::fill(row(y) + visible.left + visible.width, row(y + 1), 0);
    }
    std::fill(row(bottom), picture.end(), 0);
}

// What a batch was doing when memory ran short.
enum class Doing { preparing, loading, coding };

// Computed by the only thread left, running out of memory is the run's failure at the frame
// where it happens, as in a run of one thread: a load's, with its status, or the coder's
// exception. Otherwise the batch gives up, to be computed again alone. Called while the
// exception is handled.
void ran_short_of_memory(Batch& b, Doing doing) {
    if (!b.alone || doing == Doing::preparing) {
        b.stop = Stop::short_of_memory;
    } else if (doing == Doing::loading) {
        b.failed_load = status_only(Status::cant_allocate, "out of memory");
        b.stop = Stop::load_failed;
    } else {
        b.failure = std::current_exception();
        b.stop = Stop::code_failed;
    }
}

// Runs one step of the batch. Any failure but running out of memory (which compute() sees to)
// ends the batch with that failure, `stop`, for the writing thread to end the run with.
template <typename Step> bool step_of(Batch& b, Stop stop, const Step& step) {
    try {
        step();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        b.failure = std::current_exception();
        b.stop = stop;
        return false;
    }
}

// Appends the record of a picture, coded against the one before it (none for the first
// frame), by the smallest coder or the usual one. Returns its packet bytes.
std::uint32_t code_record(bool smallest, const Picture* previous, const Picture& picture,
                          encoder::RecordBytes& out) {
    if (!previous)
        return smallest ? encoder::code_first_frame_small(picture, out)
                        : encoder::code_first_frame(picture, out);
    return smallest ? encoder::code_delta_frame_small(*previous, picture, out)
                    : encoder::code_delta_frame(*previous, picture, out);
}

} // namespace

void Batch::reset(BatchFrames f) {
    frames = f;
    records.clear();
    coded.clear();
    first_visible.reset();
    continues.reset();
    deferred = false;
    second_visible.reset();
    before_took_pixel = false;
    clear_until = 0;
    stop = Stop::none;
    failed_load = {};
    failure = nullptr;
}

BatchSummary Batch::summary() const {
    return {.first_frame = frames.first,
            .ahead = ahead,
            .finished = stop != Stop::cannot_stand && stop != Stop::short_of_memory,
            .before_visible = before_visible,
            .first_visible = first_visible,
            .pixel = pixel,
            .continues = continues,
            .deferred = deferred,
            .second_visible = second_visible,
            .before_took_pixel = before_took_pixel};
}

// Each picture is cleared around its first image rather than beforehand: every write waits
// for this batch, and clearing whole pictures first took a third of its time.
void BatchCoder::start_run(Batch& b) const {
    for (auto& picture : b.pictures)
        if (!picture) picture = std::make_unique_for_overwrite<Picture>();
    b.pixel = CarriedPixel::known(targa::LoaderState{});
    b.clear_until = b.frames.first + b.pictures.size();
}

// Both pictures whole, as the batch before left them: nothing to clear, nothing to load before
// the first frame.
void BatchCoder::continue_from(Batch& b, const Batch& before) const {
    for (std::size_t i = 0; i < b.pictures.size(); ++i) {
        if (!b.pictures[i]) b.pictures[i] = std::make_unique_for_overwrite<Picture>();
        *b.pictures[i] = *before.pictures[i];
    }
    b.pixel = CarriedPixel::guessed(before.pixel.state());
    b.continues = before.computation;
    b.clear_until = 0;
}

// Ahead, the batch begins from cleared pictures, the image before its first frame loaded
// into one to give the picture the first frame is coded against.
void BatchCoder::start_ahead(Batch& b) const {
    b.pixel = CarriedPixel::guessed();
    targa::LoadResult before;
    if (!load_frame(b, b.frames.first - 1, before)) {
        b.stop = Stop::cannot_stand;
        b.failure = nullptr;
        return;
    }
    b.before_visible = before.visible;
    clear_outside(b.picture(b.frames.first - 1), before.visible);
    b.clear_until = b.frames.first + 1;
}

// Deferred, the batch loads its first two images into cleared pictures, and its pixel is a
// guess at its first image.
void BatchCoder::start_deferred(Batch& b) const {
    b.pixel = CarriedPixel::guessed();
    b.deferred = true;
    b.clear_until = b.frames.first + 2;
}

// The frames one after the other, as a run of one thread computes them, each with where its
// image showed; whether a batch computed ahead stands on its cleared pictures is for the
// writing thread to say, which knows where the frames before it showed. A deferred first
// frame is coded once the others are, or once a later one ended the batch early: the frames
// before that one must all be there.
void BatchCoder::compute(Batch& b, const DeferredFirstFrame* deferred) const {
    b.computation = ++computations_;
    Doing doing = Doing::preparing;
    try {
        for (auto& picture : b.pictures)
            if (!picture) picture = std::make_unique_for_overwrite<Picture>();
        if (b.ahead && !b.continues) {
            if (deferred)
                start_deferred(b);
            else
                start_ahead(b);
        }
        if (b.stop != Stop::none) return;
        for (std::size_t k = b.frames.first; k < b.frames.end; ++k) {
            if (cancelled_) {
                b.stop = Stop::cancelled;
                return;
            }
            doing = Doing::loading;
            targa::LoadResult loaded;
            if (!load_frame(b, k, loaded)) break;
            if (b.ahead && k == b.frames.first) b.first_visible = loaded.visible;
            if (b.deferred && k == b.frames.first + 1) b.second_visible = loaded.visible;
            if (k < b.clear_until) clear_outside(b.picture(k), loaded.visible);
            if (b.deferred && k == b.frames.first) {
                deferred->held = b.picture(k);
                b.coded.push_back({0, 0, 0, loaded.visible, loaded.width, loaded.height});
                continue;
            }
            doing = Doing::coding;
            code_frame(b, k, loaded);
            if (b.stop != Stop::none) break;
        }
        if (b.deferred && !b.coded.empty()) {
            doing = Doing::coding;
            code_deferred_frame(b, *deferred);
        }
    } catch (const std::bad_alloc&) {
        ran_short_of_memory(b, doing);
    }
}

// The picture of the image before the batch's first frame, loaded into a cleared picture; none
// when it failed to load, which leaves the batch to be computed again (meeting that failure
// in turn). Whether it took a byte of the pixel it was handed is for the rules to judge.
const Picture* BatchCoder::load_before(Batch& b, Picture& room) const {
    targa::LoaderState pixel;
    targa::LoadResult loaded;
    try {
        loaded = read_and_load(name(b.frames.first - 1), room, pixel);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return nullptr;
    }
    if (loaded.status != Status::ok) return nullptr;
    clear_outside(room, loaded.visible);
    b.before_visible = loaded.visible;
    b.before_took_pixel = loaded.pixelbuf_used;
    return &room;
}

// The first frame, against the last picture of the batch before if that batch has computed
// all its frames by now, else against the image before loaded here. Should the coder fail
// here, the batch ends at its first frame, as it would have frame by frame.
void BatchCoder::code_deferred_frame(Batch& b, const DeferredFirstFrame& deferred) const {
    // Let go however the coding ends, running out of memory included.
    struct Reading {
        const DeferredFirstFrame& deferred;
        const Batch* before;
        ~Reading() {
            if (before) deferred.let_go(*before);
        }
    };
    const Reading reading{deferred, deferred.finished_before()};
    const Picture* previous = nullptr;
    if (reading.before) {
        b.continues = reading.before->computation;
        previous = &reading.before->picture(b.frames.first - 1);
    } else {
        previous = load_before(b, deferred.before_room());
    }
    if (!previous) {
        b.stop = Stop::cannot_stand;
        b.failure = nullptr;
        return;
    }
    const std::size_t begin = b.records.size();
    std::uint32_t packet_bytes = 0;
    const bool coded = step_of(b, Stop::code_failed, [&] {
        packet_bytes = code_record(run_.smallest, previous, deferred.held, b.records);
    });
    if (!coded) {
        b.coded.clear();
        b.records.clear();
        return;
    }
    b.coded.front().record_begin = begin;
    b.coded.front().record_end = b.records.size();
    b.coded.front().packet_bytes = packet_bytes;
}

// Loads frame k's image over its picture; false, with the batch's stop set, when it failed.
bool BatchCoder::load_frame(Batch& b, std::size_t k, targa::LoadResult& result) const {
    const auto load = [&] { result = read_and_load(name(k), b.picture(k), b.pixel.state()); };
    if (!step_of(b, Stop::load_failed, load)) return false;
    if (result.status != Status::ok) {
        b.failed_load = result;
        b.stop = Stop::load_failed;
        return false;
    }
    b.pixel.loaded(result);
    return true;
}

// The header first, which says how many bytes the image can use; then room for those
// (no more than the file holds) and the rest of them. A PNG or JPEG file's head is read as
// far as its size, which may refuse it before the rest is read.
targa::LoadResult BatchCoder::read_and_load(const std::string& name, Picture& into,
                                            targa::LoaderState& pixel) const {
    platform::ImageFile file;
    if (Outcome opened = file.open(name); !opened)
        return status_only(opened.status, std::move(opened.detail));
    std::array<std::uint8_t, images::any_image_head_size> first{};
    std::size_t got = 0;
    if (Outcome read = file.read_some(first, got); !read)
        return status_only(read.status, "can't read it: " + read.detail);
    std::vector<std::uint8_t> compressed_head;
    auto head_bytes = std::span<const std::uint8_t>(first).first(got);
    if (images::is_compressed_image(head_bytes)) {
        compressed_head.assign(head_bytes.begin(), head_bytes.end());
        targa::LoadResult refused;
        if (Outcome read = read_compressed_head(file, compressed_head, run_.placement, refused);
            !read)
            return status_only(read.status, "can't read it: " + read.detail);
        if (refused.status != Status::ok) return refused;
        head_bytes = compressed_head;
    }
    std::uint64_t want =
        std::max(images::any_image_bytes_needed(head_bytes, run_.placement), head_bytes.size());
    if (file.size() > 0) want = std::min<std::uint64_t>(want, file.size());
    BufferLease lease(buffers_,
                      static_cast<std::size_t>(std::max<std::uint64_t>(want, head_bytes.size())));
    platform::ByteBuffer& bytes = lease.buffer;
    bytes.append(head_bytes);
    if (Outcome read = file.read_to(static_cast<std::size_t>(want), bytes); !read)
        return status_only(read.status, "can't read it: " + read.detail);
    return images::load_any_image(bytes.bytes(), into, pixel, run_.placement, run_.conversion);
}

Outcome read_compressed_head(platform::ImageFile& file, std::vector<std::uint8_t>& head,
                             images::Placement placement, targa::LoadResult& decided) {
    bool ended = head.size() < images::any_image_head_size;
    for (;;) {
        images::HeadVerdict verdict = images::look_at_head(head, ended, file.size(), placement);
        if (verdict.read_up_to <= head.size()) {
            decided = std::move(verdict.result);
            return {};
        }
        const std::size_t before = head.size();
        head.resize(verdict.read_up_to);
        std::size_t got = 0;
        Outcome read = file.read_some(std::span(head).subspan(before), got);
        head.resize(before + got);
        if (!read) return read;
        ended = head.size() < verdict.read_up_to;
    }
}

void BatchCoder::code_frame(Batch& b, std::size_t k, const targa::LoadResult& loaded) const {
    step_of(b, Stop::code_failed, [&] {
        const Picture* previous = k == 0 ? nullptr : &b.picture(k - 1);
        const std::size_t begin = b.records.size();
        const std::uint32_t packet_bytes =
            code_record(run_.smallest, previous, b.picture(k), b.records);
        b.coded.push_back(
            {begin, b.records.size(), packet_bytes, loaded.visible, loaded.width, loaded.height});
    });
}

} // namespace kafto::program
