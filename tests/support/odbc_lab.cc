/*
 * Sets up a temporary directory with its own ODBC ini files and database, and points the process
 * environment at it. The constructor writes the driver's registration; Use has to run before a
 * Connection is made for the driver manager to read the lab's files. Connection then holds the
 * handles, and DiagOf reads the error of whichever handle failed.
 */
#include "tests/support/odbc_lab.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace test_support {

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Lets every user read the tree (directories entered).
void OpenTree(const fs::path& top) {
  std::error_code ec;
  const auto all = fs::perms::others_read | fs::perms::group_read;
  const auto enter = fs::perms::others_exec | fs::perms::group_exec;
  // The iterator below yields only what lies under top, so top gets its permissions separately.
  fs::permissions(top, all | enter, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(top, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), it->is_directory() ? all | enter : all, fs::perm_options::add, ec);
}

}  // namespace

OdbcLab::OdbcLab(const std::string& prefix) : dir_(prefix) {
  if (const char* driver = getenv("DF_DRIVER_PATH")) driver_ = driver;
  if (!dir_.ok()) return;
  // ofstream creates no directories, so etc has to exist before the two ini files are written.
  dir_.Sub("etc");
  RegisterDriver();
  WriteSystemSources("");
}

bool OdbcLab::CopySample(const std::string& name, bool orMade) const {
  fs::path from = SamplePath(name);
  const char* made = getenv("DF_SAMPLE_DB");
  std::error_code ec;
  if (from.empty() && orMade && made != nullptr && fs::exists(fs::path(made) / "filelist.cfg", ec))
    from = made;
  if (from.empty()) return false;
  CopyTree(from, db());
  return true;
}

bool OdbcLab::MakeSampleDatabase(const std::string& script, const std::string& dftool) const {
  const std::string make = "sh '" + script + "' '" + db() + "' '" + dftool + "' >/dev/null";
  return std::system(make.c_str()) == 0;
}

// Each call rewrites the whole file, so extraKeys from an earlier call are gone, also after
// ShareWithOtherUsers, which registers without any.
void OdbcLab::RegisterDriver(const std::string& extraKeys) const {
  WriteFile(etc() + "/odbcinst.ini", std::string("[") + kDriverName + "]\nDriver = " + driver_ +
                                         "\nFileUsage = 1\n" + extraKeys);
}

void OdbcLab::WriteSystemSources(const std::string& text) const {
  WriteFile(etc() + "/odbc.ini", text);
}

void OdbcLab::WriteUserSources(const std::string& text) const {
  WriteFile(etc() + "/user-odbc.ini", text);
}

// The variables belong to the whole process and stay set after the lab object is gone.
void OdbcLab::Use() const {
  setenv("ODBCSYSINI", etc().c_str(), 1);
  setenv("ODBCINI", (etc() + "/user-odbc.ini").c_str(), 1);
  unsetenv("ODBCSEARCH");
  unsetenv("DFPATH");
}

std::string OdbcLab::ByName() const {
  return std::string("DRIVER={") + kDriverName + "};DBQ=" + db();
}

std::string OdbcLab::ByPath() const { return "DRIVER=" + driver_ + ";DBQ=" + db(); }

bool OdbcLab::ShareWithOtherUsers(std::string* why) {
  const char* build = getenv("DF_BUILD_DIR");
  if (driver_.empty() || build == nullptr) {
    *why = "DF_DRIVER_PATH or DF_BUILD_DIR is not set";
    return false;
  }
  const std::string lib = dir_.Sub("lib");
  std::error_code ec;
  // The driver finds the engine in its own directory.
  const std::string copy = lib + "/libdfodbc.so";
  fs::copy_file(driver_, copy, fs::copy_options::overwrite_existing, ec);
  // copy_file clears ec on success, so without the check a later good copy would hide an earlier
  // failure.
  for (const char* engine : {"libztdac2.so", "libztdac.so"})
    if (!ec)
      fs::copy_file(std::string(build) + "/dfapi/" + engine, lib + "/" + engine,
                    fs::copy_options::overwrite_existing, ec);
  if (ec) {
    *why = "cannot copy the driver and the engine libraries into " + lib + ": " + ec.message();
    return false;
  }
  // RegisterDriver and ByPath read driver_, so it changes first. OpenTree runs last to cover lib
  // and the rewritten ini file.
  driver_ = copy;
  RegisterDriver();
  OpenTree(dir_.path());
  return true;
}

Diagnostic DiagOf(SQLSMALLINT type, SQLHANDLE handle) {
  Diagnostic d;
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLSMALLINT length = 0;
  // With no record to fetch, state and text stay empty and native stays 0.
  if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &d.native, text, sizeof text, &length))) {
    d.state = reinterpret_cast<char*>(state);
    d.text = reinterpret_cast<char*>(text);
  }
  return d;
}

std::string StateOf(SQLSMALLINT type, SQLHANDLE handle) {
  const Diagnostic d = DiagOf(type, handle);
  return d.state + " " + d.text;
}

Connection::Connection() {
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return;
  // ODBC requires the version to be set before a connection handle can be allocated on the
  // environment.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
}

// Frees children before parents, since a connection has to be disconnected before it is freed and
// an environment cannot go while it has connections. The null checks cover a constructor or
// Connect that stopped early.
Connection::~Connection() {
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (dbc != SQL_NULL_HDBC) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

SQLRETURN Connection::Connect(const std::string& in) {
  const SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(in.c_str())),
                       SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  // SQL_SUCCESS_WITH_INFO counts as connected too. After a failed connect stmt is not allocated,
  // and the diagnostic is on dbc.
  if (SQL_SUCCEEDED(rc)) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  return rc;
}

}  // namespace test_support
