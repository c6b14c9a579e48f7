// SPDX-License-Identifier: MIT
#include "kafto-view/view.h"

#include "common/version.h"
#include "decoder/decoder.h"
#include "decoder/file_source.h"
#include "kafto-view/changes.h"
#include "kafto-view/output_files.h"
#include "kafto-view/playback.h"
#include "kafto-view/web_page.h"
#include "kafto-view/window.h"
#include "system/names.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <numeric>
#include <span>

namespace kafto::view {

namespace {

constexpr const char* program = "kafto-view";

struct Options {
    std::string file;
    bool quiet = false;
    bool raw = false;
    bool no_ring = false;
    bool print_fps = false;
    bool print_frames = false;
    bool help = false;
    bool version = false;
    std::string png_dir;
    std::string html_path;
    std::string changes_path;
    std::string fps; // empty: from the file's speed
    bool play = false;
    bool once = false;
    bool paused = false;
    std::optional<std::size_t> frame;
};

// Every option kafto-view takes, in the order --help lists them. Adding one takes a row
// here, a field in Options, for an option with a value a case in take_option, and an entry in
// man/kafto-view.1; the parser and the help text follow from the table.
enum class OptionName {
    quiet,
    png,
    raw,
    no_ring,
    html,
    changes,
    play,
    once,
    frame,
    paused,
    print_fps,
    print_frames,
    fps,
    help,
    version
};

struct OptionRow {
    OptionName name;
    const char* long_name;
    char short_name;      // 0: none
    const char* argument; // its name in the help text; nullptr: takes none
    const char* help;     // '\n' starts a continuation line
    bool Options::*flag;  // what an option without a value sets; nullptr for the others
};

constexpr OptionRow option_table[] = {
    {OptionName::quiet, "quiet", 'q', nullptr, "print nothing but problems", &Options::quiet},
    {OptionName::png, "png", 0, "DIR",
     "write every frame as an 8-bit RGB PNG:\nDIR/frame0000.png, frame0001.png, ...", nullptr},
    {OptionName::raw, "raw", 0, nullptr,
     "write every frame to standard output as a raw 640x480\nrgb555le picture, the pixel "
     "words as stored (rgb555le\nignores bit 15); prints no summary",
     &Options::raw},
    {OptionName::no_ring, "no-ring", 0, nullptr,
     "leave the ring frame out of --png and --raw: the last\nrecord, which only returns to the "
     "first picture, so that\na looping GIF or video shows every picture once a loop",
     &Options::no_ring},
    {OptionName::html, "html", 0, "OUT",
     "write OUT, one self-contained HTML page that plays the\nanimation in a web browser, "
     "opened from disk",
     nullptr},
    {OptionName::changes, "changes", 0, "OUT",
     "write OUT, a PNG of how often each pixel changes and\nof the bytes of each bank in each "
     "frame",
     nullptr},
    {OptionName::play, "play", 0, nullptr,
     "play the animation in a window, looping: Space pauses,\nthe arrow keys step one frame, "
     "Home and End go to the\nfirst and last, + and - change the speed, f fills the\nscreen, "
     "q or Escape quits",
     &Options::play},
    {OptionName::once, "once", 0, nullptr, "with --play: play every record once, then exit",
     &Options::once},
    {OptionName::frame, "frame", 0, "K", "with --play: start at record K, counted from 0", nullptr},
    {OptionName::paused, "paused", 0, nullptr, "with --play: start paused", &Options::paused},
    {OptionName::print_fps, "print-fps", 0, nullptr,
     "print only the frame rate, in the form ffmpeg's\n-framerate takes", &Options::print_fps},
    {OptionName::print_frames, "print-frames", 0, nullptr,
     "print only how many frames --png or --raw writes\n(one less with --no-ring)",
     &Options::print_frames},
    {OptionName::fps, "fps", 0, "N",
     "take N frames per second (a whole number or a fraction\nsuch as 30000/1001) instead of "
     "the rate the file's\nspeed gives",
     nullptr},
    {OptionName::help, "help", 'h', nullptr, "show this help", &Options::help},
    {OptionName::version, "version", 0, nullptr, "show the version", &Options::version},
};

constexpr const char* help_before_options =
    R"help(Usage: kafto-view [OPTION]... FILE

Checks an animation file that kafto wrote and shows its structure or its frames.
Without an option it prints the header's fields and one line per frame record: its
offset, length, chunk count, the banks it touches and its packet bytes.

)help";

constexpr const char* help_after_options = R"help(
The file does not say the unit of its speed: kafto-view takes it as the delay between
frames in 1/70 s, so speed 5 shows 14 frames per second and speed 0 (no delay) 70.

Every frame record is checked before anything is written. A malformed file gets one
message on standard error naming the byte offset of the fault, and exit status 1.
--play does not wait for the check: it plays the frames as it reads them and stops on
the last good one at a fault.

Make an MP4 (or a .gif) that loops right with ffmpeg:
  kafto-view show.FLI --raw --no-ring | ffmpeg -f rawvideo -pixel_format rgb555le \
    -video_size 640x480 -framerate "$(kafto-view show.FLI --print-fps)" -i - \
    -pix_fmt yuv420p show.mp4
)help";

