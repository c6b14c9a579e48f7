// SPDX-License-Identifier: MIT
// The player page: opens an animation (the one embedded in the page by kafto-view --html, a
// file picked or dropped onto the page), shows its frames on the canvas and plays them at
// the file's speed. The URL fragment #frame=K&paused opens it at record K, paused.
// One import a line: the page's bundle (kafto-view/embed_web_page.cmake) takes no other form.
import { Animation, FrameClock, nextRecord, previousRecord } from "./playback.js";
import { speedFactor, speedStepAfter } from "./playback.js";
import { Screen } from "./screen.js";
import { changesHeight, changesPicture, changesWidth } from "./changes.js";

// The embedded file's bytes, or {problem} when its base64 text was damaged: a character
// outside the alphabet (its place in the text given), or a length that is no whole number of
// groups.
function bytesFromBase64(text) {
    let binary;
    try {
        binary = atob(text);
    } catch {
        const bad = text.search(/[^A-Za-z0-9+/=\s]/);
        const problem =
            bad >= 0
                ? `character ${bad} of its base64 text, ${JSON.stringify(text[bad])}, is not base64`
                : "its base64 text does not end on a whole group of four characters";
        return { problem: `the file embedded in this page is damaged: ${problem}` };
    }
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return { bytes };
}

// A name as the readout and the title show it: the controls that reorder text (embeddings,
// overrides and isolates, U+202A to U+202E and U+2066 to U+2069) spelt out, so that a name
// cannot show reversed.
function visibleName(name) {
    return name.replace(
        /[\u202A-\u202E\u2066-\u2069]/g,
        (c) => `<U+${c.codePointAt(0).toString(16).toUpperCase()}>`,
    );
}

function rateText(framesPerSecond) {
    return `${Number(framesPerSecond.toFixed(2))} fps`;
}

