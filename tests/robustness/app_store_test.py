"""Storing the settings with the real build/scaletest while another station works on the same
table: a settings screen opened before the other station stored its change, and a record that
the other station keeps locked for the whole store; and a store whose flush fails.

Every test gives the program a com1 and a com2 that are no devices (dangling links): without them
it would open /dev/ttyS0 or /dev/ttyS1 when the settings are changed."""

import fcntl
import os
import shutil
import struct
import time
import unittest

from robustness_support import (Keys, error_windows, menu_alone, parameter_table, records,
                                shell_session)
from harness import BROWN, RED  # noqa: E402  (on the path through robustness_support)

NO_DEVICES = "ln -s /nonexistent/ttyUSB8 com1 && ln -s /nonexistent/ttyUSB9 com2 && "
RECORD_1_LOCK = 1000000000 + 1  # docs/file-protocol.md: record n is locked at 1,000,000,000 + n


def lock_byte(fd, offset, kind=fcntl.F_WRLCK):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET, offset, 1, 0))


def open_settings(s, speed):
    s.wait_until(lambda: menu_alone(s))
    s.send("1")
    s.wait_for_text("Predkosc :  %d" % speed, row=12)
    s.wait_quiet()


class StoreTest(unittest.TestCase):
    def test_a_screen_opened_before_another_stations_store_keeps_its_change(self):
        with shell_session(NO_DEVICES + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": parameter_table(1, 9600)}) as b:
            open_settings(b, 9600)  # station B's screen, opened first
            with shell_session('cd "$SHARED" && exec "$PROGRAM"',
                               env={"SHARED": b.workdir}) as a:
                open_settings(a, 9600)
                a.send(Keys.ENTER + "4800" + Keys.ENTER)
                table = os.path.join(b.workdir, "libramat.dbf")
                a.wait_until(lambda: records(table)[0]["PREDKOSC1"] == 4800,
                             what="station A's 4800 stored")
            b.send("2" + Keys.ENTER)  # only the port changes on B's screen
            b.wait_until(lambda: records(table)[0]["COM1"] == 2, what="station B's port 2 stored")
            self.assertEqual(records(table), [{"COM1": 2, "PREDKOSC1": 4800, "X_X": ""}])

    def test_a_record_locked_throughout_is_not_stored_and_the_technician_is_told(self):
        text = "Nie zapisano: inna stacja blokuje rekord"
        data = parameter_table(1, 4800)
        with shell_session(NO_DEVICES + 'exec "$PROGRAM" --log transcript.log',
                           workdir_files={"libramat.dbf": data}) as s:
            table = os.path.join(s.workdir, "libramat.dbf")
            transcript = os.path.join(s.workdir, "transcript.log")
            other = os.open(table, os.O_RDWR)
            try:
                open_settings(s, 4800)
                lock_byte(other, RECORD_1_LOCK)
                began = time.monotonic()
                s.send(Keys.ENTER + "2400" + Keys.ENTER)
                s.wait_for_text(text, row=17, timeout=20)
                self.assertGreaterEqual(time.monotonic() - began, 10.0)
                # An alarm: yellow text in a red frame.
                self.assertEqual(s.cell(17, s.row_text(17).index(text)).fg, BROWN + 8)
                self.assertEqual(s.cell(15, 30).bg, RED)
                time.sleep(1.5)  # the window waits for a key
                self.assertIn(text, s.row_text(17))
                s.send(" ")
                s.wait_until(lambda: text not in s.row_text(17), what="the window gone")
                # The transcript tells the same.
                s.wait_until(lambda: " settings port 1 speed 2400 not stored" in
                             open(transcript, encoding="latin-1").read(),
                             what="the refused store in the transcript")
            finally:
                os.close(other)
            with open(table, "rb") as f:
                self.assertEqual(f.read(), data)


    def test_a_flush_that_fails_after_the_store_is_a_write_error(self):
        """strace fails the first fsync with EIO: the start's structure check and its load write
        nothing and flush nothing, so the first is the close that follows the store's record
        write."""
        if shutil.which("strace") is None:
            self.fail("this test needs strace: apt-get install strace")
        with shell_session(NO_DEVICES + 'exec strace -f -qq -o /dev/null -e trace=fsync '
                           '-e inject=fsync:error=EIO:when=1 "$PROGRAM"',
                           workdir_files={"libramat.dbf": parameter_table(1, 9600)}) as s:
            open_settings(s, 9600)
            s.send(Keys.ENTER + "2400" + Keys.ENTER)
            s.wait_until(lambda: error_windows(s) is not None, what="the error window")
            self.assertIn("Write error: libramat.dbf (DOS Error 31)", error_windows(s))
            s.send("q")
            self.assertEqual(s.wait_exit(), 1)
            with open(os.path.join(s.workdir, "error.log"), encoding="latin-1") as f:
                self.assertIn("Write error: libramat.dbf", f.read())

if __name__ == "__main__":
    unittest.main()
