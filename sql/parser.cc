// The parser: recursive descent over the lexer's tokens, building the parse
// tree of one statement. Every production saves the input position (and the
// tail of the parameter chain) before an alternative and restores both when
// the alternative fails, so an abandoned alternative leaves no parameter
// behind. A failure of the scanner itself (an unterminated string, an
// element too long), exhausted memory or nesting beyond kMaxNesting cannot be
// recovered by another alternative: such a failure ends the parse at once.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "sql/internal.h"
#include "trace/trace.h"

namespace sql {

using namespace resources;

namespace {

// Nested parentheses, subqueries and chained operators deeper than this are
// refused, so that no statement can exhaust the stack of the thread that
// parses or later analyses it.
constexpr int kMaxNesting = 256;
// Grant counts the commands as it appends them and refuses a comma after the fifteenth, so fifteen
// commands parse and a sixteenth is not read.
constexpr int kMaxGrantCommands = 15;
// The bound of the user list in Grant. It differs from the bound on commands: reaching it ends the
// list without an error of its own, and Statement then meets whatever follows the last comma.
constexpr int kMaxGrantUsers = 40;

// The argument of the message Statement fails with. It takes no part in choosing a statement; the
// comparisons in Statement do that.
constexpr const char kStatementKeywords[] =
    "CREATE, DROP, SELECT, INSERT, UPDATE, DELETE, SP_REINDEX, SP_ADDUSER, SP_ALTERUSER, "
    "SP_DROPUSER, GRANT or REVOKE";
// The argument of the messages Command fails with. Which words Command accepts is decided by its
// own table and by its test for CREATE and DROP.
constexpr const char kCommandWords[] =
    "CREATE TABLE, CREATE INDEX, DROP TABLE, DROP INDEX, SELECT, INSERT, UPDATE, DELETE, "
    "SP_REINDEX, SP_ADDUSER, SP_ALTERUSER, SP_DROPUSER, GRANT or REVOKE";

// A chain of TABLES nodes: its first and last element.
struct Chain {
  // Both ends are kNoNode together while the chain is empty, and both name the same element in a
  // chain of one. FromList tests the tail alone to tell whether anything has been put in.
  NodeIndex head = kNoNode;
  NodeIndex tail = kNoNode;
};

// The joins of a FROM clause; kNone when no join follows.
enum class JoinKind { kNone, kInner, kLeft, kRight, kCross };

// Parses one statement and is then done with: the position, the parameter chain, the depth and the
// fatal flag are not reset for a second one. Productions return 0, or a message id after recording
// the failure in error_; what they hand back through a pointer counts only when they return 0.
// They share one token buffer, so text needed after the next scan must first go to the tree's pool
// or into a string of its own. Nodes are passed around by index, not by pointer.
class Parser {
 public:
  // The parser keeps references to the error context, the token and the tree, and reads the text
  // where it lies. All of them must outlive it.
  Parser(ErrorContext& error, const char* text, size_t length, Token& token, ParseTree& tree)
      : error_(error), token_(token), tree_(tree) {
    // The text is not copied. Offsets reported in errors count from this pointer, and Term and
    // SqlForm look at single bytes of it again.
    in_.text = text;
    in_.length = length;
  }

  // The entry point, called once for each Parser. The index is written on success alone.
  MessageId Statement(NodeIndex* statement);

 private:
  // A backtracking point: the input position and the parameter chain's tail.
  struct Mark {
    // The position from which scanning starts over. It is the position before the blanks ahead of
    // the next token, if there are any.
    size_t offset;
    // The parameter that was last when the mark was taken, or kNoNode when there was none yet.
    // Everything linked behind it is cut off by Restore.
    NodeIndex lastParameter = kNoNode;
    // Goes back together with the chain, so that the parameters of the next alternative are
    // numbered as if the abandoned one had not been read.
    uint16_t parameterCount;
  };
  // Saving costs three small copies and changes nothing, so a production may take a mark before it
  // knows whether it will need one.
  Mark Save() const { return {in_.offset, lastParameter_, parameterCount_}; }
  // Rewinds the position and takes the parameters read since the mark out of the chain. In "(? +
  // 1) * 2 > 3" Predicate first reads the parenthesis as a condition, which makes parameter 1, and
  // fails at ")"; the count goes back to 0, and the second reading numbers the same "?" 1 again.
  // Nodes and pooled strings of the abandoned reading stay in the tree with nothing pointing at
  // them. The error context is not rewound either, so success is told by the return code and not
  // by error_.
  void Restore(const Mark& mark) {
    in_.offset = mark.offset;
    // Parameters are only ever appended, so an unchanged last one means that none was added and
    // the chain can stay as it is.
    if (lastParameter_ != mark.lastParameter) {
      lastParameter_ = mark.lastParameter;
      parameterCount_ = mark.parameterCount;
      // With no parameter before the mark, the head of the chain lives in the tree's root and is
      // cleared there. Otherwise the last parameter kept is made the end again; without that cut
      // it would still lead to a node of the abandoned reading.
      if (lastParameter_ == kNoNode) {
        tree_.root().firstParameter = kNoNode;
      } else {
        tree_.As<ParameterNode>(lastParameter_)->nextParameter = kNoNode;
      }
    }
  }
  // Whether a failed alternative may be abandoned for the next one.
  bool Recoverable() const { return !fatal_; }

  // Records an ordinary failure. An enclosing production may still rewind and try another
  // alternative, whose own failure then replaces this record.
  MessageId Fail(MessageId code, std::string_view text, size_t at) {
    return error_.Fail(code, text, at);
  }
  // Records a failure that no other alternative can mend. With fatal_ set, Recoverable answers no,
  // and each production that would try a next alternative returns instead, so this message reaches
  // the caller without being overwritten.
  MessageId Fatal(MessageId code, std::string_view text, size_t at) {
    fatal_ = true;
    return error_.Fail(code, text, at);
  }
  // Fatal, since another reading of the same text would need memory as well.
  MessageId NoMemory() { return Fatal(ERR_MEMALLOCFAIL, {}, in_.offset); }

  // Scans the next token; a scanner failure is fatal.
  MessageId Next() {
    // The scanner moves the position past a token only when it succeeds; after a failure the
    // position stands at the start of the bad token.
    MessageId rc = NextToken(error_, in_, token_);
    // An unterminated string or an oversized element lies in the text itself, so whichever
    // production came next would fail on it too.
    if (rc != 0) fatal_ = true;
    return rc;
  }
  // The next token's kind and text without consuming it (token_ holds it).
  MessageId Peek() {
    // Only the position is put back. token_ now holds the coming token, so any view of the
    // previous one is lost. Because the same bytes are scanned again, a Next straight after a
    // successful Peek gives the same token, and callers leave its result untested.
    size_t at = in_.offset;
    MessageId rc = Next();
    in_.offset = at;
    return rc;
  }
  // Tests the token already in token_ and scans nothing. A name in double quotes is an identifier
  // to the scanner, so a quoted "SELECT" does not match here. Inside the class this hides the
  // lexer's function of the same name, which looks a word up in the keyword table.
  bool IsKeyword(const char* word) const {
    return token_.kind == TOKEN_KEYWORD && EqualsNoCase(token_.view(), word);
  }
  // The comparison is with the whole symbol. The scanner joins "<=", ">=", "<>", "||" and "--"
  // into one token, so testing for "<" does not match the start of "<=".
  bool IsSymbol(const char* symbol) const {
    return token_.kind == TOKEN_SYMBOL && token_.view() == symbol;
  }
  // Consumes the next token when it is the keyword (or symbol); a scanner
  // failure is returned through rc.
  bool AcceptKeyword(const char* word, MessageId* rc) {
    // There are three outcomes: true with the word consumed, false with *rc 0 when something else
    // follows, and false with *rc set when the scan failed. A caller must therefore look at *rc
    // before it takes false to mean that the word is absent. After a false the position is as it
    // was, but token_ holds the word that did not match.
    size_t at = in_.offset;
    *rc = Next();
    if (*rc == 0 && IsKeyword(word)) return true;
    in_.offset = at;
    return false;
  }
  // The same for a word that is a keyword or a bare name (the words of
  // CREATE TABLE's constraints are not reserved: a column may be named KEY).
  bool AcceptWord(const char* word, MessageId* rc) {
    // Same contract as AcceptKeyword: the position moves only on a match, and false needs a look
    // at *rc.
    size_t at = in_.offset;
    *rc = Next();
    if (*rc == 0 && (token_.kind == TOKEN_KEYWORD || token_.kind == TOKEN_IDENTIFIER) &&
        EqualsNoCase(token_.view(), word))
      return true;
    in_.offset = at;
    return false;
  }
  // For the later words of a fixed phrase, such as KEY after PRIMARY or ONLY at the end of FETCH.
  // The scanner's own failure is passed on unchanged; only a readable but different word becomes
  // "expected other".
  MessageId ExpectAnyWord(const char* word) {
    MessageId rc = 0;
    if (AcceptWord(word, &rc)) return 0;
    if (rc != 0) return rc;
    return Fail(ERR_EXPECTEDOTHER, word, in_.offset);
  }
  // Same contract as AcceptKeyword. Two adjacent minus signs are one symbol to the scanner, so
  // accepting "-" does not take the first half of "--".
  bool AcceptSymbol(const char* symbol, MessageId* rc) {
    size_t at = in_.offset;
    *rc = Next();
    if (*rc == 0 && IsSymbol(symbol)) return true;
    in_.offset = at;
    return false;
  }

  // The lexer's expectations, with scanner failures made fatal.
  MessageId Keyword(const char* word) { return Checked(ExpectKeyword(error_, in_, token_, word)); }
  // A null symbol accepts any symbol. The escape productions use that to read the opening token
  // first and then test which one it was.
  MessageId Symbol(const char* symbol) {
    return Checked(ExpectSymbol(error_, in_, token_, symbol));
  }
  // The text passed serves the message alone. Any keyword or unquoted name satisfies it, so a
  // caller that wants particular words compares token_ itself afterwards.
  MessageId Word(const char* what) { return Checked(ExpectWord(error_, in_, token_, what)); }
  // "Expected other" and "unexpected end" leave room for another reading of the same text, such as
  // a parenthesis that opens an expression and not a condition. Every other failure, an element
  // too big for instance, ends the parse.
  MessageId Checked(MessageId rc) {
    if (rc != 0 && error_.id != ERR_EXPECTEDOTHER && error_.id != ERR_UNEXPECTEDEND) fatal_ = true;
    return rc;
  }
  // Accepts a bare or a double-quoted name, but no keyword: a column called ORDER has to be
  // written in quotes. The offset is written on success alone.
  MessageId Identifier(PoolOffset* offset) {
    MessageId rc = Next();
    if (rc != 0) return rc;
    if (token_.kind != TOKEN_IDENTIFIER) {
      return Fail(ERR_EXPECTEDOTHER, "<identifier>", token_.offset);
    }
    return ToPool(offset);
  }
  // The counterpart of Identifier for a single-quoted string. The quotes are already gone from the
  // token, and doubled quotes inside it are already one.
  MessageId String(PoolOffset* offset) {
    MessageId rc = Next();
    if (rc != 0) return rc;
    if (token_.kind != TOKEN_STRING) return Fail(ERR_EXPECTEDOTHER, "<string>", token_.offset);
    return ToPool(offset);
  }
  // Copies the text of the current token, so it must run before the next scan overwrites the
  // buffer. A negative offset from the pool is its way of saying that memory ran out.
  MessageId ToPool(PoolOffset* offset) {
    PoolOffset at = AddPoolString(tree_, token_.view());
    if (at < 0) return NoMemory();
    *offset = at;
    return 0;
  }
  // The digits are left in token_ afterwards; Ordinal relies on that to keep the text of the
  // number.
  MessageId Unsigned(uint32_t* value) { return ExpectUnsignedInteger(error_, in_, token_, value); }
  void Qualifier() { SkipQualifier(error_, in_, token_); }

  // Writes the index even when it fails, as a negative number. Callers go by the return value and
  // do not use the index after a failure.
  MessageId New(NodeType type, NodeIndex* index) {
    *index = AllocNode(tree_, type);
    return *index < 0 ? NoMemory() : 0;
  }
  // The index must be that of a node made with a type that fits P. Nothing is tested here, neither
  // the type nor kNoNode, so callers check optional links first. Code that continues after a call
  // which may allocate nodes asks for the reference again, by index.
  template <class P>
  P& At(NodeIndex index) {
    return *tree_.As<P>(index);
  }
  // Appends `item` to the list of P nodes, linked through `next`, that runs
  // from *head to *tail (both kNoNode while it is empty).
  template <class P>
  void Append(NodeIndex* head, NodeIndex* tail, NodeIndex item) {
    // The tail is kept by the caller so that adding to a long list does not walk it. The item has
    // to be a P node as well, because the next call reaches its link through the same type.
    if (*tail == kNoNode) {
      *head = item;
    } else {
      At<P>(*tail).next = item;
    }
    *tail = item;
  }

  // Nesting guard: a production that may nest holds a Nest for its whole
  // run and calls Deeper once for each level it adds; the depth is restored
  // on every way out.
  class Nest {
   public:
    // Remembers the depth without raising it. A production that loops can hold one guard and count
    // a level only for an operator it really reads.
    explicit Nest(Parser& parser) : parser_(parser), saved_(parser.depth_) {}
    // Puts back the saved number and does not count down, because Deeper may have run any number
    // of times, including the call that failed.
    ~Nest() { parser_.depth_ = saved_; }
    // A copy would restore the depth a second time, at the end of its own life, so copying is
    // ruled out.
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
    // Must be called before the production recurses, and its result must be tested, or the limit
    // has no effect.
    MessageId Deeper() {
      // Level 256 is still allowed and level 257 is refused. Failing as fatal matters here: each
      // enclosing Primary or Predicate would otherwise rewind and read the deep text again by
      // another alternative.
      if (++parser_.depth_ > kMaxNesting) {
        return parser_.Fatal(ERR_NOTCAPABLE, {}, parser_.in_.offset);
      }
      return 0;
    }

   private:
    Parser& parser_;
    int saved_;
  };

  // Statements.
  MessageId Select(NodeIndex* out, bool topLevel);
  MessageId Insert(NodeIndex* out);
  MessageId Delete(NodeIndex* out);
  MessageId Update(NodeIndex* out);
  MessageId Create(NodeIndex* out);
  MessageId Drop(NodeIndex* out);
  MessageId TypeSuffix(NodeIndex column);
  MessageId ColumnConstraints(NodeIndex column);
  MessageId Reindex(NodeIndex* out);
  MessageId TableRefStatement(NodeType type, NodeIndex* out);
  MessageId SpecialColumns(NodeIndex* out);
  MessageId User(uint16_t op, NodeIndex* out);
  MessageId Grant(uint16_t op, NodeIndex* out);

  // Clauses.
  MessageId Query(NodeIndex* out);
  // Select calls this after the query and its ORDER BY. It finds nothing to do in most positions
  // and then leaves the node as it is.
  MessageId RowLimit(NodeIndex select);
  MessageId RowCount(uint32_t* value, NodeIndex* parameter);
  bool LimitWordAhead();
  MessageId SelectItem(NodeIndex* out);
  MessageId FromList(Chain* chain);
  MessageId TableItem(Chain* chain);
  MessageId TableRef(NodeIndex* table);
  MessageId TableRefChain(Chain* chain);
  MessageId TablePrimary(Chain* chain);
  MessageId JoinWord(JoinKind* kind);
  bool JoinWordAhead();
  // Called by TableItem before a join with a condition takes a chain as its inner side.
  MessageId Enclose(const Chain& chain);
  MessageId OuterJoinEscape(Chain* chain);
  MessageId SortItem(NodeIndex* out);
  MessageId Ordinal(NodeIndex* out);
  MessageId ColumnRef(NodeIndex* out);
  MessageId ColumnName(NodeIndex* out);
  MessageId Value(NodeIndex* out);
  MessageId ValueList(NodeIndex* head, const char* separator);
  MessageId IndexChoice(uint16_t* index);
  MessageId Command(NodeIndex* out);
  MessageId LongEscapeOpening();

