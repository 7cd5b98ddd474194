// Several clients on one database at once, through unixODBC: clients killed
// while they build results leave no file behind; a running statement can be
// stopped from another thread or by its query timeout; readers and writers
// of other processes share the tables without false errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/made_database.h"
#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

// Runs the driver under test from forked processes and threads against one table set, which is
// built once on first use and shared by the tests. Work after a fork goes through a fresh
// connection with its own statement, opened inside the child or thread. Children cannot report
// test failures to the parent, so the mixed runs add up their counts in anonymous shared memory
// that is mapped and constructed before the fork, and the parent reads it after waiting for them.
// The tests share ITEMS and do not rebuild it, so each one keeps to id ranges whose contents it
// knows or resets first.
constexpr int kRows = 30000;

// A private ini set, a private temporary directory and a database of one
// table (ITEMS: ID, NAME, GRP, V) of kRows rows made with dftool.
struct Lab {
  test_support::OdbcLab lab{"driver-concurrency"};
  // Initialised from lab, so lab must stay declared above it.
  fs::path root = lab.root();
  fs::path temp;
  std::string connect;
};

// Builds the database on the first call and hands out the same Lab afterwards. The result of the
// build is kept too: after one failure every later call returns nullptr without another try, and
// the fixture's SetUp turns that into a failure of each test.
Lab* TheLab() {
  static Lab lab;
  static const bool ready = [] {
    Lab* l = &lab;
    const std::string driver = l->lab.driver();
    if (driver.empty() || !l->lab.ok()) return false;
    l->temp = l->root / "tmp";
    fs::create_directories(l->root / "db");
    fs::create_directories(l->temp);
    std::string items = "ID,NAME,GRP,V\n";
    // The fixed seed gives the same names in every run. With 30000 draws from 100000 values some
    // names repeat, which gives DISTINCT something to remove and is why the name index also
    // carries ID.
    std::mt19937 rnd(29);
    // Ids run from 1 to kRows without gaps, so a count over an id range is known in advance. GRP
    // takes 50 values of 600 rows each, and V starts at 100 everywhere, which the sums further
    // down build on.
    for (int i = 1; i <= kRows; ++i)
      items += std::to_string(i) + ",n" + std::to_string(rnd() % 100000) + "," +
               std::to_string(i % 50) + ",100\n";
    const std::vector<test_support::TableSource> tables = {
        {"TABLE ITEMS\nROOT items\nNUMBER 1\n"
         "MAXRECORDS 10000000\n"
         "FIELD ID NUMERIC 8.0\nFIELD NAME ASCII 20\n"
         "FIELD GRP NUMERIC 4.0\nFIELD V NUMERIC 8.0\n"
         "INDEX 1 ID\nINDEX 2 NAME, ID\n",
         items, ""},
        {"TABLE CHURN\nROOT churn\nNUMBER 2\n"
         "MAXRECORDS 10000000\n"
         "FIELD ID NUMERIC 8.0\nFIELD NAME ASCII 20\n"
         "INDEX 1 ID\nINDEX 2 NAME, ID\n",
         "", ""}};
    const std::string db = (l->root / "db").string();
    if (!test_support::MakeTables(DFTOOL_PATH, db, tables).empty()) return false;
    l->lab.Use();
    // Set before the first connection is opened and inherited by forked children, so temporary
    // files placed by TMPDIR land in the directory the tests inspect.
    setenv("TMPDIR", l->temp.c_str(), 1);
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + db;
    return true;
  }();
  return ready ? &lab : nullptr;
}

std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::StateOf(type, handle);
}

// One connection with one statement.
struct Client {
  // Null marks a handle that was not obtained; the destructor relies on this after a constructor
  // that stopped half way.
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  bool ok = false;

