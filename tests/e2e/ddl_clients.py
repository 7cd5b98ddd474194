"""Tables made and dropped through unixODBC, on a private copy of the sample
database made with dftool: a table of CREATE TABLE statements (every type
and synonym, constraints, limits, refusals with their messages), each
followed by `dftool check`, `dftool dump`, INSERT/SELECT of the edge values
of every column through pyodbc and SQLColumns/SQLStatistics/SQLPrimaryKeys
of the new table; a table made by one connection used at once by another;
DROP refused while another connection has the table open; clients killed
with SIGKILL while they create and drop tables leave whole tables or none;
Perl DBD::ODBC creates, fills, reads and drops its own table. Exit status 0
on success."""

import datetime
import decimal
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import e2e_lab  # noqa: E402
from e2e_lab import DRIVER_NAME, fail  # noqa: E402,F401
D = decimal.Decimal


class Lab(e2e_lab.Lab):
    def dump(self, table):
        done = self.tool("dump", self.db, table)
        if done.returncode != 0:
            fail("dftool dump %s: %s" % (table, done.stderr[-2000:]))
        return done.stdout.splitlines()

    def listed(self):
        done = self.tool("list", self.db)
        return [line.split()[1] for line in done.stdout.splitlines()[1:] if line.split()]


# CREATE TABLE cases: the statement, then either the columns SQLColumns
# reports (name, type, size, digits) with the edge values to store in them
# (one tuple per row, in column order), or the SQLSTATE and a piece of the
# message of the refusal.
LONG = "L" * 4094
CASES = [
    ("CREATE TABLE NUMS (I INTEGER PRIMARY KEY, J INT, S SMALLINT, T TINYINT, B BIT, "
     "BO BOOLEAN, D DECIMAL(15,2), N NUMERIC(8,8), E DEC(5), P DECIMAL)",
     [("I", "DECIMAL", 12, 0), ("J", "DECIMAL", 12, 0), ("S", "DECIMAL", 6, 0),
      ("T", "DECIMAL", 4, 0), ("B", "DECIMAL", 2, 0), ("BO", "DECIMAL", 2, 0),
      ("D", "DECIMAL", 16, 2), ("N", "DECIMAL", 10, 8), ("E", "DECIMAL", 6, 0),
      ("P", "DECIMAL", 14, 0)],
     [(-2147483648, 2147483647, -32768, -128, 0, 1, D("-9999999999999.99"), D("-0.99999999"),
       D("-99999"), D("-9999999999999")),
      (2147483647, -2147483648, 32767, 255, 1, 0, D("9999999999999.99"), D("0.99999999"),
       D("99999"), D("9999999999999")),
      (0, 0, 0, 0, 0, 0, D("0.01"), D("0.00000001"), D("0"), D("1"))]),
    ("CREATE TABLE TEXTS (C CHAR(10), C1 CHAR, CV CHARACTER VARYING(20), V VARCHAR(255), "
     "W VARCHAR(1000), T TEXT, LV LONGVARCHAR(300), CL CLOB, DT DATE, "
     "PRIMARY KEY (C, DT), UNIQUE (V))",
     [("C", "VARCHAR", 10, 0), ("C1", "VARCHAR", 1, 0), ("CV", "VARCHAR", 20, 0),
      ("V", "VARCHAR", 255, 0), ("W", "VARCHAR", 1008, 0), ("T", "VARCHAR", 4096, 0),
      ("LV", "VARCHAR", 304, 0), ("CL", "VARCHAR", 4096, 0), ("DT", "DATE", 10, 0)],
     [("abcdefghij", "x", "it's \"quoted\"", "v" * 255, "w" * 1000, LONG, "l" * 300, "c",
       datetime.date(1, 1, 1)),
      ("A", "Y", "", "w", "", "", "", "", datetime.date(2737, 11, 12)),
      ("a", None, None, None, None, None, None, None, datetime.date(2024, 2, 29))]),
    ("CREATE TABLE IF NOT EXISTS CONS (K INT NULL UNIQUE, L VARCHAR(4) DEFAULT '', "
     "M DECIMAL(4,1) DEFAULT 0, O VARCHAR(3) DEFAULT NULL, CONSTRAINT PK PRIMARY KEY (M))",
     [("K", "DECIMAL", 12, 0), ("L", "VARCHAR", 4, 0), ("M", "DECIMAL", 6, 2),
      ("O", "VARCHAR", 3, 0)],
     [(1, "ab", D("-999.9"), "x"), (2, "cd", D("999.9"), None)]),
    # Refusals.
    ("CREATE TABLE R (A BIGINT)", "HYC00", "column A: BIGINT needs 19 digits"),
    ("CREATE TABLE R (A DOUBLE PRECISION)", "HYC00", "column A: DOUBLE is binary floating point"),
    ("CREATE TABLE R (A FLOAT)", "HYC00", "column A: FLOAT is binary floating point"),
    ("CREATE TABLE R (A REAL)", "HYC00", "column A: REAL is binary floating point"),
    ("CREATE TABLE R (A DECIMAL(15,1))", "HYC00", "at most 13 before the point and 8 after"),
    ("CREATE TABLE R (A DECIMAL(12,9))", "HYC00", "at most 13 before the point and 8 after"),
    ("CREATE TABLE R (A TIMESTAMP)", "HYC00", "column A: TIMESTAMP has no DataFlex field"),
    ("CREATE TABLE R (A TIME)", "HYC00", "column A: TIME has no DataFlex field"),
    ("CREATE TABLE R (A BLOB)", "HYC00", "column A: LONGVARBINARY has no faithful form"),
    ("CREATE TABLE R (A VARBINARY(8))", "HYC00", "column A: VARBINARY has no faithful form"),
    ("CREATE TABLE R (A VARCHAR(16383))", "HYC00", "column A: a length of 16383 is over the 16382"),
    ("CREATE TABLE R (A INT NOT NULL)", "HYC00", "column A: NOT NULL cannot be kept"),
    ("CREATE TABLE R (A INT DEFAULT 5)", "HYC00", "column A: DEFAULT 5 cannot be kept"),
    ("CREATE TABLE R (A CHAR(2) DEFAULT 'x')", "HYC00", "column A: DEFAULT x cannot be kept"),
    ("CREATE TABLE R (A TEXT PRIMARY KEY)", "HYC00", "column A is a DataFlex text or binary"),
    ("CREATE TABLE R (A INT, PRIMARY KEY (B))", "HYC00", "PRIMARY KEY: no column B"),
    ("CREATE TABLE R (A INT PRIMARY KEY, B INT, PRIMARY KEY (B))", "HYC00", "two PRIMARY KEYs"),
    ("CREATE TABLE R (A INT, a INT)", "HYC00", "column a is defined twice"),
    ("CREATE TABLE R (\"A B\" INT)", "HYC00", "column 'A B': a DataFlex field name"),
    ("CREATE TABLE \"R 2\" (A INT)", "HYC00", "'R 2' cannot name a DataFlex table"),
    ("CREATE TABLE R (A CHAR(255), B CHAR(2), PRIMARY KEY (A, B))", "HYC00",
     "R: index 1 key longer than 256 bytes"),
    ("CREATE TABLE CUSTOMER (A INT)", "42S01", "Table already exists: CUSTOMER"),
    ("CREATE TABLE R (A NOSUCHTYPE)", "42000", "No such type: NOSUCHTYPE"),
    ("DROP TABLE NOSUCH", "42S02", "Table not found: NOSUCH"),
]


