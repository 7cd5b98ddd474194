// ConvertToC: one result value into an application buffer, by the class of
// the value's SQL type (text, integer, floating, binary, date and time) and
// the buffer's C type. Everything works in stack buffers; a text is converted
// straight into the application's buffer.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "values/codec_internal.h"
#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INDICATORREQUIRED;
using resources::ERR_NODATAFOUND;
using resources::ERR_NOTCONVERTABLE;
using resources::ERR_OUTOFRANGE;
using resources::ERR_UNMAPPABLE;

// The class fixes how ConvertToC reads source.data: kText as characters, kInteger as a 4-byte
// integer, kFloating as an 8-byte double, kBinary as raw bytes, and the three date classes as
// Date, Time or Timestamp records. kNone ends in ERR_NOTCAPABLE.
enum class SourceClass { kText, kInteger, kFloating, kBinary, kDate, kTime, kTimestamp, kNone };

// SQL_NUMERIC, SQL_DECIMAL and SQL_BIGINT count as text because their values arrive here as digit
// strings. DecimalToC depends on this: it hands its printed text back to ConvertToC under the
// decimal's own SQL type.
SourceClass ClassOf(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
      return SourceClass::kText;
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return SourceClass::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SourceClass::kFloating;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SourceClass::kBinary;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SourceClass::kDate;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SourceClass::kTime;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SourceClass::kTimestamp;
    default:
      return SourceClass::kNone;
  }
}

// Range of an integer or floating C type.
struct Range {
  // Both bounds are inclusive and held as doubles, which is exact for the types up to 32 bits but
  // not for the upper bounds of the 64-bit ones.
  double minimum;
  double maximum;
};

// Doubles as the test for a plain number target: false, with *r untouched, for text, binary, date
// and time types and also for SQL_C_NUMERIC, which has its own path through NumericOut.
bool RangeOf(SQLSMALLINT cType, Range* r) {
  switch (cType) {
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      *r = {-128, 127};
      return true;
    case SQL_C_UTINYINT:
      *r = {0, 255};
      return true;
    case SQL_C_BIT:
      *r = {0, 1};
      return true;
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      *r = {-32768, 32767};
      return true;
    case SQL_C_USHORT:
      *r = {0, 65535};
      return true;
    case SQL_C_SLONG:
    case SQL_C_LONG:
      *r = {-2147483648.0, 2147483647.0};
      return true;
    case SQL_C_ULONG:
      *r = {0, 4294967295.0};
      return true;
    // The upper bound rounds to 2^63, one more than an int64_t holds, so a value equal to it
    // passes a plain range test. NumberOut therefore tests again before its cast; the same holds
    // for 2^64 with SQL_C_UBIGINT below.
    case SQL_C_SBIGINT:
      *r = {-9.223372036854776E18, 9.223372036854776E18};
      return true;
    case SQL_C_UBIGINT:
      *r = {0, 1.8446744073709552E19};
      return true;
    case SQL_C_FLOAT:
      *r = {-3.4E38, 3.4E38};
      return true;
    case SQL_C_DOUBLE:
      *r = {-1.7E308, 1.7E308};
      return true;
    default:
      return false;
  }
}

// The 64-bit types are left out on purpose: FromText and DecimalToC deal with them before they ask
// this question, because a double cannot carry all their digits.
bool IsIntegerCType(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_ULONG:
      return true;
    default:
      return false;
  }
}

bool IsCharCType(SQLSMALLINT c) { return c == SQL_C_CHAR || c == SQL_C_WCHAR; }

// Stores an integral value already range-checked against the C type.
void StoreInteger(SQLSMALLINT cType, double v, void* out) {
  // A double holds every 32-bit integer exactly, so the casts lose nothing once the range is
  // checked. The bytes go out through memcpy because the application's buffer may be unaligned. A
  // type not listed writes nothing.
  switch (cType) {
    case SQL_C_STINYINT:
    case SQL_C_TINYINT: {
      const int8_t x = static_cast<int8_t>(v);
      std::memcpy(out, &x, 1);
      break;
    }
    case SQL_C_UTINYINT:
    case SQL_C_BIT: {
      const uint8_t x = static_cast<uint8_t>(v);
      std::memcpy(out, &x, 1);
      break;
    }
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
      const int16_t x = static_cast<int16_t>(v);
      std::memcpy(out, &x, 2);
      break;
    }
    case SQL_C_USHORT: {
      const uint16_t x = static_cast<uint16_t>(v);
      std::memcpy(out, &x, 2);
      break;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
      const int32_t x = static_cast<int32_t>(v);
      std::memcpy(out, &x, 4);
      break;
    }
    case SQL_C_ULONG: {
      const uint32_t x = static_cast<uint32_t>(v);
      std::memcpy(out, &x, 4);
      break;
    }
    default:
      break;
  }
}

// Application length and indicator buffers need not be aligned (row-wise
// bindings of packed structures): stored byte-wise.
void StoreLength(SQLLEN* where, SQLLEN n) { std::memcpy(where, &n, sizeof n); }

