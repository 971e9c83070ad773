"""Prints the console's timing figures, measured on the real binaries in a pseudo-terminal:

    /usr/bin/python3 tests/e2e/measure.py [build-dir]

  start to painted menu   build/scaletest started until its menu has been written (median of
                          15), beside /bin/echo started the same way
  idle CPU                CPU time used in 10 s of waiting in the main menu (/proc/<pid>/stat)
  0.01 s key wait         what tests/terminal_probe measured for WaitKey(0.01), 20 times
  Esc answer              a lone Esc sent until the probe shows its code, 15 times
"""

import os
import statistics
import sys
import time

if len(sys.argv) > 1:
    os.environ["SCALETEST_BUILD_DIR"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, Keys, build_dir  # noqa: E402

PROBE = os.path.join(build_dir(), "tests", "terminal_probe")


def start_to_output(program, args, last_bytes):
    """Milliseconds from the start until `last_bytes` has been written, raw (no emulator)."""
    times = []
    for _ in range(15):
        with Session(program=program, args=args, emulate=False) as s:
            s.wait_until(lambda: last_bytes in s.output)
            times.append((time.monotonic() - s.started_at) * 1000)
    return times


def idle_cpu():
    with Session() as s:
        s.wait_for_text("4. Zero", row=10)
        s.wait_quiet()
        before = s.cpu_ticks()
        time.sleep(10)
        used = s.cpu_ticks() - before
        s.send(Keys.ESC)
        s.wait_exit()
    return used / os.sysconf("SC_CLK_TCK")


def key_waits():
    waits = []
    with Session(program=PROBE) as s:
        s.wait_for_text("LAST ROW", row=24)
        for count in range(1, 21):
            s.send("w")
            s.wait_for_text("WAIT %d " % count, row=19)
            waits.append(int(s.row_text(19).split()[2]))
    return waits


def esc_answers():
    latencies = []
    with Session(program=PROBE) as s:
        s.wait_for_text("LAST ROW", row=24)
        s.wait_quiet()
        for count in range(1, 16):
            sent = time.monotonic()
            s.send("\x1b")
            s.wait_until(lambda: s.row_text(18).split()[1:].count("27") == count)
            latencies.append((time.monotonic() - sent) * 1000)
    return latencies


def main():
    # The first frame (the menu) ends with hiding the cursor, after the last row.
    for name, program, args, last in (
            ("/bin/echo (what starting any program costs here)", "/bin/echo", ["ready"], b"ready"),
            ("start to painted menu", None, [], b"\x1b[?25l")):
        times = start_to_output(program, args, last)
        print("%s: median %.1f ms (min %.1f, max %.1f, %d runs)"
              % (name, statistics.median(times), min(times), max(times), len(times)))
    seconds = idle_cpu()
    print("idle CPU in the main menu: %.2f s in 10 s = %.2f %% of one core" % (seconds, seconds * 10))
    waits = key_waits()
    print("0.01 s key wait: median %s ms, min %d, max %d: %s"
          % (statistics.median(waits), min(waits), max(waits), waits))
    latencies = esc_answers()
    print("Esc answer: median %.1f ms (min %.1f, max %.1f)"
          % (statistics.median(latencies), min(latencies), max(latencies)))


if __name__ == "__main__":
    main()
