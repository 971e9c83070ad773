"""Runs every benchmark of scaletest in one go and prints one table of ratios, each figure measured
side by side with its reference in this run. Called by scripts/bench after the Release build:

    /usr/bin/python3 bench/run_bench.py BUILD_DIR [--quick] [--only GROUP,...]

GROUP is one of tables, dbf, capture, checks, console (all when --only is not given).

Rows (time per operation unless said otherwise; ratio = scaletest / reference, lower is better):
  table layer     bench/tables_bench (Google Benchmark, JSON via --benchmark_out): the shared
                  record update and APPEND_BLANK beside the same system calls made directly
  python3-dbf     bench/table_loop and bench/dbf_loop.py on copies of one file: open, change
                  record 1 N times, append N records, close; both results are checked
  reply capture   bench/capture_bench against scalesim on pseudo-terminals, beside the windows
                  that bound a capture (10 ms reply window, 15 ms quiet gap, 251 ms read limit,
                  100 ms quiet pause in a reply); and build/scaletest in a terminal against a
                  scale paced at 1200 and 9600 baud: last byte of the reply to the line on screen
  one-shot modes  build/scaletest --send and --find-speed against scalesim, beside bench/check_floor
                  (a minimal program making the same exchanges with the same waits), runs
                  interleaved, each pair checked to reach the same records or verdict
  console         build/scaletest in an 80x25 pseudo-terminal (tests/e2e/harness.py): start-up
                  to the painted menu beside /bin/echo, the bytes of the first frame beside
                  bench/curses_menu (a minimal ncursesw program painting the same menu), idle
                  CPU in the menu, peak memory (VmHWM) beside /bin/cat waiting on the same kind
                  of terminal
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

try:
    import dbfread
except ImportError as error:
    raise SystemExit("bench needs python3-dbfread: apt-get install python3-dbfread (%s)" % error)


class Table:
    def __init__(self):
        self.rows = []

    def add(self, group, measure, ours, reference, reference_name, unit, note=""):
        self.rows.append((group, measure, ours, reference, reference_name, unit, note))
        print("  %-16s %-44s %10.3f %s" % (group, measure, ours, unit), file=sys.stderr)

    def print(self):
        print("| group | measure | scaletest | reference | ratio | note |")
        print("|---|---|---:|---:|---:|---|")
        for group, measure, ours, reference, reference_name, unit, note in self.rows:
            ratio = "%.2fx" % (ours / reference) if reference else "-"
            print("| %s | %s | %s %s | %s: %s %s | %s | %s |" % (
                group, measure, _number(ours), unit, reference_name, _number(reference), unit,
                ratio, note))


def _number(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 1:
        return "%.2f" % value
    return "%.3f" % value


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (" ".join(command), result.returncode,
                                                 result.stderr.strip()))
    return result.stdout


# --- table layer against the direct system calls -------------------------------------------------

def table_layer(build, work, table, quick):
    out = os.path.join(work, "tables_bench.json")
    run([os.path.join(build, "bench", "tables_bench"), "--benchmark_out=" + out,
         "--benchmark_out_format=json", "--benchmark_repetitions=%d" % (3 if quick else 5),
         "--benchmark_min_time=%s" % ("0.1" if quick else "0.5")], cwd=work)
    with open(out) as f:
        results = json.load(f)["benchmarks"]
    median = {b["run_name"]: b for b in results if b.get("aggregate_name") == "median"}

    def us(name):
        entry = median[name]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[entry["time_unit"]]
        return entry["real_time"] * scale

    table.add("table layer", "shared record update (LOCK_RECORD, FIELD_PUT, UNLOCK_ALL)",
              us("BM_RecordUpdate"), us("BM_RecordUpdateFloor"), "direct system calls", "us",
              "median of repetitions, real time")
    table.add("table layer", "shared APPEND_BLANK", us("BM_AppendBlank"),
              us("BM_AppendBlankFloor"), "direct system calls", "us",
              "median of repetitions, real time")


# --- the table layer beside python3-dbf ----------------------------------------------------------

def check_table(path, n):
    records = list(dbfread.DBF(path))
    expected_first = (n - 1) % 10000
    if len(records) != n + 1 or records[0]["PREDKOSC1"] != expected_first or \
            any(r["COM1"] != 1 or r["PREDKOSC1"] != 9600 for r in records[1:]):
        raise SystemExit("%s does not hold the expected %d records" % (path, n + 1))


def against_python_dbf(build, work, table, quick):
    n = 500 if quick else 2000
    rounds = 3 if quick else 7
    seed = os.path.join(work, "seed.dbf")
    run([os.path.join(build, "bench", "table_loop"), "--create", seed], cwd=work)
    ours = {"open": [], "update": [], "append": [], "close": []}
    theirs = {"open": [], "update": [], "append": [], "close": []}
    for _ in range(rounds):  # alternating, so that a busy moment hits both alike
        for times, command, name in (
                (ours, [os.path.join(build, "bench", "table_loop")], "ours.dbf"),
                (theirs, ["/usr/bin/python3", os.path.join(HERE, "dbf_loop.py")], "theirs.dbf")):
            path = os.path.join(work, name)
            shutil.copyfile(seed, path)
            result = json.loads(run(command + [path, str(n)], cwd=work))
            check_table(path, n)
            for phase in times:
                times[phase].append(result[phase])
    labels = {"open": "open the table", "update": "change record 1, %d times" % n,
              "append": "append %d records" % n, "close": "close the table"}
    notes = {"open": "ours opens shared (sharing-mode lock)",
             "update": "ours takes and drops the record lock each time; python3-dbf takes none",
             "append": "ours takes the append and record locks each time",
             "close": "ours syncs the file to disk (fsync)"}
    for phase in ("open", "update", "append", "close"):
        note = notes[phase]
        table.add("vs python3-dbf", labels[phase], statistics.median(ours[phase]),
                  statistics.median(theirs[phase]), "python3-dbf", "ms",
                  note + ("; " if note else "") + "median of %d" % rounds)


# --- reply capture against its windows -----------------------------------------------------------

def capture(build, work, table, quick):
    directory = os.path.join(work, "capture")
    os.mkdir(directory)
    scalesim = os.path.join(build, "scalesim")
    scales = [subprocess.Popen([scalesim, "--dir", directory, "--port", "1", "--pace"],
                               stdout=subprocess.DEVNULL),
              subprocess.Popen([scalesim, "--dir", directory, "--port", "3", "--reply", "G=AB"],
                               stdout=subprocess.DEVNULL)]
    try:
        deadline = time.monotonic() + 5
        while not all(os.path.islink(os.path.join(directory, "com%d" % p)) for p in (1, 3)):
            if time.monotonic() > deadline:
                raise SystemExit("scalesim did not come up")
            time.sleep(0.01)
        result = json.loads(run([os.path.join(build, "bench", "capture_bench")], cwd=directory))
    finally:
        for scale in scales:
            scale.terminate()
            scale.wait()
    med = statistics.median
    table.add("reply capture", "last byte of a CR LF reply to end of capture",
              med(result["line_end"]), 10.0, "reply window", "ms",
              "median of %d, worst %.2f ms" % (len(result["line_end"]), max(result["line_end"])))
    table.add("reply capture", "last byte of a reply without CR LF to end of capture",
              med(result["no_line_end"]), 251.0, "one read's limit (250 + 1 ms)", "ms",
              "the window lets one more read wait for a byte")
    table.add("reply capture", "read of 3 with 2 bytes waiting, then a quiet line",
              med(result["gap"]), 15.0, "quiet gap", "ms", "median of %d" % len(result["gap"]))
    table.add("reply capture", "read of 1 from a silent scale", med(result["silent"]), 251.0,
              "read limit", "ms", "median of %d" % len(result["silent"]))
    table.add("reply capture", "capture of a tare reply paced at 9600 baud, from its first byte",
              med(result["paced_ms"]), 19 * 10000 / 9600, "the reply's 19 further bytes on the line",
              "ms", "took %d of %d bytes" % (med(result["paced_bytes"]), result["reply_bytes"]))
    for baud in (1200, 9600):
        values = result["tare_%d" % baud]
        table.add("reply capture", "last byte of a tare reply at %d baud to its line in the model"
                  % baud, med(values), 10000 / baud, "one byte on the line", "ms",
                  "WAGA_TARA, median of %d, worst %.2f ms; row 21 showed %d of %d bytes"
                  % (len(values), max(values), min(result["shown_%d" % baud]),
                     result["reply_bytes"]))
    table.add("reply capture", "last byte of a reply without CR LF at 9600 baud to end of capture",
              med(result["pause_9600"]), 100.0, "quiet pause", "ms",
              "median of %d; row 21 showed %d bytes" % (len(result["pause_9600"]),
                                                        min(result["pause_shown"])))
    table.add("reply capture", "tare against a silent scale", med(result["silent_tare"]),
              251.0 + 100.0 + 251.0, "two read limits and the 0.1 s pause", "ms",
              "WAGA_TARA, median of %d, worst %.1f ms" % (len(result["silent_tare"]),
                                                          max(result["silent_tare"])))
    for baud in (1200, 9600):
        values = terminal_latency(build, baud, 5 if quick else 15)
        table.add("reply capture", "last byte of a tare reply at %d baud to its line on the "
                  "terminal" % baud, med(values), 10000 / baud, "one byte on the line", "ms",
                  "build/scaletest read through pyte, median of %d, worst %.2f ms"
                  % (len(values), max(values)))


def terminal_latency(build, baud, rounds):
    """Milliseconds from the last byte of a tare reply, paced at `baud` by a scale played here on
    a pseudo-terminal, until build/scaletest's terminal shows the reply line on row 21."""
    os.environ["SCALETEST_BUILD_DIR"] = build
    import pty
    import threading
    import tty
    from harness import Session, Keys  # noqa: E402 (needs the build directory set first)

    byte_time = 10.0 / baud
    latencies = []
    master, slave = pty.openpty()
    tty.setraw(slave)  # held open and raw, as scalesim holds its line
    try:
        with Session() as s:
            os.symlink(os.ttyname(slave), os.path.join(s.workdir, "com1"))
            s.wait_for_text("4. Zero", row=10)
            s.send("1")
            s.wait_for_text("PARAMETRY", row=8)
            s.send(Keys.ESC)
            s.wait_for_text("         0", row=24)
            time.sleep(0.2)
            s.send(Keys.ENTER)
            s.wait_quiet()
            for round_number in range(rounds):
                # A different weight each round, so that each round's line is new on screen.
                reply = ("T S       0.00%d kg\r\n" % (round_number % 10)).encode()
                last_byte = []

                def scale():
                    line = b""
                    while not line.endswith(b"T\r\n"):
                        line += os.read(master, 64)
                    due = time.monotonic()
                    for at in range(len(reply)):
                        due += byte_time
                        if at + 1 == len(reply):
                            last_byte.append(time.monotonic())
                        os.write(master, reply[at:at + 1])
                        time.sleep(max(0.0, due - time.monotonic()))

                thread = threading.Thread(target=scale)
                thread.start()
                s.send("3")
                shown = reply.decode().replace("\r", "\u266a").replace("\n", "\u25d9")
                s.wait_until(lambda: s.row_text(21).startswith(shown + " " * 11), timeout=10)
                seen = time.monotonic()
                thread.join()
                latencies.append((seen - last_byte[0]) * 1000)
                s.wait_quiet()
            s.send(Keys.ESC)
            s.wait_exit()
    finally:
        os.close(master)
        os.close(slave)
    return latencies


