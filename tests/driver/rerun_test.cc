// A prepared statement runs again and again on the same checked tree and
// plan: executed a thousand times with other parameter values (sub-queries,
// ORDER BY by a sort and by an index, GROUP BY, DISTINCT, joins, an outer
// join, ranges in either order, NULL values) it delivers what a fresh
// preparation of the same text delivers each time, on forward-only and on
// scrollable cursors.
#include <random>

#include "query_lab.h"

namespace {

using Rerun = QueryTest;

// Needs a result already open on `stmt` and leaves its cursor open, so the caller closes it.
// Unlike the fixture's Rows() it takes any statement handle and keeps trailing blanks, so a
// difference in padding shows too.
std::vector<std::string> RowsOf(SQLHSTMT stmt) {
  SQLSMALLINT columns = 0;
  EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  std::vector<std::string> rows;
  SQLRETURN rc;
  // A fetch that returns anything but SQL_SUCCESS ends the loop, a warning included; the check
  // after the loop then fails unless it was SQL_NO_DATA.
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS) {
    std::string row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      char buffer[256];
      SQLLEN indicator = 0;
      // A value that does not fit in 255 characters and the terminator comes back as
      // SQL_SUCCESS_WITH_INFO and fails here, so no cut text is compared unnoticed.
      EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS)
          << State(SQL_HANDLE_STMT, stmt);
      // For a NULL the buffer is not filled, so the indicator must be tested before the buffer is
      // read.
      row += (c > 1 ? "|" : "") + std::string(indicator == SQL_NULL_DATA ? "NULL" : buffer);
    }
    rows.push_back(row);
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << State(SQL_HANDLE_STMT, stmt);
  return rows;
}

// Both parameters of a statement share one range but are drawn separately, so a BETWEEN can get
// 5060 and then 5001.
struct Statement {
  const char* text;
  int parameters;  // SQL_C_LONG values drawn from low .. high, or NULL
  int low, high;
};

// The parameters of one execution, bound to `stmt`.
struct Values {
  SQLINTEGER value[2] = {};
  SQLLEN indicator[2] = {};

  // Binding hands over the addresses of `value` and `indicator`, which are read at SQLExecute. New
  // values therefore need no new binding, but the object must neither move nor go away while it is
  // bound.
  bool Bind(SQLHSTMT stmt, int count) {
    for (int i = 0; i < count; ++i) {
      if (SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_LONG,
                           SQL_INTEGER, 0, 0, &value[i], 0, &indicator[i]) != SQL_SUCCESS)
        return false;
    }
    return true;
  }
};

