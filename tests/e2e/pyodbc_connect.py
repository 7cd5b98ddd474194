"""Connects through pyodbc (unixODBC, wide-character calls) with
DRIVER=..;DBQ=.. and with a data source, reads driver information, and checks
what a failed login reports. Exit status 0 on success, 77 when the inputs are
missing (reported as skipped), 1 on a failure."""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

DRIVER_NAME = "DataFlex Driver (32 Bit)"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def main():
    samples = os.environ.get("DF_SAMPLES_DIR", "")
    made = os.environ.get("DF_SAMPLE_DB", "")
    driver = os.environ.get("DF_DRIVER_PATH")
    if not driver:
        fail("DF_DRIVER_PATH not set")
    # A shared sample, else the database of the project's sample script.
    sample = os.path.join(samples, "dataflex", "ferroflex-devdata")
    if not os.path.exists(os.path.join(sample, "filelist.cfg")):
        sample = made
    if not os.path.exists(os.path.join(sample, "filelist.cfg")):
        fail("no database: neither DF_SAMPLES_DIR nor DF_SAMPLE_DB holds one")

    lab = tempfile.mkdtemp(prefix="e2e-pyodbc-")
    try:
        etc = os.path.join(lab, "etc")
        db = os.path.join(lab, "db")
        os.makedirs(etc)
        copy_database(sample, db)
        with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\n" % (DRIVER_NAME, driver))
        open(os.path.join(etc, "odbc.ini"), "w").close()
        with open(os.path.join(etc, "user-odbc.ini"), "w") as f:
            f.write("[py_dsn]\nDriver = %s\nDBQ = %s\n" % (DRIVER_NAME, db))
        # The Driver Manager reads these on every connect; set them before
        # the module is loaded all the same.
        os.environ["ODBCSYSINI"] = etc
        os.environ["ODBCINI"] = os.path.join(etc, "user-odbc.ini")
        os.environ.pop("ODBCSEARCH", None)
        os.environ.pop("DFPATH", None)

        import pyodbc

        for connection_string in ("DRIVER={%s};DBQ=%s" % (DRIVER_NAME, db), "DSN=py_dsn"):
            try:
                cn = pyodbc.connect(connection_string, autocommit=True)
            except pyodbc.Error as e:
                fail("connect %r: %s" % (connection_string, e))
            driver_name = cn.getinfo(pyodbc.SQL_DRIVER_NAME)
            dbms_name = cn.getinfo(pyodbc.SQL_DBMS_NAME)
            driver_ver = cn.getinfo(pyodbc.SQL_DRIVER_VER)
            print(connection_string, "->", driver_name, "|", dbms_name, "|", driver_ver)
            if not driver_name:
                fail("SQL_DRIVER_NAME is empty")
            if dbms_name != "DataFlex [Zt]":
                fail("SQL_DBMS_NAME is %r" % dbms_name)
            # The version keys are unset: 03.50, or 02.10 when the Driver
            # Manager asked SQL_DRIVER_ODBC_VER first (the two share them).
            if driver_ver not in ("03.50.0000", "02.10.0000"):
                fail("SQL_DRIVER_VER is %r" % driver_ver)
            cn.close()

        bad = "DRIVER={%s};DBQ=%s;UID=ADMIN;PWD=wrong" % (DRIVER_NAME, db)
        try:
            pyodbc.connect(bad, autocommit=True).close()
            fail("a wrong password connected")
        except pyodbc.Error as e:
            text = " ".join(str(a) for a in e.args)
            print("failed login ->", text)
            if "[Velmora] Invalid User Name." not in text or "10035" not in text:
                fail("unexpected diagnostic for a wrong password: %r" % text)
            if "wrong" in text:
                fail("the password shows in the diagnostic")
    finally:
        shutil.rmtree(lab, ignore_errors=True)
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
