// Changes through the driver's functions on a fresh copy of the project's
// sample database per test: the row counts, warnings and errors of INSERT,
// UPDATE and DELETE by case; a failing row of INSERT ... SELECT keeps the
// rows before it; CREATE TABLE, INSERT into the new table, DROP TABLE; manual
// commit and rollback through SQLEndTran and SQLTransact; a schema
// statement refused inside a transaction that has done work. Each test ends
// with `dftool check` of its database.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::StateOf(type, handle);
}

class Modify : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.emplace("driver-modify");
    ASSERT_FALSE(lab_->driver().empty()) << "DF_DRIVER_PATH not set";
    ASSERT_TRUE(lab_->ok());
    root_ = lab_->root();
    ASSERT_TRUE(lab_->MakeSampleDatabase(DF_SAMPLE_SCRIPT, DFTOOL_PATH));
    lab_->Use();
    const std::string connect = lab_->ByPath();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    // Whatever the test changed, the files are sound.
    const std::string check =
        std::string("'") + DFTOOL_PATH + "' check '" + (root_ / "db").string() + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "dftool check failed on " << root_;
    lab_.reset();
  }

  SQLRETURN Run(const char* text) {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return SQLExecDirect(stmt_, (SQLCHAR*)text, SQL_NTS);
  }
  SQLLEN RowCount() {
    SQLLEN count = -2;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    return count;
  }
  // The first column of every row of a query, as text.
  std::vector<std::string> Column(const char* query) {
    std::vector<std::string> values;
    SQLFreeStmt(stmt_, SQL_CLOSE);
    EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS)
        << State(SQL_HANDLE_STMT, stmt_);
    while (SQLFetch(stmt_) == SQL_SUCCESS) {
      char value[300] = "";
      SQLLEN indicator = 0;
      SQLGetData(stmt_, 1, SQL_C_CHAR, value, sizeof value, &indicator);
      values.push_back(indicator == SQL_NULL_DATA ? "NULL" : value);
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return values;
  }

  std::optional<test_support::OdbcLab> lab_;
  fs::path root_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

TEST_F(Modify, RowCountsWarningsAndErrorsByCase) {
  struct Case {
    const char* statement;
    SQLRETURN result;
    const char* state;  // "" for success
    SQLLEN rows;        // SQLRowCount after success
    const char* query;  // what the change left, first column
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, CREDIT_LIMIT) VALUES (800, 12.345)",
       SQL_SUCCESS_WITH_INFO,
       "01S07",
       1,
       "SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 800",
       {"12.34"}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, CREDIT_LIMIT) VALUES (801, 123456789.5)",
       SQL_ERROR,
       "22003",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 801",
       {}},
      // Text longer than its field: refused, nothing written.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, COUNTRY) VALUES (802, 'ABC')",
       SQL_ERROR,
       "22001",
       0,
       "SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID = 802",
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, COUNTRY) VALUES (802, 'AB')",
       SQL_SUCCESS,
       "",
       1,
       "SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID = 802",
       {"AB"}},
      {"UPDATE CUSTOMER SET COUNTRY = 'ABC' WHERE CUSTOMER_ID = 802",
       SQL_ERROR,
       "22001",
       0,
       "SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID = 802",
       {"AB"}},
      // A numeric field holds no NULL: refused rather than stored as 0.
      {"UPDATE CUSTOMER SET CREDIT_LIMIT = NULL WHERE CUSTOMER_ID = 802",
       SQL_ERROR,
       "23000",
       0,
       "SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 802",
       {"0.00"}},
      // A key another record has: refused, nothing counted.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (100, 'Twin')",
       SQL_ERROR,
       "23000",
       0,
       "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 100",
       {"Abbott & Sons"}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (SELECT CUSTOMER_ID FROM CUSTOMER WHERE "
       "CUSTOMER_ID < 0)",
       SQL_SUCCESS,
       "",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 100",
       {}},
      // Nothing to change: SQL_NO_DATA for an ODBC 3 application.
      {"UPDATE CUSTOMER SET CITY = 'Ghent' WHERE COUNTRY = 'BE'",
       SQL_NO_DATA,
       "",
       0,
       "SELECT CITY FROM CUSTOMER WHERE CITY = 'Ghent'",
       {}},
      {"UPDATE CUSTOMER SET CITY = 'Milan' WHERE COUNTRY = 'IT'",
       SQL_SUCCESS,
       "",
       3,
       "SELECT CITY FROM CUSTOMER WHERE COUNTRY = 'IT'",
       {"Milan", "Milan", "Milan"}},
      // SET reads the row as it was: the two columns swap.
      {"UPDATE CUSTOMER SET NAME = CITY, CITY = NAME WHERE CUSTOMER_ID = 101",
       SQL_SUCCESS,
       "",
       1,
       "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 101",
       {"London"}},
      {"DELETE FROM ORDERS WHERE CUSTOMER_ID = 100",
       SQL_SUCCESS,
       "",
       3,
       "SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID = 100",
       {}},
      // Without WHERE: every record, counted.
      {"DELETE FROM ORDERS", SQL_SUCCESS, "", 57, "SELECT ORDER_ID FROM ORDERS", {}},
      // A table made, filled and dropped; a name in use is refused.
      {"CREATE TABLE EXTRA (A CHAR(5) PRIMARY KEY, B DECIMAL(6,2))",
       SQL_SUCCESS,
       "",
       0,
       "SELECT A FROM EXTRA",
       {}},
      {"INSERT INTO EXTRA (A, B) VALUES ('x', 1234.5)",
       SQL_SUCCESS,
       "",
       1,
       "SELECT B FROM EXTRA",
       {"1234.50"}},
      {"CREATE TABLE CUSTOMER (A CHAR(5))",
       SQL_ERROR,
       "42S01",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 800",
       {"800"}},
      {"DROP TABLE EXTRA",
       SQL_SUCCESS,
       "",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 802",
       {"802"}},
      // Index statements reach the storage layer's schema operations.
      {"CREATE INDEX INDEX3 ON CUSTOMER (COUNTRY, CUSTOMER_ID)",
       SQL_SUCCESS,
       "",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'IT'",
       {"107", "111", "114"}},
      {"SP_REINDEX CUSTOMER",
       SQL_SUCCESS,
       "",
       0,
       "SELECT CITY FROM CUSTOMER WHERE COUNTRY = 'IT'",
       {"Milan", "Milan", "Milan"}},
      {"DROP INDEX CUSTOMER INDEX3",
       SQL_SUCCESS,
       "",
       0,
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE COUNTRY = 'IT'",
       {"107", "111", "114"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(Run(c.statement), c.result) << State(SQL_HANDLE_STMT, stmt_);
    if (c.state[0] != '\0') {
      EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), c.state);
    }
    // A statement run directly that failed is gone, with its count.
    if (c.result != SQL_ERROR) {
      EXPECT_EQ(RowCount(), c.rows);
    }
    EXPECT_EQ(Column(c.query), c.expected);
  }
}

