"""Finding and naming the port with the real build/scaletest: the listing of this machine's serial
devices (--list-ports), a device given for the run (--device) in a folder with no comN entry, on
the screen and in the one-shot modes, and the messages that name the device behind a port and the
program that holds a busy one."""

import fcntl
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Session, Keys, default_program, initialise  # noqa: E402
from scalesim import Scalesim  # noqa: E402

# The listing's fields in their order: "name=value" or a bare flag.
FIELDS = ("com", "by-id", "by-path", "driver", "usb", "serial", "manufacturer", "product",
          "description", "console", "locked", "busy", "held-by", "missing")
FLAGS = ("console", "locked", "busy", "missing")
HOLDER = re.compile(r"^[^,]*\((\d+)\)$")
WEIGHT_RECORDS = "C0\t\t0\t0\nSI\tS S      12.345 kg\\r\\n\t20\t83\n"


def untimed(out):
    """--send's records without the two times at the end of each."""
    return re.sub(r"\t(-|\d+)\t(-|\d+)\n", "\n", out)


def run_tool(workdir, args, timeout=60):
    """build/scaletest without a terminal, in a session of its own, default signal dispositions."""
    result = subprocess.run([default_program()] + list(args), cwd=workdir,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=timeout, start_new_session=True,
                            restore_signals=True)
    return result.returncode, result.stdout.decode("utf-8"), result.stderr.decode("utf-8")


def parse_listing(test, text):
    """The listing's lines as (device, {field: value}), each line checked against the format."""
    devices = []
    for line in text.splitlines():
        parts = line.split("\t")
        test.assertTrue(parts[0] and "=" not in parts[0], line)
        fields = {}
        last = -1
        for part in parts[1:]:
            name, has_value, value = part.partition("=")
            test.assertIn(name, FIELDS, line)
            test.assertEqual(has_value == "", name in FLAGS, line)
            test.assertTrue(name in FLAGS or value, line)
            test.assertGreater(FIELDS.index(name), last, "fields out of order: " + line)
            last = FIELDS.index(name)
            fields[name] = value
        test.assertFalse("locked" in fields and "busy" in fields, line)
        for holder in fields.get("held-by", "").split(",") if "held-by" in fields else []:
            test.assertRegex(holder, HOLDER, line)
        devices.append((parts[0], fields))
    return devices


def own_command():
    with open("/proc/self/comm") as f:
        return f.read().strip()


