// SPDX-License-Identifier: MIT
// The page's advice: a phone that looks at fewer camera frames than its
// camera delivers is told it is busy, not to change the sender's speed;
// advice about aiming stands either way.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { capture_advice_kind, is_phone_busy } from '../src/view.js';

test('a phone that looks at fewer frames than its camera gives is busy', () => {
    const cases = [
        { camera: 30, looked_at: 30, busy: false },
        { camera: 30, looked_at: 25, busy: false },
        { camera: 30, looked_at: 23.9, busy: true },
        { camera: 30, looked_at: 6.7, busy: true },
        { camera: 3, looked_at: 1, busy: false }, // too few frames to judge
    ];
    for (const c of cases) {
        assert.equal(is_phone_busy(c.camera, c.looked_at), c.busy, JSON.stringify(c));
    }
});

test('a busy phone is not told to change the sender', () => {
    const advice = (text) => ['camera 29.8 frames/s, sender 9.0 frames/s', 'of 120 frames: ...',
        `advice: ${text}`];
    const cases = [
        { text: 'the sender is faster than the camera: send at -s 6', busy: false, want: 'too_fast' },
        { text: 'the sender is faster than the camera: send at -s 6', busy: true, want: 'busy' },
        { text: 'most frames mix two sender frames: send slower, at -s 15', busy: true, want: 'busy' },
        { text: 'send faster: -s 30 (the camera\'s rate)', busy: true, want: 'busy' },
        { text: 'these settings suit this camera', busy: true, want: 'busy' },
        { text: 'most codes are too small to read: move closer, zoom in, or send smaller frames',
            busy: true, want: 'too_small' },
        { text: 'many frames are lost though rate and size look right: hold the camera still',
            busy: true, want: 'lost' },
        { text: 'no QR code was found; point the camera at the sender\'s window', busy: true,
            want: 'no_code' },
    ];
    for (const c of cases) {
        assert.equal(capture_advice_kind(advice(c.text), c.busy), c.want, JSON.stringify(c));
    }
    assert.equal(capture_advice_kind([], true), null);
});
