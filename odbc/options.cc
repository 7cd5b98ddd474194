// Environment, connection and statement options and attributes: which
// settings the driver accepts. There is one cursor model (forward-only or
// keyset-driven, read-only or locking, one row per fetch, no time-outs, no
// asynchronous execution); a value outside it is refused or replaced by the
// nearest supported value with 11069 ("Option value changed."). The ODBC 3
// attribute functions hand the ODBC 2 codes to the option functions and
// answer the ODBC 3 attributes themselves.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"
#include "storage/storage.h"

namespace odbc {
namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_INTERNAL;
using resources::ERR_NOTCAPABLE;

using resources::ERR_ATTRIBUTEIDENTIFIER;
using resources::ERR_ATTRIBUTEVALUE;
using resources::ERR_FUNCTIONSEQUENCE;
using resources::ERR_IMPLICITDESCRIPTOR;
using resources::ERR_NOTIMPLEMENTED;
using resources::ERR_OPTIONCHANGED;
using resources::ERR_OPTIONNOTIMPLEMENTED;
using resources::ERR_TRANSACTIONACTIVE;

// Statement attributes the driver answers itself (the ODBC 3 ones).
constexpr SQLINTEGER kAttrCursorSensitivity = -2;
// Both codes are negative, so they can't pass through the SQLUSMALLINT option functions: -1 would
// turn into 65535. SetStmtAttr and GetStmtAttr therefore handle them in their own switches, ahead
// of the range tests that forward the ODBC 2 codes.
constexpr SQLINTEGER kAttrCursorScrollable = -1;

// One trace line written only when tracing is on (and, for `info`, when the
// information lines are wanted). The fixed texts carry their own indentation.
void TraceF(bool info, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The format attribute on the declaration makes the compiler check arguments against the text,
// which is why callers convert numbers to long for %ld.
void TraceF(bool info, const char* format, ...) {
  if (info ? !InfoTracing() : !Tracing()) return;
  char line[256];
  va_list args;
  va_start(args, format);
  // vsnprintf stops at the buffer size, so a line longer than 255 characters is cut and still ends
  // in a null.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TraceText(line, 0);
}

// For trace output only. A value above the range of long shows up as negative, so an SQLULEN with
// every bit set, such as a -1 passed by the application, prints as -1.
long AsLong(SQLULEN value) { return static_cast<long>(value); }

// How a setter ends: by what it left posted on its handle.
SQLRETURN SetterResult(MessageId posted) {
  // The outcome is taken from the id handed in, not from what the last step did. The handle's
  // diagnostic must therefore be cleared before an option body runs, or an older post would decide
  // the result.
  if (posted == 0) return SQL_SUCCESS;
  return posted == ERR_OPTIONCHANGED ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Writes a number of the given width through an application pointer that may
// be null.
template <class T>
void PutValue(SQLPOINTER target, T value) {
  // The width of T is the number of bytes written into the application's buffer, so callers name T
  // where a plain constant would pick the wrong one: PutValue<SQLUINTEGER>(value, 0) writes 4
  // bytes, PutValue<SQLULEN>(value, 0) a pointer-sized zero. memcpy puts no alignment demand on
  // the target.
  if (target != nullptr) std::memcpy(target, &value, sizeof value);
}

void PutLength(SQLINTEGER* stringLength, SQLINTEGER length) {
  if (stringLength != nullptr) *stringLength = length;
}

// ---- Connection options ------------------------------------------------------

// A cursor type or concurrency change on a connection: refused when a
// statement with an open result has another value (11007 on that statement);
// otherwise the connection default and every statement take the value.
SQLRETURN ApplyToStatements(Connection* dbc, SQLUSMALLINT Statement::*field,
                            SQLUSMALLINT StatementDefaults::*defaultField, SQLUSMALLINT value) {
  // The statements are walked twice. This first pass changes nothing, so a refusal by the last
  // statement in the list leaves the connection default and the other statements as they were.
  // Merging the loops would lose that.
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    // An open result is no obstacle when the statement already has the requested value.
    if (stmt->resultKind != kResultNone && stmt->*field != value) {
      PostError(stmt, ERR_CURSORSTATE);
      // The error sits on the statement, not on the connection. Callers must pass this SQL_ERROR
      // on at once, because SetterResult(dbc->errorId) would not see it and could report success.
      return SQL_ERROR;
    }
  }
  dbc->statementDefaults.*defaultField = value;
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    stmt->*field = value;
  }
  return SQL_SUCCESS;
}

// Autocommit on is the only mode a session without transactions can have, so asking for it
// succeeds with nothing stored and any other value is refused. A connection that has no session
// yet is treated the same way.
SQLRETURN SetAutocommit(Connection* dbc, SQLULEN value) {
  if (!SessionSupportsTransactions(dbc)) {
    if (value == SQL_AUTOCOMMIT_ON) return SQL_SUCCESS;
    TraceF(true, "    SQLSetConnectOption(Set SQL_AUTOCOMMIT != SQL_AUTOCOMMIT_ON)");
    return PostError(dbc, ERR_NOTCAPABLE);
  }
  // Switching off only sets the flag. No transaction is started or ended here.
  if (value == SQL_AUTOCOMMIT_OFF) {
    dbc->autocommit = 0;
    return SQL_SUCCESS;
  }
  if (value != SQL_AUTOCOMMIT_ON) {
    TraceF(true,
           "    SQLSetConnectOption(Set SQL_AUTOCOMMIT != SQL_AUTOCOMMIT_ON or SQL_AUTOCOMMIT != "
           "SQL_AUTOCOMMIT_OFF)");
    return PostError(dbc, ERR_NOTCAPABLE);
  }
  // When autocommit is already on, there is nothing to commit and the call succeeds without
  // reaching the storage layer.
  if (dbc->autocommit == 0) {
    // Switching autocommit on ends the open transaction first.
    SQLRETURN rc = TransactConnection(dbc, SQL_COMMIT);
    // The flag changes only after the commit has succeeded. On failure the connection stays in
    // manual commit mode, and the caller gets the code and diagnostic that TransactConnection
    // left.
    if (!SQL_SUCCEEDED(rc)) return rc;
    dbc->autocommit = 1;
  }
  return SQL_SUCCESS;
}

SQLRETURN SetIsolation(Connection* dbc, SQLULEN value) {
  if (!SessionSupportsTransactions(dbc)) {
    TraceF(true, "    SQLSetConnectOption(Set SQL_TXN_ISOLATION)");
    return PostError(dbc, ERR_NOTCAPABLE);
  }
  // This test comes before the check for work in progress, so setting the level already in force
  // succeeds even while statements have transaction work.
  if (static_cast<SQLINTEGER>(value) == dbc->transactionIsolation) return SQL_SUCCESS;
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    // One statement with transactionWork[0] set is enough to refuse the change, and the storage
    // layer is not asked.
    if (stmt->transactionWork[0] != 0) return PostError(dbc, ERR_TRANSACTIONACTIVE);
  }
  // The session is changed first and the connection's copy afterwards, so transactionIsolation,
  // which GetConnectOption reports, keeps matching the session when the storage layer refuses the
  // level. The storage id is posted on the connection unchanged.
  MessageId rc = storage::ISAMSetTxnIsolation(dbc->session, static_cast<uint32_t>(value)).id();
  if (rc != 0) return PostError(dbc, rc);
  dbc->transactionIsolation = static_cast<SQLINTEGER>(value);
  return SQL_SUCCESS;
}