class Folders:
    """A working folder with no comN entry, and beside it the simulator's folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="scaletest-ports-")
        self.work = os.path.join(self.root, "work")
        self.sim = os.path.join(self.root, "sim")
        os.mkdir(self.work)
        os.mkdir(self.sim)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)


class Locked:
    """This process opens the device and takes its flock, as picocom does."""

    def __init__(self, device):
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)


class ListPortsTest(unittest.TestCase):
    def test_this_machine_is_listed_in_the_format_with_the_folders_entries(self):
        with Folders() as f, Scalesim(f.work) as scale:
            pty = os.readlink(scale.link)
            os.symlink("/nonexistent/ttyUSB7", os.path.join(f.work, "com3"))
            os.symlink(pty, os.path.join(f.work, "COM4"))  # a name the program never opens
            code, out, err = run_tool(f.work, ["--list-ports"])
            self.assertEqual(code, 0, err)
            self.assertEqual(err, "")
            devices = dict(parse_listing(self, out))
            self.assertEqual(len(devices), len(out.splitlines()), "a device listed twice")
            self.assertEqual(devices[pty], {"com": "com1", "busy": "",
                                            "held-by": "scalesim(%d)" % scale.process.pid})
            self.assertEqual(devices["/nonexistent/ttyUSB7"], {"com": "com3", "missing": ""})
            # Each device with a driver is a real one; a console is marked, never opened.
            for device, fields in devices.items():
                if "driver" in fields:
                    self.assertTrue(device.startswith("/dev/"), device)

            with Locked(pty):
                code, out, err = run_tool(f.work, ["--list-ports"])
            self.assertEqual(code, 0, err)
            holders = sorted([(scale.process.pid, "scalesim"), (os.getpid(), own_command())])
            self.assertEqual(dict(parse_listing(self, out))[pty],
                             {"com": "com1", "locked": "",
                              "held-by": ",".join("%s(%d)" % (c, p) for p, c in holders)})

    def test_list_ports_stands_alone(self):
        with Folders() as f:
            code, out, err = run_tool(f.work, ["--list-ports", "--device", "/dev/null"])
            self.assertEqual(code, 2)
            self.assertEqual(out, "")
            self.assertIn("stands alone", err)


class DeviceOptionTest(unittest.TestCase):
    def test_send_and_find_speed_open_the_given_device_in_a_folder_without_entries(self):
        with Folders() as f, Scalesim(f.sim) as scale:
            pty = os.readlink(scale.link)
            code, out, err = run_tool(f.work, ["--device", pty, "--port", "3", "--speed", "9600",
                                               "--send", "SI", "--log", "../run.log"])
            self.assertEqual((code, untimed(out)), (0, WEIGHT_RECORDS), err)
            with open(os.path.join(f.root, "run.log")) as log:
                self.assertIn(pty, log.readline())
            code, out, err = run_tool(f.work, ["--find-speed", "--device", pty])
            self.assertEqual(code, 0, err)
            self.assertEqual(out.splitlines()[-1], "speed=9600 line=8N1")
            self.assertIn("rx SI", scale.log())
            self.assertEqual([n for n in os.listdir(f.work) if n.lower().startswith("com")], [])

    def test_the_screen_opens_the_given_device(self):
        root = tempfile.mkdtemp(prefix="scaletest-ports-")
        try:
            sim = os.path.join(root, "sim")
            os.mkdir(sim)
            with Scalesim(sim) as scale, \
                    Session(args=("--device", os.readlink(scale.link))) as s:
                initialise(s)
                s.send("3")
                s.wait_until(lambda: s.row_text(21).startswith("T S       0.000 kg"),
                             what="the tare reply on row 21")
                s.wait_until(lambda: "rx T\n" in scale.log(), what="the tare at the scale")
                self.assertFalse(os.path.lexists(os.path.join(s.workdir, "com1")))
                s.send(Keys.ESC)
                self.assertEqual(s.wait_exit(), 0)
        finally:
            shutil.rmtree(root, ignore_errors=True)


class PortMessageTest(unittest.TestCase):
    def test_a_busy_port_names_its_device_and_the_program_holding_it(self):
        with Folders() as f, Scalesim(f.sim) as scale:
            pty = os.readlink(scale.link)
            os.symlink("../sim/com1", os.path.join(f.work, "com1"))
            via = os.path.join(os.path.realpath(f.root), "sim", "com1")
            with Locked(pty):
                held = "held by %s (pid %d)" % (own_command(), os.getpid())
                code, out, err = run_tool(f.work, ["--port", "1", "--speed", "9600",
                                                   "--send", "SI"])
                self.assertEqual((code, out), (3, ""))
                self.assertEqual(err, "scaletest: com1 -> %s -> %s cannot be opened: "
                                 "Device or resource busy; %s\n" % (via, pty, held))
                code, out, err = run_tool(f.work, ["--device", pty, "--port", "2",
                                                   "--speed", "9600", "--send", "SI"])
                self.assertEqual(code, 3)
                self.assertEqual(err, "scaletest: com2 -> %s cannot be opened: "
                                 "Device or resource busy; %s\n" % (pty, held))
            # Once it is let go, the same run goes through.
            code, out, err = run_tool(f.work, ["--port", "1", "--speed", "9600", "--send", "SI"])
            self.assertEqual((code, untimed(out)), (0, WEIGHT_RECORDS), err)

    def test_a_device_that_is_not_there_is_named(self):
        with Folders() as f:
            os.symlink("/nonexistent/ttyUSB7", os.path.join(f.work, "com1"))
            code, out, err = run_tool(f.work, ["--port", "1", "--speed", "9600", "--send", "SI"])
            self.assertEqual(code, 3)
            self.assertEqual(err, "scaletest: com1 -> /nonexistent/ttyUSB7 cannot be opened: "
                             "No such file or directory\n")


if __name__ == "__main__":
    unittest.main()
