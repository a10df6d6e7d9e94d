#!/usr/bin/env python3
"""Load benchmark: vellum side by side with three reference static servers on loopback.

Every workload runs against every server in one run. The servers take turns in several rounds
(A B C D, then B C D A, ...), each pinned to its own cores with wrk on the others, once with
the server on 4 cores and once on 1 core. For every workload and server it reports:

- requests/s and requests per server CPU-second (user + system time of the server's processes,
  read from /proc over the timed window), each as a ratio to the best peer of the same round,
  with the spread (min-max) over the rounds;
- system calls per request, counted over a short separate run after the timed ones (an
  in-kernel counter on the syscall-entry tracepoint, attached to the server's processes with
  `perf stat`; `strace -c -f` where perf is missing), divided by the requests wrk reports for
  that window;
- the memory of 10,000 idle keep-alive connections for every server (never used, and after
  one request each), and vellum's resident memory while connections hold hostile request
  heads (many tiny fields with a body announced and never sent; a Range header with hundreds
  of thousands of ranges).

The peers serve the same bytes as static files: the page vellum renders is saved as
index.html, and its JSON 404 body as small.json. Writes results.json, results.md and
chart.png to the output folder (bench/results/ by default).

The benchmark runs in a private network namespace, since vellum's port is fixed: started on
the host's network, the script re-runs itself under tests/e2e/in_netns.

    bench/load.py --vellum build/vellum                       # the full run (~15 minutes)
    bench/load.py --vellum build/vellum --quick \\
        --workloads png-4k-c64,page --servers vellum,lighttpd  # a quick comparison
    bench/load.py --vellum build/vellum --also old=/tmp/old/vellum --quick --servers vellum,old
"""
import argparse
import datetime
import json
import os
import platform
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELLUM_PORT = 5000
PEER_PORTS = {"nginx": 8081, "lighttpd": 8082, "h2o": 8083}
CEILING_PORT = 18090
PEERS = ("nginx", "h2o", "lighttpd")
CEILING = "ceiling"
LOG_NOTE = {"file": "", "null": ", written to /dev/null"}

# name, vellum path, peer path, connections, extra wrk arguments
WORKLOADS = [
    ("404-json", "/nothing", "/small.json", 64, []),
    ("page", "/", "/index.html", 64, []),
    ("png-4k-c64", "/images/bench.png", "/images/bench.png", 64, []),
    ("png-4k-c256", "/images/bench.png", "/images/bench.png", 256, []),
    ("css-2k-c64", "/css/bench.css", "/css/bench.css", 64, []),
    ("css-2k-c256", "/css/bench.css", "/css/bench.css", 256, []),
    ("file-1m-c16", "/images/large.bin", "/images/large.bin", 16, []),
    ("png-4k-close-c32", "/images/bench.png", "/images/bench.png", 32,
     ["-H", "Connection: close"]),
]

SERVES = {
    "vellum": "renders the page and its JSON 404",
    "nginx": "static files",
    "h2o": "static files",
    "lighttpd": "static files",
    CEILING: "constant reply, not a server",
}


def cpus():
    return sorted(os.sched_getaffinity(0))


