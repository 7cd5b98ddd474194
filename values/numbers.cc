// Numbers as text: doubles, 64-bit integers and ODBC numeric structures.
//
// Decimal texts are read and written with std::from_chars / std::to_chars,
// which behave as the C locale's "%f" / "%E" whatever locale the host
// application has set; the separator is then swapped for the connection's
// decimal separator. Everything works in fixed stack buffers.
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {

using detail::IsDigit;
using detail::Span;
using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;

// Significant digits kept when reading a double: more than any double needs
// for correct rounding (767), so the result is the correctly rounded value.
constexpr size_t kMaxSignificant = 800;
// Exponents are saturated here while reading; anything beyond is far outside
// the double range either way.
constexpr int64_t kExponentLimit = 1000000000;

// The fixed six-fraction-digit text of a double ("%lf"); at most 317
// characters for finite values.
size_t FixedText(double value, char* out, size_t size) {
  // to_chars writes no terminator, so one byte is held back for it; size must be at least 1. The
  // point is always '.', and callers exchange it if needed.
  auto r = std::to_chars(out, out + size - 1, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) {
    out[0] = '\0';
    return 0;
  }
  *r.ptr = '\0';
  return static_cast<size_t>(r.ptr - out);
}

// The exponent text of a double ("%lE": "1.000000E-20").
size_t ExponentText(double value, char* out, size_t size) {
  auto r = std::to_chars(out, out + size - 1, value, std::chars_format::scientific, 6);
  if (r.ec != std::errc()) {
    out[0] = '\0';
    return 0;
  }
  *r.ptr = '\0';
  // to_chars writes a lower-case 'e', while the "%E" form has a capital one.
  for (char* c = out; c < r.ptr; ++c) {
    if (*c == 'e') *c = 'E';
  }
  return static_cast<size_t>(r.ptr - out);
}

void TraceInput(TraceSink sink, const char* text, ptrdiff_t length) {
  sink("CharToDouble");
  // A trace line holds at most 252 characters: a long text is cut.
  constexpr size_t kLineLimit = 252;
  // The indent of four spaces counts towards the limit.
  char line[kLineLimit + 1] = "    ";
  size_t n = 4;
  if (text != nullptr) {
    // This runs before MakeSpan has checked the length, so a negative one other than kNts must be
    // caught here or the cast would make it huge.
    const size_t limit = length == kNts ? kLineLimit : static_cast<size_t>(length < 0 ? 0 : length);
    for (size_t i = 0; i < limit && n < kLineLimit && text[i] != '\0'; ++i) line[n++] = text[i];
  }
  line[n] = '\0';
  sink(line);
}

}  // namespace

