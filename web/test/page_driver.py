#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drives the receiver page in headless Chromium with a video file as its camera.

Serves the page folder on 127.0.0.1 (or opens a single-file page as file://),
starts Debian's Chromium through chromedriver with a fake camera that plays a
y4m file, clicks Start, downloads each file through its Save link as it is
listed and compares it with the file sent. With --phone the page runs at a
phone's size (touch, mobile emulation) and its layout is checked while
receiving and when done; --stop-camera ends the camera's track mid-file and
presses Start again. With --storage it checks what the page keeps on the
device across a reload (see storage_case). With --progress it checks every
time left shown against the time the file really took, and that the page
comes to its "done" state after the last file. With --seconds it instead runs
that long and prints what the page measured (the benchmark's mode). Exit
status 0 on success, 1 with a one-line reason.
"""
import argparse
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from serve import serve  # noqa: E402

import page_look  # noqa: E402


# CSS pixels of a phone held upright; sideways swaps them.
PHONE = (390, 844)


def start_browser(video, profile, camera="video", phone=None):
    """camera: "video" plays the y4m file; "none" has no camera; "denied" refuses it.
    phone: None, "portrait" or "landscape"."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    flags = [
        "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-dev-shm-usage", f"--user-data-dir={profile}",
    ]
    if camera == "video":
        flags += ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                  f"--use-file-for-fake-video-capture={video}"]
    elif camera == "denied":
        flags += ["--use-fake-device-for-media-stream", "--deny-permission-prompts"]
    else:
        flags += ["--use-fake-ui-for-media-stream"]
    if phone:
        width, height = PHONE if phone == "portrait" else PHONE[::-1]
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": 2.0, "touch": True},
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 "
                         "(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"})
    for flag in flags:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def page_text(driver, element_id):
    """The element's text, shown or not (the capture report is behind a switch)."""
    return driver.find_element(By.ID, element_id).get_attribute("textContent")


def describe_page(driver):
    return (f"page says '{page_text(driver, 'status')}' / '{page_text(driver, 'transfers')}' / "
            f"'{page_text(driver, 'files')}' / '{page_text(driver, 'rate')}'")


def poll(condition, timeout_s):
    """What condition() first returns that is true, checked every tenth of a
    second, or None once timeout_s has passed without."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    return None


def wait_until(driver, what, condition, timeout_s):
    """Polls condition() until it returns something true; fails naming `what`."""
    result = poll(condition, timeout_s)
    if not result:
        raise Failure(f"{what} within {timeout_s} s; {describe_page(driver)}")
    return result


def download(driver, link, folder):
    name = link.get_attribute("download")
    driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", link)
    link.click()
    path = os.path.join(folder, name)
    if not poll(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload"), 30):
        raise Failure(f"download of '{name}' did not arrive")
    return name, path


class Failure(Exception):
    pass


def check_files(driver, expect_dir, timeout_s, downloads, phone=None, seen=None, capture=True):
    """Saves each file as its link appears and compares it with the one sent.
    phone: checks each Save control's size and place. seen: a pattern the list
    of files must match at some point before the last file arrives. capture:
    checks the capture report too (a page that never ran its camera has none)."""
    wanted = sorted(os.listdir(expect_dir))
    got = []
    urls = []
    seen_at = None
    deadline = time.monotonic() + timeout_s
    while len(got) < len(wanted):
        if time.monotonic() > deadline:
            raise Failure(f"{len(wanted)} files expected within {timeout_s} s, got {got}; "
                          f"{describe_page(driver)}")
        if seen and seen_at is None and re.search(seen, page_text(driver, "files")):
            seen_at = len(got)
            print(f"listed while receiving: {page_text(driver, 'files')}")
        try:
            links = [link for link in driver.find_elements(By.CSS_SELECTOR, "#files a[download]")
                     if link.get_attribute("download") not in got]
        except StaleElementReferenceException:
            links = []  # the list changed while read: look again
        if not links:
            time.sleep(0.25)
            continue
        for link in links:
            try:
                if phone:
                    check_save_control(driver, link)
                url = link.get_attribute("href")
                name, path = download(driver, link, downloads)
            except StaleElementReferenceException:
                # The list changed under the link; download() touches it only
                # up to its click, so nothing was fetched: look again.
                break
            urls.append(url)
            with open(path, "rb") as a, open(os.path.join(expect_dir, name), "rb") as b:
                if a.read() != b.read():
                    raise Failure(f"'{name}' differs from the file sent")
            got.append(name)
    if sorted(got) != wanted:
        raise Failure(f"received {got}, expected {wanted}")
    if seen and seen_at is None:
        raise Failure(f"the list of files never said '{seen}'")
    print(f"received and compared {len(got)} files: {', '.join(got)}")
    if capture:
        check_capture_report(driver)
    return urls


def check_released(driver, urls, timeout_s=60):
    """A saved file's bytes are let go: its blob URL stops answering."""
    fetch = ("const done = arguments[arguments.length - 1];"
             "fetch(arguments[0]).then(() => done(false), () => done(true));")
    for url in urls:
        wait_until(driver, f"the saved file's memory ({url}) released",
                   lambda u=url: driver.execute_async_script(fetch, u), timeout_s)
    print(f"memory of {len(urls)} saved files released")


def viewport(driver):
    return driver.execute_script("return [window.innerWidth, window.innerHeight]")


