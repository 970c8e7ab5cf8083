"""web/serve.py, the server web/run.sh runs, over the built site: HTTP/1.1, gzip where the
browser takes it, the page and its config asked again each time, the versioned addresses
index.html and tvx-app.js write kept for good, 304 while unchanged."""
import gzip
import http.client
import os
import re
import subprocess
import sys
import unittest

SITE = os.environ.get("TVX_WEB_SITE", "")
SERVE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "serve.py")
LONG = "max-age=31536000, immutable"
POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'"


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc = subprocess.Popen([sys.executable, SERVE, SITE, "0"], stdout=subprocess.PIPE,
                                    text=True)
        line = cls.proc.stdout.readline()
        m = re.fullmatch(r"web: http://127\.0\.0\.1:(\d+)/\n", line)
        assert m, "serve.py said %r" % line
        cls.port = int(m.group(1))
        with open(os.path.join(SITE, "index.html")) as f:
            html = f.read()
        with open(os.path.join(SITE, "tvx-app.js")) as f:
            wasm = re.findall(r'wasmBinaryFile="([^"]+)"', f.read())
        cls.versioned = ["/" + p for p in re.findall(
            r'(?:src|href)="([^"]+\?v=[0-9a-f]{10})"', html) + wasm]

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)

    def get(self, path, **headers):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        c.request("GET", path, headers=headers)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    def file(self, path):
        with open(os.path.join(SITE, path.split("?")[0].lstrip("/") or "index.html"), "rb") as f:
            return f.read()

    def test_every_script_style_and_the_program_is_asked_for_by_its_version(self):
        names = sorted(p.split("?")[0].lstrip("/") for p in self.versioned)
        self.assertEqual(names, ["access.css", "access.js", "hq-send.js", "page.css", "page.js",
                                 "tvx-app.js", "tvx-app.wasm"])

    def test_compressed_and_cached_as_the_address_says(self):
        cases = [("/", "text/html", "no-cache"), ("/index.html", "text/html", "no-cache"),
                 ("/hq-config.json", "application/json", "no-cache"),
                 ("/favicon.svg", "image/svg+xml", "no-cache")]
        types = {".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm"}
        cases += [(p, types[os.path.splitext(p.split("?")[0])[1]], LONG) for p in self.versioned]
        sent = whole = 0
        for path, kind, cache in cases:
            with self.subTest(path=path):
                r, body = self.get(path, **{"Accept-Encoding": "gzip, deflate, br"})
                self.assertEqual((r.status, r.version), (200, 11))
                self.assertEqual(r.getheader("Content-Type").split(";")[0], kind)
                self.assertEqual(r.getheader("Content-Encoding"), "gzip")
                self.assertEqual(r.getheader("Vary"), "Accept-Encoding")
                self.assertEqual(r.getheader("Cache-Control"), cache)
                self.assertEqual(int(r.getheader("Content-Length")), len(body))
                self.assertEqual(gzip.decompress(body), self.file(path))
                self.assertEqual(r.getheader("Content-Security-Policy"),
                                 POLICY if kind == "text/html" else None)
                sent += len(body)
                whole += len(self.file(path))
        # What a first visit downloads, against the files as they lie.
        self.assertLess(sent, whole * 0.4, "%d bytes sent for %d" % (sent, whole))

    def test_an_address_of_another_build_is_not_kept(self):
        path = next(p for p in self.versioned if p.startswith("/page.js?"))
        r, body = self.get("/page.js?v=0123456789", **{"Accept-Encoding": "gzip"})
        self.assertEqual(r.status, 200)
        self.assertEqual(r.getheader("Cache-Control"), "no-cache")
        self.assertEqual(gzip.decompress(body), self.file(path))

    def test_gzip_only_where_the_browser_takes_it(self):
        for accept in [None, "identity", "gzip;q=0", "br", "deflate, gzip; q=0.0"]:
            with self.subTest(accept=accept):
                r, body = self.get("/index.html", **({"Accept-Encoding": accept} if accept else {}))
                self.assertEqual(r.status, 200)
                self.assertIsNone(r.getheader("Content-Encoding"))
                self.assertEqual(body, self.file("/index.html"))
        for accept in ["GZIP", "*", "br;q=1, gzip;q=0.5"]:
            with self.subTest(accept=accept):
                r, body = self.get("/index.html", **{"Accept-Encoding": accept})
                self.assertEqual(r.getheader("Content-Encoding"), "gzip")

    def test_unchanged_is_answered_304_with_its_cache_headers(self):
        for path in ["/index.html", self.versioned[0]]:
            with self.subTest(path=path):
                r, _ = self.get(path, **{"Accept-Encoding": "gzip"})
                tag, cache = r.getheader("ETag"), r.getheader("Cache-Control")
                r, body = self.get(path, **{"Accept-Encoding": "gzip", "If-None-Match": tag})
                self.assertEqual((r.status, body), (304, b""))
                self.assertEqual(r.getheader("Cache-Control"), cache)
                # The other coding is another body: not the one the browser holds.
                r, _ = self.get(path, **{"If-None-Match": tag})
                self.assertEqual(r.status, 200)

    def test_missing_and_folders(self):
        r, _ = self.get("/no-such-file.js")
        self.assertEqual(r.status, 404)
        r, _ = self.get("/../../etc/passwd")
        self.assertEqual(r.status, 404)


if __name__ == "__main__":
    if not SITE or not os.path.exists(os.path.join(SITE, "tvx-app.wasm")):
        print("skipped: no site was built (emcc, Debian package emscripten, is not installed)")
        sys.exit(77)
    unittest.main(verbosity=2)
