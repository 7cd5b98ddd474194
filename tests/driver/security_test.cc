// Users and rights through the Driver Manager on a fresh sample database:
// which user may run which user or right statement (ADMIN, a plain user, a
// user an administrator granted rights, the empty user name, a read-only
// connection), judged by the logins that work afterwards; the SELECT right
// of a table whatever the select list names; the one password length limit;
// the driver key that refuses logins with the empty name.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  SQLRETURN rc = SQL_ERROR;
  SQLINTEGER native = 0;
  std::string text;
};

Outcome Diagnosed(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle) {
  Outcome out;
  out.rc = rc;
  if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return out;
  SQLCHAR state[6] = "";
  SQLCHAR text[600] = "";
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &out.native, text, sizeof text, &length);
  out.text = reinterpret_cast<char*>(text);
  return out;
}

class Security : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.emplace("driver-security");
    driver_ = lab_->driver();
    ASSERT_FALSE(driver_.empty()) << "DF_DRIVER_PATH not set";
    ASSERT_TRUE(lab_->ok());
    root_ = lab_->root();
    ASSERT_TRUE(lab_->MakeSampleDatabase(DF_SAMPLE_SCRIPT, DFTOOL_PATH));
    lab_->Use();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
  }
  void TearDown() override {
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    lab_.reset();
  }

  // Connects as `user` with `password` (and further keys); the outcome of
  // the connect.
  Outcome Connect(const std::string& user, const std::string& password, SQLHDBC* dbc,
                  const std::string& extra = "") {
    SQLAllocHandle(SQL_HANDLE_DBC, env_, dbc);
    const std::string text = "DRIVER=" + driver_ + ";DBQ=" + (root_ / "db").string() +
                             ";UID=" + user + ";PWD=" + password + ";" + extra;
    const SQLRETURN rc = SQLDriverConnect(*dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr,
                                          0, nullptr, SQL_DRIVER_NOPROMPT);
    Outcome out = Diagnosed(rc, SQL_HANDLE_DBC, *dbc);
    if (!SQL_SUCCEEDED(rc)) {
      SQLFreeHandle(SQL_HANDLE_DBC, *dbc);
      *dbc = nullptr;
    }
    return out;
  }
  bool LogsIn(const std::string& user, const std::string& password) {
    SQLHDBC dbc = nullptr;
    const bool ok = SQL_SUCCEEDED(Connect(user, password, &dbc).rc);
    if (dbc != nullptr) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    return ok;
  }
  // Runs one statement on a new connection of `user`.
  Outcome RunAs(const std::string& user, const std::string& password, const std::string& sql,
                const std::string& extra = "") {
    SQLHDBC dbc = nullptr;
    Outcome out = Connect(user, password, &dbc, extra);
    if (dbc == nullptr) {
      ADD_FAILURE() << user << " cannot log in: " << out.text;
      return out;
    }
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    out = Diagnosed(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_HANDLE_STMT, stmt);
    if (SQL_SUCCEEDED(out.rc)) {
      while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return out;
  }

  std::string driver_;
  std::optional<test_support::OdbcLab> lab_;
  fs::path root_;
  SQLHENV env_ = nullptr;
};

constexpr SQLINTEGER kAllowed = 0;
constexpr SQLINTEGER kReadOnly = 10021;
constexpr SQLINTEGER kRefused = 10037;
constexpr SQLINTEGER kFailed = 10039;
constexpr SQLINTEGER kNoRight = 11090;

