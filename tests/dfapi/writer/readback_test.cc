// Tables made by the writer read back through the record engine's C face:
// the same definition, the same values, and the index orders the writer
// built.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dfapi/dfapi.h"
#include "dfapi/writer/writer.h"

namespace dfapi::writer {
namespace {

namespace fs = std::filesystem;

// Numeric text without padding, sign of zero, or trailing fraction zeros.
std::string Number(std::string s) {
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (!s.empty() && s.front() == '+') s.erase(0, 1);
  // Zeros are cut from the end only when there is a point, otherwise 10 would turn into 1. The
  // point itself stops the loop.
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  bool neg = !s.empty() && s.front() == '-';
  // The sign comes off before leading zeros are cut and goes back on at the end, so -0042.50
  // becomes -42.5.
  if (neg) s.erase(0, 1);
  while (s.size() > 1 && s.front() == '0' && s[1] != '.') s.erase(0, 1);
  // Returning here drops the sign of a negative zero. The text can be empty at this point, for
  // example after .00 has lost its zeros and its point.
  if (s.empty() || s == "0") return "0";
  if (s.front() == '.') s.insert(0, "0");
  return neg ? "-" + s : s;
}

// The indexes mix ascending, descending and case-blind segments, and each ends in or consists of
// ID, which is unique in the rows, so no two keys are equal. The rows also reach the limits of the
// numeric fields: 899999 is the highest value of a 6.0 field, and -999999999.99 the lowest of a
// 10.2 field.
const char kDefinition[] =
    "TABLE KINDS\nROOT kinds\nNUMBER 3\n"
    "FIELD ID NUMERIC 6.0\nFIELD NAME ASCII 16\nFIELD BORN DATE\nFIELD PAY NUMERIC 10.2\n"
    "FIELD RATE NUMERIC 4.8\nFIELD NOTE TEXT 64\n"
    "INDEX 1 ID\nINDEX 2 NAME UPPER, ID\nINDEX 3 BORN DESC, PAY, ID\nINDEX 4 PAY DESC, ID\n";

// ID, NAME, BORN, PAY, RATE, NOTE
const std::vector<std::vector<std::string>> kRows = {
    {"7", "delta", "2010-01-31", "-123.45", "0.5", "first line\r\nsecond"},
    {"3", "Alpha", "", "0", "-0.00000001", ""},
    {"899999", "alpha", "1900-01-01", "8999999999.99", "1234.56789012", "x"},
    {"12", "Beta", "2000-01-01", "-999999999.99", "0", "  spaced  "},
    {"5", "beta", "2010-01-31", "42", "-999.99999999", "b"},
    {"1", "", "1752-09-14", "0.01", "1", "last"},
};

// Every test gets its own directory with a table made entirely by the writer and then opened by
// the engine. SetUp runs in a fixed order: create the table, append the rows, finish and close,
// build the indexes, and only then start the engine on the result.
class ReadbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/dfreadback-XXXXXX";
    // mkdtemp replaces the X characters inside the string itself, so the string holds the real
    // directory name only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    TableDefinition def;
    ASSERT_EQ(ParseDefinition(kDefinition, &def, &detail_), 0) << detail_;
    ASSERT_EQ(CreateTable(dir_, &def, &detail_), 0) << detail_;
    TableAppender app;
    ASSERT_EQ(app.Open(dir_, "kinds", &detail_), 0) << detail_;
    RecordEncoder enc(app.def());
    for (const auto& row : kRows) {
      enc.Clear();
      for (size_t i = 0; i < row.size(); ++i)
        ASSERT_EQ(enc.SetField(static_cast<int>(i) + 1, row[i], &detail_), 0) << detail_;
      ASSERT_EQ(app.Append(enc.data(), &detail_), 0) << detail_;
    }
    ASSERT_EQ(app.Finish(&detail_), 0) << detail_;
    // The appender lives until SetUp returns, so without an explicit close it would still hold the
    // table when the engine opens it below.
    ASSERT_EQ(app.Close(&detail_), 0);
    Collation c;
    StandardCollation(&c);
    // Index number 0 stands for all indexes of the table, and the null argument means that no
    // progress callback is given.
    ASSERT_EQ(RebuildIndexes(dir_, "kinds", c, 0, nullptr, &detail_), 0) << detail_;

