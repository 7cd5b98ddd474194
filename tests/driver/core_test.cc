// The driver core from the inside: the string routines, diagnostics with
// arguments and stored lines, the release rules that act on descriptor
// records, open results and the storage session behind them, and the
// catalogue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "odbc/odbc.h"
#include "resources/messages.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "tests/storage/fixture.h"
#include "trace/trace.h"

namespace odbc {
namespace {

// Returns the SQLSTATE of record 1 alone; null pointers tell GetDiagRec which outputs are not
// wanted. The six bytes are five characters and the terminator. The return code is dropped, so a
// handle without a record shows up as an empty string if nothing is written.
std::string StateOf(SQLSMALLINT type, void* handle) {
  SQLCHAR state[6] = "";
  GetDiagRec(type, handle, 1, state, nullptr, nullptr, 0, nullptr);
  return reinterpret_cast<char*>(state);
}

// Works as StateOf does, but for the message text. The 600 bytes leave room above the 511
// characters the Catalogue test allows a line.
std::string TextOf(SQLSMALLINT type, void* handle) {
  SQLCHAR text[600] = "";
  GetDiagRec(type, handle, 1, nullptr, nullptr, text, sizeof text, nullptr);
  return reinterpret_cast<char*>(text);
}

// The capacity counts the terminator: "abcde" fits in 6, while 5 gives "abcd" and the truncation
// code. The reported length is the full 5 in every case, so a caller can size a second call. A
// null destination with capacity 0 is a plain length query and no truncation.
TEST(StringRoutines, ReturnString) {
  struct Case {
    SQLSMALLINT capacity;
    bool nullDest;
    MessageId rc;
    const char* copied;
  } cases[] = {
      {10, false, 0, "abcde"},
      {6, false, 0, "abcde"},
      {5, false, resources::ERR_DATATRUNCATED, "abcd"},
      {1, false, resources::ERR_DATATRUNCATED, ""},
      {0, false, resources::ERR_DATATRUNCATED, "#####"},
      {-4, false, resources::ERR_DATATRUNCATED, "#####"},
      {0, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // Refilled for every case, so that a capacity of zero or less can be seen to leave the buffer
    // alone. The length starts at -1 so that a missing write would show.
    char buffer[8] = "#####";
    SQLSMALLINT length = -1;
    SQLCHAR* dest = c.nullDest ? nullptr : reinterpret_cast<SQLCHAR*>(buffer);
    EXPECT_EQ(ReturnString(dest, c.capacity, &length, "abcde"), c.rc);
    EXPECT_EQ(length, 5);
    if (c.copied != nullptr) {
      EXPECT_STREQ(buffer, c.copied);
    }
  }
}

// The maximum caps both a measured and a given length: SQL_NTS with maximum 4 gives 4 of the 6
// characters, and 9 with maximum 4 gives 4. A null text counts as 0 whatever its length says, and
// so does a negative length other than SQL_NTS, here -7.
TEST(StringRoutines, ArgumentLength) {
  const SQLCHAR* text = reinterpret_cast<const SQLCHAR*>("abcdef");
  struct Case {
    const SQLCHAR* text;
    SQLINTEGER length;
    SQLINTEGER maximum;
    SQLINTEGER expected;
  } cases[] = {
      {nullptr, 5, 10, 0}, {text, SQL_NTS, 10, 6}, {text, SQL_NTS, 4, 4}, {text, 3, 10, 3},
      {text, 9, 4, 4},     {text, -7, 10, 0},      {text, 0, 10, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ArgumentLength(c.text, c.length, c.maximum), c.expected)
        << c.length << " " << c.maximum;
  }
}

// An environment, a connection and a statement made through the internal
// allocation functions.
class Core : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(AllocHandle(SQL_HANDLE_ENV, nullptr, reinterpret_cast<SQLHANDLE*>(&env_)),
              SQL_SUCCESS);
    ASSERT_EQ(AllocConnect(env_, reinterpret_cast<SQLHDBC*>(&dbc_)), SQL_SUCCESS);
    stmt_ = NewStatement();
  }
  void TearDown() override { EXPECT_EQ(FreeEnv(env_), SQL_SUCCESS); }
  Statement* NewStatement() {
    Statement* stmt = nullptr;
    EXPECT_EQ(AllocStmt(dbc_, reinterpret_cast<SQLHSTMT*>(&stmt)), SQL_SUCCESS);
    return stmt;
  }
  static void AddRecord(Descriptor* desc, uint16_t number) {
    auto* record = static_cast<DescriptorRecord*>(std::calloc(1, sizeof(DescriptorRecord)));
    record->number = number;
    record->valueBuffer = static_cast<char*>(std::malloc(16));
    record->next = desc->firstRecord;
    desc->firstRecord = record;
  }
  static std::vector<int> Numbers(const Descriptor* desc) {
    std::vector<int> numbers;
    for (const DescriptorRecord* r = desc->firstRecord; r != nullptr; r = r->next) {
      numbers.push_back(r->number);
    }
    return numbers;
  }

