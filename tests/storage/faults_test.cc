// Failure of each engine call in turn, while a table is sorted, restricted,
// scanned, marked, positioned, read and written, and while its indexes are
// created, rebuilt and dropped: every failure is reported as an error by the
// operation that met it, never as a wrong result or a half-changed file, and
// the storage layer goes on working once the engine does.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "storage/scan.h"
#include "tests/storage/real_engine.h"

namespace {

using storage::IsamRestriction;
using storage::IsamTable;
using storage::IsamValue;
using storage::MessageId;
using storage_test::TempDir;

constexpr char kParts[] =
    "TABLE PARTS\nROOT parts\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD NAME ASCII 6\nFIELD PRICE NUMERIC 6.2\nFIELD MADE DATE\n"
    "INDEX 1 ID\nINDEX 2 NAME UPPER, PRICE DESC, ID\nINDEX 3 MADE, ID\n";

// What one run of the scenario produced: each operation's result and the
// values read, in order. A run stops at the first failure.
struct Outcome {
  std::vector<std::string> steps;
  bool failed = false;
};

class FaultsTest : public storage_test::RealEngineTest {
 protected:
  void SetUp() override {
    storage_test::RealEngineTest::SetUp();
    if (IsSkipped()) return;
    std::string csv = "ID,NAME,PRICE,MADE\n";
    const char* names[] = {"bolt", "NUT", "nut", "gear", "Axle"};
    for (int i = 1; i <= 24; ++i)
      csv +=
          std::to_string(i) + "," + names[i % 5] + "," + std::to_string((i * 37) % 50 - 20) +
          ".25," +
          (i % 4 == 0 ? "" : "2023-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i % 10)) +
          "\n";
    storage_test::MakeDatabase(db, {kParts}, {{"PARTS", csv}});
  }
  void TearDown() override {
    storage::dataflex::DisarmFailure();
    storage_test::RealEngineTest::TearDown();
  }

  // Runs the scenario; false in *opened when the session could not open.
  Outcome Scenario(bool* opened) {
    Outcome out;
    *opened = false;
    std::string message;
    if (storage_test::Open(db.path(), &session, &message) != 0) return out;
    *opened = true;
    IsamTable* table = nullptr;
    auto step = [&](const std::string& what, const storage::Status& rc, MessageId expected = 0) {
      out.steps.push_back(what + "=" + std::to_string(rc.id()));
      if (rc != expected) out.failed = true;
      return !out.failed;
    };
    if (!step("open", storage::ISAMOpenTable(session, "PARTS", nullptr, false, &table))) return out;
    tables.push_back(table);
    int16_t columns[] = {-2};  // index 2: NAME (ignoring case), PRICE descending
    bool descending[] = {false};
    if (!step("sort", storage::ISAMSort(table, 1, columns, descending))) return out;
    IsamValue nut{};
    nut.type = values::TYPE_CHAR;
    nut.text = "NUT";
    nut.length = 3;
    IsamValue price{};
    price.type = values::TYPE_NUMERIC;
    price.text = "10.25";
    price.length = 5;
    IsamRestriction r[] = {{2, 1, nut}, {3, 4, price}};
    if (!step("restrict", storage::ISAMRestrictValues(table, 2, r))) return out;
    uint32_t mark = 0;
    for (int i = 0;; ++i) {
      MessageId rc = storage::ISAMNextRecord(table).id();
      if (rc == 10001) break;
      if (!step("next", rc)) return out;
      for (int column = 1; column <= 4; ++column) {
        char buffer[64];
        int64_t length = 0;
        MessageId got =
            storage::ISAMGetData(table, column, 0, 1, buffer, sizeof buffer, &length).id();
        if (!step("get", got)) return out;
        out.steps.push_back(length < 0 ? "<NULL>" : std::string(buffer));
      }
      if (i == 1 && !step("mark", storage::ISAMGetBookmark(table, &mark))) return out;
    }
    if (!step("position", storage::ISAMPosition(table, mark))) return out;
    char buffer[64];
    int64_t length = 0;
    if (!step("get", storage::ISAMGetData(table, 1, 0, 1, buffer, sizeof buffer, &length)))
      return out;
    out.steps.push_back(buffer);
    double value = 0;
    if (!step("getdouble", storage::ISAMGetData(table, 3, 0, 8, &value, 8, &length))) return out;
    out.steps.push_back(std::to_string(value));
    values::Date date{2024, 2, 29};
    if (!step("putdate", storage::ISAMPutData(table, 4, 9, &date, 6))) return out;
    double amount = 1.005;
    if (!step("putdouble", storage::ISAMPutData(table, 3, 8, &amount, 8))) return out;
    if (!step("puttext", storage::ISAMPutData(table, 2, 1, "wheel", -3))) return out;
    for (int column = 2; column <= 4; ++column) {
      if (!step("get", storage::ISAMGetData(table, column, 0, 1, buffer, sizeof buffer, &length)))
        return out;
      out.steps.push_back(buffer);
    }
    if (!step("rewind", storage::ISAMRewind(table))) return out;
    if (!step("first", storage::ISAMNextRecord(table))) return out;
    return out;
  }

  void Reset() {
    for (IsamTable* t : tables) storage::ISAMCloseTable(t).IgnoreError();
    tables.clear();
    if (session != nullptr) storage::ISAMClose(session).IgnoreError();
    session = nullptr;
  }

  TempDir db;
};

TEST_F(FaultsTest, EachEngineCallFailingInTurn) {
  bool opened = false;
  // A clean run, counting the engine calls: those of the session and table
  // open first, the scenario's after them.
  storage::dataflex::ArmFailure(1 << 30, 0);
  Outcome clean = Scenario(&opened);
  ASSERT_TRUE(opened);
  ASSERT_FALSE(clean.failed) << clean.steps.back();
  int total = storage::dataflex::CountedCalls();
  Reset();
  storage::dataflex::ArmFailure(1 << 30, 0);
  ASSERT_TRUE(opened);
  {
    std::string message;
    ASSERT_EQ(storage_test::Open(db.path(), &session, &message), 0);
    IsamTable* t = nullptr;
    ASSERT_EQ(storage::ISAMOpenTable(session, "PARTS", nullptr, false, &t), 0);
    tables.push_back(t);
  }
  int before = storage::dataflex::CountedCalls();
  Reset();
  ASSERT_GT(total, before + 50);
  int failures = 0;
  for (int n = before + 1; n <= total; ++n) {
    storage::dataflex::ArmFailure(n, 4242);
    Outcome run = Scenario(&opened);
    storage::dataflex::DisarmFailure();
    ASSERT_TRUE(opened);
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total));
    if (run.failed) {
      ++failures;
      // Everything before the failure is what the clean run did.
      ASSERT_LE(run.steps.size(), clean.steps.size());
      for (size_t i = 0; i + 1 < run.steps.size(); ++i) ASSERT_EQ(run.steps[i], clean.steps[i]);
    } else {
      // A failure that did not matter (a retried or optional call) changed
      // nothing.
      ASSERT_EQ(run.steps.size(), clean.steps.size());
      for (size_t i = 0; i < run.steps.size(); ++i)
        ASSERT_EQ(run.steps[i], clean.steps[i]) << "step " << i;
    }
    Reset();
  }
  EXPECT_GT(failures, (total - before) / 2);
}

