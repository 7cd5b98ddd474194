// The SQL that tools and people write beside the driver's own dialect: each
// form as a statement with the rows it gives (columns joined by "|") or the
// SQLSTATE it is refused with, on the project's sample database.
#include "query_lab.h"

namespace {

struct Form {
  std::string statement;
  std::vector<std::string> rows;  // in delivery order
  const char* state = nullptr;    // refused with this SQLSTATE instead
};

class Forms : public QueryTest {
 protected:
  void Check(const std::vector<Form>& forms) {
    for (const Form& f : forms) {
      SCOPED_TRACE(f.statement);
      if (f.state == nullptr) {
        const SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR*)f.statement.c_str(), SQL_NTS);
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << State(SQL_HANDLE_STMT, stmt_);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt_, &columns);
        if (SQL_SUCCEEDED(rc) && columns > 0) {
          EXPECT_EQ(Rows(), f.rows);
        } else {
          EXPECT_TRUE(f.rows.empty());
        }
        SQLFreeStmt(stmt_, SQL_CLOSE);
        continue;
      }
      EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)f.statement.c_str(), SQL_NTS), SQL_ERROR);
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, f.state) << State(SQL_HANDLE_STMT, stmt_);
      SQLFreeStmt(stmt_, SQL_CLOSE);
    }
  }
};

TEST_F(Forms, StatementEdges) {
  Check({
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 100;", {"100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 100 ; ", {"100"}},
      {"SELECT 1; SELECT 2", {}, "42000"},
      {"SELECT [NAME] FROM CUSTOMER", {}, "42000"},
      {"SELECT `NAME` FROM `CUSTOMER`", {}, "42000"},
      // Without FROM: one row of no table.
      {"SELECT 1", {"1"}},
      {"SELECT 1 + 2, 'x' AS y", {"3|x"}},
      {"SELECT COUNT(*)", {"1"}},
      {"SELECT 1 WHERE 1 = 0", {}},
      {"SELECT *", {}, "42000"},
      // LIMIT, OFFSET and FETCH beside TOP, streamed and sorted.
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 2", {"100", "101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 2 OFFSET 3", {"103", "104"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID DESC LIMIT 2 OFFSET 1",
       {"128", "127"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY CUSTOMER_ID DESC OFFSET 28 ROWS", {"101", "100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER OFFSET 1 ROW FETCH NEXT 1 ROW ONLY", {"101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER ORDER BY 1 FETCH FIRST 2 ROWS ONLY", {"100", "101"}},
      {"SELECT TOP 3 CUSTOMER_ID FROM CUSTOMER LIMIT 5", {"100", "101", "102"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 0", {}},
      {"SELECT COUNT(*) FROM CUSTOMER LIMIT 0", {}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER OFFSET 40 ROWS", {}},
      {"SELECT DISTINCT COUNTRY FROM CUSTOMER ORDER BY COUNTRY LIMIT 2 OFFSET 1", {"DE", "DK"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN "
       "(SELECT CUSTOMER_ID FROM ORDERS LIMIT 1)",
       {"118"}},
      // A name before LIMIT is no alias of it; LIMIT without a count is one.
      {"SELECT CUSTOMER_ID FROM CUSTOMER limit WHERE limit.CUSTOMER_ID = 100", {"100"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT -1", {}, "42000"},
  });
  // SELECT ?, as connection pools test a connection: the value comes back.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT ?, {fn NOW()}", SQL_NTS), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER number = 42;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &number, 0,
                             nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  const std::vector<std::string> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 3), "42|");
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// Counts given by parameters are read at each execution of one prepared
// statement; a NULL or negative count is refused naming the clause.
TEST_F(Forms, RowCountsFromParameters) {
  constexpr SQLLEN kNull = -99;  // bound as SQL_NULL_DATA
  const struct {
    const char* statement;
    std::vector<std::vector<SQLLEN>> runs;  // parameter values, executed in turn
    std::vector<std::vector<std::string>> rows;
    std::vector<const char*> states;  // nullptr: rows expected
  } cases[] = {
      {"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT ? OFFSET ?",
       {{2, 3}, {1, 0}, {0, 0}, {2, 27}, {kNull, 0}, {-1, 0}, {2, -1}, {2, kNull}},
       {{"103", "104"}, {"100"}, {}, {"127", "128"}, {}, {}, {}, {}},
       {nullptr, nullptr, nullptr, nullptr, "2201W", "2201W", "2201X", "2201X"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID > ? ORDER BY CUSTOMER_ID DESC "
       "OFFSET ? ROWS FETCH FIRST ? ROWS ONLY",
       {{100, 1, 2}, {125, 0, 10}, {100, 30, 1}},
       {{"128", "127"}, {"129", "128", "127", "126"}, {}},
       {nullptr, nullptr, nullptr}},
      // With TOP as well the smaller count holds.
      {"SELECT TOP 3 CUSTOMER_ID FROM CUSTOMER LIMIT ?",
       {{5}, {2}},
       {{"100", "101", "102"}, {"100", "101"}},
       {nullptr, nullptr}},
      {"SELECT COUNTRY, COUNT(*) FROM CUSTOMER GROUP BY COUNTRY ORDER BY COUNTRY LIMIT ?",
       {{1}},
       {{"CZ|1"}},
       {nullptr}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN "
       "(SELECT CUSTOMER_ID FROM ORDERS LIMIT ?)",
       {{1}, {0}},
       {{"118"}, {}},
       {nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)c.statement, SQL_NTS), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    for (size_t run = 0; run < c.runs.size(); ++run) {
      SCOPED_TRACE(run);
      std::vector<SQLINTEGER> values(c.runs[run].size());
      std::vector<SQLLEN> indicators(c.runs[run].size());
      for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<SQLINTEGER>(c.runs[run][i]);
        indicators[i] = c.runs[run][i] == kNull ? SQL_NULL_DATA : 0;
        ASSERT_EQ(SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                   SQL_C_SLONG, SQL_INTEGER, 10, 0, &values[i], 0, &indicators[i]),
                  SQL_SUCCESS);
      }
      const SQLRETURN rc = SQLExecute(stmt_);
      if (c.states[run] == nullptr) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(Rows(), c.rows[run]);
      } else {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, c.states[run])
            << State(SQL_HANDLE_STMT, stmt_);
      }
      SQLFreeStmt(stmt_, SQL_CLOSE);
    }
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  }
  // A scrollable cursor's window is the one the parameters give.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
  SQLINTEGER limit = 3, offset = 2;
  SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &limit, 0, nullptr);
  SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &offset, 0, nullptr);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLExecDirect(s, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT ? OFFSET ?", SQL_NTS)))
      << State(SQL_HANDLE_STMT, s);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  SQLINTEGER id = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr)));
  EXPECT_EQ(id, 104);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

