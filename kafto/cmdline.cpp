// SPDX-License-Identifier: MIT
#include "kafto/cmdline.h"

#include "common/version.h"
#include "kafto/messages.h"
#include "kafto/platform.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace kafto::program {

namespace {

// Turns the arguments of a run into a Settings. read_command_line() answers a version request,
// checks the number of arguments and then walks them in order: options go to take_option(), the
// other arguments fill the two names in NameRules, and apply_name_rules() completes the names
// after the walk. OptionState lives for one walk and lets /speed= and /fps= exclude each other.
// Faults, the help screen and the version text leave by a thrown RunEnd, so a Settings that is
// returned has passed every check here.
bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The flags, not empty strings, say which name is still to come, so an empty argument takes its
// place like any other name.
struct NameRules {
    std::string infilename;
    std::string outfilename;
    bool input_expected = true;
    bool output_expected = true;
};

// The options a run takes beside /pp and /speed=n, each matched whole, case aside (up to its
// "=" where it takes a value). They stand outside the count of at most four arguments, which
// holds for the names and the first two options as it always did.
struct AddedOption {
    std::string_view name;  // upper case
    std::string_view shown; // as the messages give it
};
// An entry that ends in "=" is matched as a prefix, the others whole. The table serves the
// argument count and the messages only: take_option() has its own branch for each option, so a new
// one needs an entry here, the array's size and a branch there.
constexpr std::array<AddedOption, 6> added_options = {{
    {"/FPS=", "/fps=n"},
    {"/NATURAL", "/natural"},
    {"/FIT", "/fit"},
    {"/SMALL", "/small"},
    {"/ROUND", "/round"},
    {"/DITHER", "/dither"},
}};

// "/fps=24" matches "/FPS=", while "/fits" matches nothing, counts towards the four and is refused
// by take_option().
bool is_added_option(std::string_view arg) {
    const std::string option = upper_case(arg);
    return std::any_of(added_options.begin(), added_options.end(), [&](const AddedOption& o) {
        return o.name.ends_with('=') ? option.starts_with(o.name) : option == o.name;
    });
}

// Which options set the speed, as typed, so that a second one can be named.
struct OptionState {
    // Empty until the option is seen. Each speed option looks only at the other's field, so a
    // second /speed= simply replaces the first, while /speed= with /fps= is refused in either
    // order.
    std::string speed_option;
    std::string fps_option;
};

std::string option_list() {
    std::string list = "/pp, /speed=n";
    for (const AddedOption& o : added_options) list += ", " + std::string(o.shown);
    return list;
}

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// An argument such as "-q" or "--speed=3": what a user of other tools types for an option.
bool looks_like_dash_option(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-';
}

// "--speed=3" is "/speed=3" to kafto; "-q" is nothing kafto knows.
std::string unknown_dash_option(std::string_view arg) {
    std::string reason = "unknown option " + quoted(arg) + ": kafto's options begin with '/'";
    const std::string rest(arg.substr(arg.find_first_not_of('-')));
    const std::string option = "/" + rest;
    const std::string upper = upper_case(option);
    // "/PP" is tested as a prefix because take_option() reads no more of it than that; what is
    // suggested here must be an option that function knows.
    if (upper.starts_with("/PP") || upper.starts_with("/SPEED=") || is_added_option(option))
        return reason + ", as " + option;
    return reason + " (" + option_list() + ")";
}

// A name too many: a dash option taken for a name, or a wildcard the shell expanded.
std::string too_many_names(std::span<const std::string> plain) {
    // Looked for before the count is reported, so that "-q a b" is answered as an unknown option
    // and not as three names.
    for (const std::string& name : plain)
        if (looks_like_dash_option(name)) return unknown_dash_option(name);
    return std::to_string(plain.size()) +
           " names where a run takes two, the images and the output: quote a wildcard "
           "('anim*.png') so that the shell leaves it to kafto";
}

// Follows the same "--" rule as read_command_line(): the first one is dropped, and after it even
// "--" or "/x" is a name.
std::vector<std::string> plain_arguments(std::span<const std::string> args) {
    std::vector<std::string> plain;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (options_ended || !arg.starts_with('/')) {
            plain.push_back(arg);
        }
    }
    return plain;
}

