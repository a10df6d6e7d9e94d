"""Two vellum instances behind a real load balancer, configured exactly as the operating guide
shows it: each instance in a network namespace of its own (port 5000 is fixed), reached over
a veth pair as 10.0.1.2 and 10.0.2.2. Requests spread over both, each instance logs the client
address that the balancer saw (not the one the client made up), a killed instance costs no
failed request, an instance whose page fails costs none either and is taken out by the health
check. With haproxy also: TLS ends at the balancer, and the guide's drain procedure lets a long
download finish before the instance restarts."""
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../doc/operating.md")
CLIENT = "127.0.0.7"  # the client's own address, on loopback
FORGED = "203.0.113.9"  # what the client claims to be
AGENT = "balancer-test"
PAGE = '{{define "index"}}<!doctype html><p>served</p>{{end}}'
# Ends inside an open tag: every GET / is a 500 with the escaping error.
BROKEN = '{{define "index"}}<a href="x"{{end}}'
# A download long enough to outlast every buffer between the instance and the client.
BIG = bytes(range(256)) * (256 * 1024)  # 64 MiB


def guide_block(info):
    """The fenced block of the operating guide whose info string is `info`."""
    with open(GUIDE, encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r"^```%s\n(.*?)^```$" % re.escape(info), text, re.M | re.S)
    if len(found) != 1:
        raise AssertionError("the guide has %d %s blocks" % (len(found), info))
    return found[0]


def in_place(text, replacements):
    """text with each key replaced by its value; every key must be there."""
    for old, new in replacements.items():
        if old not in text:
            raise AssertionError("the guide's block has no %s" % old)
        text = text.replace(old, new)
    return text


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Instance:
    """vellum in a network namespace of its own, joined to this one by a veth pair: it is
    10.0.N.2 there, this side is 10.0.N.1."""

    def __init__(self, n, views, files=None):
        self.site = harness.make_site(dict(files or {}, **{"views/index.html": views}))
        # The holder keeps the namespace; vellum joins it through nsenter.
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "1000000"])
        self.outer = "vb%d" % n
        self.server = None
        try:
            self.enter = self.join(n)
            self.server = harness.Server(self.site, command_prefix=self.enter)
        except BaseException:
            self.stop()
            raise

    def join(self, n):
        """Joins the holder's namespace to this one; returns the command that enters it."""
        own = os.readlink("/proc/self/ns/net")
        deadline = time.time() + 10
        while os.readlink("/proc/%d/ns/net" % self.holder.pid) == own:
            if time.time() > deadline:
                raise AssertionError("the namespace of instance %d never appeared" % n)
            time.sleep(0.01)
        enter = ["nsenter", "-t", str(self.holder.pid), "-n", "--"]
        inner = "vv%d" % n
        run("ip", "link", "add", self.outer, "type", "veth", "peer", "name", inner)
        run("ip", "link", "set", inner, "netns", str(self.holder.pid))
        run("ip", "addr", "add", "10.0.%d.1/24" % n, "dev", self.outer)
        run("ip", "link", "set", self.outer, "up")
        run(*enter, "ip", "link", "set", "lo", "up")
        run(*enter, "ip", "addr", "add", "10.0.%d.2/24" % n, "dev", inner)
        run(*enter, "ip", "link", "set", inner, "up")
        return enter

    def client_lines(self):
        """The access-log lines of the test client's requests (health checks left out)."""
        lines = [json.loads(l) for l in self.server.lines() if l.startswith('{"time"')]
        return [l for l in lines if l["user_agent"] == AGENT]

    def kill(self):
        self.server.proc.kill()
        self.server.proc.wait()

    def restart(self, views=None):
        """Ends vellum and starts a new one in the same namespace, as a service restart does;
        with `views`, a new index template is deployed first."""
        if views is not None:
            with open(os.path.join(self.site, "views/index.html"), "w") as f:
                f.write(views)
        self.server.stop()
        self.server = harness.Server(self.site, command_prefix=self.enter)

    def stop(self):
        if self.server is not None:
            self.server.stop()
        self.holder.kill()
        self.holder.wait()
        subprocess.run(["ip", "link", "del", self.outer], stderr=subprocess.DEVNULL)
        harness.cleanup(self.site)


def wait_for_port(port, proc, name):
    deadline = time.time() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return
        except OSError:
            if proc.poll() is not None:
                raise AssertionError("%s exited: %s" % (name, proc.stderr.read().decode()))
            if time.time() > deadline:
                raise AssertionError("%s never listened on %d" % (name, port))
            time.sleep(0.05)


