// The lexer: scans one statement's text in place, one token at a time, into
// the statement's single token buffer. Nothing is allocated per token, and a
// parser backtracks by restoring its saved input offset and rescanning.
//
// Texts are single-byte or UTF-8 on this platform: no byte of a multi-byte
// character is ever a quote, a delimiter or whitespace, so stepping byte by
// byte steps over such characters as units.
#include <algorithm>
#include <array>
#include <cstring>

#include "sql/internal.h"

namespace sql {

using namespace resources;

// Turns statement text into tokens and offers helpers that demand a certain kind of token. Scan
// skips whitespace, notes where the token begins and picks a scanner by the first byte; the
// scanner fills the shared Token and moves Input.offset only when it succeeds. The Expect
// functions, ParseNumberLiteral and the pool readers build on NextToken, so a token of the wrong
// kind has already been consumed when they report it, and a caller that wants to try something
// else must restore the offset. Each call overwrites the previous token, so text that must last
// has to be copied first, as ExpectToPool does.
ErrorContext::ErrorContext() { argument.reserve(kMaxElement + 1); }

MessageId ErrorContext::Fail(MessageId code, std::string_view text, size_t at) {
  id = code;
  offset = at;
  message.clear();
  argument.assign(text.data(), std::min(text.size(), kMaxElement));
  return code;
}

Status ErrorContext::StatusOf(MessageId rc) const {
  if (rc == 0) return Status();
  if (rc != id) return rc;
  if (!message.empty()) return Status::WithLine(rc, message);
  return Status(rc, argument);
}

void ErrorContext::Clear() {
  id = 0;
  offset = 0;
  argument.clear();
  message.clear();
}

namespace {

// Sorted (in ASCII upper case) for binary search.
constexpr std::array<std::string_view, 65> kKeywords = {
    "ALL",          "AND",
    "ANY",          "AS",
    "ASC",          "AVG",
    "BEST_ROWID",   "BETWEEN",
    "BY",           "COUNT",
    "CREATE",       "DELETE",
    "DESC",         "DISTINCT",
    "DROP",         "EXCEPT",
    "EXISTS",       "FALSE",
    "FROM",         "GRANT",
    "GROUP",        "HAVING",
    "IN",           "INDEX",
    "INNER",        "INSERT",
    "INTERSECT",    "INTO",
    "IS",           "JOIN",
    "LEFT",         "LIKE",
    "MAX",          "MIN",
    "NOT",          "NULL",
    "ON",           "OR",
    "ORDER",        "OUTER",
    "PUBLIC",       "REVOKE",
    "ROWVER",       "SELECT",
    "SET",          "SP_ADDUSER",
    "SP_ALTERUSER", "SP_COLUMNS",
    "SP_DROPUSER",  "SP_PRIMARYKEYS",
    "SP_REINDEX",   "SP_SPECIALCOLUMNS",
    "SP_TABLES",    "SQL",
    "SUM",          "TABLE",
    "TO",           "TOP",
    "TRUE",         "UNION",
    "UNIQUE",       "UPDATE",
    "USER",         "VALUES",
    "WHERE",
};
// Sizes the stack buffer in IsKeyword and is its length limit. A longer keyword added to the table
// would never be recognized unless this grows too.
constexpr size_t kLongestKeyword = 17;  // SP_SPECIALCOLUMNS

// The comparison is strict, so a duplicate entry fails the build as well as a misplaced one. In
// ASCII the underscore sorts after the capital letters, so SP_TABLES would follow a word such as
// SPA.
constexpr bool SortedTable() {
  for (size_t i = 1; i < kKeywords.size(); ++i) {
    if (!(kKeywords[i - 1] < kKeywords[i])) return false;
  }
  return true;
}
static_assert(SortedTable(), "keyword table must stay sorted");

// Folds only ASCII letters and ignores the locale, so the bytes of a multi-byte character pass
// through unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Scanners record failures through a context that is null for look-ahead
// that must leave no trace (SkipQualifier).
MessageId Fail(ErrorContext* error, MessageId code, std::string_view text, size_t at) {
  return error != nullptr ? error->Fail(code, text, at) : code;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Characters that are a symbol (or begin one) when they start a token.
bool IsSymbolStart(char c) {
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '/':
    case '=':
    case '?':
    case '{':
    case '}':
    case '-':
    case '.':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// Characters that end a bare word (besides zero bytes and whitespace).
bool EndsWord(char c) {
  switch (c) {
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case '<':
    case '=':
    case '>':
    case '?':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

// A ";" closes a statement only as its last character (blanks aside);
// anywhere else it is part of a word, as it always was.
bool ClosingSemicolon(const Input& in, size_t at) {
  if (at >= in.length || in.text[at] != ';') return false;
  for (size_t i = at + 1; i < in.length && in.text[i] != '\0'; ++i) {
    if (!IsSpace(in.text[i])) return false;
  }
  return true;
}

bool AtEnd(const Input& in) { return in.offset >= in.length || in.text[in.offset] == '\0'; }
// The byte at offset `ahead` from the position, or 0 past the end.
char Peek(const Input& in, size_t ahead = 0) {
  // Returning 0 past the end lets callers compare the next byte without a length test of their
  // own.
  size_t at = in.offset + ahead;
  return at < in.length ? in.text[at] : '\0';
}

void SkipSpace(Input& in) {
  while (in.offset < in.length && IsSpace(in.text[in.offset])) ++in.offset;
}

// The caller keeps the text within kMaxElement bytes; nothing is checked here. The buffer has two
// bytes more, for the terminator and for the minus sign that ParseNumberLiteral may put in front.
void SetText(Token& token, std::string_view text) {
  std::memcpy(token.text, text.data(), text.size());
  token.length = static_cast<uint32_t>(text.size());
  token.text[token.length] = '\0';
}

// Closes text that is already in the buffer, written byte by byte or being shortened.
void Terminate(Token& token, size_t length) {
  token.length = static_cast<uint32_t>(length);
  token.text[length] = '\0';
}

// A quoted name or a string: bytes up to the closing quote; in a string two
// adjacent quotes stand for one.
MessageId ScanQuoted(ErrorContext* error, Input& in, Token& token, char quote) {
  // Starts after the opening quote. The source 'it''s' gives the text it's. A double-quoted name
  // has no such doubling, so its next double quote ends it.
  size_t pos = in.offset + 1;
  size_t length = 0;
  for (;;) {
    if (pos >= in.length || in.text[pos] == '\0') {
      // The text read so far is kept, but token.kind still holds the previous token's kind and the
      // input stays at the opening quote.
      Terminate(token, length);
      return Fail(error, ERR_UNEXPECTEDEND, {}, token.offset);
    }
    char c = in.text[pos];
    if (c == quote) {
      if (quote == '\'' && pos + 1 < in.length && in.text[pos + 1] == '\'') {
        ++pos;  // a doubled quote: keep one
      } else {
        ++pos;
        break;
      }
    }
    // Tested before the byte is stored, so exactly 65,536 bytes are accepted and one more fails. A
    // doubled quote counts once.
    if (length == kMaxElement) {
      Terminate(token, length);
      return Fail(error, ERR_ELEMENTTOOBIG, token.view(), token.offset);
    }
    token.text[length++] = c;
    ++pos;
  }
  Terminate(token, length);
  in.offset = pos;
  // No keyword lookup takes place, so a reserved word in double quotes can serve as a name.
  token.kind = quote == '"' ? TOKEN_IDENTIFIER : TOKEN_STRING;
  return 0;
}

MessageId ScanSymbol(Input& in, Token& token) {
  char c = in.text[in.offset];
  char next = Peek(in, 1);
  size_t length = 1;
  if ((c == '-' && next == '-') || (c == '<' && (next == '=' || next == '>')) ||
      (c == '>' && next == '=') || (c == '|' && next == '|')) {
    length = 2;
  }
  SetText(token, {in.text + in.offset, length});
  in.offset += length;
  token.kind = TOKEN_SYMBOL;
  return 0;
}

// Digits, the decimal separator and one exponent letter with an optional
// sign; the first other character ends the number.
MessageId ScanNumber(ErrorContext* error, Input& in, Token& token) {
  const char separator = values::DecimalSeparator();
  size_t pos = in.offset;
  size_t length = 0;
  bool sawSeparator = false;
  bool sawExponent = false;
  // The reported text runs through the offending character: 1.2.3 with '.' as separator reports
  // "1.2.". The cut to kMaxElement protects the token buffer.
  auto malformed = [&](size_t upTo) {
    size_t n = std::min(upTo - in.offset, kMaxElement);
    SetText(token, {in.text + in.offset, n});
    return Fail(error, ERR_MALFORMEDNUMBER, token.view(), token.offset);
  };
  while (pos < in.length) {
    char c = in.text[pos];
    if (IsDigit(c)) {
      ++pos;
    } else if (c == separator) {
      // An exponent takes no fraction, so 1E2.5 fails just as a second separator does.
      if (sawSeparator || sawExponent) return malformed(pos + 1);
      sawSeparator = true;
      ++pos;
    } else if (c == 'E' || c == 'e') {
      if (sawExponent) return malformed(pos + 1);
      sawExponent = true;
      ++pos;
      if (pos < in.length && (in.text[pos] == '+' || in.text[pos] == '-')) ++pos;
      // An exponent letter at the end of the text, with or without a sign, is malformed: 1E and
      // 1E+ both fail here.
      if (pos >= in.length || in.text[pos] == '\0') return malformed(pos);
    } else {
      // The rest is left for the next token: 12abc gives the number 12 and then the word abc.
      break;
    }
    length = pos - in.offset;
    // The limit is one byte tighter than for words and strings: an accepted number has at most
    // 65,535 bytes, so it stays within kMaxElement even after a minus sign is added.
    if (length >= kMaxElement) {
      SetText(token, {in.text + in.offset, kMaxElement});
      return Fail(error, ERR_ELEMENTTOOBIG, token.view(), token.offset);
    }
  }
  SetText(token, {in.text + in.offset, pos - in.offset});
  in.offset = pos;
  token.kind = TOKEN_NUMBER;
  return 0;
}

MessageId ScanWord(ErrorContext* error, Input& in, Token& token) {
  size_t pos = in.offset;
  while (pos < in.length) {
    char c = in.text[pos];
    if (c == '\0' || IsSpace(c) || EndsWord(c) || ClosingSemicolon(in, pos)) break;
    if (pos - in.offset == kMaxElement) {
      SetText(token, {in.text + in.offset, kMaxElement});
      return Fail(error, ERR_ELEMENTTOOBIG, token.view(), token.offset);
    }
    ++pos;
  }
  SetText(token, {in.text + in.offset, pos - in.offset});
  in.offset = pos;
  token.kind = IsKeyword(token.view()) ? TOKEN_KEYWORD : TOKEN_IDENTIFIER;
  return 0;
}

MessageId Scan(ErrorContext* error, Input& in, Token& token) {
  SkipSpace(in);
  token.offset = in.offset;
  if (AtEnd(in)) {
    token.kind = TOKEN_END;
    Terminate(token, 0);
    return 0;
  }
  const char c = in.text[in.offset];
  if (c == '"' || c == '\'') return ScanQuoted(error, in, token, c);
  // Names quoted in the manner of other systems get a message that says
  // how they are written here, not a search for a table called "[name]".
  if (c == '[' || c == '`') {
    const char close = c == '[' ? ']' : '`';
    size_t end = in.offset + 1;
    while (end < in.length && in.text[end] != '\0' && in.text[end] != close) ++end;
    if (end < in.length && in.text[end] == close) ++end;
    SetText(token, {in.text + in.offset, std::min(end - in.offset, kMaxElement)});
    return Fail(error, ERR_QUOTEDNAME, token.view(), token.offset);
  }
  // A number starts with a digit or with the decimal separator before a
  // digit; with a separator other than '.', a '.' is always the symbol.
  const char separator = values::DecimalSeparator();
  if (IsDigit(c) || (c == '.' && separator == '.' && IsDigit(Peek(in, 1)))) {
    return ScanNumber(error, in, token);
  }
  if (IsSymbolStart(c) || ClosingSemicolon(in, in.offset)) return ScanSymbol(in, token);
  return ScanWord(error, in, token);
}

}  // namespace

namespace {

// The keywords grouped by first letter: the range of kKeywords that begins
// with each letter A-Z (the table is sorted), so that a word is compared
// with a few keywords of its own letter only.
struct LetterRanges {
  uint8_t first[26] = {};
  uint8_t end[26] = {};
};
constexpr LetterRanges MakeRanges() {
  LetterRanges r;
  for (size_t i = 0; i < kKeywords.size(); ++i) {
    const int letter = kKeywords[i][0] - 'A';
    if (r.end[letter] == 0) r.first[letter] = static_cast<uint8_t>(i);
    r.end[letter] = static_cast<uint8_t>(i + 1);
  }
  return r;
}
constexpr LetterRanges kRanges = MakeRanges();

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool IsKeyword(std::string_view word) {
  if (word.empty() || word.size() > kLongestKeyword) return false;
  const char first = Upper(word[0]);
  if (first < 'A' || first > 'Z') return false;
  char upper[kLongestKeyword];
  for (size_t i = 0; i < word.size(); ++i) upper[i] = Upper(word[i]);
  const int letter = first - 'A';
  for (size_t k = kRanges.first[letter]; k < kRanges.end[letter]; ++k) {
    const std::string_view key = kKeywords[k];
    if (key.size() == word.size() && std::memcmp(key.data(), upper, word.size()) == 0) return true;
  }
  return false;
}

MessageId NextToken(ErrorContext& error, Input& in, Token& token) {
  return Scan(&error, in, token);
}

MessageId ExpectSymbol(ErrorContext& error, Input& in, Token& token, const char* expected) {
  MessageId rc = NextToken(error, in, token);
  if (rc != 0) return rc;
  // A null expected text accepts any symbol.
  if (token.kind != TOKEN_SYMBOL || (expected != nullptr && token.view() != expected)) {
    return error.Fail(ERR_EXPECTEDOTHER, expected != nullptr ? expected : "<symbol>", token.offset);
  }
  return 0;
}

namespace {

// Shared by the keyword and word expectations: end of input and a
// double-quoted name fail before any token is read.
MessageId ExpectBare(ErrorContext& error, Input& in, Token& token, const char* expected,
                     const char* placeholder, bool keywordOnly) {
  const char* what = expected != nullptr ? expected : placeholder;
  SkipSpace(in);
  if (AtEnd(in)) return error.Fail(ERR_UNEXPECTEDEND, {}, in.offset);
  // Has to look at the raw byte: once scanned, a double-quoted name has the same kind as a bare
  // identifier and could not be told apart.
  if (in.text[in.offset] == '"') return error.Fail(ERR_EXPECTEDOTHER, what, in.offset);
  MessageId rc = NextToken(error, in, token);
  if (rc != 0) return rc;
  bool ok = keywordOnly ? token.kind == TOKEN_KEYWORD &&
                              (expected == nullptr || EqualsNoCase(token.view(), expected))
                        : token.kind == TOKEN_KEYWORD || token.kind == TOKEN_IDENTIFIER;
  // Unlike the two checks before the read, this failure leaves the position after the unwanted
  // token.
  if (!ok) return error.Fail(ERR_EXPECTEDOTHER, what, token.offset);
  return 0;
}

}  // namespace

MessageId ExpectKeyword(ErrorContext& error, Input& in, Token& token, const char* expected) {
  return ExpectBare(error, in, token, expected, "<keyword>", true);
}

MessageId ExpectWord(ErrorContext& error, Input& in, Token& token, const char* expected) {
  return ExpectBare(error, in, token, expected, "<identifier>", false);
}

MessageId ExpectUnsignedInteger(ErrorContext& error, Input& in, Token& token, uint32_t* value) {
  MessageId rc = NextToken(error, in, token);
  if (rc != 0) return rc;
  uint32_t result = 0;
  // Starting from the kind makes the loop skip other tokens. A number such as 12.5 or 1E3 is
  // refused at its first non-digit, and *value is written only on success.
  bool digitsOnly = token.kind == TOKEN_NUMBER;
  for (uint32_t i = 0; digitsOnly && i < token.length; ++i) {
    if (!IsDigit(token.text[i])) {
      digitsOnly = false;
    } else {
      result = result * 10u + static_cast<uint32_t>(token.text[i] - '0');
    }
  }
  if (!digitsOnly) return error.Fail(ERR_MALFORMEDNUMBER, token.view(), token.offset);
  *value = result;
  return 0;
}

void SkipQualifier(ErrorContext& error, Input& in, Token& token) {
  // Works on a copy, so each early return leaves the caller's position alone, though token is
  // overwritten. A scan failure is dropped here; scanning again from the unchanged position meets
  // it again.
  Input probe = in;
  if (Scan(nullptr, probe, token) != 0 || !EqualsNoCase(token.view(), "KORAX")) return;
  if (Scan(nullptr, probe, token) != 0 || token.kind != TOKEN_SYMBOL || token.view() != ".") {
    return;
  }
  // For KORAX.t the position ends up just before t.
  in.offset = probe.offset;
}

namespace {

// An escape clause of 65,536 bytes or more: its first 65,536 bytes are the
// argument.
MessageId TooBig(ErrorContext& error, const Input& in, Token& token, size_t start) {
  // The caller has checked that at least kMaxElement bytes lie between start and the end of the
  // input.
  SetText(token, {in.text + start, kMaxElement});
  return error.Fail(ERR_ELEMENTTOOBIG, token.view(), start);
}

}  // namespace

// Sets the token's text and offset but not its kind, so callers must go by the return code. Quotes
// have no meaning here: the first closing mark ends the clause.
MessageId ScanEscapeClause(ErrorContext& error, Input& in, Token& token) {
  SkipSpace(in);
  token.offset = in.offset;
  const size_t start = in.offset;
  const char first = AtEnd(in) ? '\0' : in.text[start];
  size_t pos = start + 1;
  if (first == '{') {
    // Up to and including the first '}'.
    for (;; ++pos) {
      if (pos >= in.length || in.text[pos] == '\0') {
        return error.Fail(ERR_UNEXPECTEDEND, {}, start);
      }
      // Counts the current byte and is tested before the closing brace, so the longest accepted
      // clause has 65,535 bytes, braces included.
      if (pos + 1 - start >= kMaxElement) return TooBig(error, in, token, start);
      if (in.text[pos] == '}') break;
    }
    ++pos;
  } else if (first == '-') {
    if (Peek(in, 1) != '-') return error.Fail(ERR_UNEXPECTEDEND, {}, start);
    // Up to and including the next pair of adjacent minus signs.
    for (pos = start + 2;; ++pos) {
      if (pos + 1 >= in.length || in.text[pos] == '\0' || in.text[pos + 1] == '\0') {
        return error.Fail(ERR_UNEXPECTEDEND, {}, start);
      }
      if (pos + 2 - start >= kMaxElement) return TooBig(error, in, token, start);
      if (in.text[pos] == '-' && in.text[pos + 1] == '-') break;
    }
    pos += 2;
  } else {
    // Also reached when nothing but whitespace is left, since first is then 0.
    return error.Fail(ERR_EXPECTEDOTHER, "<escape-sequence>", start);
  }
  SetText(token, {in.text + start, pos - start});
  in.offset = pos;
  return 0;
}

// The sign is a token of its own, so whitespace may follow it: "- 5" yields the text -5. Two
// adjacent minus signs scan as one symbol and are refused. Digits are gathered as a whole number
// and scaled afterwards: with '.' as separator, 1.5E3 gathers 15 with scale 1 and exponent 3, then
// multiplies by ten twice to give 1500.
MessageId ParseNumberLiteral(ErrorContext& error, Input& in, Token& token, NumberLiteral* literal) {
  MessageId rc = NextToken(error, in, token);
  if (rc != 0) return rc;
  bool negative = false;
  if (token.kind == TOKEN_SYMBOL && (token.view() == "-" || token.view() == "+")) {
    negative = token.text[0] == '-';
    rc = NextToken(error, in, token);
    if (rc != 0) return rc;
  }
  if (token.kind != TOKEN_NUMBER) return error.Fail(ERR_EXPECTEDOTHER, "<number>", token.offset);

  const char separator = values::DecimalSeparator();
  values::ValueType type = values::TYPE_INTEGER;
  double value = 0.0;
  int scale = 0;
  // The exponent saturates far beyond any double's range instead of wrapping.
  int exponent = 0;
  bool negativeExponent = false;
  uint32_t i = 0;
  for (; i < token.length; ++i) {
    char c = token.text[i];
    if (c == separator) {
      // From here on digits count toward scale; a later exponent letter turns the type into
      // TYPE_DOUBLE.
      type = values::TYPE_NUMERIC;
    } else if (c == 'E' || c == 'e') {
      type = values::TYPE_DOUBLE;
      ++i;
      break;
    } else {
      value = value * 10.0 + (c - '0');
      if (type == values::TYPE_NUMERIC) ++scale;
    }
  }
  if (type == values::TYPE_DOUBLE) {
    if (i < token.length && (token.text[i] == '+' || token.text[i] == '-')) {
      negativeExponent = token.text[i] == '-';
      ++i;
    }
    for (; i < token.length && IsDigit(token.text[i]); ++i) {
      // Capping after every digit keeps the intermediate result below about a million, so int
      // cannot overflow.
      exponent = std::min(exponent * 10 + (token.text[i] - '0'), 100000);
    }
    if (negativeExponent) exponent = -exponent;
  }
  if (type == values::TYPE_NUMERIC && scale == 0) {
    // "12." is the integer 12, written without its separator.
    type = values::TYPE_INTEGER;
    // Drops the last byte, which is the separator. The sign is added later, so the length here is
    // that of the digits plus the separator.
    Terminate(token, token.length - 1);
  }
  // Scale by 10^(exponent - scale); stop once the value can change no more.
  for (int steps = exponent - scale; steps > 0 && value != 0.0 && value <= 1e308; --steps) {
    value *= 10.0;
  }
  // Stopping at zero ends a literal such as 1E-100000 after a few hundred divisions. For 12.50 the
  // value 1250 is divided twice, giving 12.5 with scale 2.
  for (int steps = scale - exponent; steps > 0 && value != 0.0; --steps) value /= 10.0;
  if (negative) {
    // Moves the terminator along with the text. The ranges overlap, which memcpy does not allow.
    // ScanNumber's tighter limit guarantees the room.
    std::memmove(token.text + 1, token.text, token.length + 1);
    token.text[0] = '-';
    ++token.length;
    value = -value;
  }
  // Written only after everything has succeeded; a failure leaves the caller's literal as it was.
  literal->value = value;
  literal->type = type;
  literal->scale =
      type == values::TYPE_DOUBLE ? int16_t{-1} : static_cast<int16_t>(std::min(scale, 32767));
  return 0;
}

namespace {

MessageId ExpectToPool(ErrorContext& error, Input& in, Token& token, ParseTree& tree,
                       PoolOffset* offset, TokenKind kind, const char* placeholder) {
  MessageId rc = NextToken(error, in, token);
  if (rc != 0) return rc;
  // The kind must match exactly, so a bare keyword is refused as an identifier while the same word
  // in double quotes passes.
  if (token.kind != kind) return error.Fail(ERR_EXPECTEDOTHER, placeholder, token.offset);
  // The text lies in the token buffer, not in the pool, so growth of the pool cannot move it
  // during the copy. The caller's offset is set only when this succeeds.
  PoolOffset at = AddPoolString(tree, token.view());
  if (at < 0) return error.Fail(ERR_MEMALLOCFAIL, {}, token.offset);
  *offset = at;
  return 0;
}

}  // namespace

MessageId ExpectIdentifierToPool(ErrorContext& error, Input& in, Token& token, ParseTree& tree,
                                 PoolOffset* offset) {
  return ExpectToPool(error, in, token, tree, offset, TOKEN_IDENTIFIER, "<identifier>");
}

MessageId ExpectStringToPool(ErrorContext& error, Input& in, Token& token, ParseTree& tree,
                             PoolOffset* offset) {
  return ExpectToPool(error, in, token, tree, offset, TOKEN_STRING, "<string>");
}

}  // namespace sql
