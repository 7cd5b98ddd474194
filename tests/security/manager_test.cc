// The security manager on real files in a temporary directory: logging in,
// the default document, damaged files, passwords, rights, scrambling, locks
// and several processes writing one file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "security/security.h"
#include "setup/fake_env.h"

namespace {

namespace fs = std::filesystem;

// The tests compare whole files with this text, so each blank after a tag counts. The root tag
// takes the first 43 bytes, and what follows it is the part that gets scrambled.
constexpr const char* kDefaultDocument =
    "<Velmora EncryptionType=\"0\" DataFormat=\"1\"><User Name=\"PUBLIC\" Password=\"\"/> "
    "<User Name=\"ADMIN\" Password=\"\"/> <User Name=\"\" Password=\"\"/> </Velmora> ";
// The phrase that applies when no setting gives one. It has 29 characters, the number Scramble
// uses.
constexpr const char* kDefaultPhrase = "LanternHarbourQuietMosaicFern";

// The settings the managers read their key phrase from.
setup::FakeEnv* g_env = nullptr;

// Works only between SetUp and TearDown of the fixture, which set and clear g_env.
void SetPhrase(const char* section, const std::string& phrase) {
  g_env->SetInstaller(section, "SecurityKeyPhrase", phrase);
}

// Scrambles or unscrambles a body the way the file format defines it.
std::string Scramble(std::string body, const std::string& phrase) {
  // XOR with the same phrase undoes itself, so one function serves both directions. The pattern
  // repeats every 30 bytes: bytes 0 to 28 use phrase[0] to phrase[28], byte 29 stays as it is and
  // byte 30 starts over. The phrase must have at least 29 characters, and the body must begin
  // right after the root tag.
  for (size_t i = 0; i < body.size(); ++i) {
    size_t position = i % 30;
    if (position < 29) body[i] = static_cast<char>(body[i] ^ phrase[position]);
  }
  return body;
}

// "<Action ...>" with one right and one table (and its columns).
std::string Action(const char* type, int when, const char* right, const char* table,
                   std::vector<const char*> columns = {}) {
  std::string text = std::string("<Action Type=\"") + type + "\" When=\"" + std::to_string(when) +
                     "\"><Right Name=\"" + right + "\"/> <Table Name=\"" + table + "\"";
  // A table without columns is written as an empty element and stands for the whole table; with
  // columns the action concerns only those.
  if (columns.empty()) return text + "/> </Action> ";
  text += ">";
  for (const char* column : columns) text += std::string("<Column Name=\"") + column + "\"/> ";
  return text + "</Table> </Action> ";
}

// A user without actions becomes an empty element, the form the default document has. The name,
// password and actions go in as they are, with no escaping.
std::string User(const char* name, const char* password, const std::string& actions = "") {
  std::string head = std::string("<User Name=\"") + name + "\" Password=\"" + password + "\"";
  if (actions.empty()) return head + "/> ";
  return head + ">" + actions + "</User> ";
}

std::string Document(const std::string& users, const char* encryption = "0") {
  return std::string("<Velmora EncryptionType=\"") + encryption + "\" DataFormat=\"1\">" + users +
         "</Velmora> ";
}

// Each test gets its own directory and its own settings. No security file exists at the start: a
// test makes one through CreateDefault or a login that may create it, or puts its own bytes there
// with WriteFile.
class SecurityFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_env = &env_;
    scope_.emplace(env_);
    const char* tmp = getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/security_test.XXXXXX";
    // mkdtemp fills in the X's inside `pattern`, so dir_ takes the name only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/ZTDF.SEC";
  }
  void TearDown() override {
    // A test may have ended the scope itself to reach the real settings; resetting an empty
    // optional does nothing.
    scope_.reset();
    g_env = nullptr;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string ReadFile() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void WriteFile(const std::string& bytes) const {
    // The manager leaves its files read-only, and opening one for writing would fail for an
    // ordinary user. Removing it first lets the stream create a new one.
    unlink(path_.c_str());
    std::ofstream out(path_, std::ios::binary);
    out << bytes;
  }
  // The file's text, unscrambled with the default phrase when scrambled.
  std::string PlainText() const {
    std::string file = ReadFile();
    size_t end = file.find('>');
    // Only an attribute inside the root tag counts, so its position is compared with that of the
    // first '>'. When it is missing, find gives npos, which is greater than any position, and the
    // file is returned as it stands.
    if (end == std::string::npos || file.find("EncryptionType=\"1\"") > end) return file;
    return file.substr(0, end + 1) + Scramble(file.substr(end + 1), kDefaultPhrase);
  }
  void CreateDefault() {
    CPermissionMgr manager(path_.c_str());
    // A failed ASSERT here leaves only this helper; the test that called it goes on.
    ASSERT_TRUE(manager.Connect("ADMIN", "", nullptr, true)) << manager.GetLastErrorStr();
  }
  // Logs `user` in with an empty password on a new manager.
  bool LoginWorks(CPermissionMgr& manager, const char* user, const char* password = "") {
    // The last argument forbids creating the file, so a login through this helper cannot hide that
    // the file is missing.
    return manager.Connect(user, password, nullptr, false);
  }

  setup::FakeEnv env_;
  std::optional<setup::ScopedEnv> scope_;
  std::string dir_;
  std::string path_;
};

