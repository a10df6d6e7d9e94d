"""Every example of the template reference (doc/templates.md), run by the real binary: what a
"prints" table shows must be what GET / serves, and what a "message" table shows must be the
panic line at start or the access log's error of the failing request. A site example (code
blocks that each begin with a comment naming a file of views/) must serve the page of the
block after it, or give the vellum-check report shown there."""
import json
import os
import re
import subprocess
import unittest

import harness

REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../doc/templates.md")


def cells(row):
    """The cells of a Markdown table row; a | inside a code span is written \\|."""
    out, cell, i, fence = [], "", 0, None
    row = row.strip()[1:]
    while i < len(row):
        c = row[i]
        if c == "`":
            run = len(row[i:]) - len(row[i:].lstrip("`"))
            ticks = row[i:i + run]
            fence = None if fence == ticks else (ticks if fence is None else fence)
            cell += ticks
            i += run
            continue
        if c == "\\" and row[i + 1:i + 2] == "|":
            cell += "|"
            i += 2
            continue
        if c == "|" and fence is None:
            out.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    return out


def code(cell):
    """The text of a cell that is one code span, None otherwise; "(nothing)" is empty."""
    if cell == "(nothing)":
        return ""
    m = re.fullmatch(r"(`+)(.*?)\1", cell, re.S)
    if m is None:
        return None
    text = m.group(2)
    if len(text) > 1 and text.startswith(" ") and text.endswith(" ") and text.strip():
        text = text[1:-1]
    return text


def examples():
    """(line number, kind, template, expected) for every row of a "prints" or "message" table."""
    found, kind = [], None
    with open(REFERENCE, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        if not line.startswith("|"):
            kind = None
            continue
        row = cells(line)
        if kind is None:
            kind = row[-1] if row[-2:-1] == ["template"] and row[-1] in ("prints", "message") else ""
            continue
        if not kind or set(line) <= set("|-"):
            continue
        template, expected = code(row[-2]), code(row[-1])
        if expected is None and row[-1].startswith("(fails"):
            continue
        if template is None or expected is None:
            raise AssertionError("line %d: cells that are not one code span: %r" % (number, row))
        found.append((number, kind, template, expected))
    return found


SITE_FILE = re.compile(r"\{\{/\* (views/[^ ]+) \*/\}\}$")
PAGE_MARK = "<!-- GET / serves: -->"
CHECK_MARK = "$ vellum-check SITE"
CHECK = os.environ.get("VELLUM_CHECK_BINARY",
                       os.path.join(os.path.dirname(harness.BINARY), "vellum-check"))


def code_blocks():
    """(line number, lines) of every fenced code block."""
    blocks, current, start = [], None, 0
    with open(REFERENCE, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if line.startswith("```"):
                if current is None:
                    current, start = [], number
                else:
                    blocks.append((start, current))
                    current = None
            elif current is not None:
                current.append(line)
    return blocks


def site_examples():
    """(line number, {path: text}, "page" or "check", expected text) for every site example."""
    found, files = [], {}
    for number, lines in code_blocks():
        first = lines[0] if lines else ""
        m = SITE_FILE.match(first)
        if m:
            files[m.group(1)] = "\n".join(lines) + "\n"
        elif first in (PAGE_MARK, CHECK_MARK):
            if not files:
                raise AssertionError("line %d: a result without files before it" % number)
            found.append((number, files, "page" if first == PAGE_MARK else "check",
                          "\n".join(lines[1:])))
            files = {}
        elif files:
            raise AssertionError("line %d: site files without a result after them" % number)
    return found


def views(template):
    if template.startswith("{{define"):
        return template
    return '{{define "index"}}\n' + template + "\n{{end}}"


class Reference(unittest.TestCase):
    def test_every_example(self):
        cases = examples()
        self.assertGreater(len(cases), 80)
        for number, kind, template, expected in cases:
            with self.subTest(line=number, template=template):
                site = harness.make_site({"views/index.html": views(template)})
                try:
                    self.check(site, kind, template, expected)
                finally:
                    harness.cleanup(site)

    def test_every_site_example(self):
        cases = site_examples()
        self.assertGreaterEqual(len(cases), 3)
        for number, files, kind, expected in cases:
            with self.subTest(line=number):
                site = harness.make_site(files)
                try:
                    if kind == "check":
                        proc = subprocess.run([CHECK, site], capture_output=True, timeout=60)
                        self.assertEqual(proc.returncode, 1)
                        self.assertEqual(proc.stdout.decode("utf-8").replace(site, "SITE"),
                                         expected + "\n")
                        continue
                    # A site shown as working passes the check too.
                    proc = subprocess.run([CHECK, site], capture_output=True, timeout=60)
                    self.assertEqual(proc.returncode, 0, proc.stdout)
                    with harness.Server(site):
                        status, _, _, body = harness.get("/")
                    self.assertEqual(status, 200)
                    self.assertEqual(body.decode("utf-8").rstrip("\n"), expected.rstrip("\n"))
                finally:
                    harness.cleanup(site)

    def check(self, site, kind, template, expected):
        env = dict(os.environ, PWD=site, TZ="UTC")
        proc = subprocess.Popen([harness.BINARY], cwd=site, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        try:
            line = proc.stdout.readline()
            while line and b"started on" not in line:
                line = proc.stdout.readline()
            if not line:
                proc.wait(timeout=30)
                panic = proc.stderr.read().decode("utf-8").split("\n")[0]
                self.assertEqual(kind, "message", panic)
                self.assertEqual(panic, "panic: " + expected)
                return
            status, _, _, body = harness.get("/")
            error = json.loads(proc.stdout.readline())["error"]
        finally:
            proc.kill()
            proc.wait()
            proc.stdout.close()
            proc.stderr.close()
        if kind == "prints":
            self.assertEqual((status, error), (200, ""))
            page = body.decode("utf-8")
            if not template.startswith("{{define"):
                self.assertTrue(page.startswith("\n") and page.endswith("\n"), page)
                page = page[1:-1]
            self.assertEqual(page, expected)
        else:
            self.assertEqual(status, 500)
            self.assertEqual(error, expected)


if __name__ == "__main__":
    harness.main()
