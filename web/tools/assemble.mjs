// SPDX-License-Identifier: MIT
// Lays out the web page from its sources, the receiver core's build and
// zxing-wasm's and fzstd's files: OUT/site/ (the folder to host, with its service worker
// listing every file under a content hash) and OUT/qrbeam-receiver.html (the
// same page as one file: styles and modules inlined, the two workers' code
// and both wasm binaries in base64, for opening from disk). Our modules use only
// named imports of each other, so inlining them is dropping the import lines
// and the export keywords; nothing else is rewritten.
//
// node assemble.mjs SRC_DIR CORE_DIR ZXING_DIST_DIR FZSTD_SCRIPT OUT_DIR
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [src_dir, core_dir, zxing_dir, fzstd_script, out_dir] = process.argv.slice(2);
if (!out_dir) {
    console.error('usage: node assemble.mjs SRC_DIR CORE_DIR ZXING_DIST_DIR FZSTD_SCRIPT OUT_DIR');
    process.exit(2);
}

// Site file name -> where it comes from.
const page_files = {
    'index.html': join(src_dir, 'index.html'),
    'style.css': join(src_dir, 'style.css'),
    'app.js': join(src_dir, 'app.js'),
    'camera.js': join(src_dir, 'camera.js'),
    'camera_controls.js': join(src_dir, 'camera_controls.js'),
    'files.js': join(src_dir, 'files.js'),
    'names.js': join(src_dir, 'names.js'),
    'estimate.js': join(src_dir, 'estimate.js'),
    'done.js': join(src_dir, 'done.js'),
    'overlay.js': join(src_dir, 'overlay.js'),
    'view.js': join(src_dir, 'view.js'),
    'wasm_files.js': join(src_dir, 'wasm_files.js'),
    'worker.js': join(src_dir, 'worker.js'),
    'decode_worker.js': join(src_dir, 'decode_worker.js'),
    'recovery_worker.js': join(src_dir, 'recovery_worker.js'),
    'core_api.js': join(src_dir, 'core_api.js'),
    'bridge.js': join(src_dir, 'bridge.js'),
    'store.js': join(src_dir, 'store.js'),
    'manifest.webmanifest': join(src_dir, 'manifest.webmanifest'),
    'icon.svg': join(src_dir, 'icon.svg'),
    'icon-192.png': join(src_dir, 'icon-192.png'),
    'icon-512.png': join(src_dir, 'icon-512.png'),
    'icon-maskable-512.png': join(src_dir, 'icon-maskable-512.png'),
    'apple-touch-icon.png': join(src_dir, 'apple-touch-icon.png'),
    'zxing-reader.js': join(zxing_dir, 'iife', 'reader', 'index.js'),
    'zxing_reader.wasm': join(zxing_dir, 'reader', 'zxing_reader.wasm'),
    'fzstd.js': fzstd_script,
    'qrbeam-core.js': join(core_dir, 'qrbeam-core.js'),
    'qrbeam-core.wasm': join(core_dir, 'qrbeam-core.wasm'),
};
// The page's modules, in an order where each comes after what it imports.
const page_modules = ['view.js', 'names.js', 'files.js', 'overlay.js', 'camera.js', 'camera_controls.js',
    'wasm_files.js', 'estimate.js', 'done.js', 'app.js'];
const worker_scripts = ['zxing-reader.js', 'fzstd.js', 'qrbeam-core.js', 'core_api.js',
    'store.js', 'bridge.js', 'worker.js'];
const decode_worker_scripts = ['qrbeam-core.js', 'core_api.js', 'bridge.js', 'decode_worker.js'];
const recovery_worker_scripts = ['qrbeam-core.js', 'core_api.js', 'bridge.js', 'recovery_worker.js'];

function read(name) {
    return readFileSync(page_files[name]);
}

function write_site(site) {
    rmSync(site, { recursive: true, force: true });
    mkdirSync(site, { recursive: true });
    const hash = createHash('sha256');
    for (const name of Object.keys(page_files)) {
        copyFileSync(page_files[name], join(site, name));
        hash.update(name).update(read(name));
    }
    const listed = ['./', ...Object.keys(page_files).map((n) => `./${n}`)];
    const sw = readFileSync(join(src_dir, 'sw.js'), 'utf8')
        .replace('@BUILD_HASH@', hash.digest('hex').slice(0, 16))
        .replace('@PAGE_FILES@', JSON.stringify(listed));
    writeFileSync(join(site, 'sw.js'), sw);
}

function inline_modules() {
    return page_modules
        .map((name) => read(name).toString('utf8')
            .replace(/^import [^;]*;\n/gm, '')
            .replace(/^export /gm, ''))
        .join('\n');
}

function data_block(id, bytes) {
    return `<script type="application/octet-stream" id="${id}">${bytes.toString('base64')}</script>`;
}

// A worker's scripts pasted together, as importScripts would run them.
function pasted(scripts) {
    return Buffer.concat(scripts.flatMap((n) => [read(n), Buffer.from('\n')]));
}

function write_single_file(path) {
    const worker_source = pasted(worker_scripts);
    const script = inline_modules();
    if (/<\/script/i.test(script)) {
        throw new Error('a page module holds "</script": it cannot be inlined');
    }
    const file_policy = "default-src 'none'; script-src 'unsafe-inline' 'wasm-unsafe-eval' blob:; " +
        "style-src 'unsafe-inline'; img-src blob: data:; media-src blob: mediastream:; " +
        "connect-src blob: data:; worker-src blob:";
    let html = read('index.html').toString('utf8')
        .replace(/<meta http-equiv="Content-Security-Policy" content="[^"]*">/,
            `<meta http-equiv="Content-Security-Policy" content="${file_policy}">`)
        .replace(/<link rel="manifest"[^>]*>\n/, '')
        .replace(/<link rel="icon"[^>]*>\n/, '')
        .replace(/<link rel="apple-touch-icon"[^>]*>\n/, '')
        .replace(/<script type="module" src="wasm_files.js"><\/script>\n/, '')
        .replace(/<link rel="stylesheet"[^>]*>/, () => `<style>\n${read('style.css')}</style>`)
        .replace(/<script type="module" src="app.js"><\/script>/, () => [
            data_block('qrbeam-worker-source', worker_source),
            data_block('qrbeam-decode-worker-source', pasted(decode_worker_scripts)),
            data_block('qrbeam-recovery-worker-source', pasted(recovery_worker_scripts)),
            data_block('qrbeam-zxing-wasm', read('zxing_reader.wasm')),
            data_block('qrbeam-core-wasm', read('qrbeam-core.wasm')),
            `<script type="module">\n${script}</script>`,
        ].join('\n'));
    if (!html.includes('id="qrbeam-worker-source"') || html.includes('href="style.css"') ||
        html.includes('src="wasm_files.js"')) {
        throw new Error('index.html no longer has the lines this script replaces');
    }
    writeFileSync(path, html);
}

mkdirSync(out_dir, { recursive: true });
write_site(join(out_dir, 'site'));
write_single_file(join(out_dir, 'qrbeam-receiver.html'));
