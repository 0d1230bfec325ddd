// SPDX-License-Identifier: MIT
// Where in a camera frame the worker looks for the code. The sender keeps its
// code in one place and a hand moves little between frames, so most frames
// are read only in a region around the corners of the code read last, with a
// margin of a quarter of its side each way: a fraction of the frame's pixels,
// and the decoder's time goes with them. The whole frame is read now and then
// (every whole_every-th frame), and after the region came up empty twice in a
// row, so a code that moved away is found again within a few frames.
// Where modules have pixels to spare, the region is halved in both
// directions before it is read (2 x 2 pixels averaged).
// A classic script that sets globalThis.qrbeam_region, as core_api.js does.
// It owns no decoder: the worker reads what it is given.
'use strict';

globalThis.qrbeam_region = (() => {
    // A region narrower than this holds no readable code.
    const min_side_px = 32;

    // options: whole_every (frames between whole reads), misses_before_whole
    // (region reads without a code before a whole one), margin (of the
    // code's side, each way), halve_at_module_px (pixels per module from
    // which the region is halved: the decoder then sees at least half that).
    function region_search(options = {}) {
        const halve_at_module_px = options.halve_at_module_px || 6;
        const whole_every = options.whole_every || 8;
        const misses_before_whole = options.misses_before_whole || 2;
        const margin = options.margin || 0.25;
        let last = null; // {where, module_px} of the code read last
        let misses = 0; // region reads since a code was read
        let frame = 0;

        // The part of a width x height frame to read next: {x, y, width,
        // height, step, whole}; step 2 when it is to be halved. x, y, width
        // and height are even (a frame's colour planes are halved).
        function next(width, height) {
            frame++;
            if (!last || misses >= misses_before_whole || frame % whole_every === 0) {
                return { x: 0, y: 0, width: width & ~1, height: height & ~1, step: 1, whole: true };
            }
            const xs = last.where.map((p) => p.x);
            const ys = last.where.map((p) => p.y);
            const side = Math.max(Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
            const x0 = even(clamp(Math.min(...xs) - margin * side, 0, width));
            const y0 = even(clamp(Math.min(...ys) - margin * side, 0, height));
            const x1 = even(clamp(Math.max(...xs) + margin * side + 1, 0, width));
            const y1 = even(clamp(Math.max(...ys) + margin * side + 1, 0, height));
            if (x1 - x0 < min_side_px || y1 - y0 < min_side_px) {
                // The code's place is off this frame (its size changed).
                return { x: 0, y: 0, width: width & ~1, height: height & ~1, step: 1, whole: true };
            }
            const step = last.module_px >= halve_at_module_px ? 2 : 1;
            return { x: x0, y: y0, width: x1 - x0, height: y1 - y0, step, whole: false };
        }

        // What reading `rect` (from next()) found: the code's corners in the
        // frame's pixels and its side in modules, or null when none was read.
        function found(rect, where, modules) {
            if (where) {
                const side = Math.hypot(where[1].x - where[0].x, where[1].y - where[0].y);
                last = { where, module_px: modules > 0 ? side / modules : 0 };
                misses = 0;
            } else if (rect.whole) {
                // Nothing anywhere: try the old place twice more before the next whole read.
                misses = 0;
            } else {
                misses++;
            }
        }

        return { next, found };
    }

    function clamp(v, low, high) {
        return Math.min(Math.max(v, low), high);
    }

    function even(v) {
        return Math.floor(v) & ~1;
    }

    // The PGM image of `rect` (from next()) of a gray plane whose rows are
    // `stride` bytes apart, halved when rect.step is 2. `plane` starts at
    // the rect's top left.
    function pgm_of(plane, stride, rect) {
        const width = rect.width / rect.step;
        const height = rect.height / rect.step;
        const header = new TextEncoder().encode(`P5\n${width} ${height}\n255\n`);
        const image = new Uint8Array(header.length + width * height);
        image.set(header, 0);
        const out = image.subarray(header.length);
        if (rect.step === 1) {
            copy_rows(plane, stride, out, width, height);
            return image;
        }
        for (let y = 0; y < height; y++) {
            const top = 2 * y * stride;
            const bottom = top + stride;
            const row = y * width;
            for (let x = 0, i = 0; x < width; x++, i += 2) {
                out[row + x] = (plane[top + i] + plane[top + i + 1] + plane[bottom + i] +
                    plane[bottom + i + 1] + 2) >> 2;
            }
        }
        return image;
    }

    // Rows of `width` bytes, `stride` apart in plane, packed into out.
    function copy_rows(plane, stride, out, width, height) {
        if (stride === width) {
            out.set(plane.subarray(0, width * height));
            return;
        }
        for (let y = 0; y < height; y++) {
            out.set(plane.subarray(y * stride, y * stride + width), y * width);
        }
    }

    // The gray picture of `rect` at full size, as the core reads it:
    // {data, width, height, x, y}.
    function gray_of(plane, stride, rect) {
        const data = new Uint8Array(rect.width * rect.height);
        copy_rows(plane, stride, data, rect.width, rect.height);
        return { data, width: rect.width, height: rect.height, x: rect.x, y: rect.y };
    }

    // Corners read in the image pgm_of made, moved to the frame's pixels.
    function to_frame(rect, where) {
        return where.map((p) => ({ x: rect.x + p.x * rect.step, y: rect.y + p.y * rect.step }));
    }

    return { region_search, pgm_of, gray_of, to_frame };
})();
