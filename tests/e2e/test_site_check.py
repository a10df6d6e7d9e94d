"""vellum-check on small broken sites, one per kind of failure, and on the example site: what
it prints for each failure (the place, the source line, a caret, what to mend) and its exit
status."""
import os
import subprocess
import unittest

import harness

CHECK = os.environ.get("VELLUM_CHECK_BINARY",
                       os.path.join(os.path.dirname(harness.BINARY), "vellum-check"))


def check(*args, cwd=None):
    proc = subprocess.run([CHECK, *args], cwd=cwd, capture_output=True, timeout=60)
    return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


def index(body):
    return '{{define "index"}}' + body + "{{end}}"


# (name, files, the report's lines before the summary); each site has one failure unless the
# lines hold two reports (separated by an empty line).
CASES = [
    ("no views", {"css/": None}, [
        "views: pagetemplate: pattern matches no files: `views/*.html`",
        "the page templates of a site are its files views/*.html: name the site's directory "
        "(vellum-check DIR), or add views/index.html there.",
    ]),
    ("a directory named like a view", {"views/a.html": index("x"), "views/old.html/": None}, [
        "views/old.html: read views/old.html: is a directory",
        "vellum reads every entry of views/ whose name ends in .html as a page template: make "
        "this one a file that vellum's user may read, or rename it.",
    ]),
    ("two files that do not parse, both reported",
     {"views/a.html": '{{define "index"}}\n<p>{{"a" |\n', "views/b.html": "x\n  {{if 1}}y\n"}, [
         "views/a.html:3:0: template: a.html:3: unclosed action started at a.html:2",
         "",
         "^",
         'the action {{"a" | that begins at views/a.html:2:3 has no closing }}: end it with }} '
         '(a "}}" inside a quoted string does not count).',
         "",
         "views/b.html:3:0: template: b.html:3: unexpected EOF",
         "",
         "^",
         "the {{if}} at views/b.html:2:2 has no {{end}}: add {{end}} where its body stops "
         "(every {{if}}, {{range}}, {{with}}, {{block}} and {{define}} needs one).",
     ]),
    ("an end that closes nothing", {"views/index.html": index("x") + "\n{{end}}\n"}, [
        "views/index.html:2:0: template: index.html:2: unexpected {{end}}",
        "{{end}}",
        "^",
        "this {{end}} closes nothing, since every {{if}}, {{range}}, {{with}}, {{block}} and "
        "{{define}} before it is closed already: remove it, or add the action it was meant to "
        "close.",
    ]),
    ("a tag never closed",
     {"views/index.html": '{{define "index"}}\n<p>x</p>\n\t<a href="/x"\n{{end}}'}, [
         'views/index.html:3:1: pagetemplate:index: ends in a non-text context: {stateTag '
         'delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}',
         '\t<a href="/x"',
         "\t^",
         "the tag that begins at views/index.html:3:1 is never closed: end it with >.",
     ]),
    ("a script string left open, in a partial",
     {"views/index.html": index('{{template "p"}}'),
      "views/p.html": '{{define "p"}}<script>var s = "a\\</script>{{end}}'}, [
         'views/p.html:1:14: pagetemplate:index: ends in a non-text context: {stateJSDqStr '
         'delimNone urlPartNone jsCtxRegexp attrNone elementScript <nil>}',
         '{{define "p"}}<script>var s = "a\\</script>{{end}}',
         "              ^",
         "the <script> element that begins at views/p.html:1:14 is never closed, or a string, "
         "comment or expression in it is left open: close that, then end the element with "
         "</script>.",
     ]),
    ("a quote in an unquoted value", {"views/index.html": index('<a href=x"y>t</a>')}, [
        'views/index.html:1:26: pagetemplate:index: "\\"" in unquoted attr: "x\\"y"',
        '{{define "index"}}<a href=x"y>t</a>{{end}}',
        "                          ^",
        "quote the attribute's value (name=\"...\"): an unquoted value cannot hold \" ' < = or "
        "a backquote.",
    ]),
    ("branches that end in different contexts",
     {"views/index.html": index('{{if .}}<a href="{{else}}<b>{{end}}">')}, [
         "views/index.html:1:20: pagetemplate:index.html:1:20: {{if}} branches end in different "
         "contexts: {stateURL delimDoubleQuote urlPartNone jsCtxRegexp attrURL elementNone "
         "<nil>}, {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}",
         '{{define "index"}}{{if .}}<a href="{{else}}<b>{{end}}">{{end}}',
         "                    ^",
         "both branches of this construct must end at the same kind of place in the HTML (both "
         "inside the tag, or both after it): write a tag's start and its > in the same branch, "
         "or repeat them in each.",
     ]),
    ("a call of a template no file defines", {"views/index.html": index('{{template "nav"}}')}, [
        'views/index.html:1:20: pagetemplate:index.html:1:20: no such template "nav"',
        '{{define "index"}}{{template "nav"}}{{end}}',
        "                    ^",
        'no file of views/ defines that template: add {{define "nav"}}...{{end}} to one, or '
        "mend the name in the call.",
    ]),
    ("a field of the page record", {"views/index.html": index("<h1>{{.Title}}</h1>")}, [
        'views/index.html:1:24: template: index.html:1:24: executing "index" at <.Title>: '
        "can't evaluate field Title in type main.Page",
        '{{define "index"}}<h1>{{.Title}}</h1>{{end}}',
        "                        ^",
        "the page record has no fields: write the text into the template, or set a variable "
        '({{$title := "Home"}}) and print that.',
    ]),
    ("no template index", {"views/layout.html": '{{define "page"}}x{{end}}'}, [
        'views: pagetemplate: "index" is undefined',
        'no file of views/ defines that template: add {{define "index"}}...{{end}} to one, '
        "since every GET / renders index.",
    ]),
]


class SiteCheck(unittest.TestCase):
    def test_each_kind_of_failure(self):
        for name, files, want in CASES:
            with self.subTest(name):
                site = harness.make_site(files)
                try:
                    status, out, err = check(site)
                finally:
                    harness.cleanup(site)
                count = 1 + sum(1 for i, l in enumerate(want) if l == "" and i > 0
                                and want[i - 1].endswith("."))
                summary = "vellum-check: %s: %d failure%s" % (site, count, "" if count == 1 else "s")
                self.assertEqual(out.split("\n"), want + ["", summary, ""])
                self.assertEqual((status, err), (1, ""))

    def test_example_site_is_ok_and_renders_what_vellum_serves(self):
        status, out, err = check(EXAMPLE)
        self.assertEqual((status, err), (0, ""), out)
        with harness.Server(EXAMPLE) as server:
            code, _, _, body = harness.get("/")
        self.assertEqual(code, 200)
        self.assertEqual(out, "vellum-check: %s: OK, index renders %d bytes\n" % (EXAMPLE, len(body)))

    def test_working_directory_and_usage(self):
        status, out, _ = check(cwd=EXAMPLE)
        self.assertEqual((status, out.split(":")[0]), (0, "vellum-check"))
        self.assertIn(": OK, index renders ", out)
        status, out, _ = check("/nonexistent-site")
        self.assertEqual((status, out), (1, "vellum-check: /nonexistent-site: no such file or "
                                            "directory\n"))
        status, out, err = check("a", "b")
        self.assertEqual((status, out), (1, ""))
        self.assertTrue(err.startswith("usage: vellum-check [DIR]\n"), err)
        status, out, _ = check("--help")
        self.assertEqual(status, 0)
        self.assertTrue(out.startswith("usage: vellum-check [DIR]\n"), out)


EXAMPLE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../site"))

if __name__ == "__main__":
    harness.main()
