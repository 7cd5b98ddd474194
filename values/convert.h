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
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "values/values.h"

namespace values {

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

}  // namespace values
