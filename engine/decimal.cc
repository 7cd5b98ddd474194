// Decimal strings: formatting to a precision and scale, and exact
// arithmetic digit by digit (never through binary floating point).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"

namespace engine {
namespace {

using resources::ERR_ASSIGNMENTERROR;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INTERNAL;
using resources::ERR_OUTOFRANGE;
using resources::ERR_ZERODIVIDE;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a decimal text.
struct Parts {
  bool negative = false;
  size_t intBegin = 0, intEnd = 0;  // integer digits, leading zeros skipped
  bool hasSeparator = false;
  size_t separator = 0;
  size_t fracBegin = 0, fracEnd = 0;  // fraction digits, trailing zeros kept
};

// Splits a text: spaces, optional sign, digits, optional separator and
// digits, spaces. False for anything else.
bool Split(const char* s, size_t n, char sep, Parts* p) {
  size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  if (i < n && (s[i] == '-' || s[i] == '+')) {
    p->negative = s[i] == '-';
    ++i;
  }
  size_t digitsBegin = i;
  while (i < n && IsDigit(s[i])) ++i;
  size_t digitsEnd = i;
  size_t lead = digitsBegin;
  while (lead < digitsEnd && s[lead] == '0') ++lead;
  p->intBegin = lead;
  p->intEnd = digitsEnd;
  if (i < n && s[i] == sep) {
    p->hasSeparator = true;
    p->separator = i;
    // Keep one "0" that stands directly before the separator.
    if (lead == digitsEnd && digitsEnd > digitsBegin) p->intBegin = digitsEnd - 1;
    ++i;
    p->fracBegin = i;
    while (i < n && IsDigit(s[i])) ++i;
    p->fracEnd = i;
  } else {
    p->fracBegin = p->fracEnd = i;
  }
  while (i < n && s[i] == ' ') ++i;
  return i == n;
}

// A decimal number as digits, least significant first: the value is
// digits x 10^-frac.
constexpr int kCap = 4 * kMaxDecimalDigits + 8;
struct Dec {
  bool negative = false;
  int frac = 0;
  int n = 0;  // digits in use; no leading (high) zeros
  uint8_t d[kCap];
};

void Trim(Dec& x) {
  while (x.n > 0 && x.d[x.n - 1] == 0) --x.n;
}

MessageId Parse(std::string_view text, Dec* out) {
  Parts p;
  const char sep = values::DecimalSeparator();
  if (!Split(text.data(), text.size(), sep, &p)) return ERR_ASSIGNMENTERROR;
  size_t fe = p.fracEnd;
  while (fe > p.fracBegin && text[fe - 1] == '0') --fe;
  size_t ib = p.intBegin;
  while (ib < p.intEnd && text[ib] == '0') ++ib;
  const size_t digits = (p.intEnd - ib) + (fe - p.fracBegin);
  if (digits > static_cast<size_t>(kMaxDecimalDigits) ||
      fe - p.fracBegin > static_cast<size_t>(kMaxDecimalDigits))
    return ERR_OUTOFRANGE;
  out->negative = p.negative;
  out->frac = static_cast<int>(fe - p.fracBegin);
  out->n = 0;
  for (size_t k = fe; k > p.fracBegin; --k)
    out->d[out->n++] = static_cast<uint8_t>(text[k - 1] - '0');
  for (size_t k = p.intEnd; k > ib; --k) out->d[out->n++] = static_cast<uint8_t>(text[k - 1] - '0');
  Trim(*out);
  if (out->n == 0) out->negative = false;
  return 0;
}

// x := x x 10^k (k more fraction digits, same value).
bool Rescale(Dec& x, int frac) {
  const int k = frac - x.frac;
  if (k <= 0) return true;
  if (x.n + k > kCap) return false;
  if (x.n > 0) {
    std::memmove(x.d + k, x.d, static_cast<size_t>(x.n));
    std::memset(x.d, 0, static_cast<size_t>(k));
    x.n += k;
  }
  x.frac = frac;
  return true;
}

// Compares magnitudes of equally scaled numbers.
int CompareMagnitude(const Dec& a, const Dec& b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; --i) {
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  }
  return 0;
}

// r := |a| + |b| (equal scales).
bool AddMagnitude(const Dec& a, const Dec& b, Dec& r) {
  const int n = a.n > b.n ? a.n : b.n;
  if (n + 1 > kCap) return false;
  int carry = 0;
  for (int i = 0; i < n; ++i) {
    int s = (i < a.n ? a.d[i] : 0) + (i < b.n ? b.d[i] : 0) + carry;
    carry = s >= 10;
    r.d[i] = static_cast<uint8_t>(carry ? s - 10 : s);
  }
  r.n = n;
  if (carry) r.d[r.n++] = 1;
  r.frac = a.frac;
  return true;
}

// r := |a| - |b| with |a| >= |b| (equal scales).
void SubMagnitude(const Dec& a, const Dec& b, Dec& r) {
  int borrow = 0;
  for (int i = 0; i < a.n; ++i) {
    int s = a.d[i] - (i < b.n ? b.d[i] : 0) - borrow;
    borrow = s < 0;
    r.d[i] = static_cast<uint8_t>(borrow ? s + 10 : s);
  }
  r.n = a.n;
  r.frac = a.frac;
  Trim(r);
}

// r := a + b (signed); b's sign flipped when `subtract`.
bool AddSigned(Dec& a, Dec& b, bool subtract, Dec& r) {
  const int frac = a.frac > b.frac ? a.frac : b.frac;
  if (!Rescale(a, frac) || !Rescale(b, frac)) return false;
  const bool bNegative = subtract ? !b.negative : b.negative;
  if (a.negative == bNegative) {
    if (!AddMagnitude(a, b, r)) return false;
    r.negative = a.negative;
  } else if (CompareMagnitude(a, b) >= 0) {
    SubMagnitude(a, b, r);
    r.negative = a.negative;
  } else {
    SubMagnitude(b, a, r);
    r.negative = bNegative;
  }
  r.frac = frac;
  if (r.n == 0) r.negative = false;
  return true;
}

bool Multiply(const Dec& a, const Dec& b, Dec& r) {
  if (a.n + b.n > kCap) return false;
  r.frac = a.frac + b.frac;
  r.negative = a.negative != b.negative;
  if (a.n == 0 || b.n == 0) {
    r.n = 0;
    r.negative = false;
    return true;
  }
  uint32_t acc[kCap];
  const int n = a.n + b.n;
  std::memset(acc, 0, sizeof(uint32_t) * static_cast<size_t>(n));
  for (int i = 0; i < a.n; ++i) {
    if (a.d[i] == 0) continue;
    for (int j = 0; j < b.n; ++j) acc[i + j] += static_cast<uint32_t>(a.d[i]) * b.d[j];
    // Keep the partial sums small: at most 160 x 81 before normalising.
  }
  uint32_t carry = 0;
  for (int k = 0; k < n; ++k) {
    uint32_t v = acc[k] + carry;
    r.d[k] = static_cast<uint8_t>(v % 10);
    carry = v / 10;
  }
  r.n = n;
  Trim(r);
  return true;
}

// True when rem (most significant digit last) >= den x 10^0 at the given
// length; both trimmed.
int CompareDigits(const uint8_t* a, int an, const uint8_t* b, int bn) {
  if (an != bn) return an < bn ? -1 : 1;
  for (int i = an - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// q := trunc(a / b) with `scale` fraction digits.
MessageId Divide(const Dec& a, const Dec& b, int scale, Dec& q) {
  if (b.n == 0) return ERR_ZERODIVIDE;
  // a / b x 10^s = A x 10^(fb + s) / (B x 10^fa).
  const int e = b.frac + scale - a.frac;
  const int numZeros = e > 0 ? e : 0;
  const int denZeros = e < 0 ? -e : 0;
  if (a.n + numZeros > kCap || b.n + denZeros > kCap) return ERR_OUTOFRANGE;
  uint8_t den[kCap];
  std::memset(den, 0, static_cast<size_t>(denZeros));
  std::memcpy(den + denZeros, b.d, static_cast<size_t>(b.n));
  const int dn = b.n + denZeros;
  const int nn = a.n + numZeros;
  // Long division from the most significant numerator digit.
  uint8_t rem[kCap + 1];
  int rn = 0;
  q.n = nn;
  for (int pos = nn - 1; pos >= 0; --pos) {
    const uint8_t digit = pos >= numZeros ? a.d[pos - numZeros] : 0;
    // rem := rem x 10 + digit
    if (rn > 0 || digit != 0) {
      std::memmove(rem + 1, rem, static_cast<size_t>(rn));
      rem[0] = digit;
      ++rn;
      while (rn > 0 && rem[rn - 1] == 0) --rn;
    }
    uint8_t count = 0;
    while (CompareDigits(rem, rn, den, dn) >= 0) {
      int borrow = 0;
      for (int i = 0; i < rn; ++i) {
        int s = rem[i] - (i < dn ? den[i] : 0) - borrow;
        borrow = s < 0;
        rem[i] = static_cast<uint8_t>(borrow ? s + 10 : s);
      }
      while (rn > 0 && rem[rn - 1] == 0) --rn;
      ++count;
    }
    q.d[pos] = count;
  }
  q.frac = scale;
  q.negative = a.negative != b.negative;
  Trim(q);
  if (q.n == 0) q.negative = false;
  return 0;
}

// The raw text of a number ("-", digits, separator, `frac` digits); with
// `leadingZero` a value below 1 gets a "0" before the separator.
size_t ToText(const Dec& x, bool leadingZero, char* out) {
  const char sep = values::DecimalSeparator();
  size_t k = 0;
  if (x.negative && x.n > 0) out[k++] = '-';
  for (int i = x.n - 1; i >= x.frac; --i) out[k++] = static_cast<char>('0' + x.d[i]);
  if (x.n <= x.frac && leadingZero) out[k++] = '0';
  if (x.frac > 0 || leadingZero) out[k++] = sep;
  for (int i = x.frac - 1; i >= 0; --i) out[k++] = static_cast<char>('0' + (i < x.n ? x.d[i] : 0));
  out[k] = '\0';
  return k;
}

MessageId Write(const Dec& x, char* dest, size_t destSize, int precision, int scale) {
  char text[kCap + 4];
  const size_t n = ToText(x, scale > 0, text);
  return FormatDecimal(text, n, dest, destSize, precision, scale);
}

}  // namespace

MessageId FormatDecimal(const char* source, size_t sourceLength, char* dest, size_t destSize,
                        int precision, int scale) {
  if (scale < 0) scale = 0;
  const char sep = values::DecimalSeparator();
  Parts p;
  if (source == nullptr) sourceLength = 0;
  if (!Split(source == nullptr ? "" : source, sourceLength, sep, &p)) return ERR_ASSIGNMENTERROR;
  size_t fracEnd = p.fracEnd;
  if (p.hasSeparator) {
    while (fracEnd > p.fracBegin && source[fracEnd - 1] == '0') --fracEnd;
  }
  bool dropped = false;
  const size_t fracLength = fracEnd - p.fracBegin;
  size_t keep = fracLength;
  if (keep > static_cast<size_t>(scale)) {
    keep = static_cast<size_t>(scale);
    dropped = true;
  }
  // A lone "0" kept before the separator is no integer digit of the value.
  size_t intDigits = p.intEnd - p.intBegin;
  const bool loneZero = intDigits == 1 && source[p.intBegin] == '0';
  const size_t significant = loneZero ? 0 : intDigits;
  if (precision < scale || significant > static_cast<size_t>(precision - scale))
    return ERR_OUTOFRANGE;
  bool zero = significant == 0;
  for (size_t k = 0; zero && k < keep; ++k) zero = source[p.fracBegin + k] == '0';
  const bool negative = p.negative && !zero;

  // Written front to back; every byte copied comes from at or after the
  // place it goes to, so dest may be the source.
  size_t o = 0;
  if (negative) {
    if (o + 1 >= destSize) return ERR_OUTOFRANGE;
    dest[o++] = '-';
  }
  for (size_t k = p.intBegin; k < p.intEnd; ++k) {
    if (o + 1 >= destSize) return ERR_OUTOFRANGE;
    dest[o++] = source[k];
  }
  if (scale > 0) {
    if (o + 1 < destSize) {
      dest[o++] = sep;
      for (size_t k = 0; k < static_cast<size_t>(scale); ++k) {
        if (o + 1 >= destSize) {
          dropped = true;
          break;
        }
        dest[o++] = k < keep ? source[p.fracBegin + k] : '0';
      }
    } else {
      dropped = true;
    }
  }
  if (o >= destSize) return ERR_DATATRUNCATED;
  dest[o] = '\0';
  return dropped ? ERR_DATATRUNCATED : 0;
}

namespace {

// The arithmetic on the 38-digit decimal type, for operands and results
// that fit it, with the answers and texts of the digit strings below. False
// where only those take the operation (an operand beyond 38 digits, a
// precision beyond 38 or below 1, a result too long for `dest`).
bool ArithmeticOnDecimals(sql::Operator op, std::string_view a, std::string_view b, char* dest,
                          size_t destSize, int precision, int scale, MessageId* rc) {
  if (precision < 1 || precision > values::kDecimalDigits || scale > precision) return false;
  if (scale < 0) scale = 0;
  values::Decimal x, y, r;
  if (values::DecimalFromText(a.data(), static_cast<ptrdiff_t>(a.size()), &x) != 0) return false;
  MessageId cut = 0;
  if (op == sql::OP_NEG) {
    x.units = -x.units;
    cut = values::DecimalRescale(x, precision, scale, false, &r);
  } else {
    if (values::DecimalFromText(b.data(), static_cast<ptrdiff_t>(b.size()), &y) != 0) return false;
    switch (op) {
      case sql::OP_PLUS:
        cut = values::DecimalAdd(x, y, scale, &r);
        break;
      case sql::OP_MINUS:
        cut = values::DecimalSubtract(x, y, scale, &r);
        break;
      case sql::OP_TIMES:
        cut = values::DecimalMultiply(x, y, scale, &r);
        break;
      case sql::OP_DIVIDEDBY:
        cut = values::DecimalDivide(x, y, scale, &r);
        break;
      default:
        return false;
    }
    if (cut != 0 && cut != ERR_DATATRUNCATED) {
      *rc = cut;
      return true;
    }
    // Within the precision.
    const MessageId fits = values::DecimalRescale(r, precision, scale, false, &r);
    if (fits != 0) cut = fits;
  }
  if (cut != 0 && cut != ERR_DATATRUNCATED) {
    *rc = cut;
    return true;
  }
  // Zero of scale 0 is the empty text here.
  char text[values::kDecimalTextSize];
  const size_t n = r.units == 0 && scale == 0 ? 0 : values::DecimalToText(r, text);
  if (n + 1 > destSize) return false;
  std::memcpy(dest, text, n);
  dest[n] = '\0';
  *rc = cut;
  return true;
}

}  // namespace

MessageId DecimalArithmetic(sql::Operator op, std::string_view a, std::string_view b, char* dest,
                            size_t destSize, int precision, int scale) {
  MessageId done = 0;
  if (ArithmeticOnDecimals(op, a, b, dest, destSize, precision, scale, &done)) return done;
  Dec x, y, r;
  MessageId rc = Parse(a, &x);
  if (rc != 0) return rc;
  if (op == sql::OP_NEG) {
    x.negative = x.n > 0 && !x.negative;
    return Write(x, dest, destSize, precision, scale);
  }
  rc = Parse(b, &y);
  if (rc != 0) return rc;
  if (scale > kMaxDecimalDigits) return ERR_OUTOFRANGE;
  switch (op) {
    case sql::OP_PLUS:
    case sql::OP_MINUS:
      if (!AddSigned(x, y, op == sql::OP_MINUS, r)) return ERR_OUTOFRANGE;
      break;
    case sql::OP_TIMES:
      if (!Multiply(x, y, r)) return ERR_OUTOFRANGE;
      break;
    case sql::OP_DIVIDEDBY:
      rc = Divide(x, y, scale < 0 ? 0 : scale, r);
      if (rc != 0) return rc;
      break;
    default:
      return ERR_INTERNAL;
  }
  return Write(r, dest, destSize, precision, scale);
}

int DecimalCompare(std::string_view a, std::string_view b) {
  const char sep = values::DecimalSeparator();
  Parts pa, pb;
  Split(a.data(), a.size(), sep, &pa);
  Split(b.data(), b.size(), sep, &pb);
  auto trimInt = [](std::string_view s, Parts& p) {
    while (p.intBegin < p.intEnd && s[p.intBegin] == '0') ++p.intBegin;
  };
  trimInt(a, pa);
  trimInt(b, pb);
  const bool za = pa.intBegin == pa.intEnd && DecimalIsZero(a);
  const bool zb = pb.intBegin == pb.intEnd && DecimalIsZero(b);
  const bool na = pa.negative && !za;
  const bool nb = pb.negative && !zb;
  if (na != nb) return na ? -1 : 1;
  int mag = 0;
  const size_t ia = pa.intEnd - pa.intBegin, ib = pb.intEnd - pb.intBegin;
  if (ia != ib) {
    mag = ia < ib ? -1 : 1;
  } else {
    for (size_t k = 0; k < ia && mag == 0; ++k) {
      if (a[pa.intBegin + k] != b[pb.intBegin + k])
        mag = a[pa.intBegin + k] < b[pb.intBegin + k] ? -1 : 1;
    }
    const size_t fa = pa.fracEnd - pa.fracBegin, fb = pb.fracEnd - pb.fracBegin;
    for (size_t k = 0; mag == 0 && (k < fa || k < fb); ++k) {
      const char ca = k < fa ? a[pa.fracBegin + k] : '0';
      const char cb = k < fb ? b[pb.fracBegin + k] : '0';
      if (ca != cb) mag = ca < cb ? -1 : 1;
    }
  }
  return na ? -mag : mag;
}

MessageId DecimalAccumulate(char* acc, size_t accSize, std::string_view value, int precision,
                            int scale) {
  char sum[kCap + 4];
  const size_t n = ::strnlen(acc, accSize);
  MessageId rc = DecimalArithmetic(sql::OP_PLUS, std::string_view(acc, n), value, sum, sizeof sum,
                                   kCap, scale);
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  MessageId rc2 = FormatDecimal(sum, std::strlen(sum), acc, accSize, precision, scale);
  return rc2 != 0 ? rc2 : rc;
}

bool DecimalIsZero(std::string_view text) {
  for (char c : text) {
    if (c >= '1' && c <= '9') return false;
  }
  return true;
}

MessageId DoubleToDecimal(double value, char* dest, size_t destSize) {
  if (!std::isfinite(value)) return ERR_OUTOFRANGE;
  const double whole = std::trunc(value);
  char text[400];
  int n;
  if (whole > -1e18 && whole < 1e18) {
    // Most whole numbers are small: their digits without the printf detour.
    int64_t v = static_cast<int64_t>(whole);
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char digits[24];
    int k = 0;
    do {
      digits[k++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    n = 0;
    if (v < 0) text[n++] = '-';
    while (k > 0) text[n++] = digits[--k];
    text[n] = '\0';
  } else {
    n = std::snprintf(text, sizeof text, "%.0f", whole);
  }
  if (n < 0 || static_cast<size_t>(n) >= sizeof text) return ERR_OUTOFRANGE;
  if (whole == 0.0) n = 0;
  if (static_cast<size_t>(n) + 1 > destSize) return ERR_OUTOFRANGE;
  std::memcpy(dest, text, static_cast<size_t>(n));
  dest[n] = '\0';
  return 0;
}

MessageId DecimalToDouble(std::string_view text, double* out) {
  return values::CharToDouble(text.data(), static_cast<ptrdiff_t>(text.size()), false, -1.7E308,
                              1.7E308, out);
}

}  // namespace engine
