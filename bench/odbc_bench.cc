// One workload through the unixODBC Driver Manager against one data source,
// timed: the client half of the side-by-side benchmark (bench/side_by_side.py
// runs it against each driver in turn and reports the ratios).
//
//   odbc_bench <connection-string> bind    <select>   every column bound, SQLFetch
//   odbc_bench <connection-string> getdata <select>   SQLGetData per column
//   odbc_bench <connection-string> first   <select>   execution and the first row
//   odbc_bench <connection-string> points  <select with one ?> <count> <max>
//                                          the statement prepared once, executed
//                                          count times with ids from 1..max
//   odbc_bench <connection-string> insert  <count> <first id>
//   odbc_bench <connection-string> update  <count> <max>
//   odbc_bench <connection-string> delete  <count> <max>
//                                          single-row changes of table WBENCH in
//                                          autocommit, prepared once with bound
//                                          parameters: new ids from <first id>,
//                                          amounts of random ids in 1..max, or
//                                          distinct random ids deleted
//   odbc_bench <connection-string> block   <select> <rows>
//                                          every column bound column-wise for
//                                          <rows> rows, SQLFetch a rowset at a time
//   odbc_bench <connection-string> inserts|insertarray <count>
//                                          <count> new rows of table ABENCH (made
//                                          again first, outside the timing) in one
//                                          transaction: single executes, or one
//                                          array of <count> parameter sets
//   odbc_bench <connection-string> writer|reader <start> <seconds> <max> <slot> <latencies>
//                                          one process of the mixed workload on
//                                          table BENCH: from <start> (ms since the
//                                          epoch, after connecting and preparing)
//                                          for <seconds>, a writer alternates two
//                                          transactions (an UPDATE by a random key
//                                          in 1..max; an INSERT of a new id and its
//                                          DELETE), a reader a point lookup and a
//                                          COUNT(*) of a 100-id range; each
//                                          operation's latency in microseconds is
//                                          written to <latencies>, one a line, and a
//                                          failed one is rolled back, counted and
//                                          listed as "error <count> <state> <text>"
// Prints "rows=<n> seconds=<t> allocations=<a>" (rows summed over
// executions; allocations: the C++ allocations made while the rows after
// the first hundred of a scan were fetched, whoever made them: the Driver
// Manager, the driver or this program), or the diagnostic and exit status 1.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Every operator new of the process, the driver's included (the loaded
// library binds to the program's definition).
std::atomic<long> allocationCount{0};

void* operator new(size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Allocations counted while rows after the first hundred of a scan came.
long steadyAllocations = 0;

[[noreturn]] void Die(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length);
  fprintf(stderr, "%s: [%s] %s (%d)\n", what, state, text, static_cast<int>(native));
  exit(1);
}

void Check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what) {
  if (!SQL_SUCCEEDED(rc)) Die(type, handle, what);
}

// Fetches every row of an executed statement; the number of rows.
long FetchAll(SQLHSTMT stmt, bool bind) {
  SQLSMALLINT columns = 0;
  Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
  std::vector<std::vector<char>> buffers(static_cast<size_t>(columns), std::vector<char>(512));
  std::vector<SQLLEN> lengths(static_cast<size_t>(columns));
  if (bind)
    for (SQLSMALLINT c = 0; c < columns; ++c)
      Check(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, buffers[c].data(),
                       static_cast<SQLLEN>(buffers[c].size()), &lengths[c]),
            SQL_HANDLE_STMT, stmt, "SQLBindCol");
  long rows = 0;
  long before = allocationCount.load();
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
    if (rows == 100) before = allocationCount.load();
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    if (!bind)
      for (SQLSMALLINT c = 0; c < columns; ++c)
        Check(SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, buffers[c].data(),
                         static_cast<SQLLEN>(buffers[c].size()), &lengths[c]),
              SQL_HANDLE_STMT, stmt, "SQLGetData");
    ++rows;
  }
  if (rows > 100) steadyAllocations += allocationCount.load() - before;
  SQLFreeStmt(stmt, SQL_CLOSE);
  if (bind) SQLFreeStmt(stmt, SQL_UNBIND);
  return rows;
}

void Bind(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
          SQLSMALLINT digits, void* value, SQLLEN length, SQLLEN* indicator);

