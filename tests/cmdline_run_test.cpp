// The command line as a user meets it: the real binary, run in a scratch folder, its console
// text byte for byte, its exit status, nothing on standard error, and the name of the file
// that gets created (or that nothing at all is created).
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
const std::string invalid_speed = "Invalid /speed=n option.\n";
const std::string no_match = "Reading  Can't open file\n";

std::string R(std::initializer_list<std::string> names) {
    return frame_lines(names);
}

struct CommandCase {
    std::string property;
    std::vector<std::string> args; // "@" stands for the scratch folder's absolute path
    std::vector<std::string> images = {};
    std::string out = {};
    int status = 1;
    std::vector<std::string> created = {}; // files the run adds
    std::vector<std::string> folders = {};
    std::string cwd = {};
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.args);
}

std::string with_root(std::string text, const fs::path& root) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, root.string());
    return text;
}

class CommandLineRun : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineRun, PrintsAndCreatesExactly) {
    const CommandCase& c = GetParam();
    ScratchDir dir;
    make_images(dir.path(), c.images);
    for (const auto& folder : c.folders) fs::create_directories(dir / folder);
    const auto before = dir.names();
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(with_root(a, dir.path()));

    const RunResult r = run_kafto(dir.path() / c.cwd, args);

    EXPECT_EQ(r.out, with_root(c.out, dir.path()));
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> added;
    for (const auto& name : dir.names())
        if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    std::vector<std::string> expected = c.created;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(added, expected);
}

std::string case_name(const ::testing::TestParamInfo<CommandCase>& info) {
    return info.param.property;
}

// Faults of the command line: the usage line or the speed message, and nothing created.
INSTANTIATE_TEST_SUITE_P(
    Faults, CommandLineRun,
    ::testing::Values(
        CommandCase{"no_argument", {}, {}, B + U},
        CommandCase{"five_arguments", {"a", "b", "c", "d", "e"}, {}, B + U},
        CommandCase{"five_arguments_even_with_help", {"?", "a", "b", "c", "d"}, {}, B + U},
        CommandCase{"unknown_option", {"a", "/x"}, {"A.TGA"}, B + U},
        CommandCase{"slash_question_is_an_option", {"/?"}, {}, B + U},
        CommandCase{"slash_name_is_an_option", {"a", "/tmp/out"}, {"A.TGA"}, B + U},
        CommandCase{"third_plain_argument", {"a", "b", "c"}, {"A.TGA"}, B + U},
        CommandCase{"fault_before_help_decides", {"/bad", "?"}, {}, B + U},
        CommandCase{"speed_above_200", {"a", "/speed=201"}, {"A.TGA"}, B + invalid_speed},
        CommandCase{"speed_below_0", {"/speed=-1", "a"}, {"A.TGA"}, B + invalid_speed},
        CommandCase{"speed_beyond_32_bits", {"a", "/speed=99999999999"}, {}, B + invalid_speed},
        CommandCase{"speed_of_2_to_the_32", {"a", "/speed=4294967296"}, {}, B + invalid_speed},
        CommandCase{
            "each_speed_tested_when_met", {"/speed=300", "/speed=5", "a"}, {}, B + invalid_speed},
        CommandCase{"speed_fault_before_usage_fault", {"/speed=999", "/x"}, {}, B + invalid_speed},
        CommandCase{"lone_double_dash_is_no_argument", {"--"}, {}, B + U},
        CommandCase{"double_dash_then_three_names", {"--", "a", "b", "c"}, {}, B + U},
        CommandCase{"small_with_more_letters_is_unknown", {"a", "/smaller"}, {"A.TGA"}, B + U},
        CommandCase{
            "five_arguments_besides_small", {"/small", "a", "b", "c", "d", "e"}, {}, B + U}),
    case_name);

