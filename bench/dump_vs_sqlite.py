#!/usr/bin/env python3
"""dftool dump beside sqlite3 -csv on the same generated rows.

Makes a DataFlex table and an SQLite database holding the same rows (kept in
$TMPDIR between runs), then exports them as CSV in record order and in the
order of a secondary index with both, a few times each, and prints the best
time, the peak resident memory of each run and the ratio dftool / sqlite3.
Also times `dftool import` and `dftool check` with their peak memory.

usage: dump_vs_sqlite.py <dftool> [rows]   (rows: default 1000000, or
DF_BENCH_ROWS)
"""
import os
import random
import subprocess
import sys
import time

DEF = """TABLE BENCH
ROOT bench
MAXRECORDS {max}
FIELD ID     NUMERIC 8.0
FIELD NAME   ASCII   24
FIELD CITY   ASCII   16
FIELD AMOUNT NUMERIC 8.2
FIELD DAY    DATE
INDEX 1 ID
INDEX 2 NAME, ID
"""

WORDS = ["North", "south", "Kestrel", "amber", "Quill", "delta", "Orchid", "Fern"]
CITIES = ["Lisbon", "Oslo", "Turku", "Graz", "Ghent", "Porto", "Bergen", "Lyon"]


def run(cmd, stdout=subprocess.DEVNULL, stdin=None):
    """Runs cmd; returns (seconds, peak RSS in MiB)."""
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=stdout, stdin=stdin)
    _, status, usage = os.wait4(p.pid, 0)
    took = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(cmd))
    return took, usage.ru_maxrss / 1024.0


def make(folder, dftool, rows):
    csv = os.path.join(folder, "rows.csv")
    db = os.path.join(folder, "df")
    lite = os.path.join(folder, "rows.sqlite")
    if os.path.exists(lite):
        return csv, db, lite, None
    os.makedirs(db, exist_ok=True)
    rng = random.Random(7)
    with open(csv, "w") as out:
        out.write("ID,NAME,CITY,AMOUNT,DAY\n")
        for i in range(1, rows + 1):
            out.write("%d,%s %s %06d,%s,%d.%02d,20%02d-%02d-%02d\n" % (
                i, rng.choice(WORDS), rng.choice(WORDS), rng.randrange(1000000),
                rng.choice(CITIES), rng.randrange(-500000, 500000), rng.randrange(100),
                rng.randrange(30), 1 + rng.randrange(12), 1 + rng.randrange(28)))
    with open(os.path.join(folder, "bench.def"), "w") as d:
        d.write(DEF.format(max=rows + 10))
    run([dftool, "create", db, os.path.join(folder, "bench.def")])
    imported = run([dftool, "import", db, "BENCH", csv])
    script = (".mode csv\n.import --skip 1 %s t\n"
              "CREATE INDEX t_name ON t(NAME, ID);\n" % csv)
    subprocess.run(["sqlite3", lite], input=(
        "CREATE TABLE t(ID INTEGER PRIMARY KEY, NAME TEXT, CITY TEXT, AMOUNT NUMERIC, DAY TEXT);\n"
        + script).encode(), check=True)
    return csv, db, lite, imported


def best(cmd, times=3):
    results = [run(cmd) for _ in range(times)]
    return min(r[0] for r in results), max(r[1] for r in results)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    dftool = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("DF_BENCH_ROWS", 1000000))
    folder = os.path.join(os.environ.get("TMPDIR") or "/tmp", "dump_bench_%d" % rows)
    os.makedirs(folder, exist_ok=True)
    csv, db, lite, imported = make(folder, dftool, rows)
    print("%d rows in %s" % (rows, folder))
    if imported:
        print("%-34s %8.3f s  %8.1f MiB" % ("dftool import (with indexes)", *imported))
    cases = [
        ("record order", [dftool, "dump", db, "BENCH"],
         ["sqlite3", "-csv", "-header", lite, "SELECT * FROM t ORDER BY ID"]),
        ("index NAME, ID", [dftool, "dump", db, "BENCH", "--index", "2"],
         ["sqlite3", "-csv", "-header", lite, "SELECT * FROM t ORDER BY NAME, ID"]),
    ]
    print("%-16s %12s %10s %12s %10s %8s" % ("dump", "dftool s", "MiB", "sqlite3 s", "MiB",
                                              "ratio"))
    for name, ours, theirs in cases:
        t1, m1 = best(ours)
        t2, m2 = best(theirs)
        print("%-16s %12.3f %10.1f %12.3f %10.1f %8.2f" % (name, t1, m1, t2, m2, t1 / t2))
    t, m = best([dftool, "check", db, "BENCH"], 1)
    print("%-34s %8.3f s  %8.1f MiB" % ("dftool check", t, m))


if __name__ == "__main__":
    main()