// An option that accepts only `accepted`; another value is answered with
// 11069 (the setting stays as it is: there is none to store).
void OnlyValue(Connection* dbc, SQLULEN value, SQLULEN accepted, const char* traceFormat) {
  // The trace format must contain exactly one %ld for the refused value. Nothing is returned: the
  // caller breaks out of its switch, and SetterResult turns the posted 11069 into
  // SQL_SUCCESS_WITH_INFO.
  if (value == accepted) return;
  TraceF(true, traceFormat, AsLong(value));
  PostError(dbc, ERR_OPTIONCHANGED);
}

// The body of SQLSetConnectOption after the diagnostic has been cleared.
SQLRETURN SetConnectOptionBody(Connection* dbc, SQLUSMALLINT option, SQLULEN value) {
  // Options that break out of the switch are judged at the end by the connection's errorId.
  // SetAutocommit, SetIsolation and a failed ApplyToStatements return their own code instead.
  // Options kept per statement are written twice: into statementDefaults and into each statement
  // now on the connection.
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      // Seconds a query may run before it stops with HYT00 (0: no limit),
      // for every statement of the connection and every later one.
      dbc->statementDefaults.queryTimeout = value;
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->queryTimeout = value;
      }
      break;
    case SQL_MAX_ROWS:
      dbc->statementDefaults.maxRows = value;
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->maxRows = value;
      }
      TraceF(false, "    Connect MaxRows Set: %ld", AsLong(value));
      break;
    // Asking for these features is an error, not a changed option: ERR_NOTIMPLEMENTED makes
    // SetterResult return SQL_ERROR, where a posted 11069 would have given SQL_SUCCESS_WITH_INFO.
    case SQL_NOSCAN:
    case SQL_ASYNC_ENABLE:
      if (value != 0) PostError(dbc, ERR_NOTIMPLEMENTED);
      break;
    case SQL_MAX_LENGTH:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_MAX_LENGTH: Incorrectly set to %ld. Can be set to "
                "0");
      break;
    // The binding type lives in the row descriptor in force, not in the statement. If the
    // application has put its own descriptor there, that one is changed, and so is the binding of
    // any other statement using it.
    case SQL_BIND_TYPE:
      dbc->statementDefaults.bindType = value;
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->applicationRowDescriptor->bindType = value;
      }
      break;
    case SQL_CURSOR_TYPE: {
      SQLUSMALLINT type = static_cast<SQLUSMALLINT>(value);
      // The test uses the full-width value, not the 16-bit copy. 65536 would shrink to 0 and pass
      // for SQL_CURSOR_FORWARD_ONLY; tested this way it is replaced like any other unsupported
      // number.
      if (value != SQL_CURSOR_FORWARD_ONLY && value != SQL_CURSOR_KEYSET_DRIVEN) {
        TraceF(true,
               "    SQLSetConnectOption - SQL_CURSOR_TYPE: Incorrectly set to %ld. Can be set to "
               "SQL_CURSOR_FORWARD_ONLY(%ld) or SQL_CURSOR_KEYSET_DRIVEN(%ld)",
               AsLong(value), 0L, 1L);
        TraceF(true,
               "    SQLSetConnectOption(Set SQL_CURSOR_TYPE != SQL_CURSOR_FORWARD_ONLY and "
               "SQL_CURSOR_TYPE != SQL_CURSOR_KEYSET_DRIVEN:Set to SQL_CURSOR_KEYSET_DRIVEN)");
        // The post comes before the value is applied and remains on the connection. A request for
        // SQL_CURSOR_STATIC (3) is thus stored as SQL_CURSOR_KEYSET_DRIVEN (1), and the end of the
        // switch finds 11069 and returns SQL_SUCCESS_WITH_INFO.
        PostError(dbc, ERR_OPTIONCHANGED);
        type = SQL_CURSOR_KEYSET_DRIVEN;
      }
      // The statements are compared with the replaced type, not with the number the application
      // passed.
      if (ApplyToStatements(dbc, &Statement::cursorType, &StatementDefaults::cursorType, type) !=
          SQL_SUCCESS) {
        return SQL_ERROR;
      }
      break;
    }
    case SQL_CONCURRENCY: {
      SQLUSMALLINT concurrency = static_cast<SQLUSMALLINT>(value);
      // Handled like the cursor type, with locking as the replacement: SQL_CONCUR_ROWVER (3)
      // becomes SQL_CONCUR_LOCK (2) with 11069. The full-width test again matters, since 65537
      // would shrink to SQL_CONCUR_READ_ONLY (1).
      if (value != SQL_CONCUR_READ_ONLY && value != SQL_CONCUR_LOCK) {
        TraceF(true,
               "    SQLSetConnectOption - SQL_CONCURRENCY: Incorrectly set to %ld. Can be set to "
               "SQL_CONCUR_READ_ONLY(%ld) or SQL_CONCUR_LOCK(%ld)",
               AsLong(value), 1L, 2L);
        TraceF(true,
               "    SQLSetConnectOption(Set SQL_CONCURRENCY != SQL_CONCUR_READ_ONLY and "
               "SQL_CONCURRENCY != SQL_CONCUR_LOCK)");
        PostError(dbc, ERR_OPTIONCHANGED);
        concurrency = SQL_CONCUR_LOCK;
      }
      if (ApplyToStatements(dbc, &Statement::concurrency, &StatementDefaults::concurrency,
                            concurrency) != SQL_SUCCESS) {
        return SQL_ERROR;
      }
      break;
    }
    case SQL_KEYSET_SIZE:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_KEYSET_SIZE: Incorrectly set to %ld. Can be set to "
                "0");
      break;
    // On a connection 1 is the only size accepted and no default is kept. Larger sizes are set on
    // the statement, where StoreRowCount allows up to kMaxRowArraySize.
    case SQL_ROWSET_SIZE:
      OnlyValue(dbc, value, 1,
                "    SQLSetConnectOption - SQL_ROWSET_SIZE: Incorrectly set to %ld. Can be set to "
                "1");
      break;
    case SQL_SIMULATE_CURSOR:
      TraceF(true, "    SQLSetConnectOption(Set SQL_SIMULATE_CURSOR)");
      PostError(dbc, ERR_NOTCAPABLE);
      break;
    case SQL_RETRIEVE_DATA:
      dbc->statementDefaults.retrieveData = static_cast<SQLUSMALLINT>(value);
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->retrieveData = static_cast<SQLUSMALLINT>(value);
      }
      break;
    case SQL_USE_BOOKMARKS:
      dbc->statementDefaults.useBookmarks = static_cast<SQLUSMALLINT>(value);
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->useBookmarks = static_cast<SQLUSMALLINT>(value);
      }
      break;
    // Read-only access cannot be chosen here. GetConnectOption reports the mode from the session's
    // readOnly flag, so it may answer SQL_MODE_READ_ONLY although this option accepts nothing but
    // 0.
    case SQL_ACCESS_MODE:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_MODE_READ_WRITE: Incorrectly set to %ld. Can be set "
                "to SQL_MODE_READ_WRITE(0)");
      break;
    case SQL_AUTOCOMMIT:
      return SetAutocommit(dbc, value);
    // Any time-out is accepted and dropped without a warning; GetConnectOption reads it back as 0.
    case SQL_LOGIN_TIMEOUT:
      break;
    case SQL_OPT_TRACE:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_OPT_TRACE: Incorrectly set to %ld. Can be set to "
                "SQL_OPT_TRACE_OFF(0)");
      break;
    // The value is not looked at: even a null file name is answered with 11069, and nothing is
    // stored.
    case SQL_OPT_TRACEFILE:
      TraceF(true, "    SQLSetConnectOption - SQL_OPT_TRACEFILE: Incorrectly set.");
      PostError(dbc, ERR_OPTIONCHANGED);
      break;
    // The value is a pointer carried as an integer, so comparing it with 0 asks whether the
    // application passed null. The name behind a non-null pointer is never read.
    case SQL_TRANSLATE_DLL:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_TRANSLATE_DLL: Incorrectly set to %ld. Can be set "
                "to NULL");
      break;
    case SQL_TRANSLATE_OPTION:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_TRANSLATE_OPTION: Incorrectly set to %ld. Can be "
                "set to NULL");
      break;
    case SQL_QUIET_MODE:
      OnlyValue(dbc, value, 0,
                "    SQLSetConnectOption - SQL_QUIET_MODE: Incorrectly set to %ld. Can be set to "
                "NULL");
      break;
    // SetIsolation returns its own result, so the check at the end of the switch is not needed for
    // it.
    case SQL_TXN_ISOLATION:
      return SetIsolation(dbc, value);
    case SQL_CURRENT_QUALIFIER:
      TraceF(true, "    SQLSetConnectOption(Set SQL_CURRENT_QUALIFIER)");
      PostError(dbc, ERR_NOTCAPABLE);
      break;
    case SQL_ODBC_CURSORS:
      TraceF(true, "    SQLSetConnectOption(Set SQL_ODBC_CURSORS)");
      PostError(dbc, ERR_NOTCAPABLE);
      break;
    case SQL_PACKET_SIZE:
      TraceF(true, "    SQLSetConnectOption(Set SQL_PACKET_SIZE)");
      PostError(dbc, ERR_NOTCAPABLE);
      break;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      if (value != 0) {
        TraceF(true,
               "    SQLSetConnectAttr - SQL_ATTR_CONNECTION_TIMEOUT: Incorrectly set to %ld. Can "
               "be set to 0",
               AsLong(value));
        PostError(dbc, ERR_OPTIONCHANGED);
      }
      break;
    case SQL_ATTR_METADATA_ID:
      dbc->statementDefaults.metadataId = value;
      for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
        s->metadataId = value;
      }
      break;
    // SetConnectAttr filters its codes first, and those it lets through all have a case above.
    // Unknown numbers arrive here from SetConnectOption.
    default:
      PostError(dbc, ERR_NOTCAPABLE);
      break;
  }
  // An 11069 posted on the way means the call succeeded with a replaced or ignored value; any
  // other posted id means it failed.
  return SetterResult(dbc->errorId);
}

