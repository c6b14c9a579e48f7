// SPDX-License-Identifier: MIT
// Playback: what a player shows when, with no window in it, so tests drive it with a clock
// of their own. Playback chooses the record and keeps time; RecordDecoder makes any record's
// picture from the file, one record in memory at a time.
//
// The order is the one the file is made for: records 0, 1, ..., the ring frame (the last
// record, which brings the picture back to record 0's), then on from record 1, so the first
// picture is not shown twice in a row. Playing once ends after the ring frame. Stepping back
// goes to the record before, from record 0 to the ring frame.
//
// Time is paced from a fixed start: frame n of a stretch of play is due at start + n frame
// periods, computed exactly, so a long loop does not drift. A player that falls far behind
// (the machine was suspended) starts a new stretch instead of racing to catch up.
#pragma once

#include "common/frame.h"
#include "decoder/decoder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kafto::view {

using Clock = std::chrono::steady_clock;
using Nanoseconds = std::chrono::nanoseconds;

// Frames per second as a fraction, frames / seconds: 14/1 for speed 5, 30000/1001.
struct FrameRate {
    std::uint64_t frames = 70;
    std::uint64_t seconds = 1;
};

// The rate of a text that parse_frame_rate accepted, or of frame_rate's.
FrameRate frame_rate_value(const std::string& text);

struct PlaybackSettings {
    std::size_t records = 1; // in the file: the header's frames + 1
    std::size_t start = 0;   // --frame
    bool once = false;
    bool paused = false;
    FrameRate rate;
};

class Playback {
  public:
    // Starts with the start record shown at time now.
    Playback(const PlaybackSettings& settings, Nanoseconds now);

    std::size_t records() const { return records_; }
    std::size_t current() const { return current_; }
    bool paused() const { return paused_; }
    // Playing once, the ring frame has had its time.
    bool finished() const { return finished_; }
    // Speed steps from -4 to 4: the file's rate times 2 to that power.
    int speed_step() const { return speed_step_; }

    // Moves on to the next record when its time has come; true when current() changed.
    bool update(Nanoseconds now);
    // When update has something to do next; nothing while paused or finished.
    std::optional<Nanoseconds> next_due() const;

    void toggle_pause(Nanoseconds now);
    // One record forward or back; pauses a playing animation first.
    void step_forward();
    void step_back();
    void go_to_first(Nanoseconds now);
    // The ring frame, or the last good record before a fault.
    void go_to_last(Nanoseconds now);
    void faster(Nanoseconds now);
    void slower(Nanoseconds now);

    // Records from good_records on cannot be had (the file is damaged there, or after its
    // last record when good_records is every record): playback pauses on the last good one
    // and goes no further; playing once, it finishes.
    void stop_at_fault(std::size_t good_records);

  private:
    std::size_t next_record() const;
    bool can_go_forward() const;
    Nanoseconds due(std::uint64_t frame) const;
    void start_stretch(Nanoseconds now);

    std::size_t records_;
    std::size_t current_;
    bool once_;
    bool paused_;
    bool finished_ = false;
    bool faulted_ = false;
    std::size_t reachable_; // records before the first fault
    FrameRate rate_;
    int speed_step_ = 0;
    Nanoseconds stretch_start_{0};
    std::uint64_t stretch_frames_ = 0; // frames shown since stretch_start_
};

// Where the 640 x 480 picture stands in a window of that size: scaled by a whole factor,
// the largest that fits (a window smaller than the picture shows it at a whole fraction),
// and centred, the rest left black.
struct Placement {
    int x = 0;
    int y = 0;
    int width = frame_width;
    int height = frame_height;
};
Placement picture_placement(int window_width, int window_height);

// The whole factor of the first window: the largest that fits the screen's usable area.
int window_scale(int screen_width, int screen_height);

// "WALK.FLI  3/9": the file's name and the record among the records, counted from 0 as
// --frame, the page and --png's names count them, then the speed when it is not the file's
// ("  2x", "  1/4x"), then "  paused" while paused, or the message of the fault it stopped at.
std::string window_title(const std::string& file_name, const Playback& playback,
                         const std::string& fault);

// The picture of any record on demand: forward from the record it holds, or from the
// nearest snapshot before the one asked for (one kept every snapshot_interval records, the
// last few), or from the file's start. The first fault met stops it for good.
class RecordDecoder {
  public:
    static constexpr std::size_t snapshot_interval = 32;
    static constexpr std::size_t snapshot_count = 6;

    // Reads through source, which must outlive the decoder.
    explicit RecordDecoder(decoder::ByteSource& source);

    // Reads the file header; false with error() when it is malformed.
    bool open(format::FileHeader& header);
    std::size_t records() const { return records_; }

    // Makes picture() record's. When a fault stands before it, returns false and holds the
    // last good record, good_records() - 1. A fault right after the ring frame (trailing
    // bytes, a wrong size field) is found when the ring frame is decoded: that still
    // returns true, but fault() is set and good_records() is records().
    bool go_to(std::size_t record);
    // The record picture() holds; records() when none is held yet.
    std::size_t current() const { return current_; }
    const Picture& picture() const { return *picture_; }

    bool fault() const { return fault_; }
    const decoder::Error& error() const { return error_; }
    std::size_t good_records() const { return good_records_; }

  private:
    struct Snapshot {
        std::size_t record;
        decoder::Reader::Position after;
        std::unique_ptr<Picture> picture;
    };

    void start_from_nearest(std::size_t record);
    bool decode_next();
    void keep_snapshot();

    decoder::Reader reader_;
    std::size_t records_ = 0;
    std::size_t current_ = 0;
    std::unique_ptr<Picture> picture_ = std::make_unique<Picture>();
    std::vector<Snapshot> snapshots_;
    bool fault_ = false;
    decoder::Error error_;
    std::size_t good_records_ = 0;
};

} // namespace kafto::view
