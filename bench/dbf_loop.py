"""python3-dbf doing what bench/table_loop.cpp makes the table layer do, on a copy of the same file:
open the table read-write, change PREDKOSC1 of record 1 N times, append N records (1, 9600),
close. Prints the time of each phase in milliseconds as JSON, for scripts/bench.

    /usr/bin/python3 bench/dbf_loop.py FILE N

python3-dbf takes no locks: it is the floor of a plain single-user writer in Python.
"""

import json
import sys
import time

try:
    import dbf
except ImportError as error:
    raise SystemExit("bench needs python3-dbf: apt-get install python3-dbf (%s)" % error)


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    times = {}

    start = time.perf_counter()
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    times["open"] = (time.perf_counter() - start) * 1000

    start = time.perf_counter()
    for i in range(n):
        with table[0] as record:
            record.predkosc1 = i % 10000
    times["update"] = (time.perf_counter() - start) * 1000

    start = time.perf_counter()
    for _ in range(n):
        table.append({"com1": 1, "predkosc1": 9600})
    times["append"] = (time.perf_counter() - start) * 1000

    start = time.perf_counter()
    table.close()
    times["close"] = (time.perf_counter() - start) * 1000
    print(json.dumps(times))


if __name__ == "__main__":
    main()
