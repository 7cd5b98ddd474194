// The scalar functions over values: one table per family, overloads and
// error cases in the same table.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

using engine::Datum;
using resources::MessageId;
namespace V = values;

// The length comes from strlen, so it ends at the first zero byte; values that contain zeros go
// through Bytes, which is told its length. Precision follows the length, and "abc" gets 3 for
// both.
Datum Text(const char* s, int16_t sqlType = SQL_VARCHAR) {
  Datum d;
  d.type = V::TYPE_CHAR;
  d.sqlType = sqlType;
  d.isNull = false;
  d.text = s;
  d.length = std::strlen(s);
  d.precision = static_cast<uint32_t>(d.length);
  return d;
}
// Text supplies the non-null state and the SQL type; type, text, length and precision are then
// overwritten. The explicit n keeps zero bytes in the value, as in the four bytes 02 01 00 00 that
// the conversion table uses.
Datum Bytes(const char* s, size_t n) {
  Datum d = Text("", SQL_VARBINARY);
  d.type = V::TYPE_BINARY;
  d.text = s;
  d.length = n;
  d.precision = static_cast<uint32_t>(n);
  return d;
}
// A decimal travels as its written digits, not as a double, so a 22-digit value such as
// 12345678901234.12345678 arrives exactly. Precision must be set after Text, which puts the string
// length there: "-1.50" would otherwise declare 5 because of its characters, not its digits.
Datum Num(const char* s, uint32_t precision = 15, int16_t scale = 2) {
  Datum d = Text(s, SQL_DECIMAL);
  d.type = V::TYPE_NUMERIC;
  d.precision = precision;
  d.scale = scale;
  return d;
}
// The value is held as a double even for integer types, and nothing here rounds or checks it. That
// lets a table pass 2.5 as an integer, or a number far beyond the SQL type.
Datum Int(double v, int16_t sqlType = SQL_INTEGER) {
  Datum d;
  d.type = V::TYPE_INTEGER;
  d.sqlType = sqlType;
  d.precision = 10;
  d.scale = 0;
  d.isNull = false;
  d.value.number = v;
  return d;
}
// Built on Int because both keep their value in the same number member; type, precision and scale
// are replaced to match kDbl.
Datum Dbl(double v) {
  Datum d = Int(v, SQL_DOUBLE);
  d.type = V::TYPE_DOUBLE;
  d.precision = 15;
  d.scale = -1;
  return d;
}
// The parts are not validated, so a case can pass an impossible date such as 0, 0, 0 and expect
// the function to refuse it. The casts are needed because brace initialization does not accept
// narrowing from int.
Datum DateV(int y, int m, int day) {
  Datum d;
  d.type = V::TYPE_DATE;
  d.sqlType = SQL_TYPE_DATE;
  d.isNull = false;
  d.value.date =
      V::Date{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(day)};
  return d;
}
Datum TimeV(int h, int m, int s) {
  Datum d;
  d.type = V::TYPE_TIME;
  d.sqlType = SQL_TYPE_TIME;
  d.isNull = false;
  d.value.time =
      V::Time{static_cast<uint16_t>(h), static_cast<uint16_t>(m), static_cast<uint16_t>(s)};
  return d;
}
// The last member stays 0, which is why converting such a value to text is expected to end in
// ".000".
Datum Ts(int y, int mo, int d, int h, int mi, int s) {
  Datum x;
  x.type = V::TYPE_TIMESTAMP;
  x.sqlType = SQL_TYPE_TIMESTAMP;
  x.isNull = false;
  x.value.timestamp = V::Timestamp{static_cast<int16_t>(y),
                                   static_cast<uint16_t>(mo),
                                   static_cast<uint16_t>(d),
                                   static_cast<uint16_t>(h),
                                   static_cast<uint16_t>(mi),
                                   static_cast<uint16_t>(s),
                                   0};
  return x;
}
// Leaves isNull at the default of Datum, which the tables rely on being null; that is also why the
// other builders clear the flag explicitly. The type still matters, since a null argument has a
// type of its own, as in the IFNULL cases.
Datum Null(V::ValueType type = V::TYPE_CHAR) {
  Datum d;
  d.type = type;
  return d;
}

// The row of the k-th overload of a function.
int Row(const char* name, int k = 0) {
  // k is decremented only when the name matches, because && skips its right side otherwise. With k
  // = 1 the first match compares 1 with 0 and moves on, and the second returns. Overload numbers
  // in the tables therefore depend on the order of rows in FunctionTable().
  for (int r = 0; r < sql::kFunctionRowCount; ++r) {
    if (std::strcmp(sql::FunctionTable()[r].name, name) == 0 && k-- == 0) return r;
  }
  // ADD_FAILURE records the failure and carries on; a fatal assertion cannot be used in a function
  // that returns a value.
  ADD_FAILURE() << "no row " << name;
  return -1;
}

