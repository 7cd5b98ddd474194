// Connecting through unixODBC's Driver Manager: SQLDriverConnect with DRIVER=
// and DBQ=, with a data source (user or system), SQLConnect, the output
// string and its truncation, and the failures an application sees through
// SQLGetDiagRec (a wrong password, a database directory without
// filelist.cfg, an empty directory, a malformed connection string).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

using test_support::DiagOf;
using test_support::kDriverName;

// The lab: private ini files registering the driver and two data sources,
// a copy of a sample database (the security file is created beside its
// filelist.cfg) and a directory with collate.cfg but no filelist.cfg. The
// second-user cases connect as another user: the lab holds a copy of the
// driver and the engine libraries and lets every user read it, since the
// build tree may lie where that user cannot go (root's home).
class E2eConnect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theLab_ = new test_support::OdbcLab("e2e-connect");
    test_support::OdbcLab& lab = *theLab_;
    if (!lab.ok() || lab.driver().empty() || !lab.CopySample("ferroflex-devdata")) return;
    lab_ = new fs::path(lab.root());
    const fs::path sample = lab.db();
    fs::create_directories(*lab_ / "nofilelist");
    fs::copy_file(sample / "collate.cfg", *lab_ / "nofilelist" / "collate.cfg");
    // A database without collate.cfg, one in a directory its user cannot
    // write (and without a security file), and driver keys naming a
    // directory without the engine library.
    fs::copy(sample, *lab_ / "nocollate", fs::copy_options::recursive);
    fs::remove(*lab_ / "nocollate" / "collate.cfg");
    fs::copy(sample, *lab_ / "locked", fs::copy_options::recursive);
    fs::create_directories(*lab_ / "nolib");
    fs::create_directories(*lab_ / "etc-nolib");
    if (!lab.ShareWithOtherUsers(&unshared_)) lab.RegisterDriver();
    fs::permissions(*lab_ / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
    Write(*lab_ / "etc-nolib" / "odbcinst.ini",
          std::string("[") + kDriverName + "]\nDriver = " + lab.driver() +
              "\nFileUsage = 1\nDataFlexAPIPath = " + (*lab_ / "nolib").string() + "\n");
    Write(*lab_ / "etc-nolib" / "odbc.ini", "");
    db_ = new std::string(lab.db());
    // e2e_user is defined in both files: the user entry hides the system one
    // (which names a directory without a database).
    lab.WriteSystemSources(std::string("[e2e_system]\nDriver = ") + kDriverName + "\nDBQ = " +
                           *db_ + "\nUID = ADMIN\n[e2e_user]\nDriver = " + kDriverName +
                           "\nDBQ = " + (*lab_ / "nofilelist").string() + "\nReadOnly = Yes\n");
    lab.WriteUserSources(std::string("[e2e_user]\nDriver = ") + kDriverName + "\nDBQ = " + *db_ +
                         "\nYearDigits = 2\n");
    lab.Use();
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
    ASSERT_NE(lab_, nullptr) << "no database: neither DF_SAMPLES_DIR nor DF_SAMPLE_DB holds one, "
                                "or DF_DRIVER_PATH is not set";
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (dbc_ != SQL_NULL_HDBC) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  // SQLDriverConnect with SQL_DRIVER_NOPROMPT; the output string in *out.
  SQLRETURN DriverConnect(const std::string& in, std::string* out = nullptr,
                          SQLSMALLINT room = 1024, SQLSMALLINT* length = nullptr) {
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT n = 0;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buffer, room, &n,
                                    SQL_DRIVER_NOPROMPT);
    if (out != nullptr) *out = reinterpret_cast<char*>(buffer);
    if (length != nullptr) *length = n;
    return rc;
  }

  static std::string DriverString() { return std::string("DRIVER={") + kDriverName + "}"; }

  std::string InfoText(SQLUSMALLINT type) {
    SQLCHAR buffer[256] = {};
    SQLSMALLINT n = 0;
    EXPECT_EQ(SQLGetInfo(dbc_, type, buffer, sizeof buffer, &n), SQL_SUCCESS) << type;
    return reinterpret_cast<char*>(buffer);
  }

  static test_support::OdbcLab* theLab_;
  static std::string unshared_;  // why the lab could not be shared with another user
  static fs::path* lab_;
  static std::string* db_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};
