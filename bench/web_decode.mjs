// SPDX-License-Identifier: MIT
// Times the browser player's decoder in headless Chromium on animation files, beside
// kafto-view's native decoder, and prints a Markdown table. bench/web_decode.sh makes the
// files; run by hand:
//
//   node bench/web_decode.mjs KAFTO_VIEW RUNS FILE...
//
// In the browser (kafto-view/web/index.html, served on the loopback interface, the file picked
// in it) it reads three figures from the page: the check pass that opening a file makes (every
// record decoded and checked, a picture kept every few records), decoding the records one
// after the other as playing does, and drawing a decoded frame onto the canvas. The native
// figure is kafto-view --quiet on the same file: it reads and checks every record.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { launchChromium, servePlayerFolder } from "../tests/web/tools.mjs";

const [kaftoView, runsText, ...files] = process.argv.slice(2);
const runs = Number(runsText);
if (!kaftoView || !(runs > 0) || files.length === 0) {
    console.error("usage: node bench/web_decode.mjs KAFTO_VIEW RUNS FILE...");
    process.exit(2);
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// One run in the page: milliseconds per record for the check pass, playing and drawing.
async function browserRun(page, file) {
    await page.reload();
    await page.locator("#open").setInputFiles(file);
    await page.waitForFunction(() => window.kaftoPlayer.animation !== null, null, { timeout: 600000 });
    return page.evaluate(() => {
        const player = window.kaftoPlayer;
        const animation = player.animation;
        player.pause();
        const count = animation.count;
        animation.show(0);
        let started = performance.now();
        for (let record = 1; record < count; ++record) animation.show(record);
        const playing = (performance.now() - started) / (count - 1);
        started = performance.now();
        for (let record = 0; record < count; ++record) player.screen.draw(animation.picture);
        const drawing = (performance.now() - started) / count;
        return { count, check: animation.decodeMilliseconds / count, playing, drawing };
    });
}

function nativeRun(file) {
    const started = process.hrtime.bigint();
    execFileSync(kaftoView, ["--quiet", file]);
    return Number(process.hrtime.bigint() - started) / 1e6;
}

const launched = await launchChromium();
if (launched.missing) {
    console.error(`cannot run: ${launched.missing}`);
    process.exit(1);
}
const { browser } = launched;
const { server, url } = await servePlayerFolder();
const page = await browser.newPage();
await page.goto(`${url}index.html#paused`);
console.log(`   ${browser.version()}, ${runs} run(s) each, medians`);
console.log();
console.log(
    "| file | records | MB | browser: check pass ms/frame | browser: playing ms/frame " +
        "| browser: drawing ms/frame | native kafto-view ms/frame | browser check / native |",
);
console.log("|---|---:|---:|---:|---:|---:|---:|---:|");
for (const file of files) {
    const browserRuns = [];
    const nativeRuns = [];
    for (let run = 0; run < runs; ++run) {
        browserRuns.push(await browserRun(page, file));
        nativeRuns.push(nativeRun(file));
    }
    const count = browserRuns[0].count;
    const check = median(browserRuns.map((r) => r.check));
    const playing = median(browserRuns.map((r) => r.playing));
    const drawing = median(browserRuns.map((r) => r.drawing));
    const native = median(nativeRuns) / count;
    const megabytes = fs.statSync(file).size / 1e6;
    console.log(
        `| ${path.basename(file)} | ${count} | ${megabytes.toFixed(1)} | ${check.toFixed(2)} ` +
            `| ${playing.toFixed(2)} | ${drawing.toFixed(2)} | ${native.toFixed(2)} ` +
            `| ${(check / native).toFixed(2)} |`,
    );
}
await browser.close();
server.close();
