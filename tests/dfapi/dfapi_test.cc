// The record engine over the sample databases, the field and key codecs,
// the conversions, finds against a brute-force model, and damaged input.
#include "dfapi/dfapi.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dfapi/engine.h"
#include "dfapi/format.h"
#include "dfapi/writer/writer.h"
#include "tests/support/samples.h"

namespace fs = std::filesystem;

namespace {

// `samples`: a fresh copy of every sample database.
#define REQUIRE_SAMPLES()         \
  DF_SAMPLE_COPY(sampleCopy, ""); \
  const std::string samples = sampleCopy.path()

// Drains the error stack; returns the first number other than 4099.
int Drain(std::string* text = nullptr) {
  // The whole stack is emptied even after the first real error is found, so the next check starts
  // from nothing. The result 0 covers both an empty stack and one that held only 4099 entries.
  // `text` is left untouched in that case, so callers start it out empty.
  int first = 0, n = 0;
  char buf[256];
  while (dfErrorGet(&n, buf, sizeof buf))
    if (n != 4099 && first == 0) {
      first = n;
      if (text) *text = buf;
    }
  return first;
}

// Unlike Drain this keeps the 4099 entries, which is where callers look for "not used" messages
// about an index. An entry reads "4099 some text", so the number and its blank are the first five
// characters. Reading the entries also empties the stack.
std::vector<std::string> Notices() {
  std::vector<std::string> out;
  int n = 0;
  char buf[256];
  while (dfErrorGet(&n, buf, sizeof buf)) out.push_back(std::to_string(n) + " " + buf);
  return out;
}

// The ASSERT macros need a function returning void, and a failure here returns from Init alone:
// the calling test goes on. Drain drops whatever initializing left on the stack, so errors found
// later belong to the calls made after Init.
void Init(const std::string& dir, const std::string& collateDir) {
  ASSERT_EQ(dfInitialize("", collateDir.c_str()), 0u);
  ASSERT_EQ(dfAttributeSetString(0, 0, 0, DF_ATTR_DFPATH, dir.c_str()), 0);
  Drain();
}

// The result 0xFFFF marks a failed get. It is reported as a test failure and turned into an empty
// text, so callers need no check of their own. The string is built from the returned length, not
// up to a zero byte, which lets binary fields holding zeros compare correctly. The buffer is
// static, so this must not be called from several threads at once.
std::string Field(int file, int field) {
  static char buf[65538];
  const unsigned n = dfFieldGetString(file, field, buf, 0, 65537);
  EXPECT_NE(n, 0xFFFFu) << "file " << file << " field " << field;
  if (n == 0xFFFF) return "";
  return std::string(buf, n);
}

// The blank goes in front of the second and later bytes, giving "10 01 23", the same form the test
// tables are written in. Four characters are enough for a blank, two digits and the terminating
// zero.
std::string Hex(const uint8_t* p, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// The reverse of Hex: the text is split at white space and each piece read as base 16, so "10 01"
// gives the two bytes 0x10 and 0x01.
std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> v;
  std::istringstream in(hex);
  std::string t;
  while (in >> t) v.push_back(uint8_t(std::stoul(t, nullptr, 16)));
  return v;
}

// A text that fails to convert is reported with EXPECT, which lets this be used inside an
// expression; the caller then goes on with whatever the conversion left in the value.
DfBcd Bcd(const char* text) {
  DfBcd v;
  EXPECT_EQ(dfStringToBCD(text, &v), 0) << text;
  return v;
}

// Every sample database: (folder, has collate.cfg of its own).
struct Sample {
  const char* dir;
  bool standardKeys;  // its ASCII keys use the standard collating order
};
// The flag decides what EveryTableOpensAndEveryRecordReads expects. Where it is false, an index
// with an ASCII segment over at least one record must be reported as unusable, because the test
// initializes all folders with the collating file of ferroflex-devdata.
const Sample kSamples[] = {
    {"ferroflex-devdata", true},
    {"carrental-df19", false},
    {"projectbilling-customer", true},
    {"cardealership-df20", true},
};

// Starts at 0 and asks for the entry after the last one found until the answer is 0 or negative. A
// missing file list answers -1, so the result is then simply empty.
std::vector<int> ListedFiles() {
  std::vector<int> out;
  for (long n = dfAttributeGetNumeric(0, 0, 0, DF_ATTR_NEXT_ENTRY); n > 0;
       n = dfAttributeGetNumeric(int(n), 0, 0, DF_ATTR_NEXT_ENTRY))
    out.push_back(int(n));
  return out;
}

// ---------------------------------------------------------------------------

TEST(Samples, EveryTableOpensAndEveryRecordReads) {
  REQUIRE_SAMPLES();
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.dir);
    const std::string dir = samples + "/" + s.dir;
    Init(dir, samples + "/ferroflex-devdata");
    int opened = 0;
    // A table is opened by the logical name of its list entry, with `file` set to 0 so that the
    // engine chooses the number. The number chosen has to be that of the list entry.
    for (int number : ListedFiles()) {
      char logical[64];
      ASSERT_EQ(dfAttributeGetString(number, 0, 0, DF_ATTR_LOGICAL_NAME, logical, sizeof logical),
                0);
      int file = 0;
      const int e = dfFileOpen(logical, 0, &file);
      std::string text;
      // The stack is drained before the result is looked at, so that the error of a table skipped
      // with 75 does not turn up in the check of the next one.
      const int drained = Drain(&text);
      if (e == 75) continue;  // listed, but no .DAT in the sample
      ASSERT_EQ(e, 0) << logical << ": " << text;
      ASSERT_EQ(drained, 0) << text;
      EXPECT_EQ(file, number);
      ++opened;
      const long fields = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_FIELD_COUNT);
      ASSERT_GT(fields, 0);
      // A find on index 0 goes by record number, and GT from a cleared buffer gives the first
      // record. The numbers must rise strictly, which also rules out a record being given twice or
      // the scan going round in a circle.
      long count = 0, last = 0;
      ASSERT_EQ(dfFileClear(file), 0);
      while (dfRecordFind(file, 0, DF_FIND_GT) == 0) {
        const long r = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_CURRENT_RECORD);
        EXPECT_GT(r, last);
        last = r;
        ++count;
        // Field 0 is the record number, so the loop takes in one more than the field count. The
        // texts are not compared here; Field itself reports a get that fails.
        for (int f = 0; f <= fields; ++f) Field(file, f);
      }
      // The scan ends with 42 when no record is left. Drain gives the oldest real error, so an
      // error from one of the gets in between would appear here in its place.
      EXPECT_EQ(Drain(), 42);
      EXPECT_EQ(count, dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT)) << logical;
      // Index numbers run from 1 to 15, and a number without segments is not in use.
      for (int k = 1; k <= 15; ++k) {
        if (dfAttributeGetNumeric(file, k, 0, DF_ATTR_INDEX_SEGMENTS) <= 0) continue;
        bool ascii = false;
        const long segs = dfAttributeGetNumeric(file, k, 0, DF_ATTR_INDEX_SEGMENTS);
        // Segments are numbered from 1. A segment on field 0 stands for the record number, which
        // is not an ASCII field, so the type is asked for only above 0.
        for (int g = 1; g <= segs; ++g) {
          const long fld = dfAttributeGetNumeric(file, k, g, DF_ATTR_SEGMENT_FIELD);
          if (fld > 0 && dfAttributeGetNumeric(file, fld, 0, DF_ATTR_FIELD_TYPE) == DF_ASCII)
            ascii = true;
        }
        // Indexes agree with the records unless they hold ASCII keys made
        // with another collating order (an empty index agrees).
        const bool expectUsable = s.standardKeys || !ascii || count == 0;
        EXPECT_EQ(dfAttributeGetNumeric(file, k, 0, DF_ATTR_INDEX_UNUSABLE), expectUsable ? 0 : 1)
            << logical << " index " << k;
      }
    }
    EXPECT_GT(opened, 0);
    dfFileCloseAll(0);
  }
}

TEST(Samples, DumpMatchesGroundTruth) {
  REQUIRE_SAMPLES();
  const std::string dir = samples + "/ferroflex-devdata";
  Init(dir, dir);
  // Format 2 puts the year first, as in 2010/01/31, so that replacing the slashes by dashes is
  // enough to match the dates in the JSON file.
  ASSERT_EQ(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT, 2), 0);
  int file = 0;
  ASSERT_EQ(dfFileOpen("dev_data", 0, &file), 0);
  Drain();
  char name[64];
  ASSERT_EQ(dfAttributeGetString(file, 5, 0, DF_ATTR_FIELD_NAME, name, sizeof name), 0);
  EXPECT_STREQ(name, "ascii_col");
  EXPECT_EQ(dfAttributeGetNumeric(file, 3, 0, DF_ATTR_FIELD_LENGTH), 22);
  EXPECT_EQ(dfAttributeGetNumeric(file, 3, 0, DF_ATTR_FIELD_DECIMALS), 8);
  EXPECT_EQ(dfAttributeGetNumeric(file, 6, 0, DF_ATTR_FIELD_LENGTH), 4096);

  // The JSON holds one object per record with flat values.
  std::ifstream in(dir + "/dev_data.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string json = ss.str();
  size_t pos = 0;
  // The search starts at `pos` and leaves `pos` behind the value found, so the keys must be asked
  // for in the order they have in the file. Asking for an earlier column would find it in the next
  // record instead. Quoted values come back without their quotes, lists without their brackets,
  // and other values up to the next comma, brace or line end.
  auto value = [&](const std::string& key) {
    pos = json.find("\"" + key + "\"", pos);
    EXPECT_NE(pos, std::string::npos) << key;
    pos = json.find(':', pos) + 1;
    while (json[pos] == ' ' || json[pos] == '\n') ++pos;
    size_t end;
    if (json[pos] == '"') {
      end = json.find('"', pos + 1);
      std::string v = json.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      return v;
    }
    if (json[pos] == '[') {
      end = json.find(']', pos);
      std::string v = json.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      return v;
    }
    end = json.find_first_of(",}\n", pos);
    std::string v = json.substr(pos, end - pos);
    pos = end;
    return v;
  };
  dfFileClear(file);
  int rows = 0;
  // This only looks ahead for another record; `pos` itself is moved by value().
  while (json.find("\"int_col\"", pos) != std::string::npos) {
    ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_GT), 0);
    ++rows;
    SCOPED_TRACE("row " + std::to_string(rows));
    for (int f = 1; f <= 3; ++f) {
      const std::string want = value(f == 1 ? "int_col" : f == 2 ? "float_col" : "dec_col");
      // Numbers are compared by value with a small tolerance, since the two texts may differ in
      // form: 1.5 and 1.50 are the same number, and the table keeps a fixed number of decimals.
      EXPECT_NEAR(std::strtold(Field(file, f).c_str(), nullptr),
                  std::strtold(want.c_str(), nullptr), 1e-4L);
    }
    std::string date = Field(file, 4);
    std::replace(date.begin(), date.end(), '/', '-');
    EXPECT_EQ(date, value("date_col"));
    std::string ascii = Field(file, 5);
    EXPECT_EQ(ascii.size(), 200u);
    // The engine gives an ASCII field at its full length of 200, padded with blanks, while the
    // JSON text ends at its last character. For a field of blanks alone find_last_not_of gives
    // npos, and adding 1 wraps to 0, so the whole text is erased.
    ascii.erase(ascii.find_last_not_of(' ') + 1);
    EXPECT_EQ(ascii, value("ascii_col"));
    EXPECT_EQ(Field(file, 6), value("text_col"));
    std::string bytes;
    // The list is decimal text such as "1, 2, 255". The line splits at the commas, and stoi skips
    // the blank in front of a number before it is stored as one byte.
    std::istringstream list(value("binary_col"));
    std::string item;
    while (std::getline(list, item, ',')) bytes += char(std::stoi(item));
    EXPECT_EQ(Field(file, 7), bytes);
  }
  // Ten rows were matched and the following find fails with 42, so neither the JSON file nor the
  // table holds a record that the other lacks.
  EXPECT_EQ(rows, 10);
  EXPECT_EQ(dfRecordFind(file, 0, DF_FIND_GT), 42);
  Drain();
  dfFileCloseAll(0);
}

