// Queries from statement text to fetched rows through unixODBC: a table of
// SELECTs over the project's sample database (made with dftool), each row's
// values read with SQLGetData; the same rows through bound columns; the
// description of the result; text in the table's code page arriving as
// UTF-8 and UTF-16; the states of the cursor; and statements that cannot
// run yet refused with their own diagnostic.
#include "query_lab.h"

namespace {

using Select = QueryTest;

TEST_F(Select, QueriesDeliverTheQualifyingRows) {
  struct Case {
    const char* query;
    std::vector<std::string> rows;  // in record order
  };
  const Case cases[] = {
      {"SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE CUSTOMER_ID < 103",
       {"100|Madrid", "101|London", "102|Leeds"}},
      {"SELECT NAME FROM CUSTOMER WHERE CITY = 'Lyon' AND CREDIT_LIMIT > 100",
       {"Hughes Inc", "Lambert SARL", "Van Dijk"}},
      // LIKE compares characters as = does: "baker, Carol" (102) is not found.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE '%Baker%' OR COUNTRY = 'NL'",
       {"101", "105", "127"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME LIKE '%aker%'", {"101", "102", "105"}},
      {"SELECT CUSTOMER_ID, SINCE FROM CUSTOMER WHERE SINCE >= {d '2021-04-01'}",
       {"109|2021-04-07", "120|2021-04-07", "125|2022-04-26"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 110 AND 112 "
       "OR CUSTOMER_ID IN (128, 129)",
       {"110", "111", "112", "128", "129"}},
      // Expressions and functions in the select list, TOP.
      {"SELECT CUSTOMER_ID * 2, {fn UCASE(CITY)} FROM CUSTOMER WHERE CUSTOMER_ID = 107",
       {"214|ROME"}},
      {"SELECT TOP 2 CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'GB'", {"101", "102"}},
      {"SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 111", {"1500.50"}},
      // A literal in the application's character set meets the table's code page.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE NAME = 'Garc\xC3\xAD"
       "a SA'",
       {"108"}},
      // No row qualifies.
      {"SELECT NAME FROM CUSTOMER WHERE CITY = 'Nowhere'", {}},
      // Another table, a whole row: the record number comes first.
      {"SELECT * FROM ORDERS WHERE ORDER_ID = 5002", {"3|5002|102|2020-07-10|4723.68|paid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Query(c.query), c.rows);
  }
}

TEST_F(Select, PreparedStatementRunsAgainAndDescribesItsColumns) {
  ASSERT_EQ(SQLPrepare(stmt_,
                       (SQLCHAR*)"SELECT CUSTOMER_ID, NAME, SINCE, CREDIT_LIMIT AS LIMIT_ FROM "
                                 "CUSTOMER WHERE CUSTOMER_ID = 104",
                       SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  // Described before execution.
  SQLSMALLINT columns = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 4);
  struct Described {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
  };
  // NUMERIC 8.2 has eight integer digits and two decimals.
  const Described expected[] = {{"CUSTOMER_ID", SQL_DECIMAL, 6, 0},
                                {"NAME", SQL_VARCHAR, 30, 0},
                                {"SINCE", SQL_TYPE_DATE, 10, 0},
                                {"LIMIT_", SQL_DECIMAL, 10, 2}};
  for (SQLUSMALLINT c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    SQLCHAR name[64];
    SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(
        SQLDescribeCol(stmt_, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
        SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_STREQ(reinterpret_cast<char*>(name), expected[c - 1].name);
    EXPECT_EQ(type, expected[c - 1].type);
    EXPECT_EQ(size, expected[c - 1].size);
    EXPECT_EQ(digits, expected[c - 1].digits);
    SQLCHAR table[64] = "";
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLColAttribute(stmt_, c, SQL_DESC_TABLE_NAME, table, sizeof table, nullptr, nullptr)));
    EXPECT_STREQ(reinterpret_cast<char*>(table), "CUSTOMER");
  }
  SQLCHAR name[4];
  SQLSMALLINT nameLength = 0;
  EXPECT_EQ(
      SQLDescribeCol(stmt_, 1, name, sizeof name, &nameLength, nullptr, nullptr, nullptr, nullptr),
      SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(nameLength, 11);
  EXPECT_EQ(
      SQLDescribeCol(stmt_, 5, name, sizeof name, nullptr, nullptr, nullptr, nullptr, nullptr),
      SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "07009");

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Rows(), std::vector<std::string>{"104|de Vries BV|2014-06-14|25000.00"});
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
    // SQLMoreResults closed the cursor.
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_ERROR);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "24000");
  }
}

TEST_F(Select, BoundColumnsReceiveEveryRow) {
  SQLINTEGER id = 0;
  char city[8];
  SQL_DATE_STRUCT since{};
  double limit = 0;
  SQLLEN idInd = 0, cityInd = 0, sinceInd = 0, limitInd = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &idInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, city, sizeof city, &cityInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_TYPE_DATE, &since, 0, &sinceInd), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_DOUBLE, &limit, 0, &limitInd), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_,
                          (SQLCHAR*)"SELECT CUSTOMER_ID, CITY, SINCE, CREDIT_LIMIT FROM CUSTOMER "
                                    "WHERE CUSTOMER_ID IN (105, 108)",
                          SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(id, 105);
  EXPECT_STREQ(city, "Leeds");  // without the field's trailing blanks
  EXPECT_EQ(sinceInd, SQL_NULL_DATA);
  EXPECT_DOUBLE_EQ(limit, 500.0);
  // A value cut to its buffer: the row is fetched with a warning.
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "01004");
  EXPECT_EQ(id, 108);
  EXPECT_STREQ(city, "Helsink");
  EXPECT_EQ(cityInd, 8);
  EXPECT_EQ(since.year, 2021);
  EXPECT_EQ(since.month, 2);
  EXPECT_EQ(since.day, 24);
  EXPECT_DOUBLE_EQ(limit, 0.0);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
}

