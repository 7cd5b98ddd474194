// The restrictions a scan is started with: comparisons of a column of the
// table with a value known before the table is read, evaluated for the rows
// the outer tables stand on, in the forms the storage layer seeks with.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "engine/rows.h"

namespace engine {
namespace {

using sql::kNoNode;
using sql::NodeIndex;
using sql::ParseTree;

// Storage operator codes.
constexpr int32_t kEq = 1, kNe = 2, kLe = 3, kLt = 4, kGe = 5, kGt = 6;
// Column types as the storage layer describes its columns, and the
// DataFlex field type of an overlap field.
constexpr int16_t kSqlVarchar = 12, kSqlDecimal = 3, kSqlInteger = 4, kSqlDate = 9;
constexpr int16_t kOverlapField = 3;
// Deeper value expressions are not sent.
constexpr int kMaxValueDepth = 32;
// AND terms looked at per condition.
constexpr int kMaxTerms = 64;
// Digits a numeric field holds: its integer part and its fraction.
constexpr int kMaxWholeDigits = 14, kMaxFractionDigits = 8;

int32_t StorageOp(sql::Operator op) {
  switch (op) {
    case sql::OP_EQ:
      return kEq;
    case sql::OP_NE:
      return kNe;
    case sql::OP_LE:
      return kLe;
    case sql::OP_LT:
      return kLt;
    case sql::OP_GE:
      return kGe;
    case sql::OP_GT:
      return kGt;
    default:
      return 0;
  }
}

// The operator seen from the other side: a < x is x > a.
int32_t Mirror(int32_t op) {
  switch (op) {
    case kLe:
      return kGe;
    case kLt:
      return kGt;
    case kGe:
      return kLe;
    case kGt:
      return kLt;
    default:
      return op;
  }
}

// The tables of a query in FROM order.
int FromTables(const ParseTree& tree, NodeIndex query, NodeIndex* tables, int capacity) {
  int n = 0;
  if (const auto* s = tree.As<sql::SelectNode>(query)) {
    for (NodeIndex at = s->from; at != kNoNode && n < capacity;) {
      const auto* list = tree.As<sql::TablesNode>(at);
      if (list == nullptr) break;
      tables[n++] = list->tableRef;
      at = list->next;
    }
  } else if (const auto* d = tree.As<sql::DeleteNode>(query)) {
    if (capacity > 0) tables[n++] = d->table;
  } else if (const auto* u = tree.As<sql::UpdateNode>(query)) {
    if (capacity > 0) tables[n++] = u->table;
  }
  return n;
}

NodeIndex WhereOf(const ParseTree& tree, NodeIndex query) {
  if (const auto* s = tree.As<sql::SelectNode>(query)) return s->where;
  if (const auto* d = tree.As<sql::DeleteNode>(query)) return d->where;
  if (const auto* u = tree.As<sql::UpdateNode>(query)) return u->where;
  return kNoNode;
}

// What is known while a scan of the table at `position` of `tables` starts:
// the tables before it; the tables of enclosing queries (any table not in
// the list) are on their rows as well.
struct Scope {
  const NodeIndex* tables;
  int count;
  int position;

