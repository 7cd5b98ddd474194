// Planning of a checked statement: which comparisons of the WHERE clause (or
// of a join's ON condition) each table can hand to the storage layer as
// index restrictions, whether one table's index order can deliver the ORDER
// BY of a forward-only query, and whether the WHERE clause is the ten-branch
// key lookup the executor runs branch by branch.
#include <utility>

#include "sql/internal.h"
#include "storage/storage.h"

namespace sql {

using resources::ERR_INTERNAL;

namespace {

constexpr int kOrBranchCount = 10;
constexpr int kMaxBranchEqualities = 6;
// Restrictions listed per table: the executor hands no more than this to
// the storage layer, so a longer AND chain lists its first ones.
constexpr uint16_t kMaxListed = 150;
// Ranks run from 0 to this.
constexpr int kMaxRank = 15;

class Planner {
 public:
  Planner(ParseTree& tree, bool caseSensitive, bool forwardOnly)
      : tree_(tree), caseSensitive_(caseSensitive), forwardOnly_(forwardOnly) {}

  MessageId Walk(NodeIndex node);

 private:
  template <class P>
  P& At(NodeIndex index) {
    return *tree_.As<P>(index);
  }
  NodeType TypeOf(NodeIndex index) const {
    return tree_.Valid(index) ? tree_.node(index).nodeType : NODE_TYPE_NONE;
  }
  MessageId PlanSelect(NodeIndex select);
  void IndexOrder(NodeIndex select);
  void MarkOrBranches(NodeIndex select);
  bool BranchShape(NodeIndex branch, NodeIndex model);