// ---- Statement options -----------------------------------------------------------

void OnlyValue(Statement* stmt, SQLULEN value, SQLULEN accepted, const char* traceFormat) {
  // Same rule as the connection form above, with the warning posted on the statement. The overload
  // is picked by the handle type, so the diagnostic lands on the handle the application called
  // with.
  if (value == accepted) return;
  TraceF(true, traceFormat, AsLong(value));
  PostError(stmt, ERR_OPTIONCHANGED);
}

// A number of rows per fetch: 1 to kMaxRowArraySize; a larger one is
// answered with the limit (01S02), 0 is refused.
SQLRETURN StoreRowCount(Statement* stmt, SQLULEN value, SQLULEN* field, const char* what) {
  // A refused 0 leaves the field as it was.
  if (value == 0) return PostError(stmt, ERR_ATTRIBUTEVALUE);
  if (value <= kMaxRowArraySize) {
    *field = value;
    // This returns SetterResult and not plain SQL_SUCCESS so that an 11069 left by an earlier step
    // of SetScrollOptions still shows in the return code.
    return SetterResult(stmt->errorId);
  }
  // The text in `what` names the calling function and option for the trace. It has no effect on
  // what is stored.
  TraceF(true, "    %s: Incorrectly set to %ld. Can be set to 1 to %ld", what, AsLong(value),
         static_cast<long>(kMaxRowArraySize));
  *field = kMaxRowArraySize;
  PostError(stmt, ERR_OPTIONCHANGED);
  return SQL_SUCCESS_WITH_INFO;
}

// A cursor type or concurrency of a statement: a different value while a
// result is open is refused.
SQLRETURN StoreCursorSetting(Statement* stmt, SQLUSMALLINT Statement::*field, SQLUSMALLINT value) {
  // The value compared is the one after replacement. With an open keyset-driven result, a request
  // for type 3 has already become 1, equals the current type and passes with 11069; with an open
  // forward-only result the same request is refused.
  if (stmt->resultKind != kResultNone && stmt->*field != value) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  stmt->*field = value;
  // A replacement made by the caller has already posted 11069, which this turns into
  // SQL_SUCCESS_WITH_INFO.
  return SetterResult(stmt->errorId);
}

