// Row production over the storage layer: every query of a statement gets a
// nested loop over its FROM list, built once when the statement starts.
//
// The FROM list is the chain the parser flattened the joins into, in
// nesting order. A table with an ON condition heads its join: it and the
// tables after it whose own joins were written inside it (their left side
// starts at or after it) are that join's tables. The loop filters each
// combination of a join's tables by its condition when the last of them
// has been read, and for a left outer join gives one row with all of them
// NULL when no combination satisfied the condition since the join was
// restarted, that is once per row of the tables before it.
#include "engine/rows.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/materialize.h"

namespace engine {

using resources::ERR_DATATRUNCATED;
using resources::ERR_NODATAFOUND;
using sql::kNoNode;
using sql::NodeIndex;

namespace {

bool Usable(MessageId rc) { return rc == 0 || rc == ERR_DATATRUNCATED; }

sql::TableNode* TableOf(Execution* run, int32_t use) {
  return run->tree->As<sql::TableNode>(run->tables[static_cast<size_t>(use)].node);
}

// ---- The buffers of files that several tables read -----------------------------------

int32_t* Holder(Execution* run, int32_t fileNumber) {
  for (auto& h : run->holders)
    if (h.first == fileNumber) return &h.second;
  return nullptr;
}

void Hold(Execution* run, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  if (!u.sharesFile) return;
  if (int32_t* h = Holder(run, u.table->fileNumber)) *h = use;
}

}  // namespace

namespace {

// A table whose file buffer another table of the statement has moved finds
// its record again.
MessageId StandOnOwnRecord(Execution* run, storage::IsamTable* t) {
  if (run == nullptr || !run->sharedFiles) return 0;
  for (size_t i = 0; i < run->tables.size(); ++i) {
    TableUse& u = run->tables[i];
    if (u.table != t || !u.sharesFile) continue;
    int32_t* h = Holder(run, t->fileNumber);
    if (h != nullptr && *h != static_cast<int32_t>(i) && u.onRecord) {
      const MessageId rc = storage::ISAMPosition(t, u.bookmark).id();
      if (rc != 0) return rc;
      *h = static_cast<int32_t>(i);
    }
    break;
  }
  return 0;
}

}  // namespace

MessageId ReadStoredColumn(void* context, void* table, int32_t column, int16_t cType, void* buffer,
                           int64_t size, int64_t* indicator) {
  auto* run = static_cast<Execution*>(context);
  auto* t = static_cast<storage::IsamTable*>(table);
  storage::IsamSession* session = t->session;
  if (MessageId rc = StandOnOwnRecord(run, t)) return rc;
  const bool translate = storage::SetOemTranslation(session, false);
  const MessageId rc = storage::ISAMGetData(t, column, 0, cType, buffer, size, indicator).id();
  storage::SetOemTranslation(session, translate);
  return rc;
}

Status ReadResultValue(Execution* run, int32_t column, values::FieldValue* out, int16_t* sqlType) {
  using Kind = values::FieldValue::Kind;
  constexpr MessageId kEvaluate = resources::ERR_NOTSUPPORTED;
  if (column < 1 || static_cast<size_t>(column) > run->columns.size() ||
      run->context.readColumn != &ReadStoredColumn)
    return kEvaluate;
  sql::ParseTree& tree = *run->tree;
  const NodeIndex index = run->columns[static_cast<size_t>(column) - 1];
  const sql::ParseNode& n = tree.node(index);
  const auto* c = n.As<sql::ColumnNode>();
  if (c == nullptr || !ReadsStoredRecord(tree, index)) return kEvaluate;
  if (n.valueType != values::TYPE_NUMERIC && n.valueType != values::TYPE_CHAR &&
      n.valueType != values::TYPE_DATE && n.valueType != values::TYPE_INTEGER)
    return kEvaluate;
  const auto* t = tree.As<sql::TableNode>(c->tableNode);
  if (t == nullptr || t->table == nullptr) return kEvaluate;
  *sqlType = n.sqlType;
  out->kind = Kind::kNull;
  if (t->nullRow || !c->permitted) return 0;
  auto* table = static_cast<storage::IsamTable*>(t->table);
  if (MessageId rc = StandOnOwnRecord(run, table)) return rc;
  const MessageId rc = storage::ISAMGetValue(table, c->columnNumber, out).id();
  if (rc == resources::ISAM_NOTSUPPORTED) return kEvaluate;
  if (rc != 0) return rc;
  run->context.transactionWork = true;
  switch (n.valueType) {
    case values::TYPE_NUMERIC: {
      // As the evaluator writes a column: cut or padded to the column's
      // scale; a value beyond its precision keeps the evaluator's form.
      if (out->kind != Kind::kDecimal) return kEvaluate;
      const int scale = n.scale < 0 ? 0 : n.scale;
      if (n.precision > static_cast<uint32_t>(values::kDecimalDigits)) return kEvaluate;
      const MessageId cut = values::DecimalRescale(out->decimal, static_cast<int>(n.precision),
                                                   scale, false, &out->decimal);
      return cut == 0 || cut == ERR_DATATRUNCATED ? 0 : kEvaluate;
    }
    case values::TYPE_INTEGER:
      // A whole number of a field without decimals (the record number):
      // the evaluator reads its BCD as this same value.
      return out->kind == Kind::kDecimal && out->decimal.scale == 0 ? 0 : kEvaluate;
    case values::TYPE_CHAR:
      if (out->kind == Kind::kNull) return 0;
      // The evaluator's copy ends at the column's room and at a zero byte.
      if (out->kind != Kind::kText || out->length > ColumnTextRoom(n.precision)) return kEvaluate;
      out->length = ::strnlen(out->data, out->length);
      return 0;
    default:
      return out->kind == Kind::kDate || out->kind == Kind::kNull ? 0 : kEvaluate;
  }
}

namespace {

// ---- Scans --------------------------------------------------------------------------

MessageId RestartTable(Execution* run, const QueryRows& q, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  ScanRestrictions& restrictions = u.restrictions;
  MessageId rc = RestrictionsFor(run->context, q.query, u.node, &restrictions);
  if (!Usable(rc)) return rc;
  u.seekAt = 0;
  rc = storage::ISAMRestrictValues(u.table, restrictions.count, restrictions.items).id();
  if (rc != 0 && rc != resources::ISAM_NOTSUPPORTED) return rc;
  rc = storage::ISAMRewind(u.table).id();
  Hold(run, use);
  u.onRecord = false;
  if (rc != 0) return rc;
  run->context.transactionWork = true;
  sql::TableNode* t = TableOf(run, use);
  t->nullRow = 0;
  t->noMatch = 1;
  return 0;
}

// Seeks the next value of the table's IN list: false when none is left.
MessageId NextSought(Execution* run, int32_t use, bool* more) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  ScanRestrictions& r = u.restrictions;
  *more = r.seekSlot >= 0 && u.seekAt + 1 < r.seekValues.size();
  if (!*more) return 0;
  r.items[r.seekSlot] = r.seekValues[++u.seekAt];
  MessageId rc = storage::ISAMRestrictValues(u.table, r.count, r.items).id();
  if (rc != 0 && rc != resources::ISAM_NOTSUPPORTED) return rc;
  rc = storage::ISAMRewind(u.table).id();
  Hold(run, use);
  return rc;
}

// Whether the record just read belongs to the IN value being sought (the
// storage layer may deliver more records than the value selects).
MessageId OfSoughtValue(Execution* run, const TableUse& u, bool* belongs) {
  const ScanRestrictions& r = u.restrictions;
  *belongs = true;
  if (r.seekSlot < 0) return 0;
  MessageId rc = EvaluateExpression(run->context, r.seekColumn);
  if (!Usable(rc)) return rc;
  sql::ParseNode probe;
  if (run->tree->node(r.seekColumn).isNull) {
    *belongs = false;
    return 0;
  }
  rc = CompareValues(run->context, probe, r.seekColumn, sql::OP_EQ, r.seekItems[u.seekAt]);
  if (!Usable(rc)) return rc;
  *belongs = probe.value.number == 1.0;
  return 0;
}

MessageId NextRecord(Execution* run, int32_t use) {
  TableUse& u = run->tables[static_cast<size_t>(use)];
  for (;;) {
    Status next = storage::ISAMNextRecord(u.table);
    Hold(run, use);
    MessageId rc;
    if (next.IsEndOfData()) {
      u.onRecord = false;
      bool more = false;
      if ((rc = NextSought(run, use, &more)) != 0) return rc;
      if (more) continue;
      return ERR_NODATAFOUND;
    }
    rc = next.id();
    if (rc != 0) {
      u.onRecord = false;
      run->context.failure = std::move(next);  // a refusal's line
      return rc;
    }
    if (u.sharesFile) {
      rc = storage::ISAMGetBookmark(u.table, &u.bookmark).id();
      if (rc != 0) return rc;
    }
    u.onRecord = true;
    bool belongs = true;
    if ((rc = OfSoughtValue(run, u, &belongs)) != 0) return rc;
    if (belongs) return 0;
  }
}

void SetNullRows(Execution* run, const QueryRows& q, int32_t from, int32_t to, bool on) {
  for (int32_t p = from; p <= to; ++p) {
    const int32_t use = q.tables[static_cast<size_t>(p)];
    TableOf(run, use)->nullRow = on ? 1 : 0;
    if (on) run->tables[static_cast<size_t>(use)].onRecord = false;
  }
}

// ---- The loop ------------------------------------------------------------------------

MessageId Restart(Execution* run, QueryRows& q, int32_t index) {
  JoinStep& s = q.steps[static_cast<size_t>(index)];
  switch (s.kind) {
    case JoinStep::Kind::kScan:
      return RestartTable(run, q, s.use);
    case JoinStep::Kind::kNest:
      // The rest is restarted once the first element stands on a row: its
      // restrictions may take their values from it.
      s.needOuter = true;
      return Restart(run, q, s.first);
    case JoinStep::Kind::kJoin:
      s.matched = false;
      s.nulled = false;
      SetNullRows(run, q, s.from, s.to, false);
      return Restart(run, q, s.inner);
    case JoinStep::Kind::kOne:
      s.matched = false;
      return 0;
  }
  return resources::ERR_INTERNAL;
}

MessageId Next(Execution* run, QueryRows& q, int32_t index) {
  JoinStep& s = q.steps[static_cast<size_t>(index)];
  switch (s.kind) {
    case JoinStep::Kind::kScan:
      return NextRecord(run, s.use);
    case JoinStep::Kind::kNest:
      for (;;) {
        MessageId rc;
        if (s.needOuter) {
          if ((rc = Next(run, q, s.first)) != 0) return rc;
          bool holds = true;
          for (size_t i = 0; i < s.early.size() && holds; ++i) {
            rc = EvaluateExpression(run->context, s.early[i]);
            if (!Usable(rc)) return rc;
            holds = IsTrue(run->tree->node(s.early[i]));
          }
          if (!holds) continue;
          if ((rc = Restart(run, q, s.rest)) != 0) return rc;
          s.needOuter = false;
        }
        rc = Next(run, q, s.rest);
        if (rc != ERR_NODATAFOUND) return rc;
        s.needOuter = true;
      }
    case JoinStep::Kind::kOne:
      if (s.matched) return ERR_NODATAFOUND;
      s.matched = true;
      return 0;
    case JoinStep::Kind::kJoin: {
      if (s.nulled) return ERR_NODATAFOUND;
      for (;;) {
        MessageId rc = Next(run, q, s.inner);
        if (rc == ERR_NODATAFOUND) {
          if (!s.outer || s.matched) return ERR_NODATAFOUND;
          // No row of the join's tables matched: one row with them NULL.
          SetNullRows(run, q, s.from, s.to, true);
          s.nulled = true;
          return 0;
        }
        if (rc != 0) return rc;
        run->context.failure = Status();
        rc = EvaluateExpression(run->context, s.condition);
        if (!Usable(rc)) return rc;
        if (IsTrue(run->tree->node(s.condition))) {
          s.matched = true;
          TableOf(run, q.tables[static_cast<size_t>(s.from)])->noMatch = 0;
          return 0;
        }
      }
    }
  }
  return resources::ERR_INTERNAL;
}

// ---- Building -----------------------------------------------------------------------

// The FROM list of a query as TABLE nodes, with for each the position of the
// last table of the join it heads (itself when it has no ON condition).
struct Layout {
  std::vector<NodeIndex> tables;
  std::vector<int32_t> lastOfJoin;
};

bool LayOut(const sql::ParseTree& tree, NodeIndex query, Layout* out) {
  std::vector<NodeIndex> lists;
  if (const auto* s = tree.As<sql::SelectNode>(query)) {
    for (NodeIndex at = s->from; at != kNoNode;) {
      const auto* list = tree.As<sql::TablesNode>(at);
      if (list == nullptr || lists.size() > tree.nodes.size()) return false;
      lists.push_back(at);
      out->tables.push_back(list->tableRef);
      at = list->next;
    }
  } else if (const auto* d = tree.As<sql::DeleteNode>(query)) {
    out->tables.push_back(d->table);
  } else if (const auto* u = tree.As<sql::UpdateNode>(query)) {
    out->tables.push_back(u->table);
  }
  const size_t n = out->tables.size();
  auto position = [&](NodeIndex list) -> int32_t {
    for (size_t i = 0; i < lists.size(); ++i)
      if (lists[i] == list) return static_cast<int32_t>(i);
    return -1;
  };
  out->lastOfJoin.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    out->lastOfJoin[i] = static_cast<int32_t>(i);
    const auto* t = tree.As<sql::TableNode>(out->tables[i]);
    if (t == nullptr) return false;
    if (t->joinCondition == kNoNode) continue;
    for (size_t j = i + 1; j < n; ++j) {
      const auto* inner = tree.As<sql::TableNode>(out->tables[j]);
      if (inner == nullptr || inner->joinCondition == kNoNode ||
          position(inner->joinLeft) < static_cast<int32_t>(i))
        break;
      out->lastOfJoin[i] = static_cast<int32_t>(j);
    }
  }
  return true;
}