// Text too long and NULLs that cannot be stored, by field kind and setting:
// a literal and a parameter refused alike; TruncateLongText=Yes keeps the cut
// with its warning; with ReturnEmptyStringsAsNULLs=No no column holds NULL,
// as SQLColumns then says.
TEST_F(Modify, LongTextAndNullsByFieldKindAndSetting) {
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
  ASSERT_EQ(
      SQLPrepare(s, (SQLCHAR*)"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (810, ?)", SQL_NTS),
      SQL_SUCCESS);
  const std::string fifty(50, 'x');
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 50, 0,
                             (SQLPOINTER)fifty.c_str(), 0, &length),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(s), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, s).substr(0, 5), "22001");
  EXPECT_NE(State(SQL_HANDLE_STMT, s).find("NAME (at most 30 characters)"), std::string::npos)
      << State(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(Column("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 810"),
            std::vector<std::string>{});
  // A NULL into text and dates reads back as NULL: stored.
  EXPECT_EQ(Run("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME, SINCE) VALUES (811, NULL, NULL)"),
            SQL_SUCCESS);
  EXPECT_EQ(Column("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 811"),
            std::vector<std::string>{"NULL"});

  const struct {
    const char* keys;
    const char* statement;
    SQLRETURN result;
    const char* state;
    const char* query;
    std::vector<std::string> expected;
  } cases[] = {
      {";TruncateLongText=Yes",
       "INSERT INTO CUSTOMER (CUSTOMER_ID, COUNTRY) VALUES (812, 'ABC')",
       SQL_SUCCESS_WITH_INFO,
       "01004",
       "SELECT COUNTRY FROM CUSTOMER WHERE CUSTOMER_ID = 812",
       {"AB"}},
      {";ReturnEmptyStringsAsNULLs=No",
       "UPDATE CUSTOMER SET CITY = NULL WHERE CUSTOMER_ID = 812",
       SQL_ERROR,
       "23000",
       "SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 812",
       {std::string(20, ' ')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    const std::string connect = std::string("DRIVER=") + std::getenv("DF_DRIVER_PATH") +
                                ";DBQ=" + (root_ / "db").string() + c.keys;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS,
                                               nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    EXPECT_EQ(Run(c.statement), c.result);
    EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), c.state);
    EXPECT_EQ(Column(c.query), c.expected);
  }
  // What SQLColumns says of NULL with that last setting: no column holds it.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUSTOMER", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  while (SQLFetch(stmt_) == SQL_SUCCESS) {
    SQLSMALLINT nullable = -1;
    SQLGetData(stmt_, 11, SQL_C_SSHORT, &nullable, 0, nullptr);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

// A statement is all or nothing: a duplicate key met in the middle of a
// multi-row UPDATE or INSERT ... SELECT undoes the rows it changed before,
// in auto-commit mode and inside a transaction, which keeps its earlier
// statements and goes on.
TEST_F(Modify, AFailingStatementChangesNothing) {
  ASSERT_EQ(Run("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (1102, 'In The Way')"),
            SQL_SUCCESS);
  struct Case {
    const char* statement;
    const char* query;  // unchanged by the failed statement
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      // 100 and 101 go in as 1100 and 1101; 102 meets the key 1102.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (SELECT CUSTOMER_ID + 1000, NAME FROM "
       "CUSTOMER WHERE CUSTOMER_ID < 105)",
       "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID > 1000 ORDER BY CUSTOMER_ID",
       {"In The Way"}},
      // 100 becomes 1099, 101 1100, 102 meets 1102... after a row changed.
      {"UPDATE CUSTOMER SET CUSTOMER_ID = CUSTOMER_ID + 1000, CITY = 'changed' WHERE "
       "CUSTOMER_ID >= 100 AND CUSTOMER_ID <= 103",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = 'changed' OR CUSTOMER_ID BETWEEN 1000 AND "
       "1101",
       {}},
      {"UPDATE CUSTOMER SET CUSTOMER_ID = 1102, CITY = 'changed' WHERE CUSTOMER_ID >= 103",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = 'changed'",
       {}},
  };
  for (bool manual : {false, true}) {
    ASSERT_EQ(SQLSetConnectAttr(
                  dbc_, SQL_ATTR_AUTOCOMMIT,
                  reinterpret_cast<SQLPOINTER>(manual ? SQL_AUTOCOMMIT_OFF : SQL_AUTOCOMMIT_ON), 0),
              SQL_SUCCESS);
    if (manual) {
      ASSERT_EQ(Run("UPDATE CUSTOMER SET NOTES = 'earlier' WHERE CUSTOMER_ID = 110"), SQL_SUCCESS);
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(manual ? "manual: " : "autocommit: ") + c.statement);
      EXPECT_EQ(Run(c.statement), SQL_ERROR);
      EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).find("Duplicate"), std::string::npos)
          << State(SQL_HANDLE_STMT, stmt_);
      EXPECT_EQ(Column(c.query), c.expected);
    }
    if (manual) {
      // The transaction goes on, and keeps what came before.
      ASSERT_EQ(Run("UPDATE CUSTOMER SET NOTES = 'later' WHERE CUSTOMER_ID = 111"), SQL_SUCCESS)
          << State(SQL_HANDLE_STMT, stmt_);
      ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS)
          << State(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(Column("SELECT NOTES FROM CUSTOMER WHERE CUSTOMER_ID IN (110, 111) ORDER BY "
                       "CUSTOMER_ID"),
                (std::vector<std::string>{"earlier", "later"}));
    }
    EXPECT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER"), std::vector<std::string>{"31"});
  }
}

