// Results into application buffers and application values into parameters:
// one table over the (SQL type, C type) pairs, every buffer size of the
// variable-length targets with guard bytes, pieces, NULL, the character sets.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tests/values/guarded.h"
#include "values/values.h"

namespace values {
namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INDICATORREQUIRED;
using resources::ERR_NODATAFOUND;
using resources::ERR_NOTANUMBER;
using resources::ERR_NOTCONVERTABLE;
using resources::ERR_OUTOFRANGE;
using resources::ERR_UNMAPPABLE;
using values_test::Guarded;

// The length is given by the caller, so zero bytes inside a value take part in the comparison
// instead of ending it, as they would for a C string.
std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Gives the object's bytes as they lie in memory, in the machine's own byte order. On a
// little-endian machine int32_t{12} becomes 0C 00 00 00, which is what a converter storing a
// native integer leaves in the buffer.
template <class T>
std::string BytesOf(const T& v) {
  return Bytes(&v, sizeof v);
}

// UTF-16LE of an ASCII text.
std::string Wide(const std::string& ascii) {
  // No terminator is added, so a caller that needs one must append two zero bytes. "-42" gives 6
  // bytes: 2D 00 34 00 32 00. A byte from 0x80 up would come out as the wrong character, since no
  // code page is applied.
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The magnitude goes into val low byte first and the sign stands apart, 1 for positive and 0 for
// negative. MakeNumeric(4, 2, false, 1275) stores FB 04 for 1275 (0x04FB) and so means -12.75. The
// upper eight bytes stay zero from the initialisation, which matters because whole structures are
// compared byte by byte.
Numeric MakeNumeric(uint8_t precision, int8_t scale, bool positive, uint64_t value) {
  Numeric n{};
  n.precision = precision;
  n.scale = scale;
  n.sign = positive ? 1 : 0;
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(value >> (8 * i));
  return n;
}

// A source value with its storage.
struct Source {
  SQLSMALLINT sqlType;
  bool isUnsigned;
  // The text itself for character and decimal types, otherwise the raw bytes of the C value or
  // structure.
  std::string data;
  SQLLEN length;  // SQL_NULL_DATA for NULL; otherwise data.size() is used

  // The view points into data, so the Source must live as long as the view is used. A temporary
  // such as Text("abc") lasts until the end of the full expression, which covers a ConvertToC call
  // written in it. NULL gives a null pointer together with SQL_NULL_DATA.
  SourceValue View() const {
    return {sqlType, isUnsigned, length == SQL_NULL_DATA ? nullptr : data.data(),
            length == SQL_NULL_DATA ? SQL_NULL_DATA : static_cast<SQLLEN>(data.size())};
  }
};

// The length of 0 here and in the builders below only says "not NULL"; View() takes the real
// length from the data. Passing SQL_DECIMAL or SQL_BIGINT describes a source whose value is held
// as text under a numeric SQL type.
Source Text(const std::string& s, SQLSMALLINT type = SQL_VARCHAR) { return {type, false, s, 0}; }
// The storage is four bytes whatever the type says, so the SQL_BIT and SQL_SMALLINT rows also
// present a 32-bit value to the converter.
Source Int(int32_t v, SQLSMALLINT type = SQL_INTEGER) { return {type, false, BytesOf(v), 0}; }
// Differs from Int by the flag alone: 4294967295 has the same four bytes as -1, and isUnsigned
// decides which of the two is read.
Source UInt(uint32_t v) { return {SQL_INTEGER, true, BytesOf(v), 0}; }
// Eight bytes even for SQL_REAL: the source is a double under either type.
Source Dbl(double v, SQLSMALLINT type = SQL_DOUBLE) { return {type, false, BytesOf(v), 0}; }
// A string literal passed here ends at its first zero byte. Data with zeros in it must come as a
// std::string of known length, as BytesOf returns.
Source Bin(const std::string& s) { return {SQL_VARBINARY, false, s, 0}; }
Source DateOf(int16_t y, uint16_t m, uint16_t d) {
  return {SQL_TYPE_DATE, false, BytesOf(Date{y, m, d}), 0};
}
Source TimeOf(uint16_t h, uint16_t m, uint16_t s) {
  return {SQL_TYPE_TIME, false, BytesOf(Time{h, m, s}), 0};
}
Source StampOf(const Timestamp& ts) { return {SQL_TYPE_TIMESTAMP, false, BytesOf(ts), 0}; }

// What one conversion reports: its code and the value left in the shared length and indicator
// variable.
struct Outcome {
  MessageId rc;
  SQLLEN length;
};

// Length and indicator point at the same variable, the usual way of binding a column, so a NULL
// shows up as SQL_NULL_DATA in Outcome::length. Tests that need the two apart call ConvertToC
// themselves. With a null offset the value is taken whole; with an offset, successive calls
// continue where the last one stopped.
Outcome Convert(const Source& s, SQLSMALLINT cType, void* buffer, SQLLEN size,
                SQLLEN* offset = nullptr, const ConvertOptions& o = {}) {
  // A value no test expects, so a call that leaves the length unwritten is noticed wherever the
  // length is compared.
  SQLLEN length = -99;
  const MessageId rc = ConvertToC(s.View(), {cType, buffer, size, &length, &length}, offset, o);
  return {rc, length};
}

// The fraction counts nanoseconds and uses all nine digits, so a target that keeps fewer of them
// shows it: as text this ends in ".123".
const Timestamp kStamp{2001, 2, 3, 4, 5, 6, 123456789};

// The pairs: what each source class gives in each C type it accepts, and
// the refusals. `bytes` is the whole value as delivered (without terminator
// for the character types).
struct PairCase {
  const char* name;
  Source source;
  SQLSMALLINT cType;
  // 0 and ERR_DATATRUNCATED both mean that bytes were delivered and are compared; any other code
  // ends the check of the row.
  MessageId rc;
  std::string bytes;  // unused when rc is a failure
};

// Three tests walk this table and pick their rows by rc and by VariableLength, so a new row with
// rc 0 is also run through all the buffer sizes or through the exact-size check. A value with its
// terminator has to fit the 64 bytes that EveryPairWithGuards offers.
std::vector<PairCase> Pairs() {
  // A date turned into a timestamp gets midnight and a zero fraction.
  const Timestamp dateOnly{2001, 2, 3, 0, 0, 0, 0};
  const int32_t raw42 = 42;
  const double raw25 = 2.5;
  // Losing a fraction on the way to an integer is a warning and the whole part still arrives, cut
  // toward zero: 12.7 gives 12 and -2.5 gives -2. A value outside the target's range is refused
  // instead. A timestamp that loses its time, its date or its last fraction digits gives no
  // warning in these rows.
  return {
      // Text.
      {"text->char", Text("12.7"), SQL_C_CHAR, 0, "12.7"},
      {"text->wchar", Text("12.7"), SQL_C_WCHAR, 0, Wide("12.7")},
      {"text->slong", Text("12.7"), SQL_C_SLONG, ERR_DATATRUNCATED, BytesOf(int32_t{12})},
      {"text->stinyint range", Text("300"), SQL_C_STINYINT, ERR_OUTOFRANGE, ""},
      {"text->utinyint", Text(" 255 "), SQL_C_UTINYINT, 0, BytesOf(uint8_t{255})},
      {"text->ushort negative", Text("-1"), SQL_C_USHORT, ERR_OUTOFRANGE, ""},
      {"text->bit", Text("1"), SQL_C_BIT, 0, BytesOf(uint8_t{1})},
      {"text->double", Text("-1.5E2"), SQL_C_DOUBLE, 0, BytesOf(-150.0)},
      {"text->float", Text("0.5"), SQL_C_FLOAT, 0, BytesOf(0.5f)},
      {"text->sbigint", Text("-9000000000"), SQL_C_SBIGINT, 0, BytesOf(int64_t{-9000000000})},
      {"text->ubigint", Text("18446744073709551615"), SQL_C_UBIGINT, 0, BytesOf(UINT64_MAX)},
      {"text->ubigint overflow", Text("18446744073709551616"), SQL_C_UBIGINT, ERR_OUTOFRANGE, ""},
      {"text->numeric", Text("-12.75"), SQL_C_NUMERIC, 0, BytesOf(MakeNumeric(4, 2, false, 1275))},
      {"text->date escape", Text("{d '2001-02-03'}"), SQL_C_TYPE_DATE, 0,
       BytesOf(Date{2001, 2, 3})},
      {"text->time", Text("01:30 pm"), SQL_C_TIME, 0, BytesOf(Time{13, 30, 0})},
      {"text->timestamp", Text("2001-02-03 04:05:06.123456789"), SQL_C_TYPE_TIMESTAMP, 0,
       BytesOf(kStamp)},
      {"text->binary", Text("ab"), SQL_C_BINARY, 0, "ab"},
      {"text->slong malformed", Text("12x"), SQL_C_SLONG, ERR_ASSIGNMENTERROR, ""},
      {"text->date malformed", Text("2001-1-5"), SQL_C_DATE, ERR_NOTCONVERTABLE, ""},
      {"text->guid", Text("x"), SQL_C_GUID, ERR_NOTCONVERTABLE, ""},
      {"bigint text->sbigint", Text("-42", SQL_BIGINT), SQL_C_SBIGINT, 0, BytesOf(int64_t{-42})},
      {"decimal text->char", Text("3.25", SQL_DECIMAL), SQL_C_CHAR, 0, "3.25"},
      // Integers.
      {"int->char", Int(-42), SQL_C_CHAR, 0, "-42"},
      {"int->wchar", Int(-42), SQL_C_WCHAR, 0, Wide("-42")},
      {"uint->char", UInt(4294967295u), SQL_C_CHAR, 0, "4294967295"},
      {"uint->ulong", UInt(4294967295u), SQL_C_ULONG, 0, BytesOf(uint32_t{4294967295u})},
      {"int->slong", Int(-42), SQL_C_SLONG, 0, BytesOf(int32_t{-42})},
      {"int->sshort", Int(-32768), SQL_C_SSHORT, 0, BytesOf(int16_t{-32768})},
      {"int->sshort range", Int(32768), SQL_C_SSHORT, ERR_OUTOFRANGE, ""},
      {"int->stinyint range", Int(300), SQL_C_STINYINT, ERR_OUTOFRANGE, ""},
      {"int->bit range", Int(2), SQL_C_BIT, ERR_OUTOFRANGE, ""},
      {"int->ubigint negative", Int(-1), SQL_C_UBIGINT, ERR_OUTOFRANGE, ""},
      {"int->sbigint", Int(-1), SQL_C_SBIGINT, 0, BytesOf(int64_t{-1})},
      {"int->numeric", Int(-42), SQL_C_NUMERIC, 0, BytesOf(MakeNumeric(2, 0, false, 42))},
      {"int->double", Int(7), SQL_C_DOUBLE, 0, BytesOf(7.0)},
      {"int->float", Int(7), SQL_C_FLOAT, 0, BytesOf(7.0f)},
      {"int->binary", Int(42), SQL_C_BINARY, 0, BytesOf(raw42)},
      {"int->date", Int(1), SQL_C_TYPE_DATE, ERR_NOTCONVERTABLE, ""},
      {"bit->char", Int(1, SQL_BIT), SQL_C_CHAR, 0, "1"},
      {"smallint->utinyint", Int(200, SQL_SMALLINT), SQL_C_UTINYINT, 0, BytesOf(uint8_t{200})},
      // Floating values.
      {"double->char", Dbl(2.5), SQL_C_CHAR, 0, "2.5"},
      {"double->wchar", Dbl(2.5), SQL_C_WCHAR, 0, Wide("2.5")},
      {"double->slong", Dbl(-2.5), SQL_C_SLONG, ERR_DATATRUNCATED, BytesOf(int32_t{-2})},
      {"double->float range", Dbl(1e300), SQL_C_FLOAT, ERR_OUTOFRANGE, ""},
      {"double->float", Dbl(0.25), SQL_C_FLOAT, 0, BytesOf(0.25f)},
      {"double->sbigint", Dbl(1e15), SQL_C_SBIGINT, 0, BytesOf(int64_t{1000000000000000})},
      {"double->sbigint range", Dbl(1e19), SQL_C_SBIGINT, ERR_OUTOFRANGE, ""},
      {"double->numeric", Dbl(2.5), SQL_C_NUMERIC, 0, BytesOf(MakeNumeric(2, 1, true, 25))},
      {"double->binary", Dbl(2.5), SQL_C_BINARY, 0, BytesOf(raw25)},
      {"real->double", Dbl(0.5, SQL_REAL), SQL_C_DOUBLE, 0, BytesOf(0.5)},
      {"double->time", Dbl(1), SQL_C_TIME, ERR_NOTCONVERTABLE, ""},
      // Binary data.
      {"binary->char", Bin("\x01\xAB"), SQL_C_CHAR, 0, "01AB"},
      {"binary->wchar", Bin("\x01\xAB"), SQL_C_WCHAR, 0, Wide("01AB")},
      {"binary->binary", Bin("\x01\xAB"), SQL_C_BINARY, 0, "\x01\xAB"},
      {"binary->slong raw", Bin("\x01\x02"), SQL_C_SLONG, 0, BytesOf(int32_t{0x0201})},
      {"binary->date raw", Bin(BytesOf(Date{1999, 12, 31})), SQL_C_DATE, 0,
       BytesOf(Date{1999, 12, 31})},
      // Dates, times and timestamps.
      {"date->char", DateOf(2001, 2, 3), SQL_C_CHAR, 0, "2001-02-03"},
      {"date->wchar", DateOf(2001, 2, 3), SQL_C_WCHAR, 0, Wide("2001-02-03")},
      {"date->date", DateOf(2001, 2, 3), SQL_C_DATE, 0, BytesOf(Date{2001, 2, 3})},
      {"date->timestamp", DateOf(2001, 2, 3), SQL_C_TYPE_TIMESTAMP, 0, BytesOf(dateOnly)},
      {"date->binary", DateOf(2001, 2, 3), SQL_C_BINARY, 0, BytesOf(Date{2001, 2, 3})},
      {"date->time", DateOf(2001, 2, 3), SQL_C_TIME, ERR_NOTCONVERTABLE, ""},
      {"date->slong", DateOf(2001, 2, 3), SQL_C_SLONG, ERR_NOTCONVERTABLE, ""},
      {"time->char", TimeOf(4, 5, 6), SQL_C_CHAR, 0, "04:05:06"},
      {"time->time", TimeOf(4, 5, 6), SQL_C_TYPE_TIME, 0, BytesOf(Time{4, 5, 6})},
      {"time->date", TimeOf(4, 5, 6), SQL_C_DATE, ERR_NOTCONVERTABLE, ""},
      {"timestamp->char", StampOf(kStamp), SQL_C_CHAR, 0, "2001-02-03 04:05:06.123"},
      {"timestamp->date", StampOf(kStamp), SQL_C_DATE, 0, BytesOf(Date{2001, 2, 3})},
      {"timestamp->time", StampOf(kStamp), SQL_C_TIME, 0, BytesOf(Time{4, 5, 6})},
      {"timestamp->timestamp", StampOf(kStamp), SQL_C_TIMESTAMP, 0, BytesOf(kStamp)},
      {"timestamp->binary", StampOf(kStamp), SQL_C_BINARY, 0, BytesOf(kStamp)},
      // SQL_C_DEFAULT.
      {"default int", Int(-42), SQL_C_DEFAULT, 0, BytesOf(int32_t{-42})},
      {"default uint", UInt(7), SQL_C_DEFAULT, 0, BytesOf(uint32_t{7})},
      {"default text", Text("ab"), SQL_C_DEFAULT, 0, "ab"},
      {"default binary", Bin("\x01\xAB"), SQL_C_DEFAULT, 0, "\x01\xAB"},
      {"default decimal", Text("1.5", SQL_DECIMAL), SQL_C_DEFAULT, 0,
       BytesOf(MakeNumeric(2, 1, true, 15))},
      {"default timestamp", StampOf(kStamp), SQL_C_DEFAULT, 0, BytesOf(kStamp)},
      {"unknown c type", Int(1), 1234, ERR_NOTCONVERTABLE, ""},
  };
}

// SQL_C_DEFAULT is resolved first, because the size rules follow the type actually delivered: a
// default VARCHAR is variable in length, a default INTEGER is not. The third argument makes no
// difference to this answer, as it concerns which date and time codes are chosen.
bool VariableLength(SQLSMALLINT cType, const Source& s) {
  if (cType == SQL_C_DEFAULT) {
    const SQLSMALLINT c = DefaultCType(s.sqlType, s.isUnsigned, false);
    return c == SQL_C_CHAR || c == SQL_C_BINARY;
  }
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

TEST(ConvertToC, EveryPairWithGuards) {
  for (const PairCase& c : Pairs()) {
    SCOPED_TRACE(c.name);
    // Larger than any value in the table with its terminator, so a truncation seen here is a lost
    // fraction and not a short buffer.
    Guarded out(64);
    const Outcome r = Convert(c.source, c.cType, out.data(), 64);
    ASSERT_EQ(r.rc, c.rc);
    EXPECT_TRUE(out.GuardsIntact());
    // After a refusal neither the length nor the buffer is looked at; the guards have already been
    // checked, as they must hold on failure too.
    if (c.rc != 0 && c.rc != ERR_DATATRUNCATED) continue;
    EXPECT_EQ(r.length, static_cast<SQLLEN>(c.bytes.size()));
    EXPECT_EQ(Bytes(out.data(), c.bytes.size()), c.bytes);
  }
}

// Every buffer size from 0 to past the whole value, for the pairs that
// deliver text or bytes: the prefix that fits, whole characters, the
// terminator, the length of the whole value, and nothing past the buffer.
TEST(ConvertToC, EveryBufferSize) {
  for (const PairCase& c : Pairs()) {
    // Rows with a warning are left out: below, ERR_DATATRUNCATED has to mean a short buffer and
    // nothing else.
    if (c.rc != 0 || !VariableLength(c.cType, c.source)) continue;
    const bool binary =
        c.cType == SQL_C_BINARY || (c.cType == SQL_C_DEFAULT && c.source.sqlType == SQL_VARBINARY);
    // Bytes per code unit, which is also the size of the terminator of a character target; binary
    // data has none.
    const size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
    const size_t terminator = binary ? 0 : unit;
    // Runs one byte past the exact fit. For "12.7" as char that is 0 to 6: sizes 0 to 4 are
    // truncated, 5 and 6 hold the four characters and the terminator.
    for (size_t size = 0; size <= c.bytes.size() + terminator + 1; ++size) {
      SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(size));
      Guarded out(size);
      const Outcome r = Convert(c.source, c.cType, out.data(), static_cast<SQLLEN>(size));
      EXPECT_TRUE(out.GuardsIntact());
      // The whole value's length is reported at every size, even 0, so an application can learn
      // how large a buffer it needs.
      EXPECT_EQ(r.length, static_cast<SQLLEN>(c.bytes.size()));
      const bool fits = size >= c.bytes.size() + terminator;
      EXPECT_EQ(r.rc, fits ? 0 : ERR_DATATRUNCATED);
      // The comparison keeps the unsigned subtraction from wrapping round when the buffer is
      // smaller than the terminator, as with sizes 0 and 1 of a wide target.
      size_t room = size >= terminator ? size - terminator : 0;
      // An odd byte cannot hold half a UTF-16 unit. "-42" as wide text in 5 bytes leaves room for
      // 3, rounded down to 2, so "-" arrives followed by its two-byte terminator.
      room -= room % unit;
      const size_t kept = std::min(room, c.bytes.size());
      EXPECT_EQ(Bytes(out.data(), kept), c.bytes.substr(0, kept));
      // A buffer smaller than one terminator gets none; from there on the terminator stands right
      // behind the last kept character, not at the end of the buffer.
      if (!binary && size >= unit) {
        EXPECT_EQ(Bytes(out.data() + kept, unit), std::string(unit, '\0'));
      }
    }
  }
}

TEST(ConvertToC, FixedTargetsWriteTheirSizeOnly) {
  for (const PairCase& c : Pairs()) {
    if (c.rc != 0 || VariableLength(c.cType, c.source)) continue;
    SCOPED_TRACE(c.name);
    // The buffer length of a fixed-size type is not consulted: the value
    // takes its own size, and not a byte more.
    Guarded out(c.bytes.size());
    // A length of 0 would count as a short buffer for text, so success here shows that the size
    // comes from the C type. The guards lie directly behind the value's own size.
    const Outcome r = Convert(c.source, c.cType, out.data(), 0);
    EXPECT_EQ(r.rc, 0);
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_EQ(Bytes(out.data(), c.bytes.size()), c.bytes);
  }
}

TEST(ConvertToC, TimeToTimestampTakesToday) {
  Timestamp ts{};
  // Taken before the conversion and read as local time. Of the date part only the year is
  // compared; month and day are not checked.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(Convert(TimeOf(4, 5, 6), SQL_C_TIMESTAMP, &ts, sizeof ts).rc, 0);
  std::tm tm{};
  localtime_r(&before, &tm);
  EXPECT_EQ(ts.year, tm.tm_year + 1900);
  EXPECT_EQ(ts.hour, 4);
  EXPECT_EQ(ts.second, 6);
  EXPECT_EQ(ts.fraction, 0u);
}

TEST(ConvertToC, TextInPieces) {
  const Source s = Text("0123456789");
  // The offset is the caller's and is all that links the calls: it starts at 0 for a new value and
  // the converter moves it on with each piece.
  SQLLEN offset = 0;
  // A buffer of 4 holds three characters and the terminator. The reported length is what was left
  // before the piece, so it falls by three: 10, 7, 4, 1. The last piece fits and returns 0 instead
  // of the truncation warning.
  struct Step {
    MessageId rc;
    SQLLEN length;
    const char* text;
  } steps[] = {{ERR_DATATRUNCATED, 10, "012"},
               {ERR_DATATRUNCATED, 7, "345"},
               {ERR_DATATRUNCATED, 4, "678"},
               {0, 1, "9"}};
  for (const Step& step : steps) {
    // A new buffer for each piece, so text left over from the piece before cannot pass for the new
    // one.
    Guarded out(4);
    const Outcome r = Convert(s, SQL_C_CHAR, out.data(), 4, &offset);
    EXPECT_EQ(r.rc, step.rc);
    EXPECT_EQ(r.length, step.length);
    EXPECT_EQ(out.text(), step.text);
    EXPECT_TRUE(out.GuardsIntact());
  }
  // The call after the last piece delivers nothing and says so, which is what ends an
  // application's loop.
  char rest[4];
  EXPECT_EQ(Convert(s, SQL_C_CHAR, rest, 4, &offset).rc, ERR_NODATAFOUND);
}

TEST(ConvertToC, HexInPiecesStartsMidByte) {
  // Three bytes give the six digits "01AB23", of which three fit at a time. The first piece ends
  // between the two digits of AB, so the offset has to be able to name a place inside a source
  // byte.
  const Source s = Bin("\x01\xAB\x23");
  SQLLEN offset = 0;
  char out[4];
  EXPECT_EQ(Convert(s, SQL_C_CHAR, out, 4, &offset).rc, ERR_DATATRUNCATED);
  EXPECT_STREQ(out, "01A");
  const Outcome r = Convert(s, SQL_C_CHAR, out, 4, &offset);
  EXPECT_EQ(r.rc, 0);
  // Counted in the target's units: three hex digits are left, not one and a half bytes.
  EXPECT_EQ(r.length, 3);
  EXPECT_STREQ(out, "B23");
}

TEST(ConvertToC, FixedSizeValueIsDeliveredOnce) {
  // A fixed-size value has no pieces, but the offset still records that it was handed out. Without
  // that, a loop that reads until there is no more data would not end.
  SQLLEN offset = 0;
  int32_t v = 0;
  EXPECT_EQ(Convert(Int(5), SQL_C_SLONG, &v, 4, &offset).rc, 0);
  EXPECT_EQ(Convert(Int(5), SQL_C_SLONG, &v, 4, &offset).rc, ERR_NODATAFOUND);
}

TEST(ConvertToC, NullValues) {
  const Source null{SQL_DECIMAL, false, "", SQL_NULL_DATA};
  // Each field starts with something other than the expected result, so the checks show that NULL
  // resets the structure to precision 1, scale 0, positive zero.
  Numeric n = MakeNumeric(9, 9, false, 99);
  SQLLEN indicator = 0;
  EXPECT_EQ(ConvertToC(null.View(), {SQL_C_NUMERIC, &n, 19, nullptr, &indicator}, nullptr, {}), 0);
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  EXPECT_EQ(n.precision, 1);
  EXPECT_EQ(n.scale, 0);
  EXPECT_EQ(n.sign, 1);
  EXPECT_EQ(n.val[0], 0);
  // Text: an empty string; binary: the buffer untouched.
  char text[4] = "xyz";
  // The buffer starts as "xyz", so the empty string below can only come from the conversion. The
  // length reads SQL_NULL_DATA because Convert uses one variable for both.
  EXPECT_EQ(Convert(Source{SQL_VARCHAR, false, "", SQL_NULL_DATA}, SQL_C_CHAR, text, 4).length,
            SQL_NULL_DATA);
  EXPECT_STREQ(text, "");
  char bytes[2] = {'a', 'b'};
  Convert(Source{SQL_VARBINARY, false, "", SQL_NULL_DATA}, SQL_C_BINARY, bytes, 2);
  EXPECT_EQ(bytes[0], 'a');
  // Without an indicator, NULL cannot be reported: 22002. A length pointer
  // alone is not an indicator.
  SQLLEN length = 7;
  int32_t v = 0;
  EXPECT_EQ(ConvertToC(Source{SQL_INTEGER, false, "", SQL_NULL_DATA}.View(),
                       {SQL_C_SLONG, &v, 4, &length, nullptr}, nullptr, {}),
            ERR_INDICATORREQUIRED);
  // The failed call leaves the length as it was, so the caller cannot take it for the length of a
  // value.
  EXPECT_EQ(length, 7);
}

TEST(ConvertToC, SeparateLengthAndIndicator) {
  // Neither result expected below is -5, so both variables must really be written: the length gets
  // the byte count, and the indicator gets 0 to say "not NULL".
  SQLLEN length = -5;
  SQLLEN indicator = -5;
  char out[8];
  ASSERT_EQ(ConvertToC(Text("abc").View(), {SQL_C_CHAR, out, 8, &length, &indicator}, nullptr, {}),
            0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(indicator, 0);
}

TEST(ConvertToC, DefaultDatesFollowTheOdbcVersion) {
  // The last argument selects the older date and time codes, whichever code the SQL type itself
  // uses: the new SQL_TYPE_DATE still gives SQL_C_DATE when it is true, and the old SQL_TIMESTAMP
  // gives SQL_C_TYPE_TIMESTAMP when it is false.
  EXPECT_EQ(DefaultCType(SQL_TYPE_DATE, false, true), SQL_C_DATE);
  EXPECT_EQ(DefaultCType(SQL_TIMESTAMP, false, false), SQL_C_TYPE_TIMESTAMP);
  EXPECT_EQ(DefaultCType(SQL_WVARCHAR, false, false), SQL_C_WCHAR);
  EXPECT_EQ(DefaultCType(SQL_BIGINT, true, false), SQL_C_UBIGINT);
  // 0 stands for a type without a default.
  EXPECT_EQ(DefaultCType(SQL_GUID, false, false), 0);
}

// ---- 38 digits ---------------------------------------------------------------------

TEST(Numeric38, ThirtyEightDigitsBothWays) {
  // About 1.23e37, which is a little over 9 times 2^120, so the sixteenth byte of the value is 9.
  // A conversion working in 64 bits could not pass.
  const char* digits = "12345678901234567890123456789012345678";
  Numeric n{};
  // With false, precision and scale are taken from the text and the two zeros after it play no
  // part.
  ASSERT_EQ(TextToNumeric38(digits, kNts, false, 0, 0, &n), 0);
  EXPECT_EQ(n.precision, 38);
  EXPECT_NE(n.val[15], 0);  // the high bytes are in use
  char text[kNumericTextSize];
  ASSERT_EQ(Numeric38ToText(n, text, sizeof text), 0);
  EXPECT_STREQ(text, digits);
  // 39 digits before the point: dropping one would change the size of the number, so this is an
  // error and not a truncation.
  EXPECT_EQ(TextToNumeric38("123456789012345678901234567890123456789", kNts, false, 0, 0, &n),
            ERR_OUTOFRANGE);
  // A fraction beyond 38 digits in all is cut.
  EXPECT_EQ(TextToNumeric38("1234567890123456789012345678901234567.89", kNts, false, 0, 0, &n),
            ERR_DATATRUNCATED);
  // 37 whole digits leave room for one of the two decimals, so .89 becomes .8.
  EXPECT_EQ(n.scale, 1);
}

TEST(Numeric38, PrecisionAndScaleFromTheDescriptor) {
  // The precision limits the digits stored after scaling, zeros included. "1234" at scale 2 is
  // stored as 123400 and just fits 6 digits; "12345" would need 7 where 5 are allowed. A negative
  // scale drops zeros: "1200" at -2 is stored as 12. Lost decimals are cut, not rounded, and a
  // result of zero loses its minus sign.
  struct Case {
    const char* text;
    uint8_t precision;
    int8_t scale;
    MessageId rc;
    const char* back;
  } cases[] = {
      {"12.345", 10, 2, ERR_DATATRUNCATED, "12.34"},
      {"12.3", 10, 3, 0, "12.300"},
      {"-0.5", 5, 0, ERR_DATATRUNCATED, "0"},
      {"123456", 5, 0, ERR_OUTOFRANGE, nullptr},
      {"1234", 6, 2, 0, "1234.00"},
      {"12345", 5, 2, ERR_OUTOFRANGE, nullptr},
      {"1200", 5, -2, 0, "1200"},
      {"abc", 5, 0, ERR_ASSIGNMENTERROR, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Numeric n{};
    ASSERT_EQ(TextToNumeric38(c.text, kNts, true, c.precision, c.scale, &n), c.rc);
    // Refused rows have no text to come back and their structure is not examined.
    if (c.back == nullptr) continue;
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.scale);
    char text[kNumericTextSize];
    Numeric38ToText(n, text, sizeof text);
    EXPECT_STREQ(text, c.back);
  }
  // Through ConvertToC with the descriptor's scale.
  ConvertOptions o;
  // Without this flag the precision and scale would follow the text, as in the "default decimal"
  // row, where "1.5" arrives with precision 2 and scale 1.
  o.numericGiven = true;
  o.numericPrecision = 38;
  o.numericScale = 4;
  Numeric n{};
  SQLLEN length = 0;
  ASSERT_EQ(ConvertToC(Text("3.5", SQL_DECIMAL).View(), {SQL_C_NUMERIC, &n, 19, &length, &length},
                       nullptr, o),
            0);
  EXPECT_EQ(n.scale, 4);
  // 3.5 at scale 4 is 35000, or 0x88B8: B8 in the first byte, 88 in the second.
  EXPECT_EQ(n.val[0] | (n.val[1] << 8), 35000);
  EXPECT_EQ(length, 19);
}

// ---- Character sets ------------------------------------------------------------------

struct CodecScope {
  // Opened in the constructor and closed in the destructor. The options handed out carry the bare
  // pointer, so they may be used only while this object lives.
  TextCodec* codec = nullptr;
  CodecScope(const char* table, const char* client) {
    // EXPECT and not ASSERT, because ASSERT returns from the function and a constructor does not
    // allow that. After a failure the test goes on with whatever codec holds.
    EXPECT_EQ(OpenTextCodec(table, client, &codec), 0);
  }
  ~CodecScope() { CloseTextCodec(codec); }
  ConvertOptions Options(char* detail = nullptr) const {
    ConvertOptions o;
    o.codec = codec;
    o.detail = detail;
    return o;
  }
};

// A text parameter with a growable buffer of its own.
struct TextParameter {
  // Holds the bytes p.buffer points at, and p.owner points back at this object. It must therefore
  // stay where it was built: a copied or moved one would still refer to the first.
  std::vector<char> storage = std::vector<char>(kParameterBufferSize);
  ParameterValue p{};
  explicit TextParameter(ValueType type = TYPE_CHAR) {
    p.valueType = type;
    p.sqlType = SQL_VARCHAR;
    p.buffer = storage.data();
    p.capacity = storage.size();
    p.owner = this;
    // Called when a value needs more than the capacity. The first keep bytes must survive, since
    // they are the pieces already stored, and both buffer and capacity must be updated because the
    // old storage is freed on return. The lambda captures nothing and finds its object through
    // owner.
    p.grow = [](void* owner, size_t needed, size_t keep, char** buffer, size_t* capacity) {
      auto* self = static_cast<TextParameter*>(owner);
      std::vector<char> bigger(needed);
      std::memcpy(bigger.data(), self->storage.data(), keep);
      self->storage.swap(bigger);
      *buffer = self->storage.data();
      *capacity = self->storage.size();
      return true;
    };
  }
  // Reads up to the first zero byte, so it relies on the stored value being terminated and does
  // not suit binary parameters.
  std::string text() const { return p.buffer; }
};

TEST(Charsets, GrunArrivesAsGrunInUtf8) {
  // The options name no codec, so the defaults apply: code page 850 in the data, UTF-8 at the
  // application. Byte 0x81 becomes the two bytes C3 BC, and four source bytes are delivered as
  // five.
  const Source s = Text("gr\x81n");  // code page 850
  char out[16];
  Outcome r = Convert(s, SQL_C_CHAR, out, sizeof out);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.length, 5);
  EXPECT_STREQ(out, "gr\xC3\xBCn");
  // A cut falls on a whole character: "gr" and not half of the ü.
  SQLLEN offset = 0;
  // Three bytes are free beside the terminator. After "gr" the third could take just the first
  // half of the next character, so it stays unused.
  Guarded cut(4);
  r = Convert(s, SQL_C_CHAR, cut.data(), 4, &offset);
  EXPECT_EQ(r.rc, ERR_DATATRUNCATED);
  EXPECT_EQ(r.length, 5);
  EXPECT_EQ(cut.text(), "gr");
  EXPECT_TRUE(cut.GuardsIntact());
  r = Convert(s, SQL_C_CHAR, out, sizeof out, &offset);
  EXPECT_EQ(r.rc, 0);
  // The whole character held back before comes first now: two bytes for it and one for the "n".
  EXPECT_EQ(r.length, 3);
  EXPECT_STREQ(out, "\xC3\xBCn");
}

TEST(Charsets, WideTargetsAtOddSizes) {
  const Source s = Text("gr\x81n");
  // The explicit length is needed because the text is full of zero bytes.
  const std::string wide("g\0r\0\xFC\0n\0", 8);
  // The value takes 8 bytes and its terminator 2, so 10 is the first size that fits. At 7, five
  // bytes remain beside the terminator, rounded down to four: "gr" arrives.
  for (size_t size = 0; size <= 11; ++size) {
    SCOPED_TRACE(size);
    Guarded out(size);
    const Outcome r = Convert(s, SQL_C_WCHAR, out.data(), static_cast<SQLLEN>(size));
    EXPECT_TRUE(out.GuardsIntact());
    EXPECT_EQ(r.length, 8);
    EXPECT_EQ(r.rc, size >= 10 ? 0 : ERR_DATATRUNCATED);
    if (size < 2) continue;
    const size_t kept = std::min<size_t>((size - 2) & ~size_t{1}, 8);
    EXPECT_EQ(Bytes(out.data(), kept), wide.substr(0, kept));
    EXPECT_EQ(Bytes(out.data() + kept, 2), std::string("\0\0", 2));
  }
}

// Every upper byte of the code page reaches the application and comes back
// unchanged, as UTF-16 and as UTF-8.
TEST(Charsets, EveryOemByteRoundTrips) {
  for (SQLSMALLINT cType : {SQL_C_WCHAR, SQL_C_CHAR}) {
    for (int b = 0x80; b <= 0xFF; ++b) {
      SCOPED_TRACE(std::to_string(cType) + " byte " + std::to_string(b));
      const std::string oem(1, static_cast<char>(b));
      char app[16];
      const Outcome r = Convert(Text(oem), cType, app, sizeof app);
      ASSERT_EQ(r.rc, 0);
      // At least one code unit must arrive: two bytes for wide text, one for narrow.
      ASSERT_GT(r.length, cType == SQL_C_WCHAR ? 1 : 0);
      TextParameter param;
      SQLLEN offset = 0;
      // The converted bytes go straight back with the length just reported, under the same default
      // options, so both directions use the same character sets.
      ASSERT_EQ(SetParameterValue(param.p, &offset, cType, app, r.length, {}), 0);
      EXPECT_EQ(param.text(), oem);
      // The offset counts bytes stored in the code page, not bytes supplied: one here, although
      // the application sent two or more.
      EXPECT_EQ(offset, 1);
    }
  }
}

TEST(Charsets, CharacterOutsideTheCodePage) {
  char detail[kDetailSize] = "";
  ConvertOptions o;
  o.detail = detail;
  // Reused after each refusal below; the null offset makes every call a whole value of its own.
  TextParameter param;
  // The euro sign is not in code page 850: as UTF-8 and as UTF-16.
  EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "1 \xE2\x82\xAC", SQL_NTS, o),
            ERR_UNMAPPABLE);
  EXPECT_STREQ(detail, "U+20AC has no mapping in CP850");
  // UTF-16 with the low byte first: the last two of the six bytes counted, AC 20, are U+20AC.
  const char wide[] = "1\0 \0\xAC\x20\0";
  EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_WCHAR, wide, 6, o), ERR_UNMAPPABLE);
  EXPECT_STREQ(detail, "U+20AC has no mapping in CP850");
  // A character outside the basic plane, as a surrogate pair.
  const char pair[] = "\x3D\xD8\x00\xDE";
  // The units D83D and DE00 join to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The message has to
  // name that one character and not a half of the pair.
  EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_WCHAR, pair, 4, o), ERR_UNMAPPABLE);
  EXPECT_STREQ(detail, "U+1F600 has no mapping in CP850");
  // Bytes that are no UTF-8 at all.
  EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "\xFF", 1, o), ERR_UNMAPPABLE);
}