// Reports n as the length and 0 ("not null") in a separate indicator. Applications often bind one
// variable for both; the pointer comparison keeps the 0 from overwriting the length, so a shared
// variable ends up with n.
void SetLength(const CTarget& t, SQLLEN n) {
  if (t.octetLength != nullptr) StoreLength(t.octetLength, n);
  if (t.indicator != nullptr && t.indicator != t.octetLength) StoreLength(t.indicator, 0);
}

// Fills the caller's detail text for ERR_UNMAPPABLE, in the form "byte 0x9C of CP850 to CP1252".
// The detail buffer must have kDetailSize bytes, and codec must not be null.
void DescribeByte(const ConvertOptions& o, const TextCodec* codec, unsigned char byte) {
  if (o.detail != nullptr) {
    std::snprintf(o.detail, kDetailSize, "byte 0x%02X of %.16s to %.16s", byte, codec->tableName,
                  codec->clientName);
  }
}

// ---- Text into SQL_C_CHAR / SQL_C_WCHAR ------------------------------------------

enum class TextKind {
  kTable,  // text in the table code page
  kAscii,  // digits, dates and the like: the same in every character set
};

// Writes the ASCII bytes p[0..k) as k characters of `unit` bytes.
void PutAscii(char* out, const char* p, size_t k, size_t unit) {
  if (unit == 1) {
    std::memcpy(out, p, k);
    return;
  }
  // Two-byte units are UTF-16LE: the ASCII byte first, then a zero, so "A" becomes 41 00.
  for (size_t i = 0; i < k; ++i) {
    out[2 * i] = p[i];
    out[2 * i + 1] = '\0';
  }
}

// True for an empty range, so an empty text can take the direct path in TextOut without calling
// iconv.
bool AllAscii(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
  }
  return true;
}

