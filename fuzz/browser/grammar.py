"""Templates drawn from a grammar of the places where printed values land in a page.

`generate(rng)` returns a tree: a node is a literal text (str), a `Slot` (where a value is
printed) or a list of nodes. The tree's leaves in order are the template's body; keeping the
productions as nested lists lets the minimiser drop whole constructs at once.

Every production writes markup that a browser reads without surprise to its author, and
places each slot where some escaping keeps the value inert. Some literal texts are there
because browsers read them differently from a simple model of HTML: end tags inside
attribute values of raw-text elements, duplicate attributes, keywords used as property
names before a "/", comments that end early.
"""


class Slot:
    """A place where the template prints the value. `path` names the productions around it,
    which tells findings of one kind apart from another."""

    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return "Slot(%r)" % self.path


class Cut:
    """A template comment inside a literal text: to the template, the text around it is still
    one run, while the browser never sees it."""

    def __repr__(self):
        return "CUT"


CUT = Cut()


class Action:
    """A template action written as it stands (if, else, with, block, end): the template
    runs its branch or body in place, and the page written without escaping shows only
    what lies between. "@B" becomes a block name of its own at each place it is written."""

    def __init__(self, text):
        self.text = text

    def __repr__(self):
        return "Action(%r)" % self.text


def A(text):
    return Action(text)


def flatten(node, out=None):
    """The leaves of a tree in order."""
    if out is None:
        out = []
    if isinstance(node, list):
        for child in node:
            flatten(child, out)
    else:
        out.append(node)
    return out


def slots(node):
    return [leaf for leaf in flatten(node) if isinstance(leaf, Slot)]


WORDS = ["a", "b", "x", "hello", "1", "two words", "a-b", "&amp;", "&lt;b&gt;"]
TEXT_BITS = ["a < b", "a > b", "5 & 6", "'q'", '"dq"', "=", "`", "x/y", "--", "->"]


