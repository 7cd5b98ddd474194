// Security module: users, passwords and rights of one DataFlex database.
//
// They live in the security file "ZTDF.SEC" beside the database's
// filelist.cfg: a small XML document (CXMLElement / CXMLAttribute below) whose
// body may be scrambled. CPermissionMgr owns that file: it logs a user in,
// answers whether the logged-in user may run a command on a table and its
// columns, and adds, changes and deletes users and GRANT/REVOKE records. The
// file is opened only for the duration of one call; writers serialise on a
// lock of its first byte, so several processes (and several managers in one
// process) may share it.
//
// CPermissionMgr and CUser are exported from the driver library (callers
// outside the driver use them); everything else here is internal to it.
//
// Settings: the key phrase that scrambles the body of the file is the driver
// setting "SecurityKeyPhrase" of the driver's section in odbcinst.ini (by
// default "DataFlex Driver (32 Bit)"; the caller may name another section),
// read through the settings seam (setup/settings.h) when a manager is
// constructed. At most its first 29 bytes are used; missing or empty, the
// built-in default phrase applies. Tests install a setup::FakeEnv.
//
// Passwords are stored upper-cased and hashed with Argon2id (libsodium's
// crypto_pwhash_argon2id_str at its interactive limits); a stored value is a
// hash when it begins with "$argon2id$", otherwise it is an older plain
// password and is compared as text, in constant time. No password is logged
// or traced, and the copies made of a given password are wiped after use.
//
// Files: the security file is opened without following symbolic links and
// only for the duration of one call. Writers take an exclusive lock of its
// first byte; readers take a shared lock of it, so that a login never reads a
// file half written. Between operations the file has no write permission;
// a writing operation gives its owner write permission first. A new file is
// written under a temporary name and moved into place, so that it appears
// whole.
//
// Threads: one manager is used by one thread at a time; separate managers may
// run on separate threads, on the same file or on different ones.
//
// Errors: every public member first clears the last error; a failing one
// returns false and leaves its number and text (GetLastErrorNum/Str). Negative
// numbers are the manager's own (kErr* below); a positive number is the errno
// of a failed system call with the system's text for it. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#define DF_SECURITY_EXPORT __attribute__((visibility("default")))

namespace security {

// The security file's name inside a database directory.
inline constexpr const char* kSecurityFileName = "ZTDF.SEC";
// The driver key of the scrambling key phrase.
inline constexpr const char* kKeyPhraseKey = "SecurityKeyPhrase";
// Bytes of the key phrase used; the scrambling key has one more position,
// which is 0.
inline constexpr size_t kKeyPhraseLength = 29;
// The phrase used when the setting is absent.
inline constexpr const char* kDefaultKeyPhrase = "LanternHarbourQuietMosaicFern";
// Marker of a stored password hash.
inline constexpr const char* kPasswordHashMarker = "$argon2id$";

// The path of the security file in `directory`: an existing entry named
// ZTDF.SEC in any letter case, else "<directory>/ZTDF.SEC".
std::string SecurityFilePath(std::string_view directory);

// One name="value" pair of an element. A value cannot hold a double quote.
class CXMLAttribute {
 public:
  CXMLAttribute() = default;
  CXMLAttribute(const CXMLAttribute& other);
  CXMLAttribute& operator=(const CXMLAttribute& other);
  virtual ~CXMLAttribute();

  // Store copies; false when memory ran out (the old text stays).
  bool SetName(std::string_view name);
  bool SetValue(std::string_view value);
  const char* GetName() const { return name_.c_str(); }
  const char* GetValue() const { return value_.c_str(); }
  std::string_view Name() const { return name_; }
  std::string_view Value() const { return value_; }

  // Reads one attribute from `position`: the name is everything up to the
  // first `="` (nothing trimmed), the value everything up to the next double
  // quote. Returns the position after the closing quote, or -1.
  int Parse(std::string_view text, int position);
  // name="value"
  const std::string& ToString();
  void AppendTo(std::string& out) const;

 private:
  std::string name_;
  std::string value_;
  std::string text_;
};

// A tag with attributes and child elements. An element owns its attributes and
// children. Children get ids 1, 2, 3 ... from their parent in the order added;
// ids are never reused.
class CXMLElement {
 public:
  CXMLElement() = default;
  // Deep copies; a copy that runs out of memory is left empty.
  CXMLElement(const CXMLElement& other);
  CXMLElement& operator=(const CXMLElement& other);
  virtual ~CXMLElement();

  bool SetName(std::string_view name);
  const char* GetName() const { return name_.c_str(); }
  std::string_view Name() const { return name_; }
  void SetId(int id) { id_ = id; }
  int GetId() const { return id_; }

  // The first attribute named exactly `name`, or null.
  CXMLAttribute* GetAttribute(std::string_view name) const;
  // Appends and takes ownership; false (and the attribute destroyed) when the
  // array could not grow.
  bool AddAttribute(CXMLAttribute* attribute);
  // Sets the value of attribute `name`, appending it when absent.
  bool SetAttribute(std::string_view name, std::string_view value);
  int AttributeCount() const { return attributeCount_; }
  CXMLAttribute* AttributeAt(int index) const { return attributes_[index]; }

