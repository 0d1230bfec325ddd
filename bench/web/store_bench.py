#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""What keeping frames on the device costs the receiver page, in headless Chromium.

Keeping at a camera's pace: frames of a made-up 50 MB transfer (kept_frames)
fed at 30 frames/s (and at 120, for the margin) through the page's core and store.js in a worker, as the
page's worker feeds decoded codes: the worker's own time per frame for
keeping it, the time from a batch's start to its commit, bytes IndexedDB
grew by per byte kept, and frames lost (fed as new but not kept).
Resuming: the same transfer kept up to 50%, then the page itself loaded:
the time from navigation to its worker being ready with the transfer resumed
(every kept frame read back and checked by the core), over three loads.
Prints two tables. The machine's load changes the figures: say it with them.

Usage: bench/web/store_bench.py [BUILD_DIR] [SECONDS]   (defaults: build, 20)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(root, "web", "test"))
sys.path.insert(0, os.path.join(root, "web", "tools"))
from page_driver import start_browser  # noqa: E402
from serve import serve  # noqa: E402

FILE_BYTES = 50_000_000
FRAME_BYTES = 585


def wait_for(driver, script, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.05)
    sys.exit(f"store_bench: no answer to '{script}' within {timeout_s} s")


def run_worker(driver, url, query, timeout_s):
    driver.get(f"{url}/store_bench.html?{query}")
    answer = wait_for(driver, "return window.bench_result", timeout_s)
    if not answer["ok"]:
        sys.exit(f"store_bench: {answer['error']}")
    return answer["result"]


def resume_ms(driver, url):
    """Loads the page; ms from navigation until its worker is ready, and the share resumed."""
    driver.get(f"{url}/index.html")
    ready = wait_for(driver, "return window.qrbeam_stats && window.qrbeam_stats.ready_ms", 120)
    notes = driver.execute_script("return document.getElementById('notes').textContent")
    share = re.search(r"resumed at (\d+)%", notes)
    if not share:
        sys.exit(f"store_bench: the page did not resume: '{notes}'")
    return ready, share.group(1)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    work = tempfile.mkdtemp(prefix="qrbeam-store-bench-")
    driver = None
    server = None
    try:
        site = os.path.join(work, "site")
        shutil.copytree(os.path.join(build, "web", "site"), site)
        for name in ("store_bench.html", "store_bench_worker.js"):
            shutil.copy(os.path.join(root, "bench", "web", name), site)
        subprocess.run([os.path.join(build, "bin", "kept_frames"), str(FILE_BYTES), str(FRAME_BYTES),
                        os.path.join(site, "kept-frames.bin")], check=True)
        server, page = serve(site)
        url = page.rsplit("/", 1)[0]
        driver = start_browser(None, os.path.join(work, "profile"), camera="none")

        print(f"Keeping frames ({FRAME_BYTES}-byte frames, {seconds:g} s at each rate):\n")
        print("| frames/s | frames new | kept | lost | fed late | worker ms/frame | batch to commit, ms "
              "| IndexedDB bytes per byte kept |")
        print("|---|---|---|---|---|---|---|---|")
        for fps in (30, 120):
            r = run_worker(driver, url, f"mode=rate&fps={fps}&seconds={seconds}", seconds + 120)
            print(f"| {fps} | {r['accepted']} | {r['kept']} | {r['accepted'] - r['kept']} | {r['late']} "
                  f"| {r['busy_ms_per_frame']:.3f} | {r['commit_ms_per_batch']:.1f} "
                  f"| {r['stored_bytes'] / r['kept_bytes']:.2f} |")

        s = run_worker(driver, url, "mode=seed&share=50", 600)
        print(f"\nResuming a {FILE_BYTES // 1_000_000} MB transfer kept up to {s['share']:.0f}% "
              f"({s['accepted']} frames, {s['kept_bytes'] / 1e6:.1f} MB of frames):\n")
        print("| load | navigation to resumed | resumed at |")
        print("|---|---|---|")
        for load in range(1, 4):
            ready, share = resume_ms(driver, url)
            print(f"| {load} | {ready} ms | {share}% |")
        return 0
    finally:
        if driver:
            driver.quit()
        if server:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
