#!/usr/bin/python3
"""Side-by-side benchmark: the same generated table in a DataFlex database
(made with dftool import) and in SQLite, the same workloads run against this
driver and against the SQLite ODBC driver (Debian libsqliteodbc) through
unixODBC in one run, and the time ratios reported.

    bench/side_by_side.py [--build build/plain] [--records 1000000]
    bench/side_by_side.py --mixed [--records 100000] [--writers 4] [--readers 4]
                          [--seconds 5]

Both drivers are registered in private ini files (ODBCSYSINI, ODBCINI) in the
work folder, $TMPDIR/df_side_by_side_<records>, where the databases are kept
between runs. Until this driver executes SELECT, our side of each
workload runs on its storage layer (bench/storage_bench: ISAMNextRecord and
ISAMGetData of every column), and the report says so. Both sides must
deliver the same number of rows, or the run fails.

--mixed runs instead a mixed workload from several processes at once, each
with its own connection through unixODBC, on copies of the databases (the
SQLite copy in WAL mode): writers alternate two short transactions (an UPDATE
by a random key; an INSERT of a new row and its DELETE), readers alternate a
point lookup by ID and a COUNT(*) of a 100-id range of the ID index, all for
the same fixed time. It reports each side's operations per second and the
99th-percentile latency of reads and of writes (a write is a whole
transaction, its commit included), failed operations by kind, and the ratios
ours/peer. Afterwards both tables must hold their rows again and `dftool
check` must pass, or the run fails.
"""

import argparse
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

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


def write_ini(work, build, dfdb, sqlite_path, sqlite_timeout=None):
    etc = os.path.join(work, "etc")
    os.makedirs(etc, exist_ok=True)
    with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
        f.write("[%s]\nDriver = %s\nFileUsage = 1\nThreading = 2\n\n"
                % (DRIVER, os.path.join(build, "odbc", "libdfodbc.so")))
        f.write("[SQLite3]\nDriver = %s\nThreading = 2\n" % SQLITE_DRIVER)
    with open(os.path.join(etc, "odbc.ini"), "w") as f:
        f.write("[bench_df]\nDriver = %s\nDBQ = %s\n\n" % (DRIVER, dfdb))
        f.write("[bench_sqlite]\nDriver = SQLite3\nDatabase = %s\n" % sqlite_path)
        if sqlite_timeout is not None:
            f.write("Timeout = %d\n" % sqlite_timeout)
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


def percentile(values, fraction):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def record_count(build, dfdb):
    done = run([os.path.join(build, "tools", "dftool"), "describe", dfdb, "BENCH"])
    m = re.search(r"Records: (\d+) live", done.stdout.decode())
    return int(m.group(1)) if m else None


def mixed_side(odbc, dsn, env, options, records, scratch):
    """Operations, latencies (microseconds) and failures of the readers and
    of the writers of one side, all started together."""
    start_ms = int((time.time() + 1.0 + 0.05 * (options.writers + options.readers)) * 1000)
    processes = []
    for role, count in (("writer", options.writers), ("reader", options.readers)):
        for slot in range(count):
            path = os.path.join(scratch, "%s-%s-%d" % (dsn, role, slot))
            args = [odbc, "DSN=" + dsn, role, str(start_ms), str(options.seconds), str(records),
                    str(slot), path]
            processes.append((role, path, args, subprocess.Popen(
                args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)))
    result = {role: {"ops": 0, "seconds": 0.0, "latencies": [], "errors": {}}
              for role in ("writer", "reader")}
    for role, path, args, process in processes:
        out, err = process.communicate()
        if process.returncode != 0:
            sys.exit("%s failed:\n%s%s" % (" ".join(args), out.decode(), err.decode()))
        text = out.decode()
        m = re.search(r"rows=(\d+) seconds=([0-9.]+) errors=(\d+)", text)
        if not m:
            sys.exit("no measurement from %s: %s" % (" ".join(args), text))
        side = result[role]
        side["ops"] += int(m.group(1))
        side["seconds"] = max(side["seconds"], float(m.group(2)))
        for count, kind in re.findall(r"^error (\d+) (.*)$", text, re.M):
            side["errors"][kind] = side["errors"].get(kind, 0) + int(count)
        with open(path) as f:
            side["latencies"].extend(int(line) for line in f)
        os.remove(path)
    return result