TEST(Charsets, AnsiAndOemClients) {
  char detail[kDetailSize] = "";
  {
    CodecScope ansi("850", "ANSI");
    char out[8];
    // The letter goes from 0x81 by way of U+00FC to 0xFC, one byte in and one byte out, so the
    // buffer of 8 has room to spare.
    EXPECT_EQ(Convert(Text("gr\x81n"), SQL_C_CHAR, out, 8, nullptr, ansi.Options()).rc, 0);
    EXPECT_STREQ(out, "gr\xFCn");  // code page 1252
    // A box-drawing character of 850 has no place in 1252.
    EXPECT_EQ(Convert(Text("a\xB3"), SQL_C_CHAR, out, 8, nullptr, ansi.Options(detail)).rc,
              ERR_UNMAPPABLE);
    // On the way out the message names the stored byte and both code pages; for a parameter,
    // above, it names the character by its U+ number.
    EXPECT_STREQ(detail, "byte 0xB3 of CP850 to CP1252");
  }
  {
    CodecScope oem("850", "OEM");
    char out[8];
    EXPECT_EQ(Convert(Text("gr\x81n"), SQL_C_CHAR, out, 8, nullptr, oem.Options()).rc, 0);
    // Client and table share one code page, so the byte arrives as stored. Wide targets are still
    // converted, as the next check shows.
    EXPECT_STREQ(out, "gr\x81n");
    char wide[16];
    EXPECT_EQ(Convert(Text("\x81"), SQL_C_WCHAR, wide, 16, nullptr, oem.Options()).length, 2);
    EXPECT_EQ(Bytes(wide, 2), std::string("\xFC\0", 2));
  }
  TextCodec* codec = nullptr;
  char bad[kDetailSize] = "";
  // A failed open leaves the pointer null, so there is nothing to close, and the detail names the
  // side that was refused: the client's name as given here, the table's number with CP before it
  // below.
  EXPECT_EQ(OpenTextCodec("850", "NO-SUCH-SET", &codec, bad), resources::ERR_NOTCAPABLE);
  EXPECT_EQ(codec, nullptr);
  EXPECT_STREQ(bad, "NO-SUCH-SET");
  EXPECT_EQ(OpenTextCodec("99999", "UTF-8", &codec, bad), resources::ERR_NOTCAPABLE);
  EXPECT_STREQ(bad, "CP99999");
}