// The highest position of this FROM list that `node` reads, -1 for none;
// false when it holds a sub-query (left to the WHERE test).
bool LastRead(const sql::ParseTree& tree, NodeIndex node, const Layout& layout, int32_t* last,
              int depth) {
  if (!tree.Valid(node) || depth > 256) return depth <= 256;
  const sql::ParseNode& n = tree.node(node);
  if (n.nodeType == sql::NODE_TYPE_SELECT || n.nodeType == sql::NODE_TYPE_AGGREGATE) return false;
  if (const auto* c = n.As<sql::ColumnNode>()) {
    if (c->isGroupColumn != 0) return false;
    for (size_t i = 0; i < layout.tables.size(); ++i)
      if (layout.tables[i] == c->tableNode && static_cast<int32_t>(i) > *last)
        *last = static_cast<int32_t>(i);
    return true;
  }
  auto all = [&](std::initializer_list<NodeIndex> children) {
    for (NodeIndex child : children)
      if (child != kNoNode && !LastRead(tree, child, layout, last, depth + 1)) return false;
    return true;
  };
  if (const auto* b = n.As<sql::BooleanNode>()) return all({b->left, b->right});
  if (const auto* c = n.As<sql::ComparisonNode>()) return all({c->left, c->right, c->third});
  if (const auto* a = n.As<sql::AlgebraicNode>()) return all({a->left, a->right});
  if (const auto* v = n.As<sql::ValuesNode>()) return all({v->expr, v->next});
  if (const auto* f = n.As<sql::ScalarNode>()) return all({f->args});
  return true;
}

