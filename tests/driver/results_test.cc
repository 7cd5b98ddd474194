// Results the driver materialises, through the Driver Manager on the sample
// database: aggregates over no rows, groups with HAVING, ORDER BY with NULL
// dates, DISTINCT keeping first occurrences, the ten-branch OR lookup with
// bound parameters, the row count of a materialised result, a keyset-driven
// cursor moved by SQLFetchScroll in every direction, and two connections of
// different decimal separators side by side.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/driver/query_lab.h"

namespace {

class Results : public QueryTest {};

TEST_F(Results, MaterialisedQueries) {
  struct Case {
    const char* query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT COUNT(*), MAX(AMOUNT), SUM(AMOUNT) FROM ORDERS WHERE AMOUNT > 1000000",
       {"0|NULL|NULL"}},
      {"SELECT STATUS, COUNT(*) FROM ORDERS WHERE AMOUNT > 1000000 GROUP BY STATUS", {}},
      {"SELECT STATUS, COUNT(*), SUM(AMOUNT) FROM ORDERS GROUP BY STATUS",
       {"open|5|6077.03", "paid|38|96302.53", "refund|5|-8994.83", "shipped|12|29830.08"}},
      {"SELECT CUSTOMER_ID, COUNT(*) FROM ORDERS GROUP BY CUSTOMER_ID HAVING COUNT(*) >= 4",
       {"102|5", "104|4", "106|4", "119|4", "120|4", "125|5"}},
      // NULL dates sort first, so last when descending.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 105 AND 117 "
       "ORDER BY SINCE DESC, CUSTOMER_ID",
       {"109", "108", "115", "107", "106", "113", "114", "112", "111", "117", "110", "105", "116"}},
      // AVG leaves NULLs out, and is NULL over NULLs alone.
      {"SELECT AVG({fn DAYOFMONTH(SINCE)}) FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 105 AND 117",
       {"14.454545"}},
      {"SELECT AVG({fn DAYOFMONTH(SINCE)}), COUNT(*) FROM CUSTOMER WHERE SINCE IS NULL",
       {"NULL|3"}},
      {"SELECT DISTINCT CUSTOMER_ID FROM ORDERS WHERE CUSTOMER_ID < 104 ORDER BY ORDER_ID DESC",
       {"102", "100", "103"}},
      // Products beyond 15 digits are exact.
      {"SELECT MAX(CREDIT_LIMIT) * MAX(CREDIT_LIMIT) * 70.23, "
       "MAX(CREDIT_LIMIT) * MAX(CREDIT_LIMIT) * MAX(CREDIT_LIMIT) * -MAX(CREDIT_LIMIT) "
       "FROM CUSTOMER",
       {"702299859540.007023|-99999960000005999999.60000001"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Query(c.query), c.rows) << c.query;

  std::string keys = "SELECT NAME FROM CUSTOMER ORDER BY NAME";
  for (int i = 0; i < 20; ++i) keys += ", CITY";
  EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)keys.c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).native, 11027);
}

TEST_F(Results, TenBranchLookupWithParameters) {
  std::string text = "SELECT CUSTOMER_ID FROM CUSTOMER WHERE ";
  for (int i = 0; i < 10; ++i) text += i ? " OR (CUSTOMER_ID = ?)" : "(CUSTOMER_ID = ?)";
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER ids[10] = {103, 101, 103, 120, 101, 99, 99, 99, 120, 104};
  for (SQLUSMALLINT i = 0; i < 10; ++i) {
    ASSERT_EQ(SQLBindParameter(stmt_, i + 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                               &ids[i], 0, nullptr),
              SQL_SUCCESS);
  }
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 4);
  // Each row once, where the first branch found it.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"103", "101", "120", "104"}));
}

