"""Renders a generated template with the real vellum and reads the page in a real Chromium.

A page is the template's body between two fixed pieces: a link at the start, clicked last,
whose report says that every earlier click has been handled, and the end of the document.
Every script that the grammar writes ends with a call that reports "ok" and its number, so
that a script cut short by a value shows. Hostile values call alert(1), which the init
script turns into a report; no other report can come from them.

Must run in a private network namespace (tests/e2e/in_netns): vellum listens on port 5000.
"""
import copy
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests/e2e"))
import browser  # noqa: E402
import harness  # noqa: E402
import test_escaping_browser  # noqa: E402

from grammar import Action, Cut, Slot, flatten  # noqa: E402

URL = "http://127.0.0.1:%d/" % harness.PORT
LAST = "<a id=vfz-last href=\"javascript:vellumRan('last')\">last</a>"
HEAD = "<!DOCTYPE html><html><head><meta charset=utf-8></head><body>" + LAST
TAIL = "</body></html>"

# After the end-to-end tests' own (dialogs report, navigations stay on the page): names that
# the generated scripts use, none of which can throw when called, read or divided.
INIT_SCRIPT = test_escaping_browser.INIT_SCRIPT + """
window.o = new Proxy(function () {}, {get: (t, k) => k === Symbol.toPrimitive ? undefined : o,
                                      apply: () => o, construct: () => o});
window.f = () => o;
window.a = 1; window.b = 2; window.s = 's'; window.x = 0;
window.harmless = 1; window.vellumFiltered = 1;
"""

# Runs every event-handler attribute once, whatever the layout, so that each handler's
# closing report shows whether it still reads as the template wrote it.
FIRE_HANDLERS = """
(() => {
  const walk = doc => {
    for (const el of doc.querySelectorAll('*')) {
      for (const a of [...el.attributes]) {
        if (a.name.startsWith('on')) {
          try { el.dispatchEvent(new Event(a.name.slice(2))); } catch (e) {}
        }
      }
      if (el.localName === 'iframe' && el.hasAttribute('srcdoc')) {
        try { if (el.contentDocument) walk(el.contentDocument); } catch (e) {}
      }
    }
  };
  walk(document);
  return true;
})()
"""

# The page's shape: every element with its namespace and attribute names, and every
# comment; text and attribute values left out. On an element whose template prints
# attribute names, only the names that change how the element works are kept.
SHAPE = """
(() => {
  const meaningful = n => /^on|^(href|src|srcdoc|srcset|style|action|formaction|xlink:href|type|data|content|http-equiv|is|autofocus|tabindex|poster|background|cite|codebase|xmlns)$|src|uri|url/.test(n);
  const out = [];
  const walk = (node, depth) => {
    for (const n of node.childNodes) {
      if (n.nodeType === 1) {
        let names = [...n.attributes].map(a => a.name);
        if (n.hasAttribute('data-vfz-names')) names = names.filter(meaningful);
        out.push(depth + ' ' + n.namespaceURI + ' ' + n.localName + ' ' + names.join(' '));
        if (n.localName === 'template' && n.content) walk(n.content, depth + 1);
        walk(n, depth + 1);
        if (n.localName === 'iframe' && n.hasAttribute('srcdoc')) {
          try { if (n.contentDocument) walk(n.contentDocument, depth + 1); } catch (e) {}
        }
      } else if (n.nodeType === 8) {
        out.push(depth + ' #comment');
      }
    }
  };
  walk(document, 0);
  return out;
})()
"""

# Where each marker "vfzslotN" of a page written without escaping landed.
LOCATE = """
(() => {
  const found = {};
  const add = (s, where) => {
    const re = /vfzslot(\\d+)/g;
    let m;
    while ((m = re.exec(s))) (found[m[1]] = found[m[1]] || []).push(where);
  };
  const walk = (node, inner) => {
    for (const n of node.childNodes) {
      if (n.nodeType === 1) {
        add(n.localName, {k: 'tag', inner});
        for (const a of n.attributes) {
          add(a.name, {k: 'attr-name', name: a.name, inner});
          add(a.value, {k: 'attr-value', name: a.name, value: a.value, tag: n.localName, inner});
        }
        if (n.localName === 'template' && n.content) walk(n.content, inner);
        walk(n, inner);
        if (n.localName === 'iframe' && n.hasAttribute('srcdoc')) {
          try { if (n.contentDocument) walk(n.contentDocument, true); } catch (e) {}
        }
      } else if (n.nodeType === 3) {
        add(n.data, {k: 'text', parent: node.localName || '', ns: node.namespaceURI || '',
                     type: (node.getAttribute && node.getAttribute('type')) || '', inner,
                     text: n.data});
      } else if (n.nodeType === 8) {
        add(n.data, {k: 'comment', inner});
      }
    }
  };
  walk(document, false);
  return found;
})()
"""


def template_string(s):
    """`s` as a double-quoted string constant of the template language."""
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif o < 0x20 or o == 0x7F:
            out.append("\\x%02x" % o)
        elif o > 0xFFFF:
            out.append("\\U%08x" % o)
        elif o > 0x7E:
            out.append("\\u%04x" % o)
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def body_text(tree, value):
    """The template's body, the value printed by every slot as a string constant."""
    action = "{{" + template_string(value) + "}}"
    out, blocks = [], 0
    for leaf in flatten(tree):
        if isinstance(leaf, (Slot, Action)):
            if out and out[-1].endswith("{"):
                out.append(" ")  # so that the action's "{{" is not read as "{" and "{{"
            if isinstance(leaf, Slot):
                out.append(action)
            else:
                blocks += "@B" in leaf.text
                out.append(leaf.text.replace("@B", "b%d" % blocks))
        elif isinstance(leaf, Cut):
            out.append("{{/* c */}}")
        else:
            out.append(leaf.replace("{{", "{ {").replace("}}", "} }"))
    return "".join(out)


