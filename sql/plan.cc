// Planning of a checked statement: the plan of each of its queries
// (StatementPlan, sql.h), made from the checked tree without writing into
// it. For each query: the tables in the order they are read (the table whose
// index order delivers the ORDER BY of a forward-only query first), the
// comparisons of the WHERE clause (or of a join's ON condition) each table
// hands to the storage layer as index bounds, the nested loop of the join,
// the per-row test with the terms the loop or a bound settles marked, the
// ordering, grouping and result steps, and whether the WHERE clause is the
// ten-branch key lookup read branch by branch.
#include <new>
#include <utility>
#include <vector>

#include "sql/internal.h"
#include "storage/storage.h"

namespace sql {

using resources::ERR_INTERNAL;

namespace {

constexpr int kOrBranchCount = 10;
constexpr int kMaxBranchEqualities = 6;
// Restrictions listed per table: the executor hands no more than this to
// the storage layer, so a longer AND chain lists its first ones.
constexpr size_t kMaxListed = 150;
// Comparisons offered to a table that has no indexed one, per condition,
// and how deep the AND chain is followed for them.
constexpr int kMaxOffered = 64;
constexpr int kMaxOfferDepth = 32;
// Deepest expression the join's analysis follows.
constexpr int kMaxDepth = 256;

NodeType TypeIn(const ParseTree& tree, NodeIndex index) {
  return tree.Valid(index) ? tree.node(index).nodeType : NODE_TYPE_NONE;
}

// The AND terms of a condition, left to right, as the evaluator takes them.
void AndTerms(const ParseTree& tree, NodeIndex node, std::vector<NodeIndex>* terms) {
  std::vector<NodeIndex> pending;
  if (tree.Valid(node)) pending.push_back(node);
  while (!pending.empty()) {
    NodeIndex at = pending.back();
    pending.pop_back();
    const auto* b = tree.As<BooleanNode>(at);
    if (b != nullptr && b->op == OP_AND) {
      if (tree.Valid(b->right)) pending.push_back(b->right);
      if (tree.Valid(b->left)) pending.push_back(b->left);
      continue;
    }
    terms->push_back(at);
  }
}

// The comparisons among the AND terms of a condition (a table's offer when
// it has no indexed one).
int OfferedTerms(const ParseTree& tree, NodeIndex node, std::vector<IndexBound>* out, int count,
                 int depth) {
  if (!tree.Valid(node) || count >= kMaxOffered || depth > kMaxOfferDepth) return count;
  const auto* b = tree.As<BooleanNode>(node);
  if (b != nullptr && b->op == OP_AND) {
    count = OfferedTerms(tree, b->left, out, count, depth + 1);
    return OfferedTerms(tree, b->right, out, count, depth + 1);
  }
  if (tree.node(node).nodeType == NODE_TYPE_COMPARISON) {
    out->push_back(IndexBound{node, 0});
    ++count;
  }
  return count;
}

bool Seekable(const ParseTree& tree, NodeIndex comparison, NodeIndex table);

class Planner {
 public:
  Planner(const ParseTree& tree, bool forwardOnly) : tree_(tree), forwardOnly_(forwardOnly) {}

  MessageId Run(StatementPlan* out);

 private:
  template <class P>
  const P& At(NodeIndex index) const {
    return *tree_.As<P>(index);
  }
  NodeType TypeOf(NodeIndex index) const { return TypeIn(tree_, index); }

  MessageId PlanQuery(NodeIndex query, QueryPlan* q);
  MessageId ReadingOrder(NodeIndex query, QueryPlan* q, std::vector<NodeIndex>* lists);
  void IndexOrder(NodeIndex select, QueryPlan* q, std::vector<NodeIndex>* lists);
  MessageId Bounds(NodeIndex query, QueryPlan* q);
  void Joins(QueryPlan* q, const std::vector<NodeIndex>& lists);
  int32_t Build(QueryPlan* q, int32_t from, int32_t to, bool plainHead, bool topLevel);
  bool LastRead(NodeIndex node, const QueryPlan& q, int32_t* last, int depth) const;
  bool ReadsBeyond(NodeIndex node, const QueryPlan& q, int32_t limit, int depth) const;
  void Proofs(QueryPlan* q);
  void JoinProofs(const QueryPlan& q, JoinStep* join);
  void MarkOrBranches(NodeIndex select, QueryPlan* q);
  bool BranchShape(NodeIndex branch, NodeIndex model) const;

