// Creating tables, appending records, rebuilding indexes and checking them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dfapi/writer/writer.h"
#include "tests/support/samples.h"

namespace dfapi::writer {
namespace {

using namespace resources;
namespace fs = std::filesystem;

// Exercises whole tables on disk: each test makes its own table in a temporary directory, changes
// it through the writer and then judges the result by the files' bytes, by the checker or by both.
// The usual path is Create, then Load, which appends rows and rebuilds the indexes, then Check.
// Tests of refused or cancelled work compare the files before and after, since a failed operation
// has to leave them as they were. Others put damage into the bytes directly and expect it to be
// named.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Reads a number stored low byte first. The casts to uint8_t keep bytes above 7F from turning
// negative where char is signed, and the top byte is widened first because shifting it by 24 as an
// int could overflow.
uint32_t U32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Holds the directory, the collation and the last error text. The helpers use EXPECT, so a failure
// inside them is recorded but does not stop the calling test; what they return can still be
// examined.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dfapi-writer-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    StandardCollation(&collation_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Creates a table from definition text.
  TableDefinition Create(const std::string& text) {
    TableDefinition def;
    std::string detail;
    EXPECT_EQ(ParseDefinition(text, &def, &detail), 0) << detail;
    EXPECT_EQ(CreateTable(dir_, &def, &detail), 0) << detail;
    return def;
  }

  // Appends rows given as field texts and rebuilds the indexes.
  MessageId Load(const std::string& root, const std::vector<std::vector<std::string>>& rows) {
    TableAppender app;
    std::string detail;
    MessageId rc = app.Open(dir_, root, &detail);
    EXPECT_EQ(rc, 0) << detail;
    // Leaves early when the table did not open, as there is no definition to encode by and nothing
    // to append to.
    if (rc) return rc;
    RecordEncoder enc(app.def());
    for (const auto& row : rows) {
      // Resets the record to empty values, so a row with fewer texts than fields can't inherit
      // anything from the row before.
      enc.Clear();
      for (size_t i = 0; i < row.size(); ++i)
        EXPECT_EQ(enc.SetField(static_cast<int>(i) + 1, row[i], &detail), 0) << detail;
      EXPECT_EQ(app.Append(enc.data(), &detail), 0) << detail;
    }
    EXPECT_EQ(app.Finish(&detail), 0) << detail;
    // Only the result of the rebuild is returned, with its message in detail_, so tests can expect
    // it to fail. The rows are already in the data file by then and stay there even when the
    // rebuild is refused.
    return RebuildIndexes(dir_, root, collation_, 0, nullptr, &detail_);
  }

  // Damage in records or indexes does not make CheckTable fail. It returns 0 and puts its findings
  // in the report, so callers must look at ok; a non-zero code means that the check could not be
  // carried out.
  CheckReport Check(const std::string& root) {
    CheckReport r;
    std::string detail;
    EXPECT_EQ(CheckTable(dir_, root, collation_, &r, &detail), 0) << detail;
    return r;
  }

  static std::string Problems(const CheckReport& r) {
    std::string s;
    for (const auto& p : r.problems) s += p + "\n";
    for (const auto& ix : r.indexes)
      for (const auto& p : ix.problems) s += "index " + std::to_string(ix.number) + ": " + p + "\n";
    return s;
  }