def create_cases(lab, pyodbc):
    conn = pyodbc.connect(lab.dsn, autocommit=True)
    cur = conn.cursor()
    original = before = lab.listed()
    for case in CASES:
        sql = case[0]
        if isinstance(case[1], str):
            state, piece = case[1], case[2]
            try:
                cur.execute(sql)
                fail("%s: no error" % sql)
            except pyodbc.Error as e:
                if e.args[0] != state or piece not in e.args[1]:
                    fail("%s: %s" % (sql, e))
            if lab.listed() != before:
                fail("%s left the file list changed: %s" % (sql, lab.listed()))
            continue
        columns, rows = case[1], case[2]
        cur.execute(sql)
        table = sql.split("(")[0].split()[-1]
        before = lab.listed()
        lab.check(table)
        if lab.dump(table) != [",".join(c[0] for c in columns)]:
            fail("%s: dump of the empty table: %s" % (sql, lab.dump(table)))
        got = [(r.column_name, r.type_name, r.column_size, r.decimal_digits or 0)
               for r in cur.columns(table=table) if r.column_name != "RECORD_NUMBER"]
        if got != columns:
            fail("%s: SQLColumns %s" % (sql, got))
        names = [c[0] for c in columns]
        marks = ",".join("?" * len(names))
        for row in rows:
            cur.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ",".join(names), marks), *row)
        read = [tuple(r)[1:] for r in cur.execute("SELECT * FROM %s" % table).fetchall()]
        want = [tuple(v if v != "" else None for v in row) for row in rows]
        if read != want:
            fail("%s: rows read back\n%s\nwanted\n%s" % (sql, read, want))
        lab.check(table)
        if len(lab.dump(table)) != len(rows) + 1:
            fail("%s: dump %s" % (sql, lab.dump(table)))
        # The keys are unique indexes: a second row with the first's key is refused.
        try:
            cur.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ",".join(names), marks), *rows[0])
            fail("%s: a duplicate key was stored" % sql)
        except pyodbc.Error as e:
            if "Duplicate" not in e.args[1]:
                fail("%s: duplicate key: %s" % (sql, e))
        indexes = {}
        for r in cur.statistics(table):
            if r.index_name is not None:
                indexes.setdefault(r.index_name, []).append(r.column_name)
                if r.non_unique:
                    fail("%s: index %s not unique" % (sql, r.index_name))
        keys = [r.column_name for r in cur.primaryKeys(table)]
        if table == "NUMS" and (indexes.get("INDEX1") != ["I"] or keys != ["RECORD_NUMBER"]):
            fail("NUMS: indexes %s, primary key %s" % (indexes, keys))
        if table == "TEXTS" and (indexes.get("INDEX1") != ["C", "DT"]
                                 or indexes.get("INDEX2") != ["V"]):
            fail("TEXTS: indexes %s" % indexes)
        if table == "CONS" and (indexes.get("INDEX1") != ["M"] or indexes.get("INDEX2") != ["K"]):
            fail("CONS: indexes %s" % indexes)
    # IF NOT EXISTS on a table that exists changes nothing.
    cur.execute("CREATE TABLE IF NOT EXISTS NUMS (X INT)")
    if len(cur.execute("SELECT * FROM NUMS").fetchall()) != 3:
        fail("CREATE TABLE IF NOT EXISTS changed NUMS")
    if sorted(t.table_name for t in cur.tables()) != sorted(original + ["NUMS", "TEXTS", "CONS"]):
        fail("SQLTables: %s" % [t.table_name for t in cur.tables()])
    for table in ("NUMS", "TEXTS", "CONS"):
        cur.execute("DROP TABLE %s" % table)
    cur.execute("DROP TABLE IF EXISTS NUMS")
    if lab.listed() != original:
        fail("after DROP: %s" % lab.listed())
    left = [n for n in os.listdir(lab.db) if n.split(".")[0].upper() in ("NUMS", "TEXTS", "CONS")]
    if left:
        fail("files left after DROP: %s" % left)
    lab.check()
    conn.close()


