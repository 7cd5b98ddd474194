// The line formatters, captured through the test sink.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "trace/trace.h"
#include "values/values.h"

namespace {

// Checks the exact bytes that the trace line formatters produce. Each test calls trace functions,
// which hand their output to a sink that appends it to a string in the fixture, and then takes
// that string out and compares it. Short outputs are compared whole, while long texts are first
// split into lines. The limit behind most expectations is 252 characters a line, indentation
// included and line feed excluded, with four spaces for each level. The sink is global to the
// trace module, so it has to be set before the first trace call and cleared before the string goes
// away.
void Capture(void* context, const char* text, size_t length) {
  static_cast<std::string*>(context)->append(text, length);
}

// googletest builds a new fixture object for each test, so the captured text starts empty and no
// output carries over from one test to the next.
class TraceLines : public ::testing::Test {
 protected:
  // The sink keeps a raw pointer to out_, which stays valid only as long as this fixture object,
  // so TearDown has to take it away again.
  void SetUp() override { trace::SetTestSink(&Capture, &out_); }
  void TearDown() override { trace::SetTestSink(nullptr, nullptr); }
  // Returns what was written since the last call and leaves the buffer empty. The swap is what
  // lets one test check several calls in turn, since without it the second comparison would also
  // see the first call's output.
  std::string Take() {
    std::string s;
    s.swap(out_);
    return s;
  }
  std::string out_;
};

// Cuts at each line feed and drops the feed itself: "a\nb\n" gives "a" and "b", and an empty
// string gives no lines. Empty lines in the middle are kept as empty strings.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n') {
      lines.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  // After the last line feed start equals the size. If text remains behind it, the test is marked
  // failed but goes on, and that remainder is not in the returned lines.
  EXPECT_EQ(start, s.size()) << "output does not end with a line feed";
  return lines;
}

// One table row: write makes the trace calls, and expected is the complete output including its
// line feed. The call is stored as a function so that it runs in the checking loop and not while
// the table is built.
struct Case {
  const char* name;
  std::function<void()> write;
  std::string expected;
};

// The lengths sit around the limits. At level 1 the indentation takes 4 characters, so 248 just
// fills the 252 and 249 is one too many; 300 is too long even at level 0. The last string is one
// longer than the 60 characters a handle name may have. At namespace scope the lambdas can use
// them without a capture.
const std::string k248(248, 'a');
const std::string k249(249, 'b');
const std::string k300(300, 'c');
const std::string k61(61, 'n');

