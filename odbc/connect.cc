// Connecting and disconnecting: SQLConnect, SQLDriverConnect,
// SQLBrowseConnect and SQLDisconnect. A connect gathers the keys (arguments
// or connection string, the data source's keys in odbc.ini, the built-in
// defaults) and opens the storage session, which also logs the user in.
//
// There is no dialog on this platform: SQL_DRIVER_PROMPT and the completion
// modes go on as SQL_DRIVER_NOPROMPT when nothing is missing, and a connect
// that would have asked (an empty database directory, or DisplayLoginBox=Yes
// without a user) fails with 08001 naming the keys to give, instead of
// prompting.
#include "odbc/connect.h"

#include <cstring>
#include <string>
#include <string_view>

#include "odbc/charset.h"
#include "odbc/connect_keys.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/handles.h"
#include "odbc/profile.h"
#include "resources/messages.h"
#include "storage/storage.h"

namespace odbc {
namespace {

// "[Velmora] Not supported" (IM001): SQLBrowseConnect.
using resources::ERR_NOTSUPPORTED;

std::string_view Argument(const SQLCHAR* text, SQLSMALLINT length, SQLINTEGER maximum) {
  SQLINTEGER n = ArgumentLength(text, length, maximum);
  if (n == 0) return {};
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

// Stores an argument of SQLConnect whole: a longer one than the key takes
// or one holding a NUL marks the key, so that the connect is refused rather
// than made with a cut value.
void SetArgument(ConnectionValues* values, ConnectKey key, const SQLCHAR* text,
                 SQLSMALLINT length) {
  std::string_view whole = Argument(text, length, INT16_MAX);
  if (whole.find('\0') != std::string_view::npos && values->holdsNul == kKeyCount)
    values->holdsNul = key;
  values->Set(key, whole);
}

// Refuses values that were too long or held a NUL, naming the key. The
// line is the driver's own (the catalogue's "Invalid connection string"
// names no key), posted under the storage layer's general error.
SQLRETURN RefuseBadValues(Connection* dbc, const ConnectionValues& values) {
  std::string reason = values.RefusalReason();
  if (reason.empty()) return SQL_SUCCESS;
  return PostError(dbc,
                   Status::WithLine(resources::ISAM_ERROR,
                                    "08001 08001 [Velmora] Invalid connection string: " + reason));
}

// Closes the session a previous connection left open (SQLDisconnect keeps it).
void CloseOldSession(Connection* dbc) {
  if (dbc->session == nullptr) return;
  storage::ISAMClose(dbc->session).IgnoreError();
  dbc->session = nullptr;
}

// Opens the storage session with the gathered values. On failure the
// connection has no session and carries the storage layer's code and line.
SQLRETURN OpenSession(Connection* dbc, const ConnectionValues& values) {
  CloseOldSession(dbc);
  storage::ConnectionSettings settings = BuildSettings(values);
  storage::AttachCounts attach{ProcessAttachCount(), ThreadAttachCount()};
  storage::IsamSession* session = nullptr;
  const Status opened = storage::ISAMOpen(values[kKeyDbq], values[kKeyUid], values[kKeyPwd],
                                          DecimalOverride(values), &session, settings, attach);
  if (!opened.ok()) {
    if (session != nullptr) storage::ISAMClose(session).IgnoreError();
    dbc->session = nullptr;
    dbc->dataSourceName[0] = '\0';
    return PostError(dbc, opened);
  }
  dbc->session = session;
  // The character sets of the connection's text, from its settings.
  if (SQLRETURN crc = OpenConnectionCharsets(dbc, values[kKeyDsn]); crc != SQL_SUCCESS) {
    storage::ISAMClose(session).IgnoreError();
    dbc->session = nullptr;
    dbc->dataSourceName[0] = '\0';
    return crc;
  }
  // Those converters carry text between the table's code page and the
  // application, both ways (values, parameters, the statement's literals
  // and the restrictions made of them); the storage layer then hands text
  // over as stored, so that nothing is converted twice.
  storage::SetOemTranslation(session, false);
  return SQL_SUCCESS;
}

// What a dialog would have asked for: the database directory when it is
// empty and the completion mode may prompt, and the login when
// DisplayLoginBox asks for it and no user is given. Posts 08001 naming the
// keys, or returns SQL_SUCCESS when nothing is missing.
SQLRETURN RefuseMissing(Connection* dbc, const ConnectionValues& values, bool mayPrompt) {
  std::string missing;
  if (mayPrompt && values.Empty(kKeyDbq)) missing = "DBQ (the database directory)";
  if (FlagValue(values[kKeyDisplayLoginBox]) && values.Empty(kKeyUid)) {
    if (!missing.empty()) missing += " and ";
    missing += values.Empty(kKeyPwd) ? "UID and PWD (the login DisplayLoginBox=Yes asks for)"
                                     : "UID (the login DisplayLoginBox=Yes asks for)";
  }
  if (missing.empty()) return SQL_SUCCESS;
  // The driver's own line (the catalogue's "Unable to connect" names no
  // key), posted under the storage layer's general error.
  return PostError(
      dbc,
      Status::WithLine(resources::ISAM_ERROR,
                       "08001 08001 [Velmora] Unable to connect: no dialog exists to ask for " +
                           missing + "; give it in the connection string or the data source"));
}

void MarkConnected(Connection* dbc, const ConnectionValues& values) {
  dbc->autocommit = SQL_AUTOCOMMIT_ON;
  dbc->transactionIsolation = static_cast<SQLINTEGER>(dbc->session->defaultTxnIsolation);
  const char* name = values.Empty(kKeyDsn) ? " " : values[kKeyDsn];
  std::strncpy(dbc->dataSourceName, name, sizeof dbc->dataSourceName - 1);
  dbc->dataSourceName[sizeof dbc->dataSourceName - 1] = '\0';
}

}  // namespace

SQLRETURN Connect(Connection* dbc, const SQLCHAR* dsn, SQLSMALLINT dsnLength, const SQLCHAR* uid,
                  SQLSMALLINT uidLength, const SQLCHAR* pwd, SQLSMALLINT pwdLength) {
  ClearDiagnostic(dbc);
  if (dbc->dataSourceName[0] != '\0') return PostError(dbc, resources::ERR_CONNECTIONINUSE);
  ConnectionValues values;
  SetArgument(&values, kKeyDsn, dsn, dsnLength);
  SetArgument(&values, kKeyUid, uid, uidLength);
  SetArgument(&values, kKeyPwd, pwd, pwdLength);
  CompleteConnect(&values, &ReadDataSourceKey);
  if (SQLRETURN refused = RefuseBadValues(dbc, values)) return refused;
  if (SQLRETURN refused = RefuseMissing(dbc, values, false)) return refused;
  SQLRETURN rc = OpenSession(dbc, values);
  if (rc != SQL_SUCCESS) return rc;
  MarkConnected(dbc, values);
  return SQL_SUCCESS;
}

SQLRETURN DriverConnect(Connection* dbc, void* window, const SQLCHAR* in, SQLSMALLINT inLength,
                        SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                        SQLUSMALLINT completion) {
  ClearDiagnostic(dbc);
  if (dbc->dataSourceName[0] != '\0') return PostError(dbc, resources::ERR_CONNECTIONINUSE);
  ConnectionValues values;
  MessageId parsed = ParseConnectionString(Argument(in, inLength, INT16_MAX), &values);
  if (parsed != 0) return PostError(dbc, parsed);
  CompleteDriverConnect(&values, &ReadDataSourceKey);
  if (SQLRETURN refused = RefuseBadValues(dbc, values)) return refused;
  // No prompt exists: what it would have asked for is named instead.
  if (SQLRETURN refused = RefuseMissing(dbc, values, completion != SQL_DRIVER_NOPROMPT))
    return refused;
  if (values.Empty(kKeyDbq)) return PostError(dbc, resources::ERR_UNABLETOCONNECT);
  SQLRETURN rc = OpenSession(dbc, values);
  if (rc != SQL_SUCCESS) return rc;
  int32_t capable = dbc->session->txnCapable;
  if (capable < SQL_TC_NONE || capable > SQL_TC_DDL_IGNORE) {
    return PostError(dbc, resources::ERR_ISAM);
  }
  MarkConnected(dbc, values);
  std::string text = BuildOutputString(values);
  MessageId cut = ReturnString(out, outMax, outLength, text);
  explicit_bzero(text.data(), text.size());
  if (cut != 0) return PostError(dbc, cut);
  return SQL_SUCCESS;
}

SQLRETURN BrowseConnect(Connection* dbc) {
  ClearDiagnostic(dbc);
  return PostError(dbc, ERR_NOTSUPPORTED);
}

SQLRETURN Disconnect(Connection* dbc) {
  ClearDiagnostic(dbc);
  for (Descriptor* desc = dbc->firstDescriptor; desc != nullptr;) {
    Descriptor* next = desc->nextDescriptor;
    if (desc->allocationType == kDescExplicit) {
      SQLRETURN rc = FreeDescriptor(desc);
      if (!SQL_SUCCEEDED(rc)) {
        dbc->errorId = desc->errorId;
        std::memcpy(dbc->errorArgument, desc->errorArgument, sizeof dbc->errorArgument);
        dbc->errorMessage[0] = '\0';  // a descriptor keeps no line
        return rc;
      }
    }
    desc = next;
  }
  for (Statement* stmt = dbc->firstStatement; stmt != nullptr; stmt = stmt->nextStatement) {
    SQLRETURN rc = FreeStmt(stmt, SQL_CLOSE);
    if (!SQL_SUCCEEDED(rc)) {
      CopyDiagnostic(dbc, stmt);
      return rc;
    }
  }
  dbc->dataSourceName[0] = '\0';
  return SQL_SUCCESS;
}

}  // namespace odbc

using odbc::Connection;
using odbc::HandleAs;

DF_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC hdbc, SQLCHAR* szDSN, SQLSMALLINT cbDSN,
                                       SQLCHAR* szUID, SQLSMALLINT cbUID, SQLCHAR* szAuthStr,
                                       SQLSMALLINT cbAuthStr) {
  return odbc::Guarded(hdbc, [&] {
    Connection* dbc = HandleAs<Connection>(hdbc);
    if (dbc == nullptr) return static_cast<SQLRETURN>(SQL_INVALID_HANDLE);
    return odbc::Connect(dbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                             SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                             SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT* pcbConnStrOut,
                                             SQLUSMALLINT fDriverCompletion) {
  return odbc::Guarded(hdbc, [&] {
    Connection* dbc = HandleAs<Connection>(hdbc);
    if (dbc == nullptr) return static_cast<SQLRETURN>(SQL_INVALID_HANDLE);
    return odbc::DriverConnect(dbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                               pcbConnStrOut, fDriverCompletion);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* szConnStrIn,
                                             SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                             SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT* pcbConnStrOut) {
  return odbc::Guarded(hdbc, [&] {
    Connection* dbc = HandleAs<Connection>(hdbc);
    if (dbc == nullptr) return static_cast<SQLRETURN>(SQL_INVALID_HANDLE);
    return odbc::BrowseConnect(dbc);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC hdbc) {
  return odbc::Guarded(hdbc, [&] {
    Connection* dbc = HandleAs<Connection>(hdbc);
    if (dbc == nullptr) return static_cast<SQLRETURN>(SQL_INVALID_HANDLE);
    return odbc::Disconnect(dbc);
  });
}
