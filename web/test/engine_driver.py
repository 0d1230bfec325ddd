#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drives the receiver page in one of three browser engines (engines.py):
Chromium, Firefox ESR or WebKitGTK, with test_camera.js as its camera.

The page is a test copy of the served folder (or of the single file, opened
as file://) whose first scripts set up the test camera with the sender's
frames (PNG images from FRAMES_DIR, shown at --sender-fps). The driver
presses Start, waits for the files, reads each one back through its Save
link's blob URL and compares it byte for byte with the file sent. With
--resume NAME it reloads the page while NAME is about half received (once
every frame taken is written to storage) and checks the page resumes at no
less than that share and completes. It prints one line of figures measured
in the page (time from Start to the first file, camera frames drawn and
looked at per second) for the benchmark. Exit status 0 on success, 1 with a
one-line reason.
"""
import argparse
import base64
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from engines import ENGINES, Engine_error, start_engine  # noqa: E402
from serve import serve  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE_TAG = '<script type="module"'


class Failure(Exception):
    pass


def camera_setup(frames_dir, sender_fps, camera_fps, width, height, module_px):
    """The script that hands test_camera.js its frames."""
    names = sorted(n for n in os.listdir(frames_dir) if n.endswith(".png"))
    if not names:
        raise Failure(f"no PNG frames in '{frames_dir}'")
    frames = []
    for name in names:
        with open(os.path.join(frames_dir, name), "rb") as f:
            frames.append("data:image/png;base64," + base64.b64encode(f.read()).decode())
    setup = {"frames": frames, "sender_fps": sender_fps, "camera_fps": camera_fps,
             "width": width, "height": height, "module_px": module_px}
    return f"globalThis.qrbeam_test_camera = {json.dumps(setup)};\n"


def insert_before_module(html, scripts):
    at = html.find(MODULE_TAG)
    if at < 0:
        raise Failure("the page has no module script to put the test camera before")
    return html[:at] + scripts + html[at:]


def test_page(args, scratch):
    """Writes the test copy of the page; returns (url, server or None)."""
    setup = camera_setup(args.frames, args.sender_fps, args.camera_fps, args.width, args.height,
                         args.module_px)
    with open(os.path.join(HERE, "test_camera.js")) as f:
        camera = f.read()
    if args.site:
        site = os.path.join(scratch, "site")
        shutil.copytree(args.site, site)
        with open(os.path.join(site, "test_camera_setup.js"), "w") as f:
            f.write(setup)
        shutil.copy(os.path.join(HERE, "test_camera.js"), site)
        index = os.path.join(site, "index.html")
        with open(index) as f:
            html = insert_before_module(f.read(), '<script src="test_camera_setup.js"></script>\n'
                                        '<script src="test_camera.js"></script>\n')
        with open(index, "w") as f:
            f.write(html)
        server, url = serve(site)
        return url, server
    with open(args.file) as f:
        html = insert_before_module(
            f.read(), f"<script>\n{setup}</script>\n<script>\n{camera}</script>\n")
    page = os.path.join(scratch, os.path.basename(args.file))
    with open(page, "w") as f:
        f.write(html)
    return "file://" + page, None


def wait_until(engine, what, condition, timeout_s):
    """Polls condition() until it returns something true; fails naming `what`."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.2)
    raise Failure(f"{what} within {timeout_s} s; {describe_page(engine)}")


PAGE_TEXT = """
const text = (id) => document.getElementById(id).textContent;
return {status: text('status'), transfers: text('transfers'), files: text('files'),
        notes: [...document.querySelectorAll('#notes li')].map((li) => li.textContent),
        rate: text('rate'), capture: text('capture')};
"""


def describe_page(engine):
    page = engine.execute(PAGE_TEXT)
    return (f"page says '{page['status']}' / '{page['transfers']}' / '{page['files']}' / "
            f"notes {page['notes']} / '{page['rate']}' / '{page['capture']}'")


def stats(engine):
    return engine.execute("return Object.assign({}, window.qrbeam_stats, {now: performance.now(), "
                          "drawn: globalThis.qrbeam_test_camera ? qrbeam_test_camera.drawn : 0})")


def start(engine):
    wait_until(engine, "the decoder ready", lambda: stats(engine).get("ready_ms") is not None, 60)
    engine.execute("document.getElementById('start').click()")


# Each Save link's name and bytes (base64), read back through its blob URL.
READ_FILES = """
const done = arguments[arguments.length - 1];
const links = [...document.querySelectorAll('#files a[download]')];
Promise.all(links.map(async (link) => {
    const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
    let binary = '';
    for (let i = 0; i < bytes.length; i += 8192) {
        binary += String.fromCharCode(...bytes.subarray(i, i + 8192));
    }
    return [link.getAttribute('download'), btoa(binary)];
})).then(done, (e) => done(String(e)));
"""


def check_files(engine, expect_dir, timeout_s):
    wanted = sorted(os.listdir(expect_dir))
    wait_until(engine, f"{len(wanted)} files listed", lambda: engine.execute(
        "return document.querySelectorAll('#files a[download]').length") >= len(wanted), timeout_s)
    files = engine.execute_async(READ_FILES)
    if isinstance(files, str):
        raise Failure(f"cannot read the received files back: {files}")
    got = sorted(name for name, _ in files)
    if got != wanted:
        raise Failure(f"received {got}, expected {wanted}")
    for name, data in files:
        with open(os.path.join(expect_dir, name), "rb") as f:
            if base64.b64decode(data) != f.read():
                raise Failure(f"'{name}' differs from the file sent")
    print(f"received and compared {len(got)} files: {', '.join(got)}")
    page = engine.execute(PAGE_TEXT)
    if page["status"].startswith("Error"):
        raise Failure(f"the page shows an error: {page['status']}")
    for line in page["notes"]:
        print(f"note: {line}")


SHARE_OF = """
for (const row of document.querySelectorAll('#transfers li')) {
    const name = row.querySelector('.name');
    const detail = row.querySelector('.detail');
    if (name && detail && name.textContent === arguments[0]) {
        const match = /(\\d+)%/.exec(detail.textContent);
        return match ? Number(match[1]) : null;
    }
}
return null;
"""


def resume_case(engine, name, timeout_s):
    """Reloads with `name` 30-85% received and every frame taken kept; it must
    resume at no less than that. (A driver call can take seconds on a loaded
    machine: the window is wide, and the sender slow.)"""
    def midway():
        share = engine.execute(SHARE_OF, name)
        return share if share is not None and 30 <= share <= 85 else None
    share = wait_until(engine, f"'{name}' between 30% and 85%", midway, timeout_s)
    accepted = stats(engine)["accepted"]
    wait_until(engine, "the frames taken written to storage",
               lambda: stats(engine)["kept"] >= accepted, 20)
    engine.refresh()
    pattern = re.escape(name) + r": resumed at (\d+)%$"

    def resumed_line():
        for line in engine.execute(PAGE_TEXT)["notes"]:
            match = re.match(pattern, line)
            if match:
                return match
        return None
    resumed = int(wait_until(engine, "the resumed line", resumed_line, 60).group(1))
    if resumed < share:
        raise Failure(f"'{name}' resumed at {resumed}%, below the {share}% kept")
    print(f"reloaded at {share}%, resumed at {resumed}%")
    start(engine)


def measure(engine, timeout_s):
    """The page's own figures once the first file is in: Start to file, and
    over the time since Start, camera frames drawn and looked at a second."""
    before = wait_until(engine, "the camera started",
                        lambda: (lambda s: s if s.get("drawn") else None)(stats(engine)), 30)
    wait_until(engine, "a first file", lambda: stats(engine).get("first_file_ms"), timeout_s)
    after = stats(engine)
    span_s = (after["now"] - before["now"]) / 1000
    figures = {
        "first_file_ms": after["first_file_ms"],
        "camera_per_s": round((after["drawn"] - before["drawn"]) / span_s, 1),
        "delivered_per_s": round((after["read"] - before["read"]) / span_s, 1),
        "looked_at_per_s": round((after["processed"] - before["processed"]) / span_s, 1),
        "worker_ms": round(after["worker_ms"] / max(after["processed"], 1), 1),
        "path": after.get("frame_path"),
        "path_costs_ms": {way: round(ms, 1)
                          for way, ms in (after.get("frame_path_costs") or {}).items()},
    }
    print("figures " + json.dumps(figures))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--engine", choices=ENGINES, required=True)
    parser.add_argument("--site", help="page folder to serve on 127.0.0.1")
    parser.add_argument("--file", help="single-file page to open as file://")
    parser.add_argument("--frames", required=True, help="folder of the sender's frames as PNG")
    parser.add_argument("--expect", required=True, help="folder of the files that were sent")
    parser.add_argument("--sender-fps", type=float, default=20)
    parser.add_argument("--camera-fps", type=float, default=30)
    parser.add_argument("--width", type=int, default=1280)
    parser.add_argument("--height", type=int, default=720)
    parser.add_argument("--module-px", type=int, default=6, help="camera pixels per module")
    parser.add_argument("--query", default="", help="appended to the page's URL, e.g. ?frames=bitmap")
    parser.add_argument("--resume", metavar="NAME", help="reload half way through NAME")
    parser.add_argument("--timeout", type=float, default=120, help="seconds to wait for the files")
    args = parser.parse_args()
    if bool(args.site) == bool(args.file):
        parser.error("give one of --site and --file")

    scratch = tempfile.mkdtemp(prefix=f"qrbeam-{args.engine}-")
    server = engine = None
    try:
        url, server = test_page(args, scratch)
        engine = start_engine(args.engine, scratch)
        engine.get(url + args.query)
        start(engine)
        if args.resume:
            resume_case(engine, args.resume, args.timeout)
        else:
            measure(engine, args.timeout)
        check_files(engine, args.expect, args.timeout)
        return 0
    except (Failure, Engine_error) as e:
        print(f"engine_driver ({args.engine}): {e}", file=sys.stderr)
        for line in engine.logs() if engine else []:
            print(f"  console: {line}", file=sys.stderr)
        return 1
    finally:
        if engine:
            engine.quit()
        if server:
            server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