test_support::OdbcLab* E2eConnect::theLab_ = nullptr;
std::string E2eConnect::unshared_;
fs::path* E2eConnect::lab_ = nullptr;
std::string* E2eConnect::db_ = nullptr;

TEST_F(E2eConnect, DriverAndDbqWithoutDataSource) {
  std::string out;
  ASSERT_EQ(DriverConnect(DriverString() + ";DBQ=" + *db_, &out), SQL_SUCCESS)
      << DiagOf(SQL_HANDLE_DBC, dbc_).text;
  EXPECT_THAT(out, StartsWith(DriverString() + ";DBQ=" + *db_ + ";"));
  EXPECT_THAT(out, HasSubstr(";UseODBCCompatibility=Yes;UseSimulatedTransactions=No;"));
  EXPECT_THAT(out, EndsWith(";SERVER=Velmora"));
  EXPECT_FALSE(InfoText(SQL_DRIVER_NAME).empty());
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
}

TEST_F(E2eConnect, DataSourceSuppliesDbqAndKeys) {
  // A user data source; its DBQ and YearDigits come from the ini file, and
  // nothing from the system entry of the same name.
  std::string out;
  ASSERT_EQ(DriverConnect("DSN=e2e_user", &out), SQL_SUCCESS) << DiagOf(SQL_HANDLE_DBC, dbc_).text;
  EXPECT_THAT(out, StartsWith("DSN=e2e_user;DBQ=" + *db_ + ";"));
  EXPECT_THAT(out, HasSubstr(";YearDigits=2;"));
  EXPECT_THAT(out, HasSubstr(";ReadOnly=No;"));
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  // A system data source with a user of its own.
  ASSERT_EQ(DriverConnect("DSN=e2e_system", &out), SQL_SUCCESS)
      << DiagOf(SQL_HANDLE_DBC, dbc_).text;
  EXPECT_THAT(out, StartsWith("DSN=e2e_system;DBQ=" + *db_ + ";UID=ADMIN;"));
}

TEST_F(E2eConnect, SqlConnectTwiceAndAgainAfterDisconnect) {
  auto connect = [&] {
    return SQLConnect(dbc_, (SQLCHAR*)"e2e_system", SQL_NTS, nullptr, 0, nullptr, 0);
  };
  ASSERT_EQ(connect(), SQL_SUCCESS) << DiagOf(SQL_HANDLE_DBC, dbc_).text;
  EXPECT_EQ(connect(), SQL_ERROR);
  EXPECT_EQ(DiagOf(SQL_HANDLE_DBC, dbc_).state, "08002");
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  EXPECT_EQ(connect(), SQL_SUCCESS) << DiagOf(SQL_HANDLE_DBC, dbc_).text;
}

TEST_F(E2eConnect, ShortOutputBufferIsTruncation) {
  std::string full;
  SQLSMALLINT fullLength = 0;
  ASSERT_EQ(DriverConnect(DriverString() + ";DBQ=" + *db_, &full, 1024, &fullLength), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS);
  std::string cut;
  SQLSMALLINT length = 0;
  // One character too short: room for all but the last character and the NUL.
  EXPECT_EQ(DriverConnect(DriverString() + ";DBQ=" + *db_, &cut, fullLength, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, fullLength);
  EXPECT_EQ(cut, full.substr(0, full.size() - 1));
  EXPECT_EQ(DiagOf(SQL_HANDLE_DBC, dbc_).state, "01004");
}

// What an application saw of one SQLDriverConnect, as ODBC 3 and as ODBC 2.
struct Seen {
  SQLRETURN rc = SQL_ERROR;
  SQLINTEGER native = 0;
  std::string state3, state2, text;
};

// A connect run in a fresh process (this test program started again with
// DF_E2E_CONNECT set), so that it may use other ini files (the Driver
// Manager's ini cache and the driver's per-process settings start empty) or
// run as a user who cannot write the lab (root writes anywhere): with
// DF_E2E_UNPRIVILEGED root drops to nobody first. It prints what it saw and
// ends before any test runs.
void ChildConnect(const char* in) {
  if (std::getenv("DF_E2E_UNPRIVILEGED") != nullptr && geteuid() == 0 &&
      (setgid(65534) != 0 || setuid(65534) != 0))
    _exit(3);
  std::string out;
  for (SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t(version)), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLCHAR buffer[1024] = {};
    SQLSMALLINT n = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in, SQL_NTS, buffer,
                                          sizeof buffer, &n, SQL_DRIVER_NOPROMPT);
    SQLCHAR state[6] = {};
    SQLCHAR text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (version == SQL_OV_ODBC3) {
      SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length);
      out += std::to_string(rc) + '\x1f' + std::to_string(native) + '\x1f' +
             reinterpret_cast<char*>(state) + '\x1f' + reinterpret_cast<char*>(text) + '\x1f';
    } else {
      SQLError(env, dbc, SQL_NULL_HSTMT, state, &native, text, sizeof text, &length);
      out += reinterpret_cast<char*>(state);
    }
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  const bool written = write(STDOUT_FILENO, out.data(), out.size()) == ssize_t(out.size());
  _exit(written ? 0 : 4);
}

