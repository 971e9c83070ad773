"""The one-shot modes as an instrument for scripts, with the real build/scaletest against scalesim
paced at a real line speed and through the real ser2net: one record per capture in a shape that
does not change from run to run, input left on the line discarded."""

import fcntl
import json
import os
import re
import statistics
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import build_dir, default_program  # noqa: E402
from scalesim import Scalesim  # noqa: E402
from tunnel_test import ScaleBehindSer2net, vat_ini  # noqa: E402
from modes_test import WorkDir, run_tool, parse_transcript, byte_ms  # noqa: E402

WEIGHT = r"S S      12.345 kg\r\n"
RECORD = re.compile(r"^([^\t]*)\t([^\t]*)\t(\d+)\t(\d+)\t(-|\d+)\t(-|\d+)$")
ANSWERS_C0 = ("--reply", r"C0=ES\r\n")


def records(out):
    """The records of --send's output: (command, reply escaped, length, code, first, last)."""
    result = []
    for line in out.splitlines():
        match = RECORD.match(line)
        if not match:
            raise AssertionError("not a record: %r in %r" % (line, out))
        command, reply, length, code, first, last = match.groups()
        result.append((command, reply, int(length), int(code),
                       None if first == "-" else int(first), None if last == "-" else int(last)))
    return result


def shape(out):
    """The records without their times."""
    return [r[:4] for r in records(out)]


def json_lines(out):
    """The objects of --json's output (UTF-8, as JSON is)."""
    return [json.loads(line) for line in out.encode("latin-1").decode("utf-8").splitlines()]


def write_vat_ini(path, port):
    with open(os.path.join(path, "vat.ini"), "w", newline="") as f:
        f.write(vat_ini(port))