// Aggregates of DISTINCT values: each value once per group, NULLs left out,
// text compared as SELECT DISTINCT compares it.
TEST_F(Forms, DistinctAggregates) {
  Check({
      {"SELECT COUNT(DISTINCT COUNTRY), COUNT(COUNTRY), COUNT(DISTINCT NULLIF(COUNTRY, 'GB')) "
       "FROM CUSTOMER",
       {"12|30|11"}},
      {"SELECT SUM(DISTINCT CREDIT_LIMIT), SUM(CREDIT_LIMIT), AVG(DISTINCT CREDIT_LIMIT), "
       "MIN(DISTINCT CREDIT_LIMIT), MAX(DISTINCT CREDIT_LIMIT) FROM CUSTOMER",
       {"127012.83|981026.10|21168.805|0.00|99999.99"}},
      {"SELECT COUNTRY, COUNT(DISTINCT CREDIT_LIMIT), COUNT(*) FROM CUSTOMER GROUP BY COUNTRY "
       "HAVING COUNT(DISTINCT CREDIT_LIMIT) < COUNT(*) ORDER BY COUNTRY",
       {"FR|3|4", "GB|3|8", "IT|2|3"}},
      {"SELECT COUNT(DISTINCT CUSTOMER_ID), SUM(DISTINCT CREDIT_LIMIT) FROM CUSTOMER "
       "WHERE CUSTOMER_ID < 0",
       {"0|NULL"}},
      {"SELECT COUNT(DISTINCT *) FROM CUSTOMER", {}, "42000"},
  });
  // Text is told apart as SELECT DISTINCT tells it: case counts, trailing
  // blanks do not.
  for (const char* x : {"CASE WHEN CUSTOMER_ID < 110 THEN LOWER(COUNTRY) ELSE COUNTRY END",
                        "CASE WHEN CUSTOMER_ID < 115 THEN COUNTRY || '  ' ELSE COUNTRY END"}) {
    SCOPED_TRACE(x);
    const std::string distinct = std::string("SELECT DISTINCT ") + x + " FROM CUSTOMER";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)distinct.c_str(), SQL_NTS)))
        << State(SQL_HANDLE_STMT, stmt_);
    const size_t rows = Rows().size();
    SQLFreeStmt(stmt_, SQL_CLOSE);
    const std::string count = std::string("SELECT COUNT(DISTINCT ") + x + ") FROM CUSTOMER";
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)count.c_str(), SQL_NTS)))
        << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(Rows(), std::vector<std::string>{std::to_string(rows)});
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
}

