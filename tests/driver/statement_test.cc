// The statement calls around a query, through unixODBC on the sample
// database: parameters described and sent at execution in pieces, cursor
// names, the fetch functions with their row status and rows-fetched
// pointers, bookmarks, substituted rowset sizes, SQLNativeSql, transactions
// of read-only work, and a table of calls that fail with their SQLSTATE and
// native error.
#include "query_lab.h"

namespace {

using Statement = QueryTest;

// Passes SQL_NTS, so the text must end in a null. The return code goes back untouched, because
// callers compare it with SQL_SUCCESS, SQL_NO_DATA or SQL_ERROR themselves. The cast drops const,
// since ODBC declares the text as a plain SQLCHAR pointer.
SQLRETURN Exec(SQLHSTMT stmt, const char* text) {
  return SQLExecDirect(stmt, (SQLCHAR*)text, SQL_NTS);
}

TEST_F(Statement, ParametersAreDescribedAndSentAtExecutionInPieces) {
  // Prepared once; the descriptions, the cancelled run, the full run and the unbound run below all
  // use this one preparation.
  ASSERT_EQ(SQLPrepare(stmt_,
                       (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = ? OR "
                                 "(CITY = ? AND CUSTOMER_ID > ?)",
                       SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  // The -1 values are not valid answers, so an output the driver left unwritten would show up.
  SQLSMALLINT type = 0, digits = -1, nullable = -1;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  // Parameter 1 takes its type and size from the column it is compared with: NAME is a VARCHAR of
  // 30.
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);
  ASSERT_EQ(SQLDescribeParam(stmt_, 3, &type, &size, &digits, nullptr), SQL_SUCCESS);
  // Compared with a decimal column: a decimal that keeps eight fraction digits.
  EXPECT_EQ(type, SQL_DECIMAL);
  // 23 digits in all with 8 of them after the point leaves 15 for the integer part.
  EXPECT_EQ(size, 23u);
  EXPECT_EQ(digits, 8);
  // The statement has three markers, numbered from 1, so 0 and 4 are the nearest numbers outside
  // the range on either side.
  for (SQLUSMALLINT bad : {0, 4}) {
    EXPECT_EQ(SQLDescribeParam(stmt_, bad, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "07009");
  }

  // NAME and CITY sent at execution; the third bound as usual.
  char nameToken[4] = "n", cityToken[4] = "c";
  // The two ways ODBC has to ask for data at execution: the plain constant and the macro that also
  // carries a length, here 0. The driver has to recognise both. These variables are read when the
  // statement executes, not when they are bound, so they must stay alive and unchanged until then.
  SQLLEN nameLength = SQL_DATA_AT_EXEC, cityLength = SQL_LEN_DATA_AT_EXEC(0);
  SQLINTEGER above = 103;
  SQLLEN aboveLength = 0;
  // For a parameter sent at execution the value pointer is not read as data. SQLParamData hands it
  // back to tell which parameter it wants, so nameToken and cityToken only need distinct
  // addresses.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, nameToken,
                             0, &nameLength),
            SQL_SUCCESS);
  // Bound as wide characters although NAME is bound as narrow ones, so one execution takes pieces
  // in both encodings.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, cityToken,
                             0, &cityLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0,
                             &aboveLength),
            SQL_SUCCESS);
  // The first run is cancelled halfway and the second completes with the same bindings, which
  // shows that cancelling loses neither the prepared statement nor its parameters.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // Two length variables ask for data at execution, so the query has not run yet at this point.
    ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << State(SQL_HANDLE_STMT, stmt_);
    // A piece before its parameter was asked for is out of sequence (the
    // Driver Manager already says so).
    EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "x", 1), SQL_ERROR);
    EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "HY010");
    SQLPOINTER token = nullptr;
    // The first call names the first parameter that waits for data. Only after it may SQLPutData
    // send a piece.
    ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, nameToken);
    if (run == 0) {
      // Abandoned: the statement is closed and runs afresh next time.
      EXPECT_EQ(SQLCancel(stmt_), SQL_SUCCESS);
      // The cancelled execution opened no cursor, so there is nothing to fetch from.
      EXPECT_EQ(SQLFetch(stmt_), SQL_ERROR);
      continue;
    }
    // "García SA" in UTF-8, cut inside the two bytes of the í.
    ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "Garc\xC3", 5), SQL_SUCCESS);
    // The literal is split in two because a hex escape takes every hex digit that follows, and the
    // "a" of "a SA" would be read as part of it. This piece gives its length as SQL_NTS, where the
    // one before counted 5 bytes.
    ASSERT_EQ(SQLPutData(stmt_,
                         (SQLPOINTER) "\xAD"
                                      "a SA",
                         SQL_NTS),
              SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    // This call ends the value of NAME and moves on to CITY. Both pieces must have been sent
    // before it, since the half character of the first is completed only by the second.
    ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, cityToken);
    const char16_t leeds[] = u"Leeds";
    // Lengths are in bytes even for wide data: 4 bytes are the two characters "Le", and the next
    // piece starts at leeds + 2 and sends 6 bytes, "eds".
    ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER)leeds, 4), SQL_SUCCESS);
    ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER)(leeds + 2), 6), SQL_SUCCESS);
    // No parameter is left to ask for, so this call runs the query and returns the outcome of the
    // execution, not SQL_NEED_DATA.
    ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    // 108 qualifies by its name alone, as its city is Helsinki. The others are Leeds customers
    // above 103; customer 102 is in Leeds too but is left out by that bound.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"104", "105", "106", "108", "126"}));
  }
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  // A parameter without a binding (bound for output, which binds nothing).
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // Markers 2 and 3 have no binding at all after the reset, and the output binding does not count
  // as a value for marker 1.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, nameToken,
                             0, &nameLength),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  // Read once into a local, so that the state and the native error come from the same record.
  const Diagnostic missing = Diag(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(missing.state, "07002");
  EXPECT_EQ(missing.native, 11041);
}

