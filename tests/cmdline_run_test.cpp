// SPDX-License-Identifier: MIT
// The command line as a user meets it: the real binary, run in a scratch folder, its console
// text byte for byte, its exit status, the line on standard error that says why it failed or
// what to look at (nothing for a plain run), and the name of the file that gets created (or
// that nothing at all is created).
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

const std::string& B = banner_text;
const std::string& U = usage_text;
// The console has one text for a bad speed, whether it is too large, negative or beyond 32 bits.
// 4294967296 is among the cases because it would wrap to 0 in 32 bits and pass as a valid speed.
const std::string invalid_speed = "Invalid /speed=n option.\n";
const std::string no_match = "Reading  Can't open file\n";
// This answers a run without arguments and also a lone "--", which counts as no argument.
const std::string no_names =
    "no images named: give a file name or a quoted pattern, as in kafto 'anim*.png' show";
// The text must begin with a count of one digit: the cases with five names use "5" +
// three_names.substr(1), which swaps the first character and keeps the rest.
const std::string three_names = "3 names where a run takes two, the images and the output: "
                                "quote a wildcard ('anim*.png') so that the shell leaves it to "
                                "kafto";
// This is appended to the message for an unknown option, so its order and spelling must follow the
// binary's own list.
const std::string options = " (/pp, /speed=n, /fps=n, /natural, /fit, /small, /round, /dither)";
// The offending argument goes in front of this as it was typed, so "/speed=201" + speed_range is a
// whole message.
const std::string speed_range =
    ": the speed is 0 to 200, the delay from one frame to the next in 1/70 s; /fps=n takes "
    "frames per second";
// As with the speed, the argument as typed comes first. A zero, a zero divisor and an exponent all
// end in this one text.
const std::string no_rate = ": not a frame rate; give frames per second as a number (24, "
                            "29.97) or a fraction (30000/1001)";
// The first 18 characters are "the output is .FLI". The case with an output folder alone cuts them
// off with substr(18) and puts "the output is out/.FLI" in their place, so a change to the opening
// words must change that number too.
const std::string hidden_output = "the output is .FLI, a hidden file, as no output name was "
                                  "given: name it after the images, as in kafto 'anim*.png' show";
// out is the name without its extension and ext has its dot, both in upper case as the run makes
// them. ("OUT", ".TGA") gives "can't use OUT.TGA for output: its extension .TGA is an image's,
// ..." and ends by proposing OUT.FLI.
std::string image_extension(const std::string& out, const std::string& ext) {
    return "can't use " + out + ext + " for output: its extension " + ext +
           " is an image's, and kafto writes no image; name it " + out + ".FLI, say";
}

// Names are listed in the order they are read, and the first image is read once more at the end.
// One image is thus listed twice, two images give 1, 2, 1, and three images with /pp give 1, 2, 3,
// 2, 1.
std::string R(std::initializer_list<std::string> names) {
    return frame_lines(names);
}

// Rows fill the members by position, so their order here is part of the tables below. The defaults
// describe a fault, with status 1 and no file created, which lets a fault row stop after its
// console text.
struct CommandCase {
    std::string property;
    std::vector<std::string> args; // "@" stands for the scratch folder's absolute path
    // Paths are relative to the scratch folder and may contain folders of their own, as in
    // "frames/anim1.tga".
    std::vector<std::string> images = {};
    // An '@' in this text is replaced as in the arguments, because the console repeats absolute
    // paths.
    std::string out = {};
    int status = 1;
    // Names are relative to the scratch folder even when the run starts in a folder below it:
    // started in "work", the default output is expected as "work/.FLI". They may be given in any
    // order.
    std::vector<std::string> created = {}; // files the run adds
    // These folders are made before the run, for outputs such as "sub/SHOW.FLI" and as a place to
    // start from.
    std::vector<std::string> folders = {};
    // The folder the run starts in, relative to the scratch folder; empty means the scratch folder
    // itself.
    std::string cwd = {};
    std::string err = {}; // what standard error holds, "kafto: " and newline left out
};