def two_connections(lab, pyodbc):
    a = pyodbc.connect(lab.dsn, autocommit=True)
    b = pyodbc.connect(lab.dsn, autocommit=True)
    b.cursor().execute("SELECT COUNT(*) FROM CUSTOMER").fetchall()  # b has read the file list
    a.cursor().execute("CREATE TABLE SHARED (ID INT PRIMARY KEY, NAME VARCHAR(20))")
    bc = b.cursor()
    bc.execute("INSERT INTO SHARED (ID, NAME) VALUES (1, 'from b')")
    if "SHARED" not in [t.table_name for t in bc.tables()]:
        fail("the other connection's catalog lacks the new table")
    reader = a.cursor()
    reader.execute("SELECT * FROM SHARED")
    reader.fetchone()
    try:
        bc.execute("DROP TABLE SHARED")
        fail("DROP of a table another connection reads succeeded")
    except pyodbc.Error as e:
        if e.args[0] != "HY000" or "Table in use: SHARED" not in e.args[1]:
            fail("DROP while open: %s" % e)
    reader.close()
    a.close()
    bc.execute("DROP TABLE SHARED")
    b.close()
    lab.check()


# A client that creates, fills and drops tables without end, for killing.
CHURN = r'''
import pyodbc, sys
c = pyodbc.connect(sys.argv[1], autocommit=True)
cur = c.cursor()
n = 0
while True:
    n += 1
    cur.execute("CREATE TABLE IF NOT EXISTS CHURN (ID INT PRIMARY KEY, NAME VARCHAR(40), NOTE TEXT)")
    cur.execute("INSERT INTO CHURN (ID, NAME) VALUES (?, 'x')", n)
    cur.execute("DROP TABLE CHURN")
'''


