// The values module's face: value types of the engine and their text forms,
// and the conversions between values and application buffers (ODBC C types,
// character sets). Knows nothing of parse trees, storage or the ODBC
// handles; everything above builds on it.
//
// The text forms work on caller-owned memory only: nothing allocates and
// nothing keeps state apart from the calling thread's decimal separator and
// the process-wide conversion trace sink below. Texts come as a pointer
// and a length, where kNts (-3, SQL_NTS) means zero-terminated; no routine
// reads past the given length. Output buffers are written within their size
// and every text written is zero-terminated when the size is at least 1.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

#include "resources/messages.h"

namespace values {

using resources::MessageId;

// Value types; the codes equal the ODBC 2 SQL type codes.
using ValueType = int16_t;
inline constexpr ValueType TYPE_UNKNOWN = 0;
inline constexpr ValueType TYPE_CHAR = 1;
inline constexpr ValueType TYPE_NUMERIC = 2;
inline constexpr ValueType TYPE_INTEGER = 4;
inline constexpr ValueType TYPE_DOUBLE = 8;
inline constexpr ValueType TYPE_DATE = 9;
inline constexpr ValueType TYPE_TIME = 10;
inline constexpr ValueType TYPE_TIMESTAMP = 11;
inline constexpr ValueType TYPE_BINARY = -2;

// Display name of a value type for traces ("TYPE_CHAR" ...), nullptr for a
// code that is no value type.
const char* TypeName(ValueType type);

// Records with the ODBC layouts.
struct Date {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct Time {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct Timestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;  // nanoseconds
};

// The ODBC numeric structure (precision, scale, sign 1 positive / 0 negative,
// 16 little-endian value bytes). Only the low 8 value bytes are used here;
// the conversions write the high 8 as zeros.
using Numeric = SQL_NUMERIC_STRUCT;

// Length of a zero-terminated text (SQL_NTS).
inline constexpr ptrdiff_t kNts = -3;

// The decimal separator used in place of '.' by every number-to-text and
// text-to-number routine (the fraction of a timestamp always uses '.'), and
// by everything above that reads or writes numbers as text: the lexer, the
// decimal arithmetic. It is the setting of one connection, so it belongs to
// the calling thread for the length of a call: whoever works for a
// connection installs that connection's separator with a SeparatorScope (the
// ODBC entry points do, for the connection of their handle). Outside any
// scope it is '.'.
char DecimalSeparator();

// Makes `separator` the calling thread's decimal separator until the scope
// ends, then restores the one before. Scopes nest.
class SeparatorScope {
 public:
  explicit SeparatorScope(char separator);
  ~SeparatorScope();
  SeparatorScope(const SeparatorScope&) = delete;
  SeparatorScope& operator=(const SeparatorScope&) = delete;

