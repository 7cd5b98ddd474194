// The unixODBC lab of the driver and end-to-end tests: private ini files in
// a temporary directory (ODBCSYSINI and ODBCINI point at them, so that no
// ini file of the machine is read or written), a database in the lab, and
// the handles of one connection.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/support/samples.h"

namespace test_support {

// The name the driver is registered under in odbcinst.ini.
inline constexpr const char kDriverName[] = "DataFlex Driver (32 Bit)";

// A lab in a private temporary directory: etc/odbcinst.ini registering the
// driver (DF_DRIVER_PATH) under kDriverName, etc/odbc.ini for system data
// sources and etc/user-odbc.ini for the user's, and db/ for the database.
class OdbcLab {
 public:
  explicit OdbcLab(const std::string& prefix = "odbc-lab");

  // The lab directory was made.
  bool ok() const { return dir_.ok(); }
  const TempDir& dir() const { return dir_; }
  std::string root() const { return dir_.path(); }
  std::string etc() const { return dir_ / "etc"; }
  std::string db() const { return dir_ / "db"; }
  // The driver library the lab registers (DF_DRIVER_PATH); empty when the
  // test is not given one (tests that link the driver need none).
  const std::string& driver() const { return driver_; }

  // db/ a fresh copy of the named sample; else, when `orMade`, of the
  // database of the project's sample script (DF_SAMPLE_DB). False when
  // there is neither.
  bool CopySample(const std::string& name, bool orMade = true) const;
  // db/ made by the project's sample script with dftool; false on failure.
  bool MakeSampleDatabase(const std::string& script, const std::string& dftool) const;

  // Writes odbcinst.ini: the driver's section, with further "Key = value"
  // lines.
  void RegisterDriver(const std::string& extraKeys = "") const;
  void WriteSystemSources(const std::string& text) const;  // etc/odbc.ini
  void WriteUserSources(const std::string& text) const;    // etc/user-odbc.ini
  // Points ODBCSYSINI and ODBCINI at the lab; unsets ODBCSEARCH and DFPATH.
  void Use() const;

  // "DRIVER={name};DBQ=<db>" and "DRIVER=<library path>;DBQ=<db>".
  std::string ByName() const;
  std::string ByPath() const;

  // For a process that runs as another, unprivileged user: the driver and
  // the engine libraries are copied into lib/ of the lab and the copy is
  // registered (the build tree may lie in a directory that user cannot
  // enter, such as root's home), and every user may enter and read the
  // lab. False, with the reason in *why, when the libraries cannot be
  // copied.
  bool ShareWithOtherUsers(std::string* why);

 private:
  TempDir dir_;
  std::string driver_;
};

// The first diagnostic record of a handle.
struct Diagnostic {
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
};
Diagnostic DiagOf(SQLSMALLINT type, SQLHANDLE handle);
// "<state> <text>" of the first diagnostic record, for failure messages.
std::string StateOf(SQLSMALLINT type, SQLHANDLE handle);

// An ODBC 3 environment and a connection handle on it, disconnected and
// freed at the end; Connect makes the connection and a statement handle.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // SQLDriverConnect without prompting; then a statement handle.
  SQLRETURN Connect(const std::string& in);
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

}  // namespace test_support
