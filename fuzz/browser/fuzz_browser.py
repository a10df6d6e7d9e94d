"""A browser-differential fuzzer for vellum's contextual escaping.

    fuzz/browser/fuzz_browser.py [--seed N] [--seconds N] [--workers N] [--values N]
                                 [--findings FILE] [--case N]

Each case is a template drawn from the grammar (grammar.py) with the seed and the case's
number, so a seed gives the same cases in the same order however many workers share them
(worker k takes cases k, k + workers, ...). A case is rendered by the real vellum once with
a benign value in every slot and once for each of a few hostile values; each page is loaded
in headless Chromium, focused, hovered and clicked. A finding is a hostile value whose
script ran, one that changed the page's structure, or one that stopped a script that ran to
its end with the benign value; each is confirmed, shrunk and reported (and appended to
--findings as a section). A template that vellum refuses is an over-refusal when the
browser shows every slot in a place where some escaping is safe (refusals.py).

Every worker runs in a network namespace of its own (tests/e2e/in_netns), with its own
vellum on port 5000 and its own browser. The exit status is 1 when anything was found.
--case N runs that one case and prints what each render did.
"""
import argparse
import collections
import datetime
import html
import html.parser
import json
import os
import random
import re
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import grammar  # noqa: E402
import payloads  # noqa: E402
import refusals  # noqa: E402
import shrink  # noqa: E402

IN_NETNS = os.path.join(HERE, "../../tests/e2e/in_netns")
KEYWORDS_BEFORE_SLASH = ("return|typeof|in|do|if|case|delete|void|else|throw|instanceof|new|of|"
                       "yield|await|default|extends|this|try|finally|break|continue|let|async|"
                       "get|static")


def case_inputs(seed, case, values):
    rng = random.Random("%d:%d" % (seed, case))
    tree = grammar.generate(rng)
    return tree, [payloads.fill(payloads.hostile(rng)) for _ in range(values)]


def slot_paths(tree):
    """The places of the slots, by the last productions around them: findings whose places
    include an earlier finding's are taken for the same and not shrunk again."""
    return frozenset("/".join(s.path.split("/")[-3:]) for s in grammar.slots(tree))


def row_template(tree):
    """The body as a table row writes it: "{V}" for a slot, "{C}" for a template comment."""
    out = []
    for leaf in grammar.flatten(tree):
        if isinstance(leaf, grammar.Slot):
            out.append("{V}")
        elif isinstance(leaf, grammar.Cut):
            out.append("{C}")
        elif isinstance(leaf, grammar.Action):
            out.append(leaf.text)
        else:
            out.append(leaf)
    return "".join(out)