// The name rules, seen through the file a run creates and the names it reads.
INSTANTIATE_TEST_SUITE_P(
    Names, CommandLineRun,
    ::testing::Values(
        CommandCase{"tga_appended_fli_alone",
                    {"anim"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {".FLI"}},
        CommandCase{"wildcard_found_in_any_case",
                    {"anim*.tga"},
                    {"anim1.tga", "anim2.tga"},
                    B + R({"anim1.tga", "anim2.tga", "anim1.tga"}),
                    0,
                    {".FLI"}},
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
        CommandCase{"input_with_fli_extension",
                    {"x.fli"},
                    {"x.fli"},
                    B + R({"x.fli", "x.fli"}),
                    0,
                    {".FLI"}},
        CommandCase{
            "only_options_read_dot_tga", {"/pp"}, {".tga"}, B + R({".tga", ".tga"}), 0, {".FLI"}},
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
        CommandCase{"parent_folder_still_gets_tga",
                    {"../pics/anim"},
                    {"pics/anim.tga"},
                    B + R({"../pics/anim.tga", "../pics/anim.tga"}),
                    0,
                    {"work/.FLI"},
                    {"work"},
                    "work"},
        CommandCase{"dot_in_folder_not_replaced",
                    {"v1.0/anim.tga", "v1.0/anim.tga"},
                    {"v1.0/anim.tga"},
                    B + R({"v1.0/anim.tga", "v1.0/anim.tga"}),
                    0,
                    {"v1.0/ANIM.FLI"}},
        CommandCase{"output_folder_alone_gives_dot_fli",
                    {"anim", "out/"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"out/.FLI"},
                    {"out"}},
        CommandCase{"small_comes_on_top_of_four_arguments",
                    {"/pp", "anim", "/speed=5", "out", "/Small"},
                    {"ANIM.TGA"},
                    B + R({"ANIM.TGA", "ANIM.TGA"}),
                    0,
                    {"OUT.FLI"}},
        CommandCase{
            "only_small_reads_dot_tga", {"/SMALL"}, {".tga"}, B + R({".tga", ".tga"}), 0, {".FLI"}},
        CommandCase{"double_dash_not_counted",
                    {"/pp", "/pp", "/pp", "--", "a"},
                    {"A.TGA"},
                    B + R({"A.TGA", "A.TGA"}),
                    0,
                    {".FLI"}},
        CommandCase{"later_double_dash_is_a_name",
                    {"--", "a", "--"},
                    {"A.TGA"},
                    B + R({"A.TGA", "A.TGA"}),
                    0,
                    {"--.FLI"}},
        CommandCase{"help_spelling_after_double_dash_is_a_name",
                    {"--", "-h"},
                    {"-h.tga"},
                    B + R({"-h.tga", "-h.tga"}),
                    0,
                    {".FLI"}},
        CommandCase{"question_mark_after_double_dash_is_a_wildcard",
                    {"--", "?"},
                    {"b.tga"},
                    B + R({"b.tga", "b.tga"}),
                    0,
                    {".FLI"}},
        CommandCase{"other_help_spellings_are_names", {"-H"}, {}, B + no_match},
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
        CommandCase{"version_after_double_dash_is_a_name", {"--", "--version"}, {}, B + no_match},
        CommandCase{"other_version_spellings_are_names", {"-V"}, {}, B + no_match}),
    case_name);

// The output never takes the place of an image or poses as one.
INSTANTIATE_TEST_SUITE_P(
    OutputNotAnImage, CommandLineRun,
    ::testing::Values(
        CommandCase{"shell_expanded_wildcard",
                    {"anim1.tga", "anim2.tga"},
                    {"anim1.tga", "anim2.tga"},
                    B + B + "Can't use ANIM2.TGA for output: it would replace an image.\n"},
        CommandCase{"tga_output_refused_even_without_input",
                    {"anim", "out.tga"},
                    {},
                    B + B + "Can't use OUT.TGA for output: it would replace an image.\n"},
        CommandCase{"png_output_refused",
                    {"anim", "out.png"},
                    {},
                    B + B + "Can't use OUT.PNG for output: it would replace an image.\n"},
        CommandCase{"jpg_output_refused",
                    {"anim", "Out.Jpg"},
                    {},
                    B + B + "Can't use OUT.JPG for output: it would replace an image.\n"},
        CommandCase{"jpeg_output_refused",
                    {"anim", "out.jpeg"},
                    {},
                    B + B + "Can't use OUT.JPEG for output: it would replace an image.\n"},
        CommandCase{"output_that_is_a_matched_input",
                    {"*.*", "show.fli"},
                    {"a.tga", "SHOW.FLI"},
                    B + B + "Can't use SHOW.FLI for output: it would replace an image.\n"}),
    case_name);

std::string help_screen() {
    ScratchDir dir;
    return run_kafto(dir.path(), {"?"}).out;
}

TEST(HelpScreen, HasItsLinesAndNoScreenClearWhenPiped) {
    ScratchDir dir;
    const RunResult r = run_kafto(dir.path(), {"?"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(r.out.substr(start, nl - start));
    EXPECT_EQ(start, r.out.size()) << "text after the last newline";
    ASSERT_EQ(lines.size(), 11u) << r.out;
    EXPECT_EQ(lines[0], "                 KAFTO - 32,768 Color FLI Animation Maker");
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines[2].substr(0, 3).find_first_not_of(' '), 2u);
    for (int i = 2; i < 6; ++i) EXPECT_GT(lines[i].size(), 20u);
    EXPECT_NE(r.out.find("quote"), std::string::npos) << "the wildcard note";
    EXPECT_EQ(lines[6], " ");
    EXPECT_EQ(lines[7].find("  /fit "), 0u) << "the options not in the usage line";
    EXPECT_EQ(lines[8].find("  /small "), 0u);
    EXPECT_EQ(lines[9], " ");
    EXPECT_EQ(lines[10] + "\n", usage_text);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(HelpScreen, ClearsTheScreenOnATerminal) {
    ScratchDir dir;
    RunOptions options;
    options.stdout_terminal = true;
    const RunResult r = run_kafto(dir.path(), {"-h"}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out.rfind("\x1b[2J\x1b[H                 KAFTO - 32,768", 0), 0u) << r.out;
}

TEST(HelpScreen, EveryRequestShowsItAndLooksNoFurther) {
    const std::string help = help_screen();
    const std::vector<std::vector<std::string>> requests = {
        {"?"},      {"a", "?"}, {"?", "/bad"},           {"?", "x", "y", "z"},
        {"--help"}, {"-h"},     {"a", "b", "/pp", "-h"}, {"/speed=5", "--help", "/speed=500"},
    };
    for (const auto& args : requests) {
        ScratchDir dir;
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
    std::vector<std::string> options;
    int speed;
    int frames;
};

TEST(OptionsInHeader, SpeedAndPingPongAsTyped) {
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
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        make_images(dir.path(), {"F1.TGA", "F2.TGA", "F3.TGA"});
        std::vector<std::string> args = c.options;
        args.insert(args.begin(), {"f*", "out"});
        const RunResult r = run_kafto(dir.path(), args);
        SCOPED_TRACE(::testing::PrintToString(c.options));
        ASSERT_EQ(r.exit_status, 0) << r.out;
        const std::string file = read_file(dir / "OUT.FLI");
        ASSERT_GE(file.size(), 128u);
        auto word = [&](std::size_t at) {
            return std::uint8_t(file[at]) | (std::uint8_t(file[at + 1]) << 8);
        };
        EXPECT_EQ(word(16), c.speed);
        EXPECT_EQ(word(6), c.frames);
    }
}

} // namespace
} // namespace kafto::testing