# --- the one-shot modes against their floor -------------------------------------------------------

C0_ANSWER = ("--reply", r"C0=ES\r\n")
ONE_SHOT_CASES = [
    ("--send SI at 9600, scale answers C0", ("--baud", "9600", "--pace") + C0_ANSWER,
     ["--send", "SI", "--port", "1", "--speed", "9600"], ["send", "com1", "9600", "SI"]),
    ("--send SI at 9600, scale silent on C0", ("--baud", "9600", "--pace"),
     ["--send", "SI", "--port", "1", "--speed", "9600"], ["send", "com1", "9600", "SI"]),
    ("--send SI at 1200, scale answers C0", ("--baud", "1200", "--pace") + C0_ANSWER,
     ["--send", "SI", "--port", "1", "--speed", "1200"], ["send", "com1", "1200", "SI"]),
    ("--find-speed, scale at 2400 8N1", ("--baud", "2400", "--garble") + C0_ANSWER,
     ["--find-speed", "--port", "1"], ["find", "com1"]),
    ("--find-speed, scale at 1200 7E1", ("--baud", "1200", "--line", "7E1", "--garble") + C0_ANSWER,
     ["--find-speed", "--port", "1"], ["find", "com1"]),
]


def _verdict(out, finder):
    """What both programs must agree on: the finder's last line, or the records without times."""
    lines = out.splitlines()
    if finder:
        return lines[-1:]
    return ["\t".join(line.split("\t")[:4]) for line in lines]


