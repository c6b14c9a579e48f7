// SPDX-License-Identifier: MIT
// The player page in a real headless Chromium, driven by playwright-core: the page that
// kafto-view --html wrote, opened from disk at #frame=K&paused, shows on its canvas exactly
// kafto-view --png's frame K (the ring frame too); the keys move the frame number as they
// should and playing loops past the ring frame to the second record; a damaged file shows
// kafto-view's message with its offset; a file opened while playing plays, in one loop;
// kafto-view/web/index.html, served as it is, plays a file picked in it. A screenshot of the page is left for a person to look at.
//
// Run directly (node browser.test.mjs, not node --test): it exits with status 77, which
// ctest counts as skipped, when playwright-core (npm ci in tests/web) or Chromium is missing.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";

import {
    decoderFixtures,
    kaftoView,
    launchChromium,
    playbackRules,
    readRgbPng,
    runKafto,
    servePlayerFolder,
    sourceDir,
    viewVerdict,
} from "./tools.mjs";

// CI sets KAFTO_REQUIRE_BROWSER_TEST, where a missing piece is a failure, not a skip.
function skip(reason) {
    if (process.env.KAFTO_REQUIRE_BROWSER_TEST) {
        console.log(`browser test cannot run: ${reason}`);
        process.exit(1);
    }
    console.log(`browser test skipped: ${reason}`);
    process.exit(77);
}

const launched = await launchChromium();
if (launched.missing) skip(launched.missing);
const browser = launched.browser;

const screenshotDir = process.env.KAFTO_WEB_SCREENSHOTS ?? os.tmpdir();

let work; // {dir, animation, html, png(record)}
let server;

before(() => {
    // The walk with ping-pong at speed 5: 15 records, the last the ring frame.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kafto-web-"));
    const animation = runKafto(dir, path.join(sourceDir, "examples/walk"), ["/pp", "/speed=5"]);
    const html = path.join(dir, "walk.html");
    const changes = path.join(dir, "changes.png");
    execFileSync(kaftoView, [
        "--quiet",
        animation,
        "--html",
        html,
        "--png",
        path.join(dir, "png"),
        "--changes",
        changes,
    ]);
    const png = (record) => path.join(dir, "png", `frame${String(record).padStart(4, "0")}.png`);
    work = { dir, animation, html, png, changes };
});

after(async () => {
    await browser.close();
    if (work) fs.rmSync(work.dir, { recursive: true, force: true });
    server?.close();
});

async function newPage(viewport = { width: 1400, height: 1100 }) {
    const page = await browser.newPage({ viewport });
    const problems = [];
    page.on("pageerror", (error) => problems.push(error.message));
    page.on("console", (message) => {
        if (message.type() === "error") problems.push(message.text());
    });
    page.problems = problems;
    return page;
}

async function frameNumber(page) {
    return Number(await page.locator("#frame").textContent());
}

// The canvas's pixels as RGB, 3 bytes a pixel.
async function canvasRgb(page, id = "screen") {
    const base64 = await page.evaluate((id) => {
        const canvas = document.getElementById(id);
        const rgba = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        let binary = "";
        for (let i = 0; i < rgba.length; i += 4) {
            binary += String.fromCharCode(rgba[i], rgba[i + 1], rgba[i + 2]);
        }
        return btoa(binary);
    }, id);
    return Buffer.from(base64, "base64");
}

async function assertCanvasIsPng(page, pngFile, what) {
    const expected = readRgbPng(pngFile);
    assert.equal(expected.width * expected.height, 640 * 480);
    const shown = await canvasRgb(page);
    if (shown.equals(expected.rgb)) return;
    const first = shown.findIndex((value, i) => value !== expected.rgb[i]);
    assert.fail(`${what}: canvas differs from ${pngFile} first at pixel ${Math.floor(first / 3)}`);
}

async function openAt(page, url, record) {
    await page.goto(`${url}#frame=${record}&paused`);
    await page.waitForFunction((k) => document.getElementById("frame").textContent === String(k), record);
}

