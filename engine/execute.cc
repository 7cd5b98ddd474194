// Running checked queries: the rows come from the row machinery (rows.h:
// joins, outer joins' null rows, sub-queries, restrictions sent at every
// restart, the WHERE clause tested on every row), streamed, or materialised
// when they need sorting, grouping, DISTINCT, the OR-branch union or a
// keyset (materialize.h); the result columns evaluated for the current row.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/engine.h"
#include "engine/materialize.h"
#include "engine/rows.h"
#include "storage/storage.h"
#include "trace/trace.h"

namespace engine {

using resources::ERR_DATATRUNCATED;
using resources::ERR_NODATAFOUND;
using sql::kNoNode;
using sql::NodeIndex;

namespace {

const sql::SelectNode* Query(const sql::ParseTree& tree) {
  NodeIndex s = QueryOf(tree);
  return s == kNoNode ? nullptr : tree.As<sql::SelectNode>(s);
}

const sql::ValuesNode* Item(const sql::ParseTree& tree, int32_t column) {
  const sql::SelectNode* select = Query(tree);
  if (select == nullptr || column < 1) return nullptr;
  NodeIndex item = select->selectList;
  for (int32_t i = 1; i < column && item != kNoNode; ++i) {
    item = tree.As<sql::ValuesNode>(item)->next;
  }
  return item == kNoNode ? nullptr : tree.As<sql::ValuesNode>(item);
}

// Asks the storage layer for the index order of the ORDER BY; when it cannot
// give it, the query is sorted instead.
MessageId RequestIndexOrder(Execution* run) {
  QueryResult& result = *run->ResultOf(run->select);
  const sql::QueryPlan* plan = run->tree->plan.Of(run->select);
  if (plan == nullptr || !plan->sort.byIndex || !result.indexOrdered) return 0;
  const sql::ScanStep& scan = plan->scans.front();
  storage::IsamTable* table = run->TableOf(scan.table)->table;
  int16_t columns[32];
  bool descending[32];
  int32_t count = 0;
  for (size_t i = 0; i < scan.orderColumns.size() && count < 32; ++i, ++count) {
    columns[count] = scan.orderColumns[i];
    descending[count] = scan.orderDescending[i];
  }
  MessageId rc = storage::ISAMSort(table, count, columns, descending).id();
  if (rc == resources::ISAM_ORDERBY_COL_NOT) {
    rc = storage::ISAMSort(table, 0, columns, descending).id();
    if (rc == resources::ISAM_NOTSUPPORTED) rc = 0;
    result.indexOrdered = false;
  }
  return rc;
}

}  // namespace

NodeIndex QueryOf(const sql::ParseTree& tree) {
  if (tree.nodes.empty()) return kNoNode;
  NodeIndex s = tree.root().statement;
  return tree.As<sql::SelectNode>(s) != nullptr ? s : kNoNode;
}

const char* UnsupportedFeature(const sql::ParseTree& tree) {
  const NodeIndex s = QueryOf(tree);
  if (s == kNoNode) {
    const sql::NodeIndex statement = tree.nodes.empty() ? kNoNode : tree.root().statement;
    if (!tree.Valid(statement)) return "this statement";
    switch (tree.node(statement).nodeType) {
      case sql::NODE_TYPE_INSERT:
        return "INSERT";
      case sql::NODE_TYPE_UPDATE:
        return "UPDATE";
      case sql::NODE_TYPE_DELETE:
        return "DELETE";
      default:
        return "this statement";
    }
  }
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.nodes[i].nodeType != sql::NODE_TYPE_SELECT) continue;
    if (const char* join = JoinLimitation(tree, static_cast<NodeIndex>(i))) return join;
  }
  return nullptr;
}

int32_t ResultColumnCount(const sql::ParseTree& tree) {
  const sql::SelectNode* select = Query(tree);
  if (select == nullptr) return 0;
  int32_t count = 0;
  for (NodeIndex item = select->selectList; item != kNoNode;
       item = tree.As<sql::ValuesNode>(item)->next) {
    ++count;
  }
  return count;
}

