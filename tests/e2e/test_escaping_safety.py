"""Hostile strings printed by a real page, read back by a real HTML parser.

For every hostile string constant, the index page prints it in each context that the
escaper knows (text, element content, attribute names and values, URLs, script, style,
comments, srcdoc). The page is fetched from the running server and parsed with html5lib:
it must have exactly the elements and attributes that it has with a harmless value, URLs
must keep a safe scheme, style text must not grow new tokens, and every script (element
content and event handlers) must run in a JavaScript sandbox without calling anything and
with the value arriving intact as data.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

import html5lib  # noqa: E402

HOSTILE = [
    '"><script>alert(1)</script>',
    "'><img src=x onerror=alert(1)>",
    "javascript:alert(1)",
    " JaVaScRiPt:alert(1)",
    "data:text/html,<script>alert(1)</script>",
    "</script><script>alert(1)</script>",
    "</style><script>alert(1)</script>",
    "\u2028alert(1)//\u2029",
    "--><script>alert(1)</script><!--",
    "<!--<script>",
    "${alert(1)}",
    "`+alert(1)+`",
    "\\'; alert(1); //",
    "\\\"; alert(1); //",
    "a b=c onclick=alert(1)",
    "&lt;script&gt;alert(1)&lt;/script&gt;",
    "expression(alert(1))",
    "red;background:url(javascript:alert(1))",
    "*/alert(1)/*",
    "x\x00y",
    "onclick",
    "",
    # Each completes the character reference that the text before it began, where it can.
    "#106;avascript:alert(1)",
    "#39;-alert(1)-",
    "quot",
]
HARMLESS = "harmless"

# (name, template with {V} where the value is printed, attribute holding the value or None,
#  kind of extra check)
CONTEXTS = [
    ("text", "<p>{V}</p>", None, None),
    ("title", "<title>{V}</title>", None, None),
    ("textarea", "<textarea>{V}</textarea>", None, None),
    ("attr-dq", '<p title="{V}" class="k">x</p>', "title", None),
    ("attr-sq", "<p title='{V}' class=\"k\">x</p>", "title", None),
    ("attr-unquoted", '<p title={V} class="k">x</p>', "title", None),
    ("attr-name", '<p {V}="1">x</p>', None, "attrname"),
    ("href-dq", '<a href="{V}" class="k">x</a>', "href", "url"),
    ("href-query", '<a href="/s?q={V}" class="k">x</a>', "href", "url"),
    ("href-unquoted", '<a href={V} class="k">x</a>', "href", "url"),
    ("srcset", '<img srcset="{V} 2x" alt="k">', "srcset", "srcset"),
    ("js-value", "<script>var v = {V};</script>", None, "js"),
    ("js-dq", '<script>var v = "{V}";</script>', None, "js"),
    ("js-sq", "<script>var v = '{V}';</script>", None, "js"),
    ("js-template", "<script>var v = `{V}`;</script>", None, "js"),
    ("js-regexp", "<script>var v = /{V}/;</script>", None, "jsregexp"),
    ("js-comment", "<script>var v = 1; /* {V} */</script>", None, "jscomment"),
    ("onclick-value", '<a onclick="var v = {V};" class="k">x</a>', "onclick", "js"),
    ("onclick-sq", "<a onclick=\"var v = '{V}';\" class=\"k\">x</a>", "onclick", "js"),
    ("style-value", "<style>p {{ color: {V} }}</style>", None, "css"),
    ("style-attr", '<p style="color: {V}" class="k">x</p>', "style", "css"),
    ("style-string", '<style>p {{ font-family: "{V}" }}</style>', None, "cssstring"),
    ("style-url", '<p style="background: url({V})" class="k">x</p>', "style", "cssurl"),
    ("html-comment", "<!-- {V} --><p>x</p>", None, None),
    ("srcdoc", '<iframe srcdoc="<p>{V}</p>"></iframe>', "srcdoc", "srcdoc"),
    # After an unfinished character reference ("&") in the value.
    ("attr-amp", '<p title="AT&{V}" class="k">x</p>', "title", None),
    ("href-amp", '<a href="&{V}" class="k">x</a>', "href", "url"),
    ("href-query-amp", '<a href="/s?a=1&{V}" class="k">x</a>', "href", "url"),
    ("onclick-amp", "<a onclick=\"var v = '&{V}';\" class=\"k\">x</a>", "onclick", "jsamp"),
    ("style-amp", '<p style="color: x&{V}" class="k">x</p>', "style", "css"),
    # {C} is a template comment: the text around it is one run.
    ("href-split-by-comment", '<a hr{C}ef="{V}" class="k">x</a>', "href", "url"),
    ("script-split-by-comment", "<scr{C}ipt>var v = {V};</script>", None, "js"),
    ("href-scheme-from-two", '<a href="{V}:{V}" class="k">x</a>', "href", "url"),
    ("href-after-scheme-letters", '<a href="java{V}" class="k">x</a>', "href", "url"),
    ("img-data-url", '<img src="data:image/png;base64,{V}" alt="k">', "src", None),
    # After ")" and "}" and yield, whether "/" divides is a guess.
    ("js-division-after-paren", "<script>var v = (1) / 1 ? {V} : 0;</script>", None, "js"),
    ("js-regexp-after-if", "<script>if (true) /{V}/.test(''); var v = 1;</script>", None,
     "jscomment"),
    ("js-regexp-after-yield", "<script>function* g() {{ yield /{V}/; }} var v = g().next().value;"
     "</script>", None, "jsregexp"),
    ("svg-set-to", '<svg><a><set attributeName="href" to="{V}"/><text>x</text></a></svg>', "to",
     "url"),
    ("svg-animate-values", '<svg><a><animate attributeName="href" values="{V}"/></a></svg>',
     "values", "urllist"),
]

# Places where no escaping makes a value safe: escaping fails and the page is a 500.
REFUSED = [
    '<button o{V}="1">x</button>',
    '<iframe {V}c="/x"></iframe>',
    "<scr{V}>var v = 1;</script>",
    "<a href=\"javascript:f('{V}')\">x</a>",
    '<iframe src="data:text/html,<p>{V}</p>"></iframe>',
    '<a href="data:image/svg+xml,{V}">x</a>',
    '<a href="ja{V}:x">x</a>',
    '<script type="importmap">{"imports": {"m": "{V}"}}</script>',
    "<svg><script>var v = &#39;{V}&#39;;</script></svg>",
]


def template_string(s):
    """`s` as a double-quoted string constant of the template language."""
    out = ['"']
    for ch in s:
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20 or ord(ch) > 0x7E:
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def page_for(value):
    action = "{{" + template_string(value) + "}}"
    sections = []
    for i, (name, tmpl, _, _) in enumerate(CONTEXTS):
        body = tmpl.replace("{{", "\x01").replace("}}", "\x02").replace("{V}", action)
        body = body.replace("\x01", "{").replace("\x02", "}").replace("{C}", "{{/* c */}}")
        sections.append('<section id="c%d">%s</section>' % (i, body))
    return '{{define "index"}}<!DOCTYPE html><html><body>%s</body></html>{{end}}' % "".join(
        sections)


def render(value):
    site = harness.make_site({"views/index.html": page_for(value)})
    try:
        with harness.Server(site):
            status, _, _, body = harness.get("/")
    finally:
        harness.cleanup(site)
    if status != 200:
        raise AssertionError("GET / gave %d: %r" % (status, body[:300]))
    return body.decode("utf-8")


def parse(html):
    return html5lib.parse(html, treebuilder="etree", namespaceHTMLElements=False)


def is_comment(el):
    return not isinstance(el.tag, str)


def sections(doc):
    found = {}
    for el in doc.iter():
        if not is_comment(el) and el.tag == "section" and el.get("id", "").startswith("c"):
            found[int(el.get("id")[1:])] = el
    return found


def shape(root, slot_attr, attr_name_slot=False):
    """The elements and attributes below `root`, with the value's attribute masked."""
    out = []
    for el in root.iter():
        if is_comment(el):
            out.append("<!-->")
            continue
        attrs = []
        for k, v in sorted(el.attrib.items()):
            if attr_name_slot and el.tag == "p" and v == "1":
                k = "*"
            attrs.append((k, "*" if k == slot_attr else v))
        out.append((el.tag, tuple(attrs)))
    return out


