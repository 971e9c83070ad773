"""Scripted checks at the same moment: several loops of the real `build/scaletest --send SI`, each
against a scalesim of its own (com1, com2, ...), all on the one libramat.dbf of one folder. Every
start checks the table's structure (an instant of exclusive use) and loads it (shared), so the
starts keep meeting each other. No run may fail or say anything on standard error because of
another: every run exits 0 with the scale's reply, and standard error stays empty.

    scripted_checks_test.py [--loops K] [--runs N]

CTest runs 4 loops of 200 runs; a longer run is for the stress report."""

import argparse
import collections
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from robustness_support import build_dir, parameter_table, program, records  # noqa: E402

OPTIONS = argparse.Namespace(loops=4, runs=200)
SHARING_MODE_BYTE = 2100000000  # docs/file-protocol.md: a shared open read-locks it
# The silent answer to C0, then the weight, each record without its two times.
WEIGHT_RECORDS = "C0\t\t0\t0\nSI\tS S      12.345 kg\\r\\n\t20\t83\n"


def untimed(out):
    return re.sub(r"\t(-|\d+)\t(-|\d+)\n", "\n", out)


def clean(outcome):
    """Exit 0, nothing on standard error, and the scale's reply printed."""
    code, out, err = outcome
    return code == 0 and err == "" and untimed(out) == WEIGHT_RECORDS


def run_send(folder, port):
    """One `--send SI` on the port, without a terminal, default signal dispositions."""
    result = subprocess.run([program(), "--send", "SI", "--port", str(port)], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60, start_new_session=True,
                            restore_signals=True)
    return result.returncode, result.stdout.decode("latin-1"), result.stderr.decode("latin-1")


class Scales:
    """One scalesim per port, linked into the folder as com1, com2, ..."""

    def __init__(self, folder, count):
        self.processes = []
        simulator = os.path.join(build_dir(), "scalesim")
        if not os.path.exists(simulator):
            raise AssertionError("%s is missing: build it first (ninja -C build scalesim)"
                                 % simulator)
        for port in range(1, count + 1):
            self.processes.append(subprocess.Popen(
                [simulator, "--dir", folder, "--port", str(port)], stdout=subprocess.DEVNULL,
                restore_signals=True))
        deadline = time.monotonic() + 10
        for port in range(1, count + 1):
            while not os.path.islink(os.path.join(folder, "com%d" % port)):
                if time.monotonic() > deadline:
                    self.close()
                    raise AssertionError("scalesim did not link com%d" % port)
                time.sleep(0.01)

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class Folder:
    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="scaletest-checks-")

    def __enter__(self):
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


class ScriptedChecksTest(unittest.TestCase):
    def test_checks_at_the_same_moment_never_fail_because_of_each_other(self):
        """K loops of N runs, started together in a folder without a table (the first starts
        build it)."""
        with Folder() as folder:
            scales = Scales(folder, OPTIONS.loops)
            outcomes = []
            lock = threading.Lock()

            def loop(port):
                for _ in range(OPTIONS.runs):
                    outcome = run_send(folder, port)
                    with lock:
                        outcomes.append(outcome)

            started = time.monotonic()
            try:
                threads = [threading.Thread(target=loop, args=(port,))
                           for port in range(1, OPTIONS.loops + 1)]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
            finally:
                scales.close()
            took = time.monotonic() - started
            wrong = [o for o in outcomes if not clean(o)]
            print("\n%d loops x %d runs of --send SI on one table in %.1f s: %d runs not clean"
                  % (OPTIONS.loops, OPTIONS.runs, took, len(wrong)), file=sys.stderr)
            self.assertEqual(len(outcomes), OPTIONS.loops * OPTIONS.runs)
            if wrong:
                self.fail("runs not clean (exit, output, error: count): %s"
                          % collections.Counter(wrong).most_common(5))
            table = records(os.path.join(folder, "libramat.dbf"))
            self.assertEqual([(r["COM1"], r["PREDKOSC1"]) for r in table], [(1, 9600)])

    def test_a_check_skipped_for_another_station_says_nothing(self):
        """Another station has the table open (shared) throughout: this start's structure check
        cannot have it and is skipped, which is no problem of the run."""
        with Folder() as folder:
            path = os.path.join(folder, "libramat.dbf")
            with open(path, "wb") as f:
                f.write(parameter_table(port=1, speed=9600))
            scales = Scales(folder, 1)
            holder = os.open(path, os.O_RDWR)
            try:
                fcntl.fcntl(holder, fcntl.F_OFD_SETLK,
                            struct.pack("hhqqi4x", fcntl.F_RDLCK, os.SEEK_SET, SHARING_MODE_BYTE,
                                        1, 0))
                outcome = run_send(folder, 1)
                self.assertTrue(clean(outcome), outcome)
            finally:
                os.close(holder)
                scales.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--loops", type=int, default=OPTIONS.loops)
    parser.add_argument("--runs", type=int, default=OPTIONS.runs)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
