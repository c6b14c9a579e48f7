// SPDX-License-Identifier: MIT
#include "images/targa/header.h"

#include "images/targa/byte_view.h"

#include <string>

namespace kafto::targa {

namespace {

using enum ImageKind;

// Rows: image types 0 to 11; columns: 1 to 4 bytes per pixel.
constexpr std::array<std::array<ImageKind, 4>, 12> kind_table = {{
    {unreadable, unreadable, unreadable, unreadable},
    {mapped_8, mapped_16, unreadable, unreadable},
    {unreadable, truecolour_16, truecolour_24, truecolour_32},
    {grey_8, unreadable, unreadable, unreadable},
    {unreadable, unreadable, unreadable, unreadable},
    {unreadable, unreadable, unreadable, unreadable},
    {unreadable, unreadable, unreadable, unreadable},
    {unreadable, unreadable, unreadable, unreadable},
    {unreadable, unreadable, unreadable, unreadable},
    {runlength_mapped_8, runlength_mapped_16, unreadable, unreadable},
    {unreadable, runlength_truecolour_16, runlength_truecolour_24, runlength_truecolour_32},
    {runlength_grey_8, unreadable, unreadable, unreadable},
}};

// A depth of 15 counts as 16; every depth with the same bytes counts the same.
int depth_of(const Header& header) {
    return header.pixel_depth == 15 ? 16 : header.pixel_depth;
}
// The division drops the remainder, so 24 to 31 bits give 3 bytes, while under 8 bits gives 0 and
// 40 or more gives at least 5; check_fields refuses those two ends.
int bytes_per_pixel_of(const Header& header) {
    return depth_of(header) / 8;
}

// An empty diagnostic makes the rejection a silent one, with the reason in detail alone. Width and
// height keep their defaults.
LoadResult rejected(std::string diagnostic, std::string detail) {
    LoadResult result;
    result.status = Status::unknown_type;
    result.diagnostic = std::move(diagnostic);
    result.detail = std::move(detail);
    return result;
}

constexpr std::string_view in_header = "Targa header: ";

std::string type_field(const Header& header) {
    return "image type " + std::to_string(header.image_type) + " (byte 2)";
}

// Quotes the depth as the file holds it, so 15 is reported as 15 although depth_of reads it as 16.
std::string depth_field(const Header& header) {
    return "pixel depth " + std::to_string(header.pixel_depth) + " (byte 16)";
}

// What an image type holds and the depths the loader reads for it.
std::string type_with_depth(const Header& header) {
    // The remainder folds the run-length types 9, 10 and 11 onto 1, 2 and 3; types 0 and 4 to 8
    // reach the default. This relies on check_fields having refused types above 11, since 17 would
    // otherwise pass for 1.
    switch (header.image_type % 8) {
    case 1:
        return type_field(header) + ", colour-mapped, with " + depth_field(header) +
               ": the indices must be 8 or 16 bits";
    case 2:
        return type_field(header) + ", true colour, with " + depth_field(header) +
               ": the pixels must be 15, 16, 24 or 32 bits";
    case 3:
        return type_field(header) + ", grey, with " + depth_field(header) +
               ": the pixels must be 8 bits";
    default:
        return type_field(header) + " is not one kafto reads (1, 2, 3, 9, 10 or 11)";
    }
}

// The checks that look at the header fields alone, before the ID field is read.
LoadResult check_fields(const Header& header) {
    const int bytes_per_pixel = bytes_per_pixel_of(header);
    // Types above 11 stop here without a diagnostic. Unreadable types within the table, such as 5,
    // go on to the depth test and then get "ftype 0" below.
    if (header.image_type > 11)
        return rejected({}, std::string(in_header) + type_field(header) +
                                " is not one kafto reads (1, 2, 3, 9, 10 or 11)");
    if (bytes_per_pixel == 0 || bytes_per_pixel > 4)
        return rejected({}, std::string(in_header) + depth_field(header) +
                                " is not one kafto reads (8, 15, 16, 24 or 32)");
    // Type and byte count are both within the table by now, so unreadable means the pair itself is
    // not read, such as type 1 with 24-bit pixels.
    if (image_kind(header.image_type, bytes_per_pixel) == unreadable)
        return rejected("ftype 0\n", std::string(in_header) + type_with_depth(header));
    // /fit reads Targa images with this same loader, so it takes no larger ones.
    LoadResult result = check_size(header.width, header.height, max_side, max_side);
    // check_size also serves pictures that have no Targa header, so the prefix is added here. The
    // diagnostic stays as check_size made it.
    if (result.status != Status::ok) result.detail.insert(0, in_header);
    return result;
}

// Colour-mapped images convert their entries, so they must have 2, 3 or 4 bytes. The field
// alone decides, even when the file carries no map.
bool entry_size_ok(const Header& header) {
    if (!is_colour_mapped(image_kind(header.image_type, bytes_per_pixel_of(header)))) return true;
    // Rounded down, so 15-bit entries count as 1 byte and are refused, while 16 to 23 bits count
    // as 2.
    const int bytes = header.cmap_entry_bits / 8;
    return bytes >= 2 && bytes <= 4;
}

// Call this only for a header that has passed check_fields and entry_size_ok: a negative side
// would turn into a huge unsigned number in the size product below.
ImageInfo describe(const Header& header) {
    ImageInfo info;
    info.bytes_per_pixel = bytes_per_pixel_of(header);
    info.kind = image_kind(header.image_type, info.bytes_per_pixel);
    info.w = header.width;
    info.h = header.height;
    info.top_origin = (header.descriptor & 0x20) != 0;
    info.colour_mapped = is_colour_mapped(info.kind);
    info.cmap_offset = header_size + std::uint64_t{header.id_length};
    // With map type 0 the entry count stays 0 even if the length field is set, so the pixels then
    // start right after the ID field.
    if (header.cmap_type != 0) info.cmap_entries = header.cmap_length;
    info.cmap_entry_bytes = colour_map_entry_bytes(header, info.colour_mapped);
    // An ID of 10 bytes and 256 map entries of 3 bytes put the map at 28 and the pixels at 28 +
    // 768 = 796.
    info.pixel_offset = info.cmap_offset + info.cmap_entries * std::uint64_t(info.cmap_entry_bytes);
    // The worst run-length case is a packet header before every pixel.
    const std::uint64_t per_pixel =
        std::uint64_t(info.bytes_per_pixel) + (is_runlength(info.kind) ? 1 : 0);
    // A 100 by 50 run-length image of 3-byte pixels can take 100 * 50 * 4 = 20000 bytes, against
    // 15000 when stored plain.
    info.max_pixel_bytes = std::uint64_t(info.w) * std::uint64_t(info.h) * per_pixel;
    return info;
}

} // namespace

// Each read moves the cursor on, so the statements must stay in file order, and fields that go
// unused still have to be read. Together they take exactly the 18 bytes.
Header read_header(std::span<const std::uint8_t> file) {
    ByteView in(file.first(header_size));
    Header header;
    header.id_length = in.u8();
    header.cmap_type = in.u8();
    header.image_type = in.u8();
    header.first_entry = in.u16();
    header.cmap_length = in.u16();
    header.cmap_entry_bits = in.u8();
    header.x_origin = in.u16();
    header.y_origin = in.u16();
    // The sides are signed: 0xFFFF becomes -1, which check_size then refuses as a side below 1.
    header.width = static_cast<std::int16_t>(in.u16());
    header.height = static_cast<std::int16_t>(in.u16());
    header.pixel_depth = in.u8();
    header.descriptor = in.u8();
    return header;
}

ImageKind image_kind(int image_type, int bytes_per_pixel) {
    if (image_type < 0 || image_type > 11 || bytes_per_pixel < 1 || bytes_per_pixel > 4)
        return unreadable;
    return kind_table[std::size_t(image_type)][std::size_t(bytes_per_pixel - 1)];
}

int colour_map_entry_bytes(const Header& header, bool colour_mapped) {
    if (colour_mapped) return header.cmap_entry_bits / 8;
    return (header.cmap_entry_bits + 7) / 8;
}

namespace {

// Compares in 64 bits, so a side too large for int is refused before check_size narrows it.
bool side_ok(std::int64_t side, std::int64_t limit) {
    return side >= 1 && side <= limit;
}

// Why a size fails: a side of no pixels, or a picture too large for the reader, and whether
// /fit would take it.
std::string size_detail(std::int64_t width, std::int64_t height, std::int64_t largest,
                        std::int64_t largest_with_fit) {
    const std::string sides = "; an image is 1 to " + std::to_string(largest) + " pixels each way";
    if (width < 1) return "the width is " + std::to_string(width) + sides;
    if (height < 1) return "the height is " + std::to_string(height) + sides;
    std::string detail = std::to_string(width) + " \u00d7 " + std::to_string(height) +
                         " is larger than " + std::to_string(largest) + " pixels each way";
    // The hint appears only if /fit has the higher limit and both sides are within it.
    // check_fields passes the same limit twice, so its messages never carry it.
    if (largest < largest_with_fit && side_ok(width, largest_with_fit) &&
        side_ok(height, largest_with_fit))
        detail += "; /fit scales it to the frame";
    return detail;
}

} // namespace

// The width is tested first, so when both sides are bad the diagnostic names the width. Only a
// picture that passes gets its sides stored in the result.
LoadResult check_size(std::int64_t width, std::int64_t height, std::int64_t largest,
                      std::int64_t largest_with_fit) {
    if (!side_ok(width, largest))
        return rejected("*w " + std::to_string(width) + "\n",
                        size_detail(width, height, largest, largest_with_fit));
    if (!side_ok(height, largest))
        return rejected("*h " + std::to_string(height) + "\n",
                        size_detail(width, height, largest, largest_with_fit));
    LoadResult result;
    result.width = int(width);
    result.height = int(height);
    return result;
}

HeaderCheck check_header(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() < header_size) {
        check.result =
            failed_load(Status::cant_read, file.empty() ? "the file is empty"
                                                        : "the file ends at byte " +
                                                              std::to_string(file.size()) +
                                                              ", inside the 18-byte Targa header");
        return check;
    }
    // The length test above is what read_header requires, and it also keeps the subtraction in the
    // ID check below from wrapping around.
    const Header header = read_header(file);
    check.result = check_fields(header);
    if (check.result.status != Status::ok) return check;
    // The ID field is read before the entry size is looked at.
    if (file.size() - header_size < header.id_length) {
        check.result =
            failed_load(Status::cant_read, "the file ends at byte " + std::to_string(file.size()) +
                                               ", inside its Targa ID field of " +
                                               std::to_string(header.id_length) + " bytes");
        return check;
    }
    // Coming after the ID check, this leaves a file that is cut off inside its ID field as
    // cant_read, even if its entry size is bad too.
    if (!entry_size_ok(header)) {
        check.result = rejected({}, std::string(in_header) + "colour-map entries of " +
                                        std::to_string(header.cmap_entry_bits) +
                                        " bits (byte 7); a colour-mapped image needs 16, "
                                        "24 or 32");
        return check;
    }
    // Only the header and ID field are known to be present here. The map and pixels may still be
    // cut short, so the offsets can lie beyond the end of the file.
    check.image = describe(header);
    return check;
}

// Works from the start of a file alone. Given fewer than 18 bytes it asks for the header; called
// again with that, it gives the full figure.
std::size_t bytes_needed(std::span<const std::uint8_t> head) {
    if (head.size() < header_size) return header_size;
    const Header header = read_header(head);
    // A rejected header needs at most its ID field, which decides between -4 and -3.
    if (check_fields(header).status != Status::ok || !entry_size_ok(header))
        return header_size + header.id_length;
    const ImageInfo info = describe(header);
    // An upper bound: a 2 by 2 image of 3-byte pixels with no ID or map gives 18 + 12 = 30 bytes,
    // or 34 in run-length form, where packets may well use less.
    return static_cast<std::size_t>(info.pixel_offset + info.max_pixel_bytes);
}

} // namespace kafto::targa
