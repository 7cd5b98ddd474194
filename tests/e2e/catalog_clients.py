"""The catalog through unixODBC with real clients, on a copy of every sample
database that has a file list: what pyodbc (default settings) reads by column
name from cursor.tables(), columns(), statistics(), primaryKeys(),
rowIdColumns() and getTypeInfo() is checked against what `dftool list` and `dftool describe` say
of the same tables; isql's `help` and `help <table>` list the same names
under the ODBC 2 column names; Perl DBD::ODBC, which sizes its column-name
buffers by SQL_MAX_COLUMN_NAME_LEN, reads column_info() by name and gets
whole field names in a query's description. Exit status 0 on success, 1 on a failure."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

DRIVER_NAME = "DataFlex Driver (32 Bit)"
SQL_INTEGER, SQL_DECIMAL, SQL_VARCHAR, SQL_TYPE_DATE = 4, 3, 12, 91


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def dftool(*args):
    out = subprocess.run([os.environ["DFTOOL_PATH"], *args], capture_output=True, text=True)
    return out.returncode, out.stdout, out.stderr


def listed_tables(db):
    """(logical name, display name, has data) of every file-list entry."""
    rc, out, err = dftool("list", db)
    if rc != 0:
        return None
    tables = []
    for line in out.splitlines()[1:]:
        m = re.match(r"(\d+)\s+(\S+)\s+(\S+)\s+(.*?)\s+(\(no \.dat\)|\d+)$", line)
        if not m:
            fail("dftool list line not understood: %r" % line)
        tables.append((m.group(2), m.group(4), m.group(5) != "(no .dat)"))
    return tables


def described(db, table):
    """Fields (name, type, size) and indexes (number, [(field, descending)])."""
    rc, out, err = dftool("describe", db, table)
    if rc != 0:
        fail("dftool describe %s %s: %s" % (db, table, err))
    fields, indexes, section = [], [], None
    for line in out.splitlines():
        if line in ("Fields:", "Indexes:"):
            section = line
            continue
        if section == "Fields:":
            m = re.match(r"\s+(\d+)\s+(\S+)\s+(\S+)\s+(\S+)\s+\d+", line)
            if m:
                fields.append((m.group(2), m.group(3), m.group(4)))
        elif section == "Indexes:":
            m = re.match(r"  (\d+)\s+(.*?)( \(batch\))?$", line)
            if m:
                segments = []
                for seg in m.group(2).split(", "):
                    words = seg.split()
                    segments.append((words[0], "DESC" in words[1:]))
                indexes.append((int(m.group(1)), segments))
    return fields, indexes


def expected_columns(fields, recnum_shown):
    """(name, data type, type name, column size, decimal digits, nullable): a numeric
    field holds no NULL (an empty one reads as 0)."""
    cols = [("RECORD_NUMBER", SQL_INTEGER, "INTEGER", 10, 0, 0)] if recnum_shown else []
    for name, kind, size in fields:
        if kind == "NUMERIC":
            whole, decimals = (int(x) for x in size.split("."))
            cols.append((name, SQL_DECIMAL, "DECIMAL", whole + decimals, decimals, 0))
        elif kind == "DATE":
            cols.append((name, SQL_TYPE_DATE, "DATE", 10, 0, 1))
        else:  # ASCII, TEXT, BINARY and OVERLAP fields are text of their length
            cols.append((name, SQL_VARCHAR, "VARCHAR", int(size), 0, 1))
    return cols


def expected_statistics(indexes, recnum_shown):
    """(non unique, index name, position, column, A/D) of every index segment."""
    rows = [(0, "INDEX0", 1, "RECORD_NUMBER", "A")] if recnum_shown else []
    unique, others = [], []
    for number, segments in indexes:
        through_recnum = segments[-1][0] == "RECNUM"
        group = others if through_recnum and not recnum_shown else unique
        position = 0
        for field, descending in segments:
            if field == "RECNUM" and not recnum_shown:
                continue
            position += 1
            group.append((0 if group is unique else 1, "INDEX%d" % number, position,
                          "RECORD_NUMBER" if field == "RECNUM" else field,
                          "D" if descending else "A"))
    return rows + unique + others


def check_database(pyodbc, dsn, db, isql_env):
    tables = listed_tables(db)
    for recnum_shown in (True, False):
        cn = pyodbc.connect("DSN=%s;DisplayRecnum=%s" % (dsn, "Yes" if recnum_shown else "No"))
        cur = cn.cursor()
        got = [(r.table_name, r.table_type, r.remarks) for r in cur.tables()]
        want = [(name, "TABLE", display) for name, display, _ in tables]
        if got != want:
            fail("%s tables(): %r, dftool list: %r" % (db, got, want))
        for name, _, has_data in tables:
            if not has_data:
                if cur.columns(table=name).fetchall():
                    fail("%s.%s: columns of a table without data file" % (db, name))
                continue
            fields, indexes = described(db, name)
            got = [(r.column_name, r.data_type, r.type_name, r.column_size, r.decimal_digits,
                    r.nullable) for r in cur.columns(table=name)]
            want = expected_columns(fields, recnum_shown)
            if got != want:
                fail("%s.%s columns(): %r, dftool describe: %r" % (db, name, got, want))
            positions = [r.ordinal_position for r in cur.columns(table=name)]
            if positions != list(range(1, len(want) + 1)):
                fail("%s.%s ordinal positions %r" % (db, name, positions))
            stats = cur.statistics(name).fetchall()
            if stats[0].type != 0 or stats[0].index_name is not None:
                fail("%s.%s: first statistics row %r" % (db, name, stats[0]))
            got = [(r.non_unique, r.index_name, r.ordinal_position, r.column_name,
                    r.asc_or_desc) for r in stats[1:]]
            want = expected_statistics(indexes, recnum_shown)
            if got != want:
                fail("%s.%s statistics(): %r, dftool describe: %r" % (db, name, got, want))
            unique = [(r.index_name, r.column_name) for r in cur.statistics(name, unique=True)]
            if unique[1:] != [(w[1], w[3]) for w in want if w[0] == 0]:
                fail("%s.%s statistics(unique=True): %r" % (db, name, unique))
            keys = [(r.column_name, r.key_seq, r.pk_name) for r in cur.primaryKeys(name)]
            # The record number while it is shown, else the first index that
            # is unique on its own columns.
            first = next((w[1] for w in want if w[0] == 0), None)
            want_keys = ([("RECORD_NUMBER", 1, "INDEX0")] if recnum_shown else
                         [(w[3], w[2], w[1]) for w in want if w[1] == first])
            if keys != want_keys:
                fail("%s.%s primaryKeys(): %r, expected %r" % (db, name, keys, want_keys))
            rowid = [(r.column_name, r.data_type, r.column_size) for r in cur.rowIdColumns(name)]
            if recnum_shown and rowid != [("RECORD_NUMBER", SQL_INTEGER, 10)]:
                fail("%s.%s rowIdColumns(): %r" % (db, name, rowid))
            if not recnum_shown and [r[0] for r in rowid] != [k[0] for k in want_keys]:
                fail("%s.%s rowIdColumns(): %r, keys %r" % (db, name, rowid, want_keys))
            if cur.rowVerColumns(name).fetchall() or cur.foreignKeys(name).fetchall():
                fail("%s.%s: row-version columns or foreign keys listed" % (db, name))
        cn.close()

    # isql (an ODBC 2 application): help and help <table>.
    def isql(command):
        out = subprocess.run(["isql", "-b", "-d|", "-c", dsn], input=command + "\n", text=True,
                             capture_output=True, env=isql_env)
        if out.returncode != 0:
            fail("isql %s: %s %s" % (command, out.stdout, out.stderr))
        return [line.split("|") for line in out.stdout.splitlines() if line.strip()]

    lines = isql("help")
    if lines[0][:3] != ["TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME"]:
        fail("isql help header %r" % lines[0])
    if [l[2] for l in lines[1:]] != [name for name, _, _ in tables]:
        fail("isql help: %r" % lines)
    name = next(name for name, _, has_data in tables if has_data)
    lines = isql("help " + name)
    if lines[0][6:9] != ["PRECISION", "LENGTH", "SCALE"]:
        fail("isql help %s header %r" % (name, lines[0]))
    fields, _ = described(db, name)
    if [l[3] for l in lines[1:]] != ["RECORD_NUMBER"] + [f[0] for f in fields]:
        fail("isql help %s: %r" % (name, lines))
    dates = {l[3]: l[4] for l in lines[1:] if l[5] == "DATE"}
    if any(code != "9" for code in dates.values()):
        fail("isql help %s: ODBC 2 date codes %r" % (name, dates))
    # Perl DBD::ODBC: names of the catalog's columns and of the table's
    # fields arrive whole.
    out = subprocess.run(["perl", "-MDBI", "-e", PERL, dsn, name], text=True,
                         capture_output=True, env=isql_env)
    if out.returncode != 0:
        fail("perl: %s %s" % (out.stdout, out.stderr))
    want = ["%s %d" % (column, i + 1)
            for i, column in enumerate(["RECORD_NUMBER"] + [f[0] for f in fields])]
    want.append("SELECT " + ",".join(["RECORD_NUMBER"] + [f[0] for f in fields]))
    if out.stdout.splitlines() != want:
        fail("perl column_info / SELECT names of %s: %r" % (name, out.stdout))
    print("%s: %d tables checked" % (os.path.basename(db), len(tables)))


PERL = r"""
my ($dsn, $table) = @ARGV;
my $d = DBI->connect("dbi:ODBC:$dsn", "", "", {RaiseError => 1, PrintError => 0});
my $s = $d->column_info(undef, undef, $table, "%");
while (my $r = $s->fetchrow_hashref) { print "$r->{COLUMN_NAME} $r->{ORDINAL_POSITION}\n" }
$s = $d->prepare("SELECT * FROM $table");
$s->execute;
print "SELECT ", join(",", @{$s->{NAME}}), "\n";
"""


def check_type_info(pyodbc, dsn):
    cur = pyodbc.connect("DSN=" + dsn).cursor()
    got = [(r.type_name, r.data_type, r.column_size, r.nullable, r.searchable,
            r.literal_prefix, r.create_params, r.sql_data_type, r.sql_datetime_sub)
           for r in cur.getTypeInfo()]
    want = [("BIT", -7, 1, 1, 2, None, None, -7, None),
            ("LONGVARCHAR", -1, 65535, 1, 0, "'", None, -1, None),
            ("CHAR", 1, 254, 1, 3, "'", "max length", 1, None),
            ("DECIMAL", 3, 38, 1, 2, None, "precision, scale", 3, None),
            ("INTEGER", 4, 10, 1, 2, None, None, 4, None),
            ("DATE", 91, 10, 1, 3, None, None, 9, 1),
            ("VARCHAR", 12, 16384, 1, 3, "'", "max length", 12, None)]
    if got != want:
        fail("getTypeInfo(): %r" % got)
    if [r.type_name for r in cur.getTypeInfo(pyodbc.SQL_TYPE_DATE)] != ["DATE"]:
        fail("getTypeInfo(SQL_TYPE_DATE)")
    if cur.getTypeInfo(pyodbc.SQL_WVARCHAR).fetchall():
        fail("getTypeInfo(SQL_WVARCHAR) has rows")


def main():
    driver = os.environ.get("DF_DRIVER_PATH")
    samples = os.environ.get("DF_SAMPLES_DIR")
    if samples:
        samples = os.path.join(samples, "dataflex")
    if not (driver and samples and os.environ.get("DFTOOL_PATH")):
        fail("DF_DRIVER_PATH, DF_SAMPLES_DIR or DFTOOL_PATH not set")
    lab = tempfile.mkdtemp(prefix="e2e-catalog-")
    try:
        etc = os.path.join(lab, "etc")
        os.makedirs(etc)
        with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\n" % (DRIVER_NAME, driver))
        open(os.path.join(etc, "odbc.ini"), "w").close()
        databases = []
        with open(os.path.join(etc, "user-odbc.ini"), "w") as f:
            for sample in sorted(os.listdir(samples)):
                source = os.path.join(samples, sample)
                if not os.path.isdir(source):
                    continue
                db = os.path.join(lab, sample)
                copy_database(source, db)
                if listed_tables(db) is None:
                    print("%s: no file list, not a database the catalog can list" % sample)
                    continue
                if not any(n.lower() == "collate.cfg" for n in os.listdir(db)):
                    dftool("collate", db)
                dsn = "cat%d" % len(databases)
                f.write("[%s]\nDriver = %s\nDBQ = %s\n" % (dsn, DRIVER_NAME, db))
                databases.append((dsn, db))
        if len(databases) < 3:
            fail("only %d sample databases found in %s" % (len(databases), samples))
        os.environ["ODBCSYSINI"] = etc
        os.environ["ODBCINI"] = os.path.join(etc, "user-odbc.ini")
        os.environ.pop("ODBCSEARCH", None)
        os.environ.pop("DFPATH", None)

        import pyodbc

        for dsn, db in databases:
            check_database(pyodbc, dsn, db, dict(os.environ))
        check_type_info(pyodbc, databases[0][0])
    finally:
        shutil.rmtree(lab, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
