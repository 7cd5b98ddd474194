// The internal forms of the connect functions (the exported SQLConnect,
// SQLDriverConnect, SQLBrowseConnect and SQLDisconnect are thin shells over
// them).
#pragma once

#include "odbc/handles.h"

namespace odbc {

SQLRETURN Connect(Connection* dbc, const SQLCHAR* dsn, SQLSMALLINT dsnLength, const SQLCHAR* uid,
                  SQLSMALLINT uidLength, const SQLCHAR* pwd, SQLSMALLINT pwdLength);
// `window` would parent a prompt; none is shown on this platform.
SQLRETURN DriverConnect(Connection* dbc, void* window, const SQLCHAR* in, SQLSMALLINT inLength,
                        SQLCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                        SQLUSMALLINT completion);
SQLRETURN BrowseConnect(Connection* dbc);
// Releases the explicit descriptors, closes every statement and marks the
// connection unconnected; the storage session stays open until the next
// connect or SQLFreeConnect.
SQLRETURN Disconnect(Connection* dbc);

}  // namespace odbc
