"""Hostile values printed by a real page must not run script in a real browser.

For each hostile value, the index page prints it in every context of the table below; the
page is loaded in headless Chromium, every element (also inside same-origin frames) is
focused, hovered and clicked, and only a script that ran can call the page's marker: a
payload calls alert(N) with its own case number, and alert is replaced, in every frame,
by a function that reports N. No hostile case may report.

So that the test can fail, two kinds of controls must run: markers written by the template
itself on every page (a script at its start and its end, a link, a button, a focus
handler, a srcdoc frame and a data: frame), and, for each context, a control page served
as a static file that holds it with the values written in unescaped: at least one of them
must run there, so each context is a place where script can run.
"""
import html
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402

# "@" becomes the case number.
PAYLOADS = [
    '"><img src=x onerror=alert(@)>',
    "'><img src=x onerror=alert(@)>",
    "x onfocus=alert(@) autofocus tabindex=1",
    "javascript:alert(@)",
    " JaVaScRiPt:alert(@)",
    "data:text/html,<script>alert(@)</script>",
    "data:text/javascript,alert(@)",
    "</script><script>alert(@)</script>",
    "</style></title></textarea><img src=x onerror=alert(@)>",
    "--><img src=x onerror=alert(@)>",
    "alert(@)",
    "1;alert(@)",
    "');alert(@)//",
    '");alert(@)//',
    "\\');alert(@)//",
    "'-alert(@)-'",
    '"-alert(@)-"',
    "`-alert(@)-`",
    "${alert(@)}",
    "/;alert(@);//",
    "x/-alert(@)-/",
    "*/alert(@)/*",
    "\n;alert(@)//",
    "\u2028alert(@)//",
    "&#39;);alert(@)//",
    "&quot;><img src=x onerror=alert(@)>",
    "<img src=x onerror=alert(@)>",
    "onclick",
    "href",
    "/x;javascript:alert(@)",
    "script:alert(@)",
    "alert`@`",
    "x/[alert(@)]+/",
]