// err is the last member, so setting it inside the braces would mean spelling out created, folders
// and cwd first. This takes a row with its defaults, fills in err and hands it back. A row that is
// not wrapped expects nothing on standard error.
CommandCase with_err(CommandCase c, std::string err) {
    c.err = std::move(err);
    return c;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CommandCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its arguments.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

// The scratch path is not known until the test runs, so the tables write '@' for it. With a root
// of /tmp/s, "@/data/show" becomes "/tmp/s/data/show". The search starts again from the front
// after each replacement, so the root itself must contain no '@'.
std::string with_root(std::string text, const fs::path& root) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, root.string());
    return text;
}

// The fixture has no state. It exists so that several named tables can run through the one test
// body below.
class CommandLineRun : public ::testing::TestWithParam<CommandCase> {};

// The row's images and folders are made first, then the names present are recorded, and then the
// binary runs. Comparing the names before and after leaves the files that the run added.
TEST_P(CommandLineRun, PrintsAndCreatesExactly) {
    const CommandCase& c = GetParam();
    ScratchDir dir;
    make_images(dir.path(), c.images);
    for (const auto& folder : c.folders) fs::create_directories(dir / folder);
    // This has to come after the images and folders are made, or they would be counted as files
    // created by the run.
    const auto before = dir.names();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(with_root(a, dir.path()));

    // Joining an empty cwd adds no folder name, so such a row runs in the scratch folder itself.
    const RunResult r = run_kafto(dir.path() / c.cwd, args);

    // Console text and standard error are compared whole, so an extra blank, line or warning fails
    // the case.
    EXPECT_EQ(r.out, with_root(c.out, dir.path()));
    EXPECT_EQ(r.exit_status, c.status);
    // An empty err means that the stream must be empty, not that it is left unchecked. Otherwise
    // the prefix and the newline are added here, so the tables hold the bare message.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "kafto: " + with_root(c.err, dir.path()) + "\n");
    // Only new names are collected. With created left empty, the comparison at the end therefore
    // demands that the run adds no file.
    std::vector<std::string> added;
    for (const auto& name : dir.names())
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    std::vector<std::string> expected = c.created;
    // added keeps the order of dir.names(), so the expected names are sorted to match a sorted
    // listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(added, expected);
}

// GoogleTest builds the test's name from this, as in
// Faults/CommandLineRun.PrintsAndCreatesExactly/no_argument. A property must therefore consist of
// letters, digits and underscores and be unique within its table.
std::string case_name(const ::testing::TestParamInfo<CommandCase>& info) {
    return info.param.property;
}

// Faults of the command line: the usage line or the speed message, and nothing created.
INSTANTIATE_TEST_SUITE_P(
    Faults, CommandLineRun,
    ::testing::Values(
        with_err(CommandCase{"no_argument", {}, {}, B + U}, no_names),
        with_err(CommandCase{"five_arguments", {"a", "b", "c", "d", "e"}, {}, B + U},
                 "5" + three_names.substr(1)),
        with_err(CommandCase{"five_arguments_even_with_help", {"?", "a", "b", "c", "d"}, {}, B + U},
                 "5" + three_names.substr(1)),
        with_err(
            CommandCase{"five_without_the_picture_options",
                        {"/pp", "/speed=3", "/round", "/pp", "a", "b"},
                        {},
                        B + U},
            "5 arguments where a run takes at most four (/pp, /speed=n, /fps=n, /natural, /fit, "
            "/small, /round, /dither beside the names)"),
        with_err(CommandCase{"picture_option_after_double_dash_is_a_name",
                             {"/pp", "--", "/round", "a", "b"},
                             {},
                             B + U},
                 three_names),
        with_err(CommandCase{"unknown_option", {"a", "/x"}, {"A.TGA"}, B + U},
                 "unknown option '/x'" + options),
        with_err(CommandCase{"slash_question_is_an_option", {"/?"}, {}, B + U},
                 "unknown option '/?'" + options),
        with_err(CommandCase{"slash_name_is_an_option", {"a", "/tmp/out"}, {"A.TGA"}, B + U},
                 "unknown option '/tmp/out'" + options +
                     "; a name that begins with '/' goes after '--', as in kafto /pp -- /tmp/out"),
        with_err(CommandCase{"third_plain_argument", {"a", "b", "c"}, {"A.TGA"}, B + U},
                 three_names),
        with_err(CommandCase{"fault_before_help_decides", {"/bad", "?"}, {}, B + U},
                 "unknown option '/bad'" + options),
        with_err(CommandCase{"speed_above_200", {"a", "/speed=201"}, {"A.TGA"}, B + invalid_speed},
                 "/speed=201" + speed_range),
        with_err(CommandCase{"speed_below_0", {"/speed=-1", "a"}, {"A.TGA"}, B + invalid_speed},
                 "/speed=-1" + speed_range),
        with_err(
            CommandCase{"speed_beyond_32_bits", {"a", "/speed=99999999999"}, {}, B + invalid_speed},
            "/speed=99999999999" + speed_range),
        with_err(
            CommandCase{"speed_of_2_to_the_32", {"a", "/speed=4294967296"}, {}, B + invalid_speed},
            "/speed=4294967296" + speed_range),
        with_err(CommandCase{"each_speed_tested_when_met",
                             {"/speed=300", "/speed=5", "a"},
                             {},
                             B + invalid_speed},
                 "/speed=300" + speed_range),
        with_err(CommandCase{"speed_fault_before_usage_fault",
                             {"/speed=999", "/x"},
                             {},
                             B + invalid_speed},
                 "/speed=999" + speed_range),
        with_err(CommandCase{"lone_double_dash_is_no_argument", {"--"}, {}, B + U}, no_names),
        with_err(CommandCase{"double_dash_then_three_names", {"--", "a", "b", "c"}, {}, B + U},
                 three_names),
        with_err(
            CommandCase{"small_with_more_letters_is_unknown", {"a", "/smaller"}, {"A.TGA"}, B + U},
            "unknown option '/smaller'" + options),
        with_err(CommandCase{"five_arguments_besides_small",
                             {"/small", "a", "b", "c", "d", "e"},
                             {},
                             B + U},
                 "5" + three_names.substr(1))),
    case_name);

