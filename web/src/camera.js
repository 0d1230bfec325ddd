// SPDX-License-Identifier: MIT
// The camera: opens the rear camera and hands its frames to a sink, by the
// cheapest path the browser offers: VideoFrames straight from the track
// (MediaStreamTrackProcessor) where it has that; elsewhere copies of a
// playing <video>, taken once per camera frame as the browser signals it
// (not at a fixed period), each a VideoFrame, an ImageBitmap or a frame
// drawn on a canvas, whichever costs this browser least. No copy is made while the sink is busy. The
// sink decides whether to keep a frame; one it does not take is closed
// here. Stopping the camera, or losing it (another app takes it), ends the
// pump; the caller tells the two apart.

export const camera_constraints = {
    audio: false,
    video: {
        facingMode: { ideal: 'environment' },
        width: { ideal: 1280 },
        height: { ideal: 720 },
        frameRate: { ideal: 30 },
    },
};

// Why the camera could not be opened, as a sentence for the user.
export function camera_error_text(error) {
    switch (error && error.name) {
        case 'NotAllowedError':
        case 'SecurityError':
            return 'Camera access was refused. Allow the camera for this page in the ' +
                "browser's site settings, then press Start again.";
        case 'NotFoundError':
        case 'OverconstrainedError':
        case 'DevicesNotFoundError':
            return 'No camera was found on this device.';
        case 'NotReadableError':
            return 'The camera is in use by another application, or could not be started.';
        default:
            return `The camera could not be opened: ${(error && error.message) || error}`;
    }
}

// Opens the camera; resolves to the MediaStream. Rejects like getUserMedia.
export async function open_camera() {
    return navigator.mediaDevices.getUserMedia(camera_constraints);
}

// Turns the camera off; the pump of its frames then ends.
export function stop_camera(stream, video) {
    for (const track of stream.getTracks()) {
        track.stop();
    }
    video.classList.remove('live');
    video.srcObject = null;
}

// Calls on_lost(why) when the camera's track ends or is muted by the
// browser (another app took the camera, the device went away); a track
// this page stops fires neither.
export function watch_camera(stream, on_lost) {
    const track = stream.getVideoTracks()[0];
    track.addEventListener('ended', () => on_lost('ended'));
    track.addEventListener('mute', () => on_lost('muted'));
}

// Feeds sink with the camera's frames until the track ends: sink.count()
// for each frame the camera delivers (its rate is the camera's), sink.busy()
// asked before a frame is taken, sink.take(item) with {frame} (a VideoFrame),
// {bitmap} or {drawn, transfer} (canvas_frames), and {way, copy_ms, trying} where a
// <video> was copied (trying: while the ways are still being tried); take
// returns true when it keeps the item (and must close a frame or bitmap
// later); sink.on_path(name, costs) once the path is known (costs: each
// way's cost in ms, where they were measured). The pump sets
// sink.note_cost(way, ms), for the caller to report each copied frame's
// whole cost once the worker has read it, and for frames drawn on the page
// sink.read_part and sink.frame_done (canvas_frames) to pass on the
// worker's asking for a part and its being done. path: 'auto' (the cheapest this
// browser offers), 'track' (MediaStreamTrackProcessor), or a way to copy a
// playing <video> ('videoframe', 'bitmap', 'canvas'); a path the browser
// lacks falls back to the others.
export async function pump_frames(stream, video, sink, path = 'auto') {
    const track = stream.getVideoTracks()[0];
    video.srcObject = stream;
    video.classList.add('live');
    await video.play().catch(() => {});
    if (typeof MediaStreamTrackProcessor === 'function' && (path === 'auto' || path === 'track')) {
        sink.on_path('track');
        await pump_track(track, sink);
        return;
    }
    await pump_video(track, video, sink, path);
}

// Every frame of the track, as the browser decodes it; those the sink is too
// busy for are closed at once.
async function pump_track(track, sink) {
    const processor = new MediaStreamTrackProcessor({ track });
    const reader = processor.readable.getReader();
    for (;;) {
        const { value: frame, done } = await reader.read();
        if (done || track.readyState !== 'live') {
            frame?.close();
            return;
        }
        sink.count();
        if (sink.busy() || !sink.take({ frame })) {
            frame.close();
        }
    }
}

