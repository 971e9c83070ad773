"""End-to-end harness: runs the real build/scaletest in an 80x25 terminal and reads its screen.

Two ways to run the program, both in a fresh temporary working directory:

* ``Session`` -- a pseudo-terminal read through pyte, cell by cell with colours. Use it for almost
  everything: it is fast and sees every character and colour.
* ``TmuxSession`` -- a real terminal emulator (tmux, ``status off`` so the pane has 25 rows). Use
  it where the terminal's own behaviour matters, e.g. what stays on the screen after the program
  has ended.

Typical test (tests/e2e/<name>_test.py, registered in tests/e2e/CMakeLists.txt)::

    import unittest
    from harness import Session, Keys, WHITE, BLACK

    class MainMenuTest(unittest.TestCase):
        def test_esc_ends(self):
            with Session() as s:                       # build/scaletest in a new temp dir
                s.wait_for_text("1. Wybor COMu", row=4)
                s.send(Keys.DOWN)
                s.wait_until(lambda: s.cell(6, 2).bg == WHITE)
                self.assertEqual(s.row_text(6, 2, 7), "2. READ")
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)

    if __name__ == "__main__":
        unittest.main()

Session(program=None, args=(), workdir_files=None, env=None, term="xterm-256color",
        rows=25, columns=80, emulate=True)
    program        path of the binary; default build/scaletest ($SCALETEST_BUILD_DIR or ../../build)
    workdir_files  {name: bytes or str} written into the working directory before the start
    env            extra environment variables
    emulate        False: only collect the raw output (timing measurements without pyte's cost)
    .workdir       the working directory (files the program creates appear here)
    .send(keys)    type a str (UTF-8) or bytes; Keys has the sequences of every key of the table
    .pump(t)       wait up to t seconds for output and read it (the wait_* methods pump themselves)
    .wait_until(predicate, timeout=5)       pumps until predicate() is true, else AssertionError
    .wait_for_text(text, row=None, timeout=5)
    .wait_quiet(quiet=0.15, timeout=5)      until no output came for `quiet` seconds
    .cell(row, column) -> Cell(char, fg, bg, bold)  colours as PC numbers 0-15 (BLACK ...
                   BRIGHT_WHITE); bold is set only where a terminal without 16 colours shows bright
    .row_text(row, column=0, length=None), .text() (all rows joined by newlines)
    .cursor() -> (row, column, visible)
    .output        every byte the program wrote, raw
    .row_history(row, since=0) -> the texts the row showed one after another from byte `since`
                   of .output on (every byte replayed, so no short-lived picture is missed)
    .wait_exit(timeout=5) -> exit code (negative: killed by that signal)
    .signal(number), .resize(rows, columns), .cpu_ticks() (user + system clock ticks used)

The steps most tests take first, on a Session:
    wait_menu(s)          the main menu drawn, the program waiting for a choice
    start_port_setup(s)   from the start: choice 1, Esc on its settings screen once drawn; the
                          port is set up
    finish_port_setup(s, status=0)   the set-up's status on row 24, then a key for the two-second
                          wait after it: back at the menu
    initialise(s)         both: the port set up with the stored settings, the menu waiting

TmuxSession(program=None, workdir_files=None, env=None, rows=25, columns=80,
            term="tmux-256color")     term: the terminal type tmux gives the program
    .send_keys(*names)   tmux key names ("Down", "Escape", "4") or literal text
    .capture(history=0) -> list of rows of text (history lines first)
    .wait_for_text(text, row=None, timeout=5)
    .wait_exit(timeout=5) -> exit code (128 + n after signal n); PROMPT is then printed at the
                   cursor, as a shell would, so a test sees what a prompt would cover
"""

import fcntl
import os
import pty
import select
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
from collections import namedtuple

try:
    import pyte
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("e2e tests need pyte: apt-get install python3-pyte (%s)" % error)

HERE = os.path.dirname(os.path.abspath(__file__))

BLACK, BLUE, GREEN, CYAN, RED, MAGENTA, BROWN, WHITE = range(8)
DARK_GREY, LIGHT_BLUE, LIGHT_GREEN, LIGHT_CYAN, LIGHT_RED, LIGHT_MAGENTA, YELLOW, BRIGHT_WHITE = \
    range(8, 16)

