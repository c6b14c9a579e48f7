// SPDX-License-Identifier: MIT
// The header check: which headers pass, the status and the diagnostic line of each that
// fails, the order of the checks, and how many bytes a caller must read.
#include "images/targa/header.h"
#include "images/targa/targa.h"
#include "support/targa_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kafto::testing {
namespace {

using kafto::Status;
using targa::ImageKind;
using enum targa::ImageKind;

// One row of the header table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores, as GoogleTest requires. A row that fails leaves kind
// at its default, because the test compares kind only when status is ok.
struct HeaderCase {
    const char* name;
    TargaHeader header;
    Status status;
    const char* diagnostic;
    ImageKind kind = ImageKind::unreadable; // for headers that pass
};

// Enough pixel data for every passing header below.
const Bytes plenty(4 * 1024 * 2, 0);

// Sets 24-bit map entries even for types without a map, so that a colour-mapped case built here
// gets past the entry-size check and is judged by its type and depth alone.
TargaHeader with(std::uint8_t image_type, std::uint8_t depth) {
    TargaHeader h;
    h.image_type = image_type;
    h.depth = depth;
    h.cmap_bits = 24;
    return h;
}

// Type 2 at 16 bits is a readable pair, so only the size can make these headers fail. The
// parameters are signed: -1 is stored as 0xFFFF and comes back in the diagnostic as -1.
TargaHeader sized(std::int16_t width, std::int16_t height) {
    TargaHeader h = with(2, 16);
    h.width = width;
    h.height = height;
    return h;
}

// The pixel depth stays at 8, which types 1, 3 and 9 all accept, so the outcome turns on the entry
// size alone.
TargaHeader entry_bits(std::uint8_t image_type, std::uint8_t bits) {
    TargaHeader h = with(image_type, 8);
    h.cmap_bits = bits;
    return h;
}

// The rows pin each limit from both sides. Depths 8 to 39 reach the type table and may fail there
// with "ftype 0", while 7 and 40 fail without a line; image types part the same way between 8 and
// 12. Map entries pass at 16 and 39 bits but not at 15 or 40, as if divided by 8 and rounded down:
// 39 gives 4 and passes, 15 gives 1 and fails. Pixel depth 15 differs, since it counts as 16.
const HeaderCase header_cases[] = {
    {"truecolour24_passes", with(2, 24), Status::ok, "", truecolour_24},
    {"depth15_counts_as_16", with(2, 15), Status::ok, "", truecolour_16},
    {"truecolour32_passes", with(2, 32), Status::ok, "", truecolour_32},
    {"depth39_counts_as_32", with(2, 39), Status::ok, "", truecolour_32},
    {"colour_mapped_16bit_index", with(1, 16), Status::ok, "", mapped_16},
    {"grey_depth12_counts_as_8", with(3, 12), Status::ok, "", grey_8},
    {"runlength_colour_mapped", with(9, 8), Status::ok, "", runlength_mapped_8},
    {"runlength_index16", with(9, 16), Status::ok, "", runlength_mapped_16},
    {"runlength_truecolour16", with(10, 16), Status::ok, "", runlength_truecolour_16},
    {"runlength_truecolour24", with(10, 24), Status::ok, "", runlength_truecolour_24},
    {"runlength_truecolour32", with(10, 32), Status::ok, "", runlength_truecolour_32},
    {"runlength_grey", with(11, 8), Status::ok, "", runlength_grey_8},
    {"truecolour8_is_unreadable", with(2, 8), Status::unknown_type, "ftype 0\n"},
    {"grey16_is_unreadable", with(3, 16), Status::unknown_type, "ftype 0\n"},
    {"colour_mapped24_is_unreadable", with(1, 24), Status::unknown_type, "ftype 0\n"},
    {"image_type0_is_unreadable", with(0, 16), Status::unknown_type, "ftype 0\n"},
    {"image_type8_is_unreadable", with(8, 8), Status::unknown_type, "ftype 0\n"},
    {"image_type12_silent", with(12, 8), Status::unknown_type, ""},
    {"image_type32_silent", with(32, 8), Status::unknown_type, ""},
    {"image_type33_silent", with(33, 8), Status::unknown_type, ""},
    {"depth7_silent", with(2, 7), Status::unknown_type, ""},
    {"depth0_silent", with(3, 0), Status::unknown_type, ""},
    {"depth40_silent", with(2, 40), Status::unknown_type, ""},
    {"width1024_passes", sized(1024, 1), Status::ok, "", truecolour_16},
    {"height1024_passes", sized(1, 1024), Status::ok, "", truecolour_16},
    {"width1025", sized(1025, 1), Status::unknown_type, "*w 1025\n"},
    {"width0", sized(0, 1), Status::unknown_type, "*w 0\n"},
    {"width_field_ffff_is_minus1", sized(-1, 1), Status::unknown_type, "*w -1\n"},
    {"height1025", sized(1, 1025), Status::unknown_type, "*h 1025\n"},
    {"height0", sized(1, 0), Status::unknown_type, "*h 0\n"},
    {"height_minus32768", sized(1, -32768), Status::unknown_type, "*h -32768\n"},
    {"width_and_height_bad_shows_width", sized(0, 2000), Status::unknown_type, "*w 0\n"},
    {"entry24_passes", entry_bits(1, 24), Status::ok, "", mapped_8},
    {"entry16_passes", entry_bits(1, 16), Status::ok, "", mapped_8},
    {"entry39_passes", entry_bits(9, 39), Status::ok, "", runlength_mapped_8},
    {"entry15_rejected_silently", entry_bits(1, 15), Status::unknown_type, ""},
    {"entry0_rejected_silently", entry_bits(1, 0), Status::unknown_type, ""},
    {"entry40_rejected_silently", entry_bits(9, 40), Status::unknown_type, ""},
    {"entry_size_not_checked_for_grey", entry_bits(3, 0), Status::ok, "", grey_8},
};

class HeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

// Runs each row through the check alone and then through a full load, so the two cannot drift
// apart in status or diagnostic.
TEST_P(HeaderCheck, StatusLineAndKind) {
    const HeaderCase& c = GetParam();
    const Bytes file = targa_file(c.header, plenty);
    const auto check = targa::check_header(file);
    EXPECT_EQ(check.result.status, c.status);
    EXPECT_EQ(check.result.diagnostic, c.diagnostic);
    if (c.status == Status::ok) {
        EXPECT_EQ(check.image.kind, c.kind);
    }

    // The load reports exactly what the check found.
    const Loaded loaded = load(file);
    EXPECT_EQ(loaded.result.status, c.status);
    EXPECT_EQ(loaded.result.diagnostic, c.diagnostic);
    if (c.status != Status::ok) {
        // The count must equal the whole frame: a rejected header may not change a single word of
        // the picture.
        EXPECT_EQ(std::count(loaded.frame->begin(), loaded.frame->end(), untouched),
                  std::ptrdiff_t(frame_pixels));
    }
}

// Names the tests after the rows, so a failure shows the case and not an index.
INSTANTIATE_TEST_SUITE_P(Targa, HeaderCheck, ::testing::ValuesIn(header_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TargaHeader, ShortFileCannotBeRead) {
    const Bytes full = targa_file(with(2, 24), plenty);
    // 17 is one byte short of the 18-byte header.
    for (std::size_t size : {0, 1, 10, 17}) {
        const auto result = targa::check_header(std::span(full).first(size)).result;
        EXPECT_EQ(result.status, Status::cant_read) << size;
        EXPECT_EQ(result.diagnostic, "");
    }
    // Exactly 18 bytes pass with no pixel data behind them: missing pixels are not the header
    // check's concern.
    EXPECT_EQ(targa::check_header(std::span(full).first(18)).result.status, Status::ok);
}

TEST(TargaHeader, IdFieldCutShortCannotBeRead) {
    TargaHeader h = with(2, 24);
    h.id_length_field = 20;
    // The header promises 20 ID bytes. With 10 the file ends at byte 28 of the 38 needed; with 20
    // it is just long enough.
    EXPECT_EQ(targa::check_header(targa_file(h, Bytes(10, 'x'))).result.status, Status::cant_read);
    EXPECT_EQ(targa::check_header(targa_file(h, Bytes(20, 'x'))).result.status, Status::ok);

    // The ID field is read before the entry size is looked at...
    TargaHeader mapped = entry_bits(1, 15);
    mapped.id_length_field = 20;
    const auto cut = load(targa_file(mapped, Bytes(10, 'x')));
    EXPECT_EQ(cut.result.status, Status::cant_read);
    EXPECT_EQ(cut.result.diagnostic, "");
    // With the ID complete, the same header gets as far as its 15-bit entries and the status
    // changes, which proves the order.
    EXPECT_EQ(targa::check_header(targa_file(mapped, Bytes(20, 'x'))).result.status,
              Status::unknown_type);

    // ...and after the size checks, whose line comes first.
    TargaHeader wide = sized(2000, 1);
    wide.id_length_field = 20;
    const auto rejected = targa::check_header(targa_file(wide, Bytes(10, 'x'))).result;
    EXPECT_EQ(rejected.status, Status::unknown_type);
    EXPECT_EQ(rejected.diagnostic, "*w 2000\n");
}

TEST(TargaHeader, StatusMessages) {
    EXPECT_EQ(kafto::status_message(Status::ok), "");
    EXPECT_EQ(kafto::status_message(Status::cant_open), "Can't open file\n");
    EXPECT_EQ(kafto::status_message(Status::cant_allocate), "Can't allocate memory\n");
    EXPECT_EQ(kafto::status_message(Status::unknown_type), "Unknown file type\n");
    EXPECT_EQ(kafto::status_message(Status::cant_read), "Can't read file\n");
    EXPECT_EQ(kafto::status_message(Status::cant_write), "Can't write file\n");
}

// Builds a file of the header alone, with neither ID nor pixels behind it, so the answer can come
// only from the header's fields and may exceed the size of the data passed in. The id_length
// argument replaces any ID length already in h.
std::size_t needed(const TargaHeader& h, std::uint8_t id_length = 0) {
    TargaHeader with_id = h;
    with_id.id_length_field = id_length;
    return targa::bytes_needed(targa_file(with_id, {}));
}

TEST(TargaBytesNeeded, HeaderIdMapAndLargestPixelData) {
    TargaHeader tc = with(2, 24);
    tc.width = 10;
    tc.height = 7;
    EXPECT_EQ(needed(tc), 18u + 10 * 7 * 3);
    EXPECT_EQ(needed(tc, 26), 18u + 26 + 10 * 7 * 3);
    // A map is counted only when the colour-map type says there is one.
    tc.cmap_length = 5;
    EXPECT_EQ(needed(tc), 18u + 10 * 7 * 3);
    tc.cmap_type = 1;
    // Five entries of 3 bytes add 15, so 228 becomes 243.
    EXPECT_EQ(needed(tc), 18u + 5 * 3 + 10 * 7 * 3);
    // A map that is only passed over takes whole bytes per entry: 15 bits take 2.
    tc.cmap_bits = 15;
    EXPECT_EQ(needed(tc), 18u + 5 * 2 + 10 * 7 * 3);

    // Run-length data can need a packet header for every pixel.
    TargaHeader rle = with(10, 32);
    rle.width = 1024;
    rle.height = 1024;
    // Four bytes of pixel and one of packet header make 5 for each pixel.
    EXPECT_EQ(needed(rle, 255), 18u + 255 + std::size_t{1024} * 1024 * 5);

    // A colour-mapped image's map: bits / 8 bytes per entry, all 65,535 entries.
    TargaHeader mapped = with(9, 16);
    mapped.cmap_type = 1;
    mapped.cmap_length = 65535;
    mapped.cmap_bits = 39;
    mapped.width = 3;
    mapped.height = 2;
    // Here the entry size rounds down, so 39 bits take 4 bytes, unlike the map that is passed
    // over, where 15 bits round up to 2. Each pixel takes a 2-byte index and a packet header,
    // hence the last 3.
    EXPECT_EQ(needed(mapped), 18u + 65535 * 4 + 3 * 2 * 3);
}

TEST(TargaBytesNeeded, RejectedOrShortHeaderNeedsLittle) {
    EXPECT_EQ(targa::bytes_needed({}), 18u);
    // Seventeen bytes are not interpreted, whatever they hold; the answer is still one whole
    // header.
    EXPECT_EQ(targa::bytes_needed(Bytes(17, 0xFF)), 18u);
    EXPECT_EQ(needed(with(2, 8), 40), 18u + 40);
    EXPECT_EQ(needed(sized(2000, 1000)), 18u);
    // The ID is counted although the header will be rejected. A caller that stopped at 18 bytes
    // would get cant_read from the check instead of unknown_type, because the ID is read before
    // the entry size is judged.
    EXPECT_EQ(needed(entry_bits(1, 15), 255), 18u + 255);
}

// Loading just the bytes the header asks for gives what loading a longer file gives.
TEST(TargaBytesNeeded, EnoughForTheWholeLoad) {
    TargaHeader h = with(10, 24);
    h.width = 3;
    h.height = 2;
    // Raw packets of one pixel each: the worst case, then a footer to ignore.
    const Bytes pixels = repeat({0x00, 0x0D, 0x64, 0xFF}, 6);
    const Bytes file = concat({targa_file(h, pixels), Bytes(26, 0x77)});
    const std::size_t n = targa::bytes_needed(file);
    // Six packets of 4 bytes after the 18-byte header make 42, so the estimate is exact here and
    // leaves out the 26 spare bytes.
    EXPECT_EQ(n, file.size() - 26);
    const Loaded whole = load(file);
    const Loaded prefix = load(std::span(file).first(n));
    EXPECT_EQ(*whole.frame, *prefix.frame);
}

} // namespace
} // namespace kafto::testing