  bool Read(NodeIndex table) const {
    for (int i = 0; i < count; ++i)
      if (tables[i] == table) return i < position;
    return true;
  }
};

// Whether `node` can be evaluated before the table is read: literals,
// parameters, the user, columns of tables already read, and arithmetic on
// them. Functions and sub-queries are left to the WHERE test.
bool Settled(const ParseTree& tree, NodeIndex node, const Scope& scope, int depth) {
  if (!tree.Valid(node) || depth > kMaxValueDepth) return false;
  const sql::ParseNode& n = tree.node(node);
  switch (n.nodeType) {
    case sql::NODE_TYPE_STRING:
    case sql::NODE_TYPE_NUMERIC:
    case sql::NODE_TYPE_DATE:
    case sql::NODE_TYPE_TIME:
    case sql::NODE_TYPE_TIMESTAMP:
    case sql::NODE_TYPE_PARAMETER:
    case sql::NODE_TYPE_USER:
      return true;
    case sql::NODE_TYPE_COLUMN: {
      const auto* c = n.As<sql::ColumnNode>();
      return c->isGroupColumn == 0 && tree.As<sql::TableNode>(c->tableNode) != nullptr &&
             scope.Read(c->tableNode);
    }
    case sql::NODE_TYPE_ALGEBRAIC: {
      const auto* a = n.As<sql::AlgebraicNode>();
      return Settled(tree, a->left, scope, depth + 1) &&
             (a->right == kNoNode || Settled(tree, a->right, scope, depth + 1));
    }
    default:
      return false;
  }
}

// How a column's values are ordered and keyed.
enum class Form : uint8_t { kNone, kText, kNumber, kDate };

Form ColumnForm(const storage::IsamTable* table, int16_t column, values::ValueType type) {
  if (table == nullptr || column < 0 || column >= table->columnCount) return Form::kNone;
  const storage::IsamColumn& c = table->columns[column];
  if (c.fieldType == kOverlapField) return Form::kNone;
  if (c.sqlType == kSqlVarchar && type == values::TYPE_CHAR) return Form::kText;
  if ((c.sqlType == kSqlDecimal || c.sqlType == kSqlInteger) &&
      (type == values::TYPE_NUMERIC || type == values::TYPE_INTEGER || type == values::TYPE_DOUBLE))
    return Form::kNumber;
  if (c.sqlType == kSqlDate && type == values::TYPE_DATE) return Form::kDate;
  return Form::kNone;
}

bool FitsForm(Form form, values::ValueType value) {
  switch (form) {
    case Form::kText:
      return value == values::TYPE_CHAR;
    case Form::kNumber:
      return value == values::TYPE_NUMERIC || value == values::TYPE_INTEGER ||
             value == values::TYPE_DOUBLE;
    case Form::kDate:
      return value == values::TYPE_DATE;
    default:
      return false;
  }
}

// A comparison that may restrict the scan of `table`.
struct Candidate {
  int16_t column = 0;
  int32_t op = 0;
  NodeIndex value = kNoNode;
  // The other bound of a BETWEEN range (`value` is the first), else none.
  NodeIndex upper = kNoNode;
  Form form = Form::kNone;
  // A NULL value makes the comparison a test for NULL (column = NULL
  // marker or parameter): nothing to seek then.
  bool nullTest = false;
  // "column IN (values)": the comparison, sought value by value.
  NodeIndex inList = kNoNode;
};

// A column of `table` the storage layer can seek on.
bool SeekColumn(const ParseTree& tree, NodeIndex node, NodeIndex table) {
  const auto* col = tree.As<sql::ColumnNode>(node);
  return col != nullptr && col->tableNode == table && col->isGroupColumn == 0 &&
         col->permitted != 0;
}

// "column BETWEEN a AND b": both bounds settled and of the column's form.
// The range is ordered (text only seeks equality).
bool MakeRange(const ParseTree& tree, const sql::ComparisonNode& c, NodeIndex table,
               const Scope& scope, Candidate* out) {
  if (!SeekColumn(tree, c.left, table)) return false;
  const auto* t = tree.As<sql::TableNode>(table);
  const auto* col = tree.As<sql::ColumnNode>(c.left);
  const Form form = ColumnForm(static_cast<const storage::IsamTable*>(t->table), col->columnNumber,
                               tree.node(c.left).valueType);
  if (form == Form::kNone || form == Form::kText) return false;
  for (const NodeIndex bound : {c.right, c.third}) {
    if (!tree.Valid(bound) || !Settled(tree, bound, scope, 0)) return false;
    if (tree.node(bound).nodeType != sql::NODE_TYPE_NULL &&
        !FitsForm(form, tree.node(bound).valueType))
      return false;
  }
  out->column = col->columnNumber;
  out->op = kGe;
  out->value = c.right;
  out->upper = c.third;
  out->form = form;
  out->nullTest = false;
  return true;
}

// "column IN (values)" on a number or date column, its values literals and
// parameters. Text is left out: a key that ignores case would find a record
// for two values the evaluator tells apart.
bool MakeList(const ParseTree& tree, NodeIndex comparison, NodeIndex table, Candidate* out) {
  const auto* c = tree.As<sql::ComparisonNode>(comparison);
  if (!SeekColumn(tree, c->left, table)) return false;
  const auto* t = tree.As<sql::TableNode>(table);
  const auto* col = tree.As<sql::ColumnNode>(c->left);
  const Form form = ColumnForm(static_cast<const storage::IsamTable*>(t->table), col->columnNumber,
                               tree.node(c->left).valueType);
  if (form != Form::kNumber && form != Form::kDate) return false;
  out->column = col->columnNumber;
  out->op = kEq;
  out->form = form;
  out->inList = comparison;
  return true;
}

bool MakeCandidate(const ParseTree& tree, NodeIndex comparison, NodeIndex table, const Scope& scope,
                   Candidate* out) {
  const auto* c = tree.As<sql::ComparisonNode>(comparison);
  if (c == nullptr || c->subqueryMode != sql::SELECT_NOTSELECT) return false;
  if (c->op == sql::OP_BETWEEN) return MakeRange(tree, *c, table, scope, out);
  if (c->op == sql::OP_IN) return MakeList(tree, comparison, table, out);
  int32_t op = StorageOp(c->op);
  // The storage layer never seeks on "<>".
  if (op == 0 || op == kNe) return false;
  NodeIndex column = kNoNode, value = kNoNode;
  auto ofTable = [&](NodeIndex n) { return SeekColumn(tree, n, table); };
  if (ofTable(c->left)) {
    column = c->left;
    value = c->right;
  } else if (ofTable(c->right)) {
    column = c->right;
    value = c->left;
    op = Mirror(op);
  } else {
    return false;
  }
  if (!tree.Valid(value) || tree.node(value).nodeType == sql::NODE_TYPE_NULL) return false;
  if (!Settled(tree, value, scope, 0)) return false;
  const auto* t = tree.As<sql::TableNode>(table);
  const auto* col = tree.As<sql::ColumnNode>(column);
  const Form form = ColumnForm(static_cast<const storage::IsamTable*>(t->table), col->columnNumber,
                               tree.node(column).valueType);
  if (form == Form::kNone || !FitsForm(form, tree.node(value).valueType)) return false;
  // Text is sought in the index's collating order, which is not the order
  // the evaluator compares in: only equality is the same in both.
  if (form == Form::kText && op != kEq) return false;
  out->column = col->columnNumber;
  out->op = op;
  out->value = value;
  out->form = form;
  out->nullTest = value == c->right && tree.node(value).nodeType == sql::NODE_TYPE_PARAMETER;
  return true;
}

// The AND terms of a condition.
int Terms(const ParseTree& tree, NodeIndex node, NodeIndex* terms, int count, int depth) {
  if (!tree.Valid(node) || count >= kMaxTerms || depth > kMaxValueDepth) return count;
  const auto* b = tree.As<sql::BooleanNode>(node);
  if (b != nullptr && b->op == sql::OP_AND) {
    count = Terms(tree, b->left, terms, count, depth + 1);
    return Terms(tree, b->right, terms, count, depth + 1);
  }
  if (tree.node(node).nodeType == sql::NODE_TYPE_COMPARISON) terms[count++] = node;
  return count;
}

// A numeric text of at most the digits a field holds.
bool ExactNumberText(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  int whole = 0, fraction = 0;
  bool leading = true, separator = false, digits = false;
  for (; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch >= '0' && ch <= '9') {
      digits = true;
      if (separator) {
        ++fraction;
      } else if (!(leading && ch == '0')) {
        leading = false;
        ++whole;
      }
    } else if (ch == values::DecimalSeparator() && !separator) {
      separator = true;
    } else {
      return false;
    }
  }
  return digits && whole <= kMaxWholeDigits && fraction <= kMaxFractionDigits;
}

// A double the storage layer's eight-place form gives back exactly.
bool ExactDouble(double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e14) return false;
  char text[64];
  std::snprintf(text, sizeof text, "%.8f", v);
  return std::strtod(text, nullptr) == v;
}