  // Appends, takes ownership and gives the child the next id, which is
  // returned; -1 (and the child destroyed) when the array could not grow.
  int AddChild(CXMLElement* child);
  // Destroys the child with that id and closes the gap; false when none.
  bool RemoveChild(int id);
  int CountChildren(std::string_view name) const;
  // The children with exactly that tag, in order (the array is the caller's,
  // the children stay the element's).
  std::vector<CXMLElement*> GetChildren(std::string_view name) const;
  int ChildCount() const { return childCount_; }
  CXMLElement* ChildAt(int index) const { return children_[index]; }

  // Reads an element and everything inside it from `position` (which must
  // hold "<"), replacing what the element held. Returns the position after
  // its end, or -1 on malformed input, leaving what was read so far.
  int Parse(std::string_view text, int position);
  // The element text: start tag (a blank after the name when there are no
  // attributes, so that it reads back), children, end tag (when there are
  // children) and one trailing blank. Empty when memory ran out.
  const std::string& ToString();
  bool AppendTo(std::string& out) const;

  // Nesting deeper than this does not parse.
  static constexpr int kMaxDepth = 64;

 private:
  int ParseAt(std::string_view text, int position, int depth);
  int ParseStartTag(std::string_view text, int position, bool* selfClosing);
  bool AppendTo(std::string& out, int depth) const;
  void Clear();
  bool CopyFrom(const CXMLElement& other);

  int nextChildId_ = 1;
  int id_ = 0;
  std::string name_;
  CXMLAttribute** attributes_ = nullptr;
  int attributeCount_ = 0;
  int attributeCapacity_ = 0;
  CXMLElement** children_ = nullptr;
  int childCount_ = 0;
  int childCapacity_ = 0;
  std::string text_;
};

}  // namespace security

// The logged-in user of a manager: copies of the user's element and of the
// PUBLIC element, and the actions of both merged and sorted by When
// (ascending), then by their order in the file. Names in the actions are
// upper-cased.
class DF_SECURITY_EXPORT CUser {
 public:
  struct STableRights {
    std::string name;                  // a table name or "ALL"
    std::vector<std::string> columns;  // none: the whole table
  };
  struct SAction {
    bool grant = false;  // GRANT, else REVOKE
    uint64_t when = 0;   // seconds since 1970
    std::vector<std::string> rights;
    std::vector<STableRights> tables;
  };

  CUser();
  CUser(const CUser& other);
  CUser& operator=(const CUser& other);
  virtual ~CUser();

  // Fills the user from its element and PUBLIC's; `userFirst` tells which of
  // the two comes first in the file (it orders actions of equal When).
  // False when memory ran out.
  bool Build(const security::CXMLElement& user, const security::CXMLElement& publicUser,
             bool userFirst);
  const char* GetName() const;
  // False for a user that was never built or whose copy ran out of memory.
  bool Valid() const;
  // Actions of the user's own element.
  int OwnActionCount() const;
  const std::vector<SAction>& Actions() const { return actions_; }

 private:
  void Reset();

  security::CXMLElement* user_ = nullptr;
  security::CXMLElement* public_ = nullptr;
  std::vector<SAction> actions_;
};

// The security manager of one database.
class DF_SECURITY_EXPORT CPermissionMgr {
 public:
  // Error numbers (the texts are the manager's own).
  static constexpr int32_t kErrMemory = -1;           // "Could Not Allocate Memory"
  static constexpr int32_t kErrNoUser = -2;           // "User Does Not Exist"
  static constexpr int32_t kErrPassword = -3;         // "Password Incorrect"
  static constexpr int32_t kErrNoPublic = -4;         // "Public Does Not Exist"
  static constexpr int32_t kErrBadFormat = -5;        // "Bad File Format"
  static constexpr int32_t kErrDuplicateUser = -6;    // "Duplicate User"
  static constexpr int32_t kErrOpen = -7;             // "Couldn Not Open File"
  static constexpr int32_t kErrLock = -8;             // "Couldn Not Lock File"
  static constexpr int32_t kErrWrite = -9;            // "Couldn Not Write To File"
  static constexpr int32_t kErrUserName = -10;        // "Invalid User Name"
  static constexpr int32_t kErrPasswordLength = -11;  // "Password Longer Than 127 Characters"
  // The longest user name or password a login takes; AddUser and
  // ChangeUserPassword refuse a longer password, so that every stored one
  // can log in.
  static constexpr size_t kMaxPasswordLength = 127;
  static constexpr int kMaxErrorText = 255;

  // A table entry of Grant and Revoke: a table name ("ALL" for every table)
  // and its columns (none: the whole table).
  struct STable {
    std::string name;
    std::vector<std::string> columns;
  };

