// Changes through a cursor (SQLSetPos and SQLBulkOperations) through the
// Driver Manager, on a fresh copy of the sample database per test: update,
// delete, refresh and add of rowset rows with their statuses, a column left
// alone with SQL_COLUMN_IGNORE, values sent at execution, the bookmark of
// an added row, an add the table refuses, the refusals by cursor and query,
// rights, and rows another process changed or deleted after the fetch. Each
// test ends with `dftool check` of its database.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::StateOf(type, handle);
}

SQLINTEGER Native(SQLHSTMT stmt) {
  SQLINTEGER native = 0;
  SQLCHAR state[6] = "";
  SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, nullptr);
  return native;
}

class Positioned : public ::testing::Test {
 protected:
  void SetUp() override {
    lab_.emplace("driver-positioned");
    ASSERT_FALSE(lab_->driver().empty()) << "DF_DRIVER_PATH not set";
    ASSERT_TRUE(lab_->ok());
    root_ = lab_->root();
    ASSERT_TRUE(lab_->MakeSampleDatabase(DF_SAMPLE_SCRIPT, DFTOOL_PATH));
    lab_->Use();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
        SQL_SUCCESS);
    dbc_ = Connect("");
    ASSERT_NE(dbc_, nullptr);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    for (SQLHDBC dbc : {dbc_, other_}) {
      if (dbc == nullptr) continue;
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    // Whatever the test changed, the files are sound.
    const std::string check =
        std::string("'") + DFTOOL_PATH + "' check '" + (root_ / "db").string() + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "dftool check failed on " << root_;
    lab_.reset();
  }

  std::string ConnectText(const std::string& extra) {
    return "DRIVER=" + lab_->driver() + ";DBQ=" + (root_ / "db").string() + ";" + extra;
  }
  SQLHDBC Connect(const std::string& extra) {
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc);
    const std::string text = ConnectText(extra);
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_DBC, dbc);
    if (SQL_SUCCEEDED(rc)) return dbc;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return nullptr;
  }

  // Opens `query` on `stmt` as a cursor of `type` that may change its rows.
  void Open(SQLHSTMT stmt, const char* query, SQLULEN type = SQL_CURSOR_KEYSET_DRIVEN,
            SQLULEN concurrency = SQL_CONCUR_LOCK) {
    SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, reinterpret_cast<SQLPOINTER>(SQL_UB_VARIABLE), 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)query, SQL_NTS)))
        << query << ": " << State(SQL_HANDLE_STMT, stmt);
  }

  // The first column of every row of a query on another statement, as text.
  std::vector<std::string> Column(const char* query) {
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s);
    std::vector<std::string> values;
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << State(SQL_HANDLE_STMT, s);
    while (SQLFetch(s) == SQL_SUCCESS) {
      char value[300] = "";
      SQLLEN indicator = 0;
      SQLGetData(s, 1, SQL_C_CHAR, value, sizeof value, &indicator);
      std::string v = indicator == SQL_NULL_DATA ? "NULL" : value;
      while (!v.empty() && v.back() == ' ') v.pop_back();
      values.push_back(v);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return values;
  }
  std::string One(const char* query) {
    const std::vector<std::string> rows = Column(query);
    return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
  }

  // Runs a statement in a process of its own (another program's change).
  int InOtherProcess(const std::string& statement) {
    const std::string command = std::string("'") + CHANGE_CHILD_PATH + "' '" + ConnectText("") +
                                "' \"" + statement + "\" >/dev/null";
    return std::system(command.c_str());
  }

  std::optional<test_support::OdbcLab> lab_;
  fs::path root_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHDBC other_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