TEST(Samples, OptionHeadersParseOrAreRefused) {
  REQUIRE_SAMPLES();
  for (const auto& e : fs::directory_iterator(samples + "/ferroflex-devdata/headers")) {
    std::ifstream in(e.path(), std::ios::binary);
    std::vector<uint8_t> h((std::istreambuf_iterator<char>(in)), {});
    h.resize(dfapi::kHeaderSize, 0);  // .HDR copies stop before the record area
    dfapi::TableDef def;
    std::string detail;
    // Whether a header must be refused is taken from its file name. A compressed table is refused
    // with 4134, and the remaining headers must parse and give the seven columns of the table.
    const bool compressed = e.path().filename().string().find("compression") != std::string::npos;
    EXPECT_EQ(dfapi::ParseHeader(h.data(), h.size(), &def, &detail), compressed ? 4134 : 0)
        << e.path() << " " << detail;
    if (!compressed) {
      EXPECT_EQ(def.fields.size(), 7u);
    }
  }
}

// ---------------------------------------------------------------------------

TEST(Codecs, NumericAndDateFields) {
  // Two digits go into a byte. The first nibble is 0 for a negative number and otherwise the
  // leading digit plus one. So 205939 in 4 bytes with 2 decimals has the digits 20593900, and the
  // leading 2 becomes 3: 30 59 39 00. For 194 in 2 bytes the leading digit is 0, giving 11 94. A
  // negative number loses that first digit, so -999 is the lowest value 2 bytes can hold.
  struct Case {
    int length, decimals;
    const char* value;
    const char* bytes;
  } cases[] = {
      {4, 2, "123.45", "10 01 23 45"},
      {4, 2, "-123.45", "00 01 23 45"},
      {4, 2, "0", "10 00 00 00"},
      {4, 2, "-0.01", "00 00 00 01"},
      {4, 2, "205939", "30 59 39 00"},
      {7, 0, "5823", "10 00 00 00 00 58 23"},
      {8, 2, "-408278011587.10", "00 40 82 78 01 15 87 10"},
      {3, 0, "734183", "83 41 83"},  // 2010-01-31 as a day number
      {3, 0, "0", "10 00 00"},       // the empty date
      {2, 0, "194", "11 94"},
      {2, 0, "999", "19 99"},
      {2, 0, "9999", "A9 99"},  // leading digit 9: first nibble 0xA
      {2, 0, "-999", "09 99"},
      {4, 3, "12.345", "10 01 23 45"},  // an odd number of decimals
      {4, 3, "-12.345", "00 01 23 45"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<uint8_t> want = Bytes(c.bytes);
    uint8_t got[16] = {};
    ASSERT_EQ(dfapi::EncodeNumeric(Bcd(c.value), c.length, c.decimals, got), 0);
    EXPECT_EQ(Hex(got, c.length), c.bytes);
    DfBcd back;
    // Decoding starts from the expected bytes rather than from the encoder's output, so an error
    // made the same way in both directions is still noticed. The texts are compared as numbers
    // because the one converted back is padded and has a fixed number of decimals.
    ASSERT_TRUE(dfapi::DecodeNumeric(want.data(), c.length, c.decimals, &back));
    char text[32];
    ASSERT_EQ(dfBCDToString(&back, text, 20, c.decimals), 0);
    EXPECT_EQ(std::strtold(text, nullptr), std::strtold(c.value, nullptr));
  }
  uint8_t out[4];
  // Two bytes hold the range -999 to 9999. Both -1000 and 10000 lie one step outside it and must
  // give 17 rather than lose a digit.
  EXPECT_EQ(dfapi::EncodeNumeric(Bcd("-1000"), 2, 0, out), 17);  // negatives have N-1 digits
  EXPECT_EQ(dfapi::EncodeNumeric(Bcd("10000"), 2, 0, out), 17);
  // The second nibble is 0xC, which is not a decimal digit, so the bytes are refused and not read
  // as some number.
  const uint8_t bad[2] = {0x1C, 0x00};
  DfBcd v;
  EXPECT_FALSE(dfapi::DecodeNumeric(bad, 2, 0, &v));
  // By the sign rule these bytes would be a negative number with the digits 0. They have to count
  // as plain zero, since BcdIsZero is what the test asks.
  const uint8_t never[3] = {0, 0, 0};  // never-written space reads as zero
  ASSERT_TRUE(dfapi::DecodeNumeric(never, 3, 0, &v));
  EXPECT_TRUE(dfapi::BcdIsZero(v));
}

TEST(Codecs, KeySegments) {
  dfapi::Collation c;
  dfapi::StandardCollation(&c);
  dfapi::TableDef def;
  // The layout is built by hand: a number in bytes 0 to 3, a text in bytes 4 to 11 and a date in
  // bytes 12 to 14. Segments count fields from 1 while the vector counts from 0, hence the field -
  // 1 further down.
  def.recordLength = 16;
  def.fields.resize(3);
  def.fields[0].offset = 0, def.fields[0].length = 4, def.fields[0].type = dfapi::kNumeric;
  def.fields[0].decimals = 2;
  def.fields[1].offset = 4, def.fields[1].length = 8, def.fields[1].type = dfapi::kAscii;
  def.fields[2].offset = 12, def.fields[2].length = 3, def.fields[2].type = dfapi::kDate;
  // Keys must sort correctly when compared byte by byte. A negative number keeps its first nibble
  // 0 and has its other digits inverted, so 00 01 23 45 becomes 0F FE DC BA and larger amounts
  // below zero sort first. Flag 1 makes a segment descending by inverting the finished bytes,
  // turning 0F FE DC BA into F0 01 23 45. Flag 2 ignores case: an "a" gets CC, the weight of "A",
  // instead of its own CD.
  struct Case {
    int field, flags;
    const char* stored;
    const char* key;
  } cases[] = {
      {1, 0, "10 01 23 45", "10 01 23 45"},
      {1, 0, "00 01 23 45", "0F FE DC BA"},
      {1, 1, "10 01 23 45", "EF FE DC BA"},
      {1, 1, "00 01 23 45", "F0 01 23 45"},
      {2, 2, "44 61 74 61 66 6C 65 78", "D2 CC F2 CC D6 E2 D4 FA"},  // "Dataflex", no case
      {2, 0, "30 39 41 61 40 20 5B 7B", "C1 CA CC CD CB 20 36 3C"},
      {3, 0, "83 90 53", "83 90 53"},
      {3, 1, "83 90 53", "7C 6F AC"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    uint8_t record[16] = {};
    const std::vector<uint8_t> stored = Bytes(k.stored);
    std::memcpy(record + def.fields[k.field - 1].offset, stored.data(), stored.size());
    dfapi::SegmentDef seg{uint8_t(k.field), uint8_t(k.flags)};
    uint8_t key[16];
    dfapi::EncodeSegment(def, seg, c, record, 0, key);
    EXPECT_EQ(Hex(key, int(stored.size())), k.key);
  }
}

TEST(Codecs, ParsesDefinitionFiles) {
  dfapi::TableDef def;
  def.fields.resize(3);
  // One name is expected per field, either line end is accepted, and the last line may lack one. A
  // line end after the last name does not start another name, but a fourth name for three fields
  // is refused with 62.
  EXPECT_EQ(dfapi::ParseTag("ONE\r\nTWO\r\nTHREE", &def), 0);
  EXPECT_EQ(def.fields[2].name, "THREE");
  EXPECT_EQ(dfapi::ParseTag("A\nB\nC\n", &def), 0);
  EXPECT_EQ(def.fields[1].name, "B");
  EXPECT_EQ(dfapi::ParseTag("A\nB\nC\nD\n", &def), 62);
  EXPECT_EQ(dfapi::ParseTag(std::string("A\nB\x01\n"), &def), 62);

  dfapi::Collation standard, parsed;
  dfapi::StandardCollation(&standard);
  std::string detail;
  // Weights are given out in the order in which the codes are listed. The ranges in front of the
  // digits hold 32, 16, 6, 6 and 133 codes, together 193, so "0" gets weight 193. The ten digits
  // are followed by "@" with 203, "A" with 204 and "a" with 205.
  const char* text =
      "/ the standard order\r\nRANGE 0 31\r\nRANGE 32 47\r\nRANGE 58 63\r\nRANGE 91 96\r\n"
      "RANGE 123 255\r\nRANGE 48 57\r\nTEXT "
      "\"@AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz\"\r\n";
  ASSERT_EQ(dfapi::ParseCollation(text, &parsed, &detail), 0) << detail;
  EXPECT_EQ(0, std::memcmp(standard.weight, parsed.weight, 256));
  // Each of the 256 codes must be placed exactly once. The first text leaves out 255, the second
  // places 3 twice and the third goes beyond a byte. The last two have an unknown word and a range
  // running backwards.
  const char* bad[] = {"RANGE 0 254\n", "RANGE 0 255\nSINGLE 3\n", "RANGE 0 300\n",
                       "FROB 1\nRANGE 0 255\n", "RANGE 9 3\n"};
  for (const char* b : bad) EXPECT_EQ(dfapi::ParseCollation(b, &parsed, &detail), 4173) << b;
}

TEST(Conversions, BcdTextsAndLongs) {
  dfInitialize("", "");
  Drain();
  // `width` is the length of the result, padded with blanks on the left, and `places` the number
  // of decimals shown. Surplus decimals are cut off and not rounded, so 123.456 with 2 places
  // gives 123.45. The longest value here has 14 digits before the point and 8 after it.
  struct Case {
    const char* in;
    int width, places;
    const char* out;
  } cases[] = {
      {"123.456", 10, 2, "    123.45"},
      {"-0.5", 5, 1, " -0.5"},
      {"-0", 3, 0, "  0"},
      {"  +42  ", 2, 0, "42"},
      {".25", 4, 2, "0.25"},
      {"99999999999999.99999999", 23, 8, "99999999999999.99999999"},
      {"", 1, 0, "0"},
      {"-0.001", 5, 2, " 0.00"},  // no sign when every shown digit is zero
      {"-0.001", 6, 3, "-0.001"},
      {"-1234567890123.4", 24, 8, " -1234567890123.40000000"},
      {"7", 5, 0, "    7"},
  };
  for (const Case& c : cases) {
    char text[40];
    DfBcd v = Bcd(c.in);
    ASSERT_EQ(dfBCDToString(&v, text, c.width, c.places), 0) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
  DfBcd v;
  // A BCD value has room for 14 digits before the point, so 15 digits give 11, the same error as
  // for the long value 100000000000000 below. A text that is no number gives 4099 instead.
  EXPECT_EQ(dfStringToBCD("123456789012345", &v), 11);
  EXPECT_EQ(dfStringToBCD("12a", &v), 4099);
  EXPECT_EQ(dfStringToBCD("-", &v), 4099);
  char small[4];
  v = Bcd("12345");
  // Five digits do not fit a width of 3. The result is then an empty text, not a shortened number
  // that could be taken for a real one.
  EXPECT_EQ(dfBCDToString(&v, small, 3, 0), 4101);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(dfBCDToLong(&v), 12345);
  ASSERT_EQ(dfLongToBCD(-730500, &v), 0);
  EXPECT_EQ(dfBCDToLong(&v), -730500);
  EXPECT_EQ(dfLongToBCD(100000000000000L, &v), 11);
  Drain();
}

TEST(Conversions, DatesByFormat) {
  dfInitialize("", "");
  // Format 0 is month, day, year, format 1 is day, month, year, and format 2 starts with the year.
  // `digits4` chooses between a year of four and of two digits. Day 0 is the empty date and has an
  // empty text.
  struct Case {
    int format, digits4;
    long day;
    const char* text;
  } cases[] = {
      {0, 1, 730500, "01/01/2000"},
      {1, 1, 734183, "31/01/2010"},
      {2, 1, 693976, "1900/01/01"},
      {1, 0, 739325, "29/02/24"},
      {0, 1, 0, ""},
      {2, 1, 381, "0001/01/01"},  // the first and the last day
      {0, 1, 3652439, "12/31/9999"},
  };
  for (const Case& c : cases) {
    // The attributes belong to the session and not to a call, so they are set before both
    // directions are tried. Each row must survive the way back too: "29/02/24" with two year
    // digits is read as 2024 and gives day 739325 again.
    dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT, c.format);
    dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_4DIGIT, c.digits4);
    char text[16];
    ASSERT_EQ(dfJulianToDate(c.day, text, sizeof text), 0);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(dfDateToJulian(c.text), c.day) << c.text;
  }
  // The bad texts depend on this setting: 13/01/2001 is a valid date with the day first, and is
  // wrong here because 13 is taken as the month.
  dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT, 0);
  dfAttributeSetNumeric(0, 0, 0, DF_ATTR_DATE_4DIGIT, 1);
  const char* bad[] = {"02/30/2001", "13/01/2001", "1/2", "aa/bb/cccc", "01/01/2001x"};
  for (const char* b : bad) {
    // The result 0 is also the day number of the empty date, so the error 16 on the stack is what
    // tells a bad text from an empty one.
    EXPECT_EQ(dfDateToJulian(b), 0) << b;
    EXPECT_EQ(Drain(), 16) << b;
  }
  // The text 01/01/2000 needs ten characters and a terminating zero, so five are too few and the
  // call must refuse with 4101.
  char tiny[5];
  EXPECT_EQ(dfJulianToDate(730500, tiny, sizeof tiny), 4101);
  Drain();
}

