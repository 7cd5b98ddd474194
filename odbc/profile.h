// The profile reader: how the driver reads data-source keys (odbc.ini) and
// driver keys (odbcinst.ini) through unixODBC's installer library.
//
// Data sources live where unixODBC keeps them: system data sources in
// odbc.ini of the system configuration directory ($ODBCSYSINI, else the
// installer library's built-in one), user data sources in $ODBCINI, else
// ~/.odbc.ini. The configuration mode (SQLGetConfigMode; ODBCSEARCH
// overrides it) chooses which of the two are searched: "user" and "system"
// only theirs, "both" the user file and then the system file. A data source
// is the section of the first file that defines it, so a user data source
// hides a system one of the same name, as it does for the Driver Manager
// that loaded the driver from it. Driver keys are read from the driver
// registry (odbcinst.ini and ~/.odbcinst.ini), whatever the mode.
#pragma once

namespace odbc {

// Reads `key` of section `section`. `profileName` picks the store by its
// ending, compared without regard to case: "ODBCINST.INI" the driver
// registry, "ODBC.INI" the data sources; anything else gives the default. An
// empty value counts as absent. The value, or `fallback` (null counts as
// empty) when there is none, is copied into `dest` cut to `room` bytes with
// the NUL; returns the number of characters stored. Never creates a file.
int ReadProfileString(const char* section, const char* key, const char* fallback, char* dest,
                      int room, const char* profileName);

// ReadProfileString(dsn, key, fallback, dest, room, "ODBC.INI"): the
// DsnReader the connect functions use.
int ReadDataSourceKey(const char* dsn, const char* key, const char* fallback, char* dest, int room);

}  // namespace odbc
