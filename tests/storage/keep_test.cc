// Tables a session keeps open between its statements, on the real engine:
// what another process changes, drops or re-creates in between is what the
// next statement sees; the limits close the least recently used tables;
// closing the session closes every file. The other process is a session on
// a private copy of the engine, which has descriptors, locks and journals of
// its own, or dftool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/storage/real_engine.h"

namespace {

using storage::IsamSession;
using storage::IsamTable;
using storage_test::TempDir;

constexpr char kParts[] =
    "TABLE PARTS\nROOT parts\nNUMBER 1\n"
    "FIELD ID NUMERIC 4.0\nFIELD NAME ASCII 6\nFIELD PRICE NUMERIC 6.2\n"
    "INDEX 1 ID\nINDEX 2 NAME, ID\n";

std::string PartsCsv(int from, int to) {
  std::string csv = "ID,NAME,PRICE\n";
  const char* names[] = {"bolt", "nut", "gear", "axle", "cog"};
  for (int i = from; i <= to; ++i)
    csv += std::to_string(i) + "," + names[i % 5] + "," + std::to_string((i * 37) % 90) + ".5\n";
  return csv;
}

// This process's descriptors of files whose path ends with `suffix` (a
// name, or "/" for every file of a directory given as prefix), and how many
// of them hold a file removed or replaced since it was opened.
struct Held {
  int open = 0;
  int gone = 0;
};
Held Descriptors(const std::string& prefix, const std::string& suffix = "") {
  Held held;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string deleted = " (deleted)";
    const bool gone = target.size() > deleted.size() &&
                      target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0;
    if (gone) target.resize(target.size() - deleted.size());
    if (target.size() < suffix.size() ||
        target.compare(target.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    held.open += 1;
    held.gone += gone ? 1 : 0;
  }
  return held;
}

class KeepTest : public storage_test::RealEngineTest {
 public:
  void TearDown() override {
    if (other != nullptr) storage::ISAMClose(other).IgnoreError();
    storage_test::RealEngineTest::TearDown();
  }
  // A database of the given tables and rows, and a session on it.
  void Start(const std::vector<std::string>& definitions,
             const std::vector<std::pair<std::string, std::string>>& rows) {
    db = std::make_unique<TempDir>();
    storage_test::MakeDatabase(*db, definitions, rows);
    OpenSession(db->path());
  }
  // A session on a private copy of the engine: another process to the
  // first session's tables.
  IsamSession* Other() {
    if (other == nullptr) {
      std::string message;
      EXPECT_EQ(
          storage_test::Open(db->path(), &other, &message, storage_test::DefaultSettings(), {1, 1}),
          0)
          << message;
    }
    return other;
  }
  // One statement of `s`: the table opened, read whole in the order of
  // index `index`, closed. The first line names the columns and the
  // indexes the table offers; then one line per record. A failed open or
  // sort is the only line.
  std::vector<std::string> Statement(IsamSession* s, const char* name, int index = 1) {
    IsamTable* t = nullptr;
    const storage::MessageId opened = storage::ISAMOpenTable(s, name, nullptr, false, &t).id();
    if (opened != 0) return {"open " + std::to_string(opened)};
    std::string head;
    for (int c = 1; c < t->columnCount; ++c)
      head += std::string(c > 1 ? "," : "") + t->columns[c].name;
    for (int i = 1; i < storage::kMaxIndexes; ++i) {
      if (t->indexes[i].count == 0) continue;
      head += " " + std::to_string(i) + ":";
      for (int k = 0; k < t->indexes[i].count; ++k)
        head += std::to_string(t->indexes[i].columns[k]) + t->indexes[i].directions[k];
    }
    std::vector<std::string> lines{head};
    const int16_t order = static_cast<int16_t>(-index);
    const bool descending = index > 0 && t->indexes[index].directions[0] == 'D';  // its own order
    const storage::MessageId sorted = storage::ISAMSort(t, 1, &order, &descending).id();
    if (sorted != 0) lines = {"sort " + std::to_string(sorted)};
    while (sorted == 0 && storage::ISAMNextRecord(t).id() == 0) {
      std::string line;
      for (int c = 1; c < t->columnCount; ++c)
        line += std::string(c > 1 ? "," : "") + storage_test::Text(t, c);
      lines.push_back(line);
    }
    EXPECT_EQ(storage::ISAMCloseTable(t), 0);
    return lines;
  }

  std::unique_ptr<TempDir> db;
  IsamSession* other = nullptr;
};

std::vector<std::string> Column(const std::vector<std::string>& lines, size_t column) {
  std::vector<std::string> out;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t start = 0;
    for (size_t c = 0; c < column; ++c) start = lines[i].find(',', start) + 1;
    out.push_back(lines[i].substr(start, lines[i].find(',', start) - start));
  }
  return out;
}

// Between two statements of a session that keeps the table, another process
// changes it: the second statement reads what is there now, and holds no
// descriptor of a file that was replaced or removed.
TEST_F(KeepTest, TheNextStatementSeesWhatAnotherProcessChanged) {
  const std::string dftool = DFTOOL_PATH;
  struct Case {
    const char* change;
    std::function<void(KeepTest&)> make;
    int index;  // the order the second statement reads in
    std::function<void(const std::vector<std::string>&)> check;
  };
  const Case cases[] = {
      {"adds an index on PRICE, descending",
       [](KeepTest& t) {
         IsamTable* table = nullptr;
         ASSERT_EQ(storage::ISAMOpenTable(t.Other(), "PARTS", nullptr, false, &table), 0);
         const int16_t price = 3;
         const bool descending = true;
         EXPECT_EQ(storage::ISAMCreateIndex(table, "INDEX3", false, 1, &price, &descending), 0);
         EXPECT_EQ(storage::ISAMCloseTable(table), 0);
       },
       3,
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines[0], "ID,NAME,PRICE 1:1A 2:2A1A 3:3D0A");
         const std::vector<std::string> column = Column(lines, 2);
         ASSERT_EQ(column.size(), 60u);
         for (size_t i = 1; i < column.size(); ++i)
           EXPECT_GE(std::stod(column[i - 1]), std::stod(column[i])) << i;
       }},
      {"drops index 2",
       [](KeepTest& t) { EXPECT_EQ(storage::ISAMDeleteIndex(t.Other(), "PARTS", "INDEX2"), 0); }, 1,
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines[0], "ID,NAME,PRICE 1:1A");
         EXPECT_EQ(lines.size(), 61u);
       }},
      {"renames a field in the .TAG file",
       [](KeepTest& t) { t.db->Write("parts.tag", "ID\r\nLABEL\r\nPRICE\r\n"); }, 1,
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines[0], "ID,LABEL,PRICE 1:1A 2:2A1A");
       }},
      {"imports rows (dftool: records appended, every index file rebuilt)",
       [&dftool](KeepTest& t) {
         t.db->Write("more.csv", PartsCsv(61, 75));
         int status = 0;
         storage_test::Run(dftool + " import " + storage_test::Quote(t.db->path()) + " PARTS " +
                               storage_test::Quote((*t.db / "more.csv")) + " 2>&1",
                           &status);
         EXPECT_EQ(status, 0);
       },
       2,
       [](const std::vector<std::string>& lines) {
         const std::vector<std::string> ids = Column(lines, 0);
         ASSERT_EQ(ids.size(), 75u);
         EXPECT_EQ(std::count(ids.begin(), ids.end(), "75"), 1);
         const std::vector<std::string> names = Column(lines, 1);
         EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
       }},
      {"rebuilds the indexes (dftool reindex replaces the index files)",
       [&dftool](KeepTest& t) {
         int status = 0;
         storage_test::Run(dftool + " reindex " + storage_test::Quote(t.db->path()) + " PARTS 2>&1",
                           &status);
         EXPECT_EQ(status, 0);
       },
       2,
       [](const std::vector<std::string>& lines) {
         const std::vector<std::string> names = Column(lines, 1);
         EXPECT_EQ(names.size(), 60u);
         EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
       }},
      {"writes records in place without a journal, as a program outside the engine does",
       [](KeepTest& t) {
         // Past the clock tick of the file's last write.
         usleep(20000);
         const std::string path = *t.db / "parts.dat";
         std::string bytes = storage_test::ReadFile(path);
         for (size_t at = bytes.find("gear  "); at != std::string::npos;
              at = bytes.find("gear  ", at))
           bytes.replace(at, 6, "GEARED");
         std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
         out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
       },
       1,
       [](const std::vector<std::string>& lines) {
         const std::vector<std::string> names = Column(lines, 1);
         ASSERT_EQ(names.size(), 60u);
         EXPECT_EQ(std::count(names.begin(), names.end(), "GEARED"), 12);
       }},
      {"drops the table",
       [](KeepTest& t) { EXPECT_EQ(storage::ISAMDeleteTable(t.Other(), "PARTS"), 0); }, 1,
       [](const std::vector<std::string>& lines) {
         ASSERT_EQ(lines.size(), 1u);
         EXPECT_EQ(lines[0].substr(0, 5), "open ");
       }},
      {"drops it and makes it again with other columns",
       [&dftool](KeepTest& t) {
         ASSERT_EQ(storage::ISAMDeleteTable(t.Other(), "PARTS"), 0);
         t.db->Write("again.def",
                     "TABLE PARTS\nROOT parts\nNUMBER 1\nFIELD CODE ASCII 3\nFIELD QTY NUMERIC "
                     "4.0\nINDEX 1 CODE\n");
         t.db->Write("again.csv", "CODE,QTY\nzz,1\naa,2\nmm,3\n");
         int status = 0;
         const std::string dir = storage_test::Quote(t.db->path());
         storage_test::Run(dftool + " create " + dir + " " +
                               storage_test::Quote((*t.db / "again.def")) + " 2>&1 && " + dftool +
                               " import " + dir + " PARTS " +
                               storage_test::Quote((*t.db / "again.csv")) + " 2>&1",
                           &status);
         EXPECT_EQ(status, 0);
       },
       1,
       [](const std::vector<std::string>& lines) {
         EXPECT_EQ(lines, (std::vector<std::string>{"CODE,QTY 1:1A", "aa ,2", "mm ,3", "zz ,1"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ASSERT_NO_FATAL_FAILURE(Start({kParts}, {{"PARTS", PartsCsv(1, 60)}}));
    const std::vector<std::string> first = Statement(session, "PARTS");
    ASSERT_EQ(first.size(), 61u) << first[0];
    // The table stays open for the next statement.
    ASSERT_GT(Descriptors(db->path() + "/", "/parts.dat").open, 0);
    c.make(*this);
    c.check(Statement(session, "PARTS", c.index));
    EXPECT_EQ(Descriptors(db->path() + "/").gone, 0);
    storage::ISAMClose(other).IgnoreError();
    other = nullptr;
    storage::ISAMClose(session).IgnoreError();
    session = nullptr;
  }
}

// A table the session's open transaction changed stays locked to the
// transaction's end although its statement closed it: another process's
// DROP TABLE is refused until the commit, and goes through after it while
// the table is still kept.
TEST_F(KeepTest, AKeptTableTheOpenTransactionChangedStaysLockedToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(Start({kParts}, {{"PARTS", PartsCsv(1, 60)}}));
  IsamTable* t = nullptr;
  ASSERT_EQ(storage::ISAMOpenTable(session, "PARTS", nullptr, false, &t), 0);
  ASSERT_EQ(storage::ISAMBeginStatement(session, true), 0);
  ASSERT_EQ(storage::ISAMNextRecord(t), 0);
  ASSERT_EQ(storage::ISAMBeginChange(session, true), 0);
  ASSERT_EQ(storage::ISAMPutData(t, 2, 1 /* SQL_C_CHAR */, "washer", -3), 0);
  ASSERT_EQ(storage::ISAMUpdateRecord(t), 0);
  ASSERT_EQ(storage::ISAMEndChange(session), 0);
  ASSERT_EQ(storage::ISAMEndStatement(session, true), 0);
  ASSERT_EQ(storage::ISAMCloseTable(t), 0);
  ASSERT_TRUE(storage::ISAMTransactionOpen(session));
  EXPECT_EQ(storage::ISAMDeleteTable(Other(), "PARTS"), resources::ISAM_TABLE_IN_USE);
  ASSERT_EQ(storage::ISAMCommitTxn(session), 0);
  ASSERT_GT(Descriptors(db->path() + "/", "/parts.dat").open, 0);
  EXPECT_EQ(storage::ISAMDeleteTable(Other(), "PARTS"), 0);
  EXPECT_EQ(Statement(session, "PARTS")[0].substr(0, 5), "open ");
}

// A session keeps at most 16 tables: the least recently used closes first.
TEST_F(KeepTest, AtMostSixteenTablesAreKept) {
  std::vector<std::string> definitions;
  for (int i = 1; i <= 17; ++i)
    definitions.push_back("TABLE T" + std::to_string(i) + "\nROOT t" + std::to_string(i) +
                          "\nNUMBER " + std::to_string(i) + "\nFIELD ID NUMERIC 4.0\nINDEX 1 ID\n");
  ASSERT_NO_FATAL_FAILURE(Start(definitions, {}));
  const std::string dir = db->path() + "/";
  auto open = [&](int i) { return Descriptors(dir, "/t" + std::to_string(i) + ".dat").open > 0; };
  for (int i = 1; i <= 16; ++i) Statement(session, ("T" + std::to_string(i)).c_str());
  for (int i = 1; i <= 16; ++i) EXPECT_TRUE(open(i)) << i;
  Statement(session, "T1");  // used again: T2 is now the least recently used
  Statement(session, "T17");
  EXPECT_TRUE(open(1));
  EXPECT_FALSE(open(2));
  for (int i = 3; i <= 17; ++i) EXPECT_TRUE(open(i)) << i;
}

// The kept tables' page caches hold at most TableCacheMB: the least recently
// used closes first, and a table that alone holds more is not kept.
TEST_F(KeepTest, KeptTablesStayWithinTheMemoryLimit) {
  // Read whole, M1 and M2 hold about 0.6 MiB each, BIG twice as much.
  auto table = [](const char* name, int number, int records, std::string* csv) {
    *csv = "ID,TEXT\n";
    for (int i = 1; i <= records; ++i)
      *csv += std::to_string(i) + ",some text of record " + std::to_string(i) + "\n";
    return std::string("TABLE ") + name + "\nROOT " + name + "\nNUMBER " + std::to_string(number) +
           "\nMAXRECORDS 100000\nFIELD ID NUMERIC 6.0\nFIELD TEXT ASCII 40\n";
  };
  std::string m1, m2, big;
  const std::vector<std::string> definitions = {
      table("M1", 1, 15000, &m1), table("M2", 2, 15000, &m2), table("BIG", 3, 30000, &big)};
  storage_test::Keys().SetDriver("TableCacheMB", "1");
  ASSERT_NO_FATAL_FAILURE(Start(definitions, {{"M1", m1}, {"M2", m2}, {"BIG", big}}));
  const std::string dir = db->path() + "/";
  auto open = [&](const char* root) {
    return Descriptors(dir, std::string("/") + root + ".dat").open > 0;
  };
  EXPECT_EQ(Statement(session, "M1", 0).size(), 15001u);
  EXPECT_TRUE(open("M1"));
  EXPECT_EQ(Statement(session, "M2", 0).size(), 15001u);
  EXPECT_FALSE(open("M1"));
  EXPECT_TRUE(open("M2"));
  EXPECT_EQ(Statement(session, "BIG", 0).size(), 30001u);
  EXPECT_FALSE(open("BIG"));
  EXPECT_TRUE(open("M2"));
}

// Closing the session closes the files of every table it kept, while
// another session of the process goes on with the same engine.
TEST_F(KeepTest, ClosingTheSessionClosesEveryKeptTable) {
  ASSERT_NO_FATAL_FAILURE(Start({kParts}, {{"PARTS", PartsCsv(1, 60)}}));
  IsamSession* second = nullptr;
  ASSERT_EQ(storage_test::Open(db->path(), &second), 0);
  EXPECT_EQ(Statement(session, "PARTS").size(), 61u);
  EXPECT_EQ(Statement(session, "PARTS", 2).size(), 61u);
  ASSERT_GT(Descriptors(db->path() + "/", "/parts.dat").open, 0);
  ASSERT_EQ(storage::ISAMClose(session), 0);
  session = nullptr;
  EXPECT_EQ(Descriptors(db->path() + "/").open, 0);
  EXPECT_EQ(Statement(second, "PARTS").size(), 61u);
  ASSERT_EQ(storage::ISAMClose(second), 0);
  EXPECT_EQ(Descriptors(db->path() + "/").open, 0);
}

}  // namespace
