// SPDX-License-Identifier: MIT
// A camera video in which every other sender frame is seen only mixed with
// the one before it, for the page's browser test of blend recovery: the
// frames of one pass of the sender (PGM images from qrbeam-frames) become a
// 640x480 y4m at 30 frames/s where frame 2k is shown alone and frame 2k+1
// only blended into frame 2k, in shares that change down the picture as a
// rolling shutter tears them, with some noise. Without recovery the page
// never reads the odd frames.
//
// Usage: node mixed_camera.mjs FRAMES_DIR OUT.y4m
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [frames_dir, out] = process.argv.slice(2);
if (!frames_dir || !out) {
    console.error('usage: node mixed_camera.mjs FRAMES_DIR OUT.y4m');
    process.exit(2);
}
const width = 640;
const height = 480;

function pgm(path) {
    const file = readFileSync(path);
    const header = /^P5\s+(\d+)\s+(\d+)\s+255\s/.exec(file.subarray(0, 40).toString('latin1'));
    const [w, h] = [Number(header[1]), Number(header[2])];
    return { data: file.subarray(header[0].length, header[0].length + w * h), width: w, height: h };
}

// A fixed sequence of noise, so the video is the same every run.
let seed = 7;
function noise() {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return ((seed >>> 16) / 65536 - 0.5) * 6;
}

// One camera frame: older's share of each row as share(row / height), the
// rest newer's, centred on a mid-gray background.
function camera_frame(older, newer, share) {
    const luma = new Uint8Array(width * height).fill(128);
    const x0 = (width - older.width) >> 1;
    const y0 = (height - older.height) >> 1;
    for (let y = 0; y < older.height; y++) {
        const s = share(y / older.height);
        for (let x = 0; x < older.width; x++) {
            const i = y * older.width + x;
            const level = s * older.data[i] + (1 - s) * newer.data[i] + noise();
            luma[(y0 + y) * width + x0 + x] = Math.min(Math.max(Math.round(level), 0), 255);
        }
    }
    return luma;
}

const frames = readdirSync(frames_dir).filter((n) => n.endsWith('.pgm')).sort()
    .map((n) => pgm(join(frames_dir, n)));
const chroma = new Uint8Array(width * height / 2).fill(128);
const parts = [Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\n`)];
const tear = (y) => Math.min(Math.max(1.4 - 2 * y, 0.2), 0.8);
for (let k = 0; k < frames.length; k += 2) {
    const alone = frames[k];
    const hidden = frames[k + 1] || alone;
    for (const luma of [camera_frame(alone, alone, () => 1), camera_frame(alone, hidden, tear)]) {
        parts.push(Buffer.from('FRAME\n'), luma, chroma);
    }
}
writeFileSync(out, Buffer.concat(parts));
