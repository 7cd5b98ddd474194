"""A query's rows read through unixODBC's C interface (ctypes over
libodbc.so.2) in rowsets of a chosen size, bound column-wise or row-wise,
so that the oracle can hold block fetches to the rows that one-row fetches
give. Every column is bound as SQL_C_WCHAR text of up to TEXT_CHARS
characters; every parameter goes as text (SQL_C_WCHAR), which the driver
converts to the parameter's type."""

import ctypes
import datetime
import decimal

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3 = 200, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA = 0, 1, 100
SQL_NTS, SQL_NULL_DATA = -3, -1
SQL_C_WCHAR, SQL_WVARCHAR, SQL_PARAM_INPUT = -8, -9, 1
SQL_ATTR_CURSOR_TYPE, SQL_ATTR_ROW_BIND_TYPE, SQL_ATTR_ROW_ARRAY_SIZE = 6, 5, 27
SQL_ATTR_ROW_STATUS_PTR, SQL_ATTR_ROWS_FETCHED_PTR = 25, 26
SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN = 0, 1
SQL_DRIVER_NOPROMPT = 0
SQL_CLOSE, SQL_UNBIND, SQL_RESET_PARAMS = 0, 2, 3

TEXT_CHARS = 300
TEXT_BYTES = 2 * (TEXT_CHARS + 1)
SQLLEN = ctypes.c_ssize_t


class OdbcError(Exception):
    pass


