// Row production seen from outside, through unixODBC with tracing on: rows
// stream (the first arrives after one record of each table); the inner table
// of a join is sought by index for every row of the outer one, with the
// outer row's value; a NULL parameter compared with "=" still
// tests for NULL on an indexed column; what cannot run yet is refused with
// its own text. The rows of joins, outer joins and sub-queries themselves
// are checked against SQLite by the oracle (tests/oracle/sql_oracle.py).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

struct Lab {
  test_support::OdbcLab lab{"driver-rows"};
  fs::path root = lab.root();
  std::string connect;
};

// The sample database with a small table of parts beside it, and a private
// ini set that switches tracing on into the lab.
Lab* TheLab() {
  static Lab lab;
  static const bool ready = [] {
    Lab* l = &lab;
    const std::string driver = l->lab.driver();
    if (driver.empty() || !l->lab.ok()) return false;
    const fs::path db = l->root / "db";
    fs::create_directories(l->root / "trace");
    fs::permissions(l->root / "trace", fs::perms::owner_all);
    const std::string tool = std::string("'") + DFTOOL_PATH + "' ";
    const std::string make =
        std::string("sh '") + DF_SAMPLE_SCRIPT + "' '" + db.string() + "' " + tool + ">/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    std::ofstream(l->root / "part.def") << "TABLE PART\nROOT part\nNUMBER 3\n"
                                           "FIELD ID NUMERIC 4.0\nFIELD KIND ASCII 4\n"
                                           "INDEX 1 ID\nINDEX 2 KIND, ID\n";
    std::ofstream(l->root / "part.csv") << "ID,KIND\n1,bolt\n2,\n3,nut\n4,\n5,bolt\n";
    const std::string part = tool + "create '" + db.string() + "' '" +
                             (l->root / "part.def").string() + "' >/dev/null && " + tool +
                             "import '" + db.string() + "' PART '" +
                             (l->root / "part.csv").string() + "' >/dev/null";
    if (std::system(part.c_str()) != 0) return false;
    std::ofstream(l->root / "etc" / "odbcinst.ini")
        << "[DataFlex Driver (32 Bit)]\nTracingOn = Yes\n[Velmora]\nInstallation Directory = "
        << (l->root / "trace").string() << "\n";
    l->lab.Use();
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + db.string();
    return true;
  }();
  return ready ? &lab : nullptr;
}

std::string State(SQLHSTMT stmt) {
  SQLCHAR state[6] = "";
  SQLCHAR text[600] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

class Rows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLab(), nullptr) << "DF_DRIVER_PATH not set, or the database not made";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)TheLab()->connect.c_str(), SQL_NTS,
                                    nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  // The rows of an executed statement, columns as text joined by "|".
  std::vector<std::string> Fetch() {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    std::vector<std::string> rows;
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[256] = "";
        SQLLEN indicator = 0;
        SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        row += (c > 1 ? "|" : "") + std::string(indicator == SQL_NULL_DATA ? "NULL" : buffer);
      }
      rows.push_back(row);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return rows;
  }

  // The trace lines written since the last call.
  std::vector<std::string> NewTraceLines() {
    std::ifstream in(TheLab()->root / "trace" / "ZTODBCTR.TXT");
    std::vector<std::string> lines;
    std::string line;
    for (size_t n = 0; std::getline(in, line); ++n) {
      if (n >= traceSeen_) lines.push_back(line);
    }
    traceSeen_ += lines.size();
    return lines;
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
  size_t traceSeen_ = 0;
};

size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST_F(Rows, TheInnerTableIsSoughtForEveryOuterRow) {
  NewTraceLines();
  const char* query =
      "SELECT c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c, ORDERS o "
      "WHERE o.CUSTOMER_ID = c.CUSTOMER_ID AND c.COUNTRY = 'IT'";
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(stmt_);
  EXPECT_EQ(Fetch(), std::vector<std::string>{"111|5027"});
  const std::vector<std::string> trace = NewTraceLines();
  // COUNTRY settles on the customer's record: one seek on ORDERS' customer
  // index per Italian customer, from that customer's number; the orders of
  // other customers are never read.
  for (const char* id : {"107", "111", "114"}) {
    EXPECT_EQ(Count(trace, std::string("INDEX SEED NUMBERIC [ORDERS.CUSTOMER_ID]: [") + id + "."),
              1u)
        << id;
  }
  EXPECT_EQ(Count(trace, "INDEX SEED NUMBERIC [ORDERS.CUSTOMER_ID]"), 3u);
  EXPECT_LE(Count(trace, "RECORD NUMBER [ORDERS]"), 3u * 2);
  // Two fetches: the row, then the end of the streaming result.
  EXPECT_EQ(Count(trace, "FetchRow"), 2u);
  EXPECT_EQ(Count(trace, "    NoDataFoundFromNextRecord"), 1u);
}

TEST_F(Rows, TheFirstRowOfAScanArrivesBeforeTheRestIsRead) {
  const char* query = "SELECT o.ORDER_ID, c.NAME FROM ORDERS o, CUSTOMER c";
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(stmt_);
  NewTraceLines();
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  const std::vector<std::string> trace = NewTraceLines();
  EXPECT_EQ(Count(trace, "RECORD NUMBER [ORDERS]"), 1u);
  EXPECT_EQ(Count(trace, "RECORD NUMBER [CUSTOMER]"), 1u);
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

TEST_F(Rows, NullParameterEqualityStillTestsForNullOnAnIndexedColumn) {
  // KIND leads an index, so "KIND = ?" is a restriction; with a NULL value
  // the comparison tests for NULL (empty text) and is not sent.
  SQLLEN null = SQL_NULL_DATA;
  char value[8] = "";
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, value,
                             sizeof value, &null),
            SQL_SUCCESS);
  const char* query = "SELECT ID FROM PART WHERE KIND = ? AND ID > 0";
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(stmt_);
  EXPECT_EQ(Fetch(), (std::vector<std::string>{"2", "4"}));
  SQLLEN length = SQL_NTS;
  std::snprintf(value, sizeof value, "bolt");
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, value,
                             sizeof value, &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(stmt_);
  EXPECT_EQ(Fetch(), (std::vector<std::string>{"1", "5"}));
}

TEST_F(Rows, WhatCannotRunYetIsRefusedWithItsOwnText) {
  const struct {
    const char* statement;
    const char* text;
  } cases[] = {
      {"SELECT c.NAME FROM CUSTOMER c LEFT OUTER JOIN ORDERS o ON o.CUSTOMER_ID = p.ID, "
       "PART p",
       "an ON condition naming a table joined after it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)c.statement, SQL_NTS), SQL_ERROR);
    const std::string state = State(stmt_);
    EXPECT_EQ(state.substr(0, 5), "HYC00") << state;
    EXPECT_NE(state.find(std::string("not yet supported: ") + c.text), std::string::npos) << state;
  }
}

TEST_F(Rows, TopStopsAJoin) {
  const char* query =
      "SELECT TOP 2 c.CUSTOMER_ID, o.ORDER_ID FROM CUSTOMER c, ORDERS o "
      "WHERE o.CUSTOMER_ID = c.CUSTOMER_ID";
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(stmt_);
  EXPECT_EQ(Fetch().size(), 2u);
}

}  // namespace