TEST_F(Modify, ManualCommitAndRollback) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(Run("UPDATE CUSTOMER SET CITY = 'Undone' WHERE CUSTOMER_ID = 100"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Column("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100"),
            std::vector<std::string>{"Undone"});
  // No schema change inside a transaction that has changed data.
  EXPECT_EQ(Run("CREATE INDEX BYCITY ON CUSTOMER (CITY)"), SQL_ERROR);
  EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).find("within a transaction"), std::string::npos)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, 7), SQL_ERROR);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS)
      << State(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(Column("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100"),
            std::vector<std::string>{"Madrid"});

  ASSERT_EQ(Run("DELETE FROM ORDERS WHERE CUSTOMER_ID = 100"), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO ORDERS (ORDER_ID, CUSTOMER_ID) VALUES (9000, 100)"), SQL_SUCCESS);
  // The ODBC 2 name, for the environment: every connection of it.
  EXPECT_EQ(SQLTransact(env_, SQL_NULL_HDBC, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Column("SELECT ORDER_ID FROM ORDERS WHERE CUSTOMER_ID = 100"),
            std::vector<std::string>{"9000"});
}

// A change that fails after it has begun writing undoes the whole open
// transaction in the record engine; the driver says so, refuses further
// changes and the commit, and goes on once the application rolls back.
TEST_F(Modify, AFailedWriteUndoesTheOpenTransactionAndSaysSo) {
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  ASSERT_EQ(Run("UPDATE CUSTOMER SET CITY = 'Undone' WHERE CUSTOMER_ID = 100"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  // No file may grow now: the new record cannot be appended.
  uintmax_t size = 0;
  for (const auto& entry : fs::directory_iterator(root_ / "db")) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "customer.dat") size = fs::file_size(entry.path());
  }
  ASSERT_GT(size, 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = static_cast<rlim_t>(size);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // A row added inside a transaction is written when the next statement
  // that is not a one-row INSERT begins or ends (or at the commit): that
  // statement fails.
  const SQLRETURN added = Run("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (990, 'Nobody')");
  const SQLRETURN failed = Run("UPDATE CUSTOMER SET CITY = 'Never' WHERE CUSTOMER_ID = 102");
  const std::string failure = State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(added, SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(failed, SQL_ERROR) << failure;

  EXPECT_EQ(Run("UPDATE CUSTOMER SET CITY = 'Again' WHERE CUSTOMER_ID = 101"), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "40001") << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_DBC, dbc_).substr(0, 5), "40001") << State(SQL_HANDLE_DBC, dbc_);
  // The update before the failure is gone with it.
  EXPECT_EQ(Column("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100"),
            std::vector<std::string>{"Madrid"});
  EXPECT_TRUE(Column("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 990").empty());
  // A new transaction starts after the commit was refused.
  ASSERT_EQ(Run("UPDATE CUSTOMER SET CITY = 'Kept' WHERE CUSTOMER_ID = 100"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS)
      << State(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(Column("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 100"),
            std::vector<std::string>{"Kept"});
}

// Values and texts no column can hold: a search on a value with more digits
// than its field ends at once (it ran without end), and a message echoes
// only a short prefix of an oversized token.
TEST_F(Modify, OversizedValuesAndTokens) {
  alarm(60);  // a search that spins fails the test instead of hanging it
  struct Case {
    const char* statement;
    std::vector<std::string> expected;  // first column
  };
  const Case cases[] = {
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 100000000", {}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = -100000000", {}},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID > 100000000", {"0"}},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID < 100000000", {"30"}},
      {"SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID >= -100000000", {"30"}},
      {"SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID < 100000000 AND CUSTOMER_ID > 127 "
       "ORDER BY CUSTOMER_ID DESC",
       {"129", "128"}},
      // A later segment of the index out of range.
      {"SELECT COUNT(*) FROM ORDERS WHERE CUSTOMER_ID IN (100, 101) AND ORDER_ID = 100000000",
       {"0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Column(c.statement), c.expected) << c.statement;
  // Long OR and AND chains, evaluated without a depth limit.
  for (const char* op : {" OR ", " AND "}) {
    std::string where;
    for (int i = 0; i < 5000; ++i) {
      if (i > 0) where += op;
      where += std::string(op) == " OR " ? "CUSTOMER_ID = " + std::to_string(100 + i)
                                         : "CUSTOMER_ID <> " + std::to_string(200 + i);
    }
    EXPECT_EQ(Column(("SELECT COUNT(*) FROM CUSTOMER WHERE " + where).c_str()),
              std::vector<std::string>{"30"})
        << op;
  }
  EXPECT_EQ(Run("DELETE FROM CUSTOMER WHERE CUSTOMER_ID = 100000000"), SQL_NO_DATA);
  EXPECT_EQ(Run("UPDATE CUSTOMER SET CITY = 'x' WHERE CUSTOMER_ID >= 100000000"), SQL_NO_DATA);

  for (const std::string& token :
       {std::string(65536, 'x'), "'" + std::string(70000, 'y') + "'", std::string(66000, '7')}) {
    const std::string statement = "SELECT " + token + " FROM CUSTOMER";
    EXPECT_EQ(Run(statement.c_str()), SQL_ERROR);
    const std::string message = State(SQL_HANDLE_STMT, stmt_);
    EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
    EXPECT_NE(message.find("..."), std::string::npos) << message.substr(0, 300);
  }
  alarm(0);
}

// A process killed in the middle of a 100,000-row UPDATE: the next opener
// undoes the statement whole, so that all of its rows or none changed, and
// the table checks clean.
TEST_F(Modify, AStatementKilledMidwayChangesAllOrNothing) {
  const fs::path db = root_ / "kt";
  fs::create_directories(db);
  fs::copy_file(fs::path(DF_SAMPLE_SCRIPT).parent_path() / "collate.cfg", db / "collate.cfg");
  std::ofstream(root_ / "kt.def") << "TABLE KT\nROOT kt\nNUMBER 1\nMAXRECORDS 200000\n"
                                     "FIELD ID NUMERIC 6.0\nFIELD CNT NUMERIC 8.0\n"
                                     "INDEX 1 ID\nINDEX 2 CNT, ID\n";
  constexpr int kRows = 100000;
  {
    std::ofstream csv(root_ / "kt.csv");
    csv << "ID,CNT\n";
    for (int i = 1; i <= kRows; ++i) csv << i << ',' << i % 97 << '\n';
  }
  const std::string tool = std::string("'") + DFTOOL_PATH + "' ";
  ASSERT_EQ(std::system((tool + "create '" + db.string() + "' '" + (root_ / "kt.def").string() +
                         "' >/dev/null")
                            .c_str()),
            0);
  ASSERT_EQ(std::system((tool + "import '" + db.string() + "' KT '" + (root_ / "kt.csv").string() +
                         "' >/dev/null")
                            .c_str()),
            0);
  const std::string connect =
      std::string("DRIVER=") + std::getenv("DF_DRIVER_PATH") + ";DBQ=" + db.string();
  // The smallest and largest CNT, as text.
  auto range = [&] {
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc);
    std::string out = "no connection";
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0,
                                       nullptr, SQL_DRIVER_NOPROMPT))) {
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
      out = "query failed";
      if (SQL_SUCCEEDED(
              SQLExecDirect(stmt, (SQLCHAR*)"SELECT MIN(CNT), MAX(CNT) FROM KT", SQL_NTS)) &&
          SQL_SUCCEEDED(SQLFetch(stmt))) {
        char low[32] = "", high[32] = "";
        SQLGetData(stmt, 1, SQL_C_CHAR, low, sizeof low, nullptr);
        SQLGetData(stmt, 2, SQL_C_CHAR, high, sizeof high, nullptr);
        out = std::string(low) + ".." + high;
      }
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
      SQLDisconnect(dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return out;
  };
  auto expected = [](int applied) {
    return std::to_string(applied * 1000000) + ".." + std::to_string(applied * 1000000 + 96);
  };
  ASSERT_EQ(range(), expected(0));
  int applied = 0, killed = 0;
  // Kills at fractions of the time the statement takes uncut (measured by
  // the last run that finished, the first of them only warming the caches),
  // so that they fall inside it however fast it runs: early ones among the
  // row changes, late ones while the changes held back are written and the
  // journal is cleared. A negative fraction lets it finish.
  double uncut = 0;
  for (double fraction : {-1.0, -1.0, 0.05, 0.3, 0.6, -1.0, 0.85, 0.95, 0.99}) {
    const int delay = fraction < 0 ? -1 : static_cast<int>(fraction * uncut);
    SCOPED_TRACE("kill after " + std::to_string(delay) + " ms");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(CHANGE_CHILD_PATH, CHANGE_CHILD_PATH, connect.c_str(),
            "UPDATE KT SET CNT = CNT + 1000000 WHERE ID <= 100000", static_cast<char*>(nullptr));
      _exit(3);
    }
    close(out[1]);
    char ready[16] = "";
    EXPECT_GT(read(out[0], ready, sizeof ready), 0);
    close(out[0]);
    const auto started = std::chrono::steady_clock::now();
    if (delay >= 0) {
      usleep(static_cast<useconds_t>(delay) * 1000);
      kill(child, SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (delay < 0)
      uncut = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count();
    const bool wasKilled = WIFSIGNALED(status);
    if (wasKilled) ++killed;
    if (!wasKilled) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string now = range();
    if (now == expected(applied + 1)) {
      ++applied;
    } else {
      EXPECT_EQ(now, expected(applied)) << "the statement was cut in part";
    }
    // A statement that ended by itself was kept.
    if (!wasKilled) {
      EXPECT_EQ(now, expected(applied));
    }
    EXPECT_EQ(std::system((tool + "check '" + db.string() + "' >/dev/null").c_str()), 0);
  }
  EXPECT_GE(killed, 3) << "the statement ended before most kills (uncut: " << uncut << " ms)";
  EXPECT_GE(applied, 2);
}

// Two connections of one single-threaded process share the record engine:
// one's open transaction is its own. The other cannot read the rows it
// changed nor change rows itself until it ends (4143), not even in a scan it
// began before, and its rollback undoes all of it.
TEST_F(Modify, AnOpenTransactionIsItsConnectionsOwn) {
  SQLHDBC other = nullptr;
  SQLHSTMT second = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &other), SQL_SUCCESS);
  const std::string connect =
      std::string("DRIVER=") + std::getenv("DF_DRIVER_PATH") + ";DBQ=" + (root_ / "db").string();
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(other, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS,
                                             nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &second), SQL_SUCCESS);
  auto runOther = [&](const char* text) {
    SQLFreeStmt(second, SQL_CLOSE);
    SQLRETURN rc = SQLExecDirect(second, (SQLCHAR*)text, SQL_NTS);
    std::string first;
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(rc)) SQLNumResultCols(second, &columns);
    // A query may fail at its first fetch.
    if (SQL_SUCCEEDED(rc) && columns > 0) rc = SQLFetch(second);
    if (SQL_SUCCEEDED(rc) && columns > 0) {
      char value[64] = "";
      SQLGetData(second, 1, SQL_C_CHAR, value, sizeof value, nullptr);
      first = value;
    } else if (rc == SQL_ERROR) {
      SQLINTEGER native = 0;
      SQLCHAR state[6] = "", message[300] = "";
      SQLSMALLINT length = 0;
      SQLGetDiagRec(SQL_HANDLE_STMT, second, 1, state, &native, message, sizeof message, &length);
      first = "error " + std::to_string(native);
    }
    SQLFreeStmt(second, SQL_CLOSE);
    return first;
  };
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                              reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  // A scan of the other connection begun before the change: its next row
  // is refused once the change is made, rather than reading it.
  SQLHSTMT scan = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &scan), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(scan, (SQLCHAR*)"SELECT CUSTOMER_ID, NAME FROM CUSTOMER", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(scan), SQL_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (990, 'Pending')"), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(Run("DELETE FROM CUSTOMER WHERE CUSTOMER_ID = 100"), SQL_SUCCESS);
  SQLRETURN fetched = SQLFetch(scan);
  EXPECT_EQ(fetched, SQL_ERROR);
  EXPECT_EQ(test_support::DiagOf(SQL_HANDLE_STMT, scan).native, 4143)
      << State(SQL_HANDLE_STMT, scan);
  EXPECT_NE(State(SQL_HANDLE_STMT, scan).find("CUSTOMER: changed by another connection"),
            std::string::npos)
      << State(SQL_HANDLE_STMT, scan);
  while (fetched == SQL_SUCCESS) {
    char name[64] = "";
    SQLGetData(scan, 2, SQL_C_CHAR, name, sizeof name, nullptr);
    EXPECT_STRNE(name, "Pending");
    fetched = SQLFetch(scan);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, scan);
  // The other connection: neither reads nor changes the pending rows.
  EXPECT_EQ(runOther("SELECT COUNT(*) FROM CUSTOMER"), "error 4143");
  EXPECT_EQ(runOther("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 990"), "error 4143");
  EXPECT_EQ(runOther("INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (991)"), "error 4143");
  EXPECT_EQ(runOther("UPDATE ORDERS SET STATUS = 'x' WHERE ORDER_ID = 5000"), "error 4143");
  // A table the transaction did not change reads as it is.
  EXPECT_EQ(runOther("SELECT COUNT(*) FROM ORDERS"), "60");
  // The transaction goes on after the refusals, and its rollback undoes it.
  ASSERT_EQ(Run("UPDATE CUSTOMER SET CITY = 'Later' WHERE CUSTOMER_ID = 101"), SQL_SUCCESS);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(runOther("SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID IN (100, 990, 991)"), "1");
  EXPECT_EQ(runOther("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 101"), "London");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER"), std::vector<std::string>{"30"});
  // Ended, the other connection changes rows again.
  EXPECT_EQ(runOther("INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (991)"), "");
  SQLFreeHandle(SQL_HANDLE_STMT, second);
  SQLDisconnect(other);
  SQLFreeHandle(SQL_HANDLE_DBC, other);
}