  std::string dir_;
  std::string detail_;
  Collation collation_;
};

const char kPeople[] =
    "TABLE PEOPLE\nROOT people\nDISPLAY People\nNUMBER 7\nMAXRECORDS 10000\n"
    "FIELD ID NUMERIC 6.0\nFIELD NAME ASCII 20\nFIELD BORN DATE\nFIELD PAY NUMERIC 8.2\n"
    "FIELD NOTE TEXT 64\n"
    "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\nINDEX 3 BORN DESC, ID\n";

TEST_F(TableTest, CreateWritesHeaderTagIndexesAndFileList) {
  TableDefinition def = Create(kPeople);
  const std::string dat = ReadFile(fs::path(dir_) / "people.dat");
  // The header takes 0xC00 bytes and records start right behind it. Even an empty table has one
  // record slot, so the file is longer than its header.
  ASSERT_EQ(dat.size(), 0xC00u + def.recordLength);  // header and the null record
  EXPECT_EQ(U32(dat, 0x00), 0u);
  EXPECT_EQ(U32(dat, 0x08), 0u);
  EXPECT_EQ(U32(dat, 0x0C), 10000u);
  // Both bytes are the format marker. A header with other values here is refused, as the test of
  // damaged headers shows.
  EXPECT_EQ(dat.substr(0x1C, 2), "\x1E\x1E");
  EXPECT_EQ(U16(dat, 0x98), def.recordsPerBlock);
  EXPECT_EQ(U16(dat, 0x9A), def.recordLength);
  EXPECT_EQ(def.recordLength, 102);  // 3+20+3+5+64 = 95 used, 5 per block
  EXPECT_EQ(def.recordsPerBlock, 5);
  EXPECT_EQ(dat[0xA5], 5);
  // Index 2: two segments, NAME (field 2) ignoring case, then ID.
  EXPECT_EQ(dat.substr(0xB0 + 34, 3), std::string("\x02\x02\x01", 3));
  // Each index has a slot of 34 bytes: the segment count, the field numbers, and from byte 17 one
  // flag byte per segment. Flag 2 means ignoring case and flag 1 means descending.
  EXPECT_EQ(dat[0xB0 + 34 + 17], 2);
  EXPECT_EQ(dat[0xB0 + 68 + 17], 1);  // index 3 BORN descending
  // The length is given explicitly so that the closing zero byte becomes part of the expected
  // string.
  EXPECT_EQ(dat.substr(0x2D0, 7), std::string("PEOPLE\0", 7));
  // Field 4 PAY (8.2): offset 27, no main index, 2 decimals stored halved, 5 bytes.
  EXPECT_EQ(dat.substr(0x2E0 + 3 * 8, 5), std::string("\x1B\x00\x01\x05\x01", 5));
  // Field 5 NOTE: text of 64 bytes = 4 units of 16.
  EXPECT_EQ(dat.substr(0x2E0 + 4 * 8 + 2, 3), std::string("\x00\x04\x05", 3));
  // The high half of this byte is the main index and the low half the decimals divided by two.
  // NAME gives 20 for index 2 and no decimals, while PAY above gives 01.
  EXPECT_EQ(dat[0x2E0 + 8 + 2], 0x20);  // NAME's main index is 2
  EXPECT_EQ(ReadFile(fs::path(dir_) / "people.tag"), "ID\r\nNAME\r\nBORN\r\nPAY\r\nNOTE\r\n");

  const std::string k1 = ReadFile(fs::path(dir_) / "people.k1");
  ASSERT_EQ(k1.size(), 1024u);
  // A block of 1024 bytes loses 4 to its head and 16 to the trailer, which leaves 1004 bytes free
  // in an empty root.
  EXPECT_EQ(U16(k1, 0), 1004);  // empty root
  EXPECT_EQ(k1[2], 0);
  // The trailer starts at 0x3F0 with the number of blocks in the file, here just the root.
  EXPECT_EQ(U32(k1, 0x3F0), 1u);
  EXPECT_EQ(U32(k1, 0x3F8), 1u);
  EXPECT_EQ(U16(k1, 0x3FC), 3);
  EXPECT_EQ(U16(k1, 0x3FE), 3);

  std::vector<FileListEntry> list;
  ASSERT_EQ(ReadFileList(dir_, &list, &detail_), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 7);
  EXPECT_EQ(list[0].root, "people");
  EXPECT_EQ(list[0].display, "People");
  EXPECT_EQ(list[0].logical, "PEOPLE");
  // The list has a fixed size of 4096 slots with 128 bytes each, however few tables it names.
  // Reading it returns only the slots in use.
  EXPECT_EQ(fs::file_size(fs::path(dir_) / "filelist.cfg"), 4096u * 128);

  DatInfo info;
  // The root is given in capitals although the file is people.dat, so the lookup has to ignore
  // case.
  ASSERT_EQ(ReadTableHeader(dir_, "PEOPLE", &info, &detail_), 0) << detail_;
  ASSERT_EQ(info.def.fields.size(), def.fields.size());
  for (size_t i = 0; i < def.fields.size(); ++i) {
    EXPECT_EQ(info.def.fields[i].name, def.fields[i].name);
    EXPECT_EQ(info.def.fields[i].type, def.fields[i].type);
    EXPECT_EQ(info.def.fields[i].length, def.fields[i].length);
    EXPECT_EQ(info.def.fields[i].decimals, def.fields[i].decimals);
    EXPECT_EQ(info.def.fields[i].offset, def.fields[i].offset);
  }
  ASSERT_EQ(info.def.indexes.size(), 3u);
  EXPECT_TRUE(info.def.indexes[2].segments[0].descending);
  EXPECT_TRUE(info.def.indexes[1].segments[0].uppercase);
  EXPECT_TRUE(Check("people").ok);
}

// The three refusals are an existing data file, a used file number, and a logical name that
// differs from PEOPLE only in case. Each must come before anything is written, so no other.dat may
// be left behind.
TEST_F(TableTest, CreateRefusesClashesAndKeepsTheFileList) {
  Create(kPeople);
  const struct {
    const char* text;
    MessageId rc;
  } cases[] = {
      {"TABLE OTHER\nROOT people\nFIELD A ASCII 1\n", DFERR_CANT_CREATE_DATAFILE},
      {"TABLE OTHER\nROOT other\nNUMBER 7\nFIELD A ASCII 1\n", DFERR_WORK_FILE_NUMBER_IN_USE},
      {"TABLE people\nROOT other\nFIELD A ASCII 1\n", DFERR_WORK_FILE_NUMBER_IN_USE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TableDefinition def;
    ASSERT_EQ(ParseDefinition(c.text, &def, &detail_), 0) << detail_;
    EXPECT_EQ(CreateTable(dir_, &def, &detail_), c.rc);
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "other.dat"));
  }
  // A table without a number takes the first free one.
  TableDefinition def;
  ASSERT_EQ(ParseDefinition("TABLE OTHER\nFIELD A ASCII 1\n", &def, &detail_), 0);
  ASSERT_EQ(CreateTable(dir_, &def, &detail_), 0) << detail_;
  // Only number 7 is taken, so the search for a free number ends at 1.
  EXPECT_EQ(def.fileNumber, 1);
  std::vector<FileListEntry> list;
  ASSERT_EQ(ReadFileList(dir_, &list, &detail_), 0);
  EXPECT_EQ(list.size(), 2u);
}

