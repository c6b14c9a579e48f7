// SPDX-License-Identifier: MIT
// Helpers for the player page's tests: where the binaries are, running them, and scratch
// folders. ctest passes the binaries' paths in KAFTO and KAFTO_VIEW; run by hand, the tests
// take them from build/.
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const decoderFixtures = path.join(sourceDir, "tests/fixtures/decoder");
export const kafto = path.resolve(process.env.KAFTO ?? path.join(sourceDir, "build/kafto/kafto"));
export const kaftoView = path.resolve(
    process.env.KAFTO_VIEW ?? path.join(sourceDir, "build/kafto-view/kafto-view"),
);

// The cases of one kind in tests/fixtures/playback_rules.txt, the playback rules that both
// players follow, each as its fields after the kind.
export function playbackRules(kind) {
    const table = fs.readFileSync(path.join(sourceDir, "tests/fixtures/playback_rules.txt"), "utf8");
    const cases = table
        .split("\n")
        .map((line) => line.replace(/#.*/, "").trim().split(/\s+/))
        .filter((fields) => fields[0] === kind)
        .map((fields) => fields.slice(1));
    if (cases.length === 0) throw new Error(`no ${kind} cases in playback_rules.txt`);
    return cases;
}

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

// Runs kafto on every Targa image of a folder, in dir (or in a scratch folder of test t):
// returns the animation file's path.
export function runKafto(dirOrTest, imageFolder, options = []) {
    const dir = typeof dirOrTest === "string" ? dirOrTest : scratchDir(dirOrTest);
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

// Reads an 8-bit RGB PNG without interlacing (as kafto-view --png writes it, through libpng):
// {width, height, rgb}, 3 bytes a pixel, row 0 at the top.
export function readRgbPng(file) {
    const bytes = fs.readFileSync(file);
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    if (!bytes.subarray(0, 8).equals(signature)) throw new Error(`${file}: not a PNG`);
    let width = 0;
    let height = 0;
    const data = [];
    for (let at = 8; at + 8 <= bytes.length; ) {
        const length = bytes.readUInt32BE(at);
        const type = bytes.toString("latin1", at + 4, at + 8);
        const body = bytes.subarray(at + 8, at + 8 + length);
        if (type === "IHDR") {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || body[9] !== 2 || body[12] !== 0) {
                throw new Error(`${file}: not 8-bit RGB without interlacing`);
            }
        }
        if (type === "IDAT") data.push(body);
        at += 12 + length;
    }
    const filtered = zlib.inflateSync(Buffer.concat(data));
    const stride = width * 3;
    const rgb = Buffer.alloc(stride * height);
    for (let y = 0; y < height; ++y) {
        const filter = filtered[y * (stride + 1)];
        const line = filtered.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let x = 0; x < stride; ++x) {
            const left = x >= 3 ? rgb[y * stride + x - 3] : 0;
            const up = y > 0 ? rgb[(y - 1) * stride + x] : 0;
            const upLeft = x >= 3 && y > 0 ? rgb[(y - 1) * stride + x - 3] : 0;
            rgb[y * stride + x] = (line[x] + predict(filter, left, up, upLeft)) & 255;
        }
    }
    return { width, height, rgb };
}

function predict(filter, left, up, upLeft) {
    switch (filter) {
        case 0:
            return 0;
        case 1:
            return left;
        case 2:
            return up;
        case 3:
            return (left + up) >> 1;
        case 4: {
            const p = left + up - upLeft;
            const pa = Math.abs(p - left);
            const pb = Math.abs(p - up);
            const pc = Math.abs(p - upLeft);
            if (pa <= pb && pa <= pc) return left;
            return pb <= pc ? up : upLeft;
        }
        default:
            throw new Error(`PNG filter ${filter}`);
    }
}

function chromiumOnPath() {
    for (const name of ["chromium-headless-shell", "chromium", "chromium-browser"]) {
        const found = spawnSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" });
        if (found.status === 0) return found.stdout.trim();
    }
    return null;
}

// Starts the headless Chromium found on PATH through playwright-core (npm ci in tests/web):
// {browser}, or {missing} saying what is not there.
export async function launchChromium() {
    let playwright;
    try {
        playwright = await import("playwright-core");
    } catch {
        return { missing: "playwright-core is not installed (npm ci in tests/web)" };
    }
    const executablePath = chromiumOnPath();
    if (!executablePath) return { missing: "no chromium-headless-shell or chromium on PATH" };
    const args = [
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--no-first-run",
        "--disable-sync",
    ];
    // Chromium's sandbox does not run as root.
    if (process.getuid?.() === 0) args.push("--no-sandbox");
    return { browser: await playwright.chromium.launch({ executablePath, args }) };
}

// Serves kafto-view/web as it stands in the source tree, on the loopback interface only:
// resolves to {server, url} with the folder's address.
export function servePlayerFolder() {
    const folder = path.join(sourceDir, "kafto-view/web");
    const types = { ".html": "text/html", ".css": "text/css", ".js": "text/javascript" };
    const server = http.createServer((request, response) => {
        const name = path.basename(new URL(request.url, "http://localhost").pathname) || "index.html";
        const file = path.join(folder, name);
        if (!fs.existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { "content-type": types[path.extname(name)] ?? "text/plain" });
        response.end(fs.readFileSync(file));
    });
    return new Promise((resolve) => {
        server.listen(0, "127.0.0.1", () => {
            resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
        });
    });
}
