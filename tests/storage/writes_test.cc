// Record writes through the storage layer on the real engine: inserts,
// updates and deletes with their read-only refusals, the saved record
// number, and two tables on one file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "storage/dataflex/dac_api.h"
#include "tests/storage/real_engine.h"

namespace {

using storage::IsamTable;
using storage::MessageId;
using storage_test::TempDir;

constexpr int16_t kChar = 1;
constexpr char kParts[] =
    "TABLE PARTS\nROOT parts\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD NAME ASCII 6\n"
    "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\n";

class WritesTest : public storage_test::RealEngineTest {
 protected:
  void SetUp() override {
    storage_test::RealEngineTest::SetUp();
    if (IsSkipped()) return;
    storage_test::MakeDatabase(db, {kParts}, {{"PARTS", "ID,NAME\n1,bolt\n2,nut\n3,gear\n"}});
    OpenSession(db.path());
  }
  // Rows as ID,NAME in ID order, read by dftool from the files.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    for (const auto& r : storage_test::Dump(db.path(), "PARTS", 1))
      out.push_back(r[0] + "," + r[1]);
    return out;
  }
  static MessageId Put(IsamTable* t, int column, const char* text) {
    return storage::ISAMPutData(t, column, kChar, text, -3).id();
  }
  // Positions the table on the record with this ID by a scan.
  static bool Seek(IsamTable* t, const char* id) {
    if (storage::ISAMRewind(t) != 0) return false;
    while (storage::ISAMNextRecord(t) == 0) {
      char buffer[16];
      int64_t length = 0;
      if (storage::ISAMGetData(t, 1, 0, kChar, buffer, sizeof buffer, &length) == 0 &&
          std::string(buffer) == id)
        return true;
    }
    return false;
  }
  TempDir db;
};

