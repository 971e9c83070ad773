"""Stations that start together: several copies of the real build/scaletest, each in its own
pseudo-terminal, started at the same moment in one empty folder, round after round. Every station
must reach a clean main menu (no error window, no notice left on screen), the folder must hold one
whole parameter table and no other file of the program, and a change stored by one station must be what the
others find when they start again.

    start_together_test.py [--rounds N] [--stations K]

CTest runs a few rounds; a long run (200 rounds and more) is for the stress report."""

import argparse
import fcntl
import os
import struct
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from robustness_support import (Keys, error_windows, menu_alone, parameter_table,  # noqa: E402
                                records, shell_session)

OPTIONS = argparse.Namespace(rounds=3, stations=4)
SHARING_MODE_BYTE = 2100000000  # docs/file-protocol.md: an exclusive open write-locks it
NOTICE = "Otwieram plik"
PROBLEM = "Problem z plikiem"


def start_stations(folder, barrier, count):
    """Starts `count` stations that wait for the barrier file, then go at once."""
    script = ('cd "$FOLDER" || exit 97; while [ ! -e "$BARRIER" ]; do sleep 0.002; done; '
              'exec "$PROGRAM"')
    sessions = [shell_session(script, env={"FOLDER": folder, "BARRIER": barrier})
                for _ in range(count)]
    time.sleep(0.2)  # every shell is in its wait loop
    with open(barrier, "w"):
        pass
    return sessions


def wait_for_clean_menus(sessions, timeout=20.0):
    """Pumps every station until each shows the main menu alone. An error window on any screen
    fails at once. Returns how many stations showed the open notice on the way."""
    deadline = time.monotonic() + timeout
    noticed = set()
    while True:
        ready = 0
        for number, session in enumerate(sessions):
            session.pump(0.01)
            window = error_windows(session)
            if window is not None:
                raise AssertionError("station %d shows an error window: %s\n%s"
                                     % (number, window, session.text()))
            if session.process.poll() is not None:
                raise AssertionError("station %d ended (%s):\n%s\n%s" % (
                    number, session.process.returncode, session.text(), session.stderr_text()))
            if NOTICE in session.text():
                noticed.add(number)
            if PROBLEM in session.text():
                raise AssertionError("station %d could not load the table:\n%s"
                                     % (number, session.text()))
            if menu_alone(session):
                ready += 1
        if ready == len(sessions):
            return len(noticed)
        if time.monotonic() > deadline:
            raise AssertionError("not every station reached a clean menu:\n" + "\n----\n".join(
                session.text() for session in sessions))


def stored_speed(folder):
    return records(os.path.join(folder, "libramat.dbf"))[0]["PREDKOSC1"]


def close_all(sessions):
    for session in sessions:
        session.close()


class StartTogetherTest(unittest.TestCase):
    def test_stations_started_together_share_one_table(self):
        root = tempfile.mkdtemp(prefix="scaletest-together-")
        notices = 0
        self.records_seen = {}
        started = time.monotonic()
        try:
            for round_number in range(OPTIONS.rounds):
                with self.subTest(round=round_number):
                    notices += self.one_round(root, round_number)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        print("\n%d rounds of %d stations in %.1f s; the open notice was seen on the way by %d "
              "station starts" % (OPTIONS.rounds, OPTIONS.stations, time.monotonic() - started,
                                  notices), file=sys.stderr)
        print("records in the table after the starts (count: rounds): %s"
              % sorted(self.records_seen.items()), file=sys.stderr)

    def one_round(self, root, round_number):
        folder = os.path.join(root, "folder%d" % round_number)
        os.mkdir(folder)
        # A com1 that is no device: the port set-up after the store must not open /dev/ttyS0.
        os.symlink("/nonexistent/ttyUSB9", os.path.join(folder, "com1"))
        sessions = start_stations(folder, os.path.join(root, "go%d" % round_number),
                                  OPTIONS.stations)
        try:
            noticed = wait_for_clean_menus(sessions)
            self.assertEqual(sorted(os.listdir(folder)), ["com1", "libramat.dbf"])
            table = records(os.path.join(folder, "libramat.dbf"))
            self.assertGreaterEqual(len(table), 1)
            self.records_seen[len(table)] = self.records_seen.get(len(table), 0) + 1
            self.assertEqual((table[0]["COM1"], table[0]["PREDKOSC1"]), (1, 9600))

            # One station stores 2400 on its settings screen.
            storing = sessions[0]
            storing.send("1")
            storing.wait_for_text("PARAMETRY", row=8)
            storing.wait_quiet()
            storing.send(Keys.ENTER + "2400" + Keys.ENTER)
            storing.wait_until(lambda: stored_speed(folder) == 2400, timeout=10,
                               what="2400 in the table")
            self.assertIsNone(error_windows(storing))
        finally:
            close_all(sessions)

        # The others start again, together, and find the stored speed on their settings screen.
        again = start_stations(folder, os.path.join(root, "again%d" % round_number),
                               OPTIONS.stations - 1)
        try:
            wait_for_clean_menus(again)
            for session in again:
                session.send("1")
            for session in again:
                session.wait_for_text("PARAMETRY", row=8)
                session.wait_quiet()
                self.assertEqual(session.row_text(12, 0, 42),
                                 "Predkosc :  2400  (1200, 2400, 4800, 9600)")
        finally:
            close_all(again)
        # The port set-up after the store reads the configuration file, and may make it.
        self.assertEqual(set(os.listdir(folder)) - {"vat.ini"}, {"com1", "libramat.dbf"})
        shutil.rmtree(folder, ignore_errors=True)
        return noticed


class CheckOfAnotherStationTest(unittest.TestCase):
    def test_a_load_that_meets_another_stations_structure_check_is_tried_again(self):
        """Another station holds the table exclusively (as its structure check does) at the moment
        this one loads it; once let go within the load's pause, the load goes through: the values
        of the table, no "Problem z plikiem"."""
        folder = tempfile.mkdtemp(prefix="scaletest-check-")
        try:
            os.symlink("/nonexistent/ttyUSB9", os.path.join(folder, "com1"))
            path = os.path.join(folder, "libramat.dbf")
            with open(path, "wb") as f:
                f.write(parameter_table(port=2, speed=4800))
            holder = os.open(path, os.O_RDWR)
            fcntl.fcntl(holder, fcntl.F_OFD_SETLK,
                        struct.pack("hhqqi4x", fcntl.F_WRLCK, os.SEEK_SET, SHARING_MODE_BYTE, 1, 0))
            session = shell_session('cd "$FOLDER" && exec "$PROGRAM"', env={"FOLDER": folder})
            try:
                # The check's own exclusive open fails first (its notice), then the load's first
                # attempt; the holder lets go during the load's pause.
                session.wait_for_text(NOTICE, timeout=10)
                session.wait_until(lambda: NOTICE not in session.text(), timeout=5,
                                   what="the end of the structure check")
                time.sleep(0.3)
                os.close(holder)
                holder = None
                wait_for_clean_menus([session])
                self.assertNotIn(PROBLEM.encode(), session.output)
                session.send("1")
                session.wait_for_text("PARAMETRY", row=8)
                session.wait_quiet()
                self.assertEqual(session.row_text(10, 0, 23), "Nr portu : 2     (1..4)")
                self.assertEqual(session.row_text(12, 0, 42),
                                 "Predkosc :  4800  (1200, 2400, 4800, 9600)")
            finally:
                if holder is not None:
                    os.close(holder)
                session.close()
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--rounds", type=int, default=OPTIONS.rounds)
    parser.add_argument("--stations", type=int, default=OPTIONS.stations)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
