// Block cursors through the Driver Manager: rows fetched a rowset at a time
// (column-wise and row-wise, with binding offsets, row statuses and guard
// bytes after every buffer) against the same query fetched row by row, the
// rowset moves of a keyset-driven cursor, SQLExtendedFetch's rowset, and
// SQLGetData after a block fetch. Ends with `dftool check` of the database.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/odbc_lab.h"

namespace {

using test_support::StateOf;

constexpr int kRows = 2500;
constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

struct Lab {
  test_support::OdbcLab lab{"driver-block"};
  std::string connect;
  bool ready = false;
};

// The lab's database: one table of kRows rows whose names grow from 6 to 9
// characters and whose dates are empty on every seventh row.
Lab* TheLab() {
  static Lab lab;
  static const bool made = [] {
    Lab* l = &lab;
    if (l->lab.driver().empty() || !l->lab.ok()) return false;
    const std::string db = l->lab.db();
    std::ofstream(l->lab.root() + "/items.def") << "TABLE ITEMS\nROOT items\nNUMBER 1\n"
                                                   "MAXRECORDS 10000\n"
                                                   "FIELD ID NUMERIC 6.0\n"
                                                   "FIELD NAME ASCII 12\n"
                                                   "FIELD SINCE DATE\n"
                                                   "INDEX 1 ID\n";
    std::ofstream(l->lab.root() + "/log.def") << "TABLE LOG\nROOT log\nNUMBER 2\n"
                                                 "MAXRECORDS 100000\n"
                                                 "FIELD ID NUMERIC 6.0\n"
                                                 "FIELD NAME ASCII 12\n"
                                                 "INDEX 1 ID\n";
    {
      std::ofstream csv(l->lab.root() + "/items.csv");
      csv << "ID,NAME,SINCE\n";
      for (int i = 1; i <= kRows; ++i) {
        csv << i << ",item-" << i << ",";
        if (i % 7 != 0) csv << "2020-01-" << (i % 28 + 1 < 10 ? "0" : "") << (i % 28 + 1);
        csv << "\n";
      }
    }
    const std::string tool = std::string("'") + DFTOOL_PATH + "' ";
    const std::string make =
        "mkdir -p '" + db + "' && " + tool + "create '" + db + "' '" + l->lab.root() +
        "/items.def' >/dev/null && " + tool + "create '" + db + "' '" + l->lab.root() +
        "/log.def' >/dev/null && " + tool + "import '" + db + "' ITEMS '" + l->lab.root() +
        "/items.csv' >/dev/null && " + tool + "collate '" + db + "' >/dev/null";
    if (std::system(make.c_str()) != 0) return false;
    l->lab.Use();
    l->connect = l->lab.ByPath();
    return true;
  }();
  return made ? &lab : nullptr;
}

// One row as the application sees it: the values and indicators of the
// three columns and the row's status.
struct Seen {
  SQLINTEGER id;
  std::string name;
  SQLLEN nameInd;
  std::string since;
  SQLLEN sinceInd;
  SQLUSMALLINT status;
  bool operator==(const Seen&) const = default;
};

// The name buffer holds 8 characters: names of 9 are cut.
constexpr SQLLEN kNameSize = 9;
constexpr SQLLEN kSinceSize = 11;

class BlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(TheLab(), nullptr) << "DF_DRIVER_PATH not set, or the database not made";
    ASSERT_TRUE(SQL_SUCCEEDED(c_.Connect(TheLab()->connect))) << StateOf(SQL_HANDLE_DBC, c_.dbc);
    stmt_ = c_.stmt;
  }
  void TearDown() override {
    const std::string check =
        std::string("'") + DFTOOL_PATH + "' check '" + TheLab()->lab.db() + "' >/dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0);
  }

  void Open(SQLULEN cursorType, const char* text = "SELECT ID, NAME, SINCE FROM ITEMS") {
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursorType, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)text, SQL_NTS), SQL_SUCCESS)
        << StateOf(SQL_HANDLE_STMT, stmt_);
  }

  // The query's rows fetched one at a time.
  std::vector<Seen> RowByRow() {
    Open(SQL_CURSOR_FORWARD_ONLY);
    Seen s{};
    char name[kNameSize];
    char since[kSinceSize];
    SQLUSMALLINT status = 0;
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, &status, 0);
    SQLBindCol(stmt_, 1, SQL_C_SLONG, &s.id, 0, nullptr);
    SQLBindCol(stmt_, 2, SQL_C_CHAR, name, sizeof name, &s.nameInd);
    SQLBindCol(stmt_, 3, SQL_C_CHAR, since, sizeof since, &s.sinceInd);
    std::vector<Seen> rows;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt_))) {
      s.name = s.nameInd == SQL_NULL_DATA ? "" : name;
      s.since = s.sinceInd == SQL_NULL_DATA ? "" : since;
      s.status = status;
      rows.push_back(s);
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
    return rows;
  }

  test_support::Connection c_;
  SQLHSTMT stmt_ = nullptr;
};