NodeIndex ResultColumn(const sql::ParseTree& tree, int32_t column) {
  const sql::ValuesNode* item = Item(tree, column);
  return item == nullptr ? kNoNode : item->expr;
}

const char* ResultColumnName(const sql::ParseTree& tree, int32_t column) {
  const sql::ValuesNode* item = Item(tree, column);
  if (item == nullptr) return "";
  if (const char* alias = tree.String(item->alias)) return alias;
  if (const auto* c = tree.As<sql::ColumnNode>(item->expr)) {
    if (const char* name = tree.String(c->columnName)) return name;
  }
  return "";
}

const char* ResultColumnTable(const sql::ParseTree& tree, int32_t column) {
  const sql::ValuesNode* item = Item(tree, column);
  if (item == nullptr) return "";
  const auto* c = tree.As<sql::ColumnNode>(item->expr);
  if (c == nullptr) return "";
  const auto* t = tree.As<sql::TableNode>(c->tableNode);
  const char* name = t == nullptr ? nullptr : tree.String(t->tableName);
  return name == nullptr ? "" : name;
}

Status StartQuery(sql::ParseTree& tree, storage::IsamSession* session, Execution** execution) {
  return StartQuery(tree, session, QueryOptions{}, execution);
}

Status StartQuery(sql::ParseTree& tree, storage::IsamSession* session, const QueryOptions& options,
                  Execution** execution) {
  *execution = nullptr;
  const NodeIndex s = QueryOf(tree);
  if (s == kNoNode) return resources::ERR_INTERNAL;
  Execution* run = nullptr;
  MessageId rc = NewExecution(tree, session, &run);
  if (rc != 0) return rc;
  if (Status counts = ReadRowCounts(run); !counts.ok()) {
    EndQuery(run);
    return counts;
  }
  run->select = s;
  run->options = options;
  run->context.stop = options.stop;
  const int32_t count = ResultColumnCount(tree);
  run->columns.reserve(static_cast<size_t>(count));
  for (int32_t c = 1; c <= count; ++c) run->columns.push_back(ResultColumn(tree, c));
  if (RowsOf(run, s) == nullptr) {
    EndQuery(run);
    return resources::ERR_INTERNAL;
  }
  // The tables stay still while the query executes (other processes' changes
  // wait), so that a result made now (sorted, grouped, counted) holds each
  // transaction of another connection whole or not at all.
  std::vector<storage::IsamTable*> held;
  for (const TableUse& use : run->tables) {
    if (use.table == nullptr || std::find(held.begin(), held.end(), use.table) != held.end()) {
      continue;
    }
    Status hold = storage::ISAMHoldReads(use.table, true);
    rc = hold.id();
    if (rc != 0) {
      run->context.failure = std::move(hold);
      break;
    }
    held.push_back(use.table);
  }
  if (rc == 0) rc = RequestIndexOrder(run);
  if (rc == 0) rc = RestartScan(run, s);
  if (rc == 0 && NeedsMaterialising(run->context, s, options.scrollable)) {
    rc = MaterialiseRows(run, s, options.caseSensitive, options.scrollable);
    run->materialised = rc == 0;
  }
  for (auto t = held.rbegin(); t != held.rend(); ++t) (void)storage::ISAMHoldReads(*t, false);
  if (rc != 0) {
    Status failure = FailureStatus(run->context, rc);
    EndQuery(run);
    return failure;
  }
  *execution = run;
  return 0;
}

Status NextRow(Execution* run) { return ScrollRow(run, 1, 0); }

