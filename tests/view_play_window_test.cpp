// SPDX-License-Identifier: MIT
// kafto-view --play in a real window on a virtual X screen of 1280 x 960, where the window
// opens at twice the picture's size and fills the screen: a screenshot (ImageMagick's
// import) holds exactly kafto-view --png's frame, each pixel doubled; keys sent with
// xdotool step the frame; --once ends by itself; a damaged file stops at its fault. Skips,
// saying so, where Xvfb, xdotool or import is missing (fails instead where
// KAFTO_REQUIRE_WINDOW_TEST is set, as CI sets it). Without a display, or with one that does
// not answer, or without SDL, --play says so. Only a run that opens a window loads SDL.
#include "decoder/decoder.h"
#include "support/decoder_support.h"
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

namespace fs = std::filesystem;
using kafto::testing::child_has_ended;
using kafto::testing::decoder_fixture;
using kafto::testing::have_program;
using kafto::testing::read_file;
using kafto::testing::read_rgb_png;
using kafto::testing::run_kafto;
using kafto::testing::run_kafto_view;
using kafto::testing::RunningKafto;
using kafto::testing::RunResult;
using kafto::testing::ScratchDir;
using kafto::testing::shell_output;
using kafto::testing::write_file;
using std::chrono::milliseconds;
using std::chrono::seconds;

kafto::testing::RunOptions short_run() {
    kafto::testing::RunOptions options;
    options.timeout = std::chrono::seconds(120);
    return options;
}

constexpr int screen_width = 1280;
constexpr int screen_height = 960;

// An Xvfb server on a display number it picks itself (-displayfd), stopped by its process
// id. The test process, and so every program it starts, takes it as DISPLAY.
class VirtualScreen {
  public:
    VirtualScreen() {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_ends[0]);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(pipe_ends[1]);
            const std::string size =
                std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
            // -br: a black root window, so that the screen beside a smaller window is black.
            // -noreset: the server would otherwise reset each time its last client leaves, as
            // every xdotool call does, and a player connecting meanwhile would find no display.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-br",
                   "-noreset", "-nolisten", "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipe_ends[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(pipe_ends[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipe_ends[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    ~VirtualScreen() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        unsetenv("DISPLAY");
    }
    VirtualScreen(const VirtualScreen&) = delete;
    VirtualScreen& operator=(const VirtualScreen&) = delete;

    // Whether the server started and still runs.
    bool running() const { return !display_.empty() && !child_has_ended(pid_); }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The X, GL and D-Bus libraries under SDL keep some memory to the end of the process, which
// LeakSanitizer would report of every kafto-view that started SDL in a sanitizer build; the
// leaks of our own code are the other tests' to find.
void ignore_leaks_of_window_libraries() {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string before = asan && *asan ? std::string(asan) + ":" : "";
    setenv("ASAN_OPTIONS", (before + "detect_leaks=0").c_str(), 1);
}

