"""The example site that `make run` serves, loaded in headless Chromium: the page renders,
its stylesheet applies, its images and its icon load, the navigation bar's links lead to the
page's sections, the list built from partials is there, the console stays free of errors, and
every request the browser made was answered 200; on a phone-sized viewport the page fits the
width and stacks in one column. Screenshots of the whole page, desktop and phone, are written
beside the test's output (the working directory, build/tests under CTest) for a person to look
at."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import browser  # noqa: E402
import harness  # noqa: E402

SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../site")
SCREENSHOT = os.path.join(os.getcwd(), "example-site.png")
PHONE_SCREENSHOT = os.path.join(os.getcwd(), "example-site-phone.png")
PHONE = (390, 844)  # CSS pixels of a common phone held upright


@unittest.skipUnless(browser.find_chromium(), "chromium is not installed (make test installs it)")
class ExampleSiteInBrowser(unittest.TestCase):
    def setUp(self):
        self.server = harness.Server(os.path.abspath(SITE))
        self.browser = browser.Browser().start()
        self.page = self.open_page(1024, 768)

    @staticmethod
    def set_viewport(page, width, height, mobile):
        """A mobile viewport lays the page out as a phone does: at the width its viewport meta
        element asks for, else at 980 pixels, scaled down."""
        page.call("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def open_page(self, width, height, mobile=False):
        page = self.browser.new_page(width, height)
        self.set_viewport(page, width, height, mobile)
        page.goto("http://127.0.0.1:5000/")
        page.wait_for("[...document.images].every(i => i.complete)")
        page.settle()
        return page

    def screenshot(self, page, width, path, mobile=False):
        """The whole page, as tall as it is, at the viewport's width."""
        height = min(4000, page.evaluate("document.documentElement.scrollHeight"))
        self.set_viewport(page, width, height, mobile)
        page.settle()
        page.screenshot(path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        print("screenshot:", path)

    def tearDown(self):
        self.browser.stop()
        self.server.stop()

    def test_page_renders_styled_with_its_images(self):
        page = self.page
        self.assertEqual(page.evaluate("document.title"), "vellum: a small website server")
        self.assertEqual(page.evaluate("document.querySelector('h1').textContent"),
                         "A small site, ready to copy")
        self.assertGreater(page.evaluate("document.querySelectorAll('main section').length"), 0)
        # The stylesheet applies: these come from css/site.css only.
        style = page.evaluate(
            "(() => { const s = e => getComputedStyle(document.querySelector(e));"
            " return [s('body').backgroundColor, s('main').maxWidth, s('.site-header').position,"
            " s('.site-footer').backgroundColor, s('.hero').gridTemplateColumns.split(' ').length];"
            " })()")
        self.assertEqual(style, ["rgb(246, 239, 224)", "960px", "sticky", "rgb(43, 33, 24)", 2])
        # Every image has arrived and decoded.
        images = page.evaluate(
            "[...document.images].map(i => [i.getAttribute('src'), i.complete, i.naturalWidth])")
        self.assertEqual(images, [["/images/scroll.svg", True, 64], ["/images/hero.svg", True, 480]])
        # The navigation bar: one partial call per link, each to a section of the page.
        links = page.evaluate(
            "[...document.querySelectorAll('nav a')].map(a => [a.textContent, a.getAttribute('href'),"
            " !!document.getElementById(a.getAttribute('href').slice(1))])")
        self.assertEqual(links, [[n, "#" + n, True] for n in ("start", "files", "escaping", "contact")])
        # The list built from the partial "step", numbered by the stylesheet.
        steps = page.evaluate(
            "[...document.querySelectorAll('.steps > li.step')].map(li =>"
            " getComputedStyle(li, '::before').content)")
        self.assertEqual(steps, ['counter(step)'] * 4)
        # The icon the page links, fetched and decoded as the browser would.
        icon = page.evaluate(
            "new Promise(r => { const i = new Image(); i.onload = () => r([i.src, i.naturalWidth]);"
            " i.onerror = () => r([i.src, 0]);"
            " i.src = document.querySelector('link[rel=icon]').href; })", await_promise=True)
        self.assertEqual(icon, ["http://127.0.0.1:5000/images/icon.png", 16])
        self.assertEqual(page.errors(), [])
        self.screenshot(page, 1024, SCREENSHOT)

    def test_fits_a_phone(self):
        page = self.open_page(*PHONE, mobile=True)
        layout = page.evaluate(
            "(() => { const s = e => getComputedStyle(document.querySelector(e));"
            " const hero = document.querySelector('.hero img').getBoundingClientRect();"
            " return [document.documentElement.scrollWidth, s('.hero').gridTemplateColumns.split(' ').length,"
            " s('.steps').gridTemplateColumns.split(' ').length, hero.left >= 0 && hero.right <= %d,"
            " [...document.querySelectorAll('nav a')].every(a => a.getBoundingClientRect().right <= %d)];"
            " })()" % (PHONE[0], PHONE[0]))
        # No sideways scrolling; the hero and the steps stack in one column; the image and
        # every link of the navigation bar lie within the screen's width.
        self.assertEqual(layout, [PHONE[0], 1, 1, True, True])
        self.assertEqual(page.errors(), [])
        self.screenshot(page, PHONE[0], PHONE_SCREENSHOT, mobile=True)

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
