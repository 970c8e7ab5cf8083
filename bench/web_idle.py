"""The page idling at the menu in headless Chromium: CPU of all the browser's processes
over 10 s as a share of one core, split by process, the CPU each picture costs the page's
and the compositor's process, and how soon the first picture comes after loading starts
from a local server. Beside it the floor: a bare page (web_floor.html) that asks of the
browser only what the menu does, 29 timer wakes and 14.5 new 720x16 bands a second, drawn
in each of the ways a browser offers; and the page at the menu with reduced motion, its
title standing still. Usage: web_idle.py SITE_DIR"""
import os
import shutil
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "web", "tests"))
import pagetest  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")
SECONDS = 10


def descendants(root):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(name))
    out, todo = [], [root]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def kind(pid):
    """The page's process, the compositor's (Chromium's GPU process, which composites in
    software here), the browser's, or another (utilities, zygotes)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            cmd = f.read().replace(b"\0", b" ")
    except OSError:
        return "other"
    if b"--renderer-client-id" in cmd:
        return "page"
    if b"--gpu-preferences" in cmd:
        return "compositor"
    if b"--remote-debugging-port" in cmd and b"--type=" not in cmd:
        return "browser"
    return "other"


KINDS = ("page", "compositor", "browser", "other")


def cpu_ticks(pids):
    """utime + stime of each kind of process."""
    total = dict.fromkeys(KINDS, 0)
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total[kind(pid)] += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


class Figure:
    def __init__(self, cpu, secs, processes, pictures):
        self.cpu, self.secs, self.processes, self.pictures = cpu, secs, processes, pictures

    def share(self, k=None):
        return 100.0 * (self.cpu[k] if k else sum(self.cpu.values())) / self.secs

    def text(self):
        split = ", ".join("%s %.2f" % (k, self.share(k)) for k in KINDS)
        out = "%.2f %% (%.0f ms in %.0f s, %d processes; %s)" % (
            self.share(), sum(self.cpu.values()) * 1000, self.secs, self.processes, split)
        if self.pictures:
            out += "; %d pictures, each %.2f ms of the page's process and %.2f ms of the " \
                   "compositor's" % (self.pictures, 1000.0 * self.cpu["page"] / self.pictures,
                                     1000.0 * self.cpu["compositor"] / self.pictures)
        return out


# How many pictures went to the canvas, counted by the page for the bench.
COUNT_SHOWN = ("window.benchPictures = 0; const show = tvxPage.show; tvxPage.show ="
               " function () { ++benchPictures; return show.apply(this, arguments); };")
SHOWN = "return window.benchPictures || 0"
FLOOR_SHOWN = "return floorPictures()"
FIRST = "return typeof tvxPage === 'object' ? tvxPage.firstShownAt : null"


def measure(driver, pictures, script=""):
    """CPU of the browser's processes over SECONDS, and the pictures drawn meanwhile."""
    if script:
        driver.execute_script(script)
    pids = descendants(driver.service.process.pid)
    n0 = driver.execute_script(pictures)
    t0, c0 = time.monotonic(), cpu_ticks(pids)
    time.sleep(SECONDS)
    t1, c1 = time.monotonic(), cpu_ticks(pids)
    n1 = driver.execute_script(pictures)
    return Figure({k: (c1[k] - c0[k]) / TICK for k in KINDS}, t1 - t0, len(pids), n1 - n0)


def session(downloads, url, ready, runs, without=(), reduce_motion=False):
    """A browser of its own for the page, measured once it is ready and has run 2 s (the
    menu's fade-in done), for each of runs, (pictures, script); and when the first
    picture came. reduce_motion: the browser tells the page its user prefers it."""
    driver = pagetest.browser(downloads, without=without)
    out = []
    try:
        if reduce_motion:
            driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
                {"name": "prefers-reduced-motion", "value": "reduce"}]})
        driver.get(url)
        pagetest.wait_for(lambda: driver.execute_script("return " + ready), 30, what=ready)
        first = driver.execute_script(FIRST)
        time.sleep(2)
        for pictures, script in runs:
            out.append(measure(driver, pictures, script))
    finally:
        driver.quit()
    return out, first


