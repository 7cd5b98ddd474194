// Value types of the engine and their text forms. Knows nothing of parse
// trees, storage or the ODBC handles; everything above builds on it.
//
// Every routine here works on caller-owned memory only: nothing allocates and
// nothing keeps state apart from the calling thread's decimal separator and
// the process-wide conversion trace sink below. Texts come as a pointer
// and a length, where kNts (-3, SQL_NTS) means zero-terminated; no routine
// reads past the given length. Output buffers are written within their size
// and every text written is zero-terminated when the size is at least 1.
#pragma once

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
// (--(*vendor(Microsoft),product(ODBC) d '...'*)--). Returns 0 or
// ERR_NOTCONVERTABLE; *out is written only on success.
MessageId CharToDate(const char* text, ptrdiff_t length, Date* out);
MessageId CharToTime(const char* text, ptrdiff_t length, Time* out);
MessageId CharToTimestamp(const char* text, ptrdiff_t length, Timestamp* out);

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

}  // namespace values
