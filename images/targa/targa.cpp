// SPDX-License-Identifier: MIT
#include "images/targa/targa.h"

#include "images/targa/convert.h"
#include "images/targa/header.h"
#include "images/targa/runlength.h"
#include "images/targa/true_colour_kernels.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace kafto::targa {

namespace {

// The widest stored row: 1024 pixels of 4 bytes.
constexpr std::size_t max_row_bytes = 1024 * 4;

// The placed kinds convert each pixel with its place in the frame (Conversion::nearest needs
// no place, but goes the same way for true colour): true colour by any conversion but the
// top five bits, colour indices and grey levels dithered from their 8-bit channels.
enum class RowKind { lookup, words, triples, placed_lookup, placed_triples };

RowKind row_kind(ImageKind kind) {
    switch (kind) {
    case ImageKind::truecolour_16:
    case ImageKind::runlength_truecolour_16:
        return RowKind::words;
    case ImageKind::truecolour_24:
    case ImageKind::truecolour_32:
    case ImageKind::runlength_truecolour_24:
    case ImageKind::runlength_truecolour_32:
        return RowKind::triples;
    default:
        return RowKind::lookup;
    }
}

// A map of 2-byte entries holds 15-bit words and nothing finer to dither from.
RowKind row_kind(const ImageInfo& image, Conversion conversion) {
    const RowKind kind = row_kind(image.kind);
    if (kind == RowKind::triples && conversion != Conversion::top_bits)
        return RowKind::placed_triples;
    const bool map_of_words =
        image.colour_mapped && image.cmap_entries > 0 && image.cmap_entry_bytes == 2;
    if (kind == RowKind::lookup && conversion == Conversion::dithered && !map_of_words)
        return RowKind::placed_lookup;
    return kind;
}

// Converts stored rows (bytes_per_pixel bytes a pixel) into their place in the frame.
struct RowWriter {
    RowKind kind;
    int bytes_per_pixel;
    const ColourTable& colours;
    // Rows of `stride` words: the frame, or a picture of the image's own size.
    std::span<std::uint16_t> dest;
    std::size_t stride;
    Area place;
    // The vector kernels for true colour of this stride, or null for the portable path.
    const TrueColourKernels* fast;
    // For the placed kinds.
    Conversion conversion = Conversion::top_bits;
    const ChannelTable* channels = nullptr;

    std::span<std::uint16_t> frame_row_span(int frame_row) const {
        const auto start = std::size_t(frame_row) * stride + std::size_t(place.left);
        return dest.subspan(start, std::size_t(place.width));
    }

    // The word of a placed kind's pixel at frame column x, row y: true colour's blue,
    // green and red, or the channels of a colour index.
    std::uint16_t placed_word(const std::uint8_t* value, int x, int y) const {
        if (kind == RowKind::placed_triples)
            return convert_triple(conversion, value[0], value[1], value[2], x, y);
        const auto& c = (*channels)[value[0]];
        return convert_triple(conversion, c[0], c[1], c[2], x, y);
    }

    void convert(std::span<const std::uint8_t> row, int frame_row,
                 std::span<std::uint16_t> out) const {
        switch (kind) {
        case RowKind::lookup:
            return convert_indexed_row(colours, row, bytes_per_pixel, out);
        case RowKind::words:
            return copy_words(row, out);
        case RowKind::triples:
            if (fast != nullptr) return fast->pack_row(row.data(), out.size(), out.data());
            return convert_truecolour_row(row, bytes_per_pixel, out);
        case RowKind::placed_triples:
            return convert_truecolour_row(conversion, row, bytes_per_pixel, place.left, frame_row,
                                          out);
        case RowKind::placed_lookup: {
            const auto size = std::size_t(bytes_per_pixel);
            const std::size_t n = std::min(out.size(), row.size() / size);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = placed_word(row.data() + i * size, place.left + int(i), frame_row);
            return;
        }
        }
    }

