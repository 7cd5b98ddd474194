// Secrets are masked before a text reaches the trace file: the trace is a
// plain file shared by every process of the machine, so a password written
// there would be readable long after the connection is gone.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "trace/trace.h"

namespace trace {
namespace {

constexpr std::string_view kMask = "****";

std::string_view View(const char* text, long length) {
  if (text == nullptr) return {};
  if (length == -3) return std::string_view(text);
  if (length < 0) return {};
  return std::string_view(text, static_cast<size_t>(length));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The statement lexer's word rules: a bare word ends at a zero byte, white
// space or one of these symbols; quotes and ';' do not end it.
bool EndsWord(char c) {
  return c == '\0' || IsSpace(c) || std::strchr("()*+,-./<=>?{}", c) != nullptr;
}

size_t SkipSpaces(std::string_view s, size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// The end of the token that starts at i (not white space), as the statement
// lexer reads it: a string ('' stands for one quote), a double-quoted name,
// one symbol character, or a bare word. An unterminated quote runs to the end.
size_t TokenEnd(std::string_view s, size_t i) {
  const char c = s[i];
  if (c == '\'') {
    for (size_t j = i + 1; j < s.size(); ++j) {
      if (s[j] != '\'') continue;
      if (j + 1 < s.size() && s[j + 1] == '\'') {
        ++j;
        continue;
      }
      return j + 1;
    }
    return s.size();
  }
  if (c == '"') {
    size_t j = s.find('"', i + 1);
    return j == std::string_view::npos ? s.size() : j + 1;
  }
  if (EndsWord(c)) return i + 1;
  size_t j = i;
  while (j < s.size() && !EndsWord(s[j])) ++j;
  return j;
}

// A quoted token that is unterminated or holds a doubled quote.
bool Ambiguous(std::string_view token) {
  const char q = token.empty() ? '\0' : token.front();
  if (q != '\'' && q != '"') return false;
  return token.size() < 2 || token.back() != q ||
         token.substr(1, token.size() - 2).find(q) != std::string_view::npos;
}

// The length of the user statement keyword a bare word starts with: the
// whole word, or the keyword with a quote glued to it. 0 for other words.
size_t UserKeyword(std::string_view word) {
  for (std::string_view keyword :
       {std::string_view("SP_ADDUSER"), std::string_view("SP_ALTERUSER")}) {
    if (word.size() < keyword.size() || !EqualsNoCase(word.substr(0, keyword.size()), keyword))
      continue;
    if (word.size() == keyword.size() || word[keyword.size()] == '\'' ||
        word[keyword.size()] == '"')
      return keyword.size();
  }
  return 0;
}

}  // namespace

std::string MaskConnectionString(const char* text, long length) {
  std::string_view s = View(text, length);
  std::string out;
  try {
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
      size_t eq = s.find_first_of("=;", i);
      if (eq == std::string_view::npos || s[eq] == ';') {
        // A part without "=": copied as it is (with its ';').
        size_t end = eq == std::string_view::npos ? s.size() : eq + 1;
        out.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      // The driver reads a value up to the next ';'. A password may also
      // be written in braces ("}}" standing for one) and then runs to its
      // closing brace; only password values are read that way, so that a
      // brace in another value never hides a password key behind it.
      std::string_view key = Trim(s.substr(i, eq - i));
      const bool secret = EqualsNoCase(key, "PWD") || EqualsNoCase(key, "PASSWORD");
      const size_t v = eq + 1;
      size_t end = v;
      while (end < s.size() && IsSpace(s[end])) ++end;
      if (secret && end < s.size() && s[end] == '{') {
        ++end;
        while (end < s.size()) {
          if (s[end] == '}') {
            if (end + 1 < s.size() && s[end + 1] == '}') {
              end += 2;
              continue;
            }
            ++end;
            break;
          }
          ++end;
        }
      }
      const size_t semi = s.find(';', end);
      end = semi == std::string_view::npos ? s.size() : semi;
      out.append(s.substr(i, v - i));
      out.append(secret ? kMask : s.substr(v, end - v));
      i = end;
    }
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

// SP_ADDUSER user password and SP_ALTERUSER user password: everything after
// the user name is the password, so all of it is masked. This holds for the
// statement's first word whatever follows; a later occurrence (a text that
// will not parse) is masked when a quoted user name follows it.
std::string MaskStatementText(const char* text, long length) {
  std::string_view s = View(text, length);
  std::string out;
  try {
    bool first = true;
    for (size_t i = SkipSpaces(s, 0); i < s.size(); i = SkipSpaces(s, i)) {
      const size_t end = TokenEnd(s, i);
      const char c = s[i];
      const size_t keyword =
          (c == '\'' || c == '"' || EndsWord(c)) ? 0 : UserKeyword(s.substr(i, end - i));
      if (keyword > 0) {
        const size_t user = SkipSpaces(s, i + keyword);
        if (user < s.size() && (first || s[user] == '\'' || s[user] == '"')) {
          const size_t user_end = TokenEnd(s, user);
          size_t secret = SkipSpaces(s, user_end);
          // Nothing after a user name that is unterminated or holds a doubled
          // quote: the password may be inside it, so it goes too.
          if (secret == s.size() && Ambiguous(s.substr(user, user_end - user))) secret = user;
          if (secret < s.size()) {
            out.reserve(secret + kMask.size());
            out.append(s.substr(0, secret));
            out.append(kMask);
            return out;
          }
        }
      }
      first = false;
      i = end;
    }
    out.assign(s);
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

void ConnectionStringText(const char* text, long length, int level) {
  if (!IsOn()) return;
  if (text == nullptr || length == -1) {
    LongText(nullptr, -1, level);
    return;
  }
  std::string masked = MaskConnectionString(text, length);
  LongText(masked.c_str(), static_cast<long>(masked.size()), level);
}

void StatementText(const char* text, long length, int level) {
  if (!IsOn()) return;
  if (text == nullptr || length == -1) {
    LongText(nullptr, -1, level);
    return;
  }
  std::string masked = MaskStatementText(text, length);
  LongText(masked.c_str(), static_cast<long>(masked.size()), level);
}

}  // namespace trace