TEST_F(Rerun, PreparedStatementsGiveWhatFreshPreparationsGive) {
  const Statement statements[] = {
      {"SELECT ORDER_ID, AMOUNT FROM ORDERS WHERE CUSTOMER_ID = ? ORDER BY AMOUNT DESC, ORDER_ID",
       1, 98, 133},
      {"SELECT CUSTOMER_ID, COUNT(*), SUM(AMOUNT), MAX(ORDER_DATE) FROM ORDERS "
       "WHERE ORDER_ID BETWEEN ? AND ? GROUP BY CUSTOMER_ID",
       2, 4995, 5065},
      {"SELECT C.NAME, O.ORDER_ID FROM CUSTOMER C, ORDERS O "
       "WHERE C.CUSTOMER_ID = O.CUSTOMER_ID AND O.AMOUNT > ? AND C.CUSTOMER_ID <= ?",
       2, -500, 5000},
      {"SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN "
       "(SELECT CUSTOMER_ID FROM ORDERS WHERE AMOUNT > ?) AND CUSTOMER_ID >= ?",
       2, 90, 5000},
      {"SELECT C.CUSTOMER_ID, O.ORDER_ID FROM CUSTOMER C LEFT OUTER JOIN ORDERS O "
       "ON C.CUSTOMER_ID = O.CUSTOMER_ID WHERE C.CUSTOMER_ID >= ? ORDER BY C.CUSTOMER_ID",
       1, 98, 133},
      {"SELECT C.NAME, O.ORDER_ID FROM CUSTOMER C INNER JOIN ORDERS O "
       "ON O.CUSTOMER_ID = C.CUSTOMER_ID AND O.ORDER_ID > ? WHERE C.CUSTOMER_ID < ?",
       2, 100, 5060},
      {"SELECT DISTINCT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID < ? AND "
       "EXISTS (SELECT * FROM ORDERS WHERE ORDERS.CUSTOMER_ID = CUSTOMER.CUSTOMER_ID "
       "AND ORDER_ID > ?)",
       2, 100, 5060},
      {"SELECT COUNT(*), AVG(AMOUNT) FROM ORDERS WHERE ORDER_ID >= ? AND AMOUNT < ?", 2, 0, 5070},
  };
  constexpr size_t kCount = sizeof statements / sizeof statements[0];
  for (const SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_STATIC}) {
    SCOPED_TRACE(cursor == SQL_CURSOR_STATIC ? "static cursor" : "forward-only cursor");
    SQLHSTMT prepared[kCount] = {};
    Values values[kCount];
    for (size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &prepared[i]), SQL_SUCCESS);
      // The cursor type has to be set before SQLPrepare: ODBC refuses to change it on a prepared
      // statement.
      ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(prepared[i], SQL_ATTR_CURSOR_TYPE,
                                               reinterpret_cast<SQLPOINTER>(cursor), 0)));
      ASSERT_EQ(SQLPrepare(prepared[i], (SQLCHAR*)statements[i].text, SQL_NTS), SQL_SUCCESS)
          << statements[i].text << ": " << State(SQL_HANDLE_STMT, prepared[i]);
      ASSERT_TRUE(values[i].Bind(prepared[i], statements[i].parameters));
    }
    SQLHSTMT fresh = SQL_NULL_HSTMT;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &fresh), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLSetStmtAttr(fresh, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0)));
    // The fixed seed, set anew for each cursor type, gives both passes the same sequence of values
    // and makes a failure repeatable.
    std::mt19937 random(2024);
    size_t nonEmpty = 0;
    for (int run = 0; run < 1000; ++run) {
      // The eight statements take turns, so each runs 125 times per cursor type, with the others
      // executing in between.
      const size_t i = static_cast<size_t>(run) % kCount;
      const Statement& s = statements[i];
      Values& v = values[i];
      for (int p = 0; p < s.parameters; ++p) {
        const int span = s.high - s.low + 1;
        // Both ends can be drawn: 98 to 133 is a span of 36, and the remainder 0 to 35 is added to
        // 98. The cast to a signed type comes before the addition, so a negative low such as -500
        // works.
        v.value[p] = s.low + static_cast<SQLINTEGER>(random() % static_cast<unsigned>(span));
        // About one value in 25 is sent as NULL; the trace below still prints the number drawn for
        // it.
        v.indicator[p] = random() % 25 == 0 ? SQL_NULL_DATA : 0;
      }
      SCOPED_TRACE(testing::Message() << s.text << " with " << v.value[0] << ", " << v.value[1]);
      ASSERT_EQ(SQLExecute(prepared[i]), SQL_SUCCESS) << State(SQL_HANDLE_STMT, prepared[i]);
      const std::vector<std::string> again = RowsOf(prepared[i]);
      // SQL_CLOSE ends the cursor but keeps the preparation and the bindings, which the next turn
      // of this statement relies on.
      ASSERT_EQ(SQLFreeStmt(prepared[i], SQL_CLOSE), SQL_SUCCESS);

      ASSERT_EQ(SQLPrepare(fresh, (SQLCHAR*)s.text, SQL_NTS), SQL_SUCCESS)
          << State(SQL_HANDLE_STMT, fresh);
      // `fresh` gets its own copy, so the bindings of the prepared statement stay as they were
      // made before the loop.
      Values copy = v;
      ASSERT_TRUE(copy.Bind(fresh, s.parameters));
      ASSERT_EQ(SQLExecute(fresh), SQL_SUCCESS) << State(SQL_HANDLE_STMT, fresh);
      const std::vector<std::string> first = RowsOf(fresh);
      ASSERT_EQ(SQLFreeStmt(fresh, SQL_CLOSE), SQL_SUCCESS);
      // `copy` ends with this iteration, so its addresses must be unbound first; this also leaves
      // no second parameter behind for a statement that has one.
      ASSERT_EQ(SQLFreeStmt(fresh, SQL_RESET_PARAMS), SQL_SUCCESS);
      // The vectors compare in order, so even the statements without ORDER BY must deliver their
      // rows in the same sequence both times.
      ASSERT_EQ(again, first);
      nonEmpty += first.empty() ? 0 : 1;
    }
    // The values reach rows most of the time: the comparison means something.
    EXPECT_GT(nonEmpty, 600u);
    for (SQLHSTMT h : prepared) SQLFreeHandle(SQL_HANDLE_STMT, h);
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
  }
}

}  // namespace