// A user the files do not let write: every change is refused as the engine
// documents it (63, 65, 66), saying which file and why, and a table with a
// change a killed writer left, which this user cannot undo, is refused saying
// so. Root writes anywhere: the statements run in a child that drops to
// nobody.
TEST_F(Modify, AUserWhoMayNotWriteIsToldWhy) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give the files to a user other than the one testing";
  ASSERT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER"), std::vector<std::string>{"30"});
  // Nobody may read the lab (and the login may read the security file), not write it.
  lab_->dir().OpenToOthers();
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    fs::permissions(entry.path(),
                    fs::perms::group_read | fs::perms::others_read |
                        (entry.is_directory() ? fs::perms::group_exec | fs::perms::others_exec
                                              : fs::perms::none),
                    fs::perm_options::add);
  }
  // The statements as nobody, each line "<native>|<message>".
  auto asNobody = [&](const std::vector<std::string>& statements) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(out[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      test_support::Connection c;
      if (!SQL_SUCCEEDED(c.Connect(lab_->ByPath()))) {
        const std::string line = "connect|" + State(SQL_HANDLE_DBC, c.dbc) + "\n";
        (void)!write(out[1], line.data(), line.size());
        _exit(0);
      }
      for (const std::string& text : statements) {
        SQLFreeStmt(c.stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(c.stmt, (SQLCHAR*)text.c_str(), SQL_NTS);
        if (SQL_SUCCEEDED(rc)) rc = SQLFetch(c.stmt);
        const test_support::Diagnostic d = test_support::DiagOf(SQL_HANDLE_STMT, c.stmt);
        std::string line = std::to_string(d.native) + "|" + State(SQL_HANDLE_STMT, c.stmt);
        for (char& ch : line)
          if (ch == '\n') ch = ' ';
        line += "\n";
        (void)!write(out[1], line.data(), line.size());
      }
      _exit(0);
    }
    close(out[1]);
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(all.substr(at, end - at));
    return lines;
  };
  struct Case {
    const char* statement;
    const char* native;
    const char* named;
  };
  const Case refused[] = {
      {"UPDATE CUSTOMER SET CITY = 'x' WHERE CUSTOMER_ID = 100", "66",
       "customer.dat cannot be written"},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (900)", "65", "customer.dat cannot be written"},
      {"DELETE FROM CUSTOMER WHERE CUSTOMER_ID = 101", "63", "customer.dat cannot be written"},
      {"SELECT COUNT(*) FROM CUSTOMER", "0", ""},
  };
  std::vector<std::string> statements;
  for (const Case& c : refused) statements.push_back(c.statement);
  std::vector<std::string> seen = asNobody(statements);
  ASSERT_EQ(seen.size(), std::size(refused)) << (seen.empty() ? "" : seen[0]);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].substr(0, seen[i].find('|')), refused[i].native) << seen[i];
    EXPECT_NE(seen[i].find(refused[i].named), std::string::npos) << seen[i];
  }
  // A writer killed in the middle of its transaction leaves its journal.
  const pid_t writer = fork();
  if (writer == 0) {
    test_support::Connection c;
    if (!SQL_SUCCEEDED(c.Connect(lab_->ByPath()))) _exit(3);
    SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF),
                      0);
    const SQLRETURN rc = SQLExecDirect(
        c.stmt, (SQLCHAR*)"UPDATE CUSTOMER SET CITY = 'gone' WHERE CUSTOMER_ID < 110", SQL_NTS);
    _exit(SQL_SUCCEEDED(rc) ? 0 : 4);
  }
  int status = 0;
  waitpid(writer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  seen = asNobody({"SELECT COUNT(*) FROM CUSTOMER"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("customer.dat holds an unfinished change"), std::string::npos) << seen[0];
  // Undone by the next opener that may write, as it was.
  EXPECT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER WHERE CITY = 'gone'"),
            std::vector<std::string>{"0"});
}

