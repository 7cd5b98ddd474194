// dftool dsn and dftool trace (see dsn.h).
#include "tools/dsn.h"

#include <dirent.h>
#include <odbcinst.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "odbc/connect_keys.h"
#include "resources/messages.h"
#include "setup/settings.h"
#include "trace/trace.h"

namespace dftool {

const char kSetupUsage[] =
    "  dsn add    NAME [KEY=VALUE ...]       add a data source (replacing one of that name)\n"
    "  dsn config NAME [KEY=VALUE ...]       change keys of a data source (NewDSN=NAME2\n"
    "                                        renames it); the others keep their values\n"
    "  dsn show   NAME                       the keys of a data source and their defaults\n"
    "  dsn remove NAME                       remove a data source\n"
    "             --system                   a system data source (default: the user's)\n"
    "             --yes                      answer the setup's questions with yes\n"
    "             KEY=VALUE: DBQ, UID, DecimalOption (empty, ',' or '.'), DisplayLoginBox,\n"
    "             YearDigits (2 or 4), DisplayRecnum, ReadOnly, ReturnEmptyStringsAsNULLs,\n"
    "             UseODBCCompatibility, UseSimulatedTransactions, ConvertToLongVARCHAR\n"
    "             (Yes or No), MaxLONGVARCHAR, ClientCharset, Description; PWD alone asks\n"
    "             for the password (a user data source only)\n"
    "  trace on|off|show|clear               the driver's trace log (TracingOn)\n";

namespace {

constexpr int kOk = 0, kError = 2;
constexpr const char kDriverName[] = "DataFlex Driver (32 Bit)";
constexpr const char kRequired[] =
    "COLLATE.CFG, FILELIST.CFG, *.DAT, *.K*, and *.TAG are Required Files and must be in the "
    "DFPath.";
constexpr size_t kMaxElement = 248;  // characters of one directory of a search list

int Fail(const std::string& text) {
  std::fprintf(stderr, "dftool: %s\n", text.c_str());
  return kError;
}

bool Terminal() { return isatty(STDIN_FILENO) && isatty(STDERR_FILENO); }

// Asks a question of the setup dialog. --yes answers it; without a terminal
// it is refused (the caller writes nothing).
bool Ask(const std::string& question, bool yes) {
  if (yes) {
    std::fprintf(stderr, "%s yes (--yes)\n", question.c_str());
    return true;
  }
  if (!Terminal()) {
    std::fprintf(stderr, "%s\ndftool: not asked (no terminal): give --yes to answer yes\n",
                 question.c_str());
    return false;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// A password from the terminal without echo, or one line of standard input.
std::optional<std::string> ReadPassword() {
  termios old{};
  const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    std::fprintf(stderr, "Password: ");
    std::fflush(stderr);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::fputc('\n', stderr);
  }
  if (!got) return std::nullopt;
  return line;
}

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
}

// The entry of dir named like name without regard to case, as the driver
// finds its files.
bool HasFileNoCase(const std::string& dir, const char* name) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name) == 0) {
      std::string path = dir + (dir.back() == '/' ? "" : "/") + e->d_name;
      struct stat st;
      found = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (found) break;
    }
  }
  closedir(d);
  return found;
}

// Whether a directory of the ";"-separated list holds the file.
bool FoundIn(const std::string& list, const char* name) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, std::min(end - start, kMaxElement));
    if (!dir.empty() && HasFileNoCase(dir, name)) return true;
    start = end + 1;
  }
  return false;
}

// The dialog's checks on OK: collate.cfg in CollateCFGPath (else the
// directory list) and filelist.cfg in the directory list, which is DBQ, or
// DFPATH when DBQ is shorter than 2 characters, or the current directory.
// Each missing file asks whether to go on.
bool RequiredFilesAccepted(const std::string& dbq, bool yes) {
  std::string dirs = dbq;
  if (dirs.size() < 2) dirs = setup::Variable("DFPATH").value_or("");
  if (dirs.empty()) {
    char cwd[4096];
    dirs = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
  }
  std::string collate = setup::DriverKeyOr("CollateCFGPath", "");
  if (collate.empty()) collate = dirs;
  if (!FoundIn(collate, "collate.cfg") &&
      !Ask("COLLATE.CFG not Found in [" + collate + "].\n" + kRequired + "\nContinue anyway?",
           yes)) {
    return false;
  }
  if (!FoundIn(dirs, "filelist.cfg") &&
      !Ask("FILELIST.CFG not Found in [" + dirs + "].\n" + kRequired + "\nContinue anyway?", yes)) {
    return false;
  }
  return true;
}