class PlayWindow : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!have_program(tool)) {
                skip_reason_ = std::string(tool) + " is not installed";
                return;
            }
        }
        if (!KAFTO_WINDOW_PLAYER) {
            skip_reason_ = "this kafto-view was built without SDL2";
            return;
        }
        ignore_leaks_of_window_libraries();
        screen_ = new VirtualScreen;
        if (!screen_->running()) skip_reason_ = "Xvfb did not start";
    }
    static void TearDownTestSuite() {
        delete screen_;
        screen_ = nullptr;
    }
    void SetUp() override {
        if (!skip_reason_.empty() && std::getenv("KAFTO_REQUIRE_WINDOW_TEST")) {
            FAIL() << skip_reason_ << ", and KAFTO_REQUIRE_WINDOW_TEST is set";
        }
        if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
        ASSERT_EQ(run_kafto(dir_.path(), {"--", walk_images(), "walk"}).exit_status, 0);
        ASSERT_EQ(run_kafto_view(dir_.path(), {"WALK.FLI", "--png", "png"}).exit_status, 0);
    }

    static std::string walk_images() {
        return (fs::path(KAFTO_SOURCE_DIR) / "examples" / "walk" / "F*.TGA").string();
    }

    // How long a wait for the window may last: generous, since a loaded machine or a
    // sanitizer build can take many seconds to bring up SDL and the X libraries, and a wait
    // that succeeds ends at once.
    static constexpr seconds window_wait{60};

    // The title of the player's window, once there is one whose title starts with name, or
    // what went wrong: that the player ended (with what it said) or that the X server did.
    std::string title(RunningKafto& player, const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + window_wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string found = shell_output("xdotool search --name '^" + name +
                                                   "  ' getwindowname %@ 2>/dev/null");
            if (!found.empty()) return found.substr(0, found.find('\n'));
            if (player.ended()) {
                const RunResult result = player.finish();
                return "(no window: kafto-view ended with status " +
                       std::to_string(result.exit_status) + ", saying: " + result.err + ")";
            }
            if (!screen_->running()) return "(no window: Xvfb ended)";
            std::this_thread::sleep_for(milliseconds(50));
        }
        return "(no window after " + std::to_string(window_wait.count()) + " s)";
    }

    // Waits for the title to become expected; returns the title it last had.
    std::string await_title(RunningKafto& player, const std::string& expected) {
        const std::string name = expected.substr(0, expected.find("  "));
        const auto deadline = std::chrono::steady_clock::now() + window_wait;
        std::string now;
        while (std::chrono::steady_clock::now() < deadline) {
            now = title(player, name);
            if (now == expected || now.starts_with("(no window")) return now;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return now;
    }

    // Focuses the window whose title starts with name, then types keys on the keyboard (XTEST),
    // as a user would. Chained after the search, xdotool would send them to that window as
    // synthetic events instead when it finds the focus elsewhere, and those were lost at times.
    static void press(const std::string& keys, const std::string& name = "WALK.FLI") {
        std::system(("xdotool search --name '^" + name +
                     "  ' windowfocus --sync >/dev/null 2>&1 && xdotool key " + keys +
                     " >/dev/null 2>&1")
                        .c_str());
    }

    // The screen that shows --png's frame for record at a whole scale from (x, y), the rest
    // black.
    std::vector<std::uint8_t> screen_with(std::size_t record, int scale, int x, int y) {
        char name[32];
        std::snprintf(name, sizeof name, "frame%04zu.png", record);
        int width = 0, height = 0;
        bool rgb8 = false;
        const auto rgb = read_rgb_png(dir_ / "png" / name, width, height, rgb8);
        std::vector<std::uint8_t> screen(std::size_t{screen_width} * screen_height * 3, 0);
        for (int row = 0; row < height * scale; ++row) {
            for (int column = 0; column < width * scale; ++column) {
                const std::size_t to = (std::size_t(y + row) * screen_width + x + column) * 3;
                const std::size_t from = (std::size_t(row / scale) * width + column / scale) * 3;
                for (int c = 0; c < 3; ++c) screen[to + c] = rgb[from + c];
            }
        }
        return screen;
    }

    // The frame filling the screen, each pixel doubled each way.
    std::vector<std::uint8_t> doubled_png(std::size_t record) {
        return screen_with(record, 2, 0, 0);
    }

    // How many pixels of the screen differ from expected, the last of the tries made until
    // they agree or the wait ends (the window draws just after its title changes).
    std::size_t pixels_off(const std::vector<std::uint8_t>& expected) {
        std::size_t off = SIZE_MAX;
        const auto deadline = std::chrono::steady_clock::now() + window_wait;
        while (off != 0 && std::chrono::steady_clock::now() < deadline) {
            const fs::path shot = dir_ / "shot.png";
            std::system(("import -window root 'PNG24:" + shot.string() + "' 2>/dev/null").c_str());
            int width = 0, height = 0;
            bool rgb8 = false;
            const auto rgb = read_rgb_png(shot, width, height, rgb8);
            if (width != screen_width || height != screen_height) continue;
            off = 0;
            for (std::size_t i = 0; i < rgb.size(); i += 3) {
                off += rgb[i] != expected[i] || rgb[i + 1] != expected[i + 1] ||
                               rgb[i + 2] != expected[i + 2]
                           ? 1
                           : 0;
            }
            if (off != 0) std::this_thread::sleep_for(milliseconds(100));
        }
        return off;
    }

    RunningKafto play(const std::vector<std::string>& args) {
        return RunningKafto(KAFTO_VIEW_BINARY, dir_.path(), args);
    }

    static inline VirtualScreen* screen_ = nullptr;
    static inline std::string skip_reason_;
    ScratchDir dir_;
};

