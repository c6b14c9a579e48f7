// SPDX-License-Identifier: MIT
// Reads a kafto animation file in the browser (and under node): checks its structure as
// strictly as kafto-view does and rebuilds the picture of every frame record.
//
// The file: a 128-byte file header (magic 0xAF44, 640 x 480, depth 16), then frame records
// back to back up to the end of the file. A frame record is a 16-byte frame header (size 22,
// magic 0xF1FA, chunk count) and its chunks; a chunk is a 6-byte header (size, type), a
// 3-byte prefix (num_packets, bank) and the payload. The first record holds ten type-25
// chunks that set banks 0 to 9; every later record holds type-27 delta chunks in increasing
// bank order, the last always bank 9. Pixel 307,199 lies in no bank and keeps its value.
// format/format.md gives every record byte for byte, and tests/format_test.cpp holds the
// numbers below to format/format.h, where the C++ coder and decoder take theirs.
//
// Every read goes through one reader that checks the bytes left, so decoding never reads
// outside the file nor writes outside the picture. The first fault found ends decoding with a
// FormatError that names its byte offset; the message text is the one kafto-view prints.

export const frameWidth = 640;
export const frameHeight = 480;
export const framePixels = frameWidth * frameHeight;
export const fileHeaderSize = 128;
export const frameHeaderSize = 16;
export const bankCount = 10;

export const frameDepth = 16;
export const headerMagic = 0xaf44;
export const frameMagic = 0xf1fa;
export const frameSizeField = 22;
export const firstFrameType = 25;
export const deltaType = 27;
export const chunkHeaderSize = 6;
export const chunkPrefixSize = 3;
const minChunkSize = chunkPrefixSize + 2; // and one count word
export const maxCountWord = 0x8000;
export const minSkipWord = 0x8001;
export const maxSkipWord = 0xff00;
export const bankPixels = 32768;

// The pixels [first, end) of a bank. Bank 0 is one pixel short, bank 9 ends one before the
// frame does: the frame's last pixel lies in no bank.
export function bankRange(bank) {
    const first = bank === 0 ? 0 : bankPixels * bank - 1;
    const end = bank === bankCount - 1 ? framePixels - 1 : bankPixels * (bank + 1) - 1;
    return { first, end };
}

function hexText(value, digits) {
    return "0x" + value.toString(16).toUpperCase().padStart(digits, "0");
}

function pixelCount(n) {
    return n + (n === 1 ? " pixel" : " pixels");
}

// A fault in the file: where it stands and what it is.
export class FormatError extends Error {
    constructor(offset, what) {
        super(describeFault(offset, what));
        this.name = "FormatError";
        this.offset = offset;
        this.what = what;
    }
}

// "offset 144 (0x0090): chunk size 4 is less than 5"
export function describeFault(offset, what) {
    const digits = offset > 0xffff ? 8 : 4;
    return `offset ${offset} (${hexText(offset, digits)}): ${what}`;
}

function fail(offset, what) {
    throw new FormatError(offset, what);
}

// A range of the file's bytes, [position, end). Offsets are file offsets. A read that does
// not fit returns -1 and moves nothing.
class ByteReader {
    constructor(bytes, position, end) {
        this.bytes = bytes;
        this.position = position;
        this.end = end;
    }

    remaining() {
        return this.end - this.position;
    }

    atEnd() {
        return this.position === this.end;
    }

    u8() {
        if (this.position >= this.end) return -1;
        return this.bytes[this.position++];
    }

    u16() {
        if (this.end - this.position < 2) return -1;
        const p = this.position;
        this.position = p + 2;
        return this.bytes[p] | (this.bytes[p + 1] << 8);
    }

    u32() {
        if (this.end - this.position < 4) return -1;
        const p = this.position;
        this.position = p + 4;
        const b = this.bytes;
        return (b[p] | (b[p + 1] << 8) | (b[p + 2] << 16) | (b[p + 3] << 24)) >>> 0;
    }

    // The next n bytes as a reader of their own; the caller has checked remaining().
    take(n) {
        const part = new ByteReader(this.bytes, this.position, this.position + n);
        this.position += n;
        return part;
    }
}

// Where the packets of one chunk stand: the next pixel they set, in the bank's pixels
// [pixel, end).
class BankCursor {
    constructor(bank) {
        const range = bankRange(bank);
        this.bank = bank;
        this.pixel = range.first;
        this.end = range.end;
        this.packetBytes = 0;
    }

    last() {
        return this.end - 1;
    }

    pastBank() {
        return `pixel ${this.last()}, the last of bank ${this.bank}`;
    }
}