def rect_of(driver, element):
    r = driver.execute_script("const r = arguments[0].getBoundingClientRect();"
                              "return [r.left, r.top, r.right, r.bottom]", element)
    return [round(v, 1) for v in r]


def inside_viewport(driver, element):
    width, height = viewport(driver)
    left, top, right, bottom = rect_of(driver, element)
    return left >= 0 and top >= 0 and right <= width + 0.5 and bottom <= height + 0.5


def check_save_control(driver, link):
    """A finished file's Save control: large enough for a thumb, on the screen."""
    left, top, right, bottom = rect_of(driver, link)
    if bottom - top < 48:
        raise Failure(f"the Save control is {bottom - top} px high, less than 48")
    driver.execute_script("arguments[0].scrollIntoView({block: 'nearest'})", link)
    if not inside_viewport(driver, link):
        raise Failure(f"the Save control at {rect_of(driver, link)} is outside the "
                      f"viewport {viewport(driver)}")


def receiving_row(driver):
    """The progress row of a named file past 0%, or None."""
    try:
        for row in driver.find_elements(By.CSS_SELECTOR, "#transfers li"):
            text = row.get_attribute("textContent")
            if re.search(r"[1-9]\d*%", text) and not text.startswith("A file"):
                return row
    except StaleElementReferenceException:
        pass  # the list changed while read: look again
    return None


def check_receiving_layout(driver):
    """While a file comes in: the preview covers at least half the screen, and
    the file's name and percentage are on it."""
    row = wait_until(driver, "a file in progress", lambda: receiving_row(driver), 60)
    width, height = viewport(driver)
    left, top, right, bottom = rect_of(driver, driver.find_element(By.ID, "preview"))
    shown = max(0, min(right, width) - max(left, 0)) * max(0, min(bottom, height) - max(top, 0))
    if shown < 0.5 * width * height:
        raise Failure(f"the preview covers {shown / (width * height):.0%} of the viewport")
    if not inside_viewport(driver, row) or not row.is_displayed():
        raise Failure(f"the file in progress ({row.text}) is off the screen at {rect_of(driver, row)}")
    bar = row.find_element(By.TAG_NAME, "progress")
    if not bar.get_attribute("aria-label"):
        raise Failure("the progress bar has no accessible name")
    print(f"receiving, preview {shown / (width * height):.0%} of the viewport: {row.text}")


def check_camera_loss(driver):
    """Ends the camera's track as another app taking the camera would; the page
    must say so and offer Start again."""
    driver.execute_script(
        "document.getElementById('preview').srcObject.getVideoTracks()[0].stop()")
    wait_until(driver, "a message that the camera stopped",
               lambda: re.search(r"camera stopped", page_text(driver, "status")), 20)
    start = driver.find_element(By.ID, "start")
    wait_until(driver, "Start enabled again", lambda: start.is_displayed() and start.is_enabled(), 20)
    print(f"camera lost: {page_text(driver, 'status')}")
    start.click()


def screenshot(driver, folder, name):
    if folder:
        driver.save_screenshot(os.path.join(folder, name + ".png"))


def check_capture_report(driver):
    """The live capture report: rates, what became of the frames, advice."""
    lines = page_text(driver, "capture").splitlines()
    advice = page_text(driver, "advice")
    if (len(lines) != 2 or not re.match(r"camera \d+\.\d\s+frames/s, sender ", lines[0])
            or not lines[1].startswith("of ") or not advice):
        raise Failure(f"the capture report is not shown whole: {lines}, advice '{advice}'")
    print("capture report: " + " / ".join(lines + [advice]))


def go_offline(driver, server):
    """Once the service worker controls the page, stops the server and reloads."""
    deadline = time.monotonic() + 30
    while not driver.execute_script("return !!navigator.serviceWorker.controller"):
        if time.monotonic() > deadline:
            raise Failure("the service worker did not take control of the page")
        time.sleep(0.1)
    errors = driver.execute_cdp_cmd("Page.getInstallabilityErrors", {})["installabilityErrors"]
    if errors:
        raise Failure(f"the page is not installable: {errors}")
    server.shutdown()
    server.server_close()
    driver.refresh()
    print("server stopped; page reloaded from the service worker's cache")


def check_requests_stay_local(driver, origin):
    """Fails when the page asked for anything but its own files, blobs and data."""
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] != "Network.requestWillBeSent":
            continue
        url = message["params"]["request"]["url"]
        # chrome:// is the browser's own new-tab page, before ours loads.
        if not url.startswith((origin, "blob:", "data:", "chrome:", "about:")):
            raise Failure(f"the page requested {url}")


def check_listed(driver, pattern):
    if not re.search(pattern, page_text(driver, "files")):
        raise Failure(f"the list of files does not say '{pattern}': {page_text(driver, 'files')}")
    print(f"listed: {page_text(driver, 'files')}")


def check_recovered(driver):
    """Some camera frame was read from a mix, by the page's blend recovery (the
    count reaches the page with the status after the frame that found it)."""
    recovered = wait_until(driver, "a camera frame read from a mix",
                           lambda: driver.execute_script("return window.qrbeam_stats.recovered"), 10)
    print(f"camera frames read from a mix: {recovered}")