// Numbers as text follow the decimal separator of their own connection: a
// data source with DecimalOption=, changes nothing for the other connections
// of the process, opened before it or after it, while both have results open
// on the one engine they share.
TEST_F(Results, DecimalSeparatorStaysWithItsConnection) {
  auto connect = [this](const std::string& extra, SQLHDBC* dbc, SQLHSTMT* stmt) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, dbc), SQL_SUCCESS);
    const std::string text = TheLab()->connect + extra;
    SQLRETURN rc = SQLDriverConnect(*dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_DBC, *dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, *dbc, stmt), SQL_SUCCESS);
  };
  auto release = [](SQLHDBC dbc, SQLHSTMT stmt) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  };
  const SQLHSTMT point = stmt_;
  auto query = [this](SQLHSTMT stmt, const char* text) {
    stmt_ = stmt;
    return Query(text);
  };

  // A cursor of the first connection, open while the other one connects and
  // works.
  const char* twoRows = "SELECT AMOUNT FROM ORDERS WHERE ORDER_ID <= 5001 ORDER BY ORDER_ID";
  ASSERT_EQ(SQLExecDirect(point, (SQLCHAR*)twoRows, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(point), SQL_SUCCESS);

  SQLHDBC commaDbc = nullptr;
  SQLHSTMT comma = nullptr;
  connect(";DecimalOption=,", &commaDbc, &comma);
  if (HasFatalFailure()) return;
  using Rows = std::vector<std::string>;
  // Literals, stored values, arithmetic and a double read back from text.
  EXPECT_EQ(query(comma,
                  "SELECT AMOUNT, AMOUNT * 2 FROM ORDERS WHERE AMOUNT > 2901,5 AND "
                  "ORDER_ID <= 5001"),
            (Rows{"2901,58|5803,16"}));
  ASSERT_EQ(SQLExecDirect(comma, (SQLCHAR*)twoRows, SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(comma), SQL_SUCCESS);
  double amount = 0;
  EXPECT_EQ(SQLGetData(comma, 1, SQL_C_DOUBLE, &amount, 0, nullptr), SQL_SUCCESS);
  EXPECT_DOUBLE_EQ(amount, 1703.91);

  // The first connection's open cursor, and new statements on it.
  char text[32] = "";
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(point, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "1703.91");
  ASSERT_EQ(SQLFetch(point), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(point, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "2901.58");
  EXPECT_EQ(SQLFreeStmt(point, SQL_CLOSE), SQL_SUCCESS);
  const char* pointQuery =
      "SELECT AMOUNT, AMOUNT * 2 FROM ORDERS WHERE AMOUNT > 2901.5 AND ORDER_ID <= 5001";
  EXPECT_EQ(query(point, pointQuery), (Rows{"2901.58|5803.16"}));

  // The comma connection's cursor still reads with its own separator.
  ASSERT_EQ(SQLFetch(comma), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(comma, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "2901,58");
  EXPECT_EQ(SQLFreeStmt(comma, SQL_CLOSE), SQL_SUCCESS);

  // A connection opened after it has the engine's own.
  SQLHDBC laterDbc = nullptr;
  SQLHSTMT later = nullptr;
  connect("", &laterDbc, &later);
  if (!HasFatalFailure()) {
    EXPECT_EQ(query(later, pointQuery), (Rows{"2901.58|5803.16"}));
    release(laterDbc, later);
  }
  release(commaDbc, comma);
  stmt_ = point;
}

TEST_F(Results, KeysetCursorMovesEveryWay) {
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0),
            SQL_SUCCESS);
  SQLINTEGER id = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
  SQLINTEGER bookmark = 3;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_FETCH_BOOKMARK_PTR, &bookmark, 0), SQL_SUCCESS);
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int id;  // 0: SQL_NO_DATA
  };
  const struct {
    const char* query;
    std::vector<Step> steps;
  } runs[] = {
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 105",
       {{SQL_FETCH_LAST, 0, 104},
        {SQL_FETCH_PRIOR, 0, 103},
        {SQL_FETCH_ABSOLUTE, 2, 101},
        {SQL_FETCH_RELATIVE, 2, 103},
        {SQL_FETCH_FIRST, 0, 100},
        {SQL_FETCH_PRIOR, 0, 0},
        {SQL_FETCH_NEXT, 0, 100},
        {SQL_FETCH_ABSOLUTE, -2, 103},
        {SQL_FETCH_ABSOLUTE, 6, 0},
        {SQL_FETCH_PRIOR, 0, 104},
        {SQL_FETCH_BOOKMARK, 0, 102},
        {SQL_FETCH_BOOKMARK, 1, 103}}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 105 ORDER BY CUSTOMER_ID DESC",
       {{SQL_FETCH_LAST, 0, 100}, {SQL_FETCH_FIRST, 0, 104}, {SQL_FETCH_RELATIVE, 3, 101}}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.query);
    ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)run.query, SQL_NTS), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 5);
    for (const Step& s : run.steps) {
      id = 0;
      const SQLRETURN rc = SQLFetchScroll(stmt_, s.orientation, s.offset);
      if (s.id == 0) {
        EXPECT_EQ(rc, SQL_NO_DATA) << "orientation " << s.orientation << " " << s.offset;
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS)
            << State(SQL_HANDLE_STMT, stmt_) << " orientation " << s.orientation;
        EXPECT_EQ(id, s.id) << "orientation " << s.orientation << " " << s.offset;
      }
    }
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
}

