// Text comparison under a collation mode, LIKE matching, and the single-byte
// case mapping of the ANSI code page (Windows-1252).
#include <array>
#include <cstring>

#include "engine/engine.h"

namespace engine {
namespace {

// Weights of the linguistic order (mode 0): the primary weight groups
// controls, then symbols, then digits, then letters (accented letters with
// their base letter); the secondary weight tells accents apart and the
// tertiary weight case (lower before upper).
struct Weight {
  uint16_t primary;
  uint8_t secondary;
  uint8_t tertiary;
};

constexpr uint16_t kSymbolBase = 0x100;
constexpr uint16_t kDigitBase = 0x400;
constexpr uint16_t kLetterBase = 0x500;

constexpr uint16_t Letter(char upper) {
  return static_cast<uint16_t>(kLetterBase + (upper - 'A') * 8);
}

struct Tables {
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};
  std::array<Weight, 256> weight{};
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int c = 0; c < 256; ++c) {
    t.upper[c] = static_cast<unsigned char>(c);
    t.lower[c] = static_cast<unsigned char>(c);
  }
  auto pair = [&t](int lo, int up) {
    t.upper[lo] = static_cast<unsigned char>(up);
    t.lower[up] = static_cast<unsigned char>(lo);
  };
  for (int c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
  for (int c = 0xE0; c <= 0xFE; ++c) {
    if (c != 0xF7) pair(c, c - 32);
  }
  pair(0x9A, 0x8A);  // s caron
  pair(0x9C, 0x8C);  // oe
  pair(0x9E, 0x8E);  // z caron
  pair(0xFF, 0x9F);  // y diaeresis

  // Controls first, then every other byte as a symbol in byte order.
  for (int c = 0; c < 256; ++c) {
    const bool control = c < 0x20 || c == 0x7F;
    t.weight[c] = Weight{static_cast<uint16_t>(control ? c : kSymbolBase + c), 0, 0};
  }
  for (int c = '0'; c <= '9'; ++c)
    t.weight[c] = Weight{static_cast<uint16_t>(kDigitBase + c - '0'), 0, 0};
  t.weight[0xB9] = Weight{kDigitBase + 1, 1, 0};
  t.weight[0xB2] = Weight{kDigitBase + 2, 1, 0};
  t.weight[0xB3] = Weight{kDigitBase + 3, 1, 0};
  for (int c = 'A'; c <= 'Z'; ++c) {
    t.weight[c] = Weight{Letter(static_cast<char>(c)), 0, 1};
    t.weight[c + 32] = Weight{Letter(static_cast<char>(c)), 0, 0};
  }
  // Accented capitals 0xC0-0xDE: base letter and accent rank; the small
  // letters 32 above share them.
  constexpr char kBase[31] = {'A', 'A', 'A', 'A', 'A', 'A', 'A', 'C', 'E', 'E', 'E',
                              'E', 'I', 'I', 'I', 'I', 'D', 'N', 'O', 'O', 'O', 'O',
                              'O', 0,   'O', 'U', 'U', 'U', 'U', 'Y', 0};
  constexpr uint8_t kRank[31] = {1, 2, 3, 4, 5, 6, 7, 1, 1, 2, 3, 4, 1, 2, 3, 4,
                                 1, 1, 1, 2, 3, 4, 5, 0, 6, 1, 2, 3, 4, 1, 0};
  for (int k = 0; k < 31; ++k) {
    const int up = 0xC0 + k;
    if (kBase[k] == 0) continue;
    t.weight[up] = Weight{Letter(kBase[k]), kRank[k], 1};
    t.weight[up + 32] = Weight{Letter(kBase[k]), kRank[k], 0};
  }
  const uint16_t thorn = static_cast<uint16_t>(Letter('Z') + 8);
  t.weight[0xDE] = Weight{thorn, 0, 1};
  t.weight[0xFE] = Weight{thorn, 0, 0};
  t.weight[0xDF] = Weight{Letter('S'), 1, 0};  // sharp s
  t.weight[0x8A] = Weight{Letter('S'), 2, 1};
  t.weight[0x9A] = Weight{Letter('S'), 2, 0};
  t.weight[0x8C] = Weight{Letter('O'), 7, 1};
  t.weight[0x9C] = Weight{Letter('O'), 7, 0};
  t.weight[0x8E] = Weight{Letter('Z'), 1, 1};
  t.weight[0x9E] = Weight{Letter('Z'), 1, 0};
  t.weight[0x9F] = Weight{Letter('Y'), 2, 1};
  t.weight[0xFF] = Weight{Letter('Y'), 2, 0};
  t.weight[0x83] = Weight{Letter('F'), 1, 0};
  t.weight[0xAA] = Weight{Letter('A'), 8, 0};
  t.weight[0xBA] = Weight{Letter('O'), 8, 0};
  return t;
}

constexpr Tables kTables = MakeTables();

int Sign(int v) { return (v > 0) - (v < 0); }

// Equal-length texts in the linguistic order.
int CompareLinguistic(const unsigned char* a, const unsigned char* b, size_t n) {
  if (std::memcmp(a, b, n) == 0) return 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[a[i]].primary - kTables.weight[b[i]].primary;
    if (d != 0) return Sign(d);
  }
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[a[i]].secondary - kTables.weight[b[i]].secondary;
    if (d != 0) return Sign(d);
  }
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[a[i]].tertiary - kTables.weight[b[i]].tertiary;
    if (d != 0) return Sign(d);
  }
  return Sign(std::memcmp(a, b, n));
}

