// The driver core seen through unixODBC's Driver Manager: the version
// handshake for ODBC 2 and ODBC 3 applications, the function bitmap the
// Driver Manager masks the driver's exports with, the descriptors it fetches
// after SQLAllocStmt, session facts in SQLGetInfo, and diagnostics copied
// out of the driver.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/driver/api_names.h"
#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

struct Lab {
  test_support::OdbcLab lab{"driver-dm"};
  fs::path root = lab.root();
  std::string connect;  // DRIVER=...;DBQ=...
};

// A private ini set and a copy of a sample database (the security file is
// created beside its filelist.cfg); null when there is no database at all.
Lab* TheLab() {
  static Lab lab;
  static const bool ready = [] {
    Lab* l = &lab;
    const std::string driver = l->lab.driver();
    if (driver.empty() || !l->lab.ok()) return false;
    // A shared sample, else the database of the project's sample script.
    if (!l->lab.CopySample("ferroflex-devdata")) return false;
    l->lab.Use();
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + (l->root / "db").string();
    return true;
  }();
  return ready ? &lab : nullptr;
}

class ThroughDriverManager : public ::testing::TestWithParam<SQLINTEGER> {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLab(), nullptr) << "no database: neither DF_SAMPLES_DIR nor DF_SAMPLE_DB holds "
                                    "one, or DF_DRIVER_PATH is not set";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(GetParam())), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLCHAR out[1024];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)TheLab()->connect.c_str(), SQL_NTS,
                                    out, sizeof out, &length, SQL_DRIVER_NOPROMPT);
    // Plain success: a version the driver did not echo would come back as
    // SQL_SUCCESS_WITH_INFO "Driver does not support the requested version".
    ASSERT_EQ(rc, SQL_SUCCESS) << State(SQL_HANDLE_DBC, dbc_);
  }
  void TearDown() override {
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  static std::string State(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR state[6] = "";
    SQLCHAR text[512] = "";
    SQLINTEGER native = 0;
    SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, nullptr);
    return reinterpret_cast<char*>(state);
  }
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
};

// The Driver Manager masks the driver's exports with the bitmap of
// SQLGetFunctions: every export the driver answers must stay reachable.
TEST_P(ThroughDriverManager, FunctionsAreNotMaskedAway) {
  std::vector<std::string> names = ExportedApiNames();
  ASSERT_FALSE(names.empty()) << "odbc/exports.txt not found through DF_SOURCE_DIR";
  for (const std::string& name : names) {
    if (kRefused.count(name) != 0) continue;
    SQLUSMALLINT exists = SQL_FALSE;
    EXPECT_EQ(SQLGetFunctions(dbc_, ApiIds().at(name), &exists), SQL_SUCCESS);
    EXPECT_EQ(exists, SQL_TRUE) << name;
  }
}

TEST_P(ThroughDriverManager, InformationAndDescriptors) {
  char text[128] = "";
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "DataFlex [Zt]");
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DBMS_VER, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, " 4.00.27");
  SQLUSMALLINT txn = 99;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_TXN_CAPABLE, &txn, sizeof txn, nullptr), SQL_SUCCESS);

  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLHDESC ard = nullptr;
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  EXPECT_NE(ard, nullptr);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// Bindings through the Driver Manager land in the descriptors it fetched
// after SQLAllocStmt, and descriptor calls pass through to the driver.
TEST_P(ThroughDriverManager, BindingsReachTheDescriptors) {
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  char name[32];
  SQLLEN length = 0;
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  char16_t text[8] = u"gr\u00fcn";
  SQLLEN textLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, text,
                             sizeof text, &textLength),
            SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt);
  SQLHDESC ard = nullptr;
  SQLHDESC ipd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  SQLPOINTER data = nullptr;
  ASSERT_EQ(SQLGetDescField(ard, 2, SQL_DESC_DATA_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, name);
  SQLSMALLINT type = 0;
  ASSERT_EQ(SQLGetDescField(ipd, 1, SQL_DESC_CONCISE_TYPE, &type, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_WVARCHAR);
  // An explicit descriptor takes a copy of the bindings.
  SQLHDESC copy = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &copy), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(ard, copy), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(copy, 2, SQL_DESC_OCTET_LENGTH_PTR, &data, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, &length);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, copy), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A replaced option value reaches the application as 01S02 with the
// driver's text, whichever way the Driver Manager reads the driver's record.
TEST_P(ThroughDriverManager, DiagnosticsReachTheApplication) {
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(3), 0),
            SQL_SUCCESS_WITH_INFO);
  SQLCHAR state[6] = "";
  SQLCHAR text[256] = "";
  SQLINTEGER native = 0;
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01S02");
  EXPECT_EQ(native, 11069);
  EXPECT_NE(std::strstr(reinterpret_cast<char*>(text), "[Velmora] Option value changed."), nullptr);
  SQLULEN concurrency = 0;
  SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr);
  EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

INSTANTIATE_TEST_SUITE_P(Versions, ThroughDriverManager,
                         ::testing::Values(SQL_OV_ODBC2, SQL_OV_ODBC3, SQL_OV_ODBC3_80));

}  // namespace
