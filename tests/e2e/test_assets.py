"""Static files under /images and /css: names, redirects, index files, conditional requests,
byte ranges and multipart bodies, against the real binary on a site made here."""
import os
import re
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

TEN = b"0123456789"
MTIME = 1641038400.7  # Sat, 01 Jan 2022 12:00:00.7 GMT
LAST_MODIFIED = "Sat, 01 Jan 2022 12:00:00 GMT"
LATER = 3124224000  # Tue, 01 Jan 2069 00:00:00 GMT
SECRET = b"top secret outside the roots"
PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 16


def make_fixture_site():
    files = dict(harness.MINIMAL_VIEWS)
    files.update({
        "images/logo.png": PNG,
        "images/ten.txt": TEN,
        "images/epoch.txt": TEN,
        "images/later.txt": TEN,
        "images/empty.css": b"",
        "images/.hidden": b"hidden",
        "images/index.html": "<p>images index</p>",
        "images/sub/index.html": "<p>sub index</p>",
        "images/noindex/file.txt": "x",
        "images/my dir/index.html": "<p>space</p>",
        "images/a/b.png": b"a slash b",
        "images/aA.png": b"aA",
        "images/a%41.png": b"a%41",
        "images/100%.png": b"percent",
        "images/a#b/index.html": "<p>hash</p>",
        "images/q?x/index.html": "<p>question</p>",
        "images/100%d/index.html": "<p>percent dir</p>",
        "images/trap/index.html/": "",
        "images/blob": b"<!DOCTYPE html><title>sniffed</title>",
        "css/site.css": "body { color: black; }\n",
        "css/.map": "map",
        "secret.txt": SECRET,
        "outside/target.txt": b"linked from inside",
        "outside/index.html": SECRET,
    })
    site = harness.make_site(files)
    os.symlink(os.path.join(site, "outside/target.txt"), os.path.join(site, "images/link.txt"))
    os.mkfifo(os.path.join(site, "images/fifo"))
    os.symlink("/dev/zero", os.path.join(site, "images/zero"))
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(os.path.join(site, "images/sock"))
    listener.close()
    locked = os.path.join(site, "images/locked.txt")
    with open(locked, "wb") as f:
        f.write(b"locked")
    os.chmod(locked, 0)
    for name in ("ten.txt", "logo.png", "empty.css"):
        os.utime(os.path.join(site, "images", name), (MTIME, MTIME))
    os.utime(os.path.join(site, "images/epoch.txt"), (0, 0))
    os.utime(os.path.join(site, "images/later.txt"), (LATER, LATER))
    return site


def raw_get(path, headers=None):
    """GET of `path` sent as is (no client-side normalising); (status, headers, body)."""
    status, _, hdrs, body = harness.get(path, headers)
    return status, hdrs, body


class AssetsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = make_fixture_site()
        cls.server = harness.Server(cls.site)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def check(self, path, status, body=None, headers=None, location=None, ctype=None):
        got_status, hdrs, got_body = raw_get(path, headers)
        self.assertEqual(got_status, status, path)
        if body is not None:
            self.assertEqual(got_body, body, path)
        if location is not None:
            self.assertEqual(harness.header(hdrs, "Location"), location, path)
        if ctype is not None:
            self.assertEqual(harness.header(hdrs, "Content-Type"), ctype, path)
        return hdrs, got_body

    def test_names_redirects_and_index_files(self):
        cases = [
            # path, status, body, Location
            ("/images", 301, b"", "/images/"),
            ("/css", 301, b"", "/css/"),
            ("/images/", 200, b"<p>images index</p>", None),
            ("/css/", 404, None, None),
            ("/images/sub", 301, b"", "/images/sub/"),
            ("/images/sub?x=1", 301, b"", "/images/sub/"),
            ("/images/sub/", 200, b"<p>sub index</p>", None),
            ("/images/noindex/", 404, None, None),
            ("/images/my%20dir", 301, b"", "/images/my dir/"),
            ("/images/my%20dir/", 200, b"<p>space</p>", None),
            ("/imageslogo.png", 200, PNG, None),
            ("/css.map", 200, b"map", None),
            ("/images/.hidden", 200, b"hidden", None),
            ("/images/./logo.png", 200, PNG, None),
            ("/images/nothing/../logo.png", 200, PNG, None),
            ("/images/a%2Fb.png", 200, b"a slash b", None),
            ("/images/a%2fb.png", 200, b"a slash b", None),
            ("/images/a%2541.png", 200, b"a%41", None),
            ("/images/100%25.png", 200, b"percent", None),
            ("/images/a%23b", 301, b"", "/images/a%23b/"),
            ("/images/a%23b/", 200, b"<p>hash</p>", None),
            ("/images/q%3Fx", 301, b"", "/images/q%3Fx/"),
            ("/images/q%3Fx/", 200, b"<p>question</p>", None),
            ("/images/100%25d", 301, b"", "/images/100%25d/"),
            ("/images/100%25d/", 200, b"<p>percent dir</p>", None),
            ("/images/link.txt", 200, b"linked from inside", None),
            ("/images/missing.png", 404, None, None),
            ("/images//logo.png", 404, None, None),
            ("/images/%FF.png", 404, None, None),
            ("/images/%00", 404, None, None),
            ("/images/fifo", 404, None, None),
            ("/images/zero", 404, None, None),
            ("/images/sock", 404, None, None),
            ("/images/trap/", 404, None, None),
        ]
        for path, status, body, location in cases:
            hdrs, got = self.check(path, status, body, location=location)
            if status == 404:
                self.assertEqual(got, b'{"message":"Not Found"}\n', path)
            if status == 301:
                self.assertIsNone(harness.header(hdrs, "Content-Type"), path)

    def test_redirect_location_cannot_split_the_reply(self):
        hdrs, _ = self.check("/images/%0d%0aSet-Cookie:%20x=1/../sub", 301)
        self.assertIsNone(harness.header(hdrs, "Set-Cookie"))
        self.assertEqual(harness.header(hdrs, "Location"), "/images/  Set-Cookie: x=1/../sub/")

    def test_content_types(self):
        self.check("/images/logo.png", 200, ctype="image/png")
        self.check("/css/site.css", 200, ctype="text/css; charset=utf-8")
        self.check("/images/", 200, ctype="text/html; charset=utf-8")
        self.check("/images/blob", 200, ctype="text/html; charset=utf-8")

    def test_unreadable_file_is_404(self):
        if os.geteuid() == 0:
            self.skipTest("root reads files without permission")
        self.check("/images/locked.txt", 404)

    def test_a_name_with_percent_is_decoded_once(self):
        self.check("/images/100%25.png?once", 200, b"percent")
        line = self.server.wait_for_line(lambda l: "100%25.png?once" in l and l.startswith("{"))
        self.assertIn('"status":200,"error":"",', line)

    def test_redirects_to_directories_with_curl(self):
        if shutil.which("curl") is None:
            self.skipTest("no curl")
        for path, body in [("a%23b", b"<p>hash</p>"), ("q%3Fx", b"<p>question</p>"),
                           ("100%25d", b"<p>percent dir</p>")]:
            url = "http://127.0.0.1:%d/images/%s" % (harness.PORT, path)
            got = subprocess.run(["curl", "-sSL", "--fail-with-body", url], capture_output=True)
            self.assertEqual(got.stdout, body, path)

    def test_head_never_reaches_the_files(self):
        status, _, hdrs, body = harness.get("/images/logo.png", method="HEAD")
        self.assertEqual(status, 405)
        self.assertEqual(harness.header(hdrs, "Allow"), "OPTIONS, GET")

    def test_traversal_attempts_never_leave_the_roots(self):
        attempts = [
            "/images/../secret.txt", "/images/..", "/images/../", "/css/../secret.txt",
            "/images/%2e%2e/secret.txt", "/images/%2E%2E/secret.txt", "/images/.%2e/secret.txt",
            "/images/..%2fsecret.txt", "/images/..%2Fsecret.txt", "/images/%2e%2e%2fsecret.txt",
            "/images/%2E%2E%2Fsecret.txt", "/images/sub/../../secret.txt",
            "/images/sub/%2e%2e/%2e%2e/secret.txt", "/images/%252e%252e/secret.txt",
            "/images/%252e%252e%252fsecret.txt", "/images/%25252e%25252e/secret.txt",
            "/images/..\\secret.txt", "/images/..%5csecret.txt", "/images/..%5Csecret.txt",
            "/images/%00/../secret.txt", "/images/%00../secret.txt", "/images/secret.txt%00.png",
            "/images/%c0%ae%c0%ae/secret.txt", "/images/%c0%ae%c0%ae%c0%afsecret.txt",
            "/images/%e0%80%ae%e0%80%ae/secret.txt", "/images//etc/passwd",
            "/images/%2fetc/passwd", "/images/%2Fetc%2Fpasswd", "/images///etc/passwd",
            "/images/" + "../" * 12 + "etc/passwd", "/images/%2e%2e%2f" * 8 + "etc/passwd",
            "/css/" + "%2e%2e/" * 6 + "etc/passwd", "/images/%25", "/images/%252",
            "/images/%25g0/..", "/images/%25%32%65%25%32%65/secret.txt",
            "/images/....//secret.txt", "/images/...//secret.txt",
            "/images/trap/index.html/../../../outside/index.html",
        ]
        # Decoded once by the HTTP layer, its "%" is part of the name, which cleans to the
        # root itself: the directory's redirect.
        redirected = {"/images/%25g0/..": "/images/%25g0/../"}
        with open("/etc/passwd", "rb") as f:
            passwd = f.read()
        for path in attempts:
            status, hdrs, body = raw_get(path)
            self.assertIn(status, (301, 404), path)
            self.assertEqual(status == 301, path in redirected, path)
            if status == 301:
                self.assertEqual(harness.header(hdrs, "Location"), redirected[path])
            self.assertNotIn(SECRET, body, path)
            self.assertFalse(passwd and passwd[:20] in body, path)

    def test_fifo_does_not_block_the_worker(self):
        # Many requests for the FIFO, then an ordinary file on the same connection.
        with harness.connect() as s:
            for _ in range(8):
                s.sendall(b"GET /images/fifo HTTP/1.1\r\nHost: x\r\n\r\n")
                status, _, _, _, rest = harness.read_response(s)
                self.assertEqual(status, 404)
            s.sendall(b"GET /images/ten.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            status, _, _, body, _ = harness.read_response(s)
            self.assertEqual((status, body), (200, TEN))

    def test_ten_byte_file_ranges(self):
        cases = [
            # Range, status, Content-Range, body
            (None, 200, None, TEN),
            ("bytes=0-0", 206, "bytes 0-0/10", b"0"),
            ("bytes=-3", 206, "bytes 7-9/10", b"789"),
            ("bytes=-20", 206, "bytes 0-9/10", TEN),
            ("bytes=5-", 206, "bytes 5-9/10", b"56789"),
            ("bytes=8-100", 206, "bytes 8-9/10", b"89"),
            ("bytes=+1-+2", 206, "bytes 1-2/10", b"12"),
            ("bytes=10-,0-1", 206, "bytes 0-1/10", b"01"),
            ("bytes=0-1,-0", 206, "bytes 0-1/10", b"01"),
            ("bytes=", 200, None, TEN),
            ("bytes=,", 200, None, TEN),
            ("bytes=0-9,0-0", 200, None, TEN),
            ("bytes=10-", 416, "bytes */10", b"invalid range: failed to overlap\n"),
            ("bytes=-0", 416, "bytes */10", b"invalid range: failed to overlap\n"),
            ("bytes=5-1", 416, None, b"invalid range\n"),
            ("bytes=5", 416, None, b"invalid range\n"),
            ("bytes=a-b", 416, None, b"invalid range\n"),
            ("Bytes=0-1", 416, None, b"invalid range\n"),
        ]
        for rng, status, content_range, body in cases:
            hdrs, _ = self.check("/images/ten.txt", status, body, {"Range": rng} if rng else None)
            self.assertEqual(harness.header(hdrs, "Content-Range"), content_range, rng)
            self.assertEqual(harness.header(hdrs, "Last-Modified"), LAST_MODIFIED, rng)
            if status == 416:
                self.assertEqual(harness.header(hdrs, "Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(harness.header(hdrs, "X-Content-Type-Options"), "nosniff")
            else:
                self.assertEqual(harness.header(hdrs, "Accept-Ranges"), "bytes", rng)
                self.assertEqual(harness.header(hdrs, "Content-Length"), str(len(body)), rng)

    def test_a_file_served_again_and_again_keeps_every_byte(self):
        # One connection stays on one worker, whose kept file serves later requests another
        # way than the first (by its kept descriptor): every reply must stay what the first was.
        cases = [
            ("/images/logo.png", {}, PNG),
            ("/images/logo.png", {"Range": "bytes=100-2099"}, PNG[100:2100]),
            ("/images/ten.txt", {"Range": "bytes=-3"}, b"789"),
            ("/images/ten.txt", {"If-Range": LAST_MODIFIED, "Range": "bytes=2-3"}, b"23"),
            ("/css/site.css", {}, b"body { color: black; }\n"),
        ]
        for version in ("HTTP/1.1", "HTTP/1.0"):
            with harness.connect() as sock:
                rest = b""
                for path, headers, body in cases:
                    extra = "".join("%s: %s\r\n" % kv for kv in headers.items())
                    raw = "GET %s %s\r\nHost: x\r\nConnection: keep-alive\r\n%s\r\n" % (
                        path, version, extra)
                    replies = []
                    for _ in range(8):
                        sock.sendall(raw.encode())
                        status, reason, hdrs, got, rest = harness.read_response(sock)
                        self.assertEqual(rest, b"")
                        self.assertEqual(got, body, (path, headers))
                        replies.append((status, reason, [h for h in hdrs if h[0] != "Date"]))
                    self.assertEqual(replies, [replies[0]] * 8, (version, path, headers))
                    self.assertIsNotNone(harness.header(hdrs, "Date"))

    def test_multipart_body_byte_for_byte(self):
        boundaries = set()
        for _ in range(2):
            hdrs, body = self.check("/images/logo.png", 206, headers={"Range": "bytes=0-4,5-9"})
            m = re.fullmatch(r"multipart/byteranges; boundary=([0-9a-f]{60})",
                             harness.header(hdrs, "Content-Type"))
            self.assertIsNotNone(m)
            b = m.group(1).encode()
            boundaries.add(b)
            want = (b"--" + b + b"\r\nContent-Range: bytes 0-4/4104\r\nContent-Type: image/png"
                    b"\r\n\r\n" + PNG[0:5] + b"\r\n--" + b +
                    b"\r\nContent-Range: bytes 5-9/4104\r\nContent-Type: image/png\r\n\r\n" +
                    PNG[5:10] + b"\r\n--" + b + b"--\r\n")
            self.assertEqual(body, want)
            self.assertEqual(harness.header(hdrs, "Content-Length"), str(len(body)))
        self.assertEqual(len(boundaries), 2)

    def test_empty_file(self):
        for rng in ("bytes=0-0", "bytes=-5"):
            hdrs, _ = self.check("/images/empty.css", 200, b"", {"Range": rng})
            self.assertEqual(harness.header(hdrs, "Content-Length"), "0")
        self.check("/images/empty.css", 416, b"invalid range\n", {"Range": "bytes=1"})

    def test_conditional_requests(self):
        future = "Sun, 01 Jan 2040 00:00:00 GMT"
        before = "Sat, 01 Jan 2022 11:59:59 GMT"
        cases = [
            ({"If-None-Match": "*"}, 304),
            ({"If-None-Match": '"x"', "If-Modified-Since": future}, 200),
            ({"If-Modified-Since": LAST_MODIFIED}, 304),
            ({"If-Modified-Since": before}, 200),
            ({"If-Modified-Since": "Saturday, 01-Jan-22 12:00:00 GMT"}, 304),
            ({"If-Modified-Since": "Sat Jan  1 12:00:00 2022"}, 304),
            ({"If-Match": "*"}, 200),
            ({"If-Match": '"x"'}, 412),
            ({"If-Match": '"x", *'}, 200),
            ({"If-Match": "x, *"}, 412),
            ({"If-Unmodified-Since": before}, 412),
            ({"If-Unmodified-Since": "garbage"}, 200),
            ({"Range": "bytes=0-0", "If-Range": '"x"'}, 200),
            ({"Range": "bytes=0-0", "If-Range": LAST_MODIFIED}, 206),
            ({"Range": "bytes=0-0", "If-Range": before}, 200),
        ]
        for headers, status in cases:
            hdrs, body = self.check("/images/ten.txt", status, headers=headers)
            self.assertEqual(harness.header(hdrs, "Last-Modified"), LAST_MODIFIED, headers)
            if status in (304, 412):
                self.assertIsNone(harness.header(hdrs, "Content-Type"), headers)
                self.assertEqual(body, b"", headers)
            if status == 304:
                self.assertIsNone(harness.header(hdrs, "Content-Length"), headers)

    def test_two_digit_years_lie_at_most_fifty_years_ahead(self):
        seventy = "Thursday, 01-Jan-70 00:00:00 GMT"  # 2070, not 1970
        self.check("/images/ten.txt", 304, headers={"If-Modified-Since": seventy})
        self.check("/images/ten.txt", 200, TEN, {"If-Unmodified-Since": seventy})
        self.check("/images/later.txt", 206, b"0",
                   {"Range": "bytes=0-0", "If-Range": "Tuesday, 01-Jan-69 00:00:00 GMT"})

    def test_epoch_file_has_no_last_modified(self):
        hdrs, _ = self.check("/images/epoch.txt", 200, TEN,
                             {"If-Modified-Since": "Sun, 01 Jan 2040 00:00:00 GMT"})
        self.assertIsNone(harness.header(hdrs, "Last-Modified"))

    def test_files_change_while_serving(self):
        path = os.path.join(self.site, "css/late.css")
        self.check("/css/late.css", 404)
        with open(path, "w") as f:
            f.write("late")
        self.check("/css/late.css", 200, b"late")
        os.remove(path)
        self.check("/css/late.css", 404)

    def test_ranges_with_curl(self):
        if shutil.which("curl") is None:
            self.skipTest("no curl")
        url = "http://127.0.0.1:%d/images/logo.png" % harness.PORT

        def curl(*args):
            return subprocess.run(["curl", "-sS", "--fail-with-body", *args, url],
                                  capture_output=True, check=False)

        self.assertEqual(curl("-r", "0-4").stdout, PNG[:5])
        self.assertEqual(curl("-r", "-3").stdout, PNG[-3:])
        self.assertEqual(curl("-r", "4000-").stdout, PNG[4000:])
        multi = curl("-r", "0-1,10-11", "-D", "-").stdout
        self.assertIn(b"HTTP/1.1 206", multi)
        self.assertIn(b"Content-Range: bytes 10-11/4104\r\nContent-Type: image/png\r\n\r\n" +
                      PNG[10:12], multi)
        whole = curl("-H", "If-Modified-Since: " + LAST_MODIFIED, "-w", "%{http_code}")
        self.assertEqual(whole.stdout, b"304")
        # Two ranges on one keep-alive connection, then the whole file.
        out = subprocess.run(["curl", "-sS", "-r", "0-1", url, "--next", "-r", "2-3", url,
                              "--next", url], capture_output=True).stdout
        self.assertEqual(out, PNG[:2] + PNG[2:4] + PNG)


class NoImagesDirectoryTest(unittest.TestCase):
    def test_starts_and_answers_404(self):
        site = harness.make_site({**harness.MINIMAL_VIEWS, "css/a.css": "a"})
        try:
            with harness.Server(site):
                for path in ("/images", "/images/", "/images/a.png"):
                    self.assertEqual(raw_get(path)[0], 404, path)
                self.assertEqual(raw_get("/css/a.css")[2], b"a")
        finally:
            harness.cleanup(site)


if __name__ == "__main__":
    harness.main()
