// The restrictions a scan is started with: comparisons of a column of the
// table with a value known before the table is read, evaluated for the rows
// the outer tables stand on, in the forms the storage layer seeks with.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

// What is known while the scan at `position` of a query's plan starts: the
// tables read before it; the tables of enclosing queries (any table not in
// the plan) are on their rows as well.
struct Scope {
  const sql::QueryPlan& plan;
  int position;

  bool Read(NodeIndex table) const {
    const int at = plan.ScanOf(table);
    return at < 0 || at < position;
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
  // The evaluator compares the column with the value as the storage layer
  // does: a date, or a number whose value the column's form holds exactly
  // (an integer column, or a decimal column with a decimal or integer value).
  bool exact = false;
};

bool ExactForm(Form form, values::ValueType column, values::ValueType value) {
  if (form == Form::kDate) return true;
  if (form != Form::kNumber) return false;
  if (column == values::TYPE_INTEGER) return true;
  return column == values::TYPE_NUMERIC &&
         (value == values::TYPE_NUMERIC || value == values::TYPE_INTEGER);
}

// A column of `table` the storage layer can seek on.
bool SeekColumn(const ParseTree& tree, NodeIndex node, NodeIndex table) {
  const auto* col = tree.As<sql::ColumnNode>(node);
  return col != nullptr && col->tableNode == table && col->isGroupColumn == 0 &&
         col->permitted != 0;
}

// "column BETWEEN a AND b": both bounds settled and of the column's form.
// Text is sought in the collating order, the one the evaluator compares in;
// the storage layer seeks a range only on a segment that keeps case.
bool MakeRange(const ParseTree& tree, const sql::ComparisonNode& c, NodeIndex table,
               const Scope& scope, Candidate* out) {
  if (!SeekColumn(tree, c.left, table)) return false;
  const auto* t = tree.As<sql::TableNode>(table);
  const auto* col = tree.As<sql::ColumnNode>(c.left);
  const Form form = ColumnForm(static_cast<const storage::IsamTable*>(t->table), col->columnNumber,
                               tree.node(c.left).valueType);
  if (form == Form::kNone) return false;
  bool exact = true;
  for (const NodeIndex bound : {c.right, c.third}) {
    if (!tree.Valid(bound) || !Settled(tree, bound, scope, 0)) return false;
    if (tree.node(bound).nodeType != sql::NODE_TYPE_NULL &&
        !FitsForm(form, tree.node(bound).valueType))
      return false;
    exact = exact && ExactForm(form, tree.node(c.left).valueType, tree.node(bound).valueType);
  }
  out->column = col->columnNumber;
  out->op = kGe;
  out->value = c.right;
  out->upper = c.third;
  out->form = form;
  out->nullTest = false;
  out->exact = exact;
  return true;
}

// "column IN (values)", its values literals and parameters. A key that
// ignores case finds a text value's record for other values as well: the
// scan counts a record only for the value it equals (rows.cc).
bool MakeList(const ParseTree& tree, NodeIndex comparison, NodeIndex table, Candidate* out) {
  const auto* c = tree.As<sql::ComparisonNode>(comparison);
  if (!SeekColumn(tree, c->left, table)) return false;
  const auto* t = tree.As<sql::TableNode>(table);
  const auto* col = tree.As<sql::ColumnNode>(c->left);
  const Form form = ColumnForm(static_cast<const storage::IsamTable*>(t->table), col->columnNumber,
                               tree.node(c->left).valueType);
  if (form == Form::kNone) return false;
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
  out->column = col->columnNumber;
  out->op = op;
  out->value = value;
  out->form = form;
  out->nullTest = value == c->right && tree.node(value).nodeType == sql::NODE_TYPE_PARAMETER;
  out->exact = ExactForm(form, tree.node(column).valueType, tree.node(value).valueType);
  return true;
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
void Add(ScanRestrictions* out, const storage::IsamRestriction& r, int16_t bound, bool exact) {
  if (out->count >= kMaxScanRestrictions) return;
  out->items[out->count] = r;
  out->bound[out->count] = bound;
  out->exact[out->count] = exact;
  ++out->count;
}

void Range(EvalContext& context, const Candidate& c, int16_t bound, ScanRestrictions* out) {
  Candidate first = c, second = c;
  first.op = kGe;
  second.value = c.upper;
  second.op = kLe;
  storage::IsamRestriction a{}, b{};
  if (!Evaluate(context, first, &a) || !Evaluate(context, second, &b)) return;
  if (a.value.isNull || b.value.isNull) {
    a.value.isNull = true;
    Add(out, a, bound, c.exact);
    return;
  }
  sql::ParseNode probe;
  const MessageId rc = CompareValues(context, probe, c.value, sql::OP_GT, c.upper);
  if (rc != 0) return;
  if (probe.value.number == 1.0) {
    a.op = kLe;
    b.op = kGe;
  }
  Add(out, a, bound, c.exact);
  Add(out, b, bound, c.exact);
}

// The values of an IN list as restrictions, sorted in the direction the
// scan delivers its column in; false when one of them has no exact form
// (the list is then left to the WHERE test).
bool List(EvalContext& context, const sql::QueryPlan& plan, NodeIndex table, const Candidate& c,
          int16_t bound, ScanRestrictions* out) {
  const ParseTree& tree = *context.tree;
  const std::vector<NodeIndex>* items = nullptr;
  const MessageId rc = SortedInList(context, c.inList, &items);
  if ((rc != 0 && rc != resources::ERR_DATATRUNCATED) || items == nullptr) return false;
  // A query whose ORDER BY the table's index order delivers gets the values
  // in that order, which its first key must then be.
  bool descending = false;
  if (plan.sort.byIndex && plan.ScanOf(table) == 0 && !plan.scans.front().orderColumns.empty()) {
    const sql::ScanStep& ordering = plan.scans.front();
    if (ordering.orderColumns.front() != c.column) return false;
    // Text values are sorted as the evaluator orders them, which need not be
    // the order of the index's keys.
    if (c.form == Form::kText) return false;
    descending = ordering.orderDescending.front();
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
    Add(out, none, bound, false);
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
  Add(out, out->seekValues.front(), bound, false);
  return true;
}

}  // namespace

MessageId RestrictionsFor(EvalContext& context, const sql::QueryPlan& plan, const TableUse& use,
                          ScanRestrictions* out) {
  out->count = 0;
  out->seekSlot = -1;
  out->seekColumn = kNoNode;
  out->seekValues.clear();
  out->seekItems.clear();
  const ParseTree& tree = *context.tree;
  if (use.table == nullptr || use.bounds == nullptr) return 0;
  const Scope scope{plan, plan.ScanOf(use.node)};
  // A table not found in its query's plan: nothing is known to be read.
  if (scope.position < 0) return 0;
  const std::vector<sql::IndexBound>& bounds = *use.bounds;
  for (size_t i = 0; i < bounds.size() && out->count < kMaxScanRestrictions; ++i) {
    Candidate c;
    if (!MakeCandidate(tree, bounds[i].comparison, use.node, scope, &c)) continue;
    const auto bound = static_cast<int16_t>(i < size_t{INT16_MAX} ? i : INT16_MAX);
    if (c.inList != kNoNode) {
      // One list is sought value by value; others are tested on its rows.
      if (out->seekSlot < 0) List(context, plan, use.node, c, bound, out);
    } else if (c.upper != kNoNode) {
      Range(context, c, bound, out);
    } else {
      storage::IsamRestriction r{};
      if (Evaluate(context, c, &r)) Add(out, r, bound, c.exact);
    }
  }
  return 0;
}

}  // namespace engine