def check_note_once(driver, pattern):
    """The page's lines (#notes) say what matches pattern, exactly once."""
    lines = [e.get_attribute("textContent") for e in driver.find_elements(By.CSS_SELECTOR, "#notes li")]
    said = [line for line in lines if re.search(pattern, line)]
    if len(said) != 1:
        raise Failure(f"the page said '{pattern}' {len(said)} times, not once: {lines}")
    print(f"note: {said[0]}")


def check_status(driver, pattern, timeout_s):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if re.search(pattern, page_text(driver, "status")):
            print(f"status: {page_text(driver, 'status')}")
            return
        time.sleep(0.1)
    raise Failure(f"status '{page_text(driver, 'status')}' does not match '{pattern}'")


# Records, on the page's own clock (performance.now, ms), each time left a
# progress row shows (data-seconds-left, null when it shows none), each
# state of the status line and when each file was first listed.
WATCH_PROGRESS = """
const p = window.qrbeam_progress = {left: [], states: [], files: {}};
new MutationObserver((records) => {
    const now = performance.now();
    for (const r of records) {
        if (r.attributeName === 'data-seconds-left') {
            const left = r.target.dataset.secondsLeft;
            const shown = {at: now, name: r.target.querySelector('.name').textContent,
                           seconds: left === undefined ? null : Number(left)};
            const before = p.left.findLast((s) => s.name === shown.name);
            if (!before || before.seconds !== shown.seconds) {
                p.left.push(shown);
            }
        } else if (r.attributeName === 'data-state') {
            p.states.push({at: now, state: r.target.dataset.state});
        }
    }
    for (const link of document.querySelectorAll('#files a[download]')) {
        if (!(link.download in p.files)) {
            p.files[link.download] = now;
        }
    }
}).observe(document.body, {subtree: true, childList: true, attributes: true,
                           attributeFilter: ['data-seconds-left', 'data-state']});
"""


def check_times_left(driver, min_shown):
    """Each time left shown was within 0.5x-2x of the time its file really
    took to arrive from then, on the page's clock; a whole second shown stands
    for half a second either way, and 1 s for anything less (the page shows
    no 0 s). At least min_shown were shown."""
    p = driver.execute_script("return window.qrbeam_progress")
    ratios = []
    for shown in p["left"]:
        if shown["seconds"] is None:
            continue
        finish = p["files"].get(shown["name"])
        if finish is None:
            raise Failure(f"a time left was shown for '{shown['name']}', which never arrived")
        real = (finish - shown["at"]) / 1000
        seconds = shown["seconds"]
        ratios.append(seconds / real if real > 0 else float("inf"))
        low = seconds - 0.5 if seconds > 1 else 0
        if seconds + 0.5 < 0.5 * real or low > 2 * real:
            raise Failure(f"'{shown['name']}' showed {seconds} s left with {real:.1f} s really left")
    if len(ratios) < min_shown:
        raise Failure(f"{len(ratios)} times left shown, fewer than {min_shown}")
    print("times left shown / really left: " + ", ".join(
        f"{s['seconds']}/{(p['files'][s['name']] - s['at']) / 1000:.1f}" for s in p["left"]
        if s["seconds"] is not None))
    if ratios:
        print(f"{len(ratios)} times left shown, {min(ratios):.2f}x to {max(ratios):.2f}x "
              "the time really left")


def check_done(driver, files, timeout_s):
    """After the last file the page comes to 'done' by itself: all files
    received, the camera off, Start offered, every file still listed."""
    wait_until(driver, "the status at 'done'", lambda: driver.execute_script(
        "return document.getElementById('status').dataset.state") == "done", timeout_s)
    p = driver.execute_script("return window.qrbeam_progress")
    last = max(p["files"].values())
    done_at = min(s["at"] for s in p["states"] if s["state"] == "done")
    if done_at < last:
        raise Failure("the page said 'done' before the last file")
    state = driver.execute_script(
        "return [document.getElementById('status').textContent,"
        " document.getElementById('preview').srcObject === null,"
        " !document.getElementById('start').hidden && !document.getElementById('start').disabled,"
        " document.querySelectorAll('#files li.done').length]")
    if state != ["All files received", True, True, files]:
        raise Failure(f"done (status, camera off, Start offered, files listed): {state}")
    print(f"done {(done_at - last) / 1000:.1f} s after the last file")


def share_of(driver, name):
    """The percent the progress row of `name` shows, or None."""
    for row in driver.find_elements(By.CSS_SELECTOR, "#transfers li"):
        try:
            if row.find_element(By.CLASS_NAME, "name").get_attribute("textContent") != name:
                continue
            match = re.search(r"(\d+)%", row.find_element(By.CLASS_NAME, "detail").get_attribute("textContent"))
        except StaleElementReferenceException:
            return None  # the list changed while read: look again
        return int(match.group(1)) if match else None
    return None


def wait_for_files(driver, count, timeout_s):
    return wait_until(driver, f"{count} files listed", lambda: len(driver.find_elements(
        By.CSS_SELECTOR, "#files a[download]")) >= count, timeout_s)


def note_matching(driver, pattern):
    """Searches the lines about what was kept, one per line."""
    lines = driver.execute_script(
        "return [...document.querySelectorAll('#notes li')].map((li) => li.textContent).join('\\n')")
    return re.search(pattern, lines, re.MULTILINE)