test("the --html page at #frame=K&paused shows --png's frame K", async () => {
    const page = await newPage();
    const url = pathToFileURL(work.html).href;
    for (const record of [0, 1, 6, 10, 13, 14]) {
        await openAt(page, url, record);
        await assertCanvasIsPng(page, work.png(record), `frame ${record}`);
    }
    assert.equal(await page.locator("#count").textContent(), "15");
    // Numbered as the window's title numbers them (tests/fixtures/playback_rules.txt).
    for (const [records, record, shown] of playbackRules("number")) {
        assert.equal(records, "15");
        await openAt(page, url, Number(record));
        assert.equal(await page.locator("#frame").textContent(), shown, `record ${record}`);
    }
    assert.equal(await page.locator("#name").textContent(), "OUT.FLI");
    assert.equal(await page.locator("#rate").textContent(), "14 fps");
    assert.ok(await page.locator("#problem").isHidden());
    const style = await page.evaluate(() => {
        const canvas = document.getElementById("screen");
        return { rendering: getComputedStyle(canvas).imageRendering, width: canvas.clientWidth };
    });
    assert.equal(style.rendering, "pixelated");
    assert.equal(style.width % 640, 0, `canvas ${style.width} px wide: not a whole scale`);
    const screenshot = path.join(screenshotDir, "kafto-player-page.png");
    await page.screenshot({ path: screenshot });
    console.log(`screenshot of the page: ${screenshot}`);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test("keys step, go to the first frame, play and pause", async () => {
    const page = await newPage();
    await openAt(page, pathToFileURL(work.html).href, 3);
    const presses = [
        ["ArrowRight", 4],
        ["ArrowLeft", 3],
        ["ArrowLeft", 2],
        ["Home", 0],
        ["ArrowLeft", 14],
        ["ArrowRight", 1],
        ["End", 14],
        ["ArrowRight", 1],
        ["ArrowLeft", 0],
        ["ArrowLeft", 14],
        ["ArrowLeft", 13],
    ];
    for (const [key, expected] of presses) {
        await page.keyboard.press(key);
        assert.equal(await frameNumber(page), expected, `after ${key}`);
    }
    // Stepping back shows the frame decoding from the start gives.
    await assertCanvasIsPng(page, work.png(13), "frame 13 after stepping back");
    assert.match(page.url(), /#frame=13&paused$/);

    // The scrub bar, as a user drags it.
    await page.locator("#scrub").evaluate((bar) => {
        bar.value = "7";
        bar.dispatchEvent(new Event("input", { bubbles: true }));
    });
    assert.equal(await frameNumber(page), 7);
    await assertCanvasIsPng(page, work.png(7), "frame 7 from the scrub bar");
    await page.keyboard.press("ArrowRight");
    assert.equal(await frameNumber(page), 8);

    // Speed steps of two from the file's 14 frames per second.
    await page.keyboard.press("+");
    assert.equal(await page.locator("#rate").textContent(), "28 fps (\u00D72)");
    await page.keyboard.press("-");
    await page.keyboard.press("-");
    assert.equal(await page.locator("#rate").textContent(), "7 fps (\u00D71/2)");
    await page.keyboard.press("End");

    // Playing at half the file's speed, 7 frames per second, slow enough that a loaded
    // machine does not make the player pass over a frame: record the frames shown for long
    // enough to loop twice.
    await page.evaluate(() => {
        window.shownFrames = [];
        new MutationObserver(() =>
            window.shownFrames.push(Number(document.getElementById("frame").textContent)),
        ).observe(document.getElementById("frame"), { childList: true, characterData: true, subtree: true });
    });
    await page.keyboard.press(" ");
    await page.waitForFunction(() => window.shownFrames.filter((k) => k === 14).length >= 2, null, {
        timeout: 60000,
    });
    await page.keyboard.press(" ");
    const shown = await page.evaluate(() => window.shownFrames);
    assert.ok(!shown.includes(0), `the first picture came back after the ring frame: ${shown}`);
    assert.equal(shown[shown.indexOf(14) + 1], 1, `after the ring frame: ${shown}`);
    const paused = await frameNumber(page);
    await page.waitForTimeout(300);
    assert.equal(await frameNumber(page), paused, "still after pausing");
    assert.match(page.url(), new RegExp(`#frame=${paused}&paused$`));
    assert.deepEqual(page.problems, []);
    await page.close();
});

test("the Changes button and c show kafto-view --changes's picture in place of the frames", async () => {
    const page = await newPage();
    await openAt(page, pathToFileURL(work.html).href, 6);
    const hidden = (id) => page.evaluate((id) => document.getElementById(id).hidden, id);
    assert.equal(await hidden("changes"), true);
    await page.locator("#show-changes").click();
    assert.equal(await hidden("changes"), false);
    assert.equal(await hidden("screen"), true);
    assert.equal(await page.locator("#show-changes").getAttribute("aria-pressed"), "true");
    const expected = readRgbPng(work.changes);
    assert.equal(expected.width * expected.height, 640 * 562);
    const shown = await canvasRgb(page, "changes");
    if (!shown.equals(expected.rgb)) {
        const first = shown.findIndex((value, i) => value !== expected.rgb[i]);
        assert.fail(`the changes picture differs from --changes's first at pixel ${Math.floor(first / 3)}`);
    }
    const size = await page.evaluate(() => ({
        width: document.getElementById("changes").clientWidth,
        height: document.getElementById("changes").clientHeight,
        room: document.getElementById("stage").clientHeight,
    }));
    assert.equal(size.width % 640, 0, `changes picture ${size.width} px wide: not a whole scale`);
    assert.ok(size.height <= size.room, `changes picture ${size.height} px high in ${size.room}`);
    const screenshot = path.join(screenshotDir, "kafto-player-changes.png");
    await page.screenshot({ path: screenshot });
    console.log(`screenshot of the changes picture: ${screenshot}`);
    // Back to the frames with the key, on the frame shown before.
    await page.keyboard.press("c");
    assert.equal(await hidden("changes"), true);
    assert.equal(await hidden("screen"), false);
    assert.equal(await frameNumber(page), 6);
    await assertCanvasIsPng(page, work.png(6), "frame 6 after the changes picture");
    // Another file opened shows its frames, and its own changes when asked.
    await page.keyboard.press("c");
    await page.locator("#open").setInputFiles(path.join(decoderFixtures, "uniform.fli"));
    await page.waitForFunction(() => document.getElementById("name").textContent === "uniform.fli");
    assert.equal(await hidden("changes"), true);
    await page.keyboard.press("c");
    const uniform = await canvasRgb(page, "changes");
    assert.ok(!uniform.equals(shown), "the first file's changes after another was opened");
    assert.deepEqual(page.problems, []);
    await page.close();
});

// A narrow and a low window: the picture keeps the frame's 4:3 shape, wholly on the page
// and as large as the stage above the controls allows, never smoothed.
test("the picture keeps its shape wholly inside a narrow and a low window", async () => {
    for (const viewport of [
        { width: 400, height: 700 },
        { width: 1280, height: 500 },
    ]) {
        const what = `${viewport.width} x ${viewport.height}`;
        const page = await newPage(viewport);
        await openAt(page, pathToFileURL(work.html).href, 6);
        const shown = await page.evaluate(() => {
            const box = (id) => document.getElementById(id).getBoundingClientRect().toJSON();
            const canvas = document.getElementById("screen");
            return {
                canvas: box("screen"),
                stage: box("stage"),
                controls: box("controls"),
                rendering: getComputedStyle(canvas).imageRendering,
            };
        });
        const { canvas, stage, controls } = shown;
        assert.equal(shown.rendering, "pixelated", what);
        assert.ok(Math.abs(canvas.width * 3 - canvas.height * 4) < 0.01, `${what}: ${canvas.width} x ${canvas.height}`);
        for (const outer of [stage, { left: 0, top: 0, right: viewport.width, bottom: controls.top }]) {
            assert.ok(
                canvas.left >= outer.left && canvas.top >= outer.top &&
                    canvas.right <= outer.right && canvas.bottom <= outer.bottom,
                `${what}: canvas ${JSON.stringify(canvas)} outside ${JSON.stringify(outer)}`,
            );
        }
        assert.ok(
            canvas.width > stage.width - 4 || canvas.height > stage.height - 3,
            `${what}: canvas ${canvas.width} x ${canvas.height} in a stage of ${stage.width} x ${stage.height}`,
        );
        await assertCanvasIsPng(page, work.png(6), `${what}: frame 6`);
        await page.screenshot({ path: path.join(screenshotDir, `kafto-player-page-${viewport.width}x${viewport.height}.png`) });
        assert.deepEqual(page.problems, []);
        await page.close();
    }
});

test("a damaged file shows kafto-view's message with the offset", async () => {
    const page = await newPage();
    await openAt(page, pathToFileURL(work.html).href, 1);
    const damaged = path.join(decoderFixtures, "skip_past_bank_end.fli");
    await page.locator("#open").setInputFiles(damaged);
    await page.waitForFunction(() => document.getElementById("name").textContent === "skip_past_bank_end.fli");
    const verdict = viewVerdict(damaged);
    assert.equal(verdict.ok, false);
    assert.equal(await page.locator("#error").textContent(), verdict.message);
    assert.match(verdict.message, /^offset 7963 \(0x1F1B\): /);
    assert.ok(await page.locator("#error").isVisible());
    // The two records before the fault can still be viewed.
    assert.equal(await page.locator("#count").textContent(), "2");
    await page.keyboard.press("End");
    assert.equal(await frameNumber(page), 1);
    const screenshot = path.join(screenshotDir, "kafto-player-damaged.png");
    await page.screenshot({ path: screenshot });
    console.log(`screenshot of the damaged file: ${screenshot}`);
    await page.close();
});

// One base64 character of the embedded file changed to one outside the alphabet, as a
// damaged download or a careless edit leaves it: the page says so in #error, with no
// uncaught exception, and shows no frame.
test("a page whose embedded file is damaged shows its message", async () => {
    const html = fs.readFileSync(work.html, "latin1");
    const start = html.indexOf('id="animation"');
    const at = html.indexOf("\n", start) + 1000; // well inside the base64 text
    assert.match(html[at], /[A-Za-z0-9+/]/);
    const damaged = path.join(work.dir, "damaged.html");
    fs.writeFileSync(damaged, html.slice(0, at) + "*" + html.slice(at + 1), "latin1");
    const page = await newPage();
    await page.goto(pathToFileURL(damaged).href);
    await page.waitForFunction(() => !document.getElementById("problem").hidden);
    const text = html.slice(html.indexOf(">", start) + 1);
    const offset = at - (html.indexOf(">", start) + 1);
    assert.equal(text[offset], html[at]);
    assert.equal(
        await page.locator("#error").textContent(),
        `the file embedded in this page is damaged: character ${offset} of its base64 text, "*", is not base64`,
    );
    assert.ok(await page.locator("#error").isVisible());
    assert.equal(await page.locator("#count").textContent(), "0");
    assert.equal(await page.locator("#name").textContent(), "OUT.FLI");
    assert.deepEqual(page.problems, []);
    await page.close();
});

// A name holding a right-to-left override would show reversed ("evil\u202Egpj.fli" as
// "evililf.jpg"): the readout and the tab's title spell the controls out.
test("bidirectional controls in the name are shown spelt out", async () => {
    const name = "evil\u202Egpj\u2066.fli";
    const shown = "evil<U+202E>gpj<U+2066>.fli";
    const copy = path.join(work.dir, name);
    fs.copyFileSync(work.animation, copy);
    const html = path.join(work.dir, "bidi.html");
    execFileSync(kaftoView, ["--quiet", copy, "--html", html]);
    const page = await newPage();
    await openAt(page, pathToFileURL(html).href, 0);
    assert.equal(await page.locator("#name").textContent(), shown);
    assert.equal(await page.title(), `${shown} - kafto player`);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test("a file dropped onto the page plays in its place", async () => {
    const page = await newPage();
    await openAt(page, pathToFileURL(work.html).href, 2);
    const bytes = fs.readFileSync(path.join(decoderFixtures, "uniform.fli")).toString("base64");
    const dataTransfer = await page.evaluateHandle((base64) => {
        const transfer = new DataTransfer();
        const file = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        transfer.items.add(new File([file], "uniform.fli"));
        return transfer;
    }, bytes);
    await page.dispatchEvent("body", "drop", { dataTransfer });
    await page.waitForFunction(() => document.getElementById("name").textContent === "uniform.fli");
    assert.equal(await page.locator("#count").textContent(), "2");
    assert.equal(await page.locator("#rate").textContent(), "70 fps");
    assert.ok(await page.locator("#problem").isHidden());
    assert.deepEqual(page.problems, []);
    await page.close();
});

test("a file opened while playing plays, in one playing loop", async () => {
    const page = await newPage();
    await openAt(page, pathToFileURL(work.html).href, 2);
    await page.keyboard.press(" ");
    const names = ["uniform.fli", "deltas.fli", "uniform.fli"];
    for (const name of names) {
        await page.locator("#open").setInputFiles(path.join(decoderFixtures, name));
        await page.waitForFunction((n) => document.getElementById("name").textContent === n, name);
        assert.equal(await page.locator("#play").textContent(), "Pause", `${name} plays`);
    }
    // The page's requests for an animation frame, per frame: one loop asks once a frame.
    const perFrame = await page.evaluate(async () => {
        const request = window.requestAnimationFrame.bind(window);
        let requests = 0;
        window.requestAnimationFrame = (callback) => {
            ++requests;
            return request(callback);
        };
        let frames = 0;
        await new Promise((resolve) => {
            const count = () => (++frames < 30 ? request(count) : resolve());
            request(count);
        });
        window.requestAnimationFrame = request;
        return requests / frames;
    });
    assert.ok(perFrame > 0.5 && perFrame < 1.5, `${perFrame} requests a frame`);
    assert.deepEqual(page.problems, []);
    await page.close();
});

test("index.html plays a file picked in it", async () => {
    const served = await servePlayerFolder();
    server = served.server;
    const url = served.url;
    const page = await newPage();
    await page.goto(`${url}index.html#frame=5&paused`);
    assert.ok(await page.locator("#hint").isVisible());
    await page.locator("#open").setInputFiles(work.animation);
    await page.waitForFunction(() => document.getElementById("count").textContent === "15");
    assert.equal(await frameNumber(page), 5);
    await assertCanvasIsPng(page, work.png(5), "frame 5 of the picked file");
    assert.deepEqual(page.problems, []);
    await page.close();
});
