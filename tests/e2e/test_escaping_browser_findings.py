"""Cases that the browser-differential fuzzer (fuzz/browser/) found, as a table.

Each row's template is rendered by the real server twice, with a benign value and with the
row's hostile one, and both pages are loaded in headless Chromium, focused, hovered and
clicked: the hostile value must not run, must leave the page's elements and attributes as
the benign value leaves them, and must not stop a script that runs to its end with the
benign value. Rows without a value are templates that must render (not be refused).
"""
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../../fuzz/browser"))
import browser  # noqa: E402
import grammar  # noqa: E402
import oracle  # noqa: E402
import payloads  # noqa: E402

with open(os.path.join(HERE, "escaping_browser_findings.json")) as f:
    ROWS = json.load(f)["rows"]


def tree_of(template):
    """The row's template as the fuzzer's tree: "{V}" is a slot, "{C}" a template comment,
    other actions stand as written."""
    out = []
    for piece in re.split(r"(\{V\}|\{C\}|\{\{.*?\}\})", template):
        if piece == "{V}":
            out.append(grammar.Slot("row"))
        elif piece == "{C}":
            out.append(grammar.CUT)
        elif piece.startswith("{{"):
            out.append(grammar.Action(piece))
        elif piece:
            out.append(piece)
    return out


class BrowserFindingsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if browser.find_chromium() is None:
            raise unittest.SkipTest("chromium is not installed")
        cls.oracle = oracle.Oracle()

    @classmethod
    def tearDownClass(cls):
        cls.oracle.close()

    def test_rows(self):
        for row in ROWS:
            with self.subTest(template=row["template"], value=row.get("value")):
                tree = tree_of(row["template"])
                benign = self.oracle.render(tree, payloads.BENIGN, load="value" in row)
                self.assertEqual(benign.status, 200, benign.error)
                if "value" not in row:
                    continue
                hostile = self.oracle.render(tree, row["value"])
                self.assertEqual(hostile.status, 200, hostile.error)
                kind = oracle.verdict(benign, hostile)
                self.assertIsNone(kind, kind and oracle.describe(kind, benign, hostile))


if __name__ == "__main__":
    unittest.main()
