// SPDX-License-Identifier: MIT
// The player's logic without a window: the order of records (looping after the ring frame to
// the second record, --once, --frame, stepping both ways across the ring frame, stopping at
// a fault), pacing against a clock the test sets, and RecordDecoder's pictures, which must be
// the whole-file decoder's for any order of requests.
#include "kafto-view/playback.h"
#include "kafto-view/view.h"
#include "support/decoder_support.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using kafto::Picture;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;
using kafto::view::FrameRate;
using kafto::view::Nanoseconds;
using kafto::view::Playback;
using kafto::view::PlaybackSettings;
using kafto::view::RecordDecoder;
using std::chrono::milliseconds;

// The clock starts well away from zero, so due times come out right only when they are measured
// from the start they were given.
constexpr Nanoseconds start_time = std::chrono::seconds(1000);

// The records a playing animation shows at 10 frames per second, polled every millisecond,
// until it has shown `count`, finished or paused.
std::vector<std::size_t> played(Playback& playback, std::size_t count) {
    // The record on show before the first update counts as shown, so a playback that ends at once
    // still gives one entry. At 10 frames per second about 100 polls pass between two entries.
    std::vector<std::size_t> shown{playback.current()};
    for (Nanoseconds now = start_time;
         shown.size() < count && !playback.finished() && !playback.paused();
         now += milliseconds(1)) {
        // update returns true for each frame that falls due, even when the record stays the same:
        // a single record gives 0, 0, 0.
        if (playback.update(now)) shown.push_back(playback.current());
    }
    return shown;
}

// The rate of 10 frames in 1 second makes a frame last 100 ms, the step that the due times in
// these tests are built on.
PlaybackSettings settings(std::size_t records, std::size_t start = 0, bool once = false) {
    PlaybackSettings s;
    s.records = records;
    s.start = start;
    s.once = once;
    s.rate = FrameRate{10, 1};
    return s;
}

// The records expected in order, beginning with the one on show at the start, and whether playback
// has ended by itself after them.
struct OrderCase {
    const char* name;
    PlaybackSettings settings;
    std::vector<std::size_t> shown;
    bool finished;
};

// The ring frame is the last record and leads on to record 1, not 0: with 5 records, 4 is followed
// by 1. With 2 records, record 1 follows itself. A start past the end is brought back to the last
// record, so 9 of 5 becomes 4.
TEST(PlaybackOrder, LoopsFromTheRingFrameToTheSecondRecord) {
    const OrderCase cases[] = {
        {"loop", settings(5), {0, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2}, false},
        {"once", settings(5, 0, true), {0, 1, 2, 3, 4}, true},
        {"frame 3", settings(5, 3), {3, 4, 1, 2, 3, 4, 1}, false},
        {"frame 3, once", settings(5, 3, true), {3, 4}, true},
        {"frame past the end", settings(5, 9, true), {4}, true},
        {"one image and its ring frame", settings(2), {0, 1, 1, 1}, false},
        {"a single record", settings(1), {0, 0, 0}, false},
    };
    for (const OrderCase& c : cases) {
        Playback playback(c.settings, start_time);
        // A case that should finish gets room for 100 records, so its list ends because playback
        // finished; one that ran on would show up as extra entries. A looping case has no end and
        // is cut off at the expected length.
        const std::size_t count = c.finished ? 100 : c.shown.size();
        EXPECT_EQ(played(playback, count), c.shown) << c.name;
        EXPECT_EQ(playback.finished(), c.finished) << c.name;
    }
}

// Keys: '>' step forward, '<' step back, 'H' first record, 'E' last.
std::vector<std::size_t> stepped(Playback& playback, const std::string& keys) {
    // One entry is added after each key, also when the key did not move, so a step against a stop
    // appears as a repeated record.
    std::vector<std::size_t> shown;
    for (char key : keys) {
        if (key == '>') playback.step_forward();
        if (key == '<') playback.step_back();
        if (key == 'H') playback.go_to_first(start_time);
        if (key == 'E') playback.go_to_last(start_time);
        shown.push_back(playback.current());
    }
    return shown;
}

