// Field codecs, index keys and definition files of the table writer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dfapi/writer/writer.h"

namespace dfapi::writer {
namespace {

using namespace resources;

// Pins down the byte forms the writer stores, and the input it refuses, by comparing hex text from
// literal tables of cases. Numbers and dates go through encode and then decode, so both directions
// must agree on one form. The record and key tests start from definition text: Parse gives the
// layout, RecordEncoder fills a record by that layout, and BuildKey turns the record into index
// bytes. The last tests cover the parsers for collating tables and definitions, including the
// error code and detail text of each refusal.
std::string Hex(const uint8_t* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Length counts stored bytes, two digits each, and decimals counts digits after the point. Length
// 4 with 2 decimals therefore holds six digits before the point and two after it. Refused rows
// leave both text pointers null, so they must not be read when rc is set.
struct NumberCase {
  const char* text;
  int length, decimals;
  MessageId rc;
  const char* bytes;  // stored form when rc == 0
  const char* back;   // decoded text
};

// The first nibble carries sign and top digit together: a positive value stores its top digit plus
// one, a negative one stores 0 and loses that digit. So 205939 becomes 205939.00 and then 30 59 39
// 00, while -123.45 becomes 00 01 23 45. Negative zero and empty text take the form of plain zero.
// Extra decimals pass only when they are zeros, as in 1.500 against 1.005.
TEST(Codec, NumbersEncodeToPackedDecimalAndBack) {
  const NumberCase cases[] = {
      {"123.45", 4, 2, 0, "10 01 23 45", "123.45"},
      {"-123.45", 4, 2, 0, "00 01 23 45", "-123.45"},
      {"0", 4, 2, 0, "10 00 00 00", "0.00"},
      {"", 4, 2, 0, "10 00 00 00", "0.00"},
      {"-0", 4, 2, 0, "10 00 00 00", "0.00"},
      {"-0.01", 4, 2, 0, "00 00 00 01", "-0.01"},
      {"205939", 4, 2, 0, "30 59 39 00", "205939.00"},
      {" +5 ", 4, 2, 0, "10 00 05 00", "5.00"},
      {".5", 4, 2, 0, "10 00 00 50", "0.50"},
      {"5823", 7, 0, 0, "10 00 00 00 00 58 23", "5823"},
      {"-408278011587.10", 8, 2, 0, "00 40 82 78 01 15 87 10", "-408278011587.10"},
      // Limits: positives may use every digit up to a leading 8, negatives
      // keep the first digit for the sign.
      {"899999.99", 4, 2, 0, "99 99 99 99", "899999.99"},
      {"900000", 4, 2, DFERR_NUMERIC_RANGE, nullptr, nullptr},
      {"-99999.99", 4, 2, 0, "09 99 99 99", "-99999.99"},
      {"-100000", 4, 2, DFERR_NUMERIC_RANGE, nullptr, nullptr},
      {"1.005", 4, 2, DFERR_NUMERIC_RANGE, nullptr, nullptr},
      {"1.500", 4, 2, 0, "10 00 01 50", "1.50"},
      {"0.12345678", 11, 8, 0, "10 00 00 00 00 00 00 12 34 56 78", "0.12345678"},
      {"99999999999999.99999999", 11, 8, DFERR_NUMERIC_RANGE, nullptr, nullptr},
      {"abc", 4, 2, DFERR_ENTER_A_NUMBER, nullptr, nullptr},
      {"1e5", 4, 2, DFERR_ENTER_A_NUMBER, nullptr, nullptr},
      {"1.2.3", 4, 2, DFERR_ENTER_A_NUMBER, nullptr, nullptr},
      {"-", 4, 2, DFERR_ENTER_A_NUMBER, nullptr, nullptr},
      {"--1", 4, 2, DFERR_ENTER_A_NUMBER, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[16] = {};
    ASSERT_EQ(EncodeNumeric(c.text, c.length, c.decimals, out), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(Hex(out, c.length), c.bytes);
    std::string back;
    ASSERT_TRUE(DecodeNumeric(out, c.length, c.decimals, &back));
    EXPECT_EQ(back, c.back);
  }
}

// The decoder accepts more than the encoder produces. First nibble A minus one gives the digit 9,
// hence 900000.00, but a B in any later position is no digit and fails the whole value.
TEST(Codec, NumbersDecodeALeadingNineAndRefuseNonDigits) {
  const uint8_t nine[] = {0xA0, 0x00, 0x00, 0x00};  // written by others, never by us
  const uint8_t bad[] = {0x10, 0x0B, 0x00, 0x00};
  std::string t;
  ASSERT_TRUE(DecodeNumeric(nine, 4, 2, &t));
  EXPECT_EQ(t, "900000.00");
  EXPECT_FALSE(DecodeNumeric(bad, 4, 2, &t));
}

// Stored dates read as the engine reads them: a leading 9 (first nibble 0xA)
// is a day number like any other, negatives and non-digits are no date.
TEST(Codec, StoredDatesDecodeAsDayNumbers) {
  const struct {
    uint8_t bytes[3];
    bool ok;
    const char* text;
  } cases[] = {
      {{0x83, 0x41, 0x83}, true, "2010-01-31"}, {{0x10, 0x00, 0x00}, true, ""},
      {{0x00, 0x00, 0x00}, true, ""},            // space never written
      {{0xA0, 0x00, 0x00}, true, "2464-01-28"},  // day 900000, never written by us
      {{0x10, 0x03, 0x80}, false, nullptr},      // day 380: before 0001-01-01
      {{0x05, 0x00, 0x00}, false, nullptr},      // a negative day
      {{0x83, 0x4B, 0x83}, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.bytes, 3));
    // The starting text is not empty, so a decoder that returned true without writing its result
    // would fail the rows that expect an empty date.
    std::string t = "x";
    ASSERT_EQ(DecodeDate(c.bytes, &t), c.ok);
    if (c.ok) {
      EXPECT_EQ(t, c.text);
    }
  }
}

// The stored number counts days with 0001-01-01 as day 381, and the first nibble is raised by one
// as for positive numbers. 2010-01-31 is day 734183, stored as 83 41 83. An empty date is day 0,
// stored as 10 00 00. The highest day that can be written is 899999, because a top digit of 9
// would need the nibble A.
TEST(Codec, DatesAreDayNumbersInPackedDecimal) {
  const struct {
    const char* text;
    MessageId rc;
    const char* bytes;
  } cases[] = {
      {"2010-01-31", 0, "83 41 83"},
      {"2000-01-01", 0, "83 05 00"},
      {"1900-01-01", 0, "79 39 76"},
      {"", 0, "10 00 00"},
      {"2024-02-29", 0, "83 93 25"},
      {"0001-01-01", 0, "10 03 81"},
      {"2023-02-29", DFERR_ENTER_VALID_DATE, nullptr},
      {"2010-13-01", DFERR_ENTER_VALID_DATE, nullptr},
      {"31/01/2010", DFERR_ENTER_VALID_DATE, nullptr},
      {"2464-01-27", 0, "99 99 99"},  // the last day without a leading 9
      {"2464-01-28", DFERR_ENTER_VALID_DATE, nullptr},
      {"9999-12-31", DFERR_ENTER_VALID_DATE, nullptr},  // beyond six digits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t out[3] = {};
    ASSERT_EQ(EncodeDate(c.text, out), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(Hex(out, 3), c.bytes);
    std::string back;
    ASSERT_TRUE(DecodeDate(out, &back));
    EXPECT_EQ(back, c.text);
  }
}

// Uses EXPECT because a gtest ASSERT can't return from a function with a result. After a parse
// error the caller still gets the definition and runs on.
TableDefinition Parse(const std::string& text) {
  TableDefinition def;
  std::string detail;
  EXPECT_EQ(ParseDefinition(text, &def, &detail), 0) << detail;
  return def;
}

TEST(Codec, RecordEncoderFillsEveryType) {
  TableDefinition def = Parse(
      "TABLE T\nFIELD A ASCII 5\nFIELD N NUMERIC 4.2\nFIELD D DATE\nFIELD X TEXT 16\n"
      "FIELD B BINARY 16\n");
  RecordEncoder enc(def);
  std::string detail;
  // The pointer is taken once and read again after the SetField calls, so the encoder has to keep
  // its record in the same buffer.
  const uint8_t* r = enc.data();
  // Empty record: blanks, zero, empty date, empty text.
  EXPECT_EQ(Hex(r, 9), "20 20 20 20 20 10 00 00 10");
  ASSERT_EQ(enc.SetField(1, "ab", &detail), 0);
  ASSERT_EQ(enc.SetField(2, "-1.5", &detail), 0);
  ASSERT_EQ(enc.SetField(3, "2010-01-31", &detail), 0);
  ASSERT_EQ(enc.SetField(4, "hi", &detail), 0);
  ASSERT_EQ(enc.SetField(5, "00FF", &detail), 0);
  EXPECT_EQ(Hex(r, 11), "61 62 20 20 20 00 01 50 83 41 83");
  // Text and binary fields begin with a two-byte length, low byte first, followed by the data. X
  // starts at 11, after 5 + 3 + 3 bytes, and B starts 16 bytes later at 27.
  EXPECT_EQ(Hex(r + 11, 4), "02 00 68 69");
  EXPECT_EQ(Hex(r + 27, 4), "02 00 00 FF");
  std::string t;
  ASSERT_TRUE(FormatField(def.fields[4], r, &t));
  EXPECT_EQ(t, "00FF");

  const struct {
    int field;
    const char* value;
    MessageId rc;
    const char* detail;
  } bad[] = {
      {1, "abcdef", DFERR_STRING_TOO_LONG, "longer than 5"},
      {2, "10000", DFERR_NUMERIC_RANGE, "out of range for a 4.2 field"},
      {2, "1.001", DFERR_NUMERIC_RANGE, "more than 2 decimals for a 4.2 field"},
      {3, "yesterday", DFERR_ENTER_VALID_DATE, "not a date"},
      {4, "fifteen bytes!!", DFERR_TEXT_FIELD_TOO_LONG, ""},  // 14 fit after the length
      {5, "0G", DFERR_INVALID_ENTRY, ""},
      {5, "ABC", DFERR_INVALID_ENTRY, ""},
      {6, "x", DFERR_FIELD_NUMBER_RANGE, ""},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.value);
    detail.clear();
    EXPECT_EQ(enc.SetField(b.field, b.value, &detail), b.rc);
    // An empty expected detail is found in any string, so those rows test only the return code.
    EXPECT_NE(detail.find(b.detail), std::string::npos) << detail;
  }
  EXPECT_EQ(enc.SetField(1, "abc  ", &detail), 0);  // trailing blanks beyond the length are padding
  EXPECT_EQ(enc.SetField(1, "abcde   ", &detail), 0);
}

// Keys are meant to be compared byte by byte, so values are changed until that gives the right
// order. A negative number has every nibble but the sign complemented: 00 01 23 45 becomes 0F FE
// DC BA, which puts larger magnitudes lower and keeps all negatives below the positives. DESC then
// complements the whole segment, giving F0 01 23 45.
TEST(Codec, KeysFollowTheCollatingOrderSignAndDirection) {
  TableDefinition def = Parse(
      "TABLE T\nFIELD N NUMERIC 6.2\nFIELD D DATE\nFIELD A ASCII 8\n"
      "INDEX 1 N\nINDEX 2 N DESC\nINDEX 3 A UPPER\nINDEX 4 D DESC\nINDEX 5 A, D\n"
      "INDEX 6 N, RECNUM\nINDEX 7 RECNUM DESC\n");
  Collation c;
  StandardCollation(&c);
  RecordEncoder enc(def);
  std::string detail;
  uint8_t key[64];
  const struct {
    const char* number;
    int index;
    const char* key;
  } numbers[] = {
      {"123.45", 1, "10 01 23 45"},
      {"-123.45", 1, "0F FE DC BA"},
      {"123.45", 2, "EF FE DC BA"},
      {"-123.45", 2, "F0 01 23 45"},
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n.number);
    ASSERT_EQ(enc.SetField(1, n.number, &detail), 0);
    // The definition numbers its indexes 1 to 7 without gaps, so number minus one is also the
    // position in the list.
    BuildKey(def, def.indexes[n.index - 1], c, enc.data(), 1, key);
    EXPECT_EQ(Hex(key, 4), n.key);
  }
  ASSERT_EQ(enc.SetField(3, "Dataflex", &detail), 0);
  BuildKey(def, def.indexes[2], c, enc.data(), 1, key);
  // Each byte is the collating weight of the capital letter. D is the fourth letter, and capitals
  // lie two apart from A at CC, so D gives D2; the small a in the text gives CC like a capital.
  EXPECT_EQ(Hex(key, 8), "D2 CC F2 CC D6 E2 D4 FA");
  // 83 90 53 is a stored date; its descending key is the complement.
  ASSERT_EQ(enc.SetField(2, "2023-06-02", &detail), 0);
  BuildKey(def, def.indexes[3], c, enc.data(), 1, key);
  EXPECT_EQ(Hex(enc.data() + 4, 3), "83 90 53");
  EXPECT_EQ(Hex(key, 3), "7C 6F AC");
  BuildKey(def, def.indexes[4], c, enc.data(), 1, key);
  // Segments are joined without separators: 8 bytes of A, then 3 of D, so the date starts at byte
  // 8 of the key.
  EXPECT_EQ(KeyLength(def, def.indexes[4]), 11);
  EXPECT_EQ(Hex(key + 8, 3), "83 90 53");
  // The record number sorts as a 3-byte big-endian number.
  BuildKey(def, def.indexes[5], c, enc.data(), 0x012345, key);
  EXPECT_EQ(KeyLength(def, def.indexes[5]), 7);
  EXPECT_EQ(Hex(key + 4, 3), "01 23 45");
  BuildKey(def, def.indexes[6], c, enc.data(), 0x012345, key);
  EXPECT_EQ(Hex(key, 3), "FE DC BA");
  // Dates keep their bytes even when the first nibble is 0 (space never
  // written); only numerics turn their negatives.
  std::vector<uint8_t> record(enc.data(), enc.data() + enc.size());
  // The date is zeroed in a copy of the record, since SetField stores an empty date as 10 00 00
  // and could not produce these bytes.
  std::memset(record.data() + 4, 0, 3);
  BuildKey(def, def.indexes[3], c, record.data(), 1, key);
  EXPECT_EQ(Hex(key, 3), "FF FF FF");
  BuildKey(def, def.indexes[4], c, record.data(), 1, key);
  EXPECT_EQ(Hex(key + 8, 3), "00 00 00");
}

// A character's weight is its place in the listing. The five ranges before the digits cover 32 +
// 16 + 6 + 6 + 133 = 193 characters, so '0' gets 193, or C1. Ten digits and the @ follow, which
// puts 'A' at CC.
TEST(Codec, CollatingTablesParseAndRefuseIncompleteOnes) {
  Collation standard, parsed;
  StandardCollation(&standard);
  std::string detail;
  const char* text =
      "/ standard order\nRANGE 0 31\nRANGE 32 47\nRANGE 58 63\nRANGE 91 96\nRANGE 123 255\n"
      "RANGE 48 57\nTEXT \"@AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz\"\n";
  ASSERT_EQ(dfapi::writer::ParseCollation(text, &parsed, &detail), 0) << detail;
  EXPECT_EQ(std::memcmp(parsed.weight, standard.weight, 256), 0);
  EXPECT_EQ(standard.weight['0'], 0xC1);
  EXPECT_EQ(standard.weight['A'], 0xCC);
  EXPECT_EQ(standard.weight['z'], 0xFF);
  // In turn: character 255 has no weight, character 4 is listed twice, the range runs backwards,
  // and the keyword is unknown.
  const char* bad[] = {"RANGE 0 254\n", "RANGE 0 255\nSINGLE 4\n", "RANGE 10 5\n", "SORT 1\n"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_EQ(dfapi::writer::ParseCollation(b, &parsed, &detail), DFERR_CANT_READ_CONFIG_FILE);
    EXPECT_FALSE(detail.empty());
  }
}

// Records that fit 512 bytes at least twice share a block and are widened to fill it: 200 bytes go
// in twice, so each takes 256. Longer ones stand alone and round up to 128 bytes, so 257 becomes
// 384 and 11 + 4096 becomes 4224.
TEST(Definition, LaysOutRecordsAsDataFlexDoes) {
  const struct {
    const char* fields;
    int recordLength, perBlock;
  } cases[] = {
      {"FIELD A ASCII 9\n", 9, 56},                      // 512 / 9 = 56 per block, 9 bytes each
      {"FIELD A ASCII 83\n", 85, 6},                     // 6 per block: rounded up to 512 / 6
      {"FIELD A ASCII 200\n", 256, 2},                   //
      {"FIELD A ASCII 255\nFIELD B ASCII 2\n", 384, 1},  // unblocked: multiple of 128
      {"FIELD A NUMERIC 14.8\nFIELD T TEXT 4096\n", 4224, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    TableDefinition def = Parse(std::string("TABLE T\n") + c.fields);
    EXPECT_EQ(def.recordLength, c.recordLength);
    EXPECT_EQ(def.recordsPerBlock, c.perBlock);
  }
  // The indexes are given out of order on purpose. ID is a segment of both and still gets main
  // index 1, and offsets count from 1, so NAME follows the three bytes of ID at 4.
  TableDefinition def = Parse(
      "TABLE Cust\nFIELD ID NUMERIC 6\nFIELD NAME ASCII 20\nINDEX 2 NAME UPPER, ID\nINDEX 1 ID\n");
  EXPECT_EQ(def.rootName, "cust");
  EXPECT_EQ(def.fields[0].offset, 1);
  EXPECT_EQ(def.fields[1].offset, 4);
  EXPECT_EQ(def.fields[0].mainIndex, 1);
  EXPECT_EQ(def.fields[1].mainIndex, 2);
  EXPECT_EQ(def.indexes[0].number, 1);  // kept in index-number order
  EXPECT_EQ(IndexLevels(3, 10000), 3);
  EXPECT_EQ(IndexLevels(5, 10008), 3);
  EXPECT_EQ(IndexLevels(255, 10000), 14);  // f = 2 for the longest keys
}

// Each row breaks one rule and expects its code together with a telling part of the message. Field
// names clash regardless of case, and the key limit of 256 bytes applies to the sum of the
// segments, here 200 + 60.
TEST(Definition, RefusesBadDefinitionsWithTheLineAtFault) {
  const struct {
    const char* text;
    MessageId rc;
    const char* detail;
  } cases[] = {
      {"FIELD A ASCII 5\n", DFERR_BAD_DEF_FILE, "missing TABLE"},
      {"TABLE T\n", DFERR_BAD_DEF_FILE, "at least one field"},
      {"TABLE T\nFIELD A ASCII 0\n", DFERR_BAD_DEF_FILE, "line 2"},
      {"TABLE T\nFIELD A ASCII 256\n", DFERR_BAD_DEF_FILE, "1-255"},
      {"TABLE T\nFIELD A NUMERIC 5.2\n", DFERR_BAD_DEF_FILE, "even"},
      {"TABLE T\nFIELD A NUMERIC 16.0\n", DFERR_BAD_DEF_FILE, "at most 14"},
      {"TABLE T\nFIELD A TEXT 20\n", DFERR_BAD_DEF_FILE, "multiple of 16"},
      {"TABLE T\nFIELD A MONEY 8\n", DFERR_BAD_DEF_FILE, "unknown field type"},
      {"TABLE T\nFIELD A ASCII 5\nFIELD a ASCII 5\n", DFERR_BAD_DEF_FILE, "duplicate"},
      {"TABLE T\nFIELD A ASCII 5\nINDEX 1 B\n", DFERR_CANT_FIND_FIELD, "unknown field B"},
      {"TABLE T\nFIELD A ASCII 5\nINDEX 16 A\n", DFERR_BAD_DEF_FILE, "1-15"},
      {"TABLE T\nFIELD A ASCII 5\nINDEX 1 A\nINDEX 1 A\n", DFERR_BAD_DEF_FILE, "twice"},
      {"TABLE T\nFIELD A ASCII 5\nINDEX 1 A SIDEWAYS\n", DFERR_BAD_DEF_FILE, "SIDEWAYS"},
      {"TABLE T\nFIELD X TEXT 32\nINDEX 1 X\n", DFERR_BAD_FIELD_TYPE_IN_INDEX, "cannot be indexed"},
      {"TABLE T\nFIELD A ASCII 200\nFIELD B ASCII 60\nINDEX 1 A, B\n", DFERR_BAD_DEF_FILE, "256"},
      {"TABLE T\nROOT ../etc/x\nFIELD A ASCII 5\n", DFERR_INVALID_FILENAME, "no path"},
      {"TABLE T\nMAXRECORDS 16711680\nFIELD A ASCII 5\n", DFERR_INVALID_MAX_RECORDS, "line 2"},
      {"TABLE T\nNUMBER 0\nFIELD A ASCII 5\n", DFERR_BAD_FILE_NUMBER, "1-4095"},
      {"TABLE T\nFIELD A TEXT 16384\nFIELD B ASCII 1\n", DFERR_RECORD_TOO_LONG, "16384"},
      {"TABLE T\nCOLOUR red\n", DFERR_BAD_DEF_FILE, "unknown keyword"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TableDefinition def;
    std::string detail;
    EXPECT_EQ(ParseDefinition(c.text, &def, &detail), c.rc);
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
  }
}

}  // namespace
}  // namespace dfapi::writer