def kept_midway(driver, name, low, high, timeout_s):
    """Waits until `name` is between low% and high%, then until every frame
    taken by then is written to storage; returns that share."""
    def midway():
        share = share_of(driver, name)
        return share if share is not None and low <= share <= high else None
    share = wait_until(driver, f"'{name}' between {low}% and {high}%", midway, timeout_s)
    accepted = driver.execute_script("return window.qrbeam_stats.accepted")
    wait_until(driver, "the frames taken written to storage",
               lambda: driver.execute_script("return window.qrbeam_stats.kept") >= accepted, 10)
    print(f"'{name}' at {share}%, {accepted} frames kept")
    return share


def hide_and_return(driver):
    """Hides the page behind another tab and comes back: the camera must have
    stopped, and Start offer to go on."""
    driver.execute_script("window.qrbeam_hidden_seen = false; document.addEventListener("
                          "'visibilitychange', () => { if (document.hidden) qrbeam_hidden_seen = true; })")
    page = driver.current_window_handle
    driver.switch_to.new_window("tab")
    driver.switch_to.window(page)
    paused = driver.execute_script(
        "return [qrbeam_hidden_seen, document.getElementById('preview').srcObject === null,"
        " document.getElementById('start').disabled]")
    if paused != [True, True, False]:
        raise Failure(f"hidden and back (hidden seen, camera stopped, Start disabled): {paused}")
    check_status(driver, r"^Paused while the page was hidden: press Start", 5)


def reload(driver, expect_prompt, query=None):
    """Reloads the page and waits for its worker; with expect_prompt the page
    must first ask before leaving (a cancelled beforeunload; chromedriver
    itself answers such questions). With query, the page is opened again
    with that query instead of its own."""
    asks = driver.execute_script(
        "const e = new Event('beforeunload', {cancelable: true});"
        "window.dispatchEvent(e); window.qrbeam_old_page = true; return e.defaultPrevented")
    if asks != expect_prompt:
        raise Failure("the page asks before leaving" if asks else "the page does not ask before leaving")
    if asks:
        print("the page asks before leaving")
    if query is None:
        driver.refresh()
    else:
        driver.get(driver.current_url.split("?")[0] + query)
    wait_until(driver, "the page reloaded", lambda: driver.execute_script(
        "return !window.qrbeam_old_page && document.readyState === 'complete' &&"
        " window.qrbeam_stats.ready_ms !== null"), 30)


# Poisons what is kept of the transfer named arguments[0], each as a crash or an older
# page could leave it: its header frames gone, a batch of frames that is no
# bytes, and a finished file whose Blob is missing; and keeps data frames of a
# transfer whose header was never read, one of them damaged (header frames
# carry most of a small file: few or none of its own data frames are kept).
# Their CRC-32C is frame_bytes.mjs's, its functions put in the script.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "frame_bytes.mjs")) as f:
    FRAME_BYTES = f.read().replace("export function", "function")
POISON_KEPT = FRAME_BYTES + """
return new Promise((resolve, reject) => {
    const tx = db.transaction(['transfers', 'frames', 'files'], 'readwrite');
    const transfers = tx.objectStore('transfers');
    const frames = tx.objectStore('frames');
    let left = 0; // data frames kept after the poisoning
    transfers.getAll().onsuccess = (event) => {
        const t = event.target.result.find((record) => record.name === arguments[0]);
        transfers.put({...t, header: null});
        // Header frames are also kept among the frames: gone too, as if
        // the camera had never read one.
        frames.openCursor().onsuccess = (e) => {
            const cursor = e.target.result;
            if (!cursor) {
                frames.add({transfer: t.id, packed: null});
                return;
            }
            const record = cursor.value;
            if (record.transfer === t.id && record.packed) {
                const kept = [];
                for (let at = 0; at + 2 <= record.packed.length;) {
                    const size = record.packed[at] | (record.packed[at + 1] << 8);
                    if ((record.packed[at + 2] & 0x0f) !== 1) {
                        kept.push(record.packed.subarray(at, at + 2 + size));
                        left++;
                    }
                    at += 2 + size;
                }
                const packed = new Uint8Array(kept.reduce((n, f) => n + f.length, 0));
                kept.reduce((at, f) => { packed.set(f, at); return at + f.length; }, 0);
                cursor.update({...record, packed});
            }
            cursor.continue();
        };
        tx.objectStore('files').put({id: 4242, name: 'lost.bin', size: 3, saved: false, blob: null,
                                     finished_ms: Date.now()});
        // A transfer whose header was never read: three data frames of it
        // kept, the last one damaged.
        const stray = 0x5eed0001;
        const packed = new Uint8Array(3 * (2 + 113));
        for (let i = 0; i < 3; i++) {
            const frame = new Uint8Array(113).fill(i + 1);
            frame.set([0x32, 0x01, 0x00, 0xed, 0x5e, i, 0, 0, 0]);
            const crc = crc32c(frame.subarray(0, 109));
            frame.set([crc & 0xff, (crc >>> 8) & 0xff, (crc >>> 16) & 0xff, crc >>> 24], 109);
            frame[20] ^= i === 2 ? 0x5a : 0;
            packed.set([113, 0], i * 115);
            packed.set(frame, i * 115 + 2);
        }
        transfers.put({id: stray, header: null, name: 'a file', bytes: 0, share: 0,
                       last_seen_ms: Date.now()});
        frames.add({transfer: stray, packed});
    };
    tx.oncomplete = () => resolve(left);
    tx.onabort = () => reject(tx.error);
});
"""

