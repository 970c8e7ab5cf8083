"""What the page's tests share: the site served on a port of its own, headless Chromium
driven through chromium-driver, keys written as tvx-shot takes them, PNG pictures."""
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.common.exceptions import StaleElementReferenceException
except ImportError:
    webdriver = None

SITE = os.environ.get("TVX_WEB_SITE", "")
SHOT = os.environ.get("TVX_SHOT", "")


def skip_reason():
    if webdriver is None:
        return "python3-selenium is not installed"
    if not shutil.which("chromium") or not shutil.which("chromedriver"):
        return "chromium or chromium-driver is not installed"
    if not SITE or not os.path.exists(os.path.join(SITE, "tvx-app.wasm")):
        if not shutil.which("emcc"):
            return "emcc (Debian package emscripten) is not installed: no site was built"
    return None


def main():
    reason = skip_reason()
    if reason:
        print("skipped: " + reason)
        sys.exit(SKIP)
    unittest.main(verbosity=2)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    headers_sent = {}  # extra headers on every answer
    answered = None    # (path, status) of each request, when a list

    def log_message(self, *args):
        pass

    def log_request(self, code="-", size="-"):
        if self.answered is not None:
            self.answered.append((self.path, int(code)))

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        for k, v in self.headers_sent.items():
            self.send_header(k, v)
        super().end_headers()


class Server:
    """The site on 127.0.0.1 at a free port, in a thread of this process; headers: sent
    with every answer. answered lists the path and status of every request. handler: a
    QuietHandler that answers more."""

    def __init__(self, root, headers=None, handler=QuietHandler):
        self.answered = []
        attrs = {"headers_sent": dict(headers or {}), "answered": self.answered}
        kind = type("Handler", (handler,), attrs)
        handler = lambda *a, **k: kind(*a, directory=root, **k)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, query="", page="index.html"):
        return "http://127.0.0.1:%d/%s%s" % (self.port, page, query)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def browser(download_dir, width=1600, height=1000, without=()):
    """Headless Chromium as the tests run it; without: flags of those left out."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=%d,%d" % (width, height), "--force-device-scale-factor=1",
              "--force-color-profile=srgb", "--hide-scrollbars", "--mute-audio"]:
        if a not in without:
            options.add_argument(a)
    options.add_experimental_option("prefs", {
        "download.default_directory": download_dir,
        "download.prompt_for_download": False,
        "profile.default_content_setting_values.automatic_downloads": 1,
    })
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": download_dir})
    return driver


class Cdp:
    """Headless Chromium of its own, driven over the DevTools protocol alone: no driver in
    between to answer the page's dialogs (chromedriver accepts a beforeunload at once)."""

    def __init__(self, width=1280, height=900):
        import base64, json, urllib.request
        self._json = json
        self.profile = tempfile.mkdtemp(prefix="tvx-web-cdp-")
        self.proc = subprocess.Popen(
            [shutil.which("chromium"), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--disable-dev-shm-usage", "--disable-background-networking", "--no-first-run",
             "--no-default-browser-check", "--mute-audio", "--user-data-dir=" + self.profile,
             "--remote-debugging-port=0", "--window-size=%d,%d" % (width, height),
             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1,
                 30, what="Chromium's DevTools port")
        port = int(open(port_file).read().split()[0])
        targets = wait_for(lambda: [t for t in json.loads(urllib.request.urlopen(
            "http://127.0.0.1:%d/json/list" % port, timeout=10).read()) if t["type"] == "page"],
            30, what="Chromium's page")
        path = targets[0]["webSocketDebuggerUrl"].split(str(port), 1)[1]
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                           "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n" % (path, port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        assert b" 101 " in head.split(b"\r\n")[0], head
        self.next_id = 0
        self.events = []
        # Downloads into the profile, which goes with it.
        self.send("Browser.setDownloadBehavior", {
            "behavior": "allow", "downloadPath": os.path.join(self.profile, "downloads")})

    def _read(self, n):
        data = b""
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise ConnectionError("DevTools connection closed")
            data += part
        return data

    def _frame(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            message += self._read(n)
            if b0 & 0x80:
                return message

    def send(self, method, params=None, timeout=30.0):
        self.next_id += 1
        body = self._json.dumps({"id": self.next_id, "method": method,
                                 "params": params or {}}).encode()
        mask = os.urandom(4)
        n = len(body)
        head = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else
                                bytes([0x80 | 126]) + struct.pack(">H", n) if n < 65536 else
                                bytes([0x80 | 127]) + struct.pack(">Q", n))
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(body)))
        self.sock.settimeout(timeout)
        while True:
            m = self._json.loads(self._frame())
            if m.get("id") == self.next_id:
                if "error" in m:
                    raise RuntimeError("%s: %s" % (method, m["error"]))
                return m.get("result", {})
            if "method" in m:
                self.events.append(m)

    def eval(self, expr):
        r = self.send("Runtime.evaluate", {"expression": expr, "returnByValue": True})
        if "exceptionDetails" in r:
            raise RuntimeError("%s: %s" % (expr, r["exceptionDetails"]))
        return r["result"].get("value")

    def next_event(self, methods, limit):
        """The first event of one of these methods, come or to come within limit s; an open
        dialog holds the page, so none is asked of it meanwhile."""
        end = time.monotonic() + limit
        while True:
            for i, e in enumerate(self.events):
                if e["method"] in methods:
                    del self.events[:i + 1]
                    return e
            self.events.clear()
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out after %.0f s waiting for %s" % (limit, methods))
            self.sock.settimeout(left)
            try:
                m = self._json.loads(self._frame())
            except socket.timeout:
                continue
            if "method" in m:
                self.events.append(m)

    def key(self, token):
        """One key of tokens(): a character or a Keys value."""
        named = {Keys.ENTER: ("Enter", "Enter", 13, "\r"), Keys.ARROW_DOWN: ("ArrowDown", "ArrowDown", 40, ""),
                 Keys.ARROW_RIGHT: ("ArrowRight", "ArrowRight", 39, ""),
                 Keys.ESCAPE: ("Escape", "Escape", 27, ""), Keys.BACKSPACE: ("Backspace", "Backspace", 8, "")}
        if token in named:
            key, code, vk, text = named[token]
        else:
            key, text, vk = token, token, ord(token.upper()) if token.isalnum() else 0
            code = "Key" + token.upper() if token.isalpha() else "Digit" + token if token.isdigit() else ""
        down = {"type": "keyDown" if text else "rawKeyDown", "key": key, "code": code,
                "windowsVirtualKeyCode": vk}
        if text:
            down["text"] = text
        self.send("Input.dispatchKeyEvent", down)
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": code,
                                             "windowsVirtualKeyCode": vk})

    def close(self):
        self.sock.close()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def wait_for(check, limit=30.0, step=0.02, what="a condition"):
    """check() until it gives something true. An element of a page that has just been
    replaced is stale: that is the new page still coming, so it is asked again."""
    end = time.monotonic() + limit
    while True:
        try:
            v = check()
        except StaleElementReferenceException:
            v = None
        if v:
            return v
        if time.monotonic() > end:
            raise AssertionError("timed out after %.0f s waiting for %s" % (limit, what))
        time.sleep(step)