// "  -q, --quiet" or "      --png=DIR": the option as --help shows it, before its text.
std::string option_synopsis(const OptionRow& row) {
    std::string text = row.short_name ? std::string("  -") + row.short_name + ", " : "      ";
    text += std::string("--") + row.long_name;
    if (row.argument) text += std::string("=") + row.argument;
    return text;
}

std::string help_text() {
    std::size_t column = 0;
    for (const OptionRow& row : option_table) {
        column = std::max(column, option_synopsis(row).size() + 2);
    }
    std::string text = help_before_options;
    for (const OptionRow& row : option_table) {
        std::string synopsis = option_synopsis(row);
        text += synopsis + std::string(column - synopsis.size(), ' ');
        for (const char* c = row.help; *c; ++c) {
            text += *c;
            if (*c == '\n') text += std::string(column, ' ');
        }
        text += '\n';
    }
    return text + help_after_options;
}

// getopt_long returns a long option's value: past every character, so that it never
// mistakes one for a short option.
constexpr int long_option_base = 256;

const OptionRow* row_of(int value) {
    for (const OptionRow& row : option_table) {
        const int index = static_cast<int>(&row - option_table);
        if (value == long_option_base + index || (row.short_name && value == row.short_name))
            return &row;
    }
    return nullptr;
}

// The name a user typed for row: "--png" (or "-q" when typed short).
std::string typed_name(const OptionRow& row, bool typed_short) {
    if (typed_short) return std::string("-") + row.short_name;
    return std::string("--") + row.long_name;
}

bool usage_error(std::ostream& err, const std::string& problem) {
    err << program << ": " << problem << "\nTry '" << program << " --help'.\n";
    return false;
}

// --raw, --print-fps and --print-frames each take standard output for themselves.
bool check_one_standard_output(const Options& options, std::ostream& err) {
    std::vector<std::string> writers;
    if (options.raw) writers.push_back("--raw");
    if (options.print_fps) writers.push_back("--print-fps");
    if (options.print_frames) writers.push_back("--print-frames");
    if (writers.size() < 2) return true;
    return usage_error(err, writers[0] + " and " + writers[1] + " both write to standard output");
}

// --once, --frame and --paused only mean something to the window player, which takes no
// other output.
bool check_play_options(const Options& options, std::ostream& err) {
    if (!options.play) {
        if (options.once) return usage_error(err, "--once goes with --play");
        if (options.frame) return usage_error(err, "--frame goes with --play");
        if (options.paused) return usage_error(err, "--paused goes with --play");
        return true;
    }
    const std::pair<bool, const char*> others[] = {
        {options.raw, "--raw"},
        {!options.png_dir.empty(), "--png"},
        {!options.html_path.empty(), "--html"},
        {!options.changes_path.empty(), "--changes"},
        {options.print_fps, "--print-fps"},
        {options.print_frames, "--print-frames"},
    };
    for (const auto& [given, name] : others) {
        if (given)
            return usage_error(err, std::string("--play and ") + name + " do not go together");
    }
    return true;
}

bool missing_value(const OptionRow& row, bool typed_short, std::ostream& err) {
    return usage_error(err, typed_name(row, typed_short) + " needs a value (" + row.argument + ")");
}

