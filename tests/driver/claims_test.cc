// What the driver tells generic clients about itself, held against the
// behaviour: every SQLGetInfo bit, cursor attribute and text of the claim
// table below is probed through the Driver Manager, and a capability must be
// claimed exactly when it works. When a form is built (or dropped), its claim
// has to follow, or this test fails.
#include <algorithm>
#include <map>

#include "tests/driver/query_lab.h"

namespace {

// Asks the driver what it claims through SQLGetInfo, then tries the same thing on the live
// connection and compares the two answers with EXPECT_EQ, so a false claim and an unclaimed
// ability both fail. Probes return false for something that does not work instead of recording a
// failure, since "not supported" is a valid answer as long as the claim says the same. Runs shares
// stmt_ with the tests and closes it after use, while the cursor probes allocate their own
// statements on dbc_. Probes that change rows work in a transaction and roll it back, because
// later probes count on the same CUSTOMER rows.
class Claims : public QueryTest {
 protected:
  // Meant for info types answered with a 32-bit value, such as the bitmasks. The value starts at
  // 0, so a failed call reads as "nothing claimed" besides failing its own expectation.
  uint32_t Info32(SQLUSMALLINT type) {
    SQLUINTEGER value = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, nullptr), SQL_SUCCESS) << type;
    return value;
  }
  // Counterpart of Info32 for info types answered with a 16-bit value, such as SQL_TXN_CAPABLE and
  // the name lengths. The driver goes by the info type when it writes a fixed-size answer, so the
  // variable has to match that width.
  uint16_t Info16(SQLUSMALLINT type) {
    SQLUSMALLINT value = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, &value, sizeof value, nullptr), SQL_SUCCESS) << type;
    return value;
  }
  // Takes the connection as a parameter because the read-only test asks about connections it opens
  // itself. A text that does not fit in the buffer comes back as SQL_SUCCESS_WITH_INFO and fails
  // the expectation, so a cut-off keyword list is noticed.
  std::string InfoText(SQLHDBC dbc, SQLUSMALLINT type) {
    char text[1024] = "";
    EXPECT_EQ(SQLGetInfo(dbc, type, text, sizeof text, nullptr), SQL_SUCCESS) << type;
    return text;
  }
  // Whether the statement runs (a searched change that finds no row counts).
  bool Runs(const std::string& text) {
    // The verdict rests on execution alone; no row is fetched.
    const SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR*)text.c_str(), SQL_NTS);
    // An open cursor would make the next SQLExecDirect on the shared statement fail with a cursor
    // state error, so it is closed whatever the result was.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  }
  // Whether a cursor of the type asked for fetches in that orientation.
  // Whether SQLSetPos(SQL_POSITION) chooses the row of a rowset of three
  // that SQLGetData reads (the second row, with the second-lowest id).
  bool Positions(SQLULEN cursorType) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    // The result is not checked: if the driver substitutes another cursor type, the probe still
    // measures what an application asking for this type gets.
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLINTEGER ids[3] = {};
    SQLINTEGER id = 0;
    // SQLFetch fills ids with three ascending ids, SQLSetPos moves to row 2, and SQLGetData must
    // then read the value of ids[1]. The test against 0 keeps two untouched buffers from passing
    // as a match. The steps are chained, so the first refusal ends the probe with false.
    const bool ok =
        SQL_SUCCEEDED(SQLExecDirect(
            s, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID", SQL_NTS)) &&
        SQL_SUCCEEDED(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, nullptr)) &&
        SQL_SUCCEEDED(SQLFetch(s)) &&
        SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS &&
        SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr)) && id == ids[1] && id != 0;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return ok;
  }

  // A change through a cursor of `cursorType` with SQL_CONCUR_LOCK on the
  // rows from 128, inside a transaction rolled back afterwards: whether it
  // did what it is asked to do.
  enum class Change {
    kRefresh,
    kUpdate,
    kDelete,
    // The same insert as kBulkAdd, but made with SQLSetPos. The two are claimed by different bits,
    // SQL_POS_ADD and SQL_CA1_BULK_ADD, so they are probed apart.
    kSetPosAdd,
    kBulkAdd,
    kUpdateByBookmark,
    kDeleteByBookmark,
    kFetchByBookmark,
    kSeesAdd,       // the cursor scrolls to a row it added
    kSeesUpdate,    // and reads its own update when it comes back
    kSeesDelete,    // and no longer has a row it deleted (no hole)
    kDetectsChange  // a row changed since the fetch is refused
  };
  // Counts on a second statement of the same connection, so it sees the uncommitted changes of
  // Changes while that cursor is still open. The argument is pasted in as the whole condition,
  // quotes included. A failure gives -1, which matches neither the 0 nor the 1 that callers look
  // for.
  long Count(const char* where) {
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
    const std::string text = std::string("SELECT COUNT(*) FROM CUSTOMER WHERE ") + where;
    SQLINTEGER n = -1;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)text.c_str(), SQL_NTS)) ||
        !SQL_SUCCEEDED(SQLFetch(s)) ||
        !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &n, 0, nullptr))) {
      n = -1;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return n;
  }
  // Opens a lockable cursor, fetches the row with id 128, performs one change and checks its
  // effect, then rolls back and restores autocommit. There is no early return, so the clean-up at
  // the end runs also when the driver refuses a step.
  bool Changes(SQLULEN cursorType, Change change) {
    // Has to come before the change: with autocommit on, the change would be committed by itself
    // and the rollback below would have nothing to undo.
    EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0);
    // Concurrency, cursor type and bookmarks have to be set before the statement is executed. A
    // statement is read-only by default, which would refuse the updates and deletes below.
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
    // These buffers work in both directions. A fetch writes the current row into them, and
    // SQLSetPos and SQLBulkOperations read the new values and lengths back out of them, so the
    // lambdas below change a row by changing these variables.
    SQLINTEGER bookmark = 0, id = 0;
    char name[31] = "";
    SQLLEN markLength = 0, idLength = 0, nameLength = 0;
    bool ok = SQL_SUCCEEDED(SQLExecDirect(
                  s, (SQLCHAR*)"SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID >= 128",
                  SQL_NTS)) &&
              SQL_SUCCEEDED(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength)) &&
              SQL_SUCCEEDED(SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength));
    // Column 0 stays unbound for a forward-only cursor, so that a refusal of the bookmark binding
    // cannot spoil the result of changes that need no bookmark.
    if (cursorType != SQL_CURSOR_FORWARD_ONLY) {
      ok = ok && SQL_SUCCEEDED(
                     SQLBindCol(s, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &markLength));
    }
    // The probes are written for row 128 as the current row. The query has no ORDER BY, so they
    // depend on the driver returning that row first.
    ok = ok && SQLFetch(s) == SQL_SUCCESS && id == 128;
    // Prepares an update of NAME alone. The fetch left the old name's length in nameLength, which
    // would be wrong for "Probe", hence SQL_NTS. SQL_COLUMN_IGNORE keeps the id column out of the
    // update, so the key stays 128.
    const auto rename = [&] {
      std::strcpy(name, "Probe");
      nameLength = SQL_NTS;
      idLength = SQL_COLUMN_IGNORE;
    };
    // Prepares an insert. Unlike rename, the id takes part, so its length must not be
    // SQL_COLUMN_IGNORE or SQL_NULL_DATA; 0 will do for a fixed-size integer. Id 990 satisfies the
    // cursor's condition CUSTOMER_ID >= 128, so the new row belongs to its result and kSeesAdd can
    // look for it.
    const auto newRow = [&] {
      std::strcpy(name, "Probe");
      nameLength = SQL_NTS;
      id = 990;
      idLength = 0;
    };
    // The driver call is an argument and so is made even when ok is already false; the result is
    // then still false. SQL_SUCCESS_WITH_INFO does not count as working.
    const auto done = [&](SQLRETURN rc) { return ok && rc == SQL_SUCCESS; };
    switch (change) {
      case Change::kRefresh:
        // The fetch has already filled name, so it is emptied first; only a refresh that really
        // writes the buffer makes it non-empty again.
        name[0] = '\0';
        ok = done(SQLSetPos(s, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE)) && name[0] != '\0';
        break;
      case Change::kUpdate:
        rename();
        // A success code is not enough: the separate count has to find the new name on row 128,
        // and not merely somewhere in the table.
        ok = done(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) &&
             Count("NAME = 'Probe' AND CUSTOMER_ID = 128") == 1;
        break;
      case Change::kDelete:
        ok = done(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) &&
             Count("CUSTOMER_ID = 128") == 0;
        break;
      case Change::kSetPosAdd:
        newRow();
        ok = done(SQLSetPos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE)) && Count("CUSTOMER_ID = 990") == 1;
        break;
      case Change::kBulkAdd:
        newRow();
        ok = done(SQLBulkOperations(s, SQL_ADD)) && Count("CUSTOMER_ID = 990") == 1;
        break;
      case Change::kUpdateByBookmark:
        rename();
        ok = done(SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK)) &&
             Count("NAME = 'Probe' AND CUSTOMER_ID = 128") == 1;
        break;
      case Change::kDeleteByBookmark:
        ok = done(SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK)) && Count("CUSTOMER_ID = 128") == 0;
        break;
      case Change::kFetchByBookmark:
        // Moves on to row 129 so that id no longer holds 128, then asks for bookmark 1, taken here
        // as the mark of the first row. The id buffer goes 128, 129 and back to 128, so the last
        // value can only come from the fetch by bookmark.
        ok = ok && SQLFetch(s) == SQL_SUCCESS && id == 129;
        bookmark = 1;
        ok = done(SQLBulkOperations(s, SQL_FETCH_BY_BOOKMARK)) && id == 128;
        break;
      case Change::kSeesAdd:
        newRow();
        // newRow already put 990 into id, but a successful fetch of the last row overwrites it. If
        // the cursor does not include its own insert, the last row is an older one and the
        // comparison fails.
        ok = done(SQLBulkOperations(s, SQL_ADD)) &&
             SQLFetchScroll(s, SQL_FETCH_LAST, 0) == SQL_SUCCESS && id == 990;
        break;
      case Change::kSeesUpdate:
        rename();
        ok = done(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
        // Cleared because rename left "Probe" in this very buffer; the text has to come back from
        // the cursor. The comparison stops after five characters, so trailing blanks do not
        // matter.
        name[0] = '\0';
        ok = ok && SQLFetchScroll(s, SQL_FETCH_FIRST, 0) == SQL_SUCCESS &&
             std::strncmp(name, "Probe", 5) == 0;
        break;
      case Change::kSeesDelete:
        // id still holds 128 from the first fetch, so a cursor that returns the deleted row fails
        // here, and so does one that reports success for a hole without filling the buffer.
        ok = done(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE)) &&
             SQLFetchScroll(s, SQL_FETCH_FIRST, 0) == SQL_SUCCESS && id != 128;
        break;
      case Change::kDetectsChange: {
        // Changes the fetched row behind the cursor's back, through another statement of the same
        // connection and thus in the same transaction. The cursor's own update must then end in
        // SQL_ERROR, which is why done is not used here, and the count shows that 'Other' was not
        // overwritten.
        SQLHSTMT other = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other);
        ok =
            ok && SQL_SUCCEEDED(SQLExecDirect(
                      other, (SQLCHAR*)"UPDATE CUSTOMER SET NAME = 'Other' WHERE CUSTOMER_ID = 128",
                      SQL_NTS));
        SQLFreeHandle(SQL_HANDLE_STMT, other);
        rename();
        ok = ok && SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE) == SQL_ERROR &&
             Count("NAME = 'Other'") == 1;
        break;
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Must precede the switch back to autocommit, since turning autocommit on commits a
    // transaction that is still open and would make the probe's change permanent.
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
    EXPECT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
    // Confirms that the rollback took: no inserted or renamed row is left and row 128 is back. A
    // failure here means that the probes that follow start from altered data. It is recorded
    // separately and does not alter the answer returned.
    EXPECT_EQ(Count("CUSTOMER_ID = 990 OR NAME IN ('Probe', 'Other')"), 0);
    EXPECT_EQ(Count("CUSTOMER_ID = 128"), 1);
    return ok;
  }

  // Tells whether a cursor of this type moves in the given orientation: the move must return
  // SQL_SUCCESS and leave a row with a readable, non-zero id. It does not check which row was
  // reached.
  bool Scrolls(SQLULEN cursorType, SQLSMALLINT orientation) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0);
    SQLSetStmtAttr(s, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
    bool ok = SQL_SUCCEEDED(SQLExecDirect(
        s, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID", SQL_NTS));
    SQLLEN bookmark = 0;
    // A bookmark fetch needs a mark to go to, so the probe steps to the second row, reads its
    // bookmark from column 0 and hands over the variable's address. If a step is refused, the
    // orientation counts as not working.
    if (ok && orientation == SQL_FETCH_BOOKMARK) {
      ok =
          SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) &&
          SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_NEXT, 0)) &&
          SQL_SUCCEEDED(SQLGetData(s, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, nullptr)) &&
          SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0));
    }
    long id = 0;
    if (ok) {
      // For SQL_FETCH_ABSOLUTE, 3 means the third row. For SQL_FETCH_RELATIVE it is a distance:
      // the extra fetch below goes to row 1 and the move ends on row 4, so the table needs at
      // least four customers. A bookmark fetch adds the offset to the marked row, and 0 stays on
      // it.
      const SQLLEN offset =
          orientation == SQL_FETCH_NEXT || orientation == SQL_FETCH_BOOKMARK ? 0 : 3;
      if (orientation == SQL_FETCH_RELATIVE) SQLFetchScroll(s, SQL_FETCH_NEXT, 0);
      ok = SQLFetchScroll(s, orientation, offset) == SQL_SUCCESS &&
           SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr)) && id != 0;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return ok;
  }
};

