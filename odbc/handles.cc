// Allocation, linking and release of the handle records. Every list is singly
// linked with insertion at the head, so a connection's statements and a
// descriptor's records run newest first. Freeing a parent frees its children
// first; a child that cannot be released stops the release of its parent and
// its diagnostic moves to the parent.
#include "odbc/handles.h"

#include <cstdlib>

#include "engine/engine.h"
#include "odbc/catalog.h"
#include "odbc/charset.h"
#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"
#include "sql/sql.h"
#include "storage/storage.h"

namespace odbc {
namespace {

// "Invalid use of an automatically allocated descriptor handle." (HY017)
using resources::ERR_IMPLICITDESCRIPTOR;

// The block comes from calloc and no constructor runs, so fields start as zero or null and the
// Alloc functions set just those whose starting value differs. Exhausted memory gives null, not an
// exception, so each caller tests the result before writing the tag.
template <class T>
T* NewRecord() {
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Clears the tag before the block goes back to the allocator, so that a stale
// handle passed in later is more likely to be refused than misread.
template <class T>
void ReleaseRecord(T* record) {
  // Live tags run from 1 to 4, so 0 matches no kind in HandleAs, which then answers null for the
  // stale address.
  record->tag = 0;
  std::free(record);
}

// Removes `item` from the list starting at `head`, walking from the head to
// its predecessor. Does nothing when the item is not in the list.
template <class T>
void Unlink(T*& head, T* item, T* T::*next) {
  // The walk holds the address of the link, not the record, so the head needs no case of its own.
  // With A, B, C in the list and B to be removed, `link` ends on A's next field, which then
  // receives C.
  for (T** link = &head; *link != nullptr; link = &((*link)->*next)) {
    if (*link == item) {
      *link = item->*next;
      item->*next = nullptr;
      return;
    }
  }
}

// Implicit and explicit descriptors share this list, but the implicit ones lie inside their
// statement's block. They must be unlinked before that block is freed, and must never be passed to
// std::free themselves.
void PushDescriptor(Connection* dbc, Descriptor* desc) {
  desc->nextDescriptor = dbc->firstDescriptor;
  dbc->firstDescriptor = desc;
}

// `owner` is the statement for the two implementation descriptors and null for the two application
// ones. The offset pointer aims at the descriptor's own zero field, so code that applies a binding
// offset can dereference it without a null test.
void InitImplicitDescriptor(Descriptor* desc, Connection* dbc, Statement* owner) {
  desc->tag = kTagDescriptor;
  desc->allocationType = kDescImplicit;
  desc->connection = dbc;
  desc->bindOffsetPtr = &desc->zeroOffset;
  desc->owningStatement = owner;
}

// Releases record 0 as well, unlike ReleaseRecordsExceptBookmark. The list is detached first, and
// `next` is read before the record holding it is freed.
void ReleaseAllRecords(Descriptor* desc) {
  DescriptorRecord* record = desc->firstRecord;
  desc->firstRecord = nullptr;
  while (record != nullptr) {
    DescriptorRecord* next = record->next;
    ReleaseDescriptorRecord(record);
    record = next;
  }
}

// Frees the statement's prepared or executed statement: its running query
// and its parse tree.
void ReleaseStatementText(Statement* stmt) {
  // The query goes first because it runs on the parse tree freed below.
  CloseQueryCursor(stmt);
  ClearImplementationRecords(&stmt->implementationRowDescriptor);
  if (stmt->parseTree != nullptr) {
    sql::FreeParseTree(stmt->parseTree);
    stmt->parseTree = nullptr;
  }
  // CloseStatement reads this flag: with 0, a tree the statement gets later without preparing it
  // is freed when its cursor closes.
  stmt->prepared = 0;
}

// SQL_CLOSE: commits a changed statement result under autocommit, then
// returns the statement to "no result", keeping a prepared statement.
SQLRETURN CloseStatement(Statement* stmt) {
  Connection* dbc = stmt->connection;
  // All four conditions must hold for closing to commit: an open query result (not a catalog
  // listing), a cursor that may change data, a session with transactions, and autocommit on.
  // Otherwise closing leaves the transaction alone.
  if (stmt->resultKind == kResultStatement && stmt->concurrency != SQL_CONCUR_READ_ONLY &&
      SessionSupportsTransactions(dbc) && dbc->autocommit != 0) {
    // This ends the transaction of the whole connection, so the cursors of its other statements
    // close too. It also calls back into CloseStatement for this statement; the steps below then
    // run a second time on parts that are already reset.
    SQLRETURN rc = TransactConnection(dbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
      // The failure was posted on the connection, but the application called with the statement
      // and reads the diagnostic there.
      CopyDiagnostic(stmt, dbc);
      return rc;
    }
  }
  // Both parts are closed without asking `resultKind`, because TransactConnection has already set
  // it to none when it calls here.
  CloseQueryCursor(stmt);
  CloseCatalogListing(stmt);
  stmt->resultKind = kResultNone;
  // A statement that did not come from SQLPrepare ends with its cursor.
  if (stmt->prepared == 0 && stmt->parseTree != nullptr) ReleaseStatementText(stmt);
  // Without a prepared statement nothing stays described (a catalog listing
  // is described only while it is open, also when a commit closes it).
  if (stmt->parseTree == nullptr) ClearImplementationRecords(&stmt->implementationRowDescriptor);
  ResetDataAtExecution(stmt);
  // Only the reading position is forgotten; the `getDataBytes` buffer stays allocated for later
  // values until the statement is dropped.
  ResetGetData(stmt);
  ResetRowset(stmt);
  return SQL_SUCCESS;
}

}  // namespace

void CloseQueryCursor(Statement* stmt) {
  engine::EndQuery(stmt->query.execution);
  FreePositionedWork(stmt->query.positioned);
  // The fresh value nulls both owning pointers, so a repeated call does not release them twice.
  // That happens in ordinary use: CloseStatement calls this and may then call
  // ReleaseStatementText, which calls it again.
  stmt->query = QueryCursor{};
}

void CloseCatalogListing(Statement* stmt) {
  CatalogListing& listing = stmt->catalog;
  // Failures of these closes are dropped so that the remaining resources of the listing are still
  // released.
  if (listing.tableList != nullptr) storage::ISAMFreeTableList(listing.tableList).IgnoreError();
  if (listing.table != nullptr) storage::ISAMCloseTable(listing.table).IgnoreError();
  std::free(listing.foreignKeyRow);
  FreePrivilegeRows(listing.privileges);
  listing = CatalogListing{};
  // The fresh value above leaves 0 here, which would read as a delivered row; -2 is the state
  // before the first row, as AllocStmt sets it.
  listing.rowIndex = -2;
}

// Leaves `resultKind` and an open catalog listing as they are; resetting those is the work of
// CloseStatement.
void ReleasePreparedStatement(Statement* stmt) { ReleaseStatementText(stmt); }

bool SessionSupportsTransactions(const Connection* dbc) {
  // A connection without a session counts as having no transactions, so closing and dropping its
  // statements skips the commit and rollback paths.
  return dbc->session != nullptr && dbc->session->txnCapable != 0;
}

SQLRETURN TransactConnection(Connection* dbc, SQLUSMALLINT completionType) {
  // An unknown completion type is answered with success and changes nothing, as is a session
  // without transactions; in both cases the cursors stay open.
  if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK) return SQL_SUCCESS;
  if (!SessionSupportsTransactions(dbc)) return SQL_SUCCESS;
  const bool dropsPrepared = dbc->session->cursorCommitBehavior == SQL_CB_DELETE;
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    // This must come before CloseStatement. With the kind still kResultStatement, an updatable
    // cursor under autocommit would call TransactConnection again, and the two would recurse
    // without end.
    stmt->resultKind = kResultNone;
    SQLRETURN rc = CloseStatement(stmt);
    if (!SQL_SUCCEEDED(rc)) {
      CopyDiagnostic(dbc, stmt);
      return rc;
    }
    // Under SQL_CB_DELETE the prepared statements go as well, so the application has to prepare
    // them again; otherwise they survive with only their cursors closed.
    if (dropsPrepared) ReleaseStatementText(stmt);
  }
  // By now no query or catalog listing of this connection is open, so the transaction ends with no
  // cursor standing on it.
  MessageId rc = completionType == SQL_COMMIT ? storage::ISAMCommitTxn(dbc->session).id()
                                              : storage::ISAMRollbackTxn(dbc->session).id();
  if (rc != 0) return PostError(dbc, rc);
  // The marks are cleared only after the storage layer reported success; a failed commit or
  // rollback leaves them standing.
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    stmt->transactionWork[0] = 0;
    stmt->transactionWork[1] = 0;
  }
  return SQL_SUCCESS;
}