// A range on an indexed column is sought in the index: its rows, and the rows
// a ranged UPDATE counts, are those of the same test on a scan (the column
// in an expression), for bounds in either order, equal, outside the table,
// and NULL.
TEST_F(Results, BetweenSeeksTheRowsOfAScan) {
  struct Bounds {
    const char* low;
    const char* high;
  };
  const Bounds cases[] = {{"105", "117"},   {"117", "105"},   {"110", "110"},
                          {"0", "100"},     {"124.5", "99"},  {"-5", "5000"},
                          {nullptr, "117"}, {"105", nullptr}, {"130", "200"}};
  auto run = [&](const std::string& text, const Bounds& b, SQLLEN* changed) {
    EXPECT_EQ(SQLPrepare(stmt_, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    const char* values[2] = {b.low, b.high};
    SQLLEN lengths[2];
    for (SQLUSMALLINT i = 0; i < 2; ++i) {
      lengths[i] = values[i] == nullptr ? SQL_NULL_DATA : SQL_NTS;
      EXPECT_EQ(
          SQLBindParameter(stmt_, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 2,
                           (SQLPOINTER)(values[i] == nullptr ? "" : values[i]), 0, &lengths[i]),
          SQL_SUCCESS);
    }
    // A bound 124.5 is cut to the column's scale, with 01S07.
    const SQLRETURN rc = SQLExecute(stmt_);
    EXPECT_TRUE(
        rc == SQL_SUCCESS || rc == SQL_NO_DATA ||
        (rc == SQL_SUCCESS_WITH_INFO && State(SQL_HANDLE_STMT, stmt_).rfind("01S07", 0) == 0))
        << text << ": " << State(SQL_HANDLE_STMT, stmt_);
    std::vector<std::string> rows;
    if (changed != nullptr) {
      EXPECT_EQ(SQLRowCount(stmt_, changed), SQL_SUCCESS);
    } else {
      rows = Rows();
    }
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
    return rows;
  };
  for (const Bounds& b : cases) {
    const std::string where =
        std::string(b.low ? b.low : "NULL") + ", " + (b.high ? b.high : "NULL");
    const auto sought =
        run("SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN ? AND ?", b, nullptr);
    const auto scanned = run(
        "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID + 0 BETWEEN ? AND ?", b, nullptr);
    EXPECT_EQ(sought, scanned) << where;
    if (b.low == nullptr || b.high == nullptr) {
      EXPECT_TRUE(sought.empty()) << where;
    }
    SQLLEN changed = -1;
    run("UPDATE CUSTOMER SET CITY = CITY WHERE CUSTOMER_ID BETWEEN ? AND ?", b, &changed);
    EXPECT_EQ(changed, static_cast<SQLLEN>(scanned.size())) << where;
  }
  EXPECT_EQ(Query("SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 117 AND 105"),
            std::vector<std::string>{"13"});
  // Dates, an index segment after the first.
  EXPECT_EQ(Query("SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE BETWEEN {d '2021-06-30'} "
                  "AND {d '2020-01-01'} ORDER BY ORDER_ID"),
            Query("SELECT ORDER_ID FROM ORDERS WHERE ORDER_DATE + 0 BETWEEN {d '2020-01-01'} "
                  "AND {d '2021-06-30'} ORDER BY ORDER_ID"));
}

}  // namespace

// Long IN lists and long AND / OR chains complete with the rows of their
// short forms: an IN list of 10,000 values on the indexed ORDER_ID (sought
// value by value, repeated and absent values among them) and on a column no
// index leads with, and chains of 100,000 terms on indexed and plain columns.
TEST_F(Results, LongListsAndChainsAnswer) {
  // The even numbers up to 10,078, most of them twice, in no order.
  std::string list;
  for (int i = 0; i < 10000; ++i) list += (i ? ", " : "") + std::to_string((i * 2 + 5000) % 10080);
  std::vector<std::string> even, odd;
  for (int id = 5000; id < 5060; ++id) (id % 2 ? odd : even).push_back(std::to_string(id));
  EXPECT_EQ(Query(("SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN (" + list + ") ORDER BY ORDER_ID")
                      .c_str()),
            even);
  EXPECT_EQ(
      Query(("SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID IN (" + list + ") ORDER BY ORDER_ID DESC")
                .c_str()),
      std::vector<std::string>(even.rbegin(), even.rend()));
  EXPECT_EQ(Query(("SELECT ORDER_ID FROM ORDERS WHERE AMOUNT * 0 + ORDER_ID IN (" + list +
                   ") ORDER BY ORDER_ID")
                      .c_str()),
            even);
  EXPECT_EQ(
      Query(("SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID NOT IN (" + list + ") ORDER BY ORDER_ID")
                .c_str()),
      odd);
  const std::string update = "UPDATE ORDERS SET STATUS = STATUS WHERE ORDER_ID IN (" + list + ")";
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)update.c_str(), SQL_NTS), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLLEN changed = -1;
  EXPECT_EQ(SQLRowCount(stmt_, &changed), SQL_SUCCESS);
  EXPECT_EQ(changed, 30);
  EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);

  std::string conjunction = "ORDER_ID > 5010";
  std::string disjunction = "ORDER_ID = 5010";
  for (int i = 0; i < 100000; ++i) {
    conjunction += (i % 2 ? " AND AMOUNT > " : " AND ORDER_ID > ") + std::to_string(-i - 100000);
    disjunction += " OR ORDER_ID = " + std::to_string(i * 7 + 100000);
  }
  EXPECT_EQ(
      Query(("SELECT ORDER_ID FROM ORDERS WHERE " + conjunction + " ORDER BY ORDER_ID").c_str()),
      Query("SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID > 5010 ORDER BY ORDER_ID"));
  EXPECT_EQ(Query(("SELECT ORDER_ID FROM ORDERS WHERE " + disjunction).c_str()),
            std::vector<std::string>{"5010"});
  EXPECT_EQ(Query(("SELECT COUNT(*) FROM ORDERS WHERE ORDER_ID < 5005 AND (" + disjunction +
                   " OR AMOUNT > 0 AND " + conjunction + ")")
                      .c_str()),
            std::vector<std::string>{"0"});
}