    void write(int frame_row, std::span<const std::uint8_t> row) const {
        convert(row, frame_row, frame_row_span(frame_row));
    }
};

// Takes the run-length decoder's stretches of one row straight into the frame row, each
// converted from the file's bytes, one stored pixel every stride bytes; the pixels past the
// row's visible part are dropped. Packets are a few pixels long on the whole, so the pixels
// are converted in place rather than through a row converter's call.
template <RowKind kind, std::size_t stride, bool whole_row> struct FrameRowSink {
    const RowWriter& writer;
    std::span<std::uint16_t> out;

    std::uint16_t word(const std::uint8_t* value) const {
        if constexpr (kind == RowKind::lookup) return writer.colours[value[0]];
        if constexpr (kind == RowKind::words)
            return static_cast<std::uint16_t>(value[0] | value[1] << 8);
        return pack_triple(value[0], value[1], value[2]);
    }
    // With whole_row every pixel of the stored row is visible and no stretch needs cutting.
    std::size_t shown(std::size_t at, std::size_t count) const {
        if constexpr (whole_row) return count;
        return at < out.size() ? std::min(count, out.size() - at) : 0;
    }
    void repeat(std::size_t at, std::size_t count, const std::uint8_t* value) const {
        const std::size_t n = shown(at, count);
        if (n == 0) return;
        const std::uint16_t w = word(value);
        std::uint16_t* o = out.data() + at;
        // Most runs are two or three pixels: stored one by one, not through a vector loop.
        if (n <= 3) {
            o[0] = w;
            if (n > 1) o[1] = w;
            if (n > 2) o[2] = w;
            return;
        }
        std::fill_n(o, n, w);
    }
    void values(std::size_t at, std::size_t count, const std::uint8_t* bytes) const {
        const std::size_t n = shown(at, count);
        if (kind == RowKind::triples && n >= 16)
            return convert_truecolour_row(std::span(bytes, n * stride), int(stride),
                                          out.subspan(at, n));
        std::uint16_t* o = out.data() + at;
        for (std::size_t k = 0; k < n; ++k) o[k] = word(bytes + k * stride);
    }
};

// The same for the placed kinds, whose every pixel's word depends on its place, so a run's
// pixels are converted one by one too.
struct PlacedRowSink {
    const RowWriter& writer;
    std::span<std::uint16_t> out;
    int frame_row;

