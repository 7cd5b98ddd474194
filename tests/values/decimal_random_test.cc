// Random cases for the exact decimal type with the answers of Python's
// decimal module (decimal_cases.py writes them; the test command runs it
// with a fixed seed and hands the file over in DF_DECIMAL_CASES).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "values/values.h"

namespace {

using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;
using resources::ERR_ZERODIVIDE;
using values::Decimal;
using values::MessageId;

// Turns a code into the word that ends a case line, so that value and code can be compared as one
// string. A code outside these four is written with its number, which then shows in the failure
// message.
std::string Code(MessageId rc) {
  return rc == 0                   ? "ok"
         : rc == ERR_DATATRUNCATED ? "trunc"
         : rc == ERR_OUTOFRANGE    ? "range"
         : rc == ERR_ZERODIVIDE    ? "zero"
                                   : "error " + std::to_string(rc);
}

// A failed read is recorded with its text but does not stop the run. Truncation counts as a
// failure too, so the operands in the case file must fit the type exactly.
Decimal Read(const std::string& text) {
  Decimal d;
  EXPECT_EQ(values::DecimalFromText(text.c_str(), values::kNts, &d), 0) << text;
  return d;
}

// The result and its code as the cases write them.
std::string Answer(MessageId rc, const Decimal& d) {
  // An error has no value to compare, so a dash takes its place: a sum out of range gives "-
  // range", while a cut value is still shown, as in "2.34 trunc".
  if (rc != 0 && rc != ERR_DATATRUNCATED) return "- " + Code(rc);
  char text[values::kDecimalTextSize];
  values::DecimalToText(d, text);
  return std::string(text) + " " + Code(rc);
}

double ParseDouble(const std::string& text) {
  if (text == "nan") return std::nan("");
  if (text == "inf") return HUGE_VAL;
  if (text == "-inf") return -HUGE_VAL;
  double v = 0;
  // from_chars ignores the locale, so the decimal separator here is the point whatever the process
  // has set.
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

// A line names an operation, its operands and the expected answer. Both sides become strings: "add
// 0.1 0.2 1 0.3 ok" calls DecimalAdd with scale 1 and compares its answer with "0.3 ok".
TEST(DecimalRandom, AgreesWithPythonsDecimal) {
  const char* path = std::getenv("DF_DECIMAL_CASES");
  ASSERT_NE(path, nullptr) << "DF_DECIMAL_CASES names no case file";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::string line;
  int cases = 0, failures = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string op;
    fields >> op;
    std::string got, want;
    if (op == "add" || op == "sub" || op == "mul" || op == "div") {
      std::string a, b, result, code;
      int scale;
      fields >> a >> b >> scale >> result >> code;
      const Decimal x = Read(a), y = Read(b);
      Decimal r;
      const MessageId rc = op == "add"   ? values::DecimalAdd(x, y, scale, &r)
                           : op == "sub" ? values::DecimalSubtract(x, y, scale, &r)
                           : op == "mul" ? values::DecimalMultiply(x, y, scale, &r)
                                         : values::DecimalDivide(x, y, scale, &r);
      got = Answer(rc, r);
      want = result + " " + code;
    } else if (op == "cmp") {
      std::string a, b;
      int sign;
      fields >> a >> b >> sign;
      got = std::to_string(values::DecimalCompare(Read(a), Read(b)));
      want = std::to_string(sign);
    } else if (op == "round" || op == "trunc") {
      std::string a, result, code;
      int precision, scale;
      fields >> a >> precision >> scale >> result >> code;
      Decimal r;
      got = Answer(values::DecimalRescale(Read(a), precision, scale, op == "round", &r), r);
      want = result + " " + code;
    } else if (op == "text") {
      std::string source, result, code;
      fields >> source >> result >> code;
      // Fields are split at blanks, so a blank inside a source text is written as an underscore in
      // the case file.
      for (char& c : source)
        if (c == '_') c = ' ';
      Decimal r;
      got = Answer(values::DecimalFromText(source.c_str(), values::kNts, &r), r);
      want = result + " " + code;
    } else if (op == "todouble") {
      std::string a, repr;
      fields >> a >> repr;
      const double v = values::DecimalToDouble(Read(a));
      // The doubles must be equal to the last bit of their value; a miss shows up as "got 0".
      got = std::to_string(v == ParseDouble(repr));
      want = "1";
    } else if (op == "fromdouble") {
      std::string repr, result, code;
      fields >> repr >> result >> code;
      Decimal r;
      got = Answer(values::DecimalFromDouble(ParseDouble(repr), &r), r);
      want = result + " " + code;
    } else {
      ADD_FAILURE() << "unknown case: " << line;
      continue;
    }
    ++cases;
    // Mismatches are all counted but only the first 20 are printed; the check after the loop gives
    // the total.
    if (got != want && ++failures <= 20) ADD_FAILURE() << line << "\n  got " << got;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(cases, 0) << "no cases in " << path;
}

}  // namespace
