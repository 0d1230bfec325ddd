// SPDX-License-Identifier: MIT
// The outline of the last code read, drawn over the preview: the worker
// gives the code's corners in the camera frame's pixels; the preview shows
// that frame scaled to cover the screen (object-fit: cover), so the corners
// are mapped the same way. Each new sender frame read swaps the outline's
// colour, so a glance tells whether codes are still coming in; the outline
// goes when no code has been read for a moment.

const colours = ['#7cfc00', '#00e5ff'];
const fills = ['rgba(124, 252, 0, 0.12)', 'rgba(0, 229, 255, 0.12)'];
const outline_kept_ms = 600;
let fresh_reads = 0;
let clear_timer = 0;

function fit_canvas(canvas) {
    const scale = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * scale);
    const height = Math.round(canvas.clientHeight * scale);
    if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
    }
    return scale;
}

// The frame's pixel (x, y) on the canvas, in CSS pixels.
function cover_mapping(video, frame_width, frame_height) {
    const box_w = video.clientWidth;
    const box_h = video.clientHeight;
    const scale = Math.max(box_w / frame_width, box_h / frame_height);
    const dx = (box_w - frame_width * scale) / 2;
    const dy = (box_h - frame_height * scale) / 2;
    return (p) => [dx + p.x * scale, dy + p.y * scale];
}

export function clear_outline() {
    const canvas = document.getElementById('outline');
    canvas.getContext('2d').clearRect(0, 0, canvas.width, canvas.height);
}

// corners: four {x, y} in the frame's pixels, clockwise from the code's top
// left; fresh: the code was a sender frame not read before.
export function draw_outline(corners, frame_width, frame_height, fresh) {
    const canvas = document.getElementById('outline');
    const video = document.getElementById('preview');
    const scale = fit_canvas(canvas);
    const context = canvas.getContext('2d');
    const to_canvas = cover_mapping(video, frame_width, frame_height);
    if (fresh) {
        fresh_reads++;
    }
    const tone = fresh_reads % 2;
    context.setTransform(scale, 0, 0, scale, 0, 0);
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.beginPath();
    corners.forEach((p, i) => {
        const [x, y] = to_canvas(p);
        if (i === 0) {
            context.moveTo(x, y);
        } else {
            context.lineTo(x, y);
        }
    });
    context.closePath();
    context.fillStyle = fills[tone];
    context.fill();
    context.lineWidth = fresh ? 5 : 3;
    context.lineJoin = 'round';
    context.strokeStyle = colours[tone];
    context.stroke();
    clearTimeout(clear_timer);
    clear_timer = setTimeout(clear_outline, outline_kept_ms);
}
