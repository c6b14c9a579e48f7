// SPDX-License-Identifier: MIT
// What a run says on standard error: for each failure the file it failed on and why, for
// each thing a user should know of a complete run one warning, once; and nothing for a plain
// run. The console text and the exit status stay as they always were. The real binary, run
// over pictures ffmpeg and ImageMagick wrote and Targa files damaged one field at a time.
#include "support/images.h"
#include "support/run_binary.h"
#include "support/run_images.h"

#include <gtest/gtest.h>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;

// Runs the kafto binary in a scratch directory and compares its console text, exit status and
// standard error with exact expected values. Most of the checks are rows of a table: a row gives
// the files to write, the arguments and the three results, and one parameterised test plays it.
// Byte-patching helpers start from a good image and change a header field or cut the end, so that
// the failure comes from that change. The tests at the end stand apart because they need very
// large files, a terminal or the run's peak memory.
const std::string& B = banner_text;
const fs::path diagnostics = fs::path(KAFTO_FIXTURES) / "diagnostics";
const fs::path images = fs::path(KAFTO_FIXTURES) / "images";

// Hands the bytes over as a string, so that a case can use them whole or pass them to first_bytes
// to be cut.
std::string fixture(const fs::path& path) {
    return read_file(path);
}

// A count beyond the end gives the whole string without an error, so a case that cuts a file needs
// a fixture longer than its count; otherwise the file would go in undamaged.
std::string first_bytes(const std::string& bytes, std::size_t n) {
    return bytes.substr(0, n);
}

// A 4 x 4 16-bit Targa image with one header byte set.
std::string targa_with(std::size_t at, int value) {
    std::string bytes = targa16_bytes(uniform_image(4, 4, 0x1234));
    // The index is not checked, so it must lie inside the file. Values up to 255 keep their bits
    // in the cast: 200 is stored as the byte 0xC8. Byte 0 is the length of the ID field, and cases
    // that need an image that loads use targa_with(0, 0), which says there is no such field.
    bytes[at] = static_cast<char>(value);
    return bytes;
}

// Changes the width alone; the file keeps its 4 x 4 pixels. A case built on this therefore expects
// the size to be refused from the header, not the pixel data to be found too short. The width has
// to fit in 16 bits.
std::string targa_of_width(int width) {
    std::string bytes = targa16_bytes(uniform_image(4, 4, 0x1234));
    // Targa stores the width low byte first in bytes 12 and 13. 1025 is 0x0401, so byte 12 becomes
    // 0x01 and byte 13 becomes 0x04; 20000 is 0x4E20, which gives 0x20 and 0x4E.
    bytes[12] = static_cast<char>(width & 0xff);
    bytes[13] = static_cast<char>(width >> 8);
    return bytes;
}

// The start of a console line for an image that fails. It ends in a space and no newline, as the
// reason follows on the same line: "Reading E.TGA Can't read file". Images that load are covered
// by frame_lines instead.
std::string reading(const std::string& name) {
    return "Reading " + name + " ";
}

// One row of the tables below. The rows are filled by position, so a member added or moved here
// changes the meaning of each of them.
struct DiagnosticCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the others in its suite.
    std::string property;
    // A name may carry a directory, as in "d/A1.png"; the test creates it. An empty list is
    // allowed and leaves the scratch directory empty, which the case of a pattern without a match
    // relies on.
    std::vector<std::pair<std::string, std::string>> files; // name, bytes
    std::vector<std::string> args;
    std::string out; // after the banner
    int status;
    // The order counts, as the lines are joined and compared as one text. An empty list means that
    // standard error must be empty, not that it goes unchecked.
    std::vector<std::string> err; // each line, "kafto: " and the newline left out
};

// Google Test finds this overload by the argument's namespace when it describes a parameter.
// Without it a failing case would be shown as a dump of the struct's raw bytes.
void PrintTo(const DiagnosticCase& c, std::ostream* os) {
    *os << c.property;
}

