"""scalecfg end to end: the real build/scalecfg on vat.ini and libramat.dbf in a temporary folder.
Two stations saving at the same moment, values that would break an INI line, the port and speed
stored only under the record lock (a holder in another process takes it as a station does).
    SCALETEST_BUILD_DIR=build /usr/bin/python3 tests/scalecfg/scalecfg_test.py
"""

import errno
import fcntl
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

try:
    from dbfread import DBF
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("these tests need python3-dbfread: apt-get install python3-dbfread (%s)"
                     % error)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "robustness"))
from robustness_support import parameter_table  # noqa: E402

BUILD = os.path.abspath(os.environ.get("SCALETEST_BUILD_DIR", "build"))
SCALECFG = os.path.join(BUILD, "scalecfg")

# Record 1's lock byte and the shared open's byte (docs/file-protocol.md).
RECORD_ONE = 1_000_000_001
SHARING_MODE = 2_100_000_000

# Opens the table as a station does (shared), locks record 1, says so on standard output, and
# holds until its standard input closes.
HOLDER = r"""
import fcntl, os, struct, sys
def lock(fd, offset, kind):
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, struct.pack("hhqqi4x", kind, os.SEEK_SET, offset, 1, 0))
fd = os.open(sys.argv[1], os.O_RDWR)
lock(fd, %d, fcntl.F_RDLCK)
lock(fd, %d, fcntl.F_WRLCK)
print("held", flush=True)
sys.stdin.read()
""" % (SHARING_MODE, RECORD_ONE)


def start(args, folder, station=None):
    env = dict(os.environ)
    env.pop("COMPUTERNAME", None)
    if station is not None:
        env["COMPUTERNAME"] = station
    return subprocess.Popen([SCALECFG] + args, cwd=folder, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, restore_signals=True)