// The result type a case declares to ComputeScalar. The function does not choose it: the same row
// can be run with different Outs, and the result is fitted to the one given, by cutting, padding
// or refusing.
struct Out {
  V::ValueType type;
  int16_t sqlType;
  uint32_t precision;
  int16_t scale;
};
// For numbers, precision counts decimal digits. A scale of -1 marks the types here that have no
// fixed scale, while integers use 0.
constexpr Out kInt{V::TYPE_INTEGER, SQL_INTEGER, 10, 0};
constexpr Out kDbl{V::TYPE_DOUBLE, SQL_DOUBLE, 15, -1};
// 65536 is the longest text result the tables allow. REPEAT of "x" 65536 times just fits, while
// "ab" 32769 times needs 65538 characters and is refused.
constexpr Out kVarchar{V::TYPE_CHAR, SQL_VARCHAR, 65536, -1};
Out Varchar(uint32_t p) { return Out{V::TYPE_CHAR, SQL_VARCHAR, p, -1}; }
Out Char(uint32_t p) { return Out{V::TYPE_CHAR, SQL_CHAR, p, -1}; }
Out Decimal(uint32_t p, int16_t s) { return Out{V::TYPE_NUMERIC, SQL_DECIMAL, p, s}; }
// The precision counts data bytes; the four-byte length stored in front of them is added by
// RunCase when it sizes the buffer.
Out Binary(int16_t sqlType, uint32_t p) { return Out{V::TYPE_BINARY, sqlType, p, -1}; }
// For date and time types the precision is the width of the text form: 10 for 2020-01-02, 8 for
// 03:04:05, and 23 for a timestamp with a point and three fraction digits (19 + 1 + 3).
constexpr Out kDate{V::TYPE_DATE, SQL_TYPE_DATE, 10, -1};
constexpr Out kTime{V::TYPE_TIME, SQL_TYPE_TIME, 8, -1};
constexpr Out kTs{V::TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3};

// One table row. It must remain an aggregate, as the tables fill it by position; the two members
// with defaults come last so that most rows can omit them.
struct Case {
  int row;
  std::vector<Datum> args;
  Out out;
  MessageId code;
  std::string expected;  // the result as text; "NULL" for SQL NULL
  // The unit for TIMESTAMPADD and TIMESTAMPDIFF. At 0 no unit is chosen, and TIMESTAMPADD is
  // expected to reject that.
  uint16_t interval = 0;
  // The letter that selects the part for EXTRACT, such as 'Y' for the year or 'N' for the minute.
  uint8_t field = 0;
};

// Runs a case in a buffer with a guard zone after the room typing gives,
// and renders the result.
std::string RunCase(const Case& c, MessageId* code) {
  // Room for the result in its stored form. A decimal needs its digits plus sign, point and final
  // zero byte: Decimal(5, 2) may hold "-999.99", 7 characters and the terminator, so 8. Binary has
  // a four-byte length in front of the data, and text needs one byte for its terminator.
  const size_t room = c.out.type == V::TYPE_NUMERIC  ? c.out.precision + 3
                      : c.out.type == V::TYPE_BINARY ? c.out.precision + 4
                                                     : c.out.precision + 1;
  // The 16 bytes past the room are filled with a known pattern, and capacity is set to the room
  // alone, so a write beyond the capacity shows up as a changed byte.
  std::vector<char> buffer(room + 16, '\x7f');
  // Starts out nonzero so that a call which forgets to set the flag reads as NULL and fails a case
  // that expects a value.
  uint32_t isNull = 7;
  sql::Value value;
  engine::ScalarResult r;
  r.type = c.out.type;
  r.sqlType = c.out.sqlType;
  r.precision = c.out.precision;
  r.scale = c.out.scale;
  // The result is delivered through pointers to these locals: fixed-size values go into value,
  // text, decimals and binary into buffer.
  r.isNull = &isNull;
  r.value = &value;
  r.buffer = buffer.data();
  r.capacity = room;
  // USER and DATABASE are expected to return these two strings.
  engine::SessionInfo session{"alice", "/data/shop"};
  *code = engine::ComputeScalar(c.row, c.interval, c.field, c.args.data(),
                                static_cast<int>(c.args.size()), session, r);
  // Checked before the early return below, so calls that end in an error are also held to the
  // capacity.
  for (size_t k = room; k < buffer.size(); ++k) {
    EXPECT_EQ(buffer[k], '\x7f') << "written past the buffer, row " << c.row;
  }
  // Truncation still delivers a shortened value, so it is rendered like a success. After any other
  // code the outputs are not looked at.
  if (*code != 0 && *code != resources::ERR_DATATRUNCATED) return "";
  if (isNull) return "NULL";
  char text[64];
  switch (c.out.type) {
    // Decimals are stored as zero-terminated text just like character results, so trailing blanks
    // from padding and trailing zeros from the scale stay visible in the comparison.
    case V::TYPE_CHAR:
    case V::TYPE_NUMERIC:
      return std::string(buffer.data());
    case V::TYPE_BINARY: {
      uint32_t n;
      // The length is copied out with memcpy because the buffer is plain chars and need not be
      // read through a uint32_t pointer. It counts the data bytes that follow, not itself.
      std::memcpy(&n, buffer.data(), 4);
      std::string hex;
      for (uint32_t k = 0; k < n; ++k) {
        // Without the cast a byte such as AB would be sign-extended where char is signed, and
        // print as FFFFFFAB.
        std::snprintf(text, sizeof text, "%02X", static_cast<unsigned char>(buffer[4 + k]));
        hex += text;
      }
      return hex;
    }
    case V::TYPE_DATE:
      V::DateToChar(value.date, text, sizeof text);
      return text;
    case V::TYPE_TIME:
      V::TimeToChar(value.time, text, sizeof text);
      return text;
    case V::TYPE_TIMESTAMP:
      // Only whole seconds are rendered, so expected timestamps in the tables have no fraction.
      std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u", value.timestamp.year,
                    value.timestamp.month, value.timestamp.day, value.timestamp.hour,
                    value.timestamp.minute, value.timestamp.second);
      return text;
    default:
      // The C library's spelling of NaN differs between platforms and may carry a sign, so it is
      // fixed here.
      if (std::isnan(value.number)) return "nan";
      // Integers also come through here, since they share the number member. Fifteen significant
      // digits hide the noise in the last bits of a double: pi becomes 3.14159265358979.
      std::snprintf(text, sizeof text, "%.15g", value.number);
      return text;
  }
}