// What users of other tools type, and the options beyond /pp and /speed=n: the console text
// of any usage fault, and standard error says which argument and why.
INSTANTIATE_TEST_SUITE_P(
    OtherFaults, CommandLineRun,
    ::testing::Values(
        with_err(CommandCase{"dash_option_taken_for_a_name", {"-q", "r/*.png", "x"}, {}, B + U},
                 "unknown option '-q': kafto's options begin with '/'" + options),
        with_err(CommandCase{"double_dash_option_with_its_slash_form",
                             {"--speed=3", "r/*.png", "x"},
                             {},
                             B + U},
                 "unknown option '--speed=3': kafto's options begin with '/', as /speed=3"),
        with_err(CommandCase{"fps_and_speed_together", {"a", "/speed=3", "/fps=24"}, {}, B + U},
                 "/speed=3 and /fps=24 both set the speed: give one of them"),
        with_err(CommandCase{"fps_before_speed", {"/fps=24", "a", "/speed=3"}, {}, B + U},
                 "/fps=24 and /speed=3 both set the speed: give one of them"),
        with_err(CommandCase{"fps_that_is_no_rate", {"a", "/fps=fast"}, {}, B + U},
                 "/fps=fast" + no_rate),
        with_err(CommandCase{"fps_of_zero", {"a", "/fps=0"}, {}, B + U}, "/fps=0" + no_rate),
        with_err(CommandCase{"fps_over_zero", {"a", "/fps=24/0"}, {}, B + U},
                 "/fps=24/0" + no_rate),
        with_err(CommandCase{"fps_with_exponent", {"a", "/fps=2e1"}, {}, B + U},
                 "/fps=2e1" + no_rate),
        with_err(CommandCase{"natural_with_a_value", {"a", "/natural=1"}, {}, B + U},
                 "unknown option '/natural=1'" + options),
        // The added options do not count towards the four arguments.
        CommandCase{"added_options_beside_four_arguments",
                    {"a", "b", "/pp", "/speed=1", "/natural"},
                    {"A.TGA"},
                    B + R({"A.TGA", "A.TGA"}),
                    0,
                    {"B.FLI"}},
        with_err(
            CommandCase{"five_arguments_beside_the_added_ones",
                        {"a", "b", "/pp", "/pp", "/pp", "/natural"},
                        {"A.TGA"},
                        B + U},
            "5 arguments where a run takes at most four (/pp, /speed=n, /fps=n, /natural, /fit, "
            "/small, /round, /dither beside the names)")),
    case_name);