# Run in another page of the same origin: the page's database made again
# with only one of its stores, as a crash while it was first made could
# leave it.
MAKE_WRONG_LAYOUT = """
const done = arguments[arguments.length - 1];
const deleted = indexedDB.deleteDatabase('qrbeam-receiver');
deleted.onerror = () => done('error: ' + deleted.error);
deleted.onsuccess = () => {
    const open = indexedDB.open('qrbeam-receiver', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('meta', {keyPath: 'key'});
    open.onsuccess = () => { open.result.close(); done(true); };
    open.onerror = () => done('error: ' + open.error);
};
"""

# Run in another page of the same origin: holds the page's database open at a
# later version, as a tab of a newer page would, never letting it go.
HOLD_NEWER_VERSION = """
const done = arguments[arguments.length - 1];
const open = indexedDB.open('qrbeam-receiver', 5);
open.onsuccess = () => { window.qrbeam_held = open.result; done(true); };
open.onerror = () => done('error: ' + open.error);
"""


def origin_of(driver):
    return re.match(r"[a-z]+://[^/]+", driver.current_url).group(0)


def in_other_tab(driver, script):
    """Runs an async script in a new tab of the page's origin (a file of the
    page that is not the page); returns its result and the tab's handle, the
    page's tab current again."""
    page = driver.current_window_handle
    origin = origin_of(driver)
    driver.switch_to.new_window("tab")
    driver.get(origin + "/manifest.webmanifest")
    result = driver.execute_async_script(script)
    tab = driver.current_window_handle
    driver.switch_to.window(page)
    return result, tab


def on_kept_data(driver, body, *args):
    """Runs body (a function body of db, the page's database, returning a
    promise; args as arguments[0...]) in the page; returns what the promise
    resolves to."""
    return driver.execute_async_script("""
const done = arguments[arguments.length - 1];
const open = indexedDB.open('qrbeam-receiver');
open.onerror = () => done('error: ' + open.error);
open.onsuccess = () => {
    const db = open.result;
    const run = (db) => {""" + body + """};
    run(db).then((value) => { db.close(); done(value); },
                 (error) => { db.close(); done('error: ' + error); });
};""", *args)


WRITE_OLD_TRANSFER = """
return new Promise((resolve, reject) => {
    const tx = db.transaction(['transfers', 'frames'], 'readwrite');
    const week_ago = Date.now() - 8 * 24 * 3600 * 1000;
    tx.objectStore('transfers').put({id: 7, header: null, name: 'old.bin', bytes: 100, share: 10,
                                     last_seen_ms: week_ago});
    tx.objectStore('frames').add({transfer: 7, packed: new Uint8Array([3, 0, 1, 2, 3])});
    tx.oncomplete = () => resolve(true);
    tx.onabort = () => reject(tx.error);
});
"""

COUNT_KEPT = """
return new Promise((resolve) => {
    const tx = db.transaction(['transfers', 'frames', 'files'], 'readonly');
    const counts = {};
    for (const name of ['transfers', 'frames', 'files']) {
        tx.objectStore(name).count().onsuccess = (e) => { counts[name] = e.target.result; };
    }
    tx.oncomplete = () => resolve(counts);
});
"""

# A transfer kept by a page of frame format 2 (its header and frames of that
# version) and a finished file beside it.
WRITE_FORMAT_2_FRAMES = """
return new Promise((resolve, reject) => {
    const tx = db.transaction(['transfers', 'frames', 'files'], 'readwrite');
    const frame = (kind, size) => {
        const bytes = new Uint8Array(size).fill(0x5a);
        bytes.set([0x20 | kind, 8, 0, 0, 0]);
        return bytes;
    };
    const packed = new Uint8Array(3 * (2 + 40));
    for (let i = 0; i < 3; i++) {
        packed.set([40, 0], i * 42);
        packed.set(frame(i === 0 ? 1 : 2, 40), i * 42 + 2);
    }
    tx.objectStore('transfers').put({id: 8, header: frame(1, 90), name: 'older.bin', bytes: 100,
                                     share: 30, last_seen_ms: Date.now()});
    tx.objectStore('frames').add({transfer: 8, packed});
    tx.objectStore('files').put({id: 10, name: 'done.bin', size: 3, saved: false,
                                 blob: new Blob([new Uint8Array(3)]), finished_ms: Date.now()});
    tx.oncomplete = () => resolve(true);
    tx.onabort = () => reject(tx.error);
});
"""

WRITE_OTHER_FORMAT = """
return new Promise((resolve, reject) => {
    const tx = db.transaction(['meta', 'files'], 'readwrite');
    tx.objectStore('meta').put({key: 'format', version: 99});
    tx.objectStore('files').put({id: 9, name: 'other.bin', size: 3, saved: false,
                                 blob: new Blob([new Uint8Array(3)])});
    tx.oncomplete = () => resolve(true);
    tx.onabort = () => reject(tx.error);
});
"""


def wait_for_note(driver, pattern, timeout_s=30):
    line = wait_until(driver, f"a line matching '{pattern}'", lambda: note_matching(driver, pattern), timeout_s)
    print(line.group(0))
    return line


def expect_nothing_kept(driver, what):
    counts = on_kept_data(driver, COUNT_KEPT)
    if counts != {"transfers": 0, "frames": 0, "files": 0}:
        raise Failure(f"{what}: the page kept {counts}")