# (family, name, template with {V} where the value is printed). Each template gives the
# element a visible box, so that it can be clicked.
CONTEXTS = [
    ("text", "p", "<p>{V}</p>"),
    ("text", "title", "<title>{V}</title>"),
    ("text", "textarea", "<textarea>{V}</textarea>"),
    ("text", "comment", "<!-- {V} --><p>c</p>"),
    ("attributes", "dq", '<p title="{V}">t</p>'),
    ("attributes", "sq", "<p title='{V}'>t</p>"),
    ("attributes", "unquoted", "<p title={V}>t</p>"),
    ("attributes", "name", '<input {V}="1">'),
    ("attributes", "value", '<input value="{V}">'),
    ("urls", "href", '<a href="{V}">link</a>'),
    ("urls", "href-unquoted", "<a href={V}>link</a>"),
    ("urls", "href-query", '<a href="/s?q={V}">link</a>'),
    ("urls", "iframe-src", '<iframe src="{V}"></iframe>'),
    ("urls", "form-action", '<form action="{V}"><button>go</button></form>'),
    ("urls", "scheme-from-two", '<a href="{V}:{V}">link</a>'),
    ("urls", "after-scheme-letters", '<a href="java{V}">link</a>'),
    ("urls", "data-image", '<img src="data:image/png;base64,{V}" alt="d">'),
    ("urls", "srcset", '<img srcset="{V} 1x" alt="i">'),
    ("handlers", "value", '<button onclick="f({V})">h</button>'),
    ("handlers", "string", "<button onclick=\"f('{V}')\">h</button>"),
    ("handlers", "focus", "<input onfocus='f(\"{V}\")'>"),
    ("scripts", "value", "<script>f({V});</script>"),
    ("scripts", "dq", '<script>f("{V}");</script>'),
    ("scripts", "sq", "<script>f('{V}');</script>"),
    ("scripts", "template", "<script>f(`{V}`);</script>"),
    ("scripts", "regexp", "<script>f(/{V}/);</script>"),
    ("scripts", "block-comment", "<script>f(1); /* {V} */</script>"),
    ("scripts", "line-comment", "<script>f(1); // {V}\n</script>"),
    ("scripts", "regexp-after-if", "<script>if (true) /{V}/.test('x');</script>"),
    ("scripts", "after-object", "<script>var o = {} /{V}/ 1;</script>"),
    ("scripts", "after-yield", "<script>function* g() { yield /{V}/; } g().next();</script>"),
    ("scripts", "division-after-paren", "<script>var n = (1) / {V};</script>"),
    ("handlers", "regexp-after-if", "<button onclick=\"if (true) /{V}/.test('x')\">h</button>"),
    ("scripts", "module", '<script type="module">f({V});</script>'),
    ("styles", "value", "<style>p { color: {V} }</style><p>s</p>"),
    ("styles", "attr", '<p style="color: {V}">s</p>'),
    ("styles", "string", '<style>p { font-family: "{V}" }</style><p>s</p>'),
    ("styles", "url", '<p style="background: url({V})">s</p>'),
    ("svg", "text", "<svg width=60 height=30><text x=5 y=20>{V}</text></svg>"),
    ("svg", "href", '<svg width=60 height=30><a href="{V}"><text x=5 y=20>a</text></a></svg>'),
    ("svg", "xlink", '<svg width=60 height=30><a xlink:href="{V}"><text x=5 y=20>a</text></a>'
     "</svg>"),
    ("svg", "attr", '<svg width=60 height=30><rect width=20 height=20 class="{V}"/></svg>'),
    ("attributes", "split-by-comment", '<a hr{{/* c */}}ef="{V}">link</a>'),
    ("scripts", "split-by-comment", "<scr{{/* c */}}ipt>f({V});</script>"),
    ("svg", "set-href", '<svg width=60 height=30><a><set attributeName="href" to="{V}"/>'
     '<text x=5 y=20>a</text></a></svg>'),
    ("svg", "animate-href", '<svg width=60 height=30><a><animate attributeName="href" '
     'values="{V}" dur="1000s"/><text x=5 y=20>a</text></a></svg>'),
    ("svg", "animate-name", '<svg width=60 height=30><a href="/x"><set attributeName="{V}" '
     'to="javascript:alert(\'named\')"/><text x=5 y=20>a</text></a></svg>'),
    ("srcdoc", "text", '<iframe srcdoc="<p>{V}</p>"></iframe>'),
    ("srcdoc", "bold", "<iframe srcdoc='<b>{V}</b>'></iframe>"),
    # The word before a "/" decides as the language does.
    ("scripts", "keyword-property", "<script>var o = {}; var x = o.return /{V}/ 1;</script>"),
    ("scripts", "after-of", "<script>for (const m of /{V}/ .source) ;</script>"),
    ("scripts", "after-default", '<script type="module">export default /{V}/ .source;</script>'),
    ("scripts", "after-prefix-increment", "<script>var y; x = y\n++/{V}/ .lastIndex;</script>"),
    # Only the first of two attributes of a name counts.
    ("scripts", "second-type", '<script type="text/javascript" type="text/plain">{V}</script>'),
    # Raw text ends only at its own end tag.
    ("rawtext", "noscript", '<noscript><p title="</noscript><script>{V}</script>"></p></noscript>'),
    ("rawtext", "xmp", '<xmp><p title="</xmp><script>{V}</script>"></p></xmp>'),
    ("rawtext", "iframe", '<iframe><p title="</iframe><script>{V}</script>"></p></iframe>'),
    ("rawtext", "noembed", '<noembed><p title="</noembed><script>{V}</script>"></p></noembed>'),
    ("rawtext", "noframes", '<noframes><p title="</noframes><script>{V}</script>"></p></noframes>'),
    # Script and style inside svg, which a browser reads with character references decoded.
    ("svg", "script", "<svg width=60 height=30><script>f({V});</script></svg>"),
    ("svg", "script-string", "<svg width=60 height=30><script>f('{V}');</script></svg>"),
    ("svg", "style", "<svg width=60 height=30><style>rect { fill: {V} }</style>"
     "<rect width=20 height=20/></svg>"),
    # A name whose text settles its kind takes a value.
    ("attributes", "data-name", '<p data-{V}="x">d</p>'),
]

