#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints what a first visit to the served page costs on a slow network.

Each page folder (SITE, e.g. BUILD/web/site; give two builds to compare
them) is served from 127.0.0.1 by a server that sends no Last-Modified and
no ETag, so the browser can keep nothing it could check again, and counts
the bytes of every response it sends (after gzip with --gzip, as a host
compressing .wasm and .js would). The server itself is the slow network:
every response waits --latency-ms before its first byte, and all of them
share one link of --kbit kbit/s, paced in 4 KB pieces. (DevTools'
Network.emulateNetworkConditions slows only the page's own requests in
Chromium, not its workers' or its service worker's, which would favour a
page whose workers fetch.) Each run is a fresh profile, a first visit. Per
folder, medians of RUNS: the time from navigation to the decoder ready
(window.qrbeam_stats.ready_ms), the bytes sent until then, the bytes once
the service worker has cached the page, and how many times each wasm file
was sent. The load average is printed before and after.

Usage: serving_bench.py [--runs N] [--kbit K] [--latency-ms MS] [--gzip]
                        [--engine chromium|firefox|webkit] SITE...
"""
import argparse
import collections
import gzip
import http.server
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "test"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "web",
                                "tools"))
from engines import start_engine  # noqa: E402
from serve import Page_handler  # noqa: E402

WASM_FILES = ("zxing_reader.wasm", "qrbeam-core.wasm")
COMPRESSED = (".wasm", ".js", ".html", ".css", ".webmanifest", ".svg")


class Slow_link:
    """One link of rate_bit_s shared by every response: each piece waits for
    the time the pieces before it take."""

    def __init__(self, rate_bit_s):
        self.rate_bit_s = rate_bit_s
        self.lock = threading.Lock()
        self.free_at = 0.0  # time.monotonic() when the link has sent what it was given

    def send(self, out, body, piece=4096):
        for at in range(0, len(body), piece):
            chunk = body[at:at + piece]
            with self.lock:
                self.free_at = max(self.free_at, time.monotonic()) + len(chunk) * 8 / self.rate_bit_s
                done_at = self.free_at
            time.sleep(max(0.0, done_at - time.monotonic()))
            out.write(chunk)


class Counting_handler(Page_handler):
    """Page_handler without validators, over a slow link, counting the bytes
    of each body sent."""
    sent = None  # path -> [bytes of each response], set per server
    use_gzip = False
    link = None  # the Slow_link every response goes through
    latency_s = 0.0

    def send_header(self, keyword, value):
        if keyword.lower() not in ("last-modified", "etag"):
            super().send_header(keyword, value)

    def do_GET(self):
        path = self.path.split("?")[0].lstrip("/") or "index.html"
        file = os.path.join(self.directory, path)
        if not os.path.isfile(file):
            self.send_error(404)
            return
        with open(file, "rb") as f:
            body = f.read()
        zipped = (self.use_gzip and path.endswith(COMPRESSED)
                  and "gzip" in self.headers.get("Accept-Encoding", ""))
        if zipped:
            body = gzip.compress(body, 6)
        time.sleep(self.latency_s)
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(file))
        self.send_header("Content-Length", str(len(body)))
        if zipped:
            self.send_header("Content-Encoding", "gzip")
        self.end_headers()
        self.link.send(self.wfile, body)
        self.sent[path].append(len(body))


def serve_counting(site, args):
    sent = collections.defaultdict(list)
    handler = type("Handler", (Counting_handler,), {
        "sent": sent, "use_gzip": args.gzip, "link": Slow_link(args.kbit * 1000),
        "latency_s": args.latency_ms / 1000})
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), lambda *a, **k: handler(*a, directory=site, **k))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, sent, f"http://127.0.0.1:{server.server_address[1]}/index.html"


def total(sent):
    return sum(sum(sizes) for sizes in list(sent.values()))


def wait_for(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        value = condition()
        if value is not None and value is not False:
            return value
        time.sleep(0.1)
    raise RuntimeError(f"no {what} within {timeout_s} s")


def visit(site, args, scratch):
    """One first visit; returns its figures."""
    server, sent, url = serve_counting(site, args)
    engine = start_engine(args.engine, scratch)
    try:
        engine.get(url)
        ready_ms = wait_for(lambda: engine.execute(
            "return window.qrbeam_stats && window.qrbeam_stats.ready_ms"), 180, "decoder ready")
        at_ready = total(sent)
        wait_for(lambda: engine.execute(
            "return !navigator.serviceWorker || !!navigator.serviceWorker.controller"), 120,
            "service worker in control")
        # The cache is filled before the worker takes control; wait for quiet all the same.
        last = -1
        while last != total(sent):
            last = total(sent)
            time.sleep(1)
        return {"ready_ms": ready_ms, "at_ready": at_ready, "all": total(sent),
                "wasm_sends": [len(sent.get(name, [])) for name in WASM_FILES]}
    finally:
        engine.quit()
        server.shutdown()


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("sites", nargs="+", metavar="SITE")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--kbit", type=float, default=1600, help="download rate in kbit/s")
    parser.add_argument("--latency-ms", type=float, default=150)
    parser.add_argument("--gzip", action="store_true", help="compress as a host would")
    parser.add_argument("--engine", default="chromium", choices=("chromium", "firefox", "webkit"))
    args = parser.parse_args()
    loads = [load_average()]
    results = {site: [] for site in args.sites}
    scratch = tempfile.mkdtemp(prefix="qrbeam-serving-bench-")
    try:
        for run in range(args.runs):
            for index, site in enumerate(args.sites):
                run_dir = os.path.join(scratch, f"{run}-{index}")
                os.makedirs(run_dir)
                got = visit(os.path.abspath(site), args, run_dir)
                results[site].append(got)
                print(f"run {run + 1} {site}: {got}", file=sys.stderr)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    loads.append(load_average())
    print(f"{args.engine}, {args.kbit:g} kbit/s, {args.latency_ms:g} ms, "
          f"{'gzip' if args.gzip else 'no compression'}, "
          f"no Last-Modified or ETag; load average {loads[0]} before, {loads[1]} after; "
          f"medians of {args.runs}")
    print("| page | navigation to ready | KB to ready | KB with the service worker's cache "
          "| times each wasm was sent (zxing, core) |")
    print("|---|---|---|---|---|")
    for site, runs in results.items():
        def median(key):
            return statistics.median(r[key] for r in runs)
        sends = "/".join(sorted({"%d, %d" % tuple(r["wasm_sends"]) for r in runs}))
        print(f"| {site} | {median('ready_ms') / 1000:.1f} s | {median('at_ready') / 1000:.0f} "
              f"| {median('all') / 1000:.0f} | {sends} |")


if __name__ == "__main__":
    main()
