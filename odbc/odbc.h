// The driver core: the internal forms of the exported ODBC functions of the
// handle, diagnostic, option and information areas. Each exported SQL*
// function is a thin shell over the function of the same name here; code
// inside the driver calls these, never the exported names.
//
// handles.h has the records and their allocation and release, diagnostics.h
// the posting convention and the diagnostic readers, hooks.h the calls into
// the layers that own what a handle points at.
#pragma once

#include "odbc/diagnostics.h"
#include "odbc/handles.h"
#include "odbc/hooks.h"

namespace odbc {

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