  ParseTree& tree_;
  bool caseSensitive_;
  bool forwardOnly_;
};

MessageId Planner::Walk(NodeIndex node) {
  if (node == kNoNode) return 0;
  if (!tree_.Valid(node)) return ERR_INTERNAL;
  MessageId rc = 0;
  switch (TypeOf(node)) {
    case NODE_TYPE_SELECT: {
      SelectNode& s = At<SelectNode>(node);
      if ((rc = Walk(s.from)) != 0 || (rc = Walk(s.where)) != 0 || (rc = Walk(s.having)) != 0) {
        return rc;
      }
      return PlanSelect(node);
    }
    case NODE_TYPE_DELETE:
    case NODE_TYPE_UPDATE: {
      const bool del = TypeOf(node) == NODE_TYPE_DELETE;
      const NodeIndex where = del ? At<DeleteNode>(node).where : At<UpdateNode>(node).where;
      const NodeIndex table = del ? At<DeleteNode>(node).table : At<UpdateNode>(node).table;
      if ((rc = Walk(where)) != 0) return rc;
      if (tree_.As<TableNode>(table) == nullptr) return ERR_INTERNAL;
      TableNode& t = At<TableNode>(table);
      t.restrictionCount = 0;
      t.restrictions = kNoNode;
      ChooseRestrictions(tree_, caseSensitive_, table, where, node, &t.restrictionCount,
                         &t.restrictions);
      return 0;
    }
    case NODE_TYPE_INSERT: {
      const NodeIndex values = At<InsertNode>(node).values;
      return TypeOf(values) == NODE_TYPE_SELECT ? Walk(values) : 0;
    }
    case NODE_TYPE_TABLES:
      for (NodeIndex at = node; at != kNoNode; at = At<TablesNode>(at).next) {
        if (TypeOf(at) != NODE_TYPE_TABLES) return ERR_INTERNAL;
        if ((rc = Walk(At<TablesNode>(at).tableRef)) != 0) return rc;
      }
      return 0;
    case NODE_TYPE_TABLE:
      return Walk(At<TableNode>(node).joinCondition);
    case NODE_TYPE_BOOLEAN: {
      if ((rc = Walk(At<BooleanNode>(node).left)) != 0) return rc;
      NodeIndex right = At<BooleanNode>(node).right;
      while (TypeOf(right) == NODE_TYPE_BOOLEAN) {
        if ((rc = Walk(At<BooleanNode>(right).left)) != 0) return rc;
        right = At<BooleanNode>(right).right;
      }
      return Walk(right);
    }
    case NODE_TYPE_COMPARISON: {
      const ComparisonNode& c = At<ComparisonNode>(node);
      if (c.op == OP_EXISTS) return Walk(c.left);
      if (c.subqueryMode != SELECT_NOTSELECT) return Walk(c.right);
      return 0;
    }
    case NODE_TYPE_CREATE:
    case NODE_TYPE_DROP:
    case NODE_TYPE_PASSTHROUGH:
    case NODE_TYPE_VALUES:
    case NODE_TYPE_CREATEINDEX:
    case NODE_TYPE_DROPINDEX:
    case NODE_TYPE_REINDEX:
    case NODE_TYPE_SP_USER:
    case NODE_TYPE_GRANTREVOKE:
    case NODE_TYPE_COMMANDS:
    case NODE_TYPE_USERNAMES:
    case NODE_TYPE_SP_PRIMARYKEYS:
    case NODE_TYPE_SP_COLUMNS:
    case NODE_TYPE_SP_TABLES:
    case NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER:
    case NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID:
      return 0;
    default:
      // Expressions reached through a walk (a lone column or value as a
      // predicate) hold nothing to plan.
      return TypeOf(node) >= NODE_TYPE_ALGEBRAIC && TypeOf(node) <= NODE_TYPE_SCALAR ? 0
                                                                                     : ERR_INTERNAL;
  }
}

MessageId Planner::PlanSelect(NodeIndex select) {
  IndexOrder(select);
  SelectNode& s = At<SelectNode>(select);
  for (NodeIndex at = s.from; at != kNoNode; at = At<TablesNode>(at).next) {
    const NodeIndex table = At<TablesNode>(at).tableRef;
    if (tree_.As<TableNode>(table) == nullptr) return ERR_INTERNAL;
    TableNode& t = At<TableNode>(table);
    t.restrictionCount = 0;
    t.restrictions = kNoNode;
    const NodeIndex predicate = t.joinCondition != kNoNode ? t.joinCondition : s.where;
    ChooseRestrictions(tree_, caseSensitive_, table, predicate, select, &t.restrictionCount,
                       &t.restrictions);
  }
  MarkOrBranches(select);
  return 0;
}

void Planner::IndexOrder(NodeIndex select) {
  SelectNode& s = At<SelectNode>(select);
  auto reset = [&] {
    for (NodeIndex at = s.from; at != kNoNode; at = At<TablesNode>(at).next) {
      if (auto* t = tree_.As<TableNode>(At<TablesNode>(at).tableRef)) {
        t->sortTableOrdinal = 0;
        t->sortKeyCount = 0;
        t->sortKeys = kNoNode;
      }
    }
    s.indexOrdered = 0;
  };
  reset();
  if (!forwardOnly_ || s.orderBy == kNoNode) return;
  if (s.groupBy != kNoNode || s.implicitGroup != 0 || s.distinct != 0) return;
  uint16_t counter = 0;
  NodeIndex entry = kNoNode;  // the TABLES entry of the ordering table
  for (NodeIndex item = s.orderBy; item != kNoNode; item = At<SortColumnsNode>(item).next) {
    const NodeIndex column = At<SortColumnsNode>(item).column;
    if (TypeOf(column) != NODE_TYPE_COLUMN) return reset();
    const ColumnNode& c = At<ColumnNode>(column);
    NodeIndex found = kNoNode;
    for (NodeIndex at = s.from; at != kNoNode; at = At<TablesNode>(at).next) {
      if (At<TablesNode>(at).tableRef == c.tableNode) {
        found = at;
        break;
      }
    }
    if (found == kNoNode) return reset();  // a column of an enclosing query
    TableNode& t = At<TableNode>(c.tableNode);
    if (t.joinCondition != kNoNode && t.innerJoin == 0) return reset();
    if (t.sortTableOrdinal == 0) {
      t.sortTableOrdinal = ++counter;
      t.sortKeyCount = 1;
      t.sortKeys = item;
      entry = found;
    } else if (t.sortTableOrdinal == counter) {
      ++t.sortKeyCount;
    } else {
      return reset();
    }
  }
  if (counter != 1) return reset();
  if (s.from != entry) {
    // Moving the table to the front keeps the rows of a list joined in the
    // WHERE clause only; joins written with ON are nested as written.
    for (NodeIndex at = s.from; at != kNoNode; at = At<TablesNode>(at).next) {
      if (At<TableNode>(At<TablesNode>(at).tableRef).joinCondition != kNoNode) return reset();
    }
    NodeIndex before = s.from;
    while (At<TablesNode>(before).next != entry) before = At<TablesNode>(before).next;
    At<TablesNode>(before).next = At<TablesNode>(entry).next;
    At<TablesNode>(entry).next = s.from;
    s.from = entry;
  }
  s.indexOrdered = 1;
}

// Whether `branch` is a conjunction of one to six "column = ?" comparisons
// of the same shape as `model` (the same columns in the same places); with
// model kNoNode only the form is checked.
bool Planner::BranchShape(NodeIndex branch, NodeIndex model) {
  int count = 0;
  for (;;) {
    NodeIndex comparison = branch;
    NodeIndex modelComparison = model;
    const bool isAnd = TypeOf(branch) == NODE_TYPE_BOOLEAN;
    if (isAnd) {
      if (At<BooleanNode>(branch).op != OP_AND) return false;
      comparison = At<BooleanNode>(branch).left;
      if (model != kNoNode) {
        if (TypeOf(model) != NODE_TYPE_BOOLEAN || At<BooleanNode>(model).op != OP_AND) return false;
        modelComparison = At<BooleanNode>(model).left;
      }
    } else if (model != kNoNode && TypeOf(model) != NODE_TYPE_COMPARISON) {
      return false;
    }
    if (TypeOf(comparison) != NODE_TYPE_COMPARISON) return false;
    const ComparisonNode& c = At<ComparisonNode>(comparison);
    if (c.op != OP_EQ || c.subqueryMode != SELECT_NOTSELECT || TypeOf(c.left) != NODE_TYPE_COLUMN ||
        TypeOf(c.right) != NODE_TYPE_PARAMETER) {
      return false;
    }
    if (modelComparison != kNoNode &&
        At<ColumnNode>(c.left).columnNumber !=
            At<ColumnNode>(At<ComparisonNode>(modelComparison).left).columnNumber) {
      return false;
    }
    if (++count > kMaxBranchEqualities) return false;
    if (!isAnd) return true;
    branch = At<BooleanNode>(branch).right;
    if (model != kNoNode) model = At<BooleanNode>(model).right;
  }
}

void Planner::MarkOrBranches(NodeIndex select) {
  SelectNode& s = At<SelectNode>(select);
  if (select != tree_.root().statement || s.distinct != 0 || s.groupBy != kNoNode ||
      s.having != kNoNode || s.orderBy != kNoNode || s.implicitGroup != 0) {
    return;
  }
  if (s.from == kNoNode || At<TablesNode>(s.from).next != kNoNode) return;
  NodeIndex branches[kOrBranchCount];
  int count = 0;
  NodeIndex at = s.where;
  while (TypeOf(at) == NODE_TYPE_BOOLEAN && At<BooleanNode>(at).op == OP_OR) {
    if (count == kOrBranchCount - 1) return;
    branches[count++] = At<BooleanNode>(at).left;
    at = At<BooleanNode>(at).right;
  }
  if (count != kOrBranchCount - 1) return;
  branches[count++] = at;
  if (!BranchShape(branches[0], kNoNode)) return;
  for (int i = 1; i < count; ++i) {
    if (!BranchShape(branches[i], branches[0])) return;
  }
  s.orBranches = 1;
  s.sortRecordLength = 9;
  s.rowIdOffset = 6;
}

bool FixedOperand(NodeType type) { return type == NODE_TYPE_COLUMN || IsLiteral(type); }

struct Chooser {
  ParseTree& tree;
  NodeIndex table;
  NodeIndex statement;
  uint16_t* count;
  NodeIndex* first;
  // The last listed restriction of each rank, so that linking one costs the
  // same however long the list is.
  NodeIndex lastOfRank[kMaxRank + 1];

