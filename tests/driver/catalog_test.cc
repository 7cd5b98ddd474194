// The catalog through unixODBC on a small database made with dftool: two
// tables whose names differ only where a pattern has "_", an index with a
// descending segment that ends in the record number, and a date and a
// decimal column. Each listing is read row by row with SQLGetData, under both
// the shown and the hidden record number, in ODBC 3 and ODBC 2 environments.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/made_database.h"
#include "tests/support/odbc_lab.h"

namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

constexpr const char* kNull = "<null>";

struct Lab {
  test_support::OdbcLab lab{"driver-catalog"};
  fs::path root = lab.root();
  std::string connect;
};

Lab* TheLab() {
  static Lab lab;
  static const bool ready = [] {
    Lab* l = &lab;
    const std::string driver = l->lab.driver();
    if (driver.empty() || !l->lab.ok()) return false;
    const fs::path db = l->root / "db";
    fs::create_directories(db);
    const std::vector<test_support::TableSource> tables = {
        {"TABLE CUST_A\nDISPLAY Customers A\nNUMBER 1\n"
         "FIELD CODE ASCII 4\nFIELD QTY NUMERIC 6.2\n"
         "FIELD SEEN DATE\n"
         "INDEX 1 CODE\nINDEX 2 QTY DESC, RECNUM\n",
         "", ""},
        // The description in the table code page (850): "Kunden \u00dcbersicht".
        {"TABLE CUSTXA\nDISPLAY Kunden \x9a"
         "bersicht\n"
         "NUMBER 2\nFIELD NAME ASCII 10\n"
         "INDEX 1 NAME, RECNUM\n",
         "", ""}};
    if (!test_support::MakeTables(DFTOOL_PATH, db.string(), tables).empty()) return false;
    l->lab.Use();
    l->connect = std::string("DRIVER=") + driver + ";DBQ=" + db.string();
    return true;
  }();
  return ready ? &lab : nullptr;
}

std::string State(SQLSMALLINT type, SQLHANDLE handle) {
  return test_support::StateOf(type, handle);
}

class Catalog : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(TheLab(), nullptr) << "DF_DRIVER_PATH not set or no database"; }
  void TearDown() override { Disconnect(); }

  void Connect(const char* extra = "", SQLINTEGER version = SQL_OV_ODBC3) {
    Disconnect();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(version)), 0),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    const std::string text = TheLab()->connect + extra;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << State(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void Disconnect() {
    if (stmt_ != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_ != nullptr) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_ != nullptr) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    stmt_ = dbc_ = env_ = nullptr;
  }

  std::vector<std::string> Names() {
    SQLSMALLINT count = 0;
    EXPECT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    std::vector<std::string> names;
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
      SQLCHAR name[64] = "";
      SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      SQLDescribeCol(stmt_, c, name, sizeof name, &length, &type, &size, &digits, &nullable);
      names.emplace_back(reinterpret_cast<char*>(name));
    }
    return names;
  }

  // Every row of the open result, each value read as text; the result is
  // closed afterwards.
  Rows Fetch(SQLRETURN opened) {
    EXPECT_EQ(opened, SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
    Rows rows;
    SQLSMALLINT count = 0;
    SQLNumResultCols(stmt_, &count);
    SQLRETURN rc;
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS) {
      Row row;
      for (SQLUSMALLINT c = 1; c <= count; ++c) {
        char value[300] = "";
        SQLLEN indicator = 0;
        EXPECT_EQ(SQLGetData(stmt_, c, SQL_C_CHAR, value, sizeof value, &indicator), SQL_SUCCESS)
            << State(SQL_HANDLE_STMT, stmt_);
        row.emplace_back(indicator == SQL_NULL_DATA ? kNull : value);
      }
      rows.push_back(row);
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << State(SQL_HANDLE_STMT, stmt_);
    EXPECT_EQ(SQLCloseCursor(stmt_), SQL_SUCCESS);
    return rows;
  }

  // The chosen columns (from 1) of every row.
  static Rows Pick(const Rows& rows, std::vector<int> columns) {
    Rows out;
    for (const Row& r : rows) {
      Row picked;
      for (int c : columns) picked.push_back(r.at(c - 1));
      out.push_back(picked);
    }
    return out;
  }

  SQLRETURN Tables(const char* table, const char* type = nullptr) {
    return SQLTables(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)table, table ? SQL_NTS : 0,
                     (SQLCHAR*)type, type ? SQL_NTS : 0);
  }
  SQLRETURN Columns(const char* table, const char* column) {
    return SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)table, SQL_NTS, (SQLCHAR*)column,
                      column ? SQL_NTS : 0);
  }
  SQLRETURN Statistics(const char* table, SQLUSMALLINT unique) {
    return SQLStatistics(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)table, SQL_NTS, unique,
                         SQL_QUICK);
  }

  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT stmt_ = nullptr;
};