// The body of SQLSetStmtOption after the diagnostic has been cleared; it
// posts but never clears, so SQLSetScrollOptions can run several in a row.
SQLRETURN SetStmtOptionBody(Statement* stmt, SQLUSMALLINT option, SQLULEN value) {
  // Cases that return directly go through helpers that work out the result themselves; the others
  // break and are judged by the statement's errorId. Because nothing is cleared here, a warning
  // from a previous call in the same sequence also counts.
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      stmt->queryTimeout = value;  // seconds; 0 no limit
      break;
    case SQL_MAX_LENGTH:
      OnlyValue(stmt, value, 0,
                "    SQLSetStmtOption - SQL_MAX_LENGTH: Incorrectly set to %ld. Can be set to 0");
      break;
    case SQL_KEYSET_SIZE:
      OnlyValue(stmt, value, 0,
                "    SQLSetStmtOption - SQL_KEYSET_SIZE: Incorrectly set to %ld. Can be set to 0");
      break;
    // This size is kept in the statement's rowsetSize. SQL_ATTR_ROW_ARRAY_SIZE writes the
    // arraySize of the row descriptor instead, so setting one does not alter the other.
    case SQL_ROWSET_SIZE:
      return StoreRowCount(stmt, value, &stmt->rowsetSize, "SQLSetStmtOption - SQL_ROWSET_SIZE");
    case SQL_MAX_ROWS:
      stmt->maxRows = value;
      TraceF(false, "    Statement MaxRows Set: %ld", AsLong(value));
      break;
    case SQL_NOSCAN:
      if (value != SQL_NOSCAN_OFF) {
        TraceF(true, "    SQLSetStmtOption(Set SQL_NOSCAN != SQL_NOSCAN_OFF)");
        PostError(stmt, ERR_NOTIMPLEMENTED);
      }
      break;
    case SQL_ASYNC_ENABLE:
      if (value != 0) PostError(stmt, ERR_NOTIMPLEMENTED);
      break;
    case SQL_BIND_TYPE:
      // Written to the descriptor in force. A later change of SQL_ATTR_APP_ROW_DESC brings that
      // descriptor's own binding type with it.
      stmt->applicationRowDescriptor->bindType = value;
      break;
    case SQL_CURSOR_TYPE: {
      SQLUSMALLINT type = static_cast<SQLUSMALLINT>(value);
      // As on the connection, the full-width value is tested so that a large number cannot shrink
      // into a valid type.
      if (value != SQL_CURSOR_FORWARD_ONLY && value != SQL_CURSOR_KEYSET_DRIVEN) {
        TraceF(true,
               "    SQLSetStmtOption - SQL_CURSOR_TYPE: Incorrectly set to %ld. Can be set to "
               "SQL_CURSOR_FORWARD_ONLY(%ld) or SQL_CURSOR_KEYSET_DRIVEN(%ld)",
               AsLong(value), 0L, 1L);
        PostError(stmt, ERR_OPTIONCHANGED);
        type = SQL_CURSOR_KEYSET_DRIVEN;
      }
      return StoreCursorSetting(stmt, &Statement::cursorType, type);
    }
    case SQL_CONCURRENCY: {
      SQLUSMALLINT concurrency = static_cast<SQLUSMALLINT>(value);
      if (value != SQL_CONCUR_READ_ONLY && value != SQL_CONCUR_LOCK) {
        TraceF(true,
               "    SQLSetStmtOption - SQL_CONCURRENCY: Incorrectly set to %ld. Can be set to "
               "SQL_CONCUR_READ_ONLY(%ld) or SQL_CONCUR_LOCK(%ld)",
               AsLong(value), 1L, 2L);
        PostError(stmt, ERR_OPTIONCHANGED);
        concurrency = SQL_CONCUR_LOCK;
      }
      return StoreCursorSetting(stmt, &Statement::concurrency, concurrency);
    }
    case SQL_SIMULATE_CURSOR:
      TraceF(true, "    SQLSetStmtOption(Set SQL_SIMULATE_CURSOR)");
      PostError(stmt, ERR_NOTCAPABLE);
      break;
    case SQL_RETRIEVE_DATA:
      stmt->retrieveData = static_cast<SQLUSMALLINT>(value);
      break;
    case SQL_USE_BOOKMARKS:
      stmt->useBookmarks = static_cast<SQLUSMALLINT>(value);
      break;
    // SetStmtAttr forwards SQL_ROW_NUMBER to this function although it has no case here, so an
    // attempt to set this read-only value ends as not capable rather than as an unknown attribute.
    default:
      PostError(stmt, ERR_NOTCAPABLE);
      break;
  }
  return SetterResult(stmt->errorId);
}

// A pointer the application hands over as a bind offset: null stands for the
// descriptor's own zero offset, so the field is never null inside the driver.
void SetBindOffset(Descriptor* desc, SQLPOINTER value) {
  // Code that adds the offset can dereference the pointer without a null test. Only the address is
  // kept, so the application's variable must outlive its use as an offset.
  desc->bindOffsetPtr = value != nullptr ? static_cast<SQLLEN*>(value) : &desc->zeroOffset;
}

// The reverse of SetBindOffset: the internal zero offset is reported as null, so the application
// reads back the null it set and never sees an address inside the descriptor.
SQLPOINTER BindOffsetOf(const Descriptor* desc) {
  return desc->bindOffsetPtr == &desc->zeroOffset ? nullptr : desc->bindOffsetPtr;
}

// SQL_ATTR_APP_ROW_DESC / SQL_ATTR_APP_PARAM_DESC: null restores the
// statement's implicit descriptor; another statement's implicit one is
// refused. A handle that is not a descriptor of this connection is refused
// too: the statement would keep a descriptor that its connection does not
// release or reset when the descriptor goes away.
SQLRETURN SetApplicationDescriptor(Statement* stmt, SQLPOINTER value, Descriptor* implicit,
                                   Descriptor*& inForce) {
  // inForce refers to the statement's own descriptor field, so assigning it switches the statement
  // over. Each refusal below returns before that assignment and leaves the old descriptor in
  // force.
  if (value == nullptr) {
    inForce = implicit;
    return SQL_SUCCESS;
  }
  Descriptor* desc = HandleAs<Descriptor>(value);
  if (desc == nullptr || desc->connection != stmt->connection) {
    return PostError(stmt, ERR_ATTRIBUTEVALUE);
  }
  // The statement's implicit descriptor for this same role may be passed explicitly, which has the
  // same effect as null. Any other descriptor marked implicit is refused, since it belongs to
  // another owner or another role.
  if (desc->allocationType == kDescImplicit && desc != implicit) {
    return PostError(stmt, ERR_IMPLICITDESCRIPTOR);
  }
  inForce = desc;
  return SQL_SUCCESS;
}

}  // namespace

