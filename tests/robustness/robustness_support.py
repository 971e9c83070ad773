"""Helpers for the robustness e2e tests: the real build/scaletest under faults made for real."""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Session, Keys, build_dir  # noqa: E402

try:
    from dbfread import DBF
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("these tests need python3-dbfread: apt-get install python3-dbfread (%s)"
                     % error)

NOBODY = 65534


def program():
    return os.path.join(os.path.abspath(build_dir()), "scaletest")


def parameter_table(port=1, speed=9600):
    """The bytes of a good libramat.dbf with one record, laid out as docs/file-protocol.md says."""
    fields = [(b"COM1", b"N", 1), (b"PREDKOSC1", b"N", 5), (b"X_X", b"C", 1)]
    header = struct.pack("<B3BIHH16xBB2x", 0x03, 115, 3, 17, 1, 32 + 32 * len(fields) + 2,
                         1 + sum(width for _, _, width in fields), 0, 0)
    for name, kind, width in fields:
        header += name.ljust(11, b"\0") + kind + bytes(4) + bytes([width, 0]) + bytes(14)
    return header + b"\r\0" + b" %d%5d " % (port, speed)


def records(path):
    return [dict(record) for record in DBF(path, load=True)]


def shell_session(script, **kwargs):
    """scaletest started by `sh -c script`, where "$PROGRAM" is the binary. The working directory
    is the session's own; the script can set up a fault there before it execs the program."""
    env = dict(kwargs.pop("env", {}) or {})
    env["PROGRAM"] = program()
    return Session(program="/bin/sh", args=("-c", script), env=env, **kwargs)


def as_nobody(command):
    """A shell command line that runs `command` as the user nobody when this is root."""
    if os.geteuid() != 0:
        return command
    return "setpriv --reuid=%d --regid=%d --clear-groups %s" % (NOBODY, NOBODY, command)


def error_windows(session):
    """The text of the error window on the screen, or None."""
    for row in range(25):
        text = session.row_text(row)
        if "Error DBF/" in text or "Warning DBF/" in text:
            return text.strip(" ║")
    return None


def answer_default_until(session, done, timeout=60):
    """Answers every error window with Default until done() is true; returns the messages."""
    seen = []
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        session.pump(0.05)
        message = error_windows(session)
        if message is not None and "Default" in session.text():
            seen.append(message)
            session.send("d")
            session.wait_until(lambda: error_windows(session) != message or True)
            session.pump(0.1)
            continue
        if done():
            return seen
    raise AssertionError("timed out; windows answered: %s\nscreen:\n%s" % (seen, session.text()))


def menu_alone(session):
    """The main menu is up and nothing is drawn over it."""
    return ("4. Zero" in session.row_text(10) and
            not any("║" in session.row_text(row) for row in range(25)))