TEST_F(Catalog, TablesByPatternAndType) {
  Connect();
  struct Case {
    const char* table;
    const char* type;
    bool metadataId;
    Rows names;
  } cases[] = {
      {nullptr, nullptr, false, {{"CUST_A"}, {"CUSTXA"}}},
      {"%", "'TABLE','VIEW'", false, {{"CUST_A"}, {"CUSTXA"}}},
      {"cust_a", nullptr, false, {{"CUST_A"}, {"CUSTXA"}}},  // "_" is any character
      {"CUST\\_A", nullptr, false, {{"CUST_A"}}},            // escaped, it is itself
      {"CUST_A", nullptr, true, {{"CUST_A"}}},               // a name, not a pattern
      {"C%", "VIEW", false, {}},
      {"NOSUCH", nullptr, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table ? c.table : "(null)") + " / " + (c.type ? c.type : ""));
    SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.metadataId)), 0);
    EXPECT_EQ(Pick(Fetch(Tables(c.table, c.type)), {3}), c.names);
  }
  SQLSetStmtAttr(stmt_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_FALSE), 0);
  EXPECT_EQ(Fetch(Tables("CUST\\_A")), (Rows{{kNull, kNull, "CUST_A", "TABLE", "Customers A"}}));
  // Descriptions are text of the table code page, converted like values.
  EXPECT_EQ(Pick(Fetch(Tables("CUSTXA")), {5}), (Rows{{"Kunden \u00dcbersicht"}}));
  // No catalogs and no schemas are listed.
  EXPECT_TRUE(Fetch(SQLTables(stmt_, (SQLCHAR*)SQL_ALL_CATALOGS, SQL_NTS, (SQLCHAR*)"", 0,
                              (SQLCHAR*)"", 0, nullptr, 0))
                  .empty());
  EXPECT_TRUE(Fetch(SQLTables(stmt_, (SQLCHAR*)"", 0, (SQLCHAR*)SQL_ALL_SCHEMAS, SQL_NTS,
                              (SQLCHAR*)"", 0, nullptr, 0))
                  .empty());
  // Table types only: one row without a table.
  EXPECT_EQ(Fetch(SQLTables(stmt_, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, (SQLCHAR*)"%",
                            SQL_NTS)),
            (Rows{{kNull, kNull, kNull, "TABLE", kNull}}));
}

TEST_F(Catalog, ColumnsDescribeTheFields) {
  Connect(";DisplayRecnum=No");
  const Rows rows = Fetch(Columns("CUST\\_A", "%"));
  // Name, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS,
  // NUM_PREC_RADIX, NULLABLE, COLUMN_DEF, SQL_DATA_TYPE, SQL_DATETIME_SUB,
  // CHAR_OCTET_LENGTH, ORDINAL_POSITION, IS_NULLABLE.
  EXPECT_EQ(Pick(rows, {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18}),
            (Rows{
                {"CUST_A", "CODE", "12", "VARCHAR", "4", "4", "0", kNull, "1", "NULL", "12", kNull,
                 "4", "1", "YES"},
                {"CUST_A", "QTY", "3", "DECIMAL", "8", "19", "2", "10", "0", "0", "3", kNull, kNull,
                 "2", "NO"},
                {"CUST_A", "SEEN", "91", "DATE", "10", "6", "0", kNull, "1", "NULL", "9", "1",
                 kNull, "3", "YES"},
            }));
  // Column patterns, table by table in list order.
  EXPECT_EQ(Pick(Fetch(Columns("CUST%", "%E%")), {3, 4}),
            (Rows{{"CUST_A", "CODE"}, {"CUST_A", "SEEN"}, {"CUSTXA", "NAME"}}));
  EXPECT_EQ(Pick(Fetch(Columns("%", "Q_Y")), {4}), (Rows{{"QTY"}}));
  EXPECT_TRUE(Fetch(Columns("NOSUCH", "%")).empty());

  Connect();  // the record number shown
  EXPECT_EQ(Pick(Fetch(Columns("CUSTXA", nullptr)), {4, 5, 11, 17, 18}),
            (Rows{{"RECORD_NUMBER", "4", "0", "1", "NO"}, {"NAME", "12", "1", "2", "YES"}}));
}