MessageId CharToDouble(const char* text, ptrdiff_t length, bool integer_target, double minimum,
                       double maximum, double* out) {
  const TraceSink sink = detail::ConversionTrace();
  // Traced before any check, so that refused texts show up as well.
  if (sink != nullptr) TraceInput(sink, text, length);

  Span s;
  if (!detail::MakeSpan(text, length, &s)) return ERR_ASSIGNMENTERROR;
  const char sep = DecimalSeparator();
  size_t i = 0;
  while (i < s.n && s.p[i] == ' ') ++i;
  bool negative = false;
  if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) {
    negative = s.p[i] == '-';
    ++i;
  }
  const size_t start = i;

  // Significant digits (leading zeros skipped) and the power of ten that
  // scales them: value = digits * 10^(adjust + exponent).
  char digits[kMaxSignificant + 32];
  // The digits array has 32 bytes beyond the kept digits for the exponent that is appended later.
  size_t kept = 0;
  int64_t adjust = 0;
  // For the integer-target test: integer digits seen, index of the last
  // nonzero integer digit, and place (after the separator) of the last
  // nonzero fraction digit.
  int64_t integer_digits = 0;
  int64_t fraction_digits = 0;
  int64_t last_nonzero_integer = -1;
  int64_t last_nonzero_fraction = 0;
  bool in_fraction = false;
  for (; i < s.n; ++i) {
    const char c = s.p[i];
    if (IsDigit(c)) {
      if (in_fraction) {
        ++fraction_digits;
        if (c != '0') last_nonzero_fraction = fraction_digits;
      } else {
        // Stored before the count goes up, so this is an index from 0, while the fraction place
        // above is counted from 1. The integer-target test relies on both.
        if (c != '0') last_nonzero_integer = integer_digits;
        ++integer_digits;
      }
      if (kept == 0 && c == '0') {
        // A skipped fraction zero still moves the point: in "0.05" this zero and the kept 5 each
        // lower adjust by one, giving 5 x 10^-2.
        if (in_fraction) --adjust;
      } else if (kept < kMaxSignificant) {
        digits[kept++] = c;
        if (in_fraction) --adjust;
      } else if (!in_fraction) {
        // An integer digit beyond the limit is not stored, but its place must count. A surplus
        // fraction digit needs nothing, as it changes neither the kept digits nor their weight.
        ++adjust;
      }
    } else if (c == sep && !in_fraction) {
      in_fraction = true;
    } else {
      break;
    }
  }

  int64_t exponent = 0;
  if (i < s.n && (s.p[i] == 'E' || s.p[i] == 'e')) {
    // An exponent needs something before it, so "E5" is refused.
    if (i == start) return ERR_ASSIGNMENTERROR;
    ++i;
    bool exponent_negative = false;
    if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) {
      exponent_negative = s.p[i] == '-';
      ++i;
    }
    const size_t exponent_start = i;
    for (; i < s.n && IsDigit(s.p[i]); ++i) {
      // Stops growing once the limit is reached, so the number cannot overflow, while the loop
      // still consumes the remaining digits.
      if (exponent < kExponentLimit) exponent = exponent * 10 + (s.p[i] - '0');
    }
    if (i == exponent_start) return ERR_ASSIGNMENTERROR;
    if (exponent_negative) exponent = -exponent;
  }
  while (i < s.n && s.p[i] == ' ') ++i;
  if (i != s.n) return ERR_ASSIGNMENTERROR;

  double value = 0.0;
  // A blank text has no kept digits and reads as 0.
  if (kept > 0) {
    // "12.5" is kept as 125 with adjust -1, so from_chars is given "125e-1" and rounds once.
    const int64_t power = adjust + exponent;
    const int written = std::snprintf(digits + kept, sizeof digits - kept, "e%" PRId64, power);
    const size_t total = kept + static_cast<size_t>(written > 0 ? written : 0);
    auto r = std::from_chars(digits, digits + total, value);
    // from_chars reports both extremes with this one code. The leading digit's place is power +
    // kept - 1; above zero the number was too large and becomes infinity, otherwise it was too
    // small and becomes 0.
    if (r.ec == std::errc::result_out_of_range) {
      // Position of the leading digit decides between overflow and underflow.
      value = (power + static_cast<int64_t>(kept) - 1 > 0) ? HUGE_VAL : 0.0;
    } else if (r.ec != std::errc()) {
      return ERR_ASSIGNMENTERROR;
    }
    if (negative) value = -value;
  }
  *out = value;

  // The value is already stored at this point, so the caller has it with the range and truncation
  // codes too. An overflow to infinity fails this test for any finite limit.
  if (value < minimum || value > maximum) {
    if (sink != nullptr) sink("    Out Of Range");
    return ERR_OUTOFRANGE;
  }
  if (integer_target) {
    // A nonzero digit whose weight, after the exponent, is below one.
    int64_t lowest_weight = 0;
    bool any = false;
    if (last_nonzero_fraction > 0) {
      lowest_weight = -last_nonzero_fraction;
      any = true;
    } else if (last_nonzero_integer >= 0) {
      lowest_weight = integer_digits - 1 - last_nonzero_integer;
      any = true;
    }
    // "12.50" has lowest weight -1 and is truncated, while "12.5E1" reaches 0 and passes as 125.
    // "1200E-2" has weight 2 and passes as 12; "1250E-2" has weight 1, ends at -1 and is
    // truncated.
    if (any && lowest_weight + exponent < 0) return ERR_DATATRUNCATED;
  }
  return 0;
}

