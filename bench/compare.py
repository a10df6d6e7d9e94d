#!/usr/bin/env python3
"""Side by side: vellum in two load-benchmark runs (results.json of bench/load.py), beside the
peers of the later run. Prints markdown tables: requests/s, requests per server CPU-second and
system calls per request for each core configuration, idle and hostile-head memory.

    bench/compare.py before/results.json after/results.json
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import load  # noqa: E402  (the formatting of load.py's own tables)


def config_tables(before, after, servers):
    others = [s for s in servers if s != "vellum"]
    out = []
    for key, ratio_key, title in (("rps", "rps_ratio", "Requests/s"),
                                  ("per_cpu_s", "per_cpu_ratio",
                                   "Requests per server CPU-second")):
        out += ["%s, %s:" % (title, after["label"]), "",
                "| workload | vellum before | vellum after | %s | vellum / best peer, before | "
                "after |" % " | ".join(others),
                "|---|---:|---:|%s---:|---:|" % ("---:|" * len(others))]
        for wname, row in after["workloads"].items():
            old = before["workloads"].get(wname, {}).get("vellum")
            new = row.get("vellum")
            out.append("| %s | %s | %s | %s | %s | %s |" % (
                wname, load.cell_text(old, key, wname), load.cell_text(new, key, wname),
                " | ".join(load.cell_text(row.get(s), key, wname) for s in others),
                load.fmt_range(old and old.get(ratio_key), load.fmt_ratio),
                load.fmt_range(new and new.get(ratio_key), load.fmt_ratio)))
        out.append("")
    out += ["System calls per request, %s:" % after["label"], "",
            "| workload | vellum before | vellum after | %s |" % " | ".join(others),
            "|---|---:|---:|%s" % ("---:|" * len(others))]
    for wname, row in after["workloads"].items():
        old = before["workloads"].get(wname, {}).get("vellum")
        out.append("| %s | %s | %s | %s |" % (
            wname, load.syscalls_text(old), load.syscalls_text(row.get("vellum")),
            " | ".join(load.syscalls_text(row.get(s)) for s in others)))
    out.append("")
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench/compare.py BEFORE.json AFTER.json")
    with open(sys.argv[1]) as f:
        before = json.load(f)
    with open(sys.argv[2]) as f:
        after = json.load(f)
    out = ["Before: %s, commit %s. After: %s, commit %s. Both on %s; %d round(s) of %d s per "
           "workload, the servers taking turns; ranges are the spread over the rounds, ratios "
           "are taken within each round; the peers' figures are the later run's." % (
               before["date"], before["commit"], after["date"], after["commit"],
               after["machine"], after["rounds"], after["seconds"]), ""]
    old_configs = {c["label"]: c for c in before["configs"]}
    for config in after["configs"]:
        if config["label"] in old_configs:
            out += config_tables(old_configs[config["label"]], config, after["servers"])
    if after.get("idle"):
        out += ["Idle keep-alive connections (%d), KiB each, never used / after one request "
                "each:" % after["idle_count"], "",
                "| server | before | after |", "|---|---:|---:|"]

        def idle_text(r):
            if not r:
                return "–"
            used = r.get("kib_per_conn_used")
            return "%.2f / %s" % (r["kib_per_conn"], "–" if used is None else "%.2f" % used)
        for name, r in after["idle"].items():
            out.append("| %s | %s | %s |" % (name, idle_text(before.get("idle", {}).get(name)),
                                             idle_text(r)))
        out.append("")
    if after.get("hostile"):
        out += ["vellum's resident memory with connections that hold a hostile head, MiB per "
                "connection (per byte of head):", "",
                "| head | connections | head bytes | before | after |", "|---|---:|---:|---:|---:|"]
        for key, r in after["hostile"].items():
            if not key.startswith("vellum:"):
                continue
            old = before.get("hostile", {}).get(key)
            what = ("%d tiny fields, body announced, never sent" % r["items"]
                    if key.endswith(":fields") else "Range with %d ranges, reply never read"
                    % r["items"])

            def text(x):
                return "–" if not x else "%.2f (%.2f)" % (x["kib_per_conn"] / 1024,
                                                         x["per_head_byte"])
            out.append("| %s | %d | %d | %s | %s |" % (what, r["connections"], r["head_bytes"],
                                                      text(old), text(r)))
        out.append("")
    print("\n".join(out))


if __name__ == "__main__":
    main()