// A table cut short under an open connection (or before it) is an error
// naming the table, never fewer rows.
TEST_F(Modify, ATableCutShortIsAnError) {
  ASSERT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER"), std::vector<std::string>{"30"});
  fs::path dat;
  for (const auto& entry : fs::directory_iterator(root_ / "db")) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "customer.dat") dat = entry.path();
  }
  ASSERT_FALSE(dat.empty());
  std::string whole;
  {
    std::ifstream in(dat, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const size_t header = 3072;
  ASSERT_GT(whole.size(), header);
  fs::resize_file(dat, header + (whole.size() - header) / 2);
  for (const char* statement :
       {"SELECT COUNT(*) FROM CUSTOMER", "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 128",
        "UPDATE CUSTOMER SET CITY = 'x' WHERE CUSTOMER_ID = 128",
        "DELETE FROM CUSTOMER WHERE NAME > 'A'"}) {
    SQLRETURN rc = Run(statement);
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt_);
    EXPECT_EQ(rc, SQL_ERROR) << statement;
    EXPECT_NE(State(SQL_HANDLE_STMT, stmt_).find("CUSTOMER: the file ends after record"),
              std::string::npos)
        << statement << ": " << State(SQL_HANDLE_STMT, stmt_);
  }
  // The file as it was, for the check at the end.
  std::ofstream(dat, std::ios::binary | std::ios::trunc) << whole;
}

}  // namespace

