"""A headless Chromium for end-to-end tests, driven over its DevTools pipe (stdlib only).

    with browser.Browser() as b:            # starts chromium; stop() or leaving the block ends it
        page = b.new_page()                 # a fresh tab
        page.goto("http://127.0.0.1:5000/") # navigates and waits for the load event
        page.evaluate("document.title")     # runs an expression, returns its value (JSON-able)
        page.click("#send")                 # a real mouse click in the middle of the element
        page.click_points([(10, 20)])       # real clicks at viewport points, sent as a batch
        page.focus("input[name=q]")         # focuses an element
        page.hover("nav a")                 # moves the mouse over an element
        page.screenshot("/tmp/page.png")    # the visible area as a PNG file
        page.errors()                       # console errors and uncaught exceptions so far
        page.dialogs()                      # texts of alert/confirm/prompt dialogs (all accepted)
        page.calls("marker")                # payloads of calls to a binding made by add_binding

Chromium is found through the environment variable VELLUM_CHROMIUM, else as "chromium" or
"chromium-browser" on PATH; `find_chromium()` returns None when there is none, so a test can
skip. Every browser gets a fresh profile directory, removed on stop. Run as root (also root
of a user namespace, as in tests/e2e/in_netns) the browser runs without its sandbox, which
needs a non-root user. The browser is started in the caller's network namespace, so it
reaches a server that the same test started on 127.0.0.1.

Messages on the pipe are JSON objects, each ended by a NUL byte: commands go to the
browser's descriptor 3, replies and events come from its descriptor 4. Pages are attached
in flat mode, so one pipe carries every page's session.
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

DEFAULT_TIMEOUT = 30.0

FLAGS = [
    "--headless",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-extensions",
    "--disable-default-apps",
    "--disable-dev-shm-usage",
    "--metrics-recording-only",
    "--mute-audio",
    "--hide-scrollbars",
    "--password-store=basic",
    "--window-size=1024,768",
    # Many javascript: links clicked at once count as a flood of navigations, which the
    # browser would otherwise start to drop.
    "--disable-ipc-flooding-protection",
]


class BrowserError(Exception):
    """A command the browser refused, a script that threw, or a wait that timed out."""


def find_chromium():
    """The path of the chromium executable, or None."""
    named = os.environ.get("VELLUM_CHROMIUM")
    if named:
        return named if os.access(named, os.X_OK) else shutil.which(named)
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def _high_fd(fd):
    """A close-on-exec copy of fd numbered 10 or above, clear of the 3 and 4 it moves to."""
    copy = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
    os.close(fd)
    return copy


class Browser:
    """One chromium process. Not thread-safe: use it from one test thread."""

    def __init__(self, executable=None, extra_args=(), timeout=DEFAULT_TIMEOUT):
        self.executable = executable or find_chromium()
        if not self.executable:
            raise BrowserError("chromium not found (set VELLUM_CHROMIUM or put it on PATH)")
        self.timeout = timeout
        self._extra_args = list(extra_args)
        self._proc = None
        self._profile = None
        self._next_id = 0
        self._replies = {}
        self._pages = {}
        self._cond = threading.Condition()
        self._closed = False
        self._stderr_tail = b""

    # -- life cycle

    def start(self):
        self._profile = tempfile.mkdtemp(prefix="vellum-chromium-")
        args = [self.executable] + FLAGS + [
            "--user-data-dir=" + self._profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")
        args += self._extra_args + ["about:blank"]
        cmd_read, cmd_write = os.pipe()
        ev_read, ev_write = os.pipe()
        cmd_read, ev_write = _high_fd(cmd_read), _high_fd(ev_write)
        # bash (which takes descriptors above 9 in redirections) puts the pipe ends on the
        # descriptors 3 and 4 that the browser reads and writes, then becomes the browser.
        shell = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (cmd_read, ev_write, cmd_read, ev_write)
        self._proc = subprocess.Popen(["bash", "-c", shell] + args,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, pass_fds=(cmd_read, ev_write))
        os.close(cmd_read)
        os.close(ev_write)
        self._out = os.fdopen(cmd_write, "wb", buffering=0)
        self._in = ev_read
        threading.Thread(target=self._read_events, daemon=True).start()
        threading.Thread(target=self._drain_stderr, daemon=True).start()
        self.call("Target.setDiscoverTargets", {"discover": True})
        return self

    def stop(self):
        """Ends the browser and removes its profile. Safe to call twice."""
        if self._proc is None:
            return
        try:
            if self._proc.poll() is None:
                try:
                    self.call("Browser.close", timeout=5)
                except BrowserError:
                    pass
                try:
                    self._proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self._proc.kill()
                    self._proc.wait()
        finally:
            try:
                self._out.close()
            except OSError:
                pass
            self._proc = None
            shutil.rmtree(self._profile, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # -- pages

    def new_page(self, width=1024, height=768):
        """Opens a fresh tab on about:blank and returns its Page."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})[
            "sessionId"]
        page = Page(self, target, session)
        with self._cond:
            self._pages[session] = page
        page._setup(width, height)
        return page

    # -- protocol

    def call(self, method, params=None, session=None, timeout=None):
        """Sends one command and returns its result; raises BrowserError on an error reply."""
        return self.wait_reply(self.send(method, params, session), method, timeout)

    def send(self, method, params=None, session=None):
        """Sends one command without waiting; returns its id for wait_reply. Commands of one
        session are carried out in the order sent, so a batch can be sent before its replies."""
        with self._cond:
            if self._closed:
                raise BrowserError("browser has exited" + self._stderr_hint())
            self._next_id += 1
            ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        try:
            self._out.write(json.dumps(message).encode() + b"\0")
        except (BrokenPipeError, OSError) as e:
            raise BrowserError("browser pipe closed: %s%s" % (e, self._stderr_hint()))
        return ident

    def wait_reply(self, ident, method="command", timeout=None):
        """The result of the command with this id; raises BrowserError on an error reply."""
        deadline = time.monotonic() + (timeout or self.timeout)
        with self._cond:
            while ident not in self._replies:
                left = deadline - time.monotonic()
                if self._closed:
                    raise BrowserError("browser exited during %s%s" % (method, self._stderr_hint()))
                if left <= 0:
                    raise BrowserError("no reply to %s" % method)
                self._cond.wait(left)
            reply = self._replies.pop(ident)
        if "error" in reply:
            raise BrowserError("%s: %s" % (method, reply["error"].get("message", reply["error"])))
        return reply.get("result", {})

    def _read_events(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self._in, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                break
            buf += chunk
            *messages, buf = buf.split(b"\0")
            for raw in messages:
                if raw:
                    self._dispatch(json.loads(raw))
        os.close(self._in)
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def _dispatch(self, message):
        if "id" in message:
            with self._cond:
                self._replies[message["id"]] = message
                self._cond.notify_all()
            return
        with self._cond:
            page = self._pages.get(message.get("sessionId"))
        if page is not None:
            page._event(message["method"], message.get("params", {}))

    def _drain_stderr(self):
        proc = self._proc
        for line in proc.stderr:
            self._stderr_tail = (self._stderr_tail + line)[-2000:]
        proc.stderr.close()

    def _stderr_hint(self):
        tail = self._stderr_tail.decode("utf-8", "replace").strip()
        return ("; browser stderr: " + tail) if tail else ""


class Page:
    """One tab. Events (load, console, exceptions, dialogs, binding calls) are collected as
    they come; the wait methods block the calling thread until one arrives."""

    def __init__(self, browser, target, session):
        self.browser = browser
        self.target = target
        self.session = session
        self._cond = threading.Condition()
        self._loads = 0
        self._navigations = 0
        self._errors = []
        self._dialogs = []
        self._calls = []

    def _setup(self, width, height):
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")
        self.call("Page.setLifecycleEventsEnabled", {"enabled": True})
        self.resize(width, height)

    def call(self, method, params=None, timeout=None):
        """A raw DevTools command in this page's session."""
        return self.browser.call(method, params, session=self.session, timeout=timeout)

    # -- events

    def _event(self, method, params):
        with self._cond:
            if method == "Page.loadEventFired":
                self._loads += 1
            elif method == "Page.frameNavigated" and "parentId" not in params.get("frame", {}):
                self._navigations += 1
            elif method == "Runtime.exceptionThrown":
                d = params.get("exceptionDetails", {})
                text = d.get("exception", {}).get("description") or d.get("text", "")
                self._errors.append("exception: " + text)
            elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                args = [a.get("value", a.get("description", "")) for a in params.get("args", [])]
                self._errors.append("console: " + " ".join(str(a) for a in args))
            elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
                self._errors.append("log: " + params["entry"].get("text", ""))
            elif method == "Page.javascriptDialogOpening":
                self._dialogs.append(params.get("message", ""))
                # Answered from the reader thread would deadlock on the reply; a helper
                # thread accepts it so that the page goes on.
                threading.Thread(target=self._accept_dialog, daemon=True).start()
            elif method == "Runtime.bindingCalled":
                self._calls.append((params.get("name"), params.get("payload")))
            self._cond.notify_all()

    def _accept_dialog(self):
        try:
            self.call("Page.handleJavaScriptDialog", {"accept": True}, timeout=5)
        except BrowserError:
            pass

    def errors(self):
        """Console errors, error log entries and uncaught exceptions, oldest first."""
        with self._cond:
            return list(self._errors)

    def dialogs(self):
        """Messages of the dialogs the page opened (each was accepted at once)."""
        with self._cond:
            return list(self._dialogs)

    def calls(self, name=None):
        """Payloads of the calls to bindings (see add_binding), optionally of one name."""
        with self._cond:
            return [p for n, p in self._calls if name is None or n == name]

    def clear(self):
        """Forgets the collected errors, dialogs and binding calls."""
        with self._cond:
            self._errors.clear()
            self._dialogs.clear()
            self._calls.clear()

    def navigations(self):
        """How many times the top frame has committed a new document."""
        with self._cond:
            return self._navigations

    # -- actions

    def add_binding(self, name):
        """Defines a function `name(text)` in every frame of every later document; each call is
        recorded (see calls). Calls from scripts that run are the surest sign that they ran."""
        self.call("Runtime.addBinding", {"name": name})

    def add_init_script(self, source):
        """Runs `source` in every frame of every later document before the document's own scripts."""
        self.call("Page.addScriptToEvaluateOnNewDocument", {"source": source})

    def goto(self, url, timeout=None):
        """Navigates the tab to url and waits for its load event."""
        with self._cond:
            loads = self._loads
        result = self.call("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise BrowserError("navigating to %s: %s" % (url, result["errorText"]))
        self._wait(lambda: self._loads > loads, timeout, "load of " + url)

    def evaluate(self, expression, await_promise=False):
        """The value of a JavaScript expression in the top frame (returned by value, so it must
        be JSON-able); raises BrowserError with the exception's text when it throws."""
        result = self.call("Runtime.evaluate", {
            "expression": expression, "returnByValue": True, "awaitPromise": await_promise,
            "userGesture": True})
        if "exceptionDetails" in result:
            d = result["exceptionDetails"]
            raise BrowserError("evaluate: " + (
                d.get("exception", {}).get("description") or d.get("text", "")))
        return result.get("result", {}).get("value")

    def wait_for(self, expression, timeout=None):
        """Waits until a JavaScript expression is truthy (polled in the page, on animation frames)."""
        poll = ("new Promise(r => { const f = () => (%s) ? r(true) : requestAnimationFrame(f);"
                " f(); })" % expression)
        self.browser.call("Runtime.evaluate", {"expression": poll, "awaitPromise": True,
                                               "returnByValue": True},
                          session=self.session, timeout=timeout)

    def wait_for_call(self, name, count=1, predicate=None, timeout=None):
        """Waits until the binding `name` has been called at least `count` times (with a
        payload for which `predicate` is true, when given)."""
        def done():
            return len([1 for n, p in self._calls
                        if n == name and (predicate is None or predicate(p))]) >= count
        self._wait(done, timeout, "%d calls of %s" % (count, name))

    def screenshot(self, path):
        """Writes the visible area as a PNG file."""
        data = self.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def box(self, selector, index=0):
        """(x, y) of the middle of the index-th element matching selector, scrolled into view;
        None when it has no area."""
        found = self.evaluate(
            "(() => { const e = document.querySelectorAll(%s)[%d];"
            " if (!e) return 'missing'; e.scrollIntoView({block: 'center', inline: 'center'});"
            " const r = e.getBoundingClientRect();"
            " return r.width > 0 && r.height > 0 ? [r.x + r.width / 2, r.y + r.height / 2] : null;"
            " })()" % (json.dumps(selector), index))
        if found == "missing":
            raise BrowserError("no element %s [%d]" % (selector, index))
        return found

    def click(self, selector, index=0):
        """A left-button mouse click in the middle of the element; False when it has no area."""
        at = self.box(selector, index)
        if at is None:
            return False
        self.click_at(*at)
        return True

    def click_at(self, x, y):
        """A left-button click at a point of the viewport."""
        self.click_points([(x, y)])

    def click_points(self, points):
        """Moves to and clicks each (x, y) of the viewport in turn; the events are sent as one
        batch, which is much faster than one click at a time."""
        sent = []
        for x, y in points:
            for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
                moved = kind == "mouseMoved"
                sent.append(self.browser.send("Input.dispatchMouseEvent", {
                    "type": kind, "x": x, "y": y, "button": "none" if moved else "left",
                    "clickCount": 0 if moved else 1}, session=self.session))
        for ident in sent:
            self.browser.wait_reply(ident, "Input.dispatchMouseEvent")

    def resize(self, width, height):
        """Sets the viewport's size in CSS pixels (a tall one shows a whole page without
        scrolling, so that points from getBoundingClientRect stay valid)."""
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def hover(self, selector, index=0):
        """Moves the mouse to the middle of the element; False when it has no area."""
        at = self.box(selector, index)
        if at is None:
            return False
        self.call("Input.dispatchMouseEvent", {"type": "mouseMoved", "x": at[0], "y": at[1]})
        return True

    def focus(self, selector, index=0):
        """Focuses the element (as the keyboard would) and returns whether it took the focus."""
        return self.evaluate(
            "(() => { const e = document.querySelectorAll(%s)[%d]; if (!e) return false;"
            " e.focus(); return document.activeElement === e; })()" % (json.dumps(selector), index))

    def press(self, key):
        """Presses and releases one named key (for instance "Tab" or "Enter") on the focus."""
        codes = {"Tab": 9, "Enter": 13, "Escape": 27, " ": 32}
        params = {"key": key, "code": key, "windowsVirtualKeyCode": codes.get(key, 0)}
        if key == "Enter":
            params["text"] = "\r"
        self.call("Input.dispatchKeyEvent", dict(params, type="keyDown"))
        self.call("Input.dispatchKeyEvent", dict(params, type="keyUp"))

    def settle(self):
        """Waits for the tasks already queued and the next animation frame, so that what the
        last action set off (focus handlers, timers of 0 ms, dialogs) has run."""
        self.evaluate("new Promise(r => setTimeout(() => requestAnimationFrame(() => r(1)), 0))",
                      await_promise=True)

    def close(self):
        with self.browser._cond:
            self.browser._pages.pop(self.session, None)
        self.browser.call("Target.closeTarget", {"targetId": self.target})

    def _wait(self, pred, timeout, what):
        deadline = time.monotonic() + (timeout or self.browser.timeout)
        with self._cond:
            while not pred():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError("timed out waiting for " + what)
                if self.browser._closed:
                    raise BrowserError("browser exited waiting for " + what)
                self._cond.wait(min(left, 0.5))
