"""Links planted in a shared folder, with the real build/scaletest: a file the program writes there
replaces the link's name and never writes the file the link leads to."""

import os
import tempfile
import unittest

from robustness_support import error_windows, parameter_table, shell_session

NO_DEVICE = "ln -s /nonexistent/ttyUSB9 com1 && "


class PlantedLinkTest(unittest.TestCase):
    def test_quit_writes_error_log_in_place_of_a_link_and_not_through_it(self):
        with tempfile.TemporaryDirectory() as elsewhere:
            target = os.path.join(elsewhere, "someone-elses-file")
            with open(target, "w") as f:
                f.write("keep me\n")
            damaged = b"\x02" + parameter_table()[1:]
            script = NO_DEVICE + 'ln -s "$TARGET" error.log && exec "$PROGRAM"'
            with shell_session(script, env={"TARGET": target},
                               workdir_files={"libramat.dbf": damaged}) as s:
                s.wait_until(lambda: error_windows(s) is not None, what="the error window")
                s.send("q")
                self.assertEqual(s.wait_exit(), 1)
                report = os.path.join(s.workdir, "error.log")
                self.assertFalse(os.path.islink(report))
                with open(report, encoding="latin-1") as f:
                    self.assertIn("Corruption detected: libramat.dbf", f.read())
            with open(target) as f:
                self.assertEqual(f.read(), "keep me\n")


if __name__ == "__main__":
    unittest.main()
