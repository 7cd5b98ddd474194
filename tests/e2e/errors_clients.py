"""pyodbc with its default settings raises the exception class that goes with
each failure's SQLSTATE (and sees no procedures; DBI lists tables and keys): a duplicate key is an IntegrityError, a missing
table or column a ProgrammingError, division by zero a DataError. On the
sample database made with dftool. Exit status 0 on success, 1 on a failure."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_lab import DRIVER_NAME, fail, from_environment  # noqa: E402,F401

CASES = [
    ("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (100, 'Twin')", "IntegrityError", "23000"),
    ("SELECT * FROM NO_SUCH_TABLE", "ProgrammingError", "42S02"),
    ("SELECT NO_SUCH_COLUMN FROM CUSTOMER", "ProgrammingError", "42S22"),
    ("SELECT FROM WHERE", "ProgrammingError", "42000"),
    ("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID / 0 = 1", "DataError", "22012"),
]


def main():
    lab = tempfile.mkdtemp(prefix="e2e-errors-")
    try:
        db = from_environment(lab).db
        import pyodbc

        cur = pyodbc.connect("DRIVER={%s};DBQ=%s" % (DRIVER_NAME, db)).cursor()
        for statement, name, state in CASES:
            try:
                cur.execute(statement)
                cur.fetchall()
            except pyodbc.Error as e:
                if type(e).__name__ != name or e.args[0] != state:
                    fail("%s: %s %r, expected %s %s" % (statement, type(e).__name__, e.args,
                                                       name, state))
            else:
                fail("%s: no error" % statement)
        print("pyodbc:", len(CASES), "failures raise their classes")

        # What generic tools ask of the catalog: no procedures (an empty list,
        # not an error), the tables, and each table's key.
        if cur.procedures().fetchall() != [] or cur.procedureColumns().fetchall() != []:
            fail("procedures() listed something")
        cur.connection.close()
        env = dict(os.environ)
        perl = r"""
use DBI;
my $db = DBI->connect("dbi:ODBC:DRIVER={%s};DBQ=%s", "", "", {RaiseError => 1, PrintError => 0});
my $t = $db->table_info(undef, undef, "%%", "TABLE")->fetchall_arrayref({});
print "table|$_->{TABLE_NAME}\n" for @$t;
my @k = $db->primary_key(undef, undef, "CUSTOMER");
print "key|@k\n";
""" % (DRIVER_NAME, db)
        done = subprocess.run(["perl", "-e", perl], capture_output=True, text=True, env=env)
        if done.returncode != 0:
            fail("perl: %s %s" % (done.stdout, done.stderr))
        lines = done.stdout.splitlines()
        if sorted(l for l in lines if l.startswith("table|")) != ["table|CUSTOMER", "table|ORDERS"]:
            fail("DBI table_info: %r" % lines)
        if "key|RECORD_NUMBER" not in lines:
            fail("DBI primary_key_info: %r" % lines)
        print("catalog: procedures empty, DBI table_info and primary_key_info")
    finally:
        shutil.rmtree(lab, ignore_errors=True)


if __name__ == "__main__":
    main()