// The text dftool writes as collate.cfg reads back as the same order, for
// the standard order and for one with codes moved about.
TEST(Codecs, CollationTextReadsBackTheSameOrder) {
  dfapi::Collation standard, moved;
  dfapi::StandardCollation(&standard);
  // Code 34 is the double quote, which encloses the text of a TEXT line and is therefore placed
  // with SINGLE. It gets weight 0, "z" gets 1, "y" 2 and "x" 3, and code 0 follows with 4. The
  // loop adds the codes from 35 on apart from x, y and z, since a code placed twice or left out
  // would be refused.
  std::string detail, text = "SINGLE 34\nTEXT \"zyx\"\nRANGE 0 33\n";
  for (int code = 35; code < 256; ++code)
    if (code != 'x' && code != 'y' && code != 'z') text += "SINGLE " + std::to_string(code) + "\n";
  ASSERT_EQ(dfapi::ParseCollation(text, &moved, &detail), 0) << detail;
  for (const dfapi::Collation* c : {&standard, &moved}) {
    dfapi::Collation back;
    // The written text must be accepted by the same parser and give the same 256 weights. The text
    // itself is not compared, so its layout may change without breaking the test.
    const std::string written = dfapi::CollationText(*c, "title");
    ASSERT_EQ(dfapi::ParseCollation(written, &back, &detail), 0) << detail << "\n" << written;
    EXPECT_EQ(0, std::memcmp(back.weight, c->weight, sizeof back.weight)) << written;
  }
}

TEST(Conversions, StringCompareUsesTheCollatingOrder) {
  dfInitialize("", "");
  // Mode 1 compares by weight and mode 2 ignores case. The shorter text counts as if filled up
  // with blanks, which is why "x" and "x" with two blanks are equal. A tab has weight 9 and a
  // blank 32, so "x" followed by a tab is less than "x" alone.
  struct Case {
    const char* a;
    const char* b;
    int mode, result;
  } cases[] = {
      {"a", "B", 1, DF_CMP_LESS},
      {"B", "a", 1, DF_CMP_GREATER},  // A a B b ...
      {"abc", "ABC", 2, DF_CMP_EQUAL},
      {"abc", "ABC", 1, DF_CMP_GREATER},
      {"x  ", "x", 1, DF_CMP_EQUAL},
      {"9", "A", 1, DF_CMP_LESS},
      {"[", "0", 1, DF_CMP_LESS},
      {"", "a", 1, DF_CMP_LESS},
      // A code below the blank makes the longer text the smaller, as in keys.
      {"x\t", "x", 1, DF_CMP_LESS},
      {"x", "x\t", 1, DF_CMP_GREATER},
  };
  unsigned char weights[256];
  ASSERT_EQ(dfCollatingWeights(weights), 0);
  EXPECT_EQ(weights[int('A')], 204);  // the standard order: A a B b ...
  EXPECT_EQ(weights[int('a')], 205);
  EXPECT_EQ(weights[int('0')], 193);
  for (const Case& c : cases)
    EXPECT_EQ(dfStringCompare(1, c.a, c.b, c.mode), c.result) << c.a << " vs " << c.b;
  Drain();
}

// ---------------------------------------------------------------------------
// Finds compared with a model: every live record's key, sorted.

struct ModelEntry {
  // The key has the bytes an index would hold, so comparing two vectors gives the order of the
  // index.
  std::vector<uint8_t> key;
  // Decides the order among equal keys, and is the answer a find is checked against.
  uint32_t recnum;
};