// Holds no state: a case makes its own scratch directory in the test body, so no files pass from
// one case to the next.
class RunDiagnostics : public ::testing::TestWithParam<DiagnosticCase> {};

// Plays one row. The three results are checked with EXPECT, not ASSERT, so a wrong console text
// does not hide what the exit status and standard error were.
TEST_P(RunDiagnostics, ConsoleAsBeforeAndTheLineOnStandardError) {
    const DiagnosticCase& c = GetParam();
    ScratchDir dir;
    for (const auto& [name, bytes] : c.files) {
        // For a name without a directory the parent is the scratch directory itself, and creating
        // a directory that exists does nothing.
        fs::create_directories((dir / name).parent_path());
        write_file(dir / name, bytes);
    }
    // The program is given the scratch directory, so the relative names in the arguments and in
    // the expected messages refer to the files just written.
    const RunResult r = run_kafto(dir.path(), c.args);
    EXPECT_EQ(r.out, B + c.out);
    EXPECT_EQ(r.exit_status, c.status);
    std::string err;
    // Puts back what the rows leave out: "E.TGA: the file is empty" becomes "kafto: E.TGA: the
    // file is empty" and a newline. With no lines the text stays empty, and then a single stray
    // byte on standard error fails the case.
    for (const std::string& line : c.err) err += "kafto: " + line + "\n";
    EXPECT_EQ(r.err, err);
}

// Names a test by its property instead of its place in the list, so adding a row does not rename
// the ones after it and a filter can pick a case by what it checks.
std::string case_name(const ::testing::TestParamInfo<DiagnosticCase>& info) {
    return info.param.property;
}

// The end of the message for PNG and JPEG images that are too large but that /fit could take. It
// starts with a space because the rows put the size in front. Rows for Targa images, and for sides
// beyond 16384, spell out their own text, which has no hint to /fit.
const std::string larger = " is larger than 1024 pixels each way; /fit scales it to the frame";

