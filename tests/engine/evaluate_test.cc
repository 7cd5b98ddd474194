// Evaluation of typed trees: values read into nodes, SQL NULL logic,
// arithmetic, dates, scalar nodes, sub-queries and sorted records.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "engine/state.h"
#include "engine/tree_builder.h"

namespace {

using enginetest::Cell;
using enginetest::MemoryTable;
using enginetest::TreeBuilder;
using sql::NodeIndex;
namespace V = values;

// UNKNOWN, FALSE or TRUE of an evaluated predicate.
std::string Truth(const sql::ParseNode& n) {
  // Nullness is checked before the number, as the number of a NULL node says nothing. A number
  // other than 0 or 1 gives a text that no case expects, so a malformed truth value fails the
  // test.
  if (n.isNull) return "UNKNOWN";
  return n.value.number == 1.0 ? "TRUE" : n.value.number == 0.0 ? "FALSE" : "?";
}

// EvaluateExpression returns only a code and leaves the value in the node, which is why the truth
// is read back from the tree. The context is made anew for each call, so it sees the nodes added
// since the last one.
std::string Eval(TreeBuilder& b, NodeIndex node, resources::MessageId expected = 0) {
  engine::EvalContext ctx = enginetest::ContextFor(b);
  EXPECT_EQ(engine::EvaluateExpression(ctx, node), expected);
  EXPECT_TRUE(b.GuardsIntact());
  return Truth(b.tree.node(node));
}

TEST(Evaluate, NullLogicOfComparisons) {
  TreeBuilder b;
  MemoryTable t;
  Cell a;
  a.number = 2;
  Cell none;
  none.null = true;
  // The single row holds 2 in its first column and NULL in its second.
  t.rows = {{a, none}};
  const NodeIndex table = b.Table(&t);
  // Each call adds a new column node, so no two cases share a node that evaluation writes into.
  auto x = [&] { return b.Column(table, 0, V::TYPE_INTEGER, SQL_INTEGER, 10, 0); };
  auto missing = [&] { return b.Column(table, 1, V::TYPE_INTEGER, SQL_INTEGER, 10, 0); };
  struct Case {
    NodeIndex node;
    const char* expected;
  };
  // The cases hold node indexes, and the whole table is built before the first evaluation. For the
  // IN list of 1 and NULL, the value 2 matches nothing and the NULL is passed over, giving FALSE.
  // A sub-query with the same kind of rows gives UNKNOWN instead, as SubqueryComparisons shows, so
  // the two forms must not be merged.
  const Case cases[] = {
      // = NULL and <> NULL test for nullness; other comparisons are UNKNOWN.
      {b.Cmp(sql::OP_EQ, missing(), b.Null()), "TRUE"},
      {b.Cmp(sql::OP_EQ, x(), b.Null()), "FALSE"},
      {b.Cmp(sql::OP_NE, x(), b.Null()), "TRUE"},
      {b.Cmp(sql::OP_LT, x(), b.Null()), "UNKNOWN"},
      {b.Cmp(sql::OP_EQ, x(), missing()), "UNKNOWN"},
      // BETWEEN takes its bounds in either order.
      {b.Cmp(sql::OP_BETWEEN, b.Int(5), b.Int(10), b.Int(1)), "TRUE"},
      {b.Cmp(sql::OP_BETWEEN, b.Int(5), b.Int(1), b.Int(10)), "TRUE"},
      {b.Cmp(sql::OP_BETWEEN, b.Int(11), b.Int(1), b.Int(10)), "FALSE"},
      {b.Cmp(sql::OP_NOTBETWEEN, b.Int(11), b.Int(10), b.Int(1)), "TRUE"},
      {b.Cmp(sql::OP_BETWEEN, missing(), b.Int(1), b.Int(2)), "UNKNOWN"},
      {b.Bool(sql::OP_NOT, b.Cmp(sql::OP_BETWEEN, missing(), b.Int(1), b.Int(2))), "UNKNOWN"},
      // IN skips NULL elements.
      {b.Cmp(sql::OP_IN, x(), b.List({b.Int(1), b.Null()})), "FALSE"},
      {b.Cmp(sql::OP_NOTIN, x(), b.List({b.Int(1), b.Null()})), "TRUE"},
      {b.Cmp(sql::OP_IN, x(), b.List({b.Int(1), b.Int(2)})), "TRUE"},
      {b.Cmp(sql::OP_IN, missing(), b.List({b.Int(1)})), "UNKNOWN"},
      // Texts: trailing spaces never matter; LIKE compares characters as =.
      {b.Cmp(sql::OP_EQ, b.Str("abc"), b.Str("abc   ")), "TRUE"},
      {b.Cmp(sql::OP_LIKE, b.Str("abc"), b.Str("ABC")), "FALSE"},
      {b.Cmp(sql::OP_NOTLIKE, b.Str("abc"), b.Str("A_C")), "TRUE"},
      {b.Cmp(sql::OP_LIKE, b.Str("abc  "), b.Str("a_c")), "TRUE"},
      {b.Cmp(sql::OP_EQ, b.Str("abc"), b.Str("ABC")), "FALSE"},
      {b.Cmp(sql::OP_LT, b.Str("ab"), b.Str("abc")), "TRUE"},
      // Numbers of every pairing.
      {b.Cmp(sql::OP_EQ, b.Num("1.50", 5, 2), b.Num("1.5", 5, 1)), "TRUE"},
      {b.Cmp(sql::OP_LT, b.Num("1.50", 5, 2), b.Int(2)), "TRUE"},
      {b.Cmp(sql::OP_GT, b.Int(2), b.Num("1.50", 5, 2)), "TRUE"},
      {b.Cmp(sql::OP_GE, b.Dbl(1.5), b.Num("1.50", 5, 2)), "TRUE"},
      {b.Cmp(sql::OP_LT, b.Num("-12345678901234.12345678", 22, 8), b.Dbl(-1e13)), "TRUE"},
      {b.Cmp(sql::OP_NE, b.Dbl(0.1), b.Dbl(0.1)), "FALSE"},
      {b.Cmp(sql::OP_LE, b.Date(2020, 2, 29), b.Date(2020, 3, 1)), "TRUE"},
      {b.Cmp(sql::OP_GT, b.Date(-1, 12, 31), b.Date(1, 1, 1)), "FALSE"},
      {b.Cmp(sql::OP_GT, b.Timestamp(2020, 1, 1, 0, 0, 1), b.Timestamp(2020, 1, 1, 0, 0, 0)),
       "TRUE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Eval(b, c.node), c.expected) << "node " << c.node;
  }
}

TEST(Evaluate, ThreeValuedBooleans) {
  TreeBuilder b;
  // The comparison 1 < NULL is the source of UNKNOWN; OP_EQ would not do, as it tests a NULL
  // literal for nullness.
  auto unknown = [&] { return b.Cmp(sql::OP_LT, b.Int(1), b.Null(V::TYPE_INTEGER)); };
  auto yes = [&] { return b.Cmp(sql::OP_EQ, b.Int(1), b.Int(1)); };
  auto no = [&] { return b.Cmp(sql::OP_EQ, b.Int(1), b.Int(2)); };
  // A conjunct after FALSE is not evaluated: here it would divide by zero.
  auto fails = [&] {
    // Evaluating this node yields ERR_ZERODIVIDE, which makes it visible whether an operand was
    // skipped.
    return b.Cmp(sql::OP_EQ,
                 b.Alg(sql::OP_DIVIDEDBY, b.Int(1), b.Int(0), V::TYPE_INTEGER, SQL_INTEGER, 10, 0),
                 b.Int(1));
  };
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_NOT, b.Bool(sql::OP_AND, unknown(), yes()))), "UNKNOWN");
  // UNKNOWN on the left must not end an AND, since a FALSE on the right still decides it. The OR
  // of UNKNOWN and TRUE below is the mirror case.
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_AND, unknown(), no())), "FALSE");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_AND, yes(), b.Bool(sql::OP_AND, no(), fails()))), "FALSE");
  // This is the counterpart of the line above: with TRUE in place of FALSE the failing conjunct is
  // reached, its code comes through both ANDs, and the outer node is left NULL.
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_AND, yes(), b.Bool(sql::OP_AND, yes(), fails())),
                 resources::ERR_ZERODIVIDE),
            "UNKNOWN");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_OR, unknown(), yes())), "TRUE");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_OR, unknown(), no())), "UNKNOWN");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_OR, no(), no())), "FALSE");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_NOT, no())), "TRUE");
  EXPECT_EQ(Eval(b, b.Bool(sql::OP_NOT, unknown())), "UNKNOWN");
}

