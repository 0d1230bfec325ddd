// SPDX-License-Identifier: MIT
// A camera for the page's browser tests in every engine: the frames a sender
// shows (PNG images, already decoded once at load) are drawn on a canvas at
// the sender's rate, centred on gray at a fixed size per module, and the
// canvas is captured as the camera's stream at the camera's rate. It stands
// in for getUserMedia, so each engine gets the same pictures without a
// compressed video (which some engines' media stacks play unreliably) or a
// fake device flag (which only one engine has). The first getUserMedia shows
// frame 0, so every run starts the sender's sequence at Start; the sequence
// loops, as a looping sender does.
// Set up by the test page as globalThis.qrbeam_test_camera = {frames (data
// URLs, in order), sender_fps, camera_fps, width, height, module_px}; this
// script adds {drawn (camera frames drawn), started_ms}.
'use strict';

(() => {
    const setup = globalThis.qrbeam_test_camera;
    if (!setup || typeof MediaDevices !== 'function') {
        return; // no camera offered here: the page says what it says then
    }
    setup.drawn = 0;
    setup.started_ms = null;
    const images = Promise.all(setup.frames.map((url) => {
        const image = new Image();
        image.src = url;
        return image.decode().then(() => image);
    }));

    async function open_test_camera() {
        const frames = await images;
        const canvas = document.createElement('canvas');
        canvas.width = setup.width;
        canvas.height = setup.height;
        const context = canvas.getContext('2d');
        const side = frames[0].width * setup.module_px;
        const x = Math.round((setup.width - side) / 2);
        const y = Math.round((setup.height - side) / 2);
        const started = performance.now();
        if (setup.started_ms === null) {
            setup.started_ms = started;
        }
        // The gray around the code once; each frame redraws only the code,
        // so the camera costs the page's thread little.
        context.fillStyle = '#808080';
        context.fillRect(0, 0, setup.width, setup.height);
        context.imageSmoothingEnabled = false;
        const draw = () => {
            const shown = Math.floor(((performance.now() - started) * setup.sender_fps) / 1000);
            context.drawImage(frames[shown % frames.length], x, y, side, side);
            setup.drawn++;
        };
        draw();
        const stream = canvas.captureStream(setup.camera_fps);
        const track = stream.getVideoTracks()[0];
        const timer = setInterval(() => {
            if (track.readyState !== 'live') {
                clearInterval(timer);
                return;
            }
            draw();
        }, 1000 / setup.camera_fps);
        return stream;
    }

    // On the prototype: one engine hands a page opened from a file a fresh
    // navigator.mediaDevices later on.
    MediaDevices.prototype.getUserMedia = open_test_camera;
})();
