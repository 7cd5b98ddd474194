// Helpers of the storage tests that run on the real record engine: where
// the engine, the samples and dftool are, databases made with dftool, and
// reading what a scan delivers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/storage/fixture.h"
#include "tests/support/made_database.h"

namespace storage_test {

inline std::string EngineDir() {
  const char* build = getenv("DF_BUILD_DIR");
  return build != nullptr ? std::string(build) + "/dfapi" : std::string();
}

// The folder of the sample databases (only ever copied); empty without one.
inline std::string SamplesDir() { return test_support::SamplesDir().string(); }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command; its standard output.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The standard collating table, as the ferroflex sample carries it.
inline std::string StandardCollate() {
  return ReadFile(SamplesDir() + "/ferroflex-devdata/collate.cfg");
}

// A database made with dftool: the definitions created, each CSV imported.
inline void MakeDatabase(const TempDir& db, const std::vector<std::string>& definitions,
                         const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<test_support::TableSource> tables;
  for (const std::string& definition : definitions) tables.push_back({definition, "", ""});
  for (const auto& [table, csv] : rows) tables.push_back({"", csv, table});
  ASSERT_EQ(test_support::MakeTables(DFTOOL_PATH, db.path(), tables, StandardCollate()), "");
}

// Lines of `dftool dump --no-header` in the order of an index, as fields.
inline std::vector<std::vector<std::string>> Dump(const std::string& db, const std::string& table,
                                                  int index) {
  std::string out = Run(std::string(DFTOOL_PATH) + " dump " + Quote(db) + " " + table +
                        " --no-header --index " + std::to_string(index));
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          field += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          field += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// The text of a column of the record in the buffer ("<NULL>" for NULL).
inline std::string Text(storage::IsamTable* table, int column) {
  char buffer[1024];
  int64_t length = 0;
  storage::MessageId rc =
      storage::ISAMGetData(table, column, 0, 1, buffer, sizeof buffer, &length).id();
  EXPECT_EQ(rc, 0) << "column " << column;
  if (length == -1) return "<NULL>";
  return std::string(buffer);
}

// Test fixture base: the real engine, its directory as the engine key and
// the standard collating table.
class RealEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SamplesDir().empty() || StandardCollate().empty())
      GTEST_SKIP() << "DF_SAMPLES_DIR has no DataFlex samples (the collating table comes from one)";
  }
  void TearDown() override {
    for (storage::IsamTable* t : tables) storage::ISAMCloseTable(t).IgnoreError();
    if (session != nullptr) storage::ISAMClose(session).IgnoreError();
  }
  void OpenSession(const std::string& path,
                   storage::ConnectionSettings settings = DefaultSettings()) {
    std::string message;
    ASSERT_EQ(Open(path, &session, &message, settings), 0) << message;
  }
  storage::IsamTable* OpenTable(const char* name) {
    storage::IsamTable* table = nullptr;
    EXPECT_EQ(storage::ISAMOpenTable(session, name, nullptr, false, &table), 0) << name;
    if (table != nullptr) tables.push_back(table);
    return table;
  }

  KeyScope keys{EngineDir()};
  storage::IsamSession* session = nullptr;
  std::vector<storage::IsamTable*> tables;
};

}  // namespace storage_test
