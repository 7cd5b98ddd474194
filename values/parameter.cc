// SetParameterValue: one application value into a parameter, by the
// parameter's value type and the C type of the data. Text from the
// application is converted into the table code page on the way in, appended
// piece by piece for data sent in parts.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "values/codec_internal.h"
#include "values/values.h"

namespace values {
namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INVALIDDATETIME;
using resources::ERR_MEMALLOCFAIL;
using resources::ERR_NOTANUMBER;
using resources::ERR_NOTCONVERTABLE;
using resources::ERR_OUTOFRANGE;
using resources::ERR_UNMAPPABLE;

using resources::ERR_NOTSUPPORTED;

bool IsDateC(SQLSMALLINT c) { return c == SQL_C_DATE || c == SQL_C_TYPE_DATE; }
bool IsTimeC(SQLSMALLINT c) { return c == SQL_C_TIME || c == SQL_C_TYPE_TIME; }
bool IsTimestampC(SQLSMALLINT c) { return c == SQL_C_TIMESTAMP || c == SQL_C_TYPE_TIMESTAMP; }
bool IsRecordC(SQLSMALLINT c) { return IsDateC(c) || IsTimeC(c) || IsTimestampC(c); }

// The application's value: its bytes and their count.
struct Input {
  const unsigned char* p;
  size_t n;
};

Input InputOf(SQLSMALLINT cType, const void* data, SQLLEN length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (cType == SQL_C_CHAR) {
    const size_t n = length == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(p))
                     : length < 0      ? 0
                                       : static_cast<size_t>(length);
    return {p, n};
  }
  if (cType == SQL_C_WCHAR) {
    size_t n = 0;
    if (length == SQL_NTS) {
      while (p[n] != 0 || p[n + 1] != 0) n += 2;
    } else if (length > 0) {
      n = static_cast<size_t>(length);  // an odd byte is a cut character
    }
    return {p, n};
  }
  if (cType == SQL_C_BINARY) return {p, length < 0 ? 0 : static_cast<size_t>(length)};
  return {p, static_cast<size_t>(CTypeSize(cType))};
}

// UTF-16 that is all ASCII, narrowed into `out` (room for n / 2 + 1 bytes);
// false when a character is not ASCII.
bool NarrowAscii(Input in, char* out, size_t size) {
  const size_t chars = in.n / 2;
  if (chars + 1 > size) return false;
  for (size_t i = 0; i < chars; ++i) {
    if (in.p[2 * i + 1] != 0 || in.p[2 * i] >= 0x80) return false;
    out[i] = static_cast<char>(in.p[2 * i]);
  }
  out[chars] = '\0';
  return true;
}

// Names text that is no number in the options' detail: the application's
// bytes (wide text as far as it is ASCII), a long one cut at a character
// boundary and marked with "...".
void DescribeNotANumber(const ConvertOptions& o, SQLSMALLINT cType, Input in) {
  if (o.detail == nullptr) return;
  constexpr size_t kShown = kDetailSize - 4;
  char* out = o.detail;
  size_t n = 0;
  if (cType == SQL_C_WCHAR) {
    for (size_t i = 0; i + 1 < in.n && n < kShown + 1; i += 2) {
      if (in.p[i + 1] != 0 || in.p[i] >= 0x80 || in.p[i] == 0) break;
      out[n++] = static_cast<char>(in.p[i]);
    }
  } else if (cType == SQL_C_CHAR) {
    for (size_t i = 0; i < in.n && n < kShown + 1 && in.p[i] != 0; ++i)
      out[n++] = static_cast<char>(in.p[i]);
  }
  if (n > kShown) {
    n = kShown;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out + n, "...", 3);
    n += 3;
  }
  out[n] = '\0';
}

