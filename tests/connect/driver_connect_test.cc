// The driver's connect functions called directly, on a copy of a sample
// database and a data source in private ini files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class DriverConnect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theLab_ = new test_support::OdbcLab("connect-driver");
    if (!theLab_->ok() || !theLab_->CopySample("ferroflex-devdata", false)) return;
    lab_ = new fs::path(theLab_->root());
    db_ = new std::string(theLab_->db());
    theLab_->WriteUserSources("[direct]\nDriver = x\nDBQ = " + *db_ + "\n");
    theLab_->Use();
  }
  static void TearDownTestSuite() {
    delete theLab_;
    delete lab_;
    delete db_;
    theLab_ = nullptr;
    lab_ = nullptr;
    db_ = nullptr;
  }

  void SetUp() override {
    if (lab_ == nullptr)
      GTEST_SKIP() << "no ferroflex-devdata sample (looked in " << test_support::SamplesLookedAt()
                   << ")";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  SQLRETURN Driver(const std::string& in, SQLUSMALLINT completion = SQL_DRIVER_NOPROMPT) {
    SQLCHAR out[1024];
    SQLSMALLINT n = 0;
    return SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &n,
                            completion);
  }
  SQLRETURN Connect(const char* dsn, const char* uid = nullptr, const char* pwd = nullptr) {
    return SQLConnect(dbc_, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)uid, SQL_NTS, (SQLCHAR*)pwd, SQL_NTS);
  }
  std::string State() {
    SQLCHAR state[6] = {};
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, nullptr, 0, nullptr);
    return reinterpret_cast<char*>(state);
  }
  std::string Text() {
    SQLCHAR text[512] = {};
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, nullptr, text, sizeof text, nullptr);
    return reinterpret_cast<char*>(text);
  }
  // The connection's data source name, as SQL_DIAG_SERVER_NAME of a pending
  // diagnostic reports it (empty for a connection without a data source).
  std::string ServerName() {
    SQLCHAR name[64] = {};
    SQLSMALLINT n = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SERVER_NAME, name, sizeof name, &n);
    return reinterpret_cast<char*>(name);
  }

  static test_support::OdbcLab* theLab_;
  static fs::path* lab_;
  static std::string* db_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};
test_support::OdbcLab* DriverConnect::theLab_ = nullptr;
fs::path* DriverConnect::lab_ = nullptr;
std::string* DriverConnect::db_ = nullptr;

TEST_F(DriverConnect, InUseUntilDisconnected) {
  ASSERT_EQ(Driver("DRIVER=x;DBQ=" + *db_), SQL_SUCCESS);
  // Connected without a data source: a second connect of either kind is refused.
  EXPECT_EQ(Connect("direct"), SQL_ERROR);
  EXPECT_EQ(State(), "08002");
  EXPECT_EQ(ServerName(), "");
  EXPECT_EQ(Driver("DSN=direct"), SQL_ERROR);
  EXPECT_EQ(State(), "08002");
  // Succeeds only if the two refused connects left the first session in place.
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);

  // Connected through the data source, whose name the connection then carries.
  ASSERT_EQ(Connect("direct"), SQL_SUCCESS);
  // The refused connect is also what puts a diagnostic on the handle for ServerName to read.
  EXPECT_EQ(Connect("direct"), SQL_ERROR);
  EXPECT_EQ(ServerName(), "direct");
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(DriverConnect, FailedLoginLeavesTheHandleUnconnected) {
  EXPECT_EQ(Connect("direct", "ADMIN", "wrong"), SQL_ERROR);
  SQLINTEGER native = 0;
  SQLCHAR text[256] = {};
  SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, nullptr, &native, text, sizeof text, nullptr);
  EXPECT_EQ(native, 10035);
  EXPECT_THAT(reinterpret_cast<char*>(text), HasSubstr("Invalid User Name."));
  // The same handle connects without an SQLDisconnect in between, so the failed login left no
  // session on it.
  EXPECT_EQ(Connect("direct", "ADMIN", ""), SQL_SUCCESS);
}

// No dialog exists: a connect that would have asked fails at once, naming
// what to give; one that has everything goes ahead in every mode.
TEST_F(DriverConnect, CompletionModesDoNotPrompt) {
  for (SQLUSMALLINT mode : {SQL_DRIVER_NOPROMPT, SQL_DRIVER_PROMPT, SQL_DRIVER_COMPLETE,
                            SQL_DRIVER_COMPLETE_REQUIRED}) {
    EXPECT_EQ(Driver("DRIVER=x;DBQ=", mode), SQL_ERROR) << mode;
    EXPECT_EQ(State(), "08001") << mode;
    if (mode != SQL_DRIVER_NOPROMPT) {
      EXPECT_THAT(Text(), HasSubstr("ask for DBQ")) << mode;
    }
    EXPECT_EQ(Driver("DRIVER=x;DisplayLoginBox=Yes;DBQ=" + *db_, mode), SQL_ERROR) << mode;
    EXPECT_THAT(Text(), HasSubstr("ask for UID and PWD")) << mode;
    EXPECT_EQ(Driver("DRIVER=x;DBQ=" + *db_, mode), SQL_SUCCESS) << mode;
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
    EXPECT_EQ(Driver("DRIVER=x;DisplayLoginBox=Yes;UID=ADMIN;DBQ=" + *db_, mode), SQL_SUCCESS)
        << mode;
    ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  }
}

TEST_F(DriverConnect, FreeingAConnectedHandleClosesItsSession) {
  // Under the leak checker: SQLFreeHandle without SQLDisconnect releases the
  // session and its engine instance.
  ASSERT_EQ(Driver("DSN=direct"), SQL_SUCCESS);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  // Keeps TearDown from freeing the handle a second time.
  dbc_ = SQL_NULL_HDBC;
}

}  // namespace
