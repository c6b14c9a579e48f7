// Shows a picture of 15-bit pixel words on the 640 x 480 canvas, each 5-bit channel widened
// to 8 bits by bit replication, (c << 3) | (c >> 2), exactly as kafto-view --png writes it;
// bit 15 plays no part. The canvas is scaled by whole steps of device pixels, never smoothed.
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

// The largest whole number of device pixels per frame pixel that fits in width x height
// (CSS pixels), at least one.
export function wholeScale(width, height, devicePixelRatio) {
    const fit = Math.min(
        (width * devicePixelRatio) / frameWidth,
        (height * devicePixelRatio) / frameHeight,
    );
    return Math.max(1, Math.floor(fit));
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
        const scale = wholeScale(width, height, devicePixelRatio);
        this.canvas.style.width = `${(frameWidth * scale) / devicePixelRatio}px`;
        this.canvas.style.height = `${(frameHeight * scale) / devicePixelRatio}px`;
    }
}
