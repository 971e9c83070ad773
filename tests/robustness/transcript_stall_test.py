#!/usr/bin/python3
"""A transcript on a file system that stops answering: --log into a FUSE view (bindfs) whose
daemon is stopped (SIGSTOP) after the run has begun, as a hard network mount that loses its
server would be. The run must end on time with its own exit code, say how many transcript lines
were not written, and end at once on SIGTERM; once the file system answers again the lines come
whole and in order.

Where the machine allows no FUSE mount (no /dev/fuse, or the mount is refused), the tests say so
and are skipped (CTest shows "Not Run"); a missing bindfs or fusermount3 fails them, naming the
package.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "integration", "file_server"))
from bindfs_view import BindfsView, require_fuse, run_tests  # noqa: E402
from harness import Keys, Session, default_program  # noqa: E402
from scalesim import Scalesim  # noqa: E402

CLOSE_WAIT = 3.0  # how long the end of a run waits for the transcript's last lines
NOT_WRITTEN = re.compile(r"scaletest: the transcript did not answer within 3 s: (\d+) lines? "
                         r"(?:was|were) not written")
COMMANDS = ["--send", "SI", "--send", "SI", "--send", "T"]
# --send's records without their two times: the silent answer to C0, then one a command.
REPLIES = ["C0\t\t0\t0", "SI\tS S      12.345 kg\\r\\n\t20\t83",
           "SI\tS S      12.345 kg\\r\\n\t20\t83", "T\tT S       0.000 kg\\r\\n\t20\t84"]


def untimed(record):
    return re.sub(r"\t(-|\d+)\t(-|\d+)$", "", record)


# A --send run of COMMANDS: what follows the time, port and speed of each line after the header.
SEND_RUN = ["init ", '> "C0\\r\\n"', '< ""', '> "SI\\r\\n"', '< "S S', '> "SI\\r\\n"', '< "S S',
            '> "T\\r\\n"', '< "T S', "end of run"]
LINE = re.compile(r"^\d\d:\d\d:\d\d\.\d{3} com1 9600 (.*)$")


def whole_lines(path):
    """The complete lines of the file (a last line without its end is left out)."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("latin-1")
    except FileNotFoundError:
        return []
    return text.split("\n")[:-1]


def assert_send_run(test, lines):
    """The lines of one --send run of COMMANDS, each whole, in order."""
    test.assertEqual(len(lines), 1 + len(SEND_RUN), lines)
    test.assertTrue(lines[0].startswith("# scaletest "), lines[0])
    for line, start in zip(lines[1:], SEND_RUN):
        match = LINE.match(line)
        test.assertTrue(match and match.group(1).startswith(start), (line, start))