namespace {

// The trace line of a move that ends without a row.
void TraceNoRow(const char* line) {
  if (trace::IsOn()) trace::Line(line);
}

const char* MaterialisedEnd(Execution* run, int16_t orientation) {
  switch (orientation) {
    case 1:
      return "    AFTERLASTROW (FETCH_NEXT)";
    case 2:
      return "    AFTERLASTROW (FETCH_FIRST)";
    case 3:
      return "    BEFOREFIRSTROW (FETCH_LAST)";
    case 4:
      return "    BEFOREFIRSTROW (FETCH_PRIOR)";
    default:
      return run->ResultOf(run->select)->row == kBeforeFirstRow ? "    BEFORE_FIRST_ROW"
                                                                : "    AFTER_LAST_ROW2";
  }
}

}  // namespace

namespace {

MessageId Scroll(Execution* run, int16_t orientation, int64_t offset) {
  if (trace::IsOn()) trace::Line("FetchRow");
  if (run->materialised) {
    const MessageId rc = FetchMaterialisedRow(run, run->select, orientation, offset);
    if (rc == ERR_NODATAFOUND) TraceNoRow(MaterialisedEnd(run, orientation));
    if (rc == 0 && run->options.keepRowImages) return KeepRowImage(run);
    return rc;
  }
  QueryRows* q = RowsOf(run, run->select);
  if (orientation == 6 && offset == 0) {
    if (q->delivered > 0 && !q->ended) return 0;
    TraceNoRow(q->delivered == 0 ? "    BEFORE_FIRST_ROW" : "    AFTER_LAST_ROW");
    return ERR_NODATAFOUND;
  }
  if (orientation != 1) return resources::ERR_INTERNAL;
  if (q->ended || q->noRows || (q->top != 0 && q->delivered >= q->top) ||
      (run->options.maxRows != 0 && q->delivered >= run->options.maxRows)) {
    q->ended = true;
    TraceNoRow("    AFTER_LAST_ROW");
    return ERR_NODATAFOUND;
  }
  const MessageId rc = NextLimitedRow(run, *q);
  if (rc == ERR_NODATAFOUND) TraceNoRow("    NoDataFoundFromNextRecord");
  return rc;
}

}  // namespace

Status ScrollRow(Execution* run, int16_t orientation, int64_t offset) {
  run->context.failure = Status();
  return FailureStatus(run->context, Scroll(run, orientation, offset));
}

// Rows and positions are those of the window OFFSET, LIMIT and TOP cut from
// the materialised result, as FetchMaterialised moves within it.
int64_t ResultRowCount(const Execution* run) {
  if (!run->materialised) return -1;
  const QueryResult* r = run->ResultOf(run->select);
  if (r == nullptr) return 0;
  int64_t n = r->rowCount < 0 ? 0 : r->rowCount;
  n = n > int64_t{r->offset} ? n - r->offset : 0;
  if (r->noRows) n = 0;
  if (r->limit != 0 && n > int64_t{r->limit}) n = r->limit;
  return n;
}

int64_t ResultRowPosition(const Execution* run) {
  if (run == nullptr || !run->materialised) return kBeforeFirstRow;
  const QueryResult* r = run->ResultOf(run->select);
  if (r == nullptr) return kBeforeFirstRow;
  return r->row >= 0 ? r->row - int64_t{r->offset} : r->row;
}

NodeIndex ResultColumnNode(const Execution* run, int32_t column) {
  if (column < 1 || static_cast<size_t>(column) > run->columns.size()) return kNoNode;
  return run->columns[static_cast<size_t>(column) - 1];
}

int32_t ResultColumnCount(const Execution* run) {
  return static_cast<int32_t>(run->columns.size());
}

Status EvaluateResultColumn(Execution* run, int32_t column) {
  const NodeIndex node = ResultColumnNode(run, column);
  if (node == kNoNode) return resources::ERR_INTERNAL;
  run->context.failure = Status();
  return FailureStatus(run->context, EvaluateExpression(run->context, node));
}

const EvalContext& ExecutionContext(const Execution* run) { return run->context; }

void EndQuery(Execution* run) {
  delete run;  // its results' files with it
}

}  // namespace engine