// ---- Parameters ------------------------------------------------------------------------

TEST(SetParameterValue, NumbersDatesAndBinary) {
  {
    TextParameter param(TYPE_DOUBLE);
    const Numeric n = MakeNumeric(5, 2, true, 12345);
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_NUMERIC, &n, 19, {}), 0);
    EXPECT_DOUBLE_EQ(param.p.number, 123.45);
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "1.5", SQL_NTS, {}), 0);
    EXPECT_DOUBLE_EQ(param.p.number, 1.5);
    const uint64_t big = 1ull << 60;
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_UBIGINT, &big, 8, {}), 0);
    // 2^60 is a power of two and so exact as a double, though it has more digits than a double can
    // hold in general.
    EXPECT_DOUBLE_EQ(param.p.number, 1152921504606846976.0);
    const Date d{2001, 2, 3};
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_DATE, &d, 6, {}), ERR_NOTCONVERTABLE);
    // Text that is no number is named, wide text too.
    char detail[kDetailSize] = {};
    ConvertOptions named;
    named.detail = detail;
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "x", SQL_NTS, named), ERR_NOTANUMBER);
    EXPECT_STREQ(detail, "x");
    const char16_t wide[] = u"1.5x";
    // The length is in bytes: four characters of two bytes, without the terminator. The detail
    // comes back as narrow text.
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_WCHAR, wide, 8, named), ERR_NOTANUMBER);
    EXPECT_STREQ(detail, "1.5x");
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "x", SQL_DEFAULT_PARAM, {}), 11003);
    // A null data pointer is accepted here because the length already says that there is no value.
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, nullptr, SQL_NULL_DATA, {}), 0);
    EXPECT_TRUE(param.p.isNull);
  }
  {
    TextParameter param(TYPE_NUMERIC);
    // Five digits with two after the point leave three before it, which is why 12345.6 is refused
    // below.
    param.p.precision = 5;
    param.p.scale = 2;
    // Digits beyond the scale are cut, with a warning; zeros are not digits lost.
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "123.456", SQL_NTS, {}),
              resources::ERR_FRACTIONTRUNCATED);
    // Cut and not rounded: rounding 123.456 would give 123.46.
    EXPECT_EQ(param.text(), "123.45");
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "123.400", SQL_NTS, {}), 0);
    EXPECT_EQ(param.text(), "123.40");
    const int32_t v = -7;
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_SLONG, &v, 4, {}), 0);
    // The stored text is padded to the scale, whatever type the number came from.
    EXPECT_EQ(param.text(), "-7.00");
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "12345.6", SQL_NTS, {}),
              ERR_OUTOFRANGE);
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "abc", SQL_NTS, {}), ERR_NOTANUMBER);
    // A long text is named by its start, never cut inside a character.
    char detail[kDetailSize] = {};
    ConvertOptions named;
    named.detail = detail;
    // The 'x's, the "..." and the terminator take kDetailSize - 1 bytes. The one byte left could
    // hold just the first half of the two-byte character, so that character is dropped whole.
    const std::string text = std::string(kDetailSize - 5, 'x') + "\xC3\xA9" + std::string(40, 'x');
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, text.c_str(), SQL_NTS, named),
              ERR_NOTANUMBER);
    EXPECT_EQ(std::string(detail), std::string(kDetailSize - 5, 'x') + "...");
  }
  {
    TextParameter param(TYPE_NUMERIC);
    param.p.precision = 38;
    param.p.scale = 0;
    Numeric n{};
    ASSERT_EQ(TextToNumeric38("99999999999999999999999999999999999999", kNts, false, 0, 0, &n), 0);
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_NUMERIC, &n, 19, {}), 0);
    EXPECT_EQ(param.text(), "99999999999999999999999999999999999999");
  }
  {
    TextParameter param(TYPE_DATE);
    const Timestamp ts = kStamp;
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_TIMESTAMP, &ts, 16, {}), 0);
    // Only the date part of the timestamp is kept, as a Date structure in the parameter's record;
    // the time is dropped without a warning.
    EXPECT_EQ(Bytes(param.p.record, 6), BytesOf(Date{2001, 2, 3}));
    // SQL_NTS on wide text looks for a two-byte zero, which Wide does not add, so it is appended
    // here.
    const std::string escape = Wide("{d '1999-12-31'}") + std::string(2, '\0');
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_WCHAR, escape.data(), SQL_NTS, {}), 0);
    EXPECT_EQ(Bytes(param.p.record, 6), BytesOf(Date{1999, 12, 31}));
    const double x = 1;
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_DOUBLE, &x, 8, {}), ERR_NOTCONVERTABLE);
  }
  {
    TextParameter param(TYPE_BINARY);
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "01aBf", SQL_NTS, {}), 0);
    // The buffer starts with a four-byte count, low byte first, and the data follows. "01aBf"
    // gives two bytes, 01 and AB: letters of either case count as digits, and the odd digit at the
    // end is left out.
    EXPECT_EQ(Bytes(param.p.buffer, 6), std::string("\x02\0\0\0\x01\xAB", 6));
    EXPECT_EQ(SetParameterValue(param.p, nullptr, SQL_C_CHAR, "0g", SQL_NTS, {}),
              ERR_NOTCONVERTABLE);
    const int16_t v = 0x0102;
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_SSHORT, &v, 2, {}), 0);
    // An integer goes in as its raw bytes, low byte first, and is not read as hex text.
    EXPECT_EQ(Bytes(param.p.buffer, 6), std::string("\x02\0\0\0\x02\x01", 6));
  }
  {
    TextParameter param(TYPE_CHAR);
    // Too large for 32 bits, so any narrower step on the way would change the text.
    const int64_t v = -9000000000;
    ASSERT_EQ(SetParameterValue(param.p, nullptr, SQL_C_SBIGINT, &v, 8, {}), 0);
    EXPECT_EQ(param.text(), "-9000000000");
  }
}