// Trees of every shape: empty, one entry, a full root, one past it (two
// levels of blocks needed), and thousands of records across many leaves.
TEST_F(TableTest, RebuiltIndexesPassTheCheckForEveryTreeShape) {
  // An entry is a 3-byte key plus a 3-byte pointer, and the root has 1004 bytes for entries, so it
  // holds 167. The next size, 168, no longer fits one block.
  const int rootCap = (1024 - 4 - 16) / (3 + 3);  // entries of a 3-byte key in the root
  for (int n : {0, 1, rootCap, rootCap + 1, 5000}) {
    SCOPED_TRACE(n);
    const std::string root = "t" + std::to_string(n);
    Create("TABLE " + root + "\nMAXRECORDS " + std::to_string(n < 100 ? 200 : 10000) +
           "\nFIELD ID NUMERIC 6.0\nFIELD NAME ASCII 12\nFIELD D DATE\n"
           "INDEX 1 ID\nINDEX 2 NAME, ID\nINDEX 3 D DESC, ID\n");
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < n; ++i) {
      // 7919 has no common factor with 800000, so no ID repeats within the rows. The values climb
      // and wrap, for instance from 799819 at row 101 to 7738 at row 102, which forces a real
      // sort.
      const int id = (i * 7919) % 800000;  // not in insertion order
      char date[16];
      std::snprintf(date, sizeof date, "20%02d-%02d-%02d", i % 30, i % 12 + 1, i % 28 + 1);
      // Every fifth date is empty and names count downwards, so the three indexes need three
      // different orders.
      rows.push_back({std::to_string(id), "n" + std::to_string(n - i), i % 5 ? date : ""});
    }
    ASSERT_EQ(Load(root, rows), 0) << detail_;
    CheckReport r = Check(root);
    EXPECT_TRUE(r.ok) << Problems(r);
    EXPECT_EQ(r.live, static_cast<uint32_t>(n));
    ASSERT_EQ(r.indexes.size(), 3u);
    for (const auto& ix : r.indexes) {
      EXPECT_EQ(ix.entries, static_cast<uint32_t>(n));
      // The depth follows from the key length and MAXRECORDS, not from the rows loaded, so an
      // empty table has as many levels as one with a single row. The key lengths are 3 for ID, 12
      // + 3 for NAME with ID, and 3 + 3 for D with ID.
      EXPECT_EQ(ix.levels, IndexLevels(ix.number == 1   ? 3
                                       : ix.number == 2 ? 15
                                                        : 6,
                                       n < 100 ? 200 : 10000));
    }
    // Record order of index 1 is ascending ID.
    std::vector<uint32_t> order;
    ASSERT_EQ(RecordOrder(dir_, root, 1, &order, &detail_), 0) << detail_;
    ASSERT_EQ(order.size(), static_cast<size_t>(n));
    for (size_t i = 1; i < order.size(); ++i)
      EXPECT_LT((order[i - 1] - 1) * 7919 % 800000, (order[i] - 1) * 7919 % 800000);
  }
}

