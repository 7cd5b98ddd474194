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

// The failure of the last operation that failed while scanning or parsing
// one statement: its message id, the argument text for the message's "%s"
// (empty for messages without one) and the byte offset in the statement text
// where the failing token began. Every failure overwrites what an earlier
// one left, so after an operation returns a failure the context describes
// exactly that failure; after a success its content means nothing. The
// argument's storage is reserved once, so recording never allocates.
struct ErrorContext {
  MessageId id = 0;
  size_t offset = 0;
  std::string argument;
  // For a failure of the storage layer (a table that would not open): its
  // own message line, fetched when the failure happened; empty otherwise.
  std::string message;

  ErrorContext();
  // Records the failure and returns `code`. The text is cut to kMaxElement.
  MessageId Fail(MessageId code, std::string_view text, size_t at);
  void Clear();
  // The status of an operation that returned `rc`: the recorded failure with
  // its texts when it is that one, else the bare id.
  Status StatusOf(MessageId rc) const;
};

// The faces' forms that record into an error context, which also tells
// where in the text a failure was found (the lexer's and parser's tests
// read it).
MessageId ParseStatement(ErrorContext& error, void* isam, const char* text, size_t length,
                         std::unique_ptr<ParseTree>* tree);
MessageId CheckStatement(ErrorContext& error, storage::IsamSession* session, ParseTree& tree,
                         const StatementOptions& options);
MessageId PrepareStatement(ErrorContext& error, storage::IsamSession* session, const char* text,
                           size_t length, const StatementOptions& options,
                           std::unique_ptr<ParseTree>* tree);

// The value types by their short names, as the front end's sources write
// them.
using values::TYPE_BINARY;
using values::TYPE_CHAR;
using values::TYPE_DATE;
using values::TYPE_DOUBLE;
using values::TYPE_INTEGER;
using values::TYPE_NUMERIC;
using values::TYPE_TIME;
using values::TYPE_TIMESTAMP;
using values::TYPE_UNKNOWN;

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
// with the connection's decimal separator. The literal's text (a leading "-"
// for a negative literal, no trailing separator) stays in the token.
MessageId ParseNumberLiteral(ErrorContext& error, Input& in, Token& token, NumberLiteral* literal);

// True when the word is one of the 62 keywords (ASCII case folded).
bool IsKeyword(std::string_view word);
// True when the two texts are equal with ASCII letters case folded.
bool EqualsNoCase(std::string_view a, std::string_view b);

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

// A node that stands for a value written in the statement: a literal, a
// parameter marker, USER or NULL.
inline bool IsLiteral(NodeType type) {
  switch (type) {
    case NODE_TYPE_STRING:
    case NODE_TYPE_NUMERIC:
    case NODE_TYPE_PARAMETER:
    case NODE_TYPE_USER:
    case NODE_TYPE_NULL:
    case NODE_TYPE_DATE:
    case NODE_TYPE_TIME:
    case NODE_TYPE_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// Typing

// The four value attributes of an expression.
struct TypeAttributes {
  values::ValueType type = values::TYPE_UNKNOWN;
  int16_t sqlType = 0;
  uint32_t precision = 0;
  int16_t scale = -1;
};

// SQL type codes used by typing.
inline constexpr int16_t SQLT_BIT = -7, SQLT_TINYINT = -6, SQLT_BIGINT = -5,
                         SQLT_LONGVARBINARY = -4, SQLT_VARBINARY = -3, SQLT_BINARY = -2,
                         SQLT_LONGVARCHAR = -1, SQLT_CHAR = 1, SQLT_NUMERIC = 2, SQLT_DECIMAL = 3,
                         SQLT_INTEGER = 4, SQLT_SMALLINT = 5, SQLT_FLOAT = 6, SQLT_REAL = 7,
                         SQLT_DOUBLE = 8, SQLT_VARCHAR = 12;
bool IsDateSql(int16_t sqlType);       // 9 or 91
bool IsTimeSql(int16_t sqlType);       // 10 or 92
bool IsTimestampSql(int16_t sqlType);  // 11 or 93
bool IsExactSql(int16_t sqlType);      // BIT, TINYINT, BIGINT, NUMERIC, DECIMAL, INTEGER, SMALLINT

// Pairs two analysed operands (right -1 only for OP_NEG; op 0 is
// assignment): an untyped side (parameter, NULL) takes its type from the
// other, and the result attributes of the pair go to *result (optional).
// Refusals are 11024 with the operator's display name, 11023 when neither
// side has a type, 11019 for a pair no rule covers and 11003 for an SQL type
// outside the rules.
MessageId DeriveOperandTypes(ErrorContext& error, ParseTree& tree, NodeIndex left, NodeIndex right,
                             Operator op, TypeAttributes* result);

// ---------------------------------------------------------------------------
// Scalar functions (resolution helpers)

// The first row named `name` (case ignored), or -1.
int FindFunction(std::string_view name);
// Interval keyword of TIMESTAMPADD / TIMESTAMPDIFF: its code, 0 unknown,
// -1 for SQL_TSI_FRAC_SECOND.
int IntervalCode(std::string_view name);
// Field keyword of EXTRACT: its letter, or 0.
char ExtractField(std::string_view name);
// The result of CONVERT(source, keyword): 0, 11003 (a long type), 11059 (an
// unknown keyword) or 11009 (a source that cannot become that type).
MessageId ConvertTarget(std::string_view keyword, const TypeAttributes& source, bool odbc3,
                        TypeAttributes* result);
// The combined description of IFNULL's two arguments: 0, 11059, 11019 or
// 11003.
MessageId CombineTypes(const TypeAttributes& first, const TypeAttributes& second,
                       TypeAttributes* result);

// ---------------------------------------------------------------------------
// Planning

// Makes the plan of a checked statement (tree.plan, plan.cc) without
// changing a node of the tree; run once per preparation, right after
// analysis. Fails only with ERR_INTERNAL on a malformed tree, or
// ERR_MEMALLOCFAIL.
MessageId PlanStatement(ErrorContext& error, ParseTree& tree, const StatementOptions& options);

}  // namespace sql