// Names the character a conversion stopped at: a valid one by its code
// point, bytes that are no UTF-8 (or half a UTF-16 pair) as they came.
void DescribeInput(const ConvertOptions& o, bool wide, const unsigned char* at, size_t left,
                   const TextCodec* codec) {
  if (o.detail == nullptr) return;
  const char* table = codec->tableName;
  if (wide) {
    if (left < 2) {
      std::snprintf(o.detail, kDetailSize, "incomplete UTF-16 code unit 0x%02X", at[0]);
      return;
    }
    unsigned code = at[0] | (at[1] << 8);
    if (code >= 0xD800 && code < 0xE000) {
      const unsigned low = left >= 4 ? (at[2] | (at[3] << 8)) : 0;
      if (code >= 0xDC00 || low < 0xDC00 || low >= 0xE000) {
        std::snprintf(o.detail, kDetailSize, "lone UTF-16 surrogate U+%04X", code);
        return;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    std::snprintf(o.detail, kDetailSize, "U+%04X has no mapping in %s", code, table);
    return;
  }
  const bool utf8 =
      strcasecmp(codec->clientName, "UTF-8") == 0 || strcasecmp(codec->clientName, "UTF8") == 0;
  const unsigned lead = at[0];
  if (!utf8 || lead < 0x80) {
    std::snprintf(o.detail, kDetailSize, "byte 0x%02X has no mapping in %s", lead, table);
    return;
  }
  // The sequence the lead byte starts, checked as UTF-8 defines it: no
  // overlong form, no surrogate, nothing past U+10FFFF.
  const size_t extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                       : lead >= 0xE0 && lead <= 0xEF ? 2
                       : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                      : 0;
  size_t seen = 1;  // bytes of the sequence to name
  bool valid = extra > 0;
  unsigned code = lead & (0x3F >> extra);
  for (size_t k = 1; valid && k <= extra; ++k) {
    if (k >= left) {
      valid = false;
      break;
    }
    seen = k + 1;
    const unsigned c = at[k];
    unsigned low = 0x80, high = 0xBF;
    if (k == 1 && lead == 0xE0) low = 0xA0;
    if (k == 1 && lead == 0xED) high = 0x9F;
    if (k == 1 && lead == 0xF0) low = 0x90;
    if (k == 1 && lead == 0xF4) high = 0x8F;
    if (c < low || c > high) valid = false;
    code = (code << 6) | (c & 0x3F);
  }
  if (valid) {
    std::snprintf(o.detail, kDetailSize, "U+%04X has no mapping in %s", code, table);
    return;
  }
  char bytes[4 * 5 + 1] = "";
  size_t used = 0;
  for (size_t k = 0; k < seen; ++k) {
    used += static_cast<size_t>(
        std::snprintf(bytes + used, sizeof bytes - used, k == 0 ? "0x%02X" : " 0x%02X", at[k]));
  }
  std::snprintf(o.detail, kDetailSize, "invalid UTF-8 byte%s %s", seen > 1 ? "s" : "", bytes);
}

// Makes room for `needed` bytes, keeping `keep`.
bool Reserve(ParameterValue& p, size_t needed, size_t keep) {
  if (needed <= p.capacity) return true;
  if (p.grow == nullptr) return false;
  return p.grow(p.owner, needed, keep, &p.buffer, &p.capacity);
}

// Appends text at `offset` (bytes already in the buffer) and terminates it.
// Application text is converted into the table code page. Sent in pieces, a
// character cut at the end of one piece waits in `pending` for the next.
MessageId AppendText(ParameterValue& p, size_t offset, SQLSMALLINT cType, Input in, bool piecewise,
                     const ConvertOptions& o, size_t* appended) {
  const TextCodec* codec = o.codec != nullptr ? o.codec : DefaultTextCodec();
  const bool wide = cType == SQL_C_WCHAR;
  bool direct = !wide && (codec == nullptr || codec->clientIsTable);
  if (!direct && !wide && codec->clientAsciiCompatible && p.pendingLength == 0) {
    direct = true;
    for (size_t i = 0; i < in.n && direct; ++i) direct = in.p[i] < 0x80;
  }
  if (direct) {
    if (!Reserve(p, offset + in.n + 1, offset)) return ERR_MEMALLOCFAIL;
    std::memcpy(p.buffer + offset, in.p, in.n);
    p.buffer[offset + in.n] = '\0';
    *appended = in.n;
    return 0;
  }
  const iconv_t cd = wide ? codec->fromWide : codec->fromClient;
  size_t written = 0;
  if (p.pendingLength > 0) {
    // The waiting bytes and the first of this piece: the cut character
    // completes within them.
    unsigned char joined[sizeof p.pending + 8];
    const size_t held = p.pendingLength;
    const size_t take = in.n < 8 ? in.n : 8;
    std::memcpy(joined, p.pending, held);
    if (take > 0) std::memcpy(joined + held, in.p, take);
    if (!Reserve(p, offset + held + take + 1, offset)) return ERR_MEMALLOCFAIL;
    const detail::IconvRun r =
        detail::RunIconv(cd, reinterpret_cast<const char*>(joined), held + take, p.buffer + offset,
                         p.capacity - offset - 1);
    if (r.error != 0 && r.error != EINVAL) {
      DescribeInput(o, wide, joined + r.consumed, held + take - r.consumed, codec);
      return ERR_UNMAPPABLE;
    }
    if (r.consumed < held) {
      // Still cut: this piece was too short to complete it.
      if (held + take > sizeof p.pending) {
        DescribeInput(o, wide, joined, held + take, codec);
        return ERR_UNMAPPABLE;
      }
      std::memcpy(p.pending, joined, held + take);
      p.pendingLength = static_cast<uint8_t>(held + take);
      p.buffer[offset] = '\0';
      *appended = 0;
      return 0;
    }
    p.pendingLength = 0;
    written = r.produced;
    const size_t skip = r.consumed - held;
    in.p += skip;
    in.n -= skip;
  }
  // The table code page takes at most one byte per character for the code
  // pages in use; a wider one grows the buffer again below.
  const size_t bound = wide ? in.n / 2 : in.n;
  if (!Reserve(p, offset + written + bound + 1, offset + written)) return ERR_MEMALLOCFAIL;
  detail::IconvRun r =
      detail::RunIconv(cd, reinterpret_cast<const char*>(in.p), in.n, p.buffer + offset + written,
                       p.capacity - offset - written - 1);
  size_t consumed = r.consumed;
  size_t produced = written + r.produced;
  while (r.error == E2BIG) {
    if (!Reserve(p, p.capacity * 2, offset + produced)) return ERR_MEMALLOCFAIL;
    r = detail::ContinueIconv(cd, reinterpret_cast<const char*>(in.p) + consumed, in.n - consumed,
                              p.buffer + offset + produced, p.capacity - offset - produced - 1);
    consumed += r.consumed;
    produced += r.produced;
  }
  if (r.error == EINVAL && piecewise && in.n - consumed <= sizeof p.pending) {
    std::memcpy(p.pending, in.p + consumed, in.n - consumed);
    p.pendingLength = static_cast<uint8_t>(in.n - consumed);
  } else if (r.error != 0) {
    DescribeInput(o, wide, in.p + consumed, in.n - consumed, codec);
    return ERR_UNMAPPABLE;
  }
  p.buffer[offset + produced] = '\0';
  *appended = produced;
  return 0;
}

// The C value as text (ASCII, in the table code page as it is), for
// character and numeric parameters. Application text is not handled here.
MessageId FixedToText(SQLSMALLINT cType, const unsigned char* data, char* out, size_t size) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
      std::snprintf(out, size, "%u", static_cast<unsigned>(data[0]));
      return 0;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      std::snprintf(out, size, "%d", static_cast<int>(static_cast<int8_t>(data[0])));
      return 0;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
      int16_t v;
      std::memcpy(&v, data, 2);
      std::snprintf(out, size, "%d", v);
      return 0;
    }
    case SQL_C_USHORT: {
      uint16_t v;
      std::memcpy(&v, data, 2);
      std::snprintf(out, size, "%u", v);
      return 0;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
      int32_t v;
      std::memcpy(&v, data, 4);
      std::snprintf(out, size, "%d", v);
      return 0;
    }
    case SQL_C_ULONG: {
      uint32_t v;
      std::memcpy(&v, data, 4);
      std::snprintf(out, size, "%u", v);
      return 0;
    }
    case SQL_C_SBIGINT: {
      int64_t v;
      std::memcpy(&v, data, 8);
      return Int64ToChar(v, out, size);
    }
    case SQL_C_UBIGINT: {
      uint64_t v;
      std::memcpy(&v, data, 8);
      return UInt64ToChar(v, out, size);
    }
    case SQL_C_NUMERIC: {
      Numeric v;
      std::memcpy(&v, data, sizeof v);
      return Numeric38ToText(v, out, size);
    }
    case SQL_C_FLOAT: {
      float v;
      std::memcpy(&v, data, 4);
      DoubleToChar(v, true, out, size);
      return 0;
    }
    case SQL_C_DOUBLE: {
      double v;
      std::memcpy(&v, data, 8);
      DoubleToChar(v, true, out, size);
      return 0;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      Date v;
      std::memcpy(&v, data, sizeof v);
      return DateToChar(v, out, size);
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      Time v;
      std::memcpy(&v, data, sizeof v);
      return TimeToChar(v, out, size);
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      Timestamp v;
      std::memcpy(&v, data, sizeof v);
      return TimestampToChar(v, out, size);
    }
    default:
      return ERR_NOTSUPPORTED;
  }
}

