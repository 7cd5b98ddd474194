// Numbers as text: doubles, 64-bit integers and numeric structures, read and
// written with both decimal separators, including cut buffers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/values/guarded.h"
#include "values/values.h"

namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;
using values::kNts;
using values_test::Guarded;
using values_test::SeparatorScope;

// Numbers are converted from text and back by tables of cases, each naming the expected code and
// result. Writers print into guarded buffers of exact size, and round-trip tests feed their output
// to the matching readers. The decimal separator and the trace hook belong to the whole process:
// SeparatorScope puts the separator back, and the trace test clears its hook itself. Two helpers
// translate between 64-bit integers and the byte array of a numeric structure. This constant is
// the widest finite range, used where a case is not about limits.
constexpr double kMax = DBL_MAX;

// The limits are inclusive: 255 passes with a maximum of 255. A value outside them is still
// stored, as 300 is for a maximum of 255, so the table expects it beside ERR_OUTOFRANGE.
struct ReadDoubleCase {
  const char* text;
  ptrdiff_t length;
  bool integer_target;
  double minimum, maximum;
  values::MessageId code;
  double value;  // checked unless the code is ERR_ASSIGNMENTERROR
};

TEST(CharToDouble, AcceptsTheNumberShapesAndRefusesTheRest) {
  // A one with 999 zeros, scaled by e-999, is exactly 1. The digits alone exceed the range of a
  // double, so the reader must apply the exponent before it judges the size, and must not cut long
  // input. The string has to outlive the table, which keeps a pointer into it.
  const std::string many_digits = "1" + std::string(999, '0') + "e-999";
  // Empty text, blanks and a lone "-" read as 0, yet an exponent needs digits on both sides, so
  // "-e5" and "1e+" fail. Whether a fraction exists is decided by the value and not by the
  // spelling: "1.5E1" is 15 and passes for an integer target, "15E-1" is 1.5 and is reported. Too
  // small a number becomes 0 with no error, while too large a one gives infinity and
  // ERR_OUTOFRANGE. A null text is accepted with length 0 but not with kNts.
  const std::vector<ReadDoubleCase> cases = {
      {"  -1.5E2  ", kNts, false, -kMax, kMax, 0, -150},
      {"+7", kNts, false, -kMax, kMax, 0, 7},
      {"", kNts, false, -kMax, kMax, 0, 0},
      {"   ", kNts, false, -kMax, kMax, 0, 0},
      {"-", kNts, false, -kMax, kMax, 0, 0},
      {".5", kNts, false, -kMax, kMax, 0, 0.5},
      {"5.", kNts, false, -kMax, kMax, 0, 5},
      {"0.1", kNts, false, -kMax, kMax, 0, 0.1},
      {"1e+3", kNts, false, -kMax, kMax, 0, 1000},
      {"25e-1", kNts, false, -kMax, kMax, 0, 2.5},
      {"123456789012345678901234567890", kNts, false, -kMax, kMax, 0, 1.2345678901234568e29},
      {many_digits.c_str(), kNts, false, -kMax, kMax, 0, 1},
      {"1e-400", kNts, false, -kMax, kMax, 0, 0},
      {"12345", 3, false, -kMax, kMax, 0, 123},
      {nullptr, 0, false, -kMax, kMax, 0, 0},
      // Integer targets: a fraction is reported, the value keeps it.
      {"1.5", kNts, true, -kMax, kMax, ERR_DATATRUNCATED, 1.5},
      {"2.50", kNts, true, -kMax, kMax, ERR_DATATRUNCATED, 2.5},
      {"15E-1", kNts, true, -kMax, kMax, ERR_DATATRUNCATED, 1.5},
      {"1.5E1", kNts, true, -kMax, kMax, 0, 15},
      {"3.000", kNts, true, -kMax, kMax, 0, 3},
      // Ranges.
      {"300", kNts, true, 0, 255, ERR_OUTOFRANGE, 300},
      {"-1", kNts, false, 0, 255, ERR_OUTOFRANGE, -1},
      {"255", kNts, true, 0, 255, 0, 255},
      {"1e400", kNts, false, -kMax, kMax, ERR_OUTOFRANGE, HUGE_VAL},
      {"-1e400", kNts, false, -kMax, kMax, ERR_OUTOFRANGE, -HUGE_VAL},
      // Malformed texts.
      {"1E", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1e5x", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"E5", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"-e5", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1e+", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1.2.3", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1 2", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"--1", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1,5", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"0x10", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1\0 2", 4, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"\t1", kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {"1", -1, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
      {nullptr, kNts, false, -kMax, kMax, ERR_ASSIGNMENTERROR, 0},
  };
  for (const ReadDoubleCase& c : cases) {
    const std::string shown = c.text != nullptr ? c.text : "(null)";
    // No case expects -12345, so a reader that returns the right code but forgets to store the
    // value is caught.
    double value = -12345;
    EXPECT_EQ(
        values::CharToDouble(c.text, c.length, c.integer_target, c.minimum, c.maximum, &value),
        c.code)
        << shown;
    if (c.code != ERR_ASSIGNMENTERROR) {
      EXPECT_EQ(value, c.value) << shown;
    }
  }
}

TEST(CharToDouble, HonoursTheDecimalSeparator) {
  // The separator replaces '.' and is not accepted beside it: "1.5", which is valid by default,
  // must now fail.
  SeparatorScope comma(',');
  double value = 0;
  EXPECT_EQ(values::CharToDouble(" -1,25E1 ", kNts, false, -kMax, kMax, &value), 0);
  EXPECT_EQ(value, -12.5);
  EXPECT_EQ(values::CharToDouble("1.5", kNts, false, -kMax, kMax, &value), ERR_ASSIGNMENTERROR);
  EXPECT_EQ(values::CharToDouble("7,5", kNts, true, -kMax, kMax, &value), ERR_DATATRUNCATED);
}

// The trace callback receives just the line, so the lines are gathered in a global. Each is copied
// into a string and stays valid after the callback returns.
std::vector<std::string> g_lines;
void Collect(const char* line) { g_lines.emplace_back(line); }

// A call traces its name and then its input, indented by four blanks, with a further line for a
// range failure. The three traced calls therefore give 3 + 2 + 2 = 7 lines. The second call passes
// length 1, so its line shows "4" and not "42".
TEST(CharToDouble, TracesItsInputAndRangeFailures) {
  g_lines.clear();
  values::SetConversionTrace(&Collect);
  double value;
  values::CharToDouble("1e400", kNts, false, -kMax, kMax, &value);
  values::CharToDouble("42", 1, false, -kMax, kMax, &value);
  const std::string long_text(400, '0');
  values::CharToDouble(long_text.c_str(), kNts, false, -kMax, kMax, &value);
  // The hook must be removed before the test ends, or later conversions would go on adding to
  // g_lines. The call after this one proves that nothing more arrives.
  values::SetConversionTrace(nullptr);
  values::CharToDouble("1", kNts, false, -kMax, kMax, &value);

  // An assertion that stops the test is needed here, because the lines below index into the
  // vector.
  ASSERT_EQ(g_lines.size(), 7u);
  EXPECT_EQ(g_lines[0], "CharToDouble");
  EXPECT_EQ(g_lines[1], "    1e400");
  EXPECT_EQ(g_lines[2], "    Out Of Range");
  EXPECT_EQ(g_lines[4], "    4");
  EXPECT_EQ(g_lines[5], "CharToDouble");
  // Long input is shortened in the trace: four blanks and 248 of the 400 zeros are kept.
  EXPECT_EQ(g_lines[6].size(), 252u);
  EXPECT_EQ(g_lines[6], "    " + std::string(248, '0'));
}

struct WriteDoubleCase {
  double value;
  bool allow_exponent;
  size_t size;
  char separator;
  const char* text;
  bool cut;
};

TEST(DoubleToChar, TrimsFallsBackToExponentsAndCuts) {
  // The plain form has six fraction digits, trimmed of trailing zeros with '.' but kept in full
  // with ','. If it would lose all digits, as for 1e-20, or does not fit, the exponent form is
  // used where allowed. 1234567890123 needs 14 bytes, so at 13 it becomes "1.234568E+12", which
  // fits exactly. When neither form fits, the plain text is cut: 123456 in four bytes gives "123"
  // and a true result.
  const std::vector<WriteDoubleCase> cases = {
      {2.5, true, 32, '.', "2.5", false},
      {2.5, true, 32, ',', "2,500000", false},
      {100, true, 32, '.', "100", false},
      {-0.25, true, 32, '.', "-0.25", false},
      {0, true, 32, '.', "0", false},
      {1.0 / 3, true, 32, '.', "0.333333", false},
      {1e-20, true, 32, '.', "1.000000E-20", false},
      {-1e-20, true, 32, '.', "-1.000000E-20", false},
      {1e-20, false, 32, '.', "0", false},
      {1e-7, true, 32, '.', "1.000000E-07", false},
      {1234567890123.0, true, 13, '.', "1.234568E+12", false},
      {1234567890123.0, true, 13, ',', "1,234568E+12", false},
      {1234567890123.0, true, 14, '.', "1234567890123", false},
      {123456.0, true, 13, '.', "123456", false},
      {123456.0, false, 4, '.', "123", true},
      {123456.0, true, 4, '.', "123", true},
      {2.5, true, 1, '.', "", true},
  };
  for (const WriteDoubleCase& c : cases) {
    SeparatorScope separator(c.separator);
    Guarded out(c.size);
    EXPECT_EQ(values::DoubleToChar(c.value, c.allow_exponent, out.data(), out.size()), c.cut)
        << c.text;
    EXPECT_EQ(out.text(), c.text);
    EXPECT_TRUE(out.Terminated()) << c.text;
    EXPECT_TRUE(out.GuardsIntact()) << c.text;
  }
  // The largest doubles print in full without exponents.
  char big[400];
  EXPECT_FALSE(values::DoubleToChar(-DBL_MAX, false, big, sizeof big));
  // The largest double has 309 digits before the point, and the minus sign makes 310. The zero
  // fraction is trimmed.
  EXPECT_EQ(std::strlen(big), 310u);
  // A buffer of size 0 counts as cut, and nothing may be written through the null pointer.
  EXPECT_EQ(values::DoubleToChar(1.0, true, nullptr, 0), true);
}

TEST(DoubleToChar, TextsReadBack) {
  const double samples[] = {0,       1,        -1,         0.5,       123.456,      -98765.4321,
                            1e-3,    1e-7,     -3.25e-12,  1e15,      1.5e200,      DBL_MAX,
                            DBL_MIN, 4.9e-324, 2147483647, 0.1 + 0.2, 6.02214076e23};
  for (char separator : {'.', ','}) {
    SeparatorScope scope(separator);
    for (double v : samples) {
      // The size decides which form is printed. With ',' the value 1e15 takes 16 digits, the
      // separator and six zeros, which is 23 characters and just fits. 1.5e200 and DBL_MAX do not
      // fit and use exponents.
      char text[24];
      values::DoubleToChar(v, true, text, sizeof text);
      double back = 0;
      ASSERT_EQ(values::CharToDouble(text, kNts, false, -kMax, kMax, &back), 0) << text;
      // Six fraction digits in either form.
      const double tolerance = std::strchr(text, 'E') != nullptr ? std::fabs(v) * 5e-7 : 5e-7;
      // Rounding at the sixth digit is off by at most half a unit, 5e-7. In the exponent form this
      // scales with the number, so the bound is relative. For 4.9e-324 the product underflows to
      // zero, and the value must come back exactly.
      EXPECT_LE(std::fabs(back - v), tolerance) << text;
    }
  }
}

struct ReadIntegerCase {
  const char* text;
  values::MessageId code;
  int64_t value;
};

TEST(CharToInt64, ReadsSignedTexts) {
  // Integers have a stricter grammar than doubles: "+1" and "1e3" are refused. A fraction of zeros
  // is dropped silently, while any other digit gives ERR_DATATRUNCATED and cuts toward zero, so
  // -12.50 becomes -12. The negative limit reaches one further than the positive one. A malformed
  // tail outranks truncation, so "12.5x" is an assignment error.
  const std::vector<ReadIntegerCase> cases = {
      {"123", 0, 123},
      {"  -42  ", 0, -42},
      {"", 0, 0},
      {"9223372036854775807", 0, INT64_MAX},
      {"-9223372036854775808", 0, INT64_MIN},
      {"12.000", 0, 12},
      {"-12.50 ", ERR_DATATRUNCATED, -12},
      {"9223372036854775808", ERR_OUTOFRANGE, 0},
      {"-9223372036854775809", ERR_OUTOFRANGE, 0},
      {"99999999999999999999999", ERR_OUTOFRANGE, 0},
      {"12.5x", ERR_ASSIGNMENTERROR, 0},
      {"+1", ERR_ASSIGNMENTERROR, 0},
      {"1 2", ERR_ASSIGNMENTERROR, 0},
      {"abc", ERR_ASSIGNMENTERROR, 0},
      {"1e3", ERR_ASSIGNMENTERROR, 0},
      {"1,5", ERR_ASSIGNMENTERROR, 0},
  };
  for (const ReadIntegerCase& c : cases) {
    int64_t value = 777;
    EXPECT_EQ(values::CharToInt64(c.text, kNts, &value), c.code) << c.text;
    // The value is compared when the conversion delivered one, in full or truncated. After the
    // other codes the test expects nothing of it.
    if (c.code == 0 || c.code == ERR_DATATRUNCATED) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
  SeparatorScope comma(',');
  int64_t value = 0;
  EXPECT_EQ(values::CharToInt64("-7,25", kNts, &value), ERR_DATATRUNCATED);
  EXPECT_EQ(value, -7);
  EXPECT_EQ(values::CharToInt64("7.25", kNts, &value), ERR_ASSIGNMENTERROR);
}

TEST(CharToUInt64, ReadsUnsignedTexts) {
  struct Case {
    const char* text;
    values::MessageId code;
    uint64_t value;
  };
  // A minus sign is a malformed text for an unsigned target, not a range error. One above the
  // largest value is out of range.
  const std::vector<Case> cases = {
      {"18446744073709551615", 0, UINT64_MAX}, {" 7.0 ", 0, 7},
      {"7.01", ERR_DATATRUNCATED, 7},          {"18446744073709551616", ERR_OUTOFRANGE, 0},
      {"-1", ERR_ASSIGNMENTERROR, 0},          {"7.0a", ERR_ASSIGNMENTERROR, 0},
  };
  for (const Case& c : cases) {
    uint64_t value = 777;
    EXPECT_EQ(values::CharToUInt64(c.text, kNts, &value), c.code) << c.text;
    if (c.code == 0 || c.code == ERR_DATATRUNCATED) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(Int64ToChar, PrintsAndRefusesShortBuffers) {
  // is_signed chooses both the function and which of the two values is used; the other value is
  // ignored.
  struct Case {
    bool is_signed;
    int64_t signed_value;
    uint64_t unsigned_value;
    size_t size;
    values::MessageId code;
    const char* text;
  };
  // INT64_MIN has 20 characters and needs 21 bytes. A short buffer receives the leading digits,
  // but the code is ERR_ASSIGNMENTERROR and not a truncation, since "1234" is a different number
  // from 12345.
  const std::vector<Case> cases = {
      {true, 0, 0, 8, 0, "0"},
      {true, -42, 0, 8, 0, "-42"},
      {true, INT64_MIN, 0, 21, 0, "-9223372036854775808"},
      {true, INT64_MAX, 0, 20, 0, "9223372036854775807"},
      {true, 12345, 0, 5, ERR_ASSIGNMENTERROR, "1234"},
      {false, 0, UINT64_MAX, 21, 0, "18446744073709551615"},
      {false, 0, 10000000000ULL, 12, 0, "10000000000"},
      {false, 0, 100000, 7, 0, "100000"},
      {false, 0, UINT64_MAX, 20, ERR_ASSIGNMENTERROR, "1844674407370955161"},
      {false, 0, 5, 1, ERR_ASSIGNMENTERROR, ""},
  };
  for (const Case& c : cases) {
    Guarded out(c.size);
    const values::MessageId code =
        c.is_signed ? values::Int64ToChar(c.signed_value, out.data(), out.size())
                    : values::UInt64ToChar(c.unsigned_value, out.data(), out.size());
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(out.text(), c.text);
    EXPECT_TRUE(out.Terminated() && out.GuardsIntact()) << c.text;
  }
  EXPECT_EQ(values::Int64ToChar(1, nullptr, 0), ERR_ASSIGNMENTERROR);
}

// Builds the structure for value divided by 10 to the power of scale, so 12345 with scale 2 is
// 123.45. Clearing it first matters, because the loop fills just the lower eight of the value
// bytes. A sign of 1 means positive and 0 negative.
values::Numeric MakeNumeric(uint64_t value, int scale, bool negative) {
  values::Numeric n;
  std::memset(&n, 0, sizeof n);
  n.precision = 20;
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = negative ? 0 : 1;
  // The bytes are stored lowest first: 12345 is 0x3039, so val[0] is 0x39 and val[1] is 0x30.
  for (int k = 0; k < 8; ++k) n.val[k] = static_cast<SQLCHAR>(value >> (8 * k));
  return n;
}

// Rebuilds the integer from the highest of the lower eight bytes down. The upper bytes are
// ignored, so a test that cares about them has to check them separately.
uint64_t NumericValue(const values::Numeric& n) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | n.val[k];
  return v;
}

TEST(NumericToChar, PlacesTheSeparatorByTheScale) {
  struct Case {
    uint64_t value;
    int scale;
    bool negative;
    size_t size;
    char separator;
    values::MessageId code;
    std::string text;
  };
  // A positive scale places the separator and pads with zeros, and a negative one appends zeros: 5
  // with scale -2 is 500. Losing fraction digits is truncation, but losing integer digits is an
  // error with empty text. For 123.45, six bytes give "123.4", while five would end in "123." and
  // so the bare separator is dropped. The scales 127 and -128 are the ends of the signed byte.
  const std::vector<Case> cases = {
      {5, 2, false, 32, '.', 0, "0.05"},
      {12345, 2, true, 32, '.', 0, "-123.45"},
      {12345, 2, false, 32, ',', 0, "123,45"},
      {5, -2, false, 32, '.', 0, "500"},
      {0, 0, false, 32, '.', 0, "0"},
      {0, 2, false, 32, '.', 0, "0.00"},
      {UINT64_MAX, 0, false, 32, '.', 0, "18446744073709551615"},
      {1, 127, false, 160, '.', 0, "0." + std::string(126, '0') + "1"},
      {1, -128, false, 160, '.', 0, "1" + std::string(128, '0')},
      {12345, 2, false, 6, '.', ERR_DATATRUNCATED, "123.4"},
      {12345, 2, false, 5, '.', ERR_DATATRUNCATED, "123"},
      {12345, 2, true, 4, '.', ERR_ASSIGNMENTERROR, ""},
      {5, -2, false, 3, '.', ERR_ASSIGNMENTERROR, ""},
  };
  for (const Case& c : cases) {
    SeparatorScope separator(c.separator);
    Guarded out(c.size);
    EXPECT_EQ(
        values::NumericToChar(MakeNumeric(c.value, c.scale, c.negative), out.data(), out.size()),
        c.code)
        << c.text;
    EXPECT_EQ(out.text(), c.text);
    EXPECT_TRUE(out.Terminated() && out.GuardsIntact()) << c.text;
  }
}

TEST(CharToNumeric, KeepsTwentyDigitsAndTracksTheScale) {
  struct Case {
    std::string text;
    values::MessageId code;
    uint64_t value;
    int scale;
    int precision;
    int sign;
  };
  // Digits are kept as long as the value fits 64 bits. 18446744073709551616 is one too large, so
  // its last digit goes and scale -1 makes up for the place. Dropping zeros loses nothing: 1 with
  // 128 zeros becomes 10 to the 19th with scale -109 and code 0. With 150 zeros the scale would
  // have to be -131, below the limit of -128. At the other end the scale stops at 127, which
  // leaves a value of 0 and a truncation.
  const std::vector<Case> cases = {
      {"123.45", 0, 12345, 2, 5, 1},
      {"-0.05", 0, 5, 2, 1, 0},
      {"  007  ", 0, 7, 0, 1, 1},
      {"0", 0, 0, 0, 1, 1},
      {"", 0, 0, 0, 1, 1},
      {"18446744073709551615", 0, UINT64_MAX, 0, 20, 1},
      {"18446744073709551616", ERR_DATATRUNCATED, 1844674407370955161ULL, -1, 19, 1},
      {"18446744073709551610", 0, 18446744073709551610ULL, 0, 20, 1},
      {"123456789012345678901.5", ERR_DATATRUNCATED, 12345678901234567890ULL, -1, 20, 1},
      {"1" + std::string(128, '0'), 0, 10000000000000000000ULL, -109, 20, 1},
      {"1" + std::string(150, '0'), ERR_OUTOFRANGE, 0, 0, 0, 0},
      {"0." + std::string(130, '0') + "1", ERR_DATATRUNCATED, 0, 127, 1, 1},
      {"12x", ERR_ASSIGNMENTERROR, 0, 0, 0, 0},
      {"1 2", ERR_ASSIGNMENTERROR, 0, 0, 0, 0},
      {"--1", ERR_ASSIGNMENTERROR, 0, 0, 0, 0},
      {"+1", ERR_ASSIGNMENTERROR, 0, 0, 0, 0},
      {"1,5", ERR_ASSIGNMENTERROR, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    values::Numeric n;
    // The nonzero fill exposes fields that the reader forgets to set, including the upper value
    // bytes, which are checked for zero below.
    std::memset(&n, 0xEE, sizeof n);
    EXPECT_EQ(values::CharToNumeric(c.text.c_str(), kNts, &n), c.code) << c.text;
    // After the other codes the contents of the structure are not part of what is tested.
    if (c.code != 0 && c.code != ERR_DATATRUNCATED) continue;
    EXPECT_EQ(NumericValue(n), c.value) << c.text;
    EXPECT_EQ(n.scale, c.scale) << c.text;
    EXPECT_EQ(n.precision, c.precision) << c.text;
    EXPECT_EQ(n.sign, c.sign) << c.text;
    for (int k = 8; k < 16; ++k) EXPECT_EQ(n.val[k], 0) << c.text;
  }
}

TEST(CharToNumeric, TextsReadBack) {
  const char* texts[] = {"0.05",      "-123.45", "500", "18446744073709551615",
                         "-0.000001", "1.5",     "42"};
  for (char separator : {'.', ','}) {
    SeparatorScope scope(separator);
    for (const char* text : texts) {
      // The texts are written with '.', so a copy is changed to the current separator before it is
      // read. The output must then match that copy exactly, trailing digits and sign included.
      std::string local = text;
      for (char& ch : local) {
        if (ch == '.') ch = separator;
      }
      values::Numeric n;
      ASSERT_EQ(values::CharToNumeric(local.c_str(), kNts, &n), 0) << local;
      char out[values::kNumericTextSize];
      ASSERT_EQ(values::NumericToChar(n, out, sizeof out), 0) << local;
      EXPECT_EQ(out, local);
    }
  }
}

TEST(Numeric, FromAndToDoubles) {
  values::Numeric n;
  EXPECT_EQ(values::DoubleToNumeric(-123.456, &n), 0);
  // The double passes through a text with six fraction digits, so -123.456 becomes 123.456000,
  // stored as 123456000 with scale 6 and the sign kept apart.
  EXPECT_EQ(NumericValue(n), 123456000u);
  EXPECT_EQ(n.scale, 6);
  EXPECT_EQ(n.sign, 0);
  {
    // A double is printed with '.', whatever the separator.
    SeparatorScope comma(',');
    EXPECT_EQ(values::DoubleToNumeric(2.5, &n), 0);
    EXPECT_EQ(NumericValue(n), 2500000u);
  }
  // Six fraction digits: smaller values read as zero.
  EXPECT_EQ(values::DoubleToNumeric(1e-9, &n), 0);
  EXPECT_EQ(NumericValue(n), 0u);
  // 1e300 has 301 digits. Keeping 20 of them would need a scale of -281, which the signed byte
  // can't hold.
  EXPECT_EQ(values::DoubleToNumeric(1e300, &n), ERR_OUTOFRANGE);
  EXPECT_EQ(values::DoubleToNumeric(HUGE_VAL, &n), ERR_OUTOFRANGE);
  // NaN is not a number too large to store but no number at all, so it gets a different code from
  // infinity.
  EXPECT_EQ(values::DoubleToNumeric(std::nan(""), &n), ERR_ASSIGNMENTERROR);

  double d = 0;
  EXPECT_EQ(values::NumericToDouble(MakeNumeric(12345, 2, true), &d), 0);
  // The comparison is exact, so the result must be the double nearest to -123.45, with no error
  // left from the scaling.
  EXPECT_EQ(d, -123.45);
  EXPECT_EQ(values::NumericToDouble(MakeNumeric(5, -2, false), &d), 0);
  EXPECT_EQ(d, 500);
  EXPECT_EQ(values::NumericToDouble(MakeNumeric(0, 3, true), &d), 0);
  // A negative zero compares equal to 0, so this accepts either sign of zero.
  EXPECT_EQ(d, 0);
  EXPECT_EQ(values::NumericToDouble(MakeNumeric(1, -128, false), &d), 0);
  EXPECT_EQ(d, 1e128);
}

}  // namespace
