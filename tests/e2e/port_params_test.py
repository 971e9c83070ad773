"""The port parameters with the real build/scaletest: the table at first start, the rebuild of an
older table, a table that cannot be used, and the settings screen driving a simulated scale."""

import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (Session, Keys, build_dir, wait_menu, BLACK, BROWN, WHITE,  # noqa: E402
                     BRIGHT_WHITE)
from scalesim import Scalesim  # noqa: E402

try:
    import dbf
    from dbfread import DBF
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("these tests need python3-dbf and python3-dbfread (apt-get install "
                     "python3-dbf python3-dbfread): %s" % error)


def records(path):
    return [dict(record) for record in DBF(path, load=True)]


def old_table_bytes(speed):
    """A parameter table of the older structure (no COM1) with one record, as python3-dbf makes
    it."""
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "old.dbf")
        table = dbf.Table(path, "PREDKOSC1 N(5,0); X_X C(1)", dbf_type="db3")
        table.open(dbf.READ_WRITE)
        table.append((speed, "x"))
        table.close()
        with open(path, "rb") as f:
            return f.read()


def table_with_one_blank_record():
    """libramat.dbf whose one record holds only blanks: an add cut short."""
    fields = [(b"COM1", b"N", 1), (b"PREDKOSC1", b"N", 5), (b"X_X", b"C", 1)]
    header = struct.pack("<B3BIHH20x", 0x03, 115, 3, 17, 1, 130, 8)
    for name, kind, width in fields:
        header += name.ljust(11, b"\0") + kind + bytes(4) + bytes([width, 0]) + bytes(14)
    return header + b"\r\0" + b" " * 8


def start(**session_arguments):
    session = Session(**session_arguments)
    wait_menu(session)
    return session


class PortParamsTest(unittest.TestCase):
    def test_first_start_creates_the_table_with_port_1_at_9600(self):
        with start() as s:
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            path = os.path.join(s.workdir, "libramat.dbf")
            self.assertEqual(os.path.getsize(path), 138)
            self.assertEqual(records(path), [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])
            self.assertEqual(sorted(os.listdir(s.workdir)), ["libramat.dbf"])

    def test_older_table_is_rebuilt_and_kept_as_xxx(self):
        old = old_table_bytes(4800)
        with start(workdir_files={"libramat.dbf": old}) as s:
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            with open(os.path.join(s.workdir, "xxx_.dbf"), "rb") as f:
                self.assertEqual(f.read(), old)
            # COM1 came over blank: completed with the port an add writes, never port 0.
            self.assertEqual(records(os.path.join(s.workdir, "libramat.dbf")),
                             [{"COM1": 1, "PREDKOSC1": 4800, "X_X": "x"}])

    def test_a_zero_length_table_is_built_again_and_stores_a_change(self):
        with start(workdir_files={"libramat.dbf": b""}) as s, \
                Scalesim(s.workdir, args=("--baud", "2400")):
            self.assertNotIn(b"Error DBF", s.output)
            s.send("1")
            s.wait_for_text("PARAMETRY", row=8)
            s.wait_quiet()
            s.send(Keys.ENTER + "2400" + Keys.ENTER)
            s.wait_for_text("         0", row=24)
            s.wait_for_text("3. Tara", row=8)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            self.assertNotIn(b"Error DBF", s.output)
            self.assertNotIn(b"Problem z plikiem", s.output)
            self.assertEqual(records(os.path.join(s.workdir, "libramat.dbf")),
                             [{"COM1": 1, "PREDKOSC1": 2400, "X_X": ""}])

    def test_a_blank_record_is_completed_with_port_1_at_9600(self):
        with start(workdir_files={"libramat.dbf": table_with_one_blank_record()}) as s, \
                Scalesim(s.workdir):
            s.send("1")
            s.wait_for_text("PARAMETRY", row=8)
            s.wait_quiet()
            self.assertEqual(s.row_text(10, 0, 23), "Nr portu : 1     (1..4)")
            self.assertEqual(s.row_text(12, 0, 42), "Predkosc :  9600  (1200, 2400, 4800, 9600)")
            s.send(Keys.ESC)
            s.wait_for_text("         0", row=24)  # the scale at 9600 answered the set-up
            s.wait_for_text("3. Tara", row=8)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(records(os.path.join(s.workdir, "libramat.dbf")),
                             [{"COM1": 1, "PREDKOSC1": 9600, "X_X": ""}])

    def test_unusable_table_is_reported_and_the_program_goes_on(self):
        # A directory where the table belongs, made before the program starts.
        program = os.path.join(os.path.abspath(build_dir()), "scaletest")
        with Session(program="/bin/sh", args=("-c", "mkdir libramat.dbf && exec " + program)) as s:
            s.wait_for_text("Problem z plikiem: libramat.dbf", row=17)
            s.wait_for_text("4. Zero", row=10)  # after the window's second, the menu
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(10), 0)
            self.assertTrue(os.path.isdir(os.path.join(s.workdir, "libramat.dbf")))

    def test_settings_screen_changes_the_speed_of_the_scale_port(self):
        with start() as s, Scalesim(s.workdir, args=("--baud", "2400")) as scale:
            s.send("1")
            s.wait_for_text("PARAMETRY", row=8)
            s.wait_quiet()
            self.assertEqual(s.row_text(10, 0, 23), "Nr portu : 1     (1..4)")
            self.assertEqual(s.row_text(12, 0, 42), "Predkosc :  9600  (1200, 2400, 4800, 9600)")
            self.assertEqual(s.cell(8, 0)[1:3], (BRIGHT_WHITE, BLACK))
            self.assertEqual(s.cell(9, 40)[:3], ("\u2500", BROWN, BLACK))
            self.assertEqual(s.cell(10, 0)[1:3], (WHITE, BLACK))
            self.assertEqual(s.cell(10, 11)[1:3], (BRIGHT_WHITE, BROWN))
            self.assertEqual(s.cell(12, 13)[1:3], (BRIGHT_WHITE, BROWN))
            self.assertEqual(s.cursor(), (10, 11, True))

            s.send(Keys.ENTER + "2400" + Keys.ENTER)
            s.wait_for_text("         0", row=24)
            s.wait_for_text("3. Tara", row=8)  # the menu again, after the 2 s wait
            s.send("3")  # tare: the scale listens at 2400 only
            s.wait_for_text("T S       0.000 kg", row=21)
            s.send(Keys.ESC)
            self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(records(os.path.join(s.workdir, "libramat.dbf")),
                             [{"COM1": 1, "PREDKOSC1": 2400, "X_X": ""}])
            self.assertIn("line 2400 8N1", scale.log().splitlines())

if __name__ == "__main__":
    unittest.main()
