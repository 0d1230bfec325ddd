// SPDX-License-Identifier: MIT
// Service worker: keeps every file of the page in a cache named after the
// build's content hash, answers from it first, and drops older caches, so
// the page opens and receives without a network once it has loaded. The
// files are fetched past the browser's HTTP cache (checked again with the
// host, a short 304 where it sends Last-Modified or ETag), so a host that
// lets browsers keep them for long can never put an older build's file
// into this build's cache. The build replaces the two placeholders below.
'use strict';

const cache_name = 'qrbeam-@BUILD_HASH@';
const page_files = @PAGE_FILES@;

self.addEventListener('install', (event) => {
    event.waitUntil(
        caches.open(cache_name)
            .then((cache) => cache.addAll(page_files.map((url) => new Request(url, { cache: 'no-cache' }))))
            .then(() => self.skipWaiting()),
    );
});

self.addEventListener('activate', (event) => {
    event.waitUntil(
        caches.keys()
            .then((names) => Promise.all(names.filter((n) => n !== cache_name).map((n) => caches.delete(n))))
            .then(() => self.clients.claim()),
    );
});

self.addEventListener('fetch', (event) => {
    if (event.request.method !== 'GET') {
        return;
    }
    event.respondWith(caches.match(event.request, { ignoreSearch: true })
        .then((hit) => hit || fetch(event.request)));
});