namespace {

// A plain column goes from the record to the application in its own form,
// a grouped one through the evaluator and the group's sort: both deliver
// the same bytes, lengths and answers for every C type (NULL dates,
// amounts with fractions, negative amounts, empty texts among them).
TEST_F(Results, PlainColumnsDeliverWhatTheEvaluatorDelivers) {
  const char* columns = "ORDER_ID, CUSTOMER_ID, ORDER_DATE, AMOUNT, STATUS";
  // The order's number first again, as the key of its row.
  const std::string plain = std::string("SELECT ORDER_ID, ") + columns + " FROM ORDERS";
  const std::string grouped = plain + " GROUP BY " + columns;
  const SQLSMALLINT types[] = {SQL_C_CHAR,      SQL_C_WCHAR,  SQL_C_SLONG,   SQL_C_USHORT,
                               SQL_C_DOUBLE,    SQL_C_FLOAT,  SQL_C_NUMERIC, SQL_C_SBIGINT,
                               SQL_C_TYPE_DATE, SQL_C_BINARY, SQL_C_DEFAULT};
  for (SQLSMALLINT type : types) {
    for (SQLLEN size : {SQLLEN{64}, SQLLEN{3}}) {
      // Every value of every row, by the order's number.
      std::map<std::string, std::string> values[2];
      for (int q = 0; q < 2; ++q) {
        const std::string& text = q == 0 ? plain : grouped;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)text.c_str(), SQL_NTS)))
            << State(SQL_HANDLE_STMT, stmt_);
        while (SQLFetch(stmt_) == SQL_SUCCESS) {
          char key[16] = {};
          SQLLEN length = 0;
          ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, key, sizeof key, &length), SQL_SUCCESS);
          std::string row;
          for (SQLUSMALLINT c = 2; c <= 6; ++c) {
            unsigned char buffer[64];
            std::memset(buffer, 0x5A, sizeof buffer);
            SQLLEN indicator = -99;
            const SQLRETURN rc = SQLGetData(stmt_, c, type, buffer, size, &indicator);
            row += std::to_string(rc) + " " + std::to_string(indicator) + " ";
            if (rc != SQL_SUCCESS) row += State(SQL_HANDLE_STMT, stmt_) + " ";
            row.append(reinterpret_cast<const char*>(buffer), sizeof buffer);
            row += "|";
          }
          values[q][key] = row;
        }
        ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
      }
      EXPECT_EQ(values[0].size(), 60u);
      EXPECT_TRUE(values[0] == values[1]) << "C type " << type << ", buffer " << size;
    }
  }
}

