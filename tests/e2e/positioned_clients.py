"""Changes through a cursor from a C-level client through unixODBC, on a
private copy of the sample database made with dftool: a keyset-driven cursor
with SQL_CONCUR_LOCK fetches a rowset of five rows, renames one and deletes
another with SQLSetPos, adds a row with SQLBulkOperations and reads it back by
its bookmark, is refused changes through a join (with the trace's lines
for them); pyodbc then reads the table as the changes left it, and
`dftool check` passes. (pyodbc itself never changes rows through a cursor, so
the calls are made with ctypes on the Driver Manager's library.) Exit status 0
on success."""

import ctypes
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from e2e_lab import fail, from_environment  # noqa: E402

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN = 6, 1
SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK = 7, 2
SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE = 12, 2
SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_STATUS_PTR = 27, 25
SQL_C_CHAR, SQL_C_SLONG, SQL_C_VARBOOKMARK = 1, -16, -2
SQL_NTS, SQL_COLUMN_IGNORE = -3, -6
SQL_FETCH_NEXT = 1
SQL_UPDATE, SQL_DELETE, SQL_LOCK_NO_CHANGE, SQL_LOCK_EXCLUSIVE = 2, 3, 0, 1
SQL_ADD, SQL_FETCH_BY_BOOKMARK = 4, 7
SQL_ROW_UPDATED, SQL_ROW_DELETED, SQL_ROW_ADDED = 2, 1, 4
ROWS = 5