  // Conditions and expressions.
  MessageId Condition(NodeIndex* out);
  MessageId AndCondition(NodeIndex* out);
  MessageId BooleanChain(const char* keyword, Operator op, MessageId (Parser::*operand)(NodeIndex*),
                         NodeIndex* out);
  MessageId NotCondition(NodeIndex* out);
  MessageId Predicate(NodeIndex* out);
  MessageId Subquery(NodeIndex* out);
  MessageId OrderedSubquery(NodeIndex* out);
  MessageId Expression(NodeIndex* out);
  MessageId Term(NodeIndex* out);
  MessageId Factor(NodeIndex* out);
  MessageId Primary(NodeIndex* out);
  MessageId SimpleTerm(NodeIndex* out);
  MessageId NumberTerm(NodeIndex* out);
  MessageId EscapeLiteral(NodeIndex* out);
  MessageId Aggregate(NodeIndex* out);
  MessageId ScalarEscape(NodeIndex* out);
  MessageId SqlForm(NodeIndex* out);
  // Takes the COMPARISON node already made, since the escape character is a field of it and not an
  // operand.
  MessageId LikeEscape(NodeIndex comparison);
  MessageId Case(NodeIndex* out);
  MessageId Cast(NodeIndex* out);
  MessageId Trim(NodeIndex* out);
  MessageId Substring(NodeIndex* out);
  MessageId TypedLiteral(std::string_view kind, NodeIndex* out);
  MessageId CaseResult(NodeIndex* out);
  MessageId Scalar(const char* name, NodeIndex args, NodeIndex* out);
  MessageId Item(NodeIndex expr, NodeIndex* head, NodeIndex* tail);
  MessageId IntegerLiteral(uint32_t value, NodeIndex* out);
  MessageId Parameter(NodeIndex* out);
  MessageId Binary(NodeType type, Operator op, NodeIndex left, NodeIndex right, NodeIndex* out);

  // Holds the last failure recorded, including those of alternatives that were given up later.
  ErrorContext& error_;
  Input in_;
  // The one buffer all scans write to. A string_view taken from it is good until the next Next,
  // Peek, Accept or Expect call, and some productions order their tests around that.
  Token& token_;
  ParseTree& tree_;
  // The end of the chain that starts in the tree's root. Parameter and Restore alone change it,
  // always in step with parameterCount_.
  NodeIndex lastParameter_ = kNoNode;
  uint16_t parameterCount_ = 0;
  // The levels open at this moment. Nest is the only code that changes it, so it falls back by
  // itself on early returns.
  int depth_ = 0;
  // Once set it stays set for the rest of the parse. The exceptions are LimitWordAhead and
  // JoinWordAhead, which put the old value back because they only look.
  bool fatal_ = false;
  bool tableAliases_ = true;    // off in SP_REINDEX, where a name after a table is an index
  // Restore does not take this back, so an abandoned reading may leave gaps in the numbers, but
  // their order still follows the text. The order of a chain does not: a RIGHT JOIN puts the table
  // written second in front.
  uint32_t tablesWritten_ = 0;  // TABLE nodes made so far, in the order of the text
};

// ---------------------------------------------------------------------------
// Statements

MessageId Parser::Statement(NodeIndex* statement) {
  // Any keyword passes here; a name, a symbol or an empty text fails at once. The chain of
  // comparisons below then picks the production, which starts reading after that keyword.
  MessageId rc = Keyword(nullptr);
  if (rc != 0) return rc;
  const size_t at = token_.offset;
  // A view into the shared token. It is sound because all comparisons up to the matching one run
  // before that branch scans anything.
  std::string_view word = token_.view();
  NodeIndex node = kNoNode;
  if (EqualsNoCase(word, "SELECT")) {
    rc = Select(&node, true);
  } else if (EqualsNoCase(word, "INSERT")) {
    rc = Insert(&node);
  } else if (EqualsNoCase(word, "DELETE")) {
    rc = Delete(&node);
  } else if (EqualsNoCase(word, "UPDATE")) {
    rc = Update(&node);
  } else if (EqualsNoCase(word, "CREATE")) {
    rc = Create(&node);
  } else if (EqualsNoCase(word, "DROP")) {
    rc = Drop(&node);
  } else if (EqualsNoCase(word, "SQL")) {
    // SQL stands alone, as SP_TABLES does below: the bare node is the whole statement, and the
    // test for the end refuses any further word.
    rc = New(NODE_TYPE_PASSTHROUGH, &node);
  } else if (EqualsNoCase(word, "SP_REINDEX")) {
    rc = Reindex(&node);
  } else if (EqualsNoCase(word, "SP_PRIMARYKEYS")) {
    rc = TableRefStatement(NODE_TYPE_SP_PRIMARYKEYS, &node);
  } else if (EqualsNoCase(word, "SP_COLUMNS")) {
    rc = TableRefStatement(NODE_TYPE_SP_COLUMNS, &node);
  } else if (EqualsNoCase(word, "SP_SPECIALCOLUMNS")) {
    rc = SpecialColumns(&node);
  } else if (EqualsNoCase(word, "SP_TABLES")) {
    rc = New(NODE_TYPE_SP_TABLES, &node);
  } else if (EqualsNoCase(word, "SP_ADDUSER")) {
    rc = User(USER_OP_ADD, &node);
  } else if (EqualsNoCase(word, "SP_ALTERUSER")) {
    rc = User(USER_OP_ALTER, &node);
  } else if (EqualsNoCase(word, "SP_DROPUSER")) {
    rc = User(USER_OP_DROP, &node);
  } else if (EqualsNoCase(word, "GRANT")) {
    rc = Grant(GRANT_OP_GRANT, &node);
  } else if (EqualsNoCase(word, "REVOKE")) {
    rc = Grant(GRANT_OP_REVOKE, &node);
  } else {
    // A keyword that begins no statement, such as FROM. The offset is that of the word and not of
    // the place after it.
    return Fail(ERR_EXPECTEDOTHER, kStatementKeywords, at);
  }
  if (rc != 0) return rc;
  // One closing ";" is accepted, as scripts and tools write it.
  AcceptSymbol(";", &rc);
  if (rc != 0) return rc;
  rc = Next();
  if (rc != 0) return rc;
  // Whatever the production did not take is an error, which is how a misspelled clause is noticed:
  // the production stops in front of it and this line reports it.
  if (token_.kind != TOKEN_END) return Fail(ERR_UNEXPECTEDTOKEN, token_.view(), token_.offset);
  *statement = node;
  return 0;
}

// Runs after SELECT has been read. With topLevel false it takes one query and its row limit, which
// is what Subquery asks for; with topLevel true it also takes set operators and ORDER BY, for a
// statement and for the subquery of IN or EXISTS.
MessageId Parser::Select(NodeIndex* out, bool topLevel) {
  MessageId rc = Query(out);
  if (rc != 0) return rc;
  if (!topLevel) return RowLimit(*out);
  // The statement's query may be a chain of UNION [ALL] SELECT ...; its
  // ORDER BY and row limit then apply to the whole.
  bool chained = false;
  bool combined = false;  // a UNION or EXCEPT came before
  // The queries form a flat list through unionNext. A UNION B EXCEPT C becomes A, B, C, where B
  // carries UNION and C carries EXCEPT: each operator is stored with the query on its right and
  // says how that query meets everything before it.
  for (NodeIndex last = *out;;) {
    uint16_t op = SET_OP_UNION;
    const size_t at = in_.offset;
    if (AcceptKeyword("EXCEPT", &rc)) {
      op = SET_OP_EXCEPT;
    } else if (rc == 0 && AcceptKeyword("INTERSECT", &rc)) {
      op = SET_OP_INTERSECT;
      // INTERSECT binds before UNION and EXCEPT: read from the left, a
      // chain holds it only ahead of them.
      if (combined) return Fail(ERR_UNEXPECTEDTOKEN, "INTERSECT", at);
    } else if (rc == 0 && !AcceptKeyword("UNION", &rc)) {
      if (rc != 0) return rc;
      break;
    }
    // Also reached when the scan for EXCEPT or INTERSECT failed. The tests on rc in the branches
    // above skip the remaining attempts in that case, so the failure is still here to be returned.
    if (rc != 0) return rc;
    // A INTERSECT B UNION C passes, since reading from the left gives the right grouping. A UNION
    // B INTERSECT C is refused, because from the left it would mean (A UNION B) INTERSECT C.
    if (op != SET_OP_INTERSECT) combined = true;
    const bool all = AcceptKeyword("ALL", &rc);
    if (rc != 0) return rc;
    // ALL is read for any operator and then refused for EXCEPT and INTERSECT, so that the message
    // names ALL and not a missing SELECT.
    if (all && op != SET_OP_UNION) return Fail(ERR_UNEXPECTEDTOKEN, "ALL", at);
    if ((rc = Keyword("SELECT")) != 0) return rc;
    NodeIndex next = kNoNode;
    if ((rc = Query(&next)) != 0) return rc;
    At<SelectNode>(next).unionAll = all ? 1 : 0;
    At<SelectNode>(next).setOp = op;
    At<SelectNode>(last).unionNext = next;
    last = next;
    chained = true;
  }
  NodeIndex head = kNoNode, tail = kNoNode;
  // Query stops before ORDER BY, so an ORDER BY written after the last query of a chain arrives
  // here and is not taken by that query.
  if (AcceptKeyword("ORDER", &rc)) {
    if ((rc = Keyword("BY")) != 0) return rc;
    do {
      NodeIndex item = kNoNode;
      if ((rc = SortItem(&item)) != 0) return rc;
      Append<SortColumnsNode>(&head, &tail, item);
    } while (AcceptSymbol(",", &rc));
  }
  if (rc != 0) return rc;
  // A single query keeps its order in its own node, and its row limit may combine with its own TOP
  // there.
  if (!chained) {
    At<SelectNode>(*out).orderBy = head;
    return RowLimit(*out);
  }
  // The limit of the whole, kept apart from the first query's own TOP.
  SelectNode& first = At<SelectNode>(*out);
  // RowLimit writes to the fields TOP uses, so the first query's values are lifted out, the fields
  // cleared, and the result moved to the union fields afterwards. In SELECT TOP 5 a FROM t UNION
  // SELECT a FROM u LIMIT 10 the first query keeps 5 and the whole gets 10; without the clearing,
  // RowLimit would compare 10 with 5 and limit the whole to 5.
  const uint32_t top = first.top, offset = first.offset, limitZero = first.limitZero;
  first.top = first.offset = first.limitZero = 0;
  rc = RowLimit(*out);
  // The node is looked up again after RowLimit, which can allocate a node for a "?".
  SelectNode& whole = At<SelectNode>(*out);
  whole.unionOrder = head;
  whole.unionTop = whole.top;
  whole.unionOffset = whole.offset;
  whole.unionLimitZero = whole.limitZero;
  whole.top = top;
  whole.offset = offset;
  whole.limitZero = limitZero;
  return rc;
}

// The count of LIMIT, OFFSET or FETCH: an unsigned whole number, or a
// parameter (`parameter` set, `value` left alone).
MessageId Parser::RowCount(uint32_t* value, NodeIndex* parameter) {
  // Used for each of the three row counts. The caller tells the two results apart by whether
  // `parameter` was set.
  MessageId rc = Next();
  if (rc != 0) return rc;
  std::string_view text = token_.view();
  if (token_.kind == TOKEN_END) return Fail(ERR_UNEXPECTEDEND, {}, token_.offset);
  if (IsSymbol("?")) return Parameter(parameter);
  // A number token may hold a separator or an exponent, so the text is searched for anything but
  // digits: 10 passes, 1.5 and 1e3 do not.
  if (token_.kind != TOKEN_NUMBER || text.find_first_not_of("0123456789") != text.npos) {
    return Fail(ERR_MALFORMEDNUMBER, text, token_.offset);
  }
  // Reading through a double avoids integer overflow for long digit strings. 5000000000 is larger
  // than the field can hold and becomes the largest count, 4294967295, instead of wrapping to a
  // small one.
  double number = std::strtod(std::string(text).c_str(), nullptr);
  *value = number >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(number);
  return 0;
}

// Whether the next words open a row limit (LIMIT n, OFFSET n, FETCH FIRST /
// NEXT), so that a name before them is not read as an alias of it.
bool Parser::LimitWordAhead() {
  // LIMIT, OFFSET and FETCH are not keywords, so the second word decides. In FROM t LIMIT 5 a
  // number follows and it is a limit; in FROM t limit WHERE it is not, and the name is an alias.
  const size_t at = in_.offset;
  const bool fatal = fatal_;
  bool limit = false;
  if (Next() == 0 && token_.kind == TOKEN_IDENTIFIER) {
    // Both answers are taken before the second Next, which overwrites the word they are about.
    const bool count =
        EqualsNoCase(token_.view(), "LIMIT") || EqualsNoCase(token_.view(), "OFFSET");
    const bool fetch = EqualsNoCase(token_.view(), "FETCH");
    if ((count || fetch) && Next() == 0) {
      limit = count ? token_.kind == TOKEN_NUMBER || IsSymbol("?")
                    : EqualsNoCase(token_.view(), "FIRST") || EqualsNoCase(token_.view(), "NEXT");
    }
  }
  // Nothing is consumed, whatever was found, but token_ is left holding a later token. Callers
  // must Peek or scan again before they look at it.
  in_.offset = at;
  // A bad token met while looking ahead will be scanned again by whoever reads on, and is reported
  // then.
  fatal_ = fatal;
  return limit;
}

// LIMIT n [OFFSET m] | OFFSET m {ROW | ROWS} [FETCH {FIRST | NEXT} [n] {ROW
// | ROWS} ONLY] | FETCH ..., after a query and its ORDER BY. The limit is
// kept where TOP keeps it.
MessageId Parser::RowLimit(NodeIndex select) {
  MessageId rc = 0;
  // Without a limit the node is left untouched, so a TOP read by Query stays in force.
  if (!LimitWordAhead()) return 0;
  bool limited = false;
  uint32_t limit = 0, offset = 0;
  NodeIndex limitParameter = kNoNode, offsetParameter = kNoNode;
  if (AcceptWord("LIMIT", &rc)) {
    if ((rc = RowCount(&limit, &limitParameter)) != 0) return rc;
    limited = true;
    if (AcceptWord("OFFSET", &rc) && (rc = RowCount(&offset, &offsetParameter)) != 0) return rc;
  } else if (rc == 0 && AcceptWord("OFFSET", &rc)) {
    if ((rc = RowCount(&offset, &offsetParameter)) != 0) return rc;
    // ROWS and ROW are both optional after OFFSET, and neither leaves a trace in the tree.
    if (!AcceptWord("ROWS", &rc) && rc == 0) AcceptWord("ROW", &rc);
  }
  if (rc != 0) return rc;
  // Not tried after LIMIT, so a statement uses one of the two spellings; a FETCH after LIMIT is
  // left for the caller to refuse.
  if (!limited && AcceptWord("FETCH", &rc)) {
    if (!AcceptWord("FIRST", &rc) && rc == 0 && !AcceptWord("NEXT", &rc)) {
      return rc != 0 ? rc : Fail(ERR_EXPECTEDOTHER, "FIRST", in_.offset);
    }
    if (rc != 0 || (rc = Peek()) != 0) return rc;
    // The count may be left out: FETCH FIRST ROW ONLY is one row. The Peek above has put the token
    // to be tested in token_.
    limit = 1;
    if ((token_.kind == TOKEN_NUMBER || IsSymbol("?")) &&
        (rc = RowCount(&limit, &limitParameter)) != 0) {
      return rc;
    }
    if (!AcceptWord("ROWS", &rc) && rc == 0 && !AcceptWord("ROW", &rc)) {
      return rc != 0 ? rc : Fail(ERR_EXPECTEDOTHER, "ROWS", in_.offset);
    }
    if (rc != 0 || (rc = ExpectAnyWord("ONLY")) != 0) return rc;
    limited = true;
  }
  if (rc != 0) return rc;
  SelectNode& query = At<SelectNode>(select);
  query.limitParameter = limitParameter;
  query.offsetParameter = offsetParameter;
  // The value of a parameter is not known yet, so it cannot be compared with TOP here. In that
  // case only the link to the parameter is stored.
  if (limited && limitParameter == kNoNode) {
    // With TOP as well, the smaller count holds.
    if (limit == 0) {
      // A limit of zero rows needs a flag of its own, because 0 in top means that there is no
      // limit.
      query.limitZero = 1;
    } else if (query.top == 0 || limit < query.top) {
      // TOP 5 with LIMIT 3 gives 3, TOP 5 with LIMIT 10 stays 5, and LIMIT 10 without TOP gives
      // 10.
      query.top = limit;
    }
  }
  query.offset = offset;
  return 0;
}

// Reads INTO, the table, an optional column list and then the source of the rows. The INSERT node
// is made last, when its three parts exist, so no half-filled one is handed out.
MessageId Parser::Insert(NodeIndex* out) {
  MessageId rc;
  if ((rc = Keyword("INTO")) != 0) return rc;
  Qualifier();
  NodeIndex table = kNoNode;
  // The table node is made directly and not by TableRef: the target of an INSERT takes no alias
  // and no number in tablesWritten_. Delete, Update and CREATE INDEX do the same.
  if ((rc = New(NODE_TYPE_TABLE, &table)) != 0) return rc;
  if ((rc = Identifier(&At<TableNode>(table).tableName)) != 0) return rc;
  NodeIndex columns = kNoNode;
  if (AcceptSymbol("(", &rc)) {
    NodeIndex tail = kNoNode;
    do {
      NodeIndex column = kNoNode, element = kNoNode;
      if ((rc = ColumnName(&column)) != 0) return rc;
      if ((rc = New(NODE_TYPE_COLUMNS, &element)) != 0) return rc;
      // Each name is held by a COLUMN node, and a COLUMNS element links it into the list in the
      // order written.
      At<ColumnsNode>(element).column = column;
      Append<ColumnsNode>(&columns, &tail, element);
    } while (AcceptSymbol(",", &rc));
    if (rc != 0) return rc;
    if ((rc = Symbol(")")) != 0) return rc;
  }
  // Serves the case without a column list: AcceptSymbol said no, and this tells a different token
  // from a scan that failed.
  if (rc != 0) return rc;
  NodeIndex values = kNoNode;
  // INSERT INTO t [(columns)] SELECT ..., the standard form.
  if (AcceptKeyword("SELECT", &rc)) {
    // Without parentheses the query runs on to the end of the statement. The result is a SELECT
    // node, while a value list gives the first of a chain of VALUES nodes; later stages can tell
    // the two by the node's type.
    if ((rc = Subquery(&values)) != 0) return rc;
  } else {
    if (rc != 0 || (rc = Keyword("VALUES")) != 0) return rc;
    if ((rc = Symbol("(")) != 0) return rc;
    // A query is also accepted inside VALUES ( ... ), and gives the same tree as the form without
    // VALUES.
    if (AcceptKeyword("SELECT", &rc)) {
      rc = Subquery(&values);
    } else if (rc == 0) {
      rc = ValueList(&values, ",");
    }
    if (rc != 0) return rc;
    if ((rc = Symbol(")")) != 0) return rc;
  }
  if ((rc = New(NODE_TYPE_INSERT, out)) != 0) return rc;
  InsertNode& insert = At<InsertNode>(*out);
  insert.table = table;
  insert.columns = columns;
  insert.values = values;
  return 0;
}

// Reads FROM, one table and an optional condition. Without WHERE the link stays kNoNode.
MessageId Parser::Delete(NodeIndex* out) {
  MessageId rc;
  if ((rc = Keyword("FROM")) != 0) return rc;
  Qualifier();
  NodeIndex table = kNoNode, where = kNoNode;
  if ((rc = New(NODE_TYPE_TABLE, &table)) != 0) return rc;
  if ((rc = Identifier(&At<TableNode>(table).tableName)) != 0) return rc;
  // rc ends up 0 if there is no WHERE or if its condition was read, and otherwise carries the
  // failure of either step, so the one test below covers them all.
  if (AcceptKeyword("WHERE", &rc)) rc = Condition(&where);
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_DELETE, out)) != 0) return rc;
  At<DeleteNode>(*out).table = table;
  At<DeleteNode>(*out).where = where;
  return 0;
}

