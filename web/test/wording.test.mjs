// SPDX-License-Identifier: MIT
// The page's numbers and their units: a size, the rate line and the capture
// report's figures keep each number joined to its unit by a no-break space, so a narrow screen never
// breaks a line between them; the rate line names the camera's own rate only
// when the phone looks at clearly fewer of its pictures.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { format_size, keep_units, rate_text } from '../src/view.js';

test('a size keeps its number and unit together', () => {
    const cases = [
        { bytes: 0, text: '0\u00a0bytes' },
        { bytes: 999, text: '999\u00a0bytes' },
        { bytes: 1000, text: '1.0\u00a0KB' },
        { bytes: 9000, text: '9.0\u00a0KB' },
        { bytes: 300_000_000, text: '300.0\u00a0MB' },
        { bytes: 5e12, text: '5000.0\u00a0GB' },
    ];
    for (const c of cases) {
        assert.equal(format_size(c.bytes), c.text, JSON.stringify(c));
    }
});

test('one rate line, the camera\'s own rate only for a busy phone', () => {
    const cases = [
        { rates: [30, 29.6, 28.4], text: 'Reading 30\u00a0pictures a second, codes in 28.' },
        { rates: [30, 23.2, 20], text: 'Reading 23\u00a0pictures a second, codes in 20 (the camera takes 30).' },
        { rates: [29.9, 0, 0], text: 'Reading 0\u00a0pictures a second, codes in 0 (the camera takes 30).' },
        { rates: [0, 0, 0], text: 'No pictures from the camera.' },
    ];
    for (const c of cases) {
        assert.equal(rate_text(...c.rates), c.text, JSON.stringify(c));
    }
});

test('the capture report\'s figures keep the word after them', () => {
    assert.equal(keep_units('camera 23.0 frames/s, sender 20.0 frames/s, 5.2 pixels per module\n' +
        'of 120 frames: 80% read, 12 mixed'),
    'camera 23.0\u00a0frames/s, sender 20.0\u00a0frames/s, 5.2\u00a0pixels per module\n' +
        'of 120\u00a0frames: 80% read, 12\u00a0mixed');
});