// Reads the records in record order and works out a sorted list of their keys for each index in
// use. What dfRecordFind gives is then compared with a search in that list: single finds from
// chosen positions, whole scans, and finds from a cleared buffer. Pass `intact` as false for a
// damaged index, which may report that it is not used but must still give the right records.
// `probeStep` thins out the starting records of the single finds.
void CheckFindsAgainstModel(int file, const std::string& label, bool intact = true,
                            size_t probeStep = 1) {
  dfapi::Instance& in = dfapi::TheInstance();
  dfapi::OpenFile* f = dfapi::GetOpen(in, file);
  ASSERT_NE(f, nullptr);
  // Gathered by a scan on index 0, so damage in an index file does not reach the list the other
  // finds are measured against. The vector `records` filled later runs parallel to it.
  std::vector<uint32_t> live;
  dfFileClear(file);
  while (dfRecordFind(file, 0, DF_FIND_GT) == 0) live.push_back(f->recnum);
  Drain();
  ASSERT_FALSE(live.empty()) << label;
  for (int k = 0; k <= 15; ++k) {
    if (k > 0 && f->def.indexes[k].segmentCount == 0) continue;
    SCOPED_TRACE(label + " index " + std::to_string(k));
    // A sample index may be unusable from the start because of its collating order. The check
    // after the finds therefore asks that the state has not changed, not that the index is usable.
    const bool unusableBefore = k > 0 && f->index[k].unusable;
    const int K = k ? f->def.indexes[k].keyLength : 3;
    // For index 0 the key is the record number in three bytes with the highest first, so that
    // comparing bytes gives the order of the numbers: record 258 becomes 00 01 02. The other
    // indexes use the engine's own BuildKey, which KeySegments covers in part through
    // EncodeSegment.
    auto keyOf = [&](const uint8_t* rec, uint32_t r) {
      std::vector<uint8_t> key(static_cast<size_t>(K));
      if (k)
        dfapi::BuildKey(f->def, k, in.collation, rec, r, key.data());
      else
        key = {uint8_t(r >> 16), uint8_t(r >> 8), uint8_t(r)};
      return key;
    };
    std::vector<ModelEntry> model;
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t r : live) {
      std::vector<uint8_t> rec(f->def.recordLength);
      bool ok = false;
      ASSERT_TRUE(dfapi::ReadSlot(*f, r, rec.data(), &ok));
      model.push_back({keyOf(rec.data(), r), r});
      records.push_back(rec);
    }
    // Equal keys are put in the order of their record numbers, which fixes one expected answer
    // where an index has duplicates.
    std::sort(model.begin(), model.end(), [](const ModelEntry& a, const ModelEntry& b) {
      return a.key != b.key ? a.key < b.key : a.recnum < b.recnum;
    });
    // `lower` is the first entry not below the target and `upper` the first one above it. With the
    // keys 10, 20, 20, 30 and the target 20, GE gives the first 20, LE the second, LT gives 10 and
    // GT gives 30. The result 0 stands for no such record. The default branch is LT.
    auto expect = [&](const std::vector<uint8_t>& target, int mode) -> uint32_t {
      auto lower = std::lower_bound(
          model.begin(), model.end(), target,
          [](const ModelEntry& m, const std::vector<uint8_t>& t) { return m.key < t; });
      auto upper = std::upper_bound(
          model.begin(), model.end(), target,
          [](const std::vector<uint8_t>& t, const ModelEntry& m) { return t < m.key; });
      switch (mode) {
        case DF_FIND_EQ:
          return lower != model.end() && lower->key == target ? lower->recnum : 0;
        case DF_FIND_GE:
          return lower != model.end() ? lower->recnum : 0;
        case DF_FIND_GT:
          return upper != model.end() ? upper->recnum : 0;
        case DF_FIND_LE:
          return upper != model.begin() ? std::prev(upper)->recnum : 0;
        default:
          return lower != model.begin() ? std::prev(lower)->recnum : 0;
      }
    };
    // Probes: every record as it is, and mixtures whose first segment comes
    // from the next record and the rest from this one (keys not in the index).
    const int firstField = k ? f->def.indexes[k].segments[0].field : 0;
    for (size_t i = 0; i < live.size(); i += probeStep) {
      for (int variant = 0; variant < 3; ++variant) {
        // The loop counts through the mode numbers from LT up to GT, so it depends on the five
        // modes being numbered without a gap and on these two being the ends.
        for (int mode = DF_FIND_LT; mode <= DF_FIND_GT; ++mode) {
          std::vector<uint8_t> probe = records[i];
          uint32_t probeRec = live[i];
          // The neighbour is taken modulo the number of records, so the last record is mixed with
          // the first. Where the index starts with the record number, or is index 0, there is no
          // field to copy and the number after this record is tried instead, which may belong to
          // no record.
          if (variant == 1 && firstField > 0) {
            const dfapi::FieldDef& fd = f->def.fields[size_t(firstField - 1)];
            const auto& other = records[(i + 1) % records.size()];
            std::memcpy(probe.data() + fd.offset, other.data() + fd.offset, fd.length);
          } else if (variant == 1) {
            probeRec = live[i] + 1;
          } else if (variant == 2) {
            // Field 0 put last: the key is the record's own key.
            probeRec = live[(i + 1) % live.size()];
          }
          // In variant 2 the buffer still holds the fields of record i while its number names the
          // next record. The target is built from that next record, so a find that used the old
          // fields in the buffer would come out wrong.
          const std::vector<uint8_t> target = keyOf(
              variant == 2 ? records[(i + 1) % records.size()].data() : probe.data(), probeRec);
          // The buffer state is set directly, which allows starting points that no find could
          // produce. A `pathIndex` of -1 drops the remembered place in the index, so the find has
          // to search from the key instead of stepping on from the previous answer.
          f->record = probe;
          f->recnum = probeRec;
          f->cleared = false;
          f->field0Last = variant == 2;
          f->pathIndex = -1;
          const uint32_t want = expect(target, mode);
          const int e = dfRecordFind(file, k, mode);
          // A find without an answer must return an error and leave the record number in the
          // buffer as it was.
          if (want == 0) {
            EXPECT_NE(e, 0) << "mode " << mode << " probe " << i << " v" << variant;
            EXPECT_EQ(f->recnum, probeRec) << "a failed find leaves the buffer";
          } else {
            EXPECT_EQ(e, 0) << "mode " << mode << " probe " << i << " v" << variant;
            EXPECT_EQ(f->recnum, want) << "mode " << mode << " probe " << i << " v" << variant;
            // `live` and `records` share their positions, so the place of the number in one gives
            // the expected bytes in the other. The size is checked first because a number not
            // found gives a position one past the end.
            const size_t at = size_t(std::find(live.begin(), live.end(), want) - live.begin());
            EXPECT_TRUE(at < records.size() && f->record == records[at]) << "buffer content";
          }
          // The stack is emptied after each find, so a message is reported together with the mode
          // and probe that caused it.
          for (const std::string& n : Notices())
            if (intact && n.find("not used") != std::string::npos)
              ADD_FAILURE() << "mode " << mode << " probe " << i << " v" << variant << ": " << n;
        }
      }
    }
    // An intact tree answered every find itself (no fallback to reading all).
    if (intact) {
      EXPECT_EQ(k > 0 && f->index[k].unusable, unusableBefore);
    }
    // Whole scans both ways visit the records in the model's order.
    for (int mode : {DF_FIND_GT, DF_FIND_LT}) {
      dfFileClear(file);
      std::vector<uint32_t> seen, want;
      while (dfRecordFind(file, k, mode) == 0) seen.push_back(f->recnum);
      // Running off the end leaves 42 and running off the beginning 41. Another error that stopped
      // the scan early would show here, even before the two lists are compared.
      EXPECT_EQ(Drain(), mode == DF_FIND_GT ? 42 : 41);
      for (const ModelEntry& m : model) want.push_back(m.recnum);
      if (mode == DF_FIND_LT) std::reverse(want.begin(), want.end());
      EXPECT_EQ(seen, want) << "mode " << mode;
    }
    // From a cleared buffer LT/LE give the last record, GE/GT the first.
    for (int mode : {DF_FIND_LT, DF_FIND_LE, DF_FIND_GE, DF_FIND_GT}) {
      dfFileClear(file);
      ASSERT_EQ(dfRecordFind(file, k, mode), 0);
      // LT and LE are the two lowest mode numbers, and from a cleared buffer these start behind
      // the last key. GE and GT start before the first one.
      EXPECT_EQ(f->recnum, mode <= DF_FIND_LE ? model.back().recnum : model.front().recnum);
    }
  }
}

TEST(Finds, AllModesOnEveryIndexMatchTheModel) {
  REQUIRE_SAMPLES();
  for (const Sample& s : kSamples) {
    const std::string dir = samples + "/" + s.dir;
    Init(dir, samples + "/ferroflex-devdata");
    for (int number : ListedFiles()) {
      char logical[64];
      dfAttributeGetString(number, 0, 0, DF_ATTR_LOGICAL_NAME, logical, sizeof logical);
      int file = 0;
      if (dfFileOpen(logical, 0, &file) != 0) {
        Drain();
        continue;
      }
      Drain();
      // Empty tables are passed over because the model check demands at least one live record.
      if (dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT) > 0)
        CheckFindsAgainstModel(file, std::string(s.dir) + "/" + logical);
    }
    dfFileCloseAll(0);
  }
}

// A larger table made by the writer library: deep trees, descending and
// case-insensitive segments, negative numbers, duplicate leading values.
void MakeGenerated(const fs::path& dir) {
  // The steps depend on one another: the definition is laid out before the table is created from
  // it, the records are appended and finished, and the indexes are built last from the table found
  // by name in the directory. A failed ASSERT leaves this function only, so the caller would then
  // fail when it opens the table.
  fs::create_directories(dir);
  dfapi::writer::TableDefinition definition;
  definition.logicalName = definition.rootName = definition.displayName = "gen";
  definition.maxRecords = 100000;
  definition.fields = {{"ID", dfapi::writer::kNumeric, 3, 0},
                       {"NAME", dfapi::writer::kAscii, 12, 0},
                       {"AMOUNT", dfapi::writer::kNumeric, 4, 2},
                       {"DAY", dfapi::writer::kDate, 3, 0}};
  // A segment names its field, then whether it is descending, then whether case is ignored. Each
  // index contains ID, which differs in every record, so no two keys are equal although names,
  // amounts and dates repeat.
  definition.indexes = {{1, false, {{1, false, false}}},
                        {2, false, {{2, false, true}, {1, false, false}}},
                        {3, false, {{3, true, false}, {1, false, false}}},
                        {4, false, {{4, true, false}, {2, false, false}, {1, true, false}}}};
  std::string detail;
  ASSERT_EQ(dfapi::writer::LayoutTable(&definition, &detail), 0) << detail;
  ASSERT_EQ(dfapi::writer::CreateTable(dir.string(), &definition, &detail), 0) << detail;
  dfapi::writer::TableAppender app;
  ASSERT_EQ(app.Open(dir.string(), "gen", &detail), 0) << detail;
  dfapi::writer::RecordEncoder enc(definition);
  const char* names[] = {"alpha", "Alpha", "BETA", "beta two", "Gamma", "gamma", "[x]", "9lives"};
  char buf[32];
  for (int i = 1; i <= 12000; ++i) {
    enc.Clear();
    std::snprintf(buf, sizeof buf, "%d", i);
    ASSERT_EQ(enc.SetField(1, buf, &detail), 0) << detail;
    // The 8 names and 97 numbers give 776 different texts, so a name comes back about 15 times in
    // 12000 records. "alpha" and "Alpha" differ in case alone, and "[x]" and "9lives" begin with
    // characters that the collating order puts before the letters.
    std::snprintf(buf, sizeof buf, "%s %d", names[i % 8], i % 97);
    ASSERT_EQ(enc.SetField(2, buf, &detail), 0) << detail;
    // The whole part runs from -10000 to 9999 in scattered order, so index 3 cannot get its order
    // from the order of the records and has to sort negative numbers.
    std::snprintf(buf, sizeof buf, "%d.%02d", (i * 7919) % 20000 - 10000, i % 100);
    ASSERT_EQ(enc.SetField(3, buf, &detail), 0) << detail;
    // The day is at most 28 and so exists in every month. Each fiftieth record, 240 in total, gets
    // an empty date, which puts a run of equal leading values into index 4.
    std::snprintf(buf, sizeof buf, "19%02d-%02d-%02d", i % 100, 1 + i % 12, 1 + i % 28);
    ASSERT_EQ(enc.SetField(4, i % 50 ? buf : "", &detail), 0) << detail;
    ASSERT_EQ(app.Append(enc.data(), &detail), 0) << detail;
  }
  ASSERT_EQ(app.Finish(&detail), 0) << detail;
  dfapi::writer::Collation c;
  dfapi::writer::StandardCollation(&c);
  ASSERT_EQ(dfapi::writer::RebuildIndexes(dir.string(), "gen", c, 0, nullptr, &detail), 0)
      << detail;
}

