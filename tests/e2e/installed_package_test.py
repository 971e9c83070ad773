"""The Debian package: its files, and scaletest and scalesim started from their packaged paths.

Run by scripts/test after it has built the package with CPack and unpacked it with `dpkg-deb -x`
into a temporary root, so nothing is installed on the machine; not registered with CTest, because
it needs the package built first.
    SCALETEST_PACKAGE=build/scaletest_*.deb SCALETEST_PACKAGE_ROOT=/tmp/root \
        /usr/bin/python3 tests/e2e/installed_package_test.py
"""

import os
import subprocess
import time
import unittest

from harness import Session, Keys

PACKAGE = os.environ.get("SCALETEST_PACKAGE", "")
ROOT = os.environ.get("SCALETEST_PACKAGE_ROOT", "")
PREFIX = os.path.join(ROOT, "usr")
SCALETEST = os.path.join(PREFIX, "bin", "scaletest")
SCALESIM = os.path.join(PREFIX, "bin", "scalesim")
MANUAL_DIR = os.path.join(PREFIX, "share", "man")


def owning_package(path):
    # With the merged /usr the loader's /lib path is registered under /usr/lib.
    for candidate in (path, "/usr" + path):
        owner = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":")[0]
    return None


def setUpModule():
    if not (os.path.isfile(PACKAGE) and os.path.isdir(ROOT)):
        raise AssertionError("set SCALETEST_PACKAGE to the .deb and SCALETEST_PACKAGE_ROOT to the "
                             "folder it was unpacked into (dpkg-deb -x)")


class InstalledPackageTest(unittest.TestCase):
    def test_package_holds_the_two_programs_and_the_manual(self):
        listing = subprocess.run(["dpkg-deb", "-c", PACKAGE], capture_output=True, text=True,
                                 check=True).stdout
        files = sorted(line.split()[-1] for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, ["./usr/bin/scalecfg", "./usr/bin/scalesim", "./usr/bin/scaletest",
                                 "./usr/share/man/man1/scalecfg.1",
                                 "./usr/share/man/man1/scaletest.1"])
        for path in (SCALETEST, SCALESIM):
            self.assertTrue(os.access(path, os.X_OK), path + " is not executable")
            # A run path into the build tree would hide a library the package does not bring.
            dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                                     check=True).stdout
            self.assertNotIn("RUNPATH", dynamic)
            self.assertNotIn("RPATH", dynamic)

    def test_package_depends_on_every_library_the_programs_load(self):
        depends = subprocess.run(["dpkg-deb", "-f", PACKAGE, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        named = {item.split()[0] for item in depends.replace("|", ",").split(",") if item.strip()}
        for program in (SCALETEST, SCALESIM):
            dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True,
                                     check=True).stdout
            needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                      if "(NEEDED)" in line]
            self.assertTrue(needed, program)
            loaded = subprocess.run(["ldd", program], capture_output=True, text=True,
                                    check=True).stdout
            for library in needed:
                path = next((line.split("=>")[1].split()[0] for line in loaded.splitlines()
                             if line.strip().startswith(library + " =>")), None)
                self.assertIsNotNone(path, "%s: %s not found" % (program, library))
                package = owning_package(path)
                self.assertIsNotNone(package, "no package holds " + path)
                self.assertIn(package, named, "%s needs %s from %s" % (program, library, package))

    def test_man_finds_and_formats_the_manual(self):
        where = subprocess.run(["man", "-M", MANUAL_DIR, "-w", "scaletest"], capture_output=True,
                               text=True)
        self.assertEqual(where.returncode, 0, "man cannot find scaletest(1): " + where.stderr)
        self.assertEqual(where.stdout.strip(), os.path.join(MANUAL_DIR, "man1", "scaletest.1"))
        page = subprocess.run(["man", "-M", MANUAL_DIR, "scaletest"], capture_output=True,
                              text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertIn("scaletest - test an electronic weighing scale", page.stdout)

    def test_packaged_tool_tares_the_packaged_simulator(self):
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
