// The security manager: logs users in against the security file, answers the
// rights of the logged-in user, and changes users and rights in the file by
// read-modify-write under an exclusive lock of the file: the changed document
// is written whole to a new file, flushed, and renamed over the old one, so
// that a writer killed or stopped by a full disk leaves the old file as it
// was and readers never see half a file. The XML model is in
// xml.cc, the logged-in user in user.cc, hashing and settings in secret.cc.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "security/secret.h"
#include "security/security.h"

using security::CXMLAttribute;
using security::CXMLElement;

namespace {

// Opening and locking are tried this often, this far apart.
constexpr int kTries = 11;
// The pause falls only between tries: eleven tries that all fail take ten pauses, so a caller is
// held for about one second before the error is reported.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// The file is read in blocks of this size.
constexpr size_t kReadBlock = 4096;
// The scrambling key: the phrase and a final 0.
constexpr size_t kKeyPositions = security::kKeyPhraseLength + 1;

// What a new security file holds: the three default users, empty passwords.
constexpr const char* kDefaultDocument =
    "<Velmora EncryptionType=\"0\" DataFormat=\"1\">"
    "<User Name=\"PUBLIC\" Password=\"\"/> "
    "<User Name=\"ADMIN\" Password=\"\"/> "
    "<User Name=\"\" Password=\"\"/> "
    "</Velmora> ";

constexpr const char* kPublic = "PUBLIC";

const char* ErrorText(int32_t number) {
  switch (number) {
    case CPermissionMgr::kErrMemory:
      return "Could Not Allocate Memory";
    case CPermissionMgr::kErrNoUser:
      return "User Does Not Exist";
    case CPermissionMgr::kErrPassword:
      return "Password Incorrect";
    case CPermissionMgr::kErrNoPublic:
      return "Public Does Not Exist";
    case CPermissionMgr::kErrBadFormat:
      return "Bad File Format";
    case CPermissionMgr::kErrDuplicateUser:
      return "Duplicate User";
    case CPermissionMgr::kErrOpen:
      return "Couldn Not Open File";
    case CPermissionMgr::kErrLock:
      return "Couldn Not Lock File";
    case CPermissionMgr::kErrWrite:
      return "Couldn Not Write To File";
    case CPermissionMgr::kErrUserName:
      return "Invalid User Name";
    case CPermissionMgr::kErrPasswordLength:
      return "Password Longer Than 127 Characters";
    default:
      return "";
  }
}

void Pause() { std::this_thread::sleep_for(kRetryPause); }

// Failures after which trying again cannot help.
bool Permanent(int error) {
  // ELOOP is what an open with O_NOFOLLOW reports for a symbolic link in the file's place. EACCES
  // is left out on purpose: a writer that finishes can take the write permission away just before
  // another one opens, and the next try sets it again.
  return error == ENOENT || error == ELOOP || error == ENOTDIR || error == ENAMETOOLONG ||
         error == EISDIR;
}

// Closes a descriptor when it goes out of scope.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  // A copy would close the same number twice, and by then another thread may have been given it
  // for a different file.
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    // Closing also gives up a lock still held through this descriptor, so an early return after
    // LockTheFile leaves the file unlocked.
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

// Wipes a text holding a password when it goes out of scope.
class WipeOnExit {
 public:
  // Keeps a reference, so the guard has to be declared after the string it watches; it is then
  // destroyed first, while the string still exists.
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { security::Wipe(text_); }

 private:
  std::string& text_;
};

// The directory part of a file path ("." for a bare name).
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename or new name is on the disk once its directory is.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The status of the file list in `dir` (its name in any letter case).
bool FileListStatus(const std::string& dir, struct stat* st) {
  std::string path = dir + "/filelist.cfg";
  if (stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode)) return true;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, "filelist.cfg") != 0) continue;
    path = dir + "/" + entry->d_name;
    if (stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// An attribute value cannot hold a double quote: a name with one would make
// the file unreadable.
bool Storable(std::string_view text) { return text.find('"') == std::string_view::npos; }

// Null and empty mean the same to the public calls. An empty user name is still a name to look up:
// the default document holds a user called "".
const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

CXMLElement* NewElement(std::string_view tag) {
  // Plain new throws when memory runs out, and the public calls turn that into kErrMemory; the
  // null result stands for a name that could not be set. The caller owns the element until it is
  // added to a parent.
  auto* element = new CXMLElement();
  if (!element->SetName(tag)) {
    delete element;
    return nullptr;
  }
  return element;
}

// Appends <tag Name="name"/> to `parent`.
CXMLElement* AddNamedChild(CXMLElement& parent, std::string_view tag, std::string_view name) {
  CXMLElement* child = NewElement(tag);
  if (child == nullptr || !child->SetAttribute("Name", name)) {
    delete child;
    return nullptr;
  }
  if (parent.AddChild(child) < 0) return nullptr;
  return child;
}

}  // namespace

