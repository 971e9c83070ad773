"""Tunnel mode end to end: the real build/scaletest reaches the simulated scale through the real
ser2net, with vat.ini switching the tool to the proxy."""

import errno
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Session, Keys, build_dir, finish_port_setup, initialise,  # noqa: E402
                     start_port_setup)

CP_CR, CP_LF = "\u266a", "\u25d9"  # how the screen shows CR and LF


def find_ser2net():
    for candidate in (shutil.which("ser2net"), "/usr/sbin/ser2net", "/sbin/ser2net"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise AssertionError("this test needs ser2net: apt-get install ser2net")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def reply_line(reply):
    """A reply line as the tool writes it, with CR and LF as their glyphs."""
    shown = reply.replace("\r", CP_CR).replace("\n", CP_LF)
    return "%s%s%10d znakow, ASC: %3d" % (shown, " " * 11, len(reply), ord(reply[0]) if reply else 0)


def vat_ini(port):
    return "[System]\r\nSerProxy=YES\r\nCom1IpAddr=CLIENT\r\nCom1IpPort=%d\r\n" % port


class ScaleBehindSer2net:
    """scalesim on a pseudo-terminal and ser2net bridging 127.0.0.1:port to it."""

    def __init__(self, scale_args=(), speed=9600):
        self.root = tempfile.mkdtemp(prefix="scaletest-tunnel-")
        self.port = free_port()
        scalesim = os.path.join(build_dir(), "scalesim")
        if not os.path.exists(scalesim):
            raise AssertionError("%s is missing: build it first (ninja -C build scalesim)" % scalesim)
        self.log = open(os.path.join(self.root, "helpers.log"), "wb")
        self.scale = subprocess.Popen([scalesim, "--dir", self.root] + list(scale_args),
                                      stdout=self.log, stderr=self.log)
        link = os.path.join(self.root, "com1")
        deadline = time.monotonic() + 5
        while not os.path.islink(link):
            if time.monotonic() > deadline:
                self.close()
                raise AssertionError("scalesim did not come up")
            time.sleep(0.01)
        config = os.path.join(self.root, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &scale\n"
                    "  accepter: tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,%dn81,local\n"
                    "  options:\n"
                    "    chardelay: false\n" % (self.port, os.readlink(link), speed))
        self.proxy = subprocess.Popen([find_ser2net(), "-n", "-c", config], stdout=self.log,
                                      stderr=self.log)
        self.wait_listening()

    def wait_listening(self):
        # Waits for the listening socket without connecting, so ser2net never opens the device
        # before the tool does.
        hex_port = ":%04X" % self.port
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            with open("/proc/net/tcp") as f:
                if any(line.split()[1].endswith(hex_port) and line.split()[3] == "0A"
                       for line in f.readlines()[1:]):
                    return
            time.sleep(0.02)
        self.close()
        raise AssertionError("ser2net did not listen on %d" % self.port)

    def close(self):
        for process in (getattr(self, "proxy", None), self.scale):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class TunnelTest(unittest.TestCase):
    def test_each_command_shows_its_own_reply_whole_through_the_proxy(self):
        # A scale paced at the line speed that answers every line, the start-up C0 included.
        with ScaleBehindSer2net(("--pace", "--reply", r"C0=ES\r\n")) as scale, \
                Session(workdir_files={"vat.ini": vat_ini(scale.port)}) as s:
            lone_lf = []

            def shows(row, text):
                """Also notes any row that starts with a lone LF glyph whenever the screen is
                looked at."""
                lone_lf.extend(r for r in range(25) if s.row_text(r).startswith(CP_LF))
                return s.row_text(row).rstrip() == text

            initialise(s)

            # The C0 answer waits on the connection: the tare shows it, then its own reply. On a
            # starved machine the tare's reply may already wait behind it and share row 21.
            s.send("3")
            tare = reply_line("T S       0.000 kg\r\n")
            s.wait_until(lambda: (shows(22, tare) and shows(21, reply_line("ES\r\n"))) or
                         (shows(21, reply_line("ES\r\nT S       0.000 kg\r\n")) and
                          "znakow" in s.row_text(22)),
                         what="the C0 answer and the tare reply")
            s.wait_quiet()
            self.assertEqual(s.row_text(7).strip(), "")

            s.send("4")
            s.wait_until(lambda: shows(21, reply_line("Z A\r\n")), what="the zero reply")
            s.wait_quiet()
            self.assertTrue(shows(22, ""))

            s.send("2")
            s.wait_for_text("Co wyslac:", row=15)
            s.send(Keys.ENTER)
            weight = reply_line("S S      12.345 kg\r\n")
            s.wait_until(lambda: shows(21, weight), what="the weight line on row 21")
            s.wait_quiet()
            self.assertTrue(shows(22, ""))

            s.send("3")
            s.wait_until(lambda: shows(21, tare), what="the tare reply on row 21")
            s.wait_quiet()
            self.assertTrue(shows(22, ""))
            self.assertEqual(lone_lf, [])
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

    def test_nothing_listening_shows_the_failure_lines_and_the_transcript_tells_why(self):
        port = free_port()
        with Session(args=["--log", "run.log"], workdir_files={"vat.ini": vat_ini(port)}) as s:
            start_port_setup(s)
            s.wait_for_text("Can't connect with 127.0.0.1: Connection failed", row=7)
            self.assertEqual(s.row_text(7, 0, 5), " " * 5)
            self.assertEqual(s.row_text(7, 5, 47), "Can't connect with 127.0.0.1: Connection failed")
            self.assertEqual(s.row_text(8, 5, 36), "Press a key to terminate the program")
            s.send(" ")
            # The tool goes on: its own notice, then status 2 on row 24.
            finish_port_setup(s, status=2)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            with open(os.path.join(s.workdir, "run.log"), encoding="latin-1") as log:
                inits = [line.rstrip("\n") for line in log if " init " in line]
        # The screen's lines keep their own words; the transcript has the system's.
        self.assertEqual(len(inits), 1, inits)
        refused = "errno %d (%s)" % (errno.ECONNREFUSED, os.strerror(errno.ECONNREFUSED))
        self.assertTrue(inits[0].endswith(
            " init com1 over the proxy CLIENT:%d status 2: %s in connect of 127.0.0.1:%d"
            % (port, refused, port)), inits[0])

    def test_the_transcript_names_the_proxy_before_the_first_open(self):
        # The start-up load of the settings writes the header before any port is opened.
        port = free_port()
        with Session(args=["--log", "run.log"], workdir_files={"vat.ini": vat_ini(port)}) as s:
            s.wait_for_text("4. Zero", row=10)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            with open(os.path.join(s.workdir, "run.log"), encoding="latin-1") as log:
                header = log.readline()
        self.assertIn(", port com1 over the proxy CLIENT:%d, speed " % port, header)
        self.assertNotIn("/dev/", header)


if __name__ == "__main__":
    unittest.main()
