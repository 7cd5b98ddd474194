// Field codecs and the record encoder: ASCII padded with spaces, numerics as
// packed decimal with a sign/excess first nibble, dates as a 6-digit day
// number, text and binary as a 2-byte length followed by the data.
#include <cstdio>
#include <cstring>

#include "dfapi/writer/internal.h"

namespace dfwriter {

using namespace resources;

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Proleptic Gregorian ordinal of 1970-01-01 (0001-01-01 = 1).
constexpr int64_t kOrdinal1970 = 719163;
// Stored value = ordinal + kDateBias; an empty date is stored as 100000.
constexpr int64_t kDateBias = 100380;
constexpr int64_t kEmptyDate = 100000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PutNibbles(const uint8_t* nib, int n, uint8_t* out) {
  for (int i = 0; i < n; i += 2) out[i / 2] = static_cast<uint8_t>((nib[i] << 4) | nib[i + 1]);
}

}  // namespace

MessageId EncodeNumeric(std::string_view text, int length, int decimals, uint8_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const int n = 2 * length;
  uint8_t mag[32] = {};
  if (n < 2 || n > 32 || decimals < 0 || decimals >= n) return DFERR_BAD_PARAMETER;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t dot = text.find('.');
  std::string_view ip = text.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (ip.empty() && fp.empty()) {
    if (dot != std::string_view::npos || negative) return DFERR_ENTER_A_NUMBER;
  }
  for (char c : ip)
    if (!IsDigit(c)) return DFERR_ENTER_A_NUMBER;
  for (char c : fp)
    if (!IsDigit(c)) return DFERR_ENTER_A_NUMBER;
  while (!ip.empty() && ip.front() == '0') ip.remove_prefix(1);
  const int intRoom = n - decimals;
  if (static_cast<int>(ip.size()) > intRoom) return DFERR_NUMERIC_RANGE;
  for (size_t i = 0; i < ip.size(); ++i)
    mag[intRoom - static_cast<int>(ip.size()) + static_cast<int>(i)] =
        static_cast<uint8_t>(ip[i] - '0');
  for (size_t i = 0; i < fp.size(); ++i) {
    if (static_cast<int>(i) < decimals)
      mag[intRoom + static_cast<int>(i)] = static_cast<uint8_t>(fp[i] - '0');
    else if (fp[i] != '0')
      return DFERR_NUMERIC_RANGE;  // more decimals than the field keeps
  }
  bool zero = true;
  for (int i = 0; i < n; ++i) zero = zero && mag[i] == 0;
  if (zero) negative = false;
  if (negative) {
    if (mag[0] != 0) return DFERR_NUMERIC_RANGE;  // negatives keep the first nibble for the sign
  } else {
    if (mag[0] > 8) return DFERR_NUMERIC_RANGE;  // the first nibble would pass 9
    mag[0] = static_cast<uint8_t>(mag[0] + 1);
  }
  PutNibbles(mag, n, out);
  return 0;
}

bool DecodeNumeric(const uint8_t* in, int length, int decimals, std::string* text) {
  const int n = 2 * length;
  uint8_t nib[32];
  if (n < 2 || n > 32 || decimals >= n) return false;
  for (int i = 0; i < length; ++i) {
    nib[2 * i] = in[i] >> 4;
    nib[2 * i + 1] = in[i] & 0x0F;
  }
  if (nib[0] > 0x0A) return false;
  for (int i = 1; i < n; ++i)
    if (nib[i] > 9) return false;
  const bool negative = nib[0] == 0;
  if (!negative) nib[0] = static_cast<uint8_t>(nib[0] - 1);
  text->clear();
  const int intDigits = n - decimals;
  int first = 0;
  while (first < intDigits - 1 && nib[first] == 0) ++first;
  bool zero = true;
  for (int i = 0; i < n; ++i) zero = zero && nib[i] == 0;
  if (negative && !zero) text->push_back('-');
  if (intDigits == 0) text->push_back('0');
  for (int i = first; i < intDigits; ++i) text->push_back(static_cast<char>('0' + nib[i]));
  if (decimals) {
    text->push_back('.');
    for (int i = intDigits; i < n; ++i) text->push_back(static_cast<char>('0' + nib[i]));
  }
  return true;
}

MessageId EncodeDate(std::string_view text, uint8_t* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int64_t stored = kEmptyDate;
  if (!text.empty()) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return DFERR_ENTER_VALID_DATE;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (!IsDigit(text[static_cast<size_t>(i)])) return DFERR_ENTER_VALID_DATE;
    int y = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    unsigned m = static_cast<unsigned>((text[5] - '0') * 10 + (text[6] - '0'));
    unsigned d = static_cast<unsigned>((text[8] - '0') * 10 + (text[9] - '0'));
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1] + (m == 2 && leap ? 1 : 0))
      return DFERR_ENTER_VALID_DATE;
    stored = DaysFromCivil(y, m, d) + kOrdinal1970 + kDateBias;
    if (stored > 999999) return DFERR_ENTER_VALID_DATE;
  }
  uint8_t nib[6];
  for (int i = 5; i >= 0; --i) {
    nib[i] = static_cast<uint8_t>(stored % 10);
    stored /= 10;
  }
  PutNibbles(nib, 6, out);
  return 0;
}

bool DecodeDate(const uint8_t* in, std::string* text) {
  int64_t v = 0;
  for (int i = 0; i < 3; ++i) {
    int hi = in[i] >> 4, lo = in[i] & 0x0F;
    if (hi > 9 || lo > 9) return false;
    v = v * 100 + hi * 10 + lo;
  }
  text->clear();
  if (v == kEmptyDate || v == 0) return true;
  if (v <= kDateBias) return false;
  int64_t y;
  unsigned m, d;
  CivilFromDays(v - kDateBias - kOrdinal1970, &y, &m, &d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(y), m, d);
  *text = buf;
  return true;
}

