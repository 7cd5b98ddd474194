// Builds typed expression trees by hand, with every value buffer reserved in
// the pool the way typing reserves it and guard bytes after each buffer, and
// reads columns from rows held in memory: for whoever drives the evaluator
// without the parser (the engine's tests, its benchmark and its fuzz target).
// Header only; the driver itself never includes it.
#pragma once

#include <sqlext.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "sql/sql.h"

namespace enginetest {

using sql::NodeIndex;
namespace V = values;

// Not zero, so that a text terminator written one byte past its buffer changes a guard.
inline constexpr unsigned char kGuardByte = 0xA5;
inline constexpr size_t kGuardSize = 8;

// Nodes name each other by index and their buffers by pool offset, so a tree is built from the
// leaves up: the index a node method returns is handed to the parent added after it.
class TreeBuilder {
 public:
  TreeBuilder() {
    tree.nodes.reserve(64);
    tree.nodes.emplace_back();
    tree.nodes[0].nodeType = sql::NODE_TYPE_ROOT;
    tree.nodes[0].payload = sql::RootNode{};
  }

  sql::ParseTree tree;

  // `count` bytes followed by guard bytes.
  sql::PoolOffset Reserve(size_t count) {
    // With 100 bytes in the pool, Reserve(5) returns 100, puts guards at 105 to 112 and leaves 113
    // bytes. Growing may move the pool, so callers keep the offset and take a pointer only after
    // reserving.
    const size_t at = tree.pool.size();
    tree.pool.resize(at + count + kGuardSize, '\0');
    std::memset(tree.pool.data() + at + count, kGuardByte, kGuardSize);
    guards_.push_back(at + count);
    return static_cast<sql::PoolOffset>(at);
  }
  // Finds a write that changed a guard byte, usually an overrun of up to 8 bytes. One that leaps
  // over the guard, or happens to store the guard value, goes unseen.
  bool GuardsIntact() const {
    for (size_t at : guards_) {
      for (size_t k = 0; k < kGuardSize; ++k) {
        if (static_cast<unsigned char>(tree.pool[at + k]) != kGuardByte) return false;
      }
    }
    return true;
  }

  // The payload has to be the one that belongs to type; nothing here compares them. Adding may
  // move the node vector, so a reference to an earlier node must not be held across the call.
  NodeIndex Add(sql::NodeType type, sql::Payload payload, V::ValueType vt, int16_t sqlType,
                uint32_t precision, int16_t scale) {
    sql::ParseNode n;
    n.nodeType = type;
    n.valueType = vt;
    n.sqlType = sqlType;
    n.precision = precision;
    n.scale = scale;
    n.payload = std::move(payload);
    tree.nodes.push_back(std::move(n));
    return static_cast<NodeIndex>(tree.nodes.size() - 1);
  }

  // The buffer typing reserves for a computed CHAR, NUMERIC or BINARY value.
  sql::PoolOffset ResultBuffer(V::ValueType vt, uint32_t precision) {
    // The room beyond the precision differs by type: a precision of 10 reserves 13 bytes for
    // NUMERIC, 11 for CHAR and 14 for BINARY. Other types get no buffer.
    if (vt == V::TYPE_NUMERIC) return Reserve(size_t{precision} + 3);
    if (vt == V::TYPE_CHAR) return Reserve(size_t{precision} + 1);
    if (vt == V::TYPE_BINARY) return Reserve(size_t{precision} + 4);
    return sql::kNoString;
  }