  Environment* env_ = nullptr;
  Connection* dbc_ = nullptr;
  Statement* stmt_ = nullptr;
};

TEST_F(Core, ArgumentReplacesTheMarker) {
  // PostError returns SQL_ERROR itself, so a caller can post and return in one statement.
  EXPECT_EQ(PostError(stmt_, resources::ERR_COLUMNNOTFOUND, "NAME"), SQL_ERROR);
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora] Column not found: NAME");
  // The argument is text, never a format.
  PostError(stmt_, resources::ERR_INVALIDTABLENAME, "%s%n%d");
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora] Invalid table name: %s%n%d");
  // A message without a marker ignores the argument.
  PostError(stmt_, resources::ERR_CURSORSTATE, "ignored");
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora] Invalid cursor state");
  // An argument longer than the field is cut, not overrun.
  std::string huge(kErrorArgumentSize + 100, 'x');
  PostError(stmt_, resources::ERR_COLUMNNOTFOUND, huge);
  // The last byte of the field is kept for the terminator, hence one character less than its size.
  EXPECT_EQ(std::strlen(stmt_->errorArgument), static_cast<size_t>(kErrorArgumentSize - 1));
}

TEST_F(Core, StateByVersionForColumnIds) {
  PostError(stmt_, resources::ERR_INVALIDCOLUMNID);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "07009");
  // Nothing is posted again: the state is chosen when the record is read, from the version the
  // environment has at that moment. The catalogue line holds both, as in "S1002 07009 ", the first
  // for ODBC 2 and the second for ODBC 3.
  env_->odbcVersion = SQL_OV_ODBC2;
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "S1002");
}

// A failure posted with its line (a storage failure whose line has
// additions) keeps it; the others read the catalogue's line.
TEST_F(Core, StoredLinesAndCopies) {
  PostError(stmt_, Status::WithLine(resources::DFERR_REC_NOT_FOUND,
                                    "S1000 HY000 [Velmora][FLEXERR] Record not found (ORDERS)"));
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora][FLEXERR] Record not found (ORDERS)");
  SQLINTEGER native = 0;
  GetDiagRec(SQL_HANDLE_STMT, stmt_, 1, nullptr, &native, nullptr, 0, nullptr);
  EXPECT_EQ(native, 25);

  // The parent failing because of its child reports the child's record.
  CopyDiagnostic(dbc_, stmt_);
  EXPECT_EQ(TextOf(SQL_HANDLE_DBC, dbc_), "[Velmora][FLEXERR] Record not found (ORDERS)");
  CopyDiagnostic(env_, dbc_);
  EXPECT_EQ(TextOf(SQL_HANDLE_ENV, env_), "[Velmora][FLEXERR] Record not found (ORDERS)");
  PostError(stmt_, resources::ERR_COLUMNNOTFOUND, "CITY");
  CopyDiagnostic(dbc_, stmt_);
  EXPECT_EQ(TextOf(SQL_HANDLE_DBC, dbc_), "[Velmora] Column not found: CITY");

  // A storage error without a line and an id without a catalogue entry
  // still read as a line.
  PostError(stmt_, Status::WithLine(4099, ""));
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora][FLEXERR] Bad parameter");
  PostError(stmt_, resources::DFERR_LOCK_TIMEOUT);
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora][FLEXERR] Lock timeout");
  // A line stays with its own post only: the next error reads its own.
  PostError(stmt_, Status::WithLine(resources::DFERR_REC_NOT_FOUND, "S1000 HY000 x (ORDERS)"));
  PostError(stmt_, resources::ERR_CURSORSTATE);
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora] Invalid cursor state");
  PostError(stmt_, 9999);
  EXPECT_EQ(TextOf(SQL_HANDLE_STMT, stmt_), "[Velmora] Unknown Error [9999]");
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "HY000");
}

