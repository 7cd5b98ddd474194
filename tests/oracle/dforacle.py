"""An independent oracle for the driver's results: the tables of a DataFlex
database exported with `dftool dump` into SQLite, the same query run there,
and the result sets compared.

    oracle = Oracle(dftool, "/path/to/db")          # exports every table
    oracle.check("SELECT NAME FROM CUSTOMER WHERE NUMBER > 10", rows)

Types are mapped so that values compare as the driver compares them:
numbers as numbers (NUMERIC affinity), dates as ISO text (empty dates are
NULL), text in the database's collating order (the DATAFLEX collation, built
from its collate.cfg, the one order of text in the driver) with trailing
blanks ignored and LIKE case-sensitive, binary as BLOB. With
empty_as_null, empty text is NULL as the driver gives it under
ReturnEmptyStringsAsNULLs. A RECORD_NUMBER column is added when the table has
no deleted records (the dump's record-number order then numbers them).

Result sets are compared value by value: numbers numerically (within a
relative tolerance), texts without trailing blanks, in order when the query
has an ORDER BY and as multisets otherwise. A difference raises
OracleMismatch naming the query and the first difference.
"""

import collections
import csv
import decimal
import io
import math
import os
import re
import sqlite3
import subprocess

__all__ = ["Oracle", "OracleMismatch", "compare_results", "read_collation", "export"]

OEM = "cp850"


class OracleMismatch(AssertionError):
    pass


# ---- Collating order ---------------------------------------------------------------


def _standard_order():
    order = list(range(0, 32)) + list(range(32, 48)) + list(range(58, 64))
    order += list(range(91, 97)) + list(range(123, 256)) + list(range(48, 58))
    order.append(ord("@"))
    for i in range(26):
        order += [ord("A") + i, ord("a") + i]
    return order


def read_collation(path):
    """Weights of the 256 codes from a collate.cfg (RANGE a b, SINGLE n,
    TEXT "..." lines, // comments); the standard order without a file."""
    if path is None or not os.path.exists(path):
        order = _standard_order()
    else:
        order = []
        with open(path, "rb") as f:
            for raw in f.read().decode("latin-1").splitlines():
                line = raw.split("//", 1)[0].strip()
                if not line:
                    continue
                word, _, rest = line.partition(" ")
                word = word.upper()
                if word == "RANGE":
                    a, b = [int(x) for x in rest.split()[:2]]
                    order += list(range(a, b + 1))
                elif word == "SINGLE":
                    order.append(int(rest.split()[0]))
                elif word == "TEXT":
                    m = re.search(r'"(.*)"', rest)
                    order += [ord(c) for c in (m.group(1) if m else "")]
        if sorted(order) != list(range(256)):
            raise ValueError("%s does not list every code once" % path)
    weights = [0] * 256
    for w, code in enumerate(order):
        weights[code] = w
    return weights


def _collation(weights):
    """The collating order as a SQLite collation: each byte of the stored
    (OEM) text by its weight, the shorter text padded with blanks."""
    blank = weights[ord(" ")]

    def key(text):
        return [weights[b] for b in text.encode(OEM, "replace")]

    def compare(a, b):
        ka, kb = key(a), key(b)
        n = max(len(ka), len(kb))
        ka += [blank] * (n - len(ka))
        kb += [blank] * (n - len(kb))
        return (ka > kb) - (ka < kb)

    return compare


# ---- Export ---------------------------------------------------------------------------

_FIELD = re.compile(r"^\s+(\d+)\s+(\S+)\s+(ASCII|NUMERIC|DATE|TEXT|BINARY|OVERLAP)\s+(\S+)")
_RECORDS = re.compile(r"Records:\s+(\d+) live, highest (\d+), (\d+) deleted")


def _run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), done.stderr.decode("latin-1")))
    return done.stdout


def tables_of(dftool, db):
    """Logical names of the tables of the file list that have a .DAT."""
    names = []
    for line in _run([dftool, "list", db]).decode(OEM).splitlines()[1:]:
        parts = line.split()
        if len(parts) >= 3 and parts[0].isdigit() and "(no .dat)" not in line:
            names.append(parts[1])
    return names


