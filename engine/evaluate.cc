// Evaluation of checked expression trees in place: each node's result goes
// into its own null flag and value cell, or into the pool buffer typing
// reserved for it.
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"

namespace engine {

// Computes an expression for the current row by recursion: Eval checks validity and depth,
// EvalNode picks a handler by node type, and the handler evaluates the children it needs before
// combining their cells. Columns, arithmetic and functions first look for a value already held by
// the SELECT's carried or distinct records. A truncation warning is remembered while work goes on;
// other nonzero codes stop it. Compare reads cells as they stand, so both sides must have been
// evaluated and found not NULL. Evaluators are short-lived; what lasts between calls, such as this
// cache of sorted IN lists keyed by comparison node, hangs on the EvalContext.
struct InLists {
  struct List {
    // False when the values have no common order. The entry is kept all the same, with no items,
    // so later rows go straight to the item by item search.
    bool sortable = false;
    // Value nodes in rising order, without duplicates or NULLs. The search reads the values left
    // in these nodes and does not evaluate them again, so nothing may change them while the entry
    // is in use.
    std::vector<sql::NodeIndex> items;
  };
  // Callers hold pointers to the entries. That works because an unordered_map keeps its elements
  // in place when it grows.
  std::unordered_map<sql::NodeIndex, List> lists;
};

namespace {

using namespace resources;
using sql::NodeIndex;
using sql::ParseNode;
using sql::ParseTree;

using resources::ERR_CONCATOVERFLOW;
using resources::ERR_NOTSUPPORTED;
using resources::ERR_SUBQUERYROWS;

// Deeper trees than this are refused rather than risking the stack.
constexpr int kMaxDepth = 400;
// IN lists at least this long are searched in their sorted copy.
constexpr size_t kSortedInList = 8;
// The most bytes of text or binary data given to a column or parameter, not counting the
// terminator or the binary count.
constexpr size_t kMaxText = 65536;

// A window on the tree's pool, which owns the bytes: reallocating the pool leaves it dangling.
// Capacity includes the terminator of a text or the four-byte count of a binary value; null data
// with capacity 0 means there is no buffer.
struct Buffer {
  char* data = nullptr;
  size_t capacity = 0;
};

// The pool buffer of a node and its size as typing reserves it, never
// beyond the end of the pool.
Buffer PoolBuffer(ParseTree& tree, sql::PoolOffset offset, size_t wanted) {
  // An offset outside the pool gives the empty buffer, which callers must test for before writing.
  if (offset < 0 || static_cast<size_t>(offset) >= tree.pool.size()) return {};
  // With a pool of 100 bytes, offset 90 and 20 bytes wanted, the capacity is 10.
  const size_t room = tree.pool.size() - static_cast<size_t>(offset);
  return Buffer{tree.pool.data() + offset, wanted < room ? wanted : room};
}

// A precision of 100,000 gives 65,536; one of 20 stays 20.
size_t Capped(uint32_t precision) { return precision < kMaxText ? precision : kMaxText; }

// The buffer a node's CHAR, NUMERIC or BINARY value lives in.
Buffer ValueBuffer(ParseTree& tree, const ParseNode& n) {
  const values::ValueType t = n.valueType;
  // Room beyond the precision: a decimal needs a sign, a point and a terminator, so precision 5
  // with scale 2 takes "-123.45" and its end, 8 bytes. Binary needs its four-byte count, text its
  // terminator.
  const size_t text = t == values::TYPE_NUMERIC  ? size_t{n.precision} + 3
                      : t == values::TYPE_BINARY ? size_t{n.precision} + 4
                                                 : size_t{n.precision} + 1;
  if (auto* c = n.As<sql::ColumnNode>()) {
    // ColumnTextRoom reports the same cap to other code, so the two must change together. A
    // decimal column is not capped.
    const size_t size = t == values::TYPE_CHAR     ? Capped(n.precision) + 1
                        : t == values::TYPE_BINARY ? Capped(n.precision) + 4
                                                   : text;
    return PoolBuffer(tree, c->valueBuffer, size);
  }
  if (auto* a = n.As<sql::AlgebraicNode>()) return PoolBuffer(tree, a->valueBuffer, text);
  if (auto* s = n.As<sql::ScalarNode>()) return PoolBuffer(tree, s->valueBuffer, text);
  if (auto* p = n.As<sql::ParameterNode>()) {
    // A text or binary parameter asks for the full cap whatever its precision, which is what lets
    // Parameter copy in up to 65,536 bytes.
    const size_t size = t == values::TYPE_NUMERIC  ? text
                        : t == values::TYPE_BINARY ? kMaxText + 4
                                                   : kMaxText + 1;
    return PoolBuffer(tree, p->valueBuffer, size);
  }
  if (auto* g = n.As<sql::AggregateNode>()) {
    // A decimal aggregate is sized by its sort field, not its precision: ReadSorted copies at most
    // that many characters and the extra byte takes the terminator. A negative length counts as 0.
    size_t size = text;
    if (t == values::TYPE_NUMERIC)
      size = static_cast<size_t>(g->keyLength > 0 ? g->keyLength : 0) + 1;
    return PoolBuffer(tree, g->accumulator, size);
  }
  // A literal's length is not looked up: the whole pool is asked for, PoolBuffer cuts that to what
  // is left after the offset, and the terminator ends the text.
  if (auto* s = n.As<sql::StringNode>()) return PoolBuffer(tree, s->text, tree.pool.size());
  if (auto* m = n.As<sql::NumericNode>()) return PoolBuffer(tree, m->text, tree.pool.size());
  return {};
}

// Where a function's result for node `n` goes: its type, its null mark and
// value, and its value buffer.
ScalarResult ResultFor(ParseTree& tree, ParseNode& n) {
  const Buffer b = ValueBuffer(tree, n);
  ScalarResult result;
  result.type = n.valueType;
  result.sqlType = n.sqlType;
  result.precision = n.precision;
  result.scale = n.scale;
  // These point into the node itself, so the function writes its result in place. The result is
  // usable only while the node stays where it is in memory.
  result.isNull = &n.isNull;
  result.value = &n.value;
  result.buffer = b.data;
  result.capacity = b.capacity;
  return result;
}

// The scan stops at the capacity, so text with no terminator ends at the buffer's edge and never
// runs into memory beyond it.
std::string_view TerminatedText(const Buffer& b) {
  if (b.data == nullptr) return {};
  return std::string_view(b.data, ::strnlen(b.data, b.capacity));
}

// Clears both the cell and the buffer, so a node that turns NULL does not keep showing the text or
// number of an earlier row.
void EmptyValue(ParseTree& tree, ParseNode& n) {
  n.value = sql::Value();
  Buffer b = ValueBuffer(tree, n);
  // The buffer of a string or numeric literal is the literal's own text. EvalNode does not write
  // it again, so emptying it would lose the literal for every later row.
  if (b.data == nullptr || n.nodeType == sql::NODE_TYPE_STRING ||
      n.nodeType == sql::NODE_TYPE_NUMERIC)
    return;
  if (n.valueType == values::TYPE_BINARY) {
    // A binary value is empty when its leading four-byte count is 0; the bytes after it then no
    // longer matter.
    if (b.capacity >= 4) std::memset(b.data, 0, 4);
  } else if (b.capacity > 0) {
    b.data[0] = '\0';
  }
}

// For nodes that carry values. Truth results use SetUnknown, which leaves the pool alone.
void SetNull(ParseTree& tree, ParseNode& n) {
  n.isNull = 1;
  EmptyValue(tree, n);
}

// Touches only the flag and the number, so the target may be a node of the tree or a loose probe
// on the stack.
void SetTruth(ParseNode& n, bool value) {
  n.isNull = 0;
  n.value.number = value ? 1.0 : 0.0;
}

// UNKNOWN is the null flag; the number is set to 0 as well, so code that reads only the number for
// 1.0 does not take it for TRUE.
void SetUnknown(ParseNode& n) {
  n.isNull = 1;
  n.value.number = 0.0;
}

// Keeps the first warning while work goes on.
struct Outcome {
  // 0 when nothing was truncated. Handlers return it at the end of a successful evaluation, which
  // passes the warning up through each level.
  MessageId warning = 0;
  // True when `rc` is an error to return at once.
  bool Fails(MessageId rc) {
    // Truncation is the one nonzero code that does not stop the work: the shortened value is used
    // and the code is kept for later.
    if (rc == ERR_DATATRUNCATED) {
      warning = rc;
      return false;
    }
    return rc != 0;
  }
};

// The argument of a scalar function's failure: for a date or time that does
// not exist, the text that names it (a short prefix of it), else the
// function's name.
std::string FailureArgument(MessageId rc, const char* function, const Datum* args, int count) {
  // Only the error for a date or time that does not exist is worth quoting a text for.
  if (rc != ERR_INVALIDDATETIME) return function;
  for (int i = 0; i < count; ++i) {
    const Datum& a = args[i];
    // Numbers and NULLs cannot be the badly written date, so the search passes over them.
    if (a.isNull || a.type != values::TYPE_CHAR || a.text == nullptr) continue;
    const auto n = static_cast<ptrdiff_t>(a.length);
    values::Date d;
    values::Time t;
    values::Timestamp ts;
    const MessageId asDate = values::CharToDate(a.text, n, &d);
    const MessageId asTime = values::CharToTime(a.text, n, &t);
    const MessageId asStamp = values::CharToTimestamp(a.text, n, &ts);
    // A text that reads as a date, a time or a timestamp is not the one at fault; look at the next
    // argument.
    if (asDate == 0 || asTime == 0 || asStamp == 0) continue;
    // None of the three readings found an impossible date or time, so the text failed for another
    // reason and is not quoted.
    if (asDate != ERR_INVALIDDATETIME && asTime != ERR_INVALIDDATETIME &&
        asStamp != ERR_INVALIDDATETIME)
      continue;
    // A text of 50 characters is shown as its first 40 and three dots; one of exactly 40 is shown
    // whole.
    constexpr size_t kShown = 40;
    std::string text(a.text, std::min(a.length, kShown));
    if (a.length > kShown) text += "...";
    return text;
  }
  return function;
}

// Holds nothing but references and the recursion depth, so it is cheap to build for each call. The
// context and its tree must outlive it.
class Evaluator {
 public:
  explicit Evaluator(EvalContext& c) : ctx(c), tree(*c.tree) {}

