"""Random sequences of INSERT, UPDATE and DELETE run through the driver
(pyodbc over unixODBC, private ini files) and in SQLite on the same table,
with a fixed seed: each statement must succeed or fail in both, change the
same number of rows, and leave the same rows. Sub-queries on the table being
changed, INSERT of a query, keys that collide, and manual transactions
(committed or rolled back, with failing statements inside) are part of the
mix.

A table of a DataFlex database is made with dftool and exported into SQLite
with dforacle; SQLite's UNIQUE constraint plays the unique index. Statements
that could collide with a key only part way through (an UPDATE of the key
column whose new keys meet keys in use) are not generated: which row meets
the other first depends on the order of the rows, which SQL leaves open.

Environment: DF_DRIVER_PATH (the driver), DF_BUILD_DIR (dftool),
DF_SAMPLE_SCRIPT (for the standard collating table beside it).
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dforacle  # noqa: E402

DRIVER = os.environ.get("DF_DRIVER_PATH", "")
BUILD = os.environ.get("DF_BUILD_DIR", "")
SCRIPT = os.environ.get("DF_SAMPLE_SCRIPT", "")
DFTOOL = os.path.join(BUILD, "tools", "dftool")
DRIVER_NAME = "DataFlex Driver (32 Bit)"

SEED = 20270104
SEQUENCES = 10
STATEMENTS = 300

DEFINITION = """TABLE T1
ROOT t1
NUMBER 1
MAXRECORDS 100000
FIELD ID NUMERIC 8.0
FIELD AMOUNT NUMERIC 6.2
FIELD NAME ASCII 5
INDEX 1 ID
INDEX 2 NAME, ID
"""
NAMES = ["a", "b", "c", "d"]


class Generator:
    def __init__(self, rnd, lite):
        self.rnd = rnd
        self.lite = lite

    def ids(self):
        return [r[0] for r in self.lite.execute("SELECT ID FROM T1")]

    def condition(self):
        rnd = self.rnd
        ids = self.ids() or [1]
        pick = rnd.random()
        if pick < 0.15:
            return "ID <= %d" % rnd.choice(ids)
        if pick < 0.25:
            return "NAME = '%s'" % rnd.choice(NAMES)
        if pick < 0.35:
            return "AMOUNT > %d" % rnd.randint(0, 100)
        if pick < 0.45:
            return "ID = (SELECT MIN(ID) FROM T1)"
        if pick < 0.55:
            return "ID = (SELECT MAX(ID) FROM T1 WHERE NAME = '%s')" % rnd.choice(NAMES)
        if pick < 0.65:
            return "NAME IN (SELECT NAME FROM T1 WHERE ID = %d)" % rnd.choice(ids)
        if pick < 0.75:
            return "AMOUNT < (SELECT MAX(AMOUNT) FROM T1 WHERE NAME = '%s')" % rnd.choice(NAMES)
        if pick < 0.82:
            return "EXISTS (SELECT ID FROM T1 WHERE NAME = '%s' AND AMOUNT > %d)" % (
                rnd.choice(NAMES), rnd.randint(0, 100))
        if pick < 0.9:
            return "ID IN (SELECT ID FROM T1 WHERE AMOUNT >= %d)" % rnd.randint(0, 100)
        return "%s AND %s" % (self.condition(), self.condition())

    def statement(self):
        """(driver's text, SQLite's text)."""
        rnd = self.rnd
        pick = rnd.random()
        if pick < 0.3:
            ids = self.ids()
            # Now and then a key in use: refused by both.
            key = rnd.choice(ids) if ids and rnd.random() < 0.2 else rnd.randint(1, 2000)
            text = "INSERT INTO T1 (ID, AMOUNT, NAME) VALUES (%d, %d.%02d, '%s')" % (
                key, rnd.randint(0, 99), rnd.randint(0, 99), rnd.choice(NAMES))
            return text, text
        if pick < 0.4:
            shift = rnd.choice([1, 5, 100, 3000, 100000])
            query = "SELECT ID + %d, AMOUNT, NAME FROM T1 WHERE %s" % (shift, self.condition())
            return ("INSERT INTO T1 (ID, AMOUNT, NAME) VALUES (%s)" % query,
                    "INSERT INTO T1 (ID, AMOUNT, NAME) %s" % query)
        if pick < 0.65:
            text = "UPDATE T1 SET AMOUNT = %d.%d, NAME = '%s' WHERE %s" % (
                rnd.randint(0, 99), rnd.randint(0, 9), rnd.choice(NAMES), self.condition())
            return text, text
        if pick < 0.75:
            # New keys far from every key in use, or the key of another row
            # for a single row (refused by both when it is in use).
            if rnd.random() < 0.5:
                ids = set(self.ids())
                shift = 10007 * rnd.randint(1, 40)
                if any(i + shift in ids or i + shift > 99999999 for i in ids):
                    shift = 0
                text = "UPDATE T1 SET ID = ID + %d WHERE %s" % (shift, self.condition())
            else:
                ids = self.ids() or [1]
                text = "UPDATE T1 SET ID = %d, NAME = 'z' WHERE ID = %d" % (
                    rnd.choice(ids), rnd.choice(ids))
            return text, text
        text = "DELETE FROM T1 WHERE %s" % self.condition()
        return text, text


class ChangesAgainstSqlite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for what, path in (("DF_DRIVER_PATH", DRIVER), ("dftool", DFTOOL),
                           ("DF_SAMPLE_SCRIPT", SCRIPT)):
            if not os.path.exists(path):
                raise RuntimeError("%s not found: %r" % (what, path))
        import pyodbc

        cls.pyodbc = pyodbc
        cls.lab = tempfile.mkdtemp(prefix="changes-oracle-")
        etc = os.path.join(cls.lab, "etc")
        os.makedirs(etc)
        with open(os.path.join(etc, "odbcinst.ini"), "w") as f:
            f.write("[%s]\nDriver = %s\nFileUsage = 1\n" % (DRIVER_NAME, DRIVER))
        open(os.path.join(etc, "odbc.ini"), "w").close()
        open(os.path.join(etc, "user-odbc.ini"), "w").close()
        os.environ["ODBCSYSINI"] = etc
        os.environ["ODBCINI"] = os.path.join(etc, "user-odbc.ini")
        os.environ.pop("DFPATH", None)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.lab, ignore_errors=True)

    def fresh(self, n):
        db = os.path.join(self.lab, "db%d" % n)
        os.makedirs(db)
        shutil.copy(os.path.join(os.path.dirname(SCRIPT), "collate.cfg"), db)
        definition = os.path.join(self.lab, "t1.def")
        with open(definition, "w") as f:
            f.write(DEFINITION)
        subprocess.run([DFTOOL, "create", db, definition], check=True, stdout=subprocess.DEVNULL)
        oracle = dforacle.Oracle(DFTOOL, db)
        lite = oracle.conn
        lite.isolation_level = None
        lite.execute("CREATE UNIQUE INDEX T1_ID ON T1 (ID)")
        cn = self.pyodbc.connect("DRIVER={%s};DBQ=%s" % (DRIVER_NAME, db), autocommit=True)
        return db, lite, cn

    def same_rows(self, cn, lite, where):
        query = "SELECT ID, AMOUNT, NAME FROM T1 ORDER BY ID"
        actual = [tuple(r) for r in cn.cursor().execute(query).fetchall()]
        expected = lite.execute(query).fetchall()
        try:
            dforacle.compare_results(query, actual, expected, ordered=True)
        except dforacle.OracleMismatch as e:
            raise AssertionError("after %s\n%s" % (where, e))

    def test_random_changes(self):
        rnd = random.Random(SEED)
        statements = failures = changed = 0
        for n in range(SEQUENCES):
            db, lite, cn = self.fresh(n)
            gen = Generator(rnd, lite)
            history = []
            in_transaction = False
            for _ in range(STATEMENTS):
                roll = rnd.random()
                if not in_transaction and roll < 0.08:
                    cn.autocommit = False
                    lite.execute("BEGIN")
                    in_transaction = True
                    history.append("BEGIN")
                    continue
                if in_transaction and roll < 0.12:
                    if rnd.random() < 0.5:
                        cn.commit()
                        lite.execute("COMMIT")
                        history.append("COMMIT")
                    else:
                        cn.rollback()
                        lite.execute("ROLLBACK")
                        history.append("ROLLBACK")
                    cn.autocommit = True
                    in_transaction = False
                    self.same_rows(cn, lite, "\n".join(history[-12:]))
                    continue
                text, lite_text = gen.statement()
                history.append(text)
                statements += 1
                cursor = cn.cursor()
                try:
                    cursor.execute(text)
                    got = cursor.rowcount
                except self.pyodbc.Error as e:
                    got = "error %s" % e.args[0]
                cursor.close()
                try:
                    want = lite.execute(lite_text).rowcount
                except Exception as e:  # noqa: BLE001 - any refusal
                    want = "error %s" % type(e).__name__
                where = "\n".join(history[-12:])
                if isinstance(want, str):
                    failures += 1
                    self.assertIsInstance(got, str, "SQLite refused, the driver did not:\n" + where)
                else:
                    self.assertEqual(got, want, "row counts differ:\n" + where)
                    changed += want
                self.same_rows(cn, lite, where)
            if in_transaction:
                cn.commit()
                lite.execute("COMMIT")
            self.same_rows(cn, lite, "the end of sequence %d" % n)
            cn.close()
            check = subprocess.run([DFTOOL, "check", db], stdout=subprocess.PIPE)
            self.assertEqual(check.returncode, 0, check.stdout.decode(errors="replace"))
        print("%d statements, %d refused by both, %d rows changed" % (statements, failures,
                                                                      changed))


if __name__ == "__main__":
    unittest.main()