struct DsnOptions {
  std::string verb, name;
  std::vector<std::pair<std::string, std::string>> pairs;
  bool system = false;
  bool yes = false;
};

// The dialog's rules for a value typed by the user: the key's spelling, DBQ
// without blanks around it nor one trailing slash ("." when empty), flags
// "Yes" or "No", year digits "2" or "4", the separator empty, "," or ".",
// the length a number. Returns "" or what is wrong.
std::string Normalise(std::string* key, std::string* value, bool configuring) {
  for (const char* extra : {"Description", "ClientCharset", "NewDSN"}) {
    if (strcasecmp(key->c_str(), extra) == 0) {
      if (std::strcmp(extra, "NewDSN") == 0 && !configuring)
        return "NewDSN renames a data source: use it with dsn config";
      *key = extra;
      return {};
    }
  }
  odbc::ConnectKey k = odbc::FindKey(*key);
  if (k == odbc::kKeyCount || k == odbc::kKeyDsn || k == odbc::kKeyDriver)
    return "unknown key " + *key + " (see dftool --help)";
  *key = odbc::KeyInfo(k).name;
  if (k == odbc::kKeyDbq) {
    std::string dbq = Trim(*value);
    if (dbq.size() > 1 && dbq.back() == '/') dbq.pop_back();
    *value = dbq.empty() ? "." : dbq;
  } else if (odbc::IsFlagKey(k)) {
    if (value->empty() || std::strchr("YyNn", (*value)[0]) == nullptr)
      return *key + " takes Yes or No, not \"" + *value + "\"";
    *value = std::strchr("Yy", (*value)[0]) != nullptr ? "Yes" : "No";
  } else if (k == odbc::kKeyYearDigits) {
    if (*value != "2" && *value != "4") return "YearDigits takes 2 or 4";
  } else if (k == odbc::kKeyDecimalOption) {
    if (!value->empty() && *value != "," && *value != ".")
      return "DecimalOption takes nothing (DataFlex's own), ',' (10,000.00) or '.' (10.000,00)";
  } else if (k == odbc::kKeyMaxLongVarchar) {
    if (value->empty() || value->size() > 10 ||
        value->find_first_not_of("0123456789") != std::string::npos)
      return "MaxLONGVARCHAR takes a number of at most 10 digits";
  }
  return {};
}

setup::Scope ScopeOf(const DsnOptions& o) {
  return o.system ? setup::Scope::kSystem : setup::Scope::kUser;
}

const char* ScopeName(setup::Scope scope) {
  return scope == setup::Scope::kSystem ? "system" : "user";
}

// SQLConfigDataSource with the request for the scope.
int Configure(const DsnOptions& o, int request, const std::vector<std::string>& attributes,
              const char* done) {
  std::string list;
  for (const std::string& a : attributes) {
    list += a;
    list.push_back('\0');
  }
  if (o.system) request += ODBC_ADD_SYS_DSN - ODBC_ADD_DSN;
  std::string why;
  setup::Env& env = setup::CurrentEnv();
  const bool ok = env.ConfigDataSource(request, kDriverName, list, &why);
  explicit_bzero(list.data(), list.size());
  if (!ok && why.find("[DataFlex setup]") == std::string::npos) {
    // The installer did not reach the driver.
    why += std::string(" (is the driver registered as \"") + kDriverName +
           "\" in the system odbcinst.ini, with Setup naming libdfodbc.so? See odbcinst -j)";
  }
  if (!ok) return Fail(why);
  std::printf("%s %s data source %s in %s\n", done, ScopeName(ScopeOf(o)), o.name.c_str(),
              env.DataSourceFile(ScopeOf(o)).c_str());
  return kOk;
}