// Evaluates a candidate's value into a restriction; false leaves it out.
bool Evaluate(EvalContext& context, const Candidate& c, storage::IsamRestriction* out) {
  const MessageId rc = EvaluateExpression(context, c.value);
  if (rc != 0 && rc != resources::ERR_DATATRUNCATED) return false;
  const Datum d = NodeDatum(context, c.value);
  storage::IsamRestriction r{};
  r.column = c.column;
  r.op = c.op;
  r.value.type = d.type;
  if (d.isNull) {
    // Comparing with NULL holds for no record, which the storage layer
    // knows; but "column = ?" with a NULL parameter tests for NULL.
    if (c.nullTest) return false;
    r.value.isNull = true;
    *out = r;
    return true;
  }
  switch (c.form) {
    case Form::kText: {
      // The bytes as the evaluator compares them, in the table's code page
      // and without trailing blanks: as binary, so that they are not
      // translated again.
      size_t n = d.length;
      while (n > 0 && d.text[n - 1] == ' ') --n;
      r.value.type = values::TYPE_BINARY;
      r.value.text = d.text;
      r.value.length = static_cast<int32_t>(n);
      break;
    }
    case Form::kNumber:
      if (d.type == values::TYPE_NUMERIC) {
        if (!ExactNumberText(std::string_view(d.text, d.length))) return false;
        r.value.text = d.text;
        r.value.length = static_cast<int32_t>(d.length);
      } else {
        if (!ExactDouble(d.value.number)) return false;
        r.value.number = d.value.number;
      }
      break;
    case Form::kDate:
      if (d.value.date.year <= 0) return false;
      r.value.date = d.value.date;
      break;
    default:
      return false;
  }
  *out = r;
  return true;
}