    ASSERT_EQ(dfInitialize("", dir_.c_str()), 0u);
    ASSERT_EQ(dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir_.c_str()), 0);
    // The dates read back under this setting are year first, which is what the value test compares
    // once the separators are made equal.
    ASSERT_EQ(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT, 2), 0);
    ASSERT_EQ(dfFileOpen("KINDS", 0, &file_), 0) << Errors();
  }
  void TearDown() override {
    dfDeinitialize();
    fs::remove_all(dir_);
  }

  // Each dfErrorGet call takes one error off the queue, so this empties it and a later call
  // reports only newer errors.
  static std::string Errors() {
    std::string s;
    int n = 0;
    char text[512];
    while (dfErrorGet(&n, text, sizeof text)) s += std::to_string(n) + " " + text + "\n";
    return s;
  }

  std::string Field(int field) {
    std::vector<char> buf(65537);
    unsigned n = dfFieldGetString(file_, field, buf.data(), 0, static_cast<long>(buf.size()));
    // 0xFFFF is the failure result and not a length. The text is built from the returned count, so
    // blanks at its end survive.
    EXPECT_NE(n, 0xFFFFu) << Errors();
    return n == 0xFFFF ? "" : std::string(buf.data(), n);
  }

  // Record numbers in the order of an index, as the engine finds them.
  std::vector<uint32_t> EngineOrder(int index) {
    std::vector<uint32_t> order;
    dfFileClear(file_);
    // The cleared buffer and the GE find give the first record of the index, including one whose
    // key equals the empty buffer's. From then on GT moves on from the record just found, until a
    // find fails.
    for (int mode = DF_FIND_GE; dfRecordFind(file_, index, mode) == 0; mode = DF_FIND_GT) {
      order.push_back(
          static_cast<uint32_t>(dfAttributeGetNumeric(file_, 0, 0, DF_ATTR_CURRENT_RECORD)));
      // Ends the loop one record past the expected number, so an order that never ends shows up as
      // a wrong result and not as a hang.
      if (order.size() > kRows.size()) break;
    }
    int n = 0;
    // The loop above normally ends on a failed find. Whatever that queued is dropped, so it does
    // not appear in the Errors text of a later assertion.
    while (dfErrorGet(&n, nullptr, 0)) {
    }
    return order;
  }

  std::string dir_, detail_;
  int file_ = 0;
};

// The expected values come from parsing the same text again, so layout figures such as offsets are
// compared with the engine's without being written out here. The engine counts fields and segments
// from 1, the vectors from 0.
TEST_F(ReadbackTest, DefinitionReadsBack) {
  TableDefinition def;
  ASSERT_EQ(ParseDefinition(kDefinition, &def, &detail_), 0);
  EXPECT_EQ(file_, 3);
  EXPECT_EQ(dfAttributeGetNumeric(file_, 0, 0, DF_ATTR_RECORD_COUNT),
            static_cast<long>(kRows.size()));
  EXPECT_EQ(dfAttributeGetNumeric(file_, 0, 0, DF_ATTR_RECORD_LENGTH), def.recordLength);
  ASSERT_EQ(dfAttributeGetNumeric(file_, 0, 0, DF_ATTR_FIELD_COUNT), 6);
  for (int f = 1; f <= 6; ++f) {
    SCOPED_TRACE(f);
    const FieldDefinition& fs = def.fields[f - 1];
    char name[64];
    ASSERT_EQ(dfAttributeGetString(file_, f, 0, DF_ATTR_FIELD_NAME, name, sizeof name), 0);
    EXPECT_EQ(name, fs.name);
    EXPECT_EQ(dfAttributeGetNumeric(file_, f, 0, DF_ATTR_FIELD_TYPE), fs.type);
    EXPECT_EQ(dfAttributeGetNumeric(file_, f, 0, DF_ATTR_FIELD_OFFSET), fs.offset);
    if (fs.type == kNumeric) {
      // The engine gives numeric lengths in digits, two for each stored byte: PAY takes 6 bytes
      // and reports 12.
      EXPECT_EQ(dfAttributeGetNumeric(file_, f, 0, DF_ATTR_FIELD_LENGTH), 2 * fs.length);
      EXPECT_EQ(dfAttributeGetNumeric(file_, f, 0, DF_ATTR_FIELD_DECIMALS), fs.decimals);
    }
  }
  for (const auto& ix : def.indexes) {
    SCOPED_TRACE(ix.number);
    ASSERT_EQ(dfAttributeGetNumeric(file_, ix.number, 0, DF_ATTR_INDEX_SEGMENTS),
              static_cast<long>(ix.segments.size()));
    EXPECT_EQ(dfAttributeGetNumeric(file_, ix.number, 0, DF_ATTR_INDEX_UNUSABLE), 0);
    for (size_t s = 0; s < ix.segments.size(); ++s) {
      const int seg = static_cast<int>(s) + 1;
      EXPECT_EQ(dfAttributeGetNumeric(file_, ix.number, seg, DF_ATTR_SEGMENT_FIELD),
                ix.segments[s].field);
      EXPECT_EQ(dfAttributeGetNumeric(file_, ix.number, seg, DF_ATTR_SEGMENT_DESCENDING) != 0,
                ix.segments[s].descending);
      EXPECT_EQ(dfAttributeGetNumeric(file_, ix.number, seg, DF_ATTR_SEGMENT_CASE) == 1,
                ix.segments[s].uppercase);
    }
  }
}

