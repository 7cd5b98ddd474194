// The outside world's settings, as the driver sees them: keys of
// odbcinst.ini (the driver's section and the installation section), keys of
// data sources in the user and system odbc.ini, and the process environment
// (DFPATH, TMPDIR, ODBCINI ...). Every module reads them through this face
// and nowhere else.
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

}  // namespace setup
