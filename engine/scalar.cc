// The scalar functions: what each row of the function table computes from
// evaluated arguments. Results go into the caller's value cell and pool
// buffer and never pass the buffer's capacity.
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "engine/engine.h"

namespace engine {
namespace {

using namespace resources;
using values::Date;
using values::Time;
using values::Timestamp;

using resources::ERR_BADSCALARARG;
using resources::ERR_CONCATOVERFLOW;
using resources::ERR_NOTSUPPORTED;

using F = sql::FunctionId;

// Computes the SQL scalar functions. ComputeScalar checks a call against its row of the function
// table, gives NULL for a NULL argument, and calls the evaluator kEvaluators holds for the
// function id. Evaluators read Datum arguments and write through a ScalarResult: numbers and dates
// into the value cell, text and decimals as terminated text in the buffer, binary behind a 4-byte
// count. They return 0, an error, or ERR_DATATRUNCATED with the shortened result in place. Date
// arithmetic goes through Moment. The seed here outlives a call, is shared by every session
// without a lock, and means "not seeded yet" when 0.
int32_t g_randomSeed = 0;

// ---- Arguments ---------------------------------------------------------

std::string_view TextOf(const Datum& d) {
  // The null test keeps a string_view from being built on a null pointer with a nonzero length.
  // CHAR, NUMERIC and BINARY arguments all carry their bytes in text and length, so this serves
  // each of them.
  return d.text == nullptr ? std::string_view() : std::string_view(d.text, d.length);
}

// Reads an argument as a double, whichever form carries it. Dates, times and binary are refused.
// Callers treat every nonzero code as a failure, so a warning from the text conversion ends the
// function too.
MessageId NumberOf(const Datum& d, double* out) {
  switch (d.type) {
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      *out = d.value.number;
      return 0;
    case values::TYPE_NUMERIC:
      return DecimalToDouble(TextOf(d), out);
    case values::TYPE_CHAR:
      return values::CharToDouble(d.text, static_cast<ptrdiff_t>(d.length), false, -1.7E308,
                                  1.7E308, out);
    default:
      return ERR_BADSCALARARG;
  }
}

// The whole part of a double, clamped to +-9e18 (NaN is 0).
int64_t Whole(double v) {
  // NaN has to be caught first: both comparisons below are false for it, and casting it to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  // 9e18 lies below the int64_t maximum of about 9.22e18, so the cast is defined, and callers can
  // still subtract 1 or negate the result without overflow.
  if (v >= 9e18) return static_cast<int64_t>(9e18);
  if (v <= -9e18) return -static_cast<int64_t>(9e18);
  return static_cast<int64_t>(v);
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. On failure *out is not written,
// so callers must test the code before they use the number.
MessageId WholeOf(const Datum& d, int64_t* out) {
  double v = 0;
  MessageId rc = NumberOf(d, &v);
  if (rc != 0) return rc;
  *out = Whole(v);
  return 0;
}

// ---- Results -------------------------------------------------------------

void SetNull(const ScalarResult& r) {
  *r.isNull = 1;
  *r.value = sql::Value();
  // The buffer is emptied as well, so that a reader who looks there before testing isNull finds an
  // empty value and not the bytes of an earlier row.
  if (r.buffer != nullptr && r.capacity > 0) {
    if (r.type == values::TYPE_BINARY) {
      // Four zero bytes are the length count of an empty binary value.
      if (r.capacity >= 4) std::memset(r.buffer, 0, 4);
    } else {
      r.buffer[0] = '\0';
    }
  }
}

// Serves INTEGER and DOUBLE results alike, since both keep their value in the number member. The
// buffer is not touched.
void SetNumber(const ScalarResult& r, double v) {
  *r.isNull = 0;
  r.value->number = v;
}

// The most text bytes the result may hold.
size_t TextLimit(const ScalarResult& r) {
  if (r.buffer == nullptr || r.capacity == 0) return 0;
  // One byte is held back for the terminator. With capacity 11 and precision 20 the limit is 10;
  // with capacity 100 and precision 20 it is 20.
  size_t limit = r.capacity - 1;
  if (r.precision < limit) limit = r.precision;
  if (limit > kMaxScalarText) limit = kMaxScalarText;
  return limit;
}

// Appends text to the result buffer within its limit.
struct TextBuilder {
  // A reference, so the builder must not outlive the result it was made for. It is declared before
  // limit, and members are initialised in that order.
  const ScalarResult& r;
  size_t limit;
  // Bytes written so far. It stays at or below limit, which keeps the unsigned subtraction limit -
  // n in Add from wrapping around.
  size_t n = 0;
  // Set once any byte did not fit. The text that did fit is kept, and Finish turns the mark into a
  // warning.
  bool cut = false;

  explicit TextBuilder(const ScalarResult& result) : r(result), limit(TextLimit(result)) {}
  void Add(const char* s, size_t len) {
    size_t take = len;
    // Compared as a remainder and not as n + len, so that a huge len cannot overflow the sum.
    if (take > limit - n) {
      take = limit - n;
      cut = true;
    }
    // The test for zero keeps a null source or a null buffer (whose limit is 0) away from memmove.
    // memmove also allows the source to overlap the result buffer.
    if (take > 0) std::memmove(r.buffer + n, s, take);
    n += take;
  }
  void Add(std::string_view s) { Add(s.data(), s.size()); }
  void Put(char c) { Add(&c, 1); }
  // Spaces up to the precision (SQL_CHAR results).
  void Pad() {
    while (n < limit) r.buffer[n++] = ' ';
  }
  // Must be the last call on a builder: until then the text has no terminator and isNull is not
  // cleared. n is at most capacity - 1, so the terminator fits.
  MessageId Finish() {
    *r.isNull = 0;
    if (r.buffer != nullptr && r.capacity > 0) r.buffer[n] = '\0';
    return cut ? ERR_DATATRUNCATED : 0;
  }
};

// Copies by length and not up to a NUL, so embedded zero bytes survive. Text beyond the limit is
// cut, with ERR_DATATRUNCATED returned.
MessageId SetText(const ScalarResult& r, std::string_view s) {
  TextBuilder b(r);
  b.Add(s);
  return b.Finish();
}

// Writes a decimal text in the result's precision and scale. Lost fraction digits are only a
// warning: the value is still completed and the code handed on, so each caller decides whether it
// matters.
MessageId SetDecimal(const ScalarResult& r, std::string_view s) {
  if (r.buffer == nullptr || r.capacity == 0) return ERR_INTERNAL;
  MessageId rc = FormatDecimal(s.data(), s.size(), r.buffer, r.capacity,
                               static_cast<int>(r.precision), r.scale);
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  // Bounds the strlen below, whatever FormatDecimal left in the last byte.
  r.buffer[r.capacity - 1] = '\0';
  // A value below 1 is written with its "0": 0.50, not .50.
  const char sep = values::DecimalSeparator();
  // Index of the first character after a minus sign, so that -.50 becomes -0.50 and not 0-.50.
  const size_t at = r.buffer[0] == '-' ? 1 : 0;
  const size_t n = std::strlen(r.buffer);
  // The extra digit needs one more byte besides the terminator. Where the buffer has no room the
  // text keeps its short form, since both spell the same value.
  if (r.buffer[at] == sep && n + 1 < r.capacity) {
    // The count n - at + 1 takes the terminator along with the digits.
    std::memmove(r.buffer + at + 1, r.buffer + at, n - at + 1);
    r.buffer[at] = '0';
  }
  *r.isNull = 0;
  return rc;
}

// A double as a decimal text of the result.
MessageId SetDecimalFromDouble(const ScalarResult& r, double v) {
  // Infinity and NaN have no decimal digits to write.
  if (!std::isfinite(v)) return ERR_OUTOFRANGE;
  char text[400];
  values::DoubleToChar(v, false, text, sizeof text);
  return SetDecimal(r, text);
}

// Layout of a binary result: a 4-byte count in native byte order, then the bytes. With pad the
// value is filled with zeros to its full length, as a fixed-length BINARY needs.
MessageId SetBinary(const ScalarResult& r, const void* bytes, size_t n, bool pad) {
  if (r.buffer == nullptr || r.capacity < 4) return ERR_INTERNAL;
  size_t limit = r.capacity - 4;
  if (r.precision < limit) limit = r.precision;
  bool cut = false;
  if (n > limit) {
    n = limit;
    cut = true;
  }
  if (n > 0) std::memmove(r.buffer + 4, bytes, n);
  if (pad) {
    // The count then covers the padding. Three bytes into a BINARY of precision 5 with capacity 9:
    // limit is 5, two zeros are added, and the count stored is 5.
    std::memset(r.buffer + 4 + n, 0, limit - n);
    n = limit;
  }
  const uint32_t count = static_cast<uint32_t>(n);
  // memcpy and not an assignment, because the buffer need not be aligned for a uint32_t.
  std::memcpy(r.buffer, &count, 4);
  *r.isNull = 0;
  return cut ? ERR_DATATRUNCATED : 0;
}

// ---- Dates -----------------------------------------------------------------

bool DateFieldsValid(int64_t y) { return y >= 1 && y <= 9999; }

// The fields of a `part` value (TYPE_DATE or TYPE_TIME), of a TIMESTAMP, or
// of a text read as a `part` or else as a timestamp. The fields that the
// part lacks are 0.
MessageId FieldsOf(const Datum& d, values::ValueType part, Timestamp* out) {
  *out = Timestamp{};
  const bool date = part == values::TYPE_DATE;
  Date day{};
  Time time{};
  // A timestamp is copied whole, whichever part was asked for, so here the fields outside the part
  // may be nonzero. Callers read only those of their part.
  if (d.type == values::TYPE_TIMESTAMP) {
    *out = d.value.timestamp;
    return 0;
  }
  if (d.type == values::TYPE_CHAR) {
    const ptrdiff_t n = static_cast<ptrdiff_t>(d.length);
    const MessageId rc =
        date ? values::CharToDate(d.text, n, &day) : values::CharToTime(d.text, n, &time);
    // A text that is no plain date or time may still be a timestamp. If that fails too, the code
    // of the first attempt is returned, since it speaks of the part the function wanted.
    if (rc != 0) return values::CharToTimestamp(d.text, n, out) == 0 ? 0 : rc;
  } else if (d.type == part) {
    if (date) {
      day = d.value.date;
    } else {
      time = d.value.time;
    }
  } else {
    return ERR_BADSCALARARG;
  }
  if (date) {
    out->year = day.year;
    out->month = day.month;
    out->day = day.day;
  } else {
    out->hour = time.hour;
    out->minute = time.minute;
    out->second = time.second;
  }
  return 0;
}

// A point in time as seconds since 1970-01-01 00:00:00, and its fields.
struct Moment {
  // The fields below are derived from this count by Normalise, so the two agree as long as a
  // Moment is changed only by making a new one.
  int64_t seconds = 0;
  int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Splits seconds into day and time of day and fills every field. This is the one place where the
// calendar range is enforced: a result outside the years 1 to 9999 is refused.
MessageId Normalise(int64_t seconds, Moment* m) {
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // C++ division truncates toward zero, so times before 1970 leave a negative rest. For -1 second:
  // days 0 and rest -1 become rest 86399 and day -1, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilFromDays(days, &m->year, &m->month, &m->day);
  if (!DateFieldsValid(m->year)) return ERR_NOTCONVERTABLE;
  m->seconds = seconds;
  m->hour = static_cast<unsigned>(rest / 3600);
  m->minute = static_cast<unsigned>(rest / 60 % 60);
  m->second = static_cast<unsigned>(rest % 60);
  return 0;
}

// Builds a Moment from fields by way of the second count. The month may lie outside 1 to 12, as
// Timestampadd passes it when it adds months.
MessageId MomentOf(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, Moment* m) {
  // Keeps the product with 86400 far inside int64_t: 100000 years are about 3.2e12 seconds. The
  // true calendar limit is tested afterwards in Normalise.
  if (y < -100000 || y > 100000) return ERR_NOTCONVERTABLE;
  return Normalise(DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s, m);
}

// The timestamp conversion: text, a date at midnight, a time today, or a
// timestamp without its fraction.
MessageId MomentOfDatum(const Datum& d, Moment* m) {
  Timestamp ts{};
  switch (d.type) {
    case values::TYPE_TIMESTAMP:
      ts = d.value.timestamp;
      break;
    case values::TYPE_DATE:
      ts = Timestamp{d.value.date.year, d.value.date.month, d.value.date.day, 0, 0, 0, 0};
      break;
    case values::TYPE_TIME: {
      // A bare time takes its date from the clock, so the same argument gives another moment
      // tomorrow.
      const Timestamp now = LocalNow();
      ts = Timestamp{
          now.year, now.month, now.day, d.value.time.hour, d.value.time.minute, d.value.time.second,
          0};
      break;
    }
    case values::TYPE_CHAR: {
      const ptrdiff_t n = static_cast<ptrdiff_t>(d.length);
      MessageId rc = values::CharToTimestamp(d.text, n, &ts);
      // The forms are tried from the fullest down: timestamp, then date, then time. The order
      // decides what a text that more than one converter accepts will mean.
      if (rc != 0) {
        Date date;
        Time time;
        const MessageId asDate = values::CharToDate(d.text, n, &date);
        // Once the date has been read, asTime is just set to 0 and time stays unread. The branch
        // on asDate must therefore come first below.
        const MessageId asTime = asDate == 0 ? asDate : values::CharToTime(d.text, n, &time);
        if (asDate == 0) {
          ts = Timestamp{date.year, date.month, date.day, 0, 0, 0, 0};
        } else if (asTime == 0) {
          const Timestamp now = LocalNow();
          ts = Timestamp{now.year, now.month, now.day, time.hour, time.minute, time.second, 0};
        } else {
          // A date or time of the right shape that does not exist says so.
          if (asDate == ERR_INVALIDDATETIME || asTime == ERR_INVALIDDATETIME)
            return ERR_INVALIDDATETIME;
          // For a text of no known shape, the timestamp conversion's own code is the one reported.
          return rc;
        }
      }
      break;
    }
    default:
      return ERR_BADSCALARARG;
  }
  // The fraction is not passed on, so a Moment counts whole seconds. Going through MomentOf also
  // applies the calendar range to values that came in as ready dates.
  return MomentOf(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, m);
}

// The calendar conversion of DAYNAME, DAYOFWEEK, DAYOFYEAR and WEEK: the
// weekday (0 Sunday) and the 0-based day of the year.
MessageId CalendarOf(const Datum& d, int* weekday, int* yearDay) {
  // A TIME has no weekday and is refused here, along with numbers and binary.
  if (d.type != values::TYPE_CHAR && d.type != values::TYPE_DATE &&
      d.type != values::TYPE_TIMESTAMP)
    return ERR_BADSCALARARG;
  Timestamp date;
  MessageId rc = FieldsOf(d, values::TYPE_DATE, &date);
  if (rc != 0) return rc;
  Moment m;
  rc = MomentOf(date.year, date.month, date.day, 0, 0, 0, &m);
  if (rc != 0) return rc;
  // Day 0 is a Thursday: (0 + 11) % 7 = 4. The inner remainder lies between -6 and 6, so adding 11
  // keeps the sum positive for dates before 1970: day -1 gives (-1 + 11) % 7 = 3, a Wednesday.
  const int64_t days = DaysFromCivil(m.year, m.month, m.day);
  *weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  *yearDay = static_cast<int>(days - DaysFromCivil(m.year, 1, 1));
  return 0;
}

// The narrowing casts lose nothing because Normalise lets only the years 1 to 9999 into a Moment.
// The fraction is written as 0.
void SetTimestamp(const ScalarResult& r, const Moment& m) {
  *r.isNull = 0;
  r.value->timestamp = Timestamp{static_cast<int16_t>(m.year),
                                 static_cast<uint16_t>(m.month),
                                 static_cast<uint16_t>(m.day),
                                 static_cast<uint16_t>(m.hour),
                                 static_cast<uint16_t>(m.minute),
                                 static_cast<uint16_t>(m.second),
                                 0};
}

// An absent catalogue line becomes an empty text, since callers turn the pointer into a
// string_view, which must not be built from null.
const char* CatalogueText(MessageId id) {
  const char* line = CatalogueLine(id);
  return line == nullptr ? "" : line;
}

// ---- Calls ------------------------------------------------------------------

// One call of a scalar function as its evaluator sees it: the function (for
// the bodies that serve several), the interval code and EXTRACT field the
// resolver took out of the argument list, the evaluated arguments (never
// NULL, but for IFNULL), the session and where the result goes.
struct Call {
  F fn;
  uint16_t interval;
  uint8_t field;
  const Datum* a;
  int count;
  // References to the caller's objects: a Call is valid only while ComputeScalar is running.
  const SessionInfo& session;
  const ScalarResult& r;
  // Filled only for entries marked First::kNumber and 0 for all others, so an evaluator that reads
  // it must be registered that way.
  double x;                // argument 1 as a double, where the entry asks for it
  double (*math)(double);  // the function OfDouble computes
};

using Evaluator = MessageId (*)(const Call& c);

// ---- Strings ---------------------------------------------------------------

// The phonetic code: the first letter kept, then the code letter of each
// character that differs from the one before; at most 30 characters.
size_t Soundex(std::string_view s, char* out) {
  // One code per letter A to Z, indexed by the letter's distance from A. Its length must stay at
  // 26.
  static constexpr char kCodes[] = "ABCDABCAACCLMMABCRCDABACAC";
  size_t n = 0;
  char current = 0;
  // Stopping at 30 leaves room for the terminator in the 32-byte buffers the callers pass.
  for (size_t i = 0; i < s.size() && n < 30; ++i) {
    const unsigned char c = UpperByte(static_cast<unsigned char>(s[i]));
    const bool letter = c >= 'A' && c <= 'Z';
    const char code = letter ? kCodes[c - 'A'] : 'A';
    // The kept first letter also sets current, so a following letter with the same code adds
    // nothing: Anna gives AMA. A first character that is no letter falls through and is written as
    // its code.
    if (i == 0 && letter) {
      out[n++] = static_cast<char>(c);
      current = code;
      continue;
    }
    if (code != current) {
      out[n++] = code;
      current = code;
    }
  }
  out[n] = '\0';
  return n;
}

// Byte position (0-based) of the first case-insensitive occurrence of t in s
// at or after `from`, or npos.
size_t FindFolded(std::string_view s, std::string_view t, size_t from) {
  // An empty pattern matches at the starting position itself, as long as that lies within the text
  // or just at its end.
  if (t.empty()) return from <= s.size() ? from : std::string_view::npos;
  if (t.size() > s.size()) return std::string_view::npos;
  for (size_t i = from; i + t.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < t.size() && UpperByte(static_cast<unsigned char>(s[i + k])) ==
                               UpperByte(static_cast<unsigned char>(t[k])))
      ++k;
    if (k == t.size()) return i;
  }
  return std::string_view::npos;
}

MessageId Ascii(const Call& c) {
  const std::string_view s = TextOf(c.a[0]);
  // The cast to unsigned keeps bytes above 127 from coming out negative. An empty text gives 0.
  SetNumber(c.r, s.empty() ? 0.0 : static_cast<unsigned char>(s[0]));
  return 0;
}

MessageId BitLength(const Call& c) {
  SetNumber(c.r, static_cast<double>(TextOf(c.a[0]).size()) * 8);
  return 0;
}

// CHAR_LENGTH, CHARACTER_LENGTH and OCTET_LENGTH: the bytes of the text.
MessageId OctetLength(const Call& c) {
  SetNumber(c.r, static_cast<double>(TextOf(c.a[0]).size()));
  return 0;
}

// LENGTH: the bytes without the trailing spaces.
MessageId Length(const Call& c) {
  // Only the count shrinks, the argument itself is not changed. "ab" followed by two spaces gives
  // 2, and a text of nothing but spaces gives 0.
  const std::string_view s = TextOf(c.a[0]);
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  SetNumber(c.r, static_cast<double>(n));
  return 0;
}

MessageId Char(const Call& c) {
  int64_t code;
  MessageId rc = WholeOf(c.a[0], &code);
  if (rc != 0) return rc;
  // A code outside the 256 of a character set names no character.
  if (code < 0 || code > 255) {
    SetNull(c.r);
    return 0;
  }
  const char ch = static_cast<char>(code);
  // The length is stated because code 0 is a valid byte, which a search for a terminator would
  // take for an empty text.
  return SetText(c.r, std::string_view(&ch, 1));
}

MessageId Concat(const Call& c) {
  const std::string_view s = TextOf(c.a[0]), t = TextOf(c.a[1]);
  // Unlike the other text functions, an overlong result is an error and not a cut text. The test
  // comes before the first Add, so nothing is written in that case.
  if (s.size() + t.size() > c.r.precision || s.size() + t.size() > TextLimit(c.r))
    return ERR_CONCATOVERFLOW;
  TextBuilder b(c.r);
  b.Add(s);
  b.Add(t);
  return b.Finish();
}

// Gives a signed number that orders the two phonetic codes, 0 when they are equal. The first four
// characters weigh by position, and the remainder only decides the last digit.
MessageId Difference(const Call& c) {
  char c1[32], c2[32];
  const size_t n1 = Soundex(TextOf(c.a[0]), c1), n2 = Soundex(TextOf(c.a[1]), c2);
  double v = 0;
  for (size_t k = 0; k < 4; ++k) {
    const int x = k < n1 ? static_cast<unsigned char>(c1[k]) : 0;
    const int y = k < n2 ? static_cast<unsigned char>(c2[k]) : 0;
    // Each step moves the earlier differences up by a factor of 100. Codes that differ by -1 in
    // the second character only: 0, -1, -100, -10000, and after the final factor of 10 the value
    // is -100000. A missing character counts as 0.
    v = v * (k == 0 ? 1 : 100) + (x - y);
  }
  v *= 10;
  const Collation linguistic;
  // For a code shorter than four characters the pointer is held at its terminator and the length
  // is 0, so nothing past the code is read.
  const int rest = CompareText(linguistic, c1 + (n1 > 4 ? 4 : n1), n1 > 4 ? n1 - 4 : 0,
                               c2 + (n2 > 4 ? 4 : n2), n2 > 4 ? n2 - 4 : 0);
  SetNumber(c.r, v + ((rest > 0) - (rest < 0)));
  return 0;
}

MessageId Insert(const Call& c) {
  const std::string_view s = TextOf(c.a[0]);
  int64_t start, n;
  MessageId rc = WholeOf(c.a[1], &start);
  if (rc == 0) rc = WholeOf(c.a[2], &n);
  if (rc != 0) return rc;
  const std::string_view t = TextOf(c.a[3]);
  // The start must name an existing byte, so an empty first argument is refused for every start,
  // and text cannot be appended behind the last byte.
  if (start < 1 || start > static_cast<int64_t>(s.size()) || n < 0) return ERR_BADSCALARARG;
  const size_t head = static_cast<size_t>(start - 1);
  // The deleted length is held to what remains after the head. For ('abcdef', 3, 2, 'XY1') head is
  // 2 and cut is 2, and the result is abXY1ef.
  const size_t cut = static_cast<size_t>(n) > s.size() - head ? s.size() - head : n;
  // Measured before anything is written, so an overlong result is an error here and not a cut
  // text.
  if (head + t.size() + (s.size() - head - cut) > kMaxScalarText) return ERR_BADSCALARARG;
  TextBuilder b(c.r);
  b.Add(s.substr(0, head));
  b.Add(t);
  b.Add(s.substr(head + cut));
  return b.Finish();
}

// LCASE and UCASE.
MessageId ChangeCase(const Call& c) {
  // Works byte by byte through the case tables, so the result has exactly the length of the
  // argument.
  const bool lower = c.fn == F::kLcase;
  TextBuilder b(c.r);
  for (char ch : TextOf(c.a[0])) {
    const unsigned char u = static_cast<unsigned char>(ch);
    b.Put(static_cast<char>(lower ? LowerByte(u) : UpperByte(u)));
  }
  return b.Finish();
}

// LEFT and RIGHT.
MessageId Side(const Call& c) {
  const std::string_view s = TextOf(c.a[0]);
  int64_t n;
  MessageId rc = WholeOf(c.a[1], &n);
  if (rc != 0) return rc;
  if (n < 0) return ERR_BADSCALARARG;
  // A count beyond the text takes all of it: RIGHT('abc', 5) is abc. The comparison is made in 64
  // bits, before the narrowing to size_t.
  const size_t take = static_cast<uint64_t>(n) < s.size() ? static_cast<size_t>(n) : s.size();
  return SetText(c.r, c.fn == F::kLeft ? s.substr(0, take) : s.substr(s.size() - take));
}

// TRIM of one character: off the start (mode 1), the end (2) or both (3).
MessageId TrimCharacter(const Call& c) {
  const std::string_view s = TextOf(c.a[0]), what = TextOf(c.a[1]);
  int64_t mode = 0;
  MessageId rc = WholeOf(c.a[2], &mode);
  if (rc != 0) return rc;
  // The mode is tested as two bits below, 1 for the start and 2 for the end, so 3 does both.
  // Exactly one trim byte is accepted.
  if (what.size() != 1 || mode < 1 || mode > 3) return ERR_BADSCALARARG;
  size_t b = 0, e = s.size();
  if ((mode & 1) != 0) {
    while (b < e && s[b] == what[0]) ++b;
  }
  // The start has moved already. The test e > b keeps the two ends from crossing when the whole
  // text consists of the trim character, which leaves an empty result.
  if ((mode & 2) != 0) {
    while (e > b && s[e - 1] == what[0]) --e;
  }
  return SetText(c.r, s.substr(b, e - b));
}

// LTRIM and RTRIM.
MessageId Trim(const Call& c) {
  // Only the space character is removed. Tabs and other white space stay.
  const std::string_view s = TextOf(c.a[0]);
  size_t b = 0, e = s.size();
  if (c.fn == F::kLtrim) {
    while (b < e && s[b] == ' ') ++b;
  } else {
    while (e > b && s[e - 1] == ' ') --e;
  }
  return SetText(c.r, s.substr(b, e - b));
}

// LOCATE(t, s [, start]) and POSITION(t, s): t is searched for in s.
MessageId Locate(const Call& c) {
  const std::string_view in = TextOf(c.a[1]);
  size_t from = 0;
  if (c.count == 3) {
    int64_t start;
    MessageId rc = WholeOf(c.a[2], &start);
    if (rc != 0) return rc;
    if (start < 1) return ERR_BADSCALARARG;
    // A start past the end is "not found" and no error. It is answered before the search, so that
    // holds for an empty pattern too.
    if (start > static_cast<int64_t>(in.size())) {
      SetNumber(c.r, 0);
      return 0;
    }
    from = static_cast<size_t>(start - 1);
  }
  const size_t at = FindFolded(in, TextOf(c.a[0]), from);
  // Back to 1-based positions, with 0 for no match. LOCATE('B', 'abcb', 3) searches from index 2,
  // finds index 3 and gives 4.
  SetNumber(c.r, at == std::string_view::npos ? 0.0 : static_cast<double>(at + 1));
  return 0;
}

MessageId Repeat(const Call& c) {
  const std::string_view s = TextOf(c.a[0]);
  int64_t n;
  MessageId rc = WholeOf(c.a[1], &n);
  if (rc != 0) return rc;
  if (n < 0) return ERR_BADSCALARARG;
  // Dividing the limit avoids the overflow that n * s.size() could have. The test for an empty
  // text also guards the division by zero.
  if (!s.empty() && static_cast<uint64_t>(n) > kMaxScalarText / s.size()) return ERR_BADSCALARARG;
  TextBuilder b(c.r);
  // An empty text skips the loop altogether; without that test a huge count would spin through as
  // many useless steps.
  for (int64_t k = 0; k < n && !s.empty(); ++k) b.Add(s);
  return b.Finish();
}

MessageId Replace(const Call& c) {
  const std::string_view s = TextOf(c.a[0]), t = TextOf(c.a[1]), with = TextOf(c.a[2]);
  // An empty pattern would match at every position without moving on, and the loops below would
  // not end.
  if (t.empty()) return ERR_BADSCALARARG;
  // This comparison respects case while the search does not, so REPLACE('Abc', 'a', 'a') returns
  // Abc unchanged and not abc.
  if (t == with) return SetText(c.r, s);
  // One pass from left to right: each occurrence found (ignoring case)
  // is replaced, and the search goes on after it.
  size_t total = 0;
  // The first pass only measures, so a result over the limit fails with the buffer untouched. It
  // must step exactly as the writing pass below does.
  for (size_t at = 0;;) {
    const size_t hit = FindFolded(s, t, at);
    if (hit == std::string_view::npos) {
      total += s.size() - at;
      break;
    }
    total += hit - at + with.size();
    // Going on behind the match keeps matches from overlapping: replacing aa by b in aAa hits at
    // 0, continues at 2 and gives ba.
    at = hit + t.size();
  }
  if (total > kMaxScalarText) return ERR_BADSCALARARG;
  TextBuilder b(c.r);
  for (size_t at = 0;;) {
    const size_t hit = FindFolded(s, t, at);
    if (hit == std::string_view::npos) {
      b.Add(s.substr(at));
      break;
    }
    b.Add(s.substr(at, hit - at));
    b.Add(with);
    at = hit + t.size();
  }
  return b.Finish();
}

MessageId SoundexOf(const Call& c) {
  // 32 bytes hold the 30 characters Soundex writes at most, and its terminator.
  char code[32];
  const size_t n = Soundex(TextOf(c.a[0]), code);
  return SetText(c.r, std::string_view(code, n));
}

MessageId Space(const Call& c) {
  int64_t n;
  MessageId rc = WholeOf(c.a[0], &n);
  if (rc != 0) return rc;
  // Tested before the loop, which also bounds the number of steps.
  if (n < 0 || n > static_cast<int64_t>(kMaxScalarText)) return ERR_BADSCALARARG;
  TextBuilder b(c.r);
  for (int64_t k = 0; k < n; ++k) b.Put(' ');
  return b.Finish();
}

MessageId Substring(const Call& c) {
  const std::string_view s = TextOf(c.a[0]);
  int64_t start, n;
  MessageId rc = WholeOf(c.a[1], &start);
  if (rc == 0) rc = WholeOf(c.a[2], &n);
  if (rc != 0) return rc;
  if (start < 1 || n < 0) return ERR_BADSCALARARG;
  // substr throws for a position beyond the end, so such a start is answered here with an empty
  // text. A length that reaches past the end needs no test, as substr shortens it.
  if (start > static_cast<int64_t>(s.size())) return SetText(c.r, std::string_view());
  return SetText(c.r, s.substr(static_cast<size_t>(start - 1), static_cast<size_t>(n)));
}

// ---- Numbers ---------------------------------------------------------------

// x rounded half up (ROUND) or truncated toward zero (TRUNCATE) to n
// fraction digits, exactly, for a decimal text.
MessageId RoundDecimal(std::string_view x, int64_t n, bool round, const ScalarResult& r) {
  char work[kMaxDecimalDigits + 8];
  char half[kMaxDecimalDigits + 8];
  const char sep = values::DecimalSeparator();
  // Bounds n before it sizes the loops that fill half and unit, which keeps both inside their
  // arrays.
  if (n > kMaxDecimalDigits / 2) n = kMaxDecimalDigits / 2;
  std::string_view value = x;
  if (round) {
    size_t k = 0;
    // Builds half a unit of the last digit kept: for n = 2 the text 0.005. Adding it first turns
    // rounding into dropping digits.
    half[k++] = '0';
    half[k++] = sep;
    for (int64_t z = 0; z < n; ++z) half[k++] = '0';
    half[k++] = '5';
    // Exact: as many fraction digits as x or the half has.
    const size_t at = x.find(sep);
    // The sum gets the larger of n + 1 digits and the digits x already has, so the addition itself
    // cannot lose any: 2.34567 with n = 2 is added with 5 digits.
    int64_t digits = n + 1;
    if (at != std::string_view::npos && static_cast<int64_t>(x.size() - at - 1) > digits)
      digits = static_cast<int64_t>(x.size() - at - 1);
    if (digits > kMaxDecimalDigits / 2) return ERR_OUTOFRANGE;
    MessageId rc = DecimalArithmetic(sql::OP_PLUS, x, std::string_view(half, k), work, sizeof work,
                                     kMaxDecimalDigits, static_cast<int>(digits));
    // The scale was chosen so that the sum is exact. A truncation here means that assumption
    // broke, so it becomes an internal error and not a warning.
    if (rc != 0) return rc == ERR_DATATRUNCATED ? ERR_INTERNAL : rc;
    value = work;
  }
  // Truncate toward zero to n digits; rounding then floors a negative value.
  char cut[kMaxDecimalDigits + 8];
  MessageId rc = FormatDecimal(value.data(), value.size(), cut, sizeof cut, kMaxDecimalDigits,
                               static_cast<int>(n));
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  // Dropping digits moves a negative value up, while rounding half up needs the floor. -2.347 with
  // n = 2: adding 0.005 gives -2.342, cut to -2.34, and one unit less gives -2.35. A cut that lost
  // nothing needs no step.
  if (round && rc == ERR_DATATRUNCATED && DecimalCompare(value, "") < 0) {
    char unit[kMaxDecimalDigits + 8];
    size_t k = 0;
    // One unit of the last digit kept: 0.01 for n = 2, and plain 1 for n = 0, which has no
    // separator.
    if (n > 0) {
      unit[k++] = '0';
      unit[k++] = sep;
      for (int64_t z = 1; z < n; ++z) unit[k++] = '0';
    }
    unit[k++] = '1';
    char lower[kMaxDecimalDigits + 8];
    rc = DecimalArithmetic(sql::OP_MINUS, cut, std::string_view(unit, k), lower, sizeof lower,
                           kMaxDecimalDigits, static_cast<int>(n));
    if (rc != 0) return rc;
    return SetDecimal(r, lower);
  }
  return SetDecimal(r, cut);
}

// Argument 1 is NUMERIC: its exact text is worked on, not its double.
bool Exact(const Call& c) { return c.a[0].type == values::TYPE_NUMERIC; }

// ACOS, ASIN, ATAN, COS, DEGREES, EXP, LOG, LOG10, RADIANS, SIN, SQRT and
// TAN: the call's function of argument 1 as a double.
MessageId OfDouble(const Call& c) {
  // Both operands come from ComputeScalar: x was read because these entries ask for a number, and
  // math is the lambda of the function's own table entry.
  SetNumber(c.r, c.math(c.x));
  return 0;
}

MessageId Pi(const Call& c) {
  SetNumber(c.r, 3.141592653589793);
  return 0;
}

MessageId Abs(const Call& c) {
  // The sign is taken off the text, so digits beyond the precision of a double survive.
  if (Exact(c)) {
    std::string_view s = TextOf(c.a[0]);
    while (!s.empty() && s[0] == ' ') s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') s.remove_prefix(1);
    return SetDecimal(c.r, s);
  }
  SetNumber(c.r, std::fabs(c.x));
  return 0;
}

// CEILING and FLOOR.
MessageId CeilingOrFloor(const Call& c) {
  const bool ceiling = c.fn == F::kCeiling;
  if (!Exact(c)) {
    // An integer is already whole and passes unchanged.
    if (c.a[0].type == values::TYPE_INTEGER) {
      SetNumber(c.r, c.x);
    } else {
      SetNumber(c.r, ceiling ? std::ceil(c.x) : std::floor(c.x));
    }
    return 0;
  }
  const std::string_view s = TextOf(c.a[0]);
  char whole[kMaxDecimalDigits + 8];
  MessageId rc = FormatDecimal(s.data(), s.size(), whole, sizeof whole, kMaxDecimalDigits, 0);
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  const int sign = DecimalCompare(s, "");
  // The cut went toward zero, which is already right on one side of it. CEILING(2.1) is cut to 2
  // and moves to 3, FLOOR(-2.1) is cut to -2 and moves to -3, but CEILING(-2.1) stays -2. When no
  // digit was lost the value was whole.
  if (rc == ERR_DATATRUNCATED && ((ceiling && sign > 0) || (!ceiling && sign < 0))) {
    char moved[kMaxDecimalDigits + 8];
    rc = DecimalArithmetic(ceiling ? sql::OP_PLUS : sql::OP_MINUS, whole, "1", moved, sizeof moved,
                           kMaxDecimalDigits, 0);
    if (rc != 0) return rc;
    return SetDecimal(c.r, moved);
  }
  return SetDecimal(c.r, whole);
}

MessageId Atan2(const Call& c) {
  double y = 0;
  MessageId rc = NumberOf(c.a[1], &y);
  if (rc != 0) return rc;
  // Despite the local name, y is the second SQL argument. The first one goes in as the ordinate
  // that std::atan2 expects first.
  SetNumber(c.r, std::atan2(c.x, y));
  return 0;
}

MessageId Cot(const Call& c) {
  const double t = std::tan(c.x);
  // The cotangent is undefined where the tangent is 0, as in COT(0).
  if (t == 0.0) return ERR_ZERODIVIDE;
  SetNumber(c.r, 1.0 / t);
  return 0;
}

MessageId Mod(const Call& c) {
  double y = 0;
  MessageId rc = NumberOf(c.a[1], &y);
  if (rc != 0) return rc;
  // Both operands lose their fraction, so the divisor can become 0 without being 0: MOD(7, 0.5) is
  // a division by zero too.
  const int64_t d = Whole(y);
  if (y == 0.0 || d == 0) return ERR_ZERODIVIDE;
  // The result takes the sign of the first operand: MOD(-7, 3) is -1. Whole clamps to 9e18, so the
  // one overflowing case, the smallest int64_t divided by -1, cannot arise.
  SetNumber(c.r, static_cast<double>(Whole(c.x) % d));
  return 0;
}

MessageId Power(const Call& c) {
  int64_t n;
  // The exponent loses its fraction: POWER(2, 2.9) is 4.
  MessageId rc = WholeOf(c.a[1], &n);
  if (rc != 0) return rc;
  SetNumber(c.r, std::pow(c.x, static_cast<double>(n)));
  return 0;
}

// Each call derives a fraction from the seed and stores a new seed made of that fraction, so one
// seed gives one repeatable sequence. Sessions draw from the same sequence.
MessageId Rand(const Call& c) {
  if (c.count == 1) {
    double seed = 0;
    MessageId rc = NumberOf(c.a[0], &seed);
    if (rc != 0) return rc;
    const int64_t s = Whole(seed);
    // A seed whose whole part is 0 leaves the current sequence running, since 0 is the mark for
    // "not seeded".
    if (s != 0) g_randomSeed = static_cast<int32_t>(static_cast<uint32_t>(s));
  }
  if (g_randomSeed == 0) g_randomSeed = static_cast<int32_t>(time(nullptr));
  const int64_t s = g_randomSeed;
  // Brings each shifted seed into 1 to 30000, which is below all three moduli. The seed is widened
  // to 64 bits first, so the negation cannot overflow even for the smallest int32_t.
  auto start = [](int64_t v) { return (v < 0 ? -v : v) % 30000 + 1; };
  const int64_t x1 = 171 * start(s + 4) % 30269;
  const int64_t x2 = 172 * start(s + 10014) % 30307;
  const int64_t x3 = 170 * start(s + 3017) % 30323;
  const double sum = static_cast<double>(x3) / 30323.0 + static_cast<double>(x1) / 30269.0 +
                     static_cast<double>(x2) / 30307.0;
  // Keeps the fraction of the sum, so the result is at least 0 and below 1.
  const double v = sum - std::floor(sum);
  // v * 2^32 can exceed an int32_t, so it goes through int64_t and uint32_t, which keeps all 32
  // bits and lets the seed become negative.
  int32_t next =
      static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(v * 4294967296.0)));
  // A stored 0 would make the next call take its seed from the clock and break the sequence.
  if (next == 0) next = static_cast<int32_t>(x1 + x2 + x3);
  g_randomSeed = next;
  SetNumber(c.r, v);
  return 0;
}

// ROUND and TRUNCATE.
MessageId RoundOrTruncate(const Call& c) {
  int64_t n;
  MessageId rc = WholeOf(c.a[1], &n);
  if (rc != 0) return rc;
  const bool round = c.fn == F::kRound;
  // Only digits after the separator are handled in exact arithmetic. A negative n, which rounds to
  // tens or hundreds, goes through the double below even for a NUMERIC.
  if (Exact(c) && n >= 0) return RoundDecimal(TextOf(c.a[0]), n, round, c.r);
  // Beyond 400 nothing changes any more: 10^400 is already infinite and 10^-400 already 0 in a
  // double, and those two cases are handled below.
  if (n > 400) n = 400;
  if (n < -400) n = -400;
  const double p = std::pow(10.0, static_cast<double>(n));
  double v;
  if (!std::isfinite(p) || !std::isfinite(c.x * p)) {
    v = c.x;  // so many digits that the double keeps every one
  } else if (p == 0.0) {
    v = 0.0;  // every digit dropped
  } else if (round) {
    // Halves go up, also below zero: ROUND(-2.5, 0) is -2. With n = -2, 1234 becomes 12.34, then
    // 12, then 1200.
    v = std::floor(c.x * p + 0.5) / p;
  } else {
    // floor goes down, so a negative value with a fraction is one too low and is moved back: -2.7
    // gives -3 and then -2.
    double t = std::floor(c.x * p);
    if (t < 0 && t != c.x * p) t += 1;
    v = t / p;
  }
  // A NUMERIC argument has a NUMERIC result, which must be written as text into the buffer and not
  // into the number cell.
  if (Exact(c)) return SetDecimalFromDouble(c.r, v);
  SetNumber(c.r, v);
  return 0;
}

MessageId Sign(const Call& c) {
  if (Exact(c)) {
    const int sign = DecimalCompare(TextOf(c.a[0]), "");
    SetNumber(c.r, (sign > 0) - (sign < 0));
  } else {
    SetNumber(c.r, (c.x > 0) - (c.x < 0));
  }
  return 0;
}

// ---- Dates and times ---------------------------------------------------

// CURDATE and CURRENT_DATE.
MessageId CurrentDate(const Call& c) {
  // The clock is read once, so the three fields belong to the same day even around midnight.
  const Timestamp now = LocalNow();
  *c.r.isNull = 0;
  c.r.value->date = Date{now.year, now.month, now.day};
  return 0;
}

// CURTIME and CURRENT_TIME.
MessageId CurrentTime(const Call& c) {
  const Timestamp now = LocalNow();
  *c.r.isNull = 0;
  c.r.value->time = Time{now.hour, now.minute, now.second};
  return 0;
}

// NOW and CURRENT_TIMESTAMP.
MessageId Now(const Call& c) {
  *c.r.isNull = 0;
  c.r.value->timestamp = LocalNow();
  return 0;
}

// DAYOFMONTH, MONTH, YEAR and QUARTER.
MessageId DateField(const Call& c) {
  Timestamp d;
  MessageId rc = FieldsOf(c.a[0], values::TYPE_DATE, &d);
  if (rc != 0) return rc;
  // The last branch is the quarter: month 5 gives (5 - 1) / 3 + 1 = 2.
  const double v = c.fn == F::kDayofmonth ? d.day
                   : c.fn == F::kMonth    ? d.month
                   : c.fn == F::kYear     ? d.year
                                          : (d.month - 1) / 3 + 1;
  SetNumber(c.r, v);
  return 0;
}

MessageId Monthname(const Call& c) {
  Timestamp d;
  MessageId rc = FieldsOf(c.a[0], values::TYPE_DATE, &d);
  if (rc != 0) return rc;
  // The month becomes an offset into consecutive catalogue messages, so a value outside 1 to 12
  // would fetch an unrelated message.
  if (d.month < 1 || d.month > 12) return ERR_NOTCONVERTABLE;
  return SetText(c.r, CatalogueText(static_cast<MessageId>(kMsgFirstMonthName + d.month - 1)));
}

// HOUR, MINUTE and SECOND.
MessageId TimeField(const Call& c) {
  Timestamp t;
  // Text may be a time or a whole timestamp, and a TIMESTAMP argument works too, since FieldsOf
  // fills the time fields in each case.
  MessageId rc = FieldsOf(c.a[0], values::TYPE_TIME, &t);
  if (rc != 0) return rc;
  SetNumber(c.r, c.fn == F::kHour ? t.hour : c.fn == F::kMinute ? t.minute : t.second);
  return 0;
}

MessageId Dayname(const Call& c) {
  int weekday, yearDay;
  MessageId rc = CalendarOf(c.a[0], &weekday, &yearDay);
  if (rc != 0) return rc;
  // The seven day names are consecutive catalogue messages with Sunday first, matching weekday 0.
  return SetText(c.r, CatalogueText(static_cast<MessageId>(kMsgFirstDayName + weekday)));
}

// DAYOFWEEK, DAYOFYEAR and WEEK.
MessageId CalendarField(const Call& c) {
  int weekday, yearDay;
  MessageId rc = CalendarOf(c.a[0], &weekday, &yearDay);
  if (rc != 0) return rc;
  if (c.fn == F::kDayofweek) {
    SetNumber(c.r, weekday + 1);
  } else if (c.fn == F::kDayofyear) {
    SetNumber(c.r, yearDay + 1);
  } else {
    // Weeks begin on Sunday, and the days before the first Sunday form week 1. The loop walks back
    // to the Sunday of the date's week or to January 1, whichever comes first.
    int d = yearDay, w = weekday;
    while (d > 0 && w > 0) {
      --d;
      --w;
    }
    // For a Tuesday, January 10: yearDay 9 and weekday 2 walk back to day 7, and 1 + 7 / 7 + 0 =
    // 2. If the first Sunday is January 5, d is 4 and the remainder adds one: 1 + 0 + 1 = 2.
    SetNumber(c.r, 1 + d / 7 + (d % 7 != 0 ? 1 : 0));
  }
  return 0;
}

MessageId Extract(const Call& c) {
  const values::ValueType t = c.a[0].type;
  // Text, dates, times and timestamps remain. EXTRACT of a year from a bare time gives the current
  // year, because MomentOfDatum supplies today's date.
  if (t == values::TYPE_UNKNOWN || t == values::TYPE_BINARY || t == values::TYPE_NUMERIC ||
      t == values::TYPE_INTEGER || t == values::TYPE_DOUBLE)
    return ERR_BADSCALARARG;
  Moment m;
  MessageId rc = MomentOfDatum(c.a[0], &m);
  if (rc != 0) return rc;
  double v;
  switch (c.field) {
    case 'Y':
      v = static_cast<double>(m.year);
      break;
    case 'M':
      v = m.month;
      break;
    case 'D':
      v = m.day;
      break;
    case 'H':
      v = m.hour;
      break;
    // Minutes have the letter N because M already stands for the month.
    case 'N':
      v = m.minute;
      break;
    case 'S':
      v = m.second;
      break;
    default:
      return ERR_INTERNAL;
  }
  SetNumber(c.r, v);
  return 0;
}

MessageId Timestampadd(const Call& c) {
  int64_t n;
  MessageId rc = WholeOf(c.a[0], &n);
  if (rc != 0) return rc;
  Moment m;
  rc = MomentOfDatum(c.a[1], &m);
  if (rc != 0) return rc;
  // Beyond this every interval leaves the calendar anyway.
  constexpr int64_t kLimit = 4000000000000LL;
  // This also protects the multiplication below: 4e12 weeks of 604800 seconds are about 2.4e18,
  // still inside int64_t.
  if (n > kLimit || n < -kLimit) return ERR_NOTCONVERTABLE;
  // Seconds per interval, indexed by the interval code itself. The codes from SECOND to WEEK must
  // therefore be 1 to 5 in this order; entry 0 is only a filler.
  static constexpr int64_t kSeconds[] = {0, 1, 60, 3600, 86400, 604800};
  Moment out;
  switch (c.interval) {
    case sql::INTERVAL_SECOND:
    case sql::INTERVAL_MINUTE:
    case sql::INTERVAL_HOUR:
    case sql::INTERVAL_DAY:
    case sql::INTERVAL_WEEK:
      rc = Normalise(m.seconds + n * kSeconds[c.interval], &out);
      break;
    case sql::INTERVAL_MONTH:
    case sql::INTERVAL_QUARTER:
    case sql::INTERVAL_YEAR: {
      const int64_t months = c.interval == sql::INTERVAL_MONTH     ? n
                             : c.interval == sql::INTERVAL_QUARTER ? n * 3
                                                                   : n * 12;
      // Held to about 16667 years, enough to cross the whole calendar. Shorter overshoots are
      // caught by Normalise.
      if (months > 200000 || months < -200000) return ERR_NOTCONVERTABLE;
      // The sum may lie far outside 1 to 12 and is passed on as it is. The day is also passed
      // unchanged, not shortened to the length of the target month.
      rc = MomentOf(m.year, static_cast<int64_t>(m.month) + months, m.day, m.hour, m.minute,
                    m.second, &out);
      break;
    }
    default:
      return ERR_BADSCALARARG;
  }
  if (rc != 0) return rc;
  SetTimestamp(c.r, out);
  return 0;
}

MessageId Timestampdiff(const Call& c) {
  Moment m1, m2;
  MessageId rc = MomentOfDatum(c.a[0], &m1);
  if (rc == 0) rc = MomentOfDatum(c.a[1], &m2);
  if (rc != 0) return rc;
  // Second argument minus first, so the result is negative when the second is earlier.
  const int64_t seconds = m2.seconds - m1.seconds;
  // Counted from the month and year fields alone, without regard to the day: January 31 to
  // February 1 is one month, though only one day.
  const int64_t months = (m2.year - m1.year) * 12 + (static_cast<int64_t>(m2.month) - m1.month);
  int64_t v;
  switch (c.interval) {
    case sql::INTERVAL_SECOND:
      v = seconds;
      break;
    case sql::INTERVAL_MINUTE:
      // This and the longer units count completed intervals and drop the rest toward zero: 59
      // seconds are 0 minutes, and so are -59.
      v = seconds / 60;
      break;
    case sql::INTERVAL_HOUR:
      v = seconds / 3600;
      break;
    case sql::INTERVAL_DAY:
      v = seconds / 86400;
      break;
    case sql::INTERVAL_WEEK:
      v = seconds / 604800;
      break;
    case sql::INTERVAL_MONTH:
      v = months;
      break;
    case sql::INTERVAL_QUARTER:
      v = months / 3;
      break;
    case sql::INTERVAL_YEAR:
      // Counts changes of the year number: December 31 to January 1 is one year.
      v = m2.year - m1.year;
      break;
    default:
      return ERR_BADSCALARARG;
  }
  SetNumber(c.r, static_cast<double>(v));
  return 0;
}

// ---- IFNULL and CONVERT ------------------------------------------------

bool IsDateTimeType(values::ValueType t) {
  return t == values::TYPE_DATE || t == values::TYPE_TIME || t == values::TYPE_TIMESTAMP;
}

// Both types carry their value as characters in the datum, so their bytes can be taken from there
// directly.
bool IsTextLike(values::ValueType t) { return t == values::TYPE_CHAR || t == values::TYPE_NUMERIC; }

// Delivers the first argument that is not NULL in the type of the result. It takes an array of
// two; Chosen relies on it too, for the conversion to the result type.
MessageId IfNull(const Datum* a, const ScalarResult& r) {
  const Datum& d = a[0].isNull ? a[1] : a[0];
  if (d.isNull) {
    SetNull(r);
    return 0;
  }
  switch (r.type) {
    case values::TYPE_CHAR: {
      TextBuilder b(r);
      b.Add(TextOf(d));
      // A fixed-length CHAR result is filled with spaces to its precision, which a VARCHAR is not.
      if (r.sqlType == SQL_CHAR) b.Pad();
      return b.Finish();
    }
    case values::TYPE_NUMERIC:
      if (d.type == values::TYPE_NUMERIC) return SetDecimal(r, TextOf(d));
      if (d.type == values::TYPE_INTEGER || d.type == values::TYPE_DOUBLE)
        return SetDecimalFromDouble(r, d.value.number);
      return ERR_BADSCALARARG;
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE: {
      double v = 0;
      MessageId rc = NumberOf(d, &v);
      if (rc != 0) return rc;
      SetNumber(r, v);
      return 0;
    }
    case values::TYPE_DATE:
    case values::TYPE_TIME:
    case values::TYPE_TIMESTAMP:
      // No conversion between the date types is made here, unlike in CONVERT: both sides must have
      // the same type.
      if (d.type != r.type) return ERR_BADSCALARARG;
      *r.isNull = 0;
      *r.value = d.value;
      return 0;
    case values::TYPE_BINARY:
      if (d.type != values::TYPE_BINARY) return ERR_BADSCALARARG;
      return SetBinary(r, d.text, d.length, r.sqlType == SQL_BINARY);
    default:
      return ERR_NOTSUPPORTED;
  }
}

// The bytes of a value as CONVERT to binary gives them.
size_t ValueBytes(const Datum& d, unsigned char* out) {
  switch (d.type) {
    case values::TYPE_INTEGER: {
      const double v = d.value.number;
      if (d.sqlType == SQL_SMALLINT) {
        const int16_t x = static_cast<int16_t>(Whole(std::round(v)));
        std::memcpy(out, &x, 2);
        return 2;
      }
      if (d.sqlType == SQL_BIT || d.sqlType == SQL_TINYINT) {
        out[0] = static_cast<unsigned char>(Whole(std::round(v)));
        return 1;
      }
      // The detour over uint32_t wraps a value above the signed range into the same 32 bits.
      const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(Whole(std::round(v))));
      std::memcpy(out, &x, 4);
      return 4;
    }
    case values::TYPE_DOUBLE:
      if (d.sqlType == SQL_REAL) {
        const float f = static_cast<float>(d.value.number);
        std::memcpy(out, &f, 4);
        return 4;
      }
      std::memcpy(out, &d.value.number, 8);
      return 8;
    case values::TYPE_DATE:
      std::memcpy(out, &d.value.date, 6);
      return 6;
    case values::TYPE_TIME:
      std::memcpy(out, &d.value.time, 6);
      return 6;
    case values::TYPE_TIMESTAMP:
      std::memcpy(out, &d.value.timestamp, 16);
      return 16;
    default:
      return 0;
  }
}