namespace {

SQLRETURN DropStatement(Statement* stmt) {
  Connection* dbc = stmt->connection;
  // Closing fails here when its commit fails. The drop then goes on regardless: the kind is set to
  // none so that the second close does not try to commit again, the work is rolled back, and the
  // result of the rollback is not looked at.
  if (!SQL_SUCCEEDED(CloseStatement(stmt))) {
    stmt->resultKind = kResultNone;
    TransactConnection(dbc, SQL_ROLLBACK);
    CloseStatement(stmt);
  }
  ReleaseStatementText(stmt);
  ResetDataAtExecution(stmt);
  stmt->rowCount = -1;
  // The application's rows-fetched buffer is not written here: it may be a
  // variable that no longer exists once the statement is freed.
  // The bindings that die with the statement are those of its own row and
  // parameter descriptors; an explicit descriptor in force outlives it, so the
  // statement goes back to its implicit ones first.
  stmt->applicationRowDescriptor = &stmt->implicitRowDescriptor;
  stmt->applicationParamDescriptor = &stmt->implicitParamDescriptor;
  // The four descriptors are emptied by hand because freeing the statement's block releases only
  // the descriptors themselves, not the separately allocated records and their value buffers.
  ReleaseAllRecords(&stmt->implicitRowDescriptor);
  ReleaseAllRecords(&stmt->implicitParamDescriptor);
  ReleaseAllRecords(&stmt->implementationRowDescriptor);
  ReleaseAllRecords(&stmt->implementationParamDescriptor);
  // The four descriptors vanish with the statement's block. Left in the list, they would be
  // dangling entries, and FreeConnect would hand addresses from the middle of a block to
  // std::free.
  Unlink(dbc->firstDescriptor, &stmt->implementationRowDescriptor, &Descriptor::nextDescriptor);
  Unlink(dbc->firstDescriptor, &stmt->implicitRowDescriptor, &Descriptor::nextDescriptor);
  Unlink(dbc->firstDescriptor, &stmt->implementationParamDescriptor, &Descriptor::nextDescriptor);
  Unlink(dbc->firstDescriptor, &stmt->implicitParamDescriptor, &Descriptor::nextDescriptor);
  Unlink(dbc->firstStatement, stmt, &Statement::nextStatement);
  // The extra diagnostics were made with new and hold a vector, so they need delete; the held
  // bytes and the statement itself go back through std::free.
  delete stmt->moreDiagnostics;
  stmt->moreDiagnostics = nullptr;
  std::free(stmt->getDataBytes);
  ReleaseRecord(stmt);
  return SQL_SUCCESS;
}

}  // namespace

