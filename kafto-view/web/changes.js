// SPDX-License-Identifier: MIT
// Where a file's frames change: the picture kafto-view --changes writes, drawn from the records
// the page has read, pixel for pixel the same (kafto-view/changes.h gives its layout, and this
// follows kafto-view/changes.cpp step by step). Knows nothing of the page, so node's tests drive it.
import { applyRecord, bankCount, bankRange, blankPicture, chunkHeaderSize, framePixels, frameWidth } from "./decoder.js";

export const changesWidth = 640;
export const changesHeight = 562;

const frameRows = 480;
const ruleRows = 2;
const bankRows = 8;
const stripTop = frameRows + ruleRows;
const border = [0, 255, 255];

// How many records after the first changed each pixel, and each record's chunk bytes by bank.
function tallyRecords(bytes, records) {
    const changes = new Uint32Array(framePixels);
    const chunkBytes = [];
    const picture = blankPicture();
    const before = blankPicture();
    records.forEach((record, index) => {
        before.set(picture);
        applyRecord(bytes, record.offset, index === 0, picture);
        const banks = new Uint32Array(bankCount);
        // A chunk takes its size field's bytes after its header.
        for (const chunk of record.chunkList) banks[chunk.bank] = chunk.size + chunkHeaderSize;
        chunkBytes.push(banks);
        if (index === 0) return;
        for (let i = 0; i < framePixels; ++i) {
            if (picture[i] !== before[i]) ++changes[i];
        }
    });
    return { changes, chunkBytes };
}

// Levels 0 to 765 as black, red, yellow, white.
function levelColour(level) {
    const part = (from) => Math.min(Math.max(level - from, 0), 255);
    return [part(0), part(255), part(510)];
}

function put(rgba, pixel, colour) {
    rgba[4 * pixel] = colour[0];
    rgba[4 * pixel + 1] = colour[1];
    rgba[4 * pixel + 2] = colour[2];
    rgba[4 * pixel + 3] = 255;
}

function drawFrame(tally, rgba) {
    const transitions = Math.max(tally.chunkBytes.length - 1, 0);
    for (let i = 0; i < framePixels; ++i) {
        const level =
            transitions === 0
                ? 0
                : Math.floor((765 * tally.changes[i] + Math.floor(transitions / 2)) / transitions);
        put(rgba, i, levelColour(level));
    }
    for (let bank = 1; bank < bankCount; ++bank) {
        for (let k = 0; k < frameWidth; ++k) put(rgba, bankRange(bank).first + k, border);
    }
    for (let k = 0; k < ruleRows * changesWidth; ++k) put(rgba, framePixels + k, border);
}

// 16 log2(b) with its fraction taken as a straight line between powers of two.
function logScale(bytes) {
    if (bytes === 0) return 0;
    const e = 31 - Math.clz32(bytes);
    return 16 * e + Math.floor(((bytes - 2 ** e) * 16) / 2 ** e);
}

function bytesLevel(bytes) {
    return Math.min(765, Math.floor((logScale(bytes) * 765) / 272));
}

function drawStrip(tally, rgba) {
    const records = tally.chunkBytes.length;
    for (let x = 0; x < changesWidth; ++x) {
        const first = Math.floor((x * records) / changesWidth);
        const end = Math.max(first + 1, Math.floor(((x + 1) * records) / changesWidth));
        for (let bank = 0; bank < bankCount; ++bank) {
            let largest = 0;
            for (let r = first; r < end && r < records; ++r) {
                largest = Math.max(largest, tally.chunkBytes[r][bank]);
            }
            const colour = levelColour(bytesLevel(largest));
            for (let row = 0; row < bankRows; ++row) {
                put(rgba, (stripTop + bank * bankRows + row) * changesWidth + x, colour);
            }
        }
    }
}

// The picture as RGBA bytes (4 a pixel, row by row) from the records of bytes that
// decodeFile read whole; a damaged file's records before its fault.
export function changesPicture(bytes, records) {
    const rgba = new Uint8ClampedArray(changesWidth * changesHeight * 4);
    if (records.length === 0) return rgba;
    const tally = tallyRecords(bytes, records);
    drawFrame(tally, rgba);
    drawStrip(tally, rgba);
    return rgba;
}
