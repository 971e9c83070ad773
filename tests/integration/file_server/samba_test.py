#!/usr/bin/python3
"""Stations on several machines sharing one folder through a real Samba server.

A private smbd (samba_server.py) shares a folder of this host. Remote stations are SMB2 clients
(remote_station.py) that follow docs/file-protocol.md with Windows byte-range locks; local
stations work in the shared folder on this host, as the server's own users: the project's table
layer (build/tests/table_station) and the real program (build/scaletest). Samba turns the
remote locks into POSIX locks on the server's file, so the two kinds exclude each other.
"""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("SCALETEST_SOURCE_DIR") or os.path.join(HERE, "..", "..", "..")
BUILD = os.environ.get("SCALETEST_BUILD_DIR") or os.path.join(SOURCE, "build")
STATION = os.path.join(BUILD, "tests", "table_station")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from remote_station import APPEND_BYTE, RemoteStation  # noqa: E402
from samba_server import SambaServer  # noqa: E402

try:
    import dbfread
except ImportError as error:
    raise SystemExit("file-server tests need dbfread: apt-get install python3-dbfread (%s)" % error)

INCREMENTS = 1000  # per station
APPENDS = 25       # per station
UNLOCKED_INCREMENTS = 300


class SambaShare(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(STATION):
            raise AssertionError("%s is missing: build the target table_station" % STATION)
        cls.server = SambaServer()
        cls.server.start()
        cls.addClassCleanup(cls.server.stop)

    def setUp(self):
        # A folder of its own in the share for every test.
        self.dir = tempfile.mkdtemp(dir=self.server.share_dir)
        self.table = os.path.basename(self.dir) + "\\libramat.dbf"
        self.assertEqual(self.local("create"), "created")
        self.remotes = []

    def tearDown(self):
        for remote in self.remotes:
            remote.disconnect()
        self.assertTrue(self.server.running(), self.server.logs())

    def remote(self, exclusive=False, expect_open=True):
        station = RemoteStation(self.server.port, name=self.table)
        self.remotes.append(station)
        opened = station.open(exclusive=exclusive)
        if expect_open is not None:
            self.assertEqual(opened, expect_open)
        return station

    def local(self, *args):
        result = subprocess.run([STATION] + list(args), cwd=self.dir, capture_output=True,
                                text=True, timeout=120)
        self.assertEqual(result.returncode, 0, "%s: %s" % (args, result.stderr))
        return result.stdout.strip()

    def local_holder(self, *args):
        """A local station that holds what the command takes until its standard input closes."""
        holder = subprocess.Popen([STATION] + list(args), cwd=self.dir, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "holding")
        return holder

    def release(self, holder):
        holder.stdin.close()
        self.assertEqual(holder.stdout.readline().strip(), "released")
        self.assertEqual(holder.wait(timeout=60), 0)
        holder.stdout.close()

    def records(self):
        return list(dbfread.DBF(os.path.join(self.dir, "libramat.dbf"), load=True))

    def test_each_lock_held_by_a_remote_station_keeps_a_local_one_out(self):
        # What the remote station holds, what the local one tries then, what it gets, and what it
        # gets once the remote station has let go.
        cases = [
            ("record lock", lambda r: r.lock_record(1), ("store", "1200"), "refused", "stored"),
            ("file lock", lambda r: r.lock_file(), ("store", "1200"), "refused", "stored"),
            ("shared open", lambda r: True, ("open-x",), "open refused", "opened"),
            ("exclusive open", None, ("read",), "open refused", "1200"),
        ]
        for name, hold, attempt, refused, granted in cases:
            with self.subTest(name):
                remote = self.remote(exclusive=hold is None)
                if hold is not None:
                    self.assertTrue(hold(remote))
                self.assertEqual(self.local(*attempt), refused)
                remote.close()
                self.assertEqual(self.local(*attempt), granted)

    def test_a_remote_append_lock_holds_a_local_append_back(self):
        remote = self.remote()
        self.assertTrue(remote.try_lock(APPEND_BYTE))
        size = os.path.getsize(os.path.join(self.dir, "libramat.dbf"))
        appender = subprocess.Popen([STATION, "append", "L"], cwd=self.dir,
                                    stdout=subprocess.PIPE, text=True)
        time.sleep(0.5)
        self.assertIsNone(appender.poll(), "the local append did not wait")
        self.assertEqual(os.path.getsize(os.path.join(self.dir, "libramat.dbf")), size)
        remote.unlock(APPEND_BYTE)
        out, _ = appender.communicate(timeout=60)
        self.assertEqual(out.strip(), "appended 2")
        self.assertEqual([r["X_X"] for r in self.records()], ["", "L"])

    def test_each_lock_held_by_a_local_station_keeps_a_remote_one_out(self):
        # The local station's command, and the remote attempt that it must refuse.
        cases = [
            ("record lock", ("hold", "4800"), lambda: self.remote().lock_record(1)),
            ("file lock", ("hold-file",), lambda: self.remote().lock_record(1)),
            ("file lock against a file lock", ("hold-file",), lambda: self.remote().lock_file()),
            ("append lock", ("hold-append",), lambda: self.remote().try_lock(APPEND_BYTE)),
            ("shared open", ("hold-shared",), lambda: self.remote(exclusive=True, expect_open=None)
             .fid is not None),
            ("exclusive open", ("hold", "4800", "x"), lambda: self.remote(expect_open=None)
             .fid is not None),
        ]
        for name, hold, attempt in cases:
            with self.subTest(name):
                holder = self.local_holder(*hold)
                self.assertFalse(attempt())
                self.release(holder)
                self.assertTrue(attempt())
                for remote in self.remotes:
                    if remote.fid is not None:
                        remote.close()

    def test_native_sharing_modes_and_mandatory_locks_hold_only_among_smb_clients(self):
        from impacket.smbconnection import SessionError
        first, second = self.remote(expect_open=None), self.remote(expect_open=None)
        first.close()
        second.close()
        # An open with share mode 0 and no sharing-mode byte: Samba refuses the other client,
        # while a station on the server host goes by the byte alone and is let in.
        first.fid = first.conn.openFile(first.tid, self.table, shareMode=0)
        self.assertFalse(second.open())
        self.assertEqual(self.local("read"), "0")
        first.conn.closeFile(first.tid, first.fid)
        # A lock over record 1's bytes: Samba keeps the other client from reading them, the
        # host's stations (advisory locks) read them.
        self.assertTrue(first.open())
        self.assertTrue(second.open())
        self.assertTrue(first.try_lock(first.record_offset(1), first.record_length))
        with self.assertRaises(SessionError) as refused:
            second.get(1, "PREDKOSC1")
        self.assertIn("STATUS_FILE_LOCK_CONFLICT", str(refused.exception))
        self.assertEqual(self.local("read"), "0")

    def test_a_change_stored_on_one_side_is_what_the_other_reads_under_the_lock(self):
        remote = self.remote()
        self.assertTrue(remote.lock_record(1))
        remote.put(1, "PREDKOSC1", 2400)
        remote.unlock_all()
        self.assertEqual(self.local("read"), "2400")

        holder = self.local_holder("hold", "4800")  # stored, held, written back at the release
        self.assertFalse(remote.lock_record(1))
        self.release(holder)
        self.assertTrue(remote.lock_record(1))
        self.assertEqual(remote.get_number(1, "PREDKOSC1"), 4800)
        remote.put(1, "PREDKOSC1", 9600)
        remote.unlock_all()
        self.assertEqual(self.local("read"), "9600")

    def run_mixed(self, increments, appends, remote_locks=True):
        """Two remote and two local stations increment record 1 and append, all at once.
        Returns record 1's count, the records and the refused lock attempts per kind."""
        remote_args = ["work", str(increments), str(appends), "R"] + (
            [] if remote_locks else ["unlocked"])
        remotes = [subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "remote_station.py"), str(self.server.port)]
            + remote_args, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            env=dict(os.environ, SCALETEST_TABLE=self.table)) for _ in range(2)]
        locals_ = [subprocess.Popen(
            [STATION, "work", str(increments), str(appends), "L"], cwd=self.dir,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
        for station in remotes + locals_:
            self.assertEqual(station.stdout.readline().strip(), "ready")
        with open(os.path.join(self.dir, "go"), "w"):
            pass
        for station in remotes:
            station.stdin.write("go\n")
            station.stdin.flush()
        refusals = {"remote": 0, "local": 0}
        for kind, stations in (("remote", remotes), ("local", locals_)):
            for station in stations:
                out, err = station.communicate(timeout=400)
                self.assertEqual(station.returncode, 0, out + err)
                word, count = out.split()
                self.assertEqual(word, "done")
                refusals[kind] += int(count)
        records = self.records()
        return records[0]["PREDKOSC1"], records, refusals

    def test_remote_and_local_stations_increment_and_append_exactly(self):
        start = time.monotonic()
        count, records, refusals = self.run_mixed(INCREMENTS, APPENDS)
        elapsed = time.monotonic() - start
        tags = [r["X_X"] for r in records[1:]]
        self.assertEqual(count, 4 * INCREMENTS)
        self.assertEqual(len(records), 1 + 4 * APPENDS)
        self.assertEqual((tags.count("R"), tags.count("L")), (2 * APPENDS, 2 * APPENDS))
        print("\n2 remote + 2 local stations: %d locked increments, final count %d; %d records "
              "appended (%d remote, %d local); refused lock attempts %d remote, %d local; "
              "%.1f s" % (4 * INCREMENTS, count, len(records) - 1, tags.count("R"),
                          tags.count("L"), refusals["remote"], refusals["local"], elapsed),
              file=sys.stderr)

    def test_remote_stations_without_locks_lose_increments(self):
        # The same work with the remote stations taking no locks: changes are overwritten, so the
        # exact count above is the locks' doing.
        count, _, _ = self.run_mixed(UNLOCKED_INCREMENTS, 0, remote_locks=False)
        self.assertLess(count, 4 * UNLOCKED_INCREMENTS)
        print("\nremote stations without locks: %d increments, final count %d" % (
            4 * UNLOCKED_INCREMENTS, count), file=sys.stderr)

    def test_the_program_on_the_server_host_is_refused_a_store_as_by_a_local_holder(self):
        from harness import Keys, Session  # tests/e2e: the real binary in a terminal
        from scalesim import Scalesim
        program = os.path.join(BUILD, "scaletest")
        remote = self.remote()
        self.assertTrue(remote.lock_record(1))
        remote.put(1, "COM1", 1)
        remote.put(1, "PREDKOSC1", 9600)
        remote.unlock_all()

        def hold_remotely():
            self.assertTrue(remote.lock_record(1))
            return remote.unlock_all

        def hold_locally():
            holder = self.local_holder("hold", "9600")
            return lambda: self.release(holder)

        refused = "Nie zapisano: inna stacja blokuje rekord"

        def store_speed(session, speed, refused_window=False):
            """Enters the speed on the settings screen; the seconds until the menu is back, or
            until the window that says the change was not stored."""
            session.send("1")
            session.wait_for_text("PARAMETRY", row=8)
            session.wait_quiet()
            session.send(Keys.ENTER + speed + Keys.ENTER)
            start = time.monotonic()
            if refused_window:
                session.wait_for_text(refused, row=17, timeout=40)
                waited = time.monotonic() - start
                session.send(" ")
            session.wait_for_text("3. Tara", row=8, timeout=40)
            return waited if refused_window else time.monotonic() - start

        for name, hold in (("remote holder", hold_remotely), ("local holder", hold_locally)):
            with self.subTest(name), Session(
                    program="/bin/sh", args=("-c", 'cd "$1" && exec "$2"', "sh", self.dir,
                                             program)) as session, Scalesim(self.dir):
                session.wait_for_text("4. Zero", row=10)
                release = hold()
                waited = store_speed(session, "2400", refused_window=True)
                self.assertGreaterEqual(waited, 10.0)  # the store's lock wait ran its ten seconds
                self.assertEqual(self.records()[0]["PREDKOSC1"], 9600)  # nothing stored
                release()
                store_speed(session, "4800")  # a change again: the 2400 in force is not stored
                self.assertEqual(self.records()[0]["PREDKOSC1"], 4800)
                self.assertTrue(remote.lock_record(1))
                remote.put(1, "PREDKOSC1", 9600)
                remote.unlock_all()
                session.send(Keys.ESC)
                self.assertEqual(session.wait_exit(10), 0)
                print("\n%s: the refused store was told after %.1f s" % (
                    name, waited), file=sys.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