// The AND terms of a WHERE clause.
void WhereTerms(const sql::ParseTree& tree, NodeIndex node, std::vector<NodeIndex>* terms,
                int depth) {
  if (!tree.Valid(node) || depth > 256) return;
  const auto* b = tree.As<sql::BooleanNode>(node);
  if (b != nullptr && b->op == sql::OP_AND) {
    WhereTerms(tree, b->left, terms, depth + 1);
    WhereTerms(tree, b->right, terms, depth + 1);
    return;
  }
  terms->push_back(node);
}

int32_t AddStep(QueryRows& q, const JoinStep& step) {
  q.steps.push_back(step);
  return static_cast<int32_t>(q.steps.size()) - 1;
}

// The loop over the tables at positions from .. to; `plainHead`: the first
// table's own join is being built, so it is scanned as it is.
int32_t Build(const sql::ParseTree& tree, QueryRows& q, const Layout& layout, int32_t from,
              int32_t to, bool plainHead, bool topLevel) {
  const auto* t = tree.As<sql::TableNode>(layout.tables[static_cast<size_t>(from)]);
  int32_t end = from;
  int32_t unit;
  if (!plainHead && t->joinCondition != kNoNode) {
    end = layout.lastOfJoin[static_cast<size_t>(from)];
    JoinStep join;
    join.kind = JoinStep::Kind::kJoin;
    join.inner = Build(tree, q, layout, from, end, true, false);
    join.condition = t->joinCondition;
    join.outer = t->innerJoin == 0;
    join.from = from;
    join.to = end;
    unit = AddStep(q, join);
  } else {
    JoinStep scan;
    scan.kind = JoinStep::Kind::kScan;
    scan.use = q.tables[static_cast<size_t>(from)];
    unit = AddStep(q, scan);
  }
  if (end == to) return unit;
  JoinStep nest;
  nest.kind = JoinStep::Kind::kNest;
  nest.first = unit;
  nest.rest = Build(tree, q, layout, end + 1, to, false, topLevel);
  if (topLevel) {
    // A term read from the tables up to this element only is as true for
    // every row built on its current one: rows of the rest are not read for
    // an outer row it rejects. (Inside a join the terms wait: a rejected
    // combination could turn into the join's null row.)
    std::vector<NodeIndex> terms;
    WhereTerms(tree, q.where, &terms, 0);
    for (NodeIndex term : terms) {
      int32_t last = -1;
      if (!LastRead(tree, term, layout, &last, 0) || last > end) continue;
      // Tested by the first element that settles it.
      if (last < from && !(last < 0 && from == 0)) continue;
      nest.early.push_back(term);
    }
  }
  return AddStep(q, nest);
}

