#!/usr/bin/env python3
"""Load benchmark: vellum side by side with reference static servers on loopback.

Every workload runs against every server in one run. The servers take turns in several rounds
(A B C D, then B C D A, ...), each pinned to its own cores with wrk on the others. Every
workload runs with the server on 8 cores; the small file and the page also on 4, 2 and 1, for
the scaling curve. For every workload and server it reports:

- requests/s and requests per server CPU-second (user + system time of the server's processes,
  read from /proc over the timed window), each as a ratio to the best peer of the same round
  and to the best peer that sees every change on disk at once, with the spread (min-max) over
  the rounds;
- how busy the client is (wrk's CPU time over its threads' time): a run in which wrk's
  threads are saturated measures the client, so it is marked and left out of the ratios;
- the resident memory of the server's processes, sampled through the timed window;
- system calls per request, counted over a short separate run after the timed ones (an
  in-kernel counter on the syscall-entry tracepoint, attached to the server's processes with
  `perf stat`; `strace -c -f` where perf is missing), divided by the requests wrk reports for
  that window;
- the heavier workloads: 10,000 keep-alive connections all sending (p99 and memory), a 64 MiB
  file to 64 connections (GB/s, server CPU), and the page measured while 1,000 slow readers
  each download the 1 MiB file at 64 KiB/s (bench/slow_readers.py), beside the page measured
  just before them on the same start;
- the memory of 10,000 idle keep-alive connections for every server (never used, and after
  one request each), and vellum's resident memory while connections hold hostile request
  heads (many tiny fields with a body announced and never sent; a Range header with hundreds
  of thousands of ranges).

Before the runs, every server is asked whether it sees a changed file at once: a file is
replaced between two requests, and a server that answers with the old bytes keeps a cache.
lighttpd runs twice: with its default stat cache, and with the cache off (the same freshness
as vellum). The report ends with the targets: each ratio, the scaling efficiency at 8 cores,
the page's p99 under slow readers and the memory comparisons, each said met or not.

The peers serve the same bytes as static files: the page vellum renders is saved as
index.html, and its JSON 404 body as small.json. Writes results.json, results.md and
chart.png to the output folder (bench/results/ by default).

The benchmark runs in a private network namespace, since vellum's port is fixed: started on
the host's network, the script re-runs itself under tests/e2e/in_netns.

    bench/load.py --vellum build/vellum                       # the full run (~20 minutes)
    bench/load.py --vellum build/vellum --quick \\
        --workloads png-4k-c64,page --servers vellum,lighttpd  # a quick comparison
    bench/load.py --vellum build/vellum --also old=/tmp/old/vellum --quick --servers vellum,old
"""
import argparse
import collections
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
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELLUM_PORT = 5000
LIGHTTPD_NOCACHE = "lighttpd-nocache"
PEER_PORTS = {"nginx": 8081, "lighttpd": 8082, "h2o": 8083, LIGHTTPD_NOCACHE: 8084}
CEILING_PORT = 18090
PEERS = ("nginx", "h2o", "lighttpd", LIGHTTPD_NOCACHE)
CEILING = "ceiling"
LOG_NOTE = {"file": "", "null": ", written to /dev/null"}

# kind: "wrk" is one wrk run; "slow" measures the page with wrk twice on one start, alone and
# then while slow readers download the 1 MiB file.
Workload = collections.namedtuple("Workload", "name vellum_path peer_path conns extra kind",
                                  defaults=((), "wrk"))
WORKLOADS = [
    Workload("404-json", "/nothing", "/small.json", 64),
    Workload("page", "/", "/index.html", 64),
    Workload("page-c256", "/", "/index.html", 256),
    Workload("png-4k-c64", "/images/bench.png", "/images/bench.png", 64),
    Workload("png-4k-c256", "/images/bench.png", "/images/bench.png", 256),
    Workload("css-2k-c64", "/css/bench.css", "/css/bench.css", 64),
    Workload("css-2k-c256", "/css/bench.css", "/css/bench.css", 256),
    Workload("file-1m-c16", "/images/large.bin", "/images/large.bin", 16),
    Workload("png-4k-close-c32", "/images/bench.png", "/images/bench.png", 32,
             ("-H", "Connection: close")),
    Workload("png-4k-c10k", "/images/bench.png", "/images/bench.png", 10000,
             ("--timeout", "10s")),
    Workload("file-64m-c64", "/images/huge.bin", "/images/huge.bin", 64, ("--timeout", "60s")),
    Workload("page-slow-readers", "/", "/index.html", 64, (), "slow"),
]
# The workloads that run on every core count, for the scaling curve.
SCALING = ("png-4k-c256", "page-c256")
SLOW_PATH = "/images/large.bin"
# The ceiling answers with a constant body of the same size; it cannot close after each reply
# nor stream a large file, so it runs only the small keep-alive workloads.
CEILING_WORKLOADS = ("404-json", "page", "page-c256", "png-4k-c64", "png-4k-c256", "css-2k-c64",
                     "css-2k-c256")
# A run whose wrk threads were this busy measured the client, not the server.
CLIENT_BOUND_SHARE = 0.9

SERVES = {
    "vellum": "renders the page and its JSON 404; sees every change on disk at once",
    "nginx": "static files (no open-file cache configured)",
    "h2o": "static files (its default file handler)",
    "lighttpd": "static files, its default stat cache on",
    LIGHTTPD_NOCACHE: "static files, stat cache off (server.stat-cache-engine = \"disable\"), "
                      "sendfile kept",
    CEILING: "constant reply, not a server",
}


def peer_binary(name):
    return "lighttpd" if name == LIGHTTPD_NOCACHE else name


def is_small_file(wname):
    return wname.startswith("png-4k") or wname.startswith("css-2k")


def cpus():
    return sorted(os.sched_getaffinity(0))