    std::size_t shown(std::size_t at, std::size_t count) const {
        return at < out.size() ? std::min(count, out.size() - at) : 0;
    }
    void repeat(std::size_t at, std::size_t count, const std::uint8_t* value) const {
        const std::size_t n = shown(at, count);
        if (writer.conversion != Conversion::dithered && n > 0) {
            std::fill_n(out.begin() + std::ptrdiff_t(at), n,
                        writer.placed_word(value, 0, frame_row));
            return;
        }
        for (std::size_t k = 0; k < n; ++k)
            out[at + k] = writer.placed_word(value, writer.place.left + int(at + k), frame_row);
    }
    void values(std::size_t at, std::size_t count, const std::uint8_t* bytes) const {
        const std::size_t n = shown(at, count);
        const auto stride = std::size_t(writer.bytes_per_pixel);
        for (std::size_t k = 0; k < n; ++k)
            out[at + k] =
                writer.placed_word(bytes + k * stride, writer.place.left + int(at + k), frame_row);
    }
};

// For the rows below the frame, which are decoded only to reach the data after them.
struct DroppedRowSink {
    void repeat(std::size_t, std::size_t, const std::uint8_t*) const {}
    void values(std::size_t, std::size_t, const std::uint8_t*) const {}
};

// Visits the h file rows in file order with the frame row each belongs to; rows below the
// frame are visited too, as the run-length data must be decoded through them.
template <typename Visit>
void for_each_row(const ImageInfo& image, const Area& place, Visit visit) {
    int row = image.top_origin ? place.top : place.top + image.h - 1;
    const int step = image.top_origin ? 1 : -1;
    const int end = place.top + place.height;
    for (int r = 0; r < image.h; ++r, row += step) visit(r, row, row < end);
}

// Bytes the file does not supply read as 0, as if it were padded with zeros.
void read_uncompressed(std::span<const std::uint8_t> data, const ImageInfo& image,
                       const RowWriter& writer) {
    const std::uint64_t row_bytes = std::uint64_t(image.w) * std::uint64_t(image.bytes_per_pixel);
    const std::size_t used = std::size_t(writer.place.width) * std::size_t(image.bytes_per_pixel);
    std::array<std::uint8_t, max_row_bytes> padded{};
    for_each_row(image, writer.place, [&](int r, int frame_row, bool shown) {
        if (!shown) return;
        const std::uint64_t start = std::uint64_t(r) * row_bytes;
        if (start + used <= data.size()) return writer.write(frame_row, data.subspan(start, used));
        padded.fill(0);
        if (start < data.size()) {
            const auto rest = data.size() - std::size_t(start);
            const auto part = data.subspan(std::size_t(start), std::min(used, rest));
            std::copy(part.begin(), part.end(), padded.begin());
        }
        writer.write(frame_row, std::span(padded).first(used));
    });
}

template <RowKind kind, std::size_t stride, bool whole_row>
void decode_rows_as(RunLengthSource& source, const ImageInfo& image, const RowWriter& writer) {
    const auto pixels = std::size_t(image.w);
    for_each_row(image, writer.place, [&](int, int frame_row, bool shown) {
        if (shown)
            source.read_row_to(
                FrameRowSink<kind, stride, whole_row>{writer, writer.frame_row_span(frame_row)},
                pixels);
        else
            source.read_row_to(DroppedRowSink{}, pixels);
    });
}

void decode_placed_rows(RunLengthSource& source, const ImageInfo& image, const RowWriter& writer) {
    const auto pixels = std::size_t(image.w);
    for_each_row(image, writer.place, [&](int, int frame_row, bool shown) {
        if (shown)
            source.read_row_to(PlacedRowSink{writer, writer.frame_row_span(frame_row), frame_row},
                               pixels);
        else
            source.read_row_to(DroppedRowSink{}, pixels);
    });
}

template <RowKind kind, std::size_t stride>
void decode_rows(RunLengthSource& source, const ImageInfo& image, const RowWriter& writer) {
    if (writer.place.width == image.w)
        decode_rows_as<kind, stride, true>(source, image, writer);
    else
        decode_rows_as<kind, stride, false>(source, image, writer);
}

// Where the image's rows lie in the frame one after the other as they lie in the file, and
// whole (top row first, as wide as the frame's rows), the packets are decoded straight into
// the frame: no row buffer to copy out of, and one call for most of the image. The kernels
// write up to 128 words from where a packet starts, so they stop that far before the last
// shown row's end, and the row path takes over in the row they stopped in, which it
// rewrites whole, as it does every row after it.
constexpr std::size_t packet_reach = 128;

bool rows_follow_in_frame(const ImageInfo& image, const RowWriter& writer) {
    const auto width = std::size_t(image.w);
    return image.top_origin && writer.place.left == 0 && std::size_t(writer.place.width) == width &&
           writer.stride == width && std::size_t(writer.place.height) * width > packet_reach;
}

// A second chain of packets, started in the middle of the data. A packet's place follows
// from the header before it, so one chain of packets waits on every header in turn; two
// chains that do not wait for one another decode in about two thirds of the time. The
// middle's byte is most likely not a header, but a chain started anywhere soon lands on a
// header of the file's own chain (in a few tens of packets on noisy pictures), and follows
// it from there: where the first chain, decoding on past the middle, meets one of the second
// chain's first headers, the second chain's words from that header on are the file's.
// The second chain decodes into a buffer of its own, since where its words belong is known
// only once the chains meet; where they never meet, the first chain goes on alone. It stops
// some way before the end of the data, which may hold more than the image (a file's footer
// read as packets), so that its words are likely to fit in the frame; the first chain decodes
// the rest from where it stopped.
constexpr std::size_t two_chains_least_bytes = 16384;
constexpr std::size_t second_chain_stops_short = 4096;
constexpr std::size_t second_chain_headers = 256;
// About the second half's words of a frame, with room to spare; a second chain that fills it
// stops there, and the first goes on from where it stopped.
constexpr std::size_t second_chain_words = frame_pixels * 5 / 8;

// The first headers of a chain started at `from`, each with the words before it.
struct ChainStart {
    std::array<const std::uint8_t*, second_chain_headers> header;
    std::array<std::size_t, second_chain_headers> words_before;
    std::size_t count = 0;
};

ChainStart walk_headers(const std::uint8_t* from, const std::uint8_t* limit, std::size_t stride) {
    ChainStart chain;
    std::size_t words = 0;
    for (const std::uint8_t* at = from; at < limit && chain.count < second_chain_headers;) {
        chain.header[chain.count] = at;
        chain.words_before[chain.count] = words;
        ++chain.count;
        const std::size_t pixels = (at[0] & 0x7F) + 1;
        words += pixels;
        at += 1 + ((at[0] & 0x80) != 0 ? 1 : pixels) * stride;
    }
    return chain;
}

// The second chain's buffer, one for each thread that loads, kept from one image to the next.
std::vector<std::uint16_t>& second_chain_buffer() {
    thread_local std::vector<std::uint16_t> words;
    words.resize(second_chain_words + packet_reach);
    return words;
}

// Takes the second chain's words from its header k on, which the first chain has reached,
// when they fit before out_end; true when it did.
bool join_chains(PacketCursor& first, const PacketCursor& second, const ChainStart& start,
                 std::size_t k, const std::uint16_t* buffer, const std::uint16_t* out_end) {
    if (second.in <= start.header[k]) return false; // it decoded nothing past the meeting
    const auto words = std::size_t(second.out - buffer) - start.words_before[k];
    if (words > std::size_t(out_end - first.out)) return false;
    first.out = std::copy_n(buffer + start.words_before[k], words, first.out);
    first.in = second.in;
    first.last_value = second.last_value;
    first.last_in_run = second.last_in_run;
    return true;
}

void decode_in_two_chains(const TrueColourKernels& kernels, std::size_t stride,
                          PacketCursor& cursor, const std::uint16_t* out_end) {
    const std::uint8_t* const in_limit = cursor.in_limit;
    const std::uint8_t* const middle = cursor.in + (in_limit - cursor.in) / 2;
    const std::uint8_t* const second_limit = in_limit - second_chain_stops_short;
    const ChainStart start = walk_headers(middle, second_limit, stride);
    std::vector<std::uint16_t>& buffer = second_chain_buffer();
    PacketCursor second;
    second.in = middle;
    second.in_limit = second_limit;
    second.out = buffer.data();
    cursor.in_limit = middle;
    kernels.decode_two(cursor, out_end, second, buffer.data() + second_chain_words);
    // The first chain on, stopping at each of the second chain's first headers in turn.
    for (std::size_t k = 0; k < start.count && cursor.out < out_end; ++k) {
        if (start.header[k] < cursor.in) continue;
        cursor.in_limit = start.header[k];
        kernels.decode_packets(cursor, out_end);
        if (cursor.in == start.header[k]) {
            join_chains(cursor, second, start, k, buffer.data(), out_end);
            break;
        }
    }
    cursor.in_limit = in_limit;
}

// Returns the image row the packets stopped in, cursor.out within it.
std::size_t decode_into_frame(const ImageInfo& image, const RowWriter& writer,
                              const TrueColourKernels& kernels, PacketCursor& cursor) {
    const auto width = std::size_t(image.w);
    const std::size_t shown_words = std::size_t(writer.place.height) * width;
    std::uint16_t* const start = writer.frame_row_span(writer.place.top).data();
    const std::uint16_t* const out_end = start + (shown_words - packet_reach);
    cursor.out = start;
    if (cursor.in_limit > cursor.in &&
        std::size_t(cursor.in_limit - cursor.in) >= two_chains_least_bytes)
        decode_in_two_chains(kernels, std::size_t(image.bytes_per_pixel), cursor, out_end);
    kernels.decode_packets(cursor, out_end);
    return std::size_t(cursor.out - start) / width;
}

// Run-length true colour through the vector kernels: packets decoded whole into a row of
// words, each row then copied to its place in the frame. A packet that runs on past the row's
// end leaves its words beyond it, where they begin the next row. Near the end of the data,
// where a packet could reach past it, the portable source takes over at the next packet, the
// value last read as its current value.
template <std::size_t stride>
void read_runlength_fast(std::span<const std::uint8_t> data, const ImageInfo& image,
                         const RowWriter& writer, LoaderState& state, LoadResult& result) {
    const TrueColourKernels& kernels = *writer.fast;
    // A row, the longest packet that runs on past it, and the kernels' output_slack (at
    // most 32 words) beyond.
    std::array<std::uint16_t, 1024 + 128 + 32> row;
    const std::size_t width = std::size_t(image.w);
    PacketCursor cursor;
    cursor.in = data.data();
    cursor.in_limit =
        data.data() + (data.size() > kernels.input_margin ? data.size() - kernels.input_margin : 0);
    cursor.out = row.data();
    std::optional<RunLengthSource> rest;
    const auto hand_over = [&] {
        if (cursor.last_value != nullptr)
            std::memcpy(state.pixelbuf.data(), cursor.last_value, stride);
        rest.emplace(data.subspan(std::size_t(cursor.in - data.data())), int(stride),
                     state.pixelbuf);
    };
    std::size_t first_row = 0;
    if (rows_follow_in_frame(image, writer)) {
        first_row = decode_into_frame(image, writer, kernels, cursor);
        // The row the frame's packets stopped in goes on in the row buffer.
        std::uint16_t* const row_start =
            writer.frame_row_span(writer.place.top + int(first_row)).data();
        cursor.out = std::copy(row_start, cursor.out, row.data());
    }
    for_each_row(image, writer.place, [&](int r, int frame_row, bool shown) {
        if (std::size_t(r) < first_row) return;
        std::uint16_t* const row_end = row.data() + width;
        if (!rest) kernels.decode_packets(cursor, row_end);
        if (!rest && cursor.out < row_end) hand_over();
        if (rest) {
            const auto missing = std::size_t(row_end - cursor.out);
            rest->read_row_to(
                FrameRowSink<RowKind::triples, stride, true>{writer, {cursor.out, missing}},
                missing);
            cursor.out = row_end;
        }
        if (shown)
            std::copy_n(row.data(), writer.place.width, writer.frame_row_span(frame_row).data());
        cursor.out = std::copy(row_end, cursor.out, row.data());
    });
    // A whole value read makes the picture independent of the pixel that came in.
    const bool read_whole_value = cursor.last_value != nullptr;
    if (!rest && read_whole_value) {
        // The pixel handed on is the last one the image took. A plain packet that runs on
        // past the image's last pixel was decoded whole, but the image took only its first
        // values; the words beyond the last row are the ones it did not take.
        const auto untaken = std::size_t(cursor.out - row.data());
        const std::uint8_t* last_taken =
            cursor.last_in_run ? cursor.last_value : cursor.last_value - untaken * stride;
        std::memcpy(state.pixelbuf.data(), last_taken, stride);
    }
    result.pixelbuf_written = read_whole_value ? int(stride) : rest ? rest->written() : 0;
    result.pixelbuf_used = !read_whole_value && rest && rest->used_carried();
}

void read_runlength(std::span<const std::uint8_t> data, const ImageInfo& image,
                    const RowWriter& writer, LoaderState& state, LoadResult& result) {
    if (writer.fast != nullptr) {
        if (image.bytes_per_pixel == 4)
            return read_runlength_fast<4>(data, image, writer, state, result);
        return read_runlength_fast<3>(data, image, writer, state, result);
    }
    RunLengthSource source(data, image.bytes_per_pixel, state.pixelbuf);
    switch (writer.kind) {
    case RowKind::lookup:
        if (image.bytes_per_pixel == 2)
            decode_rows<RowKind::lookup, 2>(source, image, writer);
        else
            decode_rows<RowKind::lookup, 1>(source, image, writer);
        break;
    case RowKind::words:
        decode_rows<RowKind::words, 2>(source, image, writer);
        break;
    case RowKind::triples:
        if (image.bytes_per_pixel == 4)
            decode_rows<RowKind::triples, 4>(source, image, writer);
        else
            decode_rows<RowKind::triples, 3>(source, image, writer);
        break;
    case RowKind::placed_lookup:
    case RowKind::placed_triples:
        decode_placed_rows(source, image, writer);
        break;
    }
    result.pixelbuf_written = source.written();
    result.pixelbuf_used = source.used_carried();
}

// The bytes of the map the file holds; empty when it carries none to read.
std::span<const std::uint8_t> colour_map_bytes(std::span<const std::uint8_t> file,
                                               const ImageInfo& image) {
    if (!image.colour_mapped || image.cmap_entries == 0) return {};
    const std::uint64_t offset = std::min<std::uint64_t>(image.cmap_offset, file.size());
    const std::uint64_t length = image.cmap_entries * std::uint64_t(image.cmap_entry_bytes);
    return file.subspan(std::size_t(offset),
                        std::size_t(std::min<std::uint64_t>(length, file.size() - offset)));
}

ColourTable colour_table(std::span<const std::uint8_t> file, const ImageInfo& image,
                         Conversion conversion) {
    ColourTable colours = grey_ramp(conversion);
    if (!image.colour_mapped || image.cmap_entries == 0) return colours;
    load_colour_map(colour_map_bytes(file, image), image.cmap_entry_bytes, image.cmap_entries,
                    colours, conversion);
    return colours;
}

ChannelTable channel_table(std::span<const std::uint8_t> file, const ImageInfo& image) {
    ChannelTable channels = grey_channels();
    if (!image.colour_mapped || image.cmap_entries == 0) return channels;
    load_colour_map_channels(colour_map_bytes(file, image), image.cmap_entry_bytes,
                             image.cmap_entries, channels);
    return channels;
}

} // namespace

