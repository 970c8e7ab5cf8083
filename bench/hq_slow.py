#!/usr/bin/env python3
"""tvx-hq reached directly by clients that hold on: how soon a probe GET /hq/login is
answered on a quiet server, then with 1,000 idle kept-alive connections and 64 that trickle
a header one byte a second (opened again whenever the server drops one) open beside it.
Each probe is a new connection from an address of its own; the holders come from 40 and 4
other loopback addresses so that the per-address cap (32) admits them. The server runs with
its defaults. Prints the probes' p50, p99 and worst in both runs, and their ratio.
Usage: bench/hq_slow.py [build-dir] [seconds per run, default 15]"""
import os
import resource
import socket
import subprocess
import sys
import tempfile
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build")
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
IDLE, TRICKLING = 1000, 64
IP_BIND_ADDRESS_NO_PORT = 24  # linux/in.h

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(port, source):
    s = socket.socket()
    # The port is chosen at connect, by the whole address pair: tens of thousands of probes
    # a run leave their ports waiting out TIME_WAIT, which a bind alone would search past.
    s.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_answer(s):
    """One answer with a Content-Length, read whole; its status line."""
    got = b""
    while b"\r\n\r\n" not in got:
        piece = s.recv(65536)
        if not piece:
            raise RuntimeError("closed before an answer")
        got += piece
    head, _, body = got.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        piece = s.recv(65536)
        if not piece:
            raise RuntimeError("closed inside an answer")
        body += piece
    return head.split(b"\r\n")[0].decode()


def probes(port, secs):
    took = []
    end = time.monotonic() + secs
    while time.monotonic() < end:
        t = time.perf_counter()
        with connect(port, "127.0.0.2") as s:
            s.sendall(b"GET /hq/login HTTP/1.1\r\nHost: hq\r\nConnection: close\r\n\r\n")
            status = read_answer(s)
        took.append(time.perf_counter() - t)
        if " 200 " not in status:
            raise RuntimeError("probe: " + status)
    took.sort()
    return took


def figures(took):
    ms = lambda q: took[min(len(took) - 1, int(q * len(took)))] * 1000
    return ms(0.5), ms(0.99), took[-1] * 1000


class Tricklers:
    START = b"GET /hq/login HTTP/1.1\r\nHost: hq\r\nX-Slow: "

    def __init__(self, port, n):
        self.port, self.reopened, self.stop = port, 0, threading.Event()
        self.conns = [self.open(i) for i in range(n)]
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def open(self, i):
        s = connect(self.port, "127.0.2.%d" % (1 + i % 4))
        s.sendall(self.START)
        s.setblocking(False)
        return s

    def run(self):
        while not self.stop.wait(1.0):
            for i, s in enumerate(self.conns):
                try:
                    if s.recv(65536) == b"":
                        raise OSError("closed")
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    self.conns[i] = self.open(i)
                    self.reopened += 1
                    continue
                try:
                    s.send(b"a")
                except OSError:
                    pass

    def close(self):
        self.stop.set()
        self.thread.join()
        for s in self.conns:
            s.close()


def main():
    hq = os.path.join(build, "hq", "tvx-hq")
    subprocess.run(["cmake", "--build", build, "--target", "tvx-hq"], check=True,
                   stdout=subprocess.DEVNULL)
    with tempfile.TemporaryDirectory() as tmp:
        server = subprocess.Popen([hq, "serve", "--listen=127.0.0.1:0",
                                   "--db=" + os.path.join(tmp, "hq.sqlite"), "--site="],
                                  stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            port = int(line.strip().rstrip("/").rsplit(":", 1)[1])
            quiet = probes(port, seconds)

            idle = []
            for i in range(IDLE):
                s = connect(port, "127.0.1.%d" % (1 + i % 40))
                s.sendall(b"GET /hq/hq.css HTTP/1.1\r\nHost: hq\r\n\r\n")
                read_answer(s)
                idle.append(s)
            slow = Tricklers(port, TRICKLING)
            held = probes(port, seconds)
            slow.close()
            dropped = 0
            for s in idle:
                s.setblocking(False)
                try:
                    dropped += s.recv(1) == b""
                except BlockingIOError:
                    pass
                s.close()
        finally:
            server.terminate()
            server.wait()

    print("| run | probes | p50 | p99 | worst |")
    print("|---|---|---|---|---|")
    for label, took in (("quiet", quiet),
                        ("%d idle + %d trickling" % (IDLE, TRICKLING), held)):
        print("| %s | %d | %.2f ms | %.2f ms | %.2f ms |" % ((label, len(took)) + figures(took)))
    print()
    print("p99 held / quiet: %.2f" % (figures(held)[1] / figures(quiet)[1]))
    print("tricklers dropped by the server and opened again: %d" % slow.reopened)
    print("idle connections closed by the server by the end: %d of %d" % (dropped, IDLE))


main()