// One run or literal packet at the cursor: the count byte, then one pixel word (run) or as
// many words as the count's magnitude (literal).
function readPacket(input, cursor, picture) {
    const at = input.position;
    const countByte = input.u8();
    if (countByte < 0) fail(at, "packet expected, but the chunk ends here");
    if (countByte === 0) fail(at, "count byte 0");
    const run = countByte < 0x80;
    const n = run ? countByte : 256 - countByte;
    const start = cursor.pixel;
    if (start + n > cursor.end) {
        const kind = run ? "run packet" : "literal packet";
        fail(at, `${kind} of ${pixelCount(n)} at pixel ${start} runs past ${cursor.pastBank()}`);
    }
    if (run) {
        const value = input.u16();
        if (value < 0) fail(at, "run packet runs past the end of the chunk");
        for (let i = 0; i < n; ++i) picture[start + i] = value;
        cursor.packetBytes += 3;
    } else {
        if (input.remaining() < 2 * n) {
            fail(at, `literal packet of ${pixelCount(n)} runs past the end of the chunk`);
        }
        for (let i = 0; i < n; ++i) picture[start + i] = input.u16();
        cursor.packetBytes += 1 + 2 * n;
    }
    cursor.pixel = start + n;
}

function readControlWord(input, index, numPackets) {
    if (input.atEnd()) {
        fail(
            input.position,
            `the chunk ends after ${index} control words, but num_packets is ${numPackets}`,
        );
    }
    const word = input.u16();
    if (word < 0) fail(input.position, "control word runs past the end of the chunk");
    return word;
}

// A skip always has a packet after it (a packet group after a skip word is never empty), so
// it may move the position up to the bank's last pixel, not beyond.
function skipPixels(cursor, n, at, what) {
    cursor.pixel += n;
    if (cursor.pixel >= cursor.end) {
        fail(
            at,
            `${what} of ${pixelCount(n)} moves to pixel ${cursor.pixel}, past ${cursor.pastBank()}`,
        );
    }
}

// Type 25: a count word of 1 to 32,768 packets that set the bank's range from its first
// pixel to its last.
function readFirstFramePayload(input, cursor, picture) {
    const at = input.position;
    const count = input.u16();
    if (count < 0) fail(at, "count word runs past the end of the chunk");
    if (count === 0 || count > maxCountWord) {
        fail(at, `count word ${count} in a first-frame chunk, expected 1 to 32768`);
    }
    for (let i = 0; i < count; ++i) readPacket(input, cursor, picture);
    if (cursor.pixel !== cursor.end) {
        fail(
            input.position,
            `the packets of bank ${cursor.bank} end at pixel ${cursor.pixel - 1}, ` +
                `short of its last pixel ${cursor.last()}`,
        );
    }
}

// Type 27: num_packets control words, alternately a count word (0 to 32,768, with that many
// packets after it, each behind a skip byte) and a skip word (0x8001 to 0xFF00, minus the
// pixels it skips). The first and the last are count words; only the first may be 0.
function readDeltaPayload(input, numPackets, cursor, picture) {
    for (let index = 0; index < numPackets; ++index) {
        const at = input.position;
        const word = readControlWord(input, index, numPackets);
        if (index % 2 === 1) {
            if (word < minSkipWord || word > maxSkipWord) {
                fail(
                    at,
                    `control word ${hexText(word, 4)} where a skip word (0x8001 to 0xFF00) ` +
                        "must stand",
                );
            }
            skipPixels(cursor, 0x10000 - word, at, "skip word");
            continue;
        }
        if (word > maxCountWord) {
            fail(
                at,
                `control word ${hexText(word, 4)} where a count word (0 to 32768) must stand`,
            );
        }
        if (word === 0 && index > 0) {
            fail(at, "count word 0 after a skip word: that packet group is empty");
        }
        for (let i = 0; i < word; ++i) {
            const skipAt = input.position;
            const skip = input.u8();
            if (skip < 0) fail(skipAt, "skip byte expected, but the chunk ends here");
            skipPixels(cursor, skip, skipAt, "skip byte");
            readPacket(input, cursor, picture);
        }
    }
}

