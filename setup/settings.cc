// The real settings over libodbcinst and the process environment, and the
// readers every module uses (see settings.h).
#include "setup/settings.h"

#include <fcntl.h>
#include <odbcinst.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Exported by libodbcinst but declared only in its extension header, which
// does not build on its own.
extern "C" char* odbcinst_system_file_path(char* buffer);
extern "C" char* odbcinst_user_file_path(char* buffer);

namespace setup {
namespace {

// libodbcinst may write one byte past the room it is given, so it is given
// less than the buffer holds; the buffer is far larger than any value it
// keeps.
constexpr int kBufferSize = 4096;
// A default no stored value has: its return means the key is missing.
constexpr char kMissing[] = "\xFF";

// A value may be a password: the buffer is wiped however the read ends.
struct Buffer {
  char text[kBufferSize];
  Buffer() { text[0] = '\0'; }
  ~Buffer() { explicit_bzero(text, sizeof text); }
};

// Every call into libodbcinst holds this lock.
std::mutex& InstallerLock() {
  static std::mutex lock;
  return lock;
}

// One key of one ini file ("ODBCINST.INI" for the driver registry, else a
// full path). The caller holds the installer lock.
std::optional<std::string> ReadLocked(const std::string& section, const char* key,
                                      const char* file) {
  Buffer value;
  SQLGetPrivateProfileString(section.c_str(), key, kMissing, value.text, kBufferSize - 8, file);
  value.text[kBufferSize - 1] = '\0';
  if (key != nullptr && std::strcmp(value.text, kMissing) == 0) return std::nullopt;
  return std::string(value.text);
}

// The directory part of a path ("." for a bare name).
std::string DirectoryOf(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Makes a missing data-source file with the given mode, so that libodbcinst
// (which would make it with the process's umask) finds it. An existing file
// is left as it is.
void MakeIfMissing(const std::string& file, mode_t mode) {
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    fchmod(fd, mode);  // the umask may have taken bits away
    close(fd);
  }
}

bool IsRegularFile(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the ini file (a full path) has the section. libodbcinst creates a
// file it is asked to read, so a missing one is not read. With no key the
// library lists the section's keys.
bool HasSectionLocked(const std::string& file, const std::string& section) {
  if (!IsRegularFile(file)) return false;
  std::optional<std::string> keys = ReadLocked(section, nullptr, file.c_str());
  return keys.has_value() && !keys->empty() && *keys != kMissing;
}

class RealEnv final : public Env {
 public:
  std::optional<std::string> InstallerValue(std::string_view section,
                                            std::string_view key) override {
    std::string k(key);
    std::lock_guard<std::mutex> lock(InstallerLock());
    return ReadLocked(std::string(section), k.c_str(), "ODBCINST.INI");
  }

  std::optional<std::string> DataSourceValue(std::string_view dsn, std::string_view key) override {
    if (dsn.empty()) return std::nullopt;
    std::optional<ConfigMode> mode = Mode();
    if (!mode) return std::nullopt;
    const std::string section(dsn), k(key);
    // Found before the lock is taken: the user file's name comes from the
    // environment.
    const std::string user = UserFile(), system = SystemFile();
    std::lock_guard<std::mutex> lock(InstallerLock());
    const std::string* files[2] = {nullptr, nullptr};
    if (*mode != ConfigMode::kSystem) files[0] = &user;
    if (*mode != ConfigMode::kUser) files[1] = &system;
    for (const std::string* file : files) {
      if (file != nullptr && HasSectionLocked(*file, section))
        return ReadLocked(section, k.c_str(), file->c_str());
    }
    return std::nullopt;
  }

  std::optional<std::string> Variable(std::string_view name) override {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::optional<ConfigMode> Mode() override {
    UWORD mode = ODBC_BOTH_DSN;
    {
      std::lock_guard<std::mutex> lock(InstallerLock());
      if (!SQLGetConfigMode(&mode)) return std::nullopt;
    }
    if (mode == ODBC_USER_DSN) return ConfigMode::kUser;
    if (mode == ODBC_SYSTEM_DSN) return ConfigMode::kSystem;
    return ConfigMode::kBoth;
  }

  bool ChangeMode(ConfigMode mode) override {
    UWORD value = mode == ConfigMode::kUser     ? ODBC_USER_DSN
                  : mode == ConfigMode::kSystem ? ODBC_SYSTEM_DSN
                                                : ODBC_BOTH_DSN;
    std::lock_guard<std::mutex> lock(InstallerLock());
    return SQLSetConfigMode(value);
  }

  std::string DataSourceFile(Scope scope) override {
    return scope == Scope::kUser ? UserFile() : SystemFile();
  }

  FileState DataSourceFileState(Scope scope) override {
    const std::string file = DataSourceFile(scope);
    FileState state;
    struct stat st;
    if (stat(file.c_str(), &st) == 0) {
      state.exists = true;
      state.writable = S_ISREG(st.st_mode) && access(file.c_str(), W_OK) == 0;
      state.privateToUser =
          S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRGRP | S_IROTH)) == 0;
    } else {
      state.writable = access(DirectoryOf(file).c_str(), W_OK) == 0;
      // A user file is made private (see MakeIfMissing).
      state.privateToUser = scope == Scope::kUser && state.writable;
    }
    return state;
  }

  bool DefinesDataSource(Scope scope, std::string_view dsn) override {
    if (dsn.empty()) return false;
    const std::string file = DataSourceFile(scope);
    std::lock_guard<std::mutex> lock(InstallerLock());
    return HasSectionLocked(file, std::string(dsn));
  }

  bool WriteDataSourceValue(Scope scope, std::string_view dsn, std::string_view key,
                            const std::string* value) override {
    const std::string file = DataSourceFile(scope), section(dsn), k(key);
    std::lock_guard<std::mutex> lock(InstallerLock());
    MakeIfMissing(file, scope == Scope::kUser ? 0600 : 0644);
    return SQLWritePrivateProfileString(section.c_str(), k.c_str(),
                                        value != nullptr ? value->c_str() : nullptr, file.c_str());
  }

  bool WriteInstallerValue(std::string_view section, std::string_view key,
                           const std::string* value) override {
    const std::string s(section), k(key);
    std::lock_guard<std::mutex> lock(InstallerLock());
    return SQLWritePrivateProfileString(
        s.c_str(), k.c_str(), value != nullptr ? value->c_str() : nullptr, "ODBCINST.INI");
  }

  bool AddDataSource(std::string_view dsn, std::string_view driver) override {
    const std::string name(dsn), drv(driver);
    const bool system = Mode() == ConfigMode::kSystem;
    const std::string file = system ? SystemFile() : UserFile();
    std::lock_guard<std::mutex> lock(InstallerLock());
    MakeIfMissing(file, system ? 0644 : 0600);
    return SQLWriteDSNToIni(name.c_str(), drv.c_str());
  }

  bool RemoveDataSource(std::string_view dsn) override {
    const std::string name(dsn);
    const std::string file = Mode() == ConfigMode::kSystem ? SystemFile() : UserFile();
    std::lock_guard<std::mutex> lock(InstallerLock());
    if (!SQLRemoveDSNFromIni(name.c_str())) return false;
    // The library keeps what it read for a while and forgets it only on a
    // write: deleting the (gone) section again makes later reads see the
    // removal.
    SQLWritePrivateProfileString(name.c_str(), nullptr, nullptr, file.c_str());
    return true;
  }

  void PostInstallerError(int code, std::string_view text) override {
    const std::string t(text);
    std::lock_guard<std::mutex> lock(InstallerLock());
    SQLPostInstallerError(static_cast<DWORD>(code), t.c_str());
  }

  bool ConfigDataSource(int request, std::string_view driver, std::string_view attributes,
                        std::string* why) override {
    const std::string drv(driver);
    std::string list(attributes);
    list.push_back('\0');  // the empty text that ends the list
    std::lock_guard<std::mutex> lock(InstallerLock());
    BOOL ok = SQLConfigDataSource(nullptr, static_cast<WORD>(request), drv.c_str(), list.c_str());
    explicit_bzero(list.data(), list.size());
    if (ok) return true;
    if (why != nullptr) {
      why->clear();
      for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char text[1024] = {};
        WORD length = 0;
        RETCODE rc = SQLInstallerError(i, &code, text, sizeof text - 1, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        if (!why->empty()) *why += "; ";
        *why += text;
      }
      if (why->empty()) *why = "the installer library gave no reason";
    }
    return false;
  }

 private:
  std::string SystemFile() {
    char path[4096] = {};
    const char* dir;
    {
      std::lock_guard<std::mutex> lock(InstallerLock());
      // The result may be the library's own text rather than the buffer.
      dir = odbcinst_system_file_path(path);
    }
    return std::string(dir != nullptr ? dir : path) + "/odbc.ini";
  }

  std::string UserFile() {
    std::optional<std::string> file = Variable("ODBCINI");
    if (file && !file->empty()) return *file;
    char path[4096] = {};
    const char* dir;
    {
      std::lock_guard<std::mutex> lock(InstallerLock());
      dir = odbcinst_user_file_path(path);
    }
    return std::string(dir != nullptr ? dir : path) + "/.odbc.ini";
  }
};

std::atomic<Env*> g_current{nullptr};

std::optional<std::string> Cut(std::optional<std::string> value, size_t maxLength) {
  if (value && value->size() > maxLength) {
    explicit_bzero(value->data() + maxLength, value->size() - maxLength);
    value->resize(maxLength);
  }
  return value;
}

}  // namespace

Env& DefaultEnv() {
  static RealEnv env;
  return env;
}

Env& CurrentEnv() {
  Env* env = g_current.load();
  return env != nullptr ? *env : DefaultEnv();
}

ScopedEnv::ScopedEnv(Env& env) : previous_(g_current.exchange(&env)) {}
ScopedEnv::~ScopedEnv() { g_current.store(previous_); }

std::optional<std::string> DriverKey(std::string_view key, size_t maxLength) {
  return InstallerKey(kDriverSection, key, maxLength);
}

std::string DriverKeyOr(std::string_view key, std::string_view fallback, size_t maxLength) {
  std::optional<std::string> value = DriverKey(key, maxLength);
  if (value && !value->empty()) return *value;
  return std::string(fallback.substr(0, maxLength));
}

bool DriverFlag(std::string_view key, std::string_view fallback) {
  std::string value = DriverKeyOr(key, fallback, 1);
  return !value.empty() && (value[0] == 'Y' || value[0] == 'y');
}

std::optional<std::string> InstallerKey(std::string_view section, std::string_view key,
                                        size_t maxLength) {
  return Cut(CurrentEnv().InstallerValue(section, key), maxLength);
}

std::optional<std::string> DataSourceKey(std::string_view dsn, std::string_view key,
                                         size_t maxLength) {
  return Cut(CurrentEnv().DataSourceValue(dsn, key), maxLength);
}

std::optional<std::string> Variable(std::string_view name, size_t maxLength) {
  return Cut(CurrentEnv().Variable(name), maxLength);
}

std::vector<Scope> ModeScopes() {
  std::optional<ConfigMode> mode = CurrentEnv().Mode();
  if (!mode) return {};
  if (*mode == ConfigMode::kUser) return {Scope::kUser};
  if (*mode == ConfigMode::kSystem) return {Scope::kSystem};
  return {Scope::kSystem, Scope::kUser};
}

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void Tell(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace

std::string PasswordRefusal(Scope scope) {
  Env& env = CurrentEnv();
  const std::string file = env.DataSourceFile(scope);
  if (scope == Scope::kSystem) {
    return "a system data source serves every user of the machine and keeps no password (" + file +
           "): pass PWD in the connection string instead";
  }
  if (!env.DataSourceFileState(scope).privateToUser) {
    return "the password is not stored: other users may read " + file +
           " (make it mode 0600, or pass PWD in the connection string instead)";
  }
  return {};
}

bool WriteInstallerKey(std::string_view section, std::string_view key, std::string_view value,
                       std::string_view fallback, std::string* why) {
  const std::string text(value);
  const bool remove = EqualNoCase(value, fallback);
  if (CurrentEnv().WriteInstallerValue(section, key, remove ? nullptr : &text)) return true;
  Tell(why, "cannot write " + std::string(key) + " into the section [" + std::string(section) +
                "] of odbcinst.ini (the system file: its writer must be allowed to change it)");
  return false;
}

bool WriteDriverKey(std::string_view key, std::string_view value, std::string_view fallback,
                    std::string* why) {
  return WriteInstallerKey(kDriverSection, key, value, fallback, why);
}

bool WriteDataSourceKey(std::string_view dsn, std::string_view key, std::string_view value,
                        std::string_view fallback, std::string* why) {
  Env& env = CurrentEnv();
  std::vector<Scope> scopes = ModeScopes();
  if (scopes.empty()) {
    Tell(why, "the installer library does not tell its configuration mode");
    return false;
  }
  std::string text(value);
  const bool remove = EqualNoCase(value, fallback);
  const bool password = EqualNoCase(key, "PWD") && !remove && !value.empty();
  bool written = false;
  for (Scope scope : scopes) {
    if (!env.DefinesDataSource(scope, dsn)) continue;
    if (password) {
      if (std::string refusal = PasswordRefusal(scope); !refusal.empty()) {
        Tell(why, refusal);
        continue;
      }
    }
    if (!env.DataSourceFileState(scope).writable) {
      Tell(why, "cannot write " + env.DataSourceFile(scope) + ": permission denied");
      continue;
    }
    if (env.WriteDataSourceValue(scope, dsn, key, remove ? nullptr : &text)) {
      written = true;
    } else {
      Tell(why, "cannot write " + std::string(key) + " into " + env.DataSourceFile(scope));
    }
  }
  explicit_bzero(text.data(), text.size());
  if (!written && why != nullptr && why->empty())
    *why = "no data source " + std::string(dsn) + " in the files searched";
  return written;
}

std::string TempDirectory() {
  std::optional<std::string> dir = Variable("TMPDIR", 4000);
  std::string path = dir && !dir->empty() ? *dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace setup
