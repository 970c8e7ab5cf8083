"""The page in Debian's headless firefox-esr too: the menu's picture and a whole application
typed. Debian has no geckodriver, so Firefox is driven over its own Marionette protocol,
which it serves on a port of its own when started with --marionette."""
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import pagetest

if pagetest.webdriver is None:  # the key scripts are written in selenium's key names
    print("skipped: python3-selenium is not installed")
    sys.exit(pagetest.SKIP)
from page_test import CODER, FRAME_NS, ON_DEMAND  # noqa: E402
from pagetest import Server, read_png, tokens, wait_for  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


class Marionette:
    """Headless firefox-esr with a profile of its own, downloads into download_dir without a
    question, and one WebDriver session over Marionette."""

    def __init__(self, download_dir, width, height):
        self.profile = tempfile.mkdtemp(prefix="tvx-web-ff-")
        prefs = {
            "marionette.port": 0,  # any free port, written to MarionetteActivePort
            "layout.css.devPixelsPerPx": "1.0",
            "browser.download.dir": download_dir,
            "browser.download.folderList": 2,
            "browser.download.useDownloadDir": True,
            "browser.download.start_downloads_in_tmp_dir": False,
            "browser.download.always_ask_before_handling_new_types": False,
            "browser.helperApps.neverAsk.saveToDisk": "application/octet-stream",
            "browser.download.alwaysOpenPanel": False,
            "browser.shell.checkDefaultBrowser": False,
            "datareporting.policy.dataSubmissionEnabled": False,
            "toolkit.telemetry.reportingpolicy.firstRun": False,
            "app.update.disabledForTesting": True,
            "browser.aboutwelcome.enabled": False,
        }
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for k, v in prefs.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(k), json.dumps(v)))
        env = dict(os.environ, MOZ_HEADLESS="1", MOZ_CRASHREPORTER_DISABLE="1")
        self.proc = subprocess.Popen(
            [shutil.which("firefox-esr"), "--headless", "--marionette", "--no-remote",
             "--profile", self.profile, "about:blank"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            port_file = os.path.join(self.profile, "MarionetteActivePort")
            port = int(wait_for(lambda: self.alive() and os.path.exists(port_file) and
                                open(port_file).read().strip(), 60, 0.05, "Marionette's port"))
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
            self.buffer = b""
            hello = self.receive()
            assert hello.get("applicationType") == "gecko", hello
            self.next_id = 0
            self.send("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {}}})
            self.send("WebDriver:SetWindowRect", {"width": width, "height": height})
        except BaseException:
            self.proc.kill()
            self.proc.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def alive(self):
        if self.proc.poll() is not None:
            raise AssertionError("firefox-esr ended with %s" % self.proc.returncode)
        return True

    def receive(self):
        # Each message is its length in bytes, a colon and the JSON.
        while b":" not in self.buffer:
            self.buffer += self.recv()
        n, _, self.buffer = self.buffer.partition(b":")
        while len(self.buffer) < int(n):
            self.buffer += self.recv()
        body, self.buffer = self.buffer[:int(n)], self.buffer[int(n):]
        return json.loads(body)

    def recv(self):
        part = self.sock.recv(65536)
        if not part:
            raise ConnectionError("Marionette closed the connection")
        return part

    def send(self, command, params=None):
        self.next_id += 1
        body = json.dumps([0, self.next_id, command, params or {}]).encode()
        self.sock.sendall(b"%d:%s" % (len(body), body))
        while True:
            kind, mid, error, result = self.receive()
            if kind == 1 and mid == self.next_id:
                if error:
                    raise RuntimeError("%s: %s" % (command, error))
                return result

    def get(self, url):
        self.send("WebDriver:Navigate", {"url": url})

    def page(self, expr):
        """expr evaluated in the page's own scope: Marionette runs scripts in a sandbox over
        the window, which sees no top-level const of the page's scripts."""
        return self.run("return window.eval(arguments[0]);", expr)

    def run(self, script, *args):
        return self.send("WebDriver:ExecuteScript", {"script": script, "args": list(args)})["value"]

    def run_async(self, script, limit, *args):
        self.send("WebDriver:SetTimeouts", {"script": int(limit * 1000)})
        return self.send("WebDriver:ExecuteAsyncScript",
                         {"script": script, "args": list(args)})["value"]

    def element(self, css):
        found = self.send("WebDriver:FindElement", {"using": "css selector", "value": css})
        return found["value"][ELEMENT]

    def screenshot(self, element):
        shot = self.send("WebDriver:TakeScreenshot", {"id": element, "full": False,
                                                     "hash": False, "scroll": True})
        return base64.b64decode(shot["value"])

    def press(self, key):
        self.send("WebDriver:PerformActions", {"actions": [{
            "type": "key", "id": "keyboard",
            "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    def close(self):
        try:
            self.send("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (OSError, RuntimeError, ValueError):
            pass
        self.sock.close()
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


class Firefox(unittest.TestCase):
    ff = None  # started before the tests, where it starts at all
    downloads = None

    @classmethod
    def setUpClass(cls):
        cls.server = Server(pagetest.SITE)

    @classmethod
    def tearDownClass(cls):
        cls.ff.close()
        cls.server.close()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def state(self, expr):
        return self.ff.page(expr)

    def test_menu_is_the_headless_picture_of_the_same_frame(self):
        frame = 300  # the menu, its marquee running
        ff = self.ff
        ff.get(self.server.url("?test=1&virtual=1&pause=%d" % frame))
        wait_for(lambda: self.state("tvxPage.stillAt") == frame and
                 self.state("tvxPage.shownFrame") == frame, 60, what="frame %d" % frame)
        with tempfile.TemporaryDirectory() as tmp:
            ref = os.path.join(tmp, "ref.png")
            at_ms = (frame * FRAME_NS - 1000) / 1e6
            subprocess.run([pagetest.SHOT, "--at", "%.6f" % at_ms, ref], cwd=tmp, check=True,
                           capture_output=True)
            with open(ref, "rb") as f:
                w, h, want = read_png(f.read())
        self.assertEqual((w, h), (720, 400))
        self.assertIn((0, 170, 170), {px for row in want for px in row})

        got = base64.b64decode(self.state(
            "(() => { const px = tvxPage.dots();"
            "let s = ''; for (let i = 0; i < px.length; i += 4)"
            "  s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);"
            "return btoa(s); })()"))
        flat = bytes(v for row in want for px in row for v in px)
        self.assertEqual(len(got), len(flat))
        diff = [i // 3 for i in range(0, len(flat), 3) if got[i:i + 3] != flat[i:i + 3]]
        self.assertEqual(diff[:5], [], "%d dots differ, first at %s" % (
            len(diff), [(i % 720, i // 720) for i in diff[:5]]))

        # As Firefox shows it: each dot a whole square of screen pixels, no smoothing.
        sw, sh, shown = read_png(ff.screenshot(ff.element("#canvas")))
        k = sw // 720
        self.assertGreaterEqual(k, 2)
        self.assertEqual((sw, sh), (720 * k, 400 * k))
        bad = [(x, y) for y in range(0, 400, 3) for x in range(720)
               if any(shown[y * k + j][x * k + i] != want[y][x] for j in (0, k - 1)
                      for i in (0, k - 1))]
        self.assertEqual(bad[:5], [], "%d dots shown wrong" % len(bad))

    def test_coder_application_typed_is_the_headless_file(self):
        name = "b\u03c6b-cod.tvx"
        want = pagetest.headless_files(CODER)
        self.assertEqual(list(want), [name])
        ff = self.ff
        ff.get(self.server.url(ON_DEMAND))
        for k in tokens(CODER):
            # Each key once the program looks for one and has none.
            ended = ff.run_async(
                "window.eval(arguments[0])(arguments[arguments.length - 1]);", 60,
                "(done) => { const look = () => tvxPage.exitCode !== null ? done(true) :"
                "  tvxPage.hungry ? done(false) : setTimeout(look, 1); look(); }")
            self.assertFalse(ended, "the run ended before the key %r" % k)
            ff.press(k)
        self.assertEqual(wait_for(lambda: self.state("tvxPage.exitCode !== null") and
                                  self.state("[tvxPage.exitCode, tvxPage.report]"), 60,
                                  what="the end of the run"), [0, ""])
        self.assertEqual(self.state("tvxPage.files()"), [name])
        path = os.path.join(self.downloads, name)
        wait_for(lambda: os.path.exists(path) and not any(
            n.endswith(".part") for n in os.listdir(self.downloads)), 30,
            what="the download of " + name)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), want[name])


def skip_reason():
    if not shutil.which("firefox-esr"):
        return "firefox-esr is not installed"
    if not pagetest.SITE or not os.path.exists(os.path.join(pagetest.SITE, "tvx-app.wasm")):
        return "no site was built (emcc, Debian package emscripten, is not installed)"
    return None


def start():
    """Firefox for the tests, or why it does not start here."""
    Firefox.downloads = tempfile.mkdtemp(prefix="tvx-web-ffdl-")
    try:
        Firefox.ff = Marionette(Firefox.downloads, 1600, 1100)
    except (AssertionError, OSError, RuntimeError, ValueError) as e:
        shutil.rmtree(Firefox.downloads, ignore_errors=True)
        return "firefox-esr does not start headless here: %s" % e
    return None


if __name__ == "__main__":
    reason = skip_reason() or start()
    if reason:
        print("skipped: " + reason)
        sys.exit(pagetest.SKIP)
    unittest.main(verbosity=2)
