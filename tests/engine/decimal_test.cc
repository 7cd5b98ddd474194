// Decimal strings: formatting, exact arithmetic against an independent model
// (Python's decimal, see decimal_cases.py), comparison and accumulation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"

namespace {

using engine::DecimalArithmetic;
using engine::FormatDecimal;
using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;
using resources::ERR_ZERODIVIDE;

// A null expected text means that only the returned code is checked. Code 0 is success, and
// ERR_DATATRUNCATED still comes with a text to compare.
struct FormatCase {
  const char* source;
  int precision, scale;
  const char* expected;
  resources::MessageId code;
};

TEST(FormatDecimal, CanonicalTextsTruncatingNeverRounding) {
  // The integer part may have precision minus scale digits: at 22 and 8 that is 14, so a 15-digit
  // number is out of range. Only lost non-zero fraction digits count as truncation: at scale 0,
  // 1.00 gives 1 with code 0, while 1.50 gives 1 with ERR_DATATRUNCATED. Zero at scale 0 is the
  // empty text, and an empty source reads as zero.
  const FormatCase cases[] = {
      {"  -001.2300", 5, 3, "-1.230", 0},
      {"12.345", 5, 1, "12.3", ERR_DATATRUNCATED},
      {"12.399", 5, 1, "12.3", ERR_DATATRUNCATED},
      {"999", 2, 0, nullptr, ERR_OUTOFRANGE},
      {"0", 5, 2, ".00", 0},
      {"0", 5, 0, "", 0},
      {"-0.00", 5, 2, "0.00", 0},
      {"0.5", 5, 2, "0.50", 0},
      {"-0.001", 5, 2, "0.00", ERR_DATATRUNCATED},
      {"1.00", 5, 0, "1", 0},
      {"1.50", 5, 0, "1", ERR_DATATRUNCATED},
      {"", 5, 2, ".00", 0},
      {"-", 5, 0, "", 0},
      {"12345678901234.12345678", 22, 8, "12345678901234.12345678", 0},
      {"123456789012345", 22, 8, nullptr, ERR_OUTOFRANGE},
      {"0.99999999", 22, 8, "0.99999999", 0},
      {"1.2.3", 5, 2, nullptr, ERR_ASSIGNMENTERROR},
      {"1e5", 5, 2, nullptr, ERR_ASSIGNMENTERROR},
      {"12 ", 5, 0, "12", 0},
  };
  for (const auto& c : cases) {
    char out[64];
    // With no zero byte left in the buffer, a match depends on the terminator that FormatDecimal
    // itself writes.
    std::memset(out, 'x', sizeof out);
    const auto code =
        FormatDecimal(c.source, std::strlen(c.source), out, sizeof out, c.precision, c.scale);
    EXPECT_EQ(code, c.code) << c.source;
    if (c.expected != nullptr) {
      EXPECT_STREQ(out, c.expected) << c.source;
    }
  }
}

TEST(FormatDecimal, NeverWritesPastTheDestination) {
  // Room for the sign and digits but not all fraction digits: truncation;
  // no room for the integer digits: out of range; no room for the
  // terminator: truncation without one.
  char out[8];
  std::memset(out, 'x', sizeof out);
  // Five bytes hold the sign, two digits, the separator and the terminator, so all three fraction
  // digits are lost. out[5] is the first byte beyond the stated size and must keep its fill.
  EXPECT_EQ(FormatDecimal("-12.345", 7, out, 5, 10, 3), ERR_DATATRUNCATED);
  EXPECT_STREQ(out, "-12.");
  EXPECT_EQ(out[5], 'x');
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(FormatDecimal("12345", 5, out, 4, 10, 0), ERR_OUTOFRANGE);
  EXPECT_EQ(out[4], 'x');
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(FormatDecimal("123", 3, out, 3, 10, 0), ERR_OUTOFRANGE);
  EXPECT_EQ(out[3], 'x');
  // In place, the destination being the source.
  char text[16] = "  0012.5";
  // Two spaces and two zeros go and two fraction zeros come, so the result is shorter than the
  // source it overwrites.
  EXPECT_EQ(FormatDecimal(text, std::strlen(text), text, sizeof text, 10, 3), 0);
  EXPECT_STREQ(text, "12.500");
}

TEST(FormatDecimal, UsesTheThreadsSeparator) {
  // While the comma is set it replaces the point in input and output alike, which makes 3.14 a
  // malformed number. The other tests here expect the point, so the setting must not outlast this
  // one.
  const values::SeparatorScope comma(',');
  char out[16];
  EXPECT_EQ(FormatDecimal("-3,140", 6, out, sizeof out, 5, 2), 0);
  EXPECT_STREQ(out, "-3,14");
  EXPECT_EQ(FormatDecimal("3.14", 4, out, sizeof out, 5, 2), ERR_ASSIGNMENTERROR);
  EXPECT_EQ(DecimalArithmetic(sql::OP_PLUS, "0,1", "0,2", out, sizeof out, 5, 1), 0);
  EXPECT_STREQ(out, "0,3");
}

// Every case of the generated table: a few thousand random operands with
// up to 14 integer and 8 fraction digits, results exact (division truncated
// to the scale).
TEST(DecimalArithmetic, MatchesAnExactModel) {
  const char* path = std::getenv("DF_DECIMAL_CASES");
  // A missing variable fails the test rather than skipping it, and ASSERT returns before the null
  // path reaches the stream.
  ASSERT_NE(path, nullptr) << "DF_DECIMAL_CASES names the generated case table";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string op, a, b, expected;
    int precision = 0, scale = 0;
    fields >> op >> a >> b >> precision >> scale;
    // The expected text is the rest of the line, not another >> field, because it can be empty:
    // zero at scale 0 has no characters. Only the one separating blank is removed.
    std::getline(fields, expected);
    if (!expected.empty() && expected[0] == ' ') expected.erase(0, 1);
    // Any operator text other than +, - or * is taken as division.
    const sql::Operator code = op == "+"   ? sql::OP_PLUS
                               : op == "-" ? sql::OP_MINUS
                               : op == "*" ? sql::OP_TIMES
                                           : sql::OP_DIVIDEDBY;
    char out[128];
    const auto rc = DecimalArithmetic(code, a, b, out, sizeof out, precision, scale);
    if (expected == "ERR") {
      EXPECT_EQ(rc, ERR_OUTOFRANGE) << line;
    } else {
      EXPECT_EQ(rc, 0) << line;
      EXPECT_EQ(std::string(out), expected) << line;
    }
    ++count;
  }
  // An empty or cut-off table would otherwise pass without having tested much.
  EXPECT_GT(count, 1000);
}