// ---- Environment -------------------------------------------------------------------

SQLRETURN SetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value) {
  ClearDiagnostic(env);
  // Environment attributes are integers passed in the pointer argument itself, not through it. The
  // step over intptr_t makes the narrowing to 32 bits explicit, and the value is never
  // dereferenced.
  SQLINTEGER v = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // The version can be set only while the environment has no connection. With one present,
      // even setting the current version again is a sequence error.
      if (env->firstConnection != nullptr) return PostError(env, ERR_FUNCTIONSEQUENCE);
      // 3.8 behaves as 3 and reads back as set, which the Driver Manager checks.
      if (v == SQL_OV_ODBC2 || v == SQL_OV_ODBC3 || v == SQL_OV_ODBC3_80) {
        env->odbcVersion = static_cast<uint32_t>(v);
        return SQL_SUCCESS;
      }
      TraceF(true,
             "    SQLSetEnvAttr - SQL_ATTR_ODBC_VERSION: Incorrectly set to %ld. Can be set to "
             "SQL_OV_ODBC2(%ld) or SQL_OV_ODBC3(%ld)",
             static_cast<long>(v), 2L, 3L);
      // Unlike an unsupported cursor type, a wrong version has no substitute: odbcVersion keeps
      // its old value and 11069 is posted.
      return PostError(env, ERR_OPTIONCHANGED);
    case SQL_ATTR_CONNECTION_POOLING:
      if (v == 0) return SQL_SUCCESS;
      TraceF(true,
             "    SQLSetEnvAttr - SQL_ATTR_CONNECTION_POOLING: Incorrectly set to %ld. Can be set "
             "to SQL_CP_OFF(%ld)",
             static_cast<long>(v), 0L);
      return PostError(env, ERR_OPTIONCHANGED);
    case SQL_ATTR_CP_MATCH:
      if (v == 0) return SQL_SUCCESS;
      TraceF(true,
             "    SQLSetEnvAttr - SQL_ATTR_CP_MATCH: Incorrectly set to %ld. Can be set to "
             "SQL_CP_STRICT_MATCH(%ld)",
             static_cast<long>(v), 0L);
      return PostError(env, ERR_OPTIONCHANGED);
    // Output strings are always null-terminated, so asking for that succeeds with nothing stored
    // and turning it off is refused. GetEnvAttr answers SQL_TRUE to match.
    case SQL_ATTR_OUTPUT_NTS:
      if (v == 0) return PostError(env, ERR_OPTIONNOTIMPLEMENTED);
      return SQL_SUCCESS;
    default:
      return PostError(env, ERR_ATTRIBUTEIDENTIFIER);
  }
}

// Every answer is a 4-byte SQLINTEGER, written only after the attribute has been recognised. An
// unknown attribute leaves both output arguments untouched.
SQLRETURN GetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value,
                     SQLINTEGER* stringLength) {
  ClearDiagnostic(env);
  SQLINTEGER answer;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      answer = static_cast<SQLINTEGER>(env->odbcVersion);
      break;
    case SQL_ATTR_CONNECTION_POOLING:
    case SQL_ATTR_CP_MATCH:
      answer = 0;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      answer = SQL_TRUE;
      break;
    default:
      return PostError(env, ERR_ATTRIBUTEIDENTIFIER);
  }
  PutValue(value, answer);
  PutLength(stringLength, sizeof answer);
  return SQL_SUCCESS;
}

// ---- Connection ---------------------------------------------------------------------

SQLRETURN SetConnectOption(Connection* dbc, SQLUSMALLINT option, SQLULEN value) {
  // Clearing is done here and not in the body, because SetterResult reads the connection's errorId
  // at the end and must find only what this call posted.
  ClearDiagnostic(dbc);
  return SetConnectOptionBody(dbc, option, value);
}

SQLRETURN SetConnectAttr(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value) {
  ClearDiagnostic(dbc);
  // The accepted codes are the ODBC 2 statement options (0 to 12), the connection options (101 to
  // 113) and SQL_ATTR_METADATA_ID. They all fit SQLUSMALLINT, so the cast below loses nothing.
  // Attributes outside these ranges get the unknown-identifier error before the option body is
  // reached.
  bool option = (attribute >= 0 && attribute <= 12) || (attribute >= 101 && attribute <= 113) ||
                attribute == SQL_ATTR_METADATA_ID;
  if (!option) return PostError(dbc, ERR_ATTRIBUTEIDENTIFIER);
  return SetConnectOptionBody(dbc, static_cast<SQLUSMALLINT>(attribute),
                              reinterpret_cast<SQLULEN>(value));
}