// A rowset of three rows, column-wise: an update of one row with another
// column ignored, a delete, a refresh of the deleted row, an update of
// every row but an ignored one, then an add with its bookmark, fetched by
// that bookmark.
TEST_F(Positioned, UpdateDeleteRefreshAndAddThroughTheRowset) {
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
  SQLUSMALLINT statuses[3] = {};
  SQLULEN fetched = 0;
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  Open(stmt_, "SELECT CUSTOMER_ID, NAME, CITY FROM CUSTOMER WHERE CUSTOMER_ID < 110");
  SQLINTEGER bookmarks[3] = {};
  SQLINTEGER ids[3] = {};
  char names[3][31] = {};
  char cities[3][21] = {};
  SQLLEN markLength[3] = {}, idLength[3] = {}, nameLength[3] = {}, cityLength[3] = {};
  ASSERT_EQ(SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, bookmarks, sizeof bookmarks[0], markLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_SLONG, ids, 0, idLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 2, SQL_C_CHAR, names, sizeof names[0], nameLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, cities, sizeof cities[0], cityLength), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(fetched, 3u);
  ASSERT_EQ(ids[0], 100);

  // Row 2: a new name; its city ignored though the buffer holds another.
  std::strcpy(names[1], "Renamed");
  nameLength[1] = SQL_NTS;
  std::strcpy(cities[1], "Nowhere");
  cityLength[1] = SQL_COLUMN_IGNORE;
  idLength[1] = SQL_COLUMN_IGNORE;
  EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 101"), "Renamed");
  EXPECT_EQ(One("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID = 101"), "London");
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);

  // Row 3 deleted, then refreshed: it is gone.
  EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(statuses[2], SQL_ROW_DELETED);
  EXPECT_EQ(One("SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID = 102"), "0");
  EXPECT_EQ(SQLSetPos(stmt_, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(Native(stmt_), 11074);
  EXPECT_EQ(statuses[2], SQL_ROW_DELETED);

  // Every row of the rowset but the ignored third: both cities written.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_IGNORE};
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, operations, 0);
  std::strcpy(cities[0], "Porto");
  std::strcpy(cities[1], "Lyon");
  cityLength[0] = cityLength[1] = SQL_NTS;
  nameLength[0] = nameLength[1] = SQL_COLUMN_IGNORE;
  EXPECT_EQ(SQLSetPos(stmt_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Column("SELECT CITY FROM CUSTOMER WHERE CUSTOMER_ID < 103 ORDER BY CUSTOMER_ID"),
            (std::vector<std::string>{"Porto", "Lyon"}));
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 101"), "Renamed");
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_OPERATION_PTR, nullptr, 0);

  // An add of one row: the bookmark is the keyset's new last row.
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  ids[0] = 900;
  idLength[0] = 0;
  std::strcpy(names[0], "Added");
  nameLength[0] = SQL_NTS;
  cityLength[0] = SQL_NULL_DATA;
  bookmarks[0] = 0;
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(bookmarks[0], 11);  // ten rows below 110, then this one
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 900"), "Added");
  ids[0] = 0;
  names[0][0] = '\0';
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(ids[0], 900);
  EXPECT_STREQ(names[0], "Added");
  // And the cursor scrolls to it.
  EXPECT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(ids[0], 900);
}

// The same through SQLBulkOperations by bookmark, row-wise, on rows of an
// earlier rowset.
TEST_F(Positioned, UpdateAndDeleteByBookmarkRowWise) {
  struct Row {
    SQLINTEGER bookmark;
    SQLLEN bookmarkLength;
    char name[31];
    SQLLEN nameLength;
  } rows[2] = {};
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLUSMALLINT statuses[2] = {};
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  Open(stmt_, "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 110 AND 115");
  SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, &rows[0].bookmark, sizeof rows[0].bookmark,
             &rows[0].bookmarkLength);
  SQLBindCol(stmt_, 1, SQL_C_CHAR, rows[0].name, sizeof rows[0].name, &rows[0].nameLength);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  // Rows 1 and 4 of the keyset, the first fetched a rowset ago.
  rows[0].bookmark = 1;
  rows[1].bookmark = 4;
  std::strcpy(rows[0].name, "First");
  std::strcpy(rows[1].name, "Fourth");
  rows[0].nameLength = rows[1].nameLength = SQL_NTS;
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(
      Column("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (110, 113) ORDER BY CUSTOMER_ID"),
      (std::vector<std::string>{"First", "Fourth"}));
  rows[0].bookmark = 2;
  rows[1].bookmark = 3;
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Column("SELECT CUSTOMER_ID FROM CUSTOMER WHERE CUSTOMER_ID BETWEEN 110 AND 115"),
            (std::vector<std::string>{"110", "113", "114", "115"}));
  // A bookmark outside the keyset, and the mark of an added row.
  for (const auto& [bookmark, native] : {std::pair{99, 11072}, std::pair{-3, 11088}}) {
    rows[0].bookmark = rows[1].bookmark = bookmark;
    EXPECT_EQ(SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK), SQL_ERROR);
    EXPECT_EQ(Native(stmt_), native) << bookmark;
  }
}