class StalledTranscript(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_fuse()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="scaletest-stall-")
        self.addCleanup(self.tmp.cleanup)
        self.folder = os.path.join(self.tmp.name, "folder")
        self.view = os.path.join(self.tmp.name, "view")
        self.work = os.path.join(self.tmp.name, "work")
        for path in (self.folder, self.view, self.work):
            os.mkdir(path)
        # Unmounted at the end, let go first if a test stopped it.
        self.bindfs = BindfsView(self, self.folder, self.view,
                                 os.path.join(self.tmp.name, "bindfs.log"))
        self.log = os.path.join(self.view, "run.log")        # where the program writes
        self.written = os.path.join(self.folder, "run.log")  # what reached the file

    def stall(self):
        os.kill(self.bindfs.pid, signal.SIGSTOP)

    def answer(self):
        os.kill(self.bindfs.pid, signal.SIGCONT)

    def start_send(self, log=None):
        return subprocess.Popen([default_program()] + COMMANDS + ["--log", log or self.log],
                                cwd=self.work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True,
                                restore_signals=True)

    def finish(self, process, timeout):
        """Standard output, standard error and the exit code; a process that has not ended by
        then fails the test (after the file system is let go, so that it can end)."""
        try:
            out, err = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.answer()
            out, err = process.communicate(timeout=60)
            self.fail("the run did not end within %.1f s (it ended %s once the file system "
                      "answered): %r" % (timeout, process.returncode, err))
        return out.decode("latin-1"), err.decode("latin-1"), process.returncode

    def wait_for_poll(self, pid, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            with open("/proc/%d/wchan" % pid) as wchan:
                where = wchan.read()
            if "poll" in where:
                return
            self.assertLess(time.monotonic(), deadline, "the run never waited in a poll: " + where)
            time.sleep(0.002)

    def wait_for_lines(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(whole_lines(self.written)) < count:
            self.assertLess(time.monotonic(), deadline, whole_lines(self.written))
            time.sleep(0.002)

    def test_send_ends_on_time_with_its_exit_code_and_counts_the_lines_not_written(self):
        with Scalesim(self.work, args=("--delay", "200")):
            # The reference: the same run with the file system answering.
            began = time.monotonic()
            process = self.start_send(os.path.join(self.view, "reference.log"))
            out, err, code = self.finish(process, 60)
            reference = time.monotonic() - began
            self.assertEqual((code, err), (0, ""))
            assert_send_run(self, whole_lines(os.path.join(self.folder, "reference.log")))

            began = time.monotonic()
            process = self.start_send()
            self.wait_for_lines(1)  # the header is in the file: the run has begun
            self.stall()
            out, err, code = self.finish(process, 3 * (reference + CLOSE_WAIT))
            took = time.monotonic() - began
        self.assertEqual(code, 0, err)
        self.assertEqual([untimed(record) for record in out.splitlines()], REPLIES)
        present = len(whole_lines(self.written))
        counted = NOT_WRITTEN.search(err)
        self.assertIsNotNone(counted, err)
        self.assertEqual(int(counted.group(1)), 1 + len(SEND_RUN) - present, err)
        self.assertGreaterEqual(took, CLOSE_WAIT)  # it did wait for the file for a while
        sys.stderr.write("\nstalled --send: ended %.2f s after its start (reference %.2f s), "
                         "%d of %d lines in the file, stderr %r\n"
                         % (took, reference, present, 1 + len(SEND_RUN), err))
        # Once the file system answers again, what was left behind is written, whole, in order.
        self.answer()
        self.wait_for_lines(1 + len(SEND_RUN))
        time.sleep(0.2)
        assert_send_run(self, whole_lines(self.written))

    def test_sigterm_while_the_transcript_does_not_answer_ends_the_run_at_once(self):
        with Scalesim(self.work, args=("--delay", "200")):
            process = self.start_send()
            self.wait_for_lines(1)
            self.stall()
            # Every reply is printed: the run's work is done, and once it sleeps in a poll it has
            # handed every line over and waits for its transcript (a signal before that would
            # end the run before its last line).
            for reply in REPLIES:
                self.assertEqual(untimed(process.stdout.readline().decode("latin-1").rstrip("\n")),
                                 reply)
            self.wait_for_poll(process.pid)
            began = time.monotonic()
            process.send_signal(signal.SIGTERM)
            out, err, code = self.finish(process, 10)
            took = time.monotonic() - began
        # Ended by the signal, as without a transcript: a shell reports 128 + 15 = 143.
        self.assertEqual(code, -signal.SIGTERM, err)
        self.assertLess(took, CLOSE_WAIT / 2)
        sys.stderr.write("\nSIGTERM in the wait for a stalled transcript: ended %.3f s later\n"
                         % took)
        self.answer()
        self.wait_for_lines(1 + len(SEND_RUN))
        time.sleep(0.2)
        assert_send_run(self, whole_lines(self.written))

    def test_esc_in_the_menu_ends_on_time_with_its_exit_code(self):
        with Session(args=("--log", self.log)) as session, Scalesim(session.workdir):
            session.wait_for_text("4. Zero", row=10)
            session.wait_quiet()
            self.stall()
            began = time.monotonic()
            session.send(Keys.ESC)
            try:
                code = session.wait_exit(3 * CLOSE_WAIT)
            except AssertionError:
                self.answer()  # so that it can end
                session.wait_exit(60)
                self.fail("Esc did not end the run within %.1f s (it ended %s once the file "
                          "system answered)" % (3 * CLOSE_WAIT, session.returncode))
            took = time.monotonic() - began
            err = session.stderr_text()
        # Nothing was logged before the end: the header and "end of run" are what is missing.
        self.assertEqual(code, 0, err)
        counted = NOT_WRITTEN.search(err)
        self.assertIsNotNone(counted, err)
        self.assertEqual(int(counted.group(1)), 2 - len(whole_lines(self.written)), err)
        self.assertGreaterEqual(took, CLOSE_WAIT)
        self.answer()
        self.wait_for_lines(2)
        time.sleep(0.2)
        lines = whole_lines(self.written)
        self.assertTrue(lines[0].startswith("# scaletest ") and
                        lines[1].endswith(" com1 9600 end of run"), lines)


if __name__ == "__main__":
    run_tests()