bool take_option(const OptionRow& row, const std::string& value, bool typed_short, Options& options,
                 std::ostream& err) {
    if (row.flag) {
        options.*row.flag = true;
        return true;
    }
    switch (row.name) {
    case OptionName::png:
        if (value.empty()) return missing_value(row, typed_short, err);
        options.png_dir = value;
        return true;
    case OptionName::html:
        if (value.empty()) return missing_value(row, typed_short, err);
        options.html_path = value;
        return true;
    case OptionName::changes:
        if (value.empty()) return missing_value(row, typed_short, err);
        options.changes_path = value;
        return true;
    case OptionName::frame:
        if (value.empty() || value.size() > 5 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
            return usage_error(err, "--frame: '" + value + "' is not a record number");
        }
        options.frame = std::stoul(value);
        return true;
    case OptionName::fps: {
        const auto rate = parse_frame_rate(value);
        if (!rate) return usage_error(err, "--fps: '" + value + "' is not a frame rate");
        options.fps = *rate;
        return true;
    }
    default:
        return true;
    }
}

// What getopt_long found wrong with the word at `word`: an unknown or ambiguous long name, an
// argument given to an option that takes none, or an unknown short letter.
bool option_error(int value, const char* word, std::ostream& err) {
    if (value == 0) {
        const std::string typed = std::string(word).substr(0, std::string(word).find('='));
        std::size_t matches = 0;
        for (const OptionRow& row : option_table) {
            matches += std::string("--").append(row.long_name).starts_with(typed) ? 1 : 0;
        }
        const char* kind = matches > 1 ? "ambiguous" : "unknown";
        return usage_error(err, std::string(kind) + " option '" + typed + "'");
    }
    if (value >= long_option_base) {
        return usage_error(err, typed_name(*row_of(value), false) + " takes no value");
    }
    return usage_error(err, std::string("unknown option '-") + static_cast<char>(value) + "'");
}

// Parses args as GNU tools do: options and FILE in any order, "--fps 24" or "--fps=24",
// bundled short options, unique prefixes of long names, "--" before a FILE that begins
// with '-'. Returns false after a usage error.
bool parse_args(const std::vector<std::string>& args, Options& options, std::ostream& err) {
    std::vector<option> long_options;
    std::string short_options = ":"; // report a missing argument as ':'
    for (const OptionRow& row : option_table) {
        const int index = static_cast<int>(&row - option_table);
        long_options.push_back({row.long_name, row.argument ? required_argument : no_argument,
                                nullptr, long_option_base + index});
        if (row.short_name)
            short_options += std::string(1, row.short_name) + (row.argument ? ":" : "");
    }
    long_options.push_back({nullptr, 0, nullptr, 0});

    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    optind = 0; // start afresh: run_view may run more than once in a process
    opterr = 0; // the messages are ours, on err
    for (;;) {
        const int found =
            getopt_long(argc, argv.data(), short_options.c_str(), long_options.data(), nullptr);
        if (found == -1) break;
        if (found == '?') return option_error(optopt, argv[optind - 1], err);
        if (found == ':') {
            return missing_value(*row_of(optopt), optopt < long_option_base, err);
        }
        const OptionRow& row = *row_of(found);
        if (!take_option(row, optarg ? optarg : "", found < long_option_base, options, err))
            return false;
        if (options.help || options.version) return true; // as GNU tools do, at once
    }
    for (int i = optind; i < argc; ++i) {
        if (!options.file.empty())
            return usage_error(err, "more than one FILE: '" + std::string(argv[i]) + "'");
        options.file = argv[i]; // getopt_long has moved the options before the operands
    }
    if (options.file.empty()) return usage_error(err, "no FILE given");
    return check_one_standard_output(options, err) && check_play_options(options, err);
}

// kafto upper-cases the file part of the name it writes ("anim" becomes ANIM.FLI), so a
// name that does not exist is tried that way too, by kafto's own rule, saying so, before it
// is reported missing.
void take_upper_cased_name(Options& options, std::ostream& err) {
    std::error_code ec;
    if (std::filesystem::exists(options.file, ec) || ec) return;
    const std::string upper = system::upper_case_file_name(options.file);
    if (upper == options.file || !std::filesystem::exists(upper, ec)) return;
    if (!options.quiet) {
        err << program << ": " << options.file << " does not exist; opening " << upper
            << " instead\n";
    }
    options.file = upper;
}

// "0-9", "0,3,8,9": runs of three or more banks shortened to a range.
std::string bank_list(const decoder::FrameInfo& info) {
    std::string text;
    const auto& chunks = info.chunk_list;
    for (std::size_t i = 0; i < chunks.size();) {
        std::size_t j = i;
        while (j + 1 < chunks.size() && chunks[j + 1].bank == chunks[j].bank + 1) ++j;
        if (!text.empty()) text += ',';
        if (j - i >= 2) {
            text += std::to_string(chunks[i].bank) + '-' + std::to_string(chunks[j].bank);
        } else {
            for (std::size_t k = i; k <= j; ++k) {
                text += std::to_string(chunks[k].bank) + (k < j ? "," : "");
            }
        }
        i = j + 1;
    }
    return text;
}

