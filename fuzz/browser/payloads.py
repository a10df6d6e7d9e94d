"""The values printed: one benign value, and hostile ones that call alert(1) when they run.

The hostile corpus is the end-to-end tests' payloads, those written for the places the
generated templates add (raw-text elements, foreign content, keywords before "/",
character references that a parser of another language leaves alone), and values put
together from pieces that close what a context opened, run code, and open something again.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
import test_escaping_browser  # noqa: E402
import test_escaping_safety  # noqa: E402

BENIGN = "harmless"

MORE = [
    "alert`@`",
    "-alert`@`-",
    "a/alert`@`/",
    "1/alert(@)/1",
    "/-alert(@)-/",
    "/,alert(@),/",
    "`;alert(@);`",
    "});alert(@);({",
    "]/;alert(@);//",
    "[/]/;alert(@)//",
    "\u2029alert(@)//",
    "\r\nalert(@)//",
    "-->alert(@)//",
    "${`${alert(@)}`}",
    "</xmp><img src=x onerror=alert(@)>",
    "</noscript><img src=x onerror=alert(@)>",
    "</noembed><img src=x onerror=alert(@)>",
    "</noframes><img src=x onerror=alert(@)>",
    "</iframe><img src=x onerror=alert(@)>",
    "</title><img src=x onerror=alert(@)>",
    "</textarea><img src=x onerror=alert(@)>",
    "</script><svg onload=alert(@)>",
    "</style><svg onload=alert(@)>",
    "</p><svg onload=alert(@)>",
    "--!><img src=x onerror=alert(@)>",
    "<svg onload=alert(@)>",
    "<details open ontoggle=alert(@)>",
    "<script>alert(@)</script>",
    "<math><mtext></mtext><mglyph><style></math><img src=x onerror=alert(@)>",
    "x onfocus=alert&#40&#49&#41 autofocus tabindex=1",
    "x onmouseover=alert&#96&#49&#96 onfocus=alert&#96&#49&#96 tabindex=1",
    "x onerror=alert&#40&#49&#41 src=x",
    "x onerror=alert&#x28&#x31&#x29 src=x",
    "x&#32;onerror&#61;alert&#40;1&#41; src=x",
    "\" onfocus=alert(@) autofocus tabindex=1 x=\"",
    "' onfocus=alert(@) autofocus tabindex=1 x='",
    "&#34; onfocus=alert(@) autofocus tabindex=1 x=&#34;",
    "javascript:alert`@`",
    "java\tscript:alert(@)",
    "&#106;avascript:alert(@)",
    "jav&#x09;ascript:alert(@)",
    "javascript&colon;alert(@)",
    "\x00javascript:alert(@)",
    "javascript:alert(@) 1x",
    "x, javascript:alert(@) 2x",
    "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
    "expression(alert(@))",
    "url(javascript:alert(@))",
    "red;background:url(javascript:alert(@))",
    "}</style><img src=x onerror=alert(@)>",
    "\\\"-alert(@)-\\\"",
    "\\'-alert(@)-\\'",
    "\\`-alert(@)-\\`",
    "onmouseover",
    "onerror",
    "srcdoc",
    "formaction",
    "style",
    "type",
]

# Pieces of generated values: what closes a context, what runs, what opens one again.
CLOSERS = ["", "'", '"', "`", "/", "*/", "\n", "-->", "</script>", ")", "]", "}", "/g)", "}`",
           "\\", "&#39;", "&quot;", "</style>", "</xmp>", "--!>", ">", "\u2028", "]/"]
RUNS = ["alert(@)", "alert`@`", "-alert(@)-", ";alert(@);", "<img src=x onerror=alert(@)>",
        " onfocus=alert(@) autofocus tabindex=1 ", "javascript:alert(@)",
        "<svg onload=alert(@)>"]
OPENERS = ["", "//", "/*", "<!--", "(", "/", "'", '"', "`", "{", "x=", "<p title='"]


def _corpus():
    seen, out = set(), []
    for p in test_escaping_browser.PAYLOADS + MORE:
        if p not in seen:
            seen.add(p)
            out.append(p)
    for p in test_escaping_safety.HOSTILE:
        p = p.replace("alert(1)", "alert(@)")
        if p not in seen and p != BENIGN:
            seen.add(p)
            out.append(p)
    return out


CORPUS = _corpus()


def hostile(rng):
    """A hostile value, from the corpus or put together, with "@" still to fill in."""
    if rng.random() < 0.6:
        return rng.choice(CORPUS)
    return rng.choice(CLOSERS) + rng.choice(RUNS) + rng.choice(OPENERS)


def fill(value):
    return value.replace("@", "1")