bool DoubleToChar(double value, bool allow_exponent, char* buffer, size_t size) {
  const char sep = DecimalSeparator();
  char fixed[400];
  size_t length = FixedText(value, fixed, sizeof fixed);
  if (std::memchr(fixed, sep, length) != nullptr) {
    while (length > 0 && fixed[length - 1] == '0') --length;
    if (length > 0 && fixed[length - 1] == sep) --length;
    fixed[length] = '\0';
  }
  // One byte is reserved for the terminator.
  const size_t room = size == 0 ? 0 : size - 1;
  const bool shows_zero =
      value != 0.0 && (std::strcmp(fixed, "0") == 0 || std::strcmp(fixed, "-0") == 0);

  const char* result = fixed;
  char exponent_form[64];
  // The exponent form is tried when the fixed text does not fit, or shows a nonzero value as 0:
  // with '.' as separator, 1e-20 would print "0" and becomes "1.000000E-20". If the exponent form
  // does not fit either, the fixed text stays and is cut.
  if (allow_exponent && (length > room || shows_zero)) {
    const size_t exponent_length = ExponentText(value, exponent_form, sizeof exponent_form);
    if (exponent_length > 0 && exponent_length <= room) {
      result = exponent_form;
      length = exponent_length;
    }
  }
  const bool cut = length > room;
  // Without a buffer the caller still learns whether the text would have been cut.
  if (buffer == nullptr || size == 0) return cut;
  const size_t n = cut ? room : length;
  // The point is exchanged while copying, so both forms come out with the thread's separator.
  for (size_t k = 0; k < n; ++k) buffer[k] = result[k] == '.' ? sep : result[k];
  buffer[n] = '\0';
  return cut;
}

// ---- 64-bit integers -------------------------------------------------------

