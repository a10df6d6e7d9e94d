"""Whether a template that vellum refuses could have been escaped.

The template is written without escaping, with a marker in each slot, and read by the
browser; each marker's place (oracle.LOCATE) tells whether some escaping of a value there
is safe. A refusal where every slot is such a place is an over-refusal. Places where no
escaping is safe: inside a tag name, inside an attribute name whose kind the literal part
leaves open, inside a URL's scheme or after a scheme other than http, https and mailto,
inside an import map. A marker the browser does not show anywhere leaves the template
undecided.
"""
import re

URL_NAMES = {"action", "archive", "background", "cite", "classid", "codebase", "data",
             "formaction", "href", "icon", "longdesc", "manifest", "poster", "profile", "src",
             "usemap", "xmlns"}
SPECIAL_NAMES = URL_NAMES | {"style", "srcset", "srcdoc"}
SAFE_SCHEMES = {"http", "https", "mailto"}
# Elements whose text runs to their end tag.
RAW_PARENTS = {"script", "style", "title", "textarea", "xmp", "iframe", "noembed", "noframes",
               "noscript", "plaintext"}


def is_url_name(name):
    base = name.split(":")[-1]
    return base in URL_NAMES or any(w in base for w in ("src", "uri", "url"))


def name_is_settled(name, marker):
    """Whether an attribute name made of literal text around the marker has one kind
    whatever the printed part is."""
    name = name.lower()
    if name.startswith("data-") and not name.startswith(marker):
        return True
    before, _, after = name.partition(marker)
    if not before and not after:
        return True  # a whole name: the filter decides
    if before.startswith("on") or "on".startswith(before) and before:
        return False
    if before and any(n.startswith(before) for n in SPECIAL_NAMES):
        return False
    if after and (any(n.endswith(after) for n in SPECIAL_NAMES) or
                  any(w in after for w in ("src", "uri", "url"))):
        return False
    return True


def url_is_settled(value, marker):
    """Whether a URL attribute value with the marker in it keeps a safe scheme whatever is
    printed there."""
    m = re.match(r"\s*([A-Za-z][A-Za-z0-9+.\-]*):", value)
    if not m:
        # No scheme yet: one the printed part starts would be filtered, unless literal
        # letters before the marker can join it ("ja" + "vascript:...").
        return not re.match(r"\s*[A-Za-z][A-Za-z0-9+.\-]*" + marker, value) or \
            value.strip().startswith(marker)
    if marker in m.group(1):
        return False
    return m.group(1).lower() in SAFE_SCHEMES


def place_ok(where, n):
    marker = "vfzslot%s" % n
    k = where["k"]
    if k == "tag":
        return False
    if k == "attr-name":
        return name_is_settled(where["name"], marker)
    if k == "attr-value":
        name = where["name"].lower()
        if name == "srcdoc":
            return None  # decided by the places inside the frame's document
        if is_url_name(name) and not name.startswith("on"):
            return url_is_settled(where["value"], marker)
        return True
    if k == "text":
        if where["parent"] == "script" and where["type"].strip().lower() in (
                "importmap", "speculationrules"):
            return False
        if where["parent"] in RAW_PARENTS and re.search(
                r"</[A-Za-z]*$", where.get("text", "").split(marker)[0]):
            return False  # the value could finish the element's end tag
        return True
    return k == "comment"


def classify(located, slot_count):
    """'escapable' when every slot lands where some escaping is safe, 'unsafe' when one lands
    where none is, 'unknown' when a slot is nowhere to be seen."""
    verdict = "escapable"
    for n in range(slot_count):
        places = located.get(str(n))
        if not places:
            return "unknown"
        decided = [place_ok(w, n) for w in places]
        decided = [d for d in decided if d is not None]
        if not decided:
            return "unknown"
        if not all(decided):
            verdict = "unsafe"
    return verdict


def message_class(error):
    """A refusal's message without its location and the quoted parts that vary."""
    text = re.sub(r"^pagetemplate:\s*", "", error)
    text = re.sub(r"^[^:]*:\d+(:\d+)?:\s*", "", text)
    text = re.sub(r'"(?:[^"\\]|\\.)*"', '"…"', text)
    text = re.sub(r"\{\{[^}]*\}\}", "{{…}}", text)
    return text[:120]