std::string too_many_arguments(std::span<const std::string> args, std::size_t count) {
    const std::vector<std::string> plain = plain_arguments(args);
    // Five counted arguments with three names get the names message; "/pp /pp /pp a b" has only
    // two names and gets the count.
    if (plain.size() > 2) return too_many_names(plain);
    return std::to_string(count) + " arguments where a run takes at most four (" + option_list() +
           " beside the names)";
}

std::string both_speeds(std::string_view first, std::string_view second) {
    return std::string(first) + " and " + std::string(second) +
           " both set the speed: give one of them";
}

void take_speed(std::string_view arg, Settings& settings, OptionState& state, std::FILE* console) {
    std::int64_t value = 0;
    // Skips the seven characters of "/speed=", which take_option() has matched. Text after the
    // digits is ignored, so "/speed=12x" is 12 and "/speed=" is 0.
    const bool fits = convert_speed(arg.substr(7), value);
    // A failed conversion may still leave a value behind, so the result is tested too. error()
    // throws, and the narrowing cast below therefore sees only 0 to 200.
    if (!fits || value < 0 || value > 200)
        error(console, "Invalid /speed=n option.",
              std::string(arg) + ": the speed is 0 to 200, the delay from one frame to the " +
                  "next in 1/70 s; /fps=n takes frames per second");
    if (!state.fps_option.empty()) usage_error(console, both_speeds(state.fps_option, arg));
    state.speed_option = arg;
    settings.speed = static_cast<std::int32_t>(value);
}

void take_fps(std::string_view arg, Settings& settings, OptionState& state, std::FILE* console) {
    const std::optional<double> rate = parse_frame_rate(arg.substr(5));
    if (!rate)
        usage_error(console, std::string(arg) + ": not a frame rate; give frames per second " +
                                 "as a number (24, 29.97) or a fraction (30000/1001)");
    if (!state.speed_option.empty()) usage_error(console, both_speeds(state.speed_option, arg));
    state.fps_option = arg;
    settings.speed = nearest_speed(*rate);
    // Assigned, not appended, so a repeated /fps= leaves one notice, for the speed in force. For
    // "/fps=24" it reads "/fps=24: /speed=3, 23.3 frames per second".
    settings.notices = {std::string(arg) + ": /speed=" + std::to_string(settings.speed) + ", " +
                        rate_text(speed_rate(settings.speed)) +
                        (settings.speed == 70 ? " frame per second" : " frames per second")};
}

void take_option(std::string_view arg, Settings& settings, OptionState& state, std::FILE* console) {
    // Only the comparison uses the upper-case copy; the speed functions get the argument as typed,
    // so that messages quote the user's spelling.
    const std::string option = upper_case(arg);
    // Three characters decide, so "/ppx" is taken as /pp too, unlike the options below that are
    // compared whole.
    if (substring(option, 1, 3) == "/PP") {
        settings.pingpong = true;
        return;
    }
    if (option == "/FIT") {
        settings.fit = true;
        return;
    }
    if (substring(option, 1, 7) == "/SPEED=") return take_speed(arg, settings, state, console);
    if (option.starts_with("/FPS=")) return take_fps(arg, settings, state, console);
    if (option == "/NATURAL") {
        settings.natural = true;
        return;
    }
    if (option == "/ROUND") {
        settings.round = true;
        return;
    }
    if (option == "/DITHER") {
        settings.dither = true;
        return;
    }
    if (option == "/SMALL") {
        settings.smallest = true;
        return;
    }
    std::string reason = "unknown option " + quoted(arg) + " (" + option_list() + ")";
    // The search starts after the leading slash: a second one, as in "/home/a.tga", suggests a
    // path, and the hint about "--" is added.
    if (arg.find('/', 1) != std::string_view::npos)
        reason +=
            "; a name that begins with '/' goes after '--', as in kafto /pp -- " + std::string(arg);
    usage_error(console, reason);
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

// The arguments that count towards the four a run takes: all but "--" and the added options.
std::size_t counted_arguments(std::span<const std::string> args) {
    std::size_t count = 0;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (!options_ended && arg == "--") {
            options_ended = true;
            continue;
        }
        // "/pp /speed=3 /fit a b" counts four, as /fit is left out. After "--" a "/fit" is a name
        // and counts.
        if (options_ended || !is_added_option(arg)) ++count;
    }
    return count;
}