// One date per year from 1000 to 1999 gives a thousand distinct 3-byte keys. A leaf has no
// trailer, so it could hold 1020 / 6 = 170 entries.
TEST_F(TableTest, LeavesAreFilledToEightyPercent) {
  Create("TABLE T\nFIELD D DATE\nINDEX 1 D\n");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 1000; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-01-01", 1000 + i);
    rows.push_back({date});
  }
  ASSERT_EQ(Load("t", rows), 0) << detail_;
  const std::string k1 = ReadFile(fs::path(dir_) / "t.k1");
  // Leaves follow the interior blocks; every leaf but the last holds 136
  // entries (80 % of 170), as DataFlex's own reindex does.
  const uint32_t blocks = U32(k1, 0x3F0);
  ASSERT_EQ(k1.size(), blocks * 1024u);
  // Rounds up: 1000 entries at 136 per leaf need 8 leaves.
  const uint32_t leaves = (1000 + 135) / 136;
  for (uint32_t b = blocks - leaves; b + 1 < blocks; ++b)
    EXPECT_EQ(static_cast<uint8_t>(k1[b * 1024 + 2]), 136) << "block " << b;
  // The last leaf takes what is left, 1000 - 7 * 136 = 48 entries.
  EXPECT_EQ(static_cast<uint8_t>(k1[(blocks - 1) * 1024 + 2]), 1000 - 136 * (leaves - 1));
}

// The third row repeats only the name, so index 1 could be built while index 2 can't. Files may be
// replaced only once every index has succeeded, otherwise index 1 would list record 3 and index 2
// would not.
TEST_F(TableTest, DuplicateKeysAreRefusedAndLeaveTheIndexesAlone) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 8\nINDEX 1 ID\nINDEX 2 NAME\n");
  ASSERT_EQ(Load("t", {{"1", "a"}, {"2", "b"}}), 0) << detail_;
  const std::string k1 = ReadFile(fs::path(dir_) / "t.k1");
  const std::string k2 = ReadFile(fs::path(dir_) / "t.k2");
  EXPECT_EQ(Load("t", {{"3", "a"}}), DFERR_DUPLICATE_REC);
  EXPECT_NE(detail_.find("index 2: records 1 and 3"), std::string::npos) << detail_;
  EXPECT_EQ(ReadFile(fs::path(dir_) / "t.k1"), k1);  // index 1 was fine but is not replaced
  EXPECT_EQ(ReadFile(fs::path(dir_) / "t.k2"), k2);
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "t.k1.tmp"));
}

// Rollback has to work both before and after Finish. Comparing the whole file covers the header
// counts and the file size as well as the records.
TEST_F(TableTest, RollbackRestoresTheDataFile) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nINDEX 1 ID\n");
  ASSERT_EQ(Load("t", {{"1"}, {"2"}}), 0) << detail_;
  const std::string before = ReadFile(fs::path(dir_) / "t.dat");
  // The appender is destroyed at the end of each pass, which frees the table for the Open of the
  // next one.
  for (bool finished : {false, true}) {
    TableAppender app;
    ASSERT_EQ(app.Open(dir_, "t", &detail_), 0) << detail_;
    TableAppender second;  // the table is locked while one appender has it
    EXPECT_EQ(second.Open(dir_, "t", &detail_), DFERR_CANT_OPEN_AS_EXCLUSIVE);
    // The record stays empty, so all hundred appended records are equal. That is allowed here
    // because uniqueness is tested only when indexes are built.
    RecordEncoder enc(app.def());
    for (int i = 0; i < 100; ++i) ASSERT_EQ(app.Append(enc.data(), &detail_), 0);
    if (finished) {
      ASSERT_EQ(app.Finish(&detail_), 0);
    }
    ASSERT_EQ(app.Rollback(&detail_), 0) << detail_;
    EXPECT_EQ(ReadFile(fs::path(dir_) / "t.dat"), before);
  }
}

// MAXRECORDS is a hard limit for appending: two records fit and the third is refused at Append,
// before Finish.
TEST_F(TableTest, TableFullIsRefused) {
  Create("TABLE T\nMAXRECORDS 2\nFIELD ID NUMERIC 4.0\n");
  TableAppender app;
  ASSERT_EQ(app.Open(dir_, "t", &detail_), 0);
  RecordEncoder enc(app.def());
  EXPECT_EQ(app.Append(enc.data(), &detail_), 0);
  EXPECT_EQ(app.Append(enc.data(), &detail_), 0);
  EXPECT_EQ(app.Append(enc.data(), &detail_), DFERR_MAX_REC_LESS_THAN_TOTAL);
}

