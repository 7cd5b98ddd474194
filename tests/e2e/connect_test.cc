// Connecting through unixODBC's Driver Manager: SQLDriverConnect with DRIVER=
// and DBQ=, with a data source (user or system), SQLConnect, the output
// string and its truncation, and the failures an application sees through
// SQLGetDiagRec (a wrong password, a database directory without
// filelist.cfg, an empty directory, a malformed connection string).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

constexpr const char* kDriverName = "DataFlex Driver (32 Bit)";

struct Diagnostic {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};

Diagnostic DiagOf(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic d;
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &d.native, text, sizeof text, &length))) {
    d.state = reinterpret_cast<char*>(state);
    d.text = reinterpret_cast<char*>(text);
  }
  return d;
}

// The lab: private ini files registering the driver and two data sources,
// a copy of a sample database (the security file is created beside its
// filelist.cfg) and a directory with collate.cfg but no filelist.cfg.
class E2eConnect : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* samples = std::getenv("DF_SAMPLES_DIR");
    const char* made = std::getenv("DF_SAMPLE_DB");
    const char* driver = std::getenv("DF_DRIVER_PATH");
    if (driver == nullptr) return;
    // A shared sample, else the database of the project's sample script.
    fs::path sample =
        fs::path(samples != nullptr ? samples : "") / "dataflex" / "ferroflex-devdata";
    if (!fs::exists(sample / "filelist.cfg") && made != nullptr) sample = made;
    if (!fs::exists(sample / "filelist.cfg")) return;
    lab_ = new fs::path(fs::temp_directory_path() / ("e2e-connect-" + std::to_string(getpid())));
    fs::create_directories(*lab_ / "etc");
    fs::copy(sample, *lab_ / "db", fs::copy_options::recursive);
    fs::create_directories(*lab_ / "nofilelist");
    fs::copy_file(sample / "collate.cfg", *lab_ / "nofilelist" / "collate.cfg");
    db_ = new std::string((*lab_ / "db").string());
    Write(*lab_ / "etc" / "odbcinst.ini",
          std::string("[") + kDriverName + "]\nDriver = " + driver + "\nFileUsage = 1\n");
    // e2e_user is defined in both files: the user entry hides the system one
    // (which names a directory without a database).
    Write(*lab_ / "etc" / "odbc.ini",
          std::string("[e2e_system]\nDriver = ") + kDriverName + "\nDBQ = " + *db_ +
              "\nUID = ADMIN\n[e2e_user]\nDriver = " + kDriverName +
              "\nDBQ = " + (*lab_ / "nofilelist").string() + "\nReadOnly = Yes\n");
    Write(*lab_ / "etc" / "user-odbc.ini", std::string("[e2e_user]\nDriver = ") + kDriverName +
                                               "\nDBQ = " + *db_ + "\nYearDigits = 2\n");
    setenv("ODBCSYSINI", (*lab_ / "etc").c_str(), 1);
    setenv("ODBCINI", (*lab_ / "etc" / "user-odbc.ini").c_str(), 1);
    unsetenv("ODBCSEARCH");
    unsetenv("DFPATH");
  }
  static void TearDownTestSuite() {
    if (lab_ != nullptr) fs::remove_all(*lab_);
    delete lab_;
    delete db_;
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

  static fs::path* lab_;
  static std::string* db_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
};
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

TEST_F(E2eConnect, Failures) {
  struct {
    std::string in;
    SQLINTEGER native;
    std::string state;
    std::string text;
  } cases[] = {
      // ADMIN exists with an empty password in a new security file. A
      // refused login is an authorization error; the Driver Manager maps
      // ODBC 2 states such as S1000 for this ODBC 3 application.
      {DriverString() + ";DBQ=" + *db_ + ";UID=ADMIN;PWD=wrong", 10035, "28000",
       "[Velmora] Invalid User Name."},
      {DriverString() + ";DBQ=" + *db_ + ";UID=NOBODY", 10035, "28000",
       "[Velmora] Invalid User Name."},
      {DriverString() + ";DBQ=" + (*lab_ / "nofilelist").string(), 74, "HY000",
       "Can't open FILELIST.CFG\nSupplied DFPath is [" + (*lab_ / "nofilelist").string() + "]"},
      {DriverString() + ";DBQ=", 11040, "08001", "Unable to connect"},
      {DriverString() + ";DBQ=" + *db_ + ";=x", 11039, "", "Invalid connection string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DriverConnect(c.in), SQL_ERROR);
    Diagnostic d = DiagOf(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(d.native, c.native);
    if (!c.state.empty()) {
      EXPECT_EQ(d.state, c.state);
    }
    EXPECT_THAT(d.text, HasSubstr(c.text));
  }
  // And a good connect on the same handle still works afterwards.
  EXPECT_EQ(DriverConnect(DriverString() + ";DBQ=" + *db_), SQL_SUCCESS)
      << DiagOf(SQL_HANDLE_DBC, dbc_).text;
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
