/*
 * Validates an animation file held in memory, then shows its structure, its frame rate, or its
 * frames as PNG files or raw pixels. run_view drives it: it parses the arguments, loads the file
 * and lets check_file walk the records. Only when that walk succeeds does it print the rate or
 * call export_frames, which decodes the same bytes again with a new Reader. The helpers report
 * failure by returning false; read_file and write_png also fill a problem text for their caller to
 * print, and run_view turns failures into exit status 1.
 */
#include "player/view.h"

#include "player/player.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <span>

namespace kafto::player {

namespace {

constexpr const char* program = "kafto-view";

// A raw string, so the backslash that continues the ffmpeg command is printed as typed.
constexpr const char* help_text =
    R"help(Usage: kafto-view [--quiet] [--png DIR] [--raw] [--fps N] [--print-fps] FILE

Checks an animation file that kafto wrote and shows its structure or its frames.

  (no option)   print the header's fields and one line per frame record: its offset,
                length, chunk count, the banks it touches and its packet bytes
  --quiet       print nothing but problems
  --png DIR     write every frame as an 8-bit RGB PNG: DIR/frame0000.png, frame0001.png, ...
  --raw         write every frame to standard output as a raw 640x480 rgb555le picture,
                the pixel words as stored (rgb555le ignores bit 15); prints no summary
  --print-fps   print only the frame rate, in the form ffmpeg's -framerate takes
  --fps N       take N frames per second (a whole number or a fraction such as 30000/1001)
                instead of the rate the file's speed gives
  -h, --help    show this help

The file does not say the unit of its speed: kafto-view takes it as the delay between
frames in 1/70 s, so speed 5 shows 14 frames per second and speed 0 (no delay) 70.

Every frame record is checked before anything is written. A malformed file gets one
message on standard error naming the byte offset of the fault, and exit status 1.

Make an MP4 (or a .gif) with ffmpeg:
  kafto-view show.FLI --raw | ffmpeg -f rawvideo -pixel_format rgb555le -video_size 640x480 \
    -framerate "$(kafto-view show.FLI --print-fps)" -i - -pix_fmt yuv420p show.mp4
)help";

struct Options {
    std::string file;
    bool quiet = false;
    bool raw = false;
    bool print_fps = false;
    // Empty means no PNG output; parse_args refuses an empty DIR, so the two cannot be confused.
    std::string png_dir;
    // Kept as text up to the output, so that a fraction such as 30000/1001 is not rounded.
    std::string fps; // empty: from the file's speed
};

// Returns false so that parse_args can report and fail in one statement; file_error works the same
// way.
bool usage_error(std::ostream& err, const std::string& problem) {
    err << program << ": " << problem << "\nTry '" << program << " --help'.\n";
    return false;
}

// Returns false after a usage error; sets help when --help was asked for.
bool parse_args(const std::vector<std::string>& args, Options& options, bool& help,
                std::ostream& err) {
    bool files_only = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is too short to be an option and counts as a file name, as does any argument
        // after "--".
        const bool option = !files_only && arg.size() > 1 && arg[0] == '-';
        if (!option) {
            if (!options.file.empty()) return usage_error(err, "more than one FILE: '" + arg + "'");
            options.file = arg;
            continue;
        }
        const bool has_value = i + 1 < args.size();
        if (arg == "--") {
            files_only = true;
        } else if (arg == "-h" || arg == "--help") {
            help = true;
            // Stops here, so that help needs no FILE and later arguments go unchecked; a mistake
            // before it is still reported.
            return true;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--raw") {
            options.raw = true;
        } else if (arg == "--print-fps") {
            options.print_fps = true;
        } else if (arg == "--png") {
            if (!has_value || args[i + 1].empty()) return usage_error(err, "--png needs a DIR");
            options.png_dir = args[++i];
        } else if (arg == "--fps") {
            if (!has_value) return usage_error(err, "--fps needs a frame rate N");
            // The increment consumes the value, so args[i] in the message below is the rejected
            // rate, not "--fps".
            const auto rate = parse_frame_rate(args[++i]);
            if (!rate) return usage_error(err, "--fps: '" + args[i] + "' is not a frame rate");
            options.fps = *rate;
        } else {
            return usage_error(err, "unknown option '" + arg + "'");
        }
    }
    if (options.file.empty()) return usage_error(err, "no FILE given");
    if (options.raw && options.print_fps) {
        return usage_error(err, "--raw and --print-fps both write to standard output");
    }
    return true;
}