def split_cpus(server_n):
    all_cpus = cpus()
    if len(all_cpus) < 2:
        return all_cpus, all_cpus
    server_n = min(server_n, max(1, len(all_cpus) // 2))
    return all_cpus[:server_n], all_cpus[server_n:]


def in_private_netns():
    if os.environ.get("VELLUM_BENCH_NETNS") == "1":
        return True
    try:
        return os.readlink("/proc/self/ns/net") != os.readlink("/proc/1/ns/net")
    except OSError:
        # Init's namespace is out of sight, so this one may be the host's: a namespace of the
        # run's own keeps other runs on this machine off its ports.
        return False


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = 65536
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), max(hard, want)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def make_site(tmp):
    site = os.path.join(tmp, "site")
    shutil.copytree(os.path.join(ROOT, "site"), site)
    os.makedirs(os.path.join(site, "images"), exist_ok=True)
    os.makedirs(os.path.join(site, "css"), exist_ok=True)
    png = b"\x89PNG\r\n\x1a\n" + os.urandom(4096 - 8)
    with open(os.path.join(site, "images", "bench.png"), "wb") as f:
        f.write(png)
    css = ("body { margin: 0 auto; max-width: 42rem; font-family: sans-serif; }\n" * 40)[:2048]
    with open(os.path.join(site, "css", "bench.css"), "w") as f:
        f.write(css)
    with open(os.path.join(site, "images", "large.bin"), "wb") as f:
        f.write(os.urandom(1 << 20))
    return site


def wait_port(port, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def fetch(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    if b"chunked" in head.lower():
        out, rest = b"", body
        while True:
            line, _, rest = rest.partition(b"\r\n")
            size = int(line.split(b";")[0], 16)
            if size == 0:
                break
            out, rest = out + rest[:size], rest[size + 2:]
        body = out
    return head, body


class Proc:
    def __init__(self, name, argv, cwd, server_cpus, log_dir, port, stdout_path=None):
        self.name = name
        self.port = port
        err = open(os.path.join(log_dir, name + ".stdout"), "ab")
        # vellum's access log is its standard output; the rest of what it says goes there too.
        out = open(stdout_path, "ab") if stdout_path else err
        self.proc = subprocess.Popen(
            ["taskset", "-c", ",".join(map(str, server_cpus))] + argv, cwd=cwd,
            stdout=out, stderr=err, env=dict(os.environ, PWD=cwd),
            start_new_session=True)
        out.close()
        err.close()
        if not wait_port(port):
            self.stop()
            raise RuntimeError("%s did not start; see %s/%s.stdout" % (name, log_dir, name))

    def pids(self):
        out = subprocess.run(["pgrep", "-s", str(self.proc.pid)], capture_output=True, text=True)
        return [int(p) for p in out.stdout.split()]

    def cpu_seconds(self):
        tick = os.sysconf("SC_CLK_TCK")
        total = 0
        for pid in self.pids():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except OSError:
                pass
        return total / tick

    def rss_kib(self):
        total = 0
        for pid in self.pids():
            try:
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            total += int(line.split()[1])
            except OSError:
                pass
        return total

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


class Bench:
    """Where the servers find their files, and how each is started."""

    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.log_dir = os.path.join(tmp, "logs")
        os.makedirs(self.log_dir)
        self.site = make_site(tmp)
        self.vellums = {"vellum": os.path.abspath(args.vellum)}
        for entry in args.also:
            name, _, path = entry.partition("=")
            self.vellums[name] = os.path.abspath(path)
        if args.vellum_nolog:
            self.vellums["vellum-nolog"] = os.path.abspath(args.vellum_nolog)
        self.limit = None
        if args.ceiling:
            self.limit = os.path.join(tmp, "limit")
            subprocess.run(["gcc", "-O2", "-pthread", "-o", self.limit, args.ceiling], check=True)

    def check_bodies(self, proc, workloads):
        """Every server must answer each workload with the same bytes as vellum."""
        for w in workloads:
            _, body = fetch(proc.port, self.path(proc.name, w))
            if len(body) != self.body_bytes[w[0]]:
                print("warning: %s serves %d bytes for %s, vellum %d" % (
                    proc.name, len(body), w[0], self.body_bytes[w[0]]), file=sys.stderr)

    def access_log(self, name):
        """Where the access log of server `name` goes: a file of the run, or /dev/null."""
        if self.args.access_logs == "null":
            return os.devnull
        return os.path.join(self.log_dir, name + ".access.log")

    def is_vellum(self, name):
        return name in self.vellums

    def path(self, name, workload):
        return workload[1] if self.is_vellum(name) else workload[2]

    def start(self, name, server_cpus, body_bytes=0):
        if self.is_vellum(name):
            return Proc(name, [self.vellums[name]], self.site, server_cpus, self.log_dir,
                        VELLUM_PORT, self.access_log(name) if self.args.access_logs == "null"
                        else None)
        if name == CEILING:
            return Proc(CEILING, [self.limit, str(CEILING_PORT), str(len(server_cpus)),
                                  str(body_bytes)], self.tmp, server_cpus, self.log_dir,
                        CEILING_PORT)
        return getattr(self, "start_" + name)(server_cpus)

    def start_nginx(self, server_cpus):
        conf = os.path.join(self.tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""
worker_processes %d;
daemon off;
pid %s/nginx.pid;
error_log %s/nginx.error.log;
worker_rlimit_nofile 65536;
events { worker_connections 20000; }
http {
  include /etc/nginx/mime.types;
  access_log %s;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_requests 100000000;
  keepalive_timeout 3600s;
  client_body_temp_path %s/nginx-body;
  server {
    listen 127.0.0.1:%d;
    root %s;
  }
}
""" % (len(server_cpus), self.tmp, self.log_dir, self.access_log("nginx"), self.tmp,
       PEER_PORTS["nginx"],
       self.site))
        return Proc("nginx", ["nginx", "-c", conf, "-p", self.tmp], self.site, server_cpus,
                    self.log_dir, PEER_PORTS["nginx"])

    def start_lighttpd(self, server_cpus):
        conf = os.path.join(self.tmp, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write("""
server.modules = ("mod_accesslog")
server.document-root = "%s"
server.bind = "127.0.0.1"
server.port = %d
server.max-worker = %d
server.max-fds = 40000
server.max-connections = 20000
server.max-keep-alive-requests = 100000000
server.max-keep-alive-idle = 3600
server.errorlog = "%s/lighttpd.error.log"
accesslog.filename = "%s"
index-file.names = ("index.html")
mimetype.assign = (".png" => "image/png", ".css" => "text/css; charset=utf-8",
                   ".html" => "text/html; charset=UTF-8", ".json" => "application/json",
                   ".bin" => "application/octet-stream", ".svg" => "image/svg+xml")
""" % (self.site, PEER_PORTS["lighttpd"], len(server_cpus), self.log_dir,
       self.access_log("lighttpd")))
        return Proc("lighttpd", ["lighttpd", "-D", "-f", conf], self.site, server_cpus,
                    self.log_dir, PEER_PORTS["lighttpd"])

    def start_h2o(self, server_cpus):
        conf = os.path.join(self.tmp, "h2o.conf")
        user = "user: nobody\n" if os.geteuid() == 0 else ""
        with open(conf, "w") as f:
            f.write("""%slisten:
  host: 127.0.0.1
  port: %d
num-threads: %d
max-connections: 20000
http1-request-timeout: 3600
error-log: %s/h2o.error.log
access-log: %s
hosts:
  default:
    paths:
      /:
        file.dir: %s
""" % (user, PEER_PORTS["h2o"], len(server_cpus), self.log_dir, self.access_log("h2o"),
       self.site))
        return Proc("h2o", ["h2o", "-c", conf], self.site, server_cpus, self.log_dir,
                    PEER_PORTS["h2o"])


def parse_duration_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)", text)
    if not m:
        return None
    value, unit = float(m.group(1)), m.group(2)
    return value * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]


def parse_bytes(text):
    m = re.match(r"([\d.]+)([KMGT]?B)", text)
    return float(m.group(1)) * {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30,
                                "TB": 1 << 40}[m.group(2)]


def run_wrk(port, workload, path, seconds, client_cpus):
    conns, extra = workload[3], workload[4]
    threads = max(1, min(len(client_cpus), conns, 8))
    argv = ["taskset", "-c", ",".join(map(str, client_cpus)), "wrk", "-t%d" % threads,
            "-c%d" % conns, "-d%ds" % seconds, "--latency"] + extra + [
                "http://127.0.0.1:%d%s" % (port, path)]
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    result = {"rps": 0.0, "requests": 0, "p50_ms": None, "p99_ms": None, "mbps": 0.0,
              "errors": 0, "non2xx": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if m:
        result["rps"] = float(m.group(1))
    m = re.search(r"(\d+) requests in", out)
    if m:
        result["requests"] = int(m.group(1))
    m = re.search(r"Transfer/sec:\s+([\d.]+\w+)", out)
    if m:
        result["mbps"] = parse_bytes(m.group(1)) / 1e6
    for pct, key in (("50", "p50_ms"), ("99", "p99_ms")):
        m = re.search(r"\s%s(?:\.000)?%%\s+([\d.]+\w+)" % pct, out)
        if m:
            result[key] = parse_duration_ms(m.group(1))
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    if m:
        result["errors"] = sum(int(x) for x in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if m:
        result["non2xx"] = int(m.group(1))
    return result


def measure(proc, workload, path, seconds, client_cpus):
    cpu0 = proc.cpu_seconds()
    result = run_wrk(proc.port, workload, path, seconds, client_cpus)
    result["cpu_s"] = proc.cpu_seconds() - cpu0
    result["per_cpu_s"] = result["requests"] / result["cpu_s"] if result["cpu_s"] > 0 else 0.0
    return result


def traced_run(counter_argv, settle, proc, workload, path, client_cpus, seconds):
    """A wrk run of its own with a counter attached to the server's processes; returns what
    the counter printed and wrk's result."""
    counter = subprocess.Popen(counter_argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               text=True)
    time.sleep(settle)
    r = run_wrk(proc.port, workload, path, seconds, client_cpus)
    counter.send_signal(signal.SIGINT)
    _, err = counter.communicate()
    return err, r


def strace_argv(proc):
    argv = ["strace", "-c", "-f", "-q"]
    for pid in proc.pids():
        argv += ["-p", str(pid)]
    return argv


def strace_calls(summary):
    """Calls per system call name from the table of strace -c."""
    calls = {}
    for line in summary.splitlines():
        parts = line.split()
        if len(parts) >= 5 and parts[-1] != "total" and re.match(r"^[\d.]+$", parts[0]):
            calls[parts[-1]] = int(parts[3])
    return calls


def count_syscalls(proc, workload, path, client_cpus, seconds=1):
    """System calls per request over a short run of its own, outside the timed ones."""
    if shutil.which("perf"):
        pids = ",".join(map(str, proc.pids()))
        err, r = traced_run(["perf", "stat", "-x", ",", "-e", "raw_syscalls:sys_enter", "-p",
                             pids], 0.2, proc, workload, path, client_cpus, seconds)
        m = re.search(r"^(\d+),,raw_syscalls:sys_enter", err, re.M)
        calls = int(m.group(1)) if m else 0
    else:
        err, r = traced_run(strace_argv(proc), 0.5, proc, workload, path, client_cpus, seconds)
        calls = sum(strace_calls(err).values())
    return calls / r["requests"] if r["requests"] and calls else None


def syscall_detail(proc, workload, path, client_cpus, seconds=2):
    """Which system calls a request makes (strace slows the server, so the load is light)."""
    err, r = traced_run(strace_argv(proc), 0.5, proc, workload, path, client_cpus[:1], seconds)
    if not r["requests"]:
        return {}
    detail = {name: round(n / r["requests"], 2) for name, n in strace_calls(err).items()}
    return dict(sorted(detail.items(), key=lambda kv: -kv[1]))


def read_reply(sock):
    """One whole reply with a Content-Length body; returns its status line."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.search(rb"(?im)^content-length:\s*(\d+)", head)
    while m and len(body) < int(m.group(1)):
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head.split(b"\r\n", 1)[0]


def measure_idle(proc, count, path):
    """Memory of connections that were never used, then of the same connections after one
    request each, while they wait for their next one."""
    base = proc.rss_kib()
    socks = []
    try:
        for _ in range(count):
            socks.append(socket.create_connection(("127.0.0.1", proc.port), timeout=10))
        time.sleep(1.0)
        fresh = proc.rss_kib()
        request = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % path).encode()
        for s in socks:
            s.sendall(request)
        answered = sum(1 for s in socks if read_reply(s))
        time.sleep(1.0)
        used = proc.rss_kib()
        t0 = time.time()
        fetch(proc.port, path)
        answer_ms = (time.time() - t0) * 1000
    finally:
        for s in socks:
            s.close()
    return {"kib_per_conn": (fresh - base) / count, "kib_per_conn_used": (used - base) / count,
            "answered": answered, "answer_ms": answer_ms}


def hostile_heads(kind, head_bytes):
    """A request head of about head_bytes that a server must hold while it waits."""
    if kind == "fields":
        # Many tiny fields, then a body that is announced and never sent.
        start = b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n"
        field = b"a:b\r\n"
        n = (head_bytes - len(start) - 2) // len(field)
        return start + field * n + b"\r\n", n
    # One Range header with hundreds of thousands of one-byte ranges of the 1 MiB file (less
    # than its size in all, so they are served as parts); the client never reads the reply.
    start = b"GET /images/large.bin HTTP/1.1\r\nHost: localhost\r\nRange: bytes="
    ranges = ",".join("%d-%d" % (i % 10, i % 10) for i in range((head_bytes - len(start)) // 4))
    return start + ranges.encode() + b"\r\n\r\n", ranges.count(",") + 1


def measure_hostile(proc, kind, conns, head_bytes):
    head, items = hostile_heads(kind, head_bytes)
    time.sleep(0.5)
    before = proc.rss_kib()
    socks = []
    try:
        for _ in range(conns):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.settimeout(10)
            s.connect(("127.0.0.1", proc.port))
            try:
                s.sendall(head)
            except OSError:
                pass  # the server may refuse the head; what it holds is still measured
            socks.append(s)
        # Let the server read every head, then take the highest of a few samples.
        peak = 0
        for _ in range(6):
            time.sleep(0.5)
            peak = max(peak, proc.rss_kib())
        answered = proc.proc.poll() is None and wait_port(proc.port, 2)
    finally:
        for s in socks:
            s.close()
    time.sleep(0.5)
    return {"connections": conns, "head_bytes": len(head), "items": items,
            "rss_before_kib": before, "rss_after_kib": peak,
            "rss_closed_kib": proc.rss_kib(), "still_up": answered,
            "kib_per_conn": (peak - before) / conns,
            "per_head_byte": (peak - before) * 1024 / conns / len(head)}


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"min": min(values), "max": max(values), "median": statistics.median(values)}


def git_commit(path):
    for where in (os.path.dirname(path), ROOT):
        out = subprocess.run(["git", "-C", where, "describe", "--always", "--dirty"],
                             capture_output=True, text=True)
        if out.returncode == 0:
            return out.stdout.strip()
    return "unknown"


def machine_name():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            m = re.search(r"^model name\s*:\s*(.+)$", f.read(), re.M)
            if m:
                model = m.group(1).strip()
    except OSError:
        pass
    return "%s, %d CPUs, Linux %s" % (model, len(cpus()), platform.release())


def run_config(bench, server_n, servers, workloads, args):
    server_cpus, client_cpus = split_cpus(server_n)
    label = "server on %d core%s, wrk on %d" % (len(server_cpus), "" if len(server_cpus) == 1
                                                else "s", len(client_cpus))
    print("== %s" % label, file=sys.stderr, flush=True)
    cells = {w[0]: {s: {"rounds": []} for s in servers} for w in workloads}
    for rnd in range(args.rounds):
        order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
        for name in order:
            todo = [w for w in workloads if name != CEILING or w[0] in bench.ceiling_bodies]
            if name == "vellum-nolog":
                todo = [w for w in todo if w[0] in ("404-json", "page")]
            proc = None
            for w in todo:
                if proc is None or name == CEILING:
                    if proc:
                        proc.stop()
                    proc = bench.start(name, server_cpus, bench.ceiling_bodies.get(w[0], 0))
                    if rnd == 0 and name != CEILING:
                        bench.check_bodies(proc, todo)
                    run_wrk(proc.port, w, bench.path(name, w), args.warmup, client_cpus)
                r = measure(proc, w, bench.path(name, w), args.seconds, client_cpus)
                cells[w[0]][name]["rounds"].append(r)
                print("  %s round %d  %-16s %-12s %9.0f req/s %9.0f req/CPU-s%s" % (
                    time.strftime("%H:%M:%S"), rnd + 1, w[0], name, r["rps"], r["per_cpu_s"],
                    "  (%d socket errors)" % r["errors"] if r["errors"] else ""),
                      file=sys.stderr, flush=True)
                if rnd == 0 and args.syscalls:
                    r0 = cells[w[0]][name]
                    r0["syscalls_per_request"] = count_syscalls(proc, w, bench.path(name, w),
                                                                client_cpus)
                    if args.syscall_detail and name != CEILING:
                        r0["syscall_detail"] = syscall_detail(proc, w, bench.path(name, w),
                                                              client_cpus)
            if proc:
                proc.stop()
    # Ratios within each round: each server against the best peer that ran in the same round.
    for wname, row in cells.items():
        for rnd in range(args.rounds):
            peers = [row[p]["rounds"][rnd] for p in PEERS if p in row and
                     len(row[p]["rounds"]) > rnd]
            best_rps = max((r["rps"] for r in peers), default=0)
            best_cpu = max((r["per_cpu_s"] for r in peers), default=0)
            for cell in row.values():
                if len(cell["rounds"]) > rnd:
                    r = cell["rounds"][rnd]
                    r["rps_ratio"] = r["rps"] / best_rps if best_rps else None
                    r["per_cpu_ratio"] = r["per_cpu_s"] / best_cpu if best_cpu else None
        for name in list(row):
            cell = row[name]
            if not cell["rounds"]:
                del row[name]
                continue
            for key in ("rps", "per_cpu_s", "mbps", "rps_ratio", "per_cpu_ratio", "p99_ms"):
                cell[key] = spread([r.get(key) for r in cell["rounds"]])
    return {"label": label, "server_cpus": server_cpus, "client_cpus": client_cpus,
            "workloads": cells}


def fmt_count(v):
    if v >= 10000:
        return "%.0fk" % (v / 1000)
    if v >= 1000:
        return "%.1fk" % (v / 1000)
    return "%.0f" % v


def fmt_range(s, fmt):
    if not s:
        return "–"
    lo, hi = fmt(s["min"]), fmt(s["max"])
    return lo if lo == hi else "%s-%s" % (lo, hi)


def fmt_ratio(v):
    return "%.2f" % v


def cell_text(cell, key, wname):
    """A server's range of requests/s or requests per CPU-second; GB/s beside the large file."""
    if not cell:
        return "–"
    text = fmt_range(cell.get(key), fmt_count)
    if key == "rps" and wname.startswith("file-") and cell.get("mbps"):
        text += " (%s GB/s)" % fmt_range(cell["mbps"], lambda v: "%.1f" % (v / 1000))
    return text


def syscalls_text(cell):
    v = (cell or {}).get("syscalls_per_request")
    return "–" if v is None else "%.1f" % v


def summary_tables(config, servers):
    shown = [s for s in servers]
    out = []
    for metric, title in (("rps", "requests/s"), ("per_cpu_s", "requests per server CPU-second")):
        ratio_key = "rps_ratio" if metric == "rps" else "per_cpu_ratio"
        out.append("%s, %s:" % (title[0].upper() + title[1:], config["label"]))
        out.append("")
        out.append("| workload | %s | vellum / best peer |" % " | ".join(shown))
        out.append("|---|%s---:|" % ("---:|" * len(shown)))
        for wname, row in config["workloads"].items():
            cols = [cell_text(row.get(s), metric, wname) for s in shown]
            v = row.get("vellum")
            out.append("| %s | %s | %s |" % (wname, " | ".join(cols),
                                             fmt_range(v and v[ratio_key], fmt_ratio)))
        out.append("")
    out.append("System calls per request, %s:" % config["label"])
    out.append("")
    out.append("| workload | %s |" % " | ".join(shown))
    out.append("|---|%s" % ("---:|" * len(shown)))
    for wname, row in config["workloads"].items():
        cols = [syscalls_text(row.get(s)) for s in shown]
        out.append("| %s | %s |" % (wname, " | ".join(cols)))
    out.append("")
    return out


def detail_table(config):
    out = ["All servers, %s (ratios to the best peer of the same round):" % config["label"], "",
           "| workload | server | requests/s | vs best peer | requests/CPU-s | vs best peer | "
           "p99 ms | syscalls/request |", "|---|---|---:|---:|---:|---:|---:|---:|"]
    for wname, row in config["workloads"].items():
        for name, cell in row.items():
            sc = cell.get("syscalls_per_request")
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
                wname, name, fmt_range(cell["rps"], fmt_count),
                fmt_range(cell["rps_ratio"], fmt_ratio),
                fmt_range(cell["per_cpu_s"], fmt_count),
                fmt_range(cell["per_cpu_ratio"], fmt_ratio),
                fmt_range(cell["p99_ms"], lambda v: "%.2f" % v),
                "–" if sc is None else "%.1f" % sc))
    out.append("")
    return out


def markdown(results, servers):
    lines = ["Measured %s on %s, commit %s. %d round%s of %d s per workload after a warm-up, "
             "the servers taking turns; ranges are the spread (min-max) over the rounds, ratios "
             "are taken within each round. The peers serve the page and the 404 body as static "
             "files. System calls per request: counted over a separate %s run.%s" % (
                 results["date"], results["machine"], results["commit"], results["rounds"],
                 "" if results["rounds"] == 1 else "s", results["seconds"],
                 "1 s", " Every server's access log goes to /dev/null." if
                 results.get("access_logs") == "null" else ""), ""]
    for config in results["configs"]:
        lines += summary_tables(config, servers)
    if results["idle"]:
        lines.append("Idle keep-alive connections (%d):" % results["idle_count"])
        lines.append("")
        lines.append("| server | KiB per connection, never used | after one request each | "
                     "answer while they wait (ms) |")
        lines.append("|---|---:|---:|---:|")
        for name, r in results["idle"].items():
            lines.append("| %s | %.2f | %s | %.1f |" % (
                name, r["kib_per_conn"], "%.2f" % r["kib_per_conn_used"]
                if "kib_per_conn_used" in r else "–", r["answer_ms"]))
        lines.append("")
    if results["hostile"]:
        lines.append("Resident memory while connections hold hostile request heads "
                     "(the client never sends the body, never reads the reply):")
        lines.append("")
        lines.append("| server | head | connections | head bytes each | RSS before (MiB) | "
                     "RSS with the connections (MiB) | per connection (MiB) | "
                     "per connection / head bytes |")
        lines.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for key, r in results["hostile"].items():
            name, kind = key.split(":")
            what = ("%d tiny fields, body announced" % r["items"] if kind == "fields"
                    else "Range with %d ranges" % r["items"])
            lines.append("| %s | %s | %d | %d | %.1f | %.1f | %.2f | %.2f |" % (
                name, what, r["connections"], r["head_bytes"], r["rss_before_kib"] / 1024,
                r["rss_after_kib"] / 1024, r["kib_per_conn"] / 1024, r["per_head_byte"]))
        lines.append("")
    for config in results["configs"]:
        lines += detail_table(config)
    details = [(c["label"], w, s, cell["syscall_detail"]) for c in results["configs"]
               for w, row in c["workloads"].items() for s, cell in row.items()
               if cell.get("syscall_detail")]
    if details:
        lines.append("System calls per request by name (strace, light load):")
        lines.append("")
        for label, w, s, d in details:
            lines.append("- %s, %s, %s: %s" % (label, w, s, ", ".join(
                "%s %.2f" % kv for kv in d.items() if kv[1])))
        lines.append("")
    return "\n".join(lines)


def chart(results, servers, png):
    """Ratio to the best peer per workload, whiskers over the rounds, one panel per metric
    and core count."""
    out_dir = os.path.dirname(os.path.abspath(png))
    panels = []
    for config in results["configs"]:
        for metric, title in (("rps_ratio", "requests/s"),
                              ("per_cpu_ratio", "requests per server CPU-second")):
            dat = os.path.join(out_dir, "chart-%d-%s.dat" % (len(config["server_cpus"]), metric))
            top = 1.0
            with open(dat, "w") as f:
                for wname, row in config["workloads"].items():
                    vals = []
                    for s in servers:
                        sp = row.get(s, {}).get(metric)
                        if sp:
                            top = max(top, sp["max"])
                        vals += ["%.4f %.4f %.4f" % (sp["median"], sp["min"], sp["max"])
                                 if sp else "NaN NaN NaN"]
                    f.write("%s %s\n" % (wname, " ".join(vals)))
            panels.append((dat, "%s, %s" % (title, config["label"]), top))
    cols = 2 if len(panels) > 1 else 1
    rows = (len(panels) + cols - 1) // cols
    width, height = 720 * cols, 360 * rows + 170
    colors = {"vellum": "#c0392b", "nginx": "#2e86c1", "h2o": "#28b463", "lighttpd": "#d4ac0d",
              CEILING: "#aaaaaa"}
    peers = [s for s in servers if s in PEERS]
    ours = [s for s in servers if s not in PEERS and s != CEILING]
    serves = "%s render%s the page and the JSON 404; %s serve the same bytes as static files" % (
        ", ".join(ours), "s" if len(ours) == 1 else "", ", ".join(peers))
    if CEILING in servers:
        serves += "; ceiling: a constant reply on the same cores, not a server"
    script = ["set terminal pngcairo size %d,%d noenhanced font 'sans,10'" % (width, height),
              "set output '%s'" % png,
              "set style data histograms", "set style histogram errorbars gap 2 lw 1",
              "set style fill solid 0.85 border -1", "set grid ytics",
              "set xtics rotate by -25 nomirror", "set key top right horizontal font ',9'",
              "set ylabel 'ratio to the best peer'",
              "set label 98 'ratio to the best peer (%s) in the same round: bar = median over "
              "the rounds, whiskers = min-max' at screen 0.5,%.4f center font ',11'" % (
                  ", ".join(peers), 1 - 18.0 / height),
              "set label 97 '%s' at screen 0.5,%.4f center font ',10'" % (
                  serves, 1 - 38.0 / height),
              "set multiplot layout %d,%d margins 0.06,0.97,%.4f,%.4f spacing 0.07,%.4f" % (
                  rows, cols, 100.0 / height, 1 - 80.0 / height, 80.0 / height)]
    for i, (dat, title, top) in enumerate(panels):
        script.append("set title '%s'" % title)
        script.append("set yrange [0:%.3f]" % (top * 1.18))
        plots = []
        for j, s in enumerate(servers):
            c = 2 + 3 * j
            plots.append("'%s' using %d:%d:%d%s title '%s' lc rgb '%s'" % (
                dat, c, c + 1, c + 2, ":xtic(1)" if j == 0 else "", s, colors.get(s, "#884ea0")))
        plots.append("1 with lines lc rgb 'black' dt 2 notitle")
        if i == len(panels) - 1:
            footer = "%s; %s; vellum commit %s; %d round%s of %d s per workload; access logs " \
                "on for every server%s" % (results["date"], results["machine"], results["commit"],
                                          results["rounds"], "" if results["rounds"] == 1 else "s",
                                          results["seconds"], LOG_NOTE[results.get("access_logs", "file")])
            script.append("set label 99 '%s' at screen 0.5,%.4f center font ',10'" % (
                footer, 16.0 / height))
        script.append("plot " + ", ".join(plots))
        if i == 0:
            script.append("unset label 98")
            script.append("unset label 97")
    script.append("unset multiplot")
    text = "\n".join(script) + "\n"
    r = subprocess.run(["gnuplot"], input=text, text=True, capture_output=True)
    if r.returncode != 0:
        print("chart: gnuplot failed: %s" % r.stderr.strip(), file=sys.stderr)
        return None
    return png


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--vellum", required=True, help="the vellum binary")
    ap.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                    help="another vellum binary to run as server NAME (say, a build of main)")
    ap.add_argument("--vellum-nolog", default="", help="a build without the access log")
    ap.add_argument("--access-logs", choices=("file", "null"), default="file",
                    help="where every server writes its access log: a file of the run "
                    "(default), or /dev/null, which leaves out the file system's cost of the "
                    "lines (each line is still made and written)")
    ap.add_argument("--servers", default="",
                    help="comma-separated (default: vellum, every --also, nginx, h2o, lighttpd)")
    ap.add_argument("--workloads", "--only", default="", help="comma-separated workload names ("
                    + ", ".join(w[0] for w in WORKLOADS) + "), or none")
    ap.add_argument("--cores", default="", help="server core counts to run (default 4,1; quick: 4)")
    ap.add_argument("--rounds", type=int, default=None, help="default 3 (quick: 1)")
    ap.add_argument("--seconds", type=int, default=None, help="timed seconds (default 3)")
    ap.add_argument("--warmup", type=int, default=1, help="seconds of warm-up per server start")
    ap.add_argument("--idle", type=int, default=None,
                    help="idle keep-alive connections to measure (default 10000, quick: 0)")
    ap.add_argument("--hostile", type=int, default=None,
                    help="connections holding a hostile head (default 32, quick: 0)")
    ap.add_argument("--hostile-bytes", type=int, default=1_000_000)
    ap.add_argument("--no-syscalls", dest="syscalls", action="store_false",
                    help="skip the count of system calls per request")
    ap.add_argument("--syscall-detail", action="store_true",
                    help="also list the system calls by name (strace, slow)")
    ap.add_argument("--ceiling", default="", metavar="PATH",
                    help="limit.c: build it and run it as the reference line 'ceiling'")
    ap.add_argument("--quick", action="store_true",
                    help="1 round of 2 s, 4 cores only, no idle or hostile measurement")
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results"))
    ap.add_argument("--chart", default="", help="where to write the chart (default OUT/chart.png)")
    ap.add_argument("--commit", default="", help="the commit to name (default: git describe)")
    ap.add_argument("--no-netns", action="store_true", help="run on the current network")
    args = ap.parse_args()

    if not args.no_netns and not in_private_netns():
        in_netns = os.path.join(ROOT, "tests", "e2e", "in_netns")
        os.environ["VELLUM_BENCH_NETNS"] = "1"
        os.execv(in_netns, [in_netns, sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    args.rounds = args.rounds or (1 if args.quick else 3)
    args.seconds = args.seconds or (2 if args.quick else 3)
    if args.idle is None:
        args.idle = 0 if args.quick else 10000
    if args.hostile is None:
        args.hostile = 0 if args.quick else 32
    args.cores = args.cores or ("4" if args.quick else "4,1")
    raise_fd_limit()

    os.makedirs(args.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="vellum-bench-")
    os.chmod(tmp, 0o755)  # the peers' workers may run as another user
    bench = Bench(args, tmp)

    servers = ["vellum"] + [s.partition("=")[0] for s in args.also] + list(PEERS)
    if args.servers:
        servers = args.servers.split(",")
    else:
        for s in PEERS:
            if not shutil.which(s):
                print("warning: %s is not installed (scripts/install-deps); running without it"
                      % s, file=sys.stderr)
                servers.remove(s)
    if args.ceiling and CEILING not in servers:
        servers.append(CEILING)
    for s in servers:
        if not (bench.is_vellum(s) or s in PEERS or s == CEILING):
            ap.error("unknown server %s" % s)
        if s == CEILING and not args.ceiling:
            ap.error("the ceiling needs --ceiling PATH")
        if s in PEERS and not shutil.which(s):
            ap.error("%s is not installed (scripts/install-deps)" % s)
    workloads = WORKLOADS
    if args.workloads == "none":
        workloads = []  # only the memory measurements
    elif args.workloads:
        keep = args.workloads.split(",")
        unknown = set(keep) - {w[0] for w in WORKLOADS}
        if unknown:
            ap.error("unknown workload %s" % ", ".join(sorted(unknown)))
        workloads = [w for w in WORKLOADS if w[0] in keep]

    try:
        # The peers serve the page as vellum renders it, and its 404 body, as static files.
        v = bench.start("vellum", split_cpus(4)[0])
        _, page = fetch(VELLUM_PORT, "/")
        _, not_found = fetch(VELLUM_PORT, "/nothing")
        v.stop()
        with open(os.path.join(bench.site, "index.html"), "wb") as f:
            f.write(page)
        with open(os.path.join(bench.site, "small.json"), "wb") as f:
            f.write(not_found)
        # The ceiling answers with a constant body of the same size; it cannot close after
        # each reply nor stream a large file, so it runs only the small keep-alive workloads.
        bench.body_bytes = {"404-json": len(not_found), "page": len(page),
                            "png-4k-c64": 4096, "png-4k-c256": 4096, "css-2k-c64": 2048,
                            "css-2k-c256": 2048, "file-1m-c16": 1 << 20,
                            "png-4k-close-c32": 4096}
        bench.ceiling_bodies = {k: v for k, v in bench.body_bytes.items()
                                if k not in ("file-1m-c16", "png-4k-close-c32")}

        results = {"date": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"),
                   "machine": machine_name(), "commit": args.commit or git_commit(args.vellum),
                   "rounds": args.rounds, "seconds": args.seconds, "servers": servers,
                   "serves": {s: SERVES.get(s, "vellum build") for s in servers},
                   "configs": [], "idle": {}, "idle_count": args.idle, "hostile": {},
                   "access_logs": args.access_logs}
        for n in [int(c) for c in args.cores.split(",") if c and workloads]:
            results["configs"].append(run_config(bench, n, servers, workloads, args))

        server_cpus = split_cpus(4)[0]
        if args.idle:
            for name in servers:
                if name == CEILING:
                    continue
                proc = bench.start(name, server_cpus)
                try:
                    results["idle"][name] = measure_idle(
                        proc, args.idle, bench.path(name, WORKLOADS[0]))
                finally:
                    proc.stop()
                print("  idle %-12s %.2f KiB per connection, %.2f after one request" % (
                    name, results["idle"][name]["kib_per_conn"],
                    results["idle"][name]["kib_per_conn_used"]), file=sys.stderr, flush=True)
        if args.hostile:
            for name in [s for s in servers if bench.is_vellum(s)]:
                for kind in ("fields", "ranges"):
                    proc = bench.start(name, server_cpus)
                    try:
                        r = measure_hostile(proc, kind, args.hostile, args.hostile_bytes)
                    finally:
                        proc.stop()
                    results["hostile"]["%s:%s" % (name, kind)] = r
                    print("  hostile %-12s %-6s %.0f -> %.0f MiB, %.2f MiB per connection" % (
                        name, kind, r["rss_before_kib"] / 1024, r["rss_after_kib"] / 1024,
                        r["kib_per_conn"] / 1024), file=sys.stderr, flush=True)
    except BaseException:
        print("the servers' output is kept in %s" % bench.log_dir, file=sys.stderr)
        raise

    table = markdown(results, servers)
    print("\n" + table)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(table + "\n")
    png = results["configs"] and chart(results, servers,
                                        args.chart or os.path.join(args.out, "chart.png"))
    if png:
        print("\nchart: %s" % png)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
