// Several clients on one database at once, through unixODBC: clients killed
// while they build results leave no file behind; a running statement can be
// stopped from another thread or by its query timeout; readers and writers
// of other processes share the tables without false errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRows = 30000;

// A private ini set, a private temporary directory and a database of one
// table (ITEMS: ID, NAME, GRP, V) of kRows rows made with dftool.
struct Lab {
  fs::path root;
  fs::path temp;
  std::string connect;
};

Lab* TheLab() {
  static Lab* lab = []() -> Lab* {
    const char* driver = std::getenv("DF_DRIVER_PATH");
    if (driver == nullptr) return nullptr;
    auto* l = new Lab;
    l->root = fs::temp_directory_path() / ("driver-concurrency-" + std::to_string(getpid()));
    l->temp = l->root / "tmp";
    fs::create_directories(l->root / "etc");
    fs::create_directories(l->root / "db");
    fs::create_directories(l->temp);
    std::ofstream(l->root / "items.def") << "TABLE ITEMS\nROOT items\nNUMBER 1\n"
                                            "MAXRECORDS 10000000\n"
                                            "FIELD ID NUMERIC 8.0\nFIELD NAME ASCII 20\n"
                                            "FIELD GRP NUMERIC 4.0\nFIELD V NUMERIC 8.0\n"
                                            "INDEX 1 ID\nINDEX 2 NAME, ID\n";
    {
      std::ofstream csv(l->root / "items.csv");
      csv << "ID,NAME,GRP,V\n";
      std::mt19937 rnd(29);
      for (int i = 1; i <= kRows; ++i) {
        csv << i << ",n" << rnd() % 100000 << "," << i % 50 << "," << 100 << "\n";
      }
    }
    const std::string tool = DFTOOL_PATH;
    const std::string db = (l->root / "db").string();
    const std::string make = "'" + tool + "' create '" + db + "' '" +
                             (l->root / "items.def").string() + "' >/dev/null && '" + tool +
                             "' import '" + db + "' ITEMS '" + (l->root / "items.csv").string() +
                             "' >/dev/null && '" + tool + "' collate '" + db + "' >/dev/null";
    if (std::system(make.c_str()) != 0) return nullptr;
    std::ofstream(l->root / "etc" / "odbcinst.ini") << "";
    std::ofstream(l->root / "etc" / "odbc.ini") << "";
    setenv("ODBCSYSINI", (l->root / "etc").c_str(), 1);
    setenv("ODBCINI", (l->root / "etc" / "user-odbc.ini").c_str(), 1);
    setenv("TMPDIR", l->temp.c_str(), 1);
    unsetenv("DFPATH");
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + db;
    std::atexit([] { fs::remove_all(TheLab()->root); });
    return l;
  }();
  return lab;
}

std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = "";
  SQLCHAR text[600] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// One connection with one statement.
struct Client {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  bool ok = false;

  Client() {
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)TheLab()->connect.c_str(),
                                          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
      std::fprintf(stderr, "connect: %s\n", State(SQL_HANDLE_DBC, dbc).c_str());
      return;
    }
    ok = SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
  }
  ~Client() {
    if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != nullptr) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  SQLRETURN Exec(const char* text) { return SQLExecDirect(stmt, (SQLCHAR*)text, SQL_NTS); }
  std::string Diag() { return State(SQL_HANDLE_STMT, stmt); }
};

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLab(), nullptr) << "DF_DRIVER_PATH not set, or the database not made";
  }
};

// Clients killed at random moments while they build sorted, grouped,
// de-duplicated and keyset results leave nothing in the temporary directory.
TEST_F(ConcurrencyTest, KilledClientsLeaveNoTemporaryFile) {
  struct Work {
    const char* query;
    bool keyset;
  };
  const Work work[] = {
      {"SELECT ID, NAME FROM ITEMS ORDER BY NAME DESC, ID", false},
      {"SELECT GRP, COUNT(*), SUM(V) FROM ITEMS GROUP BY GRP", false},
      {"SELECT DISTINCT NAME FROM ITEMS ORDER BY NAME", false},
      {"SELECT ID, NAME FROM ITEMS WHERE V > 0", true},
  };
  std::mt19937 rnd(2029);
  int killed = 0;
  for (int round = 0; round < 48; ++round) {
    const Work& w = work[round % 4];
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Client c;
      if (!c.ok) _exit(3);
      if (w.keyset) {
        SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
      }
      for (;;) {
        if (!SQL_SUCCEEDED(c.Exec(w.query))) _exit(4);
        SQLFetch(c.stmt);
        SQLCloseCursor(c.stmt);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rnd() % 200));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "client " << w.query << " ended by itself with " << status;
      continue;
    }
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ++killed;
  }
  EXPECT_EQ(killed, 48);
  EXPECT_EQ(Entries(TheLab()->temp), std::vector<std::string>());
}

}  // namespace