TEST_F(Statement, CursorNames) {
  SQLHSTMT other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  char first[32] = "", second[32] = "";
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT NAME FROM CUSTOMER", SQL_NTS), SQL_SUCCESS);
  // No name has been set yet, so the driver supplies one as soon as the statement is prepared.
  ASSERT_EQ(SQLGetCursorName(stmt_, (SQLCHAR*)first, sizeof first, &length), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(other, (SQLCHAR*)"SELECT NAME FROM CUSTOMER", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLGetCursorName(other, (SQLCHAR*)second, sizeof second, nullptr), SQL_SUCCESS);
  unsigned a = 0, b = 0;
  ASSERT_EQ(std::sscanf(first, "SQL_CUR_%05u", &a), 1) << first;
  ASSERT_EQ(std::sscanf(second, "SQL_CUR_%05u", &b), 1) << second;
  // "SQL_CUR_" has 8 characters and the number 5 digits, 13 together, not counting the null.
  EXPECT_EQ(length, 13);
  // Only the order of the two numbers is checked, not their values: the later statement gets the
  // higher one.
  EXPECT_GT(b, a);

  struct Case {
    const char* name;
    const char* state;  // "" for success
  } cases[] = {
      {"orders_cursor", ""},
      {"a_name_of_19_chars", ""},  // 18: the longest
      {"a_name_of_19_chars_", "34000"},
      {"", "34000"},
      {"ORDERS_CURSOR", ""},  // its own name again, another case
  };
  // The cases run in order on one statement, and each success replaces the name. The last one
  // leaves ORDERS_CURSOR in place, which the clash and the cut name below depend on.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SQLRETURN rc = SQLSetCursorName(stmt_, (SQLCHAR*)c.name, SQL_NTS);
    EXPECT_EQ(rc, c.state[0] == '\0' ? SQL_SUCCESS : SQL_ERROR);
    if (rc == SQL_ERROR) {
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, c.state);
    }
  }
  // Another statement of the connection cannot take it, in any case.
  EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"orders_Cursor", SQL_NTS), SQL_ERROR);
  // The clash is found although "orders_Cursor" and "ORDERS_CURSOR" differ in case, so names are
  // compared without regard to it.
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, other).state, "3C000");
  // Room for four characters and the null: "ORDERS_CURSOR" arrives as "ORDE", while the length
  // still reports all 13, which tells the caller how large a buffer to bring.
  char cut[5];
  EXPECT_EQ(SQLGetCursorName(stmt_, (SQLCHAR*)cut, sizeof cut, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(cut, "ORDE");
  EXPECT_EQ(length, 13);
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_F(Statement, FetchFunctionsReportRowsAndStatus) {
  // 99 is neither a possible count here nor a row status, so a match below proves that the fetch
  // wrote the value.
  SQLULEN fetched = 99;
  SQLUSMALLINT status[2] = {99, 99};
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  // This attribute cannot be changed while a cursor is open, so it is set before the query runs.
  // Without it column 0 could not be read below.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0),
            SQL_SUCCESS);

  // Row-wise binding moved by a binding offset.
  struct Row {
    SQLINTEGER id;
    SQLLEN idInd;
    char city[12];
    SQLLEN cityInd;
  } rows[2] = {};
  // The offset is added to every bound address, indicators included, at each fetch. The columns
  // are bound to rows[0], but with an offset of one Row their values land in rows[1]. The driver
  // keeps a pointer to this variable, so it must outlive the fetches.
  SQLLEN offset = sizeof(Row);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, rows[0].city, sizeof rows[0].city, &rows[0].cityInd),
            SQL_SUCCESS);
  // Three customers qualify: 107, 111 and 114, in that order.
  ASSERT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE COUNTRY = 'IT'"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);

  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(rows[1].id, 107);
  EXPECT_STREQ(rows[1].city, "Rome");
  EXPECT_EQ(rows[0].id, 0);  // the offset moved every buffer
  SQLINTEGER bookmark = 0;
  SQLLEN bookmarkInd = 0;
  ASSERT_EQ(SQLGetData(stmt_, 0, SQL_C_SLONG, &bookmark, 0, &bookmarkInd), SQL_SUCCESS);
  // The bookmark is the row's position in the result, not a key or an id: customer 107 is the
  // first row found, and 114 further down has bookmark 3.
  EXPECT_EQ(bookmark, 1);
  // SQLGetData on a bound column reads it again.
  SQLINTEGER again = 0;
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &again, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(again, 107);

  // A forward-only cursor moves only forward.
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_PRIOR, 0), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "HY106");
  // The refused fetch did not move the cursor, so the next row is 111. SQLFetch and SQLFetchScroll
  // advance the same cursor and may alternate.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(rows[1].id, 111);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(rows[1].id, 114);
  ASSERT_EQ(SQLGetData(stmt_, 0, SQL_C_SLONG, &bookmark, 0, &bookmarkInd), SQL_SUCCESS);
  EXPECT_EQ(bookmark, 3);
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  // The end of the data also writes to the count and the status, so an application does not see
  // those of the last row again.
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(status[0], SQL_ROW_NOROW);

  SQLLEN rowCount = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &rowCount), SQL_SUCCESS);
  // For a SELECT the number of rows is not known, which is reported as -1.
  EXPECT_EQ(rowCount, -1);
  // Bookmarks can only be switched off once the cursor is closed.
  ASSERT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
  // With bookmarks off, column 0 is no column.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_OFF, 0), SQL_SUCCESS);
  ASSERT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID FROM CUSTOMER"), SQL_SUCCESS);
  // Column 2 is still bound from the earlier query while this result has one column. The extra
  // binding does not make the fetch fail.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt_, 0, SQL_C_SLONG, &bookmark, 0, &bookmarkInd), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "07009");
  // SQLMoreResults closes the cursor when there is no further result, so the next statement can
  // run without an explicit close.
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
  EXPECT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID FROM CUSTOMER"), SQL_SUCCESS);
}