  NodeType TypeOf(NodeIndex i) const {
    return tree.Valid(i) ? tree.node(i).nodeType : NODE_TYPE_NONE;
  }

  // The place of `table` in the statement's FROM chain, or -1.
  int Place(NodeIndex tableNode) const {
    const auto* s = tree.As<SelectNode>(statement);
    if (s == nullptr) return -1;
    int i = 0;
    for (NodeIndex at = s->from; at != kNoNode; at = tree.As<TablesNode>(at)->next, ++i) {
      if (tree.As<TablesNode>(at)->tableRef == tableNode) return i;
    }
    return -1;
  }

  MessageId Offer(NodeIndex predicate) {
    if (predicate == kNoNode) return 0;
    switch (TypeOf(predicate)) {
      case NODE_TYPE_BOOLEAN: {
        const BooleanNode& b = *tree.As<BooleanNode>(predicate);
        if (b.op != OP_AND) return 0;
        MessageId rc = Offer(b.left);
        if (rc != 0) return rc;
        NodeIndex right = b.right;
        while (TypeOf(right) == NODE_TYPE_BOOLEAN) {
          const BooleanNode& r = *tree.As<BooleanNode>(right);
          if (r.op != OP_AND) return 0;
          if ((rc = Offer(r.left)) != 0) return rc;
          right = r.right;
        }
        return Offer(right);
      }
      case NODE_TYPE_COMPARISON:
        return Comparison(predicate);
      default:
        // A lone truth value (a column or expression used as a predicate).
        return 0;
    }
  }

