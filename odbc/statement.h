// Statements and their results: preparation through the SQL front end,
// execution through the engine, parameters (also sent at execution), cursor
// names and transactions; and the functions that describe and fetch the rows
// of an open result.
#pragma once

#include "odbc/handles.h"

namespace odbc {

SQLRETURN Prepare(Statement* stmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN Execute(Statement* stmt);
SQLRETURN ExecDirect(Statement* stmt, const SQLCHAR* text, SQLINTEGER length);
SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count);
SQLRETURN DescribeParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size,
                        SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN ParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed);
SQLRETURN ParamData(Statement* stmt, SQLPOINTER* token);
SQLRETURN PutData(Statement* stmt, SQLPOINTER data, SQLLEN length);
SQLRETURN Cancel(Statement* stmt);
SQLRETURN SetCursorName(Statement* stmt, const SQLCHAR* name, SQLSMALLINT length);
SQLRETURN GetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* length);
// Gives the statement the next free name "SQL_CUR_nnnnn" of its connection.
void GenerateCursorName(Statement* stmt);
SQLRETURN NativeSql(Connection* dbc, const SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                    SQLINTEGER outMax, SQLINTEGER* outLength);
// SQLTransact: one connection when `dbc` is given, else every connection of
// `env` in turn.
SQLRETURN Transact(Environment* env, Connection* dbc, SQLUSMALLINT completionType);

SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count);
SQLRETURN DescribeCol(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                      SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN Fetch(Statement* stmt);
SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN ExtendedFetch(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                        SQLUSMALLINT* rowStatus);
SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN bufferLength, SQLLEN* indicator);
SQLRETURN RowCount(Statement* stmt, SQLLEN* count);

// Changes through the cursor (odbc/positioned.cc).
SQLRETURN SetPos(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock);
SQLRETURN BulkOperations(Statement* stmt, SQLUSMALLINT operation);
// SQLParamData and SQLPutData while a change through the cursor waits for
// the values of columns bound for data at execution.
SQLRETURN PositionedParamData(Statement* stmt, SQLPOINTER* token);
SQLRETURN PositionedPutData(Statement* stmt, SQLPOINTER data, SQLLEN length);
// What they use of the fetch code: the query moved to result row `row`
// (from 1), as a fetch moves it; the bound columns of rowset row `slot`
// (from 0) filled from the row the query stands on, with the row's status.
Status MoveToResultRow(Statement* stmt, int64_t row);
SQLUSMALLINT FillRowBuffers(Statement* stmt, SQLULEN slot);
SQLRETURN CloseCursor(Statement* stmt);
SQLRETURN MoreResults(Statement* stmt);
// The conversions' options for values of the statement's connection (its
// text codec and ODBC version); `detail` receives the detail of a failure.
values::ConvertOptions ParameterOptions(const Statement* stmt, char* detail);

}  // namespace odbc
