"""The real build/scaletest asked to stop while its tunnel connect waits for a proxy that never
accepts (a listening socket whose backlog is full): SIGTERM, SIGHUP, SIGINT or the terminal
closed end it at once with the normal exit, not after the connect's five seconds."""

import os
import signal
import socket
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Session, start_port_setup  # noqa: E402
from tunnel_test import vat_ini  # noqa: E402

# A wait that ignored the request would run out the connect's limit: 5 s less the time before the
# signal. Anything below this bound is an end at once on a loaded machine.
HANG_BOUND_S = 2.0


class DeadProxy:
    """A listener with a backlog of 0 and one connection queued: the next handshake is dropped,
    so a connect to it waits without an outcome."""

    def __enter__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.queued = socket.create_connection(("127.0.0.1", self.port))
        return self

    def __exit__(self, *exc):
        self.queued.close()
        self.listener.close()


def wait_end(process, timeout):
    """Seconds until the process ended (polled every millisecond), or None."""
    began = time.monotonic()
    while time.monotonic() - began < timeout:
        if process.poll() is not None:
            return time.monotonic() - began
        time.sleep(0.001)
    return None


class TunnelStopTest(unittest.TestCase):
    def test_a_stop_request_during_the_connect_ends_the_program_at_once(self):
        figures = []
        with DeadProxy() as proxy:
            for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, "terminal closed"):
                for delay in (0.3, 1.0):
                    with self.subTest(request=number, delay=delay), \
                            Session(workdir_files={"vat.ini": vat_ini(proxy.port)}) as s:
                        start_port_setup(s)  # the port is set up through the tunnel
                        time.sleep(delay)
                        s.pump(0.01)
                        self.assertIsNone(s.process.poll())
                        self.assertNotIn("Can't connect", s.text())
                        if number == "terminal closed":
                            os.close(s._master)
                            s._master = None
                            expected = 128 + signal.SIGHUP
                        else:
                            s.signal(number)
                            expected = 128 + number
                        took = wait_end(s.process, 6.0)
                        self.assertIsNotNone(took, "still running 6 s after the request")
                        figures.append(took)
                        self.assertEqual(s.process.returncode, expected)
                        self.assertLess(took, HANG_BOUND_S)
                        if s._master is not None:
                            s.wait_exit()
                            # The terminal is given back in its normal mode.
                            modes = termios.tcgetattr(s.master)[3]
                            self.assertEqual(modes & (termios.ECHO | termios.ICANON),
                                             termios.ECHO | termios.ICANON)
                            self.assertIn(b"\x1b[?25h", s.output[s.output.rfind(b"\x1b[?7h"):])
                            # No failure to connect is left on the last screen: there was none.
                            self.assertNotIn("Can't connect", s.text())
        print("request to end: longest %.1f ms, mean %.1f ms over %d runs"
              % (max(figures) * 1000, sum(figures) / len(figures) * 1000, len(figures)),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
