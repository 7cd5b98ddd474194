"""Changes through unixODBC with pyodbc (default settings): INSERT, UPDATE and
DELETE on the sample database made with dftool and on copies of the real
sample databases, each checked against the same change applied to a SQLite
copy of the rows, and `dftool check` afterwards; a rolled-back transaction
leaves the files byte for byte as they were; a client killed in the middle
of a transaction leaves only what it committed; two clients changing one
table lose nothing; users and rights by statement, user and result, then
what each user may do after a new login. With the argument "samples", only
the copies of the real sample databases (exit status 77, reported as
skipped, when DF_SAMPLES_DIR holds none). Exit status 0 on success."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "oracle"))
import dforacle  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

DRIVER_NAME = "DataFlex Driver (32 Bit)"


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


class Lab:
    def __init__(self, root, driver, dftool):
        self.root = root
        self.driver = driver
        self.dftool = dftool
        self.etc = os.path.join(root, "etc")
        os.makedirs(self.etc)
        with open(os.path.join(self.etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\nTracingOn = Yes\n" % (DRIVER_NAME, driver))
        open(os.path.join(self.etc, "odbc.ini"), "w").close()
        self.user_ini = os.path.join(self.etc, "user-odbc.ini")
        open(self.user_ini, "w").close()
        os.environ["ODBCSYSINI"] = self.etc
        os.environ["ODBCINI"] = self.user_ini
        os.environ["XDG_STATE_HOME"] = os.path.join(root, "state")
        os.environ.pop("ODBCSEARCH", None)
        os.environ.pop("DFPATH", None)

    def connect_string(self, db, user=None, password=None):
        text = "DRIVER={%s};DBQ=%s" % (DRIVER_NAME, db)
        if user is not None:
            text += ";UID=%s;PWD=%s" % (user, password)
        return text

    def check(self, db, *tables):
        done = subprocess.run([self.dftool, "check", db, *tables], capture_output=True, text=True,
                              errors="replace")
        if done.returncode != 0:
            fail("dftool check %s: %s %s" % (db, done.stdout[-2000:], done.stderr[-2000:]))


def snapshot(db):
    files = {}
    for name in sorted(os.listdir(db)):
        path = os.path.join(db, name)
        if os.path.isfile(path) and not name.lower().endswith(".jnl"):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def fields_of(oracle, table):
    # Binary fields are left out: a query hands them over as text, which
    # the comparison of changed rows need not depend on.
    return [name for name, kind in oracle.kinds[table].items()
            if name != "RECORD_NUMBER" and kind != "BINARY"]


def compare_table(cur, oracle, table, columns):
    query = "SELECT %s FROM %s" % (", ".join(columns), table)
    rows = [tuple(r) for r in cur.execute(query).fetchall()]
    oracle.check(query.replace(" FROM %s" % table, ' FROM "%s"' % table), rows)
    return len(rows)


def apply_both(cur, oracle, table, columns, statement, params=(), lite=None):
    """Runs one change through the driver and on the SQLite copy; then both
    must hold the same rows, and the driver's row count the SQLite one."""
    count = cur.execute(statement, *params).rowcount
    before = oracle.conn.total_changes
    # SQLite writes a date as its text.
    if lite is None:
        lite = re.sub(r"\{d '([^']*)'\}", r"'\1'", statement)
    oracle.conn.execute(lite, params)
    expected = oracle.conn.total_changes - before
    if count != expected:
        fail("%s: driver changed %d rows, SQLite %d" % (statement, count, expected))
    compare_table(cur, oracle, table, columns)
    return count


JOIN = ("SELECT O.ORDER_ID + 20000, C.NAME, O.STATUS, O.AMOUNT FROM CUSTOMER C, ORDERS O "
        "WHERE C.CUSTOMER_ID = O.CUSTOMER_ID")