std::string Text(TreeBuilder& b, NodeIndex node, resources::MessageId expected = 0) {
  engine::EvalContext ctx = enginetest::ContextFor(b);
  EXPECT_EQ(engine::EvaluateExpression(ctx, node), expected) << "node " << node;
  EXPECT_TRUE(b.GuardsIntact());
  const sql::ParseNode& n = b.tree.node(node);
  // After an error the node's value is not looked at. Truncation is the exception, because the
  // shortened value is still delivered.
  if (expected != 0 && expected != resources::ERR_DATATRUNCATED) return "";
  if (n.isNull) return "NULL";
  char text[64];
  switch (n.valueType) {
    case V::TYPE_CHAR:
    case V::TYPE_NUMERIC:
      // CHAR and NUMERIC values are both texts read through NodeText; a NUMERIC never passes
      // through a double here, so its digits are compared exactly.
      return std::string(engine::NodeText(ctx, node));
    case V::TYPE_DATE:
      V::DateToChar(n.value.date, text, sizeof text);
      return text;
    default:
      // Integers, doubles and truth values all end here, as all of them are held in the node's
      // number. TRUE therefore prints as 1.
      std::snprintf(text, sizeof text, "%.15g", n.value.number);
      return text;
  }
}

TEST(Evaluate, Arithmetic) {
  TreeBuilder b;
  // The caller states the result's precision and scale, as the tree must carry them before
  // evaluation. The evaluator fits the value to them: 10 / 3 at scale 2 is cut to 3.33.
  auto dec = [&](sql::Operator op, NodeIndex l, NodeIndex r, uint32_t p, int16_t s) {
    return b.Alg(op, l, r, V::TYPE_NUMERIC, SQL_DECIMAL, p, s);
  };
  auto dbl = [&](sql::Operator op, NodeIndex l, NodeIndex r) {
    return b.Alg(op, l, r, V::TYPE_DOUBLE, SQL_DOUBLE, 15, -1);
  };
  EXPECT_EQ(Text(b, dec(sql::OP_PLUS, b.Num("0.1", 2, 1), b.Num("0.2", 2, 1), 3, 1)), "0.3");
  EXPECT_EQ(Text(b, dec(sql::OP_TIMES, b.Num("1.50", 3, 2), b.Num("2", 1, 0), 4, 2)), "3.00");
  EXPECT_EQ(Text(b, dec(sql::OP_DIVIDEDBY, b.Num("10", 2, 0), b.Num("3", 1, 0), 15, 2)), "3.33");
  EXPECT_EQ(Text(b, dec(sql::OP_DIVIDEDBY, b.Num("-10", 2, 0), b.Num("3", 1, 0), 15, 2)), "-3.33");
  EXPECT_EQ(Text(b, dec(sql::OP_DIVIDEDBY, b.Num("1.5", 2, 1), b.Num("0", 1, 0), 15, 2),
                 resources::ERR_ZERODIVIDE),
            "");
  EXPECT_EQ(Text(b, dbl(sql::OP_DIVIDEDBY, b.Dbl(1.5), b.Dbl(0)), resources::ERR_ZERODIVIDE), "");
  // A zero dividend is fine; only a zero divisor is an error.
  EXPECT_EQ(Text(b, dbl(sql::OP_DIVIDEDBY, b.Int(0), b.Dbl(3))), "0");
  // NUMERIC with INTEGER stays exact; with DOUBLE it becomes a double.
  EXPECT_EQ(Text(b, dec(sql::OP_PLUS, b.Num("12345678901234.12345678", 22, 8), b.Int(1), 23, 8)),
            "12345678901235.12345678");
  // The integer on the left is made decimal as well, so the mix is exact in either order.
  EXPECT_EQ(Text(b, dec(sql::OP_MINUS, b.Int(1), b.Num("0.25", 3, 2), 15, 2)), "0.75");
  EXPECT_EQ(Text(b, dbl(sql::OP_TIMES, b.Num("1.5", 2, 1), b.Dbl(2))), "3");
  // Negation has only a left operand, and kNoNode marks the missing right one.
  EXPECT_EQ(Text(b, b.Alg(sql::OP_NEG, b.Num("2.5", 2, 1), sql::kNoNode, V::TYPE_NUMERIC,
                          SQL_DECIMAL, 2, 1)),
            "-2.5");
  // A product that does not fit the result's precision is out of range,
  // never written past the buffer.
  EXPECT_EQ(Text(b,
                 dec(sql::OP_TIMES, b.Num("99999999999999", 14, 0), b.Num("99999999999999", 14, 0),
                     15, 0),
                 resources::ERR_OUTOFRANGE),
            "");
  // Integers are carried as doubles; a quotient typed INTEGER is whole, as
  // it is shown: cut toward zero.
  EXPECT_EQ(
      Text(b, b.Alg(sql::OP_DIVIDEDBY, b.Int(7), b.Int(2), V::TYPE_INTEGER, SQL_INTEGER, 10, 0)),
      "3");
  EXPECT_EQ(
      Text(b, b.Alg(sql::OP_DIVIDEDBY, b.Int(-7), b.Int(2), V::TYPE_INTEGER, SQL_INTEGER, 10, 0)),
      "-3");
  // Text concatenation and its limit.
  EXPECT_EQ(
      Text(b, b.Alg(sql::OP_PLUS, b.Str("ab"), b.Str("cd"), V::TYPE_CHAR, SQL_VARCHAR, 4, -1)),
      "abcd");
  // Four characters do not fit a precision of 3, and the result is an error rather than the text
  // cut to three. A column read does cut, as ColumnsAreReadIntoTheirNodes shows.
  EXPECT_EQ(Text(b, b.Alg(sql::OP_PLUS, b.Str("ab"), b.Str("cd"), V::TYPE_CHAR, SQL_VARCHAR, 3, -1),
                 11055),
            "");
  // NULL operands make NULL; the right one is not evaluated after a NULL.
  EXPECT_EQ(Text(b, dbl(sql::OP_PLUS, b.Null(V::TYPE_DOUBLE),
                        dbl(sql::OP_DIVIDEDBY, b.Dbl(1), b.Dbl(0)))),
            "NULL");
  // Operators a type does not have.
  EXPECT_EQ(Text(b, b.Alg(sql::OP_MINUS, b.Str("a"), b.Str("b"), V::TYPE_CHAR, SQL_VARCHAR, 2, -1),
                 resources::ERR_INTERNAL),
            "");
}

