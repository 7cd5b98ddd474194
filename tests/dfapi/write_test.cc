// Changing records through the record engine: a random stream of inserts,
// updates and deletes against an in-memory model on a table whose large keys
// make blocks split, empty and the trees grow often; duplicate keys, unsafe
// indexes and what must stay untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"
#include "tests/dfapi/write_fixture.h"

namespace fs = std::filesystem;
using dftest::Drain;
using dftest::Row;

namespace {

// Reads the table in the order of index k through the engine.
std::vector<long> IdsInOrder(int file, int k) {
  std::vector<long> ids;
  dfFileClear(file);
  while (dfRecordFind(file, k, DF_FIND_GT) == 0) ids.push_back(dftest::Id(file));
  Drain();
  return ids;
}

std::vector<long> ModelOrder(const std::map<long, Row>& model, int k) {
  std::vector<std::pair<std::tuple<long, std::string, long>, long>> v;
  for (const auto& [id, r] : model) {
    if (k == 1) v.push_back({{id, "", 0}, id});
    if (k == 2) v.push_back({{0, r.name, id}, id});
    if (k == 3) v.push_back({{-r.amount, r.name, 0}, id});
  }
  std::sort(v.begin(), v.end());
  std::vector<long> out;
  for (auto& p : v) out.push_back(p.second);
  return out;
}

TEST(RecordChanges, RandomStreamMatchesTheModel) {
  const fs::path dir = dftest::TempDir("model");
  dftest::MakeTable(dir, 1);
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  const std::vector<uint8_t> headBefore = dftest::ReadFile(dir / "t.dat");

  std::mt19937 rng(20261224);
  std::map<long, Row> model;
  int levelsSeen = 0;
  for (int step = 0; step < 1500; ++step) {
    const int op = int(rng() % 10);
    const long id = long(rng() % 400) + 1;
    Row row{dftest::Name(rng), long(rng() % 101) - 50};
    const bool have = model.count(id) != 0;
    if (have && rng() % 2) row.name = model[id].name;  // an update that moves some indexes only
    // Index 3 (AMOUNT, NAME) refuses a pair another record has.
    bool taken = false;
    for (const auto& [other, r] : model) taken |= other != id && r == row;
    std::string what;
    if (!have && op < 6) {
      what = "insert " + std::to_string(id);
      const auto files = taken ? dftest::Snapshot(dir) : decltype(dftest::Snapshot(dir))();
      ASSERT_EQ(dftest::Insert(file, id, row), taken ? 28 : 0) << what << ": " << Drain();
      if (taken) {
        Drain();
        ASSERT_EQ(dftest::Snapshot(dir), files) << what;
      } else {
        model[id] = row;
      }
    } else if (have && op < 8) {
      what = "update " + std::to_string(id);
      ASSERT_EQ(dftest::FindId(file, id), 0) << what;
      ASSERT_EQ(dftest::Put(file, row), 0);
      ASSERT_EQ(dfRecordSave(file), taken ? 28 : 0) << what << ": " << Drain();
      if (taken)
        Drain();
      else
        model[id] = row;
    } else if (have) {
      what = "delete " + std::to_string(id);
      ASSERT_EQ(dftest::FindId(file, id), 0) << what;
      ASSERT_EQ(dfRecordDelete(file), 0) << what << ": " << Drain();
      model.erase(id);
    } else {
      continue;
    }
    const std::string problems = dftest::Check(dir);
    ASSERT_EQ(problems, "") << "after step " << step << ", " << what;
    ASSERT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), long(model.size()));
    if (step % 25 == 0 || step > 1450) {
      for (int k = 1; k <= 3; ++k)
        ASSERT_EQ(IdsInOrder(file, k), ModelOrder(model, k)) << "index " << k << " step " << step;
    }
    levelsSeen = std::max(levelsSeen, int(dfAttributeGetNumeric(file, 2, 0, DF_ATTR_INDEX_LEVELS)));
  }
  // The large-key index started with one level and grew by whole rebuilds.
  EXPECT_GE(levelsSeen, 3);
  // A fresh reader sees the same.
  dfFileCloseAll(0);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  EXPECT_EQ(Drain(), 0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(IdsInOrder(file, k), ModelOrder(model, k)) << k;
  for (const auto& [id, r] : model) {
    ASSERT_EQ(dftest::FindId(file, id), 0) << id;
    EXPECT_EQ(dftest::Get(file), r) << id;
  }
  dfFileCloseAll(0);
  // Bytes the engine does not own are as they were: the header after the
  // counters, and record 0.
  const std::vector<uint8_t> headAfter = dftest::ReadFile(dir / "t.dat");
  ASSERT_GE(headAfter.size(), size_t(0x0C00 + 512));
  EXPECT_TRUE(std::equal(headBefore.begin() + 12, headBefore.begin() + 0x0C00 + 32,
                         headAfter.begin() + 12));
  EXPECT_FALSE(fs::exists(dir / "t.k2.tmp"));
  fs::remove_all(dir);
}

TEST(RecordChanges, RefusedChangesLeaveEveryFileAsItWas) {
  const fs::path dir = dftest::TempDir("refused");
  dftest::MakeTable(dir, 1);  // one level: block 0 is the leaf
  dftest::Open(dir);
  int file = 0;
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  ASSERT_EQ(dftest::Insert(file, 1, {"ALPHAA", 5}), 0);
  ASSERT_EQ(dftest::Insert(file, 2, {"BRAVOO", 6}), 0);
  const auto before = dftest::Snapshot(dir);

  struct Case {
    const char* what;
    int expect;
    std::function<int()> run;
  };
  const Case cases[] = {
      {"a new record with a key taken in index 1", 28,
       [&] {
         return dftest::Insert(file, 2, {"CHARLI", 7});
       }},
      {"an update onto the key of another record in index 3 only", 28,
       [&] {
         if (dftest::FindId(file, 2)) return -1;
         dftest::Put(file, {"ALPHAA", 5});
         return dfRecordSave(file);
       }},
      {"delete with no record in the buffer", 71,
       [&] {
         dfFileClear(file);
         return dfRecordDelete(file);
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), c.expect) << c.what;
    std::string text;
    Drain(&text);
    EXPECT_EQ(dftest::Snapshot(dir), before) << c.what;
  }
  // An index that disagrees with the records is never changed.
  dfFileCloseAll(0);
  {
    std::vector<uint8_t> k3 = dftest::ReadFile(dir / "t.k3");
    k3[4] ^= 0x01;  // the first key of the only leaf
    dftest::WriteFile(dir / "t.k3", k3);
  }
  const auto damaged = dftest::Snapshot(dir);
  ASSERT_EQ(dfFileOpen("t", 0, &file), 0);
  Drain();
  ASSERT_EQ(dfAttributeGetNumeric(file, 3, 0, DF_ATTR_INDEX_UNUSABLE), 1);
  EXPECT_EQ(dftest::Insert(file, 9, {"DELTAA", 1}), 22);
  std::string text;
  Drain(&text);
  EXPECT_NE(text.find("index 3"), std::string::npos) << text;
  EXPECT_EQ(dftest::Snapshot(dir), damaged);
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

}  // namespace
