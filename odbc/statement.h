// Statements and their results: preparation through the SQL front end,
// execution through the engine, and the functions that describe and fetch
// the rows of an open result.
#pragma once

#include "odbc/handles.h"

namespace odbc {

SQLRETURN Prepare(Statement* stmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN Execute(Statement* stmt);
SQLRETURN ExecDirect(Statement* stmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count);

SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count);
SQLRETURN DescribeCol(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                      SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN Fetch(Statement* stmt);
SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN bufferLength, SQLLEN* indicator);
SQLRETURN RowCount(Statement* stmt, SQLLEN* count);
SQLRETURN CloseCursor(Statement* stmt);
SQLRETURN MoreResults(Statement* stmt);

}  // namespace odbc
