// SPDX-License-Identifier: MIT
// The camera: opens the rear camera and hands its frames to a callback as
// VideoFrames (MediaStreamTrackProcessor) or, where that is missing, as
// ImageBitmaps grabbed from a playing <video>. The callback decides whether
// to keep a frame; a frame it does not take is closed here. Stopping the
// camera, or losing it (another app takes it), ends the pump; the caller
// tells the two apart.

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

// Calls take(frame) for each camera frame until the track ends; take returns
// true when it keeps the frame (and must close it later). VideoFrames where
// the browser has MediaStreamTrackProcessor, unless bitmaps_only.
export async function pump_frames(stream, video, take, bitmaps_only = false) {
    const track = stream.getVideoTracks()[0];
    video.srcObject = stream;
    video.classList.add('live');
    await video.play().catch(() => {});
    if (typeof MediaStreamTrackProcessor === 'function' && !bitmaps_only) {
        const processor = new MediaStreamTrackProcessor({ track });
        const reader = processor.readable.getReader();
        for (;;) {
            const { value: frame, done } = await reader.read();
            if (done || track.readyState !== 'live') {
                frame?.close();
                return;
            }
            if (!take({ frame })) {
                frame.close();
            }
        }
    }
    await pump_bitmaps(track, video, take);
}

function next_video_frame(video) {
    return new Promise((resolve) => {
        if (video.requestVideoFrameCallback) {
            video.requestVideoFrameCallback(() => resolve());
        } else {
            setTimeout(resolve, 33);
        }
    });
}

async function pump_bitmaps(track, video, take) {
    while (track.readyState === 'live') {
        await next_video_frame(video);
        if (video.videoWidth === 0) {
            continue;
        }
        const bitmap = await createImageBitmap(video);
        if (!take({ bitmap })) {
            bitmap.close();
        }
    }
}