// Values sent at execution: an add whose name comes in two pieces and an
// update of a row's notes, each applied by the last SQLParamData.
TEST_F(Positioned, ValuesSentAtExecution) {
  Open(stmt_, "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID = 120");
  SQLINTEGER bookmark = 0, id = 0;
  char name[31] = "";
  SQLLEN markLength = 0, idLength = 0, nameLength = 0;
  SQLBindCol(stmt_, 0, SQL_C_VARBOOKMARK, &bookmark, sizeof bookmark, &markLength);
  SQLBindCol(stmt_, 1, SQL_C_SLONG, &id, 0, &idLength);
  SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);

  id = 950;
  idLength = 0;
  nameLength = SQL_LEN_DATA_AT_EXEC(0);
  ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA)
      << State(SQL_HANDLE_STMT, stmt_);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, static_cast<SQLPOINTER>(name));
  ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "In two ", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "pieces", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 950"), "In two pieces");
  EXPECT_EQ(bookmark, 2);
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS);
  EXPECT_EQ(id, 950);

  // An update of the row fetched, its value at execution; a fetch during
  // the sequence is refused and the sequence goes on.
  ASSERT_EQ(SQLFetchScroll(stmt_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  idLength = SQL_COLUMN_IGNORE;
  nameLength = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER) "Sent late", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 120"), "Sent late");
}

// An add the table refuses (a key already taken) leaves no record behind;
// the rows before it in the same call are kept.
TEST_F(Positioned, AnAddThatFailsLeavesNothing) {
  const std::string before = One("SELECT COUNT(*) FROM CUSTOMER");
  Open(stmt_, "SELECT CUSTOMER_ID, NAME FROM CUSTOMER");
  SQLINTEGER ids[2] = {960, 100};
  char names[2][31] = {"New", "Taken"};
  SQLLEN idLength[2] = {}, nameLength[2] = {SQL_NTS, SQL_NTS};
  SQLUSMALLINT statuses[2] = {};
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  SQLBindCol(stmt_, 1, SQL_C_SLONG, ids, 0, idLength);
  SQLBindCol(stmt_, 2, SQL_C_CHAR, names, sizeof names[0], nameLength);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_SUCCESS_WITH_INFO)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(One("SELECT COUNT(*) FROM CUSTOMER"), std::to_string(std::stoi(before) + 1));
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 100"), "Abbott & Sons");
  // Alone, the refused add is an error of the call.
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  ids[0] = 101;
  EXPECT_EQ(SQLBulkOperations(stmt_, SQL_ADD), SQL_ERROR);
  EXPECT_EQ(One("SELECT COUNT(*) FROM CUSTOMER"), std::to_string(std::stoi(before) + 1));
}