TEST_F(PlayWindow, PausedFrameShowsThePngFrameDoubled) {
    for (const std::size_t record : {0u, 3u, 8u}) {
        RunningKafto player =
            play({"WALK.FLI", "--play", "--paused", "--frame", std::to_string(record)});
        const std::string expected = "WALK.FLI  " + std::to_string(record) + "/9  paused";
        EXPECT_EQ(await_title(player, expected), expected);
        EXPECT_EQ(pixels_off(doubled_png(record)), 0u) << "record " << record;
        press("q");
        const RunResult result = player.finish(window_wait);
        EXPECT_EQ(result.exit_status, 0) << result.err;
    }
}

// Right from record 7 to the ring frame, on to record 1, then left back across the ring.
TEST_F(PlayWindow, ArrowKeysStepAcrossTheRingFrame) {
    RunningKafto player = play({"WALK.FLI", "--play", "--paused", "--frame", "7"});
    ASSERT_EQ(await_title(player, "WALK.FLI  7/9  paused"), "WALK.FLI  7/9  paused");
    const struct {
        const char* key;
        std::size_t record;
    } steps[] = {{"Right", 8}, {"Right", 1}, {"Left", 0}, {"Left", 8}, {"Home", 0}};
    for (const auto& step : steps) {
        press(step.key);
        const std::string expected = "WALK.FLI  " + std::to_string(step.record) + "/9  paused";
        EXPECT_EQ(await_title(player, expected), expected) << step.key;
        if (step.record == 1) {
            EXPECT_EQ(pixels_off(doubled_png(1)), 0u);
        }
    }
    press("space");
    EXPECT_EQ(title(player, "WALK.FLI").find("paused"), std::string::npos);
    press("Escape");
    EXPECT_EQ(player.finish(window_wait).exit_status, 0);
}

// 1000 x 700 holds the picture once, centred: at (180, 110), black around it.
TEST_F(PlayWindow, ResizedWindowShowsThePictureAtAWholeScaleCentred) {
    RunningKafto player = play({"WALK.FLI", "--play", "--paused", "--frame", "2"});
    ASSERT_EQ(await_title(player, "WALK.FLI  2/9  paused"), "WALK.FLI  2/9  paused");
    std::system("xdotool search --name '^WALK.FLI  ' windowsize --sync 1000 700 >/dev/null 2>&1");
    EXPECT_EQ(pixels_off(screen_with(2, 1, 180, 110)), 0u);
    press("q");
    EXPECT_EQ(player.finish(window_wait).exit_status, 0);
}

TEST_F(PlayWindow, OnceEndsByItselfWithStatus0) {
    const RunResult result =
        run_kafto_view(dir_.path(), {"WALK.FLI", "--play", "--once", "--fps", "30"}, short_run());
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
}

// skip_past_bank_end.fli: records 0 and 1 are good, record 2 of 4 faults at 7963.
TEST_F(PlayWindow, DamagedFileStopsAtTheFaultAndEndsWithStatus1) {
    const std::string file = decoder_fixture("skip_past_bank_end.fli").string();
    const std::string message = "offset 7963 (0x1F1B): skip word of 12287 pixels moves to pixel "
                                "307199, past pixel 307198, the last of bank 9";
    const std::string line = "kafto-view: " + file + ": " + message + "\n";

    const RunResult once = run_kafto_view(dir_.path(), {file, "--play", "--once"}, short_run());
    EXPECT_EQ(once.exit_status, 1);
    EXPECT_NE(once.err.find(line), std::string::npos) << once.err;

    RunningKafto player = play({file, "--play"});
    const std::string expected = "skip_past_bank_end.fli  1/4  " + message;
    EXPECT_EQ(await_title(player, expected), expected);
    press("q", "skip_past_bank_end.fli");
    const RunResult closed = player.finish(window_wait);
    EXPECT_EQ(closed.exit_status, 1);
    EXPECT_NE(closed.err.find(line), std::string::npos) << closed.err;
}

// The walk cut short inside record 0: no picture was ever whole, so the window stays black
// and its title gives the message but no frame number; the run ends with status 1.
TEST_F(PlayWindow, UndecodableFirstRecordShowsBlackAndTheMessage) {
    const std::string walk = read_file(dir_ / "WALK.FLI");
    write_file(dir_ / "cut.fli", walk.substr(0, 20000));
    const std::string message = "offset 10772 (0x2A14): chunk size 17235 runs past the end of "
                                "the file: 9222 bytes follow the chunk header";
    RunningKafto player = play({"cut.fli", "--play"});
    const std::string expected = "cut.fli  " + message;
    EXPECT_EQ(await_title(player, expected), expected);
    EXPECT_EQ(pixels_off(std::vector<std::uint8_t>(std::size_t{screen_width} * screen_height * 3)),
              0u);
    press("q", "cut.fli");
    const RunResult closed = player.finish(window_wait);
    EXPECT_EQ(closed.exit_status, 1);
    EXPECT_EQ(closed.err, "kafto-view: cut.fli: " + message + "\n");
}