  // Needs a non-null TheLab(), which the fixture has already asserted. An early return leaves ok
  // false and keeps the handles obtained so far for the destructor to free, so callers must look
  // at ok before using stmt.
  Client() {
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
    // ODBC wants the version declared before a connection is allocated. It also selects the ODBC 3
    // states, such as HY008, that the tests compare with.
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
  // Releases from the inside out, because a connection can be freed only once it is disconnected,
  // and an environment only once its connections are gone. The transaction tests end their
  // transaction in each pass, so none is open here.
  ~Client() {
    if (stmt != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (dbc != nullptr) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // A copy would free the same handles a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Returns the raw code. Callers mostly test it with SQL_SUCCEEDED, which accepts
  // SQL_SUCCESS_WITH_INFO but not SQL_NO_DATA.
  SQLRETURN Exec(const char* text) { return SQLExecDirect(stmt, (SQLCHAR*)text, SQL_NTS); }
  std::string Diag() { return State(SQL_HANDLE_STMT, stmt); }
};

// Tests compare the result with an empty list, so a failure prints the names of the files left
// behind. The order is whatever the directory gives, and a missing directory throws.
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
  // 48 rounds over 4 queries give each query 12 kills at different moments.
  for (int round = 0; round < 48; ++round) {
    const Work& w = work[round % 4];
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Connected after the fork, so that the connection and all its files belong to the process
      // that will be killed.
      Client c;
      if (!c.ok) _exit(3);
      if (w.keyset) {
        SQLSetStmtAttr(c.stmt, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
      }
      // Never ends normally: the child leaves through _exit with 3 for no connection or 4 for a
      // failed query, and otherwise runs until it is killed. Closing the cursor lets the same
      // statement execute again.
      for (;;) {
        if (!SQL_SUCCEEDED(c.Exec(w.query))) _exit(4);
        SQLFetch(c.stmt);
        SQLCloseCursor(c.stmt);
      }
    }
    // Waits 20 to 219 ms, so the kill may fall into connecting, building a result or closing it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rnd() % 200));
    int status = 0;
    // WNOHANG returns 0 while the child still runs. If it returns the pid, the child has ended and
    // is already reaped, so the kill below must be skipped: the number may by then belong to
    // another process.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ADD_FAILURE() << "client " << w.query << " ended by itself with " << status;
      continue;
    }
    // SIGKILL cannot be caught, so no destructor or exit handler of the client gets to remove
    // anything.
    kill(pid, SIGKILL);
    // Blocks until the child is really gone; otherwise the final look at the directory could race
    // with a dying client.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ++killed;
  }
  EXPECT_EQ(killed, 48);
  EXPECT_EQ(Entries(TheLab()->temp), std::vector<std::string>());
}

// What the processes of a mixed run count, in memory shared with the test.
struct Tally {
  // Atomics, because several processes, and in one test several threads, add to the same counters.
  // A statement counts here whether or not it succeeded.
  std::atomic<long> operations{0};
  std::atomic<long> slowestMs{0};
  std::atomic<long> failures{0};
  std::atomic<long> wrong{0};  // answers that are not the rows there are
  // Slot i counts the failures whose native error code is held in natives[i].
  std::atomic<long> byNative[8]{};
  std::atomic<int> natives[8]{};
  char lastFailure[256] = "";

  // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends as soon as
  // another process has stored a larger value: with ms 40 and seen 25, a concurrent 60 makes seen
  // 60 and nothing is written.
  void Time(long ms) {
    long seen = slowestMs.load();
    while (ms > seen && !slowestMs.compare_exchange_weak(seen, ms)) {
    }
  }
  // Must run before the next call on the statement, since that call replaces the diagnostics read
  // here. The failure is added to the slot of its native code, or claims a free slot by exchanging
  // the 0 in it. Once eight other codes hold the slots, a further code still raises failures and
  // sets lastFailure but gets no slot of its own.
  void Fail(Client& c) {
    SQLCHAR state[6] = "";
    SQLCHAR text[256] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, c.stmt, 1, state, &native, text, sizeof text, &length);
    ++failures;
    // The precision limits keep the line within the buffer: 5 characters of state, a number and at
    // most 200 characters of message.
    std::snprintf(lastFailure, sizeof lastFailure, "%.5s %d %.200s", state, int(native), text);
    for (int i = 0; i < 8; ++i) {
      int expected = 0;
      if (natives[i].load() == native ||
          natives[i].compare_exchange_strong(expected, native == 0 ? -1 : native)) {
        ++byNative[i];
        return;
      }
    }
  }
  // Can say none although failures is above 0, as when a thread could not connect and had no
  // statement to read an error from. The tests therefore compare failures itself and use this text
  // for the message.
  std::string Errors() const {
    std::string out;
    for (int i = 0; i < 8; ++i) {
      if (byNative[i].load() == 0) continue;
      out += " native " + std::to_string(natives[i].load()) + ": " +
             std::to_string(byNative[i].load());
    }
    return out.empty() ? " none" : out + " (last: " + lastFailure + ")";
  }
};

