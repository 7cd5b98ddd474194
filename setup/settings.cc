// The real settings over libodbcinst and the process environment, and the
// readers every module uses (see settings.h).
#include "setup/settings.h"

#include <odbcinst.h>
#include <string.h>
#include <sys/stat.h>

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

std::string TempDirectory() {
  std::optional<std::string> dir = Variable("TMPDIR", 4000);
  std::string path = dir && !dir->empty() ? *dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace setup