namespace {

// Reads an integer text into its magnitude; the caller applies the range.
MessageId ReadInteger(const char* text, ptrdiff_t length, bool allow_minus, uint64_t* magnitude,
                      bool* negative, bool* overflow) {
  Span s;
  if (!detail::MakeSpan(text, length, &s)) return ERR_ASSIGNMENTERROR;
  const char sep = DecimalSeparator();
  size_t i = 0;
  while (i < s.n && s.p[i] == ' ') ++i;
  *negative = false;
  // A plus sign is not accepted, and a minus only for signed targets; either one otherwise ends in
  // ERR_ASSIGNMENTERROR.
  if (allow_minus && i < s.n && s.p[i] == '-') {
    *negative = true;
    ++i;
  }
  uint64_t value = 0;
  *overflow = false;
  for (; i < s.n && IsDigit(s.p[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(s.p[i] - '0');
    // Tests whether value * 10 + digit would exceed 64 bits without computing it. The scan
    // continues after an overflow, so a malformed text is reported as such and not as out of
    // range.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      *overflow = true;
    } else {
      value = value * 10 + digit;
    }
  }
  bool dropped = false;
  if (i < s.n && s.p[i] == sep) {
    for (++i; i < s.n && IsDigit(s.p[i]); ++i) {
      // Only nonzero fraction digits count as a loss: "12.00" gives 12 with code 0, "12.50" gives
      // 12 with ERR_DATATRUNCATED.
      if (s.p[i] != '0') dropped = true;
    }
  }
  while (i < s.n && s.p[i] == ' ') ++i;
  if (i != s.n) return ERR_ASSIGNMENTERROR;
  *magnitude = value;
  return dropped ? ERR_DATATRUNCATED : 0;
}

}  // namespace

MessageId CharToInt64(const char* text, ptrdiff_t length, int64_t* out) {
  uint64_t magnitude;
  bool negative, overflow;
  const MessageId rc = ReadInteger(text, length, true, &magnitude, &negative, &overflow);
  // This must come before the results are read, since they may not have been set. A truncation
  // code goes on instead, as the integer part is good.
  if (rc == ERR_ASSIGNMENTERROR) return rc;
  // The negative side reaches one further, to 2^63.
  const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return ERR_OUTOFRANGE;
  *out = negative ? static_cast<int64_t>(uint64_t{0} - magnitude) : static_cast<int64_t>(magnitude);
  return rc;
}

MessageId CharToUInt64(const char* text, ptrdiff_t length, uint64_t* out) {
  uint64_t magnitude;
  bool negative, overflow;
  const MessageId rc = ReadInteger(text, length, false, &magnitude, &negative, &overflow);
  if (rc == ERR_ASSIGNMENTERROR) return rc;
  if (overflow) return ERR_OUTOFRANGE;
  *out = magnitude;
  return rc;
}

namespace {
MessageId PrintInteger(bool negative, uint64_t magnitude, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return ERR_ASSIGNMENTERROR;
  const int n = std::snprintf(buffer, size, "%s%" PRIu64, negative ? "-" : "", magnitude);
  // A text that does not fit is an assignment error, not a truncation, because a number missing
  // its last digits would be a different number. 21 bytes are enough for any 64-bit value.
  return (n < 0 || static_cast<size_t>(n) >= size) ? ERR_ASSIGNMENTERROR : 0;
}
}  // namespace

MessageId Int64ToChar(int64_t value, char* buffer, size_t size) {
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude 2^63 has
  // no signed form.
  const uint64_t bits = static_cast<uint64_t>(value);
  return PrintInteger(value < 0, value < 0 ? uint64_t{0} - bits : bits, buffer, size);
}

MessageId UInt64ToChar(uint64_t value, char* buffer, size_t size) {
  return PrintInteger(false, value, buffer, size);
}

// ---- numeric structures ----------------------------------------------------

namespace {

uint64_t LowValue(const Numeric& numeric) {
  uint64_t value = 0;
  // val[0] is the least significant byte, so the loop starts from the highest of the eight bytes
  // it reads.
  for (int k = 7; k >= 0; --k) value = (value << 8) | numeric.val[k];
  return value;
}

void SetValue(Numeric* numeric, uint64_t value) {
  for (int k = 0; k < 16; ++k) {
    // The upper eight bytes are cleared, so nothing from earlier use of the structure remains.
    numeric->val[k] = k < 8 ? static_cast<SQLCHAR>(value & 0xff) : 0;
    if (k < 8) value >>= 8;
  }
}

// Reads a decimal text with the given separator into a numeric structure.
MessageId ReadNumeric(Span s, char sep, Numeric* out) {
  size_t i = 0;
  while (i < s.n && s.p[i] == ' ') ++i;
  bool negative = false;
  if (i < s.n && s.p[i] == '-') {
    negative = true;
    ++i;
  }
  uint64_t value = 0;
  int scale = 0;
  int precision = 0;
  bool in_fraction = false;
  bool dropped = false;
  bool too_large = false;
  bool full = false;
  for (; i < s.n; ++i) {
    const char c = s.p[i];
    if (c == sep && !in_fraction) {
      in_fraction = true;
      continue;
    }
    if (!IsDigit(c)) break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value == 0 && digit == 0) {
      // Leading zeros: in the fraction they only move the scale.
      if (in_fraction && scale < 127) ++scale;
      continue;
    }
    // Once a digit could not be kept, none after it can be either.
    if (!full && (value > (std::numeric_limits<uint64_t>::max() - digit) / 10 ||
                  (in_fraction && scale >= 127))) {
      // Set once and not cleared: a later, smaller digit might fit again, and keeping it would put
      // it in the wrong place.
      full = true;
    }
    if (!full) {
      value = value * 10 + digit;
      ++precision;
      if (in_fraction) ++scale;
      continue;
    }
    if (digit != 0) dropped = true;
    if (!in_fraction) {
      // A dropped integer digit is recorded by the scale.
      if (scale > -129) --scale;
      if (scale < -128) too_large = true;
    }
  }
  while (i < s.n && s.p[i] == ' ') ++i;
  if (i != s.n) return ERR_ASSIGNMENTERROR;
  if (too_large) return ERR_OUTOFRANGE;
  if (value == 0) scale = scale > 0 ? scale : 0;
  // Zero has no counted digits but still needs a precision of 1.
  out->precision = static_cast<SQLCHAR>(precision > 0 ? precision : 1);
  out->scale = static_cast<SQLSCHAR>(scale);
  out->sign = negative ? 0 : 1;
  SetValue(out, value);
  return dropped ? ERR_DATATRUNCATED : 0;
}

}  // namespace