// A buffer of `count` elements of `size` bytes followed by guard bytes.
struct Guarded {
  Guarded(size_t count, size_t size) : bytes(count * size + kGuardBytes, 0), used(count * size) {
    std::memset(bytes.data() + used, kGuard, kGuardBytes);
  }
  void* data() { return bytes.data(); }
  bool intact() const {
    for (size_t i = used; i < bytes.size(); ++i) {
      if (bytes[i] != kGuard) return false;
    }
    return true;
  }
  std::vector<unsigned char> bytes;
  size_t used;
};

TEST_F(BlockTest, ColumnWiseBlocksMatchRowByRow) {
  const std::vector<Seen> expected = RowByRow();
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(expected[998].status, SQL_ROW_SUCCESS);  // "item-999" fits, "item-1000" is cut
  EXPECT_EQ(expected[999].status, SQL_ROW_SUCCESS_WITH_INFO);
  EXPECT_EQ(expected[999].nameInd, 9);

  for (SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN}) {
    SCOPED_TRACE(cursor);
    constexpr SQLULEN kBlock = 1000;
    Guarded ids(kBlock, sizeof(SQLINTEGER)), names(kBlock, kNameSize),
        nameInd(kBlock, sizeof(SQLLEN)), since(kBlock, kSinceSize),
        sinceInd(kBlock, sizeof(SQLLEN)), status(kBlock, sizeof(SQLUSMALLINT));
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kBlock, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    Open(cursor);
    SQLBindCol(stmt_, 1, SQL_C_SLONG, ids.data(), 0, nullptr);
    SQLBindCol(stmt_, 2, SQL_C_CHAR, names.data(), kNameSize, (SQLLEN*)nameInd.data());
    SQLBindCol(stmt_, 3, SQL_C_CHAR, since.data(), kSinceSize, (SQLLEN*)sinceInd.data());
    std::vector<Seen> got;
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(stmt_))) {
      ASSERT_TRUE(ids.intact() && names.intact() && nameInd.intact() && since.intact() &&
                  sinceInd.intact() && status.intact());
      ASSERT_LE(fetched, kBlock);
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);  // every block holds a cut name
      for (SQLULEN r = 0; r < kBlock; ++r) {
        const SQLUSMALLINT st = reinterpret_cast<SQLUSMALLINT*>(status.data())[r];
        if (r >= fetched) {
          EXPECT_EQ(st, SQL_ROW_NOROW);
          continue;
        }
        Seen s{};
        s.id = reinterpret_cast<SQLINTEGER*>(ids.data())[r];
        s.nameInd = reinterpret_cast<SQLLEN*>(nameInd.data())[r];
        s.sinceInd = reinterpret_cast<SQLLEN*>(sinceInd.data())[r];
        s.name =
            s.nameInd == SQL_NULL_DATA ? "" : reinterpret_cast<char*>(names.data()) + r * kNameSize;
        s.since = s.sinceInd == SQL_NULL_DATA
                      ? ""
                      : reinterpret_cast<char*>(since.data()) + r * kSinceSize;
        s.status = st;
        got.push_back(s);
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << StateOf(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(fetched, 0u);
    EXPECT_TRUE(got == expected);
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
  }
}

