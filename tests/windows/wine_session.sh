#!/bin/sh
# wine_session.sh start|stop: the wine session the Windows tests run in, in $WINEPREFIX.
#
# start makes the prefix when it is missing and starts a session of its own, before any test
# links the simulator into dosdevices:
# - When a session starts, wine's device manager rewrites the prefix's COM links: a link a test
#   made before that is gone when the program opens COM1.
# - The session that made the prefix is half torn down (a second service manager, a server that
#   ends by itself); in it the desktop waits 10 s for a service that never starts, and the first
#   key typed into a console program waits with it.
# - A persistent server keeps the session for every test, and starts each program in a few
#   milliseconds.
# stop ends the session.
set -eu
: "${WINEPREFIX:?}"
export WINEDEBUG=-all

case "${1:-}" in
  start)
    [ -d "$WINEPREFIX/drive_c" ] || wineboot -i </dev/null >/dev/null 2>&1
    # With COM1 mapped to nothing, the device manager no longer links it to the machine's first
    # serial port (/dev/ttyS0) in place of the simulator's link.
    wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "" /f </dev/null >/dev/null 2>&1
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    # Everything started here holds /dev/null: a background program holding CTest's pipe would
    # keep CTest waiting for it until the time-out.
    wineserver -p </dev/null >/dev/null 2>&1
    wineboot </dev/null >/dev/null 2>&1
    echo "wine session started in $WINEPREFIX"
    ;;
  stop)
    wineserver -k >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
