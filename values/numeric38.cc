// Numeric structures with all sixteen value bytes: 38 significant digits in
// a 128-bit integer, to and from decimal text.
#include <cstring>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {

using u128 = unsigned __int128;
using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;

// The largest 38-digit value, 10^38 - 1, is below 2^128, so that many digits accumulate in a u128
// without overflow.
constexpr int kMaxDigits = 38;

// The value bytes are little-endian whatever the host order: val[0] = 0x39 and val[1] = 0x30 give
// 0x3039, 12345.
u128 ValueOf(const Numeric& n) {
  u128 v = 0;
  for (int i = 15; i >= 0; --i) v = (v << 8) | n.val[i];
  return v;
}

void SetValueOf(Numeric* n, u128 v) {
  for (int i = 0; i < 16; ++i) {
    n->val[i] = static_cast<SQLCHAR>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

// Scans the text first, then decides how many digits to keep, then builds the integer. With
// `given`, "-12.345" at precision 5 and scale 2 stores 1234 with sign 0 and returns
// ERR_DATATRUNCATED. On that code `out` is filled; on the other errors it is left untouched.
// Without `given`, precision and scale come from the text.
MessageId TextToNumeric38(const char* text, ptrdiff_t length, bool given, uint8_t precision,
                          int8_t scale, Numeric* out) {
  detail::Span s;
  if (!detail::MakeSpan(text, length, &s)) return ERR_ASSIGNMENTERROR;
  const char sep = DecimalSeparator();
  size_t i = 0;
  while (i < s.n && s.p[i] == ' ') ++i;
  bool negative = false;
  if (i < s.n && (s.p[i] == '-' || s.p[i] == '+')) negative = s.p[i++] == '-';
  // Integer digits without leading zeros, then fraction digits.
  const char* integer = s.p + i;
  size_t integerCount = 0;
  bool leading = true;
  size_t digitsSeen = 0;
  for (; i < s.n && detail::IsDigit(s.p[i]); ++i, ++digitsSeen) {
    // Leading zeros use up no precision. For "000" integerCount stays 0, and digitsSeen is what
    // still marks it as a number.
    if (leading && s.p[i] == '0') {
      integer = s.p + i + 1;
      continue;
    }
    leading = false;
    ++integerCount;
  }
  const char* fraction = nullptr;
  size_t fractionCount = 0;
  if (i < s.n && s.p[i] == sep) {
    fraction = s.p + ++i;
    for (; i < s.n && detail::IsDigit(s.p[i]); ++i) ++fractionCount;
    digitsSeen += fractionCount;
  }
  while (i < s.n && s.p[i] == ' ') ++i;
  // ".5" and "5." pass; an empty text, a lone sign or separator, and an exponent do not.
  if (i != s.n || digitsSeen == 0) return ERR_ASSIGNMENTERROR;

  MessageId rc = 0;
  int useScale = 0;
  size_t keepFraction = fractionCount;
  size_t keepInteger = integerCount;
  if (given) {
    if (precision == 0 || precision > kMaxDigits) precision = kMaxDigits;
    useScale = scale;
    if (scale >= 0) {
      keepFraction =
          static_cast<size_t>(scale) < fractionCount ? static_cast<size_t>(scale) : fractionCount;
    } else {
      keepFraction = 0;
      // A negative scale drops integer digits: "1250" at scale -2 stores 12, and the lost 5
      // reports truncation.
      const size_t drop = static_cast<size_t>(-scale);
      keepInteger = integerCount > drop ? integerCount - drop : 0;
      for (size_t k = keepInteger; k < integerCount; ++k) {
        if (integer[k] != '0') rc = ERR_DATATRUNCATED;
      }
    }
    // The scale reserves its places even when the text has no fraction: precision 5 with scale 2
    // leaves three integer digits, so "1234" is out of range.
    const int integerRoom = precision - (scale > 0 ? scale : 0);
    if (static_cast<int>(keepInteger) > (integerRoom > 0 ? integerRoom : 0)) return ERR_OUTOFRANGE;
  } else {
    if (integerCount > static_cast<size_t>(kMaxDigits)) return ERR_OUTOFRANGE;
    // Integer digits come first; 36 of them leave room for two fraction digits.
    const size_t fractionRoom = kMaxDigits - integerCount;
    if (keepFraction > fractionRoom) keepFraction = fractionRoom;
    useScale = static_cast<int>(keepFraction);
  }
  // Only a lost nonzero digit counts as truncation, so "1.500" at scale 1 returns 0.
  for (size_t k = keepFraction; k < fractionCount; ++k) {
    if (fraction[k] != '0') rc = ERR_DATATRUNCATED;
  }

  u128 v = 0;
  for (size_t k = 0; k < keepInteger; ++k) v = v * 10 + static_cast<unsigned>(integer[k] - '0');
  for (size_t k = 0; k < keepFraction; ++k) v = v * 10 + static_cast<unsigned>(fraction[k] - '0');
  // Padding a given scale with zeros.
  if (given && useScale > 0) {
    for (int k = static_cast<int>(keepFraction); k < useScale; ++k) v *= 10;
  }
  std::memset(out, 0, sizeof *out);
  SetValueOf(out, v);
  out->scale = static_cast<SQLSCHAR>(useScale);
  // Sign 1 is plus. Zero is stored as plus, also when cutting made it zero, as with "-0.001" at
  // scale 2.
  out->sign = negative && v != 0 ? 0 : 1;
  if (given) {
    out->precision = precision;
  } else {
    int digits = 0;
    for (u128 x = v; x != 0; x /= 10) ++digits;
    // Precision may not be below the scale: "0.005" has the one-digit value 5 but needs precision
    // 3.
    if (digits < useScale) digits = useScale;
    out->precision = static_cast<SQLCHAR>(digits == 0 ? 1 : digits);
  }
  return rc;
}

// Builds the whole text locally, then fits it to the buffer, so the cut can be made at the
// separator.
MessageId Numeric38ToText(const Numeric& numeric, char* buffer, size_t size) {
  char digits[48];
  size_t n = 0;
  for (u128 v = ValueOf(numeric); v != 0; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
  // digits[] holds the value backwards.
  char text[kNumericTextSize + 64];
  size_t t = 0;
  const bool negative = numeric.sign != 1 && n > 0;
  if (negative) text[t++] = '-';
  const int scale = numeric.scale;
  if (scale <= 0) {
    if (n == 0) text[t++] = '0';
    for (size_t k = n; k > 0; --k) text[t++] = digits[k - 1];
    if (n > 0) {
      // Undoes a negative scale: 12 at scale -2 prints as 1200.
      for (int k = 0; k < -scale && t < sizeof text - 1; ++k) text[t++] = '0';
    }
  } else {
    const size_t fraction = static_cast<size_t>(scale);
    if (n <= fraction) {
      text[t++] = '0';
    } else {
      for (size_t k = n; k > fraction; --k) text[t++] = digits[k - 1];
    }
    text[t++] = DecimalSeparator();
    // Positions above the stored digits print as zeros: 5 at scale 3 becomes "0.005".
    for (size_t k = fraction; k > 0 && t < sizeof text - 1; --k) {
      text[t++] = k <= n ? digits[k - 1] : '0';
    }
  }
  text[t] = '\0';
  if (buffer == nullptr || size == 0) return ERR_ASSIGNMENTERROR;
  if (t < size) {
    std::memcpy(buffer, text, t + 1);
    return 0;
  }
  // Drop fraction digits from the right; the integer part must fit.
  const char* sep = scale > 0 ? std::strchr(text, DecimalSeparator()) : nullptr;
  const size_t integerLength = sep != nullptr ? static_cast<size_t>(sep - text) : t;
  // The length includes a minus sign. The buffer still gets the leading characters, terminated,
  // but the result is an error because the number would read wrong.
  if (integerLength >= size) {
    std::memcpy(buffer, text, size - 1);
    buffer[size - 1] = '\0';
    return ERR_ASSIGNMENTERROR;
  }
  size_t keep = size - 1;
  // "12.345" in four bytes becomes "12", in five "12.3".
  if (keep == integerLength + 1) keep = integerLength;  // no bare separator
  std::memcpy(buffer, text, keep);
  buffer[keep] = '\0';
  // Returned even when the dropped digits are all zeros, unlike in TextToNumeric38.
  return ERR_DATATRUNCATED;
}

}  // namespace values
