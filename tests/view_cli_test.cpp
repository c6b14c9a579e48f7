// SPDX-License-Identifier: MIT
// kafto-view's command line, driven through run_view: the summary, --quiet, --print-fps and
// --fps, --raw and --png against the decoder's pictures, and its usage and file errors.
#include "decoder/decoder.h"
#include "kafto-view/view.h"
#include "support/decoder_support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using kafto::frame_pixels;
using kafto::Picture;
using kafto::testing::Bytes;
using kafto::testing::decoder_fixture;
using kafto::testing::read_bytes;
using kafto::testing::read_rgb_png;
using kafto::testing::ScratchDir;
using kafto::testing::write_bytes;
using kafto::view::frame_rate;
using kafto::view::parse_frame_rate;
using kafto::view::run_view;
using kafto::view::widen;

// What one run of the command line leaves behind: its exit status and the full text of both
// streams. Most tests below get one from view() and compare the streams with exact text, so a
// changed word or line break in a message shows up as a failure.
struct ViewRun {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the command line inside the test process, with string streams in place of the real ones.
// The arguments start at the first option or file; no program name goes in front. Each call has
// fresh streams, so runs in one test do not mix their output.
ViewRun view(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    ViewRun run;
    run.status = run_view(args, out, err);
    run.out = out.str();
    run.err = err.str();
    return run;
}

// The reference for the --raw and --png tests: the pictures the decoder makes of the whole file
// held in memory, one per frame record. A decoding fault is recorded as a failure of the calling
// test, which still carries on with the frames returned.
std::vector<Picture> decoded(const fs::path& path) {
    kafto::format::FileHeader header;
    std::vector<Picture> frames;
    kafto::decoder::Error error;
    EXPECT_TRUE(kafto::decoder::decode(read_bytes(path), header, frames, error));
    return frames;
}

TEST(ViewHelp, GoesToStandardOutputWithStatus0) {
    for (const char* option : {"--help", "-h"}) {
        const ViewRun run = view({option});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        // rfind with position 0 can match at index 0 and nowhere else, so this asks whether the
        // text starts with the usage line.
        EXPECT_EQ(run.out.rfind("Usage: kafto-view ", 0), 0u) << run.out;
        // The newline inside the searched text pins where the help wraps; rewrapping that
        // paragraph breaks this check.
        EXPECT_NE(run.out.find("delay between\nframes in 1/70 s"), std::string::npos);
        EXPECT_NE(run.out.find("speed 0 (no delay) 70"), std::string::npos);
    }
}

// Arguments that break one rule, and the fault text expected between the "kafto-view: " prefix and
// the closing hint.
struct UsageCase {
    std::vector<std::string> args;
    const char* problem;
};

TEST(ViewUsage, FaultsGoToStandardErrorWithStatus1) {
    // A sound file, so the fault reported is the one in the options. Options that exclude each
    // other are named in a fixed order: "--print-frames --raw" is still reported as "--raw and
    // --print-frames".
    const std::string file = decoder_fixture("uniform.fli").string();
    const UsageCase cases[] = {
        {{}, "no FILE given"},
        {{"--bogus", file}, "unknown option '--bogus'"},
        {{file, "other.fli"}, "more than one FILE: 'other.fli'"},
        {{file, "--png"}, "--png needs a value (DIR)"},
        {{file, "--png="}, "--png needs a value (DIR)"},
        {{file, "--html"}, "--html needs a value (OUT)"},
        {{file, "--fps"}, "--fps needs a value (N)"},
        {{"--fps", "0", file}, "--fps: '0' is not a frame rate"},
        {{"--fps", "12.5", file}, "--fps: '12.5' is not a frame rate"},
        {{"--raw", "--print-fps", file}, "--raw and --print-fps both write to standard output"},
        {{"--print-frames", "--raw", file},
         "--raw and --print-frames both write to standard output"},
        {{"--print-frames", "--print-fps", file},
         "--print-fps and --print-frames both write to standard output"},
        {{"--once", file}, "--once goes with --play"},
        {{"--frame=2", file}, "--frame goes with --play"},
        {{"--paused", file}, "--paused goes with --play"},
        {{"--play", "--frame", "-1", file}, "--frame: '-1' is not a record number"},
        {{"--play", "--frame=123456", file}, "--frame: '123456' is not a record number"},
        {{"--play", "--raw", file}, "--play and --raw do not go together"},
        {{"--play", "--html=x.html", file}, "--play and --html do not go together"},
        {{file, "--changes"}, "--changes needs a value (OUT)"},
        {{"--play", "--changes=x.png", file}, "--play and --changes do not go together"},
    };
    for (const auto& c : cases) {
        const ViewRun run = view(c.args);
        EXPECT_EQ(run.status, 1) << c.problem;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  std::string("kafto-view: ") + c.problem + "\nTry 'kafto-view --help'.\n");
    }
}