MessageId ConvertToText(const Datum& d, const ScalarResult& r) {
  TextBuilder b(r);
  char text[400];
  switch (d.type) {
    case values::TYPE_DATE:
      values::DateToChar(d.value.date, text, sizeof text);
      b.Add(text, std::strlen(text));
      break;
    case values::TYPE_TIME:
      values::TimeToChar(d.value.time, text, sizeof text);
      b.Add(text, std::strlen(text));
      break;
    case values::TYPE_TIMESTAMP:
      values::TimestampToChar(d.value.timestamp, text, sizeof text);
      b.Add(text, std::strlen(text));
      break;
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE: {
      // The text is fitted to the precision, in exponent form if need be.
      const size_t room = b.limit + 1 < sizeof text ? b.limit + 1 : sizeof text;
      if (values::DoubleToChar(d.value.number, true, text, room)) b.cut = true;
      b.Add(text, std::strlen(text));
      break;
    }
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      std::string_view s = TextOf(d);
      // The trailing spaces of a CHAR are its padding and are dropped when the target has a
      // variable length. Other combinations keep them.
      if (d.sqlType == SQL_CHAR && r.sqlType == SQL_VARCHAR) {
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
      }
      b.Add(s);
      break;
    }
    case values::TYPE_BINARY: {
      // Each byte becomes two hex digits, and half a value would be misleading, so too small a
      // target is an error and not a cut: 3 bytes need a limit of 6.
      if (d.length * 2 > b.limit) return ERR_NOTCONVERTABLE;
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (size_t k = 0; k < d.length; ++k) {
        const unsigned char c = static_cast<unsigned char>(d.text[k]);
        b.Put(kHex[c >> 4]);
        b.Put(kHex[c & 15]);
      }
      break;
    }
    default:
      return ERR_NOTSUPPORTED;
  }
  if (r.sqlType == SQL_CHAR) b.Pad();
  return b.Finish();
}