// Rows differ in what happens to text that is too long. Line, LineF, LineAt and LabelLine cut it,
// so "L: " at level 1 leaves 252 - 4 - 3 = 245 characters of the value. TextLine leaves the whole
// text out and writes only the indentation and the line feed. A change that makes these functions
// share code must keep that difference.
TEST_F(TraceLines, FormatterOutputs) {
  // The lambdas hold these variables by reference and pass their addresses as application buffers,
  // so they must live until the loop below has run. The values reveal a wrong width or sign.
  int32_t minus7 = -7;
  // Above the signed 32-bit maximum, so reading it as signed would print -294967296.
  uint32_t big = 4000000000u;
  int16_t s16 = -300;
  // Read as a signed byte this would print -56. The next value is the counterpart: -100 read as
  // unsigned would print 156.
  unsigned char u8 = 200;
  signed char s8 = -100;
  int64_t s64 = -9000000000LL;
  // The leading zero byte shows that binary data is measured by its length and does not end at a
  // zero, and that each byte gives two digits.
  unsigned char bytes[] = {0x00, 0x1F, 0xAB, 0xFF};
  // Also passed to CValueLine as a raw buffer of 6 bytes, so the expected output depends on
  // values::Date having the layout read there for SQL_C_TYPE_DATE. One-digit months and days show
  // the zero padding.
  values::Date date{2001, 5, 6};
  values::Time time{7, 8, 9};
  // The nine-digit fraction appears in the output with three digits, as .123.
  values::Timestamp stamp{2001, 5, 6, 7, 8, 9, 123456789};
  const std::vector<Case> cases = {
      // Writers.
      {"write unchanged", [] { trace::Write("ab\ncd"); }, "ab\ncd"},
      {"write null", [] { trace::Write(nullptr); }, ""},
      {"write length", [] { trace::Write("abcdef", 3); }, "abc"},
      {"line", [] { trace::Line("SQLFetch"); }, "SQLFetch\n"},
      {"line cut at 252", [] { trace::Line(k300.c_str()); }, std::string(252, 'c') + "\n"},
      {"line null", [] { trace::Line(nullptr); }, "\n"},
      {"linef", [] { trace::LineF("    RC: %ld", -1L); }, "    RC: -1\n"},
      {"linef cut", [] { trace::LineF("%s!", k300.c_str()); }, std::string(252, 'c') + "\n"},
      {"line at level", [] { trace::LineAt(2, "Parameter Number: %ld", 3L); },
       "        Parameter Number: 3\n"},
      {"line at cut", [] { trace::LineAt(1, "%s", k300.c_str()); },
       "    " + std::string(248, 'c') + "\n"},
      // Text lines and indentation.
      {"text level 0", [] { trace::TextLine("ISAMOpenTable", 0); }, "ISAMOpenTable\n"},
      {"text level 2", [] { trace::TextLine("x", 2); }, "        x\n"},
      {"text negative level", [] { trace::TextLine("x", -3); }, "x\n"},
      {"text null", [] { trace::TextLine(nullptr, 1); }, "    << NULL >>\n"},
      {"text fills 252", [] { trace::TextLine(k248.c_str(), 1); }, "    " + k248 + "\n"},
      {"text of 253 omitted", [] { trace::TextLine(k249.c_str(), 1); }, "    \n"},
      {"text too long at level 0", [] { trace::TextLine(k300.c_str(), 0); }, "\n"},
      {"indent stops at 252", [] { trace::TextLine("x", 100); }, std::string(252, ' ') + "\n"},
      {"label", [] { trace::LabelLine("Table: ", "CUSTOMER", 1); }, "    Table: CUSTOMER\n"},
      {"label null value", [] { trace::LabelLine("Table: ", nullptr, 1); },
       "    Table: << NULL >>\n"},
      {"label cut", [] { trace::LabelLine("L: ", k300.c_str(), 1); },
       "    L: " + std::string(245, 'c') + "\n"},
      // Numbers, flags, handles.
      {"unsigned", [] { trace::UnsignedLine(18446744073709551615UL, 1); },
       "    18446744073709551615\n"},
      {"number", [] { trace::NumberLine(-42, 2); }, "        -42\n"},
      {"label number", [] { trace::LabelNumberLine("Column: ", 3, 1); }, "    Column: 3\n"},
      {"flag true", [] { trace::FlagLine(true, 1); }, "    TRUE\n"},
      {"flag false", [] { trace::FlagLine(false, 0); }, "FALSE\n"},
      {"handle", [] { trace::HandleLine(reinterpret_cast<void*>(0x1234), "ISAM", 1); },
       "    0x00001234 [ISAM]\n"},
      {"handle 64-bit",
       [] { trace::HandleLine(reinterpret_cast<void*>(0x7F12345678ABULL), "ISAM", 1); },
       "    0x7F12345678AB [ISAM]\n"},
      {"handle null", [] { trace::HandleLine(nullptr, nullptr, 0); }, "0x00000000 [<< NULL >>]\n"},
      {"handle name cut to 60",
       [] { trace::HandleLine(reinterpret_cast<void*>(1), k61.c_str(), 0); },
       "0x00000001 [" + std::string(60, 'n') + "]\n"},
      {"handle with detail",
       [] { trace::HandleLine(reinterpret_cast<void*>(0xABC), "TABLE", "CUSTOMER", 1); },
       "    0x00000ABC [TABLE] (CUSTOMER)\n"},
      // Types.
      {"value type", [] { trace::ValueTypeLine(values::TYPE_TIMESTAMP, 2); },
       "        Data Type: TYPE_TIMESTAMP\n"},
      {"value type binary", [] { trace::ValueTypeLine(values::TYPE_BINARY, 0); },
       "Data Type: TYPE_BINARY\n"},
      {"value type unknown code", [] { trace::ValueTypeLine(77, 0); }, "Data Type: TYPE_???\n"},
      {"sql type prefixed", [] { trace::SqlTypeLine(SQL_TYPE_DATE, true, 2); },
       "        SQL Type: SQL_TYPE_DATE\n"},
      {"sql type plain", [] { trace::SqlTypeLine(SQL_LONGVARCHAR, false, 0); },
       "SQL_LONGVARCHAR\n"},
      {"sql type odbc 2 date", [] { trace::SqlTypeLine(SQL_DATE, false, 0); }, "SQL_DATE\n"},
      {"sql type wide", [] { trace::SqlTypeLine(SQL_WLONGVARCHAR, false, 0); },
       "SQL_WLONGVARCHAR\n"},
      {"sql type interval", [] { trace::SqlTypeLine(SQL_INTERVAL_DAY_TO_SECOND, false, 0); },
       "SQL_INTERVAL_DAY_TO_SECOND\n"},
      {"sql type unnamed", [] { trace::SqlTypeLine(4711, true, 0); }, "SQL Type: 4711\n"},
      {"precision", [] { trace::PrecisionLine(255, 2); }, "        Precision: 255\n"},
      {"scale", [] { trace::ScaleLine(2, 2); }, "        Scale: 2\n"},
      {"no scale", [] { trace::ScaleLine(-1, 2); }, "        Scale: NO_SCALE\n"},
      {"c type", [] { trace::CTypeLine(SQL_C_UTINYINT, 1); }, "    SQL_C_UTINYINT\n"},
      {"c type signed", [] { trace::CTypeLine(SQL_C_STINYINT, 1); }, "    SQL_C_STINYINT\n"},
      {"c type ulong", [] { trace::CTypeLine(SQL_C_ULONG, 1); }, "    SQL_C_ULONG\n"},
      {"c type timestamp", [] { trace::CTypeLine(SQL_C_TYPE_TIMESTAMP, 1); },
       "    SQL_C_TYPE_TIMESTAMP\n"},
      {"c type unnamed", [] { trace::CTypeLine(4711, 1); }, "    ???\n"},
      // Values of application buffers.
      {"c value null data", [] { trace::CValueLine(SQL_C_CHAR, "x", SQL_NULL_DATA, 1); },
       "    SQL_NULL_DATA\n"},
      {"c value null buffer", [] { trace::CValueLine(SQL_C_SLONG, nullptr, 4, 1); },
       "    << NULL >>\n"},
      {"c value text nts", [] { trace::CValueLine(SQL_C_CHAR, "abc", SQL_NTS, 1); }, "    abc\n"},
      {"c value text length", [] { trace::CValueLine(SQL_C_CHAR, "abcdef", 2, 1); }, "    ab\n"},
      {"c value slong", [&] { trace::CValueLine(SQL_C_SLONG, &minus7, 4, 1); }, "    -7\n"},
      {"c value ulong", [&] { trace::CValueLine(SQL_C_ULONG, &big, 4, 1); }, "    4000000000\n"},
      {"c value short", [&] { trace::CValueLine(SQL_C_SHORT, &s16, 2, 1); }, "    -300\n"},
      {"c value utinyint", [&] { trace::CValueLine(SQL_C_UTINYINT, &u8, 1, 1); }, "    200\n"},
      {"c value stinyint", [&] { trace::CValueLine(SQL_C_STINYINT, &s8, 1, 1); }, "    -100\n"},
      {"c value sbigint", [&] { trace::CValueLine(SQL_C_SBIGINT, &s64, 8, 1); },
       "    -9000000000\n"},
      {"c value binary", [&] { trace::CValueLine(SQL_C_BINARY, bytes, 4, 1); }, "    001FABFF\n"},
      {"c value date", [&] { trace::CValueLine(SQL_C_TYPE_DATE, &date, 6, 1); },
       "    2001-05-06\n"},
      {"c value unknown", [&] { trace::CValueLine(4711, &minus7, 4, 1); }, "    ???\n"},
      // Dates and times.
      {"date", [&] { trace::DateLine(date, 1); }, "    2001-05-06\n"},
      {"time", [&] { trace::TimeLine(time, 1); }, "    07:08:09\n"},
      {"timestamp", [&] { trace::TimestampLine(stamp, 1); }, "    2001-05-06 07:08:09.123\n"},
      // Codes.
      {"code 0", [] { trace::CodeLine(0, 1); }, "    NO_ISAM_ERR \n"},
      {"code dataflex", [] { trace::CodeLine(25, 1); },
       "    DFERR_REC_NOT_FOUND [Velmora][FLEXERR] Record not found\n"},
      {"code numbered dataflex", [] { trace::CodeLine(4150, 0); },
       "DFERR_4150 [Velmora][FLEXERR] Attempt to reference invalid item number\n"},
      {"code storage", [] { trace::CodeLine(10001, 1); }, "    ISAM_EOF [Velmora] No data found\n"},
      {"code driver", [] { trace::CodeLine(11014, 1); },
       "    ERR_ELEMENTTOOBIG [Velmora] Lexical element too large: %s\n"},
      {"code without name", [] { trace::CodeLine(11060, 1); },
       "    Unknown Error: 11060 [Velmora] Scalar function not supported: %s\n"},
      {"code gap in range", [] { trace::CodeLine(49, 1); }, "    Unknown Error: 49 ????\n"},
      {"code plain text", [] { trace::CodeLine(15000, 0); }, "Unknown Error: 15000 Setup\n"},
      {"code unknown", [] { trace::CodeLine(99999, 1); }, "    Unknown Error: 99999 ????\n"},
      {"code negative", [] { trace::CodeLine(-5, 1); }, "    Unknown Error: -5 ????\n"},
      {"flexerr", [] { trace::FlexErrorLine(4106, "Lock timeout"); },
       "    FLEXERR Number: 4106 Lock timeout\n"},
      {"flexerr null text", [] { trace::FlexErrorLine(25, nullptr); }, "    FLEXERR Number: 25 \n"},
      // Rules and attributes.
      {"fk rule", [] { trace::ForeignKeyRuleLine(SQL_SET_DEFAULT, 2); },
       "        SQL_SET_DEFAULT\n"},
      {"fk rule cascade", [] { trace::ForeignKeyRuleLine(SQL_CASCADE, 2); },
       "        SQL_CASCADE\n"},
      {"fk rule other", [] { trace::ForeignKeyRuleLine(9, 2); }, "        9\n"},
      {"deferrability", [] { trace::DeferrabilityLine(SQL_INITIALLY_IMMEDIATE, 1); },
       "    SQL_INITIALLY_IMMEDIATE\n"},
      {"isolation", [] { trace::IsolationLine(SQL_TXN_SERIALIZABLE, 1); },
       "    SQL_TXN_SERIALIZABLE\n"},
      {"isolation versioning", [] { trace::IsolationLine(16, 1); }, "    SQL_TXN_VERSIONING\n"},
      {"isolation mask", [] { trace::IsolationLine(3, 1); }, "    3\n"},
      {"statement kind own code", [] { trace::StatementKindLine(-2, 1); },
       "    SQL_DIAG_DROP_INDEX\n"},
      {"statement kind update", [] { trace::StatementKindLine(82, 1); },
       "    SQL_DIAG_UDATE_WHERE\n"},
      {"statement kind select", [] { trace::StatementKindLine(85, 1); },
       "    SQL_DIAG_SELECT_CURSOR\n"},
      {"statement kind other", [] { trace::StatementKindLine(33, 1); }, "    33\n"},
  };
  for (const Case& c : cases) {
    // Take empties the buffer after every row, and EXPECT_EQ does not stop the loop, so one wrong
    // row is reported by name and the later ones are still checked on their own.
    c.write();
    EXPECT_EQ(Take(), c.expected) << c.name;
  }
}

