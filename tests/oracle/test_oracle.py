"""The oracle harness tested against itself and against the storage layer:
its comparison finds the differences it must and lets pass what is equal,
and the rows the storage layer delivers for restricted scans (through
storage_scan, which re-tests each record as the engine will) are the rows
SQLite gives for the same WHERE clause, on every sample database and on a
generated one.

Environment: DF_BUILD_DIR (dftool, storage_scan, the engine), DF_SAMPLES_DIR.
"""

import csv
import io
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dforacle  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from copying import copy_database  # noqa: E402

BUILD = os.environ.get("DF_BUILD_DIR", "")
SAMPLES = os.path.join(os.environ.get("DF_SAMPLES_DIR", ""), "dataflex")
DFTOOL = os.path.join(BUILD, "tools", "dftool")
SCAN = os.path.join(BUILD, "tests", "oracle", "storage_scan")
ENGINE = os.path.join(BUILD, "dfapi")
OPS = ["=", "<>", "<=", "<", ">=", ">"]


class Compare(unittest.TestCase):
    def mismatch(self, actual, expected, ordered=False):
        with self.assertRaises(dforacle.OracleMismatch) as caught:
            dforacle.compare_results("SELECT X", actual, expected, ordered)
        self.assertIn("SELECT X", str(caught.exception))
        return str(caught.exception)

    def test_equal_sets_pass(self):
        cases = [
            ([(1, "a  ")], [(1.0, "a")]),              # numbers numerically, trailing blanks
            ([("2", "x")], [(2, "x")]),                 # numeric text against a number
            ([(0.1 + 0.2,)], [(0.3,)]),                 # within the tolerance
            ([(1,), (2,), (1,)], [(2,), (1,), (1,)]),   # a multiset in any order
            ([(None, b"\x00")], [(None, b"\x00")]),
            ([], []),
        ]
        for actual, expected in cases:
            dforacle.compare_results("q", actual, expected, ordered=False)

    def test_differences_are_found_and_named(self):
        self.assertIn("first missing row", self.mismatch([(1,)], [(1,), (1,)]))
        self.assertIn("first extra row", self.mismatch([(1,), (2,)], [(1,)]))
        self.assertIn("column 1", self.mismatch([(1, "a")], [(1, "b")]))
        self.assertIn("row 0", self.mismatch([(1.5,)], [(1.25,)]))
        self.assertIn("row 0", self.mismatch([(None,)], [("",)]))  # NULL is not empty
        self.assertIn("row 0", self.mismatch([(2,), (1,)], [(1,), (2,)], ordered=True))
        self.assertIn("columns", self.mismatch([(1, 2)], [(1,)]))

    def test_collation_orders_as_the_database(self):
        compare = dforacle._collation(dforacle.read_collation(None))
        self.assertLess(compare("A", "a"), 0)
        self.assertLess(compare("a", "B"), 0)   # letters before the next letter's capital
        self.assertLess(compare("9", "A"), 0)   # digits before letters
        self.assertLess(compare("{", "0"), 0)   # 123-255 before digits
        self.assertEqual(compare("ab  ", "ab"), 0)


def run_scan(db, table, wheres, sort=None):
    args = [SCAN, ENGINE, db, table]
    for column, op, value in wheres:
        args += ["--where", column, op, value]
    if sort:
        args += ["--sort", sort]
    args = [a.encode("cp1252") if isinstance(a, str) else a for a in args]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise AssertionError("storage_scan failed: %s" % done.stderr.decode("latin-1"))
    reader = csv.reader(io.StringIO(done.stdout.decode("cp1252")))
    header = next(reader)
    return header, list(reader)


def sql_for(oracle, table, header, wheres):
    """The SELECT of the columns both sides have, and the positions of those
    columns in the scan's rows."""
    kinds = oracle.kinds[table]
    positions = [i for i, h in enumerate(header) if h.upper() in kinds]
    clauses, params = [], []
    for column, op, value in wheres:
        kind = kinds[column.upper()]
        if kind == "NUMERIC":
            clauses.append('"%s" %s ?' % (column, op))
            params.append(float(value))
        elif kind == "DATE":
            clauses.append('("%s" IS NOT NULL AND "%s" %s ?)' % (column, column, op))
            params.append(value)
        else:
            clauses.append('"%s" %s ?' % (column, op))
            params.append(value)
    query = 'SELECT %s FROM "%s"' % (", ".join('"%s"' % header[i] for i in positions), table)
    if clauses:
        query += " WHERE " + " AND ".join(clauses)
    return query, params, positions


def typed(row, positions, header, kinds):
    """A scan row's fields as the oracle holds them."""
    out = []
    for p in positions:
        text = row[p] if p < len(row) else ""
        kind = kinds[header[p].upper()]
        if kind == "BINARY":
            out.append(bytes.fromhex(text))
        elif kind == "NUMERIC":
            out.append(float(text) if text else 0.0)
        elif kind == "DATE":
            out.append(text or None)
        else:
            out.append(text)
    return out


@unittest.skipUnless(os.path.isdir(SAMPLES) and os.path.exists(SCAN) and os.path.exists(DFTOOL),
                     "needs DF_SAMPLES_DIR with the DataFlex samples and DF_BUILD_DIR with "
                     "dftool and storage_scan")