TEST_F(Statement, ExtendedFetchFillsItsOwnCountAndStatus) {
  SQLINTEGER id = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'IT'"), SQL_SUCCESS);
  // SQLExtendedFetch takes its count and status array as arguments, not from the statement
  // attributes used by SQLFetchScroll.
  SQLULEN count = 99;
  SQLUSMALLINT status[1] = {99};
  EXPECT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_FIRST, 0, &count, status), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "HY106");
  // Even the refused call sets the count to 0. It does not move the cursor either: the loop below
  // still starts at the first row, 107.
  EXPECT_EQ(count, 0u);
  for (SQLINTEGER expected : {107, 111, 114}) {
    ASSERT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &count, status), SQL_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    EXPECT_EQ(id, expected);
  }
  EXPECT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &count, status), SQL_NO_DATA);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(status[0], SQL_ROW_NOROW);
}

TEST_F(Statement, NativeSqlAndTransactionsOfReadOnlyWork) {
  const char* text = "SELECT {fn UCASE(NAME)} FROM CUSTOMER WHERE SINCE > {d '2020-01-01'}";
  char out[128];
  SQLINTEGER length = 0;
  ASSERT_EQ(SQLNativeSql(dbc_, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)out, sizeof out, &length),
            SQL_SUCCESS);
  // The text comes back unchanged, its escape sequences included, so the length equals that of the
  // input.
  EXPECT_STREQ(out, text);
  EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(text)));
  // Seven bytes hold six characters and the null, which is just "SELECT".
  EXPECT_EQ(SQLNativeSql(dbc_, (SQLCHAR*)text, SQL_NTS, (SQLCHAR*)out, 7, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(out, "SELECT");
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc_).state, "01004");
  // A select list is missing, and the call fails: the text is parsed although nothing is executed.
  EXPECT_EQ(
      SQLNativeSql(dbc_, (SQLCHAR*)"SELECT FROM", SQL_NTS, (SQLCHAR*)out, sizeof out, &length),
      SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_DBC, dbc_).state, "42000");

  // Commit and rollback of a connection that only reads: its cursor stays
  // usable or is closed, and the next query runs.
  ASSERT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 102"), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS)
      << State(SQL_HANDLE_DBC, dbc_);
  // Ending the transaction through the environment covers all its connections, where the call
  // before named one.
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_ROLLBACK), SQL_SUCCESS);
  // The result is ignored on purpose: the cursor may already have been closed by the rollback, and
  // SQL_CLOSE does nothing when none is open, where SQLCloseCursor would report an error.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  EXPECT_EQ(Query("SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 102"),
            (std::vector<std::string>{"100", "101"}));
}