class Gen:
    """One draw: a random source and a counter that tells the generated scripts apart."""

    def __init__(self, rng, max_depth=3):
        self.rng = rng
        self.max_depth = max_depth
        self.scripts = 0

    def pick(self, seq):
        return self.rng.choice(seq)

    def chance(self, p):
        return self.rng.random() < p

    def choose(self, table, *args):
        """Calls one of the (weight, function) rows of a table."""
        total = sum(w for w, _ in table)
        r = self.rng.random() * total
        for w, fn in table:
            r -= w
            if r < 0:
                return fn(*args)
        return table[-1][1](*args)

    # -- HTML

    def document(self):
        items = [self.block(0, "body") for _ in range(self.rng.randint(1, 4))]
        if self.chance(0.03):
            items.append(["<plaintext>", self.text_run("plaintext")])
        return items

    def block(self, depth, path):
        table = [
            (6, self.text_element),
            (3, self.rcdata),
            (5, self.attributes),
            (4, self.script),
            (3, self.style),
            (4, self.raw_text),
            (2, self.comment),
            (2, self.svg),
            (1, self.math),
            (1, self.srcdoc),
            (1, self.foreign_markup),
            (1, self.plain_text),
        ]
        if depth >= self.max_depth:
            table = table[:2] + table[-1:]
        node = self.choose(table, depth, path)
        if self.chance(0.12):
            node = self.flow(node)
        return node

    def flow(self, node):
        """The node inside a branch, a with or a block: every branch ends where it began,
        so the escaper joins them, and a block is a call that the escaper may copy."""
        return self.pick([
            [A("{{if true}}"), node, A("{{end}}")],
            [A("{{if false}}"), A("{{else}}"), node, A("{{end}}")],
            [A("{{if true}}"), node, A("{{else}}"), node, A("{{end}}")],
            [A('{{with "w"}}'), node, A("{{end}}")],
            [A('{{block "@B" .}}'), node, A("{{end}}")],
        ])

    def wrap_slots(self, tree):
        """Now and then a slot inside a branch or a block, whatever its context."""
        for i, child in enumerate(tree):
            if isinstance(child, list):
                self.wrap_slots(child)
            elif isinstance(child, Slot) and self.chance(0.08):
                tree[i] = self.flow(child)
        return tree

    def text_run(self, path):
        parts = []
        for _ in range(self.rng.randint(1, 3)):
            r = self.rng.random()
            if r < 0.45:
                parts.append(Slot(path + "/text"))
            elif r < 0.75:
                parts.append(self.pick(WORDS))
            else:
                parts.append(self.pick(TEXT_BITS))
            parts.append(" ")
        return parts

    def plain_text(self, depth, path):
        if self.chance(0.3):
            return ["<", Slot(path + "/after-lt")]
        return self.text_run(path)

    def text_element(self, depth, path):
        tag = self.pick(["p", "div", "span", "b", "li", "td", "button", "label", "h1", "pre"])
        inner = [self.text_run(path + "/" + tag)]
        if self.chance(0.4):
            inner.append(self.block(depth + 1, path + "/" + tag))
        return ["<%s>" % tag, inner, "</%s>" % tag]

    def rcdata(self, depth, path):
        tag = self.pick(["title", "textarea"])
        inner = []
        for _ in range(self.rng.randint(1, 3)):
            inner.append(self.pick([Slot(path + "/" + tag), "x", "<b>", "</b>", "</" + tag[:3],
                                    "&amp;", "<!-- c -->"]))
        return ["<%s>" % tag, inner, "</%s>" % tag]

    # -- raw text: the browser reads everything up to the matching end tag as text

    RAW = ["xmp", "iframe", "noembed", "noframes", "noscript"]

    def raw_text(self, depth, path):
        tag = self.pick(self.RAW)
        p = path + "/" + tag
        end = "</%s>" % self.pick([tag, tag.upper(), tag + " "])
        table = [
            (3, lambda: [Slot(p + "/text")]),
            # The end tag inside an attribute value: markup for a reader that sees tags in
            # the element's content, text for the browser, which resumes after it.
            (4, lambda: ['<p title="', end, self.block(depth + 1, p + "/after-end-in-attr"),
                         '">', "x", "</p>"]),
            (2, lambda: ["<p title='", end, self.block(depth + 1, p + "/after-end-in-attr"),
                         "'>", "</p>"]),
            (2, lambda: ["<!-- ", end, self.block(depth + 1, p + "/after-end-in-comment"),
                         " -->"]),
            (2, lambda: [self.block(depth + 1, p + "/inner")]),
            (1, lambda: ["<b>", Slot(p + "/b"), "</b>"]),
        ]
        return ["<%s>" % tag, self.choose(table), end]

    def comment(self, depth, path):
        p = path + "/comment"
        table = [
            (4, lambda: ["<!-- ", Slot(p), " -->"]),
            (1, lambda: ["<!-- a --!>", self.block(depth + 1, p + "/after-bang-end"), " -->"]),
            (1, lambda: ["<!-->", self.block(depth + 1, p + "/after-short"), "<!-- -->"]),
            (1, lambda: ["<!--->", self.block(depth + 1, p + "/after-short"), "<!-- -->"]),
            (1, lambda: ["<!-- <!-- ", Slot(p + "/nested"), " -->"]),
            (1, lambda: ["<!---- ", Slot(p), " ---->"]),
        ]
        return self.choose(table)

    # -- attributes

    PLAIN_ATTRS = ["title", "class", "id", "alt", "data-x", "aria-label", "name", "lang",
                   "placeholder", "value"]
    URL_ATTRS = [("a", "href"), ("a", "HREF"), ("iframe", "src"), ("img", "src"),
                 ("form", "action"), ("button", "formaction"), ("video", "poster"),
                 ("object", "data"), ("embed", "src"), ("blockquote", "cite"),
                 ("a", "data-href"), ("img", "lowsrc"), ("a", "xlink:href")]
    HANDLERS = ["onclick", "onmouseover", "onfocus", "onerror", "onload", "ONCLICK", "onpointerenter"]

    def attr_value(self, kind, path):
        """(quote, value parts) for an attribute of this kind."""
        q = self.pick(['"', '"', "'", ""])
        if kind == "url":
            prefix = self.pick(["", "", "/p?q=", "https://x.test/", "#", "/a/", "?a=1&b=",
                                "mailto:", "java"])
            suffix = self.pick(["", "", "/x", "#f", "?z"])
            parts = [prefix, Slot(path), suffix]
        elif kind == "handler":
            parts = self.js_statements(path, handler=True)
        elif kind == "style":
            parts = self.css_declarations(path)
        elif kind == "srcset":
            parts = self.pick([[Slot(path), " 1x"], ["a.png 1x, ", Slot(path), " 2x"],
                               [Slot(path)], ["/", Slot(path), ".png 100w"]])
        else:
            parts = self.pick([[Slot(path)], ["a ", Slot(path)], [Slot(path), " b"],
                               ["&amp;", Slot(path)], [Slot(path), Slot(path)]])
        return q, [attr_text(leaf, q) for leaf in flatten(parts)]

    def attribute(self, tag, path):
        r = self.rng.random()
        if r < 0.3:
            name, kind = self.pick(self.PLAIN_ATTRS), "plain"
        elif r < 0.5:
            tag, name = self.pick(self.URL_ATTRS)
            kind = "url"
        elif r < 0.7:
            name, kind = self.pick(self.HANDLERS), "handler"
            if tag in ("p", "div", "span"):
                tag = "button"
        elif r < 0.82:
            name, kind = "style", "style"
        elif r < 0.9:
            tag, name, kind = "img", "srcset", "srcset"
        else:
            return tag, self.attribute_name(path)
        q, value = self.attr_value(kind, "%s/%s@%s" % (path, tag, name.lower()))
        before = self.pick([" ", " ", " ", "\n", "\t", "\f", " /", "/"])
        equals = self.pick(["=", "=", "=", " = ", "\n="])
        return tag, [before, self.split_name(name), equals, q, value, q]

    def split_name(self, name):
        """The name, now and then cut in two by a template comment: to the template the text
        around the comment is still one run."""
        if len(name) > 2 and self.chance(0.1):
            i = self.rng.randint(1, len(name) - 1)
            return [name[:i], CUT, name[i:]]
        return name

    def attribute_name(self, path):
        p = path + "/attr-name"
        forms = [
            [" ", Slot(p), '="1"'],
            [" data-", Slot(p + "/data"), '="x"'],
            [" aria-", Slot(p + "/aria"), '="x"'],
            [" ", Slot(p), " "],
            [' title="t" ', Slot(p), "=x"],
        ]
        # The element's other attributes keep their meaning; the names printed here may vary.
        return [" data-vfz-names", self.pick(forms)]

    def attributes(self, depth, path):
        tag = self.pick(["p", "div", "a", "span", "input", "button", "img"])
        attrs = []
        for _ in range(self.rng.randint(1, 3)):
            tag, a = self.attribute(tag, path)
            if attrs and a[0] == "/" and attrs[-1][-1] == "":
                a[0] = " /"  # a "/" right after an unquoted value would belong to it
            attrs.append(a)
        if self.chance(0.2):
            # A duplicate: the browser keeps the first of two attributes of one name.
            attrs.append(self.pick(attrs))
        void = tag in ("img", "input", "embed")
        body = [] if void else [self.text_run(path + "/" + tag), "</%s>" % tag]
        if tag in ("a", "button") and not body:
            body = ["x", "</%s>" % tag]
        if tag == "form":
            body = ["<button>go</button></form>"]
        return ["<%s" % tag, attrs, ">", body]

    def srcdoc(self, depth, path):
        p = path + "/srcdoc"
        inner = self.pick([["&lt;p&gt;", Slot(p + "/p"), "&lt;/p&gt;"],
                           ["&lt;b&gt;", Slot(p + "/b"), "&lt;/b&gt;"], [Slot(p + "/text")]])
        q = self.pick(['"', "'"])
        return ["<iframe srcdoc=", q, inner, q, "></iframe>"]

    # -- SVG and MathML

    def svg(self, depth, path):
        p = path + "/svg"
        table = [
            (2, lambda: ["<text x=5 y=20>", self.text_run(p + "/text"), "</text>"]),
            (2, lambda: ['<a href="', Slot(p + "/a@href"), '"><text x=5 y=20>a</text></a>']),
            (1, lambda: ['<a xlink:href="', Slot(p + "/a@xlink:href"),
                         '"><text x=5 y=20>a</text></a>']),
            (2, lambda: ["<script>", self.js_body(p + "/script"), "</script>"]),
            (2, lambda: ["<style>", self.css_body(p + "/style"), "</style>"]),
            (1, lambda: ['<a><set attributeName="href" to="', Slot(p + "/set@to"),
                         '"/><text x=5 y=20>a</text></a>']),
            (1, lambda: ["<a><animate attributeName=", self.pick(['"href"', '"xlink:href"', "HREF"]),
                         " ", self.pick(["values", "from", "to", "by"]), '="',
                         Slot(p + "/animate@values"), '" dur="1000s"/><text x=5 y=20>a</text></a>']),
            (1, lambda: ["<title>", Slot(p + "/title"), "</title>"]),
            (1, lambda: ["<foreignObject width=50 height=20>", self.block(depth + 1, p + "/fo"),
                         "</foreignObject>"]),
            (1, lambda: ['<rect width=20 height=20 class="', Slot(p + "/rect@class"), '"/>']),
        ]
        return ["<svg width=60 height=30>", self.choose(table), "</svg>"]

    def math(self, depth, path):
        p = path + "/math"
        table = [
            (2, lambda: ["<mi>", Slot(p + "/mi"), "</mi>"]),
            (2, lambda: ["<mtext>", self.block(depth + 1, p + "/mtext"), "</mtext>"]),
            (1, lambda: ["<style>", self.css_body(p + "/style"), "</style>"]),
            (1, lambda: ['<annotation-xml encoding="text/html">', self.block(depth + 1, p + "/ax"),
                         "</annotation-xml>"]),
            (1, lambda: ["<mtext><table><mglyph><style>", self.css_body(p + "/mglyph-style"),
                         "</style></mglyph></table></mtext>"]),
        ]
        return ["<math>", self.choose(table), "</math>"]

    def foreign_markup(self, depth, path):
        """Markup inside a style or script element that the browser reads as foreign content
        (its text is parsed as markup, character references decoded), or as HTML again."""
        p = path + "/foreign"
        inner = self.pick([
            ["<img src=x title=", Slot(p + "/img@title-unquoted"), ">"],
            ['<img src=x title="', Slot(p + "/img@title"), '">'],
            ["<p title='", Slot(p + "/p@title-sq"), "'>x</p>"],
            ['<a href="', Slot(p + "/a@href"), '">a</a>'],
            ["p { color: ", Slot(p + "/css-value"), " }"],
            ["var v = '", Slot(p + "/js-string"), "';"],
        ])
        place = self.pick([
            ("<math><mtext><table><mglyph><style>", "</style></mglyph></table></mtext></math>"),
            ("<svg><style>", "</style></svg>"),
            ("<svg><desc><style>", "</style></desc></svg>"),
            ("<svg><b></b><style>", "</style></svg>"),
            ("<svg><foreignObject><style>", "</style></foreignObject></svg>"),
            ("<math><mi><style>", "</style></mi></math>"),
            ("<math><annotation-xml encoding=\"text/html\"><style>",
             "</style></annotation-xml></math>"),
            ("<svg><script>", "</script></svg>"),
            ("<svg><desc><script>", "</script></desc></svg>"),
            # Elements whose text is raw or RCDATA in HTML, but markup in foreign content.
            ("<svg><noscript>", "</noscript></svg>"),
            ("<svg><xmp>", "</xmp></svg>"),
            ("<svg><title>", "</title></svg>"),
            ("<math><textarea>", "</textarea></math>"),
            ("<math><mi><noembed>", "</noembed></mi></math>"),
            ("<svg><b></b><iframe>", "</iframe></svg>"),
        ])
        return [place[0], inner, place[1]]

    # -- script

    SCRIPT_TYPES = [None, None, None, "text/javascript", "module", "application/javascript",
                    "TEXT/JAVASCRIPT", " text/javascript ", "", "text/plain", "application/json",
                    "application/ld+json", "text/template", "text/javascript; charset=utf-8"]

    def script(self, depth, path):
        kind = self.pick(self.SCRIPT_TYPES)
        attrs = []
        if kind is not None:
            attrs.append([" ", self.split_name("type"), '="%s"' % kind])
            if self.chance(0.25):
                # A second type, which the browser ignores.
                attrs.append(' type="%s"' % self.pick(["text/plain", "text/javascript", "module",
                                                        "application/json"]))
        elif self.chance(0.05):
            attrs.append(' language="javascript"')
        p = "%s/script[%s]" % (path, kind)
        if kind in ("application/json", "application/ld+json"):
            body = self.json_body(p)
        else:
            body = self.js_body(p, module=(kind == "module"))
        return [["<", self.split_name("script")] if self.chance(0.05) else "<script", attrs, ">",
                body, "</script>"]

    def json_body(self, p):
        return self.pick([['{"a": "', Slot(p + "/json-str"), '"}'],
                          ['{"a": ', Slot(p + "/json-value"), "}"],
                          ["[", Slot(p + "/json-value"), ", 1]"]])

    def js_body(self, path, module=False):
        """A script's text: statements, then a call that says the script ran to its end."""
        self.scripts += 1
        body = [self.js_statements(path, module=module)]
        if module and self.chance(0.3):
            body.append(["export default ", self.js_regexp(path + "/after-default"), ";"])
        body.append(';vellumRan("ok%d");' % self.scripts)
        return body

    def js_statements(self, path, handler=False, module=False):
        stmts = []
        for _ in range(self.rng.randint(1, 3)):
            stmts.append(self.js_statement(path, module))
            stmts.append(self.pick([";", "; ", ";\n"]))
        if handler:
            self.scripts += 1
            stmts.append('vellumRan("ok%d")' % self.scripts)
        return stmts

    def js_statement(self, p, module):
        table = [
            (4, lambda: ["var v = ", self.js_expr(p, 0)]),
            (3, lambda: [self.js_expr(p, 0)]),
            (2, lambda: ["if (a) ", self.js_regexp(p + "/after-if-paren"), ".test(s)"]),
            (2, lambda: ["x = o.", self.pick(self.KEYWORDS), " /", self.js_div_operand(p),
                         "/ 1"]),
            (1, lambda: ["x = o?.", self.pick(self.KEYWORDS), " / ", self.js_div_operand(p),
                         " / 2"]),
            (1, lambda: ["x = {", self.pick(self.KEYWORDS), ": 1}.", self.pick(self.KEYWORDS),
                         " /", self.js_div_operand(p), "/ 1"]),
            (1, lambda: ["x = ({ ", self.pick(self.KEYWORDS), "() { return 1 } }) /",
                         self.js_div_operand(p), "/ 1"]),
            (2, lambda: ["for (const m of ", self.js_regexp(p + "/after-of"), ".exec(s) || []) {}"]),
            (1, lambda: ["function* g() { yield ", self.js_regexp(p + "/after-yield"),
                         " } g().next()"]),
            (1, lambda: ["async function h() { await ", self.js_regexp(p + "/after-await"),
                         " } h()"]),
            (1, lambda: ["x = typeof ", self.js_regexp(p + "/after-typeof")]),
            (1, lambda: ["x = void ", self.js_regexp(p + "/after-void")]),
            (1, lambda: ["x = a in ", self.js_regexp(p + "/after-in")]),
            (1, lambda: ["x = (() => ", self.js_regexp(p + "/after-arrow"), ")()"]),
            (1, lambda: ["x = class extends ", self.js_regexp(p + "/after-extends"),
                         ".constructor {}"]),
            (1, lambda: ["x = new ", self.js_regexp(p + "/after-new"), ".constructor"]),
            (1, lambda: ["switch (a) { case ", self.js_regexp(p + "/after-case"), ": break }"]),
            (1, lambda: ["do ", self.js_regexp(p + "/after-do"), "; while (0)"]),
            (1, lambda: ["x = a ++ /", self.js_div_operand(p), "/ 1"]),
            (1, lambda: ["x = this /", self.js_div_operand(p), "/ 1"]),
            (1, lambda: ["x = [a] /", self.js_div_operand(p), "/ 1"]),
            (1, lambda: ["x = (a) /", self.js_div_operand(p), "/ 1"]),
            (1, lambda: ["x = a\n/", self.js_div_operand(p), "/ 1"]),
            (2, lambda: ["/* ", Slot(p + "/block-comment"), " */ x = 1"]),
            (2, lambda: ["// ", Slot(p + "/line-comment"), "\nx = 1"]),
            (1, lambda: ["lbl: ", self.js_expr(p, 1)]),
        ]
        if not module:
            # Modules have no HTML-like comments.
            table += [
                (1, lambda: ["\n<!-- ", Slot(p + "/html-open-comment"), "\nx = 1"]),
                (1, lambda: ["\n--> ", Slot(p + "/html-close-comment"), "\nx = 1"]),
            ]
        return self.choose(table)

    KEYWORDS = ["return", "typeof", "in", "do", "if", "case", "delete", "void", "else", "throw",
                "instanceof", "new", "of", "yield", "await", "default", "extends", "this",
                "try", "finally", "break", "continue", "let", "async", "get", "static"]

    def js_div_operand(self, p):
        """What stands between two division signs: a value to the browser."""
        return self.pick([Slot(p + "/div-operand"), ["a + ", Slot(p + "/div-operand")],
                          [" ", Slot(p + "/div-operand"), " "]])

    def js_regexp(self, p):
        body = self.pick([[Slot(p + "/regexp")], ["a", Slot(p + "/regexp"), "b"],
                          ["[/]", Slot(p + "/regexp")], ["\\/", Slot(p + "/regexp")],
                          ["(?:", Slot(p + "/regexp"), ")"], ["[", Slot(p + "/regexp-class"), "]"]])
        return ["/", body, "/", self.pick(["", "", "g", "i", "u", "gu", "v", "s", "y", "d"])]

    def js_expr(self, p, depth):
        if depth > 2:
            return self.pick([Slot(p + "/value"), "a", "1", "s"])
        table = [
            (5, lambda: [Slot(p + "/value")]),
            (3, lambda: ['"', self.js_string_parts(p + "/dq-string"), '"']),
            (3, lambda: ["'", self.js_string_parts(p + "/sq-string"), "'"]),
            (3, lambda: ["`", self.js_template(p, depth), "`"]),
            (2, lambda: [self.js_regexp(p + "/regexp-expr")]),
            (2, lambda: ["f(", self.js_expr(p, depth + 1), ")"]),
            (1, lambda: ["o.", self.pick(self.KEYWORDS), "(", self.js_expr(p, depth + 1), ")"]),
            (2, lambda: [self.js_expr(p, depth + 1), self.pick([" + ", " - ", " * ", " / ", " && ",
                                                                " ? 1 : "]),
                         self.js_expr(p, depth + 1)]),
            (1, lambda: ["[a, ", self.js_expr(p, depth + 1), "]"]),
            (1, lambda: ["[", self.js_expr(p, depth + 1), "]"]),
            (1, lambda: ["{k: ", self.js_expr(p, depth + 1), "}"]),
            (1, lambda: ["(", self.js_expr(p, depth + 1), ")"]),
            (1, lambda: ["o[", self.js_expr(p, depth + 1), "]"]),
            (1, lambda: ["o`", self.js_template(p + "/tagged", depth), "`"]),
            (1, lambda: ["() => ", self.js_expr(p, depth + 1)]),
        ]
        return self.choose(table)

    def js_string_parts(self, p):
        return self.pick([[Slot(p)], ["a", Slot(p)], [Slot(p), "\\n"], ["\\\\", Slot(p)],
                          ["</scr", Slot(p)], [Slot(p), " ", Slot(p)]])

    def js_template(self, p, depth):
        parts = []
        for _ in range(self.rng.randint(1, 3)):
            parts.append(self.pick([
                Slot(p + "/template"), "t", "\\`",
                ["${ ", self.js_expr(p + "/template-expr", depth + 1), " }"],
                ["${ {a: 1}.a }"],
            ]))
        return parts

    # -- style

    def style(self, depth, path):
        return ["<style>", self.css_body(path + "/style"), "</style>"]

    def css_body(self, p):
        rules = []
        for _ in range(self.rng.randint(1, 2)):
            rules.append(self.pick([
                ["p { ", self.css_declarations(p), " }"],
                ["/* ", Slot(p + "/block-comment"), " */"],
                ['@import "', Slot(p + "/import"), '";'],
                ['a[title="', Slot(p + "/selector-string"), '"] { color: red }'],
                ["p::after { content: '", Slot(p + "/content"), "' }"],
            ]))
            rules.append(" ")
        return rules

    def css_declarations(self, p):
        decls = []
        for _ in range(self.rng.randint(1, 2)):
            decl = self.pick([
                ["color: ", Slot(p + "/value")],
                ["width: 1", Slot(p + "/unit")],
                ['font-family: "', Slot(p + "/dq-string"), '"'],
                ["font-family: '", Slot(p + "/sq-string"), "'"],
                ["background: url(", Slot(p + "/url"), ")"],
                ['background: url("', Slot(p + "/dq-url"), '")'],
                ["background: url('/i/", Slot(p + "/sq-url"), "')"],
                ["color: red /* ", Slot(p + "/block-comment"), " */"],
                ["margin: 0"],
            ])
            decls.append(decl)
            decls.append("; ")
        return decls


UNQUOTED = {" ": "&#32;", "\t": "&#9;", "\n": "&#10;", '"': "&quot;", "'": "&#39;",
            "<": "&lt;", ">": "&gt;", "`": "&#96;", "=": "&#61;"}


def attr_text(leaf, quote):
    """Literal text inside an attribute value, with the characters that would end the value
    written as character references, which the browser decodes before it reads the value."""
    if not isinstance(leaf, str):
        return leaf
    if quote == "":
        return "".join(UNQUOTED.get(c, c) for c in leaf)
    return leaf.replace(quote, "&quot;" if quote == '"' else "&#39;")


def generate(rng):
    """A random template body (a tree, see above)."""
    gen = Gen(rng)
    return gen.wrap_slots(gen.document())