# Where the menu's CPU goes: the page with its drawing taken out, and then asking for an
# animation frame at each picture without drawing anything.
NO_DRAWING = "tvxPage.show = () => {};"
FRAMES_ONLY = "tvxPage.show = () => { ++benchPictures; requestAnimationFrame(() => {}); };"

FLOORS = (
    ("2D putImageData of the band, canvas handed over", "?draw=put"),
    ("the band put as part of a whole picture's image, as the page puts it", "?draw=putpart"),
    ("all 400 lines of that image put each time", "?draw=whole"),
    ("the same in a dedicated worker", "?draw=putpart&in=worker"),
    ("2D context with alpha", "?draw=put&ctx={}"),
    ("2D context desynchronized", '?draw=put&ctx={"alpha":false,"desynchronized":true}'),
    ("2D context willReadFrequently",
     '?draw=put&ctx={"alpha":false,"willReadFrequently":true}'),
    ("bitmap renderer given a transferred ImageBitmap", "?draw=bitmap"),
    ("WebGL texSubImage2D of the band", "?draw=gl"),
    ("timer wakes alone, nothing drawn", "?draw=none"),
)


def main():
    site = sys.argv[1]
    server = pagetest.Server(site)
    floor = pagetest.Server(here)
    downloads = tempfile.mkdtemp(prefix="tvx-web-bench-")
    counted = [(SHOWN, COUNT_SHOWN)]
    try:
        (page, no_drawing, frames_only), first = session(
            downloads, server.url(), "tvxPage.hungry",
            counted + [(SHOWN, NO_DRAWING), (SHOWN, FRAMES_ONLY)])
        (calm,), _ = session(downloads, server.url(), "tvxPage.hungry", counted,
                             reduce_motion=True)
        # Drawn at the page's own animation frames, as where the canvas cannot be handed
        # over; then the same page standing still at its first frame.
        (plain,), _ = session(downloads, server.url("?test=1&plain=1"), "tvxPage.hungry", counted)
        (still,), _ = session(downloads, server.url("?test=1&pause=0"), "tvxPage.stillAt >= 0",
                              [(SHOWN, "")])
        floors = [session(downloads, floor.url(q, "web_floor.html"), "true",
                          [(FLOOR_SHOWN, "")])[0][0] for _, q in FLOORS]
        # With the flag left out, Chromium composites through SwiftShader's GL, as a
        # desktop browser does on its GPU.
        nogpu = ("--disable-gpu",)
        (gl_page,), _ = session(downloads, server.url(), "tvxPage.hungry", counted, nogpu)
        (gl_floor,), _ = session(downloads, floor.url(FLOORS[1][1], "web_floor.html"), "true",
                                 [(FLOOR_SHOWN, "")], nogpu)
    finally:
        server.close()
        floor.close()
        shutil.rmtree(downloads, ignore_errors=True)
    rows = [
        ("page idling at the menu in headless Chromium, share of one core", page, "<= 1 %"),
        ("the same with reduced motion (prefers-reduced-motion: reduce), the title still",
         calm, "-"),
        ("the same, its pictures not drawn", no_drawing, "-"),
        ("the same, an animation frame asked for each picture, nothing drawn", frames_only, "-"),
        ("the same, drawn at the page's animation frames (canvas not handed over)", plain, "-"),
        ("the same page standing still at its first frame", still, "-")]
    rows += [("floor: a bare page of 29 wakes and 14.5 bands a second, " + what, f, "-")
             for (what, _), f in zip(FLOORS, floors)]
    rows += [("page idling at the menu, Chromium without --disable-gpu (GL compositing in "
              "SwiftShader)", gl_page, "-"),
             ("floor as the page puts its band, without --disable-gpu", gl_floor, "-")]
    print("| benchmark | measured | limit |")
    print("|---|---|---|")
    for what, f, limit in rows:
        print("| %s | %s | %s |" % (what, f.text(), limit))
    print("| page: first picture after loading starts (local server) | %.0f ms | <= 1000 ms |"
          % first)


if __name__ == "__main__":
    main()