def client(lab):
    odbc = ctypes.CDLL("libodbc.so.2")
    handle = ctypes.c_void_p
    # The calls whose arguments are wider than an int.
    odbc.SQLBindCol.argtypes = [handle, ctypes.c_ushort, ctypes.c_short, handle, ctypes.c_ssize_t,
                                handle]
    odbc.SQLFetchScroll.argtypes = [handle, ctypes.c_short, ctypes.c_ssize_t]
    odbc.SQLSetPos.argtypes = [handle, ctypes.c_size_t, ctypes.c_ushort, ctypes.c_ushort]
    odbc.SQLSetStmtAttr.argtypes = [handle, ctypes.c_int, handle, ctypes.c_int]
    odbc.SQLBulkOperations.argtypes = [handle, ctypes.c_short]

    def ok(rc, what, kind=None, h=None):
        if rc in (0, 1):
            return
        state, text = ctypes.create_string_buffer(6), ctypes.create_string_buffer(512)
        native = ctypes.c_int()
        if h is not None:
            odbc.SQLGetDiagRec(kind, h, 1, state, ctypes.byref(native), text, 512, None)
        fail("%s: %d %s %d %s" % (what, rc, state.value, native.value, text.value))

    env, dbc, stmt = handle(), handle(), handle()
    ok(odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(env)), "env")
    ok(odbc.SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, handle(SQL_OV_ODBC3), 0), "version")
    ok(odbc.SQLAllocHandle(SQL_HANDLE_DBC, env, ctypes.byref(dbc)), "dbc")
    ok(odbc.SQLDriverConnect(dbc, None, lab.dsn.encode(), SQL_NTS, None, 0, None, 0),
       "connect", SQL_HANDLE_DBC, dbc)
    ok(odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(stmt)), "stmt")

    def attr(attribute, value):
        ok(odbc.SQLSetStmtAttr(stmt, attribute, value, 0), "attribute %d" % attribute,
           SQL_HANDLE_STMT, stmt)

    statuses = (ctypes.c_ushort * ROWS)()
    attr(SQL_ATTR_CURSOR_TYPE, handle(SQL_CURSOR_KEYSET_DRIVEN))
    attr(SQL_ATTR_CONCURRENCY, handle(SQL_CONCUR_LOCK))
    attr(SQL_ATTR_USE_BOOKMARKS, handle(SQL_UB_VARIABLE))
    attr(SQL_ATTR_ROW_ARRAY_SIZE, handle(ROWS))
    attr(SQL_ATTR_ROW_STATUS_PTR, ctypes.cast(statuses, handle))
    ok(odbc.SQLExecDirect(stmt, b"SELECT CUSTOMER_ID, NAME FROM CUSTOMER "
                                b"WHERE CUSTOMER_ID BETWEEN 100 AND 104", SQL_NTS),
       "select", SQL_HANDLE_STMT, stmt)
    marks = (ctypes.c_int * ROWS)()
    ids = (ctypes.c_int * ROWS)()
    names = ((ctypes.c_char * 31) * ROWS)()
    mark_len, id_len, name_len = ((ctypes.c_ssize_t * ROWS)() for _ in range(3))
    for column, c_type, buffer, size, lengths in ((0, SQL_C_VARBOOKMARK, marks, 4, mark_len),
                                                  (1, SQL_C_SLONG, ids, 4, id_len),
                                                  (2, SQL_C_CHAR, names, 31, name_len)):
        ok(odbc.SQLBindCol(stmt, column, c_type, ctypes.cast(buffer, handle), size,
                           ctypes.cast(lengths, handle)), "bind %d" % column,
           SQL_HANDLE_STMT, stmt)
    ok(odbc.SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), "fetch", SQL_HANDLE_STMT, stmt)
    if list(ids) != [100, 101, 102, 103, 104]:
        fail("fetched %r" % list(ids))

    names[2].value = b"Through the cursor"
    name_len[2] = SQL_NTS
    id_len[2] = SQL_COLUMN_IGNORE
    ok(odbc.SQLSetPos(stmt, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), "update", SQL_HANDLE_STMT, stmt)
    ok(odbc.SQLSetPos(stmt, 5, SQL_DELETE, SQL_LOCK_NO_CHANGE), "delete", SQL_HANDLE_STMT, stmt)
    if statuses[2] != SQL_ROW_UPDATED or statuses[4] != SQL_ROW_DELETED:
        fail("statuses %r" % list(statuses))

    attr(SQL_ATTR_ROW_ARRAY_SIZE, handle(1))
    ids[0], id_len[0] = 999, 0
    names[0].value, name_len[0] = b"Added row", SQL_NTS
    ok(odbc.SQLBulkOperations(stmt, SQL_ADD), "add", SQL_HANDLE_STMT, stmt)
    if statuses[0] != SQL_ROW_ADDED or marks[0] != ROWS + 1:
        fail("add: status %d bookmark %d" % (statuses[0], marks[0]))
    ids[0] = 0
    ok(odbc.SQLBulkOperations(stmt, SQL_FETCH_BY_BOOKMARK), "fetch by bookmark",
       SQL_HANDLE_STMT, stmt)
    if ids[0] != 999 or names[0].value.rstrip() != b"Added row":
        fail("fetched by bookmark %d %r" % (ids[0], names[0].value))
    odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)

    # Refusals that the trace names: a lock asked for, and changes through a
    # join.
    ok(odbc.SQLAllocHandle(SQL_HANDLE_STMT, dbc, ctypes.byref(stmt)), "stmt")
    attr(SQL_ATTR_CURSOR_TYPE, handle(SQL_CURSOR_KEYSET_DRIVEN))
    attr(SQL_ATTR_CONCURRENCY, handle(SQL_CONCUR_LOCK))
    ok(odbc.SQLExecDirect(stmt, b"SELECT C.NAME, O.AMOUNT FROM CUSTOMER C, ORDERS O "
                                b"WHERE C.CUSTOMER_ID = O.CUSTOMER_ID", SQL_NTS),
       "join", SQL_HANDLE_STMT, stmt)
    ok(odbc.SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), "fetch join", SQL_HANDLE_STMT, stmt)
    for operation, lock in ((SQL_UPDATE, SQL_LOCK_EXCLUSIVE), (SQL_UPDATE, SQL_LOCK_NO_CHANGE),
                            (SQL_ADD, SQL_LOCK_NO_CHANGE)):
        if odbc.SQLSetPos(stmt, 1, operation, lock) != -1:
            fail("SQLSetPos %d with lock %d through a join was not refused" % (operation, lock))
    odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)
    odbc.SQLDisconnect(dbc)
    odbc.SQLFreeHandle(SQL_HANDLE_DBC, dbc)
    odbc.SQLFreeHandle(SQL_HANDLE_ENV, env)


def main():
    import pyodbc

    root = tempfile.mkdtemp(prefix="e2e-positioned-")
    try:
        lab = from_environment(root)
        # Traced, to see the refusals' lines.
        with open(os.path.join(lab.etc, "odbcinst.ini"), "a") as f:
            f.write("TracingOn = Yes\n")
        client(lab)
        with open(os.path.join(root, "state", "dfodbc", "ZTODBCTR.TXT"), errors="replace") as f:
            traced = f.read().splitlines()
        for line in ("    SQLSetPOS(Set SQL_LOCK_NO_CHANGE)",
                     "    SQLSetPOS(Set SQL_UPDATE or SQL_DELETE)", "    SQLSetPOS(Set SQL_ADD)"):
            if line not in traced:
                fail("the trace lacks %r" % line)
        con = pyodbc.connect(lab.dsn, autocommit=True)
        rows = [tuple(r) for r in con.cursor().execute(
            "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (102, 104, 999) "
            "ORDER BY CUSTOMER_ID")]
        rows = [(i, n.rstrip()) for i, n in rows]
        if rows != [(102, "Through the cursor"), (999, "Added row")]:
            fail("the table holds %r" % rows)
        con.close()
        lab.check()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()
