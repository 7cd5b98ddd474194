"""Block operations through unixODBC on a private copy of the sample database
made with dftool: pyodbc's fast_executemany sends 10,000 rows as one array of
parameters (with a duplicate key in the middle, in auto-commit mode and in a
transaction rolled back and committed), fetchmany reads them back, and Perl
DBD::ODBC's execute_array runs its native array path; `dftool check` after
each. Exit status 0 on success."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_lab import DRIVER_NAME, Lab, fail, from_environment  # noqa: E402,F401
ROWS = 10000


def count(cur, table):
    return cur.execute("SELECT COUNT(*) FROM %s" % table).fetchone()[0]


def fast_executemany(lab, pyodbc):
    con = pyodbc.connect(lab.dsn, autocommit=True)
    cur = con.cursor()
    cur.execute("CREATE TABLE BULK (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))")
    rows = [(i, "name-%d" % i) for i in range(1, ROWS + 1)]
    bad = list(rows)
    bad[ROWS // 2] = (1, "duplicate")  # the key of the first row again
    cur.fast_executemany = True
    # Auto-commit: every set but the duplicate stays; the failure is a warning
    # with the set's row number, the others went on.
    cur.executemany("INSERT INTO BULK (ID, NAME) VALUES (?, ?)", bad)
    if count(cur, "BULK") != ROWS - 1:
        fail("auto-commit array kept %d rows" % count(cur, "BULK"))
    lab.check()
    cur.execute("DELETE FROM BULK")
    # A transaction: rolled back, nothing stays; committed, every row.
    con.autocommit = False
    cur.fast_executemany = True
    cur.executemany("INSERT INTO BULK (ID, NAME) VALUES (?, ?)", rows)
    con.rollback()
    if count(cur, "BULK") != 0:
        fail("a rolled-back array left %d rows" % count(cur, "BULK"))
    cur.executemany("INSERT INTO BULK (ID, NAME) VALUES (?, ?)", rows)
    con.commit()
    con.autocommit = True
    if count(cur, "BULK") != ROWS:
        fail("a committed array kept %d rows" % count(cur, "BULK"))
    # fetchmany reads them back in blocks, the same rows as one by one.
    cur.arraysize = 1000
    cur.execute("SELECT ID, NAME FROM BULK ORDER BY ID")
    got = []
    while True:
        block = cur.fetchmany()
        if not block:
            break
        got.extend(tuple(r) for r in block)
    if got != rows:
        fail("fetchmany read %d rows, first differing %r" %
             (len(got), next((g for g, r in zip(got, rows) if g != r), None)))
    # UPDATE and DELETE through arrays count every set's rows.
    cur.executemany("UPDATE BULK SET NAME = ? WHERE ID = ?", [("u", 1), ("u", 2), ("u", 99999)])
    if cur.execute("SELECT COUNT(*) FROM BULK WHERE NAME = 'u'").fetchone()[0] != 2:
        fail("array UPDATE")
    cur.executemany("DELETE FROM BULK WHERE ID = ?", [(i,) for i in range(1, 101)])
    if count(cur, "BULK") != ROWS - 100:
        fail("array DELETE left %d rows" % count(cur, "BULK"))
    con.close()
    lab.check()


PERL = r'''
use strict; use warnings; use DBI;
my $db = DBI->connect("dbi:ODBC:" . $ARGV[0], "", "", {RaiseError => 0, PrintError => 0, AutoCommit => 1});
die $DBI::errstr unless $db;
$db->do("CREATE TABLE PERL_ARRAY (ID INTEGER PRIMARY KEY, NAME VARCHAR(20))") or die $db->errstr;
my $st = $db->prepare("INSERT INTO PERL_ARRAY (ID, NAME) VALUES (?, ?)");
my @ids = (1 .. 500); my @names = map { "p$_" } @ids;
$ids[250] = 1;  # a duplicate key
my @status;
my $done = $st->execute_array({ArrayTupleStatus => \@status}, \@ids, \@names);
my @failed = grep { ref $status[$_] } 0 .. $#status;
print "failed=@failed\n";
my ($n) = $db->selectrow_array("SELECT COUNT(*) FROM PERL_ARRAY");
print "rows=$n\n";
$db->do("DROP TABLE PERL_ARRAY");
'''


def perl_client(lab):
    done = subprocess.run(["perl", "-e", PERL, lab.dsn], capture_output=True, text=True,
                          env=dict(os.environ, DBI_TRACE="0"))
    if done.returncode != 0:
        fail("DBD::ODBC: %s" % done.stderr[-2000:])
    if done.stdout.splitlines() != ["failed=250", "rows=499"]:
        fail("DBD::ODBC execute_array: %r %r" % (done.stdout, done.stderr[-2000:]))
    lab.check()


def main():
    import pyodbc

    root = tempfile.mkdtemp(prefix="e2e-block-")
    try:
        lab = from_environment(root)
        fast_executemany(lab, pyodbc)
        perl_client(lab)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()
