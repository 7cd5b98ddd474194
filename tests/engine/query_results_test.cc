// Results that are materialised before the first row: ORDER BY, GROUP BY
// with HAVING, aggregates (also over an empty table), DISTINCT keeping first
// occurrences, the ten-branch OR lookup, keysets of scrollable cursors and
// every fetch orientation on them; and the index restrictions and index
// order planning chose, which must give the same rows as a full scan.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engine/sort.h"
#include "tests/engine/query_fixture.h"

namespace {

using enginetest::Query;
using enginetest::QueryDatabase;

// G: six rows, names and days partly NULL, amounts with ties; E: empty.
constexpr const char* kG =
    "TABLE G\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD GRP ASCII 4\nFIELD AMT NUMERIC 6.2\nFIELD DAY DATE\n"
    "FIELD NAME ASCII 8\n"
    "INDEX 1 ID\nINDEX 2 GRP, ID\n";
constexpr const char* kGRows =
    "ID,GRP,AMT,DAY,NAME\n"
    "1,b,1.10,2020-01-05,ann\n"
    "2,a,2.20,,bob\n"
    "3,b,0.10,2020-01-07,\n"
    "4,c,-3.00,,ann\n"
    "5,a,0.10,2020-01-01,cid\n"
    "6,b,5.00,,bob\n";
// H: twelve amounts at the limit of their field, and one cent less.
constexpr const char* kH = "TABLE H\nNUMBER 3\nFIELD AMT NUMERIC 6.2\n";
constexpr const char* kHRows =
    "AMT\n99999.99\n99999.99\n99999.99\n99999.99\n99999.99\n99999.99\n-0.01\n"
    "99999.99\n99999.99\n99999.99\n99999.99\n99999.99\n99999.99\n";
constexpr const char* kE =
    "TABLE E\nNUMBER 2\n"
    "FIELD ID NUMERIC 4.0\nFIELD GRP ASCII 4\nFIELD AMT NUMERIC 6.2\n"
    "INDEX 1 ID\n";

class QueryResults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Temporary files go in a directory of the suite's own, so that what a
    // query leaves behind can be seen.
    char pattern[] = "/tmp/query_results.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    tmp_ = pattern;
    const char* before = getenv("TMPDIR");
    savedTmp_ = before != nullptr ? before : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
    database_ = new QueryDatabase({{kG, kGRows}, {kE, nullptr}, {kH, kHRows}});
    ASSERT_TRUE(database_->ok()) << "dftool could not make the fixture database";
    session_ = database_->Open();
  }
  static void TearDownTestSuite() {
    if (session_ != nullptr) storage::ISAMClose(session_).IgnoreError();
    session_ = nullptr;
    delete database_;
    database_ = nullptr;
    if (savedTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    }
    std::system(("rm -rf '" + tmp_ + "'").c_str());
  }
  void SetUp() override { ASSERT_NE(session_, nullptr); }

  // Files the queries made in the temporary directory.
  static int TemporaryFiles() {
    int n = 0;
    DIR* d = opendir(tmp_.c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) n += std::strncmp(e->d_name, "QVX", 3) == 0;
    closedir(d);
    return n;
  }

  static std::string Rows(const std::string& text, bool scrollable = false) {
    engine::QueryOptions options;
    options.scrollable = scrollable;
    Query q(session_, text, options);
    return q.Rows();
  }

  static QueryDatabase* database_;
  static storage::IsamSession* session_;
  static std::string tmp_, savedTmp_;
};

QueryDatabase* QueryResults::database_ = nullptr;
storage::IsamSession* QueryResults::session_ = nullptr;
std::string QueryResults::tmp_, QueryResults::savedTmp_;

struct Case {
  const char* text;
  const char* rows;
};