struct Tallies {
  Tally readers, writers;
};

// Whole milliseconds, rounded down. The steady clock is not moved by changes of the system time,
// so neither durations nor the deadlines shared with children jump.
long MsSince(std::chrono::steady_clock::time_point t) {
  return long(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

// Runs `body(client, deadline)` in `count` processes until the deadline.
template <class Body>
std::vector<pid_t> Spawn(int count, std::chrono::steady_clock::time_point deadline, Body body) {
  // Holds the children actually started; the caller has to wait for each of them.
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    // A failed fork ends the starting early, and the caller gets a shorter list instead of an
    // error.
    if (pid < 0) break;
    if (pid == 0) {
      {
        // The inner block makes the destructor disconnect before _exit, which runs no destructors
        // of its own.
        Client c;
        // Exit code 3 reaches the parent through waitpid, where the tests require 0.
        if (!c.ok) _exit(3);
        body(c, i, deadline);
      }
      // Leaves without running static destructors or the rest of the test program, so the child
      // neither destroys its copy of the Lab nor goes on with the parent's tests.
      _exit(0);
    }
    pids.push_back(pid);
  }
  return pids;
}

// Writer processes insert and delete rows of the table and update ranges
// and single rows of it, while reader processes count an index range that
// no writer touches: every count is right, no reader waits long, and nobody
// sees an error (a damage error above all) while the files are sound.
TEST_F(ConcurrencyTest, RangeReadersBesideWriters) {
  auto* t = static_cast<Tallies*>(
      mmap(nullptr, sizeof(Tallies), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(t, MAP_FAILED);
  // Constructed before Spawn, so that the children inherit the mapping at the same address with
  // its counters at zero.
  new (t) Tallies();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  std::vector<pid_t> pids =
      Spawn(4, deadline, [t](Client& c, int n, std::chrono::steady_clock::time_point end) {
        char text[200];
        for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
          // Every writer has its own block of ids, for example 3000000 and up for n = 2. The
          // blocks lie above kRows, so these rows never enter the counted range, and each row is
          // deleted again by its writer.
          const long id = 1000000 + n * 1000000 + i;
          const auto start = std::chrono::steady_clock::now();
          std::snprintf(text, sizeof text,
                        "INSERT INTO ITEMS (ID, NAME, GRP, V) VALUES (%ld, 'w%ld', 1, 1)", id, i);
          if (!SQL_SUCCEEDED(c.Exec(text))) t->writers.Fail(c);
          std::snprintf(text, sizeof text, "DELETE FROM ITEMS WHERE ID = %ld", id);
          if (!SQL_SUCCEEDED(c.Exec(text))) t->writers.Fail(c);
          t->writers.Time(MsSince(start));
          t->writers.operations += 2;
        }
      });
  std::vector<pid_t> readers =
      Spawn(4, deadline, [t](Client& c, int, std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
          const auto start = std::chrono::steady_clock::now();
          // Starts at a value no count can have, so an answer that was never written cannot pass
          // for a right one.
          SQLINTEGER count = -1;
          SQLLEN indicator = 0;
          if (!SQL_SUCCEEDED(c.Exec("SELECT COUNT(*) FROM ITEMS WHERE ID BETWEEN 5000 AND 5300")) ||
              !SQL_SUCCEEDED(SQLFetch(c.stmt)) ||
              !SQL_SUCCEEDED(SQLGetData(c.stmt, 1, SQL_C_SLONG, &count, 0, &indicator))) {
            t->readers.Fail(c);
          } else if (count != 301) {
            ++t->readers.wrong;
          }
          // Closed only after Fail has read the diagnostics, and needed before the statement can
          // execute again.
          SQLCloseCursor(c.stmt);
          t->readers.Time(MsSince(start));
          ++t->readers.operations;
        }
      });
  pids.insert(pids.end(), readers.begin(), readers.end());
  // Range and single-row updates of rows outside the counted range.
  std::vector<pid_t> updaters =
      Spawn(2, deadline, [t](Client& c, int n, std::chrono::steady_clock::time_point end) {
        char text[200];
        for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
          const auto start = std::chrono::steady_clock::now();
          if (i % 2 == 0) {
            // Updater 0 rewrites rows 10000 to 10040 and updater 1 rows 11000 to 11040. V is in no
            // index, so this changes row data only.
            std::snprintf(text, sizeof text, "UPDATE ITEMS SET V = %ld WHERE ID BETWEEN %d AND %d",
                          100 + i % 3, 10000 + n * 1000, 10040 + n * 1000);
          } else {
            // Changes NAME, which is part of the second index, so index entries move as well. i is
            // odd here, so updater 0 touches the odd ids from 20001 to 20499 and updater 1 those
            // from 21001 to 21499.
            std::snprintf(text, sizeof text, "UPDATE ITEMS SET NAME = 'u%ld' WHERE ID = %ld",
                          i % 11, 20000 + n * 1000 + i % 500);
          }
          if (!SQL_SUCCEEDED(c.Exec(text))) t->writers.Fail(c);
          t->writers.Time(MsSince(start));
          ++t->writers.operations;
        }
      });
  pids.insert(pids.end(), updaters.begin(), updaters.end());
  // Waiting for all processes first makes the tallies final before they are read, and leaves no
  // client using the files when they are checked below.
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::printf("writers: %ld statements, slowest %ld ms, errors:%s\n", t->writers.operations.load(),
              t->writers.slowestMs.load(), t->writers.Errors().c_str());
  std::printf("readers: %ld range counts, slowest %ld ms, wrong %ld, errors:%s\n",
              t->readers.operations.load(), t->readers.slowestMs.load(), t->readers.wrong.load(),
              t->readers.Errors().c_str());
  EXPECT_EQ(t->writers.failures.load(), 0) << t->writers.Errors();
  EXPECT_EQ(t->readers.failures.load(), 0) << t->readers.Errors();
  EXPECT_EQ(t->readers.wrong.load(), 0);
  // Guards against a run that passes because hardly anything was executed.
  EXPECT_GT(t->readers.operations.load(), 4);
  EXPECT_LT(t->readers.slowestMs.load(), 5000);  // well below the 10 s lock timeout
  EXPECT_GT(t->writers.operations.load(), 4);
  // The tool's own check decides whether the files are still sound. The quotes keep paths with
  // spaces in one piece for the shell.
  const std::string check = std::string("'") + DFTOOL_PATH + "' check '" +
                            (TheLab()->root / "db").string() + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0);
  munmap(t, sizeof(Tallies));
}