// At level 1 a line has room for 252 - 4 = 248 characters, so 600 characters become pieces of 248,
// 248 and 104. Each piece gets the same indentation.
TEST_F(TraceLines, LongTextSplitsAtTheLineWidth) {
  std::string text;
  // A running alphabet makes positions distinguishable. The second piece must start with 'O',
  // because 248 % 26 is 14, so a character lost or repeated at a cut shows up.
  for (int i = 0; i < 600; ++i) text.push_back(static_cast<char>('A' + i % 26));

  // A length of -3 is SQL_NTS, meaning the text runs to its terminating zero.
  trace::LongText(text.c_str(), -3, 1);
  std::vector<std::string> lines = SplitLines(Take());
  // Fatal on purpose, because the lines are indexed right after it.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "    " + text.substr(0, 248));
  EXPECT_EQ(lines[1], "    " + text.substr(248, 248));
  EXPECT_EQ(lines[2], "    " + text.substr(496));

  // An explicit length counts; level 0 gives 252 characters a line.
  trace::LongText(text.c_str(), 505, 0);
  // 505 is 252 + 252 + 1, so the third line holds a single character, although the text itself
  // goes on to 600.
  lines = SplitLines(Take());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], text.substr(0, 252));
  EXPECT_EQ(lines[2], text.substr(504, 1));

  // Exactly one line's worth stays one line.
  trace::LongText(text.c_str(), 248, 1);
  // Comparing the whole output also rules out an empty second line when the text ends exactly at
  // the width.
  EXPECT_EQ(Take(), "    " + text.substr(0, 248) + "\n");
}