// #frame=K&paused as {record, paused}; record is null when the fragment names none.
function readFragment(hash) {
    const fields = new URLSearchParams(hash.replace(/^#/, ""));
    const record = /^\d+$/.test(fields.get("frame") ?? "") ? Number(fields.get("frame")) : null;
    return { record, paused: fields.has("paused") };
}

class Player {
    constructor(page) {
        this.page = page;
        const element = (id) => page.getElementById(id);
        this.controls = {
            stage: element("stage"),
            hint: element("hint"),
            problem: element("problem"),
            error: element("error"),
            problemNote: element("problem-note"),
            first: element("first"),
            back: element("back"),
            play: element("play"),
            forward: element("forward"),
            scrub: element("scrub"),
            frame: element("frame"),
            count: element("count"),
            slower: element("slower"),
            faster: element("faster"),
            rate: element("rate"),
            name: element("name"),
            open: element("open"),
            showChanges: element("show-changes"),
        };
        this.changes = new ChangesView(element("changes"), element("screen"), element("show-changes"));
        this.screen = new Screen(element("screen"));
        this.animation = null;
        this.record = 0;
        this.playing = false;
        this.frameRequest = 0; // of the playing loop's next tick
        this.speedStep = 0;
        this.clock = new FrameClock();
        this.tick = this.tick.bind(this);
        this.listen();
        this.enableControls(false);
        this.fit();
    }

    // The animation embedded in the page, if there is one.
    openEmbedded() {
        const embedded = this.page.getElementById("animation");
        if (!embedded) return;
        const name = embedded.dataset.name ?? "";
        const { bytes, problem } = bytesFromBase64(embedded.textContent);
        if (bytes) {
            this.open(bytes, name);
            return;
        }
        this.showName(name, 0);
        this.controls.frame.textContent = "0";
        this.showProblem(new Error(problem), 0);
        this.enableControls(false);
        this.screen.clear();
    }

    // The name in the readout and the tab's title, and the number of frames.
    showName(name, count) {
        const c = this.controls;
        c.hint.hidden = true;
        c.name.textContent = visibleName(name);
        c.count.textContent = String(count);
        this.page.title = `${visibleName(name)} - kafto player`;
    }

    async openFile(file) {
        this.open(new Uint8Array(await file.arrayBuffer()), file.name);
    }

    open(bytes, name) {
        // Not pause(): that would write the old animation's frame into the address, which
        // followFragment below reads for the new one.
        this.stop();
        this.animation = new Animation(bytes);
        this.speedStep = 0;
        this.changes.forget();
        const { count, error } = this.animation;
        const c = this.controls;
        this.showName(name, count);
        c.scrub.max = String(Math.max(0, count - 1));
        this.showProblem(error, count);
        this.enableControls(count > 0);
        this.showRate();
        this.fit();
        if (count === 0) {
            this.screen.clear();
            c.frame.textContent = "0";
            return;
        }
        this.followFragment();
    }

    showProblem(error, count) {
        const c = this.controls;
        c.problem.hidden = error === null;
        c.error.textContent = error ? error.message : "";
        if (!error) return;
        c.problemNote.textContent =
            count > 0
                ? `The file is damaged there: frames 0 to ${count - 1}, before the fault, can be viewed.`
                : "The file is damaged there: it has no frame to show.";
    }

    followFragment() {
        if (!this.animation || this.animation.count === 0) return;
        const fragment = readFragment(this.page.location.hash);
        this.show(fragment.record ?? 0);
        if (fragment.paused) {
            this.pause();
        } else {
            this.play();
        }
    }

    show(record) {
        const count = this.animation.count;
        const shown = Math.min(Math.max(record, 0), count - 1);
        this.screen.draw(this.animation.show(shown));
        this.record = shown;
        this.controls.frame.textContent = String(shown);
        this.controls.scrub.value = String(shown);
    }

    // Moves to record (by a key, a button or the scrub bar); playing goes on from there.
    jump(record) {
        if (!this.animation || this.animation.count === 0) return;
        this.show(record);
        if (this.playing) {
            this.restartClock();
        } else {
            this.keepFragment();
        }
    }

    // One record forward or back, across the ring frame as playing goes.
    step(by) {
        if (!this.animation) return;
        this.pause();
        const count = this.animation.count;
        this.jump(by > 0 ? nextRecord(this.record, count) : previousRecord(this.record, count));
    }

    play() {
        if (!this.animation || this.animation.count < 2 || this.playing) return;
        this.playing = true;
        this.controls.play.textContent = "Pause";
        this.restartClock();
        this.keepFragment();
        this.frameRequest = requestAnimationFrame(this.tick);
    }

    pause() {
        if (!this.playing) return;
        this.stop();
        this.keepFragment();
    }

    // Ends playing. The tick already asked for is called off, so that playing again at once
    // does not leave two loops running.
    stop() {
        this.playing = false;
        this.controls.play.textContent = "Play";
        cancelAnimationFrame(this.frameRequest);
    }

    toggle() {
        if (this.playing) {
            this.pause();
        } else {
            this.play();
        }
    }

    restartClock() {
        const framesPerSecond = this.animation.framesPerSecond * speedFactor(this.speedStep);
        this.clock.start(performance.now(), 1000 / framesPerSecond);
    }

    tick(now) {
        if (!this.playing) return;
        const due = this.clock.due(now);
        if (due > 0) {
            let record = this.record;
            for (let i = 0; i < due; ++i) {
                record = nextRecord(record, this.animation.count);
                // Every record in between is decoded (each is a delta of the one before),
                // only the last is drawn.
                if (i + 1 < due) this.animation.show(record);
            }
            this.show(record);
        }
        this.frameRequest = requestAnimationFrame(this.tick);
    }

    changeRate(by) {
        if (!this.animation) return;
        this.speedStep = speedStepAfter(this.speedStep, by);
        this.showRate();
        if (this.playing) this.restartClock();
    }

    showRate() {
        const own = this.animation ? this.animation.framesPerSecond : 70;
        const factor = speedFactor(this.speedStep);
        let text = rateText(own * factor);
        if (factor !== 1) text += ` (\u00D7${factor >= 1 ? factor : `1/${1 / factor}`})`;
        this.controls.rate.textContent = text;
    }

    // A paused page's address names its frame, so it can be copied as a link.
    keepFragment() {
        const address = this.playing
            ? location.pathname + location.search
            : `#frame=${this.record}&paused`;
        try {
            history.replaceState(null, "", address);
        } catch {
            // Some pages opened from disk may not change their address; the frame stays.
        }
    }

    enableControls(enabled) {
        const c = this.controls;
        const all = [c.first, c.back, c.play, c.forward, c.scrub, c.slower, c.faster, c.showChanges];
        for (const control of all) {
            control.disabled = !enabled;
        }
    }

    fit() {
        const stage = this.controls.stage;
        this.screen.fit(stage.clientWidth, stage.clientHeight, window.devicePixelRatio || 1);
        this.changes.fit(stage.clientWidth, stage.clientHeight, window.devicePixelRatio || 1);
    }

    toggleChanges() {
        if (this.animation && this.animation.count > 0) this.changes.toggle(this.animation);
    }

    keyDown(event) {
        if (event.ctrlKey || event.metaKey || event.altKey) return;
        const actions = {
            " ": () => this.toggle(),
            ArrowLeft: () => this.step(-1),
            ArrowRight: () => this.step(1),
            Home: () => this.jump(0),
            End: () => this.jump(this.animation ? this.animation.count - 1 : 0),
            "+": () => this.changeRate(1),
            "=": () => this.changeRate(1),
            "-": () => this.changeRate(-1),
            c: () => this.toggleChanges(),
        };
        const action = actions[event.key];
        if (!action) return;
        event.preventDefault();
        action();
    }

    listen() {
        const c = this.controls;
        c.first.addEventListener("click", () => this.jump(0));
        c.back.addEventListener("click", () => this.step(-1));
        c.forward.addEventListener("click", () => this.step(1));
        c.play.addEventListener("click", () => this.toggle());
        c.slower.addEventListener("click", () => this.changeRate(-1));
        c.faster.addEventListener("click", () => this.changeRate(1));
        c.showChanges.addEventListener("click", () => this.toggleChanges());
        c.scrub.addEventListener("input", () => this.jump(Number(c.scrub.value)));
        c.open.addEventListener("change", () => {
            if (c.open.files.length > 0) this.openFile(c.open.files[0]);
        });
        // A clicked button keeps no focus, so that Space plays and pauses instead of
        // pressing the button again.
        this.page.getElementById("controls").addEventListener("mousedown", (event) => {
            if (event.target.closest("button")) event.preventDefault();
        });
        this.page.addEventListener("keydown", (event) => this.keyDown(event));
        window.addEventListener("hashchange", () => this.followFragment());
        // The stage changes size with the window, and with the controls when they wrap.
        new ResizeObserver(() => this.fit()).observe(this.controls.stage);
        this.listenForDrops();
    }

    listenForDrops() {
        const body = this.page.body;
        const over = (event) => {
            event.preventDefault();
            body.classList.add("dragging");
        };
        body.addEventListener("dragenter", over);
        body.addEventListener("dragover", over);
        body.addEventListener("dragleave", () => body.classList.remove("dragging"));
        body.addEventListener("drop", (event) => {
            event.preventDefault();
            body.classList.remove("dragging");
            const files = event.dataTransfer?.files;
            if (files && files.length > 0) this.openFile(files[0]);
        });
    }
}

// The picture of where the frames change, shown in place of the frames: made when first
// asked for, once for each animation.
class ChangesView {
    constructor(canvas, screenCanvas, button) {
        this.canvas = canvas;
        this.screenCanvas = screenCanvas;
        this.button = button;
        this.made = false;
    }

    forget() {
        this.made = false;
        this.show(false);
    }

    toggle(animation) {
        if (!this.made) {
            const rgba = changesPicture(animation.bytes, animation.records);
            const context = this.canvas.getContext("2d", { alpha: false });
            context.putImageData(new ImageData(rgba, changesWidth, changesHeight), 0, 0);
            this.made = true;
        }
        this.show(this.canvas.hidden);
    }

    show(shown) {
        this.canvas.hidden = !shown;
        this.screenCanvas.hidden = shown;
        this.button.setAttribute("aria-pressed", String(shown));
    }

    // As the frames are fitted in width x height (CSS pixels): the largest whole number of
    // device pixels per picture pixel that fits, or where the picture does not fit once, the
    // largest size of its shape that does.
    fit(width, height, devicePixelRatio) {
        const fit = Math.min(
            (width * devicePixelRatio) / changesWidth,
            (height * devicePixelRatio) / changesHeight,
        );
        const scale = fit >= 1 ? Math.floor(fit) : fit;
        this.canvas.style.width = `${(changesWidth * scale) / devicePixelRatio}px`;
        this.canvas.style.height = `${(changesHeight * scale) / devicePixelRatio}px`;
    }
}

const kaftoPlayer = new Player(document);
// The benchmark (bench/web_decode.mjs) reads the player's state from here.
window.kaftoPlayer = kaftoPlayer;
kaftoPlayer.openEmbedded();
