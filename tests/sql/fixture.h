// A small DataFlex database made with dftool, and storage sessions on it
// through the record engine of the build tree.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "setup/fake_env.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "tests/support/made_database.h"
#include "tests/support/samples.h"

namespace sql::testing {

// T: numbers, texts, a date, a long text and a real field named INDEX3;
// U: a key and a text, for joins and correlated subqueries.
inline const char* const kDefinitions[] = {
    "TABLE T\nNUMBER 1\n"
    "FIELD A NUMERIC 6.0\nFIELD B ASCII 10\nFIELD C ASCII 10\nFIELD D DATE\n"
    "FIELD N NUMERIC 6.2\nFIELD M NUMERIC 8.4\nFIELD INDEX3 ASCII 4\nFIELD TXT TEXT 256\n"
    "INDEX 1 A\nINDEX 2 B, A\n",
    "TABLE U\nNUMBER 2\n"
    "FIELD A NUMERIC 6.0\nFIELD K NUMERIC 4.0\nFIELD Y ASCII 12\nFIELD E DATE\n"
    "INDEX 1 K\n",
};

inline std::string BuildDir() {
  const char* build = getenv("DF_BUILD_DIR");
  return build != nullptr ? build : "";
}

inline std::string EngineDirectory() { return BuildDir() + "/dfapi"; }

// The database in a fresh temporary directory, removed at the end.
class Database {
 public:
  Database() {
    std::vector<test_support::TableSource> tables;
    for (const char* definition : kDefinitions) tables.push_back({definition, "", ""});
    const std::string failed =
        dir_.ok()
            ? test_support::MakeTables(
                  DFTOOL_PATH, path_, tables,
                  "RANGE 0 31\nRANGE 32 47\nRANGE 58 63\nRANGE 91 96\nRANGE 123 255\nRANGE 48 57\n"
                  "TEXT \"@AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz\"\n")
            : "no temporary directory";
    EXPECT_EQ(failed, "");
    ok_ = failed.empty();
    env_.SetDriver("DataFlexAPIPath", EngineDirectory());
    if (const char* base = getenv("TMPDIR")) env_.SetVariable("TMPDIR", base);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  bool ok() const { return ok_ && !path_.empty(); }
  const std::string& path() const { return path_; }

  // A session logged in as `user`; nullptr (and a test failure) when it
  // does not open.
  storage::IsamSession* Open(const char* user = "ADMIN", const char* password = "") const {
    storage::ConnectionSettings settings{};
    settings.displayRecnum = 1;
    settings.yearDigits = 1;
    storage::IsamSession* session = nullptr;
    const storage::Status rc =
        storage::ISAMOpen(path_.c_str(), user, password, ' ', &session, settings, {1, 0});
    EXPECT_EQ(rc, 0) << rc.line();
    return rc.ok() ? session : nullptr;
  }

 private:
  test_support::TempDir dir_{"sql_test"};
  std::string path_ = dir_.path();
  bool ok_ = true;
  setup::FakeEnv env_;
  setup::ScopedEnv scope_{env_};
};

}  // namespace sql::testing