// Reads the table, SET and a list of assignments. Each assignment is an element of its own with
// the column on one side and the value on the other.
MessageId Parser::Update(NodeIndex* out) {
  MessageId rc;
  Qualifier();
  NodeIndex table = kNoNode, where = kNoNode;
  if ((rc = New(NODE_TYPE_TABLE, &table)) != 0) return rc;
  if ((rc = Identifier(&At<TableNode>(table).tableName)) != 0) return rc;
  if ((rc = Keyword("SET")) != 0) return rc;
  NodeIndex head = kNoNode, tail = kNoNode;
  do {
    NodeIndex column = kNoNode, value = kNoNode, element = kNoNode;
    if ((rc = ColumnName(&column)) != 0) return rc;
    if ((rc = Symbol("=")) != 0) return rc;
    // NULL has to be caught here because Expression does not accept it: none of the alternatives
    // of Primary takes that keyword. Value, SelectItem, CaseResult and Cast do the same for their
    // positions.
    if (AcceptKeyword("NULL", &rc)) {
      rc = New(NODE_TYPE_NULL, &value);
    } else if (rc == 0) {
      rc = Expression(&value);
    }
    if (rc != 0) return rc;
    if ((rc = New(NODE_TYPE_UPDATEVALUES, &element)) != 0) return rc;
    At<UpdateValuesNode>(element).column = column;
    At<UpdateValuesNode>(element).expr = value;
    Append<UpdateValuesNode>(&head, &tail, element);
  } while (AcceptSymbol(",", &rc));
  if (rc != 0) return rc;
  if (AcceptKeyword("WHERE", &rc)) rc = Condition(&where);
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_UPDATE, out)) != 0) return rc;
  UpdateNode& update = At<UpdateNode>(*out);
  update.table = table;
  update.assignments = head;
  update.where = where;
  return 0;
}

// Handles CREATE TABLE and CREATE [UNIQUE] INDEX. The table form returns from inside its branch,
// and what follows it is the index form.
MessageId Parser::Create(NodeIndex* out) {
  MessageId rc;
  if (AcceptKeyword("TABLE", &rc)) {
    uint16_t ifNotExists = 0;
    if (AcceptWord("IF", &rc)) {
      if ((rc = ExpectAnyWord("NOT")) != 0 || (rc = ExpectAnyWord("EXISTS")) != 0) return rc;
      ifNotExists = 1;
    }
    if (rc != 0) return rc;
    PoolOffset name = kNoString;
    if ((rc = Identifier(&name)) != 0) return rc;
    if ((rc = Symbol("(")) != 0) return rc;
    // Two separate lists grow here: the columns, and the constraints written between them. A
    // constraint may stand anywhere in the parentheses without disturbing the order of the
    // columns.
    NodeIndex head = kNoNode, tail = kNoNode, keys = kNoNode, lastKey = kNoNode;
    do {
      // A table constraint: [CONSTRAINT name] PRIMARY KEY (..) | UNIQUE (..).
      if (AcceptWord("CONSTRAINT", &rc)) {
        // The name of a constraint is checked for being a name and then dropped; nothing in the
        // tree keeps it.
        PoolOffset ignored = kNoString;
        if ((rc = Identifier(&ignored)) != 0) return rc;
      }
      if (rc != 0) return rc;
      uint16_t key = 0;
      if (AcceptWord("PRIMARY", &rc)) {
        if ((rc = ExpectAnyWord("KEY")) != 0) return rc;
        key = CREATE_KEY_PRIMARY;
      } else if (rc == 0 && AcceptWord("UNIQUE", &rc)) {
        key = CREATE_KEY_UNIQUE;
      }
      if (rc != 0) return rc;
      if (key != 0) {
        NodeIndex constraint = kNoNode, first = kNoNode, last = kNoNode;
        if ((rc = New(NODE_TYPE_CREATECOLS, &constraint)) != 0) return rc;
        // A constraint is a node of the column type too. What marks it is the key kind together
        // with a list of bare column names in keyColumns; it has no type name and lives in the
        // keys list.
        At<CreateColsNode>(constraint).key = key;
        if ((rc = Symbol("(")) != 0) return rc;
        do {
          NodeIndex column = kNoNode;
          if ((rc = New(NODE_TYPE_CREATECOLS, &column)) != 0) return rc;
          if ((rc = Identifier(&At<CreateColsNode>(column).columnName)) != 0) return rc;
          if (last == kNoNode) {
            first = column;
          } else {
            At<CreateColsNode>(last).next = column;
          }
          last = column;
        } while (AcceptSymbol(",", &rc));
        if (rc != 0 || (rc = Symbol(")")) != 0) return rc;
        At<CreateColsNode>(constraint).keyColumns = first;
        if (lastKey == kNoNode) {
          keys = constraint;
        } else {
          At<CreateColsNode>(lastKey).next = constraint;
        }
        lastKey = constraint;
        // In a do loop, continue goes to the condition at the bottom, so the comma test still runs
        // and the next element is read as usual.
        continue;
      }
      NodeIndex column = kNoNode;
      if ((rc = New(NODE_TYPE_CREATECOLS, &column)) != 0) return rc;
      if ((rc = Identifier(&At<CreateColsNode>(column).columnName)) != 0) return rc;
      if ((rc = Identifier(&At<CreateColsNode>(column).typeName)) != 0) return rc;
      // Has to come before the parenthesis, because the second word stands in front of the length,
      // as in CHARACTER VARYING(20).
      if ((rc = TypeSuffix(column)) != 0) return rc;
      if (AcceptSymbol("(", &rc)) {
        uint32_t value = 0;
        if ((rc = Unsigned(&value)) != 0) return rc;
        At<CreateColsNode>(column).param1 = value;
        // The count tells a size that was not written from one written as 0. DECIMAL(10, 2) gives
        // param1 10, param2 2 and a count of 2; VARCHAR(20) gives param1 20 and a count of 1.
        At<CreateColsNode>(column).paramCount = 1;
        if (AcceptSymbol(",", &rc)) {
          if ((rc = Unsigned(&value)) != 0) return rc;
          At<CreateColsNode>(column).param2 = value;
          At<CreateColsNode>(column).paramCount = 2;
        }
        if (rc != 0) return rc;
        if ((rc = Symbol(")")) != 0) return rc;
      }
      if (rc != 0) return rc;
      // Read after the size, since NOT NULL, DEFAULT and the rest follow the complete type.
      if ((rc = ColumnConstraints(column)) != 0) return rc;
      Append<CreateColsNode>(&head, &tail, column);
    } while (AcceptSymbol(",", &rc));
    if (rc != 0) return rc;
    if ((rc = Symbol(")")) != 0) return rc;
    if ((rc = New(NODE_TYPE_CREATE, out)) != 0) return rc;
    At<CreateNode>(*out).tableName = name;
    At<CreateNode>(*out).columns = head;
    At<CreateNode>(*out).keys = keys;
    At<CreateNode>(*out).ifNotExists = ifNotExists;
    return 0;
  }
  if (rc != 0) return rc;
  // Read as a separate step, so that the INDEX branch below serves both forms and the flag is
  // stored at the end.
  bool unique = AcceptWord("UNIQUE", &rc);
  if (rc != 0) return rc;
  if (!AcceptKeyword("INDEX", &rc)) {
    if (rc != 0) return rc;
    return Fail(ERR_EXPECTEDOTHER, unique ? "UNIQUE" : "TABLE", in_.offset);
  }
  PoolOffset name = kNoString;
  if ((rc = Identifier(&name)) != 0) return rc;
  if ((rc = Keyword("ON")) != 0) return rc;
  Qualifier();
  NodeIndex table = kNoNode;
  if ((rc = New(NODE_TYPE_TABLE, &table)) != 0) return rc;
  if ((rc = Identifier(&At<TableNode>(table).tableName)) != 0) return rc;
  if ((rc = Symbol("(")) != 0) return rc;
  NodeIndex head = kNoNode, tail = kNoNode;
  // The columns of an index are plain names with a direction, not expressions. They use the same
  // element type as ORDER BY.
  do {
    NodeIndex column = kNoNode, item = kNoNode;
    if ((rc = ColumnName(&column)) != 0) return rc;
    if ((rc = New(NODE_TYPE_SORTCOLUMNS, &item)) != 0) return rc;
    At<SortColumnsNode>(item).column = column;
    if (AcceptKeyword("DESC", &rc)) {
      At<SortColumnsNode>(item).descending = 1;
    } else if (rc == 0) {
      // ASC is the default and is read only to get past it.
      AcceptKeyword("ASC", &rc);
    }
    if (rc != 0) return rc;
    Append<SortColumnsNode>(&head, &tail, item);
  } while (AcceptSymbol(",", &rc));
  if (rc != 0) return rc;
  if ((rc = Symbol(")")) != 0) return rc;
  if ((rc = New(NODE_TYPE_CREATEINDEX, out)) != 0) return rc;
  CreateIndexNode& index = At<CreateIndexNode>(*out);
  index.indexName = name;
  index.tableRef = table;
  index.columns = head;
  index.unique = unique ? 1 : 0;
  return 0;
}

// The second word of a two-word type name: DOUBLE PRECISION, CHARACTER
// VARYING (kept as VARCHAR).
MessageId Parser::TypeSuffix(NodeIndex column) {
  // Runs right after the type name was stored and may replace it. Any other type passes through
  // with nothing read.
  MessageId rc = 0;
  const std::string type = tree_.String(At<CreateColsNode>(column).typeName) != nullptr
                               ? tree_.String(At<CreateColsNode>(column).typeName)
                               : "";
  if (strcasecmp(type.c_str(), "DOUBLE") == 0) {
    // PRECISION may be missing and changes nothing: the type stays DOUBLE either way.
    AcceptWord("PRECISION", &rc);
  } else if (strcasecmp(type.c_str(), "CHARACTER") == 0 || strcasecmp(type.c_str(), "CHAR") == 0) {
    if (AcceptWord("VARYING", &rc)) {
      const PoolOffset name = AddPoolString(tree_, "VARCHAR");
      if (name < 0) return NoMemory();
      // CHARACTER VARYING(20) ends up as VARCHAR, and Create then reads the 20. CHARACTER alone
      // keeps the name as written.
      At<CreateColsNode>(column).typeName = name;
    }
  }
  return rc;
}

// NOT NULL, NULL, PRIMARY KEY, UNIQUE and DEFAULT literal after a column's type.
MessageId Parser::ColumnConstraints(NodeIndex column) {
  // The constraints may come in any order and number. The loop ends at the first word it does not
  // know, which stays unread for Create to find a comma or a parenthesis.
  MessageId rc = 0;
  for (;;) {
    if (AcceptWord("NOT", &rc)) {
      if ((rc = ExpectAnyWord("NULL")) != 0) return rc;
      // The code for NOT NULL is 2 and the code for NULL is 1. If both are written, the later one
      // holds.
      At<CreateColsNode>(column).nullability = 2;
    } else if (rc == 0 && AcceptWord("NULL", &rc)) {
      At<CreateColsNode>(column).nullability = 1;
    } else if (rc == 0 && AcceptWord("PRIMARY", &rc)) {
      if ((rc = ExpectAnyWord("KEY")) != 0) return rc;
      At<CreateColsNode>(column).key = CREATE_KEY_PRIMARY;
    } else if (rc == 0 && AcceptWord("UNIQUE", &rc)) {
      // PRIMARY KEY wins over UNIQUE in either order: it overwrites what is there, while UNIQUE is
      // stored only when no key is set yet.
      if (At<CreateColsNode>(column).key == 0) At<CreateColsNode>(column).key = CREATE_KEY_UNIQUE;
    } else if (rc == 0 && AcceptWord("DEFAULT", &rc)) {
      NodeIndex value = kNoNode;
      if (AcceptWord("NULL", &rc)) {
        rc = New(NODE_TYPE_NULL, &value);
      } else if (rc == 0) {
        // A simple term and not an expression, so that the constraint after it is not drawn in. A
        // sign belongs to the number here: DEFAULT -1 becomes one literal and not a negation.
        rc = SimpleTerm(&value);
      }
      if (rc != 0) return rc;
      At<CreateColsNode>(column).defaultValue = value;
    } else {
      return rc;
    }
    if (rc != 0) return rc;
  }
}

// Handles DROP TABLE [IF EXISTS] name and DROP INDEX. Both store names and do not make table
// nodes.
MessageId Parser::Drop(NodeIndex* out) {
  MessageId rc;
  if (AcceptKeyword("TABLE", &rc)) {
    uint16_t ifExists = 0;
    if (AcceptWord("IF", &rc)) {
      if ((rc = ExpectAnyWord("EXISTS")) != 0) return rc;
      ifExists = 1;
    }
    if (rc != 0) return rc;
    PoolOffset name = kNoString;
    if ((rc = Identifier(&name)) != 0) return rc;
    if ((rc = New(NODE_TYPE_DROP, out)) != 0) return rc;
    At<DropNode>(*out).tableName = name;
    At<DropNode>(*out).ifExists = ifExists;
    return 0;
  }
  if (rc != 0) return rc;
  if (!AcceptKeyword("INDEX", &rc)) {
    if (rc != 0) return rc;
    return Fail(ERR_EXPECTEDOTHER, "TABLE", in_.offset);
  }
  // The table is written first and the index second, with nothing between them: DROP INDEX t i
  // drops i of t.
  PoolOffset table = kNoString, index = kNoString;
  if ((rc = Identifier(&table)) != 0) return rc;
  if ((rc = Identifier(&index)) != 0) return rc;
  if ((rc = New(NODE_TYPE_DROPINDEX, out)) != 0) return rc;
  At<DropIndexNode>(*out).tableName = table;
  At<DropIndexNode>(*out).indexName = index;
  return 0;
}

// With ALL the table list stays empty and the index number 0. Otherwise a list of tables is read,
// followed by one index choice that holds for the whole list.
MessageId Parser::Reindex(NodeIndex* out) {
  MessageId rc;
  NodeIndex tables = kNoNode;
  uint16_t index = 0;
  if (!AcceptKeyword("ALL", &rc)) {
    if (rc != 0) return rc;
    Chain chain;
    // In SP_REINDEX t INDEX3 the last word would otherwise be taken as an alias of t. The flag is
    // set back before rc is tested, so a failure cannot leave it off.
    tableAliases_ = false;
    rc = FromList(&chain);
    tableAliases_ = true;
    if (rc != 0) return rc;
    tables = chain.head;
    if ((rc = IndexChoice(&index)) != 0) return rc;
  }
  if ((rc = New(NODE_TYPE_REINDEX, out)) != 0) return rc;
  At<ReindexNode>(*out).tables = tables;
  At<ReindexNode>(*out).indexNumber = index;
  return 0;
}

