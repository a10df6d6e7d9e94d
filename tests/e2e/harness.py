"""Runs the real vellum binary in a temporary site directory for end-to-end tests.

Each test script runs inside its own network namespace (see in_netns), so port 5000 is free.
"""
import os
import resource
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BINARY = os.environ.get("VELLUM_BINARY", os.path.join(os.path.dirname(__file__), "../../build/vellum"))
FIXTURES = os.environ.get("VELLUM_FIXTURES", os.path.join(os.path.dirname(__file__), "../fixtures"))
PORT = 5000
# The sanitizers' own checks open descriptors; where a test holds the table full they fail
# in ways that say nothing about vellum.
SANITIZED = os.environ.get("VELLUM_SANITIZED") == "1"

TCP_ESTABLISHED = 1
TCP_STATE_NAMES = {1: "ESTABLISHED", 2: "SYN-SENT", 3: "SYN-RECV", 4: "FIN-WAIT-1",
                   5: "FIN-WAIT-2", 6: "TIME-WAIT", 7: "CLOSE", 8: "CLOSE-WAIT", 9: "LAST-ACK",
                   10: "LISTEN", 11: "CLOSING"}

MINIMAL_VIEWS = {"views/index.html": '{{define "index"}}<!doctype html><p>hello</p>{{end}}'}


def make_site(files):
    """Creates a temporary site directory from {relative path: text or bytes}."""
    root = tempfile.mkdtemp(prefix="vellum-site-")
    for rel, content in files.items():
        path = os.path.join(root, rel)
        if rel.endswith("/"):
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content)
    return root


class Server:
    """A running vellum process; stdout is collected line by line."""

    def __init__(self, site_dir, wait=True, env=None, stack_bytes=None, command_prefix=(),
                 preexec=None):
        """`stack_bytes` limits the stack of the process's main thread (as ulimit -s);
        `command_prefix` runs the binary through another command, such as nsenter; `preexec`
        runs in the child before the binary starts (to lower a limit, say)."""
        self.site_dir = site_dir
        full_env = dict(os.environ)
        full_env["PWD"] = site_dir
        full_env.setdefault("TZ", "UTC")
        if env:
            full_env.update(env)
        if stack_bytes is not None:
            def preexec(then=preexec):
                resource.setrlimit(resource.RLIMIT_STACK, (stack_bytes, stack_bytes))
                if then:
                    then()
        self.proc = subprocess.Popen([*command_prefix, BINARY], cwd=site_dir, env=full_env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     preexec_fn=preexec)
        self._lines = []
        self._lock = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._baseline = None
        if wait:
            self.wait_for_line(lambda l: "http server started on" in l)
            self._baseline = self.descriptors()

    def descriptors(self):
        """{descriptor: what it refers to} of the running server ("socket:[123]", a path)."""
        found = {}
        base = "/proc/%d/fd" % self.proc.pid
        for name in os.listdir(base):
            try:
                found[int(name)] = os.readlink(os.path.join(base, name))
            except FileNotFoundError:
                pass  # closed meanwhile
        return found

    def _tcp_states(self):
        """{socket inode: TCP state number} of the server's network namespace."""
        states = {}
        for table in ("tcp", "tcp6"):
            try:
                with open("/proc/%d/net/%s" % (self.proc.pid, table)) as f:
                    rows = f.read().splitlines()[1:]
            except FileNotFoundError:
                continue
            for row in rows:
                fields = row.split()
                states[fields[9]] = int(fields[3], 16)
        return states

    def leaks(self):
        """What the server holds that no client accounts for: descriptors that are neither in
        its start-up set nor files of its site (kept between requests), and sockets that are
        not open connections (a peer that left, a connection reset)."""
        baseline = set(self._baseline.values())
        site = os.path.realpath(self.site_dir) + os.sep
        states = self._tcp_states()
        found = []
        for fd, target in sorted(self.descriptors().items()):
            if target in baseline or target.startswith(site):
                continue
            if target.startswith("socket:["):
                state = states.get(target[len("socket:["):-1])
                if state == TCP_ESTABLISHED:
                    continue  # its client still holds it
                found.append("%d: %s in %s" % (fd, target, TCP_STATE_NAMES.get(state, "no TCP state")))
            else:
                found.append("%d: %s" % (fd, target))
        return found

    def check_no_leaks(self, settle=5.0):
        """Fails unless every descriptor and socket beyond the start-up set is accounted for,
        once closes in flight (a lingering close takes half a second) have had `settle` s."""
        if self._baseline is None or self.proc.poll() is not None:
            return
        deadline = time.time() + settle
        while True:
            found = self.leaks()
            if not found or time.time() > deadline:
                break
            time.sleep(0.05)
        if found:
            raise AssertionError("descriptors outlived their clients: %s" % "; ".join(found))

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self._lines.append(raw)
                self._lock.notify_all()
        with self._lock:
            self._lines.append(None)
            self._lock.notify_all()

    def lines(self):
        """Every stdout line so far, decoded, without line ends."""
        with self._lock:
            return [l.decode("utf-8", "replace").rstrip("\n") for l in self._lines if l is not None]

    def raw_lines(self):
        with self._lock:
            return [l for l in self._lines if l is not None]

    def wait_for_line(self, pred, timeout=10.0):
        deadline = time.time() + timeout
        with self._lock:
            while True:
                for l in self._lines:
                    if l is not None and pred(l.decode("utf-8", "replace")):
                        return l.decode("utf-8", "replace").rstrip("\n")
                if self._lines and self._lines[-1] is None:
                    raise AssertionError("server exited; stderr: %r" % self.proc.stderr.read())
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("no such line; got %r" % self.lines())
                self._lock.wait(left)

    def wait_for_lines(self, count, timeout=10.0):
        """Waits until at least `count` stdout lines exist and returns them all."""
        deadline = time.time() + timeout
        with self._lock:
            while len([l for l in self._lines if l is not None]) < count:
                left = deadline - time.time()
                if left <= 0:
                    break
                self._lock.wait(left)
        return self.lines()

    def stop(self, check=True):
        """Ends the server; with `check`, after check_no_leaks, whose failure it raises once
        the server is gone."""
        failure = None
        if check:
            try:
                self.check_no_leaks()
            except AssertionError as e:
                failure = e
        self._end()
        if failure:
            raise failure

    def _end(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self._reader.join(timeout=5)
        if not self._reader.is_alive():
            self.proc.stdout.close()
        if self.proc.stderr and not self.proc.stderr.closed:
            self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, *exc):
        # A failure of the block is the one to report.
        self.stop(check=kind is None)