// rules: {firstFrame, index (of the chunk in its record), chunks (in the record),
// previousBank (of the chunk before it in a delta record, -1 for none)}.
function checkChunkPrefix(chunk, rules) {
    const at = chunk.offset;
    if (rules.firstFrame && chunk.type !== firstFrameType) {
        fail(at + 4, `chunk type ${chunk.type} in the first frame record, expected 25`);
    }
    if (!rules.firstFrame && chunk.type !== deltaType) {
        fail(at + 4, `chunk type ${chunk.type} in a delta frame record, expected 27`);
    }
    if (chunk.bank >= bankCount) fail(at + 8, `bank ${chunk.bank} out of range 0 to 9`);
    if (rules.firstFrame && chunk.bank !== rules.index) {
        fail(
            at + 8,
            `chunk ${rules.index} of the first frame record has bank ${chunk.bank}, ` +
                `expected ${rules.index}`,
        );
    }
    if (!rules.firstFrame && chunk.bank <= rules.previousBank) {
        fail(
            at + 8,
            `bank ${chunk.bank} after bank ${rules.previousBank}: ` +
                "delta chunks come in strictly increasing bank order",
        );
    }
    if (!rules.firstFrame && rules.index === rules.chunks - 1 && chunk.bank !== bankCount - 1) {
        fail(at + 8, `last chunk of a delta frame record has bank ${chunk.bank}, expected 9`);
    }
    if (rules.firstFrame && chunk.numPackets !== 1) {
        fail(at + 6, `num_packets ${chunk.numPackets} in a first-frame chunk, expected 1`);
    }
    if (!rules.firstFrame && chunk.numPackets % 2 === 0) {
        fail(
            at + 6,
            `num_packets ${chunk.numPackets} is even: a delta chunk holds a count word, ` +
                "then skip word and count word pairs",
        );
    }
}

function readChunk(input, rules, picture) {
    const offset = input.position;
    if (input.remaining() < chunkHeaderSize + chunkPrefixSize) {
        fail(offset, `chunk header and prefix need 9 bytes, only ${input.remaining()} remain`);
    }
    const size = input.u32();
    const type = input.u16();
    if (size < minChunkSize) fail(offset, `chunk size ${size} is less than 5`);
    if (size > input.remaining()) {
        fail(
            offset,
            `chunk size ${size} runs past the end of the file: ` +
                `${input.remaining()} bytes follow the chunk header`,
        );
    }
    const body = input.take(size);
    const numPackets = body.u16();
    const bank = body.u8();
    const chunk = { offset, size, type, numPackets, bank, packetBytes: 0 };
    checkChunkPrefix(chunk, rules);

    const cursor = new BankCursor(bank);
    if (rules.firstFrame) {
        readFirstFramePayload(body, cursor, picture);
    } else {
        readDeltaPayload(body, numPackets, cursor, picture);
    }
    if (!body.atEnd()) {
        fail(
            body.position,
            `the payload ends here, but chunk size ${size} leaves ${body.remaining()} ` +
                "more bytes in the chunk",
        );
    }
    chunk.packetBytes = cursor.packetBytes;
    return chunk;
}

function checkReservedZeros(input, end, where) {
    while (input.position < end) {
        const at = input.position;
        const byte = input.u8();
        if (byte !== 0) {
            fail(at, `reserved byte ${hexText(byte, 2)} in the ${where}, expected 0`);
        }
    }
}

// Reads and checks the 128-byte file header: {size, magic, frames, width, height, depth,
// flags, speed}.
export function readFileHeader(bytes) {
    const input = new ByteReader(bytes, 0, bytes.length);
    if (input.remaining() < fileHeaderSize) {
        fail(bytes.length, "the file ends inside the 128-byte file header");
    }
    const header = {
        size: input.u32(),
        magic: input.u16(),
        frames: input.u16(),
        width: input.u16(),
        height: input.u16(),
        depth: input.u16(),
        flags: input.u16(),
        speed: input.u16(),
    };
    if (header.magic !== headerMagic) {
        const expected = hexText(headerMagic, 4);
        fail(4, `file header magic ${hexText(header.magic, 4)}, expected ${expected}`);
    }
    if (header.width !== frameWidth) fail(8, `width ${header.width}, expected 640`);
    if (header.height !== frameHeight) fail(10, `height ${header.height}, expected 480`);
    if (header.depth !== frameDepth) fail(12, `depth ${header.depth}, expected ${frameDepth}`);
    if (header.flags !== 0) fail(14, `flags ${hexText(header.flags, 4)}, expected 0`);
    checkReservedZeros(input, fileHeaderSize, "file header");
    return header;
}

