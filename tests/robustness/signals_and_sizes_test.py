"""The real build/scaletest stopped by signals in the menu and in the middle of an operation, and
started in terminals smaller than 80x25."""

import os
import signal
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Session, Keys, BLACK, WHITE  # noqa: E402


def start(**kwargs):
    session = Session(**kwargs)
    session.wait_for_text("4. Zero", row=10)
    session.wait_quiet()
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
                    s.wait_for_text("4. Zero", row=10)
                    s.wait_quiet()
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
                s.wait_for_text("4. Zero", row=10)
                s.wait_quiet()
                self.assertEqual((s.cell(6, 2).fg, s.cell(6, 2).bg), (BLACK, WHITE))
                self.assertEqual((s.cell(4, 2).fg, s.cell(4, 2).bg), (WHITE, BLACK))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)

    def test_shrinking_while_running_hides_the_menu_until_it_grows_back(self):
        with start() as s:
            s.resize(20, 60)
            s.wait_for_text("Terminal too small (60x20)", row=1)
            s.resize(25, 80)
            s.wait_for_text("4. Zero", row=10)
            self.assertEqual(s.row_text(4, 2, 14), "1. Wybor COMu ")
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
