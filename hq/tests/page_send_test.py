"""The page served by tvx-hq in headless Chromium: an application typed in the page, sent
with its button, then found by a logged-in reviewer, accepted, and its file downloaded
byte for byte."""
import http.cookiejar
import os
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "web", "tests"))
import pagetest  # noqa: E402
from pagetest import PageTest, wait_for  # noqa: E402

HQ = os.environ.get("TVX_HQ", "")
CODER = ("{down}\\rbob\\rbob\\r<b>Ann</b>\\rTLX\\rcoder\\r12\\r31\\r75\\r\\r\\r\\r\\r\\rOslo\\r7\\r"
         "n5\\r \\r\\r\\ry" + "k\\e")
NAME = "b\u03c6b-cod.tvx"


class HqServer:
    """tvx-hq on a free loopback port, serving the built page, on a SQLite file of its own."""

    def __init__(self, site):
        self.dir = tempfile.mkdtemp(prefix="tvx-hq-page-")
        self.db = os.path.join(self.dir, "hq.sqlite")
        subprocess.run([HQ, "adduser", "reviewer", "--db=" + self.db], input=b"right pass\n",
                       check=True, capture_output=True)
        self.proc = subprocess.Popen([HQ, "serve", "--listen=127.0.0.1:0", "--db=" + self.db,
                                      "--site=" + site], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode()
        self.port = int(re.search(r":(\d+)/$", line.strip()).group(1))

    def url(self, query="", page="index.html"):
        return "http://127.0.0.1:%d/%s%s" % (self.port, page, query)

    def close(self):
        self.proc.terminate()
        self.proc.wait(30)
        shutil.rmtree(self.dir, ignore_errors=True)

    def count(self):
        """How many applications a reviewer's list shows, seen from outside the browser."""
        jar = http.cookiejar.CookieJar()
        o = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
        page = o.open(self.url(page="hq/login")).read().decode()
        csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', page).group(1)
        form = urllib.parse.urlencode({"user": "reviewer", "password": "right pass",
                                       "csrf": csrf}).encode()
        listing = o.open(self.url(page="hq/login"), form).read().decode()
        return int(re.search(r"<p>(\d+) applications?</p>", listing).group(1))


class SendToHeadquarters(PageTest):
    @classmethod
    def setUpClass(cls):
        cls.server = HqServer(pagetest.SITE)
        cls.downloads = tempfile.mkdtemp(prefix="tvx-hq-dl-")
        cls.driver = pagetest.browser(cls.downloads)

    def test_typed_sent_reviewed_accepted_and_downloaded(self):
        want = pagetest.headless_files(CODER)
        self.assertEqual(list(want), [NAME])
        d = self.open()
        self.type_on_demand(CODER)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded(NAME), want[NAME])
        button = wait_for(lambda: d.find_elements("css selector", "#files button.hq-send"), 10,
                          what="the send button")[0]
        self.assertEqual(button.text, "Send to the headquarters")
        # Typed and listed, but nothing has gone anywhere yet.
        self.assertEqual(self.server.count(), 0)
        button.click()
        result = wait_for(lambda: self.state(
            "document.querySelector('#files .hq-result').textContent.startsWith('received')"
            " && document.querySelector('#files .hq-result').textContent"), 15,
            what="the receipt")
        self.assertRegex(result, r"^received, receipt TVX-1-[0-9a-f]{12}$")
        self.assertEqual(self.server.count(), 1)
        # Sent again: the same application, the same receipt.
        button.click()
        wait_for(lambda: not button.get_attribute("disabled") and
                 self.state("document.querySelector('#files .hq-result').textContent") == result,
                 15, what="the second answer")
        self.assertEqual(self.server.count(), 1)

        # The reviewer logs in, finds it, reads the answer as text, accepts it.
        d.get(self.server.url(page="hq/login"))
        d.find_element("name", "user").send_keys("reviewer")
        d.find_element("name", "password").send_keys("right pass")
        d.find_element("css selector", "form button").click()
        wait_for(lambda: "Applications" in d.title, 10, what="the list")
        d.find_element("name", "q").send_keys("bob")
        d.find_element("css selector", "form[action='/hq/'] button").click()
        # The link is taken from the search's own page, not the list it replaces.
        wait_for(lambda: "q=bob" in d.current_url, 10, what="the search's page")

        def open_first():
            links = d.find_elements("link text", "1")
            if links:
                links[0].click()
            return bool(links)
        wait_for(open_first, 10, what="the application's link")
        wait_for(lambda: "Application 1" in d.title, 10, what="the application")
        self.assertIn("<b>\u03b1nn</b>", d.find_element("tag name", "dl").text)
        d.find_element("name", "note").send_keys("welcome")
        d.find_element("css selector", "button[value=accepted]").click()
        # Until the answer to the click has come, the page before it has no decision on it.
        wait_for(lambda: any("accepted" in e.text for e in d.find_elements("tag name", "strong")),
                 10, what="the decision")
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        d.find_element("link text", NAME).click()
        self.assertEqual(self.downloaded(NAME), want[NAME])


if __name__ == "__main__":
    if not HQ:
        print("skipped: TVX_HQ names no tvx-hq")
        sys.exit(pagetest.SKIP)
    pagetest.main()