  MessageId Eval(NodeIndex index);
  MessageId Compare(ParseNode& result, NodeIndex left, sql::Operator op, NodeIndex right,
                    char escape = 0);
  MessageId ReadSorted(NodeIndex select, NodeIndex node, int32_t offset, int32_t length);
  MessageId SortedList(NodeIndex comparison, const InLists::List** out);

 private:
  EvalContext& ctx;
  ParseTree& tree;
  // Counts the Eval calls now open. It starts at 0 in each Evaluator, so nesting is measured from
  // the node the caller asked for.
  int depth = 0;

  MessageId EvalNode(NodeIndex index);
  MessageId Column(NodeIndex index);
  MessageId Parameter(ParseNode& n);
  MessageId Algebraic(NodeIndex index);
  MessageId Compute(ParseNode& r, NodeIndex left, sql::Operator op, NodeIndex right);
  MessageId Scalar(NodeIndex index);
  MessageId Choice(NodeIndex index, sql::FunctionId id);
  MessageId Boolean(NodeIndex index);
  MessageId Comparison(NodeIndex index);
  MessageId Subquery(NodeIndex index);
  MessageId InList(NodeIndex index);
  // The SELECT's current result is made of DISTINCT records.
  bool DistinctResult(NodeIndex select) const {
    const QueryResult* r = ctx.state != nullptr ? ctx.state->ResultOf(select) : nullptr;
    return r != nullptr && r->distinct;
  }
  bool DistinctRead(NodeIndex context, int32_t offset, int32_t length, NodeIndex index,
                    MessageId* rc);
  // A value the SELECT's sorted records carry (QueryResult::carried): read
  // from the current record, true; false for one they do not carry.
  bool CarriedRead(NodeIndex context, NodeIndex index, MessageId* rc);
};

// The single way into a node. Handlers come back here for their children, so an invalid index or a
// too deep tree is caught at every level: 400 nested calls pass and the next one is refused.
MessageId Evaluator::Eval(NodeIndex index) {
  if (!tree.Valid(index)) return ERR_INTERNAL;
  if (depth >= kMaxDepth) return ERR_INTERNAL;
  ++depth;
  // The code is held back so that the depth drops again on failure as well as on success.
  const MessageId rc = EvalNode(index);
  --depth;
  return rc;
}

// Literals are settled here and other nodes go to their handler. A node type with no case, such as
// a list of values, is an error, so callers must walk lists themselves.
MessageId Evaluator::EvalNode(NodeIndex index) {
  ParseNode& n = tree.node(index);
  switch (n.nodeType) {
    case sql::NODE_TYPE_STRING:
      // The text already sits in the pool, where NodeText finds it; only the flag needs setting.
      n.isNull = 0;
      return 0;
    case sql::NODE_TYPE_NUMERIC: {
      const auto* lit = n.As<sql::NumericNode>();
      if (lit == nullptr) return ERR_INTERNAL;
      // A decimal literal is used as its pool text, while an integer or double literal is copied
      // from its payload into the value cell below.
      if (n.valueType == values::TYPE_NUMERIC) {
        n.isNull = 0;
        return 0;
      }
      if (n.valueType == values::TYPE_INTEGER || n.valueType == values::TYPE_DOUBLE) {
        n.isNull = 0;
        n.value.number = lit->number;
        return 0;
      }
      return ERR_INTERNAL;
    }
    case sql::NODE_TYPE_DATE:
      if (const auto* d = n.As<sql::DateNode>()) n.value.date = d->date;
      n.isNull = 0;
      return 0;
    case sql::NODE_TYPE_TIME:
      if (const auto* t = n.As<sql::TimeNode>()) n.value.time = t->time;
      n.isNull = 0;
      return 0;
    case sql::NODE_TYPE_TIMESTAMP:
      if (const auto* t = n.As<sql::TimestampNode>()) n.value.timestamp = t->timestamp;
      n.isNull = 0;
      return 0;
    case sql::NODE_TYPE_NULL:
      n.isNull = 1;
      n.value = sql::Value();
      return 0;
    case sql::NODE_TYPE_USER:
      // The user name is not copied into the node: NodeText takes it from the session.
      n.isNull = 0;
      return 0;
    case sql::NODE_TYPE_PARAMETER:
      return Parameter(n);
    case sql::NODE_TYPE_COLUMN:
      return Column(index);
    case sql::NODE_TYPE_ALGEBRAIC:
      return Algebraic(index);
    case sql::NODE_TYPE_SCALAR:
      return Scalar(index);
    case sql::NODE_TYPE_AGGREGATE: {
      const auto* g = n.As<sql::AggregateNode>();
      if (g == nullptr || !tree.Valid(g->context)) return ERR_INTERNAL;
      if (tree.As<sql::SelectNode>(g->context) == nullptr) return ERR_INTERNAL;
      // An aggregate is not computed here but read from the SELECT's record. Distinct records have
      // a layout of their own, hence the second pair of offset and length.
      return DistinctResult(g->context)
                 ? ReadSorted(g->context, index, g->distinctOffset, g->distinctLength)
                 : ReadSorted(g->context, index, g->keyOffset, g->keyLength);
    }
    case sql::NODE_TYPE_BOOLEAN:
      return Boolean(index);
    case sql::NODE_TYPE_COMPARISON:
      return Comparison(index);
    default:
      return ERR_INTERNAL;
  }
}

MessageId Evaluator::Parameter(ParseNode& n) {
  auto* p = n.As<sql::ParameterNode>();
  if (p == nullptr || n.valueType == values::TYPE_UNKNOWN) return ERR_INTERNAL;
  // With no separate data buffer there is nothing to copy: the value is already in the cell or the
  // pool. The null flag is left as it was set.
  if (p->dataCapacity == 0 || p->dataBuffer == nullptr) return 0;
  if (n.valueType != values::TYPE_CHAR && n.valueType != values::TYPE_BINARY) return 0;
  // A value grown beyond the pool buffer is cut to its first 65,536 bytes.
  Buffer b = ValueBuffer(tree, n);
  if (n.valueType == values::TYPE_CHAR) {
    if (b.capacity == 0) return ERR_INTERNAL;
    // One byte is held back for the terminator. A value of 70,000 bytes is cut to 65,536 when the
    // pool has the room, or to less when it has not.
    const size_t take = std::min({kMaxText, b.capacity - 1, p->dataCapacity});
    std::memcpy(b.data, p->dataBuffer.get(), take);
    b.data[take] = '\0';
  } else {
    if (b.capacity < 4 || p->dataCapacity < 4) return ERR_INTERNAL;
    // Both buffers start with a four-byte count. The count is trusted only up to the bytes really
    // present on either side, and the copy gets the reduced count so that NodeText sees just what
    // was copied.
    uint32_t count;
    std::memcpy(&count, p->dataBuffer.get(), 4);
    size_t take = std::min({size_t{count}, kMaxText, b.capacity - 4, p->dataCapacity - 4});
    std::memcpy(b.data + 4, p->dataBuffer.get() + 4, take);
    const uint32_t cut = static_cast<uint32_t>(take);
    std::memcpy(b.data, &cut, 4);
  }
  return 0;
}

// True means the matter is settled and *rc holds the outcome, which may be an error. False leaves
// *rc unset, and the caller must go on to another source.
bool Evaluator::CarriedRead(NodeIndex context, NodeIndex index, MessageId* rc) {
  const QueryResult* r = ctx.state != nullptr ? ctx.state->ResultOf(context) : nullptr;
  if (r == nullptr || !r->carries) return false;
  const QueryResult::Carried* field = nullptr;
  for (const QueryResult::Carried& c : r->carried) {
    if (c.node == index) field = &c;
  }
  if (field == nullptr) return false;
  // The null marker, then the value: a text's length (two bytes) and its
  // characters, a number's double, a date's, time's or timestamp's value.
  char stack[64];
  // Fields of up to 63 bytes, with their marker, fit the stack array; the vector allocates only
  // for longer ones.
  std::vector<char> heap;
  const size_t want = 1 + static_cast<size_t>(field->length);
  const char* at = nullptr;
  // A record still in memory is read in place, with no copy; otherwise the field is fetched from
  // the result's file.
  if (r->memoryRecord != nullptr) {
    at = r->memoryRecord + field->offset - 1;
  } else {
    char* into = stack;
    if (want > sizeof stack) {
      heap.resize(want);
      into = heap.data();
    }
    // The marker is the byte before the value. For row 2 of 100-byte records and offset 11 the
    // read starts at byte 210, where the marker is, and the value begins at 211.
    const off_t where = static_cast<off_t>(r->row) * r->recordLength + field->offset - 1;
    *rc = ERR_SORT;
    // A missing file, no current row or a short read all end as ERR_SORT. True is returned even
    // so, since the field does exist and no other source should be tried.
    if (r->file < 0 || r->row < 0 ||
        ::pread(r->file, into, want, where) != static_cast<ssize_t>(want))
      return true;
    at = into;
  }
  ParseNode& n = tree.node(index);
  *rc = 0;
  if (at[0] == 'N') {
    SetNull(tree, n);
    return true;
  }
  // The fixed-size values below are copied with memcpy because a field may start at any byte, not
  // only at an address aligned for its type.
  const char* value = at + 1;
  switch (n.valueType) {
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      Buffer b = ValueBuffer(tree, n);
      uint16_t size = 0;
      std::memcpy(&size, value, 2);
      // The text and its two-byte length must fit the field: a field of 12 bytes can hold at most
      // 10 characters, and a larger size means a damaged record.
      if (b.capacity == 0 || size_t(size) + 2 > size_t(field->length)) {
        *rc = ERR_SORT;
        return true;
      }
      const size_t len = std::min<size_t>(size, b.capacity - 1);
      std::memcpy(b.data, value + 2, len);
      b.data[len] = '\0';
      break;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      std::memcpy(&n.value.number, value, sizeof(double));
      break;
    case values::TYPE_DATE:
      std::memcpy(&n.value.date, value, sizeof(values::Date));
      break;
    case values::TYPE_TIME:
      std::memcpy(&n.value.time, value, sizeof(values::Time));
      break;
    case values::TYPE_TIMESTAMP:
      std::memcpy(&n.value.timestamp, value, sizeof(values::Timestamp));
      break;
    default:
      *rc = ERR_SORT;
      return true;
  }
  n.isNull = 0;
  return true;
}

// Follows the same convention as CarriedRead: false means the result is not made of distinct
// records and *rc has not been set.
bool Evaluator::DistinctRead(NodeIndex context, int32_t offset, int32_t length, NodeIndex index,
                             MessageId* rc) {
  if (!DistinctResult(context)) return false;
  *rc = ReadSorted(context, index, offset, length);
  return true;
}

// Tries the sources in a fixed order: when the row does not come from stored records, first the
// carried fields, then the distinct record, then the sort record; otherwise the table, through the
// context's callbacks.
MessageId Evaluator::Column(NodeIndex index) {
  ParseNode& n = tree.node(index);
  auto* c = n.As<sql::ColumnNode>();
  if (c == nullptr) return ERR_INTERNAL;
  MessageId rc;
  if (!ReadsStoredRecord(ctx, index)) {
    if (CarriedRead(c->context, index, &rc)) return rc;
    if (DistinctRead(c->context, c->distinctOffset, c->distinctLength, index, &rc)) return rc;
    if (tree.As<sql::SelectNode>(c->context) == nullptr) return ERR_INTERNAL;
    return ReadSorted(c->context, index, c->keyOffset, c->keyLength);
  }
  auto* t = tree.As<sql::TableNode>(c->tableNode);
  TableUse* use = ctx.state != nullptr ? ctx.state->TableOf(c->tableNode) : nullptr;
  // While this use of the table stands on a null row, its columns are NULL and no read is made.
  if (use != nullptr && use->nullRow) {
    SetNull(tree, n);
    return 0;
  }
  // A column not marked permitted gives NULL, not an error.
  if (!c->permitted) {
    SetNull(tree, n);
    return 0;
  }
  if (ctx.readColumn == nullptr || t == nullptr) return ERR_INTERNAL;
  int64_t indicator = 0;
  // The table recorded in the running state goes before the one in the tree; the tree's serves
  // when there is no such state.
  void* table = use != nullptr ? use->table : t->table;
  switch (n.valueType) {
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_DOUBLE, &n.value.number, 8,
                          &indicator);
      break;
    case values::TYPE_DATE:
      // ODBC date and time structures take 6 bytes each and a timestamp 16. The callback writes
      // straight into the value cell, so the cell's types must keep that layout.
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_DATE, &n.value.date, 6,
                          &indicator);
      break;
    case values::TYPE_TIME:
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_TIME, &n.value.time, 6,
                          &indicator);
      break;
    case values::TYPE_TIMESTAMP:
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_TIMESTAMP,
                          &n.value.timestamp, 16, &indicator);
      break;
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      Buffer b = ValueBuffer(tree, n);
      if (b.capacity == 0) return ERR_INTERNAL;
      if (n.valueType == values::TYPE_NUMERIC && ctx.readNumber != nullptr) {
        // A stored number's text straight from its value: what formatting
        // the engine's text of it to the column's precision gives.
        values::Decimal d;
        rc = ctx.readNumber(ctx.readContext, table, c->columnNumber, &d);
        // ERR_NOTSUPPORTED means only that this shortcut is not to be had, and the text read below
        // takes over. Any other error is final.
        if (rc != 0 && rc != ERR_NOTSUPPORTED) return rc;
        // The shortcut is taken only when the stored scale is already the column's and the number
        // fits its precision. All else goes through the text and FormatDecimal.
        if (rc == 0 && d.scale == n.scale &&
            values::DecimalRescale(d, static_cast<int>(n.precision), n.scale, false, &d) == 0) {
          char text[values::kDecimalTextSize];
          // A zero with scale 0 is written as empty text, length 0, so decimal text that is empty
          // has to be read as a number and not as a missing value.
          const size_t k = d.units == 0 && d.scale == 0 ? 0 : values::DecimalToText(d, text);
          if (k < b.capacity) {
            std::memcpy(b.data, text, k);
            b.data[k] = '\0';
            ctx.transactionWork = true;
            n.isNull = 0;
            return 0;
          }
        }
      }
      // Ending the text before the read covers a callback that writes nothing; ending it at the
      // last byte afterwards covers one that fills the buffer.
      b.data[0] = '\0';
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_CHAR, b.data,
                          static_cast<int64_t>(b.capacity), &indicator);
      b.data[b.capacity - 1] = '\0';
      if (rc == 0 && indicator != SQL_NULL_DATA && n.valueType == values::TYPE_NUMERIC) {
        // Source and target are the same buffer, so the number is put in the column's precision
        // and scale in place.
        FormatDecimal(b.data, ::strnlen(b.data, b.capacity), b.data, b.capacity,
                      static_cast<int>(n.precision), n.scale);
        b.data[b.capacity - 1] = '\0';
      }
      break;
    }
    case values::TYPE_BINARY: {
      Buffer b = ValueBuffer(tree, n);
      if (b.capacity < 4) return ERR_INTERNAL;
      rc = ctx.readColumn(ctx.readContext, table, c->columnNumber, SQL_C_BINARY, b.data + 4,
                          static_cast<int64_t>(b.capacity - 4), &indicator);
      // The indicator gives the value's length, which may exceed what was stored. Negative codes
      // such as SQL_NULL_DATA count as 0, and a longer length is cut to the room after the count.
      int64_t count = indicator;
      if (count < 0) count = 0;
      if (count > static_cast<int64_t>(b.capacity - 4))
        count = static_cast<int64_t>(b.capacity - 4);
      const uint32_t stored = static_cast<uint32_t>(count);
      std::memcpy(b.data, &stored, 4);
      break;
    }
    default:
      return ERR_NOTSUPPORTED;
  }
  // A truncated value is kept and marked not NULL like any other, and the warning goes back to the
  // caller at the end.
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  // Set once a read has succeeded, even if the value was NULL. The decimal shortcut above returns
  // early and sets it for itself.
  ctx.transactionWork = true;
  if (indicator == SQL_NULL_DATA) {
    SetNull(tree, n);
  } else {
    n.isNull = 0;
  }
  return rc;
}