// Numbers go out 4 bytes wide except for SQL_QUIET_MODE. The function has no buffer length, so the
// application must supply enough room for the option it asks for.
SQLRETURN GetConnectOption(Connection* dbc, SQLUSMALLINT option, SQLPOINTER value) {
  ClearDiagnostic(dbc);
  switch (option) {
    case SQL_ACCESS_MODE:
      // Without a session the answer is read-write.
      PutValue<SQLUINTEGER>(value, dbc->session != nullptr && dbc->session->readOnly
                                       ? SQL_MODE_READ_ONLY
                                       : SQL_MODE_READ_WRITE);
      return SQL_SUCCESS;
    case SQL_LOGIN_TIMEOUT:
    case SQL_OPT_TRACE:
    case SQL_TRANSLATE_OPTION:
      PutValue<SQLUINTEGER>(value, 0);
      return SQL_SUCCESS;
    case SQL_QUIET_MODE:
      // A window handle: pointer-sized.
      PutValue<SQLULEN>(value, 0);
      return SQL_SUCCESS;
    case SQL_AUTOCOMMIT:
      PutValue<SQLUINTEGER>(value, dbc->autocommit != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
      return SQL_SUCCESS;
    case SQL_OPT_TRACEFILE:
    case SQL_TRANSLATE_DLL:
    case SQL_CURRENT_QUALIFIER:
      // The string answers are empty, so a single null byte is written and the buffer needs room
      // for just that.
      if (value != nullptr) *static_cast<char*>(value) = '\0';
      return SQL_SUCCESS;
    case SQL_TXN_ISOLATION:
      // The stored level has meaning only for a session with transactions, so reading it is
      // refused under the same condition as setting it.
      if (!SessionSupportsTransactions(dbc)) {
        TraceF(true, "    SQLGetConnectionOption(Set SQL_TXN_ISOLATION)");
        return PostError(dbc, ERR_NOTCAPABLE);
      }
      PutValue<SQLUINTEGER>(value, static_cast<SQLUINTEGER>(dbc->transactionIsolation));
      return SQL_SUCCESS;
    case SQL_ODBC_CURSORS:
      TraceF(true, "    SQLGetConnectionOption(Set SQL_ODBC_CURSORS)");
      return PostError(dbc, ERR_NOTCAPABLE);
    case SQL_PACKET_SIZE:
      TraceF(true, "    SQLGetConnectionOption(Set SQL_PACKET_SIZE)");
      return PostError(dbc, ERR_NOTCAPABLE);
    default:
      return PostError(dbc, ERR_NOTCAPABLE);
  }
}

SQLRETURN GetConnectAttr(Connection* dbc, SQLINTEGER attribute, SQLPOINTER value,
                         SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  ClearDiagnostic(dbc);
  switch (attribute) {
    case SQL_ATTR_ASYNC_ENABLE:
    case SQL_ACCESS_MODE:
    case SQL_AUTOCOMMIT:
    case SQL_LOGIN_TIMEOUT:
    case SQL_OPT_TRACE:
    case SQL_TRANSLATE_OPTION:
    case SQL_TXN_ISOLATION:
    case SQL_ODBC_CURSORS:
    case SQL_QUIET_MODE:
    case SQL_PACKET_SIZE:
      PutLength(stringLength, 4);
      return GetConnectOption(dbc, static_cast<SQLUSMALLINT>(attribute), value);
    case SQL_OPT_TRACEFILE:
    case SQL_TRANSLATE_DLL:
    case SQL_CURRENT_QUALIFIER:
      PutLength(stringLength, 0);
      // These are answered here and not through GetConnectOption because that function can't know
      // the buffer length. With a length of 0 no byte is written, and the reported string length
      // is 0 in either case.
      if (value != nullptr && bufferLength != 0) *static_cast<char*>(value) = '\0';
      return SQL_SUCCESS;
    case SQL_ATTR_CONNECTION_TIMEOUT:
      PutValue<SQLUINTEGER>(value, 0);
      break;
    case SQL_ATTR_AUTO_IPD:
      PutValue<SQLUINTEGER>(value, SQL_TRUE);
      break;
    case SQL_ATTR_METADATA_ID:
      // This is the connection's default. A statement that has set its own value since then is not
      // consulted.
      PutValue<SQLUINTEGER>(value, static_cast<SQLUINTEGER>(dbc->statementDefaults.metadataId));
      break;
    default:
      return PostError(dbc, ERR_ATTRIBUTEIDENTIFIER);
  }
  PutLength(stringLength, 4);
  return SQL_SUCCESS;
}

// ---- Statement -------------------------------------------------------------------------

SQLRETURN SetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLULEN value) {
  ClearDiagnostic(stmt);
  // Each statement option or attribute call, reading included, sets rowsAffected back to 0. Code
  // that still needs the count must take it before calling.
  stmt->rowsAffected = 0;
  return SetStmtOptionBody(stmt, option, value);
}

// All answers are collected in one SQLULEN and written at that width, so even the 16-bit fields
// fill a pointer-sized buffer. Refused options return before the write and leave the buffer as it
// was.
SQLRETURN GetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLPOINTER value) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  SQLULEN answer;
  switch (option) {
    case SQL_QUERY_TIMEOUT:
      answer = stmt->queryTimeout;
      break;
    case SQL_NOSCAN:
    case SQL_MAX_LENGTH:
    case SQL_ASYNC_ENABLE:
    case SQL_KEYSET_SIZE:
      answer = 0;
      break;
    case SQL_ROWSET_SIZE:
      answer = RowsetSize(stmt);
      break;
    case SQL_MAX_ROWS:
      answer = stmt->maxRows;
      break;
    case SQL_CONCURRENCY:
      answer = stmt->concurrency;
      break;
    case SQL_RETRIEVE_DATA:
      answer = stmt->retrieveData;
      break;
    case SQL_USE_BOOKMARKS:
      answer = stmt->useBookmarks;
      break;
    case SQL_CURSOR_TYPE:
      // The 16-bit field is widened with its sign, so 65535 would read back as -1 and not as
      // 65535. The values stored by the setters here, 0 and 1, come out unchanged.
      answer = static_cast<SQLULEN>(static_cast<SQLLEN>(static_cast<int16_t>(stmt->cursorType)));
      break;
    case SQL_BIND_TYPE:
      answer = stmt->applicationRowDescriptor->bindType;
      break;
    case SQL_GET_BOOKMARK:
      // A bookmark needs a current row and bookmarks switched on. The bookmark handed out is the
      // current row's number itself.
      if (stmt->rowset.currentRow == 0 || stmt->useBookmarks == SQL_UB_OFF) {
        return PostError(stmt, ERR_NOTCAPABLE);
      }
      answer = static_cast<SQLULEN>(stmt->rowset.currentRow);
      break;
    case SQL_ROW_NUMBER:
      // A row added through SQLSetPos (-3) has no number yet.
      answer = stmt->rowset.currentRow == -3 ? 0 : static_cast<SQLULEN>(stmt->rowset.currentRow);
      break;
    case SQL_SIMULATE_CURSOR:
      TraceF(true, "    SQLGetStmtOption(Set SQL_SIMULATE_CURSOR)");
      return PostError(stmt, ERR_NOTCAPABLE);
    default:
      return PostError(stmt, ERR_NOTCAPABLE);
  }
  PutValue(value, answer);
  return SQL_SUCCESS;
}

