#include "targa/header.h"

#include "targa/byte_view.h"

#include <string>

namespace kafto::targa {

namespace {

// Rows: image types 0 to 11; columns: psize 1 to 4.
constexpr std::array<std::array<std::uint8_t, 4>, 12> ftypetab = {{
    {0, 0, 0, 0},
    {1, 2, 0, 0}, // colour-mapped
    {0, 3, 4, 5}, // true colour
    {6, 0, 0, 0}, // grey
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {7, 8, 0, 0},   // run-length colour-mapped
    {0, 9, 10, 11}, // run-length true colour
    {12, 0, 0, 0},  // run-length grey
}};

constexpr int max_side = 1024;

// A depth of 15 counts as 16; every depth with the same bytes counts the same.
int pdepth_of(const Header& header) {
    return header.pixel_depth == 15 ? 16 : header.pixel_depth;
}
int psize_of(const Header& header) {
    return pdepth_of(header) / 8;
}

LoadResult rejected(std::string diagnostic = {}) {
    LoadResult result;
    result.status = Status::unknown_type;
    result.diagnostic = std::move(diagnostic);
    return result;
}

// The checks that look at the header fields alone, before the ID field is read.
LoadResult check_fields(const Header& header) {
    const int psize = psize_of(header);
    if (header.image_type > 11 || psize == 0 || psize > 4) return rejected();
    const int ftype = ftype_of(header.image_type, psize);
    if (ftype == 0) return rejected("ftype " + std::to_string(ftype) + "\n");
    if (header.width > max_side || header.width < 1)
        return rejected("*w " + std::to_string(header.width) + "\n");
    if (header.height > max_side || header.height < 1)
        return rejected("*h " + std::to_string(header.height) + "\n");
    return {};
}

// Colour-mapped images convert their entries, so they must have 2, 3 or 4 bytes. The field
// alone decides, even when the file carries no map.
bool entry_size_ok(const Header& header) {
    const int ftype = ftype_of(header.image_type, psize_of(header));
    if ((ftypeflags[ftype] & colour_mapped_flag) == 0) return true;
    const int bytes = header.cmap_entry_bits / 8;
    return bytes >= 2 && bytes <= 4;
}

ImageInfo describe(const Header& header) {
    ImageInfo info;
    info.psize = psize_of(header);
    info.ftype = ftype_of(header.image_type, info.psize);
    info.w = header.width;
    info.h = header.height;
    info.top_origin = (header.descriptor & 0x20) != 0;
    info.colour_mapped = (ftypeflags[info.ftype] & colour_mapped_flag) != 0;
    info.cmap_offset = header_size + std::uint64_t{header.id_length};
    if (header.cmap_type != 0) info.cmap_entries = header.cmap_length;
    info.cmap_entry_bytes = colour_map_entry_bytes(header, info.colour_mapped);
    info.pixel_offset = info.cmap_offset + info.cmap_entries * std::uint64_t(info.cmap_entry_bytes);
    // The worst run-length case is a packet header before every pixel.
    const std::uint64_t per_pixel = std::uint64_t(info.psize) + (is_runlength(info.ftype) ? 1 : 0);
    info.max_pixel_bytes = std::uint64_t(info.w) * std::uint64_t(info.h) * per_pixel;
    return info;
}

} // namespace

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
    header.width = static_cast<std::int16_t>(in.u16());
    header.height = static_cast<std::int16_t>(in.u16());
    header.pixel_depth = in.u8();
    header.descriptor = in.u8();
    return header;
}

int ftype_of(int image_type, int psize) {
    if (image_type < 0 || image_type > 11 || psize < 1 || psize > 4) return 0;
    return ftypetab[image_type][psize - 1];
}

int colour_map_entry_bytes(const Header& header, bool colour_mapped) {
    if (colour_mapped) return header.cmap_entry_bits / 8;
    return (header.cmap_entry_bits + 7) / 8;
}

HeaderCheck check_header(std::span<const std::uint8_t> file) {
    HeaderCheck check;
    if (file.size() < header_size) {
        check.result.status = Status::cant_read;
        return check;
    }
    const Header header = read_header(file);
    check.result = check_fields(header);
    if (check.result.status != Status::ok) return check;
    // The ID field is read before the entry size is looked at.
    if (file.size() - header_size < header.id_length) {
        check.result.status = Status::cant_read;
        return check;
    }
    if (!entry_size_ok(header)) {
        check.result = rejected();
        return check;
    }
    check.image = describe(header);
    return check;
}

LoadResult zqtgasize(std::span<const std::uint8_t> file) {
    return check_header(file).result;
}

std::size_t bytes_needed(std::span<const std::uint8_t> head) {
    if (head.size() < header_size) return header_size;
    const Header header = read_header(head);
    // A rejected header needs at most its ID field, which decides between -4 and -3.
    if (check_fields(header).status != Status::ok || !entry_size_ok(header))
        return header_size + header.id_length;
    const ImageInfo info = describe(header);
    return static_cast<std::size_t>(info.pixel_offset + info.max_pixel_bytes);
}

} // namespace kafto::targa
