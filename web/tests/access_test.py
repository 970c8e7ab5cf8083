"""What a screen reader hears of the page, and the page as axe-core and Lighthouse audit it,
in headless Chromium: the live region and the canvas's description over whole runs, said by
espeak-ng without a Greek letter, once for each key; axe-core's rules at the menu, in a field,
on a closing screen and after the run; a paste into the key catcher taken, not prevented;
Lighthouse's accessibility and best practices as a phone and as a desktop load the page."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import pagetest
from pagetest import PageTest, wait_for
from page_test import BOARD_APP, CODER, ON_DEMAND, TO_CODER, chord

HERE = os.path.dirname(os.path.abspath(__file__))
AXE = os.path.join(HERE, "node_modules", "axe-core", "axe.min.js")
LIGHTHOUSE = os.path.join(HERE, "node_modules", ".bin", "lighthouse")
FLOW = os.path.join(HERE, "lighthouse_flow.mjs")
# The stretches of a coder application, as axe-core audits them: to a field, to the closing
# screen, to the end of the run.
STAGES = [("a field", TO_CODER + "bob"),
          ("the closing screen", CODER[len(TO_CODER) + 3:-len("k\\e")]),
          ("after the run", "k\\e")]
# A key script's keys as puppeteer names them.
PUPPETEER_KEYS = {pagetest.Keys.ARROW_UP: "ArrowUp", pagetest.Keys.ARROW_DOWN: "ArrowDown",
                  pagetest.Keys.ARROW_LEFT: "ArrowLeft", pagetest.Keys.ARROW_RIGHT: "ArrowRight",
                  pagetest.Keys.ENTER: "Enter", pagetest.Keys.ESCAPE: "Escape",
                  pagetest.Keys.BACKSPACE: "Backspace", pagetest.Keys.TAB: "Tab"}

# Every text the live region and the canvas's description took, with the key it followed.
RECORD = """
    window.heard = { said: [], described: [], key: 0, describedWhileFocused: 0 };
    const record = (id, into) => new MutationObserver(() => {
      const text = document.getElementById(id).textContent;
      heard[into].push([heard.key, text]);
      if (id === "described" && document.activeElement === canvas)
        heard.describedWhileFocused++;
    }).observe(document.getElementById(id), { childList: true, characterData: true,
                                              subtree: true });
    record("spoken", "said");
    record("described", "described");"""

# What espeak-ng makes of the house glyphs: alpha, epsilon, phi (a "¡" it does not say).
GREEK = re.compile(r"'alf@|'?Eps[Ii]l|f[',]?aI(?=[\s_]|$)")
HOUSE = re.compile("[\u03b1\u03b5\u00a1\u03c6\u00bf\u00ab\u00bb]")


def phonemes(text):
    return subprocess.run(["espeak-ng", "-q", "-x", text], capture_output=True, text=True,
                          check=True).stdout


class Speech(PageTest):
    def setUp(self):
        if not shutil.which("espeak-ng"):
            self.skipTest("espeak-ng (Debian espeak-ng) is not installed")

    def type_counted(self, keys):
        """Each key once the program waits for one, heard.key counting them."""
        for k in pagetest.tokens(keys):
            self.driver.set_script_timeout(30)
            ended = self.driver.execute_async_script(
                "const done = arguments[0];"
                "const look = () => tvxPage.exitCode !== null ? done(true) :"
                "  tvxPage.hungry ? done(false) : setTimeout(look, 1);"
                "look();")
            self.assertFalse(ended, "the run ended before the key %r" % k)
            self.driver.execute_script("heard.key++")
            self.press(k)

    def test_said_in_plain_words_once_a_key_and_the_screen_described(self):
        d = self.driver
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": "addEventListener('DOMContentLoaded', () => {"
                                              + RECORD + "});"})["identifier"]
        try:
            self.open(ON_DEMAND)
            wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        finally:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script})
        # The menu's items, the information page, a coder application to the exit screen;
        # then a board application in a second run.
        self.type_counted("{down}{right}{left}{up}\\rk" + CODER)
        wait_for(lambda: self.state("tvxPage.exitCode === 0"), 30, what="the first run's end")
        d.execute_script("heard.key++")
        d.find_element("id", "again").click()
        self.type_counted(BOARD_APP)
        wait_for(lambda: self.state("tvxPage.exitCode === 0"), 30, what="the second run's end")

        said = self.state("heard.said")
        texts = [t for _, t in said if t]
        for want in ["Choose an option. Press your cursor keys. What's Talvox?",
                     "Apply as coder.", "Apply as distro site or HQ.",
                     "Coder application. What's your alias?", "Short alias?", "b", "o",
                     "Are you a sysop? Y or N?", "Yes. Name of the BBS?", "6 characters.",
                     "Ticked. Do you use another language? Not ticked.", "Ticked. Which other language?",
                     "Distro or HQ application. What's your alias?",
                     "Ticked. Apply as distro site? Not ticked.",
                     "Is it running 24 hours a day? Y or N?"]:
            self.assertIn(want, texts)
        self.assertTrue(any(t.startswith("What's it all about? Hey there, dear reader!") and
                            t.endswith("Smash any key to continue.") for t in texts), texts)
        self.assertTrue(any(t.startswith("Okay... done! Thanks for your interest in Talvox.")
                            for t in texts), texts)
        self.assertTrue(any("world headquarters: Dark Monolith BBS" in t for t in texts), texts)

        # Once for each key at most; the description left alone while the screen has the keys.
        keys = [k for k, t in said]
        self.assertEqual([k for k in set(keys) if keys.count(k) > 1], [])
        self.assertEqual(self.state("heard.describedWhileFocused"), 0)

        # Nothing a Greek letter, to the ear or to the eye.
        described = [t for _, t in self.state("heard.described")]
        for text in sorted(set(texts + described)):
            with self.subTest(text=text):
                self.assertIsNone(HOUSE.search(text))
                self.assertIsNone(GREEK.search(phonemes(text)), phonemes(text))

    def test_the_canvas_is_described_by_the_whole_when_it_gets_the_keys_back(self):
        d = self.open(ON_DEMAND)
        self.type_on_demand(TO_CODER + "bob\\rbo")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the short handle")
        d.execute_script("document.getElementById('calm').focus()")
        d.execute_script("canvas.focus()")
        nodes = d.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        app = [n for n in nodes if n.get("role", {}).get("value") == "application"]
        self.assertEqual(len(app), 1)
        self.assertEqual(app[0].get("description", {}).get("value"),
                         "Coder application. Short alias? bo")


class Audit(PageTest):
    def setUp(self):
        if not os.path.exists(AXE):
            self.skipTest("axe-core is not installed: web/tests/setup installs it with npm")

    def violations(self):
        d = self.driver
        with open(AXE, encoding="utf-8") as f:
            d.execute_cdp_cmd("Runtime.evaluate", {"expression": f.read()})
        d.set_script_timeout(60)
        return d.execute_async_script(
            "const done = arguments[0];"
            "axe.run(document, { resultTypes: ['violations'] }).then((r) => done("
            "  r.violations.map((v) => [v.id, v.nodes.map((n) => n.target.join(' '))])),"
            "  (e) => done([['axe failed', [String(e)]]]));")

    def test_no_violations_at_the_menu_in_a_field_on_a_closing_screen_and_after_the_run(self):
        self.open(ON_DEMAND)
        for where, keys in [("the menu", "")] + STAGES:
            with self.subTest(where):
                self.type_on_demand(keys)
                wait_for(lambda: self.state("tvxPage.hungry || tvxPage.exitCode !== null"), 30,
                         what=where)
                self.assertEqual(self.violations(), [])
        self.assertEqual(self.state("tvxPage.exitCode"), 0)

    def test_a_paste_is_not_prevented_and_the_catcher_types_it_once(self):
        d = self.open(ON_DEMAND)
        self.type_on_demand(TO_CODER)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
        # As an audit looks for fields that refuse a paste: none does.
        self.assertEqual(self.state(
            "Array.from(document.querySelectorAll('input, textarea')).filter((e) =>"
            "  !e.dispatchEvent(new ClipboardEvent('paste', { cancelable: true })))"
            ".map((e) => e.id)"), [])
        # A real paste into the catcher, as the context menu's Paste gives it.
        d.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": "http://127.0.0.1:%d" % self.server.port,
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        d.execute_async_script(
            "navigator.clipboard.writeText('bob').then(arguments[0], arguments[0]);")
        d.execute_script("window.menu = null; addEventListener('contextmenu', (e) => {"
                         "  menu = [e.target.id, e.defaultPrevented]; });")
        pagetest.ActionChains(d).context_click(d.find_element("id", "canvas")).perform()
        # The browser's menu opens over the catcher, which has the keys: its Paste is there.
        wait_for(lambda: self.state("menu"), 10, what="the context menu")
        self.assertEqual(self.state("[menu, document.activeElement.id]"),
                         [["catcher", False], "catcher"])
        chord(d, (pagetest.Keys.CONTROL,), "v")
        mirror = d.find_element("id", "mirror")
        wait_for(lambda: "[b\u03c6b\u00b7" in mirror.get_attribute("textContent"), 30,
                 what="the pasted handle")
        self.assertEqual(self.state("document.getElementById('catcher').value"), "  ")
        self.assertEqual(self.state("document.activeElement.id"), "canvas")


class Lighthouse(unittest.TestCase):
    """Lighthouse's own run: it starts Debian's Chromium itself and loads the page from the
    test's server, nothing else."""

    @classmethod
    def setUpClass(cls):
        cls.server = pagetest.Server(pagetest.SITE)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        if not os.path.exists(LIGHTHOUSE):
            self.skipTest("Lighthouse is not installed: web/tests/setup installs it with npm")

    def run_node(self, args, report):
        """Lighthouse's report, or the run's failure as the test's."""
        with tempfile.TemporaryDirectory(prefix="tvx-web-lh-") as home:
            env = dict(os.environ, CHROME_PATH=shutil.which("chromium"), HOME=home)
            run = subprocess.run(args, env=env, capture_output=True, text=True, timeout=180)
        if run.returncode != 0:
            raise AssertionError("%s failed: %s" % (os.path.basename(args[0]), run.stderr))
        with open(report, encoding="utf-8") as f:
            return json.load(f)

    def assert_100(self, r):
        self.assertNotIn("runtimeError", r)
        # Each audit that counts and did not pass, by name, so a failure says which.
        failing = {c["id"]: [x["id"] for x in c["auditRefs"]
                             if r["audits"][x["id"]]["score"] not in (None, 1)
                             and r["audits"][x["id"]]["scoreDisplayMode"]
                             not in ("informative", "manual")]
                   for c in r["categories"].values()}
        scores = {c["id"]: round(c["score"] * 100) for c in r["categories"].values()}
        self.assertEqual((scores, failing), ({"accessibility": 100, "best-practices": 100},
                                             {"accessibility": [], "best-practices": []}))

    def test_accessibility_and_best_practices_score_100_on_a_phone_and_a_desktop(self):
        def audit(preset, out):
            report = os.path.join(out, preset + ".json")
            return self.run_node(
                [LIGHTHOUSE, self.server.url(""), "--only-categories=accessibility,best-practices",
                 "--chrome-flags=--headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage",
                 "--no-enable-error-reporting", "--output=json", "--output-path=" + report,
                 "--quiet"] + (["--preset=" + preset] if preset != "mobile" else []), report)

        presets = ["mobile", "desktop"]
        # Side by side, each in a Chromium of its own: half the wait.
        with tempfile.TemporaryDirectory() as out, ThreadPoolExecutor(len(presets)) as pool:
            runs = [pool.submit(audit, preset, out) for preset in presets]
            for preset, run in zip(presets, runs):
                with self.subTest(preset):
                    r = run.result()
                    self.assertEqual(r["finalDisplayedUrl"], self.server.url(""))
                    self.assert_100(r)

    def test_and_over_a_whole_run_in_a_field_on_the_closing_screen_and_after_it(self):
        stages = [[name, [PUPPETEER_KEYS.get(k, k) for k in pagetest.tokens(keys)]]
                  for name, keys in STAGES]
        with tempfile.TemporaryDirectory() as out:
            report = os.path.join(out, "flow.json")
            result = self.run_node([shutil.which("node"), FLOW, self.server.url(ON_DEMAND),
                                    json.dumps(stages), report], report)
        self.assertEqual(result["exitCode"], 0)
        flow = result["flow"]
        steps = [(s["name"], s["lhr"]["gatherMode"]) for s in flow["steps"]]
        self.assertEqual(steps, [("the page loaded", "navigation")] +
                         [(name, "snapshot") for name, _ in STAGES])
        for step in flow["steps"]:
            with self.subTest(step["name"]):
                self.assert_100(step["lhr"])


if __name__ == "__main__":
    pagetest.main()
