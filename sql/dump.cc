// The trace dump of a parse tree: one line per item through the trace log's
// line formatters. Lists and the last operand of a node are followed in a
// loop rather than by recursion, so long lists and right-nested conditions
// cost no stack; other children recurse up to a fixed depth. Every walk is
// bounded by the node count, so a damaged link cannot make it run forever.
#include <type_traits>

#include "sql/internal.h"
#include "sql/sql.h"
#include "trace/trace.h"

namespace sql {

namespace {

constexpr const char kNull[] = "<< NULL >>";

// Lines deeper than this keep this indentation, so that the text still fits
// the trace line beside it.
constexpr int kMaxIndent = 48;

// Caps a level instead of rejecting it: 47 stays 47, while 48, 49 and beyond all give 48. Past
// that point parent and child lines share one indentation, so nesting can no longer be read from
// the text.
int Indent(int level) { return level < kMaxIndent ? level : kMaxIndent; }

// Picks the nodes that get the four extra lines for value type, SQL type, precision and scale.
// Literal kinds are left to IsLiteral; statement and list nodes fall through to it as well.
bool IsExpression(NodeType type) {
  switch (type) {
    case NODE_TYPE_BOOLEAN:
    case NODE_TYPE_COMPARISON:
    case NODE_TYPE_ALGEBRAIC:
    case NODE_TYPE_AGGREGATE:
    case NODE_TYPE_COLUMN:
    case NODE_TYPE_SCALAR:
      return true;
    default:
      return IsLiteral(type);
  }
}

// Keeps a null name, as from a lookup that does not know the value, from reaching the line
// formatter; the caller's placeholder is shown instead.
const char* OrUnknown(const char* name, const char* unknown) {
  return name != nullptr ? name : unknown;
}

// Holds the state of a single dump. Dump guards the depth, Walk follows one chain in a loop, and
// Details writes a node's own lines and calls Dump for the children before the last. The budget is
// shared by all nested walks and is not refilled, so each dump needs a new object.
class Dumper {
 public:
  // The budget is larger than the node count because absent children cost a step too. A tree of 10
  // nodes gets 56 steps, and a list element linked to itself stops after at most that many.
  explicit Dumper(const ParseTree& tree) : tree_(tree), budget_(tree.nodes.size() * 4 + 16) {}

  void Dump(NodeIndex index, int level) {
    // Tested before the increment, so at most 1000 walks are nested. The early return leaves
    // depth_ untouched and the caller goes on with the next sibling.
    if (depth_ == kMaxDepth) {
      trace::TextLine("<< TOO DEEP >>", level);
      return;
    }
    // Counts nested walks, not tree levels: a last child followed inside Walk adds nothing. The
    // decrement afterwards gives siblings the same allowance.
    ++depth_;
    Walk(index, level);
    --depth_;
  }

 private:
  // Nesting shown before a subtree is cut short: keeps the recursion into
  // first operands (a long left-associative sum) within a thread's stack.
  static constexpr int kMaxDepth = 1000;

  void Walk(NodeIndex index, int level) {
    // Running out of budget ends the output without a marker line. As the budget is shared, the
    // enclosing walks then stop at this test too.
    while (budget_ > 0) {
      --budget_;
      // Must come before the node is fetched. It handles an absent child as well as an index the
      // tree does not accept, and both look the same in the trace.
      if (!tree_.Valid(index)) {
        trace::TextLine(kNull, level);
        return;
      }
      const ParseNode& node = tree_.node(index);
      trace::TextLine(OrUnknown(NodeTypeName(node.nodeType), "NODE_TYPE_???"), level);
      const int inner = Indent(level + 1);
      if (IsExpression(node.nodeType)) {
        trace::ValueTypeLine(node.valueType, inner);
        trace::SqlTypeLine(node.sqlType, true, inner);
        trace::PrecisionLine(static_cast<long>(node.precision), inner);
        trace::ScaleLine(node.scale, inner);
      }
      // By the time this returns, the earlier children have been written in full; just the last
      // child or the next list element is left for the loop.
      Next next = Details(node, inner);
      // The end of a list stops here silently. An absent last operand goes round once more, so
      // that the validity test above writes its null line.
      if (next.index == kNoNode && !next.showNull) return;
      index = next.index;
      // List elements step inwards like children: a list of three that starts at level 2 is shown
      // at levels 2, 3 and 4.
      level = inner;
    }
  }

