"""The index page of the real vellum binary: loading the views, merging them across files,
rendering "index" for GET /, its failures, its framing and many readers of one template set."""
import json
import os
import re
import socket
import struct
import subprocess
import threading
import unittest

import harness

HTML = "text/html; charset=UTF-8"
SERVER_ERROR = b'{"message":"Internal Server Error"}\n'
NOT_ALLOWED = b'{"message":"Method Not Allowed"}\n'
NOT_FOUND = b'{"message":"Not Found"}\n'
NO_MATCH = "panic: pagetemplate: pattern matches no files: `views/*.html`"
EXAMPLE_SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../site")


def make_site(files):
    """harness.make_site, where a value ("link", target) makes a symbolic link instead."""
    links = {rel: v[1] for rel, v in files.items() if isinstance(v, tuple)}
    site = harness.make_site({rel: v for rel, v in files.items() if rel not in links})
    for rel, target in links.items():
        os.makedirs(os.path.join(site, os.path.dirname(rel)), exist_ok=True)
        os.symlink(target, os.path.join(site, rel))
    return site


def index(body):
    return '{{define "index"}}' + body + "{{end}}"


def access_lines(server, count):
    """The first `count` access-log lines, parsed (the banner and listening line come first)."""
    lines = [l for l in server.wait_for_lines(10 + count) if l.startswith('{"time"')]
    return [json.loads(l) for l in lines]


def exchange(sock, target="/", method="GET", version="HTTP/1.1"):
    """One request on an open connection; the reply must end where the next one would begin."""
    sock.sendall(("%s %s %s\r\nHost: localhost\r\n\r\n" % (method, target, version)).encode())
    status, _, headers, body, rest = harness.read_response(sock, method == "HEAD")
    if rest:
        raise AssertionError("bytes after the reply: %r" % rest)
    return status, headers, body


def names(headers):
    return sorted(n.lower() for n, _ in headers)


class Loading(unittest.TestCase):
    """Views that do not load stop the process before it prints or binds anything."""

    def run_binary(self, site):
        env = dict(os.environ, PWD=site, TZ="UTC")
        proc = subprocess.run([harness.BINARY], cwd=site, env=env, capture_output=True,
                              timeout=30)
        return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace")

    def test_failures(self):
        no_site = "vellum serves the site in its working directory, {site}, which must hold"
        unreadable = "vellum reads every entry of views/ whose name ends in .html as a page"
        cases = [
            ("no views directory", {"css/": None}, NO_MATCH, no_site),
            ("empty views", {"views/": None}, NO_MATCH, no_site),
            ("views is a file", {"views": index("x")}, NO_MATCH, no_site),
            ("only upper-case names", {"views/INDEX.HTML": index("x"), "views/a.htm": "x",
                                       "views/sub/index.html": index("x")}, NO_MATCH, no_site),
            ("a directory named like a view",
             {"views/a.html": index("x"), "views/old.html/": None},
             "panic: read views/old.html: is a directory", unreadable),
            ("a dangling link", {"views/a.html": index("x"), "views/gone.html": ("link", "nowhere")},
             "panic: open views/gone.html: no such file or directory", unreadable),
            ("define without end", {"views/index.html": '{{define "index"}}<p>\n'},
             "panic: template: index.html:2: unexpected EOF",
             "the {{define}} at views/index.html:1:0 has no {{end}}: add {{end}} where its body"),
            ("a later file does not parse",
             {"views/a.html": index("x"), "views/b.html": "\n\n{{if}}"},
             "panic: template: b.html:3: missing value for if",
             "{{if}}, {{with}}, {{range}} and {{block}} need a value after their word"),
            ("two non-empty definitions in one file",
             {"views/index.html": index("a") + "\n" + index("\nb\n")},
             'panic: template: index.html:4: template: multiple definition of template "index"',
             "a file may give a name one non-empty body: rename one of the two definitions"),
            ("an action left open",
             {"views/index.html": '{{define "index"}}\n<p>{{"a" |\nprintf "%s"\n'},
             "panic: template: index.html:4: unclosed action started at index.html:2",
             "the action {{\"a\" | that begins at views/index.html:2:3 has no closing }}"),
            ("an end that closes nothing",
             {"views/index.html": index("x") + "\n{{end}}"},
             "panic: template: index.html:2: unexpected {{end}}",
             "this {{end}} closes nothing"),
            ("an if without its end",
             {"views/index.html": '{{define "index"}}\n  {{if .}}x{{else}}y\n'},
             "panic: template: index.html:3: unexpected EOF",
             "the {{if}} at views/index.html:2:2 has no {{end}}"),
        ]
        for name, files, first_line, hint in cases:
            with self.subTest(name):
                site = make_site(files)
                try:
                    status, out, err = self.run_binary(site)
                finally:
                    harness.cleanup(site)
                self.assertEqual(status, 2, err)
                self.assertEqual(out, b"")
                lines = err.split("\n")
                self.assertEqual(lines[0], first_line)
                self.assertEqual(lines[1], "")
                self.assertRegex(lines[2], r"^thread \d+ \[loading templates\]:$")
                # The frames name functions, never bare addresses, down to main.
                frames = lines[3:lines.index("", 3)]
                self.assertIn("  vellum::pagetemplate::NewTemplates()", frames, err)
                self.assertIn("  main", frames, err)
                # (The site's own path is random and may hold such letters.)
                self.assertNotRegex(err.replace(site, "{site}"), "0x[0-9a-f]+")
                # Then one line saying what to mend, and nothing after it.
                self.assertEqual(lines[-1], "", err)
                self.assertTrue(lines[-2].startswith(hint.replace("{site}", site)), err)
                self.assertEqual(lines[-3], "", err)
                with self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", harness.PORT), timeout=5).close()