// Looks for a stored result first, then evaluates the operands and leaves the arithmetic to
// Compute, which does not look at null flags.
MessageId Evaluator::Algebraic(NodeIndex index) {
  auto* a = tree.As<sql::AlgebraicNode>(index);
  if (a == nullptr) return ERR_INTERNAL;
  MessageId rc;
  if (CarriedRead(a->context, index, &rc)) return rc;
  if (DistinctRead(a->context, a->distinctOffset, a->distinctLength, index, &rc)) return rc;
  const sql::Operator op = a->op;
  const NodeIndex left = a->left, right = a->right;
  Outcome out;
  if (out.Fails(rc = Eval(left))) return rc;
  ParseNode& n = tree.node(index);
  // A NULL left side decides the result, so the right side is not evaluated and an error in it,
  // such as a division by zero, does not come up.
  if (tree.node(left).isNull) {
    SetNull(tree, n);
    return out.warning;
  }
  // Negation has one operand; its right side is neither evaluated nor passed on.
  if (op != sql::OP_NEG) {
    if (out.Fails(rc = Eval(right))) return rc;
    if (tree.node(right).isNull) {
      SetNull(tree, n);
      return out.warning;
    }
  }
  if (n.valueType == values::TYPE_BINARY) return ERR_INTERNAL;
  if (n.valueType == values::TYPE_UNKNOWN) return ERR_NOTSUPPORTED;
  n.isNull = 0;
  if (out.Fails(rc = Compute(n, left, op, op == sql::OP_NEG ? sql::kNoNode : right))) return rc;
  return out.warning;
}

// The whole part of a number used as a day count; other types count 0.
int32_t DayCount(const ParseNode& n, std::string_view text) {
  double v = 0;
  if (n.valueType == values::TYPE_INTEGER || n.valueType == values::TYPE_DOUBLE) {
    v = n.value.number;
  } else if (n.valueType == values::TYPE_NUMERIC) {
    if (DecimalToDouble(text, &v) != 0) v = 0;
  }
  // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The limits that follow must come before the
  // cast, as converting a double beyond the range of int32_t is undefined; they also let Compute
  // negate the count without overflow.
  v = std::trunc(v);
  if (!(v > -4000000.0)) v = -4000000.0;  // beyond every calendar date; NaN too
  if (v > 4000000.0) v = 4000000.0;
  return static_cast<int32_t>(v);
}

// Stores a double result, as text when the node holds a decimal string.
MessageId StoreDouble(ParseTree& tree, ParseNode& r, double v) {
  if (r.valueType == values::TYPE_NUMERIC) {
    Buffer b = ValueBuffer(tree, r);
    // A decimal has no text for infinity or not a number, so such a result is out of range.
    if (b.capacity == 0 || !std::isfinite(v))
      return b.capacity == 0 ? ERR_INTERNAL : ERR_OUTOFRANGE;
    // The largest double has 309 digits before the point, so 400 characters leave room for it
    // written without an exponent.
    char text[400];
    values::DoubleToChar(v, false, text, sizeof text);
    return FormatDecimal(text, std::strlen(text), b.data, b.capacity, static_cast<int>(r.precision),
                         r.scale);
  }
  // An integer result is a whole number, as it is shown and compared:
  // 7 / 2 is 3 everywhere, and 7 / 2 * 2 is 6.
  if (r.valueType == values::TYPE_INTEGER && std::isfinite(v)) v = std::trunc(v);
  r.value.number = v;
  return 0;
}

