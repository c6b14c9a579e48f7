// SPDX-License-Identifier: MIT
// The conversions of 8-bit channels that /round and /dither ask for, through every kind of
// image the loaders read: the nearest level of all 256 values, found here by trying all 32
// levels; dithering that stays between the two levels around each channel, averages to the
// channel over the table, is fixed to the frame rather than to the image, and gives the same
// words for the same picture whatever kind of file holds it; 15- and 16-bit colours as
// stored. The fixtures are those of fixtures/targa and fixtures/images (written by
// ImageMagick, Pillow and ffmpeg, each with the tool's own decoding), Targa files built byte
// by byte, and PNG files that libpng writes here.
#include "images/jpeg/jpeg.h"
#include "images/png/png.h"
#include "images/targa/convert.h"
#include "images/targa/header.h"
#include "images/targa/targa.h"
#include "support/images.h"
#include "support/png_image.h"
#include "support/run_binary.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace kafto::testing {
namespace {

namespace fs = std::filesystem;
using targa::Conversion;

// Level q as a player shows it, written as arithmetic rather than the loader's bit
// operations: 8q plus a quarter of q.
int shown(int q) {
    return 8 * q + q / 4;
}

// By trying all 32 levels; of two equally near, the even one.
int nearest_by_search(int v) {
    int best = 0;
    for (int q = 1; q < 32; ++q) {
        const int d = std::abs(v - shown(q));
        const int best_d = std::abs(v - shown(best));
        if (d < best_d || (d == best_d && q % 2 == 0)) best = q;
    }
    return best;
}

// The fields of the highest level at or below v and of the lowest at or above it (the same
// when v is a level).
std::pair<int, int> fields_around(int v) {
    int below = 0;
    while (below < 31 && shown(below + 1) <= v) ++below;
    return {below, shown(below) == v ? below : below + 1};
}

int red_of(std::uint16_t word) {
    return word >> 10 & 31;
}
int green_of(std::uint16_t word) {
    return word >> 5 & 31;
}
int blue_of(std::uint16_t word) {
    return word & 31;
}

std::uint16_t nearest_word(int red, int green, int blue) {
    return std::uint16_t(nearest_by_search(red) << 10 | nearest_by_search(green) << 5 |
                         nearest_by_search(blue));
}

// Whether each field of word is one of the two levels around its channel.
bool between_levels(std::uint16_t word, int red, int green, int blue) {
    const auto within = [](int field, int v) {
        const auto [below, above] = fields_around(v);
        return field == below || field == above;
    };
    return (word & 0x8000) == 0 && within(red_of(word), red) && within(green_of(word), green) &&
           within(blue_of(word), blue);
}

TEST(NearestLevel, EveryValueTakesTheNearestOfTheThirtyTwoLevels) {
    for (int v = 0; v < 256; ++v)
        EXPECT_EQ(targa::nearest_field(std::uint8_t(v)), nearest_by_search(v)) << v;
    // Worked by hand: halfway values (4, 12, 20, 251) take the even level; 28 and 29 fall
    // on either side of the midpoint of 24 and 33, a gap of 9.
    const std::pair<int, int> cases[] = {{0, 0},    {4, 0},    {5, 1},    {12, 2},   {20, 2},
                                         {28, 3},   {29, 4},   {127, 15}, {128, 16}, {250, 30},
                                         {251, 30}, {252, 31}, {255, 31}};
    for (const auto& [v, q] : cases) EXPECT_EQ(targa::nearest_field(std::uint8_t(v)), q) << v;
}

// ---- Pictures that hold every value of every channel, in each kind of file ----

// 256 colours (blue, green, red) in which each channel takes every value once: entry i is
// (i, 97i + 13 mod 256, 255 - i).
std::array<std::uint8_t, 3> colour(int i) {
    return {std::uint8_t(i), std::uint8_t((97 * i + 13) % 256), std::uint8_t(255 - i)};
}

// The picture: 256 x 3, pixel (x, y) of colour (x + 85y) mod 256, or grey level of that.
constexpr int ramp_width = 256;
constexpr int ramp_height = 3;
int colour_index(int x, int y) {
    return (x + 85 * y) % 256;
}

std::array<std::uint8_t, 3> channels_at(int x, int y, bool grey) {
    const int i = colour_index(x, y);
    if (grey) return {std::uint8_t(i), std::uint8_t(i), std::uint8_t(i)};
    return colour(i);
}

Bytes true_colour_pixels(int bytes_per_pixel) {
    Bytes pixels;
    for (int y = 0; y < ramp_height; ++y)
        for (int x = 0; x < ramp_width; ++x) {
            const auto c = channels_at(x, y, false);
            pixels.insert(pixels.end(), c.begin(), c.end());
            if (bytes_per_pixel == 4) pixels.push_back(0x80);
        }
    return pixels;
}

Bytes index_pixels(int bytes_per_index) {
    Bytes pixels;
    for (int y = 0; y < ramp_height; ++y)
        for (int x = 0; x < ramp_width; ++x) {
            pixels.push_back(std::uint8_t(colour_index(x, y)));
            if (bytes_per_index == 2) pixels.push_back(0);
        }
    return pixels;
}

Bytes colour_map(int entry_bytes) {
    Bytes map;
    for (int i = 0; i < 256; ++i) {
        const auto c = colour(i);
        map.insert(map.end(), c.begin(), c.end());
        if (entry_bytes == 4) map.push_back(0xFF);
    }
    return map;
}

Bytes true_colour_file(int depth, bool runlength) {
    const Bytes pixels = true_colour_pixels(depth / 8);
    const auto header =
        targa_header(runlength ? 10 : 2, std::uint8_t(depth), ramp_width, ramp_height);
    return targa_file(header, runlength ? run_length(pixels, std::size_t(depth / 8)) : pixels);
}

Bytes colour_mapped_file(int entry_bits, int index_bits, bool runlength) {
    TargaHeader header =
        targa_header(runlength ? 9 : 1, std::uint8_t(index_bits), ramp_width, ramp_height);
    header.cmap_type = 1;
    header.cmap_length = 256;
    header.cmap_bits = std::uint8_t(entry_bits);
    const Bytes pixels = index_pixels(index_bits / 8);
    return targa_file(header, runlength ? run_length(pixels, std::size_t(index_bits / 8)) : pixels,
                      colour_map(entry_bits / 8));
}

Bytes grey_file(bool runlength) {
    const Bytes pixels = index_pixels(1);
    const auto header = targa_header(runlength ? 11 : 3, 8, ramp_width, ramp_height);
    return targa_file(header, runlength ? run_length(pixels, 1) : pixels);
}

// The picture as a PNG that libpng writes: 8-bit RGB or grey.
Bytes png_file(bool grey) {
    std::vector<std::uint8_t> samples;
    for (int y = 0; y < ramp_height; ++y)
        for (int x = 0; x < ramp_width; ++x) {
            const auto c = channels_at(x, y, grey);
            if (grey) {
                samples.push_back(c[0]);
            } else {
                samples.insert(samples.end(), {c[2], c[1], c[0]});
            }
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = ramp_width;
    image.height = ramp_height;
    image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr))
        return {};
    Bytes file(size);
    if (!png_image_write_to_memory(&image, file.data(), &size, 0, samples.data(), 0, nullptr))
        return {};
    file.resize(size);
    return file;
}