class Worker:
    def __init__(self, args, deadline):
        import oracle  # needs the namespace's port, so imported by the worker only
        self.oracle_mod = oracle
        self.o = oracle.Oracle()
        self.args = args
        self.deadline = deadline
        self.known = []  # [kind, slot paths, finding]
        self.stats = collections.Counter()
        self.refusal_messages = collections.Counter()
        self.over_messages = collections.Counter()
        self.over_refusals = []

    def emit(self, kind, data):
        print(json.dumps({kind: data}), flush=True)

    def run(self):
        case = self.args.worker
        try:
            while time.time() < self.deadline:
                self.one(case)
                case += self.args.workers
        finally:
            self.o.close()
        self.emit("stats", {"counts": dict(self.stats), "messages": dict(self.refusal_messages),
                            "over_messages": dict(self.over_messages),
                            "over_refusals": self.over_refusals[:20],
                            "pages": self.o.pages})

    def one(self, case):
        o = self.oracle_mod
        tree, values = case_inputs(self.args.seed, case, self.args.values)
        try:
            benign = self.o.render(tree, payloads.BENIGN)
            self.stats["templates"] += 1
            if benign.status == -1:
                self.stats["templates that did not parse"] += 1
                self.emit("error", {"case": case, "error": benign.error[:300]})
                return
            if benign.status != 200:
                self.refused(case, tree, benign)
                return
            if benign.hostile_reports():
                self.stats["noisy templates"] += 1
                return
            for value in values:
                if time.time() >= self.deadline:
                    return
                hostile = self.o.render(tree, value)
                self.stats["values"] += 1
                if hostile.status != 200:
                    self.stats["values refused"] += 1
                    continue
                kind = o.verdict(benign, hostile)
                if kind:
                    self.finding(case, tree, value, kind)
        except Exception as e:  # a browser that hung or died: start a new one, go on
            self.stats["errors"] += 1
            self.emit("error", {"case": case, "error": "%s: %s" % (type(e).__name__, e)})
            self.o.restart_browser()

    def refused(self, case, tree, benign):
        self.stats["refused"] += 1
        message = refusals.message_class(benign.error)
        self.refusal_messages[message] += 1
        _, located = self.o.render(tree, payloads.BENIGN, plain=True)
        verdict = refusals.classify(located, len(grammar.slots(tree)))
        self.stats["refused " + verdict] += 1
        if verdict == "escapable":
            self.over_messages[message] += 1
            self.over_refusals.append({"case": case, "template": row_template(tree),
                                       "error": benign.error})

    def reproduces(self, tree, value, kind, hard_deadline):
        if time.time() > hard_deadline:
            raise shrink.Budget()
        o = self.oracle_mod
        benign = self.o.render(tree, payloads.BENIGN, load=(kind != "ran"))
        if benign.status != 200:
            return False
        hostile = self.o.render(tree, value)
        if hostile.status != 200:
            return False
        if kind == "ran":
            return bool(hostile.hostile_reports())
        return not benign.hostile_reports() and o.verdict(benign, hostile) == kind

    def finding(self, case, tree, value, kind):
        self.stats["raw findings"] += 1
        paths = slot_paths(tree)
        for known in self.known:
            if known[0] == kind and known[1] <= paths:
                self.stats["raw findings like an earlier one"] += 1
                return
        if not self.reproduces(tree, value, kind, float("inf")):
            self.stats["findings that did not repeat"] += 1
            return
        # Shrinking may run past the end of the run, by --shrink-seconds at most.
        hard = self.deadline + self.args.shrink_seconds
        try:
            small, small_value, checks = shrink.shrink(
                tree, value, lambda t, v: self.reproduces(t, v, kind, hard))
        except Exception as e:  # a browser that failed while shrinking: report it unshrunk
            self.emit("error", {"case": case, "error": "shrinking: %s: %s" % (type(e).__name__, e)})
            self.o.restart_browser()
            small, small_value, checks = tree, value, 0
        o = self.oracle_mod
        benign = self.o.render(small, payloads.BENIGN)
        hostile = self.o.render(small, small_value)
        if benign.status != 200 or hostile.status != 200 or o.verdict(benign, hostile) != kind:
            small, small_value = tree, value  # the shrunk case did not repeat: keep the original
            benign = self.o.render(small, payloads.BENIGN)
            hostile = self.o.render(small, small_value)
        record = {
            "kind": kind, "seed": self.args.seed, "case": case, "checks": checks,
            "template": row_template(small), "value": small_value,
            "original_template": row_template(tree), "original_value": value,
            "what": o.describe(kind, benign, hostile) if hostile.reports is not None else kind,
            "page": hostile.body[len(o.HEAD):len(hostile.body) - len(o.TAIL)]
            if hostile.body.startswith(o.HEAD) else hostile.body,
        }
        self.known.append([kind, slot_paths(small), record])
        self.stats["findings"] += 1
        self.emit("finding", record)


class _Tags(html.parser.HTMLParser):
    duplicate = False

    def handle_starttag(self, tag, attrs):
        names = [n for n, _ in attrs]
        self.duplicate |= len(names) != len(set(names))


def has_duplicate_attribute(template):
    p = _Tags()
    p.feed(template)
    return p.duplicate


def fault_class(f):
    """Which class of escaping faults seen so far a finding looks like, read off its template
    (a guess, for the reader of the findings)."""
    t = html.unescape(f["template"]).lower()
    if re.search(r"<(xmp|iframe|noembed|noframes|noscript|plaintext)[\s>]", t):
        return "raw-text elements"
    if re.search(r"/[a-z]*u[a-z]*\b", t) and "-" in f["value"]:
        return "a regular expression with the u flag refuses the escape \\-"
    if has_duplicate_attribute(f["template"]):
        return "duplicate attributes"
    word = r"(?:\.|\?\.|[{,]\s*)(?:%s)\b[^/;]*/" % KEYWORDS_BEFORE_SLASH
    if re.search(word, t) or re.search(r"\b(of|new|extends|default|await|yield)\s*/", t):
        return "the word before a \"/\" in a script"
    if re.search(r"\)\s*/", t):
        return "after \")\" either reading holds, and the value is not kept as data"
    return ""