// Appends blocks of 64 KiB until one comes back short, so the size need not be known beforehand.
// After a failure, bytes may hold the part that was read.
bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& problem) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        problem = std::strerror(errno);
        return false;
    }
    std::vector<std::uint8_t> block(1 << 16);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file);
        bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        // A short count means either the end of the file or an error; ferror below tells which.
        if (got < block.size()) break;
    }
    const bool failed = std::ferror(file) != 0;
    // Taken before fclose, which may change errno.
    if (failed) problem = std::strerror(errno);
    std::fclose(file);
    return !failed;
}

// "0-9", "0,3,8,9": runs of three or more banks shortened to a range.
std::string bank_list(const FrameInfo& info) {
    std::string text;
    const auto& chunks = info.chunk_list;
    for (std::size_t i = 0; i < chunks.size();) {
        // Chunks i to j form one run of consecutive banks in stored order. A repeated or lower
        // bank starts a new run.
        std::size_t j = i;
        while (j + 1 < chunks.size() && chunks[j + 1].bank == chunks[j].bank + 1) ++j;
        if (!text.empty()) text += ',';
        // Banks 0, 1, 2, 8, 9 form two runs: the first has j - i = 2 and prints as "0-2", the
        // second has j - i = 1 and prints as "8,9".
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

// Text wider than its column is returned whole: the line shifts, but no digit is lost.
std::string padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padded(std::uint64_t value, std::size_t width) {
    return padded(std::to_string(value), width);
}

void print_header(const Options& options, const FileHeader& header, std::size_t file_size,
                  std::ostream& out) {
    out << "file    " << options.file << " (" << file_size << " bytes)\n";
    // The file holds one record more than the header's frame count. The count is widened before
    // the addition, so that the top value of a narrower type does not wrap.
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
    out << "record   offset   length  chunks  packet bytes  banks\n";
}

// The widths 6, 9, 9, 8 and 14 match the column titles print_header writes; change both together.
void print_frame(std::size_t record, const FrameInfo& info, std::ostream& out) {
    out << padded(record, 6) << padded(info.offset, 9) << padded(info.length, 9)
        << padded(info.chunks, 8) << padded(info.packet_bytes, 14) << "  " << bank_list(info)
        << '\n';
}

bool file_error(std::ostream& err, const Options& options, const std::string& problem) {
    err << program << ": " << options.file << ": " << problem << '\n';
    return false;
}

// The first pass: walks every record, printing the summary unless told not to.
bool check_file(const Options& options, std::span<const std::uint8_t> bytes, FileHeader& header,
                std::ostream& out, std::ostream& err) {
    // --raw and --print-fps need standard output for themselves, so they silence the summary just
    // as --quiet does.
    const bool summary = !options.quiet && !options.raw && !options.print_fps;
    Reader reader(bytes);
    Error error;
    if (!reader.read_header(header, error)) return file_error(err, options, describe(error));
    if (summary) print_header(options, header, bytes.size(), out);
    auto picture = std::make_unique<Picture>();
    FrameInfo info;
    for (;;) {
        switch (reader.next_frame(*picture, info, error)) {
        case Reader::Next::frame:
            // records() already counts the record just read, so the first one is shown as 0.
            if (summary) print_frame(reader.records() - 1, info, out);
            break;
        case Reader::Next::end:
            return true;
        case Reader::Next::error:
            // Sends out the lines for the good records first, so that the message follows them
            // where both streams share a terminal.
            out.flush();
            return file_error(err, options, describe(error));
        }
    }
}

std::string png_name(const std::string& dir, std::size_t record) {
    char name[32];
    // Four digits are a minimum: record 12345 gives frame12345.png. Even a 20-digit number needs
    // 30 bytes with the terminator, so the name fits.
    std::snprintf(name, sizeof name, "frame%04zu.png", record);
    return (std::filesystem::path(dir) / name).string();
}

// Splits the words by arithmetic, which gives little-endian output on any host: 0x7C1F becomes the
// bytes 1F 7C.
bool write_raw(const Picture& picture, std::ostream& out) {
    std::vector<char> bytes(frame_pixels * 2);
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        bytes[2 * i] = static_cast<char>(picture[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(picture[i] >> 8);
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The second pass, over a file already checked: hands every frame to the outputs asked for.
bool export_frames(const Options& options, std::span<const std::uint8_t> bytes, std::ostream& out,
                   std::ostream& err) {
    // Runs after check_file, so a malformed file leaves no new folder behind. A folder that
    // already exists is no error.
    if (!options.png_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.png_dir, ec);
        if (ec)
            return file_error(err, options, "cannot make " + options.png_dir + ": " + ec.message());
    }
    Reader reader(bytes);
    FileHeader header;
    Error error;
    // The result is not tested because check_file has read this header from the same bytes; the
    // call keeps the order of the first pass, header before frames.
    reader.read_header(header, error);
    auto picture = std::make_unique<Picture>();
    FrameInfo info;
    while (reader.next_frame(*picture, info, error) == Reader::Next::frame) {
        const std::size_t record = reader.records() - 1;
        // PNG files and raw output can be asked for together; both take the picture from the same
        // decode.
        if (!options.png_dir.empty()) {
            std::string problem;
            if (!write_png(png_name(options.png_dir, record), *picture, problem)) {
                return file_error(err, options, problem);
            }
        }
        if (options.raw && !write_raw(*picture, out)) {
            return file_error(err, options, "cannot write the raw frames to standard output");
        }
    }
    // A write may only have reached the stream's buffer, so a full disk or closed pipe can show up
    // as late as this flush.
    out.flush();
    if (options.raw && !out) {
        return file_error(err, options, "cannot write the raw frames to standard output");
    }
    return true;
}

} // namespace

// Reduces 70/speed to lowest terms: speed 5 gives "14", speed 4 gives "35/2" and speed 140 gives
// "1/2".
std::string frame_rate(std::uint16_t speed) {
    // Without this case gcd(70, 0) would be 70 and the result "1/0".
    if (speed == 0) return "70";
    const unsigned common = std::gcd(70u, unsigned{speed});
    const unsigned num = 70 / common;
    const unsigned den = speed / common;
    return den == 1 ? std::to_string(num) : std::to_string(num) + '/' + std::to_string(den);
}

// Returns the text unchanged, not reduced, or nothing. Each part has one to six digits and no
// leading zero, which rules out a zero rate and a zero denominator. "29.97" fails on the dot, and
// "1/2/3" because the second slash ends up in the denominator.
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
    // Repeats the top three bits at the bottom so that the full range is reached: 31 gives 248 + 7
    // = 255, 16 gives 128 + 4 = 132, and 0 stays 0.
    return static_cast<std::uint8_t>(channel << 3 | channel >> 2);
}

bool write_png(const std::string& path, PictureView picture, std::string& problem) {
    std::vector<std::uint8_t> rgb(frame_pixels * 3);
    for (std::size_t i = 0; i < frame_pixels; ++i) {
        const unsigned word = picture[i];
        // Red sits in bits 10 to 14, green in 5 to 9, blue in 0 to 4; the mask in widen drops bit
        // 15 and the neighbouring channels.
        rgb[3 * i] = widen(word >> 10);
        rgb[3 * i + 1] = widen(word >> 5);
        rgb[3 * i + 2] = widen(word);
    }
    // libpng's simplified interface keeps its error handling (setjmp) inside the library.
    png_image image{};
    // libpng rejects an image structure whose version field does not match.
    image.version = PNG_IMAGE_VERSION;
    image.width = frame_width;
    image.height = frame_height;
    image.format = PNG_FORMAT_RGB;
    // Cleared so that a value left by an earlier call is not reported as the cause of this
    // failure.
    errno = 0;
    // A row stride of 0 tells libpng that the rows are packed without padding, as rgb is.
    if (png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0) return true;
    problem = "cannot write " + path + ": " + image.message;
    if (errno != 0) problem += std::string(" (") + std::strerror(errno) + ")";
    png_image_free(&image);
    return false;
}

int run_view(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    bool help = false;
    if (!parse_args(args, options, help, err)) return 1;
    if (help) {
        out << help_text;
        return 0;
    }
    std::vector<std::uint8_t> bytes;
    std::string problem;
    if (!read_file(options.file, bytes, problem)) {
        file_error(err, options, "cannot read: " + problem);
        return 1;
    }
    FileHeader header;
    // Comes before every output choice, so even --print-fps fails on a malformed file instead of
    // printing a rate.
    if (!check_file(options, bytes, header, out, err)) return 1;
    if (options.print_fps) {
        out << (options.fps.empty() ? frame_rate(header.speed) : options.fps) << '\n';
        return 0;
    }
    if (options.raw || !options.png_dir.empty()) {
        if (!export_frames(options, bytes, out, err)) return 1;
    }
    return 0;
}

} // namespace kafto::player