namespace security {

// Finds the file whatever the case of its name. The exact spelling wins over other spellings;
// among those, the first one the directory lists is taken. With no match, or a directory that
// cannot be read, the standard name is used, so the path also serves for creating the file.
std::string SecurityFilePath(std::string_view directory) {
  std::string base(directory.empty() ? std::string_view(".") : directory);
  std::string name = kSecurityFileName;
  if (DIR* dir = opendir(base.c_str())) {
    std::string caseless;
    while (dirent* entry = readdir(dir)) {
      if (strcmp(entry->d_name, kSecurityFileName) == 0) {
        // Drops another spelling that may have been noted earlier in the listing, so that the
        // standard name stays in force.
        caseless.clear();
        break;
      }
      if (caseless.empty() && strcasecmp(entry->d_name, kSecurityFileName) == 0) {
        caseless = entry->d_name;
      }
    }
    closedir(dir);
    if (!caseless.empty()) name = caseless;
  }
  // The base is not empty here, since an empty directory became "."; back() is therefore valid. A
  // base of "/" gets no second slash.
  if (base.back() != '/') base.push_back('/');
  return base + name;
}

}  // namespace security

// ---------------------------------------------------------------------------
// Construction

CPermissionMgr::CPermissionMgr(const char* path) : CPermissionMgr(path, nullptr) {}

// The key phrase is read once and kept for the life of the object. The security file itself is not
// touched until a login or a change.
CPermissionMgr::CPermissionMgr(const char* path, const char* driverSection)
    : path_(OrEmpty(path)), keyPhrase_(security::ReadKeyPhrase(driverSection)) {}

CPermissionMgr::CPermissionMgr(const CPermissionMgr& other) { CopyFrom(other); }

CPermissionMgr& CPermissionMgr::operator=(const CPermissionMgr& other) {
  // Assigning an object to itself would otherwise delete the very user that CopyFrom is about to
  // copy.
  if (this != &other) {
    Destroy();
    CopyFrom(other);
  }
  return *this;
}

CPermissionMgr::~CPermissionMgr() {
  Destroy();
  security::Wipe(keyPhrase_);
}

// Overwrites user_ without deleting it, so an object that already has a user must call Destroy
// first, as the assignment does. The copy gets its own CUser; the two managers share no login.
void CPermissionMgr::CopyFrom(const CPermissionMgr& other) {
  path_ = other.path_;
  keyPhrase_ = other.keyPhrase_;
  dataFormat_ = other.dataFormat_;
  encryptionType_ = other.encryptionType_;
  encryptOnWrite_ = other.encryptOnWrite_;
  user_ = nullptr;
  if (other.user_ != nullptr) {
    // Out of memory, the copy is not logged in.
    user_ = new (std::nothrow) CUser(*other.user_);
    // A CUser that could not be copied completely reports it through Valid; it is dropped rather
    // than kept with part of its rights.
    if (user_ != nullptr && !user_->Valid()) Destroy();
  }
  lastErrorNum_ = other.lastErrorNum_;
  memcpy(lastErrorText_, other.lastErrorText_, sizeof lastErrorText_);
}

void CPermissionMgr::Destroy() {
  delete user_;
  // Null is the mark of "nobody logged in" and makes a second call harmless.
  user_ = nullptr;
}

// ---------------------------------------------------------------------------
// Errors

void CPermissionMgr::PrePublicCall() {
  lastErrorNum_ = 0;
  lastErrorText_[0] = '\0';
}

// The result is false in every case, so that callers can write "return SetLastErr(...)" or "done
// || SetLastErr(...)" and fail in one step.
bool CPermissionMgr::SetLastErr(int32_t number) {
  lastErrorNum_ = number;
  snprintf(lastErrorText_, sizeof lastErrorText_, "%s", ErrorText(number));
  return false;
}