MessageId ConvertToNumber(const Datum& d, const ScalarResult& r) {
  double minimum, maximum;
  size_t bytes;
  // False for the floating types. It decides both how text is parsed and whether the fraction is
  // dropped at the end.
  bool integer = true;
  switch (r.sqlType) {
    case SQL_INTEGER:
      minimum = -2147483648.0, maximum = 2147483647.0, bytes = 4;
      break;
    case SQL_SMALLINT:
      minimum = -32768, maximum = 32767, bytes = 2;
      break;
    case SQL_TINYINT:
      minimum = -128, maximum = 127, bytes = 1;
      break;
    case SQL_BIT:
      minimum = 0, maximum = 1, bytes = 1;
      break;
    case SQL_REAL:
      minimum = -3.4E38, maximum = 3.4E38, bytes = 4, integer = false;
      break;
    default:  // SQL_FLOAT, SQL_DOUBLE
      minimum = -1.7E308, maximum = 1.7E308, bytes = 8, integer = false;
      break;
  }
  double v = 0;
  MessageId warning = 0;
  switch (d.type) {
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      v = d.value.number;
      // Written as a negated range test so that NaN, which fails every comparison, is refused too.
      // The fraction is still there at this point: 32767.5 does not pass as a SMALLINT.
      if (!(v >= minimum && v <= maximum)) return ERR_OUTOFRANGE;
      break;
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      MessageId rc = values::CharToDouble(d.text, static_cast<ptrdiff_t>(d.length), integer,
                                          minimum, maximum, &v);
      // Lost digits are only a warning: the conversion goes on and the code is returned together
      // with the value.
      if (rc == ERR_DATATRUNCATED) {
        warning = rc;
      } else if (rc != 0) {
        return rc;
      }
      break;
    }
    case values::TYPE_BINARY: {
      // Binary is taken as the raw image of the target type, the reverse of ValueBytes, so its
      // length has to match exactly.
      if (d.length != bytes) return ERR_NOTCONVERTABLE;
      const unsigned char* p = reinterpret_cast<const unsigned char*>(d.text);
      switch (r.sqlType) {
        case SQL_INTEGER: {
          int32_t x;
          // Copied out because the argument's bytes need not be aligned for the type.
          std::memcpy(&x, p, 4);
          v = x;
          break;
        }
        case SQL_SMALLINT: {
          int16_t x;
          std::memcpy(&x, p, 2);
          v = x;
          break;
        }
        case SQL_TINYINT:
          v = static_cast<int8_t>(p[0]);
          break;
        case SQL_BIT:
          // A BIT can only be 0 or 1, and the range test above does not cover the binary branch.
          if (p[0] > 1) return ERR_NOTCONVERTABLE;
          v = p[0];
          break;
        case SQL_REAL: {
          float f;
          std::memcpy(&f, p, 4);
          v = f;
          break;
        }
        default:
          std::memcpy(&v, p, 8);
          break;
      }
      break;
    }
    default:
      return ERR_NOTCONVERTABLE;
  }
  if (integer) v = std::trunc(v);
  // Rounds to what a REAL can hold, so the result agrees with a value that was stored as one.
  if (r.sqlType == SQL_REAL) v = static_cast<float>(v);
  SetNumber(r, v);
  return warning;
}

