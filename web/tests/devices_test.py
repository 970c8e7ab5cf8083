"""The page on other devices, in headless Chromium: zoomed (more device pixels to a CSS
pixel) and enlarged by its own control; a phone at the end of a run and with its on-screen
keyboard up; two tabs of one browser seeing each other's files."""
import base64
import math

import pagetest
from pagetest import ActionChains, Keys, PageTest, read_png, wait_for

ON_DEMAND = "?test=1&virtual=1&ondemand=1"
MENU = "?test=1&virtual=1&pause=300"  # the menu, its marquee running, standing still
PERSONAL = ("bob\\rbob\\rAnn Lee\\rTLX, ABC\\rcoder\\r12\\r31\\r75\\r+1 555 0100\\r\\r"
            "12 Main St\\r c/o Lee \\rx@y.z\\rOslo / NO\\r")  # up to the years on the board
REST = "7\\rY" + "Night Owl BBS Southside\\r2\\r555-0199\\r555-0198\\rsecret\\r" + \
       "5\\r{right}  pascal\\rN"
CODER = "{down}\\r" + PERSONAL + REST


class Zoom(PageTest):
    window = (1280, 900)

    def zoomed(self, zoom, query=MENU, clear_storage=True):
        """The page in a window 1280x900 device pixels at this zoom; the screen's size in
        device pixels and whether the page is wider than the window."""
        d = self.driver
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": round(1280 / zoom), "height": round(900 / zoom),
            "deviceScaleFactor": zoom, "mobile": False})
        self.open(query, clear_storage)
        # Standing still at frame 300 where the query says so: the menu asks for its key
        # before that, while its title still moves, and a picture taken then is of no frame.
        still = "tvxPage.stillAt === 300" if "pause=300" in query else "tvxPage.hungry"
        wait_for(lambda: self.state(still), 30, what="the menu")
        return self.state(
            "(() => { const r = canvas.getBoundingClientRect(), e = document.documentElement;"
            "  return [r.width * devicePixelRatio, r.height * devicePixelRatio,"
            "          e.scrollWidth > e.clientWidth]; })()")

    def tearDown(self):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        self.state("localStorage.clear(), 0")

    def test_the_screen_grows_with_the_zoom_up_to_the_windows_width(self):
        widths = []
        for zoom in [1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3]:
            with self.subTest(zoom=zoom):
                w, h, wider = self.zoomed(zoom)
                self.assertFalse(wider)
                self.assertAlmostEqual(h / w, 400 / 720, delta=0.01)
                widths.append(w)
        self.assertEqual(widths[0], 720)  # at 100 %, one device pixel a dot, as ever
        self.assertEqual(sorted(widths), widths)
        self.assertGreaterEqual(widths[3], 1000)  # 150 %
        self.assertGreaterEqual(widths[5], 1220)  # 200 %

    def test_zoomed_each_dot_is_drawn_whole_never_blurred(self):
        w, _, _ = self.zoomed(1.5)
        self.assertNotEqual(w % 720, 0)  # not a whole number of device pixels a dot
        d = self.driver
        data = d.execute_script(
            "const px = tvxPage.dots();"
            "let s = ''; for (let i = 0; i < px.length; i += 4)"
            "  s += String.fromCharCode(px[i], px[i + 1], px[i + 2]);"
            "return btoa(s);")
        raw = base64.b64decode(data)
        dots = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
        sw, sh, shown = read_png(d.find_element("id", "canvas").screenshot_as_png)
        self.assertAlmostEqual(sw, w, delta=1)
        # Only the dots' own colours, no blend of two: the browser does not smooth.
        colours = set(dots)
        blended = {px for row in shown for px in row} - colours
        self.assertEqual(blended, set())
        # And each dot is seen in its square: nearest neighbour gives each at least one
        # device pixel, which of them depending on where the canvas starts, and the picture
        # taken may start a device pixel off it.
        kx, ky = sw / 720, sh / 400
        span = lambda i, k, n, o: range(max(0, math.floor(i * k) + o),
                                        min(n, math.ceil((i + 1) * k) + o))

        def unseen(ox, oy):
            return [(x, y) for y in range(0, 400, 3) for x in range(720)
                    if not any(shown[py][px] == dots[y * 720 + x] for py in span(y, ky, sh, oy)
                               for px in span(x, kx, sw, ox))]
        bad = min((unseen(ox, oy) for ox in (-1, 0, 1) for oy in (-1, 0, 1)), key=len)
        self.assertEqual(bad[:5], [], "%d dots not shown" % len(bad))

    def test_larger_and_smaller_without_zoom_kept_over_a_reload(self):
        d = self.driver
        self.assertEqual(self.zoomed(1)[0], 720)
        larger, smaller = d.find_element("id", "larger"), d.find_element("id", "smaller")
        self.assertEqual(smaller.get_attribute("aria-disabled"), "true")
        larger.click()
        larger.click()
        width = lambda: self.state("canvas.getBoundingClientRect().width")
        self.assertGreaterEqual(width(), 1000)
        # The focus stays on the control, for the next step.
        self.assertEqual(self.state("document.activeElement.id"), "larger")
        w, _, wider = self.zoomed(1, clear_storage=False)
        self.assertGreaterEqual(w, 1000)
        self.assertFalse(wider)
        # Up to the window's width, no further.
        for _ in range(10):
            d.find_element("id", "larger").click()
        self.assertEqual(d.find_element("id", "larger").get_attribute("aria-disabled"), "true")
        self.assertEqual(width(), self.state("document.documentElement.clientWidth"))
        for _ in range(10):
            d.find_element("id", "smaller").click()
        self.assertEqual(width(), 720)