class Merging(unittest.TestCase):
    """Across files, the last non-empty body of a name in file-name byte order wins."""

    def test_which_body_renders(self):
        cases = [
            ("the later file wins", {"a.html": index("from a"), "b.html": index("from b")},
             b"from b"),
            ("white space keeps the earlier body",
             {"a.html": index("from a"), "b.html": index(" \n\t\r\n ")}, b"from a"),
            ("a comment keeps the earlier body",
             {"a.html": index("from a"), "b.html": index("\n{{/* later */}} {{- /* x */ -}}\n")},
             b"from a"),
            ("an empty first body is replaced", {"a.html": index(""), "b.html": index("from b")},
             b"from b"),
            ("byte order puts upper case first",
             {"B.html": index("from B"), "a.html": index("from a")}, b"from a"),
            ("a file named .html is read", {".html": index("dot")}, b"dot"),
            ("the defining file may differ from the caller's",
             {"index.html": '{{define "index"}}<b>{{template "part" .}}</b>{{end}}',
              "part.html": '{{define "part"}}part {{.}}{{end}}'}, b"<b>part {}</b>"),
            ("a linked view is read",
             {"a.html": ("link", "../shared/page.txt"), "../shared/page.txt": index("linked")},
             b"linked"),
        ]
        for name, views, body in cases:
            with self.subTest(name):
                files = {os.path.normpath("views/" + rel): v for rel, v in views.items()}
                site = make_site(files)
                try:
                    with harness.Server(site):
                        status, _, _, got = harness.get("/")
                finally:
                    harness.cleanup(site)
                self.assertEqual((status, got), (200, body))


class Rendering(unittest.TestCase):
    VIEWS = {
        "views/index.html": (
            '{{define "index"}}<!doctype html>\n<title>{{template "title"}}</title>\n'
            "<p>{{.}}</p>\n"
            '{{- $n := len "abc"}}<p>{{$n}} {{if .}}true{{end}} {{with .}}with{{end}}</p>\n'
            '<p>{{"<b>&amp;</b>"}}</p>{{end}}\n'
        ),
        "views/title.html": '{{define "title"}}Home{{end}}',
    }
    PAGE = (b"<!doctype html>\n<title>Home</title>\n<p>{}</p><p>3 true with</p>\n"
            b"<p>&lt;b&gt;&amp;amp;&lt;/b&gt;</p>")

    @classmethod
    def setUpClass(cls):
        cls.site = make_site(cls.VIEWS)
        cls.server = harness.Server(cls.site)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        harness.cleanup(cls.site)

    def test_page_bytes_with_and_without_query(self):
        with harness.connect() as sock:
            for target in ("/", "/?a=1&b=2", "/?", "/?title=x#frag"):
                with self.subTest(target=target):
                    status, headers, body = exchange(sock, target)
                    self.assertEqual(status, 200)
                    self.assertEqual(body, self.PAGE)
                    self.assertEqual(names(headers), ["content-length", "content-type", "date"])
                    self.assertEqual(harness.header(headers, "Content-Type"), HTML)
                    self.assertEqual(harness.header(headers, "Content-Length"), str(len(self.PAGE)))

    def test_other_methods_and_addresses(self):
        cases = [
            ("HEAD", "/", 405, None),
            ("POST", "/", 405, NOT_ALLOWED),
            ("OPTIONS", "/", 204, None),
            ("GET", "/index.html", 404, NOT_FOUND),
            ("GET", "/index", 404, NOT_FOUND),
        ]
        with harness.connect() as sock:
            for method, target, status, body in cases:
                with self.subTest(method=method, target=target):
                    got_status, headers, got_body = exchange(sock, target, method)
                    self.assertEqual(got_status, status)
                    self.assertEqual(got_body, body or b"")
                    self.assertEqual(harness.header(headers, "Allow"),
                                     "OPTIONS, GET" if target == "/" else None)
                    self.assertNotEqual(harness.header(headers, "Content-Type"), HTML)


