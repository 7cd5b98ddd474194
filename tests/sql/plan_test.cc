// Planning on the dftool database of fixture.h: the index restrictions each
// table of a query is given, the index order that stands in for an ORDER BY,
// and the ten-branch OR lookups. T is indexed on A and on (B, A), U on K;
// RECORD_NUMBER ranks above index segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>

#include "tests/sql/fixture.h"
#include "tests/sql/shape.h"

namespace sql {
namespace {

using testing::Database;

const char* OpText(Operator op) {
  static const char* const kOps[] = {"?", "=", "<>", "<=", "<", ">=", ">"};
  return op <= OP_GT ? kOps[op] : "?";
}

std::string Operand(const ParseTree& tree, NodeIndex node) {
  if (const auto* c = tree.As<ColumnNode>(node)) {
    return std::string(tree.String(c->qualifier)) + "." + tree.String(c->columnName);
  }
  if (tree.As<ParameterNode>(node) != nullptr) return "?";
  if (const auto* s = tree.As<StringNode>(node))
    return std::string("'") + tree.String(s->text) + "'";
  if (const auto* n = tree.As<NumericNode>(node)) return tree.String(n->text);
  return "<" + std::to_string(tree.node(node).nodeType) + ">";
}

Operator Mirrored(Operator op) {
  switch (op) {
    case OP_LE:
      return OP_GE;
    case OP_GE:
      return OP_LE;
    case OP_LT:
      return OP_GT;
    case OP_GT:
      return OP_LT;
    default:
      return op;
  }
}

// A bound of `table` as the scan sees it: its own column first.
std::string Restriction(const ParseTree& tree, NodeIndex table, const ComparisonNode& c) {
  if (c.op == OP_BETWEEN) {
    return Operand(tree, c.left) + " BETWEEN " + Operand(tree, c.right) + " AND " +
           Operand(tree, c.third);
  }
  if (c.op == OP_IN) {
    std::string list;
    for (NodeIndex at = c.right; at != kNoNode; at = tree.As<ValuesNode>(at)->next)
      list += (list.empty() ? "" : ", ") + Operand(tree, tree.As<ValuesNode>(at)->expr);
    return Operand(tree, c.left) + " IN (" + list + ")";
  }
  const auto* right = tree.As<ColumnNode>(c.right);
  const bool turned =
      right != nullptr && (tree.As<ColumnNode>(c.left) == nullptr || right->tableNode == table);
  if (turned)
    return Operand(tree, c.right) + " " + OpText(Mirrored(c.op)) + " " + Operand(tree, c.left);
  return Operand(tree, c.left) + " " + OpText(c.op) + " " + Operand(tree, c.right);
}

// The indexed bounds of a scan.
std::string Bounds(const ParseTree& tree, const ScanStep& scan) {
  std::string out = "[";
  int n = 0;
  for (const IndexBound& b : scan.bounds) {
    if (b.rank == 0) continue;
    out += std::string(n++ ? ", " : "") +
           Restriction(tree, scan.table, *tree.As<ComparisonNode>(b.comparison));
  }
  return out + "]";
}

// Every query of the plan in node order: its tables in reading order, each
// with its indexed bounds, "order:<keys>" for a table delivering the ORDER
// BY, "indexed" when it does, and "or-branches" for a query read branch by
// branch.
std::string Plan(const ParseTree& tree) {
  std::string out;
  for (const QueryPlan& q : tree.plan.queries) {
    if (tree.As<SelectNode>(q.query) == nullptr) continue;
    if (!out.empty()) out += " | ";
    for (size_t i = 0; i < q.scans.size(); ++i) {
      const ScanStep& scan = q.scans[i];
      if (i != 0) out += " ";
      out += std::string(tree.String(tree.As<TableNode>(scan.table)->alias)) + Bounds(tree, scan);
      if (!scan.orderColumns.empty()) out += "order:" + std::to_string(scan.orderColumns.size());
    }
    if (q.sort.byIndex) out += " indexed";
    if (!q.branches.branches.empty()) out += " or-branches";
  }
  return out;
}

// The per-row test of the statement's query: each AND term of its WHERE
// clause as "~" when a nest of the join tests it before reading on, "!"
// when a bound of a table never read as NULLs may prove it, "?" otherwise.
// Then, after "on:", the terms of each join's ON condition the same way.
std::string Marks(const FilterStep& f) {
  std::string out;
  for (size_t i = 0; i < f.terms.size(); ++i) {
    if (i != 0) out += " ";
    out += f.early[i] ? "~" : f.provingScan[i] >= 0 ? "!" : "?";
  }
  return out;
}

std::string Filter(const ParseTree& tree) {
  const QueryPlan* q = tree.plan.Of(tree.root().statement);
  if (q == nullptr) return "no plan";
  std::string out = Marks(q->filter);
  for (const JoinStep& join : q->joins) {
    if (join.kind == JoinStep::Kind::kJoin) out += " on: " + Marks(join.on);
  }
  return out;
}

class Planning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    database_ = new Database;
    ASSERT_TRUE(database_->ok()) << "dftool could not make the fixture database";
    session_ = database_->Open();
  }
  static void TearDownTestSuite() {
    if (session_ != nullptr) storage::ISAMClose(session_).IgnoreError();
    session_ = nullptr;
    delete database_;
    database_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(session_, nullptr); }