TEST(Evaluate, DateArithmetic) {
  TreeBuilder b;
  auto date = [&](sql::Operator op, NodeIndex l, NodeIndex r) {
    return b.Alg(op, l, r, V::TYPE_DATE, SQL_TYPE_DATE, 10, 0);
  };
  EXPECT_EQ(Text(b, date(sql::OP_PLUS, b.Date(2020, 2, 28), b.Int(1))), "2020-02-29");
  // The day count may stand on either side of a plus.
  EXPECT_EQ(Text(b, date(sql::OP_PLUS, b.Int(1), b.Date(2020, 2, 28))), "2020-02-29");
  // The day count loses its fraction: 1.9 counts as one day and gives 29 February, where rounding
  // to two would give the 28th.
  EXPECT_EQ(Text(b, date(sql::OP_MINUS, b.Date(2020, 3, 1), b.Num("1.9", 2, 1))), "2020-02-29");
  EXPECT_EQ(Text(b, date(sql::OP_PLUS, b.Date(1969, 12, 31), b.Int(1))), "1970-01-01");
  // The count of 40000 is above 32767, so it must not be squeezed into 16 bits on its way to
  // AddDays.
  EXPECT_EQ(Text(b, date(sql::OP_PLUS, b.Date(2020, 1, 1), b.Int(40000))), "2129-07-08");
  // Leaving the calendar is neither an error nor NULL: the code is 0 and the value is the all-zero
  // date.
  EXPECT_EQ(Text(b, date(sql::OP_PLUS, b.Date(9999, 12, 31), b.Int(1))), "0000-00-00");
  // A date minus a date is a number of days, so the node is typed INTEGER here instead of DATE.
  EXPECT_EQ(Text(b, b.Alg(sql::OP_MINUS, b.Date(2020, 3, 1), b.Date(2020, 2, 1), V::TYPE_INTEGER,
                          SQL_INTEGER, 10, 0)),
            "29");
  // A date and a timestamp cannot be subtracted from each other, even when the time is midnight.
  EXPECT_EQ(Text(b,
                 b.Alg(sql::OP_MINUS, b.Date(2020, 3, 1), b.Timestamp(2020, 2, 1, 0, 0, 0),
                       V::TYPE_INTEGER, SQL_INTEGER, 10, 0),
                 11003),
            "");
  EXPECT_EQ(Text(b, date(sql::OP_TIMES, b.Date(2020, 3, 1), b.Int(2)), resources::ERR_INTERNAL),
            "");
}

