"""A gdop serve process on a free loopback port, for the page and load tests."""
import os
import re
import subprocess
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def gdop_binary():
    exe = os.environ.get("GDOP_BIN", os.path.join(ROOT, "build", "release", "cli", "gdop"))
    if not os.access(exe, os.X_OK):
        raise RuntimeError(f"{exe}: no gdop program (build first, or set GDOP_BIN)")
    return exe


class Serving:
    """Starts `gdop serve SCENARIO --port 0 ARGS`; .url is the printed address."""

    def __init__(self, scenario="examples/dtfo.toml", *args):
        self.proc = subprocess.Popen(
            [gdop_binary(), "serve", os.path.join(ROOT, scenario), "--port", "0", *args],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        m = re.search(r"(http://[^ ]+/)", line)
        if not m:
            self.stop()
            raise RuntimeError(f"gdop serve printed no address: {line!r} {self.proc.stderr.read()}")
        self.url = m.group(1)
        for _ in range(100):
            try:
                urllib.request.urlopen(self.url + "api/points", timeout=2).read()
                break
            except OSError:
                time.sleep(0.05)

    def rss_bytes(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