TEST(Finds, GeneratedTableMatchesTheModel) {
  const test_support::TempDir tmp("dfapi-gen");
  const fs::path dir = tmp.path();
  MakeGenerated(dir);
  Init(dir.string(), "");
  int file = 0;
  ASSERT_EQ(dfFileOpen("gen", 0, &file), 0);
  Drain();
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(dfAttributeGetNumeric(file, k, 0, DF_ATTR_INDEX_UNUSABLE), 0) << k;
    // With at least two levels a find must go through a block above the leaves, and a scan must
    // pass from one leaf to the next. A table of a few records would test neither.
    EXPECT_GE(dfAttributeGetNumeric(file, k, 0, DF_ATTR_INDEX_LEVELS), 2) << k;
  }
  // With a step of 97 the finds start from 124 of the 12000 records, each tried in 3 variants and
  // 5 modes, or 1860 finds per index. The whole scans still take in every record.
  CheckFindsAgainstModel(file, "generated", true, 97);
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

// Damage in the middle of an index is out of reach of the checks made on
// open; stepping along the index meets it and must still give every record
// in order, from the records' own keys.
TEST(Finds, SteppingOnMeetsDamageInsideTheIndex) {
  const test_support::TempDir tmp("dfapi-step");
  const fs::path dir = tmp.path();
  MakeGenerated(dir);
  dfapi::Instance& in = dfapi::TheInstance();
  // Goes from a cleared buffer to the end in one direction and returns the record numbers met. The
  // error that ends the scan, and notices from on the way, stay on the stack for the caller.
  auto scan = [&](int file, int k, int mode) {
    std::vector<uint32_t> seen;
    dfFileClear(file);
    while (dfRecordFind(file, k, mode) == 0) seen.push_back(dfapi::GetOpen(in, file)->recnum);
    return seen;
  };
  struct Case {
    const char* what;
    int index;
    bool key;         // a key byte is changed, else the record number
    int keyByte;      // the byte changed, counted from the end when negative
    uint32_t recnum;  // the record number written
  } cases[] = {
      {"first key byte", 2, true, 0, 0},           {"last key byte", 4, true, -1, 0},
      {"another record", 2, false, 0, 1},          {"record 0", 1, false, 0, 0},
      {"beyond the table", 4, false, 0, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    for (int mode : {DF_FIND_GT, DF_FIND_LT}) {
      SCOPED_TRACE(std::string(c.what) + (mode == DF_FIND_GT ? " forwards" : " backwards"));
      Init(dir.string(), "");
      int file = 0;
      ASSERT_EQ(dfFileOpen("gen", 0, &file), 0);
      Drain();
      // The expected order comes from the same index while it is still whole, so the scan over the
      // damaged one must give the very same list.
      const std::vector<uint32_t> want = scan(file, c.index, mode);
      Drain();
      ASSERT_EQ(want.size(), 12000u);
      // The entry of the record half way along.
      dfFileClear(file);
      // Steps forward 6001 times in either mode, so the entry to be damaged lies near the middle
      // for scans from both ends, away from where a scan begins.
      for (size_t i = 0; i <= want.size() / 2; ++i)
        ASSERT_EQ(dfRecordFind(file, c.index, DF_FIND_GT), 0);
      // The engine remembers the block and the position it reached at each level, with the leaf
      // last. These are read before dfFileCloseAll, since the reference points into the open file.
      const dfapi::IndexFile& ix = dfapi::GetOpen(in, file)->index[c.index];
      const int K = ix.keyLength, leaf = ix.levels - 1;
      // Blocks have 1024 bytes and begin with 4 bytes before the entries; an entry is the key
      // followed by a 3-byte record number. With a key of 10 bytes, block 5 and position 2 give
      // 5120 + 4 + 26 = 5150.
      const long entry = long(ix.path_.block[leaf]) * 1024 + 4 + ix.path_.pos[leaf] * (K + 3);
      dfFileCloseAll(0);
      const std::string name = (dir / ("gen.k" + std::to_string(c.index))).string();
      std::fstream io(name, std::ios::in | std::ios::out | std::ios::binary);
      std::vector<uint8_t> saved(size_t(K + 3));
      io.seekg(entry);
      io.read(reinterpret_cast<char*>(saved.data()), std::streamsize(saved.size()));
      std::vector<uint8_t> patched = saved;
      if (c.key) {
        // Exclusive or with a value other than zero is certain to change the byte, whatever it
        // was. A keyByte of -1 picks the last byte of the key, K - 1.
        patched[size_t(c.keyByte < 0 ? K + c.keyByte : c.keyByte)] ^= 0x5A;
      } else {
        // The record number in an index entry has its lowest byte first, the opposite of the order
        // used for the model's keys: record 1 is stored as 01 00 00.
        patched[size_t(K)] = uint8_t(c.recnum);
        patched[size_t(K) + 1] = uint8_t(c.recnum >> 8);
        patched[size_t(K) + 2] = uint8_t(c.recnum >> 16);
      }
      io.seekp(entry);
      io.write(reinterpret_cast<const char*>(patched.data()), std::streamsize(patched.size()));
      // The bytes must have reached the file before the engine opens it again, because the stream
      // itself stays open for putting the old bytes back.
      io.flush();

      Init(dir.string(), "");
      ASSERT_EQ(dfFileOpen("gen", 0, &file), 0);
      // The damage has to get past the checks made on opening; otherwise the scan would not use
      // the index from the start and would prove nothing about meeting damage on the way.
      EXPECT_EQ(dfAttributeGetNumeric(file, c.index, 0, DF_ATTR_INDEX_UNUSABLE), 0)
          << "seen on open already";
      Drain();
      EXPECT_EQ(scan(file, c.index, mode), want);
      bool noticed = false;
      for (const std::string& n : Notices())
        noticed = noticed || n.find("not used") != std::string::npos;
      EXPECT_TRUE(noticed);
      // Once damage was met the index stays marked as unusable, and the notice gathered above
      // tells the caller why.
      EXPECT_EQ(dfAttributeGetNumeric(file, c.index, 0, DF_ATTR_INDEX_UNUSABLE), 1);
      dfFileCloseAll(0);
      // The saved entry goes back so that the next case starts from a whole index. The stream is
      // closed at the end of this round, before the next one opens the table.
      io.seekp(entry);
      io.write(reinterpret_cast<const char*>(saved.data()), std::streamsize(saved.size()));
    }
  }
  fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// Damaged copies of a sample table.

class Damaged : public ::testing::Test {
 protected:
  // Also called by hand from the tests that go through several kinds of damage: emplace drops the
  // earlier copy and makes a fresh one. A skip here keeps the test body from running when there
  // are no samples.
  void SetUp() override {
    copy_.emplace("projectbilling-customer");
    if (!copy_->ok())
      GTEST_SKIP() << "no DataFlex samples (looked in " << test_support::SamplesLookedAt() << ")";
    dir_ = copy_->path();
  }
  void TearDown() override {
    // The files are closed before the copy that holds them goes. Calling this a second time does
    // no harm, which matters because the fixture calls it again after tests that have called it
    // themselves.
    dfFileCloseAll(0);
    copy_.reset();
  }
  // Opening for both reading and writing keeps the rest of the file; writing alone would empty it.
  // The bytes replace those at `offset`, and the file grows only if they reach past its end.
  void Patch(const std::string& name, long offset, std::vector<uint8_t> bytes) {
    std::fstream f(dir_ / name, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Initializes from the copy's folder and opens the table with the number left to the engine. The
  // result of the open is handed back, since several tests expect it to fail.
  int Open(int* file) {
    Init(dir_.string(), "");
    *file = 0;
    return dfFileOpen("customer", 0, file);
  }
  std::optional<test_support::SampleCopy> copy_;
  fs::path dir_;
};

TEST_F(Damaged, HeadersAreRefusedWithDataFlexErrors) {
  struct Case {
    long offset;
    std::vector<uint8_t> bytes;
    int error;
  } cases[] = {
      {0x1C, {0x00, 0x00}, 4134},   // a 2.3 table
      {0x1F, {0x02}, 4134},         // compressed
      {0x1C, {0x1E, 0x1F}, 4124},   // unknown marker
      {0x9A, {0x00, 0x00}, 4124},   // record length 0
      {0x2E0 + 4, {0x09}, 4124},    // field 1 of unknown type
      {0x2E0, {0xFF, 0x7F}, 4124},  // field 1 outside the record
      {0xB0, {0x11}, 4124},         // index 1 with 17 segments
  };
  for (const Case& c : cases) {
    // A new copy for each case keeps the damage of one from hiding that of the next.
    SetUp();
    std::ifstream orig(dir_ / "Customer.dat", std::ios::binary);
    std::vector<char> saved((std::istreambuf_iterator<char>(orig)), {});
    Patch("Customer.dat", c.offset, c.bytes);
    int file = 0;
    EXPECT_EQ(Open(&file), c.error) << "offset " << c.offset;
    std::string text;
    // The error returned by the open must also be the first real one on the stack, and its text
    // has to name the file, so that a caller can tell which table was refused.
    EXPECT_EQ(Drain(&text), c.error);
    EXPECT_NE(text.find("Customer.dat"), std::string::npos) << text;
    TearDown();
  }
}

TEST_F(Damaged, TruncatedDataFileReadsWhatIsThere) {
  // The file loses its end while its header still counts all the records. The open must succeed
  // without an error, and the scan must stop at some point between the first record and the
  // highest number in the header.
  fs::resize_file(dir_ / "Customer.dat", fs::file_size(dir_ / "Customer.dat") - 1000);
  int file = 0;
  ASSERT_EQ(Open(&file), 0);
  EXPECT_EQ(Drain(), 0);
  dfFileClear(file);
  int n = 0;
  while (dfRecordFind(file, 0, DF_FIND_GT) == 0) ++n;
  EXPECT_GT(n, 0);
  EXPECT_LE(n, dfAttributeGetNumeric(file, 0, 0, DF_ATTR_HIGHEST_RECORD));
  Drain();
}

TEST_F(Damaged, BrokenIndexIsNotUsedButFindsStillWork) {
  // Leaf and interior damage: a key byte changed, an entry count made too
  // large, a child pointer out of range, a missing file.
  struct Case {
    int index;
    long offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {1, 1024 + 4, {0x00}},             // a key byte in block 1
      {2, 2, {0xFF}},                    // root entry count too large
      {2, 4 + 256, {0xFF, 0xFF, 0xFF}},  // a child pointer out of range
      {3, 0x3FE, {0x40, 0x00}},          // 64 levels
      {4, 1024 * 3 + 4, {0x00, 0x00}},   // more key bytes, deeper
  };
  for (const Case& c : cases) {
    SetUp();
    Patch("Customer.k" + std::to_string(c.index), c.offset, c.bytes);
    // The fifth index file is removed in every case, so a missing file is tried along with each
    // kind of damage.
    fs::remove(dir_ / "Customer.k5");
    int file = 0;
    ASSERT_EQ(Open(&file), 0);
    const std::vector<std::string> notes = Notices();
    // A broken index is no reason to refuse the table. The open succeeds and leaves nothing but
    // 4099 notices, told by their first five characters.
    for (const auto& n : notes) EXPECT_EQ(n.substr(0, 5), "4099 ") << n;
    EXPECT_EQ(dfAttributeGetNumeric(file, 5, 0, DF_ATTR_INDEX_UNUSABLE), 1);
    // With `intact` false, notices and a change to unusable are allowed. The answers are checked
    // as strictly as for a whole index.
    CheckFindsAgainstModel(file, "index " + std::to_string(c.index), false);
    TearDown();
  }
}

// Another user changes a record on disk: dfFileReread gives its new bytes,
// and so does a find once the handles were released.
TEST_F(Damaged, RereadAndReleasedHandlesSeeChangesOnDisk) {
  int file = 0;
  ASSERT_EQ(Open(&file), 0);
  Drain();
  dfapi::OpenFile* f = dfapi::GetOpen(dfapi::TheInstance(), file);
  int field = 0;
  // Takes the first ASCII field with room for the four letters that are patched in, so that the
  // patch does not run into the next field.
  for (size_t i = 0; i < f->def.fields.size() && field == 0; ++i)
    if (f->def.fields[i].type == dfapi::kAscii && f->def.fields[i].length >= 4) field = int(i) + 1;
  ASSERT_NE(field, 0);
  const dfapi::FieldDef& fd = f->def.fields[size_t(field - 1)];
  dfFileClear(file);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_GT), 0);
  const uint32_t r = f->recnum;
  // The place in the file is the start of the record plus the offset of the field inside it. The
  // engine still has the file open when these bytes change.
  const long at = long(dfapi::RecordOffset(f->def, r)) + fd.offset;
  const std::string before = Field(file, field);
  for (const char* text : {"WXYZ", "ABCD"}) {
    SCOPED_TRACE(text);
    Patch("Customer.dat", at, std::vector<uint8_t>(text, text + 4));
    // The first round reads the record again in place. The second releases the handles with
    // dfFileCloseAll(1), which keeps the file number valid, and then finds the record by its
    // number. Different letters are used so that old bytes left from the first round would be
    // seen.
    if (text[0] == 'W') {
      ASSERT_EQ(dfFileReread(), 0);
    } else {
      ASSERT_EQ(dfFileCloseAll(1), 0);
      ASSERT_EQ(dfFieldPutString(file, 0, std::to_string(r).c_str(), 0, -1, 0), 0);
      ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_EQ), 0);
    }
    EXPECT_EQ(Field(file, field), text + before.substr(4));
  }
  Drain();
}

