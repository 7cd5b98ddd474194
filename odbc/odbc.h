// The driver core: the internal forms of the exported ODBC functions of the
// handle, diagnostic, option and information areas. Each exported SQL*
// function is a thin shell over the function of the same name here; code
// inside the driver calls these, never the exported names.
//
// handles.h has the records and their allocation and release, diagnostics.h
// the posting convention and the diagnostic readers. The layers below (storage,
// sql, trace) are called through their own faces; none of them calls up.
#pragma once

#include "odbc/diagnostics.h"
#include "odbc/handles.h"
#include "trace/trace.h"

namespace odbc {

// ---- Trace -----------------------------------------------------------------

// Whether trace lines are written, and whether the information lines
// ("ShowINFOTrace") are wanted as well.
inline bool Tracing() { return trace::IsOn(); }
inline bool InfoTracing() { return trace::InfoOn(); }
// One text line at an indentation level (four spaces a level).
inline void TraceText(const char* text, int level) {
  if (trace::IsOn()) trace::TextLine(text, level);
}

// ---- Transactions ------------------------------------------------------------

// Commits (SQL_COMMIT) or rolls back (SQL_ROLLBACK) the open transaction of
// one connection, as SQLTransact does for a connection: without a session
// that supports transactions nothing is done; otherwise every statement's
// result is closed first (a failure is copied to the connection and
// returned), then the storage layer ends the transaction. Other completion
// types do nothing. Clears nothing on the connection but posts on failure.
SQLRETURN TransactConnection(Connection* dbc, SQLUSMALLINT completionType);

// Whether the connection has a session that supports transactions.
bool SessionSupportsTransactions(const Connection* dbc);

// ---- Options and attributes ------------------------------------------------
// The setters end alike: 11069 posted returns SQL_SUCCESS_WITH_INFO, any other
// posted id SQL_ERROR, none SQL_SUCCESS.

SQLRETURN SetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value,
                     SQLINTEGER* stringLength);

SQLRETURN SetConnectOption(Connection* dbc, SQLUSMALLINT option, SQLULEN value);
SQLRETURN GetConnectOption(Connection* dbc, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN SetConnectAttr(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetConnectAttr(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER* stringLength);

SQLRETURN SetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLULEN value);
SQLRETURN GetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value);
SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER* stringLength);
SQLRETURN SetScrollOptions(Statement* stmt, SQLUSMALLINT concurrency, SQLLEN keyset,
                           SQLUSMALLINT rowset);

// ---- Driver information -----------------------------------------------------

SQLRETURN GetInfo(Connection* dbc, SQLUSMALLINT infoType, SQLPOINTER value,
                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
SQLRETURN GetFunctions(Connection* dbc, SQLUSMALLINT function, SQLUSMALLINT* exists);

// Whether SQLGetFunctions answers TRUE for one function id.
bool FunctionSupported(SQLUSMALLINT function);

}  // namespace odbc
