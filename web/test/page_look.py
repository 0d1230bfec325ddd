# SPDX-License-Identifier: MIT
"""The page's look on a phone, state by state, for page_driver.py --look.

Walks the page through its states (idle, receiving, files listed, Details
open, then the same screen held sideways) and in each runs axe-core
(web/node_modules/axe-core, put into the page through WebDriver, which the
page's Content-Security-Policy does not govern), a check that no number
on the screen is split from its unit by a line break, and one that every
control shown is at least 44 px high. Also: Save all and Share all while
more than one file is listed and one is unsaved, the Details panel clear of
the aiming frame with its text at least 14 px, and optional screenshots of
each state (web/tools/page-screenshots runs that). The driver passes itself
in as `pd` for its helpers and its Failure.
"""
import os
import re

from selenium.webdriver.common.by import By

AXE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "node_modules",
                          "axe-core", "axe.min.js")
# Impacts that fail the check; the others are printed.
FAILING_IMPACTS = ("serious", "critical")

RUN_AXE = """
const done = arguments[arguments.length - 1];
// The visible label in the accessible name is an experimental rule: asked for.
axe.run(document, {resultTypes: ['violations'], rules: {'label-content-name-mismatch': {enabled: true}}}).then((results) => done(results.violations.map((v) => ({
    id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 4),
}))), (error) => done(String(error)));
"""

# Each shown number with its unit (a size, a share, a time, a rate), or a
# dash with the number after it ("- 47%"), that a line break splits: [text,
# element id or tag] of each.
BROKEN_NUMBERS = r"""
const pattern = new RegExp([
    String.raw`\d+(?:[.,]\d+)?(?:[ \u00a0]?(?:%|bytes|KB|MB|GB|s|min|px|pictures?|frames?|codes?|pixels?)(?!\w)|\/s)`,
    String.raw`-[\u2060]?[ \u00a0]\d+`].join('|'), 'g');
const broken = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (const match of node.data.matchAll(pattern)) {
        const range = document.createRange();
        range.setStart(node, match.index);
        range.setEnd(node, match.index + match[0].length);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        if (rects.some((r) => r.top >= rects[0].bottom - 1)) {
            const owner = node.parentElement.closest('[id]');
            broken.push([match[0], owner ? owner.id : node.parentElement.tagName]);
        }
    }
}
return broken;
"""

# Text shown in #details under 14 px: [text, px] of each.
SMALL_DETAILS_TEXT = """
const small = [];
const walker = document.createTreeWalker(document.getElementById('details'), NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const range = document.createRange();
    range.selectNodeContents(node);
    const px = parseFloat(getComputedStyle(node.parentElement).fontSize);
    if (node.data.trim() && range.getClientRects().length > 0 && px < 14) {
        small.push([node.data.trim().slice(0, 40), px]);
    }
}
return small;
"""

# Each control shown that is less than 44 px high: [its text, px] of each.
SMALL_CONTROLS = """
return [...document.querySelectorAll('button, .button, summary, #zoom-control')]
    .filter((e) => e.getClientRects().length > 0)
    .map((e) => [e.textContent.trim() || e.id, e.getBoundingClientRect().height])
    .filter(([, px]) => px < 44);
"""

# Stands in for a browser that shares files (headless Chromium on Linux does
# not): every share is recorded in window.qrbeam_shared.
FAKE_SHARE = """
Object.defineProperty(Navigator.prototype, 'canShare', {configurable: true,
    value: (data) => !!data && Array.isArray(data.files) && data.files.length > 0});
Object.defineProperty(Navigator.prototype, 'share', {configurable: true, value: (data) => {
    (window.qrbeam_shared = window.qrbeam_shared || []).push(data.files.map((f) => f.name));
    return Promise.resolve();
}});
"""


def fake_share(driver):
    """Called before the page loads: Share and Share all appear."""
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": FAKE_SHARE})