TEST(DecimalArithmetic, ExactSmallCasesAndErrors) {
  struct Case {
    sql::Operator op;
    const char *a, *b;
    int precision, scale;
    const char* expected;
    resources::MessageId code;
  };
  // An empty divisor counts as zero, as does -0.000. OP_NEG works on the first operand alone and
  // gives zero no sign. Adding 1 to fourteen nines needs 15 digits, one more than the precision of
  // 14. A comparison operator is no arithmetic and yields ERR_INTERNAL.
  const Case cases[] = {
      {sql::OP_PLUS, "0.1", "0.2", 15, 1, "0.3", 0},
      {sql::OP_TIMES, "1.50", "2", 15, 2, "3.00", 0},
      {sql::OP_DIVIDEDBY, "10", "3", 15, 2, "3.33", 0},
      {sql::OP_DIVIDEDBY, "-10", "3", 15, 2, "-3.33", 0},
      {sql::OP_DIVIDEDBY, "0", "3", 15, 2, "0.00", 0},
      {sql::OP_DIVIDEDBY, "1.5", "0", 15, 2, nullptr, ERR_ZERODIVIDE},
      {sql::OP_DIVIDEDBY, "1.5", "", 15, 2, nullptr, ERR_ZERODIVIDE},
      {sql::OP_DIVIDEDBY, "1.5", "-0.000", 15, 2, nullptr, ERR_ZERODIVIDE},
      {sql::OP_MINUS, "5", "5", 15, 0, "", 0},
      {sql::OP_MINUS, "-5.5", "-5.5", 15, 1, "0.0", 0},
      {sql::OP_NEG, "2.5", "", 15, 1, "-2.5", 0},
      {sql::OP_NEG, "-2.5", "", 15, 1, "2.5", 0},
      {sql::OP_NEG, "0", "", 15, 0, "", 0},
      {sql::OP_PLUS, "99999999999999", "1", 14, 0, nullptr, ERR_OUTOFRANGE},
      {sql::OP_PLUS, "1x", "1", 14, 0, nullptr, ERR_ASSIGNMENTERROR},
      {sql::OP_EQ, "1", "1", 14, 0, nullptr, resources::ERR_INTERNAL},
  };
  for (const auto& c : cases) {
    char out[64];
    const auto rc = DecimalArithmetic(c.op, c.a, c.b, out, sizeof out, c.precision, c.scale);
    EXPECT_EQ(rc, c.code) << c.a << " " << c.op << " " << c.b;
    if (c.expected != nullptr) {
      EXPECT_STREQ(out, c.expected) << c.a << " " << c.op << " " << c.b;
    }
  }
}

