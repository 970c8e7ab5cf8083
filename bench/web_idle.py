"""The page idling at the menu in headless Chromium: CPU of all the browser's processes
over 10 s as a share of one core, and how soon the first picture comes after loading
starts from a local server. Usage: web_idle.py SITE_DIR"""
import os
import sys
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


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def main():
    site = sys.argv[1]
    server = pagetest.Server(site)
    downloads = "/tmp/tvx-web-bench-dl"
    os.makedirs(downloads, exist_ok=True)
    driver = pagetest.browser(downloads)
    try:
        driver.get(server.url(os.environ.get("TVX_BENCH_QUERY", "")))
        pagetest.wait_for(lambda: driver.execute_script("return tvxPage.hungry || tvxPage.stillAt >= 0"), 30,
                          what="the menu")
        first = driver.execute_script("return tvxPage.firstShownAt")
        time.sleep(2)  # the menu's fade-in done
        pids = descendants(driver.service.process.pid)
        t0, c0 = time.monotonic(), cpu_ticks(pids)
        before = {p: cpu_ticks([p]) for p in pids}
        time.sleep(10)
        t1, c1 = time.monotonic(), cpu_ticks(pids)
        global per
        per = {}
        for p in pids:
            try:
                per[p] = (cpu_ticks([p]) - before[p], [a for a in open("/proc/%d/cmdline" % p).read().split("\0") if a.startswith("--type")])
            except OSError:
                per[p] = None
    finally:
        driver.quit()
        server.close()
    if os.environ.get("TVX_BENCH_DETAIL"):
        for pid in pids:
            print(pid, per[pid], cpu_ticks([pid]) if False else "")
    cpu_s = (c1 - c0) / TICK
    share = 100.0 * cpu_s / (t1 - t0)
    print("| page idling at the menu in headless Chromium, share of one core "
          "| %.2f %% (%.0f ms in %.0f s, %d processes) | <= 1 %% |"
          % (share, cpu_s * 1000, t1 - t0, len(pids)))
    print("| page: first picture after loading starts (local server) | %.0f ms | <= 1000 ms |"
          % first)


if __name__ == "__main__":
    main()