  static std::string PlanOf(const std::string& text, bool forwardOnly = true) {
    StatementOptions options;
    options.tempDirectory = "/tmp/";
    options.forwardOnly = forwardOnly;
    ErrorContext error;
    std::unique_ptr<ParseTree> tree;
    if (PrepareStatement(error, session_, text.data(), text.size(), options, &tree) != 0) {
      return testing::Failure(error);
    }
    const NodeIndex statement = tree->root().statement;
    if (tree->As<DeleteNode>(statement) != nullptr || tree->As<UpdateNode>(statement) != nullptr) {
      const QueryPlan* q = tree->plan.Of(statement);
      if (q == nullptr || q->scans.size() != 1) return "no plan of the change";
      return Bounds(*tree, q->scans.front());
    }
    return Plan(*tree);
  }

  static std::string FilterOf(const std::string& text) {
    StatementOptions options;
    options.tempDirectory = "/tmp/";
    ErrorContext error;
    std::unique_ptr<ParseTree> tree;
    if (PrepareStatement(error, session_, text.data(), text.size(), options, &tree) != 0) {
      return testing::Failure(error);
    }
    return Filter(*tree);
  }

  static Database* database_;
  static storage::IsamSession* session_;
};

Database* Planning::database_ = nullptr;
storage::IsamSession* Planning::session_ = nullptr;

std::string Branches(int count, const char* branch) {
  std::string where;
  for (int i = 0; i < count; ++i) where += std::string(i ? " OR " : "") + "(" + branch + ")";
  return "SELECT A FROM T WHERE " + where;
}