// A number-like application value as short ASCII text: the C value printed,
// or the application's own text (wide text narrowed).
MessageId ValueText(SQLSMALLINT cType, Input in, char* out, size_t size) {
  if (cType == SQL_C_CHAR) {
    if (in.n + 1 > size) return ERR_ASSIGNMENTERROR;
    std::memcpy(out, in.p, in.n);
    out[in.n] = '\0';
    return 0;
  }
  if (cType == SQL_C_WCHAR) return NarrowAscii(in, out, size) ? 0 : ERR_ASSIGNMENTERROR;
  return FixedToText(cType, in.p, out, size);
}

// Decimal text brought to `precision` digits with `scale` of them after the
// separator: the fraction cut (never rounded, ERR_DATATRUNCATED) or padded,
// integer digits beyond the precision ERR_OUTOFRANGE, a text that is no
// number ERR_NOTANUMBER.
MessageId NormaliseDecimal(const char* text, uint32_t precision, int16_t scale, char* out,
                           size_t size) {
  Numeric n{};
  const uint8_t p = precision == 0 || precision > 38 ? 38 : static_cast<uint8_t>(precision);
  const int8_t s = scale < 0 ? 0 : scale > p ? static_cast<int8_t>(p) : static_cast<int8_t>(scale);
  const MessageId rc = TextToNumeric38(text, kNts, true, p, s, &n);
  if (rc == ERR_ASSIGNMENTERROR) return ERR_NOTANUMBER;
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  const MessageId written = Numeric38ToText(n, out, size);
  return written != 0 ? written : rc;
}