class Phone(PageTest):
    """A phone: touch emulated, its screen's size and pixel ratio."""

    def phone(self, width, height, dpr=3):
        d = self.driver
        d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": dpr, "mobile": True})
        d.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                          {"enabled": True, "maxTouchPoints": 5})

    def in_view(self, selector):
        """Whether the element is wholly within what the window shows."""
        return self.state("(() => { const r = document.querySelector(%r).getBoundingClientRect();"
                          "  return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; })()"
                          % selector)

    def test_the_end_of_a_run_and_its_file_brought_into_view(self):
        for width, height in [(844, 390), (390, 844)]:
            with self.subTest(phone=(width, height)):
                self.phone(width, height)
                self.open(ON_DEMAND)
                self.type_on_demand(CODER)
                wait_for(lambda: self.state("tvxPage.files().length === 1 && tvxPage.hungry"),
                         30, what="the file and the closing prompt")
                self.assertTrue(self.in_view("#files li"), "the file's entry out of view")
                self.type_on_demand("k\\e")
                self.assertEqual(self.wait_exit(), [0, ""])
                wait_for(lambda: all(self.in_view(s) for s in ("#status", "#again", "#files li")),
                         10, what="the status line, Start again and the file in view")
                self.assertEqual(self.state("touchkeys.offsetHeight"), 0)
                # Start again: the screen and its keys back.
                self.driver.find_element("id", "again").click()
                wait_for(lambda: self.state("tvxPage.hungry && tvxPage.exitCode === null"), 30,
                         what="the second run")
                self.assertGreater(self.state("touchkeys.offsetHeight"), 40)
                self.assertTrue(self.in_view("#canvas"))

    def test_with_the_on_screen_keyboard_up_the_field_stays_in_view_its_cells_readable(self):
        # The keyboard as a phone's browser has it: what the page is given shrinks to what
        # is left above it.
        for (width, height), left in [((844, 390), 200), ((390, 844), 480)]:
            with self.subTest(phone=(width, height)):
                self.phone(width, height)
                self.open(ON_DEMAND)
                self.type_on_demand("{down}\\r")
                wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the first field")
                d = self.driver
                d.execute_script("document.getElementById('catcher').focus()")
                self.phone(width, left)
                wait_for(lambda: self.state("innerHeight") == left, 10, what="the keyboard")
                for label, keys in [("WH\u03b1T'z THy", ""), ("Y\u03b5\u03b1Rz BBS", PERSONAL)]:
                    for k in pagetest.tokens(keys):
                        wait_for(lambda: self.state("tvxPage.hungry"), 30,
                                 what="the program to look for the key %r" % k)
                        if k == Keys.ENTER:
                            for kind in ("keyDown", "keyUp"):
                                d.execute_cdp_cmd("Input.dispatchKeyEvent", {
                                    "type": kind, "key": "Enter", "code": "Enter",
                                    "windowsVirtualKeyCode": 13, "text": "\r"})
                        else:
                            d.execute_cdp_cmd("Input.insertText", {"text": k})
                    wait_for(lambda: self.state("tvxPage.hungry"), 30, what="the field")
                    # The row of the field's question, from the screen's text.
                    rows = self.state("document.getElementById('mirror').textContent").split("\n")
                    row = [i for i, r in enumerate(rows) if label in r]
                    self.assertEqual(len(row), 1, label)
                    seen = lambda: self.state(
                        "(() => { const c = canvas.getBoundingClientRect(),"
                        "  k = touchkeys.getBoundingClientRect();"
                        "  return [c.width / 80, c.height / 25, c.top, Math.min(innerHeight, k.top)];"
                        " })()")
                    cell_w, cell_h, _, _ = seen()
                    self.assertGreaterEqual(cell_w, 4)
                    self.assertGreaterEqual(cell_h, 8)
                    # Brought into view, above the touch keys, once the page has heard of
                    # the keyboard.
                    def shown():
                        _, cell_h, top, bottom = seen()
                        y = top + row[0] * cell_h
                        return y >= 0 and y + cell_h <= bottom
                    wait_for(shown, 10, what="the row of %s in view" % label)
                self.assertEqual(self.state("document.activeElement.id"), "catcher")