// A scrollable cursor over a limited query moves within its window only.
TEST_F(Forms, ScrollingStaysInsideTheLimit) {
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN),
                 0);
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLExecDirect(s, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER LIMIT 3 OFFSET 2", SQL_NTS)))
      << State(SQL_HANDLE_STMT, s);
  const struct {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int id;  // 0: no row
  } moves[] = {{SQL_FETCH_LAST, 0, 104},     {SQL_FETCH_FIRST, 0, 102},
               {SQL_FETCH_NEXT, 0, 103},     {SQL_FETCH_ABSOLUTE, 4, 0},
               {SQL_FETCH_PRIOR, 0, 104},    {SQL_FETCH_ABSOLUTE, -3, 102},
               {SQL_FETCH_RELATIVE, 2, 104}, {SQL_FETCH_NEXT, 0, 0}};
  for (const auto& m : moves) {
    SCOPED_TRACE(m.orientation);
    const SQLRETURN rc = SQLFetchScroll(s, m.orientation, m.offset);
    if (m.id == 0) {
      EXPECT_EQ(rc, SQL_NO_DATA);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << State(SQL_HANDLE_STMT, s);
    SQLINTEGER id = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, nullptr)));
    EXPECT_EQ(id, m.id);
  }
  // Row counts, row numbers and bookmarks are those of the window too.
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  SQLULEN number = 0;
  ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_NUMBER, &number, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(number, 1u);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_F(Forms, Expressions) {
  Check({
      // Searched and simple CASE, with and without ELSE; NULL results.
      {"SELECT CUSTOMER_ID, CASE WHEN CREDIT_LIMIT > 30000 THEN 'high' WHEN CREDIT_LIMIT > 400 "
       "THEN 'mid' ELSE 'low' END FROM CUSTOMER WHERE CUSTOMER_ID IN (101, 103, 107)",
       {"101|high", "103|mid", "107|low"}},
      {"SELECT CASE COUNTRY WHEN 'GB' THEN 1 WHEN 'ES' THEN 2.5 END FROM CUSTOMER "
       "WHERE CUSTOMER_ID IN (100, 101, 107)",
       {"2.5", "1.0", "NULL"}},
      {"SELECT CASE WHEN SINCE IS NULL THEN NULL ELSE CITY END FROM CUSTOMER "
       "WHERE CUSTOMER_ID IN (104, 105)",
       {"Leeds", "NULL"}},
      {"SELECT COUNTRY, SUM(CASE WHEN CREDIT_LIMIT >= 25000 THEN 1 ELSE 0 END) FROM CUSTOMER "
       "WHERE COUNTRY IN ('ES', 'GB') GROUP BY COUNTRY",
       {"ES|1", "GB|6"}},
      // Only the branch chosen is evaluated: no division by zero.
      {"SELECT CASE WHEN CREDIT_LIMIT = 0 THEN 0 ELSE 100 / CREDIT_LIMIT END FROM CUSTOMER "
       "WHERE CUSTOMER_ID = 107",
       {"0.00"}},
      {"SELECT CASE WHEN 1 = 1 THEN 'a' ELSE 2 END", {}, "42000"},
      {"SELECT CASE CITY WHEN 1 THEN 'a' END FROM CUSTOMER", {}, "42000"},
      {"SELECT CASE WHEN CITY THEN 1 END FROM CUSTOMER", {}, "42000"},
      {"SELECT COALESCE(SINCE, {d '1900-01-01'}), NULLIF(CITY, 'Leeds') FROM CUSTOMER "
       "WHERE CUSTOMER_ID IN (104, 105)",
       {"2014-06-14|NULL", "1900-01-01|NULL"}},
      {"SELECT COALESCE(NULL, NULL, COUNTRY) FROM CUSTOMER WHERE CUSTOMER_ID = 100", {"ES"}},
      {"SELECT NULLIF(CUSTOMER_ID, 100), NULLIF(1, 2)", {}, "42S22"},
      {"SELECT NULLIF(CUSTOMER_ID, 100), NULLIF(1, 2) FROM CUSTOMER WHERE CUSTOMER_ID < 102",
       {"NULL|1", "101|1"}},
      // CAST as CONVERT does, with the length written.
      {"SELECT CAST(CREDIT_LIMIT AS INTEGER), CAST(CUSTOMER_ID AS VARCHAR(3)) || '-' || CITY, "
       "CAST('12.5' AS DECIMAL(5, 2)), CAST(SINCE AS CHAR(10)), CAST('2020-02-03' AS DATE) "
       "FROM CUSTOMER WHERE CUSTOMER_ID = 101",
       {"99999|101-London|12.50|1998-04-01|2020-02-03"}},
      {"SELECT CAST(NAME AS MONEY) FROM CUSTOMER", {}, "42000"},
      {"SELECT CAST(SINCE AS BIGINT) FROM CUSTOMER", {}, "07006"},
      // || is text only, NULL with NULL.
      {"SELECT CITY || NOTES FROM CUSTOMER WHERE CUSTOMER_ID IN (100, 101)",
       {"MadridKey account", "NULL"}},
      {"SELECT CITY || CUSTOMER_ID FROM CUSTOMER", {}, "42000"},
      // The SQL-92 functions by name.
      {"SELECT UPPER(CITY), LOWER(NAME), TRIM('  a  ') || '|', TRIM(LEADING FROM '  a ') || '|', "
       "TRIM(TRAILING ' ' FROM '  a ') || '|', CHAR_LENGTH(NAME), SUBSTRING(NAME FROM 2 FOR 3), "
       "SUBSTRING(NAME FROM 7), POSITION('L' IN NAME), EXTRACT(YEAR FROM SINCE), "
       "{fn LEFT(NAME, 3)}, LEFT(NAME, 2) FROM CUSTOMER WHERE CUSTOMER_ID = 101",
       {"LONDON|baker ltd|a||a ||  a||9|ake|Ltd|7|1998|Bak|Ba"}},
      {"SELECT TRIM('x' FROM 'xxaxbxx'), TRIM(LEADING 'x' FROM 'xxaxbxx'), "
       "TRIM(TRAILING 'x' FROM 'xxaxbxx')",
       {"axb|axbxx|xxaxb"}},
      {"SELECT TRIM('xy' FROM NAME) FROM CUSTOMER", {}, "42000"},
      {"SELECT MEDIAN(CREDIT_LIMIT) FROM CUSTOMER", {}, "42000"},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE < CURRENT_DATE AND "
       "CURRENT_TIMESTAMP > TIMESTAMP '2020-01-01 00:00:00' AND CURRENT_TIME >= TIME '00:00:00' "
       "AND CUSTOMER_ID < 102",
       {"100", "101"}},
      // IS NULL on any expression.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY || NOTES IS NULL AND CUSTOMER_ID < 103",
       {"101", "102"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE {fn MONTH(SINCE)} IS NULL", {"105", "116", "127"}},
      // LIKE with an escape character, in both spellings.
      {"SELECT NAME FROM CUSTOMER WHERE NAME LIKE '%&%' ESCAPE '!'",
       {"Abbott & Sons", "Patel & Co"}},
      {"SELECT 1 WHERE 'a%b' LIKE 'a!%b' ESCAPE '!'", {"1"}},
      {"SELECT 1 WHERE 'axb' LIKE 'a!%b' {escape '!'}", {}},
      {"SELECT 1 WHERE 'a_b' LIKE 'a\\_%' ESCAPE '\\'", {"1"}},
      {"SELECT 1 WHERE 'ab' LIKE 'a%' ESCAPE '!!'", {}, "42000"},
      // Typed literals.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE = DATE '1998-04-01'", {"101"}},
      {"SELECT DATE '2020-01-02', TIME '10:11:12', TIMESTAMP '2020-01-02 03:04:05'",
       {"2020-01-02|10:11:12|2020-01-02 03:04:05.000"}},
      {"SELECT DATE '2020-02-30'", {}, "22007"},
      // Integer-only arguments take whole decimals.
      {"SELECT {fn MOD(CUSTOMER_ID, 7)}, MOD(CUSTOMER_ID, 7), {fn LEFT(NAME, CUSTOMER_ID - 98)} "
       "FROM CUSTOMER WHERE CUSTOMER_ID = 101",
       {"3|3|Bak"}},
      {"SELECT {fn MOD(CREDIT_LIMIT, 7)} FROM CUSTOMER", {}, "42000"},
      // An integer quotient is one value, as shown and as compared.
      {"SELECT 7 / 2, 7 / 2 * 2, -7 / 2, 7.0 / 2, CUSTOMER_ID / 2 FROM CUSTOMER "
       "WHERE 7 / 2 = 3 AND CUSTOMER_ID = 101",
       {"3|6|-3|3.5|50"}},
  });
}

