// SPDX-License-Identifier: MIT
// The page's JavaScript decoder (kafto-view/web/decoder.js) against kafto-view's C++ decoder, the
// oracle: on every committed player fixture and on kafto's output of images ffmpeg made, a
// valid file decodes to kafto-view --raw's frames, and a malformed one fails with kafto-view's
// message and offset, after the same records. A sweep of damage over a valid file holds them
// to the same verdict whatever the fault.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { decodeFile, describeFault, FormatError } from "../../kafto-view/web/decoder.js";
import {
    decoderFixtures,
    rawFrames,
    runKafto,
    scratchDir,
    sourceDir,
    viewVerdict,
    wordBytes,
} from "./tools.mjs";

function decodeAll(bytes) {
    const pictures = [];
    const result = decodeFile(bytes, (picture) => pictures.push(wordBytes(picture)));
    return { ...result, pictures };
}

function assertFramesEqualRaw(file) {
    const decoded = decodeAll(fs.readFileSync(file));
    assert.equal(decoded.error, null, decoded.error?.message);
    const raw = rawFrames(file);
    assert.equal(decoded.pictures.length, raw.length, "frame count");
    decoded.pictures.forEach((picture, record) => {
        assert.ok(picture.equals(raw[record]), `frame ${record} differs from --raw`);
    });
    return decoded;
}

function assertSameVerdict(file) {
    const verdict = viewVerdict(file);
    const { error } = decodeFile(fs.readFileSync(file));
    if (verdict.ok) {
        assert.equal(error, null, `${file}: kafto-view accepts it, the page says ${error?.message}`);
    } else {
        assert.ok(error instanceof FormatError, `${file}: kafto-view says ${verdict.message}`);
        assert.equal(error.message, verdict.message, file);
    }
    return verdict;
}

const fixtures = fs.readdirSync(decoderFixtures).filter((name) => name.endsWith(".fli")).sort();

test("every malformed fixture fails with kafto-view's message and offset", () => {
    let malformed = 0;
    for (const name of fixtures) {
        if (!assertSameVerdict(path.join(decoderFixtures, name)).ok) ++malformed;
    }
    assert.ok(malformed >= 40, `only ${malformed} malformed fixtures found`);
});

test("valid fixtures decode to kafto-view --raw's frames", () => {
    for (const name of ["uniform.fli", "deltas.fli", "count_word_0x8000.fli"]) {
        assertFramesEqualRaw(path.join(decoderFixtures, name));
    }
});

test("records before a fault stay decoded, the faulty one is left out", () => {
    // deltas.fli's records stand at 128, 7549, 7609 and 7971; this one's third record has a
    // skip word past bank 9's end.
    const { records, error } = decodeFile(
        fs.readFileSync(path.join(decoderFixtures, "skip_past_bank_end.fli")),
    );
    assert.equal(error.offset, 7963);
    assert.deepEqual(
        records.map((r) => r.offset),
        [128, 7549],
    );
});

const sequences = [
    { name: "walk (16-bit images)", folder: "examples/walk", options: [] },
    { name: "walk, ping-pong", folder: "examples/walk", options: ["/pp", "/speed=5"] },
    { name: "discs (24-bit run-length)", folder: "tests/fixtures/decoder/images", options: [] },
];

for (const sequence of sequences) {
    test(`kafto's output of ${sequence.name} decodes to --raw's frames`, (t) => {
        const file = runKafto(t, path.join(sourceDir, sequence.folder), sequence.options);
        const decoded = assertFramesEqualRaw(file);
        const ring = decoded.pictures.at(-1);
        assert.ok(ring.equals(decoded.pictures[0]), "the ring frame shows the first image");
    });
}

// /small chooses other packets for the same pictures: the page decodes its files to the frames
// of the default file (and kafto-view's), and they are smaller.
for (const sequence of sequences) {
    test(`/small's file of ${sequence.name} decodes to the default file's frames`, (t) => {
        const folder = path.join(sourceDir, sequence.folder);
        const usual = runKafto(t, folder, sequence.options);
        const small = runKafto(t, folder, [...sequence.options, "/small"]);
        const expected = decodeAll(fs.readFileSync(usual)).pictures;
        const decoded = assertFramesEqualRaw(small);
        assert.equal(decoded.pictures.length, expected.length, "frame count");
        decoded.pictures.forEach((picture, record) => {
            assert.ok(picture.equals(expected[record]), `frame ${record} differs`);
        });
        assert.ok(fs.statSync(small).size < fs.statSync(usual).size, "not smaller");
    });
}

// Cut short at many lengths, bytes set to 0 and 255 and single bits flipped in the headers
// and the delta records of deltas.fli: the page and kafto-view agree on every one.
test("damaged files get kafto-view's verdict", (t) => {
    const original = fs.readFileSync(path.join(decoderFixtures, "deltas.fli"));
    const dir = scratchDir(t);
    const variants = [];
    for (let length = 0; length < original.length; length += length < 200 ? 7 : 97) {
        variants.push(original.subarray(0, length));
    }
    const positions = [];
    for (let at = 0; at < 200; at += 3) positions.push(at);
    for (let at = 7549; at < original.length; at += 5) positions.push(at);
    for (const at of positions) {
        for (const change of [() => 0, () => 255, (b) => b ^ (1 << at % 8)]) {
            const damaged = Buffer.from(original);
            damaged[at] = change(damaged[at]);
            if (!damaged.equals(original)) variants.push(damaged);
        }
    }
    let malformed = 0;
    variants.forEach((bytes, i) => {
        const file = path.join(dir, `damaged${i}.fli`);
        fs.writeFileSync(file, bytes);
        if (!assertSameVerdict(file).ok) ++malformed;
        fs.rmSync(file);
    });
    assert.ok(malformed > variants.length / 2, `${malformed} of ${variants.length} malformed`);
});

test("offsets are written in decimal and hex, eight hex digits past 0xFFFF", () => {
    assert.equal(describeFault(7590, "count byte 0"), "offset 7590 (0x1DA6): count byte 0");
    assert.equal(describeFault(70000, "x"), "offset 70000 (0x00011170): x");
});