// Two statements of one connection read the same table: each one's values
// are those of its own current row, whatever the other fetched in between.
TEST_F(Select, StatementsOnOneTableKeepTheirOwnRows) {
  SQLHSTMT other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(
                stmt_, (SQLCHAR*)"SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE CUSTOMER_ID = 105",
                SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLExecDirect(
                other, (SQLCHAR*)"SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE CUSTOMER_ID = 108",
                SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, other);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
  char text[32];
  SQLLEN length = 0;
  // The first statement's row, read after the second one moved the file.
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "Leeds");
  ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "105");
  ASSERT_EQ(SQLGetData(other, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "108");
  ASSERT_EQ(SQLGetData(other, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "Helsinki");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  EXPECT_EQ(SQLFetch(other), SQL_NO_DATA);
  SQLFreeHandle(SQL_HANDLE_STMT, other);
}

TEST_F(Select, TextArrivesOnceTranslatedInPieces) {
  ASSERT_EQ(
      SQLExecDirect(stmt_, (SQLCHAR*)"SELECT NAME, NAME FROM CUSTOMER WHERE CUSTOMER_ID = 108",
                    SQL_NTS),
      SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  // Before the first row there is no value to get.
  char piece[8];
  SQLLEN indicator = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "24000");
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  // UTF-8 in pieces of at most seven bytes, no character cut.
  std::string utf8;
  SQLRETURN rc;
  while ((rc = SQLGetData(stmt_, 1, SQL_C_CHAR, piece, sizeof piece, &indicator)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt_);
    utf8 += piece;
  }
  while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
  EXPECT_EQ(utf8,
            "Garc\xC3\xAD"
            "a SA");
  SQLWCHAR wide[64];
  ASSERT_EQ(SQLGetData(stmt_, 2, SQL_C_WCHAR, wide, sizeof wide, &indicator), SQL_SUCCESS);
  EXPECT_EQ(wide[4], 0x00ED);
  EXPECT_EQ(wide[5], u'a');
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "07009");
}

TEST_F(Select, ParametersTakeTheirBoundValuesAtEachExecution) {
  ASSERT_EQ(SQLPrepare(stmt_,
                       (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = ? AND "
                                 "CUSTOMER_ID > ? AND SINCE < ?",
                       SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumParams(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // Executing with a parameter unbound is refused.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "07002");
  char city[21] = "";
  SQLINTEGER above = 0;
  SQL_DATE_STRUCT before{2015, 1, 1};
  SQLLEN cityLength = SQL_NTS, aboveLength = 0, beforeLength = 0;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, city,
                             sizeof city, &cityLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &above, 0,
                             &aboveLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0,
                             &before, 0, &beforeLength),
            SQL_SUCCESS);
  struct Run {
    const char* city;
    SQLINTEGER above;
    std::vector<std::string> rows;
  };
  const Run runs[] = {{"Leeds", 0, {"102", "104"}},
                      {"Leeds", 102, {"104"}},
                      {"Lyon", 0, {"113", "123"}},
                      {"Nowhere", 0, {}}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.city);
    std::snprintf(city, sizeof city, "%s", r.city);
    above = r.above;
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Rows(), r.rows);
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  }
  // A NULL parameter: no row qualifies.
  cityLength = SQL_NULL_DATA;
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Rows(), std::vector<std::string>{});
}