struct RampFile {
    std::string kind;
    Bytes bytes;
    bool grey = false;
};

std::vector<RampFile> ramp_files() {
    return {
        {"true colour 24", true_colour_file(24, false)},
        {"true colour 32", true_colour_file(32, false)},
        {"run-length true colour 24", true_colour_file(24, true)},
        {"run-length true colour 32", true_colour_file(32, true)},
        {"colour map of 24-bit entries", colour_mapped_file(24, 8, false)},
        {"colour map of 32-bit entries", colour_mapped_file(32, 8, false)},
        {"colour map, 16-bit indices", colour_mapped_file(24, 16, false)},
        {"run-length colour map", colour_mapped_file(24, 8, true)},
        {"run-length colour map, 16-bit indices", colour_mapped_file(32, 16, true)},
        {"grey", grey_file(false), true},
        {"run-length grey", grey_file(true), true},
        {"PNG", png_file(false)},
        {"grey PNG", png_file(true), true},
    };
}

// Where automatic placement puts the picture's top-left pixel.
constexpr int ramp_left = (frame_width - ramp_width) / 2;
constexpr int ramp_top = (frame_height - ramp_height) / 2;

TEST(NearestLevel, EveryKindOfEightBitChannelsRoundsEachChannel) {
    for (const RampFile& f : ramp_files()) {
        ASSERT_FALSE(f.bytes.empty()) << f.kind;
        const Loaded loaded = load_any(f.bytes, Conversion::nearest);
        ASSERT_EQ(loaded.result.status, Status::ok) << f.kind;
        for (int y = 0; y < ramp_height; ++y)
            for (int x = 0; x < ramp_width; ++x) {
                const auto c = channels_at(x, y, f.grey);
                ASSERT_EQ(loaded.at(ramp_left + x, ramp_top + y), nearest_word(c[2], c[1], c[0]))
                    << f.kind << " at " << x << "," << y;
            }
    }
}

