"""The page idling at the menu in headless Chromium: CPU of all the browser's processes
over 10 s as a share of one core, split by process, and how soon the first picture
comes after loading starts from a local server. Usage: web_idle.py SITE_DIR"""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web", "tests"))
import pagetest  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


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


def idle(server, downloads, query, ready, variants=()):
    """For the page at rest and then for each variant (a script run in it first): CPU
    seconds, seconds and processes of the browser over 10 s; and when the first picture
    came."""
    driver = pagetest.browser(downloads)
    out = []
    try:
        driver.get(server.url(query))
        pagetest.wait_for(lambda: driver.execute_script("return " + ready), 30, what=ready)
        first = driver.execute_script("return tvxPage.firstShownAt")
        time.sleep(2)  # the menu's fade-in done
        pids = descendants(driver.service.process.pid)
        for script in ("",) + tuple(variants):
            if script:
                driver.execute_script(script)
            t0, c0 = time.monotonic(), cpu_ticks(pids)
            time.sleep(10)
            t1, c1 = time.monotonic(), cpu_ticks(pids)
            out.append(({k: (c1[k] - c0[k]) / TICK for k in KINDS}, t1 - t0, len(pids)))
    finally:
        driver.quit()
    return out, first


# Where the menu's CPU goes: the page with its drawing taken out, and then asking for an
# animation frame at each picture without drawing anything.
NO_DRAWING = "tvxPage.show = () => {};"
FRAMES_ONLY = "tvxPage.show = () => { requestAnimationFrame(() => {}); };"


def main():
    site = sys.argv[1]
    server = pagetest.Server(site)
    downloads = tempfile.mkdtemp(prefix="tvx-web-bench-")
    try:
        (menu, no_drawing, frames_only), first = idle(
            server, downloads, "", "tvxPage.hungry", (NO_DRAWING, FRAMES_ONLY))
        # Drawing at the page's own animation frames, as where the canvas cannot be
        # handed over.
        (plain,), _ = idle(server, downloads, "?test=1&plain=1", "tvxPage.hungry")
        # The same page standing still at its first frame: what the browser costs itself.
        (still,), _ = idle(server, downloads, "?test=1&pause=0", "tvxPage.stillAt >= 0")
    finally:
        server.close()
        shutil.rmtree(downloads, ignore_errors=True)
    print("| benchmark | measured | limit |")
    print("|---|---|---|")
    for what, (cpu, secs, n), limit in (
            ("page idling at the menu in headless Chromium, share of one core", menu, "<= 1 %"),
            ("the same, its pictures not drawn", no_drawing, "-"),
            ("the same, an animation frame asked for each picture, nothing drawn",
             frames_only, "-"),
            ("the same, drawn at the page's animation frames (canvas not handed over)",
             plain, "-"),
            ("the same browser on a page standing still", still, "-")):
        total = sum(cpu.values())
        split = ", ".join("%s %.2f" % (k, 100.0 * cpu[k] / secs) for k in KINDS)
        print("| %s | %.2f %% (%.0f ms in %.0f s, %d processes; %s) | %s |"
              % (what, 100.0 * total / secs, total * 1000, secs, n, split, limit))
    print("| page: first picture after loading starts (local server) | %.0f ms | <= 1000 ms |"
          % first)


if __name__ == "__main__":
    main()