TEST_F(Catalog, StatisticsListIndexSegmentsInOrder) {
  struct Case {
    const char* extra;
    SQLUSMALLINT unique;
    Rows rows;  // NON_UNIQUE, INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC
  } cases[] = {
      {";DisplayRecnum=No",
       SQL_INDEX_UNIQUE,
       {{kNull, kNull, "0", kNull, kNull, kNull}, {"0", "INDEX1", "3", "1", "CODE", "A"}}},
      // An index ending in the hidden record number is unique only through
      // it: listed with all indexes, as not unique, without that segment.
      {";DisplayRecnum=No",
       SQL_INDEX_ALL,
       {{kNull, kNull, "0", kNull, kNull, kNull},
        {"0", "INDEX1", "3", "1", "CODE", "A"},
        {"1", "INDEX2", "3", "1", "QTY", "D"}}},
      {"",
       SQL_INDEX_UNIQUE,
       {{kNull, kNull, "0", kNull, kNull, kNull},
        {"0", "INDEX0", "3", "1", "RECORD_NUMBER", "A"},
        {"0", "INDEX1", "3", "1", "CODE", "A"},
        {"0", "INDEX2", "3", "1", "QTY", "D"},
        {"0", "INDEX2", "3", "2", "RECORD_NUMBER", "A"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.extra) + " unique " + std::to_string(c.unique));
    Connect(c.extra);
    const Rows rows = Fetch(Statistics("CUST_A", c.unique));
    EXPECT_EQ(Pick(rows, {4, 6, 7, 8, 9, 10}), c.rows);
    for (const Row& r : rows) EXPECT_EQ(r[2], "CUST_A");
  }
  // A table that does not exist: an empty result, not an error.
  EXPECT_TRUE(Fetch(Statistics("NOSUCH", SQL_INDEX_ALL)).empty());
  EXPECT_EQ(Statistics("CUST_A", 7), SQL_ERROR);
}

TEST_F(Catalog, KeysAreTheRecordNumber) {
  Connect();
  EXPECT_EQ(Fetch(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUSTXA", SQL_NTS)),
            (Rows{{kNull, kNull, "CUSTXA", "RECORD_NUMBER", "1", "INDEX0"}}));
  EXPECT_EQ(Fetch(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                    (SQLCHAR*)"CUSTXA", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)),
            (Rows{{"2", "RECORD_NUMBER", "4", "INTEGER", "10", "4", "0", "0"}}));
  EXPECT_TRUE(Fetch(SQLSpecialColumns(stmt_, SQL_ROWVER, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUSTXA",
                                      SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE))
                  .empty());
  // No relationships are kept; the result has the columns ODBC 3 defines.
  ASSERT_EQ(SQLForeignKeys(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUSTXA", SQL_NTS, nullptr, 0,
                           nullptr, 0, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(Names().size(), 14u);
  EXPECT_TRUE(Fetch(SQL_SUCCESS).empty());
  // With the record number hidden: the first index unique on its own
  // columns; an index ending in the hidden record number is not one.
  Connect(";DisplayRecnum=No");
  EXPECT_EQ(Fetch(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUST_A", SQL_NTS)),
            (Rows{{kNull, kNull, "CUST_A", "CODE", "1", "INDEX1"}}));
  EXPECT_EQ(
      Pick(Fetch(SQLSpecialColumns(stmt_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0,
                                   (SQLCHAR*)"CUST_A", SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE)),
           {2}),
      (Rows{{"CODE"}}));
}

// No procedures are kept: empty listings with ODBC's columns. Privileges
// are the security file's rights as they are now, by right and user.
TEST_F(Catalog, ProceduresAreNoneAndPrivilegesAreTheRights) {
  Connect(";UID=ADMIN");
  ASSERT_EQ(SQLProcedures(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Names().size(), 8u);
  EXPECT_TRUE(Fetch(SQL_SUCCESS).empty());
  ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS,
                                (SQLCHAR*)"%", SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(Names().size(), 19u);
  EXPECT_TRUE(Fetch(SQL_SUCCESS).empty());

  for (const char* text : {"SP_ADDUSER 'BOB' 'bobpw'", "REVOKE SELECT ON CUST_A FROM BOB"}) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)text, SQL_NTS)))
        << text << State(SQL_HANDLE_STMT, stmt_);
    SQLFreeStmt(stmt_, SQL_CLOSE);
  }
  // TABLE_NAME, GRANTOR, GRANTEE, PRIVILEGE, IS_GRANTABLE.
  EXPECT_EQ(
      Pick(Fetch(SQLTablePrivileges(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUST\\_A", SQL_NTS)),
           {3, 4, 5, 6, 7}),
      (Rows{{"CUST_A", kNull, "", "DELETE", "NO"},
            {"CUST_A", kNull, "ADMIN", "DELETE", "YES"},
            {"CUST_A", kNull, "BOB", "DELETE", "NO"},
            {"CUST_A", kNull, "", "INSERT", "NO"},
            {"CUST_A", kNull, "ADMIN", "INSERT", "YES"},
            {"CUST_A", kNull, "BOB", "INSERT", "NO"},
            {"CUST_A", kNull, "", "SELECT", "NO"},
            {"CUST_A", kNull, "ADMIN", "SELECT", "YES"},
            {"CUST_A", kNull, "", "UPDATE", "NO"},
            {"CUST_A", kNull, "ADMIN", "UPDATE", "YES"},
            {"CUST_A", kNull, "BOB", "UPDATE", "NO"}}));
  // COLUMN_NAME, GRANTEE, PRIVILEGE.
  EXPECT_EQ(Pick(Fetch(SQLColumnPrivileges(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"CUST_A",
                                           SQL_NTS, (SQLCHAR*)"CODE", SQL_NTS)),
                 {4, 6, 7}),
            (Rows{{"CODE", "", "INSERT"},
                  {"CODE", "ADMIN", "INSERT"},
                  {"CODE", "BOB", "INSERT"},
                  {"CODE", "", "SELECT"},
                  {"CODE", "ADMIN", "SELECT"},
                  {"CODE", "", "UPDATE"},
                  {"CODE", "ADMIN", "UPDATE"},
                  {"CODE", "BOB", "UPDATE"}}));
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt_, (SQLCHAR*)"SP_DROPUSER 'BOB'", SQL_NTS)));
  SQLFreeStmt(stmt_, SQL_CLOSE);
}