char DecimalSeparatorOf(const void* handle) {
  const Connection* dbc = nullptr;
  if (handle != nullptr) {
    // Guarded calls this before the body has checked the handle, so the tag decides the cast here
    // and an unexpected one must fall through to '.'. The result is a plain char, so a body that
    // frees its handle leaves no pointer into it behind.
    switch (*static_cast<const uint16_t*>(handle)) {
      case kTagConnection:
        dbc = static_cast<const Connection*>(handle);
        break;
      case kTagStatement:
        dbc = static_cast<const Statement*>(handle)->connection;
        break;
      case kTagDescriptor:
        dbc = static_cast<const Descriptor*>(handle)->connection;
        break;
      default:
        break;
    }
  }
  if (dbc == nullptr || dbc->session == nullptr) return '.';
  return storage::SessionDecimalSeparator(dbc->session);
}

// Does not touch the list: the caller must already have taken the record out and saved its `next`.
void ReleaseDescriptorRecord(DescriptorRecord* record) {
  if (record == nullptr) return;
  std::free(record->valueBuffer);
  std::free(record);
}

void ReleaseRecordsExceptBookmark(Descriptor* desc) {
  // `link` advances only past a record that stays. With records 3, 0, 1 in the list, 3 is cut out
  // at the head, 0 is kept and `link` moves to its next field, then 1 is cut out there, leaving 0
  // alone.
  DescriptorRecord** link = &desc->firstRecord;
  while (*link != nullptr) {
    DescriptorRecord* record = *link;
    if (record->number == 0) {
      link = &record->next;
    } else {
      *link = record->next;
      ReleaseDescriptorRecord(record);
    }
  }
}

SQLRETURN AllocEnv(SQLHENV* phenv) {
  Environment* env = NewRecord<Environment>();
  *phenv = env;
  if (env == nullptr) return SQL_ERROR;  // no handle to post on
  env->tag = kTagEnvironment;
  // An environment from SQLAllocEnv keeps ODBC 2 behaviour; AllocHandle overwrites this value with
  // ODBC 3 for the newer call.
  env->odbcVersion = SQL_OV_ODBC2;
  return SQL_SUCCESS;
}

