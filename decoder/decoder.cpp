// SPDX-License-Identifier: MIT
#include "decoder/decoder.h"

#include "format/byte_reader.h"
#include "format/format.h"
#include "format/records.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

namespace kafto::decoder {

namespace {

using format::bank_count;
using format::ByteReader;
using format::chunk_header_size;
using format::chunk_prefix_size;
using format::file_header_size;
using format::frame_header_size;
using format::frame_magic;
using format::frame_size_field;
using format::max_count_word;
using format::max_skip_word;
using format::min_skip_word;

// With the 3-byte prefix this makes 5, the size of a delta chunk that changes nothing: num_packets
// 1, its bank, and one count word of 0.
constexpr std::uint32_t min_chunk_size = chunk_prefix_size + 2; // and one count word

// digits is the least number of hexadecimal digits, filled with leading zeros: 7 with 4 digits
// gives 0x0007, and a longer value is printed whole. The longest text is 0x, 16 digits and the
// closing null, 19 characters, so it fits in 24.
std::string hex(std::uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string num(std::uint64_t value) {
    return std::to_string(value);
}

std::string pixels(std::uint32_t n) {
    return num(n) + (n == 1 ? " pixel" : " pixels");
}

// The result is false in every case, so that a bool check can record its fault and leave in one
// statement, return fail(...). Functions that return Next call it for the record alone and then
// return Next::error. The offset counts from the start of the file.
bool fail(Error& error, std::size_t offset, std::string what) {
    error.offset = offset;
    error.what = std::move(what);
    return false;
}

// Every read from the source in this file goes through here. On true, bytes holds exactly n bytes,
// which is why callers parse fixed-size headers from it without testing each field read. A failure
// is reported at the offset where the read began.
bool fetch(ByteSource& source, std::size_t offset, std::size_t n,
           std::span<const std::uint8_t>& bytes, Error& error) {
    std::string problem;
    if (!source.read(offset, n, bytes, problem))
        return fail(error, offset, "cannot read the file: " + problem);
    // A record is judged on the bytes asked for, never on the fields a reader left as they
    // were (a valid header's, by default) when a source handed fewer.
    if (bytes.size() != n) {
        // A short read is an error even when the source itself reported success.
        return fail(error, offset,
                    "cannot read the file: " + num(bytes.size()) + " of " + num(n) + " bytes came");
    }
    return true;
}

// Where the packets of one chunk stand: the next pixel they set, in the bank's pixels
// [pos, end).
struct BankCursor {
    int bank = 0;
    // Pixel positions count over the whole picture, not from the start of the bank, so they index
    // Picture directly and can be printed in messages as they are.
    std::uint32_t pos = 0;
    std::uint32_t end = 0;
    // Sums count bytes and pixel words only. Skip bytes, control words and headers stay out of it,
    // because check_end compares the total over all records with the header's size field on that
    // basis.
    std::uint32_t packet_bytes = 0;
    std::uint32_t last() const { return end - 1; }
};

// The rest of a header, from where `in` stands up to offset `end`, is reserved and must be 0;
// the first byte that is not is reported at its offset.
bool reserved_bytes_are_zero(ByteReader& in, std::size_t end, std::string_view header,
                             Error& error) {
    std::uint8_t byte = 0;
    // The reader's offsets are file offsets, so end must be one too. The offset is taken again
    // after each byte, so that at names the byte about to be read when a fault is reported.
    for (std::size_t at = in.offset(); at < end && in.u8(byte); at = in.offset()) {
        if (byte != 0) {
            return fail(error, at,
                        "reserved byte " + hex(byte, 2) + " in the " + std::string(header) +
                            ", expected 0");
        }
    }
    return true;
}

// Worded to end a sentence about a packet or a skip that goes too far, shared by read_packet and
// skip_pixels.
std::string past_bank(const BankCursor& cursor) {
    return "pixel " + num(cursor.last()) + ", the last of bank " + num(cursor.bank);
}

// One run or literal packet at the cursor: the count byte, then one pixel word (run) or as
// many words as the count's magnitude (literal).
bool read_packet(ByteReader& in, BankCursor& cursor, Picture& picture, Error& error) {
    // Kept before the count byte is read, so that every fault of this packet is reported at its
    // first byte.
    const std::size_t at = in.offset();
    std::uint8_t count_byte = 0;
    if (!in.u8(count_byte)) return fail(error, at, "packet expected, but the chunk ends here");
    if (count_byte == 0) return fail(error, at, "count byte 0");
    const bool run = count_byte < 0x80;
    // The count byte acts as a signed number: 1 to 0x7F is a run of that many pixels, 0x80 to 0xFF
    // a literal of 256 minus the byte. So 0x80 means 128 literal words, 0xFD means 3 and 0xFF
    // means 1. Zero was refused above, hence n is at least 1 and each packet moves the cursor on.
    const std::uint32_t n = run ? count_byte : 256u - count_byte;
    // Tested before a pixel is written, in both branches: this is what keeps a packet from writing
    // into the next bank or past the end of the picture. Ending exactly at cursor.end is allowed.
    if (cursor.pos + n > cursor.end) {
        return fail(error, at,
                    std::string(run ? "run packet" : "literal packet") + " of " + pixels(n) +
                        " at pixel " + num(cursor.pos) + " runs past " + past_bank(cursor));
    }
    if (run) {
        std::uint16_t value = 0;
        if (!in.u16(value)) return fail(error, at, "run packet runs past the end of the chunk");
        for (std::uint32_t i = 0; i < n; ++i) picture[cursor.pos + i] = value;
        // A count byte and one 16-bit word, however long the run.
        cursor.packet_bytes += 3;
    } else {
        // The whole literal is checked at once, before its first pixel is stored, so the reads in
        // the loop below need no test of their own.
        if (in.remaining() < 2 * std::size_t{n}) {
            return fail(error, at,
                        "literal packet of " + pixels(n) + " runs past the end of the chunk");
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint16_t value = 0;
            in.u16(value);
            picture[cursor.pos + i] = value;
        }
        // A count byte and n words: a literal of 3 pixels adds 7.
        cursor.packet_bytes += 1 + 2 * n;
    }
    cursor.pos += n;
    return true;
}

// Tells two faults apart: a chunk that ends cleanly between control words, where num_packets
// promises too many, and a chunk that ends in the middle of a word.
bool read_control_word(ByteReader& in, int index, std::uint16_t num_packets, std::uint16_t& word,
                       Error& error) {
    if (in.at_end()) {
        return fail(error, in.offset(),
                    "the chunk ends after " + num(index) + " control words, but num_packets is " +
                        num(num_packets));
    }
    if (!in.u16(word))
        return fail(error, in.offset(), "control word runs past the end of the chunk");
    return true;
}

// A skip always has a packet after it (a packet group after a skip word is never empty), so
// it may move the position up to the bank's last pixel, not beyond.
bool skip_pixels(BankCursor& cursor, std::uint32_t n, std::size_t at, const char* what,
                 Error& error) {
    // The position moves before it is checked, so after a failure it may stand past the bank.
    // Callers return at once and don't use the cursor again.
    cursor.pos += n;
    if (cursor.pos >= cursor.end) {
        return fail(error, at,
                    std::string(what) + " of " + pixels(n) + " moves to pixel " + num(cursor.pos) +
                        ", past " + past_bank(cursor));
    }
    return true;
}

// Type 25: a count word of 1 to 32,768 packets that set the bank's range from its first
// pixel to its last.
bool read_first_frame_payload(ByteReader& in, BankCursor& cursor, Picture& picture, Error& error) {
    const std::size_t at = in.offset();
    std::uint16_t count = 0;
    if (!in.u16(count)) return fail(error, at, "count word runs past the end of the chunk");
    // Zero is refused because a first frame has no earlier picture to keep: each bank must be
    // filled by its packets.
    if (count == 0 || count > max_count_word) {
        return fail(error, at,
                    "count word " + num(count) + " in a first-frame chunk, expected 1 to " +
                        num(max_count_word));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!read_packet(in, cursor, picture, error)) return false;
    }
    // read_packet refuses to pass the end, so a difference here means that pixels at the end of
    // the bank were left unset. At least one packet of at least one pixel has been read by now, so
    // pos - 1 in the message can't fall below zero, even in bank 0.
    if (cursor.pos != cursor.end) {
        return fail(error, in.offset(),
                    "the packets of bank " + num(cursor.bank) + " end at pixel " +
                        num(cursor.pos - 1) + ", short of its last pixel " + num(cursor.last()));
    }
    return true;
}

// Type 27: num_packets control words, alternately a count word (0 to 32,768, with that many
// packets after it, each behind a skip byte) and a skip word (0x8001 to 0xFF00, minus the
// pixels it skips). The first and the last are count words; only the first may be 0.
bool read_delta_payload(ByteReader& in, std::uint16_t num_packets, BankCursor& cursor,
                        Picture& picture, Error& error) {
    // num_packets counts control words here, not packets. With 3 control words 0, 0xFE00 and 1,
    // the first group is empty, the skip word passes over 512 pixels, and the last group holds one
    // packet behind its skip byte. check_chunk_prefix has refused even numbers, so the last word
    // read is a count word.
    for (int index = 0; index < num_packets; ++index) {
        const std::size_t at = in.offset();
        std::uint16_t word = 0;
        if (!read_control_word(in, index, num_packets, word, error)) return false;
        // Odd indexes are skip words, even ones count words. The position alone decides, so a
        // value of the wrong kind is a fault rather than a hint to read it differently.
        if (index % 2 == 1) {
            if (word < min_skip_word || word > max_skip_word) {
                return fail(error, at,
                            "control word " + hex(word, 4) + " where a skip word (" +
                                hex(min_skip_word, 4) + " to " + hex(max_skip_word, 4) +
                                ") must stand");
            }
            // The word is a negative 16-bit number: 0xFF00 skips 256 pixels and 0x8001 skips
            // 32,767. Shorter distances, 0 to 255, belong to the skip byte before each packet.
            if (!skip_pixels(cursor, 0x10000u - word, at, "skip word", error)) return false;
            continue;
        }
        if (word > max_count_word) {
            return fail(error, at,
                        "control word " + hex(word, 4) + " where a count word (0 to " +
                            num(max_count_word) + ") must stand");
        }
        // An empty first group lets a chunk open with a skip word, or say that its bank is
        // unchanged when it is the only control word.
        if (word == 0 && index > 0) {
            return fail(error, at, "count word 0 after a skip word: that packet group is empty");
        }
        for (std::uint32_t i = 0; i < word; ++i) {
            const std::size_t skip_at = in.offset();
            std::uint8_t skip = 0;
            if (!in.u8(skip)) {
                return fail(error, skip_at, "skip byte expected, but the chunk ends here");
            }
            // This also stops a packet that follows a full bank: with pos already at end, even a
            // skip byte of 0 fails here.
            if (!skip_pixels(cursor, skip, skip_at, "skip byte", error)) return false;
            if (!read_packet(in, cursor, picture, error)) return false;
        }
    }
    // Unlike a first-frame chunk, a delta may stop anywhere in its bank. Pixels that were skipped
    // or not reached keep what the picture held before, so the caller must pass in the previous
    // frame.
    return true;
}

// What check_chunk_prefix must know about the record around a chunk. read_frame sets it up once
// per record and updates index and prev_bank as it goes through the chunks.
struct ChunkRules {
    bool first_frame = false;
    int index = 0;      // of the chunk in its record
    int chunks = 0;     // in the record
    // Starts at -1 so that bank 0 passes the test for increasing order in the first chunk.
    int prev_bank = -1; // of the chunk before it in a delta record
};

// Faults are reported at the field itself, counted from the chunk's start: type at 4, num_packets
// at 6, bank at 8. Must pass before the bank is turned into a pixel range and before a payload is
// decoded.
bool check_chunk_prefix(const ChunkInfo& chunk, const ChunkRules& rules, Error& error) {
    const std::size_t at = chunk.offset;
    if (rules.first_frame && chunk.type != format::first_frame_chunk) {
        return fail(error, at + 4,
                    "chunk type " + num(chunk.type) + " in the first frame record, expected " +
                        num(format::first_frame_chunk));
    }
    if (!rules.first_frame && chunk.type != format::delta_chunk) {
        return fail(error, at + 4,
                    "chunk type " + num(chunk.type) + " in a delta frame record, expected " +
                        num(format::delta_chunk));
    }
    // Comes before the order checks, and both kinds of record need it: the range lookup in
    // read_chunk relies on a valid bank.
    if (chunk.bank >= bank_count) {
        return fail(error, at + 8,
                    "bank " + num(chunk.bank) + " out of range 0 to " + num(format::last_bank));
    }
    // read_frame requires the full number of chunks in a first frame, so bank equal to index means
    // that each bank comes exactly once, in order.
    if (rules.first_frame && chunk.bank != rules.index) {
        return fail(error, at + 8,
                    "chunk " + num(rules.index) + " of the first frame record has bank " +
                        num(chunk.bank) + ", expected " + num(rules.index));
    }
    // Strict order means that no bank is changed twice in a record, though banks may be left out:
    // 2, 5, 9 is valid, 2, 2, 9 is not.
    if (!rules.first_frame && chunk.bank <= rules.prev_bank) {
        return fail(error, at + 8,
                    "bank " + num(chunk.bank) + " after bank " + num(rules.prev_bank) +
                        ": delta chunks come in strictly increasing bank order");
    }
    // The closing chunk must be there even when the last bank has no change; it then holds a
    // single count word of 0.
    if (!rules.first_frame && rules.index == rules.chunks - 1 && chunk.bank != format::last_bank) {
        return fail(error, at + 8,
                    "last chunk of a delta frame record has bank " + num(chunk.bank) +
                        ", expected 9");
    }
    if (rules.first_frame && chunk.num_packets != 1) {
        return fail(error, at + 6,
                    "num_packets " + num(chunk.num_packets) +
                        " in a first-frame chunk, expected 1");
    }
    if (!rules.first_frame && chunk.num_packets % 2 == 0) {
        return fail(error, at + 6,
                    "num_packets " + num(chunk.num_packets) +
                        " is even: a delta chunk holds a count word, then skip word and count "
                        "word pairs");
    }
    return true;
}

// How much of a chunk is read into memory. The payload decoders read far less of any chunk
// before they finish or fault: every packet sets at least one of the bank's 32,768 pixels or
// fewer and takes at most four bytes a pixel with its skip byte, and every count word but the
// first has a packet after it, so under 300 KB. Of a longer chunk the rest is only counted.
constexpr std::size_t chunk_read_limit = std::size_t{1} << 20;

// Reads the chunk at offset at, then moves at past it.
bool read_chunk(ByteSource& source, std::size_t& at, const ChunkRules& rules, Picture& picture,
                ChunkInfo& chunk, Error& error) {
    chunk.offset = at;
    // at must not be past the end of the file, or this unsigned difference would wrap. It holds
    // because at moves only by sizes that were checked against the bytes left.
    const std::size_t left = source.size() - at;
    if (left < chunk_header_size + chunk_prefix_size) {
        return fail(error, chunk.offset,
                    "chunk header and prefix need 9 bytes, only " + num(left) + " remain");
    }
    std::span<const std::uint8_t> bytes;
    if (!fetch(source, at, chunk_header_size, bytes, error)) return false;
    ByteReader header_bytes(bytes, at);
    format::ChunkHeader header;
    format::read_chunk_header(header_bytes, header);
    chunk.size = header.size;
    chunk.type = header.type;
    const std::size_t after_header = left - chunk_header_size;
    // From here on the body is known to hold the prefix and one count word, so the prefix can be
    // read without a test.
    if (chunk.size < min_chunk_size) {
        return fail(error, chunk.offset, "chunk size " + num(chunk.size) + " is less than 5");
    }
    // Compared with the bytes left rather than by adding size to an offset, so a huge size field
    // can't overflow the test.
    if (chunk.size > after_header) {
        return fail(error, chunk.offset,
                    "chunk size " + num(chunk.size) + " runs past the end of the file: " +
                        num(after_header) + " bytes follow the chunk header");
    }
    const std::size_t body_at = at + chunk_header_size;
    const std::size_t held = std::min<std::size_t>(chunk.size, chunk_read_limit);
    if (!fetch(source, body_at, held, bytes, error)) return false;
    // The reader gets the chunk's full size as well as the bytes held, which may be fewer, so that
    // ends and leftovers are judged by the size the chunk header states.
    ByteReader body(bytes, body_at, chunk.size);
    format::ChunkPrefix prefix;
    format::read_chunk_prefix(body, prefix);
    chunk.num_packets = prefix.num_packets;
    chunk.bank = prefix.bank;
    if (!check_chunk_prefix(chunk, rules, error)) return false;

    const format::BankRange bank = format::bank_range(chunk.bank);
    BankCursor cursor{chunk.bank, bank.first, bank.end, 0};
    const bool ok = rules.first_frame
                        ? read_first_frame_payload(body, cursor, picture, error)
                        : read_delta_payload(body, chunk.num_packets, cursor, picture, error);
    if (!ok) return false;
    // The payload decoders stop when their counts are used up, not at the end of the chunk. Bytes
    // left after that are a fault, so a chunk has no room for padding.
    if (!body.at_end()) {
        return fail(error, body.offset(),
                    "the payload ends here, but chunk size " + num(chunk.size) + " leaves " +
                        num(body.remaining()) + " more bytes in the chunk");
    }
    chunk.packet_bytes = cursor.packet_bytes;
    // Moves on by the stated size, which the test above has shown to be where the payload ended.
    at = body_at + chunk.size;
    return true;
}

} // namespace

// Four digits up to offset 65,535, eight beyond it: offset 64 begins with "offset 64 (0x0040): ".
std::string describe(const Error& error) {
    const int digits = error.offset > 0xFFFF ? 8 : 4;
    return "offset " + num(error.offset) + " (" + hex(error.offset, digits) + "): " + error.what;
}

// source_ points at this reader's own memory_, so both constructors lead to the same reading code.
// A member-by-member copy of such a reader would still read through the original's memory_.
Reader::Reader(std::span<const std::uint8_t> file) : memory_(file), source_(&memory_) {}

// The source is held by pointer and not owned, so it must outlive the reader.
Reader::Reader(ByteSource& source) : source_(&source) {}

// Takes the position as given, without a check. The three values belong together: records_ decides
// whether a first frame or a delta is expected, and packet_bytes_ feeds the sum tested at the end.
// The picture is not part of it, so before a delta the caller must supply the frame that precedes
// it.
void Reader::seek(const Position& position) {
    pos_ = position.offset;
    records_ = position.records;
    packet_bytes_ = position.packet_bytes;
}

// Must succeed before next_frame is called, and before any seek, since it puts the position back
// to the first record. The caller's header is filled in before the checks, so after a failure it
// may hold refused values; the reader's own state changes only once every check has passed.
bool Reader::read_header(format::FileHeader& header, Error& error) {
    if (source_->size() < file_header_size) {
        return fail(error, source_->size(),
                    "the file ends inside the " + num(file_header_size) + "-byte file header");
    }
    std::span<const std::uint8_t> bytes;
    if (!fetch(*source_, 0, file_header_size, bytes, error)) return false;
    ByteReader in(bytes, 0);
    format::read_file_header(in, header);
    if (header.magic != format::file_magic) {
        return fail(error, 4,
                    "file header magic " + hex(header.magic, 4) + ", expected " +
                        hex(format::file_magic, 4));
    }
    if (header.width != format::width) {
        return fail(error, 8, "width " + num(header.width) + ", expected " + num(format::width));
    }
    if (header.height != format::height) {
        return fail(error, 10,
                    "height " + num(header.height) + ", expected " + num(format::height));
    }
    if (header.depth != format::depth) {
        return fail(error, 12, "depth " + num(header.depth) + ", expected " + num(format::depth));
    }
    if (header.flags != 0) return fail(error, 14, "flags " + hex(header.flags, 4) + ", expected 0");
    if (!reserved_bytes_are_zero(in, file_header_size, "file header", error)) return false;
    pos_ = file_header_size;
    records_ = 0;
    packet_bytes_ = 0;
    declared_frames_ = header.frames;
    declared_size_ = header.size;
    header_read_ = true;
    return true;
}

// Called when all announced records are read. The file must end right there and the packet bytes
// must add up to the header's size field; the first of these that fails is reported.
Reader::Next Reader::check_end(Error& error) {
    const std::size_t file_size = source_->size();
    if (pos_ < file_size) {
        std::span<const std::uint8_t> bytes;
        const std::size_t frame_start = 6; // size and magic tell a frame record
        // Asks for fewer than 6 bytes when fewer are left, because fetch takes a short read as an
        // error. The field reads below then fail and the rest is reported as trailing bytes.
        if (!fetch(*source_, pos_, std::min(frame_start, file_size - pos_), bytes, error)) {
            return Next::error;
        }
        ByteReader in(bytes, pos_);
        std::uint32_t size = 0;
        std::uint16_t magic = 0;
        if (in.u32(size) && in.u16(magic) && size == frame_size_field && magic == frame_magic) {
            fail(error, pos_,
                 "another frame record follows the " + num(records_) + " that frames " +
                     num(declared_frames_) + " in the header announces");
        } else {
            fail(error, pos_,
                 num(file_size - pos_) + " trailing bytes after the last frame record");
        }
        return Next::error;
    }
    // Compared as a 32-bit number, so the sum counts modulo 2^32. The fault is reported at offset
    // 0, where the size field stands.
    if (static_cast<std::uint32_t>(packet_bytes_) != declared_size_) {
        fail(error, 0,
             "size " + num(declared_size_) + " in the header, but the frame records hold " +
                 num(static_cast<std::uint32_t>(packet_bytes_)) + " packet bytes");
        return Next::error;
    }
    return Next::end;
}

Reader::Next Reader::next_frame(Picture& picture, FrameInfo& info, Error& error) {
    if (!header_read_) {
        fail(error, 0, "the file header has not been read");
        return Next::error;
    }
    // The header's count leaves out the first frame: frames 10 means 11 records, one first frame
    // and 10 deltas. The sum is made in size_t so that the largest count doesn't wrap to 0.
    const std::size_t expected = std::size_t{declared_frames_} + 1;
    // Must come before the test for the end of the file, because a complete file also has pos_ at
    // its end here.
    if (records_ == expected) return check_end(error);
    if (pos_ == source_->size()) {
        if (records_ == 0) {
            fail(error, pos_, "the file ends after the file header, before the first frame record");
        } else {
            fail(error, pos_,
                 "the file ends after " + num(records_) + " frame records, but frames " +
                     num(declared_frames_) + " in the header means " + num(expected));
        }
        return Next::error;
    }
    if (!read_frame(picture, info, error)) return Next::error;
    return Next::frame;
}

// Decodes into picture in place: a delta builds on what it holds, so callers pass the same
// picture, unchanged, from frame to frame. The reader's position and sums move on only at the end,
// so after a failure they still stand at the start of this record, while the picture may be partly
// changed.
bool Reader::read_frame(Picture& picture, FrameInfo& info, Error& error) {
    const bool first_frame = records_ == 0;
    info = FrameInfo{};
    info.offset = pos_;
    const std::size_t left = source_->size() - pos_;
    if (left < frame_header_size) {
        return fail(error, pos_, "frame header needs 16 bytes, only " + num(left) + " remain");
    }
    std::span<const std::uint8_t> bytes;
    if (!fetch(*source_, pos_, frame_header_size, bytes, error)) return false;
    ByteReader in(bytes, pos_);
    format::FrameHeader header;
    format::read_frame_header(in, header);
    info.chunks = header.chunks;
    if (header.size != frame_size_field) {
        return fail(error, pos_,
                    "frame header size field " + num(header.size) + ", expected " +
                        num(frame_size_field));
    }
    if (header.magic != frame_magic) {
        return fail(error, pos_ + 4,
                    "frame magic " + hex(header.magic, 4) + ", expected " + hex(frame_magic, 4));
    }
    // A first frame needs a chunk for each bank, since nothing else would set that bank's pixels.
    // A delta may have fewer, but not none.
    if (first_frame && info.chunks != bank_count) {
        return fail(error, pos_ + 6,
                    "first frame record has " + num(info.chunks) + " chunks, expected " +
                        num(bank_count));
    }
    if (!first_frame && (info.chunks == 0 || info.chunks > bank_count)) {
        return fail(error, pos_ + 6,
                    "delta frame record has " + num(info.chunks) + " chunks, expected 1 to " +
                        num(bank_count));
    }
    if (!reserved_bytes_are_zero(in, pos_ + frame_header_size, "frame header", error)) return false;

    ChunkRules rules{first_frame, 0, info.chunks, -1};
    std::size_t at = pos_ + frame_header_size;
    for (int i = 0; i < info.chunks; ++i) {
        rules.index = i;
        ChunkInfo chunk;
        if (!read_chunk(*source_, at, rules, picture, chunk, error)) return false;
        // Set after the chunk has passed, for the order test on the next one.
        rules.prev_bank = chunk.bank;
        info.packet_bytes += chunk.packet_bytes;
        info.chunk_list.push_back(chunk);
    }
    // at has passed the last chunk, so the length covers the 16-byte frame header and every chunk
    // with its own header.
    info.length = at - pos_;
    pos_ = at;
    packet_bytes_ += info.packet_bytes;
    ++records_;
    return true;
}

// Holds every frame in memory at once, at 614,400 bytes each. After a failure, frames keeps those
// decoded before the fault.
bool decode(std::span<const std::uint8_t> file, format::FileHeader& header,
            std::vector<Picture>& frames, Error& error) {
    frames.clear();
    Reader reader(file);
    if (!reader.read_header(header, error)) return false;
    // Lives outside the loop because each delta changes the frame before it.
    Picture picture{};
    FrameInfo info;
    for (;;) {
        switch (reader.next_frame(picture, info, error)) {
        case Reader::Next::frame:
            // Stores a copy, so the working picture stays as the base for the next delta.
            frames.push_back(picture);
            break;
        case Reader::Next::end:
            return true;
        case Reader::Next::error:
            return false;
        }
    }
}

} // namespace kafto::decoder