std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padded(std::uint64_t value, std::size_t width) {
    return padded(std::to_string(value), width);
}

// The summary's column widths: each as wide as its heading, and wider when the largest value
// the file can hold there needs it (offsets and lengths stay within the file's size, record
// numbers below the header's count), with a space before it. Known before the first record,
// so that lines go out as the records are read.
struct Columns {
    std::size_t record = 6, offset = 9, length = 9, chunks = 8, packet_bytes = 14;
};

Columns columns_for(const format::FileHeader& header, std::size_t file_size) {
    const auto room = [](std::size_t width, std::uint64_t largest) {
        return std::max(width, std::to_string(largest).size() + 1);
    };
    Columns c;
    c.record = room(c.record, header.frames);
    c.offset = room(c.offset, file_size);
    c.length = room(c.length, file_size);
    c.packet_bytes = room(c.packet_bytes, file_size);
    return c;
}

void print_header(const Options& options, const format::FileHeader& header, std::size_t file_size,
                  const Columns& c, std::ostream& out) {
    out << "file    " << options.file << " (" << file_size << " bytes)\n";
    out << "frames  " << header.frames << " (" << std::uint64_t{header.frames} + 1
        << " frame records)\n";
    out << "speed   " << header.speed;
    if (header.speed == 0) {
        out << ": no delay";
    } else {
        out << ": " << header.speed << "/70 s between frames";
    }
    if (options.fps.empty()) {
        out << ", " << frame_rate(header.speed) << " frames per second\n";
    } else {
        out << "; shown at " << options.fps << " frames per second (--fps)\n";
    }
    out << "size    " << header.size << " packet bytes\n";
    out << padded("record", c.record) << padded("offset", c.offset) << padded("length", c.length)
        << padded("chunks", c.chunks) << padded("packet bytes", c.packet_bytes) << "  banks\n";
}

void print_frame(std::size_t record, const decoder::FrameInfo& info, const Columns& c,
                 std::ostream& out) {
    out << padded(record, c.record) << padded(info.offset, c.offset)
        << padded(info.length, c.length) << padded(info.chunks, c.chunks)
        << padded(info.packet_bytes, c.packet_bytes) << "  " << bank_list(info) << '\n';
}

bool file_error(std::ostream& err, const Options& options, const std::string& problem) {
    err << program << ": " << options.file << ": " << problem << '\n';
    return false;
}

// The first pass: walks every record, printing the summary unless told not to.
bool check_file(const Options& options, decoder::ByteSource& file, format::FileHeader& header,
                std::ostream& out, std::ostream& err) {
    const bool summary =
        !options.quiet && !options.raw && !options.print_fps && !options.print_frames;
    decoder::Reader reader(file);
    decoder::Error error;
    if (!reader.read_header(header, error))
        return file_error(err, options, decoder::describe(error));
    const Columns columns = columns_for(header, file.size());
    if (summary) print_header(options, header, file.size(), columns, out);
    auto picture = std::make_unique<Picture>();
    decoder::FrameInfo info;
    for (;;) {
        switch (reader.next_frame(*picture, info, error)) {
        case decoder::Reader::Next::frame:
            if (summary) print_frame(reader.records() - 1, info, columns, out);
            break;
        case decoder::Reader::Next::end:
            return true;
        case decoder::Reader::Next::error:
            out.flush();
            return file_error(err, options, decoder::describe(error));
        }
    }
}

std::string png_name(const std::string& dir, std::size_t record) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%04zu.png", record);
    return (std::filesystem::path(dir) / name).string();
}

// What a failed write to standard output says: the system's reason where the stream's last
// write left one.
std::string raw_output_problem(int error) {
    std::string problem = "cannot write the raw frames to standard output";
    return error != 0 ? problem + ": " + std::strerror(error) : problem;
}