// Fetches every row of an executed statement a rowset of `size` rows at a
// time, every column bound column-wise as text; the number of rows.
long FetchBlocks(SQLHSTMT stmt, SQLULEN size) {
  SQLSMALLINT columns = 0;
  Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
  constexpr SQLLEN kWidth = 64;
  std::vector<std::vector<char>> buffers(static_cast<size_t>(columns),
                                         std::vector<char>(size * kWidth));
  std::vector<std::vector<SQLLEN>> lengths(static_cast<size_t>(columns), std::vector<SQLLEN>(size));
  SQLULEN fetched = 0;
  Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt,
        "SQL_ATTR_ROWS_FETCHED_PTR");
  for (SQLSMALLINT c = 0; c < columns; ++c)
    Check(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, buffers[c].data(), kWidth,
                     lengths[c].data()),
          SQL_HANDLE_STMT, stmt, "SQLBindCol");
  long rows = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(stmt)) != SQL_NO_DATA) {
    Check(rc, SQL_HANDLE_STMT, stmt, "SQLFetch");
    rows += static_cast<long>(fetched);
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  SQLFreeStmt(stmt, SQL_UNBIND);
  return rows;
}

// `count` new rows of ABENCH in one transaction, by single executes or by
// one array of parameter sets; the rows inserted. The table is made again
// first (not timed: *start is set after).
long InsertRows(SQLHDBC dbc, SQLHSTMT stmt, long count, bool array,
                std::chrono::steady_clock::time_point* start) {
  SQLExecDirect(stmt, (SQLCHAR*)"DROP TABLE ABENCH", SQL_NTS);
  SQLFreeStmt(stmt, SQL_CLOSE);
  Check(SQLExecDirect(stmt,
                      (SQLCHAR*)"CREATE TABLE ABENCH (ID INTEGER PRIMARY KEY, NAME VARCHAR(20), "
                                "AMOUNT DECIMAL(10,2), CODE VARCHAR(4))",
                      SQL_NTS),
        SQL_HANDLE_STMT, stmt, "CREATE TABLE");
  SQLFreeStmt(stmt, SQL_CLOSE);
  const auto n = static_cast<size_t>(count);
  std::vector<SQLINTEGER> ids(n);
  std::vector<double> amounts(n);
  std::vector<char> names(n * 21), codes(n * 5);
  std::vector<SQLLEN> nts(n, SQL_NTS);
  for (size_t i = 0; i < n; ++i) {
    ids[i] = static_cast<SQLINTEGER>(i + 1);
    amounts[i] = static_cast<double>(i % 10000) / 4;
    snprintf(&names[i * 21], 21, "new%d", static_cast<int>(i));
    snprintf(&codes[i * 5], 5, "N%d", static_cast<int>(i % 97));
  }
  Check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
        SQL_HANDLE_DBC, dbc, "SQL_ATTR_AUTOCOMMIT");
  *start = std::chrono::steady_clock::now();
  Check(
      SQLPrepare(stmt, (SQLCHAR*)"INSERT INTO ABENCH (ID, NAME, AMOUNT, CODE) VALUES (?, ?, ?, ?)",
                 SQL_NTS),
      SQL_HANDLE_STMT, stmt, "SQLPrepare");
  auto bindAt = [&](size_t row) {
    Bind(stmt, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &ids[row], 0, nullptr);
    Bind(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &names[row * 21], 21, &nts[row]);
    Bind(stmt, 3, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amounts[row], 0, nullptr);
    Bind(stmt, 4, SQL_C_CHAR, SQL_VARCHAR, 4, 0, &codes[row * 5], 5, &nts[row]);
  };
  long rows = 0;
  if (array) {
    Check(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER) static_cast<SQLULEN>(n), 0),
          SQL_HANDLE_STMT, stmt, "SQL_ATTR_PARAMSET_SIZE");
    bindAt(0);
    Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    SQLLEN changed = 0;
    SQLRowCount(stmt, &changed);
    rows = changed;
  } else {
    for (size_t i = 0; i < n; ++i) {
      bindAt(i);
      Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
      SQLLEN changed = 0;
      SQLRowCount(stmt, &changed);
      rows += changed;
    }
  }
  Check(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_HANDLE_DBC, dbc, "SQLEndTran");
  return rows;
}

void Bind(SQLHSTMT stmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN size,
          SQLSMALLINT digits, void* value, SQLLEN length, SQLLEN* indicator) {
  Check(SQLBindParameter(stmt, number, SQL_PARAM_INPUT, cType, sqlType, size, digits, value, length,
                         indicator),
        SQL_HANDLE_STMT, stmt, "SQLBindParameter");
}

