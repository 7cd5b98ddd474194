// Lexer: tokens, expectations, escape clauses and numeric literals over
// tables of statement texts.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "resources/messages.h"
#include "sql/internal.h"
#include "values/values.h"

namespace sql {
namespace {

using namespace resources;

// The decimal separator of one test.
using Separator = values::SeparatorScope;

// Runs the lexer over short texts and compares token kinds, token texts, message ids, error
// arguments and input offsets. ScanAll repeats NextToken up to the end or the first failure, while
// ReadLiteral and Check make a single call and collect its outcome. These helpers create a new
// Token, ErrorContext and Input per text, so no case inherits state from the one before. The
// decimal separator is the exception: it is set outside the input, through a Separator scope. An
// Input points into the caller's string, which must therefore outlive the scan.
struct Scanned {
  std::vector<std::pair<TokenKind, std::string>> tokens;  // up to, not including, the end
  MessageId code = 0;
  std::string argument;
};

// Tokens read before a failure stay in the result, so a case can check both the tokens and the
// error. The argument is filled on failure only, and the id stored in the error context must equal
// the returned code.
Scanned ScanAll(const std::string& text) {
  auto token = std::make_unique<Token>();
  ErrorContext error;
  Input in{text.data(), text.size(), 0};
  Scanned out;
  for (;;) {
    out.code = NextToken(error, in, *token);
    if (out.code != 0) {
      out.argument = error.argument;
      EXPECT_EQ(error.id, out.code);
      return out;
    }
    if (token->kind == TOKEN_END) return out;
    // The text is copied because the next round reuses the same token.
    out.tokens.emplace_back(token->kind, std::string(token->view()));
  }
}

constexpr TokenKind K = TOKEN_KEYWORD, I = TOKEN_IDENTIFIER, S = TOKEN_SYMBOL, N = TOKEN_NUMBER,
                    T = TOKEN_STRING;

TEST(Lexer, TokensOfTexts) {
  struct Case {
    std::string text;
    std::vector<std::pair<TokenKind, std::string>> tokens;
  };
  // Some rows mark where a token ends. "!" belongs to a word, so a!=b gives a! and =, while <> is
  // one symbol. Two adjacent minus signs form one symbol, but with a blank between them they are
  // two. 1Ex gives the number 1E and the word x, and 5. keeps its separator. Double quotes make an
  // identifier even of select or of nothing at all, and a doubled single quote inside a string
  // yields one.
  const std::vector<Case> cases = {
      {"select * from t", {{K, "select"}, {S, "*"}, {K, "from"}, {I, "t"}}},
      {"\"select\" \"\" x", {{I, "select"}, {I, ""}, {I, "x"}}},
      {"SELECT * FROM t;", {{K, "SELECT"}, {S, "*"}, {K, "FROM"}, {I, "t"}, {S, ";"}}},
      {"a<>b", {{I, "a"}, {S, "<>"}, {I, "b"}}},
      {"a!=b", {{I, "a!"}, {S, "="}, {I, "b"}}},
      {"a<=b>=c<d>e",
       {{I, "a"},
        {S, "<="},
        {I, "b"},
        {S, ">="},
        {I, "c"},
        {S, "<"},
        {I, "d"},
        {S, ">"},
        {I, "e"}}},
      {"'it''s'", {{T, "it's"}}},
      {"''''", {{T, "'"}}},
      {"x--y", {{I, "x"}, {S, "--"}, {I, "y"}}},
      {"- -", {{S, "-"}, {S, "-"}}},
      {"(),/=?{}+",
       {{S, "("}, {S, ")"}, {S, ","}, {S, "/"}, {S, "="}, {S, "?"}, {S, "{"}, {S, "}"}, {S, "+"}}},
      {"12abc", {{N, "12"}, {I, "abc"}}},
      {"1Ex", {{N, "1E"}, {I, "x"}}},
      {"1e+5 2E-3", {{N, "1e+5"}, {N, "2E-3"}}},
      {".5 t.c", {{N, ".5"}, {I, "t"}, {S, "."}, {I, "c"}}},
      {"5. x", {{N, "5."}, {I, "x"}}},
      {" \t\r\nfn oj CHAR", {{I, "fn"}, {I, "oj"}, {I, "CHAR"}}},
      {"a'b\"c;d:e", {{I, "a'b\"c;d:e"}}},
      {"na\xC3\xAFve=1", {{I, "na\xC3\xAFve"}, {S, "="}, {N, "1"}}},
      {"korax.T", {{I, "korax"}, {S, "."}, {I, "T"}}},
      {std::string("a\0b", 3), {{I, "a"}}},  // a zero byte ends the text
      {"   ", {}},
  };
  for (const Case& c : cases) {
    Scanned got = ScanAll(c.text);
    EXPECT_EQ(got.code, 0) << c.text;
    EXPECT_EQ(got.tokens, c.tokens) << c.text;
  }
}

TEST(Lexer, EveryKeywordIsFoundInAnyCase) {
  const char* keywords[] = {"ALL",
                            "AND",
                            "ANY",
                            "AS",
                            "ASC",
                            "AVG",
                            "BEST_ROWID",
                            "BETWEEN",
                            "BY",
                            "COUNT",
                            "CREATE",
                            "DELETE",
                            "DESC",
                            "DISTINCT",
                            "DROP",
                            "EXISTS",
                            "FALSE",
                            "FROM",
                            "GRANT",
                            "GROUP",
                            "HAVING",
                            "IN",
                            "INDEX",
                            "INNER",
                            "INSERT",
                            "INTO",
                            "IS",
                            "JOIN",
                            "LEFT",
                            "LIKE",
                            "MAX",
                            "MIN",
                            "NOT",
                            "NULL",
                            "ON",
                            "OR",
                            "ORDER",
                            "OUTER",
                            "PUBLIC",
                            "REVOKE",
                            "ROWVER",
                            "SELECT",
                            "SET",
                            "SP_ADDUSER",
                            "SP_ALTERUSER",
                            "SP_COLUMNS",
                            "SP_DROPUSER",
                            "SP_REINDEX",
                            "SP_PRIMARYKEYS",
                            "SP_SPECIALCOLUMNS",
                            "SP_TABLES",
                            "SQL",
                            "SUM",
                            "TABLE",
                            "TO",
                            "TOP",
                            "TRUE",
                            "UNIQUE",
                            "UPDATE",
                            "USER",
                            "VALUES",
                            "WHERE"};
  for (const char* word : keywords) {
    std::string lower(word);
    // std::tolower is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(IsKeyword(word)) << word;
    EXPECT_TRUE(IsKeyword(lower)) << lower;
  }
  // Near misses one letter short or long must fail, which rules out prefix matching. Words such as
  // fn, CHAR and ESCAPE have a meaning in statements but are not keywords, so the lexer returns
  // them as identifiers.
  for (const char* word : {"", "SELECTX", "SELEC", "fn", "CHAR", "KORAX", "SP_CLEARLASTINSERTID",
                           "ESCAPE", "SP_SPECIALCOLUMNSX"}) {
    EXPECT_FALSE(IsKeyword(word)) << word;
  }
}

TEST(Lexer, ScanningStopsAtTheGivenLength) {
  const std::string text = "selectX";
  auto token = std::make_unique<Token>();
  ErrorContext error;
  // The length covers six of the seven characters, so the scan sees the keyword select. Reading
  // one byte too far would give the identifier selectX.
  Input in{text.data(), 6, 0};
  ASSERT_EQ(NextToken(error, in, *token), 0);
  EXPECT_EQ(token->kind, TOKEN_KEYWORD);
  EXPECT_EQ(token->view(), "select");
  ASSERT_EQ(NextToken(error, in, *token), 0);
  EXPECT_EQ(token->kind, TOKEN_END);
  EXPECT_EQ(in.offset, 6u);
}

TEST(Lexer, ErrorsAndTheirArguments) {
  // 70,000 characters are more than kMaxElement, which is 65,536.
  const std::string big(70000, 'x');
  const std::string limit(kMaxElement, 'x');
  struct Case {
    std::string text;
    MessageId code;
    std::string argument;
  };
  // The argument of a malformed number is the text up to and including the character that broke
  // it: 1.2.3 reports "1.2." at its second point. An oversized element reports its first
  // kMaxElement characters, and an unclosed quote reports nothing. A zero byte ends the text
  // inside quotes as well, so the string holding one counts as unclosed.
  const std::vector<Case> cases = {
      {"'open", ERR_UNEXPECTEDEND, ""},
      {"\"open", ERR_UNEXPECTEDEND, ""},
      {std::string("'a\0b'", 5), ERR_UNEXPECTEDEND, ""},
      {"1.2.3", ERR_MALFORMEDNUMBER, "1.2."},
      {"1E5.0", ERR_MALFORMEDNUMBER, "1E5."},
      {"1E5E", ERR_MALFORMEDNUMBER, "1E5E"},
      {"x = 1E", ERR_MALFORMEDNUMBER, "1E"},
      {"1E-", ERR_MALFORMEDNUMBER, "1E-"},
      {"'" + big + "'", ERR_ELEMENTTOOBIG, limit},
      {"\"" + big + "\"", ERR_ELEMENTTOOBIG, limit},
      {big, ERR_ELEMENTTOOBIG, limit},
      {std::string(kMaxElement, '7'), ERR_ELEMENTTOOBIG, std::string(kMaxElement, '7')},
  };
  for (const Case& c : cases) {
    Scanned got = ScanAll(c.text);
    // The prefix keeps a failure message readable for the rows of 70,000 characters.
    EXPECT_EQ(got.code, c.code) << c.text.substr(0, 20);
    EXPECT_EQ(got.argument, c.argument) << c.text.substr(0, 20);
  }
  // Elements of exactly the limit are accepted; a number one shorter too.
  for (const std::string& text :
       {"'" + limit + "'", "\"" + limit + "\"", limit, std::string(kMaxElement - 1, '7')}) {
    Scanned got = ScanAll(text);
    EXPECT_EQ(got.code, 0);
    // Stops the test here if the count is wrong, since the next line indexes the first token.
    ASSERT_EQ(got.tokens.size(), 1u);
    // The quotes do not count towards the size: 65,536 characters between quotes give a token of
    // 65,536.
    EXPECT_EQ(got.tokens[0].second.size(), text[0] == '7' ? kMaxElement - 1 : kMaxElement);
  }
}

TEST(Lexer, FailureLeavesThePositionAtTheToken) {
  const std::string text = "a 'open";
  auto token = std::make_unique<Token>();
  ErrorContext error;
  Input in{text.data(), text.size(), 0};
  // Reading "a" leaves the input at offset 1. The next call skips the blank and fails on the
  // string, so both offsets must point to its opening quote at 2, not to the blank or the end of
  // the text.
  ASSERT_EQ(NextToken(error, in, *token), 0);
  EXPECT_EQ(NextToken(error, in, *token), ERR_UNEXPECTEDEND);
  EXPECT_EQ(in.offset, 2u);
  EXPECT_EQ(error.offset, 2u);
}

TEST(Lexer, CommaSeparator) {
  Separator comma(',');
  struct Case {
    std::string text;
    std::vector<std::pair<TokenKind, std::string>> tokens;
    MessageId code;
  };
  // With a comma as separator, a comma directly after digits joins the number. "1, 2, 3" therefore
  // gives "1," and "2,", and 1,2,3 fails at its second comma because the number 1,2 already has
  // one. A leading comma does not start a number, so ",5" is a symbol and a 5, and the point
  // becomes an ordinary symbol.
  const std::vector<Case> cases = {
      {"1,5", {{N, "1,5"}}, 0},
      {"IN (1, 2, 3)", {{K, "IN"}, {S, "("}, {N, "1,"}, {N, "2,"}, {N, "3"}, {S, ")"}}, 0},
      {"IN (1,2,3)", {{K, "IN"}, {S, "("}}, ERR_MALFORMEDNUMBER},
      {".5", {{S, "."}, {N, "5"}}, 0},
      {"1.5", {{N, "1"}, {S, "."}, {N, "5"}}, 0},
      {",5", {{S, ","}, {N, "5"}}, 0},
  };
  for (const Case& c : cases) {
    Scanned got = ScanAll(c.text);
    EXPECT_EQ(got.code, c.code) << c.text;
    EXPECT_EQ(got.tokens, c.tokens) << c.text;
  }
}

// Outcome of one ParseNumberLiteral call. On failure, text holds the error argument instead of the
// token text.
struct Literal {
  MessageId code;
  double value;
  values::ValueType type;
  int16_t scale;
  std::string text;
};

Literal ReadLiteral(const std::string& text) {
  auto token = std::make_unique<Token>();
  ErrorContext error;
  Input in{text.data(), text.size(), 0};
  NumberLiteral literal;
  Literal out{};
  out.code = ParseNumberLiteral(error, in, *token, &literal);
  out.value = literal.value;
  out.type = literal.type;
  out.scale = literal.scale;
  out.text = out.code == 0 ? std::string(token->view()) : error.argument;
  return out;
}

TEST(Lexer, NumberLiterals) {
  using values::TYPE_DOUBLE, values::TYPE_INTEGER, values::TYPE_NUMERIC;
  struct Case {
    std::string text;
    char separator;
    Literal want;
  };
  // The sign becomes part of the literal: "- 12.50" reads as -12.50 with scale 2, and a plus is
  // dropped from the text. A trailing separator is dropped too, so "5." is the integer 5. An
  // exponent makes the type TYPE_DOUBLE with scale -1. 4294967296 is 2 to the power 32 and must
  // come through without wrapping. "--5" is refused because the lexer reads the two minus signs as
  // one symbol.
  const std::vector<Case> cases = {
      {"- 12.50", '.', {0, -12.5, TYPE_NUMERIC, 2, "-12.50"}},
      {"+7", '.', {0, 7, TYPE_INTEGER, 0, "7"}},
      {"5.", '.', {0, 5, TYPE_INTEGER, 0, "5"}},
      {"-5.", '.', {0, -5, TYPE_INTEGER, 0, "-5"}},
      {".25", '.', {0, 0.25, TYPE_NUMERIC, 2, ".25"}},
      {"1E5", '.', {0, 100000, TYPE_DOUBLE, -1, "1E5"}},
      {"1.5e-2", '.', {0, 0.015, TYPE_DOUBLE, -1, "1.5e-2"}},
      {"2.5E+1", '.', {0, 25, TYPE_DOUBLE, -1, "2.5E+1"}},
      {"1Ex", '.', {0, 1, TYPE_DOUBLE, -1, "1E"}},
      {"4294967296", '.', {0, 4294967296.0, TYPE_INTEGER, 0, "4294967296"}},
      {"1,25", ',', {0, 1.25, TYPE_NUMERIC, 2, "1,25"}},
      {"abc", '.', {ERR_EXPECTEDOTHER, 0, TYPE_INTEGER, 0, "<number>"}},
      {"-", '.', {ERR_EXPECTEDOTHER, 0, TYPE_INTEGER, 0, "<number>"}},
      {"--5", '.', {ERR_EXPECTEDOTHER, 0, TYPE_INTEGER, 0, "<number>"}},
      {"- 1.2.3", '.', {ERR_MALFORMEDNUMBER, 0, TYPE_INTEGER, 0, "1.2."}},
  };
  for (const Case& c : cases) {
    // Set per row, because the table mixes both separators.
    Separator separator(c.separator);
    Literal got = ReadLiteral(c.text);
    EXPECT_EQ(got.code, c.want.code) << c.text;
    EXPECT_EQ(got.text, c.want.text) << c.text;
    // A failed literal has no meaningful value, type or scale, so those columns are fillers in the
    // failing rows.
    if (c.want.code != 0) continue;
    EXPECT_DOUBLE_EQ(got.value, c.want.value) << c.text;
    EXPECT_EQ(got.type, c.want.type) << c.text;
    EXPECT_EQ(got.scale, c.want.scale) << c.text;
  }
}

TEST(Lexer, HugeLiteralsStayFinite) {
  // Exponents and fraction lengths far outside a double's range end in
  // infinity or zero without wrapping.
  Literal big = ReadLiteral("9E99999999");
  EXPECT_EQ(big.code, 0);
  EXPECT_EQ(big.value, HUGE_VAL);
  Literal tiny = ReadLiteral("1E-99999999");
  EXPECT_EQ(tiny.code, 0);
  EXPECT_EQ(tiny.value, 0.0);
  // 40,000 zeros and a 1 make 40,001 digits after the point, more than the int16_t scale can hold.
  // The scale must stop at 32767; a plain narrowing would give 40001 - 65536 = -25535.
  Literal fraction = ReadLiteral("0." + std::string(40000, '0') + "1");
  EXPECT_EQ(fraction.code, 0);
  EXPECT_EQ(fraction.type, values::TYPE_NUMERIC);
  EXPECT_EQ(fraction.scale, 32767);
}

// One expectation over a text: the code, the argument on failure and where
// the input stands afterwards.
struct Expectation {
  // Appears in failure messages only and has no influence on the check.
  const char* what;
  std::string text;
  MessageId code;
  std::string result;  // the token text on success, the argument on failure
  size_t offset;       // input offset afterwards
};

// Takes any callable with the error, input and token parameters, so functions that need a further
// argument can be wrapped in a lambda.
template <class Op>
void Check(const Expectation& c, Op op) {
  auto token = std::make_unique<Token>();
  ErrorContext error;
  Input in{c.text.data(), c.text.size(), 0};
  MessageId code = op(error, in, *token);
  EXPECT_EQ(code, c.code) << c.what << " " << c.text;
  EXPECT_EQ(code == 0 ? std::string(token->view()) : error.argument, c.result)
      << c.what << " " << c.text;
  // Compared on success and on failure, since callers rely on where a refused token leaves the
  // input.
  EXPECT_EQ(in.offset, c.offset) << c.what << " " << c.text;
}

TEST(Lexer, Expectations) {
  // The factories bind the expected text and return a callable for Check. A null pointer accepts
  // any token of the kind, and the error then names a general placeholder such as <symbol>.
  auto symbol = [](const char* expected) {
    return [=](ErrorContext& e, Input& in, Token& t) { return ExpectSymbol(e, in, t, expected); };
  };
  auto keyword = [](const char* expected) {
    return [=](ErrorContext& e, Input& in, Token& t) { return ExpectKeyword(e, in, t, expected); };
  };
  auto word = [](const char* expected) {
    return [=](ErrorContext& e, Input& in, Token& t) { return ExpectWord(e, in, t, expected); };
  };
  Check({"symbol", " ( x", 0, "(", 2}, symbol("("));
  Check({"symbol", "<>", 0, "<>", 2}, symbol(nullptr));
  // A token that was read but does not match is consumed, so the offset is 1 here; a token that
  // could not be scanned, as in "'x" below, leaves the input at its start.
  Check({"symbol", ")", ERR_EXPECTEDOTHER, "(", 1}, symbol("("));
  Check({"symbol", "x", ERR_EXPECTEDOTHER, "<symbol>", 1}, symbol(nullptr));
  Check({"symbol", "'x", ERR_UNEXPECTEDEND, "", 0}, symbol(nullptr));
  Check({"keyword", " from t", 0, "from", 5}, keyword("FROM"));
  Check({"keyword", "WHERE", 0, "WHERE", 5}, keyword(nullptr));
  Check({"keyword", "where", ERR_EXPECTEDOTHER, "FROM", 5}, keyword("FROM"));
  Check({"keyword", "t", ERR_EXPECTEDOTHER, "<keyword>", 1}, keyword(nullptr));
  // A quoted word is no keyword even when its letters match. The input stays at the quote, offset
  // 1 after the blank, unlike the unquoted t in the row above.
  Check({"keyword", " \"FROM\"", ERR_EXPECTEDOTHER, "FROM", 1}, keyword("FROM"));
  Check({"keyword", "  ", ERR_UNEXPECTEDEND, "", 2}, keyword("FROM"));
  Check({"word", "LEFT", 0, "LEFT", 4}, word("LEFT, INNER"));
  Check({"word", "vendor(", 0, "vendor", 6}, word(nullptr));
  // The expected text is handed back unchanged as the error argument, so it may list several
  // words.
  Check({"word", "12", ERR_EXPECTEDOTHER, "LEFT, INNER", 2}, word("LEFT, INNER"));
  Check({"word", "'s'", ERR_EXPECTEDOTHER, "<identifier>", 3}, word(nullptr));
  Check({"word", "\"x\"", ERR_EXPECTEDOTHER, "<identifier>", 0}, word(nullptr));
  Check({"word", "", ERR_UNEXPECTEDEND, "", 0}, word(nullptr));
}

TEST(Lexer, UnsignedIntegers) {
  struct Case {
    std::string text;
    MessageId code;
    uint32_t value;
    std::string argument;
  };
  const std::vector<Case> cases = {
      {"15", 0, 15, ""},
      {" 007)", 0, 7, ""},
      {"4294967297", 0, 1, ""},  // accumulates without an overflow test
      {"4.2", ERR_MALFORMEDNUMBER, 0, "4.2"},
      {"1E3", ERR_MALFORMEDNUMBER, 0, "1E3"},
      {"abc", ERR_MALFORMEDNUMBER, 0, "abc"},
      {"", ERR_MALFORMEDNUMBER, 0, ""},
  };
  for (const Case& c : cases) {
    auto token = std::make_unique<Token>();
    ErrorContext error;
    Input in{c.text.data(), c.text.size(), 0};
    // A start value that no row expects, so a call that succeeds without storing its result is
    // noticed.
    uint32_t value = 99;
    EXPECT_EQ(ExpectUnsignedInteger(error, in, *token, &value), c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(error.argument, c.argument) << c.text;
    }
  }
}

TEST(Lexer, SkipQualifier) {
  struct Case {
    std::string text;
    size_t offset;  // where the input stands afterwards
  };
  // The qualifier is skipped only together with its point: "korax . t" moves to 7, past the point,
  // while "KORAX t" returns to 0. Letter case and quotes make no difference. Nothing after the
  // point is read, so "KORAX.'x" ends at 6 despite the unclosed string.
  const std::vector<Case> cases = {
      {"KORAX.t", 6},  {"korax . t", 7}, {" \"KoRaX\".t", 9}, {"KORAX t", 0},  {"KORAX", 0},
      {"KORAXX.t", 0}, {"t.c", 0},       {"KORAX 'open", 0},  {"KORAX.'x", 6},
  };
  for (const Case& c : cases) {
    auto token = std::make_unique<Token>();
    ErrorContext error;
    Input in{c.text.data(), c.text.size(), 0};
    SkipQualifier(error, in, *token);
    EXPECT_EQ(in.offset, c.offset) << c.text;
    // Looking ahead may run into an unclosed string, as in "KORAX 'open". That must not leave an
    // error behind, because skipping is optional.
    EXPECT_EQ(error.id, 0) << c.text;
  }
}

TEST(Lexer, EscapeClauses) {
  const std::string big = "{" + std::string(kMaxElement, 'x') + "}";
  const std::string fits = "{" + std::string(kMaxElement - 3, 'x') + "}";  // 65,535 bytes
  auto scan = [](ErrorContext& e, Input& in, Token& t) { return ScanEscapeClause(e, in, t); };
  // The brace form ends at the first closing brace, even inside quotes or a nested clause, so "{fn
  // {x} y}" gives seven characters. The long form runs from one pair of minus signs to the next,
  // which makes "----" complete. An unfinished or oversized clause leaves the input at its start.
  const std::vector<Expectation> cases = {
      {"brace", " {d '2001-01-31'} x", 0, "{d '2001-01-31'}", 17},
      {"brace", "{fn {x} y}", 0, "{fn {x}", 7},
      {"brace", "{ts '2001-01-31 }'}", 0, "{ts '2001-01-31 }", 17},
      {"long", "--(*vendor(Microsoft),product(ODBC) d '2001-01-31'*)-- z", 0,
       "--(*vendor(Microsoft),product(ODBC) d '2001-01-31'*)--", 54},
      {"long", "----", 0, "----", 4},
      {"brace", "{d '2001", ERR_UNEXPECTEDEND, "", 0},
      {"long", "--(* d '2001'*)-", ERR_UNEXPECTEDEND, "", 0},
      {"long", "-x", ERR_UNEXPECTEDEND, "", 0},
      {"other", "d '2001-01-31'", ERR_EXPECTEDOTHER, "<escape-sequence>", 0},
      {"other", "  ", ERR_EXPECTEDOTHER, "<escape-sequence>", 2},
      {"limit", fits, 0, fits, fits.size()},
      {"limit", big, ERR_ELEMENTTOOBIG, big.substr(0, kMaxElement), 0},
  };
  for (const Expectation& c : cases) Check(c, scan);
}

TEST(Lexer, ToPool) {
  auto tree = NewParseTree(nullptr);
  ASSERT_NE(tree, nullptr);
  auto token = std::make_unique<Token>();
  ErrorContext error;
  const std::string text = "\"My Table\" 'it''s' name 'x'";
  Input in{text.data(), text.size(), 0};
  // -1 is not an offset the pool hands out, so the last check can tell that failed calls stored
  // nothing.
  PoolOffset name = -1, string = -1, other = -1;
  ASSERT_EQ(ExpectIdentifierToPool(error, in, *token, *tree, &name), 0);
  ASSERT_EQ(ExpectStringToPool(error, in, *token, *tree, &string), 0);
  EXPECT_STREQ(tree->String(name), "My Table");
  // The first string of a new pool starts at offset 0, so 0 is a valid offset and cannot stand for
  // "none".
  EXPECT_EQ(name, 0);
  EXPECT_STREQ(tree->String(string), "it's");
  EXPECT_EQ(ExpectStringToPool(error, in, *token, *tree, &other), ERR_EXPECTEDOTHER);
  EXPECT_EQ(error.argument, "<string>");
  // The failed call before this one consumed the word name, so the token tested here is the string
  // 'x'.
  EXPECT_EQ(ExpectIdentifierToPool(error, in, *token, *tree, &other), ERR_EXPECTEDOTHER);
  EXPECT_EQ(error.argument, "<identifier>");
  EXPECT_EQ(other, -1);
}

}  // namespace
}  // namespace sql