// Copies of a playing <video>, one per camera frame the clock sees while the
// sink has room.
async function pump_video(track, video, sink, path) {
    const clock = frame_clock(video, track);
    const copier = frame_copier(path, sink.on_path);
    sink.note_cost = copier.note_cost;
    sink.read_part = copier.read_part;
    sink.frame_done = copier.frame_done;
    while (track.readyState === 'live') {
        await clock.next();
        if (video.videoWidth === 0 || track.readyState !== 'live') {
            continue;
        }
        sink.count();
        if (sink.busy()) {
            continue;
        }
        const item = await copier.copy(video);
        if (item && !sink.take(item)) {
            (item.frame || item.bitmap)?.close();
            if (item.drawn) {
                copier.frame_done(item.drawn.id, null);
            }
        }
    }
    clock.stop();
}

// When a <video> playing a camera has a new frame. Engines differ in what
// tells: the count of frames shown (getVideoPlaybackQuality) moves with each
// camera frame in some; requestVideoFrameCallback fires for each in others,
// and in some not at all for a camera. The clock polls at a quarter of the
// camera's period and takes the first sign it has: the count moved, else a
// callback came, else a whole period passed (the rate the track says it
// has, 30 frames/s when it does not say).
function frame_clock(video, track) {
    const settings = typeof track.getSettings === 'function' ? track.getSettings() : {};
    const period_ms = 1000 / (settings.frameRate > 0 ? Math.min(settings.frameRate, 60) : 30);
    let callbacks = 0;
    let running = true;
    if (typeof video.requestVideoFrameCallback === 'function') {
        const on_frame = () => {
            callbacks++;
            if (running) {
                video.requestVideoFrameCallback(on_frame);
            }
        };
        video.requestVideoFrameCallback(on_frame);
    }
    const shown = () => (typeof video.getVideoPlaybackQuality === 'function'
        ? video.getVideoPlaybackQuality().totalVideoFrames : 0);
    let last = { shown: shown(), callbacks, at: performance.now() };
    const is_new_frame = (now, count) => {
        if (count > 0) {
            return count !== last.shown;
        }
        return callbacks !== last.callbacks || now - last.at >= period_ms;
    };
    return {
        async next() {
            for (;;) {
                await new Promise((resolve) => setTimeout(resolve, period_ms / 4));
                const now = performance.now();
                const count = shown();
                if (is_new_frame(now, count) || !running) {
                    last = { shown: count, callbacks, at: now };
                    return;
                }
            }
        },
        stop() {
            running = false;
        },
    };
}

// The part of a width x height frame to read out at once: the hinted box
// ({x, y, width, height, whole_at_ms}) grown by hint_margin_px each way,
// since a box follows the code's every small move, or the whole frame
// when there is no hint or the worker's next look at the whole frame is
// due (whole_at_ms, on performance.now()'s clock).
const hint_margin_px = 32;

function part_to_read(hint, width, height) {
    if (!hint || performance.now() >= hint.whole_at_ms) {
        return { x: 0, y: 0, width, height };
    }
    const x = Math.max(0, hint.x - hint_margin_px);
    const y = Math.max(0, hint.y - hint_margin_px);
    return { x, y, width: Math.min(width, hint.x + hint.width + hint_margin_px) - x,
        height: Math.min(height, hint.y + hint.height + hint_margin_px) - y };
}