TEST_F(Forms, DateTexts) {
  Check({
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE >= '2021-04-01'", {"109", "120", "125"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE '2021-04-01' <= SINCE", {"109", "120", "125"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE BETWEEN '2015-01-01' AND '2018-06-30'",
       {"103", "126"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE IN ('1998-04-01', '2001-10-07')",
       {"101", "100"}},
      // A timestamp meets a date by its date.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE = {ts '1998-04-01 10:30:00'}", {"101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE = '1998-04-01 10:30:00'", {"101"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE = 'yesterday'", {}, "22007"},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE < '2001-02-30'", {}, "22007"},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE LIKE '2001%'", {}, "42000"},
  });
  // A text parameter meets the date column as the literal does.
  const struct {
    const char* text;
    std::vector<std::string> rows;
    const char* state;
  } parameters[] = {
      {"2021-04-01", {"109", "120", "125"}, nullptr},
      {"yesterday", {}, "22007"},
  };
  for (const auto& p : parameters) {
    SCOPED_TRACE(p.text);
    ASSERT_EQ(
        SQLPrepare(stmt_, (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER WHERE SINCE >= ?", SQL_NTS),
        SQL_SUCCESS);
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                               (SQLPOINTER)p.text, 0, &length),
              SQL_SUCCESS);
    const SQLRETURN rc = SQLExecute(stmt_);
    if (p.state == nullptr) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_STMT, stmt_);
      EXPECT_EQ(Rows(), p.rows);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(Diag(SQL_HANDLE_STMT, stmt_).state, p.state) << State(SQL_HANDLE_STMT, stmt_);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  }
}