TEST(PlaybackOrder, StepsBothWaysAcrossTheRingFrame) {
    Playback looping(settings(5, 3), start_time);
    // Forward and back are not mirror images at the ring: forward from 4 goes to 1, while back
    // from 1 goes to 0 and back from 0 goes to 4.
    EXPECT_EQ(stepped(looping, ">>><<<<<<H<HE"),
              (std::vector<std::size_t>{4, 1, 2, 1, 0, 4, 3, 2, 1, 0, 4, 0, 4}));
    EXPECT_TRUE(looping.paused());

    Playback once(settings(5, 3, true), start_time);
    // With once set there is no way round the ring: forward stays on 4 and back stays on 0. Going
    // to the first record after reaching the end leaves playback unfinished again.
    EXPECT_EQ(stepped(once, ">>H<"), (std::vector<std::size_t>{4, 4, 0, 0}));
    EXPECT_FALSE(once.finished());
}

TEST(PlaybackOrder, StepPausesAPlayingAnimationAndSpaceResumes) {
    Playback playback(settings(5), start_time);
    playback.step_forward();
    EXPECT_TRUE(playback.paused());
    // While paused no frame falls due however much time passes, and next_due has no value, so a
    // caller must check it before use.
    EXPECT_FALSE(playback.update(start_time + std::chrono::seconds(5)));
    EXPECT_FALSE(playback.next_due());
    playback.toggle_pause(start_time + std::chrono::seconds(5));
    // The schedule begins again at the moment of resuming: the next frame is due 100 ms after
    // that, and the 5 seconds spent paused are not made up.
    EXPECT_EQ(playback.next_due(), start_time + std::chrono::seconds(5) + milliseconds(100));
    EXPECT_TRUE(playback.update(start_time + std::chrono::seconds(5) + milliseconds(100)));
    EXPECT_EQ(playback.current(), 2u);
}

TEST(PlaybackOrder, FaultStopsOnTheLastGoodRecord) {
    Playback playing(settings(9, 4), start_time);
    // stop_at_fault takes the number of the first record that cannot be shown. With record 4 on
    // show, playback falls back to 3 and pauses.
    playing.stop_at_fault(4); // record 4 is damaged
    EXPECT_EQ(playing.current(), 3u);
    EXPECT_TRUE(playing.paused());
    // Resuming cannot get past the fault: played returns with record 3 alone, and playback is
    // paused again.
    playing.toggle_pause(start_time);
    EXPECT_EQ(played(playing, 3), (std::vector<std::size_t>{3}));
    EXPECT_TRUE(playing.paused());
    // Once a fault is known the ring is closed in both directions: back from 0 stays on 0, and the
    // key for the last record goes to 3, the last good one.
    EXPECT_EQ(stepped(playing, "><<<<E"), (std::vector<std::size_t>{3, 2, 1, 0, 0, 3}));

    // Damage after the ring frame: every record plays, but never again past the ring.
    Playback after_ring(settings(5, 3), start_time);
    EXPECT_EQ(played(after_ring, 2), (std::vector<std::size_t>{3, 4}));
    // A fault number equal to the record count means that the 5 records themselves are good.
    // Record 4 stays on show, but stepping forward no longer leads to record 1.
    after_ring.stop_at_fault(5);
    EXPECT_EQ(after_ring.current(), 4u);
    EXPECT_EQ(stepped(after_ring, ">"), (std::vector<std::size_t>{4}));

    Playback once(settings(9, 5, true), start_time);
    // The fault lies before record 5, which is on show, so playback moves back to record 1. With
    // once set it also counts as finished.
    once.stop_at_fault(2);
    EXPECT_TRUE(once.finished());
    EXPECT_EQ(once.current(), 1u);
}

