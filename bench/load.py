#!/usr/bin/env python3
"""Load benchmark: vellum side by side with two reference static servers on loopback.

Every workload runs against every server in turn in one run, the server pinned to its own
cores and wrk on the others. Prints one table (requests/s, p50/p99 latency, server CPU
seconds, ratio to the best peer), measures idle keep-alive connections, and writes
results.json, results.md and a chart to the output folder.

Run inside a private network namespace (bench/run-all does that), since vellum's port is fixed.
"""
import argparse
import datetime
import json
import os
import platform
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VELLUM_PORT = 5000
NGINX_PORT = 8081
LIGHTTPD_PORT = 8082


def cpus():
    return sorted(os.sched_getaffinity(0))


def split_cpus():
    all_cpus = cpus()
    n = len(all_cpus)
    server_n = 4 if n >= 8 else max(1, n // 2)
    return all_cpus[:server_n], all_cpus[server_n:] or all_cpus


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
    # What the peers serve where vellum answers its 24-byte JSON 404.
    with open(os.path.join(site, "small.json"), "w") as f:
        f.write('{"message":"Not Found"}\n')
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
    def __init__(self, name, argv, cwd, server_cpus, log_dir, port):
        self.name = name
        self.port = port
        out = open(os.path.join(log_dir, name + ".stdout"), "wb")
        self.proc = subprocess.Popen(
            ["taskset", "-c", ",".join(map(str, server_cpus))] + argv, cwd=cwd,
            stdout=out, stderr=subprocess.STDOUT, env=dict(os.environ, PWD=cwd),
            start_new_session=True)
        if not wait_port(port):
            raise RuntimeError("%s did not start; see %s.stdout" % (name, name))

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


def start_vellum(binary, name, site, server_cpus, log_dir):
    return Proc(name, [os.path.abspath(binary)], site, server_cpus, log_dir, VELLUM_PORT)


def start_nginx(site, tmp, server_cpus, log_dir):
    conf = os.path.join(tmp, "nginx.conf")
    with open(conf, "w") as f:
        f.write("""
worker_processes %d;
daemon off;
pid %s/nginx.pid;
error_log %s/nginx.error.log;
events { worker_connections 20000; }
http {
  include /etc/nginx/mime.types;
  access_log %s/nginx.access.log;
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
""" % (len(server_cpus), tmp, log_dir, log_dir, tmp, NGINX_PORT, site))
    return Proc("nginx", ["nginx", "-c", conf, "-p", tmp], site, server_cpus, log_dir, NGINX_PORT)


def start_lighttpd(site, tmp, server_cpus, log_dir):
    conf = os.path.join(tmp, "lighttpd.conf")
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
accesslog.filename = "%s/lighttpd.access.log"
index-file.names = ("index.html")
mimetype.assign = (".png" => "image/png", ".css" => "text/css; charset=utf-8",
                   ".html" => "text/html; charset=UTF-8", ".json" => "application/json",
                   ".bin" => "application/octet-stream", ".svg" => "image/svg+xml")
""" % (site, LIGHTTPD_PORT, len(server_cpus), log_dir, log_dir))
    return Proc("lighttpd", ["lighttpd", "-D", "-f", conf], site, server_cpus, log_dir,
                LIGHTTPD_PORT)


def parse_duration_ms(text):
    m = re.match(r"([\d.]+)(us|ms|s|m)", text)
    if not m:
        return None
    value, unit = float(m.group(1)), m.group(2)
    return value * {"us": 0.001, "ms": 1, "s": 1000, "m": 60000}[unit]


def parse_bytes(text):
    m = re.match(r"([\d.]+)([KMG]?B)", text)
    return float(m.group(1)) * {"B": 1, "KB": 1 << 10, "MB": 1 << 20, "GB": 1 << 30}[m.group(2)]


def run_wrk(port, path, conns, seconds, client_cpus):
    threads = max(1, min(len(client_cpus), conns, 8))
    argv = ["taskset", "-c", ",".join(map(str, client_cpus)), "wrk", "-t%d" % threads,
            "-c%d" % conns, "-d%ds" % seconds, "--latency", "http://127.0.0.1:%d%s" % (port, path)]
    out = subprocess.run(argv, capture_output=True, text=True).stdout
    result = {"rps": 0.0, "p50_ms": None, "p99_ms": None, "mbps": 0.0, "errors": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if m:
        result["rps"] = float(m.group(1))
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
    return result


def measure(proc, path, conns, seconds, client_cpus):
    run_wrk(proc.port, path, conns, 2, client_cpus)  # warm-up
    cpu0 = proc.cpu_seconds()
    result = run_wrk(proc.port, path, conns, seconds, client_cpus)
    result["cpu_s"] = proc.cpu_seconds() - cpu0
    return result


def measure_idle(proc, count):
    base = proc.rss_kib()
    socks = []
    try:
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", proc.port), timeout=5)
            socks.append(s)
        # One request on each would allocate request buffers; idle means never used, plus a
        # second batch that made one request and then went quiet.
        time.sleep(1.0)
        rss = proc.rss_kib()
        t0 = time.time()
        fetch(proc.port, "/small.json" if proc.name != "vellum" else "/nothing")
        answer_ms = (time.time() - t0) * 1000
    finally:
        for s in socks:
            s.close()
    return {"kib_per_conn": (rss - base) / count, "answer_ms": answer_ms}


def ms(value):
    return "-" if value is None else "%.3f" % value


def chart(results, out_dir, title):
    dat = os.path.join(out_dir, "chart.dat")
    servers = ["vellum", "nginx", "lighttpd"]
    workloads = [w for w in results["workloads"]]
    with open(dat, "w") as f:
        f.write("workload " + " ".join(servers) + "\n")
        for w in workloads:
            row = results["workloads"][w]
            f.write("%s %s\n" % (w, " ".join("%.0f" % row.get(s, {}).get("rps", 0) for s in servers)))
    png = os.path.join(out_dir, "chart.png")
    script = """
set terminal pngcairo size 1100,500 noenhanced
set output '%s'
set title '%s'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set ylabel 'requests/s'
set yrange [0:*]
set key top right
set xtics rotate by -20
plot '%s' using 2:xtic(1) title columnheader(2), '' using 3 title columnheader(3), '' using 4 title columnheader(4)
""" % (png, title.replace("'", ""), dat)
    r = subprocess.run(["gnuplot"], input=script, text=True, capture_output=True)
    if r.returncode != 0:
        r = subprocess.run(["gnuplot"], input=script.replace("pngcairo", "png"), text=True,
                           capture_output=True)
    return png if r.returncode == 0 else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vellum", required=True)
    ap.add_argument("--vellum-nolog", default="")
    ap.add_argument("--out", default=os.path.join(ROOT, "bench", "results"))
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--only", default="", help="comma-separated workload names")
    args = ap.parse_args()

    server_cpus, client_cpus = split_cpus()
    os.makedirs(args.out, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="vellum-bench-")
    os.chmod(tmp, 0o755)  # the peers' workers may run as another user
    log_dir = os.path.join(tmp, "logs")
    os.makedirs(log_dir)
    site = make_site(tmp)

    # The peers serve the page as vellum renders it, as a static file.
    v = start_vellum(args.vellum, "vellum", site, server_cpus, log_dir)
    _, page = fetch(VELLUM_PORT, "/")
    v.stop()
    with open(os.path.join(site, "index.html"), "wb") as f:
        f.write(page)

    workloads = [
        # name, vellum path, peer path, connections
        ("404-json", "/nothing", "/small.json", 64),
        ("page", "/", "/index.html", 64),
        ("png-4k-c64", "/images/bench.png", "/images/bench.png", 64),
        ("png-4k-c256", "/images/bench.png", "/images/bench.png", 256),
        ("css-2k-c64", "/css/bench.css", "/css/bench.css", 64),
        ("css-2k-c256", "/css/bench.css", "/css/bench.css", 256),
        ("file-1m-c16", "/images/large.bin", "/images/large.bin", 16),
    ]
    if args.only:
        keep = set(args.only.split(","))
        workloads = [w for w in workloads if w[0] in keep]

    starters = [
        ("vellum", lambda: start_vellum(args.vellum, "vellum", site, server_cpus, log_dir)),
        ("nginx", lambda: start_nginx(site, tmp, server_cpus, log_dir)),
        ("lighttpd", lambda: start_lighttpd(site, tmp, server_cpus, log_dir)),
    ]
    if args.vellum_nolog and os.path.exists(args.vellum_nolog):
        starters.insert(1, ("vellum-nolog",
                            lambda: start_vellum(args.vellum_nolog, "vellum-nolog", site,
                                                 server_cpus, log_dir)))

    results = {"date": datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M UTC"),
               "machine": "%s, %d CPUs (server on %d, wrk on %d)" % (
                   platform.machine(), len(cpus()), len(server_cpus), len(client_cpus)),
               "workloads": {}, "idle": {}}
    for name, start in starters:
        proc = start()
        try:
            for wname, vpath, ppath, conns in workloads:
                path = vpath if name.startswith("vellum") else ppath
                if name == "vellum-nolog" and wname not in ("404-json", "page"):
                    continue
                r = measure(proc, path, conns, args.seconds, client_cpus)
                results["workloads"].setdefault(wname, {})[name] = r
                print("%-12s %-10s %10.0f req/s  p99 %s ms" % (wname, name, r["rps"], r["p99_ms"]),
                      file=sys.stderr, flush=True)
            if args.idle and name != "vellum-nolog":
                results["idle"][name] = measure_idle(proc, args.idle)
        finally:
            proc.stop()

    lines = ["| workload | server | requests/s | MB/s | p50 ms | p99 ms | server CPU s | vs best peer |",
             "|---|---|---:|---:|---:|---:|---:|---:|"]
    for wname, row in results["workloads"].items():
        best = max((row[p]["rps"] for p in ("nginx", "lighttpd") if p in row), default=0)
        for server, r in row.items():
            ratio = r["rps"] / best if best else 0
            lines.append("| %s | %s | %.0f | %.1f | %s | %s | %.1f | %.2fx |" % (
                wname, server, r["rps"], r["mbps"], ms(r["p50_ms"]), ms(r["p99_ms"]), r["cpu_s"],
                ratio))
    lines.append("")
    lines.append("| idle keep-alive connections (%d) | KiB per connection | answer while idle (ms) |"
                 % args.idle)
    lines.append("|---|---:|---:|")
    for server, r in results["idle"].items():
        lines.append("| %s | %.2f | %.1f |" % (server, r["kib_per_conn"], r["answer_ms"]))
    table = "\n".join(lines)
    print("\n%s, %s\n" % (results["date"], results["machine"]))
    print(table)
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write("Measured %s on %s.\n\n%s\n" % (results["date"], results["machine"], table))
    png = chart(results, args.out, "requests/s, %s, %s" % (results["date"], results["machine"]))
    if png:
        print("\nchart: %s" % png)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
