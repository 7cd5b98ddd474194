// The profile reader over private ini files: which store a name picks, the
// configuration modes, defaults and cutting, and that reading creates no file.
#include "odbc/profile.h"

#include <gtest/gtest.h>
#include <odbcinst.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/samples.h"

namespace odbc {
namespace {

namespace fs = std::filesystem;

class ProfileTest : public testing::Test {
 protected:
  // The installer library reads its environment and caches files on first
  // use: the lab is made once, before any read.
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir("profile-test");
    lab_ = new fs::path(dir_->path());
    fs::create_directories(*lab_ / "etc");
    Write(*lab_ / "etc" / "odbcinst.ini",
          "[DataFlex Driver (32 Bit)]\nDriver=/x/libdfodbc.so\nFileNameCase=U\nEmpty=\n");
    Write(*lab_ / "etc" / "odbc.ini",
          "[Both]\nDriver=DataFlex Driver (32 Bit)\nDBQ=/system\nReadOnly=Yes\n"
          "[SystemOnly]\nDriver=DataFlex Driver (32 Bit)\nDBQ=/sys-only\nUID=sysuser\n");
    Write(*lab_ / "user.ini",
          "[Both]\nDriver=DataFlex Driver (32 Bit)\nDBQ=/user\nUID=useruser\n"
          "[UserOnly]\nDriver=DataFlex Driver (32 Bit)\nDBQ=/user-only\n");
    setenv("ODBCSYSINI", (*lab_ / "etc").c_str(), 1);
    setenv("ODBCINI", (*lab_ / "user.ini").c_str(), 1);
    unsetenv("ODBCSEARCH");
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete lab_;
  }
  void TearDown() override { SQLSetConfigMode(ODBC_BOTH_DSN); }

  static void Write(const fs::path& file, const char* text) { std::ofstream(file) << text; }

  static std::string Read(const char* section, const char* key, const char* fallback = "def",
                          const char* profile = "ODBC.INI", int room = 64) {
    char buffer[64] = {};
    int n = ReadProfileString(section, key, fallback, buffer, room, profile);
    EXPECT_EQ(n, static_cast<int>(std::string(buffer).size()));
    return buffer;
  }

  static test_support::TempDir* dir_;
  static fs::path* lab_;
};
test_support::TempDir* ProfileTest::dir_ = nullptr;
fs::path* ProfileTest::lab_ = nullptr;

TEST_F(ProfileTest, ConfigurationModes) {
  struct {
    UWORD mode;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      // Both: a user data source hides the system one of the same name, key
      // by key too; otherwise the system file.
      {ODBC_BOTH_DSN, "Both", "DBQ", "/user"},
      {ODBC_BOTH_DSN, "Both", "UID", "useruser"},
      {ODBC_BOTH_DSN, "Both", "ReadOnly", "def"},
      {ODBC_BOTH_DSN, "UserOnly", "DBQ", "/user-only"},
      {ODBC_BOTH_DSN, "SystemOnly", "DBQ", "/sys-only"},
      {ODBC_BOTH_DSN, "SystemOnly", "UID", "sysuser"},
      {ODBC_BOTH_DSN, "Nowhere", "DBQ", "def"},
      // System: the system file only.
      {ODBC_SYSTEM_DSN, "Both", "DBQ", "/system"},
      {ODBC_SYSTEM_DSN, "Both", "UID", "def"},
      {ODBC_SYSTEM_DSN, "UserOnly", "DBQ", "def"},
      // User: the user file only.
      {ODBC_USER_DSN, "Both", "DBQ", "/user"},
      {ODBC_USER_DSN, "SystemOnly", "DBQ", "def"},
  };
  for (const auto& c : cases) {
    SQLSetConfigMode(c.mode);
    EXPECT_EQ(Read(c.section, c.key), c.expected) << c.mode << " " << c.section << " " << c.key;
  }
}

TEST_F(ProfileTest, StoresAndDefaults) {
  // Names are compared by their ending, without regard to case.
  EXPECT_EQ(Read("Both", "dbq", "def", "odbc.ini"), "/user");
  EXPECT_EQ(Read("both", "DBQ", "def", "/anywhere/ODBC.INI"), "/user");
  EXPECT_EQ(Read("DataFlex Driver (32 Bit)", "FileNameCase", "~", "odbcinst.ini"), "U");
  // An empty value counts as absent; a driver key is not a data-source key.
  EXPECT_EQ(Read("DataFlex Driver (32 Bit)", "Empty", "~", "ODBCINST.INI"), "~");
  EXPECT_EQ(Read("DataFlex Driver (32 Bit)", "FileNameCase", "~", "ODBC.INI"), "~");
  // Any other store gives the default; so does a null default, as empty.
  EXPECT_EQ(Read("Both", "DBQ", "def", "other.ini"), "def");
  EXPECT_EQ(Read("Nowhere", "DBQ", nullptr), "");
  // Values and defaults are cut to the room.
  EXPECT_EQ(Read("SystemOnly", "DBQ", "def", "ODBC.INI", 4), "/sy");
  EXPECT_EQ(Read("Nowhere", "DBQ", "default", "ODBC.INI", 3), "de");
}

TEST_F(ProfileTest, ReadingCreatesNoFile) {
  fs::path missing = *lab_ / "missing-user.ini";
  setenv("ODBCINI", missing.c_str(), 1);
  EXPECT_EQ(Read("UserOnly", "DBQ"), "def");
  EXPECT_FALSE(fs::exists(missing));
  setenv("ODBCINI", (*lab_ / "user.ini").c_str(), 1);
}

}  // namespace
}  // namespace odbc
