/*
 * Turns the argument list into a Settings value and prints the help text. A version request is
 * answered first, then the arguments are counted, and one pass sorts each into an option, a help
 * request or the next file name. The names are completed after that pass, because the output name
 * depends on the input name. Version and help requests end the run by throwing RunEnd rather than
 * by returning.
 */
#include "driver/cmdline.h"

#include "common/version.h"
#include "driver/messages.h"
#include "driver/platform.h"

#include "common/ascii.h"

#include <algorithm>
#include <limits>

namespace kafto::driver {

namespace {

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

struct NameRules {
    std::string infilename;
    std::string outfilename;
    bool input_expected = true;
    bool output_expected = true;
};

// Options are matched without regard to case. /FIT and /SMALL must match whole, while /PP is
// compared on three characters, so /ppx sets it too.
void take_option(std::string_view arg, Settings& settings, std::FILE* console) {
    const std::string option = upper_case(arg);
    if (substring(option, 1, 3) == "/PP") {
        settings.pingpong = true;
        return;
    }
    if (option == "/FIT") {
        settings.fit = true;
        return;
    }
    if (substring(option, 1, 7) == "/SPEED=") {
        std::int64_t value = 0;
        // The seven characters of /SPEED= are skipped; /speed=12x gives 12 and /speed= gives 0.
        const bool fits = convert_speed(arg.substr(7), value);
        if (!fits || value < 0 || value > 200) error(console, "Invalid /speed=n option.");
        settings.speed = static_cast<std::int32_t>(value);
        return;
    }
    if (option == "/SMALL") {
        settings.smallest = true;
        return;
    }
    usage_error(console);
}

// "--help" and "-h" are what a Unix user tries first; as names they could only ever fail.
bool is_help_request(std::string_view arg) {
    return arg == "?" || arg == "--help" || arg == "-h";
}

// Asked for before anything else is looked at, as other tools answer it.
bool asks_for_version(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--version") return true;
    }
    return false;
}

// Only one -- is left out of the count: a second one is a file name.
std::size_t counted_arguments(std::span<const std::string> args) {
    const bool has_end_of_options = std::find(args.begin(), args.end(), "--") != args.end();
    return args.size() - (has_end_of_options ? 1 : 0);
}

// A run takes at most four arguments; the options that choose how it codes (/small) come on
// top of them, so that they combine with every command line a run takes without them.
std::size_t coding_options(std::span<const std::string> args) {
    const auto end_of_options = std::find(args.begin(), args.end(), "--");
    return std::size_t(std::count_if(args.begin(), end_of_options, [](const std::string& arg) {
        return upper_case(arg) == "/SMALL";
    }));
}

void apply_name_rules(NameRules& names, Settings& settings) {
    settings.infilename =
        with_default_extension(upper_case_file_name(names.infilename), ".TGA", false);
    settings.outfilename =
        with_default_extension(upper_case_file_name(names.outfilename), ".FLI", false);
    // With x.tga given for both, the output becomes x.fli, case aside. With x.fli for both,
    // replacing the extension changes nothing, and the fixed name below takes over.
    if (same_name(settings.infilename, settings.outfilename))
        settings.outfilename =
            with_default_extension(upper_case_file_name(settings.outfilename), ".FLI", true);
    if (same_name(settings.infilename, settings.outfilename)) settings.outfilename = "KAFTO.FLI";
}

} // namespace

std::string upper_case(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_upper);
    return out;
}

// start counts from 1. A start outside the text gives an empty string and a length past the end is
// cut, so callers need no length check.
std::string substring(std::string_view text, std::size_t start, std::size_t length) {
    if (start < 1 || start > text.size()) return {};
    return std::string(text.substr(start - 1, length));
}

bool same_name(std::string_view a, std::string_view b) {
    return upper_case(a) == upper_case(b);
}

// Looks for dots only in the last path component, so a dot in a directory name does not count as
// an extension. For .FLI, A becomes A.FLI and A. stays as it is; with replace, A.B.TGA becomes
// A.B.FLI.
std::string with_default_extension(std::string name, std::string_view ext, bool replace) {
    const std::size_t base = platform::split_last_component(name).first.size();
    const std::size_t first = name.find('.', base);
    if (first == std::string::npos) return name.append(ext);
    if (!replace) return name;
    const std::size_t last = name.rfind('.');
    // A..B has its first and last dots side by side and gets the extension added, as A..B.FLI.
    if (last == first + 1) return name.append(ext);
    return name.replace(last, std::string::npos, ext);
}

bool convert_speed(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // This is 2,147,483,649, one past the magnitude of the smallest 32-bit value, so a capped
    // number fails the range test with either sign. The cap also keeps the product far below the
    // 64-bit limit, however many digits follow.
    constexpr std::int64_t beyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), beyond);
    value = negative ? -magnitude : magnitude;
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

Settings read_command_line(std::span<const std::string> args, std::FILE* console) {
    if (asks_for_version(args)) {
        say(console, std::string("kafto ") + version + "\n");
        throw RunEnd{0};
    }
    const std::size_t count = counted_arguments(args);
    // /small is counted and then taken off: /small /pp /fit a b makes 5 - 1 = 4 and passes, while
    // /small alone still meets the minimum of one.
    if (count < 1 || count - coding_options(args) > 4) error(console, usage_line);
    Settings settings;
    NameRules names;
    bool options_ended = false;
    for (const std::string& arg : args) {
        // An absolute path starts with a slash, so it is read as a name only after --.
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (!options_ended && arg.starts_with('/')) {
            take_option(arg, settings, console);
        } else if (!options_ended && is_help_request(arg)) {
            show_help(console);
        } else if (names.input_expected) {
            names.infilename = arg;
            names.input_expected = false;
        } else if (names.output_expected) {
            names.outfilename = arg;
            names.output_expected = false;
        } else {
            usage_error(console);
        }
    }
    apply_name_rules(names, settings);
    return settings;
}

void show_help(std::FILE* console) {
    // The escape codes clear the screen and would be stray bytes in redirected output.
    if (platform::is_terminal(fileno(console))) say(console, "\x1b[2J\x1b[H");
    say(console, "                 KAFTO - 32,768 Color FLI Animation Maker\n"
                 " \n"
                 "  Makes one 640 x 480 animation of 15-bit colour (32,768 colours) from a\n"
                 "series of Targa images (15-, 16-, 24- and 32-bit colour, colour-mapped or\n"
                 "grey), one frame per image in name order. On a Unix shell, quote a wildcard\n"
                 "so that it reaches the program unexpanded:  KAFTO 'anim*.tga' show\n"
                 " \n"
                 "  /fit  scales each image to fit the frame, centred on black\n"
                 "  /small  the same frames in the fewest bytes the file format allows\n"
                 " \n");
    say(console, usage_line);
    say(console, "\n");
    throw RunEnd{1};
}

} // namespace kafto::driver