class Connection:
    def __init__(self, connect):
        self.odbc = ctypes.CDLL("libodbc.so.2")
        self.env = ctypes.c_void_p()
        self.dbc = ctypes.c_void_p()
        self._check(self.odbc.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)),
                    "SQLAllocHandle(ENV)")
        self._check(self.odbc.SQLSetEnvAttr(self.env, SQL_ATTR_ODBC_VERSION,
                                            ctypes.c_void_p(SQL_OV_ODBC3), 0), "SQLSetEnvAttr")
        self._check(self.odbc.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)),
                    "SQLAllocHandle(DBC)")
        text = connect.encode()
        self._check(self.odbc.SQLDriverConnect(self.dbc, None, text, len(text), None, 0, None,
                                               SQL_DRIVER_NOPROMPT),
                    "SQLDriverConnect", SQL_HANDLE_DBC, self.dbc)

    def close(self):
        self.odbc.SQLDisconnect(self.dbc)
        self.odbc.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        self.odbc.SQLFreeHandle(SQL_HANDLE_ENV, self.env)

    def _diagnostic(self, kind, handle):
        state = ctypes.create_string_buffer(6)
        text = ctypes.create_string_buffer(512)
        native = ctypes.c_int()
        length = ctypes.c_short()
        if self.odbc.SQLGetDiagRec(kind, handle, 1, state, ctypes.byref(native), text, 512,
                                   ctypes.byref(length)) in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            return "%s %s" % (state.value.decode(), text.value.decode(errors="replace"))
        return "(no diagnostic)"

    def _check(self, rc, what, kind=None, handle=None):
        if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            raise OdbcError("%s: %d %s" % (what, rc, self._diagnostic(kind, handle)
                                           if handle is not None else ""))
        return rc

    def rows(self, query, params=(), size=1, row_wise=False, scrollable=False):
        """The query's rows as (status, ((indicator, text), ...)) tuples,
        fetched `size` rows at a time."""
        stmt = ctypes.c_void_p()
        self._check(self.odbc.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(stmt)),
                    "SQLAllocHandle(STMT)")
        check = lambda rc, what: self._check(rc, what, SQL_HANDLE_STMT, stmt)  # noqa: E731
        try:
            check(self.odbc.SQLSetStmtAttr(
                stmt, SQL_ATTR_CURSOR_TYPE,
                ctypes.c_void_p(SQL_CURSOR_KEYSET_DRIVEN if scrollable else SQL_CURSOR_FORWARD_ONLY),
                0), "SQL_ATTR_CURSOR_TYPE")
            text = query.encode()
            check(self.odbc.SQLPrepare(stmt, text, len(text)), "SQLPrepare")
            keep = []
            for number, value in enumerate(params, 1):
                if value is None:
                    buffer, length = ctypes.create_string_buffer(2), SQLLEN(SQL_NULL_DATA)
                else:
                    data = _text(value).encode("utf-16-le")
                    buffer, length = ctypes.create_string_buffer(data, len(data) + 2), \
                        SQLLEN(len(data))
                keep += [buffer, length]
                check(self.odbc.SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                                 SQL_WVARCHAR, TEXT_CHARS, 0, buffer,
                                                 SQLLEN(len(buffer)), ctypes.byref(length)),
                      "SQLBindParameter")
            check(self.odbc.SQLExecute(stmt), "SQLExecute")
            columns = ctypes.c_short()
            check(self.odbc.SQLNumResultCols(stmt, ctypes.byref(columns)), "SQLNumResultCols")
            n = columns.value
            statuses = (ctypes.c_ushort * size)()
            fetched = ctypes.c_size_t()
            check(self.odbc.SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, ctypes.c_void_p(size),
                                           0), "SQL_ATTR_ROW_ARRAY_SIZE")
            check(self.odbc.SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses, 0),
                  "SQL_ATTR_ROW_STATUS_PTR")
            check(self.odbc.SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR,
                                           ctypes.byref(fetched), 0), "SQL_ATTR_ROWS_FETCHED_PTR")
            # Each indicator at an address of its alignment, as a C structure has it.
            text_room = (TEXT_BYTES + 7) // 8 * 8
            slot = text_room + ctypes.sizeof(SQLLEN)
            if row_wise:
                # One record per row: each column's text, then its indicator.
                area = ctypes.create_string_buffer(max(1, size * n * slot))
                check(self.odbc.SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE,
                                               ctypes.c_void_p(n * slot), 0),
                      "SQL_ATTR_ROW_BIND_TYPE")
                base = ctypes.addressof(area)
                for c in range(n):
                    check(self.odbc.SQLBindCol(stmt, c + 1, SQL_C_WCHAR,
                                               ctypes.c_void_p(base + c * slot),
                                               SQLLEN(TEXT_BYTES),
                                               ctypes.c_void_p(base + c * slot + text_room)),
                          "SQLBindCol")

                def value(r, c):
                    at = r * n * slot + c * slot
                    indicator = SQLLEN.from_buffer(area, at + text_room).value
                    return indicator, _read(area, at, indicator)
            else:
                texts = [ctypes.create_string_buffer(size * TEXT_BYTES) for _ in range(n)]
                indicators = [(SQLLEN * size)() for _ in range(n)]
                for c in range(n):
                    check(self.odbc.SQLBindCol(stmt, c + 1, SQL_C_WCHAR, texts[c],
                                               SQLLEN(TEXT_BYTES), indicators[c]), "SQLBindCol")

                def value(r, c):
                    indicator = indicators[c][r]
                    return indicator, _read(texts[c], r * TEXT_BYTES, indicator)
            out = []
            while True:
                rc = self.odbc.SQLFetch(stmt)
                if rc == SQL_NO_DATA:
                    break
                check(rc, "SQLFetch")
                for r in range(fetched.value):
                    out.append((statuses[r], tuple(value(r, c) for c in range(n))))
            return out
        finally:
            self.odbc.SQLFreeHandle(SQL_HANDLE_STMT, stmt)


def _text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, (datetime.date, datetime.datetime, datetime.time)):
        return value.isoformat(" ") if isinstance(value, datetime.datetime) else value.isoformat()
    if isinstance(value, (int, float, decimal.Decimal)):
        return str(value)
    return str(value)


def _read(buffer, at, indicator):
    if indicator == SQL_NULL_DATA:
        return None
    length = min(indicator, TEXT_BYTES - 2) if indicator >= 0 else TEXT_BYTES - 2
    return bytes(buffer[at:at + length]).decode("utf-16-le", errors="replace")
