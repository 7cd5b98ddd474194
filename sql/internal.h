// Inside the SQL front end: the lexer over one statement's text, the error
// context the lexer and the parser record failures in, and the calls that
// build a parse tree. Only this module's sources and its own tests include
// this header; other modules use sql/sql.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sql/sql.h"

namespace sql {

// ---------------------------------------------------------------------------
// Lexer

using TokenKind = uint16_t;
inline constexpr TokenKind TOKEN_END = 0;         // only whitespace (or a zero byte) remains
inline constexpr TokenKind TOKEN_SYMBOL = 1;      // punctuation or operator
inline constexpr TokenKind TOKEN_NUMBER = 2;      // unsigned numeric literal text
inline constexpr TokenKind TOKEN_STRING = 3;      // quotes removed, doubled quotes collapsed
inline constexpr TokenKind TOKEN_IDENTIFIER = 4;  // bare non-keyword or any double-quoted name
inline constexpr TokenKind TOKEN_KEYWORD = 5;     // bare word of the keyword table, as typed

// The one token buffer of a statement, reused for every token. About 64 KB:
// allocate it once per statement (std::make_unique<Token>() or
// new (std::nothrow) Token), never per token.
struct Token {
  static constexpr size_t kCapacity = kMaxElement + 2;
  TokenKind kind = TOKEN_END;
  uint32_t length = 0;  // bytes of text, terminator not counted
  size_t offset = 0;    // where the token began in the statement text
  char text[kCapacity] = {};

  std::string_view view() const { return {text, length}; }
};

// A position in a statement's text. The text is scanned in place; a parser
// backtracks by saving and restoring `offset`. Scanning stops at `length` or
// at a zero byte, whichever comes first.
struct Input {
  const char* text = nullptr;
  size_t length = 0;
  size_t offset = 0;
};

// Every operation returns 0 or a message id; failures are also recorded in
// the error context (see ErrorContext). On success the input position has
// moved past what was read.

// Scans one token into `token` (kind, text, offset). At the end of the input
// gives TOKEN_END with an empty text, the position after the whitespace.
MessageId NextToken(ErrorContext& error, Input& in, Token& token);

// Reads a token that must be a symbol, equal to `expected` when one is given.
MessageId ExpectSymbol(ErrorContext& error, Input& in, Token& token, const char* expected);
// Reads a token that must be a keyword, equal (case-insensitively) to
// `expected` when one is given. A double-quoted name is refused unread.
MessageId ExpectKeyword(ErrorContext& error, Input& in, Token& token, const char* expected);
// Reads any bare word (identifier or keyword); `expected` only names it in the
// error message.
MessageId ExpectWord(ErrorContext& error, Input& in, Token& token, const char* expected);
// Reads a token that must be a digits-only number; the value accumulates in
// 32 bits without an overflow test.
MessageId ExpectUnsignedInteger(ErrorContext& error, Input& in, Token& token, uint32_t* value);
// Consumes "KORAX" (any case, any token kind) when a "." symbol follows it;
// otherwise consumes nothing. Never fails and records nothing.
void SkipQualifier(ErrorContext& error, Input& in, Token& token);
// Takes a whole escape clause, {...} or --...--, as the token's text.
MessageId ScanEscapeClause(ErrorContext& error, Input& in, Token& token);

// A numeric literal evaluated by ParseNumberLiteral. `scale` counts the
// fraction digits of a TYPE_NUMERIC literal; 0 for TYPE_INTEGER, -1 for
// TYPE_DOUBLE.
struct NumberLiteral {
  double value = 0.0;
  values::ValueType type = values::TYPE_INTEGER;
  int16_t scale = 0;
};
// Reads an optional "-" or "+" symbol and a number token, and evaluates it
// with the process-wide decimal separator. The literal's text (a leading "-"
// for a negative literal, no trailing separator) stays in the token.
MessageId ParseNumberLiteral(ErrorContext& error, Input& in, Token& token, NumberLiteral* literal);

// True when the word is one of the 62 keywords (ASCII case folded).
bool IsKeyword(std::string_view word);

// ---------------------------------------------------------------------------
// Building a tree

// A new tree with room for 16 nodes and node 0 the root; nullptr when memory
// is exhausted.
std::unique_ptr<ParseTree> NewParseTree(void* isam);
// Index of a new node of `type` with the header and payload at their
// creation values, or -1 when memory is exhausted (callers report
// ERR_MEMALLOCFAIL). Existing nodes keep their indexes.
NodeIndex AllocNode(ParseTree& tree, NodeType type);
// Reserves `count` zeroed bytes at the end of the pool and returns the offset
// of the first (0 for the first allocation), or -1 when memory is exhausted.
PoolOffset AllocPoolBytes(ParseTree& tree, size_t count);
// Copies the text and a terminator into the pool; -1 when memory is exhausted.
PoolOffset AddPoolString(ParseTree& tree, std::string_view text);
// Read a token that must be an identifier (a string) and copy its text into
// the tree's pool; ERR_MEMALLOCFAIL when the pool cannot grow.
MessageId ExpectIdentifierToPool(ErrorContext& error, Input& in, Token& token, ParseTree& tree,
                                 PoolOffset* offset);
MessageId ExpectStringToPool(ErrorContext& error, Input& in, Token& token, ParseTree& tree,
                             PoolOffset* offset);

}  // namespace sql