class Look:
    def __init__(self, pd, driver, shots, phone):
        self.pd, self.driver, self.shots, self.phone = pd, driver, shots, phone
        self.counts = {}  # state -> {impact: violations}
        try:
            with open(AXE_SCRIPT, encoding="utf-8") as f:
                self.axe = f.read()
        except OSError as e:
            self.fail(f"cannot read axe-core ({e.strerror}): run scripts/install-web-deps")
        driver.set_script_timeout(120)

    def fail(self, text):
        raise self.pd.Failure(text)

    def check_state(self, state):
        """axe-core and the numbers' line breaks, in the page as it is now."""
        driver = self.driver
        if not driver.execute_script("return typeof window.axe === 'object'"):
            driver.execute_script(self.axe)
        violations = driver.execute_async_script(RUN_AXE)
        if isinstance(violations, str):
            self.fail(f"axe-core did not run ({state}): {violations}")
        counts = {}
        for v in violations:
            counts[v["impact"]] = counts.get(v["impact"], 0) + 1
            print(f"  axe ({state}): {v['impact']} {v['id']}: {', '.join(v['nodes'])}")
        self.counts[state] = counts
        print(f"axe-core, {state}: " + (", ".join(f"{n} {i}" for i, n in sorted(counts.items()))
                                         or "no violations"))
        failing = [v for v in violations if v["impact"] in FAILING_IMPACTS]
        if failing:
            self.fail(f"axe-core finds {len(failing)} serious or critical violations ({state}): "
                      + "; ".join(f"{v['id']} at {', '.join(v['nodes'])}" for v in failing))
        broken = driver.execute_script(BROKEN_NUMBERS)
        if broken:
            self.fail(f"a number is split from its unit across lines ({state}): {broken}")
        small = driver.execute_script(SMALL_CONTROLS)
        if small:
            self.fail(f"controls less than 44 px high ({state}): {small}")

    def shoot(self, name):
        if self.shots:
            self.driver.execute_script("document.activeElement && document.activeElement.blur()")
            self.pd.screenshot(self.driver, self.shots, f"page-{self.orientation()}-{name}")

    def orientation(self):
        width, height = self.pd.viewport(self.driver)
        return "landscape" if width > height else "portrait"

    def turn(self, orientation):
        """Holds the phone the other way (its screen's size swapped)."""
        width, height = self.pd.PHONE if orientation == "portrait" else self.pd.PHONE[::-1]
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True,
            "screenOrientation": {"type": f"{orientation}Primary",
                                  "angle": 0 if orientation == "portrait" else 90}})
        self.pd.wait_until(self.driver, f"the page laid out {orientation}",
                           lambda: self.orientation() == orientation, 10)

    def visible(self, element_id):
        return self.driver.find_element(By.ID, element_id).is_displayed()

    def check_both_all_buttons(self, shown, why):
        state = [self.visible("save-all"), self.visible("share-all")]
        if state != [shown, shown]:
            self.fail(f"{why}: Save all and Share all shown {state}, expected {shown}")

    def wait_time_left(self, timeout_s):
        """For the screenshot: a file in progress with its time left, if one
        comes before the file does."""
        def shown():
            if not self.pd.receiving_row(self.driver):
                return "the file came"
            return re.search(r"\bleft\b", self.pd.page_text(self.driver, "transfers")) and "shown"
        return self.pd.poll(shown, timeout_s) == "shown"

    def check_details(self):
        """Details open: beside or below the aiming frame, never over it, on
        the screen, its text at least 14 px, the capture report folded."""
        driver = self.driver
        aim = self.pd.rect_of(driver, driver.find_element(By.ID, "aim"))
        details = driver.find_element(By.ID, "details")
        box = self.pd.rect_of(driver, details)
        overlap = min(aim[2], box[2]) - max(aim[0], box[0]), min(aim[3], box[3]) - max(aim[1], box[1])
        if overlap[0] > 0 and overlap[1] > 0:
            self.fail(f"Details at {box} covers the aiming frame at {aim} ({self.orientation()})")
        if not self.pd.inside_viewport(driver, details):
            self.fail(f"Details at {box} is off the screen {self.pd.viewport(driver)}")
        small = driver.execute_script(SMALL_DETAILS_TEXT)
        if small:
            self.fail(f"text in Details under 14 px: {small}")
        advice = self.pd.page_text(driver, "advice")
        rate = self.pd.page_text(driver, "rate")
        # The camera is off once every file is in.
        if not advice or not re.match(r"Reading \d+\u00a0pictures a second|No pictures from the camera",
                                      rate):
            self.fail(f"Details does not lead with advice and the rate: '{advice}' / '{rate}'")
        if driver.find_element(By.ID, "report").get_attribute("open") is not None:
            self.fail("the capture report is not folded")
        print(f"Details ({self.orientation()}) at {box}, aim at {aim}: {advice} / {rate}")

    def save_and_share(self, expect_dir, downloads):
        """Files listed, none saved: Save all and Share all (which shares them
        all); once one is saved the other still waits, so both stay; Save all
        saves it, and they go."""
        driver, pd = self.driver, self.pd
        names = sorted(os.listdir(expect_dir))
        self.check_both_all_buttons(True, f"{len(names)} files listed, none saved")
        driver.find_element(By.ID, "share-all").click()
        shared = pd.wait_until(driver, "Share all to share", lambda: driver.execute_script(
            "return window.qrbeam_shared && window.qrbeam_shared[0]"), 10)
        if sorted(shared) != names:
            self.fail(f"Share all shared {shared}, expected {names}")
        links = driver.find_elements(By.CSS_SELECTOR, "#files a[download]")
        got = [pd.download(driver, links[0], downloads)]
        self.check_both_all_buttons(True, "one of two files saved")
        driver.find_element(By.ID, "save-all").click()
        other = [n for n in names if n != got[0][0]][0]
        path = os.path.join(downloads, other)
        pd.wait_until(driver, f"Save all to save '{other}'", lambda: os.path.exists(path)
                      and not os.path.exists(path + ".crdownload"), 30)
        for name in names:
            with open(os.path.join(downloads, name), "rb") as a, \
                    open(os.path.join(expect_dir, name), "rb") as b:
                if a.read() != b.read():
                    self.fail(f"'{name}' differs from the file sent")
        self.check_both_all_buttons(False, "every file saved")
        print(f"Share all shared {shared}; Save all saved '{other}' after '{got[0][0]}'")

    def wait_done(self, timeout_s):
        """For the screenshot: the page's done state, where the page has one."""
        status = self.driver.find_element(By.ID, "status")
        return self.pd.poll(lambda: status.get_attribute("data-state") == "done", timeout_s) is not None


