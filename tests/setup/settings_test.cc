// The settings seam: the real one over private ini files (missing told from
// empty, long values cut and terminated, the configuration mode), and the
// readers and the fake that every other module's tests use.
#include "setup/settings.h"

#include <gtest/gtest.h>
#include <odbcinst.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "setup/fake_env.h"
#include "tests/support/samples.h"

namespace setup {
namespace {

namespace fs = std::filesystem;

const std::string kLong(1500, 'x');

// The tests share one set of ini files and one process environment. The configuration mode is the
// one thing a test changes, and TearDown puts it back, so the tests do not depend on their order.
class RealEnvTest : public testing::Test {
 protected:
  // libodbcinst reads its environment and caches files on first use: the lab
  // is made once, before any read.
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("settings-test");
    lab_ = new fs::path(dir_->path());
    fs::create_directories(*lab_ / "etc");
    Write(*lab_ / "etc" / "odbcinst.ini",
          "[DataFlex Driver (32 Bit)]\nFull=abc\nEmpty=\nLong=" + kLong +
              "\n[Velmora]\nInstallation Directory=/opt/velmora\n");
    // [Both] has a different DBQ in each file, so the value read back tells which file answered:
    // /system from this one, /user from user.ini. SystemOnly and UserOnly stand in one file each,
    // so a missing value shows that the other file was not used.
    Write(*lab_ / "etc" / "odbc.ini", "[Both]\nDBQ=/system\n[SystemOnly]\nDBQ=/sys\n");
    Write(*lab_ / "user.ini", "[Both]\nDBQ=/user\nEmpty=\n[UserOnly]\nDBQ=/usr\n");
    // In unixODBC, ODBCSYSINI names the directory of the system files while ODBCINI names the user
    // file itself, hence etc here and a full file name below. ODBCSEARCH is cleared because an
    // inherited value could change which files are searched.
    setenv("ODBCSYSINI", (*lab_ / "etc").c_str(), 1);
    setenv("ODBCINI", (*lab_ / "user.ini").c_str(), 1);
    unsetenv("ODBCSEARCH");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete lab_;
  }
  void TearDown() override { SQLSetConfigMode(ODBC_BOTH_DSN); }
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
  static test_support::TempDir* dir_;
  static fs::path* lab_;
};
test_support::TempDir* RealEnvTest::dir_ = nullptr;
fs::path* RealEnvTest::lab_ = nullptr;

TEST_F(RealEnvTest, MissingIsToldFromEmpty) {
  Env& env = DefaultEnv();
  EXPECT_EQ(env.InstallerValue(kDriverSection, "Full"), "abc");
  EXPECT_EQ(env.InstallerValue(kDriverSection, "full"), "abc") << "keys ignore case";
  EXPECT_EQ(env.InstallerValue(kDriverSection, "Empty"), "");
  EXPECT_EQ(env.InstallerValue(kDriverSection, "Missing"), std::nullopt);
  EXPECT_EQ(env.InstallerValue("No Such Section", "Full"), std::nullopt);
  EXPECT_EQ(InstallerKey(kInstallSection, "Installation Directory"), "/opt/velmora");
  EXPECT_EQ(env.DataSourceValue("Both", "Empty"), "");
  EXPECT_EQ(env.DataSourceValue("Both", "Missing"), std::nullopt);
  EXPECT_EQ(env.DataSourceValue("Nowhere", "DBQ"), std::nullopt);
  EXPECT_EQ(env.DataSourceValue("", "DBQ"), std::nullopt);
  EXPECT_FALSE(fs::exists(*lab_ / ".odbc.ini")) << "reading creates no file";
}

TEST_F(RealEnvTest, LongValuesAreCutAndTerminated) {
  std::optional<std::string> whole = DefaultEnv().InstallerValue(kDriverSection, "Long");
  ASSERT_TRUE(whole.has_value());
  // The installer library may itself cut the 1500 characters, so the length that came back, not
  // that of kLong, sets the expectation for DriverKey below.
  EXPECT_LE(whole->size(), kLong.size());
  EXPECT_EQ(whole->find_first_not_of('x'), std::string::npos);
  // A value longer than kMaxValueLength is cut to it, a shorter one comes back whole. A limit
  // passed by the caller works the same way, so 3 gives xxx and 0 gives an empty string.
  EXPECT_EQ(DriverKey("Long"), std::string(std::min(whole->size(), kMaxValueLength), 'x'));
  EXPECT_EQ(DriverKey("Long", 3), "xxx");
  EXPECT_EQ(DriverKey("Full", 0), "");
}

TEST_F(RealEnvTest, ConfigurationModeChoosesTheFiles) {
  struct {
    UWORD mode;
    const char* dsn;
    std::optional<std::string> dbq;
  } cases[] = {
      {ODBC_BOTH_DSN, "Both", "/user"},  // a user data source hides a system one
      {ODBC_BOTH_DSN, "SystemOnly", "/sys"},
      {ODBC_USER_DSN, "Both", "/user"},
      {ODBC_USER_DSN, "SystemOnly", std::nullopt},
      {ODBC_SYSTEM_DSN, "Both", "/system"},
      {ODBC_SYSTEM_DSN, "UserOnly", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dsn) + " in mode " + std::to_string(c.mode));
    ASSERT_TRUE(SQLSetConfigMode(c.mode));
    EXPECT_EQ(DataSourceKey(c.dsn, "DBQ"), c.dbq);
  }
}