MessageId ConvertToDecimal(const Datum& d, const ScalarResult& r) {
  MessageId rc;
  switch (d.type) {
    case values::TYPE_CHAR: {
      double v;
      // The text is first read as a double to reject what is no number. The value is also needed
      // below when the text turns out to be in exponent form.
      rc = values::CharToDouble(d.text, static_cast<ptrdiff_t>(d.length), false, -1.7E308, 1.7E308,
                                &v);
      if (rc != 0) return rc;
      rc = SetDecimal(r, TextOf(d));
      // A text in exponent form is written out from its value.
      if (rc == ERR_ASSIGNMENTERROR) rc = SetDecimalFromDouble(r, v);
      break;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      rc = SetDecimalFromDouble(r, d.value.number);
      break;
    case values::TYPE_NUMERIC:
    case values::TYPE_BINARY:
      // Binary bytes are read as the characters of a decimal text.
      rc = SetDecimal(r, TextOf(d));
      break;
    default:
      return ERR_NOTCONVERTABLE;
  }
  // Fraction digits that the target's scale drops are not reported here, unlike in
  // ConvertToNumber.
  return rc == ERR_DATATRUNCATED ? 0 : rc;
}

MessageId ConvertToDateTime(const Datum& d, const ScalarResult& r) {
  const ptrdiff_t n = static_cast<ptrdiff_t>(d.length);
  // The value is built here and stored only when everything succeeded, so a failing conversion
  // leaves the result cell alone.
  sql::Value v;
  MessageId rc = 0;
  switch (r.type) {
    case values::TYPE_DATE:
      if (d.type == values::TYPE_CHAR) {
        rc = values::CharToDate(d.text, n, &v.date);
      } else if (d.type == values::TYPE_DATE) {
        v.date = d.value.date;
      } else if (d.type == values::TYPE_TIMESTAMP) {
        v.date = Date{d.value.timestamp.year, d.value.timestamp.month, d.value.timestamp.day};
      } else if (d.type == values::TYPE_BINARY && d.length == 6) {
        std::memcpy(&v.date, d.text, 6);
      } else {
        return ERR_NOTCONVERTABLE;
      }
      break;
    case values::TYPE_TIME:
      if (d.type == values::TYPE_CHAR) {
        rc = values::CharToTime(d.text, n, &v.time);
      } else if (d.type == values::TYPE_TIME) {
        v.time = d.value.time;
      } else if (d.type == values::TYPE_TIMESTAMP) {
        v.time = Time{d.value.timestamp.hour, d.value.timestamp.minute, d.value.timestamp.second};
      } else if (d.type == values::TYPE_BINARY && d.length == 6) {
        std::memcpy(&v.time, d.text, 6);
      } else {
        return ERR_NOTCONVERTABLE;
      }
      break;
    // The remaining result type is TIMESTAMP. Convert has made sure that no type outside the three
    // gets this far.
    default:
      if (d.type == values::TYPE_CHAR) {
        rc = values::CharToTimestamp(d.text, n, &v.timestamp);
      } else if (d.type == values::TYPE_DATE) {
        v.timestamp =
            Timestamp{d.value.date.year, d.value.date.month, d.value.date.day, 0, 0, 0, 0};
      } else if (d.type == values::TYPE_TIME) {
        // A time alone gets today's date, as in MomentOfDatum.
        const Timestamp now = LocalNow();
        v.timestamp = Timestamp{now.year,
                                now.month,
                                now.day,
                                d.value.time.hour,
                                d.value.time.minute,
                                d.value.time.second,
                                0};
      } else if (d.type == values::TYPE_TIMESTAMP) {
        v.timestamp = d.value.timestamp;
      } else if (d.type == values::TYPE_BINARY && d.length == 16) {
        std::memcpy(&v.timestamp, d.text, 16);
      } else {
        return ERR_NOTCONVERTABLE;
      }
      break;
  }
  if (rc != 0) return rc;
  *r.isNull = 0;
  *r.value = v;
  return 0;
}

MessageId Convert(const Datum& d, const ScalarResult& r) {
  switch (r.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      return ConvertToText(d, r);
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ConvertToNumber(d, r);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    // BIGINT is produced as decimal text, so its result needs a buffer and the digits of a text
    // argument do not pass through a double.
    case SQL_BIGINT:
      if (IsDateTimeType(d.type)) return ERR_NOTCONVERTABLE;
      return ConvertToDecimal(d, r);
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      // ConvertToDateTime goes by r.type and treats every unknown one as a timestamp, so a result
      // whose two types disagree has to be stopped here.
      if (r.type != values::TYPE_DATE && r.type != values::TYPE_TIME &&
          r.type != values::TYPE_TIMESTAMP)
        return ERR_INTERNAL;
      return ConvertToDateTime(d, r);
    case SQL_BINARY:
    case SQL_VARBINARY: {
      const bool pad = r.sqlType == SQL_BINARY;
      if (IsTextLike(d.type) || d.type == values::TYPE_BINARY)
        return SetBinary(r, d.text, d.length, pad);
      // 16 bytes is the most ValueBytes writes, for a timestamp.
      unsigned char bytes[16];
      const size_t n = ValueBytes(d, bytes);
      if (n == 0) return ERR_NOTSUPPORTED;
      return SetBinary(r, bytes, n, pad);
    }
    default:
      return ERR_NOTSUPPORTED;
  }
}

// ---- Sessions, IFNULL and CONVERT as calls ----------------------------------

MessageId Database(const Call& c) {
  return SetText(c.r, c.session.database == nullptr ? "" : c.session.database);
}

MessageId User(const Call& c) {
  return SetText(c.r, c.session.user == nullptr ? "" : c.session.user);
}

MessageId IfNullCall(const Call& c) { return IfNull(c.a, c.r); }

MessageId ConvertCall(const Call& c) { return Convert(c.a[0], c.r); }

// CASE, COALESCE, NULLIF: the value chosen, in the result's type.
MessageId Chosen(const Call& c) {
  // The same value stands in both places, so IfNull picks it in either case and only its
  // conversion to the result type remains. ComputeScalar has already answered a NULL.
  const Datum both[2] = {c.a[0], c.a[0]};
  return IfNull(both, c.r);
}

// ---- The evaluators ---------------------------------------------------------

// What a function's first argument must be before its evaluator is called:
// anything, text, or a number (read as a double into the call).
enum class First : uint8_t { kAny, kText, kNumber };

// The evaluator of each function, indexed by its sql::FunctionId (the id a
// row of the function table names), what its first argument must be, and
// for OfDouble the function of a double it computes.
struct Entry {
  // Not used when a function is called; InIdOrder compares it with the entry's position.
  F id;
  Evaluator evaluate;
  First first = First::kAny;
  // Null for every entry but those of OfDouble, which calls it without a test.
  double (*math)(double) = nullptr;
};

// ComputeScalar indexes this table by function id, so a new function must be placed at its id's
// position. An entry marked kText or kNumber needs at least one argument in the function table,
// because args[0] is read without a look at the count; Pi and Rand are therefore kAny.
constexpr Entry kEvaluators[] = {
    {F::kAscii, Ascii, First::kText},
    {F::kBitLength, BitLength, First::kText},
    {F::kChar, Char},
    {F::kCharLength, OctetLength, First::kText},
    {F::kCharacterLength, OctetLength, First::kText},
    {F::kConcat, Concat, First::kText},
    {F::kDifference, Difference, First::kText},
    {F::kInsert, Insert, First::kText},
    {F::kLcase, ChangeCase, First::kText},
    {F::kLeft, Side, First::kText},
    {F::kLength, Length, First::kText},
    {F::kLocate, Locate, First::kText},
    {F::kLtrim, Trim, First::kText},
    {F::kOctetLength, OctetLength, First::kText},
    {F::kPosition, Locate, First::kText},
    {F::kRepeat, Repeat, First::kText},
    {F::kReplace, Replace, First::kText},
    {F::kRight, Side, First::kText},
    {F::kRtrim, Trim, First::kText},
    {F::kSoundex, SoundexOf, First::kText},
    {F::kSpace, Space},
    {F::kSubstring, Substring, First::kText},
    {F::kUcase, ChangeCase, First::kText},
    {F::kAbs, Abs, First::kNumber},
    {F::kAcos, OfDouble, First::kNumber, [](double x) { return std::acos(x); }},
    {F::kAsin, OfDouble, First::kNumber, [](double x) { return std::asin(x); }},
    {F::kAtan, OfDouble, First::kNumber, [](double x) { return std::atan(x); }},
    {F::kAtan2, Atan2, First::kNumber},
    {F::kCeiling, CeilingOrFloor, First::kNumber},
    {F::kCos, OfDouble, First::kNumber, [](double x) { return std::cos(x); }},
    {F::kCot, Cot, First::kNumber},
    {F::kDegrees, OfDouble, First::kNumber, [](double x) { return x * 57.29577951308232; }},
    {F::kExp, OfDouble, First::kNumber, [](double x) { return std::exp(x); }},
    {F::kFloor, CeilingOrFloor, First::kNumber},
    {F::kLog, OfDouble, First::kNumber, [](double x) { return std::log(x); }},
    {F::kLog10, OfDouble, First::kNumber, [](double x) { return std::log10(x); }},
    {F::kMod, Mod, First::kNumber},
    {F::kPi, Pi},
    {F::kPower, Power, First::kNumber},
    {F::kRadians, OfDouble, First::kNumber, [](double x) { return x * 0.017453292519943295; }},
    {F::kRand, Rand},
    {F::kRound, RoundOrTruncate, First::kNumber},
    {F::kSign, Sign, First::kNumber},
    {F::kSin, OfDouble, First::kNumber, [](double x) { return std::sin(x); }},
    {F::kSqrt, OfDouble, First::kNumber, [](double x) { return std::sqrt(x); }},
    {F::kTan, OfDouble, First::kNumber, [](double x) { return std::tan(x); }},
    {F::kTruncate, RoundOrTruncate, First::kNumber},
    {F::kCurrentDate, CurrentDate},
    {F::kCurrentTime, CurrentTime},
    {F::kCurrentTimestamp, Now},
    {F::kCurdate, CurrentDate},
    {F::kCurtime, CurrentTime},
    {F::kDayname, Dayname},
    {F::kDayofmonth, DateField},
    {F::kDayofweek, CalendarField},
    {F::kDayofyear, CalendarField},
    {F::kExtract, Extract},
    {F::kHour, TimeField},
    {F::kMinute, TimeField},
    {F::kMonth, DateField},
    {F::kMonthname, Monthname},
    {F::kNow, Now},
    {F::kQuarter, DateField},
    {F::kSecond, TimeField},
    {F::kTimestampadd, Timestampadd},
    {F::kTimestampdiff, Timestampdiff},
    {F::kWeek, CalendarField},
    {F::kYear, DateField},
    {F::kDatabase, Database},
    {F::kIfnull, IfNullCall},
    {F::kUser, User},
    {F::kConvert, ConvertCall},
    {F::kCase, Chosen},
    {F::kCoalesce, Chosen},
    {F::kNullif, Chosen},
    {F::kTrim, TrimCharacter, First::kText},
};

// Evaluated during compilation, so an entry in the wrong place stops the build and does not call
// another function's evaluator.
constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kEvaluators); ++i)
    if (static_cast<size_t>(kEvaluators[i].id) != i) return false;
  return true;
}
// Catches a missing entry at the end, which the order test alone would let pass.
static_assert(std::size(kEvaluators) == sql::kFunctionIdCount, "one evaluator per function");
static_assert(InIdOrder(), "the evaluators stand in the order of sql::FunctionId");

}  // namespace

