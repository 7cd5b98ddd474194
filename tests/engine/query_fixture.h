// A small DataFlex table made with dftool and filled from CSV, a storage
// session on it, and queries run over it through the SQL front end and the
// engine: prepare, start, fetch, evaluate a result column.
#pragma once

#include <gtest/gtest.h>
#include <sqlext.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "setup/fake_env.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "tests/support/made_database.h"
#include "tests/support/samples.h"

namespace enginetest {

// F: row 1 has every field filled, row 2 an empty name and an empty date
// (both NULL: empty strings are read as NULL), row 3 the largest amount a
// 6.2 field holds, the first date DataFlex stores and a text beyond ASCII.
inline constexpr const char* kDefinition =
    "TABLE F\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD NAME ASCII 12\nFIELD AMOUNT NUMERIC 6.2\nFIELD DAY DATE\n"
    "FIELD NOTE ASCII 40\nFIELD TXT TEXT 208\n"
    "INDEX 1 ID\n";
inline constexpr const char* kRows =
    "ID,NAME,AMOUNT,DAY,NOTE,TXT\n"
    "1,Robert,12.50,2020-03-01,Abc%_d,long text\n"
    "2,,-7.25,,x,\n"
    "3,Zoe,99999.99,0001-01-01,\xe9t\xe9,\n";

class QueryDatabase {
 public:
  // Tables as (definition, CSV rows) pairs; the default is F above.
  struct Table {
    const char* definition;
    const char* rows;  // nullptr: left empty
  };
  QueryDatabase() : QueryDatabase({{kDefinition, kRows}}) {}
  explicit QueryDatabase(std::initializer_list<Table> tables) {
    ok_ = dir_.ok();
    std::vector<test_support::TableSource> sources;
    for (const Table& t : tables) sources.push_back({t.definition, t.rows ? t.rows : "", ""});
    if (ok_) {
      const std::string failed = test_support::MakeTables(DFTOOL_PATH, path_, sources);
      EXPECT_EQ(failed, "");
      ok_ = failed.empty();
    }
    const char* build = getenv("DF_BUILD_DIR");
    env_.SetDriver("DataFlexAPIPath", std::string(build != nullptr ? build : "") + "/dfapi");
    if (const char* base = getenv("TMPDIR")) env_.SetVariable("TMPDIR", base);
  }
  QueryDatabase(const QueryDatabase&) = delete;
  QueryDatabase& operator=(const QueryDatabase&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

  storage::IsamSession* Open() const {
    storage::ConnectionSettings settings{};
    settings.displayRecnum = 1;
    settings.yearDigits = 1;
    settings.returnEmptyStringsAsNulls = 1;
    storage::IsamSession* session = nullptr;
    const storage::Status rc =
        storage::ISAMOpen(path_.c_str(), "ADMIN", "", ' ', &session, settings, {1, 0});
    EXPECT_EQ(rc, 0) << rc.line();
    return rc.ok() ? session : nullptr;
  }

 private:
  test_support::TempDir dir_{"engine_query"};
  std::string path_ = dir_.path();
  bool ok_ = false;
  setup::FakeEnv env_;
  setup::ScopedEnv scope_{env_};
};

// A value as text: "NULL", texts as they are, numbers by %.15g, dates and
// times in their ODBC text forms, binary as 0x and hex digits.
inline std::string Render(const engine::Datum& d) {
  if (d.isNull) return "NULL";
  char text[64];
  switch (d.type) {
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC:
      return std::string(d.text, d.length);
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      std::snprintf(text, sizeof text, "%.15g", d.value.number);
      return text;
    case values::TYPE_DATE:
      std::snprintf(text, sizeof text, "%04d-%02u-%02u", d.value.date.year, d.value.date.month,
                    d.value.date.day);
      return text;
    case values::TYPE_TIME:
      std::snprintf(text, sizeof text, "%02u:%02u:%02u", d.value.time.hour, d.value.time.minute,
                    d.value.time.second);
      return text;
    case values::TYPE_TIMESTAMP: {
      const values::Timestamp& t = d.value.timestamp;
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                    t.hour, t.minute, t.second);
      return text;
    }
    case values::TYPE_BINARY: {
      std::string out = "0x";
      for (size_t i = 0; i < d.length; ++i) {
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(d.text[i]));
        out += text;
      }
      return out;
    }
    default:
      return "?";
  }
}

