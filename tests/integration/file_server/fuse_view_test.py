#!/usr/bin/python3
"""A folder and a FUSE view of it (bindfs, a passthrough file system): the mount keeps byte-range
locks in this machine's kernel, on the view only. Stations on the two views of one table do not
see each other's locks, as stations on two machines with an sshfs mount would not; the program
started on the view warns the technician (on standard error in the modes without a screen), the
one on the folder itself does not, and so does a view mounted over the parent of the folder's own
mount, which hides that mount from paths but not from the mount table.

Where the machine allows no FUSE mount (no /dev/fuse, or the mount is refused), the tests say so
and are skipped (CTest shows "Not Run"); a missing bindfs or fusermount3 fails them, naming the package.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(HERE, "..", "..", "..")
BUILD = os.environ.get("SCALETEST_BUILD_DIR") or os.path.join(SOURCE, "build")
STATION = os.path.join(BUILD, "tests", "table_station")
PROGRAM = os.path.join(BUILD, "scaletest")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from bindfs_view import (BINDFS, FUSERMOUNT, BindfsView, mount_type, require_fuse,  # noqa: E402
                         run_tests)
from guard import Guarded  # noqa: E402

WARNING = "Uwaga: blokady tylko na tym komputerze"


class FuseView(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (STATION, PROGRAM):
            if not os.path.exists(program):
                raise AssertionError("%s is missing: build it first" % program)
        require_fuse()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="scaletest-fuse-")
        self.addCleanup(self.tmp.cleanup)
        self.folder = os.path.join(self.tmp.name, "folder")
        self.view = os.path.join(self.tmp.name, "view")
        os.mkdir(self.folder)
        os.mkdir(self.view)
        BindfsView(self, self.folder, self.view, os.path.join(self.tmp.name, "bindfs.log"))
        self.assertEqual(self.station(self.folder, "create"), "created")

    def station(self, where, *args):
        result = subprocess.run([STATION] + list(args), cwd=where, capture_output=True, text=True,
                                timeout=60)
        self.assertEqual(result.returncode, 0, "%s: %s" % (args, result.stderr))
        return result.stdout.strip()

    def test_stations_on_the_two_views_do_not_see_each_others_locks(self):
        # Where the holder works, where the other station stores, and what it gets.
        cases = [
            (self.folder, self.folder, "refused"),  # one view: the lock works
            (self.view, self.view, "refused"),
            (self.folder, self.view, "stored"),     # across the views: it is not seen at all
            (self.view, self.folder, "stored"),
        ]
        for holder_at, other_at, result in cases:
            with self.subTest(holder=os.path.basename(holder_at), other=os.path.basename(other_at)):
                holder = subprocess.Popen([STATION, "hold", "4800"], cwd=holder_at,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                self.assertEqual(holder.stdout.readline().strip(), "holding")
                self.assertEqual(self.station(other_at, "store", "1200"), result)
                holder.stdin.close()
                self.assertEqual(holder.stdout.readline().strip(), "released")
                self.assertEqual(holder.wait(timeout=60), 0)
                holder.stdout.close()

    def test_the_program_warns_on_the_view_only(self):
        from harness import Keys, Session  # tests/e2e: the real binary in a terminal
        for where, warned in ((self.view, True), (self.folder, False)):
            with self.subTest(os.path.basename(where)), Session(
                    program="/bin/sh", args=("-c", 'cd "$1" && exec "$2"', "sh", where,
                                             PROGRAM)) as session:
                if warned:
                    session.wait_for_text(WARNING, row=17)
                    self.assertEqual(session.row_text(10, 2, 7), " " * 7)  # no menu before a key
                    session.pump(1.5)
                    self.assertIn(WARNING, session.row_text(17))  # it waits for the key
                    session.send("k")
                session.wait_for_text("4. Zero", row=10)
                session.send(Keys.ESC)
                self.assertEqual(session.wait_exit(10), 0)
                shown = any(WARNING in text for text in session.row_history(17))
                self.assertEqual(shown, warned)

    def run_tool(self, where, *args):
        """build/scaletest without a terminal, as a script runs it: (exit code, output, errors)."""
        result = subprocess.run([PROGRAM] + list(args), cwd=where, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, errors="replace", timeout=60,
                                start_new_session=True, restore_signals=True)
        return result.returncode, result.stdout, result.stderr

    def test_the_modes_without_a_screen_warn_on_standard_error_on_the_view_only(self):
        from scalesim import Scalesim  # tests/e2e: the simulated scale on a pseudo-terminal
        modes = (
            (("--send", "SI", "--port", "1", "--speed", "9600"),
             "SI\tS S      12.345 kg\\r\\n\t20\t83\t"),
            (("--find-speed", "--port", "1"), "speed=9600 line=8N1"),
        )
        with Scalesim(self.folder):  # its com1 link shows in the view as well
            for where, warned in ((self.view, True), (self.folder, False)):
                for args, said in modes:
                    with self.subTest(os.path.basename(where), mode=args[0]):
                        code, out, err = self.run_tool(where, *args)
                        self.assertEqual(code, 0, err)
                        # The record's times vary; what comes before them does not.
                        self.assertTrue(any(line.startswith(said) for line in out.splitlines()),
                                        out)
                        self.assertEqual(err.count(WARNING), 1 if warned else 0, err)
                        if warned:
                            self.assertIn("scaletest: " + WARNING + "\n", err)

    def test_a_view_mounted_over_the_parent_of_a_tmpfs_is_the_one_that_warns(self):
        # outer/folder is a tmpfs; a view of src is then mounted over outer, so outer/folder is
        # src/folder seen through the view, while the table still lists the hidden tmpfs at the
        # folder's own path.
        from scalesim import Scalesim
        source = os.path.join(self.tmp.name, "src")
        outer = os.path.join(self.tmp.name, "outer")
        folder = os.path.join(outer, "folder")
        os.makedirs(os.path.join(source, "folder"))
        os.makedirs(folder)
        tmpfs = Guarded(["/bin/sh", "-c", 'mount -t tmpfs tmpfs "$1" && exec sleep 86400', "sh",
                         folder], os.path.join(self.tmp.name, "tmpfs.log"),
                        cleanup=["/bin/sh", "-c", 'fusermount3 -u -z "$1"; umount -l "$2"', "sh",
                                 outer, folder])
        self.addCleanup(tmpfs.stop)
        deadline = time.monotonic() + 10
        while mount_type(folder) != "tmpfs":
            if not tmpfs.alive() or time.monotonic() > deadline:
                self.skipTest("a tmpfs cannot be mounted here: %s" % tmpfs.log_text().strip())
            time.sleep(0.05)
        view = Guarded([BINDFS, "-f", "-o", "nonempty", source, outer],
                       os.path.join(self.tmp.name, "outer-bindfs.log"),
                       cleanup=[FUSERMOUNT, "-u", "-z", outer])
        self.addCleanup(view.stop)
        self.addCleanup(subprocess.run, [FUSERMOUNT, "-u", outer], timeout=30)
        while mount_type(outer) is None:
            if not view.alive() or time.monotonic() > deadline:
                self.fail("bindfs could not mount over the parent: %s" % view.log_text())
            time.sleep(0.05)
        self.assertEqual(mount_type(folder), "tmpfs")  # still listed, though hidden
        with open(os.path.join(folder, "probe"), "w"):
            pass
        self.assertTrue(os.path.exists(os.path.join(source, "folder", "probe")))
        os.remove(os.path.join(folder, "probe"))
        with Scalesim(os.path.join(source, "folder")):
            code, out, err = self.run_tool(folder, "--send", "SI", "--port", "1", "--speed", "9600")
        self.assertEqual(code, 0, err)
        self.assertEqual(err.count(WARNING), 1, err)


if __name__ == "__main__":
    run_tests()
