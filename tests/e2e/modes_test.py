"""The modes beside the screen with the real build/scaletest: the transcript of a screen run
(--log), the one-shot mode for scripts (--send) and the speed finder (--find-speed), against
scalesim paced at a real line speed and through the real ser2net."""

import errno
import fcntl
import os
import re
import shutil
import subprocess
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, Keys, default_program, finish_port_setup, wait_menu  # noqa: E402
from scalesim import Scalesim  # noqa: E402
from tunnel_test import ScaleBehindSer2net, free_port, vat_ini  # noqa: E402

try:
    from dbfread import DBF
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("these tests need python3-dbfread (apt-get install python3-dbfread): %s"
                     % error)

WEIGHT = "S S      12.345 kg\r\n"
TARE = "T S       0.000 kg\r\n"
SPEEDS = (9600, 4800, 2400, 1200)
LONG_NAME = "scale-proxy-" + "x" * 60 + ".invalid"
SHARING_BYTE = 2100000000  # docs/file-protocol.md: an exclusive open holds it for writing

LINE = re.compile(r'^(\d\d):(\d\d):(\d\d)\.(\d{3}) com(\d) (\d+) (.*)$')
SENT = re.compile(r'^> "((?:[^"\\]|\\.)*)"$')
CAPTURED = re.compile(r'^< "((?:[^"\\]|\\.)*)" length (\d+) code (\d+) received (\d+) '
                      r'first (-|\d+ ms) last (-|\d+ ms)$')


def unescape(text):
    return re.sub(r"\\(r|n|\\|x[0-9A-F]{2})",
                  lambda m: {"r": "\r", "n": "\n", "\\": "\\"}.get(m.group(1)) or
                  chr(int(m.group(1)[1:], 16)), text)


def parse_transcript(text):
    """The header and the events of one run: (milliseconds since midnight, kind, fields)."""
    lines = text.splitlines()
    header = lines[0]
    events = []
    for line in lines[1:]:
        match = LINE.match(line)
        if not match:
            raise AssertionError("not a transcript line: %r" % line)
        h, m, s, ms = (int(x) for x in match.groups()[:4])
        at = ((h * 60 + m) * 60 + s) * 1000 + ms
        rest = match.group(7)
        if SENT.match(rest):
            events.append((at, "sent", unescape(SENT.match(rest).group(1))))
        elif CAPTURED.match(rest):
            c = CAPTURED.match(rest)
            reply = unescape(c.group(1))
            first = None if c.group(5) == "-" else int(c.group(5)[:-3])
            last = None if c.group(6) == "-" else int(c.group(6)[:-3])
            events.append((at, "reply", (reply, int(c.group(2)), int(c.group(3)),
                                         int(c.group(4)), first, last)))
        else:
            events.append((at, "note", rest))
    return header, events


# The records of a --send of SI to a scale that does not answer C0, without their times.
WEIGHT_RECORDS = "C0\t\t0\t0\nSI\tS S      12.345 kg\\r\\n\t20\t83\n"


def untimed(out):
    """--send's records without the two times at the end of each."""
    return re.sub(r"\t(-|\d+)\t(-|\d+)\n", "\n", out)


def byte_ms(speed):
    return 10 * 1000.0 / speed  # ten bits a byte


def run_tool(workdir, args, timeout=60):
    """build/scaletest without a terminal: input from /dev/null, output to pipes, in a session
    of its own (no controlling terminal), default signal dispositions."""
    started = time.monotonic()
    result = subprocess.run([default_program()] + list(args), cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout, start_new_session=True,
                            restore_signals=True)
    return (result.returncode, result.stdout.decode("latin-1"),
            result.stderr.decode("latin-1"), time.monotonic() - started)


