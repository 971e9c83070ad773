"""The main menu of the real build/scaletest: texts, places, colours, moving, picking, ending."""

import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, TmuxSession, Keys, PROMPT, BLACK, WHITE, default_program  # noqa
from scalesim import Scalesim  # noqa: E402

MENU = [
    (4, "1. Wybor COMu i init - ustalenie wartosci zmiennych nCom, predkosc          "),
    (6, "2. READ              - COM_READ(nCom) w petli                               "),
    (8, "3. Tara              -                                                      "),
    (10, "4. Zero              -                                                      "),
]


def highlighted_items(session):
    """The menu items (1-4) drawn black on white."""
    return [number for number, (row, _) in enumerate(MENU, 1)
            if session.cell(row, 2)[1:3] == (BLACK, WHITE)]


def start():
    session = Session()
    session.wait_for_text("4. Zero", row=10)
    session.wait_quiet()
    return session


class MainMenuTest(unittest.TestCase):
    def test_menu_texts_places_and_colours(self):
        with start() as s:
            for row, text in MENU:
                self.assertEqual(len(text), 76)
                self.assertEqual(s.row_text(row), "  " + text + "  ")
            for row in range(25):
                for column in range(80):
                    cell = s.cell(row, column)
                    in_item_1 = row == 4 and 2 <= column <= 77
                    expected = (BLACK, WHITE) if in_item_1 else (WHITE, BLACK)
                    self.assertEqual((cell.fg, cell.bg), expected, (row, column))
                    if not any(row == r for r, _ in MENU):
                        self.assertEqual(cell.char, " ", (row, column))
            self.assertFalse(s.cursor()[2])  # hidden while the menu waits

    def test_moving_stops_at_both_ends(self):
        with start() as s:
            steps = [(Keys.UP, 1), (Keys.DOWN, 2), (Keys.DOWN, 3), (Keys.DOWN, 4), (Keys.DOWN, 4),
                     (Keys.RIGHT, 4), (Keys.UP, 3), (Keys.HOME, 1), (Keys.LEFT, 1), (Keys.END, 4)]
            for key, item in steps:
                s.send(key)
                s.wait_until(lambda: highlighted_items(s) == [item],
                             what="item %d highlighted after %r" % (item, key))
                s.wait_quiet(0.05)
                self.assertEqual(highlighted_items(s), [item])

    def test_typing_4_picks_item_4_and_the_menu_comes_back_on_it(self):
        with start() as s:
            s.send("4")
            s.wait_until(lambda: highlighted_items(s) == [4])
            # The zero command ends with its second reply line; a key sooner would go to its wait.
            s.wait_for_text("znakow, ASC:", row=22)
            s.wait_quiet()
            s.send(Keys.UP)
            s.wait_until(lambda: highlighted_items(s) == [3])
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

    def test_choice_1_waits_two_seconds_for_a_key_and_takes_it(self):
        with start() as s, Scalesim(s.workdir):  # choice 1 opens com1
            # A key within the 2 s ends the wait and is used up by it: the menu stays on item 1.
            for pick, delay in (("1", 0.3), (Keys.ENTER, 1.7)):
                s.send(pick)
                s.wait_for_text("PARAMETRY", row=8)  # the settings screen comes first
                s.send(Keys.ESC)
                time.sleep(delay)
                s.send(Keys.DOWN)
                s.wait_quiet(0.3)
                self.assertEqual(highlighted_items(s), [1], "Down %.1f s after picking" % delay)
            # Without a key the wait ends by itself, and the next key goes to the menu.
            s.send(Keys.ENTER)
            s.wait_for_text("PARAMETRY", row=8)
            s.send(Keys.ESC)
            time.sleep(2.3)
            s.send(Keys.DOWN)
            s.wait_until(lambda: highlighted_items(s) == [2])

    def test_esc_ends_with_exit_code_0_and_leaves_the_screen(self):
        with TmuxSession() as t, Scalesim(t.workdir):
            t.wait_for_text("4. Zero", row=10)
            t.send_keys("1")  # port initialised, so Esc closes it and shows "T" on row 24
            t.wait_for_text("PARAMETRY", row=8)  # the settings screen comes first
            t.send_keys("Escape")
            t.wait_for_text("         0", row=24)
            t.send_keys("Enter")
            time.sleep(0.2)
            t.send_keys("Down", "Down")
            time.sleep(0.2)
            t.send_keys("Escape")
            self.assertEqual(t.wait_exit(), 0)
            rows = t.capture(history=5)
            first = next(i for i, line in enumerate(rows) if line.startswith("  1. Wybor COMu"))
            for offset, (row, text) in enumerate(MENU):
                self.assertEqual(rows[first + 2 * offset], "  " + text.rstrip(), row)
            self.assertEqual(rows[first + 20], "T", "row 24 after the end")
            self.assertEqual(rows[first + 21], PROMPT.rstrip(), "the prompt on a line of its own")

    def test_menu_is_painted_soon_after_the_start(self):
        # Raw output only: the emulator's own parsing time is not the program's. A blank screen
        # may come first (the model is shown before the parameter table's waits); the menu's
        # frame, written at once, has the last prompt last. A loaded machine stretches a start of
        # a few milliseconds at will, so only a start that hangs or waits for something for a
        # second fails here; scripts/bench reports the figure beside /bin/echo.
        times = []
        for _ in range(7):
            with Session(emulate=False) as s:
                s.wait_until(lambda: b"4. Zero" in s.output)
                times.append((time.monotonic() - s.started_at) * 1000)
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)
        self.assertLess(statistics.median(times), 1000, times)

    def test_without_a_terminal_it_says_so_and_ends_with_code_1(self):
        with tempfile.TemporaryDirectory() as workdir:
            result = subprocess.run([default_program()], stdin=subprocess.DEVNULL, cwd=workdir,
                                    capture_output=True, timeout=10)
            self.assertEqual(os.listdir(workdir), [])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertIn(b"must be a terminal", result.stderr)

    def test_idle_menu_uses_no_cpu(self):
        with start() as s:
            before = s.cpu_ticks()
            time.sleep(10)
            used = s.cpu_ticks() - before
            ticks_per_second = os.sysconf("SC_CLK_TCK")
            self.assertLess(used / ticks_per_second / 10, 0.01, "%d ticks in 10 s" % used)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)


