# SPDX-License-Identifier: MIT
"""The three browser engines the page is tested in, behind one small face.

Chromium through Debian's chromedriver and WebKitGTK (its MiniBrowser)
through WebKitWebDriver, both with selenium; Firefox ESR through its own
Marionette protocol (no driver program is packaged for it), spoken here in a
few lines. Each engine object offers get, refresh, execute (a script's
return value), execute_async (the script calls its last argument), logs and
quit: everything a test does goes through scripts in the page, so the three
behave alike. WebKitGTK needs an X server: start_engine starts its own
Xvfb (-displayfd) for it and stops it on quit.
"""
import json
import os
import shutil
import socket
import subprocess
import time

ENGINES = ("chromium", "firefox", "webkit")
MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser"


class Engine_error(Exception):
    pass


class Selenium_engine:
    """Chromium or WebKitGTK through selenium."""

    def __init__(self, driver, cleanup=None, log_path=None):
        self.driver = driver
        self.cleanup = cleanup
        self.log_path = log_path  # where the browser writes its console

    def get(self, url):
        self.driver.get(url)

    def refresh(self):
        self.driver.refresh()

    def execute(self, script, *args):
        return self.driver.execute_script(script, *args)

    def execute_async(self, script, *args):
        return self.driver.execute_async_script(script, *args)

    def logs(self):
        if self.log_path:
            with open(self.log_path, errors="replace") as f:
                return f.read().splitlines()[-40:]
        return [entry["message"] for entry in self.driver.get_log("browser")]

    def quit(self):
        try:
            self.driver.quit()
        finally:
            if self.cleanup:
                self.cleanup()


def start_chromium(profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-dev-shm-usage", "--allow-file-access-from-files",
                 "--autoplay-policy=no-user-gesture-required", f"--user-data-dir={profile}"]:
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_script_timeout(60)
    return Selenium_engine(driver)


def start_xvfb(scratch):
    """An X server of our own; returns (process, display)."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=[write_end],
                            stderr=open(os.path.join(scratch, "xvfb.log"), "w"))
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        xvfb.kill()
        raise Engine_error("Xvfb did not start")
    return xvfb, f":{number}"


def stop_process(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, timeout_s=120):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Engine_error(f"{what} exited with status {process.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise Engine_error(f"{what} did not listen on port {port} within {timeout_s} s")


def start_webkit(scratch):
    from selenium import webdriver
    xvfb, display = start_xvfb(scratch)
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:",
               WEBKIT_DISABLE_COMPOSITING_MODE="1", XDG_CACHE_HOME=os.path.join(scratch, "cache"),
               XDG_DATA_HOME=os.path.join(scratch, "data"))
    port = free_port()
    log = open(os.path.join(scratch, "webkit.log"), "w")
    driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                      stdout=log, stderr=subprocess.STDOUT)

    def cleanup():
        stop_process(driver_process)
        stop_process(xvfb)
    try:
        wait_for_port(port, driver_process, "WebKitWebDriver")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = MINIBROWSER
        for flag in ["--automation", "--enable-media-stream=true",
                     "--enable-write-console-messages-to-stdout=true"]:
            options.add_argument(flag)
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        driver.set_script_timeout(60)
    except Exception:
        cleanup()
        raise
    return Selenium_engine(driver, cleanup, log.name)


class Marionette_engine:
    """Firefox ESR spoken to in its Marionette protocol: messages are JSON
    arrays [0, id, command, parameters] sent as "LENGTH:JSON", answered by
    [1, id, error, result]."""

    def __init__(self, process, port):
        self.process = process
        self.sock = socket.create_connection(("127.0.0.1", port), 30)
        self.buffer = b""
        self.next_id = 0
        self.receive()  # the greeting: {"applicationType": "gecko", ...}
        self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {
            "acceptInsecureCerts": True, "timeouts": {"script": 60000},
            "unhandledPromptBehavior": "accept"}}})

    def receive(self):
        while b":" not in self.buffer:
            self.read_more()
        length, _, rest = self.buffer.partition(b":")
        self.buffer = rest
        while len(self.buffer) < int(length):
            self.read_more()
        message, self.buffer = self.buffer[:int(length)], self.buffer[int(length):]
        return json.loads(message)

    def read_more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise Engine_error("Firefox closed the Marionette connection")
        self.buffer += chunk

    def command(self, name, parameters=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, name, parameters or {}]).encode()
        self.sock.sendall(str(len(body)).encode() + b":" + body)
        while True:
            reply = self.receive()
            if reply[0] == 1 and reply[1] == self.next_id:
                break
        if reply[2]:
            error = reply[2]
            raise Engine_error(f"{name}: {error.get('error')}: {error.get('message')}")
        result = reply[3]
        return result.get("value") if isinstance(result, dict) else result

    def get(self, url):
        self.command("WebDriver:Navigate", {"url": url})

    def refresh(self):
        self.command("WebDriver:Refresh")

    def execute(self, script, *args):
        return self.command("WebDriver:ExecuteScript", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.command("WebDriver:ExecuteAsyncScript", {"script": script, "args": list(args)})

    def logs(self):
        return []

    def quit(self):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (Engine_error, OSError):
            pass
        self.sock.close()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            stop_process(self.process)


FIREFOX_PREFS = {
    "marionette.port": 0,  # any free port, written to MarionetteActivePort
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "datareporting.policy.dataSubmissionEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "app.update.disabledForTesting": True,
    "browser.aboutwelcome.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "dom.disable_beforeunload": True,
    "media.autoplay.default": 0,
    "security.fileuri.strict_origin_policy": False,
}


def start_firefox(profile):
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in FIREFOX_PREFS.items():
            f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    port_file = os.path.join(profile, "MarionetteActivePort")
    process = subprocess.Popen(["firefox-esr", "--headless", "--marionette", "--no-remote",
                                "--profile", profile], stdout=subprocess.DEVNULL,
                               stderr=open(profile + ".log", "w"))
    # A loaded machine can take long to start a browser; the loop ends as soon as it is up.
    deadline = time.monotonic() + 120
    while not (os.path.exists(port_file) and open(port_file).read().strip()):
        if process.poll() is not None or time.monotonic() > deadline:
            stop_process(process)
            raise Engine_error("Firefox did not open its Marionette port")
        time.sleep(0.1)
    try:
        return Marionette_engine(process, int(open(port_file).read()))
    except Exception:
        stop_process(process)
        raise


def start_engine(name, scratch):
    """Starts `name` (one of ENGINES) with a fresh profile under scratch."""
    profile = os.path.join(scratch, f"{name}-profile")
    if name == "chromium":
        return start_chromium(profile)
    if name == "firefox":
        return start_firefox(profile)
    if name == "webkit":
        return start_webkit(scratch)
    raise Engine_error(f"unknown engine '{name}' (one of {', '.join(ENGINES)})")


if __name__ == "__main__":
    import sys
    scratch = "/tmp/engines-probe"
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    engine = start_engine(sys.argv[1], scratch)
    try:
        engine.get(sys.argv[2] if len(sys.argv) > 2 else "about:blank")
        print(engine.execute(sys.argv[3] if len(sys.argv) > 3 else "return navigator.userAgent"))
    finally:
        engine.quit()
