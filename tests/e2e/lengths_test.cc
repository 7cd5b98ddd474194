// Input-length cases through unixODBC's Driver Manager: user names and
// passwords of the documented 127 characters log in by every route; a value
// longer than its key takes, or a user or password holding a NUL, is refused
// with a message naming the key instead of being cut; two DSN pairs of
// different values are refused; SQL_USER_NAME is the logged-in user.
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

using test_support::kDriverName;

// Upper-case letters: names and passwords are stored upper-cased.
std::string Letters(size_t n, char first) {
  // Letters run on from `first` and wrap after Z, so Letters(127, 'L') starts at L and its last
  // letter is (11 + 126) % 26 = 7, an H.
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('A' + (first - 'A' + i) % 26);
  return text;
}
// The user and its password start at different letters, so neither can pass for the other if a
// route swaps them.
const std::string kLongUser = Letters(127, 'L');
const std::string kLongPassword = Letters(127, 'P');
const std::string kClerkPassword = Letters(60, 'C');

// One lab serves the whole suite: a copied database whose security file defines PUBLIC, ADMIN, the
// 127-letter user and CLERK. Each test has its own environment handle and each attempt its own
// connection handle, so a refused login leaves no connection state to the next.
class E2eLengths : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theLab_ = new test_support::OdbcLab("e2e-lengths");
    test_support::OdbcLab& lab = *theLab_;
    if (!lab.ok() || lab.driver().empty() || !lab.CopySample("ferroflex-devdata")) return;
    // Set only once the lab and the sample are usable; a null lab_ is how SetUp learns that there
    // is nothing to test.
    lab_ = new fs::path(lab.root());
    db_ = new std::string(lab.db());
    // Plain stored passwords are compared as text.
    Write(*lab_ / "db" / "ZTDF.SEC",
          "<Velmora EncryptionType=\"0\" DataFormat=\"1\"><User Name=\"PUBLIC\" Password=\"\"/> "
          "<User Name=\"ADMIN\" Password=\"\"/> <User Name=\"" +
              kLongUser + "\" Password=\"" + kLongPassword +
              "\"/> <User Name=\"CLERK\" Password=\"" + kClerkPassword + "\"/> </Velmora> ");
    // The same database by a path longer than DBQ takes; cut, it would
    // still name a directory.
    longDbq_ = new std::string(*db_);
    while (longDbq_->size() <= 200) *longDbq_ += "/.";
    // Both sources lead to the same directory. Each "/." adds two characters without changing the
    // directory, so a shorter db_ grows to 201 or 202 characters.
    lab.WriteSystemSources(std::string("[e2e_len]\nDriver = ") + kDriverName + "\nDBQ = " + *db_ +
                           "\n[e2e_longdbq]\nDriver = " + kDriverName + "\nDBQ = " + *longDbq_ +
                           "\n");
    // With no user entries, neither name can be hidden by a user source of the same name.
    lab.WriteUserSources("");
    lab.Use();
  }
  static void TearDownTestSuite() {
    // Also correct after an early return from SetUpTestSuite, since deleting a null pointer does
    // nothing.
    delete theLab_;
    delete lab_;
    delete db_;
    delete longDbq_;
    theLab_ = nullptr;
    lab_ = nullptr;
  }
  void SetUp() override {
    if (lab_ == nullptr)
      GTEST_SKIP() << "no sample database (DF_SAMPLES_DIR, DF_SAMPLE_DB) or DF_DRIVER_PATH";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The ODBC version has to be set before a connection handle can be allocated from this
    // environment, which Run does.
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
  }
  void TearDown() override {
    // The handle is still null when SetUp skipped the test, as TearDown runs even then.
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  // One connection: connects with `connect`, then reads SQL_USER_NAME; the
  // diagnostic text on failure.
  struct Result {
    // `user` is filled only on success and `message` only on failure.
    bool connected = false;
    std::string user;
    std::string message;
  };
  // `connect` takes the new connection handle and returns the SQLRETURN of its call. Everything
  // the tests check is copied into the Result, because the handle is gone when Run returns.
  template <typename F>
  Result Run(F connect) {
    Result r;
    SQLHDBC dbc = SQL_NULL_HDBC;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    // SQL_SUCCESS_WITH_INFO counts as connected too.
    r.connected = SQL_SUCCEEDED(connect(dbc));
    if (r.connected) {
      SQLCHAR name[256] = {};
      SQLSMALLINT n = 0;
      EXPECT_EQ(SQLGetInfo(dbc, SQL_USER_NAME, name, sizeof name, &n), SQL_SUCCESS);
      r.user = reinterpret_cast<char*>(name);
      // A connection handle cannot be freed while it is still connected.
      SQLDisconnect(dbc);
    } else {
      SQLCHAR state[6] = {}, text[1024] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      // The diagnostic record belongs to the handle, so it is read before the handle is freed.
      SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length);
      // The native error goes in front of the text, so that a test can search for the number as
      // well as the words.
      r.message = std::to_string(native) + " " + reinterpret_cast<char*>(text);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return r;
  }
  // With SQL_NTS the string ends at its first NUL; a caller whose value holds one must pass the
  // real length.
  Result DriverConnect(const std::string& in, SQLSMALLINT length = SQL_NTS) {
    return Run([&](SQLHDBC dbc) {
      SQLCHAR out[1024];
      SQLSMALLINT n = 0;
      return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.data(), length, out, sizeof out, &n,
                              SQL_DRIVER_NOPROMPT);
    });
  }
  // Explicit lengths carry an embedded NUL through to the driver, and an empty password goes as
  // length 0.
  Result Connect(const std::string& dsn, const std::string& uid, const std::string& pwd) {
    return Run([&](SQLHDBC dbc) {
      return SQLConnect(dbc, (SQLCHAR*)dsn.data(), static_cast<SQLSMALLINT>(dsn.size()),
                        (SQLCHAR*)uid.data(), static_cast<SQLSMALLINT>(uid.size()),
                        (SQLCHAR*)pwd.data(), static_cast<SQLSMALLINT>(pwd.size()));
    });
  }
  // Reads db_, so it can be called only after SetUpTestSuite has filled it.
  static std::string Driver() { return std::string("DRIVER={") + kDriverName + "};DBQ=" + *db_; }

  static test_support::OdbcLab* theLab_;
  static fs::path* lab_;
  static std::string* db_;
  static std::string* longDbq_;
  SQLHENV env_ = SQL_NULL_HENV;
};
test_support::OdbcLab* E2eLengths::theLab_ = nullptr;
fs::path* E2eLengths::lab_ = nullptr;
std::string* E2eLengths::db_ = nullptr;
std::string* E2eLengths::longDbq_ = nullptr;