def clear_from_details(driver):
    if driver.find_element(By.ID, "details").get_attribute("hidden") is not None:
        driver.find_element(By.ID, "details-switch").click()  # Clear is in the Details
    driver.find_element(By.ID, "clear").click()


def old_data_case(driver):
    """Data the page must not resume: a transfer not seen for a week is
    cleared, and data of another format is dropped, each with a line; Clear
    leaves nothing. A database without the page's stores is made again. A
    database another tab holds at a later version cannot be opened: the page
    says so rather than wait, and Clear, once that tab is gone, deletes it
    and storage works again. A transfer kept in an older frame format is
    dropped with one line, the finished file beside it kept."""
    wait_until(driver, "the worker", lambda: driver.execute_script("return window.qrbeam_stats.ready_ms"), 30)
    for write, pattern in [
            (WRITE_OLD_TRANSFER, r"^old\.bin: not seen for a week; what was received of it is cleared\.$"),
            (WRITE_OTHER_FORMAT, r"^Data kept by another version of this page could not be read "
                                 r"and was dropped\.$")]:
        if on_kept_data(driver, write) is not True:
            raise Failure("cannot write the page's database")
        reload(driver, expect_prompt=False)
        wait_for_note(driver, pattern)
        expect_nothing_kept(driver, "after the reload")
        if driver.find_elements(By.CSS_SELECTOR, "#files a[download]"):
            raise Failure("a file of another format is listed")
    on_kept_data(driver, WRITE_OLD_TRANSFER)
    clear_from_details(driver)
    wait_for_note(driver, r"^Everything kept on this device was cleared\.$", 10)
    expect_nothing_kept(driver, "Clear")

    driver.get(origin_of(driver) + "/manifest.webmanifest")  # the page closed
    if driver.execute_async_script(MAKE_WRONG_LAYOUT) is not True:
        raise Failure("cannot remake the page's database")
    driver.back()
    wait_until(driver, "the page back", lambda: driver.execute_script(
        "return document.readyState === 'complete' && !!window.qrbeam_stats &&"
        " window.qrbeam_stats.ready_ms !== null"), 30)
    wait_for_note(driver, r"^What was kept on this device was laid out in a way this page cannot "
                          r"read; it was cleared\.$")
    expect_nothing_kept(driver, "a database made again")

    held, tab = in_other_tab(driver, HOLD_NEWER_VERSION)
    if held is not True:
        raise Failure(f"cannot hold the page's database: {held}")
    reload(driver, expect_prompt=False)
    wait_for_note(driver, r"^Nothing can be kept on this device \(.*another tab.*\); receiving goes "
                          r"on in memory\.$")
    driver.switch_to.window(tab)
    driver.close()
    driver.switch_to.window(driver.window_handles[0])
    clear_from_details(driver)
    cleared = r"^Everything kept on this device was cleared\.$"
    wait_for_note(driver, cleared)
    expect_nothing_kept(driver, "Clear of a database that could not be opened")

    # Frames of an older frame format: one line for the transfer, whose frames
    # are dropped; the finished file beside it stays listed.
    if on_kept_data(driver, WRITE_FORMAT_2_FRAMES) is not True:
        raise Failure("cannot write the page's database")
    reload(driver, expect_prompt=False)
    wait_for_note(driver, r"^older\.bin: what was kept of it could not be read and was dropped; "
                          r"it is received again\.$")
    wait_for_files(driver, 1, 10)
    lines = driver.execute_script("return [...document.querySelectorAll('#notes li')].length")
    if lines != 1:
        raise Failure(f"frames of an older format: {lines} lines; {describe_page(driver)}")
    wait_until(driver, "frames of an older format dropped, the file kept", lambda: on_kept_data(
        driver, COUNT_KEPT) == {"transfers": 0, "frames": 0, "files": 1}, 10)