// What cannot change through a cursor, with the id it is refused with.
TEST_F(Positioned, RefusalsByCursorAndQuery) {
  const struct Case {
    const char* query;
    SQLULEN type, concurrency;
    SQLUSMALLINT operation;  // SQLSetPos, or 100 + a bulk operation
    SQLUSMALLINT lock;
    SQLINTEGER native;
  } cases[] = {
      {"SELECT NAME FROM CUSTOMER", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, SQL_UPDATE,
       SQL_LOCK_NO_CHANGE, 11075},
      {"SELECT NAME FROM CUSTOMER", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_READ_ONLY, SQL_DELETE,
       SQL_LOCK_NO_CHANGE, 11075},
      {"SELECT NAME FROM CUSTOMER", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY, 100 + SQL_ADD,
       0, 11084},
      {"SELECT NAME FROM CUSTOMER", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, SQL_UPDATE,
       SQL_LOCK_EXCLUSIVE, 11010},
      {"SELECT C.NAME, O.AMOUNT FROM CUSTOMER C, ORDERS O WHERE C.CUSTOMER_ID = O.CUSTOMER_ID",
       SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, SQL_UPDATE, SQL_LOCK_NO_CHANGE, 11010},
      {"SELECT C.NAME, O.AMOUNT FROM CUSTOMER C, ORDERS O WHERE C.CUSTOMER_ID = O.CUSTOMER_ID",
       SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 100 + SQL_ADD, 0, 11010},
      {"SELECT CUSTOMER_ID + 1, NAME FROM CUSTOMER", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK,
       SQL_UPDATE, SQL_LOCK_NO_CHANGE, 11076},
      {"SELECT COUNTRY, COUNT(*) FROM CUSTOMER GROUP BY COUNTRY", SQL_CURSOR_KEYSET_DRIVEN,
       SQL_CONCUR_LOCK, SQL_DELETE, SQL_LOCK_NO_CHANGE, 11003},
      // By bookmark needs a keyset.
      {"SELECT NAME FROM CUSTOMER", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK,
       100 + SQL_FETCH_BY_BOOKMARK, 0, 11084},
  };
  for (const Case& c : cases) {
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    Open(s, c.query, c.type, c.concurrency);
    // Every bound value is the string "x" (the second column's too).
    char text[2][31] = {"x", "x"};
    SQLLEN lengths[2] = {SQL_NTS, SQL_NTS};
    SQLBindCol(s, 1, SQL_C_CHAR, text[0], sizeof text[0], &lengths[0]);
    SQLBindCol(s, 2, SQL_C_CHAR, text[1], sizeof text[1], &lengths[1]);
    ASSERT_EQ(SQLFetch(s), SQL_SUCCESS) << c.query;
    std::strcpy(text[0], "x");
    std::strcpy(text[1], "x");
    lengths[0] = lengths[1] = SQL_NTS;
    const SQLRETURN rc = c.operation >= 100 ? SQLBulkOperations(s, c.operation - 100)
                                            : SQLSetPos(s, 1, c.operation, c.lock);
    EXPECT_EQ(rc, SQL_ERROR) << c.query << " / " << c.operation;
    EXPECT_EQ(Native(s), c.native) << c.query << " / " << c.operation;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  EXPECT_EQ(Column("SELECT COUNT(*) FROM CUSTOMER WHERE NAME = 'x'"),
            (std::vector<std::string>{"0"}));
}

// A connection without the right, or read-only, changes nothing through a
// cursor; the right to change a table is the searched statements'.
TEST_F(Positioned, RightsAndReadOnlyConnections) {
  SQLHSTMT admin = nullptr;
  SQLHDBC adminDbc = Connect("UID=ADMIN;PWD=");
  ASSERT_NE(adminDbc, nullptr);
  SQLAllocHandle(SQL_HANDLE_STMT, adminDbc, &admin);
  for (const char* statement :
       {"SP_ADDUSER 'BOB' 'bobpw'", "REVOKE UPDATE, DELETE, INSERT ON CUSTOMER FROM BOB"}) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(admin, (SQLCHAR*)statement, SQL_NTS)))
        << statement << ": " << State(SQL_HANDLE_STMT, admin);
    SQLFreeStmt(admin, SQL_CLOSE);
  }
  // SQLSetPos's refusal, and SQLBulkOperations'.
  const auto refused = [&](const std::string& keys, SQLINTEGER native, SQLINTEGER bulkNative) {
    SQLHDBC dbc = Connect(keys);
    ASSERT_NE(dbc, nullptr);
    for (const SQLUSMALLINT operation :
         {SQLUSMALLINT(SQL_UPDATE), SQLUSMALLINT(SQL_DELETE), SQLUSMALLINT(100 + SQL_ADD)}) {
      SQLHSTMT s = nullptr;
      SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
      Open(s, "SELECT CUSTOMER_ID, NAME FROM CUSTOMER WHERE CUSTOMER_ID = 125");
      SQLINTEGER id = 0;
      char name[31] = "";
      SQLLEN nameLength = 0;
      SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, nullptr);
      SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &nameLength);
      ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
      id = 970;
      std::strcpy(name, "Not allowed");
      nameLength = SQL_NTS;
      const SQLRETURN rc = operation >= 100 ? SQLBulkOperations(s, SQL_ADD)
                                            : SQLSetPos(s, 1, operation, SQL_LOCK_NO_CHANGE);
      EXPECT_EQ(rc, SQL_ERROR) << keys << " / " << operation;
      EXPECT_EQ(Native(s), operation >= 100 ? bulkNative : native) << keys << " / " << operation;
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  };
  refused("UID=BOB;PWD=bobpw", 11090, 11090);
  refused("ReadOnly=Yes", 11075, 11084);
  EXPECT_EQ(One("SELECT COUNT(*) FROM CUSTOMER WHERE CUSTOMER_ID IN (125, 970)"), "1");
  EXPECT_NE(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 125"), "Not allowed");
  // With the right, the same update goes through.
  ASSERT_TRUE(
      SQL_SUCCEEDED(SQLExecDirect(admin, (SQLCHAR*)"GRANT UPDATE ON CUSTOMER TO BOB", SQL_NTS)))
      << State(SQL_HANDLE_STMT, admin);
  SQLFreeHandle(SQL_HANDLE_STMT, admin);
  SQLDisconnect(adminDbc);
  SQLFreeHandle(SQL_HANDLE_DBC, adminDbc);
  other_ = Connect("UID=BOB;PWD=bobpw");
  ASSERT_NE(other_, nullptr);
  SQLHSTMT s = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, other_, &s);
  Open(s, "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 125");
  char name[31] = "";
  SQLLEN nameLength = 0;
  SQLBindCol(s, 1, SQL_C_CHAR, name, sizeof name, &nameLength);
  ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
  std::strcpy(name, "Bob was here");
  nameLength = SQL_NTS;
  EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 125"), "Bob was here");
}