// Delivers a text in one or more pieces. *pieceOffset counts source bytes already consumed, not
// output bytes, since the two differ after conversion. The reported length is what was left before
// this piece, without the terminator. Take "für" in CP850 going to UTF-8 with a 3-byte buffer: the
// calls deliver "f", "ü" and "r", report lengths 4, 3 and 1, and move the offset to 1, 2 and 3.
// The first two return ERR_DATATRUNCATED, the third 0, a fourth ERR_NODATAFOUND.
MessageId TextOut(const char* p, size_t n, TextKind kind, const CTarget& t, SQLLEN* pieceOffset,
                  const ConvertOptions& o) {
  const bool wide = t.cType == SQL_C_WCHAR;
  const size_t unit = wide ? 2 : 1;
  size_t offset =
      pieceOffset != nullptr && *pieceOffset > 0 ? static_cast<size_t>(*pieceOffset) : 0;
  // The test for offset > 0 lets an empty value through: at offset 0 it is delivered as an empty
  // text rather than reported as no data.
  if (offset > 0 && offset >= n) return ERR_NODATAFOUND;
  if (offset > n) offset = n;
  const char* rest = p + offset;
  const size_t restLength = n - offset;

  char* out = static_cast<char*>(t.data);
  // A buffer counts as writable only if at least the terminator fits, one byte or two for
  // SQL_C_WCHAR.
  const bool canWrite = out != nullptr && t.bufferLength >= static_cast<SQLLEN>(unit);
  // Bytes for characters, before the terminator; whole units only.
  size_t room = canWrite ? static_cast<size_t>(t.bufferLength) - unit : 0;
  // An odd buffer size must not split a UTF-16 unit: 9 bytes leave 7 after the terminator, rounded
  // down to 6, which is three characters.
  room -= room % unit;

  const TextCodec* codec = o.codec != nullptr ? o.codec : DefaultTextCodec();
  // A later piece knows from the first whether the text converts, and its
  // length.
  TextPieces* pieces = o.pieces;
  // The remembered facts hold only for the same C type and a continued read. A read from offset 0
  // or with another C type decides and measures afresh.
  const bool later = pieces != nullptr && pieces->known && pieces->cType == t.cType && offset > 0;
  bool direct = kind == TextKind::kAscii;
  if (later) {
    direct = pieces->direct;
  } else {
    // With "OEM" as the client set no toClient descriptor was opened, so this case has to go
    // direct; the iconv branch would be handed an invalid descriptor.
    if (!direct && !wide && codec != nullptr && codec->clientIsTable) direct = true;
    // Pure ASCII skips iconv when the target writes it as the same characters. For SQL_C_WCHAR
    // that is always so, and PutAscii widens the bytes. This works even when no codec could be
    // opened.
    if (!direct && (wide || (codec != nullptr && codec->clientAsciiCompatible)) &&
        AllAscii(rest, restLength)) {
      direct = true;
    }
  }

  size_t consumed = 0;
  size_t produced = 0;
  size_t total = 0;
  if (direct) {
    // Ten characters into an 8-byte SQL_C_WCHAR buffer: total is 20, room is 6, so three
    // characters (6 bytes) are copied and the next piece starts at source offset 3.
    total = restLength * unit;
    consumed = restLength < room / unit ? restLength : room / unit;
    produced = consumed * unit;
    if (canWrite) PutAscii(out, rest, consumed, unit);
  } else {
    if (codec == nullptr) return resources::ERR_NOTCAPABLE;
    const iconv_t cd = wide ? codec->toWide : codec->toClient;
    detail::IconvRun r{0, 0, 0};
    if (canWrite) {
      r = detail::RunIconv(cd, rest, restLength, out, room);
    } else {
      // With nowhere to write, the shift state is reset by hand, as RunIconv would have done, and
      // E2BIG is set so that the counting loop below measures the whole text.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      r.error = restLength > 0 ? E2BIG : 0;
    }
    consumed = r.consumed;
    produced = r.produced;
    total = produced;
    if (later) {
      // The first piece converted the whole text: its rest is known.
      total = pieces->total - pieces->delivered;
      // Clearing E2BIG skips the counting loop. Without this each piece of a long text would
      // convert the entire remainder again just to learn its length.
      if (r.error == E2BIG) r.error = 0;
    }
    // What does not fit is counted, in chunks through a scratch buffer.
    char scratch[1024];
    // Only position and total advance in this loop; consumed and produced keep describing what
    // really went into the application's buffer. ContinueIconv is used because a reset of the
    // shift state in mid-text could change the result.
    size_t position = consumed;
    while (r.error == E2BIG) {
      r = detail::ContinueIconv(cd, rest + position, restLength - position, scratch,
                                sizeof scratch);
      position += r.consumed;
      total += r.produced;
      // Guards against an endless loop: without consumed input the next round would repeat this
      // one.
      if (r.error == E2BIG && r.consumed == 0) break;  // no progress: leave it to the error below
    }
    // Because the first piece measures the whole text, an unmappable character fails that first
    // call even if it lies far beyond the buffer. The return comes before SetLength and the offset
    // update, so neither the length nor the read position changes.
    if (r.error != 0 && r.error != E2BIG) {
      // After EINVAL the input ended inside a character, so the last byte is the one named.
      const size_t bad = r.error == EILSEQ ? position : restLength - 1;
      DescribeByte(o, codec, static_cast<unsigned char>(rest[bad < restLength ? bad : 0]));
      return ERR_UNMAPPABLE;
    }
  }

  // There is always space for this terminator, since room was reduced by one unit beforehand.
  if (canWrite) {
    out[produced] = '\0';
    if (wide) out[produced + 1] = '\0';
  }
  SetLength(t, static_cast<SQLLEN>(total));
  // A call that had no room for a character leaves the offset where it was. An application can
  // thus ask for the length first and then read the same text with a larger buffer.
  if (pieceOffset != nullptr) *pieceOffset = static_cast<SQLLEN>(offset + consumed);
  if (pieces != nullptr) {
    // The first piece starts the record with nothing delivered; each piece then adds its output
    // bytes, so that total minus delivered is the length a later piece reports.
    if (!later) *pieces = TextPieces{true, t.cType, direct, total, 0};
    pieces->delivered += produced;
  }
  // A buffer that cannot take even the terminator counts as truncation, also for an empty text.
  return produced < total || !canWrite ? ERR_DATATRUNCATED : 0;
}

// ---- Binary data --------------------------------------------------------------

MessageId BinaryOut(const unsigned char* p, size_t n, const CTarget& t, SQLLEN* pieceOffset) {
  // Copies raw bytes in pieces, with no terminator, so the whole buffer is usable. Ten bytes read
  // through a 4-byte buffer report lengths 10, 6 and 2; the first two calls return
  // ERR_DATATRUNCATED, the third 0 and the fourth ERR_NODATAFOUND.
  size_t offset =
      pieceOffset != nullptr && *pieceOffset > 0 ? static_cast<size_t>(*pieceOffset) : 0;
  if (offset > 0 && offset >= n) return ERR_NODATAFOUND;
  if (offset > n) offset = n;
  const size_t rest = n - offset;
  // A null buffer or a size of zero or less copies nothing but still reports the length, which
  // serves to ask for the size.
  const size_t room =
      t.data != nullptr && t.bufferLength > 0 ? static_cast<size_t>(t.bufferLength) : 0;
  const size_t k = rest < room ? rest : room;
  if (k > 0) std::memcpy(t.data, p + offset, k);
  SetLength(t, static_cast<SQLLEN>(rest));
  if (pieceOffset != nullptr) *pieceOffset = static_cast<SQLLEN>(offset + k);
  return k < rest ? ERR_DATATRUNCATED : 0;
}