  NodeIndex Str(const std::string& text) {
    // Reserve fills with zeros, so the extra byte ends the text: "abc" takes 4 bytes, of which 3
    // are copied, and gets precision 3.
    const sql::PoolOffset at = Reserve(text.size() + 1);
    std::memcpy(tree.pool.data() + at, text.data(), text.size());
    return Add(sql::NODE_TYPE_STRING, sql::StringNode{at}, V::TYPE_CHAR, SQL_VARCHAR,
               static_cast<uint32_t>(text.size()), -1);
  }
  // The literal carries both its text and the double read from it. Precision and scale are taken
  // as given, not derived from the text, so the caller has to make them agree.
  NodeIndex Num(const std::string& text, uint32_t precision, int16_t scale) {
    const sql::PoolOffset at = Reserve(text.size() + 2);
    std::memcpy(tree.pool.data() + at, text.data(), text.size());
    sql::NumericNode lit;
    lit.text = at;
    lit.number = std::strtod(text.c_str(), nullptr);
    return Add(sql::NODE_TYPE_NUMERIC, lit, V::TYPE_NUMERIC, SQL_DECIMAL, precision, scale);
  }
  NodeIndex Int(double v) {
    sql::NumericNode lit;
    lit.number = v;
    return Add(sql::NODE_TYPE_NUMERIC, lit, V::TYPE_INTEGER, SQL_INTEGER, 10, 0);
  }
  NodeIndex Dbl(double v) {
    sql::NumericNode lit;
    lit.number = v;
    return Add(sql::NODE_TYPE_NUMERIC, lit, V::TYPE_DOUBLE, SQL_DOUBLE, 15, -1);
  }
  NodeIndex Null(V::ValueType vt = V::TYPE_UNKNOWN) {
    return Add(sql::NODE_TYPE_NULL, sql::EmptyNode{}, vt, 0, 0, -1);
  }
  NodeIndex Date(int y, int m, int d) {
    sql::DateNode lit;
    // The parts are only narrowed, not checked against the calendar, so an impossible date can be
    // built too.
    lit.date = V::Date{static_cast<int16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d)};
    return Add(sql::NODE_TYPE_DATE, lit, V::TYPE_DATE, SQL_TYPE_DATE, 10, -1);
  }
  NodeIndex Timestamp(int y, int mo, int d, int h, int mi, int s) {
    sql::TimestampNode lit;
    lit.timestamp = V::Timestamp{static_cast<int16_t>(y),
                                 static_cast<uint16_t>(mo),
                                 static_cast<uint16_t>(d),
                                 static_cast<uint16_t>(h),
                                 static_cast<uint16_t>(mi),
                                 static_cast<uint16_t>(s),
                                 0};
    return Add(sql::NODE_TYPE_TIMESTAMP, lit, V::TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3);
  }
  NodeIndex Table(void* table) {
    sql::TableNode t;
    t.table = table;
    return Add(sql::NODE_TYPE_TABLE, t, V::TYPE_UNKNOWN, 0, 0, -1);
  }
  NodeIndex Column(NodeIndex table, int16_t column, V::ValueType vt, int16_t sqlType,
                   uint32_t precision, int16_t scale) {
    sql::ColumnNode c;
    c.tableNode = table;
    c.columnNumber = column;
    // Caps the buffer, not the node's precision: a CHAR column of precision 100000 reserves 65537
    // bytes and still reports 100000. NUMERIC below uses the full precision.
    const uint32_t capped = precision < 65536 ? precision : 65536;
    if (vt == V::TYPE_CHAR) c.valueBuffer = Reserve(size_t{capped} + 1);
    if (vt == V::TYPE_BINARY) c.valueBuffer = Reserve(size_t{capped} + 4);
    if (vt == V::TYPE_NUMERIC) c.valueBuffer = Reserve(size_t{precision} + 3);
    return Add(sql::NODE_TYPE_COLUMN, c, vt, sqlType, precision, scale);
  }
  NodeIndex Alg(sql::Operator op, NodeIndex left, NodeIndex right, V::ValueType vt, int16_t sqlType,
                uint32_t precision, int16_t scale) {
    sql::AlgebraicNode a;
    a.op = op;
    a.left = left;
    a.right = right;
    a.valueBuffer = ResultBuffer(vt, precision);
    return Add(sql::NODE_TYPE_ALGEBRAIC, a, vt, sqlType, precision, scale);
  }
  NodeIndex Cmp(sql::Operator op, NodeIndex left, NodeIndex right, NodeIndex third = sql::kNoNode,
                uint16_t mode = sql::SELECT_NOTSELECT) {
    sql::ComparisonNode c;
    c.op = op;
    c.left = left;
    c.right = right;
    c.third = third;
    c.subqueryMode = mode;
    return Add(sql::NODE_TYPE_COMPARISON, c, V::TYPE_INTEGER, SQL_BIT, 1, 0);
  }
  NodeIndex Bool(sql::Operator op, NodeIndex left, NodeIndex right = sql::kNoNode) {
    sql::BooleanNode b;
    b.op = op;
    b.left = left;
    b.right = right;
    return Add(sql::NODE_TYPE_BOOLEAN, b, V::TYPE_INTEGER, SQL_BIT, 1, 0);
  }
  // A VALUES list of the expressions, in order.
  NodeIndex List(const std::vector<NodeIndex>& items) {
    NodeIndex head = sql::kNoNode;
    // Built from the last item back, so that each node's successor exists already. For {a, b} the
    // node of b comes first with no next, then that of a pointing to it, which is returned; an
    // empty list gives kNoNode.
    for (size_t k = items.size(); k-- > 0;) {
      sql::ValuesNode v;
      v.expr = items[k];
      v.next = head;
      head = Add(sql::NODE_TYPE_VALUES, v, V::TYPE_UNKNOWN, 0, 0, -1);
    }
    return head;
  }
  NodeIndex Scalar(int row, const std::vector<NodeIndex>& args, V::ValueType vt, int16_t sqlType,
                   uint32_t precision, int16_t scale, uint16_t interval = 0, uint8_t field = 0) {
    sql::ScalarNode s;
    // The cast would turn the -1 of a failed ScalarRow into 65535, so callers must rule that out
    // first.
    s.functionRow = static_cast<uint16_t>(row);
    s.intervalCode = interval;
    s.fieldLetter = field;
    s.args = List(args);
    s.valueBuffer = ResultBuffer(vt, precision);
    return Add(sql::NODE_TYPE_SCALAR, s, vt, sqlType, precision, scale);
  }