def storage_case(driver, case, name, expect_dir, timeout_s, downloads):
    """resume: reload with `name` about half received; it resumes at no less
    than the share kept, and completes. kept_file: the page hidden and back
    (the camera stops, Start goes on), every file received, then a reload
    (the page asks first): the files are listed without the camera, saved
    with no room left to mark them so (?room=0), and gone after the next
    reload. full: the page given room for a few frames only (?room): it says
    storage is full, `name` still arrives, and once room is back a reload
    neither resumes nor lists it. damaged: with `name` about half kept, a
    kept frame damaged, its header gone, a batch of frames that is no bytes
    and a finished file without its Blob: after a reload each is told in a
    line, the rest resumes, and the file completes from later frames."""
    start = driver.find_element(By.ID, "start")
    start.click()
    if case == "kept_file":
        wait_until(driver, "a transfer", lambda: share_of(driver, name) is not None, timeout_s)
        hide_and_return(driver)
        driver.find_element(By.ID, "start").click()
        wait_for_files(driver, len(os.listdir(expect_dir)), timeout_s)
        # Saved while storage has no room to mark them so.
        reload(driver, expect_prompt=True, query="?budget=10000&room=0")
        check_files(driver, expect_dir, 30, downloads, capture=False)
        # Saved now: no question before leaving, and gone after a reload.
        reload(driver, expect_prompt=False, query="?budget=10000")
        if driver.find_elements(By.CSS_SELECTOR, "#files a[download]"):
            raise Failure("saved files are listed again after a reload")
        return
    if case == "full":
        wait_for_note(driver, r"^Storage is full: receiving goes on in memory.*", timeout_s)
        check_files(driver, expect_dir, timeout_s, downloads)
        reload(driver, expect_prompt=False, query="")  # room again
        print(f"after a reload with room: {describe_page(driver)}")
        if note_matching(driver, "resumed") or driver.find_elements(By.CSS_SELECTOR, "#files a[download]"):
            raise Failure(f"a file received and saved is offered again: {describe_page(driver)}")
        expect_nothing_kept(driver, "a file received with storage full")
        return
    share = kept_midway(driver, name, 40, 80, timeout_s)
    if case == "damaged":
        # The camera stops first: its next batch would write the header again.
        driver.find_element(By.ID, "stop").click()
        wait_until(driver, "the frames taken written to storage", lambda: driver.execute_script(
            "return window.qrbeam_stats.kept >= window.qrbeam_stats.accepted"), 10)
        data_frames = on_kept_data(driver, POISON_KEPT, name)
        if not isinstance(data_frames, int):
            raise Failure(f"cannot poison the page's database: {data_frames}")
        print(f"{data_frames} data frames of '{name}' kept without a header")
    reload(driver, expect_prompt=False)
    if case == "resume":
        pattern = re.escape(name) + r": resumed at (\d+)%$"
        resumed = int(wait_until(driver, "the resumed line", lambda: note_matching(driver, pattern), 30).group(1))
        shown = share_of(driver, name)
        if resumed < share or shown is None or shown < share:
            raise Failure(f"'{name}' resumed at {resumed}% (row: {shown}%), below the {share}% kept")
        print(f"resumed at {resumed}%")
        check_status(driver, "^Press Start to go on with " + re.escape(name) + f" \\({resumed}%\\)$", 5)
    else:
        for pattern in [r"^A file: 1 kept frame failed its check and will be received again\.$",
                        r"^A file: 2 codes kept, waiting for its name\.$",
                        "^" + re.escape(name) + r": 1 kept record could not be read and was dropped; "
                        r"the rest is resumed\.$",
                        r"^lost\.bin: the received file kept on this device could not be read and was "
                        r"dropped; it is received again\.$"]:
            wait_for_note(driver, pattern)
        if note_matching(driver, "resumed at"):
            raise Failure(f"a file without its header is said to be resumed: {describe_page(driver)}")
    driver.find_element(By.ID, "start").click()
    check_files(driver, expect_dir, timeout_s, downloads)
    if note_matching(driver, "resumed at"):
        raise Failure(f"the resumed line stays after the file arrived: {describe_page(driver)}")


def measure(driver, seconds):
    """Prints the decode rate over `seconds`, after a few seconds of warm-up."""
    sample = "return [performance.now(), window.qrbeam_stats]"
    time.sleep(5)
    t0, s0 = driver.execute_script(sample)
    time.sleep(seconds)
    t1, s1 = driver.execute_script(sample)
    span = (t1 - t0) / 1000
    processed = s1['processed'] - s0['processed']
    # A page from before the worker reported its time has no worker_ms.
    busy = s1.get('worker_ms', 0) - s0.get('worker_ms', 0)
    worker_ms = busy / processed if processed else 0
    print(f"read/s {(s1['read'] - s0['read']) / span:.1f} "
          f"processed/s {processed / span:.1f} "
          f"decoded/s {(s1['decoded'] - s0['decoded']) / span:.1f} "
          f"first-decoded-ms {s1['first_decoded_ms']} decoder-ready-ms {s1['ready_ms']} "
          f"worker-ms {worker_ms:.1f} accepted {s1['accepted']} "
          f"distinct {s1.get('distinct')} recovered {s1.get('recovered')}")