// Query expressions: sub-queries of conditions written with an ORDER BY.
TEST_F(Forms, QueryExpressions) {
  Check({
      // The order of a set of values means nothing and is dropped ...
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN (SELECT CUSTOMER_ID FROM ORDERS "
       "WHERE AMOUNT < 0 ORDER BY ORDER_DATE DESC, 1) ORDER BY 1",
       {"103", "109", "112", "129"}},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID NOT IN (SELECT CUSTOMER_ID FROM ORDERS "
       "ORDER BY AMOUNT)",
       {"6"}},
      // ... unless a row limit makes it choose the rows.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN (SELECT TOP 1 CUSTOMER_ID FROM "
       "ORDERS ORDER BY AMOUNT DESC)",
       {"103"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN (SELECT CUSTOMER_ID FROM ORDERS "
       "ORDER BY AMOUNT LIMIT 1)",
       {"129"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID IN (SELECT CUSTOMER_ID FROM ORDERS "
       "ORDER BY NOSUCH LIMIT 2)",
       {},
       "42S22"},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE EXISTS (SELECT * FROM ORDERS ORDER BY 1 DESC)", {"30"}},
      // A sub-query giving one value still takes none.
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = (SELECT TOP 1 CUSTOMER_ID FROM "
       "ORDERS ORDER BY AMOUNT)",
       {},
       "42000"},
  });
}

TEST_F(Forms, Unions) {
  Check({
      // UNION removes rows equal by DISTINCT's rule, UNION ALL keeps them;
      // the ORDER BY and the limit are those of the whole.
      {"SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID < 111 UNION SELECT COUNTRY FROM "
       "CUSTOMER WHERE CUSTOMER_ID BETWEEN 107 AND 113 ORDER BY 1",
       {"ES", "FI", "FR", "GB", "IT", "JP"}},
      {"SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID < 103 UNION ALL SELECT COUNTRY FROM "
       "CUSTOMER WHERE CUSTOMER_ID = 101 ORDER BY COUNTRY DESC",
       {"GB", "GB", "GB", "ES"}},
      {"SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID = 101 UNION ALL SELECT "
       "ORDER_ID, STATUS FROM ORDERS WHERE ORDER_ID IN (5007, 5033) ORDER BY 2, CUSTOMER_ID "
       "DESC LIMIT 2",
       {"101|Baker Ltd", "5033|refund"}},
      // Three queries; a limit of each, of the whole.
      {"SELECT TOP 1 CUSTOMER_ID FROM CUSTOMER UNION SELECT 100 UNION SELECT ORDER_ID FROM "
       "ORDERS WHERE ORDER_ID = 5000 ORDER BY 1 DESC",
       {"5000", "100"}},
      {"SELECT CUSTOMER_ID AS k FROM CUSTOMER UNION ALL SELECT ORDER_ID FROM ORDERS ORDER BY k "
       "OFFSET 89 ROWS",
       {"5059"}},
      // Types reconciled: an integer and a decimal, texts of two widths,
      // NULL beside a date.
      {"SELECT CUSTOMER_ID, CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100 UNION SELECT AMOUNT, "
       "'a much longer text than any city' FROM ORDERS WHERE ORDER_ID = 5007 ORDER BY 1",
       {"-299.48|a much longer text than any city", "100.00|Madrid"}},
      {"SELECT SINCE FROM CUSTOMER WHERE CUSTOMER_ID = 100 UNION SELECT NULL ORDER BY 1",
       {"NULL", "2001-10-07"}},
      // What does not fit together is refused.
      {"SELECT CUSTOMER_ID, NAME FROM CUSTOMER UNION SELECT ORDER_ID FROM ORDERS", {}, "21S01"},
      {"SELECT NAME FROM CUSTOMER UNION SELECT AMOUNT FROM ORDERS", {}, "42000"},
      {"SELECT SINCE FROM CUSTOMER UNION SELECT 'x'", {}, "42000"},
      {"SELECT NAME FROM CUSTOMER UNION SELECT STATUS FROM ORDERS ORDER BY 2", {}, "42000"},
      {"SELECT NAME FROM CUSTOMER UNION SELECT STATUS FROM ORDERS ORDER BY CITY", {}, "42S22"},
      {"SELECT NAME FROM CUSTOMER UNION", {}, "42000"},
      // EXCEPT and INTERSECT, of distinct rows; INTERSECT only ahead of
      // UNION and EXCEPT, which it binds before.
      {"SELECT COUNTRY FROM CUSTOMER EXCEPT SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID > 103 "
       "ORDER BY 1",
       {}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 110 EXCEPT SELECT CUSTOMER_ID FROM "
       "ORDERS ORDER BY 1",
       {"101", "105", "107"}},
      {"SELECT CUSTOMER_ID FROM ORDERS INTERSECT SELECT CUSTOMER_ID FROM CUSTOMER WHERE "
       "COUNTRY = 'GB' UNION SELECT 1 ORDER BY 1 DESC LIMIT 3",
       {"126", "118", "106"}},
      {"SELECT CITY FROM CUSTOMER UNION SELECT CITY FROM CUSTOMER INTERSECT SELECT 'Leeds'",
       {},
       "42000"},
      {"SELECT CITY FROM CUSTOMER EXCEPT ALL SELECT 'Leeds'", {}, "42000"},
  });
  // A scrollable cursor moves in every direction within the rows of the
  // whole, prepared once and run twice.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0),
            SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_,
                       (SQLCHAR*)"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < ? UNION "
                                 "SELECT ORDER_ID FROM ORDERS WHERE ORDER_ID < 5002 ORDER BY 1",
                       SQL_NTS),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLINTEGER below = 102;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &below, 0,
                             nullptr),
            SQL_SUCCESS);
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    SQLINTEGER id = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &indicator), SQL_SUCCESS);
    const struct {
      SQLSMALLINT orientation;
      SQLLEN offset;
      SQLINTEGER id;  // 0: no row
    } moves[] = {{SQL_FETCH_LAST, 0, 5001},    {SQL_FETCH_PRIOR, 0, 5000},
                 {SQL_FETCH_ABSOLUTE, 1, 100}, {SQL_FETCH_RELATIVE, 1, 101},
                 {SQL_FETCH_NEXT, 0, 5000},    {SQL_FETCH_ABSOLUTE, 5, 0},
                 {SQL_FETCH_FIRST, 0, 100}};
    for (const auto& m : moves) {
      SCOPED_TRACE(m.orientation);
      const SQLRETURN rc = SQLFetchScroll(stmt_, m.orientation, m.offset);
      if (m.id == 0) {
        EXPECT_EQ(rc, SQL_NO_DATA);
      } else {
        ASSERT_EQ(rc, SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
        EXPECT_EQ(id, m.id);
      }
    }
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 4);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
  }
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
}