// Forms of SQL, each with the bit that claims it.
TEST_F(Claims, StatementFormsAreClaimedExactlyWhenTheyRun) {
  // Both fragments carry their own blanks, so the pieces can be joined directly: "SELECT C.NAME" +
  // join + "CROSS JOIN ORDERS O" gives "SELECT C.NAME FROM CUSTOMER C CROSS JOIN ORDERS O".
  const std::string join = " FROM CUSTOMER C ";
  const std::string on = " ON C.CUSTOMER_ID = O.CUSTOMER_ID";
  // Each row pairs one claim bit with a statement that uses the form. Keep the rest of a statement
  // plain when adding one: if a second feature in it is refused, the form under test looks
  // missing.
  const struct {
    SQLUSMALLINT info;
    uint32_t bit;
    std::string text;
  } forms[] = {
      {SQL_OJ_CAPABILITIES, SQL_OJ_LEFT,
       "SELECT C.NAME FROM {oj CUSTOMER C LEFT OUTER JOIN ORDERS O" + on + "}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_RIGHT,
       "SELECT C.NAME FROM {oj ORDERS O RIGHT OUTER JOIN CUSTOMER C" + on + "}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_FULL,
       "SELECT C.NAME FROM {oj CUSTOMER C FULL OUTER JOIN ORDERS O" + on + "}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_NESTED,
       "SELECT C.NAME FROM {oj CUSTOMER C LEFT OUTER JOIN (ORDERS O LEFT OUTER JOIN CUSTOMER D "
       "ON O.CUSTOMER_ID = D.CUSTOMER_ID)" +
           on + "}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_NOT_ORDERED,
       "SELECT C.NAME FROM {oj CUSTOMER C LEFT OUTER JOIN ORDERS O ON O.CUSTOMER_ID = "
       "C.CUSTOMER_ID}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_ALL_COMPARISON_OPS,
       "SELECT C.NAME FROM {oj CUSTOMER C LEFT OUTER JOIN ORDERS O ON C.CUSTOMER_ID > "
       "O.CUSTOMER_ID}"},
      {SQL_OJ_CAPABILITIES, SQL_OJ_INNER,
       "SELECT C.NAME FROM {oj CUSTOMER C LEFT OUTER JOIN ORDERS O" + on +
           "}, CUSTOMER D WHERE O.CUSTOMER_ID = D.CUSTOMER_ID"},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_INNER_JOIN,
       "SELECT C.NAME" + join + "INNER JOIN ORDERS O" + on},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_LEFT_OUTER_JOIN,
       "SELECT C.NAME" + join + "LEFT OUTER JOIN ORDERS O" + on},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_RIGHT_OUTER_JOIN,
       "SELECT C.NAME" + join + "RIGHT OUTER JOIN ORDERS O" + on},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_FULL_OUTER_JOIN,
       "SELECT C.NAME" + join + "FULL OUTER JOIN ORDERS O" + on},
      {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, SQL_SRJO_CROSS_JOIN,
       "SELECT C.NAME" + join + "CROSS JOIN ORDERS O"},
      {SQL_UNION, SQL_U_UNION, "SELECT NAME FROM CUSTOMER UNION SELECT STATUS FROM ORDERS"},
      {SQL_UNION, SQL_U_UNION_ALL,
       "SELECT NAME FROM CUSTOMER UNION ALL SELECT STATUS FROM ORDERS ORDER BY 1"},
      {SQL_SQL92_PREDICATES, SQL_SP_EXISTS,
       "SELECT NAME FROM CUSTOMER WHERE EXISTS (SELECT 1 FROM ORDERS)"},
      {SQL_SQL92_PREDICATES, SQL_SP_UNIQUE,
       "SELECT NAME FROM CUSTOMER WHERE UNIQUE (SELECT CUSTOMER_ID FROM ORDERS)"},
      {SQL_SQL92_PREDICATES, SQL_SP_ISNULL, "SELECT NAME FROM CUSTOMER WHERE SINCE IS NULL"},
      {SQL_SQL92_PREDICATES, SQL_SP_ISNOTNULL, "SELECT NAME FROM CUSTOMER WHERE SINCE IS NOT NULL"},
      {SQL_SQL92_PREDICATES, SQL_SP_LIKE, "SELECT NAME FROM CUSTOMER WHERE NAME LIKE 'A%'"},
      {SQL_SQL92_PREDICATES, SQL_SP_IN, "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (1, 2)"},
      {SQL_SQL92_PREDICATES, SQL_SP_BETWEEN,
       "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 1 AND 2"},
      {SQL_SQL92_PREDICATES, SQL_SP_QUANTIFIED_COMPARISON,
       "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = ANY (SELECT CUSTOMER_ID FROM ORDERS)"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_DATE,
       "SELECT NAME FROM CUSTOMER WHERE SINCE > DATE '2000-01-01'"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_TIMESTAMP,
       "SELECT NAME FROM CUSTOMER WHERE {fn NOW()} > TIMESTAMP '2000-01-01 00:00:00'"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_TIME,
       "SELECT NAME FROM CUSTOMER WHERE {fn CURTIME()} >= TIME '00:00:00'"},
      {SQL_DATETIME_LITERALS, SQL_DL_SQL92_INTERVAL_DAY,
       "SELECT NAME FROM CUSTOMER WHERE SINCE > DATE '2000-01-01' - INTERVAL '1' DAY"},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_DATE,
       "SELECT NAME FROM CUSTOMER WHERE SINCE < CURRENT_DATE"},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_TIME,
       "SELECT NAME FROM CUSTOMER WHERE CURRENT_TIME >= TIME '00:00:00'"},
      {SQL_SQL92_DATETIME_FUNCTIONS, SQL_SDF_CURRENT_TIMESTAMP,
       "SELECT NAME FROM CUSTOMER WHERE CURRENT_TIMESTAMP > TIMESTAMP '2000-01-01 00:00:00'"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CASE,
       "SELECT CASE WHEN CUSTOMER_ID > 1 THEN NAME ELSE CITY END FROM CUSTOMER"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_CAST,
       "SELECT CAST(CUSTOMER_ID AS CHAR(6)) FROM CUSTOMER"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_COALESCE, "SELECT COALESCE(NOTES, CITY) FROM CUSTOMER"},
      {SQL_SQL92_VALUE_EXPRESSIONS, SQL_SVE_NULLIF, "SELECT NULLIF(CITY, 'Leeds') FROM CUSTOMER"},
      {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CAST, "SELECT CAST(SINCE AS VARCHAR(10)) FROM CUSTOMER"},
      {SQL_CONVERT_FUNCTIONS, SQL_FN_CVT_CONVERT,
       "SELECT {fn CONVERT(CUSTOMER_ID, SQL_VARCHAR)} FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_UPPER, "SELECT UPPER(NAME) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_LOWER, "SELECT LOWER(NAME) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_SUBSTRING,
       "SELECT SUBSTRING(NAME FROM 2 FOR 3) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRIM_BOTH,
       "SELECT TRIM(BOTH ' ' FROM NAME) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRIM_LEADING,
       "SELECT TRIM(LEADING FROM NAME) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRIM_TRAILING,
       "SELECT TRIM(TRAILING FROM NAME) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_TRANSLATE,
       "SELECT TRANSLATE(NAME USING SQL_TEXT) FROM CUSTOMER"},
      {SQL_SQL92_STRING_FUNCTIONS, SQL_SSF_CONVERT,
       "SELECT CONVERT(NAME USING SQL_TEXT) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_BIT_LENGTH,
       "SELECT BIT_LENGTH(NAME) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_CHAR_LENGTH,
       "SELECT CHAR_LENGTH(NAME) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_CHARACTER_LENGTH,
       "SELECT CHARACTER_LENGTH(NAME) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_EXTRACT,
       "SELECT EXTRACT(YEAR FROM SINCE) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_OCTET_LENGTH,
       "SELECT OCTET_LENGTH(NAME) FROM CUSTOMER"},
      {SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, SQL_SNVF_POSITION,
       "SELECT POSITION('a' IN NAME) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_COUNT, "SELECT COUNT(CITY) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_SUM, "SELECT SUM(CREDIT_LIMIT) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_AVG, "SELECT AVG(CREDIT_LIMIT) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_MIN, "SELECT MIN(NAME) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_MAX, "SELECT MAX(SINCE) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_DISTINCT,
       "SELECT COUNT(DISTINCT CITY), SUM(DISTINCT CREDIT_LIMIT) FROM CUSTOMER"},
      {SQL_AGGREGATE_FUNCTIONS, SQL_AF_ALL, "SELECT SUM(ALL CREDIT_LIMIT) FROM CUSTOMER"},
  };
  for (const auto& f : forms) {
    // Comparing the masked value with 0 turns the bit into a bool, so it can be held against Runs
    // in both directions. The statement is printed to show which form disagrees.
    EXPECT_EQ((Info32(f.info) & f.bit) != 0, Runs(f.text)) << f.text;
  }
  // This claim is a "Y" or "N" text and not a bit, so it stands outside the table. Either
  // spelling, the plain clause or the ODBC escape, is enough for "Y".
  const bool escapes = Runs("SELECT NAME FROM CUSTOMER WHERE NAME LIKE 'A!%' ESCAPE '!'") ||
                       Runs("SELECT NAME FROM CUSTOMER WHERE NAME LIKE 'A!%' {escape '!'}");
  EXPECT_EQ(InfoText(dbc_, SQL_LIKE_ESCAPE_CLAUSE), escapes ? "Y" : "N");
}