// The positions of the tables of this FROM list that `node` reads, beyond
// `limit`: true when there is one.
bool ReadsBeyond(const sql::ParseTree& tree, NodeIndex node, const Layout& layout, int32_t limit,
                 int depth) {
  if (!tree.Valid(node) || depth > 256) return false;
  const sql::ParseNode& n = tree.node(node);
  if (const auto* c = n.As<sql::ColumnNode>()) {
    for (size_t i = 0; i < layout.tables.size(); ++i)
      if (layout.tables[i] == c->tableNode) return static_cast<int32_t>(i) > limit;
    return false;
  }
  auto any = [&](std::initializer_list<NodeIndex> children) {
    for (NodeIndex child : children)
      if (ReadsBeyond(tree, child, layout, limit, depth + 1)) return true;
    return false;
  };
  if (const auto* b = n.As<sql::BooleanNode>()) return any({b->left, b->right});
  if (const auto* c = n.As<sql::ComparisonNode>()) return any({c->left, c->right, c->third});
  if (const auto* a = n.As<sql::AlgebraicNode>()) return any({a->left, a->right});
  if (const auto* v = n.As<sql::ValuesNode>()) return any({v->expr, v->next});
  if (const auto* f = n.As<sql::ScalarNode>()) return any({f->args});
  if (const auto* s = n.As<sql::SelectNode>()) return any({s->selectList, s->where});
  return false;
}