// Every input still yields exactly one line. A null pointer and the length -1, SQL_NULL_DATA, give
// the null marker, even if the pointer is valid in the second case. Other negative lengths count
// as empty text, and a zero byte ends the text before an explicit length does.
TEST_F(TraceLines, LongTextEdges) {
  const std::vector<Case> cases = {
      {"null", [] { trace::LongText(nullptr, -3, 1); }, "    << NULL >>\n"},
      {"null data length", [] { trace::LongText("abc", -1, 1); }, "    << NULL >>\n"},
      {"empty", [] { trace::LongText("", -3, 1); }, "    \n"},
      {"zero length", [] { trace::LongText("abc", 0, 2); }, "        \n"},
      {"zero byte ends early", [] { trace::LongText("ab\0cd", 5, 0); }, "ab\n"},
      {"other negative length", [] { trace::LongText("abc", -7, 0); }, "\n"},
  };
  for (const Case& c : cases) {
    c.write();
    EXPECT_EQ(Take(), c.expected) << c.name;
  }
}

TEST_F(TraceLines, HugeTextsAndDeepLevels) {
  // A 3 MB text at an absurd depth: every line stays within 252 characters
  // and every character arrives, in order.
  std::string text(3 * 1024 * 1024 + 17, 'z');
  // Level 1000 would mean 4000 spaces, far beyond the line. LongText has to limit the indentation
  // so that room for text remains, or it could not get through the text.
  trace::LongText(text.c_str(), static_cast<long>(text.size()), 1000);
  std::vector<std::string> lines = SplitLines(Take());
  size_t total = 0;
  for (const std::string& line : lines) {
    ASSERT_LE(line.size(), 252u);
    size_t spaces = line.find_first_not_of(' ');
    // A line of nothing but spaces would carry no text. The text contains no spaces itself, so all
    // leading ones are indentation and the rest can be counted as text.
    ASSERT_NE(spaces, std::string::npos);
    total += line.size() - spaces;
  }
  EXPECT_EQ(total, text.size());

  trace::TextLine(text.c_str(), 1);
  // The same text through TextLine is left out, not split.
  EXPECT_EQ(Take(), "    \n");
  trace::LabelLine(text.c_str(), text.c_str(), 1);
  // Here the label alone is too long. The line is cut to 252 characters, and the line feed makes
  // 253.
  EXPECT_EQ(Take().size(), 253u);
}

TEST_F(TraceLines, DoubleLinesNeverUseExponents) {
  trace::DoubleLine(2.5, 1);
  EXPECT_EQ(Take(), "    2.5\n");
  trace::DoubleLine(-100, 0);
  EXPECT_EQ(Take(), "-100\n");

  // Written out, 1e300 has 301 digits, more than a line holds. The number is therefore cut, and
  // only its size, its first digits and the absence of an exponent are checked.
  trace::DoubleLine(1e300, 0);
  std::string big = Take();
  EXPECT_LE(big.size(), 253u);
  EXPECT_EQ(big.find_first_of("eE"), std::string::npos);
  EXPECT_EQ(big.substr(0, 4), "1000");
}

// With the sink set, the detail flag alone decides InfoOn. Switching it off must leave tracing
// itself on, which the last check confirms.
TEST_F(TraceLines, DetailFlagNeedsTracing) {
  trace::SetShowInfo(true);
  EXPECT_TRUE(trace::InfoOn());
  trace::SetShowInfo(false);
  EXPECT_FALSE(trace::InfoOn());
  EXPECT_TRUE(trace::IsOn());
}

}  // namespace
