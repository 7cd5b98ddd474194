// Value types of the engine and their text forms. Knows nothing of parse
// trees, storage or the ODBC handles; everything above builds on it.
#pragma once

#include <cstdint>

namespace values {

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

// The process-wide decimal separator used in place of '.' by every
// number-to-text and text-to-number routine. Set when a data source opens.
char DecimalSeparator();
void SetDecimalSeparator(char separator);

}  // namespace values