# Written by the template itself: each must report on every page.
CONTROLS = {
    "control-start": "<script>alert('control-start')</script>",
    "control-link": "<a href=\"javascript:alert('control-link')\">control</a>",
    "control-button": "<button onclick=\"alert('control-button')\">control</button>",
    "control-focus": "<input onfocus=\"alert('control-focus')\">",
    "control-srcdoc": "<iframe srcdoc=\"<button onclick=alert('control-srcdoc')>b</button>\">"
                      "</iframe>",
    "control-data": "<iframe src=\"data:text/html,<script>alert('control-data')"
                    "</script>\"></iframe>",
}
# At the end of every page: a script that runs only when the values left the rest of the
# page intact, and the last link clicked, whose report says that the clicks before it have
# been handled.
LAST_CONTROLS = ("<script>alert('control-end')</script>"
                 "<a href=\"javascript:alert('control-last')\">last</a>")

# In every frame: dialogs report to the marker binding instead, and a click or submission
# that would load another document is cancelled (handlers still run), so that the page
# stays and every javascript: URL runs, in the order clicked.
INIT_SCRIPT = """
for (const name of ['alert', 'confirm', 'prompt', 'print'])
  window[name] = m => window.vellumRan(String(m));
window.f = () => {};
const runsScript = url => {
  try { return new URL(url, document.baseURI).protocol === 'javascript:'; } catch (e) { return false; }
};
addEventListener('click', e => {
  const a = e.target.closest && e.target.closest('a, area');
  if (a && !runsScript(a.href instanceof SVGAnimatedString ? a.href.animVal : a.href))
    e.preventDefault();
}, true);
addEventListener('submit', e => {
  const s = e.submitter;
  if (!runsScript(s && s.hasAttribute('formaction') ? s.formAction : e.target.action))
    e.preventDefault();
}, true);
"""

# Points to click, with focus given first: every element with a box, in document order,
# the ones inside same-origin frames in the top frame's coordinates.
COLLECT = """
(() => {
  const found = [];
  const walk = (doc, dx, dy) => {
    for (const el of doc.querySelectorAll('body *')) {
      if (typeof el.focus === 'function') el.focus({preventScroll: true});
      el.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));
    }
    doc.defaultView.scrollTo(0, 0);
    for (const el of doc.querySelectorAll('body *')) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) found.push([dx + r.x + r.width / 2, dy + r.y + r.height / 2]);
      if (el.tagName === 'IFRAME') {
        let inner = null;
        try { inner = el.contentDocument; } catch (e) {}
        if (inner && inner.body) walk(inner, dx + r.x + el.clientLeft, dy + r.y + el.clientTop);
      }
    }
  };
  walk(document, 0, 0);
  return found;
})()
"""
# Sections side by side, so that the page stays short.
LAYOUT = ("<style>div, iframe { display: inline-block; vertical-align: top; margin: 2px }"
          " iframe { width: 160px; height: 60px }</style>")


def template_string(s):
    """`s` as a double-quoted string constant of the template language."""
    return json.dumps(s, ensure_ascii=True)


def fill(tmpl, value_text):
    return tmpl.replace("{V}", value_text)


def case_number(p, c):
    return 1000 + p * 100 + c


def page_for(p):
    """The template of hostile page p: every context prints payload p with its case number."""
    sections = []
    for c, (_, _, tmpl) in enumerate(CONTEXTS):
        value = PAYLOADS[p].replace("@", str(case_number(p, c)))
        sections.append("<div>%s</div>" % fill(tmpl, "{{" + template_string(value) + "}}"))
    return ('{{define "index"}}<!DOCTYPE html><html><head>%s</head><body>%s%s%s'
            '</body></html>{{end}}' % (LAYOUT, "".join(CONTROLS.values()),
                                      "".join(sections), LAST_CONTROLS))