def generated_database(lab, pyodbc, script):
    db = os.path.join(lab.root, "gen")
    subprocess.run(["sh", script, db, lab.dftool], check=True, stdout=subprocess.DEVNULL)
    oracle = dforacle.Oracle(lab.dftool, db, empty_as_null=True)
    cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
    cur = cn.cursor()
    customer = fields_of(oracle, "CUSTOMER")
    orders = fields_of(oracle, "ORDERS")
    steps = [
        ("CUSTOMER", customer, "INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, CITY, COUNTRY, SINCE, "
         "CREDIT_LIMIT, NOTES) VALUES (?, ?, ?, ?, ?, ?, ?)",
         (500, "Nadir AG", "Bern", "CH", "2020-02-29", 1234.5, "new")),
        ("CUSTOMER", customer, "INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, CITY, COUNTRY, SINCE, "
         "CREDIT_LIMIT, NOTES) VALUES (501, 'Oak & Ash', 'Cork', 'IE', {d '2019-01-31'}, 0, NULL)", ()),
        ("CUSTOMER", customer, "UPDATE CUSTOMER SET CITY = 'Lyon', CREDIT_LIMIT = CREDIT_LIMIT + 10 "
         "WHERE COUNTRY = 'FR' OR CUSTOMER_ID = 500", ()),
        # The key of the scanned index changes: every row once, none twice.
        ("CUSTOMER", customer, "UPDATE CUSTOMER SET CUSTOMER_ID = CUSTOMER_ID + 1000 "
         "WHERE CUSTOMER_ID < 110", ()),
        ("CUSTOMER", customer, "UPDATE CUSTOMER SET NAME = ? WHERE CUSTOMER_ID = ?",
         ("Renamed Ltd", 1101)),
        ("CUSTOMER", customer, "DELETE FROM CUSTOMER WHERE CREDIT_LIMIT < 5000", ()),
        ("ORDERS", orders, "DELETE FROM ORDERS WHERE STATUS = 'cancelled' OR AMOUNT > 900", ()),
        ("ORDERS", orders, "UPDATE ORDERS SET STATUS = 'late' WHERE ORDER_DATE < {d '2021-01-01'}", ()),
        ("ORDERS", orders, "UPDATE ORDERS SET AMOUNT = 1 WHERE ORDER_ID < 0", ()),
        # Sub-queries in WHERE, one of them correlated.
        ("ORDERS", orders, "DELETE FROM ORDERS WHERE CUSTOMER_ID IN "
         "(SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'GB')", ()),
        ("CUSTOMER", customer, "UPDATE CUSTOMER SET NOTES = 'has orders' WHERE EXISTS "
         "(SELECT ORDER_ID FROM ORDERS WHERE ORDERS.CUSTOMER_ID = CUSTOMER.CUSTOMER_ID)", ()),
        # The rows of a join.
        ("CUSTOMER", customer, "INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, CITY, CREDIT_LIMIT) "
         "VALUES (%s)" % JOIN, (),
         "INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, CITY, CREDIT_LIMIT) %s" % JOIN),
        # The rows of a grouped query.
        ("ORDERS", orders, "INSERT INTO ORDERS (ORDER_ID, CUSTOMER_ID, AMOUNT) VALUES (SELECT "
         "CUSTOMER_ID + 30000, CUSTOMER_ID, SUM(AMOUNT) FROM ORDERS GROUP BY CUSTOMER_ID)", (),
         "INSERT INTO ORDERS (ORDER_ID, CUSTOMER_ID, AMOUNT) SELECT CUSTOMER_ID + 30000, "
         "CUSTOMER_ID, SUM(AMOUNT) FROM ORDERS GROUP BY CUSTOMER_ID"),
        ("ORDERS", orders, "DELETE FROM ORDERS", ()),
    ]
    for table, columns, statement, params, *lite in steps:
        count = apply_both(cur, oracle, table, columns, statement, params, *lite)
        print("generated: %d rows: %s" % (count, statement[:70]))
    # INSERT ... SELECT from the table it inserts into: the rows found first.
    before = compare_table(cur, oracle, "CUSTOMER", customer)
    columns = "CUSTOMER_ID, NAME, CITY, COUNTRY, SINCE, CREDIT_LIMIT, NOTES"
    query = ("SELECT CUSTOMER_ID + 5000, NAME, CITY, COUNTRY, SINCE, CREDIT_LIMIT, NOTES "
             "FROM CUSTOMER")
    added = apply_both(cur, oracle, "CUSTOMER", customer,
                       "INSERT INTO CUSTOMER (%s) VALUES (%s)" % (columns, query), (),
                       "INSERT INTO CUSTOMER (%s) %s" % (columns, query))
    if added != before:
        fail("INSERT ... SELECT added %d rows of %d" % (added, before))

    cn.close()
    lab.check(db)