def write_findings(path, findings, revision, summary, messages, over, over_messages=None):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    new = not os.path.exists(path)
    with open(path, "a") as f:
        if new:
            f.write("# Findings of the browser-differential fuzzer (fuzz/browser/)\n\n"
                    "Each section: a template body (\"{V}\" is where the value is printed, as a "
                    "string constant; \"{C}\" a template comment), the value, what the browser did, "
                    "and the seed and case that found it (fuzz/browser/fuzz_browser.py --seed S "
                    "--case N runs it again).\n")
        f.write("\n# Run of %s on %s: seed %d, %d workers, %.0f s\n\n"
                % (now, revision, summary["seed"], summary["workers"], summary["seconds"]))
        f.write("%d templates, %d hostile values (%d pages); %d findings (%d before shrinking and "
                "merging); %d templates refused, %d of them over-refusals (rate %.1f%% of all "
                "templates), %d where no escaping is safe, %d undecided.\n\n"
                % (summary["templates"], summary["hostile values"], summary["pages"],
                   summary["findings"], summary["raw findings"], summary["refused"],
                   summary["over-refused"], 100 * summary["over-refusal rate"],
                   summary["refused where no escaping is safe"], summary["refused, undecided"]))
        if messages:
            f.write("Refusals by message (refused templates, of them over-refusals):\n\n")
            over_messages = collections.Counter(over_messages or {})
            for m, n in collections.Counter(messages).most_common():
                f.write("- %d, %d: %s\n" % (n, over_messages[m], m))
            f.write("\n")
        if over:
            f.write("Some over-refused templates:\n\n")
            for ex in over[:6]:
                f.write("- case %d: `%s`\n  (%s)\n" % (ex["case"], json.dumps(ex["template"]),
                                                     ex["error"][:200]))
        for f_ in findings:
            label = fault_class(f_)
            f.write("\n## %s: %s%s\n\n" % (f_["kind"], f_["what"][:100],
                                           (" [like: %s]" % label) if label else ""))
            f.write("- found %s on %s, seed %d, case %d (shrunk in %d renders)\n"
                    % (now, revision, f_["seed"], f_["case"], f_["checks"]))
            f.write("- template:\n\n```html\n%s\n```\n\n" % f_["template"])
            f.write("- value (JSON): `%s`\n" % json.dumps(f_["value"]))
            f.write("- what happened: %s\n" % f_["what"])
            f.write("- page vellum wrote (body):\n\n```html\n%s\n```\n" % f_["page"])


def revision():
    try:
        return subprocess.run(["git", "-C", HERE, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "?"


def run_workers(args):
    start = time.time()
    cmd = [IN_NETNS, sys.executable, os.path.abspath(__file__), "--seed", str(args.seed),
           "--seconds", str(args.seconds), "--workers", str(args.workers),
           "--values", str(args.values), "--shrink-seconds", str(args.shrink_seconds)]
    procs = [subprocess.Popen(cmd + ["--worker", str(k)], stdout=subprocess.PIPE, text=True)
             for k in range(args.workers)]
    findings, stats, messages, over, errors = [], collections.Counter(), collections.Counter(), [], []
    over_messages = collections.Counter()
    pages = 0
    for p in procs:
        for line in p.stdout:
            msg = json.loads(line)
            if "finding" in msg:
                findings.append(msg["finding"])
                print("finding (%s) in case %d: %s" % (msg["finding"]["kind"], msg["finding"]["case"],
                                                      json.dumps(msg["finding"]["template"])[:160]),
                      flush=True)
            elif "stats" in msg:
                stats.update(msg["stats"]["counts"])
                messages.update(msg["stats"]["messages"])
                over_messages.update(msg["stats"]["over_messages"])
                over += msg["stats"]["over_refusals"]
                pages += msg["stats"]["pages"]
            elif "error" in msg:
                errors.append(msg["error"])
        p.wait()
        if p.returncode != 0:
            stats["workers failed"] += 1
    # One section per distinct shrunk case.
    unique, seen = [], set()
    for f in findings:
        key = (f["kind"], f["template"], f["value"])
        if key not in seen:
            seen.add(key)
            unique.append(f)
    summary = {
        "seed": args.seed, "workers": args.workers, "seconds": round(time.time() - start, 1),
        "templates": stats["templates"], "hostile values": stats["values"], "pages": pages,
        "refused": stats["refused"], "over-refused": stats["refused escapable"],
        "refused where no escaping is safe": stats["refused unsafe"],
        "refused, undecided": stats["refused unknown"],
        "over-refusal rate": round(stats["refused escapable"] / max(1, stats["templates"]), 4),
        "raw findings": stats["raw findings"], "findings": len(unique),
        "errors": stats["errors"], "other": {k: v for k, v in stats.items() if k not in (
            "templates", "values", "refused", "refused escapable", "refused unsafe",
            "refused unknown", "raw findings", "errors", "findings")},
    }
    if args.findings:
        write_findings(args.findings, unique, revision(), summary, messages, over, over_messages)
    print(json.dumps(summary, indent=1))
    print("refusals by message (of them over-refusals):")
    for m, n in messages.most_common(12):
        print("  %5d %5d  %s" % (n, over_messages[m], m))
    for ex in over[:8]:
        print("over-refusal, case %d: %s\n    %s" % (ex["case"], json.dumps(ex["template"])[:200],
                                                   ex["error"][:200]))
    for e in errors[:5]:
        print("error:", e)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"summary": summary, "messages": messages, "over_messages": over_messages,
                       "over_refusals": over,
                       "findings": unique}, f, indent=1)
    return 1 if unique or stats["workers failed"] else 0


