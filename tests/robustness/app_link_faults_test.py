"""The scale and the proxy misbehaving, with the real build/scaletest: every byte value, a flood,
a scale unplugged mid-session, devices that are no serial line, and proxies that send garbage,
flood or hang up."""

import os
import socket
import sys
import threading
import time
import unittest

from robustness_support import Keys, Session, as_nobody, build_dir, menu_alone

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import finish_port_setup, initialise, start_port_setup  # noqa: E402
from scalesim import Scalesim  # noqa: E402

# What a PC text screen shows for the control codes; 0x80-0xFF as CP852.
CONTROL_GLYPHS = " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼"


def glyph(code):
    if code < 0x20:
        return CONTROL_GLYPHS[code]
    if code == 0x7F:
        return "⌂"
    return bytes([code]).decode("cp852")


def glyphs(data):
    return "".join(glyph(b) for b in data)


def start(session):
    session.wait_until(lambda: menu_alone(session), what="the main menu")


def send_command(session, command):
    """Choice 2 with the field emptied (Ctrl+Y) and `command` typed."""
    session.send("2")
    session.wait_for_text("Co wyslac:", row=15)
    session.send(Keys.CTRL_Y + command + Keys.ENTER)


class ScaleTest(unittest.TestCase):
    def test_every_byte_value_shows_as_its_own_glyph(self):
        with Session() as s:
            replies = []
            for part in range(4):
                data = bytes(range(64 * part, 64 * part + 64))
                path = os.path.join(s.workdir, "..", "part%d.bin" % part)
                with open(path, "wb") as f:
                    f.write(data)
                replies += ["--reply-file", "B%d=%s" % (part, path)]
            with Scalesim(s.workdir, args=replies):
                start(s)
                initialise(s)  # status 0 on row 24
                for part in range(4):
                    data = bytes(range(64 * part, 64 * part + 64))
                    send_command(s, "B%d" % part)
                    expected = glyphs(data) + " " * 11 + "%10d znakow, ASC: %3d" % (64, data[0])
                    s.wait_until(lambda: s.row_text(21)[:80] == expected[:80],
                                 what="bytes %d-%d on row 21" % (data[0], data[-1]))
                    s.wait_quiet()
                # Nothing of it reached the terminal as a control sequence: the menu is intact.
                self.assertIn("4. Zero", s.row_text(10))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)

    def test_a_flood_of_10000_bytes_is_shown_cut_and_the_tool_stays_responsive(self):
        flood = b"0123456789" * 1000
        with Session() as s:
            path = os.path.join(s.workdir, "..", "flood.bin")
            with open(path, "wb") as f:
                f.write(flood)
            with Scalesim(s.workdir, args=["--reply-file", "SI=" + path]):
                start(s)
                initialise(s)
                began = time.monotonic()
                send_command(s, "SI")
                # No decimal sign in it: a second capture follows at once; both rows are cut at
                # the edge and hold an unbroken run of the flood.
                s.wait_until(lambda: s.row_text(22).strip() != "", what="the second capture")
                s.wait_quiet()
                self.assertLess(time.monotonic() - began, 3.0)
                self.assertEqual(s.row_text(21), "0123456789" * 8)
                # The first capture keeps reading while bytes keep coming, so it may take the
                # whole flood; then the second finds the line quiet and reads one zero byte.
                quiet = glyph(0) + " " * 11 + "%10d znakow, ASC: %3d" % (1, 0)
                self.assertTrue(s.row_text(22) in "0123456789" * 9 or
                                s.row_text(22).rstrip() == quiet.rstrip(), s.row_text(22))
                # What is left of it, if anything, comes before the tare's own reply; the tool
                # answers as usual.
                s.send("3")
                s.wait_quiet(timeout=10)
                self.assertTrue(s.row_text(21) in "0123456789" * 9 or
                                s.row_text(21).startswith("T S       0.000 kg"), s.row_text(21))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(10), 0)

    def test_a_scale_unplugged_mid_session(self):
        with Session() as s:
            scale = Scalesim(s.workdir)
            try:
                start(s)
                initialise(s)  # status 0 on row 24
            finally:
                scale.close()  # the line hangs up
            before = s.cpu_ticks()
            began = time.monotonic()
            s.send("3")
            # The line is gone: a window says so, and the reply row shows that nothing came.
            s.wait_for_text("COM1 utracony: Input/output error", row=17)
            line = " " * 11 + "%10d znakow, ASC: %3d" % (0, 0)
            self.assertEqual(s.row_text(21).rstrip(), line.rstrip())
            self.assertEqual(s.row_text(22).strip(), "")
            self.assertLess(time.monotonic() - began, 2.0)
            s.send(" ")  # closes the window
            s.wait_quiet()
            self.assertLess(s.cpu_ticks() - before, 20)  # no spinning on the dead line
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

    def test_devices_that_are_no_serial_line(self):
        program = os.path.join(os.path.abspath(build_dir()), "scaletest")
        cases = [("missing", "ln -s /nonexistent/ttyUSB9 com1 && exec " + program),
                 ("directory", "mkdir com1 && exec " + program),
                 ("regular file", "echo 'S S 1.000 kg' > com1 && exec " + program),
                 ("/dev/null", "ln -s /dev/null com1 && exec " + program),
                 # The terminal's own pty belongs to root (mode 620): nobody may not open it.
                 ("permission denied", 'ln -s "$(tty)" com1 && chmod 777 . && exec ' +
                  as_nobody(program))]
        for what, script in cases:
            with self.subTest(what), Session(program="/bin/sh", args=("-c", script)) as s:
                start(s)
                start_port_setup(s)
                s.wait_quiet()
                s.send(" ")  # the port facade waits for a key
                s.wait_for_text("Blad inicjacji portu COM1", timeout=3)
                finish_port_setup(s, status=2)
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)


