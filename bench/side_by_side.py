#!/usr/bin/python3
"""Side-by-side benchmark: the same generated table in a DataFlex database
(made with dftool import) and in SQLite, the same workloads run against this
driver and against the SQLite ODBC driver (Debian libsqliteodbc) through
unixODBC in one run, and the time ratios reported.

    bench/side_by_side.py [--build build/plain] [--records 1000000]

Both drivers are registered in private ini files (ODBCSYSINI, ODBCINI) in the
work folder, $TMPDIR/df_side_by_side_<records>, where the databases are kept
between runs. Until this driver executes SELECT, our side of each
workload runs on its storage layer (bench/storage_bench: ISAMNextRecord and
ISAMGetData of every column), and the report says so. Both sides must
deliver the same number of rows, or the run fails.
"""

import argparse
import os
import random
import re
import sqlite3
import subprocess
import sys

DRIVER = "DataFlex Driver (32 Bit)"
SQLITE_DRIVER = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"
COLLATE = """/ The standard DataFlex collating sequence.
RANGE 0 31
RANGE 32 47
RANGE 58 63
RANGE 91 96
RANGE 123 255
RANGE 48 57
TEXT "@AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz"
"""
DEFINITION = """TABLE BENCH
ROOT bench
NUMBER 1
MAXRECORDS 16000000
FIELD ID NUMERIC 8.0
FIELD NAME ASCII 20
FIELD AMOUNT NUMERIC 10.2
FIELD DAY DATE
FIELD CODE ASCII 4
INDEX 1 ID
INDEX 2 NAME, ID
"""


def rows(records):
    rnd = random.Random(14)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "Ze", "Qu"]
    for i in range(1, records + 1):
        name = "".join(rnd.choice(syllables) for _ in range(rnd.randint(2, 5)))
        amount = rnd.randint(-9999999, 99999999) / 100
        day = "20%02d-%02d-%02d" % (rnd.randint(0, 25), rnd.randint(1, 12), rnd.randint(1, 28))
        yield i, name, amount, day, "C%d" % (i % 97)


def run(args, env=None, check=True):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if check and done.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(args), done.stdout.decode(), done.stderr.decode()))
    return done


def make_databases(work, build, records):
    dfdb = os.path.join(work, "dataflex")
    sqlite_path = os.path.join(work, "bench.sqlite")
    stamp = os.path.join(work, "ready")
    if os.path.exists(stamp):
        return dfdb, sqlite_path
    os.makedirs(dfdb, exist_ok=True)
    for name in os.listdir(dfdb):
        os.remove(os.path.join(dfdb, name))
    with open(os.path.join(dfdb, "collate.cfg"), "w") as f:
        f.write(COLLATE)
    definition = os.path.join(work, "bench.def")
    with open(definition, "w") as f:
        f.write(DEFINITION)
    csv_path = os.path.join(work, "bench.csv")
    with open(csv_path, "w") as f:
        f.write("ID,NAME,AMOUNT,DAY,CODE\n")
        for r in rows(records):
            f.write("%d,%s,%.2f,%s,%s\n" % r)
    dftool = os.path.join(build, "tools", "dftool")
    run([dftool, "create", dfdb, definition])
    run([dftool, "import", dfdb, "BENCH", csv_path])
    os.remove(csv_path)
    if os.path.exists(sqlite_path):
        os.remove(sqlite_path)
    conn = sqlite3.connect(sqlite_path)
    conn.execute("CREATE TABLE BENCH (ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT NUMERIC, "
                 "DAY TEXT, CODE TEXT)")
    conn.executemany("INSERT INTO BENCH VALUES (?, ?, ?, ?, ?)", rows(records))
    conn.execute("CREATE INDEX BENCH_NAME ON BENCH (NAME, ID)")
    conn.commit()
    conn.close()
    open(stamp, "w").close()
    return dfdb, sqlite_path