MessageId ToNumber(ParameterValue& p, SQLSMALLINT cType, Input in, const ConvertOptions& o) {
  double v = 0;
  const unsigned char* d = in.p;
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
      v = d[0];
      break;
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      v = static_cast<int8_t>(d[0]);
      break;
    case SQL_C_SSHORT:
    case SQL_C_SHORT: {
      int16_t x;
      std::memcpy(&x, d, 2);
      v = x;
      break;
    }
    case SQL_C_USHORT: {
      uint16_t x;
      std::memcpy(&x, d, 2);
      v = x;
      break;
    }
    case SQL_C_SLONG:
    case SQL_C_LONG: {
      int32_t x;
      std::memcpy(&x, d, 4);
      v = x;
      break;
    }
    case SQL_C_ULONG: {
      uint32_t x;
      std::memcpy(&x, d, 4);
      v = x;
      break;
    }
    case SQL_C_SBIGINT: {
      int64_t x;
      std::memcpy(&x, d, 8);
      v = static_cast<double>(x);
      break;
    }
    case SQL_C_UBIGINT: {
      uint64_t x;
      std::memcpy(&x, d, 8);
      v = static_cast<double>(x);
      break;
    }
    case SQL_C_FLOAT: {
      float x;
      std::memcpy(&x, d, 4);
      v = x;
      break;
    }
    case SQL_C_DOUBLE:
      std::memcpy(&v, d, 8);
      break;
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
    case SQL_C_NUMERIC: {
      char text[kNumericTextSize];
      MessageId rc = ValueText(cType, in, text, sizeof text);
      if (rc == 0 || rc == ERR_DATATRUNCATED)
        rc = CharToDouble(text, kNts, false, -1.7E308, 1.7E308, &v);
      if (rc == ERR_ASSIGNMENTERROR && cType != SQL_C_NUMERIC) {
        DescribeNotANumber(o, cType, in);
        return ERR_NOTANUMBER;
      }
      if (rc != 0) return rc;
      break;
    }
    case SQL_C_BINARY: {
      // Read as the signed C type of the parameter's SQL type.
      size_t size = 0;
      switch (p.sqlType) {
        case SQL_BIT:
        case SQL_TINYINT:
          size = 1;
          break;
        case SQL_SMALLINT:
          size = 2;
          break;
        case SQL_INTEGER:
        case SQL_REAL:
          size = 4;
          break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
          size = 8;
          break;
        default:
          return ERR_NOTCONVERTABLE;
      }
      if (in.n < size) return ERR_ASSIGNMENTERROR;
      if (size == 1) {
        v = static_cast<int8_t>(d[0]);
      } else if (size == 2) {
        int16_t x;
        std::memcpy(&x, d, 2);
        v = x;
      } else if (size == 4 && p.sqlType == SQL_REAL) {
        float x;
        std::memcpy(&x, d, 4);
        v = x;
      } else if (size == 4) {
        int32_t x;
        std::memcpy(&x, d, 4);
        v = x;
      } else {
        std::memcpy(&v, d, 8);
      }
      break;
    }
    default:
      return ERR_NOTCONVERTABLE;
  }
  p.number = v;
  return 0;
}