SQLRETURN AllocConnect(Environment* env, SQLHDBC* phdbc) {
  ClearDiagnostic(env);
  Connection* dbc = NewRecord<Connection>();
  *phdbc = dbc;
  if (dbc == nullptr) return PostError(env, resources::ERR_MEMALLOCFAIL);
  dbc->tag = kTagConnection;
  dbc->environment = env;
  dbc->transactionIsolation = -1;
  // The defaults not named here (bind type, metadata id, row limit, query timeout) stay at the
  // zero the allocation gave them.
  dbc->statementDefaults.concurrency = SQL_CONCUR_READ_ONLY;
  dbc->statementDefaults.cursorType = SQL_CURSOR_FORWARD_ONLY;
  dbc->statementDefaults.retrieveData = SQL_RD_ON;
  dbc->statementDefaults.useBookmarks = SQL_UB_OFF;
  // Linked last, when no later step can fail, so the environment's list never holds a half-filled
  // connection.
  dbc->nextConnection = env->firstConnection;
  env->firstConnection = dbc;
  return SQL_SUCCESS;
}

SQLRETURN AllocStmt(Connection* dbc, SQLHSTMT* phstmt) {
  ClearDiagnostic(dbc);
  Statement* stmt = NewRecord<Statement>();
  *phstmt = stmt;
  // There is no statement to carry the error, so it goes to the connection; the output handle has
  // already been set to null.
  if (stmt == nullptr) return PostError(dbc, resources::ERR_MEMALLOCFAIL);
  stmt->tag = kTagStatement;
  stmt->connection = dbc;
  stmt->catalog.rowIndex = -2;
  stmt->metadataId = dbc->statementDefaults.metadataId;
  // Zero-filled memory is not the idle state of these two parts: the parameter and its offset
  // start at -1 and the pending operation at kNoSetPosOperation (0xFFFF).
  ResetDataAtExecution(stmt);
  ResetRowset(stmt);
  stmt->rowCount = -1;
  stmt->concurrency = dbc->statementDefaults.concurrency;
  stmt->cursorType = dbc->statementDefaults.cursorType;
  stmt->retrieveData = dbc->statementDefaults.retrieveData;
  stmt->useBookmarks = dbc->statementDefaults.useBookmarks;
  stmt->enableAutoIpd = SQL_TRUE;
  stmt->maxRows = dbc->statementDefaults.maxRows;
  stmt->queryTimeout = dbc->statementDefaults.queryTimeout;

  InitImplicitDescriptor(&stmt->implementationRowDescriptor, dbc, stmt);
  InitImplicitDescriptor(&stmt->implicitRowDescriptor, dbc, nullptr);
  // The bind type is kept in the row descriptor, not in the statement, so the connection's default
  // is copied here and applies only while this implicit descriptor is in force.
  stmt->implicitRowDescriptor.bindType = dbc->statementDefaults.bindType;
  InitImplicitDescriptor(&stmt->implementationParamDescriptor, dbc, stmt);
  InitImplicitDescriptor(&stmt->implicitParamDescriptor, dbc, nullptr);
  // These pointers name the descriptors in force. An explicit descriptor may take their place
  // later; FreeDescriptor and DropStatement lead them back here.
  stmt->applicationRowDescriptor = &stmt->implicitRowDescriptor;
  stmt->applicationParamDescriptor = &stmt->implicitParamDescriptor;
  PushDescriptor(dbc, &stmt->implementationRowDescriptor);
  PushDescriptor(dbc, &stmt->implicitRowDescriptor);
  PushDescriptor(dbc, &stmt->implementationParamDescriptor);
  PushDescriptor(dbc, &stmt->implicitParamDescriptor);

  stmt->nextStatement = dbc->firstStatement;
  dbc->firstStatement = stmt;
  return SQL_SUCCESS;
}

SQLRETURN AllocDescriptor(Connection* dbc, SQLHDESC* phdesc) {
  ClearDiagnostic(dbc);
  // ClearDiagnostic resets only the id of a connection, so a stored line from an earlier failure
  // is emptied separately.
  dbc->errorMessage[0] = '\0';
  Descriptor* desc = NewRecord<Descriptor>();
  *phdesc = desc;
  if (desc == nullptr) return PostError(dbc, resources::ERR_MEMALLOCFAIL);
  desc->tag = kTagDescriptor;
  desc->allocationType = kDescExplicit;
  desc->connection = dbc;
  desc->bindOffsetPtr = &desc->zeroOffset;
  PushDescriptor(dbc, desc);
  return SQL_SUCCESS;
}