MessageId SourceNext(void* self, NodeIndex predicate) {
  auto* q = static_cast<QueryRows*>(self);
  return NextMatchingRow(q->owner, q->query, predicate);
}

MessageId SourceRestart(void* self) {
  auto* q = static_cast<QueryRows*>(self);
  return RestartScan(q->owner, q->query);
}

// A table positioned from outside the loop (on a materialised row) keeps
// its record for the reads that follow.
MessageId Positioned(Execution* run, const QueryRows& q) {
  if (!run->sharedFiles) return 0;
  for (int32_t use : q.tables) {
    TableUse& u = run->tables[static_cast<size_t>(use)];
    if (!u.sharesFile) continue;
    u.onRecord = TableOf(run, use)->nullRow == 0;
    if (!u.onRecord) continue;
    const MessageId rc = storage::ISAMGetBookmark(u.table, &u.bookmark).id();
    if (rc != 0) return rc;
    Hold(run, use);
  }
  return 0;
}

// A sub-query runs anew for every evaluation; one that needs sorting,
// grouping or DISTINCT is materialised each time.
MessageId SubqueryExecute(void* context, NodeIndex select) {
  auto* run = static_cast<Execution*>(context);
  QueryRows* q = RowsOf(run, select);
  if (q == nullptr) return resources::ERR_INTERNAL;
  MessageId rc = RestartScan(run, select);
  if (rc != 0) return rc;
  q->materialised = false;
  if (NeedsMaterialising(*run->tree, select, false)) {
    rc = MaterialiseRows(run, select, run->options.caseSensitive, false);
    q->materialised = rc == 0;
  }
  return rc;
}