// "ALL", a number 0-15, an identifier INDEXn (n 1-15 in one or two digits),
// or nothing: all indexes are 0.
MessageId Parser::IndexChoice(uint16_t* index) {
  MessageId rc = Peek();
  if (rc != 0) return rc;
  // *index is left alone here and for ALL; Reindex has set it to 0, which stands for all indexes.
  if (token_.kind == TOKEN_END) return 0;
  if ((rc = Next()) != 0) return rc;
  std::string_view text = token_.view();
  if (token_.kind == TOKEN_KEYWORD && EqualsNoCase(text, "ALL")) return 0;
  if (token_.kind == TOKEN_NUMBER) {
    uint32_t value = 0;
    bool digits = true;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
      // The cap at 100 keeps a long number from wrapping round into the range of 0 to 15. Once
      // over it, the value stays there: 100 * 10 + 9 is cut to 100 again.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(c - '0'), 100);
    }
    if (digits && value <= 15) {
      *index = static_cast<uint16_t>(value);
      return 0;
    }
  } else if (token_.kind == TOKEN_IDENTIFIER && text.size() >= 6 && text.size() <= 7 &&
             EqualsNoCase(text.substr(0, 5), "INDEX")) {
    // Five letters and one or two digits are left at this point, so INDEX7 and INDEX07 are both 7.
    // INDEX0 and INDEX16 are refused, although a plain 0 is allowed.
    uint32_t value = 0;
    bool digits = true;
    for (char c : text.substr(5)) {
      if (c < '0' || c > '9') digits = false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (digits && value >= 1 && value <= 15) {
      *index = static_cast<uint16_t>(value);
      return 0;
    }
  }
  return Fail(resources::ERR_INVALIDINDEXNAME, text, token_.offset);
}

// Shared by the statements that consist of a table alone. The caller's node type is the only
// difference, so that type must be one stored as a TableRefNode.
MessageId Parser::TableRefStatement(NodeType type, NodeIndex* out) {
  NodeIndex table = kNoNode;
  MessageId rc = TableRef(&table);
  if (rc != 0) return rc;
  if ((rc = New(type, out)) != 0) return rc;
  At<TableRefNode>(*out).tableRef = table;
  return 0;
}

// Reads a table and an optional choice. The choice is kept in the node's type and not in a field;
// without one it is BEST_ROWID.
MessageId Parser::SpecialColumns(NodeIndex* out) {
  NodeIndex table = kNoNode;
  MessageId rc = TableRef(&table);
  if (rc != 0) return rc;
  NodeType type = NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID;
  if ((rc = Peek()) != 0) return rc;
  if (token_.kind != TOKEN_END) {
    // The result is not tested because Peek has just scanned the same token.
    Next();
    if (IsKeyword("ROWVER")) {
      type = NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER;
    } else if (!IsKeyword("BEST_ROWID")) {
      return Fail(ERR_EXPECTEDOTHER, "ROWVER or BEST_ROWID", token_.offset);
    }
  }
  if ((rc = New(type, out)) != 0) return rc;
  At<TableRefNode>(*out).tableRef = table;
  return 0;
}

// Names and passwords are string literals in single quotes, written one after the other without a
// comma. Dropping a user takes the name alone and leaves the password unset.
MessageId Parser::User(uint16_t op, NodeIndex* out) {
  PoolOffset name = kNoString, password = kNoString;
  MessageId rc = String(&name);
  if (rc != 0) return rc;
  if (op != USER_OP_DROP && (rc = String(&password)) != 0) return rc;
  if ((rc = New(NODE_TYPE_SP_USER, out)) != 0) return rc;
  SpUserNode& user = At<SpUserNode>(*out);
  user.userOp = op;
  user.userName = name;
  user.password = password;
  return 0;
}

// Reads one command of GRANT or REVOKE and stores its name in the pool.
MessageId Parser::Command(NodeIndex* out) {
  // Word and not Keyword, because SP_CLEARLASTINSERTID in the list below is not in the lexer's
  // keyword table and arrives as a plain name.
  MessageId rc = Word(kCommandWords);
  if (rc != 0) return rc;
  const size_t at = token_.offset;
  std::string text;
  std::string_view word = token_.view();
  static constexpr const char* kSingle[] = {"SELECT",
                                            "INSERT",
                                            "DELETE",
                                            "UPDATE",
                                            "SP_REINDEX",
                                            "SP_ADDUSER",
                                            "SP_ALTERUSER",
                                            "SP_DROPUSER",
                                            "SP_PRIMARYKEYS",
                                            "SP_COLUMNS",
                                            "SP_SPECIALCOLUMNS",
                                            "SP_TABLES",
                                            "SP_CLEARLASTINSERTID",
                                            "GRANT",
                                            "REVOKE"};
  if (EqualsNoCase(word, "CREATE") || EqualsNoCase(word, "DROP")) {
    // The first half is put down before the next Accept call, which overwrites the token that
    // `word` looks into.
    text = EqualsNoCase(word, "CREATE") ? "CREATE " : "DROP ";
    if (AcceptKeyword("TABLE", &rc)) {
      text += "TABLE";
    } else if (rc == 0 && AcceptKeyword("INDEX", &rc)) {
      text += "INDEX";
    } else {
      return rc != 0 ? rc : Fail(ERR_EXPECTEDOTHER, kCommandWords, at);
    }
  } else {
    for (const char* single : kSingle) {
      // The spelling of the table is stored and not that of the statement, so a command typed as
      // "select" is kept as SELECT.
      if (EqualsNoCase(word, single)) text = single;
    }
    if (text.empty()) return Fail(ERR_EXPECTEDOTHER, kCommandWords, at);
  }
  if ((rc = New(NODE_TYPE_COMMANDS, out)) != 0) return rc;
  PoolOffset offset = AddPoolString(tree_, text);
  if (offset < 0) return NoMemory();
  At<CommandsNode>(*out).command = offset;
  return 0;
}

// Reads the commands, ON with the tables, then TO or FROM with the users. ALL commands and PUBLIC
// are stored as one entry with that word as its name, whereas ON ALL leaves the table list empty.
MessageId Parser::Grant(uint16_t op, NodeIndex* out) {
  MessageId rc;
  NodeIndex commands = kNoNode;
  if (AcceptKeyword("ALL", &rc)) {
    if ((rc = New(NODE_TYPE_COMMANDS, &commands)) != 0) return rc;
    PoolOffset all = AddPoolString(tree_, "ALL");
    if (all < 0) return NoMemory();
    At<CommandsNode>(commands).command = all;
  } else {
    if (rc != 0) return rc;
    NodeIndex tail = kNoNode;
    int count = 0;
    for (;;) {
      NodeIndex command = kNoNode;
      if ((rc = Command(&command)) != 0) return rc;
      Append<CommandsNode>(&commands, &tail, command);
      ++count;
      // Without a comma the list is complete. rc may still hold a scan failure at that point,
      // which is why it is tested right after the loop.
      if (!AcceptSymbol(",", &rc)) break;
      if (count == kMaxGrantCommands) return Fail(ERR_EXPECTEDOTHER, "ON", token_.offset);
    }
    if (rc != 0) return rc;
  }
  if ((rc = Keyword("ON")) != 0) return rc;
  NodeIndex tables = kNoNode;
  if (!AcceptKeyword("ALL", &rc)) {
    if (rc != 0) return rc;
    Chain chain;
    if ((rc = FromList(&chain)) != 0) return rc;
    tables = chain.head;
  }
  if (!AcceptKeyword("TO", &rc)) {
    if (rc != 0) return rc;
    // REVOKE accepts TO as well as FROM; GRANT insists on TO.
    if (op == GRANT_OP_GRANT) return Fail(ERR_EXPECTEDOTHER, "TO", in_.offset);
    if (!AcceptKeyword("FROM", &rc)) {
      return rc != 0 ? rc : Fail(ERR_EXPECTEDOTHER, "FROM", in_.offset);
    }
  }
  NodeIndex users = kNoNode;
  if (AcceptKeyword("PUBLIC", &rc)) {
    if ((rc = New(NODE_TYPE_USERNAMES, &users)) != 0) return rc;
    PoolOffset everyone = AddPoolString(tree_, "PUBLIC");
    if (everyone < 0) return NoMemory();
    At<UserNamesNode>(users).userName = everyone;
  } else {
    if (rc != 0) return rc;
    NodeIndex tail = kNoNode;
    for (int count = 0; count < kMaxGrantUsers;) {
      // Next and ToPool are used in place of Identifier, so a user may be written bare, in double
      // quotes or as a string.
      if ((rc = Next()) != 0) return rc;
      if (token_.kind == TOKEN_END) return Fail(ERR_UNEXPECTEDEND, {}, token_.offset);
      NodeIndex user = kNoNode;
      if ((rc = New(NODE_TYPE_USERNAMES, &user)) != 0) return rc;
      if ((rc = ToPool(&At<UserNamesNode>(user).userName)) != 0) return rc;
      Append<UserNamesNode>(&users, &tail, user);
      ++count;
      if (!AcceptSymbol(",", &rc)) break;
      // A comma after the last name the list can hold ends it; what follows
      // is refused as an extra token.
      if (count == kMaxGrantUsers) {
        if ((rc = Peek()) != 0) return rc;
        if (token_.kind == TOKEN_END) return Fail(ERR_UNEXPECTEDEND, {}, token_.offset);
      }
    }
    if (rc != 0) return rc;
  }
  if ((rc = New(NODE_TYPE_GRANTREVOKE, out)) != 0) return rc;
  GrantRevokeNode& grant = At<GrantRevokeNode>(*out);
  grant.grantOp = op;
  grant.commands = commands;
  grant.tables = tables;
  grant.users = users;
  return 0;
}

// ---------------------------------------------------------------------------
// Queries and their clauses

MessageId Parser::Query(NodeIndex* out) {
  // Reads one query from after SELECT up to HAVING; ORDER BY, the row limit and set operators are
  // left to Select. Each query counts as one level, so nested subqueries run into the limit as
  // well.
  Nest nest(*this);
  MessageId rc = nest.Deeper();
  if (rc != 0) return rc;
  NodeIndex select = kNoNode;
  if ((rc = New(NODE_TYPE_SELECT, &select)) != 0) return rc;
  if (AcceptKeyword("TOP", &rc)) {
    if ((rc = Next()) != 0) return rc;
    std::string_view text = token_.view();
    // Unlike LIMIT, TOP allows an exponent as long as it is not negative: TOP 1E3 is 1000, while
    // TOP 1E-3 and TOP 2.5 are refused.
    if (token_.kind != TOKEN_NUMBER || text.find('-') != std::string_view::npos ||
        text.find('.') != std::string_view::npos ||
        text.find(values::DecimalSeparator()) != std::string_view::npos) {
      return Fail(ERR_MALFORMEDNUMBER, text, token_.offset);
    }
    double value = std::strtod(std::string(text).c_str(), nullptr);
    // Counts too big for the field become its largest value, as in RowCount.
    At<SelectNode>(select).top =
        value >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(value > 0 ? value : 0);
  }
  if (rc != 0) return rc;
  if (AcceptKeyword("DISTINCT", &rc)) {
    At<SelectNode>(select).distinct = 1;
  } else if (rc == 0) {
    // ALL is the default and leaves no trace.
    AcceptKeyword("ALL", &rc);
  }
  if (rc != 0) return rc;
  NodeIndex list = kNoNode;
  // A lone "*" leaves the select list empty, and an empty list is how the tree says all columns.
  // The form t.* is an item of the list and is read by SelectItem.
  if (!AcceptSymbol("*", &rc)) {
    if (rc != 0) return rc;
    NodeIndex tail = kNoNode;
    do {
      NodeIndex item = kNoNode;
      if ((rc = SelectItem(&item)) != 0) return rc;
      Append<ValuesNode>(&list, &tail, item);
    } while (AcceptSymbol(",", &rc));
    if (rc != 0) return rc;
  }
  // Without FROM the query reads one row of no table (SELECT 1, SELECT ?).
  Chain from;
  if (AcceptKeyword("FROM", &rc)) {
    if ((rc = FromList(&from)) != 0) return rc;
  } else if (rc != 0) {
    return rc;
  }
  NodeIndex where = kNoNode, groupBy = kNoNode, having = kNoNode;
  if (AcceptKeyword("WHERE", &rc)) rc = Condition(&where);
  if (rc != 0) return rc;
  if (AcceptKeyword("GROUP", &rc)) {
    if ((rc = Keyword("BY")) != 0) return rc;
    NodeIndex tail = kNoNode;
    do {
      NodeIndex column = kNoNode, element = kNoNode;
      if ((rc = Peek()) != 0) return rc;
      // GROUP BY takes a place in the select list or a column, with an optional qualifier, but no
      // expression.
      if ((rc = token_.kind == TOKEN_NUMBER ? Ordinal(&column) : ColumnRef(&column)) != 0) {
        return rc;
      }
      if ((rc = New(NODE_TYPE_GROUPBYCOLUMNS, &element)) != 0) return rc;
      At<GroupByColumnsNode>(element).column = column;
      Append<GroupByColumnsNode>(&groupBy, &tail, element);
    } while (AcceptSymbol(",", &rc));
  }
  if (rc != 0) return rc;
  if (AcceptKeyword("HAVING", &rc)) rc = Condition(&having);
  if (rc != 0) return rc;
  // The node was made at the start, but its links are filled in only here, after the nested
  // productions have run, through a reference taken freshly.
  SelectNode& query = At<SelectNode>(select);
  query.selectList = list;
  query.from = from.head;
  query.where = where;
  query.groupBy = groupBy;
  query.having = having;
  *out = select;
  return 0;
}

// Reads one item: t.*, NULL or an expression, then an optional alias. The form t.* is tried first,
// since Expression would read the t and the dot as a column and fail at the star.
MessageId Parser::SelectItem(NodeIndex* out) {
  MessageId rc;
  Qualifier();
  NodeIndex item = kNoNode;
  if ((rc = New(NODE_TYPE_VALUES, &item)) != 0) return rc;
  // t.*
  Mark mark = Save();
  if (Next() == 0 && token_.kind == TOKEN_IDENTIFIER) {
    PoolOffset qualifier = kNoString;
    // Pooled before it is known whether a star follows, because the next scan overwrites the name.
    // If none follows, the string stays in the pool unused.
    if ((rc = ToPool(&qualifier)) != 0) return rc;
    if (AcceptSymbol(".", &rc) && AcceptSymbol("*", &rc)) {
      // The item has the qualifier in its alias field and no expression; the missing expression is
      // what marks it as t.*.
      At<ValuesNode>(item).alias = qualifier;
      *out = item;
      return 0;
    }
  }
  // The result of Next was not kept, so the code comes from the error context, where the fatal
  // failure was the last one recorded.
  if (!Recoverable()) return error_.id;
  Restore(mark);
  NodeIndex expr = kNoNode;
  // NULL, as INSERT .. SELECT writes it for a column it leaves empty.
  if (AcceptKeyword("NULL", &rc)) {
    rc = New(NODE_TYPE_NULL, &expr);
  } else if (rc == 0) {
    rc = Expression(&expr);
  }
  if (rc != 0) return rc;
  At<ValuesNode>(item).expr = expr;
  if (AcceptKeyword("AS", &rc)) {
    if ((rc = Identifier(&At<ValuesNode>(item).alias)) != 0) return rc;
  } else if (rc == 0 && !LimitWordAhead()) {
    if ((rc = Peek()) != 0) return rc;
    // Keywords are no aliases without AS either, so FROM, UNION or ORDER after the expression ends
    // the item.
    if (token_.kind == TOKEN_IDENTIFIER) {
      Next();
      if ((rc = ToPool(&At<ValuesNode>(item).alias)) != 0) return rc;
    }
  }
  if (rc != 0) return rc;
  *out = item;
  return 0;
}

// Joins the chains of the comma-separated items into one by linking the tail of each to the head
// of the next. No join fields are set for a comma.
MessageId Parser::FromList(Chain* chain) {
  MessageId rc;
  *chain = {};
  do {
    Chain item;
    if ((rc = TableItem(&item)) != 0) return rc;
    if (chain->tail == kNoNode) {
      chain->head = item.head;
    } else {
      At<TablesNode>(chain->tail).next = item.head;
    }
    chain->tail = item.tail;
  } while (AcceptSymbol(",", &rc));
  // 0 when the list ended because no comma followed, otherwise the scanner's failure.
  return rc;
}