TEST_F(Statement, KeysetCursorScrollsInEveryOrientation) {
  // A dynamic cursor is answered with the keyset-driven one, and 01S02.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, "01S02");
  SQLULEN type = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  // The attribute reads back as the type actually in use. This is how an application learns what
  // it was given after the warning.
  EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0),
            SQL_SUCCESS);
  SQLINTEGER bookmark = 0;
  // Only the address is registered here. The value is read when a fetch by bookmark is made, so
  // setting it to 1 further down is early enough.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0), SQL_SUCCESS);
  SQLINTEGER id = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(stmt_, "SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'IT'"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  // One step of a scroll. For steps that return SQL_NO_DATA the last two fields are placeholders
  // and are not compared.
  struct Move {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    SQLINTEGER id;        // the row then current
    SQLINTEGER position;  // its bookmark
  } moves[] = {
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 114, 3},      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 111, 2},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 107, 1},     {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 107, 1},      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 114, 3},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},        {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 114, 3},
      {SQL_FETCH_ABSOLUTE, -3, SQL_SUCCESS, 107, 1}, {SQL_FETCH_ABSOLUTE, 4, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_BOOKMARK, 1, SQL_SUCCESS, 111, 2},  // bookmark 1, one further
  };
  bookmark = 1;
  // The moves share one cursor and each starts where the last one ended, so their order matters.
  // Going back from row 1 stops before the first row, and the next move forward gives row 1 again;
  // running past row 3 works the same way at the other end. ABSOLUTE -3 counts from the end of
  // three rows and so finds row 1, while ABSOLUTE 4 lies beyond them.
  for (const Move& m : moves) {
    SCOPED_TRACE(testing::Message() << m.orientation << " " << m.offset);
    // Cleared first, so that a fetch that stores nothing cannot pass with the id of the previous
    // move.
    id = 0;
    ASSERT_EQ(SQLFetchScroll(stmt_, m.orientation, m.offset), m.rc)
        << State(SQL_HANDLE_STMT, stmt_);
    if (m.rc != SQL_SUCCESS) continue;
    EXPECT_EQ(id, m.id);
    SQLINTEGER at = 0;
    ASSERT_EQ(SQLGetData(stmt_, 0, SQL_C_SLONG, &at, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(at, m.position);
  }
  // The same cursor through SQLExtendedFetch, on a statement of its own.
  SQLHSTMT other = nullptr;
  // A second statement is needed because ODBC does not allow SQLExtendedFetch to be mixed with
  // SQLFetch or SQLFetchScroll on one cursor.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(other, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Exec(other, "SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'IT'"), SQL_SUCCESS);
  SQLULEN count = 0;
  SQLUSMALLINT status[1] = {99};
  ASSERT_EQ(SQLExtendedFetch(other, SQL_FETCH_LAST, 0, &count, status), SQL_SUCCESS);
  EXPECT_EQ(id, 114);
  ASSERT_EQ(SQLExtendedFetch(other, SQL_FETCH_PRIOR, 0, &count, status), SQL_SUCCESS);
  EXPECT_EQ(id, 111);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

// A searched change that finds no row: SQL_NO_DATA for an ODBC 3
// application, SQL_SUCCESS for an ODBC 2 one; the row count is 0 for both.
TEST_F(Statement, ChangesOfNoRowByOdbcVersion) {
  // The version belongs to the environment and must be set before a connection is allocated on it,
  // so each pass builds its own environment, connection and statement instead of using those of
  // the fixture.
  for (SQLULEN version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SCOPED_TRACE(version);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)version, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)TheLab()->connect.c_str(),
                                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    const SQLRETURN none = version == SQL_OV_ODBC3 ? SQL_NO_DATA : SQL_SUCCESS;
    // Neither condition matches a row, so the sample database stays as it is for the other tests.
    for (const char* text : {"UPDATE CUSTOMER SET CITY = 'Oslo' WHERE CUSTOMER_ID = 99",
                             "DELETE FROM ORDERS WHERE ORDER_ID = 1"}) {
      SCOPED_TRACE(text);
      EXPECT_EQ(Exec(s, text), none) << State(SQL_HANDLE_STMT, s);
      // -7 differs from the expected 0 and from the -1 reported for a SELECT, so an unwritten
      // count cannot pass.
      SQLLEN count = -7;
      EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, 0);
    }
    // Released from the inside out: a connection has to be disconnected before its handle can be
    // freed, and the environment goes last.
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}

