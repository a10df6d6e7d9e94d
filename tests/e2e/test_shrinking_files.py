"""Files truncated, rewritten and copied over while replies to them are in flight: a reply
that arrives whole holds only bytes the file had (its old bytes or its new ones), and a
reply cut short ends with its connection."""
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness

BLOCK = 4096


def pattern(size, shift):
    """Bytes that are never zero and differ at every position for different shifts."""
    period = bytes(1 + (i + shift) % 250 for i in range(250))
    return (period * (size // 250 + 1))[:size]


class Client(threading.Thread):
    """Asks for one file over and over on keep-alive connections and sorts what comes back."""

    def __init__(self, path, versions, stop, slow):
        super().__init__(daemon=True)
        self.path = path
        self.versions = versions
        self.stop = stop
        self.slow = slow
        self.complete = 0
        self.short = 0
        self.failures = []

    def run(self):
        sock = None
        pending = b""
        while not self.stop.is_set() and len(self.failures) < 5:
            if sock is None:
                sock = harness.connect()
                sock.settimeout(15)
                pending = b""
            try:
                sock.sendall(b"GET " + self.path + b" HTTP/1.1\r\nHost: h\r\n\r\n")
                whole, pending = self.read_reply(sock, pending)
            except socket.timeout:
                self.failures.append("a reply neither completed nor ended its connection")
                whole = None
            except (ConnectionError, EOFError):
                whole = None
            if whole is None:
                self.short += 1
                sock.close()
                sock = None
                continue
            self.complete += 1
            self.check(whole)
        if sock is not None:
            sock.close()

    def read_reply(self, sock, pending):
        while b"\r\n\r\n" not in pending:
            pending += self.recv(sock)
        head, pending = pending.split(b"\r\n\r\n", 1)
        length = None
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
        if not head.startswith(b"HTTP/1.1 200 ") or length is None:
            self.failures.append("unexpected head %r" % head)
            raise EOFError
        while len(pending) < length:
            pending += self.recv(sock)
        return pending[:length], pending[length:]

    def recv(self, sock):
        data = sock.recv(4096 if self.slow else 1 << 20)
        if not data:
            raise EOFError
        if self.slow:
            time.sleep(0.0005)
        return data

    def check(self, body):
        # A reply may be whole for a file shorter than its versions: the file as it stood,
        # cut or half rewritten, when the reply's length was taken.
        size = len(body)
        if size > len(self.versions[0]):
            self.failures.append("a whole reply of %d bytes, longer than the file" % size)
            return
        for at in range(0, size, BLOCK):
            block = body[at:at + BLOCK]
            if any(block == v[at:at + BLOCK] for v in self.versions):
                continue
            # A block written while it was read mixes old and new bytes, but never others.
            for i, b in enumerate(block, at):
                if all(b != v[i] for v in self.versions):
                    self.failures.append("byte %d is %d, which the file never held there" % (i, b))
                    return


class ShrinkingFiles(unittest.TestCase):
    def test_whole_replies_hold_only_the_files_bytes(self):
        # A large file (sent in many pieces) and a small one (sent in one write).
        files = {b"/images/large.bin": 1_000_001, b"/images/small.bin": 20_001}
        versions = {p: (pattern(n, 0), pattern(n, 125)) for p, n in files.items()}
        site = harness.make_site({**harness.MINIMAL_VIEWS,
                                  **{p[1:].decode(): v[0] for p, v in versions.items()}})
        spare = tempfile.mkdtemp(prefix="vellum-versions-")
        try:
            with harness.Server(site):
                self.run_against(site, spare, versions)
        finally:
            harness.cleanup(site)
            shutil.rmtree(spare, ignore_errors=True)

    def run_against(self, site, spare, versions):
        sources = {}
        for path, (old, new) in versions.items():
            for i, content in enumerate((old, new)):
                src = os.path.join(spare, "%s.%d" % (os.path.basename(path.decode()), i))
                with open(src, "wb") as f:
                    f.write(content)
                sources[path, i] = src
        stop = threading.Event()
        clients = [Client(path, versions[path], stop, slow=i % 2 == 1)
                   for path in versions for i in range(6)]
        for c in clients:
            c.start()
        rng = random.Random(7)
        deadline = time.time() + 5
        turn = 0
        while time.time() < deadline:
            for path in versions:
                target = os.path.join(site, path[1:].decode())
                size = len(versions[path][0])
                turn += 1
                which = turn % 2
                if turn % 3 == 0:
                    # Cut inside a page, then grow back with the other version's bytes.
                    os.truncate(target, rng.randrange(1, size))
                    time.sleep(rng.uniform(0, 0.004))
                    with open(target, "r+b") as f:
                        f.write(versions[path][which])
                else:
                    # What cp does: truncate to nothing and write the new bytes.
                    shutil.copyfile(sources[path, which], target)
            time.sleep(rng.uniform(0, 0.004))
        stop.set()
        for c in clients:
            c.join(timeout=30)
            self.assertFalse(c.is_alive(), "a client hangs")
        failures = [f for c in clients for f in c.failures]
        self.assertEqual(failures, [])
        complete = sum(c.complete for c in clients)
        short = sum(c.short for c in clients)
        self.assertGreater(complete, 100, (complete, short))
        self.assertGreater(short, 0, "no reply was cut short: the test did not shrink the files")

    def test_small_file_cut_inside_a_page_in_a_tight_loop(self):
        # A small file is read whole by one read. A cut that lands while that read copies the
        # page of the new end zeroes the page's tail under it, and the read still comes back
        # at full length: only the status taken after the read shows the cut. A separate
        # process cuts and regrows the file as fast as it can, to hit that moment often.
        size = 30_001
        versions = (pattern(size, 0), pattern(size, 125))
        site = harness.make_site({**harness.MINIMAL_VIEWS, "images/small.bin": versions[0]})
        try:
            with harness.Server(site):
                target = os.path.join(site, "images", "small.bin")
                cutter = subprocess.Popen([sys.executable, "-c", CUTTER, target, str(size),
                                           os.path.dirname(os.path.abspath(__file__))])
                try:
                    self.check_clients(b"/images/small.bin", versions, seconds=4)
                finally:
                    cutter.kill()
                    cutter.wait()
        finally:
            harness.cleanup(site)

    def check_clients(self, path, versions, seconds):
        stop = threading.Event()
        clients = [Client(path, versions, stop, slow=False) for _ in range(16)]
        for c in clients:
            c.start()
        time.sleep(seconds)
        stop.set()
        for c in clients:
            c.join(timeout=30)
            self.assertFalse(c.is_alive(), "a client hangs")
        self.assertEqual([f for c in clients for f in c.failures], [])
        complete = sum(c.complete for c in clients)
        self.assertGreater(complete, 100, (complete, sum(c.short for c in clients)))


# Cuts the file named by argv[1] (of argv[2] bytes) at a random point inside a page and
# writes one of the two versions back, over and over; argv[3] is this test's folder.
CUTTER = """
import os, random, sys
sys.path.insert(0, sys.argv[3])
from test_shrinking_files import pattern
size = int(sys.argv[2])
versions = (pattern(size, 0), pattern(size, 125))
fd = os.open(sys.argv[1], os.O_RDWR)
rng = random.Random(11)
turn = 0
while True:
    os.ftruncate(fd, rng.randrange(1, size))
    os.pwrite(fd, versions[turn % 2], 0)
    turn += 1
"""


if __name__ == "__main__":
    harness.main()