class Proxy:
    """A TCP listener on 127.0.0.1 that does `serve(connection)` with each connection."""

    def __init__(self, serve):
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(4)
        self.port = self._listener.getsockname()[1]
        self._serve = serve
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            try:
                connection, _ = self._listener.accept()
            except OSError:
                return
            with connection:
                try:
                    self._serve(connection)
                except OSError:
                    pass

    def close(self):
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def tunnel_session(port):
    return Session(workdir_files={
        "vat.ini": "[System]\r\nSerProxy=YES\r\nCom1IpAddr=CLIENT\r\nCom1IpPort=%d\r\n" % port})


class ProxyTest(unittest.TestCase):
    def test_a_proxy_sending_garbage_without_end(self):
        # Every byte value but CR and LF, without end: each of the two captures reads until its
        # limit, and the tool goes on.
        pattern = bytes(b for b in range(256) if b not in (10, 13))
        stop = threading.Event()

        def garbage(connection):
            while not stop.is_set():
                connection.sendall(pattern * 16)

        with Proxy(garbage) as proxy, tunnel_session(proxy.port) as s:
            try:
                start(s)
                initialise(s)  # status 0 on row 24
                began = time.monotonic()
                s.send("3")
                # A key sent before the tare is done would go to its 0.1 s wait.
                s.wait_until(lambda: s.row_text(22).strip() != "", what="the second capture")
                s.wait_quiet()
                s.send(Keys.DOWN)  # reaches the menu once the tare is done
                s.wait_until(lambda: s.cell(10, 2).bg == 7, what="the menu on item 4")
                self.assertLess(time.monotonic() - began, 3.0)
                cycle = glyphs(pattern) * 3
                self.assertIn(s.row_text(21), cycle)
                self.assertIn(s.row_text(22), cycle)
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(10), 0)
            finally:
                stop.set()

    def test_a_proxy_that_hangs_up_after_connecting(self):
        with Proxy(lambda connection: None) as proxy, tunnel_session(proxy.port) as s:
            start(s)
            initialise(s)  # status 0 on row 24
            began = time.monotonic()
            s.send("3")
            # The closed connection is told, and no blanks are shown as a reply: row 21 says
            # nothing came, and no second capture follows.
            s.wait_for_text("COM1 utracony: ", row=17)
            self.assertEqual(s.row_text(21).rstrip(),
                             (" " * 11 + "%10d znakow, ASC: %3d" % (0, 0)).rstrip())
            self.assertEqual(s.row_text(22), " " * 80)
            s.send(" ")  # closes the window
            s.wait_quiet()
            s.send(Keys.DOWN)  # reaches the menu once the tare is done
            s.wait_until(lambda: s.cell(10, 2).bg == 7, what="the menu on item 4")
            self.assertLess(time.monotonic() - began, 3.0)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)

if __name__ == "__main__":
    unittest.main()