// Each scrolling orientation, for each cursor type an application may ask
// for: claimed in that type's attributes exactly when it fetches.
TEST_F(Claims, CursorAttributesAreTheOrientationsThatFetch) {
  // Each cursor type has an attribute word of its own, so a bit claimed for one type says nothing
  // about the others.
  const struct {
    SQLULEN type;
    SQLUSMALLINT info;
  } cursors[] = {
      {SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1},
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1},
      {SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1},
      {SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1},
  };
  const struct {
    SQLSMALLINT orientation;
    uint32_t bit;
  } moves[] = {{SQL_FETCH_NEXT, SQL_CA1_NEXT},
               {SQL_FETCH_ABSOLUTE, SQL_CA1_ABSOLUTE},
               {SQL_FETCH_RELATIVE, SQL_CA1_RELATIVE},
               {SQL_FETCH_BOOKMARK, SQL_CA1_BOOKMARK}};
  for (const auto& c : cursors) {
    const uint32_t claimed = Info32(c.info);
    for (const auto& m : moves) {
      EXPECT_EQ((claimed & m.bit) != 0, Scrolls(c.type, m.orientation))
          << "cursor " << c.type << " orientation " << m.orientation;
    }
    // Positioning is claimed where it works (changes: the next test).
    EXPECT_EQ((claimed & SQL_CA1_POS_POSITION) != 0, Positions(c.type)) << c.info;
  }
  SQLUSMALLINT setPos = SQL_FALSE;
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_SQLSETPOS, &setPos), SQL_SUCCESS);
  EXPECT_EQ(setPos, SQL_TRUE);
  // Compared as a whole value and not bit by bit: claiming the exclusive or unlock types as well
  // would fail.
  EXPECT_EQ(Info32(SQL_LOCK_TYPES), static_cast<uint32_t>(SQL_LCK_NO_CHANGE));
  // A change through a read-only cursor is refused as such.
  {
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_READ_ONLY), 0);
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER", SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    // SQL_ERROR could have other causes, so the native code is checked too, to tell the refusal
    // for a read-only cursor from them.
    EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    SQLINTEGER native = 0;
    SQLCHAR state[6] = "";
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, nullptr);
    EXPECT_EQ(native, 11075);
    // The rowset size was left at its default of one row, so row 2 lies outside the rowset.
    EXPECT_EQ(SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY107");
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // The Driver Manager loads its own cursor library for a driver whose static
  // cursors cannot fetch absolute rows.
  EXPECT_NE(Info32(SQL_STATIC_CURSOR_ATTRIBUTES1) & SQL_CA1_ABSOLUTE, 0u);
}