Cell = namedtuple("Cell", "char fg bg bold")

PROMPT = "PROMPT$ "  # what TmuxSession prints after the program, like a shell's prompt


class Keys:
    """What xterm sends for the keys of the key table (normal cursor mode)."""
    ENTER = "\r"
    ESC = "\x1b"
    UP, DOWN, RIGHT, LEFT = "\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"
    HOME, END = "\x1b[H", "\x1b[F"
    PGUP, PGDN = "\x1b[5~", "\x1b[6~"
    INS, DEL = "\x1b[2~", "\x1b[3~"
    BACKSPACE = "\x7f"
    CTRL_BACKSPACE = "\x08"
    TAB, SHIFT_TAB = "\t", "\x1b[Z"
    CTRL_LEFT, CTRL_RIGHT = "\x1b[1;5D", "\x1b[1;5C"
    CTRL_HOME = "\x1b[1;5H"
    CTRL_W, CTRL_U, CTRL_Y, CTRL_T = "\x17", "\x15", "\x19", "\x14"


def build_dir():
    return os.environ.get("SCALETEST_BUILD_DIR") or os.path.join(HERE, "..", "..", "build")


def default_program():
    program = os.path.join(build_dir(), "scaletest")
    if not os.path.exists(program):
        raise AssertionError("%s is missing: build it first (ninja -C build scaletest)" % program)
    return program


# pyte's names of the eight ANSI colours, and the PC colour number of each.
_PC_COLOUR = {"black": 0, "blue": 1, "green": 2, "cyan": 3, "red": 4, "magenta": 5, "brown": 6,
              "white": 7}
_ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


class _Screen(pyte.Screen):
    """pyte reports bright colours (SGR 90-97, 100-107) as bold with the dark colour; keep them."""

    def select_graphic_rendition(self, *attrs, **kwargs):
        attrs = list(attrs) or [0]
        i = 0
        while i < len(attrs):
            attr = attrs[i]
            if 90 <= attr <= 97:
                self.cursor.attrs = self.cursor.attrs._replace(
                    fg="bright" + _ANSI_NAMES[attr - 90])
            elif 100 <= attr <= 107:
                self.cursor.attrs = self.cursor.attrs._replace(
                    bg="bright" + _ANSI_NAMES[attr - 100])
            elif attr in (38, 48) and i + 2 < len(attrs) and attrs[i + 1] == 5:
                number = attrs[i + 2]
                name = (("bright" if number >= 8 else "") + _ANSI_NAMES[number % 8]
                        if number < 16 else "colour%d" % number)
                key = "fg" if attr == 38 else "bg"
                self.cursor.attrs = self.cursor.attrs._replace(**{key: name})
                i += 2
            else:
                super().select_graphic_rendition(attr)
            i += 1


def _pc_colour(name, default):
    if name == "default":
        return default
    bright = name.startswith("bright")
    base = name[len("bright"):] if bright else name
    if base not in _PC_COLOUR:
        return -1
    return _PC_COLOUR[base] + (8 if bright else 0)


def _make_workdir(files):
    root = tempfile.mkdtemp(prefix="scaletest-e2e-")
    workdir = os.path.join(root, "work")
    os.mkdir(workdir)
    for name, content in (files or {}).items():
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(workdir, name), mode) as f:
            f.write(content)
    return root, workdir


