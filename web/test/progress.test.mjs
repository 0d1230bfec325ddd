// SPDX-License-Identifier: MIT
// The page's time left and its "done": no estimate until the predictions
// agree, a shown one never jumps, a steady rate gives the right answer; and
// receiving is over only once the sender comes round to a file received (or
// codes stop), not in the pause between two files.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { is_done, new_watch, note_code, note_new } from '../src/done.js';
import {
    max_factor, new_estimate, new_rate, note_gained, steady_s, update_estimate,
} from '../src/estimate.js';

// Feeds an estimate one status every 0.1 s from 0 to end_s; rate(t) and
// needed(t) give the inputs. Returns [{t, shown}].
function run_estimate(end_s, needed, rate) {
    const e = new_estimate();
    const out = [];
    for (let i = 0; i * 0.1 <= end_s + 1e-9; i++) {
        const t = i * 0.1;
        out.push({ t, shown: update_estimate(e, t, needed(t), rate(t)) });
    }
    return out;
}

test('a steady rate gives the time left, once the predictions agree', () => {
    // 300 frames at 10 new frames a second; the rate known from 1 s on.
    const needed = (t) => Math.max(0, 300 - Math.floor(10 * t));
    const shown = run_estimate(31, needed, (t) => (t < 1 ? 0 : 10));
    for (const { t, shown: s } of shown) {
        if (t < 1 + steady_s - 1e-9) {
            assert.equal(s, null, `shown at ${t.toFixed(1)} s`);
        } else if (needed(t) > 0) {
            const left = needed(t) / 10;
            assert.ok(s !== null && Math.abs(s - left) <= 0.15 * left + 0.5,
                `${s} s shown at ${t.toFixed(1)} s, ${left} s left`);
        }
    }
    assert.equal(shown.at(-1).shown, null, 'an estimate with every frame in');
});

test('no estimate while the rate settles or is unknown', () => {
    const cases = [
        { why: 'rate unknown', rate: () => 0 },
        // The sender shows other files: nothing gained, whatever the rate.
        { why: 'no progress', rate: () => 10, needed: () => 200 },
        // The rate of a capture report just begun swings each second.
        { why: 'rate swinging', rate: (t) => (Math.floor(t) % 2 ? 2 : 10) },
    ];
    for (const c of cases) {
        const shown = run_estimate(10, c.needed || ((t) => 200 - Math.floor(t)), c.rate);
        assert.ok(shown.every((s) => s.shown === null), c.why);
    }
});

test('a transfer that stops gaining loses its estimate until it is steady again', () => {
    // 10 frames a second until 5 s, nothing from 5 s to 15 s (another file),
    // then on again.
    const needed = (t) => 400 - 10 * Math.floor(Math.min(t, 5)) - 10 * Math.floor(Math.max(t - 15, 0));
    const shown = run_estimate(25, needed, () => 10);
    const at = (t) => shown[Math.round(t * 10)].shown;
    assert.ok(at(4.9) !== null, 'shown before the pause');
    assert.equal(at(8.5), null, 'shown 3.5 s into the pause');
    assert.equal(at(15.5), null, 'shown before steady again');
    assert.ok(at(18) !== null && Math.abs(at(18) - needed(18) / 10) < 3, `${at(18)} s shown after it`);
});

test('a shown estimate moves by a bounded factor, never 10x at once', () => {
    const cases = [
        { why: 'rate falls 100x', rate: (t) => (t < 5 ? 20 : 0.2) },
        { why: 'rate rises 100x', rate: (t) => (t < 5 ? 0.5 : 50) },
        { why: 'needed jumps (a second block seen)', rate: () => 10, needed: (t) => (t < 5 ? 50 - Math.floor(t) : 5000 - Math.floor(2 * t)) },
    ];
    for (const c of cases) {
        const shown = run_estimate(20, c.needed || ((t) => 400 - Math.floor(2 * t)), c.rate)
            .filter((s) => s.shown !== null);
        assert.ok(shown.length > 0, c.why);
        for (let i = 1; i < shown.length; i++) {
            const [a, b] = [shown[i - 1].shown, shown[i].shown];
            // Counting down by the time passed is not a jump.
            const base = Math.max(a - (shown[i].t - shown[i - 1].t), 1);
            assert.ok(b <= base * max_factor + 1e-9 && b >= base / max_factor - 1e-9,
                `${c.why}: ${a} s then ${b} s at ${shown[i].t.toFixed(1)} s`);
        }
    }
});

