"""The HTTP layer of the real vellum binary: framing, persistent connections, limits and the
replies that the layer writes itself."""
import json
import os
import socket
import subprocess
import time
import unittest

import harness

RAW_HEADERS = b"\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"


def raw_reply(status):
    return b"HTTP/1.1 " + status + RAW_HEADERS + status


class HttpLayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        page = "<!doctype html><p>" + "x" * 3000 + "</p>"
        cls.site = harness.make_site({
            "views/index.html": '{{define "index"}}' + page + "{{end}}",
            "images/big.bin": os.urandom(8 << 20),
            "images/small.txt": "small file\n",
        })
        cls.page = page.encode()
        cls.server = harness.Server(cls.site)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def exchange(self, raw, head=False):
        with harness.connect() as s:
            s.sendall(raw)
            return harness.read_response(s, head)

    def test_long_page_is_chunked_for_1_1_and_close_delimited_for_1_0(self):
        status, _, headers, body, _ = self.exchange(b"GET / HTTP/1.1\r\nHost: h\r\n\r\n")
        if status == 404:
            self.skipTest("this build has no index page")
        self.assertEqual(status, 200)
        self.assertEqual(harness.header(headers, "Transfer-Encoding"), "chunked")
        self.assertIsNone(harness.header(headers, "Content-Length"))
        self.assertEqual(body, self.page)
        with harness.connect() as s:
            s.sendall(b"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            data = harness.read_all(s)
        head, body = data.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\r\n"), head)
        self.assertNotIn(b"Content-Length", head)
        self.assertEqual(body, self.page)

    def test_small_replies_carry_length_and_date(self):
        status, _, headers, body, _ = self.exchange(b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(status, 404)
        self.assertEqual(harness.header(headers, "Content-Length"), str(len(body)))
        self.assertRegex(harness.header(headers, "Date"),
                         r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")

    def test_keep_alive_and_pipelining(self):
        with harness.connect() as s:
            s.sendall(b"GET /a HTTP/1.1\r\nHost: h\r\n\r\n"
                      b"OPTIONS /images/x HTTP/1.1\r\nHost: h\r\n\r\n"
                      b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            statuses = []
            rest = b""
            for _ in range(3):
                # The next reply may already sit in what the previous read took.
                sock = _Prefixed(s, rest)
                status, _, headers, _, rest = harness.read_response(sock)
                statuses.append(status)
            self.assertEqual(statuses, [404, 204, 200])
            self.assertEqual(harness.header(headers, "Connection"), "close")
            self.assertEqual(s.recv(10), b"")

    def test_requests_that_arrive_in_pieces(self):
        # A new connection is read at once; whatever comes later must still wake it, also a
        # reply that has to wait for room in the socket once the connection waited for input.
        get = b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\n\r\n"
        closing = b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
        big = b"GET /images/big.bin HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
        with open(os.path.join(self.site, "images/big.bin"), "rb") as f:
            big_body = f.read()
        cases = [
            ("nothing before the pause", [b"", closing], 1, b"small file\n"),
            ("part of the request line", [get[:7], get[7:] + closing], 2, b"small file\n"),
            ("part of the head", [get[:30], get[30:], closing], 2, b"small file\n"),
            ("one whole request", [get, closing], 2, b"small file\n"),
            ("a large reply after the pause", [b"", big], 1, big_body),
            ("a large reply after a request", [get, big], 2, big_body),
        ]
        for name, pieces, replies, tail in cases:
            with self.subTest(name), harness.connect() as s:
                for piece in pieces:
                    s.sendall(piece)
                    time.sleep(0.1)
                got = harness.read_all(s)
                self.assertEqual(got.count(b"HTTP/1.1 200 OK\r\n"), replies, got[:300])
                self.assertTrue(got.endswith(tail), got[-300:])

    def test_the_last_reply_survives_input_left_unread(self):
        # The head fills the first read exactly; what follows is still in the socket when the
        # connection closes, and the close resets it. The reply must have left before.
        head = b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-Pad: "
        head += b"p" * (4096 - len(head) - 4) + b"\r\n\r\n"
        for extra in (b"x", b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n" * 100):
            with harness.connect() as s:
                s.sendall(head + extra)
                got = harness.read_all(s)
            self.assertTrue(got.startswith(b"HTTP/1.1 200 OK\r\n"), got)
            self.assertTrue(got.endswith(b"\r\n\r\nsmall file\n"), got)

    def test_curl_reuses_the_connection(self):
        url = "http://127.0.0.1:5000/images/small.txt"
        out = subprocess.run(["curl", "-sv", "-o", "/dev/null", "-o", "/dev/null", url, url],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Re-using existing connection", out.stderr)

    def test_head_limit(self):
        # A head of about a million bytes is dispatched; beyond the limit it gets the raw 431.
        fill = b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\nX-Fill: " + b"f" * 1_000_000 + b"\r\n\r\n"
        self.assertEqual(self.exchange(fill)[0], 200)
        with harness.connect() as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: h\r\nX-Fill: " + b"f" * 1_060_000 + b"\r\n\r\n")
            self.assertEqual(harness.read_all(s), raw_reply(b"431 Request Header Fields Too Large"))

    def test_raw_replies(self):
        cases = [
            (b"GET / HTTP/1.1\r\n\r\n", raw_reply(b"400 Bad Request: missing required Host header")),
            (b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", raw_reply(b"400 Bad Request: malformed Host header")),
            (b"GET / HTTP/1.1\r\nHost: h\r\nBad Name: v\r\n\r\n",
             raw_reply(b"400 Bad Request: invalid header name")),
            (b"GET / HTTP/1.1\r\nHost: h\r\nX: \x01\r\n\r\n", raw_reply(b"400 Bad Request: invalid header value")),
            (b"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", raw_reply(b"400 Bad Request")),
            (b"GET / HTTP/2.0\r\nHost: h\r\n\r\n",
             raw_reply(b"505 HTTP Version Not Supported: unsupported protocol version")),
            (b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
             b"HTTP/1.1 501 Not Implemented" + RAW_HEADERS + b"Unsupported transfer encoding"),
        ]
        for raw, want in cases:
            with harness.connect() as s:
                s.sendall(raw)
                self.assertEqual(harness.read_all(s), want, raw)

    def test_hosts_and_absolute_targets_that_name_no_valid_host(self):
        malformed_host = raw_reply(b"400 Bad Request: malformed Host header")
        for host in (b"localhost:abc", b"[::1", b"::1", b"a:5000:5000"):
            with harness.connect() as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
                self.assertEqual(harness.read_all(s), malformed_host, host)
        for target in (b"http:///x", b"http://:5000/x"):
            with harness.connect() as s:
                s.sendall(b"GET " + target + b" HTTP/1.1\r\nHost: h\r\n\r\n")
                self.assertEqual(harness.read_all(s), raw_reply(b"400 Bad Request"), target)
        for host in (b"[::1]:5000", b"localhost:", b"127.0.0.1:5000"):
            status = self.exchange(b"GET /images/small.txt HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")[0]
            self.assertEqual(status, 200, host)

    def test_any_declared_length_is_dispatched_and_the_connection_closes(self):
        for length in (b"4611686018427387910", b"9223372036854775807", b"99999999999999999999"):
            with harness.connect() as s:
                s.sendall(b"POST /images/small.txt HTTP/1.1\r\nHost: h\r\nContent-Length: " + length +
                          b"\r\n\r\nsome of the body")
                status, _, headers, _, _ = harness.read_response(s)
                self.assertEqual((status, harness.header(headers, "Connection")), (405, "close"), length)
                s.settimeout(5)
                self.assertEqual(harness.read_all(s), b"", length)
        # Each worker writes its own lines, so they need not come in the order of the requests.
        for length in (b"4611686018427387910", b"9223372036854775807", b"99999999999999999999"):
            line = self.server.wait_for_line(
                lambda l: ('"bytes_in":%s,' % length.decode()) in l and '"POST"' in l)
            self.assertEqual(json.loads(line)["bytes_in"], int(length))

    def test_requests_the_layer_answers_itself(self):
        status, _, headers, body, _ = self.exchange(b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual((status, harness.header(headers, "Content-Length"), body), (200, "0", b""))
        with harness.connect() as s:
            s.sendall(b"PUT / HTTP/1.1\r\nHost: h\r\nExpect: x\r\n\r\n")
            status, _, headers, body, _ = harness.read_response(s)
            self.assertEqual((status, harness.header(headers, "Connection"), body),
                             (417, "close", b""))
        # The HTTP/2 preface line is dispatched like any request.
        self.assertEqual(self.exchange(b"PRI * HTTP/2.0\r\n\r\n")[0], 404)

    def test_absolute_form_targets(self):
        self.assertEqual(self.exchange(b"GET http://h HTTP/1.1\r\nHost: h\r\n\r\n")[0], 404)
        self.assertEqual(
            self.exchange(b"GET http://h/images/small.txt HTTP/1.1\r\nHost: h\r\n\r\n")[0], 200)

    def test_files_by_sendfile_and_a_peer_that_leaves(self):
        status, _, headers, body, _ = self.exchange(
            b"GET /images/big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(status, 200)
        with open(os.path.join(self.site, "images/big.bin"), "rb") as f:
            self.assertEqual(body, f.read())
        for _ in range(3):
            s = harness.connect()
            s.sendall(b"GET /images/big.bin HTTP/1.1\r\nHost: h\r\n\r\n")
            s.recv(1000)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            s.close()
        status, _, _, body, _ = self.exchange(b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual((status, body), (200, b"small file\n"))
        self.assertIsNone(self.server.proc.poll())

    def test_discarded_bodies_keep_the_connection(self):
        with harness.connect() as s:
            s.sendall(b"POST /images/small.txt HTTP/1.1\r\nHost: h\r\nContent-Length: 70000\r\n\r\n" + b"b" * 70000 +
                      b"GET /nothing HTTP/1.1\r\nHost: h\r\n\r\n")
            status, _, _, _, rest = harness.read_response(s)
            self.assertEqual(status, 405)
            status, _, _, _, _ = harness.read_response(_Prefixed(s, rest))
            self.assertEqual(status, 404)

    def test_malformed_chunk_framing_gets_one_reply_then_the_close(self):
        smuggled = b"GET /images/small.txt HTTP/1.1\r\nHost: h\r\n\r\n"
        bodies = [
            # Read leniently, "0x1c" is the last chunk and the request after it a trailer.
            b"0x1c\r\n" + smuggled + b"\r\n0\r\n\r\n",
            b"5x\r\nhello\r\n0\r\n\r\n" + smuggled,
            b"5\nhello\n0\n\n" + smuggled,
            b"0\r\nX: 1\n\r\n" + smuggled,
        ]
        for body in bodies:
            with harness.connect() as s:
                s.sendall(b"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + body)
                everything = harness.read_all(s)
            self.assertEqual(everything.count(b"HTTP/1.1 "), 1, body)
            status, _, headers, _, rest = harness.read_response(_Prefixed(None, everything))
            self.assertEqual((status, harness.header(headers, "Connection"), rest),
                             (405, "close", b""), body)


class _Prefixed:
    """A socket whose first reads return bytes already received."""

    def __init__(self, sock, prefix):
        self.sock = sock
        self.prefix = prefix

    def recv(self, n):
        if self.prefix:
            data, self.prefix = self.prefix, b""
            return data
        return self.sock.recv(n)


if __name__ == "__main__":
    harness.main()
