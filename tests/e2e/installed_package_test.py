"""The installed package: scaletest and scalesim from the .deb, started from their installed paths.

Run by scripts/test after it has built the package with CPack and installed it with dpkg; not
registered with CTest, because it needs the package installed on the machine.
    SCALETEST_PREFIX=/usr /usr/bin/python3 tests/e2e/installed_package_test.py
"""

import os
import subprocess
import time
import unittest

from harness import Session, Keys

PREFIX = os.environ.get("SCALETEST_PREFIX", "/usr")
SCALETEST = os.path.join(PREFIX, "bin", "scaletest")
SCALESIM = os.path.join(PREFIX, "bin", "scalesim")


class InstalledPackageTest(unittest.TestCase):
    def test_files_are_installed(self):
        for path in (SCALETEST, SCALESIM):
            self.assertTrue(os.access(path, os.X_OK), path + " is not installed")
        manual = subprocess.run(["man", "-w", "scaletest"], capture_output=True, text=True)
        self.assertEqual(manual.returncode, 0, "man cannot find scaletest(1)")
        self.assertIn("/man1/scaletest.1", manual.stdout)

    def test_installed_tool_tares_the_installed_simulator(self):
        with Session(program=SCALETEST) as s:
            sim = subprocess.Popen([SCALESIM, "--dir", s.workdir], stdout=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 5
                while not os.path.islink(os.path.join(s.workdir, "com1")):
                    self.assertLess(time.monotonic(), deadline, "scalesim did not link com1")
                    time.sleep(0.01)
                s.wait_for_text("4. Zero", row=10)
                s.send("1")
                s.wait_for_text("PARAMETRY", row=8)
                s.send(Keys.ESC)
                s.wait_for_text("         0", row=24)
                time.sleep(0.2)
                s.send(" ")  # ends the two-second wait after the initialisation
                s.wait_for_text("4. Zero", row=10)
                s.send("3")
                s.wait_for_text("T S       0.000 kg", row=21)
                self.assertIn("20 znakow, ASC:  84", s.row_text(21))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)
                self.assertTrue(os.path.exists(os.path.join(s.workdir, "libramat.dbf")))
            finally:
                sim.terminate()
                sim.wait(5)


if __name__ == "__main__":
    unittest.main()