// Each damage is found and blamed on the right place.
TEST_F(TableTest, CheckFindsDamage) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 8\nINDEX 1 ID\nINDEX 2 NAME, ID\n");
  std::vector<std::vector<std::string>> rows;
  for (int i = 1; i <= 300; ++i) rows.push_back({std::to_string(i), "x" + std::to_string(i)});
  ASSERT_EQ(Load("t", rows), 0) << detail_;
  const fs::path dat = fs::path(dir_) / "t.dat", k2 = fs::path(dir_) / "t.k2";
  const std::string goodDat = ReadFile(dat), goodK2 = ReadFile(k2);
  TableDefinition def;
  ASSERT_EQ(ParseDefinition("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 8\n", &def, &detail_),
            0);
  // Only the field layout matters for the position of a record, so the definition is parsed
  // without its indexes. ID fills the first two bytes of the record and NAME starts at rec5 + 2.
  const uint64_t rec5 = RecordPosition(def, 5);
  // Each damage function gets copies of both files and changes one thing. For the live count one
  // byte is enough, since 300 and 299 differ only in their low byte. In the index file, byte 2 of
  // a block is its entry count and the first two bytes are its free space; the first child pointer
  // follows the 10-byte key behind the 4-byte head.
  const struct {
    const char* what;
    int index;  // 0 = table level
    const char* problem;
    std::function<void(std::string* dat, std::string* k2)> damage;
  } cases[] = {
      {"renamed record", 2, "record 5: key in the index differs",
       [&](std::string* d, std::string*) { (*d)[rec5 + 2] = 'Q'; }},
      {"bad numeric", 0, "record 5: field ID holds no valid value",
       [&](std::string* d, std::string*) { (*d)[rec5] = static_cast<char>(0xFF); }},
      {"live count", 0, "header counts 299 records",
       [&](std::string* d, std::string*) { (*d)[8] = static_cast<char>(299 & 0xFF); }},
      {"record dropped", 2, "1 live record(s) missing",
       [&](std::string*, std::string* k) {
         // Last leaf: forget its last entry.
         const size_t last = k->size() - 1024;
         (*k)[last + 2] = static_cast<char>((*k)[last + 2] - 1);
         // The free space has to grow by the 13 bytes of the dropped entry. Otherwise the block
         // would contradict its own count and the check could report that and not the missing
         // record.
         const uint16_t free = U16(*k, last) + 13;  // one 10-byte key + pointer
         (*k)[last] = static_cast<char>(free & 0xFF);
         (*k)[last + 1] = static_cast<char>(free >> 8);
       }},
      {"child out of range", 2, "outside the file",
       [&](std::string*, std::string* k) { (*k)[4 + 11] = 0x7F; }},
      {"truncated", 2, "not a whole number of 1024-byte blocks",
       [&](std::string*, std::string* k) { k->resize(k->size() - 100); }},
      {"trailer", 2, "trailer gives",
       [&](std::string*, std::string* k) { (*k)[0x3F0] = static_cast<char>((*k)[0x3F0] + 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the good files, so damages don't add up and a finding belongs to one
    // change.
    std::string d = goodDat, k = goodK2;
    c.damage(&d, &k);
    WriteFile(dat, d);
    WriteFile(k2, k);
    CheckReport r = Check("t");
    EXPECT_FALSE(r.ok);
    // Indexes 1 and 2 are both present, so number minus one is the position in the report.
    const std::vector<std::string>& problems =
        c.index ? r.indexes[c.index - 1].problems : r.problems;
    bool found = false;
    for (const auto& p : problems) found = found || p.find(c.problem) != std::string::npos;
    EXPECT_TRUE(found) << Problems(r);
    if (c.index) {
      EXPECT_TRUE(r.indexes[0].ok) << "index 1 was not damaged";
    }
  }
  WriteFile(dat, goodDat);
  WriteFile(k2, goodK2);
  // With the original bytes back in place the table passes again, which ties the failures above to
  // the damage and not to the way the table was loaded.
  EXPECT_TRUE(Check("t").ok);
}

// Indexes added to and removed from a loaded table; a record-number segment
// makes an index on repeated values unique.
TEST_F(TableTest, IndexesAreDefinedAndDropped) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD CITY ASCII 8\nINDEX 1 ID\n");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 400; ++i)
    rows.push_back({std::to_string(1000 - i), i % 3 ? "Leeds" : "York"});
  ASSERT_EQ(Load("t", rows), 0) << detail_;

  IndexDefinition byCity;
  byCity.number = 3;
  // Field 0 stands for the record number. City names repeat, so without this second segment the
  // index would be refused for duplicate keys.
  byCity.segments = {{2, false, true}, {0, true, false}};  // CITY UPPER, RECNUM DESC
  ASSERT_EQ(DefineIndex(dir_, "t", byCity, collation_, nullptr, &detail_), 0) << detail_;
  CheckReport r = Check("t");
  EXPECT_TRUE(r.ok) << Problems(r);
  ASSERT_EQ(r.indexes.size(), 2u);
  // Number 3 is defined while 2 stays unused. Index numbers may have gaps, so a position in the
  // list must not be taken for a number.
  EXPECT_EQ(r.indexes[1].number, 3);
  EXPECT_EQ(r.indexes[1].entries, 400u);
  DatInfo info;
  ASSERT_EQ(ReadTableHeader(dir_, "t", &info, &detail_), 0);
  EXPECT_EQ(info.def.fields[1].mainIndex, 3);
  std::vector<uint32_t> order;
  ASSERT_EQ(RecordOrder(dir_, "t", 3, &order, &detail_), 0);
  ASSERT_EQ(order.size(), 400u);
  // Row i becomes record i + 1, and every third row from 0 on is York. The last row is York too,
  // so the highest Leeds record is 399 and not 400.
  EXPECT_EQ(order.front(), 399u);  // LEEDS first, highest record number first
  EXPECT_EQ(order.back(), 1u);     // YORK last, lowest record number last

  // In turn: number 3 is already defined, CITY alone has duplicates, the table has no field 9, and
  // 16 lies beyond the highest index number, 15.
  const struct {
    IndexDefinition ix;
    MessageId rc;
  } refused[] = {
      {{3, false, {{1, false, false}}}, DFERR_INDEX_SPECIFIED_TWICE},
      {{4, false, {{2, false, false}}}, DFERR_DUPLICATE_REC},  // CITY alone repeats
      {{4, false, {{9, false, false}}}, DFERR_CANT_FIND_FIELD},
      {{16, false, {{1, false, false}}}, DFERR_INVALID_INDEXNUMBER},
  };
  const std::string header = ReadFile(fs::path(dir_) / "t.dat").substr(0, 0xC00);
  for (const auto& c : refused) {
    SCOPED_TRACE(c.ix.number);
    EXPECT_EQ(DefineIndex(dir_, "t", c.ix, collation_, nullptr, &detail_), c.rc) << detail_;
    // The header must stay byte for byte the same, even when the refusal comes only after keys
    // were built, as for the repeated cities.
    EXPECT_EQ(ReadFile(fs::path(dir_) / "t.dat").substr(0, 0xC00), header);
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "t.k4"));

  ASSERT_EQ(DropIndex(dir_, "t", 3, &detail_), 0) << detail_;
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "t.k3"));
  ASSERT_EQ(ReadTableHeader(dir_, "t", &info, &detail_), 0);
  EXPECT_EQ(info.def.indexes.size(), 1u);
  // Index 3 was the only one with CITY, so dropping it also has to clear the field's main index in
  // the header.
  EXPECT_EQ(info.def.fields[1].mainIndex, 0);
  EXPECT_EQ(DropIndex(dir_, "t", 3, &detail_), DFERR_INVALID_INDEXNUMBER);
  EXPECT_TRUE(Check("t").ok);
}

