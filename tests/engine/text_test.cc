// CompareText under each collation mode and LIKE matching.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/engine.h"

namespace {

int Cmp(const engine::Collation& c, const char* a, const char* b) {
  const int r = engine::CompareText(c, a, std::strlen(a), b, std::strlen(b));
  return (r > 0) - (r < 0);
}

TEST(CompareText, TrailingSpacesNeverMatter) {
  for (int mode : {0, -1}) {
    engine::Collation c{mode};
    EXPECT_EQ(Cmp(c, "abc", "abc   "), 0) << mode;
    EXPECT_EQ(Cmp(c, "abc   ", "abc"), 0) << mode;
    EXPECT_EQ(Cmp(c, "abc", "abc  x"), -1) << mode;
    EXPECT_EQ(Cmp(c, "abc\t", "abc"), -1) << mode;  // a byte below the space
    EXPECT_EQ(Cmp(c, "", "   "), 0) << mode;
  }
}

TEST(CompareText, LinguisticOrderIsCaseSensitiveWithSymbolsSignificant) {
  engine::Collation c{0};
  EXPECT_EQ(Cmp(c, "abc", "ABC"), -1);  // case decides only after the letters
  EXPECT_EQ(Cmp(c, "ABC", "abd"), -1);
  EXPECT_EQ(Cmp(c, "a-b", "ab-"), -1);       // symbols count
  EXPECT_EQ(Cmp(c, "#1", "1"), -1);          // symbols before digits
  EXPECT_EQ(Cmp(c, "9", "a"), -1);           // digits before letters
  EXPECT_EQ(Cmp(c, "\xE9t\xE9", "ete"), 1);  // accents after the base letters
  EXPECT_EQ(Cmp(c, "\xE9t\xE9", "f"), -1);
  EXPECT_EQ(Cmp(c, "zebra", "\xC4rger"), 1);
  // Texts of different lengths compare as if the shorter were padded with
  // blanks at every level: "baker" is past "B", as "Aa" is past "A".
  EXPECT_EQ(Cmp(c, "baker", "B"), 1);
  EXPECT_EQ(Cmp(c, "B", "baker"), -1);
  EXPECT_EQ(Cmp(c, "ab", "A"), 1);
  EXPECT_EQ(Cmp(c, "Ab", "a"), 1);
  // Only identical texts are equal.
  EXPECT_EQ(Cmp(c, "a", "A"), -1);
  EXPECT_EQ(Cmp(c, "same", "same"), 0);
}

TEST(CompareText, ByteModeAndCollatingOrder) {
  engine::Collation bytes{-1};
  EXPECT_EQ(Cmp(bytes, "B", "a"), -1);
  EXPECT_EQ(Cmp(bytes, "\x80", "z"), 1);  // unsigned
  // A collating order: letters interleaved by case (A a B b), digits after
  // them, a control code below the blank.
  unsigned char w[256];
  int next = 0;
  for (int c = 0; c < 256; ++c)
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z'))
      w[c] = static_cast<unsigned char>(next++);
  for (int c = 'A'; c <= 'Z'; ++c) {
    w[c] = static_cast<unsigned char>(next++);
    w[c + 32] = static_cast<unsigned char>(next++);
  }
  for (int c = '0'; c <= '9'; ++c) w[c] = static_cast<unsigned char>(next++);
  const engine::Collation order{0, w};
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"A", "a", -1},    {"a", "B", -1},   {"Zz", "a", 1},      {"abc", "ABC", 1},
      {"9", "a", 1},     {"ab ", "ab", 0}, {"ab\t", "ab", -1},  {"ab", "ab\t", 1},
      {"ab", "abc", -1}, {"", "  ", 0},    {"same", "same", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Cmp(order, c.a, c.b), c.sign) << c.a << " vs " << c.b;
  // LIKE under the same order: each character matches only itself, so a
  // pattern without wildcards matches what "=" finds equal.
  EXPECT_TRUE(engine::LikeMatch(order, 0, "Bony  ", values::kNts, "Bony", values::kNts));
  EXPECT_FALSE(engine::LikeMatch(order, 0, "Bony", values::kNts, "bony", values::kNts));
  EXPECT_TRUE(engine::LikeMatch(order, 0, "Bony", values::kNts, "B_n%", values::kNts));
  EXPECT_FALSE(engine::LikeMatch(order, 0, "Bony", values::kNts, "b%", values::kNts));
}

TEST(LikeMatch, Patterns) {
  struct Case {
    const char *text, *pattern;
    char escape;
    bool exact, match;
  };
  const Case cases[] = {
      {"abc", "abc", 0, false, true},
      {"abc", "ABC", 0, false, true},
      {"abc", "ABC", 0, true, false},
      {"a", "a%", 0, false, true},
      {"", "%", 0, false, true},
      {"", "%%", 0, false, true},
      {"", "_", 0, false, false},
      {"a", "_%", 0, false, true},
      {"a ", "a_", 0, false, false},  // the text's trailing space is ignored
      {"a", "a   ", 0, false, true},  // and so is the pattern's
      {"abc  ", "%c", 0, false, true},
      {"xabcabd", "%ab_", 0, false, true},
      {"xabcabd", "%abc", 0, false, false},
      {"mississippi", "m%iss%pi", 0, false, true},
      {"mississippi", "m%iss%x", 0, false, false},
      {"100%", "100\\%", 1, false, true},
      {"1000", "100\\%", 1, false, false},
      {"a_b", "a\\_b", 1, false, true},
      {"axb", "a\\_b", 1, false, false},
      {"a\\", "a\\", 1, false, true},  // an escape as the last byte is literal
      {"a%b", "a!%b", '!', false, true},
      {"a%b", "a\\%b", 0, false, false},  // no escape character
      {"\x81"
       "ber",
       "\x81%", 0, false, true},                 // OEM bytes match themselves
      {"\x9A", "\x8A", 0, false, true},          // s caron folds to its capital
      {"\xE4rger", "\xC4RGER", 0, false, true},  // a diaeresis
      {"\xE4rger", "\xC4RGER", 0, true, false},
      {"\x80\xFE", "__", 0, false, true},
      {"\x80", "\x81", 0, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine::LikeMatch(c.escape, c.text, values::kNts, c.pattern, values::kNts, c.exact),
              c.match)
        << "'" << c.text << "' LIKE '" << c.pattern << "'";
  }
}

TEST(LikeMatch, LengthsAndAdversarialPatterns) {
  EXPECT_TRUE(engine::LikeMatch(0, "abcdef", 3, "abc", values::kNts, false));
  EXPECT_TRUE(engine::LikeMatch(0, "ignored", -1, "", -1, false));
  EXPECT_FALSE(engine::LikeMatch(0, "abc", -2, "%", values::kNts, false));
  EXPECT_FALSE(engine::LikeMatch(0, "abc", values::kNts, "%", -5, false));
  // Text with an embedded NUL compares it as a byte.
  EXPECT_TRUE(engine::LikeMatch(0, "a\0b", 3, "a_b", 3, false));
  // Many "%" against a long text that does not match: must stay fast.
  std::string text(20000, 'a');
  std::string pattern;
  for (int k = 0; k < 50; ++k) pattern += "%a";
  pattern += "%b";
  EXPECT_FALSE(engine::LikeMatch(0, text.data(), static_cast<ptrdiff_t>(text.size()),
                                 pattern.data(), static_cast<ptrdiff_t>(pattern.size()), false));
}

}  // namespace
