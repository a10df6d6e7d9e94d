"""Start-up, console output, signals and the error replies of the real vellum binary."""
import json
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import subprocess
import time
import unittest

import harness

LISTENING = "\u21e8 http server started on [::]:5000"
NOT_FOUND = b'{"message":"Not Found"}\n'
NOT_FOUND_PRETTY = b'{\n  "message": "Not Found"\n}\n'
NOT_ALLOWED = b'{"message":"Method Not Allowed"}\n'


def names(headers):
    return sorted(n.lower() for n, _ in headers)


def check_banner(test, lines):
    """The nine banner lines as they read without colour."""
    test.assertEqual(len(lines), 9, lines)
    test.assertEqual(lines[0], "")
    for art in lines[1:5] + lines[7:9]:
        test.assertTrue(art.strip(), lines)
        test.assertTrue(all(32 <= ord(c) < 127 for c in art), art)
    test.assertRegex(lines[4], r"\S v\d+\.\d+\.\d+$")
    test.assertEqual(lines[5], "a small website server")
    test.assertEqual(lines[6], "https://vellum.example")


def check_fatal(test, proc, message):
    """The banner, then one FATAL record with `message`, no listening line, status 1."""
    test.assertEqual(proc.returncode, 1, proc.stderr)
    test.assertNotIn(b"\x1b", proc.stdout)
    lines = proc.stdout.decode().split("\n")
    test.assertEqual(lines[-1], "")
    check_banner(test, lines[:9])
    test.assertEqual(len(lines), 11, lines)
    record = json.loads(lines[9])
    test.assertEqual(list(record), ["time", "level", "prefix", "file", "line", "message"])
    test.assertEqual(record["level"], "FATAL")
    test.assertEqual(record["prefix"], "vellum")
    test.assertEqual(record["file"], "main.cpp")
    test.assertRegex(record["line"], r"^[1-9][0-9]*$")
    test.assertEqual(record["message"], message)
    test.assertRegex(record["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$")
    return record


class Startup(unittest.TestCase):
    def setUp(self):
        self.site = harness.make_site(harness.MINIMAL_VIEWS)

    def tearDown(self):
        harness.cleanup(self.site)

    def test_banner_and_listening_line_piped(self):
        with harness.Server(self.site) as server:
            lines = server.lines()
            check_banner(self, lines[:9])
            self.assertEqual(lines[9], LISTENING)
            self.assertEqual(len(lines), 10, lines)
            self.assertFalse(any(b"\x1b" in raw for raw in server.raw_lines()))

    def test_colours_on_a_terminal(self):
        master, slave = pty.openpty()
        env = dict(os.environ, PWD=self.site, TZ="UTC")
        proc = subprocess.Popen([harness.BINARY], cwd=self.site, env=env, stdout=slave,
                                stderr=subprocess.DEVNULL)
        os.close(slave)
        try:
            out = b""
            deadline = time.time() + 10
            while b"started on" not in out or not out.endswith(b"\n"):
                left = deadline - time.time()
                self.assertGreater(left, 0, out)
                if select.select([master], [], [], left)[0]:
                    out += os.read(master, 4096)
            text = out.decode().replace("\r\n", "\n")
            self.assertRegex(text, "\n[^\n]* \x1b\\[31mv\\d+\\.\\d+\\.\\d+\x1b\\[0m\n")
            self.assertIn("\n\x1b[34mhttps://vellum.example\x1b[0m\n", text)
            self.assertTrue(
                text.endswith("\u21e8 http server started on \x1b[32m[::]:5000\x1b[0m\n"), text)
            plain = re.sub("\x1b\\[[0-9;]*m", "", text).split("\n")
            check_banner(self, plain[:9])
        finally:
            proc.kill()
            proc.wait()
            os.close(master)

    def test_serves_with_standard_streams_closed(self):
        # A closed stream must not be taken by a descriptor of vellum's own: its lines are
        # lost, and it serves all the same.
        for closed in ((1,), (0,), (2,), (0, 1, 2)):
            env = dict(os.environ, PWD=self.site, TZ="UTC")
            script = 'exec %s "$0"' % " ".join("%d>&-" % fd if fd else "<&-" for fd in closed)
            proc = subprocess.Popen(["sh", "-c", script, harness.BINARY], cwd=self.site, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                deadline = time.time() + 10
                while True:
                    self.assertIsNone(proc.poll(), "exited with %s; closed %r" % (proc.returncode, closed))
                    try:
                        status, _, _, body = harness.request(b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")
                        break
                    except OSError:
                        self.assertLess(time.time(), deadline, closed)
                        time.sleep(0.05)
                self.assertEqual((status, body), (404, NOT_FOUND), closed)
                self.assertIsNone(proc.poll(), closed)
            finally:
                proc.kill()
                proc.wait()

    def test_port_in_use(self):
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        blocker.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        # Earlier tests leave connections in TIME_WAIT on the port.
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blocker.bind(("::", harness.PORT))
        blocker.listen()
        try:
            env = dict(os.environ, PWD=self.site, TZ="UTC")
            proc = subprocess.run([harness.BINARY], cwd=self.site, env=env, capture_output=True,
                                  timeout=20)
        finally:
            blocker.close()
        record = check_fatal(self, proc, "listen tcp :5000: bind: address already in use")
        # The README and the manual page show this record; their line number must be the one
        # the binary writes.
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../..")
        for doc in ("README.md", "doc/vellum.1"):
            with open(os.path.join(root, doc), encoding="utf-8") as f:
                shown = re.findall(r'"line":"(\d+)"', f.read())
            self.assertEqual(shown, [record["line"]], doc)

    @unittest.skipIf(harness.SANITIZED, "the sanitizers need descriptors of their own")
    def test_too_few_descriptors_for_the_workers(self):
        # Room for the standard streams, the listening socket and one more: no worker's event
        # loop fits, so start-up must fail before it announces the address.
        def limit():
            resource.setrlimit(resource.RLIMIT_NOFILE, (5, 5))

        env = dict(os.environ, PWD=self.site, TZ="UTC")
        proc = subprocess.run([harness.BINARY], cwd=self.site, env=env, capture_output=True,
                              timeout=20, preexec_fn=limit)
        check_fatal(self, proc, "http: cannot make worker threads: too many open files")
        self.assertEqual(proc.stderr, b"")

    @unittest.skipIf(harness.SANITIZED, "the sanitizers need descriptors of their own")
    def test_full_descriptor_table_only_delays_accepting(self):
        with harness.Server(self.site) as server:
            pid = server.proc.pid
            in_use = len(os.listdir("/proc/%d/fd" % pid))
            _, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (in_use + 1, hard))
            held = [harness.connect() for _ in range(4)]
            server.wait_for_line(lambda l: "http: Accept error: accept tcp [::]:5000: accept4: "
                                 "too many open files; retrying in " in l)
            for s in held:
                s.close()
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (hard, hard))
            self.assertEqual(harness.get("/nothing")[0], 404)
            self.assertIsNone(server.proc.poll())

    def test_signals(self):
        cases = [
            (signal.SIGQUIT, 2, b"SIGQUIT: quit\n"),
            (signal.SIGTERM, -signal.SIGTERM, b""),
            (signal.SIGINT, -signal.SIGINT, b""),
            (signal.SIGHUP, -signal.SIGHUP, b""),
        ]
        for sig, status, stderr in cases:
            with self.subTest(signal=sig.name):
                server = harness.Server(self.site)
                # Once a request is answered, the worker threads are surely running.
                self.assertEqual(harness.get("/nothing")[0], 404)
                server.proc.send_signal(sig)
                self.assertEqual(server.proc.wait(timeout=10), status)
                err = server.proc.stderr.read()
                server.stop()
                server.proc.stderr.close()
                self.assertTrue(err.startswith(stderr), err)
                if stderr:
                    # The stack of every thread: the one that took the signal and the workers.
                    self.assertIn(b" (took the signal):\n", err)
                    self.assertGreater(err.count(b"\nthread "), 1, err)


class Replies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = harness.make_site(harness.MINIMAL_VIEWS)
        cls.server = harness.Server(cls.site)
        cls.has_index = harness.get("/")[0] == 200

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def exchange(self, sock, method, target):
        sock.sendall(("%s %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % (method, target)).encode())
        status, reason, headers, body, rest = harness.read_response(sock, method == "HEAD")
        self.assertEqual(rest, b"")
        return status, reason, headers, body

    def test_unrouted(self):
        cases = [
            ("GET", "/nothing", 404, NOT_FOUND),
            ("GET", "/nothing?pretty", 404, NOT_FOUND_PRETTY),
            ("GET", "/nothing?pretty=0", 404, NOT_FOUND_PRETTY),
            ("GET", "/nothing?a=1&pretty", 404, NOT_FOUND_PRETTY),
            ("GET", "/nothing?Pretty", 404, NOT_FOUND),
            ("GET", "/index.html", 404, NOT_FOUND),
            ("GET", "/IMAGES/a.png", 404, NOT_FOUND),
            ("GET", "//images/a.png", 404, NOT_FOUND),
            ("GET", "/%69mages/a.png", 404, NOT_FOUND),
            ("DELETE", "/nothing", 404, NOT_FOUND),
            ("OPTIONS", "/nothing", 404, NOT_FOUND),
            ("head", "/nothing", 404, NOT_FOUND),
        ]
        with harness.connect() as sock:
            for method, target, status, body in cases:
                with self.subTest(method=method, target=target):
                    got = self.exchange(sock, method, target)
                    self.assertEqual(got[:2], (status, "Not Found"))
                    self.assertEqual(names(got[2]), ["content-length", "content-type", "date"])
                    self.assertEqual(harness.header(got[2], "Content-Type"), "application/json")
                    self.assertEqual(harness.header(got[2], "Content-Length"), str(len(body)))
                    self.assertEqual(got[3], body)

    def test_head_of_unrouted_path_has_no_body(self):
        with harness.connect() as sock:
            sock.sendall(b"HEAD /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n")
            # The next reply must follow right after the head: no body bytes in between.
            sock.sendall(b"GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n")
            status, _, headers, _, rest = harness.read_response(sock, head_request=True)
            self.assertEqual(status, 404)
            self.assertEqual(names(headers), ["date"])
            while rest.count(b"\r\n\r\n") == 0 or len(rest) < rest.index(b"\r\n\r\n") + 28:
                rest += sock.recv(65536)
            self.assertTrue(rest.startswith(b"HTTP/1.1 404 Not Found\r\n"), rest)
            self.assertTrue(rest.endswith(b"\r\n\r\n" + NOT_FOUND), rest)

    def test_routed_path_with_other_methods(self):
        if not self.has_index:
            self.skipTest("the index route is not installed yet")
        cases = [
            ("POST", "/", 405, NOT_ALLOWED),
            ("get", "/", 405, NOT_ALLOWED),
            ("HEAD", "/", 405, None),
            ("OPTIONS", "/", 204, None),
            ("HEAD", "/images/a.png", 405, None),
            ("PUT", "/css/site.css", 405, NOT_ALLOWED),
            ("OPTIONS", "/css", 204, None),
        ]
        with harness.connect() as sock:
            for method, target, status, body in cases:
                with self.subTest(method=method, target=target):
                    got = self.exchange(sock, method, target)
                    self.assertEqual(got[0], status)
                    self.assertEqual(harness.header(got[2], "Allow"), "OPTIONS, GET")
                    if body is None:
                        self.assertEqual(names(got[2]), ["allow", "date"])
                        self.assertEqual(got[3], b"")
                    else:
                        self.assertEqual(names(got[2]),
                                         ["allow", "content-length", "content-type", "date"])
                        self.assertEqual(harness.header(got[2], "Content-Type"),
                                         "application/json")
                        self.assertEqual(got[3], body)
            # Nothing of one request reaches the next on the connection.
            got = self.exchange(sock, "GET", "/nothing")
            self.assertEqual((got[0], harness.header(got[2], "Allow"), got[3]),
                             (404, None, NOT_FOUND))
            got = self.exchange(sock, "GET", "/?a=b")
            self.assertEqual(got[0], 200)

    def test_with_curl(self):
        curl = shutil.which("curl")
        if curl is None:
            self.skipTest("curl is not installed")
        for url in ("http://127.0.0.1:5000/nothing", "http://[::1]:5000/nothing?pretty"):
            with self.subTest(url=url):
                out = subprocess.run([curl, "-s", "-i", url], capture_output=True, check=True,
                                     timeout=10).stdout
                head, body = out.split(b"\r\n\r\n", 1)
                self.assertTrue(head.startswith(b"HTTP/1.1 404 Not Found\r\n"), head)
                self.assertIn(b"\r\nContent-Type: application/json\r\n", head + b"\r\n")
                self.assertEqual(body, NOT_FOUND_PRETTY if "pretty" in url else NOT_FOUND)
        out = subprocess.run([curl, "-s", "-I", "-o", "/dev/null", "-w", "%{http_code}",
                              "http://127.0.0.1:5000/nothing"], capture_output=True, check=True,
                             timeout=10).stdout
        self.assertEqual(out, b"404")
        if self.has_index:
            out = subprocess.run([curl, "-s", "-i", "-X", "OPTIONS", "http://127.0.0.1:5000/"],
                                 capture_output=True, check=True, timeout=10).stdout
            self.assertTrue(out.startswith(b"HTTP/1.1 204 No Content\r\n"), out)
            self.assertIn(b"\r\nAllow: OPTIONS, GET\r\n", out)


if __name__ == "__main__":
    harness.main()