TEST_F(TableTest, CancelledRebuildLeavesTheIndexes) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nINDEX 1 ID\n");
  ASSERT_EQ(Load("t", {{"1"}, {"2"}}), 0) << detail_;
  const std::string k1 = ReadFile(fs::path(dir_) / "t.k1");
  int calls = 0;
  EXPECT_EQ(RebuildIndexes(
                dir_, "t", collation_, 0,
                [&](const char*, uint64_t, uint64_t) { return ++calls > 1; }, &detail_),
            DFERR_OPERATION_ABORTED);
  EXPECT_EQ(ReadFile(fs::path(dir_) / "t.k1"), k1);
  // Temporary index files have to be removed on cancelling too, not only after an error.
  EXPECT_FALSE(fs::exists(fs::path(dir_) / "t.k1.tmp"));
}

TEST_F(TableTest, StructureChangesAreRefusedUnderHeaderIntegrity) {
  const fs::path samples = test_support::SamplesDir();
  if (samples.empty())
    GTEST_SKIP() << "no DataFlex samples (looked in " << test_support::SamplesLookedAt() << ")";
  for (const char* f : {"Customer.dat", "Customer.k1", "Customer.tag"}) {
    fs::copy_file(samples / "projectbilling-customer" / f, fs::path(dir_) / f);
    // The samples may be read-only and a copy keeps that mode. Write permission is added so that
    // the refusal below comes from the header and not from the file system.
    fs::permissions(fs::path(dir_) / f, fs::perms::owner_write, fs::perm_options::add);
  }
  IndexDefinition ix{7, false, {{1, false, false}}};
  EXPECT_EQ(DefineIndex(dir_, "Customer", ix, collation_, nullptr, &detail_),
            DFERR_DATA_FILE_NOT_COMPATIBLE);
  EXPECT_NE(detail_.find("header-integrity"), std::string::npos) << detail_;
  EXPECT_EQ(DropIndex(dir_, "Customer", 1, &detail_), DFERR_DATA_FILE_NOT_COMPATIBLE);
  EXPECT_TRUE(fs::exists(fs::path(dir_) / "Customer.k1"));
}