// A dithered word depends on the pixel's channels and its place only: every kind of file that
// holds the same picture gives the same words, each between the levels around its channels.
TEST(Dithering, EveryKindGivesTheSameWordsForTheSamePicture) {
    const Loaded reference = load_any(true_colour_file(24, false), Conversion::dithered);
    const Loaded grey_reference = load_any(grey_file(false), Conversion::dithered);
    for (const RampFile& f : ramp_files()) {
        const Loaded loaded = load_any(f.bytes, Conversion::dithered);
        ASSERT_EQ(loaded.result.status, Status::ok) << f.kind;
        EXPECT_TRUE(same_frame(*loaded.frame, f.grey ? *grey_reference.frame : *reference.frame))
            << f.kind;
        for (int y = 0; y < ramp_height; ++y)
            for (int x = 0; x < ramp_width; ++x) {
                const auto c = channels_at(x, y, f.grey);
                ASSERT_TRUE(
                    between_levels(loaded.at(ramp_left + x, ramp_top + y), c[2], c[1], c[0]))
                    << f.kind << " at " << x << "," << y;
            }
    }
}

// 15- and 16-bit pixels and 16-bit map entries are stored as the file holds them: no
// conversion has anything finer to work from.
TEST(Conversions, LeaveFifteenAndSixteenBitColoursAsStored) {
    Bytes words;
    for (int i = 0; i < 256 * 3; ++i) {
        const auto w = le16(std::uint16_t(i * 40503));
        words.insert(words.end(), w.begin(), w.end());
    }
    TargaHeader mapped = targa_header(1, 8, ramp_width, ramp_height);
    mapped.cmap_type = 1;
    mapped.cmap_length = 256;
    mapped.cmap_bits = 16;
    const Bytes files[] = {
        targa_file(targa_header(2, 16, ramp_width, ramp_height), words),
        targa_file(targa_header(10, 16, ramp_width, ramp_height), run_length(words, 2)),
        targa_file(mapped, index_pixels(1), Bytes(words.begin(), words.begin() + 512)),
    };
    for (const Bytes& file : files) {
        const Loaded plain = load_any(file);
        for (const Conversion conversion : {Conversion::nearest, Conversion::dithered})
            EXPECT_TRUE(same_frame(*load_any(file, conversion).frame, *plain.frame));
    }
}

// ---- The tools' files ----

struct ToolFixture {
    fs::path file;
    fs::path reference;
};

std::vector<ToolFixture> tool_fixtures() {
    std::vector<ToolFixture> fixtures;
    for (const std::string folder : {"targa", "images"}) {
        const fs::path dir = fs::path(KAFTO_FIXTURES) / folder;
        std::ifstream in(dir / "manifest.txt");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string file, reference;
            fields >> file >> reference;
            fixtures.push_back({dir / file, dir / reference});
        }
    }
    return fixtures;
}

// 15- and 16-bit colours: true colour of 16 bits, or a colour map of 16-bit entries.
bool holds_words(const Bytes& file) {
    if (png::is_png(file) || jpeg::is_jpeg(file)) return false;
    const targa::HeaderCheck check = targa::check_header(file);
    const bool truecolour16 = check.image.kind == targa::ImageKind::truecolour_16 ||
                              check.image.kind == targa::ImageKind::runlength_truecolour_16;
    return truecolour16 || (check.image.colour_mapped && check.image.cmap_entries > 0 &&
                            check.image.cmap_entry_bytes == 2);
}

TEST(Conversions, EveryToolsFileRoundsAndDithersFromItsOwnPicture) {
    const auto fixtures = tool_fixtures();
    ASSERT_GT(fixtures.size(), 60u);
    for (const ToolFixture& f : fixtures) {
        const Bytes file = read_bytes(f.file);
        const auto reference = read_png(f.reference);
        ASSERT_TRUE(reference) << f.reference;
        const Loaded nearest = load_any(file, Conversion::nearest);
        const Loaded dithered = load_any(file, Conversion::dithered);
        ASSERT_EQ(nearest.result.status, Status::ok) << f.file;
        if (holds_words(file)) {
            const Loaded plain = load_any(file);
            EXPECT_TRUE(same_frame(*nearest.frame, *plain.frame)) << f.file;
            EXPECT_TRUE(same_frame(*dithered.frame, *plain.frame)) << f.file;
            continue;
        }
        const targa::Area& area = nearest.result.visible;
        int faults = 0;
        for (int y = 0; y < area.height; ++y)
            for (int x = 0; x < area.width; ++x) {
                const std::uint8_t* p = reference->at(x, y);
                const std::uint16_t round = nearest.at(area.left + x, area.top + y);
                const std::uint16_t dither = dithered.at(area.left + x, area.top + y);
                faults += round != nearest_word(p[0], p[1], p[2]);
                faults += !between_levels(dither, p[0], p[1], p[2]);
            }
        EXPECT_EQ(faults, 0) << f.file;
    }
}

