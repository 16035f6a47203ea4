#!/usr/bin/python3
"""The main window in headless Chromium, between two real profiles on loopback.

    window_browser_test.py DOVRANE SCREENSHOT_FOLDER

A sender and a recipient profile each get their own `dovrane serve` (servant
on 127.0.0.1): the sender's is started by `dovrane window` itself, the
recipient's by the test. The browser drops files on the sender's page, copies
the slip, picks it up in the recipient's page and follows both lists; the
guard's rules are tried with plain HTTP requests. Every main view is saved as
a screenshot in SCREENSHOT_FOLDER and checked by its visible text.
Exit 77 (skipped) when Chromium, its driver or Selenium is missing.
"""

import filecmp
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as error:  # pragma: no cover - a machine without the package
    print(f"skipped: Selenium is missing ({error}); install python3-selenium")
    sys.exit(77)
for needed in (CHROMIUM, DRIVER):
    if not os.access(needed, os.X_OK):
        print(f"skipped: {needed} is missing; install chromium and chromium-driver")
        sys.exit(77)

PROGRAM = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build-test/bin/dovrane"
SHOTS = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else "browser-screenshots"
WAIT = 60  # seconds for anything the page does
# A folder of programs put first on the daemons' PATH: its xdg-open notes
# what it was asked to open instead of opening anything on this machine.
FAKE_BIN = None


def environment(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANG", "LANGUAGE")
           and not k.startswith("LC_")}
    env["LANG"] = "C.UTF-8"
    if FAKE_BIN:
        env["PATH"] = FAKE_BIN + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env.update(extra)
    return env


def dovrane(profile, *arguments, env=None, check=True):
    run = subprocess.run([PROGRAM, "--profile", profile, *arguments], capture_output=True,
                         text=True, env=env or environment(), timeout=120)
    if check and run.returncode != 0:
        raise AssertionError(f"dovrane {' '.join(arguments)}: {run.returncode}\n{run.stderr}")
    return run


class Profile:
    """A profile whose folders all lie in the test's own folder."""

    def __init__(self, root, name):
        self.dir = os.path.join(root, name)
        self.folders = {}
        for kind in ("archive", "download", "extract", "default"):
            folder = os.path.join(root, f"{name}-{kind}")
            os.makedirs(folder)
            self.folders[kind] = folder
            dovrane(self.dir, "config", f"dovrane.parcel.{kind}.directory", folder)
        dovrane(self.dir, "config", "dovrane.servant.address", "127.0.0.1")
        dovrane(self.dir, "config", "dovrane.servant.portmapping", "false")
        self.serve = None  # a serve the test started itself
        self.pid = None    # the serve's pid, however it was started
        self.url = None
        self.port = None
        self.token = None
        self.key = None

    def take_url(self, output):
        match = re.search(r"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)#key=([0-9a-f]+))", output)
        if not match:
            raise AssertionError(f"no window URL in: {output}")
        self.url, self.port, self.token, self.key = (match.group(1), int(match.group(2)), match.group(3),
                                                      match.group(4))

    def stop(self):
        if self.pid:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            deadline = time.time() + 30
            while time.time() < deadline:
                try:
                    os.kill(self.pid, 0)
                except ProcessLookupError:
                    break
                if self.serve and self.serve.poll() is not None:
                    break
                time.sleep(0.05)
        if self.serve:
            self.serve.wait(timeout=30)


def request(profile, method, path, body=None, headers=None, host=None):
    """A plain HTTP request to a profile's window: (status, headers, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", profile.port, timeout=20)
    connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    connection.putheader("Host", host or f"127.0.0.1:{profile.port}")
    for name, value in (headers or {}).items():
        connection.putheader(name, value)
    data = body.encode() if isinstance(body, str) else body
    if data is not None:
        connection.putheader("Content-Length", str(len(data)))
    connection.endheaders(data)
    response = connection.getresponse()
    result = (response.status, dict(response.getheaders()), response.read().decode("utf-8", "replace"))
    connection.close()
    return result


def cookie(profile, token=None):
    return f"dovrane_window_{profile.port}={token or profile.token}"


def op(profile, name, args=None):
    """An operation through the window's API, as the page sends it."""
    status, _, body = request(profile, "POST", "/api/op", json.dumps({"op": name, "args": args or {}}),
                              {"Cookie": cookie(profile), "X-Dovrane-CSRF": profile.token, "X-Dovrane-Key": profile.key,
                               "Origin": f"http://127.0.0.1:{profile.port}",
                               "Content-Type": "application/json"})
    if status != 200:
        raise AssertionError(f"{name}: {status} {body}")
    lines = [json.loads(line) for line in body.splitlines() if line.strip()]
    return lines[-1]


class WindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)
        cls.root = tempfile.mkdtemp(prefix="dovrane-browser-")
        cls.started = time.time()
        global FAKE_BIN
        FAKE_BIN = os.path.join(cls.root, "bin")
        os.makedirs(FAKE_BIN)
        cls.opened = os.path.join(cls.root, "opened.txt")
        opener = os.path.join(FAKE_BIN, "xdg-open")
        with open(opener, "w") as out:
            out.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{cls.opened}'\n")
        os.chmod(opener, 0o755)
        cls.sender = Profile(cls.root, "sender")
        cls.recipient = Profile(cls.root, "recipient")
        cls.german = Profile(cls.root, "german")
        cls.profiles = [cls.sender, cls.recipient, cls.german]
        try:
            # The sender's daemon is started by the window command itself.
            opened = dovrane(cls.sender.dir, "window")
            pid = re.search(r"Started dovrane serve for this profile \(pid (\d+)", opened.stdout)
            if not pid:
                raise AssertionError(f"dovrane window started no serve: {opened.stdout}{opened.stderr}")
            cls.sender.pid = int(pid.group(1))
            cls.sender.take_url(opened.stdout)
            # The recipient's runs already; the window command only asks it.
            cls.start_serve(cls.recipient, environment())
            opened = dovrane(cls.recipient.dir, "window")
            assert "Started dovrane serve" not in opened.stdout, opened.stdout
            cls.recipient.take_url(opened.stdout)
            cls.start_serve(cls.german, environment(LANG="de_DE.UTF-8"))
            # On a desktop the browser is handed a file of the owner's, which
            # sends it on to the window: the German page is opened that way.
            dovrane(cls.german.dir, "window", env=environment(LANG="de_DE.UTF-8", DISPLAY=":7"))
            launcher = os.path.join(cls.german.dir, "daemon", "window.html")
            with open(launcher) as page:
                cls.german.take_url(page.read())
            cls.german.url = "file://" + launcher

            options = webdriver.ChromeOptions()
            options.binary_location = CHROMIUM
            for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage",
                             "--window-size=1200,1000", "--no-first-run", "--disable-gpu",
                             "--disable-extensions", "--lang=en-US"):
                options.add_argument(argument)
            options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            cls.driver = webdriver.Chrome(service=Service(DRIVER), options=options)
            cls.driver.set_script_timeout(WAIT)
            for profile in cls.profiles:
                cls.driver.execute_cdp_cmd("Browser.grantPermissions", {
                    "origin": f"http://127.0.0.1:{profile.port}",
                    "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_serve(cls, profile, env):
        profile.serve = subprocess.Popen([PROGRAM, "--profile", profile.dir, "serve"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        profile.pid = profile.serve.pid
        deadline = time.time() + WAIT
        while not os.path.exists(os.path.join(profile.dir, "daemon", "control.sock")):
            if profile.serve.poll() is not None or time.time() > deadline:
                raise AssertionError(f"dovrane serve for {profile.dir} did not start")
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        driver = getattr(cls, "driver", None)
        if driver:
            driver.quit()
        for profile in getattr(cls, "profiles", []):
            profile.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
        print(f"browser suite: {time.time() - cls.started:.1f} s", file=sys.stderr)

    # ---- helpers ----------------------------------------------------------------

    def open_page(self, profile, view="parcels"):
        """The profile's page in a tab of its own (made once), on `view`."""
        handles = getattr(self.__class__, "handles", {})
        self.__class__.handles = handles
        if profile.dir not in handles:
            if handles:
                self.driver.switch_to.new_window("tab")
            self.driver.get(profile.url)
            handles[profile.dir] = self.driver.current_window_handle
        else:
            self.driver.switch_to.window(handles[profile.dir])
        self.wait_for(lambda d: d.find_element(By.ID, "live").text != "")
        self.driver.find_element(By.CSS_SELECTOR, f'#views button[data-view="{view}"]').click()
        return self.driver

    def wait_for(self, predicate, timeout=WAIT):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(predicate)
        except Exception as error:
            # What the page said, for the failure's message.
            self.shot("failure")
            for entry in self.driver.get_log("browser"):
                print("browser:", entry, file=sys.stderr)
            raise AssertionError(f"waited {timeout} s in vain; the page shows errors "
                                 f"{self.errors_shown()} and says: {self.driver.find_element(By.TAG_NAME, 'main').text[:1500]}") from error

    def visible(self, element_id):
        return self.driver.find_element(By.ID, element_id).text

    def wait_text(self, element_id, text, timeout=WAIT):
        self.wait_for(lambda d: text in d.find_element(By.ID, element_id).text, timeout)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(SHOTS, f"{name}.png"))

    def errors_shown(self):
        return [p.text for p in self.driver.find_elements(By.CSS_SELECTOR, "#errors p")]

    def dismiss_errors(self):
        for dismiss in self.driver.find_elements(By.CSS_SELECTOR, "#errors p button"):
            dismiss.click()

    # ---- the guard ------------------------------------------------------------------

    def test_01_guard_refuses_foreign_requests_and_changes_nothing(self):
        s = self.sender
        own = f"http://127.0.0.1:{s.port}"
        change = json.dumps({"op": "config", "args": {"key": "dovrane.parcel.keep.expired", "value": "true"}})
        cases = [
            ("no token", "GET", "/", None, {}, None),
            ("no token on a file", "GET", "/window.js", None, {}, None),
            ("another token in the URL", "GET", "/?token=" + "0" * 64, None, {}, None),
            ("another token in the cookie", "GET", "/", None, {"Cookie": cookie(s, "f" * 64)}, None),
            ("a foreign Host", "GET", "/", None, {"Cookie": cookie(s)}, f"rebound.example:{s.port}"),
            ("a foreign Host with the right token in the URL", "GET", f"/?token={s.token}", None, {},
             f"rebound.example:{s.port}"),
            ("a foreign Origin", "GET", "/api/events", None, {"Cookie": cookie(s), "Origin": "http://evil.example"}, None),
            ("a foreign Referer", "GET", "/", None, {"Cookie": cookie(s), "Referer": "http://evil.example/x"}, None),
            ("a cross-site POST", "POST", "/api/op", change,
             {"Cookie": cookie(s), "Origin": "http://evil.example", "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key}, None),
            ("a POST without the CSRF header", "POST", "/api/op", change, {"Cookie": cookie(s), "Origin": own}, None),
            ("a POST with another CSRF header", "POST", "/api/op", change,
             {"Cookie": cookie(s), "Origin": own, "X-Dovrane-CSRF": "0" * 64}, None),
            ("a POST with the token in the URL only", "POST", f"/api/op?token={s.token}", change,
             {"Origin": own, "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key}, None),
            ("an upload without the CSRF header", "POST", "/api/staging", "", {"Cookie": cookie(s)}, None),
            ("the event stream with the cookie alone", "GET", "/api/events", None, {"Cookie": cookie(s)}, None),
            ("a POST with cookie and CSRF header but no key", "POST", "/api/op", change,
             {"Cookie": cookie(s), "Origin": own, "X-Dovrane-CSRF": s.token}, None),
            ("a POST with the key but no cookie", "POST", "/api/op", change,
             {"Origin": own, "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key}, None),
            ("a POST from another window's origin (another loopback port)", "POST", "/api/op", change,
             {"Cookie": cookie(s), "Origin": f"http://127.0.0.1:{s.port + 1}", "X-Dovrane-CSRF": s.token,
              "X-Dovrane-Key": s.key}, None),
        ]
        for name, method, path, body, headers, host in cases:
            with self.subTest(name):
                status, answer_headers, _ = request(s, method, path, body, headers, host)
                self.assertEqual(status, 403)
                self.assertNotIn("Access-Control-Allow-Origin", answer_headers)
                self.assertNotIn("Set-Cookie", answer_headers)
        # Nothing changed, and no staging folder was made.
        settings = {x["key"]: x for x in op(s, "config")["result"]["settings"]}
        self.assertFalse(settings["dovrane.parcel.keep.expired"]["set"])
        self.assertEqual(os.listdir(os.path.join(s.dir, "staging")), [])

        # The opening URL sets the cookie, and the page carries the strict headers.
        status, headers, body = request(s, "GET", f"/?token={s.token}")
        self.assertEqual(status, 200)
        self.assertIn(f'http-equiv="refresh" content="0;url=/#key={s.key}"', body)
        self.assertNotIn(s.token, body)
        self.assertIn(f"dovrane_window_{s.port}={s.token}", headers["Set-Cookie"])
        for attribute in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attribute, headers["Set-Cookie"])
        for host in (f"127.0.0.1:{s.port}", f"localhost:{s.port}", f"[::1]:{s.port}"):
            with self.subTest(host):
                status, headers, body = request(s, "GET", "/", None, {"Cookie": cookie(s)}, host)
                self.assertEqual(status, 200)
                self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
                self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
                self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
                self.assertEqual(headers["Referrer-Policy"], "no-referrer")
                self.assertNotIn("Access-Control-Allow-Origin", headers)
                self.assertIn(f'content="{s.token}"', body)
                # What the cookie alone fetches never holds the key.
                self.assertNotIn(s.key, body)
                # No inline script: every script is a file, or data that runs not.
                for tag in re.findall(r"<script\b[^>]*>", body):
                    self.assertTrue(re.search(r'\ssrc="/', tag) or 'type="application/json"' in tag, tag)
        # The folder opener opens nothing outside the profile's parcel folders.
        status, _, body = request(s, "POST", "/api/open", json.dumps({"path": "/etc"}),
                                  {"Cookie": cookie(s), "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key, "Origin": own})
        self.assertIn("is not a folder of this profile's parcels", body)
        # An upload path that climbs out of the staging folder is refused.
        batch = json.loads(request(s, "POST", "/api/staging", "", {"Cookie": cookie(s), "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key})[2])
        batch_id = batch["result"]["batch"]
        for bad in ("../escape", "a/../../escape", "/etc/passwd", "a//b", "."):
            with self.subTest(bad):
                query = urllib.parse.urlencode({"batch": batch_id, "path": bad})
                status, _, _ = request(s, "POST", f"/api/upload?{query}", "x",
                                       {"Cookie": cookie(s), "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key})
                self.assertEqual(status, 400)
        # Bodies over the bounds are refused before they are read, with a sentence.
        own_headers = {"Cookie": cookie(s), "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key}
        query = urllib.parse.urlencode({"batch": batch_id, "path": "huge.bin"})
        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=20)
        for path, length, status, said in (
                (f"/api/upload?{query}", 10 ** 15, 413, "a parcel must stay below 4 GiB"),
                ("/api/op", 13 * 1024 * 1024, 413, "the request is longer than")):
            with self.subTest(path):
                connection.putrequest("POST", path)
                for name, value in own_headers.items():
                    connection.putheader(name, value)
                connection.putheader("Content-Length", str(length))
                connection.endheaders()
                answer = connection.getresponse()
                self.assertEqual(answer.status, status)
                self.assertIn(said, answer.read().decode())
                connection.close()
        status, _, body = request(s, "POST", f"/api/upload?{query}", None, own_headers)
        self.assertEqual(status, 411)
        self.assertFalse(os.path.exists(os.path.join(s.dir, "escape")))
        self.assertFalse(os.path.exists(os.path.join(s.dir, "staging", "escape")))
        # A batch whose upload failed is given up by the page, and goes at once
        # (a new one: the refusal by the bounds above took its batch along).
        batch_id = json.loads(request(s, "POST", "/api/staging", "", own_headers)[2])["result"]["batch"]
        self.assertIn(batch_id, os.listdir(os.path.join(s.dir, "staging")))
        status, _, body = request(s, "POST", "/api/staging/remove?" + urllib.parse.urlencode({"batch": batch_id}),
                                  "", own_headers)
        self.assertEqual((status, json.loads(body)["result"]["removed"]), (200, True))
        self.assertNotIn(batch_id, os.listdir(os.path.join(s.dir, "staging")))

    # ---- uploads that go wrong ------------------------------------------------------

    def test_12_a_failed_upload_leaves_nothing_staged(self):
        s = self.sender
        own_headers = {"Cookie": cookie(s), "X-Dovrane-CSRF": s.token, "X-Dovrane-Key": s.key}
        staging = os.path.join(s.dir, "staging")

        def staged_batch():
            status, _, body = request(s, "POST", "/api/staging", "", own_headers)
            self.assertEqual(status, 200, body)
            batch = json.loads(body)["result"]["batch"]
            query = urllib.parse.urlencode({"batch": batch, "path": "first/kept.txt"})
            status, _, body = request(s, "POST", f"/api/upload?{query}", "abc", own_headers)
            self.assertEqual(status, 200, body)
            return batch

        def raw_upload(batch, path, head, body, finish=True):
            """An upload on a bare socket: the answer's text, or None when cut off."""
            query = urllib.parse.urlencode({"batch": batch, "path": path})
            lines = [f"POST /api/upload?{query} HTTP/1.1", f"Host: 127.0.0.1:{s.port}",
                     *(f"{k}: {v}" for k, v in own_headers.items()), *head, "Connection: close"]
            with socket.create_connection(("127.0.0.1", s.port), timeout=20) as raw:
                raw.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
                if not finish:
                    return None
                answer = b""
                while chunk := raw.recv(65536):
                    answer += chunk
                return answer.decode("utf-8", "replace")

        def wait_gone(batch):
            deadline = time.time() + WAIT
            while os.path.exists(os.path.join(staging, batch)) and time.time() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists(os.path.join(staging, batch)), f"{batch} is still staged")

        # A chunked body, whatever length it announces, is refused unwritten
        # (the free space is weighed for the announced length).
        batch = staged_batch()
        chunk = b"10000\r\n" + b"y" * 0x10000 + b"\r\n"
        answer = raw_upload(batch, "long.bin", ["Content-Length: 4", "Transfer-Encoding: chunked"],
                            chunk * 16 + b"0\r\n\r\n")
        self.assertIn(" 411 ", answer.split("\r\n")[0])
        self.assertFalse(os.path.exists(os.path.join(staging, batch, "long.bin")))
        # An upload abandoned midway takes its batch along, and so does a file
        # that the bounds refuse: the page gives up that send.
        batch = staged_batch()
        raw_upload(batch, "half.bin", ["Content-Length: 1000000"], b"z" * 400000, finish=False)
        wait_gone(batch)
        batch = staged_batch()
        answer = raw_upload(batch, "huge.bin", [f"Content-Length: {10 ** 15}"], b"", finish=True)
        self.assertIn("a parcel must stay below 4 GiB", answer)
        wait_gone(batch)

    # ---- sending, picking up, both lists ---------------------------------------------

    def test_02_send_by_dropping_files_and_copy_the_slip(self):
        self.__class__.originals = os.path.join(self.root, "originals")
        os.makedirs(self.originals)
        contents = {"notes.txt": b"the notes\n" * 100, "photo.bin": os.urandom(300 * 1024)}
        for name, data in contents.items():
            with open(os.path.join(self.originals, name), "wb") as out:
                out.write(data)
        driver = self.open_page(self.sender, "send")
        # A drop of two files, as the browser hands them to the page.
        driver.execute_script("""
            const files = arguments[0].map(([name, base64]) =>
              new File([Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))], name));
            const transfer = new DataTransfer();
            for (const file of files) transfer.items.add(file);
            const zone = document.getElementById('send-drop');
            zone.dispatchEvent(new DragEvent('dragover', {dataTransfer: transfer, bubbles: true, cancelable: true}));
            zone.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
        """, [[name, __import__("base64").b64encode(data).decode()] for name, data in contents.items()])
        self.wait_text("send-chosen", "notes.txt")
        name = driver.find_element(By.ID, "send-name")
        name.clear()
        name.send_keys("holiday")
        driver.find_element(By.ID, "send-go").click()
        self.wait_for(lambda d: d.find_element(By.ID, "send-slip").get_attribute("value"))
        self.assertEqual(self.errors_shown(), [])
        slip = driver.find_element(By.ID, "send-slip").get_attribute("value")
        self.assertIn("[BEGIN AMBREL DOVRANE PICKUP SLIP]", slip)
        text = self.visible("view-send")
        for expected in ("Sent “holiday”", "Pickup slip", "Copy the slip", "Download the .slip file",
                         "Next: mail the slip"):
            self.assertIn(expected, text)
        self.assertEqual(driver.find_element(By.ID, "send-download").get_attribute("download"), "holiday.slip")
        # The .slip file, downloaded as a user would.
        downloads = os.path.join(self.root, "browser-downloads")
        os.makedirs(downloads)
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
        driver.find_element(By.ID, "send-download").click()
        saved = os.path.join(downloads, "holiday.slip")
        self.wait_for(lambda d: os.path.exists(saved) and os.path.getsize(saved) > 0, 20)
        with open(saved, newline="") as file:
            # The file keeps the slip's own line breaks; the text box shows them as "\n".
            self.assertEqual(file.read().replace("\r\n", "\n"), slip)
        self.shot("send")
        # The dropped files were packed, and their staging folder went.
        self.wait_for(lambda d: os.listdir(os.path.join(self.sender.dir, "staging")) == [] or
                      all(not os.listdir(os.path.join(self.sender.dir, "staging", b))
                          for b in os.listdir(os.path.join(self.sender.dir, "staging"))), 10)
        driver.find_element(By.ID, "send-copy").click()
        self.wait_text("notice", "The slip is copied.")
        copied = driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('failed: ' + e))")
        self.assertEqual(copied.replace("\r\n", "\n").strip(), slip.replace("\r\n", "\n").strip())
        self.__class__.slip = copied

    def test_03_pick_it_up_in_the_other_profile_and_watch_the_progress(self):
        driver = self.open_page(self.recipient, "pickup")
        box = driver.find_element(By.ID, "pickup-slip")
        box.clear()
        driver.execute_script(
            "const box = arguments[0]; box.focus(); box.value = arguments[1];"
            "box.dispatchEvent(new Event('input', {bubbles: true}));", box, self.slip)
        driver.find_element(By.ID, "pickup-show").click()
        self.wait_text("pickup-info", "holiday.parc: 310272 bytes, 2 files")
        self.assertIn("pickup://", self.visible("pickup-info"))
        # Every status text the page shows while it works.
        driver.execute_script("""
            window.seen = [];
            new MutationObserver(() => window.seen.push(document.getElementById('pickup-status').textContent))
              .observe(document.getElementById('pickup-status'), {childList: true, characterData: true, subtree: true});
        """)
        driver.find_element(By.ID, "pickup-go").click()
        self.wait_text("pickup-result", "Picked up")
        self.assertEqual(self.errors_shown(), [])
        seen = driver.execute_script("return window.seen")
        self.assertTrue(any(s.startswith(("Status:", "Downloading", "Checking")) for s in seen), seen)
        result = self.visible("pickup-result")
        self.assertIn("Checked: the archive is the one the slip names.", result)
        self.assertIn("Unpacked to", result)
        unpacked = re.search(r"Unpacked to (.+)", result).group(1).strip()
        self.assertTrue(unpacked.startswith(self.recipient.folders["extract"]), unpacked)
        for name in ("notes.txt", "photo.bin"):
            with self.subTest(name):
                found = [os.path.join(top, name) for top, _, files in os.walk(unpacked) if name in files]
                self.assertEqual(len(found), 1, found)
                self.assertTrue(filecmp.cmp(found[0], os.path.join(self.originals, name), shallow=False))
        self.shot("pickup")
        # The folder opens on the daemon's side, and it is that one.
        driver.find_element(By.ID, "pickup-open").click()
        self.wait_for(lambda d: open(self.opened).read().splitlines()[-1] == os.path.realpath(unpacked), 20)
        self.assertEqual(self.errors_shown(), [])

    def test_04_both_lists_and_the_delivery(self):
        driver = self.open_page(self.recipient, "parcels")
        self.wait_text("received-heading", "Received (1)")
        self.assertIn("Sent (0)", self.visible("sent-heading"))
        self.assertIn("holiday", self.visible("received-list"))
        self.shot("parcels-recipient")
        driver = self.open_page(self.sender, "parcels")
        self.wait_text("sent-heading", "Sent (1)")
        self.assertIn("Received (0)", self.visible("received-heading"))
        sent = self.visible("sent-list")
        self.assertIn("holiday", sent)
        self.assertIn("Sent", sent)        # the activity text of rdf:parctrack
        self.assertIn("days left", sent)   # its expiry text
        # The delivery of the pickup above, counted in the sender's books and shown.
        self.assertTrue(self.wait_for(lambda d: op(self.sender, "list")["result"]["parcels"][0].get("pickupCount", 0) >= 1))
        self.wait_for(lambda d: "Picked up" in d.find_element(By.ID, "sent-list").text)
        # ...and the delivery itself under its parcel: who picked it up, and how much.
        self.assertTrue(self.wait_for(lambda d: "Picked up by 127.0.0.1: " in d.find_element(By.ID, "sent-list").text),
                        self.visible("sent-list"))
        # A parcel sent from the command line shows up live, without a reload.
        extra = os.path.join(self.root, "live.txt")
        with open(extra, "w") as out:
            out.write("live\n")
        dovrane(self.sender.dir, "send", "--name", "live-update", extra)
        self.wait_text("sent-heading", "Sent (2)", 30)
        self.assertIn("live-update", self.visible("sent-list"))
        self.shot("parcels")

    def test_05_transfers_show_the_pickup_and_refuse_as_the_command_does(self):
        driver = self.open_page(self.recipient, "transfers")
        self.wait_for(lambda d: d.find_elements(By.CSS_SELECTOR, "#transfer-list li[data-uri]"))
        item = driver.find_element(By.CSS_SELECTOR, "#transfer-list li[data-uri]")
        for expected in ("Pause", "Resume", "Retry", "Cancel", "of"):
            self.assertIn(expected, item.text)
        uri = item.get_attribute("data-uri")
        item.find_element(By.CSS_SELECTOR, 'button[data-action="retry"]').click()
        command = dovrane(self.recipient.dir, "transfers", "retry", uri, check=False)
        said = command.stderr.strip().removeprefix("dovrane: ")
        self.assertNotEqual(command.returncode, 0)
        self.wait_for(lambda d: any(said in e for e in self.errors_shown()))
        self.shot("transfers")
        self.dismiss_errors()

    def test_06_a_bad_slip_says_what_slip_show_says(self):
        driver = self.open_page(self.recipient, "pickup")
        bad = "[BEGIN AMBREL DOVRANE PICKUP SLIP]\nnot base32 at all!\n[END AMBREL DOVRANE PICKUP SLIP]\n"
        path = os.path.join(self.root, "bad.slip")
        with open(path, "w") as out:
            out.write(bad)
        command = dovrane(self.recipient.dir, "slip", "show", path, check=False)
        self.assertNotEqual(command.returncode, 0)
        said = command.stderr.strip().removeprefix("dovrane: ").replace(path, "bad.slip")
        driver.find_element(By.ID, "pickup-file").send_keys(path)  # the .slip file, picked
        self.wait_for(lambda d: self.errors_shown())
        shown = self.errors_shown()
        self.assertTrue(any(said.split(":")[-1].strip() in e for e in shown), (said, shown))
        self.assertTrue(driver.find_element(By.ID, "pickup-info").get_attribute("hidden"))
        self.shot("bad-slip")
        self.dismiss_errors()
        self.assertEqual(len(op(self.recipient, "list")["result"]["parcels"]), 1)

    def test_07_remove_a_parcel(self):
        driver = self.open_page(self.recipient, "parcels")
        self.wait_text("received-heading", "Received (1)")
        folder = op(self.recipient, "list")["result"]["parcels"][0]["localPath"]
        driver.find_element(By.CSS_SELECTOR, "#received-list li button:last-child").click()
        alert = self.wait_for(lambda d: d.switch_to.alert)
        self.assertIn("holiday", alert.text)
        alert.accept()
        self.wait_text("received-heading", "Received (0)")
        self.wait_text("notice", "Removed")
        self.assertEqual(op(self.recipient, "list")["result"]["parcels"], [])
        self.assertFalse(os.path.exists(folder))

    def test_08_a_setting_changed(self):
        driver = self.open_page(self.sender, "settings")
        box = self.wait_for(lambda d: d.find_element(By.ID, "setting-dovrane-parcel-keep-expired"))
        self.assertFalse(box.is_selected())
        box.click()
        self.wait_text("notice", "Saved")
        said = dovrane(self.sender.dir, "config", "dovrane.parcel.keep.expired").stdout
        self.assertEqual(said.strip(), "true")
        # A value the command refuses is refused with its sentence.
        port = driver.find_element(By.ID, "setting-dovrane-servant-port")
        port.clear()
        port.send_keys("not-a-port")
        port.find_element(By.XPATH, "following-sibling::button").click()
        command = dovrane(self.sender.dir, "config", "dovrane.servant.port", "not-a-port", check=False)
        said = command.stderr.strip().removeprefix("dovrane: ")
        self.wait_for(lambda d: any(said in e for e in self.errors_shown()))
        self.assertIn("Folder of the parcels you send", self.visible("view-settings"))
        self.shot("settings")
        self.dismiss_errors()

    def test_10_keyboard_and_screen_readers(self):
        driver = self.open_page(self.sender, "parcels")
        unnamed = driver.execute_script("""
            const missing = [];
            for (const control of document.querySelectorAll('input, textarea, select, button, a[href]')) {
              const named = control.getAttribute('aria-label') || (control.labels && control.labels.length)
                || control.textContent.trim();
              if (!named) missing.push(control.outerHTML.slice(0, 120));
            }
            return missing;""")
        self.assertEqual(unnamed, [])
        from selenium.webdriver.common.keys import Keys
        driver.execute_script("document.querySelector('#views button[data-view=parcels]').focus()")
        driver.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(driver.switch_to.active_element.get_attribute("data-view"), "send")
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "view-send").is_displayed())
        # The last send's slip, then another send, and its file pickers: all
        # by the keyboard.
        from selenium.webdriver.common.action_chains import ActionChains

        def walk(back, goal):
            reached = []
            for _ in range(10):
                # To the page, not the element: a file input takes typed keys as a path.
                keys = ActionChains(driver)
                if back:
                    keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT)
                else:
                    keys.send_keys(Keys.TAB)
                keys.perform()
                reached.append(driver.execute_script(
                    "const a = document.activeElement; return a.id || a.dataset.view || a.tagName"))
                if reached[-1] == goal:
                    return
            self.fail(f"{goal} not reached: {reached}")
        walk(False, "send-another")
        driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.wait_for(lambda d: d.find_element(By.ID, "send-form").is_displayed())
        self.assertEqual(driver.switch_to.active_element.get_attribute("id"), "send-path")
        walk(True, "send-folder")
        walk(True, "send-files")

    def test_11_dark_theme(self):
        driver = self.open_page(self.sender, "parcels")
        light = driver.execute_script("return getComputedStyle(document.body).backgroundColor")
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                               {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        try:
            dark = driver.execute_script("return getComputedStyle(document.body).backgroundColor")
            self.assertNotEqual(dark, light)
            self.shot("parcels-dark")
        finally:
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_09_german(self):
        driver = self.open_page(self.german, "parcels")
        self.wait_text("sent-heading", "Gesendet (0)")
        self.assertEqual(driver.find_element(By.TAG_NAME, "html").get_attribute("lang"), "de")
        nav = self.visible("views")
        for expected in ("Pakete", "Senden", "Abholen", "Übertragungen", "Einstellungen"):
            self.assertIn(expected, nav)
        self.assertIn("Empfangen (0)", self.visible("received-heading"))
        self.shot("german")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[3:]], verbosity=2)
