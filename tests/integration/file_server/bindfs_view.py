#!/usr/bin/python3
"""A real FUSE mount for a test: bindfs (a passthrough file system) shows a folder at a second
path, its view.

    from bindfs_view import BindfsView, require_fuse, run_tests

    class SomeTest(unittest.TestCase):
        @classmethod
        def setUpClass(cls):
            require_fuse()      # a missing bindfs or fusermount3 fails, naming the package
        def setUp(self):
            self.view = BindfsView(self, folder, view, log)  # mounted; unmounted at cleanup
            self.view.pid       # bindfs itself (a test may stop it with SIGSTOP)

    if __name__ == "__main__":
        run_tests()             # exit code 77 when every test was skipped for want of FUSE

Where the machine allows no FUSE mount (no /dev/fuse, or the mount is refused), require_fuse and
BindfsView say so on standard error and skip the test, which CTest (SKIP_RETURN_CODE 77) then
shows as "Not Run".
"""

import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guard import Guarded  # noqa: E402

BINDFS = shutil.which("bindfs")
FUSERMOUNT = shutil.which("fusermount3")


def mount_type(path):
    """The file-system type of the mount at path, from this process's mount table."""
    found = None
    with open("/proc/self/mountinfo") as table:
        for line in table:
            fields = line.split()
            if fields[4] == path:
                found = fields[fields.index("-") + 1]
    return found


def no_fuse(why):
    message = "FUSE IS NOT AVAILABLE ON THIS MACHINE (%s): the real FUSE case was not run" % why
    print("\n" + message, file=sys.stderr)
    raise unittest.SkipTest(message)


def require_fuse():
    for program, package in ((BINDFS, "bindfs"), (FUSERMOUNT, "fuse3")):
        if program is None:
            raise AssertionError("FUSE tests need %s: apt-get install %s" % (package, package))
    if not os.path.exists("/dev/fuse"):
        no_fuse("/dev/fuse does not exist")


class BindfsView:
    """folder mounted at view (both existing folders) for the test's lifetime."""

    def __init__(self, test, folder, view, log):
        self._test = test
        self.view = view
        self._bindfs = Guarded([BINDFS, "-f", folder, view], log,
                               cleanup=[FUSERMOUNT, "-u", "-z", view])
        self.pid = self._bindfs.pid
        test.addCleanup(self.unmount)
        deadline = time.monotonic() + 10
        while mount_type(view) is None:
            if not self._bindfs.alive() or time.monotonic() > deadline:
                no_fuse("bindfs could not mount: %s" % self._bindfs.log_text().strip())
            time.sleep(0.05)
        test.assertTrue(mount_type(view).startswith("fuse"), mount_type(view))

    def unmount(self):
        # A stopped bindfs could answer no unmount. Unmounted first, it ends at once; a signal
        # alone leaves it waiting for a request.
        try:
            os.kill(self.pid, signal.SIGCONT)
        except ProcessLookupError:  # it never mounted
            pass
        subprocess.run([FUSERMOUNT, "-u", self.view], timeout=30)
        self._bindfs.stop()
        self._test.assertIsNone(mount_type(self.view), "the view is still mounted")


def run_tests():
    """unittest.main, but a run skipped for want of FUSE exits with 77, which CTest shows as
    "Not Run", never as passed."""
    result = unittest.main(verbosity=2, exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    sys.exit(77 if result.skipped and len(result.skipped) >= result.testsRun else 0)