  // `path` is the security file itself (see security::SecurityFilePath);
  // `driverSection` names the odbcinst.ini section holding the key phrase
  // (null: the driver's own section).
  explicit CPermissionMgr(const char* path);
  CPermissionMgr(const char* path, const char* driverSection);
  CPermissionMgr(const CPermissionMgr& other);
  CPermissionMgr& operator=(const CPermissionMgr& other);
  virtual ~CPermissionMgr();

  // Logs `user` in with `password` (both upper-cased first; "PUBLIC" is
  // refused). A missing file is created with the default users PUBLIC, ADMIN
  // and the empty name (empty passwords) when `create` is set. The count of
  // the user's own actions goes to `actionCount` when it is not null.
  bool Connect(const char* user, const char* password, int* actionCount, bool create);
  void Disconnect();
  bool IsConnected() const { return user_ != nullptr; }
  const char* GetUserName() const;

  // May the logged-in user run `right` on `table` (or "ALL") and the given
  // columns (none: "*")? Rights are those read at login.
  bool Allowed(const char* right, const char* table, int columnCount, const char* const* columns);
  // May the logged-in user run the user-managing statement `right`
  // ("SP_ADDUSER", "SP_ALTERUSER", "SP_DROPUSER", "GRANT", "REVOKE") on
  // users other than itself? ADMIN always may and the empty user name never
  // may; any other user only after a GRANT of that right (or of "ALL") on
  // ALL, to the user or to PUBLIC, that no later REVOKE took back. Unlike
  // Allowed, nothing is allowed by default.
  bool MayManageUsers(const char* right);

  // Every user of the file as it is now (PUBLIC aside) whose rights allow
  // `right` on `table` and `column` (null: the whole table), with whether
  // the user may grant rights to others: what the catalog's privilege
  // listings report.
  struct SGrantee {
    std::string name;
    bool grantable = false;
  };
  bool Grantees(const char* right, const char* table, const char* column,
                std::vector<SGrantee>* out);

  bool AddUser(const char* name, const char* password);
  bool DeleteUser(const char* name);
  bool ChangeUserPassword(const char* name, const char* password);
  // Records one action per user; a missing user fails and writes nothing.
  bool Grant(int commandCount, const char* const* commands, int tableCount, const STable* tables,
             int userCount, const char* const* users);
  bool Revoke(int commandCount, const char* const* commands, int tableCount, const STable* tables,
              int userCount, const char* const* users);
  // Rewrites the file scrambled or plain.
  bool ChangeEncryption(bool encrypt);

  int32_t GetLastErrorNum() const { return lastErrorNum_; }
  const char* GetLastErrorStr() const { return lastErrorText_; }

 private:
  bool CreateUser(security::CXMLElement& root, const std::string& name,
                  const std::string& storedPassword);
  security::CXMLElement* GetUserElement(security::CXMLElement& root, const std::string& name);
  static std::string Uppercase(std::string_view text);
  // The stored form of a new password in *stored; false (and the error set)
  // when it is too long or memory runs out.
  bool StoredPassword(const char* password, std::string* stored);
  void EncryptDecryptString(char* bytes, size_t count) const;
  bool Encrypt(security::CXMLElement& root, std::string& out);
  bool Decrypt(const std::string& file, std::string& out);
  bool LockTheFile(int fd, bool exclusive);
  bool UnlockTheFile(int fd);
  bool ReadTheFile(int fd, std::string& out);
  bool WriteTheFile(int fd, const std::string& bytes);
  bool AddAction(const char* type, int commandCount, const char* const* commands, int tableCount,
                 const STable* tables, int userCount, const char* const* users);
  bool SetLastErr(int32_t number);
  bool LogLastWinError(int error);
  void PrePublicCall();
  void Destroy();

  static bool RightHolds(const CUser& user, const char* right, const char* table, int columnCount,
                         const char* const* columns, bool byDefault);
  bool Login(const std::string& name, const std::string& password, int* actionCount, bool create);
  bool OpenForReading(int& fd, bool create);
  bool OpenForWriting(int& fd);
  bool CreateTheFile();
  // Gives a new file its mode (and group) after the database's file list.
  bool SetNewFileMode(int fd);
  // Opens the file for writing under the exclusive lock, on the file the
  // path names when the lock is had.
  bool OpenLocked(int& fd);
  // Writes `bytes` as a new file and renames it over the one open as `fd`.
  bool ReplaceTheFile(int fd, const std::string& bytes);
  bool LoadDocument(const std::string& file, security::CXMLElement& root);
  // Read-modify-write under the exclusive lock: `change` edits the tree (and
  // sets the error when it fails, in which case nothing is written).
  bool ModifyTheFile(const std::function<bool(security::CXMLElement& root)>& change);
  void CopyFrom(const CPermissionMgr& other);

  std::string path_;
  std::string keyPhrase_;
  std::string dataFormat_;
  std::string encryptionType_;
  bool encryptOnWrite_ = true;
  CUser* user_ = nullptr;
  int32_t lastErrorNum_ = 0;
  char lastErrorText_[kMaxErrorText + 1] = {};
};

// Grant and Revoke take these.
using STable = CPermissionMgr::STable;
