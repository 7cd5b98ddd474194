// Field values on the real record engine: every field type read in each C
// type and written from each, the NULL, truncation, offset and OEM rules,
// the date texts, and the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "storage/scan.h"
#include "tests/storage/real_engine.h"
#include "values/values.h"

namespace {

using storage::IsamTable;
using storage::MessageId;
using storage_test::TempDir;

constexpr int16_t kChar = 1, kBinary = -2, kDouble = 8, kDate = 9;

// Columns (RECORD_NUMBER shown): 1 NAME, 2 PRICE (2 places), 3 RATE (4
// places), 4 SINCE, 5 NOTES (text), 6 BLOB (binary).
constexpr char kValues[] =
    "TABLE VALS\nROOT vals\nNUMBER 1\n"
    "FIELD NAME ASCII 10\nFIELD PRICE NUMERIC 6.2\nFIELD RATE NUMERIC 4.4\n"
    "FIELD SINCE DATE\nFIELD NOTES TEXT 336\nFIELD BLOB BINARY 32\n"
    "INDEX 1 NAME, RECNUM\n";
// The widest numbers: 14 integer digits, with and without 8 decimals.
constexpr char kNumbers[] =
    "TABLE NUMS\nROOT nums\nNUMBER 2\nFIELD WHOLE NUMERIC 14.0\nFIELD EXACT NUMERIC 14.8\n";

class FieldsTest : public storage_test::RealEngineTest {
 protected:
  void SetUp() override {
    storage_test::RealEngineTest::SetUp();
    if (IsSkipped()) return;
    std::string notes(300, 'n');
    storage_test::MakeDatabase(db, {kValues, kNumbers},
                               {{"VALS",
                                 "NAME,PRICE,RATE,SINCE,NOTES,BLOB\n"
                                 "gr\x81n,123.45,0.5,2005-03-01," +
                                     notes +
                                     ",00ff10\n"
                                     ",-0.05,0,,,\n"}});
  }
  IsamTable* Open(bool emptyAsNull = false, bool oem = true) {
    storage::ConnectionSettings settings = storage_test::DefaultSettings();
    settings.returnEmptyStringsAsNulls = emptyAsNull ? 1 : 0;
    storage_test::Keys().SetDriver("UseOEMTranslate", oem ? "Yes" : "No");
    OpenSession(db.path(), settings);
    IsamTable* table = OpenTable("VALS");
    if (table == nullptr) return nullptr;
    EXPECT_EQ(storage::ISAMRewind(table), 0);
    EXPECT_EQ(storage::ISAMNextRecord(table), 0);
    return table;
  }
  struct Read {
    MessageId rc;
    std::string text;
    int64_t length;
  };
  static Read Get(IsamTable* t, int column, int64_t offset = 0, int64_t size = 400) {
    char buffer[400];
    memset(buffer, 'X', sizeof buffer);
    int64_t length = 0;
    MessageId rc = storage::ISAMGetData(t, column, offset, kChar, buffer, size, &length).id();
    std::string text = length == -1 ? "<NULL>" : std::string(buffer, strnlen(buffer, 400));
    return {rc, text, length};
  }
  static double GetDouble(IsamTable* t, int column) {
    double value = -1;
    int64_t length = 0;
    EXPECT_EQ(storage::ISAMGetData(t, column, 0, kDouble, &value, 8, &length), 0);
    EXPECT_EQ(length, 8);
    return value;
  }
  TempDir db;
};

TEST_F(FieldsTest, ReadingEachTypeAsText) {
  IsamTable* t = Open();
  ASSERT_NE(t, nullptr);
  struct Case {
    int column;
    int64_t offset, size;
    MessageId rc;
    const char* text;
    int64_t length;
  } cases[] = {
      {0, 0, 400, 0, "1", 1},               // the record number
      {1, 0, 400, 0, "gr\xfcn      ", 10},  // OEM to ANSI, blanks kept
      {2, 0, 400, 0, "123.45", 6},
      {2, 3, 400, 0, ".45", 3},  // from an offset on
      {2, 6, 400, 0, "", 0},     // at the end
      {3, 0, 400, 0, "0.5000", 6},
      {4, 0, 400, 0, "2005-03-01", 10},
      {4, 0, 5, 10002, "2005", 10},      // cut to the buffer
      {5, 0, 100, 10002, nullptr, 300},  // 99 characters of 300
      {5, 290, 400, 0, "nnnnnnnnnn", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + " offset " + std::to_string(c.offset));
    Read r = Get(t, c.column, c.offset, c.size);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.length, c.length);
    if (c.text != nullptr) {
      EXPECT_EQ(r.text, c.text);
    } else {
      EXPECT_EQ(r.text, std::string(99, 'n'));
    }
  }
  // Binary: the bytes as stored, no terminator; a short buffer is cut.
  unsigned char bytes[8];
  memset(bytes, 0xAA, sizeof bytes);
  int64_t length = 0;
  EXPECT_EQ(storage::ISAMGetData(t, 6, 0, kChar, bytes, sizeof bytes, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0xFF);
  EXPECT_EQ(bytes[2], 0x10);
  EXPECT_EQ(bytes[3], 0xAA);
  EXPECT_EQ(storage::ISAMGetData(t, 6, 0, kChar, bytes, 2, &length), 10002);
  // As doubles and dates.
  EXPECT_DOUBLE_EQ(GetDouble(t, 2), 123.45);
  EXPECT_DOUBLE_EQ(GetDouble(t, 0), 1.0);
  values::Date date{};
  EXPECT_EQ(storage::ISAMGetData(t, 4, 0, kDate, &date, 6, &length), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(date.year, 2005);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.day, 1);
  // Wrong requests.
  EXPECT_EQ(storage::ISAMGetData(t, 2, 0, kDate, &date, 6, &length), 10017);
  EXPECT_EQ(storage::ISAMGetData(t, 2, 0, 4, &date, 6, &length), 10018);
  EXPECT_EQ(storage::ISAMGetData(t, 7, 0, kChar, bytes, 8, &length), 10004);
  EXPECT_EQ(storage::ISAMGetData(t, -1, 0, kChar, bytes, 8, &length), 10004);
}

// A number read as a double is the double its decimal text reads as, to
// the last bit, on either side of where 53 bits stop holding every digit.
TEST_F(FieldsTest, NumbersAsDoublesMatchTheirText) {
  ASSERT_NE(Open(), nullptr);
  IsamTable* t = OpenTable("NUMS");
  ASSERT_NE(t, nullptr);
  struct Case {
    int column;
    const char* text;
  } cases[] = {
      {1, "0"},
      {1, "-1"},
      {1, "99999999999999"},
      {1, "-9999999999999"},  // the sign takes a digit
      {2, "0.00000000"},
      {2, "-0.00000001"},
      {2, "0.1"},
      {2, "-123.45"},
      {2, "90071991.99999999"},  // the last integer part exact in 53 bits
      {2, "90071992.00000001"},  // one beyond: the text decides
      {2, "-9999999999999.99999999"},
      {2, "12345678901234.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(storage::ISAMPutData(t, c.column, kChar, c.text, -3), 0);
    double expected = -1;
    ASSERT_EQ(values::CharToDouble(Get(t, c.column).text.c_str(), values::kNts, false, -1.7e308,
                                   1.7e308, &expected),
              0);
    const double got = GetDouble(t, c.column);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::signbit(got), std::signbit(expected));
  }
}

// The second record holds blanks, an empty date, empty text: NULL when
// empty strings are NULL, empty (or the blanks) otherwise.
TEST_F(FieldsTest, EmptyValuesAndNull) {
  for (bool emptyAsNull : {false, true}) {
    SCOPED_TRACE(emptyAsNull ? "empty is NULL" : "empty is empty");
    IsamTable* t = Open(emptyAsNull);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(storage::ISAMNextRecord(t), 0);  // index 0: the second record
    Read name = Get(t, 1);
    EXPECT_EQ(name.length, emptyAsNull ? -1 : 10);
    if (!emptyAsNull) {
      EXPECT_EQ(name.text, std::string(10, ' '));
    }
    EXPECT_EQ(Get(t, 4).length, emptyAsNull ? -1 : 0);
    EXPECT_EQ(Get(t, 5).length, emptyAsNull ? -1 : 0);
    EXPECT_EQ(Get(t, 2).text, "-0.05");
    values::Date date{1, 1, 1};
    int64_t length = 0;
    EXPECT_EQ(storage::ISAMGetData(t, 4, 0, kDate, &date, 6, &length), 0);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(date.year, 0);
    for (storage::IsamTable* table : tables) storage::ISAMCloseTable(table).IgnoreError();
    tables.clear();
    storage::ISAMClose(session).IgnoreError();
    session = nullptr;
  }
}

TEST_F(FieldsTest, WritingEachTypeIntoTheBuffer) {
  IsamTable* t = Open();
  ASSERT_NE(t, nullptr);
  struct Double {
    int column;
    double value;
    const char* text;
  } doubles[] = {
      {2, 2.345, "2.35"},   {2, -2.345, "-2.35"},   {2, 0.0, "0.00"},
      {3, 2.345, "2.3450"}, {3, 0.12345, "0.1235"}, {3, 0.00004, "0.0000"},
  };
  for (const Double& d : doubles) {
    SCOPED_TRACE(d.text);
    ASSERT_EQ(storage::ISAMPutData(t, d.column, kDouble, &d.value, 8), 0);
    EXPECT_EQ(Get(t, d.column).text, d.text);
  }
  struct Text {
    int column;
    int16_t cType;
    std::string value;
    int64_t length;
    const char* expected;
    storage::MessageId code = 0;  // 10002 when more than blanks were cut
  } texts[] = {
      {1, kChar, "gr\xfcn", -3, "gr\xfcn      "},
      {1, kChar, "a\tb\nc", -3, "a b c     "},                 // control characters become blanks
      {1, kChar, "abcdefghijklmno", -3, "abcdefghij", 10002},  // cut to the field
      {1, kChar, "abcdefghij     ", -3, "abcdefghij"},         // only blanks cut
      {1, kChar, "xyz", 2, "xy        "},
      {1, kChar, "xyz", -7, "          "},  // a negative length is nothing
      {2, kChar, "-17.5", -3, "-17.50"},
      {4, kChar, "2024-02-29", -3, "2024-02-29"},
      {4, kChar, "", -3, ""},
      {5, kChar, "caf\xe9", -3, "caf\xe9"},
  };
  for (const Text& x : texts) {
    SCOPED_TRACE(x.value);
    ASSERT_EQ(storage::ISAMPutData(t, x.column, x.cType, x.value.c_str(), x.length), x.code);
    EXPECT_EQ(Get(t, x.column).text, x.expected);
  }
  // What the buffer holds: OEM text.
  const storage::dataflex::DacApi& api = *session->api;
  ASSERT_EQ(storage::ISAMPutData(t, 1, kChar, "gr\xfcn", -3), 0);
  char raw[16] = {};
  api.dfFieldGetString(t->fileNumber, 1, raw, 0, sizeof raw - 1);
  EXPECT_EQ(std::string(raw, 4), "gr\x81n");
  // Binary bytes go in as they are.
  const char blob[] = {'\x01', '\x00', '\xfc'};
  ASSERT_EQ(storage::ISAMPutData(t, 6, kBinary, blob, 3), 0);
  char back[8] = {};
  int64_t length = 0;
  EXPECT_EQ(storage::ISAMGetData(t, 6, 0, kChar, back, sizeof back, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(memcmp(back, blob, 3), 0);
  // Dates from the date record, and NULL as the empty date.
  values::Date date{1999, 12, 31};
  ASSERT_EQ(storage::ISAMPutData(t, 4, kDate, &date, 6), 0);
  EXPECT_EQ(Get(t, 4).text, "1999-12-31");
  ASSERT_EQ(storage::ISAMPutData(t, 4, kDate, &date, -1), 0);
  EXPECT_EQ(Get(t, 4).text, "");
  // Errors.
  EXPECT_EQ(storage::ISAMPutData(t, 2, kDate, &date, 6), 10019);  // not a date field
  EXPECT_EQ(storage::ISAMPutData(t, 2, 4, "1", -3), 10019);       // no such C type
  EXPECT_EQ(storage::ISAMPutData(t, 0, kChar, "5", -3), 10019);   // the record number
  EXPECT_EQ(storage::ISAMPutData(t, 9, kChar, "5", -3), 10004);
  EXPECT_EQ(storage::ISAMPutData(t, 4, kChar, "2024-02-30", -3), 16);  // no such day
  EXPECT_NE(storage::ISAMPutData(t, 2, kChar, "12345678", -3), 0);     // too large
  EXPECT_NE(storage::ISAMPutData(t, 2, kChar, "twelve", -3), 0);
  std::string long_text(400, 't');
  EXPECT_EQ(storage::ISAMPutData(t, 5, kChar, long_text.c_str(), -3), 29);  // over the field
}

TEST_F(FieldsTest, OemTranslationOff) {
  IsamTable* t = Open(false, false);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Get(t, 1).text, "gr\x81n      ");
  ASSERT_EQ(storage::ISAMPutData(t, 1, kChar, "gr\xfcn", -3), 0);
  char raw[16] = {};
  session->api->dfFieldGetString(t->fileNumber, 1, raw, 0, sizeof raw - 1);
  EXPECT_EQ(std::string(raw, 4), "gr\xfcn");
}

// A date read in its own form is the date ISAMGetData gives, in every
// date form of the library, with four-digit years and with two (which read
// as the 1900s), at the ends of the calendar and for the empty date.
TEST_F(FieldsTest, DatesInTheirOwnFormAsTheLibrarysTextReadsThem) {
  const values::Date dates[] = {{1, 1, 1},     {1900, 2, 28},  {1999, 12, 31}, {2000, 2, 29},
                                {2024, 2, 29}, {9999, 12, 31}, {1969, 7, 20},  {0, 0, 0}};
  ASSERT_NE(Open(), nullptr);
  const storage::dataflex::DacApi& api = *session->api;
  for (int format = 0; format <= 2; ++format) {
    for (bool four : {true, false}) {
      SCOPED_TRACE("format " + std::to_string(format) + (four ? " yyyy" : " yy"));
      ASSERT_EQ(api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT, format), 0);
      ASSERT_EQ(api.dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_4DIGIT, four ? 1 : 0), 0);
      // A table opened now reads the date form anew.
      IsamTable* t = OpenTable("VALS");
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(storage::ISAMRewind(t), 0);
      ASSERT_EQ(storage::ISAMNextRecord(t), 0);
      int compared = 0;
      for (const values::Date& d : dates) {
        SCOPED_TRACE(std::to_string(d.year) + "-" + std::to_string(d.month) + "-" +
                     std::to_string(d.day));
        // A date the library does not take in this form is left out.
        if (storage::ISAMPutData(t, 4, kDate, &d, d.year == 0 ? -1 : 6) != 0) continue;
        ++compared;
        values::Date want{};
        int64_t length = 0;
        ASSERT_EQ(storage::ISAMGetData(t, 4, 0, kDate, &want, 6, &length), 0);
        values::FieldValue got;
        ASSERT_EQ(storage::ISAMGetValue(t, 4, &got), 0);
        if (length == -1) {
          EXPECT_EQ(got.kind, values::FieldValue::Kind::kNull);
          continue;
        }
        ASSERT_EQ(got.kind, values::FieldValue::Kind::kDate);
        EXPECT_EQ(got.date.year, want.year);
        EXPECT_EQ(got.date.month, want.month);
        EXPECT_EQ(got.date.day, want.day);
      }
      EXPECT_GE(compared, 5);
    }
  }
}