// Changes in a transaction rolled back at the end, so that the other forms
// see the sample as it was.
TEST_F(Forms, InsertForms) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
            SQL_SUCCESS);
  Check({
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, SINCE) VALUES (200, 'New', '2016-01-01')", {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, SINCE) VALUES (201, 'Ne' || 'w', "
       "{fn CURDATE()})",
       {}},
      {"UPDATE CUSTOMER SET SINCE = '2017-02-03 04:05:06' WHERE CUSTOMER_ID = 200", {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (202, 'soon')", {}, "22007"},
      // Without a column list: every column but RECORD_NUMBER.
      {"INSERT INTO CUSTOMER VALUES (203, 'Implicit', 'Oslo', 'NO', NULL, 10, NULL)", {}},
      {"INSERT INTO CUSTOMER VALUES (1, 204, 'Implicit', 'Oslo', 'NO', NULL, 10, NULL)",
       {},
       "HY000"},
      {"INSERT INTO CUSTOMER (RECORD_NUMBER, CUSTOMER_ID) VALUES (5, 205)", {}, "HY000"},
      {"UPDATE CUSTOMER SET RECORD_NUMBER = 5 WHERE CUSTOMER_ID = 203", {}, "HY000"},
      // The standard INSERT .. SELECT, NULL and constants in its select list.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, SINCE, NOTES) SELECT CUSTOMER_ID + 1000, NAME, "
       "NULL, 'copy' FROM CUSTOMER WHERE CUSTOMER_ID < 102",
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) SELECT 300, 'solo'", {}},
      {"INSERT INTO CUSTOMER SELECT CUSTOMER_ID + 2000, NAME, CITY, COUNTRY, SINCE, "
       "CREDIT_LIMIT, NOTES FROM CUSTOMER WHERE CUSTOMER_ID = 100",
       {}},
      {"SELECT CUSTOMER_ID, NAME, SINCE, NOTES FROM CUSTOMER WHERE CUSTOMER_ID >= 200 "
       "AND CUSTOMER_ID <> 201 ORDER BY CUSTOMER_ID",
       {"200|New|2017-02-03|NULL", "203|Implicit|NULL|NULL", "300|solo|NULL|NULL",
        "1100|Abbott & Sons|NULL|copy", "1101|Baker Ltd|NULL|copy",
        "2100|Abbott & Sons|2001-10-07|Key account"}},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID = 201 AND SINCE = CURRENT_DATE", {"1"}},
  });
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID >= 200"),
            std::vector<std::string>{"0"});
}