MessageId SubqueryFetch(void* context, NodeIndex select) {
  auto* run = static_cast<Execution*>(context);
  QueryRows* q = RowsOf(run, select);
  if (q == nullptr) return resources::ERR_INTERNAL;
  if (q->materialised) return FetchMaterialisedRow(run, select, 1, 0);
  return NextLimitedRow(run, *q);
}

}  // namespace

QueryRows* RowsOf(Execution* run, NodeIndex query) {
  for (QueryRows& q : run->queries)
    if (q.query == query) return &q;
  return nullptr;
}

const char* JoinLimitation(const sql::ParseTree& tree, NodeIndex query) {
  Layout layout;
  if (!LayOut(tree, query, &layout)) return nullptr;
  for (size_t i = 0; i < layout.tables.size(); ++i) {
    const auto* t = tree.As<sql::TableNode>(layout.tables[i]);
    if (t->joinCondition != kNoNode &&
        ReadsBeyond(tree, t->joinCondition, layout, layout.lastOfJoin[i], 0))
      return "an ON condition naming a table joined after it";
  }
  return nullptr;
}

MessageId NewExecution(sql::ParseTree& tree, storage::IsamSession* session, Execution** out) {
  *out = nullptr;
  auto* run = new (std::nothrow) Execution;
  if (run == nullptr) return resources::ERR_MEMALLOCFAIL;
  run->tree = &tree;
  run->session = session;
  run->context.tree = &tree;
  run->context.readColumn = &ReadStoredColumn;
  run->context.readContext = run;
  run->context.subqueries.execute = &SubqueryExecute;
  run->context.subqueries.fetch = &SubqueryFetch;
  run->context.subqueries.context = run;
  run->context.session.user = storage::ISAMUser(session);
  run->context.session.database = storage::SessionDatabasePath(session);
  run->context.collation.mode = storage::SessionCollateMode(session);
  const NodeIndex statement = tree.root().statement;
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const auto index = static_cast<NodeIndex>(i);
    const sql::NodeType type = tree.nodes[i].nodeType;
    const bool query =
        type == sql::NODE_TYPE_SELECT ||
        ((type == sql::NODE_TYPE_DELETE || type == sql::NODE_TYPE_UPDATE) && index == statement);
    if (!query) continue;
    Layout layout;
    if (!LayOut(tree, index, &layout)) continue;
    const auto* select = tree.As<sql::SelectNode>(index);
    if (layout.tables.empty() && (select == nullptr || select->from != kNoNode)) continue;
    QueryRows q;
    q.owner = run;
    q.query = index;
    if (const auto* s = select) {
      q.where = s->where;
      q.top = s->top;
      q.offset = s->offset;
      q.noRows = s->limitZero != 0;
    } else if (const auto* d = tree.As<sql::DeleteNode>(index)) {
      q.where = d->where;
    } else if (const auto* u = tree.As<sql::UpdateNode>(index)) {
      q.where = u->where;
    }
    for (NodeIndex table : layout.tables) {
      const auto* t = tree.As<sql::TableNode>(table);
      if (t == nullptr || t->table == nullptr) {
        delete run;
        return resources::ERR_INTERNAL;
      }
      TableUse use;
      use.node = table;
      use.table = static_cast<storage::IsamTable*>(t->table);
      run->tables.push_back(use);
      q.tables.push_back(static_cast<int32_t>(run->tables.size()) - 1);
    }
    if (layout.tables.empty()) {
      JoinStep one;
      one.kind = JoinStep::Kind::kOne;
      q.root = AddStep(q, one);
    } else {
      q.root =
          Build(tree, q, layout, 0, static_cast<int32_t>(layout.tables.size()) - 1, false, true);
    }
    run->queries.push_back(std::move(q));
  }
  // Tables that share a file's record buffer.
  for (size_t i = 0; i < run->tables.size(); ++i) {
    for (size_t j = 0; j < run->tables.size(); ++j) {
      if (i != j && run->tables[i].table->fileNumber == run->tables[j].table->fileNumber)
        run->tables[i].sharesFile = true;
    }
    if (run->tables[i].sharesFile && Holder(run, run->tables[i].table->fileNumber) == nullptr)
      run->holders.emplace_back(run->tables[i].table->fileNumber, -1);
  }
  run->sharedFiles = !run->holders.empty();
  *out = run;
  return 0;
}

