// SPDX-License-Identifier: MIT
// The camera: opens the rear camera and hands its frames to a sink, by the
// cheapest path the browser offers: VideoFrames straight from the track
// (MediaStreamTrackProcessor) where it has that; elsewhere copies of a
// playing <video>, taken once per camera frame as the browser signals it
// (not at a fixed period), each a VideoFrame or an ImageBitmap, whichever
// this browser makes faster. No copy is made while the sink is busy. The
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
// asked before a frame is taken, sink.take(item) with {frame} (a VideoFrame)
// or {bitmap}; take returns true when it keeps the item (and must close it
// later); sink.on_path(name) once the path is known. path: 'auto' (the
// cheapest this browser offers), 'track' (MediaStreamTrackProcessor),
// 'videoframe' or 'bitmap' (copies of a playing <video>); a path the browser
// lacks falls back to the next one.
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
            (item.frame || item.bitmap).close();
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

// Copies a <video>'s current frame for the worker. 'videoframe': a VideoFrame
// of it, whose pixels the worker copies only the part it reads of;
// 'bitmap': an ImageBitmap of the whole frame. 'auto' tries both on the
// first frames and keeps the one this browser does faster (one engine makes
// a VideoFrame in a few milliseconds and a bitmap in tens, another the
// other way round).
function frame_copier(path, on_path) {
    const can_frame = typeof VideoFrame === 'function';
    const tried = { videoframe: [], bitmap: [] };
    let chosen = null;
    const choose = (way) => {
        chosen = way;
        on_path(way);
    };
    if (path === 'bitmap' || !can_frame) {
        choose('bitmap');
    } else if (path === 'videoframe') {
        choose('videoframe');
    }
    const copiers = {
        // The frame's own time is not always the camera's: the worker gets
        // the time it was copied, as for a bitmap.
        videoframe: (video) => ({
            frame: new VideoFrame(video, { timestamp: Math.round(performance.now() * 1000) }),
        }),
        bitmap: async (video) => ({ bitmap: await createImageBitmap(video) }),
    };
    return {
        async copy(video) {
            const way = chosen ||
                (tried.videoframe.length <= tried.bitmap.length ? 'videoframe' : 'bitmap');
            const started = performance.now();
            let item;
            try {
                item = await copiers[way](video);
            } catch {
                if (way === 'videoframe') {
                    choose('bitmap'); // this video cannot be a VideoFrame here
                }
                return null;
            }
            if (!chosen) {
                tried[way].push(performance.now() - started);
                if (tried.bitmap.length >= 3) {
                    const faster = median(tried.videoframe) <= median(tried.bitmap);
                    choose(faster ? 'videoframe' : 'bitmap');
                }
            }
            return item;
        },
    };
}

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[sorted.length >> 1];
}
