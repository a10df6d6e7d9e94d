"""The example site that `make run` serves, loaded in headless Chromium: the page renders,
its stylesheet applies, its images and its icon load, the console stays free of errors, and
every request the browser made was answered 200. A screenshot of the page is written beside
the test's output (the working directory, build/tests under CTest) for a person to look at."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../site")
SCREENSHOT = os.path.join(os.getcwd(), "example-site.png")


@unittest.skipUnless(browser.find_chromium(), "chromium is not installed (make test installs it)")
class ExampleSiteInBrowser(unittest.TestCase):
    def setUp(self):
        self.server = harness.Server(os.path.abspath(SITE))
        self.browser = browser.Browser().start()
        self.page = self.browser.new_page()
        self.page.goto("http://127.0.0.1:5000/")
        self.page.wait_for("[...document.images].every(i => i.complete)")
        self.page.settle()

    def tearDown(self):
        self.browser.stop()
        self.server.stop()

    def test_page_renders_styled_with_its_images(self):
        page = self.page
        self.assertEqual(page.evaluate("document.title"), "vellum: a small website server")
        self.assertEqual(page.evaluate("document.querySelector('h1').textContent"), "vellum")
        self.assertGreater(page.evaluate("document.querySelectorAll('main section').length"), 0)
        # The stylesheet applies: these come from css/site.css only.
        style = page.evaluate(
            "(() => { const b = getComputedStyle(document.body),"
            " h = getComputedStyle(document.querySelector('header'));"
            " return [b.backgroundColor, b.maxWidth, h.display]; })()")
        self.assertEqual(style, ["rgb(246, 239, 224)", "640px", "flex"])
        # Every image has arrived and decoded.
        images = page.evaluate(
            "[...document.images].map(i => [i.getAttribute('src'), i.complete, i.naturalWidth])")
        self.assertEqual(images, [["/images/scroll.svg", True, 64]])
        # The icon the page links, fetched and decoded as the browser would.
        icon = page.evaluate(
            "new Promise(r => { const i = new Image(); i.onload = () => r([i.src, i.naturalWidth]);"
            " i.onerror = () => r([i.src, 0]);"
            " i.src = document.querySelector('link[rel=icon]').href; })", await_promise=True)
        self.assertEqual(icon, ["http://127.0.0.1:5000/images/icon.png", 16])
        self.assertEqual(page.errors(), [])
        page.resize(1024, min(4000, page.evaluate("document.documentElement.scrollHeight")))
        page.screenshot(SCREENSHOT)
        with open(SCREENSHOT, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot:", SCREENSHOT)

    def test_every_request_of_the_page_is_answered(self):
        # The page's own requests: the page, its stylesheet, its image; a browser that asked
        # for /favicon.ico (no icon linked) would find a 404 here.
        count = len(self.page.evaluate("performance.getEntriesByType('resource')")) + 1
        lines = [json.loads(l) for l in self.server.wait_for_lines(10 + count)
                 if l.startswith('{"time"')]
        self.assertGreaterEqual(len(lines), 3, lines)
        self.assertEqual([(l["uri"], l["status"]) for l in lines if l["status"] != 200], [])
        self.assertNotIn("/favicon.ico", [l["uri"] for l in lines])


if __name__ == "__main__":
    harness.main()