// Writes two hexadecimal digits per byte. The offset counts digits, not bytes, so a piece may end
// in the middle of a byte: 1A 2B through a 4-byte SQL_C_CHAR buffer gives "1A2" and then "B".
MessageId HexOut(const unsigned char* p, size_t n, const CTarget& t, SQLLEN* pieceOffset) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const bool wide = t.cType == SQL_C_WCHAR;
  const size_t unit = wide ? 2 : 1;
  const size_t digits = 2 * n;
  size_t offset =
      pieceOffset != nullptr && *pieceOffset > 0 ? static_cast<size_t>(*pieceOffset) : 0;
  if (offset > 0 && offset >= digits) return ERR_NODATAFOUND;
  if (offset > digits) offset = digits;
  const size_t rest = digits - offset;
  char* out = static_cast<char*>(t.data);
  const bool canWrite = out != nullptr && t.bufferLength >= static_cast<SQLLEN>(unit);
  const size_t room = canWrite ? (static_cast<size_t>(t.bufferLength) - unit) / unit : 0;
  const size_t k = rest < room ? rest : room;
  if (canWrite) {
    for (size_t i = 0; i < k; ++i) {
      const size_t d = offset + i;
      const unsigned char byte = p[d / 2];
      // An even digit position is the high half of its byte, an odd one the low half.
      const char c = kDigits[d % 2 == 0 ? byte >> 4 : byte & 0x0F];
      out[i * unit] = c;
      if (wide) out[i * unit + 1] = '\0';
    }
    out[k * unit] = '\0';
    if (wide) out[k * unit + 1] = '\0';
  }
  // The length is in bytes, so for SQL_C_WCHAR each remaining digit counts twice.
  SetLength(t, static_cast<SQLLEN>(rest * unit));
  if (pieceOffset != nullptr) *pieceOffset = static_cast<SQLLEN>(offset + k);
  return k < rest || !canWrite ? ERR_DATATRUNCATED : 0;
}

// ---- Fixed-size targets ---------------------------------------------------------

// A value of a fixed-size C type is delivered once: a second call for the
// same column finds nothing more.
bool FixedAlreadyDelivered(SQLLEN* pieceOffset) {
  return pieceOffset != nullptr && *pieceOffset > 0;
}

void MarkDelivered(SQLLEN* pieceOffset) {
  // Here the 1 is only a flag, not a count of bytes. Text and binary targets use the same variable
  // as a true offset.
  if (pieceOffset != nullptr) *pieceOffset = 1;
}

// The buffer size is not consulted, as is usual in ODBC for fixed-size types: the application's
// buffer must hold size bytes. With a null buffer the length is still reported and the value still
// counts as delivered.
MessageId PutFixed(const CTarget& t, const void* value, size_t size, SQLLEN* pieceOffset) {
  if (t.data != nullptr) std::memcpy(t.data, value, size);
  SetLength(t, static_cast<SQLLEN>(size));
  MarkDelivered(pieceOffset);
  return 0;
}

// A double into an integer, BIT, bigint, FLOAT or DOUBLE target; `fraction`
// says whether a dropped fraction is a truncation to report.
MessageId NumberOut(double v, const CTarget& t, SQLLEN* pieceOffset) {
  Range r{};
  if (!RangeOf(t.cType, &r)) return ERR_NOTCONVERTABLE;
  // NaN needs its own test because every comparison with it is false and it would slip past both
  // bounds.
  if (std::isnan(v) || v < r.minimum || v > r.maximum) return ERR_OUTOFRANGE;
  MessageId rc = 0;
  if (t.cType == SQL_C_DOUBLE) return PutFixed(t, &v, 8, pieceOffset);
  // Floating targets return before the fraction test, since they keep the fraction.
  if (t.cType == SQL_C_FLOAT) {
    const float f = static_cast<float>(v);
    return PutFixed(t, &f, 4, pieceOffset);
  }
  // Truncation goes toward zero: 12.75 is stored as 12 and -12.75 as -12, both with
  // ERR_DATATRUNCATED. The value is stored all the same; that code is a warning here.
  const double whole = std::trunc(v);
  if (whole != v) rc = ERR_DATATRUNCATED;
  if (t.cType == SQL_C_SBIGINT) {
    // 9.223372036854776E18 itself is one past the largest value.
    if (whole >= 9223372036854775808.0) return ERR_OUTOFRANGE;
    const int64_t x = static_cast<int64_t>(whole);
    PutFixed(t, &x, 8, pieceOffset);
    return rc;
  }
  if (t.cType == SQL_C_UBIGINT) {
    // Needed although the range was checked: the bound in RangeOf is 2^64 itself, and casting that
    // to uint64_t is undefined.
    if (whole >= 18446744073709551616.0) return ERR_OUTOFRANGE;
    const uint64_t x = static_cast<uint64_t>(whole);
    PutFixed(t, &x, 8, pieceOffset);
    return rc;
  }
  if (t.data != nullptr) StoreInteger(t.cType, whole, t.data);
  SetLength(t, CTypeSize(t.cType));
  MarkDelivered(pieceOffset);
  return rc;
}

MessageId NumericOut(const char* text, size_t n, const CTarget& t, SQLLEN* pieceOffset,
                     const ConvertOptions& o) {
  Numeric numeric{};
  const MessageId rc = TextToNumeric38(text, static_cast<ptrdiff_t>(n), o.numericGiven,
                                       o.numericPrecision, o.numericScale, &numeric);
  // A truncated fraction still yields a usable number, so it is stored and the code passed on.
  // With any other error nothing is written and the value does not count as delivered.
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  PutFixed(t, &numeric, sizeof numeric, pieceOffset);
  return rc;
}