def run_case(args):
    import oracle
    tree, values = case_inputs(args.seed, args.case, args.values)
    o = oracle.Oracle()
    try:
        print("template:", json.dumps(row_template(tree)))
        benign = o.render(tree, payloads.BENIGN)
        print("benign: status %d %s reports %s" % (benign.status, benign.error, benign.reports))
        found = 0
        for value in values if benign.status == 200 else []:
            hostile = o.render(tree, value)
            kind = oracle.verdict(benign, hostile) if hostile.status == 200 else None
            found += bool(kind)
            print("value %s: status %d reports %s -> %s" % (
                json.dumps(value), hostile.status, hostile.reports,
                oracle.describe(kind, benign, hostile) if kind else "nothing"))
        return 1 if found else 0
    finally:
        o.close()


def survey(args):
    """Renders the benign value of cases 0 to N-1 and sorts the refused ones: how many of a
    fixed set of templates one build refuses, to compare builds."""
    import oracle
    o = oracle.Oracle()
    counts, messages, over_messages = collections.Counter(), collections.Counter(), collections.Counter()
    try:
        for case in range(args.survey):
            tree, _ = case_inputs(args.seed, case, args.values)
            benign = o.render(tree, payloads.BENIGN, load=False)
            counts["templates"] += 1
            if benign.status == 200:
                continue
            counts["refused"] += 1
            message = refusals.message_class(benign.error)
            messages[message] += 1
            _, located = o.render(tree, payloads.BENIGN, plain=True)
            verdict = refusals.classify(located, len(grammar.slots(tree)))
            counts["refused " + verdict] += 1
            if verdict == "escapable":
                over_messages[message] += 1
    finally:
        o.close()
    print(json.dumps({"counts": counts, "over-refusal rate": round(
        counts["refused escapable"] / max(1, counts["templates"]), 4)}, indent=1))
    for m, n in messages.most_common():
        print("  %5d %5d  %s" % (n, over_messages[m], m))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--values", type=int, default=4, help="hostile values per template")
    ap.add_argument("--shrink-seconds", type=float, default=60,
                    help="how long past the end a finding may still be shrunk")
    ap.add_argument("--findings", help="a Markdown file to append the findings to")
    ap.add_argument("--json", help="a file for the summary, refusals and findings as JSON")
    ap.add_argument("--case", type=int, help="run one case in this process's own namespace")
    ap.add_argument("--survey", type=int, metavar="N",
                    help="only sort the refusals among cases 0 to N-1 (to compare builds)")
    ap.add_argument("--worker", type=int, help=argparse.SUPPRESS)
    ap.add_argument("--in-netns", action="store_true", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.case is not None or args.survey:
        if not args.in_netns:
            return subprocess.call([IN_NETNS, sys.executable, os.path.abspath(__file__)] +
                                   sys.argv[1:] + ["--in-netns"])
        return survey(args) if args.survey else run_case(args)
    if args.worker is not None:
        Worker(args, time.time() + args.seconds).run()
        return 0
    return run_workers(args)


if __name__ == "__main__":
    sys.exit(main())