// table-item: a table primary and the joins that follow it, read left to
// right (A JOIN B ON c1 JOIN C ON c2 joins C to the join of A and B). The
// right side of a join with ON is itself a table item, so that a join
// written inside it without parentheses nests on the right (A JOIN B JOIN
// C ON c1 ON c2). The tables go into one chain in nesting order: the right
// side's first table carries the link to the left side's first table, the
// ON condition and the kind; a RIGHT JOIN is the LEFT JOIN of its sides
// swapped.
MessageId Parser::TableItem(Chain* chain) {
  Nest nest(*this);
  MessageId rc = nest.Deeper();
  if (rc != 0) return rc;
  if ((rc = TablePrimary(chain)) != 0) return rc;
  for (;;) {
    JoinKind kind = JoinKind::kNone;
    if ((rc = JoinWord(&kind)) != 0) return rc;
    if (kind == JoinKind::kNone) return 0;
    Chain right;
    NodeIndex condition = kNoNode;
    if (kind == JoinKind::kCross) {
      // CROSS JOIN has no ON, so its right side is one primary. In A CROSS JOIN B JOIN C ON c, the
      // second join is left to the loop and applies to A and B together.
      if ((rc = TablePrimary(&right)) != 0) return rc;
    } else {
      if ((rc = TableItem(&right)) != 0) return rc;
      if ((rc = Peek()) != 0) return rc;
      // Checked before ON is demanded, so that the message names the missing feature and not a
      // missing word. TableRef leaves USING unread for this test.
      if (token_.kind == TOKEN_IDENTIFIER && EqualsNoCase(token_.view(), "USING")) {
        return Fatal(ERR_NOTYETSUPPORTED, "JOIN .. USING", token_.offset);
      }
      if ((rc = Keyword("ON")) != 0) return rc;
      if ((rc = Condition(&condition)) != 0) return rc;
    }
    Chain outer = *chain, inner = right;
    // A RIGHT JOIN B ON c becomes B LEFT JOIN A: the chain runs B, A, and A carries the link, the
    // condition and innerJoin 0.
    if (kind == JoinKind::kRight) std::swap(outer, inner);
    if (kind != JoinKind::kCross) {
      // The inner side's tables are read inside the join: those of it
      // joined without a condition take one that always holds.
      if ((rc = Enclose(inner)) != 0) return rc;
    }
    // A cross join is read as a comma join, until the chain is enclosed.
    if (kind != JoinKind::kCross) {
      TableNode& joined = At<TableNode>(At<TablesNode>(inner.head).tableRef);
      // The link names the TABLES element at the head of the other side and not its TABLE node.
      // For A LEFT JOIN B ON c, B gets joinLeft A, condition c and innerJoin 0, and A gets
      // nothing.
      joined.joinLeft = outer.head;
      joined.joinCondition = condition;
      joined.innerJoin = kind == JoinKind::kInner ? 1 : 0;
    }
    // The outer side always comes first in the result, whichever side was written first.
    At<TablesNode>(outer.tail).next = inner.head;
    *chain = {outer.head, inner.tail};
  }
}

// A table, a table item in parentheses, or the outer-join escape.
MessageId Parser::TablePrimary(Chain* chain) {
  // Parentheses leave no node behind. The grouping they express is kept by the join links of the
  // tables inside, so the chain of the inner item is returned as it is.
  MessageId rc = Peek();
  if (rc != 0) return rc;
  if (IsSymbol("{") || IsSymbol("--")) return OuterJoinEscape(chain);
  if (AcceptSymbol("(", &rc)) {
    if ((rc = TableItem(chain)) != 0) return rc;
    return Symbol(")");
  }
  if (rc != 0) return rc;
  return TableRefChain(chain);
}

// The words of a join after a table item: [INNER] JOIN, LEFT [OUTER] JOIN,
// RIGHT [OUTER] JOIN, CROSS JOIN; kNone (nothing read) when none follows.
MessageId Parser::JoinWord(JoinKind* kind) {
  *kind = JoinKind::kNone;
  // When this returns kNone the position is unchanged, so TableItem can return and let its caller
  // read ON, WHERE, a comma or a closing parenthesis.
  MessageId rc = Peek();
  if (rc != 0) return rc;
  const size_t at = token_.offset;
  if (IsKeyword("JOIN")) {
    Next();
    *kind = JoinKind::kInner;
    return 0;
  }
  if (IsKeyword("INNER")) {
    Next();
    *kind = JoinKind::kInner;
    return Keyword("JOIN");
  }
  if (IsKeyword("LEFT")) {
    Next();
    *kind = JoinKind::kLeft;
    // OUTER may be missing; only a failed scan stops here.
    if (!AcceptKeyword("OUTER", &rc) && rc != 0) return rc;
    return Keyword("JOIN");
  }
  // JoinWordAhead leaves the word itself in token_ when it answers yes, and the comparisons below
  // depend on that.
  if (token_.kind != TOKEN_IDENTIFIER || !JoinWordAhead()) return 0;
  if (EqualsNoCase(token_.view(), "FULL")) {
    // Refused as fatal so that the message survives: an ordinary failure could be replaced by that
    // of another reading further out.
    return Fatal(ERR_NOTYETSUPPORTED, "FULL OUTER JOIN", at);
  }
  if (EqualsNoCase(token_.view(), "NATURAL")) {
    return Fatal(ERR_NOTYETSUPPORTED, "NATURAL JOIN", at);
  }
  const bool right = EqualsNoCase(token_.view(), "RIGHT");
  Next();
  *kind = right ? JoinKind::kRight : JoinKind::kCross;
  if (right && !AcceptKeyword("OUTER", &rc) && rc != 0) return rc;
  return Keyword("JOIN");
}

// Whether the next tokens are a join that starts with a word that is no
// keyword (RIGHT, CROSS, FULL, NATURAL): such a word followed by JOIN or
// OUTER is not a table's alias.
bool Parser::JoinWordAhead() {
  // A second look at the text decides whether a name is an alias. FROM a cross has an alias called
  // cross; FROM a CROSS JOIN b does not.
  const size_t at = in_.offset;
  const bool fatal = fatal_;
  bool join = false;
  if (Next() == 0 && token_.kind == TOKEN_IDENTIFIER) {
    const std::string_view word = token_.view();
    const bool outer = EqualsNoCase(word, "RIGHT") || EqualsNoCase(word, "FULL");
    // The comparisons stand before Next in the condition on purpose: `word` points into token_,
    // and Next replaces it.
    if ((outer || EqualsNoCase(word, "CROSS") || EqualsNoCase(word, "NATURAL")) && Next() == 0) {
      join = IsKeyword("JOIN") || (outer && IsKeyword("OUTER"));
    }
  }
  in_.offset = at;
  fatal_ = fatal;
  // Brings the first word back into token_ for JoinWord. The position stays in front of it.
  if (join) Peek();
  return join;
}

// The tables of `chain` after its first that were joined without a
// condition (CROSS JOIN) are given one that always holds, linked to the
// chain's first table, so that the whole chain is read inside the join
// that encloses it.
MessageId Parser::Enclose(const Chain& chain) {
  // Example: in A LEFT JOIN (B CROSS JOIN C) ON x the inner chain is B, C. C gets joinLeft B, the
  // condition 1 and innerJoin 1, and TableItem then links B to A. Without that, C would look like
  // a table joined by a comma outside the LEFT JOIN.
  for (NodeIndex at = At<TablesNode>(chain.head).next; at != kNoNode;) {
    TableNode& table = At<TableNode>(At<TablesNode>(at).tableRef);
    // Tables that have a condition were linked by a join of their own and are left as they are.
    if (table.joinCondition == kNoNode) {
      NodeIndex always = kNoNode;
      if (MessageId rc = IntegerLiteral(1, &always)) return rc;
      // Looked up anew, because IntegerLiteral has made a node in between.
      TableNode& t = At<TableNode>(At<TablesNode>(at).tableRef);
      t.joinLeft = chain.head;
      t.joinCondition = always;
      t.innerJoin = 1;
    }
    if (at == chain.tail) break;
    at = At<TablesNode>(at).next;
  }
  return 0;
}

// Reads a table name with an optional alias. The number in `written` is given before the name is
// read, and this is the only place that gives one.
MessageId Parser::TableRef(NodeIndex* table) {
  MessageId rc;
  Qualifier();
  if ((rc = New(NODE_TYPE_TABLE, table)) != 0) return rc;
  At<TableNode>(*table).written = ++tablesWritten_;
  if ((rc = Identifier(&At<TableNode>(*table).tableName)) != 0) return rc;
  // A row limit or a join that starts with a plain name has to be ruled out before the alias is
  // read. SP_REINDEX switches aliases off altogether.
  if (!tableAliases_ || LimitWordAhead() || JoinWordAhead()) return 0;
  if (AcceptKeyword("AS", &rc)) return Identifier(&At<TableNode>(*table).alias);
  if (rc != 0) return rc;
  if ((rc = Peek()) != 0) return rc;
  if (token_.kind == TOKEN_IDENTIFIER) {
    const size_t at = in_.offset;
    Next();
    // USING (columns) of a join: no alias.
    if (EqualsNoCase(token_.view(), "USING")) {
      const size_t after = in_.offset;
      const bool columns = AcceptSymbol("(", &rc);
      if (rc != 0) return rc;
      // With a parenthesis the position goes back in front of USING, and TableItem meets the word
      // and refuses it by name. Without one, USING is an ordinary alias.
      in_.offset = columns ? at : after;
      if (columns) return Peek();
      in_.offset = at;
      // AcceptSymbol has put another token into token_, so the alias is scanned a second time
      // before it is pooled.
      if ((rc = Next()) != 0) return rc;
    }
    return ToPool(&At<TableNode>(*table).alias);
  }
  return 0;
}

// Wraps one table in a TABLES element, which is then both the head and the tail of its chain.
MessageId Parser::TableRefChain(Chain* chain) {
  NodeIndex table = kNoNode, element = kNoNode;
  MessageId rc = TableRef(&table);
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_TABLES, &element)) != 0) return rc;
  At<TablesNode>(element).tableRef = table;
  *chain = {element, element};
  return 0;
}

// "(" "*" word "(" word ")" "," word "(" word ")" word, after the "--" that
// opens the long escape form.
MessageId Parser::LongEscapeOpening() {
  // Word with a null text accepts any unquoted word, so only the shape of the opening is checked
  // and the words themselves are compared with nothing.
  MessageId rc;
  if ((rc = Symbol("(")) != 0 || (rc = Symbol("*")) != 0 || (rc = Word(nullptr)) != 0 ||
      (rc = Symbol("(")) != 0 || (rc = Word(nullptr)) != 0 || (rc = Symbol(")")) != 0 ||
      (rc = Symbol(",")) != 0 || (rc = Word(nullptr)) != 0 || (rc = Symbol("(")) != 0 ||
      (rc = Word(nullptr)) != 0 || (rc = Symbol(")")) != 0 || (rc = Word(nullptr)) != 0) {
    return rc;
  }
  return 0;
}

MessageId Parser::OuterJoinEscape(Chain* chain) {
  // Any symbol is read and then told apart. The word after "{" is required but not compared.
  MessageId rc = Symbol(nullptr);
  if (rc != 0) return rc;
  if (IsSymbol("{")) {
    if ((rc = Word(nullptr)) != 0 || (rc = TableItem(chain)) != 0) return rc;
    return Symbol("}");
  }
  if (!IsSymbol("--")) return Fail(ERR_EXPECTEDOTHER, "{", token_.offset);
  if ((rc = LongEscapeOpening()) != 0 || (rc = TableItem(chain)) != 0) return rc;
  // The closing is three tokens. Term leaves a "*" that stands directly before ")" unread, so a
  // condition at the end of the join does not take it for a multiplication.
  if ((rc = Symbol("*")) != 0 || (rc = Symbol(")")) != 0) return rc;
  return Symbol("--");
}

// The place of a select item, as ORDER BY and GROUP BY name it: a NUMERIC
// node of the unsigned number.
MessageId Parser::Ordinal(NodeIndex* out) {
  // The caller has seen that a number follows. Anything but plain digits fails, so a place cannot
  // be written 2.0.
  uint32_t ordinal = 0;
  MessageId rc = Unsigned(&ordinal);
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_NUMERIC, out)) != 0) return rc;
  ParseNode& node = tree_.node(*out);
  node.valueType = values::TYPE_INTEGER;
  node.sqlType = 4;
  node.precision = 10;
  node.scale = 0;
  node.isNull = 0;
  node.value.number = ordinal;
  At<NumericNode>(*out).number = ordinal;
  // token_ still holds the digits Unsigned read, so they can be stored as the node's text.
  return ToPool(&At<NumericNode>(*out).text);
}

// Reads one element of ORDER BY: a place or an expression, then an optional direction.
MessageId Parser::SortItem(NodeIndex* out) {
  MessageId rc;
  NodeIndex column = kNoNode;
  if ((rc = Peek()) != 0) return rc;
  // A number at the start is taken as a place and not as the beginning of an expression: ORDER BY
  // 2 + a stops after the 2. A leading sign makes it an expression.
  if (token_.kind == TOKEN_NUMBER) {
    if ((rc = Ordinal(&column)) != 0) return rc;
  } else if ((rc = Expression(&column)) != 0) {
    return rc;
  }
  NodeIndex item = kNoNode;
  if ((rc = New(NODE_TYPE_SORTCOLUMNS, &item)) != 0) return rc;
  At<SortColumnsNode>(item).column = column;
  if (AcceptKeyword("DESC", &rc)) {
    At<SortColumnsNode>(item).descending = 1;
  } else if (rc == 0) {
    AcceptKeyword("ASC", &rc);
  }
  if (rc != 0) return rc;
  *out = item;
  return 0;
}

// Reads name or qualifier.name. Which part the first name is becomes clear only after the dot, so
// both are pooled before the node is filled.
MessageId Parser::ColumnRef(NodeIndex* out) {
  MessageId rc;
  PoolOffset first = kNoString, second = kNoString;
  if ((rc = Identifier(&first)) != 0) return rc;
  if (AcceptSymbol(".", &rc)) {
    if ((rc = Identifier(&second)) != 0) return rc;
  }
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_COLUMN, out)) != 0) return rc;
  ColumnNode& column = At<ColumnNode>(*out);
  if (second == kNoString) {
    column.columnName = first;
  } else {
    column.qualifier = first;
    column.columnName = second;
  }
  return 0;
}

// For the places where a column stands without a table's name: the lists of INSERT and CREATE
// INDEX and the left side of SET. The database qualifier is skipped, but a table qualifier is not
// read.
MessageId Parser::ColumnName(NodeIndex* out) {
  Qualifier();
  PoolOffset name = kNoString;
  MessageId rc = Identifier(&name);
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_COLUMN, out)) != 0) return rc;
  At<ColumnNode>(*out).columnName = name;
  return 0;
}

// One element of a value list, NULL or an expression, wrapped in a VALUES node so that it can be
// linked.
MessageId Parser::Value(NodeIndex* out) {
  MessageId rc;
  Qualifier();
  NodeIndex expr = kNoNode;
  if (AcceptKeyword("NULL", &rc)) {
    rc = New(NODE_TYPE_NULL, &expr);
  } else if (rc == 0) {
    rc = Expression(&expr);
  }
  if (rc != 0) return rc;
  if ((rc = New(NODE_TYPE_VALUES, out)) != 0) return rc;
  At<ValuesNode>(*out).expr = expr;
  return 0;
}

// Reads at least one value. The separator is a comma or a keyword: POSITION(a IN b) is read with
// "IN" and gives the same two elements as a list with a comma. Expression stops before such a
// keyword, so it is still there to be accepted.
MessageId Parser::ValueList(NodeIndex* head, const char* separator) {
  MessageId rc;
  NodeIndex tail = kNoNode;
  *head = kNoNode;
  for (;;) {
    NodeIndex value = kNoNode;
    if ((rc = Value(&value)) != 0) return rc;
    Append<ValuesNode>(head, &tail, value);
    bool more = separator[0] == ',' ? AcceptSymbol(",", &rc) : AcceptKeyword(separator, &rc);
    if (rc != 0) return rc;
    if (!more) return 0;
  }
}

// ---------------------------------------------------------------------------
// Conditions

// and-condition {"OR" and-condition}, built right-nested; AND alike inside.
// Both chains are built in a loop, so a long chain costs no stack.
MessageId Parser::Condition(NodeIndex* out) {
  // One level for each condition inside another, for instance in parentheses or in a subquery. The
  // operands of one long chain add none.
  Nest nest(*this);
  MessageId rc = nest.Deeper();
  if (rc != 0) return rc;
  return BooleanChain("OR", OP_OR, &Parser::AndCondition, out);
}

MessageId Parser::AndCondition(NodeIndex* out) {
  return BooleanChain("AND", OP_AND, &Parser::NotCondition, out);
}