def one_shot(build, work, table, quick):
    rounds = 7 if quick else 20
    programs = {"ours": [os.path.join(build, "scaletest")],
                "floor": [os.path.join(build, "bench", "check_floor")]}
    for name, scale_args, ours_args, floor_args in ONE_SHOT_CASES:
        directory = tempfile.mkdtemp(prefix="checks-", dir=work)
        scale = subprocess.Popen([os.path.join(build, "scalesim"), "--dir", directory] +
                                 list(scale_args), stdout=subprocess.DEVNULL)
        times = {"ours": [], "floor": []}
        try:
            deadline = time.monotonic() + 5
            while not os.path.islink(os.path.join(directory, "com1")):
                if time.monotonic() > deadline:
                    raise SystemExit("scalesim did not come up")
                time.sleep(0.01)
            for _ in range(rounds):  # interleaved, so that a busy moment hits both alike
                outcomes = {}
                for who, args in (("ours", ours_args), ("floor", floor_args)):
                    started = time.monotonic()
                    result = subprocess.run(programs[who] + args, cwd=directory,
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            text=True, errors="replace", restore_signals=True)
                    times[who].append((time.monotonic() - started) * 1000)
                    outcomes[who] = (result.returncode,
                                     _verdict(result.stdout, args[0] in ("find", "--find-speed")))
                if outcomes["ours"] != outcomes["floor"]:
                    raise SystemExit("%s: scaletest and the floor disagree: %r" % (name, outcomes))
        finally:
            scale.terminate()
            scale.wait()
        ours = statistics.median(times["ours"])
        floor = statistics.median(times["floor"])
        table.add("one-shot modes", name, ours, floor, "floor program", "ms",
                  "median of %d, interleaved, start to exit; same records or verdict; worst %.0f "
                  "against %.0f ms" % (rounds, max(times["ours"]), max(times["floor"])))