// Shared by the operand pairs that end in floating point. The type of the result node, not of the
// operands, decides in StoreDouble how the number is kept.
MessageId DoubleArithmetic(ParseTree& tree, ParseNode& r, double x, sql::Operator op, double y) {
  double v;
  switch (op) {
    case sql::OP_NEG:
      v = -x;
      break;
    case sql::OP_PLUS:
      v = x + y;
      break;
    case sql::OP_MINUS:
      v = x - y;
      break;
    case sql::OP_TIMES:
      v = x * y;
      break;
    case sql::OP_DIVIDEDBY:
      // Tested first because floating-point division by zero raises no error: it would give
      // infinity or not a number.
      if (y == 0.0) return ERR_ZERODIVIDE;
      v = x / y;
      break;
    default:
      return ERR_INTERNAL;
  }
  return StoreDouble(tree, r, v);
}

// Chooses the arithmetic by the left type, then the right. Both operands must be evaluated and not
// NULL. A pair of types without a branch is an error, so a new combination needs a branch here.
MessageId Evaluator::Compute(ParseNode& r, NodeIndex leftIndex, sql::Operator op,
                             NodeIndex rightIndex) {
  const ParseNode& l = tree.node(leftIndex);
  const ParseNode* rt = rightIndex == sql::kNoNode ? nullptr : &tree.node(rightIndex);
  const values::ValueType lt = l.valueType;
  const values::ValueType rtType = rt == nullptr ? values::TYPE_UNKNOWN : rt->valueType;
  if (op != sql::OP_NEG && rt == nullptr) return ERR_INTERNAL;
  // Writes decimal text into the result node's own buffer, and so refuses a result that is not
  // typed as a decimal.
  auto decimal = [&](std::string_view a, std::string_view b) -> MessageId {
    if (r.valueType != values::TYPE_NUMERIC) return ERR_INTERNAL;
    Buffer out = ValueBuffer(tree, r);
    if (out.capacity == 0) return ERR_INTERNAL;
    return DecimalArithmetic(op, a, b, out.data, out.capacity, static_cast<int>(r.precision),
                             r.scale);
  };
  switch (lt) {
    case values::TYPE_CHAR: {
      if (op != sql::OP_PLUS || rtType != values::TYPE_CHAR) return ERR_INTERNAL;
      const std::string_view a = NodeText(ctx, leftIndex), b = NodeText(ctx, rightIndex);
      Buffer out = ValueBuffer(tree, r);
      if (r.valueType != values::TYPE_CHAR || out.capacity == 0) return ERR_INTERNAL;
      // Nothing is cut: with precision 5, 'abc' + 'de' just fits and needs 6 bytes with the
      // terminator, while 'abc' + 'def' fails.
      if (a.size() + b.size() > r.precision || a.size() + b.size() > out.capacity - 1)
        return ERR_CONCATOVERFLOW;
      std::memmove(out.data, a.data(), a.size());
      std::memmove(out.data + a.size(), b.data(), b.size());
      out.data[a.size() + b.size()] = '\0';
      return 0;
    }
    case values::TYPE_NUMERIC: {
      const std::string_view a = NodeText(ctx, leftIndex);
      // Negation goes the same way with an empty second operand. The operator must be tested
      // first, because there is then no right node to take text from.
      if (op == sql::OP_NEG || rtType == values::TYPE_NUMERIC)
        return decimal(a, op == sql::OP_NEG ? std::string_view() : NodeText(ctx, rightIndex));
      if (rtType == values::TYPE_INTEGER) {
        char whole[400];
        // An integer beside a decimal is turned into decimal text, so the decimal's digits are not
        // rounded by a trip through a double.
        MessageId rc = DoubleToDecimal(rt->value.number, whole, sizeof whole);
        if (rc != 0) return rc;
        return decimal(a, whole);
      }
      if (rtType == values::TYPE_DOUBLE) {
        double x;
        // A decimal beside a double does become a double: the result is then floating point from
        // the start.
        MessageId rc = DecimalToDouble(a, &x);
        if (rc != 0) return rc;
        return DoubleArithmetic(tree, r, x, op, rt->value.number);
      }
      return ERR_INTERNAL;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE: {
      // The 0.0 only fills the second place; negation ignores it.
      if (op == sql::OP_NEG) return DoubleArithmetic(tree, r, l.value.number, op, 0.0);
      if (rtType == values::TYPE_NUMERIC) {
        const std::string_view b = NodeText(ctx, rightIndex);
        if (lt == values::TYPE_DOUBLE) {
          double y;
          MessageId rc = DecimalToDouble(b, &y);
          if (rc != 0) return rc;
          return DoubleArithmetic(tree, r, l.value.number, op, y);
        }
        char whole[400];
        MessageId rc = DoubleToDecimal(l.value.number, whole, sizeof whole);
        if (rc != 0) return rc;
        return decimal(whole, b);
      }
      if (rtType == values::TYPE_INTEGER || rtType == values::TYPE_DOUBLE)
        return DoubleArithmetic(tree, r, l.value.number, op, rt->value.number);
      if (rtType == values::TYPE_DATE && op == sql::OP_PLUS) {
        if (r.valueType != values::TYPE_DATE) return ERR_INTERNAL;
        // A number plus a date moves the date by the number's whole part, so 1.9 counts as one
        // day. The text is left empty because DayCount reads an integer or double from its cell.
        r.value.date = AddDays(rt->value.date, DayCount(l, {}));
        return 0;
      }
      return ERR_INTERNAL;
    }
    case values::TYPE_DATE: {
      if (op != sql::OP_PLUS && op != sql::OP_MINUS) return ERR_INTERNAL;
      if (rtType == values::TYPE_NUMERIC || rtType == values::TYPE_INTEGER ||
          rtType == values::TYPE_DOUBLE) {
        if (r.valueType != values::TYPE_DATE) return ERR_INTERNAL;
        // Here the number may be a decimal, whose value is in its text; for other types the text
        // is ignored.
        const int32_t days = DayCount(*rt, NodeText(ctx, rightIndex));
        r.value.date = AddDays(l.value.date, op == sql::OP_PLUS ? days : -days);
        return 0;
      }
      if (op == sql::OP_MINUS && rtType == values::TYPE_DATE)
        return StoreDouble(tree, r, DaysBetween(l.value.date, rt->value.date));
      if (op == sql::OP_MINUS && rtType == values::TYPE_TIMESTAMP) return ERR_NOTSUPPORTED;
      return ERR_INTERNAL;
    }
    case values::TYPE_UNKNOWN:
      return ERR_NOTSUPPORTED;
    default:
      return ERR_INTERNAL;
  }
}

// A stored result is used if there is one. CASE, COALESCE and NULLIF then go to Choice, since they
// must not evaluate every argument; other functions get all their arguments evaluated in order.
MessageId Evaluator::Scalar(NodeIndex index) {
  auto* s = tree.As<sql::ScalarNode>(index);
  if (s == nullptr) return ERR_INTERNAL;
  MessageId rc;
  if (CarriedRead(s->context, index, &rc)) return rc;
  if (DistinctRead(s->context, s->distinctOffset, s->distinctLength, index, &rc)) return rc;
  if (s->functionRow >= sql::kFunctionRowCount) return ERR_INTERNAL;
  const char* name = sql::FunctionTable()[s->functionRow].name;
  const sql::FunctionId id = sql::FunctionTable()[s->functionRow].id;
  if (id == sql::FunctionId::kCase || id == sql::FunctionId::kCoalesce ||
      id == sql::FunctionId::kNullif)
    return Choice(index, id);
  Datum args[4];
  int count = 0;
  Outcome out;
  for (NodeIndex item = s->args; item != sql::kNoNode;) {
    const auto* v = tree.As<sql::ValuesNode>(item);
    if (v == nullptr) return ERR_INTERNAL;
    // The array holds four arguments, so a fifth is refused before it is evaluated.
    if (count == 4) {
      ctx.failure = Status(resources::ERR_BADSCALARARG, name);
      return resources::ERR_BADSCALARARG;
    }
    if (out.Fails(rc = Eval(v->expr))) return rc;
    // The datum's text is a pointer into the argument's buffer, not a copy, so that buffer must
    // stay as it is until ComputeScalar has run.
    args[count++] = NodeDatum(ctx, v->expr);
    item = v->next;
  }
  // Arguments were evaluated before the node is touched: re-read its payload.
  ParseNode& n = tree.node(index);
  s = n.As<sql::ScalarNode>();
  ScalarResult result = ResultFor(tree, n);
  rc = ComputeScalar(s->functionRow, s->intervalCode, s->fieldLetter, args, count, ctx.session,
                     result);
  // Truncation still leaves a usable result. For real errors the context keeps a status naming the
  // function or the bad date text.
  if (rc != 0 && rc != ERR_DATATRUNCATED) {
    ctx.failure = Status(rc, FailureArgument(rc, name, args, count));
    return rc;
  }
  return rc != 0 ? rc : out.warning;
}

// CASE, COALESCE and NULLIF evaluate only the arguments they need, in
// order, and take the value of the one chosen (none: NULL).
MessageId Evaluator::Choice(NodeIndex index, sql::FunctionId id) {
  const auto* s = tree.As<sql::ScalarNode>(index);
  // The arguments are walked along their list: nothing is allocated per row.
  auto expr = [&](NodeIndex item) { return tree.As<sql::ValuesNode>(item)->expr; };
  // Both helpers follow the node without a check, so they may be used only after the counting loop
  // below has verified the whole list.
  auto next = [&](NodeIndex item) { return tree.As<sql::ValuesNode>(item)->next; };
  size_t count = 0;
  for (NodeIndex item = s->args; item != sql::kNoNode; item = next(item)) {
    // A list cannot have more entries than the tree has nodes. Counting past that means it runs in
    // a circle, and stops the loop.
    if (tree.As<sql::ValuesNode>(item) == nullptr || ++count > tree.nodes.size())
      return ERR_INTERNAL;
  }
  const bool simple = s->simpleCase != 0;
  const uint16_t row = s->functionRow;
  NodeIndex item = s->args;
  Outcome out;
  MessageId rc;
  NodeIndex chosen = sql::kNoNode;
  // Marks that the chosen argument already has its value, so it is not evaluated a second time at
  // the end.
  bool evaluated = false;
  if (id == sql::FunctionId::kCase) {
    NodeIndex operand = sql::kNoNode;
    if (simple) {
      if (count == 0) return ERR_INTERNAL;
      // In CASE x WHEN a THEN b WHEN c THEN d ELSE e the list has six entries. The operand is
      // taken off here, leaving five: two pairs and the ELSE.
      operand = expr(item);
      item = next(item);
      --count;
      if (out.Fails(rc = Eval(operand))) return rc;
    }
    bool found = false;
    for (; count >= 2 && !found; count -= 2, item = next(next(item))) {
      const NodeIndex when = expr(item);
      if (out.Fails(rc = Eval(when))) return rc;
      if (simple) {
        // A NULL on either side matches nothing, so the loop goes on to the next pair without
        // comparing.
        if (tree.node(operand).isNull || tree.node(when).isNull) continue;
        ParseNode probe;
        if (out.Fails(rc = Compare(probe, operand, sql::OP_EQ, when))) return rc;
        found = probe.value.number == 1.0;
      } else {
        found = IsTrue(tree.node(when));
      }
      // Only the position of the THEN part is kept. It is evaluated after the loop, so the parts
      // not chosen cannot fail.
      if (found) chosen = expr(next(item));
    }
    // One entry left over is the ELSE. The test of found is needed because a match on the last
    // pair also leaves a count of 1.
    if (!found && count == 1) chosen = expr(item);
  } else if (id == sql::FunctionId::kCoalesce) {
    for (; item != sql::kNoNode; item = next(item)) {
      const NodeIndex a = expr(item);
      if (out.Fails(rc = Eval(a))) return rc;
      if (!tree.node(a).isNull) {
        chosen = a;
        evaluated = true;
        break;
      }
    }
  } else {
    // NULLIF: both sides are evaluated, and the result is the first unless the two are equal. A
    // NULL on either side is never equal, so the first is then taken as it is.
    if (count != 2) return ERR_INTERNAL;
    const NodeIndex a = expr(item), b = expr(next(item));
    if (out.Fails(rc = Eval(a)) || out.Fails(rc = Eval(b))) return rc;
    bool same = false;
    if (!tree.node(a).isNull && !tree.node(b).isNull) {
      ParseNode probe;
      if (out.Fails(rc = Compare(probe, a, sql::OP_EQ, b))) return rc;
      same = probe.value.number == 1.0;
    }
    if (!same) chosen = a;
    evaluated = true;
  }
  if (chosen != sql::kNoNode && !evaluated && out.Fails(rc = Eval(chosen))) return rc;
  Datum value;
  if (chosen != sql::kNoNode) value = NodeDatum(ctx, chosen);
  ParseNode& n = tree.node(index);
  ScalarResult result = ResultFor(tree, n);
  // Even a plain choice goes through the function's own code, which converts the value to the
  // type, precision and scale of this node. With nothing chosen it receives a default datum.
  rc = ComputeScalar(row, 0, 0, &value, 1, ctx.session, result);
  if (rc != 0 && rc != ERR_DATATRUNCATED) {
    ctx.failure = Status(rc, FailureArgument(rc, sql::FunctionTable()[row].name, &value, 1));
    return rc;
  }
  return rc != 0 ? rc : out.warning;
}

// Truth read from a value: its whole part not 0.
bool Truth(const ParseNode& n) { return std::trunc(n.value.number) != 0.0; }

// Three-valued logic: a null flag means UNKNOWN and a number with a nonzero whole part means TRUE.
// Chains of AND or OR are walked in a loop, so only this node gets a result and the AND or OR
// nodes further down the chain keep their old cells.
MessageId Evaluator::Boolean(NodeIndex index) {
  auto* b = tree.As<sql::BooleanNode>(index);
  if (b == nullptr) return ERR_INTERNAL;
  const sql::Operator op = b->op;
  const NodeIndex left = b->left, right = b->right;
  Outcome out;
  MessageId rc;
  switch (op) {
    case sql::OP_AND: {
      // The conjuncts of a right-nested chain, left to right; the first
      // FALSE ends it.
      bool unknown = false;
      NodeIndex conjunct = left, rest = right;
      for (;;) {
        if (out.Fails(rc = Eval(conjunct))) return rc;
        const ParseNode& c = tree.node(conjunct);
        if (c.isNull) {
          // UNKNOWN does not end the loop, because a later FALSE still decides: NULL AND FALSE is
          // FALSE, while NULL AND TRUE stays UNKNOWN.
          unknown = true;
        } else if (!Truth(c)) {
          SetTruth(tree.node(index), false);
          return out.warning;
        }
        if (rest == sql::kNoNode) break;
        const auto* next = tree.As<sql::BooleanNode>(rest);
        // Only a right side that is itself an AND is unrolled. For a AND (b AND c) the loop
        // evaluates a, b and c at the same depth; a chain nested on the left goes through Eval and
        // uses depth.
        if (next != nullptr && tree.node(rest).nodeType == sql::NODE_TYPE_BOOLEAN &&
            next->op == sql::OP_AND) {
          conjunct = next->left;
          rest = next->right;
        } else {
          conjunct = rest;
          rest = sql::kNoNode;
        }
      }
      if (unknown) {
        SetUnknown(tree.node(index));
      } else {
        SetTruth(tree.node(index), true);
      }
      return out.warning;
    }
    case sql::OP_OR: {
      // The disjuncts of a right-nested chain, left to right, without
      // recursion however long it is; the first TRUE ends it.
      bool unknown = false;
      NodeIndex disjunct = left, rest = right;
      for (;;) {
        if (out.Fails(rc = Eval(disjunct))) return rc;
        const ParseNode& d = tree.node(disjunct);
        if (d.isNull) {
          // As with AND, the search goes on: NULL OR TRUE is TRUE, while NULL OR FALSE stays
          // UNKNOWN.
          unknown = true;
        } else if (Truth(d)) {
          SetTruth(tree.node(index), true);
          return out.warning;
        }
        if (rest == sql::kNoNode) break;
        const auto* next = tree.As<sql::BooleanNode>(rest);
        if (next != nullptr && tree.node(rest).nodeType == sql::NODE_TYPE_BOOLEAN &&
            next->op == sql::OP_OR) {
          disjunct = next->left;
          rest = next->right;
        } else {
          disjunct = rest;
          rest = sql::kNoNode;
        }
      }
      if (unknown) {
        SetUnknown(tree.node(index));
      } else {
        SetTruth(tree.node(index), false);
      }
      return out.warning;
    }
    case sql::OP_NOT: {
      if (out.Fails(rc = Eval(left))) return rc;
      const ParseNode& l = tree.node(left);
      ParseNode& n = tree.node(index);
      if (l.isNull) {
        // NOT UNKNOWN is UNKNOWN; it does not become TRUE.
        SetUnknown(n);
      } else {
        SetTruth(n, !Truth(l));
      }
      return out.warning;
    }
    default:
      return ERR_INTERNAL;
  }
}

// The operator that gives the same answer with the sides exchanged: a < b becomes b > a. Equality
// and inequality stay as they are.
sql::Operator Mirror(sql::Operator op) {
  switch (op) {
    case sql::OP_LE:
      return sql::OP_GE;
    case sql::OP_LT:
      return sql::OP_GT;
    case sql::OP_GE:
      return sql::OP_LE;
    case sql::OP_GT:
      return sql::OP_LT;
    default:
      return op;
  }
}

// The operator applied to the sign of a comparison.
MessageId ApplySign(ParseNode& result, sql::Operator op, int sign) {
  bool v;
  switch (op) {
    case sql::OP_EQ:
      v = sign == 0;
      break;
    case sql::OP_NE:
      v = sign != 0;
      break;
    case sql::OP_LE:
      v = sign <= 0;
      break;
    case sql::OP_LT:
      v = sign < 0;
      break;
    case sql::OP_GE:
      v = sign >= 0;
      break;
    case sql::OP_GT:
      v = sign > 0;
      break;
    default:
      return ERR_INTERNAL;
  }
  SetTruth(result, v);
  return 0;
}

// Gives -1, 0 or 1: for 2 and 5 it is 0 - 1 = -1. Unlike a subtraction it cannot overflow.
template <class T>
int Order(T a, T b) {
  return (a > b) - (a < b);
}

// Compares two evaluated values that are not NULL and writes TRUE or FALSE into result, which may
// be a loose probe. It evaluates nothing and does not look at null flags: callers must deal with
// NULL first. Types that do not go together are an error.
MessageId Evaluator::Compare(ParseNode& result, NodeIndex leftIndex, sql::Operator op,
                             NodeIndex rightIndex, char escape) {
  const ParseNode& l = tree.node(leftIndex);
  const ParseNode& r = tree.node(rightIndex);
  const values::ValueType lt = l.valueType, rt = r.valueType;
  switch (lt) {
    case values::TYPE_CHAR: {
      if (rt != values::TYPE_CHAR) return ERR_INTERNAL;
      const std::string_view a = NodeText(ctx, leftIndex), b = NodeText(ctx, rightIndex);
      if (op == sql::OP_LIKE || op == sql::OP_NOTLIKE) {
        const bool match =
            LikeMatch(ctx.collation, escape, a.data(), static_cast<ptrdiff_t>(a.size()), b.data(),
                      static_cast<ptrdiff_t>(b.size()));
        SetTruth(result, op == sql::OP_LIKE ? match : !match);
        return 0;
      }
      return ApplySign(result, op,
                       CompareText(ctx.collation, a.data(), a.size(), b.data(), b.size()));
    }
    case values::TYPE_NUMERIC:
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE: {
      if (op == sql::OP_LIKE || op == sql::OP_NOTLIKE) return ERR_INTERNAL;
      if (lt == values::TYPE_NUMERIC && rt == values::TYPE_NUMERIC)
        return ApplySign(result, op,
                         DecimalCompare(NodeText(ctx, leftIndex), NodeText(ctx, rightIndex)));
      // The pair is turned round so that one branch serves both orders: 3.5 < 4 is answered as 4 >
      // 3.5. The second call has a number cell on the left, so it does not turn again.
      if (lt == values::TYPE_NUMERIC && (rt == values::TYPE_INTEGER || rt == values::TYPE_DOUBLE))
        return Compare(result, rightIndex, Mirror(op), leftIndex);
      if (rt == values::TYPE_NUMERIC) {
        const std::string_view b = NodeText(ctx, rightIndex);
        // Against a double the decimal is converted to a double; against an integer, below, the
        // comparison is made on decimal text.
        if (lt == values::TYPE_DOUBLE) {
          double y;
          MessageId rc = DecimalToDouble(b, &y);
          if (rc != 0) return rc;
          return ApplySign(result, op, Order(l.value.number, y));
        }
        char whole[400];
        MessageId rc = DoubleToDecimal(l.value.number, whole, sizeof whole);
        if (rc != 0) return rc;
        // The integer's fraction, if it has one, still counts.
        const double fraction = l.value.number - std::trunc(l.value.number);
        int sign = DecimalCompare(whole, b);
        // Breaks a tie of the whole parts: 5.5 against 5 ties at 5, and the fraction of 0.5 makes
        // the left side greater. With -5.5 against -5 the fraction is negative and the left side
        // is smaller.
        if (sign == 0 && fraction != 0.0) sign = fraction > 0 ? 1 : -1;
        return ApplySign(result, op, sign);
      }
      if (rt == values::TYPE_INTEGER || rt == values::TYPE_DOUBLE) {
        const double x = l.value.number, y = r.value.number;
        if (std::isnan(x) || std::isnan(y)) {
          // Unordered: only "<>" holds.
          const MessageId rc = ApplySign(result, op, 0);
          // ApplySign ran first only to refuse an operator it does not know; its answer for sign 0
          // is replaced here.
          if (rc == 0) SetTruth(result, op == sql::OP_NE);
          return rc;
        }
        return ApplySign(result, op, Order(x, y));
      }
      return ERR_INTERNAL;
    }
    case values::TYPE_DATE:
    case values::TYPE_TIME:
    case values::TYPE_TIMESTAMP: {
      // A date, time or timestamp compares only with its own type; a date and a timestamp are not
      // converted to meet.
      if (rt != lt || op == sql::OP_LIKE || op == sql::OP_NOTLIKE) return ERR_INTERNAL;
      int sign = 0;
      if (lt == values::TYPE_DATE) {
        const auto &a = l.value.date, &b = r.value.date;
        // The largest unit that differs decides, so the day matters only when year and month are
        // equal.
        sign = a.year != b.year     ? Order(a.year, b.year)
               : a.month != b.month ? Order(a.month, b.month)
                                    : Order(a.day, b.day);
      } else if (lt == values::TYPE_TIME) {
        const auto &a = l.value.time, &b = r.value.time;
        sign = a.hour != b.hour       ? Order(a.hour, b.hour)
               : a.minute != b.minute ? Order(a.minute, b.minute)
                                      : Order(a.second, b.second);
      } else {
        const auto &a = l.value.timestamp, &b = r.value.timestamp;
        sign = a.year != b.year       ? Order(a.year, b.year)
               : a.month != b.month   ? Order(a.month, b.month)
               : a.day != b.day       ? Order(a.day, b.day)
               : a.hour != b.hour     ? Order(a.hour, b.hour)
               : a.minute != b.minute ? Order(a.minute, b.minute)
               : a.second != b.second ? Order(a.second, b.second)
                                      : Order(a.fraction, b.fraction);
      }
      return ApplySign(result, op, sign);
    }
    case values::TYPE_BINARY: {
      // Binary values have no order here, only equality of length and bytes.
      if (rt != values::TYPE_BINARY || (op != sql::OP_EQ && op != sql::OP_NE)) return ERR_INTERNAL;
      const std::string_view a = NodeText(ctx, leftIndex), b = NodeText(ctx, rightIndex);
      const bool equal = a == b;
      SetTruth(result, op == sql::OP_EQ ? equal : !equal);
      return 0;
    }
    case values::TYPE_UNKNOWN:
      return ERR_NOTSUPPORTED;
    default:
      return ERR_INTERNAL;
  }
}

// The comparison against a sub-query's rows (ALL, ANY, one row).
MessageId Evaluator::Subquery(NodeIndex index) {
  auto* c = tree.As<sql::ComparisonNode>(index);
  const sql::Operator op = c->op;
  const uint16_t mode = c->subqueryMode;
  const NodeIndex left = c->left, select = c->right;
  Outcome out;
  MessageId rc;
  // The left side is evaluated once, before the sub-query runs, and the same value is compared
  // with each row.
  if (out.Fails(rc = Eval(left))) return rc;
  const auto* s = tree.As<sql::SelectNode>(select);
  const auto* item = s == nullptr ? nullptr : tree.As<sql::ValuesNode>(s->selectList);
  if (item == nullptr || ctx.subqueries.execute == nullptr || ctx.subqueries.fetch == nullptr)
    return ERR_INTERNAL;
  const NodeIndex expr = item->expr;
  rc = ctx.subqueries.execute(ctx.subqueries.context, select);
  // An empty result may be reported by execute or by the first fetch, so both have to be checked
  // for ERR_NODATAFOUND.
  bool noRows = rc == ERR_NODATAFOUND;
  if (!noRows && out.Fails(rc)) return rc;
  if (tree.node(left).isNull) {
    // NULL against no rows at all: ALL holds and ANY does not, as for any
    // value; against rows the comparison is UNKNOWN.
    if (!noRows) {
      rc = ctx.subqueries.fetch(ctx.subqueries.context, select);
      noRows = rc == ERR_NODATAFOUND;
      if (!noRows && out.Fails(rc)) return rc;
    }
    // When one row is expected the answer is UNKNOWN whether or not there was a row, hence the
    // test of the mode.
    if (noRows && mode != sql::SELECT_ONE) {
      SetTruth(tree.node(index), mode == sql::SELECT_ALL);
    } else {
      SetUnknown(tree.node(index));
    }
    return out.warning;
  }
  // SQL's rules: ALL is FALSE at the first FALSE row, else UNKNOWN when a
  // row was NULL, else TRUE; ANY the mirror; one row compares with that
  // row, and no row at all is UNKNOWN.
  bool sawNull = false;
  int rows = 0;
  ParseNode probe;
  while (!noRows) {
    rc = ctx.subqueries.fetch(ctx.subqueries.context, select);
    if (rc == ERR_NODATAFOUND) break;
    if (out.Fails(rc)) return rc;
    ++rows;
    // The second row is refused as soon as it is fetched, before its value is evaluated.
    if (mode == sql::SELECT_ONE && rows > 1) return ERR_SUBQUERYROWS;
    if (out.Fails(rc = Eval(expr))) return rc;
    if (tree.node(expr).isNull) {
      // The loop goes on, since a later row may still decide: 5 > ALL (3, NULL, 7) is FALSE
      // because of 7, while 5 > ALL (3, NULL) ends as UNKNOWN.
      sawNull = true;
      continue;
    }
    if (out.Fails(rc = Compare(probe, left, op, expr))) return rc;
    const bool truth = probe.value.number == 1.0;
    // One FALSE settles ALL and one TRUE settles ANY, even if a NULL was seen earlier; the
    // remaining rows are not fetched.
    if (mode == sql::SELECT_ALL && !truth) {
      SetTruth(tree.node(index), false);
      return out.warning;
    }
    if (mode == sql::SELECT_ANY && truth) {
      SetTruth(tree.node(index), true);
      return out.warning;
    }
    if (mode == sql::SELECT_ONE) {
      // Read on: a second row is an error.
      continue;
    }
  }
  ParseNode& n = tree.node(index);
  if (mode == sql::SELECT_ONE) {
    if (rows == 0 || sawNull) {
      SetUnknown(n);
    } else {
      // The probe still holds the comparison with the only row, as exactly one was fetched and it
      // was not NULL.
      n.isNull = 0;
      n.value.number = probe.value.number;
    }
  } else if (sawNull) {
    SetUnknown(n);
  } else {
    // No row decided and none was NULL, so ALL holds and ANY does not; the same goes for a
    // sub-query without rows.
    SetTruth(n, mode == sql::SELECT_ALL);
  }
  return out.warning;
}

// The operands that turn "=" into a test for NULL: the word NULL itself and a parameter. A column
// that happens to be NULL is not among them.
bool IsNullTestOperand(const ParseNode& n) {
  return n.nodeType == sql::NODE_TYPE_NULL || n.nodeType == sql::NODE_TYPE_PARAMETER;
}

// The order of the cases matters. EXISTS, sub-queries and IN come before the operands are
// evaluated, because their right side is a SELECT or a list, which Eval refuses.
MessageId Evaluator::Comparison(NodeIndex index) {
  auto* c = tree.As<sql::ComparisonNode>(index);
  if (c == nullptr) return ERR_INTERNAL;
  const sql::Operator op = c->op;
  const NodeIndex left = c->left, right = c->right, third = c->third;
  const char escape = static_cast<char>(c->likeEscape);
  Outcome out;
  MessageId rc;
  if (op == sql::OP_EXISTS) {
    // The SELECT may hang on either side; the right one is used when it is there.
    const NodeIndex select = right != sql::kNoNode ? right : left;
    if (ctx.subqueries.execute == nullptr || ctx.subqueries.fetch == nullptr) return ERR_INTERNAL;
    rc = ctx.subqueries.execute(ctx.subqueries.context, select);
    if (rc == ERR_NODATAFOUND) {
      SetTruth(tree.node(index), false);
      return 0;
    }
    if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
    // One row is enough: its values are not read and no further row is fetched.
    rc = ctx.subqueries.fetch(ctx.subqueries.context, select);
    if (rc == ERR_NODATAFOUND) {
      SetTruth(tree.node(index), false);
      return 0;
    }
    if (out.Fails(rc)) return rc;
    SetTruth(tree.node(index), true);
    return out.warning;
  }
  if (c->subqueryMode == sql::SELECT_ALL || c->subqueryMode == sql::SELECT_ANY ||
      c->subqueryMode == sql::SELECT_ONE)
    return Subquery(index);

  if (op == sql::OP_IN || op == sql::OP_NOTIN) return InList(index);
  if (out.Fails(rc = Eval(left))) return rc;
  if (out.Fails(rc = Eval(right))) return rc;
  if (op == sql::OP_BETWEEN || op == sql::OP_NOTBETWEEN) {
    if (out.Fails(rc = Eval(third))) return rc;
    // A NULL in any of the three makes the answer UNKNOWN, even where the other bound alone would
    // rule the value out.
    if (tree.node(left).isNull || tree.node(right).isNull || tree.node(third).isNull) {
      SetUnknown(tree.node(index));
      return out.warning;
    }
    // The bounds may come in either order.
    ParseNode probe;
    if (out.Fails(rc = Compare(probe, left, sql::OP_EQ, right))) return rc;
    bool inside = probe.value.number == 1.0;
    if (!inside) {
      if (out.Fails(rc = Compare(probe, left, sql::OP_GT, right))) return rc;
      // Whichever side of the first bound the value is on, it must not be past the second. For 5
      // BETWEEN 10 AND 1, 5 is not above 10, so 5 >= 1 is asked and the value is inside. For 12
      // the test is 12 <= 1, and it is outside.
      const sql::Operator second = probe.value.number == 1.0 ? sql::OP_LE : sql::OP_GE;
      if (out.Fails(rc = Compare(probe, left, second, third))) return rc;
      inside = probe.value.number == 1.0;
    }
    SetTruth(tree.node(index), op == sql::OP_BETWEEN ? inside : !inside);
    return out.warning;
  }
  const ParseNode& l = tree.node(left);
  const ParseNode& r = tree.node(right);
  // With a NULL literal or parameter on the right, "=" asks whether the left side is NULL and "<>"
  // whether it is not. The answer is TRUE or FALSE, never UNKNOWN, so this must come before the
  // general NULL rule below.
  if (r.isNull && IsNullTestOperand(r) && (op == sql::OP_EQ || op == sql::OP_NE)) {
    SetTruth(tree.node(index), op == sql::OP_EQ ? l.isNull != 0 : l.isNull == 0);
    return out.warning;
  }
  if (l.isNull || r.isNull) {
    SetUnknown(tree.node(index));
    return out.warning;
  }
  // Compare writes straight into this node. The escape character matters only for LIKE and NOT
  // LIKE.
  if (out.Fails(rc = Compare(tree.node(index), left, op, right, escape))) return rc;
  return out.warning;
}

// The kind of order a value belongs to: values of one kind compare with
// each other as they compare with the IN operand (0: none to sort by).
int OrderKind(values::ValueType t) {
  switch (t) {
    case values::TYPE_CHAR:
      return 1;
    // Decimals are kept apart from integers and doubles because they compare by other rules. A
    // list that mixes the two kinds is not sorted.
    case values::TYPE_NUMERIC:
      return 2;
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      return 3;
    case values::TYPE_DATE:
      return 4;
    case values::TYPE_TIME:
      return 5;
    case values::TYPE_TIMESTAMP:
      return 6;
    default:
      return 0;
  }
}

// Whether the IN operand of type `left` compares with values of `kind` in
// the kind's own order (a number with numbers, a date with dates).
bool OperandFits(values::ValueType left, int kind) {
  const int own = OrderKind(left);
  // The two kinds of number are accepted for each other here: a list of decimals may be searched
  // for an integer, although the list itself must be of one kind.
  if (kind == 2 || kind == 3) return own == 2 || own == 3;
  return own == kind;
}

// Builds the entry on the first call and returns the stored one after that, so the values are
// evaluated and sorted once per context. The left operand is used only for its type and need not
// have been evaluated.
MessageId Evaluator::SortedList(NodeIndex index, const InLists::List** out) {
  *out = nullptr;
  if (!ctx.inLists) ctx.inLists = std::make_shared<InLists>();
  auto found = ctx.inLists->lists.find(index);
  // A stored entry is returned with code 0: a truncation warning from building it is reported by
  // the first call alone.
  if (found != ctx.inLists->lists.end()) {
    *out = &found->second;
    return 0;
  }
  const auto* c = tree.As<sql::ComparisonNode>(index);
  if (c == nullptr) return ERR_INTERNAL;
  const NodeIndex left = c->left;
  InLists::List list;
  // The left node's type is read further down, so without a valid left node the list counts as not
  // sortable.
  list.sortable = tree.Valid(left);
  int kind = -1;
  Outcome outcome;
  MessageId rc;
  for (NodeIndex item = c->right; item != sql::kNoNode;) {
    const auto* v = tree.As<sql::ValuesNode>(item);
    if (v == nullptr) return ERR_INTERNAL;
    const NodeIndex expr = v->expr;
    item = v->next;
    if (outcome.Fails(rc = Eval(expr))) return rc;
    const ParseNode& n = tree.node(expr);
    // NULLs are left out before the kind is looked at, so they neither fix the kind nor spoil the
    // order.
    if (n.isNull) continue;
    const int own = OrderKind(n.valueType);
    // The first value that is not NULL sets the kind for the list. Until then it is -1, so a list
    // of nothing but NULLs stays sortable and empty and matches no value.
    if (kind < 0) kind = own;
    if (own == 0 || own != kind) list.sortable = false;
    // Not a number equals nothing.
    if (own == 3 && std::isnan(n.value.number)) continue;
    list.items.push_back(expr);
  }
  if (kind > 0 && list.sortable && !OperandFits(tree.node(left).valueType, kind))
    list.sortable = false;
  if (list.sortable) {
    // Values of one kind compare without failing.
    ParseNode probe;
    auto less = [&](NodeIndex a, NodeIndex b) {
      // A failed comparison counts as "not less", since a sort cannot return an error.
      return Compare(probe, a, sql::OP_LT, b) == 0 && probe.value.number == 1.0;
    };
    std::stable_sort(list.items.begin(), list.items.end(), less);
    auto equal = [&](NodeIndex a, NodeIndex b) {
      return Compare(probe, a, sql::OP_EQ, b) == 0 && probe.value.number == 1.0;
    };
    // Equal values are neighbours after the sort, so unique can drop the repeats: 3, 1, 3 becomes
    // 1, 3.
    list.items.erase(std::unique(list.items.begin(), list.items.end(), equal), list.items.end());
  } else {
    list.items.clear();
  }
  // Stored only when complete: an error above leaves no entry behind, and the next call starts
  // afresh. Unsortable lists are stored too, so that the attempt is not repeated for each row.
  auto placed = ctx.inLists->lists.emplace(index, std::move(list));
  *out = &placed.first->second;
  return outcome.warning;
}

// "x IN (values)": NULL for a NULL x; TRUE when a value other than NULL
// equals x, else FALSE (NULL values do not count). A long list is searched
// in its sorted copy with the same comparison.
MessageId Evaluator::InList(NodeIndex index) {
  auto* c = tree.As<sql::ComparisonNode>(index);
  const sql::Operator op = c->op;
  const NodeIndex left = c->left, right = c->right;
  Outcome out;
  MessageId rc;
  if (out.Fails(rc = Eval(left))) return rc;
  if (tree.node(left).isNull) {
    SetUnknown(tree.node(index));
    return out.warning;
  }
  size_t length = 0;
  // Counting stops at the threshold, so a long list is not walked to its end for each row.
  for (NodeIndex item = right; item != sql::kNoNode && length < kSortedInList; ++length) {
    const auto* v = tree.As<sql::ValuesNode>(item);
    if (v == nullptr) return ERR_INTERNAL;
    item = v->next;
  }
  const InLists::List* sorted = nullptr;
  // The warning from the first build is kept in out and passed on; the entry is usable in spite of
  // it.
  if (length >= kSortedInList && out.Fails(rc = SortedList(index, &sorted))) return rc;
  bool found = false;
  ParseNode probe;
  if (sorted != nullptr && sorted->sortable) {
    // The first value not below x.
    size_t low = 0, high = sorted->items.size();
    while (low < high) {
      // With 1, 3, 5, 7, 9, 11, 13, 15 and x = 7 the middles are 9, 5 and 7. The range shrinks
      // from 0..8 to 0..4, 3..4 and 3..3, and position 3 is then tested for equality.
      const size_t middle = low + (high - low) / 2;
      if (out.Fails(rc = Compare(probe, left, sql::OP_GT, sorted->items[middle]))) return rc;
      if (probe.value.number == 1.0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // When x is above every value, low ends at the size of the list and there is nothing to test.
    if (low < sorted->items.size()) {
      if (out.Fails(rc = Compare(probe, left, sql::OP_EQ, sorted->items[low]))) return rc;
      found = probe.value.number == 1.0;
    }
  } else {
    // Short or unsortable lists: values are evaluated one at a time, and those after the first
    // match are not evaluated.
    for (NodeIndex item = right; item != sql::kNoNode && !found;) {
      const auto* v = tree.As<sql::ValuesNode>(item);
      if (v == nullptr) return ERR_INTERNAL;
      const NodeIndex expr = v->expr;
      item = v->next;
      if (out.Fails(rc = Eval(expr))) return rc;
      if (tree.node(expr).isNull) continue;
      if (out.Fails(rc = Compare(probe, left, sql::OP_EQ, expr))) return rc;
      found = probe.value.number == 1.0;
    }
  }
  SetTruth(tree.node(index), op == sql::OP_IN ? found : !found);
  return out.warning;
}

// Reads one field of the SELECT's current sort or distinct record into the node. Unlike a carried
// field, the value comes first and its marker, a blank or 'N', follows it.
MessageId Evaluator::ReadSorted(NodeIndex selectIndex, NodeIndex index, int32_t offset,
                                int32_t length) {
  const auto* s = tree.As<sql::SelectNode>(selectIndex);
  if (s == nullptr || !tree.Valid(index)) return ERR_INTERNAL;
  ParseNode& n = tree.node(index);
  if (n.valueType == values::TYPE_BINARY) return ERR_INTERNAL;
  if (n.valueType == values::TYPE_UNKNOWN) return ERR_NOTSUPPORTED;
  // Offsets count from 1. The limit on the length also keeps the value and its marker inside the
  // local array: at most 65,545 of its 65,552 bytes.
  if (offset < 1 || length < 0 || length > static_cast<int32_t>(kMaxText) + 8) return ERR_SORT;
  const QueryResult* r = ctx.state != nullptr ? ctx.state->ResultOf(selectIndex) : nullptr;
  if (r == nullptr) return ERR_SORT;
  // Distinct and sort records differ in length, and the row number counts records of the kind the
  // result is made of.
  const int64_t recordLength = r->distinct ? s->distinctRecordLength : s->sortRecordLength;
  // The field and its null marker.
  char field[kMaxText + 16];
  const size_t want = static_cast<size_t>(length) + 1;
  if (r->memoryRecord != nullptr) {
    std::memcpy(field, r->memoryRecord + offset - 1, want);
  } else {
    if (r->file < 0 || r->row < 0) return ERR_SORT;
    // For row 3 of 50-byte records, offset 21 and length 10, eleven bytes are read from byte 170;
    // the marker is the one at 180.
    const off_t at = static_cast<off_t>(r->row) * recordLength + offset - 1;
    if (::pread(r->file, field, want, at) != static_cast<ssize_t>(want)) return ERR_SORT;
  }
  const char marker = field[length];
  // Any other byte means the offset or the record is wrong, which is caught before the value is
  // used.
  if (marker != ' ' && marker != 'N') return ERR_SORT;
  // The marker has been saved, so its place can end the text for the conversions below.
  field[length] = '\0';
  MessageId rc = 0;
  switch (n.valueType) {
    case values::TYPE_CHAR:
    case values::TYPE_NUMERIC: {
      Buffer b = ValueBuffer(tree, n);
      if (b.capacity == 0) return ERR_INTERNAL;
      size_t len = static_cast<size_t>(length);
      // Drops the padding of decimals and varying-length text: "ab" in a field of 5 comes back as
      // 2 characters. Fixed-length CHAR values keep their blanks.
      if (n.valueType == values::TYPE_NUMERIC || n.sqlType == SQL_VARCHAR || n.sqlType < 0) {
        while (len > 0 && field[len - 1] == ' ') --len;
      }
      if (len > b.capacity - 1) len = b.capacity - 1;
      std::memcpy(b.data, field, len);
      b.data[len] = '\0';
      break;
    }
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      // A number is stored as the eight bytes of a double, so a shorter field cannot hold one.
      if (length < 8) return ERR_SORT;
      std::memcpy(&n.value.number, field, 8);
      break;
    // The sort record holds the engine's own text of the value, where the
    // all-zero date (a NULL, or a result outside the calendar) is no date
    // an application could write.
    case values::TYPE_DATE:
      if (std::strncmp(field, "0000-00-00", 10) == 0) {
        n.value.date = values::Date{};
      } else {
        rc = values::CharToDate(field, length, &n.value.date);
      }
      break;
    case values::TYPE_TIME:
      rc = values::CharToTime(field, length, &n.value.time);
      break;
    case values::TYPE_TIMESTAMP:
      if (std::strncmp(field, "0000-00-00", 10) == 0) {
        n.value.timestamp = values::Timestamp{};
      } else {
        rc = values::CharToTimestamp(field, length, &n.value.timestamp);
      }
      break;
    default:
      return ERR_NOTSUPPORTED;
  }
  // Checked before the result of the conversion, because the field of a NULL need not hold text
  // that can be read as a date or time.
  if (marker == 'N') {
    SetNull(tree, n);
    return 0;
  }
  if (rc != 0) return rc;
  n.isNull = 0;
  return 0;
}

}  // namespace

// Gives a view of the bytes in the pool or the session, not a copy, so it changes when the node is
// evaluated again. The null flag is not looked at. No buffer gives an empty view with null data.
std::string_view NodeText(const EvalContext& context, NodeIndex index) {
  ParseTree& tree = *context.tree;
  if (!tree.Valid(index)) return {};
  const ParseNode& n = tree.node(index);
  if (n.nodeType == sql::NODE_TYPE_USER) {
    return context.session.user == nullptr ? std::string_view() : context.session.user;
  }
  if (n.nodeType == sql::NODE_TYPE_NULL) return {};
  Buffer b = ValueBuffer(tree, n);
  if (b.data == nullptr) return {};
  // Binary bytes may include zeros, so their length comes from the leading count, limited to the
  // room after it, and not from a terminator.
  if (n.valueType == values::TYPE_BINARY) {
    if (b.capacity < 4) return {};
    uint32_t count;
    std::memcpy(&count, b.data, 4);
    const size_t n2 = count < b.capacity - 4 ? count : b.capacity - 4;
    return std::string_view(b.data + 4, n2);
  }
  return TerminatedText(b);
}

// Tells whether a column must be read from its table row. Group columns never are, nor are columns
// of a SELECT whose current result has distinct or carrying records. With no result yet the table
// row is the source.
bool ReadsStoredRecord(const EvalContext& context, NodeIndex index) {
  const auto* c = context.tree->As<sql::ColumnNode>(index);
  if (c == nullptr || c->isGroupColumn) return false;
  const QueryResult* r = context.state != nullptr ? context.state->ResultOf(c->context) : nullptr;
  return r == nullptr || (!r->distinct && !r->carries);
}

// The characters a column's text buffer can hold, without the terminator that ValueBuffer adds.
size_t ColumnTextRoom(uint32_t precision) { return Capped(precision); }

// Packs an evaluated node for the scalar functions. The cell is copied, but the text still points
// into the node's buffer and lasts only as long as that does. An invalid index gives a default
// datum.
Datum NodeDatum(const EvalContext& context, NodeIndex index) {
  Datum d;
  if (!context.tree->Valid(index)) return d;
  const ParseNode& n = context.tree->node(index);
  d.type = n.valueType;
  d.sqlType = n.sqlType;
  d.precision = n.precision;
  d.scale = n.scale;
  d.isNull = n.isNull != 0;
  d.value = n.value;
  if (n.valueType == values::TYPE_CHAR || n.valueType == values::TYPE_NUMERIC ||
      n.valueType == values::TYPE_BINARY) {
    const std::string_view s = NodeText(context, index);
    // An empty view may have a null pointer; it is replaced by an empty string so that functions
    // always receive a real pointer for text types.
    d.text = s.data() == nullptr ? "" : s.data();
    d.length = s.size();
  }
  return d;
}

// The result is left in the node, to be read with NodeText or NodeDatum. Each call starts a new
// depth count, while the sorted lists and the failure status stay with the context.
MessageId EvaluateExpression(EvalContext& context, NodeIndex node) {
  if (context.tree == nullptr) return ERR_INTERNAL;
  Evaluator e(context);
  return e.Eval(node);
}

// Neither evaluates the operands nor tests them for NULL; the caller must have done both. LIKE is
// compared without an escape character here.
MessageId CompareValues(EvalContext& context, ParseNode& result, NodeIndex left, sql::Operator op,
                        NodeIndex right) {
  if (context.tree == nullptr || !context.tree->Valid(left) || !context.tree->Valid(right))
    return ERR_INTERNAL;
  Evaluator e(context);
  return e.Compare(result, left, op, right);
}

// Lends out the sorted values, which stay owned by the context's cache. A null list with a
// successful code means the values cannot be sorted, and the caller has to compare them one by
// one.
MessageId SortedInList(EvalContext& context, NodeIndex comparison,
                       const std::vector<NodeIndex>** items) {
  *items = nullptr;
  if (context.tree == nullptr || context.tree->As<sql::ComparisonNode>(comparison) == nullptr)
    return ERR_INTERNAL;
  Evaluator e(context);
  const InLists::List* list = nullptr;
  const MessageId rc = e.SortedList(comparison, &list);
  // A truncation warning does not hold the list back: it is handed out and the warning is returned
  // with it.
  if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
  if (list != nullptr && list->sortable) *items = &list->items;
  return rc;
}

// Lets code outside the tree walk load a field whose place in the record it already knows; a
// failure leaves it to the caller to stop using the node.
MessageId ReadSortedValue(EvalContext& context, NodeIndex select, NodeIndex node, int32_t offset,
                          int32_t length) {
  if (context.tree == nullptr) return ERR_INTERNAL;
  Evaluator e(context);
  return e.ReadSorted(select, node, offset, length);
}

}  // namespace engine