// An ORDER BY read forward only carries the values of its select list in
// the sort records and reads nothing again; read through a static cursor it
// positions the tables from the records' bookmarks. Both deliver, for
// every C type, what the unsorted query delivers, in the same order.
TEST_F(Results, SortedRowsDeliverWhatTheTablesDeliver) {
  struct Case {
    const char* table;
    const char* key;
    const char* columns;
    const char* order;
    size_t rows;
  };
  const Case cases[] = {
      {"ORDERS", "ORDER_ID",
       "CUSTOMER_ID, ORDER_DATE, AMOUNT, STATUS, STATUS || '  ', AMOUNT * 3 - 1, "
       "{fn MONTH(ORDER_DATE)}",
       "STATUS DESC, AMOUNT", 60},
      // NULL dates, a long text, an expression of two texts.
      {"CUSTOMER", "CUSTOMER_ID", "NAME, SINCE, CREDIT_LIMIT, NOTES, {fn CONCAT(CITY, COUNTRY)}",
       "SINCE, CITY DESC", 30},
  };
  const SQLSMALLINT types[] = {SQL_C_CHAR,  SQL_C_WCHAR,     SQL_C_DOUBLE, SQL_C_NUMERIC,
                               SQL_C_SLONG, SQL_C_TYPE_DATE, SQL_C_BINARY, SQL_C_DEFAULT};
  for (const Case& c : cases) {
    const std::string select =
        std::string("SELECT ") + c.key + ", " + c.columns + " FROM " + c.table;
    const std::string sorted = select + " ORDER BY " + c.order + ", " + c.key;
    SQLSMALLINT count = 0;
    for (SQLSMALLINT type : types) {
      for (SQLLEN size : {SQLLEN{300}, SQLLEN{3}}) {
        SCOPED_TRACE(std::string(c.table) + ", C type " + std::to_string(type) + ", buffer " +
                     std::to_string(size));
        // Plain, sorted forward only, sorted through a static cursor: every
        // value of every row by its key, and the keys in the order read.
        std::map<std::string, std::string> values[3];
        std::vector<std::string> order[3];
        for (int q = 0; q < 3; ++q) {
          const SQLULEN cursor = q == 2 ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
          ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE,
                                                   reinterpret_cast<SQLPOINTER>(cursor), 0)));
          const std::string& text = q == 0 ? select : sorted;
          ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)text.c_str(), SQL_NTS)))
              << text << ": " << State(SQL_HANDLE_STMT, stmt_);
          ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
          while (SQLFetch(stmt_) == SQL_SUCCESS) {
            char key[16] = {};
            SQLLEN length = 0;
            ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, key, sizeof key, &length), SQL_SUCCESS);
            std::string row;
            for (SQLUSMALLINT col = 2; col <= SQLUSMALLINT(count); ++col) {
              unsigned char buffer[300];
              std::memset(buffer, 0x5A, sizeof buffer);
              SQLLEN indicator = -99;
              const SQLRETURN rc = SQLGetData(stmt_, col, type, buffer, size, &indicator);
              row += std::to_string(rc) + " " + std::to_string(indicator) + " ";
              if (rc != SQL_SUCCESS) row += State(SQL_HANDLE_STMT, stmt_) + " ";
              row.append(reinterpret_cast<const char*>(buffer), sizeof buffer);
              row += "|";
            }
            values[q][key] = row;
            order[q].push_back(key);
          }
          ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
        }
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE,
                           reinterpret_cast<SQLPOINTER>(SQL_CURSOR_FORWARD_ONLY), 0)));
        EXPECT_EQ(values[0].size(), c.rows);
        EXPECT_TRUE(values[1] == values[0]) << "sorted, forward only";
        EXPECT_TRUE(values[2] == values[0]) << "sorted, static cursor";
        EXPECT_EQ(order[1], order[2]);
      }
    }
  }
}

}  // namespace