// A record whose key another user changed: after dfFileReread the next
// find goes on from its new key, not from where the index had found it.
TEST_F(Damaged, FindAfterRereadGoesOnFromTheNewKey) {
  int file = 0;
  ASSERT_EQ(Open(&file), 0);
  Drain();
  dfapi::Instance& in = dfapi::TheInstance();
  dfapi::OpenFile* f = dfapi::GetOpen(in, file);
  const int k = 2;  // NAME (ASCII, either case), ID
  ASSERT_EQ(f->def.indexes[k].segments[0].field, 2);
  ASSERT_EQ(f->def.fields[1].type, dfapi::kAscii);
  const size_t K = f->def.indexes[k].keyLength;
  dfFileClear(file);
  ASSERT_EQ(dfRecordFind(file, k, DF_FIND_GT), 0);  // the first name
  // The record was the first by name, and ZZZZ moves its key towards the end. Going on from the
  // old place in the index would give a low name, smaller than the new key.
  Patch("Customer.dat", long(dfapi::RecordOffset(f->def, f->recnum)) + f->def.fields[1].offset,
        {'Z', 'Z', 'Z', 'Z'});
  ASSERT_EQ(dfFileReread(), 0);
  std::vector<uint8_t> from(K), next(K);
  // The key is built from the buffer after the reread, so it holds the new name. The next record
  // must have a greater key, or there is none and the find gives 42.
  dfapi::BuildKey(f->def, k, in.collation, f->record.data(), f->recnum, from.data());
  const int e = dfRecordFind(file, k, DF_FIND_GT);
  if (e == 0) {
    dfapi::BuildKey(f->def, k, in.collation, f->record.data(), f->recnum, next.data());
    EXPECT_GT(next, from) << "record " << f->recnum;
  } else {
    EXPECT_EQ(e, 42);
  }
  Drain();
}

TEST_F(Damaged, MissingFileListAndBadCollatingFile) {
  fs::remove(dir_ / "Filelist.cfg");
  Init(dir_.string(), "");
  EXPECT_EQ(dfAttributeGetNumeric(0, 0, 0, DF_ATTR_NEXT_ENTRY), -1);
  EXPECT_EQ(Drain(), 74);
  int file = 0;
  // The ending is written in capitals although the file is Customer.dat, so the name is matched
  // without regard to case.
  EXPECT_EQ(dfFileOpen("Customer.DAT", 0, &file), 0);  // by root name without the list
  EXPECT_EQ(dfFileOpen("nothere", 0, &file), 75);
  Drain();
  // The range places 201 of the 256 codes, so the order is incomplete. The stream is a temporary
  // that closes at the end of this statement, and the text is therefore in the file when
  // dfInitialize reads it.
  std::ofstream(dir_ / "collate.cfg") << "RANGE 0 200\n";
  EXPECT_EQ(dfInitialize("", dir_.c_str()), 0xFFFFu);
  std::string text;
  EXPECT_EQ(Drain(&text), 4173);
  EXPECT_NE(text.find("collate.cfg"), std::string::npos);
}

TEST_F(Damaged, AliasEntriesKeepTheirNumbers) {
  // Entry 26 names the same file as entry 25 under another logical name.
  std::vector<uint8_t> entry(128, 0);
  // A list entry has 128 bytes with the root name at 0, the display name at 0x29 and the logical
  // name at 0x4A. The rest is zero, which ends the names. Entry 26 therefore starts at 26 * 128 =
  // 3328.
  std::memcpy(entry.data(), "Customer", 8);
  std::memcpy(entry.data() + 0x29, "Alias", 5);
  std::memcpy(entry.data() + 0x4A, "CustomerA", 9);
  Patch("Filelist.cfg", 26 * 128, entry);
  Init(dir_.string(), "");
  int a = 0, b = 0, c = 0, d = 0;
  ASSERT_EQ(dfFileOpen("customer", 0, &a), 0);
  ASSERT_EQ(dfFileOpen("CUSTOMERA", 0, &b), 0);
  ASSERT_EQ(dfFileOpen("Customer.dat", 0, &c), 0);
  ASSERT_EQ(dfFileOpen((dir_ / "customer").c_str(), 0, &d), 0);  // a path: outside the list
  EXPECT_EQ(a, 25);
  EXPECT_EQ(b, 26);
  EXPECT_EQ(c, 25);
  EXPECT_EQ(d, 25);  // already open: the same number again
  char name[64];
  ASSERT_EQ(dfAttributeGetString(b, 0, 0, DF_ATTR_DISPLAY_NAME, name, sizeof name), 0);
  EXPECT_STREQ(name, "Alias");
  EXPECT_EQ(dfAttributeGetNumeric(25, 0, 0, DF_ATTR_NEXT_ENTRY), 26);
  EXPECT_EQ(dfAttributeGetNumeric(d, 0, 0, DF_ATTR_FILE_OPEN), 1);
  // A file opened under an entry's number does not lose it to the entry.
  ASSERT_EQ(dfFileClose(26), 0);
  fs::copy_file(dir_ / "Customer.dat", dir_ / "other.dat");
  // A number other than 0 on the way in asks for the file to be opened under that number.
  int e = 26;
  ASSERT_EQ(dfFileOpen("other", 0, &e), 0);
  EXPECT_EQ(e, 26);
  b = 0;
  ASSERT_EQ(dfFileOpen("CustomerA", 0, &b), 0);
  EXPECT_EQ(b, 25);  // already open as entry 25's file
  EXPECT_EQ(dfAttributeGetNumeric(26, 0, 0, DF_ATTR_FILE_OPEN), 1);
  char path[256];
  ASSERT_EQ(dfAttributeGetString(26, 0, 0, DF_ATTR_FILE_NAME, path, sizeof path), 0);
  EXPECT_EQ(fs::path(path).filename(), "other");
  Drain();
}

// Index definitions and rebuilds go through the writer library.
std::vector<int> g_kinds;
// Notes the kind of each call so the test can look at the sequence afterwards. Returning 0 lets
// the work go on.
int Progress(const char* text, int kind) {
  g_kinds.push_back(kind);
  return 0;
}
// Stops the work at the first call of kind 8. The test first makes sure with Progress that a sort
// does report this kind, otherwise Cancel would not stop anything.
int Cancel(const char* text, int kind) { return kind == 8 ? 1 : 0; }