Area automatic_placement(int w, int h) {
    Area place;
    place.left = std::max(0, (frame_width - w) / 2);
    place.top = std::max(0, (frame_height - h) / 2);
    place.width = std::min(w, frame_width - place.left);
    place.height = std::min(h, frame_height - place.top);
    return place;
}

namespace {

// Loads the checked image into rows of `stride` words at `place`.
LoadResult load_checked(std::span<const std::uint8_t> file, const HeaderCheck& check,
                        std::span<std::uint16_t> dest, std::size_t stride, const Area& place,
                        LoaderState& state, InstructionSet set, Conversion conversion) {
    const ImageInfo& image = check.image;
    const ColourTable colours = colour_table(file, image, conversion);
    const RowKind kind = row_kind(image, conversion);
    TrueColourKernels kernels;
    const bool fast =
        kind == RowKind::triples && true_colour_kernels(set, image.bytes_per_pixel, kernels);
    ChannelTable channels{};
    if (kind == RowKind::placed_lookup) channels = channel_table(file, image);
    const RowWriter writer{kind,  image.bytes_per_pixel,     colours,    dest,     stride,
                           place, fast ? &kernels : nullptr, conversion, &channels};
    const std::uint64_t offset = std::min<std::uint64_t>(image.pixel_offset, file.size());
    const auto data = file.subspan(std::size_t(offset));
    LoadResult result = check.result;
    result.visible = place;
    if (is_runlength(image.kind))
        read_runlength(data, image, writer, state, result);
    else
        read_uncompressed(data, image, writer);
    return result;
}

} // namespace

LoadResult load_image(std::span<const std::uint8_t> file, PictureSpan dest, LoaderState& state,
                      InstructionSet set, Conversion conversion) {
    const HeaderCheck check = check_header(file);
    if (check.result.status != Status::ok) return check.result;
    return load_checked(file, check, dest, frame_width,
                        automatic_placement(check.image.w, check.image.h), state, set, conversion);
}

LoadResult load_whole_image(std::span<const std::uint8_t> file, std::vector<std::uint16_t>& words,
                            LoaderState& state, InstructionSet set) {
    const HeaderCheck check = check_header(file);
    if (check.result.status != Status::ok) return check.result;
    const ImageInfo& image = check.image;
    words.resize(std::size_t(image.w) * std::size_t(image.h));
    return load_checked(file, check, words, std::size_t(image.w), Area{0, 0, image.w, image.h},
                        state, set, Conversion::top_bits);
}

} // namespace kafto::targa
