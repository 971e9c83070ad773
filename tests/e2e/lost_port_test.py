"""A port lost while the real build/scaletest runs: the simulated scale's line unplugged and
plugged in again, and the real ser2net stopped and started again. The screen tells the loss in a
window and shows no reply for it, opens the port again on the next command; --send ends with the
port-failure exit code and the reason."""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, Keys, default_program, initialise  # noqa: E402
from scalesim import Scalesim  # noqa: E402
from tunnel_test import ScaleBehindSer2net, find_ser2net, reply_line, vat_ini  # noqa: E402

TARE = "T S       0.000 kg\r\n"
WINDOW_ROW = 17
COUNT = re.compile(r"(\d+) znakow, ASC: +\d+\s*$")


def tare(s, window=None):
    """Menu choice 3; with a window expected, waits for its text and closes it with a key."""
    s.send("3")
    if window is not None:
        s.wait_for_text(window, row=WINDOW_ROW)
        s.send(" ")
    s.wait_quiet(quiet=0.4)


def shown_replies(s, since):
    """Every reply the rows 21 and 22 showed from byte `since` of the output on: (length, text)."""
    shown = set()
    for row in (21, 22):
        for text in s.row_history(row, since):
            match = COUNT.search(text)
            if match:
                shown.add((int(match.group(1)), text.rstrip()))
    return shown


class Ser2netRestartable(ScaleBehindSer2net):
    def stop_proxy(self):
        self.proxy.terminate()
        self.proxy.wait(5)

    def start_proxy(self):
        self.proxy = subprocess.Popen([find_ser2net(), "-n", "-c",
                                       os.path.join(self.root, "ser2net.yaml")],
                                      stdout=self.log, stderr=self.log)
        self.wait_listening()


class LostPortScreenTest(unittest.TestCase):
    def check_lost_and_back(self, s, lose, bring_back, lost_text, missing_text, log):
        initialise(s)
        tare(s)
        self.assertEqual(s.row_text(21).rstrip(), reply_line(TARE).replace(
            "\r", "\u266a").replace("\n", "\u25d9").rstrip())
        lose()
        since = len(s.output)
        # The loss: its window, and a reply row that shows nothing came.
        tare(s, "COM1 utracony: " + lost_text)
        self.assertEqual(s.row_text(21).rstrip(), reply_line("").rstrip())
        self.assertEqual(s.row_text(22).strip(), "")
        # Still missing: said, and nothing sent.
        tare(s, "Brak COM1: " + missing_text)
        self.assertEqual(s.row_text(21).strip(), "")
        # Back: opened again, and the tare answered as before.
        bring_back()
        tare(s, "Port COM1 otwarty ponownie")
        s.wait_until(lambda: s.row_text(21).startswith("T S       0.000 kg"), what="tare reply")
        # No blank or filler reply was ever shown for the lost port.
        self.assertEqual({length for length, _ in shown_replies(s, since)}, {0, 20},
                         shown_replies(s, since))
        s.send(Keys.ESC)
        self.assertEqual(s.wait_exit(), 0)
        with open(log, encoding="latin-1") as f:
            transcript = f.read()
        self.assertRegex(transcript, r"com1 9600 > \"T\\r\\n\"( not sent: .*)?\n")
        self.assertIn(" port lost: " + lost_text + "\n", transcript)
        self.assertIn(" port still missing: " + missing_text + "\n", transcript)
        self.assertIn(" port opened again\n", transcript)
        return transcript

    def test_serial_line_unplugged_and_plugged_in_again(self):
        with Session(args=("--log", "../run.log")) as s, Scalesim(s.workdir) as scale:
            transcript = self.check_lost_and_back(
                s, scale.unplug, scale.replug, "Input/output error",
                "No such file or directory", os.path.join(s.workdir, "..", "run.log"))
            # The tare that found the line gone was not sent.
            self.assertIn('> "T\\r\\n" not sent: Input/output error', transcript)

    def test_proxy_connection_closed_and_made_again(self):
        with Ser2netRestartable() as scale, \
                Session(args=("--log", "../run.log"),
                        workdir_files={"vat.ini": vat_ini(scale.port)}) as s:
            transcript = self.check_lost_and_back(
                s, scale.stop_proxy, scale.start_proxy, "Connection closed",
                "Connection refused", os.path.join(s.workdir, "..", "run.log"))
            header = transcript.splitlines()[0]
            self.assertIn("port com1 over the proxy CLIENT:%d" % scale.port, header)


class LostPortSendTest(unittest.TestCase):
    def run_and_lose(self, workdir, scale_log, lose):
        """--send SI against a scale that answers after 2 s; the port is lost meanwhile."""
        tool = subprocess.Popen([default_program(), "--send", "SI", "--log", "../send.log"],
                                cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True,
                                restore_signals=True)
        deadline = time.monotonic() + 10
        while "rx SI" not in scale_log():
            if time.monotonic() > deadline or tool.poll() is not None:
                tool.kill()
                raise AssertionError("SI never reached the scale: %s" % (tool.communicate(),))
            time.sleep(0.02)
        lose()
        out, err = tool.communicate(timeout=10)
        return tool.returncode, out.decode("latin-1"), err.decode("latin-1")

    def test_serial_line_unplugged_during_send(self):
        with Session() as holder:  # only for its folder
            workdir = holder.workdir
            with Scalesim(workdir, args=("--delay", "2000")) as scale:
                target = os.readlink(scale.link)
                code, out, err = self.run_and_lose(workdir, scale.log, scale.unplug)
        self.assertEqual(code, 3, err)
        self.assertEqual(err, "scaletest: com1 -> %s lost: Input/output error\n" % target)
        self.assertEqual(re.sub(r"\t(-|\d+)\t(-|\d+)\n", "\n", out), "C0\t\t0\t0\n")

    def test_proxy_closed_during_send(self):
        log = []
        with Ser2netRestartable(("--delay", "2000", "--log", "-")) as scale:
            helpers = os.path.join(scale.root, "helpers.log")
            workdir = os.path.join(scale.root, "work")
            os.mkdir(workdir)
            with open(os.path.join(workdir, "vat.ini"), "w") as f:
                f.write(vat_ini(scale.port))

            def scale_log():
                with open(helpers, encoding="latin-1") as f:
                    return f.read()
            code, out, err = self.run_and_lose(workdir, scale_log, scale.stop_proxy)
            log.append(scale_log())
        self.assertEqual(code, 3, err)
        self.assertEqual(err, "scaletest: com1 through the proxy 127.0.0.1:%d lost: "
                              "Connection closed\n" % scale.port)
        self.assertEqual(re.sub(r"\t(-|\d+)\t(-|\d+)\n", "\n", out), "C0\t\t0\t0\n")


if __name__ == "__main__":
    unittest.main()
