#!/usr/bin/env python3
"""Soak: mixed load against one vellum binary for a while, watching its memory and descriptors.

Clients ask for pages, files, byte ranges, conditional replies, paths without a route, send
malformed heads and (unless turned off) go away in the middle of a request. Every reply is
checked. The server's resident memory and descriptors are sampled at a fixed interval; the
run fails on any failed request, on any sanitizer report (anything on the server's standard
error), when memory or descriptors keep growing after the warm-up, or when the server still
holds a connection's socket once every client has gone.

Run it inside a network namespace of its own (tests/e2e/in_netns): it serves port 5000.
"""
import argparse
import multiprocessing
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PORT = 5000


def pattern(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


FILES = {
    "images/logo.png": pattern(4096, 1),
    "images/photo.jpg": pattern(100_000, 2),
    "images/large.bin": pattern(1 << 20, 3),
    "css/site.css": b"body { margin: 0 }\n" * 100,
}
PAGE = "<!doctype html><title>soak</title><p>" + "page " * 400 + "</p>"


def make_site():
    root = tempfile.mkdtemp(prefix="vellum-soak-")
    os.makedirs(os.path.join(root, "views"))
    with open(os.path.join(root, "views/index.html"), "w") as f:
        f.write('{{define "index"}}' + PAGE + "{{end}}")
    for rel, content in FILES.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
    # A fixed modification time, so that conditional requests know the answer.
    for rel in FILES:
        os.utime(os.path.join(root, rel), (1_700_000_000, 1_700_000_000))
    return root


LAST_MODIFIED = "Tue, 14 Nov 2023 22:13:20 GMT"


class Failure(Exception):
    pass


def connect():
    s = socket.create_connection(("127.0.0.1", PORT), timeout=30)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


class Reader:
    """Reads replies from one connection, keeping what arrived beyond the current one."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def more(self):
        data = self.sock.recv(1 << 18)
        if not data:
            raise Failure("the connection ended in the middle of a reply")
        self.buf += data

    def reply(self, head_only=False):
        while b"\r\n\r\n" not in self.buf:
            self.more()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.setdefault(name.strip().lower(), value.strip())
        body = b""
        if head_only or status in (204, 304):
            pass
        elif headers.get("transfer-encoding") == "chunked":
            while True:
                while b"\r\n" not in self.buf:
                    self.more()
                size_line, self.buf = self.buf.split(b"\r\n", 1)
                size = int(size_line, 16)
                while len(self.buf) < size + 2:
                    self.more()
                body += self.buf[:size]
                self.buf = self.buf[size + 2:]
                if size == 0:
                    break
        else:
            length = int(headers.get("content-length", "0"))
            while len(self.buf) < length:
                self.more()
            body, self.buf = self.buf[:length], self.buf[length:]
        return status, headers, body


def request(path, extra=""):
    return ("GET %s HTTP/1.1\r\nHost: soak\r\n%s\r\n" % (path, extra)).encode()


def expect(got, status, body=None):
    if got[0] != status:
        raise Failure("status %d, expected %d" % (got[0], status))
    if body is not None and got[2] != body:
        raise Failure("a body of %d bytes that is not the expected %d" % (len(got[2]), len(body)))


def keep_alive_round(rng):
    """A few requests of every kind on one persistent connection."""
    with connect() as s:
        r = Reader(s)
        for _ in range(rng.randrange(1, 20)):
            kind = rng.randrange(9)
            rel = rng.choice(list(FILES))
            content = FILES[rel]
            if kind == 0:
                s.sendall(request("/"))
                got = r.reply()
                expect(got, 200)
                if PAGE.encode() not in got[2]:
                    raise Failure("the page is not the template's")
            elif kind <= 2:
                s.sendall(request("/" + rel))
                expect(r.reply(), 200, content)
            elif kind == 3:
                start = rng.randrange(len(content))
                end = rng.randrange(start, len(content))
                s.sendall(request("/" + rel, "Range: bytes=%d-%d\r\n" % (start, end)))
                got = r.reply()
                expect(got, 206, content[start:end + 1])
            elif kind == 4:
                s.sendall(request("/" + rel, "Range: bytes=0-0,-5\r\n"))
                got = r.reply()
                expect(got, 206)
                if not got[1].get("content-type", "").startswith("multipart/byteranges"):
                    raise Failure("a multipart reply without its type")
                if content[:1] not in got[2] or content[-5:] not in got[2]:
                    raise Failure("a multipart reply without its parts")
            elif kind == 5:
                s.sendall(request("/" + rel, "If-Modified-Since: %s\r\n" % LAST_MODIFIED))
                expect(r.reply(), 304, b"")
            elif kind == 6:
                s.sendall(request("/" + rel, "If-None-Match: *\r\n"))
                expect(r.reply(), 304, b"")
            elif kind == 7:
                s.sendall(request("/nothing/%d" % rng.randrange(1000)))
                expect(r.reply(), 404, b'{"message":"Not Found"}\n')
            else:
                s.sendall(("HEAD / HTTP/1.1\r\nHost: soak\r\n\r\n").encode())
                expect(r.reply(head_only=True), 405)


MALFORMED = [
    b"GET / HTTP/1.1\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
    b"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
    b"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: h\r\nBad Name: v\r\n\r\n",
    b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
    b"NOT A REQUEST\r\n\r\n",
]


def malformed_round(rng):
    with connect() as s:
        s.sendall(rng.choice(MALFORMED))
        data = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            data += chunk
        if not (data.startswith(b"HTTP/1.1 400 ") or data.startswith(b"HTTP/1.1 501 ") or
                data.startswith(b"HTTP/1.1 505 ")):
            raise Failure("a malformed head got %r" % data[:60])


HEAD = b"GET /images/photo.jpg HTTP/1.1\r\nHost: soak\r\nUser-Agent: soak\r\n\r\n"


def abort_round(rng):
    """A client that sends part of a head (or a whole one) and goes at once, closing or
    resetting."""
    s = connect()
    s.sendall(HEAD[:rng.randrange(1, len(HEAD) + 1)])
    if rng.randrange(2):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    s.close()


def client_process(seed, deadline, aborts, results):
    rng = random.Random(seed)
    counts = {"requests": 0, "failures": 0}
    samples = []
    lock = threading.Lock()

    def loop(thread_seed):
        trng = random.Random(thread_seed)
        while time.time() < deadline:
            pick = trng.randrange(20)
            try:
                if pick == 0:
                    malformed_round(trng)
                elif pick == 1 and aborts:
                    abort_round(trng)
                else:
                    keep_alive_round(trng)
                with lock:
                    counts["requests"] += 1
            except (Failure, OSError) as e:
                with lock:
                    counts["failures"] += 1
                    if len(samples) < 5:
                        samples.append("%s: %s" % (type(e).__name__, e))

    threads = [threading.Thread(target=loop, args=(rng.getrandbits(32),)) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    results.put((counts, samples))


def sample(pid):
    with open("/proc/%d/status" % pid) as f:
        rss_kib = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
    fds = os.listdir("/proc/%d/fd" % pid)
    sockets = 0
    for fd in fds:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:"):
                sockets += 1
        except OSError:
            pass
    return rss_kib, len(fds), sockets


def keeps_growing(values, tolerance):
    """Whether the series after the warm-up rises by more than `tolerance` and ends at its
    highest: the mean of its last third against the mean of its first third."""
    if len(values) < 2:
        return False
    third = max(1, len(values) // 3)
    first = sum(values[:third]) / third
    last = sum(values[-third:]) / third
    return last - first > tolerance and values[-1] >= max(values)


def wait_listening(proc, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--interval", type=float, default=10, help="seconds between samples")
    parser.add_argument("--warmup", type=float, default=None,
                        help="seconds before growth counts (default: a third of the run)")
    parser.add_argument("--clients", type=int, default=4, help="client processes (4 threads each)")
    parser.add_argument("--no-abort-clients", action="store_true",
                        help="leave out the clients that go away in the middle of a request")
    args = parser.parse_args()

    binary = os.path.abspath(args.binary)
    site = make_site()
    err_path = os.path.join(site, "stderr")
    env = dict(os.environ, PWD=site, TZ="UTC")
    # A small quarantine, so that the sanitizer's own memory settles within a short run.
    env.setdefault("ASAN_OPTIONS", "quarantine_size_mb=16:detect_leaks=0")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([binary], cwd=site, env=env, stdout=subprocess.DEVNULL,
                                stderr=err)
    problems = []
    try:
        if not wait_listening(proc):
            problems.append("the server did not start")
            return report(problems, err_path, site)
        time.sleep(0.5)
        idle = sample(proc.pid)
        deadline = time.time() + args.seconds
        results = multiprocessing.Queue()
        clients = [multiprocessing.Process(
            target=client_process,
            args=(i, deadline, not args.no_abort_clients, results)) for i in range(args.clients)]
        for c in clients:
            c.start()
        warmup = args.warmup if args.warmup is not None else args.seconds / 3
        started = time.time()
        samples = []
        print("soak: %s for %.0f s, sampling every %.0f s" % (args.binary, args.seconds,
                                                              args.interval), flush=True)
        while time.time() + args.interval <= deadline + 0.5:
            time.sleep(args.interval)
            if proc.poll() is not None:
                problems.append("the server ended with status %s" % proc.returncode)
                break
            rss, fds, socks = sample(proc.pid)
            at = time.time() - started
            samples.append((at, rss, fds))
            print("soak: %5.0f s  rss %7d KiB  descriptors %5d  sockets %5d" %
                  (at, rss, fds, socks), flush=True)
        counts = {"requests": 0, "failures": 0}
        for _ in clients:
            got, failure_samples = results.get(timeout=args.seconds + 120)
            for k in counts:
                counts[k] += got[k]
            problems.extend(failure_samples)
        for c in clients:
            c.join()
        print("soak: %d rounds of requests, %d failed" % (counts["requests"], counts["failures"]),
              flush=True)
        if counts["failures"]:
            problems.append("%d rounds of requests failed" % counts["failures"])
        if counts["requests"] == 0:
            problems.append("no request was served")
        after = [s for s in samples if s[0] >= warmup]
        if keeps_growing([s[1] for s in after], max(16 * 1024, 0.1 * after[0][1]) if after else 0):
            problems.append("resident memory keeps growing: %s KiB" % [s[1] for s in after])
        if keeps_growing([s[2] for s in after], 32):
            problems.append("descriptors keep growing: %s" % [s[2] for s in after])
        # Once every client has gone, no connection's socket may stay.
        if proc.poll() is None:
            settle = time.time() + 10
            while True:
                rss, fds, socks = sample(proc.pid)
                if socks <= idle[2] or time.time() > settle:
                    break
                time.sleep(0.2)
            print("soak: after the load: descriptors %d, sockets %d (before it: %d, %d)" %
                  (fds, socks, idle[1], idle[2]), flush=True)
            if socks > idle[2]:
                problems.append("%d sockets outlived their clients" % (socks - idle[2]))
        elif "the server ended" not in " ".join(problems):
            problems.append("the server ended with status %s" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
        proc.wait()
    return report(problems, err_path, site)


def report(problems, err_path, site):
    with open(err_path, "rb") as f:
        stderr = f.read()
    if stderr:
        problems.append("the server wrote to standard error (a sanitizer report?):\n" +
                        stderr.decode("utf-8", "replace")[:4000])
    shutil.rmtree(site, ignore_errors=True)
    for p in problems:
        print("soak: FAIL: " + p, file=sys.stderr)
    if not problems:
        print("soak: passed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
