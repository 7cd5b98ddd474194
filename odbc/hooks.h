// The calls the driver core makes into the layers that own what a handle
// points at: transactions, the storage session, catalog tables and table
// lists, pass-through statements and parse trees, and the trace file.
//
// Each hook is a plain function pointer in one process-wide table; hooks.cc
// fills it with the layers' functions. A null hook is never called (the
// transaction hook stays null until SQLTransact exists, and then commits and
// rollbacks on release are skipped). Tests may replace entries, to watch the
// calls or to make them fail, and must put them back.
#pragma once

#include <cstdint>

#include "odbc/handles.h"

namespace odbc {

// What a storage session tells SQLGetInfo about its transactions.
struct SessionTransactions {
  int32_t txnCapable;            // SQL_TXN_CAPABLE; 0 without transaction support
  bool deletesPreparedAtCommit;  // cursor commit behaviour SQL_CB_DELETE
  bool multipleActiveTxn;
  uint32_t defaultTxnIsolation;
  uint32_t txnIsolationOptions;
};

struct Hooks {
  // Commits (SQL_COMMIT) or rolls back (SQL_ROLLBACK) the open transaction of
  // the connection, as SQLTransact does for one connection: clears the
  // connection's diagnostic, posts on it on failure and returns the ODBC code.
  // Called by SQLFreeStmt(SQL_CLOSE) to commit a changed statement result under
  // autocommit, and by SQL_DROP to roll back when that commit failed.
  SQLRETURN (*transact)(Connection* dbc, SQLUSMALLINT completionType);

  // Whether the session supports transactions (the storage layer's session
  // capability); SQL_CLOSE commits only then. Called with a non-null session.
  bool (*sessionSupportsTransactions)(storage::IsamSession* session);

  // ISAMClose: closes the connection's storage session (which also closes the
  // trace file) and releases it. Called by SQLFreeConnect when
  // Connection::session is set; the field is cleared afterwards.
  MessageId (*isamClose)(storage::IsamSession* session);

  // ISAMFreeTableList: releases a table list from ISAMGetTableList
  // (Statement::tableList). Called by SQL_CLOSE and SQL_DROP.
  MessageId (*isamFreeTableList)(storage::IsamTableList* tableList);

  // ISAMCloseTable: closes the table a catalog function opened
  // (Statement::catalogTable). Called by SQL_CLOSE and SQL_DROP.
  MessageId (*isamCloseTable)(storage::IsamTable* table);

  // ISAMFreeStatement: releases the pass-through statement ISAMPrepare made
  // (Statement::isamStatement). Called with the parse tree, see below.
  MessageId (*isamFreeStatement)(storage::IsamStatement* isamStatement);

  // Frees a parse tree as a whole, with the tables and temporary files it owns
  // (Statement::parseTree). Called by SQL_CLOSE for a tree that did not come
  // from SQLPrepare, and by SQL_DROP always.
  void (*freeParseTree)(sql::ParseTree* tree);

  // ISAMSetTxnIsolation: changes the isolation level of the session's
  // transactions (SQL_TXN_ISOLATION). A failure is posted as a storage error.
  MessageId (*isamSetTxnIsolation)(storage::IsamSession* session, uint32_t level);

  // ISAMGetErrorMessage: the catalogue line of the session's last error,
  // possibly lengthened with details (room for kErrorMessageSize bytes).
  void (*isamGetErrorMessage)(storage::IsamSession* session, char* message);

  // The information functions of the storage layer that SQLGetInfo asks,
  // each only for the info type that needs it (they write trace lines of
  // their own). They accept a null session.
  const char* (*isamDriver)(storage::IsamSession* session);
  const char* (*isamName)(storage::IsamSession* session);
  const char* (*isamVersion)(storage::IsamSession* session);
  const char* (*isamUser)(storage::IsamSession* session);
  const char* (*isamDatabase)(storage::IsamSession* session);
  int32_t (*isamMaxTableNameLength)(storage::IsamSession* session);
  int32_t (*isamMaxColumnNameLength)(storage::IsamSession* session);
  int32_t (*isamCaseSensitive)(storage::IsamSession* session);
  // The session's transaction capabilities; called with a non-null session.
  void (*sessionTransactions)(storage::IsamSession* session, SessionTransactions* out);

  // Trace: closes the trace file if it is open (called when the library is
  // unloaded), tells whether tracing is on and whether the information lines
  // ("ShowINFOTrace") are wanted, and writes one text line at an indentation
  // level (four spaces a level).
  void (*closeTraceFile)();
  bool (*tracingOn)();
  bool (*infoTraceOn)();
  void (*traceText)(const char* text, int level);
};

// The process-wide hook table.
Hooks& DriverHooks();

// Tracing through the table: false and nothing written while the trace layer
// has not plugged in.
inline bool Tracing() {
  Hooks& h = DriverHooks();
  return h.tracingOn != nullptr && h.traceText != nullptr && h.tracingOn();
}
inline bool InfoTracing() {
  Hooks& h = DriverHooks();
  return Tracing() && h.infoTraceOn != nullptr && h.infoTraceOn();
}
inline void TraceText(const char* text, int level) {
  if (Tracing()) DriverHooks().traceText(text, level);
}

}  // namespace odbc