TEST(DecimalArithmetic, OperandsBeyondTheDigitLimitAreOutOfRange) {
  // One significant digit more than the limit is refused, whatever the precision asked for.
  std::string huge(engine::kMaxDecimalDigits + 1, '7');
  char out[64];
  EXPECT_EQ(DecimalArithmetic(sql::OP_PLUS, huge, "1", out, sizeof out, 15, 0), ERR_OUTOFRANGE);
  // Leading zeros and trailing fraction zeros are no significant digits.
  std::string padded = std::string(300, '0') + "1." + std::string(300, '0');
  // This operand is 602 characters long but has the value 1, so the limit has to be applied after
  // the zeros are stripped.
  EXPECT_EQ(DecimalArithmetic(sql::OP_PLUS, padded, "1", out, sizeof out, 15, 0), 0);
  EXPECT_STREQ(out, "2");
}

TEST(DecimalCompare, OrdersBySignMagnitudeAndIgnoresZeros) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  const Case cases[] = {
      {"1", "1.000", 0},
      {"", "0", 0},
      {"-0", "0.00", 0},
      {"0.10", ".1", 0},
      {"2", "10", -1},
      {"-2", "-10", 1},
      {"-1", "0", -1},
      {"1.01", "1.1", -1},
      {"1.0001", "1", 1},
      {"007", "7", 0},
      {"-.5", "-0.4", -1},
      {"123.4", "123.39", 1},
      {"99999999999999.99999999", "100000000000000", -1},
  };
  for (const auto& c : cases) {
    const int r = engine::DecimalCompare(c.a, c.b);
    // Only the sign of the result is tested, so it is reduced to -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the operands must flip the sign, and equal values must stay at 0.
    const int back = engine::DecimalCompare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(DecimalAccumulate, RunningSumStaysExact) {
  // The accumulator is both operand and destination, and the empty text is a valid start that
  // counts as zero. A thousand times 0.01 is exactly 10, where a sum of binary doubles would
  // drift.
  char acc[32] = "";
  for (int k = 0; k < 1000; ++k) {
    ASSERT_EQ(engine::DecimalAccumulate(acc, sizeof acc, "0.01", 22, 8), 0);
  }
  EXPECT_STREQ(acc, "10.00000000");
  ASSERT_EQ(engine::DecimalAccumulate(acc, sizeof acc, "-10.00000001", 22, 8), 0);
  EXPECT_STREQ(acc, "-0.00000001");
  char small[8] = "9999";
  // The sum 10000 would fit into the 8 bytes; it is the precision of 4 that refuses it.
  EXPECT_EQ(engine::DecimalAccumulate(small, sizeof small, "1", 4, 0), ERR_OUTOFRANGE);
}

TEST(DoubleToDecimal, WholePartExactly) {
  // The largest finite double has 309 integer digits, so 400 bytes hold any of them with sign and
  // terminator.
  char out[400];
  EXPECT_EQ(engine::DoubleToDecimal(0.0, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // The fraction is cut toward zero, not rounded. For -0.5 nothing remains, not even the sign, and
  // the result is the empty text of zero.
  EXPECT_EQ(engine::DoubleToDecimal(-7.9, out, sizeof out), 0);
  EXPECT_STREQ(out, "-7");
  EXPECT_EQ(engine::DoubleToDecimal(1e20, out, sizeof out), 0);
  EXPECT_STREQ(out, "100000000000000000000");
  EXPECT_EQ(engine::DoubleToDecimal(1e20, out, 5), ERR_OUTOFRANGE);
  // This is a NaN, which has no decimal text.
  EXPECT_EQ(engine::DoubleToDecimal(0.0 / 0.0, out, sizeof out), ERR_OUTOFRANGE);
  EXPECT_EQ(engine::DoubleToDecimal(-0.5, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  // Both sides of the largest magnitude written without printf agree with it.
  for (double v : {9.99999999999999e17, -9.99999999999999e17, 1e18, -1e18, 9007199254740993.0,
                   -2147483648.0, 4294967295.0}) {
    char expected[400];
    // The format %.0f rounds where DoubleToDecimal cuts, so the two agree only because the listed
    // values are whole. The literal 9007199254740993.0 is no exception: it lies between two
    // doubles and is already stored as a whole neighbour.
    std::snprintf(expected, sizeof expected, "%.0f", v);
    EXPECT_EQ(engine::DoubleToDecimal(v, out, sizeof out), 0);
    EXPECT_STREQ(out, expected) << v;
  }
}

}  // namespace