  // Where the dump goes on after a node's own lines: its last child (shown
  // as "<< NULL >>" when absent and showNull) or the list's next element.
  struct Next {
    NodeIndex index = kNoNode;
    bool showNull = false;
  };
  // For operands with a fixed place: an absent one still gets a line, so the reader can tell the
  // others by position.
  static Next Child(NodeIndex index) { return {index, true}; }
  // For list links, where no index simply means the list is empty or finished.
  static Next Element(NodeIndex index) { return {index, false}; }

  void String(PoolOffset offset, int level) { trace::TextLine(tree_.String(offset), level); }

  // The branch is chosen by the type held in the payload, not by nodeType, which supplies the
  // heading and the expression lines. The level passed in is already the inner one. A new payload
  // type without a branch compiles and shows no details.
  Next Details(const ParseNode& node, int level) {
    return std::visit(
        [&](const auto& p) -> Next {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, RootNode>) {
            return Child(p.statement);
          } else if constexpr (std::is_same_v<P, SelectNode>) {
            trace::TextLine(p.distinct != 0 ? "DISTINCT" : "ALL", level);
            // The clauses are told apart by order alone, so an absent one must keep its null line.
            // A query with only a select list and a table shows three null lines after them.
            Dump(p.selectList, level);
            Dump(p.from, level);
            Dump(p.where, level);
            Dump(p.groupBy, level);
            return Child(p.orderBy);
          } else if constexpr (std::is_same_v<P, InsertNode>) {
            Dump(p.table, level);
            Dump(p.columns, level);
            return Child(p.values);
          } else if constexpr (std::is_same_v<P, UpdateNode>) {
            Dump(p.table, level);
            Dump(p.assignments, level);
            return Child(p.where);
          } else if constexpr (std::is_same_v<P, DeleteNode>) {
            Dump(p.table, level);
            return Child(p.where);
          } else if constexpr (std::is_same_v<P, CreateNode>) {
            String(p.tableName, level);
            return Element(p.columns);
          } else if constexpr (std::is_same_v<P, DropNode>) {
            String(p.tableName, level);
          } else if constexpr (std::is_same_v<P, DropIndexNode>) {
            String(p.indexName, level);
            String(p.tableName, level);
          } else if constexpr (std::is_same_v<P, TableNode>) {
            String(p.tableName, level);
            String(p.alias, level);
          } else if constexpr (std::is_same_v<P, ColumnNode>) {
            String(p.qualifier, level);
            String(p.columnName, level);
          } else if constexpr (std::is_same_v<P, StringNode>) {
            String(p.text, level);
          } else if constexpr (std::is_same_v<P, NumericNode>) {
            String(p.text, level);
          } else if constexpr (std::is_same_v<P, TablesNode>) {
            Dump(p.tableRef, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, ValuesNode>) {
            Dump(p.expr, level);
            // Written only when set, so an expression without an alias has no extra line.
            if (p.alias != kNoString) String(p.alias, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, ColumnsNode> ||
                               std::is_same_v<P, GroupByColumnsNode>) {
            Dump(p.column, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, SortColumnsNode>) {
            Dump(p.column, level);
            trace::TextLine(p.descending != 0 ? "DESC" : "ASC", level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, UpdateValuesNode>) {
            Dump(p.column, level);
            Dump(p.expr, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, CreateColsNode>) {
            String(p.columnName, level);
            String(p.typeName, level);
            // Both parameters are written whatever the count is, so each column definition has the
            // same number of lines.
            trace::NumberLine(p.paramCount, level);
            trace::NumberLine(static_cast<long>(p.param1), level);
            trace::NumberLine(static_cast<long>(p.param2), level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, BooleanNode> || std::is_same_v<P, AlgebraicNode>) {
            trace::TextLine(OrUnknown(OperatorName(p.op), "OP_???"), level);
            Dump(p.left, level);
            return Child(p.right);
          } else if constexpr (std::is_same_v<P, ComparisonNode>) {
            trace::TextLine(OrUnknown(OperatorName(p.op), "OP_???"), level);
            trace::TextLine(OrUnknown(SubqueryModeName(p.subqueryMode), "SELECT_???"), level);
            Dump(p.left, level);
            // Without a third operand, the right one is last and is followed in the loop, with no
            // null line for the third. With one, the right operand has to be dumped first to keep
            // the order left, right, third.
            if (p.third == kNoNode) return Child(p.right);
            Dump(p.right, level);
            return Child(p.third);
          } else if constexpr (std::is_same_v<P, AggregateNode>) {
            trace::TextLine(OrUnknown(AggregateName(p.aggregate), "AGG_???"), level);
            return Child(p.operand);
          } else if constexpr (std::is_same_v<P, ParameterNode>) {
            trace::LabelNumberLine("Parameter Number: ", p.paramNumber, level);
          } else if constexpr (std::is_same_v<P, DateNode>) {
            trace::DateLine(p.date, level);
          } else if constexpr (std::is_same_v<P, TimeNode>) {
            trace::TimeLine(p.time, level);
          } else if constexpr (std::is_same_v<P, TimestampNode>) {
            trace::TimestampLine(p.timestamp, level);
          } else if constexpr (std::is_same_v<P, CreateIndexNode>) {
            String(p.indexName, level);
            trace::FlagLine(p.unique != 0, level);
            Dump(p.tableRef, level);
            return Element(p.columns);
          } else if constexpr (std::is_same_v<P, ScalarNode>) {
            String(p.functionName, level);
            return Element(p.args);
          } else if constexpr (std::is_same_v<P, ReindexNode>) {
            return Element(p.tables);
          } else if constexpr (std::is_same_v<P, SpUserNode>) {
            // The password is never written.
            switch (p.userOp) {
              case USER_OP_ADD:
                trace::TextLine("SP_ADDUSER_TYPE", level);
                break;
              case USER_OP_ALTER:
                trace::TextLine("SP_ALTERUSER_TYPE", level);
                break;
              case USER_OP_DROP:
                trace::TextLine("SP_DROPUSER_TYPE", level);
                break;
              // An unknown operation gets no line of its own; the user name still follows.
              default:
                break;
            }
            String(p.userName, level);
          } else if constexpr (std::is_same_v<P, GrantRevokeNode>) {
            trace::TextLine(p.grantOp == GRANT_OP_GRANT ? "GRANT_TYPE" : "REVOKE_TYPE", level);
            Dump(p.commands, level);
            Dump(p.tables, level);
            return Child(p.users);
          } else if constexpr (std::is_same_v<P, CommandsNode>) {
            String(p.command, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, UserNamesNode>) {
            String(p.userName, level);
            return Element(p.next);
          } else if constexpr (std::is_same_v<P, TableRefNode>) {
            return Child(p.tableRef);
          }
          // Reached by the branches that return nothing themselves, such as literals and drops.
          // The default value has no index and no null line, which ends the walk.
          return Next{};
        },
        node.payload);
  }

  // Held by reference, so the tree must outlive the dumper and stay unchanged during the dump.
  const ParseTree& tree_;
  size_t budget_;  // nodes still to be shown: ends a walk caught in a cycle
  int depth_ = 0;
};

}  // namespace

// Entry point for the rest of the program. With tracing off it returns before touching the tree;
// otherwise each call gets a fresh budget and depth, and the starting level is capped like the
// inner ones.
void TraceTree(const ParseTree& tree, NodeIndex node, int level) {
  if (!trace::IsOn()) return;
  Dumper(tree).Dump(node, Indent(level));
}

}  // namespace sql