TEST(Structure, IndexesAreCreatedRebuiltAndDropped) {
  const test_support::TempDir tmp("dfapi-idx");
  const fs::path dir = tmp.path();
  MakeGenerated(dir);
  Init(dir.string(), "");
  int file = 0;
  ASSERT_EQ(dfFileOpen("gen", 0, &file), 0);
  Drain();
  const long fields = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_FIELD_COUNT);
  int field = 0;  // the first ASCII field
  for (int f = 1; f <= fields && !field; ++f)
    if (dfAttributeGetNumeric(file, f, 0, DF_ATTR_FIELD_TYPE) == DF_ASCII) field = f;
  ASSERT_GT(field, 0);
  // Changes to the structure need an edit begun with dfStructureStart. Without one they are
  // refused with 4110, as is the second dfStructureAbort at the end.
  EXPECT_EQ(dfIndexCreate(file, nullptr), 4110);  // no edit started
  ASSERT_EQ(dfStructureStart(file), 0);
  int index = 0;
  ASSERT_EQ(dfIndexCreate(file, &index), 0);
  // The generated table uses the numbers 1 to 4, so the new index gets 5, and its file is gen.k5.
  EXPECT_EQ(index, 5);
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 0, DF_ATTR_INDEX_SEGMENTS, 2), 0);
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 0, DF_ATTR_INDEX_TYPE, 0), 0);
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 1, DF_ATTR_SEGMENT_FIELD, field), 0);
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 1, DF_ATTR_SEGMENT_DESCENDING, 1), 0);
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 1, DF_ATTR_SEGMENT_CASE, 1), 0);
  // The record number as the last segment keeps the keys apart where names are equal.
  ASSERT_EQ(dfAttributeSetNumeric(file, index, 2, DF_ATTR_SEGMENT_FIELD, 0), 0);
  EXPECT_EQ(dfAttributeSetNumeric(file, 2, 1, DF_ATTR_SEGMENT_FIELD, 1), 4097);  // not new
  std::string text;
  // The comma expression fetches the error text only when the check fails, because the operands
  // after << are not evaluated otherwise. On success the stack is left for the Drain further down.
  ASSERT_EQ(dfStructureEnd(file, 320, "", 0), 0) << (Drain(&text), text);
  EXPECT_EQ(dfAttributeGetNumeric(file, index, 0, DF_ATTR_INDEX_SEGMENTS), 2);
  EXPECT_EQ(dfAttributeGetNumeric(file, index, 1, DF_ATTR_SEGMENT_DESCENDING), 1);
  EXPECT_EQ(dfAttributeGetNumeric(file, index, 0, DF_ATTR_INDEX_UNUSABLE), 0);
  Drain();
  CheckFindsAgainstModel(file, "new index");

  g_kinds.clear();
  ASSERT_EQ(dfFileSort(file, "2", 160, Progress), 0) << (Drain(&text), text);
  // The sort must report kind 8 at some point and finish with kind 999.
  EXPECT_NE(std::find(g_kinds.begin(), g_kinds.end(), 8), g_kinds.end());
  EXPECT_EQ(g_kinds.back(), 999);
  EXPECT_EQ(dfAttributeGetNumeric(file, 2, 0, DF_ATTR_INDEX_UNUSABLE), 0);
  EXPECT_NE(dfFileSort(file, "", 160, Cancel), 0);
  // No index 9 is defined, so asking to sort it gives 79, the same error as a find on an index
  // that does not exist.
  EXPECT_EQ(dfFileSort(file, "9", 160, nullptr), 79);
  Drain();

  ASSERT_EQ(dfStructureStart(file), 0);
  ASSERT_EQ(dfIndexDelete(file, index), 0);
  ASSERT_EQ(dfStructureEnd(file, 0, "", 0), 0) << (Drain(&text), text);
  EXPECT_EQ(dfAttributeGetNumeric(file, index, 0, DF_ATTR_INDEX_SEGMENTS), 0);
  // Dropping an index removes its file as well as its definition.
  EXPECT_FALSE(fs::exists(dir / "gen.k5"));
  ASSERT_EQ(dfStructureStart(file), 0);
  ASSERT_EQ(dfStructureAbort(file), 0);
  EXPECT_EQ(dfStructureAbort(file), 4110);
  Drain();
  dfFileCloseAll(0);
  fs::remove_all(dir);
}

TEST_F(Damaged, TagFilesWithEitherLineEnd) {
  std::ifstream in(dir_ / "Customer.tag", std::ios::binary);
  std::string tag((std::istreambuf_iterator<char>(in)), {});
  std::string lf;
  for (char c : tag)
    if (c != '\r') lf += c;
  // The third text has one name too many and must be refused with 62. The first two differ only in
  // their line ends and must give the same first name, without a carriage return left at its end.
  for (const std::string& text : {tag, lf, lf + "EXTRA\n"}) {
    std::ofstream(dir_ / "Customer.tag", std::ios::binary) << text;
    int file = 0;
    const int e = Open(&file);
    if (text.find("EXTRA") != std::string::npos) {
      EXPECT_EQ(e, 62);
      Drain();
      continue;
    }
    ASSERT_EQ(e, 0);
    char name[64];
    ASSERT_EQ(dfAttributeGetString(file, 1, 0, DF_ATTR_FIELD_NAME, name, sizeof name), 0);
    EXPECT_EQ(tag.substr(0, tag.find_first_of("\r\n")), name);
    dfFileCloseAll(0);
  }
}

// The page cache against the file it holds: reads within, across and
// past pages with fewer slots than pages, and pages read again only when
// forgotten.
TEST(Cache, ReadsMatchTheFileAndForgetReadsAgain) {
  const test_support::TempDir tmp("dfapi-cache");
  const fs::path path = tmp / "cache";
  std::vector<uint8_t> data(10000);
  // Bytes at the same place in neighbouring pages of 1024 differ by 4, because i * 7 repeats there
  // and i / 256 has grown by 4. A read served from the wrong page is therefore noticed.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 256);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  dfapi::PageCache cache;
  cache.Init(1024, 3);  // 4 slots for 10 pages
  struct Case {
    uint64_t off;
    uint32_t len;
    bool ok;
  } cases[] = {
      {0, 10, true},      {1020, 10, true},  {5000, 3000, true}, {9990, 10, true},
      {9995, 10, false},  {10000, 1, false}, {0, 10000, true},   {8191, 2, true},
      {2048, 1024, true}, {12000, 4, false},
  };
  std::vector<uint8_t> got(10000);
  // Twice: once from the file, once mostly from the slots.
  for (int pass = 0; pass < 2; ++pass)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.off) + "+" + std::to_string(c.len));
      // The file has 10000 bytes, so 10 bytes from 9990 just fit and 10 from 9995 do not; a read
      // that runs past the end fails as a whole. Reading all 10000 bytes needs ten pages and so
      // must reuse the four slots on the way.
      ASSERT_EQ(cache.Read(fd, c.off, c.len, got.data()), c.ok);
      if (c.ok) {
        EXPECT_EQ(0, std::memcmp(got.data(), data.data() + c.off, c.len));
      }
    }
  // Reading on page after page.
  for (uint64_t off = 0; off + 100 <= data.size(); off += 100) {
    ASSERT_TRUE(cache.Read(fd, off, 100, got.data()));
    ASSERT_EQ(0, std::memcmp(got.data(), data.data() + off, 100)) << off;
  }
  // Changed in the file: held pages keep the old bytes until forgotten.
  ASSERT_TRUE(cache.Read(fd, 9000, 4, got.data()));
  {
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(9001);
    io.write("WXY", 3);
  }
  ASSERT_TRUE(cache.Read(fd, 9000, 4, got.data()));
  EXPECT_EQ(0, std::memcmp(got.data(), data.data() + 9000, 4));
  // Naming one byte drops the whole page that holds it: afterwards the bytes from 9001 to 9003 are
  // all new.
  cache.Forget(9001, 1);
  ASSERT_TRUE(cache.Read(fd, 9000, 4, got.data()));
  EXPECT_EQ(0, std::memcmp(got.data() + 1, "WXY", 3));
  // After Release the cache can still be read from; it takes its pages from the file again.
  cache.Release();
  ASSERT_TRUE(cache.Read(fd, 9000, 4, got.data()));
  EXPECT_EQ(0, std::memcmp(got.data() + 1, "WXY", 3));
  close(fd);
  fs::remove(path);
}

// Every cache of an instance draws on one budget: a cache asked for more
// gets what is left (never under the minimum), and gives it back when it
// goes; the limit is a session attribute.
TEST(Cache, CachesShareOneLimit) {
  dfapi::PageBudget budget;
  // Room for 256 slots of 1024 bytes. The first cache asks for 200 and gets 256, the next power of
  // two, which uses up the limit. The second still gets the minimum, so the reserved amount may go
  // above the limit by that much.
  budget.limit = 256 * 1024;
  {
    dfapi::PageCache a, b, c;
    a.Init(1024, 200, &budget);  // 256 slots fit
    EXPECT_EQ(a.slots(), 256u);
    b.Init(1024, 1000, &budget);  // nothing left: the minimum
    EXPECT_EQ(b.slots(), dfapi::kMinCacheSlots);
    EXPECT_EQ(budget.reserved, (256u + dfapi::kMinCacheSlots) * 1024);
    a = dfapi::PageCache();  // gives its share back
    c.Init(1024, 100, &budget);
    EXPECT_EQ(c.slots(), 128u);
  }
  // All three caches have gone at the end of the block, and what they reserved must have come back
  // in full, including the share that was handed back early by the assignment.
  EXPECT_EQ(budget.reserved, 0u);

  Init("", "");
  EXPECT_EQ(dfAttributeGetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT), dfapi::kDefaultCacheMiB);
  EXPECT_EQ(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT, 1), 0);
  EXPECT_EQ(dfAttributeGetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT), 1);
  // A limit of 0 is refused.
  EXPECT_NE(dfAttributeSetNumeric(0, 0, 0, DF_ATTR_CACHE_LIMIT, 0), 0);
  Drain();
}

// ---------------------------------------------------------------------------

