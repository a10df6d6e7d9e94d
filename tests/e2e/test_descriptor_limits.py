"""Start-up of the real vellum binary under low limits on open descriptors: it either serves,
with every worker waiting on the listener and most of the table left to connections, or
fails loudly before it announces the address."""
import os
import resource
import subprocess
import unittest

import harness
from test_foundation import check_fatal

LIMITS = (5, 8, 12, 16, 24, 32, 64, 128)
TCP_LISTEN = 10


def limited(limit):
    def preexec():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return preexec


@unittest.skipIf(harness.SANITIZED, "the sanitizers need descriptors of their own")
class DescriptorLimits(unittest.TestCase):
    def setUp(self):
        self.site = harness.make_site(harness.MINIMAL_VIEWS)

    def tearDown(self):
        harness.cleanup(self.site)

    def test_each_limit_serves_with_every_worker_or_fails_loudly(self):
        served = []
        for limit in LIMITS:
            with self.subTest(limit=limit):
                server = harness.Server(self.site, wait=False, preexec=limited(limit))
                try:
                    line = server.wait_for_line(
                        lambda l: "http server started on" in l or '"FATAL"' in l)
                except AssertionError:
                    server.proc.wait(timeout=10)
                    line = ""
                if '"FATAL"' in line or server.proc.poll() is not None:
                    # The FATAL record comes just before the exit: let the process end by
                    # itself, so that its own status is the one checked.
                    try:
                        server.proc.wait(timeout=10)
                    except subprocess.TimeoutExpired:
                        pass
                    server.stop(check=False)
                    proc = subprocess.CompletedProcess(
                        server.proc.args, server.proc.returncode,
                        b"".join(server.raw_lines()), b"")
                    check_fatal(self, proc, "http: cannot make worker threads: too many open files")
                    continue
                try:
                    self.check_serving(server, limit)
                    served.append(limit)
                finally:
                    server.stop(check=False)
        # Even a small table leaves room for a worker and its connections.
        self.assertEqual(served, [l for l in LIMITS if l >= 8], served)

    def check_serving(self, server, limit):
        pid = server.proc.pid
        fds = server.descriptors()
        states = server._tcp_states()
        listener = [fd for fd, t in fds.items()
                    if t.startswith("socket:[") and states.get(t[8:-1]) == TCP_LISTEN]
        self.assertEqual(len(listener), 1, fds)
        epolls = [fd for fd, t in fds.items() if t == "anon_inode:[eventpoll]"]
        eventfds = [fd for fd, t in fds.items() if t == "anon_inode:[eventfd]"]
        workers = len(os.listdir("/proc/%d/task" % pid)) - 1
        self.assertGreaterEqual(workers, 1)
        self.assertLessEqual(workers, os.cpu_count())
        self.assertEqual(len(epolls), workers, fds)
        # The runtime's own descriptors leave three quarters of the table.
        self.assertLessEqual(len(epolls) + len(eventfds), limit // 4, fds)
        for fd in epolls:
            with open("/proc/%d/fdinfo/%d" % (pid, fd)) as f:
                info = f.read()
            self.assertIn("tfd: %8d " % listener[0], info, "epoll set %d waits without the listener" % fd)
        # As many connections at once as the table leaves after the standard streams, the
        # listener and a little room for the files of a reply.
        count = max(1, min(limit // 2, limit * 3 // 4 - 6))
        clients = [harness.connect() for _ in range(count)]
        try:
            for sock in clients:
                sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            for sock in clients:
                self.assertEqual(harness.read_response(sock)[0], 200)
        finally:
            for sock in clients:
                sock.close()
        server.check_no_leaks()


if __name__ == "__main__":
    harness.main()