// Uses the reentrant localtime_r because conversions may run in several threads. tm_year counts
// from 1900 and tm_mon from 0, hence the two additions.
void LocalToday(Date* d) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  d->year = static_cast<int16_t>(tm.tm_year + 1900);
  d->month = static_cast<uint16_t>(tm.tm_mon + 1);
  d->day = static_cast<uint16_t>(tm.tm_mday);
}

// The ODBC 2 and ODBC 3 codes name the same record layout, so these three tests accept either.
bool IsDateC(SQLSMALLINT c) { return c == SQL_C_DATE || c == SQL_C_TYPE_DATE; }
bool IsTimeC(SQLSMALLINT c) { return c == SQL_C_TIME || c == SQL_C_TYPE_TIME; }
bool IsTimestampC(SQLSMALLINT c) { return c == SQL_C_TIMESTAMP || c == SQL_C_TYPE_TIMESTAMP; }

// ---- By source class --------------------------------------------------------------

MessageId FromText(const char* p, size_t n, const CTarget& t, SQLLEN* pieceOffset,
                   const ConvertOptions& o) {
  // The order matters. Character and binary targets come first because they can be read in pieces
  // and use the offset as a position; for the fixed-size types after them, a positive offset means
  // there is nothing left.
  const SQLSMALLINT c = t.cType;
  if (IsCharCType(c)) return TextOut(p, n, TextKind::kTable, t, pieceOffset, o);
  // Binary gets the bytes as stored in the table code page, without conversion.
  if (c == SQL_C_BINARY)
    return BinaryOut(reinterpret_cast<const unsigned char*>(p), n, t, pieceOffset);
  if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
  const ptrdiff_t len = static_cast<ptrdiff_t>(n);
  if (c == SQL_C_NUMERIC) return NumericOut(p, n, t, pieceOffset, o);
  // 64-bit integers are parsed directly, not through CharToDouble: a double has 53 bits of
  // precision, so 9007199254740993 would come out as 9007199254740992.
  if (c == SQL_C_SBIGINT) {
    int64_t v = 0;
    const MessageId rc = CharToInt64(p, len, &v);
    if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
    PutFixed(t, &v, 8, pieceOffset);
    return rc;
  }
  if (c == SQL_C_UBIGINT) {
    uint64_t v = 0;
    const MessageId rc = CharToUInt64(p, len, &v);
    if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
    PutFixed(t, &v, 8, pieceOffset);
    return rc;
  }
  Range r{};
  if (RangeOf(c, &r)) {
    double v = 0;
    const bool integer = IsIntegerCType(c);
    MessageId rc = CharToDouble(p, len, integer, r.minimum, r.maximum, &v);
    if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
    const MessageId stored = NumberOut(v, t, pieceOffset);
    // Parsing and storing can each report a problem. The result of NumberOut goes first because it
    // may mean that nothing was stored; otherwise a truncation seen while parsing is kept.
    return stored != 0 ? stored : rc;
  }
  if (IsDateC(c)) {
    Date d{};
    const MessageId rc = CharToDate(p, len, &d);
    // Unlike the numbers above, dates and times are stored only when parsing returns 0; any other
    // code leaves the buffer untouched.
    return rc != 0 ? rc : PutFixed(t, &d, sizeof d, pieceOffset);
  }
  if (IsTimeC(c)) {
    Time v{};
    const MessageId rc = CharToTime(p, len, &v);
    return rc != 0 ? rc : PutFixed(t, &v, sizeof v, pieceOffset);
  }
  if (IsTimestampC(c)) {
    Timestamp v{};
    const MessageId rc = CharToTimestamp(p, len, &v);
    return rc != 0 ? rc : PutFixed(t, &v, sizeof v, pieceOffset);
  }
  return ERR_NOTCONVERTABLE;
}