[[maybe_unused]] const bool kChildConnect = [] {
  if (const char* in = std::getenv("DF_E2E_CONNECT")) ChildConnect(in);
  return true;
}();

Seen ConnectInChild(const std::string& in, const std::string& sysIni, bool unprivileged) {
  int pipeFds[2];
  Seen seen;
  if (pipe(pipeFds) != 0) return seen;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    dup2(pipeFds[1], STDOUT_FILENO);
    setenv("DF_E2E_CONNECT", in.c_str(), 1);
    if (!sysIni.empty()) setenv("ODBCSYSINI", sysIni.c_str(), 1);
    if (unprivileged) setenv("DF_E2E_UNPRIVILEGED", "1", 1);
    execl("/proc/self/exe", "connect-child", static_cast<char*>(nullptr));
    _exit(5);
  }
  close(pipeFds[1]);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  std::vector<std::string> parts;
  size_t at = 0;
  for (size_t sep; (sep = got.find('\x1f', at)) != std::string::npos; at = sep + 1)
    parts.push_back(got.substr(at, sep - at));
  parts.push_back(got.substr(at));
  if (parts.size() != 5) return seen;
  seen.rc = SQLRETURN(std::stoi(parts[0]));
  seen.native = std::stoi(parts[1]);
  seen.state3 = parts[2];
  seen.text = parts[3];
  seen.state2 = parts[4];
  return seen;
}