TEST_F(SecurityFile, NewFileHoldsTheDefaultUsersAndLogsThemIn) {
  CPermissionMgr manager(path_.c_str());
  EXPECT_FALSE(manager.Connect("ADMIN", "", nullptr, false));
  EXPECT_EQ(manager.GetLastErrorNum(), -7);
  EXPECT_STREQ(manager.GetLastErrorStr(), "Couldn Not Open File");
  // The same call creates the file for ADMIN further down. PUBLIC is refused by name even with
  // creation allowed, and before anything is written.
  EXPECT_FALSE(manager.Connect("PUBLIC", "", nullptr, true));
  EXPECT_EQ(manager.GetLastErrorNum(), -10);
  EXPECT_FALSE(fs::exists(path_)) << "a refused login creates nothing";

  // Starting from -1 shows that Connect itself stores the 0.
  int actions = -1;
  ASSERT_TRUE(manager.Connect("ADMIN", "", &actions, true)) << manager.GetLastErrorStr();
  EXPECT_EQ(actions, 0);
  EXPECT_EQ(manager.GetLastErrorNum(), 0);
  EXPECT_STREQ(manager.GetUserName(), "ADMIN");

  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // No write bit may be set for owner, group or others.
  EXPECT_EQ(st.st_mode & 0222, 0u) << "read-only between operations";

  struct Case {
    const char* user;
    const char* password;
    int32_t error;
    const char* text;
  };
  const Case cases[] = {
      {"ADMIN", "", 0, ""},
      {"admin", "", 0, ""},  // names are upper-cased
      {"", "", 0, ""},       // the empty-named default user
      {nullptr, nullptr, 0, ""},
      {"ADMIN", "x", -3, "Password Incorrect"},
      {"NOBODY", "", -2, "User Does Not Exist"},
      {"PUBLIC", "", -10, "Invalid User Name"},
      {"public", "", -10, "Invalid User Name"},
  };
  for (const Case& c : cases) {
    // A new manager for each case keeps the login of the case before from making IsConnected true.
    CPermissionMgr login(path_.c_str());
    EXPECT_EQ(login.Connect(c.user, c.password, nullptr, false), c.error == 0)
        << (c.user ? c.user : "(null)");
    EXPECT_EQ(login.GetLastErrorNum(), c.error) << (c.user ? c.user : "(null)");
    EXPECT_STREQ(login.GetLastErrorStr(), c.text);
    EXPECT_EQ(login.IsConnected(), c.error == 0);
  }

  // Written plain, the new file is exactly the default document.
  ASSERT_TRUE(manager.ChangeEncryption(false)) << manager.GetLastErrorStr();
  EXPECT_EQ(ReadFile(), kDefaultDocument);
}

TEST_F(SecurityFile, DamagedFilesAreRefusedWithoutChange) {
  // The first 80 bytes end within the second user's tag, after "<Us", so the root element is never
  // closed.
  const std::string truncated = std::string(kDefaultDocument).substr(0, 80);
  std::string binary = "<Velmora EncryptionType=\"1\" DataFormat=\"1\">";
  // 37 is odd, so i * 37 takes all 256 byte values within the first 256 steps, 0 included.
  for (int i = 0; i < 300; ++i) binary.push_back(static_cast<char>(i * 37));
  // `error` is the login's; a file that does not parse is not rewritten
  // either.
  struct Case {
    std::string bytes;
    int32_t error;
    bool parses = false;
  };
  const Case cases[] = {
      {"", -5},
      {"no tag at all", -5},
      {"<Velmora DataFormat=\"1\">" + User("PUBLIC", "") + User("ADMIN", "") + "</Velmora> ", -5},
      {"<Velmora EncryptionType=\"0\">" + User("PUBLIC", "") + User("ADMIN", "") + "</Velmora> ",
       -5},
      {Document(""), -5, true},  // no users
      {Document(User("PUBLIC", "") + "<User Password=\"\"/> " + User("ADMIN", "")), -5, true},
      {truncated, -5},
      {binary, -5},
      // Scrambled with another phrase.
      {"<Velmora EncryptionType=\"1\" DataFormat=\"1\">" +
           Scramble(std::string(kDefaultDocument).substr(43), "ABCDEFGHIJKLMNOPQRSTUVWXYZABC"),
       -5},
      {Document(User("ADMIN", "")), -4, true},  // no PUBLIC
  };
  for (const Case& c : cases) {
    WriteFile(c.bytes);
    CPermissionMgr manager(path_.c_str());
    // Creation is allowed here on purpose: a damaged file must count as existing and must not be
    // replaced by the default one.
    EXPECT_FALSE(manager.Connect("ADMIN", "", nullptr, true)) << c.bytes;
    EXPECT_EQ(manager.GetLastErrorNum(), c.error) << c.bytes;
    EXPECT_EQ(ReadFile(), c.bytes);
    // Files that parse but lack users or PUBLIC are left out, since ChangeEncryption is expected
    // to fail only where the text cannot be parsed.
    if (!c.parses) {
      EXPECT_FALSE(manager.ChangeEncryption(false));
      EXPECT_EQ(manager.GetLastErrorNum(), -5) << c.bytes;
      EXPECT_STREQ(manager.GetLastErrorStr(), "Bad File Format");
      EXPECT_EQ(ReadFile(), c.bytes);
    }
  }
}

