#!/usr/bin/env python3
"""Writes a seed corpus for each fuzz target from the string literals of the unit tests'
tables, so that every fuzz run starts from the cases the tests already know.

usage: fuzz/seeds.py OUT_DIR      (writes OUT_DIR/<target>/<hash> files)
"""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UNIT = os.path.join(ROOT, "tests", "unit")

# target: (test files whose literals seed it, test that keeps a literal)
TARGETS = {
    "http_request_parser_fuzz": (
        ["http/request_parser_test.cpp", "http/chunked_body_test.cpp", "http/target_path_test.cpp"],
        lambda s: len(s) >= 3,
    ),
    "assets_sniff_fuzz": (
        ["assets/sniff_content_type_test.cpp", "assets/extension_type_table_test.cpp",
         "assets/media_type_test.cpp"],
        lambda s: len(s) >= 1,
    ),
    "pagetemplate_parse_fuzz": (
        ["pagetemplate/lexer_test.cpp", "pagetemplate/parser_test.cpp",
         "pagetemplate/executor_test.cpp", "pagetemplate/literals_test.cpp"],
        lambda s: "{{" in s or len(s) >= 4,
    ),
    "pagetemplate_escape_fuzz": (
        ["pagetemplate/contextual_escaper_test.cpp", "pagetemplate/html_scanner_test.cpp",
         "pagetemplate/escape_functions_test.cpp"],
        lambda s: "<" in s or "{{" in s,
    ),
}

# A literal: optional encoding prefix, then a raw string or a quoted one, then an optional
# user-defined suffix ("s", "sv").
LITERAL = re.compile(
    r'(?:u8|u|U|L)?(?:R"(?P<delim>[^(\s]{0,16})\((?P<raw>.*?)\)(?P=delim)"'
    r'|"(?P<quoted>(?:[^"\\\n]|\\.)*)")(?:sv|s)?',
    re.S,
)
BETWEEN = re.compile(r"\s*$")  # only white space between literals that join
ESCAPES = {"n": 10, "r": 13, "t": 9, "0": 0, "a": 7, "b": 8, "f": 12, "v": 11,
           "\\": 92, '"': 34, "'": 39, "?": 63}


def unescape(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8")
            i += 1
            continue
        e = body[i + 1]
        if e == "x":
            j = i + 2
            while j < len(body) and body[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(body[i + 2:j], 16) & 0xFF)
            i = j
        elif e in "01234567":
            j = i + 1
            while j < len(body) and j < i + 4 and body[j] in "01234567":
                j += 1
            out.append(int(body[i + 1:j], 8) & 0xFF)
            i = j
        elif e == "u":
            out += chr(int(body[i + 2:i + 6], 16)).encode("utf-8")
            i += 6
        elif e == "U":
            out += chr(int(body[i + 2:i + 10], 16)).encode("utf-8", "surrogatepass")
            i += 10
        else:
            out.append(ESCAPES.get(e, ord(e)))
            i += 2
    return bytes(out)


def literals(source):
    # Comments may hold quotes; drop them first (not inside literals, which rarely hold "//").
    source = re.sub(r"^\s*//.*$", "", source, flags=re.M)
    pending = None
    last_end = 0
    for m in LITERAL.finditer(source):
        value = m.group("raw").encode("utf-8") if m.group("raw") is not None \
            else unescape(m.group("quoted"))
        if pending is not None and BETWEEN.match(source[last_end:m.start()]):
            pending += value
        else:
            if pending is not None:
                yield pending
            pending = value
        last_end = m.end()
    if pending is not None:
        yield pending


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    for target, (files, keep) in TARGETS.items():
        seeds = set()
        for name in files:
            path = os.path.join(UNIT, name)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8") as f:
                for value in literals(f.read()):
                    if keep(value.decode("utf-8", "replace")) and len(value) <= 65536:
                        seeds.add(value)
        target_dir = os.path.join(out_dir, target)
        os.makedirs(target_dir, exist_ok=True)
        for value in seeds:
            name = hashlib.sha1(value).hexdigest()
            with open(os.path.join(target_dir, name), "wb") as f:
                f.write(value)
        print(f"{target}: {len(seeds)} seeds")


if __name__ == "__main__":
    main()