// operand {keyword operand} as BOOLEAN nodes of `op`, each the right operand
// of the one before: a AND b AND c is AND(a, AND(b, c)).
MessageId Parser::BooleanChain(const char* keyword, Operator op,
                               MessageId (Parser::*operand)(NodeIndex*), NodeIndex* out) {
  // For a OR b OR c the first round makes OR(a, _), the second makes OR(b, _) and hangs it into
  // the open right side, and the third puts c into the last gap. A single operand is returned as
  // it is, without a BOOLEAN node.
  NodeIndex head = kNoNode, tail = kNoNode;
  MessageId rc;
  for (;;) {
    NodeIndex item = kNoNode;
    if ((rc = (this->*operand)(&item)) != 0) return rc;
    const bool more = AcceptKeyword(keyword, &rc);
    if (rc != 0) return rc;
    if (more) {
      NodeIndex node = kNoNode;
      if ((rc = New(NODE_TYPE_BOOLEAN, &node)) != 0) return rc;
      // The right side stays open until the next round, which must fill it: a keyword with no
      // operand after it fails in the call at the top of the loop.
      At<BooleanNode>(node).op = op;
      At<BooleanNode>(node).left = item;
      item = node;
    }
    if (tail == kNoNode) {
      head = item;
    } else {
      At<BooleanNode>(tail).right = item;
    }
    if (!more) break;
    tail = item;
  }
  *out = head;
  return 0;
}

// NOT covers a single predicate: NOT a = 1 AND b = 2 is AND(NOT(a = 1), b = 2). To negate more,
// the condition has to stand in parentheses, which Predicate reads.
MessageId Parser::NotCondition(NodeIndex* out) {
  MessageId rc;
  if (!AcceptKeyword("NOT", &rc)) return rc != 0 ? rc : Predicate(out);
  NodeIndex operand = kNoNode;
  if ((rc = Predicate(&operand)) != 0) return rc;
  if ((rc = New(NODE_TYPE_BOOLEAN, out)) != 0) return rc;
  At<BooleanNode>(*out).op = OP_NOT;
  At<BooleanNode>(*out).left = operand;
  return 0;
}

// After "SELECT": the query of a subquery.
MessageId Parser::Subquery(NodeIndex* out) { return Select(out, false); }

// After "(SELECT" of the sub-query of IN or EXISTS:
// an ORDER BY may follow its query, as tools write it. The order of the rows
// a condition tests means nothing, so it is dropped, unless a row limit
// makes it choose which rows they are.
MessageId Parser::OrderedSubquery(NodeIndex* out) {
  // Select is asked for the full form, so the subquery of IN or EXISTS may also be a chain of
  // UNIONs, which the subquery of a comparison may not.
  MessageId rc = Select(out, true);
  if (rc != 0) return rc;
  SelectNode& query = At<SelectNode>(*out);
  if (query.top == 0 && query.offset == 0 && query.limitZero == 0) query.orderBy = kNoNode;
  return 0;
}

// Reads one test: a condition in parentheses, EXISTS, or an expression followed by IS, LIKE, IN,
// BETWEEN or a comparison. A "(" can open a condition or an expression, and only reading on tells
// which, so the condition is tried first and the text is read again if it fails.
MessageId Parser::Predicate(NodeIndex* out) {
  MessageId rc;
  // "(" condition ")"
  Mark mark = Save();
  if (AcceptSymbol("(", &rc)) {
    NodeIndex inner = kNoNode;
    if ((rc = Condition(&inner)) == 0 && (rc = Symbol(")")) == 0) {
      *out = inner;
      return 0;
    }
  }
  // Also reached without any "(": Restore then changes nothing. In (a + b) > 3 the inner reading
  // fails at ")" for lack of a comparison, and the whole left side is read again as an expression.
  if (!Recoverable()) return rc;
  Restore(mark);

  NodeIndex comparison = kNoNode;
  if (AcceptKeyword("EXISTS", &rc)) {
    if ((rc = Symbol("(")) != 0 || (rc = Keyword("SELECT")) != 0) return rc;
    NodeIndex query = kNoNode;
    if ((rc = OrderedSubquery(&query)) != 0 || (rc = Symbol(")")) != 0) return rc;
    if ((rc = New(NODE_TYPE_COMPARISON, &comparison)) != 0) return rc;
    At<ComparisonNode>(comparison).op = OP_EXISTS;
    At<ComparisonNode>(comparison).subqueryMode = SELECT_EXISTS;
    // The query of EXISTS stands on the left, while the query of a comparison stands on the right.
    At<ComparisonNode>(comparison).left = query;
    *out = comparison;
    return 0;
  }
  if (rc != 0) return rc;

  NodeIndex left = kNoNode;
  if ((rc = Expression(&left)) != 0) return rc;
  // Made before the operator is known and already handed out through `out`. It is incomplete until
  // the end of the function, so it means something only when 0 is returned.
  if ((rc = New(NODE_TYPE_COMPARISON, &comparison)) != 0) return rc;
  At<ComparisonNode>(comparison).left = left;
  *out = comparison;

  if (AcceptKeyword("IS", &rc)) {
    // IS NULL is stored as equality with a NULL node and IS NOT NULL as inequality with one; there
    // is no operator of their own.
    Operator op = OP_EQ;
    if (AcceptKeyword("NOT", &rc)) op = OP_NE;
    if (rc != 0) return rc;
    if ((rc = Keyword("NULL")) != 0) return rc;
    NodeIndex null = kNoNode;
    if ((rc = New(NODE_TYPE_NULL, &null)) != 0) return rc;
    At<ComparisonNode>(comparison).op = op;
    At<ComparisonNode>(comparison).right = null;
    return 0;
  }
  if (rc != 0) return rc;

  if ((rc = Next()) != 0) return rc;
  // Kept because messages about the operator should point at its first word, while token_ moves on
  // past NOT.
  const size_t at = token_.offset;
  if (token_.kind == TOKEN_KEYWORD) {
    Operator op;
    bool negated = IsKeyword("NOT");
    if (negated && (rc = Next()) != 0) return rc;
    if (IsKeyword("LIKE")) {
      op = negated ? OP_NOTLIKE : OP_LIKE;
    } else if (IsKeyword("IN")) {
      op = negated ? OP_NOTIN : OP_IN;
    } else if (IsKeyword("BETWEEN")) {
      op = negated ? OP_NOTBETWEEN : OP_BETWEEN;
    } else if (negated) {
      // After NOT one of three keywords has to follow, and BETWEEN, the last one tested, is the
      // one the message names.
      return Fail(ERR_EXPECTEDOTHER, "BETWEEN", token_.offset);
    } else {
      return Fail(ERR_EXPECTEDOTHER, "IN, NOT IN, LIKE, NOT LIKE, BETWEEN, NOT BETWEEN", at);
    }
    At<ComparisonNode>(comparison).op = op;
    NodeIndex right = kNoNode;
    if (op == OP_LIKE || op == OP_NOTLIKE) {
      if ((rc = Peek()) != 0) return rc;
      // A pattern is a string, a parameter or USER. It is not read as an expression, so 'a' || 'b'
      // cannot be a pattern.
      if (token_.kind == TOKEN_STRING) {
        Next();
        if ((rc = New(NODE_TYPE_STRING, &right)) != 0) return rc;
        if ((rc = ToPool(&At<StringNode>(right).text)) != 0) return rc;
      } else if (IsSymbol("?")) {
        Next();
        if ((rc = Parameter(&right)) != 0) return rc;
      } else if (IsKeyword("USER")) {
        Next();
        if ((rc = New(NODE_TYPE_USER, &right)) != 0) return rc;
      } else {
        return Fail(ERR_EXPECTEDOTHER, "<string>", token_.offset);
      }
      if ((rc = LikeEscape(comparison)) != 0) return rc;
    } else if (op == OP_IN || op == OP_NOTIN) {
      if ((rc = Symbol("(")) != 0) return rc;
      if (AcceptKeyword("SELECT", &rc)) {
        rc = OrderedSubquery(&right);
      } else if (rc == 0) {
        rc = ValueList(&right, ",");
      }
      if (rc != 0 || (rc = Symbol(")")) != 0) return rc;
    } else {
      NodeIndex third = kNoNode;
      // The AND between the two bounds is taken here, before BooleanChain looks for one. In a
      // BETWEEN 1 AND 5 AND b = 2 the first AND belongs to the bounds and the second joins the
      // conditions.
      if ((rc = Expression(&right)) != 0 || (rc = Keyword("AND")) != 0 ||
          (rc = Expression(&third)) != 0) {
        return rc;
      }
      At<ComparisonNode>(comparison).third = third;
    }
    At<ComparisonNode>(comparison).right = right;
    return 0;
  }
  if (token_.kind == TOKEN_END) return Fail(ERR_UNEXPECTEDEND, {}, at);
  // 0 marks that no comparison symbol was found. The test below relies on it, and so does the
  // backing out from a parenthesis that holds an expression.
  Operator op = 0;
  static constexpr struct {
    const char* symbol;
    Operator op;
  } kComparisons[] = {{"=", OP_EQ},  {"<>", OP_NE}, {"<", OP_LT},
                      {"<=", OP_LE}, {">", OP_GT},  {">=", OP_GE}};
  if (token_.kind == TOKEN_SYMBOL) {
    for (const auto& c : kComparisons) {
      if (token_.view() == c.symbol) op = c.op;
    }
  }
  if (op == 0) return Fail(ERR_EXPECTEDOTHER, "=, <>, <, <=, >, or >=", at);
  ComparisonNode* c = &At<ComparisonNode>(comparison);
  c->op = op;
  uint16_t mode = SELECT_NOTSELECT;
  if (AcceptKeyword("ALL", &rc)) {
    mode = SELECT_ALL;
  } else if (rc == 0 && AcceptKeyword("ANY", &rc)) {
    mode = SELECT_ANY;
  }
  if (rc != 0) return rc;
  mark = Save();
  // Both tokens are needed to recognise a subquery. In a = (b + 1) the parenthesis is accepted but
  // SELECT is not, and the mark taken just before lets Expression read the parenthesis itself.
  if (AcceptSymbol("(", &rc) && AcceptKeyword("SELECT", &rc)) {
    NodeIndex query = kNoNode;
    if ((rc = Subquery(&query)) != 0 || (rc = Symbol(")")) != 0) return rc;
    // The subquery has made nodes in the meantime, so the comparison is looked up again and the
    // earlier pointer is not used.
    c = &At<ComparisonNode>(comparison);
    c->right = query;
    // Without ALL or ANY the subquery stands for a single value, and the mode says so.
    c->subqueryMode = mode == SELECT_NOTSELECT ? SELECT_ONE : mode;
    return 0;
  }
  if (rc != 0) return rc;
  Restore(mark);
  if (mode != SELECT_NOTSELECT) {
    // ALL or ANY must be followed by a subquery.
    if ((rc = Peek()) != 0) return rc;
    if (token_.kind == TOKEN_END) return Fail(ERR_UNEXPECTEDEND, {}, token_.offset);
    return Fail(ERR_UNEXPECTEDTOKEN, token_.view(), token_.offset);
  }
  NodeIndex right = kNoNode;
  if ((rc = Expression(&right)) != 0) return rc;
  At<ComparisonNode>(comparison).right = right;
  return 0;
}

// After a LIKE pattern: ESCAPE 'c' or the escape clause {escape 'c'}, one
// character that makes the next pattern character stand for itself.
MessageId Parser::LikeEscape(NodeIndex comparison) {
  // Leaves the comparison alone when no escape follows.
  MessageId rc = 0;
  const Mark mark = Save();
  bool brace = false;
  if (AcceptSymbol("{", &rc)) {
    if (!AcceptWord("ESCAPE", &rc)) {
      // A "{" followed by something else is not part of the LIKE and is given back. rc is then 0,
      // or the scanner's failure.
      Restore(mark);
      return rc;
    }
    brace = true;
  } else if (rc != 0 || !AcceptWord("ESCAPE", &rc)) {
    return rc;
  }
  if ((rc = Next()) != 0) return rc;
  // The length counts bytes, so the escape has to be a single-byte character; an empty string is
  // refused, and so are the bytes 0 and 1.
  if (token_.kind != TOKEN_STRING || token_.length != 1 || token_.text[0] == '\0' ||
      token_.text[0] == '\1') {
    // Once ESCAPE has been read there is no other meaning to try, so the failure is final.
    return Fatal(ERR_EXPECTEDOTHER, "<escape character>", token_.offset);
  }
  At<ComparisonNode>(comparison).likeEscape = static_cast<uint8_t>(token_.text[0]);
  return brace ? Symbol("}") : 0;
}

// ---------------------------------------------------------------------------
// Expressions

MessageId Parser::Binary(NodeType type, Operator op, NodeIndex left, NodeIndex right,
                         NodeIndex* out) {
  // The operands come in by value, so the caller may pass the variable that holds the left one as
  // `out` and have it replaced by the new node. A negation passes kNoNode on the right.
  MessageId rc = New(type, out);
  if (rc != 0) return rc;
  AlgebraicNode& node = At<AlgebraicNode>(*out);
  node.op = op;
  node.left = left;
  node.right = right;
  return 0;
}

// term {("+" | "-") term}, left-associative. Each operator nests the chain
// one level deeper, so each counts against the nesting limit.
MessageId Parser::Expression(NodeIndex* out) {
  MessageId rc;
  NodeIndex left = kNoNode;
  if ((rc = Term(&left)) != 0) return rc;
  // Held for the whole loop, and not per round, because each operator puts the tree built so far
  // one level lower and the levels have to add up.
  Nest nest(*this);
  for (;;) {
    Operator op;
    bool concatenation = false;
    if (AcceptSymbol("+", &rc)) {
      op = OP_PLUS;
    } else if (rc == 0 && AcceptSymbol("-", &rc)) {
      op = OP_MINUS;
    } else if (rc == 0 && AcceptSymbol("||", &rc)) {
      op = OP_PLUS;
      concatenation = true;
    } else {
      break;
    }
    if ((rc = nest.Deeper()) != 0) return rc;
    NodeIndex right = kNoNode;
    if ((rc = Term(&right)) != 0) return rc;
    if (concatenation) {
      // a || b is CONCAT(a, b): text only, NULL when either is.
      NodeIndex head = kNoNode, tail = kNoNode;
      // CONCAT takes a list of values, so both sides are wrapped first. The operator has the rank
      // of + and -, and a || b || c becomes CONCAT(CONCAT(a, b), c).
      if ((rc = Item(left, &head, &tail)) != 0 || (rc = Item(right, &head, &tail)) != 0 ||
          (rc = Scalar("CONCAT", head, &left)) != 0) {
        return rc;
      }
      continue;
    }
    // The result becomes the left operand of the next round: a - b - c is (a - b) - c.
    if ((rc = Binary(NODE_TYPE_ALGEBRAIC, op, left, right, &left)) != 0) return rc;
  }
  // The loop is also left when a scan failed, so rc is tested before the result is handed out.
  if (rc != 0) return rc;
  *out = left;
  return 0;
}

// factor {("*" | "/") factor}; a "*" written directly before ")" ends the
// term instead, so that the long escape form can close with "*)--".
MessageId Parser::Term(NodeIndex* out) {
  MessageId rc;
  NodeIndex left = kNoNode;
  if ((rc = Factor(&left)) != 0) return rc;
  Nest nest(*this);
  for (;;) {
    size_t at = in_.offset;
    if ((rc = Next()) != 0) return rc;
    Operator op;
    // The byte after the star is looked at in the text itself, so "*)" ends the term and "* )"
    // with a blank does not.
    if (IsSymbol("*") && !(token_.offset + 1 < in_.length && in_.text[token_.offset + 1] == ')')) {
      op = OP_TIMES;
    } else if (IsSymbol("/")) {
      op = OP_DIVIDEDBY;
    } else {
      // The token is not an operator of this level. It is given back for Expression or a
      // production further out.
      in_.offset = at;
      break;
    }
    if ((rc = nest.Deeper()) != 0) return rc;
    NodeIndex right = kNoNode;
    if ((rc = Factor(&right)) != 0) return rc;
    if ((rc = Binary(NODE_TYPE_ALGEBRAIC, op, left, right, &left)) != 0) return rc;
  }
  *out = left;
  return 0;
}

// Handles one sign. A minus makes a negation node over the operand, so -5 written in an expression
// is a negation of the literal 5; a plus is dropped.
MessageId Parser::Factor(NodeIndex* out) {
  MessageId rc;
  if (AcceptSymbol("-", &rc)) {
    Nest nest(*this);
    if ((rc = nest.Deeper()) != 0) return rc;
    NodeIndex operand = kNoNode;
    if ((rc = Primary(&operand)) != 0) return rc;
    return Binary(NODE_TYPE_ALGEBRAIC, OP_NEG, operand, kNoNode, out);
  }
  if (rc != 0) return rc;
  if (AcceptSymbol("+", &rc)) return Primary(out);
  if (rc != 0) return rc;
  return Primary(out);
}