MessageId NumericToChar(const Numeric& numeric, char* buffer, size_t size) {
  const char sep = DecimalSeparator();
  const uint64_t value = LowValue(numeric);
  const int scale = numeric.scale;
  char digits[24];
  const int written = std::snprintf(digits, sizeof digits, "%" PRIu64, value);
  const size_t digit_count = written > 0 ? static_cast<size_t>(written) : 0;

  // Integer part (with sign) and fraction part, assembled separately.
  char integer_part[24 + 130];
  char fraction_part[130];
  size_t integer_length = 0;
  size_t fraction_length = 0;
  if (numeric.sign != 1) integer_part[integer_length++] = '-';
  if (scale <= 0) {
    std::memcpy(integer_part + integer_length, digits, digit_count);
    integer_length += digit_count;
    if (value != 0) {
      // A negative scale stands for trailing zeros: 12 at scale -3 prints "12000". Zero gets none.
      for (int k = 0; k < -scale; ++k) integer_part[integer_length++] = '0';
    }
  } else if (digit_count > static_cast<size_t>(scale)) {
    // 1234 at scale 2 splits into "12" and "34".
    const size_t whole = digit_count - static_cast<size_t>(scale);
    std::memcpy(integer_part + integer_length, digits, whole);
    integer_length += whole;
    fraction_length = static_cast<size_t>(scale);
    std::memcpy(fraction_part, digits + whole, fraction_length);
  } else {
    integer_part[integer_length++] = '0';
    // 5 at scale 3 has one digit, so two zeros go before it and the result is "0.005".
    const size_t pad = static_cast<size_t>(scale) - digit_count;
    std::memset(fraction_part, '0', pad);
    std::memcpy(fraction_part + pad, digits, digit_count);
    fraction_length = static_cast<size_t>(scale);
  }

  if (buffer == nullptr || size == 0) return ERR_ASSIGNMENTERROR;
  const size_t room = size - 1;
  // Integer digits must not be cut, as that would change the size of the number, so the caller
  // gets an empty text and an error.
  if (integer_length > room) {
    buffer[0] = '\0';
    return ERR_ASSIGNMENTERROR;
  }
  size_t keep = 0;
  // The separator is written only if at least one digit can follow it. 12.345 in 5 bytes gives
  // "12.3"; in 4 bytes it gives "12", both with ERR_DATATRUNCATED.
  if (fraction_length > 0 && room >= integer_length + 2) {
    keep = room - integer_length - 1;
    if (keep > fraction_length) keep = fraction_length;
  }
  std::memcpy(buffer, integer_part, integer_length);
  size_t n = integer_length;
  if (keep > 0) {
    buffer[n++] = sep;
    std::memcpy(buffer + n, fraction_part, keep);
    n += keep;
  }
  buffer[n] = '\0';
  return keep < fraction_length ? ERR_DATATRUNCATED : 0;
}

MessageId CharToNumeric(const char* text, ptrdiff_t length, Numeric* out) {
  Span s;
  if (!detail::MakeSpan(text, length, &s)) return ERR_ASSIGNMENTERROR;
  return ReadNumeric(s, DecimalSeparator(), out);
}

MessageId DoubleToNumeric(double value, Numeric* out) {
  // FixedText would spell out these two as letters, so they are sorted out first, each with its
  // own code.
  if (std::isnan(value)) return ERR_ASSIGNMENTERROR;
  if (std::isinf(value)) return ERR_OUTOFRANGE;
  char fixed[400];
  const size_t length = FixedText(value, fixed, sizeof fixed);
  // FixedText always writes '.', so the thread's separator must not be used here. 1.5 arrives as
  // "1.500000" and is stored as 1500000 at scale 6, precision 7.
  return ReadNumeric(Span{fixed, length}, '.', out);
}

MessageId NumericToDouble(const Numeric& numeric, double* out) {
  const uint64_t value = LowValue(numeric);
  if (value == 0) {
    *out = 0.0;
    return 0;
  }
  char text[48];
  // 1234 at scale 2 becomes "1234e-2", so the scaling and the rounding happen in one conversion.
  // No separator is involved, so the thread's setting has no effect.
  const int n = std::snprintf(text, sizeof text, "%" PRIu64 "e%d", value, -numeric.scale);
  double result = 0.0;
  std::from_chars(text, text + (n > 0 ? n : 0), result);
  *out = numeric.sign != 1 ? -result : result;
  return 0;
}

}  // namespace values