def look_case(pd, driver, expect_dir, timeout_s, downloads, shots):
    """The page held upright, state by state (module note); shots: a folder
    for screenshots of each state, or None."""
    look = Look(pd, driver, shots, "portrait")
    pd.wait_until(driver, "the decoder ready", lambda: driver.execute_script(
        "return window.qrbeam_stats.ready_ms !== null"), 60)
    look.check_state("idle")
    look.shoot("idle")

    driver.find_element(By.ID, "start").click()
    pd.wait_until(driver, "a file in progress", lambda: pd.receiving_row(driver), timeout_s)
    look.check_state("receiving")
    if shots:
        if not look.wait_time_left(30):
            print("no time left shown before the file came")
        # Details pictured while the camera reads codes: its advice and rate
        # are live then.
        look.shoot("receiving")
        look.turn("landscape")
        look.shoot("receiving")
        driver.find_element(By.ID, "details-switch").click()
        look.shoot("details")
        look.turn("portrait")
        look.shoot("details")
        driver.find_element(By.ID, "details-switch").click()

    count = len(os.listdir(expect_dir))
    pd.wait_for_files(driver, count, timeout_s)
    look.check_state("files listed")
    look.shoot("files")
    if shots:
        if look.wait_done(60):
            look.shoot("done")
        else:
            print("the page shows no done state")
    look.save_and_share(expect_dir, downloads)

    driver.find_element(By.ID, "details-switch").click()
    look.check_details()
    look.check_state("Details open")
    driver.find_element(By.CSS_SELECTOR, "#report summary").click()
    look.check_state("Details open, the report unfolded")
    driver.find_element(By.CSS_SELECTOR, "#report summary").click()
    look.turn("landscape")
    look.check_details()
    look.check_state("Details open, sideways")
    totals = {}
    for counts in look.counts.values():
        for impact, n in counts.items():
            totals[impact] = totals.get(impact, 0) + n
    print("axe-core over every state: " + (", ".join(f"{n} {i}" for i, n in sorted(totals.items()))
                                           or "no violations"))