 private:
  // Pool offsets of the first guard byte behind each buffer; as offsets they outlive a move of the
  // pool.
  std::vector<size_t> guards_;
};

// One column value of an in-memory row.
struct Cell {
  // Takes precedence over the values below. Which of those is read depends on the C type asked
  // for, so a cell must fill the member its column will be read as.
  bool null = false;
  double number = 0;
  std::string text;  // CHAR and NUMERIC texts, BINARY bytes
  V::Date date{};
  V::Time time{};
  V::Timestamp timestamp{};
};

// Rows held in memory: `row` picks the current one. The table pointer of
// the TABLE node is the MemoryTable.
struct MemoryTable {
  std::vector<std::vector<Cell>> rows;
  size_t row = 0;
  // Counts every call of ReadMemoryColumn, including those that deliver NULL or fail.
  int reads = 0;
  // When not 0, each read returns this at once and leaves the buffer and indicator untouched.
  resources::MessageId failWith = 0;
};

inline resources::MessageId ReadMemoryColumn(void*, void* table, int32_t column, int16_t cType,
                                             void* buffer, int64_t size, int64_t* indicator) {
  auto* t = static_cast<MemoryTable*>(table);
  ++t->reads;
  if (t->failWith != 0) return t->failWith;
  // Columns count from 0 here, and neither the row nor the column is checked against the data.
  const Cell& c = t->rows[t->row][static_cast<size_t>(column)];
  if (c.null) {
    *indicator = SQL_NULL_DATA;
    return 0;
  }
  switch (cType) {
    case SQL_C_DOUBLE:
      // The fixed-length types ignore size, so the buffer must have room for the whole value.
      // Copying bytes also spares it any alignment.
      std::memcpy(buffer, &c.number, 8);
      *indicator = 8;
      return 0;
    case SQL_C_DATE:
      std::memcpy(buffer, &c.date, 6);
      *indicator = 6;
      return 0;
    case SQL_C_TIME:
      std::memcpy(buffer, &c.time, 6);
      *indicator = 6;
      return 0;
    case SQL_C_TIMESTAMP:
      std::memcpy(buffer, &c.timestamp, 16);
      *indicator = 16;
      return 0;
    case SQL_C_BINARY: {
      const size_t n =
          c.text.size() < static_cast<size_t>(size) ? c.text.size() : static_cast<size_t>(size);
      // No terminator is added. The indicator gets the full length even when cut: 10 bytes read
      // into 4 copy 4, report 10 and return ERR_DATATRUNCATED.
      std::memcpy(buffer, c.text.data(), n);
      *indicator = static_cast<int64_t>(c.text.size());
      return n < c.text.size() ? resources::ERR_DATATRUNCATED : 0;
    }
    default: {
      // Without room for even the terminator nothing is written, the indicator included.
      if (size <= 0) return resources::ERR_DATATRUNCATED;
      // One byte is kept for the terminator: with size 5, "abcd" fits whole, while "abcdefg" gives
      // "abcd", an indicator of 7 and ERR_DATATRUNCATED.
      const size_t room = static_cast<size_t>(size) - 1;
      const size_t n = c.text.size() < room ? c.text.size() : room;
      std::memcpy(buffer, c.text.data(), n);
      static_cast<char*>(buffer)[n] = '\0';
      *indicator = static_cast<int64_t>(c.text.size());
      return n < c.text.size() ? resources::ERR_DATATRUNCATED : 0;
    }
  }
}

inline engine::EvalContext ContextFor(TreeBuilder& b) {
  engine::EvalContext ctx;
  // The context points into the builder, which must therefore outlive it; nodes added later are
  // seen through it as well.
  ctx.tree = &b.tree;
  ctx.readColumn = &ReadMemoryColumn;
  ctx.session = engine::SessionInfo{"alice", "/data/shop"};
  return ctx;
}

// The row of the k-th overload of a function, -1 when there is none.
inline int ScalarRow(const char* name, int k = 0) {
  for (int r = 0; r < sql::kFunctionRowCount; ++r) {
    // k counts down only on rows whose name matches, because && skips the decrement for the
    // others. With k = 1 the first match lowers it to 0 and the second is returned.
    if (std::strcmp(sql::FunctionTable()[r].name, name) == 0 && k-- == 0) return r;
  }
  return -1;
}

}  // namespace enginetest
