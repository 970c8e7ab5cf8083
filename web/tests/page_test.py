"""The page in headless Chromium: its picture, whole applications typed as key events,
a paste, how a run ends, the files kept over a reload; the browser's keys, the focus, the
question before leaving, the layout, failures said, touch, a strict policy; what assistive
technology reads of it and reduced motion. Where a test needs no real time, the page runs on
its virtual clock with keys on demand (ON_DEMAND): its frames then follow from the keys alone."""
import base64
import os
import subprocess
import tempfile
import time
import unittest

import pagetest
from pagetest import ActionChains, Keys, PageTest, read_png, wait_for

# The key scripts of the headless form tests, in tvx-shot's notation.
PERSONAL = ("bob\\rbob\\rAnn Lee\\rTLX, ABC\\rcoder\\r12\\r31\\r75\\r+1 555 0100\\r\\r"
            "12 Main St\\r c/o Lee \\rx@y.z\\rOslo / NO\\r7\\r")
BOARD = "Night Owl BBS Southside\\r2\\r555-0199\\r555-0198\\rsecret\\r"
TO_CODER = "{down}\\r"
TO_BOARD = "{down}{right}\\r"
CODER = TO_CODER + PERSONAL + "Y" + BOARD + "5\\r{right}  pascal\\rN" + "k\\e"
BOARD_APP = TO_BOARD + PERSONAL + " \\r" + BOARD + "3\\rx\\rYTLX\\rFidoNet, TLXnet\\r" + "k\\e"

FRAME_NS = 14268123
ON_DEMAND = "?test=1&virtual=1&ondemand=1"


