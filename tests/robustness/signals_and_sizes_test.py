"""The real build/scaletest stopped by signals in the menu and in the middle of an operation,
crashed by an abort or a segmentation fault, run under a file-size limit, and started in terminals
smaller than 80x25."""

import os
import signal
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Session, TmuxSession, Keys, wait_menu, BLACK, WHITE  # noqa: E402
from robustness_support import answer_default_until, menu_alone, shell_session  # noqa: E402


def start(**kwargs):
    session = Session(**kwargs)
    wait_menu(session)
    return session


def local_modes(session):
    """ECHO and ICANON of the terminal (the master end shares the slave's settings)."""
    return termios.tcgetattr(session._master)[3] & (termios.ECHO | termios.ICANON)


class SignalTest(unittest.TestCase):
    def assert_ended_cleanly(self, s, number, last_row=(9, 2, "4. Zero")):
        self.assertEqual(s.wait_exit(), 128 + number)
        # The terminal is given back in its normal (echoing, line) mode, with the last screen
        # left on it: the menu only moves up by the one line that puts the shell below it.
        self.assertEqual(local_modes(s), termios.ECHO | termios.ICANON)
        tail = s.output[s.output.rfind(b"\x1b[?7h"):]
        self.assertIn(b"\x1b[?25h", tail)
        self.assertNotIn(b"\x1b[2J", tail)
        row, column, text = last_row
        self.assertEqual(s.row_text(row, column, len(text)), text)

    def test_signals_in_the_menu_and_during_a_wait_end_the_program_at_once(self):
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            for moment in ("menu", "settings screen after choice 1"):
                with self.subTest(signal=number, moment=moment), Session() as s:
                    wait_menu(s)
                    self.assertEqual(local_modes(s), 0)  # raw while it runs
                    last_row = (9, 2, "4. Zero")
                    if moment != "menu":
                        s.send("1")  # the settings screen waits for keys
                        s.wait_for_text("PARAMETRY", row=8)
                        time.sleep(0.3)
                        last_row = (9, 0, "Nr portu :")
                    began = time.monotonic()
                    s.signal(number)
                    self.assert_ended_cleanly(s, number, last_row)
                    self.assertLess(time.monotonic() - began, 1.0)


class HarnessTest(unittest.TestCase):
    """The program under test must meet signals as a shell would start it: none ignored (Python
    ignores SIGPIPE and SIGXFSZ, and a child would inherit that), none blocked."""

    def dispositions(self, text):
        lines = [line for line in text.splitlines() if line.startswith(("SigIgn", "SigBlk"))]
        return sorted(" ".join(line.split()) for line in lines)

    def test_programs_start_with_default_signal_dispositions(self):
        expected = ["SigBlk: 0000000000000000", "SigIgn: 0000000000000000"]
        with Session(program="/bin/sh",
                     args=("-c", "grep -E '^Sig(Ign|Blk)' /proc/self/status; sleep 5")) as s:
            s.wait_until(lambda: len(self.dispositions(s.text())) == 2)
            self.assertEqual(self.dispositions(s.text()), expected)
        with tempfile.TemporaryDirectory() as directory:
            script = os.path.join(directory, "show-signals")
            with open(script, "w") as f:
                # The pane's first row may be lost to tmux's start; the lines go below it.
                f.write("#!/bin/sh\necho\ngrep -E '^Sig(Ign|Blk)' /proc/self/status\n")
            os.chmod(script, 0o755)
            with TmuxSession(program=script) as s:
                s.wait_exit()
                self.assertEqual(self.dispositions("\n".join(s.capture())), expected)


class CrashTest(unittest.TestCase):
    def test_a_crash_signal_gives_the_terminal_back_in_its_normal_mode(self):
        for number in (signal.SIGABRT, signal.SIGSEGV):
            # The crash is meant: no core file.
            with self.subTest(signal=number), \
                    shell_session('ulimit -c 0; exec "$PROGRAM"') as s:
                wait_menu(s)
                self.assertEqual(local_modes(s), 0)  # raw while it runs
                s.signal(number)
                self.assertEqual(s.wait_exit(), -number)  # it still dies of the signal
                self.assertEqual(local_modes(s), termios.ECHO | termios.ICANON)


class FileSizeLimitTest(unittest.TestCase):
    """A write past RLIMIT_FSIZE raises SIGXFSZ, whose default action kills the program."""

    def run_limited(self):
        return shell_session('exec prlimit --fsize=100 "$PROGRAM"')

    def assert_no_empty_table(self, s):
        empty = [name for name in os.listdir(s.workdir)
                 if name.endswith(".dbf") and os.path.getsize(os.path.join(s.workdir, name)) == 0]
        self.assertEqual(empty, [])

    def test_the_failed_writes_are_reported_and_the_program_goes_on(self):
        with self.run_limited() as s:
            seen = answer_default_until(s, lambda: s.process.poll() is not None or menu_alone(s))
            self.assertIsNone(s.process.poll(), "ended with %s" % s.process.returncode)
            self.assertIn("Create error: strukt01.dbf (DOS Error ", seen[0])
            s.send(Keys.ESC)
            answer_default_until(s, lambda: s.process.poll() is not None)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(local_modes(s), termios.ECHO | termios.ICANON)
            self.assert_no_empty_table(s)

    def test_quit_in_the_first_window_ends_with_code_1(self):
        with self.run_limited() as s:
            s.wait_until(lambda: s.process.poll() is not None or "Create error" in s.text(),
                         what="the create error")
            s.send("q")
            self.assertEqual(s.wait_exit(), 1)
            self.assertEqual(local_modes(s), termios.ECHO | termios.ICANON)
            self.assert_no_empty_table(s)


class SmallTerminalTest(unittest.TestCase):
    def test_small_terminals_show_the_notice_keep_working_and_show_the_menu_once_grown(self):
        for rows, columns in ((24, 80), (25, 79), (10, 40), (1, 1)):
            with self.subTest(size="%dx%d" % (columns, rows)), \
                    Session(rows=rows, columns=columns) as s:
                size = "(%dx%d)" % (columns, rows)
                notice = "Terminal too small %s: enlarge it to 80x25." % size
                if rows >= 2:
                    s.wait_for_text(notice[:columns - 1], row=1)
                else:
                    s.wait_for_text("T", row=0)
                # Keys still reach the menu while it cannot be seen.
                s.send(Keys.DOWN)
                s.wait_quiet()
                s.resize(25, 80)
                wait_menu(s)
                self.assertEqual((s.cell(6, 2).fg, s.cell(6, 2).bg), (BLACK, WHITE))
                self.assertEqual((s.cell(4, 2).fg, s.cell(4, 2).bg), (WHITE, BLACK))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)

    def test_shrinking_while_running_hides_the_menu_until_it_grows_back(self):
        with start() as s:
            s.resize(20, 60)
            s.wait_for_text("Terminal too small (60x20)", row=1)
            s.resize(25, 80)
            wait_menu(s)
            self.assertEqual(s.row_text(4, 2, 14), "1. Wybor COMu ")
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