// Texts of different lengths in the linguistic order, the shorter one read
// as if padded with blanks at every level, so that the order stays one order
// ("ab" after "A", as "ab" after "A ").
int CompareLinguisticPadded(const unsigned char* a, size_t an, const unsigned char* b, size_t bn) {
  const size_t n = an > bn ? an : bn;
  auto at = [](const unsigned char* s, size_t length, size_t i) -> unsigned char {
    return i < length ? s[i] : static_cast<unsigned char>(' ');
  };
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[at(a, an, i)].primary - kTables.weight[at(b, bn, i)].primary;
    if (d != 0) return Sign(d);
  }
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[at(a, an, i)].secondary - kTables.weight[at(b, bn, i)].secondary;
    if (d != 0) return Sign(d);
  }
  for (size_t i = 0; i < n; ++i) {
    const int d = kTables.weight[at(a, an, i)].tertiary - kTables.weight[at(b, bn, i)].tertiary;
    if (d != 0) return Sign(d);
  }
  for (size_t i = 0; i < n; ++i) {
    const int d = at(a, an, i) - at(b, bn, i);
    if (d != 0) return Sign(d);
  }
  return 0;
}

// Texts in the collating order: the first position whose bytes differ in
// weight decides; the longer text's rest is compared with blanks.
int CompareWeighted(const unsigned char* w, const unsigned char* a, size_t an,
                    const unsigned char* b, size_t bn) {
  const size_t n = an < bn ? an : bn;
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const int d = int(w[a[i]]) - int(w[b[i]]);
    if (d != 0) return Sign(d);
  }
  if (an == bn) return 0;
  const bool aLonger = an > bn;
  const unsigned char* rest = aLonger ? a : b;
  const int blank = w[static_cast<unsigned char>(' ')];
  for (size_t i = n; i < (aLonger ? an : bn); ++i) {
    const int d = int(w[rest[i]]) - blank;
    if (d != 0) return aLonger ? Sign(d) : -Sign(d);
  }
  return 0;
}

}  // namespace

unsigned char UpperByte(unsigned char c) { return kTables.upper[c]; }
unsigned char LowerByte(unsigned char c) { return kTables.lower[c]; }

int CompareText(const Collation& collation, const char* a, size_t aLength, const char* b,
                size_t bLength) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  if (collation.weights != nullptr)
    return CompareWeighted(collation.weights, x, aLength, y, bLength);
  if (collation.mode == 0) {
    if (aLength != bLength) return CompareLinguisticPadded(x, aLength, y, bLength);
    return CompareLinguistic(x, y, aLength);
  }
  static constexpr std::array<unsigned char, 256> kBytes = [] {
    std::array<unsigned char, 256> w{};
    for (int c = 0; c < 256; ++c) w[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
    return w;
  }();
  return CompareWeighted(kBytes.data(), x, aLength, y, bLength);
}

namespace {

template <class Same>
bool Like(char escape, const char* text, ptrdiff_t textLength, const char* pattern,
          ptrdiff_t patternLength, const Same& same) {
  auto resolve = [](const char* s, ptrdiff_t n, size_t* out) {
    if (n == values::kNts) {
      *out = s == nullptr ? 0 : std::strlen(s);
      return true;
    }
    if (n == -1) {
      *out = 0;
      return true;
    }
    if (n < 0) return false;
    *out = s == nullptr ? 0 : static_cast<size_t>(n);
    return true;
  };
  size_t tn = 0, pn = 0;
  if (!resolve(text, textLength, &tn) || !resolve(pattern, patternLength, &pn)) return false;
  while (tn > 0 && text[tn - 1] == ' ') --tn;
  while (pn > 0 && pattern[pn - 1] == ' ') --pn;
  const char esc = escape == 1 ? '\\' : escape;

  // Wildcard matching with one backtrack point: the last "%" seen and the
  // text position it consumed up to.
  size_t t = 0, p = 0;
  bool star = false;
  size_t starP = 0, starT = 0;
  for (;;) {
    if (p < pn) {
      const char c = pattern[p];
      if (c == '%') {
        star = true;
        starP = ++p;
        starT = t;
        continue;
      }
      if (t < tn) {
        if (c == '_') {
          ++p;
          ++t;
          continue;
        }
        char literal = c;
        size_t advance = 1;
        if (esc != 0 && c == esc && p + 1 < pn) {
          literal = pattern[p + 1];
          advance = 2;
        }
        if (same(literal, text[t])) {
          p += advance;
          ++t;
          continue;
        }
      }
    } else if (t == tn) {
      return true;
    }
    if (star && starT < tn) {
      t = ++starT;
      p = starP;
      continue;
    }
    return false;
  }
}

}  // namespace

bool LikeMatch(char escape, const char* text, ptrdiff_t textLength, const char* pattern,
               ptrdiff_t patternLength, bool exactCase) {
  return Like(escape, text, textLength, pattern, patternLength, [exactCase](char p, char t) {
    if (p == t) return true;
    if (exactCase) return false;
    return UpperByte(static_cast<unsigned char>(p)) == UpperByte(static_cast<unsigned char>(t));
  });
}

bool LikeMatch(const Collation& collation, char escape, const char* text, ptrdiff_t textLength,
               const char* pattern, ptrdiff_t patternLength) {
  const unsigned char* w = collation.weights;
  if (w == nullptr) return LikeMatch(escape, text, textLength, pattern, patternLength, true);
  return Like(escape, text, textLength, pattern, patternLength, [w](char p, char t) {
    return p == t || w[static_cast<unsigned char>(p)] == w[static_cast<unsigned char>(t)];
  });
}

}  // namespace engine
