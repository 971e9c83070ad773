"""Prints how long the modes without a screen take, on the real binaries against scalesim paced
at the line speed (median, least and most of 7 runs each):

    /usr/bin/python3 tests/e2e/measure_modes.py [build-dir]

  --send SI at 9600 / 1200   C0 (awaited briefly), SI and the weight line's capture
  --send SI, silent scale    the same with no answer: two captures that each wait 251 ms
  --find-speed               each speed set up, C0, SI, until the clean line at 2400

scripts/bench --only checks times the same kind of runs beside a floor program.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

if len(sys.argv) > 1:
    os.environ["SCALETEST_BUILD_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import build_dir, default_program  # noqa: E402

RUNS = 7
CASES = [
    ("--send SI at 9600", ["--baud", "9600"], ["--send", "SI", "--speed", "9600"]),
    ("--send SI at 1200", ["--baud", "1200"], ["--send", "SI", "--speed", "1200"]),
    ("--send SI, silent scale", ["--baud", "1200", "--silent"],
     ["--send", "SI", "--speed", "1200"]),
    ("--find-speed, scale at 2400", ["--baud", "2400", "--garble"], ["--find-speed"]),
]


def main():
    program = default_program()
    for name, scale_args, args in CASES:
        directory = tempfile.mkdtemp(prefix="scaletest-measure-")
        scale = subprocess.Popen([os.path.join(build_dir(), "scalesim"), "--dir", directory,
                                  "--pace"] + scale_args, stdout=subprocess.DEVNULL)
        try:
            while not os.path.islink(os.path.join(directory, "com1")):
                time.sleep(0.01)
            times, codes = [], set()
            for _ in range(RUNS):
                started = time.monotonic()
                result = subprocess.run([program] + args, cwd=directory,
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        start_new_session=True, restore_signals=True)
                times.append((time.monotonic() - started) * 1000)
                codes.add(result.returncode)
        finally:
            scale.terminate()
            scale.wait()
            shutil.rmtree(directory, ignore_errors=True)
        print("%-28s exit %s  median %5.0f ms  least %5.0f ms  most %5.0f ms"
              % (name, "/".join(map(str, sorted(codes))), statistics.median(times), min(times),
                 max(times)))


if __name__ == "__main__":
    main()
