// Helpers for the player page's tests: where the binaries are, running them, and scratch
// folders. ctest passes the binaries' paths in KAFTO and KAFTO_VIEW; run by hand, the tests
// take them from build/.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const playerFixtures = path.join(sourceDir, "tests/fixtures/player");
export const kafto = process.env.KAFTO ?? path.join(sourceDir, "build/driver/kafto");
export const kaftoView = process.env.KAFTO_VIEW ?? path.join(sourceDir, "build/player/kafto-view");

export function scratchDir(t) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kafto-web-"));
    t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
}

// kafto-view's verdict on a file: {ok, message}, message being the text after
// "kafto-view: FILE: " for a malformed file.
export function viewVerdict(file) {
    const run = spawnSync(kaftoView, ["--quiet", file], { encoding: "utf8" });
    if (run.status === 0) return { ok: true, message: "" };
    const prefix = `kafto-view: ${file}: `;
    if (run.status !== 1 || !run.stderr.startsWith(prefix)) {
        throw new Error(`kafto-view ${file}: status ${run.status}, ${run.stderr}`);
    }
    return { ok: false, message: run.stderr.slice(prefix.length).trimEnd() };
}

// Every frame of a valid file as kafto-view --raw writes it: 640 x 480 rgb555le words.
export function rawFrames(file) {
    const raw = execFileSync(kaftoView, ["--raw", file], { maxBuffer: 1 << 30 });
    const frameBytes = 640 * 480 * 2;
    const frames = [];
    for (let at = 0; at < raw.length; at += frameBytes) {
        frames.push(raw.subarray(at, at + frameBytes));
    }
    return frames;
}

// Runs kafto on every Targa image of a folder: returns the animation file's path.
export function runKafto(t, imageFolder, options = []) {
    const dir = scratchDir(t);
    fs.mkdirSync(path.join(dir, "in"));
    for (const name of fs.readdirSync(imageFolder).filter((n) => n.endsWith(".TGA"))) {
        fs.copyFileSync(path.join(imageFolder, name), path.join(dir, "in", name));
    }
    execFileSync(kafto, ["in/*", "out", ...options], { cwd: dir, stdio: "ignore" });
    return path.join(dir, "OUT.FLI");
}

// A picture's pixel words as little-endian bytes, as --raw writes them.
export function wordBytes(picture) {
    const bytes = Buffer.alloc(picture.length * 2);
    for (let i = 0; i < picture.length; ++i) bytes.writeUInt16LE(picture[i], 2 * i);
    return bytes;
}