def split_cpus(server_n):
    all_cpus = cpus()
    if len(all_cpus) < 2:
        return all_cpus, all_cpus
    # 8 server cores on 15 leave 7 to wrk: the client's share says whether that was enough.
    server_n = min(server_n, len(all_cpus) - 1)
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
    with open(os.path.join(site, "images", "huge.bin"), "wb") as f:
        for _ in range(64):
            f.write(os.urandom(1 << 20))
    with open(os.path.join(site, "css", "fresh.css"), "w") as f:
        f.write("p { color: black; }\n")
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
        data = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            data += chunk
    head, _, body = bytes(data).partition(b"\r\n\r\n")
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
        self.ncpus = len(server_cpus)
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

    def cpu_seconds(self, pids=None):
        tick = os.sysconf("SC_CLK_TCK")
        total = 0
        for pid in pids or self.pids():
            try:
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])
            except OSError:
                pass
        return total / tick

    def rss_kib(self):
        return self.memory_kib()[0]

    def memory_kib(self, pids=None):
        """The server's resident memory: the sum of its processes' RSS, and of their PSS
        (a shared page split among the processes that map it, so that the libraries of a
        server of several processes count once)."""
        rss = pss = 0
        for pid in pids or self.pids():
            try:
                with open("/proc/%d/smaps_rollup" % pid) as f:
                    for line in f:
                        if line.startswith("Rss:"):
                            rss += int(line.split()[1])
                        elif line.startswith("Pss:"):
                            pss += int(line.split()[1])
            except OSError:
                pass
        return rss, pss

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


class MemorySampler:
    """The highest resident memory of a server's processes while a run goes on."""

    def __init__(self, proc, interval=0.25):
        self.proc = proc
        self.pids = proc.pids()
        self.interval = interval
        self.peak_rss = self.peak_pss = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample, daemon=True)

    def sample(self):
        while True:
            rss, pss = self.proc.memory_kib(self.pids)
            self.peak_rss, self.peak_pss = max(self.peak_rss, rss), max(self.peak_pss, pss)
            if self.done.wait(self.interval):
                return

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.done.set()
        self.thread.join()


class Bench:
    """Where the servers find their files, and how each is started."""

    def __init__(self, args, tmp):
        self.args = args
        self.tmp = tmp
        self.log_dir = os.path.join(tmp, "logs")
        os.makedirs(self.log_dir)
        self.site = make_site(tmp)
        self.site_made = time.time()
        self.vellums = {"vellum": os.path.abspath(args.vellum)}
        for entry in args.also:
            name, _, path = entry.partition("=")
            self.vellums[name] = os.path.abspath(path)
        if args.vellum_nolog:
            self.vellums["vellum-nolog"] = os.path.abspath(args.vellum_nolog)
        self.fresh = {}  # server name: whether it answered a replaced file's new bytes at once
        self.limit = None
        if args.ceiling:
            self.limit = os.path.join(tmp, "limit")
            subprocess.run(["gcc", "-O2", "-pthread", "-o", self.limit, args.ceiling], check=True)

    def check_bodies(self, proc, workloads):
        """Every server must answer each workload with the same bytes as vellum."""
        for w in workloads:
            _, body = fetch(proc.port, self.path(proc.name, w))
            if len(body) != self.body_bytes[w.name]:
                print("warning: %s serves %d bytes for %s, vellum %d" % (
                    proc.name, len(body), w.name, self.body_bytes[w.name]), file=sys.stderr)

    def check_fresh(self, proc, tries=3):
        """Whether the server answers with a file's new bytes right after the file is replaced
        (a new file renamed over the old one, of another length)."""
        path = os.path.join(self.site, "css", "fresh.css")
        fresh = True
        for i in range(tries):
            fetch(proc.port, "/css/fresh.css")
            want = ("p { color: #%06x; }\n" % (i + 1) + "/* %d */\n" % i * (i + 1)).encode()
            with open(path + ".new", "wb") as f:
                f.write(want)
            os.rename(path + ".new", path)
            _, body = fetch(proc.port, "/css/fresh.css")
            fresh = fresh and body == want
        return fresh

    def access_log(self, name):
        """Where the access log of server `name` goes: a file of the run, or /dev/null."""
        if self.args.access_logs == "null":
            return os.devnull
        return os.path.join(self.log_dir, name + ".access.log")

    def is_vellum(self, name):
        return name in self.vellums

    def path(self, name, workload):
        return workload.vellum_path if self.is_vellum(name) else workload.peer_path

    def start(self, name, server_cpus, body_bytes=0):
        if self.is_vellum(name):
            return Proc(name, [self.vellums[name]], self.site, server_cpus, self.log_dir,
                        VELLUM_PORT, self.access_log(name) if self.args.access_logs == "null"
                        else None)
        if name == CEILING:
            return Proc(CEILING, [self.limit, str(CEILING_PORT), str(len(server_cpus)),
                                  str(body_bytes)], self.tmp, server_cpus, self.log_dir,
                        CEILING_PORT)
        if name == LIGHTTPD_NOCACHE:
            return self.start_lighttpd(server_cpus, name, stat_cache=False)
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
    listen 127.0.0.1:%d backlog=4096;
    root %s;
  }
}
""" % (len(server_cpus), self.tmp, self.log_dir, self.access_log("nginx"), self.tmp,
       PEER_PORTS["nginx"],
       self.site))
        return Proc("nginx", ["nginx", "-c", conf, "-p", self.tmp], self.site, server_cpus,
                    self.log_dir, PEER_PORTS["nginx"])

    def start_lighttpd(self, server_cpus, name="lighttpd", stat_cache=True):
        conf = os.path.join(self.tmp, name + ".conf")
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
server.listen-backlog = 4096
server.errorlog = "%s/%s.error.log"
accesslog.filename = "%s"
index-file.names = ("index.html")
mimetype.assign = (".png" => "image/png", ".css" => "text/css; charset=utf-8",
                   ".html" => "text/html; charset=UTF-8", ".json" => "application/json",
                   ".bin" => "application/octet-stream", ".svg" => "image/svg+xml")
%s""" % (self.site, PEER_PORTS[name], len(server_cpus), self.log_dir, name,
         self.access_log(name), "" if stat_cache else 'server.stat-cache-engine = "disable"\n'))
        return Proc(name, ["lighttpd", "-D", "-f", conf], self.site, server_cpus,
                    self.log_dir, PEER_PORTS[name])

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
    """One wrk run; besides wrk's own figures, how busy its threads were (their CPU time over
    their time), which says whether the client bounded the run."""
    conns = workload.conns
    # Thousands of connections get a thread on every client core.
    threads = max(1, min(len(client_cpus), conns, 8 if conns < 1000 else len(client_cpus)))
    argv = ["taskset", "-c", ",".join(map(str, client_cpus)), "wrk", "-t%d" % threads,
            "-c%d" % conns, "-d%ds" % seconds, "--latency"] + list(workload.extra) + [
                "http://127.0.0.1:%d%s" % (port, path)]
    t0 = time.monotonic()
    with tempfile.TemporaryFile("w+") as out_file:
        wrk = subprocess.Popen(argv, stdout=out_file, stderr=subprocess.DEVNULL, text=True)
        _, _, usage = os.wait4(wrk.pid, 0)
        wrk.returncode = 0
        wall = time.monotonic() - t0
        out_file.seek(0)
        out = out_file.read()
    client_cpu_s = usage.ru_utime + usage.ru_stime
    result = {"rps": 0.0, "requests": 0, "p50_ms": None, "p99_ms": None, "mbps": 0.0,
              "errors": 0, "non2xx": 0, "client_cpu_s": client_cpu_s,
              "client_share": client_cpu_s / (threads * wall) if wall > 0 else 0.0}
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
    """A timed wrk run: wrk's figures, the server's CPU time and its peak resident memory."""
    pids = proc.pids()
    cpu0 = proc.cpu_seconds(pids)
    with MemorySampler(proc) as memory:
        result = run_wrk(proc.port, workload, path, seconds, client_cpus)
    result["cpu_s"] = proc.cpu_seconds(pids) - cpu0
    result["per_cpu_s"] = result["requests"] / result["cpu_s"] if result["cpu_s"] > 0 else 0.0
    result["server_share"] = result["cpu_s"] / (seconds * proc.ncpus)
    result["rss_kib"], result["pss_kib"] = memory.peak_rss, memory.peak_pss
    result["client_bound"] = result["client_share"] >= CLIENT_BOUND_SHARE
    return result


