// The text forms of field values and the record encoder. The stored forms
// (ASCII padded with spaces, numerics as packed decimal with a sign/excess
// first nibble, dates as a 6-digit day number, text and binary as a 2-byte
// length followed by the data) are dfapi/format.h's.
#include <cstdio>
#include <cstring>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

// Positives never get a leading 9 (first nibble 0xA) from the writer: the
// format allows it, but no DataFlex file seen holds one, so such values are
// refused rather than written in a form DataFlex may not read. Day numbers
// follow the same rule, which ends dates at 2464-01-27.
constexpr long kLastDay = 899999;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything else, so callers must test the result before shifting it into a byte.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Checks the text fully before packing, so a value refused by these checks leaves out untouched.
// Blank text encodes as zero. out must have room for length bytes.
MessageId EncodeNumeric(std::string_view text, int length, int decimals, uint8_t* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  const int n = 2 * length;
  // Insists on at least one integer digit, which later makes ip.front() valid whenever the integer
  // part fills its room.
  if (n < 2 || decimals < 0 || decimals >= n) return DFERR_BAD_PARAMETER;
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
  // Digit positions left of the point. Leading zeros are already gone, so "0012" needs only two of
  // them.
  const int intRoom = n - decimals;
  const int intUsed = static_cast<int>(ip.size());
  if (intUsed > intRoom) return DFERR_NUMERIC_RANGE;
  bool zero = ip.empty();
  for (size_t i = 0; i < fp.size(); ++i) {
    if (fp[i] == '0') continue;
    // Nothing is rounded: with 2 decimals "1.500" is accepted, since the surplus digit is zero,
    // and "1.505" is refused.
    if (static_cast<int>(i) >= decimals) return DFERR_NUMERIC_RANGE;  // more decimals than kept
    zero = false;
  }
  // "-0.00" is stored as plain zero, so zero has one form only.
  if (zero) negative = false;
  // Applies only when the integer part uses every position. With 3 bytes and 2 decimals there are
  // four, so 9000 is refused while 8999.99, 900 and -9000 pass.
  if (!negative && intUsed == intRoom && ip.front() == '9') return DFERR_NUMERIC_RANGE;
  // The callback supplies digit i from the left, padding the integer part with zeros in front and
  // the decimals behind. For "12.5" in 3 bytes with 2 decimals the digits are 0, 0, 1, 2, 5, 0.
  return dfapi::PackNumeric(
      negative, length,
      [&](int i) -> int {
        if (i < intRoom) {
          const int k = i - (intRoom - intUsed);
          return k >= 0 ? ip[static_cast<size_t>(k)] - '0' : 0;
        }
        const size_t j = static_cast<size_t>(i - intRoom);
        return j < fp.size() ? fp[j] - '0' : 0;
      },
      out);
}

// Builds the text digit by digit, dropping leading zeros but keeping all decimals: 0, 0, 1, 2, 5,
// 0 with 2 decimals gives "12.50". Returns false with empty text when the bytes cannot be
// unpacked.
bool DecodeNumeric(const uint8_t* in, int length, int decimals, std::string* text) {
  const int n = 2 * length;
  if (n < 2 || decimals < 0 || decimals >= n) return false;
  const int intDigits = n - decimals;
  text->clear();
  bool negative = false, nonZero = false, started = false;
  const bool ok = dfapi::UnpackNumeric(in, length, &negative, [&](int i, int d) {
    nonZero = nonZero || d != 0;
    if (i < intDigits) {
      started = started || d != 0 || i == intDigits - 1;  // one integer digit at least
      if (!started) return true;
    } else if (i == intDigits) {
      text->push_back('.');
    }
    text->push_back(static_cast<char>('0' + d));
    return true;
  });
  if (!ok) {
    text->clear();
    return false;
  }
  // The sign is added last, once it is known that some digit is non-zero, so a stored negative
  // zero reads as "0".
  if (negative && nonZero) text->insert(text->begin(), '-');
  return true;
}