def export(dftool, db, conn, table, empty_as_null=False):
    """Creates `table` in the SQLite connection from `dftool dump`; returns
    its columns as {name in upper case: DataFlex type}."""
    described = _run([dftool, "describe", db, table]).decode(OEM)
    fields = []
    for line in described.splitlines():
        m = _FIELD.match(line)
        if m:
            fields.append((m.group(2), m.group(3)))
        if line.startswith("Indexes:"):
            break
    counts = _RECORDS.search(described)
    numbered = counts is not None and counts.group(1) == counts.group(2)
    declared = {"ASCII": "TEXT COLLATE DATAFLEX", "TEXT": "TEXT COLLATE DATAFLEX",
                "OVERLAP": "TEXT COLLATE DATAFLEX", "NUMERIC": "NUMERIC", "DATE": "TEXT",
                "BINARY": "BLOB"}
    columns = (["RECORD_NUMBER INTEGER"] if numbered else []) + [
        '"%s" %s' % (name, declared[kind]) for name, kind in fields]
    conn.execute('DROP TABLE IF EXISTS "%s"' % table)
    conn.execute('CREATE TABLE "%s" (%s)' % (table, ", ".join(columns)))
    dump = _run([dftool, "dump", db, table]).decode(OEM)
    reader = csv.reader(io.StringIO(dump))
    kinds = {name.upper(): kind for name, kind in fields}
    if numbered:
        kinds["RECORD_NUMBER"] = "NUMERIC"
    header = next(reader, None)
    if header is None:
        return kinds
    rows = []
    for number, record in enumerate(reader, 1):
        values = []
        for (name, kind), text in zip(fields, record):
            if kind == "NUMERIC":
                d = decimal.Decimal(text or "0")
                values.append(int(d) if d == d.to_integral_value() else float(d))
            elif kind == "DATE":
                values.append(text or None)
            elif kind == "BINARY":
                values.append(bytes.fromhex(text))
            else:
                text = text.rstrip(" ")
                values.append(None if empty_as_null and text == "" else text)
        rows.append(([number] if numbered else []) + values)
    marks = ", ".join("?" * len(columns))
    conn.executemany('INSERT INTO "%s" VALUES (%s)' % (table, marks), rows)
    conn.commit()
    return kinds


# ---- Comparing ---------------------------------------------------------------------------


def _number(value):
    if isinstance(value, bool):
        return float(value)
    if isinstance(value, (int, float, decimal.Decimal)):
        return float(value)
    return None


def _normal(value):
    """A comparable form: ('n', float), ('s', text without trailing blanks),
    ('b', bytes), ('z',) for NULL."""
    if value is None:
        return ("z",)
    n = _number(value)
    if n is not None:
        return ("n", n)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return ("b", bytes(value))
    if hasattr(value, "isoformat"):
        return ("s", value.isoformat())
    text = str(value).rstrip(" ")
    try:
        if re.fullmatch(r"\s*[-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?\s*", text):
            return ("n", float(text))
    except ValueError:
        pass
    return ("s", text)


def _same(a, b, tolerance):
    if a[0] == "n" and b[0] == "n":
        x, y = a[1], b[1]
        return x == y or math.isclose(x, y, rel_tol=tolerance, abs_tol=tolerance)
    return a == b


def _show(row):
    return "(" + ", ".join(repr(v) for v in row) + ")"


def compare_results(query, actual, expected, ordered, tolerance=1e-9):
    """Raises OracleMismatch at the first difference between two result
    sets (sequences of rows)."""
    actual = [tuple(_normal(v) for v in row) for row in actual]
    expected = [tuple(_normal(v) for v in row) for row in expected]

    def fail(text):
        raise OracleMismatch("query: %s\n%s" % (query, text))

    for i, row in enumerate(actual):
        if expected and len(row) != len(expected[0]):
            fail("row %d has %d columns, the oracle's rows %d" % (i, len(row), len(expected[0])))
    if not ordered:
        # Multisets: numbers compare within the tolerance, so rows are
        # matched after sorting both sides the same way.
        def key(row):
            return tuple((v[0], round(v[1], 6)) if v[0] == "n" else v for v in row)

        actual = sorted(actual, key=key)
        expected = sorted(expected, key=key)
    for i in range(max(len(actual), len(expected))):
        if i >= len(actual):
            fail("%d rows, the oracle has %d; first missing row %d: %s"
                 % (len(actual), len(expected), i, _show(expected[i])))
        if i >= len(expected):
            fail("%d rows, the oracle has %d; first extra row %d: %s"
                 % (len(actual), len(expected), i, _show(actual[i])))
        for c, (a, b) in enumerate(zip(actual[i], expected[i])):
            if not _same(a, b, tolerance):
                fail("row %d column %d: got %r, the oracle has %r\n  got:    %s\n  oracle: %s"
                     % (i, c, a, b, _show(actual[i]), _show(expected[i])))


class Oracle:
    """The tables of one DataFlex database in an in-memory SQLite database."""

    def __init__(self, dftool, db, tables=None, empty_as_null=False, collate=None):
        """Text compares, sorts, groups and matches LIKE patterns as the
        driver does: in the database's collating order (its collate.cfg),
        every character apart (LIKE too: case counts)."""
        self.conn = sqlite3.connect(":memory:")
        if collate is None:
            collate = next((os.path.join(db, n) for n in os.listdir(db)
                            if n.lower() == "collate.cfg"), None)
        self.conn.create_collation("DATAFLEX", _collation(read_collation(collate)))
        self.conn.execute("PRAGMA case_sensitive_like = ON")
        self.tables = tables if tables is not None else tables_of(dftool, db)
        # Per table: {column name in upper case: DataFlex type}.
        self.kinds = {}
        for table in self.tables:
            self.kinds[table] = export(dftool, db, self.conn, table, empty_as_null)

    def rows(self, query, parameters=()):
        return self.conn.execute(query, parameters).fetchall()

    def check(self, query, actual, parameters=(), ordered=None, tolerance=1e-9):
        """Compares actual rows with the oracle's answer to the same query;
        ordered defaults to whether the query has an ORDER BY."""
        if ordered is None:
            ordered = re.search(r"\bORDER\s+BY\b", query, re.IGNORECASE) is not None
        compare_results(query, actual, self.rows(query, parameters), ordered, tolerance)