TEST_F(SecurityFile, HandWrittenFilesLogIn) {
  // As an older version wrote it: plain passwords, actions of PUBLIC and of
  // the user.
  const std::string users = User("PUBLIC", "", Action("REVOKE", 1000, "DELETE", "ALL")) +
                            User("ADMIN", "") +
                            User("CLERK", "OLDPASS", Action("REVOKE", 1000, "SELECT", "SALARY"));
  // The same users are tried plain and scrambled. In both forms the root tag stays readable, as it
  // says which of the two follows.
  for (const char* encryption : {"0", "1"}) {
    std::string document = Document(users, encryption);
    if (encryption[0] == '1') {
      size_t end = document.find('>') + 1;
      document = document.substr(0, end) + Scramble(document.substr(end), kDefaultPhrase);
    }
    WriteFile(document);
    CPermissionMgr manager(path_.c_str());
    int actions = -1;
    ASSERT_TRUE(manager.Connect("clerk", "oldpass", &actions, false)) << manager.GetLastErrorStr();
    // PUBLIC has an action too, but the count covers only the user's own.
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(manager.Allowed("SELECT", "SALARY", 0, nullptr));
    EXPECT_TRUE(manager.Allowed("SELECT", "ORDERS", 0, nullptr));
    // This refusal comes from PUBLIC: its REVOKE on the table ALL covers ORDERS, though CLERK has
    // no action on DELETE.
    EXPECT_FALSE(manager.Allowed("DELETE", "ORDERS", 0, nullptr));
    // The stored password is a prefix of this one, so the comparison must cover the full length.
    EXPECT_FALSE(manager.Connect("CLERK", "OLDPASSX", nullptr, false));
    EXPECT_EQ(manager.GetLastErrorNum(), -3);
  }
}