TEST_F(E2eLengths, LoginsOfTheDocumentedLengthsByEveryRoute) {
  std::string lower = kLongUser;
  // Plain arithmetic is enough because kLongUser holds only A to Z.
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  struct Case {
    const char* route;
    Result result;
    std::string user;
  };
  // The connections are made while this array is initialised, in order and one at a time; the loop
  // below only checks the results. The expected user is the stored upper-case name, also where the
  // login was typed in lower case.
  const Case cases[] = {
      {"connection string, 127 and 127",
       DriverConnect(Driver() + ";UID=" + kLongUser + ";PWD=" + kLongPassword), kLongUser},
      {"connection string, lower case",
       DriverConnect(Driver() + ";UID=" + lower + ";PWD=" + kLongPassword), kLongUser},
      {"connection string, a 60-character password",
       DriverConnect("DSN=e2e_len;UID=clerk;PWD=" + kClerkPassword), "CLERK"},
      {"SQLConnect, 127 and 127", Connect("e2e_len", kLongUser, kLongPassword), kLongUser},
      {"SQLConnect, a 60-character password", Connect("e2e_len", "CLERK", kClerkPassword), "CLERK"},
      {"SQLConnect, ADMIN", Connect("e2e_len", "ADMIN", ""), "ADMIN"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.result.connected) << c.route << ": " << c.result.message;
    EXPECT_EQ(c.result.user, c.user) << c.route;
  }
}

TEST_F(E2eLengths, LongerValuesAndNulsAreRefusedNamingTheKey) {
  // The NUL is added as a string of its own, since one inside the literal would end it there.
  const std::string withNul = Driver() + ";UID=ADMIN;PWD=ab" + std::string(1, '\0') + "cd";
  struct Case {
    const char* route;
    Result result;
    const char* key;
  };
  // Several values are chosen so that cutting them would let the login succeed: the 128-character
  // user or password without its X is the valid 127-letter one, and the SQLConnect password "\0x"
  // cut at the NUL is ADMIN's empty password. A driver that cuts instead of refusing therefore
  // fails the test.
  const Case cases[] = {
      {"UID of 128", DriverConnect(Driver() + ";UID=" + kLongUser + "X;PWD=" + kLongPassword),
       "UID"},
      {"PWD of 128", DriverConnect(Driver() + ";UID=" + kLongUser + ";PWD=" + kLongPassword + "X"),
       "PWD"},
      {"DBQ of 200 in the string",
       DriverConnect(std::string("DRIVER={") + kDriverName + "};DBQ=" + *longDbq_), "DBQ"},
      {"DBQ of 200 in odbc.ini", DriverConnect("DSN=e2e_longdbq"), "DBQ"},
      {"DBQ of 200 in odbc.ini, SQLConnect", Connect("e2e_longdbq", "ADMIN", ""), "DBQ"},
      {"MaxLONGVARCHAR of 11", DriverConnect(Driver() + ";MaxLONGVARCHAR=12345678901"),
       "MaxLONGVARCHAR"},
      {"SQLConnect UID of 128", Connect("e2e_len", kLongUser + "X", kLongPassword), "UID"},
      {"SQLConnect PWD holding a NUL", Connect("e2e_len", "ADMIN", std::string("\0x", 2)), "PWD"},
      {"connection string PWD holding a NUL",
       DriverConnect(withNul, static_cast<SQLSMALLINT>(withNul.size())), "PWD"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.result.connected) << c.route;
    // Checking for the key as well tells this refusal from an ordinary failed login, for example
    // "the value of PWD" for the password holding a NUL.
    EXPECT_THAT(c.result.message, HasSubstr(std::string("the value of ") + c.key)) << c.route;
  }
}

TEST_F(E2eLengths, TwoDataSourcesInOneStringAreRefused) {
  // The first source connects by itself in the tests above, so the refusal comes from adding the
  // second.
  Result two = DriverConnect("DSN=e2e_len;DSN=e2e_longdbq");
  EXPECT_FALSE(two.connected);
  EXPECT_THAT(two.message, HasSubstr("11039")) << two.message;
  // The same name twice is one data source.
  Result same = DriverConnect("DSN=e2e_len;UID=ADMIN;dsn=E2E_LEN");
  // The repeat differs in the case of both keyword and name, so both have to be compared without
  // regard to case.
  EXPECT_TRUE(same.connected) << same.message;
}

}  // namespace
