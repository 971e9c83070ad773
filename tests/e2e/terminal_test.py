"""The terminal layer in real terminals: glyphs, colours, keys, time-outs, signals, resizing and
what stays on the screen after the end. Drives tests/terminal_probe (see its header)."""

import os
import signal
import statistics
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, TmuxSession, build_dir, PROMPT, BLACK, BLUE, RED  # noqa: E402

PROBE = os.path.join(build_dir(), "tests", "terminal_probe")

# What a PC text screen shows for the control codes; 0x80-0xFF come from Python's own cp852.
CONTROL_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def expected_glyph(code):
    if code < 0x20:
        return CONTROL_GLYPHS[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp852")


def last_row_text():
    text = "LAST ROW "
    while len(text) < 80:
        text += str(len(text) % 10)
    return text


def probe(**kwargs):
    return Session(program=PROBE, **kwargs)


def shown_keys(session):
    return session.row_text(18).split()[1:]


class PictureTest(unittest.TestCase):
    def test_every_code_shows_its_glyph_in_its_colours(self):
        with probe() as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            for code in range(256):
                row, column = divmod(code, 16)
                cell = s.cell(row, column)
                self.assertEqual(cell.char, expected_glyph(code), "code 0x%02X" % code)
                self.assertEqual((cell.fg, cell.bg, cell.bold), (column, row, False),
                                 "colours of code 0x%02X" % code)
            self.assertEqual(s.row_text(24), last_row_text())
            # No byte of the model reaches the terminal as a control character.
            strays = {b for b in s.output if b < 0x20 and b not in (0x1B, 0x0D, 0x0A)}
            self.assertEqual(strays, set())
            self.assertNotIn(b"\x1b[?1049h", s.output)  # no alternate screen

    def test_glyphs_need_no_user_locale(self):
        with probe(env={"LC_ALL": "C", "LANG": "C", "LC_CTYPE": "C"}) as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            self.assertEqual([s.cell(0, 13).char, s.cell(0, 10).char, s.cell(13, 11).char,
                              s.cell(10, 5).char], ["♪", "◙", "█", "ą"])

    def test_eight_colour_terminal_shows_bright_foregrounds_bold(self):
        with probe(term="linux") as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            self.assertEqual(s.cell(0, 12)[1:], (RED, BLACK, True))    # light red on black
            self.assertEqual(s.cell(9, 4)[1:], (RED, BLUE, False))     # red on light blue
            self.assertEqual(s.cell(0, 0x41 % 16).char, "☺")

    def test_cursor_is_hidden_or_an_underline(self):
        with probe() as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            self.assertFalse(s.cursor()[2])
            s.send("c")
            s.wait_until(lambda: s.cursor() == (20, 5, True))
            self.assertIn(b"\x1b[4 q", s.output)  # steady underline
            s.send("h")
            s.wait_until(lambda: not s.cursor()[2])
            s.send("q")
            self.assertEqual(s.wait_exit(), 0)


class ScreenAfterTheEndTest(unittest.TestCase):
    def assert_last_screen_kept(self, rows):
        first = next(i for i, line in enumerate(rows) if line.startswith(" ☺☻♥"))
        self.assertEqual(rows[first + 1][:16], "►◄↕‼¶§▬↨↑↓→←∟↔▲▼")
        self.assertEqual(rows[first + 24], last_row_text())
        self.assertEqual(rows[first + 25], PROMPT.rstrip(), "the prompt on a line of its own")

    def test_quit_leaves_the_whole_screen_row_24_included(self):
        with TmuxSession(program=PROBE) as t:
            t.wait_for_text("LAST ROW", row=24)
            t.send_keys("Up", "q")
            self.assertEqual(t.wait_exit(), 0)
            rows = t.capture(history=5)
            self.assert_last_screen_kept(rows)
            self.assertIn("EXIT STEP RAN", rows)
            self.assertIn("KEYS 5", "\n".join(rows))

    def test_sigterm_and_sighup_end_through_the_exit_steps_with_the_screen_kept(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number), probe() as s:
                s.wait_for_text("LAST ROW", row=24)
                s.wait_quiet()
                s.signal(number)
                self.assertEqual(s.wait_exit(), 128 + number)
                s.wait_for_text("EXIT STEP RAN")
                # The terminal is given back: modes, wrap, cursor; and the screen not cleared.
                tail = s.output[s.output.rfind(b"\x1b[?7h"):]
                self.assertIn(b"\x1b[?25h", tail)
                self.assertNotIn(b"\x1b[2J", tail)
                self.assertNotIn(b"\x1b[K", tail)


class StopAndContinueTest(unittest.TestCase):
    def test_continued_program_takes_the_terminal_back(self):
        with probe() as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            s.signal(signal.SIGSTOP)
            # Meanwhile a shell puts the terminal back into line mode with echo.
            mode = termios.tcgetattr(s.master)
            mode[3] |= termios.ICANON | termios.ECHO
            termios.tcsetattr(s.master, termios.TCSANOW, mode)
            s.output = b""
            s.signal(signal.SIGCONT)
            s.wait_until(lambda: b"LAST ROW" in s.output, what="a full redraw")
            s.send("\x1b[A")  # no line end: only a raw terminal passes it on at once
            s.wait_until(lambda: shown_keys(s) == ["5"])
            self.assertNotIn(b"^[[A", s.output)  # not echoed
            s.send("q")
            self.assertEqual(s.wait_exit(), 0)


class KeyTest(unittest.TestCase):
    # tmux key name -> key code; tmux turns them into what its terminal type sends.
    TMUX_KEYS = [
        ("Enter", 13), ("Up", 5), ("Down", 24), ("Left", 19), ("Right", 4), ("Home", 1),
        ("End", 6), ("PPage", 18), ("NPage", 3), ("IC", 22), ("DC", 7), ("BSpace", 8),
        ("Tab", 9), ("BTab", 271), ("C-Left", 26), ("C-Right", 2), ("C-Home", 29), ("C-w", 23),
        ("C-u", 21), ("C-y", 25), ("C-t", 20), ("T", 84), ("n", 110), ("ą", 0xA5), ("Ż", 0xBD),
        ("Escape", 27),
    ]

    def test_every_key_of_the_table_through_tmux(self):
        for term in ("tmux-256color", "screen-256color"):
            with self.subTest(term=term), TmuxSession(program=PROBE, term=term) as t:
                t.wait_for_text("LAST ROW", row=24)
                for name, code in self.TMUX_KEYS:
                    t.send_keys(name)
                    t.wait_for_text("KEYS", row=18)
                    deadline = time.monotonic() + 3
                    while not t.capture()[18].rstrip().endswith(" %d" % code):
                        self.assertLess(time.monotonic(), deadline,
                                        "%s under %s: %s" % (name, term, t.capture()[18]))
                        time.sleep(0.02)

    def test_backspace_and_ctrl_backspace_follow_the_terminal_type(self):
        for term, backspace, ctrl_backspace in (("xterm-256color", b"\x7f", b"\x08"),
                                                ("vt100", b"\x08", b"\x7f")):
            with self.subTest(term=term), probe(term=term) as s:
                s.wait_for_text("LAST ROW", row=24)
                s.send(backspace)
                s.send(ctrl_backspace)
                s.wait_until(lambda: shown_keys(s) == ["8", "127"])

    def test_esc_answers_without_the_default_escape_delay(self):
        with probe() as s:
            s.wait_for_text("LAST ROW", row=24)
            s.wait_quiet()
            latencies = []
            for count in range(1, 8):
                sent = time.monotonic()
                s.send("\x1b")
                s.wait_until(lambda: shown_keys(s).count("27") == count)
                latencies.append((time.monotonic() - sent) * 1000)
            # Within 50 ms on a quiet machine (scripts/bench); ncurses' default would be 1000.
            self.assertLess(statistics.median(latencies), 500, latencies)

    def test_a_10_ms_key_wait_takes_10_ms(self):
        with probe() as s:
            s.wait_for_text("LAST ROW", row=24)
            waits = []
            for count in range(1, 10):
                s.send("w")
                s.wait_for_text("WAIT %d " % count, row=19)
                fields = s.row_text(19).split()
                self.assertEqual(fields[3], "0")  # no key came
                waits.append(int(fields[2]))
            # Never early; late only by scheduling, which a loaded machine stretches at will. A
            # wait rounded up to tenths of a second would take 100 ms every time.
            self.assertTrue(all(w >= 9 for w in waits), waits)
            self.assertLess(statistics.median(waits), 100, waits)


class SizeTest(unittest.TestCase):
    def test_small_terminal_shows_a_notice_and_the_screen_once_it_grows(self):
        with probe(rows=20, columns=60) as s:
            s.wait_for_text("80x25", row=0)
            self.assertIn("60x20", s.row_text(0))
            s.resize(25, 80)
            s.wait_for_text("LAST ROW", row=24)
            self.assertEqual(s.row_text(24), last_row_text())
            self.assertEqual(s.cell(15, 14).char, "■")
            s.resize(24, 80)
            s.wait_for_text("80x25", row=0)
            s.resize(30, 100)
            s.wait_for_text("LAST ROW", row=24)
            self.assertEqual(s.row_text(24)[:80], last_row_text())
            s.send("q")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