# --- the console program -------------------------------------------------------------------------

def console(build, table, quick):
    os.environ["SCALETEST_BUILD_DIR"] = build
    from harness import Session, Keys  # noqa: E402 (needs the build directory set first)

    runs = 5 if quick else 10

    created = []

    def start_times(program, args, text, row, files=None):
        times = []
        for _ in range(runs):
            with Session(program=program, args=args, workdir_files=files) as s:
                s.wait_for_text(text, row=row, timeout=10)
                times.append((time.monotonic() - s.started_at) * 1000)
                created.append(os.path.exists(os.path.join(s.workdir, "libramat.dbf")))
        return times

    parameter_table = os.path.join(tempfile.mkdtemp(prefix="scaletest-bench-"), "libramat.dbf")
    run([os.path.join(build, "bench", "table_loop"), "--create", parameter_table])
    with open(parameter_table, "rb") as f:
        existing = {"libramat.dbf": f.read()}
    shutil.rmtree(os.path.dirname(parameter_table))
    echo = start_times("/bin/echo", ["ready"], "ready", 0)
    table.add("console", "start to painted menu (libramat.dbf present)",
              statistics.median(start_times(None, [], "4. Zero", 10, existing)),
              statistics.median(echo), "/bin/echo to its output", "ms",
              "median of %d; exec until row 10 shows the 4th prompt" % runs)
    del created[:]
    empty = statistics.median(start_times(None, [], "4. Zero", 10))
    table.add("console", "start to painted menu (empty directory)", empty,
              statistics.median(echo), "/bin/echo to its output", "ms",
              "median of %d; %s" % (runs, "libramat.dbf created" if all(created)
                                    else "this build created no libramat.dbf"))

    ours, ours_picture = first_frame(None, existing)
    theirs, theirs_picture = first_frame(os.path.join(build, "bench", "curses_menu"))
    if ours_picture != theirs_picture:
        raise SystemExit("the two first frames differ:\n%s\n%s" % (ours_picture, theirs_picture))
    table.add("console", "bytes of the first frame (main menu, xterm-256color)", ours, theirs,
              "minimal ncursesw program", "bytes",
              "all output until the first key wait; both screens checked alike")

    idle_seconds = 3 if quick else 10
    with Session(workdir_files=existing) as s:
        s.wait_for_text("4. Zero", row=10)
        s.wait_quiet()
        before = s.cpu_ticks()
        time.sleep(idle_seconds)
        used = (s.cpu_ticks() - before) / os.sysconf("SC_CLK_TCK")
        peak = vm_hwm(s.process.pid)
        s.send(Keys.ESC)
        s.wait_exit()
    table.add("console", "idle CPU in the main menu", used / idle_seconds * 100, 1.0,
              "goal", "% of a core", "%d s, utime + stime from /proc/<pid>/stat" % idle_seconds)
    with Session(program="/bin/cat") as s:
        time.sleep(0.5)
        cat_peak = vm_hwm(s.process.pid)
    table.add("console", "peak memory in the main menu (VmHWM)", peak / 1024, cat_peak / 1024,
              "/bin/cat in a terminal", "MiB", "/proc/<pid>/status")