// Row-wise binding moved by a binding offset; the keyset-driven cursor's
// rowsets in every direction; SQLGetData reads the rowset's first row, or
// the row SQLSetPos(SQL_POSITION) chose.
TEST_F(BlockTest, RowWiseRowsetsScrollAndGetDataReadsTheFirstRow) {
  const std::vector<Seen> expected = RowByRow();
  struct Row {
    SQLINTEGER id;
    char name[kNameSize];
    SQLLEN nameInd;
    char since[kSinceSize];
    SQLLEN sinceInd;
  };
  constexpr SQLULEN kBlock = 1000;
  // One spare row in front: the offset moves every buffer by one row.
  Guarded rows(kBlock + 1, sizeof(Row)), status(kBlock, sizeof(SQLUSMALLINT));
  Row* base = reinterpret_cast<Row*>(rows.data());
  SQLLEN offset = sizeof(Row);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)kBlock, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  Open(SQL_CURSOR_KEYSET_DRIVEN);
  SQLBindCol(stmt_, 1, SQL_C_SLONG, &base[0].id, 0, nullptr);
  SQLBindCol(stmt_, 2, SQL_C_CHAR, base[0].name, kNameSize, &base[0].nameInd);
  SQLBindCol(stmt_, 3, SQL_C_CHAR, base[0].since, kSinceSize, &base[0].sinceInd);
  const SQLUSMALLINT* st = reinterpret_cast<SQLUSMALLINT*>(status.data());

  // Orientation, offset: the first row of the rowset (0: no data) and its rows.
  struct Move {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int first;
    SQLULEN rows;
  } moves[] = {
      {SQL_FETCH_NEXT, 0, 1, 1000},          {SQL_FETCH_NEXT, 0, 1001, 1000},
      {SQL_FETCH_NEXT, 0, 2001, 500},        {SQL_FETCH_NEXT, 0, 0, 0},
      {SQL_FETCH_PRIOR, 0, 1501, 1000},      {SQL_FETCH_PRIOR, 0, 501, 1000},
      {SQL_FETCH_PRIOR, 0, 1, 1000},         {SQL_FETCH_PRIOR, 0, 0, 0},
      {SQL_FETCH_RELATIVE, 5, 5, 1000},      {SQL_FETCH_RELATIVE, -4, 1, 1000},
      {SQL_FETCH_LAST, 0, 1501, 1000},       {SQL_FETCH_ABSOLUTE, -10, 2491, 10},
      {SQL_FETCH_ABSOLUTE, 2000, 2000, 501}, {SQL_FETCH_FIRST, 0, 1, 1000},
      {SQL_FETCH_ABSOLUTE, 2501, 0, 0},      {SQL_FETCH_ABSOLUTE, 0, 0, 0},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(std::to_string(m.orientation) + " " + std::to_string(m.offset));
    const SQLRETURN rc = SQLFetchScroll(stmt_, m.orientation, m.offset);
    ASSERT_TRUE(rows.intact() && status.intact());
    if (m.first == 0) {
      EXPECT_EQ(rc, SQL_NO_DATA);
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << StateOf(SQL_HANDLE_STMT, stmt_);
    ASSERT_EQ(fetched, m.rows);
    for (SQLULEN r = 0; r < m.rows; ++r) {
      const Seen& e = expected[m.first - 1 + r];
      const Row& g = base[1 + r];
      ASSERT_EQ(g.id, e.id);
      ASSERT_EQ(g.nameInd, e.nameInd);
      ASSERT_EQ(std::string(g.name), e.name);
      ASSERT_EQ(g.sinceInd, e.sinceInd);
      ASSERT_EQ(st[r], e.status);
    }
    for (SQLULEN r = m.rows; r < kBlock; ++r) ASSERT_EQ(st[r], SQL_ROW_NOROW);
    // SQLGetData reads the first row of the rowset, the bookmark included.
    SQLINTEGER id = 0;
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id, expected[m.first - 1].id);
    // SQLSetPos(SQL_POSITION) chooses another; beyond the rowset is HY107.
    ASSERT_EQ(SQLSetPos(stmt_, m.rows, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id, expected[m.first - 1 + m.rows - 1].id);
    EXPECT_EQ(SQLSetPos(stmt_, m.rows + 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  }
}

// SQLExtendedFetch fills SQL_ROWSET_SIZE rows into its own count and
// statuses; a forward-only cursor's rowset is read as it comes, and
// SQLGetData then reads only the row the query stands on.
TEST_F(BlockTest, ExtendedFetchRowsetAndForwardOnlyGetData) {
  constexpr SQLULEN kBlock = 300;
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, kBlock), SQL_SUCCESS);
  Guarded ids(kBlock, sizeof(SQLINTEGER)), status(kBlock, sizeof(SQLUSMALLINT));
  Open(SQL_CURSOR_FORWARD_ONLY);
  SQLBindCol(stmt_, 1, SQL_C_SLONG, ids.data(), 0, nullptr);
  SQLULEN count = 0;
  SQLINTEGER next = 1;
  SQLRETURN rc;
  while ((rc = SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &count,
                                reinterpret_cast<SQLUSMALLINT*>(status.data()))) == SQL_SUCCESS) {
    ASSERT_TRUE(ids.intact() && status.intact());
    for (SQLULEN r = 0; r < count; ++r) {
      ASSERT_EQ(reinterpret_cast<SQLINTEGER*>(ids.data())[r], next++);
    }
    SQLINTEGER id = 0;
    EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(test_support::DiagOf(SQL_HANDLE_STMT, stmt_).state, "HY109");
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << StateOf(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(next, kRows + 1);
  // A rowset of one row is read as before.
  SQLFreeStmt(stmt_, SQL_CLOSE);
  ASSERT_EQ(SQLSetStmtOption(stmt_, SQL_ROWSET_SIZE, 1), SQL_SUCCESS);
  Open(SQL_CURSOR_FORWARD_ONLY, "SELECT ID FROM ITEMS WHERE ID = 42");
  ASSERT_EQ(SQLExtendedFetch(stmt_, SQL_FETCH_NEXT, 0, &count,
                             reinterpret_cast<SQLUSMALLINT*>(status.data())),
            SQL_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(reinterpret_cast<SQLINTEGER*>(ids.data())[0], 42);
}

// How many rows of LOG a query counts.
SQLINTEGER Count(SQLHDBC dbc, const char* where = "") {
  SQLHSTMT stmt = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  const std::string text = std::string("SELECT COUNT(*) FROM LOG") + where;
  SQLINTEGER n = -1;
  if (SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)text.c_str(), SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(stmt))) {
    SQLGetData(stmt, 1, SQL_C_SLONG, &n, 0, nullptr);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return n;
}

// Arrays of parameters: an INSERT, UPDATE or DELETE runs once per set; a
// set that fails (a duplicate key) gets its status and the diagnostic with
// its number while the others go on; ignored sets run nothing; auto-commit
// keeps every good set, a transaction rolled back none.
TEST_F(BlockTest, ParameterArraysRunEverySet) {
  constexpr SQLULEN kSets = 10;
  SQLINTEGER ids[kSets];
  char names[kSets][12];
  SQLLEN nameInd[kSets];
  SQLUSMALLINT status[kSets];
  SQLUSMALLINT operation[kSets];
  SQLULEN processed = 0;
  for (SQLULEN i = 0; i < kSets; ++i) {
    ids[i] = static_cast<SQLINTEGER>(100 + i);
    std::snprintf(names[i], sizeof names[i], "set-%d", static_cast<int>(i + 1));
    nameInd[i] = SQL_NTS;
    operation[i] = SQL_PARAM_PROCEED;
  }
  ids[4] = 101;  // the fifth set repeats the second's key
  operation[6] = SQL_PARAM_IGNORE;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kSets, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, operation, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO LOG (ID, NAME) VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS);
  SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, names, 12, nameInd);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS_WITH_INFO);
  SQLLEN row = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(row, 5);
  EXPECT_EQ(processed, kSets);
  for (SQLULEN i = 0; i < kSets; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status[i], i == 4 ? SQL_PARAM_ERROR : i == 6 ? SQL_PARAM_UNUSED : SQL_PARAM_SUCCESS);
  }
  SQLLEN rows = 0;
  SQLRowCount(stmt_, &rows);
  EXPECT_EQ(rows, 8);
  EXPECT_EQ(Count(c_.dbc), 8);
  EXPECT_EQ(Count(c_.dbc, " WHERE NAME = 'set-2'"), 1);

  // Row-wise sets in a transaction: rolled back, none stays; an UPDATE and
  // a DELETE count the rows of every set.
  ASSERT_EQ(SQLSetConnectAttr(c_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0),
            SQL_SUCCESS);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_OPERATION_PTR, nullptr, 0);
  struct Set {
    SQLINTEGER id;
    char name[12];
    SQLLEN nameInd;
  } sets[3] = {{200, "a", SQL_NTS}, {201, "b", SQL_NTS}, {202, "c", SQL_NTS}};
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Set), 0),
            SQL_SUCCESS);
  SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &sets[0].id, 0,
                   nullptr);
  SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, sets[0].name, 12,
                   &sets[0].nameInd);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << StateOf(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Count(c_.dbc), 11);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(Count(c_.dbc), 8);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << StateOf(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Count(c_.dbc), 11);

  // UPDATE LOG SET NAME = ? WHERE ID >= ?: the sets change 3 + 1 + 0 rows.
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  Set updates[3] = {{200, "x", SQL_NTS}, {202, "y", SQL_NTS}, {900, "z", SQL_NTS}};
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"UPDATE LOG SET NAME = ? WHERE ID >= ?", SQL_NTS),
            SQL_SUCCESS);
  SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, updates[0].name, 12,
                   &updates[0].nameInd);
  SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &updates[0].id, 0,
                   nullptr);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << StateOf(SQL_HANDLE_STMT, stmt_);
  SQLRowCount(stmt_, &rows);
  EXPECT_EQ(rows, 4);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
  // DELETE ... WHERE ID >= ? AND NAME <> ?: 200 "x", 201 "x" and 202 "y" are there.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"DELETE FROM LOG WHERE ID >= ? AND NAME <> ?", SQL_NTS),
            SQL_SUCCESS);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &updates[0].id, 0,
                   nullptr);
  SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, updates[0].name, 12,
                   &updates[0].nameInd);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << StateOf(SQL_HANDLE_STMT, stmt_);
  SQLRowCount(stmt_, &rows);
  EXPECT_EQ(rows, 1);  // 202 (named "y") by the first set, none by the others
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, c_.dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(Count(c_.dbc), 10);

  // A query takes one set of parameters only.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT ID FROM LOG WHERE ID = ?", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(test_support::DiagOf(SQL_HANDLE_STMT, stmt_).state, "HYC00");
  SQLSetConnectAttr(c_.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
}