// Without a display to show the window on, whether none is named or the named one does not
// answer, --play ends at once with one line that says where else to look, and status 1.
TEST(PlayWithoutDisplay, SaysHowElseToLookWithStatus1) {
    ignore_leaks_of_window_libraries();
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        unsetenv(name);
    }
    const struct {
        const char* display; // nullptr: DISPLAY unset
        const char* said;    // where the window player is built
    } cases[] = {{nullptr, "DISPLAY"}, {":63999", "no display answered (DISPLAY=:63999)"}};
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        const RunResult result = run_kafto_view(
            fs::temp_directory_path(), {decoder_fixture("deltas.fli").string(), "--play", "--once"},
            short_run());
        unsetenv("DISPLAY");
        const std::string where = c.display ? c.display : "no DISPLAY";

        EXPECT_FALSE(result.timed_out) << where;
        EXPECT_EQ(result.exit_status, 1) << where;
        EXPECT_EQ(result.out, "") << where;
        ASSERT_FALSE(result.err.empty()) << where;
        const std::string last_line =
            result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
        EXPECT_TRUE(last_line.starts_with("kafto-view: ")) << result.err;
        // Only SDL's libraries, probing, may say more before it.
        if (!c.display) {
            EXPECT_EQ(last_line, result.err);
        }
        for (const char* other : {"--html", "--png", "--raw"}) {
            EXPECT_NE(last_line.find(other), std::string::npos) << result.err;
        }
        if (KAFTO_WINDOW_PLAYER) {
            EXPECT_NE(last_line.find(c.said), std::string::npos) << result.err;
        }
    }
    for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
}

#ifdef KAFTO_VIEW_WITHOUT_SDL
// SDL2 is not linked: kafto-view opens it when --play opens a window, so a run that opens
// none never loads it or the libraries under it.
TEST(WindowLibrary, LoadedOnlyByARunThatOpensAWindow) {
    const std::string needed = kafto::testing::shell_output("readelf -d '" KAFTO_VIEW_BINARY "'");
    ASSERT_NE(needed.find("(NEEDED)"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libSDL2"), std::string::npos) << needed;

    // The dynamic loader's own account of every file it loads, on standard error; a display
    // that does not answer, so that the window player gives up once SDL is loaded.
    kafto::testing::RunOptions traced = short_run();
    traced.command_prefix = {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:63999", "LD_DEBUG=files"};
    const std::string sdl = "file=" KAFTO_SDL2_SONAME " ";
    const std::string file = decoder_fixture("deltas.fli").string();
    const RunResult summary = run_kafto_view(fs::temp_directory_path(), {file}, traced);
    EXPECT_EQ(summary.exit_status, 0) << summary.err;
    EXPECT_EQ(summary.err.find(sdl), std::string::npos) << summary.err;
    ignore_leaks_of_window_libraries();
    const RunResult play =
        run_kafto_view(fs::temp_directory_path(), {file, "--play", "--once"}, traced);
    EXPECT_EQ(play.exit_status, 1) << play.err;
    EXPECT_NE(play.err.find(sdl), std::string::npos) << play.err;
}

// Where SDL cannot be loaded, --play says so, naming the library and the dynamic loader's
// reason, and how else to look, as where no display answers.
TEST(WindowLibrary, UnloadableLibrarySaysHowElseToLook) {
    kafto::testing::RunOptions with_display = short_run();
    with_display.command_prefix = {"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=:63999"};
    const RunResult r = kafto::testing::run_program(
        KAFTO_VIEW_WITHOUT_SDL, fs::temp_directory_path(),
        {decoder_fixture("deltas.fli").string(), "--play", "--once"}, with_display);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kafto-view: cannot open a window: can't load "
                                  "libSDL2-2.0.so.0.not-installed ("))
        << r.err;
    EXPECT_NE(r.err.find("cannot open shared object file"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("); look with --html OUT, --png DIR or --raw instead\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
#endif

} // namespace
