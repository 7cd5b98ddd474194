#!/usr/bin/python3
"""Side-by-side benchmark of changes: single-row INSERT, UPDATE by key and
DELETE by key statements, prepared once with bound parameters and run in
autocommit, against a table with three indexes, through this driver and
through the SQLite ODBC driver (Debian libsqliteodbc, sync switched off) in
one run; the time ratios reported.

    bench/writes_side_by_side.py [--build build/plain] [--records 1000000]
                                 [--count 10000]

The databases are made once in $TMPDIR/df_writes_<records> and copied before
each workload, so that every workload starts from the same rows. Both sides
must report the same number of changed rows, or the run fails.
"""

import argparse
import os
import random
import re
import shutil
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
DEFINITION = """TABLE WBENCH
ROOT wbench
NUMBER 1
MAXRECORDS 16000000
FIELD ID NUMERIC 8.0
FIELD NAME ASCII 20
FIELD AMOUNT NUMERIC 10.2
FIELD DAY DATE
FIELD CODE ASCII 4
INDEX 1 ID
INDEX 2 NAME, ID
INDEX 3 CODE, ID
"""


def rows(records):
    rnd = random.Random(14)
    syllables = ["ka", "lo", "mi", "ne", "ru", "sa", "to", "vi", "Ze", "Qu"]
    for i in range(1, records + 1):
        name = "".join(rnd.choice(syllables) for _ in range(rnd.randint(2, 5)))
        amount = rnd.randint(-9999999, 99999999) / 100
        day = "20%02d-%02d-%02d" % (rnd.randint(0, 25), rnd.randint(1, 12), rnd.randint(1, 28))
        yield i, name, amount, day, "C%d" % (i % 97)


def run(args, env=None):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if done.returncode != 0:
        sys.exit("%s failed:\n%s%s" % (" ".join(args), done.stdout.decode(), done.stderr.decode()))
    return done


def make_databases(base, build, records):
    dfdb = os.path.join(base, "dataflex")
    sqlite_path = os.path.join(base, "bench.sqlite")
    stamp = os.path.join(base, "ready")
    if os.path.exists(stamp):
        return dfdb, sqlite_path
    shutil.rmtree(dfdb, ignore_errors=True)
    os.makedirs(dfdb)
    with open(os.path.join(dfdb, "collate.cfg"), "w") as f:
        f.write(COLLATE)
    definition = os.path.join(base, "wbench.def")
    with open(definition, "w") as f:
        f.write(DEFINITION)
    csv_path = os.path.join(base, "wbench.csv")
    with open(csv_path, "w") as f:
        f.write("ID,NAME,AMOUNT,DAY,CODE\n")
        for r in rows(records):
            f.write("%d,%s,%.2f,%s,%s\n" % r)
    dftool = os.path.join(build, "tools", "dftool")
    run([dftool, "create", dfdb, definition])
    run([dftool, "import", dfdb, "WBENCH", csv_path])
    os.remove(csv_path)
    if os.path.exists(sqlite_path):
        os.remove(sqlite_path)
    conn = sqlite3.connect(sqlite_path)
    conn.execute("CREATE TABLE WBENCH (ID INTEGER PRIMARY KEY, NAME TEXT, AMOUNT NUMERIC, "
                 "DAY TEXT, CODE TEXT)")
    conn.executemany("INSERT INTO WBENCH VALUES (?, ?, ?, ?, ?)", rows(records))
    conn.execute("CREATE INDEX WBENCH_NAME ON WBENCH (NAME, ID)")
    conn.execute("CREATE INDEX WBENCH_CODE ON WBENCH (CODE, ID)")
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
        f.write("[writes_df]\nDriver = %s\nDBQ = %s\n\n" % (DRIVER, dfdb))
        f.write("[writes_sqlite]\nDriver = SQLite3\nDatabase = %s\nSyncPragma = OFF\n"
                % sqlite_path)
    env = dict(os.environ)
    env.pop("ODBCSEARCH", None)
    env.pop("DFPATH", None)
    env["ODBCSYSINI"] = etc
    env["ODBCINI"] = os.path.join(etc, "odbc.ini")
    return env


def fresh_copies(base, work):
    """The working databases, copied from the ones made once."""
    for name in ("dataflex", "bench.sqlite"):
        target = os.path.join(work, name)
        if os.path.isdir(target):
            shutil.rmtree(target)
        elif os.path.exists(target):
            os.remove(target)
        source = os.path.join(base, name)
        if os.path.isdir(source):
            shutil.copytree(source, target)
        else:
            shutil.copyfile(source, target)
    return os.path.join(work, "dataflex"), os.path.join(work, "bench.sqlite")


def measure(args, env):
    done = run(args, env)
    m = re.search(r"rows=(\d+) seconds=([0-9.]+)", done.stdout.decode())
    if not m:
        sys.exit("no measurement from %s: %s" % (" ".join(args), done.stdout.decode()))
    return int(m.group(1)), float(m.group(2))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "plain"))
    parser.add_argument("--records", type=int,
                        default=int(os.environ.get("DF_BENCH_RECORDS", "1000000")))
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--fresh", action="store_true",
                        help="make the databases again even when a run left them")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    records = options.records
    base = os.path.join(os.environ.get("TMPDIR") or "/tmp", "df_writes_%d" % records)
    work = os.path.join(base, "work")
    os.makedirs(work, exist_ok=True)
    if options.fresh and os.path.exists(os.path.join(base, "ready")):
        os.remove(os.path.join(base, "ready"))
    make_databases(base, build, records)
    dfdb, sqlite_path = os.path.join(work, "dataflex"), os.path.join(work, "bench.sqlite")
    env = write_ini(work, build, dfdb, sqlite_path)
    odbc = os.path.join(build, "bench", "odbc_bench")
    count = options.count
    workloads = [
        ("%d INSERTs, 3 indexes" % count, ["insert", str(count), str(records + 1)], count),
        ("%d UPDATEs by key" % count, ["update", str(count), str(records)], count),
        ("%d DELETEs by key" % count, ["delete", str(count), str(records)], count),
    ]
    print("writes side by side: %d records, %d statements each, prepared, autocommit"
          % (records, count))
    print("peer: the SQLite ODBC driver through unixODBC, SyncPragma=OFF\n")
    print("%-30s %12s %12s %10s" % ("workload", "ours s", "SQLite s", "ours/peer"))
    failed = False
    for title, arguments, expected in workloads:
        fresh_copies(base, work)
        ours_rows, ours_time = measure([odbc, "DSN=writes_df"] + arguments, env)
        peer_rows, peer_time = measure([odbc, "DSN=writes_sqlite"] + arguments, env)
        ratio = ours_time / peer_time if peer_time > 0 else float("inf")
        print("%-30s %12.4f %12.4f %10.3f" % (title, ours_time, peer_time, ratio))
        if ours_rows != expected or peer_rows != expected:
            print("  wrong row counts: ours %d, SQLite %d, expected %d"
                  % (ours_rows, peer_rows, expected))
            failed = True
    check = subprocess.run([os.path.join(build, "tools", "dftool"), "check", dfdb],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if check.returncode != 0:
        print("dftool check failed after the run:", check.stderr.decode()[-500:])
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