def descendants(pid):
    """The ids of every process below pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def renderers(root_pid):
    """The renderer processes (the page and its worker) below root_pid."""
    found = []
    for pid in descendants(root_pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"--type=renderer" in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


class Slowdown:
    """Stops and resumes the browser's renderer processes in a fixed duty cycle
    (running 1/factor of each period), as cpulimit does, so the page runs
    about `factor` times slower, as on a phone's slower processor. The camera,
    in another process, keeps its rate."""

    def __init__(self, root_pid, factor, period_s=0.04):
        self.root_pid, self.factor, self.period_s = root_pid, factor, period_s
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def signal(self, pids, sig):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass

    def run(self):
        pids, looked = [], 0.0
        while self.running:
            if time.monotonic() - looked > 1:
                pids, looked = renderers(self.root_pid), time.monotonic()
            self.signal(pids, signal.SIGCONT)
            time.sleep(self.period_s / self.factor)
            self.signal(pids, signal.SIGSTOP)
            time.sleep(self.period_s * (self.factor - 1) / self.factor)
        self.signal(renderers(self.root_pid), signal.SIGCONT)

    def stop(self):
        self.running = False
        self.thread.join()


def time_first_file(driver, timeout_s):
    """Prints the time from the click on Start to the first Save link."""
    t0 = time.monotonic()
    wait_until(driver, "a first file",
               lambda: driver.find_elements(By.CSS_SELECTOR, "#files a[download]"), timeout_s)
    print(f"first-file-ms {round((time.monotonic() - t0) * 1000)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--site", help="page folder to serve on 127.0.0.1")
    parser.add_argument("--file", help="single-file page to open as file://")
    parser.add_argument("--video", help="y4m file for the fake camera")
    parser.add_argument("--query", default="", help="appended to the page's URL, e.g. ?frames=bitmap")
    parser.add_argument("--camera", choices=["video", "none", "denied"], default="video")
    parser.add_argument("--expect-status", help="a pattern the status line must come to match")
    parser.add_argument("--expect", help="folder of the files that were sent")
    parser.add_argument("--timeout", type=float, default=120, help="seconds to wait for them")
    parser.add_argument("--seconds", type=float, help="measure for this long instead")
    parser.add_argument("--slowdown", type=float,
                        help="with --seconds: run the page's processes this many times slower")
    parser.add_argument("--storage", choices=["resume", "kept_file", "full", "damaged", "old_data"],
                        help="check what the page keeps across a reload (storage_case)")
    parser.add_argument("--name", default="first report.pdf",
                        help="the file a --storage case reloads in the middle of")
    parser.add_argument("--quota", type=int,
                        help="the storage quota of the page's origin, in bytes")
    parser.add_argument("--offline", action="store_true",
                        help="check it is installable, then receive with the server stopped")
    parser.add_argument("--phone", choices=["portrait", "landscape"],
                        help="a phone's screen; checks the layout while receiving and when done")
    parser.add_argument("--stop-camera", action="store_true",
                        help="end the camera's track mid-file, then press Start again")
    parser.add_argument("--expect-seen", help="a pattern the list of files must show meanwhile")
    parser.add_argument("--expect-listed", help="a pattern the list of files must show at the end")
    parser.add_argument("--expect-recovered", action="store_true",
                        help="some camera frame must have been read from a mix")
    parser.add_argument("--expect-note", help="a pattern one of the page's lines must match, once")
    parser.add_argument("--check-released", action="store_true",
                        help="saved files' memory must be let go afterwards")
    parser.add_argument("--look", action="store_true",
                        help="with --phone portrait: axe-core and the layout in each state (page_look.py)")
    parser.add_argument("--screenshots", help="folder for screenshots, receiving and done")
    parser.add_argument("--progress", type=int, metavar="MIN_SHOWN",
                        help="check the times left shown (at least MIN_SHOWN) and the done state")
    parser.add_argument("--first-file", action="store_true",
                        help="print the time from Start to the first file instead")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="qrbeam-page-")
    downloads = os.path.join(scratch, "downloads")
    os.mkdir(downloads)
    server = None
    driver = None
    try:
        if args.site:
            server, url = serve(args.site)
        else:
            url = "file://" + os.path.abspath(args.file)
        driver = start_browser(args.video and os.path.abspath(args.video),
                               os.path.join(scratch, "profile"), args.camera, args.phone)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        if args.quota is not None:
            driver.execute_cdp_cmd("Storage.overrideQuotaForOrigin",
                                   {"origin": url.rsplit("/", 1)[0], "quotaSize": args.quota})
        if args.look:
            page_look.fake_share(driver)
        driver.get(url + args.query)
        if args.look:
            page_look.look_case(sys.modules[__name__], driver, args.expect, args.timeout, downloads,
                                args.screenshots)
            check_requests_stay_local(driver, url.rsplit("/", 1)[0] + "/")
            return 0
        if args.storage == "old_data":
            old_data_case(driver)
            return 0
        if args.storage:
            storage_case(driver, args.storage, args.name, args.expect, args.timeout, downloads)
            check_requests_stay_local(driver, url.rsplit("/", 1)[0] + "/")
            return 0
        if args.offline:
            go_offline(driver, server)
            server = None
        if args.progress is not None:
            driver.execute_script(WATCH_PROGRESS)
        driver.find_element(By.ID, "start").click()
        shots = f"page-{args.phone or 'desktop'}"
        if args.expect_status:
            check_status(driver, args.expect_status, args.timeout)
        elif args.seconds:
            slow = args.slowdown and args.slowdown > 1 and Slowdown(driver.service.process.pid, args.slowdown)
            try:
                measure(driver, args.seconds)
            finally:
                if slow:
                    slow.stop()
        elif args.first_file:
            time_first_file(driver, args.timeout)
        else:
            if args.phone:
                check_receiving_layout(driver)
                screenshot(driver, args.screenshots, f"{shots}-receiving")
            if args.stop_camera:
                check_camera_loss(driver)
            urls = check_files(driver, args.expect, args.timeout, downloads, args.phone,
                               args.expect_seen)
            if args.expect_listed:
                check_listed(driver, args.expect_listed)
            if args.expect_recovered:
                check_recovered(driver)
            if args.expect_note:
                check_note_once(driver, args.expect_note)
            if args.progress is not None:
                check_times_left(driver, args.progress)
                check_done(driver, len(urls), 90)
            if args.screenshots:
                driver.execute_script("document.activeElement.blur()")
                screenshot(driver, args.screenshots, f"{shots}-done")
            if args.check_released:
                check_released(driver, urls)
            check_requests_stay_local(driver, url.rsplit("/", 1)[0] + "/")
        return 0
    except Failure as e:
        print(f"page_driver: {e}", file=sys.stderr)
        for entry in driver.get_log("browser") if driver else []:
            print(f"  console: {entry['message']}", file=sys.stderr)
        return 1
    finally:
        if driver:
            driver.quit()
        if server:
            server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