def _become_terminal_session():
    """In the child: the pty becomes its controlling terminal, and no signal stays blocked."""
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def _set_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Session:
    def __init__(self, program=None, args=(), workdir_files=None, env=None,
                 term="xterm-256color", rows=25, columns=80, emulate=True):
        self.program = os.path.abspath(program or default_program())
        self._emulate = emulate
        self._root, self.workdir = _make_workdir(workdir_files)
        self.screen = _Screen(columns, rows)
        self._stream = pyte.ByteStream(self.screen)
        self.output = b""
        self.returncode = None
        master, slave = pty.openpty()
        _set_size(slave, rows, columns)
        environment = dict(os.environ)
        environment.update({"TERM": term, "COLUMNS": str(columns), "LINES": str(rows)})
        environment.update(env or {})
        self._stderr = open(os.path.join(self._root, "stderr.txt"), "wb")
        # Python ignores SIGPIPE and SIGXFSZ; a program started with them ignored would hide the
        # faults they cause. restore_signals gives the child the default dispositions back.
        self.process = subprocess.Popen(
            [self.program] + list(args), cwd=self.workdir, env=environment,
            stdin=slave, stdout=slave, stderr=self._stderr, start_new_session=True,
            preexec_fn=_become_terminal_session, close_fds=True, restore_signals=True)
        os.close(slave)
        self._master = master
        self.master = master  # the terminal's other side, for tests that change its modes
        self.started_at = time.monotonic()

    # --- lifetime ---------------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if self._master is not None:
            os.close(self._master)
            self._master = None
        self._stderr.close()
        shutil.rmtree(self._root, ignore_errors=True)

    def stderr_text(self):
        self._stderr.flush()
        with open(os.path.join(self._root, "stderr.txt"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    # --- input and output -------------------------------------------------------------------

    def send(self, keys):
        data = keys.encode("utf-8") if isinstance(keys, str) else keys
        os.write(self._master, data)

    def pump(self, seconds=0.05):
        """Waits up to `seconds` for output and reads all that has come; True when something did."""
        got = False
        wait = seconds
        while self._master is not None:
            ready, _, _ = select.select([self._master], [], [], wait)
            if not ready:
                break
            try:
                data = os.read(self._master, 65536)
            except OSError:  # EIO: the program has ended and closed the terminal
                data = b""
            if not data:
                break
            self.output += data
            if self._emulate:
                self._stream.feed(data)
            got = True
            wait = 0.002  # the rest of one screen update follows at once
        return got

    def wait_until(self, predicate, timeout=5.0, what=None):
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if time.monotonic() >= deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s\nstderr: %s"
                                     % (what or predicate, self.text(), self.stderr_text()))
            self.pump(0.02)

    def wait_for_text(self, text, row=None, timeout=5.0):
        def found():
            rows = [row] if row is not None else range(self.screen.lines)
            return any(text in self.row_text(r) for r in rows)
        self.wait_until(found, timeout, "%r on row %s" % (text, row))

    def wait_quiet(self, quiet=0.15, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(quiet):
                return
        raise AssertionError("the program kept writing for %s s" % timeout)

    def wait_exit(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        while self.process.poll() is None:
            if time.monotonic() >= deadline:
                raise AssertionError("the program did not end; screen:\n" + self.text())
            self.pump(0.02)
        self.pump(0.1)
        self.returncode = self.process.returncode
        return self.returncode

    def signal(self, number):
        self.process.send_signal(number)

    def resize(self, rows, columns):
        _set_size(self._master, rows, columns)
        self.screen.resize(rows, columns)
        os.killpg(self.process.pid, signal.SIGWINCH)

    def cpu_ticks(self):
        with open("/proc/%d/stat" % self.process.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    # --- the screen -------------------------------------------------------------------------

    def cell(self, row, column):
        char = self.screen.buffer[row][column]
        return Cell(char.data, _pc_colour(char.fg, WHITE), _pc_colour(char.bg, BLACK), char.bold)

    def row_text(self, row, column=0, length=None):
        line = self.screen.display[row]
        end = len(line) if length is None else column + length
        return line[column:end]

    def text(self):
        return "\n".join(self.screen.display)

    def row_history(self, row, since=0):
        """The successive texts of the row while the output from byte `since` on was written."""
        screen = _Screen(self.screen.columns, self.screen.lines)
        stream = pyte.ByteStream(screen)
        stream.feed(self.output[:since])

        def row_text():
            line = screen.buffer[row]
            return "".join(line[column].data for column in range(screen.columns))

        history = [row_text()]
        for byte in self.output[since:]:
            stream.feed(bytes([byte]))
            text = row_text()
            if text != history[-1]:
                history.append(text)
        return history

    def cursor(self):
        c = self.screen.cursor
        return c.y, c.x, not c.hidden


def wait_menu(session):
    session.wait_for_text("4. Zero", row=10)
    session.wait_quiet()


def start_port_setup(session):
    """Menu choice 1 from the start: the settings screen comes first, Esc leaves it unchanged
    once it is drawn whole, then the port is set up."""
    wait_menu(session)
    session.send("1")
    session.wait_for_text("PARAMETRY", row=8)
    session.wait_quiet()
    session.send(Keys.ESC)


def finish_port_setup(session, status=0):
    """Waits for the set-up's status on row 24 and ends the two-second wait after it."""
    session.wait_until(lambda: session.row_text(24) == "%10d" % status + " " * 70,
                       what="status %d on row 24" % status)
    time.sleep(0.2)  # past the 0.01 s key wait of the initialisation, into its two-second one
    session.send(" ")  # a key the menu does nothing with, should the wait be over already
    session.wait_quiet()


def initialise(session):
    start_port_setup(session)
    finish_port_setup(session)


class TmuxSession:
    """The program in a real terminal emulator: a detached tmux pane of rows x columns. When the
    program has ended, PROMPT is printed where the cursor stands, as a shell prints its prompt."""

    def __init__(self, program=None, workdir_files=None, env=None, rows=25, columns=80,
                 term="tmux-256color"):
        if shutil.which("tmux") is None:
            raise AssertionError("this test needs tmux: apt-get install tmux")
        self.program = os.path.abspath(program or default_program())
        self._root, self.workdir = _make_workdir(workdir_files)
        self._socket = os.path.join(self._root, "tmux.sock")
        config = os.path.join(self._root, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n"
                    "set -g default-terminal %s\nset -g history-limit 100\n" % term)
        # tmux does not always reap a pane's process promptly, so a shell records the exit code.
        self._status_file = os.path.join(self._root, "exit-status")
        script = os.path.join(self._root, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            for name, value in (env or {}).items():
                f.write("export %s=%s\n" % (name, shlex.quote(value)))
            # After the program a prompt is printed where the cursor stands, as a shell would.
            # tmux starts the pane with SIGTTIN and SIGTTOU ignored, which a shell would not pass
            # on; env gives the program every signal's default action.
            f.write("env --default-signal %s\nstatus=$?\nprintf '%%s' '%s'\nsleep 0.1\n"
                    "echo $status > %s.tmp && mv %s.tmp %s\n" % (
                        shlex.quote(self.program), PROMPT, self._status_file,
                        self._status_file, self._status_file))
        os.chmod(script, 0o755)
        command = script
        self._tmux("-f", config, "new-session", "-d", "-x", str(columns), "-y", str(rows),
                   "-c", self.workdir, command)

    def _tmux(self, *args):
        result = subprocess.run(["tmux", "-S", self._socket] + list(args),
                                capture_output=True, text=True, restore_signals=True)
        if result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (" ".join(args), result.stderr))
        return result.stdout

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        subprocess.run(["tmux", "-S", self._socket, "kill-server"], capture_output=True)
        shutil.rmtree(self._root, ignore_errors=True)

    def send_keys(self, *names):
        self._tmux("send-keys", "-t", "0", *names)

    def capture(self, history=0):
        args = ["capture-pane", "-p", "-t", "0"]
        if history:
            args += ["-S", str(-history)]
        return self._tmux(*args).split("\n")[:-1]

    def wait_for_text(self, text, row=None, timeout=5.0):
        deadline = time.monotonic() + timeout
        while True:
            rows = self.capture()
            candidates = [rows[row]] if row is not None and row < len(rows) else rows
            if any(text in r for r in candidates):
                return
            if time.monotonic() >= deadline:
                raise AssertionError("timed out waiting for %r; pane:\n%s" % (text, "\n".join(rows)))
            time.sleep(0.02)

    def wait_exit(self, timeout=5.0):
        """The program's exit code (128 + n after signal n), once it has ended."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self._status_file):
            if time.monotonic() >= deadline:
                raise AssertionError("the program did not end; pane:\n" + "\n".join(self.capture()))
            time.sleep(0.02)
        # The pane is dead once tmux has read everything the program wrote.
        while self._tmux("display-message", "-p", "-t", "0", "#{pane_dead}").strip() != "1":
            if time.monotonic() >= deadline:
                raise AssertionError("the pane did not close")
            time.sleep(0.02)
        with open(self._status_file) as f:
            return int(f.read())