TEST_F(RealEnvTest, ThreadsReadAtOnce) {
  std::vector<std::thread> threads;
  // The threads count mismatches and the count is checked after the joins. With 8 threads, 200
  // rounds and two reads a round, up to 3200 reads compete for the library's cached files.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (DriverKey("Full") != "abc" || DataSourceKey("Both", "DBQ") != "/user") ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(Readers, FallbacksFlagsAndTheTemporaryDirectory) {
  FakeEnv env;
  ScopedEnv scope(env);
  env.SetDriver("Yes", "yes").SetDriver("No", "No").SetDriver("Empty", "");
  // An empty value counts as missing here: Empty with fallback Y is on, with N it is off. An empty
  // fallback is off. Both yes and Y turn a flag on.
  struct {
    const char* key;
    const char* fallback;
    bool on;
  } flags[] = {{"Yes", "N", true},    {"No", "Y", false},     {"Empty", "Y", true},
               {"Empty", "N", false}, {"Missing", "Y", true}, {"Missing", "", false}};
  for (const auto& f : flags) {
    SCOPED_TRACE(std::string(f.key) + " / " + f.fallback);
    EXPECT_EQ(DriverFlag(f.key, f.fallback), f.on);
  }
  EXPECT_EQ(DriverKeyOr("Empty", "dflt"), "dflt");
  EXPECT_EQ(DriverKeyOr("Missing", "dflt", 2), "df");
  EXPECT_EQ(DriverKey("Empty"), "");

  // Unset and empty TMPDIR both give /tmp/. The slash is added where it is missing, so /var/tmp
  // gains one and /run/x/ stays as it is.
  EXPECT_EQ(TempDirectory(), "/tmp/");
  env.SetVariable("TMPDIR", "");
  EXPECT_EQ(TempDirectory(), "/tmp/");
  env.SetVariable("TMPDIR", "/var/tmp");
  EXPECT_EQ(TempDirectory(), "/var/tmp/");
  env.SetVariable("TMPDIR", "/run/x/");
  EXPECT_EQ(TempDirectory(), "/run/x/");
  EXPECT_EQ(Variable("TMPDIR", 4), "/run");
  EXPECT_EQ(Variable("tmpdir"), std::nullopt) << "variable names are exact";
}