MessageId FromInteger(const SourceValue& s, const CTarget& t, SQLLEN* pieceOffset,
                      const ConvertOptions& o) {
  // The source must be a 4-byte integer whatever the SQL type, so SQL_BIT and SQL_TINYINT values
  // have to be widened before they get here.
  int32_t raw = 0;
  std::memcpy(&raw, s.data, 4);
  // The same four bytes FF FF FF FF mean 4294967295 when unsigned and -1 when signed.
  double v = s.isUnsigned ? static_cast<double>(static_cast<uint32_t>(raw)) : raw;
  // Any nonzero bit value becomes 1, which also keeps it inside the range of SQL_C_BIT.
  if (s.sqlType == SQL_BIT) v = raw != 0 ? 1 : 0;
  const SQLSMALLINT c = t.cType;
  if (IsCharCType(c) || c == SQL_C_NUMERIC) {
    // Written without printf: this runs for every integer of every row.
    char text[16];
    // Sixteen characters are enough, the longest result being "-2147483648" with 11. std::to_chars
    // adds no terminator, so the length must come from written.ptr. A bit is printed from v, where
    // it is already 0 or 1.
    const std::to_chars_result written =
        s.isUnsigned && s.sqlType != SQL_BIT
            ? std::to_chars(text, text + sizeof text, static_cast<uint32_t>(raw))
            : std::to_chars(text, text + sizeof text, static_cast<int32_t>(v));
    const ptrdiff_t n = written.ptr - text;
    if (c == SQL_C_NUMERIC) {
      if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
      return NumericOut(text, static_cast<size_t>(n), t, pieceOffset, o);
    }
    return TextOut(text, static_cast<size_t>(n), TextKind::kAscii, t, pieceOffset, o);
  }
  if (c == SQL_C_BINARY) {
    // The four bytes go out in the host's byte order, for the narrower SQL types too.
    return BinaryOut(reinterpret_cast<const unsigned char*>(&raw), 4, t, pieceOffset);
  }
  if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
  Range r{};
  if (!RangeOf(c, &r)) return ERR_NOTCONVERTABLE;
  return NumberOut(v, t, pieceOffset);
}

MessageId FromFloating(const SourceValue& s, const CTarget& t, SQLLEN* pieceOffset,
                       const ConvertOptions& o) {
  double v = 0;
  // The source is an 8-byte double for SQL_REAL as well, not a 4-byte float.
  std::memcpy(&v, s.data, 8);
  const SQLSMALLINT c = t.cType;
  if (IsCharCType(c) || c == SQL_C_NUMERIC) {
    // Sized for a number written without an exponent: the largest doubles have 309 digits before
    // the decimal point.
    char text[400];
    DoubleToChar(v, IsCharCType(c), text, sizeof text);
    if (c == SQL_C_NUMERIC) {
      if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
      return NumericOut(text, std::strlen(text), t, pieceOffset, o);
    }
    return TextOut(text, std::strlen(text), TextKind::kAscii, t, pieceOffset, o);
  }
  if (c == SQL_C_BINARY)
    return BinaryOut(reinterpret_cast<const unsigned char*>(&v), 8, t, pieceOffset);
  if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
  Range r{};
  if (!RangeOf(c, &r)) return ERR_NOTCONVERTABLE;
  return NumberOut(v, t, pieceOffset);
}

MessageId FromBinary(const unsigned char* p, size_t n, const CTarget& t, SQLLEN* pieceOffset) {
  const SQLSMALLINT c = t.cType;
  if (c == SQL_C_BINARY) return BinaryOut(p, n, t, pieceOffset);
  if (IsCharCType(c)) return HexOut(p, n, t, pieceOffset);
  const SQLLEN size = CTypeSize(c);
  // Must come before the copy below: a size of 0 means the C type has no fixed layout to fill.
  if (size == 0) return ERR_NOTCONVERTABLE;
  if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
  // The leading bytes as the C type holds them; a shorter value is padded
  // with zeros.
  unsigned char raw[32] = {};
  // The 32 bytes cover the largest fixed C type, SQL_C_NUMERIC with 19. The bytes 01 02 read as
  // SQL_C_SLONG become 01 02 00 00, which is 513 on a little-endian host.
  std::memcpy(raw, p, n < static_cast<size_t>(size) ? n : static_cast<size_t>(size));
  return PutFixed(t, raw, static_cast<size_t>(size), pieceOffset);
}

