// SPDX-License-Identifier: MIT
// The page's playing logic without the page: any record shown on demand, in any order, is
// the picture decoding from the start gives; playing loops past the ring frame to the second
// record; the clock counts frames from when playing started, so lateness never adds up.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { decodeFile } from "../../kafto-view/web/decoder.js";
import {
    Animation,
    FrameClock,
    fastestSpeedStep,
    framesPerSecond,
    nextRecord,
    previousRecord,
    slowestSpeedStep,
    speedFactor,
    speedStepAfter,
} from "../../kafto-view/web/playback.js";
import { pictureSize } from "../../kafto-view/web/screen.js";
import { decoderFixtures, playbackRules, runKafto, sourceDir } from "./tools.mjs";

function sequentialPictures(bytes) {
    const pictures = [];
    decodeFile(bytes, (picture) => pictures.push(picture.slice()));
    return pictures;
}

test("records shown in any order are the pictures decoding from the start gives", (t) => {
    // Ping-pong walk: 11 records, more than one interval of kept pictures.
    const file = runKafto(t, path.join(sourceDir, "examples/walk"), ["/pp"]);
    const bytes = fs.readFileSync(file);
    const expected = sequentialPictures(bytes);
    const animation = new Animation(bytes);
    assert.equal(animation.count, expected.length);
    assert.ok(animation.count > animation.interval, "the file spans several kept pictures");
    const order = [0, 1, 2, 10, 9, 8, 7, 3, 3, 10, 1, 0, 9, 5, 6, 4, 2, 8];
    for (const record of order) {
        assert.deepEqual(animation.show(record), expected[record], `record ${record}`);
    }
});

test("a damaged file shows the records before its fault", () => {
    const bytes = fs.readFileSync(path.join(decoderFixtures, "skip_past_bank_end.fli"));
    const animation = new Animation(bytes);
    assert.equal(animation.count, 2);
    assert.match(animation.error.message, /^offset 7963 \(0x1F1B\): skip word/);
    const expected = sequentialPictures(fs.readFileSync(path.join(decoderFixtures, "deltas.fli")));
    assert.deepEqual(animation.show(1), expected[1]);
    assert.deepEqual(animation.show(0), expected[0]);
});

test("playing goes from the ring frame to the second record", () => {
    const played = [0];
    for (let i = 0; i < 9; ++i) played.push(nextRecord(played.at(-1), 4));
    assert.deepEqual(played, [0, 1, 2, 3, 1, 2, 3, 1, 2, 3]);
    assert.equal(nextRecord(1, 2), 1, "an image and its ring frame");
    assert.equal(nextRecord(0, 1), 0, "a single record");
});

test("the frame rate follows the file's speed in 1/70 s", () => {
    assert.equal(framesPerSecond(0), 70);
    assert.equal(framesPerSecond(5), 14);
    assert.equal(framesPerSecond(3), 70 / 3);
});

// The rules kafto-view's window follows too (tests/playback_test.cpp reads the same table).
test("steps across the ring frame, rates and speed steps are the shared table's", () => {
    for (const [records, from, to] of playbackRules("next").map((c) => c.map(Number))) {
        assert.equal(nextRecord(from, records), to, `next ${records} ${from}`);
    }
    for (const [records, from, to] of playbackRules("back").map((c) => c.map(Number))) {
        assert.equal(previousRecord(from, records), to, `back ${records} ${from}`);
    }
    for (const [speed, frames, seconds] of playbackRules("rate").map((c) => c.map(Number))) {
        assert.equal(framesPerSecond(speed), frames / seconds, `rate ${speed}`);
    }
    const steps = playbackRules("speed");
    assert.equal(slowestSpeedStep, Number(steps[0][0]));
    assert.equal(fastestSpeedStep, Number(steps.at(-1)[0]));
    let step = 0;
    for (let i = 0; i < steps.length; ++i) step = speedStepAfter(step, -1);
    for (const [shownStep, factor] of steps) {
        assert.equal(step, Number(shownStep));
        const [over, under = 1] = factor.split("/").map(Number);
        assert.equal(speedFactor(step), over / under, `speed ${step}`);
        step = speedStepAfter(step, 1);
    }
    assert.equal(step, fastestSpeedStep, "past the fastest");
});

// 4:3 always: a whole factor where it fits, else the largest 4 x 3 steps that do.
test("the picture keeps the frame's shape in any area", () => {
    const cases = [
        [640, 480, 1, 640, 480],
        [1400, 1000, 1, 1280, 960],
        [1279, 2000, 1, 640, 480],
        [700, 480, 2, 1280, 960],
        [400, 700, 1, 400, 300],
        [1280, 455, 1, 604, 453],
        [320, 240, 1.5, 480, 360],
        [1, 1, 1, 4, 3],
    ];
    for (const [width, height, ratio, wantWidth, wantHeight] of cases) {
        const size = pictureSize(width, height, ratio);
        assert.deepEqual(size, { width: wantWidth, height: wantHeight }, `${width} x ${height} at ${ratio}`);
    }
});

test("the clock counts frames from the start, so late ticks do not drift", () => {
    const clock = new FrameClock();
    const delay = 1000 / 70;
    clock.start(1000, delay);
    let frames = 0;
    // Ticks at an uneven 60 Hz with jitter for a minute: the frames shown follow the time.
    for (let now = 1000; now <= 61000; now += 16.6 + ((now * 7) % 5)) {
        frames += clock.due(now);
        assert.equal(frames, Math.floor((now - 1000) / delay));
    }
    assert.ok(frames >= 4199 && frames <= 4200, `${frames} frames in 60 s at 70 fps`);
});

test("after a long stall the clock starts again instead of racing", () => {
    const clock = new FrameClock();
    clock.start(0, 100);
    assert.equal(clock.due(250), 2);
    assert.equal(clock.due(60000), 1);
    assert.equal(clock.due(60100), 1);
});