TEST_F(Catalog, TypeInfoInTypeOrder) {
  Connect();
  EXPECT_EQ(Pick(Fetch(SQLGetTypeInfo(stmt_, SQL_ALL_TYPES)), {1, 2}), (Rows{{"BIT", "-7"},
                                                                             {"LONGVARCHAR", "-1"},
                                                                             {"CHAR", "1"},
                                                                             {"DECIMAL", "3"},
                                                                             {"INTEGER", "4"},
                                                                             {"DATE", "91"},
                                                                             {"VARCHAR", "12"}}));
  EXPECT_EQ(Fetch(SQLGetTypeInfo(stmt_, SQL_TYPE_DATE)),
            (Rows{{"DATE", "91", "10", kNull, kNull, kNull, "1", "0", "3", kNull, "0", kNull,
                   "DATE", kNull, kNull, "9", "1", kNull, kNull}}));
  EXPECT_EQ(Pick(Fetch(SQLGetTypeInfo(stmt_, SQL_VARCHAR)), {1, 3, 4, 6, 8}),
            (Rows{{"VARCHAR", "16384", "'", "max length", "1"}}));
  // A type the driver does not offer gives no rows.
  EXPECT_TRUE(Fetch(SQLGetTypeInfo(stmt_, SQL_WVARCHAR)).empty());
  // DATA_TYPE may be negative, so it is read as signed.
  ASSERT_EQ(SQLGetTypeInfo(stmt_, SQL_BIT), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLGetData(stmt_, 2, SQL_C_DEFAULT, &type, sizeof type, nullptr), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_BIT);
  SQLCloseCursor(stmt_);

  Connect("", SQL_OV_ODBC2);
  EXPECT_EQ(Pick(Fetch(SQLGetTypeInfo(stmt_, SQL_DATE)), {1, 2}), (Rows{{"DATE", "9"}}));
}