MessageId FromDateTime(SourceClass k, const void* data, const CTarget& t, SQLLEN* pieceOffset,
                       const ConvertOptions& o) {
  const SQLSMALLINT c = t.cType;
  Date d{};
  Time tm{};
  Timestamp ts{};
  size_t size = 0;
  const void* record = nullptr;
  if (k == SourceClass::kDate) {
    // The record is copied out rather than read through a cast pointer, so the source data need
    // not be aligned. Only the record matching k is filled; record and size point to it for the
    // binary case.
    std::memcpy(&d, data, sizeof d);
    size = sizeof d;
    record = &d;
  } else if (k == SourceClass::kTime) {
    std::memcpy(&tm, data, sizeof tm);
    size = sizeof tm;
    record = &tm;
  } else {
    std::memcpy(&ts, data, sizeof ts);
    size = sizeof ts;
    record = &ts;
  }
  if (IsCharCType(c)) {
    char text[kTimestampTextSize];
    if (k == SourceClass::kDate)
      DateToChar(d, text, sizeof text);
    else if (k == SourceClass::kTime)
      TimeToChar(tm, text, sizeof text);
    else
      TimestampToChar(ts, text, sizeof text);
    return TextOut(text, std::strlen(text), TextKind::kAscii, t, pieceOffset, o);
  }
  if (c == SQL_C_BINARY)
    return BinaryOut(static_cast<const unsigned char*>(record), size, t, pieceOffset);
  if (FixedAlreadyDelivered(pieceOffset)) {
    // On a repeated call a C type that is no date or time type still gets the conversion error,
    // not "no data".
    return IsDateC(c) || IsTimeC(c) || IsTimestampC(c) ? ERR_NODATAFOUND : ERR_NOTCONVERTABLE;
  }
  // A date can come from a date or from the front of a timestamp. A time holds no date, so that
  // pair is refused; SQL_C_TIME below refuses a date in the same way.
  if (IsDateC(c)) {
    if (k == SourceClass::kDate) return PutFixed(t, &d, sizeof d, pieceOffset);
    if (k == SourceClass::kTimestamp) {
      const Date part{ts.year, ts.month, ts.day};
      return PutFixed(t, &part, sizeof part, pieceOffset);
    }
    return ERR_NOTCONVERTABLE;
  }
  if (IsTimeC(c)) {
    if (k == SourceClass::kTime) return PutFixed(t, &tm, sizeof tm, pieceOffset);
    if (k == SourceClass::kTimestamp) {
      const Time part{ts.hour, ts.minute, ts.second};
      return PutFixed(t, &part, sizeof part, pieceOffset);
    }
    return ERR_NOTCONVERTABLE;
  }
  if (IsTimestampC(c)) {
    if (k == SourceClass::kDate) {
      // A date alone becomes midnight of that day.
      const Timestamp whole{d.year, d.month, d.day, 0, 0, 0, 0};
      return PutFixed(t, &whole, sizeof whole, pieceOffset);
    }
    if (k == SourceClass::kTime) {
      // ODBC fills the missing date with the current one, so the result depends on the day and the
      // local time zone of the process.
      Date today{};
      LocalToday(&today);
      const Timestamp whole{today.year, today.month, today.day, tm.hour, tm.minute, tm.second, 0};
      return PutFixed(t, &whole, sizeof whole, pieceOffset);
    }
    return PutFixed(t, &ts, sizeof ts, pieceOffset);
  }
  return ERR_NOTCONVERTABLE;
}

// The zero of a C type, written for a NULL value.
void WriteZero(const CTarget& t) {
  if (t.data == nullptr) return;
  if (t.cType == SQL_C_CHAR) {
    if (t.bufferLength > 0) static_cast<char*>(t.data)[0] = '\0';
    return;
  }
  if (t.cType == SQL_C_WCHAR) {
    if (t.bufferLength >= 2) std::memset(t.data, 0, 2);
    return;
  }
  if (t.cType == SQL_C_NUMERIC) {
    Numeric zero{};
    // In the ODBC numeric record sign 1 means positive and 0 negative, so an all-zero record would
    // not be a plain zero.
    zero.precision = 1;
    zero.sign = 1;
    std::memcpy(t.data, &zero, sizeof zero);
    return;
  }
  const SQLLEN size = CTypeSize(t.cType);
  if (size > 0) std::memset(t.data, 0, static_cast<size_t>(size));
}

}  // namespace

// Resolves SQL_C_DEFAULT. The result 0 means the SQL type has no default, which both callers turn
// into ERR_NOTCONVERTABLE.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType, bool isUnsigned, bool odbc2) {
  switch (sqlType) {
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_SMALLINT:
      return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER:
      return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_BIGINT:
      return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return SQL_C_CHAR;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return SQL_C_WCHAR;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return SQL_C_NUMERIC;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      // ODBC 2 applications know only the older codes, 9 for a date where ODBC 3 uses 91; the
      // record behind them is the same.
      return odbc2 ? SQL_C_DATE : SQL_C_TYPE_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return odbc2 ? SQL_C_TIME : SQL_C_TYPE_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return odbc2 ? SQL_C_TIMESTAMP : SQL_C_TYPE_TIMESTAMP;
    default:
      return 0;
  }
}

// The result 0 stands for a type of variable length or an unknown one. KnownCType accepts any type
// with a nonzero size, so a type added here must also be handled by the From... functions.
SQLLEN CTypeSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      // Three 16-bit fields. The timestamp below has six of them and a 4-byte fraction, 16 in all.
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    case SQL_C_NUMERIC:
      // Precision, scale and sign take one byte each, followed by 16 bytes of value.
      return 19;
    default:
      return 0;
  }
}

bool KnownCType(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY ||
         cType == SQL_C_DEFAULT || CTypeSize(cType) > 0;
}

