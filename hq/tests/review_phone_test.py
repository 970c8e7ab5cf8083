"""The review pages on a phone: headless Chromium emulating a 390 px wide screen, a
reviewer's list, each application and the login, none scrolling sideways."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "web", "tests"))
import pagetest  # noqa: E402
from pagetest import wait_for  # noqa: E402

HQ = os.environ.get("TVX_HQ", "")
SPOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "spool")
PHONE = {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True}


class ReviewOnAPhone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="tvx-hq-phone-")
        db = "--db=" + os.path.join(cls.dir, "hq.sqlite")
        subprocess.run([HQ, "adduser", "reviewer", db], input=b"right pass\n", check=True,
                       capture_output=True)
        subprocess.run([HQ, "import", SPOOL, db], check=True, capture_output=True)
        cls.proc = subprocess.Popen([HQ, "serve", "--listen=127.0.0.1:0", db, "--site="],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = cls.proc.stdout.readline().decode()
        cls.base = "http://127.0.0.1:%d" % int(re.search(r":(\d+)/$", line.strip()).group(1))
        # One from the page too, with a note as long as a reviewer may write, unbroken.
        with open(os.path.join(SPOOL, "b\u03c6b-cod.tvx"), "rb") as f:
            bob = f.read().replace(b"\r\n=1+2\r\n", b"\r\n" + b"W" * 46 + b"\r\n", 1)
        req = urllib.request.Request(cls.base + "/api/applications?name=b%CF%86b-cod.tvx", bob)
        urllib.request.urlopen(req).read()
        cls.downloads = tempfile.mkdtemp(prefix="tvx-hq-phone-dl-")
        cls.driver = pagetest.browser(cls.downloads, 390, 844)
        cls.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", PHONE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.proc.terminate()
        cls.proc.wait(30)
        shutil.rmtree(cls.dir, ignore_errors=True)
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def assertFits(self, what):
        d = self.driver
        width, scroll = d.execute_script(
            "return [window.innerWidth, document.documentElement.scrollWidth]")
        self.assertEqual(width, 390, what)
        self.assertLessEqual(scroll, width, what + ": scrolls sideways")

    def test_no_page_scrolls_sideways(self):
        d = self.driver
        d.get(self.base + "/hq/login")
        self.assertFits("the login")
        d.find_element("name", "user").send_keys("reviewer")
        d.find_element("name", "password").send_keys("right pass")
        d.find_element("css selector", "form button").click()
        wait_for(lambda: "Applications" in d.title, 10, what="the list")
        self.assertFits("the list")
        self.assertEqual(len(d.find_elements("css selector", "tbody tr")), 3)
        # Each row a block of its cells, one under the other.
        self.assertEqual(d.execute_script(
            "return getComputedStyle(document.querySelector('tbody td')).display"), "block")
        for n in ("1", "2", "3"):
            d.get(self.base + "/hq/applications/" + n)
            wait_for(lambda: ("Application " + n) in d.title, 10, what="application " + n)
            d.find_element("name", "note").send_keys("z" * 300)
            d.find_element("css selector", "button[value='']").click()
            wait_for(lambda: d.find_elements("css selector", ".notes li"), 10, what="the note")
            self.assertFits("application " + n)
        d.get(self.base + "/hq/?state=new")
        self.assertFits("the list of new ones")


if __name__ == "__main__":
    if not HQ:
        print("skipped: TVX_HQ names no tvx-hq")
        sys.exit(pagetest.SKIP)
    reason = None
    if pagetest.webdriver is None:
        reason = "python3-selenium is not installed"
    elif not shutil.which("chromium") or not shutil.which("chromedriver"):
        reason = "chromium or chromium-driver is not installed"
    if reason:
        print("skipped: " + reason)
        sys.exit(pagetest.SKIP)
    unittest.main(verbosity=2)