TEST(Readers, ScopesNestAndRestore) {
  FakeEnv outer, inner;
  outer.SetDriver("Key", "outer");
  inner.SetDriver("key", "inner");
  {
    ScopedEnv a(outer);
    EXPECT_EQ(DriverKey("KEY"), "outer");
    {
      ScopedEnv b(inner);
      EXPECT_EQ(DriverKey("Key"), "inner");
      EXPECT_EQ(&CurrentEnv(), &inner);
    }
    EXPECT_EQ(DriverKey("Key"), "outer");
    // The two reads are those of KEY and Key under outer; the read made while b was in force went
    // to inner and is not counted. The spelling of the key does not matter to the count.
    EXPECT_EQ(outer.Reads("key"), 2);
  }
  EXPECT_EQ(&CurrentEnv(), &DefaultEnv());
}

// The data-source writer: which files receive a key in each mode, defaults
// removing keys, and the files that may not take a change or a password.
TEST(Writers, DataSourceKeysGoWhereTheModeAndThePermissionsAllow) {
  FakeEnv env;
  ScopedEnv scope(env);
  env.SetFileValue(Scope::kUser, "both", "DBQ", "/u")
      .SetFileValue(Scope::kSystem, "both", "DBQ", "/s");
  env.SetFileValue(Scope::kSystem, "sys", "DBQ", "/s");
  std::string why;

  EXPECT_TRUE(WriteDataSourceKey("both", "ReadOnly", "Yes", "No"));
  EXPECT_EQ(env.FileValue(Scope::kUser, "both", "ReadOnly"), "Yes");
  EXPECT_EQ(env.FileValue(Scope::kSystem, "both", "ReadOnly"), "Yes") << "both mode: both files";
  env.ChangeMode(ConfigMode::kUser);
  // READONLY matches the stored ReadOnly, and no matches the default No, both without regard to
  // case. The mode is now user, so the system copy keeps its Yes.
  EXPECT_TRUE(WriteDataSourceKey("both", "READONLY", "no", "No")) << "the default removes";
  EXPECT_EQ(env.FileValue(Scope::kUser, "both", "ReadOnly"), std::nullopt);
  EXPECT_EQ(env.FileValue(Scope::kSystem, "both", "ReadOnly"), "Yes");
  EXPECT_FALSE(WriteDataSourceKey("sys", "ReadOnly", "Yes", "No", &why))
      << "a file that does not define the data source receives nothing";
  EXPECT_EQ(env.FileValue(Scope::kSystem, "sys", "ReadOnly"), std::nullopt);

  // An ordinary user changing a system data source: refused, not ignored.
  env.ChangeMode(ConfigMode::kSystem);
  // This state and the next one differ in the second flag alone: with it false the write fails
  // with permission denied, with it true the refusal is about the password.
  env.SetFileState(Scope::kSystem, FileState{true, false, false});
  EXPECT_FALSE(WriteDataSourceKey("sys", "ReadOnly", "Yes", "No", &why));
  EXPECT_NE(why.find("permission denied"), std::string::npos) << why;
  EXPECT_EQ(env.FileValue(Scope::kSystem, "sys", "ReadOnly"), std::nullopt);

  // Passwords: never into the system file, nor into a user file others may
  // read; an empty one removes the key anywhere.
  env.SetFileState(Scope::kSystem, FileState{true, true, false});
  EXPECT_FALSE(WriteDataSourceKey("sys", "PWD", "secret", "", &why));
  EXPECT_NE(why.find("connection string"), std::string::npos) << why;
  // The empty value equals the default passed with it, so this is a removal and passes under the
  // same file state that refused a password.
  EXPECT_TRUE(WriteDataSourceKey("sys", "PWD", "", ""));
  env.ChangeMode(ConfigMode::kUser);
  env.SetFileState(Scope::kUser, FileState{true, true, false});
  EXPECT_FALSE(WriteDataSourceKey("both", "pwd", "secret", "", &why));
  EXPECT_NE(why.find("other users may read"), std::string::npos) << why;
  // The third flag is the one change from the refused attempt above, and it is what lets the
  // password through.
  env.SetFileState(Scope::kUser, FileState{true, true, true});
  EXPECT_TRUE(WriteDataSourceKey("both", "pwd", "secret", ""));
  EXPECT_EQ(env.FileValue(Scope::kUser, "both", "PWD"), "secret");
}

}  // namespace
}  // namespace setup
