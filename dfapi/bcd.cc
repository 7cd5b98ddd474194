// 12-byte BCD numbers, day numbers and their texts, and text comparison in
// the collating order.
#include <cstring>

#include "dfapi/engine.h"
#include "resources/messages.h"

namespace dfapi {
namespace {
// Converts packed decimal numbers and day numbers to and from text and longs, and compares texts
// by a weight table. Digit and SetDigit treat the first eleven bytes as one row of 22 digits:
// index 0 is the highest integer digit, 13 the units, 14 the first fraction digit. The text and
// long conversions out of BCD check Valid before they read digits. The date routines leave the
// calendar to DateToDay and DayToDate and take part order and year width from the instance. No
// state is kept between calls.
constexpr int kInt = DF_BCD_INT_BYTES * 2;    // 14 integer digits
constexpr int kFrac = DF_BCD_FRAC_BYTES * 2;  // 8 fraction digits

inline int Digit(const DfBcd& v, int i) {
  const uint8_t b = v.b[i >> 1];
  return (i & 1) ? (b & 0x0F) : (b >> 4);
}
// Leaves the other nibble of the byte alone, so digits can be set in any order. d must be 0..9: a
// larger value in a low nibble would run into its neighbour.
inline void SetDigit(DfBcd* v, int i, int d) {
  uint8_t& b = v->b[i >> 1];
  b = (i & 1) ? uint8_t((b & 0xF0) | d) : uint8_t((b & 0x0F) | (d << 4));
}
// The sign byte is not checked; the readers here take any nonzero value in it as minus.
bool Valid(const DfBcd& v) {
  for (int i = 0; i < DF_BCD_SIGN; ++i)
    if ((v.b[i] >> 4) > 9 || (v.b[i] & 0x0F) > 9) return false;
  return true;
}
}  // namespace

// Digits past places are cut, and the sign looks only at shown digits: -12.345 with two places
// gives "-12.34", while -0.004 gives "0.00" without a minus.
int BcdToText(const DfBcd& v, char* text, int width, int places, char sep) {
  text[0] = 0;
  if (!Valid(v)) return resources::DFERR_BAD_PARAMETER;
  if (places < 0) places = 0;
  if (places > kFrac) places = kFrac;
  // Written right to left into the end of the text: the fraction digits
  // shown, the separator, the integer digits up to the last significant
  // one (at least the units), then the sign when a shown digit is not zero.
  char buf[DF_BCD_TEXT_MAX + 2];
  char* const end = buf + sizeof buf;
  char* p = end;
  bool nonZero = false;
  for (int i = kInt + places - 1; i >= kInt; --i) {
    const int d = Digit(v, i);
    nonZero |= d != 0;
    *--p = char('0' + d);
  }
  if (places > 0) *--p = sep;
  // Skips leading zeros a byte at a time, then at most one more digit. For 120 the loop stops at
  // index 10 (byte 01) and the next line moves to 11; for 0 it ends at 13, so the units are still
  // written.
  int first = 0;
  while (first + 2 < kInt && v.b[first >> 1] == 0) first += 2;
  if (first < kInt - 1 && Digit(v, first) == 0) ++first;
  for (int i = kInt - 1; i >= first; --i) {
    const int d = Digit(v, i);
    nonZero |= d != 0;
    *--p = char('0' + d);
  }
  if (nonZero && v.b[DF_BCD_SIGN] != 0) *--p = '-';
  const int n = int(end - p);
  // text is still "" here from the first line of the function.
  if (n > width) return resources::DFERR_STRING_TOO_LONG;
  const int pad = width - n;
  std::memset(text, ' ', pad);
  std::memcpy(text + pad, p, n);
  text[width] = 0;
  return 0;
}

int TextToBcd(const char* text, size_t length, DfBcd* v, char sep) {
  // Cleared before parsing, so each error return leaves zero and digits the text does not give
  // need no filling.
  std::memset(v->b, 0, sizeof v->b);
  size_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t intStart = i;
  while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
  const size_t intEnd = i;
  size_t fracStart = i, fracEnd = i;
  // A period is accepted as well as the configured separator.
  if (i < length && (text[i] == sep || text[i] == '.')) {
    fracStart = ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    fracEnd = i;
  }
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  const bool anyDigit = intEnd > intStart || fracEnd > fracStart;
  if (i != length) return resources::DFERR_BAD_PARAMETER;
  if (!anyDigit) {
    // Blank text is zero; a lone sign or separator is not a number.
    const bool bare = intStart == intEnd && fracStart == intEnd &&
                      (intStart == 0 || text[intStart - 1] == ' ' || text[intStart - 1] == '\t');
    return bare ? 0 : resources::DFERR_BAD_PARAMETER;
  }
  // Leading zeros are passed over before counting, so a long run of them does not make a small
  // number too large.
  size_t s = intStart;
  while (s < intEnd && text[s] == '0') ++s;
  if (intEnd - s > size_t(kInt)) return resources::DFERR_NUMBER_TOO_LARGE;
  // Right-aligns the integer part: "123" starts at index 11 and ends at 13.
  int pos = kInt - int(intEnd - s);
  for (size_t k = s; k < intEnd; ++k) SetDigit(v, pos++, text[k] - '0');
  for (size_t k = fracStart; k < fracEnd && int(k - fracStart) < kFrac; ++k)
    SetDigit(v, kInt + int(k - fracStart), text[k] - '0');
  // Judged from the digits stored, not those typed: "-0" gets a positive sign, and so does a
  // negative fraction whose only nonzero digits were cut.
  v->b[DF_BCD_SIGN] = (negative && !BcdIsZero(*v)) ? 0xFF : 0;
  return 0;
}

void LongToBcd(long number, DfBcd* v) {
  std::memset(v->b, 0, sizeof v->b);
  // Negated as unsigned, because the lowest long has no positive counterpart and negating it
  // directly would overflow.
  unsigned long u = number < 0 ? 0UL - static_cast<unsigned long>(number) : number;
  for (int i = kInt - 1; i >= 0 && u; --i) {
    SetDigit(v, i, int(u % 10));
    u /= 10;
  }
  v->b[DF_BCD_SIGN] = number < 0 ? 0xFF : 0;
}

// Ignores the fraction bytes, so -1.99 gives -1. On false *out is 0.
bool BcdToLongValue(const DfBcd& v, long* out) {
  *out = 0;
  if (!Valid(v)) return false;
  long x = 0;  // 14 digits fit a 64-bit long
  for (int i = 0; i < DF_BCD_INT_BYTES; ++i) x = x * 100 + (v.b[i] >> 4) * 10 + (v.b[i] & 0x0F);
  *out = v.b[DF_BCD_SIGN] ? -x : x;
  return true;
}

namespace {
// Reads up to maxDigits digits; false when none.
bool ReadNumber(const char* t, size_t n, size_t* i, int maxDigits, int* out, int* digits) {
  int v = 0, d = 0;
  // Digits beyond maxDigits stay unread at *i; the caller then finds a digit where it expects a
  // separator or the end, and refuses the text.
  while (*i < n && t[*i] >= '0' && t[*i] <= '9' && d < maxDigits) {
    v = v * 10 + (t[*i] - '0');
    ++*i;
    ++d;
  }
  *out = v;
  *digits = d;
  return d > 0;
}
}  // namespace

long TextToDay(const Instance& in, const char* text, size_t length, int* error) {
  *error = 0;
  size_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  size_t end = length;
  while (end > i && (text[end - 1] == ' ' || text[end - 1] == 0)) --end;
  // Blank text is the empty date: day 0 with *error still 0, which is how a caller tells it from a
  // bad date.
  if (i == end) return 0;
  int parts[3], digits[3];
  for (int k = 0; k < 3; ++k) {
    if (!ReadNumber(text, end, &i, 4, &parts[k], &digits[k])) {
      *error = resources::DFERR_ENTER_VALID_DATE;
      return 0;
    }
    if (k < 2) {
      // The two separators are checked separately, so they need not be the same character.
      if (i >= end || (text[i] != '/' && text[i] != '-' && text[i] != '.')) {
        *error = resources::DFERR_ENTER_VALID_DATE;
        return 0;
      }
      ++i;
    }
  }
  if (i != end) {
    *error = resources::DFERR_ENTER_VALID_DATE;
    return 0;
  }
  int y, m, d, yd;
  // "03/04/24" is 3 April under format 1, year 3 under format 2 and March 4 otherwise. yd follows
  // whichever part is the year.
  switch (in.dateFormat) {
    case 1:
      d = parts[0], m = parts[1], y = parts[2], yd = digits[2];
      break;
    case 2:
      y = parts[0], m = parts[1], d = parts[2], yd = digits[0];
      break;
    default:
      m = parts[0], d = parts[1], y = parts[2], yd = digits[2];
      break;
  }
  // Decided by the digits typed, not the value: "24" becomes 2024, but "0024" stays year 24.
  if (yd <= 2) y += y < 50 ? 2000 : 1900;  // two-digit years: 00-49 are 20xx
  const long day = DateToDay(y, m, d);
  if (day == 0) *error = resources::DFERR_ENTER_VALID_DATE;
  return day;
}

int DayToText(const Instance& in, long day, char* text, int size) {
  if (size < 1) return resources::DFERR_STRING_TOO_LONG;
  text[0] = 0;
  if (day == 0) return 0;
  int y, m, d;
  if (!DayToDate(day, &y, &m, &d)) return resources::DFERR_ENTER_VALID_DATE;
  // Years run 1..9999 (DayToDate); month and day take two digits, the
  // year two or four. Written by hand: this runs for every date read.
  const int yy = in.date4 ? y : y % 100;
  char buf[16];
  char* p = buf;
  const auto two = [&p](int v) {
    *p++ = char('0' + v / 10);
    *p++ = char('0' + v % 10);
  };
  // With four digits 2024 is written as 20 and 24; otherwise yy is already 24 and only the second
  // pair is written.
  const auto year = [&] {
    if (in.date4) two(yy / 100);
    two(yy % 100);
  };
  switch (in.dateFormat) {
    case 1:
      two(d), *p++ = '/', two(m), *p++ = '/', year();
      break;
    case 2:
      year(), *p++ = '/', two(m), *p++ = '/', two(d);
      break;
    default:
      two(m), *p++ = '/', two(d), *p++ = '/', year();
      break;
  }
  *p = 0;
  const size_t n = std::strlen(buf);
  // n + 1 counts the NUL. On failure text stays "", as buf is copied only once it is known to fit.
  if (n + 1 > size_t(size)) return resources::DFERR_STRING_TOO_LONG;
  std::memcpy(text, buf, n + 1);
  return 0;
}

// A null pointer compares as an empty text.
int CompareText(const Collation& c, const char* a, const char* b, bool ignoreCase) {
  size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
  while (na && a[na - 1] == ' ') --na;
  while (nb && b[nb - 1] == ' ') --nb;
  const size_t n = na < nb ? na : nb;
  for (size_t i = 0; i < n; ++i) {
    // Made unsigned before indexing: where char is signed, codes above 127 would give negative
    // table positions.
    uint8_t x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (ignoreCase) x = c.upper[x], y = c.upper[y];
    if (c.weight[x] != c.weight[y]) return c.weight[x] < c.weight[y] ? DF_CMP_LESS : DF_CMP_GREATER;
  }
  // The longer text's rest against blanks, as keys are padded: a code
  // that sorts before the blank makes the longer text the smaller one.
  const bool aLonger = na > nb;
  const char* rest = aLonger ? a : b;
  const uint8_t blank = c.weight[uint8_t(' ')];
  for (size_t i = n; i < (aLonger ? na : nb); ++i) {
    uint8_t x = static_cast<uint8_t>(rest[i]);
    if (ignoreCase) x = c.upper[x];
    // Blanks inside the rest decide nothing: for "A  B" against "A" the loop passes both blanks
    // and B gives the result.
    if (c.weight[x] == blank) continue;
    const bool restLess = c.weight[x] < blank;
    // The rest may belong to either text, so the answer flips with its owner: a lighter rest in a,
    // or a heavier one in b, makes a the smaller.
    return restLess == aLonger ? DF_CMP_LESS : DF_CMP_GREATER;
  }
  return DF_CMP_EQUAL;
}

}  // namespace dfapi
