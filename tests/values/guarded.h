// An output buffer with guard bytes on both sides, to catch writes outside
// the size a conversion was given.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "values/values.h"

namespace values_test {

class Guarded {
 public:
  static constexpr size_t kGuard = 16;
  static constexpr unsigned char kFill = 0xA5;

  explicit Guarded(size_t size) : size_(size) { std::memset(bytes_, kFill, sizeof bytes_); }
  char* data() { return reinterpret_cast<char*>(bytes_ + kGuard); }
  size_t size() const { return size_; }
  std::string text() { return std::string(data(), strnlen(data(), size_)); }
  // True when nothing outside [0, size) was touched.
  bool GuardsIntact() const {
    for (size_t k = 0; k < sizeof bytes_; ++k) {
      if ((k < kGuard || k >= kGuard + size_) && bytes_[k] != kFill) return false;
    }
    return true;
  }
  // True when the written text is terminated within the size.
  bool Terminated() const { return size_ > 0 && memchr(bytes_ + kGuard, 0, size_) != nullptr; }

 private:
  size_t size_;
  unsigned char bytes_[512 + 2 * kGuard];
};

// The decimal separator of one test, restored at its end.
using SeparatorScope = values::SeparatorScope;

}  // namespace values_test