// Stores the errno value as it is, so the last error number holds either one of the class's own
// numbers or a system one.
bool CPermissionMgr::LogLastWinError(int error) {
  lastErrorNum_ = error;
  char buffer[kMaxErrorText + 1];
  // This form of strerror_r may return a constant text and leave the buffer unused, so the
  // returned pointer is what gets copied.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  snprintf(lastErrorText_, sizeof lastErrorText_, "%s", text);
  return false;
}

// ---------------------------------------------------------------------------
// Login and rights

bool CPermissionMgr::Connect(const char* user, const char* password, int* actionCount,
                             bool create) {
  PrePublicCall();
  // A new login replaces the old one, also when it fails.
  Destroy();
  // Set before anything can fail, so the caller reads 0 after an unsuccessful login.
  if (actionCount != nullptr) *actionCount = 0;
  try {
    // Names and passwords are compared in upper case: "scott" and "Scott" are the same user.
    // AddUser and ChangeUserPassword convert the same way before they store anything; the
    // comparison with the file is then exact.
    std::string name = Uppercase(OrEmpty(user));
    std::string plain = Uppercase(OrEmpty(password));
    WipeOnExit wipe(plain);
    return Login(name, plain, actionCount, create);
  } catch (const std::bad_alloc&) {
    Destroy();
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::Login(const std::string& name, const std::string& password, int* actionCount,
                           bool create) {
  if (name == kPublic) return SetLastErr(kErrUserName);
  int fd = -1;
  if (!OpenForReading(fd, create)) return false;
  std::string file;
  {
    // No lock: a file is never written again once it has its name (writers
    // rename a new file over it), so a reader always reads a whole one.
    ScopedFd closer(fd);
    if (!ReadTheFile(fd, file)) return false;
  }
  CXMLElement root;
  if (!LoadDocument(file, root)) return false;

  std::vector<CXMLElement*> users = root.GetChildren("User");
  if (users.empty()) return SetLastErr(kErrBadFormat);
  CXMLElement* found = nullptr;
  CXMLElement* publicUser = nullptr;
  size_t foundAt = 0;
  size_t publicAt = 0;
  for (size_t i = 0; i < users.size(); ++i) {
    const CXMLAttribute* userName = users[i]->GetAttribute("Name");
    if (userName == nullptr) return SetLastErr(kErrBadFormat);
    if (found == nullptr && userName->Value() == name) {
      found = users[i];
      foundAt = i;
    }
    if (publicUser == nullptr && userName->Value() == kPublic) {
      publicUser = users[i];
      publicAt = i;
    }
  }
  if (found != nullptr) {
    const CXMLAttribute* stored = found->GetAttribute("Password");
    if (!security::PasswordMatches(stored != nullptr ? stored->Value() : "", password)) {
      return SetLastErr(kErrPassword);
    }
  }
  if (publicUser == nullptr) return SetLastErr(kErrNoPublic);
  if (found == nullptr) return SetLastErr(kErrNoUser);

  auto* user = new CUser();
  if (!user->Build(*found, *publicUser, foundAt < publicAt)) {
    delete user;
    return SetLastErr(kErrMemory);
  }
  user_ = user;
  if (actionCount != nullptr) *actionCount = user_->OwnActionCount();
  return true;
}

bool CPermissionMgr::Grantees(const char* right, const char* table, const char* column,
                              std::vector<SGrantee>* out) {
  PrePublicCall();
  out->clear();
  try {
    int fd = -1;
    if (!OpenForReading(fd, false)) return false;
    std::string file;
    {
      ScopedFd closer(fd);
      if (!ReadTheFile(fd, file)) return false;
    }
    CXMLElement root;
    if (!LoadDocument(file, root)) return false;
    std::vector<CXMLElement*> users = root.GetChildren("User");
    const CXMLElement* publicUser = nullptr;
    size_t publicAt = 0;
    for (size_t i = 0; i < users.size(); ++i) {
      const CXMLAttribute* name = users[i]->GetAttribute("Name");
      if (name != nullptr && name->Value() == kPublic) {
        publicUser = users[i];
        publicAt = i;
        break;
      }
    }
    if (publicUser == nullptr) return SetLastErr(kErrNoPublic);
    const char* const columns[] = {column};
    for (size_t i = 0; i < users.size(); ++i) {
      const CXMLAttribute* name = users[i]->GetAttribute("Name");
      if (name == nullptr || name->Value() == kPublic) continue;
      CUser user;
      if (!user.Build(*users[i], *publicUser, i < publicAt)) return SetLastErr(kErrMemory);
      if (!RightHolds(user, right, table, column != nullptr ? 1 : 0, columns, true)) continue;
      SGrantee g;
      g.name = name->Value();
      g.grantable = g.name == "ADMIN" ||
                    (!g.name.empty() && RightHolds(user, "GRANT", "ALL", 0, nullptr, false));
      out->push_back(std::move(g));
    }
    return true;
  } catch (const std::bad_alloc&) {
    out->clear();
    return SetLastErr(kErrMemory);
  }
}

void CPermissionMgr::Disconnect() {
  PrePublicCall();
  Destroy();
}

const char* CPermissionMgr::GetUserName() const { return user_ != nullptr ? user_->GetName() : ""; }

bool CPermissionMgr::Allowed(const char* right, const char* table, int columnCount,
                             const char* const* columns) {
  PrePublicCall();
  // Nobody logged in may do nothing.
  if (user_ == nullptr || !user_->Valid()) return SetLastErr(kErrNoUser);
  try {
    return RightHolds(*user_, right, table, columnCount, columns, true);
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::MayManageUsers(const char* right) {
  PrePublicCall();
  if (user_ == nullptr || !user_->Valid()) return SetLastErr(kErrNoUser);
  const std::string_view name = user_->GetName();
  if (name == "ADMIN") return true;
  if (name.empty()) return false;
  try {
    return RightHolds(*user_, right, "ALL", 0, nullptr, false);
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

namespace {

// Whether `given` is `stored` (a name the file keeps upper-cased) but for
// the case of its letters a to z: the check upper-cases nothing.
bool SameAsUpper(const std::string& stored, const char* given) {
  size_t i = 0;
  for (; i < stored.size(); ++i) {
    char c = given[i];
    if (c == '\0') return false;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != stored[i]) return false;
  }
  return given[i] == '\0';
}

}  // namespace

// The actions of the user in their order, over flags that start as
// `byDefault`. Runs for every statement: it allocates nothing for up to
// kFewColumns columns.
bool CPermissionMgr::RightHolds(const CUser& user, const char* right, const char* table,
                                int columnCount, const char* const* columns, bool byDefault) {
  const char* wanted = OrEmpty(right);
  const char* tableName = OrEmpty(table);
  static const char* const kAnyColumn[1] = {"*"};
  if (columnCount <= 0 || columns == nullptr) {
    columnCount = 1;
    columns = kAnyColumn;
  }
  const bool allTables = SameAsUpper("ALL", tableName);
  // Everything is allowed until an action says otherwise (the user
  // statements: nothing is).
  const size_t count = allTables ? 1 : static_cast<size_t>(columnCount);
  constexpr size_t kFewColumns = 16;
  char few[kFewColumns];
  std::vector<char> many;
  char* flags = few;
  if (count > kFewColumns) {
    many.resize(count);
    flags = many.data();
  }
  std::fill(flags, flags + count, byDefault ? 1 : 0);
  for (const CUser::SAction& action : user.Actions()) {
    bool applies = false;
    for (size_t i = 0; i < action.rights.size() && !applies; ++i) {
      applies = SameAsUpper(action.rights[i], wanted) || (i == 0 && action.rights[i] == "ALL");
    }
    if (!applies) continue;
    const char value = action.grant ? 1 : 0;
    const bool firstIsAll = !action.tables.empty() && action.tables[0].name == "ALL";
    if (allTables) {
      if (firstIsAll) flags[0] = value;
      continue;
    }
    for (size_t c = 0; c < count; ++c) {
      const char* name = OrEmpty(columns[c]);
      bool covered = firstIsAll;
      for (size_t t = 0; t < action.tables.size() && !covered; ++t) {
        const CUser::STableRights& entry = action.tables[t];
        if (!SameAsUpper(entry.name, tableName)) continue;
        if (entry.columns.empty()) {
          covered = true;
          break;
        }
        for (const std::string& column : entry.columns) {
          if (SameAsUpper(column, name)) {
            covered = true;
            break;
          }
        }
      }
      if (covered) flags[c] = value;
    }
  }
  for (size_t c = 0; c < count; ++c) {
    if (flags[c] == 0) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Users and rights

bool CPermissionMgr::StoredPassword(const char* password, std::string* stored) {
  if (strlen(OrEmpty(password)) > kMaxPasswordLength) return SetLastErr(kErrPasswordLength);
  std::string plain = Uppercase(OrEmpty(password));
  WipeOnExit wipePlain(plain);
  return security::HashPassword(plain, *stored) || SetLastErr(kErrMemory);
}

bool CPermissionMgr::AddUser(const char* name, const char* password) {
  PrePublicCall();
  try {
    const std::string userName = Uppercase(OrEmpty(name));
    if (userName == kPublic || !Storable(userName)) return SetLastErr(kErrUserName);
    // Hashing is slow: done before the file is locked.
    std::string stored;
    if (!StoredPassword(password, &stored)) return false;
    return ModifyTheFile([&](CXMLElement& root) {
      if (GetUserElement(root, userName) != nullptr) return SetLastErr(kErrDuplicateUser);
      return CreateUser(root, userName, stored) || SetLastErr(kErrMemory);
    });
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::DeleteUser(const char* name) {
  PrePublicCall();
  try {
    const std::string userName = Uppercase(OrEmpty(name));
    // Without PUBLIC nobody could log in any more.
    if (userName == kPublic) return SetLastErr(kErrUserName);
    return ModifyTheFile([&](CXMLElement& root) {
      bool removed = false;
      // Removes every element with the name. If a duplicate stayed behind, it would become the
      // first match and the user could still log in. The search starts afresh after each removal
      // because the element just found is gone.
      while (CXMLElement* user = GetUserElement(root, userName)) {
        root.RemoveChild(user->GetId());
        removed = true;
      }
      return removed || SetLastErr(kErrNoUser);
    });
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::ChangeUserPassword(const char* name, const char* password) {
  PrePublicCall();
  try {
    const std::string userName = Uppercase(OrEmpty(name));
    // Hashing is slow: done before the file is locked.
    std::string stored;
    if (!StoredPassword(password, &stored)) return false;
    return ModifyTheFile([&](CXMLElement& root) {
      CXMLElement* user = GetUserElement(root, userName);
      if (user == nullptr) return SetLastErr(kErrNoUser);
      return user->SetAttribute("Password", stored) || SetLastErr(kErrMemory);
    });
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::Grant(int commandCount, const char* const* commands, int tableCount,
                           const STable* tables, int userCount, const char* const* users) {
  PrePublicCall();
  return AddAction("GRANT", commandCount, commands, tableCount, tables, userCount, users);
}

bool CPermissionMgr::Revoke(int commandCount, const char* const* commands, int tableCount,
                            const STable* tables, int userCount, const char* const* users) {
  PrePublicCall();
  // A revoke does not delete earlier grants. Both kinds are appended to the user as actions, and
  // Allowed works out the result from their order.
  return AddAction("REVOKE", commandCount, commands, tableCount, tables, userCount, users);
}

bool CPermissionMgr::AddAction(const char* type, int commandCount, const char* const* commands,
                               int tableCount, const STable* tables, int userCount,
                               const char* const* users) {
  // A null array counts as empty whatever count came with it, so the loops below do not read
  // through it.
  if (commands == nullptr) commandCount = 0;
  if (tables == nullptr) tableCount = 0;
  if (users == nullptr) userCount = 0;
  try {
    // The action, built once and copied to every user.
    CXMLElement action;
    if (!action.SetName("Action") || !action.SetAttribute("Type", type) ||
        !action.SetAttribute("When", std::to_string(static_cast<uint64_t>(time(nullptr))))) {
      return SetLastErr(kErrMemory);
    }
    for (int i = 0; i < commandCount; ++i) {
      std::string command = Uppercase(OrEmpty(commands[i]));
      if (!Storable(command)) return SetLastErr(kErrUserName);
      if (AddNamedChild(action, "Right", command) == nullptr) return SetLastErr(kErrMemory);
    }
    for (int i = 0; i < tableCount; ++i) {
      std::string tableName = Uppercase(tables[i].name);
      if (!Storable(tableName)) return SetLastErr(kErrUserName);
      CXMLElement* table = AddNamedChild(action, "Table", tableName);
      if (table == nullptr) return SetLastErr(kErrMemory);
      // Columns are nested in their table element, so one action can carry a different column list
      // for each table.
      for (const std::string& column : tables[i].columns) {
        std::string columnName = Uppercase(column);
        if (!Storable(columnName)) return SetLastErr(kErrUserName);
        if (AddNamedChild(*table, "Column", columnName) == nullptr) return SetLastErr(kErrMemory);
      }
    }
    std::vector<std::string> names;
    for (int i = 0; i < userCount; ++i) names.push_back(Uppercase(OrEmpty(users[i])));

    return ModifyTheFile([&](CXMLElement& root) {
      std::vector<CXMLElement*> targets;
      // All users are looked up before the first one is changed: one unknown name fails the call
      // for everybody. A name given twice receives the action twice.
      for (const std::string& name : names) {
        CXMLElement* user = GetUserElement(root, name);
        if (user == nullptr) return SetLastErr(kErrNoUser);
        targets.push_back(user);
      }
      for (CXMLElement* user : targets) {
        // Each user needs an element of its own, as every copy goes into a different parent. A
        // copy whose name differs from the original is treated as one that ran out of memory.
        auto* copy = new CXMLElement(action);
        if (copy->Name() != action.Name() || user->AddChild(copy) < 0) {
          return SetLastErr(kErrMemory);
        }
      }
      return true;
    });
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

bool CPermissionMgr::ChangeEncryption(bool encrypt) {
  PrePublicCall();
  // Stays in force for later writes of this object, also when the rewrite below fails.
  encryptOnWrite_ = encrypt;
  try {
    // A change that does nothing is enough: the file is read according to its own EncryptionType
    // and written back whole according to encryptOnWrite_.
    return ModifyTheFile([](CXMLElement&) { return true; });
  } catch (const std::bad_alloc&) {
    return SetLastErr(kErrMemory);
  }
}

// ---------------------------------------------------------------------------
// The document

bool CPermissionMgr::CreateUser(CXMLElement& root, const std::string& name,
                                const std::string& storedPassword) {
  // Expects a name already in upper case and a password already hashed, and does not look for
  // duplicates; AddUser sees to all three.
  CXMLElement* user = NewElement("User");
  if (user == nullptr) return false;
  if (!user->SetAttribute("Name", name) || !user->SetAttribute("Password", storedPassword)) {
    delete user;
    return false;
  }
  return root.AddChild(user) >= 0;
}

// Looks at direct children only and compares exactly, so the name must be in upper case already.
// User elements without a name are passed over here, whereas Login rejects them.
CXMLElement* CPermissionMgr::GetUserElement(CXMLElement& root, const std::string& name) {
  for (int i = 0; i < root.ChildCount(); ++i) {
    CXMLElement* child = root.ChildAt(i);
    if (child->Name() != "User") continue;
    const CXMLAttribute* userName = child->GetAttribute("Name");
    if (userName != nullptr && userName->Value() == name) return child;
  }
  return nullptr;
}

std::string CPermissionMgr::Uppercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Converts ASCII letters only and ignores the locale, so the result is the same in every
    // process and the bytes of multi-byte characters stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// XOR undoes itself, so the same call scrambles and restores, provided both start at the same
// byte, the one after the root start tag.
void CPermissionMgr::EncryptDecryptString(char* bytes, size_t count) const {
  const size_t phrase = keyPhrase_.size();
  for (size_t i = 0; i < count; ++i) {
    // The key repeats after kKeyPositions bytes. Were the phrase 3 characters long and
    // kKeyPhraseLength 3, bytes 0 to 2 would be changed, byte 3 would meet the final 0 and stay,
    // and byte 4 would start again at position 0. Positions beyond a shorter phrase also leave
    // their byte alone.
    const size_t position = i % kKeyPositions;
    if (position < phrase) bytes[i] = static_cast<char>(bytes[i] ^ keyPhrase_[position]);
  }
}

bool CPermissionMgr::Encrypt(CXMLElement& root, std::string& out) {
  // Set before the text is produced, so that the start tag agrees with how the body is written
  // below.
  if (!root.SetAttribute("EncryptionType", encryptOnWrite_ ? "1" : "0")) {
    return SetLastErr(kErrMemory);
  }
  out.clear();
  if (!root.AppendTo(out)) return SetLastErr(kErrMemory);
  // The root start tag stays plain: it tells how the rest is to be read.
  const size_t end = out.find('>');
  if (encryptOnWrite_ && end != std::string::npos) {
    EncryptDecryptString(out.data() + end + 1, out.size() - end - 1);
  }
  return true;
}

bool CPermissionMgr::Decrypt(const std::string& file, std::string& out) {
  // An empty file has no start tag and is reported as a bad format, not as a file without users.
  const size_t end = file.find('>');
  if (end == std::string::npos) return SetLastErr(kErrBadFormat);
  CXMLElement head;
  std::string tag = file.substr(0, end);
  // Closes the start tag so that it can be parsed alone: <Velmora EncryptionType="0"
  // DataFormat="1"> becomes <Velmora EncryptionType="0" DataFormat="1"/>. The body may still be
  // scrambled and could not be parsed at this point.
  tag.append("/>");
  if (head.Parse(tag, 0) < 0) return SetLastErr(kErrBadFormat);
  const CXMLAttribute* format = head.GetAttribute("DataFormat");
  const CXMLAttribute* encryption = head.GetAttribute("EncryptionType");
  if (format == nullptr || encryption == nullptr) return SetLastErr(kErrBadFormat);
  dataFormat_ = format->Value();
  encryptionType_ = encryption->Value();
  out = file;
  // Any value other than "0" means the body is scrambled. The text keeps its length, so the offset
  // found in the file holds for the copy too.
  if (encryptionType_ != "0") EncryptDecryptString(out.data() + end + 1, out.size() - end - 1);
  return true;
}

bool CPermissionMgr::LoadDocument(const std::string& file, CXMLElement& root) {
  std::string plain;
  if (!Decrypt(file, plain)) return false;
  if (root.Parse(plain, 0) < 0) return SetLastErr(kErrBadFormat);
  return true;
}

// ---------------------------------------------------------------------------
// The file

bool CPermissionMgr::OpenForReading(int& fd, bool create) {
  bool created = false;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the open.
    fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      // Asks the open descriptor rather than the path, so the answer is about the very file that
      // will be read.
      if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        fd = -1;
        return SetLastErr(kErrOpen);
      }
      return true;
    }
    const int error = errno;
    if (error == ENOENT && create && !created) {
      if (!CreateTheFile()) return false;
      created = true;
      // Creating the file does not use up a try. The created flag limits this to one round; if the
      // file is missing again after that, ENOENT ends the loop.
      --attempt;
      continue;
    }
    if (Permanent(error)) break;
    if (attempt + 1 < kTries) Pause();
  }
  return SetLastErr(kErrOpen);
}

bool CPermissionMgr::OpenForWriting(int& fd) {
  // Read only: the file is never written in place, the lock needs no more,
  // and its mode stays as it is.
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) Pause();
    fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (Permanent(errno)) break;
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
    close(fd);
    fd = -1;
    break;
  }
  return SetLastErr(kErrOpen);
}

bool CPermissionMgr::CreateTheFile() {
  CXMLElement root;
  if (root.Parse(kDefaultDocument, 0) < 0) return SetLastErr(kErrMemory);
  std::string bytes;
  if (!Encrypt(root, bytes)) return false;

  // Written whole as a file without a name, then given the name unless
  // another process made the file first (its file stays).
  const std::string dir = DirectoryOf(path_);
  int fd = open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ScopedFd closer(fd);
    if (!WriteTheFile(fd, bytes) || !SetNewFileMode(fd)) return false;
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) return true;
      return LogLastWinError(errno);
    }
    SyncDirectory(dir);
    return true;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return LogLastWinError(errno);

  // No unnamed files on this file system: a temporary name beside the file.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = path_ + ".new." + std::to_string(getpid()) + "." + std::to_string(counter++);
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return LogLastWinError(errno);
  }
  if (fd < 0) return LogLastWinError(EEXIST);
  bool written = WriteTheFile(fd, bytes) && SetNewFileMode(fd);
  close(fd);
  if (!written) {
    unlink(temporary.c_str());
    return false;
  }
  int error = 0;
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
    error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // No such rename on this file system: a hard link does the same.
      error = link(temporary.c_str(), path_.c_str()) == 0 ? 0 : errno;
    }
    unlink(temporary.c_str());
  }
  if (error != 0 && error != EEXIST) return LogLastWinError(error);
  SyncDirectory(dir);
  return true;
}

bool CPermissionMgr::SetNewFileMode(int fd) {
  // Readable by group and others only as far as the database's file list
  // is, and by its group; read-only like every security file between
  // operations.
  mode_t mode = S_IRUSR;
  struct stat list;
  if (FileListStatus(DirectoryOf(path_), &list)) {
    mode |= list.st_mode & S_IROTH;
    struct stat own;
    if ((list.st_mode & S_IRGRP) != 0 && fstat(fd, &own) == 0 &&
        (own.st_gid == list.st_gid || fchown(fd, static_cast<uid_t>(-1), list.st_gid) == 0)) {
      mode |= S_IRGRP;
    }
  }
  if (fchmod(fd, mode) != 0) return LogLastWinError(errno);
  return true;
}

bool CPermissionMgr::OpenLocked(int& fd) {
  for (int round = 0; round < kTries; ++round) {
    if (!OpenForWriting(fd)) return false;
    if (!LockTheFile(fd, true)) {
      close(fd);
      fd = -1;
      return false;
    }
    // While this writer waited, another may have renamed a new file over the
    // one it locked: then the lock must be taken on the new one.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      return true;
    }
    UnlockTheFile(fd);
    close(fd);
    fd = -1;
  }
  return SetLastErr(kErrLock);
}

bool CPermissionMgr::ReplaceTheFile(int fd, const std::string& bytes) {
  struct stat old;
  if (fstat(fd, &old) != 0) return LogLastWinError(errno);
  // Only the holder of the lock writes this name: one that exists now was
  // left by a writer that died.
  const std::string temporary = path_ + ".new";
  if (unlink(temporary.c_str()) != 0 && errno != ENOENT) return SetLastErr(kErrWrite);
  const int out =
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return SetLastErr(kErrWrite);
  bool ok = WriteTheFile(out, bytes);
  // The new file keeps the old one's owner and mode (read-only again).
  if (ok && (old.st_uid != geteuid() || old.st_gid != getegid()) &&
      fchown(out, old.st_uid, old.st_gid) != 0) {
    ok = SetLastErr(kErrWrite);
  }
  if (ok && fchmod(out, old.st_mode & 07555) != 0) ok = SetLastErr(kErrWrite);
  if (close(out) != 0 && ok) ok = SetLastErr(kErrWrite);
  if (ok && rename(temporary.c_str(), path_.c_str()) != 0) ok = SetLastErr(kErrWrite);
  if (!ok) {
    unlink(temporary.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(path_));
  return true;
}

bool CPermissionMgr::ModifyTheFile(const std::function<bool(CXMLElement& root)>& change) {
  int fd = -1;
  if (!OpenLocked(fd)) return false;
  ScopedFd closer(fd);
  std::string file;
  CXMLElement root;
  std::string bytes;
  if (!ReadTheFile(fd, file) || !LoadDocument(file, root) || !change(root) ||
      !Encrypt(root, bytes) || !ReplaceTheFile(fd, bytes)) {
    UnlockTheFile(fd);
    return false;
  }
  return UnlockTheFile(fd);
}

bool CPermissionMgr::LockTheFile(int fd, bool exclusive) {
  // A lock of the open file, not of the process: two managers of one
  // process exclude each other too.
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (flock(fd, operation) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (attempt + 1 < kTries) Pause();
  }
  return SetLastErr(kErrLock);
}

bool CPermissionMgr::UnlockTheFile(int fd) {
  if (flock(fd, LOCK_UN) == 0) return true;
  return LogLastWinError(errno);
}

bool CPermissionMgr::ReadTheFile(int fd, std::string& out) {
  out.clear();
  char block[kReadBlock];
  off_t offset = 0;
  for (;;) {
    const ssize_t count = pread(fd, block, sizeof block, offset);
    if (count < 0) {
      if (errno == EINTR) continue;
      return LogLastWinError(errno);
    }
    out.append(block, static_cast<size_t>(count));
    offset += count;
    // A block that is not full is taken as the end. A file of 10000 bytes is read as 4096, 4096
    // and 1808; one of 8192 needs a third read that returns 0.
    if (static_cast<size_t>(count) < sizeof block) return true;
  }
}

bool CPermissionMgr::WriteTheFile(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count =
        pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (count < 0) {
      if (errno == EINTR) continue;
      return SetLastErr(kErrWrite);
    }
    done += static_cast<size_t>(count);
  }
  // On the disk before it takes the name of the file it replaces.
  if (fsync(fd) != 0) return SetLastErr(kErrWrite);
  return true;
}