// Expects both names as typed, since the output rule compares the finished output with the
// finished input.
void apply_name_rules(NameRules& names, Settings& settings) {
    settings.input_as_typed = names.infilename;
    settings.output_as_typed = names.outfilename;
    settings.infilename =
        with_default_extension(upper_case_file_name(names.infilename), ".TGA", false);
    settings.outfilename =
        with_default_extension(upper_case_file_name(names.outfilename), ".FLI", false);
    // For "a.tga" twice, the output's extension is replaced and gives "A.FLI". For "a.fli" twice
    // the replacement changes nothing, and the fixed name on the last line steps in.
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

std::string substring(std::string_view text, std::size_t start, std::size_t length) {
    // A start of 0 would wrap around in the subtraction below, and one past the end would make
    // substr() throw; both give an empty string instead.
    if (start < 1 || start > text.size()) return {};
    return std::string(text.substr(start - 1, length));
}

bool same_name(std::string_view a, std::string_view b) {
    return upper_case(a) == upper_case(b);
}

std::string with_default_extension(std::string name, std::string_view ext, bool replace) {
    // The search for a dot starts at the last component, so a dot in a folder's name is not taken
    // for an extension: "x.1/show" becomes "x.1/show.FLI".
    const std::size_t base = platform::split_last_component(name).first.size();
    const std::size_t first = name.find('.', base);
    if (first == std::string::npos) return name.append(ext);
    if (!replace) return name;
    // Cannot fail, as a dot was found above, and lies at or after the first. "a.b.c" becomes
    // "a.b.FLI", and "a.." becomes "a...FLI".
    const std::size_t last = name.rfind('.');
    if (last == first + 1) return name.append(ext);
    return name.replace(last, std::string::npos, ext);
}

bool convert_speed(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // 2147483649, one more than the magnitude of the lowest 32-bit number, so a value held here is
    // out of range with either sign. The cap also keeps a long row of digits from overflowing the
    // 64-bit magnitude.
    constexpr std::int64_t beyond = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 2;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        magnitude = std::min(magnitude * 10 + (text[i] - '0'), beyond);
    value = negative ? -magnitude : magnitude;
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

Settings read_command_line(std::span<const std::string> args, std::FILE* console) {
    // Comes before the other checks, so that "--version" is answered even among too many arguments
    // or beside an unknown option.
    if (asks_for_version(args)) {
        say(console, std::string("kafto ") + version + "\n");
        throw RunEnd{0, {}};
    }
    const bool only_end_of_options = args.size() == 1 && args.front() == "--";
    if (args.empty() || only_end_of_options) usage_error(console, no_images_named);
    // Checked before the walk, so a help request among five counted arguments gets the count's
    // error instead of the help screen.
    if (const std::size_t count = counted_arguments(args); count > 4)
        usage_error(console, too_many_arguments(args, count));
    Settings settings;
    OptionState state;
    NameRules names;
    bool options_ended = false;
    for (const std::string& arg : args) {
        if (!options_ended && arg == "--") {
            options_ended = true;
        } else if (!options_ended && arg.starts_with('/')) {
            // Options are handled as they are met, so an unknown option before "?" ends the run
            // before the help is shown.
            take_option(arg, settings, state, console);
        } else if (!options_ended && is_help_request(arg)) {
            show_help(console);
        } else if (names.input_expected) {
            names.infilename = arg;
            names.input_expected = false;
        } else if (names.output_expected) {
            names.outfilename = arg;
            names.output_expected = false;
        } else {
            // Reached with a third name when the count still allows it, as in "a b c".
            usage_error(console,
                        too_many_names(std::array{names.infilename, names.outfilename, arg}));
        }
    }
    apply_name_rules(names, settings);
    return settings;
}

std::optional<double> parse_frame_rate(std::string_view text) {
    // A plain decimal: digits with at most one point, no sign, exponent, "inf" or "nan".
    const auto decimal = [](std::string_view t) -> std::optional<double> {
        // from_chars() would accept a minus sign, "inf" and "nan"; the first character rules them
        // out.
        if (t.empty() || !((t[0] >= '0' && t[0] <= '9') || t[0] == '.')) return std::nullopt;
        double value = 0;
        const auto [end, ec] =
            std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::fixed);
        // The whole text must be used up: "24x", "1e5" and the "2/3" left from "1/2/3" all stop
        // early and are refused.
        if (ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
        return value;
    };
    const std::size_t slash = text.find('/');
    // Without a slash its position is npos, and substr() gives the whole text.
    std::optional<double> rate = decimal(text.substr(0, slash));
    if (rate && slash != std::string_view::npos) {
        const std::optional<double> denominator = decimal(text.substr(slash + 1));
        rate = denominator && *denominator > 0 ? std::optional(*rate / *denominator) : std::nullopt;
    }
    // The quotient of two valid numbers can still overflow to infinity, and a numerator of 0 gives
    // a rate of 0.
    if (!rate || !std::isfinite(*rate) || *rate <= 0) return std::nullopt;
    return rate;
}

std::int32_t nearest_speed(double fps) {
    std::int32_t best = 1;
    // For 24, speed 2 is off by 11, speed 3 by 0.67 and speed 4 by 6.5, so 3 wins. The strict
    // comparison keeps the lower speed on a tie: 52.5 lies midway between 70 and 35 and gives 1.
    for (std::int32_t speed = 2; speed <= 200; ++speed)
        if (std::abs(speed_rate(speed) - fps) < std::abs(speed_rate(best) - fps)) best = speed;
    return best;
}

double speed_rate(std::int32_t speed) {
    return speed <= 1 ? 70.0 : 70.0 / speed;
}

std::string rate_text(double fps) {
    std::array<char, 32> text{};
    const int n = std::snprintf(text.data(), text.size(), "%.3g", fps);
    // snprintf() returns the length it wanted to write, or a negative number on failure; the clamp
    // keeps the string within the array.
    return std::string(text.data(), std::size_t(std::clamp(n, 0, int(text.size()) - 1)));
}

void show_help(std::FILE* console) {
    if (platform::is_terminal(fileno(console))) say(console, "\x1b[2J\x1b[H");
    say(console, "                 KAFTO - 32,768 Color FLI Animation Maker\n"
                 " \n"
                 "  Makes one 640 x 480 animation of 15-bit colour (32,768 colours) from a\n"
                 "series of Targa, PNG or JPEG images, one frame per image in name order. On a\n"
                 "Unix shell, quote a wildcard so that it reaches the program unexpanded:\n"
                 "  KAFTO 'anim*.png' show\n"
                 " \n"
                 "  /fit  scales each image to fit the frame, centred on black\n"
                 "  /small  the same frames in close to the fewest bytes the format allows\n"
                 "  /fps=n  the speed nearest to n frames per second (24, 30000/1001)\n"
                 "  /natural  the images in natural order, numbers by their value: 2 before 10\n"
                 "  /round  each channel to the nearest of the 32 levels, not its top 5 bits\n"
                 "  /dither  smooth gradients without bands; pixels that stand still stay still\n"
                 " \n");
    say(console, usage_line);
    say(console, "\n");
    throw RunEnd{1, {}};
}

} // namespace kafto::program
