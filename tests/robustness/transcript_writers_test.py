"""Several stations writing one transcript: loops of the real build/scaletest --send SI --send T
--log shared.log, one loop per station, all at once, each against its own scalesim on a port of
its own (the port number tells a station's lines apart). Every line must be whole and every
station's lines must be there in the order it wrote them: 200 runs of header, C0, init, SI and
its reply, T and its reply, "end of run".

    transcript_writers_test.py [--runs N] [--writers K]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import default_program  # noqa: E402
from scalesim import Scalesim  # noqa: E402

OPTIONS = argparse.Namespace(runs=200, writers=2)

HEADER = re.compile(r"^# scaletest \S+, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, folder (\S+), "
                    r"port com(\d) \(com\d -> /dev/pts/\d+\), speed 9600$")
EVENT = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} com(\d) 9600 (.*)$")
# What follows the prefix in each line of a run, in order.
RUN = [
    ("init", re.compile(r"^init com(\d) \(com\1 -> /dev/pts/\d+\) status 0$")),
    ("C0", re.compile(r'^> "C0\\r\\n"$')),
    ("C0 answer", re.compile(r'^< "" length 0 code 0 received 0 first - last -$')),
    ("SI", re.compile(r'^> "SI\\r\\n"$')),
    ("weight", re.compile(r'^< "S S      12\.345 kg\\r\\n" length 20 code 83 received 20 '
                          r"first \d+ ms last \d+ ms$")),
    ("T", re.compile(r'^> "T\\r\\n"$')),
    ("tare", re.compile(r'^< "T S       0\.000 kg\\r\\n" length 20 code 84 received 20 '
                        r"first \d+ ms last \d+ ms$")),
    ("end", re.compile(r"^end of run$")),
]
ONE_RUN = ["header"] + [name for name, _ in RUN]


def classify(line):
    """(port, kind) of a whole transcript line of these runs, None for anything else."""
    header = HEADER.match(line)
    if header:
        return int(header.group(2)), "header"
    event = EVENT.match(line)
    if not event:
        return None
    for name, pattern in RUN:
        if pattern.match(event.group(2)):
            return int(event.group(1)), name
    return None


class SharedTranscriptTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="scaletest-shared-log-")
        self.addCleanup(shutil.rmtree, self.root, ignore_errors=True)

    def station_loop(self, port, runs, log, failures):
        folder = os.path.join(self.root, "station%d" % port)
        os.mkdir(folder)
        with Scalesim(folder, port=port):
            for run in range(runs):
                result = subprocess.run(
                    [default_program(), "--send", "SI", "--send", "T", "--port", str(port),
                     "--log", log], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                    timeout=60, start_new_session=True, restore_signals=True)
                if result.returncode != 0 or result.stderr:
                    failures.append("station %d, run %d: exit %d, %r"
                                    % (port, run, result.returncode, result.stderr))

    def test_every_line_of_every_station_is_kept_whole_and_in_order(self):
        log = os.path.join(self.root, "shared.log")
        failures = []
        ports = range(1, OPTIONS.writers + 1)
        loops = [threading.Thread(target=self.station_loop,
                                  args=(port, OPTIONS.runs, log, failures)) for port in ports]
        began = time.monotonic()
        for loop in loops:
            loop.start()
        for loop in loops:
            loop.join()
        took = time.monotonic() - began
        self.assertEqual(failures, [])
        with open(log, "rb") as f:
            text = f.read().decode("latin-1")
        self.assertTrue(text.endswith("\n"), text[-200:])
        lines = text[:-1].split("\n")
        kinds = {port: [] for port in ports}
        torn = []
        for line in lines:
            kind = classify(line)
            if kind is None or kind[0] not in kinds:
                torn.append(line)
            else:
                kinds[kind[0]].append(kind[1])
        expected = len(ONE_RUN) * OPTIONS.runs * OPTIONS.writers
        sys.stderr.write("\n%d writers x %d runs in %.1f s: %d of %d lines whole (%d written); "
                         "headers %s, ends %s of %d each\n"
                         % (OPTIONS.writers, OPTIONS.runs, took, len(lines) - len(torn),
                            len(lines), expected,
                            [kinds[port].count("header") for port in ports],
                            [kinds[port].count("end") for port in ports], OPTIONS.runs))
        self.assertEqual(torn[:5], [], "%d lines torn or unknown" % len(torn))
        for port in ports:
            with self.subTest(station=port):
                self.assertEqual(kinds[port].count("header"), OPTIONS.runs)
                self.assertEqual(kinds[port].count("end"), OPTIONS.runs)
                # Each station's lines in the order it wrote them, none lost, none twice.
                self.assertEqual(kinds[port], ONE_RUN * OPTIONS.runs)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--runs", type=int, default=OPTIONS.runs)
    parser.add_argument("--writers", type=int, default=OPTIONS.writers)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
