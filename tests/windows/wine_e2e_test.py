#!/usr/bin/python3
"""scaletest.exe under wine in an 80x25 tmux pane, against build/scalesim on COM1.

Wine's console draws the program's cells into the pane; the simulator's pseudo-terminal is the
prefix's COM1 (dosdevices/com1). The menu, choice 1 with its settings screen, a tare and its
reply on row 21, and the end through the exit steps (Esc, then "T" on row 24) must look as they
do on Linux.
"""

import os
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..")
WIN_BUILD = os.environ.get("SCALETEST_BUILD_DIR") or os.path.join(SOURCE, "build-win")
# The harness and the simulator come from the Linux tree.
os.environ["SCALETEST_BUILD_DIR"] = os.environ.get("SCALETEST_LINUX_BUILD_DIR") or os.path.join(
    SOURCE, "build")
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import TmuxSession  # noqa: E402
from scalesim import Scalesim  # noqa: E402

MENU_FIRST = "  1. Wybor COMu i init - ustalenie wartosci zmiennych nCom, predkosc"
TARE_REPLY = "T S       0.000 kg\u266a\u25d9" + " " * 11 + "%10d znakow, ASC: %3d" % (20, 84)


MENU_BAR = "\x1b[30m\x1b[47m1. Wybor COMu"  # choice 1 black on white


def wait_for_menu_bar(session, timeout):
    deadline = time.monotonic() + timeout
    while True:
        rows = session._tmux("capture-pane", "-p", "-e", "-t", "0").split("\n")
        if MENU_BAR in rows[4]:
            return
        if time.monotonic() >= deadline:
            raise AssertionError("the menu bar did not come back; pane:\n" + "\n".join(rows))
        time.sleep(0.02)


class WineE2ETest(unittest.TestCase):
    def setUp(self):
        self.prefix = os.environ["WINEPREFIX"]
        self.dosdevices = os.path.join(self.prefix, "dosdevices")
        os.makedirs(self.dosdevices, exist_ok=True)
        self.tmp = tempfile.TemporaryDirectory()
        self.wrapper = os.path.join(self.tmp.name, "scaletest-wine")
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\nexec wine %s\n" % os.path.join(WIN_BUILD, "scaletest.exe"))
        os.chmod(self.wrapper, 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def test_menu_tare_and_the_exit_steps(self):
        env = {"WINEPREFIX": self.prefix, "WINEDEBUG": "-all"}
        with Scalesim(self.dosdevices, port=1) as scale, \
                TmuxSession(program=self.wrapper, env=env) as t:
            t.wait_for_text("4. Zero", row=10, timeout=30)
            rows = t.capture()
            self.assertEqual(rows[4], MENU_FIRST)
            t.send_keys("1")
            t.wait_for_text("PARAMETRY", row=8, timeout=10)
            t.send_keys("Escape")  # leaves the settings; COM1 is opened and initialised
            t.wait_for_text("         0", row=24, timeout=10)
            # A key now could land in the short wait after the initialisation instead of the
            # two-second one; let that one run out until the menu shows its bar again.
            wait_for_menu_bar(t, timeout=10)
            t.send_keys("3")
            t.wait_for_text(TARE_REPLY, row=21, timeout=10)
            self.assertEqual(t.capture()[21], TARE_REPLY)
            t.send_keys("Escape")
            self.assertEqual(t.wait_exit(timeout=20), 0)
            rows = t.capture(history=5)
            first = next(i for i, line in enumerate(rows) if line == MENU_FIRST)
            self.assertEqual(rows[first + 17], TARE_REPLY, "row 21 after the end")
            self.assertEqual(rows[first + 20], "T", "row 24 after the end")
            log = scale.log()
        for line in ("line 9600 8N1", "rx C0", "rx T", "tx T S       0.000 kg\\r\\n"):
            self.assertIn(line, log)


if __name__ == "__main__":
    unittest.main()
