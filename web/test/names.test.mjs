// SPDX-License-Identifier: MIT
// The page's save names: a name given already in this page's life gets the
// number qrbeam-recv would give it in a folder holding the first one.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { unique_name } from '../src/names.js';

test('names given already are numbered as qrbeam-recv numbers them', () => {
    const cases = [
        { names: ['report.pdf', 'report.pdf', 'report.pdf'],
            want: ['report.pdf', 'report-1.pdf', 'report-2.pdf'] },
        { names: ['notes', 'notes'], want: ['notes', 'notes-1'] },
        { names: ['.profile', '.profile'], want: ['.profile', '.profile-1'] },
        { names: ['a.tar.gz', 'a.tar.gz'], want: ['a.tar.gz', 'a.tar-1.gz'] },
        // A number already taken by a file of that name is skipped.
        { names: ['x-1.txt', 'x.txt', 'x.txt'], want: ['x-1.txt', 'x.txt', 'x-2.txt'] },
    ];
    for (const c of cases) {
        const taken = new Set();
        assert.deepEqual(c.names.map((name) => unique_name(name, taken)), c.want, c.names.join(', '));
    }
});
