// Exact decimals in a scaled 128-bit integer. Intermediate results (an
// operand brought to the other's scale, a product, a dividend shifted by the
// quotient's scale) need up to 77 digits and are worked in 256 bits.
#include <charconv>
#include <cmath>
#include <cstring>

#include "values/internal.h"
#include "values/values.h"

namespace values {
namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_OUTOFRANGE;
using resources::ERR_ZERODIVIDE;

// The __extension__ mark keeps pedantic compiler modes from complaining about the non-standard
// 128-bit type.
__extension__ typedef unsigned __int128 U128;

// Callers must keep n between 0 and 38: 10^38 still fits 128 bits, 10^39 would wrap around.
constexpr U128 Pow10(int n) {
  U128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}
constexpr U128 kLimit = Pow10(kDecimalDigits);  // 10^38: first value too large

struct PowerTable {
  // v[p] is 10^p, the first magnitude that no longer fits p digits, so it serves both as a scale
  // factor and as a precision limit.
  U128 v[kDecimalDigits + 1];
  constexpr PowerTable() : v() {
    for (int i = 0; i <= kDecimalDigits; ++i) v[i] = Pow10(i);
  }
};
constexpr PowerTable kPowers;
// The largest power of ten that fits 64 bits, and so the largest step MulSmall and DivSmall can
// take at once.
constexpr uint64_t kTen19 = 10000000000000000000ull;

// Zero has 0 digits by this count, so callers that need at least one must handle it.
int DigitCount(U128 v) {
  int n = 0;
  for (; v != 0; v /= 10) ++n;
  return n;
}

// The negation is done in unsigned arithmetic because the most negative Int128 has no positive
// counterpart.
U128 Magnitude(Int128 v) { return v < 0 ? U128{0} - static_cast<U128>(v) : static_cast<U128>(v); }

// ---- 256-bit magnitudes ------------------------------------------------------------

struct U256 {
  uint64_t w[4] = {0, 0, 0, 0};  // least significant word first