// Uses EXPECT rather than ASSERT, so one wrong case does not keep the rest of the table from
// running; the function name in the message tells which row failed.
void RunTable(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    MessageId code;
    const std::string got = RunCase(c, &code);
    const char* name = sql::FunctionTable()[c.row].name;
    EXPECT_EQ(code, c.code) << name << " -> " << got;
    // For error codes the expected text is ignored, and the tables leave it empty.
    if (c.code == 0 || c.code == resources::ERR_DATATRUNCATED) {
      EXPECT_EQ(got, c.expected) << name;
    }
  }
}

// The code the tables expect for unacceptable arguments, whether by value (LEFT with length -1),
// by type (UCASE of an integer) or by count (LEFT with one argument).
constexpr MessageId kBadArg = 11059;
constexpr MessageId kTruncated = resources::ERR_DATATRUNCATED;

// Text is handled one byte per character in a Latin single-byte set: E4 becomes C4 in upper case,
// and OCTET_LENGTH of it is 1. LENGTH ignores trailing blanks while CHAR_LENGTH counts them,
// giving 2 and 4 for "ab  ". LOCATE, POSITION and REPLACE ignore case, so "B" is found at position
// 2 of "abcb".
TEST(ScalarFunctions, Strings) {
  // Exactly the limit of kVarchar, so one more character from INSERT or REPLACE must be refused.
  const std::string longest(65536, 'x');
  // One character over the limit, for the separate check after the table.
  const std::string tooLong(65537, 'y');
  // Too long a result is treated differently by function: UCASE and LCASE cut it and report
  // truncation, CONCAT and REPEAT refuse. Positions count from 1. INSERT on "abcdef" at 2 for 3
  // characters drops "bcd" and gives "aXYef"; its start must lie within the text, so 4 is refused
  // for "abc", whereas SUBSTRING from 5 yields an empty string. REPLACE does not search its own
  // insertions again: "a" with "a" replaced by "aa" ends as "aa".
  RunTable({
      {Row("UCASE"), {Text("abc\xE4")}, Varchar(4), 0, "ABC\xC4"},
      {Row("LCASE"), {Text("AB\xC4")}, Varchar(3), 0, "ab\xE4"},
      {Row("LCASE"), {Text("ABCDEFGHIJ")}, Varchar(5), kTruncated, "abcde"},
      {Row("UCASE"), {Null()}, Varchar(3), 0, "NULL"},
      {Row("LENGTH"), {Text("ab  ")}, kInt, 0, "2"},
      {Row("LENGTH"), {Text("")}, kInt, 0, "0"},
      {Row("CHAR_LENGTH"), {Text("ab  ")}, kInt, 0, "4"},
      {Row("CHARACTER_LENGTH"), {Text("ab  ")}, kInt, 0, "4"},
      {Row("OCTET_LENGTH"), {Text("\xE4")}, kInt, 0, "1"},
      {Row("BIT_LENGTH"), {Text("ab")}, kInt, 0, "16"},
      {Row("ASCII"), {Text("")}, kInt, 0, "0"},
      {Row("ASCII"), {Text("\xE9t\xE9")}, kInt, 0, "233"},
      {Row("CHAR"), {Int(65)}, Char(1), 0, "A"},
      {Row("CHAR"), {Int(256 + 66)}, Char(1), 0, "NULL"},  // no character has that code
      {Row("CONCAT"), {Text("ab"), Text("cd")}, Varchar(4), 0, "abcd"},
      {Row("CONCAT"), {Text("ab"), Text("cd")}, Varchar(3), 11055, ""},
      {Row("CONCAT"), {Text(""), Text("")}, Varchar(0), 0, ""},
      {Row("CONCAT"), {Text("a"), Null()}, Varchar(4), 0, "NULL"},
      {Row("INSERT"), {Text("abcdef"), Int(2), Int(3), Text("XY")}, kVarchar, 0, "aXYef"},
      {Row("INSERT"), {Text("abc"), Int(2), Int(100), Text("x")}, kVarchar, 0, "ax"},
      {Row("INSERT"), {Text("abc"), Int(4), Int(0), Text("x")}, kVarchar, kBadArg, ""},
      {Row("INSERT"), {Text("abc"), Int(0), Int(0), Text("x")}, kVarchar, kBadArg, ""},
      {Row("INSERT"), {Text("abc"), Int(1), Int(-1), Text("x")}, kVarchar, kBadArg, ""},
      {Row("INSERT"), {Text(longest.c_str()), Int(1), Int(0), Text("x")}, kVarchar, kBadArg, ""},
      {Row("LEFT"), {Text("abc"), Int(-1)}, Varchar(3), kBadArg, ""},
      {Row("LEFT"), {Text("abc"), Int(0)}, Varchar(3), 0, ""},
      {Row("LEFT"), {Text("abc"), Int(5)}, Varchar(3), 0, "abc"},
      {Row("LEFT"), {Text("abc"), Dbl(1e300)}, Varchar(3), 0, "abc"},
      {Row("RIGHT"), {Text("abc"), Int(2)}, Varchar(3), 0, "bc"},
      {Row("RIGHT"), {Text("abc"), Int(-2)}, Varchar(3), kBadArg, ""},
      {Row("LTRIM"), {Text("  a ")}, Varchar(4), 0, "a "},
      {Row("RTRIM"), {Text(" a  ")}, Varchar(4), 0, " a"},
      {Row("LOCATE"), {Text("B"), Text("abcb")}, kInt, 0, "2"},
      {Row("LOCATE"), {Text("x"), Text("abcb")}, kInt, 0, "0"},
      {Row("LOCATE", 1), {Text("b"), Text("abcb"), Int(3)}, kInt, 0, "4"},
      {Row("LOCATE", 1), {Text("b"), Text("abc"), Int(0)}, kInt, kBadArg, ""},
      {Row("LOCATE", 1), {Text("b"), Text("abc"), Int(4)}, kInt, 0, "0"},
      {Row("POSITION"), {Text("C"), Text("abc")}, kInt, 0, "3"},
      {Row("REPEAT"), {Text("ab"), Int(3)}, kVarchar, 0, "ababab"},
      {Row("REPEAT"), {Text("ab"), Int(0)}, kVarchar, 0, ""},
      {Row("REPEAT"), {Text("ab"), Int(-1)}, kVarchar, kBadArg, ""},
      {Row("REPEAT"), {Text("x"), Int(65536)}, kVarchar, 0, longest},
      {Row("REPEAT"), {Text("ab"), Int(32769)}, kVarchar, kBadArg, ""},
      {Row("REPEAT"), {Text(""), Int(1e9)}, kVarchar, 0, ""},
      {Row("REPLACE"), {Text("aXbxc"), Text("x"), Text("--")}, kVarchar, 0, "a--b--c"},
      {Row("REPLACE"), {Text("abc"), Text(""), Text("z")}, kVarchar, kBadArg, ""},
      {Row("REPLACE"), {Text("aaa"), Text("a"), Text("A")}, kVarchar, 0, "AAA"},
      {Row("REPLACE"), {Text("abab"), Text("ab"), Text("ab")}, kVarchar, 0, "abab"},
      {Row("REPLACE"), {Text("a"), Text("a"), Text("aa")}, kVarchar, 0, "aa"},
      {Row("REPLACE"), {Text(longest.c_str()), Text("x"), Text("xy")}, kVarchar, kBadArg, ""},
      {Row("SPACE"), {Int(3)}, kVarchar, 0, "   "},
      {Row("SPACE"), {Int(0)}, kVarchar, 0, ""},
      {Row("SPACE"), {Int(65537)}, kVarchar, kBadArg, ""},
      {Row("SPACE"), {Int(-1)}, kVarchar, kBadArg, ""},
      {Row("SUBSTRING"), {Text("abcdef"), Int(3), Int(100)}, Varchar(6), 0, "cdef"},
      {Row("SUBSTRING"), {Text("abc"), Int(5), Int(1)}, Varchar(3), 0, ""},
      {Row("SUBSTRING"), {Text("abc"), Int(0), Int(1)}, Varchar(3), kBadArg, ""},
      {Row("SUBSTRING"), {Text("abc"), Int(1), Int(-1)}, Varchar(3), kBadArg, ""},
      {Row("SOUNDEX"), {Text("Robert")}, kVarchar, 0, "RABARD"},
      {Row("SOUNDEX"), {Text("")}, kVarchar, 0, ""},
      {Row("SOUNDEX"), {Text("1ab")}, kVarchar, 0, "AB"},
      {Row("DIFFERENCE"), {Text("abc"), Text("abc")}, kInt, 0, "0"},
      {Row("DIFFERENCE"), {Text("b"), Text("a")}, kInt, 0, "10000000"},
      {Row("DIFFERENCE"), {Text("Robert"), Text("Rupert")}, kInt, 0, "0"},
      {Row("UCASE"), {Int(1)}, Varchar(3), kBadArg, ""},
      {Row("LEFT"), {Text("abc")}, Varchar(3), kBadArg, ""},  // too few arguments
  });
  // The longest text result is cut at the declared precision, never past it.
  RunTable(
      {{Row("UCASE"), {Text(tooLong.c_str())}, kVarchar, kTruncated, std::string(65536, 'Y')}});
}