// Each row here ends with exit status 1 and exactly one line on standard error. Google Test
// evaluates the list while it registers the tests, so the fixtures are read before the first test
// starts, even for rows a filter leaves out. The cut lengths choose the place of failure: with an
// ID field of 200 bytes the header and ID need 18 + 200 = 218 bytes, so a file cut to 40 ends
// inside the ID.
INSTANTIATE_TEST_SUITE_P(
    Failures, RunDiagnostics,
    ::testing::Values(
        // The line on the console names the image before the one that failed.
        DiagnosticCase{"png_cut_short_after_two_frames",
                       {{"d/A1.png", fixture(diagnostics / "seq64x48_ff_1.png")},
                        {"d/A2.png", fixture(diagnostics / "seq64x48_ff_2.png")},
                        {"d/A3.png", first_bytes(fixture(diagnostics / "seq64x48_ff_3.png"), 300)}},
                       {"d/*.png", "out"},
                       frame_lines({"d/A1.png", "d/A2.png"}) + "Can't read file\n",
                       1,
                       {"d/A3.png: PNG data ends at byte 300 (the file is cut short)"}},
        DiagnosticCase{"png_larger_than_1024",
                       {{"h/0001.png", fixture(diagnostics / "size1920x1080_ff.png")}},
                       {"h/*.png", "out"},
                       reading("h/0001.png") + "*w 1920\nUnknown file type\n",
                       1,
                       {"h/0001.png: 1920 \u00d7 1080" + larger}},
        DiagnosticCase{"jpeg_larger_than_1024",
                       {{"H.JPG", fixture(diagnostics / "size1920x1080_ff.jpg")}},
                       {"h.jpg", "out"},
                       reading("H.JPG") + "*w 1920\nUnknown file type\n",
                       1,
                       {"H.JPG: 1920 \u00d7 1080" + larger}},
        DiagnosticCase{"jpeg_taller_than_1024",
                       {{"T.JPG", fixture(images / "tall1025_im.jpg")}},
                       {"t.jpg", "out"},
                       reading("T.JPG") + "*h 1025\nUnknown file type\n",
                       1,
                       {"T.JPG: 4 \u00d7 1025" + larger}},
        DiagnosticCase{"jpeg_cmyk",
                       {{"C.JPG", fixture(images / "cmyk_im.jpg")}},
                       {"c.jpg", "out"},
                       reading("C.JPG") + "CMYK JPEG: convert it to RGB first\nUnknown file type\n",
                       1,
                       {"C.JPG: its colours are CMYK, which kafto does not convert: convert it "
                        "to RGB first (convert in.jpg -colorspace sRGB out.png)"}},
        DiagnosticCase{"jpeg_cut_before_its_picture_data",
                       {{"J.JPG", first_bytes(fixture(images / "ycc420_ff.jpg"), 100)}},
                       {"j.jpg", "out"},
                       reading("J.JPG") + "Can't read file\n",
                       1,
                       {"J.JPG: JPEG data ends at byte 100, before its picture data (the file "
                        "is cut short)"}},
        DiagnosticCase{"jpeg_cut_in_its_picture_data",
                       {{"J.JPG", first_bytes(fixture(images / "ycc420_ff.jpg"), 300)}},
                       {"j.jpg", "out"},
                       reading("J.JPG") + "Can't read file\n",
                       1,
                       {"J.JPG: JPEG data is damaged or cut short: Premature end of JPEG file"}},
        DiagnosticCase{"empty_file",
                       {{"E.TGA", ""}},
                       {"e", "out"},
                       reading("E.TGA") + "Can't read file\n",
                       1,
                       {"E.TGA: the file is empty"}},
        DiagnosticCase{"targa_header_cut_short",
                       {{"S.TGA", "0123456789"}},
                       {"s", "out"},
                       reading("S.TGA") + "Can't read file\n",
                       1,
                       {"S.TGA: the file ends at byte 10, inside the 18-byte Targa header"}},
        DiagnosticCase{"targa_image_type_out_of_range",
                       {{"A.TGA", targa_with(2, 12)}},
                       {"a", "out"},
                       reading("A.TGA") + "Unknown file type\n",
                       1,
                       {"A.TGA: Targa header: image type 12 (byte 2) is not one kafto reads (1, "
                        "2, 3, 9, 10 or 11)"}},
        DiagnosticCase{"targa_depth_out_of_range",
                       {{"A.TGA", targa_with(16, 7)}},
                       {"a", "out"},
                       reading("A.TGA") + "Unknown file type\n",
                       1,
                       {"A.TGA: Targa header: pixel depth 7 (byte 16) is not one kafto reads (8, "
                        "15, 16, 24 or 32)"}},
        DiagnosticCase{"targa_depth_that_does_not_go_with_the_type",
                       {{"A.TGA", targa_with(16, 8)}},
                       {"a", "out"},
                       reading("A.TGA") + "ftype 0\nUnknown file type\n",
                       1,
                       {"A.TGA: Targa header: image type 2 (byte 2), true colour, with pixel "
                        "depth 8 (byte 16): the pixels must be 15, 16, 24 or 32 bits"}},
        DiagnosticCase{"targa_type_that_holds_no_image",
                       {{"A.TGA", targa_with(2, 0)}},
                       {"a", "out"},
                       reading("A.TGA") + "ftype 0\nUnknown file type\n",
                       1,
                       {"A.TGA: Targa header: image type 0 (byte 2) is not one kafto reads (1, "
                        "2, 3, 9, 10 or 11)"}},
        DiagnosticCase{"targa_width_0",
                       {{"A.TGA", targa_of_width(0)}},
                       {"a", "out"},
                       reading("A.TGA") + "*w 0\nUnknown file type\n",
                       1,
                       {"A.TGA: Targa header: the width is 0; an image is 1 to 1024 pixels each "
                        "way"}},
        DiagnosticCase{"targa_width_1025",
                       {{"A.TGA", targa_of_width(1025)}},
                       {"a", "out"},
                       reading("A.TGA") + "*w 1025\nUnknown file type\n",
                       1,
                       // /fit reads Targa images of the same sides: no hint to it.
                       {"A.TGA: Targa header: 1025 \u00d7 4 is larger than 1024 pixels each "
                        "way"}},
        DiagnosticCase{"targa_width_1025_with_fit",
                       {{"A.TGA", targa_of_width(1025)}},
                       {"a", "out", "/fit"},
                       reading("A.TGA") + "*w 1025\nUnknown file type\n",
                       1,
                       {"A.TGA: Targa header: 1025 \u00d7 4 is larger than 1024 pixels each "
                        "way"}},
        DiagnosticCase{"png_larger_than_fit_reads",
                       {{"W.PNG",
                         [] {
                             // IHDR of 20000 x 48 (checksum never reached): refused from it
                             std::string png = read_file(diagnostics / "seq64x48_ff_1.png");
                             // The width is a big-endian number at byte 16, after the 8-byte
                             // signature and the chunk's 4-byte length and 4-byte type. 0x00004E20
                             // is 20000, which is above the 16384 that /fit reads; the height
                             // stays 48, so the width alone is at fault.
                             png[16] = 0, png[17] = 0, png[18] = char(0x4e), png[19] = 0x20;
                             return png;
                         }()}},
                       {"w.png", "out", "/fit"},
                       reading("W.PNG") + "*w 20000\nUnknown file type\n",
                       1,
                       {"W.PNG: 20000 \u00d7 48 is larger than 16384 pixels each way"}},
        DiagnosticCase{"targa_width_beyond_what_fit_reads",
                       {{"A.TGA", targa_of_width(20000)}},
                       {"a", "out"},
                       reading("A.TGA") + "*w 20000\nUnknown file type\n",
                       1,
                       {"A.TGA: Targa header: 20000 \u00d7 4 is larger than 1024 pixels each "
                        "way"}},
        DiagnosticCase{"targa_colour_map_entries_too_small",
                       // colour-mapped, 8-bit indices, map entries of 8 bits
                       {{"A.TGA",
                         [] {
                             // The base image is type 2 with 16-bit pixels, so changing the type
                             // is not enough: the map flag and the index depth must agree with
                             // type 1, or the file could be refused for one of those instead.
                             std::string bytes = targa_with(2, 1);
                             bytes[1] = 1;
                             // The field under test: 8 bits for an entry is not among the 16, 24
                             // or 32 that the expected message lists.
                             bytes[7] = 8;
                             bytes[16] = 8;
                             return bytes;
                         }()}},
                       {"a", "out"},
                       reading("A.TGA") + "Unknown file type\n",
                       1,
                       {"A.TGA: Targa header: colour-map entries of 8 bits (byte 7); a "
                        "colour-mapped image needs 16, 24 or 32"}},
        DiagnosticCase{"targa_id_field_cut_short",
                       {{"A.TGA", first_bytes(targa_with(0, 200), 40)}},
                       {"a", "out"},
                       reading("A.TGA") + "Can't read file\n",
                       1,
                       {"A.TGA: the file ends at byte 40, inside its Targa ID field of 200 "
                        "bytes"}},
        DiagnosticCase{"png_text_that_inflates_beyond_the_limit",
                       {{"Z.PNG", fixture(diagnostics / "ztxt_bomb.png")}},
                       {"z.png", "out"},
                       reading("Z.PNG") + "Can't read file\n",
                       1,
                       {"Z.PNG: its PNG profile, text and metadata chunks take more than the 64 "
                        "MB kafto keeps of them, inflated"}},
        DiagnosticCase{"pattern_without_extension_over_png_files",
                       {{"r/F1.png", fixture(diagnostics / "seq64x48_ff_1.png")}},
                       {"r/*", "x"},
                       "Reading  Can't open file\n",
                       1,
                       {"'r/*' matches no file: the pattern is r/*.TGA (.TGA is added to a name "
                        "without an extension); write 'r/*.png'"}},
        DiagnosticCase{"pattern_that_matches_nothing",
                       {},
                       {"x/*.png", "out"},
                       "Reading  Can't open file\n",
                       1,
                       {"'x/*.png' matches no file: the pattern is x/*.PNG"}}),
    case_name);

