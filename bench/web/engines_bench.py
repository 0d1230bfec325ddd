#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints the page's figures in each browser engine, side by side.

The same 60 KB file's frames (qrbeam-frames, as PNG), shown by the test
camera (web/test/test_camera.js) at 20 frames/s in a 1280x720 camera at 30,
to the served page in Chromium, Firefox ESR and WebKitGTK in turn
(web/test/engine_driver.py), RUNS times each, engines interleaved so they
meet the same load. Per engine, medians: the path camera frames took, time
from Start to the file, that time against Chromium's, the camera's frames
drawn a second, the frames the page looked at a second and (the median of
each run's) their share of the camera's, and the worker's time a frame. The load average is printed
before and after.

Usage: engines_bench.py BUILD_DIR [RUNS [ENGINE...]]   (default: 3 runs, all three)
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "..", "web", "test", "engine_driver.py")
ENGINES = ["chromium", "firefox", "webkit"]


def make_frames(build, work):
    os.mkdir(os.path.join(work, "in"))
    with open(os.path.join(work, "in", "bench.bin"), "wb") as f:
        f.write(os.urandom(60000))
    frames = os.path.join(work, "frames")
    subprocess.run([os.path.join(build, "bin", "qrbeam-frames"), "-s", "1",
                    os.path.join(work, "in", "bench.bin"), frames], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                    os.path.join(frames, "frame-%06d.pgm"), os.path.join(frames, "frame-%06d.png")],
                   check=True)
    for name in os.listdir(frames):
        if name.endswith(".pgm"):
            os.remove(os.path.join(frames, name))
    return frames


def run_once(build, work, frames, engine):
    """One run's figures (engine_driver.py's line), or None when it failed."""
    result = subprocess.run(
        ["/usr/bin/python3", DRIVER, "--engine", engine, "--site",
         os.path.join(build, "web", "site"), "--frames", frames,
         "--expect", os.path.join(work, "in"), "--sender-fps", "20", "--timeout", "180"],
        capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("figures "):
            return json.loads(line[len("figures "):])
    print(f"{engine}: run failed: {result.stderr.strip().splitlines()[:1]}", file=sys.stderr)
    return None


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    engines = sys.argv[3:] or ENGINES
    work = tempfile.mkdtemp(prefix="qrbeam-engines-bench-")
    try:
        frames = make_frames(build, work)
        loads = [load_average()]
        figures = {engine: [] for engine in engines}
        for run in range(runs):
            for engine in engines:
                got = run_once(build, work, frames, engine)
                if got:
                    figures[engine].append(got)
                    print(f"run {run + 1} {engine}: {json.dumps(got)}", file=sys.stderr)
        loads.append(load_average())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def median(engine, key):
        values = [f[key] for f in figures[engine]]
        return statistics.median(values) if values else None

    base = median("chromium", "first_file_ms") if "chromium" in figures else None
    print(f"load average {loads[0]} before, {loads[1]} after; medians of the runs that finished")
    print("| engine | runs | frame path | Start to file | x Chromium | camera frames/s "
          "| looked at/s | share looked at | worker ms/frame |")
    print("|---|---|---|---|---|---|---|---|---|")
    for engine in engines:
        if not figures[engine]:
            print(f"| {engine} | 0 | - | - | - | - | - | - | - |")
            continue
        first = median(engine, "first_file_ms")
        camera = median(engine, "camera_per_s")
        looked = median(engine, "looked_at_per_s")
        share = statistics.median(f["looked_at_per_s"] / f["camera_per_s"] for f in figures[engine])
        paths = "/".join(sorted({f["path"] for f in figures[engine]}))
        ratio = f"{first / base:.2f}" if base else "-"
        print(f"| {engine} | {len(figures[engine])} | {paths} | {first / 1000:.1f} s | {ratio} "
              f"| {camera:.1f} | {looked:.1f} | {share:.2f} "
              f"| {median(engine, 'worker_ms'):.1f} |")


if __name__ == "__main__":
    main()
