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
#include <new>
#include <random>
#include <string>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr,
            "usage: odbc_bench <connection-string> bind|getdata <select>\n"
            "       odbc_bench <connection-string> points <select with ?> <count> <max>\n"
            "       odbc_bench <connection-string> insert|update|delete <count> <id>\n");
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