  const ParseTree& tree_;
  bool forwardOnly_;
  // Of the query being planned: per position, the last position of the join
  // its table heads (itself when it has no ON condition).
  std::vector<int32_t> lastOfJoin_;
};

MessageId Planner::Run(StatementPlan* out) {
  out->queries.clear();
  const NodeIndex statement = tree_.root().statement;
  for (size_t i = 0; i < tree_.nodes.size(); ++i) {
    const auto index = static_cast<NodeIndex>(i);
    const NodeType type = tree_.nodes[i].nodeType;
    const bool query =
        type == NODE_TYPE_SELECT ||
        ((type == NODE_TYPE_DELETE || type == NODE_TYPE_UPDATE) && index == statement);
    if (!query) continue;
    QueryPlan q;
    q.query = index;
    if (MessageId rc = PlanQuery(index, &q)) return rc;
    out->queries.push_back(std::move(q));
  }
  return 0;
}

MessageId Planner::PlanQuery(NodeIndex query, QueryPlan* q) {
  std::vector<NodeIndex> lists;
  if (MessageId rc = ReadingOrder(query, q, &lists)) return rc;
  if (const auto* s = tree_.As<SelectNode>(query)) {
    q->filter.where = s->where;
    q->sort.present = s->orderBy != kNoNode;
    q->sort.keys = s->orderBy;
    q->group.present = s->groupBy != kNoNode || s->implicitGroup != 0;
    q->group.implicit = s->implicitGroup != 0 && s->groupBy == kNoNode;
    q->group.columns = s->groupBy;
    q->group.having = s->having;
    q->project.distinct = s->distinct != 0;
    q->project.top = s->top;
    q->offset = s->offset;
    q->noRows = s->limitZero != 0;
    q->limitParameter = s->limitParameter;
    q->offsetParameter = s->offsetParameter;
    for (NodeIndex item = s->selectList; item != kNoNode;) {
      const auto* v = tree_.As<ValuesNode>(item);
      if (v == nullptr) return ERR_INTERNAL;
      q->project.columns.push_back(v->expr);
      item = v->next;
    }
  } else if (const auto* d = tree_.As<DeleteNode>(query)) {
    q->filter.where = d->where;
  } else if (const auto* u = tree_.As<UpdateNode>(query)) {
    q->filter.where = u->where;
  }
  AndTerms(tree_, q->filter.where, &q->filter.terms);
  q->filter.early.assign(q->filter.terms.size(), false);
  q->filter.provingScan.assign(q->filter.terms.size(), -1);
  q->filter.provingBound.assign(q->filter.terms.size(), -1);
  if (MessageId rc = Bounds(query, q)) return rc;
  if (!q->scans.empty()) {
    Joins(q, lists);
  } else if (TypeOf(query) == NODE_TYPE_SELECT) {
    JoinStep one;
    one.kind = JoinStep::Kind::kOne;
    q->joins.push_back(std::move(one));
    q->root = 0;
  }
  Proofs(q);
  if (TypeOf(query) == NODE_TYPE_SELECT) MarkOrBranches(query, q);
  return 0;
}

// The tables of the query in the order they are read, and the FROM list's
// entries in the same order.
MessageId Planner::ReadingOrder(NodeIndex query, QueryPlan* q, std::vector<NodeIndex>* lists) {
  if (const auto* s = tree_.As<SelectNode>(query)) {
    for (NodeIndex at = s->from; at != kNoNode;) {
      const auto* list = tree_.As<TablesNode>(at);
      if (list == nullptr || lists->size() > tree_.nodes.size()) return ERR_INTERNAL;
      if (tree_.As<TableNode>(list->tableRef) == nullptr) return ERR_INTERNAL;
      lists->push_back(at);
      at = list->next;
    }
    IndexOrder(query, q, lists);
    for (NodeIndex list : *lists) {
      ScanStep scan;
      scan.table = At<TablesNode>(list).tableRef;
      q->scans.push_back(std::move(scan));
    }
    if (q->sort.byIndex) {
      ScanStep& first = q->scans.front();
      for (NodeIndex item = s->orderBy; item != kNoNode; item = At<SortColumnsNode>(item).next) {
        const SortColumnsNode& key = At<SortColumnsNode>(item);
        first.orderColumns.push_back(At<ColumnNode>(key.column).columnNumber);
        first.orderDescending.push_back(key.descending != 0);
      }
    }
    return 0;
  }
  NodeIndex table = kNoNode;
  if (const auto* d = tree_.As<DeleteNode>(query)) table = d->table;
  if (const auto* u = tree_.As<UpdateNode>(query)) table = u->table;
  if (tree_.As<TableNode>(table) == nullptr) return ERR_INTERNAL;
  ScanStep scan;
  scan.table = table;
  q->scans.push_back(std::move(scan));
  return 0;
}

// Whether one table's index order can deliver the ORDER BY of a forward-only
// query: every key a column of that table (not one read in an outer join),
// no grouping and no DISTINCT. That table is then read first.
void Planner::IndexOrder(NodeIndex select, QueryPlan* q, std::vector<NodeIndex>* lists) {
  const SelectNode& s = At<SelectNode>(select);
  if (!forwardOnly_ || s.orderBy == kNoNode) return;
  // Only the statement's own query asks the storage layer for an order; a
  // sub-query's rows are sorted.
  if (select != tree_.root().statement) return;
  if (s.groupBy != kNoNode || s.implicitGroup != 0 || s.distinct != 0) return;
  NodeIndex ordering = kNoNode;
  size_t entry = 0;
  for (NodeIndex item = s.orderBy; item != kNoNode; item = At<SortColumnsNode>(item).next) {
    const NodeIndex column = At<SortColumnsNode>(item).column;
    if (TypeOf(column) != NODE_TYPE_COLUMN) return;
    const ColumnNode& c = At<ColumnNode>(column);
    size_t found = lists->size();
    for (size_t i = 0; i < lists->size(); ++i) {
      if (At<TablesNode>((*lists)[i]).tableRef == c.tableNode) found = i;
    }
    if (found == lists->size()) return;  // a column of an enclosing query
    const TableNode& t = At<TableNode>(c.tableNode);
    if (t.joinCondition != kNoNode && t.innerJoin == 0) return;
    if (ordering == kNoNode) {
      ordering = c.tableNode;
      entry = found;
    } else if (ordering != c.tableNode) {
      return;
    }
  }
  if (entry != 0) {
    // Reading the table first keeps the rows of a list joined in the WHERE
    // clause only; joins written with ON are nested as written.
    for (NodeIndex list : *lists) {
      if (At<TableNode>(At<TablesNode>(list).tableRef).joinCondition != kNoNode) return;
    }
    const NodeIndex moved = (*lists)[entry];
    lists->erase(lists->begin() + static_cast<std::ptrdiff_t>(entry));
    lists->insert(lists->begin(), moved);
  }
  q->sort.byIndex = true;
}

MessageId Planner::Bounds(NodeIndex query, QueryPlan* q) {
  for (ScanStep& scan : q->scans) {
    const TableNode& t = At<TableNode>(scan.table);
    const NodeIndex predicate = t.joinCondition != kNoNode ? t.joinCondition : q->filter.where;
    if (MessageId rc = ChooseRestrictions(tree_, *q, scan.table, predicate, &scan.bounds)) {
      return rc;
    }
    if (scan.bounds.empty()) {
      // Nothing an index seeks: the comparisons are offered as they are, for
      // the storage layer to test while it reads.
      OfferedTerms(tree_, t.joinCondition, &scan.bounds, 0, 0);
      OfferedTerms(tree_, q->filter.where, &scan.bounds, 0, 0);
    }
  }
  (void)query;
  return 0;
}

// ---- The join ---------------------------------------------------------------------

// The FROM list is the chain the parser flattened the joins into, in
// nesting order. A table with an ON condition heads its join: it and the
// tables after it whose own joins were written inside it (their left side
// starts at or after it) are that join's tables. The loop filters each
// combination of a join's tables by its condition when the last of them
// has been read, and for a left outer join gives one row with all of them
// NULL when no combination satisfied the condition since the join was
// restarted, that is once per row of the tables before it.
void Planner::Joins(QueryPlan* q, const std::vector<NodeIndex>& lists) {
  const size_t n = q->scans.size();
  auto position = [&](NodeIndex list) -> int32_t {
    for (size_t i = 0; i < lists.size(); ++i)
      if (lists[i] == list) return static_cast<int32_t>(i);
    return -1;
  };
  lastOfJoin_.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    lastOfJoin_[i] = static_cast<int32_t>(i);
    const TableNode& t = At<TableNode>(q->scans[i].table);
    if (t.joinCondition == kNoNode) continue;
    for (size_t j = i + 1; j < n; ++j) {
      const TableNode& inner = At<TableNode>(q->scans[j].table);
      if (inner.joinCondition == kNoNode || position(inner.joinLeft) < static_cast<int32_t>(i))
        break;
      lastOfJoin_[i] = static_cast<int32_t>(j);
    }
  }
  for (size_t i = 0; i < n && q->limitation == nullptr; ++i) {
    const TableNode& t = At<TableNode>(q->scans[i].table);
    if (t.joinCondition != kNoNode && ReadsBeyond(t.joinCondition, *q, lastOfJoin_[i], 0))
      q->limitation = "an ON condition naming a table joined after it";
  }
  q->root = Build(q, 0, static_cast<int32_t>(n) - 1, false, true);
  for (const JoinStep& step : q->joins) {
    if (step.kind != JoinStep::Kind::kJoin || !step.outer) continue;
    for (int32_t p = step.from; p <= step.to; ++p) q->scans[static_cast<size_t>(p)].nullable = true;
  }
  for (const JoinStep& step : q->joins) {
    for (int32_t term : step.early) q->filter.early[static_cast<size_t>(term)] = true;
  }
  for (JoinStep& step : q->joins) {
    if (step.kind == JoinStep::Kind::kJoin) JoinProofs(*q, &step);
  }
}

// The terms of a join's ON condition that a bound of one of its tables may
// prove: the bounds of a table come from the condition of the join it heads
// or is joined in, and a table read in an outer join nested in this one can
// stand on its row of NULLs when the condition is tested.
void Planner::JoinProofs(const QueryPlan& q, JoinStep* join) {
  FilterStep& f = join->on;
  f.where = join->condition;
  AndTerms(tree_, join->condition, &f.terms);
  f.early.assign(f.terms.size(), false);
  f.provingScan.assign(f.terms.size(), -1);
  f.provingBound.assign(f.terms.size(), -1);
  auto nullableInside = [&](int32_t position) {
    for (const JoinStep& other : q.joins) {
      if (&other == join || other.kind != JoinStep::Kind::kJoin || !other.outer) continue;
      if (other.from >= join->from && other.to <= join->to && position >= other.from &&
          position <= other.to)
        return true;
    }
    return false;
  };
  for (size_t i = 0; i < f.terms.size(); ++i) {
    if (TypeOf(f.terms[i]) != NODE_TYPE_COMPARISON) continue;
    for (int32_t s = join->from; s <= join->to && f.provingScan[i] < 0; ++s) {
      const ScanStep& scan = q.scans[static_cast<size_t>(s)];
      if (nullableInside(s) || !Seekable(tree_, f.terms[i], scan.table)) continue;
      for (size_t b = 0; b < scan.bounds.size(); ++b) {
        if (scan.bounds[b].comparison != f.terms[i]) continue;
        f.provingScan[i] = s;
        f.provingBound[i] = static_cast<int32_t>(b);
        f.termwise = true;
        break;
      }
    }
  }
}

// The highest position of this FROM list that `node` reads, -1 for none;
// false when it holds a sub-query (left to the WHERE test).
bool Planner::LastRead(NodeIndex node, const QueryPlan& q, int32_t* last, int depth) const {
  if (!tree_.Valid(node) || depth > kMaxDepth) return depth <= kMaxDepth;
  const ParseNode& n = tree_.node(node);
  if (n.nodeType == NODE_TYPE_SELECT || n.nodeType == NODE_TYPE_AGGREGATE) return false;
  if (const auto* c = n.As<ColumnNode>()) {
    if (c->isGroupColumn != 0) return false;
    const int32_t at = q.ScanOf(c->tableNode);
    if (at > *last) *last = at;
    return true;
  }
  auto all = [&](std::initializer_list<NodeIndex> children) {
    for (NodeIndex child : children)
      if (child != kNoNode && !LastRead(child, q, last, depth + 1)) return false;
    return true;
  };
  if (const auto* b = n.As<BooleanNode>()) return all({b->left, b->right});
  if (const auto* c = n.As<ComparisonNode>()) return all({c->left, c->right, c->third});
  if (const auto* a = n.As<AlgebraicNode>()) return all({a->left, a->right});
  if (const auto* v = n.As<ValuesNode>()) return all({v->expr, v->next});
  if (const auto* f = n.As<ScalarNode>()) return all({f->args});
  return true;
}

// Whether `node` reads a table of this FROM list beyond position `limit`.
bool Planner::ReadsBeyond(NodeIndex node, const QueryPlan& q, int32_t limit, int depth) const {
  if (!tree_.Valid(node) || depth > kMaxDepth) return false;
  const ParseNode& n = tree_.node(node);
  if (const auto* c = n.As<ColumnNode>()) return q.ScanOf(c->tableNode) > limit;
  auto any = [&](std::initializer_list<NodeIndex> children) {
    for (NodeIndex child : children)
      if (ReadsBeyond(child, q, limit, depth + 1)) return true;
    return false;
  };
  if (const auto* b = n.As<BooleanNode>()) return any({b->left, b->right});
  if (const auto* c = n.As<ComparisonNode>()) return any({c->left, c->right, c->third});
  if (const auto* a = n.As<AlgebraicNode>()) return any({a->left, a->right});
  if (const auto* v = n.As<ValuesNode>()) return any({v->expr, v->next});
  if (const auto* f = n.As<ScalarNode>()) return any({f->args});
  if (const auto* s = n.As<SelectNode>()) return any({s->selectList, s->where});
  return false;
}

// The loop over the tables at positions from .. to; `plainHead`: the first
// table's own join is being built, so it is scanned as it is.
int32_t Planner::Build(QueryPlan* q, int32_t from, int32_t to, bool plainHead, bool topLevel) {
  const TableNode& t = At<TableNode>(q->scans[static_cast<size_t>(from)].table);
  int32_t end = from;
  int32_t unit;
  if (!plainHead && t.joinCondition != kNoNode) {
    end = lastOfJoin_[static_cast<size_t>(from)];
    JoinStep join;
    join.kind = JoinStep::Kind::kJoin;
    join.inner = Build(q, from, end, true, false);
    join.condition = t.joinCondition;
    join.outer = t.innerJoin == 0;
    join.from = from;
    join.to = end;
    q->joins.push_back(std::move(join));
    unit = static_cast<int32_t>(q->joins.size()) - 1;
  } else {
    JoinStep scan;
    scan.kind = JoinStep::Kind::kScan;
    scan.scan = from;
    q->joins.push_back(std::move(scan));
    unit = static_cast<int32_t>(q->joins.size()) - 1;
  }
  if (end == to) return unit;
  JoinStep nest;
  nest.kind = JoinStep::Kind::kNest;
  nest.first = unit;
  nest.rest = Build(q, end + 1, to, false, topLevel);
  if (topLevel) {
    // A term read from the tables up to this element only is as true for
    // every row built on its current one: rows of the rest are not read for
    // an outer row it rejects. (Inside a join the terms wait: a rejected
    // combination could turn into the join's null row.)
    for (size_t i = 0; i < q->filter.terms.size(); ++i) {
      int32_t last = -1;
      if (!LastRead(q->filter.terms[i], *q, &last, 0) || last > end) continue;
      // Tested by the first element that settles it.
      if (last < from && !(last < 0 && from == 0)) continue;
      nest.early.push_back(static_cast<int32_t>(i));
    }
  }
  q->joins.push_back(std::move(nest));
  return static_cast<int32_t>(q->joins.size()) - 1;
}

// Whether the comparison is one the storage layer can seek and check for
// `table`: "column op value" or a BETWEEN range on an indexed column of it
// (the record number or an index segment), without a sub-query.
bool Seekable(const ParseTree& tree, NodeIndex comparison, NodeIndex table) {
  const auto* c = tree.As<ComparisonNode>(comparison);
  if (c == nullptr || c->subqueryMode != SELECT_NOTSELECT) return false;
  const auto* t = tree.As<TableNode>(table);
  const auto* open = t == nullptr ? nullptr : static_cast<const storage::IsamTable*>(t->table);
  auto own = [&](NodeIndex side) {
    const auto* col = tree.As<ColumnNode>(side);
    if (col == nullptr || col->tableNode != table || open == nullptr || col->columnNumber < 0 ||
        col->columnNumber >= open->columnCount)
      return false;
    const int16_t use = open->columns[col->columnNumber].indexUse;
    return use == 9 || use == 5;
  };
  switch (c->op) {
    case OP_EQ:
    case OP_LE:
    case OP_LT:
    case OP_GE:
    case OP_GT:
      return own(c->left) || own(c->right);
    case OP_BETWEEN:
      return own(c->left);
    default:
      return false;
  }
}

// The terms a scan's bound may prove: a comparison of the WHERE clause that
// is the bound of a table never read as a row of NULLs, in a form the
// storage layer seeks and checks.
void Planner::Proofs(QueryPlan* q) {
  for (size_t i = 0; i < q->filter.terms.size(); ++i) {
    if (TypeOf(q->filter.terms[i]) != NODE_TYPE_COMPARISON) continue;
    for (size_t s = 0; s < q->scans.size() && q->filter.provingScan[i] < 0; ++s) {
      const ScanStep& scan = q->scans[s];
      if (scan.nullable || !Seekable(tree_, q->filter.terms[i], scan.table)) continue;
      for (size_t b = 0; b < scan.bounds.size(); ++b) {
        if (scan.bounds[b].comparison != q->filter.terms[i]) continue;
        q->filter.provingScan[i] = static_cast<int32_t>(s);
        q->filter.provingBound[i] = static_cast<int32_t>(b);
        break;
      }
    }
  }
  for (size_t i = 0; i < q->filter.terms.size() && !q->filter.termwise; ++i)
    q->filter.termwise = q->filter.early[i] || q->filter.provingScan[i] >= 0;
}

// Whether `branch` is a conjunction of one to six "column = ?" comparisons
// of the same shape as `model` (the same columns in the same places); with
// model kNoNode only the form is checked.
bool Planner::BranchShape(NodeIndex branch, NodeIndex model) const {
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

void Planner::MarkOrBranches(NodeIndex select, QueryPlan* q) {
  const SelectNode& s = At<SelectNode>(select);
  if (select != tree_.root().statement || s.distinct != 0 || s.groupBy != kNoNode ||
      s.having != kNoNode || s.orderBy != kNoNode || s.implicitGroup != 0) {
    return;
  }
  if (q->scans.size() != 1) return;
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
  for (int i = 0; i < count; ++i) {
    std::vector<IndexBound> bounds;
    if (ChooseRestrictions(tree_, *q, q->scans[0].table, branches[i], &bounds) != 0) {
      q->branches = UnionStep{};
      return;
    }
    q->branches.branches.push_back(branches[i]);
    q->branches.bounds.push_back(std::move(bounds));
  }
}

bool FixedOperand(NodeType type) { return type == NODE_TYPE_COLUMN || IsLiteral(type); }

struct Chooser {
  const ParseTree& tree;
  const QueryPlan& plan;
  NodeIndex table;
  std::vector<IndexBound>* bounds;

  NodeType TypeOf(NodeIndex i) const {
    return tree.Valid(i) ? tree.node(i).nodeType : NODE_TYPE_NONE;
  }

  // The place of `table` in the order the query reads its tables, or -1.
  int Place(NodeIndex tableNode) const { return plan.ScanOf(tableNode); }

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
    const ComparisonNode& c = *tree.As<ComparisonNode>(node);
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
      if (TypeOf(plan.query) != NODE_TYPE_SELECT) return 0;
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
    Link(node, Rank(col));
    return 0;
  }

  // A bound of a range on a column of the table: a literal, a parameter, or
  // a column of a table read before it (or of an enclosing query).
  bool FixedBound(NodeIndex bound, NodeIndex own) const {
    const NodeType t = TypeOf(bound);
    if (t != NODE_TYPE_COLUMN) return FixedOperand(t);
    if (TypeOf(plan.query) != NODE_TYPE_SELECT) return false;
    const NodeIndex other = tree.As<ColumnNode>(bound)->tableNode;
    if (other == table) return false;
    const int otherPlace = Place(other);
    const int ownPlace = Place(tree.As<ColumnNode>(own)->tableNode);
    return otherPlace < 0 || (ownPlace >= 0 && otherPlace < ownPlace);
  }

  // "column BETWEEN a AND b" is the range from the smaller bound to the
  // larger: one restriction, which the executor seeks as two.
  MessageId Between(NodeIndex node) {
    const ComparisonNode& c = *tree.As<ComparisonNode>(node);
    if (c.subqueryMode != SELECT_NOTSELECT || TypeOf(c.left) != NODE_TYPE_COLUMN) return 0;
    const ColumnNode& col = *tree.As<ColumnNode>(c.left);
    if (col.tableNode != table) return 0;
    if (!FixedBound(c.right, c.left) || !FixedBound(c.third, c.left)) return 0;
    Link(node, Rank(col));
    return 0;
  }

  // "column IN (values)" with a list of literals and parameters: one
  // restriction, which the executor seeks value by value.
  MessageId InList(NodeIndex node) {
    const ComparisonNode& c = *tree.As<ComparisonNode>(node);
    if (c.subqueryMode != SELECT_NOTSELECT || TypeOf(c.left) != NODE_TYPE_COLUMN) return 0;
    const ColumnNode& col = *tree.As<ColumnNode>(c.left);
    if (col.tableNode != table) return 0;
    for (NodeIndex at = c.right; at != kNoNode; at = tree.As<ValuesNode>(at)->next) {
      if (TypeOf(at) != NODE_TYPE_VALUES) return ERR_INTERNAL;
      if (!IsLiteral(TypeOf(tree.As<ValuesNode>(at)->expr))) return 0;
    }
    Link(node, Rank(col));
    return 0;
  }

  // Adds a comparison of nonzero rank to the table's bounds: after the last
  // one of its rank or higher, so that higher ranks come first and equal
  // ranks in discovery order; no more than kMaxListed.
  void Link(NodeIndex node, uint16_t rank) {
    if (rank == 0 || bounds->size() >= kMaxListed) return;
    auto at = bounds->end();
    while (at != bounds->begin() && (at - 1)->rank < rank) --at;
    bounds->insert(at, IndexBound{node, rank});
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

MessageId ChooseRestrictions(const ParseTree& tree, const QueryPlan& plan, NodeIndex table,
                             NodeIndex predicate, std::vector<IndexBound>* bounds) {
  if (tree.As<TableNode>(table) == nullptr || bounds == nullptr) return ERR_INTERNAL;
  Chooser chooser{tree, plan, table, bounds};
  return chooser.Offer(predicate);
}

MessageId PlanStatement(ErrorContext& error, ParseTree& tree, const StatementOptions& options) {
  Planner planner(tree, options.forwardOnly);
  StatementPlan plan;
  MessageId rc;
  try {
    rc = planner.Run(&plan);
  } catch (const std::bad_alloc&) {
    rc = resources::ERR_MEMALLOCFAIL;
  }
  if (rc != 0) return error.Fail(rc, {}, 0);
  tree.plan = std::move(plan);
  return 0;
}

}  // namespace sql
