"""The scale commands in the real build/scaletest, with scalesim on com1 in its working directory."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Session, Keys, finish_port_setup, initialise, start_port_setup,  # noqa: E402
                     wait_menu)
from scalesim import Scalesim  # noqa: E402

CR, LF = "\u266a", "\u25d9"  # how the screen shows carriage return and line feed


def reply_line(text, length, code):
    return (text + " " * 11 + "%10d znakow, ASC: %3d" % (length, code)).ljust(80)[:80]


class ScaleCommandsTest(unittest.TestCase):
    def test_choice_1_initialises_the_port_and_shows_status_0(self):
        with Session() as s, Scalesim(s.workdir) as scale:
            start_port_setup(s)
            s.wait_for_text("         0", row=24)
            self.assertEqual(s.row_text(24), "         0".ljust(80))
            s.wait_until(lambda: "rx C0" in scale.log(), what="C0 at the scale")
            self.assertIn("line 9600 8N1", scale.log())
            time.sleep(2.2)  # the 2-second key wait ends by itself
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            # Closed at shutdown: "T" on row 24 (the terminal may have scrolled one line on exit).
            top = next(r for r in range(25) if s.row_text(r).startswith("  1. Wybor COMu"))
            self.assertEqual(s.row_text(top + 20), "T".ljust(80))

    def test_choice_3_shows_the_tare_reply_line_on_row_21(self):
        with Session() as s, Scalesim(s.workdir) as scale:
            initialise(s)
            s.send("3")
            expected = reply_line("T S       0.000 kg" + CR + LF, 20, 84)
            s.wait_until(lambda: s.row_text(21) == expected, what="tare reply line on row 21")
            self.assertEqual(s.row_text(22), " " * 80)
            # scalesim logs the reply once it has sent it, which may be after the screen shows it.
            s.wait_until(lambda: "rx T\ntx T S       0.000 kg\\r\\n" in scale.log(),
                         what="the tare and its reply in the scale's log")
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

    def test_choice_2_sends_the_typed_command(self):
        with Session() as s, Scalesim(s.workdir) as scale:
            initialise(s)
            s.send("2")
            s.wait_for_text("Co wyslac:", row=15)
            s.send("t" + Keys.ENTER)  # "TI": not a command this scale knows
            s.wait_until(lambda: "ES" in s.row_text(21), what="reply on row 21")
            self.assertEqual(s.row_text(21), reply_line("ES" + CR + LF, 4, 69))
            # No sign in the reply: a second capture, and the silent scale gives one zero byte.
            s.wait_until(lambda: "znakow" in s.row_text(22), what="second capture on row 22")
            self.assertEqual(s.row_text(22)[20:], reply_line(" ", 1, 0)[20:])
            self.assertIn("rx TI\n", scale.log())
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

    def test_each_reply_whole_against_a_scale_paced_at_the_line_speed(self):
        # One byte every ten bit times, as a real line delivers; the scale also answers the
        # start-up C0 with ES, as many do.
        for baud in ("1200", "9600"):
            with self.subTest(baud=baud), Session() as s, \
                    Scalesim(s.workdir, args=("--pace", "--baud", baud, "--reply", r"C0=ES\r\n")) \
                    as scale:
                wait_menu(s)
                s.send("1")
                s.wait_for_text("PARAMETRY", row=8)
                s.send(Keys.ENTER + baud + Keys.ENTER)
                s.wait_until(lambda: "tx ES\\r\\n" in scale.log(), what="ES sent for C0")
                finish_port_setup(s)
                self.assertIn("line %s 8N1" % baud, scale.log())

                # The C0 answers were left waiting (a changed speed initialises twice: in the
                # settings screen and after it): the tare shows them, then its own reply. On a
                # starved machine the tare's reply may already wait behind them and share row 21.
                answers = scale.log().count("rx C0\n")
                self.assertEqual(answers, 2 if baud != "9600" else 1)
                s.send("3")
                es = ("ES" + CR + LF) * answers
                tare = reply_line("T S       0.000 kg" + CR + LF, 20, 84)
                apart = (reply_line(es, 4 * answers, 69), tare)
                together = reply_line(es + "T S       0.000 kg" + CR + LF, 4 * answers + 20, 69)
                s.wait_until(lambda: (s.row_text(21), s.row_text(22)) == apart or
                             (s.row_text(21) == together and "znakow" in s.row_text(22)),
                             what="the C0 answers and the tare reply")
                s.wait_quiet()

                s.send("4")
                zero = reply_line("Z A" + CR + LF, 5, 90)
                s.wait_until(lambda: s.row_text(21) == zero, what="zero reply on row 21")
                s.wait_quiet()
                self.assertEqual(s.row_text(21), zero)
                self.assertEqual(s.row_text(22), " " * 80)

                s.send("3")
                s.wait_until(lambda: s.row_text(21) == tare, what="tare reply on row 21")
                s.wait_quiet()
                self.assertEqual(s.row_text(22), " " * 80)

                s.send("2")
                s.wait_for_text("Co wyslac:", row=15)
                s.send(Keys.ENTER)
                weight = reply_line("S S      12.345 kg" + CR + LF, 20, 83)
                s.wait_until(lambda: s.row_text(21) == weight, what="weight line on row 21")
                s.wait_quiet()
                self.assertEqual(s.row_text(22), " " * 80)
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