SQLRETURN AllocHandle(SQLSMALLINT handleType, SQLHANDLE input, SQLHANDLE* output) {
  // This range check lets the last line of the function treat whatever is neither environment,
  // connection nor statement as a descriptor.
  if (handleType < SQL_HANDLE_ENV || handleType > SQL_HANDLE_DESC) return SQL_ERROR;
  if (handleType == SQL_HANDLE_ENV) {
    if (output == nullptr) return SQL_ERROR;
    SQLRETURN rc = AllocEnv(output);
    if (rc == SQL_SUCCESS) static_cast<Environment*>(*output)->odbcVersion = SQL_OV_ODBC3;
    return rc;
  }
  if (handleType == SQL_HANDLE_DBC) {
    // The parent is checked before the output pointer, so a wrong parent gives SQL_INVALID_HANDLE
    // even when `output` is null as well.
    Environment* env = HandleAs<Environment>(input);
    if (env == nullptr) return SQL_INVALID_HANDLE;
    if (output == nullptr) return SQL_ERROR;
    return AllocConnect(env, output);
  }
  Connection* dbc = HandleAs<Connection>(input);
  if (dbc == nullptr) return SQL_INVALID_HANDLE;
  if (output == nullptr) return SQL_ERROR;
  return handleType == SQL_HANDLE_STMT ? AllocStmt(dbc, output) : AllocDescriptor(dbc, output);
}

SQLRETURN FreeEnv(Environment* env) {
  ClearDiagnostic(env);
  // First to last; each release unlinks the connection from the list.
  while (Connection* dbc = env->firstConnection) {
    SQLRETURN rc = FreeConnect(dbc);
    if (!SQL_SUCCEEDED(rc)) {
      // The failing connection stays at the head of the list and the environment stays valid, so
      // the call can be repeated; connections freed before it are gone.
      CopyDiagnostic(env, dbc);
      return rc;
    }
  }
  ReleaseRecord(env);
  return SQL_SUCCESS;
}

SQLRETURN FreeConnect(Connection* dbc) {
  ClearDiagnostic(dbc);
  while (Statement* stmt = dbc->firstStatement) {
    SQLRETURN rc = FreeStmt(stmt, SQL_DROP);
    if (!SQL_SUCCEEDED(rc)) {
      CopyDiagnostic(dbc, stmt);
      return rc;
    }
  }
  // The session is closed only after the statements are dropped, because dropping one may still
  // commit or roll back through it. A failing close is ignored, as the connection is freed either
  // way.
  if (dbc->session != nullptr) {
    storage::ISAMClose(dbc->session).IgnoreError();
    dbc->session = nullptr;
  }
  // Explicit descriptors are normally released by SQLDisconnect; any left
  // (a connection freed without one) belong to this connection and go with it.
  while (Descriptor* desc = dbc->firstDescriptor) {
    // Each dropped statement has unlinked its four embedded descriptors, so what is left here are
    // separately allocated blocks that ReleaseRecord may free. Freeing descriptors before
    // statements would break this.
    dbc->firstDescriptor = desc->nextDescriptor;
    ReleaseAllRecords(desc);
    ReleaseRecord(desc);
  }
  CloseConnectionCharsets(dbc);
  Unlink(dbc->environment->firstConnection, dbc, &Connection::nextConnection);
  ReleaseRecord(dbc);
  return SQL_SUCCESS;
}

SQLRETURN FreeStmt(Statement* stmt, SQLUSMALLINT option) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  switch (option) {
    case SQL_CLOSE:
      return CloseStatement(stmt);
    case SQL_DROP:
      return DropStatement(stmt);
    case SQL_UNBIND:
      // This empties the descriptor in force. If that is an explicit one shared by several
      // statements, they all lose their column bindings.
      ReleaseRecordsExceptBookmark(stmt->applicationRowDescriptor);
      return SQL_SUCCESS;
    case SQL_RESET_PARAMS:
      // While the statement waits for parameter data, its bindings are still in use, so the reset
      // is refused and nothing is released.
      if (stmt->dataAtExec.needData != 0) return PostError(stmt, resources::ERR_CURSORSTATE);
      ReleaseRecordsExceptBookmark(stmt->applicationParamDescriptor);
      return SQL_SUCCESS;
    default:
      // An unknown option succeeds; its only effects are the cleared diagnostic and `rowsAffected`
      // set to 0.
      return SQL_SUCCESS;
  }
}

