// Helpers shared by the value module's own sources; not part of its face.
#pragma once

#include <cstddef>
#include <cstring>

#include "values/values.h"

namespace values::detail {

// A text given as (pointer, length or kNts), checked once.
struct Span {
  const char* p;
  size_t n;
};

// False for a length below zero other than kNts, or a null pointer with a
// nonzero length; a null pointer with length 0 is the empty text.
inline bool MakeSpan(const char* text, ptrdiff_t length, Span* span) {
  if (length == kNts) {
    if (text == nullptr) return false;
    *span = Span{text, std::strlen(text)};
    return true;
  }
  if (length < 0) return false;
  if (text == nullptr) {
    if (length != 0) return false;
    *span = Span{"", 0};
    return true;
  }
  *span = Span{text, static_cast<size_t>(length)};
  return true;
}

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The conversion trace sink, nullptr when conversion detail tracing is off.
TraceSink ConversionTrace();

}  // namespace values::detail