// Applies the frame record at offset to picture: the first record (firstFrame) sets every
// coded pixel, a later one changes the picture in place. Returns the record's structure:
// {offset, length, chunks, chunkList, packetBytes}. The caller has made sure a record starts
// there (offset below the file's end).
export function applyRecord(bytes, offset, firstFrame, picture) {
    const input = new ByteReader(bytes, offset, bytes.length);
    if (input.remaining() < frameHeaderSize) {
        fail(offset, `frame header needs 16 bytes, only ${input.remaining()} remain`);
    }
    const size = input.u32();
    const magic = input.u16();
    const chunks = input.u16();
    if (size !== frameSizeField) fail(offset, `frame header size field ${size}, expected 22`);
    if (magic !== frameMagic) {
        fail(offset + 4, `frame magic ${hexText(magic, 4)}, expected ${hexText(frameMagic, 4)}`);
    }
    if (firstFrame && chunks !== bankCount) {
        fail(offset + 6, `first frame record has ${chunks} chunks, expected 10`);
    }
    if (!firstFrame && (chunks === 0 || chunks > bankCount)) {
        fail(offset + 6, `delta frame record has ${chunks} chunks, expected 1 to 10`);
    }
    checkReservedZeros(input, offset + frameHeaderSize, "frame header");

    const rules = { firstFrame, index: 0, chunks, previousBank: -1 };
    const chunkList = [];
    let packetBytes = 0;
    for (let i = 0; i < chunks; ++i) {
        rules.index = i;
        const chunk = readChunk(input, rules, picture);
        rules.previousBank = chunk.bank;
        packetBytes += chunk.packetBytes;
        chunkList.push(chunk);
    }
    return { offset, length: input.position - offset, chunks, chunkList, packetBytes };
}

// Walks a file held in memory record by record. The header's frames field says how many
// records follow; its size field is checked against the packets once the last record has
// been read.
export class Reader {
    constructor(bytes) {
        this.bytes = bytes;
        this.position = 0;
        this.records = 0;
        this.header = null;
        this.packetBytes = 0;
    }

    readHeader() {
        this.header = readFileHeader(this.bytes);
        this.position = fileHeaderSize;
        this.records = 0;
        this.packetBytes = 0;
        return this.header;
    }

    // Applies the next frame record to picture and returns its structure, or null after the
    // last record, once the file's end and the header's counts have been checked.
    nextFrame(picture) {
        if (this.header === null) fail(0, "the file header has not been read");
        const declared = this.header.frames;
        const expected = declared + 1;
        if (this.records === expected) return this.checkEnd();
        if (this.position === this.bytes.length) {
            if (this.records === 0) {
                fail(
                    this.position,
                    "the file ends after the file header, before the first frame record",
                );
            }
            fail(
                this.position,
                `the file ends after ${this.records} frame records, ` +
                    `but frames ${declared} in the header means ${expected}`,
            );
        }
        const info = applyRecord(this.bytes, this.position, this.records === 0, picture);
        this.position += info.length;
        this.packetBytes += info.packetBytes;
        ++this.records;
        return info;
    }

    checkEnd() {
        const bytes = this.bytes;
        const at = this.position;
        if (at < bytes.length) {
            const input = new ByteReader(bytes, at, bytes.length);
            const size = input.u32();
            const magic = input.u16();
            if (size === frameSizeField && magic === frameMagic) {
                fail(
                    at,
                    `another frame record follows the ${this.records} that ` +
                        `frames ${this.header.frames} in the header announces`,
                );
            }
            fail(at, `${bytes.length - at} trailing bytes after the last frame record`);
        }
        // The header's size field counts packet bytes modulo 2^32.
        const counted = this.packetBytes % 0x100000000;
        if (counted !== this.header.size) {
            fail(
                0,
                `size ${this.header.size} in the header, but the frame records hold ` +
                    `${counted} packet bytes`,
            );
        }
        return null;
    }
}

// A picture of zeros: one 15-bit pixel word per pixel, row by row.
export function blankPicture() {
    return new Uint16Array(framePixels);
}

// Decodes a whole file, starting from a picture of zeros (so pixel 307,199 is 0 in every
// frame). Calls onFrame(picture, info, record, header) after each record, with the picture
// that the next record will change (copy it to keep it). Returns {header, records, error}: records is
// the list of the records decoded whole, error the FormatError that ended decoding, or null.
export function decodeFile(bytes, onFrame = () => {}) {
    const reader = new Reader(bytes);
    const records = [];
    let header = null;
    try {
        header = reader.readHeader();
        const picture = blankPicture();
        for (;;) {
            const info = reader.nextFrame(picture);
            if (info === null) break;
            records.push(info);
            onFrame(picture, info, records.length - 1, header);
        }
    } catch (error) {
        if (!(error instanceof FormatError)) throw error;
        return { header, records, error };
    }
    return { header, records, error: null };
}
