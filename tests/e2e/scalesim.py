"""The simulated scale for end-to-end tests: build/scalesim linked into a working directory.

    with Session() as s, Scalesim(s.workdir) as scale:   # s.workdir/com1 -> the scale's pty
        ...
        scale.log()    # what scalesim logged: "line 9600 8N1", "rx T", "tx ..."

Every test that picks menu choice 1 needs a com1 in its working directory: without one the
program opens /dev/ttyS0, which on a test machine is no scale (often the machine's console).
"""

import os
import signal
import subprocess
import time

from harness import build_dir


class Scalesim:
    def __init__(self, directory, port=1, args=()):
        program = os.path.join(build_dir(), "scalesim")
        if not os.path.exists(program):
            raise AssertionError("%s is missing: build it first (ninja -C build scalesim)" % program)
        self.link = os.path.join(directory, "com%d" % port)
        self._log = os.path.join(directory, "..", "scalesim-com%d.log" % port)
        self.process = subprocess.Popen(
            [program, "--dir", directory, "--port", str(port), "--log", self._log] + list(args),
            stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + 5
        while not os.path.islink(self.link):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise AssertionError("scalesim did not link %s" % self.link)
            time.sleep(0.01)

    def unplug(self):
        """Pulls the cable: the pty closes (the program's side hangs up) and the link goes."""
        self.process.send_signal(signal.SIGUSR1)
        self._wait_link(False)

    def replug(self):
        """Plugs it in again: a new pty under the same link, as a by-id name leads anew."""
        self.process.send_signal(signal.SIGUSR2)
        self._wait_link(True)

    def _wait_link(self, present):
        deadline = time.monotonic() + 5
        while os.path.islink(self.link) != present:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("scalesim did not %s %s" % (
                    "link" if present else "unlink", self.link))
            time.sleep(0.01)

    def log(self):
        with open(self._log) as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
