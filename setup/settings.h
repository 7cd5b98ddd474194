// The outside world's settings, as the driver sees them: keys of
// odbcinst.ini (the driver's section and the installation section), keys of
// data sources in the user and system odbc.ini, and the process environment
// (DFPATH, TMPDIR, ODBCINI ...). Every module reads them through this face
// and nowhere else, and every change to the ini files (the profile writer,
// ConfigDSN, dftool) goes through it too: nothing else calls libodbcinst.
//
// An Env answers three questions and tells a missing value (std::nullopt)
// from an empty one (""). The real one, DefaultEnv(), asks libodbcinst under
// one process-wide lock (the library caches ini files and is not safe to
// call from two threads), always reads into a buffer larger than the longest
// value the library keeps and terminates it, and wipes its buffers, since a
// value may be a password. Tests install a FakeEnv (setup/fake_env.h) with
// ScopedEnv instead of writing ini files or changing the environment.
//
// The helpers below cut every value to the length its reader documents. Who
// caches what is up to the owner of each setting: nothing here remembers a
// value between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The driver's section of odbcinst.ini, and the section holding the
// installation directory.
inline constexpr char kDriverSection[] = "DataFlex Driver (32 Bit)";
inline constexpr char kInstallSection[] = "Velmora";

// The longest value libodbcinst keeps, in characters; the default cut.
inline constexpr size_t kMaxValueLength = 1000;

// Where data sources are looked up (SQLGetConfigMode; the ODBCSEARCH
// variable overrides it inside libodbcinst).
enum class ConfigMode { kBoth, kUser, kSystem };

// One of the two odbc.ini files: the user's ($ODBCINI, else ~/.odbc.ini)
// and the system's ($ODBCSYSINI/odbc.ini, else /etc/odbc.ini).
enum class Scope { kUser, kSystem };

// What the process may do with a data-source file.
struct FileState {
  bool exists = false;
  // The process may write it, or create it in its directory when missing.
  bool writable = false;
  // A regular file of this user that no other user may read.
  bool privateToUser = false;
};

class Env {
 public:
  virtual ~Env() = default;
  // A key of a section of odbcinst.ini: the system file and the user's
  // ~/.odbcinst.ini, as libodbcinst merges them.
  virtual std::optional<std::string> InstallerValue(std::string_view section,
                                                    std::string_view key) = 0;
  // A key of a data source: its section in the user odbc.ini ($ODBCINI, else
  // ~/.odbc.ini) or the system odbc.ini, searched as the configuration mode
  // says; in "both" mode a user data source hides a system one of the same
  // name. Missing when no file searched defines the data source or the key.
  virtual std::optional<std::string> DataSourceValue(std::string_view dsn,
                                                     std::string_view key) = 0;
  // A variable of the process environment; missing when unset.
  virtual std::optional<std::string> Variable(std::string_view name) = 0;
  // The configuration mode; missing when libodbcinst cannot tell it.
  virtual std::optional<ConfigMode> Mode() = 0;

  // ---- Changes -------------------------------------------------------------
  // Each returns false when libodbcinst refused the change.

  // Sets the configuration mode (SQLSetConfigMode).
  virtual bool ChangeMode(ConfigMode mode) = 0;
  // The path of a data-source file, and what this process may do with it.
  virtual std::string DataSourceFile(Scope scope) = 0;
  virtual FileState DataSourceFileState(Scope scope) = 0;
  // Whether the file defines the data source (holds its section).
  virtual bool DefinesDataSource(Scope scope, std::string_view dsn) = 0;
  // Sets a key of a data source in that file; a null value removes the key.
  // A missing user file is made with mode 0600, a missing system file with
  // 0644.
  virtual bool WriteDataSourceValue(Scope scope, std::string_view dsn, std::string_view key,
                                    const std::string* value) = 0;
  // Sets (or, for a null value, removes) a key of a section of the system
  // odbcinst.ini.
  virtual bool WriteInstallerValue(std::string_view section, std::string_view key,
                                   const std::string* value) = 0;
  // Registers the data source under the driver (SQLWriteDSNToIni: the
  // section is made anew with only Driver=), and removes it
  // (SQLRemoveDSNFromIni), in the file the configuration mode picks: the
  // system file in "system" mode, else the user file.
  virtual bool AddDataSource(std::string_view dsn, std::string_view driver) = 0;
  virtual bool RemoveDataSource(std::string_view dsn) = 0;
  // Leaves an installer error for the caller's SQLInstallerError
  // (SQLPostInstallerError). Any later change clears it again: post it last.
  virtual void PostInstallerError(int code, std::string_view text) = 0;
  // SQLConfigDataSource: libodbcinst loads the driver's setup library and
  // calls its ConfigDSN. attributes is a list of "key=value" texts, each
  // ended by a NUL. On failure *why receives what SQLInstallerError tells.
  virtual bool ConfigDataSource(int request, std::string_view driver, std::string_view attributes,
                                std::string* why) = 0;
};

// The real settings: libodbcinst and the process environment.
Env& DefaultEnv();
// The settings in use: DefaultEnv() unless a ScopedEnv is alive.
Env& CurrentEnv();

// Puts env in place of the current settings for the life of the object
// (tests). Scopes nest; each restores what it replaced.
class ScopedEnv {
 public:
  explicit ScopedEnv(Env& env);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  Env* previous_;
};

// ---- Readers -----------------------------------------------------------------
// Each cuts the value to maxLength characters.

// A key of the driver's section of odbcinst.ini.
std::optional<std::string> DriverKey(std::string_view key, size_t maxLength = kMaxValueLength);
// The key's value, or fallback when it is missing or empty.
std::string DriverKeyOr(std::string_view key, std::string_view fallback,
                        size_t maxLength = kMaxValueLength);
// Whether the value (fallback when missing or empty) begins with Y or y.
bool DriverFlag(std::string_view key, std::string_view fallback);

// A key of any section of odbcinst.ini.
std::optional<std::string> InstallerKey(std::string_view section, std::string_view key,
                                        size_t maxLength = kMaxValueLength);

// A key of a data source (see Env::DataSourceValue).
std::optional<std::string> DataSourceKey(std::string_view dsn, std::string_view key,
                                         size_t maxLength = kMaxValueLength);

// An environment variable.
std::optional<std::string> Variable(std::string_view name, size_t maxLength = kMaxValueLength);

// The directory for temporary files: $TMPDIR when set and not empty, else
// /tmp; always with a trailing '/'.
std::string TempDirectory();

// ---- Writers -----------------------------------------------------------------
// A value equal to its default (compared without regard to case) removes the
// key instead of writing it, so that files hold only what differs from the
// defaults. Each returns whether something was written or removed; on false
// *why (when given) says why.

// A key of a section of odbcinst.ini (the system file), and of the driver's
// section.
bool WriteInstallerKey(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fallback, std::string* why = nullptr);
bool WriteDriverKey(std::string_view key, std::string_view value, std::string_view fallback,
                    std::string* why = nullptr);

// A key of a data source, in each file the configuration mode searches that
// defines the data source ("both": the system file, then the user file). A
// file that does not define it receives nothing: the data source is made by
// Env::AddDataSource. A non-empty PWD is written only into a user file no
// other user can read; anywhere else it is refused.
bool WriteDataSourceKey(std::string_view dsn, std::string_view key, std::string_view value,
                        std::string_view fallback, std::string* why = nullptr);

// Why a password may not be stored in that file, or "" when it may.
std::string PasswordRefusal(Scope scope);

// The files the configuration mode searches, in the order they are written.
std::vector<Scope> ModeScopes();

}  // namespace setup