int Show(const DsnOptions& o) {
  setup::Env& env = setup::CurrentEnv();
  std::vector<setup::Scope> scopes = {setup::Scope::kUser, setup::Scope::kSystem};
  if (o.system) scopes = {setup::Scope::kSystem};
  for (setup::Scope scope : scopes) {
    if (!env.DefinesDataSource(scope, o.name)) continue;
    env.ChangeMode(scope == setup::Scope::kSystem ? setup::ConfigMode::kSystem
                                                  : setup::ConfigMode::kUser);
    std::printf("[%s] %s data source in %s\n", o.name.c_str(), ScopeName(scope),
                env.DataSourceFile(scope).c_str());
    std::printf("%-26s %s\n", "Driver",
                setup::DataSourceKey(o.name, "Driver").value_or("").c_str());
    for (const char* extra : {"Description", "ClientCharset"}) {
      std::optional<std::string> v = setup::DataSourceKey(o.name, extra);
      if (v && !v->empty()) std::printf("%-26s %s\n", extra, v->c_str());
    }
    for (int k = odbc::kKeyDbq; k <= odbc::kKeyMaxLongVarchar; ++k) {
      const odbc::ConnectKeyInfo& info = odbc::KeyInfo(static_cast<odbc::ConnectKey>(k));
      std::optional<std::string> v = setup::DataSourceKey(o.name, info.name);
      if (v && !v->empty()) {
        std::printf("%-26s %s\n", info.name, k == odbc::kKeyPwd ? "(set)" : v->c_str());
        explicit_bzero(v->data(), v->size());
      } else {
        std::printf("%-26s %s(default)\n", info.name,
                    info.fallback[0] != '\0' ? (std::string(info.fallback) + " ").c_str() : "");
      }
    }
    return kOk;
  }
  return Fail("no data source " + o.name + " in " +
              (o.system ? env.DataSourceFile(setup::Scope::kSystem)
                        : env.DataSourceFile(setup::Scope::kUser) + " or " +
                              env.DataSourceFile(setup::Scope::kSystem)));
}

int AddOrConfigure(DsnOptions& o) {
  setup::Env& env = setup::CurrentEnv();
  const bool configuring = o.verb == "config";
  const setup::Scope scope = ScopeOf(o);
  env.ChangeMode(o.system ? setup::ConfigMode::kSystem : setup::ConfigMode::kUser);
  const bool exists = env.DefinesDataSource(scope, o.name);
  if (configuring && !exists) {
    const bool inSystem = !o.system && env.DefinesDataSource(setup::Scope::kSystem, o.name);
    return Fail("no data source " + o.name + " in " + env.DataSourceFile(scope) +
                (inSystem ? " (it is a system data source: add --system)" : ""));
  }
  std::vector<std::string> attributes = {"DSN=" + o.name};
  std::optional<std::string> dbq, newName;
  for (auto& [key, value] : o.pairs) {
    if (key == "DBQ") dbq = value;
    if (key == "NewDSN") newName = value;
    attributes.push_back(key + "=" + value);
    explicit_bzero(value.data(), value.size());
  }
  if (!dbq) dbq = configuring ? setup::DataSourceKey(o.name, "DBQ").value_or(".") : ".";
  if (dbq->empty()) dbq = ".";
  if (!RequiredFilesAccepted(*dbq, o.yes)) return Fail("nothing written");
  // What the dialog asks before replacing a data source.
  const std::string replaced = configuring ? newName.value_or("") : o.name;
  const bool replaces = !replaced.empty() &&
                        (!configuring || strcasecmp(replaced.c_str(), o.name.c_str()) != 0) &&
                        env.DefinesDataSource(scope, replaced);
  if (replaces &&
      !Ask(replaced + ": " + resources::CatalogueLine(resources::kMsgDsnExists), o.yes)) {
    return Fail("nothing written");
  }
  if (configuring && replaces) {
    DsnOptions target = o;
    target.name = replaced;
    if (int rc = Configure(target, ODBC_REMOVE_DSN, {"DSN=" + replaced}, "removed"); rc != kOk)
      return rc;
  }
  int rc = Configure(o, configuring ? ODBC_CONFIG_DSN : ODBC_ADD_DSN, attributes,
                     configuring ? "changed" : (exists ? "replaced" : "added"));
  for (std::string& a : attributes) explicit_bzero(a.data(), a.size());
  return rc;
}

}  // namespace