TEST(Evaluate, ColumnsAreReadIntoTheirNodes) {
  TreeBuilder b;
  MemoryTable t;
  Cell name, amount, empty, when;
  name.text = "Smith";
  amount.text = "  0012.5";
  empty.null = true;
  when.date = V::Date{2021, 6, 30};
  t.rows = {{name, amount, empty, when}};
  const NodeIndex table = b.Table(&t);
  const NodeIndex text = b.Column(table, 0, V::TYPE_CHAR, SQL_VARCHAR, 3, -1);
  // The stored text is brought to the column's scale as it is read, so 0012.5 with leading blanks
  // becomes 12.500 at scale 3.
  const NodeIndex number = b.Column(table, 1, V::TYPE_NUMERIC, SQL_DECIMAL, 10, 3);
  const NodeIndex missing = b.Column(table, 2, V::TYPE_CHAR, SQL_VARCHAR, 10, -1);
  const NodeIndex day = b.Column(table, 3, V::TYPE_DATE, SQL_TYPE_DATE, 10, -1);
  engine::EvalContext ctx = enginetest::ContextFor(b);
  // A text longer than the column's precision is cut to it, as the record
  // engine would.
  EXPECT_EQ(engine::EvaluateExpression(ctx, text), resources::ERR_DATATRUNCATED);
  EXPECT_EQ(engine::NodeText(ctx, text), "Smi");
  // Reading a column is expected to leave this flag set in the context.
  EXPECT_TRUE(ctx.transactionWork);
  EXPECT_EQ(engine::EvaluateExpression(ctx, number), 0);
  EXPECT_EQ(engine::NodeText(ctx, number), "12.500");
  EXPECT_EQ(engine::EvaluateExpression(ctx, missing), 0);
  EXPECT_TRUE(b.tree.node(missing).isNull);
  EXPECT_EQ(engine::EvaluateExpression(ctx, day), 0);
  EXPECT_EQ(b.tree.node(day).value.date.day, 30);
  EXPECT_TRUE(b.GuardsIntact());
  // Not permitted: NULL without touching storage; the null row of an
  // outer join likewise.
  const int reads = t.reads;
  b.tree.As<sql::ColumnNode>(text)->permitted = 0;
  EXPECT_EQ(engine::EvaluateExpression(ctx, text), 0);
  // The node held Smi from the evaluation above, so this also shows that an old value does not
  // survive; a NULL node reads as the empty text.
  EXPECT_TRUE(b.tree.node(text).isNull);
  EXPECT_EQ(engine::NodeText(ctx, text), "");
  engine::RunState state;
  state.AddTable(table, static_cast<storage::IsamTable*>(b.tree.As<sql::TableNode>(table)->table),
                 b.tree.nodes.size());
  // The null row is a property of the table's run state, so it applies to the columns of that
  // table without any change to their nodes.
  state.TableOf(table)->nullRow = true;
  ctx.state = &state;
  EXPECT_EQ(engine::EvaluateExpression(ctx, number), 0);
  EXPECT_TRUE(b.tree.node(number).isNull);
  EXPECT_EQ(t.reads, reads);
  // A failed read passes its code on.
  state.TableOf(table)->nullRow = false;
  t.failWith = 10001;
  EXPECT_EQ(engine::EvaluateExpression(ctx, number), 10001);
  // No reader at all, no node, a node without a value.
  ctx.readColumn = nullptr;
  EXPECT_EQ(engine::EvaluateExpression(ctx, day), resources::ERR_INTERNAL);
  EXPECT_EQ(engine::EvaluateExpression(ctx, sql::kNoNode), resources::ERR_INTERNAL);
  EXPECT_EQ(engine::EvaluateExpression(ctx, table), resources::ERR_INTERNAL);
}