// Each row here ends with exit status 0. Rows with an empty list matter as much as the others:
// they catch a warning given when nothing is wrong. A run without /pp reads its first image again
// at the end, hence the repeated last name. In the ping-pong row F1, F3 and F1 again are three
// showings of large images, but two files, so the warning says 2. Names sort as 1, 10, 2 because
// "." is below "0" and "1" is below "2".
INSTANTIATE_TEST_SUITE_P(
    Warnings, RunDiagnostics,
    ::testing::Values(
        DiagnosticCase{"plain_run_says_nothing",
                       {{"d/A1.png", fixture(diagnostics / "seq64x48_ff_1.png")},
                        {"d/A2.png", fixture(diagnostics / "seq64x48_ff_2.png")}},
                       {"d/*.png", "out", "/pp"},
                       frame_lines({"d/A1.png", "d/A2.png", "d/A1.png"}),
                       0,
                       {}},
        // Ping-pong shows the cut images twice; they are counted once.
        DiagnosticCase{"images_cut_at_the_frame_counted_once",
                       {{"r/F1.png", fixture(diagnostics / "size800x600_ff.png")},
                        {"r/F2.png", fixture(diagnostics / "seq64x48_ff_1.png")},
                        {"r/F3.png", fixture(diagnostics / "size800x600_ff.png")}},
                       {"r/*.png", "out", "/pp"},
                       frame_lines({"r/F1.png", "r/F2.png", "r/F3.png", "r/F2.png", "r/F1.png"}),
                       0,
                       {"2 images are larger than the 640 \u00d7 480 frame and cut to its top-left "
                        "part (the first: r/F1.png, 800 \u00d7 600); /fit scales them to the "
                        "frame"}},
        // A profile that inflates to 6 MB, as wide-gamut ones with large tables may.
        DiagnosticCase{"png_with_a_large_colour_profile",
                       {{"P.PNG", fixture(diagnostics / "profile6mb.png")}},
                       {"p.png", "out"},
                       frame_lines({"P.PNG", "P.PNG"}),
                       0,
                       {}},
        DiagnosticCase{"numbers_out_of_order",
                       {{"1.TGA", targa_with(0, 0)},
                        {"2.TGA", targa_with(0, 0)},
                        {"10.TGA", targa_with(0, 0)}},
                       {"*", "out"},
                       frame_lines({"1.TGA", "10.TGA", "2.TGA", "1.TGA"}),
                       0,
                       {"10.TGA comes before 2.TGA: the names sort by their bytes; pad the "
                        "numbers with zeros, or give /natural"}},
        DiagnosticCase{"numbers_padded_say_nothing",
                       {{"01.TGA", targa_with(0, 0)},
                        {"02.TGA", targa_with(0, 0)},
                        {"10.TGA", targa_with(0, 0)}},
                       {"*", "out"},
                       frame_lines({"01.TGA", "02.TGA", "10.TGA", "01.TGA"}),
                       0,
                       {}},
        DiagnosticCase{"natural_order_asked_for",
                       {{"1.TGA", targa_with(0, 0)},
                        {"2.TGA", targa_with(0, 0)},
                        {"10.TGA", targa_with(0, 0)}},
                       {"*", "out", "/natural"},
                       frame_lines({"1.TGA", "2.TGA", "10.TGA", "1.TGA"}),
                       0,
                       {}},
        DiagnosticCase{"output_named_as_a_video",
                       {{"A.TGA", targa_with(0, 0)}},
                       {"a", "out.mp4"},
                       frame_lines({"A.TGA", "A.TGA"}),
                       0,
                       {"OUT.MP4 holds kafto's own animation format, not MP4: kafto-view turns it "
                        "into other files (kafto-view --help)"}},
        DiagnosticCase{"output_named_as_a_gif",
                       {{"A.TGA", targa_with(0, 0)}},
                       {"a", "anim.gif"},
                       frame_lines({"A.TGA", "A.TGA"}),
                       0,
                       {"ANIM.GIF holds kafto's own animation format, not GIF: kafto-view turns "
                        "it into other files (kafto-view --help)"}},
        // Each warning once, in this order, after the run.
        DiagnosticCase{"every_warning_at_once",
                       {{"9.PNG", fixture(diagnostics / "size800x600_ff.png")},
                        {"10.PNG", fixture(diagnostics / "size800x600_ff.png")}},
                       {"*.png"},
                       frame_lines({"10.PNG", "9.PNG", "10.PNG"}),
                       0,
                       {"10.PNG comes before 9.PNG: the names sort by their bytes; pad the "
                        "numbers with zeros, or give /natural",
                        "the output is .FLI, a hidden file, as no output name was given: name it "
                        "after the images, as in kafto 'anim*.png' show",
                        "2 images are larger than the 640 \u00d7 480 frame and cut to its top-left "
                        "part (the first: 10.PNG, 800 \u00d7 600); /fit scales them to the "
                        "frame"}}),
    case_name);