// Setting 0 returns to the unseeded state: the next RAND without an argument takes its seed from
// the clock.
void SetRandomSeed(int32_t seed) { g_randomSeed = seed; }

// Checks everything the evaluators take for granted: a usable result, the exact number of
// arguments, no NULLs and the type of the first argument. Evaluators may therefore read their
// arguments without repeating these tests.
MessageId ComputeScalar(int row, uint16_t interval, uint8_t field, const Datum* args, int count,
                        const SessionInfo& session, const ScalarResult& result) {
  if (row < 0 || row >= sql::kFunctionRowCount || result.isNull == nullptr ||
      result.value == nullptr)
    return ERR_INTERNAL;
  const sql::FunctionRow& info = sql::FunctionTable()[row];
  // The count must match the row exactly. A function with an optional argument, such as LOCATE,
  // sees the actual number in Call::count.
  if (count != info.argCount || (count > 0 && args == nullptr)) return ERR_BADSCALARARG;
  // NUMERIC results are text as well, so they need the buffer just as CHAR does. BINARY needs at
  // least the 4 bytes of its count.
  const bool needsBuffer = result.type == values::TYPE_CHAR || result.type == values::TYPE_NUMERIC;
  if ((needsBuffer && (result.buffer == nullptr || result.capacity == 0)) ||
      (result.type == values::TYPE_BINARY && (result.buffer == nullptr || result.capacity < 4)))
    return ERR_INTERNAL;
  const F fn = info.id;
  // Any NULL argument makes the whole result NULL, and that is a success. IFNULL is left out
  // because choosing between NULL and a value is its very purpose.
  if (fn != F::kIfnull) {
    for (int k = 0; k < count; ++k) {
      if (args[k].isNull) {
        SetNull(result);
        return 0;
      }
    }
  }
  const Entry& entry = kEvaluators[static_cast<size_t>(fn)];
  double x = 0;
  // There is no silent conversion to text: a number passed to a text function is an error. Types
  // of later arguments are left to the evaluators.
  if (entry.first == First::kText && args[0].type != values::TYPE_CHAR) return ERR_BADSCALARARG;
  if (entry.first == First::kNumber) {
    const MessageId rc = NumberOf(args[0], &x);
    if (rc != 0) return rc;
  }
  // The Call is a temporary that lives until evaluate returns, which is long enough for the
  // references it holds.
  return entry.evaluate(Call{fn, interval, field, args, count, session, result, x, entry.math});
}

}  // namespace engine
