// SPDX-License-Identifier: MIT
#include "kafto-view/playback.h"

#include <algorithm>
#include <string>

namespace kafto::view {

namespace {

// Decides which record is shown at a given time and makes that record's picture. Playback is
// bookkeeping on the times its caller passes in: update advances the record when its period is
// over, and jumps and speed changes restart the timing. RecordDecoder runs the reader forward and
// keeps snapshots, so that going back need not begin at the file's start; open has to succeed
// before go_to can reach a record. The two share no state, and a fault the decoder meets reaches
// Playback only through stop_at_fault.
constexpr int fastest_step = 4;
constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;

// A player this far behind its schedule starts a new stretch rather than race to catch up.
constexpr Nanoseconds late_limit = std::chrono::milliseconds(500);

} // namespace

// Without a slash, find gives npos and substr takes the whole text. stoull throws on text that
// does not start with a number, hence the need for a checked text.
FrameRate frame_rate_value(const std::string& text) {
    const auto slash = text.find('/');
    FrameRate rate;
    rate.frames = std::stoull(text.substr(0, slash));
    rate.seconds = slash == std::string::npos ? 1 : std::stoull(text.substr(slash + 1));
    return rate;
}

// Members are initialised in the order the class declares them, so records_ is at least 1 before
// current_ and reachable_ use it; from 0, records_ - 1 would wrap.
Playback::Playback(const PlaybackSettings& settings, Nanoseconds now)
    : records_(std::max<std::size_t>(settings.records, 1)),
      current_(std::min(settings.start, records_ - 1)), once_(settings.once),
      paused_(settings.paused), reachable_(records_), rate_(settings.rate) {
    start_stretch(now);
}

void Playback::start_stretch(Nanoseconds now) {
    stretch_start_ = now;
    stretch_frames_ = 0;
}

// Frame n of the stretch: n frame periods after its start, the product taken in 128 bits so
// that neither a long stretch nor a slow rate overflows it.
Nanoseconds Playback::due(std::uint64_t frame) const {
    // At most one of the shifts is above zero, so the rate stays an exact fraction. At 70/1 and
    // step -1, frame 7 is due after 7 * 2 / 70 s = 200 ms. frames must not be 0, as it divides.
    const std::uint64_t frames = rate_.frames << std::max(speed_step_, 0);
    const std::uint64_t seconds = rate_.seconds << std::max(-speed_step_, 0);
    const unsigned __int128 elapsed =
        static_cast<unsigned __int128>(frame) * seconds * nanoseconds_per_second / frames;
    return stretch_start_ + Nanoseconds(static_cast<std::int64_t>(elapsed));
}

std::size_t Playback::next_record() const {
    if (current_ + 1 < records_) return current_ + 1;
    return records_ > 1 ? 1 : 0;
}

bool Playback::can_go_forward() const {
    if (once_ && current_ + 1 == records_) return false;
    // After a fault there is no wrapping to record 1, even when every record is good.
    if (faulted_) return current_ + 1 < reachable_;
    return true;
}

bool Playback::update(Nanoseconds now) {
    if (paused_ || finished_) return false;
    const Nanoseconds due_at = due(stretch_frames_ + 1);
    if (now < due_at) return false;
    // Tested only once the period is over, so the ring frame stays up as long as the others.
    if (once_ && current_ + 1 == records_) {
        finished_ = true;
        return false;
    }
    if (!can_go_forward()) {
        paused_ = true;
        return false;
    }
    // Within the limit the count rises by one, and later updates may find the next frame already
    // due: records are shown quickly one by one, none skipped.
    if (now - due_at > late_limit) {
        start_stretch(now);
    } else {
        ++stretch_frames_;
    }
    current_ = next_record();
    return true;
}

std::optional<Nanoseconds> Playback::next_due() const {
    if (paused_ || finished_) return std::nullopt;
    return due(stretch_frames_ + 1);
}

void Playback::toggle_pause(Nanoseconds now) {
    if (finished_) return;
    paused_ = !paused_;
    // A new stretch keeps the time spent paused from counting as lateness.
    if (!paused_) start_stretch(now);
}

void Playback::step_forward() {
    paused_ = true;
    if (can_go_forward()) current_ = next_record();
}

void Playback::step_back() {
    paused_ = true;
    // Going back from record 0 wraps to the ring frame only in a loop without a fault, since a
    // fault may put that frame out of reach.
    if (current_ > 0) {
        --current_;
    } else if (!once_ && !faulted_) {
        current_ = records_ - 1;
    }
}

void Playback::go_to_first(Nanoseconds now) {
    current_ = 0;
    start_stretch(now);
}

void Playback::go_to_last(Nanoseconds now) {
    current_ = reachable_ > 0 ? reachable_ - 1 : 0;
    start_stretch(now);
}

void Playback::faster(Nanoseconds now) {
    speed_step_ = std::min(speed_step_ + 1, fastest_step);
    start_stretch(now);
}

void Playback::slower(Nanoseconds now) {
    speed_step_ = std::max(speed_step_ - 1, -fastest_step);
    start_stretch(now);
}

void Playback::stop_at_fault(std::size_t good_records) {
    faulted_ = true;
    reachable_ = std::min(good_records, records_);
    // With 9 records of which 5 are good, a current record of 7 falls back to 4.
    if (current_ >= reachable_) current_ = reachable_ > 0 ? reachable_ - 1 : 0;
    paused_ = true;
    if (once_) finished_ = true;
}

Placement picture_placement(int window_width, int window_height) {
    Placement placement;
    const int scale = std::min(window_width / frame_width, window_height / frame_height);
    if (scale >= 1) {
        placement.width = frame_width * scale;
        placement.height = frame_height * scale;
    } else {
        const int width = std::max(window_width, 1);
        const int height = std::max(window_height, 1);
        // Both divisions round up, so the picture fits on both sides: a 600 x 400 window gives
        // divisor 2 and 320 x 240 at (140, 80).
        const int divisor =
            std::max((frame_width + width - 1) / width, (frame_height + height - 1) / height);
        placement.width = frame_width / divisor;
        placement.height = frame_height / divisor;
    }
    placement.x = (window_width - placement.width) / 2;
    placement.y = (window_height - placement.height) / 2;
    return placement;
}

int window_scale(int screen_width, int screen_height) {
    return std::max(1, std::min(screen_width / frame_width, screen_height / frame_height));
}

std::string window_title(const std::string& file_name, const Playback& playback,
                         const std::string& fault) {
    std::string title = file_name + "  " + std::to_string(playback.current()) + "/" +
                        std::to_string(playback.records());
    const int step = playback.speed_step();
    if (step > 0) title += "  " + std::to_string(1 << step) + "x";
    if (step < 0) title += "  1/" + std::to_string(1 << -step) + "x";
    // The fault takes the place of "paused", because stop_at_fault pauses as well.
    if (!fault.empty()) return title + "  " + fault;
    return playback.paused() ? title + "  paused" : title;
}

RecordDecoder::RecordDecoder(decoder::ByteSource& source) : reader_(source) {}

bool RecordDecoder::open(format::FileHeader& header) {
    picture_->fill(0);
    if (!reader_.read_header(header, error_)) {
        fault_ = true;
        return false;
    }
    records_ = std::size_t{header.frames} + 1;
    // records_ is one past the last record and so marks that the picture holds none.
    current_ = records_;
    good_records_ = records_;
    return true;
}

bool RecordDecoder::go_to(std::size_t record) {
    bool reached = true;
    if (record >= good_records_) {
        if (good_records_ == 0) return false;
        record = good_records_ - 1;
        reached = false;
    }
    if (record == current_) return reached;
    // Going forward needs no seek, as the reader stands just after current_. Going back, or having
    // no record, needs a new start.
    if (current_ == records_ || current_ > record) start_from_nearest(record);
    while (current_ != record) {
        // decode_next has lowered good_records_ by the time it fails, so the nested call below
        // asks only for a record before the fault.
        if (decode_next()) continue;
        // The failed record changed part of the picture: make the last good one again.
        if (good_records_ > 0) go_to(good_records_ - 1);
        return false;
    }
    return reached;
}

void RecordDecoder::start_from_nearest(std::size_t record) {
    const Snapshot* nearest = nullptr;
    for (const Snapshot& snapshot : snapshots_) {
        if (snapshot.record <= record && (!nearest || snapshot.record > nearest->record))
            nearest = &snapshot;
    }
    if (nearest) {
        // Position and picture belong together: the next record is drawn over the picture its
        // predecessor left.
        reader_.seek(nearest->after);
        *picture_ = *nearest->picture;
        current_ = nearest->record;
        return;
    }
    reader_.seek({format::file_header_size, 0, 0});
    picture_->fill(0);
    current_ = records_;
}

bool RecordDecoder::decode_next() {
    decoder::FrameInfo info;
    // An end of file counts as a failure too, since a record was asked for.
    if (reader_.next_frame(*picture_, info, error_) != decoder::Reader::Next::frame) {
        fault_ = true;
        good_records_ = reader_.records();
        current_ = records_; // the picture is no record's now
        return false;
    }
    current_ = reader_.records() - 1;
    // The snapshot comes before the check of the file's end below, so that it stores the position
    // right after this record.
    if (current_ % snapshot_interval == 0 && current_ > 0) keep_snapshot();
    if (current_ + 1 == records_ && !fault_) {
        // Asked past the ring frame, the reader checks the file's end and the header's size
        // field, and leaves the picture as it is.
        if (reader_.next_frame(*picture_, info, error_) == decoder::Reader::Next::error)
            fault_ = true;
    }
    return true;
}

void RecordDecoder::keep_snapshot() {
    for (const Snapshot& snapshot : snapshots_) {
        if (snapshot.record == current_) return;
    }
    std::unique_ptr<Picture> picture;
    // The snapshot made first is dropped, whatever its record number, and its picture's memory is
    // used again.
    if (snapshots_.size() == snapshot_count) {
        picture = std::move(snapshots_.front().picture);
        snapshots_.erase(snapshots_.begin());
    } else {
        picture = std::make_unique<Picture>();
    }
    *picture = *picture_;
    snapshots_.push_back({current_, reader_.position(), std::move(picture)});
}

} // namespace kafto::view