// Threads of two processes insert and delete rows of an empty table, each
// pair in a transaction of its own connection: no pair fails.
TEST_F(ConcurrencyTest, ChurnInTransactionsFromThreads) {
  auto* t = static_cast<Tallies*>(
      mmap(nullptr, sizeof(Tallies), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(t, MAP_FAILED);
  new (t) Tallies();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The client that Spawn opens stays unused, because transactions belong to a connection and each
  // thread therefore opens its own.
  std::vector<pid_t> pids =
      Spawn(2, deadline, [t](Client&, int n, std::chrono::steady_clock::time_point end) {
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k) {
          // n and k are captured by value, since k changes while the threads already run.
          threads.emplace_back([t, n, k, end] {
            Client c;
            if (!c.ok) {
              ++t->writers.failures;
              return;
            }
            SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
            char text[200];
            for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
              // Gives each of the 8 threads its own million of ids: process 1, thread 2 starts at
              // 6000001. The threads thus meet in the same table and index but never on the same
              // row.
              const long id = 1 + (n * 4 + k) * 1000000 + i;
              const auto start = std::chrono::steady_clock::now();
              std::snprintf(text, sizeof text, "INSERT INTO CHURN (ID, NAME) VALUES (%ld, 'c%ld')",
                            id, i % 7);
              bool ok = SQL_SUCCEEDED(c.Exec(text));
              if (!ok) t->writers.Fail(c);
              std::snprintf(text, sizeof text, "DELETE FROM CHURN WHERE ID = %ld", id);
              if (ok && !SQL_SUCCEEDED(c.Exec(text))) {
                t->writers.Fail(c);
                ok = false;
              }
              // Ends the transaction in both cases, so a failed pair is undone and the next pass
              // starts a new one. Fail has already read the statement's diagnostics by then.
              SQLEndTran(SQL_HANDLE_DBC, c.dbc, ok ? SQL_COMMIT : SQL_ROLLBACK);
              t->writers.Time(MsSince(start));
              ++t->writers.operations;
            }
          });
        }
        // A thread still joinable when the vector is destroyed would terminate the process.
        for (auto& th : threads) th.join();
      });
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::printf("churn: %ld transactions, slowest %ld ms, errors:%s\n", t->writers.operations.load(),
              t->writers.slowestMs.load(), t->writers.Errors().c_str());
  EXPECT_EQ(t->writers.failures.load(), 0) << t->writers.Errors();
  EXPECT_GT(t->writers.operations.load(), 4);
  munmap(t, sizeof(Tallies));
}