TEST_F(QueryResults, AggregatesAndGroups) {
  const Case cases[] = {
      // An empty table: one row of aggregates without GROUP BY, none with.
      {"SELECT COUNT(*) FROM E", "0"},
      {"SELECT COUNT(*), COUNT(AMT), MAX(AMT), SUM(AMT), AVG(ID) FROM E", "0|0|NULL|NULL|NULL"},
      {"SELECT GRP, COUNT(*) FROM E GROUP BY GRP", ""},
      {"SELECT COUNT(*) FROM G WHERE ID > 99", "0"},
      {"SELECT COUNT(*), AVG(AMT) FROM G HAVING COUNT(*) > 10", ""},
      {"SELECT COUNT(*) FROM G HAVING COUNT(*) > 1", "6"},
      // NULLs are not counted, summed or averaged; SUM of decimals is exact.
      {"SELECT COUNT(*), COUNT(DAY), SUM(AMT), MIN(AMT), MAX(AMT), MAX(NAME), MIN(DAY) FROM G",
       "6|3|5.50|-3.00|5.00|cid|2020-01-01"},
      {"SELECT SUM(AMT), MAX(AMT), MIN(AMT) FROM H", "1199999.87|99999.99|-0.01"},
      {"SELECT AVG({fn DAYOFMONTH(DAY)}) FROM G", "4.33333333333333"},
      {"SELECT AVG({fn DAYOFMONTH(DAY)}), COUNT(*) FROM G WHERE DAY IS NULL", "NULL|3"},
      {"SELECT GRP, COUNT(*), SUM(AMT), MAX(DAY) FROM G GROUP BY GRP",
       "a|2|2.30|2020-01-01;b|3|6.20|2020-01-07;c|1|-3.00|NULL"},
      {"SELECT GRP, COUNT(*) FROM G GROUP BY GRP HAVING COUNT(*) > 1", "a|2;b|3"},
      {"SELECT GRP, SUM(AMT) FROM G GROUP BY GRP HAVING SUM(AMT) < 0", "c|-3.00"},
      {"SELECT GRP, COUNT(*) FROM G GROUP BY GRP ORDER BY GRP DESC", "c|1;b|3;a|2"},
      // NULL names form one group, first.
      {"SELECT NAME, COUNT(*) FROM G GROUP BY NAME", "NULL|1;ann|2;bob|2;cid|1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << c.text;
}

// Groups are folded and DISTINCT's repeated rows left out in memory before
// the sort; beyond the sort memory the groups so far are written out and a
// group's parts meet again after the sort, and the rows seen are forgotten.
// Every budget, from one group at a time up, gives the same rows.
TEST_F(QueryResults, FoldedBeforeTheSortWithinItsMemory) {
  const char* const queries[] = {
      "SELECT GRP, COUNT(*), SUM(AMT), MAX(DAY), MIN(NAME), COUNT(NAME) FROM G GROUP BY GRP",
      "SELECT GRP, COUNT(*) FROM G GROUP BY GRP HAVING COUNT(*) > 1",
      "SELECT NAME, COUNT(*), MIN(AMT), MAX(ID) FROM G GROUP BY NAME",
      "SELECT GRP, NAME, SUM(AMT) FROM G GROUP BY GRP, NAME ORDER BY GRP DESC, NAME",
      "SELECT GRP, AVG(AMT), COUNT(*) FROM G GROUP BY GRP",
      "SELECT AMT, COUNT(*) FROM H GROUP BY AMT",
      "SELECT DISTINCT GRP FROM G ORDER BY ID DESC",
      "SELECT DISTINCT NAME, GRP FROM G",
      "SELECT DISTINCT AMT FROM H",
      "SELECT DISTINCT GRP, COUNT(*) FROM G GROUP BY GRP",
  };
  std::vector<std::string> expected;
  for (const char* q : queries) expected.push_back(Rows(q));
  EXPECT_EQ(expected[0],
            "a|2|2.30|2020-01-01|bob|2;b|3|6.20|2020-01-07|ann|2;c|1|-3.00|NULL|ann|1");
  EXPECT_EQ(expected[5], "-0.01|1;99999.99|12");
  EXPECT_EQ(expected[7], "NULL|b;ann|b;ann|c;bob|a;bob|b;cid|a");
  EXPECT_EQ(expected[8], "-0.01;99999.99");
  for (const size_t memory : {size_t(1), size_t(300), size_t(420), size_t(700)}) {
    engine::SetSortMemory(memory);
    for (size_t i = 0; i < std::size(queries); ++i) {
      EXPECT_EQ(Rows(queries[i]), expected[i]) << queries[i] << " in " << memory << " bytes";
    }
  }
  engine::SetSortMemory(0);
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(QueryResults, OrderingAndDistinct) {
  std::string keys21 = "SELECT ID FROM G ORDER BY ID";
  for (int i = 0; i < 20; ++i) keys21 += ", AMT";
  const Case cases[] = {
      // NULL sorts before every text and date; ties keep the scan's order.
      {"SELECT ID FROM G ORDER BY NAME, ID", "3;1;4;2;6;5"},
      {"SELECT ID FROM G ORDER BY DAY DESC, ID", "3;1;5;2;4;6"},
      {"SELECT ID, AMT FROM G ORDER BY AMT DESC", "6|5.00;2|2.20;1|1.10;3|0.10;5|0.10;4|-3.00"},
      {"SELECT TOP 2 ID FROM G ORDER BY AMT", "4;3"},
      // Delivered by the index on (GRP, ID), no sort.
      {"SELECT ID FROM G ORDER BY GRP, ID", "2;5;1;3;6;4"},
      {"SELECT ID FROM G WHERE ID > 2 ORDER BY ID DESC", "6;5;4;3"},
      {keys21.c_str(), "ERR 11027"},
      // DISTINCT: value order without ORDER BY, first occurrences with it.
      {"SELECT DISTINCT GRP FROM G", "a;b;c"},
      {"SELECT DISTINCT GRP FROM G ORDER BY ID DESC", "b;a;c"},
      {"SELECT DISTINCT NAME FROM G ORDER BY NAME DESC", "cid;bob;ann;NULL"},
      {"SELECT DISTINCT 1 FROM G", "1"},
      // A one-byte key makes the shortest record.
      {"SELECT DISTINCT {fn LEFT(GRP, 1)} FROM G", "a;b;c"},
      {"SELECT DISTINCT GRP, COUNT(*) FROM G GROUP BY GRP", "a|2;b|3;c|1"},
      {"SELECT DISTINCT GRP FROM E", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rows(c.text), c.rows) << c.text;
    // A scrollable cursor sorts what an index delivered forward-only.
    if (c.rows[0] != 'E') {
      EXPECT_EQ(Rows(c.text, true), c.rows) << c.text << " (scrollable)";
    }
  }
}

TEST_F(QueryResults, RestrictionsGiveTheRowsOfAFullScan) {
  const Case cases[] = {
      {"SELECT ID FROM G WHERE ID >= 3 AND ID < 5", "3;4"},
      {"SELECT ID FROM G WHERE 5 <= ID", "5;6"},
      {"SELECT ID FROM G WHERE ID <> 3 AND ID < 5", "1;2;4"},
      {"SELECT ID FROM G WHERE GRP = 'b' AND ID > 1", "3;6"},
      // Equality of texts heeds case, with or without an index to seek.
      {"SELECT ID FROM G WHERE GRP = 'B' AND ID > 1", ""},
      {"SELECT ID FROM G WHERE NOT (GRP <> 'b') AND NOT (ID <= 1)", "3;6"},
      {"SELECT ID FROM G WHERE RECORD_NUMBER = 2", "2"},
      {"SELECT ID FROM G WHERE ID = 7", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Rows(c.text), c.rows) << c.text;
}

TEST_F(QueryResults, NoTemporaryFileOutlivesTheStatementsWork) {
  const char* queries[] = {
      "SELECT ID FROM G ORDER BY AMT",
      "SELECT GRP, COUNT(*) FROM G GROUP BY GRP HAVING COUNT(*) > 1",
      "SELECT DISTINCT GRP FROM G ORDER BY ID DESC",
      "SELECT COUNT(*) FROM G",
  };
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    Query q(session_, text);
    ASSERT_EQ(q.Next(), "");
    // The open result is read through its descriptor only.
    EXPECT_EQ(TemporaryFiles(), 0);
  }
  EXPECT_EQ(TemporaryFiles(), 0);
}

TEST_F(QueryResults, TenBranchLookupFindsEachRowOnceInDiscoveryOrder) {
  std::string text = "SELECT ID FROM G WHERE ";
  for (int i = 0; i < 10; ++i) text += i ? " OR (ID = ?)" : "(ID = ?)";
  Query q(session_, text, {}, {"2", "4", "2", "6", "4", "1", "1", "1", "2", "3"});
  EXPECT_EQ(q.Rows(), "2;4;6;1;3");
  Query none(session_, text, {}, {"9", "9", "9", "9", "9", "9", "9", "9", "9", "9"});
  EXPECT_EQ(none.Rows(), "");
}

TEST_F(QueryResults, EveryFetchOrientationOnAMaterialisedResult) {
  enum : int16_t { kNext = 1, kFirst, kLast, kPrior, kAbsolute, kRelative, kBookmark = 8 };
  engine::QueryOptions scrollable;
  scrollable.scrollable = true;
  // A keyset (no ORDER BY) and a sorted result of the same five rows.
  for (const char* text :
       {"SELECT ID FROM G WHERE ID > 1", "SELECT ID FROM G WHERE ID > 1 ORDER BY ID"}) {
    SCOPED_TRACE(text);
    Query q(session_, text, scrollable);
    EXPECT_EQ(engine::ResultRowCount(q.run()), 5);
    struct Step {
      int16_t orientation;
      int64_t offset;
      const char* id;  // the row's ID, "END" or the failure
    };
    const Step steps[] = {
        {kAbsolute, -1, "6"}, {kAbsolute, 6, "END"},
        {kPrior, 0, "6"},     {kFirst, 0, "2"},
        {kRelative, 2, "4"},  {kRelative, -1, "3"},
        {kRelative, 0, "3"},  {kPrior, 0, "2"},
        {kPrior, 0, "END"},   {kNext, 0, "2"},
        {kLast, 0, "6"},      {kNext, 0, "END"},
        {kRelative, -2, "5"}, {kBookmark, 0, "ERR 11072"},
        {kRelative, 0, "5"},  {kBookmark, 6, "ERR 11072"},
        {kBookmark, 2, "3"},  {kAbsolute, 0, "END"},
        {kRelative, 1, "2"},  {7, 0, "ERR 11071"},
    };
    for (const Step& s : steps) {
      const std::string at = q.Move(s.orientation, s.offset);
      EXPECT_EQ(at.empty() ? q.Value() : at, s.id)
          << "orientation " << s.orientation << " offset " << s.offset;
    }
  }
  // A grouped result scrolls too; a forward-only one moves only forward.
  Query grouped(session_, "SELECT GRP FROM G GROUP BY GRP", scrollable);
  EXPECT_EQ(grouped.Move(kLast), "");
  EXPECT_EQ(grouped.Value(), "c");
  EXPECT_EQ(grouped.Move(kPrior), "");
  EXPECT_EQ(grouped.Value(), "b");
  Query streaming(session_, "SELECT ID FROM G");
  EXPECT_EQ(streaming.Move(kNext), "");
  EXPECT_EQ(streaming.Move(kRelative, 0), "");
  EXPECT_EQ(streaming.Move(kPrior), "ERR 11019");
}

}  // namespace