class WorkDir:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="scaletest-modes-")
        self.path = os.path.join(self.root, "work")
        os.mkdir(self.path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class TranscriptTest(unittest.TestCase):
    def test_screen_run_at_1200_baud_is_transcribed_in_order_with_line_times(self):
        # The name is used as given (upper case too): the transcript is opened before the
        # program's file-name rule is switched on.
        with Session(args=("--log", "../Run.LOG")) as s, \
                Scalesim(s.workdir, args=("--baud", "1200", "--pace")) as scale:
            wait_menu(s)
            s.send("1")
            s.wait_for_text("PARAMETRY", row=8)
            s.send(Keys.ENTER + "1200" + Keys.ENTER)
            finish_port_setup(s)
            s.wait_for_text("3. Tara", row=8)
            s.wait_quiet()
            s.send("2")
            s.wait_for_text("Co wyslac:", row=15)
            s.send(Keys.ENTER)
            s.wait_for_text(WEIGHT[:-2], row=21)
            s.wait_quiet()
            s.send("3")
            s.wait_for_text(TARE[:-2], row=21)
            s.wait_quiet()
            s.send("4")
            s.wait_for_text("Z A", row=21)
            s.wait_quiet()
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            self.assertIn("line 1200 8N1", scale.log().splitlines())
            with open(os.path.join(s.workdir, "..", "Run.LOG"), encoding="latin-1") as f:
                text = f.read()
        sys.stderr.write("\n--- the transcript of the run ---\n" + text + "---\n")

        header, events = parse_transcript(text)
        self.assertRegex(header, r"^# scaletest \S+, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}, "
                                 r"folder .*/work, port com1 \(com1 -> /dev/pts/\d+\), speed 1200$")
        # Choice 1 initialises twice: the settings screen after its change, then the menu.
        self.assertEqual([e[2] for e in events if e[1] == "sent"],
                         ["C0\r\n", "C0\r\n", "SI\r\n", "T\r\n", "Z\r\n"])
        replies = [e[2] for e in events if e[1] == "reply"]
        self.assertEqual([r[0] for r in replies], [WEIGHT, TARE, "Z A\r\n"])
        kinds = [e[1] if e[1] != "note" else e[2].split()[0] for e in events]
        # The change is stored before the port is initialised with it.
        self.assertEqual(kinds, ["settings", "sent", "init", "sent", "init", "sent", "reply",
                                 "sent", "reply", "sent", "reply", "end"])
        self.assertEqual(events[0][2], "settings port 1 speed 1200 stored in libramat.dbf")
        times = [e[0] for e in events]
        self.assertEqual(times, sorted(times), "times rise")
        for reply, length, code, received, first, last in replies:
            self.assertEqual((length, code, received), (len(reply), ord(reply[0]), len(reply)))
            # The bytes came at 1200 baud, not in one burst. Only half the line time of the bytes
            # in between is certain: a busy machine may note the first byte late.
            self.assertGreaterEqual(last - first, (received - 1) * byte_ms(1200) / 2, reply)
            self.assertGreaterEqual(first, 0)


class SendTest(unittest.TestCase):
    def test_each_reply_is_printed_without_a_terminal_at_1200_baud(self):
        # A scale that answers every line, the start-up C0 too: its answer is the first thing the
        # first command's capture finds, and as on the screen the weight follows as a second
        # reply.
        with WorkDir() as w, Scalesim(w.path, args=("--baud", "1200", "--pace",
                                                    "--reply", r"C0=ES\r\n")) as scale:
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--send", "T", "--speed",
                                                  "1200", "--log", "../send.log"])
            self.assertEqual(err, "")
            self.assertEqual(code, 0)
            self.assertEqual(untimed(out),
                             "C0\tES\\r\\n\t4\t69\n"
                             "SI\tS S      12.345 kg\\r\\n\t20\t83\n"
                             "T\tT S       0.000 kg\\r\\n\t20\t84\n")
            self.assertIn("line 1200 8N1", scale.log().splitlines())
            # The speed was for this run only: the table keeps what it had.
            table = [dict(r) for r in DBF(os.path.join(w.path, "libramat.dbf"), load=True)]
            self.assertEqual(table, [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])
            with open(os.path.join(w.root, "send.log"), encoding="latin-1") as f:
                header, events = parse_transcript(f.read())
            self.assertIn("speed 1200", header)
            self.assertEqual([e[2] for e in events if e[1] == "sent"],
                             ["C0\r\n", "SI\r\n", "T\r\n"])
            self.assertEqual(events[-1][2], "end of run")

    def test_silent_scale_exits_1_after_the_capture_limits(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace", "--silent")):
            code, out, err, took = run_tool(w.path, ["--send", "SI"])
            self.assertEqual((code, out, err),
                             (1, "C0\t\t0\t0\t-\t-\nSI\t\t0\t0\t-\t-\n", ""))
            # Two captures (no decimal point in the first), each with its read of 250 ms + 1.
            self.assertGreaterEqual(took, 0.502)
            self.assertLess(took, 10)

    def test_port_that_cannot_be_set_up_exits_3_with_the_reason(self):
        cases = [
            ("no device", {}, ["--send", "SI"], "com1 -> /nonexistent/ttyUSB9 cannot be opened: No such file"),
            ("a file, not a serial line", {"com2": "text"},
             ["--send", "SI", "--port", "2", "--speed", "2400"],
             "com2 opens but does not take 2400 8N1: Inappropriate ioctl for device"),
            ("no proxy", {"vat.ini": vat_ini(free_port())}, ["--send", "SI"],
             "Can't connect with 127.0.0.1: Connection failed; "
             + os.strerror(errno.ECONNREFUSED)),
            ("no proxy setting for port 3", {"vat.ini": vat_ini(free_port())},
             ["--send", "SI", "--port", "3"], "Testerze sprawdz parametr  COM3_ADDR"),
            # Longer than the screen's row: the reason is given whole. A label over 63
            # characters is no name the resolver asks a server about.
            ("proxy name not found", {"vat.ini": vat_ini(free_port()).replace("CLIENT",
                                                                              LONG_NAME)},
             ["--send", "SI"], "Can't connect with %s: Generic error in GetHostByName()"
             % LONG_NAME),
        ]
        for name, files, args, reason in cases:
            with self.subTest(name), WorkDir() as w:
                os.symlink("/nonexistent/ttyUSB9", os.path.join(w.path, "com1"))
                for file, content in files.items():
                    with open(os.path.join(w.path, file), "w", newline="") as f:
                        f.write(content)
                code, out, err, took = run_tool(w.path, args)
                self.assertEqual(code, 3, err)
                self.assertEqual(out, "")
                self.assertIn(reason, err)
                self.assertNotIn("Press a key", err)
                self.assertLess(took, 10)

    def test_table_that_cannot_be_used_is_a_message_not_a_window(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace",)):
            os.mkdir(os.path.join(w.path, "libramat.dbf"))
            code, out, err, _ = run_tool(w.path, ["--send", "SI"])
            self.assertEqual((code, out), (4, ""))
            self.assertIn("scaletest: Problem z plikiem: libramat.dbf", err)
            # With the port and speed given, the table is not needed, nor touched.
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--port", "1", "--speed",
                                                  "9600"])
            self.assertEqual((code, untimed(out), err), (0, WEIGHT_RECORDS, ""))

    def test_table_held_by_another_station_is_told_once_without_a_wait_for_a_key(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace",)):
            code, _, err, _ = run_tool(w.path, ["--send", "SI"])  # makes libramat.dbf
            self.assertEqual((code, err), (0, ""))
            other = os.open(os.path.join(w.path, "libramat.dbf"), os.O_RDWR)
            try:
                # Another station has the table open exclusively, as it does while it rebuilds it.
                fcntl.fcntl(other, fcntl.F_OFD_SETLK,
                            struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, SHARING_BYTE, 1, 0))
                code, out, err, took = run_tool(w.path, ["--send", "SI"])
                self.assertEqual((code, out), (4, ""))
                # The skipped structure check is no problem of the run; the load that failed is.
                self.assertEqual(err, "scaletest: Problem z plikiem: libramat.dbf\n"
                                      "scaletest: the port and speed could not be read from "
                                      "libramat.dbf (--port and --speed give them)\n")
                # The load tried through its second's pause.
                self.assertGreaterEqual(took, 1.0)
                self.assertLess(took, 10)
                code, out, err, _ = run_tool(w.path, ["--send", "SI", "--port", "1", "--speed",
                                                      "9600"])
                self.assertEqual((code, untimed(out), err), (0, WEIGHT_RECORDS, ""))
            finally:
                os.close(other)

    def test_wrong_arguments_and_a_transcript_that_cannot_be_opened_exit_2(self):
        with WorkDir() as w:
            for args in (["--send"], ["--send", "SI", "--port", "12"], ["--speed", "1200"],
                         ["--log", "no-such-folder/run.log"],
                         ["--send", "SI", "--log", "no-such-folder/run.log"]):
                code, out, err, _ = run_tool(w.path, args)
                self.assertEqual((code, out), (2, ""), args)
                self.assertTrue(err.startswith("scaletest: "), err)
            self.assertEqual(os.listdir(w.path), [], "nothing was started")

    def test_through_ser2net(self):
        with ScaleBehindSer2net(("--pace",)) as proxy, WorkDir() as w:
            with open(os.path.join(w.path, "vat.ini"), "w", newline="") as f:
                f.write(vat_ini(proxy.port))
            code, out, err, _ = run_tool(w.path, ["--send", "SI", "--send", "Z", "--log",
                                                  "../tunnel.log"])
            self.assertEqual((code, err), (0, ""))
            self.assertEqual(untimed(out), "C0\t\t0\t0\nSI\tS S      12.345 kg\\r\\n\t20\t83\n"
                                           "Z\tZ A\\r\\n\t5\t90\n")
            with open(os.path.join(w.root, "tunnel.log"), encoding="latin-1") as f:
                header, _ = parse_transcript(f.read())
            self.assertIn("port com1 over the proxy CLIENT:%d" % proxy.port, header)