// Every parameter set and every row of a rowset that failed or warned has
// its own diagnostic record, in order, with its row number (and the
// parameter or column at fault when one was); SQLError reads them one after
// the other.
TEST_F(BlockTest, EverySetAndRowHasItsDiagnosticRecord) {
  struct Record {
    std::string state;
    SQLLEN row;
    SQLINTEGER column;
    bool operator==(const Record&) const = default;
  };
  auto records = [&] {
    std::vector<Record> out;
    SQLINTEGER count = -1;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_NUMBER, &count, 0, nullptr),
              SQL_SUCCESS);
    for (SQLSMALLINT i = 1;; ++i) {
      SQLCHAR state[6] = "";
      if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, i, state, nullptr, nullptr, 0, nullptr) !=
          SQL_SUCCESS)
        break;
      Record r{reinterpret_cast<char*>(state), 0, 0};
      SQLGetDiagField(SQL_HANDLE_STMT, stmt_, i, SQL_DIAG_ROW_NUMBER, &r.row, 0, nullptr);
      SQLGetDiagField(SQL_HANDLE_STMT, stmt_, i, SQL_DIAG_COLUMN_NUMBER, &r.column, 0, nullptr);
      out.push_back(r);
    }
    EXPECT_EQ(count, static_cast<SQLINTEGER>(out.size()));
    return out;
  };

  // A rowset of ten rows whose last five names (of nine characters) are
  // cut: a record each, rows 6 to 10, column 2.
  Open(SQL_CURSOR_FORWARD_ONLY, "SELECT ID, NAME FROM ITEMS WHERE ID BETWEEN 995 AND 1004");
  SQLINTEGER id[10];
  char name[10][kNameSize];
  SQLLEN ind[10];
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)10, 0), SQL_SUCCESS);
  SQLBindCol(stmt_, 1, SQL_C_SLONG, id, 0, nullptr);
  SQLBindCol(stmt_, 2, SQL_C_CHAR, name, kNameSize, ind);
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);
  std::vector<Record> expected;
  for (SQLLEN row = 6; row <= 10; ++row) expected.push_back(Record{"01004", row, 2});
  EXPECT_EQ(records(), expected);
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLSetStmtAttr(stmt_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);

  // Four sets: the second's ID is no number, the third repeats the first's.
  char ids[4][8] = {"300", "x1", "300", "301"};
  SQLLEN idInd[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  char names[4][12] = {"a", "b", "c", "d"};
  SQLLEN nameInd[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT status[4] = {};
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO LOG (ID, NAME) VALUES (?, ?)", SQL_NTS),
            SQL_SUCCESS);
  SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, ids, 8, idInd);
  SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, names, 12, nameInd);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 4),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_ERROR,
                                       SQL_PARAM_SUCCESS}));
  const std::vector<Record> sets = records();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0].row, 2);
  EXPECT_EQ(sets[0].column, 1);
  EXPECT_EQ(sets[0].state, "22018");  // no number
  EXPECT_EQ(sets[1], (Record{"23000", 3, SQL_COLUMN_NUMBER_UNKNOWN}));
  // SQLError hands out each once (the Driver Manager ranks them by state).
  std::vector<std::string> handed;
  for (size_t i = 0; i < sets.size(); ++i) {
    SQLCHAR state[6] = "";
    ASSERT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_, state, nullptr, nullptr, 0, nullptr),
              SQL_SUCCESS);
    handed.push_back(reinterpret_cast<char*>(state));
  }
  std::sort(handed.begin(), handed.end());
  EXPECT_EQ(handed, (std::vector<std::string>{"22018", "23000"}));
  EXPECT_EQ(SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, stmt_, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_NO_DATA);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  EXPECT_EQ(Count(c_.dbc, " WHERE ID >= 300"), 2);
}

}  // namespace