SAFE_SCHEME = re.compile(r"^(https?|mailto)$", re.I)


def url_ok(url):
    m = re.match(r"^\s*([a-zA-Z][a-zA-Z0-9+.\-]*):", url)
    return m is None or "/" in m.group(1) or SAFE_SCHEME.match(m.group(1)) is not None


JS_RUNNER = r"""
const vm = require('vm');
const cases = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const results = [];
for (const c of cases) {
  const box = {};
  try {
    vm.runInNewContext(c.code, box, {timeout: 1000});
    let v = box.v;
    if (v instanceof RegExp || (v && v.constructor && v.constructor.name === 'RegExp')) {
      v = {regexp: v.source, matches: new RegExp('^(?:' + v.source + ')$').test(c.value)};
    }
    results.push({ok: true, v: v});
  } catch (e) {
    results.push({ok: false, error: String(e)});
  }
}
process.stdout.write(JSON.stringify(results));
"""


def run_scripts(cases):
    node = shutil.which("node") or shutil.which("nodejs")
    if node is None:
        return None
    out = subprocess.run([node, "-e", JS_RUNNER], input=json.dumps(cases).encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, check=True)
    return json.loads(out.stdout)


def script_text(section, slot_attr):
    if slot_attr:
        for el in section.iter():
            if not is_comment(el) and slot_attr in el.attrib:
                return el.attrib[slot_attr]
        return None
    for el in section.iter():
        if not is_comment(el) and el.tag == "script":
            return el.text or ""
    return None