// Accepts exactly YYYY-MM-DD, or blank text for no date, which is stored as day 0.
MessageId EncodeDate(std::string_view text, uint8_t* out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  long day = 0;  // no date
  if (!text.empty()) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return DFERR_ENTER_VALID_DATE;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (!IsDigit(text[static_cast<size_t>(i)])) return DFERR_ENTER_VALID_DATE;
    const int y =
        (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
    const int m = (text[5] - '0') * 10 + (text[6] - '0');
    const int d = (text[8] - '0') * 10 + (text[9] - '0');
    day = dfapi::DateToDay(y, m, d);
    // A result of 0 from DateToDay is refused, as it would be stored as "no date".
    if (day == 0 || day > kLastDay) return DFERR_ENTER_VALID_DATE;
  }
  static constexpr long kPowers[] = {100000, 10000, 1000, 100, 10, 1};
  // Yields the six decimal digits of day from the left: for 123456, i = 0 gives 123456 / 100000 %
  // 10 = 1 and i = 5 gives 6.
  return dfapi::PackNumeric(
      false, 3, [day](int i) { return static_cast<int>(day / kPowers[i] % 10); }, out);
}

// Reads the six digits back into a day number. Success with empty text means no date, while false
// means that the bytes or the day they give are invalid, so callers must keep the two apart.
bool DecodeDate(const uint8_t* in, std::string* text) {
  bool negative = false;
  long day = 0;
  if (!dfapi::UnpackNumeric(in, 3, &negative, [&day](int, int d) {
        day = day * 10 + d;
        return true;
      }))
    return false;
  text->clear();
  if (day == 0) return true;  // no date (10 00 00; 00 00 00 in space never written)
  int y = 0, m = 0, d = 0;
  if (negative || !dfapi::DayToDate(day, &y, &m, &d)) return false;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  *text = buf;
  return true;
}

// Builds empty_, the image of a record with no values set, which Clear copies for each new record.
// The encoder refers to def instead of copying it, so def must outlive it and already be laid out.
RecordEncoder::RecordEncoder(const TableDefinition& def)
    : def_(def), empty_(def.recordLength, 0), buffer_(def.recordLength, 0) {
  for (const auto& f : def.fields) {
    // A field without an offset or reaching beyond the record is left out, because writing its
    // empty value would run outside the buffer.
    if (f.offset == 0 || f.offset - 1 + f.length > def.recordLength) continue;
    uint8_t* p = empty_.data() + f.offset - 1;
    switch (f.type) {
      case kAscii:
        dfapi::PutAscii(nullptr, 0, f.length, p);
        break;
      case kNumeric:
      case kDate:
        dfapi::PackNumeric(
            false, f.length, [](int) { return 0; }, p);
        break;
      case kBinary:
        // scratch_ grows to the longest binary field, so SetField can decode hexadecimal digits
        // into it without a further size check.
        if (scratch_.size() < f.length) scratch_.resize(static_cast<size_t>(f.length));
        break;
      // Text, like binary, needs nothing written: the zero bytes already present form a length of
      // 0.
      default:
        break;
    }
  }
  Clear();
}

void RecordEncoder::Clear() { std::memcpy(buffer_.data(), empty_.data(), buffer_.size()); }

