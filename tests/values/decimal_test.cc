// The exact decimal type at its 38-digit edges: arithmetic, comparison,
// rescaling and the conversions to text, doubles, BCD and numeric
// structures. Random cases checked against Python's decimal module are in
// decimal_random_test.cc.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/values/guarded.h"
#include "values/values.h"

namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;
using resources::ERR_ZERODIVIDE;
using values::Decimal;
using values::kNts;
using values::MessageId;
using values_test::SeparatorScope;

const std::string kNines(38, '9');  // the largest value
const std::string kTenTo37 = "1" + std::string(37, '0');
const std::string kSmallest = "0." + std::string(37, '0') + "1";  // 10^-38

// Reads a test value and expects code 0, so a text that would be cut fails here as well. Inputs
// given through D must therefore fit in 38 digits without loss.
Decimal D(const std::string& text) {
  Decimal d;
  EXPECT_EQ(values::DecimalFromText(text.c_str(), kNts, &d), 0) << text;
  return d;
}

// Writes a value as text and, at each use, checks that the returned length is the length of the
// terminated string.
std::string T(const Decimal& d) {
  char buffer[values::kDecimalTextSize];
  const size_t n = values::DecimalToText(d, buffer);
  EXPECT_EQ(n, std::strlen(buffer));
  return buffer;
}

// One operation on a and b with the number of decimals asked for in the result. The operands are
// texts, so that a case can hold all 38 digits, which no built-in number type would.
struct ArithmeticCase {
  char op;
  std::string a, b;
  int scale;
  MessageId code;
  std::string result;  // when the code is 0 or ERR_DATATRUNCATED
};

// Each case checks the code first and then the text of the result, so the number of decimals
// written counts as well as the value: 0 / -7 at scale 2 must read "0.00", without a sign.
TEST(Decimal, ArithmeticIsExactToTheLast_Of38Digits) {
  // Addition, subtraction and multiplication report digits lost to the scale: 1.5 * -1.5 is -2.25,
  // which at scale 1 becomes -2.2 with ERR_DATATRUNCATED. Division cuts in the same direction but
  // returns 0, since most quotients never end: -2 / 3 at scale 5 is plainly -0.66666. The limit
  // counts the digits of the scaled result, so 1 + 10^-38 at scale 38 is out of range with its 39
  // digits, while 1 - 10^-38 fits with 38 nines.
  const std::vector<ArithmeticCase> cases = {
      {'+', "0.1", "0.2", 1, 0, "0.3"},
      {'+', kNines, "0", 0, 0, kNines},
      {'+', kNines, "1", 0, ERR_OUTOFRANGE, ""},
      {'-', "-" + kNines, "1", 0, ERR_OUTOFRANGE, ""},
      {'+', kNines, "-" + kNines, 0, 0, "0"},
      {'+', "1", kSmallest, 38, ERR_OUTOFRANGE, ""},  // needs 39 digits
      {'-', "1", kSmallest, 38, 0, "0." + std::string(38, '9')},
      {'-', "0.5", kSmallest, 38, 0, "0.49999999999999999999999999999999999999"},
      {'+', "1.25", "-1.255", 2, ERR_DATATRUNCATED, "0.00"},
      {'-', "-1.25", "0.001", 2, ERR_DATATRUNCATED, "-1.25"},                       // toward zero
      {'*', "99999999999999999999", "9999999999999999999", 0, ERR_OUTOFRANGE, ""},  // 39 digits
      {'*', "9999999999999999999", "9999999999999999999", 0, 0,
       "99999999999999999980000000000000000001"},
      {'*', "1.5", "-1.5", 2, 0, "-2.25"},
      {'*', "1.5", "-1.5", 1, ERR_DATATRUNCATED, "-2.2"},
      {'*', kSmallest, kSmallest, 38, ERR_DATATRUNCATED, "0." + std::string(38, '0')},
      {'*', "-" + kSmallest, "1", 38, 0, "-" + kSmallest},
      {'*', kNines, "0.1", 1, 0, kNines.substr(1) + ".9"},
      {'/', "1", "3", 38, 0, "0." + std::string(38, '3')},
      {'/', "-2", "3", 5, 0, "-0.66666"},  // cut, not rounded
      {'/', "7", "-7", 0, 0, "-1"},
      {'/', "0", "-7", 2, 0, "0.00"},
      {'/', "1", "0", 2, ERR_ZERODIVIDE, ""},
      {'/', "0", "0.000", 0, ERR_ZERODIVIDE, ""},
      {'/', kNines, kSmallest, 0, ERR_OUTOFRANGE, ""},
      {'/', kTenTo37, "0.1", 0, ERR_OUTOFRANGE, ""},
      {'/', kNines.substr(1) + ".9", "0.1", 0, 0, kNines},
      {'/', kNines, "1", 38, ERR_OUTOFRANGE, ""},
      {'/', kSmallest, kNines, 38, 0, "0." + std::string(38, '0')},
      {'/', "12345678901234567890.123456789", "0.0000001", 15, ERR_OUTOFRANGE, ""},
      {'/', "12345678901234567890.123456789", "0.0000001", 2, 0, "123456789012345678901234567.89"},
      {'+', "1", "1", 39, ERR_OUTOFRANGE, ""},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(std::string(1, c.op) + " " + c.a + " " + c.b);
    const Decimal a = D(c.a), b = D(c.b);
    Decimal r;
    MessageId rc = c.op == '+'   ? values::DecimalAdd(a, b, c.scale, &r)
                   : c.op == '-' ? values::DecimalSubtract(a, b, c.scale, &r)
                   : c.op == '*' ? values::DecimalMultiply(a, b, c.scale, &r)
                                 : values::DecimalDivide(a, b, c.scale, &r);
    // A wrong code ends the whole test, because the result below has a meaning only under the
    // expected code.
    ASSERT_EQ(rc, c.code);
    if (c.code == 0 || c.code == ERR_DATATRUNCATED) {
      EXPECT_EQ(T(r), c.result);
    }
  }
}

