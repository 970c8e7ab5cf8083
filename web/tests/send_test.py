"""The "Send to the headquarters" button against real servers on loopback: none listening, a
proxy's 502, a 503 and a 429 with Retry-After, a refusal with its reason, one that never
answers; and the real tvx-hq refusing a file. What the button says of each, its focus, the
room between the controls."""
import json
import os
import socket
import sys
import tempfile
import threading

import pagetest
from pagetest import PageTest, wait_for

HQ = os.environ.get("TVX_HQ", "")
FILE = "x-cod.tvx"
BYTES = "new Uint8Array([120, 13, 10])"  # one line of a coder application, no more
WAIT_MS = 500  # the page's wait for an answer, shortened (?test=1&hqwait=MS)


class Intake(pagetest.QuietHandler):
    """The site, its hq-config.json naming the intake `intake`; the intake's answer chosen by
    the path it is posted to."""
    intake = None
    posts = []             # paths posted to
    held = threading.Event()  # let go of the answers held back

    def do_GET(self):
        if self.path.split("?")[0] != "/hq-config.json":
            return super().do_GET()
        self.answer(200, "application/json", json.dumps({"intake": self.intake}))

    def answer(self, status, kind, body, headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = self.path.split("?")[0]
        self.posts.append(path)
        if path == "/proxy-down":
            self.answer(502, "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>")
        elif path == "/store-down":
            self.answer(503, "application/json", '{"error": "the store failed; try again later"}',
                        [("Retry-After", "120")])
        elif path == "/too-many":
            self.answer(429, "application/json",
                        '{"error": "too many applications from this address"}',
                        [("Retry-After", "3600")])
        elif path == "/refuses":
            self.answer(400, "application/json",
                        '{"error": "the file ends before this line", "line": 2}')
        elif path == "/silent":
            Intake.held.wait(60)


def free_port():
    """A loopback port nothing listens on."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class SendFailures(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.server.close()
        cls.server = pagetest.Server(pagetest.SITE, handler=Intake)

    @classmethod
    def tearDownClass(cls):
        Intake.held.set()
        super().tearDownClass()

    def send(self, intake):
        """A file listed and sent to intake: the button and what it said."""
        Intake.intake = intake
        d = self.open("?test=1&pause=0&hqwait=%d" % WAIT_MS)
        wait_for(lambda: self.state("tvxPage.listed"), 30, what="the list")
        self.state("tvxPage.fileClosed(%r, %s), 0" % (FILE, BYTES))
        button = wait_for(lambda: d.find_elements("css selector", "#files button.hq-send"), 10,
                          what="the send button")[0]
        button.click()
        result = "document.querySelector('#files .hq-result').textContent"
        said = wait_for(lambda: self.state("%s !== 'sending\u2026' && %s" % (result, result)),
                        15, what="the answer")
        return button, said

    def test_each_failure_said_for_what_it_is(self):
        cases = [
            ("nothing listening", "http://127.0.0.1:%d/intake" % free_port(),
             "not sent: the headquarters could not be reached; check the connection and try again"),
            ("a proxy's 502", "/proxy-down",
             "not sent: the headquarters had a problem (HTTP 502); try again later"),
            ("the store down", "/store-down",
             "not sent: the headquarters had a problem (HTTP 503); try again in 2 minutes"),
            ("too many", "/too-many",
             "not sent: the headquarters takes no more for now (too many applications from "
             "this address); try again in 60 minutes"),
            ("a refusal", "/refuses", "refused: the file ends before this line (line 2)"),
            ("no answer", "/silent",
             "not sent: the headquarters did not answer within 0.5 s; try again later"),
        ]
        for name, intake, want in cases:
            with self.subTest(name):
                button, said = self.send(intake)
                self.assertEqual(said, want)
                # The result is not taken for a receipt, and the button is there to try again,
                # the focus still on it.
                self.assertEqual(self.state("document.activeElement.className"), "hq-send")
                self.assertEqual(button.get_attribute("aria-disabled"), "false")

    def test_while_sending_one_click_is_taken_and_the_focus_stays(self):
        Intake.posts.clear()
        Intake.intake = "/silent"
        d = self.open("?test=1&pause=0")  # the whole 30 s of waiting
        wait_for(lambda: self.state("tvxPage.listed"), 30, what="the list")
        self.state("tvxPage.fileClosed(%r, %s), 0" % (FILE, BYTES))
        button = wait_for(lambda: d.find_elements("css selector", "#files button.hq-send"), 10,
                          what="the send button")[0]
        button.click()
        wait_for(lambda: Intake.posts == ["/silent"], 10, what="the post")
        self.assertEqual(button.get_attribute("aria-disabled"), "true")
        self.assertEqual(self.state("document.activeElement.className"), "hq-send")
        button.click()
        button.click()
        self.assertEqual(self.state("document.querySelector('#files .hq-result').textContent"),
                         "sending\u2026")
        self.assertEqual(Intake.posts, ["/silent"])

        # Room between the link, the size, Remove, Send and the result.
        boxes = self.state(
            "Array.from(document.querySelectorAll('#files li > *'), (e) => {"
            "  const r = e.getBoundingClientRect(); return [e.tagName, r.left, r.right]; })")
        for (a, _, right), (b, left, _) in zip(boxes, boxes[1:]):
            self.assertGreaterEqual(left - right, 6, "%s against %s" % (a, b))


class SendRefusedByHq(PageTest):
    """The real tvx-hq refusing a file, with its reason and the line."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "hq", "tests"))
        from page_send_test import HqServer
        cls.server = HqServer(pagetest.SITE)
        cls.downloads = tempfile.mkdtemp(prefix="tvx-hq-dl-")
        cls.driver = pagetest.browser(cls.downloads)

    def test_its_reason_and_line_said(self):
        d = self.open("?test=1&pause=0")
        wait_for(lambda: self.state("tvxPage.listed"), 30, what="the list")
        self.state("tvxPage.fileClosed(%r, %s), 0" % (FILE, BYTES))
        button = wait_for(lambda: d.find_elements("css selector", "#files button.hq-send"), 10,
                          what="the send button")[0]
        button.click()
        result = "document.querySelector('#files .hq-result').textContent"
        said = wait_for(lambda: self.state("%s.startsWith('refused') && %s" % (result, result)),
                        15, what="the refusal")
        self.assertEqual(said, "refused: the file ends before this line (line 2)")
        self.assertEqual(self.server.count(), 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1].startswith("SendRefusedByHq") and not HQ:
        print("skipped: TVX_HQ names no tvx-hq (it is built where its libraries are)")
        sys.exit(pagetest.SKIP)
    pagetest.main()