// Every row of the failure table of docs/configuration.md: the connection
// string, the native error, the SQLSTATE an ODBC 3 and an ODBC 2
// application see, and a fragment of the text.
TEST_F(E2eConnect, FailuresSayWhatIsWrong) {
  const std::string missing = (*lab_ / "no-such-dir").string();
  const std::string noLibIni = (*lab_ / "etc-nolib").string();
  struct {
    std::string in;
    std::string sysIni;  // "" the lab's
    SQLINTEGER native;
    std::string state3, state2;
    std::string text;
  } cases[] = {
      {DriverString() + ";DBQ=" + missing, "", 74, "HY000", "S1000",
       "Can't open FILELIST.CFG\nSupplied DFPath is [" + missing + "]"},
      {DriverString() + ";DBQ=" + (*lab_ / "nofilelist").string(), "", 74, "HY000", "S1000",
       "Can't open FILELIST.CFG\nSupplied DFPath is [" + (*lab_ / "nofilelist").string() + "]"},
      {DriverString() + ";DBQ=" + (*lab_ / "nocollate").string(), "", 4173, "HY000", "S1000",
       "Can't open collate.cfg\nSearched for collate.cfg in [" + (*lab_ / "nocollate").string() +
           "] (the data path). Name the directory holding it in the driver key CollateCFGPath, "
           "or write the standard one into the database directory with: dftool collate"},
      {DriverString() + ";DBQ=" + *db_, noLibIni, 10040, "08001", "08001",
       "Error loading ZTDAC2.DLL.\nTried [" + (*lab_ / "nolib" / "libztdac2.so").string()},
      // ADMIN exists with an empty password in a new security file. A
      // refused login is an authorization error.
      {DriverString() + ";DBQ=" + *db_ + ";UID=ADMIN;PWD=wrong", "", 10035, "28000", "28000",
       "[Velmora] Invalid User Name."},
      {DriverString() + ";DBQ=" + *db_ + ";UID=NOBODY", "", 10035, "28000", "28000",
       "[Velmora] Invalid User Name."},
      {DriverString() + ";DBQ=" + *db_ + ";UID=PUBLIC", "", 10035, "28000", "28000",
       "[Velmora] Invalid User Name."},
      {DriverString() + ";DBQ=", "", 11040, "08001", "08001", "Unable to connect"},
      {DriverString() + ";DBQ=" + *db_ + ";=x", "", 11039, "08001", "08001",
       "Invalid connection string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const Seen s = ConnectInChild(c.in, c.sysIni, false);
    EXPECT_EQ(s.rc, SQL_ERROR);
    EXPECT_EQ(s.native, c.native);
    if (!c.state3.empty()) {
      EXPECT_EQ(s.state3, c.state3);
      EXPECT_EQ(s.state2, c.state2);
    }
    EXPECT_THAT(s.text, HasSubstr(c.text));
  }
  // And a good connect on this process's handle still works afterwards.
  EXPECT_EQ(DriverConnect(DriverString() + ";DBQ=" + *db_), SQL_SUCCESS)
      << DiagOf(SQL_HANDLE_DBC, dbc_).text;
}

// A user who cannot write the database directory (root writes anywhere, so
// root runs these as nobody): the security file cannot be made, and is
// named; read-only, the connection still opens, with the default users held
// in memory and nothing written.
TEST_F(E2eConnect, UserWhoCannotWriteTheDirectory) {
  if (!unshared_.empty()) GTEST_SKIP() << "no second-user cases: " << unshared_;
  const std::string locked = (*lab_ / "locked").string();
  const Seen refused = ConnectInChild(DriverString() + ";DBQ=" + locked, "", true);
  EXPECT_EQ(refused.rc, SQL_ERROR);
  EXPECT_EQ(refused.native, 10035);
  EXPECT_EQ(refused.state3, "HY000");
  EXPECT_EQ(refused.state2, "S1000");
  EXPECT_THAT(refused.text, HasSubstr("Unable to create Security File: " + locked +
                                      "/ZTDF.SEC: Permission denied"));
  const Seen readOnly =
      ConnectInChild(DriverString() + ";DBQ=" + locked + ";ReadOnly=Yes", "", true);
  EXPECT_TRUE(SQL_SUCCEEDED(readOnly.rc)) << readOnly.text;
  EXPECT_FALSE(fs::exists(*lab_ / "locked" / "ZTDF.SEC"));
}

TEST_F(E2eConnect, BrowseConnectIsNotSupported) {
  SQLCHAR out[256];
  SQLSMALLINT n = 0;
  std::string in = DriverString() + ";DBQ=" + *db_;
  EXPECT_EQ(SQLBrowseConnect(dbc_, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &n), SQL_ERROR);
  EXPECT_EQ(DiagOf(SQL_HANDLE_DBC, dbc_).state, "IM001");
}

TEST_F(E2eConnect, ConnectionsOnSeveralThreadsAtOnce) {
  // The Driver Manager does not serialise (no Threading key): each thread
  // connects, disconnects and frees its own handles, several times over, and
  // the private engine copies made for them are gone afterwards.
  fs::path tmp = *lab_ / "tmp";
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const std::string in = DriverString() + ";DBQ=" + *db_;
  constexpr int kThreads = 4, kRounds = 3;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
        if (rc == SQL_SUCCESS && SQLDisconnect(dbc) == SQL_SUCCESS) ++good[t];
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (oldTmp != nullptr) {
    setenv("TMPDIR", savedTmp.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kRounds) << "thread " << t;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    EXPECT_NE(entry.path().filename().string().rfind("APID", 0), 0u) << entry.path();
  }
}

}  // namespace
