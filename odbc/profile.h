// The profile reader and writer: how the connect code reads data-source keys
// (odbc.ini) and driver keys (odbcinst.ini), and how ConfigDSN writes them,
// through the settings seam (setup/settings.h), which says where unixODBC
// keeps them and how the configuration mode chooses between the user and
// the system data sources.
#pragma once

#include <string>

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

// Writes `value` as key `key` of section `section`; a value equal to
// `fallback` (compared without regard to case; null counts as empty) removes
// the key instead. `profileName` picks the store as for ReadProfileString:
// "ODBCINST.INI" the driver registry, "ODBC.INI" the data source in each
// file of the configuration mode that defines it (a file that does not
// receives nothing; a password only a file of the user's that nobody else
// may read). Returns 1 when something was written or removed, else 0, with
// the reason in *why when given.
int WriteProfileString(const char* section, const char* key, const char* value,
                       const char* fallback, const char* profileName, std::string* why = nullptr);

}  // namespace odbc