TEST(SetParameterValue, PiecesGrowIntoABufferOfTheirOwn) {
  TextParameter param;
  const std::string piece(40000, 'x');
  SQLLEN offset = 0;
  ASSERT_EQ(SetParameterValue(param.p, &offset, SQL_C_CHAR, piece.data(), 40000, {}), 0);
  // The first piece fits the starting buffer, so the grow callback has not changed the capacity.
  EXPECT_EQ(param.p.capacity, kParameterBufferSize);
  ASSERT_EQ(SetParameterValue(param.p, &offset, SQL_C_CHAR, piece.data(), 40000, {}), 0);
  EXPECT_EQ(offset, 80000);
  // Exactly what the two pieces need: 80000 characters and one terminator. The size of the text
  // below also shows that the first piece survived the move and that no terminator was left
  // between the two.
  EXPECT_EQ(param.p.capacity, 80001u);
  EXPECT_EQ(param.text().size(), 80000u);
  // Binary pieces append after the count, which holds the whole.
  TextParameter bin(TYPE_BINARY);
  offset = 0;
  ASSERT_EQ(SetParameterValue(bin.p, &offset, SQL_C_BINARY, "ab", 2, {}), 0);
  ASSERT_EQ(SetParameterValue(bin.p, &offset, SQL_C_BINARY, "cd", 2, {}), 0);
  // The count is rewritten with each piece, from 2 to 4, and "cd" lands behind "ab" and not behind
  // a second count.
  EXPECT_EQ(Bytes(bin.p.buffer, 8), std::string("\x04\0\0\0abcd", 8));
  // Wide pieces are converted as they come.
  TextParameter wide;
  offset = 0;
  ASSERT_EQ(SetParameterValue(wide.p, &offset, SQL_C_WCHAR, "g\0r\0", 4, {}), 0);
  ASSERT_EQ(SetParameterValue(wide.p, &offset, SQL_C_WCHAR, "\xFC\0n\0", 4, {}), 0);
  EXPECT_EQ(wide.text(), "gr\x81n");
}

