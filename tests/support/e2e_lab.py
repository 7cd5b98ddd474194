"""The unixODBC lab of the Python end-to-end tests: private ini files naming
the driver under test (ODBCSYSINI/ODBCINI point at them, in this process's
environment) and the project's sample database made with dftool, in a folder
of the caller's."""

import os
import subprocess
import sys

DRIVER_NAME = "DataFlex Driver (32 Bit)"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


class Lab:
    """`dsn_name`, when given, is a data source of the user ini file naming
    the database; `dsn` is always a connection string without one."""

    def __init__(self, root, driver, dftool, script, dsn_name=None):
        self.dftool = dftool
        self.etc = os.path.join(root, "etc")
        os.makedirs(self.etc)
        self.db = os.path.join(root, "db")
        subprocess.run(["sh", script, self.db, dftool], check=True, capture_output=True)
        with open(os.path.join(self.etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\n" % (DRIVER_NAME, driver))
        with open(os.path.join(self.etc, "odbc.ini"), "w") as f:
            if dsn_name:
                f.write("[%s]\nDriver = %s\nDBQ = %s\n" % (dsn_name, DRIVER_NAME, self.db))
        os.environ["ODBCSYSINI"] = self.etc
        os.environ["ODBCINI"] = os.path.join(self.etc, "odbc.ini")
        os.environ["XDG_STATE_HOME"] = os.path.join(root, "state")
        os.environ.pop("ODBCSEARCH", None)
        os.environ.pop("DFPATH", None)
        self.dsn = "DRIVER={%s};DBQ=%s" % (DRIVER_NAME, self.db)

    def tool(self, *args):
        return subprocess.run([self.dftool, *args], capture_output=True, text=True,
                              errors="replace")

    def check(self, *tables):
        done = self.tool("check", self.db, *tables)
        if done.returncode != 0:
            fail("dftool check %s: %s %s" % (tables, done.stdout[-2000:], done.stderr[-2000:]))


def from_environment(root, dsn_name=None, kind=None):
    """A lab (of class `kind`, a Lab by default) with the driver, dftool and sample script the test's environment
    names (DF_DRIVER_PATH, DFTOOL_PATH, DF_SAMPLE_SCRIPT)."""
    driver = os.environ.get("DF_DRIVER_PATH")
    dftool = os.environ.get("DFTOOL_PATH")
    script = os.environ.get("DF_SAMPLE_SCRIPT")
    if not (driver and dftool and script):
        fail("DF_DRIVER_PATH, DFTOOL_PATH or DF_SAMPLE_SCRIPT not set")
    return (kind or Lab)(root, driver, dftool, script, dsn_name)