class Picture(PageTest):
    window = (1600, 1100)  # room for the picture twice enlarged

    def test_menu_is_the_headless_picture_of_the_same_frame(self):
        self.check_menu_picture("")

    def test_menu_drawn_at_the_pages_own_frames_is_the_same_picture(self):
        # The canvas that keeps its drawing, as where it cannot be handed over.
        self.check_menu_picture("&plain=1")

    def check_menu_picture(self, how):
        frame = 300  # the menu, its marquee running
        d = self.open("?test=1&virtual=1&pause=%d%s" % (frame, how))
        wait_for(lambda: self.state("tvxPage.stillAt") == frame and
                 self.state("tvxPage.shownFrame") == frame, 30, what="frame %d" % frame)
        with tempfile.TemporaryDirectory() as tmp:
            ref = os.path.join(tmp, "ref.png")
            # Just before the frame's start, so that no rounding takes the next one.
            at_ms = (frame * FRAME_NS - 1000) / 1e6
            subprocess.run([pagetest.SHOT, "--at", "%.6f" % at_ms, ref], cwd=tmp, check=True,
                           capture_output=True)
            with open(ref, "rb") as f:
                w, h, want = read_png(f.read())
        self.assertEqual((w, h), (720, 400))

        # The canvas's own dots.
        data = d.execute_script(
            "const px = tvxPage.dots();"
            "let s = ''; for (let i = 0; i < px.length; i += 4)"
            "  s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);"
            "return btoa(s);")
        got = base64.b64decode(data)
        flat = bytes(v for row in want for px in row for v in px)
        self.assertEqual(len(got), len(flat))
        diff = [i // 3 for i in range(0, len(flat), 3) if got[i:i + 3] != flat[i:i + 3]]
        self.assertEqual(diff[:5], [], "%d dots differ, first at %s" % (
            len(diff), [(i % 720, i // 720) for i in diff[:5]]))
        # The menu, not some other screen that happens to agree: its frame of a cyan bar.
        self.assertIn((0, 170, 170), {px for row in want for px in row})

        # And the screen as the browser shows it: each dot a whole square of screen pixels.
        canvas = d.find_element("id", "canvas")
        sw, sh, shown = read_png(canvas.screenshot_as_png)
        k = sw // 720
        self.assertGreaterEqual(k, 2)
        self.assertEqual((sw, sh), (720 * k, 400 * k))
        bad = [(x, y) for y in range(0, 400, 3) for x in range(720)
               if any(shown[y * k + j][x * k + i] != want[y][x] for j in (0, k - 1)
                      for i in (0, k - 1))]
        self.assertEqual(bad[:5], [], "%d dots shown wrong" % len(bad))


class Applications(PageTest):
    def check_application(self, keys, name):
        want = pagetest.headless_files(keys)
        self.assertEqual(list(want), [name])
        self.open(ON_DEMAND)
        self.type_on_demand(keys)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded(name), want[name])
        self.assertEqual(self.state("tvxPage.files()"), [name])

    def test_coder_application_download_is_the_headless_file(self):
        self.check_application(CODER, "b\u03c6b-cod.tvx")

    def test_board_application_download_is_the_headless_file(self):
        self.check_application(BOARD_APP, "b\u03c6b-dist.tvx")

    def test_listed_files_come_back_after_a_reload_and_can_be_removed(self):
        self.check_application(CODER, "b\u03c6b-cod.tvx")
        d = self.open(clear_storage=False)
        wait_for(lambda: self.state("tvxPage.files()") == ["b\u03c6b-cod.tvx"], 10,
                 what="the listed file after the reload")
        link = d.find_element("css selector", "#files a")
        self.assertEqual(link.get_attribute("download"), "b\u03c6b-cod.tvx")
        d.find_element("css selector", "#files button").click()
        self.assertEqual(self.state("tvxPage.files()"), [])
        d = self.open(clear_storage=False)
        # The list is read at start-up; give it the time it takes.
        wait_for(lambda: self.state("tvxPage.shownFrame") > 10, 10, what="the page to run")
        self.assertEqual(self.state("tvxPage.files()"), [])


class FailedWrite(PageTest):
    def test_a_full_disk_ends_the_run_with_its_error_and_no_download(self):
        # 38 bytes take the first five lines and half of the sixth, as in the headless test.
        d = self.open(ON_DEMAND + "&disk=38")
        self.type_on_demand(TO_CODER + PERSONAL + "Y" + BOARD + "5\\r{right}  pascal\\rN")
        self.assertEqual(self.wait_exit(), [101, "Runtime error 101 at 0002:0006.\r\n"])
        self.assertEqual(d.find_element("id", "status").text,
                         "exit code 101  Runtime error 101 at 0002:0006.")
        self.assertEqual(self.state("tvxPage.files()"), [])
        self.assertEqual(os.listdir(self.downloads), [])


class Paste(PageTest):
    def test_pasted_page_of_answers_is_typed(self):
        # The first page pasted at its first field, line ends as Enter; the rest typed.
        pasted = ("bob\nbob\r\nAnn Lee\rTLX, ABC\ncoder\n12\n31\n75\n+1 555 0100\n\n"
                  "12 Main St\n c/o Lee \nx@y.z\nOslo / NO\n7\n")
        rest = "Y" + BOARD + "5\\r{right}  pascal\\rN" + "k\\e"
        want = pagetest.headless_files(CODER)
        d = self.open(ON_DEMAND)
        self.type_on_demand(TO_CODER)
        # The first field waits for its key.
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
        d.execute_cdp_cmd("Browser.grantPermissions", {
            "origin": "http://127.0.0.1:%d" % self.server.port,
            "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
        d.execute_async_script(
            "navigator.clipboard.writeText(arguments[0]).then(arguments[1], arguments[1]);",
            pasted)
        self.driver.find_element("id", "canvas")  # still the focus
        from selenium.webdriver.common.action_chains import ActionChains
        ActionChains(d).key_down(Keys.CONTROL).send_keys("v").key_up(Keys.CONTROL).perform()
        self.type_on_demand(rest)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded("b\u03c6b-cod.tvx"), want["b\u03c6b-cod.tvx"])


class Bell(PageTest):
    def test_byte_7_sounds_the_pcs_beep(self):
        from selenium.webdriver.common.action_chains import ActionChains
        self.open(ON_DEMAND)
        # The page's audio as a recorder of the tones asked of it.
        self.driver.execute_script("""
            window.tones = [];
            window.AudioContext = class {
              constructor() { this.currentTime = 5; this.destination = {}; }
              createOscillator() {
                const ctx = this, o = { type: "sine", frequency: { value: 440 } };
                o.connect = (n) => n;
                o.start = (t) => { o.started = t === undefined ? ctx.currentTime : t; };
                o.stop = (t) => tones.push([o.type, o.frequency.value, t - o.started]);
                return o;
              }
              createGain() { return { gain: { value: 1 }, connect: (n) => n }; }
            };""")
        # Ctrl+G at a yes/no box: its byte 7 is echoed, which rings the bell.
        self.type_on_demand(TO_CODER + PERSONAL)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the sysop question")
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("g").key_up(
            Keys.CONTROL).perform()
        tones = wait_for(lambda: self.state("tones.length && tones"), 30, what="the bell")
        self.assertEqual(len(tones), 1)
        kind, hz, seconds = tones[0]
        self.assertEqual(kind, "square")
        self.assertAlmostEqual(hz, 1193182 / 1331, places=6)
        self.assertAlmostEqual(seconds, 0.15, places=6)


class Ending(PageTest):
    def test_keys_stay_with_the_program_escape_ends_with_0_ctrl_c_with_255(self):
        from selenium.webdriver.common.action_chains import ActionChains
        d = self.open()
        # Keys the program takes stay away from the browser: no scrolling, no reload.
        d.execute_script("window.kept = [];"
                         "document.addEventListener('keydown', (e) => kept.push(e.defaultPrevented));"
                         "window.sameLoad = true;"
                         "document.body.style.minHeight = '300vh';")  # room to scroll
        keys = (Keys.PAGE_DOWN, Keys.END, Keys.SPACE, Keys.ARROW_DOWN, "x")
        for k in keys:
            self.type_on_demand(k)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        self.assertEqual(self.state("kept"), [True] * len(keys))
        self.assertEqual(self.state("[window.scrollY, window.sameLoad === true]"), [0, True])
        self.assertEqual(self.state("document.activeElement.id"), "canvas")
        self.type_on_demand("\\e")
        self.assertEqual(self.wait_exit(), [0, ""])
        status = d.find_element("id", "status").text
        self.assertEqual(status, "exit code 0")
        again = d.find_element("id", "again")
        self.assertTrue(again.is_displayed())
        # The exit screen stays on the canvas.
        self.assertGreater(self.state("tvxPage.shownFrame"), 0)

        again.click()
        wait_for(lambda: self.state("tvxPage.exitCode === null && tvxPage.hungry"), 30,
                 what="the menu of the second run")
        ActionChains(d).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
        code, report = self.wait_exit()
        self.assertEqual((code, report), (255, "^C\r\n"))
        self.assertEqual(d.find_element("id", "status").text, "exit code 255  ^C")


def chord(driver, mods, key):
    """key pressed with the modifier keys mods held."""
    a = ActionChains(driver)
    for m in mods:
        a.key_down(m)
    a.send_keys(key)
    for m in reversed(mods):
        a.key_up(m)
    a.perform()


class BrowserKeys(PageTest):
    def test_the_browsers_keys_are_left_to_it_the_programs_kept(self):
        C, S, A = Keys.CONTROL, Keys.SHIFT, Keys.ALT
        # The browser's everywhere.
        browsers = [
            ((), Keys.TAB), ((S,), Keys.TAB), ((), Keys.F5), ((C,), Keys.F5), ((), Keys.F11),
            ((), Keys.F12), ((C,), "r"), ((C, S), "r"), ((C,), "l"), ((C,), "t"), ((C, S), "t"),
            ((C,), "w"), ((C,), "n"), ((C,), "="), ((C, S), "="), ((C,), "-"), ((C,), "0"),
            ((A,), Keys.ARROW_LEFT), ((A,), Keys.ARROW_RIGHT)]
        # The program's in a form (Ctrl-G echoes the bell, Ctrl-H is Backspace), the
        # browser's where the program gives them no meaning.
        in_forms = [
            ((C,), "f"), ((C,), "p"), ((C,), "s"), ((C,), "d"), ((C,), "h"), ((C,), "j"),
            ((C,), "u"), ((C,), "a"), ((C,), "g"), ((C,), Keys.ARROW_LEFT), ((), Keys.F1),
            ((), Keys.F3), ((), Keys.F6), ((), Keys.F10), ((A,), "x")]
        # The program's everywhere it runs.
        programs = [((), Keys.PAGE_DOWN), ((S,), "x"), ((), Keys.ARROW_RIGHT)]

        d = self.open(ON_DEMAND)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        # Last to see each key: whether the page kept it from the browser; then kept
        # from the browser here, so that none reloads or closes the test's own page.
        d.execute_script("window.kept = [];"
                         "document.addEventListener('keydown', (e) => {"
                         "  if (!['Control', 'Shift', 'Alt'].includes(e.key))"
                         "    kept.push(e.defaultPrevented);"
                         "  e.preventDefault(); });")

        def check(where, cases):
            d.execute_script("kept = []")
            for mods, key, _ in cases:
                chord(d, mods, key)
            got = self.state("kept")
            self.assertEqual(len(got), len(cases), where)
            self.assertEqual([c[:2] for c, g in zip(cases, got) if g != c[2]], [],
                             where + ": (modifiers, key), kept from the browser or not")
            self.assertIsNone(self.state("tvxPage.exitCode"))

        mark = lambda cases, program: [c + (program,) for c in cases]
        check("the menu", mark(browsers + in_forms, False) + mark(programs, True))
        self.type_on_demand("\\r")
        wait_for(lambda: self.state("tvxPage.hungry && !Module._tvx_in_form()"), 30,
                 what="the information page")
        check("the information page", mark(in_forms, False))
        self.type_on_demand("x" + TO_CODER)
        wait_for(lambda: self.state("tvxPage.hungry && Module._tvx_in_form()"), 30,
                 what="the first field")
        check("a field", mark(browsers, False) + mark(in_forms + programs, True))

    def test_tab_reaches_the_controls_under_the_screen_and_shift_tab_comes_back(self):
        d = self.open()
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        # A file kept from an earlier visit, listed under the screen after a reload.
        d.execute_async_script("""
            const done = arguments[0];
            const r = indexedDB.open("tvx-app", 1);
            r.onupgradeneeded = () => r.result.createObjectStore("files", { keyPath: "name" });
            r.onsuccess = () => {
              const t = r.result.transaction("files", "readwrite");
              t.objectStore("files").put({ name: "x-cod.tvx", bytes: new Uint8Array([65]),
                                           time: 1 });
              t.oncomplete = () => { r.result.close(); done(); };
            };""")
        d = self.open(clear_storage=False)
        wait_for(lambda: self.state("tvxPage.files()") == ["x-cod.tvx"], 10, what="the list")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        focused = lambda: self.state(
            "document.activeElement.id || document.activeElement.textContent")
        self.assertEqual(focused(), "canvas")
        ring = "getComputedStyle(canvas).outlineStyle + ' ' + " \
               "getComputedStyle(document.getElementById('notice')).display"
        self.assertEqual(self.state(ring), "solid none")
        self.press(Keys.TAB)
        self.assertEqual(focused(), "x-cod.tvx")
        # Off the screen: no ring, the notice on it; a letter typed here lights it up.
        self.assertEqual(self.state(ring), "none flex")
        d.execute_script("const n = document.getElementById('notice'); window.nudged = false;"
                         "new MutationObserver(() => { nudged ||= n.classList.contains('nudge'); })"
                         "  .observe(n, { attributes: true });")
        self.press("q")
        wait_for(lambda: self.state("nudged"), 5, what="the notice to light up")
        self.press(Keys.TAB)
        self.assertEqual(focused(), "Remove")
        chord(d, (Keys.SHIFT,), Keys.TAB)
        chord(d, (Keys.SHIFT,), Keys.TAB)
        self.assertEqual(focused(), "canvas")
        self.assertEqual(self.state(ring), "solid none")
        # With nothing focused (a click beside the screen), a key goes to the screen: the
        # program takes it, Escape ends the run.
        d.execute_script("document.activeElement.blur()")
        self.assertEqual(self.state(ring), "none flex")
        self.press(Keys.ESCAPE)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(focused(), "canvas")
        # After the end too, Tab leaves the screen: for "Start again".
        self.press(Keys.TAB)
        self.assertEqual(focused(), "again")


class Leaving(unittest.TestCase):
    """Reloads with and without typed answers at stake, the browser's question seen."""

    @classmethod
    def setUpClass(cls):
        cls.server = pagetest.Server(pagetest.SITE)
        cls.cdp = pagetest.Cdp()
        cls.cdp.send("Page.enable")

    @classmethod
    def tearDownClass(cls):
        cls.cdp.close()
        cls.server.close()

    def state(self, expr):
        return self.cdp.eval(expr)

    def open(self):
        self.cdp.send("Page.navigate", {"url": self.server.url(ON_DEMAND)})
        self.cdp.next_event({"Page.loadEventFired"}, 30)

    def type_on_demand(self, keys):
        for k in pagetest.tokens(keys):
            wait_for(lambda: self.state("tvxPage.hungry"), 30,
                     what="the program to look for the key %r" % k)
            self.cdp.key(k)

    def reload_asks(self):
        """Reloads from the page's side; whether the browser asked first (the answer being
        to stay)."""
        self.state("window.sameLoad = true; setTimeout(() => location.reload(), 0); 0")
        e = self.cdp.next_event({"Page.javascriptDialogOpening", "Page.loadEventFired"}, 30)
        if e["method"] == "Page.loadEventFired":
            self.assertIsNone(self.state("window.sameLoad"))
            return False
        self.assertEqual(e["params"]["type"], "beforeunload")
        self.cdp.send("Page.handleJavaScriptDialog", {"accept": False})
        self.assertTrue(self.state("window.sameLoad"))
        return True

    def test_asked_from_the_first_key_of_a_form_until_its_file_is_written(self):
        self.open()
        self.type_on_demand("{down}{down}")  # the page has had keys: a browser may ask now
        self.assertFalse(self.reload_asks(), "asked at the menu")
        self.type_on_demand(TO_CODER)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
        self.assertFalse(self.reload_asks(), "asked with nothing typed")
        self.type_on_demand(TO_CODER + "b")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
        self.assertTrue(self.reload_asks(), "not asked with a key typed")
        # Staying, the application goes on to its file; then nothing is at stake.
        self.type_on_demand(CODER[len(TO_CODER) + 1:-len("k\\e")])
        wait_for(lambda: self.state("tvxPage.files().length === 1 && tvxPage.hungry"), 30,
                 what="the file and the closing prompt")
        self.assertFalse(self.reload_asks(), "asked after the file was written")

    def test_not_asked_after_a_cancelled_application(self):
        self.open()
        self.type_on_demand(TO_CODER + "b\\b")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
        self.assertTrue(self.reload_asks(), "not asked with a key typed")
        self.type_on_demand("\\r")
        # Back at the menu, where the marquee runs.
        wait_for(lambda: self.state("tvxPage.hungry && !tvxPage.unwritten()"), 30,
                 what="the menu")
        self.assertFalse(self.reload_asks(), "asked after the application was cancelled")


class CtrlC(PageTest):
    def status(self):
        return self.driver.find_element("id", "status").text

    def ctrl(self, key):
        chord(self.driver, (Keys.CONTROL,), key)

    def test_in_a_form_the_first_ctrl_c_warns_a_second_within_2_s_breaks(self):
        self.open(ON_DEMAND)
        self.type_on_demand(TO_CODER + "bo")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the handle")
        self.ctrl("c")
        self.assertIn("Ctrl-C again within 2 s ends the program", self.status())
        self.assertIn("answers not yet written are lost", self.status())
        # The run goes on: the handle takes its next letter.
        self.type_on_demand("b")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the handle")
        self.assertIsNone(self.state("tvxPage.exitCode"))
        # Past the 2 s the warning is gone and the next Ctrl-C is a first one again.
        time.sleep(2.2)
        self.assertEqual(self.status(), "")
        self.ctrl("c")
        self.assertIn("Ctrl-C again", self.status())
        self.ctrl("c")
        self.assertEqual(self.wait_exit(), [255, "^C\r\n"])
        self.assertEqual(self.status(), "exit code 255  ^C")

    def test_ctrl_break_breaks_at_once_in_a_form(self):
        self.open(ON_DEMAND)
        self.type_on_demand(TO_CODER + "b")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the handle")
        self.ctrl(Keys.PAUSE)
        self.assertEqual(self.wait_exit(), [255, "^C\r\n"])


class Layout(PageTest):
    window = (800, 600)

    def metrics(self):
        return self.state(
            "(() => { const e = document.documentElement, r = canvas.getBoundingClientRect();"
            "  return { cw: e.clientWidth, ch: e.clientHeight, sw: e.scrollWidth,"
            "           sh: e.scrollHeight, left: r.left + scrollX, right: r.right + scrollX,"
            "           bottom: r.bottom + scrollY }; })()")

    def test_nothing_cut_off_no_scrollbar_where_it_fits_an_icon_and_a_title(self):
        d = self.open()
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        # The window as opened: what is left of 800x600 under the browser's own bars.
        m = self.metrics()
        self.assertEqual((m["sw"], m["sh"]), (m["cw"], m["ch"]), "a scrollbar at 800x600")
        self.assertIn("TaLVoX", d.title)
        for width, height in [(800, 600), (1024, 768), (1440, 900), (640, 480), (400, 700),
                              (300, 300)]:
            with self.subTest(size=(width, height)):
                d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                d.get(self.server.url())
                wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
                m = self.metrics()
                if width >= 720 and height >= 450:  # the screen, the status and a file
                    self.assertEqual((m["sw"], m["sh"]), (m["cw"], m["ch"]))
                # Every edge of the screen within what scrolling reaches.
                self.assertGreaterEqual(m["left"], 0)
                self.assertLessEqual(m["right"], m["sw"])
                self.assertLessEqual(m["bottom"], m["sh"])
        d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        # Every file the page asked for was there, its icon among them.
        self.assertEqual([a for a in self.server.answered if a[1] != 200], [])
        self.assertIn("/favicon.svg", [p for p, _ in self.server.answered])


class Failures(PageTest):
    def test_opened_as_a_file_the_status_says_to_serve_it(self):
        d = self.driver
        d.get("file://" + os.path.join(os.path.abspath(pagetest.SITE), "index.html"))
        status = lambda: d.find_element("id", "status").text
        wait_for(lambda: "web/run.sh" in status(), 10, what="the status line")
        self.assertIn("must be served over http(s)", status())

    def test_a_key_typed_while_the_program_loads_is_said_not_kept(self):
        d = self.driver
        self.open()
        # The program's start held back until the test lets it go.
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            for (const name of ["instantiate", "instantiateStreaming"]) {
              const real = WebAssembly[name].bind(WebAssembly);
              WebAssembly[name] = (...a) =>
                new Promise((r) => { window.tvxRelease = () => r(real(...a)); });
            }"""})["identifier"]
        d.get(self.server.url())
        d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script})
        wait_for(lambda: d.execute_script("return typeof window.tvxRelease === 'function'"), 30,
                 what="the held start")
        status = lambda: d.find_element("id", "status").text
        self.assertNotIn("still loading", status())
        ActionChains(d).send_keys("x").perform()
        wait_for(lambda: "still loading" in status(), 10, what="the loading notice")
        d.execute_script("window.tvxRelease()")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")

    def test_a_file_the_browser_cannot_keep_is_said_so_and_downloaded_all_the_same(self):
        cases = [
            ("kept", "", ""),
            ("no IndexedDB", 'Object.defineProperty(window, "indexedDB", { value: undefined });',
             "downloaded, not kept in this browser"),
            ("the store does not open",
             "IDBFactory.prototype.open = function () {"
             "  const r = {}; setTimeout(() => r.onerror(new Event('error'))); return r; };",
             "downloaded, not kept in this browser"),
            # What a full disk or a spent quota does: the transaction is aborted.
            ("the transaction aborts",
             "const put = IDBObjectStore.prototype.put;"
             "IDBObjectStore.prototype.put = function (...a) {"
             "  const r = put.apply(this, a); this.transaction.abort(); return r; };",
             "downloaded, not kept in this browser"),
        ]
        d = self.driver
        for name, stub, note in cases:
            with self.subTest(name):
                self.open()
                script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                           {"source": stub})["identifier"]
                d.get(self.server.url())
                d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                  {"identifier": script})
                wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
                # As the program hands over a file it has closed.
                d.execute_script("tvxPage.fileClosed('x-cod.tvx', new Uint8Array([120, 13, 10]))")
                self.assertEqual(self.downloaded("x-cod.tvx"), b"x\r\n")
                entry = lambda: d.find_element("css selector", "#files li").text
                if note:
                    wait_for(lambda: note in entry(), 10, what="the note")
                # Kept or not, as a reload shows.
                d.get(self.server.url())
                wait_for(lambda: self.state("tvxPage.listed"), 30, what="the list")
                self.assertEqual(self.state("tvxPage.files()"), [] if note else ["x-cod.tvx"])


class Touch(PageTest):
    """A phone: touch emulated, its screen's size and pixel ratio."""

    def phone(self, width, height, dpr):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": dpr, "mobile": True})
        d.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                          {"enabled": True, "maxTouchPoints": 5})
        d.execute_cdp_cmd("Emulation.setEmitTouchEventsForMouse",
                          {"enabled": True, "configuration": "mobile"})

    def tap(self, selector):
        d = self.driver
        r = self.state("(() => { const e = document.querySelector(%r); e.scrollIntoView("
                       "{ block: 'nearest' }); return e.getBoundingClientRect().toJSON(); })()"
                       % selector)
        point = {"x": r["x"] + r["width"] / 2, "y": r["y"] + r["height"] / 2}
        d.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": [point]})
        d.execute_cdp_cmd("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def test_held_sideways_or_upright_the_screen_is_as_large_as_fits_with_its_keys(self):
        for width, height, dpr in [(844, 390, 3), (740, 360, 2), (915, 412, 2.625),
                                   (390, 844, 3), (360, 740, 2)]:
            with self.subTest(phone=(width, height, dpr)):
                self.phone(width, height, dpr)
                self.open()
                wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
                c = self.state("canvas.getBoundingClientRect().toJSON()")
                keys = self.state("touchkeys.getBoundingClientRect().toJSON()")
                self.assertGreater(keys["height"], 40)
                # The screen and the keys under it in view, nothing beside them.
                self.assertGreaterEqual(c["left"], 0)
                self.assertLessEqual(c["right"], width)
                self.assertLessEqual(c["bottom"], keys["top"])
                self.assertLessEqual(keys["bottom"], height)
                self.assertEqual(self.state("document.documentElement.scrollWidth"), width)
                # In whole device pixels (to the 1/64 px of the layout), and no smaller than
                # 85 % of the most that fits.
                self.assertAlmostEqual(c["width"] * dpr, round(c["width"] * dpr), delta=0.05)
                most = min(width / 720, (height - keys["height"] - 12) / 400)
                self.assertGreaterEqual(c["width"] / 720, 0.85 * most)

    def test_a_whole_application_typed_with_the_touch_keys_and_the_on_screen_keyboard(self):
        self.phone(844, 390, 3)
        want = pagetest.headless_files(CODER)
        self.open(ON_DEMAND)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        self.tap("#canvas")  # brings up the on-screen keyboard
        self.assertEqual(self.state("document.activeElement.id"), "catcher")
        buttons = {Keys.ENTER: "Enter", Keys.ESCAPE: "Escape", Keys.BACKSPACE: "Backspace",
                   Keys.ARROW_UP: "ArrowUp", Keys.ARROW_DOWN: "ArrowDown",
                   Keys.ARROW_LEFT: "ArrowLeft", Keys.ARROW_RIGHT: "ArrowRight", " ": "Space"}
        for k in pagetest.tokens(CODER):
            wait_for(lambda: self.state("tvxPage.hungry || tvxPage.exitCode !== null"), 30,
                     what="the program to look for the key %r" % k)
            if k in buttons:
                self.tap("#touchkeys [data-code=%s]" % buttons[k])
            else:
                self.driver.execute_cdp_cmd("Input.insertText", {"text": k})
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded("b\u03c6b-cod.tvx"), want["b\u03c6b-cod.tvx"])
        # The keyboard stayed up throughout: every key went to the catcher.
        self.assertEqual(self.state("document.activeElement.id"), "catcher")


class StrictPolicy(PageTest):
    """The page under the strictest policy it is documented to work with."""
    headers = {"Content-Security-Policy":
               "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'"}

    def test_an_application_runs_to_its_download_with_nothing_refused(self):
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.refused = [];
            document.addEventListener("securitypolicyviolation",
                (e) => refused.push(e.violatedDirective + " " + e.blockedURI));"""})
        want = pagetest.headless_files(CODER)
        self.open(ON_DEMAND)
        self.type_on_demand(CODER)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded("b\u03c6b-cod.tvx"), want["b\u03c6b-cod.tvx"])
        # The look came from its file too.
        self.assertEqual(self.state("getComputedStyle(document.body).backgroundColor"),
                         "rgb(0, 0, 0)")
        self.assertEqual(self.state("refused"), [])


def ax_texts(driver):
    """Every name and value in Chromium's accessibility tree, and the nodes by role."""
    nodes = driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
    texts, roles = [], {}
    for n in nodes:
        if n.get("ignored"):
            continue
        role = n.get("role", {}).get("value", "")
        name = n.get("name", {}).get("value", "")
        roles.setdefault(role, []).append(n)
        for t in (name, n.get("value", {}).get("value", "")):
            if t:
                texts.append(t)
    return texts, roles


class Access(PageTest):
    def tree_has(self, want, what):
        """Waits until the accessibility tree holds each of want; returns it."""
        def look():
            texts, roles = ax_texts(self.driver)
            return all(any(w in t for t in texts) for w in want) and (texts, roles)
        return wait_for(look, 30, what=what)

    def test_menu_items_question_and_typed_text_are_read_out(self):
        self.open(ON_DEMAND)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        texts, roles = self.tree_has(["WHaT'S TaLVoX ?¿?", "CoDeR", "D¡STRo.Hq"],
                                     "the menu's items in the tree")
        # The canvas named, taking keys; the status line a live region of its own.
        app = [n for n in roles.get("application", [])
               if "screen" in n.get("name", {}).get("value", "")]
        self.assertEqual(len(app), 1, roles.keys())
        self.assertIn("status", roles)
        spoken = self.driver.find_element("id", "spoken")
        self.assertEqual(spoken.get_attribute("aria-live"), "polite")
        self.assertEqual(spoken.get_attribute("textContent"),
                         "Choose an option. Press your cursor keys. What's Talvox?")

        self.type_on_demand("{down}")
        wait_for(lambda: spoken.get_attribute("textContent") == "Apply as coder.", 30,
                 what="the coder item said")
        self.type_on_demand("\\rAnn Lee")
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the handle field")
        # The screen as text as drawn; the letter typed last said (web/tests/access_test.py
        # hears the rest).
        typed = "\u03b1nn L\u03b5\u03b5"
        self.tree_has(["[" + typed + "\u00b7" * 16 + "]"], "the field's typed text in the tree")
        self.assertEqual(spoken.get_attribute("textContent"), "e")
        # Only what the program waits on is said, not every row.
        self.type_on_demand("\\r")
        wait_for(lambda: spoken.get_attribute("textContent") == "Short alias?", 30,
                 what="the next field said")

    def test_text_stays_put_while_the_title_moves(self):
        # In real time at the menu: pictures go on, the text is not read again.
        self.open()
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        self.driver.execute_script(
            "window.changes = 0;"
            "const o = new MutationObserver((m) => { changes += m.length; });"
            "for (const id of ['mirror', 'spoken'])"
            "  o.observe(document.getElementById(id), {childList: true, characterData: true,"
            "            subtree: true});"
            "window.frameThen = tvxPage.shownFrame;")
        time.sleep(1.5)
        self.assertGreater(self.state("tvxPage.shownFrame - frameThen"), 40)
        self.assertEqual(self.state("changes"), 0)
        self.assertIn("<aPPly GeNeRaToR>",
                      self.driver.find_element("id", "mirror").get_attribute("textContent"))


class Calm(PageTest):
    # Whether every dot of the canvas is one of the sixteen colours at full brightness and
    # the menu's cyan frame is among them: checked at each of the page's animation frames
    # from the start of loading, the first time it holds kept in tvxWatch, and whether a
    # picture between black and that (a fade's step) was seen before it.
    WATCH = """
        window.tvxWatch = { bright: null, dimmed: false };
        // As the canvas's dots read through a Uint32Array: alpha, blue, green, red.
        const dot = (r, g, b) => (0xff000000 | (b << 16) | (g << 8) | r) >>> 0;
        const ega = new Set([[0, 0, 0], [0, 0, 170], [0, 170, 0], [0, 170, 170], [170, 0, 0],
          [170, 0, 170], [170, 85, 0], [170, 170, 170], [85, 85, 85], [85, 85, 255],
          [85, 255, 85], [85, 255, 255], [255, 85, 85], [255, 85, 255], [255, 255, 85],
          [255, 255, 255]].map((c) => dot(...c)));
        const cyan = dot(0, 170, 170);
        const look = () => {
          if (typeof tvxPage === "object" && tvxPage.shownFrame >= 0) {
            const px = new Uint32Array(tvxPage.dots().buffer);
            let lit = false, all = true;
            for (let i = 0; i < px.length && all; ++i) {
              if (px[i] === cyan) lit = true;
              else if (!ega.has(px[i])) all = false;
            }
            if (lit && all) { tvxWatch.bright = performance.now(); return; }
            if (!all) tvxWatch.dimmed = true;
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);"""

    def bright_after_start(self, reduce):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
            {"name": "prefers-reduced-motion", "value": "reduce" if reduce else "no-preference"}]})
        script = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": self.WATCH})
        try:
            self.open()
            wait_for(lambda: self.state("tvxWatch.bright !== null"), 30, what="the bright menu")
        finally:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                              {"identifier": script["identifier"]})
        self.assertEqual(self.state("document.getElementById('calm').checked"), reduce)
        return self.state("[tvxWatch.bright - tvxAccess.startedAt, tvxWatch.dimmed]")

    def test_menu_at_full_brightness_at_once_with_reduced_motion(self):
        # No step of a fade is ever shown: the first picture of the menu is the bright one,
        # however slowly the machine runs.
        _, dimmed = self.bright_after_start(True)
        self.assertFalse(dimmed)
        # Without it the fades take their 128 frames (at 70 a second), each one shown.
        after, dimmed = self.bright_after_start(False)
        self.assertTrue(dimmed)
        self.assertGreaterEqual(after, 1500)

    def test_the_switch_stops_the_title_and_the_run_asks_the_same(self):
        d = self.open(ON_DEMAND)
        wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the menu")
        d.find_element("id", "calm").click()
        self.assertTrue(self.state("document.getElementById('calm').checked"))
        # Kept for the next load, which starts calm.
        self.assertEqual(self.state("localStorage.getItem('tvx-reduced-motion')"), "1")
        want = pagetest.headless_files(CODER)
        self.open(ON_DEMAND, clear_storage=False)
        self.assertTrue(self.state("document.getElementById('calm').checked"))
        self.type_on_demand(CODER)
        self.assertEqual(self.wait_exit(), [0, ""])
        self.assertEqual(self.downloaded("b\u03c6b-cod.tvx"), want["b\u03c6b-cod.tvx"])
        d.execute_script("localStorage.clear()")


if __name__ == "__main__":
    pagetest.main()