// Every file of a directory, by name.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") out[name] = storage_test::ReadFile(dir + "/" + name);
    }
    closedir(d);
  }
  return out;
}

void Restore(const TempDir& db, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : Snapshot(db.path()))
    if (files.count(name) == 0) unlink((db / name).c_str());
  for (const auto& [name, text] : files) db.Write(name, text);
}

TEST_F(FaultsTest, IndexChangesFailingAtEachEngineCall) {
  const std::map<std::string, std::string> original = Snapshot(db.path());
  // CREATE INDEX, SP_REINDEX of the table, DROP INDEX, SP_REINDEX of all:
  // each result in turn; the run stops at the first failure.
  auto scenario = [&](std::vector<MessageId>* results) {
    std::string message;
    if (storage_test::Open(db.path(), &session, &message) != 0) return false;
    IsamTable* table = nullptr;
    if (storage::ISAMOpenTable(session, "PARTS", nullptr, false, &table) != 0) return false;
    tables.push_back(table);
    const int16_t columns[] = {2, 3};
    const bool descending[] = {false, true};
    const std::vector<std::function<storage::Status()>> steps = {
        [&] { return storage::ISAMCreateIndex(table, "INDEX4", false, 2, columns, descending); },
        [&] { return storage::ISAMReindex(session, "PARTS", 0); },
        [&] { return storage::ISAMDeleteIndex(session, "PARTS", "INDEX4"); },
        [&] { return storage::ISAMReindex(session, nullptr, 0); },
    };
    for (const auto& step : steps) {
      results->push_back(step().id());
      if (results->back() != 0) break;
    }
    return true;
  };
  storage::dataflex::ArmFailure(1 << 30, 0);
  std::vector<MessageId> clean;
  ASSERT_TRUE(scenario(&clean));
  ASSERT_EQ(clean, std::vector<MessageId>(4, 0));
  const int total = storage::dataflex::CountedCalls();
  Reset();
  storage::dataflex::ArmFailure(1 << 30, 0);
  {
    std::string message;
    ASSERT_EQ(storage_test::Open(db.path(), &session, &message), 0);
    IsamTable* t = nullptr;
    ASSERT_EQ(storage::ISAMOpenTable(session, "PARTS", nullptr, false, &t), 0);
    tables.push_back(t);
  }
  const int before = storage::dataflex::CountedCalls();
  Reset();
  storage::dataflex::DisarmFailure();
  ASSERT_GT(total, before + 20);
  for (int n = before + 1; n <= total; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total));
    Restore(db, original);
    storage::dataflex::ArmFailure(n, 4242);
    std::vector<MessageId> run;
    const bool opened = scenario(&run);
    storage::dataflex::DisarmFailure();
    Reset();
    ASSERT_TRUE(opened);
    // Each step either did its whole work or failed; the files are sound,
    // and the indexes the table had are as they were.
    int status = 0;
    const std::string check = storage_test::Run(
        std::string(DFTOOL_PATH) + " check " + storage_test::Quote(db.path()) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << check;
    for (const char* name : {"parts.k1", "parts.k2", "parts.k3"})
      ASSERT_TRUE(storage_test::ReadFile(db / name) == original.at(name)) << name;
    const bool hasFour = access((db / "parts.k4").c_str(), F_OK) == 0;
    const bool createdOnly = run.size() >= 1 && run[0] == 0 && (run.size() < 3 || run[2] != 0);
    EXPECT_EQ(hasFour, createdOnly);
  }
}

}  // namespace
