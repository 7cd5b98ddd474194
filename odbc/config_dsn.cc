// ConfigDSN: adds, changes and removes data sources of this driver. The
// installer library (SQLConfigDataSource) loads the library named by the
// driver's Setup key and calls it, having set the configuration mode to
// "user" or "system" for the request; the mode picks the odbc.ini written.
//
// No dialog exists on this platform: a caller with a window handle and no
// attributes to work from is refused (graphical configurators then fall back
// to the properties of ODBCINSTGetProperties), and what the dialog would ask
// is refused rather than assumed. Terminal users get the dialog's checks and
// questions from `dftool dsn`, which calls this function through the
// installer library. Every refusal leaves an installer error saying why.
#include <odbcinst.h>
#include <string.h>
#include <strings.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc/connect_keys.h"
#include "odbc/export.h"
#include "odbc/profile.h"
#include "setup/settings.h"

namespace odbc {
namespace {

// Keys of a data source that the setup record does not carry: the
// description unixODBC's own tools show, and the text character set. They
// are written when given and otherwise kept.
constexpr const char* kExtraKeys[] = {"Description", "ClientCharset"};
constexpr int kExtraCount = 2;
// Gives a data source a new name in ODBC_CONFIG_DSN (the dialog's name
// field; DSN names the data source to change).
constexpr char kNewNameKey[] = "NewDSN";
// The longest data source name, as unixODBC takes it.
constexpr size_t kMaxName = 32;

constexpr BOOL kTrue = 1, kFalse = 0;

// A text field of the setup record: where key `key` is kept, and its room.
struct Field {
  char* text;
  size_t room;
};

Field FieldOf(SetupRecord* r, ConnectKey key) {
  switch (key) {
    case kKeyDbq:
      return {r->dbq, sizeof r->dbq};
    case kKeyUid:
      return {r->uid, sizeof r->uid};
    case kKeyPwd:
      return {r->pwd, sizeof r->pwd};
    case kKeyDecimalOption:
      return {r->decimalOption, sizeof r->decimalOption};
    case kKeyDisplayLoginBox:
      return {r->displayLoginBox, sizeof r->displayLoginBox};
    case kKeyYearDigits:
      return {r->yearDigits, sizeof r->yearDigits};
    case kKeyDisplayRecnum:
      return {r->displayRecnum, sizeof r->displayRecnum};
    case kKeyReadOnly:
      return {r->readOnly, sizeof r->readOnly};
    case kKeyReturnEmptyStringsAsNulls:
      return {r->returnEmptyStringsAsNulls, sizeof r->returnEmptyStringsAsNulls};
    case kKeyUseOdbcCompatibility:
      return {r->useOdbcCompatibility, sizeof r->useOdbcCompatibility};
    case kKeyUseSimulatedTransactions:
      return {r->useSimulatedTransactions, sizeof r->useSimulatedTransactions};
    case kKeyConvertToLongVarchar:
      return {r->convertToLongVarchar, sizeof r->convertToLongVarchar};
    case kKeyMaxLongVarchar:
      return {r->maxLongVarchar, sizeof r->maxLongVarchar};
    case kKeyTruncateLongText:
      return {r->truncateLongText, sizeof r->truncateLongText};
    default:
      return {nullptr, 0};
  }
}

void Copy(Field field, std::string_view text) {
  size_t n = text.size() < field.room - 1 ? text.size() : field.room - 1;
  std::memcpy(field.text, text.data(), n);
  field.text[n] = '\0';
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// What one call works on: the setup record, the keys the attributes gave
// (even empty) and the extra keys.
struct Request {
  SetupRecord record;
  bool given[kKeyCount] = {};
  std::optional<std::string> extra[kExtraCount];
  std::string newName;

  Request() { std::memset(&record, 0, sizeof record); }
  ~Request() { explicit_bzero(&record, sizeof record); }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
};

// A refusal: the installer error it leaves, and FALSE.
BOOL Refuse(int code, const std::string& text) {
  setup::CurrentEnv().PostInstallerError(code, "[DataFlex setup] " + text);
  return kFalse;
}

// unixODBC's rule for data source names: not empty, at most 32 characters,
// none of the characters that would break the ini file or a connection
// string.
std::string NameProblem(std::string_view name) {
  if (name.empty()) return "no data source name (give the attribute DSN=name)";
  if (name.size() > kMaxName)
    return "the data source name " + std::string(name) + " is longer than 32 characters";
  for (char c : name) {
    if (std::strchr("[]{}(),;?*=!@\\", c) != nullptr || c == '\n' || c == '\r')
      return "the data source name " + std::string(name) +
             " holds a character unixODBC does not allow in one ([]{}(),;?*=!@\\)";
  }
  return {};
}

// Reads the attribute list into the request. Step by the Part's rules: a
// text without "=" is skipped, keys are compared without regard to case,
// unknown keys are ignored; a text beginning with "=" refuses the call. A
// value too long for its field, or holding a line break (it would add lines
// to the ini file), is refused rather than cut.
std::string ReadAttributes(const char* attributes, Request* rq) {
  if (attributes == nullptr) return {};
  for (const char* p = attributes; *p != '\0'; p += std::strlen(p) + 1) {
    std::string_view text(p);
    if (text.front() == '=') return "the attribute \"" + std::string(text) + "\" has no key";
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = text.substr(0, eq), value = text.substr(eq + 1);
    if (value.find_first_of("\r\n") != std::string_view::npos)
      return "the value of " + std::string(key) + " holds a line break";
    if (EqualNoCase(key, "DSN")) {
      if (value.size() > kMaxName)
        return "the data source name " + std::string(value) + " is longer than 32 characters";
      Copy({rq->record.oldName, sizeof rq->record.oldName}, value);
      Copy({rq->record.name, sizeof rq->record.name}, value);
      continue;
    }
    if (EqualNoCase(key, kNewNameKey)) {
      rq->newName.assign(value);
      continue;
    }
    bool extra = false;
    for (int i = 0; i < kExtraCount; ++i) {
      if (EqualNoCase(key, kExtraKeys[i])) {
        rq->extra[i] = std::string(value);
        extra = true;
      }
    }
    if (extra) continue;
    ConnectKey k = FindKey(key);
    Field field = FieldOf(&rq->record, k);
    if (field.text == nullptr) continue;  // unknown, or DRIVER
    if (value.size() > field.room - 1 && !IsFlagKey(k)) {
      return "the value of " + std::string(KeyInfo(k).name) + " is longer than " +
             std::to_string(field.room - 1) + " characters";
    }
    Copy(field, value);
    rq->given[k] = true;
  }
  return {};
}

// The file SQLWriteDSNToIni and SQLRemoveDSNFromIni write in the current
// mode.
setup::Scope RegistrationScope() {
  return setup::CurrentEnv().Mode() == setup::ConfigMode::kSystem ? setup::Scope::kSystem
                                                                  : setup::Scope::kUser;
}

// Whether the data source exists where the mode looks.
bool Exists(const std::string& name) {
  std::optional<std::string> driver = setup::DataSourceKey(name, "Driver");
  return driver && !driver->empty();
}

// Refuses a change that could not be written: a file this process may not
// write (a system data source changed by an ordinary user), or a password
// bound for a file other users can read.
std::string WriteProblem(setup::Scope scope, const SetupRecord& r) {
  setup::Env& env = setup::CurrentEnv();
  if (!env.DataSourceFileState(scope).writable) {
    return "cannot write " + env.DataSourceFile(scope) +
           ": permission denied (system data sources are changed by a user who may write "
           "that file)";
  }
  if (r.pwd[0] != '\0') return setup::PasswordRefusal(scope);
  return {};
}

// Step 6: every key of the record under the name, in the record's order,
// then the extra keys that were given.
std::string WriteKeys(Request* rq, const char* name) {
  for (int k = kKeyDbq; k <= kKeyMaxLongVarchar; ++k) {
    ConnectKey key = static_cast<ConnectKey>(k);
    const ConnectKeyInfo& info = KeyInfo(key);
    std::string why;
    if (WriteProfileString(name, info.name, FieldOf(&rq->record, key).text, info.fallback,
                           "ODBC.INI", &why) == 0) {
      return why;
    }
  }
  for (int i = 0; i < kExtraCount; ++i) {
    if (!rq->extra[i]) continue;
    std::string why;
    if (WriteProfileString(name, kExtraKeys[i], rq->extra[i]->c_str(), "", "ODBC.INI", &why) == 0)
      return why;
  }
  return {};
}

BOOL AddDsn(Request* rq, const char* driver, bool window) {
  SetupRecord& r = rq->record;
  const std::string name = r.name;
  if (std::string problem = NameProblem(name); !problem.empty())
    return Refuse(ODBC_ERROR_INVALID_NAME, problem);
  setup::Scope scope = RegistrationScope();
  if (std::string problem = WriteProblem(scope, r); !problem.empty())
    return Refuse(ODBC_ERROR_REQUEST_FAILED, problem);
  if (Exists(name)) {
    // With a window the dialog would ask before overwriting; nobody can be
    // asked here, and the old data source is kept.
    if (window) {
      return Refuse(ODBC_ERROR_USER_CANCELED,
                    "the data source " + name +
                        " already exists and no dialog exists to ask before overwriting it: "
                        "call without a window handle to replace it (dftool dsn add asks on a "
                        "terminal)");
    }
    if (!setup::CurrentEnv().RemoveDataSource(name))
      return Refuse(ODBC_ERROR_REMOVE_DSN_FAILED, "cannot remove the old data source " + name);
  }
  if (!setup::CurrentEnv().AddDataSource(name, driver)) {
    return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, "cannot register the data source " + name + " in " +
                                                    setup::CurrentEnv().DataSourceFile(scope));
  }
  if (std::string why = WriteKeys(rq, r.name); !why.empty())
    return Refuse(ODBC_ERROR_REQUEST_FAILED, why);
  return kTrue;
}

BOOL ConfigureDsn(Request* rq, const char* driver) {
  SetupRecord& r = rq->record;
  const std::string oldName = r.oldName;
  if (oldName.empty())
    return Refuse(ODBC_ERROR_INVALID_DSN, "no data source to change (give the attribute DSN=name)");
  std::vector<setup::Scope> scopes;
  for (setup::Scope scope : setup::ModeScopes()) {
    if (setup::CurrentEnv().DefinesDataSource(scope, oldName)) scopes.push_back(scope);
  }
  if (scopes.empty()) {
    return Refuse(ODBC_ERROR_INVALID_DSN,
                  "no data source " + oldName + " in " +
                      setup::CurrentEnv().DataSourceFile(RegistrationScope()));
  }
  // Every key the attributes did not give is read back, so that it keeps its
  // value; a key given empty stays empty (and so goes back to its default).
  for (int k = kKeyDbq; k <= kKeyMaxLongVarchar; ++k) {
    ConnectKey key = static_cast<ConnectKey>(k);
    if (rq->given[k]) continue;
    Field field = FieldOf(&r, key);
    std::optional<std::string> value = setup::DataSourceKey(oldName, KeyInfo(key).name);
    Copy(field, value && !value->empty() ? *value : KeyInfo(key).fallback);
    if (value) explicit_bzero(value->data(), value->size());
  }
  std::string name = oldName;
  const bool rename = !rq->newName.empty() && !EqualNoCase(rq->newName, oldName);
  if (rename) {
    name = rq->newName;
    if (std::string problem = NameProblem(name); !problem.empty())
      return Refuse(ODBC_ERROR_INVALID_NAME, problem);
    // The keys of the old section are not copied: the record carries them,
    // and the extra keys are carried along.
    for (int i = 0; i < kExtraCount; ++i) {
      if (!rq->extra[i]) rq->extra[i] = setup::DataSourceKey(oldName, kExtraKeys[i]);
    }
  }
  for (setup::Scope scope : rename ? std::vector<setup::Scope>{RegistrationScope()} : scopes) {
    if (std::string problem = WriteProblem(scope, r); !problem.empty())
      return Refuse(ODBC_ERROR_REQUEST_FAILED, problem);
  }
  if (rename) {
    // The dialog would ask before replacing another data source; nobody can
    // be asked here.
    if (Exists(name)) {
      return Refuse(ODBC_ERROR_USER_CANCELED,
                    "cannot rename " + oldName + " to " + name +
                        ": a data source of that name exists (remove it first)");
    }
    if (!setup::CurrentEnv().RemoveDataSource(oldName))
      return Refuse(ODBC_ERROR_REMOVE_DSN_FAILED, "cannot remove the data source " + oldName);
    if (!setup::CurrentEnv().AddDataSource(name, driver))
      return Refuse(ODBC_ERROR_CREATE_DSN_FAILED, "cannot register the data source " + name);
  }
  if (std::string why = WriteKeys(rq, name.c_str()); !why.empty())
    return Refuse(ODBC_ERROR_REQUEST_FAILED, why);
  return kTrue;
}

BOOL RemoveDsn(const Request& rq) {
  const std::string name = rq.record.oldName;
  if (name.empty())
    return Refuse(ODBC_ERROR_INVALID_DSN, "no data source to remove (give the attribute DSN=name)");
  setup::Scope scope = RegistrationScope();
  setup::Env& env = setup::CurrentEnv();
  if (!env.DefinesDataSource(scope, name))
    return Refuse(ODBC_ERROR_INVALID_DSN,
                  "no data source " + name + " in " + env.DataSourceFile(scope));
  if (!env.DataSourceFileState(scope).writable || !env.RemoveDataSource(name)) {
    return Refuse(ODBC_ERROR_REMOVE_DSN_FAILED,
                  "cannot remove the data source " + name + " from " + env.DataSourceFile(scope));
  }
  return kTrue;
}

BOOL ConfigureDataSource(void* window, WORD request, const char* driver, const char* attributes) {
  Request rq;
  rq.record.request = request;
  if (request == ODBC_ADD_DSN) {
    for (int k = kKeyDbq; k <= kKeyMaxLongVarchar; ++k) {
      ConnectKey key = static_cast<ConnectKey>(k);
      Copy(FieldOf(&rq.record, key), KeyInfo(key).fallback);
    }
  }
  if (std::string problem = ReadAttributes(attributes, &rq); !problem.empty())
    return Refuse(ODBC_ERROR_INVALID_KEYWORD_VALUE, problem);
  if (request != ODBC_ADD_DSN && request != ODBC_CONFIG_DSN && request != ODBC_REMOVE_DSN)
    return kTrue;
  // With a window and nothing to work from, the caller expects the dialog.
  if (window != nullptr && request != ODBC_REMOVE_DSN && rq.record.name[0] == '\0') {
    return Refuse(ODBC_ERROR_INVALID_HWND,
                  "no setup dialog exists on this system: give the data source's attributes "
                  "(DSN=name;DBQ=directory...), or use dftool dsn add|config NAME KEY=VALUE...");
  }
  if (driver == nullptr || driver[0] == '\0')
    return Refuse(ODBC_ERROR_INVALID_NAME, "no driver name");
  switch (request) {
    case ODBC_ADD_DSN:
      return AddDsn(&rq, driver, window != nullptr);
    case ODBC_CONFIG_DSN:
      return ConfigureDsn(&rq, driver);
    default:
      return RemoveDsn(rq);
  }
}

}  // namespace
}  // namespace odbc

DF_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver,
                                 LPCSTR lpszAttributes) {
  try {
    return odbc::ConfigureDataSource(hwndParent, fRequest, lpszDriver, lpszAttributes);
  } catch (...) {
    setup::CurrentEnv().PostInstallerError(ODBC_ERROR_OUT_OF_MEM, "[DataFlex setup] out of memory");
    return 0;
  }
}