// For ABS, CEILING and FLOOR, row 0 is used with doubles and row 1 with decimals. Decimal results
// keep their declared scale: rounding 2.345 to two places gives "2.350". The 22-digit cases have
// more digits than a double can carry, so they fail if a decimal is computed by way of one.
TEST(ScalarFunctions, Numbers) {
  // ROUND sends ties upwards, not away from zero: 2.5 becomes 3 but -2.5 becomes -2, and decimals
  // agree (-2.345 gives -2.340). TRUNCATE goes toward zero. FLOOR of -999.5 would be -1000.0, five
  // digits where Decimal(4, 1) has four, hence out of range. MOD takes the sign of its first
  // argument, and a divisor of 0.5 counts as zero because its fraction is dropped. CEILING of
  // -0.20 must lose its minus sign.
  RunTable({
      {Row("ABS"), {Dbl(-2.5)}, kDbl, 0, "2.5"},
      {Row("ABS", 1), {Num("-1.50", 5, 2)}, Decimal(5, 2), 0, "1.50"},
      {Row("ABS", 2), {Int(-3)}, kInt, 0, "3"},
      {Row("CEILING", 1), {Num("1.20", 5, 2)}, Decimal(5, 2), 0, "2.00"},
      {Row("CEILING", 1), {Num("-1.20", 5, 2)}, Decimal(5, 2), 0, "-1.00"},
      {Row("CEILING", 1), {Num("-0.20", 5, 2)}, Decimal(5, 2), 0, "0.00"},
      {Row("FLOOR", 1), {Num("-1.20", 5, 2)}, Decimal(5, 2), 0, "-2.00"},
      {Row("FLOOR", 1), {Num("1.00", 5, 2)}, Decimal(5, 2), 0, "1.00"},
      {Row("FLOOR", 1), {Num("-999.5", 4, 1)}, Decimal(4, 1), resources::ERR_OUTOFRANGE, ""},
      {Row("CEILING"), {Dbl(1.2)}, kDbl, 0, "2"},
      {Row("FLOOR"), {Dbl(-1.2)}, kDbl, 0, "-2"},
      {Row("CEILING", 2), {Int(2.5)}, kInt, 0, "2.5"},  // integers stay as they are
      {Row("COT"), {Dbl(0)}, kDbl, resources::ERR_ZERODIVIDE, ""},
      {Row("MOD"), {Int(7), Int(0)}, kInt, resources::ERR_ZERODIVIDE, ""},
      {Row("MOD"), {Int(-7), Int(2)}, kInt, 0, "-1"},
      {Row("MOD"), {Int(7), Int(-2)}, kInt, 0, "1"},
      {Row("MOD"), {Int(7), Dbl(0.5)}, kInt, resources::ERR_ZERODIVIDE, ""},
      {Row("ROUND"), {Dbl(2.5), Int(0)}, kDbl, 0, "3"},
      {Row("ROUND"), {Dbl(-2.5), Int(0)}, kDbl, 0, "-2"},
      {Row("ROUND"), {Dbl(1234.5), Int(-2)}, kDbl, 0, "1200"},
      {Row("ROUND", 1), {Num("2.345", 5, 3), Int(2)}, Decimal(5, 3), 0, "2.350"},
      {Row("ROUND", 1), {Num("-2.345", 5, 3), Int(2)}, Decimal(5, 3), 0, "-2.340"},
      {Row("ROUND", 1), {Num("-2.346", 5, 3), Int(2)}, Decimal(5, 3), 0, "-2.350"},
      {Row("ROUND", 1), {Num("1.2345", 8, 4), Int(2)}, Decimal(8, 4), 0, "1.2300"},
      {Row("ROUND", 1), {Num("99.9999", 8, 4), Int(2)}, Decimal(8, 4), 0, "100.0000"},
      {Row("ROUND", 1),
       {Num("12345678901234.12345678", 22, 8), Int(7)},
       Decimal(22, 8),
       0,
       "12345678901234.12345680"},
      {Row("TRUNCATE"), {Dbl(-2.7), Int(0)}, kDbl, 0, "-2"},
      {Row("TRUNCATE"), {Dbl(2.7), Int(0)}, kDbl, 0, "2"},
      {Row("TRUNCATE", 1),
       {Num("-12345678901234.99999999", 22, 8), Int(7)},
       Decimal(22, 8),
       0,
       "-12345678901234.99999990"},
      {Row("SIGN", 1), {Num("0.00", 5, 2)}, kInt, 0, "0"},
      {Row("SIGN", 1), {Num("-0.5", 5, 1)}, kInt, 0, "-1"},
      {Row("SIGN"), {Dbl(3)}, kInt, 0, "1"},
      {Row("POWER"), {Dbl(2), Int(10)}, kDbl, 0, "1024"},
      {Row("POWER", 1), {Num("1.5", 5, 1), Int(2)}, kDbl, 0, "2.25"},
      {Row("PI"), {}, kDbl, 0, "3.14159265358979"},
      {Row("DEGREES"), {Dbl(3.141592653589793)}, kDbl, 0, "180"},
      {Row("RADIANS", 1), {Num("180", 5, 0)}, kDbl, 0, "3.14159265358979"},
      {Row("SQRT"), {Dbl(-1)}, kDbl, 0, "nan"},  // outside the domain: no error
      {Row("ACOS"), {Dbl(2)}, kDbl, 0, "nan"},
      {Row("LOG"), {Dbl(0)}, kDbl, 0, "-inf"},
      {Row("ATAN2"), {Dbl(1), Dbl(0)}, kDbl, 0, "1.5707963267949"},
      {Row("EXP"), {Null(V::TYPE_DOUBLE)}, kDbl, 0, "NULL"},
  });
}