// The cases follow one rule: everything is allowed at first, the actions of PUBLIC and the user
// are taken together in the order of When, and the last one that fits the question decides. A
// REVOKE at 100 and a GRANT at 200 allow the access, even if the GRANT stands first in the file.
TEST_F(SecurityFile, RightsFollowActionsInTimeOrder) {
  struct Case {
    const char* what;
    std::string publicActions;
    std::string userActions;
    const char* right;
    const char* table;
    std::vector<const char*> columns;
    bool allowed;
  };
  const Case cases[] = {
      {"no actions", "", "", "SELECT", "T", {}, true},
      {"revoke", "", Action("REVOKE", 100, "SELECT", "T"), "SELECT", "T", {}, false},
      {"lower-case question", "", Action("REVOKE", 100, "SELECT", "T"), "select", "t", {}, false},
      {"other right", "", Action("REVOKE", 100, "SELECT", "T"), "INSERT", "T", {}, true},
      {"other table", "", Action("REVOKE", 100, "SELECT", "T"), "SELECT", "U", {}, true},
      {"right ALL", "", Action("REVOKE", 100, "ALL", "T"), "UPDATE", "T", {}, false},
      {"table ALL", "", Action("REVOKE", 100, "SELECT", "ALL"), "SELECT", "T", {}, false},
      {"later grant",
       "",
       Action("REVOKE", 100, "SELECT", "T") + Action("GRANT", 200, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       true},
      {"sorted by When, not file order",
       "",
       Action("GRANT", 200, "SELECT", "T") + Action("REVOKE", 100, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       true},
      {"earlier grant",
       "",
       Action("GRANT", 100, "SELECT", "T") + Action("REVOKE", 200, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       false},
      {"PUBLIC applies to every user",
       Action("REVOKE", 100, "SELECT", "ALL"),
       "",
       "SELECT",
       "T",
       {},
       false},
      {"PUBLIC's later revoke wins",
       Action("REVOKE", 300, "SELECT", "ALL"),
       Action("GRANT", 200, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       false},
      {"user's later grant wins",
       Action("REVOKE", 100, "SELECT", "ALL"),
       Action("GRANT", 200, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       true},
      {"same When: file order",
       Action("REVOKE", 100, "SELECT", "ALL"),
       Action("GRANT", 100, "SELECT", "T"),
       "SELECT",
       "T",
       {},
       true},
      {"question on ALL, specific revoke",
       "",
       Action("REVOKE", 100, "SELECT", "T"),
       "SELECT",
       "ALL",
       {},
       true},
      {"question on ALL, revoke on ALL",
       "",
       Action("REVOKE", 100, "SELECT", "ALL"),
       "SELECT",
       "ALL",
       {},
       false},
      {"table revoke covers its columns",
       "",
       Action("REVOKE", 100, "SELECT", "T"),
       "SELECT",
       "T",
       {"A"},
       false},
      {"column revoke, other column",
       "",
       Action("REVOKE", 100, "SELECT", "T", {"A", "B"}),
       "SELECT",
       "T",
       {"C"},
       true},
      {"column revoke then grant: granted column",
       "",
       Action("REVOKE", 100, "SELECT", "T", {"A", "B"}) +
           Action("GRANT", 200, "SELECT", "T", {"A"}),
       "SELECT",
       "T",
       {"a"},
       true},
      {"column revoke then grant: other column",
       "",
       Action("REVOKE", 100, "SELECT", "T", {"A", "B"}) +
           Action("GRANT", 200, "SELECT", "T", {"A"}),
       "SELECT",
       "T",
       {"A", "B"},
       false},
  };
  for (const Case& c : cases) {
    // PUBLIC stands before U in the file. In the case with equal When values its REVOKE therefore
    // comes first and the user's GRANT decides.
    WriteFile(Document(User("PUBLIC", "", c.publicActions) + User("ADMIN", "") +
                       User("U", "", c.userActions)));
    CPermissionMgr manager(path_.c_str());
    ASSERT_TRUE(LoginWorks(manager, "U")) << c.what << ": " << manager.GetLastErrorStr();
    // A question on several columns is allowed only if all of them are: with A and B revoked and A
    // granted again, asking for both is refused because of B.
    EXPECT_EQ(manager.Allowed(c.right, c.table, static_cast<int>(c.columns.size()),
                              c.columns.empty() ? nullptr : c.columns.data()),
              c.allowed)
        << c.what;
    // A refusal is an answer and not an error, so the error number stays 0 either way.
    EXPECT_EQ(manager.GetLastErrorNum(), 0) << c.what;
  }
}

TEST_F(SecurityFile, GrantAndRevokeTakeEffectAtTheNextLogin) {
  CreateDefault();
  CPermissionMgr manager(path_.c_str());
  ASSERT_TRUE(manager.AddUser("u1", "")) << manager.GetLastErrorStr();
  ASSERT_TRUE(LoginWorks(manager, "U1"));
  const char* select[] = {"SELECT"};
  const char* u1[] = {"U1"};
  // The lower-case name must hit the same table as the "T" asked about below, so names are
  // upper-cased when they are written as well.
  const STable tableT[] = {{"t", {}}};
  const STable columnsAB[] = {{"T", {"a", "B"}}};
  const STable columnA[] = {{"T", {"A"}}};

  ASSERT_TRUE(manager.Revoke(1, select, 1, tableT, 1, u1)) << manager.GetLastErrorStr();
  EXPECT_TRUE(manager.Allowed("SELECT", "T", 0, nullptr)) << "rights are those of the login";
  int actions = 0;
  ASSERT_TRUE(manager.Connect("U1", "", &actions, false));
  EXPECT_EQ(actions, 1);
  EXPECT_FALSE(manager.Allowed("SELECT", "T", 0, nullptr));
  ASSERT_TRUE(manager.Grant(1, select, 1, tableT, 1, u1));
  ASSERT_TRUE(LoginWorks(manager, "U1"));
  EXPECT_TRUE(manager.Allowed("SELECT", "T", 0, nullptr))
      << "a GRANT in the same second comes later";

  // Both statements are later than the GRANT on the whole table. A ends up revoked and then
  // granted, while for B the REVOKE is the last action that fits.
  ASSERT_TRUE(manager.Revoke(1, select, 1, columnsAB, 1, u1));
  ASSERT_TRUE(manager.Grant(1, select, 1, columnA, 1, u1));
  ASSERT_TRUE(LoginWorks(manager, "U1"));
  const char* a[] = {"A"};
  const char* b[] = {"B"};
  EXPECT_TRUE(manager.Allowed("SELECT", "T", 1, a));
  EXPECT_FALSE(manager.Allowed("SELECT", "T", 1, b));

  // PUBLIC's actions apply to every user.
  const char* addUser[] = {"SP_ADDUSER"};
  const char* publicUser[] = {"PUBLIC"};
  const STable all[] = {{"ALL", {}}};
  ASSERT_TRUE(manager.Revoke(1, addUser, 1, all, 1, publicUser));
  ASSERT_TRUE(LoginWorks(manager, "ADMIN"));
  // ADMIN has no actions of its own and no special standing: what PUBLIC loses, ADMIN loses too,
  // while other rights stay.
  EXPECT_FALSE(manager.Allowed("SP_ADDUSER", "ALL", 0, nullptr));
  EXPECT_TRUE(manager.Allowed("SELECT", "ALL", 0, nullptr));

  // One action per user, with the table ALL; a missing user writes nothing.
  ASSERT_TRUE(manager.ChangeEncryption(false));
  const std::string before = ReadFile();
  EXPECT_NE(before.find("<User Name=\"PUBLIC\" Password=\"\"><Action Type=\"REVOKE\" When=\""),
            std::string::npos);
  EXPECT_NE(before.find("\"><Right Name=\"SP_ADDUSER\"/> <Table Name=\"ALL\"/> </Action> </User> "),
            std::string::npos);
  const char* twoUsers[] = {"ADMIN", "GHOST"};
  // ADMIN exists and comes first, but GHOST does not. The call must fail as a whole, so ADMIN's
  // action may not reach the file either.
  EXPECT_FALSE(manager.Grant(1, select, 1, all, 2, twoUsers));
  EXPECT_EQ(manager.GetLastErrorNum(), -2);
  EXPECT_EQ(ReadFile(), before);

  CPermissionMgr nobody(path_.c_str());
  EXPECT_FALSE(nobody.Allowed("SELECT", "T", 0, nullptr)) << "nobody logged in";
  // Unlike an ordinary refusal, which leaves 0, asking without a login sets an error.
  EXPECT_EQ(nobody.GetLastErrorNum(), -2);
}

TEST_F(SecurityFile, PasswordsAreStoredHashed) {
  CreateDefault();
  CPermissionMgr manager(path_.c_str());
  ASSERT_TRUE(manager.AddUser("bob", "Secret")) << manager.GetLastErrorStr();
  // The file is scrambled by default, so searching its raw bytes for the password would prove
  // nothing; the search needs the plain text. Both spellings are looked for because passwords are
  // upper-cased.
  const std::string plain = PlainText();
  EXPECT_NE(plain.find("<User Name=\"BOB\" Password=\"$argon2id$"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("SECRET"), std::string::npos);
  EXPECT_EQ(plain.find("Secret"), std::string::npos);

  EXPECT_TRUE(LoginWorks(manager, "Bob", "sEcReT")) << "passwords are upper-cased";
  EXPECT_FALSE(LoginWorks(manager, "BOB", "SECRE"));
  EXPECT_EQ(manager.GetLastErrorNum(), -3);

  struct Case {
    const char* name;
    int32_t error;
    const char* text;
  };
  const Case refused[] = {
      {"BOB", -6, "Duplicate User"},
      {"admin", -6, "Duplicate User"},
      {"public", -10, "Invalid User Name"},
      {"A\"B", -10, "Invalid User Name"},  // would make the file unreadable
  };
  for (const Case& c : refused) {
    // `manager` stays in use after each refusal, so every call must set its own error number.
    EXPECT_FALSE(manager.AddUser(c.name, "x")) << c.name;
    EXPECT_EQ(manager.GetLastErrorNum(), c.error) << c.name;
    EXPECT_STREQ(manager.GetLastErrorStr(), c.text) << c.name;
  }

  ASSERT_TRUE(manager.ChangeUserPassword("BOB", "new"));
  // The old password must stop working as soon as the change is written; no new manager is needed
  // to see it.
  EXPECT_FALSE(LoginWorks(manager, "BOB", "Secret"));
  EXPECT_TRUE(LoginWorks(manager, "BOB", "NEW"));
  EXPECT_FALSE(manager.ChangeUserPassword("GHOST", "x"));
  EXPECT_EQ(manager.GetLastErrorNum(), -2);

  ASSERT_TRUE(manager.DeleteUser("bob"));
  EXPECT_FALSE(LoginWorks(manager, "BOB", "NEW"));
  EXPECT_EQ(manager.GetLastErrorNum(), -2);
  EXPECT_FALSE(manager.DeleteUser("BOB"));
  EXPECT_EQ(manager.GetLastErrorNum(), -2);
  EXPECT_FALSE(manager.DeleteUser("PUBLIC")) << "without PUBLIC nobody could log in";
  EXPECT_EQ(manager.GetLastErrorNum(), -10);
  EXPECT_TRUE(LoginWorks(manager, "ADMIN"));
}

TEST_F(SecurityFile, ScrambledBodyKeepsTheRootTagPlain) {
  const std::string given = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFG";  // only the first 29 count
  const std::string phrase = given.substr(0, 29);
  // The phrase is stored under the section that the manager's second argument names. Managers made
  // without that argument read the driver's own section instead.
  SetPhrase("My Driver", given);
  CPermissionMgr manager(path_.c_str(), "My Driver");
  ASSERT_TRUE(manager.Connect("ADMIN", "", nullptr, true)) << manager.GetLastErrorStr();

  const std::string file = ReadFile();
  const std::string head = "<Velmora EncryptionType=\"1\" DataFormat=\"1\">";
  ASSERT_EQ(file.substr(0, head.size()), head);
  const std::string body = file.substr(head.size());
  const std::string expected = std::string(kDefaultDocument).substr(head.size());
  EXPECT_EQ(body.find("User"), std::string::npos);
  EXPECT_EQ(Scramble(body, phrase), expected);
  // Bytes 29, 59, 89 and so on have no phrase character and must stand in the file unchanged.
  for (size_t i = 29; i < body.size(); i += 30) EXPECT_EQ(body[i], expected[i]) << i;

  // Where a key letter meets the same letter of the body, the scrambled byte
  // is 0; the body is read by its byte count, not up to a 0.
  SetPhrase(setup::kDriverSection, "QUserQNameQQQQQQQQQQQQQQQQQQQ");
  {
    unlink(path_.c_str());
    CPermissionMgr zeros(path_.c_str());
    ASSERT_TRUE(zeros.Connect("ADMIN", "", nullptr, true)) << zeros.GetLastErrorStr();
    // The body begins with "<User" and the phrase has "User" at positions 1 to 4, so those four
    // bytes cancel to 0. The + 1 steps over the '<'.
    EXPECT_EQ(ReadFile().substr(head.size() + 1, 4), std::string(4, '\0'));
    // The user with the empty name stands last in the document, so finding it proves that reading
    // went on past the 0 bytes.
    ASSERT_TRUE(zeros.Connect("", "", nullptr, false)) << zeros.GetLastErrorStr();
    unlink(path_.c_str());
    // The file is made again by `manager`, and so with its phrase, which the steps below expect.
    ASSERT_TRUE(manager.Connect("ADMIN", "", nullptr, true));
  }

  // Another phrase (the default, for an empty setting) cannot read it.
  SetPhrase(setup::kDriverSection, "");
  CPermissionMgr other(path_.c_str());
  EXPECT_FALSE(other.Connect("ADMIN", "", nullptr, false));
  // A wrong phrase is not recognised as such: the unscrambled text does not parse, so the error is
  // that of a damaged file.
  EXPECT_EQ(other.GetLastErrorNum(), -5);

  // Copies keep the phrase and the login.
  CPermissionMgr copy(manager);
  // The original logs out before the copy is used, so the copy must have its own login.
  manager.Disconnect();
  EXPECT_STREQ(copy.GetUserName(), "ADMIN");
  EXPECT_TRUE(copy.Allowed("SELECT", "T", 0, nullptr));
  ASSERT_TRUE(copy.ChangeEncryption(false)) << copy.GetLastErrorStr();
  EXPECT_EQ(ReadFile(), kDefaultDocument);
  // `other` was made with a different phrase and failed to read the file. Assignment must replace
  // its phrase as well as its login, or the bytes written below would differ from `file`.
  other = copy;
  EXPECT_TRUE(other.IsConnected());
  ASSERT_TRUE(other.ChangeEncryption(true));
  EXPECT_EQ(ReadFile(), file);
}

TEST_F(SecurityFile, KeyPhraseComesFromOdbcinstIni) {
  scope_.reset();  // the real settings
  const std::string phrase = "ZYXWVUTSRQPONMLKJIHGFEDCBAZYX";
  {
    std::ofstream ini(dir_ + "/odbcinst.ini");
    ini << "[DataFlex Driver (32 Bit)]\nSecurityKeyPhrase=" << phrase << "\n";
  }
  std::ofstream(dir_ + "/odbc.ini").close();
  const char* oldSys = getenv("ODBCSYSINI");
  // setenv may make the pointer from getenv invalid, so the old value is copied first.
  std::string savedSys = oldSys != nullptr ? oldSys : "";
  setenv("ODBCSYSINI", dir_.c_str(), 1);
  // The variable is put back right after the constructor, so the phrase must be read there and
  // kept; the file is created only later.
  CPermissionMgr manager(path_.c_str());
  if (oldSys != nullptr) {
    setenv("ODBCSYSINI", savedSys.c_str(), 1);
  } else {
    unsetenv("ODBCSYSINI");
  }
  ASSERT_TRUE(manager.Connect("ADMIN", "", nullptr, true)) << manager.GetLastErrorStr();
  const std::string file = ReadFile();
  const size_t end = file.find('>') + 1;
  EXPECT_EQ(Scramble(file.substr(end), phrase), std::string(kDefaultDocument).substr(end));
}

// Adding a user means reading the file, changing it and writing it back. Unless one lock covers
// the whole cycle, two processes could start from the same file and the later write would drop the
// other's user.
TEST_F(SecurityFile, ProcessesAddingUsersAtOnceLoseNone) {
  CreateDefault();
  constexpr int kProcesses = 3;
  constexpr int kUsersEach = 4;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      CPermissionMgr manager(path_.c_str());
      int failures = 0;
      for (int u = 0; u < kUsersEach; ++u) {
        std::string name = "P" + std::to_string(p) + "U" + std::to_string(u);
        if (!manager.AddUser(name.c_str(), "pw")) ++failures;
      }
      // _exit leaves without the cleanup of the parent's test run, which a plain exit would begin.
      // The status carries the number of failures, at most 4.
      _exit(failures);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  const std::string plain = PlainText();
  for (int p = 0; p < kProcesses; ++p) {
    for (int u = 0; u < kUsersEach; ++u) {
      std::string name = "P" + std::to_string(p) + "U" + std::to_string(u);
      EXPECT_NE(plain.find("<User Name=\"" + name + "\""), std::string::npos) << name;
    }
  }
  CPermissionMgr manager(path_.c_str());
  // The users were added with "pw", so this also checks the last user of the last process with its
  // password in capitals.
  EXPECT_TRUE(LoginWorks(manager, "P2U3", "PW")) << manager.GetLastErrorStr();
}

TEST_F(SecurityFile, HeldLocksMakeOperationsFail) {
  CreateDefault();
  CPermissionMgr manager(path_.c_str());
  // Another writer's lock keeps writers out but not readers: a file is
  // never written once it has its name, so they read a whole one.
  int writer = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(writer, 0);
  // A flock lock belongs to the open file, so it shuts out the manager, which opens the file on
  // its own, although both run in one process. LOCK_NB makes the test fail rather than hang if the
  // lock is already held.
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(LoginWorks(manager, "ADMIN")) << manager.GetLastErrorStr();
  EXPECT_FALSE(manager.ChangeEncryption(false));
  EXPECT_EQ(manager.GetLastErrorNum(), -8);
  EXPECT_STREQ(manager.GetLastErrorStr(), "Couldn Not Lock File");
  // Closing the descriptor gives up the lock, after which the same manager can write.
  close(writer);
  EXPECT_TRUE(LoginWorks(manager, "ADMIN"));
  EXPECT_TRUE(manager.ChangeEncryption(false));
}

TEST_F(SecurityFile, WriterWaitingOnARenamedFileLocksTheNewOne) {
  CreateDefault();
  // A writer holds the lock; the one waiting behind it must not change the
  // file the first one renames away, or the first one's change is lost.
  int held = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(held);  // the parent's lock stays: it is the parent's open file
    CPermissionMgr manager(path_.c_str());
    _exit(manager.AddUser("SECOND", "") ? 0 : 1);
  }
  // The pause gives the child time to open the old file and wait for its lock. Should it be
  // slower, it opens the new file instead and the result must be the same.
  usleep(150 * 1000);
  // What the first writer does: a new file renamed over the locked one.
  std::string text = PlainText();
  // 18 is the length of the attribute that is replaced. The text stays plain, so the tag must say
  // 0 or readers would unscramble it.
  text.replace(text.find("EncryptionType=\"1\""), 18, "EncryptionType=\"0\"");
  text.insert(text.find("</Velmora>"), User("FIRST", ""));
  const std::string renamed = dir_ + "/renamed";
  {
    std::ofstream out(renamed, std::ios::binary);
    out << text;
  }
  ASSERT_EQ(rename(renamed.c_str(), path_.c_str()), 0);
  // This frees the lock on a file that no longer has the name. The child now gets that lock and
  // must notice that the path leads to another file, or its user would go into the old one.
  close(held);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CPermissionMgr manager(path_.c_str());
  EXPECT_TRUE(LoginWorks(manager, "FIRST")) << manager.GetLastErrorStr();
  EXPECT_TRUE(LoginWorks(manager, "SECOND")) << manager.GetLastErrorStr();
}

TEST_F(SecurityFile, LinksAndSystemFailuresAreReported) {
  CreateDefault();
  const std::string link = dir_ + "/LINK.SEC";
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  const std::string dangling = dir_ + "/DANGLING.SEC";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), dangling.c_str()), 0);
  // A link is refused whether or not its target exists. The dangling one is the harder case: with
  // creation allowed, opening it could make a file at the target.
  for (const std::string& name : {link, dangling}) {
    CPermissionMgr manager(name.c_str());
    EXPECT_FALSE(manager.Connect("ADMIN", "", nullptr, true)) << name;
    EXPECT_EQ(manager.GetLastErrorNum(), -7) << name;
    EXPECT_FALSE(manager.ChangeEncryption(false)) << name;
    EXPECT_EQ(manager.GetLastErrorNum(), -7) << name;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere")) << "nothing is created through a link";

  // A failing system call leaves its errno and the system's text.
  CPermissionMgr manager((dir_ + "/missing/ZTDF.SEC").c_str());
  EXPECT_FALSE(manager.Connect("ADMIN", "", nullptr, true));
  // System errors are reported as their positive errno, while the manager's own errors are
  // negative.
  EXPECT_EQ(manager.GetLastErrorNum(), ENOENT);
  EXPECT_STREQ(manager.GetLastErrorStr(), strerror(ENOENT));
}

TEST_F(SecurityFile, FileIsFoundInAnyLetterCase) {
  EXPECT_EQ(security::SecurityFilePath(dir_), dir_ + "/ZTDF.SEC");
  // A directory that already ends in a slash gets no second one.
  EXPECT_EQ(security::SecurityFilePath(dir_ + "/"), dir_ + "/ZTDF.SEC");
  // With no file present the upper-case name is returned; once a file exists, its own spelling
  // counts.
  std::ofstream(dir_ + "/ztdf.sec").close();
  EXPECT_EQ(security::SecurityFilePath(dir_), dir_ + "/ztdf.sec");
}

// Kill and fault cases: a writer stopped at any moment, by SIGKILL or by a
// file-size limit (the way a full disk stops it), leaves a file that still
// logs every user in.
class InterruptedWrites : public SecurityFile {
 protected:
  // A file of many users with plain passwords (fast to check), so that
  // writing it takes long enough for kills to land inside the write.
  void WriteManyUsers() {
    std::string users = User("PUBLIC", "") + User("ADMIN", "ADMINPW") + User("U1", "SECRET");
    for (int i = 0; i < kUsers; ++i) {
      const std::string name = "MEMBER" + std::to_string(i);
      // Three columns per action make the file long. The differing passwords show whether each
      // user was kept with its own.
      users += User(name.c_str(), ("PW" + std::to_string(i)).c_str(),
                    Action("GRANT", 1000 + i, "SELECT", "ORDERS", {"A", "B", "C"}));
    }
    WriteFile(Document(users));
    // The manager leaves files in this mode, so the first write starts from the same state as
    // later ones, and the mode check below holds from the start.
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
  }
  // Every user logs in with the password it had; U1's is set to the same
  // text again by the writers.
  void ExpectEveryoneLogsIn(const std::string& context) {
    CPermissionMgr manager(path_.c_str());
    EXPECT_TRUE(manager.Connect("ADMIN", "ADMINPW", nullptr, false))
        << context << ": " << manager.GetLastErrorStr();
    EXPECT_TRUE(manager.Connect("U1", "SECRET", nullptr, false))
        << context << ": " << manager.GetLastErrorStr();
    // The first, middle and last of the 3000 members, 0, 1500 and 2999. A file cut short would
    // lose the last ones first.
    for (int i : {0, kUsers / 2, kUsers - 1}) {
      const std::string name = "MEMBER" + std::to_string(i);
      EXPECT_TRUE(manager.Connect(name.c_str(), ("PW" + std::to_string(i)).c_str(), nullptr, false))
          << context << ": " << name << " " << manager.GetLastErrorStr();
    }
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << context << ": the mode is kept";
  }
  static constexpr int kUsers = 3000;
};

TEST_F(InterruptedWrites, KilledWritersLeaveAFileEveryoneLogsInWith) {
  WriteManyUsers();
  const std::string::size_type size = ReadFile().size();
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers.
    bool (*write)(CPermissionMgr&);
  };
  const Case cases[] = {
      {"ChangeUserPassword",
       [](CPermissionMgr& m) { return m.ChangeUserPassword("U1", "SECRET"); }},
      // No hashing: nearly all of its time is the write.
      {"ChangeEncryption", [](CPermissionMgr& m) { return m.ChangeEncryption(false); }},
  };
  // The fixed seed repeats the delays from run to run, though not the exact point at which a
  // writer is stopped.
  std::mt19937 random(18);
  for (const Case& c : cases) {
    for (int round = 0; round < 25; ++round) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        CPermissionMgr manager(path_.c_str());
        // The child writes without end, so it can leave the loop only through a failed write, with
        // status 1. The WIFSIGNALED check below tells that apart from the kill.
        for (;;) {
          if (!c.write(manager)) _exit(1);
        }
      }
      usleep(std::uniform_int_distribution<unsigned>(1000, 120000)(random));
      kill(pid, SIGKILL);
      int status = 0;
      // Waiting for the child first makes sure that it has stopped before the file is examined.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the writer failed on its own";
      ExpectEveryoneLogsIn(std::string(c.name) + " round " + std::to_string(round));
      // The size may change when a password is stored in another form, so only a loss of more than
      // half counts as a cut file.
      EXPECT_GE(ReadFile().size(), size / 2) << c.name;
    }
  }
  // A new file a killed writer left under its temporary name goes with the
  // next write.
  CPermissionMgr manager(path_.c_str());
  ASSERT_TRUE(manager.ChangeEncryption(true)) << manager.GetLastErrorStr();
  EXPECT_FALSE(fs::exists(path_ + ".new"));
  ExpectEveryoneLogsIn("after the kills");
}