TEST(DateTexts, BetweenTheDriverAndTheLibrary) {
  struct Case {
    const char* driver;
    int format;
    bool four;
    const char* library;
  } cases[] = {
      {"2024-02-29", 0, true, "02/29/2024"}, {"2024-02-29", 1, true, "29/02/2024"},
      {"2024-02-29", 2, true, "2024/02/29"}, {"2024-02-29", 0, false, "02/29/24"},
      {"2024-02-29", 1, false, "29/02/24"},  {"2024-02-29", 2, false, "24/02/29"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    char text[16];
    snprintf(text, sizeof text, "%s", c.driver);
    storage::DriverDateToLibrary(text, c.format, c.four);
    EXPECT_STREQ(text, c.library);
    storage::LibraryDateToDriver(text, c.format);
    EXPECT_STREQ(text, c.four ? c.driver : "1924-02-29");  // two-digit years are of the 1900s
  }
  char shortText[16] = "2024-2-9";
  storage::DriverDateToLibrary(shortText, 1, true);
  EXPECT_STREQ(shortText, "2024-2-9");  // too short: left as it is
  char unknown[16] = "2024-02-29";
  storage::DriverDateToLibrary(unknown, 7, true);
  EXPECT_STREQ(unknown, "2024-02-29");
  char two[16] = "01/02/05";
  storage::LibraryDateToDriver(two, 0);
  EXPECT_STREQ(two, "1905-01-02");
}

}  // namespace