// Each change through a cursor, for each cursor type, with SQL_CONCUR_LOCK:
// claimed exactly when it works (probed inside transactions rolled back),
// and what the cursor then sees of its own changes.
TEST_F(Claims, ChangesThroughACursorAreClaimedExactlyWhenTheyWork) {
  // The claims for a cursor type are spread over two words: info1 holds the operations and info2
  // the concurrency and what the cursor sees of its own changes. The two tables below follow that
  // split.
  const struct {
    SQLULEN type;
    SQLUSMALLINT info1, info2;
  } cursors[] = {
      {SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1,
       SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2},
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2},
      {SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2},
      {SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2},
  };
  const struct {
    uint32_t bit;
    Change change;
  } changes1[] = {{SQL_CA1_POS_REFRESH, Change::kRefresh},
                  {SQL_CA1_POS_UPDATE, Change::kUpdate},
                  {SQL_CA1_POS_DELETE, Change::kDelete},
                  {SQL_CA1_BULK_ADD, Change::kBulkAdd},
                  {SQL_CA1_BULK_UPDATE_BY_BOOKMARK, Change::kUpdateByBookmark},
                  {SQL_CA1_BULK_DELETE_BY_BOOKMARK, Change::kDeleteByBookmark},
                  {SQL_CA1_BULK_FETCH_BY_BOOKMARK, Change::kFetchByBookmark}},
    changes2[] = {{SQL_CA2_LOCK_CONCURRENCY, Change::kUpdate},
                  {SQL_CA2_SENSITIVITY_ADDITIONS, Change::kSeesAdd},
                  {SQL_CA2_SENSITIVITY_UPDATES, Change::kSeesUpdate},
                  {SQL_CA2_SENSITIVITY_DELETIONS, Change::kSeesDelete}};
  // Every call of Changes undoes its own work, so the order of the table entries does not matter.
  // kUpdate serves two bits: Changes asks for SQL_CONCUR_LOCK, so an update that works also shows
  // that this concurrency does.
  for (const auto& c : cursors) {
    const uint32_t claimed1 = Info32(c.info1), claimed2 = Info32(c.info2);
    for (const auto& x : changes1) {
      EXPECT_EQ((claimed1 & x.bit) != 0, Changes(c.type, x.change))
          << "cursor " << c.type << " bit " << x.bit;
    }
    for (const auto& x : changes2) {
      EXPECT_EQ((claimed2 & x.bit) != 0, Changes(c.type, x.change))
          << "cursor " << c.type << " bit " << x.bit;
    }
    // SQLSetPos takes its one lock type wherever it does anything.
    const uint32_t setPos =
        SQL_CA1_POS_POSITION | SQL_CA1_POS_REFRESH | SQL_CA1_POS_UPDATE | SQL_CA1_POS_DELETE;
    // If a type claims just SQL_CA1_POS_POSITION, the masked value is non-zero and
    // SQL_CA1_LOCK_NO_CHANGE is required; if it claims none of the four operations, the lock bit
    // must be absent too.
    EXPECT_EQ((claimed1 & SQL_CA1_LOCK_NO_CHANGE) != 0, (claimed1 & setPos) != 0) << c.info1;
  }
  const struct {
    uint32_t bit;
    Change change;
  } operations[] = {{SQL_POS_REFRESH, Change::kRefresh},
                    {SQL_POS_UPDATE, Change::kUpdate},
                    {SQL_POS_DELETE, Change::kDelete},
                    {SQL_POS_ADD, Change::kSetPosAdd}};
  // This answer names no cursor type, so it is held against the keyset-driven cursor. It is also
  // the place where an insert through SQLSetPos is probed.
  const uint32_t pos = Info32(SQL_POS_OPERATIONS);
  EXPECT_EQ((pos & SQL_POS_POSITION) != 0, Positions(SQL_CURSOR_KEYSET_DRIVEN));
  for (const auto& o : operations) {
    EXPECT_EQ((pos & o.bit) != 0, Changes(SQL_CURSOR_KEYSET_DRIVEN, o.change)) << o.bit;
  }
  // Answers again, under another info type, what the second attribute word says of static cursors.
  // The same probes are used, so the two answers cannot drift apart unnoticed.
  const uint32_t sensitivity = Info32(SQL_STATIC_SENSITIVITY);
  EXPECT_EQ((sensitivity & SQL_SS_ADDITIONS) != 0, Changes(SQL_CURSOR_STATIC, Change::kSeesAdd));
  EXPECT_EQ((sensitivity & SQL_SS_UPDATES) != 0, Changes(SQL_CURSOR_STATIC, Change::kSeesUpdate));
  EXPECT_EQ((sensitivity & SQL_SS_DELETIONS) != 0, Changes(SQL_CURSOR_STATIC, Change::kSeesDelete));
  EXPECT_EQ(InfoText(dbc_, SQL_ROW_UPDATES),
            Changes(SQL_CURSOR_KEYSET_DRIVEN, Change::kDetectsChange) ? "Y" : "N");
  // The concurrencies a statement takes as asked.
  const uint32_t concurrencies = Info32(SQL_SCROLL_CONCURRENCY);
  const struct {
    uint32_t bit;
    SQLULEN value;
  } kinds[] = {{SQL_SCCO_READ_ONLY, SQL_CONCUR_READ_ONLY},
               {SQL_SCCO_LOCK, SQL_CONCUR_LOCK},
               {SQL_SCCO_OPT_ROWVER, SQL_CONCUR_ROWVER},
               {SQL_SCCO_OPT_VALUES, SQL_CONCUR_VALUES}};
  for (const auto& k : kinds) {
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    const SQLRETURN rc =
        SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(k.value), 0);
    // Plain SQL_SUCCESS is required. SQL_SUCCESS_WITH_INFO means that the driver put another
    // concurrency in place of the one requested, and that does not count as offering it.
    EXPECT_EQ((concurrencies & k.bit) != 0, rc == SQL_SUCCESS) << k.value;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  SQLUSMALLINT bulk = SQL_FALSE;
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_SQLBULKOPERATIONS, &bulk), SQL_SUCCESS);
  EXPECT_EQ(bulk, SQL_TRUE);
}