SQLRETURN FreeDescriptor(Descriptor* desc) {
  // The implicit descriptors are part of their statement's record.
  if (desc->allocationType != kDescExplicit) {
    return PostError(desc, ERR_IMPLICITDESCRIPTOR);
  }
  Connection* dbc = desc->connection;
  Unlink(dbc->firstDescriptor, desc, &Descriptor::nextDescriptor);
  // Statements still using the descriptor fall back to their implicit one, which would otherwise
  // be a pointer to freed memory. One descriptor can serve as both row and parameter descriptor,
  // so the two are tested independently.
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    if (stmt->applicationRowDescriptor == desc) {
      stmt->applicationRowDescriptor = &stmt->implicitRowDescriptor;
    }
    if (stmt->applicationParamDescriptor == desc) {
      stmt->applicationParamDescriptor = &stmt->implicitParamDescriptor;
    }
  }
  ClearDiagnostic(desc);
  ReleaseAllRecords(desc);
  ReleaseRecord(desc);
  return SQL_SUCCESS;
}

SQLRETURN FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
  switch (handleType) {
    case SQL_HANDLE_ENV: {
      // The tag must agree with `handleType`: a statement handle (tag 3) passed as SQL_HANDLE_DBC
      // (tag 2) is answered with SQL_INVALID_HANDLE and is not touched.
      Environment* env = HandleAs<Environment>(handle);
      return env ? FreeEnv(env) : SQL_INVALID_HANDLE;
    }
    case SQL_HANDLE_DBC: {
      Connection* dbc = HandleAs<Connection>(handle);
      return dbc ? FreeConnect(dbc) : SQL_INVALID_HANDLE;
    }
    case SQL_HANDLE_STMT: {
      Statement* stmt = HandleAs<Statement>(handle);
      if (stmt == nullptr) return SQL_INVALID_HANDLE;
      stmt->applicationRowDescriptor = &stmt->implicitRowDescriptor;
      stmt->applicationParamDescriptor = &stmt->implicitParamDescriptor;
      return FreeStmt(stmt, SQL_DROP);
    }
    case SQL_HANDLE_DESC: {
      Descriptor* desc = HandleAs<Descriptor>(handle);
      return desc ? FreeDescriptor(desc) : SQL_INVALID_HANDLE;
    }
    default:
      return SQL_ERROR;
  }
}

}  // namespace odbc

// ---- Exported entry points ---------------------------------------------------------

using odbc::Connection;
using odbc::Environment;
using odbc::HandleAs;
using odbc::Statement;

DF_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT handleType, SQLHANDLE input,
                                           SQLHANDLE* output) {
  return odbc::GuardedAnyKind(
      input, [&]() -> SQLRETURN { return odbc::AllocHandle(handleType, input, output); });
}

DF_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* phenv) {
  // No handle exists yet, so the guard gets null: an exception becomes SQL_ERROR with no
  // diagnostic, and the separator is '.'.
  return odbc::Guarded(nullptr,
                       [&]() -> SQLRETURN { return phenv ? odbc::AllocEnv(phenv) : SQL_ERROR; });
}

DF_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV henv, SQLHDBC* phdbc) {
  return odbc::Guarded(henv, [&]() -> SQLRETURN {
    Environment* env = HandleAs<Environment>(henv);
    if (env == nullptr) return SQL_INVALID_HANDLE;
    return phdbc ? odbc::AllocConnect(env, phdbc) : SQL_ERROR;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* phstmt) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    if (dbc == nullptr) return SQL_INVALID_HANDLE;
    return phstmt ? odbc::AllocStmt(dbc, phstmt) : SQL_ERROR;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
  return odbc::GuardedAnyKind(handle,
                              [&]() -> SQLRETURN { return odbc::FreeHandle(handleType, handle); });
}

DF_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV henv) {
  // After success the environment's block is freed, so nothing may read `env` or `henv` once
  // FreeEnv has returned.
  return odbc::Guarded(henv, [&]() -> SQLRETURN {
    Environment* env = HandleAs<Environment>(henv);
    return env ? odbc::FreeEnv(env) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC hdbc) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    return dbc ? odbc::FreeConnect(dbc) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  // Only SQL_DROP ends the life of the handle; after the other options the statement can be used
  // again.
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::FreeStmt(stmt, option) : SQL_INVALID_HANDLE;
  });
}
