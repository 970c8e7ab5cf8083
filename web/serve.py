#!/usr/bin/env python3
"""Serves the built page (web/run.sh) on 127.0.0.1:PORT over HTTP/1.1, under the page's
policy: gzip-compressed where the browser takes it; a file asked for with its version
(NAME?v=HASH, the first ten hex digits of its sha256, as web/build.sh writes the addresses)
kept by the browser for a year, any other asked again each time (no-cache) and answered 304
while unchanged.

    serve.py DIR PORT
"""
import email.utils
import gzip
import hashlib
import http.server
import io
import os
import re
import sys
import threading
import urllib.parse

COMPRESSED = {".html", ".js", ".css", ".json", ".svg", ".wasm", ".txt"}
POLICY = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'"


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript",
                             ".json": "application/json", ".svg": "image/svg+xml"})
    # Each file's bytes as sent, by path, time, size and coding: compressed once; and its
    # version, by path, time and size.
    bodies = {}
    versions = {}
    lock = threading.Lock()

    def takes_gzip(self):
        for part in self.headers.get("Accept-Encoding", "").split(","):
            coding, _, params = part.strip().partition(";")
            if coding.strip().lower() in ("gzip", "*"):
                q = params.strip().lower()
                return not re.fullmatch(r"q=0(\.0*)?", q.replace(" ", ""))
        return False

    def send_head(self):
        path = self.translate_path(self.path)
        if os.path.isdir(path):
            if not self.path.split("?", 1)[0].endswith("/"):
                self.send_response(301)
                self.send_header("Location", self.path.split("?", 1)[0] + "/")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            path = os.path.join(path, "index.html")
        try:
            st = os.stat(path)
        except OSError:
            st = None
        if st is None or not os.path.isfile(path):
            self.send_error(404, "File not found")
            return None
        ext = os.path.splitext(path)[1].lower()
        gz = ext in COMPRESSED and self.takes_gzip()
        key = (path, st.st_mtime_ns, st.st_size, gz)
        with self.lock:
            body = self.bodies.get(key)
            version = self.versions.get(key[:3])
        if body is None:
            with open(path, "rb") as f:
                body = f.read()
            version = hashlib.sha256(body).hexdigest()[:10]
            if gz:
                body = gzip.compress(body, 9, mtime=0)
            with self.lock:
                self.bodies[key] = body
                self.versions[key[:3]] = version
        etag = '"%x-%x%s"' % (st.st_mtime_ns, st.st_size, "-gzip" if gz else "")
        # Only the version this file is: an address of an older build gets today's file,
        # which must not be kept under it.
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        forever = query.get("v") == [version]
        if self.unchanged(etag, st.st_mtime):
            self.send_response(304)
            self.cache_headers(etag, st.st_mtime, forever, ext)
            self.end_headers()
            return None
        self.send_response(200)
        self.send_header("Content-Type", self.guess_type(path))
        self.send_header("Content-Length", str(len(body)))
        if gz:
            self.send_header("Content-Encoding", "gzip")
        self.cache_headers(etag, st.st_mtime, forever, ext)
        if ext == ".html":
            self.send_header("Content-Security-Policy", POLICY)
        self.send_header("X-Content-Type-Options", "nosniff")
        self.end_headers()
        return io.BytesIO(body)

    def unchanged(self, etag, mtime):
        tags = self.headers.get("If-None-Match")
        if tags is not None:
            return any(t.strip().removeprefix("W/") in (etag, "*") for t in tags.split(","))
        since = self.headers.get("If-Modified-Since")
        if since is None:
            return False
        try:
            when = email.utils.parsedate_to_datetime(since).timestamp()
        except (TypeError, ValueError, IndexError, OverflowError):
            return False
        return int(mtime) <= when

    def cache_headers(self, etag, mtime, forever, ext):
        self.send_header("Cache-Control", "max-age=31536000, immutable" if forever else "no-cache")
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", self.date_time_string(mtime))
        if ext in COMPRESSED:
            self.send_header("Vary", "Accept-Encoding")


def main():
    if len(sys.argv) != 3:
        print("usage: serve.py DIR PORT", file=sys.stderr)
        sys.exit(2)
    root, port = sys.argv[1], int(sys.argv[2])
    handler = lambda *a, **k: Handler(*a, directory=root, **k)
    with http.server.ThreadingHTTPServer(("127.0.0.1", port), handler) as httpd:
        print("web: http://127.0.0.1:%d/" % httpd.server_address[1], flush=True)
        try:
            httpd.serve_forever()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