bool write_raw(const Picture& picture, std::ostream& out) {
    std::vector<char> bytes(frame_pixels * 2);
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        bytes[2 * i] = static_cast<char>(picture[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(picture[i] >> 8);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The frame records an export writes from a checked file: all of them, or with --no-ring all
// but the last, the ring frame that returns to the first picture. A file of one record has
// no ring frame.
std::size_t exported_frames(const Options& options, const format::FileHeader& header) {
    const std::size_t records = std::size_t{header.frames} + 1;
    return options.no_ring && records > 1 ? records - 1 : records;
}

// No frame's name may stand for the file being read: checked for all of them before the
// first is written, so that such an export writes nothing at all.
bool check_png_names(const Options& options, std::size_t frames, const system::FileId& input,
                     std::ostream& err) {
    std::string problem;
    for (std::size_t record = 0; record < frames; ++record) {
        if (!check_not_input(png_name(options.png_dir, record), input, problem))
            return file_error(err, options, problem);
    }
    return true;
}

// The second pass, over a file already checked: hands every frame to the outputs asked for.
bool export_frames(const Options& options, decoder::FileSource& file, std::ostream& out,
                   std::ostream& err) {
    if (!options.png_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.png_dir, ec);
        if (ec)
            return file_error(err, options, "cannot make " + options.png_dir + ": " + ec.message());
    }
    // The file was sound in the first pass; a fault now is a read that failed (or a file
    // changed in between), and the export must not end as if it had written every frame.
    decoder::Reader reader(file);
    format::FileHeader header;
    decoder::Error error;
    if (!reader.read_header(header, error))
        return file_error(err, options, decoder::describe(error));
    auto picture = std::make_unique<Picture>();
    decoder::FrameInfo info;
    const std::size_t frames = exported_frames(options, header);
    if (!options.png_dir.empty() && !check_png_names(options, frames, file.identity(), err))
        return false;
    while (reader.records() < frames) {
        if (reader.next_frame(*picture, info, error) != decoder::Reader::Next::frame) {
            out.flush();
            return file_error(err, options, decoder::describe(error));
        }
        const std::size_t record = reader.records() - 1;
        if (!options.png_dir.empty()) {
            std::string problem;
            if (!write_png(png_name(options.png_dir, record), *picture, file.identity(), problem)) {
                return file_error(err, options, problem);
            }
        }
        errno = 0;
        if (options.raw && !write_raw(*picture, out))
            return file_error(err, options, raw_output_problem(errno));
    }
    errno = 0;
    out.flush();
    if (options.raw && !out) return file_error(err, options, raw_output_problem(errno));
    return true;
}

} // namespace

std::string frame_rate(std::uint16_t speed) {
    if (speed == 0) return "70";
    const unsigned common = std::gcd(70u, unsigned{speed});
    const unsigned num = 70 / common;
    const unsigned den = speed / common;
    return den == 1 ? std::to_string(num) : std::to_string(num) + '/' + std::to_string(den);
}

std::optional<std::string> parse_frame_rate(const std::string& text) {
    const auto whole = [](const std::string& part) {
        if (part.empty() || part.size() > 6 || part[0] == '0') return false;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    };
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        if (!whole(text)) return std::nullopt;
    } else if (!whole(text.substr(0, slash)) || !whole(text.substr(slash + 1))) {
        return std::nullopt;
    }
    return text;
}

std::uint8_t widen(unsigned channel) {
    channel &= 31;
    return static_cast<std::uint8_t>(channel << 3 | channel >> 2);
}

void to_rgb(PictureView picture, std::vector<std::uint8_t>& rgb) {
    rgb.resize(frame_pixels * 3);
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        const unsigned word = picture[i];
        rgb[3 * i] = widen(word >> 10);
        rgb[3 * i + 1] = widen(word >> 5);
        rgb[3 * i + 2] = widen(word);
    }
}