// The fields of a date, time or timestamp structure as the application
// wrote them, whether or not they name a day and time.
void FieldsText(SQLSMALLINT cType, const void* record, char* out, size_t size) {
  if (IsDateC(cType)) {
    Date d;
    std::memcpy(&d, record, sizeof d);
    std::snprintf(out, size, "%04d-%02u-%02u", d.year, unsigned{d.month}, unsigned{d.day});
  } else if (IsTimeC(cType)) {
    Time t;
    std::memcpy(&t, record, sizeof t);
    std::snprintf(out, size, "%02u:%02u:%02u", unsigned{t.hour}, unsigned{t.minute},
                  unsigned{t.second});
  } else {
    Timestamp t;
    std::memcpy(&t, record, sizeof t);
    std::snprintf(out, size, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                  t.fraction);
  }
}

bool RecordExists(SQLSMALLINT cType, const unsigned char* record) {
  if (IsDateC(cType)) {
    Date d;
    std::memcpy(&d, record, sizeof d);
    return DateExists(d);
  }
  if (IsTimeC(cType)) {
    Time t;
    std::memcpy(&t, record, sizeof t);
    return TimeExists(t);
  }
  if (IsTimestampC(cType)) {
    Timestamp t;
    std::memcpy(&t, record, sizeof t);
    return TimestampExists(t);
  }
  return true;
}

// A text in the forms of the ODBC literals; a timestamp's text gives a date
// its date, a date's text gives a timestamp its midnight. A text of no such
// form is an invalid date or time (22007), as a day that does not exist is.
MessageId RecordFromText(ParameterValue& p, const char* text) {
  const ValueType want = p.valueType;
  Timestamp ts;
  Date d;
  MessageId rc;
  if (want == TYPE_DATE) {
    rc = CharToDate(text, kNts, &d);
    if (rc == ERR_NOTCONVERTABLE && CharToTimestamp(text, kNts, &ts) == 0) {
      d = Date{ts.year, ts.month, ts.day};
      rc = 0;
    }
    if (rc == 0) std::memcpy(p.record, &d, sizeof d);
  } else if (want == TYPE_TIME) {
    Time t;
    rc = CharToTime(text, kNts, &t);
    if (rc == 0) std::memcpy(p.record, &t, sizeof t);
  } else {
    rc = CharToTimestamp(text, kNts, &ts);
    if (rc == ERR_NOTCONVERTABLE && CharToDate(text, kNts, &d) == 0) {
      ts = Timestamp{d.year, d.month, d.day, 0, 0, 0, 0};
      rc = 0;
    }
    if (rc == 0) std::memcpy(p.record, &ts, sizeof ts);
  }
  return rc == ERR_NOTCONVERTABLE ? ERR_INVALIDDATETIME : rc;
}