def write_ini(work, build, dfdb, sqlite_path):
    etc = os.path.join(work, "etc")
    os.makedirs(etc, exist_ok=True)
    with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
        f.write("[%s]\nDriver = %s\nFileUsage = 1\nThreading = 2\n\n"
                % (DRIVER, os.path.join(build, "odbc", "libdfodbc.so")))
        f.write("[SQLite3]\nDriver = %s\nThreading = 2\n" % SQLITE_DRIVER)
    with open(os.path.join(etc, "odbc.ini"), "w") as f:
        f.write("[bench_df]\nDriver = %s\nDBQ = %s\n\n" % (DRIVER, dfdb))
        f.write("[bench_sqlite]\nDriver = SQLite3\nDatabase = %s\n" % sqlite_path)
    env = dict(os.environ)
    env.pop("ODBCSEARCH", None)
    env.pop("DFPATH", None)
    env["ODBCSYSINI"] = etc
    env["ODBCINI"] = os.path.join(etc, "odbc.ini")
    return env


def measure(args, env, refusal=None):
    """Rows and seconds of one run; with `refusal` a list, a statement this
    driver refuses as not yet supported is noted there and gives None."""
    done = run(args, env, check=refusal is None)
    if done.returncode != 0:
        text = done.stdout.decode() + done.stderr.decode()
        m = re.search(r"\[HYC00\].*not yet supported: ([^(\n]*)", text)
        if not m:
            sys.exit("%s failed:\n%s" % (" ".join(args), text))
        refusal.append(m.group(1).strip())
        return None
    m = re.search(r"rows=(\d+) seconds=([0-9.]+)(?: allocations=(\d+))?", done.stdout.decode())
    if not m:
        sys.exit("no measurement from %s: %s" % (" ".join(args), done.stdout.decode()))
    measure.allocations = int(m.group(3) or 0)
    return int(m.group(1)), float(m.group(2))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "plain"))
    parser.add_argument("--records", type=int,
                        default=int(os.environ.get("DF_BENCH_RECORDS", "1000000")))
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--fresh", action="store_true",
                        help="make the databases again even when a run left them")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    records = options.records
    work = os.path.join(os.environ.get("TMPDIR") or "/tmp", "df_side_by_side_%d" % records)
    os.makedirs(work, exist_ok=True)
    if options.fresh and os.path.exists(os.path.join(work, "ready")):
        os.remove(os.path.join(work, "ready"))
    dfdb, sqlite_path = make_databases(work, build, records)
    env = write_ini(work, build, dfdb, sqlite_path)
    odbc = os.path.join(build, "bench", "odbc_bench")
    storage = os.path.join(build, "bench", "storage_bench")
    engine = os.path.join(build, "dfapi")

    ours_via_odbc = run([odbc, "DSN=bench_df", "bind", "SELECT ID FROM BENCH WHERE ID = 1"], env,
                        check=False).returncode == 0
    low, high = records // 2, records // 2 + max(records // 100, 1) - 1
    tenth = max(records // 10, 1)
    # (title, odbc_bench arguments, storage_bench arguments, rows each side
    # must deliver: the peer's, ours at the storage level).
    workloads = [
        ("full scan, SQLBindCol + SQLFetch", ["bind", "SELECT * FROM BENCH"], ["scan"],
         records, records),
        ("full scan, SQLGetData per column", ["getdata", "SELECT * FROM BENCH"], ["scan"],
         records, records),
        ("first row of the full scan", ["first", "SELECT * FROM BENCH"], ["first"], 1, 1),
        ("1% range of the ID index",
         ["bind", "SELECT * FROM BENCH WHERE ID >= %d AND ID <= %d" % (low, high)],
         ["range", "ID", str(low), str(high)], high - low + 1, high - low + 1),
        ("COUNT(*) of a 10% ID range",
         ["bind", "SELECT COUNT(*) FROM BENCH WHERE ID >= 1 AND ID <= %d" % tenth],
         ["count", "ID", "1", str(tenth)], 1, tenth),
        ("%d point lookups by ID" % options.points,
         ["points", "SELECT * FROM BENCH WHERE ID = ?", str(options.points), str(records)],
         ["points", "ID", str(options.points), str(records)], options.points, options.points),
        # Only through the driver: the storage layer has no sort or grouping.
        ("ORDER BY two unindexed columns",
         ["bind", "SELECT ID, CODE, AMOUNT FROM BENCH ORDER BY CODE, AMOUNT"], None,
         records, records),
        ("join through the ID index, 10% of rows",
         ["bind", "SELECT a.ID, b.AMOUNT FROM BENCH a, BENCH b WHERE a.ID <= %d AND b.ID = a.ID"
          % tenth], None, tenth, tenth),
        ("GROUP BY CODE (97 values), COUNT, SUM",
         ["bind", "SELECT CODE, COUNT(*), SUM(AMOUNT) FROM BENCH GROUP BY CODE"], None,
         min(97, records), min(97, records)),
    ]
    if options.points == 0:
        workloads.pop()
    inserts = 10000
    workloads += [
        ("full scan, row array of 100", ["block", "SELECT * FROM BENCH", "100"], None,
         records, records),
        ("full scan, row array of 1,000", ["block", "SELECT * FROM BENCH", "1000"], None,
         records, records),
        ("%d INSERTs, one parameter array, 1 tx" % inserts, ["insertarray", str(inserts)], None,
         inserts, inserts),
        ("%d INSERTs, single executes, 1 tx" % inserts, ["inserts", str(inserts)], None,
         inserts, inserts),
    ]
    print("side-by-side: %d records, DataFlex database %s, SQLite %s" % (records, dfdb,
                                                                        sqlite_path))
    if ours_via_odbc:
        print("our side: this driver through unixODBC (DSN bench_df)")
    else:
        print("our side: the storage layer (ISAMNextRecord + ISAMGetData of every column) - "
              "this driver does not execute SELECT yet")
    print("peer: the SQLite ODBC driver through unixODBC (DSN bench_sqlite)\n")
    print("%-36s %12s %12s %10s %12s" % ("workload", "ours s", "SQLite s", "ours/peer",
                                         "allocs/row"))
    failed = False
    for title, odbc_args, storage_args, peer_expected, storage_expected in workloads:
        if not ours_via_odbc and storage_args is None:
            print("%-36s skipped: runs only through the driver" % title)
            continue
        if ours_via_odbc:
            refusal = []
            ours = measure([odbc, "DSN=bench_df"] + odbc_args, env, refusal)
            if ours is None:
                print("%-36s skipped: this driver does not run %s yet" % (title, refusal[0]))
                continue
            our_rows, our_time = ours
            our_allocations = measure.allocations
            our_expected = peer_expected
        peer_rows, peer_time = measure([odbc, "DSN=bench_sqlite"] + odbc_args, env)
        if not ours_via_odbc:
            our_rows, our_time = measure([storage, engine, dfdb, "BENCH"] + storage_args, env)
            our_allocations = 0
            our_expected = storage_expected
        ratio = our_time / peer_time if peer_time > 0 else float("inf")
        # Allocations while the rows after the first hundred of a scan came
        # (the whole process: Driver Manager, driver and client).
        per_row = our_allocations / max(our_rows - 100, 1)
        print("%-36s %12.4f %12.4f %10.3f %12.4f" % (title, our_time, peer_time, ratio, per_row))
        if odbc_args[0] in ("bind", "getdata") and our_rows > 1000 and per_row >= 0.01:
            print("  the fetch path allocates per row")
            failed = True
        if our_rows != our_expected or peer_rows != peer_expected:
            print("  wrong row counts: ours %d (expected %d), SQLite %d (expected %d)"
                  % (our_rows, our_expected, peer_rows, peer_expected))
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