// Index 0 walks the table by record number, which is the order of appending, so the r-th record
// found must match kRows[r].
TEST_F(ReadbackTest, ValuesReadBackIdentically) {
  std::vector<uint32_t> order = EngineOrder(0);
  ASSERT_EQ(order.size(), kRows.size());
  // EngineOrder leaves the buffer on the last record it found, so it is cleared before the walk
  // starts again.
  dfFileClear(file_);
  for (int mode = DF_FIND_GE, r = 0; r < static_cast<int>(kRows.size()); ++r, mode = DF_FIND_GT) {
    ASSERT_EQ(dfRecordFind(file_, 0, mode), 0) << Errors();
    const auto& row = kRows[r];
    SCOPED_TRACE(row[0]);
    EXPECT_EQ(Number(Field(1)), row[0]);
    // ASCII fields come back padded with blanks to their full width. NOTE stores its own length
    // and is compared exactly, blanks included.
    std::string name = Field(2);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    EXPECT_EQ(name, row[1]);
    std::string born = Field(3);
    for (auto& ch : born)
      if (ch == '/') ch = '-';
    EXPECT_EQ(born, row[2]);
    EXPECT_EQ(Number(Field(4)), Number(row[3]));
    EXPECT_EQ(Number(Field(5)), Number(row[4]));
    EXPECT_EQ(Field(6), row[5]);
  }
}

TEST_F(ReadbackTest, EngineFindsRecordsInTheWriterIndexOrder) {
  for (int index = 1; index <= 4; ++index) {
    SCOPED_TRACE(index);
    std::vector<uint32_t> written;
    ASSERT_EQ(RecordOrder(dir_, "kinds", index, &written, &detail_), 0) << detail_;
    EXPECT_EQ(EngineOrder(index), written);
  }
  // Spot-check the orders themselves: by name ignoring case, by pay falling.
  std::vector<uint32_t> byName, byPay;
  ASSERT_EQ(RecordOrder(dir_, "kinds", 2, &byName, &detail_), 0);
  // Record 6 has an empty name and comes first. Records 2 and 3 are equal when case is ignored, so
  // their IDs 3 and 899999 decide, as 5 and 12 do for records 5 and 4.
  EXPECT_EQ(byName, (std::vector<uint32_t>{6, 2, 3, 5, 4, 1}));
  ASSERT_EQ(RecordOrder(dir_, "kinds", 4, &byPay, &detail_), 0);
  EXPECT_EQ(byPay, (std::vector<uint32_t>{3, 5, 6, 2, 1, 4}));
}

}  // namespace
}  // namespace dfapi::writer