// Scales may differ by up to 38 places. Bringing 10^37 and 1 - 10^-38 to the same 38 decimals
// would take 76 digits, so that case fails if the comparison aligns its operands within the type's
// own range.
TEST(Decimal, ComparesValuesWhateverTheirScales) {
  const struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"1", "1.000", 0},
      {"-0.00", "0", 0},
      {kNines, "9" + std::string(37, '9') + "." + std::string(0, '0'), 0},
      {kTenTo37, "0." + std::string(37, '9') + "9", 1},  // 10^37 against 1 - 10^-38
      {"-" + kTenTo37, "-" + kSmallest, -1},
      {kSmallest, "0", 1},
      {"0.10000000000000000000000000000000000001", "0.1", 1},
      {"-2", "-10", 1},
      {"-0.5", "0.5", -1},
  };
  for (const auto& c : cases) {
    // Each pair is compared both ways round. Swapping the operands must turn the sign, and equal
    // values must give 0 either way, so a case needs writing only once.
    EXPECT_EQ(values::DecimalCompare(D(c.a), D(c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(values::DecimalCompare(D(c.b), D(c.a)), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(Decimal, RescalesByCuttingOrRoundingHalfAwayFromZero) {
  const struct {
    std::string value;
    int precision, scale;
    bool round;
    MessageId code;
    std::string result;
  } cases[] = {
      {"2.345", 10, 2, false, ERR_DATATRUNCATED, "2.34"},
      {"2.345", 10, 2, true, ERR_DATATRUNCATED, "2.35"},
      {"-2.345", 10, 2, true, ERR_DATATRUNCATED, "-2.35"},
      {"-2.344", 10, 2, true, ERR_DATATRUNCATED, "-2.34"},
      {"2.3", 10, 3, false, 0, "2.300"},
      {"99.95", 3, 1, true, ERR_OUTOFRANGE, ""},  // 100.0 needs four digits
      {"99.95", 4, 1, true, ERR_DATATRUNCATED, "100.0"},
      {"99.95", 3, 1, false, ERR_DATATRUNCATED, "99.9"},
      {kNines, 38, 0, true, 0, kNines},
      {"0." + std::string(38, '9'), 37, 37, true, ERR_OUTOFRANGE, ""},  // rounds to 1
      {"0." + std::string(38, '9'), 38, 37, true, ERR_DATATRUNCATED, "1." + std::string(37, '0')},
      {"0." + std::string(38, '9'), 38, 37, false, ERR_DATATRUNCATED, "0." + std::string(37, '9')},
      {"-0.004", 5, 2, true, ERR_DATATRUNCATED, "0.00"},
      {"1", 38, 38, false, ERR_OUTOFRANGE, ""},
      {"1", 5, 6, false, ERR_OUTOFRANGE, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + (c.round ? " round " : " cut ") + std::to_string(c.scale));
    Decimal r;
    ASSERT_EQ(values::DecimalRescale(D(c.value), c.precision, c.scale, c.round, &r), c.code);
    // Out of range is the only error among these cases; the other codes, truncation included, come
    // with a value to compare.
    if (c.code != ERR_OUTOFRANGE) {
      EXPECT_EQ(T(r), c.result);
    }
  }
}

TEST(Decimal, ReadsAndWritesTextWithTheConnectionsSeparator) {
  // Blanks around the number, a plus sign and leading zeros are dropped, but the decimals written
  // are kept: "-007.50" reads as -7.50 and "-0.000" as 0.000. Blank or empty text is zero, yet a
  // sign or a point without digits is an error. Truncation is reported only when a digit other
  // than zero is lost: with 37 digits before the point there is room for one decimal, so ".89" is
  // cut to ".8" with the code and ".80" without it.
  const struct {
    const char* text;
    MessageId code;
    const char* result;
  } cases[] = {
      {"  -007.50  ", 0, "-7.50"},
      {"+.5", 0, "0.5"},
      {"5.", 0, "5"},
      {"", 0, "0"},
      {"   ", 0, "0"},
      {"-0.000", 0, "0.000"},
      {"-", ERR_ASSIGNMENTERROR, nullptr},
      {".", ERR_ASSIGNMENTERROR, nullptr},
      {"1e5", ERR_ASSIGNMENTERROR, nullptr},
      {"1.2.3", ERR_ASSIGNMENTERROR, nullptr},
      {"1 2", ERR_ASSIGNMENTERROR, nullptr},
      // 38 significant digits at most; leading zeros are none of them.
      {"000099999999999999999999999999999999999999", 0, "99999999999999999999999999999999999999"},
      {"199999999999999999999999999999999999999", ERR_OUTOFRANGE, nullptr},
      {"1234567890123456789012345678901234567.89", ERR_DATATRUNCATED,
       "1234567890123456789012345678901234567.8"},
      {"1234567890123456789012345678901234567.80", 0, "1234567890123456789012345678901234567.8"},
      {"0.000000000000000000000000000000000000019", ERR_DATATRUNCATED,
       "0.00000000000000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decimal d;
    ASSERT_EQ(values::DecimalFromText(c.text, kNts, &d), c.code);
    // The error cases have no result text and end with the check of the code.
    if (c.result != nullptr) {
      EXPECT_EQ(T(d), c.result);
    }
  }
  // The longest text fits its buffer size.
  EXPECT_LT(T(D("-" + kSmallest)).size(), values::kDecimalTextSize);
  // An explicit length stops the reading early: only the first 3 characters of "12345" count.
  Decimal d;
  ASSERT_EQ(values::DecimalFromText("12345", 3, &d), 0);
  EXPECT_EQ(T(d), "123");

  // From here to the end of the test the separator is a comma, for reading and writing alike, and
  // a point is refused. The scope comes last because the cases above, and the helpers D and T,
  // work with the point.
  SeparatorScope comma(',');
  ASSERT_EQ(values::DecimalFromText("-1,25", kNts, &d), 0);
  EXPECT_EQ(T(d), "-1,25");
  EXPECT_EQ(values::DecimalFromText("1.25", kNts, &d), ERR_ASSIGNMENTERROR);
}

// The double must be the nearest one to the decimal, with ties going to the even neighbour:
// 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and becomes 2^53. Expected
// values are compared with plain equality, so an error in the last bit fails.
TEST(Decimal, ConvertsToAndFromDoubles) {
  EXPECT_EQ(values::DecimalToDouble(D("0.1")), 0.1);
  EXPECT_EQ(values::DecimalToDouble(D("-1234567.89")), -1234567.89);
  // Beyond 2^53 units and beyond 22 places: still the nearest double.
  EXPECT_EQ(values::DecimalToDouble(D("9007199254740993")), 9007199254740992.0);
  EXPECT_EQ(values::DecimalToDouble(D(kNines)), 1e38);
  EXPECT_EQ(values::DecimalToDouble(D(kSmallest)), 1e-38);
  // Either side of the midpoint between 0.3 and the double after it.
  EXPECT_EQ(values::DecimalToDouble(D("0.30000000000000001665334536937734811")),
            0.30000000000000004);
  // One unit less in the 38th digit puts the value below the midpoint, so it must fall back to
  // 0.3. A conversion that drops the last digits before rounding cannot tell the two texts apart.
  EXPECT_EQ(values::DecimalToDouble(D("0.30000000000000001665334536937734810")), 0.3);

  // The double nearest to 0.1 must come out as 0.1 and not as its long binary expansion. Digits
  // past 38 decimals are cut, so 1.5e-38 becomes 10^-38 and 1e-39 becomes zero, both with
  // ERR_DATATRUNCATED. At the top, 9.9e37 has 38 digits and fits, while 1e38 has 39 and is out of
  // range, as are infinity and NaN.
  const struct {
    double value;
    MessageId code;
    const char* result;
  } cases[] = {
      {0.1, 0, "0.1"},
      {-0.0, 0, "0"},
      {1e20, 0, "100000000000000000000"},
      {-2.5e-7, 0, "-0.00000025"},
      {1e-39, ERR_DATATRUNCATED, "0.00000000000000000000000000000000000000"},
      {1.5e-38, ERR_DATATRUNCATED, "0.00000000000000000000000000000000000001"},
      {9.9e37, 0, "99000000000000000000000000000000000000"},
      {1e38, ERR_OUTOFRANGE, nullptr},
      {HUGE_VAL, ERR_OUTOFRANGE, nullptr},
      {std::nan(""), ERR_OUTOFRANGE, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Decimal d;
    ASSERT_EQ(values::DecimalFromDouble(c.value, &d), c.code);
    if (c.result != nullptr) {
      EXPECT_EQ(T(d), c.result);
    }
  }
}

// Twelve bytes hold 14 integer digits, 8 decimals and a sign byte, two digits to a byte. The
// second argument of DecimalFromBcd is the number of decimals to take: 8, 2 and 0 of the same
// bytes give .34567891, .34 and none.
TEST(Decimal, ConvertsToAndFromTheEnginesBcd) {
  // -123456789012.34567891: integer pairs 00 12 34 56 78 90 12, fraction
  // pairs 34 56 78 91, sign 0xFF.
  const unsigned char bcd[12] = {0x00, 0x12, 0x34, 0x56, 0x78, 0x90,
                                 0x12, 0x34, 0x56, 0x78, 0x91, 0xFF};
  Decimal d;
  ASSERT_EQ(values::DecimalFromBcd(bcd, 8, &d), 0);
  EXPECT_EQ(T(d), "-123456789012.34567891");
  ASSERT_EQ(values::DecimalFromBcd(bcd, 2, &d), 0);
  EXPECT_EQ(T(d), "-123456789012.34");  // cut as the engine shows it
  ASSERT_EQ(values::DecimalFromBcd(bcd, 0, &d), 0);
  EXPECT_EQ(T(d), "-123456789012");

  unsigned char out[12];
  ASSERT_EQ(values::DecimalToBcd(D("-123456789012.34567891"), out), 0);
  EXPECT_EQ(std::memcmp(out, bcd, 12), 0);
  // The largest value the layout holds goes there and back unchanged; 10^14, with its 15 integer
  // digits, is refused below.
  ASSERT_EQ(values::DecimalToBcd(D("99999999999999.99999999"), out), 0);
  ASSERT_EQ(values::DecimalFromBcd(out, 8, &d), 0);
  EXPECT_EQ(T(d), "99999999999999.99999999");
  EXPECT_EQ(values::DecimalToBcd(D("100000000000000"), out), ERR_OUTOFRANGE);
  // The ninth decimal has no place in the layout: 0.000000019 is stored as 0.00000001, cut rather
  // than rounded to 0.00000002.
  EXPECT_EQ(values::DecimalToBcd(D("0.000000019"), out), ERR_DATATRUNCATED);
  ASSERT_EQ(values::DecimalFromBcd(out, 8, &d), 0);
  EXPECT_EQ(T(d), "0.00000001");
  // Negative zero is zero.
  ASSERT_EQ(values::DecimalToBcd(D("-0.000000001"), out), ERR_DATATRUNCATED);
  // The only digit was cut away, so the sign byte must be 0 and not the 0xFF of a negative value.
  EXPECT_EQ(out[11], 0);

  // The low half of the first byte is ten, which is no decimal digit.
  unsigned char bad[12] = {0x0A};
  EXPECT_EQ(values::DecimalFromBcd(bad, 2, &d), ERR_ASSIGNMENTERROR);
}

// The numeric structure made from a value is the one its text makes.
TEST(Decimal, ConvertsToNumericStructuresAsItsTextDoes) {
  const std::vector<std::string> texts = {"0",     "0.00",    "-12.50",       "12345.678",
                                          kNines,  kSmallest, "-" + kTenTo37, "0.05",
                                          "999.5", "-0.001"};
  // The first target gives no precision or scale; the others cover a whole number, ordinary
  // decimals, a scale equal to the precision, a negative scale and a precision of 0.
  const struct {
    bool given;
    uint8_t precision;
    int8_t scale;
  } targets[] = {{false, 0, 0},  {true, 38, 0}, {true, 10, 2}, {true, 5, 4},
                 {true, 38, 38}, {true, 3, -2}, {true, 0, 3}};
  for (const std::string& text : texts) {
    for (const auto& t : targets) {
      SCOPED_TRACE(text + " to " + std::to_string(t.precision) + "," + std::to_string(t.scale));
      values::Numeric fromText{}, fromValue{};
      // Both structures start with the same filler. A byte that only one of the two conversions
      // writes then shows up in the comparison, and one that neither writes does not.
      std::memset(&fromText, 0x5A, sizeof fromText);
      std::memset(&fromValue, 0x5A, sizeof fromValue);
      const MessageId want =
          values::TextToNumeric38(text.c_str(), kNts, t.given, t.precision, t.scale, &fromText);
      ASSERT_EQ(values::DecimalToNumeric(D(text), t.given, t.precision, t.scale, &fromValue), want);
      // An out-of-range conversion has to agree in its code only; the structures are not compared.
      if (want == ERR_OUTOFRANGE) continue;
      EXPECT_EQ(std::memcmp(&fromText, &fromValue, sizeof fromText), 0);
    }
  }
  values::Numeric n{};
  ASSERT_EQ(values::DecimalToNumeric(D("-" + kNines), false, 0, 0, &n), 0);
  Decimal back;
  ASSERT_EQ(values::NumericToDecimal(n, &back), 0);
  EXPECT_EQ(T(back), "-" + kNines);
  // A scale of -1 multiplies the 38 nines by ten.
  n.scale = -1;  // 39 digits
  EXPECT_EQ(values::NumericToDecimal(n, &back), ERR_OUTOFRANGE);
  // Sixteen bytes can hold about 3.4 * 10^38, more than 38 nines, so the value itself must be
  // checked even at scale 0.
  std::memset(n.val, 0xFF, sizeof n.val);  // 2^128 - 1
  n.scale = 0;
  EXPECT_EQ(values::NumericToDecimal(n, &back), ERR_OUTOFRANGE);
}

}  // namespace

namespace {

// A value goes to every C type as its text would: the same bytes, lengths
// and codes, a second piece included.
TEST(DecimalToC, DeliversWhatTheValuesTextDelivers) {
  const std::vector<std::string> texts = {
      "0",
      "0.00",
      "-0.50",
      "2147483647",
      "2147483647.5",
      "-2147483648",
      "-2147483649",
      "255",
      "256.00",
      "9223372036854775807",
      "9223372036854775808",
      "12345678901234.12345678",
      "-99999999999999999999999999.999",
      kSmallest,
      "1.5",
      "1000000000.0000000000001"};  // a fraction no double shows
  // The values sit at the limits of the integer types and just past them, and are sent to
  // character, integer, floating, numeric and binary targets as well as to a date, so failing
  // conversions are compared too.
  const SQLSMALLINT types[] = {SQL_C_CHAR,    SQL_C_WCHAR,     SQL_C_SLONG,  SQL_C_ULONG,
                               SQL_C_SSHORT,  SQL_C_UTINYINT,  SQL_C_BIT,    SQL_C_SBIGINT,
                               SQL_C_UBIGINT, SQL_C_DOUBLE,    SQL_C_FLOAT,  SQL_C_NUMERIC,
                               SQL_C_BINARY,  SQL_C_TYPE_DATE, SQL_C_DEFAULT};
  const SQLLEN sizes[] = {64, 4};  // room for all, and a cut text
  for (const std::string& text : texts) {
    for (SQLSMALLINT type : types) {
      for (SQLLEN size : sizes) {
        for (bool given : {false, true}) {
          SCOPED_TRACE(text + " as C type " + std::to_string(type) + " in " + std::to_string(size) +
                       (given ? " given 10,2" : ""));
          // Precision and scale are filled in on both rounds; only the numericGiven flag differs.
          values::ConvertOptions options;
          options.numericGiven = given;
          options.numericPrecision = 10;
          options.numericScale = 2;
          unsigned char want[64], got[64];
          // Lengths start at -99, so an indicator that only one side sets gives a difference. The
          // piece positions start at 0 and are carried from the first call to the second.
          SQLLEN wantLength = -99, gotLength = -99, wantPiece = 0, gotPiece = 0;
          std::memset(want, 0x5A, sizeof want);
          std::memset(got, 0x5A, sizeof got);
          const values::SourceValue source{SQL_NUMERIC, false, text.c_str(),
                                           static_cast<SQLLEN>(text.size())};
          const Decimal value = D(text);
          // The second call continues from the position the first one left. With a size of 4 the
          // text does not fit at once, so this compares the following piece; with 64 it compares
          // what a call returns once the data has been delivered.
          for (int piece = 0; piece < 2; ++piece) {
            const MessageId a = values::ConvertToC(
                source, {type, want, size, &wantLength, &wantLength}, &wantPiece, options);
            const MessageId b = values::DecimalToC(
                value, SQL_NUMERIC, {type, got, size, &gotLength, &gotLength}, &gotPiece, options);
            ASSERT_EQ(b, a) << "piece " << piece;
            EXPECT_EQ(gotLength, wantLength);
            EXPECT_EQ(gotPiece, wantPiece);
            // All 64 bytes are compared, not just the given size, so with a size of 4 a write past
            // the end by one side alone is found.
            EXPECT_EQ(std::memcmp(got, want, sizeof want), 0);
          }
        }
      }
    }
  }
}

}  // namespace
