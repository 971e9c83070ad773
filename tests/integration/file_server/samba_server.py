#!/usr/bin/python3
"""A private Samba file server for the tests: smbd on a free port of the loopback interface, with
every directory it writes under one temporary folder and one share, "waga", open to guests.

    with SambaServer() as server:      # server.port, server.share_dir (the folder on this host)
        ...

Nothing is installed or started system-wide. smbd runs in a session of its own (at shutdown it
signals its whole process group) under guard.py, which ends that whole group when the test
process ends in any way. A server that cannot start fails the test with smbd's own log.
"""

import getpass
import os
import shutil
import socket
import tempfile
import time

from guard import Guarded

SMBD = shutil.which("smbd", path="/usr/sbin:/usr/bin:/sbin:/bin")

CONF = """[global]
  server role = standalone server
  smb ports = {port}
  interfaces = lo
  bind interfaces only = yes
  disable netbios = yes
  map to guest = Bad User
  guest account = {user}
  pid directory = {root}/run
  lock directory = {root}/lock
  state directory = {root}/state
  cache directory = {root}/cache
  private dir = {root}/private
  ncalrpc dir = {root}/ncalrpc
  log file = {root}/log.smbd
  log level = 1
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  server min protocol = SMB2_02

[waga]
  path = {share}
  read only = no
  guest ok = yes
  force user = {user}
  # Byte-range locks of the clients become POSIX locks on the server's file, where the stations
  # on this host meet them; no client may keep them to itself under an oplock or a lease.
  posix locking = yes
  oplocks = no
  level2 oplocks = no
"""


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class SambaServer:
    def __init__(self):
        if SMBD is None:
            raise AssertionError("smbd is missing: apt-get install samba")
        self.tmp = tempfile.TemporaryDirectory(prefix="scaletest-smb-")
        self.root = self.tmp.name
        self.share_dir = os.path.join(self.root, "share")
        for name in ("share", "run", "lock", "state", "cache", "private", "ncalrpc"):
            os.mkdir(os.path.join(self.root, name))
        self.port = free_port()
        self.conf = os.path.join(self.root, "smb.conf")
        with open(self.conf, "w") as f:
            f.write(CONF.format(port=self.port, root=self.root, share=self.share_dir,
                                user=getpass.getuser()))
        self.smbd = None

    def start(self, timeout=30):
        self.smbd = Guarded([SMBD, "-F", "--no-process-group", "-s", self.conf],
                            os.path.join(self.root, "smbd.out"))
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.smbd.alive():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return self
            except OSError:
                time.sleep(0.1)
        log = self.logs()
        self.stop()
        raise AssertionError("smbd did not start on port %d:\n%s" % (self.port, log))

    def running(self):
        """True while any process of smbd's group is alive."""
        return self.smbd is not None and self.smbd.alive()

    def logs(self):
        text = ""
        for name in ("smbd.out", "log.smbd"):
            path = os.path.join(self.root, name)
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    text += f.read()[-4000:]
        return text

    def stop(self):
        if self.smbd is not None:
            self.smbd.stop()
        self.tmp.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