TEST(ViewUsage, MissingFileIsAnError) {
    const ViewRun run = view({"/nonexistent/show.FLI"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kafto-view: /nonexistent/show.FLI: cannot read: No such file or directory\n");
}

// The name has to start with a dash as typed, which a full path would not do, so the run happens
// inside the scratch folder.
TEST(ViewUsage, DoubleDashLetsAFileBeginWithADash) {
    ScratchDir dir;
    const fs::path file = dir.path() / "-show.FLI";
    fs::copy_file(decoder_fixture("uniform.fli"), file);
    const fs::path old = fs::current_path();
    fs::current_path(dir.path());
    const ViewRun run = view({"--quiet", "--", "-show.FLI"});
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked and before later tests run.
    fs::current_path(old);
    EXPECT_EQ(run.status, 0) << run.err;
}

// The figures hang together: each offset plus its length gives the next offset, from 128 + 7421 =
// 7549 up to 7971 + 27 = 7998, the file size. The packet bytes add up to 7295 + 14 + 275 + 0 =
// 7584, and speed 5 gives 70 / 5 = 14 frames per second.
TEST(ViewSummary, ShowsHeaderAndEveryRecord) {
    const std::string file = decoder_fixture("deltas.fli").string();
    const ViewRun run = view({file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "file    " + file + " (7998 bytes)\n" +
                           "frames  3 (4 frame records)\n"
                           "speed   5: 5/70 s between frames, 14 frames per second\n"
                           "size    7584 packet bytes\n"
                           "record   offset   length  chunks  packet bytes  banks\n"
                           "     0      128     7421      10          7295  0-9\n"
                           "     1     7549       60       2            14  0,9\n"
                           "     2     7609      362       4           275  0,3,8,9\n"
                           "     3     7971       27       1             0  9\n");
}

// Checked before any window opens: uniform.fli has two records, 0 and 1.
TEST(ViewPlay, FramePastTheLastRecordIsRefused) {
    // Record numbers count from 0, so 2, the number of records, is the lowest one out of range.
    const std::string file = decoder_fixture("uniform.fli").string();
    const ViewRun run = view({file, "--play", "--frame", "2"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "kafto-view: " + file + ": --frame 2: the file has 2 frame records, 0 to 1\n");
}

// A header speed of 0 is reported as no delay at 70 frames per second. With --fps the line still
// gives the stored speed and names the rate used instead, as the text that was typed.
TEST(ViewSummary, SpeedZeroAndFpsOverride) {
    const std::string file = decoder_fixture("uniform.fli").string();
    const ViewRun plain = view({file});
    EXPECT_NE(plain.out.find("\nspeed   0: no delay, 70 frames per second\n"), std::string::npos)
        << plain.out;
    const ViewRun forced = view({file, "--fps", "30000/1001"});
    EXPECT_NE(forced.out.find("\nspeed   0: no delay; shown at 30000/1001 frames per second "
                              "(--fps)\n"),
              std::string::npos)
        << forced.out;
}

// Bank 9 starts at pixel 294912, so a skip of 12287 lands on 307199, one past the bank's last
// pixel. The fault lies in record 2: records 0 and 1 have been read by then, and record 1 must be
// listed while record 2 must not.
TEST(ViewSummary, MalformedFileShowsTheRecordsBeforeTheFaultAndTheMessage) {
    const std::string file = decoder_fixture("skip_past_bank_end.fli").string();
    const std::string message = "kafto-view: " + file +
                                ": offset 7963 (0x1F1B): skip word of 12287 pixels moves to "
                                "pixel 307199, past pixel 307198, the last of bank 9\n";
    const ViewRun run = view({file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("\n     1     7549       60"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\n     2 "), std::string::npos) << run.out;
    EXPECT_EQ(run.err, message);

    // --quiet drops the summary but leaves the error message and the status as they were.
    const ViewRun quiet = view({"--quiet", file});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, message);
}

TEST(ViewSummary, QuietPrintsNothingForASoundFile) {
    const ViewRun run = view({"-q", decoder_fixture("deltas.fli").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

// The rate is 70 divided by the speed, in lowest terms and without a denominator of 1: speed 200
// gives 70/200 = 7/20, speed 5 gives 14. Speed 0 cannot be divided by and gives the same 70 as
// speed 1.
TEST(ViewFrameRate, SpeedIsTheDelayIn70thsOfASecond) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0, "70"}, {1, "70"}, {2, "35"}, {3, "70/3"}, {5, "14"}, {7, "10"}, {200, "7/20"},
    };
    for (const auto& [speed, rate] : cases) EXPECT_EQ(frame_rate(speed), rate) << speed;
}

TEST(ViewFrameRate, PrintFpsTakesTheHeaderOrTheOverride) {
    ScratchDir dir;
    auto bytes = read_bytes(decoder_fixture("uniform.fli"));
    // The fixture's speed is 0, so setting the low byte alone makes the field 3.
    bytes[16] = 3; // speed
    const fs::path file = dir.path() / "speed3.fli";
    write_bytes(file, bytes);
    EXPECT_EQ(view({file.string(), "--print-fps"}).out, "70/3\n");
    EXPECT_EQ(view({"--print-fps", "--fps", "25", file.string()}).out, "25\n");

    // The rate could be had from the header alone, yet a fault further on in the file must keep it
    // from being printed.
    const ViewRun bad = view({decoder_fixture("trailing_bytes.fli").string(), "--print-fps"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
}

// An accepted rate comes back as the text given. The limits show in the pairs: 999999 passes and
// 1000000 does not, 25 passes and 025 does not, and a fraction needs both parts and a denominator
// other than 0.
TEST(ViewFrameRate, AcceptsWholeNumbersAndFractions) {
    for (const char* good : {"1", "25", "30000/1001", "999999"}) {
        EXPECT_EQ(parse_frame_rate(good), good);
    }
    for (const char* bad : {"", "0", "025", "-5", "12.5", "1/0", "/3", "3/", "1000000", "2/3/4"}) {
        EXPECT_EQ(parse_frame_rate(bad), std::nullopt) << bad;
    }
}

TEST(ViewRaw, WritesEveryFrameAsStoredLittleEndianWords) {
    const fs::path file = decoder_fixture("deltas.fli");
    const ViewRun run = view({file.string(), "--raw"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const auto frames = decoded(file);
    // Four records of 640 x 480 pixels at two bytes each make 2,457,600 bytes. The size must match
    // before the loop below indexes into the output, hence ASSERT.
    ASSERT_EQ(run.out.size(), frames.size() * frame_pixels * 2);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            const std::size_t at = (f * frame_pixels + i) * 2;
            // The casts matter where char is signed: a byte such as 0x84 would otherwise widen to
            // a negative number and spoil the word.
            const unsigned word = static_cast<unsigned char>(run.out[at]) |
                                  static_cast<unsigned char>(run.out[at + 1]) << 8;
            ASSERT_EQ(word, frames[f][i]) << "frame " << f << " pixel " << i;
        }
    }
    // Bit 15 of pixel 307,198 in frame 2 is written as stored.
    EXPECT_EQ(static_cast<unsigned char>(run.out[(2 * frame_pixels + 307198) * 2 + 1]), 0x84);
}

// The ring frame is the last record, so --no-ring turns four frames into three and leaves the
// bytes before it unchanged. --print-frames has to follow the same rule, or its count would not
// match what --raw writes.
TEST(ViewRaw, NoRingLeavesOutTheLastRecordAndPrintFramesCountsWhatIsWritten) {
    const std::string file = decoder_fixture("deltas.fli").string(); // 4 records
    const ViewRun all = view({file, "--raw"});
    const ViewRun no_ring = view({file, "--raw", "--no-ring"});
    ASSERT_EQ(no_ring.status, 0) << no_ring.err;
    EXPECT_EQ(no_ring.out, all.out.substr(0, 3 * frame_pixels * 2));
    EXPECT_EQ(view({file, "--print-frames"}).out, "4\n");
    EXPECT_EQ(view({"--no-ring", file, "--print-frames"}).out, "3\n");
}

TEST(ViewRaw, AFileOfOneRecordHasNoRingFrameToLeaveOut) {
    ScratchDir dir;
    auto bytes = read_bytes(decoder_fixture("uniform.fli"));
    bytes.resize(7538); // the first record alone; the empty ring delta added no packet bytes
    // The header counts one frame fewer than there are records, so a single record goes with 0.
    bytes[6] = 0;       // frames
    const fs::path file = dir.path() / "one.fli";
    write_bytes(file, bytes);
    // Shows that the shortened file passes the check, so the counts below do not come from a
    // refused file.
    ASSERT_EQ(view({file.string(), "--quiet"}).status, 0);
    EXPECT_EQ(view({file.string(), "--no-ring", "--print-frames"}).out, "1\n");
    EXPECT_EQ(view({file.string(), "--no-ring", "--raw"}).out.size(), frame_pixels * 2);
}

// Two records can be read before the fault, but neither is written: the whole file is checked
// before the first frame goes out.
TEST(ViewRaw, MalformedFileWritesNoFrame) {
    const ViewRun run = view({decoder_fixture("frames_above_records.fli").string(), "--raw"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("offset 7565 (0x1D8D): the file ends after 2 frame records"),
              std::string::npos)
        << run.err;
}

// Five bits become eight by repeating the top three below them: 16 gives 128 + 4 = 132 and 31
// gives 248 + 7 = 255, so full intensity stays full.
TEST(ViewPng, WidensByBitReplication) {
    EXPECT_EQ(widen(0), 0);
    EXPECT_EQ(widen(1), 8);
    EXPECT_EQ(widen(16), 132);
    EXPECT_EQ(widen(31), 255);
}

TEST(ViewPng, FramesReadBackAsTheDecodedPictures) {
    ScratchDir dir;
    // Neither folder exists yet; the run has to create both levels.
    const fs::path out = dir.path() / "frames" / "deep";
    const fs::path file = decoder_fixture("deltas.fli");
    const ViewRun run = view({file.string(), "--quiet", "--png", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto frames = decoded(file);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.png", f);
        int width = 0;
        int height = 0;
        bool stored_rgb8 = false;
        const auto rgb = read_rgb_png(out / name, width, height, stored_rgb8);
        EXPECT_TRUE(stored_rgb8) << name;
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        ASSERT_EQ(rgb.size(), frame_pixels * 3) << name;
        for (std::size_t i = 0; i < frame_pixels; ++i) {
            const unsigned w = frames[f][i];
            // Red is in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. Masking with 31 drops
            // bit 15, so a pixel stored with that bit set has the same colour in the PNG as one
            // without it.
            ASSERT_EQ(rgb[3 * i], widen(w >> 10 & 31)) << name << " pixel " << i;
            ASSERT_EQ(rgb[3 * i + 1], widen(w >> 5 & 31)) << name << " pixel " << i;
            ASSERT_EQ(rgb[3 * i + 2], widen(w & 31)) << name << " pixel " << i;
        }
    }
    // Numbering starts at 0000, so four records end at frame0003.png.
    EXPECT_FALSE(fs::exists(out / "frame0004.png"));
}

TEST(ViewPng, UnwritableFolderIsAnError) {
    ScratchDir dir;
    // A plain file stands where a parent folder is needed, so making the folder fails whatever
    // permissions the user running the test has.
    const fs::path blocker = dir.path() / "file";
    write_bytes(blocker, Bytes{1});
    const std::string file = decoder_fixture("uniform.fli").string();
    const ViewRun run = view({file, "--quiet", "--png", (blocker / "frames").string()});
    EXPECT_EQ(run.status, 1);
    // Compares the start of the message up to the colon; the reason after it is left open.
    EXPECT_EQ(run.err.rfind("kafto-view: " + file + ": cannot make " +
                                (blocker / "frames").string() + ": ",
                            0),
              0u)
        << run.err;
}

} // namespace
