"""Standard output on a full file system: lines that do not fit are lost, and every line
written after a cut one starts on a line of its own."""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness

# The test mounts a small file system of its own, in a mount namespace of its own.
if os.environ.get("VELLUM_FULL_DISK_NS") != "1":
    os.environ["VELLUM_FULL_DISK_NS"] = "1"
    os.execvp("unshare", ["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv])


class FullDisk(unittest.TestCase):
    def setUp(self):
        self.site = harness.make_site(dict(harness.MINIMAL_VIEWS))
        self.mount = tempfile.mkdtemp(prefix="vellum-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.mount], check=True)

    def tearDown(self):
        subprocess.run(["umount", self.mount], check=False)
        os.rmdir(self.mount)
        harness.cleanup(self.site)

    def fill(self):
        """Takes every free block with a file of its own; returns its path."""
        path = os.path.join(self.mount, "filler-%d" % time.monotonic_ns())
        with open(path, "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"f" * 512)
            except OSError:
                pass
        return path

    def requests(self, count, tag):
        for i in range(count):
            # Lines of varied length, so that one is cut inside, not at its end.
            agent = "%s-%d-%s" % (tag, i, "a" * (i * 37 % 200))
            status = harness.get("/nothing", headers={"User-Agent": agent})[0]
            self.assertEqual(status, 404)

    def test_every_written_line_starts_fresh(self):
        out_path = os.path.join(self.mount, "out")
        env = dict(os.environ, PWD=self.site, TZ="UTC")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen([harness.BINARY], cwd=self.site, env=env, stdout=out,
                                    stderr=subprocess.DEVNULL)
        try:
            deadline = time.time() + 10
            while b"http server started on" not in open(out_path, "rb").read():
                self.assertLess(time.time(), deadline)
                time.sleep(0.02)
            for round_ in range(3):
                self.requests(5, "before%d" % round_)
                filler = self.fill()
                self.requests(40, "full%d" % round_)
                os.unlink(filler)
                self.requests(5, "after%d" % round_)
            self.requests(1, "last")
            deadline = time.time() + 10
            while b'"user_agent":"last-0-"' not in open(out_path, "rb").read():
                self.assertLess(time.time(), deadline, "the last line never came")
                time.sleep(0.02)
        finally:
            proc.kill()
            proc.wait()
        with open(out_path, "rb") as f:
            lines = f.read().split(b"\n")
        self.assertEqual(lines[-1], b"")
        records = [l for l in lines[10:-1]]
        cut = 0
        agents = []
        for line in records:
            try:
                agents.append(json.loads(line)["user_agent"])
            except ValueError:
                # Only the line the disk cut may be broken, and nothing follows it on its line.
                # The cut may come anywhere, even within the first member's name.
                start = b'{"time":"'
                self.assertTrue(line.startswith(start) or start.startswith(line), line)
                self.assertNotIn(b'{"time"', line[1:], line)
                cut += 1
        self.assertGreater(cut, 0, "no line was cut: the test did not fill the disk")
        for round_ in range(3):
            self.assertIn("after%d-0-" % round_, agents)


if __name__ == "__main__":
    harness.main()