namespace {

// The largest file --html takes: the page holds it as base64 text, and a browser's strings
// end not far above 512 million characters.
constexpr std::size_t max_web_page_animation = std::size_t{256} << 20;

// The page holds the whole file, so it is read whole here (a file already checked).
bool write_html(const Options& options, decoder::FileSource& file, std::ostream& err) {
    if (file.size() > max_web_page_animation) {
        return file_error(err, options,
                          "--html: the file has " + std::to_string(file.size()) +
                              " bytes, more than a web page can hold (" +
                              std::to_string(max_web_page_animation) + ")");
    }
    std::span<const std::uint8_t> bytes;
    std::string problem;
    try {
        if (!file.read(0, file.size(), bytes, problem)) return file_error(err, options, problem);
    } catch (const std::bad_alloc&) {
        return file_error(err, options,
                          "--html: no memory to hold the file's " + std::to_string(file.size()) +
                              " bytes");
    }
    const std::string name = std::filesystem::path(options.file).filename().string();
    if (!write_web_page(options.html_path, name, bytes, file.identity(), problem)) {
        return file_error(err, options, problem);
    }
    return true;
}

// A second pass over a checked file.
bool write_changes(const Options& options, decoder::FileSource& file, std::ostream& err) {
    std::vector<std::uint8_t> rgb;
    decoder::Error error;
    if (!changes_picture(file, rgb, error))
        return file_error(err, options, decoder::describe(error));
    std::string problem;
    if (!write_rgb_png(options.changes_path, changes_width, changes_height, std::move(rgb),
                       file.identity(), problem))
        return file_error(err, options, problem);
    return true;
}

bool display_named() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

// Plays as the records are decoded, without checking the whole file first, so that a long
// file starts at once; a fault stops the picture where it stands.
int play_file(const Options& options, decoder::ByteSource& file, std::ostream& err) {
    RecordDecoder record_decoder(file);
    format::FileHeader header;
    if (!record_decoder.open(header)) {
        file_error(err, options, decoder::describe(record_decoder.error()));
        return 1;
    }
    WindowRequest request;
    request.file_name = std::filesystem::path(options.file).filename().string();
    request.settings.records = record_decoder.records();
    request.settings.start = options.frame.value_or(0);
    request.settings.once = options.once;
    request.settings.paused = options.paused;
    request.settings.rate =
        frame_rate_value(options.fps.empty() ? frame_rate(header.speed) : options.fps);
    if (request.settings.start >= record_decoder.records()) {
        file_error(err, options,
                   "--frame " + std::to_string(request.settings.start) + ": the file has " +
                       std::to_string(record_decoder.records()) + " frame records, 0 to " +
                       std::to_string(record_decoder.records() - 1));
        return 1;
    }
    if (window_player_built() && !display_named()) {
        err << program << ": --play needs a display, but neither DISPLAY nor WAYLAND_DISPLAY "
            << "is set; look with --html OUT, --png DIR or --raw instead\n";
        return 1;
    }
    return play_in_window(record_decoder, request,
                          program + std::string(": ") + options.file + ": ", err);
}

int view_file(const Options& options, std::ostream& out, std::ostream& err) {
    decoder::FileSource file;
    std::string problem;
    if (!file.open(options.file, problem)) {
        file_error(err, options, "cannot read: " + problem);
        return 1;
    }
    if (options.play) return play_file(options, file, err);
    // A signal that ends the run removes an unfinished output file with a name of its own.
    if (!options.png_dir.empty() || !options.html_path.empty()) system::install_signal_handling();
    format::FileHeader header;
    if (!check_file(options, file, header, out, err)) return 1;
    if (options.print_fps) {
        out << (options.fps.empty() ? frame_rate(header.speed) : options.fps) << '\n';
        return 0;
    }
    if (options.print_frames) {
        out << exported_frames(options, header) << '\n';
        return 0;
    }
    if (options.raw || !options.png_dir.empty()) {
        if (!export_frames(options, file, out, err)) return 1;
    }
    if (!options.html_path.empty() && !write_html(options, file, err)) return 1;
    if (!options.changes_path.empty() && !write_changes(options, file, err)) return 1;
    return 0;
}

} // namespace

namespace {

int run_options(Options& options, std::ostream& out, std::ostream& err) {
    errno = 0; // what a failed write to standard output leaves, for its message
    if (options.help) {
        out << help_text();
        return 0;
    }
    if (options.version) {
        out << program << " (kafto) " << version << '\n';
        return 0;
    }
    take_upper_cased_name(options, err);
    errno = 0;
    // Reading takes one record's bytes and a few pictures, whatever the file's size; when even
    // that is not to be had, say so rather than abort.
    try {
        return view_file(options, out, err);
    } catch (const std::bad_alloc&) {
        out.flush();
        file_error(err, options, "out of memory");
        return 1;
    }
}

} // namespace

int run_view(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    if (!parse_args(args, options, err)) return 1;
    const int status = run_options(options, out, err);
    // The summary, --help and --print-fps are the run's whole result: when standard output
    // cannot take them (a full disk), the run has failed. (--raw says so itself, with the
    // file's name.)
    out.flush();
    if (status == 0 && !out) {
        const int error = errno;
        err << program << ": cannot write to standard output"
            << (error != 0 ? std::string(": ") + std::strerror(error) : "") << '\n';
        return 1;
    }
    return status;
}

} // namespace kafto::view