// ---- The threshold table and what it gives ----

TEST(DitherTable, RanksEveryPlaceOfTheTileOnce) {
    std::vector<int> seen(targa::dither_places, 0);
    for (const std::uint16_t rank : targa::dither_ranks) {
        ASSERT_LT(rank, targa::dither_places);
        ++seen[rank];
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), long(targa::dither_places));
}

// The places of the lowest ranks form a pattern with little energy at low spatial
// frequencies (blue noise): below a quarter of what points placed at random have there on
// average, at every share tried.
TEST(DitherTable, LowRanksLeaveNoLumpsOrHoles) {
    constexpr int side = targa::dither_side;
    for (const double share : {0.05, 0.25, 0.5, 0.75}) {
        const int taken = int(share * targa::dither_places);
        double low = 0;
        int frequencies = 0;
        for (int ky = -6; ky <= 6; ++ky)
            for (int kx = -6; kx <= 6; ++kx) {
                if ((kx == 0 && ky == 0) || kx * kx + ky * ky > 36) continue;
                std::complex<double> sum = 0;
                for (int p = 0; p < int(targa::dither_places); ++p) {
                    if (targa::dither_ranks[std::size_t(p)] >= taken) continue;
                    const double phase =
                        -2 * std::numbers::pi * (kx * (p % side) + ky * (p / side)) / side;
                    sum += std::polar(1.0, phase);
                }
                low += std::norm(sum);
                ++frequencies;
            }
        // Random points: each frequency's power averages taken * (1 - share).
        const double random_power = taken * (1 - share);
        EXPECT_LT(low / frequencies, 0.25 * random_power) << share;
    }
}

// The table is made by the committed script, from its seed, and written as it writes it.
TEST(DitherTable, IsWhatItsScriptWrites) {
    if (!have_program("python3")) GTEST_SKIP() << "no python3";
    const fs::path source = KAFTO_SOURCE_DIR;
    const std::string made =
        shell_output("python3 '" + (source / "images/targa/make_dither_table.py").string() + "'");
    EXPECT_EQ(made, read_file(source / "images/targa/dither_table.cpp"));
}

// A flat tone over the whole table shows each channel, on average, as itself: the error of
// the mean is under a hundredth of a level of 8 bits, for every value.
TEST(Dithering, FlatToneAveragesToItsValueOverTheTile) {
    for (int v = 0; v < 256; ++v) {
        double sum = 0;
        for (int y = 0; y < targa::dither_side; ++y)
            for (int x = 0; x < targa::dither_side; ++x) {
                const std::uint16_t word =
                    targa::convert_triple(Conversion::dithered, std::uint8_t(v), 0, 0, x, y);
                sum += shown(blue_of(word));
            }
        EXPECT_NEAR(sum / double(targa::dither_places), v, 0.01) << v;
    }
}

// The three channels share each place's threshold, so a grey is shown as a grey: dithering
// adds no tint to it.
TEST(Dithering, GreyStaysGrey) {
    const Loaded grey = load_any(grey_file(false), Conversion::dithered);
    for (int y = 0; y < ramp_height; ++y)
        for (int x = 0; x < ramp_width; ++x) {
            const std::uint16_t word = grey.at(ramp_left + x, ramp_top + y);
            ASSERT_TRUE(red_of(word) == green_of(word) && green_of(word) == blue_of(word))
                << x << "," << y;
        }
}

// Each word depends on the place in the frame, not in the image: an image of one colour
// that fills the frame and a small one of the same colour, centred, give the same words
// where both lie, and the pattern repeats every 64 pixels each way.
TEST(Dithering, PatternIsFixedToTheFrame) {
    const auto flat_file = [](int width, int height) {
        Bytes pixels;
        for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {77, 140, 201});
        return targa_file(targa_header(2, 24, width, height), pixels);
    };
    const Loaded whole = load_any(flat_file(640, 480), Conversion::dithered);
    const Loaded small = load_any(flat_file(101, 37), Conversion::dithered);
    const targa::Area& area = small.result.visible;
    ASSERT_EQ(area.left, 269);
    for (int y = area.top; y < area.top + area.height; ++y)
        for (int x = area.left; x < area.left + area.width; ++x)
            ASSERT_EQ(small.at(x, y), whole.at(x, y)) << x << "," << y;
    int repeats = 0;
    for (int y = 0; y + 64 < frame_height; ++y)
        for (int x = 0; x + 64 < frame_width; ++x)
            repeats +=
                whole.at(x, y) == whole.at(x + 64, y) && whole.at(x, y) == whole.at(x, y + 64);
    EXPECT_EQ(repeats, (frame_width - 64) * (frame_height - 64));
}

} // namespace
} // namespace kafto::testing