MessageId ToRecord(ParameterValue& p, SQLSMALLINT cType, Input in, const ConvertOptions& o) {
  const ValueType want = p.valueType;
  const size_t size = want == TYPE_TIMESTAMP ? sizeof(Timestamp) : sizeof(Date);
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    char text[256];
    if (cType == SQL_C_WCHAR) {
      if (!NarrowAscii(in, text, sizeof text)) return ERR_NOTCONVERTABLE;
    } else {
      if (in.n >= sizeof text) return ERR_NOTCONVERTABLE;
      std::memcpy(text, in.p, in.n);
      text[in.n] = '\0';
    }
    const MessageId rc = RecordFromText(p, text);
    // A day or time that does not exist is named; at most a short prefix.
    if (rc == ERR_INVALIDDATETIME && o.detail != nullptr) {
      std::snprintf(o.detail, kDetailSize, "%.40s%s", text, std::strlen(text) > 40 ? "..." : "");
    }
    return rc;
  }
  if (cType == SQL_C_BINARY) {
    if (in.n < size) return ERR_ASSIGNMENTERROR;
    std::memcpy(p.record, in.p, size);
    return 0;
  }
  // The application's structure: fields that name no day or time are
  // refused, naming them.
  if (!RecordExists(cType, in.p)) {
    if (o.detail != nullptr) FieldsText(cType, in.p, o.detail, kDetailSize);
    return ERR_INVALIDDATETIME;
  }
  const bool same = (want == TYPE_DATE && IsDateC(cType)) ||
                    (want == TYPE_TIME && IsTimeC(cType)) ||
                    (want == TYPE_TIMESTAMP && IsTimestampC(cType));
  if (same) {
    std::memcpy(p.record, in.p, size);
    return 0;
  }
  if (IsTimestampC(cType)) {
    Timestamp ts;
    std::memcpy(&ts, in.p, sizeof ts);
    if (want == TYPE_DATE) {
      const Date d{ts.year, ts.month, ts.day};
      std::memcpy(p.record, &d, sizeof d);
    } else {
      const Time t{ts.hour, ts.minute, ts.second};
      std::memcpy(p.record, &t, sizeof t);
    }
    return 0;
  }
  if (want == TYPE_TIMESTAMP && IsDateC(cType)) {
    Date d;
    std::memcpy(&d, in.p, sizeof d);
    const Timestamp ts{d.year, d.month, d.day, 0, 0, 0, 0};
    std::memcpy(p.record, &ts, sizeof ts);
    return 0;
  }
  if (want == TYPE_TIMESTAMP && IsTimeC(cType)) {
    Time t;
    std::memcpy(&t, in.p, sizeof t);
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const Timestamp ts{static_cast<int16_t>(tm.tm_year + 1900),
                       static_cast<uint16_t>(tm.tm_mon + 1),
                       static_cast<uint16_t>(tm.tm_mday),
                       t.hour,
                       t.minute,
                       t.second,
                       0};
    std::memcpy(p.record, &ts, sizeof ts);
    return 0;
  }
  return ERR_NOTCONVERTABLE;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Binary parameters: a 32-bit byte count, then the bytes.
MessageId ToBinary(ParameterValue& p, size_t offset, SQLSMALLINT cType, Input in,
                   size_t* appended) {
  size_t count = 0;
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    const size_t digits = in.n / unit;
    if (!Reserve(p, 4 + offset + digits / 2, 4 + offset)) return ERR_MEMALLOCFAIL;
    // An odd count drops its last digit.
    for (size_t i = 0; i + 1 < digits; i += 2) {
      if (unit == 2 && (in.p[i * 2 + 1] != 0 || in.p[i * 2 + 3] != 0)) return ERR_NOTCONVERTABLE;
      const int hi = HexValue(in.p[i * unit]);
      const int lo = HexValue(in.p[(i + 1) * unit]);
      if (hi < 0 || lo < 0) return ERR_NOTCONVERTABLE;
      p.buffer[4 + offset + count++] = static_cast<char>((hi << 4) | lo);
    }
  } else {
    if (!Reserve(p, 4 + offset + in.n, 4 + offset)) return ERR_MEMALLOCFAIL;
    if (in.n > 0) std::memcpy(p.buffer + 4 + offset, in.p, in.n);
    count = in.n;
  }
  const uint32_t total = static_cast<uint32_t>(offset + count);
  std::memcpy(p.buffer, &total, 4);
  *appended = count;
  return 0;
}

}  // namespace