SELENIUM_KEYS = None


def tokens(keys):
    """A key script as tvx-shot reads it (\\r Enter, \\e Escape, \\b Backspace, \\t Tab,
    {up} ... {del}) as one key each."""
    named = {"up": "ARROW_UP", "down": "ARROW_DOWN", "left": "ARROW_LEFT",
             "right": "ARROW_RIGHT", "home": "HOME", "end": "END", "ins": "INSERT",
             "del": "DELETE"}
    escapes = {"r": "ENTER", "e": "ESCAPE", "b": "BACKSPACE", "t": "TAB"}
    out, i = [], 0
    while i < len(keys):
        c = keys[i]
        if c == "{":
            j = keys.index("}", i)
            out.append(getattr(Keys, named[keys[i + 1:j]]))
            i = j + 1
        elif c == "\\":
            out.append(getattr(Keys, escapes[keys[i + 1]]) if keys[i + 1] in escapes else keys[i + 1])
            i += 2
        else:
            out.append(c)
            i += 1
    return out


def headless_files(keys):
    """The files a headless run of the whole program leaves for the same keys."""
    with tempfile.TemporaryDirectory() as d:
        r = subprocess.run([SHOT, "--keys", keys, os.path.join(d, ".shot.png")], cwd=d,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise AssertionError("tvx-shot failed: " + r.stderr)
        files = {}
        for name in os.listdir(d):
            if name != ".shot.png":
                with open(os.path.join(d, name), "rb") as f:
                    files[name] = f.read()
        return files


def read_png(data):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6), (depth, colour)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    pixels = [[tuple(r[x * bpp:x * bpp + 3]) for x in range(width)] for r in rows]
    return width, height, pixels


class PageTest(unittest.TestCase):
    """A browser and a server for each test class, a download folder for each test."""

    window = (1600, 1000)
    headers = {}  # sent with every answer of the class's server

    @classmethod
    def setUpClass(cls):
        cls.server = Server(SITE, cls.headers)
        cls.downloads = tempfile.mkdtemp(prefix="tvx-web-dl-")
        cls.driver = browser(cls.downloads, *cls.window)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def open(self, query="", clear_storage=True):
        d = self.driver
        if clear_storage:
            d.get(self.server.url("?test=1&pause=0"))  # a page that runs nothing
            d.execute_async_script(
                "const done = arguments[0];"
                "const r = indexedDB.deleteDatabase('tvx-app');"
                "r.onsuccess = r.onerror = r.onblocked = () => done();")
            for name in os.listdir(self.downloads):
                os.remove(os.path.join(self.downloads, name))
        d.get(self.server.url(query))
        return d

    def state(self, expr):
        return self.driver.execute_script("return " + expr)

    def press(self, key):
        ActionChains(self.driver).send_keys(key).perform()

    def type_on_demand(self, keys, limit=30.0):
        """Each key once the program looks for one and has none, as the headless front
        end hands out its script."""
        self.driver.set_script_timeout(limit)
        for k in tokens(keys):
            # Waited for in the page, a round trip to the browser a key fewer.
            ended = self.driver.execute_async_script(
                "const done = arguments[0];"
                "const look = () => tvxPage.exitCode !== null ? done(true) :"
                "  tvxPage.hungry ? done(false) : setTimeout(look, 1);"
                "look();")
            self.assertFalse(ended, "the run ended before the key %r" % k)
            self.press(k)

    def wait_exit(self, limit=30.0):
        return wait_for(lambda: self.state("tvxPage.exitCode !== null") and
                        self.state("[tvxPage.exitCode, tvxPage.report]"), limit,
                        what="the end of the run")

    def downloaded(self, name, limit=15.0):
        path = os.path.join(self.downloads, name)
        wait_for(lambda: os.path.exists(path) and not any(
            n.endswith(".crdownload") for n in os.listdir(self.downloads)), limit,
            what="the download of " + name)
        with open(path, "rb") as f:
            return f.read()
