// The character sets of a connection: the code page of the table text (the
// driver key "OEMCodePage", 850 by default) and the character set in which
// the application sees SQL_C_CHAR text (the data-source key "ClientCharset",
// UTF-8 by default; the stored bytes unchanged when the driver key
// "UseOEMTranslate" is off and the data source names none). Their converters are opened once when
// the connection is made and released with it.
#pragma once

#include "odbc/handles.h"
#include "values/values.h"

namespace odbc {

// Names of the keys.
inline constexpr const char* kOemCodePageKey = "OEMCodePage";
inline constexpr const char* kClientCharsetKey = "ClientCharset";

// Opens the converters for a connection to the data source `dsn` (null or
// empty for a connection without one: the defaults), replacing any it had.
// A character set iconv does not know fails with ERR_UNKNOWNCHARSET naming
// the key and its value, posted on the connection.
SQLRETURN OpenConnectionCharsets(Connection* dbc, const char* dsn);
void CloseConnectionCharsets(Connection* dbc);

// The converters of the connection, DefaultTextCodec() before it has any.
const values::TextCodec* ConnectionCodec(const Connection* dbc);

}  // namespace odbc