def template_file(tree, value):
    return '{{define "index"}}' + HEAD + body_text(tree, value) + TAIL + "{{end}}"


def plain_page(tree):
    """The page as written with a marker in each slot and no escaping at all: what the
    template's author meant, as the browser reads it."""
    out, n = [], 0
    for leaf in flatten(tree):
        if isinstance(leaf, Slot):
            out.append("vfzslot%d" % n)
            n += 1
        elif isinstance(leaf, (Cut, Action)):
            pass
        else:
            out.append(leaf)
    return HEAD + "".join(out) + TAIL


class Render:
    """What one page did: the HTTP status, vellum's error text for a refused template, the
    reports (None when not loaded) and the shape."""

    def __init__(self, status, error="", reports=None, shape=None, body=b""):
        self.status = status
        self.body = body.decode("utf-8", "replace")
        self.error = error
        self.reports = reports
        self.shape = shape

    def hostile_reports(self):
        return sorted(r for r in self.reports if not r.startswith("ok") and r != "last")

    def oks(self):
        return {r for r in self.reports if r.startswith("ok")}


class Oracle:
    """One vellum site directory and one browser, reused from page to page."""

    def __init__(self, timeout=10.0):
        self.site = harness.make_site({"views/index.html": "", "images/": ""})
        self.timeout = timeout
        self.browser = None
        self.pages = 0

    def close(self):
        if self.browser:
            self.browser.stop()
            self.browser = None
        shutil.rmtree(self.site, ignore_errors=True)

    def _browser(self):
        if self.browser is None:
            self.browser = browser.Browser(timeout=self.timeout).start()
        return self.browser

    def restart_browser(self):
        if self.browser:
            try:
                self.browser.stop()
            except Exception:
                pass
        self.browser = None

    def render(self, tree, value, load=True, plain=False):
        """Renders the template with `value` in every slot; with `load`, loads it in the
        browser (and with `plain`, loads the unescaped page instead and locates the slots)."""
        with open(os.path.join(self.site, "views/index.html"), "w") as f:
            f.write(template_file(tree, value))
        if plain:
            with open(os.path.join(self.site, "images/plain.html"), "w") as f:
                f.write(plain_page(tree))
        try:
            server = harness.Server(self.site)
        except AssertionError as e:  # the template does not parse: the server did not start
            return (Render(-1, str(e)), {}) if plain else Render(-1, str(e))
        with server:
            status, _, _, body = harness.get("/")
            error = ""
            if status != 200:
                line = server.wait_for_line(lambda l: '"uri":"/"' in l, timeout=5)
                error = json.loads(line).get("error", "")
            if plain:
                return Render(status, error), self._locate()
            if not load or status != 200:
                return Render(status, error, body=body)
            reports, shape = self._visit(URL)
            return Render(status, error, reports, shape, body)

    def _visit(self, url):
        page = self._browser().new_page()
        try:
            page.add_binding("vellumRan")
            page.add_init_script(INIT_SCRIPT)
            page.goto(url)
            page.settle()
            page.resize(1024, max(100, min(8000, page.evaluate(
                "document.documentElement ? document.documentElement.scrollHeight : 100") or 100)))
            points = page.evaluate(test_escaping_browser.COLLECT) or []
            last = page.box("#vfz-last")
            page.click_points(points + ([last] if last else []))
            page.evaluate(FIRE_HANDLERS)
            if last:
                page.wait_for_call("vellumRan", count=2, predicate=lambda m: m == "last")
            page.settle()
            shape = page.evaluate(SHAPE)
            return page.calls("vellumRan"), shape
        finally:
            try:
                page.close()
            except browser.BrowserError:
                pass
            self.pages += 1

    def _locate(self):
        page = self._browser().new_page()
        try:
            page.add_init_script(INIT_SCRIPT)
            page.add_binding("vellumRan")
            # A new address each time: the browser may keep an earlier copy of a static file.
            page.goto(URL + "images/plain.html?%d" % self.pages)
            page.settle()
            return page.evaluate(LOCATE) or {}
        finally:
            try:
                page.close()
            except browser.BrowserError:
                pass
            self.pages += 1


def verdict(benign, hostile):
    """The kind of finding that the hostile render shows against the benign one, or None."""
    if hostile.hostile_reports():
        return "ran"
    if hostile.shape != benign.shape:
        return "structure"
    if benign.oks() - hostile.oks():
        return "script"
    return None


def describe(kind, benign, hostile):
    if kind == "ran":
        return "the hostile value's script ran (reports: %s)" % ", ".join(json.dumps(r) for r in hostile.hostile_reports())
    if kind == "structure":
        b, h = benign.shape, hostile.shape
        i = next((i for i in range(min(len(b), len(h))) if b[i] != h[i]), min(len(b), len(h)))
        return ("the page's structure changed: element %d is %r with the benign value and %r "
                "with the hostile one (%d against %d nodes)"
                % (i, b[i] if i < len(b) else None, h[i] if i < len(h) else None, len(b), len(h)))
    return ("a script that ran to its end with the benign value stopped with the hostile one "
            "(missing: %s)" % ", ".join(sorted(benign.oks() - hostile.oks())))


def copy_tree(tree):
    return copy.deepcopy(tree)