  MessageId Comparison(NodeIndex node) {
    ComparisonNode& c = *tree.As<ComparisonNode>(node);
    switch (c.op) {
      case OP_EQ:
      case OP_NE:
      case OP_LE:
      case OP_LT:
      case OP_GE:
      case OP_GT:
        break;
      case OP_BETWEEN:
        return Between(node);
      case OP_IN:
        return InList(node);
      case OP_NOTBETWEEN:
      case OP_NOTIN:
      case OP_LIKE:
      case OP_NOTLIKE:
      case OP_EXISTS:
        return 0;
      default:
        return ERR_INTERNAL;
    }
    if (c.subqueryMode != SELECT_NOTSELECT) return 0;
    const bool leftColumn = TypeOf(c.left) == NODE_TYPE_COLUMN;
    const bool rightColumn = TypeOf(c.right) == NODE_TYPE_COLUMN;
    bool swap = false;
    if (leftColumn && rightColumn) {
      if (TypeOf(statement) != NODE_TYPE_SELECT) return 0;
      swap = tree.As<ColumnNode>(c.right)->tableNode == table;
      const NodeIndex own = swap ? c.right : c.left;
      const NodeIndex other = swap ? c.left : c.right;
      const int otherPlace = Place(tree.As<ColumnNode>(other)->tableNode);
      const int ownPlace = Place(tree.As<ColumnNode>(own)->tableNode);
      // A join column restricts a table of an inner loop only: the other
      // table is read before it, or belongs to an enclosing query.
      if (otherPlace >= 0 && (ownPlace < 0 || otherPlace >= ownPlace)) return 0;
    } else if (leftColumn) {
      swap = false;
    } else if (rightColumn) {
      swap = true;
    } else {
      return 0;
    }
    const NodeIndex operand = swap ? c.left : c.right;
    if (!FixedOperand(TypeOf(operand))) {
      const NodeType t = TypeOf(operand);
      return t == NODE_TYPE_SELECT || t == NODE_TYPE_ALGEBRAIC || t == NODE_TYPE_AGGREGATE ||
                     t == NODE_TYPE_SCALAR
                 ? 0
                 : ERR_INTERNAL;
    }
    const NodeIndex column = swap ? c.right : c.left;
    const ColumnNode& col = *tree.As<ColumnNode>(column);
    if (col.tableNode != table) return 0;
    if (swap) {
      std::swap(c.left, c.right);
      if (c.op == OP_LE) {
        c.op = OP_GE;
      } else if (c.op == OP_GE) {
        c.op = OP_LE;
      } else if (c.op == OP_LT) {
        c.op = OP_GT;
      } else if (c.op == OP_GT) {
        c.op = OP_LT;
      }
    }
    c.restrictionRank = Rank(col);
    Link(node);
    return 0;
  }

  // A bound of a range on a column of the table: a literal, a parameter, or
  // a column of a table read before it (or of an enclosing query).
  bool FixedBound(NodeIndex bound, NodeIndex own) const {
    const NodeType t = TypeOf(bound);
    if (t != NODE_TYPE_COLUMN) return FixedOperand(t);
    if (TypeOf(statement) != NODE_TYPE_SELECT) return false;
    const NodeIndex other = tree.As<ColumnNode>(bound)->tableNode;
    if (other == table) return false;
    const int otherPlace = Place(other);
    const int ownPlace = Place(tree.As<ColumnNode>(own)->tableNode);
    return otherPlace < 0 || (ownPlace >= 0 && otherPlace < ownPlace);
  }