// A small picture behind a private chunk of 70 MB, which is passed over: the file loads. A
// file of more than 256 MB is refused before it is read (a sparse file: no disk space).
TEST(RunDiagnosticsLimits, LargeFilesAreReadUpToTheirLimit) {
    ScratchDir dir;
    const std::string picture = fixture(diagnostics / "seq64x48_ff_1.png");
    // The lower-case first letter of the type marks a chunk that a reader may ignore, and the
    // lower-case second letter marks it as private. Its 70 MB are more than the 64 MB allowed for
    // profile, text and metadata chunks, so the run also shows that a chunk which is passed over
    // does not count towards that limit.
    const Bytes secret = png_chunk("prVt", Bytes(std::size_t{70} << 20, 'x'));
    // Byte 33 is the end of IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data
    // and 4 of checksum. PNG requires IHDR to come first, so this is the earliest place for
    // another chunk.
    write_file(dir / "BIG.PNG", picture.substr(0, 33) + std::string(secret.begin(), secret.end()) +
                                    picture.substr(33));
    const RunResult big = run_kafto(dir.path(), {"big.png", "out"});
    // Two lines for one image: the picture, and the same one read again to close the animation.
    EXPECT_EQ(big.out, B + frame_lines({"BIG.PNG", "BIG.PNG"}));
    EXPECT_EQ(big.exit_status, 0);
    EXPECT_EQ(big.err, "");

    // Starts as a picture that would load, so that its size is the only ground for refusing it.
    write_file(dir / "HUGE.PNG", picture);
    // One byte over the limit, to test the edge itself: 268435456 + 1. Growing a file this way
    // fills it with zeros.
    fs::resize_file(dir / "HUGE.PNG", (std::uintmax_t{256} << 20) + 1);
    const RunResult huge = run_kafto(dir.path(), {"huge.png", "out"});
    EXPECT_EQ(huge.out, B + reading("HUGE.PNG") + "Can't read file\n");
    EXPECT_EQ(huge.exit_status, 1);
    // The size is rounded up to whole megabytes: 256 MB and one byte is given as 257. Rounded
    // down, the message would say that 256 MB is more than 256 MB.
    EXPECT_EQ(huge.err, "kafto: HUGE.PNG: the file is 257 MB, more than the 256 MB kafto reads of "
                        "a PNG or JPEG file\n");
}