// Frames drawn on canvases on the page for the worker (the 'canvas' way).
// Reading a whole 1280x720 frame's pixels out of a canvas is most of what
// such a copy costs (14-16 ms in one engine, against 6-7 for a box around a
// code and about 1 for the drawing), so only the box the worker read first
// in the last frame it finished (the hint) is read out at once, or the
// whole frame while there is none (part_to_read). The worker asks for any
// other part a look needs (read_part) and says when it is done with a
// frame (frame_done), whose canvas is then drawn on again.
function canvas_frames() {
    const spare = []; // {canvas, context} free for the next frame
    const held = new Map(); // frame id -> its {canvas, context}, until done
    let hint = null;
    let next_id = 1;
    return {
        // The <video>'s current frame: {drawn: {id, width, height, box,
        // pixels (RGBA ImageData of box)}, transfer}.
        draw(video) {
            const [width, height] = [video.videoWidth, video.videoHeight];
            let drawing = spare.pop();
            if (!drawing || drawing.canvas.width !== width || drawing.canvas.height !== height) {
                const canvas = new OffscreenCanvas(width, height);
                drawing = { canvas, context: canvas.getContext('2d', { willReadFrequently: true }) };
            }
            drawing.context.drawImage(video, 0, 0);
            const box = part_to_read(hint, width, height);
            const pixels = drawing.context.getImageData(box.x, box.y, box.width, box.height);
            const id = next_id++;
            held.set(id, drawing);
            return { drawn: { id, width, height, box, pixels }, transfer: [pixels.data.buffer] };
        },
        // {id, x, y, width, height}: that part of frame id, as RGBA ImageData;
        // throws for a frame already done or a part outside it.
        read_part(asked) {
            const drawing = held.get(asked.id);
            if (!drawing) {
                throw new Error('the frame is gone');
            }
            return drawing.context.getImageData(asked.x, asked.y, asked.width, asked.height);
        },
        // The worker is done with frame id; next_hint: the box its first look
        // read ({x, y, width, height, whole_at_ms}), or null.
        frame_done(id, next_hint) {
            const drawing = held.get(id);
            if (drawing) {
                held.delete(id);
                spare.push(drawing);
                hint = next_hint;
            }
        },
    };
}

// One for the page's life, so that a frame still with the worker when the
// camera is stopped and started again can still be read and let go.
const drawings = canvas_frames();

// Copies a <video>'s current frame for the worker, one of three ways:
// 'videoframe', a VideoFrame of it, whose pixels the worker copies only the
// part it reads of; 'bitmap', an ImageBitmap of it; 'canvas', the frame
// drawn on a canvas here (canvas_frames), of which little more than the box
// the worker reads is read out. Engines differ by tens
// of milliseconds a frame between them, and a way can be cheap here and
// dear in the worker (reading pixels of a video's image there), so 'auto'
// tries each on six frames and keeps the one whose whole cost, the copy
// here and the worker's reading of its part (note_cost), was lowest. On a
// busy machine a cost measured by the clock only grows, so each way counts
// by its second lowest (the first frame of each, which warms up, left out).
function frame_copier(path, on_path) {
    const ways = typeof VideoFrame === 'function' ? ['videoframe', 'bitmap', 'canvas']
        : ['bitmap', 'canvas'];
    const tries = 6;
    const costs = new Map(ways.map((way) => [way, []]));
    let asked = 0; // frames copied while trying
    let chosen = null;
    const choose = (way, way_costs = null) => {
        chosen = way;
        on_path(way, way_costs);
    };
    if (ways.includes(path)) {
        choose(path);
    }
    const copiers = {
        // The frame's own time is not always the camera's: the worker gets
        // the time it was copied, as for a bitmap.
        videoframe: (video) => ({
            frame: new VideoFrame(video, { timestamp: Math.round(performance.now() * 1000) }),
        }),
        bitmap: async (video) => ({ bitmap: await createImageBitmap(video) }),
        canvas: (video) => drawings.draw(video),
    };
    return {
        async copy(video) {
            const way = chosen || ways[asked++ % ways.length];
            const started = performance.now();
            let item;
            try {
                item = await copiers[way](video);
            } catch {
                ways.splice(ways.indexOf(way), 1); // this engine cannot copy a video so
                if (chosen === way || ways.length === 1) {
                    choose(ways[0]);
                }
                return null;
            }
            return { ...item, way, copy_ms: performance.now() - started, trying: !chosen };
        },
        read_part: (asked) => drawings.read_part(asked),
        frame_done: (id, next_hint) => drawings.frame_done(id, next_hint),
        // A frame copied `way` cost cost_ms in all.
        note_cost(way, cost_ms) {
            if (chosen || !costs.has(way)) {
                return;
            }
            costs.get(way).push(cost_ms);
            if (ways.every((w) => costs.get(w).length >= tries)) {
                const cost = (w) => costs.get(w).slice(1).sort((a, b) => a - b)[1];
                const cheapest = ways.reduce((best, w) => (cost(w) < cost(best) ? w : best));
                choose(cheapest, Object.fromEntries(ways.map((w) => [w, cost(w)])));
            }
        },
    };
}