def killed_clients(lab, pyodbc):
    before = lab.listed()
    for delay in (0.15, 0.3, 0.45, 0.6, 0.8, 1.0):
        child = subprocess.Popen([sys.executable, "-c", CHURN, lab.dsn])
        time.sleep(delay)
        if child.poll() is not None:
            fail("the churning client ended: %s" % child.returncode)
        child.send_signal(signal.SIGKILL)
        child.wait()
        # Whole or gone: a listed CHURN passes check.
        listed = lab.listed()
        if "CHURN" in listed:
            lab.check("CHURN")
        # The next connection works: it settles what was left, then makes
        # and drops the table itself.
        conn = pyodbc.connect(lab.dsn, autocommit=True)
        cur = conn.cursor()
        cur.execute("DROP TABLE IF EXISTS CHURN")
        cur.execute("CREATE TABLE CHURN (ID INT PRIMARY KEY)")
        cur.execute("INSERT INTO CHURN (ID) VALUES (1)")
        cur.execute("DROP TABLE CHURN")
        conn.close()
        left = [n for n in os.listdir(lab.db) if n.lower().startswith("churn.")
                or n.lower().startswith("filelist.cfg.")]
        if left or lab.listed() != before:
            fail("after a kill at %.2f s: files %s, list %s" % (delay, left, lab.listed()))
    lab.check()


PERL = r'''
use DBI;
my $db = DBI->connect("dbi:ODBC:" . shift, "", "", {RaiseError => 1, PrintError => 0});
$db->do("CREATE TABLE PERL_DBD_TEST (COL_A SMALLINT PRIMARY KEY, COL_B VARCHAR(60), COL_C TEXT, COL_D DATE)");
my $st = $db->prepare("INSERT INTO PERL_DBD_TEST (COL_A, COL_B, COL_C, COL_D) VALUES (?, ?, ?, ?)");
$st->execute(1, "foo", "x" x 3000, "1998-05-13");
$st->execute(-32768, "bar", "", undef);
my $rows = $db->selectall_arrayref("SELECT COL_A, COL_B, COL_C, COL_D FROM PERL_DBD_TEST ORDER BY COL_A");
for my $r (@$rows) {
  $r->[2] = length($r->[2] // "");
  print join("|", map { defined $_ ? $_ : "" } @$r), "\n";
}
$db->do("DROP TABLE PERL_DBD_TEST");
'''


def perl_client(lab):
    done = subprocess.run(["perl", "-e", PERL, lab.dsn], capture_output=True, text=True)
    if done.returncode != 0:
        fail("DBD::ODBC: %s" % done.stderr[-2000:])
    if done.stdout.splitlines() != ["-32768|bar|0|", "1|foo|3000|1998-05-13"]:
        fail("DBD::ODBC read %r" % done.stdout)
    if "PERL_DBD_TEST" in lab.listed():
        fail("DBD::ODBC's table was not dropped")


def main():
    import pyodbc

    root = tempfile.mkdtemp(prefix="e2e-ddl-")
    try:
        lab = e2e_lab.from_environment(root, kind=Lab)
        create_cases(lab, pyodbc)
        two_connections(lab, pyodbc)
        killed_clients(lab, pyodbc)
        perl_client(lab)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()