// Damaged headers are refused with the reason, before anything reads records.
TEST_F(TableTest, DamagedHeadersAreRefused) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 200\nINDEX 1 ID\n");
  const fs::path dat = fs::path(dir_) / "t.dat";
  const std::string good = ReadFile(dat);
  // The field offset case sets 240, which together with the 200 bytes of NAME runs past the
  // 256-byte record. The blocking case claims five such records in 512 bytes. Zero bytes need an
  // explicit length, since a plain literal ends at the first one.
  const struct {
    const char* what;
    size_t at;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"marker", 0x1C, "\x1F\x1F", "format marker"},
      {"record length", 0x9A, std::string("\0\0", 2), "record length"},
      {"blocking", 0x98, "\x05", "512-byte block"},
      {"field type", 0x2E0 + 4, "\x09", "unknown type 9"},
      {"field offset", 0x2E0 + 8, "\xF0", "outside the record"},
      {"segment field", 0xB0 + 1, "\x07", "missing field 7"},
      // Sixteen segments on the 200-byte field: a 3,200-byte key.
      {"key length", 0xB0, "\x10\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02\x02",
       "longer than 256"},
      {"highest record", 0x00, "\xFF\x00\x01", "shorter than its highest record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string d = good;
    // The replaced part and the new bytes have the same length, so nothing behind them moves.
    d.replace(c.at, c.bytes.size(), c.bytes);
    WriteFile(dat, d);
    CheckReport r;
    // A bad header makes CheckTable itself fail, unlike damaged records or keys, because without a
    // valid layout there is nothing to check against.
    EXPECT_EQ(CheckTable(dir_, "t", collation_, &r, &detail_), DFERR_DATA_FILE_NOT_COMPATIBLE);
    EXPECT_NE(detail_.find(c.reason), std::string::npos) << detail_;
  }
}

// A compressed table is described like any other, but its records are
// neither appended to nor read.
TEST_F(TableTest, CompressedTablesAreDescribedButNotWritten) {
  Create("TABLE T\nFIELD ID NUMERIC 4.0\nFIELD NAME ASCII 20\nINDEX 1 ID\n");
  ASSERT_EQ(Load("t", {{"1", "a"}}), 0) << detail_;
  const fs::path dat = fs::path(dir_) / "t.dat";
  std::string d = ReadFile(dat);
  d[0x1F] = 2;  // standard compression
  WriteFile(dat, d);
  DatInfo info;
  ASSERT_EQ(ReadTableHeader(dir_, "t", &info, &detail_), 0) << detail_;
  EXPECT_EQ(info.compression, 2);
  EXPECT_EQ(info.def.fields[1].name, "NAME");
  EXPECT_EQ(info.def.indexes.size(), 1u);
  TableAppender app;
  EXPECT_EQ(app.Open(dir_, "t", &detail_), DFERR_DATA_FILE_NOT_COMPATIBLE);
  CheckReport r;
  EXPECT_EQ(CheckTable(dir_, "t", collation_, &r, &detail_), DFERR_DATA_FILE_NOT_COMPATIBLE);
  EXPECT_NE(detail_.find("compressed"), std::string::npos) << detail_;
  // The file still equals the changed copy, so neither the refused Open nor the check has written
  // to it.
  EXPECT_EQ(ReadFile(dat), d);
}

// Rebuilding the indexes of tables made by DataFlex gives the same entries in
// the same order, and the rebuilt files pass the check.
TEST_F(TableTest, RebuildingSampleIndexesKeepsTheirOrder) {
  const fs::path samples = test_support::SamplesDir();
  if (samples.empty())
    GTEST_SKIP() << "no DataFlex samples (looked in " << test_support::SamplesLookedAt() << ")";
  const struct {
    const char* folder;
    const char* root;
  } tables[] = {{"projectbilling-customer", "Customer"},
                {"cardealership-df20", "cars"},
                {"cardealership-df20", "WebAppServerProps"},
                {"carrental-df19", "rentalcards"}};
  for (const auto& t : tables) {
    SCOPED_TRACE(t.root);
    // The directory is emptied for each table, because two of them come from the same folder and
    // copying its files again would fail on the existing ones.
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& e : fs::directory_iterator(samples / t.folder))
      if (e.is_regular_file()) {
        fs::copy_file(e.path(), fs::path(dir_) / e.path().filename());
        fs::permissions(fs::path(dir_) / e.path().filename(), fs::perms::owner_write,
                        fs::perm_options::add);
      }
    DatInfo info;
    ASSERT_EQ(ReadTableHeader(dir_, t.root, &info, &detail_), 0) << detail_;
    std::vector<std::vector<uint32_t>> before;
    for (const auto& ix : info.def.indexes) {
      // An empty list is added before the call so that the orders stay in step with the indexes,
      // which lets before[i] be compared with index i below.
      before.emplace_back();
      ASSERT_EQ(RecordOrder(dir_, t.root, ix.number, &before.back(), &detail_), 0) << detail_;
    }
    ASSERT_EQ(RebuildIndexes(dir_, t.root, collation_, 0, nullptr, &detail_), 0) << detail_;
    for (size_t i = 0; i < info.def.indexes.size(); ++i) {
      std::vector<uint32_t> after;
      ASSERT_EQ(RecordOrder(dir_, t.root, info.def.indexes[i].number, &after, &detail_), 0);
      EXPECT_EQ(after, before[i]) << "index " << int(info.def.indexes[i].number);
    }
    CheckReport r = Check(t.root);
    EXPECT_TRUE(r.ok) << Problems(r);
  }
}