// A character cut between two pieces is joined again, as UTF-8 and as
// UTF-16 (an odd number of bytes in a piece); one still cut when the value
// ends is an error.
TEST(SetParameterValue, CharactersCutBetweenPieces) {
  char detail[kDetailSize] = "";
  ConvertOptions o;
  o.detail = detail;
  TextParameter utf8;
  SQLLEN offset = 0;
  // The C3 cannot be converted yet, so it is held back in the parameter, as nothing else but the
  // offset passes from call to call. The call still succeeds.
  ASSERT_EQ(SetParameterValue(utf8.p, &offset, SQL_C_CHAR, "gr\xC3", 3, o), 0);
  ASSERT_EQ(SetParameterValue(utf8.p, &offset, SQL_C_CHAR, "\xBCn", 2, o), 0);
  // Must follow the last piece: it is what tells that no more bytes will come.
  EXPECT_EQ(FinishParameterValue(utf8.p, o), 0);
  EXPECT_EQ(utf8.text(), "gr\x81n");
  EXPECT_EQ(offset, 4);
  TextParameter wide;
  offset = 0;
  // Five bytes end after the low half of a UTF-16 unit; its high half is the zero byte that opens
  // the next piece.
  ASSERT_EQ(SetParameterValue(wide.p, &offset, SQL_C_WCHAR, "g\0r\0\xFC", 5, o), 0);
  ASSERT_EQ(SetParameterValue(wide.p, &offset, SQL_C_WCHAR, "\0n\0", 3, o), 0);
  EXPECT_EQ(wide.text(), "gr\x81n");
  // A piece of one byte leaves the character cut a while longer.
  TextParameter slow;
  offset = 0;
  ASSERT_EQ(SetParameterValue(slow.p, &offset, SQL_C_CHAR, "\xE2", 1, o), 0);
  ASSERT_EQ(SetParameterValue(slow.p, &offset, SQL_C_CHAR, "\x94", 1, o), 0);
  ASSERT_EQ(SetParameterValue(slow.p, &offset, SQL_C_CHAR, "\x82", 1, o), 0);  // U+2502
  EXPECT_EQ(slow.text(), "\xB3");
  // Cut at the end of the value.
  TextParameter cut;
  offset = 0;
  ASSERT_EQ(SetParameterValue(cut.p, &offset, SQL_C_CHAR, "a\xC3", 2, o), 0);
  // The piece itself was accepted, because more could have followed. The loss becomes known only
  // when the value is finished.
  EXPECT_EQ(FinishParameterValue(cut.p, o), ERR_UNMAPPABLE);
  // A whole value may not end inside a character.
  EXPECT_EQ(SetParameterValue(cut.p, nullptr, SQL_C_CHAR, "a\xC3", 2, o), ERR_UNMAPPABLE);
  EXPECT_EQ(SetParameterValue(cut.p, nullptr, SQL_C_WCHAR, "a\0b", 3, o), ERR_UNMAPPABLE);
}

}  // namespace
}  // namespace values