MessageId FinishParameterValue(ParameterValue& p, const ConvertOptions& o) {
  if (p.pendingLength == 0) return 0;
  p.pendingLength = 0;
  if (o.detail != nullptr)
    std::snprintf(o.detail, kDetailSize, "a character cut at the end of the value");
  return ERR_UNMAPPABLE;
}

MessageId SetParameterValue(ParameterValue& p, SQLLEN* pieceOffset, SQLSMALLINT cType,
                            const void* data, SQLLEN length, const ConvertOptions& o) {
  if (length == SQL_DEFAULT_PARAM) return ERR_NOTSUPPORTED;
  if (length == SQL_NULL_DATA) {
    p.isNull = true;
    return 0;
  }
  if (cType == SQL_C_DEFAULT) {
    cType = DefaultCType(p.sqlType, false, o.odbc2);
    if (cType == 0) return ERR_NOTSUPPORTED;
  }
  if (!KnownCType(cType)) return ERR_NOTCONVERTABLE;
  static const unsigned char kEmpty[2] = {0, 0};
  if (data == nullptr) data = kEmpty, length = 0;
  const Input in = InputOf(cType, data, length);
  size_t offset =
      pieceOffset != nullptr && *pieceOffset > 0 ? static_cast<size_t>(*pieceOffset) : 0;
  p.isNull = false;
  size_t appended = 0;
  MessageId rc = 0;

  switch (p.valueType) {
    case TYPE_INTEGER:
    case TYPE_DOUBLE:
      if (IsRecordC(cType)) return ERR_NOTCONVERTABLE;
      return ToNumber(p, cType, in, o);
    case TYPE_CHAR:
      if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
        rc = AppendText(p, offset, cType, in, pieceOffset != nullptr, o, &appended);
      } else if (cType == SQL_C_BINARY) {
        return ERR_NOTSUPPORTED;
      } else {
        char text[kNumericTextSize];
        rc = FixedToText(cType, in.p, text, sizeof text);
        if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
        const size_t n = std::strlen(text);
        if (!Reserve(p, n + 1, 0)) return ERR_MEMALLOCFAIL;
        std::memcpy(p.buffer, text, n + 1);
        offset = 0;
        appended = n;
      }
      break;
    case TYPE_NUMERIC: {
      if (IsRecordC(cType) || cType == SQL_C_BINARY) return ERR_NOTCONVERTABLE;
      char text[kNumericTextSize];
      rc = ValueText(cType, in, text, sizeof text);
      char normal[kNumericTextSize];
      if (rc == 0 || rc == ERR_DATATRUNCATED)
        rc = NormaliseDecimal(text, p.precision, p.scale, normal, sizeof normal);
      if (rc == ERR_ASSIGNMENTERROR || rc == ERR_NOTANUMBER) {
        DescribeNotANumber(o, cType, in);
        return ERR_NOTANUMBER;
      }
      if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
      // Digits beyond the scale are cut, which is said.
      const bool cut = rc == ERR_DATATRUNCATED;
      const size_t n = std::strlen(normal);
      if (!Reserve(p, n + 1, 0)) return ERR_MEMALLOCFAIL;
      std::memcpy(p.buffer, normal, n + 1);
      offset = 0;
      appended = n;
      if (pieceOffset != nullptr) *pieceOffset = static_cast<SQLLEN>(offset + appended);
      return cut ? resources::ERR_FRACTIONTRUNCATED : 0;
    }
    case TYPE_DATE:
    case TYPE_TIME:
    case TYPE_TIMESTAMP:
      return ToRecord(p, cType, in, o);
    case TYPE_BINARY:
      rc = ToBinary(p, offset, cType, in, &appended);
      break;
    default:
      return ERR_NOTSUPPORTED;
  }
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  if (pieceOffset != nullptr) *pieceOffset = static_cast<SQLLEN>(offset + appended);
  return rc;
}

}  // namespace values
