// The fixture of the query tests: a private ini set, the project's sample
// database made with dftool, and a statement on a connection to it through
// unixODBC; with helpers that run a query and read its rows.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

struct Lab {
  test_support::OdbcLab lab{"driver-query"};
  fs::path root = lab.root();
  std::string connect;
};

// A private ini set and the sample database made with dftool.
Lab* TheLab() {
  static Lab lab;
  static const bool ready = [] {
    Lab* l = &lab;
    const std::string driver = l->lab.driver();
    if (driver.empty() || !l->lab.ok()) return false;
    if (!l->lab.MakeSampleDatabase(DF_SAMPLE_SCRIPT, DFTOOL_PATH)) return false;
    l->lab.Use();
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + (l->root / "db").string();
    return true;
  }();
  return ready ? &lab : nullptr;
}

// The first diagnostic of a handle: as "<state> <text>", and in its parts.
[[maybe_unused]] std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::StateOf(type, handle);
}
using test_support::Diagnostic;
[[maybe_unused]] Diagnostic Diag(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::DiagOf(type, handle);
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLab(), nullptr) << "DF_DRIVER_PATH not set, or the sample database not made";
    ASSERT_NE(dbc_, nullptr);
    ASSERT_TRUE(SQL_SUCCEEDED(connection_.Connect(TheLab()->connect)))
        << State(SQL_HANDLE_DBC, dbc_);
    ASSERT_NE(stmt_, nullptr);
  }

  // Every row of the open result, columns as SQL_C_CHAR joined by "|",
  // NULL as "NULL", trailing blanks removed.
  std::vector<std::string> Rows() {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &columns), SQL_SUCCESS);
    std::vector<std::string> rows;
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char buffer[512];
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt_, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS)
            << State(SQL_HANDLE_STMT, stmt_);
        std::string value = indicator == SQL_NULL_DATA ? "NULL" : buffer;
        while (!value.empty() && value.back() == ' ') value.pop_back();
        row += (c > 1 ? "|" : "") + value;
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << State(SQL_HANDLE_STMT, stmt_);
    return rows;
  }

  std::vector<std::string> Query(const char* text) {
    SQLRETURN rc = SQLExecDirect(stmt_, (SQLCHAR*)text, SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS) << text << ": " << State(SQL_HANDLE_STMT, stmt_);
    if (!SQL_SUCCEEDED(rc)) return {};
    std::vector<std::string> rows = Rows();
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
    return rows;
  }

  test_support::Connection connection_;
  SQLHENV& env_ = connection_.env;
  SQLHDBC& dbc_ = connection_.dbc;
  SQLHSTMT& stmt_ = connection_.stmt;
};

}  // namespace