// Calls that fail, each with its SQLSTATE and native error.
TEST_F(Statement, DiagnosticsOfBadCalls) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The buffers
    // they use are static for that reason.
    SQLRETURN (*call)(SQLHSTMT);
    SQLRETURN rc;
    const char* state;
    SQLINTEGER native;
  };
  // Three characters and the null, too short for the name fetched in the "buffer too small" case.
  static char small[4];
  static SQLLEN smallInd;
  static SQLINTEGER one;
  const Case cases[] = {
      // Answered by the Driver Manager before the driver is called.
      {"fetch before execute", [](SQLHSTMT s) { return SQLFetch(s); }, SQL_ERROR, "HY010", 0},
      {"get data before execute",
       [](SQLHSTMT s) { return SQLGetData(s, 1, SQL_C_CHAR, small, sizeof small, &smallInd); },
       SQL_ERROR, "HY010", 0},
      {"unknown table", [](SQLHSTMT s) { return Exec(s, "SELECT X FROM NOSUCH"); }, SQL_ERROR,
       "42S02", 10025},
      {"unknown column", [](SQLHSTMT s) { return Exec(s, "SELECT NOSUCH FROM CUSTOMER"); },
       SQL_ERROR, "42S22", 11021},
      {"syntax", [](SQLHSTMT s) { return Exec(s, "SELECT NAME FROM CUSTOMER WHERE NAME"); },
       SQL_ERROR, "42000", 11013},
      {"one parameter of two bound",
       [](SQLHSTMT s) {
         // The results of the preparing calls are not checked here or in the cases below. Only the
         // last call is returned, and its code and diagnostic are compared.
         SQLPrepare(s, (SQLCHAR*)"SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (?, ?)", SQL_NTS);
         SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &one, 0, nullptr);
         return SQLExecute(s);
       },
       SQL_ERROR, "07002", 11041},
      {"buffer too small",
       [](SQLHSTMT s) {
         Exec(s, "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 100");
         SQLFetch(s);
         return SQLGetData(s, 1, SQL_C_CHAR, small, sizeof small, &smallInd);
       },
       SQL_SUCCESS_WITH_INFO, "01004", 11002},
      {"NULL without an indicator",
       [](SQLHSTMT s) {
         // Customer 105 has no SINCE date. With a null indicator pointer there is nowhere to
         // report the NULL, so the call fails and does not return an empty text.
         Exec(s, "SELECT SINCE FROM CUSTOMER WHERE CUSTOMER_ID = 105");
         SQLFetch(s);
         return SQLGetData(s, 1, SQL_C_CHAR, small, sizeof small, nullptr);
       },
       SQL_ERROR, "22002", 11086},
      {"column beyond the result",
       [](SQLHSTMT s) {
         Exec(s, "SELECT NAME FROM CUSTOMER");
         SQLFetch(s);
         return SQLGetData(s, 2, SQL_C_CHAR, small, sizeof small, &smallInd);
       },
       SQL_ERROR, "07009", 11008},
      {"prepare while a result is open",
       [](SQLHSTMT s) {
         // Executing is enough to open the result; no row needs to be fetched for the second
         // prepare to be refused.
         Exec(s, "SELECT NAME FROM CUSTOMER");
         return SQLPrepare(s, (SQLCHAR*)"SELECT NAME FROM CUSTOMER", SQL_NTS);
       },
       SQL_ERROR, "24000", 11007},
      {"parameter in a sub-query's select list",
       [](SQLHSTMT s) {
         return Exec(s, "SELECT NAME FROM CUSTOMER WHERE EXISTS (SELECT ? FROM ORDERS)");
       },
       SQL_ERROR, "42000", 11054},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLHSTMT s = nullptr;
    // Each case gets a new statement, because some need one that has never executed and others
    // leave bindings or an open cursor behind.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    EXPECT_EQ(c.call(s), c.rc);
    // Read right after the call, since the next call on the same handle would replace the
    // diagnostic.
    const Diagnostic d = Diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(d.state, c.state) << d.text;
    EXPECT_EQ(d.native, c.native) << d.text;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
}

}  // namespace