// The join forms, on customers 100-105 and their orders (100 has three
// orders, 101 none, 102 five; 102 and 103 are in GB).
TEST_F(Forms, Joins) {
  const std::string on = " ON o.CUSTOMER_ID = c.CUSTOMER_ID";
  const std::string few = " WHERE c.CUSTOMER_ID < 102 ORDER BY 1, 2";
  const std::vector<std::string> matched = {"100|5006", "100|5014", "100|5040"};
  std::vector<std::string> left = matched;
  left.push_back("101|NULL");
  const std::string inner = "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c ";
  const std::string pairs = "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM ";
  const std::vector<Form> forms = {
      {inner + "JOIN ORDERS o" + on + few, matched},
      {inner + "INNER JOIN ORDERS o" + on + few, matched},
      {inner + "LEFT JOIN ORDERS o" + on + few, left},
      {pairs + "CUSTOMER AS c LEFT OUTER JOIN ORDERS AS o" + on + few, left},
      // RIGHT JOIN is the left join of the sides swapped; * keeps the text's order.
      {pairs + "ORDERS o RIGHT JOIN CUSTOMER c" + on + few, left},
      {"SELECT * FROM ORDERS o RIGHT OUTER JOIN CUSTOMER c" + on + " WHERE c.CUSTOMER_ID = 101",
       {"NULL|NULL|NULL|NULL|NULL|NULL|2|101|Baker Ltd|London|GB|1998-04-01|99999.99|NULL"}},
      {"SELECT a.CUSTOMER_ID, b.CUSTOMER_ID FROM CUSTOMER a CROSS JOIN CUSTOMER b "
       "WHERE a.CUSTOMER_ID < 102 AND b.CUSTOMER_ID < 102 ORDER BY 1, 2",
       {"100|100", "100|101", "101|100", "101|101"}},
      // A chain is read from the left: the left join's condition names
      // both tables before it.
      {"SELECT o.ORDER_ID, p.ORDER_ID FROM CUSTOMER c JOIN ORDERS o" + on +
           " LEFT JOIN ORDERS p ON p.CUSTOMER_ID = c.CUSTOMER_ID AND p.ORDER_ID > o.ORDER_ID "
           "WHERE c.CUSTOMER_ID = 100 ORDER BY 1, 2",
       {"5006|5014", "5006|5040", "5014|5040", "5040|NULL"}},
      // A join nested on the right, in parentheses or not: both of its tables
      // NULL where no pair of them matches.
      {"SELECT c.CUSTOMER_ID, o.ORDER_ID, d.COUNTRY FROM CUSTOMER c LEFT JOIN (ORDERS o JOIN "
       "CUSTOMER d ON d.CUSTOMER_ID = o.CUSTOMER_ID AND d.COUNTRY = 'GB')" +
           on + " WHERE c.CUSTOMER_ID < 103 ORDER BY 1, 2",
       {"100|NULL|NULL", "101|NULL|NULL", "102|5002|GB", "102|5009|GB", "102|5013|GB",
        "102|5043|GB", "102|5050|GB"}},
      {"SELECT c.CUSTOMER_ID, o.ORDER_ID, d.COUNTRY FROM CUSTOMER c LEFT JOIN ORDERS o JOIN "
       "CUSTOMER d ON d.CUSTOMER_ID = o.CUSTOMER_ID AND d.COUNTRY = 'GB'" +
           on + " WHERE c.CUSTOMER_ID < 103 ORDER BY 1, 2",
       {"100|NULL|NULL", "101|NULL|NULL", "102|5002|GB", "102|5009|GB", "102|5013|GB",
        "102|5043|GB", "102|5050|GB"}},
      // Any condition in ON; a cross join inside the side a RIGHT JOIN
      // makes NULL is read inside that join.
      {inner + "LEFT JOIN ORDERS o" + on +
           " AND o.AMOUNT > 2000 WHERE c.CUSTOMER_ID < 104 ORDER BY 1, 2",
       {"100|5014", "100|5040", "101|NULL", "102|5002", "102|5009", "103|5028", "103|5030"}},
      {"SELECT c.CUSTOMER_ID, o.ORDER_ID, x.CUSTOMER_ID FROM CUSTOMER x CROSS JOIN CUSTOMER c "
       "RIGHT JOIN ORDERS o" +
           on + " AND x.CUSTOMER_ID = 100 WHERE o.ORDER_ID < 5003 ORDER BY 1, 2",
       {"102|5002|100", "118|5000|100", "119|5001|100"}},
      {"SELECT c.CUSTOMER_ID, COUNT(o.ORDER_ID) FROM CUSTOMER c LEFT JOIN ORDERS o" + on +
           " WHERE c.CUSTOMER_ID < 106 GROUP BY c.CUSTOMER_ID",
       {"100|3", "101|0", "102|5", "103|3", "104|4", "105|0"}},
      // Refused, naming what is missing.
      {inner + "FULL OUTER JOIN ORDERS o" + on, {}, "HYC00"},
      {inner + "NATURAL JOIN ORDERS o", {}, "HYC00"},
      {inner + "JOIN ORDERS o USING (CUSTOMER_ID)", {}, "HYC00"},
      {inner + "JOIN ORDERS o", {}, "42000"},
      {inner + "LEFT JOIN ORDERS o ON o.ORDER_ID = p.ORDER_ID JOIN ORDERS p" + on, {}, "HYC00"},
  };
  Check(forms);
}

