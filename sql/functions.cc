// The scalar-function table: every signature a SCALAR node can resolve to.
#include "sql/internal.h"

namespace sql {

namespace {

using F = FunctionId;

// ANY and SAME are the same value, TYPE_UNKNOWN, and only the column tells them apart. Among the
// argument types it stands for an argument of no fixed type, as in IFNULL, and in the result
// column, beside kArg, it marks a result type that the row itself does not settle, as in ABS.
constexpr values::ValueType C = TYPE_CHAR, I = TYPE_INTEGER, N = TYPE_NUMERIC, D = TYPE_DOUBLE,
                            DT = TYPE_DATE, TM = TYPE_TIME, TS = TYPE_TIMESTAMP, ANY = TYPE_UNKNOWN,
                            SAME = TYPE_UNKNOWN;
// SQL types of results.
constexpr int16_t kChar = 1, kVarchar = 12, kTinyint = -6, kSmallint = 5, kInteger = 4, kFloat = 6,
                  kDate = 9, kTime = 10, kTimestamp = 11, kArg = 0;
// The precision of string results such as those of CONCAT, REPEAT and DAYNAME. It equals the cap
// that ConvertTarget puts on a binary source turned into text.
constexpr uint32_t kLong = 65536;

// Each row gives the name, the id, the result's value type, SQL type, precision and scale, then
// the argument count and the argument types. Rows that share a name stand together, because
// FindFunction reports only the first of them: ABS is found at 24 and its other two signatures
// follow at 25 and 26. A row put in the middle shifts the index of every row after it, so the
// trailing numbers and kFunctionRowCount have to move with it. The extra last element, with the
// empty name, closes the table and is no function.
constexpr FunctionRow kRows[kFunctionRowCount + 1] = {
    {"ASCII", F::kAscii, I, kTinyint, 3, 0, 1, {C}},                             // 0
    {"BIT_LENGTH", F::kBitLength, I, kSmallint, 5, 0, 1, {C}},                   // 1
    {"CHAR", F::kChar, C, kChar, 1, 0, 1, {I}},                                  // 2
    {"CHAR_LENGTH", F::kCharLength, I, kSmallint, 5, 0, 1, {C}},                 // 3
    {"CHARACTER_LENGTH", F::kCharacterLength, I, kSmallint, 5, 0, 1, {C}},       // 4
    {"CONCAT", F::kConcat, C, kVarchar, kLong, -1, 2, {C, C}},                   // 5
    {"DIFFERENCE", F::kDifference, I, kInteger, 10, 0, 2, {C, C}},               // 6
    {"INSERT", F::kInsert, C, kVarchar, kLong, -1, 4, {C, I, I, C}},             // 7
    {"LCASE", F::kLcase, SAME, kArg, 0, -1, 1, {C}},                             // 8
    {"LEFT", F::kLeft, C, kVarchar, 0, -1, 2, {C, I}},                           // 9
    {"LENGTH", F::kLength, I, kSmallint, 5, 0, 1, {C}},                          // 10
    {"LOCATE", F::kLocate, I, kSmallint, 5, 0, 2, {C, C}},                       // 11
    {"LOCATE", F::kLocate, I, kSmallint, 5, 0, 3, {C, C, I}},                    // 12
    {"LTRIM", F::kLtrim, C, kVarchar, 0, -1, 1, {C}},                            // 13
    {"OCTET_LENGTH", F::kOctetLength, I, kSmallint, 5, 0, 1, {C}},               // 14
    {"POSITION", F::kPosition, I, kSmallint, 5, 0, 2, {C, C}},                   // 15
    {"REPEAT", F::kRepeat, C, kVarchar, kLong, -1, 2, {C, I}},                   // 16
    {"REPLACE", F::kReplace, C, kVarchar, kLong, -1, 3, {C, C, C}},              // 17
    {"RIGHT", F::kRight, C, kVarchar, 0, -1, 2, {C, I}},                         // 18
    {"RTRIM", F::kRtrim, C, kVarchar, 0, -1, 1, {C}},                            // 19
    {"SOUNDEX", F::kSoundex, C, kVarchar, kLong, -1, 1, {C}},                    // 20
    {"SPACE", F::kSpace, C, kVarchar, kLong, -1, 1, {I}},                        // 21
    {"SUBSTRING", F::kSubstring, C, kVarchar, 0, -1, 3, {C, I, I}},              // 22
    {"UCASE", F::kUcase, SAME, kArg, 0, -1, 1, {C}},                             // 23
    {"ABS", F::kAbs, SAME, kArg, 0, -1, 1, {D}},                                 // 24
    {"ABS", F::kAbs, SAME, kArg, 0, -1, 1, {N}},                                 // 25
    {"ABS", F::kAbs, SAME, kArg, 0, -1, 1, {I}},                                 // 26
    {"ACOS", F::kAcos, D, kFloat, 15, -1, 1, {D}},                               // 27
    {"ASIN", F::kAsin, D, kFloat, 15, -1, 1, {D}},                               // 28
    {"ATAN", F::kAtan, D, kFloat, 15, -1, 1, {D}},                               // 29
    {"ATAN2", F::kAtan2, D, kFloat, 15, -1, 2, {D, D}},                          // 30
    {"CEILING", F::kCeiling, SAME, kArg, 0, -1, 1, {D}},                         // 31
    {"CEILING", F::kCeiling, SAME, kArg, 0, -1, 1, {N}},                         // 32
    {"CEILING", F::kCeiling, SAME, kArg, 0, -1, 1, {I}},                         // 33
    {"COS", F::kCos, D, kFloat, 15, -1, 1, {D}},                                 // 34
    {"COT", F::kCot, D, kFloat, 15, -1, 1, {D}},                                 // 35
    {"DEGREES", F::kDegrees, D, kFloat, 15, -1, 1, {D}},                         // 36
    {"DEGREES", F::kDegrees, D, kFloat, 15, -1, 1, {N}},                         // 37
    {"DEGREES", F::kDegrees, D, kFloat, 15, -1, 1, {I}},                         // 38
    {"EXP", F::kExp, D, kFloat, 15, -1, 1, {D}},                                 // 39
    {"FLOOR", F::kFloor, SAME, kArg, 0, -1, 1, {D}},                             // 40
    {"FLOOR", F::kFloor, SAME, kArg, 0, -1, 1, {N}},                             // 41
    {"FLOOR", F::kFloor, SAME, kArg, 0, -1, 1, {I}},                             // 42
    {"LOG", F::kLog, D, kFloat, 15, -1, 1, {D}},                                 // 43
    {"LOG10", F::kLog10, D, kFloat, 15, -1, 1, {D}},                             // 44
    {"MOD", F::kMod, I, kArg, 0, -1, 2, {I, I}},                                 // 45
    {"PI", F::kPi, D, kFloat, 15, -1, 0, {}},                                    // 46
    {"POWER", F::kPower, D, kFloat, 15, -1, 2, {D, I}},                          // 47
    {"POWER", F::kPower, D, kFloat, 15, -1, 2, {N, I}},                          // 48
    {"POWER", F::kPower, D, kFloat, 15, -1, 2, {I, I}},                          // 49
    {"RADIANS", F::kRadians, D, kFloat, 15, -1, 1, {D}},                         // 50
    {"RADIANS", F::kRadians, D, kFloat, 15, -1, 1, {N}},                         // 51
    {"RADIANS", F::kRadians, D, kFloat, 15, -1, 1, {I}},                         // 52
    {"RAND", F::kRand, D, kFloat, 15, -1, 0, {}},                                // 53
    {"RAND", F::kRand, D, kFloat, 15, -1, 1, {D}},                               // 54
    {"RAND", F::kRand, D, kFloat, 15, -1, 1, {N}},                               // 55
    {"RAND", F::kRand, D, kFloat, 15, -1, 1, {I}},                               // 56
    {"ROUND", F::kRound, SAME, kArg, 0, -1, 2, {D, I}},                          // 57
    {"ROUND", F::kRound, SAME, kArg, 0, -1, 2, {N, I}},                          // 58
    {"ROUND", F::kRound, SAME, kArg, 0, -1, 2, {I, I}},                          // 59
    {"SIGN", F::kSign, I, kTinyint, 3, 0, 1, {D}},                               // 60
    {"SIGN", F::kSign, I, kTinyint, 3, 0, 1, {N}},                               // 61
    {"SIGN", F::kSign, I, kTinyint, 3, 0, 1, {I}},                               // 62
    {"SIN", F::kSin, D, kFloat, 15, -1, 1, {D}},                                 // 63
    {"SQRT", F::kSqrt, D, kFloat, 15, -1, 1, {D}},                               // 64
    {"TAN", F::kTan, D, kFloat, 15, -1, 1, {D}},                                 // 65
    {"TRUNCATE", F::kTruncate, SAME, kArg, 0, -1, 2, {D, I}},                    // 66
    {"TRUNCATE", F::kTruncate, SAME, kArg, 0, -1, 2, {N, I}},                    // 67
    {"TRUNCATE", F::kTruncate, SAME, kArg, 0, -1, 2, {I, I}},                    // 68
    {"CURRENT_DATE", F::kCurrentDate, DT, kDate, 10, -1, 0, {}},                 // 69
    {"CURRENT_TIME", F::kCurrentTime, TM, kTime, 8, -1, 0, {}},                  // 70
    {"CURRENT_TIME", F::kCurrentTime, TM, kTime, 8, -1, 1, {I}},                 // 71
    {"CURRENT_TIMESTAMP", F::kCurrentTimestamp, TS, kTimestamp, 23, 3, 0, {}},   // 72
    {"CURRENT_TIMESTAMP", F::kCurrentTimestamp, TS, kTimestamp, 23, 3, 1, {I}},  // 73
    {"CURDATE", F::kCurdate, DT, kDate, 10, -1, 0, {}},                          // 74
    {"CURTIME", F::kCurtime, TM, kTime, 8, -1, 0, {}},                           // 75
    {"DAYNAME", F::kDayname, C, kVarchar, kLong, -1, 1, {ANY}},                  // 76
    {"DAYOFMONTH", F::kDayofmonth, I, kTinyint, 3, 0, 1, {C}},                   // 77
    {"DAYOFMONTH", F::kDayofmonth, I, kTinyint, 3, 0, 1, {DT}},                  // 78
    {"DAYOFMONTH", F::kDayofmonth, I, kTinyint, 3, 0, 1, {TS}},                  // 79
    {"DAYOFWEEK", F::kDayofweek, I, kTinyint, 3, 0, 1, {ANY}},                   // 80
    {"DAYOFYEAR", F::kDayofyear, I, kSmallint, 5, 0, 1, {ANY}},                  // 81
    {"EXTRACT", F::kExtract, I, kSmallint, 5, 0, 1, {ANY}},                      // 82
    {"HOUR", F::kHour, I, kTinyint, 3, 0, 1, {C}},                               // 83
    {"HOUR", F::kHour, I, kTinyint, 3, 0, 1, {TM}},                              // 84
    {"HOUR", F::kHour, I, kTinyint, 3, 0, 1, {TS}},                              // 85
    {"MINUTE", F::kMinute, I, kTinyint, 3, 0, 1, {C}},                           // 86
    {"MINUTE", F::kMinute, I, kTinyint, 3, 0, 1, {TM}},                          // 87
    {"MINUTE", F::kMinute, I, kTinyint, 3, 0, 1, {TS}},                          // 88
    {"MONTH", F::kMonth, I, kTinyint, 3, 0, 1, {C}},                             // 89
    {"MONTH", F::kMonth, I, kTinyint, 3, 0, 1, {DT}},                            // 90
    {"MONTH", F::kMonth, I, kTinyint, 3, 0, 1, {TS}},                            // 91
    {"MONTHNAME", F::kMonthname, C, kVarchar, kLong, -1, 1, {C}},                // 92
    {"MONTHNAME", F::kMonthname, C, kVarchar, kLong, -1, 1, {DT}},               // 93
    {"MONTHNAME", F::kMonthname, C, kVarchar, kLong, -1, 1, {TS}},               // 94
    {"NOW", F::kNow, TS, kTimestamp, 23, 3, 0, {}},                              // 95
    {"QUARTER", F::kQuarter, I, kTinyint, 3, 0, 1, {C}},                         // 96
    {"QUARTER", F::kQuarter, I, kTinyint, 3, 0, 1, {DT}},                        // 97
    {"QUARTER", F::kQuarter, I, kTinyint, 3, 0, 1, {TS}},                        // 98
    {"SECOND", F::kSecond, I, kTinyint, 3, 0, 1, {C}},                           // 99
    {"SECOND", F::kSecond, I, kTinyint, 3, 0, 1, {TM}},                          // 100
    {"SECOND", F::kSecond, I, kTinyint, 3, 0, 1, {TS}},                          // 101
    {"TIMESTAMPADD", F::kTimestampadd, TS, kTimestamp, 23, 3, 2, {I, ANY}},      // 102
    {"TIMESTAMPDIFF", F::kTimestampdiff, I, kInteger, 10, 0, 2, {ANY, ANY}},     // 103
    {"WEEK", F::kWeek, I, kTinyint, 3, 0, 1, {ANY}},                             // 104
    {"YEAR", F::kYear, I, kInteger, 10, 0, 1, {C}},                              // 105
    {"YEAR", F::kYear, I, kInteger, 10, 0, 1, {DT}},                             // 106
    {"YEAR", F::kYear, I, kInteger, 10, 0, 1, {TS}},                             // 107
    {"DATABASE", F::kDatabase, C, kVarchar, 127, -1, 0, {}},                     // 108
    {"IFNULL", F::kIfnull, SAME, kArg, 0, -1, 2, {ANY, ANY}},                    // 109
    {"USER", F::kUser, C, kVarchar, 127, -1, 0, {}},                             // 110
    {"CONVERT", F::kConvert, SAME, kArg, 0, -1, 1, {ANY}},                       // 111
    {"CASE", F::kCase, SAME, kArg, 0, -1, 1, {ANY}},                             // 112
    {"COALESCE", F::kCoalesce, SAME, kArg, 0, -1, 1, {ANY}},                     // 113
    {"NULLIF", F::kNullif, SAME, kArg, 0, -1, 1, {ANY}},                         // 114
    {"TRIM", F::kTrim, C, kVarchar, 0, -1, 3, {C, C, I}},                        // 115
    {"", F::kAscii, TYPE_UNKNOWN, 0, 0, 0, 0, {}},
};

// Turns a date or time code of the ODBC 2 numbering into the ODBC 3 one by a fixed distance: 9
// becomes 91, 10 becomes 92 and 11 becomes 93. It holds for these three codes alone. The sum is
// computed as int, hence the cast back to int16_t.
int16_t DateCode(int16_t odbc2, bool odbc3) {
  return odbc3 ? static_cast<int16_t>(odbc2 + 82) : odbc2;
}

}  // namespace

// The rows are constants that last as long as the program, so the caller frees nothing and may
// keep the pointer. An index from FindFunction counts from this pointer.
const FunctionRow* FunctionTable() { return kRows; }

// A linear scan, so the lowest matching row wins: "locate" gives 11, the form with two arguments,
// and never 12. A caller that needs another signature of the same name has to go on through the
// rows that follow. The loop ends before the closing row, so that row's empty name is never
// matched.
int FindFunction(std::string_view name) {
  for (int row = 0; row < kFunctionRowCount; ++row) {
    if (EqualsNoCase(name, kRows[row].name)) return row;
  }
  return -1;
}

// The name must carry its full SQL_TSI_ prefix; a bare "MONTH" gives 0. Callers have to tell three
// outcomes apart, since -1 is a recognised keyword and not a failure.
int IntervalCode(std::string_view name) {
  // The position in this list is the code less one, so the order is part of the result:
  // SQL_TSI_SECOND gives 1, SQL_TSI_DAY gives 4 and SQL_TSI_YEAR gives 8. A name put in the middle
  // would renumber those behind it.
  static constexpr const char* kNames[] = {"SQL_TSI_SECOND",  "SQL_TSI_MINUTE", "SQL_TSI_HOUR",
                                           "SQL_TSI_DAY",     "SQL_TSI_WEEK",   "SQL_TSI_MONTH",
                                           "SQL_TSI_QUARTER", "SQL_TSI_YEAR"};
  // The bound is the number of names above and has to change together with the list.
  for (int i = 0; i < 8; ++i) {
    if (EqualsNoCase(name, kNames[i])) return i + 1;
  }
  // Kept out of the list because its code does not follow from a position. It is tested last, so 0
  // is left for words that match nothing.
  return EqualsNoCase(name, "SQL_TSI_FRAC_SECOND") ? -1 : 0;
}

// The result for an unknown word is the character with value zero, not the digit '0', so it can be
// tested as false.
char ExtractField(std::string_view name) {
  static constexpr struct {
    const char* name;
    // MINUTE is 'N' because 'M' already stands for MONTH; the letters must stay distinct for the
    // result to name one field.
    char letter;
  } kFields[] = {{"YEAR", 'Y'}, {"MONTH", 'M'},  {"DAY", 'D'},
                 {"HOUR", 'H'}, {"MINUTE", 'N'}, {"SECOND", 'S'}};
  for (const auto& f : kFields) {
    if (EqualsNoCase(name, f.name)) return f.letter;
  }
  return 0;
}

// Works by trying one target keyword after another; each match returns at once, either through
// set, which fills all four attributes, or with a refusal that leaves *result as it was. The
// source is not read again after *result is written, so both may be the same object.
MessageId ConvertTarget(std::string_view keyword, const TypeAttributes& source, bool odbc3,
                        TypeAttributes* result) {
  const int16_t s = source.sqlType;
  // The three tests accept the codes of both ODBC numberings, so the source may carry either one,
  // whatever odbc3 says about the result.
  const bool temporal = IsDateSql(s) || IsTimeSql(s) || IsTimestampSql(s);
  const bool decimal = s == SQLT_BIGINT || s == SQLT_NUMERIC || s == SQLT_DECIMAL;
  const bool binary = s == SQLT_BINARY || s == SQLT_VARBINARY || s == SQLT_LONGVARBINARY;
  const bool text = s == SQLT_CHAR || s == SQLT_VARCHAR || s == SQLT_LONGVARCHAR;
  // The width of a decimal value written as text: its digits, two more, and one for the decimal
  // point if there are fraction digits. Precision 10 with scale 2 gives 13, with scale 0 it gives
  // 12, and a scale of -1 adds nothing either. Only the branches guarded by decimal use it.
  const uint32_t decimalWidth = source.precision + 2 + (source.scale > 0 ? 1 : 0);
  // Returns 0 so that a branch can store its result and report success in one return statement.
  auto set = [&](values::ValueType t, int16_t sql, uint32_t p, int16_t c) {
    *result = {t, sql, p, c};
    return MessageId{0};
  };
  if (EqualsNoCase(keyword, "SQL_BIGINT")) {
    if (temporal) return resources::ERR_NOTCONVERTABLE;
    // A BIGINT has the value type TYPE_NUMERIC, not TYPE_INTEGER, although its scale is 0. Code
    // that looks only at the value type therefore sees it as a decimal. Text has a length and not
    // a number of digits, so it gets a fixed precision instead of its own.
    return set(TYPE_NUMERIC, SQLT_BIGINT, source.type == TYPE_CHAR ? 20 : source.precision, 0);
  }
  // The precision of a binary result counts bytes and follows from the source's SQL type: an
  // INTEGER gives 4, a DOUBLE 8, and a decimal the width of its text. Text and binary sources
  // match none of the branches and keep their own precision, so a CHAR of 30 becomes a BINARY of
  // 30.
  if (EqualsNoCase(keyword, "SQL_BINARY") || EqualsNoCase(keyword, "SQL_VARBINARY")) {
    uint32_t p = source.precision;
    if (s == SQLT_BIT || s == SQLT_TINYINT) {
      p = 1;
    } else if (decimal) {
      p = decimalWidth;
    } else if (s == SQLT_INTEGER || s == SQLT_REAL) {
      p = 4;
    } else if (s == SQLT_SMALLINT) {
      p = 2;
    } else if (s == SQLT_FLOAT || s == SQLT_DOUBLE) {
      p = 8;
    } else if (IsDateSql(s) || IsTimeSql(s)) {
      p = 6;
    } else if (IsTimestampSql(s)) {
      p = 16;
    }
    return set(TYPE_BINARY, EqualsNoCase(keyword, "SQL_BINARY") ? SQLT_BINARY : SQLT_VARBINARY, p,
               -1);
  }
  if (EqualsNoCase(keyword, "SQL_BIT")) return set(TYPE_INTEGER, SQLT_BIT, 1, 0);
  // Here the precision counts characters, enough for the source written out as text. A source type
  // that no branch names keeps its own precision.
  if (EqualsNoCase(keyword, "SQL_CHAR") || EqualsNoCase(keyword, "SQL_VARCHAR")) {
    uint32_t p = source.precision;
    if (s == SQLT_BIT) {
      p = 1;
    } else if (s == SQLT_TINYINT) {
      p = 4;
    } else if (decimal) {
      p = decimalWidth;
    } else if (binary) {
      // Each byte takes two characters, so 100 bytes give 200. The size is compared before it is
      // doubled: 32768 bytes give exactly 65536, anything larger stays at that cap, and a huge
      // precision cannot overflow the 32-bit product.
      p = source.precision > 32768 ? 65536 : source.precision * 2;
    } else if (text) {
      p = source.precision;
    } else if (s == SQLT_INTEGER) {
      // Eleven characters hold the longest 32-bit value, -2147483648, with its sign; in the same
      // way the 6 for SMALLINT holds -32768.
      p = 11;
    } else if (s == SQLT_SMALLINT) {
      p = 6;
    } else if (s == SQLT_FLOAT || s == SQLT_DOUBLE) {
      p = 22;
    } else if (s == SQLT_REAL) {
      p = 13;
    } else if (IsDateSql(s)) {
      // The widths 10, 8 and 23 for date, time and timestamp agree with the precisions that the
      // table gives to CURDATE, CURTIME and NOW.
      p = 10;
    } else if (IsTimeSql(s)) {
      p = 8;
    } else if (IsTimestampSql(s)) {
      p = 23;
    }
    return set(TYPE_CHAR, EqualsNoCase(keyword, "SQL_CHAR") ? SQLT_CHAR : SQLT_VARCHAR, p, -1);
  }
  // Both spellings mean the same target. The code in the result depends on odbc3 alone, so
  // SQL_TYPE_DATE still yields 9 when odbc3 is false.
  if (EqualsNoCase(keyword, "SQL_DATE") || EqualsNoCase(keyword, "SQL_TYPE_DATE")) {
    return set(values::TYPE_DATE, DateCode(9, odbc3), 10, -1);
  }
  if (EqualsNoCase(keyword, "SQL_DECIMAL") || EqualsNoCase(keyword, "SQL_NUMERIC")) {
    if (temporal) return resources::ERR_NOTCONVERTABLE;
    int16_t sql = EqualsNoCase(keyword, "SQL_DECIMAL") ? SQLT_DECIMAL : SQLT_NUMERIC;
    // The length of a text says nothing about digits or fraction, so the result gets a fixed
    // precision of 15 and scale of 3.
    if (source.type == TYPE_CHAR) return set(TYPE_NUMERIC, sql, 15, 3);
    // Exact sources keep their digits: an INTEGER of precision 10 and scale 0 becomes a DECIMAL of
    // 10 and 0. A negative scale, which means that none is known, is raised to 0 because an exact
    // result needs a real one.
    if (source.type == TYPE_NUMERIC || source.type == TYPE_INTEGER) {
      return set(TYPE_NUMERIC, sql, source.precision, source.scale < 0 ? 0 : source.scale);
    }
    // What remains, such as a DOUBLE, has no scale to take over, so a precision of 15 comes out as
    // 15 with scale 3.
    return set(TYPE_NUMERIC, sql, source.precision, 3);
  }
  // The attributes of this target and of the next four are constants and do not depend on the
  // source.
  if (EqualsNoCase(keyword, "SQL_DOUBLE")) return set(TYPE_DOUBLE, SQLT_DOUBLE, 15, -1);
  if (EqualsNoCase(keyword, "SQL_FLOAT")) return set(TYPE_DOUBLE, SQLT_FLOAT, 15, -1);
  if (EqualsNoCase(keyword, "SQL_INTEGER")) return set(TYPE_INTEGER, SQLT_INTEGER, 10, 0);
  if (EqualsNoCase(keyword, "SQL_REAL")) return set(TYPE_DOUBLE, SQLT_REAL, 7, -1);
  if (EqualsNoCase(keyword, "SQL_SMALLINT")) return set(TYPE_INTEGER, SQLT_SMALLINT, 5, 0);
  if (EqualsNoCase(keyword, "SQL_TIME") || EqualsNoCase(keyword, "SQL_TYPE_TIME")) {
    return set(values::TYPE_TIME, DateCode(10, odbc3), 6, -1);
  }
  if (EqualsNoCase(keyword, "SQL_TIMESTAMP") || EqualsNoCase(keyword, "SQL_TYPE_TIMESTAMP")) {
    return set(values::TYPE_TIMESTAMP, DateCode(11, odbc3), 23, 3);
  }
  if (EqualsNoCase(keyword, "SQL_TINYINT")) return set(TYPE_INTEGER, SQLT_TINYINT, 3, 0);
  // These two are known keywords that cannot be a target. They need their own test before the last
  // line, which would otherwise report them as unknown words.
  if (EqualsNoCase(keyword, "SQL_LONGVARBINARY") || EqualsNoCase(keyword, "SQL_LONGVARCHAR"))
    return resources::ERR_NOTSUPPORTED;
  return resources::ERR_BADSCALARARG;
}

// First checks that the two value types can go together, then settles the common value type, and
// last picks the SQL type, precision and scale by the first operand's SQL type. The order of the
// operands can matter, since dates and times copy the first one. *out is written only on success,
// and after both operands have been read, so it may be one of them.
MessageId CombineTypes(const TypeAttributes& a, const TypeAttributes& b, TypeAttributes* out) {
  auto number = [](values::ValueType t) {
    return t == TYPE_NUMERIC || t == TYPE_INTEGER || t == TYPE_DOUBLE;
  };
  // Different value types pass only if both are numbers: INTEGER with DOUBLE goes on, CHAR with
  // DATE is refused. Two equal types always pass here, even two unknown ones, and are left to the
  // SQL type rules below.
  if (a.type != b.type && !(number(a.type) && number(b.type))) return resources::ERR_BADSCALARARG;
  values::ValueType type = a.type;
  if (a.type != b.type) {
    // Both types are numbers here and they differ, so without a DOUBLE the pair can only be
    // INTEGER and NUMERIC, and NUMERIC holds both.
    type = (a.type == TYPE_DOUBLE || b.type == TYPE_DOUBLE) ? TYPE_DOUBLE : TYPE_NUMERIC;
  }
  const int16_t s1 = a.sqlType, s2 = b.sqlType;
  auto set = [&](int16_t sql, uint32_t p, int16_t c) {
    *out = {type, sql, p, c};
    return MessageId{0};
  };
  const bool float2 = s2 == SQLT_FLOAT || s2 == SQLT_REAL || s2 == SQLT_DOUBLE;
  if (IsExactSql(s1)) {
    if (IsExactSql(s2)) {
      // BIT is the answer only if the loop finds nothing. Both types are exact and the list names
      // every other exact type, so that happens only for two BITs.
      int16_t sql = SQLT_BIT;
      // The list is an order of precedence, strongest first, and the first type found on either
      // side wins: SMALLINT with BIGINT gives BIGINT, and BIGINT with NUMERIC gives NUMERIC.
      for (int16_t candidate :
           {SQLT_DECIMAL, SQLT_NUMERIC, SQLT_BIGINT, SQLT_INTEGER, SQLT_SMALLINT, SQLT_TINYINT}) {
        if (s1 == candidate || s2 == candidate) {
          sql = candidate;
          break;
        }
      }
      // The result must hold the longer integer part and the longer fraction of the two. Precision
      // 10 with scale 2 and precision 8 with scale 5 have integer parts of 8 and 3, so the result
      // has scale 5 and precision 8 + 5 = 13. A negative scale counts as 0.
      int c1 = a.scale > 0 ? a.scale : 0, c2 = b.scale > 0 ? b.scale : 0;
      int scale = c1 > c2 ? c1 : c2;
      // Signed 64-bit arithmetic, because the precision is unsigned and may be smaller than the
      // scale; in 32 bits the difference would wrap to a huge number.
      int64_t i1 = int64_t{a.precision} - c1, i2 = int64_t{b.precision} - c2;
      int64_t p = (i1 > i2 ? i1 : i2) + scale;
      // The precision is at least 1, even if both operands come with precision 0.
      return set(sql, static_cast<uint32_t>(p < 1 ? 1 : p), static_cast<int16_t>(scale));
    }
    // An approximate type wins over an exact one and keeps its own precision: INTEGER with a
    // DOUBLE of 15 gives DOUBLE with 15 and no scale.
    if (float2) return set(s2, b.precision, -1);
    // Reached when the second operand counts as a number by its value type but its SQL type is
    // neither exact nor approximate, so its two attributes contradict each other.
    return resources::ERR_INTERNAL;
  }
  if (s1 == SQLT_BINARY || s1 == SQLT_VARBINARY) {
    // One varying side makes the result varying, and the larger precision lets either value fit.
    // The character types below follow the same rule: a CHAR of 5 with a VARCHAR of 20 gives a
    // VARCHAR of 20.
    return set(s1 == SQLT_VARBINARY || s2 == SQLT_VARBINARY ? SQLT_VARBINARY : SQLT_BINARY,
               a.precision > b.precision ? a.precision : b.precision, -1);
  }
  if (s1 == SQLT_CHAR || s1 == SQLT_VARCHAR) {
    return set(s1 == SQLT_VARCHAR || s2 == SQLT_VARCHAR ? SQLT_VARCHAR : SQLT_CHAR,
               a.precision > b.precision ? a.precision : b.precision, -1);
  }
  // Among the approximate types DOUBLE beats FLOAT and FLOAT beats REAL. An exact second operand
  // changes nothing, so FLOAT with INTEGER stays FLOAT.
  if (s1 == SQLT_FLOAT) return set(s2 == SQLT_DOUBLE ? SQLT_DOUBLE : SQLT_FLOAT, 15, -1);
  if (s1 == SQLT_REAL) {
    if (s2 == SQLT_DOUBLE) return set(SQLT_DOUBLE, 15, -1);
    if (s2 == SQLT_FLOAT) return set(SQLT_FLOAT, 15, -1);
    // Only a second REAL or a type weaker than REAL gets here, so the smaller precision of 7 is
    // kept.
    return set(SQLT_REAL, 7, -1);
  }
  if (s1 == SQLT_DOUBLE) return set(SQLT_DOUBLE, 15, -1);
  // The second operand has the same value type by now, so the first one's description serves for
  // both, including which of the two ODBC numberings its code belongs to.
  if (IsDateSql(s1) || IsTimeSql(s1) || IsTimestampSql(s1)) return set(s1, a.precision, a.scale);
  if (s1 == SQLT_LONGVARCHAR || s1 == SQLT_LONGVARBINARY) return resources::ERR_INTERNAL;
  // Ends here for a first operand whose SQL type no rule names, such as the 0 of an operand that
  // has no type yet.
  return resources::ERR_NOTSUPPORTED;
}

}  // namespace sql