class StorageAgainstSqlite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="oracle_test.")
        cls.collate = os.path.join(SAMPLES, "ferroflex-devdata", "collate.cfg")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def database(self, name):
        dst = os.path.join(self.tmp, name)
        if not os.path.exists(dst):
            copy_database(os.path.join(SAMPLES, name), dst)
            shutil.copy(self.collate, os.path.join(dst, "collate.cfg"))
        return dst

    def generated(self):
        dst = os.path.join(self.tmp, "generated")
        if os.path.exists(dst):
            return dst
        os.makedirs(dst)
        shutil.copy(self.collate, os.path.join(dst, "collate.cfg"))
        definition = os.path.join(dst, "t.def")
        with open(definition, "w") as f:
            f.write("TABLE STOCK\nROOT stock\nNUMBER 1\nFIELD ID NUMERIC 6.0\n"
                    "FIELD ITEM ASCII 12\nFIELD QTY NUMERIC 8.2\nFIELD SEEN DATE\n"
                    "INDEX 1 ID\nINDEX 2 ITEM, ID\nINDEX 3 QTY DESC, ID\nINDEX 4 SEEN, QTY, ID\n")
        subprocess.run([DFTOOL, "create", dst, definition], check=True, stdout=subprocess.PIPE)
        rnd = random.Random(14)
        words = ["apple", "Apple", "APPLE", "bolt", "Bolt", "z", "Zed", "grün", "[x]", "9lives", ""]
        csvfile = os.path.join(dst, "stock.csv")
        with open(csvfile, "w", encoding="cp850", newline="") as f:
            f.write("ID,ITEM,QTY,SEEN\n")
            for i in range(600):
                seen = "" if rnd.random() < 0.1 else "20%02d-%02d-%02d" % (
                    rnd.randint(10, 25), rnd.randint(1, 12), rnd.randint(1, 28))
                f.write("%d,%s,%.2f,%s\n" % (i * 7 % 601, rnd.choice(words),
                                             rnd.randint(-99999, 99999) / 100, seen))
        subprocess.run([DFTOOL, "import", dst, "STOCK", csvfile], check=True,
                       stdout=subprocess.PIPE)
        return dst

    def check(self, db, oracle, table, wheres, sort=None):
        header, rows = run_scan(db, table, wheres, sort)
        query, params, positions = sql_for(oracle, table, header, wheres)
        actual = [typed(r, positions, header, oracle.kinds[table]) for r in rows]
        try:
            oracle.check(query, actual, params, ordered=False)
        except dforacle.OracleMismatch as e:
            raise AssertionError("%s\nparameters: %r" % (e, params))
        return len(actual)

    def random_cases(self, db, oracle, table, count, rnd):
        info = oracle.conn.execute('PRAGMA table_info("%s")' % table).fetchall()
        columns = [r[1] for r in info if oracle.kinds[table].get(r[1].upper()) in
                   ("ASCII", "NUMERIC", "DATE")]
        data = oracle.rows('SELECT * FROM "%s"' % table)
        if not data:
            return 0
        names = [r[1] for r in info]
        total = 0
        for _ in range(count):
            wheres = []
            for _ in range(rnd.randint(1, 2)):
                column = rnd.choice(columns)
                value = rnd.choice(data)[names.index(column)]
                if value is None:
                    continue
                if isinstance(value, float):
                    value = "%.2f" % value
                value = str(value)
                try:
                    value.encode("cp1252")
                except UnicodeEncodeError:
                    continue
                if "\n" in value or len(value) > 200:
                    continue
                wheres.append((column, rnd.choice(OPS), value))
            total += self.check(db, oracle, table, wheres)
        return total

    def test_samples(self):
        rnd = random.Random(14)
        checked = 0
        for name in sorted(os.listdir(SAMPLES)):
            src = os.path.join(SAMPLES, name)
            if not os.path.isdir(src) or not any(n.lower() == "filelist.cfg" for n in os.listdir(src)):
                continue
            db = self.database(name)
            oracle = dforacle.Oracle(DFTOOL, db)
            for table in oracle.tables:
                with self.subTest(database=name, table=table):
                    self.check(db, oracle, table, [])
                    checked += self.random_cases(db, oracle, table, 12, rnd)
        self.assertGreater(checked, 0)

    def test_hand_written_on_generated(self):
        db = self.generated()
        oracle = dforacle.Oracle(DFTOOL, db)
        cases = [
            [("ID", "=", "70")],
            [("ID", ">=", "100"), ("ID", "<", "140")],
            [("ITEM", "=", "Apple")],
            [("ITEM", ">=", "Apple"), ("ITEM", "<", "Zed")],
            [("ITEM", "<", "9lives")],
            [("ITEM", ">", "grün")],
            [("QTY", "<", "0")],
            [("QTY", ">", "-12.345")],
            [("QTY", "<=", "500.005"), ("QTY", ">", "-500")],
            [("SEEN", ">=", "2020-01-01"), ("SEEN", "<", "2021-01-01")],
            [("SEEN", "<", "2012-06-01")],
            [("RECORD_NUMBER", ">", "590")],
        ]
        for wheres in cases:
            for sort in (None, "QTY", "SEEN:desc", "ITEM"):
                with self.subTest(wheres=wheres, sort=sort):
                    self.check(db, oracle, "STOCK", wheres, sort)
        rnd = random.Random(1414)
        self.assertGreater(self.random_cases(db, oracle, "STOCK", 80, rnd), 0)


if __name__ == "__main__":
    unittest.main(verbosity=1)