  static U256 Of(U128 v) {
    U256 r;
    r.w[0] = static_cast<uint64_t>(v);
    r.w[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }
  bool IsZero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  bool FitsU128() const { return (w[2] | w[3]) == 0; }
  // Drops the two upper words, so the result is the full value only when FitsU128 holds.
  U128 Low() const { return (static_cast<U128>(w[1]) << 64) | w[0]; }

  // this *= m; false on overflow.
  bool MulSmall(uint64_t m) {
    U128 carry = 0;
    for (uint64_t& x : w) {
      // A 64-bit product plus a 64-bit carry stays below 2^128, so this sum cannot overflow.
      const U128 p = static_cast<U128>(x) * m + carry;
      x = static_cast<uint64_t>(p);
      carry = p >> 64;
    }
    return carry == 0;
  }
  // this /= d; returns the remainder.
  uint64_t DivSmall(uint64_t d) {
    U128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      // The remainder is always below d, so each quotient digit fits one word. That is why the
      // division runs from the top word down.
      const U128 cur = (rem << 64) | w[i];
      w[i] = static_cast<uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<uint64_t>(rem);
  }
  // this /= d (d below 2^127); returns the remainder.
  U128 DivWide(U128 d) {
    // A divisor of one word takes four hardware-sized steps; a wider one needs the bit-by-bit long
    // division below.
    if (d >> 64 == 0) return DivSmall(static_cast<uint64_t>(d));
    U256 q;
    U128 rem = 0;
    for (int bit = 255; bit >= 0; --bit) {
      // Brings down the next bit. The remainder was below d, and with d below 2^127 the shifted
      // value still fits 128 bits.
      rem = (rem << 1) | ((w[bit / 64] >> (bit % 64)) & 1u);
      if (rem >= d) {
        rem -= d;
        q.w[bit / 64] |= uint64_t{1} << (bit % 64);
      }
    }
    *this = q;
    return rem;
  }
  // this *= 10^n; false on overflow.
  bool MulPow10(int n) {
    // Works in steps of 19 digits: for n = 40 it multiplies by 10^19 twice and then by 10^2. On
    // false the magnitude holds a wrapped value and must not be used.
    for (; n >= 19; n -= 19) {
      if (!MulSmall(kTen19)) return false;
    }
    return n == 0 || MulSmall(static_cast<uint64_t>(Pow10(n)));
  }
  // this /= 10^n; true when the part dropped was nonzero.
  bool DivPow10(int n) {
    // Any nonzero remainder in any step counts: 12345 cut by two digits becomes 123 and returns
    // true. The |= form makes each division run even when an earlier one already dropped
    // something.
    bool dropped = false;
    for (; n >= 19; n -= 19) dropped |= DivSmall(kTen19) != 0;
    if (n > 0) dropped |= DivSmall(static_cast<uint64_t>(Pow10(n))) != 0;
    return dropped;
  }
};

int Compare(const U256& a, const U256& b) {
  for (int i = 3; i >= 0; --i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

// a + b (both below 2^255).
U256 Add(const U256& a, const U256& b) {
  U256 r;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    const U128 s = static_cast<U128>(a.w[i]) + b.w[i] + carry;
    r.w[i] = static_cast<uint64_t>(s);
    carry = static_cast<uint64_t>(s >> 64);
  }
  return r;
}

// a - b, a >= b.
U256 Sub(const U256& a, const U256& b) {
  U256 r;
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t x = a.w[i] - b.w[i];
    // A borrow arises when the word of b is larger, or when the words are equal and the incoming
    // borrow takes the difference of 0 below zero. It is computed before r.w[i] is formed from the
    // old borrow.
    const uint64_t nb = (a.w[i] < b.w[i]) || (x < borrow) ? 1 : 0;
    r.w[i] = x - borrow;
    borrow = nb;
  }
  return r;
}

U256 Mul(U128 a, U128 b) {
  const uint64_t a0 = static_cast<uint64_t>(a), a1 = static_cast<uint64_t>(a >> 64);
  const uint64_t b0 = static_cast<uint64_t>(b), b1 = static_cast<uint64_t>(b >> 64);
  // Schoolbook multiplication in 64-bit halves. The low product starts at word 0, the two cross
  // products at word 1 and the high product at word 2. Each partial sum is at most the full
  // product, which is below 2^256, so Add loses no carry.
  U256 r = U256::Of(static_cast<U128>(a0) * b0);
  const U256 m1 = U256::Of(static_cast<U128>(a0) * b1), m2 = U256::Of(static_cast<U128>(a1) * b0);
  U256 s1, s2, h;
  s1.w[1] = m1.w[0], s1.w[2] = m1.w[1];
  s2.w[1] = m2.w[0], s2.w[2] = m2.w[1];
  const U128 hh = static_cast<U128>(a1) * b1;
  h.w[2] = static_cast<uint64_t>(hh), h.w[3] = static_cast<uint64_t>(hh >> 64);
  return Add(Add(r, s1), Add(s2, h));
}

// A signed wide value at a scale.
struct Wide {
  // The value is the magnitude divided by 10^scale, negated if negative is set.
  bool negative = false;
  U256 magnitude;
  int scale = 0;
};

Wide Widen(const Decimal& d) {
  Wide w;
  w.negative = d.units < 0;
  w.magnitude = U256::Of(Magnitude(d.units));
  w.scale = d.scale;
  return w;
}

// Brings an exact wide value to `scale`, cut toward zero, into `out`.
MessageId Finish(Wide w, int scale, Decimal* out) {
  // The common last step of the arithmetic: it changes the scale, checks the 38-digit limit and
  // stores. 12.345 at scale 2 becomes 1234 units with ERR_DATATRUNCATED, which still delivers a
  // result; with ERR_OUTOFRANGE *out is left alone.
  if (scale < 0 || scale > kDecimalDigits) return ERR_OUTOFRANGE;
  bool dropped = false;
  if (scale < w.scale) {
    dropped = w.magnitude.DivPow10(w.scale - scale);
  } else if (scale > w.scale && !w.magnitude.IsZero()) {
    // Zero is the same at every scale, so it skips this step.
    if (!w.magnitude.MulPow10(scale - w.scale)) return ERR_OUTOFRANGE;
  }
  // FitsU128 has to come first, since Low would hide a value that reaches into the upper words.
  if (!w.magnitude.FitsU128() || w.magnitude.Low() >= kLimit) return ERR_OUTOFRANGE;
  const U128 m = w.magnitude.Low();
  out->units = w.negative ? -static_cast<Int128>(m) : static_cast<Int128>(m);
  out->scale = static_cast<int8_t>(scale);
  return dropped ? ERR_DATATRUNCATED : 0;
}

// a + b exactly, at the larger scale (both below 10^76 there).
Wide AddExact(const Decimal& a, const Decimal& b, bool subtract) {
  Wide x = Widen(a), y = Widen(b);
  if (subtract) y.negative = !y.negative;
  const int scale = x.scale > y.scale ? x.scale : y.scale;
  // With scales from 0 to 38 and at most 38 digits, neither operand can overflow 256 bits here, so
  // the results are not tested.
  x.magnitude.MulPow10(scale - x.scale);
  y.magnitude.MulPow10(scale - y.scale);
  Wide r;
  r.scale = scale;
  // Equal signs add. Otherwise the smaller magnitude is taken from the larger, whose sign wins:
  // 1.5 - 2.25 becomes 150 against 225 at scale 2, giving 75 and a minus, or -0.75.
  if (x.negative == y.negative) {
    r.magnitude = Add(x.magnitude, y.magnitude);
    r.negative = x.negative;
  } else if (Compare(x.magnitude, y.magnitude) >= 0) {
    r.magnitude = Sub(x.magnitude, y.magnitude);
    r.negative = x.negative;
  } else {
    r.magnitude = Sub(y.magnitude, x.magnitude);
    r.negative = y.negative;
  }
  return r;
}

// The text of a value with `sep` as the separator.
size_t WriteText(const Decimal& value, char sep, char* buffer) {
  // The digits are collected from the least significant upwards and read backwards when written.
  // The buffer must hold up to 42 bytes for 38 digits: sign, leading zero, separator, 38 fraction
  // digits and terminator.
  char digits[kDecimalDigits + 2];
  size_t n = 0;
  U128 v = Magnitude(value.units);
  for (; v >> 64 != 0; v /= 10) digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
  // Most values fit 64 bits, whose division is much the cheaper.
  for (uint64_t w = static_cast<uint64_t>(v); w != 0; w /= 10)
    digits[n++] = static_cast<char>('0' + static_cast<int>(w % 10));
  const size_t scale = value.scale > 0 ? static_cast<size_t>(value.scale) : 0;
  size_t t = 0;
  if (value.units < 0) buffer[t++] = '-';
  // No digit is left for the integer part, so a 0 stands in: 5 units at scale 3 give "0.005". Zero
  // has n = 0 and at scale 2 prints "0.00".
  if (n <= scale) {
    buffer[t++] = '0';
  } else {
    for (size_t k = n; k > scale; --k) buffer[t++] = digits[k - 1];
  }
  if (scale > 0) {
    buffer[t++] = sep;
    // Positions above the highest digit are filled with zeros.
    for (size_t k = scale; k > 0; --k) buffer[t++] = k <= n ? digits[k - 1] : '0';
  }
  buffer[t] = '\0';
  return t;
}

}  // namespace

MessageId DecimalFromText(const char* text, ptrdiff_t length, Decimal* out) {
  detail::Span s;
  if (!detail::MakeSpan(text, length, &s)) return ERR_ASSIGNMENTERROR;
  const char sep = DecimalSeparator();
  size_t i = 0;
  while (i < s.n && s.p[i] == ' ') ++i;
  bool negative = false;
  bool signed_ = false;
  if (i < s.n && (s.p[i] == '-' || s.p[i] == '+')) {
    negative = s.p[i++] == '-';
    signed_ = true;
  }
  U128 v = 0;
  int significant = 0;
  int scale = 0;
  size_t digits = 0;
  MessageId rc = 0;
  for (; i < s.n && detail::IsDigit(s.p[i]); ++i, ++digits) {
    // Leading zeros do not use up any of the 38 digits. They still count in digits, so "000" is a
    // valid number.
    if (significant == 0 && s.p[i] == '0') continue;
    if (++significant > kDecimalDigits) return ERR_OUTOFRANGE;
    v = v * 10 + static_cast<unsigned>(s.p[i] - '0');
  }
  bool separator = false;
  if (i < s.n && s.p[i] == sep) {
    separator = true;
    for (++i; i < s.n && detail::IsDigit(s.p[i]); ++i, ++digits) {
      if (significant >= kDecimalDigits || scale >= kDecimalDigits) {
        // Surplus fraction digits are dropped, with a report only if one is nonzero. The scan goes
        // on so that bad characters further along are still found.
        if (s.p[i] != '0') rc = ERR_DATATRUNCATED;
        continue;
      }
      // Zeros directly after the separator raise the scale but are not significant: "0.05" gives v
      // = 5, scale 2 and one significant digit. Trailing zeros are kept, so "1.50" is 150 at scale
      // 2.
      if (significant > 0 || s.p[i] != '0') ++significant;
      v = v * 10 + static_cast<unsigned>(s.p[i] - '0');
      ++scale;
    }
  }
  while (i < s.n && s.p[i] == ' ') ++i;
  if (i != s.n) return ERR_ASSIGNMENTERROR;
  // A blank text passes as zero, but a sign or separator without any digit does not. "5." and ".5"
  // are both accepted.
  if (digits == 0 && (signed_ || separator)) return ERR_ASSIGNMENTERROR;
  out->units = negative ? -static_cast<Int128>(v) : static_cast<Int128>(v);
  out->scale = static_cast<int8_t>(scale);
  return rc;
}

size_t DecimalToText(const Decimal& value, char* buffer) {
  return WriteText(value, DecimalSeparator(), buffer);
}

MessageId DecimalAdd(const Decimal& a, const Decimal& b, int scale, Decimal* out) {
  return Finish(AddExact(a, b, false), scale, out);
}

MessageId DecimalSubtract(const Decimal& a, const Decimal& b, int scale, Decimal* out) {
  return Finish(AddExact(a, b, true), scale, out);
}

MessageId DecimalMultiply(const Decimal& a, const Decimal& b, int scale, Decimal* out) {
  Wide r;
  r.magnitude = Mul(Magnitude(a.units), Magnitude(b.units));
  r.negative = (a.units < 0) != (b.units < 0) && !r.magnitude.IsZero();
  // Multiplying the units adds the scales: 1.25 x 0.5 is 125 x 5 = 625 at scale 3. Cut to scale 2
  // it is 0.62 with ERR_DATATRUNCATED.
  r.scale = a.scale + b.scale;
  return Finish(r, scale, out);
}

MessageId DecimalDivide(const Decimal& a, const Decimal& b, int scale, Decimal* out) {
  if (b.units == 0) return ERR_ZERODIVIDE;
  // Checked before the scale enters the exponent e, which sizes the shift below.
  if (scale < 0 || scale > kDecimalDigits) return ERR_OUTOFRANGE;
  const U128 numerator = Magnitude(a.units);
  const U128 denominator = Magnitude(b.units);
  // trunc(A x 10^e / B), e = sb + scale - sa; for e < 0 the dividend is cut
  // first, which cuts the quotient alike.
  const int e = b.scale + scale - a.scale;
  U256 q = U256::Of(numerator);
  if (e >= 0) {
    // A x 10^e of 77 digits or more gives a quotient of 39 digits or more.
    if (numerator != 0 && DigitCount(numerator) + e > 2 * kDecimalDigits) return ERR_OUTOFRANGE;
    // The digit check above leaves at most 76 digits, so this cannot overflow.
    q.MulPow10(e);
  } else {
    // Dividing 1.23456 by 2 at scale 2 gives e = -3: 123456 is cut to 123, and 123 / 2 gives 61,
    // or 0.61.
    q.DivPow10(-e);
  }
  // The remainder is discarded without a report: 1 / 3 at scale 4 is 10000 / 3 = 3333, returned as
  // 0.3333 with code 0.
  q.DivWide(denominator);
  Wide r;
  r.magnitude = q;
  r.negative = (a.units < 0) != (b.units < 0) && !q.IsZero();
  r.scale = scale;
  const MessageId rc = Finish(r, scale, out);
  return rc == ERR_DATATRUNCATED ? 0 : rc;
}

int DecimalCompare(const Decimal& a, const Decimal& b) {
  const int sa = a.units < 0 ? -1 : a.units > 0 ? 1 : 0;
  const int sb = b.units < 0 ? -1 : b.units > 0 ? 1 : 0;
  // Different signs settle the order without scaling, and two zeros are equal whatever their
  // scales.
  if (sa != sb || sa == 0) return sa < sb ? -1 : sa > sb ? 1 : 0;
  Wide x = Widen(a), y = Widen(b);
  const int scale = x.scale > y.scale ? x.scale : y.scale;
  // Both sides go to the larger scale, so 1.5 and 1.50 compare as 150 and 150.
  x.magnitude.MulPow10(scale - x.scale);
  y.magnitude.MulPow10(scale - y.scale);
  const int c = Compare(x.magnitude, y.magnitude);
  // Among negative numbers the larger magnitude is the smaller value.
  return sa < 0 ? -c : c;
}

MessageId DecimalRescale(const Decimal& value, int precision, int scale, bool round, Decimal* out) {
  if (precision < 1 || precision > kDecimalDigits || scale < 0 || scale > precision)
    return ERR_OUTOFRANGE;
  U128 m = Magnitude(value.units);
  if (scale == value.scale) {
    if (m >= kPowers.v[precision]) return ERR_OUTOFRANGE;
    *out = value;
    return 0;
  }
  bool dropped = false;
  if (scale < value.scale) {
    const U128 unit = kPowers.v[value.scale - scale];
    const U128 rest = m % unit;
    m /= unit;
    dropped = rest != 0;
    // True when the rest is at least half a unit. Working on the magnitude rounds halves away from
    // zero: -1.25 to scale 1 has 125 units, rest 5 and unit 10, giving -1.3. The result still
    // carries ERR_DATATRUNCATED.
    if (round && rest >= unit - rest) ++m;
  } else if (scale > value.scale && m != 0) {
    // Counting digits first keeps the multiplication below from overflowing.
    if (DigitCount(m) + (scale - value.scale) > precision) return ERR_OUTOFRANGE;
    m *= kPowers.v[scale - value.scale];
  }
  // Rounding can add a digit, so the limit is tested after it: 99.95 at precision 3, scale 1
  // rounds from 999 to 1000 and is refused.
  if (m >= kPowers.v[precision]) return ERR_OUTOFRANGE;
  out->units = value.units < 0 ? -static_cast<Int128>(m) : static_cast<Int128>(m);
  out->scale = static_cast<int8_t>(scale);
  return dropped ? ERR_DATATRUNCATED : 0;
}

double DecimalToDouble(const Decimal& value) {
  const U128 m = Magnitude(value.units);
  // Both exact as doubles: one division, one rounding.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Integers below 2^53 and powers of ten up to 10^22 have exact doubles. Other values go through
  // text and from_chars.
  if (m < (U128{1} << 53) && value.scale >= 0 && value.scale <= 22) {
    const double v = static_cast<double>(static_cast<uint64_t>(m)) / kPowers[value.scale];
    return value.units < 0 ? -v : v;
  }
  char text[kDecimalTextSize];
  // The separator is fixed to '.', because from_chars accepts nothing else whatever the thread's
  // setting is.
  const size_t n = WriteText(value, '.', text);
  double v = 0;
  std::from_chars(text, text + n, v);
  return v;
}

MessageId DecimalFromDouble(double value, Decimal* out) {
  if (!std::isfinite(value) || std::fabs(value) >= 1e38) return ERR_OUTOFRANGE;
  char text[64];
  // The shortest digits that read back as the value (the fixed form would
  // give every digit of a large integer).
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  // Digits, the place of the point among them, and the exponent.
  U128 v = 0;
  int fraction = 0;
  int exponent = 0;
  bool negative = false, point = false;
  for (const char* p = text; p < r.ptr; ++p) {
    if (*p == '-') {
      negative = true;
    } else if (*p == '.') {
      point = true;
    } else if (*p == 'e') {
      // from_chars does not accept a leading plus sign, so it is stepped over.
      std::from_chars(p[1] == '+' ? p + 2 : p + 1, r.ptr, exponent);
      break;
    } else {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      if (point) ++fraction;
    }
  }
  Wide w;
  w.negative = negative && v != 0;
  w.magnitude = U256::Of(v);
  // 1250 is written "1.25e+03": v = 125, two fraction digits and exponent 3 give scale -1, so the
  // magnitude is multiplied back to 1250. 0.05 is "5e-02" and gives 5 at scale 2.
  int scale = fraction - exponent;
  if (scale < 0) {
    w.magnitude.MulPow10(-scale);
    scale = 0;
  }
  w.scale = scale;
  // A very small value has a scale above 38 and is cut there: 1e-40 becomes 0 with
  // ERR_DATATRUNCATED.
  return Finish(w, scale > kDecimalDigits ? kDecimalDigits : scale, out);
}

MessageId DecimalFromBcd(const unsigned char* bcd, int places, Decimal* out) {
  // The layout has eight fraction digits, so places is brought into 0 to 8, which also keeps it
  // inside kCut.
  if (places < 0) places = 0;
  if (places > 8) places = 8;
  uint64_t whole = 0, fraction = 0;
  for (size_t i = 0; i < 11; ++i) {
    const unsigned hi = bcd[i] >> 4, lo = bcd[i] & 0x0Fu;
    if (hi > 9 || lo > 9) return ERR_ASSIGNMENTERROR;
    // Bytes 0 to 6 hold 14 integer digits and bytes 7 to 10 hold eight fraction digits, two per
    // byte. Byte 11 is the sign.
    uint64_t& part = i < 7 ? whole : fraction;
    part = part * 100 + hi * 10 + lo;
  }
  static constexpr uint32_t kCut[] = {100000000, 10000000, 1000000, 100000, 10000,
                                      1000,      100,      10,      1};
  // kCut[places] is 10^(8 - places). With places 2, whole 12 and fraction 34560000, this is 12 x
  // 100 + 34 = 1234, or 12.34. Digits cut here are not reported.
  const U128 m = static_cast<U128>(whole) * (100000000 / kCut[places]) + fraction / kCut[places];
  out->units = bcd[11] != 0 ? -static_cast<Int128>(m) : static_cast<Int128>(m);
  out->scale = static_cast<int8_t>(places);
  return 0;
}

MessageId DecimalToBcd(const Decimal& value, unsigned char* bcd) {
  Wide w = Widen(value);
  bool dropped = false;
  if (w.scale > 8) {
    dropped = w.magnitude.DivPow10(w.scale - 8);
  } else if (!w.magnitude.MulPow10(8 - w.scale)) {
    return ERR_OUTOFRANGE;
  }
  U128 m = w.magnitude.Low();
  // 10^22 is the first magnitude beyond the 14 integer and eight fraction digits.
  if (!w.magnitude.FitsU128() || m >= Pow10(22)) return ERR_OUTOFRANGE;
  std::memset(bcd, 0, kBcdSize);
  for (int i = 10; i >= 0; --i) {
    const unsigned pair = static_cast<unsigned>(m % 100);
    m /= 100;
    bcd[i] = static_cast<unsigned char>((pair / 10) << 4 | pair % 10);
  }
  // A negative value cut to zero gets the plus sign. The test uses w because m has been divided
  // down to nothing by the loop.
  bcd[11] = value.units < 0 && !w.magnitude.IsZero() ? 0xFF : 0;
  return dropped ? ERR_DATATRUNCATED : 0;
}

MessageId DecimalToNumeric(const Decimal& value, bool given, uint8_t precision, int8_t scale,
                           Numeric* out) {
  U128 m = Magnitude(value.units);
  const int own = value.scale;
  MessageId rc = 0;
  int useScale = own;
  if (given) {
    // A precision of 0 or one above the limit stands for the full 38 digits.
    if (precision == 0 || precision > kDecimalDigits) precision = kDecimalDigits;
    useScale = scale;
    const int cut = own - scale;  // digits to drop (negative: to add)
    U256 w = U256::Of(m);
    if (cut > 0) {
      rc = w.DivPow10(cut) ? ERR_DATATRUNCATED : 0;
    }
    // Integer digits beyond the room the precision leaves.
    const U128 integer = Magnitude(value.units) / Pow10(own);
    const int integerDigits = DigitCount(integer);
    const int room = precision - (scale > 0 ? scale : 0);
    // A negative scale drops low integer digits, and these need no room: 12345 at scale -2 keeps
    // 123, three of its five digits, and so fits precision 3 but not 2.
    const int keepInteger =
        scale >= 0 ? integerDigits : (integerDigits > -scale ? integerDigits + scale : 0);
    if (keepInteger > (room > 0 ? room : 0)) return ERR_OUTOFRANGE;
    // Digits are added only after the range check.
    if (cut < 0 && !w.IsZero()) w.MulPow10(-cut);
    m = w.Low();
  }
  std::memset(out, 0, sizeof *out);
  U128 v = m;
  for (int i = 0; i < 16; ++i) {
    // The least significant byte comes first, as NumericToDecimal expects when it reads the array
    // from the top.
    out->val[i] = static_cast<SQLCHAR>(v & 0xFF);
    v >>= 8;
  }
  out->scale = static_cast<SQLSCHAR>(useScale);
  // 1 means positive and 0 negative. A value cut to zero counts as positive.
  out->sign = value.units < 0 && m != 0 ? 0 : 1;
  if (given) {
    out->precision = precision;
  } else {
    int digits = DigitCount(m);
    // The precision must cover the scale: 0.05 has one digit but scale 2, so precision 2 is
    // reported.
    if (digits < useScale) digits = useScale;
    out->precision = static_cast<SQLCHAR>(digits == 0 ? 1 : digits);
  }
  return rc;
}

MessageId NumericToDecimal(const Numeric& numeric, Decimal* out) {
  U128 v = 0;
  for (int i = 15; i >= 0; --i) v = (v << 8) | numeric.val[i];
  Wide w;
  w.negative = numeric.sign != 1 && v != 0;
  w.magnitude = U256::Of(v);
  int scale = numeric.scale;
  if (scale < 0) {
    // A negative scale stands for trailing zeros, so 12 at scale -3 is written out as 12000 at
    // scale 0.
    if (v != 0 && !w.magnitude.MulPow10(-scale)) return ERR_OUTOFRANGE;
    scale = 0;
  }
  w.scale = scale;
  // Finish also refuses 128-bit magnitudes of 10^38 or more, which the 16 bytes can hold but a
  // Decimal cannot.
  return Finish(w, scale > kDecimalDigits ? kDecimalDigits : scale, out);
}

}  // namespace values