// Column names as ODBC 3 and ODBC 2 applications and the catalog statements
// know them.
TEST_F(Catalog, ColumnNamesByCaller) {
  Connect();
  ASSERT_EQ(Columns("CUSTXA", "%"), SQL_SUCCESS);
  std::vector<std::string> names = Names();
  EXPECT_EQ(names.front(), "TABLE_CAT");
  EXPECT_EQ(names.at(6), "COLUMN_SIZE");
  SQLCloseCursor(stmt_);
  ASSERT_EQ(Statistics("CUSTXA", SQL_INDEX_ALL), SQL_SUCCESS);
  EXPECT_EQ(Names().at(9), "ASC_OR_DESC");
  SQLCloseCursor(stmt_);

  // Prepared, a catalog statement is described before it runs.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SP_COLUMNS CUSTXA", SQL_NTS), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  names = Names();
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names.front(), "QUALIFIERNAME");
  EXPECT_EQ(names.at(6), "PRECISION");
  EXPECT_EQ(Pick(Fetch(SQLExecute(stmt_)), {3, 4}),
            (Rows{{"CUSTXA", "RECORD_NUMBER"}, {"CUSTXA", "NAME"}}));
  EXPECT_EQ(Names().front(), "QUALIFIERNAME");  // still prepared

  struct Case {
    const char* text;
    Rows rows;
  } statements[] = {
      {"SP_TABLES", {{"CUST_A"}, {"CUSTXA"}}},
      {"SP_PRIMARYKEYS CUSTXA", {{"RECORD_NUMBER"}}},
      {"SP_SPECIALCOLUMNS CUSTXA BEST_ROWID", {{"4"}}},
      {"SP_SPECIALCOLUMNS CUSTXA ROWVER", {}},
  };
  for (const Case& c : statements) {
    SCOPED_TRACE(c.text);
    const Rows rows = Fetch(SQLExecDirect(stmt_, (SQLCHAR*)c.text, SQL_NTS));
    const int column = std::string(c.text).rfind("SP_SPECIAL", 0) == 0 ? 3
                       : std::string(c.text) == "SP_TABLES"            ? 3
                                                                       : 4;
    EXPECT_EQ(Pick(rows, {column}), c.rows);
  }

  Connect("", SQL_OV_ODBC2);
  ASSERT_EQ(Tables("%"), SQL_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::string>{"TABLE_QUALIFIER", "TABLE_OWNER", "TABLE_NAME",
                                               "TABLE_TYPE", "REMARKS"}));
  SQLCloseCursor(stmt_);
  ASSERT_EQ(Statistics("CUSTXA", SQL_INDEX_ALL), SQL_SUCCESS);
  EXPECT_EQ(Names().at(7), "SEQ_IN_INDEX");
  SQLCloseCursor(stmt_);
}

// The states of a catalog result and its use of the shared fetch paths.
TEST_F(Catalog, ResultStates) {
  Connect();
  ASSERT_EQ(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT NAME FROM CUSTXA", SQL_NTS), SQL_SUCCESS)
      << State(SQL_HANDLE_STMT, stmt_);
  EXPECT_EQ(Tables("%"), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "24000");
  // (The Driver Manager takes the failed call as leaving no cursor, so
  // SQLCloseCursor would not reach the driver.)
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);

  ASSERT_EQ(Tables("%"), SQL_SUCCESS) << State(SQL_HANDLE_STMT, stmt_);
  char value[64] = "";
  SQLLEN indicator = 0;
  EXPECT_EQ(SQLGetData(stmt_, 3, SQL_C_CHAR, value, sizeof value, &indicator), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "24000");
  // Bound columns, a value cut to its buffer, a column beyond the result.
  char name[4] = "";
  SQLLEN nameLength = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name, &nameLength), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "CUS");
  EXPECT_EQ(nameLength, 6);
  EXPECT_EQ(SQLGetData(stmt_, 6, SQL_C_CHAR, value, sizeof value, &indicator), SQL_ERROR);
  EXPECT_EQ(State(SQL_HANDLE_STMT, stmt_).substr(0, 5), "07009");
  EXPECT_EQ(SQLFetch(stmt_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLCloseCursor(stmt_);

  // The statement takes a query again.
  EXPECT_EQ(Fetch(SQLExecDirect(stmt_, (SQLCHAR*)"SELECT NAME FROM CUSTXA", SQL_NTS)), Rows{});

  EXPECT_EQ(Fetch(SQLProcedures(stmt_, nullptr, 0, nullptr, 0, nullptr, 0)), Rows{});
}

}  // namespace