// Covers answers that are texts, lengths or levels and not capability bits: parameter description,
// keywords, identifier lengths and transaction isolation.
TEST_F(Claims, TextsAndLimitsAreTrue) {
  // SQLDescribeParam works.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = ?", SQL_NTS),
            SQL_SUCCESS);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  const bool describes =
      SQL_SUCCEEDED(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable));
  SQLFreeStmt(stmt_, SQL_CLOSE);
  EXPECT_EQ(InfoText(dbc_, SQL_DESCRIBE_PARAMETER), describes ? "Y" : "N");

  // Every word listed as a keyword is one: it cannot name a table alias.
  const std::string keywords = InfoText(dbc_, SQL_KEYWORDS);
  // Without this, an empty list would skip the loop and pass with nothing checked.
  EXPECT_FALSE(keywords.empty());
  size_t start = 0;
  // Splits the list at the commas. For "A,B" the first turn takes "A" and sets start to 2; the
  // second finds no comma, ends at the size 3, takes "B" and sets start to 4, which ends the loop.
  while (start < keywords.size()) {
    size_t end = keywords.find(',', start);
    if (end == std::string::npos) end = keywords.size();
    const std::string word = keywords.substr(start, end - start);
    // In this place an ordinary identifier would be read as an alias for CUSTOMER and the
    // statement would run, so a listed word has to make it fail.
    EXPECT_FALSE(Runs("SELECT NAME FROM CUSTOMER " + word)) << word;
    start = end + 1;
  }
  // Identifiers: as long as the longest name.
  EXPECT_GE(Info16(SQL_MAX_IDENTIFIER_LEN), Info16(SQL_MAX_COLUMN_NAME_LEN));
  EXPECT_GE(Info16(SQL_MAX_IDENTIFIER_LEN), Info16(SQL_MAX_TABLE_NAME_LEN));
  // Zero is the ODBC answer for no limit or an unknown one, so a real length is demanded. The
  // comparisons above would also hold if all the lengths were 0.
  EXPECT_GT(Info16(SQL_MAX_COLUMN_NAME_LEN), 0);

  // Transactions: a default level that is one of the levels offered, and the
  // connection starts at it.
  if (Info16(SQL_TXN_CAPABLE) != SQL_TC_NONE) {
    const uint32_t level = Info32(SQL_DEFAULT_TXN_ISOLATION);
    // Needed before the next check, because a level of 0 would pass the mask comparison against
    // whatever levels are offered.
    EXPECT_NE(level, 0u);
    EXPECT_EQ(Info32(SQL_TXN_ISOLATION_OPTION) & level, level);
    SQLUINTEGER current = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, &current, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(current, level);
  }
}

