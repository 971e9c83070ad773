"""The parameter table under faults, with the real build/scaletest: corrupt and cut files, a
read-only table and directory, a full disk, a run killed in mid-create, a signal while a record
lock is waited for, and another station that hangs holding the append lock.

Every test gives the program a com1 that is no device (a dangling link): without one it would
open /dev/ttyS0 when the settings are changed."""

import fcntl
import os
import shutil
import signal
import struct
import termios
import time
import unittest

from robustness_support import (Keys, Session, answer_default_until, as_nobody, error_windows,
                                menu_alone, parameter_table, records, shell_session)

NO_DEVICE = "ln -s /nonexistent/ttyUSB9 com1 && "
RECORD_1_LOCK = 1000000000 + 1  # docs/file-protocol.md: record n is locked at 1,000,000,000 + n
APPEND_LOCK = 1000000000
# Starts the program once the test has made its fault and created the file "go".
AFTER_GO = 'while [ ! -e go ]; do sleep 0.02; done; rm go; '


def lock_byte(fd, offset, kind=fcntl.F_WRLCK):
    """An open-file-description lock on one byte, as another station of the suite takes it: it
    belongs to the descriptor, so no other file closed in this process can drop it."""
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET, offset, 1, 0))


def table_path(session):
    return os.path.join(session.workdir, "libramat.dbf")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class DamagedTableTest(unittest.TestCase):
    def test_corrupt_and_cut_tables(self):
        good = parameter_table()
        cases = [
            # what, bytes, error windows expected, the file afterwards (None: unchanged)
            ("unknown version byte", b"\x02" + good[1:], "Corruption detected: libramat.dbf",
             None),
            ("random bytes", bytes((i * 37 + 11) % 256 for i in range(300)),
             "Corruption detected: libramat.dbf", None),
            ("header cut at 50 bytes", good[:50], "Corruption detected: libramat.dbf", None),
            ("record cut short", good[:130] + b" 3 48", None, "one record: 1, 9600"),
        ]
        for what, data, error, after in cases:
            with self.subTest(what), shell_session(NO_DEVICE + 'exec "$PROGRAM"') as s:
                with open(table_path(s), "wb") as f:  # before the program gets to it
                    f.write(data)
                seen = answer_default_until(s, lambda: menu_alone(s))
                s.send(Keys.ESC)
                seen += answer_default_until(s, lambda: s.process.poll() is not None)
                self.assertEqual(s.wait_exit(), 0)
                if error is None:
                    self.assertEqual(seen, [])
                else:
                    # Reported at each use (start and end), never silently replaced.
                    self.assertGreaterEqual(len(seen), 2)
                    self.assertTrue(all(error in message for message in seen), seen)
                if after is None:
                    self.assertEqual(read_bytes(table_path(s)), data)
                else:  # the cut record was written over by a whole one
                    self.assertEqual(os.path.getsize(table_path(s)), 138)
                    self.assertEqual(records(table_path(s)),
                                     [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])

    def test_quit_in_the_error_window_ends_with_code_1_and_a_report(self):
        damaged = b"\x02" + parameter_table()[1:]
        with shell_session(NO_DEVICE + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": damaged}) as s:
            s.wait_until(lambda: error_windows(s) is not None, what="the error window")
            s.send("q")
            self.assertEqual(s.wait_exit(), 1)
            with open(os.path.join(s.workdir, "error.log"), encoding="latin-1") as f:
                self.assertIn("Corruption detected: libramat.dbf", f.read())


class UnwritableTableTest(unittest.TestCase):
    """As the user nobody: root would write anywhere."""

    def test_read_only_table(self):
        data = parameter_table(speed=4800)
        script = NO_DEVICE + 'chmod 444 libramat.dbf && exec ' + as_nobody('"$PROGRAM"')
        with shell_session(script, workdir_files={"libramat.dbf": data}) as s:
            s.wait_for_text("Problem z plikiem: libramat.dbf", timeout=10)
            seen = answer_default_until(s, lambda: menu_alone(s))
            s.send(Keys.ESC)
            seen += answer_default_until(s, lambda: s.process.poll() is not None)
            self.assertEqual(s.wait_exit(10), 0)
            self.assertEqual(seen, [])
            self.assertEqual(read_bytes(table_path(s)), data)

    def test_read_only_directory(self):
        script = NO_DEVICE + 'chmod 555 . && exec ' + as_nobody('"$PROGRAM"')
        with shell_session(script) as s:
            seen = answer_default_until(s, lambda: menu_alone(s))
            # Each failed step of building the table is reported; then the run goes on.
            self.assertIn("Create error: strukt01.dbf (DOS Error 5)", seen[0])
            self.assertTrue(all("strukt01.dbf" in m or "libramat.dbf" in m for m in seen), seen)
            s.send(Keys.ESC)
            answer_default_until(s, lambda: s.process.poll() is not None)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(sorted(os.listdir(s.workdir)), ["com1"])


def full_disk(prepare=""):
    """A shell script that mounts a 16 KiB tmpfs over the working directory in a private mount
    namespace, fills it up and starts the program there."""
    return ('exec unshare -m --propagation private sh -c \''
            'mount -t tmpfs -o size=16k tmpfs "$PWD" && cd "$PWD" && %s'
            'ln -s /nonexistent/ttyUSB9 com1 && head -c 16384 /dev/zero > fill 2>/dev/null; '
            'exec "$PROGRAM"\'' % prepare)


class FullDiskTest(unittest.TestCase):
    def test_first_start_on_a_full_disk_reports_and_goes_on(self):
        with shell_session(full_disk()) as s:
            seen = answer_default_until(s, lambda: menu_alone(s))
            self.assertIn("Create error: strukt01.dbf (DOS Error 112)", seen[0])
            s.send(Keys.ESC)
            answer_default_until(s, lambda: s.process.poll() is not None)
            self.assertEqual(s.wait_exit(), 0)

    def test_a_present_table_is_still_read_and_changed_in_place(self):
        # The record is rewritten where it stands: no new disk space is needed.
        prepare = "printf \"$TABLE\" > libramat.dbf && "
        table = "".join("\\%03o" % b for b in parameter_table(speed=4800))
        with shell_session(full_disk(prepare), env={"TABLE": table}) as s:
            self.assertEqual(answer_default_until(s, lambda: menu_alone(s)), [])
            s.send("1")
            s.wait_for_text("Predkosc :  4800", row=12)
            s.wait_quiet()
            s.send(Keys.ENTER + "2400" + Keys.ENTER)
            # The file as the program sees it, on the tmpfs of its own mount namespace.
            inside = "/proc/%d/root%s" % (s.process.pid, table_path(s))
            s.wait_until(lambda: records(inside)[0]["PREDKOSC1"] == 2400,
                         what="2400 stored on the full disk")
            self.assertEqual(os.path.getsize(inside), 138)
            self.assertIsNone(error_windows(s))
            s.send(" ")  # com1 is no device: the port facade waits for a key
            s.wait_for_text("         2", row=24)


class LockWaitTest(unittest.TestCase):
    """Another station holds record 1 while the settings are stored: the program retries the
    record lock for up to 10 s."""

    def change_speed_while_record_1_is_held(self, s, other):
        s.wait_until(lambda: menu_alone(s))
        lock_byte(other, RECORD_1_LOCK)
        s.send("1")
        s.wait_for_text("Predkosc :  4800", row=12)
        s.wait_quiet()
        s.send(Keys.ENTER + "2400" + Keys.ENTER)
        time.sleep(1.5)
        self.assertEqual(records(table_path(s))[0]["PREDKOSC1"], 4800)  # still waiting

    def test_the_change_is_stored_once_the_lock_is_released(self):
        with shell_session(NO_DEVICE + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": parameter_table(speed=4800)}) as s:
            other = os.open(table_path(s), os.O_RDWR)
            try:
                self.change_speed_while_record_1_is_held(s, other)
                lock_byte(other, RECORD_1_LOCK, fcntl.F_UNLCK)
                s.wait_until(lambda: records(table_path(s))[0]["PREDKOSC1"] == 2400,
                             what="2400 stored after the lock was released")
            finally:
                os.close(other)
            s.send(" ")  # com1 is no device: the port facade waits for a key
            s.wait_for_text("         2", row=24)

    def test_sigterm_while_waiting_for_the_lock(self):
        data = parameter_table(speed=4800)
        with shell_session(NO_DEVICE + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": data}) as s:
            other = os.open(table_path(s), os.O_RDWR)
            try:
                self.change_speed_while_record_1_is_held(s, other)
                began = time.monotonic()
                s.signal(signal.SIGTERM)
                self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
                self.assertLess(time.monotonic() - began, 1.0)
            finally:
                os.close(other)
            # Nothing was written, and the program left no lock behind.
            self.assertEqual(read_bytes(table_path(s)), data)
            probe = os.open(table_path(s), os.O_RDWR)
            try:
                lock_byte(probe, RECORD_1_LOCK)
            finally:
                os.close(probe)


def empty_parameter_table():
    """libramat.dbf with the current structure and no record."""
    table = parameter_table()
    return table[:4] + struct.pack("<I", 0) + table[8:130] + b"\x1a"


class AppendLockHeldElsewhereTest(unittest.TestCase):
    """Another station hangs while it holds the append lock of a table with no record (it was
    adding the first one): the start's ADD_REC gives up after its 10 seconds instead of waiting
    for good, and a stop signal ends the wait at once."""

    def start_with_the_append_lock_held(self, s):
        other = os.open(table_path(s), os.O_RDWR)
        lock_byte(other, APPEND_LOCK)
        open(os.path.join(s.workdir, "go"), "w").close()
        return other, time.monotonic()

    def test_the_main_menu_comes_after_the_add_gives_up(self):
        with shell_session(NO_DEVICE + AFTER_GO + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": empty_parameter_table()}) as s:
            other, began = self.start_with_the_append_lock_held(s)
            try:
                s.wait_until(lambda: menu_alone(s), timeout=15, what="the main menu")
                self.assertGreaterEqual(time.monotonic() - began, 10.0)
                self.assertIsNone(error_windows(s))
            finally:
                os.close(other)
            # The lock is free now: the end's load adds the first record.
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(10), 0)
            self.assertEqual(records(table_path(s)), [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])

    def test_sigterm_during_the_wait_ends_the_program_at_once(self):
        data = empty_parameter_table()
        with shell_session(NO_DEVICE + AFTER_GO + 'exec "$PROGRAM"',
                           workdir_files={"libramat.dbf": data}) as s:
            other, began = self.start_with_the_append_lock_held(s)
            try:
                time.sleep(2)  # well inside the start's wait for the append lock
                self.assertIsNone(s.process.poll())
                stopped = time.monotonic()
                s.signal(signal.SIGTERM)
                self.assertEqual(s.wait_exit(3), 128 + signal.SIGTERM)
                self.assertLess(time.monotonic() - stopped, 3.0)
            finally:
                os.close(other)
            # Through the exit steps: the terminal is back in its echoing line mode.
            local_modes = termios.tcgetattr(s.master)[3] & (termios.ECHO | termios.ICANON)
            self.assertEqual(local_modes, termios.ECHO | termios.ICANON)
            self.assertEqual(read_bytes(table_path(s)), data)
            # The program left no lock behind.
            probe = os.open(table_path(s), os.O_RDWR)
            try:
                lock_byte(probe, APPEND_LOCK)
            finally:
                os.close(probe)


class KilledCreateTest(unittest.TestCase):
    """The first start in an empty directory, killed (strace -e inject) at each write of building
    the table: libramat.dbf is then missing or whole, never empty or cut, and the next start
    builds it and runs without an error."""

    def test_a_start_killed_while_building_the_table(self):
        if shutil.which("strace") is None:
            self.fail("this test needs strace: apt-get install strace")
        for write in (1, 2):
            with self.subTest(write=write), shell_session(
                    NO_DEVICE + 'strace -f -qq -o /dev/null -e trace=pwrite64 '
                    '-e inject=pwrite64:signal=SIGKILL:when=%d "$PROGRAM"; '
                    'echo "$? $(stat -c %%s libramat.dbf 2>/dev/null || echo missing)" > left; '
                    'mv left killed; exec "$PROGRAM"' % write) as s:
                killed = os.path.join(s.workdir, "killed")
                s.wait_until(lambda: os.path.exists(killed), what="the killed run")
                with open(killed) as f:
                    status, size = f.read().split()
                self.assertEqual(status, str(128 + signal.SIGKILL), "the run was not killed")
                self.assertIn(size, ("missing", "131"), "libramat.dbf after the killed run")
                table = table_path(s)
                self.assertEqual(answer_default_until(s, lambda: menu_alone(s)), [])
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)
                self.assertEqual(records(table), [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])


if __name__ == "__main__":
    unittest.main()