TEST(Evaluate, ScalarNodes) {
  TreeBuilder b;
  // Functions are addressed by their row number, which is looked up by name so that the test does
  // not depend on the order of the rows.
  const int ucase = enginetest::ScalarRow("UCASE");
  const int left = enginetest::ScalarRow("LEFT");
  const int ifnull = enginetest::ScalarRow("IFNULL");
  const NodeIndex upper = b.Scalar(ucase, {b.Str("abc")}, V::TYPE_CHAR, SQL_VARCHAR, 3, -1);
  EXPECT_EQ(Text(b, upper), "ABC");
  // Nested: the inner result is the outer argument.
  const NodeIndex nested =
      b.Scalar(left, {b.Scalar(ucase, {b.Str("xyz")}, V::TYPE_CHAR, SQL_VARCHAR, 3, -1), b.Int(2)},
               V::TYPE_CHAR, SQL_VARCHAR, 3, -1);
  // UCASE gives XYZ, and LEFT takes two characters of it.
  EXPECT_EQ(Text(b, nested), "XY");
  EXPECT_EQ(Text(b, b.Scalar(ifnull, {b.Null(V::TYPE_CHAR), b.Str("x")}, V::TYPE_CHAR, SQL_VARCHAR,
                             1, -1)),
            "x");
  // An error names its function.
  engine::EvalContext ctx = enginetest::ContextFor(b);
  const NodeIndex bad = b.Scalar(left, {b.Str("abc"), b.Int(-1)}, V::TYPE_CHAR, SQL_VARCHAR, 3, -1);
  // The context is made again because a node was added to the tree after the first one.
  ctx = enginetest::ContextFor(b);
  EXPECT_EQ(engine::EvaluateExpression(ctx, bad), 11059);
  EXPECT_EQ(ctx.failure, 11059);
  // The failure holds the name of the function beside the code, so a message can say which call in
  // a nested expression went wrong.
  EXPECT_EQ(ctx.failure.argument(), "LEFT");
  // USER comes from the session.
  const NodeIndex user =
      b.Add(sql::NODE_TYPE_USER, sql::EmptyNode{}, V::TYPE_CHAR, SQL_VARCHAR, 5, -1);
  // The user name is compared inside the tree, and a true comparison prints as 1.
  EXPECT_EQ(Text(b, b.Cmp(sql::OP_EQ, user, b.Str("alice"))), "1");
}

