// Feeds arbitrary bytes to the lexer. The first byte picks the decimal
// separator and the order in which the operations are applied; the rest is
// the statement text, scanned until its end or the first failure. Checks
// that every operation either fails with a recorded code or moves on, and
// that token texts stay inside the token buffer and are terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sql/internal.h"
#include "values/values.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sql;
  static Token* token = new Token;
  static ErrorContext* error = new ErrorContext;
  static std::unique_ptr<ParseTree> tree;

  uint8_t selector = size > 0 ? data[0] : 0;
  const values::SeparatorScope separator((selector & 1) != 0 ? ',' : '.');
  const char* text = size > 0 ? reinterpret_cast<const char*>(data) + 1 : "";
  Input in{text, size > 0 ? size - 1 : 0, 0};
  tree = NewParseTree(nullptr);
  Require(tree != nullptr);

  for (unsigned step = selector >> 1;; ++step) {
    const size_t before = in.offset;
    MessageId code = 0;
    bool consumes = true;  // a success moves the position unless at the end
    PoolOffset offset = kNoString;
    uint32_t number = 0;
    NumberLiteral literal;
    switch (step % 10) {
      case 0:
        code = NextToken(*error, in, *token);
        break;
      case 1:
        code = ExpectSymbol(*error, in, *token, (step & 16) != 0 ? "(" : nullptr);
        break;
      case 2:
        code = ExpectKeyword(*error, in, *token, (step & 16) != 0 ? "FROM" : nullptr);
        break;
      case 3:
        code = ExpectWord(*error, in, *token, nullptr);
        break;
      case 4:
        code = ExpectUnsignedInteger(*error, in, *token, &number);
        break;
      case 5:
        code = ScanEscapeClause(*error, in, *token);
        break;
      case 6:
        code = ParseNumberLiteral(*error, in, *token, &literal);
        break;
      case 7:
        code = ExpectIdentifierToPool(*error, in, *token, *tree, &offset);
        break;
      case 8:
        code = ExpectStringToPool(*error, in, *token, *tree, &offset);
        break;
      default:
        SkipQualifier(*error, in, *token);
        consumes = false;
        break;
    }
    Require(token->length < Token::kCapacity && token->text[token->length] == '\0');
    Require(in.offset <= in.length);
    if (code != 0) {
      Require(error->id == code && error->argument.size() <= kMaxElement);
      break;
    }
    if (offset != kNoString) Require(std::strcmp(tree->String(offset), token->text) == 0);
    if (step % 10 == 0 && token->kind == TOKEN_END) break;
    if (consumes) Require(in.offset > before);
    if (in.offset >= in.length && step % 10 != 9) break;
  }
  tree.reset();
  return 0;
}
