// SPDX-License-Identifier: MIT
// The name rules and option parsing, driven through the command-line header directly.
#include "kafto/cmdline.h"
#include "kafto/messages.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace kafto::program {
namespace {

struct ExtCase {
    std::string name;
    std::string ext;
    bool replace;
    std::string result;
};

// The extension starts at the last dot after the last '/'. With replace false, a dot there leaves
// the name as it is. With replace true, the text from that dot on gives way to ext, so "X.Y.Z"
// becomes "X.Y.FLI". The dots of a leading ".." start no extension when replacing, so "../..ANIM"
// gains .FLI at its end.
TEST(Filenameext, DefaultExtensionRules) {
    const std::vector<ExtCase> cases = {
        {"ANIM", ".TGA", false, "ANIM.TGA"},
        {"ANIM.PIC", ".TGA", false, "ANIM.PIC"},
        {"", ".FLI", false, ".FLI"},
        {"..\\PICS\\ANIM", ".TGA", false, "..\\PICS\\ANIM"}, // a backslash is no separator
        {"ANIM.TGA", ".FLI", true, "ANIM.FLI"},
        {"..\\ANIM", ".FLI", true, "..\\ANIM.FLI"},
        {"X.Y.Z", ".FLI", true, "X.Y.FLI"},
        {"D:\\V1.0\\ANIM", ".FLI", true, "D:\\V1.FLI"},
        // Only the last path component counts.
        {"../pics/ANIM", ".TGA", false, "../pics/ANIM.TGA"},
        {"./ANIM", ".TGA", false, "./ANIM.TGA"},
        {"v1.0/ANIM", ".FLI", true, "v1.0/ANIM.FLI"},
        {"v1.0/ANIM.TGA", ".FLI", true, "v1.0/ANIM.FLI"},
        {"a.b/X.Y.Z", ".FLI", true, "a.b/X.Y.FLI"},
        {"out/", ".FLI", false, "out/.FLI"},
        {"../..ANIM", ".FLI", true, "../..ANIM.FLI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(with_default_extension(c.name, c.ext, c.replace), c.result)
            << c.name << " " << c.replace;
}

TEST(TextHelpers, UpstrCopyAndNameCase) {
    // Folding covers ASCII letters and leaves the byte 0xE4 as it is.
    EXPECT_EQ(upper_case("anim*.tga \xe4z~"), "ANIM*.TGA \xe4Z~");
    // Positions count from 1, and a length beyond the end is cut short: five characters from
    // position 3 of "abc" give "c".
    EXPECT_EQ(substring("/SPEED=5", 1, 7), "/SPEED=");
    EXPECT_EQ(substring("/P", 1, 3), "/P");
    EXPECT_EQ(substring("abc", 3, 5), "c");
    EXPECT_EQ(substring("abc", 4, 1), "");
    EXPECT_EQ(upper_case_file_name("frames/v1.0/anim*.tga"), "frames/v1.0/ANIM*.TGA");
    // Folder parts are compared too, without regard to case, though a trailing blank still makes
    // two names differ.
    EXPECT_TRUE(same_name("dir/A.TGA", "DIR/a.tga"));
    EXPECT_FALSE(same_name("A.TGA", "A.TGA "));
    const std::string long_name(5000, 'a');
    EXPECT_EQ(upper_case(long_name), std::string(5000, 'A'));
}

struct SpeedCase {
    std::string text;
    bool fits;
    std::int64_t value;
};

// Blanks, one sign and then digits are read up to the first other character, so "- 1" has no
// digits after its sign and gives 0. The bound here is a signed 32-bit number; the range of 0 to
// 200 is tested where the option is read, which is why -1 fits.
TEST(ConvertSpeed, LeadingDecimalNumber) {
    const std::vector<SpeedCase> cases = {
        {"", true, 0},
        {"abc", true, 0},
        {"12x", true, 12},
        {" \t\n7", true, 7},
        {"+5", true, 5},
        {"-1", true, -1},
        {"- 1", true, 0},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, -2147483648LL},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        std::int64_t value = 0;
        EXPECT_EQ(convert_speed(c.text, value), c.fits) << c.text;
        if (c.fits) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

struct RateCase {
    std::string text;
    std::optional<double> rate;
};

// The whole text must be a rate, unlike a speed: "24x" is refused where "12x" is speed 12. Both
// sides of a fraction may have decimals, so "7.5/2.5" gives 3.
TEST(FrameRate, DecimalOrFractionAboveZero) {
    const std::vector<RateCase> cases = {
        {"24", 24.0},
        {"29.97", 29.97},
        {".5", 0.5},
        {"30000/1001", 30000.0 / 1001},
        {"24/1", 24.0},
        {"7.5/2.5", 3.0},
        {"", {}},
        {"0", {}},
        {"-24", {}},
        {"+24", {}},
        {"24x", {}},
        {"2e1", {}},
        {"inf", {}},
        {"nan", {}},
        {"24/", {}},
        {"/24", {}},
        {"24/0", {}},
        {"1/2/3", {}},
        {" 24", {}},
        {"0x18", {}},
        {"1" + std::string(400, '0'), {}}, // beyond a double: infinite
    };
    for (const auto& c : cases) {
        const std::optional<double> rate = parse_frame_rate(c.text);
        EXPECT_EQ(rate.has_value(), c.rate.has_value()) << c.text;
        // Both sides are tested before they are dereferenced, so a wrong refusal is reported as a
        // mismatch above.
        if (rate && c.rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.rate) << c.text;
        }
    }
}

// Speed n plays at 70 / n frames per second, and nearness is measured between rates, not delays.
// 70 / 29 is 2.41, which would round to 2, yet 23.3 is nearer to 29 than 35 is. Rates too slow for
// the range end at 200, and speed 0 counts as 70 rather than a division by zero.
TEST(FrameRate, NearestSpeedAndItsRate) {
    EXPECT_EQ(nearest_speed(29.5), 2); // 5.5 from 35, 6.2 from 23.3
    EXPECT_EQ(nearest_speed(29), 3);   // 6 from 35, 5.7 from 23.3
    EXPECT_EQ(nearest_speed(0.001), 200);
    EXPECT_EQ(speed_rate(0), 70.0);
    EXPECT_EQ(rate_text(70.0 / 3), "23.3");
    EXPECT_EQ(rate_text(70.0 / 200), "0.35");
    EXPECT_EQ(rate_text(35), "35");
}

using testing::Console;

struct NamesCase {
    std::vector<std::string> args;
    std::string infilename;
    std::string outfilename;
};

// Extensions are added first. If the two names are then equal but for case, the output's extension
// is replaced by .FLI; if they are still equal, the output becomes KAFTO.FLI. So "a.tga A.TGA"
// writes A.FLI, while "x.fli x.fli" needs the last resort.
TEST(Checkcommandline, ResultingNames) {
    const std::vector<NamesCase> cases = {
        {{"anim"}, "ANIM.TGA", ".FLI"},
        {{"anim*.tga"}, "ANIM*.TGA", ".FLI"},
        {{"anim", "out"}, "ANIM.TGA", "OUT.FLI"},
        {{"anim", "out.xyz"}, "ANIM.TGA", "OUT.XYZ"},
        {{"a.tga", "A.TGA"}, "A.TGA", "A.FLI"},
        {{"x.fli", "x.fli"}, "X.FLI", "KAFTO.FLI"},
        {{"x.fli"}, "X.FLI", ".FLI"},
        {{"/pp", "/speed=3"}, ".TGA", ".FLI"},
        {{""}, ".TGA", ".FLI"},
        {{"frames/anim*.tga", "Shows/out"}, "frames/ANIM*.TGA", "Shows/OUT.FLI"},
        {{"Dir/a.tga", "dir/A.TGA"}, "Dir/A.TGA", "dir/A.FLI"},
        {{"--", "/data/a*", "/data/show"}, "/data/A*.TGA", "/data/SHOW.FLI"},
        {{std::string(300, 'n'), std::string(400, 'o')},
         std::string(300, 'N') + ".TGA",
         std::string(400, 'O') + ".FLI"},
    };
    for (const auto& c : cases) {
        Console console;
        const Settings s = read_command_line(c.args, console.file.get());
        EXPECT_EQ(s.infilename, c.infilename) << ::testing::PrintToString(c.args);
        EXPECT_EQ(s.outfilename, c.outfilename) << ::testing::PrintToString(c.args);
        EXPECT_EQ(console.text(), "");
    }
}

// Option names match in any case, and "/PPing" counts as /pp because further letters after it are
// ignored. Of two speeds the later one holds.
TEST(Checkcommandline, OptionsAndTheirLastValue) {
    Console console;
    const std::vector<std::string> args = {"/speed=7", "a", "/PPing", "/Speed=200"};
    const Settings s = read_command_line(args, console.file.get());
    EXPECT_TRUE(s.pingpong);
    EXPECT_EQ(s.speed, 200);
    const std::vector<std::string> plain = {"a"};
    EXPECT_FALSE(read_command_line(plain, console.file.get()).pingpong);
}

// Arguments are judged from left to right, so the speed of 201 ends the run before "/x" is reached
// and the usage line is not printed.
TEST(Checkcommandline, FaultEndsTheRunWithItsText) {
    Console console;
    const std::vector<std::string> args = {"a", "/speed=201", "/x"};
    try {
        read_command_line(args, console.file.get());
        FAIL() << "returned";
    } catch (const RunEnd& end) {
        EXPECT_EQ(end.status, 1);
    }
    EXPECT_EQ(console.text(), "\nKAFTO 0.5b\n\nInvalid /speed=n option.\n");
}

} // namespace
} // namespace kafto::program