// Rows another process changed or deleted after the fetch: the change is
// refused with 11074 and the other process's work stands.
TEST_F(Positioned, RowsChangedByAnotherProcessAreLeftAlone) {
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0);
  SQLUSMALLINT statuses[2] = {};
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, statuses, 0);
  Open(stmt_, "SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (126, 127) ORDER BY CUSTOMER_ID",
       SQL_CURSOR_FORWARD_ONLY);
  char names[2][31] = {};
  SQLLEN lengths[2] = {};
  SQLBindCol(stmt_, 1, SQL_C_CHAR, names, sizeof names[0], lengths);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(InOtherProcess("UPDATE CUSTOMER SET NAME = 'Theirs' WHERE CUSTOMER_ID = 126"), 0);
  ASSERT_EQ(InOtherProcess("DELETE FROM CUSTOMER WHERE CUSTOMER_ID = 127"), 0);
  std::strcpy(names[0], "Mine");
  std::strcpy(names[1], "Mine");
  lengths[0] = lengths[1] = SQL_NTS;
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(Native(stmt_), 11074);
  EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(Native(stmt_), 11074);
  EXPECT_EQ(statuses[1], SQL_ROW_DELETED);
  EXPECT_EQ(SQLSetPos(stmt_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(Native(stmt_), 11074);
  EXPECT_EQ(Column("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID IN (126, 127)"),
            (std::vector<std::string>{"Theirs"}));
  // Once refreshed, the row as it now is can be changed.
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_STREQ(names[0], "Theirs");
  std::strcpy(names[0], "Mine after all");
  lengths[0] = SQL_NTS;
  EXPECT_EQ(SQLSetPos(stmt_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(One("SELECT NAME FROM CUSTOMER WHERE CUSTOMER_ID = 126"), "Mine after all");
}

}  // namespace