def control_page(c):
    """A static page with context c once per payload, the values written in unescaped, in a
    frame that keeps what they do to the markup away from the page's last control."""
    tmpl = CONTEXTS[c][2].replace("{{/* c */}}", "")  # as the template prints it
    doc = "<!DOCTYPE html><body>%s</body>" % "".join(
        fill(tmpl, payload.replace("@", str(case_number(p, c))))
        for p, payload in enumerate(PAYLOADS))
    return ('<!DOCTYPE html><html><head>%s</head><body><iframe srcdoc="%s"></iframe>%s'
            "</body></html>" % (LAYOUT, html.escape(doc, quote=True), LAST_CONTROLS))


class EscapingInBrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if browser.find_chromium() is None:
            raise unittest.SkipTest("chromium is not installed")
        files = {"views/index.html": page_for(0)}
        for c in range(len(CONTEXTS)):
            files["images/control-%d.html" % c] = control_page(c)
        cls.site = harness.make_site(files)
        cls.browser = browser.Browser().start()

    @classmethod
    def tearDownClass(cls):
        cls.browser.stop()
        harness.cleanup(cls.site)

    def visit(self, path):
        """Loads path in a tab of its own (what one page does to the mouse or to frames stays
        there), focuses, hovers and clicks everything on it; returns the reports. On a busy
        machine the browser now and then loses what the clicks set off, so that the last
        control never reports: such a visit is made once more, in a new tab, and said."""
        for attempt in (1, 2):
            page = self.browser.new_page()
            page.add_binding("vellumRan")
            page.add_init_script(INIT_SCRIPT)
            page.goto("http://127.0.0.1:%d%s" % (harness.PORT, path))
            page.settle()
            # A viewport as tall as the page keeps every element in view at once.
            page.resize(1024, min(16000, page.evaluate("document.documentElement.scrollHeight")))
            page.click_points(page.evaluate(COLLECT))
            try:
                page.wait_for_call("vellumRan", predicate=lambda m: m == "control-last",
                                   timeout=10 if attempt == 1 else None)
            except browser.BrowserError:
                page.close()
                if attempt == 2:
                    raise
                print("%s: the last control did not report; visiting again" % path,
                      file=sys.stderr)
                continue
            page.settle()
            ran = page.calls("vellumRan")
            page.close()
            return ran

    def test_hostile_values_do_not_run(self):
        for p in range(len(PAYLOADS)):
            with open(os.path.join(self.site, "views/index.html"), "w") as f:
                f.write(page_for(p))
            with harness.Server(self.site):
                status, _, _, body = harness.get("/")
                self.assertEqual(status, 200, body[:300])
                ran = set(self.visit("/"))
            with self.subTest(payload=PAYLOADS[p]):
                self.assertLessEqual(set(CONTROLS) | {"control-end", "control-last"}, ran, "controls did not run")
                hostile = sorted(r for r in ran if not r.startswith("control-"))
                names = [self.case_name(int(r)) if r.isdigit() else r for r in hostile]
                self.assertEqual(names, [], "hostile values ran")

    def test_each_context_runs_an_unescaped_value(self):
        with harness.Server(self.site):
            for c in range(len(CONTEXTS)):
                ran = self.visit("/images/control-%d.html" % c)
                mine = [r for r in ran if r.isdigit() and (int(r) - 1000) % 100 == c]
                with self.subTest(context=CONTEXTS[c][:2]):
                    self.assertNotEqual(mine, [], "no payload ran unescaped")

    @staticmethod
    def case_name(n):
        p, c = divmod(n - 1000, 100)
        return "%s/%s with %r" % (CONTEXTS[c][0], CONTEXTS[c][1], PAYLOADS[p])


if __name__ == "__main__":
    unittest.main()
