// The profile reader over the settings seam.
#include "odbc/profile.h"

#include <string.h>
#include <strings.h>

#include <cstring>
#include <optional>
#include <string>

#include "setup/settings.h"

namespace odbc {
namespace {

// Matches on the tail, so a full path such as "/etc/odbcinst.ini" also picks its store. The length
// test must come first: with a text shorter than the suffix, `text + n - m` would point before its
// start.
bool EndsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

// Cuts silently: "abcdef" with a `room` of 5 stores "abcd" plus the NUL and returns 4. With a null
// `dest` or no room nothing is written, not even the NUL.
int CopyOut(const char* value, char* dest, int room) {
  if (dest == nullptr || room < 1) return 0;
  size_t n = std::strlen(value);
  if (n > static_cast<size_t>(room - 1)) n = static_cast<size_t>(room - 1);
  std::memcpy(dest, value, n);
  dest[n] = '\0';
  return static_cast<int>(n);
}

}  // namespace

int ReadProfileString(const char* section, const char* key, const char* fallback, char* dest,
                      int room, const char* profileName) {
  if (fallback == nullptr) fallback = "";
  if (section == nullptr || key == nullptr || profileName == nullptr || section[0] == '\0') {
    return CopyOut(fallback, dest, room);
  }
  std::optional<std::string> value;
  // Neither ending is a suffix of the other, so the order of the two tests does not matter.
  if (EndsWithNoCase(profileName, "ODBCINST.INI")) {
    value = setup::InstallerKey(section, key);
  } else if (EndsWithNoCase(profileName, "ODBC.INI")) {
    value = setup::DataSourceKey(section, key);
  }
  // The value may be a password: wiped once copied.
  int n = value && !value->empty() ? CopyOut(value->c_str(), dest, room)
                                   : CopyOut(fallback, dest, room);
  // explicit_bzero because the compiler may drop a plain memset on a string about to be destroyed.
  // The copy in `dest` remains for the caller to handle.
  if (value) explicit_bzero(value->data(), value->size());
  return n;
}

int ReadDataSourceKey(const char* dsn, const char* key, const char* fallback, char* dest,
                      int room) {
  return ReadProfileString(dsn, key, fallback, dest, room, "ODBC.INI");
}

int WriteProfileString(const char* section, const char* key, const char* value,
                       const char* fallback, const char* profileName, std::string* why) {
  if (section == nullptr || key == nullptr || profileName == nullptr || section[0] == '\0') {
    if (why != nullptr) *why = "no section or key to write";
    return 0;
  }
  // A null value thus equals a null or empty `fallback`, which asks for the key's removal.
  if (value == nullptr) value = "";
  if (fallback == nullptr) fallback = "";
  if (EndsWithNoCase(profileName, "ODBCINST.INI")) {
    return setup::WriteInstallerKey(section, key, value, fallback, why) ? 1 : 0;
  }
  if (EndsWithNoCase(profileName, "ODBC.INI"))
    return setup::WriteDataSourceKey(section, key, value, fallback, why) ? 1 : 0;
  if (why != nullptr) *why = std::string("no store is called ") + profileName;
  return 0;
}

}  // namespace odbc
