"""The access log: one whole JSON line per dispatched request on standard output."""
import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

TIME_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$")
HUMAN_RE = re.compile(r"^(\d+(\.\d+)?(ns|µs|ms|s)|(\d+h)?\d+m\d+(\.\d+)?s)$")
MEMBERS = ["time", "id", "remote_ip", "host", "method", "uri", "user_agent", "status", "error",
           "latency", "latency_human", "bytes_in", "bytes_out"]


class AccessLogTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = harness.make_site(dict(harness.MINIMAL_VIEWS))
        cls.server = harness.Server(cls.site)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def line_with(self, marker):
        """The raw access line (text) holding `marker`, waiting for it if need be."""
        return self.server.wait_for_line(lambda l: l.startswith("{") and marker in l)

    def send(self, raw, marker, head_request=False):
        status, _, headers, body = harness.request(raw, head_request)
        line = self.line_with(marker)
        return status, headers, body, line

    def test_lines_for_each_kind_of_reply(self):
        cases = [
            # method, path, status, error, bytes_out (None: the body's length)
            ("GET", "/", 200, "", None),
            ("GET", "/nothing-here", 404, "code=404, message=Not Found", 24),
            ("POST", "/", 405, "code=405, message=Method Not Allowed", 33),
            ("HEAD", "/", 405, "code=405, message=Method Not Allowed", 0),
            ("OPTIONS", "/", 204, "", 0),
        ]
        for method, path, want_status, want_error, want_out in cases:
            with self.subTest(method=method, path=path):
                marker = "kind-%s-%s" % (method, path)
                raw = ("%s %s HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: %s\r\n"
                       "Connection: close\r\n\r\n" % (method, path, marker))
                status, _, body, line = self.send(raw, marker, head_request=(method == "HEAD"))
                self.assertEqual(status, want_status)
                record = json.loads(line)
                self.assertEqual(list(record), MEMBERS)
                self.assertIn('"status":%d,' % want_status, line)
                self.assertEqual(record["id"], marker)
                self.assertEqual(record["remote_ip"], "127.0.0.1")
                self.assertEqual(record["host"], "localhost")
                self.assertEqual(record["method"], method)
                self.assertEqual(record["uri"], path)
                self.assertEqual(record["user_agent"], "")
                self.assertEqual(record["error"], want_error)
                self.assertEqual(record["bytes_in"], 0)
                self.assertEqual(record["bytes_out"], len(body) if want_out is None else want_out)
                self.assertIsInstance(record["latency"], int)
                self.assertGreater(record["latency"], 0)
                self.assertRegex(record["latency_human"], HUMAN_RE)
                self.assertRegex(record["time"], TIME_RE)

    def test_texts_are_escaped(self):
        agent = 'probe "quoted" \\ agent'
        target = "/nothing-here?a=<b>&c=>"
        raw = ("GET %s HTTP/1.1\r\nHost: localhost\r\nUser-Agent: %s\r\n"
               "Connection: close\r\n\r\n" % (target, agent))
        _, _, _, line = self.send(raw, "probe ")
        self.assertIn(r'"user_agent":"probe \"quoted\" \\ agent"', line)
        self.assertIn(r'"uri":"/nothing-here?a=\u003cb\u003e\u0026c=\u003e"', line)
        record = json.loads(line)
        self.assertEqual(record["user_agent"], agent)
        self.assertEqual(record["uri"], target)

    def test_bytes_in_is_a_json_number(self):
        raw = ("POST /nothing-here?len=007 HTTP/1.1\r\nHost: localhost\r\nContent-Length: 007\r\n"
               "Connection: close\r\n\r\n1234567")
        status, _, _, line = self.send(raw, "len=007")
        self.assertEqual(status, 404)
        self.assertIn('"bytes_in":7,', line)
        self.assertEqual(json.loads(line)["bytes_in"], 7)

    def test_client_address(self):
        cases = [
            ({"X-Forwarded-For": "203.0.113.5, 10.0.0.1"}, "203.0.113.5"),
            ({"X-Forwarded-For": "[2001:db8::1], 10.0.0.1"}, "2001:db8::1"),
            ({"X-Forwarded-For": "[2001:db8::1]"}, "[2001:db8::1]"),
            ({"X-Forwarded-For": ",203.0.113.5"}, ",203.0.113.5"),
            ({"X-Real-Ip": "[2001:db8::1]"}, "2001:db8::1"),
            ({"X-Real-Ip": "198.51.100.1", "X-Forwarded-For": "203.0.113.9"}, "203.0.113.9"),
            ({}, "127.0.0.1"),
        ]
        for n, (fields, want) in enumerate(cases):
            with self.subTest(fields=fields):
                marker = "addr-%d" % n
                extra = "".join("%s: %s\r\n" % kv for kv in fields.items())
                raw = ("GET / HTTP/1.1\r\nHost: localhost\r\nX-Request-Id: %s\r\n%s"
                       "Connection: close\r\n\r\n" % (marker, extra))
                _, _, _, line = self.send(raw, marker)
                self.assertEqual(json.loads(line)["remote_ip"], want)

    def test_ipv6_peer(self):
        try:
            sock = socket.create_connection(("::1", harness.PORT), timeout=10)
        except OSError as e:
            self.skipTest("no IPv6 loopback: %s" % e)
        with sock:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: [::1]:5000\r\nX-Request-Id: v6-peer\r\n"
                         b"Connection: close\r\n\r\n")
            harness.read_response(sock)
        record = json.loads(self.line_with("v6-peer"))
        self.assertEqual(record["remote_ip"], "::1")
        self.assertEqual(record["host"], "[::1]:5000")

    def test_concurrent_requests_give_whole_lines(self):
        threads, per_thread = 8, 25
        # Lines longer than a pipe's atomic write size.
        agent = "many-" + "x" * 5000
        errors = []

        def client(t):
            try:
                with harness.connect() as s:
                    for i in range(per_thread):
                        s.sendall(("GET /nothing-here?t=%d&i=%d HTTP/1.1\r\nHost: localhost\r\n"
                                   "User-Agent: %s\r\n\r\n" % (t, i, agent)).encode())
                        status, _, _, _, rest = harness.read_response(s)
                        if status != 404 or rest:
                            errors.append((status, rest))
            except Exception as e:  # reported below, on the test's thread
                errors.append(e)

        workers = [threading.Thread(target=client, args=(t,)) for t in range(threads)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        self.assertEqual(errors, [])
        total = threads * per_thread
        deadline = time.time() + 10
        while True:
            lines = [l for l in self.server.lines() if agent in l]
            if len(lines) >= total or time.time() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(len(lines), total)
        seen = set()
        for line in lines:
            record = json.loads(line)
            self.assertEqual(record["user_agent"], agent)
            self.assertEqual(record["status"], 404)
            seen.add(record["uri"])
        self.assertEqual(len(seen), total)

    def test_no_colour_codes(self):
        harness.get("/", headers={"X-Request-Id": "colour-check"})
        self.line_with("colour-check")
        for raw in self.server.raw_lines():
            self.assertNotIn(b"\x1b", raw)


class ClosedStdoutTest(unittest.TestCase):
    def test_first_line_to_a_closed_pipe_ends_the_process_by_sigpipe(self):
        site = harness.make_site(dict(harness.MINIMAL_VIEWS))
        env = dict(os.environ, PWD=site, TZ="UTC")
        proc = subprocess.Popen([harness.BINARY], cwd=site, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            for raw in proc.stdout:
                if b"http server started on" in raw:
                    break
            proc.stdout.close()
            try:
                harness.get("/nothing-here")
            except (OSError, EOFError):
                pass  # the process may die before it answers
            self.assertEqual(proc.wait(timeout=10), -signal.SIGPIPE)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            harness.cleanup(site)


class RotatedFileTest(unittest.TestCase):
    """Standard output in a file that is cut to zero behind vellum's back, as logrotate's
    copytruncate does: opened for appending (`>>`), the next line starts the file again; opened
    plainly (`>`), it lands at the old offset, after a hole that reads as NUL bytes, which is
    why the operating guide asks for `>>`."""

    def test_truncation_of_the_log_file(self):
        for flags, begins in ((os.O_APPEND, b'{"time"'), (os.O_TRUNC, b"\0")):
            with self.subTest(append=flags == os.O_APPEND):
                site = harness.make_site(dict(harness.MINIMAL_VIEWS))
                log = os.path.join(site, "access.log")
                fd = os.open(log, os.O_WRONLY | os.O_CREAT | flags, 0o644)
                env = dict(os.environ, PWD=site, TZ="UTC")
                proc = subprocess.Popen([harness.BINARY], cwd=site, env=env, stdout=fd,
                                        stderr=subprocess.DEVNULL)
                os.close(fd)
                try:
                    self.wait_for(log, b"http server started on")
                    harness.get("/before")
                    self.wait_for(log, b'"uri":"/before"')
                    size = os.path.getsize(log)
                    os.truncate(log, 0)
                    harness.get("/after")
                    text = self.wait_for(log, b'"uri":"/after"')
                    self.assertTrue(text.startswith(begins), text[:80])
                    if flags == os.O_APPEND:
                        self.assertEqual(text.count(b"\n"), 1, text)
                    else:
                        self.assertEqual(text[:size], b"\0" * size)
                finally:
                    proc.kill()
                    proc.wait()
                    harness.cleanup(site)

    def wait_for(self, path, marker):
        deadline = time.time() + 10
        while True:
            with open(path, "rb") as f:
                text = f.read()
            if marker in text:
                return text
            self.assertLess(time.time(), deadline, text)
            time.sleep(0.02)


if __name__ == "__main__":
    unittest.main()