// Tries its alternatives in turn from the same position and returns the first that succeeds. A
// fatal failure ends the search at once.
MessageId Parser::Primary(NodeIndex* out) {
  Nest nest(*this);
  MessageId rc = nest.Deeper();
  if (rc != 0) return rc;
  const size_t start = in_.offset;
  Mark mark = Save();
  using Alternative = MessageId (Parser::*)(NodeIndex*);
  // The order matters. SqlForm comes before ColumnRef, which would otherwise read the CURRENT_DATE
  // or CASE it recognises as a column name. A "{" goes first to SimpleTerm, which knows dates and
  // times, and then to ScalarEscape for functions. The null entry stands for an expression in
  // parentheses.
  static constexpr Alternative kAlternatives[] = {&Parser::SqlForm,   &Parser::SimpleTerm,
                                                  &Parser::Aggregate, nullptr,
                                                  &Parser::ColumnRef, &Parser::ScalarEscape};
  for (Alternative alternative : kAlternatives) {
    if (alternative != nullptr) {
      rc = (this->*alternative)(out);
    } else if (AcceptSymbol("(", &rc)) {
      // "(" expression ")"
      NodeIndex inner = kNoNode;
      if ((rc = Expression(&inner)) == 0 && (rc = Symbol(")")) == 0) *out = inner;
    } else if (rc == 0) {
      // Any non-zero value would do: it only says that this alternative did not match. It is not
      // returned, since the loop goes on or the message at the end takes its place.
      rc = 1;
    }
    if (rc == 0) return 0;
    if (!Recoverable()) return rc;
    Restore(mark);
  }
  // Replaces whatever the last alternative recorded, which would describe an escape, by a message
  // about the place where the operand should begin.
  return Fail(ERR_EXPECTEDOTHER, "<identifier>", start);
}

MessageId Parser::Parameter(NodeIndex* out) {
  // Called after the "?" was read. Numbers start at 1 and follow the order of the text; the node
  // is linked to the end of the chain that starts in the root, from where Restore can take it off
  // again.
  MessageId rc = New(NODE_TYPE_PARAMETER, out);
  if (rc != 0) return rc;
  At<ParameterNode>(*out).paramNumber = ++parameterCount_;
  if (lastParameter_ == kNoNode) {
    tree_.root().firstParameter = *out;
  } else {
    At<ParameterNode>(lastParameter_).nextParameter = *out;
  }
  lastParameter_ = *out;
  return 0;
}

MessageId Parser::SimpleTerm(NodeIndex* out) {
  // Decides by the next token alone and consumes it only once its kind is known. Used for operands
  // and for DEFAULT values.
  MessageId rc = Peek();
  if (rc != 0) return rc;
  if (token_.kind == TOKEN_STRING) {
    Next();
    if ((rc = New(NODE_TYPE_STRING, out)) != 0) return rc;
    return ToPool(&At<StringNode>(*out).text);
  }
  if (IsSymbol("?")) {
    Next();
    return Parameter(out);
  }
  if (IsKeyword("USER")) {
    Next();
    return New(NODE_TYPE_USER, out);
  }
  if (IsKeyword("TRUE") || IsKeyword("FALSE")) {
    // TRUE and FALSE become the integers 1 and 0, with the text "1" or "0" to match.
    const bool truth = IsKeyword("TRUE");
    Next();
    if ((rc = New(NODE_TYPE_NUMERIC, out)) != 0) return rc;
    ParseNode& node = tree_.node(*out);
    node.valueType = values::TYPE_INTEGER;
    node.sqlType = 4;
    node.precision = 10;
    node.scale = 0;
    At<NumericNode>(*out).number = truth ? 1.0 : 0.0;
    PoolOffset text = AddPoolString(tree_, truth ? "1" : "0");
    if (text < 0) return NoMemory();
    At<NumericNode>(*out).text = text;
    return 0;
  }
  if (token_.kind == TOKEN_NUMBER || IsSymbol("-") || IsSymbol("+")) return NumberTerm(out);
  if (IsSymbol("{") || IsSymbol("--")) return EscapeLiteral(out);
  // Not fatal: Primary goes on to its next alternative.
  return Fail(ERR_EXPECTEDOTHER, "<simpleterm>", token_.offset);
}

// Brings the digits of a decimal literal to the canonical text of its
// precision and scale: no leading zeros except one before the separator.
size_t CanonicalDecimal(std::string_view text, char separator, char* out) {
  // Examples: "-007.50" becomes "-7.50", ".5" becomes "0.5", "000" becomes "0", and "0.5" stays as
  // it is. Zeros at the end are kept, because they count in the scale. The result can be one byte
  // longer than the text, so `out` needs two bytes more than the text's length, counting the
  // closing zero.
  size_t n = 0;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') out[n++] = text[i++];
  while (i + 1 < text.size() && text[i] == '0' && text[i + 1] != separator) ++i;
  if (i < text.size() && text[i] == separator) out[n++] = '0';
  for (; i < text.size(); ++i) out[n++] = text[i];
  out[n] = '\0';
  return n;
}

// Turns a number, with its sign if one stands before it, into a NUMERIC node that keeps both the
// value and a text for it.
MessageId Parser::NumberTerm(NodeIndex* out) {
  NumberLiteral literal;
  MessageId rc = ParseNumberLiteral(error_, in_, token_, &literal);
  if (rc != 0) {
    // A malformed or oversized number is the same in every reading. If there was no number at all,
    // the next alternative may still fit.
    if (error_.id != ERR_EXPECTEDOTHER) fatal_ = true;
    return rc;
  }
  if ((rc = New(NODE_TYPE_NUMERIC, out)) != 0) return rc;
  values::ValueType type = literal.type;
  // Nine digits always fit a 32-bit integer, ten may not: 999999999 stays an integer and
  // 1000000000 becomes a double. The length is that of the text, so a minus sign counts too.
  if (type == values::TYPE_INTEGER && token_.length >= 10) type = values::TYPE_DOUBLE;
  std::string_view text = token_.view();
  // One spare byte, for a minus sign added when a negation is folded, and
  // one for the zero a canonical text may gain before its separator.
  PoolOffset slot = AllocPoolBytes(tree_, text.size() + 3);
  if (slot < 0) return NoMemory();
  // Taken after the pool bytes are allocated, and nothing allocates while the reference is in use.
  ParseNode& node = tree_.node(*out);
  node.valueType = type;
  node.isNull = 0;
  node.value.number = literal.value;
  char* canonical = tree_.Bytes(slot);
  if (type == values::TYPE_DOUBLE) {
    node.sqlType = 8;
    node.precision = 15;
    node.scale = -1;
  } else if (type == values::TYPE_INTEGER) {
    node.sqlType = 4;
    node.precision = 10;
    node.scale = 0;
  } else {
    uint32_t digits = 0;
    // For 12.50 this gives a precision of 4, and the literal brings a scale of 2.
    for (char c : text) digits += (c >= '0' && c <= '9') ? 1 : 0;
    CanonicalDecimal(text, values::DecimalSeparator(), canonical);
    node.sqlType = 3;
    node.precision = digits;
    node.scale = literal.scale;
  }
  // Integers and doubles keep the text as the lexer left it; only decimals are brought to the
  // canonical form.
  if (type != values::TYPE_NUMERIC) std::memcpy(canonical, text.data(), text.size());
  At<NumericNode>(*out).number = literal.value;
  At<NumericNode>(*out).text = slot;
  return 0;
}

MessageId Parser::EscapeLiteral(NodeIndex* out) {
  // Reads the whole clause as one element, braces or dashes included, and moves past it. The
  // converters get that complete text.
  MessageId rc = ScanEscapeClause(error_, in_, token_);
  // Whatever went wrong is turned into a recoverable failure, because the clause may still be a
  // function call, which ScalarEscape reads token by token.
  if (rc != 0) return Fail(ERR_EXPECTEDOTHER, "<simpleterm>", token_.offset);
  const char* text = token_.text;
  const ptrdiff_t length = token_.length;
  values::Date date;
  values::Time time;
  values::Timestamp timestamp;
  // The three readings are tried in the order date, time, timestamp, and each later one only if
  // the earlier ones failed. A skipped reading counts as 0, so the branches below have to test in
  // the same order.
  const MessageId asDate = values::CharToDate(text, length, &date);
  const MessageId asTime = asDate == 0 ? asDate : values::CharToTime(text, length, &time);
  const MessageId asTimestamp =
      asDate == 0 || asTime == 0 ? 0 : values::CharToTimestamp(text, length, &timestamp);
  if (asDate == 0) {
    if ((rc = New(NODE_TYPE_DATE, out)) != 0) return rc;
    At<DateNode>(*out).date = date;
  } else if (asTime == 0) {
    if ((rc = New(NODE_TYPE_TIME, out)) != 0) return rc;
    At<TimeNode>(*out).time = time;
  } else if (asTimestamp == 0) {
    if ((rc = New(NODE_TYPE_TIMESTAMP, out)) != 0) return rc;
    At<TimestampNode>(*out).timestamp = timestamp;
  } else if (asDate == ERR_INVALIDDATETIME || asTime == ERR_INVALIDDATETIME ||
             asTimestamp == ERR_INVALIDDATETIME) {
    // The shape of a date, time or timestamp, but no such day or time: no
    // other reading of the text does better.
    return Fatal(ERR_INVALIDDATETIME, token_.view(), token_.offset);
  } else {
    // Some other clause, a function escape for instance. Primary rewinds and reaches ScalarEscape.
    return Fail(ERR_BADESCAPE, token_.view(), token_.offset);
  }
  return 0;
}

// Reads COUNT, AVG, MAX, MIN or SUM with its operand. Anything else fails in a way that lets
// Primary try the next alternative.
MessageId Parser::Aggregate(NodeIndex* out) {
  MessageId rc = Word("COUNT, AVG, MAX, MIN, or SUM");
  if (rc != 0) return rc;
  static constexpr struct {
    const char* name;
    uint16_t code;
  } kAggregates[] = {
      {"COUNT", AGG_COUNT}, {"AVG", AGG_AVG}, {"MAX", AGG_MAX}, {"MIN", AGG_MIN}, {"SUM", AGG_SUM}};
  uint16_t code = 0;
  // Only the keyword counts: a column whose name is written "COUNT" in double quotes is an
  // identifier and does not get this far.
  if (token_.kind == TOKEN_KEYWORD) {
    for (const auto& a : kAggregates) {
      if (IsKeyword(a.name)) code = a.code;
    }
  }
  if (code == 0) return Fail(ERR_EXPECTEDOTHER, "COUNT, AVG, MAX, MIN, or SUM", token_.offset);
  if ((rc = Symbol("(")) != 0) return rc;
  NodeIndex operand = kNoNode;
  bool distinct = false;
  // The star is tried for COUNT alone. For COUNT(*) the operand stays kNoNode, and SUM(*) goes on
  // to Expression, which refuses the star.
  if (code == AGG_COUNT && AcceptSymbol("*", &rc)) {
    // COUNT(*)
  } else if (rc == 0) {
    // [DISTINCT | ALL] x
    distinct = AcceptKeyword("DISTINCT", &rc);
    if (!distinct && rc == 0) AcceptKeyword("ALL", &rc);
    if (rc == 0) rc = Expression(&operand);
  }
  if (rc != 0 || (rc = Symbol(")")) != 0) return rc;
  if ((rc = New(NODE_TYPE_AGGREGATE, out)) != 0) return rc;
  At<AggregateNode>(*out).aggregate = code;
  At<AggregateNode>(*out).operand = operand;
  At<AggregateNode>(*out).distinct = distinct ? 1 : 0;
  return 0;
}

// Reads a function call in either escape form, the braces or the long one. Two words follow the
// brace: the first is required but not compared, the second is the function's name.
MessageId Parser::ScalarEscape(NodeIndex* out) {
  MessageId rc = Symbol(nullptr);
  if (rc != 0) return rc;
  bool brace = IsSymbol("{");
  if (!brace) {
    if (!IsSymbol("--")) return Fail(ERR_EXPECTEDOTHER, "{", token_.offset);
    if ((rc = LongEscapeOpening()) != 0) return rc;
  } else if ((rc = Word(nullptr)) != 0) {
    return rc;
  }
  if ((rc = Word(nullptr)) != 0) return rc;
  PoolOffset name = kNoString;
  if ((rc = ToPool(&name)) != 0) return rc;
  std::string_view function = token_.view();
  // Chosen before the next token is read, since `function` looks into the shared token that the
  // name came from.
  const char* separator = EqualsNoCase(function, "POSITION")  ? "IN"
                          : EqualsNoCase(function, "EXTRACT") ? "FROM"
                                                              : ",";
  if ((rc = Symbol("(")) != 0) return rc;
  NodeIndex args = kNoNode;
  // Empty parentheses are allowed and leave the argument list empty.
  if (!AcceptSymbol(")", &rc)) {
    if (rc != 0 || (rc = ValueList(&args, separator)) != 0 || (rc = Symbol(")")) != 0) return rc;
  }
  if (brace) {
    if ((rc = Symbol("}")) != 0) return rc;
  } else if ((rc = Symbol("*")) != 0 || (rc = Symbol(")")) != 0 || (rc = Symbol("--")) != 0) {
    return rc;
  }
  if ((rc = New(NODE_TYPE_SCALAR, out)) != 0) return rc;
  At<ScalarNode>(*out).functionName = name;
  At<ScalarNode>(*out).args = args;
  return 0;
}

// ---------------------------------------------------------------------------
// The SQL-92 forms: CASE, CAST, the functions by name without the escape
// (with the keyword arguments of SUBSTRING, TRIM, POSITION and EXTRACT),
// CURRENT_DATE and its kin, and DATE / TIME / TIMESTAMP literals. Each is
// built from the nodes the escapes build (SCALAR, DATE, TIME, TIMESTAMP),
// so analysis and evaluation see nothing new but CASE, COALESCE and NULLIF.

MessageId Parser::Item(NodeIndex expr, NodeIndex* head, NodeIndex* tail) {
  // Wraps an expression in a VALUES node and adds it to an argument list. The productions below
  // use it to build the same lists ValueList reads from the text.
  NodeIndex item = kNoNode;
  MessageId rc = New(NODE_TYPE_VALUES, &item);
  if (rc != 0) return rc;
  At<ValuesNode>(item).expr = expr;
  Append<ValuesNode>(head, tail, item);
  return 0;
}

MessageId Parser::Scalar(const char* name, NodeIndex args, NodeIndex* out) {
  // Makes a call node by name from a finished argument list, which is kNoNode when there are no
  // arguments.
  MessageId rc = New(NODE_TYPE_SCALAR, out);
  if (rc != 0) return rc;
  PoolOffset text = AddPoolString(tree_, name);
  if (text < 0) return NoMemory();
  At<ScalarNode>(*out).functionName = text;
  At<ScalarNode>(*out).args = args;
  return 0;
}

// Makes the node NumberTerm would make for the same small integer, for values the statement does
// not spell out: the count of SUBSTRING, the ends of TRIM, the condition of an enclosed CROSS
// JOIN.
MessageId Parser::IntegerLiteral(uint32_t value, NodeIndex* out) {
  MessageId rc = New(NODE_TYPE_NUMERIC, out);
  if (rc != 0) return rc;
  ParseNode& node = tree_.node(*out);
  node.valueType = values::TYPE_INTEGER;
  node.sqlType = 4;
  node.precision = 10;
  node.scale = 0;
  node.isNull = 0;
  node.value.number = value;
  At<NumericNode>(*out).number = value;
  PoolOffset text = AddPoolString(tree_, std::to_string(value));
  if (text < 0) return NoMemory();
  At<NumericNode>(*out).text = text;
  return 0;
}