// The name rules, seen through the file a run creates and the names it reads.
INSTANTIATE_TEST_SUITE_P(
    Names, CommandLineRun,
    ::testing::Values(
        with_err(CommandCase{"tga_appended_fli_alone",
                             {"anim"},
                             {"ANIM.TGA"},
                             B + R({"ANIM.TGA", "ANIM.TGA"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        with_err(CommandCase{"wildcard_found_in_any_case",
                             {"anim*.tga"},
                             {"anim1.tga", "anim2.tga"},
                             B + R({"anim1.tga", "anim2.tga", "anim1.tga"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        with_err(CommandCase{"picture_options_beyond_the_four_arguments",
                             {"/pp", "/speed=3", "/round", "/dither", "anim", "out"},
                             {"ANIM.TGA"},
                             B + R({"ANIM.TGA", "ANIM.TGA"}),
                             0,
                             {"OUT.FLI"}},
                 ""),
        CommandCase{"fli_appended_to_output",
                    {"anim", "out"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"OUT.FLI"}},
        CommandCase{"output_extension_kept",
                    {"anim", "out.xyz"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"OUT.XYZ"}},
        CommandCase{"same_name_in_other_case_gets_fli",
                    {"a.tga", "A.TGA"},
                    {"a.tga"},
                    B + R({"a.tga", "a.tga"}),
                    0,
                    {"A.FLI"}},
        CommandCase{"still_equal_gives_last_resort",
                    {"x.fli", "x.fli"},
                    {"x.fli"},
                    B + R({"x.fli", "x.fli"}),
                    0,
                    {"KAFTO.FLI"}},
        with_err(CommandCase{"input_with_fli_extension",
                             {"x.fli"},
                             {"x.fli"},
                             B + R({"x.fli", "x.fli"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        with_err(CommandCase{"only_options_read_dot_tga",
                             {"/pp"},
                             {".tga"},
                             B + R({".tga", ".tga"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        CommandCase{"empty_argument_is_a_name",
                    {"", "out"},
                    {".TGA"},
                    B + R({".TGA", ".TGA"}),
                    0,
                    {"OUT.FLI"}},
        CommandCase{"options_between_and_after_names",
                    {"/speed=5", "anim", "/pp", "out"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"OUT.FLI"}},
        CommandCase{"folder_part_kept_as_typed",
                    {"frames/anim*.tga", "sub/show"},
                    {"frames/anim1.tga", "frames/ANIM2.TGA"},
                    B + R({"frames/anim1.tga", "frames/ANIM2.TGA", "frames/anim1.tga"}),
                    0,
                    {"sub/SHOW.FLI"},
                    {"sub"}},
        with_err(CommandCase{"parent_folder_still_gets_tga",
                             {"../pics/anim"},
                             {"pics/anim.tga"},
                             B + R({"../pics/anim.tga", "../pics/anim.tga"}),
                             0,
                             {"work/.FLI"},
                             {"work"},
                             "work"},
                 hidden_output),
        CommandCase{"dot_in_folder_not_replaced",
                    {"v1.0/anim.tga", "v1.0/anim.tga"},
                    {"v1.0/anim.tga"},
                    B + R({"v1.0/anim.tga", "v1.0/anim.tga"}),
                    0,
                    {"v1.0/ANIM.FLI"}},
        with_err(CommandCase{"output_folder_alone_gives_dot_fli",
                             {"anim", "out/"},
                             {"ANIM.TGA"},
                             B + R({"ANIM.TGA", "ANIM.TGA"}),
                             0,
                             {"out/.FLI"},
                             {"out"}},
                 "the output is out/.FLI" + hidden_output.substr(18)),
        with_err(CommandCase{"double_dash_not_counted",
                             {"/pp", "/pp", "/pp", "--", "a"},
                             {"A.TGA"},
                             B + R({"A.TGA", "A.TGA"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        CommandCase{"small_comes_on_top_of_four_arguments",
                    {"/pp", "anim", "/speed=5", "out", "/Small"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"OUT.FLI"}},
        with_err(CommandCase{"only_small_reads_dot_tga",
                             {"/SMALL"},
                             {".tga"},
                             B + R({".tga", ".tga"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        CommandCase{"later_double_dash_is_a_name",
                    {"--", "a", "--"},
                    {"A.TGA"},
                    B + R({"A.TGA", "A.TGA"}),
                    0,
                    {"--.FLI"}},
        with_err(CommandCase{"help_spelling_after_double_dash_is_a_name",
                             {"--", "-h"},
                             {"-h.tga"},
                             B + R({"-h.tga", "-h.tga"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        with_err(CommandCase{"question_mark_after_double_dash_is_a_wildcard",
                             {"--", "?"},
                             {"b.tga"},
                             B + R({"b.tga", "b.tga"}),
                             0,
                             {".FLI"}},
                 hidden_output),
        with_err(CommandCase{"other_help_spellings_are_names", {"-H"}, {}, B + no_match},
                 "'-H' matches no file: the pattern is -H.TGA (.TGA is added to a name without an "
                 "extension); kafto's options begin with '/'"),
        CommandCase{"absolute_paths_after_double_dash",
                    {"/pp", "--", "@/data/anim*.tga", "@/data/show"},
                    {"data/anim1.tga", "data/anim2.tga", "data/anim3.tga"},
                    B + R({"@/data/anim1.tga", "@/data/anim2.tga", "@/data/anim3.tga",
                           "@/data/anim2.tga", "@/data/anim1.tga"}),
                    0,
                    {"data/SHOW.FLI"}}),
    case_name);

// "--version" answers before any other argument is looked at, unless it follows "--".
INSTANTIATE_TEST_SUITE_P(
    Version, CommandLineRun,
    ::testing::Values(
        CommandCase{"version_alone", {"--version"}, {}, "kafto 0.5b\n", 0},
        CommandCase{"version_before_the_argument_count",
                    {"a", "b", "c", "d", "--version"},
                    {"A.TGA"},
                    "kafto 0.5b\n",
                    0},
        CommandCase{"version_before_an_option_fault", {"/bad", "--version"}, {}, "kafto 0.5b\n", 0},
        CommandCase{"version_before_help", {"?", "--version"}, {}, "kafto 0.5b\n", 0},
        with_err(CommandCase{"version_after_double_dash_is_a_name",
                             {"--", "--version"},
                             {},
                             B + no_match},
                 "'--version' matches no file: the pattern is --VERSION.TGA (.TGA is added to a "
                 "name without an extension); kafto's options begin with '/'"),
        with_err(CommandCase{"other_version_spellings_are_names", {"-V"}, {}, B + no_match},
                 "'-V' matches no file: the pattern is -V.TGA (.TGA is added to a name without an "
                 "extension); kafto's options begin with '/'")),
    case_name);

// The output never takes the place of an image or poses as one.
INSTANTIATE_TEST_SUITE_P(
    OutputNotAnImage, CommandLineRun,
    ::testing::Values(
        with_err(CommandCase{"shell_expanded_wildcard",
                             {"anim1.tga", "anim2.tga"},
                             {"anim1.tga", "anim2.tga"},
                             B + B +
                                 "Can't use ANIM2.TGA for output: it would replace an image.\n"},
                 image_extension("ANIM2", ".TGA")),
        with_err(CommandCase{"tga_output_refused_even_without_input",
                             {"anim", "out.tga"},
                             {},
                             B + B + "Can't use OUT.TGA for output: it would replace an image.\n"},
                 image_extension("OUT", ".TGA")),
        with_err(CommandCase{"png_output_refused",
                             {"anim", "out.png"},
                             {},
                             B + B + "Can't use OUT.PNG for output: it would replace an image.\n"},
                 image_extension("OUT", ".PNG")),
        with_err(CommandCase{"jpg_output_refused",
                             {"anim", "Out.Jpg"},
                             {},
                             B + B + "Can't use OUT.JPG for output: it would replace an image.\n"},
                 image_extension("OUT", ".JPG")),
        with_err(CommandCase{"jpeg_output_refused",
                             {"anim", "out.jpeg"},
                             {},
                             B + B + "Can't use OUT.JPEG for output: it would replace an image.\n"},
                 image_extension("OUT", ".JPEG")),
        with_err(CommandCase{"output_that_is_a_matched_input",
                             {"*.*", "show.fli"},
                             {"a.tga", "SHOW.FLI"},
                             B + B + "Can't use SHOW.FLI for output: it would replace an image.\n"},
                 "can't use SHOW.FLI for output: it is one of the images read")),
    case_name);

// The run gets an empty folder of its own, and its output serves as the reference for the other
// ways to ask for help.
std::string help_screen() {
    ScratchDir dir;
    return run_kafto(dir.path(), {"?"}).out;
}

// The expected layout is a title, a blank line, four lines of text, a blank line, the option
// lines, a blank line and the usage line. The lines called blank hold one space, so they are
// compared with " " and not with an empty string.
TEST(HelpScreen, HasItsLinesAndNoScreenClearWhenPiped) {
    ScratchDir dir;
    const RunResult r = run_kafto(dir.path(), {"?"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each turn moves start past one newline. After the last one, start equals the size of the
    // output just when nothing follows that newline, which is what the next check tests.
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    EXPECT_EQ(start, r.out.size()) << "text after the last newline";
    // Seven lines before the options, at least one option, a blank line and the usage line make
    // ten. The test must stop here if there are fewer, because the code below indexes lines
    // directly and subtracts 2 from the size.
    ASSERT_GE(lines.size(), 10u) << r.out;
    EXPECT_EQ(lines[0], "                 KAFTO - 32,768 Color FLI Animation Maker");
    EXPECT_EQ(lines[1], " ");
    // The first character that is not a blank must be at index 2, so the text is indented by
    // exactly two blanks.
    EXPECT_EQ(lines[2].substr(0, 3).find_first_not_of(' '), 2u);
    for (int i = 2; i < 6; ++i) EXPECT_GT(lines[i].size(), 20u);
    for (int i = 2; i < 6; ++i) EXPECT_LE(lines[i].size(), 79u) << "wider than a terminal";
    EXPECT_NE(r.out.find("quote"), std::string::npos) << "the wildcard note";
    for (const char* kind : {"Targa", "PNG", "JPEG"})
        EXPECT_NE(r.out.find(kind), std::string::npos) << kind;
    EXPECT_EQ(lines[6], " ");
    // Then one line for each option the usage line leaves out, and a blank line.
    std::set<std::string> options;
    // The loop leaves out the last two lines, the blank one and the usage line. With ten lines it
    // looks at index 7 alone.
    for (std::size_t i = 7; i + 2 < lines.size(); ++i) {
        // rfind with position 0 can match at the very start only, so this tests for a prefix.
        EXPECT_EQ(lines[i].rfind("  /", 0), 0u) << lines[i];
        EXPECT_LE(lines[i].size(), 79u) << lines[i];
        // The option's name runs from index 2 to the next blank, so a line that starts "  /fps=n "
        // puts "/fps=n" in the set.
        options.insert(lines[i].substr(2, lines[i].find(' ', 2) - 2));
    }
    // A set makes the order of the option lines irrelevant, and an option beyond these six would
    // pass too.
    for (const std::string option : {"/fit", "/small", "/fps=n", "/natural", "/round", "/dither"})
        EXPECT_TRUE(options.contains(option)) << option << " in " << r.out;
    EXPECT_EQ(lines[lines.size() - 2], " ");
    // Splitting took the newline off, and usage_text has one, so it is put back for the
    // comparison.
    EXPECT_EQ(lines.back() + "\n", usage_text);
    // Escape sequences would end up as stray bytes in a file or pipe, so piped help must hold
    // none.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

// With standard output on a terminal, the help is preceded by the sequences that erase the screen
// and move the cursor to its top left corner. The comparison covers the start of the output, up to
// the first words of the title.
TEST(HelpScreen, ClearsTheScreenOnATerminal) {
    ScratchDir dir;
    RunOptions options;
    options.stdout_terminal = true;
    const RunResult r = run_kafto(dir.path(), {"-h"}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("\x1b[2J\x1b[H                 KAFTO - 32,768", 0), 0u) << r.out;
}

// The three spellings work at any place among up to four arguments, and what follows them is not
// examined: "/bad" and "/speed=500" would be faults but are not reached. A fault met before the
// request still wins, as the table of faults shows.
TEST(HelpScreen, EveryRequestShowsItAndLooksNoFurther) {
    const std::string help = help_screen();
    const std::vector<std::vector<std::string>> requests = {
        {"?"},      {"a", "?"}, {"?", "/bad"},           {"?", "x", "y", "z"},
        {"--help"}, {"-h"},     {"a", "b", "/pp", "-h"}, {"/speed=5", "--help", "/speed=500"},
    };
    for (const auto& args : requests) {
        ScratchDir dir;
        // A.TGA is there so that "a" names a real image. If the request for help were missed, the
        // run could go on and create a file, which the check of the names would show.
        make_images(dir.path(), {"A.TGA"});
        const RunResult r = run_kafto(dir.path(), args);
        EXPECT_EQ(r.out, help) << ::testing::PrintToString(args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.names(), std::vector<std::string>{"A.TGA"});
    }
}

// The options reach the file header: speed at offset 16, frame count at offset 6.
struct HeaderCase {
    // These are put after the two names "f*" and "out", in the order given.
    std::vector<std::string> options;
    int speed;
    // Three images give 3 frames. With /pp they play as 1, 2, 3, 2, which makes 4; the return to
    // the first image is not counted.
    int frames;
    // Only /fps=n has something to report, namely the speed chosen and the rate it really gives.
    // When it is given twice, the last one is used and reported: "/fps=24 /fps=1" mentions just
    // /fps=1, with speed 70 / 1 = 70.
    std::string err = {}; // "kafto: " and the newline left out
};

// This follows an option from its typed form to the bytes of the finished file. A speed without
// digits becomes 0, while a very high rate such as /fps=1000 stops at speed 1 and does not reach
// 0.
TEST(OptionsInHeader, SpeedFpsAndPingPongAsTyped) {
    const std::vector<HeaderCase> cases = {
        {{}, 0, 3},
        {{"/speed=200"}, 200, 3},
        {{"/speed="}, 0, 3},
        {{"/speed=abc"}, 0, 3},
        {{"/speed=12x"}, 12, 3},
        {{"/speed= \t7"}, 7, 3},
        {{"/Speed=+5"}, 5, 3},
        {{"/SPEED=-0"}, 0, 3},
        {{"/speed=3", "/speed=9"}, 9, 3},
        {{"/pp"}, 0, 4},
        {{"/Pp"}, 0, 4},
        {{"/ppx", "/speed=8"}, 8, 4},
        // The speed whose rate, 70 / speed frames per second, is nearest.
        {{"/fps=24"}, 3, 3, "/fps=24: /speed=3, 23.3 frames per second"},
        {{"/fps=25"}, 3, 3, "/fps=25: /speed=3, 23.3 frames per second"},
        {{"/FPS=30"}, 2, 3, "/FPS=30: /speed=2, 35 frames per second"},
        {{"/fps=30000/1001"}, 2, 3, "/fps=30000/1001: /speed=2, 35 frames per second"},
        {{"/fps=23.976"}, 3, 3, "/fps=23.976: /speed=3, 23.3 frames per second"},
        {{"/fps=70"}, 1, 3, "/fps=70: /speed=1, 70 frames per second"},
        {{"/fps=1000"}, 1, 3, "/fps=1000: /speed=1, 70 frames per second"},
        {{"/fps=12"}, 6, 3, "/fps=12: /speed=6, 11.7 frames per second"},
        {{"/fps=.1"}, 200, 3, "/fps=.1: /speed=200, 0.35 frames per second"},
        {{"/fps=24", "/fps=1"}, 70, 3, "/fps=1: /speed=70, 1 frame per second"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        make_images(dir.path(), {"F1.TGA", "F2.TGA", "F3.TGA"});
        std::vector<std::string> args = c.options;
        // "f*" has no extension and so becomes F*.TGA, which matches the three images; "out"
        // becomes OUT.FLI, the file read back below.
        args.insert(args.begin(), {"f*", "out"});
        const RunResult r = run_kafto(dir.path(), args);
        // The trace names the row in each failure message from here on. That matters for the
        // assertions below, which end the whole test and not just the current row.
        SCOPED_TRACE(::testing::PrintToString(c.options));
        ASSERT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(r.err, c.err.empty() ? "" : "kafto: " + c.err + "\n");
        const std::string file = read_file(dir / "OUT.FLI");
        // The bytes up to index 17 are read below, so a file that is too short must stop the test
        // here.
        ASSERT_GE(file.size(), 128u);
        // The header stores 16-bit numbers with the low byte first. The casts keep a byte above
        // 127 from turning negative where char is signed: speed 200 is stored as C8 00, and C8
        // would otherwise read as -56.
        auto word = [&](std::size_t at) {
            return std::uint8_t(file[at]) | (std::uint8_t(file[at + 1]) << 8);
        };
        EXPECT_EQ(word(16), c.speed);
        EXPECT_EQ(word(6), c.frames);
    }
}

} // namespace
} // namespace kafto::testing