TEST_F(WritesTest, InsertUpdateDeleteAndTheNewRecordsBookmark) {
  IsamTable* t = OpenTable("PARTS");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(storage::ISAMInsertRecord(t), 0);
  ASSERT_EQ(Put(t, 1, "7"), 0);
  ASSERT_EQ(Put(t, 2, "wheel"), 0);
  ASSERT_EQ(storage::ISAMUpdateRecord(t), 0);
  uint32_t mark = 0;
  ASSERT_EQ(storage::ISAMGetBookmark(t, &mark), 0);
  EXPECT_EQ(mark, 4u);  // the new record's number
  ASSERT_TRUE(Seek(t, "2"));
  ASSERT_EQ(Put(t, 2, "washer"), 0);
  ASSERT_EQ(storage::ISAMUpdateRecord(t), 0);
  ASSERT_TRUE(Seek(t, "1"));
  ASSERT_EQ(storage::ISAMDeleteRecord(t), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2,washer", "3,gear", "7,wheel"}));
  // A key another record has: the engine's 28, nothing stored.
  ASSERT_TRUE(Seek(t, "3"));
  ASSERT_EQ(Put(t, 1, "7"), 0);
  EXPECT_EQ(storage::ISAMUpdateRecord(t), 28);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2,washer", "3,gear", "7,wheel"}));
}

TEST_F(WritesTest, ReadOnlyTablesRefuseEveryChange) {
  IsamTable* t = nullptr;
  ASSERT_EQ(storage::ISAMOpenTable(session, "PARTS", nullptr, true, &t), 0);
  tables.push_back(t);
  ASSERT_TRUE(Seek(t, "2"));
  EXPECT_EQ(storage::ISAMInsertRecord(t), 10020);
  EXPECT_EQ(storage::ISAMUpdateRecord(t), 10021);
  EXPECT_EQ(storage::ISAMDeleteRecord(t), 10022);
  char buffer[16];
  int64_t length = 0;
  // The buffer still holds the record found.
  ASSERT_EQ(storage::ISAMGetData(t, 1, 0, kChar, buffer, sizeof buffer, &length), 0);
  EXPECT_STREQ(buffer, "2");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1,bolt", "2,nut", "3,gear"}));
}

TEST_F(WritesTest, TwoTablesOnOneFileEachStoreTheirOwnRecord) {
  IsamTable* a = OpenTable("PARTS");
  IsamTable* b = OpenTable("PARTS");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(Seek(b, "1"));
  ASSERT_TRUE(Seek(a, "3"));  // the buffer now holds record 3
  // Through b: record 1 is found again by its number, then changed.
  ASSERT_EQ(storage::ISAMUpdateRecord(b), 0);
  ASSERT_EQ(Put(b, 2, "rivet"), 0);
  ASSERT_EQ(storage::ISAMUpdateRecord(b), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1,rivet", "2,nut", "3,gear"}));
  // Deleting when nothing was read clears the buffer and succeeds.
  IsamTable* c = OpenTable("PARTS");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(storage::ISAMInsertRecord(c), 0);
  EXPECT_EQ(storage::ISAMDeleteRecord(c), 0);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1,rivet", "2,nut", "3,gear"}));
}

// Each engine call of an insert, an update and a delete failing in turn:
// the operation that met it reports an error, the steps before it went as in
// a clean run, and the files still pass the checker.
TEST_F(WritesTest, EachEngineCallFailingInTurn) {
  namespace fs = std::filesystem;
  for (IsamTable* t : tables) storage::ISAMCloseTable(t).IgnoreError();
  tables.clear();
  storage::ISAMClose(session).IgnoreError();
  session = nullptr;
  const std::string saved = db.Sub("saved");
  for (const auto& e : fs::directory_iterator(db.path()))
    if (e.is_regular_file()) fs::copy_file(e.path(), saved + "/" + e.path().filename().string());
  // Files are replaced, not written over: the security file has no write
  // permission between operations (only root writes it anyway).
  auto restore = [&] {
    for (const auto& e : fs::directory_iterator(saved)) {
      const std::string target = db.path() + "/" + e.path().filename().string();
      fs::remove(target);
      fs::copy_file(e.path(), target);
    }
    fs::remove(db / "parts.jnl");
  };
  // Returns the steps' results; stops at the first failure.
  auto scenario = [&](bool* failed) {
    std::vector<std::string> steps;
    *failed = false;
    std::string message;
    if (storage_test::Open(db.path(), &session, &message) != 0) {
      *failed = true;
      return steps;
    }
    IsamTable* t = nullptr;
    auto step = [&](const char* what, const storage::Status& rc) {
      steps.push_back(std::string(what) + "=" + std::to_string(rc.id()));
      *failed = rc != 0;
      return rc == 0;
    };
    if (step("open", storage::ISAMOpenTable(session, "PARTS", nullptr, false, &t)) &&
        step("insert", storage::ISAMInsertRecord(t)) && step("put", Put(t, 1, "9")) &&
        step("put", Put(t, 2, "cog")) && step("store", storage::ISAMUpdateRecord(t)) &&
        step("seek", Seek(t, "2") ? 0 : 1) && step("put", Put(t, 2, "pin")) &&
        step("update", storage::ISAMUpdateRecord(t)) && step("seek", Seek(t, "3") ? 0 : 1) &&
        step("delete", storage::ISAMDeleteRecord(t))) {
    }
    if (t != nullptr) storage::ISAMCloseTable(t).IgnoreError();
    storage::ISAMClose(session).IgnoreError();
    session = nullptr;
    return steps;
  };
  bool failed = false;
  storage::dataflex::ArmFailure(1 << 30, 0);
  const std::vector<std::string> clean = scenario(&failed);
  const int total = storage::dataflex::CountedCalls();
  storage::dataflex::DisarmFailure();
  ASSERT_FALSE(failed) << clean.back();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"1,bolt", "2,pin", "9,cog"}));
  int failures = 0;
  for (int n = 1; n <= total; ++n) {
    restore();
    storage::dataflex::ArmFailure(n, 4242);
    const std::vector<std::string> run = scenario(&failed);
    storage::dataflex::DisarmFailure();
    SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total));
    if (failed) {
      ++failures;
      ASSERT_LE(run.size(), clean.size());
      for (size_t i = 0; i + 1 < run.size(); ++i) ASSERT_EQ(run[i], clean[i]);
    }
    int status = 0;
    const std::string out = storage_test::Run(
        std::string(DFTOOL_PATH) + " check " + storage_test::Quote(db.path()) + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
  }
  EXPECT_GT(failures, total / 2);
}

// The driver keys SyncOnCommit and LockTimeout set the engine's commit and
// lock settings at every open; a timeout that is not a number of
// milliseconds up to an hour is taken as the default.
TEST_F(WritesTest, CommitAndLockSettingsFromTheDriverKeys) {
  struct Case {
    const char* sync;
    const char* timeout;
    long wantSync, wantTimeout;
  } cases[] = {
      {nullptr, nullptr, 0, 10000}, {"Yes", "250", 1, 250}, {"no", "0", 0, 0},
      {"Y", "3600001", 1, 10000},   {"", "12ms", 0, 10000}, {"yes", "-5", 1, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sync ? c.sync : "-") + " " + (c.timeout ? c.timeout : "-"));
    storage_test::KeyScope keys(storage_test::EngineDir());
    if (c.sync) storage_test::Keys().SetDriver("SyncOnCommit", c.sync);
    if (c.timeout) storage_test::Keys().SetDriver("LockTimeout", c.timeout);
    storage::IsamSession* s = nullptr;
    std::string message;
    ASSERT_EQ(storage_test::Open(db.path(), &s, &message), 0) << message;
    EXPECT_EQ(s->api->dfAttributeGetNumeric(0, 0, 0, DF_ATTR_SYNC_ON_COMMIT), c.wantSync);
    EXPECT_EQ(s->api->dfAttributeGetNumeric(0, 0, 0, DF_ATTR_LOCK_TIMEOUT), c.wantTimeout);
    storage::ISAMClose(s).IgnoreError();
  }
}

}  // namespace