TEST(Api, BufferFieldsAndErrors) {
  REQUIRE_SAMPLES();
  const std::string dir = samples + "/ferroflex-devdata";
  Init(dir, dir);
  int file = 0;
  // The same file is named twice, in different case and with and without its ending, and must be
  // recognised as one open file with one number.
  ASSERT_EQ(dfFileOpen((dir + "/DEV_DATA.dat").c_str(), DF_OPEN_READ_ONLY, &file), 0);
  int again = 0;
  ASSERT_EQ(dfFileOpen((dir + "/dev_data").c_str(), 0, &again), 0);
  EXPECT_EQ(again, file);
  EXPECT_NE(file, 1);  // opened by path: not the file-list number
  Drain();
  ASSERT_EQ(dfFileClear(file), 0);
  // A cleared buffer gives blanks for a text, 0 for a number and an empty text for a date.
  EXPECT_EQ(Field(file, 5), std::string(200, ' '));
  EXPECT_EQ(Field(file, 1), "0");
  EXPECT_EQ(Field(file, 4), "");
  // Puts, and reading them back.
  EXPECT_EQ(dfFieldPutString(file, 5, "abc", 0, 3, 0), 0);
  EXPECT_EQ(Field(file, 5), "abc" + std::string(197, ' '));
  EXPECT_EQ(dfFieldPutString(file, 2, "-12.345", 0, 7, 0), 0);
  // The field keeps two decimals, and the third is cut off: rounding would have given -12.35 or
  // left -12.345.
  EXPECT_EQ(Field(file, 2), "-12.34");
  EXPECT_EQ(dfFieldPutString(file, 4, "02/29/2024", 0, 10, 0), 0);
  EXPECT_EQ(Field(file, 4), "02/29/2024");
  EXPECT_EQ(dfFieldPutString(file, 6, "hello", 0, 5, 0), 0);
  // The 5 is the place to start at, so a text can be put in pieces, one after the other.
  EXPECT_EQ(dfFieldPutString(file, 6, "!", 5, 1, 0), 0);
  EXPECT_EQ(Field(file, 6), "hello!");
  const std::string big(4095, 'x');
  // Field 6 is 4096 bytes long, but a text of 4095 characters is already too long for it and gives
  // 29.
  EXPECT_EQ(dfFieldPutString(file, 6, big.c_str(), 0, long(big.size()), 0), 29);
  EXPECT_EQ(dfFieldPutString(file, 1, "1e5", 0, 3, 0), 4099);
  EXPECT_EQ(dfFieldPutString(file, 4, "02/30/2024", 0, 10, 0), 16);
  DfBcd v = Bcd("-12345678901234"), w;  // negatives have one digit less
  EXPECT_EQ(dfFieldPutBCD(file, 1, &v), 17);
  v = Bcd("42.5");
  EXPECT_EQ(dfFieldPutBCD(file, 2, &v), 0);
  ASSERT_EQ(dfFieldGetBCD(file, 2, &w), 0);
  EXPECT_EQ(0, std::memcmp(v.b, w.b, 12));
  char part[8];
  EXPECT_EQ(dfFieldGetString(file, 2, part, 3, sizeof part), 2u);  // "42.50" from byte 3
  EXPECT_STREQ(part, "50");
  // Bad numbers of every kind.
  EXPECT_EQ(dfFieldGetString(file, 99, part, 0, 8), 0xFFFFu);
  EXPECT_EQ(dfRecordFind(file, 16, DF_FIND_EQ), 4107);
  EXPECT_EQ(dfRecordFind(file, 3, DF_FIND_EQ), 79);
  EXPECT_EQ(dfRecordFind(file, 0, 7), 4099);
  EXPECT_EQ(dfRecordFind(77, 0, DF_FIND_EQ), 72);
  EXPECT_EQ(dfRecordFind(99999, 0, DF_FIND_EQ), 4105);
  // Opened read-only (the second open keeps the first one's mode).
  EXPECT_EQ(dfRecordSave(file), 65);
  // The errors come back oldest first, one for each refused call since the last Drain, starting
  // with the 29 of the overlong text. A further error from a call that succeeded would show up in
  // this list.
  std::vector<int> numbers;
  int n = 0;
  while (dfErrorGet(&n, nullptr, 0)) numbers.push_back(n);
  EXPECT_EQ(numbers, (std::vector<int>{29, 4099, 16, 17, 77, 4107, 79, 4099, 72, 4105, 65}));
  // Record number puts and finds.
  ASSERT_EQ(dfFieldPutString(file, 0, "3", 0, 1, 0), 0);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_EQ), 0);
  EXPECT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_CURRENT_RECORD), 3);
  ASSERT_EQ(dfFieldPutString(file, 0, "11", 0, 2, 0), 0);
  // The table has ten records, so number 11 is not found. The number that was put stays in the
  // buffer after the failed find.
  EXPECT_EQ(dfRecordFind(file, 0, DF_FIND_EQ), 25);
  EXPECT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_CURRENT_RECORD), 11);
  // Handles released and taken again.
  ASSERT_EQ(dfFileCloseAll(1), 0);
  ASSERT_EQ(dfFieldPutString(file, 0, "4", 0, 1, 0), 0);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_EQ), 0);
  EXPECT_EQ(dfFileReread(), 0);
  Drain();
  // The error stack keeps the 64 oldest.
  for (int i = 0; i < 70; ++i) dfRecordFind(77, 0, 0);
  int count = 0;
  while (dfErrorGet(&n, nullptr, 0)) ++count;
  // Of the 70 failed finds 64 are kept.
  EXPECT_EQ(count, 64);
  dfFileCloseAll(0);
}

// A file opened read-only is never changed, whoever runs the test (root
// may write any file) and whatever the modes of its files: every change is
// refused with the error of a protected file, and not a byte moves.
TEST(Api, ReadOnlyOpenRefusesEveryChange) {
  REQUIRE_SAMPLES();
  const std::string dir = samples + "/projectbilling-customer";
  // Joins the names and contents of all files in the folder into one text, so a changed byte, a
  // new file or a missing one makes the two images differ.
  auto image = [&] {
    std::string all;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      all += e.path().filename().string() + '\n' +
             std::string(std::istreambuf_iterator<char>(in), {}) + '\n';
    }
    return all;
  };
  const std::string before = image();
  Init(dir, "");
  int file = 0;
  ASSERT_EQ(dfFileOpen("customer", DF_OPEN_READ_ONLY, &file), 0);
  Drain();
  const long count = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT);
  ASSERT_GT(count, 1);
  ASSERT_EQ(dfFileClear(file), 0);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_GE), 0);  // reading works
  // Saving a record that was found is a change and gives 66; after dfFileClear the same call would
  // add a record and gives 65.
  ASSERT_EQ(dfRecordSave(file), 66);                // a change to a record
  ASSERT_EQ(dfRecordDelete(file), 63);
  ASSERT_EQ(dfStructureStart(file), 66);
  ASSERT_EQ(dfFileSort(file, "", 0, nullptr), 66);
  ASSERT_EQ(dfFileClear(file), 0);
  ASSERT_EQ(dfRecordSave(file), 65);  // a new record
  // Inside a transaction the save must be refused at once and not put off until the commit, which
  // has nothing to write and succeeds.
  ASSERT_EQ(dfTransactionStart(), 0);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_GE), 0);
  EXPECT_EQ(dfRecordSave(file), 66);
  EXPECT_EQ(dfTransactionCommit(), 0);
  std::string text;
  EXPECT_EQ(Drain(&text), 66);
  EXPECT_NE(text.find("read-only"), std::string::npos) << text;
  EXPECT_EQ(dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT), count);
  EXPECT_EQ(dfFileOpen("customer", 2, &file), 4099);  // no other modes
  dfFileCloseAll(0);
  // Compared after closing, so that something written as late as the close would be noticed too.
  EXPECT_EQ(image(), before);
  EXPECT_FALSE(fs::exists(dir + "/customer.jnl") || fs::exists(dir + "/Customer.jnl"));
  // The same copy opened for writing takes the change: the refusal came
  // from the mode, not from the files.
  Init(dir, "");
  file = 0;
  ASSERT_EQ(dfFileOpen("customer", 0, &file), 0);
  ASSERT_EQ(dfFileClear(file), 0);
  ASSERT_EQ(dfRecordFind(file, 0, DF_FIND_GE), 0);
  EXPECT_EQ(dfRecordSave(file), 0);
  dfFileCloseAll(0);
  Drain();
}

TEST(Api, InitializingAgainClosesEveryFile) {
  REQUIRE_SAMPLES();
  // Counts the open descriptors of the process through the Linux /proc folder. The iterator's own
  // descriptor is part of both counts and does not disturb the comparison.
  auto handles = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const std::string dir = samples + "/projectbilling-customer";
  Init(dir, "");
  const auto before = handles();
  // Each round leaves its table open on purpose. If initializing again did not close it, the count
  // after 20 rounds would be well above the one taken before.
  for (int i = 0; i < 20; ++i) {
    Init(dir, "");
    int file = 0;
    ASSERT_EQ(dfFileOpen("customer", 0, &file), 0);
    int other = 0;
    EXPECT_EQ(dfFileOpen("nothere", 0, &other), 75);
  }
  dfDeinitialize();
  EXPECT_LE(handles(), before);
  Drain();
}

TEST(Api, ConcurrentReadersOnOneInstance) {
  REQUIRE_SAMPLES();
  const std::string dir = samples + "/projectbilling-customer";
  Init(dir, "");
  int file = 0;
  ASSERT_EQ(dfFileOpen("customer", 0, &file), 0);
  Drain();
  const long count = dfAttributeGetNumeric(file, 0, 0, DF_ATTR_RECORD_COUNT);
  // Each thread reads the table under a file number of its own, in index
  // order, while the others do the same.
  std::vector<std::thread> threads;
  // The threads count their failures here instead of using ASSERT, and the main thread checks the
  // sum once all have been joined. It is atomic because they may add to it at the same time.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Asking for the numbers 100 to 103 gives each thread a record buffer and a position of its
      // own. Under one shared number the finds of one thread would move the others along, and
      // their counts would be wrong.
      int mine = 100 + t;
      if (dfFileOpen("customer", 0, &mine) != 0 || mine != 100 + t) {
        wrong++;
        return;
      }
      for (int pass = 0; pass < 5; ++pass) {
        long n = 0;
        dfFileClear(mine);
        while (dfRecordFind(mine, 2, DF_FIND_GT) == 0) ++n;
        if (n != count) wrong++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  Drain();
  dfFileCloseAll(0);
}

}  // namespace