def measure_slow_readers(proc, workload, path, seconds, client_cpus, readers, rate):
    """The page alone, then the page while slow readers download the 1 MiB file on the same
    start. The readers run on a client core of their own; wrk runs on the others both times."""
    wrk_cpus = client_cpus[:-1] or client_cpus
    alone = measure(proc, workload, path, seconds, wrk_cpus)
    base_rss, base_pss = proc.memory_kib()
    readers_proc = subprocess.Popen(
        ["taskset", "-c", str(client_cpus[-1]), sys.executable,
         os.path.join(ROOT, "bench", "slow_readers.py"), str(proc.port), SLOW_PATH,
         str(readers), str(rate)], stdout=subprocess.PIPE, text=True)
    try:
        ready = readers_proc.stdout.readline().split()
        connected = int(ready[1]) if len(ready) == 2 else 0
        time.sleep(1.0)  # every reader's buffers fill and flow control takes hold
        loaded = measure(proc, workload, path, seconds, wrk_cpus)
    finally:
        readers_proc.send_signal(signal.SIGTERM)
        out, _ = readers_proc.communicate(timeout=30)
    try:
        stats = json.loads(out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        stats = {"connected": connected}
    loaded["alone"] = {k: alone[k] for k in ("rps", "p50_ms", "p99_ms", "per_cpu_s",
                                             "rss_kib", "pss_kib", "client_share")}
    loaded["alone_rps"], loaded["alone_p99_ms"] = alone["rps"], alone["p99_ms"]
    loaded["p99_vs_alone"] = (loaded["p99_ms"] / alone["p99_ms"]
                              if loaded["p99_ms"] and alone["p99_ms"] else None)
    loaded["rps_vs_alone"] = loaded["rps"] / alone["rps"] if alone["rps"] else None
    loaded["readers"] = stats
    loaded["readers_rss_kib"] = loaded["rss_kib"] - base_rss
    return loaded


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


EPOLL_WAITS = ("epoll_wait", "epoll_pwait", "epoll_pwait2")


def count_syscalls(proc, workload, path, client_cpus, seconds=1):
    """System calls per request over a short run of its own, outside the timed ones, and
    how many of them waited for events (epoll_wait and its kin)."""
    if shutil.which("perf"):
        pids = ",".join(map(str, proc.pids()))
        events = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_" + e for e in EPOLL_WAITS]
        err, r = traced_run(["perf", "stat", "-x", ",", "-e", ",".join(events), "-p", pids],
                            0.2, proc, workload, path, client_cpus, seconds)
        counts = {m.group(2): int(m.group(1))
                  for m in re.finditer(r"^(\d+),,([\w:]+)", err, re.M)}
        calls = counts.get("raw_syscalls:sys_enter", 0)
        waits = sum(counts.get("syscalls:sys_enter_" + e, 0) for e in EPOLL_WAITS)
    else:
        err, r = traced_run(strace_argv(proc), 0.5, proc, workload, path, client_cpus, seconds)
        by_name = strace_calls(err)
        calls = sum(by_name.values())
        waits = sum(by_name.get(e, 0) for e in EPOLL_WAITS)
    if not (r["requests"] and calls):
        return None, None
    return calls / r["requests"], waits / r["requests"]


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


def peer_groups(bench, row):
    """The peers a server is compared with: all of them, those that see every change on disk
    at once, and those that keep a cache (checked before the runs)."""
    peers = [p for p in PEERS if p in row]
    return {"": peers,
            "fresh_": [p for p in peers if bench.fresh.get(p) is True],
            "cached_": [p for p in peers if bench.fresh.get(p) is False]}


def round_ratios(bench, row, rnd):
    """Each server's ratios to the best peer of round rnd, in requests/s and per CPU-second.
    A ratio is left out when the client bounded the server's run or the best peer's; it is
    kept aside as a bound: at least the ratio when only the server's run was bounded, at
    most when only the best peer's was."""
    for prefix, peers in peer_groups(bench, row).items():
        runs = [row[p]["rounds"][rnd] for p in peers if len(row[p]["rounds"]) > rnd]
        for metric, key in (("rps", "rps_ratio"), ("per_cpu_s", "per_cpu_ratio")):
            best = max(runs, key=lambda r: r[metric], default=None)
            for cell in row.values():
                if len(cell["rounds"]) <= rnd:
                    continue
                r = cell["rounds"][rnd]
                if not (best and best[metric]):
                    r[prefix + key] = None
                    continue
                raw = r[metric] / best[metric]
                mine, theirs = bool(r.get("client_bound")), bool(best.get("client_bound"))
                r[prefix + key] = raw if not (mine or theirs) else None
                if mine != theirs:
                    r[prefix + key + "_bound"] = ["at most", "at least"][mine], raw


SPREAD_KEYS = ("rps", "per_cpu_s", "mbps", "p99_ms", "rss_kib", "pss_kib", "client_share",
               "server_share", "alone_rps", "alone_p99_ms", "p99_vs_alone", "rps_vs_alone",
               "readers_rss_kib") + tuple(
                   prefix + key for prefix in ("", "fresh_", "cached_")
                   for key in ("rps_ratio", "per_cpu_ratio"))


def run_config(bench, server_n, servers, workloads, args):
    server_cpus, client_cpus = split_cpus(server_n)
    label = "server on %d core%s, wrk on %d" % (len(server_cpus), "" if len(server_cpus) == 1
                                                else "s", len(client_cpus))
    print("== %s" % label, file=sys.stderr, flush=True)
    cells = {w.name: {s: {"rounds": []} for s in servers} for w in workloads}
    for rnd in range(args.rounds):
        order = servers[rnd % len(servers):] + servers[:rnd % len(servers)]
        for name in order:
            todo = [w for w in workloads if name != CEILING or w.name in CEILING_WORKLOADS]
            if name == "vellum-nolog":
                todo = [w for w in todo if w.name in ("404-json", "page")]
            proc = None
            for w in todo:
                if proc is None or name == CEILING:
                    if proc:
                        proc.stop()
                    proc = bench.start(name, server_cpus, bench.body_bytes.get(w.name, 0))
                    if name != CEILING and name not in bench.fresh:
                        bench.fresh[name] = bench.check_fresh(proc)
                    if rnd == 0 and name != CEILING:
                        bench.check_bodies(proc, todo)
                    run_wrk(proc.port, w, bench.path(name, w), args.warmup, client_cpus)
                path = bench.path(name, w)
                if w.kind == "slow":
                    r = measure_slow_readers(proc, w, path, args.seconds, client_cpus,
                                             args.slow_readers, args.slow_rate)
                else:
                    r = measure(proc, w, path, args.seconds, client_cpus)
                cells[w.name][name]["rounds"].append(r)
                print("  %s round %d  %-17s %-16s %9.0f req/s %9.0f req/CPU-s  p99 %6.2f ms  "
                      "client %3.0f%%  RSS %6.1f MiB%s%s" % (
                          time.strftime("%H:%M:%S"), rnd + 1, w.name, name, r["rps"],
                          r["per_cpu_s"], r["p99_ms"] or 0, 100 * r["client_share"],
                          r["rss_kib"] / 1024,
                          "  (alone: %.0f req/s, p99 %.2f ms)" % (r["alone_rps"],
                                                                  r["alone_p99_ms"] or 0)
                          if w.kind == "slow" else "",
                          "  (%d socket errors)" % r["errors"] if r["errors"] else ""),
                      file=sys.stderr, flush=True)
                if rnd == 0 and args.syscalls and w.kind == "wrk":
                    r0 = cells[w.name][name]
                    r0["syscalls_per_request"], r0["epoll_waits_per_request"] = count_syscalls(
                        proc, w, path, client_cpus)
                    if args.syscall_detail and name != CEILING:
                        r0["syscall_detail"] = syscall_detail(proc, w, path, client_cpus)
            if proc:
                proc.stop()
    for wname, row in cells.items():
        for rnd in range(args.rounds):
            round_ratios(bench, row, rnd)
        for name in list(row):
            cell = row[name]
            if not cell["rounds"]:
                del row[name]
                continue
            for key in SPREAD_KEYS:
                cell[key] = spread([r.get(key) for r in cell["rounds"]])
            cell["client_bound_rounds"] = sum(1 for r in cell["rounds"] if r.get("client_bound"))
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


def fmt_mib(kib):
    return "%.1f" % (kib / 1024)


def median(cell, key):
    sp = (cell or {}).get(key)
    return sp["median"] if sp else None


def counted_median(cell, key):
    """The median of key over the rounds that the client did not bound."""
    values = [r[key] for r in (cell or {}).get("rounds", [])
              if not r.get("client_bound") and r.get(key) is not None]
    return statistics.median(values) if values else None


def cell_text(cell, key, wname):
    """A server's range of requests/s or requests per CPU-second; GB/s beside the large files;
    a mark where the client bounded a round."""
    if not cell:
        return "–"
    text = fmt_range(cell.get(key), fmt_count)
    if key == "rps" and wname.startswith("file-") and cell.get("mbps"):
        text += " (%s GB/s)" % fmt_range(cell["mbps"], lambda v: "%.1f" % (v / 1000))
    if cell.get("client_bound_rounds"):
        text += " (client-bound %d/%d)" % (cell["client_bound_rounds"], len(cell["rounds"]))
    return text


def syscalls_text(cell):
    v = (cell or {}).get("syscalls_per_request")
    waits = (cell or {}).get("epoll_waits_per_request")
    if v is None:
        return "–"
    return "%.1f" % v if waits is None else "%.1f (%.2f)" % (v, waits)


def config_cores(config):
    return len(config["server_cpus"])


def cores_text(n):
    return "%d core%s" % (n, "" if n == 1 else "s")


def scaling(results, servers):
    """Requests/s of the scaling workloads on each core count (the median of the rounds the
    client did not bound) and the scaling efficiency at the most cores: requests/s there over
    the core count times requests/s on one core."""
    out = {}
    for wname in SCALING:
        rows = {config_cores(c): c["workloads"][wname] for c in results["configs"]
                if wname in c["workloads"]}
        if not rows:
            continue
        top = max(rows)
        per_server = {}
        for s in servers:
            points = {}
            for n, row in sorted(rows.items()):
                cell = row.get(s)
                if cell:
                    points[str(n)] = {"rps": counted_median(cell, "rps"),
                                      "rps_any": median(cell, "rps"),
                                      "client_share": median(cell, "client_share"),
                                      "client_bound_rounds": cell["client_bound_rounds"],
                                      "rounds": len(cell["rounds"])}
            one, most = points.get("1", {}).get("rps"), points.get(str(top), {})
            efficiency, bound = None, None
            if one and most and top > 1:
                if most["rps"]:
                    efficiency = most["rps"] / (top * one)
                elif most["rps_any"]:
                    # The client bounded every run at the most cores: the server did at least
                    # this much.
                    efficiency, bound = most["rps_any"] / (top * one), "at least"
            per_server[s] = {"points": points, "cores": top, "efficiency": efficiency,
                             "bound": bound}
        out[wname] = per_server
    return out


def efficiency_text(r):
    if r["efficiency"] is None:
        return "–"
    return "%s%.2f" % (r["bound"] + " " if r["bound"] else "", r["efficiency"])


def target(what, measured, met):
    return {"what": what, "measured": measured, "met": met}


def ratio_target(config, wname, row, metric, prefix, goal, against):
    cell = row.get("vellum")
    sp = (cell or {}).get(prefix + metric)
    title = "requests/s" if metric == "rps_ratio" else "requests per CPU-second"
    what = "%s, %s, %s: vellum / %s >= %.2f" % (wname, cores_text(config_cores(config)), title,
                                                       against, goal)
    if sp:
        return target(what, "%.2f (rounds %s)" % (sp["median"], fmt_range(sp, fmt_ratio)),
                      sp["median"] >= goal)
    bounds = [r.get(prefix + metric + "_bound") for r in (cell or {}).get("rounds", [])]
    for word, met in (("at least", True), ("at most", False)):
        values = [b[1] for b in bounds if b and b[0] == word]
        if values:
            v = statistics.median(values)
            if (v >= goal) == met:
                return target(what, "%s %.2f (the client bounded %s)" % (
                    word, v, "vellum's runs" if met else "the best peer's runs"), met)
    return target(what, "not counted (the client bounded the runs)", None)


def targets(results):
    """Each target against what the run measured (medians over the counted rounds)."""
    out = []
    fresh = results.get("fresh", {})
    cached = [p for p in PEERS if fresh.get(p) is False]
    for config in results["configs"]:
        for wname, row in config["workloads"].items():
            if "vellum" not in row:
                continue
            present = [p for p in PEERS if p in row]
            for metric in ("rps_ratio", "per_cpu_ratio"):
                caching = [p for p in cached if p in row]
                same = [p for p in present if fresh.get(p)]
                if is_small_file(wname) and (caching or same):
                    # Level within the noise with a peer that may serve old bytes; ahead of
                    # every peer that sees each change at once.
                    if caching:
                        out.append(ratio_target(config, wname, row, metric, "cached_", 0.95,
                                                "best caching peer (%s)" % ", ".join(caching)))
                    if same:
                        out.append(ratio_target(config, wname, row, metric, "fresh_", 1.05,
                                                "best same-freshness peer"))
                elif present:
                    out.append(ratio_target(config, wname, row, metric, "", 1.0, "best peer"))
    for wname, per_server in results.get("scaling", {}).items():
        v = per_server.get("vellum", {})
        peers = {p: r for p, r in per_server.items()
                 if p in PEERS and r["efficiency"] is not None}
        if v.get("efficiency") is None or not peers:
            continue
        best = max(peers, key=lambda p: peers[p]["efficiency"])
        mine, theirs = v["efficiency"], peers[best]["efficiency"]
        met = mine >= theirs
        if v["bound"] and not met or peers[best]["bound"] and met:
            met = None  # a bound that decides nothing
        out.append(target("%s, scaling efficiency at %d cores: vellum >= best peer" % (
            wname, v["cores"]), "%s, best peer %s %s" % (
                efficiency_text(v), best, efficiency_text(peers[best])), met))
    for config in results["configs"]:
        row = config["workloads"].get("page-slow-readers", {})
        cell = row.get("vellum")
        if cell and cell.get("p99_vs_alone"):
            ratio = median(cell, "p99_vs_alone")
            out.append(target("page p99 with %d slow readers, %s: at most 2x alone" % (
                results.get("slow_readers", 0), cores_text(config_cores(config))),
                "%.2fx (%.2f ms / %.2f ms)" % (ratio, median(cell, "p99_ms"),
                                               median(cell, "alone_p99_ms")), ratio <= 2.0))
    for wname, what in (("page-slow-readers", "%d slow readers" % results.get("slow_readers", 0)),
                        ("png-4k-c10k", "10,000 busy connections")):
        for config in results["configs"]:
            row = config["workloads"].get(wname, {})
            peers = {p: median(row[p], "rss_kib") for p in PEERS if p in row}
            if "vellum" not in row or not peers:
                continue
            best = min(peers, key=peers.get)
            mine = median(row["vellum"], "rss_kib")
            pss = {p: median(row[p], "pss_kib") for p in peers}
            best_pss = min(pss, key=pss.get)
            out.append(target(
                "memory with %s, %s: vellum's RSS <= best peer's" % (
                    what, cores_text(config_cores(config))),
                "%s MiB, best peer %s %s MiB (PSS: %s MiB, best %s %s MiB)" % (
                    fmt_mib(mine), best, fmt_mib(peers[best]),
                    fmt_mib(median(row["vellum"], "pss_kib")), best_pss, fmt_mib(pss[best_pss])),
                mine <= peers[best]))
    return out


def targets_table(results):
    rows = results.get("targets", [])
    if not rows:
        return []
    met = sum(1 for t in rows if t["met"])
    missed = sum(1 for t in rows if t["met"] is False)
    out = ["Targets (medians over the rounds the client did not bound): %d met, %d not met, "
           "%d not counted." % (met, missed, len(rows) - met - missed), "",
           "| target | measured | met |", "|---|---|---|"]
    for t in rows:
        out.append("| %s | %s | %s |" % (t["what"], t["measured"],
                                         {True: "yes", False: "**no**", None: "–"}[t["met"]]))
    out.append("")
    return out


def serves_table(results, servers):
    out = ["| server | serves | answers a replaced file's new bytes at once |",
           "|---|---|---|"]
    for s in servers:
        fresh = results.get("fresh", {}).get(s)
        out.append("| %s | %s | %s |" % (s, results["serves"].get(s, ""),
                                         "–" if fresh is None else "yes" if fresh else
                                         "no (serves the old file for a while)"))
    out.append("")
    return out


def scaling_table(results, servers):
    out = []
    for wname, per_server in results.get("scaling", {}).items():
        cores = sorted({int(n) for r in per_server.values() for n in r["points"]})
        if len(cores) < 2:
            continue
        out += ["Core scaling, %s: requests/s (median of the rounds the client did not bound; "
                "wrk's busy share in brackets), and the scaling efficiency at %d cores "
                "(requests/s there / (%d x requests/s on 1 core)):" % (
                    wname, cores[-1], cores[-1]), "",
                "| server | %s | efficiency |" % " | ".join("%d core%s" % (
                    n, "" if n == 1 else "s") for n in cores),
                "|---|%s---:|" % ("---:|" * len(cores))]
        for s in servers:
            r = per_server.get(s)
            if not r:
                continue
            cols = []
            for n in cores:
                pt = r["points"].get(str(n))
                if not pt:
                    cols.append("–")
                    continue
                text = (fmt_count(pt["rps"]) if pt["rps"] is not None else
                        "≥ %s, client-bound" % fmt_count(pt["rps_any"]))
                if pt["client_share"] is not None:
                    text += " (%.0f%%)" % (100 * pt["client_share"])
                cols.append(text)
            out.append("| %s | %s | %s |" % (s, " | ".join(cols), efficiency_text(r)))
        out.append("")
    return out


def summary_tables(config, servers):
    shown = [s for s in servers]
    out = []
    for metric, title in (("rps", "requests/s"), ("per_cpu_s", "requests per server CPU-second")):
        ratio_key = "rps_ratio" if metric == "rps" else "per_cpu_ratio"
        out.append("%s, %s:" % (title[0].upper() + title[1:], config["label"]))
        out.append("")
        out.append("| workload | %s | vellum / best peer | vellum / best same-freshness peer |"
                   % " | ".join(shown))
        out.append("|---|%s---:|---:|" % ("---:|" * len(shown)))
        for wname, row in config["workloads"].items():
            cols = [cell_text(row.get(s), metric, wname) for s in shown]
            v = row.get("vellum")
            out.append("| %s | %s | %s | %s |" % (
                wname, " | ".join(cols), fmt_range(v and v[ratio_key], fmt_ratio),
                fmt_range(v and v["fresh_" + ratio_key], fmt_ratio)))
        out.append("")
    out.append("Peak resident memory of the server's processes during the timed run, MiB (RSS "
               "summed over the processes), %s:" % config["label"])
    out.append("")
    out.append("| workload | %s |" % " | ".join(shown))
    out.append("|---|%s" % ("---:|" * len(shown)))
    for wname, row in config["workloads"].items():
        cols = [fmt_range((row.get(s) or {}).get("rss_kib"), fmt_mib) for s in shown]
        out.append("| %s | %s |" % (wname, " | ".join(cols)))
    out.append("")
    out.append("System calls per request (in brackets: the epoll waits among them), %s:"
               % config["label"])
    out.append("")
    out.append("| workload | %s |" % " | ".join(shown))
    out.append("|---|%s" % ("---:|" * len(shown)))
    for wname, row in config["workloads"].items():
        if any(syscalls_text(row.get(s)) != "–" for s in shown):
            out.append("| %s | %s |" % (wname, " | ".join(syscalls_text(row.get(s))
                                                       for s in shown)))
    out.append("")
    return out


def heavy_tables(results, servers):
    """The slow readers, the 10,000 busy connections and the big file, server by server."""
    out = []
    pct = (lambda v: "%.0f%%" % (100 * v))
    ms = (lambda v: "%.2f" % v)
    for config in results["configs"]:
        row = config["workloads"].get("page-slow-readers")
        if row:
            out += ["The page alone and then with %d slow readers each downloading the 1 MiB "
                    "file at %d KiB/s, on the same start, %s:" % (
                        results.get("slow_readers", 0), results.get("slow_rate", 0) // 1024,
                        config["label"]), "",
                    "| server | page req/s alone | with the readers | p99 ms alone | with the "
                    "readers | p99 with / alone | RSS MiB alone | with the readers | PSS MiB "
                    "with the readers | readers' rate each KiB/s |",
                    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
            for s in servers:
                c = row.get(s)
                if not c:
                    continue
                rates = [r["readers"].get("rate_each", 0) / 1024 for r in c["rounds"]
                         if r.get("readers")]
                alone_rss = spread([r["alone"]["rss_kib"] for r in c["rounds"]])
                out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                    s, fmt_range(c["alone_rps"], fmt_count), fmt_range(c["rps"], fmt_count),
                    fmt_range(c["alone_p99_ms"], ms), fmt_range(c["p99_ms"], ms),
                    fmt_range(c["p99_vs_alone"], fmt_ratio), fmt_range(alone_rss, fmt_mib),
                    fmt_range(c["rss_kib"], fmt_mib), fmt_range(c["pss_kib"], fmt_mib),
                    fmt_range(spread(rates), lambda v: "%.0f" % v)))
            out.append("")
        row = config["workloads"].get("png-4k-c10k")
        if row:
            out += ["10,000 keep-alive connections all sending (the 4 KiB PNG), %s:"
                    % config["label"], "",
                    "| server | req/s | p99 ms | RSS MiB | PSS MiB | wrk busy | socket errors |",
                    "|---|---:|---:|---:|---:|---:|---:|"]
            for s in servers:
                c = row.get(s)
                if c:
                    out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                        s, cell_text(c, "rps", "png-4k-c10k"), fmt_range(c["p99_ms"], ms),
                        fmt_range(c["rss_kib"], fmt_mib), fmt_range(c["pss_kib"], fmt_mib),
                        fmt_range(c["client_share"], pct),
                        "/".join(str(r["errors"]) for r in c["rounds"])))
            out.append("")
        row = config["workloads"].get("file-64m-c64")
        if row:
            out += ["The 64 MiB file to 64 connections, %s:" % config["label"], "",
                    "| server | GB/s | server CPU (cores busy) | RSS MiB | PSS MiB | wrk busy |",
                    "|---|---:|---:|---:|---:|---:|"]
            for s in servers:
                c = row.get(s)
                if c:
                    busy = spread([r["cpu_s"] / results["seconds"] for r in c["rounds"]])
                    out.append("| %s | %s | %s | %s | %s | %s |" % (
                        s, fmt_range(c["mbps"], lambda v: "%.1f" % (v / 1000)),
                        fmt_range(busy, lambda v: "%.2f" % v), fmt_range(c["rss_kib"], fmt_mib),
                        fmt_range(c["pss_kib"], fmt_mib), fmt_range(c["client_share"], pct)))
            out.append("")
    return out


