// LIKE matching for table-name patterns: '%' matches any run of characters,
// '_' any one character, letters compare without regard to case. Iterative
// with a single backtrack point, so time is bounded by text x pattern and no
// pattern can exhaust the stack.
#include <cctype>

#include "storage/storage.h"

namespace storage {

bool LikeMatch(const char* text, int32_t textLength, const char* pattern, int32_t patternLength) {
  auto fold = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
  int32_t t = 0, p = 0;
  int32_t starP = -1, starT = 0;
  while (t < textLength) {
    if (p < patternLength && pattern[p] == '%') {
      starP = p++;
      starT = t;
    } else if (p < patternLength && (pattern[p] == '_' || fold(pattern[p]) == fold(text[t]))) {
      ++p;
      ++t;
    } else if (starP >= 0) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < patternLength && pattern[p] == '%') ++p;
  return p == patternLength;
}

}  // namespace storage