// The largest sizes SQLGetTypeInfo gives hold every column the driver
// describes, of the tables and of a widened sum.
TEST_F(Claims, TypeSizesHoldTheColumnsDescribed) {
  // Maps an SQL type code to the largest size listed for it. Several types can share one code, so
  // the loop keeps the maximum: sizes 10 and 200 under the same code leave 200.
  std::map<SQLSMALLINT, SQLLEN> largest;
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS);
  while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
    SQLSMALLINT t = 0;
    SQLINTEGER s = 0;
    // By the layout of the SQLGetTypeInfo result, column 2 is the type code and column 3 the size.
    // In the SQLColumns result below, the name, type code and size are columns 4, 5 and 7.
    SQLGetData(stmt_, 2, SQL_C_SSHORT, &t, 0, nullptr);
    SQLGetData(stmt_, 3, SQL_C_SLONG, &s, 0, nullptr);
    largest[t] = std::max<SQLLEN>(largest[t], s);
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(
      SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"%", SQL_NTS),
      SQL_SUCCESS);
  int columns = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
    char name[128] = "";
    SQLSMALLINT t = 0;
    SQLINTEGER s = 0;
    SQLGetData(stmt_, 4, SQL_C_CHAR, name, sizeof name, nullptr);
    SQLGetData(stmt_, 5, SQL_C_SSHORT, &t, 0, nullptr);
    SQLGetData(stmt_, 7, SQL_C_SLONG, &s, 0, nullptr);
    // Checked before the lookup, because largest[t] would quietly add an entry of 0 for an
    // unlisted type and the failure would then look like a wrong size.
    ASSERT_TRUE(largest.count(t)) << name << " type " << t;
    EXPECT_LE(s, largest[t]) << name;
    ++columns;
  }
  EXPECT_GT(columns, 0);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // A sum may be described with a wider type or size than its column, so the catalog loop above
  // does not cover it. Only the description is needed; no row is fetched.
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT SUM(CREDIT_LIMIT) FROM CUSTOMER", SQL_NTS),
            SQL_SUCCESS);
  SQLSMALLINT t = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, nullptr, 0, nullptr, &t, &size, &digits, &nullable),
            SQL_SUCCESS);
  // If the type of the sum was not listed, the lookup yields 0 and a positive size fails here.
  EXPECT_LE(static_cast<SQLLEN>(size), largest[t]);
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