TEST_F(Security, EmptyUserLoginsCanBeRefused) {
  // unixODBC keeps what it read of odbcinst.ini for the life of the
  // process: the connections with the key run in a child, before this
  // process has read the file (this test comes first).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::ofstream(root_ / "etc" / "odbcinst.ini") << "[DataFlex Driver (32 Bit)]\n"
                                                     "EmptyUserLogin = No\n";
    SQLHDBC dbc = nullptr;
    const Outcome refused = Connect("", "", &dbc);
    const bool ok = dbc == nullptr && refused.native == 10035 &&
                    refused.text.find("EmptyUserLogin") != std::string::npos && LogsIn("ADMIN", "");
    _exit(ok ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "empty name not refused";
  std::ofstream(root_ / "etc" / "odbcinst.ini") << "";
  EXPECT_TRUE(LogsIn("", ""));
}

TEST_F(Security, WhoMayChangeUsersAndRights) {
  // ADMIN sets up a plain user and one granted two user rights, and its own
  // password.
  for (const char* setup :
       {"SP_ADDUSER 'BOB' 'bobpw'", "SP_ADDUSER 'CAROL' 'carolpw'",
        "GRANT SP_ADDUSER, SP_ALTERUSER ON ALL TO CAROL", "SP_ALTERUSER 'ADMIN' 'adminpw'"}) {
    ASSERT_EQ(RunAs("ADMIN", "", setup).rc, SQL_SUCCESS) << setup;
  }
  struct Case {
    const char* user;
    const char* password;
    const char* extra;  // further connection keys
    const char* statement;
    SQLINTEGER native;  // kAllowed, or the native error expected
    // After the statement, on a new login: this user with this password
    // logs in (or not).
    const char* loginUser;
    const char* loginPassword;
    bool logsIn;
  };
  const std::string longPassword(128, 'p');
  const std::string longestPassword(127, 'q');
  const std::string addLong = "SP_ADDUSER 'LONG' '" + longPassword + "'";
  const std::string addLongest = "SP_ADDUSER 'LONGEST' '" + longestPassword + "'";
  const Case cases[] = {
      // The empty user name manages nobody, itself included.
      {"", "", "", "SP_ALTERUSER 'ADMIN' 'stolen'", kRefused, "ADMIN", "stolen", false},
      {"", "", "", "SP_ADDUSER 'EVE' 'evepw'", kRefused, "EVE", "evepw", false},
      {"", "", "", "SP_ALTERUSER '' 'mine'", kRefused, "", "", true},
      {"", "", "", "SP_DROPUSER 'BOB'", kRefused, "BOB", "bobpw", true},
      {"", "", "", "GRANT ALL ON ALL TO BOB", kRefused, "ADMIN", "adminpw", true},
      // A plain user changes its own password only.
      {"BOB", "bobpw", "", "SP_ALTERUSER 'ADMIN' 'stolen'", kRefused, "ADMIN", "adminpw", true},
      {"BOB", "bobpw", "", "SP_DROPUSER 'ADMIN'", kRefused, "ADMIN", "adminpw", true},
      {"BOB", "bobpw", "", "REVOKE ALL ON ALL FROM ADMIN", kRefused, "ADMIN", "adminpw", true},
      {"BOB", "bobpw", "", "GRANT ALL ON ALL TO BOB", kRefused, "BOB", "bobpw", true},
      {"BOB", "bobpw", "", "SP_ADDUSER 'EVE' 'evepw'", kRefused, "EVE", "evepw", false},
      {"BOB", "bobpw", "", "SP_ALTERUSER 'CAROL' 'x'", kRefused, "CAROL", "carolpw", true},
      {"BOB", "bobpw", "", "SP_ALTERUSER 'bob' 'newbob'", kAllowed, "BOB", "newbob", true},
      // Granted rights, and only those; never over ADMIN.
      {"CAROL", "carolpw", "", "SP_ADDUSER 'DAVE' 'davepw'", kAllowed, "DAVE", "davepw", true},
      {"CAROL", "carolpw", "", "SP_ALTERUSER 'BOB' 'fromcarol'", kAllowed, "BOB", "fromcarol",
       true},
      {"CAROL", "carolpw", "", "SP_ALTERUSER 'ADMIN' 'stolen'", kRefused, "ADMIN", "adminpw", true},
      {"CAROL", "carolpw", "", "SP_DROPUSER 'DAVE'", kRefused, "DAVE", "davepw", true},
      {"CAROL", "carolpw", "", "GRANT SP_DROPUSER ON ALL TO CAROL", kRefused, "DAVE", "davepw",
       true},
      // A read-only connection writes nothing, ADMIN's included.
      {"ADMIN", "adminpw", "ReadOnly=Yes", "SP_ADDUSER 'FRED' 'fredpw'", kReadOnly, "FRED",
       "fredpw", false},
      {"ADMIN", "adminpw", "ReadOnly=Yes", "SP_ALTERUSER 'ADMIN' 'other'", kReadOnly, "ADMIN",
       "adminpw", true},
      {"ADMIN", "adminpw", "ReadOnly=Yes", "SP_DROPUSER 'DAVE'", kReadOnly, "DAVE", "davepw", true},
      {"ADMIN", "adminpw", "ReadOnly=Yes", "GRANT ALL ON ALL TO BOB", kReadOnly, "BOB", "fromcarol",
       true},
      {"ADMIN", "adminpw", "ReadOnly=Yes", "INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (900)", 10020,
       "ADMIN", "adminpw", true},
      // One password limit on every path.
      {"ADMIN", "adminpw", "", addLong.c_str(), kFailed, "LONG", longPassword.c_str(), false},
      {"ADMIN", "adminpw", "", addLongest.c_str(), kAllowed, "LONGEST", longestPassword.c_str(),
       true},
      {"ADMIN", "adminpw", "", "SP_DROPUSER 'DAVE'", kAllowed, "DAVE", "davepw", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.extra + ": " + c.statement);
    const Outcome out = RunAs(c.user, c.password, c.statement, c.extra);
    EXPECT_EQ(out.native, c.native) << out.text;
    EXPECT_EQ(out.native == kAllowed, SQL_SUCCEEDED(out.rc)) << out.text;
    EXPECT_EQ(LogsIn(c.loginUser, c.loginPassword), c.logsIn);
  }
  // The refusals say why.
  const Outcome tooLong = RunAs("ADMIN", "adminpw", addLong);
  EXPECT_NE(tooLong.text.find("127"), std::string::npos) << tooLong.text;
  const Outcome notAdmin = RunAs("CAROL", "carolpw", "SP_ALTERUSER 'ADMIN' 'x'");
  EXPECT_NE(notAdmin.text.find("Only ADMIN"), std::string::npos) << notAdmin.text;
}

TEST_F(Security, ReadingATableNeedsItsSelectRight) {
  ASSERT_EQ(RunAs("ADMIN", "", "SP_ADDUSER 'BOB' 'bobpw'").rc, SQL_SUCCESS);
  ASSERT_EQ(RunAs("ADMIN", "", "REVOKE SELECT ON CUSTOMER FROM BOB").rc, SQL_SUCCESS);
  struct Case {
    const char* query;
    SQLINTEGER native;
  };
  const Case cases[] = {
      {"SELECT COUNT(*) FROM CUSTOMER", kNoRight},
      {"SELECT 1 FROM CUSTOMER", kNoRight},
      {"SELECT COUNT(*) FROM ORDERS, CUSTOMER", kNoRight},
      {"SELECT ORDER_ID FROM ORDERS WHERE EXISTS (SELECT 1 FROM CUSTOMER)", kNoRight},
      {"SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID IN (SELECT 100 FROM CUSTOMER)", kNoRight},
      {"SELECT * FROM CUSTOMER", kNoRight},
      {"SELECT COUNT(*) FROM ORDERS", kAllowed},
      {"SELECT 1 FROM ORDERS WHERE EXISTS (SELECT 1 FROM ORDERS)", kAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(RunAs("BOB", "bobpw", c.query).native, c.native);
    // The right was taken from BOB alone.
    EXPECT_EQ(RunAs("ADMIN", "", c.query).native, kAllowed);
  }
}

}  // namespace