// Encodes the text form of one value into the record buffer, leaving other fields as they are.
// Fields count from 1. detail may be null, and a field number out of range returns its id without
// setting it.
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
      // Only blanks beyond the field's width were removed above, so "AB   " fits a width of 3,
      // while "ABCD" is refused and not cut.
      dfapi::PutAscii(value.data(), value.size(), f.length, p);
      return 0;
    }
    case kNumeric:
      rc = EncodeNumeric(value, f.length, f.decimals, p);
      if (rc && detail) {
        const std::string size =
            std::to_string(2 * f.length - f.decimals) + "." + std::to_string(f.decimals);
        // Digits that would be lost after the point are named as such.
        const size_t dot = value.find('.');
        const bool lost =
            dot != std::string_view::npos &&
            value.substr(dot + 1).find_first_not_of("0 \t") != std::string_view::npos &&
            value.substr(dot + 1).find_first_not_of("0 \t") >= f.decimals;
        *detail = rc != DFERR_NUMERIC_RANGE ? "not a number"
                  : lost ? "more than " + std::to_string(f.decimals) + " decimals for a " + size +
                               " field"
                         : "number out of range for a " + size + " field";
      }
      return rc;
    case kDate:
      rc = EncodeDate(value, p);
      if (rc && detail) *detail = "not a date (YYYY-MM-DD, from 0001-01-01 to 2464-01-27)";
      return rc;
    case kText:
      // Text has no separate written form, so its bytes are stored as given.
      return SetFieldBytes(field, value.data(), value.size(), detail);
    case kBinary: {
      if (value.size() % 2) {
        if (detail) *detail = "binary value needs an even number of hexadecimal digits";
        return DFERR_INVALID_ENTRY;
      }
      const size_t n = value.size() / 2;
      const size_t room = f.length - dfapi::kTextPrefix;
      if (n > room) {
        if (detail) *detail = "binary value longer than " + std::to_string(room) + " bytes";
        return DFERR_TEXT_FIELD_TOO_LONG;
      }
      for (size_t i = 0; i < n; ++i) {
        int hi = HexValue(value[2 * i]), lo = HexValue(value[2 * i + 1]);
        if (hi < 0 || lo < 0) {
          if (detail) *detail = "binary value holds a non-hexadecimal character";
          return DFERR_INVALID_ENTRY;
        }
        // Decodes into scratch_ first, so that a bad character halfway through leaves the field's
        // old value in place.
        scratch_[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      dfapi::PutText(scratch_.data(), n, f.length, p);
      return 0;
    }
    default:
      if (detail) *detail = "overlap fields cannot be set";
      return DFERR_BAD_PARAMETER;
  }
}

// Stores raw bytes for text and binary, where SetField expects hexadecimal digits for binary.
// Other types go back to SetField, which passes only text here, so the two cannot call each other
// endlessly.
MessageId RecordEncoder::SetFieldBytes(int field, const void* data, size_t size,
                                       std::string* detail) {
  if (field < 1 || field > static_cast<int>(def_.fields.size())) return DFERR_FIELD_NUMBER_RANGE;
  const FieldDefinition& f = def_.fields[field - 1];
  if (f.type != kText && f.type != kBinary)
    return SetField(field, std::string_view(static_cast<const char*>(data), size), detail);
  const size_t room = f.length - dfapi::kTextPrefix;
  if (size > room) {
    if (detail) *detail = "value longer than " + std::to_string(room) + " bytes";
    return DFERR_TEXT_FIELD_TOO_LONG;
  }
  dfapi::PutText(data, size, f.length, buffer_.data() + f.offset - 1);
  return 0;
}

}  // namespace dfapi::writer

namespace dfapi::writer {

namespace {
void AppendHex(const uint8_t* p, size_t n, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    out->push_back(kHex[p[i] >> 4]);
    out->push_back(kHex[p[i] & 0x0F]);
  }
}
}  // namespace

// The reverse of SetField: binary comes out as the hexadecimal digits SetField accepts. False
// means the stored bytes hold no valid value, which CheckTable counts as a fault. f.offset must be
// at least 1.
bool FormatField(const FieldDefinition& f, const uint8_t* record, std::string* out) {
  const uint8_t* p = record + f.offset - 1;
  out->clear();
  switch (f.type) {
    case kAscii:
      out->assign(reinterpret_cast<const char*>(p), dfapi::AsciiUsed(p, f.length));
      return true;
    case kNumeric:
      return DecodeNumeric(p, f.length, f.decimals, out);
    case kDate:
      return DecodeDate(p, out);
    case kText:
    case kBinary: {
      const size_t n = dfapi::TextUsed(p);
      const uint8_t* data = p + dfapi::kTextPrefix;
      // The length comes from the record itself, so it is tested against the field's room before
      // any data is read. A 16-byte field holds at most 14 bytes.
      if (n > static_cast<size_t>(f.length) - dfapi::kTextPrefix) return false;
      if (f.type == kText)
        out->assign(reinterpret_cast<const char*>(data), n);
      else
        AppendHex(data, n, out);
      return true;
    }
    default:
      // Any other type has no text form of its own and is shown as the digits of its raw bytes,
      // which cannot fail.
      AppendHex(p, f.length, out);
      return true;
  }
}

}  // namespace dfapi::writer