// The bytes of a value, as a parameter buffer.
template <class T>
std::string Bytes(const T& value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Small wrong answers, one case each: a date that does not exist (as text,
// structure or function argument), a fraction cut by the column's scale (a
// literal or a parameter), text that
// is no valid UTF-8 or UTF-16; each refused naming what is wrong, and a
// refused change stores nothing.
TEST_F(Modify, SmallWrongAnswers) {
  struct Case {
    std::string statement;
    SQLSMALLINT cType;  // 0: no parameter
    std::string parameter;
    SQLRETURN result;
    const char* state;  // "" for success
    std::string named;  // part of the message
    const char* query;  // what the statement left, first column
    std::vector<std::string> expected;
  };
  const char* const since = "SELECT SINCE FROM CUSTOMER WHERE CUSTOMER_ID = 820";
  const char* const name = "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 821";
  const std::string surrogate(
      "A\0\0\xD8"
      "B\0",
      6);  // "A", a lone high surrogate, "B"
  const Case cases[] = {
      // No year 0, month 0, day 0 or day past the month's end.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '0000-00-00'})",
       0,
       "",
       SQL_ERROR,
       "22007",
       "0000-00-00",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '0000-01-01'})",
       0,
       "",
       SQL_ERROR,
       "22007",
       "0000-01-01",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '2024-00-10'})",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2024-00-10",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '2024-03-00'})",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2024-03-00",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '2023-02-29'})",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2023-02-29",
       since,
       {}},
      {"SELECT {ts '0000-00-00 00:00:00'} FROM CUSTOMER",
       0,
       "",
       SQL_ERROR,
       "22007",
       "0000-00-00 00:00:00",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, ?)",
       SQL_C_CHAR,
       "2023-04-31",
       SQL_ERROR,
       "22007",
       "2023-04-31",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, ?)",
       SQL_C_CHAR,
       "0000-00-00",
       SQL_ERROR,
       "22007",
       "0000-00-00",
       since,
       {}},
      // Structures of fields that name no day or time.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, ?)",
       SQL_C_TYPE_DATE,
       Bytes(SQL_DATE_STRUCT{2023, 13, 1}),
       SQL_ERROR,
       "22007",
       "2023-13-01",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, ?)",
       SQL_C_TYPE_DATE,
       Bytes(SQL_DATE_STRUCT{2023, 4, 31}),
       SQL_ERROR,
       "22007",
       "2023-04-31",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, ?)",
       SQL_C_TYPE_TIMESTAMP,
       Bytes(SQL_TIMESTAMP_STRUCT{2023, 4, 30, 25, 0, 0, 0}),
       SQL_ERROR,
       "22007",
       "2023-04-30 25:00:00",
       since,
       {}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, SINCE) VALUES (820, {d '2024-02-29'})",
       0,
       "",
       SQL_SUCCESS,
       "",
       "",
       since,
       {"2024-02-29"}},
      {"UPDATE CUSTOMER SET SINCE = ? WHERE CUSTOMER_ID = 820",
       SQL_C_TYPE_TIMESTAMP,
       Bytes(SQL_TIMESTAMP_STRUCT{2024, 2, 28, 23, 59, 59, 0}),
       SQL_SUCCESS,
       "",
       "",
       since,
       {"2024-02-28"}},
      // Inside the engine: the text that names no day or time, not the function.
      {"UPDATE CUSTOMER SET SINCE = {fn CONVERT('2023-02-30', SQL_DATE)} WHERE CUSTOMER_ID = 820",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2023-02-30",
       since,
       {"2024-02-28"}},
      {"UPDATE CUSTOMER SET SINCE = {d '2024-01-01'} WHERE CUSTOMER_ID = 820 AND "
       "{fn TIMESTAMPADD(SQL_TSI_DAY, 1, '2023-04-31 10:00:00')} > {ts '2000-01-01 00:00:00'}",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2023-04-31 10:00:00",
       since,
       {"2024-02-28"}},
      {"UPDATE CUSTOMER SET SINCE = {d '2024-01-01'} WHERE CUSTOMER_ID = 820 AND "
       "{fn DAYOFMONTH('2023-13-01')} > 0",
       0,
       "",
       SQL_ERROR,
       "22007",
       "2023-13-01",
       since,
       {"2024-02-28"}},
      // A fraction cut by the scale: stored cut, with 01S07.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (822.9)",
       0,
       "",
       SQL_SUCCESS_WITH_INFO,
       "01S07",
       "",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 822",
       {"822"}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (?)",
       SQL_C_CHAR,
       "823.9",
       SQL_SUCCESS_WITH_INFO,
       "01S07",
       "",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 823",
       {"823"}},
      {"UPDATE CUSTOMER SET CREDIT_LIMIT = ? WHERE CUSTOMER_ID = 823",
       SQL_C_DOUBLE,
       Bytes(12.345),
       SQL_SUCCESS_WITH_INFO,
       "01S07",
       "",
       "SELECT CREDIT_LIMIT FROM CUSTOMER WHERE CUSTOMER_ID = 823",
       {"12.34"}},
      // Text that is no number, for a number column: 22018, the text named.
      {"INSERT INTO CUSTOMER (CUSTOMER_ID) VALUES (?)",
       SQL_C_CHAR,
       "82x",
       SQL_ERROR,
       "22018",
       "Not a number: 82x",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID = 82",
       {}},
      {"UPDATE CUSTOMER SET CITY = 'nan' WHERE CUSTOMER_ID = ?",
       SQL_C_WCHAR,
       std::string("1\0x\0", 4),
       SQL_ERROR,
       "22018",
       "Not a number: 1x",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = 'nan'",
       {}},
      {"UPDATE CUSTOMER SET SINCE = SINCE + ? WHERE CUSTOMER_ID = 820",
       SQL_C_CHAR,
       "two",
       SQL_ERROR,
       "22018",
       "Not a number: two",
       since,
       {"2024-02-28"}},
      // Compared with the column, a parameter keeps its fraction.
      {"UPDATE CUSTOMER SET CITY = 'cmp' WHERE CUSTOMER_ID >= ? AND CUSTOMER_ID < 127",
       SQL_C_CHAR,
       "124.5",
       SQL_SUCCESS,
       "",
       "",
       "SELECT CUSTOMER_ID FROM CUSTOMER WHERE CITY = 'cmp'",
       {"125", "126"}},
      {"INSERT INTO CUSTOMER (CUSTOMER_ID, NAME) VALUES (821, ?)",
       SQL_C_CHAR,
       "ok",
       SQL_SUCCESS,
       "",
       "",
       name,
       {"ok"}},
      // Bytes that are no UTF-8, in the statement and in a parameter.
      {"UPDATE CUSTOMER SET NAME = 'a\xFF' WHERE CUSTOMER_ID = 821",
       0,
       "",
       SQL_ERROR,
       "22018",
       "invalid UTF-8 byte 0xFF",
       name,
       {"ok"}},
      {"UPDATE CUSTOMER SET NAME = 'a' WHERE CUSTOMER_ID = 821 -- \xC3(",
       0,
       "",
       SQL_ERROR,
       "22018",
       "invalid UTF-8 bytes 0xC3 0x28",
       name,
       {"ok"}},
      {"UPDATE CUSTOMER SET NAME = ? WHERE CUSTOMER_ID = 821",
       SQL_C_CHAR,
       "b\xE2\x82",
       SQL_ERROR,
       "22018",
       "invalid UTF-8 bytes 0xE2 0x82",
       name,
       {"ok"}},
      // A lone surrogate in a wide parameter.
      {"UPDATE CUSTOMER SET NAME = ? WHERE CUSTOMER_ID = 821",
       SQL_C_WCHAR,
       surrogate,
       SQL_ERROR,
       "22018",
       "lone UTF-16 surrogate U+D800",
       name,
       {"ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement + " [" + c.parameter + "]");
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    SQLLEN length = static_cast<SQLLEN>(c.parameter.size());
    if (c.cType != 0) {
      const SQLSMALLINT sqlType = c.cType == SQL_C_WCHAR ? SQL_WVARCHAR : SQL_VARCHAR;
      ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, c.cType, sqlType, 30, 0,
                                 (SQLPOINTER)c.parameter.data(), length, &length),
                SQL_SUCCESS);
    }
    EXPECT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)c.statement.data(),
                            static_cast<SQLINTEGER>(c.statement.size())),
              c.result)
        << State(SQL_HANDLE_STMT, stmt_);
    const std::string message = State(SQL_HANDLE_STMT, stmt_);
    if (c.state[0] != '\0') {
      EXPECT_EQ(message.substr(0, 5), c.state) << message;
    }
    EXPECT_NE(message.find(c.named), std::string::npos) << message;
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    EXPECT_EQ(Column(c.query), c.expected);
  }
}