def run_without_terminal(*args):
    """The program with arguments, its input not a terminal; what it leaves in its directory."""
    with tempfile.TemporaryDirectory() as workdir:
        result = subprocess.run([default_program()] + list(args), stdin=subprocess.DEVNULL,
                                cwd=workdir, capture_output=True, timeout=10)
        return result, os.listdir(workdir)


def project_version():
    source = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        return re.search(r"project\(scaletest VERSION ([0-9.]+)", f.read()).group(1)


class CommandLineTest(unittest.TestCase):
    def test_help_prints_the_usage_without_a_terminal(self):
        result, files = run_without_terminal("--help")
        self.assertEqual((result.returncode, result.stderr, files), (0, b"", []))
        usage = result.stdout.decode("ascii")
        self.assertTrue(usage.startswith("Usage: scaletest"), usage)
        for needed in ("libramat.dbf", "vat.ini", "error.log", "com1", "/dev/serial/by-id/",
                       "/dev/ttyS", "dialout", "Exit codes", "128 +"):
            self.assertIn(needed, usage)
        self.assertTrue(all(len(line) <= 80 for line in usage.splitlines()), usage)

    def test_version_prints_the_version(self):
        result, files = run_without_terminal("--version")
        self.assertEqual((result.returncode, result.stderr, files), (0, b"", []))
        self.assertEqual(result.stdout.decode("ascii"), "scaletest %s\n" % project_version())

    def test_any_other_argument_is_a_one_line_error_with_code_2(self):
        for args in (["--bogus"], ["x"], ["-h"], ["--help", "x"], ["--version", "--help"], [""]):
            with self.subTest(args=args):
                result, files = run_without_terminal(*args)
                self.assertEqual((result.returncode, result.stdout, files), (2, b"", []))
                error = result.stderr.decode("utf-8")
                self.assertTrue(error.startswith("scaletest: ") and error.endswith("\n"), error)
                self.assertEqual(error.count("\n"), 1, error)


if __name__ == "__main__":
    unittest.main()
