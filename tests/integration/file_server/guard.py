#!/usr/bin/python3
"""Keeps a server process of a test from outliving the test.

    guarded = Guarded([command...], log_path, cleanup=[command...] or None)
    guarded.pid           the command's process (its own session and process group)
    guarded.alive()       True while any process of that group lives
    guarded.stop()        ends the group (SIGTERM, then SIGKILL), then runs the cleanup command

The command runs under a small guard process whose standard input is a pipe from the test. When
the test process ends in any way, even killed by a CTest time-out, the pipe closes and the guard
ends the command's whole process group and runs the cleanup (an unmount, say) itself. Run as a
script, this file is that guard: guard.py LOG CLEANUP_JSON COMMAND_JSON.
"""

import json
import os
import signal
import subprocess
import sys
import time


def end_group(pgid, leader=None, grace=5.0):
    """SIGTERM to the group, then SIGKILL to what is left of it; returns once it is gone. The
    leader (our own child) is reaped on the way: as a zombie it would still count."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        deadline = time.monotonic() + grace
        while time.monotonic() < deadline:
            if leader is not None:
                leader.poll()
            try:
                os.killpg(pgid, 0)
            except ProcessLookupError:
                return
            time.sleep(0.05)


def default_signals():
    # Python starts children with SIGPIPE and SIGXFSZ ignored; servers must get the defaults.
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(sig, signal.SIG_DFL)


def _guard(log, cleanup, command):
    with open(log, "ab") as out:
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                 start_new_session=True, preexec_fn=default_signals)
    print(child.pid, flush=True)
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        end_group(child.pid, child)
        if cleanup:
            with open(log, "ab") as out:
                subprocess.run(cleanup, stdout=out, stderr=out, timeout=30)


class Guarded:
    def __init__(self, command, log, cleanup=None):
        self.log = log
        self.guard = subprocess.Popen(
            ["/usr/bin/python3", os.path.abspath(__file__), log, json.dumps(cleanup),
             json.dumps(command)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.pid = int(self.guard.stdout.readline())

    def alive(self):
        try:
            os.killpg(self.pid, 0)
            return True
        except ProcessLookupError:
            return False

    def stop(self):
        if self.guard is None:
            return
        self.guard.stdin.close()
        self.guard.wait(timeout=60)
        self.guard.stdout.close()
        self.guard = None
        end_group(self.pid)  # the guard did it; this only makes sure
        if self.alive():
            raise AssertionError("process group %d outlived its guard" % self.pid)

    def log_text(self, tail=4000):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()[-tail:]
        except OSError:
            return ""


if __name__ == "__main__":
    _guard(sys.argv[1], json.loads(sys.argv[2]), json.loads(sys.argv[3]))
