// SPDX-License-Identifier: MIT
// An animation held for playing: its records checked and decoded once when it is opened,
// then any frame shown on demand from the nearest kept picture, and a clock that says how
// many frames are due. Knows nothing of the page, so node's tests drive it.
import { applyRecord, blankPicture, decodeFile } from "./decoder.js";

// The file does not say the unit of its speed: it is taken as the delay between frames in
// 1/70 s, speed 0 (no delay) showing 70 frames per second, as kafto-view does.
export function framesPerSecond(speed) {
    return speed === 0 ? 70 : 70 / speed;
}

// The record shown after record in a file of count records, playing or stepping forward.
// The last record is the ring frame, whose picture is the first image again, so playing goes
// on with the second record and never shows the first picture twice in a row.
export function nextRecord(record, count) {
    if (record + 1 < count) return record + 1;
    return count > 1 ? 1 : 0;
}

// The record a step back from record: from the first, the ring frame.
export function previousRecord(record, count) {
    return record > 0 ? record - 1 : Math.max(count - 1, 0);
}

// Speed steps of the file's own rate times 2 to the power step, from 1/16 to 16 times it.
export const slowestSpeedStep = -4;
export const fastestSpeedStep = 4;

export function speedStepAfter(step, by) {
    return Math.min(Math.max(step + by, slowestSpeedStep), fastestSpeedStep);
}

export function speedFactor(step) {
    return 2 ** step;
}

// The picture of every interval-th record is kept, at most about this many pictures (600 KB
// each), so that stepping back decodes at most interval records.
const keptPictures = 64;
const minimumInterval = 8;

export class Animation {
    // Checks and decodes every record of bytes. A malformed file keeps the records before
    // the fault: error is the FormatError, or null.
    constructor(bytes) {
        this.bytes = bytes;
        this.kept = new Map();
        this.interval = minimumInterval;
        const started = performance.now();
        const result = decodeFile(bytes, (picture, info, record, header) => {
            if (record === 0) {
                const declared = header.frames + 1;
                this.interval = Math.max(minimumInterval, Math.ceil(declared / keptPictures));
            }
            if (record % this.interval === 0) this.kept.set(record, picture.slice());
        });
        this.decodeMilliseconds = performance.now() - started;
        this.header = result.header;
        this.records = result.records;
        this.error = result.error;
        this.picture = blankPicture();
        this.shown = -1;
    }

    get count() {
        return this.records.length;
    }

    get framesPerSecond() {
        return framesPerSecond(this.header?.speed ?? 0);
    }

    // The picture of record (0 to count - 1). The next record is one delta away; any other
    // is decoded from the nearest kept picture before it, or from the one shown when that is
    // nearer.
    show(record) {
        if (record === this.shown) return this.picture;
        const base = record - (record % this.interval);
        if (!(this.shown >= base && this.shown < record)) {
            this.picture.set(this.kept.get(base));
            this.shown = base;
        }
        while (this.shown < record) {
            ++this.shown;
            applyRecord(this.bytes, this.records[this.shown].offset, false, this.picture);
        }
        return this.picture;
    }
}

// Frame pacing from the clock: the frames due are counted from when playing started, so
// late frames do not add up to drift over a long loop. Times are in milliseconds.
export class FrameClock {
    constructor() {
        this.start(0, 1000 / 70);
    }

    start(now, delay) {
        this.origin = now;
        this.delay = delay;
        this.steps = 0;
    }

    // How many frames to move on at time now; after a long stall (a hidden tab) it starts
    // again from now instead of racing to catch up.
    due(now) {
        const target = Math.floor((now - this.origin) / this.delay);
        const steps = target - this.steps;
        if (steps > 70) {
            this.start(now, this.delay);
            return 1;
        }
        this.steps = target;
        return steps;
    }
}
