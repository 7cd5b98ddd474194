// ODBC names of the codes that trace lines print: SQL and C types, key
// rules, deferrability, isolation levels and statement kinds.
#include <sql.h>
#include <sqlext.h>

#include "trace/trace.h"

namespace trace {

// Returns a string literal, which the caller must not free, or nullptr for a code that isn't
// listed, so callers need a fallback such as printing the number. Where the headers give two names
// to one value, only one can be a case label, since a repeated value doesn't compile.
const char* SqlTypeName(long sqlType) {
  switch (sqlType) {
    case SQL_UNKNOWN_TYPE:
      return "SQL_UNKNOWN_TYPE";
    case SQL_CHAR:
      return "SQL_CHAR";
    case SQL_NUMERIC:
      return "SQL_NUMERIC";
    case SQL_DECIMAL:
      return "SQL_DECIMAL";
    case SQL_INTEGER:
      return "SQL_INTEGER";
    case SQL_SMALLINT:
      return "SQL_SMALLINT";
    case SQL_FLOAT:
      return "SQL_FLOAT";
    case SQL_REAL:
      return "SQL_REAL";
    case SQL_DOUBLE:
      return "SQL_DOUBLE";
    // The older date and time codes and the SQL_TYPE_ codes further down are different numbers, so
    // the trace shows which set the application used: 9 prints as SQL_DATE, 91 as SQL_TYPE_DATE.
    case SQL_DATE:
      return "SQL_DATE";  // also SQL_DATETIME
    case SQL_TIME:
      return "SQL_TIME";  // also SQL_INTERVAL
    case SQL_TIMESTAMP:
      return "SQL_TIMESTAMP";
    case SQL_VARCHAR:
      return "SQL_VARCHAR";
    case SQL_TYPE_DATE:
      return "SQL_TYPE_DATE";
    case SQL_TYPE_TIME:
      return "SQL_TYPE_TIME";
    case SQL_TYPE_TIMESTAMP:
      return "SQL_TYPE_TIMESTAMP";
    case SQL_LONGVARCHAR:
      return "SQL_LONGVARCHAR";
    case SQL_BINARY:
      return "SQL_BINARY";
    case SQL_VARBINARY:
      return "SQL_VARBINARY";
    case SQL_LONGVARBINARY:
      return "SQL_LONGVARBINARY";
    case SQL_BIGINT:
      return "SQL_BIGINT";
    case SQL_TINYINT:
      return "SQL_TINYINT";
    case SQL_BIT:
      return "SQL_BIT";
    // The wide character types have codes of their own, so a trace line tells SQL_WCHAR data from
    // SQL_CHAR data.
    case SQL_WCHAR:
      return "SQL_WCHAR";
    case SQL_WVARCHAR:
      return "SQL_WVARCHAR";
    case SQL_WLONGVARCHAR:
      return "SQL_WLONGVARCHAR";
    case SQL_GUID:
      return "SQL_GUID";
    // Each interval type is a separate code, not a base type with a qualifier, so all thirteen
    // need their own label.
    case SQL_INTERVAL_YEAR:
      return "SQL_INTERVAL_YEAR";
    case SQL_INTERVAL_MONTH:
      return "SQL_INTERVAL_MONTH";
    case SQL_INTERVAL_DAY:
      return "SQL_INTERVAL_DAY";
    case SQL_INTERVAL_HOUR:
      return "SQL_INTERVAL_HOUR";
    case SQL_INTERVAL_MINUTE:
      return "SQL_INTERVAL_MINUTE";
    case SQL_INTERVAL_SECOND:
      return "SQL_INTERVAL_SECOND";
    case SQL_INTERVAL_YEAR_TO_MONTH:
      return "SQL_INTERVAL_YEAR_TO_MONTH";
    case SQL_INTERVAL_DAY_TO_HOUR:
      return "SQL_INTERVAL_DAY_TO_HOUR";
    case SQL_INTERVAL_DAY_TO_MINUTE:
      return "SQL_INTERVAL_DAY_TO_MINUTE";
    case SQL_INTERVAL_DAY_TO_SECOND:
      return "SQL_INTERVAL_DAY_TO_SECOND";
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      return "SQL_INTERVAL_HOUR_TO_MINUTE";
    case SQL_INTERVAL_HOUR_TO_SECOND:
      return "SQL_INTERVAL_HOUR_TO_SECOND";
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return "SQL_INTERVAL_MINUTE_TO_SECOND";
    default:
      return nullptr;
  }
}

// C types need a table apart from SqlTypeName because the two sets share numbers: 4 is SQL_INTEGER
// as an SQL type but SQL_C_LONG as a C type. Passing a code to the wrong function can therefore
// give a plausible but wrong name instead of nullptr.
const char* CTypeName(long cType) {
  switch (cType) {
    case SQL_C_CHAR:
      return "SQL_C_CHAR";
    case SQL_C_WCHAR:
      return "SQL_C_WCHAR";
    case SQL_C_LONG:
      return "SQL_C_LONG";
    case SQL_C_SHORT:
      return "SQL_C_SHORT";
    case SQL_C_FLOAT:
      return "SQL_C_FLOAT";
    case SQL_C_DOUBLE:
      return "SQL_C_DOUBLE";
    case SQL_C_NUMERIC:
      return "SQL_C_NUMERIC";
    // This code is a request to derive the C type from the SQL type. The trace prints it as passed
    // and doesn't show the type that results.
    case SQL_C_DEFAULT:
      return "SQL_C_DEFAULT";
    case SQL_C_DATE:
      return "SQL_C_DATE";
    case SQL_C_TIME:
      return "SQL_C_TIME";
    case SQL_C_TIMESTAMP:
      return "SQL_C_TIMESTAMP";
    case SQL_C_TYPE_DATE:
      return "SQL_C_TYPE_DATE";
    case SQL_C_TYPE_TIME:
      return "SQL_C_TYPE_TIME";
    case SQL_C_TYPE_TIMESTAMP:
      return "SQL_C_TYPE_TIMESTAMP";
    case SQL_C_INTERVAL_YEAR:
      return "SQL_C_INTERVAL_YEAR";
    case SQL_C_INTERVAL_MONTH:
      return "SQL_C_INTERVAL_MONTH";
    case SQL_C_INTERVAL_DAY:
      return "SQL_C_INTERVAL_DAY";
    case SQL_C_INTERVAL_HOUR:
      return "SQL_C_INTERVAL_HOUR";
    case SQL_C_INTERVAL_MINUTE:
      return "SQL_C_INTERVAL_MINUTE";
    case SQL_C_INTERVAL_SECOND:
      return "SQL_C_INTERVAL_SECOND";
    case SQL_C_INTERVAL_YEAR_TO_MONTH:
      return "SQL_C_INTERVAL_YEAR_TO_MONTH";
    case SQL_C_INTERVAL_DAY_TO_HOUR:
      return "SQL_C_INTERVAL_DAY_TO_HOUR";
    case SQL_C_INTERVAL_DAY_TO_MINUTE:
      return "SQL_C_INTERVAL_DAY_TO_MINUTE";
    case SQL_C_INTERVAL_DAY_TO_SECOND:
      return "SQL_C_INTERVAL_DAY_TO_SECOND";
    case SQL_C_INTERVAL_HOUR_TO_MINUTE:
      return "SQL_C_INTERVAL_HOUR_TO_MINUTE";
    case SQL_C_INTERVAL_HOUR_TO_SECOND:
      return "SQL_C_INTERVAL_HOUR_TO_SECOND";
    case SQL_C_INTERVAL_MINUTE_TO_SECOND:
      return "SQL_C_INTERVAL_MINUTE_TO_SECOND";
    case SQL_C_BINARY:
      return "SQL_C_BINARY";  // also SQL_C_VARBOOKMARK
    case SQL_C_BIT:
      return "SQL_C_BIT";
    case SQL_C_SBIGINT:
      return "SQL_C_SBIGINT";
    case SQL_C_UBIGINT:
      return "SQL_C_UBIGINT";  // also SQL_C_BOOKMARK on 64-bit
    case SQL_C_TINYINT:
      return "SQL_C_TINYINT";
    // The signed and unsigned variants are numbers of their own, set off from the plain code:
    // SQL_C_LONG is 4, SQL_C_SLONG is -16 and SQL_C_ULONG is -18. The trace thus keeps the exact
    // variant the application passed.
    case SQL_C_SLONG:
      return "SQL_C_SLONG";
    case SQL_C_SSHORT:
      return "SQL_C_SSHORT";
    case SQL_C_STINYINT:
      return "SQL_C_STINYINT";
    case SQL_C_ULONG:
      return "SQL_C_ULONG";
    case SQL_C_USHORT:
      return "SQL_C_USHORT";
    case SQL_C_UTINYINT:
      return "SQL_C_UTINYINT";
    case SQL_C_GUID:
      return "SQL_C_GUID";
    default:
      return nullptr;
  }
}

// SQL_CASCADE is 0, so a rule that was left at zero prints as a name and not as an unknown code.
// Only values outside the five listed give nullptr.
const char* ForeignKeyRuleName(long rule) {
  switch (rule) {
    case SQL_CASCADE:
      return "SQL_CASCADE";
    case SQL_RESTRICT:
      return "SQL_RESTRICT";
    case SQL_SET_NULL:
      return "SQL_SET_NULL";
    case SQL_NO_ACTION:
      return "SQL_NO_ACTION";
    case SQL_SET_DEFAULT:
      return "SQL_SET_DEFAULT";
    default:
      return nullptr;
  }
}

// Any code other than these two gives nullptr, so callers need the same fallback as for the other
// tables.
const char* DeferrabilityName(long deferrability) {
  switch (deferrability) {
    case SQL_INITIALLY_DEFERRED:
      return "SQL_INITIALLY_DEFERRED";
    case SQL_INITIALLY_IMMEDIATE:
      return "SQL_INITIALLY_IMMEDIATE";
    default:
      return nullptr;
  }
}

// The levels are single bits (1, 2, 4, 8), and the switch matches one exact value. A mask of
// several levels, such as 3 for the first two together, has no name here and gives nullptr.
const char* IsolationName(long isolation) {
  switch (isolation) {
    case SQL_TXN_READ_UNCOMMITTED:
      return "SQL_TXN_READ_UNCOMMITTED";
    case SQL_TXN_READ_COMMITTED:
      return "SQL_TXN_READ_COMMITTED";
    case SQL_TXN_REPEATABLE_READ:
      return "SQL_TXN_REPEATABLE_READ";
    case SQL_TXN_SERIALIZABLE:
      return "SQL_TXN_SERIALIZABLE";
    case 0x10:
      return "SQL_TXN_VERSIONING";  // ODBC 2 only; not in the 3.x headers
    default:
      return nullptr;
  }
}

// The dynamic function codes the driver reports (-1 and -2 are its own
// codes for CREATE INDEX and DROP INDEX). "SQL_DIAG_UDATE_WHERE" is the
// name the trace has always written for 82.
const char* StatementKindName(long functionCode) {
  // The labels are plain numbers, including the negative ones, so a new kind has to be entered by
  // its code. 0 has a name of its own, which leaves nullptr for codes that are not in the list.
  switch (functionCode) {
    case -2:
      return "SQL_DIAG_DROP_INDEX";
    case -1:
      return "SQL_DIAG_CREATE_INDEX";
    case 0:
      return "SQL_DIAG_UNKNOWN_STATEMENT";
    case 4:
      return "SQL_DIAG_ALTER_TABLE";
    case 7:
      return "SQL_DIAG_CALL";
    case 19:
      return "SQL_DIAG_DELETE_WHERE";
    case 32:
      return "SQL_DIAG_DROP_TABLE";
    case 36:
      return "SQL_DIAG_DROP_VIEW";
    // 38 and 81 are the positioned forms, which act on the current row of a cursor; 19 and 82 are
    // the searched DELETE and UPDATE with a WHERE condition.
    case 38:
      return "SQL_DIAG_DYNAMIC_DELETE_CURSOR";
    case 48:
      return "SQL_DIAG_GRANT";
    case 50:
      return "SQL_DIAG_INSERT";
    case 59:
      return "SQL_DIAG_REVOKE";
    case 77:
      return "SQL_DIAG_CREATE_TABLE";
    case 81:
      return "SQL_DIAG_DYNAMIC_UPDATE_CURSOR";
    case 82:
      return "SQL_DIAG_UDATE_WHERE";
    case 84:
      return "SQL_DIAG_CREATE_VIEW";
    case 85:
      return "SQL_DIAG_SELECT_CURSOR";
    default:
      return nullptr;
  }
}

}  // namespace trace