// Recognises the forms that start with a word. Each failure before a form is certain is
// recoverable, so a column called DATE or CASE can still be read by ColumnRef.
MessageId Parser::SqlForm(NodeIndex* out) {
  MessageId rc = Next();
  if (rc != 0) return rc;
  const size_t at = token_.offset;
  // Keywords that also name functions.
  const bool keywordName = token_.kind == TOKEN_KEYWORD &&
                           (IsKeyword("LEFT") || IsKeyword("INSERT") || IsKeyword("USER"));
  if (token_.kind != TOKEN_IDENTIFIER && !keywordName) {
    return Fail(ERR_EXPECTEDOTHER, "<identifier>", at);
  }
  // A quoted name is a name, never one of these words.
  if (token_.kind == TOKEN_IDENTIFIER && in_.text[at] == '"') {
    return Fail(ERR_EXPECTEDOTHER, "<identifier>", at);
  }
  // A copy, because the Peek calls that follow overwrite the token.
  const std::string word(token_.view());
  auto is = [&](const char* name) { return EqualsNoCase(word, name); };
  if (is("DATE") || is("TIME") || is("TIMESTAMP")) {
    if ((rc = Peek()) != 0) return rc;
    if (token_.kind == TOKEN_STRING) return TypedLiteral(word, out);
    // DATE without a string after it is taken for a name by a later alternative.
    return Fail(ERR_EXPECTEDOTHER, "<string>", in_.offset);
  }
  // Tested before the parenthesis, since a CASE may be followed by "(" without being a call.
  if (is("CASE")) return Case(out);
  if ((rc = Peek()) != 0) return rc;
  const bool call = IsSymbol("(");
  if (!call) {
    if (is("CURRENT_DATE") || is("CURRENT_TIME") || is("CURRENT_TIMESTAMP")) {
      // With parentheses the same word goes on below and is read as a call without arguments.
      return Scalar(word.c_str(), kNoNode, out);
    }
    // This is also how USER alone gets from here to SimpleTerm, which makes a USER node of it.
    return Fail(ERR_EXPECTEDOTHER, "(", in_.offset);
  }
  Next();
  // These three have keywords among their arguments and read everything up to their closing
  // parenthesis themselves.
  if (is("CAST")) return Cast(out);
  if (is("TRIM")) return Trim(out);
  if (is("SUBSTRING") || is("SUBSTR")) return Substring(out);
  const char* separator = is("POSITION") ? "IN" : is("EXTRACT") ? "FROM" : ",";
  NodeIndex args = kNoNode;
  if (!AcceptSymbol(")", &rc)) {
    if (rc != 0 || (rc = ValueList(&args, separator)) != 0 || (rc = Symbol(")")) != 0) return rc;
  }
  // The SQL-92 names of the functions the escape calls otherwise.
  const char* name = is("UPPER")   ? "UCASE"
                     : is("LOWER") ? "LCASE"
                     : is("CEIL")  ? "CEILING"
                                   : word.c_str();
  // Whether such a function exists is not asked here; any bare name before a parenthesis gives a
  // call node. The names of aggregates are keywords and were turned away above.
  return Scalar(name, args, out);
}

// After DATE, TIME or TIMESTAMP: the literal's text, in the forms of the
// ODBC escapes.
MessageId Parser::TypedLiteral(std::string_view kind, NodeIndex* out) {
  // Consumes the string that SqlForm has peeked at. `kind` is a view of SqlForm's own copy of the
  // word, so this scan does not disturb it.
  Next();
  const std::string text(token_.view());
  const auto length = static_cast<ptrdiff_t>(text.size());
  MessageId rc;
  if (EqualsNoCase(kind, "DATE")) {
    values::Date date;
    if (values::CharToDate(text.c_str(), length, &date) != 0) {
      // Fatal, because the word followed by a string has no other reading, and the message about
      // the date would be lost if a further alternative failed.
      return Fatal(ERR_INVALIDDATETIME, text, token_.offset);
    }
    if ((rc = New(NODE_TYPE_DATE, out)) != 0) return rc;
    At<DateNode>(*out).date = date;
  } else if (EqualsNoCase(kind, "TIME")) {
    values::Time time;
    if (values::CharToTime(text.c_str(), length, &time) != 0) {
      return Fatal(ERR_INVALIDDATETIME, text, token_.offset);
    }
    if ((rc = New(NODE_TYPE_TIME, out)) != 0) return rc;
    At<TimeNode>(*out).time = time;
  } else {
    values::Timestamp timestamp;
    if (values::CharToTimestamp(text.c_str(), length, &timestamp) != 0) {
      return Fatal(ERR_INVALIDDATETIME, text, token_.offset);
    }
    if ((rc = New(NODE_TYPE_TIMESTAMP, out)) != 0) return rc;
    At<TimestampNode>(*out).timestamp = timestamp;
  }
  return 0;
}

// A result of CASE: NULL or an expression.
MessageId Parser::CaseResult(NodeIndex* out) {
  // Allows NULL in the places after THEN and ELSE, where Expression alone would refuse it.
  MessageId rc;
  if (AcceptKeyword("NULL", &rc)) return New(NODE_TYPE_NULL, out);
  if (rc != 0) return rc;
  return Expression(out);
}

// CASE [operand] WHEN .. THEN .. {WHEN .. THEN ..} [ELSE ..] END: a SCALAR
// "CASE" whose arguments are the operand (simple form), the WHEN and THEN
// pairs, then the ELSE result.
MessageId Parser::Case(NodeIndex* out) {
  Nest nest(*this);
  MessageId rc = nest.Deeper();
  if (rc != 0) return rc;
  NodeIndex head = kNoNode, tail = kNoNode;
  bool simple = false;
  // WHEN right after CASE makes the searched form, where each WHEN holds a condition. Anything
  // else is the operand of the simple form, where each WHEN holds an expression.
  if (!AcceptWord("WHEN", &rc)) {
    if (rc != 0) return rc;
    NodeIndex operand = kNoNode;
    if ((rc = Expression(&operand)) != 0 || (rc = Item(operand, &head, &tail)) != 0) return rc;
    if ((rc = ExpectAnyWord("WHEN")) != 0) return rc;
    simple = true;
  }
  // Once a THEN is read this is a CASE (a column called CASE takes no
  // THEN): a failure after it is the statement's, not a reason to read
  // the words as names.
  bool committed = false;
  auto fail = [&](MessageId code) {
    // Makes a failure final only after a THEN was read. Before that, Primary may still rewind and
    // read the word as a column.
    if (committed) fatal_ = true;
    return code;
  };
  do {
    NodeIndex when = kNoNode, then = kNoNode;
    rc = simple ? Expression(&when) : Condition(&when);
    if (rc != 0 || (rc = Item(when, &head, &tail)) != 0) return fail(rc);
    if ((rc = ExpectAnyWord("THEN")) != 0) return fail(rc);
    committed = true;
    if ((rc = CaseResult(&then)) != 0 || (rc = Item(then, &head, &tail)) != 0) return fail(rc);
  } while (AcceptWord("WHEN", &rc));
  if (rc != 0) return fail(rc);
  if (AcceptWord("ELSE", &rc)) {
    NodeIndex otherwise = kNoNode;
    if ((rc = CaseResult(&otherwise)) != 0 || (rc = Item(otherwise, &head, &tail)) != 0) {
      return fail(rc);
    }
  }
  if (rc != 0 || (rc = ExpectAnyWord("END")) != 0) return fail(rc);
  if ((rc = Scalar("CASE", head, out)) != 0) return rc;
  // The argument list does not show the form by itself. CASE x WHEN 1 THEN 'a' END gives x, 1,
  // 'a', and CASE WHEN c THEN 'a' ELSE 'b' END gives c, 'a', 'b': three arguments each. This flag
  // tells them apart.
  At<ScalarNode>(*out).simpleCase = simple ? 1 : 0;
  return 0;
}

// CAST(x AS type [(length [, scale])]) is CONVERT(x, SQL_type) with the
// length written kept.
MessageId Parser::Cast(NodeIndex* out) {
  // Runs after "CAST(" and reads the closing parenthesis too. The length and scale do not become
  // arguments but fields of the call node.
  MessageId rc;
  NodeIndex value = kNoNode;
  if (AcceptKeyword("NULL", &rc)) {
    rc = New(NODE_TYPE_NULL, &value);
  } else if (rc == 0) {
    rc = Expression(&value);
  }
  if (rc != 0 || (rc = Keyword("AS")) != 0 || (rc = Word("<data type>")) != 0) return rc;
  const size_t at = token_.offset;
  // A copy in upper case: the token is about to be overwritten, and the comparisons below and the
  // name built from it need one spelling.
  std::string type(token_.view());
  for (char& c : type) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (type == "DOUBLE") {
    AcceptWord("PRECISION", &rc);
    if (rc != 0) return rc;
  } else if (type == "CHARACTER" || type == "CHAR") {
    // The short and long spellings are brought to one name each, so that the list below holds
    // every type once.
    type = "CHAR";
    if (AcceptWord("VARYING", &rc)) type = "VARCHAR";
    if (rc != 0) return rc;
  } else if (type == "INT") {
    type = "INTEGER";
  } else if (type == "DEC") {
    type = "DECIMAL";
  }
  static constexpr const char* kTypes[] = {
      "BIT",       "TINYINT",       "SMALLINT", "INTEGER", "BIGINT",   "DECIMAL",     "NUMERIC",
      "REAL",      "FLOAT",         "DOUBLE",   "CHAR",    "VARCHAR",  "LONGVARCHAR", "BINARY",
      "VARBINARY", "LONGVARBINARY", "DATE",     "TIME",    "TIMESTAMP"};
  bool known = false;
  for (const char* t : kTypes) known = known || type == t;
  // An unknown type has no other reading and ends the parse.
  if (!known) return Fatal(ERR_EXPECTEDOTHER, "<data type>", at);
  uint32_t length = 0;
  // -1 says that no scale was written, which 0 could not say.
  int16_t scale = -1;
  if (AcceptSymbol("(", &rc)) {
    if ((rc = Unsigned(&length)) != 0) return rc;
    if (AcceptSymbol(",", &rc)) {
      uint32_t digits = 0;
      if ((rc = Unsigned(&digits)) != 0) return rc;
      // Cut to the largest value the field can hold, so that a large number cannot turn negative.
      scale = static_cast<int16_t>(std::min<uint32_t>(digits, 0x7fff));
    }
    if (rc != 0 || (rc = Symbol(")")) != 0) return rc;
  }
  if (rc != 0 || (rc = Symbol(")")) != 0) return rc;
  NodeIndex target = kNoNode, head = kNoNode, tail = kNoNode;
  // The type is passed as a column node named, for example, SQL_VARCHAR, which is what the
  // argument of a written CONVERT(x, SQL_VARCHAR) parses to. CAST(a AS CHAR VARYING(20)) thus
  // gives CONVERT(a, SQL_VARCHAR) with castLength 20 and castScale -1.
  if ((rc = New(NODE_TYPE_COLUMN, &target)) != 0) return rc;
  PoolOffset name = AddPoolString(tree_, "SQL_" + type);
  if (name < 0) return NoMemory();
  At<ColumnNode>(target).columnName = name;
  if ((rc = Item(value, &head, &tail)) != 0 || (rc = Item(target, &head, &tail)) != 0) return rc;
  if ((rc = Scalar("CONVERT", head, out)) != 0) return rc;
  At<ScalarNode>(*out).castLength = length;
  At<ScalarNode>(*out).castScale = scale;
  return 0;
}

// TRIM([[BOTH | LEADING | TRAILING] [' '] FROM] x): blanks off one end or
// both, as LTRIM and RTRIM take them.
MessageId Parser::Trim(NodeIndex* out) {
  // Runs after "TRIM(" and reads the closing parenthesis too. Without a word for the side, both
  // ends are trimmed.
  MessageId rc = 0;
  bool leading = true, trailing = true, sideNamed = false, from = false;
  if (AcceptWord("LEADING", &rc)) {
    trailing = false;
    sideNamed = true;
  } else if (rc == 0 && AcceptWord("TRAILING", &rc)) {
    leading = false;
    sideNamed = true;
  } else if (rc == 0 && AcceptWord("BOTH", &rc)) {
    sideNamed = true;
  }
  if (rc != 0 || (rc = Peek()) != 0) return rc;
  // The character trimmed, a blank when none is written.
  NodeIndex character = kNoNode;
  if (token_.kind == TOKEN_STRING) {
    // A string here is either the character to trim or the start of the value itself: TRIM('x'
    // FROM a) or TRIM('abc'). Only the FROM after it decides, so the place is marked first.
    const Mark beforeString = Save();
    Next();
    const std::string text(token_.view());
    const size_t at = token_.offset;
    if (AcceptKeyword("FROM", &rc)) {
      // A written blank is the same as none and takes the way of LTRIM and RTRIM. Any other text
      // has to be exactly one byte long.
      if (text != " ") {
        if (text.size() != 1) return Fatal(ERR_BADSCALARARG, "TRIM", at);
        if ((rc = New(NODE_TYPE_STRING, &character)) != 0) return rc;
        const PoolOffset pooled = AddPoolString(tree_, text);
        if (pooled < 0) return NoMemory();
        At<StringNode>(character).text = pooled;
      }
      from = true;
    } else if (rc != 0) {
      return rc;
    } else {
      // No FROM followed, so the string is given back and read again as part of the value.
      Restore(beforeString);
    }
  }
  // After a side FROM is required, and it has been read already if a character stood before it.
  if (sideNamed && !from && (rc = Keyword("FROM")) != 0) return rc;
  NodeIndex value = kNoNode;
  if ((rc = Expression(&value)) != 0 || (rc = Symbol(")")) != 0) return rc;
  if (character != kNoNode) {
    // Another character than the blank: TRIM(text, character, ends).
    NodeIndex mode = kNoNode, head = kNoNode, tail = kNoNode;
    // The ends are coded as 1 for leading plus 2 for trailing: LEADING is 1, TRAILING 2, and both
    // 3.
    if ((rc = IntegerLiteral((leading ? 1u : 0u) | (trailing ? 2u : 0u), &mode)) != 0 ||
        (rc = Item(value, &head, &tail)) != 0 || (rc = Item(character, &head, &tail)) != 0 ||
        (rc = Item(mode, &head, &tail)) != 0) {
      return rc;
    }
    return Scalar("TRIM", head, out);
  }
  for (const char* name : {"RTRIM", "LTRIM"}) {
    if ((name[0] == 'R' && !trailing) || (name[0] == 'L' && !leading)) continue;
    NodeIndex head = kNoNode, tail = kNoNode;
    // The value is wrapped step by step: for both ends it becomes RTRIM(x) and then
    // LTRIM(RTRIM(x)), while LEADING skips the first step and gives LTRIM(x).
    if ((rc = Item(value, &head, &tail)) != 0 || (rc = Scalar(name, head, &value)) != 0) return rc;
  }
  *out = value;
  return 0;
}

// SUBSTRING(x FROM a [FOR b]), or with commas as the escape writes it.
MessageId Parser::Substring(NodeIndex* out) {
  MessageId rc;
  // Runs after the opening parenthesis. The separator after the text decides the form, and the
  // second one has to match it: FROM goes with FOR, a comma with a comma.
  NodeIndex text = kNoNode, start = kNoNode, count = kNoNode;
  if ((rc = Expression(&text)) != 0) return rc;
  const bool keywords = AcceptKeyword("FROM", &rc);
  if (rc != 0) return rc;
  if (!keywords && (rc = Symbol(",")) != 0) return rc;
  if ((rc = Expression(&start)) != 0) return rc;
  const bool more = keywords ? AcceptWord("FOR", &rc) : AcceptSymbol(",", &rc);
  if (rc != 0) return rc;
  if (more) {
    // Without a count the call gets kMaxElement in its place, the lexer's bound for one element,
    // so the node always has three arguments.
    if ((rc = Expression(&count)) != 0) return rc;
  } else if ((rc = IntegerLiteral(static_cast<uint32_t>(kMaxElement), &count)) != 0) {
    return rc;
  }
  if ((rc = Symbol(")")) != 0) return rc;
  NodeIndex head = kNoNode, tail = kNoNode;
  if ((rc = Item(text, &head, &tail)) != 0 || (rc = Item(start, &head, &tail)) != 0 ||
      (rc = Item(count, &head, &tail)) != 0) {
    return rc;
  }
  return Scalar("SUBSTRING", head, out);
}

}  // namespace

MessageId ParseStatement(ErrorContext& error, void* isam, const char* text, size_t length,
                         std::unique_ptr<ParseTree>* out) {
  // The result is emptied first and set only at the very end, so after any failure the caller
  // holds no tree. The tree built so far is released on return.
  out->reset();
  // Removes the record of an earlier statement, so that nothing of it can be mistaken for a
  // failure of this one.
  error.Clear();
  // The token buffer is reused by every statement parsed on this thread:
  // parsing is never re-entered, and a point query then costs no 64 KB
  // allocation.
  thread_local std::unique_ptr<Token> token;
  if (token == nullptr) {
    // An allocation that fails gives a null pointer here and not an exception, and is reported by
    // its message id. The next statement on the thread then tries again.
    token.reset(new (std::nothrow) Token);
    if (token == nullptr) return error.Fail(ISAM_ALLOCTEMP_MEM, {}, 0);
  }
  std::unique_ptr<ParseTree> tree = NewParseTree(isam);
  if (tree == nullptr) return error.Fail(ERR_MEMALLOCFAIL, {}, 0);
  // A null text is treated as an empty one, whatever length was passed, and Statement then reports
  // an unexpected end.
  if (text == nullptr) length = 0;
  // The tree gets its own copy of the statement's text, so it does not depend on the caller's
  // buffer later. The parser itself still reads the caller's text, which has to stay in place
  // until this function returns.
  PoolOffset copy = AddPoolString(*tree, {text != nullptr ? text : "", length});
  if (copy < 0) return error.Fail(ERR_MEMALLOCFAIL, {}, 0);
  tree->root().sqlText = copy;
  Parser parser(error, text != nullptr ? text : "", length, *token, *tree);
  NodeIndex statement = kNoNode;
  MessageId rc = parser.Statement(&statement);
  if (rc != 0) return rc;
  // Linked into the root only after the whole text was accepted.
  tree->root().statement = statement;
  *out = std::move(tree);
  return 0;
}

}  // namespace sql
