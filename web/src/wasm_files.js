// SPDX-License-Identifier: MIT
// The page's two WebAssembly files (zxing-wasm's reader and the receiver
// core), fetched and compiled once, on the page, as soon as it loads: both
// at once. Each worker then gets the compiled
// WebAssembly.Module by postMessage (a Module is cloned to a dedicated
// worker without copying its code) and only instantiates it, where before
// every worker fetched and compiled the core itself: three downloads of it
// on a first visit to a host that sends no Last-Modified or ETag.
// In the single-file page the bytes are inlined; they are compiled here the
// same way. Where a file cannot be compiled on the page, its worker gets
// what it had before (the inlined bytes, or nothing: it fetches the file
// itself), so a browser short of one step still works.

// Name -> the file beside the page.
const wasm_files = { zxing: 'zxing_reader.wasm', core: 'qrbeam-core.wasm' };

// Name -> the fetch of its file, started when this module is evaluated:
// index.html loads it as a module of its own ahead of app.js, so on a slow
// network the fetches do not wait for app.js and its imports. (A <link
// rel="preload"> would start them sooner, but one engine fetched the file
// again for fetch().) None in the single-file page, which inlines the files.
const early_fetches = globalThis.document && !document.getElementById('qrbeam-core-wasm')
    ? Object.fromEntries(Object.entries(wasm_files).map(([name, url]) => [name, fetch(url)]))
    : {};

// Fetches and compiles one file. compileStreaming compiles while the bytes
// arrive, but refuses a response not served as application/wasm; then the
// same response is read whole and compiled, never fetched again.
async function fetch_module(name) {
    const url = wasm_files[name];
    const response = await (early_fetches[name] || fetch(url));
    if (!response.ok) {
        throw new Error(`cannot fetch ${url}: HTTP ${response.status}`);
    }
    const type = (response.headers.get('Content-Type') || '').split(';')[0].trim();
    if (type === 'application/wasm' && typeof WebAssembly.compileStreaming === 'function') {
        return WebAssembly.compileStreaming(response);
    }
    return WebAssembly.compile(await response.arrayBuffer());
}

// Starts loading both files. inlined_bytes(name) gives a file's inlined
// bytes (an ArrayBuffer) in the single-file page, else null. Returns
// {zxing, core}: promises that never reject, each of {module (a
// WebAssembly.Module, or null when it could not be made here), fallback
// (what a worker gets instead: the inlined bytes, or null)}.
export function load_wasm(inlined_bytes) {
    const loaded = {};
    for (const name of Object.keys(wasm_files)) {
        const bytes = inlined_bytes(name);
        const compiled = bytes ? WebAssembly.compile(bytes) : fetch_module(name);
        loaded[name] = compiled.then((module) => ({ module, fallback: bytes }),
            () => ({ module: null, fallback: bytes }));
    }
    return loaded;
}

// What a worker's start message carries for a loaded file: its Module, or
// with modules_cloneable false (the browser refused to post one) its
// fallback.
export function wasm_for_worker(file, modules_cloneable) {
    return modules_cloneable && file.module ? file.module : file.fallback;
}