namespace {

// Pieces that know what the first piece learnt of the whole text deliver
// what pieces converting the rest again deliver: the same bytes, lengths
// and codes, through the converters and straight, narrow and wide.
TEST(ConvertToC, PiecesKnowingTheWholeDeliverTheSame) {
  // Both branches add two bytes, 600 in all. The 43 accented pairs come to 86 characters of two
  // bytes each in UTF-8, so the narrow result is 686 bytes and piece borders can fall on such
  // characters. The plain text of 'q's covers the case where narrow bytes need no change.
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += i % 7 == 0 ? "\xA4\x82" : "ab";  // n-tilde, e-acute
  const std::string texts[] = {mixed, std::string(500, 'q')};
  for (const std::string& text : texts) {
    for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
      // 4 leaves room for one wide character, 7 leaves an odd byte over in wide text, and 64 fills
      // the whole test buffer.
      for (SQLLEN size : {SQLLEN{4}, SQLLEN{7}, SQLLEN{64}}) {
        SCOPED_TRACE(std::to_string(cType) + " in " + std::to_string(size));
        const values::SourceValue s{SQL_VARCHAR, false, text.data(),
                                    static_cast<SQLLEN>(text.size())};
        SQLLEN plainOffset = 0, knownOffset = 0;
        // Zeroed for each run: what it holds belongs to one text read into one target type and
        // must not carry over to another.
        values::TextPieces pieces{};
        values::ConvertOptions knowing;
        knowing.pieces = &pieces;
        // A bound against a conversion that stops advancing. The slowest run, wide text in 4
        // bytes, delivers one character at a time and needs 600 pieces and the final call.
        for (int step = 0; step < 2000; ++step) {
          char a[64], b[64];
          // Both buffers get the same fill, so comparing all 64 bytes also shows a write beyond
          // size in one of them.
          std::memset(a, 0x5A, sizeof a);
          std::memset(b, 0x5A, sizeof b);
          SQLLEN la = -9, lb = -9;
          const values::MessageId ra =
              values::ConvertToC(s, {cType, a, size, &la, &la}, &plainOffset, {});
          const values::MessageId rb =
              values::ConvertToC(s, {cType, b, size, &lb, &lb}, &knownOffset, knowing);
          // Compared before the loop can end, so both ways must also run out of data at the same
          // piece.
          ASSERT_EQ(rb, ra) << "piece " << step;
          ASSERT_EQ(lb, la) << "piece " << step;
          ASSERT_EQ(knownOffset, plainOffset);
          ASSERT_EQ(std::memcmp(a, b, sizeof a), 0);
          if (ra == resources::ERR_NODATAFOUND) break;
          ASSERT_LT(step, 1999) << "no end";
        }
      }
    }
  }
}

}  // namespace
