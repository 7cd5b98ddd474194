// Diagnostics: how any code posts an error on a handle, and how the
// application reads it back (SQLError, SQLGetDiagRec, SQLGetDiagField).
//
// A handle holds at most one diagnostic: `errorId` (0 none), `errorArgument`
// (the text for the one "%s" of the message; not in the environment) and
// `errorMessage` (the whole line of a storage failure whose line has
// additions, stored when it happened; empty otherwise; not in a
// descriptor). Without a stored line the catalogue's line of the id is read.
// Every exported function clears `errorId` of its handle first; reading with
// SQLError consumes the diagnostic, the other two leave it.
//
// Posting, in short: every failure is a Status, posted by one function.
//   return PostError(stmt, status);           // what a layer below returned
//   return PostError(stmt, resources::ERR_COLUMNNOTFOUND, name);   // shorthand
//   CopyDiagnostic(dbc, stmt);                // parent failing because of a child
#pragma once

#include <string_view>

#include "odbc/handles.h"

namespace odbc {

// The ODBC code for a message id: SQL_SUCCESS for 0, SQL_SUCCESS_WITH_INFO for
// the warnings 11002, 11063, 11064 and 11069, SQL_ERROR for anything else
// (the end-of-data ids 10001 and 11038 included: a caller that meets the
// normal end of data returns SQL_NO_DATA itself without posting).
SQLRETURN ReturnCodeFor(MessageId id);

// Clears the pending diagnostic (the texts stay as they are).
inline void ClearDiagnostic(Environment* h) { h->errorId = 0; }
inline void ClearDiagnostic(Connection* h) { h->errorId = 0; }
inline void ClearDiagnostic(Statement* h) {
  h->errorId = 0;
  h->errorRow = 0;
  h->errorColumn = 0;
  if (h->moreDiagnostics != nullptr) h->moreDiagnostics->records.clear();
}
// Makes `records` (in their order) the statement's diagnostics: the first
// goes into the statement's own fields, the others after it. Nothing when
// `records` is empty.
void SetDiagnostics(Statement* h, std::vector<DiagnosticRecord>&& records);
// The statement's current first diagnostic as a record.
DiagnosticRecord FirstDiagnostic(const Statement* h);
inline void ClearDiagnostic(Descriptor* h) { h->errorId = 0; }

// Posts `status` on the handle: sets `errorId`, `errorArgument` (the
// status's argument, cut to the field's size; the environment has none) and
// `errorMessage` (the status's stored line, else empty; a descriptor keeps
// none), and returns ReturnCodeFor(status.id()). A bare id converts to a
// status: PostError(stmt, resources::ERR_CURSORSTATE).
SQLRETURN PostError(Environment* h, const Status& status);
SQLRETURN PostError(Connection* h, const Status& status);
SQLRETURN PostError(Statement* h, const Status& status);
SQLRETURN PostError(Descriptor* h, const Status& status);
// The same for a message with its "%s" argument.
inline SQLRETURN PostError(Connection* h, MessageId id, std::string_view argument) {
  return PostError(h, Status(id, argument));
}
inline SQLRETURN PostError(Statement* h, MessageId id, std::string_view argument) {
  return PostError(h, Status(id, argument));
}
inline SQLRETURN PostError(Descriptor* h, MessageId id, std::string_view argument) {
  return PostError(h, Status(id, argument));
}

// Posts on a handle known only by its address, by its tag (used where an
// exported function's handle kind is decided at run time). Returns SQL_ERROR
// without posting when `handle` is null or its tag is unknown.
SQLRETURN PostOnHandle(void* handle, const Status& status);

// Copies a child's diagnostic into the parent that fails because of it:
// `errorId`, the stored line, and the argument where both handles have one (a
// line of an id above 11000 is formatted with the argument, so the argument
// must travel with the id).
void CopyDiagnostic(Environment* parent, const Connection* child);
void CopyDiagnostic(Connection* parent, const Statement* child);
void CopyDiagnostic(Statement* parent, const Connection* child);
void CopyDiagnostic(Statement* parent, const Descriptor* child);
void CopyDiagnostic(Descriptor* parent, const Statement* child);

// The return-string routine: hands `source` out to an application buffer of
// `capacity` bytes. Writes the full length of `source` to `length` when given
// (at most 32767, the largest a 16-bit length holds); a null `dest` copies
// nothing and is no truncation; a capacity below 1 copies nothing and is
// truncation; a capacity not above the length copies capacity - 1 characters
// and a NUL and is truncation. Returns 11002 (ERR_DATATRUNCATED) on
// truncation, else 0; the caller decides whether to post it.
MessageId ReturnString(SQLCHAR* dest, SQLSMALLINT capacity, SQLSMALLINT* length,
                       std::string_view source);

// The argument-length routine: the length of a (pointer, length) string
// argument. 0 for a null pointer; the string length for SQL_NTS; otherwise the
// length given; cut to `maximum`; a negative result becomes 0.
SQLINTEGER ArgumentLength(const SQLCHAR* text, SQLINTEGER length, SQLINTEGER maximum);

// The internal forms of the exported diagnostic functions.
SQLRETURN Error(Environment* env, Connection* dbc, Statement* stmt, SQLCHAR* sqlState,
                SQLINTEGER* nativeError, SQLCHAR* messageText, SQLSMALLINT bufferLength,
                SQLSMALLINT* textLength);
SQLRETURN GetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                     SQLCHAR* sqlState, SQLINTEGER* nativeError, SQLCHAR* messageText,
                     SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
SQLRETURN GetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                       SQLSMALLINT identifier, SQLPOINTER info, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength);

// The text SQL_DIAG_DYNAMIC_FUNCTION gives for a dynamic function code ("" for
// a code without one).
const char* DynamicFunctionText(SQLINTEGER code);

}  // namespace odbc