def first_frame(program, files=None):
    """Bytes written from the start until the menu waits for a key, and the menu as painted."""
    from harness import Session  # noqa: E402
    with Session(program=program, workdir_files=files) as s:
        s.wait_for_text("4. Zero", row=10, timeout=10)
        s.wait_quiet(0.5)
        picture = [(s.row_text(row), s.cell(row, 2)[1:3], s.cell(row, 78)[1:3])
                   for row in range(25)]
        return len(s.output), picture


def vm_hwm(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])  # kB
    raise SystemExit("no VmHWM for %d" % pid)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    groups = {"tables", "dbf", "capture", "checks", "console"}
    if "--only" in sys.argv[2:-1]:
        groups = set(sys.argv[sys.argv.index("--only") + 1].split(","))
    work = tempfile.mkdtemp(prefix="scaletest-bench-")
    table = Table()
    try:
        print("measuring (figures as they come):", file=sys.stderr)
        if "tables" in groups:
            table_layer(build, work, table, quick)
        if "dbf" in groups:
            against_python_dbf(build, work, table, quick)
        if "capture" in groups:
            capture(build, work, table, quick)
        if "checks" in groups:
            one_shot(build, work, table, quick)
        if "console" in groups:
            console(build, table, quick)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("machine: %s, %d cores, load %.2f %.2f %.2f at the end" % (
        os.uname().machine, os.cpu_count(), *os.getloadavg()))
    print()
    table.print()


if __name__ == "__main__":
    main()