MessageId RestartScan(Execution* run, NodeIndex query) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  q->delivered = 0;
  q->ended = false;
  q->skipped = false;
  run->context.failure = Status();
  return Restart(run, *q, q->root);
}

MessageId NextLimitedRow(Execution* run, QueryRows& q) {
  if (q.ended || q.noRows || (q.top != 0 && q.delivered >= q.top)) {
    q.ended = true;
    return ERR_NODATAFOUND;
  }
  MessageId rc = 0;
  for (; !q.skipped && q.delivered < q.offset; ++q.delivered) {
    if ((rc = NextQualifyingRow(run, q.query)) != 0) break;
  }
  if (!q.skipped) {
    q.skipped = true;
    q.delivered = 0;
  }
  if (rc == 0) rc = NextQualifyingRow(run, q.query);
  if (rc == 0) ++q.delivered;
  if (rc == ERR_NODATAFOUND) q.ended = true;
  return rc;
}

MessageId NextQualifyingRow(Execution* run, NodeIndex query) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  return NextMatchingRow(run, query, q->where);
}

MessageId NextMatchingRow(Execution* run, NodeIndex query, NodeIndex predicate) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  for (;;) {
    run->context.failure = Status();
    if (const MessageId stop = StopReason(run->context.stop)) return stop;
    MessageId rc = Next(run, *q, q->root);
    if (rc != 0) return rc;
    if (predicate == kNoNode) return 0;
    rc = EvaluateExpression(run->context, predicate);
    if (!Usable(rc)) return rc;
    if (IsTrue(run->tree->node(predicate))) return 0;
  }
}

MessageId MaterialiseRows(Execution* run, NodeIndex query, bool caseSensitive, bool scrollable) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  const RowSource rows{&SourceNext, &SourceRestart, q};
  return MaterialiseQuery(run->context, query, rows, caseSensitive, scrollable);
}

MessageId FetchMaterialisedRow(Execution* run, NodeIndex query, int16_t orientation,
                               int64_t offset) {
  QueryRows* q = RowsOf(run, query);
  if (q == nullptr) return resources::ERR_INTERNAL;
  const uint64_t maxRows = query == run->select ? run->options.maxRows : 0;
  const MessageId rc = FetchMaterialised(run->context, query, orientation, offset, maxRows);
  if (rc != 0) return rc;
  return Positioned(run, *q);
}

}  // namespace engine
