#!/usr/bin/python3
"""A station on another machine: an SMB2/3 client (python3-impacket) that works on libramat.dbf in
the share the way docs/file-protocol.md says, with Windows byte-range locks sent as SMB2 LOCK
requests built from the protocol's structures.

    station = RemoteStation(port)       # connects as a guest to the share "waga"
    station.open() / open(exclusive=True) -> False when the sharing-mode byte is refused
    station.lock_record(1), lock_file(), unlock_all(), append_blank(), get(k, "PREDKOSC1") ...

Run as a script it is one of several working stations at once:
    remote_station.py PORT work N M TAG [unlocked]
says "ready", waits for a line "go" on standard input, then increments record 1's PREDKOSC1 N
times under the record lock (retrying refused locks), appends M records with TAG in X_X, and says
"done" and the number of refused lock attempts. The table is libramat.dbf in the share, or the
path in the share that SCALETEST_TABLE names. "unlocked" takes no record or append locks: a
station that breaks the protocol, to show that the counts then come out wrong.
"""

import datetime
import os
import struct
import sys
import time

try:
    from impacket import smb3structs as s3
    from impacket.smb3 import SessionError
    from impacket.smbconnection import SessionError as OpenError
    from impacket.smbconnection import SMBConnection
except ImportError as error:  # a missing tool fails loudly, naming its package
    raise SystemExit("file-server tests need impacket: apt-get install python3-impacket (%s)" % error)

# The lock protocol (docs/file-protocol.md).
APPEND_BYTE = 1_000_000_000
FILE_LOCK = (1_000_000_001, 1_000_000_000)
SHARING_BYTE = 2_100_000_000
STATUS_LOCK_NOT_GRANTED = 0xC0000055
STATUS_SHARING_VIOLATION = 0xC0000043

SHARE = "waga"
TABLE = "libramat.dbf"


