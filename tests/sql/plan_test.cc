// Planning on the dftool database of fixture.h: the index restrictions each
// table of a query is given, the index order that stands in for an ORDER BY,
// and the ten-branch OR lookups. T is indexed on A and on (B, A), U on K;
// RECORD_NUMBER ranks above index segments.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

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

std::string Restriction(const ParseTree& tree, const ComparisonNode& c) {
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
  return Operand(tree, c.left) + " " + OpText(c.op) + " " + Operand(tree, c.right);
}

// Every query of the tree in node order: its tables in FROM order, each with
// its restrictions, "order:<keys>" for a table delivering the ORDER BY, and
// "or-branches" for a marked query.
std::string Plan(const ParseTree& tree) {
  std::string out;
  for (NodeIndex q = 0; q < static_cast<NodeIndex>(tree.nodes.size()); ++q) {
    const auto* s = tree.As<SelectNode>(q);
    if (s == nullptr) continue;
    if (!out.empty()) out += " | ";
    for (NodeIndex at = s->from; at != kNoNode; at = tree.As<TablesNode>(at)->next) {
      const TableNode& t = *tree.As<TableNode>(tree.As<TablesNode>(at)->tableRef);
      if (at != s->from) out += " ";
      out += std::string(tree.String(t.alias)) + "[";
      int n = 0;
      for (NodeIndex r = t.restrictions; r != kNoNode;
           r = tree.As<ComparisonNode>(r)->nextRestriction) {
        const ComparisonNode& c = *tree.As<ComparisonNode>(r);
        out += std::string(n++ ? ", " : "") + Restriction(tree, c);
      }
      EXPECT_EQ(n, t.restrictionCount);
      out += "]";
      if (t.sortKeyCount != 0) out += "order:" + std::to_string(t.sortKeyCount);
    }
    if (s->indexOrdered != 0) out += " indexed";
    if (s->orBranches != 0) {
      out += " or-branches";
      EXPECT_EQ(s->sortRecordLength, 9);
      EXPECT_EQ(s->rowIdOffset, 6);
    }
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
    NodeIndex changed = kNoNode;
    if (const auto* d = tree->As<DeleteNode>(tree->root().statement)) changed = d->table;
    if (const auto* u = tree->As<UpdateNode>(tree->root().statement)) changed = u->table;
    if (changed != kNoNode) {
      const TableNode& t = *tree->As<TableNode>(changed);
      std::string out = "[";
      for (NodeIndex r = t.restrictions; r != kNoNode;
           r = tree->As<ComparisonNode>(r)->nextRestriction) {
        const ComparisonNode& c = *tree->As<ComparisonNode>(r);
        out += Restriction(*tree, c);
      }
      return out + "]";
    }
    return Plan(*tree);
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