// A BETWEEN range as two restrictions, from the smaller bound to the larger
// whichever order they are written in, as the evaluator reads them; a NULL
// bound holds for no record.
void Range(EvalContext& context, const Candidate& c, ScanRestrictions* out) {
  Candidate first = c, second = c;
  first.op = kGe;
  second.value = c.upper;
  second.op = kLe;
  storage::IsamRestriction a{}, b{};
  if (!Evaluate(context, first, &a) || !Evaluate(context, second, &b)) return;
  if (a.value.isNull || b.value.isNull) {
    a.value.isNull = true;
    out->items[out->count++] = a;
    return;
  }
  sql::ParseNode probe;
  const MessageId rc = CompareValues(context, probe, c.value, sql::OP_GT, c.upper);
  if (rc != 0) return;
  if (probe.value.number == 1.0) {
    a.op = kLe;
    b.op = kGe;
  }
  out->items[out->count++] = a;
  if (out->count < kMaxScanRestrictions) out->items[out->count++] = b;
}

// The values of an IN list as restrictions, sorted in the direction the
// scan delivers its column in; false when one of them has no exact form
// (the list is then left to the WHERE test).
bool List(EvalContext& context, NodeIndex query, NodeIndex table, const Candidate& c,
          ScanRestrictions* out) {
  const ParseTree& tree = *context.tree;
  const std::vector<NodeIndex>* items = nullptr;
  const MessageId rc = SortedInList(context, c.inList, &items);
  if ((rc != 0 && rc != resources::ERR_DATATRUNCATED) || items == nullptr) return false;
  // A query whose ORDER BY the table's index order delivers gets the values
  // in that order, which its first key must then be.
  bool descending = false;
  if (const auto* s = tree.As<sql::SelectNode>(query); s != nullptr && s->indexOrdered != 0) {
    const auto* t = tree.As<sql::TableNode>(table);
    if (t->sortKeyCount != 0) {
      const auto* key = tree.As<sql::SortColumnsNode>(t->sortKeys);
      const auto* col = key == nullptr ? nullptr : tree.As<sql::ColumnNode>(key->column);
      if (col == nullptr || col->tableNode != table || col->columnNumber != c.column) return false;
      descending = key->descending != 0;
    }
  }
  std::vector<storage::IsamRestriction> values;
  values.reserve(items->size());
  for (const NodeIndex item : *items) {
    if (!FitsForm(c.form, tree.node(item).valueType)) return false;
    Candidate one = c;
    one.value = item;
    storage::IsamRestriction r{};
    if (!Evaluate(context, one, &r) || r.value.isNull) return false;
    values.push_back(r);
  }
  const auto* comparison = tree.As<sql::ComparisonNode>(c.inList);
  if (values.empty()) {
    // Only NULLs: no record.
    storage::IsamRestriction none{};
    none.column = c.column;
    none.op = kEq;
    none.value.isNull = true;
    out->items[out->count++] = none;
    return true;
  }
  out->seekItems = *items;
  if (descending) {
    std::reverse(values.begin(), values.end());
    std::reverse(out->seekItems.begin(), out->seekItems.end());
  }
  out->seekValues = std::move(values);
  out->seekSlot = out->count;
  out->seekColumn = comparison->left;
  out->items[out->count++] = out->seekValues.front();
  return true;
}

}  // namespace