TEST_F(Core, ServerNameFollowsTheDataSource) {
  char name[40];
  struct Case {
    const char* dsn;
    const char* reported;
  } cases[] = {{"", ""}, {" ", ""}, {"Orders", "Orders"}};
  for (const Case& c : cases) {
    std::strcpy(dbc_->dataSourceName, c.dsn);
    // The server name is read as a field of record 1, so there has to be an error on the
    // connection before it can be asked for. A name of one blank counts as no name, both here and
    // in GetInfo.
    PostError(dbc_, resources::ERR_UNABLETOCONNECT);
    ASSERT_EQ(
        GetDiagField(SQL_HANDLE_DBC, dbc_, 1, SQL_DIAG_SERVER_NAME, name, sizeof name, nullptr),
        SQL_SUCCESS);
    EXPECT_STREQ(name, c.reported);
    char text[40];
    GetInfo(dbc_, SQL_DATA_SOURCE_NAME, text, sizeof text, nullptr);
    EXPECT_STREQ(text, c.reported);
  }
}

TEST_F(Core, UnbindKeepsTheBookmarkColumn) {
  // The list becomes 3, 2, 1, 0. The record to keep stands last, so the release has to relink past
  // every record in front of it.
  for (uint16_t n : {0, 1, 2, 3}) AddRecord(stmt_->applicationRowDescriptor, n);
  EXPECT_EQ(FreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(Numbers(stmt_->applicationRowDescriptor), std::vector<int>({0}));

  // Without a bookmark record the list ends empty; an explicit ARD in force
  // is the one unbound.
  Descriptor* desc = nullptr;
  ASSERT_EQ(AllocDescriptor(dbc_, reinterpret_cast<SQLHDESC*>(&desc)), SQL_SUCCESS);
  // Gives the list 1, 2 without a record 0, so the head itself has to go and the list pointer must
  // end null.
  for (uint16_t n : {2, 1}) AddRecord(desc, n);
  ASSERT_EQ(SetStmtAttr(stmt_, SQL_ATTR_APP_ROW_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(FreeStmt(stmt_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_TRUE(Numbers(desc).empty());
  // The implicit descriptor still has the record left by the first unbind, which shows that the
  // second one worked on the explicit descriptor.
  EXPECT_EQ(Numbers(&stmt_->implicitRowDescriptor), std::vector<int>({0}));
}

TEST_F(Core, ResetParamsRefusedWhileDataIsNeeded) {
  for (uint16_t n : {0, 1, 2}) AddRecord(stmt_->applicationParamDescriptor, n);
  stmt_->dataAtExec.needData = 1;
  EXPECT_EQ(FreeStmt(stmt_, SQL_RESET_PARAMS), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, stmt_), "24000");
  EXPECT_EQ(Numbers(stmt_->applicationParamDescriptor), std::vector<int>({2, 1, 0}));
  stmt_->dataAtExec.needData = 0;
  EXPECT_EQ(FreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(Numbers(stmt_->applicationParamDescriptor), std::vector<int>({0}));
}

// A connection with a real storage session on the stand-in engine, and the
// trace caught at its sink: the layers below are reached through their faces,
// as the driver reaches them.
class CoreWithSession : public Core {
 protected:
  void SetUp() override {
    Core::SetUp();
    storage_test::WriteFakeDatabase(db_, "file 1 CUSTOMER customer\nfield NAME 0 30 0 1\n");
    ASSERT_EQ(storage_test::Open(db_.path(), &dbc_->session), 0);
    dbc_->autocommit = 1;
  }
  void TearDown() override {
    trace::SetShowInfo(false);
    Core::TearDown();
  }
  // The storage calls traced since the last call (lines at level 0 that
  // begin with ISAM).
  std::vector<std::string> StorageCalls() {
    std::vector<std::string> calls;
    size_t start = 0;
    while (start < trace_.text.size()) {
      size_t end = trace_.text.find('\n', start);
      if (end == std::string::npos) end = trace_.text.size();
      std::string line = trace_.text.substr(start, end - start);
      if (line.rfind("ISAM", 0) == 0) calls.push_back(line);
      start = end + 1;
    }
    trace_.text.clear();
    return calls;
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < trace_.text.size()) {
      size_t end = trace_.text.find('\n', start);
      if (end == std::string::npos) end = trace_.text.size();
      lines.push_back(trace_.text.substr(start, end - start));
      start = end + 1;
    }
    trace_.text.clear();
    return lines;
  }

  storage_test::TempDir db_;
  storage_test::KeyScope keys_{DF_FAKE_DAC_DIR};
  storage_test::TraceCapture trace_;
};

TEST_F(CoreWithSession, CloseKeepsPreparedStatementsDropFreesAll) {
  std::unique_ptr<sql::ParseTree> tree;
  ASSERT_EQ(sql::ParseStatement(dbc_->session, "SELECT NAME FROM CUSTOMER", 25, &tree), 0);
  stmt_->parseTree = tree.release();
  ASSERT_EQ(storage::ISAMGetTableList(dbc_->session, "%", SQL_NTS, &stmt_->catalog.tableList), 0);
  ASSERT_EQ(storage::ISAMOpenTable(dbc_->session, "CUSTOMER", nullptr, true, &stmt_->catalog.table),
            0);
  stmt_->catalog.foreignKeyRow = static_cast<char*>(std::malloc(kForeignKeyRowSize));
  stmt_->prepared = 1;
  stmt_->resultKind = 3;
  stmt_->rowset.currentRow = 7;
  stmt_->rowset.setPosOperation = 0;
  StorageCalls();

  EXPECT_EQ(FreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMFreeTableList", "ISAMCloseTable"}));
  EXPECT_EQ(stmt_->catalog.tableList, nullptr);
  EXPECT_EQ(stmt_->catalog.table, nullptr);
  EXPECT_EQ(stmt_->resultKind, 0u);
  EXPECT_EQ(stmt_->catalog.rowIndex, -2);
  EXPECT_EQ(stmt_->rowset.currentRow, 0);
  EXPECT_EQ(stmt_->rowset.setPosOperation, kNoSetPosOperation);
  EXPECT_EQ(stmt_->catalog.foreignKeyRow, nullptr);
  EXPECT_NE(stmt_->parseTree, nullptr) << "a prepared statement keeps its tree";

  // A tree from a direct execution ends with its cursor.
  stmt_->prepared = 0;
  EXPECT_EQ(FreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(stmt_->parseTree, nullptr);

  // Dropping a prepared statement frees its tree (the sanitizer build finds
  // what is left).
  Statement* other = NewStatement();
  ASSERT_EQ(sql::ParseStatement(dbc_->session, "SELECT NAME FROM CUSTOMER", 25, &tree), 0);
  other->parseTree = tree.release();
  other->prepared = 1;
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
}

// SQL_CLOSE of a changed statement result commits under autocommit; read-only
// and catalog results commit nothing; freeing the connection closes its
// session.
TEST_F(CoreWithSession, CloseCommitsChangedResults) {
  stmt_->concurrency = SQL_CONCUR_LOCK;
  stmt_->resultKind = kResultStatement;
  StorageCalls();
  EXPECT_EQ(FreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMCommitTxn"}));

  stmt_->concurrency = SQL_CONCUR_READ_ONLY;
  stmt_->resultKind = kResultStatement;
  FreeStmt(stmt_, SQL_CLOSE);
  stmt_->concurrency = SQL_CONCUR_LOCK;
  stmt_->resultKind = 2;
  FreeStmt(stmt_, SQL_CLOSE);
  dbc_->autocommit = 0;
  stmt_->resultKind = kResultStatement;
  FreeStmt(stmt_, SQL_CLOSE);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>());

  // A commit clears the transaction flags of every statement.
  stmt_->transactionWork[0] = stmt_->transactionWork[1] = 1;
  EXPECT_EQ(TransactConnection(dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMRollbackTxn"}));
  EXPECT_EQ(stmt_->transactionWork[0] + stmt_->transactionWork[1], 0u);
  EXPECT_EQ(TransactConnection(dbc_, 5), SQL_SUCCESS) << "another completion type does nothing";
  EXPECT_EQ(StorageCalls(), std::vector<std::string>());

  stmt_ = nullptr;
  EXPECT_EQ(FreeConnect(dbc_), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMClose"}));
  dbc_ = nullptr;
  ASSERT_EQ(AllocConnect(env_, reinterpret_cast<SQLHDBC*>(&dbc_)), SQL_SUCCESS);
}

// A commit closes cursors and keeps prepared statements: a catalog listing
// is closed like SQL_CLOSE does it (its table list freed, its columns no
// longer described), a prepared query stays prepared.
TEST_F(CoreWithSession, CommitClosesACatalogListing) {
  Statement* prepared = NewStatement();
  std::unique_ptr<sql::ParseTree> tree;
  ASSERT_EQ(sql::ParseStatement(dbc_->session, "SELECT NAME FROM CUSTOMER", 25, &tree), 0);
  prepared->parseTree = tree.release();
  prepared->prepared = 1;
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_NE(stmt_->implementationRowDescriptor.firstRecord, nullptr);
  StorageCalls();
  EXPECT_EQ(TransactConnection(dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMFreeTableList", "ISAMCommitTxn"}));
  EXPECT_EQ(stmt_->catalog.tableList, nullptr);
  EXPECT_EQ(stmt_->implementationRowDescriptor.firstRecord, nullptr);
  EXPECT_NE(prepared->parseTree, nullptr);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, prepared), SQL_SUCCESS);
}

TEST_F(Core, CursorSettingsWithAnOpenResult) {
  Statement* open = NewStatement();
  open->resultKind = kResultStatement;
  // The same value is accepted; another is refused on the statement...
  EXPECT_EQ(SetStmtOption(open, SQL_CURSOR_TYPE, SQL_CURSOR_FORWARD_ONLY), SQL_SUCCESS);
  EXPECT_EQ(SetStmtOption(open, SQL_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, open), "24000");
  EXPECT_EQ(SetStmtAttr(open, SQL_ATTR_CURSOR_SCROLLABLE, reinterpret_cast<SQLPOINTER>(1)),
            SQL_ERROR);
  // ...and on the connection, which then changes no statement.
  EXPECT_EQ(SetConnectOption(dbc_, SQL_CONCURRENCY, SQL_CONCUR_LOCK), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_STMT, open), "24000");
  EXPECT_EQ(stmt_->concurrency, SQL_CONCUR_READ_ONLY);
  EXPECT_EQ(dbc_->statementDefaults.concurrency, SQL_CONCUR_READ_ONLY);
  // A replaced value keeps its warning on the connection.
  EXPECT_EQ(SetConnectOption(dbc_, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_ERROR);
  EXPECT_EQ(StateOf(SQL_HANDLE_DBC, dbc_), "01S02");
  open->resultKind = kResultNone;
  EXPECT_EQ(SetConnectOption(dbc_, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(open->cursorType, SQL_CURSOR_KEYSET_DRIVEN);
  EXPECT_EQ(stmt_->cursorType, SQL_CURSOR_KEYSET_DRIVEN);
}

TEST_F(CoreWithSession, TransactionSettingsWithASession) {
  dbc_->autocommit = 0;
  StorageCalls();
  // Autocommit on from off commits first.
  EXPECT_EQ(SetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON), SQL_SUCCESS);
  EXPECT_EQ(StorageCalls(), std::vector<std::string>({"ISAMCommitTxn"}));
  EXPECT_EQ(dbc_->autocommit, 1u);
  EXPECT_EQ(SetConnectOption(dbc_, SQL_AUTOCOMMIT, 5), SQL_ERROR);
  EXPECT_EQ(SetConnectOption(dbc_, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
  EXPECT_EQ(dbc_->autocommit, 0u);

  // Isolation: refused while a statement has work in the transaction; a
  // level the session does not offer is posted with the storage layer's line.
  stmt_->transactionWork[0] = 1;
  EXPECT_EQ(SetConnectOption(dbc_, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_ERROR);
  EXPECT_EQ(dbc_->errorId, 11061);
  stmt_->transactionWork[0] = 0;
  // Only read committed is offered: serializable is refused.
  EXPECT_EQ(SetConnectOption(dbc_, SQL_TXN_ISOLATION, SQL_TXN_SERIALIZABLE), SQL_ERROR);
  EXPECT_EQ(dbc_->errorId, resources::ISAM_NOTSUPPORTED);
  EXPECT_EQ(TextOf(SQL_HANDLE_DBC, dbc_), "[Velmora] Not supported");
  EXPECT_EQ(SetConnectOption(dbc_, SQL_TXN_ISOLATION, SQL_TXN_READ_COMMITTED), SQL_SUCCESS);
  SQLUINTEGER level = 0;
  EXPECT_EQ(GetConnectOption(dbc_, SQL_TXN_ISOLATION, &level), SQL_SUCCESS);
  EXPECT_EQ(level, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
}

// Trace lines: the fixed texts of refused values and of SQLGetInfo only with
// the information lines wanted, the max-rows lines and SQLError's lines
// whenever tracing is on.
TEST_F(CoreWithSession, TraceLines) {
  storage::IsamSession* session = std::exchange(dbc_->session, nullptr);
  // SQLGetInfo then asks the storage layer nothing.
  Lines();
  SetStmtOption(stmt_, SQL_ROWSET_SIZE, 70000);
  SetStmtOption(stmt_, SQL_MAX_ROWS, 5);
  char text[32];
  GetInfo(dbc_, SQL_TABLE_TERM, text, sizeof text, nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>({"    Statement MaxRows Set: 5"}));

  trace::SetShowInfo(true);
  SetStmtOption(stmt_, SQL_ROWSET_SIZE, 70000);
  GetInfo(dbc_, SQL_TABLE_TERM, text, sizeof text, nullptr);
  GetInfo(dbc_, 9999, text, sizeof text, nullptr);
  SQLCHAR message[100];
  Error(nullptr, nullptr, stmt_, nullptr, nullptr, message, sizeof message, nullptr);
  EXPECT_EQ(Lines(), std::vector<std::string>({
                         "    SQLSetStmtOption - SQL_ROWSET_SIZE: Incorrectly set to 70000. Can "
                         "be set to 1 to 65535",
                         "SQLGetInfo",
                         "    SQL_TABLE_TERM",
                         "        [][table]",
                         "        ErrCode: 0",
                         "SQLGetInfo",
                         "    ",
                         "        [][]",
                         "        ErrCode: 11003",
                         "SQLError",
                         "    [Velmora] Option value changed.",
                     }));
  dbc_->session = session;
}

// Each answer asks the storage layer only what it needs (its information
// functions trace themselves when the information lines are wanted); the
// session-only texts are empty without a session.
TEST_F(CoreWithSession, InfoAsksOnlyWhatItNeeds) {
  trace::SetShowInfo(true);
  storage::IsamSession* session = dbc_->session;
  struct Case {
    SQLUSMALLINT type;
    const char* asked;  // with a session
    const char* askedWithout;
  } cases[] = {
      {SQL_DRIVER_NAME, "ISAMDriver", "ISAMDriver"},
      {SQL_DBMS_NAME, "ISAMName", "ISAMName"},
      {SQL_DBMS_VER, "ISAMVersion", "ISAMVersion"},
      {SQL_USER_NAME, "ISAMUser", ""},
      {SQL_DATABASE_NAME, "ISAMDatabase", ""},
      {SQL_MAX_TABLE_NAME_LEN, "ISAMMaxTableNameLength", "ISAMMaxTableNameLength"},
      {SQL_MAX_COLUMN_NAME_LEN, "ISAMMaxColumnNameLength", "ISAMMaxColumnNameLength"},
      {SQL_IDENTIFIER_CASE, "ISAMCaseSensitive", "ISAMCaseSensitive"},
      {SQL_TABLE_TERM, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    char text[64];
    for (bool withSession : {true, false}) {
      dbc_->session = withSession ? session : nullptr;
      StorageCalls();
      ASSERT_EQ(GetInfo(dbc_, c.type, text, sizeof text, nullptr), SQL_SUCCESS);
      std::string expected = withSession ? c.asked : c.askedWithout;
      EXPECT_EQ(StorageCalls(), expected.empty() ? std::vector<std::string>()
                                                 : std::vector<std::string>({expected}));
    }
  }
  dbc_->session = session;
  char name[64] = "";
  ASSERT_EQ(GetInfo(dbc_, SQL_DATABASE_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_EQ(std::string(name), db_.path());
}

TEST(Process, ThreadsBesidesTheFirst) {
  EXPECT_EQ(ThreadAttachCount(), 0);
  std::atomic<bool> stop{false};
  // The worker spins until told to stop, so it is still alive when the count is taken.
  std::thread worker([&] {
    while (!stop) std::this_thread::yield();
  });
  // Not an ASSERT: returning here would destroy a thread that is still joinable, and that ends the
  // process.
  EXPECT_GE(ThreadAttachCount(), 1);
  stop = true;
  worker.join();
}

// Catalogue lines across the id ranges: a sample of exact lines, and the
// shape of every diagnostic line (two 5-character states, blanks at 5, 11).
TEST(Catalogue, Lines) {
  struct Case {
    MessageId id;
    const char* line;
  } cases[] = {
      {0, "00000 00000 "},
      {1, "S1000 HY000 [Velmora][FLEXERR] Disk full"},
      {49, nullptr},
      {100, "S1000 HY000 [Velmora][FLEXERR] Operator error"},
      {4097, "S1000 HY000 [Velmora][FLEXERR] Bad attribute value"},
      {4248, nullptr},
      {4297, "S1000 HY000 [Velmora][FLEXERR] Set file owner command failed"},
      {8196, "S1000 HY000 [Velmora][FLEXERR] Bad file number"},
      {8197, nullptr},
      {8292, "S1000 HY000 [Velmora][FLEXERR] Duplicate field name"},
      {10001, "02000 02000 [Velmora] No data found"},
      {10002, "01004 01004 [Velmora] Data truncated"},
      {10025,
       "S0002 42S02 [Velmora][FLEXERR] Not found in FILELIST.CFG.\nCan't open path data (.DAT) "
       "file\n"},
      {10028, nullptr},
      {10035, "28000 28000 [Velmora] Invalid User Name."},
      {10042, "S1000 HY000 [Velmora] TempBuff GlobalAlloc Error"},
      {11001, "S1001 HY001 [Velmora] Memory allocation error"},
      {11008, "S1002 07009 [Velmora] Invalid column id"},
      {11022, nullptr},
      {11053, "22012 22012 [Velmora] Division by zero"},
      {11061, "25000 25000 [Velmora] Transaction still active"},
      {11092, "S1000 HY000 [Velmora] Error Accessing Permissions."},
      {11093, "22005 22018 [Velmora] Character cannot be converted: %s"},
      {11094, "S1000 HY021 [Velmora] Inconsistent descriptor information."},
      {11096, "S1000 HY000 [Velmora] Unknown character set: %s"},
      {11097, "S1C00 HYC00 [Velmora] Statement not yet supported: %s"},
      {11098,
       "40001 40001 [Velmora] Transaction rolled back: a change failed after it had begun writing; "
       "end the transaction"},
      {11099, "S1008 HY008 [Velmora] Operation canceled"},
      {11100, "S1T00 HYT00 [Velmora] Timeout expired"},
      {11103, "22008 22007 [Velmora] Invalid date or time: %s"},
      {11105, "37000 42000 [Velmora] Identifiers are quoted with double quotes: %s"},
      {11108,
       "2201X 2201X [Velmora] Invalid row count in OFFSET (a whole number of 0 or more): %s"},
      {11109, "22005 22018 [Velmora] Not a number: %s"},
      {11110, "37000 21S01 [Velmora] The queries of a UNION have different numbers of columns."},
      {11112, nullptr},
      {15000, "Setup"},
      {15008, "Saturday"},
      {15020, "December"},
      {16000, " 4.00.27"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const char* line = resources::CatalogueLine(c.id);
    if (c.line == nullptr) {
      EXPECT_EQ(line, nullptr);
    } else {
      ASSERT_NE(line, nullptr);
      EXPECT_STREQ(line, c.line);
    }
  }
  const MessageId ranges[][2] = {
      {0, 100}, {4097, 4297}, {8196, 8292}, {10001, 10042}, {11001, 11111}};
  for (const auto& range : ranges) {
    for (unsigned id = range[0]; id <= range[1]; ++id) {
      const char* line = resources::CatalogueLine(static_cast<MessageId>(id));
      if (line == nullptr) continue;
      SCOPED_TRACE(id);
      ASSERT_GE(std::strlen(line), 12u);
      EXPECT_LE(std::strlen(line), 511u);
      EXPECT_EQ(line[5], ' ');
      EXPECT_EQ(line[11], ' ');
      for (int i : {0, 1, 2, 3, 4, 6, 7, 8, 9, 10}) EXPECT_NE(line[i], ' ');
    }
  }
}

}  // namespace
}  // namespace odbc
