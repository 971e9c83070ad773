#!/usr/bin/python3
"""Runs serial_wine_tests.exe under wine against build/scalesim on a COM port of the wine prefix.

Wine maps COMn to whatever $WINEPREFIX/dosdevices/comn links to, so the simulator links its
pseudo-terminal there. The scale answers in parts of 10 bytes with 200 ms between them, so the
reads' pause limit can be seen. Exits with the test program's code.
"""

import os
import subprocess
import sys
import tempfile

PORT = 7


def main():
    source = os.environ["SCALETEST_SOURCE_DIR"]
    win_build = os.environ["SCALETEST_BUILD_DIR"]
    linux_build = os.environ.get("SCALETEST_LINUX_BUILD_DIR", os.path.join(source, "build"))
    scalesim = os.path.join(linux_build, "scalesim")
    if not os.path.exists(scalesim):
        sys.exit("%s is missing: build the Linux tree first (cmake --build build)" % scalesim)
    dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
    os.makedirs(dosdevices, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        log = os.path.join(work, "scalesim.log")
        link = os.path.join(dosdevices, "com%d" % PORT)
        sim = subprocess.Popen([scalesim, "--dir", dosdevices, "--port", str(PORT), "--chunk", "10",
                                "--chunk-pause", "200", "--log", log], stdout=subprocess.DEVNULL)
        try:
            for _ in range(500):
                if os.path.islink(link) or sim.poll() is not None:
                    break
                subprocess.run(["sleep", "0.01"])
            if not os.path.islink(link):
                sys.exit("scalesim did not link %s" % link)
            env = dict(os.environ, SCALETEST_WINE_COM="com%d" % PORT)
            program = os.path.join(win_build, "tests", "serial_wine_tests.exe")
            result = subprocess.run(["wine", program] + sys.argv[1:], env=env, timeout=120)
        finally:
            sim.terminate()
            sim.wait(timeout=5)
        with open(log) as f:
            seen = f.read()
        print(seen)
        for line in ("line 9600 8N1", "rx T", "rx C0", "rx SI"):
            if line not in seen:
                print("scalesim never logged %r" % line)
                return 1
        return result.returncode


if __name__ == "__main__":
    sys.exit(main())
