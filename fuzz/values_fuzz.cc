// Feeds arbitrary bytes to the text conversions of values/: every reader
// with the explicit length and, through a terminated copy, with SQL_NTS;
// every writer into exact-size buffers with guard bytes. The first byte
// picks the decimal separator and the size of the output buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "values/values.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

// An output buffer of exactly `size` bytes between guard bytes; a conversion
// that writes outside it, or leaves it unterminated, stops the run.
class Out {
 public:
  explicit Out(size_t size) : bytes_(size + 2 * kGuardBytes, kGuard), size_(size) {}
  char* data() { return reinterpret_cast<char*>(bytes_.data() + kGuardBytes); }
  size_t size() const { return size_; }
  void Check() const {
    for (size_t k = 0; k < kGuardBytes; ++k) {
      if (bytes_[k] != kGuard || bytes_[kGuardBytes + size_ + k] != kGuard) std::abort();
    }
    if (size_ > 0 && std::memchr(bytes_.data() + kGuardBytes, 0, size_) == nullptr) std::abort();
  }

 private:
  std::vector<unsigned char> bytes_;
  size_t size_;
};

void Writers(const values::Date& d, const values::Time& t, const values::Timestamp& ts,
             double number, int64_t integer, const values::Numeric& numeric, size_t size) {
  {
    Out out(size);
    values::DateToChar(d, out.data(), out.size());
    out.Check();
  }
  {
    Out out(size);
    values::TimeToChar(t, out.data(), out.size());
    out.Check();
  }
  {
    Out out(size);
    values::TimestampToChar(ts, out.data(), out.size());
    out.Check();
  }
  for (bool exponent : {false, true}) {
    Out out(size);
    values::DoubleToChar(number, exponent, out.data(), out.size());
    out.Check();
  }
  {
    Out out(size);
    values::NumericToChar(numeric, out.data(), out.size());
    out.Check();
  }
  {
    Out out(size);
    values::Int64ToChar(integer, out.data(), out.size());
    out.Check();
  }
  {
    Out out(size);
    values::UInt64ToChar(static_cast<uint64_t>(integer), out.data(), out.size());
    out.Check();
  }
}

void Readers(const char* text, ptrdiff_t length, size_t size) {
  double number = 0;
  values::CharToDouble(text, length, (length & 1) != 0, -1e300, 1e300, &number);
  values::Date d{};
  values::Time t{};
  values::Timestamp ts{};
  values::CharToDate(text, length, &d);
  values::CharToTime(text, length, &t);
  values::CharToTimestamp(text, length, &ts);
  int64_t i64 = 0;
  uint64_t u64 = 0;
  values::CharToInt64(text, length, &i64);
  values::CharToUInt64(text, length, &u64);
  values::Numeric numeric{};
  if (values::CharToNumeric(text, length, &numeric) != 0) {
    values::DoubleToNumeric(number, &numeric);
  }
  double back;
  values::NumericToDouble(numeric, &back);
  Writers(d, t, ts, number, i64, numeric, size);
  if (length == values::kNts) {
    // Strings returned to applications are zero-terminated.
    Out out(size);
    ptrdiff_t copied;
    values::CopyTextOut(out.data(), static_cast<ptrdiff_t>(out.size()), &copied, text);
    out.Check();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char separator = size > 0 && (data[0] & 1) ? ',' : '.';
  const size_t out_size = size > 0 ? data[0] >> 1 : 16;
  const values::SeparatorScope scope(separator);
  const char* text = size > 1 ? reinterpret_cast<const char*>(data + 1) : nullptr;
  const size_t length = size > 1 ? size - 1 : 0;

  // Exactly the given bytes, in a buffer of their own so that any read past
  // the length is caught.
  std::vector<char> exact(text, text + length);
  Readers(exact.empty() ? nullptr : exact.data(), static_cast<ptrdiff_t>(length), out_size);
  // The same bytes zero-terminated.
  std::vector<char> terminated(text, text + length);
  terminated.push_back('\0');
  Readers(terminated.data(), values::kNts, out_size);

  // Raw record values, whatever their ranges.
  if (length >= sizeof(values::Timestamp) + sizeof(double) + sizeof(values::Numeric)) {
    values::Timestamp ts;
    double number;
    values::Numeric numeric;
    std::memcpy(&ts, text, sizeof ts);
    std::memcpy(&number, text + sizeof ts, sizeof number);
    std::memcpy(&numeric, text + sizeof ts + sizeof number, sizeof numeric);
    const values::Date d{ts.year, ts.month, ts.day};
    const values::Time t{ts.hour, ts.minute, ts.second};
    int64_t integer;
    std::memcpy(&integer, &number, sizeof integer);
    Writers(d, t, ts, number, integer, numeric, out_size);
    double back;
    values::NumericToDouble(numeric, &back);
  }
  return 0;
}