class FindSpeedTest(unittest.TestCase):
    def test_each_of_the_four_speeds_is_found(self):
        for index, speed in enumerate(SPEEDS):
            # A scale set to one speed sends at that speed: --garble paces without --pace.
            with self.subTest(speed=speed), WorkDir() as w, \
                    Scalesim(w.path, args=("--baud", str(speed), "--garble")):
                code, out, err, _ = run_tool(w.path, ["--find-speed", "--log", "../find.log"])
                self.assertEqual((code, err), (0, ""))
                lines = out.splitlines()
                self.assertEqual(lines[-1], "speed=%d line=8N1" % speed)
                # The speeds are tried in turn until one gives a clean line.
                self.assertEqual(len(lines), index + 2)
                for tried, line in zip(SPEEDS, lines[:-1]):
                    verdict = ("clean line \"S S      12.345 kg\\r\\n\"" if tried == speed
                               else "garbage \"")
                    self.assertTrue(line.startswith("%d baud 8N1: %s" % (tried, verdict)), line)
                with open(os.path.join(w.root, "find.log"), encoding="latin-1") as f:
                    _, events = parse_transcript(f.read())
                notes = [e[2] for e in events if e[1] == "note" and " baud 8N1: " in e[2]]
                self.assertEqual(notes, lines[:-1])
                clean = [e[2] for e in events if e[1] == "reply" and e[2][0] == WEIGHT]
                self.assertEqual(len(clean), 1)
                _, _, _, received, first, last = clean[0]
                # Paced, not sent in one burst. Only half the line time is certain: a busy
                # machine may note the first byte late, when the next ones already wait.
                self.assertGreaterEqual(last - first, (received - 1) * byte_ms(speed) / 2)

    def test_a_scale_that_answers_at_no_speed_is_reported(self):
        with WorkDir() as w, Scalesim(w.path, args=("--pace", "--silent")):
            code, out, err, _ = run_tool(w.path, ["--find-speed"])
            self.assertEqual(code, 1)
            self.assertEqual(out, "".join("%d baud %s: nothing\n" % (s, line)
                                          for line in ("8N1", "7E1", "7O1") for s in SPEEDS) +
                             "speed=none\n")
            self.assertIn("clean line at none of the speeds", err)

    def test_through_ser2net_the_proxys_speed_is_tried_once(self):
        for scale_speed, expected_code, verdict in ((2400, 0, "clean line"), (9600, 5, "garbage")):
            with self.subTest(scale=scale_speed), \
                    ScaleBehindSer2net(("--pace", "--garble", "--baud", str(scale_speed)),
                                       speed=2400) as proxy, WorkDir() as w:
                with open(os.path.join(w.path, "vat.ini"), "w", newline="") as f:
                    f.write(vat_ini(proxy.port))
                code, out, err, _ = run_tool(w.path, ["--find-speed"])
                self.assertEqual(code, expected_code, err)
                lines = out.splitlines()
                self.assertEqual(len(lines), 2, out)
                self.assertTrue(lines[0].startswith("the proxy's settings: " + verdict), out)
                self.assertEqual(lines[1], "speed=proxy")


class HelpTest(unittest.TestCase):
    def test_help_names_every_mode(self):
        with WorkDir() as w:
            code, out, err, _ = run_tool(w.path, ["--help"])
            self.assertEqual((code, err), (0, ""))
            for option in ("--log FILE", "--send CMD", "--port N", "--speed S", "--find-speed"):
                self.assertIn(option, out)
            self.assertNotIn("\r", out)
            code, _, _, _ = run_tool(w.path, ["/?"])  # a Windows custom only
            self.assertEqual(code, 2)


if __name__ == "__main__":
    unittest.main()