// The rows changed by `count` single-row statements.
long Change(SQLHSTMT stmt, const std::string& workload, long count, long second) {
  const char* text = workload == "insert"
                         ? "INSERT INTO WBENCH (ID, NAME, AMOUNT, DAY, CODE) VALUES (?, ?, ?, ?, ?)"
                     : workload == "update" ? "UPDATE WBENCH SET AMOUNT = ? WHERE ID = ?"
                                            : "DELETE FROM WBENCH WHERE ID = ?";
  Check(SQLPrepare(stmt, (SQLCHAR*)text, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepare");
  SQLINTEGER id = 0;
  double amount = 0;
  char name[21] = "", code[5] = "";
  SQL_DATE_STRUCT day{2024, 1, 1};
  SQLLEN nts = SQL_NTS;
  if (workload == "insert") {
    Bind(stmt, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    Bind(stmt, 2, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nts);
    Bind(stmt, 3, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, nullptr);
    Bind(stmt, 4, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, nullptr);
    Bind(stmt, 5, SQL_C_CHAR, SQL_VARCHAR, 4, 0, code, sizeof code, &nts);
  } else if (workload == "update") {
    Bind(stmt, 1, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, nullptr);
    Bind(stmt, 2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
  } else {
    Bind(stmt, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
  }
  std::mt19937 random(14);
  // Distinct ids for the deletes: a shuffled prefix of 1..max.
  std::vector<SQLINTEGER> ids;
  if (workload == "delete") {
    for (long i = 1; i <= second; ++i) ids.push_back(static_cast<SQLINTEGER>(i));
    std::shuffle(ids.begin(), ids.end(), random);
  }
  long rows = 0;
  for (long i = 0; i < count; ++i) {
    if (workload == "insert") {
      id = static_cast<SQLINTEGER>(second + i);
      snprintf(name, sizeof name, "new%d", static_cast<int>(i % 1000000));
      snprintf(code, sizeof code, "N%d", static_cast<int>(i % 97));
      amount = static_cast<double>(i % 10000) / 4;
      day.day = static_cast<SQLUSMALLINT>(1 + i % 28);
    } else if (workload == "update") {
      id = static_cast<SQLINTEGER>(1 + random() % static_cast<unsigned long>(second));
      amount = static_cast<double>(i) / 8;
    } else {
      id = ids[static_cast<size_t>(i) % ids.size()];
    }
    Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    SQLLEN changed = 0;
    Check(SQLRowCount(stmt, &changed), SQL_HANDLE_STMT, stmt, "SQLRowCount");
    rows += changed;
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  return rows;
}

// Failed operations of the mixed workload, by SQLSTATE and message.
struct Failures {
  std::map<std::string, long> byKind;
  long total = 0;
  void Note(SQLHSTMT stmt) {
    SQLCHAR state[6] = {}, text[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, sizeof text, &length);
    std::string kind = reinterpret_cast<char*>(state);
    kind += " ";
    kind += reinterpret_cast<char*>(text);
    ++byKind[kind];
    ++total;
  }
};

SQLHSTMT Prepare(SQLHDBC dbc, const char* text) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  Check(SQLPrepare(stmt, (SQLCHAR*)text, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepare");
  return stmt;
}

// Executes a prepared statement and reads its rows; false (the failure
// noted) when a step fails.
bool Run(SQLHSTMT stmt, Failures& failures) {
  SQLRETURN rc = SQLExecute(stmt);
  if (SQL_SUCCEEDED(rc)) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    char buffer[256];
    SQLLEN length = 0;
    while (columns > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt)))
      for (SQLSMALLINT c = 1; c <= columns && SQL_SUCCEEDED(rc); ++c)
        rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer,
                        &length);
    if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
  }
  if (!SQL_SUCCEEDED(rc)) failures.Note(stmt);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return SQL_SUCCEEDED(rc);
}

// One writer or reader of the mixed workload; the operations done.
long Mixed(SQLHDBC dbc, bool writer, long long startMs, double seconds, long max, long slot,
           const char* latencyPath, Failures& failures, double& elapsed) {
  SQLINTEGER id = 0, high = 0;
  double amount = 0;
  char name[21] = "", code[5] = "";
  SQL_DATE_STRUCT day{2024, 1, 1};
  SQLLEN nts = SQL_NTS;
  SQLHSTMT first = SQL_NULL_HSTMT, second = SQL_NULL_HSTMT, third = SQL_NULL_HSTMT;
  if (writer) {
    Check(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT,
                            reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
          SQL_HANDLE_DBC, dbc, "SQL_ATTR_AUTOCOMMIT");
    first = Prepare(dbc, "UPDATE BENCH SET AMOUNT = ? WHERE ID = ?");
    Bind(first, 1, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, nullptr);
    Bind(first, 2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    second = Prepare(dbc, "INSERT INTO BENCH (ID, NAME, AMOUNT, DAY, CODE) VALUES (?, ?, ?, ?, ?)");
    Bind(second, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    Bind(second, 2, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nts);
    Bind(second, 3, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &amount, 0, nullptr);
    Bind(second, 4, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &day, 0, nullptr);
    Bind(second, 5, SQL_C_CHAR, SQL_VARCHAR, 4, 0, code, sizeof code, &nts);
    third = Prepare(dbc, "DELETE FROM BENCH WHERE ID = ?");
    Bind(third, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
  } else {
    first = Prepare(dbc, "SELECT * FROM BENCH WHERE ID = ?");
    Bind(first, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    second = Prepare(dbc, "SELECT COUNT(*) FROM BENCH WHERE ID >= ? AND ID <= ?");
    Bind(second, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr);
    Bind(second, 2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &high, 0, nullptr);
  }
  std::vector<unsigned> latencies;
  latencies.reserve(1 << 20);
  std::mt19937 random(static_cast<unsigned>(14 + slot));
  // New ids of this writer: past the table's, 1,000,000 apart per writer,
  // each deleted again in the transaction that inserts it.
  const long newIds = max + 1 + slot * 1000000;
  auto start = std::chrono::system_clock::time_point(std::chrono::milliseconds(startMs));
  std::this_thread::sleep_until(start);
  auto begin = std::chrono::steady_clock::now();
  auto end = begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  long operations = 0;
  for (long i = 0;; ++i) {
    auto before = std::chrono::steady_clock::now();
    if (before >= end) break;
    bool ok;
    if (writer) {
      if (i % 2 == 0) {
        id = static_cast<SQLINTEGER>(1 + random() % static_cast<unsigned long>(max));
        amount = static_cast<double>(i % 100000) / 8;
        ok = Run(first, failures);
      } else {
        id = static_cast<SQLINTEGER>(newIds + (i / 2) % 1000000);
        snprintf(name, sizeof name, "new%d", static_cast<int>(i % 1000000));
        snprintf(code, sizeof code, "N%d", static_cast<int>(i % 97));
        amount = static_cast<double>(i % 10000) / 4;
        day.day = static_cast<SQLUSMALLINT>(1 + i % 28);
        ok = Run(second, failures) && Run(third, failures);
      }
      if (ok) {
        SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        if (!SQL_SUCCEEDED(rc)) {
          ok = false;
          SQLCHAR state[6] = {}, text[256] = {};
          SQLINTEGER native = 0;
          SQLSMALLINT length = 0;
          SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &length);
          ++failures.byKind[std::string(reinterpret_cast<char*>(state)) + " " +
                            reinterpret_cast<char*>(text)];
          ++failures.total;
        }
      }
      if (!ok) SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    } else {
      id = static_cast<SQLINTEGER>(1 + random() % static_cast<unsigned long>(max));
      high = id + 99;
      ok = Run(i % 2 == 0 ? first : second, failures);
    }
    if (!ok) continue;
    ++operations;
    latencies.push_back(static_cast<unsigned>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - before)
                                                  .count()));
  }
  elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  for (SQLHSTMT stmt : {first, second, third})
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  FILE* out = fopen(latencyPath, "w");
  if (out == nullptr) {
    perror(latencyPath);
    exit(1);
  }
  for (unsigned us : latencies) fprintf(out, "%u\n", us);
  fclose(out);
  return operations;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: odbc_bench <connection-string> bind|getdata <select>\n"
            "       odbc_bench <connection-string> points <select with ?> <count> <max>\n"
            "       odbc_bench <connection-string> direct <select with %%ld> <count> <max>\n"
            "       odbc_bench <connection-string> range <statement with ? ?> <low> <high>\n"
            "       odbc_bench <connection-string> insert|update|delete <count> <id>\n"
            "       odbc_bench <connection-string> writer|reader <start> <seconds> <max> <slot> "
            "<latencies>\n");
    return 2;
  }
  std::string workload = argv[2];
  const bool change = workload == "insert" || workload == "update" || workload == "delete";
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  Check(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(argv[1]), SQL_NTS, out,
                         sizeof out, &outLength, SQL_DRIVER_NOPROMPT),
        SQL_HANDLE_DBC, dbc, "SQLDriverConnect");
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_HANDLE_DBC, dbc, "SQLAllocHandle");
  auto start = std::chrono::steady_clock::now();
  long rows = 0;
  SQLCHAR* sql = reinterpret_cast<SQLCHAR*>(argv[3]);
  if (change) {
    rows = Change(stmt, workload, atol(argv[3]), argc >= 5 ? atol(argv[4]) : 1);
  } else if (workload == "inserts" || workload == "insertarray") {
    rows = InsertRows(dbc, stmt, atol(argv[3]), workload == "insertarray", &start);
  } else if (workload == "block" && argc >= 5) {
    Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                         (SQLPOINTER) static_cast<SQLULEN>(atol(argv[4])), 0),
          SQL_HANDLE_STMT, stmt, "SQL_ATTR_ROW_ARRAY_SIZE");
    Check(SQLExecDirect(stmt, sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    rows = FetchBlocks(stmt, static_cast<SQLULEN>(atol(argv[4])));
  } else if ((workload == "writer" || workload == "reader") && argc >= 8) {
    Failures failures;
    double elapsed = 0;
    rows = Mixed(dbc, workload == "writer", atoll(argv[3]), atof(argv[4]), atol(argv[5]),
                 atol(argv[6]), argv[7], failures, elapsed);
    printf("rows=%ld seconds=%.6f errors=%ld\n", rows, elapsed, failures.total);
    for (const auto& [kind, count] : failures.byKind) printf("error %ld %s\n", count, kind.c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  } else if (workload == "first") {
    // How soon the first row of a result is there: execution and one fetch.
    Check(SQLExecDirect(stmt, sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    Check(SQLFetch(stmt), SQL_HANDLE_STMT, stmt, "SQLFetch");
    rows = 1;
    SQLFreeStmt(stmt, SQL_CLOSE);
  } else if (workload == "bind" || workload == "getdata") {
    Check(SQLExecDirect(stmt, sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLExecDirect");
    rows = FetchAll(stmt, workload == "bind");
  } else if (workload == "points" && argc >= 6) {
    long count = atol(argv[4]), max = atol(argv[5]);
    Check(SQLPrepare(stmt, sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepare");
    SQLINTEGER id = 0;
    Check(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0,
                           nullptr),
          SQL_HANDLE_STMT, stmt, "SQLBindParameter");
    std::mt19937 random(14);
    for (long i = 0; i < count; ++i) {
      id = static_cast<SQLINTEGER>(1 + random() % static_cast<unsigned long>(max));
      Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
      rows += FetchAll(stmt, true);
    }
  } else if (workload == "direct" && argc >= 6) {
    // Point lookups with the key written into the text, each statement
    // executed directly without preparing: "%ld" in the text is the key.
    long count = atol(argv[4]), max = atol(argv[5]);
    std::mt19937 random(14);
    const std::string pattern = argv[3];
    const size_t at = pattern.find("%ld");
    if (at == std::string::npos) {
      fprintf(stderr, "direct: the statement has no %%ld for the key\n");
      return 2;
    }
    for (long i = 0; i < count; ++i) {
      const std::string text =
          pattern.substr(0, at) +
          std::to_string(1 + static_cast<long>(random() % static_cast<unsigned long>(max))) +
          pattern.substr(at + 3);
      Check(SQLExecDirect(stmt, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_HANDLE_STMT, stmt,
            "SQLExecDirect");
      rows += FetchAll(stmt, true);
    }
  } else if (workload == "range" && argc >= 6) {
    // One prepared statement over a range given as two integer parameters:
    // the rows it delivers, or the rows it changed.
    SQLINTEGER bounds[2] = {static_cast<SQLINTEGER>(atol(argv[4])),
                            static_cast<SQLINTEGER>(atol(argv[5]))};
    Check(SQLPrepare(stmt, sql, SQL_NTS), SQL_HANDLE_STMT, stmt, "SQLPrepare");
    for (SQLUSMALLINT i = 0; i < 2; ++i)
      Bind(stmt, i + 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &bounds[i], 0, nullptr);
    Check(SQLExecute(stmt), SQL_HANDLE_STMT, stmt, "SQLExecute");
    SQLSMALLINT columns = 0;
    Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
    if (columns > 0) {
      rows = FetchAll(stmt, true);
    } else {
      SQLLEN changed = 0;
      Check(SQLRowCount(stmt, &changed), SQL_HANDLE_STMT, stmt, "SQLRowCount");
      rows = changed;
    }
  } else {
    fprintf(stderr, "unknown workload %s\n", workload.c_str());
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("rows=%ld seconds=%.6f allocations=%ld\n", rows, seconds, steadyAllocations);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
