"""The terminal while the real build/scaletest waits on the scale, and Alt chords at the keyboard,
with scalesim on com1 in its working directory."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, Keys, BLACK, WHITE, initialise  # noqa: E402
from scalesim import Scalesim  # noqa: E402

CR, LF = "\u266a", "\u25d9"  # how the screen shows carriage return and line feed
BLANK = " " * 80
TARE_REPLY = ("T S       0.000 kg" + CR + LF + " " * 11 + "%10d znakow, ASC: %3d" % (20, 84)).ljust(80)


def lines_received(scale):
    return [line for line in scale.log().splitlines() if line.startswith("rx ")]


class WaitTest(unittest.TestCase):
    def test_reply_rows_are_blank_on_the_terminal_while_the_scale_takes_its_time(self):
        with Session() as s, Scalesim(s.workdir, args=["--delay", "200"]) as scale:
            initialise(s)
            s.send("3")
            s.wait_until(lambda: s.row_text(21) == TARE_REPLY, what="first tare reply")
            s.wait_quiet()
            since = len(s.output)
            # The same reply again: only a terminal brought up to date during the wait shows the
            # cleared rows in between.
            s.send("3")
            s.wait_until(lambda: lines_received(scale).count("rx T") == 2, what="second tare")
            s.wait_quiet(0.5)
            row_21 = s.row_history(21, since)
            self.assertIn(BLANK, row_21, "row 21 never blank during the second tare")
            self.assertEqual(row_21[-1], TARE_REPLY)
            self.assertLess(row_21.index(BLANK), len(row_21) - 1)
            self.assertEqual(s.row_history(22, since), [BLANK])
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)


def highlighted_item(session):
    rows = [number for number, row in enumerate((4, 6, 8, 10), 1)
            if session.cell(row, 2)[1:3] == (BLACK, WHITE)]
    return rows[0] if len(rows) == 1 else rows


class AltChordTest(unittest.TestCase):
    # What terminals send for Alt with a key: Esc and the key in one write.
    CHORDS = ["\x1bx", "\x1b3", "\x1b4", "\x1b\r", "\x1bą"]

    def test_alt_chords_do_nothing_in_the_menu_and_in_the_command_field(self):
        with Session() as s, Scalesim(s.workdir) as scale:
            initialise(s)
            received = lines_received(scale)
            for chord in self.CHORDS:
                s.send(chord)
                s.wait_quiet(0.2)
                self.assertIsNone(s.process.poll(), "ended by %r in the menu" % chord)
                self.assertEqual(highlighted_item(s), 1, "menu after %r" % chord)
            self.assertEqual(lines_received(scale), received)

            s.send("2")
            s.wait_for_text("Co wyslac:", row=15)
            s.wait_quiet()
            for chord in self.CHORDS:
                s.send(chord)
                s.wait_quiet(0.2)
                self.assertEqual(s.row_text(15, 11, 20), "SI".ljust(20), "field after %r" % chord)
                self.assertTrue(s.cursor()[2], "the field still waits after %r" % chord)
            self.assertEqual(lines_received(scale), received)

            # The field took no key from the chords: typing goes on from its first position.
            s.send("z" + Keys.ENTER)
            s.wait_until(lambda: lines_received(scale) == received + ["rx ZI"], what="ZI sent")
            s.wait_for_text("znakow", row=22)
            s.wait_quiet()
            s.send(Keys.ESC)  # a lone Esc is still Esc
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