int DsnCommand(const std::vector<std::string>& args) {
  DsnOptions o;
  std::vector<std::string> pos;
  for (const std::string& a : args) {
    if (a == "--system") {
      o.system = true;
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("unknown option " + a);
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() < 2) return Fail("usage: dftool dsn add|config|show|remove NAME [KEY=VALUE ...]");
  o.verb = pos[0];
  o.name = pos[1];
  const bool changes = o.verb == "add" || o.verb == "config";
  if (!changes && o.verb != "show" && o.verb != "remove")
    return Fail("unknown dsn command " + o.verb + " (add, config, show or remove)");
  if (!changes && pos.size() > 2) return Fail("dsn " + o.verb + " takes no KEY=VALUE");
  for (size_t i = 2; i < pos.size(); ++i) {
    std::string key, value;
    size_t eq = pos[i].find('=');
    if (eq == std::string::npos && strcasecmp(pos[i].c_str(), "PWD") == 0) {
      std::optional<std::string> password = ReadPassword();
      if (!password) return Fail("no password read");
      key = "PWD";
      value = *password;
      explicit_bzero(password->data(), password->size());
    } else if (eq == std::string::npos || eq == 0) {
      return Fail("\"" + pos[i] + "\" is not KEY=VALUE");
    } else {
      key = pos[i].substr(0, eq);
      value = pos[i].substr(eq + 1);
    }
    if (std::string problem = Normalise(&key, &value, o.verb == "config"); !problem.empty())
      return Fail(problem);
    o.pairs.emplace_back(key, value);
  }
  // The command says which file: the environment must not redirect it.
  unsetenv("ODBCSEARCH");
  if (o.verb == "show") return Show(o);
  if (o.verb == "remove") return Configure(o, ODBC_REMOVE_DSN, {"DSN=" + o.name}, "removed");
  return AddOrConfigure(o);
}

int TraceCommand(const std::vector<std::string>& args) {
  bool yes = false;
  std::vector<std::string> pos;
  for (const std::string& a : args) {
    if (a == "--yes") {
      yes = true;
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 1) return Fail("usage: dftool trace on|off|show|clear [--yes]");
  const std::string& verb = pos[0];
  const std::string file = trace::FilePath();
  if (verb == "on" || verb == "off") {
    std::string why;
    if (!setup::WriteDriverKey("TracingOn", verb == "on" ? "Yes" : "No", "No", &why))
      return Fail(why);
    std::printf("tracing %s for the processes that start from now on; trace file: %s\n",
                verb.c_str(), file.empty() ? "(none usable)" : file.c_str());
    return kOk;
  }
  if (verb != "show" && verb != "clear") return Fail("unknown trace command " + verb);
  struct stat st;
  const bool present = !file.empty() && stat(file.c_str(), &st) == 0;
  if (verb == "show") {
    std::printf("TracingOn: %s\n", setup::DriverKeyOr("TracingOn", "No").c_str());
    if (!present || st.st_size == 0) {
      std::printf("File: ZTODBCTR.TXT is empty.\n");
    } else {
      std::printf("Trace file: %s (%lld bytes)\n", file.c_str(),
                  static_cast<long long>(st.st_size));
    }
    return kOk;
  }
  if (!Ask("Are you sure your want to clear the Velmora trace log?", yes))
    return Fail("not cleared");
  if (present && unlink(file.c_str()) != 0)
    return Fail("cannot remove " + file + ": " + std::strerror(errno));
  std::printf("trace log cleared\n");
  return kOk;
}

}  // namespace dftool
