// SPDX-License-Identifier: MIT
// The page's picture of where the frames change, held to kafto-view --changes pixel for
// pixel: on the walk, with ping-pong and without; on images of several sizes, whose pixels
// change in some of the frames only; and on the player's fixtures of one and of several
// delta records.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";

import { changesHeight, changesPicture, changesWidth } from "../../kafto-view/web/changes.js";
import { decodeFile } from "../../kafto-view/web/decoder.js";
import { decoderFixtures, kaftoView, readRgbPng, runKafto, scratchDir, sourceDir } from "./tools.mjs";

function assertSameAsKaftoView(t, file) {
    const png = path.join(scratchDir(t), "changes.png");
    execFileSync(kaftoView, ["--quiet", file, "--changes", png]);
    const expected = readRgbPng(png);
    assert.equal(expected.width, changesWidth);
    assert.equal(expected.height, changesHeight);
    const bytes = fs.readFileSync(file);
    const { records, error } = decodeFile(bytes);
    assert.equal(error, null);
    const rgba = changesPicture(bytes, records);
    for (let i = 0; i < changesWidth * changesHeight; ++i) {
        const same =
            rgba[4 * i] === expected.rgb[3 * i] &&
            rgba[4 * i + 1] === expected.rgb[3 * i + 1] &&
            rgba[4 * i + 2] === expected.rgb[3 * i + 2] &&
            rgba[4 * i + 3] === 255;
        if (!same) assert.fail(`${file}: first differs at pixel ${i % 640},${Math.floor(i / 640)}`);
    }
}

test("the page's changes picture is kafto-view --changes's", (t) => {
    const walk = path.join(sourceDir, "examples/walk");
    assertSameAsKaftoView(t, runKafto(t, walk, ["/pp"]));
    assertSameAsKaftoView(t, runKafto(t, walk));
    const mixed = path.join(sourceDir, "tests/fixtures/images/mixed");
    assertSameAsKaftoView(t, runKafto(t, mixed, ["/pp"]));
    assertSameAsKaftoView(t, path.join(decoderFixtures, "uniform.fli"));
    assertSameAsKaftoView(t, path.join(decoderFixtures, "deltas.fli"));
});
