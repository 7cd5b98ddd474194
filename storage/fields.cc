// Field values: reading one column of the record buffer into a caller's
// buffer (ISAMGetData) and writing one column of it (ISAMPutData), with the
// conversions between the DataFlex field types and the C types, the date
// texts, the OEM translation and the NULL and truncation rules.
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "resources/messages.h"
#include "storage/scan.h"
#include "trace/trace.h"
#include "values/values.h"

namespace storage {

namespace {

constexpr int16_t kCChar = 1;
constexpr int16_t kCBinary = -2;
constexpr int16_t kCDouble = 8;
constexpr int16_t kCDate = 9;
constexpr int64_t kNullData = -1;
constexpr int64_t kNts = -3;
constexpr long kWorkSize = 65538;

// Single-byte code-page maps for the upper half, built once with iconv.
struct CodePageMap {
  unsigned char map[128];
  CodePageMap(const char* to, const char* from) {
    for (int i = 0; i < 128; ++i) map[i] = '?';
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    for (int i = 0; i < 128; ++i) {
      char in = static_cast<char>(0x80 + i);
      char out[8];
      char* ip = &in;
      char* op = out;
      size_t il = 1, ol = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && op - out == 1)
        map[i] = static_cast<unsigned char>(out[0]);
    }
    iconv_close(cd);
  }
  void Apply(char* text, size_t length) const {
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    for (size_t i = 0; i < length; ++i)
      if (p[i] >= 0x80) p[i] = map[p[i] - 0x80];
  }
};

MessageId Done(IsamTable* table, MessageId code, bool tracing = true) {
  Result(table != nullptr ? table->session : nullptr, code);
  return tracing ? TraceResult(code) : code;
}

// The text of a BCD number: dfBCDToString in 25 characters with the
// given decimals, leading blanks skipped. Returns the library's error.
MessageId BcdText(IsamTable* table, const DfBcd& bcd, int places, char* text, size_t size,
                  const char** start) {
  const dataflex::DacApi& api = Api(table);
  char buffer[32];
  int rc = api.dfBCDToString(&bcd, buffer, 25, places);
  if (MessageId e = LibraryResult(table, rc)) return e;
  const char* p = buffer;
  while (*p == ' ') ++p;
  size_t n = strnlen(p, sizeof buffer - static_cast<size_t>(p - buffer));
  if (n >= size) n = size - 1;
  memcpy(text, p, n);
  text[n] = '\0';
  *start = text;
  return 0;
}

MessageId NumberText(IsamTable* table, int32_t field, int places, char* text, size_t size,
                     const char** start) {
  DfBcd bcd{};
  const int rc = Api(table).dfFieldGetBCD(table->fileNumber, field, &bcd);
  // A failure that answered 0 is still on the error stack: BcdText drains
  // it, and the first error is the one returned.
  if (rc != 0) return LibraryResult(table, rc);
  return BcdText(table, bcd, places, text, size, start);
}

// The date of a field as yyyy-mm-dd, or "" for the empty date.
MessageId DateText(IsamTable* table, int32_t field, char* text, size_t size) {
  const dataflex::DacApi& api = Api(table);
  text[0] = '\0';
  DfBcd bcd{};
  int rc = api.dfFieldGetBCD(table->fileNumber, field, &bcd);
  if (rc != 0) return LibraryResult(table, rc);
  // The error stack is drained once, after the last call: a call that
  // failed quietly left its error there, and that first error is returned.
  const long day = api.dfBCDToLong(&bcd);
  char library[32] = {};
  rc = api.dfJulianToDate(day, library, sizeof library);
  if (MessageId e = LibraryResult(table, rc)) return e;
  int32_t format = 0;
  bool four = true;
  if (MessageId e = TableDateForm(table, &format, &four)) return e;
  LibraryDateToDriver(library, format);
  size_t n = strnlen(library, sizeof library);
  if (n >= size) n = size - 1;
  memcpy(text, library, n);
  text[n] = '\0';
  return 0;
}

// The date of a field from its day number, as DateText and GetDate read
// it, without the engine's text of it: 0 with *done set (the year 0 for
// the empty date), or *done false where only DateText reads it as it should
// be (a date form or day the engine's text takes another way).
MessageId DayDate(IsamTable* table, int32_t field, values::Date* date, bool* done) {
  *done = false;
  ScanState* state = State(table);
  if (state == nullptr) return 0;
  int32_t format = 0;
  bool four = true;
  if (MessageId e = TableDateForm(table, &format, &four)) return e;
  const dataflex::DacApi& api = Api(table);
  if (!state->libraryYearsKnown) {
    const long digits = api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_DATE_4DIGIT);
    if (DrainErrors(api, false) != 0 || digits == -1) return 0;
    state->libraryFourDigits = digits != 0;
    state->libraryYearsKnown = true;
  }
  if (format < 0 || format > 2) return 0;
  DfBcd bcd{};
  const int rc = api.dfFieldGetBCD(table->fileNumber, field, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  long day = 0;
  for (int i = 0; i < 7; ++i) {
    const unsigned hi = bcd.b[i] >> 4, lo = bcd.b[i] & 0x0Fu;
    if (hi > 9 || lo > 9) return 0;
    day = day * 100 + static_cast<long>(hi * 10 + lo);
  }
  for (int i = 7; i < 11; ++i) {
    if ((bcd.b[i] >> 4) > 9 || (bcd.b[i] & 0x0F) > 9) return 0;
  }
  if (bcd.b[11] != 0) day = -day;
  if (day == 0) {
    *date = values::Date{};
    *done = true;
    return 0;
  }
  // Day 381 is 0001-01-01; the engine knows 0001-01-01 .. 9999-12-31.
  const long ordinal = day - 380;
  if (ordinal < 1 || ordinal > 3652059) return 0;
  const long z = ordinal - 719163 + 719468;  // days from 0000-03-01
  const long era = z / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp < 10 ? mp + 3 : mp - 9;
  long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  // A library of two-digit years writes yy, which reads as 19yy.
  if (!state->libraryFourDigits) y = 1900 + y % 100;
  date->year = static_cast<int16_t>(y);
  date->month = static_cast<uint16_t>(m);
  date->day = static_cast<uint16_t>(d);
  *done = true;
  return 0;
}

// Copies a text value from offset on with a terminator; the length from
// offset on goes to *length. 10002 when it did not fit.
MessageId CopyFromOffset(const char* text, int64_t textLength, int64_t offset, char* buffer,
                         int64_t bufferLength, int64_t* length) {
  int64_t rest = offset < textLength ? textLength - offset : 0;
  *length = rest;
  if (buffer != nullptr && bufferLength > 0) {
    int64_t n = rest < bufferLength - 1 ? rest : bufferLength - 1;
    if (n > 0) memcpy(buffer, text + offset, static_cast<size_t>(n));
    buffer[n] = '\0';
  }
  return bufferLength > 0 && rest >= bufferLength ? resources::ISAM_TRUNCATION : 0;
}

MessageId GetChar(IsamTable* table, int32_t field, int32_t type, int32_t scale, int64_t offset,
                  char* buffer, int64_t bufferLength, int64_t* length) {
  IsamSession* session = table->session;
  if (offset < 0) offset = 0;
  if (type == DF_NUMERIC || type == DF_DATE) {
    char text[64];
    const char* start = text;
    MessageId e = type == DF_NUMERIC ? NumberText(table, field, scale, text, sizeof text, &start)
                                     : DateText(table, field, text, sizeof text);
    if (e != 0) return e;
    int64_t n = static_cast<int64_t>(strlen(start));
    if (n == 0) {
      *length = session->emptyAsNull ? kNullData : 0;
      if (buffer != nullptr && bufferLength > 0) buffer[0] = '\0';
      return 0;
    }
    return CopyFromOffset(start, n, offset, buffer, bufferLength, length);
  }
  char* work = WorkBuffer(table);
  if (work == nullptr) return resources::ISAM_ALLOCTEMP_MEM;
  const dataflex::DacApi& api = Api(table);
  unsigned int got = api.dfFieldGetString(table->fileNumber, field, work, static_cast<long>(offset),
                                          kWorkSize - 1);
  if (got == DF_FAIL16) {
    MessageId e = DrainErrors(api, false);
    return e != 0 ? e : resources::ISAM_ERROR;
  }
  DrainErrors(api, false);
  int64_t n = got;
  bool binary = type == DF_BINARY;
  if (!binary && session->emptyAsNull)
    while (n > 0 && work[n - 1] == ' ') --n;
  if (n == 0) {
    *length = session->emptyAsNull ? kNullData : 0;
    if (buffer != nullptr && bufferLength > 0) buffer[0] = '\0';
    return 0;
  }
  *length = n;
  if (buffer == nullptr || bufferLength <= 0) return 0;
  if (binary) {
    int64_t copy = n < bufferLength ? n : bufferLength;
    memcpy(buffer, work, static_cast<size_t>(copy));
    return n > bufferLength ? resources::ISAM_TRUNCATION : 0;
  }
  memset(buffer, 0, static_cast<size_t>(bufferLength));
  int64_t copy = n < bufferLength - 1 ? n : bufferLength - 1;
  memcpy(buffer, work, static_cast<size_t>(copy));
  if (session->oemTranslate) OemToAnsiBytes(buffer, static_cast<size_t>(copy));
  return n >= bufferLength ? resources::ISAM_TRUNCATION : 0;
}

// The value of a BCD number as a double, straight from its digits, when
// that is exactly the double its decimal text reads as: an integer of up
// to 14 digits, or integer and fraction digits that together fit the 53
// bits of a double, divided by 10^8 with one rounding. False otherwise
// (and for a digit above 9), for the text path to decide.
bool BcdDouble(const DfBcd& bcd, double* out) {
  constexpr int kIntBytes = 7, kFracBytes = 4, kSign = 11;
  uint64_t whole = 0, fraction = 0;
  for (int i = 0; i < kIntBytes + kFracBytes; ++i) {
    const unsigned hi = bcd.b[i] >> 4, lo = bcd.b[i] & 0x0Fu;
    if (hi > 9 || lo > 9) return false;
    uint64_t& part = i < kIntBytes ? whole : fraction;
    part = part * 100 + hi * 10 + lo;
  }
  double value;
  if (fraction == 0) {
    value = static_cast<double>(whole);  // below 10^14: exact
  } else {
    constexpr uint64_t kExact = uint64_t{1} << 53;
    if (whole >= kExact / 100000000u) return false;
    value = static_cast<double>(whole * 100000000u + fraction) / 1e8;
  }
  *out = bcd.b[kSign] != 0 && (whole != 0 || fraction != 0) ? -value : value;
  return true;
}

MessageId GetDouble(IsamTable* table, int32_t field, void* buffer, int64_t* length, bool tracing) {
  DfBcd bcd{};
  const int rc = Api(table).dfFieldGetBCD(table->fileNumber, field, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  double value = 0.0;
  // Without conversion tracing the number needs no text.
  if (!tracing && BcdDouble(bcd, &value)) {
    if (buffer != nullptr) memcpy(buffer, &value, sizeof value);
    *length = 8;
    return 0;
  }
  char text[64];
  const char* start = text;
  if (MessageId e = BcdText(table, bcd, 8, text, sizeof text, &start)) return e;
  MessageId e = values::CharToDouble(start, values::kNts, false, -1.7e308, 1.7e308, &value);
  if (buffer != nullptr) memcpy(buffer, &value, sizeof value);
  *length = 8;
  return e;
}

MessageId GetDate(IsamTable* table, int32_t field, int32_t type, void* buffer, int64_t* length) {
  if (type != DF_DATE) return resources::ISAM_NOT_A_DATE_FLD;
  char text[64];
  if (MessageId e = DateText(table, field, text, sizeof text)) return e;
  values::Date date{};
  size_t n = strlen(text);
  if (n >= 4) {
    date.year = static_cast<int16_t>(atoi(std::string(text, 4).c_str()));
    if (n > 5) date.month = static_cast<uint16_t>(atoi(std::string(text + 5, 2).c_str()));
    if (n > 8) date.day = static_cast<uint16_t>(atoi(std::string(text + 8, 2).c_str()));
    *length = 6;
  } else {
    *length = kNullData;
  }
  if (buffer != nullptr) memcpy(buffer, &date, sizeof date);
  return 0;
}

void TraceValue(IsamTable* table, int32_t column, const char* what) {
  if (!trace::IsOn()) return;
  const char* name = column >= 0 && column < table->columnCount ? table->columns[column].name : "";
  trace::LineF("COLUMN: %lu [%s]", static_cast<unsigned long>(column), name);
  if (what != nullptr) trace::TextLine(what, 1);
}

// Puts a text through dfFieldPutString.
bool NonBlank(const char* text, long from, long to) {
  for (long i = from; i < to; ++i)
    if (text[i] != ' ') return true;
  return false;
}

// The engine keeps what fits; a value cut by more than trailing blanks
// answers 10002.
MessageId PutText(IsamTable* table, int32_t field, const char* text, long length) {
  const dataflex::DacApi& api = Api(table);
  int rc = api.dfFieldPutString(table->fileNumber, field, text, 0, length, 0);
  if (MessageId e = LibraryResult(table, rc)) return e;
  const long size = api.dfAttributeGetNumeric(table->fileNumber, field, 0, DF_ATTR_FIELD_LENGTH);
  if (DrainErrors(api, true) != 0 || size <= 0) return 0;
  return length > size && NonBlank(text, size, length) ? resources::ISAM_TRUNCATION : 0;
}

// A driver date text into a date field.
MessageId PutDateText(IsamTable* table, int32_t field, const char* text, size_t length) {
  const dataflex::DacApi& api = Api(table);
  char library[32] = {};
  if (length >= sizeof library) length = sizeof library - 1;
  memcpy(library, text, length);
  int32_t format = 0;
  bool four = true;
  if (MessageId e = TableDateForm(table, &format, &four)) return e;
  DriverDateToLibrary(library, format, four);
  long day = api.dfDateToJulian(library);
  if (MessageId e = LibraryResult(table, 0)) return e;
  DfBcd bcd{};
  int rc = api.dfLongToBCD(day, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  rc = api.dfFieldPutBCD(table->fileNumber, field, &bcd);
  return LibraryResult(table, rc);
}

MessageId PutNumberText(IsamTable* table, int32_t field, const char* text) {
  const dataflex::DacApi& api = Api(table);
  DfBcd bcd{};
  int rc = api.dfStringToBCD(text, &bcd);
  if (MessageId e = LibraryResult(table, rc)) return e;
  rc = api.dfFieldPutBCD(table->fileNumber, field, &bcd);
  return LibraryResult(table, rc);
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------

void AnsiToOem(char* text, size_t length) {
  static const CodePageMap map("CP850", "CP1252");
  map.Apply(text, length);
}

void OemToAnsiBytes(char* text, size_t length) {
  static const CodePageMap map("CP1252", "CP850");
  map.Apply(text, length);
}

void OemToAnsi(char* text) { OemToAnsiBytes(text, std::strlen(text)); }

int32_t ColumnField(IsamTable* table, int32_t column) {
  if (table == nullptr || column < 0 || column >= table->columnCount) return -1;
  return table->columns[column].fieldNumber;
}

int32_t FieldType(IsamTable* table, int32_t field) {
  // The type read when the table was opened.
  if (field == 0) return DF_NUMERIC;
  int32_t column = field - (table->recnumHidden ? 1 : 0);
  if (column < 0 || column >= table->columnCount) return DF_ASCII;
  return table->columns[column].fieldType;
}

MessageId LibraryResult(IsamTable* table, int rc) {
  MessageId e = DrainErrors(Api(table), false);
  if (e != 0) return e;
  return static_cast<MessageId>(rc);
}

MessageId LibraryDateForm(IsamSession* session, int32_t* format, bool* fourDigitYears) {
  const dataflex::DacApi& api = *session->api;
  long f = api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_DATE_FORMAT);
  MessageId e = DrainErrors(api, false);
  if (e == 0 && f == -1) e = resources::ISAM_ERROR;
  if (e != 0) return e;
  // The library reads two-digit years only when it was told to; writing two
  // digits to a library that reads four would move every date to the first
  // century, so the session's two-digit setting applies only then.
  long four = api.dfAttributeGetNumeric(0, 0, 0, DF_ATTR_DATE_4DIGIT);
  e = DrainErrors(api, false);
  if (e == 0 && four == -1) e = resources::ISAM_ERROR;
  if (e != 0) return e;
  *format = static_cast<int32_t>(f);
  *fourDigitYears = session->fourDigitYears || four != 0;
  return 0;
}

MessageId TableDateForm(IsamTable* table, int32_t* format, bool* fourDigitYears) {
  ScanState* state = State(table);
  if (state == nullptr) return LibraryDateForm(table->session, format, fourDigitYears);
  if (!state->dateFormKnown) {
    if (MessageId e = LibraryDateForm(table->session, &state->dateFormat, &state->fourDigitYears))
      return e;
    state->dateFormKnown = true;
  }
  *format = state->dateFormat;
  *fourDigitYears = state->fourDigitYears;
  return 0;
}

void DriverDateToLibrary(char* text, int32_t dateFormat, bool fourDigitYears) {
  if (strlen(text) < 10) return;
  char y[5], m[3], d[3];
  memcpy(y, text, 4);
  y[4] = '\0';
  memcpy(m, text + 5, 2);
  m[2] = '\0';
  memcpy(d, text + 8, 2);
  d[2] = '\0';
  const char* year = fourDigitYears ? y : y + 2;
  char out[32];
  switch (dateFormat) {
    case 0:
      snprintf(out, sizeof out, "%s/%s/%s", m, d, year);
      break;
    case 1:
      snprintf(out, sizeof out, "%s/%s/%s", d, m, year);
      break;
    case 2:
      snprintf(out, sizeof out, "%s/%s/%s", year, m, d);
      break;
    default:
      return;
  }
  memcpy(text, out, 11);
  text[10] = '\0';
}

void LibraryDateToDriver(char* text, int32_t dateFormat) {
  size_t n = strlen(text);
  if (n < 8) return;
  // Where year, month and day begin, by date format; the year has two
  // digits in an eight-character text.
  const size_t yl = n == 8 ? 2 : 4;
  size_t y, m, d;
  switch (dateFormat) {
    case 0:
      m = 0, d = 3, y = 6;
      break;
    case 1:
      d = 0, m = 3, y = 6;
      break;
    case 2:
      y = 0, m = yl + 1, d = yl + 4;
      break;
    default:
      return;
  }
  if (y + yl > n || m + 2 > n || d + 2 > n) return;
  char out[11];
  if (yl == 2) {
    out[0] = '1', out[1] = '9', out[2] = text[y], out[3] = text[y + 1];
  } else {
    memcpy(out, text + y, 4);
  }
  out[4] = '-', out[5] = text[m], out[6] = text[m + 1];
  out[7] = '-', out[8] = text[d], out[9] = text[d + 1];
  out[10] = '\0';
  memcpy(text, out, sizeof out);
}

MessageId PutField(IsamTable* table, int32_t field, int16_t cType, const void* value,
                   int64_t length) {
  IsamSession* session = table->session;
  int32_t type = FieldType(table, field);
  switch (cType) {
    case kCDouble: {
      if (value == nullptr) return resources::ISAM_INCORR_ZTPUT;
      double number;
      memcpy(&number, value, sizeof number);
      // The decimal places read when the table was opened.
      int32_t column = field - (table->recnumHidden ? 1 : 0);
      long places = field == 0 || column < 0 || column >= table->columnCount
                        ? 0
                        : table->columns[column].scale;
      double adjust = places == 2   ? 0.005
                      : places == 4 ? 0.00005
                      : places == 6 ? 0.0000005
                      : places == 8 ? 0.000000005
                                    : 0.0;
      number += number > 0 ? adjust : -adjust;
      // A whole number (an integer column's value, a key) goes to the
      // engine's BCD at once; its text would say the same digits.
      constexpr double kLongest = 99999999999999.0;
      if (number >= -kLongest && number <= kLongest && number == std::trunc(number)) {
        const dataflex::DacApi& api = Api(table);
        DfBcd bcd{};
        int rc = api.dfLongToBCD(static_cast<long>(number), &bcd);
        if (MessageId e = LibraryResult(table, rc)) return e;
        rc = api.dfFieldPutBCD(table->fileNumber, field, &bcd);
        return LibraryResult(table, rc);
      }
      char text[256];
      values::DoubleToChar(number, false, text, sizeof text);
      return PutNumberText(table, field, text);
    }
    case kCDate: {
      if (type != DF_DATE) return resources::ISAM_INCORR_ZTPUT;
      char text[32] = "";
      if (length != kNullData && value != nullptr) {
        values::Date date;
        memcpy(&date, value, sizeof date);
        snprintf(text, sizeof text, "%4.4d-%2.2d-%2.2d", date.year, date.month, date.day);
      }
      return PutDateText(table, field, text, strlen(text));
    }
    case kCChar:
    case kCBinary: {
      const char* text = static_cast<const char*>(value);
      if (text == nullptr) text = "";
      if (length == kNts) length = static_cast<int64_t>(strlen(text));
      if (length < 0) length = 0;
      bool translate = cType == kCChar && session->oemTranslate;
      switch (type) {
        case DF_ASCII: {
          char copy[256];
          size_t n = length > 255 ? 255 : static_cast<size_t>(length);
          memcpy(copy, text, n);
          if (translate) AnsiToOem(copy, n);
          for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(copy[i]) < 0x20) copy[i] = ' ';
          const MessageId put = PutText(table, field, copy, static_cast<long>(n));
          if (put == 0 && NonBlank(text, static_cast<long>(n), static_cast<long>(length)))
            return resources::ISAM_TRUNCATION;
          return put;
        }
        case DF_NUMERIC:
        case DF_DATE: {
          char copy[320];
          size_t n = static_cast<size_t>(length);
          if (n >= sizeof copy) return resources::ISAM_INCORR_ZTPUT;
          memcpy(copy, text, n);
          copy[n] = '\0';
          if (type == DF_DATE) return PutDateText(table, field, copy, n);
          return PutNumberText(table, field, copy);
        }
        case DF_BINARY:
          return PutText(table, field, text, static_cast<long>(length));
        default: {
          std::unique_ptr<char[]> copy(new (std::nothrow) char[static_cast<size_t>(length) + 1]);
          if (copy == nullptr) return resources::ERR_MEMALLOCFAIL;
          memcpy(copy.get(), text, static_cast<size_t>(length));
          copy[static_cast<size_t>(length)] = '\0';
          if (translate) AnsiToOem(copy.get(), static_cast<size_t>(length));
          return PutText(table, field, copy.get(), static_cast<long>(length));
        }
      }
    }
    default:
      return resources::ISAM_INCORR_ZTPUT;
  }
}

// ---- The entry points -------------------------------------------------------------

Status ISAMGetData(IsamTable* table, int32_t column, int64_t offset, int16_t cType, void* buffer,
                   int64_t bufferLength, int64_t* length) {
  // Asked once: this runs for every column of every row.
  const bool tracing = trace::IsOn();
  if (tracing) TraceEntry("ISAMGetData", table, "ISAM");
  int64_t ignored = 0;
  if (length == nullptr) length = &ignored;
  *length = 0;
  if (table == nullptr) return Done(table, resources::ISAM_ERROR, tracing);
  if (tracing) {
    TraceValue(table, column, nullptr);
    trace::LineF("OFFSET: %ld", static_cast<long>(offset));
  }
  int32_t field = ColumnField(table, column);
  if (field < 0) return Done(table, resources::ISAM_ERROR, tracing);
  if (MessageId e = FindOwnRecord(table)) return Done(table, e, tracing);
  int32_t type = FieldType(table, field);
  MessageId code;
  switch (cType) {
    case kCChar:
      code = GetChar(table, field, type, table->columns[column].scale, offset,
                     static_cast<char*>(buffer), bufferLength, length);
      if (tracing && buffer != nullptr && bufferLength > 0 && *length != kNullData &&
          type != DF_BINARY)
        trace::TextLine(static_cast<const char*>(buffer), 1);
      break;
    case kCDouble:
      code = GetDouble(table, field, buffer, length, tracing);
      break;
    case kCDate:
      code = GetDate(table, field, type, buffer, length);
      break;
    default:
      code = resources::ISAM_INCORRECT_TYPE;
      break;
  }
  if (tracing) {
    trace::LineF("MAX LENGTH: %ld", static_cast<long>(bufferLength));
    if (*length == kNullData) {
      trace::Line("LENGTH RETURNED: << NULL >>");
    } else {
      trace::LineF("LENGTH RETURNED: %ld", static_cast<long>(*length));
    }
  }
  return Done(table, code, tracing);
}

Status ISAMGetValue(IsamTable* table, int32_t column, values::FieldValue* out) {
  out->kind = values::FieldValue::Kind::kNull;
  out->data = nullptr;
  out->length = 0;
  // A traced read shows the field's text: it goes through ISAMGetData.
  if (table == nullptr || trace::IsOn()) return resources::ISAM_NOTSUPPORTED;
  const int32_t field = ColumnField(table, column);
  if (field < 0) return Done(table, resources::ISAM_ERROR, false);
  if (MessageId e = FindOwnRecord(table)) return Done(table, e, false);
  const int32_t type = FieldType(table, field);
  const dataflex::DacApi& api = Api(table);
  if (type == DF_NUMERIC) {
    DfBcd bcd{};
    const int rc = api.dfFieldGetBCD(table->fileNumber, field, &bcd);
    if (MessageId e = LibraryResult(table, rc)) return Done(table, e, false);
    // A digit above 9 is refused by the engine's text form, whose error
    // ISAMGetData reports.
    if (values::DecimalFromBcd(bcd.b, table->columns[column].scale, &out->decimal) != 0)
      return resources::ISAM_NOTSUPPORTED;
    out->kind = values::FieldValue::Kind::kDecimal;
    return Done(table, 0, false);
  }
  if (type == DF_DATE) {
    bool done = false;
    if (MessageId e = DayDate(table, field, &out->date, &done)) return Done(table, e, false);
    if (done) {
      out->kind =
          out->date.year == 0 ? values::FieldValue::Kind::kNull : values::FieldValue::Kind::kDate;
      return Done(table, 0, false);
    }
    char text[64];
    if (MessageId e = DateText(table, field, text, sizeof text)) return Done(table, e, false);
    const size_t n = strlen(text);
    if (n < 4) return Done(table, 0, false);
    // The digits of yyyy-mm-dd as GetDate reads them.
    const auto number = [&](size_t at, size_t count) {
      int v = 0;
      for (size_t k = at; k < at + count && k < n && text[k] >= '0' && text[k] <= '9'; ++k)
        v = v * 10 + (text[k] - '0');
      return v;
    };
    values::Date& date = out->date;
    date.year = static_cast<int16_t>(number(0, 4));
    date.month = static_cast<uint16_t>(n > 5 ? number(5, 2) : 0);
    date.day = static_cast<uint16_t>(n > 8 ? number(8, 2) : 0);
    out->kind = values::FieldValue::Kind::kDate;
    return Done(table, 0, false);
  }
  char* work = WorkBuffer(table);
  if (work == nullptr) return Done(table, resources::ISAM_ALLOCTEMP_MEM, false);
  const unsigned int got = api.dfFieldGetString(table->fileNumber, field, work, 0, kWorkSize - 1);
  if (got == DF_FAIL16) {
    MessageId e = DrainErrors(api, false);
    return Done(table, e != 0 ? e : resources::ISAM_ERROR, false);
  }
  DrainErrors(api, false);
  size_t n = got;
  const bool binary = type == DF_BINARY;
  if (!binary && table->session->emptyAsNull)
    while (n > 0 && work[n - 1] == ' ') --n;
  if (n == 0 && table->session->emptyAsNull) return Done(table, 0, false);
  out->kind = binary ? values::FieldValue::Kind::kBinary : values::FieldValue::Kind::kText;
  out->data = work;
  out->length = n;
  return Done(table, 0, false);
}

Status ISAMPutData(IsamTable* table, int32_t column, int16_t cType, const void* value,
                   int64_t length) {
  TraceEntry("ISAMPutData", table, "ISAM");
  if (table == nullptr) return Done(table, resources::ISAM_ERROR);
  TraceValue(table, column,
             cType == kCChar && value != nullptr && length == kNts ? static_cast<const char*>(value)
                                                                   : nullptr);
  int32_t field = ColumnField(table, column);
  if (field < 0) return Done(table, resources::ISAM_ERROR);
  // The record number is the engine's to give; putting it would make the
  // buffer another record.
  if (field == 0) return Done(table, resources::ISAM_INCORR_ZTPUT);
  return Done(table, PutField(table, field, cType, value, length));
}

}  // namespace storage