TEST_F(Select, AStatementTheFrontEndRefusesKeepsItsDiagnostic) {
  // A statement the front end refuses keeps its own diagnostic.
  EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT NOSUCH FROM CUSTOMER", SQL_NTS), SQL_ERROR);
  EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "HYC00");
}

// Scalar functions from the application's text: their values through
// SQLGetData, their result types as described, and a failure inside a
// function as the statement's diagnostic naming the function.
TEST_F(Select, ScalarFunctionsReachTheApplication) {
  EXPECT_EQ(Query("SELECT {fn LEFT(NAME, 5)}, {fn LENGTH(CITY)}, {fn DAYNAME(SINCE)}, "
                  "{fn TIMESTAMPADD(SQL_TSI_MONTH, 1, SINCE)}, "
                  "{fn IFNULL(SINCE, {d '1999-01-01'})}, {fn CONVERT(CREDIT_LIMIT, SQL_CHAR)}, "
                  "{fn ROUND(CREDIT_LIMIT / 3, 1)}, "
                  "{fn TIMESTAMPDIFF(SQL_TSI_SECOND, {d '1900-01-01'}, SINCE)} "
                  "FROM CUSTOMER WHERE CUSTOMER_ID IN (104, 105)"),
            (std::vector<std::string>{
                "de Vr|5|Saturday|2014-07-14 00:00:00.000|2014-06-14|25000.00|8333.30|3611692800",
                "Dunn|5|NULL|NULL|1999-01-01|500.00|166.70|NULL"}));

  // An integer result beyond 32 bits: out of range for the integer the
  // column's type stands for, whole as a double.
  ASSERT_EQ(SQLExecDirect(stmt_,
                          (SQLCHAR*)"SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, {d '1900-01-01'}, "
                                    "SINCE)} FROM CUSTOMER WHERE CUSTOMER_ID = 104",
                          SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER narrow[2] = {0, 0x5A5A5A5A};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_DEFAULT, narrow, 0, &length), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "22003");
  EXPECT_EQ(narrow[1], 0x5A5A5A5A);
  double wide = 0;
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_DOUBLE, &wide, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(wide, 3611692800.0);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);

  ASSERT_EQ(SQLPrepare(stmt_,
                       (SQLCHAR*)"SELECT {fn LEFT(NAME, 5)}, {fn LENGTH(CITY)}, {fn NOW()}, "
                                 "{fn CONVERT(CUSTOMER_ID, SQL_CHAR)}, {fn PI()} FROM CUSTOMER",
                       SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  struct Described {
    SQLSMALLINT type;
    SQLULEN size;
  };
  const Described expected[] = {{SQL_VARCHAR, 30},
                                {SQL_SMALLINT, 5},
                                {SQL_TYPE_TIMESTAMP, 23},
                                {SQL_CHAR, 8},
                                {SQL_FLOAT, 15}};
  for (SQLUSMALLINT c = 1; c <= 5; ++c) {
    SCOPED_TRACE(c);
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt_, c, nullptr, 0, nullptr, &type, &size, nullptr, nullptr),
              SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(type, expected[c - 1].type);
    EXPECT_EQ(size, expected[c - 1].size);
  }
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);

  // Resolution fails at preparation; computation at the row.
  EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT {fn NOSUCH(NAME)} FROM CUSTOMER", SQL_NTS),
            SQL_ERROR);
  EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).find("Scalar function not found: NOSUCH"),
            std::string::npos)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLExecDirect(stmt_,
                          (SQLCHAR*)"SELECT {fn LOCATE('a', NAME, 0)} FROM CUSTOMER WHERE "
                                    "CUSTOMER_ID = 104",
                          SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER position = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLFetch(stmt_);
  if (SQL_SUCCEEDED(rc)) rc = SQLGetData(stmt_, 1, SQL_C_SLONG, &position, 0, &indicator);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).find("Invalid argument to scalar function: LOCATE"),
            std::string::npos)
      << State(SQL_HANDLE_STMT, stmt_);
}

}  // namespace