def get_page(port=80):
    """GET / from the client's address, claiming another address in both forwarding fields."""
    with socket.socket() as s:
        s.settimeout(20)
        s.bind((CLIENT, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(("GET / HTTP/1.1\r\nHost: www.example.org\r\nUser-Agent: %s\r\n"
                   "X-Forwarded-For: %s\r\nX-Real-Ip: %s\r\nConnection: close\r\n\r\n"
                   % (AGENT, FORGED, FORGED)).encode())
        status, _, _, body, _ = harness.read_response(s)
        return status, body


class Balancer:
    """Starts one balancer in front of the instances; subclasses say which."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vellum-balancer-")
        self.instances = []
        self.proc = None

    def tearDown(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc.stderr.close()
        for instance in self.instances:
            instance.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, first=PAGE, second=PAGE, files=None):
        for n, views in ((1, first), (2, second)):
            self.instances.append(Instance(n, views, files))
        self.proc = self.start_balancer()
        wait_for_port(80, self.proc, self.NAME)

    def check_all_served(self, count):
        for _ in range(count):
            status, body = get_page()
            self.assertEqual((status, body), (200, b"<!doctype html><p>served</p>"))

    def logged(self, total, of=(0, 1)):
        """Each instance's lines of client requests, once `total` of them are in the logs of
        the instances `of` (an instance writes its line after the reply has gone)."""
        deadline = time.time() + 10
        while True:
            lines = [instance.client_lines() for instance in self.instances]
            if sum(len(lines[i]) for i in of) >= total or time.time() > deadline:
                return lines
            time.sleep(0.02)

    def test_requests_spread_and_log_the_client(self):
        self.start()
        self.check_all_served(20)
        lines = self.logged(20)
        self.assertEqual(sum(len(l) for l in lines), 20)
        for n, got in enumerate(lines, 1):
            self.assertGreater(len(got), 0, "instance %d got no request" % n)
            # The address the balancer saw, not the one the client claimed.
            self.assertEqual({l["remote_ip"] for l in got}, {CLIENT}, n)
            self.assertEqual({l["host"] for l in got}, {"www.example.org"}, n)

    def test_a_killed_instance_costs_no_request(self):
        self.start()
        self.check_all_served(6)
        before = [len(l) for l in self.logged(6)]
        self.instances[0].kill()
        self.check_all_served(20)
        after = [len(l) for l in self.logged(26)]
        self.assertEqual(after, [before[0], before[1] + 20])

    def test_a_failing_page_never_reaches_the_client(self):
        # A broken template deployed on a healthy instance: until a health check notices
        # (here: never, they are held), its 500 is retried on the other one.
        self.start()
        self.hold_checks(2)
        self.instances[1].restart(BROKEN)
        self.check_all_served(20)
        served, failed = self.logged(20, of=(0,))
        self.assertEqual(len(served), 20)
        self.assertGreater(len(failed), 0, "the broken instance got no request")
        self.assertEqual({l["status"] for l in failed}, {500})

    def test_an_instance_whose_page_fails_is_taken_out(self):
        self.start(second=BROKEN)
        self.wait_until_out(2)
        self.check_all_served(10)
        served, failed = self.logged(10, of=(0,))
        self.assertEqual(len(served), 10)
        # nginx learns of the failure from the request itself, which it then passes on.
        self.assertEqual({l["status"] for l in failed} - {500}, set())


class HaproxyInFront(Balancer, unittest.TestCase):
    NAME = "haproxy"

    def start_balancer(self):
        config = os.path.join(self.tmp, "haproxy.cfg")
        self.stats = os.path.join(self.tmp, "admin.sock")
        self.pem = os.path.join(self.tmp, "www.pem")
        # The guide's self-signed certificate, made where the test keeps its files.
        subprocess.run(["bash", "-euc", in_place(guide_block("sh certificate"), {
            "/etc/haproxy/certs/www.pem": self.pem})], cwd=self.tmp, check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(config, "w") as f:
            f.write(in_place(guide_block("haproxy"), {"/run/haproxy/admin.sock": self.stats,
                                                      "/etc/haproxy/certs/www.pem": self.pem}))
        return subprocess.Popen(["haproxy", "-db", "-f", config], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)

    def stat(self):
        """The backend's servers as haproxy's runtime API shows them: {name: (status, scur)}."""
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.stats)
            s.sendall(b"show stat\n")
            stat = b""
            while chunk := s.recv(65536):
                stat += chunk
        rows = [r.split(",") for r in stat.decode().splitlines() if r.startswith("vellum,")]
        return {r[1]: (r[17], int(r[4])) for r in rows if r[1].startswith("web")}

    def wait_for_stat(self, pred, what, timeout=30):
        deadline = time.time() + timeout
        while not pred(stat := self.stat()):
            self.assertLess(time.time(), deadline, "%s: %r" % (what, stat))
            time.sleep(0.05)
        return stat

    def hold_checks(self, n):
        """Waits until instance n is up, then stops its health checks where it stands."""
        self.wait_for_stat(lambda st: st["web%d" % n][0] == "UP", "web%d never came up" % n)
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.stats)
            s.sendall(b"disable health vellum/web%d\n" % n)
            self.assertEqual(harness.read_all(s).strip(), b"")

    def wait_until_out(self, n):
        """Waits until haproxy's health check has marked instance n down."""
        self.wait_for_stat(lambda st: st["web%d" % n][0] == "DOWN", "web%d never went down" % n)

    def test_tls_ends_at_the_balancer(self):
        self.start()
        fetch = ["curl", "-sS", "-A", AGENT, "--resolve", "www.example.org:443:127.0.0.1",
                 "https://www.example.org/"]
        got = subprocess.run(fetch + ["--cacert", os.path.join(self.tmp, "www.crt")],
                             capture_output=True, timeout=20)
        self.assertEqual((got.returncode, got.stdout), (0, b"<!doctype html><p>served</p>"),
                         got.stderr)
        # Without the certificate the client has no reason to trust the balancer.
        untrusted = subprocess.run(fetch, capture_output=True, timeout=20)
        self.assertEqual(untrusted.returncode, 60, untrusted.stderr)  # peer not verified
        lines = self.logged(1)
        self.assertEqual([l["host"] for l in lines[0] + lines[1]], ["www.example.org"])

    def test_the_drain_procedure_lets_a_download_finish(self):
        self.start(files={"images/big.bin": BIG})
        with socket.socket() as download:
            download.settimeout(20)
            download.connect(("127.0.0.1", 80))
            download.sendall(b"GET /images/big.bin HTTP/1.1\r\nHost: www.example.org\r\n"
                             b"User-Agent: " + AGENT.encode() + b"\r\nConnection: close\r\n\r\n")
            received = download.recv(1 << 20)  # the head and the first bytes; then it waits
            stat = self.wait_for_stat(lambda st: sorted(c for _, c in st.values()) == [0, 1],
                                      "the download is on no instance")
            busy = 1 if stat["web1"][1] == 1 else 2
            other = self.instances[2 - busy]
            restart, restarted = (os.path.join(self.tmp, f) for f in ("restart", "restarted"))
            # The guide's procedure, for the instance that serves the download; the test
            # restarts the instance where the guide reaches its host.
            script = in_place(guide_block("sh drain"), {
                "/run/haproxy/admin.sock": self.stats, "vellum/web1": "vellum/web%d" % busy})
            script, found = re.subn(r"^ssh .*$", 'touch %s; until [ -e %s ]; do sleep 0.05; done'
                                    % (restart, restarted), script, flags=re.M)
            self.assertEqual(found, 1, script)
            drain = subprocess.Popen(["bash", "-euc", script], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
            try:
                self.wait_for_stat(lambda st: st["web%d" % busy][0] == "DRAIN", "no drain")
                # New requests go to the other instance only; the download holds the drained one.
                before = len(other.client_lines())
                self.check_all_served(10)
                self.assertEqual(len(self.logged(before + 10, of=(2 - busy,))[2 - busy]),
                                 before + 10)
                self.assertEqual(self.stat()["web%d" % busy][1], 1)
                self.assertFalse(os.path.exists(restart), "restarted with a download in flight")
                received += harness.read_all(download)
                self.wait_for_stat(lambda st: os.path.exists(restart), "the wait never ended", 20)
                self.instances[busy - 1].restart()
                open(restarted, "w").close()
                self.assertEqual(drain.wait(timeout=20), 0, drain.stderr.read())
            finally:
                if drain.poll() is None:
                    drain.kill()
                    drain.wait()
                drain.stderr.close()
        head, body = received.split(b"\r\n\r\n", 1)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual((len(body), body == BIG), (len(BIG), True))
        # Back in the pool once its checks pass: requests reach the new process again.
        self.wait_for_stat(lambda st: st["web%d" % busy][0] == "UP", "never back up")
        self.check_all_served(10)
        self.assertGreater(len(self.instances[busy - 1].client_lines()), 0)


@unittest.skipUnless(shutil.which("nginx"), "nginx is not installed (make bench installs it)")
class NginxInFront(Balancer, unittest.TestCase):
    NAME = "nginx"

    def start_balancer(self):
        config = os.path.join(self.tmp, "nginx.conf")
        temp = ["%s_temp_path %s/%s;" % (kind, self.tmp, kind)
                for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")]
        with open(config, "w") as f:
            # One process that keeps its user (and gives its temporary folders to it), so that
            # it runs in a user namespace too, where no other user is mapped.
            f.write("daemon off;\nmaster_process off;\nuser root;\npid %s/nginx.pid;\n"
                    "error_log stderr;\n"
                    "events {}\nhttp {\naccess_log off;\n%s\n%s}\n"
                    % (self.tmp, "\n".join(temp), guide_block("nginx")))
        return subprocess.Popen(["nginx", "-p", self.tmp, "-c", config],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def hold_checks(self, n):
        # nginx has no checks of its own: a request that gets the 500 is passed on at once.
        pass

    def wait_until_out(self, n):
        # nginx has no checks of its own: a request that gets the 500 is passed on at once.
        pass


if __name__ == "__main__":
    harness.main()