class TwoTabs(PageTest):
    def test_a_file_kept_or_removed_in_one_tab_is_listed_so_in_the_other(self):
        d = self.driver
        self.open(ON_DEMAND)
        wait_for(lambda: self.state("tvxPage.listed"), 30, what="the list")
        first = d.current_window_handle
        d.switch_to.new_window("window")
        d.get(self.server.url(ON_DEMAND))
        wait_for(lambda: self.state("tvxPage.listed"), 30, what="the second window's list")
        second = d.current_window_handle

        def listed_in(handle):
            d.switch_to.window(handle)
            return self.state("tvxPage.files()")

        d.switch_to.window(first)
        self.state("tvxPage.fileClosed('x-cod.tvx', new Uint8Array([120, 13, 10])), 0")
        wait_for(lambda: listed_in(second) == ["x-cod.tvx"], 10, what="the file in the other")
        # The same name again, replaced there too; another beside it.
        d.switch_to.window(first)
        self.state("tvxPage.fileClosed('x-cod.tvx', new Uint8Array([121, 121, 13, 10])), 0")
        self.state("tvxPage.fileClosed('y-dist.tvx', new Uint8Array([122])), 0")
        size = "document.querySelector('#files li[data-name=\"x-cod.tvx\"] .size').textContent"
        wait_for(lambda: listed_in(second) == ["y-dist.tvx", "x-cod.tvx"] and
                 self.state(size) == "4 bytes", 10, what="both files in the other")
        d.find_element("css selector", "#files li[data-name='x-cod.tvx'] button").click()
        self.assertEqual(self.state("tvxPage.files()"), ["y-dist.tvx"])
        wait_for(lambda: listed_in(first) == ["y-dist.tvx"], 10, what="the removal in the first")
        d.switch_to.window(second)
        d.close()
        d.switch_to.window(first)


if __name__ == "__main__":
    pagetest.main()