SQLRETURN SetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  // The same argument holds either a number or an address, depending on the attribute: v serves
  // the numeric cases and value the pointer cases.
  SQLULEN v = reinterpret_cast<SQLULEN>(value);
  switch (attribute) {
    case kAttrCursorSensitivity:
      if (v != SQL_UNSPECIFIED) return PostError(stmt, ERR_OPTIONNOTIMPLEMENTED);
      return SQL_SUCCESS;
    case kAttrCursorScrollable: {
      if (v != SQL_NONSCROLLABLE && v != SQL_SCROLLABLE) return PostError(stmt, ERR_ATTRIBUTEVALUE);
      SQLUSMALLINT type = v == SQL_SCROLLABLE ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_FORWARD_ONLY;
      bool scrollable = stmt->cursorType != SQL_CURSOR_FORWARD_ONLY;
      // An open result blocks only a real change of scrollability. A forward-only cursor (type 0)
      // asked for SQL_NONSCROLLABLE passes; asked for SQL_SCROLLABLE it gets the cursor-state
      // error and keeps its type.
      if (stmt->resultKind != kResultNone && scrollable != (v == SQL_SCROLLABLE)) {
        return PostError(stmt, ERR_CURSORSTATE);
      }
      stmt->cursorType = type;
      return SQL_SUCCESS;
    }
    case SQL_ATTR_ENABLE_AUTO_IPD:
      stmt->enableAutoIpd = static_cast<SQLUINTEGER>(v);
      return SQL_SUCCESS;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      stmt->fetchBookmarkPtr = value;
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      SetBindOffset(stmt->applicationParamDescriptor, value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_BIND_TYPE:
      stmt->applicationParamDescriptor->bindType = v;
      return SQL_SUCCESS;
    // Arrays the application fills in belong to the application descriptors; the status arrays and
    // counters below belong to the statement's implementation descriptors. Only addresses are
    // stored, so the arrays must stay valid for as long as the statement may use them.
    case SQL_ATTR_PARAM_OPERATION_PTR:
      stmt->applicationParamDescriptor->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAM_STATUS_PTR:
      stmt->implementationParamDescriptor.arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      stmt->implementationParamDescriptor.rowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_PARAMSET_SIZE:
      return StoreRowCount(stmt, v, &stmt->applicationParamDescriptor->arraySize,
                           "SQLSetStmtAttr - SQL_ATTR_PARAMSET_SIZE");
    // Stored in the row descriptor in force, so replacing that descriptor also replaces the array
    // size. Sizes over kMaxRowArraySize are stored as the limit with 11069.
    case SQL_ATTR_ROW_ARRAY_SIZE:
      return StoreRowCount(stmt, v, &stmt->applicationRowDescriptor->arraySize,
                           "SQLSetStmtAttr - SQL_ATTR_ROW_ARRAY_SIZE");
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      SetBindOffset(stmt->applicationRowDescriptor, value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_OPERATION_PTR:
      stmt->applicationRowDescriptor->arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROW_STATUS_PTR:
      stmt->implementationRowDescriptor.arrayStatusPtr = static_cast<SQLUSMALLINT*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      stmt->implementationRowDescriptor.rowsProcessedPtr = static_cast<SQLULEN*>(value);
      return SQL_SUCCESS;
    case SQL_ATTR_APP_ROW_DESC:
      // The field itself is passed by reference, and the implicit row descriptor is what null
      // falls back to.
      return SetApplicationDescriptor(stmt, value, &stmt->implicitRowDescriptor,
                                      stmt->applicationRowDescriptor);
    case SQL_ATTR_APP_PARAM_DESC:
      return SetApplicationDescriptor(stmt, value, &stmt->implicitParamDescriptor,
                                      stmt->applicationParamDescriptor);
    case SQL_ATTR_METADATA_ID:
      stmt->metadataId = v;
      return SQL_SUCCESS;
    default:
      // These are the ODBC 2 statement options plus SQL_ROW_NUMBER. SQL_GET_BOOKMARK lies between
      // them and is left out, so setting it gives the unknown-identifier error.
      if ((attribute >= 0 && attribute <= 12) || attribute == SQL_ROW_NUMBER) {
        return SetStmtOptionBody(stmt, static_cast<SQLUSMALLINT>(attribute), v);
      }
      return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
  }
}

// Values go out pointer-sized (SQLULEN or a pointer), as the 64-bit ODBC
// interface has them for statement attributes; the length written is the
// width written.
SQLRETURN GetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER* stringLength) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  SQLULEN number = 0;
  const void* pointer = nullptr;
  // A separate flag is needed because null is a valid pointer answer and can't be used to tell the
  // two kinds apart.
  bool isPointer = false;
  switch (attribute) {
    case kAttrCursorSensitivity:
      number = SQL_UNSPECIFIED;
      break;
    case kAttrCursorScrollable:
      if (stmt->cursorType == SQL_CURSOR_FORWARD_ONLY) {
        number = SQL_NONSCROLLABLE;
      } else if (stmt->cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
        number = SQL_SCROLLABLE;
      } else {
        // The two cursor types above are the ones the setters store, so any other value means the
        // statement's state is damaged.
        return PostError(stmt, ERR_INTERNAL);
      }
      break;
    case SQL_ATTR_ENABLE_AUTO_IPD:
      number = stmt->enableAutoIpd;
      break;
    case SQL_ATTR_FETCH_BOOKMARK_PTR:
      pointer = stmt->fetchBookmarkPtr;
      isPointer = true;
      break;
    case SQL_ATTR_PARAM_BIND_OFFSET_PTR:
      // Goes through BindOffsetOf so that the descriptor's internal zero offset is reported as
      // null.
      pointer = BindOffsetOf(stmt->applicationParamDescriptor);
      isPointer = true;
      break;
    case SQL_ATTR_PARAM_BIND_TYPE:
      number = stmt->applicationParamDescriptor->bindType;
      break;
    case SQL_ATTR_PARAM_OPERATION_PTR:
      pointer = stmt->applicationParamDescriptor->arrayStatusPtr;
      isPointer = true;
      break;
    case SQL_ATTR_PARAM_STATUS_PTR:
      pointer = stmt->implementationParamDescriptor.arrayStatusPtr;
      isPointer = true;
      break;
    case SQL_ATTR_PARAMS_PROCESSED_PTR:
      pointer = stmt->implementationParamDescriptor.rowsProcessedPtr;
      isPointer = true;
      break;
    case SQL_ATTR_PARAMSET_SIZE:
      // The size is read through RowArraySize and not straight from the arraySize field that the
      // setter writes.
      number = RowArraySize(stmt->applicationParamDescriptor);
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      number = RowArraySize(stmt->applicationRowDescriptor);
      break;
    case SQL_ATTR_ROW_BIND_OFFSET_PTR:
      pointer = BindOffsetOf(stmt->applicationRowDescriptor);
      isPointer = true;
      break;
    case SQL_ATTR_ROW_OPERATION_PTR:
      pointer = stmt->applicationRowDescriptor->arrayStatusPtr;
      isPointer = true;
      break;
    case SQL_ATTR_ROW_STATUS_PTR:
      pointer = stmt->implementationRowDescriptor.arrayStatusPtr;
      isPointer = true;
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      pointer = stmt->implementationRowDescriptor.rowsProcessedPtr;
      isPointer = true;
      break;
    case SQL_ATTR_APP_ROW_DESC:
      // The descriptor's address is the answer and serves as its handle. After the attribute was
      // set to null, this is the address of the statement's implicit descriptor.
      pointer = stmt->applicationRowDescriptor;
      isPointer = true;
      break;
    case SQL_ATTR_APP_PARAM_DESC:
      pointer = stmt->applicationParamDescriptor;
      isPointer = true;
      break;
    // The implementation descriptors can be read but not replaced: SetStmtAttr has no case for
    // them and answers with the unknown-identifier error.
    case SQL_ATTR_IMP_ROW_DESC:
      pointer = &stmt->implementationRowDescriptor;
      isPointer = true;
      break;
    case SQL_ATTR_IMP_PARAM_DESC:
      pointer = &stmt->implementationParamDescriptor;
      isPointer = true;
      break;
    case SQL_ATTR_METADATA_ID:
      number = stmt->metadataId;
      break;
    default:
      // Reading covers the whole range 0 to SQL_ROW_NUMBER, including SQL_GET_BOOKMARK, which the
      // setter does not accept.
      if (attribute >= 0 && attribute <= SQL_ROW_NUMBER) {
        SQLRETURN rc = GetStmtOption(stmt, static_cast<SQLUSMALLINT>(attribute), value);
        // GetStmtOption writes an SQLULEN for every option it answers, so the length is the same
        // for all. It is left alone when the option is refused.
        if (rc == SQL_SUCCESS) PutLength(stringLength, sizeof(SQLULEN));
        return rc;
      }
      return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
  }
  if (isPointer) {
    // This copies the address itself into the application's variable, not the data it points to.
    PutValue(value, pointer);
  } else {
    PutValue(value, number);
  }
  PutLength(stringLength, sizeof(SQLULEN));
  return SQL_SUCCESS;
}