// Speed 3: 70/3 frames per second. Every poll comes 1.7 ms after its frame was due, yet the
// frames stay on the schedule of the start: frame n at n * 3/70 s to the nanosecond.
TEST(PlaybackPacing, LongRunDoesNotDrift) {
    PlaybackSettings s = settings(9);
    s.rate = FrameRate{70, 3};
    Playback playback(s, start_time);
    Nanoseconds now = start_time;
    for (int frame = 1; frame <= 100000; ++frame) {
        const Nanoseconds due = *playback.next_due();
        // Each due time is worked out from the start and rounded down once: frame 1 is due at
        // 42,857,142 ns and frame 7 at exactly 300,000,000 ns. Adding up rounded frame times would
        // lose 0.857 ns a frame, about 86 microseconds by the end. The product reaches 3 * 10^14,
        // so it needs 64 bits.
        ASSERT_EQ(due - start_time, Nanoseconds(std::int64_t{frame} * 3'000'000'000 / 70)) << frame;
        // One nanosecond early is still too early; the due time itself is the first moment at
        // which the frame may change.
        EXPECT_FALSE(playback.update(due - Nanoseconds(1)));
        now = due + Nanoseconds(1'700'000);
        ASSERT_TRUE(playback.update(now));
    }
    // After record 0 the frames go round records 1 to 8, so frame n shows n % 8, or record 8 where
    // the remainder is 0, as it is for 100000.
    EXPECT_EQ(playback.current(), 100000 % 8 == 0 ? 8u : 100000 % 8);
}

TEST(PlaybackPacing, FarBehindStartsAfreshAndSpeedStepsDoubleTheRate) {
    PlaybackSettings s = settings(9);
    Playback playback(s, start_time);
    // Suspended for a minute: one frame now, then on at 10 per second from now.
    const Nanoseconds later = start_time + std::chrono::seconds(60);
    // The frames missed during the minute are dropped, not played in a burst: a second update 99
    // ms later has nothing to show.
    EXPECT_TRUE(playback.update(later));
    EXPECT_FALSE(playback.update(later + milliseconds(99)));
    EXPECT_EQ(playback.next_due(), later + milliseconds(100));

    playback.faster(later);
    // A change of speed counts from the time passed in, so at double rate the next frame is due 50
    // ms after it.
    EXPECT_EQ(playback.next_due(), later + milliseconds(50));
    // With the call above this makes ten, but the step stops at 4, which is 16 times the rate: 100
    // ms / 16 = 6.25 ms.
    for (int i = 0; i < 9; ++i) playback.faster(later);
    EXPECT_EQ(playback.speed_step(), 4);
    EXPECT_EQ(playback.next_due(), later + Nanoseconds(6'250'000));
    // Eight calls lead from step 4 to step -4 and the other four change nothing; 100 ms * 16 =
    // 1600 ms.
    for (int i = 0; i < 12; ++i) playback.slower(later);
    EXPECT_EQ(playback.speed_step(), -4);
    EXPECT_EQ(playback.next_due(), later + milliseconds(1600));
}

// The smaller of the two whole scales that fit is used: 1920 x 1080 holds the width three times
// but the height twice, so the picture is 1280 x 960. A window smaller than the picture divides it
// by a whole number instead: a width of 100 needs 640 / 7 = 91, and 480 / 7 = 68. Odd margins
// round down, as in (1279 - 640) / 2 = 319.
TEST(PlaybackScreen, PictureStandsAtAWholeScaleCentred) {
    const struct {
        int window_width, window_height;
        kafto::view::Placement placement;
    } cases[] = {
        {640, 480, {0, 0, 640, 480}},       {1280, 960, {0, 0, 1280, 960}},
        {1000, 700, {180, 110, 640, 480}},  {1920, 1080, {320, 60, 1280, 960}},
        {1279, 2000, {319, 760, 640, 480}}, {600, 400, {140, 80, 320, 240}},
        {100, 480, {4, 206, 91, 68}},
    };
    for (const auto& c : cases) {
        const auto p = kafto::view::picture_placement(c.window_width, c.window_height);
        EXPECT_EQ(
            (std::vector<int>{p.x, p.y, p.width, p.height}),
            (std::vector<int>{c.placement.x, c.placement.y, c.placement.width, c.placement.height}))
            << c.window_width << " x " << c.window_height;
    }
    EXPECT_EQ(kafto::view::window_scale(1280, 960), 2);
    EXPECT_EQ(kafto::view::window_scale(1920, 1050), 2);
    // The scale does not go below 1, even though 480 rows do not fit into 400.
    EXPECT_EQ(kafto::view::window_scale(800, 400), 1);
}

TEST(PlaybackScreen, TitleNamesTheFrameCountedFrom0) {
    using kafto::view::window_title;
    Playback playback(settings(9, 2), start_time);
    EXPECT_EQ(window_title("WALK.FLI", playback, ""), "WALK.FLI  2/9");
    playback.faster(start_time);
    EXPECT_EQ(window_title("WALK.FLI", playback, ""), "WALK.FLI  2/9  2x");
    // Three steps down from 2x pass 1x and 1/2x and end at 1/4x.
    playback.slower(start_time);
    playback.slower(start_time);
    playback.slower(start_time);
    playback.step_back();
    EXPECT_EQ(window_title("WALK.FLI", playback, ""), "WALK.FLI  1/9  1/4x  paused");
    // Two steps up bring the speed back to 1x, which the title leaves out.
    playback.faster(start_time);
    playback.faster(start_time);
    playback.stop_at_fault(1);
    // The fault's text stands where "paused" would be, although a fault also pauses playback.
    EXPECT_EQ(window_title("BAD.FLI", playback, "offset 7963 (0x1F1B): skip word"),
              "BAD.FLI  0/9  offset 7963 (0x1F1B): skip word");
}

// The rules the page's player follows too, from the table both players' tests read.
struct RuleCase {
    // The first word of a table line; it decides what the fields after it mean, for instance
    // record count, record on show and record expected for "next" and "back".
    std::string kind;
    std::vector<std::string> fields;
};

std::vector<RuleCase> playback_rules(const std::string& kind) {
    std::ifstream table(std::string(KAFTO_FIXTURES) + "/playback_rules.txt");
    std::vector<RuleCase> cases;
    for (std::string line; std::getline(table, line);) {
        // Whatever follows a '#' is dropped. Without one, find returns npos and substr keeps the
        // whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        RuleCase c;
        // A line left blank, or holding just a remark, has no first word and is passed over like a
        // line of another kind.
        if (!(words >> c.kind) || c.kind != kind) continue;
        for (std::string word; words >> word;) c.fields.push_back(word);
        cases.push_back(c);
    }
    // A missing table or a misspelt kind would leave the callers' loops with nothing to check, and
    // their tests would pass; this makes them fail.
    EXPECT_FALSE(cases.empty()) << "no " << kind << " cases in playback_rules.txt";
    return cases;
}

std::size_t number(const std::string& field) {
    return std::stoul(field);
}

// Starting paused keeps the clock out of the test: the record changes by steps alone, and the
// title ends in "paused".
PlaybackSettings paused_at(std::size_t records, std::size_t record) {
    PlaybackSettings s = settings(records, record);
    s.paused = true;
    return s;
}

TEST(PlaybackRules, WindowStepsAsTheTableSays) {
    for (const RuleCase& c : playback_rules("next")) {
        SCOPED_TRACE("next " + c.fields[0] + " " + c.fields[1]);
        Playback stepped(paused_at(number(c.fields[0]), number(c.fields[1])), start_time);
        stepped.step_forward();
        EXPECT_EQ(stepped.current(), number(c.fields[2]));
        // The same row is checked again with a playing animation: 100 ms is one frame at 10 per
        // second, so one update must reach the record that one step does.
        Playback playing(settings(number(c.fields[0]), number(c.fields[1])), start_time);
        EXPECT_TRUE(playing.update(start_time + milliseconds(100)));
        EXPECT_EQ(playing.current(), number(c.fields[2]));
    }
    for (const RuleCase& c : playback_rules("back")) {
        SCOPED_TRACE("back " + c.fields[0] + " " + c.fields[1]);
        Playback playback(paused_at(number(c.fields[0]), number(c.fields[1])), start_time);
        playback.step_back();
        EXPECT_EQ(playback.current(), number(c.fields[2]));
    }
}

TEST(PlaybackRules, WindowRatesAndSpeedStepsAreTheTables) {
    for (const RuleCase& c : playback_rules("rate")) {
        SCOPED_TRACE("rate " + c.fields[0]);
        const FrameRate rate = kafto::view::frame_rate_value(
            kafto::view::frame_rate(static_cast<std::uint16_t>(number(c.fields[0]))));
        EXPECT_EQ(rate.frames, number(c.fields[1]));
        EXPECT_EQ(rate.seconds, number(c.fields[2]));
    }
    const std::vector<RuleCase> steps = playback_rules("speed");
    Playback playback(paused_at(9, 0), start_time);
    // As many steps down as the table has rows are enough to reach the slowest speed from the
    // normal one, since further calls there change nothing. The loop below then goes up one step
    // per row, so the rows must run from slowest to fastest.
    for (std::size_t i = 0; i < steps.size(); ++i) playback.slower(start_time);
    for (const RuleCase& c : steps) {
        SCOPED_TRACE("speed " + c.fields[0]);
        EXPECT_EQ(playback.speed_step(), std::stoi(c.fields[0]));
        // The table gives the normal speed as "1", and the title shows nothing for it; another
        // value such as "2" appears as "  2x".
        const std::string shown = c.fields[1] == "1" ? "" : "  " + c.fields[1] + "x";
        EXPECT_EQ(kafto::view::window_title("F", playback, ""), "F  0/9" + shown + "  paused");
        playback.faster(start_time);
    }
    // The loop called faster once more after its last row, and that call must leave the step where
    // it was.
    EXPECT_EQ(playback.speed_step(), std::stoi(steps.back().fields[0])) << "past the fastest";
}

TEST(PlaybackRules, WindowNumbersFramesAsTheTableSays) {
    for (const RuleCase& c : playback_rules("number")) {
        SCOPED_TRACE("number " + c.fields[1]);
        const Playback playback(paused_at(number(c.fields[0]), number(c.fields[1])), start_time);
        EXPECT_EQ(kafto::view::window_title("F", playback, ""),
                  "F  " + c.fields[2] + "/" + c.fields[0] + "  paused");
    }
}

// --- RecordDecoder against the whole-file decoder.

std::vector<Picture> decoded(const std::vector<std::uint8_t>& bytes) {
    kafto::format::FileHeader header;
    std::vector<Picture> frames;
    kafto::decoder::Error error;
    // The result is not looked at: for a damaged file the pictures decoded before the fault remain
    // in frames, and the fault test below compares against them.
    kafto::decoder::decode(bytes, header, frames, error);
    return frames;
}

// A file of `deltas` delta records, record r setting pixel r % 200 to r, so that every
// record's picture differs from every other's.
std::vector<std::uint8_t> counting_file(int deltas) {
    std::vector<std::uint8_t> bytes = read_bytes(decoder_fixture("uniform.fli"));
    const std::size_t first_end = 7538; // uniform.fli's ring frame follows its first record
    // This cuts off the ring frame, so that the new delta records follow directly on the first
    // record.
    bytes.resize(first_end);
    // The header's size: the first record's packet bytes, as uniform.fli's ring frame is empty.
    std::uint32_t packet_bytes = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    const auto add = [&bytes](std::initializer_list<unsigned> values) {
        for (unsigned v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    };
    // The pixel number has to fit into the one skip byte, hence the remainder by 200. Record 201
    // sets pixel 1 again, from 1 to 201, so its picture still differs from the earlier ones.
    for (int r = 1; r <= deltas; ++r) {
        add({22, 0, 0, 0, 0xFA, 0xF1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        // bank 0: one count word of one packet, skip byte, run of one pixel of value r
        add({9, 0, 0, 0, 27, 0, 1, 0, 0, 1, 0, static_cast<unsigned>(r % 200), 1,
             static_cast<unsigned>(r & 0xFF), static_cast<unsigned>(r >> 8)});
        // Read like the bytes above, this names bank 9 with a count word of 0, so it changes no
        // pixel.
        add({5, 0, 0, 0, 27, 0, 1, 0, 9, 0, 0});
        packet_bytes += 3;
    }
    // The size goes back into the header lowest byte first, the order in which it was read above.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(packet_bytes >> (8 * i));
    // The header counts the delta records without the first record: 300 here makes a file of 301
    // records.
    bytes[6] = static_cast<std::uint8_t>(deltas & 0xFF);
    bytes[7] = static_cast<std::uint8_t>(deltas >> 8);
    return bytes;
}

// A RecordDecoder over bytes it holds, the file header read.
struct HeldFile {
    // Members are initialised in the order they are declared, not in the order of use here: bytes
    // has to come before source and source before decoder, as each is built from the one above it.
    // Tests check opened before they ask for a record.
    explicit HeldFile(std::vector<std::uint8_t> file) : bytes(std::move(file)) {
        kafto::format::FileHeader header;
        opened = decoder.open(header);
    }
    std::vector<std::uint8_t> bytes;
    kafto::decoder::MemorySource source{bytes};
    RecordDecoder decoder{source};
    bool opened = false;
};

TEST(RecordDecoderPictures, AnyOrderGivesTheDecodersPictures) {
    HeldFile file(counting_file(300));
    RecordDecoder& decoder = file.decoder;
    const std::vector<Picture> expected = decoded(file.bytes);
    ASSERT_EQ(expected.size(), 301u);
    ASSERT_TRUE(file.opened);
    ASSERT_EQ(decoder.records(), 301u);

    // The list mixes staying near, jumping to either end and going back. Delta records apply to
    // the picture before them, so going back is where a picture left over from a later record
    // would show.
    std::vector<std::size_t> targets = {0, 1, 300, 1, 0, 300, 299, 298, 5, 64, 63, 250};
    // The loop counts from 300 down to 1 and uses r - 1, because an unsigned r is always at least
    // 0 and a test for that would not end the loop.
    for (std::size_t r = 300; r > 0; --r) targets.push_back(r - 1); // stepping back all the way
    std::mt19937 random(14);
    for (int i = 0; i < 200; ++i) targets.push_back(random() % 301);
    for (std::size_t target : targets) {
        // Each request starts from the state the last one left, so the test ends at the first
        // wrong record; failures after it would say little.
        ASSERT_TRUE(decoder.go_to(target)) << target;
        ASSERT_EQ(decoder.current(), target);
        ASSERT_TRUE(decoder.picture() == expected[target]) << "record " << target;
    }
    EXPECT_FALSE(decoder.fault());
}

TEST(RecordDecoderPictures, FaultLeavesTheLastGoodPicture) {
    // skip_past_bank_end.fli: records 0 and 1 are good, record 2 faults at 7963.
    HeldFile file(read_bytes(decoder_fixture("skip_past_bank_end.fli")));
    RecordDecoder& decoder = file.decoder;
    const std::vector<Picture> good = decoded(file.bytes);
    ASSERT_EQ(good.size(), 2u);
    ASSERT_TRUE(file.opened);
    EXPECT_TRUE(decoder.go_to(1));
    // The request aims past the damaged record. It fails, but the decoder has gone as far as it
    // could and holds record 1 with its picture.
    EXPECT_FALSE(decoder.go_to(3));
    EXPECT_TRUE(decoder.fault());
    EXPECT_EQ(decoder.good_records(), 2u);
    EXPECT_EQ(decoder.current(), 1u);
    EXPECT_TRUE(decoder.picture() == good[1]);
    EXPECT_EQ(describe(decoder.error()), "offset 7963 (0x1F1B): skip word of 12287 pixels moves "
                                         "to pixel 307199, past pixel 307198, the last of bank 9");
    // A known fault does not close off the good records: going back still succeeds and gives the
    // right picture.
    EXPECT_TRUE(decoder.go_to(0));
    EXPECT_TRUE(decoder.picture() == good[0]);

    // trailing_bytes.fli: every record is good; the fault is found with the ring frame.
    HeldFile trailing(read_bytes(decoder_fixture("trailing_bytes.fli")));
    RecordDecoder& after_ring = trailing.decoder;
    ASSERT_TRUE(trailing.opened);
    EXPECT_TRUE(after_ring.go_to(after_ring.records() - 2));
    EXPECT_FALSE(after_ring.fault());
    // Here go_to succeeds and a fault is set all the same, because the last record is good and the
    // damage comes after it. A caller has to look at fault() as well as at the result.
    EXPECT_TRUE(after_ring.go_to(after_ring.records() - 1));
    EXPECT_TRUE(after_ring.fault());
    // The count of good records equals the count of records, the same case as a fault number of 5
    // among 5 records in the playback test above.
    EXPECT_EQ(after_ring.good_records(), after_ring.records());
    EXPECT_NE(after_ring.error().what.find("trailing bytes after the last frame record"),
              std::string::npos);
}

// The value the frame's centre pixel has in each record shown, playing `count` frames.
std::vector<unsigned> centre_values(const std::filesystem::path& file, std::size_t count) {
    HeldFile held(read_bytes(file));
    RecordDecoder& decoder = held.decoder;
    EXPECT_TRUE(held.opened);
    Playback playback(settings(decoder.records()), start_time);
    std::vector<unsigned> values;
    // played works out the whole list of records first and needs no pictures; the decoder then
    // follows the list, including the jump from the ring frame back to record 1.
    for (std::size_t record : played(playback, count)) {
        EXPECT_TRUE(decoder.go_to(record));
        // Row 240, column 320 of a picture stored row by row, 640 pixels to a row.
        values.push_back(decoder.picture()[240 * 640 + 320]);
    }
    return values;
}

// Images A to D (uniform 8 x 8 of 1, 2, 3, 4) as kafto codes them, with and without /pp:
// the pictures cycle without showing A twice in a row.
TEST(RecordDecoderPictures, PlaysKaftosLoopsWithAndWithoutPingPong) {
    kafto::testing::ScratchDir dir;
    // The digit in the name puts the images in order when the names are sorted, so I1 to I4 become
    // the values 1 to 4.
    for (unsigned v = 1; v <= 4; ++v) {
        kafto::testing::write_targa16(dir / ("I" + std::to_string(v) + ".TGA"),
                                      kafto::testing::uniform_image(8, 8, v));
    }
    ASSERT_EQ(kafto::testing::run_kafto(dir.path(), {"I*", "loop"}).exit_status, 0);
    ASSERT_EQ(kafto::testing::run_kafto(dir.path(), {"/pp", "I*", "pp"}).exit_status, 0);
    // Four images and the ring frame make 5 records with the values 1, 2, 3, 4, 1. The ring frame
    // already shows A, so playback goes on with record 1, which is B.
    EXPECT_EQ(centre_values(dir / "LOOP.FLI", 10),
              (std::vector<unsigned>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
    // The way back adds C and B before the ring frame, which makes 7 records: 1, 2, 3, 4, 3, 2, 1.
    // D is shown once at the turn, and B follows the ring frame.
    EXPECT_EQ(centre_values(dir / "PP.FLI", 14),
              (std::vector<unsigned>{1, 2, 3, 4, 3, 2, 1, 2, 3, 4, 3, 2, 1, 2}));
}

} // namespace