// The generator keeps its state between calls, so the order of the calls below matters: seed, draw
// the next number, seed again.
TEST(ScalarFunctions, RandomNumbersRepeatFromASeed) {
  // The overload with a seed. Its expected text stays empty, because RunCase does not compare it
  // and the exact number is not fixed here.
  const Case seeded{Row("RAND", 2), {Num("17", 5, 0)}, kDbl, 0, ""};
  MessageId code;
  const std::string first = RunCase(seeded, &code);
  // Fatal, because a failing call renders as an empty string and two failures would then compare
  // as equal.
  ASSERT_EQ(code, 0);
  const std::string next = RunCase(Case{Row("RAND"), {}, kDbl, 0, ""}, &code);
  EXPECT_NE(first, next);
  // The call without a seed has moved the generator on, so getting the first number again shows
  // that the seed resets it.
  EXPECT_EQ(RunCase(seeded, &code), first);
  for (int k = 0; k < 1000; ++k) {
    // If a call failed, the empty string would make stod throw, which also fails the test.
    const double v = std::stod(RunCase(Case{Row("RAND"), {}, kDbl, 0, ""}, &code));
    ASSERT_TRUE(v >= 0.0 && v < 1.0) << v;
  }
}

// Sunday is day 1 and starts a new week: 2020-01-04, a Saturday, is in week 1 and the next day in
// week 2. Text arguments are parsed as dates or times, and text that is neither gives
// ERR_NOTCONVERTABLE. A value of the wrong kind, such as a time for DAYNAME, is a bad argument
// instead.
TEST(ScalarFunctions, DatesAndTimes) {
  const uint16_t month = sql::INTERVAL_MONTH;
  // TIMESTAMPDIFF subtracts calendar months and years without looking at the day: January 31 to
  // February 1 is 1 month, and June 1900 to January 2020 is 120 years. Smaller units count whole
  // elapsed units, so -86399 seconds is 0 days. TIMESTAMPADD lets a missing day run over: January
  // 31 plus a month is February 31, which in 2020 becomes March 2. Results past the year 9999 are
  // refused, as is a count of 1e300. EXTRACT of the hour from a plain date gives 0.
  RunTable({
      {Row("DAYOFWEEK"), {Text("2020-03-01")}, kInt, 0, "1"},
      {Row("DAYOFWEEK"), {DateV(1, 1, 1)}, kInt, 0, "2"},
      {Row("DAYOFWEEK"), {DateV(0, 0, 0)}, kInt, resources::ERR_NOTCONVERTABLE, ""},
      {Row("WEEK"), {Text("2020-01-05")}, kInt, 0, "2"},
      {Row("WEEK"), {Text("2020-01-04")}, kInt, 0, "1"},
      {Row("WEEK"), {DateV(2020, 12, 31)}, kInt, 0, "53"},
      {Row("DAYOFYEAR"), {Ts(2020, 12, 31, 23, 59, 59)}, kInt, 0, "366"},
      {Row("DAYOFYEAR"), {DateV(1969, 1, 1)}, kInt, 0, "1"},
      {Row("DAYNAME"), {DateV(2020, 3, 1)}, kVarchar, 0, "Sunday"},
      {Row("DAYNAME"), {TimeV(1, 2, 3)}, kVarchar, kBadArg, ""},
      {Row("MONTHNAME", 2), {Ts(2020, 12, 1, 0, 0, 0)}, kVarchar, 0, "December"},
      {Row("QUARTER"), {Text("2020-11-01")}, kInt, 0, "4"},
      {Row("YEAR", 1), {DateV(9999, 12, 31)}, kInt, 0, "9999"},
      {Row("MONTH"), {Text("2020-07-14 10:00:00")}, kInt, 0, "7"},
      {Row("DAYOFMONTH"), {Text("bad")}, kInt, resources::ERR_NOTCONVERTABLE, ""},
      {Row("HOUR"), {Text("10:20:30")}, kInt, 0, "10"},
      {Row("MINUTE", 2), {Ts(2020, 1, 1, 10, 20, 30)}, kInt, 0, "20"},
      {Row("SECOND", 1), {TimeV(10, 20, 30)}, kInt, 0, "30"},
      {Row("TIMESTAMPDIFF"),
       {Text("2020-01-31 00:00:00"), Text("2020-02-01 00:00:00")},
       kInt,
       0,
       "1",
       month},
      {Row("TIMESTAMPDIFF"),
       {Text("2020-01-15 00:00:00"), Text("2020-08-01 00:00:00")},
       kInt,
       0,
       "2",
       sql::INTERVAL_QUARTER},
      {Row("TIMESTAMPDIFF"),
       {Ts(2020, 1, 2, 0, 0, 0), Ts(2020, 1, 1, 0, 0, 1)},
       kInt,
       0,
       "-86399",
       sql::INTERVAL_SECOND},
      {Row("TIMESTAMPDIFF"),
       {Ts(2020, 1, 2, 0, 0, 0), Ts(2020, 1, 1, 0, 0, 1)},
       kInt,
       0,
       "0",
       sql::INTERVAL_DAY},
      {Row("TIMESTAMPDIFF"),
       {DateV(1900, 6, 1), DateV(2020, 1, 1)},
       kInt,
       0,
       "120",
       sql::INTERVAL_YEAR},
      {Row("TIMESTAMPDIFF"),
       {DateV(1, 1, 1), DateV(9999, 12, 31)},
       kInt,
       0,
       "521722",
       sql::INTERVAL_WEEK},
      {Row("TIMESTAMPADD"),
       {Int(1), Text("2020-01-31 00:00:00")},
       kTs,
       0,
       "2020-03-02 00:00:00",
       month},
      {Row("TIMESTAMPADD"),
       {Int(1), Ts(2020, 2, 29, 12, 0, 0)},
       kTs,
       0,
       "2021-03-01 12:00:00",
       sql::INTERVAL_YEAR},
      {Row("TIMESTAMPADD"),
       {Int(-90), Ts(2020, 1, 1, 0, 0, 30)},
       kTs,
       0,
       "2019-12-31 23:59:00",
       sql::INTERVAL_SECOND},
      {Row("TIMESTAMPADD"),
       {Int(1), DateV(9999, 12, 31)},
       kTs,
       resources::ERR_NOTCONVERTABLE,
       "",
       sql::INTERVAL_DAY},
      {Row("TIMESTAMPADD"),
       {Dbl(1e300), DateV(2000, 1, 1)},
       kTs,
       resources::ERR_NOTCONVERTABLE,
       "",
       sql::INTERVAL_WEEK},
      {Row("TIMESTAMPADD"), {Int(1), DateV(2000, 1, 1)}, kTs, kBadArg, "", 0},
      {Row("EXTRACT"), {Ts(2021, 4, 5, 6, 7, 8)}, kInt, 0, "2021", 0, 'Y'},
      {Row("EXTRACT"), {Ts(2021, 4, 5, 6, 7, 8)}, kInt, 0, "7", 0, 'N'},
      {Row("EXTRACT"), {DateV(2021, 4, 5)}, kInt, 0, "0", 0, 'H'},
      {Row("EXTRACT"), {Text("2021-04-05 06:07:08")}, kInt, 0, "8", 0, 'S'},
      {Row("EXTRACT"), {Ts(2021, 4, 5, 6, 7, 8)}, kInt, resources::ERR_INTERNAL, "", 0, 'Q'},
      {Row("YEAR"), {Null()}, kInt, 0, "NULL"},
  });
  // Today's date comes from the local clock.
  MessageId code;
  // Clock values cannot stand in a table, so the checks cover the rendered width and whether the
  // functions agree with each other.
  const std::string today = RunCase(Case{Row("CURDATE"), {}, kDate, 0, ""}, &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(today.size(), 10u);
  EXPECT_EQ(RunCase(Case{Row("CURRENT_TIME", 1), {Int(3)}, kTime, 0, ""}, &code).size(), 8u);
  // The first ten characters of a rendered timestamp are its date, which must match the one from
  // CURDATE.
  EXPECT_EQ(RunCase(Case{Row("NOW"), {}, kTs, 0, ""}, &code).substr(0, 10), today);
}

// IFNULL converts whichever argument it picks to the declared result: integer 3 becomes "3.00" in
// Decimal(5, 2), "a" is padded with blanks to Char(3), and the single byte 01 is filled with zero
// bytes to Binary(SQL_BINARY, 3). With both arguments null the result is null.
TEST(ScalarFunctions, SystemAndIfNull) {
  RunTable({
      {Row("USER"), {}, Varchar(127), 0, "alice"},
      {Row("DATABASE"), {}, Varchar(127), 0, "/data/shop"},
      {Row("DATABASE"), {}, Varchar(5), kTruncated, "/data"},
      {Row("IFNULL"), {Null(), Text("x")}, Varchar(1), 0, "x"},
      {Row("IFNULL"), {Text("a"), Text("x")}, Char(3), 0, "a  "},
      {Row("IFNULL"), {Null(), Null()}, Varchar(3), 0, "NULL"},
      {Row("IFNULL"), {Null(V::TYPE_INTEGER), Num("2.50", 5, 2)}, Decimal(5, 2), 0, "2.50"},
      {Row("IFNULL"), {Int(3), Num("2.50", 5, 2)}, Decimal(5, 2), 0, "3.00"},
      {Row("IFNULL"), {Null(V::TYPE_NUMERIC), Num("1.5", 5, 1)}, kDbl, 0, "1.5"},
      {Row("IFNULL"), {Null(V::TYPE_DATE), DateV(2020, 1, 2)}, kDate, 0, "2020-01-02"},
      {Row("IFNULL"), {Bytes("\x01", 1), Bytes("\x02\x03", 2)}, Binary(SQL_BINARY, 3), 0, "010000"},
  });
}

TEST(ScalarFunctions, Convert) {
  const int convert = Row("CONVERT");
  // Builds a case from one argument and its target, since these cases differ in nothing else; the
  // row is captured by copy and the lookup is done once.
  auto to = [convert](Datum d, Out out, MessageId code, std::string expected) {
    return Case{convert, {d}, out, code, std::move(expected)};
  };
  // All integer targets share TYPE_INTEGER, so the range comes from the SQL type: 127 fits a
  // tinyint, while -129 and 300 do not, and a bit refuses 2.
  const Out tinyint{V::TYPE_INTEGER, SQL_TINYINT, 3, 0};
  const Out bit{V::TYPE_INTEGER, SQL_BIT, 1, 0};
  // Real has the type of a double but the smaller range of a float, about 3.4e38, so 1e39 is out
  // of range.
  const Out real{V::TYPE_DOUBLE, SQL_REAL, 7, -1};
  // Binary input must have exactly the size of its target, lowest byte first: 02 01 00 00 is 2 +
  // 256 = 258 as an integer, but two bytes are refused. A date is three two-byte fields, so E4 07
  // is 2020. Binary to text takes two hex digits per byte and is refused when they don't fit,
  // while 123456 in three characters is cut with a truncation code. Lost decimals are reported for
  // an integer target ("1.5") but not for a decimal one ("12.3456" gives 12.345).
  RunTable({
      to(Int(300), tinyint, resources::ERR_OUTOFRANGE, ""),
      to(Int(127), tinyint, 0, "127"),
      to(Int(-129), tinyint, resources::ERR_OUTOFRANGE, ""),
      to(Int(2), bit, resources::ERR_OUTOFRANGE, ""),
      to(Dbl(1e39), real, resources::ERR_OUTOFRANGE, ""),
      to(Text("12"), kInt, 0, "12"),
      to(Text("1.5"), kInt, kTruncated, "1"),
      to(Text("abc"), kInt, resources::ERR_ASSIGNMENTERROR, ""),
      to(Text("3000000000"), kInt, resources::ERR_OUTOFRANGE, ""),
      to(Num("-7.25", 5, 2), kDbl, 0, "-7.25"),
      to(DateV(2020, 1, 2), kInt, resources::ERR_NOTCONVERTABLE, ""),
      to(Bytes("\x02\x01\x00\x00", 4), kInt, 0, "258"),
      to(Bytes("\x02\x01", 2), kInt, resources::ERR_NOTCONVERTABLE, ""),
      to(Bytes("\x02", 1), bit, resources::ERR_NOTCONVERTABLE, ""),
      to(DateV(2020, 1, 2), Varchar(10), 0, "2020-01-02"),
      to(TimeV(3, 4, 5), Char(10), 0, "03:04:05  "),
      to(Ts(2020, 1, 2, 3, 4, 5), Varchar(23), 0, "2020-01-02 03:04:05.000"),
      to(Dbl(12.5), Char(6), 0, "12.5  "),
      to(Int(123456), Varchar(3), kTruncated, "123"),
      to(Bytes("\xAB\x01", 2), Varchar(4), 0, "AB01"),
      to(Bytes("\xAB\x01", 2), Varchar(3), resources::ERR_NOTCONVERTABLE, ""),
      to(Text("ab  ", SQL_CHAR), Varchar(4), 0, "ab"),
      to(Num("-1.50", 5, 2), Varchar(7), 0, "-1.50"),
      to(Text("12.345"), Decimal(15, 3), 0, "12.345"),
      to(Text("12.3456"), Decimal(15, 3), 0, "12.345"),
      to(Text("1e3"), Decimal(15, 3), 0, "1000.000"),
      to(Text("x1"), Decimal(15, 3), resources::ERR_ASSIGNMENTERROR, ""),
      to(Dbl(2.5), Decimal(5, 2), 0, "2.50"),
      to(Dbl(1e20), Decimal(15, 3), resources::ERR_OUTOFRANGE, ""),
      to(Num("12345678901234.12345678", 22, 8), Decimal(22, 8), 0, "12345678901234.12345678"),
      to(DateV(2020, 1, 2), Decimal(15, 3), resources::ERR_NOTCONVERTABLE, ""),
      to(Text("2020-02-30"), kDate, resources::ERR_INVALIDDATETIME, ""),
      to(Text("2020-02-29"), kDate, 0, "2020-02-29"),
      to(Ts(2020, 1, 2, 3, 4, 5), kDate, 0, "2020-01-02"),
      to(Ts(2020, 1, 2, 3, 4, 5), kTime, 0, "03:04:05"),
      to(DateV(2020, 1, 2), kTs, 0, "2020-01-02 00:00:00"),
      to(Int(5), kDate, resources::ERR_NOTCONVERTABLE, ""),
      to(Bytes("\xE4\x07\x01\x00\x02\x00", 6), kDate, 0, "2020-01-02"),
      to(Int(258), Binary(SQL_VARBINARY, 4), 0, "02010000"),
      to(Int(258, SQL_SMALLINT), Binary(SQL_VARBINARY, 2), 0, "0201"),
      to(Text("ab"), Binary(SQL_BINARY, 4), 0, "61620000"),
      to(Text("abcdef"), Binary(SQL_VARBINARY, 4), kTruncated, "61626364"),
      to(DateV(2020, 1, 2), Binary(SQL_VARBINARY, 6), 0, "E40701000200"),
      to(Text("x"), Out{V::TYPE_CHAR, SQL_LONGVARCHAR, 10, -1}, 11003, ""),
  });
}

// Calls ComputeScalar directly, because RunCase always supplies a buffer and RunTable looks up the
// row's name, which needs a valid index.
TEST(ScalarFunctions, BadRowsAndResultsAreRefused) {
  Datum a = Text("x");
  uint32_t isNull = 0;
  sql::Value value;
  // Type, isNull and value are set, but neither buffer nor capacity. The row checks don't depend
  // on them; the UCASE call does.
  engine::ScalarResult r;
  r.type = V::TYPE_CHAR;
  r.isNull = &isNull;
  r.value = &value;
  engine::SessionInfo session;
  // Valid rows run from 0 to kFunctionRowCount - 1, so these two calls test the nearest index
  // outside each end.
  EXPECT_EQ(engine::ComputeScalar(-1, 0, 0, &a, 1, session, r), resources::ERR_INTERNAL);
  EXPECT_EQ(engine::ComputeScalar(sql::kFunctionRowCount, 0, 0, &a, 1, session, r),
            resources::ERR_INTERNAL);
  // A text result without a buffer.
  EXPECT_EQ(engine::ComputeScalar(Row("UCASE"), 0, 0, &a, 1, session, r), resources::ERR_INTERNAL);
}

}  // namespace