 private:
  char saved_;
};

// Conversion detail tracing: while a sink is set, CharToDouble hands it the
// lines "CharToDouble", "    <text>" and, on a range failure,
// "    Out Of Range" (without line feeds). nullptr switches it off.
using TraceSink = void (*)(const char* line);
void SetConversionTrace(TraceSink sink);

// Numbers as text. Accepts leading spaces, an optional sign, digits with at
// most one decimal separator, an optional exponent (E or e, optional sign, at
// least one digit) and trailing spaces; an empty text is 0. Returns 0,
// ERR_DATATRUNCATED when integer_target is set and the value has a nonzero
// fractional part (*out keeps the fraction: the caller truncates),
// ERR_OUTOFRANGE outside [minimum, maximum] (*out still set), or
// ERR_ASSIGNMENTERROR for a malformed text.
MessageId CharToDouble(const char* text, ptrdiff_t length, bool integer_target, double minimum,
                       double maximum, double* out);

// Six fraction digits, trailing zeros and a bare separator removed; exponent
// form ("1.000000E-20") when allowed and the fixed text does not fit or shows
// a nonzero value as 0. Returns true when the text had to be cut to fit.
bool DoubleToChar(double value, bool allow_exponent, char* buffer, size_t size);

// Dates, times and timestamps as text: the plain value, the brace escape
// ({d '...'}, {t '...'}, {ts '...'}) or the long escape
// (--(*vendor(Microsoft),product(ODBC) d '...'*)--). Returns 0,
// ERR_NOTCONVERTABLE for text of another shape, or ERR_INVALIDDATETIME for a
// date or time that does not exist (year, month or day 0, February 30,
// 24:00:00); *out is written only on success.
MessageId CharToDate(const char* text, ptrdiff_t length, Date* out);
MessageId CharToTime(const char* text, ptrdiff_t length, Time* out);
MessageId CharToTimestamp(const char* text, ptrdiff_t length, Timestamp* out);

// Whether the fields name a day and time that exist (the rules of the text
// forms above; a fraction below one second).
bool DateExists(const Date& date);
bool TimeExists(const Time& time);
bool TimestampExists(const Timestamp& timestamp);

// "yyyy-mm-dd", "hh:mm:ss" and "yyyy-mm-dd hh:mm:ss.fff" (milliseconds).
// Buffers of the k*TextSize sizes always suffice; a shorter buffer gets a cut,
// terminated text and ERR_DATATRUNCATED.
inline constexpr size_t kDateTextSize = 24;
inline constexpr size_t kTimeTextSize = 24;
inline constexpr size_t kTimestampTextSize = 48;
MessageId DateToChar(const Date& date, char* buffer, size_t size);
MessageId TimeToChar(const Time& time, char* buffer, size_t size);
MessageId TimestampToChar(const Timestamp& timestamp, char* buffer, size_t size);

// Returns a string to an application buffer with the ODBC truncation rules:
// *out_length (when given) receives the text's length; without a buffer
// nothing is copied; a buffer larger than the text gets all of it; otherwise
// size - 1 bytes and a terminator (nothing for size <= 0) and
// ERR_DATATRUNCATED. A null text is empty.
MessageId CopyTextOut(char* buffer, ptrdiff_t size, ptrdiff_t* out_length, const char* text);

// 64-bit integers as text: leading spaces, '-' for the signed form, digits,
// optionally the decimal separator and fraction digits, trailing spaces.
// Returns 0, ERR_DATATRUNCATED for a nonzero fraction (dropped),
// ERR_OUTOFRANGE when the value does not fit, ERR_ASSIGNMENTERROR when
// malformed.
MessageId CharToInt64(const char* text, ptrdiff_t length, int64_t* out);
MessageId CharToUInt64(const char* text, ptrdiff_t length, uint64_t* out);
// Decimal digits; ERR_ASSIGNMENTERROR (and a cut, terminated text) when the
// text does not fit in size - 1 characters.
MessageId Int64ToChar(int64_t value, char* buffer, size_t size);
MessageId UInt64ToChar(uint64_t value, char* buffer, size_t size);

// Numeric structures. To text: digits with the separator placed by the scale
// ("0.05", "-123.45", "500" for 5 with scale -2); fraction digits that do not
// fit are dropped with ERR_DATATRUNCATED, an integer part that does not fit
// gives ERR_ASSIGNMENTERROR.
inline constexpr size_t kNumericTextSize = 160;
MessageId NumericToChar(const Numeric& numeric, char* buffer, size_t size);
// From text: up to 20 significant digits are kept; dropped nonzero digits give
// ERR_DATATRUNCATED, a scale below -128 ERR_OUTOFRANGE, a malformed text
// ERR_ASSIGNMENTERROR.
MessageId CharToNumeric(const char* text, ptrdiff_t length, Numeric* out);
// From a double: its six-fraction-digit text read as above.
MessageId DoubleToNumeric(double value, Numeric* out);
// To a double (always succeeds).
MessageId NumericToDouble(const Numeric& numeric, double* out);

// ===========================================================================
// Values to and from application buffers
//
// Values to and from application buffers: ConvertToC writes one result value
// into a buffer of an ODBC C type, SetParameterValue reads one application
// value into a parameter. Both work over the pair (SQL type of the value, C
// type of the buffer) and report through message ids: 0, ERR_DATATRUNCATED
// (a warning: the value was delivered cut), or a failure.
//
// Text inside the driver is in the table code page (the OEM code page of the
// DataFlex files, 850 unless configured). The application sees SQL_C_CHAR in
// its own character set (UTF-8 unless configured) and SQL_C_WCHAR as UTF-16LE
// in 2-byte units; a TextCodec holds the converters between them, opened once
// per connection. Every value is converted with one iconv call where it fits
// its buffer; texts of plain ASCII need no converter at all. Nothing here
// allocates while a value fits its buffer.

// ---- Character sets ----------------------------------------------------------

// The converters of one connection. Opaque; made by OpenTextCodec.
struct TextCodec;

// Opens the converters between the table code page and the application's
// character set for SQL_C_CHAR.
//   tableCodePage: a code page number ("850", "437") or an iconv name
//     ("CP850"); null or empty means 850.
//   clientCharset: "UTF-8" (also "UTF8"; the default for null or empty),
//     "OEM" (the table bytes as they are), "ANSI" (Windows code page 1252) or
//     any other iconv name ("ISO-8859-15").
// Returns 0, ERR_NOTCAPABLE when iconv does not know a character set (the
// name goes to `badName` when given, room for 64 bytes), or ERR_MEMALLOCFAIL.
MessageId OpenTextCodec(const char* tableCodePage, const char* clientCharset, TextCodec** out,
                        char* badName = nullptr);
void CloseTextCodec(TextCodec* codec);

// Code page 850 to and from UTF-8, made on first use and kept for the life of
// the process; used wherever no codec is given.
const TextCodec* DefaultTextCodec();

// The names the codec was opened with ("CP850", "UTF-8").
const char* TableCharsetName(const TextCodec* codec);
const char* ClientCharsetName(const TextCodec* codec);

// Size of the text naming a character that failed to convert.
inline constexpr size_t kDetailSize = 64;

// ---- Conversion settings -------------------------------------------------------

// What the first piece of a text told of the whole, for the pieces after
// it (SQLGetData): whether it goes through unconverted, and its length in
// the target's bytes and how much of it was delivered, so that a later
// piece converts only what it delivers. Kept by the caller beside the piece
// offset, zeroed with it.
struct TextPieces {
  bool known;
  SQLSMALLINT cType;  // the target's C type the first piece was for
  bool direct;
  size_t total;
  size_t delivered;
};

struct ConvertOptions {
  const TextCodec* codec = nullptr;  // null: DefaultTextCodec()
  bool odbc2 = false;                // SQL_C_DEFAULT gives 9/10/11 for dates, else 91/92/93
  // SQL_C_NUMERIC precision and scale from the descriptor record; without
  // them a value keeps its own scale and the digits it has.
  bool numericGiven = false;
  uint8_t numericPrecision = 38;
  int8_t numericScale = 0;
  // When given (kDetailSize bytes), a failure to convert a character names it
  // here ("byte 0xB3", "U+20AC"), for the message argument.
  char* detail = nullptr;
  // When given, a text read in pieces keeps here what later pieces need.
  TextPieces* pieces = nullptr;
};

// ---- Results into application buffers -------------------------------------

// One result value. `data` depends on the SQL type:
//   character types, NUMERIC, DECIMAL, BIGINT: text in the table code page;
//   BIT, TINYINT, SMALLINT, INTEGER: a 32-bit integer (unsigned when
//     `isUnsigned`);
//   REAL, FLOAT, DOUBLE: a double;
//   binary types: the bytes;
//   DATE, TIME, TIMESTAMP (9/91, 10/92, 11/93): the record.
// `length` is the byte count of text and binary data, kNts for
// zero-terminated text, SQL_NULL_DATA for NULL; it is ignored for the other
// types.
struct SourceValue {
  SQLSMALLINT sqlType;
  bool isUnsigned;
  const void* data;
  SQLLEN length;
};

// An application buffer. The octet-length and indicator pointers may be the
// same (the usual binding), different or null.
struct CTarget {
  SQLSMALLINT cType;
  void* data;
  SQLLEN bufferLength;
  SQLLEN* octetLength;
  SQLLEN* indicator;
};

// Writes `source` into `target`.
//
// NULL: the indicator receives SQL_NULL_DATA and a given buffer the zero of
// its type; without an indicator the result is ERR_INDICATORREQUIRED (22002).
// Otherwise the octet length receives the length of the value and an
// indicator of its own 0.
//
// Texts and binary data are read in pieces: `pieceOffset` (kept by the caller
// for the column, starting at 0) counts what earlier calls delivered, and the
// octet length receives what remained before this call. A cut text ends on a
// whole character with a terminator (two bytes for SQL_C_WCHAR) and gives
// ERR_DATATRUNCATED; a call after the last piece, and a second call for a
// value of fixed size, gives ERR_NODATAFOUND. With a null `pieceOffset` every
// call starts at the beginning.
//
// Failures: ERR_NOTCONVERTABLE for a pair that does not convert (SQL_C_GUID
// among them), ERR_OUTOFRANGE, ERR_ASSIGNMENTERROR for a text that is no
// value of the type, ERR_UNMAPPABLE for a character the application's
// character set lacks.
MessageId ConvertToC(const SourceValue& source, const CTarget& target, SQLLEN* pieceOffset,
                     const ConvertOptions& options);

// Writes a NUMERIC or DECIMAL value of SQL type `sqlType` into `target`,
// with the results ConvertToC gives for the value's text (DecimalToText),
// but numbers and numeric structures straight from the value.
struct Decimal;
MessageId DecimalToC(const Decimal& value, SQLSMALLINT sqlType, const CTarget& target,
                     SQLLEN* pieceOffset, const ConvertOptions& options);

// The C type SQL_C_DEFAULT stands for with a value of `sqlType`: the signed or
// unsigned integer type by `isUnsigned`, SQL_C_CHAR for the character types,
// SQL_C_WCHAR for the wide ones, and so on; 0 for an SQL type without one.
SQLSMALLINT DefaultCType(SQLSMALLINT sqlType, bool isUnsigned, bool odbc2);

// Bytes of a value of a fixed-size C type (1, 2, 4, 8, 6, 16, 19), 0 for the
// variable-length ones (CHAR, WCHAR, BINARY) and unknown codes.
SQLLEN CTypeSize(SQLSMALLINT cType);

// Whether ConvertToC and SetParameterValue know the C type at all.
bool KnownCType(SQLSMALLINT cType);

// ---- Application values into parameters -------------------------------------

// Room of a parameter's own text or binary buffer before it must grow.
inline constexpr size_t kParameterBufferSize = 65536;

// A parameter as SetParameterValue sees it. `valueType` and the SQL type come
// from analysis; the value goes to `isNull`, `number` (integers and doubles),
// `record` (dates, times, timestamps: 16 bytes) or `buffer` (text: the table
// code page, zero-terminated; binary: a 32-bit byte count, then the bytes;
// numeric: decimal text brought to `precision` and `scale`).
//
// `grow` is called when the value needs a buffer larger than `capacity`: it
// must give a buffer of at least `needed` bytes holding the first `keep`
// bytes of the old one, and update `buffer` and `capacity`; false means no
// memory (ERR_MEMALLOCFAIL).
struct ParameterValue {
  ValueType valueType;
  SQLSMALLINT sqlType;
  uint32_t precision;
  int16_t scale;
  bool isNull;
  double number;
  unsigned char record[16];
  char* buffer;
  size_t capacity;
  bool (*grow)(void* owner, size_t needed, size_t keep, char** buffer, size_t* capacity);
  void* owner;
  // The first bytes of a character cut between two pieces of text.
  unsigned char pending[4];
  uint8_t pendingLength;
};

// Reads the application value (`data`, `length` as ODBC gives them:
// SQL_NULL_DATA, SQL_NTS or a byte count) of C type `cType` into `param`.
// Text and binary data append at `*pieceOffset` (bytes already in the buffer;
// 0 for the first piece) and advance it, for SQLPutData; a null pointer means
// one whole value. SQL_C_DEFAULT is resolved from the parameter's SQL type.
// Text from the application (SQL_C_CHAR in its character set, SQL_C_WCHAR in
// UTF-16LE) is converted to the table code page; a character the code page
// lacks gives ERR_UNMAPPABLE. SQL_DEFAULT_PARAM gives 11003 (not supported).
// A number with more fraction digits than the parameter's scale is cut, with
// the warning ERR_FRACTIONTRUNCATED; a date, time or timestamp (text or
// structure) that names no day or time gives ERR_INVALIDDATETIME, the value
// in the options' detail.
MessageId SetParameterValue(ParameterValue& param, SQLLEN* pieceOffset, SQLSMALLINT cType,
                            const void* data, SQLLEN length, const ConvertOptions& options);

// Ends a value sent in pieces: a character still cut (its first bytes came
// in the last piece) gives ERR_UNMAPPABLE. Call once all pieces are in.
MessageId FinishParameterValue(ParameterValue& param, const ConvertOptions& options);

// ---- 38-digit numerics ------------------------------------------------------------

// Text to a numeric structure using all 16 value bytes: up to 38 significant
// digits. With `given` the result has that precision and scale (dropped
// fraction digits give ERR_DATATRUNCATED, too many integer digits
// ERR_OUTOFRANGE); otherwise the text's own scale and digit count.
MessageId TextToNumeric38(const char* text, ptrdiff_t length, bool given, uint8_t precision,
                          int8_t scale, Numeric* out);
// A numeric structure with all 16 value bytes to text (up to 39 digits, sign
// and separator: kNumericTextSize always suffices).
MessageId Numeric38ToText(const Numeric& numeric, char* buffer, size_t size);

// ---- Exact decimals -----------------------------------------------------------------

// A decimal number of up to 38 significant digits: `units` x 10^-`scale`,
// with |units| < 10^38 and 0 <= scale <= 38. Zero has no sign. The value
// type of NUMERIC columns on their way from the record to the application,
// and the operand of the exact arithmetic below. Everything works on the
// value itself: nothing allocates, and only the text forms read the decimal
// separator.
__extension__ typedef __int128 Int128;
struct Decimal {
  Int128 units = 0;
  int8_t scale = 0;
};
inline constexpr int kDecimalDigits = 38;

// Text: spaces, an optional sign, digits with at most one decimal separator,
// spaces (no exponent); a blank text is 0. Returns 0, ERR_DATATRUNCATED when
// fraction digits beyond the 38 significant ones were nonzero (they are
// dropped), ERR_OUTOFRANGE for more than 38 integer digits, or
// ERR_ASSIGNMENTERROR for a malformed text.
MessageId DecimalFromText(const char* text, ptrdiff_t length, Decimal* out);

// The text of a value: '-' for a negative value, the integer digits (at
// least "0"), then with a scale above 0 the separator and exactly `scale`
// fraction digits ("-0.50", "12", "0.000"). Writes at most kDecimalTextSize
// bytes, the terminator included, and returns the length.
inline constexpr size_t kDecimalTextSize = 44;
size_t DecimalToText(const Decimal& value, char* buffer);

// Arithmetic: the exact result cut toward zero to `scale` fraction digits
// (0 .. 38); a quotient is cut after `scale` digits as well. Returns 0,
// ERR_DATATRUNCATED when nonzero digits of a sum, difference or product were
// cut, ERR_OUTOFRANGE when the result needs more than 38 digits at that
// scale (or the scale is outside 0 .. 38), ERR_ZERODIVIDE.
MessageId DecimalAdd(const Decimal& a, const Decimal& b, int scale, Decimal* out);
MessageId DecimalSubtract(const Decimal& a, const Decimal& b, int scale, Decimal* out);
MessageId DecimalMultiply(const Decimal& a, const Decimal& b, int scale, Decimal* out);
MessageId DecimalDivide(const Decimal& a, const Decimal& b, int scale, Decimal* out);

// -1, 0 or 1 as a is below, equal to or above b; scales do not matter.
int DecimalCompare(const Decimal& a, const Decimal& b);

// The value with `scale` fraction digits (0 .. 38), cut toward zero or
// rounded half away from zero, in at most `precision` digits. Returns 0,
// ERR_DATATRUNCATED when nonzero digits were dropped, ERR_OUTOFRANGE when
// it does not fit the precision (or precision or scale is beyond 38, or the
// scale beyond the precision).
MessageId DecimalRescale(const Decimal& value, int precision, int scale, bool round, Decimal* out);

// The nearest double (always succeeds).
double DecimalToDouble(const Decimal& value);
// The shortest decimal that reads back as `value` (its digits as the
// shortest round-trip text has them). ERR_OUTOFRANGE for an infinite or NaN
// value and from 10^38 on; ERR_DATATRUNCATED when digits beyond the 38th
// fraction digit were dropped.
MessageId DecimalFromDouble(double value, Decimal* out);

// The record engine's 12-byte BCD numbers: bytes 0-6 the integer digit
// pairs, most significant first, bytes 7-10 the fraction digit pairs, byte
// 11 the sign (0 positive). From BCD: the value cut to `places` fraction
// digits (0 .. 8, as the engine shows it), ERR_ASSIGNMENTERROR for a digit
// above 9. To BCD: ERR_OUTOFRANGE beyond 14 integer digits,
// ERR_DATATRUNCATED when nonzero digits beyond the 8th fraction digit were
// dropped.
inline constexpr size_t kBcdSize = 12;
MessageId DecimalFromBcd(const unsigned char* bcd, int places, Decimal* out);
MessageId DecimalToBcd(const Decimal& value, unsigned char* bcd);

// To and from numeric structures. To: as TextToNumeric38 reads the value's
// text (with `given`, the descriptor's precision and scale). From: the
// value of all 16 bytes; ERR_OUTOFRANGE beyond 38 digits, ERR_DATATRUNCATED
// when digits beyond the 38th fraction digit were dropped.
MessageId DecimalToNumeric(const Decimal& value, bool given, uint8_t precision, int8_t scale,
                           Numeric* out);
MessageId NumericToDecimal(const Numeric& numeric, Decimal* out);

// One field of a record in its own form: a number, a date, or a view of the
// field's text (in the table's code page) or bytes, valid until the record
// or the table's next read of a field changes; or NULL.
struct FieldValue {
  enum class Kind : uint8_t { kNull, kDecimal, kDate, kText, kBinary };
  Kind kind = Kind::kNull;
  Decimal decimal;
  Date date{};
  const char* data = nullptr;
  size_t length = 0;
};

}  // namespace values