// Text types are case-sensitive exactly when "=" and LIKE tell case apart,
// as the types and the columns of a result say.
TEST_F(Claims, CaseSensitivityIsAnsweredAsTextCompares) {
  const long exact = Count("NAME = 'baker, Carol'");
  // Proves that the row exists under its exact spelling. Without it, a missing row would also give
  // a count of 0 for the upper-case name and pass for case sensitivity.
  ASSERT_EQ(exact, 1);
  const bool sensitive = Count("NAME = 'BAKER, CAROL'") == 0;
  // LIKE has to agree with "=", since one flag per type answers for both comparisons.
  EXPECT_EQ(Count("NAME LIKE 'BAKER, CAROL'") == 0, sensitive);
  const SQLLEN expected = sensitive ? SQL_TRUE : SQL_FALSE;
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES), SQL_SUCCESS);
  int text = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt_))) {
    char name[64] = "";
    // Starts at -1, which is neither SQL_TRUE nor SQL_FALSE, so a value that was never delivered
    // fails the comparison.
    SQLSMALLINT type = 0, caseSensitive = -1;
    SQLGetData(stmt_, 1, SQL_C_CHAR, name, sizeof name, nullptr);
    SQLGetData(stmt_, 2, SQL_C_SSHORT, &type, 0, nullptr);
    SQLGetData(stmt_, 8, SQL_C_SSHORT, &caseSensitive, 0, nullptr);
    if (type != SQL_CHAR && type != SQL_VARCHAR && type != SQL_LONGVARCHAR) continue;
    EXPECT_EQ(caseSensitive, expected) << name;
    ++text;
  }
  // Makes sure that at least one character type was compared; otherwise the loop could pass by
  // skipping every row.
  EXPECT_GT(text, 0);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT NAME FROM CUSTOMER", SQL_NTS), SQL_SUCCESS);
  SQLLEN column = -1;
  // The same answer must come from the description of a result column, a separate route from the
  // type list.
  ASSERT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_CASE_SENSITIVE, nullptr, 0, nullptr, &column),
            SQL_SUCCESS);
  EXPECT_EQ(column, expected);
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