RecordEncoder::RecordEncoder(const TableDefinition& def)
    : def_(def), empty_(def.recordLength, 0), buffer_(def.recordLength, 0) {
  for (const auto& f : def.fields) {
    if (f.offset == 0 || f.offset - 1 + f.length > def.recordLength) continue;
    uint8_t* p = empty_.data() + f.offset - 1;
    switch (f.type) {
      case kAscii:
        std::memset(p, ' ', f.length);
        break;
      case kNumeric:
      case kDate:
        p[0] = 0x10;
        break;
      default:
        break;
    }
  }
  Clear();
}

void RecordEncoder::Clear() { std::memcpy(buffer_.data(), empty_.data(), buffer_.size()); }

MessageId RecordEncoder::SetField(int field, std::string_view value, std::string* detail) {
  if (field < 1 || field > static_cast<int>(def_.fields.size())) return DFERR_FIELD_NUMBER_RANGE;
  const FieldDefinition& f = def_.fields[field - 1];
  uint8_t* p = buffer_.data() + f.offset - 1;
  MessageId rc = 0;
  switch (f.type) {
    case kAscii: {
      while (value.size() > f.length && value.back() == ' ') value.remove_suffix(1);
      if (value.size() > f.length) {
        if (detail) *detail = "value longer than " + std::to_string(f.length) + " characters";
        return DFERR_STRING_TOO_LONG;
      }
      if (std::memchr(value.data(), 0, value.size())) {
        if (detail) *detail = "NUL character in an ASCII value";
        return DFERR_INVALID_ENTRY;
      }
      std::memcpy(p, value.data(), value.size());
      std::memset(p + value.size(), ' ', f.length - value.size());
      return 0;
    }
    case kNumeric:
      rc = EncodeNumeric(value, f.length, f.decimals, p);
      if (rc && detail)
        *detail = rc == DFERR_NUMERIC_RANGE
                      ? "number out of range for a " + std::to_string(2 * f.length - f.decimals) +
                            "." + std::to_string(f.decimals) + " field"
                      : "not a number";
      return rc;
    case kDate:
      rc = EncodeDate(value, p);
      if (rc && detail) *detail = "not a date (YYYY-MM-DD, from 0001-01-01 to 2463-12-31)";
      return rc;
    case kText:
      return SetFieldBytes(field, value.data(), value.size(), detail);
    case kBinary: {
      if (value.size() % 2) {
        if (detail) *detail = "binary value needs an even number of hexadecimal digits";
        return DFERR_INVALID_ENTRY;
      }
      size_t n = value.size() / 2;
      if (n > static_cast<size_t>(f.length - 2)) {
        if (detail) *detail = "binary value longer than " + std::to_string(f.length - 2) + " bytes";
        return DFERR_TEXT_FIELD_TOO_LONG;
      }
      for (size_t i = 0; i < n; ++i) {
        int hi = HexValue(value[2 * i]), lo = HexValue(value[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          if (detail) *detail = "binary value holds a non-hexadecimal character";
          return DFERR_INVALID_ENTRY;
        }
        p[2 + i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      std::memset(p + 2 + n, 0, f.length - 2 - n);
      p[0] = static_cast<uint8_t>(n & 0xFF);
      p[1] = static_cast<uint8_t>(n >> 8);
      return 0;
    }
    default:
      if (detail) *detail = "overlap fields cannot be set";
      return DFERR_BAD_PARAMETER;
  }
}

MessageId RecordEncoder::SetFieldBytes(int field, const void* data, size_t size,
                                       std::string* detail) {
  if (field < 1 || field > static_cast<int>(def_.fields.size())) return DFERR_FIELD_NUMBER_RANGE;
  const FieldDefinition& f = def_.fields[field - 1];
  if (f.type != kText && f.type != kBinary)
    return SetField(field, std::string_view(static_cast<const char*>(data), size), detail);
  if (size > static_cast<size_t>(f.length - 2)) {
    if (detail) *detail = "value longer than " + std::to_string(f.length - 2) + " bytes";
    return DFERR_TEXT_FIELD_TOO_LONG;
  }
  uint8_t* p = buffer_.data() + f.offset - 1;
  p[0] = static_cast<uint8_t>(size & 0xFF);
  p[1] = static_cast<uint8_t>(size >> 8);
  if (size) std::memcpy(p + 2, data, size);
  std::memset(p + 2 + size, 0, f.length - 2 - size);
  return 0;
}

}  // namespace dfwriter

namespace dfwriter {

namespace {
void AppendHex(const uint8_t* p, size_t n, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kHex[p[i] >> 4]);
    out->push_back(kHex[p[i] & 0x0F]);
  }
}
}  // namespace

bool FormatField(const FieldDefinition& f, const uint8_t* record, std::string* out) {
  const uint8_t* p = record + f.offset - 1;
  out->clear();
  switch (f.type) {
    case kAscii: {
      size_t n = f.length;
      while (n && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
      out->assign(reinterpret_cast<const char*>(p), n);
      return true;
    }
    case kNumeric:
      return DecodeNumeric(p, f.length, f.decimals, out);
    case kDate:
      return DecodeDate(p, out);
    case kText:
    case kBinary: {
      const size_t n = Get16(p);
      if (n > static_cast<size_t>(f.length) - 2) return false;
      if (f.type == kText)
        out->assign(reinterpret_cast<const char*>(p + 2), n);
      else
        AppendHex(p + 2, n, out);
      return true;
    }
    default:
      AppendHex(p, f.length, out);
      return true;
  }
}

}  // namespace dfwriter