// One query over the database: prepared, started and fetched to its first
// row by Run, then read.
class Query {
 public:
  // parameters: the texts of the markers in order (numbers or texts);
  // `odbc3` false prepares for an ODBC 2 application (date and time SQL
  // types 9, 10, 11).
  Query(storage::IsamSession* session, const std::string& text,
        const engine::QueryOptions& queryOptions = {},
        std::initializer_list<const char*> parameters = {}, bool odbc3 = true)
      : session_(session) {
    sql::StatementOptions options;
    options.tempDirectory = "/tmp/";
    options.forwardOnly = !queryOptions.scrollable;
    options.odbc3 = odbc3;
    const resources::Status prepared =
        sql::PrepareStatement(session, text.data(), text.size(), options, &tree_);
    if (!prepared.ok()) {
      failure_ = Failure(prepared);
      return;
    }
    sql::NodeIndex p = tree_->root().firstParameter;
    for (const char* value : parameters) {
      if (p == sql::kNoNode) break;
      sql::ParseNode& n = tree_->node(p);
      char* buffer = tree_->Bytes(n.As<sql::ParameterNode>()->valueBuffer);
      std::snprintf(buffer, 64, "%s", value);
      n.value.number = std::atof(value);
      n.isNull = 0;
      p = n.As<sql::ParameterNode>()->nextParameter;
    }
    const resources::Status rc = engine::StartQuery(*tree_, session, queryOptions, &run_);
    if (!rc.ok()) failure_ = Failure(rc);
  }
  ~Query() { engine::EndQuery(run_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  // "" once positioned on the next row, else the failure ("ERR <id> <arg>")
  // or "END".
  std::string Next() {
    if (!failure_.empty()) return failure_;
    const resources::Status rc = engine::NextRow(run_);
    if (rc == resources::ERR_NODATAFOUND) return "END";
    if (!rc.ok()) return Failure(rc);
    return "";
  }

  // The same for a move by a fetch orientation.
  std::string Move(int16_t orientation, int64_t offset = 0) {
    if (!failure_.empty()) return failure_;
    const resources::Status rc = engine::ScrollRow(run_, orientation, offset);
    if (rc == resources::ERR_NODATAFOUND) return "END";
    if (!rc.ok()) return Failure(rc);
    return "";
  }

  // Every remaining row, its columns joined by "|", rows by ";"; or the
  // failure.
  std::string Rows() {
    std::string out;
    const int32_t columns = failure_.empty() ? engine::ResultColumnCount(*tree_) : 0;
    for (int i = 0;; ++i) {
      const std::string at = Next();
      if (at == "END") return out;
      if (!at.empty()) return at;
      if (i > 0) out += ";";
      for (int32_t c = 1; c <= columns; ++c) out += (c > 1 ? "|" : "") + Value(c);
    }
  }

  // Result column `column` of the current row as Render writes it; a
  // truncation warning is added as " !11002", a failure is "ERR <id> <arg>".
  std::string Value(int32_t column = 1) {
    const resources::Status rc = engine::EvaluateResultColumn(run_, column);
    if (!rc.ok() && rc != resources::ERR_DATATRUNCATED) return Failure(rc);
    const sql::NodeIndex node = engine::ResultColumn(*tree_, column);
    const engine::Datum d = engine::NodeDatum(engine::ExecutionContext(run_), node);
    std::string out = Render(d);
    if (rc != 0) out += " !11002";
    return out;
  }

  sql::ParseTree& tree() { return *tree_; }
  engine::Execution* run() { return run_; }

  static std::string Failure(const resources::Status& status) {
    return Failure(status.id(), std::string(status.argument()).c_str());
  }
  static std::string Failure(resources::MessageId id, const char* argument) {
    std::string out = "ERR " + std::to_string(id);
    if (argument != nullptr && argument[0] != '\0') out += std::string(" ") + argument;
    return out;
  }

 private:
  storage::IsamSession* session_;
  std::unique_ptr<sql::ParseTree> tree_;
  engine::Execution* run_ = nullptr;
  std::string failure_;
};

}  // namespace enginetest
