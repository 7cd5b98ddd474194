// Posting and reading the one diagnostic of a handle. The reading side
// resolves the message line (stored or from the catalogue), picks the
// SQLSTATE column by the environment's ODBC version and substitutes the
// handle's argument for the message's "%s".
#include "odbc/diagnostics.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"

namespace odbc {
namespace {

// The diagnostic fields of one handle, whatever its kind.
struct Fields {
  MessageId* errorId;
  char* argument;  // null for an environment
  size_t argumentSize;
  char* message;  // null for a descriptor
  size_t messageSize;
  Environment* env;        // chooses the SQLSTATE column; may be null
  Connection* connection;  // for SQL_DIAG_SERVER_NAME; null for an environment
  Statement* statement;    // for the statement-only header fields
};

Environment* EnvOf(Connection* dbc) { return dbc ? dbc->environment : nullptr; }

Fields FieldsOf(Environment* h) {
  return {&h->errorId, nullptr, 0, h->errorMessage, sizeof h->errorMessage, h, nullptr, nullptr};
}
Fields FieldsOf(Connection* h) {
  return {&h->errorId,
          h->errorArgument,
          sizeof h->errorArgument,
          h->errorMessage,
          sizeof h->errorMessage,
          EnvOf(h),
          h,
          nullptr};
}
Fields FieldsOf(Statement* h) {
  return {&h->errorId,
          h->errorArgument,
          sizeof h->errorArgument,
          h->errorMessage,
          sizeof h->errorMessage,
          EnvOf(h->connection),
          h->connection,
          h};
}
Fields FieldsOf(Descriptor* h) {
  return {&h->errorId, h->errorArgument,     sizeof h->errorArgument, nullptr,
          0,           EnvOf(h->connection), h->connection,           nullptr};
}

// Copies `text` into a field of `size` bytes, cut to fit, NUL-terminated.
void CopyText(char* field, size_t size, std::string_view text) {
  if (field == nullptr || size == 0) return;
  size_t n = std::min(text.size(), size - 1);
  if (n > 0) std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string_view FieldText(const char* field, size_t size) {
  if (field == nullptr) return {};
  return std::string_view(field, strnlen(field, size));
}

SQLRETURN Post(const Fields& f, const Status& status) {
  *f.errorId = status.id();
  CopyText(f.argument, f.argumentSize, status.argument());
  CopyText(f.message, f.messageSize, status.line());
  return ReturnCodeFor(status.id());
}

void Copy(const Fields& to, const Fields& from) {
  *to.errorId = *from.errorId;
  if (to.message != nullptr) {
    CopyText(to.message, to.messageSize, FieldText(from.message, from.messageSize));
  }
  if (to.argument != nullptr) {
    CopyText(to.argument, to.argumentSize, FieldText(from.argument, from.argumentSize));
  }
}

// A diagnostic resolved for reading: both SQLSTATEs and the message text with
// the argument in place of its "%s".
struct Resolved {
  char state2[6];
  char state3[6];
  std::string text;
};

constexpr size_t kStateColumn3 = 6;
constexpr size_t kTextColumn = 12;

// Splits a catalogue line "SSSSS TTTTT text" at columns 5 and 11. A line too
// short for a column gives an empty part rather than reading past its end.
void Split(std::string_view line, Resolved& out) {
  auto part = [&](size_t from, size_t count) {
    return from < line.size() ? line.substr(from, std::min(count, line.size() - from))
                              : std::string_view{};
  };
  std::string_view s2 = part(0, 5), s3 = part(kStateColumn3, 5);
  CopyText(out.state2, sizeof out.state2, s2);
  CopyText(out.state3, sizeof out.state3, s3);
  std::string_view text = part(kTextColumn, std::string_view::npos);
  out.text.assign(text);
}

// The line of the pending diagnostic: the one stored with it, else the
// catalogue's; an id the catalogue does not know gets the storage layer's
// unknown-error line.
std::string_view LineOf(const Fields& f, MessageId id, char* scratch, size_t scratchSize) {
  if (f.message != nullptr && f.message[0] != '\0') {
    return FieldText(f.message, f.messageSize);
  }
  if (const char* line = resources::CatalogueLine(id)) return line;
  std::snprintf(scratch, scratchSize, "S1000 HY000 [Velmora] Unknown Error [%u]",
                static_cast<unsigned>(id));
  return scratch;
}

// The part of an argument a message shows: texts from the application (a
// token, a name, a value) may be of any length, and a message stays short.
// A longer one is cut after kEchoed bytes, never inside a UTF-8 character,
// and marked with "...".
constexpr size_t kEchoed = 64;

std::string Echoed(std::string_view argument) {
  if (argument.size() <= kEchoed) return std::string(argument);
  size_t n = kEchoed;
  while (n > 0 && (static_cast<unsigned char>(argument[n]) & 0xC0) == 0x80) --n;
  return std::string(argument.substr(0, n)) + "...";
}

void Resolve(const Fields& f, MessageId id, Resolved& out) {
  char scratch[64];
  Split(LineOf(f, id, scratch, sizeof scratch), out);
  // The one "%s" is replaced by the argument; the text is never used as a
  // format, so a '%' in either the line or the argument stays as it is.
  size_t at = out.text.find("%s");
  if (at != std::string::npos) {
    out.text.replace(at, 2, Echoed(FieldText(f.argument, f.argumentSize)));
  }
}

bool IsOdbc2(const Fields& f) { return f.env != nullptr && f.env->odbcVersion == SQL_OV_ODBC2; }

const char* ChosenState(const Fields& f, const Resolved& r) {
  return IsOdbc2(f) ? r.state2 : r.state3;
}

// SQLSTATEs whose subclass is defined by ODBC rather than by ISO 9075.
bool OdbcSubclass(const char* state) {
  static constexpr const char* kStates[] = {
      "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01",
      "21S02", "25S01", "25S02", "25S03", "42S01", "42S02", "42S11", "42S12",
      "42S21", "42S22", "HY095", "HY097", "HY098", "HY099", "HY100", "HY101",
      "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01"};
  if (std::strncmp(state, "IM", 2) == 0) return true;
  for (const char* s : kStates) {
    if (std::strcmp(s, state) == 0) return true;
  }
  return false;
}

bool FieldsFor(SQLSMALLINT handleType, SQLHANDLE handle, Fields& out) {
  if (handle == nullptr) return false;
  uint16_t tag = *static_cast<const uint16_t*>(handle);
  switch (handleType) {
    case SQL_HANDLE_ENV:
      if (tag != kTagEnvironment) return false;
      out = FieldsOf(static_cast<Environment*>(handle));
      return true;
    case SQL_HANDLE_DBC:
      if (tag != kTagConnection) return false;
      out = FieldsOf(static_cast<Connection*>(handle));
      return true;
    case SQL_HANDLE_STMT:
      if (tag != kTagStatement) return false;
      out = FieldsOf(static_cast<Statement*>(handle));
      return true;
    case SQL_HANDLE_DESC:
      if (tag != kTagDescriptor) return false;
      out = FieldsOf(static_cast<Descriptor*>(handle));
      return true;
    default:
      return false;
  }
}

template <class T>
void PutNumber(SQLPOINTER info, SQLSMALLINT* stringLength, T value) {
  if (info != nullptr) std::memcpy(info, &value, sizeof value);
  if (stringLength != nullptr) *stringLength = static_cast<SQLSMALLINT>(sizeof value);
}

SQLRETURN PutString(SQLPOINTER info, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength,
                    std::string_view text) {
  MessageId rc = ReturnString(static_cast<SQLCHAR*>(info), bufferLength, stringLength, text);
  return rc == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN ReturnCodeFor(MessageId id) {
  if (id == 0) return SQL_SUCCESS;
  return resources::IsWarning(id) ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

SQLRETURN PostError(Environment* h, const Status& status) { return Post(FieldsOf(h), status); }
SQLRETURN PostError(Connection* h, const Status& status) { return Post(FieldsOf(h), status); }
SQLRETURN PostError(Statement* h, const Status& status) { return Post(FieldsOf(h), status); }
SQLRETURN PostError(Descriptor* h, const Status& status) { return Post(FieldsOf(h), status); }

SQLRETURN PostOnHandle(void* handle, const Status& status) {
  if (handle == nullptr) return SQL_ERROR;
  switch (*static_cast<const uint16_t*>(handle)) {
    case kTagEnvironment:
      return PostError(static_cast<Environment*>(handle), status);
    case kTagConnection:
      return PostError(static_cast<Connection*>(handle), status);
    case kTagStatement:
      return PostError(static_cast<Statement*>(handle), status);
    case kTagDescriptor:
      return PostError(static_cast<Descriptor*>(handle), status);
    default:
      return SQL_ERROR;
  }
}

void CopyDiagnostic(Environment* parent, const Connection* child) {
  Copy(FieldsOf(parent), FieldsOf(const_cast<Connection*>(child)));
}
void CopyDiagnostic(Connection* parent, const Statement* child) {
  Copy(FieldsOf(parent), FieldsOf(const_cast<Statement*>(child)));
}
void CopyDiagnostic(Statement* parent, const Connection* child) {
  Copy(FieldsOf(parent), FieldsOf(const_cast<Connection*>(child)));
}
void CopyDiagnostic(Statement* parent, const Descriptor* child) {
  Copy(FieldsOf(parent), FieldsOf(const_cast<Descriptor*>(child)));
}
void CopyDiagnostic(Descriptor* parent, const Statement* child) {
  Copy(FieldsOf(parent), FieldsOf(const_cast<Statement*>(child)));
}

MessageId ReturnString(SQLCHAR* dest, SQLSMALLINT capacity, SQLSMALLINT* length,
                       std::string_view source) {
  if (length != nullptr) {
    *length = static_cast<SQLSMALLINT>(std::min<size_t>(source.size(), SHRT_MAX));
  }
  if (dest == nullptr) return 0;
  if (capacity < 1) return resources::ERR_DATATRUNCATED;
  size_t room = static_cast<size_t>(capacity);
  if (room <= source.size()) {
    if (room > 1) std::memcpy(dest, source.data(), room - 1);
    dest[room - 1] = '\0';
    return resources::ERR_DATATRUNCATED;
  }
  if (!source.empty()) std::memcpy(dest, source.data(), source.size());
  dest[source.size()] = '\0';
  return 0;
}

SQLINTEGER ArgumentLength(const SQLCHAR* text, SQLINTEGER length, SQLINTEGER maximum) {
  if (text == nullptr) return 0;
  SQLINTEGER n = length;
  if (length == SQL_NTS) {
    // Never look further than the maximum: the result is cut to it anyway.
    size_t limit = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    n = static_cast<SQLINTEGER>(strnlen(reinterpret_cast<const char*>(text), limit));
  }
  n = std::min(n, maximum);
  return n < 0 ? 0 : n;
}

void SetDiagnostics(Statement* h, std::vector<DiagnosticRecord>&& records) {
  if (records.empty()) return;
  const DiagnosticRecord& first = records.front();
  h->errorId = first.id;
  h->errorRow = first.row;
  h->errorColumn = first.column;
  CopyText(h->errorArgument, sizeof h->errorArgument, first.argument);
  CopyText(h->errorMessage, sizeof h->errorMessage, first.message);
  if (records.size() == 1) {
    if (h->moreDiagnostics != nullptr) h->moreDiagnostics->records.clear();
    return;
  }
  if (h->moreDiagnostics == nullptr) h->moreDiagnostics = new MoreDiagnostics;
  records.erase(records.begin());
  h->moreDiagnostics->records = std::move(records);
}

DiagnosticRecord FirstDiagnostic(const Statement* h) {
  return DiagnosticRecord{h->errorId, h->errorRow, h->errorColumn,
                          std::string(FieldText(h->errorArgument, sizeof h->errorArgument)),
                          std::string(FieldText(h->errorMessage, sizeof h->errorMessage))};
}

namespace {

size_t MoreCount(const Fields& f) {
  const Statement* s = f.statement;
  return s != nullptr && s->moreDiagnostics != nullptr ? s->moreDiagnostics->records.size() : 0;
}

}  // namespace

SQLRETURN Error(Environment* env, Connection* dbc, Statement* stmt, SQLCHAR* sqlState,
                SQLINTEGER* nativeError, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                SQLSMALLINT* textLength) {
  Fields f;
  if (stmt != nullptr) {
    f = FieldsOf(stmt);
  } else if (dbc != nullptr) {
    f = FieldsOf(dbc);
  } else if (env != nullptr) {
    f = FieldsOf(env);
  } else {
    return SQL_INVALID_HANDLE;
  }
  MessageId id = *f.errorId;
  *f.errorId = 0;
  if (id == 0) {
    if (nativeError != nullptr) *nativeError = 0;
    if (sqlState != nullptr) std::memcpy(sqlState, "00000", 6);
    ReturnString(messageText, bufferLength, textLength, "");
    return SQL_NO_DATA_FOUND;
  }
  Resolved r;
  Resolve(f, id, r);
  if (MoreCount(f) > 0) {
    // Reading consumes the record: the next one becomes the first.
    std::vector<DiagnosticRecord> rest = std::move(stmt->moreDiagnostics->records);
    stmt->moreDiagnostics->records.clear();
    SetDiagnostics(stmt, std::move(rest));
  }
  if (nativeError != nullptr) *nativeError = static_cast<SQLINTEGER>(id);
  if (sqlState != nullptr) std::memcpy(sqlState, ChosenState(f, r), 6);
  MessageId rc = ReturnString(messageText, bufferLength, textLength, r.text);
  if (Tracing()) {
    TraceText("SQLError", 0);
    TraceText(r.text.c_str(), 1);
  }
  return rc == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

const char* DynamicFunctionText(SQLINTEGER code) {
  switch (code) {
    case SQL_DIAG_ALTER_TABLE:
      return "ALTER TABLE";
    case SQL_DIAG_CALL:
      return "CALL";
    case SQL_DIAG_DELETE_WHERE:
      return "DELETE WHERE";
    case SQL_DIAG_DROP_TABLE:
      return "DROP TABLE";
    case SQL_DIAG_DROP_VIEW:
      return "DROP VIEW";
    case SQL_DIAG_DYNAMIC_DELETE_CURSOR:
      return "DYNAMIC DELETE CURSOR";
    case SQL_DIAG_GRANT:
      return "GRANT";
    case SQL_DIAG_INSERT:
      return "INSERT";
    case SQL_DIAG_REVOKE:
      return "REVOKE";
    case SQL_DIAG_CREATE_TABLE:
      return "CREATE TABLE";
    case SQL_DIAG_DYNAMIC_UPDATE_CURSOR:
      return "DYNAMIC UPDATE CURSOR";
    case SQL_DIAG_UPDATE_WHERE:
      return "UPDATE WHERE";
    case SQL_DIAG_CREATE_VIEW:
      return "CREATE VIEW";
    case SQL_DIAG_SELECT_CURSOR:
      return "SELECT CURSOR";
    case SQL_DIAG_CREATE_INDEX:
      return "CREATE INDEX";
    case SQL_DIAG_DROP_INDEX:
      return "DROP INDEX";
    default:
      return "";
  }
}

SQLRETURN GetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                       SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength) {
  if (handleType < SQL_HANDLE_ENV || handleType > SQL_HANDLE_DESC) return SQL_ERROR;
  Fields f;
  if (!FieldsFor(handleType, handle, f)) return SQL_INVALID_HANDLE;
  MessageId id = *f.errorId;

  // Header fields, answered whether or not a diagnostic is pending. Numbers
  // go out in the width ODBC gives each field (row counts and the row number
  // are SQLLEN on this platform, the return code an SQLRETURN).
  switch (identifier) {
    case SQL_DIAG_RETURNCODE:
      PutNumber<SQLRETURN>(info, stringLength, SQL_SUCCESS);
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER:
      PutNumber<SQLINTEGER>(info, stringLength,
                            id != 0 ? static_cast<SQLINTEGER>(1 + MoreCount(f)) : 0);
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
      if (f.statement == nullptr) return SQL_ERROR;
      PutNumber<SQLLEN>(info, stringLength, f.statement->rowsAffected);
      return SQL_SUCCESS;
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (f.statement == nullptr) return SQL_ERROR;
      PutNumber<SQLLEN>(info, stringLength, f.statement->rowCount);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      if (f.statement == nullptr) return SQL_ERROR;
      return PutString(info, bufferLength, stringLength,
                       DynamicFunctionText(f.statement->dynamicFunctionCode));
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (f.statement == nullptr) return SQL_ERROR;
      PutNumber<SQLINTEGER>(info, stringLength, f.statement->dynamicFunctionCode);
      return SQL_SUCCESS;
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
      break;
    default:
      return SQL_ERROR;
  }

  // Record fields: the first record lives in the handle's own fields, the
  // statement's further ones in its list; a record of the list is resolved
  // through copies of its texts.
  // (A record number below 1 reads the first, as it always has.)
  if (id == 0 || (recNumber > 1 && static_cast<size_t>(recNumber) > 1 + MoreCount(f)))
    return SQL_NO_DATA;
  SQLLEN row = f.statement != nullptr ? f.statement->errorRow : 0;
  SQLINTEGER column = f.statement != nullptr ? f.statement->errorColumn : 0;
  std::string argument, message;
  if (recNumber > 1) {
    const DiagnosticRecord& d =
        f.statement->moreDiagnostics->records[static_cast<size_t>(recNumber) - 2];
    id = d.id;
    row = d.row;
    column = d.column;
    argument = d.argument;
    message = d.message;
    f.argument = argument.data();
    f.argumentSize = argument.size() + 1;
    f.message = message.data();
    f.messageSize = message.size() + 1;
  }
  Resolved r;
  Resolve(f, id, r);
  switch (identifier) {
    case SQL_DIAG_SQLSTATE:
      return PutString(info, bufferLength, stringLength, ChosenState(f, r));
    case SQL_DIAG_NATIVE:
      PutNumber<SQLINTEGER>(info, stringLength, id);
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      return PutString(info, bufferLength, stringLength, r.text);
    case SQL_DIAG_CLASS_ORIGIN:
      return PutString(info, bufferLength, stringLength,
                       std::strncmp(r.state3, "IM", 2) == 0 ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return PutString(info, bufferLength, stringLength,
                       OdbcSubclass(r.state3) ? "ODBC 3.0" : "ISO 9075");
    case SQL_DIAG_CONNECTION_NAME:
      return PutString(info, bufferLength, stringLength, "");
    case SQL_DIAG_SERVER_NAME: {
      std::string_view name;
      if (f.connection != nullptr) {
        name = FieldText(f.connection->dataSourceName, sizeof f.connection->dataSourceName);
        if (name == " ") name = {};
      }
      return PutString(info, bufferLength, stringLength, name);
    }
    case SQL_DIAG_ROW_NUMBER:
      PutNumber<SQLLEN>(info, stringLength, row > 0 ? row : SQL_ROW_NUMBER_UNKNOWN);
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      PutNumber<SQLINTEGER>(info, stringLength, column > 0 ? column : SQL_COLUMN_NUMBER_UNKNOWN);
      return SQL_SUCCESS;
  }
  return SQL_ERROR;
}

SQLRETURN GetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                     SQLCHAR* sqlState, SQLINTEGER* nativeError, SQLCHAR* messageText,
                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // The SQLSTATE is read even when the caller wants none, so that asking for a
  // record that does not exist answers SQL_NO_DATA whatever pointers are given.
  SQLCHAR state[6];
  SQLRETURN rc = GetDiagField(handleType, handle, recNumber, SQL_DIAG_SQLSTATE,
                              sqlState != nullptr ? sqlState : state, 6, nullptr);
  if (rc != SQL_SUCCESS) return rc;
  if (nativeError != nullptr) {
    rc = GetDiagField(handleType, handle, recNumber, SQL_DIAG_NATIVE, nativeError, 0, nullptr);
    if (rc != SQL_SUCCESS) return rc;
  }
  if (messageText == nullptr && textLength == nullptr) return SQL_SUCCESS;
  return GetDiagField(handleType, handle, recNumber, SQL_DIAG_MESSAGE_TEXT, messageText,
                      bufferLength, textLength);
}

}  // namespace odbc

// ---- Exported entry points ---------------------------------------------------------

// SQLError names up to three handles; each one given must be of its kind.
DF_EXPORT SQLRETURN SQL_API SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* sqlState,
                                     SQLINTEGER* nativeError, SQLCHAR* messageText,
                                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  void* handle = hstmt ? hstmt : hdbc ? hdbc : henv;
  return odbc::Guarded(handle, [&]() -> SQLRETURN {
    odbc::Environment* env = odbc::HandleAs<odbc::Environment>(henv);
    odbc::Connection* dbc = odbc::HandleAs<odbc::Connection>(hdbc);
    odbc::Statement* stmt = odbc::HandleAs<odbc::Statement>(hstmt);
    if ((henv && !env) || (hdbc && !dbc) || (hstmt && !stmt)) return SQL_INVALID_HANDLE;
    return odbc::Error(env, dbc, stmt, sqlState, nativeError, messageText, bufferLength,
                       textLength);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle,
                                          SQLSMALLINT recNumber, SQLCHAR* sqlState,
                                          SQLINTEGER* nativeError, SQLCHAR* messageText,
                                          SQLSMALLINT bufferLength, SQLSMALLINT* textLength) {
  // Reading diagnostics posts none of its own: a failure here would replace
  // the very record being read.
  return odbc::Guarded(nullptr, [&]() -> SQLRETURN {
    return odbc::GetDiagRec(handleType, handle, recNumber, sqlState, nativeError, messageText,
                            bufferLength, textLength);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle,
                                            SQLSMALLINT recNumber, SQLSMALLINT identifier,
                                            SQLPOINTER info, SQLSMALLINT bufferLength,
                                            SQLSMALLINT* stringLength) {
  return odbc::Guarded(nullptr, [&]() -> SQLRETURN {
    return odbc::GetDiagField(handleType, handle, recNumber, identifier, info, bufferLength,
                              stringLength);
  });
}