def run_mixed(options, build, work, dfdb, sqlite_path, odbc):
    """The mixed workload of readers and writers, on copies of the tables."""
    records = options.records
    mixed = os.path.join(work, "mixed")
    shutil.rmtree(mixed, ignore_errors=True)
    os.makedirs(mixed)
    df_copy = os.path.join(mixed, "dataflex")
    shutil.copytree(dfdb, df_copy)
    sqlite_copy = os.path.join(mixed, "bench.sqlite")
    shutil.copyfile(sqlite_path, sqlite_copy)
    conn = sqlite3.connect(sqlite_copy)
    mode = conn.execute("PRAGMA journal_mode=WAL").fetchone()[0]
    conn.close()
    if mode.lower() != "wal":
        sys.exit("SQLite refused WAL mode (%s)" % mode)
    env = write_ini(mixed, build, df_copy, sqlite_copy, options.sqlite_timeout)
    print("mixed workload: %d records, %d writer and %d reader processes, %.1f s, each process "
          "its own connection through unixODBC" % (records, options.writers, options.readers,
                                                     options.seconds))
    print("writers: UPDATE by key | INSERT + DELETE of a new row, a transaction each; readers: "
          "point lookup by ID | COUNT(*) of 100 IDs (ID >= ? AND ID <= ?)")
    print("peer: the SQLite ODBC driver, WAL mode, busy timeout %s\n"
          % ("%d ms (Timeout)" % options.sqlite_timeout if options.sqlite_timeout is not None
             else "the driver's default"))
    with tempfile.TemporaryDirectory(dir=mixed) as scratch:
        sides = [mixed_side(odbc, dsn, env, options, records, scratch)
                 for dsn in ("bench_df", "bench_sqlite")]
    print("%-28s %12s %12s %10s" % ("", "ours", "SQLite", "ours/peer"))
    failed = False

    def line(title, values, form):
        ratio = values[0] / values[1] if values[1] else float("inf")
        print("%-28s %12s %12s %10.3f" % (title, form % values[0], form % values[1], ratio))

    total = [0.0, 0.0]
    for role, title in (("writer", "write transactions"), ("reader", "reads")):
        if (options.writers if role == "writer" else options.readers) == 0:
            continue
        rates = []
        for i, side in enumerate(sides):
            r = side[role]
            rates.append(r["ops"] / r["seconds"] if r["seconds"] else 0.0)
            total[i] += rates[-1]
            if r["ops"] == 0:
                failed = True
        line("%s per second" % title, rates, "%.0f")
        line("  p99 latency ms", [percentile(s[role]["latencies"], 0.99) / 1000 for s in sides],
             "%.3f")
        line("  median latency ms",
             [percentile(s[role]["latencies"], 0.5) / 1000 for s in sides], "%.3f")
    line("operations per second", total, "%.0f")
    if not any(side[role]["errors"] for side in sides for role in ("writer", "reader")):
        print("failed operations: none")
    for name, side in zip(("ours", "SQLite"), sides):
        for role in ("writer", "reader"):
            for kind, count in sorted(side[role]["errors"].items()):
                print("  %s %ss failed %d times: %s" % (name, role, count, kind))
    ours = record_count(build, df_copy)
    conn = sqlite3.connect(sqlite_copy)
    peer = conn.execute("SELECT COUNT(*) FROM BENCH").fetchone()[0]
    conn.close()
    if ours != records or peer != records:
        print("  rows after the run: ours %s, SQLite %d, expected %d" % (ours, peer, records))
        failed = True
    check = subprocess.run([os.path.join(build, "tools", "dftool"), "check", df_copy],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if check.returncode != 0:
        print("  dftool check failed after the run:", check.stderr.decode()[-500:])
        failed = True
    shutil.rmtree(mixed, ignore_errors=True)
    sys.exit(1 if failed else 0)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "plain"))
    parser.add_argument("--records", type=int,
                        default=int(os.environ.get("DF_BENCH_RECORDS", "1000000")))
    parser.add_argument("--points", type=int, default=1000)
    parser.add_argument("--fresh", action="store_true",
                        help="make the databases again even when a run left them")
    parser.add_argument("--mixed", action="store_true",
                        help="the mixed workload of writer and reader processes instead")
    parser.add_argument("--writers", type=int, default=4)
    parser.add_argument("--readers", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--only", action="append", default=[],
                        help="run only the workloads whose title contains this text (repeatable)")
    parser.add_argument("--sqlite-timeout", type=int, default=None,
                        help="the SQLite ODBC driver's busy timeout in ms (its Timeout key)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    records = options.records
    work = os.path.join(os.environ.get("TMPDIR") or "/tmp", "df_side_by_side_%d" % records)
    os.makedirs(work, exist_ok=True)
    if options.fresh and os.path.exists(os.path.join(work, "ready")):
        os.remove(os.path.join(work, "ready"))
    dfdb, sqlite_path = make_databases(work, build, records)
    odbc = os.path.join(build, "bench", "odbc_bench")
    if options.mixed:
        run_mixed(options, build, work, dfdb, sqlite_path, odbc)
    env = write_ini(work, build, dfdb, sqlite_path)
    storage = os.path.join(build, "bench", "storage_bench")
    engine = os.path.join(build, "dfapi")

    ours_via_odbc = run([odbc, "DSN=bench_df", "bind", "SELECT ID FROM BENCH WHERE ID = 1"], env,
                        check=False).returncode == 0
    low, high = records // 2, records // 2 + max(records // 100, 1) - 1
    tenth = max(records // 10, 1)
    # An IN list of a thousand IDs spread over the table, in no order.
    in_ids = [1 + (i * 7919) % records for i in range(min(1000, records))]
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
        # The same range as parameters of BETWEEN, read and then changed
        # (to the values it holds, so that runs leave the rows as they were).
        ("1% range, ID BETWEEN ? AND ?",
         ["range", "SELECT * FROM BENCH WHERE ID BETWEEN ? AND ?", str(low), str(high)],
         None, high - low + 1, high - low + 1),
        ("UPDATE of a 1% range, BETWEEN ? AND ?",
         ["range", "UPDATE BENCH SET CODE = CODE WHERE ID BETWEEN ? AND ?", str(low), str(high)],
         None, high - low + 1, high - low + 1),
        ("IN list of %d IDs" % len(set(in_ids)),
         ["bind", "SELECT * FROM BENCH WHERE ID IN (%s)" % ", ".join(map(str, in_ids))], None,
         len(set(in_ids)), len(set(in_ids))),
        ("COUNT(*) of a 10% ID range",
         ["bind", "SELECT COUNT(*) FROM BENCH WHERE ID >= 1 AND ID <= %d" % tenth],
         ["count", "ID", "1", str(tenth)], 1, tenth),
        # A filter on a NUMERIC column that no index serves: every record's
        # value compared with the literal.
        ("COUNT(*) WHERE AMOUNT > 1000",
         ["bind", "SELECT COUNT(*) FROM BENCH WHERE AMOUNT > 1000"], None,
         1, 1),
        ("%d point lookups by ID" % options.points,
         ["points", "SELECT * FROM BENCH WHERE ID = ?", str(options.points), str(records)],
         ["points", "ID", str(options.points), str(records)], options.points, options.points),
        # The same lookups with the key in the text, each executed directly
        # without preparing: what a statement costs apart from its rows.
        ("%d ExecDirect point SELECTs" % (10 * options.points),
         ["direct", "SELECT * FROM BENCH WHERE ID = %ld", str(10 * options.points), str(records)],
         None, 10 * options.points, 10 * options.points),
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
    if options.only:
        workloads = [w for w in workloads if any(o in w[0] for o in options.only)]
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