// On a terminal the names in a line on standard error are escaped as on standard output.
TEST(RunDiagnosticsOnATerminal, ControlCharactersInNamesShowAsQuestionMarks) {
    ScratchDir dir;
    // The name holds the sequence that clears a terminal's screen: an escape character, then
    // "[2J". The file is empty so that the run fails and has to print the name.
    write_file(dir / "A\x1b[2J.TGA", "");
    RunOptions options;
    options.stderr_terminal = true;
    const RunResult r = run_kafto(dir.path(), {"a*", "out"}, options);
    EXPECT_EQ(r.exit_status, 1);
    // Only the escape character becomes a question mark; "[2J" is ordinary text and stays. The
    // carriage return comes from the terminal, which turns a newline written to it into the pair.
    EXPECT_EQ(r.err, "kafto: A?[2J.TGA: the file is empty\r\n");
}

// A header that says the picture is huge is refused before the rest of the file is read:
// the run holds no more memory than a run over a small image, far from the file's 60 MB.
// A child's peak counts what it held before it started the program, a copy of this
// process: so the files are written, and their bytes let go, before any run.
void write_huge_headers(const fs::path& dir) {
    // Large enough that a run which read the whole file would go far past the 8 MB of leeway the
    // memory test gives.
    const std::string padding(std::size_t{60} << 20, '\0');
    // IHDR of 100000 x 100000 (its checksum is never reached), then a private chunk.
    std::string png = fixture(diagnostics / "seq64x48_ff_1.png").substr(0, 33);
    // Width and height are big-endian numbers at bytes 16 and 20. 100000 is 0x000186A0, so both
    // become 00 01 86 A0.
    for (int at : {16, 20}) {
        png[std::size_t(at)] = 0;
        png[std::size_t(at) + 1] = 0x01;
        png[std::size_t(at) + 2] = char(0x86);
        png[std::size_t(at) + 3] = char(0xa0);
    }
    // The length has to be given because the literal contains zero bytes: without it the string
    // would stop after two. The chunk's own length, 0x03C00000, is 62914560, exactly the 60 MB of
    // padding that follow.
    write_file(dir / "HUGE.PNG", png + std::string("\x03\xc0\x00\x00prVt", 8) + padding);
    // A frame header of 60000 x 60000 after the JFIF segment, then the same.
    const std::string jfif("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00",
                           20);
    // A marker of 2 bytes and a segment of 0x11 = 17 bytes make the 19 given as the length. After
    // the precision of 8 bits come height and width, high byte first: 0xEA60 is 60000 for both.
    // Three components of 3 bytes each end it.
    const std::string sof(
        "\xff\xc0\x00\x11\x08\xea\x60\xea\x60\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    write_file(dir / "HUGE.JPG", jfif + sof + padding);
}

// Compares peaks instead of testing against a fixed figure, as what a process holds at its start
// depends on the system and on this test program.
TEST(RunDiagnosticsMemory, HugeHeaderIsRefusedBeforeTheFileIsRead) {
    ScratchDir dir;
    // Must come before the first run. The 60 MB strings live inside the function and are gone when
    // it returns; held here, they would raise the small run's peak and could hide a run that reads
    // the whole file.
    write_huge_headers(dir.path());
    make_images(dir.path(), {"A.TGA"});
    // Measured after the large files are written, so that this run and those below start from the
    // same state of the test process.
    const long small_run = run_kafto(dir.path(), {"a", "out"}).peak_memory_kib;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HUGE.PNG", "100000"},
        {"HUGE.JPG", "60000"},
    };
    for (const auto& [name, side] : cases) {
        SCOPED_TRACE(name);
        const RunResult r = run_kafto(dir.path(), {name, "out"});
        // The console names the width alone although the height is too large as well: the first
        // side found wrong ends the check.
        EXPECT_EQ(r.out, B + reading(name) + "*w " + side + "\nUnknown file type\n");
        // No hint to /fit follows, unlike in the rows that use the shared ending: 100000 and 60000
        // are both beyond the 16384 pixels that /fit reads.
        EXPECT_EQ(r.err, "kafto: " + name + ": " + side + " \u00d7 " + side +
                             " is larger than 1024 pixels each way\n");
        // The figures are in KiB, so the leeway is 8 MB: room for variation between runs, but far
        // less than the 60 MB that reading the file would add.
        EXPECT_LT(r.peak_memory_kib, small_run + 8 * 1024)
            << "a run over a small image took " << small_run << " KiB";
    }
}

} // namespace
} // namespace kafto::testing