MessageId RestrictionsFor(EvalContext& context, NodeIndex query, NodeIndex table,
                          ScanRestrictions* out) {
  out->count = 0;
  out->seekSlot = -1;
  out->seekColumn = kNoNode;
  out->seekValues.clear();
  out->seekItems.clear();
  const ParseTree& tree = *context.tree;
  const auto* t = tree.As<sql::TableNode>(table);
  if (t == nullptr || t->table == nullptr) return 0;
  NodeIndex tables[256];
  const int count = FromTables(tree, query, tables, 256);
  Scope scope{tables, count, -1};
  for (int i = 0; i < count; ++i)
    if (tables[i] == table) scope.position = i;
  // A table not found in its query's list: nothing is known to be read.
  if (scope.position < 0) return 0;

  NodeIndex terms[2 * kMaxTerms];
  int n = 0;
  if (t->restrictionCount != 0) {
    // Planning's choice, in its order.
    NodeIndex at = t->restrictions;
    for (int i = 0; i < t->restrictionCount && at != kNoNode && n < 2 * kMaxTerms; ++i) {
      terms[n++] = at;
      const auto* c = tree.As<sql::ComparisonNode>(at);
      at = c == nullptr ? kNoNode : c->nextRestriction;
    }
  } else {
    n = Terms(tree, t->joinCondition, terms, 0, 0);
    n += Terms(tree, WhereOf(tree, query), terms + n, 0, 0);
  }
  for (int i = 0; i < n && out->count < kMaxScanRestrictions; ++i) {
    Candidate c;
    if (!MakeCandidate(tree, terms[i], table, scope, &c)) continue;
    if (c.inList != kNoNode) {
      // One list is sought value by value; others are tested on its rows.
      if (out->seekSlot < 0) List(context, query, table, c, out);
    } else if (c.upper != kNoNode) {
      Range(context, c, out);
    } else if (Evaluate(context, c, &out->items[out->count])) {
      ++out->count;
    }
  }
  return 0;
}

}  // namespace engine