  // "column BETWEEN a AND b" is the range from the smaller bound to the
  // larger: one restriction, which the executor seeks as two.
  MessageId Between(NodeIndex node) {
    ComparisonNode& c = *tree.As<ComparisonNode>(node);
    if (c.subqueryMode != SELECT_NOTSELECT || TypeOf(c.left) != NODE_TYPE_COLUMN) return 0;
    const ColumnNode& col = *tree.As<ColumnNode>(c.left);
    if (col.tableNode != table) return 0;
    if (!FixedBound(c.right, c.left) || !FixedBound(c.third, c.left)) return 0;
    c.restrictionRank = Rank(col);
    Link(node);
    return 0;
  }

  // "column IN (values)" with a list of literals and parameters: one
  // restriction, which the executor seeks value by value.
  MessageId InList(NodeIndex node) {
    ComparisonNode& c = *tree.As<ComparisonNode>(node);
    if (c.subqueryMode != SELECT_NOTSELECT || TypeOf(c.left) != NODE_TYPE_COLUMN) return 0;
    const ColumnNode& col = *tree.As<ColumnNode>(c.left);
    if (col.tableNode != table) return 0;
    for (NodeIndex at = c.right; at != kNoNode; at = tree.As<ValuesNode>(at)->next) {
      if (TypeOf(at) != NODE_TYPE_VALUES) return ERR_INTERNAL;
      if (!IsLiteral(TypeOf(tree.As<ValuesNode>(at)->expr))) return 0;
    }
    c.restrictionRank = Rank(col);
    Link(node);
    return 0;
  }

  // Links a comparison of nonzero rank into the table's list: after the
  // last one of its rank or higher, so that higher ranks come first and
  // equal ranks in discovery order.
  void Link(NodeIndex node) {
    ComparisonNode& c = *tree.As<ComparisonNode>(node);
    if (c.restrictionRank == 0 || c.restrictionRank > kMaxRank || *count >= kMaxListed) return;
    NodeIndex after = kNoNode;
    for (int rank = c.restrictionRank; rank <= kMaxRank && after == kNoNode; ++rank)
      after = lastOfRank[rank];
    NodeIndex* link = after == kNoNode ? first : &tree.As<ComparisonNode>(after)->nextRestriction;
    c.nextRestriction = *link;
    *link = node;
    lastOfRank[c.restrictionRank] = node;
    ++*count;
  }

  // The index use of the column in its table: 9 the record number, 5 an index
  // segment, 0 anything else (also the INDEXn pseudo-columns).
  uint16_t Rank(const ColumnNode& col) const {
    const auto* t = tree.As<TableNode>(table);
    const auto* open = t == nullptr ? nullptr : static_cast<storage::IsamTable*>(t->table);
    if (open == nullptr || col.columnNumber < 0 || col.columnNumber >= open->columnCount) return 0;
    const int16_t use = open->columns[col.columnNumber].indexUse;
    return use == 9 || use == 5 ? static_cast<uint16_t>(use) : 0;
  }
};

}  // namespace

MessageId ChooseRestrictions(ParseTree& tree, bool caseSensitive, NodeIndex table,
                             NodeIndex predicate, NodeIndex statement, uint16_t* count,
                             NodeIndex* first) {
  (void)caseSensitive;  // tables are told apart by their nodes
  if (tree.As<TableNode>(table) == nullptr || count == nullptr || first == nullptr) {
    return ERR_INTERNAL;
  }
  Chooser chooser{tree, table, statement, count, first, {}};
  for (NodeIndex& last : chooser.lastOfRank) last = kNoNode;
  return chooser.Offer(predicate);
}

MessageId PlanStatement(ErrorContext& error, ParseTree& tree, NodeIndex node, bool caseSensitive,
                        const StatementOptions& options) {
  Planner planner(tree, caseSensitive, options.forwardOnly);
  const MessageId rc = planner.Walk(node);
  return rc == 0 ? 0 : error.Fail(rc, {}, 0);
}

}  // namespace sql