SQLRETURN SetScrollOptions(Statement* stmt, SQLUSMALLINT concurrency, SQLLEN keyset,
                           SQLUSMALLINT rowset) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  MessageId warning = 0;
  // Each step goes to the option body, which does not clear, so a warning survives into the next
  // step. The id is also kept in `warning` for the final post.
  auto step = [&](SQLUSMALLINT option, SQLULEN value) {
    SQLRETURN rc = SetStmtOptionBody(stmt, option, value);
    if (rc == SQL_SUCCESS_WITH_INFO) warning = stmt->errorId;
    return rc;
  };
  // The order is concurrency, then cursor type or keyset size, then rowset size. An error ends the
  // call at once, but steps already taken stay in force: a rowset of 0 is refused after the new
  // concurrency has been stored.
  if (step(SQL_CONCURRENCY, concurrency) == SQL_ERROR) return SQL_ERROR;
  // A keyset size asks for a mixed cursor, which always answers 11069; 0 and
  // the SQL_SCROLL_* codes (-1 to -3) are cursor types.
  SQLRETURN rc = keyset < -3 || keyset > 0 ? step(SQL_KEYSET_SIZE, static_cast<SQLULEN>(keyset))
                                           : step(SQL_CURSOR_TYPE, static_cast<SQLULEN>(keyset));
  // A keyset of 0 selects the forward-only type. A code of -1 becomes a huge SQLULEN, so the body
  // replaces it with the keyset-driven type and posts 11069. A keyset of 10 goes to
  // SQL_KEYSET_SIZE, which posts 11069 and leaves the cursor type unchanged.
  if (rc == SQL_ERROR) return SQL_ERROR;
  if (step(SQL_ROWSET_SIZE, rowset) == SQL_ERROR) return SQL_ERROR;
  if (warning == 0) return SQL_SUCCESS;
  // Posting the warning again makes it the diagnostic that the application finds after the last
  // step, and supplies the return code.
  return PostError(stmt, warning);
}

}  // namespace odbc

// ---- Exported entry points ---------------------------------------------------------

using odbc::Connection;
using odbc::Environment;
using odbc::HandleAs;
using odbc::Statement;

// HandleAs gives null for a handle that is not an environment, and the call then returns
// SQL_INVALID_HANDLE without touching a record. The other entry points follow this pattern for
// their own handle types. The unnamed length is ignored because these attributes are all integers.
DF_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER) {
  return odbc::Guarded(henv, [&]() -> SQLRETURN {
    Environment* env = HandleAs<Environment>(henv);
    return env ? odbc::SetEnvAttr(env, attribute, value) : SQL_INVALID_HANDLE;
  });
}

// The unnamed buffer length is not used, as each answer has a fixed width of 4 bytes.
DF_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER, SQLINTEGER* stringLength) {
  return odbc::Guarded(henv, [&]() -> SQLRETURN {
    Environment* env = HandleAs<Environment>(henv);
    return env ? odbc::GetEnvAttr(env, attribute, value, stringLength) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    return dbc ? odbc::SetConnectOption(dbc, option, value) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option,
                                                SQLPOINTER value) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    return dbc ? odbc::GetConnectOption(dbc, option, value) : SQL_INVALID_HANDLE;
  });
}

// The length argument is dropped: string attributes such as the trace file or translation library
// are never read, so their length doesn't matter.
DF_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    return dbc ? odbc::SetConnectAttr(dbc, attribute, value) : SQL_INVALID_HANDLE;
  });
}

// Here the buffer length is passed on, since the string attributes write a null byte only when it
// is not 0.
DF_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value,
                                              SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    Connection* dbc = HandleAs<Connection>(hdbc);
    return dbc ? odbc::GetConnectAttr(dbc, attribute, value, bufferLength, stringLength)
               : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option, SQLULEN value) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SetStmtOption(stmt, option, value) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT hstmt, SQLUSMALLINT option,
                                             SQLPOINTER value) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::GetStmtOption(stmt, option, value) : SQL_INVALID_HANDLE;
  });
}

// The length is ignored because statement attributes arrive as numbers or plain addresses, never
// as strings.
DF_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SetStmtAttr(stmt, attribute, value) : SQL_INVALID_HANDLE;
  });
}

// The buffer length is ignored, so the application must provide a pointer-sized buffer for every
// attribute, numeric ones included.
DF_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value,
                                           SQLINTEGER, SQLINTEGER* stringLength) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::GetStmtAttr(stmt, attribute, value, stringLength) : SQL_INVALID_HANDLE;
  });
}

// The keyset argument is signed because its negative values are cursor-type codes, which
// SetScrollOptions tells apart from real keyset sizes.
DF_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT hstmt, SQLUSMALLINT concurrency,
                                                SQLLEN keyset, SQLUSMALLINT rowset) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SetScrollOptions(stmt, concurrency, keyset, rowset) : SQL_INVALID_HANDLE;
  });
}