class RecordShapeTest(unittest.TestCase):
    EXPECTED = [("C0", r"ES\r\n", 4, 69), ("SI", WEIGHT, 20, 83)]

    def assert_one_shape(self, workdir, runs):
        shapes = {}
        for _ in range(runs):
            code, out, err, _ = run_tool(workdir, ["--send", "SI"])
            self.assertEqual((code, err), (0, ""))
            shapes.setdefault(tuple(shape(out)), out)
        self.assertEqual(list(shapes), [tuple(self.EXPECTED)],
                         "outputs seen:\n" + "\n".join(shapes.values()))

    def test_a_scale_that_answers_c0_gives_the_same_records_in_every_run(self):
        # The answer to C0 is a record of its own, never the reply to the command after it.
        with WorkDir() as w, Scalesim(w.path, args=("--pace",) + ANSWERS_C0):
            self.assert_one_shape(w.path, 40)

    def test_through_ser2net_too(self):
        with ScaleBehindSer2net(("--pace",) + ANSWERS_C0) as proxy, WorkDir() as w:
            write_vat_ini(w.path, proxy.port)
            self.assert_one_shape(w.path, 20)

    def test_record_times_count_from_the_command_at_1200_baud(self):
        with WorkDir() as w, Scalesim(w.path, args=("--baud", "1200", "--pace") + ANSWERS_C0):
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--send", "T", "--speed",
                                                  "1200"])
            self.assertEqual((code, err), (0, ""))
            got = records(out)
            self.assertEqual([r[:4] for r in got],
                             [("C0", r"ES\r\n", 4, 69), ("SI", WEIGHT, 20, 83),
                              ("T", r"T S       0.000 kg\r\n", 20, 84)])
            for command, _, length, _, first, last in got:
                # Paced from the command on: the last byte cannot come before the line time of
                # the bytes ahead of it (1 ms for the millisecond clock's rounding).
                self.assertGreaterEqual(first, 0, command)
                self.assertGreaterEqual(last, first, command)
                self.assertGreaterEqual(last, (length - 1) * byte_ms(1200) - 1, command)

    def test_no_reply_is_an_empty_record_and_a_quiet_read_adds_no_byte(self):
        cases = [
            ("silent scale", ("--silent",), 1,
             [("C0", "", 0, 0), ("SI", "", 0, 0)]),
            # No line end: the capture's quiet read added a zero byte to the screen's line.
            ("reply without a line end", ("--reply", "SI=AB"), 5,
             [("C0", "", 0, 0), ("SI", "AB", 2, 65)]),
        ]
        for name, scale_args, expected_code, expected in cases:
            with self.subTest(name), WorkDir() as w, \
                    Scalesim(w.path, args=("--pace",) + scale_args):
                code, out, err, _ = run_tool(w.path, ["--send", "SI"])
                self.assertEqual(err, "")
                self.assertEqual(shape(out), expected)
                for record in records(out):
                    if record[2] == 0:
                        self.assertEqual(record[4:], (None, None))
                self.assertEqual(code, expected_code)

    def test_the_answer_to_c0_is_awaited_only_briefly(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace", "--silent")):
            code, out, _, _ = run_tool(w.path, ["--send", "SI", "--log", "../run.log"])
            self.assertEqual(code, 1)
            with open(os.path.join(w.root, "run.log"), encoding="latin-1") as f:
                _, events = parse_transcript(f.read())
        sent = [e[0] for e in events if e[1] == "sent"]
        captured = [e[0] for e in events if e[1] == "reply"]
        self.assertEqual(len(sent), 2, events)
        self.assertEqual(len(captured), 3, events)  # C0's, and SI's two (no decimal point)
        startup_wait = sent[1] - sent[0]
        read_limit = captured[1] - sent[1]  # SI's first capture: the driver's read limit
        # 30 ms for the scale to begin, and four characters at 9600 baud (4.2 ms).
        self.assertGreaterEqual(startup_wait, 34)
        self.assertLess(startup_wait * 3, read_limit, events)


class VerdictTest(unittest.TestCase):
    def test_exit_code_tells_what_the_commands_got(self):
        # One scale for all: SI a weight, Q nothing at all, U a line no clean line is made of.
        scale_args = ("--pace", "--reply", "Q=", "--reply", r"U=\x80\xF3\r\n")
        cases = [
            ("a clean line", ["--send", "SI"], 0),
            ("a clean line as expected", ["--send", "SI", "--expect", r"^S S +[0-9.]+ kg$"], 0),
            ("nothing", ["--send", "SI", "--send", "Q"], 1),
            ("not a clean line", ["--send", "U", "--send", "SI"], 5),
            ("not what was expected", ["--send", "SI", "--expect", "lb$"], 6),
            # A failure further up the line outranks the ones it causes.
            ("nothing outranks the rest", ["--send", "SI", "--expect", "lb", "--send", "U",
                                           "--send", "Q"], 1),
            ("noise outranks a mismatch", ["--send", "SI", "--expect", "lb", "--send", "U"], 5),
        ]
        with WorkDir() as w, Scalesim(w.path, args=scale_args):
            for name, args, expected in cases:
                with self.subTest(name):
                    code, out, err, _ = run_tool(w.path, args)
                    self.assertEqual((code, err), (expected, ""), out)
                    commands = [a for i, a in enumerate(args) if i and args[i - 1] == "--send"]
                    self.assertEqual([r[0] for r in records(out)], ["C0"] + commands)

    def test_a_scale_at_another_speed_gives_not_a_clean_line(self):
        with WorkDir() as w, Scalesim(w.path, args=("--baud", "2400", "--garble")):
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--speed", "9600"])
            self.assertEqual((code, err), (5, ""))
            self.assertNotEqual(records(out)[1][2], 0, "noise came")


class JsonTest(unittest.TestCase):
    def test_one_object_per_record_with_the_raw_bytes_beside_the_escaped_text(self):
        scale_args = ("--pace", "--reply", r"C0=ES\r\n", "--reply", r"X=\x80\xff\x22\\\r\n",
                      "--reply", "Q=")
        args = ["--send", "SI", "--expect", "kg$", "--send", "X", "--send", "Q"]
        with WorkDir() as w, Scalesim(w.path, args=scale_args):
            code, out, err, _ = run_tool(w.path, args + ["--json"])
            text_code, text_out, _, _ = run_tool(w.path, args)
        self.assertEqual((code, err), (1, ""))
        self.assertEqual(text_code, code)
        objects = json_lines(out)
        keys = ["command", "reply", "bytes", "length", "code", "first_ms", "last_ms", "kind"]
        self.assertEqual([list(o) for o in objects],
                         [keys, keys + ["expect", "matched"], keys, keys])
        untimed = [{k: v for k, v in o.items() if not k.endswith("_ms")} for o in objects]
        self.assertEqual(untimed, [
            {"command": "C0", "reply": r"ES\r\n", "bytes": [69, 83, 13, 10], "length": 4,
             "code": 69, "kind": "clean line"},
            {"command": "SI", "reply": WEIGHT, "bytes": list(b"S S      12.345 kg\r\n"),
             "length": 20, "code": 83, "kind": "clean line", "expect": "kg$", "matched": True},
            {"command": "X", "reply": r"\x80\xFF\x22\\\r\n",
             "bytes": [0x80, 0xFF, 0x22, 0x5C, 13, 10], "length": 6, "code": 128,
             "kind": "garbage"},
            {"command": "Q", "reply": "", "bytes": [], "length": 0, "code": None,
             "kind": "nothing"},
        ])
        for o in objects[:3]:
            self.assertLessEqual(0, o["first_ms"])
            self.assertLessEqual(o["first_ms"], o["last_ms"])
        self.assertEqual((objects[3]["first_ms"], objects[3]["last_ms"]), (None, None))
        # The same records as the lines.
        self.assertEqual([(o["command"], o["reply"], o["length"], o["code"] or 0) for o in objects],
                         shape(text_out))

    def test_a_command_in_another_encoding_still_gives_valid_json(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace",)):
            code, out, err, _ = run_tool(w.path, ["--send", b"T\xb3", "--json"])
        self.assertEqual((code, err), (0, ""))
        self.assertEqual([o["command"] for o in json_lines(out)],
                         ["C0", "T\ufffd"])


class LineFormatTest(unittest.TestCase):
    def test_send_at_the_scales_line_format_gets_a_clean_line_and_at_another_noise(self):
        cases = [("7E1", [], 5), ("7E1", ["--line", "7E1"], 0), ("7O1", ["--line", "7O1"], 0),
                 ("7O1", ["--line", "7E1"], 5), ("8N1", ["--line", "7E1"], 5)]
        for scale_line, args, expected in cases:
            with self.subTest(scale=scale_line, args=args), WorkDir() as w, \
                    Scalesim(w.path, args=("--baud", "2400", "--line", scale_line, "--garble")) \
                    as scale:
                code, out, err, _ = run_tool(w.path, ["--send", "SI", "--speed", "2400"] + args)
                self.assertEqual((code, err), (expected, ""), out)
                self.assertEqual(shape(out)[1][2] != 0, True, "something came")
                self.assertIn("line 2400 %s" % (args[1] if args else "8N1"),
                              scale.log().splitlines())

    def test_finder_tries_each_speed_at_8n1_then_7e1_then_7o1(self):
        cases = [(1200, "7E1", 8), (4800, "7O1", 10), (9600, "8N1", 1)]
        for speed, scale_line, tries in cases:
            with self.subTest(speed=speed, line=scale_line), WorkDir() as w, \
                    Scalesim(w.path, args=("--baud", str(speed), "--line", scale_line,
                                           "--garble") + ANSWERS_C0):
                code, out, err, _ = run_tool(w.path, ["--find-speed"])
                self.assertEqual((code, err), (0, ""))
                lines = out.splitlines()
                self.assertEqual(lines[-1], "speed=%d line=%s" % (speed, scale_line))
                tried = ["%d baud %s: " % (s, f) for f in ("8N1", "7E1", "7O1")
                         for s in (9600, 4800, 2400, 1200)][:tries]
                self.assertEqual([line[:len(t)] for t, line in zip(tried, lines)], tried)
                self.assertEqual(len(lines), tries + 1)
                self.assertTrue(all("garbage" in line for line in lines[:tries - 1]), out)
                self.assertTrue(lines[tries - 1].endswith(': clean line "%s"' % WEIGHT), out)

    def test_finder_with_a_line_format_tries_only_that(self):
        with WorkDir() as w, Scalesim(w.path, args=("--baud", "1200", "--line", "7E1",
                                                    "--garble")):
            code, out, err, _ = run_tool(w.path, ["--find-speed", "--line", "7E1", "--json"])
        self.assertEqual((code, err), (0, ""))
        objects = json_lines(out)
        self.assertEqual([(o["speed"], o["line"]) for o in objects],
                         [(9600, "7E1"), (4800, "7E1"), (2400, "7E1"), (1200, "7E1"),
                          (1200, "7E1")])
        self.assertEqual(objects[-1], {"speed": 1200, "line": "7E1"})
        self.assertEqual([o["kind"] for o in objects[:-1]], ["garbage"] * 3 + ["clean line"])
        self.assertEqual(objects[3]["bytes"], list(b"S S      12.345 kg\r\n"))

    def test_finder_that_gets_only_noise_exits_5_and_says_none(self):
        # A format none of the tries has: something comes at every try, never a clean line.
        with WorkDir() as w, Scalesim(w.path, args=("--baud", "9600", "--line", "8E1",
                                                    "--garble")):
            code, out, err, _ = run_tool(w.path, ["--find-speed"])
        self.assertEqual(code, 5, out)
        lines = out.splitlines()
        self.assertEqual(len(lines), 13)
        self.assertTrue(all(": garbage " in line for line in lines[:-1]), out)
        self.assertEqual(lines[-1], "speed=none")
        self.assertIn("clean line at none of the speeds and line formats tried", err)

    def test_finder_through_ser2net_ends_with_speed_proxy(self):
        with ScaleBehindSer2net(("--pace",) + ANSWERS_C0) as proxy, WorkDir() as w:
            write_vat_ini(w.path, proxy.port)
            code, out, err, _ = run_tool(w.path, ["--find-speed", "--json"])
        self.assertEqual((code, err), (0, ""))
        objects = json_lines(out)
        self.assertEqual(len(objects), 2)
        self.assertEqual((objects[0]["speed"], objects[0]["kind"]), ("proxy", "clean line"))
        self.assertNotIn("line", objects[0])
        self.assertEqual(objects[1], {"speed": "proxy"})


class SpeedTest(unittest.TestCase):
    """Against bench/check_floor, a minimal program making the same exchanges with the same waits
    on the same line, run alternately; each pair must reach the same records or verdict."""

    def compare(self, scale_args, ours, floor, rounds, finder):
        program = os.path.join(build_dir(), "bench", "check_floor")
        if not os.path.exists(program):
            raise AssertionError("%s is missing: build it (it needs libbenchmark-dev)" % program)
        times = {"ours": [], "floor": []}
        with WorkDir() as w, Scalesim(w.path, args=scale_args):
            for _ in range(rounds):
                outcomes = {}
                for who, command in (("ours", [default_program()] + ours),
                                     ("floor", [program] + floor)):
                    started = time.monotonic()
                    result = subprocess.run(command, cwd=w.path, stdin=subprocess.DEVNULL,
                                            capture_output=True, text=True, errors="replace",
                                            restore_signals=True, timeout=60)
                    times[who].append(time.monotonic() - started)
                    lines = result.stdout.splitlines()
                    outcomes[who] = (result.returncode, lines[-1:] if finder else
                                     ["\t".join(line.split("\t")[:4]) for line in lines])
                self.assertEqual(outcomes["ours"], outcomes["floor"])
        return statistics.median(times["ours"]), statistics.median(times["floor"])

    def test_send_at_9600_within_1_2_times_the_floor(self):
        ours, floor = self.compare(("--baud", "9600", "--pace") + ANSWERS_C0,
                                   ["--send", "SI", "--port", "1", "--speed", "9600"],
                                   ["send", "com1", "9600", "SI"], 9, False)
        self.assertLess(ours, 1.2 * floor, "%.1f ms against %.1f" % (ours * 1000, floor * 1000))

    def test_find_speed_within_1_5_times_the_floor(self):
        ours, floor = self.compare(("--baud", "2400", "--garble") + ANSWERS_C0,
                                   ["--find-speed", "--port", "1"], ["find", "com1"], 3, True)
        self.assertLess(ours, 1.5 * floor, "%.0f ms against %.0f" % (ours * 1000, floor * 1000))


class NoFilesTest(unittest.TestCase):
    def test_with_port_and_speed_given_a_check_leaves_the_folder_as_it_was(self):
        runs = [["--send", "SI", "--port", "1", "--speed", "9600"],
                ["--find-speed", "--port", "1"]]
        for args in runs:
            with self.subTest(args[0]), WorkDir() as w, Scalesim(w.path, args=("--pace",)):
                code, _, err, _ = run_tool(w.path, args + ["--log", "../run.log"])
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(os.listdir(w.path), ["com1"])

    def test_a_vat_ini_that_exists_is_still_read_and_left_alone(self):
        with ScaleBehindSer2net(("--pace",)) as proxy, WorkDir() as w:
            write_vat_ini(w.path, proxy.port)
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--port", "1", "--speed",
                                                  "9600", "--log", "../run.log"])
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(shape(out), [("C0", "", 0, 0), ("SI", WEIGHT, 20, 83)])
            self.assertEqual(sorted(os.listdir(w.path)), ["vat.ini"])
            with open(os.path.join(w.path, "vat.ini"), newline="") as f:
                self.assertEqual(f.read(), vat_ini(proxy.port))
            with open(os.path.join(w.root, "run.log"), encoding="latin-1") as f:
                header, _ = parse_transcript(f.read())
            self.assertIn("port com1 over the proxy CLIENT:%d" % proxy.port, header)


class DiscardTest(unittest.TestCase):
    def test_input_waiting_when_the_port_opens_is_discarded_and_noted(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace", "--reply", r"X=\n")):
            # The previous program on the line got a stray LF and left it unread.
            line = os.open(os.path.join(w.path, "com1"), os.O_RDWR | os.O_NOCTTY)
            try:
                os.write(line, b"X\r\n")
                deadline = time.monotonic() + 5
                while fcntl.ioctl(line, termios.FIONREAD, b"\0\0\0\0") == b"\0\0\0\0":
                    self.assertLess(time.monotonic(), deadline, "the stray LF never came")
                    time.sleep(0.01)
            finally:
                os.close(line)
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--log", "../run.log"])
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(shape(out), [("C0", "", 0, 0), ("SI", WEIGHT, 20, 83)])
            with open(os.path.join(w.root, "run.log"), encoding="latin-1") as f:
                _, events = parse_transcript(f.read())
            notes = [e[2] for e in events if e[1] == "note"]
            self.assertIn('discarded what was waiting on the port (1 byte): "\\n"', notes)


if __name__ == "__main__":
    unittest.main()