MessageId ConvertToC(const SourceValue& source, const CTarget& target, SQLLEN* pieceOffset,
                     const ConvertOptions& options) {
  // Works on a copy so that the resolved default type does not change the caller's binding.
  CTarget t = target;
  const SourceClass k = ClassOf(source.sqlType);
  if (t.cType == SQL_C_DEFAULT) {
    t.cType = DefaultCType(source.sqlType, source.isUnsigned, options.odbc2);
    if (t.cType == 0) return ERR_NOTCONVERTABLE;
  }
  if (!KnownCType(t.cType)) return ERR_NOTCONVERTABLE;  // SQL_C_GUID, intervals, ...

  const bool isNull = source.length == SQL_NULL_DATA || source.data == nullptr;
  if (isNull) {
    // A NULL can be reported only through the indicator, so without one the call fails before
    // anything is written.
    if (t.indicator == nullptr) return ERR_INDICATORREQUIRED;
    if (pieceOffset != nullptr && *pieceOffset > 0) return ERR_NODATAFOUND;
    StoreLength(t.indicator, SQL_NULL_DATA);
    // The buffer is set to an empty or zero value besides the indicator. Binary is left alone, as
    // it has no zero of known length.
    if (t.cType != SQL_C_BINARY) WriteZero(t);
    if (pieceOffset != nullptr) *pieceOffset = 1;
    return 0;
  }

  switch (k) {
    case SourceClass::kText: {
      const char* p = static_cast<const char*>(source.data);
      // kNts marks a zero-terminated text, which is measured here. Any other negative length is
      // treated as empty.
      const size_t n = source.length == kNts ? std::strlen(p)
                       : source.length < 0   ? 0
                                             : static_cast<size_t>(source.length);
      return FromText(p, n, t, pieceOffset, options);
    }
    case SourceClass::kInteger:
      return FromInteger(source, t, pieceOffset, options);
    case SourceClass::kFloating:
      return FromFloating(source, t, pieceOffset, options);
    case SourceClass::kBinary:
      return FromBinary(static_cast<const unsigned char*>(source.data),
                        source.length < 0 ? 0 : static_cast<size_t>(source.length), t, pieceOffset);
    case SourceClass::kDate:
    case SourceClass::kTime:
    case SourceClass::kTimestamp:
      return FromDateTime(k, source.data, t, pieceOffset, options);
    case SourceClass::kNone:
      break;
  }
  return resources::ERR_NOTCAPABLE;
}

// The value is units divided by 10 to the power of scale. Where no text is needed it is converted
// directly; otherwise it is printed and sent through ConvertToC. sqlType must be one that ClassOf
// treats as text, because the printed digits are passed on under it.
MessageId DecimalToC(const Decimal& value, SQLSMALLINT sqlType, const CTarget& target,
                     SQLLEN* pieceOffset, const ConvertOptions& options) {
  CTarget t = target;
  if (t.cType == SQL_C_DEFAULT) {
    t.cType = DefaultCType(sqlType, false, options.odbc2);
    if (t.cType == 0) return ERR_NOTCONVERTABLE;
  }
  if (!KnownCType(t.cType)) return ERR_NOTCONVERTABLE;
  const SQLSMALLINT c = t.cType;
  Range r{};
  // SQL_C_UBIGINT is left to the text path, where CharToUInt64 reads all its digits;
  // DecimalToDouble could not keep them.
  const bool number = RangeOf(c, &r) && c != SQL_C_UBIGINT;
  // Numbers go straight from the value unless the conversion is traced
  // (the trace shows the text read).
  if ((c == SQL_C_NUMERIC || number) && detail::ConversionTrace() == nullptr) {
    if (FixedAlreadyDelivered(pieceOffset)) return ERR_NODATAFOUND;
    if (c == SQL_C_NUMERIC) {
      Numeric numeric{};
      const MessageId rc = DecimalToNumeric(value, options.numericGiven, options.numericPrecision,
                                            options.numericScale, &numeric);
      if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
      PutFixed(t, &numeric, sizeof numeric, pieceOffset);
      return rc;
    }
    // Whole units, and whether a nonzero fraction is left (a fraction the
    // nearest double may not show).
    Int128 unit = 1;
    for (int k = 0; k < value.scale; ++k) unit *= 10;
    // 12345 with scale 2 gives unit 100, whole 123 and a remainder of 45, so fraction is true.
    // Division rounds toward zero, so -12345 gives -123.
    const Int128 whole = value.units / unit;
    const bool fraction = value.units % unit != 0;
    if (c == SQL_C_SBIGINT) {
      // Compared in the wide type before the cast, so an oversized value is refused instead of
      // wrapping.
      if (whole > INT64_MAX || whole < INT64_MIN) return ERR_OUTOFRANGE;
      const int64_t v = static_cast<int64_t>(whole);
      PutFixed(t, &v, 8, pieceOffset);
      return fraction ? ERR_DATATRUNCATED : 0;
    }
    const double v = DecimalToDouble(value);
    if (v < r.minimum || v > r.maximum) return ERR_OUTOFRANGE;
    // Taken from the exact remainder because the double may hide it: 123456789.0000000001 has
    // 123456789 as its nearest double, and NumberOut would see no fraction to report.
    const MessageId rc = IsIntegerCType(c) && fraction ? ERR_DATATRUNCATED : 0;
    const MessageId stored = NumberOut(v, t, pieceOffset);
    return stored != 0 ? stored : rc;
  }
  // The text is built anew on each call. As the same value gives the same digits, an offset from
  // an earlier piece still points to the right place.
  char text[kDecimalTextSize];
  const size_t n = DecimalToText(value, text);
  const SourceValue source{sqlType, false, text, static_cast<SQLLEN>(n)};
  return ConvertToC(source, target, pieceOffset, options);
}

}  // namespace values