TEST_F(Planning, RestrictionsOfEachTable) {
  struct Case {
    const char* text;
    const char* plan;
  };
  const Case cases[] = {
      // A join column restricts the inner table, turned round to put its own
      // column first; the outer table gets nothing from it.
      {"SELECT * FROM U, T WHERE U.K = T.A AND T.B = 'x'", "U[] T[T.A = U.K, T.B = 'x']"},
      // The record number ranks above index segments, text order otherwise.
      {"SELECT * FROM U, T WHERE T.B = 'x' AND U.K = T.RECORD_NUMBER",
       "U[] T[T.RECORD_NUMBER = U.K, T.B = 'x']"},
      {"SELECT A FROM T WHERE 5 < A AND 7 >= A", "T[T.A > 5, T.A <= 7]"},
      {"SELECT A FROM T WHERE A <> ? AND C = 'x'", "T[T.A <> ?]"},
      // Nothing an index can seek.
      {"SELECT A FROM T WHERE C = 'x'", "T[]"},
      {"SELECT A FROM T WHERE A = T.RECORD_NUMBER", "T[]"},
      {"SELECT A FROM T WHERE A = RECORD_NUMBER + 1", "T[]"},
      {"SELECT A FROM T WHERE B LIKE 'a%'", "T[]"},
      {"SELECT A FROM T WHERE A = 1 OR A = 2", "T[]"},
      {"SELECT A FROM T WHERE NOT A = 1", "T[]"},
      {"SELECT A FROM T WHERE A NOT IN (1, 2) AND A NOT BETWEEN 1 AND 2", "T[]"},
      // A list of literals and parameters on an index segment: sought value by
      // value; on a column no index leads with, nothing.
      {"SELECT A FROM T WHERE C = 'x' AND A IN (3, ?, 1)", "T[T.A IN (3, ?, 1)]"},
      {"SELECT A FROM T WHERE A IN (1, 2) AND RECORD_NUMBER IN (4)",
       "T[T.RECORD_NUMBER IN (4), T.A IN (1, 2)]"},
      {"SELECT A FROM T WHERE C IN ('a', 'b')", "T[]"},
      {"DELETE FROM T WHERE A IN (?, ?)", "[T.A IN (?, ?)]"},
      // A range on an index segment, its bounds in either order; bounds
      // the scan of the table cannot know beforehand give nothing.
      {"SELECT A FROM T WHERE C = 'x' AND A BETWEEN 1 AND 2", "T[T.A BETWEEN 1 AND 2]"},
      {"SELECT A FROM T WHERE A BETWEEN ? AND ? AND B = ?", "T[T.A BETWEEN ? AND ?, T.B = ?]"},
      {"SELECT A FROM T WHERE RECORD_NUMBER BETWEEN 9 AND 2 AND A BETWEEN 1 AND ?",
       "T[T.RECORD_NUMBER BETWEEN 9 AND 2, T.A BETWEEN 1 AND ?]"},
      {"SELECT A FROM T WHERE C BETWEEN 'a' AND 'b'", "T[]"},
      {"SELECT A FROM T WHERE A BETWEEN 1 AND RECORD_NUMBER", "T[]"},
      {"SELECT A FROM T WHERE A BETWEEN 1 AND 2 + ?", "T[]"},
      {"SELECT A FROM T WHERE 1 BETWEEN A AND 2", "T[]"},
      {"SELECT * FROM U, T WHERE T.A BETWEEN U.K AND 9 AND U.K BETWEEN T.A AND 9",
       "U[] T[T.A BETWEEN U.K AND 9]"},
      {"UPDATE T SET C = 'x' WHERE A BETWEEN ? AND ?", "[T.A BETWEEN ? AND ?]"},
      // The ON condition alone restricts the joined table.
      {"SELECT * FROM T INNER JOIN U ON T.A = U.K WHERE U.K = 5", "T[] U[U.K = T.A]"},
      // A correlated sub-query: the outer column is fixed while U is read.
      {"SELECT A FROM T WHERE EXISTS (SELECT * FROM U WHERE U.K = T.A)", "T[] | U[U.K = T.A]"},
      {"SELECT A FROM T WHERE A IN (SELECT K FROM U WHERE K > ?)", "T[] | U[U.K > ?]"},
      {"DELETE FROM T WHERE A = N", "[]"},
      {"DELETE FROM T WHERE A = ?", "[T.A = ?]"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanOf(c.text), c.plan) << c.text;
}

// A long AND chain is planned in time linear in its length (each restriction
// linked after the last of its rank), higher ranks first, and lists no more
// restrictions than the executor hands on.
TEST_F(Planning, LongAndChainListsItsFirstRestrictions) {
  std::string where = "A > 0";
  for (int i = 1; i < 100000; ++i)
    where += (i == 7 ? " AND RECORD_NUMBER > " : " AND A > ") + std::to_string(-i);
  const std::string plan = PlanOf("SELECT A FROM T WHERE " + where);
  ASSERT_EQ(plan.rfind("T[T.RECORD_NUMBER > -7, T.A > 0, T.A > -1, ", 0), 0u) << plan.substr(0, 80);
  EXPECT_EQ(std::count(plan.begin(), plan.end(), ','), 149) << plan.substr(0, 80);
}

TEST_F(Planning, TermsTheJoinOrABoundSettles) {
  struct Case {
    const char* text;
    const char* filter;
  };
  const Case cases[] = {
      {"SELECT A FROM T WHERE A BETWEEN 1 AND 2 AND C = 'x' AND A > ?", "! ? !"},
      {"SELECT A FROM T WHERE (A = 1 AND B = 'x') AND C = 'y'", "! ! ?"},
      {"SELECT A FROM T WHERE A = 1 OR A = 2", "?"},
      // U is read first: its own terms are tested before T is read.
      {"SELECT * FROM U, T WHERE U.K = 5 AND U.K = T.A AND T.C = 'x'", "~ ! ?"},
      {"SELECT * FROM U, T WHERE 1 = 1 AND T.A = 3", "~ !"},
      // A term offered to a table read in an outer join proves nothing: the
      // join's row of NULLs meets no bound. In an inner join it does.
      {"SELECT * FROM T LEFT OUTER JOIN U ON T.B = U.Y WHERE U.K = 5", "? on: ?"},
      {"SELECT * FROM T INNER JOIN U ON T.B = U.Y WHERE U.K = 5", "! on: ?"},
      // An ON condition's terms on the joined table's index are proven by
      // its bounds, in an outer join too (its row of NULLs is made, not
      // tested).
      {"SELECT * FROM T INNER JOIN U ON U.K = T.A AND U.Y = 'x'", " on: ! ?"},
      {"SELECT * FROM T LEFT OUTER JOIN U ON T.A = U.K AND U.K > 3 WHERE T.A < 9", "~ on: ! !"},
      {"UPDATE T SET C = 'x' WHERE A >= ? AND B = ?", "! !"},
      {"DELETE FROM T WHERE A IN (SELECT K FROM U)", "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(FilterOf(c.text), c.filter) << c.text;
}

// Planning reads the checked tree and writes nothing into it: the tree's
// nodes are the same before and after, and planning again makes the same
// plan.
TEST_F(Planning, LeavesTheTreeAsAnalysisMadeIt) {
  const std::string text =
      "SELECT * FROM T, U WHERE 5 < U.K AND U.K = T.A AND T.B = ? ORDER BY U.K";
  StatementOptions options;
  options.tempDirectory = "/tmp/";
  ErrorContext error;
  std::unique_ptr<ParseTree> tree;
  ASSERT_EQ(PrepareStatement(error, session_, text.data(), text.size(), options, &tree), 0);
  auto snapshot = [](const ParseTree& t) {
    std::string bytes;
    for (const ParseNode& n : t.nodes) {
      bytes += std::to_string(n.nodeType) + ":";
      std::visit(
          [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ComparisonNode>) {
              bytes += std::to_string(p.op) + "," + std::to_string(p.left) + "," +
                       std::to_string(p.right);
            } else if constexpr (std::is_same_v<P, TablesNode>) {
              bytes += std::to_string(p.tableRef) + "," + std::to_string(p.next);
            } else if constexpr (std::is_same_v<P, SelectNode>) {
              bytes += std::to_string(p.from) + "," + std::to_string(p.where);
            }
          },
          n.payload);
      bytes += ";";
    }
    return bytes;
  };
  const std::string before = snapshot(*tree);
  const std::string plan = Plan(*tree);
  EXPECT_EQ(plan, "U[U.K > 5]order:1 T[T.A = U.K, T.B = ?] indexed");
  ASSERT_EQ(PlanStatement(error, *tree, options), 0);
  EXPECT_EQ(snapshot(*tree), before);
  EXPECT_EQ(Plan(*tree), plan);
}

TEST_F(Planning, IndexOrderForOrderBy) {
  struct Case {
    const char* text;
    bool forwardOnly;
    const char* plan;
  };
  const Case cases[] = {
      // The ordering table moves to the front of the join.
      {"SELECT * FROM T, U ORDER BY U.K, U.Y", true, "U[]order:2 T[] indexed"},
      {"SELECT * FROM T, U ORDER BY U.K, T.A", true, "T[] U[]"},
      {"SELECT * FROM T, U ORDER BY U.K", false, "T[] U[]"},
      {"SELECT DISTINCT A FROM T ORDER BY A", true, "T[]"},
      {"SELECT A FROM T GROUP BY A ORDER BY A", true, "T[]"},
      {"SELECT * FROM T LEFT OUTER JOIN U ON T.A = U.K ORDER BY U.K", true, "T[] U[U.K = T.A]"},
      {"SELECT * FROM T LEFT OUTER JOIN U ON T.A = U.K ORDER BY T.B", true,
       "T[]order:1 U[U.K = T.A] indexed"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlanOf(c.text, c.forwardOnly), c.plan) << c.text;
}

TEST_F(Planning, TenBranchLookups) {
  const std::string marked = Branches(10, "A = ? AND B = ?");
  EXPECT_EQ(PlanOf(marked), "T[] or-branches");
  EXPECT_EQ(PlanOf(Branches(10, "A = ?")), "T[] or-branches");
  EXPECT_EQ(PlanOf(Branches(10, "A = ? AND B = ? AND A = ? AND B = ? AND A = ? AND B = ?")),
            "T[] or-branches");
  const std::string unmarked[] = {
      Branches(9, "A = ? AND B = ?"),
      Branches(11, "A = ? AND B = ?"),
      Branches(9, "A = ? AND B = ?") + " OR (B = ? AND A = ?)",
      Branches(10, "A = ? AND B = ? AND A = ? AND B = ? AND A = ? AND B = ? AND A = ?"),
      Branches(10, "A = 1"),
      "SELECT COUNT(*) FROM T WHERE " + marked.substr(marked.find("WHERE") + 6),
  };
  for (const std::string& text : unmarked) EXPECT_EQ(PlanOf(text), "T[]") << text;
  EXPECT_EQ(PlanOf(marked + " ORDER BY A"), "T[]order:1 indexed");
}

}  // namespace
}  // namespace sql