def connect(host="127.0.0.1", port=PORT):
    s = socket.create_connection((host, port), timeout=10)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def read_response(sock, head_request=False):
    """Reads one HTTP/1.x response from sock: (status, reason, headers list, body bytes).

    Handles Content-Length, chunked and close-delimited bodies. Header names are kept as sent.
    """
    buf = b""
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError("connection closed before head; got %r" % buf)
        buf += chunk
    head, rest = buf.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    version, status, *reason = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers.append((name, value.strip()))
    hmap = {n.lower(): v for n, v in headers}
    status = int(status)
    body = rest
    if head_request or status in (204, 304) or 100 <= status < 200:
        return status, (reason[0] if reason else ""), headers, b"", rest
    if "chunked" in hmap.get("transfer-encoding", ""):
        body, rest = _read_chunked(sock, rest)
    elif "content-length" in hmap:
        n = int(hmap["content-length"])
        while len(body) < n:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        body, rest = body[:n], body[n:]
    else:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        rest = b""
    return status, (reason[0] if reason else ""), headers, body, rest


def _read_chunked(sock, buf):
    body = b""
    while True:
        while b"\r\n" not in buf:
            buf += sock.recv(65536)
        line, buf = buf.split(b"\r\n", 1)
        size = int(line.split(b";")[0], 16)
        while len(buf) < size + 2:
            buf += sock.recv(65536)
        body += buf[:size]
        buf = buf[size + 2:]
        if size == 0:
            return body, buf


def request(raw, head_request=False):
    """Sends raw bytes on a fresh connection and reads one response."""
    with connect() as s:
        s.sendall(raw if isinstance(raw, bytes) else raw.encode("latin-1"))
        status, reason, headers, body, _ = read_response(s, head_request)
        return status, reason, headers, body


def get(path, headers=None, method="GET"):
    extra = "".join("%s: %s\r\n" % kv for kv in (headers or {}).items())
    raw = "%s %s HTTP/1.1\r\nHost: localhost\r\n%sConnection: close\r\n\r\n" % (method, path, extra)
    return request(raw, head_request=(method == "HEAD"))


def header(headers, name):
    """The first value of the named header, or None."""
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


def read_all(sock):
    data = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


def cleanup(path):
    shutil.rmtree(path, ignore_errors=True)


main = unittest.main
