// The profile reader over libodbcinst.
#include "odbc/profile.h"

#include <odbcinst.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

// Exported by libodbcinst but declared only in its extension header, which
// does not build on its own.
extern "C" char* odbcinst_system_file_path(char* buffer);
extern "C" char* odbcinst_user_file_path(char* buffer);

namespace odbc {
namespace {

// The installer library caches ini files process-wide; one reader at a time.
std::mutex g_mutex;

// unixODBC keeps values up to 1000 characters.
constexpr int kReadRoom = 1001;

bool EndsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

int CopyOut(const char* value, char* dest, int room) {
  if (dest == nullptr || room < 1) return 0;
  size_t n = std::strlen(value);
  if (n > static_cast<size_t>(room - 1)) n = static_cast<size_t>(room - 1);
  std::memcpy(dest, value, n);
  dest[n] = '\0';
  return static_cast<int>(n);
}

std::string SystemDataSourceFile() {
  // The result may be the library's own text rather than the buffer.
  char path[4096] = {};
  const char* dir = odbcinst_system_file_path(path);
  return std::string(dir != nullptr ? dir : path) + "/odbc.ini";
}

std::string UserDataSourceFile() {
  const char* env = std::getenv("ODBCINI");
  if (env != nullptr && env[0] != '\0') return env;
  char path[4096] = {};
  const char* dir = odbcinst_user_file_path(path);
  return std::string(dir != nullptr ? dir : path) + "/.odbc.ini";
}

bool IsRegularFile(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the ini file (a full path) holds the section. The installer
// library creates a file it is asked to read, so a missing one is not read.
bool HasSection(const std::string& file, const char* section) {
  if (!IsRegularFile(file)) return false;
  // With no key the installer library lists the section's keys.
  char keys[kReadRoom] = {};
  SQLGetPrivateProfileString(section, nullptr, "", keys, kReadRoom, file.c_str());
  return keys[0] != '\0';
}

// Reads the key from the section of one ini file; false when it is empty.
bool ReadFromFile(const std::string& file, const char* section, const char* key,
                  char (&value)[kReadRoom]) {
  value[0] = '\0';
  SQLGetPrivateProfileString(section, key, "", value, kReadRoom, file.c_str());
  value[kReadRoom - 1] = '\0';
  return value[0] != '\0';
}

// The file that defines the data source under the configuration mode, as
// the Driver Manager finds it: in "both" mode a user data source hides a
// system one of the same name. Empty when neither defines it.
std::string DataSourceFile(UWORD mode, const char* section) {
  if (mode == ODBC_BOTH_DSN || mode == ODBC_USER_DSN) {
    std::string user = UserDataSourceFile();
    if (HasSection(user, section)) return user;
  }
  if (mode == ODBC_BOTH_DSN || mode == ODBC_SYSTEM_DSN) {
    std::string system = SystemDataSourceFile();
    if (HasSection(system, section)) return system;
  }
  return {};
}

}  // namespace

int ReadProfileString(const char* section, const char* key, const char* fallback, char* dest,
                      int room, const char* profileName) {
  if (fallback == nullptr) fallback = "";
  if (section == nullptr || key == nullptr || profileName == nullptr || section[0] == '\0') {
    return CopyOut(fallback, dest, room);
  }
  // The buffer may hold a password: wiped whichever way the call ends.
  struct Buffer {
    char text[kReadRoom];
    ~Buffer() { explicit_bzero(text, sizeof text); }
  } buffer;
  char(&value)[kReadRoom] = buffer.text;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (EndsWithNoCase(profileName, "ODBCINST.INI")) {
    // A one-byte default that no real value has tells "absent" apart.
    value[0] = '\0';
    SQLGetPrivateProfileString(section, key, "\xFF", value, kReadRoom, "ODBCINST.INI");
    value[kReadRoom - 1] = '\0';
    if (value[0] != '\0' && std::strcmp(value, "\xFF") != 0) return CopyOut(value, dest, room);
  } else if (EndsWithNoCase(profileName, "ODBC.INI")) {
    UWORD mode = ODBC_BOTH_DSN;
    if (SQLGetConfigMode(&mode)) {
      std::string file = DataSourceFile(mode, section);
      if (!file.empty() && ReadFromFile(file, section, key, value)) {
        return CopyOut(value, dest, room);
      }
    }
  }
  return CopyOut(fallback, dest, room);
}

int ReadDataSourceKey(const char* dsn, const char* key, const char* fallback, char* dest,
                      int room) {
  return ReadProfileString(dsn, key, fallback, dest, room, "ODBC.INI");
}

}  // namespace odbc