TEST_F(InterruptedWrites, FileSizeLimitLeavesTheOldFile) {
  WriteManyUsers();
  const std::string before = ReadFile();
  // The limits stop the write before its first byte, after 4096 bytes, and one byte short of the
  // old file's size.
  for (rlim_t limit : {rlim_t{0}, rlim_t{4096}, static_cast<rlim_t>(before.size() - 1)}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default SIGXFSZ would end the child. Ignored, the write fails with an error instead,
      // which the manager has to handle and report.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl = {limit, limit};
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(3);
      CPermissionMgr manager(path_.c_str());
      if (manager.ChangeUserPassword("U1", "SECRET")) _exit(0);
      // The exit status tells the outcomes apart: 0 the write succeeded, 2 it failed with -9 as
      // expected, 3 the limit could not be set, 4 it failed with some other error.
      _exit(manager.GetLastErrorNum() == -9 ? 2 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "limit " << limit << ": fails with -9";
    EXPECT_EQ(ReadFile(), before) << "limit " << limit;
    EXPECT_FALSE(fs::exists(path_ + ".new")) << "limit " << limit;
    ExpectEveryoneLogsIn("limit " + std::to_string(limit));
  }
}

// A new file is no more readable than the database's file list, and belongs
// to its group when the creator may give it that group.
TEST_F(SecurityFile, NewFileIsReadableAsTheFileListIs) {
  struct Case {
    mode_t list;
    mode_t expected;
  };
  // The expected mode is the list's read bits, with the owner's added: 0666 gives 0444, 0604 gives
  // 0404, and 0000 still gives 0400.
  const Case cases[] = {
      {0644, 0444}, {0640, 0440}, {0600, 0400}, {0604, 0404}, {0666, 0444}, {0000, 0400},
  };
  const std::string list = dir_ + "/FileList.cfg";
  for (const Case& c : cases) {
    // The mode is settled when the file is created, so the one from the case before has to go.
    unlink(path_.c_str());
    std::ofstream(list).close();
    // chmod sets the mode exactly, whatever umask the test runs under.
    ASSERT_EQ(chmod(list.c_str(), c.list), 0);
    CreateDefault();
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected) << std::oct << c.list;
  }
  // Without a file list only the owner reads it.
  unlink(list.c_str());
  unlink(path_.c_str());
  CreateDefault();
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);

  // Only root may give a file to a group it does not belong to. The checks above have already run
  // for every user.
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving the file list's group needs root";
  }
  std::ofstream(list).close();
  ASSERT_EQ(chmod(list.c_str(), 0640), 0);
  ASSERT_EQ(chown(list.c_str(), 0, 4242), 0);
  unlink(path_.c_str());
  CreateDefault();
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 4242u);
  EXPECT_EQ(st.st_mode & 07777, 0440u);

  // Second-user case: a local user outside that group cannot read it, one
  // inside can.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  // The directory was opened to others just before, so the file's own mode and group alone decide
  // whether the child can read it.
  for (gid_t group : {gid_t{4243}, gid_t{4242}}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The order matters: the groups go first and the user id last, because without root's rights
      // the process could no longer change its groups.
      if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
          setresuid(4243, 4243, 4243) != 0)
        _exit(99);
      const int fd = open(path_.c_str(), O_RDONLY);
      // 1 means refused for lack of rights, 2 any other failure, and 99 above that the identity
      // could not be changed, so a broken setup does not pass for a refusal.
      _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), group == 4242 ? 0 : 1) << "group " << group;
  }
}

}  // namespace
