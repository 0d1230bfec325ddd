// SPDX-License-Identifier: MIT
// The page's worker: camera frames in, QR codes decoded with zxing-wasm,
// their raw bytes fed to the receiver core, status and finished files out.
// The core decompresses a compressed file through fzstd.js, loaded here.
// A classic worker (importScripts), so the single-file page can run the
// same code from one pasted-together source. Frames arrive either as
// VideoFrames (only the luma plane is read) or as ImageBitmaps (drawn on an
// OffscreenCanvas). It never decodes text: the QR code's bytes are the frame.
// Finished files are handed out while they fit in the page's budget for
// files held in memory; the page says when it lets one go ('released').
'use strict';

/* global ZXingWASM, create_core, qrbeam_core_api */
if (typeof ZXingWASM === 'undefined') {
    importScripts('zxing-reader.js', 'fzstd.js', 'qrbeam-core.js', 'core_api.js');
}

const reader_options = {
    formats: ['QRCode'],
    maxNumberOfSymbols: 1,
    tryInvert: false,
    tryDownscale: true,
    textMode: 'Plain',
};

let receiver = null;
let canvas = null;
// Bytes of finished files the page may hold, and holds (as far as the worker
// knows: it adds what it hands out, the page reports what it lets go).
let budget_bytes = Infinity;
let held_bytes = 0;
const waiting = new Set(); // complete transfers told to wait for room
let refused_total = 0; // refusals already passed on

function post_status() {
    const status = receiver.status();
    postMessage({ type: 'status', status });
    if (status.refused_total !== refused_total) {
        const fresh = Math.min(status.refused_total - refused_total, 64);
        refused_total = status.refused_total;
        postMessage({ type: 'refused', files: receiver.refused().slice(-fresh) });
    }
}

// A PGM image around a gray plane: zxing-wasm reads it through its image
// loader, so no RGBA expansion is needed.
function pgm_of_plane(plane, width, height, stride) {
    const header = new TextEncoder().encode(`P5\n${width} ${height}\n255\n`);
    const image = new Uint8Array(header.length + width * height);
    image.set(header, 0);
    if (stride === width) {
        image.set(plane.subarray(0, width * height), header.length);
    } else {
        for (let y = 0; y < height; y++) {
            image.set(plane.subarray(y * stride, y * stride + width), header.length + y * width);
        }
    }
    return image;
}

// The frame as zxing-wasm reads it (a PGM, or RGBA ImageData) and its gray
// picture for the capture report: {image, gray: {data, width, height}}.
async function luma_image(frame) {
    const width = frame.visibleRect ? frame.visibleRect.width : frame.codedWidth;
    const height = frame.visibleRect ? frame.visibleRect.height : frame.codedHeight;
    const gray_formats = ['I420', 'I420A', 'I422', 'I444', 'NV12'];
    if (gray_formats.includes(frame.format)) {
        const buffer = new Uint8Array(frame.allocationSize());
        const layout = await frame.copyTo(buffer);
        const y = layout[0];
        const image = pgm_of_plane(buffer.subarray(y.offset), width, height, y.stride);
        const data = image.subarray(image.length - width * height);
        return { image, gray: { data, width, height } };
    }
    // RGB formats and the rest: let the browser convert through a canvas.
    return rgba_image(frame, width, height);
}

function rgba_image(source, width, height) {
    if (!canvas || canvas.width !== width || canvas.height !== height) {
        canvas = new OffscreenCanvas(width, height);
    }
    const context = canvas.getContext('2d', { willReadFrequently: true });
    context.drawImage(source, 0, 0);
    const image = context.getImageData(0, 0, width, height);
    // Green stands in for gray: enough to sample a code's modules.
    const data = new Uint8Array(width * height);
    for (let i = 0, j = 1; i < data.length; i++, j += 4) {
        data[i] = image.data[j];
    }
    return { image, gray: { data, width, height } };
}

// Decodes one picture, feeds what it finds to the core and reports the
// frame for the capture report. Returns what the page draws: whether a QR
// code was read, its corners, and whether it was a sender frame not seen before.
async function decode(picture, time_s) {
    const results = await ZXingWASM.readBarcodes(picture.image, reader_options);
    let read = null;
    let fresh = false;
    for (const r of results) {
        if (!r.isValid || !r.bytes || r.bytes.length === 0) {
            continue;
        }
        read = r;
        if (receiver.accept(r.bytes) === 'new_frame') {
            fresh = true;
            hand_out_finished();
        }
    }
    const p = read && read.position;
    const where = p ? [p.topLeft, p.topRight, p.bottomRight, p.bottomLeft] : null;
    receiver.report_frame(time_s, read ? read.bytes : null, where, picture.gray);
    return { found: read !== null, where, fresh };
}

function hand_out_finished() {
    for (const t of receiver.status().transfers) {
        if (!t.complete) {
            continue;
        }
        if (held_bytes + t.bytes > budget_bytes) {
            if (!waiting.has(t.id)) {
                waiting.add(t.id);
                postMessage({ type: 'file_waiting', id: t.id, name: t.name, bytes: t.bytes,
                    budget_bytes, held_bytes });
            }
            continue;
        }
        waiting.delete(t.id);
        try {
            // Straight from the core's memory into a Blob: the page gets a
            // reference, not another copy.
            const blob = receiver.take_file(t.id, (view) => new Blob([view]));
            held_bytes += blob.size;
            postMessage({ type: 'file', id: t.id, name: t.name, blob });
        } catch (e) {
            postMessage({ type: 'file_failed', id: t.id, name: t.name, message: e.message });
        }
    }
}

async function start(message) {
    const wasm = message.wasm || {};
    const zxing_overrides = wasm.zxing
        ? { wasmBinary: wasm.zxing }
        : { locateFile: (file) => new URL(file, self.location.href).href };
    await ZXingWASM.prepareZXingModule({ overrides: zxing_overrides, fireImmediately: true });
    const core_options = wasm.core
        ? { wasmBinary: wasm.core }
        : { locateFile: (file) => new URL(file, self.location.href).href };
    const core = await create_core(core_options);
    receiver = qrbeam_core_api.open_receiver(core, message.max_file_bytes);
    budget_bytes = message.budget_bytes || Infinity;
    postMessage({ type: 'ready' });
    post_status();
}

// Always answers with 'decoded', so the page knows a frame slot is free.
async function handle_frame(message) {
    const source = message.frame || message.bitmap;
    let found = false;
    let drawn = {};
    try {
        if (receiver) {
            const picture = message.frame
                ? await luma_image(source)
                : rgba_image(source, source.width, source.height);
            // A VideoFrame carries the camera's time; a bitmap, when it was taken.
            const time_s = message.frame ? source.timestamp / 1e6 : message.time_ms / 1000;
            receiver.set_camera_fps(message.camera_fps || 0);
            const result = await decode(picture, time_s);
            found = result.found;
            drawn = { where: result.where, fresh: result.fresh, width: picture.gray.width,
                height: picture.gray.height };
        }
    } finally {
        source.close();
        postMessage({ type: 'decoded', found, ...drawn });
    }
    if (receiver) {
        post_status();
    }
}

onmessage = async (event) => {
    const message = event.data;
    try {
        if (message.type === 'start') {
            await start(message);
        } else if (message.type === 'frame') {
            await handle_frame(message);
        } else if (message.type === 'released' && receiver) {
            held_bytes = Math.max(0, held_bytes - message.bytes);
            hand_out_finished();
            post_status();
        }
    } catch (e) {
        postMessage({ type: 'error', message: String((e && e.message) || e) });
    }
};
