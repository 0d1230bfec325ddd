// SPDX-License-Identifier: MIT
// The time left of one transfer, as the page shows it. The frames it still
// needs over the new frames this camera reads each second (the sender's rate
// times the share of its frames read, from the core's capture report): no
// guess from the file's own few frames, which gave minutes at 0% and seconds
// a moment later. The core measures that rate on data frames; a small file
// may be complete within its header phase, before any, so until the core
// knows it the rate is the frames the transfers gained over the current
// stretch of reading (new_rate). An estimate is shown only once the finish times it
// predicts have agreed for a while; once shown it changes at most once a
// second and by a bounded factor, and counts down in between. A transfer
// that gains nothing for a few seconds (the sender shows another file)
// shows none until it is steady again. Pure: no DOM,
// no clock of its own (the caller passes the time), so node tests it.

// Predictions must agree this long before one is shown (seconds).
export const steady_s = 1.5;
// Predicted finish times agree while they lie within this share of the time
// left of each other, and within a second whatever the time left.
export const agree_share = 0.25;
export const agree_min_s = 1;
// A shown estimate moves towards a new prediction at most this often
// (seconds), and by at most this factor each time.
export const update_s = 1;
export const max_factor = 1.5;
// A transfer that gained nothing for this long (the sender shows another
// file, or pauses) shows no estimate until it is steady again (seconds).
export const stalled_s = 3;

// Gains further apart than this end a stretch of reading (the sender
// paused, or shows a file received already), and a stretch gives a rate
// once it spans rate_span_s (seconds).
export const stretch_gap_s = 1.5;
export const rate_span_s = 1;

// The rate of frames gained (as the core counts them in `needed`), before
// any.
export function new_rate() {
    return { since_s: 0, last_s: -Infinity, frames: 0, fps: 0 };
}

// The transfers gained count frames at now_s (seconds). The rate (r.fps, 0
// while unknown) is the last stretch's that spanned rate_span_s.
export function note_gained(r, now_s, count) {
    if (now_s - r.last_s > stretch_gap_s) {
        r.since_s = now_s;
        r.frames = 0; // counted from this moment on
    } else {
        r.frames += count;
    }
    r.last_s = now_s;
    if (now_s - r.since_s >= rate_span_s) {
        r.fps = r.frames / (now_s - r.since_s);
    }
}

// A transfer's estimate, before any prediction.
export function new_estimate() {
    return { predictions: [], shown: null, shown_at_s: 0, needed: Infinity, gained_at_s: -Infinity };
}

// Takes what is known at now_s (seconds): needed, the frames the transfer
// still needs, and new_fps, the new frames this camera reads per second (0
// while unknown). Returns the seconds left to show, or null for none.
export function update_estimate(e, now_s, needed, new_fps) {
    if (needed < e.needed && e.needed !== Infinity) {
        e.gained_at_s = now_s;
    }
    e.needed = needed;
    // Nothing to predict from: every frame is in, the rate is unknown, or
    // nothing came of late.
    if (!(needed > 0) || !(new_fps > 0) || now_s - e.gained_at_s > stalled_s) {
        e.predictions = [];
        e.shown = null;
        return null;
    }
    const raw_s = needed / new_fps;
    e.predictions.push({ at_s: now_s, finish_s: now_s + raw_s });
    // Keep one prediction from before the window, to know it is covered.
    while (e.predictions.length > 2 && now_s - e.predictions[1].at_s >= steady_s) {
        e.predictions.shift();
    }
    if (e.shown === null) {
        if (now_s - e.gained_at_s > steady_s || !is_steady(e.predictions, now_s, raw_s)) {
            return null;
        }
        e.shown = raw_s;
        e.shown_at_s = now_s;
        return raw_s;
    }
    const counted_down = Math.max(e.shown - (now_s - e.shown_at_s), 0);
    if (now_s - e.shown_at_s < update_s) {
        return counted_down;
    }
    // Bounded around what is shown now; a file running late is held near a second.
    const base = Math.max(counted_down, agree_min_s);
    e.shown = Math.min(Math.max(raw_s, base / max_factor), base * max_factor);
    e.shown_at_s = now_s;
    return e.shown;
}

// Whether the predictions cover steady_s up to now_s and agree on the
// finish time, given raw_s, the time left they predict now.
function is_steady(predictions, now_s, raw_s) {
    if (now_s - predictions[0].at_s < steady_s) {
        return false;
    }
    const finishes = predictions.map((p) => p.finish_s);
    const spread = Math.max(...finishes) - Math.min(...finishes);
    return spread <= Math.max(agree_share * raw_s, agree_min_s);
}