def detail_table(config):
    out = ["All servers, %s (ratios to the best peer of the same round; wrk busy: its threads' "
           "CPU time over their time):" % config["label"], "",
           "| workload | server | requests/s | vs best peer | requests/CPU-s | vs best peer | "
           "p99 ms | peak RSS MiB | wrk busy | syscalls/request |",
           "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for wname, row in config["workloads"].items():
        for name, cell in row.items():
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                wname, name, fmt_range(cell["rps"], fmt_count),
                fmt_range(cell["rps_ratio"], fmt_ratio),
                fmt_range(cell["per_cpu_s"], fmt_count),
                fmt_range(cell["per_cpu_ratio"], fmt_ratio),
                fmt_range(cell["p99_ms"], lambda v: "%.2f" % v),
                fmt_range(cell["rss_kib"], fmt_mib),
                fmt_range(cell["client_share"], lambda v: "%.0f%%" % (100 * v)),
                syscalls_text(cell)))
    out.append("")
    return out


def markdown(results, servers):
    lines = ["Measured %s on %s, commit %s. %d round%s of %d s per workload after a warm-up, "
             "the servers taking turns; ranges are the spread (min-max) over the rounds, ratios "
             "are taken within each round. The peers serve the page and the 404 body as static "
             "files. A round in which wrk's threads were at least %.0f%% busy measured the "
             "client: it is marked client-bound and left out of the ratios. System calls per "
             "request: counted over a separate 1 s run.%s" % (
                 results["date"], results["machine"], results["commit"], results["rounds"],
                 "" if results["rounds"] == 1 else "s", results["seconds"],
                 100 * CLIENT_BOUND_SHARE, " Every server's access log goes to /dev/null." if
                 results.get("access_logs") == "null" else ""), ""]
    lines += serves_table(results, servers)
    lines += targets_table(results)
    lines += scaling_table(results, servers)
    for config in results["configs"]:
        lines += summary_tables(config, servers)
    lines += heavy_tables(results, servers)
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
    """Ratio to the best peer per workload, whiskers over the rounds, one panel per metric for
    the core counts that ran every workload; then the scaling curve: requests/s of the
    scaling workloads on each core count."""
    out_dir = os.path.dirname(os.path.abspath(png))
    full = [c for c in results["configs"] if set(c["workloads"]) - set(SCALING)]
    if not full and results["configs"]:
        full = [max(results["configs"], key=config_cores)]
    panels = []
    for config in full:
        for metric, title in (("rps_ratio", "requests/s"),
                              ("per_cpu_ratio", "requests per server CPU-second")):
            dat = os.path.join(out_dir, "chart-%d-%s.dat" % (config_cores(config), metric))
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
                    bound = (row.get("vellum") or {}).get("client_bound_rounds")
                    f.write("%s%s %s\n" % (wname, "*" if bound else "", " ".join(vals)))
            panels.append(("bars", dat, "%s, ratio to the best peer, %s" % (
                title, config["label"]), top))
    for wname, per_server in results.get("scaling", {}).items():
        cores = sorted({int(n) for r in per_server.values() for n in r["points"]})
        if len(cores) < 2:
            continue
        dat = os.path.join(out_dir, "chart-scaling-%s.dat" % wname)
        top = 0.0
        with open(dat, "w") as f:
            for n in cores:
                vals = []
                for s in servers:
                    pt = per_server.get(s, {}).get("points", {}).get(str(n))
                    v = pt and pt["rps"]
                    top = max(top, v or 0)
                    vals.append("%.1f" % (v / 1000) if v else "NaN")
                f.write("%d %s\n" % (n, " ".join(vals)))
        effs = {s: " (%s)" % efficiency_text(per_server[s]) for s in servers
                if s in per_server and per_server[s]["efficiency"] is not None}
        panels.append(("lines", dat, "scaling, %s: requests/s by server cores (in the key: "
                       "efficiency at %d)" % (wname, cores[-1]), top / 1000, effs))
    if not panels:
        return None
    # Each bar panel is a row of its own; the scaling curves share rows, two by two.
    rows, pending = [], []
    for panel in panels:
        if panel[0] == "bars":
            rows.append([panel])
        else:
            pending.append(panel)
            if len(pending) == 2:
                rows.append(pending)
                pending = []
    if pending:
        rows.append(pending)
    row_px, head_px, foot_px = 380, 70, 40
    width, height = 1440, row_px * len(rows) + head_px + foot_px
    colors = {"vellum": "#c0392b", "nginx": "#2e86c1", "h2o": "#28b463", "lighttpd": "#d4ac0d",
              LIGHTTPD_NOCACHE: "#e67e22", CEILING: "#aaaaaa"}
    peers = [s for s in servers if s in PEERS]
    ours = [s for s in servers if s not in PEERS and s != CEILING]
    serves = "%s render%s the page and the JSON 404; %s serve the same bytes as static files" % (
        ", ".join(ours), "s" if len(ours) == 1 else "", ", ".join(peers))
    if LIGHTTPD_NOCACHE in servers:
        serves += " (%s: lighttpd with its stat cache off)" % LIGHTTPD_NOCACHE
    if CEILING in servers:
        serves += "; ceiling: a constant reply on the same cores, not a server"
    script = ["set terminal pngcairo size %d,%d noenhanced font 'sans,10'" % (width, height),
              "set output '%s'" % png, "set grid ytics",
              "set key top right horizontal font ',9'",
              "set label 98 'bars: ratio to the best peer in the same round, median over the "
              "rounds, whiskers min-max; a run the client bounded is left out (*: it bounded "
              "vellum)' at screen "
              "0.5,%.4f center font ',11'" % (1 - 18.0 / height),
              "set label 97 '%s' at screen 0.5,%.4f center font ',10'" % (
                  serves, 1 - 38.0 / height),
              "set multiplot"]
    placed = []
    for r, row in enumerate(rows):
        for c, panel in enumerate(row):
            placed.append((panel, c / len(row), 1 - (head_px + row_px * (r + 1)) / height,
                           1 / len(row), row_px / height))
    for i, (panel, x, y, w, h) in enumerate(placed):
        kind, dat, title, top = panel[:4]
        script += ["set origin %.4f,%.4f" % (x, y), "set size %.4f,%.4f" % (w, h),
                   "set title '%s'" % title]
        plots = []
        if kind == "bars":
            script += ["set style data histograms", "set style histogram errorbars gap 2 lw 1",
                       "set style fill solid 0.85 border -1", "set xtics rotate by -20 nomirror",
                       "unset logscale x", "set xrange [*:*]", "set ylabel 'ratio'",
                       "set yrange [0:%.3f]" % (top * 1.18)]
            for j, s in enumerate(servers):
                c = 2 + 3 * j
                plots.append("'%s' using %d:%d:%d%s title '%s' lc rgb '%s'" % (
                    dat, c, c + 1, c + 2, ":xtic(1)" if j == 0 else "", s,
                    colors.get(s, "#884ea0")))
            plots.append("1 with lines lc rgb 'black' dt 2 notitle")
        else:
            script += ["set style data linespoints", "set xtics (1, 2, 4, 8) norotate",
                       "set logscale x 2", "set xrange [0.9:9]", "set ylabel 'k requests/s'",
                       "set yrange [0:%.3f]" % (top * 1.18)]
            for j, s in enumerate(servers):
                plots.append("'%s' using 1:%d title '%s%s' lw 2 pt 7 lc rgb '%s'" % (
                    dat, 2 + j, s, panel[4].get(s, ""), colors.get(s, "#884ea0")))
        if i == len(placed) - 1:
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
                    help="comma-separated (default: vellum, every --also, %s)" % ", ".join(PEERS))
    ap.add_argument("--workloads", "--only", default="", help="comma-separated workload names ("
                    + ", ".join(w.name for w in WORKLOADS) + "), or none")
    ap.add_argument("--cores", default="",
                    help="server core counts to run (default 8,4,2,1; quick: 8)")
    ap.add_argument("--full-cores", default="8",
                    help="the core counts that run every workload; the others run only %s "
                    "(default 8)" % " and ".join(SCALING))
    ap.add_argument("--slow-readers", type=int, default=1000,
                    help="slow readers beside the page in page-slow-readers (default 1000)")
    ap.add_argument("--slow-rate", type=int, default=64 * 1024,
                    help="bytes a second each slow reader reads (default 65536)")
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
                    help="1 round of 2 s, 8 cores only, no idle or hostile measurement")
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
    args.cores = args.cores or ("8" if args.quick else "8,4,2,1")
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
            if not shutil.which(peer_binary(s)):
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
        if s in PEERS and not shutil.which(peer_binary(s)):
            ap.error("%s is not installed (scripts/install-deps)" % peer_binary(s))
    workloads = WORKLOADS
    if args.workloads == "none":
        workloads = []  # only the memory measurements
    elif args.workloads:
        keep = args.workloads.split(",")
        unknown = set(keep) - {w.name for w in WORKLOADS}
        if unknown:
            ap.error("unknown workload %s" % ", ".join(sorted(unknown)))
        workloads = [w for w in WORKLOADS if w.name in keep]
    full_cores = {int(c) for c in args.full_cores.split(",") if c}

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
        sizes = {"/nothing": len(not_found), "/": len(page), "/images/bench.png": 4096,
                 "/css/bench.css": 2048, "/images/large.bin": 1 << 20,
                 "/images/huge.bin": 64 << 20}
        bench.body_bytes = {w.name: sizes[w.vellum_path] for w in WORKLOADS}
        # vellum keeps a small file's bytes only once the file has been left alone for two
        # seconds; files younger than that are read for every reply, so none is measured so.
        time.sleep(max(0.0, bench.site_made + 2.1 - time.time()))

        results = {"date": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"),
                   "machine": machine_name(), "commit": args.commit or git_commit(args.vellum),
                   "rounds": args.rounds, "seconds": args.seconds, "servers": servers,
                   "serves": {s: SERVES.get(s, "vellum build") for s in servers},
                   "configs": [], "idle": {}, "idle_count": args.idle, "hostile": {},
                   "access_logs": args.access_logs, "fresh": bench.fresh,
                   "slow_readers": args.slow_readers, "slow_rate": args.slow_rate}
        for n in [int(c) for c in args.cores.split(",") if c]:
            todo = [w for w in workloads if n in full_cores or w.name in SCALING]
            if todo:
                results["configs"].append(run_config(bench, n, servers, todo, args))

        server_cpus = split_cpus(8)[0]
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
    # The report starts with the most cores, whatever order the runs took.
    results["configs"].sort(key=config_cores, reverse=True)
    results["scaling"] = scaling(results, servers)
    results["targets"] = targets(results)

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
