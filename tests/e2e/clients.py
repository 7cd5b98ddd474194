"""Real ODBC clients through unixODBC on DataFlex databases: isql and iusql
in batch mode, pyodbc with its default settings (text fetched and sent as
SQL_C_WCHAR) and Perl DBI with DBD::ODBC. Each runs the same table of
queries and must get the expected rows, under both presentations of the
driver (driver key UseODBCCompatibility on and off). The database made by
the project's sample script carries García (í in the table's OEM code
page); the car dealership sample carries grün. Exit status 0 on success, 1
on a failure."""

import datetime
import decimal
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

DRIVER_NAME = "DataFlex Driver (32 Bit)"

# (data source, query, expected rows: each a tuple of texts, NULL as "").
QUERIES = [
    ("sel", "SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE COUNTRY = 'IT'",
     [("107", "Rome"), ("111", "Rome"), ("114", "Rome")]),
    ("sel", "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID = 108",
     [("108", "Garc\u00eda SA")]),
    ("sel", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = 'Garc\u00eda SA'", [("108",)]),
    ("sel", "SELECT CUSTOMER_ID, SINCE, CREDIT_LIMIT FROM CUSTOMER "
            "WHERE CUSTOMER_ID IN (105, 111)",
     [("105", "", "500.00"), ("111", "2000-12-21", "1500.50")]),
    ("sel", "SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE 'baker%' OR CITY = 'Prague'",
     [("102",), ("129",)]),
    ("sel", "SELECT ORDER_ID, {fn UCASE(STATUS)} FROM ORDERS WHERE ORDER_ID <= 5001",
     [("5000", "PAID"), ("5001", "PAID")]),
    ("sel", "SELECT NAME FROM CUSTOMER WHERE CITY = 'Nowhere'", []),
    ("car", "SELECT CarId, Model, Color FROM cars WHERE CarId = 10007",
     [("10007", "Alfa", "gr\u00fcn")]),
    ("car", "SELECT Model FROM cars WHERE Color = 'gr\u00fcn'", [("Alfa",)]),
]


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def text(value):
    """A value as the tables above write it."""
    if value is None:
        return ""
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return "%s" % value
    if isinstance(value, float):
        return "%.2f" % value
    return str(value).rstrip()


def run(args, query, env):
    done = subprocess.run(args, input=(query + "\n").encode("utf-8"), capture_output=True,
                          env=env)
    if done.returncode != 0:
        fail("%s: %s %s" % (args[0], done.stdout, done.stderr))
    return done.stdout


def lines_to_rows(out, encoding):
    rows = []
    for line in out.decode(encoding).splitlines():
        if line.strip():
            rows.append(tuple(f.strip() for f in line.split("|")))
    return rows


def isql(dsn, query, env):
    return lines_to_rows(run(["isql", "-b", "-d|", dsn], query, env), "utf-8")


def isql3(dsn, query, env):
    return lines_to_rows(run(["isql", "-3", "-b", "-d|", dsn], query, env), "utf-8")


def iusql(dsn, query, env):
    # iusql fetches SQL_C_WCHAR and prints each character as one byte. It
    # widens the bytes of the statement text with their sign (0xC3 becomes
    # U+FFC3), so it is given only statements in ASCII.
    if any(ord(c) >= 0x80 for c in query):
        return None
    if "ASAN_OPTIONS" in env:
        # Under a sanitized driver the sanitizer is preloaded into iusql too,
        # whose own strncpy of overlapping buffers it would stop.
        env = dict(env)
        env["ASAN_OPTIONS"] += ":replace_str=0"
    return lines_to_rows(run(["iusql", "-b", "-d|", dsn], query, env), "latin-1")


PERL = r'''
use DBI;
my $db = DBI->connect("dbi:ODBC:" . shift, "", "", {RaiseError => 1, PrintError => 0});
my $st = $db->prepare(join("", <STDIN>));
$st->execute;
while (my @r = $st->fetchrow_array) {
  print join("|", map { defined $_ ? $_ : "" } @r), "\n";
}
'''


def perl(dsn, query, env):
    return lines_to_rows(run(["perl", "-e", PERL, dsn], query, env), "utf-8")


def pyodbc_rows(dsn, query, env):
    import pyodbc

    cn = pyodbc.connect("DSN=" + dsn, autocommit=True)
    try:
        return [tuple(text(v) for v in r) for r in cn.cursor().execute(query).fetchall()]
    finally:
        cn.close()


def numeric_equal(got, want):
    if got == want:
        return True
    try:
        return decimal.Decimal(got) == decimal.Decimal(want)
    except (decimal.InvalidOperation, ValueError):
        return False


def same(got, want):
    return len(got) == len(want) and all(
        len(g) == len(w) and all(numeric_equal(a, b) for a, b in zip(g, w))
        for g, w in zip(got, want))


def main():
    driver = os.environ.get("DF_DRIVER_PATH")
    dftool = os.environ.get("DFTOOL_PATH")
    script = os.environ.get("DF_SAMPLE_SCRIPT")
    collate = os.environ.get("DF_COLLATE_CFG")
    if not (driver and dftool and script and collate):
        fail("DF_DRIVER_PATH, DFTOOL_PATH, DF_SAMPLE_SCRIPT or DF_COLLATE_CFG not set")
    cars = os.path.join(os.environ.get("DF_SAMPLES_DIR", ""), "dataflex", "cardealership-df20")
    queries = QUERIES
    if not os.path.isdir(cars):
        print("NOTE: %s not found: the grün queries of the car dealership sample are not run"
              % cars)
        queries = [q for q in QUERIES if q[0] != "car"]
    lab = tempfile.mkdtemp(prefix="e2e-clients-")
    try:
        etc = os.path.join(lab, "etc")
        os.makedirs(etc)
        sel = os.path.join(lab, "sel")
        subprocess.run(["sh", script, sel, dftool], check=True, stdout=subprocess.DEVNULL)
        car = os.path.join(lab, "car")
        if os.path.isdir(cars):
            copy_database(cars, car)
            shutil.copy(collate, os.path.join(car, "collate.cfg"))
        open(os.path.join(etc, "odbc.ini"), "w").close()
        with open(os.path.join(etc, "user-odbc.ini"), "w") as f:
            f.write("[sel]\nDriver = %s\nDBQ = %s\n\n" % (DRIVER_NAME, sel))
            f.write("[car]\nDriver = %s\nDBQ = %s\n" % (DRIVER_NAME, car))
        env = dict(os.environ)
        env.update(ODBCSYSINI=etc, ODBCINI=os.path.join(etc, "user-odbc.ini"), LC_ALL="C.UTF-8")
        for key in ("ODBCSEARCH", "DFPATH"):
            env.pop(key, None)
        os.environ.clear()
        os.environ.update(env)
        clients = [("isql", isql), ("isql -3", isql3), ("iusql", iusql), ("pyodbc", pyodbc_rows),
                   ("perl DBD::ODBC", perl)]
        for compatibility in ("Yes", "No"):
            with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
                f.write("[%s]\nDriver = %s\nFileUsage = 1\nUseODBCCompatibility = %s\n"
                        % (DRIVER_NAME, driver, compatibility))
            for name, client in clients:
                if name == "pyodbc" and compatibility == "No":
                    # The flag is read once per process: pyodbc runs again
                    # in a process of its own.
                    continue
                ran = 0
                for dsn, query, want in queries:
                    got = client(dsn, query, env)
                    if got is None:
                        continue
                    ran += 1
                    if not same(got, want):
                        fail("%s, UseODBCCompatibility=%s, %s: %r, expected %r"
                             % (name, compatibility, query, got, want))
                print("%s, UseODBCCompatibility=%s: %d queries" % (name, compatibility, ran))
        # pyodbc once more under the other presentation, in a new process.
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--pyodbc-only"],
                              env=env, capture_output=True, text=True)
        print(done.stdout, end="")
        if done.returncode != 0:
            fail("pyodbc, UseODBCCompatibility=No: %s %s" % (done.stdout, done.stderr))
    finally:
        shutil.rmtree(lab, ignore_errors=True)
    print("ok")


def pyodbc_only():
    queries = QUERIES
    if not os.path.isdir(os.path.join(os.environ["ODBCSYSINI"], "..", "car")):
        queries = [q for q in QUERIES if q[0] != "car"]
    for dsn, query, want in queries:
        got = pyodbc_rows(dsn, query, os.environ)
        if not same(got, want):
            fail("%s: %r, expected %r" % (query, got, want))
    print("pyodbc, UseODBCCompatibility=No: %d queries" % len(queries))


if __name__ == "__main__":
    if sys.argv[1:] == ["--pyodbc-only"]:
        pyodbc_only()
    else:
        main()
