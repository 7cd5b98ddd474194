// Dates, times and timestamps as text: reading the plain value and the two
// ODBC escape forms, validating the fields, and formatting the records.
#include <cstdio>
#include <cstring>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {

using detail::IsDigit;
using detail::Span;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INVALIDDATETIME;
using resources::ERR_NOTCONVERTABLE;

// Selects the grammar that ReadValue applies and the letters an escape must carry. Parse uses it
// to turn text into raw Fields and checks only the shape; the CharTo functions then test the
// ranges with ValidDate and ValidTime, so a malformed text and an impossible date get different
// messages.
enum class Kind { kDate, kTime, kTimestamp };

// A read position in a checked text.
struct Cursor {
  // The text need not end in a null character, so reads are bounded by n.
  const char* p;
  size_t n;
  size_t i = 0;

  bool AtEnd() const { return i >= n; }
  // The '\0' at the end matches none of the characters that callers test for, so they can peek
  // without asking AtEnd first.
  char Peek() const { return i < n ? p[i] : '\0'; }
  void SkipSpaces() {
    while (i < n && p[i] == ' ') ++i;
  }
  bool Take(char c) {
    if (i < n && p[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // A keyword, compared without regard to case.
  bool TakeWord(const char* word) {
    // The word must be given in lower case, because only the text's letters are folded.
    size_t k = 0;
    for (; word[k] != '\0'; ++k) {
      if (i + k >= n) return false;
      char c = p[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[k]) return false;
    }
    // The position moves only after a full match, so Parse can try the long escape's opening and
    // still read a plain value from the same place.
    i += k;
    return true;
  }
  // Exactly `count` digits.
  bool TakeDigits(int count, unsigned* value) {
    // On failure the digits already read stay consumed and *value is untouched; the readers here
    // give up at that point instead of trying another form.
    unsigned v = 0;
    for (int k = 0; k < count; ++k) {
      if (i >= n || !IsDigit(p[i])) return false;
      v = v * 10 + static_cast<unsigned>(p[i] - '0');
      ++i;
    }
    *value = v;
    return true;
  }
  // Spaces and then the end of the text.
  bool OnlySpacesLeft() {
    SkipSpaces();
    return AtEnd();
  }
};

// Raw fields of any of the three values.
struct Fields {
  // Fields that a kind does not read stay zero.
  unsigned year = 0, month = 0, day = 0;
  unsigned hour = 0, minute = 0, second = 0;
  uint32_t fraction = 0;
};

// The widths are fixed: "2024-3-05" fails because the second month digit is a '-'. Month 13 passes
// here and is left to ValidDate.
bool ReadDate(Cursor& c, Fields* f) {
  return c.TakeDigits(4, &f->year) && c.Take('-') && c.TakeDigits(2, &f->month) && c.Take('-') &&
         c.TakeDigits(2, &f->day);
}

bool ReadClock(Cursor& c, bool seconds_required, Fields* f) {
  if (!c.TakeDigits(2, &f->hour) || !c.Take(':') || !c.TakeDigits(2, &f->minute)) return false;
  f->second = 0;
  // Once a second colon is present its two digits must follow, so "12:30:" fails, while "12:30" is
  // accepted with second 0 if seconds are not required.
  if (c.Peek() == ':') {
    ++c.i;
    return c.TakeDigits(2, &f->second);
  }
  return !seconds_required;
}

// The AM/PM suffix of a plain time: optional spaces, A or P, optionally one
// of space, M or m. Noon and midnight follow the 12-hour clock for AM
// (12:30 AM is 00:30); with PM the hour must be below 12.
bool ReadMeridiem(Cursor& c, Fields* f) {
  c.SkipSpaces();
  const char m = c.Peek();
  if (m == 'A' || m == 'a') {
    if (f->hour == 12) f->hour = 0;
  } else if (m == 'P' || m == 'p') {
    if (f->hour >= 12) return false;
    // "01:05 PM" becomes 13:05. The test above keeps the sum at 23 or less.
    f->hour += 12;
  } else {
    // Having no suffix is fine. Anything else left in the text is refused by the OnlySpacesLeft
    // call that ends Parse.
    return true;
  }
  ++c.i;
  const char next = c.Peek();
  if (next == ' ' || next == 'M' || next == 'm') ++c.i;
  return true;
}

bool ReadTimestamp(Cursor& c, Fields* f) {
  // Exactly one space separates date and clock, and the seconds are required even outside an
  // escape.
  if (!ReadDate(c, f) || !c.Take(' ') || !ReadClock(c, true, f)) return false;
  f->fraction = 0;
  if (c.Take('.')) {
    int digits = 0;
    uint32_t fraction = 0;
    while (IsDigit(c.Peek())) {
      // A tenth digit refuses the whole text rather than being cut, which also keeps the number
      // within 32 bits.
      if (++digits > 9) return false;
      fraction = fraction * 10 + static_cast<uint32_t>(c.Peek() - '0');
      ++c.i;
    }
    // Scales to billionths by the number of digits read: ".5" gives 5 after one digit, and eight
    // multiplications make it 500000000. A point with no digits after it gives 0.
    for (; digits < 9; ++digits) fraction *= 10;
    f->fraction = fraction;
  }
  return true;
}

// The value itself. Escapes require the seconds and allow no AM/PM suffix.
bool ReadValue(Cursor& c, Kind kind, bool escaped, Fields* f) {
  switch (kind) {
    case Kind::kDate:
      return ReadDate(c, f);
    case Kind::kTime:
      if (!ReadClock(c, escaped, f)) return false;
      return escaped || ReadMeridiem(c, f);
    case Kind::kTimestamp:
      return ReadTimestamp(c, f);
  }
  return false;
}

// The letters must agree with the requested kind. For kTime a "ts" escape loses only its 't', and
// the 's' then fails the quote test in ReadQuoted.
bool TakeKindLetters(Cursor& c, Kind kind) {
  switch (kind) {
    case Kind::kDate:
      return c.TakeWord("d");
    case Kind::kTime:
      return c.TakeWord("t");
    case Kind::kTimestamp:
      return c.TakeWord("ts");
  }
  return false;
}

// The quoted part shared by both escapes: letters, spaces, 'value'.
bool ReadQuoted(Cursor& c, Kind kind, Fields* f) {
  if (!TakeKindLetters(c, kind)) return false;
  c.SkipSpaces();
  if (!c.Take('\'')) return false;
  // No spaces are skipped inside the quotes, so the value has to touch both of them.
  if (!ReadValue(c, kind, true, f)) return false;
  return c.Take('\'');
}

bool Parse(const char* text, ptrdiff_t length, Kind kind, Fields* f) {
  Span s;
  if (!detail::MakeSpan(text, length, &s)) return false;
  Cursor c{s.p, s.n};
  c.SkipSpaces();
  // An empty or all-space text is not a value.
  if (c.AtEnd()) return false;
  if (c.Take('{')) {
    c.SkipSpaces();
    if (!ReadQuoted(c, kind, f)) return false;
    c.SkipSpaces();
    if (!c.Take('}')) return false;
  } else if (c.TakeWord("--(*")) {
    // Spaces between these words are optional, since SkipSpaces also accepts none. They are in
    // lower case because TakeWord folds only the text.
    static const char* const kWords[] = {"vendor",  "(", "microsoft", ")", ",",
                                         "product", "(", "odbc",      ")"};
    for (const char* word : kWords) {
      c.SkipSpaces();
      if (!c.TakeWord(word)) return false;
    }
    c.SkipSpaces();
    if (!ReadQuoted(c, kind, f)) return false;
    c.SkipSpaces();
    if (!c.TakeWord("*)--")) return false;
  } else if (!ReadValue(c, kind, false, f)) {
    return false;
  }
  return c.OnlySpacesLeft();
}

// 2000 and 2024 are leap years, 1900 is not.
bool LeapYear(unsigned year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// There is no year 0 (1 BC is followed by AD 1), no month or day 0.
bool ValidDate(const Fields& f) {
  // The month must be checked before it indexes kDays below. No upper limit for the year is needed
  // after parsing, which reads four digits; DateExists adds its own.
  if (f.year < 1 || f.month < 1 || f.month > 12 || f.day < 1) return false;
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned last = kDays[f.month - 1];
  if (f.month == 2 && LeapYear(f.year)) last = 29;
  return f.day <= last;
}

// Second 60 is refused, so leap seconds cannot be represented.
bool ValidTime(const Fields& f) { return f.hour <= 23 && f.minute <= 59 && f.second <= 59; }

// snprintf returns the length it wanted to write without the terminator, so a result equal to size
// already means a lost character: a 10-character date in a 10-byte buffer is reported as
// truncated.
MessageId Finish(int written, size_t size) {
  return (written < 0 || static_cast<size_t>(written) >= size) ? ERR_DATATRUNCATED : 0;
}

}  // namespace

bool DateExists(const Date& date) {
  Fields f;
  // The record's year is signed. A negative one becomes 0, which ValidDate refuses; a direct cast
  // would turn it into a large positive year.
  f.year = date.year < 0 ? 0 : static_cast<unsigned>(date.year);
  f.month = date.month;
  f.day = date.day;
  return date.year <= 9999 && ValidDate(f);
}

bool TimeExists(const Time& time) {
  Fields f;
  f.hour = time.hour;
  f.minute = time.minute;
  f.second = time.second;
  return ValidTime(f);
}

bool TimestampExists(const Timestamp& t) {
  return DateExists(Date{t.year, t.month, t.day}) && TimeExists(Time{t.hour, t.minute, t.second}) &&
         t.fraction <= 999999999u;
}

MessageId CharToDate(const char* text, ptrdiff_t length, Date* out) {
  Fields f;
  // The shape is judged before the ranges: "2024/01/01" is not convertible, while "2024-13-01" is
  // an invalid date. *out is written only on success.
  if (!Parse(text, length, Kind::kDate, &f)) return ERR_NOTCONVERTABLE;
  if (!ValidDate(f)) return ERR_INVALIDDATETIME;
  *out = Date{static_cast<int16_t>(f.year), static_cast<uint16_t>(f.month),
              static_cast<uint16_t>(f.day)};
  return 0;
}

MessageId CharToTime(const char* text, ptrdiff_t length, Time* out) {
  Fields f;
  if (!Parse(text, length, Kind::kTime, &f)) return ERR_NOTCONVERTABLE;
  if (!ValidTime(f)) return ERR_INVALIDDATETIME;
  *out = Time{static_cast<uint16_t>(f.hour), static_cast<uint16_t>(f.minute),
              static_cast<uint16_t>(f.second)};
  return 0;
}

MessageId CharToTimestamp(const char* text, ptrdiff_t length, Timestamp* out) {
  Fields f;
  if (!Parse(text, length, Kind::kTimestamp, &f)) return ERR_NOTCONVERTABLE;
  if (!ValidDate(f) || !ValidTime(f)) return ERR_INVALIDDATETIME;
  *out = Timestamp{static_cast<int16_t>(f.year),
                   static_cast<uint16_t>(f.month),
                   static_cast<uint16_t>(f.day),
                   static_cast<uint16_t>(f.hour),
                   static_cast<uint16_t>(f.minute),
                   static_cast<uint16_t>(f.second),
                   f.fraction};
  return 0;
}

MessageId DateToChar(const Date& date, char* buffer, size_t size) {
  if (buffer == nullptr) return ERR_DATATRUNCATED;
  // The usual date digit by digit, without printf: this runs for every date
  // of every row fetched as text.
  if (date.year >= 0 && date.year <= 9999 && date.month < 100 && date.day < 100 && size >= 11) {
    const unsigned y = static_cast<unsigned>(date.year);
    // For 2024 the four quotients give 2, 0, 2 and 4.
    const char text[11] = {static_cast<char>('0' + y / 1000),
                           static_cast<char>('0' + y / 100 % 10),
                           static_cast<char>('0' + y / 10 % 10),
                           static_cast<char>('0' + y % 10),
                           '-',
                           static_cast<char>('0' + date.month / 10),
                           static_cast<char>('0' + date.month % 10),
                           '-',
                           static_cast<char>('0' + date.day / 10),
                           static_cast<char>('0' + date.day % 10),
                           '\0'};
    std::memcpy(buffer, text, sizeof text);
    return 0;
  }
  return Finish(std::snprintf(buffer, size, "%04d-%02u-%02u", static_cast<int>(date.year),
                              static_cast<unsigned>(date.month), static_cast<unsigned>(date.day)),
                size);
}

MessageId TimeToChar(const Time& time, char* buffer, size_t size) {
  if (buffer == nullptr) return ERR_DATATRUNCATED;
  // Fields of two digits need 9 bytes with the terminator. A shorter buffer receives the cut text
  // along with the error.
  return Finish(
      std::snprintf(buffer, size, "%02u:%02u:%02u", static_cast<unsigned>(time.hour),
                    static_cast<unsigned>(time.minute), static_cast<unsigned>(time.second)),
      size);
}

MessageId TimestampToChar(const Timestamp& ts, char* buffer, size_t size) {
  // An ordinary timestamp takes 24 bytes with the terminator. The fraction counts billionths, so
  // 678999999 prints as .678, and the digits dropped there are not reported as truncation.
  if (buffer == nullptr) return ERR_DATATRUNCATED;
  // Milliseconds: the sub-millisecond digits are dropped.
  return Finish(std::snprintf(buffer, size, "%04d-%02u-%02u %02u:%02u:%02u.%03lu",
                              static_cast<int>(ts.year), static_cast<unsigned>(ts.month),
                              static_cast<unsigned>(ts.day), static_cast<unsigned>(ts.hour),
                              static_cast<unsigned>(ts.minute), static_cast<unsigned>(ts.second),
                              static_cast<unsigned long>(ts.fraction / 1000000)),
                size);
}

}  // namespace values