def real_samples(lab, pyodbc, samples):
    """UPDATE and DELETE on the first table with a number and a text of each
    sample database (copied first); the driver and SQLite then agree."""
    done = 0
    for name in sorted(os.listdir(samples)):
        source = os.path.join(samples, name)
        if not os.path.isdir(source) or not any(n.lower() == "filelist.cfg"
                                                for n in os.listdir(source)):
            continue
        db = os.path.join(lab.root, "sample-" + name)
        copy_database(source, db)
        for entry in os.listdir(db):
            os.chmod(os.path.join(db, entry), 0o644)
        if not any(n.lower() == "collate.cfg" for n in os.listdir(db)):
            subprocess.run([lab.dftool, "collate", db], check=True, stdout=subprocess.DEVNULL)
        tables = dforacle.tables_of(lab.dftool, db)
        cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
        cur = cn.cursor()
        picked = None
        for table in tables:
            try:
                oracle = dforacle.Oracle(lab.dftool, db, tables=[table], empty_as_null=True)
            except Exception:
                continue
            kinds = oracle.kinds[table]
            numbers = [c for c, k in kinds.items() if k == "NUMERIC" and c != "RECORD_NUMBER"]
            texts = [c for c, k in kinds.items() if k == "ASCII"]
            count = oracle.rows('SELECT COUNT(*) FROM "%s"' % table)[0][0]
            if not (numbers and texts and 4 <= count <= 5000):
                continue
            number, text = numbers[0], texts[-1]
            columns = fields_of(oracle, table)
            values = sorted(v for (v,) in oracle.rows('SELECT "%s" FROM "%s"' % (number, table)))
            middle = values[len(values) // 2]
            try:
                apply_both(cur, oracle, table, columns,
                           "UPDATE %s SET %s = 'X' WHERE %s >= ?" % (table, text, number),
                           (middle,))
                apply_both(cur, oracle, table, columns,
                           "DELETE FROM %s WHERE %s < ?" % (table, number), (middle,))
            except pyodbc.Error as e:
                # A table the engine will not change (an index of another
                # collating order, say) is left exactly as it was.
                compare_table(cur, oracle, table, columns)
                print("sample %s: %s refused: %s" % (name, table, str(e)[:90]))
                continue
            print("sample %s: %s changed" % (name, table))
            picked = table
            done += 1
            break
        cn.close()
        if picked is not None:
            lab.check(db, picked)
    if done == 0:
        fail("no sample database had a table to change")


def rollback_leaves_files(lab, pyodbc, script):
    db = os.path.join(lab.root, "rollback")
    subprocess.run(["sh", script, db, lab.dftool], check=True, stdout=subprocess.DEVNULL)
    # The first login writes the security file; the snapshot comes after it.
    cn = pyodbc.connect(lab.connect_string(db))  # pyodbc's default: manual commit
    before = snapshot(db)
    cur = cn.cursor()
    cur.execute("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (700, 'Gone Soon')")
    cur.execute("UPDATE CUSTOMER SET CITY = 'Nowhere'")
    cur.execute("DELETE FROM ORDERS WHERE AMOUNT > 100")
    if cur.execute("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 700").fetchone()[0] != "Nowhere":
        fail("the open transaction does not see its own change")
    cn.rollback()
    if snapshot(db) != before:
        fail("a rolled-back transaction changed the files")
    cur.execute("UPDATE CUSTOMER SET CITY = 'Kept' WHERE CUSTOMER_ID = 100")
    # The next statement on the cursor closes the table the change used and
    # opens it again, inside the transaction.
    cur.execute("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100").fetchall()
    cn.commit()
    cn.close()
    cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
    if cn.cursor().execute("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100").fetchone()[0] \
            != "Kept":
        fail("a committed change is not there")
    cn.close()
    lab.check(db)
    print("rollback: files unchanged; commit kept")


CHILD_KILLED = r"""
import sys, time, pyodbc
cn = pyodbc.connect(sys.argv[1])
cur = cn.cursor()
cur.execute("UPDATE CUSTOMER SET CITY = 'Committed' WHERE CUSTOMER_ID = 100")
cn.commit()
cur.execute("DELETE FROM ORDERS")
cur.execute("UPDATE CUSTOMER SET CITY = 'Uncommitted'")
print("ready", flush=True)
time.sleep(60)
"""


def killed_in_transaction(lab, pyodbc, script):
    db = os.path.join(lab.root, "killed")
    subprocess.run(["sh", script, db, lab.dftool], check=True, stdout=subprocess.DEVNULL)
    oracle = dforacle.Oracle(lab.dftool, db, empty_as_null=True)
    child = subprocess.Popen([sys.executable, "-c", CHILD_KILLED, lab.connect_string(db)],
                             stdout=subprocess.PIPE, text=True)
    line = child.stdout.readline()
    if line.strip() != "ready":
        child.kill()
        fail("the child did not reach its open transaction: %r" % line)
    child.send_signal(signal.SIGKILL)
    child.wait()
    lab.check(db)
    oracle.conn.execute("UPDATE CUSTOMER SET CITY = 'Committed' WHERE CUSTOMER_ID = 100")
    cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
    cur = cn.cursor()
    compare_table(cur, oracle, "CUSTOMER", fields_of(oracle, "CUSTOMER"))
    compare_table(cur, oracle, "ORDERS", fields_of(oracle, "ORDERS"))
    cn.close()
    lab.check(db)
    print("killed: only the committed change is there")


CHILD_WRITER = r"""
import sys, pyodbc
cn = pyodbc.connect(sys.argv[1], autocommit=True)
cur = cn.cursor()
first = int(sys.argv[2])
insert = "INSERT INTO ORDERS (ORDER_ID, CUSTOMER_ID, AMOUNT, STATUS) VALUES (?, ?, ?, ?)"
for i in range(first, first + int(sys.argv[3])):
    cur.execute(insert, i, 100, 1.5, "p%d" % first)
    cur.execute("UPDATE CUSTOMER SET CREDIT_LIMIT = CREDIT_LIMIT + 1 WHERE CUSTOMER_ID = 100")
cn.close()
"""


def two_writers(lab, pyodbc, script):
    db = os.path.join(lab.root, "writers")
    subprocess.run(["sh", script, db, lab.dftool], check=True, stdout=subprocess.DEVNULL)
    cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
    cur = cn.cursor()
    orders = cur.execute("SELECT ORDER_ID FROM ORDERS").fetchall()
    credit = cur.execute("SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 100").fetchone()[0]
    cn.close()
    each = 150
    children = [subprocess.Popen([sys.executable, "-c", CHILD_WRITER, lab.connect_string(db),
                                  str(first), str(each)])
                for first in (10000, 20000)]
    for child in children:
        if child.wait() != 0:
            fail("a writer failed")
    cn = pyodbc.connect(lab.connect_string(db), autocommit=True)
    cur = cn.cursor()
    after = cur.execute("SELECT ORDER_ID FROM ORDERS").fetchall()
    if len(after) != len(orders) + 2 * each:
        fail("rows lost: %d of %d" % (len(after), len(orders) + 2 * each))
    now = cur.execute("SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 100").fetchone()[0]
    if now != credit + 2 * each:
        fail("updates lost: %s, expected %s" % (now, credit + 2 * each))
    cn.close()
    lab.check(db)
    print("two writers: %d rows added, %d increments, check clean" % (2 * each, 2 * each))


def users_and_rights(lab, pyodbc, script):
    db = os.path.join(lab.root, "rights")
    subprocess.run(["sh", script, db, lab.dftool], check=True, stdout=subprocess.DEVNULL)
    secret = "Hush7zq"

    def run(user, password, statement):
        try:
            cn = pyodbc.connect(lab.connect_string(db, user, password), autocommit=True)
        except pyodbc.Error as e:
            return "login failed"
        try:
            cn.cursor().execute(statement)
            return "ok"
        except pyodbc.Error as e:
            text = str(e)
            for code in ("10037", "10039", "11090"):
                if "(%s)" % code in text:
                    return code
            return text
        finally:
            cn.close()

    # Statement, the user running it, the expected result.
    table = [
        ("SP_ADDUSER 'CLERK' '%s'" % secret, "ADMIN", "", "ok"),
        ("SP_ADDUSER 'AUDIT' 'a1'", "ADMIN", "", "ok"),
        ("SP_ADDUSER 'TEMP' 't1'", "ADMIN", "", "ok"),
        ("SP_ADDUSER 'CLERK' 'other'", "ADMIN", "", "10039"),
        ("SP_ADDUSER 'PUBLIC' 'x'", "ADMIN", "", "10039"),
        ("REVOKE SELECT, INSERT ON CUSTOMER, ORDERS FROM CLERK", "ADMIN", "", "ok"),
        ("REVOKE SP_ADDUSER ON ALL FROM AUDIT", "ADMIN", "", "ok"),
        ("REVOKE GRANT ON ALL FROM AUDIT", "ADMIN", "", "ok"),
        ("SP_ADDUSER 'NEWBIE' 'n'", "AUDIT", "a1", "10037"),
        ("GRANT SELECT ON CUSTOMER TO CLERK", "AUDIT", "a1", "10037"),
        ("GRANT SELECT ON ORDERS TO CLERK", "ADMIN", "", "ok"),
        ("SP_ALTERUSER 'AUDIT' 'a2'", "ADMIN", "", "ok"),
        ("SP_DROPUSER 'TEMP'", "ADMIN", "", "ok"),
        ("SP_DROPUSER 'NOBODY'", "ADMIN", "", "10039"),
    ]
    for statement, user, password, expected in table:
        got = run(user, password, statement)
        if got != expected:
            fail("%s by %s: %s, expected %s" % (statement, user, got, expected))
    # After a new login: what each may read and insert. REVOKE ... ON
    # CUSTOMER, ORDERS covered both tables; ORDERS was granted back.
    rights = [
        ("CLERK", secret, "SELECT NAME FROM CUSTOMER", "11090"),
        ("CLERK", secret, "SELECT STATUS FROM ORDERS", "ok"),
        ("CLERK", secret, "INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (900)", "11090"),
        ("CLERK", secret, "INSERT INTO ORDERS (ORDER_ID) VALUES (900)", "11090"),
        ("AUDIT", "a2", "SELECT NAME FROM CUSTOMER", "ok"),
        ("AUDIT", "a2", "INSERT INTO ORDERS (ORDER_ID) VALUES (901)", "ok"),
        ("AUDIT", "a1", "SELECT NAME FROM CUSTOMER", "login failed"),
        ("TEMP", "t1", "SELECT NAME FROM CUSTOMER", "login failed"),
    ]
    for user, password, statement, expected in rights:
        got = run(user, password, statement)
        if got != expected:
            fail("%s as %s: %s, expected %s" % (statement, user, got, expected))
    # No password is in the trace or, in the clear, in the security file.
    state = os.path.join(lab.root, "state")
    for folder, _, names in os.walk(state):
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            if secret.encode() in data or secret.upper().encode() in data:
                fail("a password reached the trace file %s" % name)
    traced = sum(len(n) for _, _, n in os.walk(state))
    if traced == 0:
        fail("no trace was written to look for passwords in")
    for name in os.listdir(db):
        if name.upper() == "ZTDF.SEC":
            with open(os.path.join(db, name), "rb") as f:
                data = f.read()
            if secret.upper().encode() in data or secret.encode() in data:
                fail("a password is stored in the clear")
    print("users and rights: %d statements and %d logins as expected" % (len(table), len(rights)))


def main():
    driver = os.environ.get("DF_DRIVER_PATH")
    dftool = os.environ.get("DFTOOL_PATH")
    script = os.environ.get("DF_SAMPLE_SCRIPT")
    if not (driver and dftool and script):
        fail("DF_DRIVER_PATH, DFTOOL_PATH or DF_SAMPLE_SCRIPT not set")
    import pyodbc

    root = tempfile.mkdtemp(prefix="e2e-modify-")
    try:
        lab = Lab(root, driver, dftool)
        if sys.argv[1:] == ["samples"]:
            samples = os.path.join(os.environ.get("DF_SAMPLES_DIR", ""), "dataflex")
            if not os.path.isdir(samples):
                print("SKIPPED: no sample databases in %s" % samples)
                sys.exit(77)
            real_samples(lab, pyodbc, samples)
            print("OK")
            return
        generated_database(lab, pyodbc, script)
        rollback_leaves_files(lab, pyodbc, script)
        killed_in_transaction(lab, pyodbc, script)
        two_writers(lab, pyodbc, script)
        users_and_rights(lab, pyodbc, script)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()