class ManyReaders(unittest.TestCase):
    """Connections render in parallel from one set; the first of them pays for the escaping
    while the others wait, and every one gets the same page."""

    def test_concurrent_requests_from_a_fresh_server(self):
        site = make_site(Rendering.VIEWS)
        self.addCleanup(harness.cleanup, site)
        server = harness.Server(site)
        self.addCleanup(server.stop)
        page = Rendering.PAGE
        threads_n, per_thread = 32, 20
        results = [None] * threads_n
        start = threading.Barrier(threads_n)

        def client(i):
            got = []
            try:
                with harness.connect() as sock:
                    start.wait(timeout=60)
                    for _ in range(per_thread):
                        status, _, body = exchange(sock)
                        got.append((status, body))
            except Exception as e:  # reported below, on the main thread
                got.append(e)
            results[i] = got

        threads = [threading.Thread(target=client, args=(i,)) for i in range(threads_n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        for got in results:
            self.assertEqual(got, [(200, page)] * per_thread)
        total = threads_n * per_thread
        entries = access_lines(server, total)
        self.assertEqual(len(entries), total)
        for entry in entries:
            self.assertEqual((entry["status"], entry["error"], entry["bytes_out"]),
                             (200, "", len(page)))


class Failures(unittest.TestCase):
    """A page that fails is a clean 500, every time, with the renderer's error in the log."""

    def test_failing_pages(self):
        field = "can't evaluate field Title in type main.Page"
        long_field = index("<p>" + "x" * 5000 + "</p>{{.Title}}")
        recursive = index('<p>{{template "index" .}}</p>')
        cases = [
            ("field of the page", {"views/index.html": index("<p>{{.}}</p>{{.Title}}")},
             'template: index.html:1:32: executing "index" at <.Title>: ' + field),
            ("field after a long output",
             {"views/index.html": long_field},
             'template: index.html:1:%d: executing "index" at <.Title>: %s'
             % (long_field.index(".Title"), field)),
            ("field in a called template",
             {"views/index.html": '{{define "index"}}<p>{{template "part" .}}</p>{{end}}',
              "views/part.html": '\n{{define "part"}}\n  {{.Title}}{{end}}'},
             'template: part.html:3:4: executing "part" at <.Title>: ' + field),
            ("a template that calls itself without end",
             {"views/index.html": recursive},
             'template: index.html:1:%d: executing "index" at <{{template "index" .}}>: '
             "exceeded maximum template depth (100000)" % recursive.index('template "index"')),
            ("range over the page", {"views/index.html": index("{{range .}}x{{end}}")},
             'template: index.html:1:26: executing "index" at <.>: range can\'t iterate over {}'),
            ("no index anywhere",
             {"views/index.html": "<p>this file's own text is index.html, not index</p>",
              "views/other.html": '{{define "other"}}x{{end}}'},
             'pagetemplate: "index" is undefined'),
            ("ends inside an unclosed tag",
             {"views/index.html": index('<p>ok</p><a href="/x"')},
             "pagetemplate:index: ends in a non-text context: "
             "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"),
            ("ends inside an attribute value",
             {"views/index.html": index('<a href="{{"x"}}')},
             "pagetemplate:index: ends in a non-text context: "
             "{stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone <nil>}"),
        ]
        for name, files, error in cases:
            with self.subTest(name):
                site = make_site(files)
                try:
                    with harness.Server(site) as server:
                        with harness.connect() as sock:
                            replies = [exchange(sock) for _ in range(3)]
                        entries = access_lines(server, 3)
                finally:
                    harness.cleanup(site)
                for status, headers, body in replies:
                    self.assertEqual((status, body), (500, SERVER_ERROR))
                    self.assertEqual(harness.header(headers, "Content-Type"), "application/json")
                    self.assertEqual(harness.header(headers, "Content-Length"),
                                     str(len(SERVER_ERROR)))
                self.assertEqual([(e["status"], e["error"], e["bytes_out"]) for e in entries],
                                 [(500, error, len(SERVER_ERROR))] * 3)


class DeepTemplates(unittest.TestCase):
    """Nesting a hundred thousand levels deep loads, escapes and renders on a 1 MiB stack."""

    def test_deep_nesting_on_a_small_main_stack(self):
        levels = 100000
        ifs = "{{if 1}}" * levels + '{{"a b"}}' + "{{end}}" * levels
        parens = "{{" + "(" * levels + '"<"' + ")" * levels + "}}"
        chain = "".join('{{define "t%d"}}{{template "t%d"}}{{end}}' % (i, i + 1)
                        for i in range(levels - 1))
        chain += '{{define "t%d"}}{{"x y"}}{{end}}' % (levels - 1)
        site = make_site({"views/index.html": index(
            '<a href="/?q=%s">%s</a><p title="{{template "t0"}}">' % (ifs, parens)),
            "views/chain.html": chain})
        self.addCleanup(harness.cleanup, site)
        with harness.Server(site, wait=False, stack_bytes=1 << 20) as server:
            # Loading and the first request's escaping take some seconds with the sanitizers.
            server.wait_for_line(lambda l: "http server started on" in l, timeout=120)
            with harness.connect() as sock:
                sock.settimeout(120)
                status, _, body = exchange(sock)
        self.assertEqual((status, body), (200, b'<a href="/?q=a%20b">&lt;</a><p title="x y">'))


class Framing(unittest.TestCase):
    """Up to 2048 bytes a page carries its length; a longer one is chunked or close-delimited."""

    def serve(self, size):
        page = "<p>" + "x" * (size - 7) + "</p>"
        site = make_site({"views/index.html": index(page)})
        self.addCleanup(harness.cleanup, site)
        self.server = harness.Server(site)
        self.addCleanup(self.server.stop)
        return page.encode()

    def test_2048_bytes_carry_content_length(self):
        page = self.serve(2048)
        with harness.connect() as sock:
            for _ in range(2):
                status, headers, body = exchange(sock)
                self.assertEqual((status, body), (200, page))
                self.assertEqual(harness.header(headers, "Content-Length"), "2048")
                self.assertIsNone(harness.header(headers, "Transfer-Encoding"))

    def test_2049_bytes_are_chunked_or_close_delimited(self):
        page = self.serve(2049)
        with harness.connect() as sock:
            for _ in range(2):
                status, headers, body = exchange(sock)
                self.assertEqual((status, body), (200, page))
                self.assertEqual(harness.header(headers, "Transfer-Encoding"), "chunked")
                self.assertIsNone(harness.header(headers, "Content-Length"))
                self.assertEqual(harness.header(headers, "Content-Type"), HTML)
        with harness.connect() as sock:
            sock.sendall(b"GET / HTTP/1.0\r\n\r\n")
            head, body = harness.read_all(sock).split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\r\n"), head)
        self.assertNotIn(b"\r\nContent-Length:", head)
        self.assertNotIn(b"\r\nTransfer-Encoding:", head)
        self.assertEqual(body, page)


    def test_peer_that_leaves_during_a_long_page(self):
        size = 32 << 20
        self.serve(size)
        server = self.server
        with harness.connect() as sock:
            # A small receive window keeps most of the page unsent when the peer resets.
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n")
            self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 200 OK\r\n"))
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        [entry] = access_lines(server, 1)
        self.assertEqual(entry["status"], 200)
        self.assertNotEqual(entry["error"], "")
        self.assertLess(entry["bytes_out"], size)
        # The reply had begun, so nothing else is written for it; the server goes on serving.
        self.assertEqual(harness.get("/nothing")[0], 404)
        lines = server.wait_for_lines(12)
        self.assertEqual(len(lines), 12, lines)
        self.assertEqual(json.loads(lines[11])["status"], 404)


class ExampleSite(unittest.TestCase):
    """The site that `make run` serves renders, and every local address it links to answers."""

    def test_renders_and_links_resolve(self):
        with harness.Server(EXAMPLE_SITE):
            status, _, headers, body = harness.get("/")
            self.assertEqual((status, harness.header(headers, "Content-Type")), (200, HTML))
            page = body.decode()
            self.assertTrue(page.startswith("<!doctype html>"), page[:100])
            self.assertIn("as text, &lt;b&gt;&#34;Bold&#34; &amp; brave&lt;/b&gt;;", page)
            self.assertIn('title="&lt;b&gt;&#34;Bold&#34; &amp; brave&lt;/b&gt;"', page)
            self.assertIn('href="/nothing?q=%3cb%3e%22Bold%22%20%26%20brave%3c%2fb%3e"', page)
            self.assertNotIn("{{", page)
            links = set(re.findall(r'(?:href|src)="(/[^"]*)"', page))
            self.assertIn("/css/site.css", links)
            for link in sorted(links):
                if link.startswith("/nothing"):
                    continue
                with self.subTest(link=link):
                    self.assertEqual(harness.get(link)[0], 200)


if __name__ == "__main__":
    harness.main()
