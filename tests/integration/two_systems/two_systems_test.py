#!/usr/bin/python3
"""A Linux station and a Windows station (under wine) in one folder on one libramat.dbf.

Both sides are table_station, built from one source in build/ and in build-win/. Byte-range locks
cross between the systems (a Linux open-file-description lock and a Windows LockFileEx at the same
offset exclude each other), so one side's record lock refuses the other's store, each reads what
the other stored, and eight stations of both kinds increment one record under its lock and append
at the same time without losing a count. The final table is read by python3-dbfread, a reader of
neither side.
"""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..")
WIN_BUILD = os.environ.get("SCALETEST_BUILD_DIR") or os.path.join(SOURCE, "build-win")
LINUX_BUILD = os.environ.get("SCALETEST_LINUX_BUILD_DIR") or os.path.join(SOURCE, "build")
LINUX_STATION = os.path.join(LINUX_BUILD, "tests", "table_station")
WINDOWS_STATION = os.path.join(WIN_BUILD, "tests", "table_station.exe")

INCREMENTS = 250
APPENDS = 25


def command(system, *args):
    if system == "linux":
        return [LINUX_STATION] + list(args)
    return ["wine", WINDOWS_STATION] + list(args)


class TwoSystems(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for program in (LINUX_STATION, WINDOWS_STATION):
            if not os.path.exists(program):
                raise AssertionError("%s is missing: build build/ and build-win/ first" % program)
        if "WINEPREFIX" not in os.environ:
            raise AssertionError("WINEPREFIX is not set (run through ctest in build-win)")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.assertEqual(self.run_station("linux", "create"), "created")

    def tearDown(self):
        self.tmp.cleanup()

    def run_station(self, system, *args):
        result = subprocess.run(command(system, *args), cwd=self.dir, capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, "%s %s: %s" % (system, args, result.stderr))
        return result.stdout.strip()

    def hold(self, system, speed, exclusive=False):
        """Starts a station that holds record 1's lock until its standard input is closed."""
        args = ["hold", str(speed)] + (["x"] if exclusive else [])
        holder = subprocess.Popen(command(system, *args), cwd=self.dir, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "holding")
        return holder

    def release(self, holder):
        holder.stdin.close()
        self.assertEqual(holder.stdout.readline().strip(), "released")
        self.assertEqual(holder.wait(timeout=60), 0)
        holder.stdout.close()

    def test_each_record_lock_refuses_the_others_store_and_each_reads_the_others_speed(self):
        for holder_system, other, held_speed, stored_speed in (
                ("linux", "windows", 4800, 1200), ("windows", "linux", 2400, 9600)):
            with self.subTest(holder=holder_system):
                holder = self.hold(holder_system, held_speed)
                self.assertEqual(self.run_station(other, "store", str(stored_speed)), "refused")
                self.release(holder)
                self.assertEqual(self.run_station(other, "read"), str(held_speed))
                self.assertEqual(self.run_station(other, "store", str(stored_speed)), "stored")
                self.assertEqual(self.run_station(holder_system, "read"), str(stored_speed))

    def test_an_exclusive_open_keeps_the_other_system_out(self):
        for holder_system, other in (("linux", "windows"), ("windows", "linux")):
            with self.subTest(holder=holder_system):
                holder = self.hold(holder_system, 4800, exclusive=True)
                self.assertEqual(self.run_station(other, "read"), "open refused")
                self.release(holder)
                self.assertEqual(self.run_station(other, "read"), "4800")

    def test_eight_stations_of_both_systems_increment_and_append_exactly(self):
        stations = []
        for i in range(8):
            system = "linux" if i % 2 == 0 else "windows"
            tag = "L" if system == "linux" else "W"
            stations.append(subprocess.Popen(
                command(system, "work", str(INCREMENTS), str(APPENDS), tag), cwd=self.dir,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True))
        for station in stations:
            self.assertEqual(station.stdout.readline().strip(), "ready")
        with open(os.path.join(self.dir, "go"), "w"):
            pass
        refusals = {"linux": 0, "windows": 0}
        for i, station in enumerate(stations):
            out, err = station.communicate(timeout=240)
            self.assertEqual(station.returncode, 0, err)
            word, count = out.split()
            self.assertEqual(word, "done")
            refusals["linux" if i % 2 == 0 else "windows"] += int(count)
        import dbfread  # python3-dbfread
        records = list(dbfread.DBF(os.path.join(self.dir, "libramat.dbf"), load=True))
        self.assertEqual(len(records), 1 + 8 * APPENDS)
        self.assertEqual(records[0]["PREDKOSC1"], 8 * INCREMENTS)
        tags = [r["X_X"] for r in records[1:]]
        self.assertEqual((tags.count("L"), tags.count("W")), (4 * APPENDS, 4 * APPENDS))
        print("8 stations (4 Linux, 4 Windows): %d locked increments, final count %d; "
              "%d records appended, %d by Linux and %d by Windows; refused lock attempts "
              "%d on Linux, %d on Windows" % (
                  8 * INCREMENTS, records[0]["PREDKOSC1"], len(records) - 1,
                  tags.count("L"), tags.count("W"), refusals["linux"], refusals["windows"]))


if __name__ == "__main__":
    unittest.main(verbosity=2)
