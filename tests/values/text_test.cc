// Bounded copying of strings to application buffers and the type names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/values/guarded.h"
#include "values/values.h"

namespace {

using resources::ERR_DATATRUNCATED;
using values_test::Guarded;

// CopyTextOut is run over a table of sizes around the length of the text, checking its code, the
// copied text, the reported length and the guard bytes. TypeName is then compared with the
// expected spelling of each listed constant.
TEST(CopyTextOut, FollowsTheTruncationRules) {
  struct Case {
    const char* text;
    ptrdiff_t size;
    values::MessageId code;
    const char* copied;  // nullptr: the buffer stays untouched
  };
  // The size includes the terminator, so "SALES" needs 6 bytes. Zero and negative sizes write
  // nothing and report truncation, even for an empty text, as its terminator has no room. A null
  // text is copied as an empty one.
  const std::vector<Case> cases = {
      {"SALES", 6, 0, "SALES"},
      {"SALES", 100, 0, "SALES"},
      {"SALES", 5, ERR_DATATRUNCATED, "SALE"},
      {"SALES", 1, ERR_DATATRUNCATED, ""},
      {"SALES", 0, ERR_DATATRUNCATED, nullptr},
      {"SALES", -4, ERR_DATATRUNCATED, nullptr},
      {"", 1, 0, ""},
      {"", 0, ERR_DATATRUNCATED, nullptr},
      {nullptr, 4, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string shown = c.text != nullptr ? c.text : "(null)";
    // A negative size would turn into a huge unsigned one, so it becomes 0. The whole area then
    // counts as guard, and the check below proves that nothing was written.
    Guarded out(c.size > 0 ? static_cast<size_t>(c.size) : 0);
    ptrdiff_t length = -99;
    EXPECT_EQ(values::CopyTextOut(out.data(), c.size, &length, c.text), c.code) << shown;
    // The length is that of the full source text even when the copy is cut, so a caller can tell
    // how much room is needed.
    EXPECT_EQ(length, static_cast<ptrdiff_t>(c.text != nullptr ? std::string(c.text).size() : 0))
        << shown;
    if (c.copied != nullptr) {
      EXPECT_EQ(out.text(), c.copied) << shown;
      EXPECT_TRUE(out.Terminated()) << shown;
    }
    EXPECT_TRUE(out.GuardsIntact()) << shown;
  }
  // Without a buffer only the length is reported; without a length pointer
  // the copy still happens.
  ptrdiff_t length = 0;
  EXPECT_EQ(values::CopyTextOut(nullptr, 10, &length, "ABC"), 0);
  EXPECT_EQ(length, 3);
  char small[3];
  EXPECT_EQ(values::CopyTextOut(small, sizeof small, nullptr, "ABC"), ERR_DATATRUNCATED);
  EXPECT_STREQ(small, "AB");
}

TEST(TypeName, NamesEveryValueType) {
  const std::vector<std::pair<values::ValueType, const char*>> names = {
      {values::TYPE_UNKNOWN, "TYPE_UNKNOWN"}, {values::TYPE_CHAR, "TYPE_CHAR"},
      {values::TYPE_NUMERIC, "TYPE_NUMERIC"}, {values::TYPE_INTEGER, "TYPE_INTEGER"},
      {values::TYPE_DOUBLE, "TYPE_DOUBLE"},   {values::TYPE_DATE, "TYPE_DATE"},
      {values::TYPE_TIME, "TYPE_TIME"},       {values::TYPE_TIMESTAMP, "TYPE_TIMESTAMP"},
      {values::TYPE_BINARY, "TYPE_BINARY"},
  };
  for (const auto& [type, name] : names) EXPECT_STREQ(values::TypeName(type), name);
  // Values without a name, inside or outside the range of the constants, give a null pointer, so
  // callers must check before using the result as text.
  EXPECT_EQ(values::TypeName(3), nullptr);
  EXPECT_EQ(values::TypeName(-1), nullptr);
}

}  // namespace