test('the rate of frames gained is over a stretch of reading, not its pauses', () => {
    const r = new_rate();
    // 5 frames a second for 2 s: known once the stretch spans a second.
    for (let t = 0; t <= 2 + 1e-9; t += 0.2) {
        note_gained(r, t, 1);
        assert.ok(t < 1 - 1e-9 ? r.fps === 0 : Math.abs(r.fps - 5) < 0.01, `${r.fps} at ${t.toFixed(1)} s`);
    }
    // A 5 s pause, then 10 a second (two a status): the pause is in no
    // stretch, and the rate before stands until the new one is known.
    for (let t = 7; t <= 9 + 1e-9; t += 0.2) {
        note_gained(r, t, 2);
        const want = t < 8 - 1e-9 ? 5 : 10;
        assert.ok(Math.abs(r.fps - want) < 0.01, `${r.fps} at ${t.toFixed(1)} s, ${want} wanted`);
    }
});

// Plays events on a watch: [t, 'new'] or [t, {header, received, key}];
// returns is_done at `at` with `seen`.
function watch_after(events, at, seen = { open: 0, received: 1 }) {
    const w = new_watch(0);
    for (const [t, what] of events) {
        if (what === 'new') {
            note_new(w, t);
        } else {
            note_code(w, t, what);
        }
    }
    return is_done(w, at, seen);
}

// Codes read every 0.05 s from `from` to `to`.
function codes(from, to, code) {
    const out = [];
    for (let t = from; t < to; t += 0.05) {
        out.push([t, typeof code === 'function' ? code(t) : code]);
    }
    return out;
}

test('done once the sender comes round to a file received, not in its pause', () => {
    const last_frame = { header: false, received: true, key: 7 };
    const header_of = (received) => (t) => ({ header: true, received, key: Math.floor(t / 0.05) });
    // The last file's last frame at 1 s, held for 3 s (the sender's pause).
    const pause = [[1, 'new'], ...codes(1, 4, last_frame)];
    const cases = [
        { why: 'in the pause after the last file', events: pause, at: 4, done: false },
        // A small file is complete from its header frames, and they go on.
        { why: 'the header phase the last file completed in',
            events: [[1, 'new'], ...codes(1, 4, header_of(true))], at: 4, done: false },
        { why: 'the first file again', events: [...pause, ...codes(4, 4.6, header_of(true))], at: 4.6, done: true },
        { why: 'a header read once again', events: [...pause, ...codes(4, 4.2, header_of(true))], at: 4.2, done: false },
        { why: 'the next file, not received', events: [...pause, ...codes(4, 6, header_of(false))], at: 6, done: false },
        { why: 'one header copy held', events: [[1, 'new'], ...codes(1, 4, { header: true, received: true, key: 3 })],
            at: 4, done: false },
        { why: 'a header copy among data frames',
            events: [...pause, ...codes(4, 6, (t) => ({ header: t > 5 && t < 5.1, received: true, key: t }))],
            at: 6, done: false },
        { why: 'the first file again, something new just came',
            events: [...pause, ...codes(4, 4.6, header_of(true)), [4.5, 'new']], at: 4.6, done: false },
        { why: 'no code for 4 s', events: [[1, 'new'], [1, last_frame]], at: 5, done: true },
        { why: 'the pause, then nothing: the run ended', events: pause, at: 5.05, done: true },
        { why: 'the pause, then nothing for a moment', events: pause, at: 4.5, done: false },
        { why: 'half the pause, then nothing for a second',
            events: [[1, 'new'], ...codes(1, 2.5, last_frame)], at: 3.5, done: false },
        { why: 'no code for 3.5 s', events: [[1, 'new'], [1, last_frame]], at: 4.5, done: false },
    ];
    for (const c of cases) {
        assert.equal(watch_after(c.events, c.at), c.done, c.why);
    }
    const round = [...pause, ...codes(4, 4.6, header_of(true))];
    assert.equal(watch_after(round, 4.6, { open: 1, received: 1 }), false, 'a transfer still open');
    assert.equal(watch_after(round, 4.6, { open: 0, received: 0 }), false, 'nothing received');
});