// A sub-query whose select list is one expression: each fetch puts the
// next of `values` into the node (a NUMERIC literal standing in for it).
struct FakeSubquery {
  TreeBuilder* b;
  NodeIndex item;
  std::vector<double> values;  // NaN stands for NULL
  // Index of the row that the next fetch delivers; execute sets it back to 0, so one fake can
  // serve many evaluations.
  size_t next = 0;
  int executions = 0;
};

TEST(Evaluate, SubqueryComparisons) {
  TreeBuilder b;
  // This node is both the select list's only item and the place where the fake puts its rows, so
  // the evaluator sees a new value after each fetch.
  const NodeIndex item = b.Int(0);
  sql::SelectNode select;
  select.selectList = b.List({item});
  const NodeIndex query = b.Add(sql::NODE_TYPE_SELECT, select, V::TYPE_INTEGER, SQL_INTEGER, 10, 0);
  FakeSubquery fake{&b, item, {}};
  engine::EvalContext ctx = enginetest::ContextFor(b);
  ctx.subqueries.context = &fake;
  // The callbacks capture nothing and reach the fake through the context pointer, which must
  // therefore outlive the evaluations.
  ctx.subqueries.execute = [](void* c, NodeIndex) -> resources::MessageId {
    auto* f = static_cast<FakeSubquery*>(c);
    f->next = 0;
    ++f->executions;
    return 0;
  };
  ctx.subqueries.fetch = [](void* c, NodeIndex) -> resources::MessageId {
    auto* f = static_cast<FakeSubquery*>(c);
    // ERR_NODATAFOUND is the normal end of the rows, not a failure of the comparison.
    if (f->next >= f->values.size()) return resources::ERR_NODATAFOUND;
    const double v = f->values[f->next++];
    auto& n = f->b->tree.node(f->item);
    // The number is stored while the payload is still a NumericNode. A NULL then replaces the
    // payload, leaving no place for a later number, so NULL has to be the last row of a case.
    f->b->tree.As<sql::NumericNode>(f->item)->number = v;
    n.nodeType = std::isnan(v) ? sql::NODE_TYPE_NULL : sql::NODE_TYPE_NUMERIC;
    if (std::isnan(v)) n.payload = sql::EmptyNode{};
    return 0;
  };
  struct Case {
    sql::Operator op;
    uint16_t mode;
    std::vector<double> rows;
    const char* expected;
    resources::MessageId code;
    bool nullLeft = false;
  };
  const double kNull = std::nan("");
  // The left operand is 3 unless nullLeft is set. Over no rows ALL holds and ANY fails, whatever
  // the operand. With rows 1 and NULL, 3 > ALL is UNKNOWN, because 3 > 1 holds but the NULL leaves
  // the rest open. SELECT_ONE treats no row as NULL and rejects a second row with 11067, even if
  // it equals the first.
  const Case cases[] = {
      {sql::OP_GT, sql::SELECT_ALL, {}, "TRUE", 0},
      {sql::OP_EQ, sql::SELECT_ANY, {}, "FALSE", 0},
      {sql::OP_GT, sql::SELECT_ALL, {1, 2}, "TRUE", 0},
      {sql::OP_GT, sql::SELECT_ALL, {1, 5}, "FALSE", 0},
      {sql::OP_EQ, sql::SELECT_ANY, {1, 3}, "TRUE", 0},
      {sql::OP_GT, sql::SELECT_ALL, {1, kNull}, "UNKNOWN", 0},
      {sql::OP_EQ, sql::SELECT_ANY, {1, kNull}, "UNKNOWN", 0},
      {sql::OP_EQ, sql::SELECT_ONE, {3}, "TRUE", 0},
      {sql::OP_EQ, sql::SELECT_ONE, {}, "UNKNOWN", 0},
      {sql::OP_EQ, sql::SELECT_ONE, {3, 3}, "", 11067},
      // NULL NOT IN and NULL IN over no rows hold and fail as for any
      // value; over rows they are UNKNOWN.
      {sql::OP_NE, sql::SELECT_ALL, {}, "TRUE", 0, true},
      {sql::OP_EQ, sql::SELECT_ANY, {}, "FALSE", 0, true},
      {sql::OP_NE, sql::SELECT_ALL, {1}, "UNKNOWN", 0, true},
      {sql::OP_EQ, sql::SELECT_ANY, {3}, "UNKNOWN", 0, true},
      {sql::OP_EQ, sql::SELECT_ONE, {}, "UNKNOWN", 0, true},
  };
  for (const auto& c : cases) {
    // Items are rebuilt as NUMERIC literals for each case.
    auto& n = b.tree.node(item);
    // The previous case may have ended on a NULL, which left the node without a number to write
    // to.
    n.nodeType = sql::NODE_TYPE_NUMERIC;
    n.payload = sql::NumericNode{};
    fake.values = c.rows;
    const NodeIndex left = c.nullLeft ? b.Null(V::TYPE_INTEGER) : b.Int(3);
    const NodeIndex cmp = b.Cmp(c.op, left, query, sql::kNoNode, c.mode);
    ctx.tree = &b.tree;
    EXPECT_EQ(engine::EvaluateExpression(ctx, cmp), c.code);
    // After an error the node's truth is not compared, so the expected text of that case is
    // unused.
    if (c.code == 0) {
      EXPECT_EQ(Truth(b.tree.node(cmp)), c.expected) << c.op << "/" << c.mode;
    }
  }
  // EXISTS runs the sub-query and is never UNKNOWN.
  fake.values = {};
  // EXISTS has no left operand; its sub-query still stands in the right one.
  const NodeIndex exists = b.Cmp(sql::OP_EXISTS, sql::kNoNode, query);
  EXPECT_EQ(engine::EvaluateExpression(ctx, exists), 0);
  EXPECT_EQ(Truth(b.tree.node(exists)), "FALSE");
  // A row counts even if its only value is NULL, since EXISTS asks for rows and not for values.
  fake.values = {kNull};
  EXPECT_EQ(engine::EvaluateExpression(ctx, exists), 0);
  EXPECT_EQ(Truth(b.tree.node(exists)), "TRUE");
}