def scalecfg(args, folder, station=None):
    process = start(args, folder, station)
    out, err = process.communicate(timeout=60)
    return process.returncode, out, err


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="scalecfg-")
        self.addCleanup(shutil.rmtree, self.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as file:
            file.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as file:
            return file.read()

    def run_ok(self, args, station=None):
        code, out, err = scalecfg(args, self.folder, station)
        self.assertEqual(code, 0, "scalecfg %s: %s" % (" ".join(args), err))
        return out


class SettingsTest(Folder):
    def test_a_station_sets_its_own_value_and_falls_back_to_system(self):
        self.write("vat.ini", b"[System]\r\nCom1IpPort=4000\r\nSerProxy=NO\r\n")
        self.assertEqual(self.run_ok(["set", "Com1IpPort", "4001"], "ST1"),
                         "[ST1] Com1IpPort=4001 (was 4000)\n")
        self.run_ok(["set", "SERPROXY_MODE", "YES"], "ST1")
        self.run_ok(["set", "mode", "TERMINAL", "--system"], "ST1")
        # No blanks around "=": the form the suite reads.
        self.assertEqual(self.read("vat.ini"),
                         b"[System]\r\nCom1IpPort=4000\r\nSerProxy=NO\r\nMode=TERMINAL\r\n\r\n"
                         b"[ST1]\r\nCom1IpPort=4001\r\nSerProxy=YES\r\n\r\n")
        self.assertEqual(self.run_ok(["get", "Com1IpPort"], "ST1"), "4001\n")
        self.assertEqual(self.run_ok(["get", "Com1IpPort"], "ST2"), "4000\n")
        self.assertEqual(self.run_ok(["get", "Com1IpPort", "--station", "ST1"], "ST2"), "4001\n")
        self.assertEqual(self.run_ok(["show"], "ST2"),
                         "Mode=TERMINAL\nPrinterName=\nPrinterType=\nSerProxy=NO\n"
                         "Com1IpPort=4000\nCom1IpAddr=\nCom2IpPort=0\nCom2IpAddr=\n")
        self.assertEqual(self.run_ok(["show"], "ST1").splitlines()[3:5],
                         ["SerProxy=YES", "Com1IpPort=4001"])

    def test_wrong_arguments_end_with_2_and_touch_no_file(self):
        cases = [
            [], ["frob"], ["get"], ["set", "Com1IpPort"], ["set", "Nope", "1"],
            ["get", "com1_port"],  # the store's names go in capitals only
            ["set", "Com1IpPort", "40a"], ["set", "Com1IpPort", "70000"],
            ["set", "Mode", "TERMINAL"],  # read from System only
            ["show", "--system", "--station", "ST1"], ["show", "--bogus"],
            ["port", "0"], ["port", "5"], ["port", "x"], ["port", "--speed", "300"],
            ["port", "2", "--system"], ["set", "Com1IpPort", "1", "--speed", "2400"],
        ]
        for args in cases:
            with self.subTest(args=args):
                code, out, err = scalecfg(args, self.folder, "ST1")
                self.assertEqual(code, 2, err)
                self.assertTrue(err.startswith("scalecfg: "), err)
                self.assertEqual(out, "")
                self.assertEqual(os.listdir(self.folder), [])

    def test_a_value_that_would_break_its_line_is_refused_and_the_file_is_unchanged(self):
        before = b"[System]\r\nCom1IpAddr=10.0.0.1\r\n\r\n[ST1]\r\nPrinterName=lp\r\n\r\n"
        self.write("vat.ini", before)
        cases = [
            (["set", "Com1IpAddr", "10.0.0.2\rCom2IpAddr=x"], "ST1"),
            (["set", "Com1IpAddr", "10.0.0.2\nCom2IpAddr=x"], "ST1"),
            (["set", "PrinterName", "lp\r\n"], "ST1"),
            (["set", "PrinterName", "\x1a"], "ST1"),
            (["set", "Com1IpAddr", "a\nb", "--system"], "ST1"),
            (["set", "PrinterName", "lp", "--station", "ST2]\r\n[ST3"], "ST1"),
        ]
        for args, station in cases:
            with self.subTest(args=args):
                code, out, err = scalecfg(args, self.folder, station)
                self.assertEqual(code, 3, err)
                self.assertIn("would break", err)
                self.assertEqual(self.read("vat.ini"), before)

    def test_two_stations_saving_at_the_same_moment_lose_no_value(self):
        rounds = 40
        for n in range(rounds):
            if n % 2:
                # Both in the shared section, each its own key.
                args = [["set", "PrinterName", "p%d" % n, "--system"],
                        ["set", "PrinterType", "t%d" % n, "--system"]]
            else:
                args = [["set", "Com1IpPort", str(1000 + n)], ["set", "Com1IpPort", str(2000 + n)]]
            stations = [start(args[0], self.folder, "ST1"), start(args[1], self.folder, "ST2")]
            for station in stations:
                _, err = station.communicate(timeout=60)
                self.assertEqual(station.returncode, 0, err)
            show = [self.run_ok(["show"], station) for station in ("ST1", "ST2")]
            if n % 2:
                for lines in show:
                    self.assertIn("PrinterName=p%d\n" % n, lines)
                    self.assertIn("PrinterType=t%d\n" % n, lines)
            else:
                self.assertIn("Com1IpPort=%d\n" % (1000 + n), show[0])
                self.assertIn("Com1IpPort=%d\n" % (2000 + n), show[1])
        text = self.read("vat.ini")
        self.assertEqual(text.count(b"[ST1]"), 1)
        self.assertEqual(text.count(b"[ST2]"), 1)
        self.assertEqual(text.count(b"[System]"), 1)

    def test_two_stations_setting_the_same_key_at_once_both_succeed(self):
        # The later save wins; neither station is told its save failed.
        for n in range(40):
            values = ["a%d" % n, "b%d" % n]
            stations = [start(["set", "PrinterName", value, "--system"], self.folder, station)
                        for value, station in zip(values, ("ST1", "ST2"))]
            for station in stations:
                _, err = station.communicate(timeout=60)
                self.assertEqual(station.returncode, 0, err)
            self.assertIn(self.run_ok(["get", "PrinterName", "--system"]).strip(), values)

    def test_a_save_that_fails_ends_with_5_in_the_systems_words(self):
        os.mkdir(self.path("vat.ini"))  # no file can be written in its place
        code, out, err = scalecfg(["set", "Com1IpPort", "4001"], self.folder, "ST1")
        self.assertEqual(code, 5, err)
        self.assertEqual(out, "")
        self.assertEqual(err, "scalecfg: vat.ini was not saved: Cannot write vat.ini: %s\n"
                         % os.strerror(errno.EISDIR))
        self.assertEqual(os.listdir(self.folder), ["vat.ini"])


class PortTest(Folder):
    def setUp(self):
        super().setUp()
        self.write("libramat.dbf", parameter_table(1, 9600))

    def records(self):
        return [dict(record) for record in DBF(self.path("libramat.dbf"), load=True)]

    def hold_record(self):
        holder = subprocess.Popen(["/usr/bin/python3", "-c", HOLDER, self.path("libramat.dbf")],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  restore_signals=True)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "held\n")
        return holder

    def test_port_and_speed_are_shown_and_stored(self):
        self.assertEqual(self.run_ok(["port"]), "port=1\nspeed=9600\n")
        self.assertEqual(self.run_ok(["port", "2", "--speed", "2400"]), "port=2\nspeed=2400\n")
        self.assertEqual(self.run_ok(["port", "--speed", "4800"]), "port=2\nspeed=4800\n")
        self.assertEqual(self.run_ok(["port", "4"]), "port=4\nspeed=4800\n")
        self.assertEqual(self.records(), [{"COM1": 4, "PREDKOSC1": 4800, "X_X": ""}])

    def test_a_missing_table_ends_with_4(self):
        os.remove(self.path("libramat.dbf"))
        for args in (["port"], ["port", "2"]):
            code, out, err = scalecfg(args, self.folder)
            self.assertEqual(code, 4, err)
            self.assertIn("libramat.dbf", err)
            self.assertFalse(os.path.exists(self.path("libramat.dbf")))

    def test_the_table_changes_only_after_the_record_lock_is_released(self):
        before = self.read("libramat.dbf")
        holder = self.hold_record()
        started = time.monotonic()
        station = start(["port", "3", "--speed", "2400", "--wait", "30"], self.folder)
        held_for = 1.5
        while time.monotonic() - started < held_for:
            self.assertIsNone(station.poll(), station.stderr.read() if station.poll() else "")
            self.assertEqual(self.read("libramat.dbf"), before)
            time.sleep(0.05)
        holder.stdin.close()
        out, err = station.communicate(timeout=60)
        self.assertEqual(station.returncode, 0, err)
        self.assertGreaterEqual(time.monotonic() - started, held_for)
        self.assertEqual(out, "port=3\nspeed=2400\n")
        self.assertEqual(self.records(), [{"COM1": 3, "PREDKOSC1": 2400, "X_X": ""}])

    def test_a_record_held_throughout_the_wait_ends_with_6_and_nothing_changed(self):
        before = self.read("libramat.dbf")
        self.hold_record()
        started = time.monotonic()
        code, out, err = scalecfg(["port", "2", "--wait", "1"], self.folder)
        self.assertGreaterEqual(time.monotonic() - started, 1.0)
        self.assertEqual(code, 6, err)
        self.assertIn("another station holds the record", err)
        self.assertEqual(out, "")
        self.assertEqual(self.read("libramat.dbf"), before)
        # Reading needs no lock.
        self.assertEqual(self.run_ok(["port"]), "port=1\nspeed=9600\n")


if __name__ == "__main__":
    unittest.main()