// A read-only connection says so, and a writable one does not.
TEST_F(Claims, ReadOnlyIsAnsweredAsIt) {
  // Each setting gets a connection of its own, as it is passed in the connection string. The
  // expected answers come from whether an update runs and not from the setting itself.
  for (const char* readOnly : {"No", "Yes"}) {
    SCOPED_TRACE(readOnly);
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    const std::string connect = TheLab()->connect + ";ReadOnly=" + readOnly;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    // Sets NAME to itself, so the data stays the same even where writing is allowed. Finding no
    // row 101 also counts as being able to write.
    const SQLRETURN rc = SQLExecDirect(
        s, (SQLCHAR*)"UPDATE CUSTOMER SET NAME = NAME WHERE CUSTOMER_ID = 101", SQL_NTS);
    const bool writes = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(InfoText(dbc, SQL_DATA_SOURCE_READ_ONLY), writes ? "N" : "Y");
    // Starts at a value that is neither mode. SQL_MODE_READ_WRITE is 0, so a zero start would hide
    // an answer that was never written.
    SQLUINTEGER mode = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(mode, writes ? SQL_MODE_READ_WRITE : SQL_MODE_READ_ONLY);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
}

}  // namespace

// Statements that fail, with the SQLSTATE an ODBC 3 and an ODBC 2
// application see: standard classes, so that generic clients tell a missing
// table from a duplicate key.
TEST(FailureStates, StandardClassesForBothVersions) {
  // A plain TEST has no fixture to check the lab first, and the loop below dereferences TheLab().
  ASSERT_NE(TheLab(), nullptr);
  // The expected states differ between the versions in the first three cases, for example 42S02
  // against S0002 for a missing table; the others are the same in both.
  const struct {
    const char* statement;
    const char* state3;
    const char* state2;
  } cases[] = {
      {"SELECT * FROM NO_SUCH_TABLE", "42S02", "S0002"},
      {"SELECT NO_SUCH_COLUMN FROM CUSTOMER", "42S22", "S0022"},
      {"SELECT FROM WHERE", "42000", "37000"},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (100, 'Twin')", "23000", "23000"},
      {"SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID / 0 = 1", "22012", "22012"},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (1)", "21S01", "21S01"},
      {"SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = (SELECT CUSTOMER_ID FROM CUSTOMER)", "21000",
       "21000"},
  };
  for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version must be set before a connection is allocated on the environment, so each version
    // needs its own set of handles. The cast through intptr_t widens the integer to pointer size.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{version}), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)TheLab()->connect.c_str(),
                                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.statement);
      SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)c.statement, SQL_NTS);
      // A failure found while the rows are read shows at the fetch.
      while (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
      // A statement that wrongly runs to its end leaves the fetch loop with SQL_NO_DATA, which
      // fails here.
      EXPECT_EQ(rc, SQL_ERROR);
      // Read before SQLFreeStmt, because the next call on the handle discards its diagnostics.
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt).state, version == SQL_OV_ODBC3 ? c.state3 : c.state2);
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Handles go in the reverse order of their allocation; a connection has to be disconnected
    // before it can be freed, and the environment goes last.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
}