// ORDER BY an output alias, an expression or the ordinal of any item, GROUP
// BY the ordinal or alias of a column item; a column of the tables keeps its
// meaning over an alias of the same name.
TEST_F(Forms, OrderingByItems) {
  Check({
      {"SELECT CUSTOMER_ID AS k FROM CUSTOMER WHERE CUSTOMER_ID < 103 ORDER BY k DESC",
       {"102", "101", "100"}},
      {"SELECT CUSTOMER_ID + 1 AS n FROM CUSTOMER WHERE CUSTOMER_ID < 103 ORDER BY n DESC",
       {"103", "102", "101"}},
      {"SELECT CUSTOMER_ID + 1 FROM CUSTOMER WHERE CUSTOMER_ID < 103 ORDER BY 1 DESC",
       {"103", "102", "101"}},
      {"SELECT CUSTOMER_ID, CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID < 106 "
       "ORDER BY CREDIT_LIMIT * -1, 1",
       {"101|99999.99", "102|99999.99", "100|25000.00", "104|25000.00", "103|500.00",
        "105|500.00"}},
      {"SELECT NAME AS CITY FROM CUSTOMER WHERE CUSTOMER_ID < 102 ORDER BY CITY",
       {"Baker Ltd", "Abbott & Sons"}},
      {"SELECT COUNTRY, COUNT(*) FROM CUSTOMER GROUP BY COUNTRY ORDER BY 2", {}, "42000"},
      {"SELECT COUNTRY FROM CUSTOMER GROUP BY COUNTRY ORDER BY UPPER(COUNTRY)", {}, "42000"},
      // GROUP BY the ordinal or the alias of a column item.
      {"SELECT COUNTRY, COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID < 106 GROUP BY 1",
       {"ES|1", "GB|5"}},
      {"SELECT COUNTRY AS land, COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID < 106 GROUP BY land "
       "ORDER BY land DESC",
       {"GB|5", "ES|1"}},
      {"SELECT UPPER(COUNTRY), COUNT(*) FROM CUSTOMER GROUP BY 1", {}, "42000"},
      {"SELECT COUNTRY FROM CUSTOMER GROUP BY 2", {}, "42000"},
      // DISTINCT and ALL in aggregates: what MIN and MAX give either way.
      {"SELECT MIN(DISTINCT CREDIT_LIMIT), MAX(ALL CREDIT_LIMIT), COUNT(ALL SINCE) FROM CUSTOMER "
       "WHERE CUSTOMER_ID < 106",
       {"500.00|99999.99|5"}},
  });
}

}  // namespace
