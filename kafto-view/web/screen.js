// SPDX-License-Identifier: MIT
// Shows a picture of 15-bit pixel words on the 640 x 480 canvas, each 5-bit channel widened
// to 8 bits by bit replication, (c << 3) | (c >> 2), exactly as kafto-view --png writes it;
// bit 15 plays no part. The canvas is scaled by whole steps of device pixels where the page
// has room, shrunk below that, and never smoothed.
import { frameHeight, frameWidth } from "./decoder.js";

export function widenChannel(channel) {
    const c = channel & 31;
    return (c << 3) | (c >> 2);
}

// Every 15-bit colour as the four bytes (red, green, blue, opaque) of an RGBA pixel.
function makeColourTable() {
    const table = new Uint32Array(32768);
    const bytes = new Uint8Array(table.buffer);
    for (let word = 0; word < 32768; ++word) {
        bytes[4 * word] = widenChannel(word >> 10);
        bytes[4 * word + 1] = widenChannel(word >> 5);
        bytes[4 * word + 2] = widenChannel(word);
        bytes[4 * word + 3] = 255;
    }
    return table;
}

// The picture's size in device pixels in an area of width x height CSS pixels, always of the
// frame's 4:3 shape: the frame times the largest whole number that fits, or, where the frame
// does not fit once, the largest size of its shape that does (in steps of 4 x 3).
export function pictureSize(width, height, devicePixelRatio) {
    const fit = Math.min(
        (width * devicePixelRatio) / frameWidth,
        (height * devicePixelRatio) / frameHeight,
    );
    if (fit >= 1) {
        const scale = Math.floor(fit);
        return { width: frameWidth * scale, height: frameHeight * scale };
    }
    const steps = Math.max(1, Math.floor((frameWidth / 4) * fit));
    return { width: 4 * steps, height: 3 * steps };
}

export class Screen {
    constructor(canvas) {
        this.canvas = canvas;
        this.context = canvas.getContext("2d", { alpha: false });
        this.image = this.context.createImageData(frameWidth, frameHeight);
        this.pixels = new Uint32Array(this.image.data.buffer);
        this.colours = makeColourTable();
    }

    draw(picture) {
        const pixels = this.pixels;
        const colours = this.colours;
        for (let i = 0; i < pixels.length; ++i) pixels[i] = colours[picture[i] & 0x7fff];
        this.context.putImageData(this.image, 0, 0);
    }

    clear() {
        this.context.fillStyle = "#000";
        this.context.fillRect(0, 0, frameWidth, frameHeight);
    }

    // Sizes the canvas for an area of width x height CSS pixels.
    fit(width, height, devicePixelRatio) {
        const size = pictureSize(width, height, devicePixelRatio);
        this.canvas.style.width = `${size.width / devicePixelRatio}px`;
        this.canvas.style.height = `${size.height / devicePixelRatio}px`;
    }
}
