"""Runs SELECTs through unixODBC with real clients on the sample database
made with dftool: isql in batch mode and pyodbc with its default settings
(text fetched as SQL_C_WCHAR). Exit status 0 on success, 1 on a failure."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_lab import DRIVER_NAME, fail, from_environment  # noqa: E402,F401


def main():
    lab = tempfile.mkdtemp(prefix="e2e-select-")
    try:
        db = from_environment(lab, "sel_dsn").db

        # isql: one query in batch mode, fields delimited by '|'.
        query = "SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE COUNTRY = 'IT'\n"
        out = subprocess.run(["isql", "-b", "-d|", "sel_dsn"], input=query, text=True,
                             capture_output=True)
        if out.returncode != 0:
            fail("isql: %s %s" % (out.stdout, out.stderr))
        lines = [l.rstrip() for l in out.stdout.splitlines() if l.strip()]
        rows = [tuple(f.strip() for f in l.split("|")) for l in lines]
        if rows != [("107", "Rome"), ("111", "Rome"), ("114", "Rome")]:
            fail("isql rows: %r" % out.stdout)
        print("isql:", rows)

        import pyodbc

        cn = pyodbc.connect("DSN=sel_dsn", autocommit=True)
        cur = cn.cursor()
        cur.execute("SELECT CUSTOMER_ID, NAME, SINCE, CREDIT_LIMIT FROM CUSTOMER "
                    "WHERE CUSTOMER_ID IN (108, 116)")
        names = [d[0] for d in cur.description]
        if names != ["CUSTOMER_ID", "NAME", "SINCE", "CREDIT_LIMIT"]:
            fail("pyodbc description: %r" % (cur.description,))
        got = [(int(r[0]), r[1].rstrip(), r[2] and r[2].isoformat(), float(r[3]))
               for r in cur.fetchall()]
        want = [(108, "Garc\u00eda SA", "2021-02-24", 0.0), (116, "O'Brien Ltd", None, 0.0)]
        if got != want:
            fail("pyodbc rows: %r" % got)
        print("pyodbc:", got)
        cur.execute("SELECT C.NAME, O.ORDER_ID FROM CUSTOMER C, ORDERS O"
                    " WHERE C.CUSTOMER_ID = O.CUSTOMER_ID AND C.COUNTRY = 'IT'")
        got = [(r[0].rstrip(), int(r[1])) for r in cur.fetchall()]
        if got != [("Jensen ApS", 5027)]:
            fail("join rows: %r" % got)
        print("pyodbc join:", got)
        cn.close()
    finally:
        shutil.rmtree(lab, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