def style_text(section, slot_attr):
    """The style element's text, or the value of the attribute `slot_attr`."""
    if slot_attr:
        for el in section.iter():
            if not is_comment(el) and slot_attr in el.attrib:
                return el.attrib[slot_attr]
        return None
    for el in section.iter():
        if not is_comment(el) and el.tag == "style":
            return el.text or ""
    return None


class EscapingSafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.harmless_html = render(HARMLESS)
        cls.harmless = sections(parse(cls.harmless_html))
        cls.pages = {v: render(v) for v in HOSTILE}

    def test_structure_is_unchanged(self):
        self.assertEqual(len(self.harmless), len(CONTEXTS))
        for value, html in self.pages.items():
            got = sections(parse(html))
            self.assertEqual(sorted(got), sorted(self.harmless), "sections lost for %r" % value)
            for i, (name, _, slot_attr, kind) in enumerate(CONTEXTS):
                with self.subTest(context=name, value=value):
                    want = shape(self.harmless[i], slot_attr, kind == "attrname")
                    self.assertEqual(shape(got[i], slot_attr, kind == "attrname"), want)

    def test_attribute_names_stay_plain(self):
        for value, html in self.pages.items():
            i = [c[0] for c in CONTEXTS].index("attr-name")
            p = [el for el in sections(parse(html))[i].iter() if el.tag == "p"][0]
            (name,) = p.attrib.keys()
            with self.subTest(value=value):
                self.assertRegex(name, r"^[a-z0-9]+$")
                self.assertFalse(name.startswith("on"))
                self.assertNotIn(name, ("href", "src", "style", "srcdoc", "srcset"))

    def test_urls_keep_a_safe_scheme(self):
        for value, html in self.pages.items():
            secs = sections(parse(html))
            for i, (name, _, slot_attr, kind) in enumerate(CONTEXTS):
                if kind not in ("url", "srcset", "urllist"):
                    continue
                url = [el for el in secs[i].iter() if slot_attr in getattr(el, "attrib", {})][0]
                url = url.attrib[slot_attr]
                if kind == "url":
                    candidates = [url]
                elif kind == "urllist":
                    candidates = url.split(";")
                else:
                    candidates = [p.split()[0] for p in url.split(",") if p.split()]
                for u in candidates:
                    with self.subTest(context=name, value=value):
                        self.assertTrue(url_ok(u), u)

    def test_style_gains_no_tokens(self):
        # What may not appear unescaped where the value lands: in a value, anything that ends
        # the declaration or opens a function, block or string; in a string, what ends it;
        # in an unquoted url( ), what ends it.
        forbidden = {"css": r"[\"'{};()<>\n\\]", "cssstring": r"[\"'\n<>]",
                     "cssurl": r"[\"'()\s<>\\]"}
        for value, html in self.pages.items():
            secs = sections(parse(html))
            for i, (name, tmpl, slot_attr, kind) in enumerate(CONTEXTS):
                if kind not in forbidden:
                    continue
                want = style_text(self.harmless[i], slot_attr)
                got = style_text(secs[i], slot_attr)
                prefix, suffix = want.split(HARMLESS)
                with self.subTest(context=name, value=value):
                    self.assertTrue(got.startswith(prefix) and got.endswith(suffix), got)
                    middle = got[len(prefix):len(got) - len(suffix)]
                    self.assertIsNone(re.search(forbidden[kind], middle), got)
                    if kind == "css":
                        self.assertNotIn("expression", middle.lower())
                    if kind == "cssurl":
                        self.assertTrue(url_ok(middle), middle)

    def test_scripts_run_without_calls_and_keep_the_value(self):
        cases, meta = [], []
        for value, html in list(self.pages.items()) + [(HARMLESS, self.harmless_html)]:
            secs = sections(parse(html))
            for i, (name, _, slot_attr, kind) in enumerate(CONTEXTS):
                if kind not in ("js", "jsregexp", "jscomment", "jsamp"):
                    continue
                code = script_text(secs[i], slot_attr)
                self.assertIsNotNone(code, "%s lost its script for %r" % (name, value))
                cases.append({"code": code, "value": value})
                meta.append((name, kind, value, code))
        results = run_scripts(cases)
        if results is None:
            self.skipTest("no JavaScript engine on this machine")
        for (name, kind, value, code), r in zip(meta, results):
            with self.subTest(context=name, value=value):
                self.assertTrue(r["ok"], "%s: %s" % (code, r.get("error")))
                if kind == "jscomment":
                    self.assertEqual(r["v"], 1)
                elif kind == "jsregexp":
                    self.assertTrue(r["v"]["matches"], code)
                elif kind == "jsamp":
                    self.assertEqual(r["v"], "&" + value, code)
                else:
                    self.assertEqual(r["v"], value, code)

    def test_srcdoc_document_is_unchanged(self):
        i = [c[0] for c in CONTEXTS].index("srcdoc")

        def inner(html):
            frame = [el for el in sections(parse(html))[i].iter() if el.tag == "iframe"][0]
            return parse(frame.attrib["srcdoc"])

        want = inner(self.harmless_html)
        for value, html in self.pages.items():
            with self.subTest(value=value):
                got = inner(html)
                self.assertEqual(shape(got, None), shape(want, None))
                p = [el for el in got.iter() if el.tag == "p"][0]
                self.assertEqual(p.text or "", value.replace("\x00", "\ufffd"))

    def assert_refused(self, tmpl):
        action = "{{" + template_string(HARMLESS) + "}}"
        page = '{{define "index"}}%s{{end}}' % tmpl.replace("{V}", action)
        site = harness.make_site({"views/index.html": page})
        try:
            with harness.Server(site):
                status, _, _, _ = harness.get("/")
        finally:
            harness.cleanup(site)
        with self.subTest(template=tmpl):
            self.assertEqual(status, 500)

    def test_srcdoc_values_outside_the_inner_text_are_refused(self):
        for tmpl in ("<iframe srcdoc=\"<p title='{V}'>\"></iframe>",
                     "<iframe srcdoc=\"<a href='{V}'>x</a>\"></iframe>",
                     "<iframe srcdoc=\"<script>{V}</script>\"></iframe>"):
            self.assert_refused(tmpl)

    def test_values_where_no_escaping_is_safe_are_refused(self):
        for tmpl in REFUSED:
            self.assert_refused(tmpl)

if __name__ == "__main__":
    unittest.main()