// Keys sorted in many runs on a temporary file and merged give the same
// index files as keys sorted in memory, and duplicates across runs are found.
TEST_F(TableTest, IndexesSortedInRunsMatchThoseSortedInMemory) {
  // Multiplying by 7919 modulo 5000 gives each ID from 1 to 5000 exactly once. Names repeat after
  // 997 rows, so index 2 needs ID as its last segment.
  Create("TABLE T\nFIELD ID NUMERIC 6.0\nFIELD NAME ASCII 12\nINDEX 1 ID\nINDEX 2 NAME, ID\n");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 5000; ++i)  // ids and names in an order of their own
    rows.push_back({std::to_string((i * 7919) % 5000 + 1), "n" + std::to_string((i * 31) % 997)});
  ASSERT_EQ(Load("t", rows), 0) << detail_;
  auto read = [&](int k) {
    std::ifstream in(dir_ + "/t.k" + std::to_string(k), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string inMemory[2] = {read(1), read(2)};
  SetSortMemory(1);  // runs of 1,024 keys: five runs
  EXPECT_EQ(RebuildIndexes(dir_, "t", collation_, 0, nullptr, &detail_), 0) << detail_;
  // The files are compared byte for byte, so the merge must give the same blocks and fill as the
  // sort in memory, and not merely the same order.
  EXPECT_EQ(read(1), inMemory[0]);
  EXPECT_EQ(read(2), inMemory[1]);
  EXPECT_TRUE(Check("t").ok) << Problems(Check("t"));
  // A duplicate whose halves land in different runs.
  rows.push_back({"4999", "n1"});
  // The rows already use ID 4999 once, and table U is indexed by ID alone, so the added row has to
  // make the rebuild fail.
  Create("TABLE U\nFIELD ID NUMERIC 6.0\nFIELD NAME ASCII 12\nINDEX 1 ID\n");
  EXPECT_EQ(Load("u", rows), DFERR_DUPLICATE_REC);
  EXPECT_NE(detail_.find("have the same key"), std::string::npos) << detail_;
  // The setting outlasts the test, so it is put back for those that follow. The checks since the
  // first call are all EXPECT, because an ASSERT could return before reaching this line.
  SetSortMemory(0);
}

// The writer creates exactly the NUMERIC definitions the engine reads back.
TEST_F(TableTest, NumericDefinitionsTheWriterMakesAreReadBack) {
  const struct {
    const char* size;
    bool valid;
  } cases[] = {
      {"0.8", false}, {"0.2", false},  {"2.0", true},   {"2.8", true},  {"14.8", true},
      {"14.0", true}, {"16.0", false}, {"4.10", false}, {"3.2", false}, {"4.3", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Every case gets its own root, so an accepted table does not clash with the one before it.
    const std::string root = "n" + std::to_string(++n);
    TableDefinition def;
    std::string detail;
    const MessageId rc =
        ParseDefinition("TABLE " + root + "\nFIELD A NUMERIC " + c.size + "\n", &def, &detail);
    EXPECT_EQ(rc == 0, c.valid) << detail;
    if (rc != 0) {
      EXPECT_NE(detail.find("line 2: NUMERIC"), std::string::npos) << detail;
      continue;
    }
    ASSERT_EQ(CreateTable(dir_, &def, &detail), 0) << detail;
    DatInfo info;
    EXPECT_EQ(ReadTableHeader(dir_, root, &info, &detail), 0) << detail;
  }
  // Definitions built in code meet the same rule.
  TableDefinition def;
  def.logicalName = def.rootName = "edge";
  // Four bytes hold eight digits and all eight are decimals, which is the refused size 0.8 again.
  // LayoutTable has to catch it, since no definition text is parsed here.
  def.fields = {{"A", kNumeric, 4, 8}};
  std::string detail;
  EXPECT_EQ(LayoutTable(&def, &detail), DFERR_BAD_DEF_FILE);
  EXPECT_NE(detail.find("NUMERIC field A: needs at least 2 digits"), std::string::npos) << detail;
}

}  // namespace
}  // namespace dfapi::writer