TEST(Evaluate, SortedRecordsInMemory) {
  TreeBuilder b;
  // Record: a 6-byte text field and its marker, an 8-byte double and its
  // marker, a 10-byte date text and a NULL marker.
  std::string record = "ab    " + std::string(" ");
  const double v = 2.5;
  // The double is stored as its raw bytes, not as text, and starts right behind a marker with no
  // padding for alignment.
  record.append(reinterpret_cast<const char*>(&v), 8);
  record += " 2020-01-02N";
  sql::SelectNode select;
  select.sortRecordLength = static_cast<int32_t>(record.size());
  const NodeIndex query = b.Add(sql::NODE_TYPE_SELECT, select, V::TYPE_UNKNOWN, 0, 0, -1);
  // The columns belong to tables without storage, so their values can only come from the record.
  const NodeIndex text = b.Column(b.Table(nullptr), 0, V::TYPE_CHAR, SQL_VARCHAR, 6, -1);
  const NodeIndex number = b.Column(b.Table(nullptr), 1, V::TYPE_DOUBLE, SQL_DOUBLE, 15, -1);
  const NodeIndex date = b.Column(b.Table(nullptr), 2, V::TYPE_DATE, SQL_TYPE_DATE, 10, -1);
  engine::EvalContext ctx = enginetest::ContextFor(b);
  engine::RunState state;
  // The record is handed over once it is complete; appending to the string later could move its
  // bytes.
  state.AddResult(query, b.tree.nodes.size()).memoryRecord = record.data();
  ctx.state = &state;
  EXPECT_EQ(engine::ReadSortedValue(ctx, query, text, 1, 6), 0);
  EXPECT_EQ(engine::NodeText(ctx, text), "ab");  // VARCHAR: trailing spaces go
  EXPECT_EQ(engine::ReadSortedValue(ctx, query, number, 8, 8), 0);
  EXPECT_EQ(b.tree.node(number).value.number, 2.5);
  // The field holds a well-formed date, yet the N behind it decides and the node becomes NULL.
  EXPECT_EQ(engine::ReadSortedValue(ctx, query, date, 17, 10), 0);
  EXPECT_TRUE(b.tree.node(date).isNull);
  // A bad marker, or no SELECT.
  EXPECT_EQ(engine::ReadSortedValue(ctx, query, text, 1, 1), resources::ERR_SORT);
  // The node given as the query here is a column, which has no sorted record.
  EXPECT_EQ(engine::ReadSortedValue(ctx, text, text, 1, 6), resources::ERR_INTERNAL);
  EXPECT_TRUE(b.GuardsIntact());
}

}  // namespace