// The iterator's own descriptor is counted too. It is there in every call, so two results can be
// compared, but a single one is too high.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A long ORDER BY (1.8 million sorted rows) and a long scan (a count over
// 900 million row pairs) are stopped by SQLCancel from another thread, and
// by a query timeout the application set: HY008 or HYT00 soon after, no
// descriptor and no temporary file left, and the statement usable again.
TEST_F(ConcurrencyTest, CancelAndTimeoutStopRunningQueries) {
  Client c;
  ASSERT_TRUE(c.ok);
  const char* sorted =
      "SELECT A.NAME, B.ID FROM ITEMS A, ITEMS B WHERE B.ID <= 60 ORDER BY A.NAME DESC, B.ID";
  // V has no index to narrow the pairs, and the count yields its one row only at the end, so the
  // stop has to take effect inside the execution and not between fetches.
  const char* scan = "SELECT COUNT(*) FROM ITEMS A, ITEMS B WHERE A.V <> B.V";
  // The connection keeps the table open between statements: counted once
  // it is.
  ASSERT_EQ(c.Exec("SELECT COUNT(*) FROM ITEMS WHERE ID = 1"), SQL_SUCCESS);
  SQLCloseCursor(c.stmt);
  const size_t descriptors = OpenDescriptors();
  struct Case {
    const char* query;
    SQLULEN timeout;  // 0: cancelled from another thread
    const char* state;
  };
  const Case cases[] = {
      {sorted, 0, "HY008"}, {scan, 0, "HY008"}, {sorted, 1, "HYT00"}, {scan, 1, "HYT00"}};
  // All cases use the same statement, so each one also shows that the stop before it left the
  // statement usable.
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.query) + (k.timeout ? " with a timeout" : " cancelled"));
    ASSERT_EQ(
        SQLSetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(k.timeout), 0),
        SQL_SUCCESS);
    // Neither 0 nor 1, so a call that reports success without writing the value is noticed.
    SQLULEN timeout = 99;
    ASSERT_EQ(SQLGetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(timeout, k.timeout);
    // Milliseconds after start at which the stop was due. The cancelling thread writes it and this
    // thread reads it after the join.
    std::atomic<long> stopAt{0};
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller;
    if (k.timeout == 0) {
      canceller = std::thread([&] {
        // Gives the query time to be well under way before it is cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Taken before the call, so the time SQLCancel itself needs counts as part of the delay.
        stopAt = MsSince(start);
        EXPECT_EQ(SQLCancel(c.stmt), SQL_SUCCESS);
      });
    } else {
      stopAt = 1000;
    }
    const SQLRETURN rc = c.Exec(k.query);
    // Taken before the join, so that waiting for the other thread is not measured.
    const long ended = MsSince(start);
    // Must come before the next ASSERT: that may return from the test, and destroying a joinable
    // thread terminates the program.
    if (canceller.joinable()) canceller.join();
    ASSERT_EQ(rc, SQL_ERROR) << "ran to its end in " << ended << " ms";
    EXPECT_EQ(c.Diag().substr(0, 5), k.state) << c.Diag();
    // Measures the delay of the stop, not the run time: a query with a 1 s timeout that ends after
    // 1120 ms is 120 ms late.
    EXPECT_LT(ended - stopAt.load(), 3000) << "stopped " << ended - stopAt.load() << " ms late";
    std::printf("%s: stopped %ld ms after the %s\n", k.query, ended - stopAt.load(),
                k.timeout ? "timeout" : "cancel");
    // Checked without closing a cursor first, so the stopped execution itself must have released
    // its files and descriptors.
    EXPECT_EQ(Entries(TheLab()->temp), std::vector<std::string>());
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
  // The statement runs the next query to its end.
  ASSERT_EQ(SQLSetStmtAttr(c.stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(0), 0),
            SQL_SUCCESS);
  // Runs with the timeout back at 0, as the last case had left 1 second in force.
  ASSERT_EQ(c.Exec("SELECT COUNT(*) FROM ITEMS WHERE ID BETWEEN 5000 AND 5300"), SQL_SUCCESS)
      << c.Diag();
  SQLINTEGER count = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(SQLFetch(c.stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(c.stmt, 1, SQL_C_SLONG, &count, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(count, 301);
  SQLCloseCursor(c.stmt);
}

// Reads the first column of the first row, or returns -1 if executing, fetching or reading fails.
// Callers treat a negative value as failure, so this suits queries whose right answer is not
// negative. The cursor is closed on either path, leaving the statement ready for the next query.
long LongResult(Client& c, const char* query) {
  long value = -1;
  SQLINTEGER v = 0;
  SQLLEN indicator = 0;
  if (SQL_SUCCEEDED(c.Exec(query)) && SQL_SUCCEEDED(SQLFetch(c.stmt)) &&
      SQL_SUCCEEDED(SQLGetData(c.stmt, 1, SQL_C_SLONG, &v, 0, &indicator))) {
    value = v;
  }
  SQLCloseCursor(c.stmt);
  return value;
}

// Transfers between rows and increments of rows, each a transaction of
// another process, beside readers that sum the transferred rows: every sum
// holds each transfer whole or not at all, no committed increment is lost,
// and the isolation level the driver claims is the one this shows.
TEST_F(ConcurrencyTest, StatementsSeeTransactionsWholeOrNotAtAll) {
  {
    // The block ends this connection before the forks below, so no child inherits it.
    Client c;
    ASSERT_TRUE(c.ok);
    SQLUINTEGER options = 0, level = 0;
    ASSERT_EQ(SQLGetInfo(c.dbc, SQL_TXN_ISOLATION_OPTION, &options, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(options, SQLUINTEGER(SQL_TXN_READ_COMMITTED));
    ASSERT_EQ(SQLGetConnectAttr(c.dbc, SQL_ATTR_TXN_ISOLATION, &level, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(level, SQLUINTEGER(SQL_TXN_READ_COMMITTED));
    EXPECT_EQ(SQLSetConnectAttr(c.dbc, SQL_ATTR_TXN_ISOLATION,
                                reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0),
              SQL_ERROR);
    // Earlier tests share the table, so the rows are set back: rows 1 to 10 now sum to 1000, and
    // rows 11 and 12 to 200. The connection is in autocommit, ODBC's default, so the children see
    // this from the start.
    ASSERT_TRUE(SQL_SUCCEEDED(c.Exec("UPDATE ITEMS SET V = 100 WHERE ID BETWEEN 1 AND 20")))
        << c.Diag();
  }
  auto* t = static_cast<Tallies*>(
      mmap(nullptr, sizeof(Tallies), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(t, MAP_FAILED);
  new (t) Tallies();
  // Borrows a counter that is free here, because this test never calls Time on the writers.
  std::atomic<long>* committed = &t->writers.slowestMs;  // increments committed, by row
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto writer = [t, committed](Client& c, int n, std::chrono::steady_clock::time_point end) {
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    char from[120], to[120];
    for (long i = 0; std::chrono::steady_clock::now() < end; ++i) {
      bool ok = true;
      if (n < 2) {  // a transfer of 7 between two of the rows 1 .. 10
        // For i = 1 and n = 0 this moves 7 from row 4 to row 9. Over ten passes each row gives
        // once and receives once, so single values drift little and the total stays the same.
        const long a = 1 + (i * 3 + n) % 10, b = 1 + (i * 7 + n + 1) % 10;
        // Skips before any statement has run, so there is no transaction to end.
        if (a == b) continue;
        std::snprintf(from, sizeof from, "UPDATE ITEMS SET V = V - 7 WHERE ID = %ld", a);
        std::snprintf(to, sizeof to, "UPDATE ITEMS SET V = V + 7 WHERE ID = %ld", b);
        ok = SQL_SUCCEEDED(c.Exec(from)) && SQL_SUCCEEDED(c.Exec(to));
      } else {  // an increment of row 11 or 12, read first in the transaction
        // Writers 2 and 3 map to rows 11 and 12. The value read is not used for the update; the
        // read just puts a SELECT into the same transaction ahead of the change.
        std::snprintf(from, sizeof from, "SELECT V FROM ITEMS WHERE ID = %d", 9 + n);
        std::snprintf(to, sizeof to, "UPDATE ITEMS SET V = V + 1 WHERE ID = %d", 9 + n);
        ok = LongResult(c, from) >= 0 && SQL_SUCCEEDED(c.Exec(to));
      }
      if (!ok) t->writers.Fail(c);
      const SQLRETURN end = SQLEndTran(SQL_HANDLE_DBC, c.dbc, ok ? SQL_COMMIT : SQL_ROLLBACK);
      // Counted only once the commit has succeeded, because the count is later compared with what
      // the rows really hold.
      if (ok && SQL_SUCCEEDED(end)) {
        ++t->writers.operations;
        // One counter serves both rows, so it is compared with the sum of the two.
        if (n >= 2) ++committed[0];
      }
    }
  };
  std::vector<pid_t> pids = Spawn(4, deadline, writer);
  std::vector<pid_t> readers =
      Spawn(2, deadline, [t](Client& c, int, std::chrono::steady_clock::time_point end) {
        while (std::chrono::steady_clock::now() < end) {
          // Ten rows of 100 give 1000. A sum that saw only the first half of a transfer would be
          // 993, and one that saw only the second half 1007.
          const long sum = LongResult(c, "SELECT SUM(V) FROM ITEMS WHERE ID BETWEEN 1 AND 10");
          if (sum < 0) {
            t->readers.Fail(c);
          } else if (sum != 1000) {
            ++t->readers.wrong;
          }
          ++t->readers.operations;
        }
      });
  pids.insert(pids.end(), readers.begin(), readers.end());
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  // A new connection opened after all children have ended, so it reads the final committed state.
  Client c;
  ASSERT_TRUE(c.ok);
  // Takes off the 2 x 100 the rows started with. If the query fails, the result is -201, which
  // cannot equal a count.
  const long increments =
      LongResult(c, "SELECT SUM(V) FROM ITEMS WHERE ID BETWEEN 11 AND 12") - 200;
  std::printf("transactions: %ld committed (%ld increments, %ld counted in the rows), errors:%s\n",
              t->writers.operations.load(), committed->load(), increments,
              t->writers.Errors().c_str());
  std::printf("sums: %ld, %ld saw part of a transfer, errors:%s\n", t->readers.operations.load(),
              t->readers.wrong.load(), t->readers.Errors().c_str());
  EXPECT_EQ(t->writers.failures.load(), 0) << t->writers.Errors();
  EXPECT_EQ(t->readers.failures.load(), 0) << t->readers.Errors();
  EXPECT_EQ(t->readers.wrong.load(), 0);
  EXPECT_EQ(increments, committed->load());
  EXPECT_EQ(LongResult(c, "SELECT SUM(V) FROM ITEMS WHERE ID BETWEEN 1 AND 10"), 1000);
  EXPECT_GT(t->readers.operations.load(), 4);
  // Without a few committed increments, the comparison above would hold trivially with 0 on both
  // sides.
  EXPECT_GT(committed->load(), 4);
  munmap(t, sizeof(Tallies));
}

}  // namespace