class RemoteStation:
    def __init__(self, port, share=SHARE, name=TABLE):
        self.conn = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port, timeout=60)
        self.conn.login("guest", "")
        self.smb = self.conn.getSMBServer()
        self.tid = self.conn.connectTree(share)
        self.name = name
        self.fid = None
        self.held = []  # (offset, length) of every lock this open holds, in the order taken
        self.file_locked = False

    # --- SMB2 LOCK ---------------------------------------------------------------------------

    def _lock_request(self, offset, length, flags):
        element = s3.SMB2_LOCK_ELEMENT()
        element["Offset"] = offset
        element["Length"] = length
        element["Flags"] = flags
        element["Reserved"] = 0
        request = s3.SMB2Lock()
        request["FileID"] = self.fid
        request["LockCount"] = 1
        request["LockSequence"] = 0
        request["Locks"] = element.getData()
        packet = self.smb.SMB_PACKET()
        packet["Command"] = s3.SMB2_LOCK
        packet["TreeID"] = self.tid
        packet["Data"] = request
        answer = self.smb.recvSMB(self.smb.sendSMB(packet))
        answer.isValidAnswer(0)  # raises SessionError on any other status

    def try_lock(self, offset, length=1, exclusive=True):
        """One attempt that does not wait; False when another holder has the range."""
        kind = s3.SMB2_LOCKFLAG_EXCLUSIVE_LOCK if exclusive else s3.SMB2_LOCKFLAG_SHARED_LOCK
        try:
            self._lock_request(offset, length, kind | s3.SMB2_LOCKFLAG_FAIL_IMMEDIATELY)
        except SessionError as error:
            if error.get_error_code() == STATUS_LOCK_NOT_GRANTED:
                return False
            raise
        self.held.append((offset, length))
        return True

    def unlock(self, offset, length=1):
        self._lock_request(offset, length, s3.SMB2_LOCKFLAG_UNLOCK)
        self.held.remove((offset, length))

    # --- opening -----------------------------------------------------------------------------

    def open(self, exclusive=False):
        share_mode = 0 if exclusive else s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE
        try:
            self.fid = self.conn.openFile(self.tid, self.name, shareMode=share_mode)
        except OpenError as error:
            if error.getErrorCode() == STATUS_SHARING_VIOLATION:
                return False
            raise
        if not self.try_lock(SHARING_BYTE, 1, exclusive=exclusive):
            self.conn.closeFile(self.tid, self.fid)
            self.fid = None
            return False
        header = self.read(0, 32)
        self.header_length, self.record_length = struct.unpack_from("<HH", header, 8)
        self.fields = {}
        offset = 1
        descriptors = self.read(32, self.header_length - 32)
        for slot in range(0, len(descriptors) - 31, 32):
            if descriptors[slot] == 0x0D:
                break
            name = descriptors[slot:slot + 11].split(b"\0")[0].decode("ascii")
            self.fields[name] = (offset, descriptors[slot + 16])
            offset += descriptors[slot + 16]
        return True

    def close(self):
        self.unlock_all()
        self.conn.closeFile(self.tid, self.fid)  # drops the sharing-mode lock
        self.fid = None
        self.held = []

    def disconnect(self):
        self.conn.close()

    # --- records -----------------------------------------------------------------------------

    def read(self, offset, length):
        return self.conn.readFile(self.tid, self.fid, offset, length)

    def size(self):
        info = self.smb.queryInfo(self.tid, self.fid)  # FILE_STANDARD_INFORMATION
        return struct.unpack_from("<q", info, 8)[0]

    def count(self):
        return (self.size() - self.header_length) // self.record_length

    def record_offset(self, k):
        return self.header_length + (k - 1) * self.record_length

    def get(self, k, field):
        offset, width = self.fields[field]
        return self.read(self.record_offset(k) + offset, width).decode("ascii")

    def get_number(self, k, field):
        text = self.get(k, field).strip()
        return int(text) if text else 0

    def put(self, k, field, value):
        offset, width = self.fields[field]
        text = (str(value).rjust(width) if isinstance(value, int) else str(value).ljust(width))
        assert len(text) == width, "%r does not fit %s" % (value, field)
        self.conn.writeFile(self.tid, self.fid, text.encode("ascii"), self.record_offset(k) + offset)

    # --- locks of the protocol ---------------------------------------------------------------

    def lock_record(self, k):
        """Releases this open's other record locks first, as the protocol's record lock does."""
        if self.file_locked:
            return True
        for offset, length in list(self.held):
            if length == 1 and APPEND_BYTE < offset < SHARING_BYTE:
                self.unlock(offset, length)
        return self.try_lock(APPEND_BYTE + k)

    def lock_file(self):
        if self.file_locked:
            return True
        self.unlock_all()
        self.file_locked = self.try_lock(*FILE_LOCK)
        return self.file_locked

    def unlock_all(self):
        for offset, length in list(self.held):
            if offset != SHARING_BYTE:
                self.unlock(offset, length)
        self.file_locked = False

    def take_append_lock(self, timeout=60.0):
        """Waits for the append lock, asking again every 10 ms as the Windows stations do."""
        deadline = time.monotonic() + timeout
        while not self.try_lock(APPEND_BYTE):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def rewrite_header(self):
        """The 32 prefix bytes with today's date and the count from the file size (under the
        append lock)."""
        prefix = bytearray(self.read(0, 32))
        today = datetime.date.today()
        prefix[1:4] = bytes((today.year - 1900, today.month, today.day))
        struct.pack_into("<I", prefix, 4, self.count())
        self.conn.writeFile(self.tid, self.fid, bytes(prefix), 0)

    def append_blank(self, locked=True):
        """Appends a blank record, which stays locked; its number, or None when the lock of the
        new record is refused. Unlocked: the same steps without any lock (breaks the protocol)."""
        if locked and not self.take_append_lock():
            raise AssertionError("append lock not granted within 60 s")
        try:
            k = self.count() + 1
            if locked and not self.file_locked and not self.lock_record(k):
                return None
            self.conn.writeFile(self.tid, self.fid, b" " * self.record_length,
                                self.record_offset(k))
            self.rewrite_header()
            return k
        finally:
            if locked:
                self.unlock(APPEND_BYTE)


def work(port, increments, appends, tag, locked):
    station = RemoteStation(port, name=os.environ.get("SCALETEST_TABLE", TABLE))
    if not station.open():
        print("open refused", flush=True)
        return 1
    print("ready", flush=True)
    if sys.stdin.readline().strip() != "go":
        return 1
    refusals = 0
    for _ in range(increments):
        if locked:
            give_up = time.monotonic() + 60
            while not station.lock_record(1):
                refusals += 1
                if time.monotonic() > give_up:
                    print("record 1 not granted within 60 s", flush=True)
                    return 2
                time.sleep(0.001)
        count = station.get_number(1, "PREDKOSC1")
        time.sleep(0.001)  # held a moment, as a station that does some work does
        station.put(1, "PREDKOSC1", count + 1)
        if locked:
            station.unlock_all()
    for _ in range(appends):
        k = station.append_blank(locked)
        if k is None:
            print("append lock failed", flush=True)
            return 3
        station.put(k, "X_X", tag)
        station.unlock_all()
    station.close()
    station.disconnect()
    print("done %d" % refusals, flush=True)
    return 0


if __name__ == "__main__":
    if len(sys.argv) >= 6 and sys.argv[2] == "work":
        sys.exit(work(int(sys.argv[1]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5],
                      locked=not (len(sys.argv) > 6 and sys.argv[6] == "unlocked")))
    sys.stderr.write(__doc__)
    sys.exit(64)
