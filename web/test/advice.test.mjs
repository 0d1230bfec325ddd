// SPDX-License-Identifier: MIT
// The page's advice: its own words for each kind the core gives, and a phone
// that looks at fewer camera frames than its camera delivers is told it is
// busy, not to change the sender's speed; advice about aiming stands either
// way.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { advice_words, is_phone_busy, page_advice } from '../src/view.js';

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
    const cases = [
        { kind: 'sender_too_fast', busy: false, want: 'sender_too_fast' },
        { kind: 'sender_too_fast', busy: true, want: 'busy' },
        { kind: 'mostly_mixed', busy: true, want: 'busy' },
        { kind: 'send_more', busy: true, want: 'busy' },
        { kind: 'settings_suit', busy: true, want: 'busy' },
        { kind: 'too_small', busy: true, want: 'too_small' },
        { kind: 'some_too_small', busy: true, want: 'some_too_small' },
        { kind: 'frames_lost', busy: true, want: 'frames_lost' },
        { kind: 'no_code', busy: true, want: 'no_code' },
    ];
    for (const c of cases) {
        const advice = { kind: c.kind, module_px: 0, share: 0, frame_bytes: 0, sender_fps: 6, camera_fps: 0 };
        assert.equal(page_advice(advice, c.busy).kind, c.want, JSON.stringify(c));
    }
    assert.equal(page_advice(null, true), null);
});

test('every kind of advice has words of the page\'s own', () => {
    const figures = { module_px: 3.2, share: 0.2, frame_bytes: 770, sender_fps: 18, camera_fps: 60 };
    const cases = [
        { kind: 'too_small', words: /too small to read\. Or: On the computer, start qrbeam with -q 770 to send larger squares\./ },
        { kind: 'some_too_small', words: /20% of the codes look too small/ },
        { kind: 'sender_too_fast', words: /On the computer, start qrbeam with -s 18 to slow them down\./ },
        { kind: 'mostly_mixed', words: /two codes at once\. On the computer, start qrbeam with -s 18 / },
        { kind: 'blurred', words: /in 20% of the pictures: move closer\. Or: On the computer, start qrbeam with -q 770 / },
        { kind: 'send_more', words: /^Reading well\. On the computer, start qrbeam with -q 770 -s 18 to send faster\.$/ },
        { kind: 'no_code', words: /point the camera/ },
        { kind: 'frames_lost', words: /Hold the phone steady/ },
        { kind: 'settings_suit', words: /All is well/ },
        { kind: 'busy', words: /too busy/ },
    ];
    for (const c of cases) {
        assert.match(advice_words({ kind: c.kind, ...figures }), c.words, c.kind);
    }
    // Without a figure the sentence names no option, and never an empty one.
    assert.match(advice_words({ kind: 'send_more', ...figures, frame_bytes: 0 }), /with -s 18 to send/);
    assert.match(advice_words({ kind: 'blurred', ...figures, frame_bytes: 0 }), /hold the phone steady/);
    assert.doesNotMatch(advice_words({ kind: 'too_small', ...figures, frame_bytes: 0 }), /computer/);
    // A kind this page has no words for yet says nothing rather than something wrong.
    assert.equal(advice_words({ kind: 'unheard_of', ...figures }), '');
});
