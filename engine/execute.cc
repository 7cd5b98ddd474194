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

// Null unless the tree's statement is a query, so callers test the result before reading a select
// list.
const sql::SelectNode* Query(const sql::ParseTree& tree) {
  NodeIndex s = QueryOf(tree);
  return s == kNoNode ? nullptr : tree.As<sql::SelectNode>(s);
}

// Walks the linked select list from its head, counting from 1: column 3 follows `next` twice. A
// column below 1 or past the end gives null. The list is that of the head query, also when the
// statement is a UNION.
const sql::ValuesNode* Item(const sql::ParseTree& tree, int32_t column) {
  const sql::SelectNode* select = Query(tree);
  if (select == nullptr || column < 1) return nullptr;
  NodeIndex item = select->selectList;
  for (int32_t i = 1; i < column && item != kNoNode; ++i) {
    item = tree.As<sql::ValuesNode>(item)->next;
  }
  return item == kNoNode ? nullptr : tree.As<sql::ValuesNode>(item);
}

using UnionValue = Execution::UnionValue;

// A value of a UNION's query in the form of the result column `into` (the
// type analysis chose for every query's values of it).
MessageId TakeValue(const EvalContext& context, NodeIndex expr, const sql::ParseNode& into,
                    UnionValue* out) {
  // Reads what the last evaluation left in the node, so the caller must have run
  // EvaluateExpression on `expr` for the current row first. The value is copied out because the
  // next row's evaluation reuses the node.
  const Datum d = NodeDatum(context, expr);
  out->isNull = d.isNull;
  out->text.clear();
  out->value = sql::Value();
  if (d.isNull) return 0;
  // These types hold their value as characters or bytes in `text`; a number of another type has to
  // be turned into decimal text before it can go into a NUMERIC column.
  const bool textual = d.type == values::TYPE_CHAR || d.type == values::TYPE_NUMERIC ||
                       d.type == values::TYPE_BINARY;
  switch (into.valueType) {
    case values::TYPE_CHAR:
    case values::TYPE_BINARY:
      out->text.assign(d.text, d.length);
      return 0;
    case values::TYPE_NUMERIC: {
      char digits[400];
      std::string_view text(d.text, d.length);
      if (!textual) {
        if (const MessageId rc = DoubleToDecimal(d.value.number, digits, sizeof digits)) return rc;
        text = digits;
      }
      // At the column's scale, as every value of it is shown.
      char scaled[400];
      // A negative scale is formatted as 0. ERR_DATATRUNCATED is let through as a warning, since
      // the shortened text is still a value; other codes end the query.
      const MessageId rc =
          FormatDecimal(text.data(), text.size(), scaled, sizeof scaled,
                        static_cast<int>(into.precision), into.scale < 0 ? 0 : into.scale);
      if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
      out->text = scaled;
    }
      return 0;
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      // One query may give a NUMERIC where the result column is a double: its decimal text is
      // parsed here, while other types already have the number in `value`.
      if (d.type == values::TYPE_NUMERIC) {
        return DecimalToDouble(std::string_view(d.text, d.length), &out->value.number);
      }
      out->value.number = d.value.number;
      return 0;
    default:
      out->value = d.value;
      return 0;
  }
}

// The order of two values of result column `column` (NULL first).
int CompareUnionValues(const Execution* run, const sql::ParseNode& column, const UnionValue& a,
                       const UnionValue& b) {
  // With NULL only in `a` this is 0 - 1 = -1, so NULL sorts before values. Two NULLs give 0 and
  // count as equal, which lets duplicate removal, EXCEPT and INTERSECT match them.
  if (a.isNull || b.isNull) return int{b.isNull} - int{a.isNull};
  switch (column.valueType) {
    case values::TYPE_CHAR:
      return CompareText(run->context.collation, a.text.data(), a.text.size(), b.text.data(),
                         b.text.size());
    case values::TYPE_BINARY:
      return a.text.compare(b.text);
    case values::TYPE_NUMERIC:
      return DecimalCompare(a.text, b.text);
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      return a.value.number < b.value.number ? -1 : a.value.number > b.value.number ? 1 : 0;
    case values::TYPE_DATE: {
      const values::Date &x = a.value.date, &y = b.value.date;
      if (x.year != y.year) return x.year < y.year ? -1 : 1;
      if (x.month != y.month) return x.month < y.month ? -1 : 1;
      return x.day < y.day ? -1 : x.day > y.day ? 1 : 0;
    }
    default:
      return std::memcmp(a.value.bytes, b.value.bytes, sizeof a.value.bytes);
  }
}

// The first column that differs decides. Both rows must have the layout of `run->columns`, because
// column i's node there gives the type by which value i is compared.
int CompareUnionRows(const Execution* run, const std::vector<UnionValue>& a,
                     const std::vector<UnionValue>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const int c = CompareUnionValues(run, run->tree->node(run->columns[i]), a[i], b[i]);
    if (c != 0) return c;
  }
  return 0;
}

// UNION without ALL: one row of each set of equal rows (texts equal as
// DISTINCT finds them), in the order first found.
void RemoveDuplicateRows(Execution* run) {
  // Sorts row numbers rather than rows, so the original order is still there to be restored
  // afterwards.
  std::vector<size_t> order(run->rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort has to be stable: among equal rows the one found first must stay in front, as that is
  // the one kept below.
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return CompareUnionRows(run, run->rows[x], run->rows[y]) < 0;
  });
  std::vector<bool> keep(run->rows.size(), false);
  // Equal rows are now neighbours, so a row is kept only when it differs from the one before it.
  // For rows b, a, b the order is 1, 0, 2; row 2 equals row 0 and is dropped, leaving b, a.
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || CompareUnionRows(run, run->rows[order[i - 1]], run->rows[order[i]]) != 0)
      keep[order[i]] = true;
  }
  size_t to = 0;
  // Closes the gaps in place, in the original order. The test on `to` avoids moving a row onto
  // itself.
  for (size_t i = 0; i < run->rows.size(); ++i) {
    if (!keep[i]) continue;
    if (to != i) run->rows[to] = std::move(run->rows[i]);
    ++to;
  }
  run->rows.resize(to);
}

// Every row of the queries of a UNION, then the duplicates removed, the
// ORDER BY and the row limit of the whole applied.
MessageId UnionRows(Execution* run) {
  sql::ParseTree& tree = *run->tree;
  const sql::SelectNode& head = *tree.As<sql::SelectNode>(run->select);
  // From here on scrolling, counting and reading columns work on `run->rows`, not on a result file
  // or a scan.
  run->unionRows = true;
  run->rows.clear();
  std::vector<std::vector<UnionValue>> before;  // the rows EXCEPT or INTERSECT tests
  // The queries are combined strictly in chain order: each set operation applies to the whole
  // result of the queries before it.
  for (NodeIndex q = run->select; q != kNoNode; q = tree.As<sql::SelectNode>(q)->unionNext) {
    const uint16_t op = tree.As<sql::SelectNode>(q)->setOp;
    // EXCEPT and INTERSECT give a set, so the rows so far lose their duplicates first. They are
    // then put aside, and `run->rows` collects only this query's rows until the two are compared.
    if (op != sql::SET_OP_UNION) {
      // The query's own rows, set apart from the rows before.
      RemoveDuplicateRows(run);
      before.swap(run->rows);
      run->rows.clear();
    }
    QueryRows* rows = RowsOf(run, q);
    if (rows == nullptr) return resources::ERR_INTERNAL;
    // The scan is restarted before any row is asked for, and before materialising, which reads its
    // rows from that scan.
    MessageId rc = RestartScan(run, q);
    if (rc != 0) return rc;
    // Never scrollable: the rows are read once, forwards, and copied into memory, where
    // ScrollUnion does the moving.
    const bool materialised = NeedsMaterialising(run->context, q, false);
    if (materialised && (rc = MaterialiseRows(run, q, run->options.caseSensitive, false)) != 0)
      return rc;
    std::vector<NodeIndex> exprs;
    for (NodeIndex at = tree.As<sql::SelectNode>(q)->selectList; at != kNoNode;
         at = tree.As<sql::ValuesNode>(at)->next)
      exprs.push_back(tree.As<sql::ValuesNode>(at)->expr);
    // The loop below pairs expression i with result column i, so a differing count would pair
    // values with the wrong types or run past the columns.
    if (exprs.size() != run->columns.size()) return resources::ERR_INTERNAL;
    for (;;) {
      // Orientation 1 is NEXT. Both ways of reading end with ERR_NODATAFOUND, so the rest of the
      // loop needs no distinction.
      rc = materialised ? FetchMaterialisedRow(run, q, 1, 0) : NextLimitedRow(run, *rows);
      if (rc == ERR_NODATAFOUND) break;
      if (rc != 0) return rc;
      std::vector<UnionValue> row(exprs.size());
      for (size_t i = 0; i < exprs.size(); ++i) {
        rc = EvaluateExpression(run->context, exprs[i]);
        // A truncation warning still leaves a usable value in the node; only real failures stop
        // the UNION.
        if (rc != 0 && rc != ERR_DATATRUNCATED) return rc;
        if ((rc = TakeValue(run->context, exprs[i], tree.node(run->columns[i]), &row[i])) != 0)
          return rc;
      }
      run->rows.push_back(std::move(row));
    }
    if (op != sql::SET_OP_UNION) {
      // EXCEPT keeps the rows before that the query does not give,
      // INTERSECT those it gives too.
      auto less = [&](const std::vector<UnionValue>& a, const std::vector<UnionValue>& b) {
        return CompareUnionRows(run, a, b) < 0;
      };
      // binary_search needs the rows sorted by the same comparison it searches with. This query's
      // own order may be lost, because the rows that survive come from `before`.
      std::sort(run->rows.begin(), run->rows.end(), less);
      std::vector<std::vector<UnionValue>> kept;
      for (std::vector<UnionValue>& row : before) {
        const bool found = std::binary_search(run->rows.begin(), run->rows.end(), row, less);
        // For EXCEPT the right side is false, so rows not found stay; for INTERSECT it is true, so
        // rows found stay. With 1, 2, 3 before and 2, 4 from the query, EXCEPT leaves 1, 3 and
        // INTERSECT leaves 2. Walking `before` keeps its order.
        if (found == (op == sql::SET_OP_INTERSECT)) kept.push_back(std::move(row));
      }
      run->rows.swap(kept);
      before.clear();
    } else if (q != run->select && tree.As<sql::SelectNode>(q)->unionAll == 0) {
      RemoveDuplicateRows(run);
    }
  }
  if (head.unionOrder != kNoNode) {
    std::vector<std::pair<size_t, bool>> keys;
    for (NodeIndex at = head.unionOrder; at != kNoNode;
         at = tree.As<sql::SortColumnsNode>(at)->next) {
      const auto* k = tree.As<sql::SortColumnsNode>(at);
      const auto* n = tree.As<sql::NumericNode>(k->column);
      // The sort columns of a UNION must be numeric nodes holding a result column's position from
      // 1. Position 2 becomes index 1 in `keys`; anything outside the columns is refused before it
      // is used as an index.
      if (n == nullptr || n->number < 1 || n->number > static_cast<double>(run->columns.size()))
        return resources::ERR_INTERNAL;
      keys.emplace_back(static_cast<size_t>(n->number) - 1, k->descending != 0);
    }
    // Stable, so rows equal in all the sort columns keep the order they were gathered in. DESC
    // turns the sign round, which also puts NULLs last.
    std::stable_sort(run->rows.begin(), run->rows.end(),
                     [&](const std::vector<UnionValue>& a, const std::vector<UnionValue>& b) {
                       for (const auto& [column, descending] : keys) {
                         const int c = CompareUnionValues(run, tree.node(run->columns[column]),
                                                          a[column], b[column]);
                         if (c != 0) return descending ? c > 0 : c < 0;
                       }
                       return false;
                     });
  }
  // The offset is cut before the limits, and no further than the rows there are: 10 rows with
  // offset 8 and a top of 5 leave 2 rows, and an offset of 20 leaves none.
  const size_t offset = std::min<size_t>(head.unionOffset, run->rows.size());
  run->rows.erase(run->rows.begin(), run->rows.begin() + static_cast<std::ptrdiff_t>(offset));
  // LIMIT 0 needs its own flag because a `unionTop` of 0 means that there is no limit.
  if (head.unionLimitZero != 0) run->rows.clear();
  if (head.unionTop != 0 && run->rows.size() > head.unionTop) run->rows.resize(head.unionTop);
  if (run->options.maxRows != 0 && run->rows.size() > run->options.maxRows)
    run->rows.resize(static_cast<size_t>(run->options.maxRows));
  // Set last, when the rows are final, so that the first NEXT lands on row 0.
  run->unionRow = kBeforeFirstRow;
  return 0;
}

// Moves within the rows of a UNION as FetchMaterialised moves in a file.
MessageId ScrollUnion(Execution* run, int16_t orientation, int64_t offset) {
  const int64_t n = static_cast<int64_t>(run->rows.size());
  const int64_t r = run->unionRow;
  // Turns a 1-based position into a row index, negative ones counting from the end. With 5 rows, 2
  // gives 1, -1 gives 4, 6 lies after the last row, and 0 and -6 lie before the first.
  auto absolute = [&](int64_t k) -> int64_t {
    if (k == 0) return kBeforeFirstRow;
    if (k > 0) return k > n ? kAfterLastRow : k - 1;
    return n + k < 0 ? kBeforeFirstRow : n + k;
  };
  int64_t next = 0;
  switch (orientation) {
    case 1:  // NEXT
      next = r == kBeforeFirstRow ? 0 : (r == kAfterLastRow || r + 1 >= n ? kAfterLastRow : r + 1);
      break;
    case 2:  // FIRST
      next = 0;
      break;
    case 3:  // LAST
      next = n - 1;
      break;
    case 4:  // PRIOR
      next = r == kAfterLastRow ? n - 1 : (r == kBeforeFirstRow ? kBeforeFirstRow : r - 1);
      break;
    case 5:  // ABSOLUTE
      next = absolute(offset);
      break;
    case 6:  // RELATIVE
      if (r == kBeforeFirstRow) {
        next = absolute(offset);
      } else if (r == kAfterLastRow) {
        next = offset >= 0 ? kAfterLastRow : absolute(offset);
      } else {
        next = r + offset;
      }
      break;
    case 8:  // BOOKMARK
      // Returns before `unionRow` is written, so a bad bookmark leaves the cursor where it was.
      if (offset < 1 || offset > n) return resources::ERR_BOOKMARKVALUE;
      next = offset - 1;
      break;
    default:
      return resources::ERR_FETCHTYPE;
  }
  // This also covers the empty result: NEXT and FIRST choose row 0, and as 0 >= 0 that becomes
  // after the last row.
  if (next >= n) next = kAfterLastRow;
  if (next < 0 && next != kAfterLastRow) next = kBeforeFirstRow;
  // The position is stored even when no row is found, so the next move starts from that end.
  run->unionRow = next;
  return next < 0 ? ERR_NODATAFOUND : 0;
}

// Asks the storage layer for the index order of the ORDER BY; when it cannot
// give it, the query is sorted instead.
MessageId RequestIndexOrder(Execution* run) {
  QueryResult& result = *run->ResultOf(run->select);
  const sql::QueryPlan* plan = run->tree->plan.Of(run->select);
  // Nothing to ask when the plan does not sort by an index or the result is no longer marked as
  // index ordered.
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
  // The refused order is replaced by a request with no columns, for which "not supported" is no
  // failure. Clearing `indexOrdered` then makes NeedsMaterialising true for the ORDER BY, and the
  // rows are sorted.
  if (rc == resources::ISAM_ORDERBY_COL_NOT) {
    rc = storage::ISAMSort(table, 0, columns, descending).id();
    if (rc == resources::ISAM_NOTSUPPORTED) rc = 0;
    result.indexOrdered = false;
  }
  return rc;
}

}  // namespace

NodeIndex QueryOf(const sql::ParseTree& tree) {
  // An empty tree has no root to read the statement from.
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
  // Looks at all nodes, not just the head query, so the joins of sub-queries and of a UNION's
  // further queries are checked too.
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
  const sql::SelectNode* select = Query(tree);
  // For a UNION the nodes come from `unionColumns`, the ones EvaluateResultColumn writes the row's
  // values into, and not from the first query's own expressions.
  if (select != nullptr && select->unionColumns != kNoNode) {
    // The columns of a UNION: typed for the values of every query.
    NodeIndex item = select->unionColumns;
    for (int32_t i = 1; i < column && item != kNoNode; ++i)
      item = tree.As<sql::ValuesNode>(item)->next;
    return column < 1 || item == kNoNode ? kNoNode : tree.As<sql::ValuesNode>(item)->expr;
  }
  const sql::ValuesNode* item = Item(tree, column);
  return item == nullptr ? kNoNode : item->expr;
}

// Item reads the head query's select list, so a UNION's columns carry the names of its first
// query.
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
  // The nodes are looked up once and kept in order; index c - 1 holds column c.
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
    // A table used twice, as in a self-join, is held only once, so that it is also released only
    // once below.
    if (use.table == nullptr || std::find(held.begin(), held.end(), use.table) != held.end()) {
      continue;
    }
    Status hold = storage::ISAMHoldReads(use.table, true);
    rc = hold.id();
    if (rc != 0) {
      // Keeps the storage layer's own status for FailureStatus below. After the break `rc` is not
      // 0, so the query's steps are skipped, but the tables already held are still released.
      run->context.failure = std::move(hold);
      break;
    }
    held.push_back(use.table);
  }
  const auto* head = tree.As<sql::SelectNode>(s);
  if (head->unionNext != kNoNode) {
    // A UNION is run to its end here, under the holds; later moves only walk its rows in memory.
    if (rc == 0) rc = UnionRows(run);
  } else {
    // The order is requested before the scan restarts, and before NeedsMaterialising, which reads
    // the `indexOrdered` flag this call may clear.
    if (rc == 0) rc = RequestIndexOrder(run);
    if (rc == 0) rc = RestartScan(run, s);
  }
  if (rc == 0 && head->unionNext == kNoNode &&
      NeedsMaterialising(run->context, s, options.scrollable)) {
    rc = MaterialiseRows(run, s, options.caseSensitive, options.scrollable);
    run->materialised = rc == 0;
  }
  // Runs after success and failure alike, last held first. A streamed query reads its rows after
  // this point, outside the holds.
  for (auto t = held.rbegin(); t != held.rend(); ++t) (void)storage::ISAMHoldReads(*t, false);
  if (rc != 0) {
    // The status is built first because it reads the context inside `run`, which EndQuery deletes.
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
      // The other orientations can end on either side, so the position the fetch has just stored
      // tells which. This is why it must be called after the move.
      return run->ResultOf(run->select)->row == kBeforeFirstRow ? "    BEFORE_FIRST_ROW"
                                                                : "    AFTER_LAST_ROW2";
  }
}

}  // namespace

namespace {

MessageId Scroll(Execution* run, int16_t orientation, int64_t offset) {
  if (trace::IsOn()) trace::Line("FetchRow");
  // Tested before `materialised`, which StartQuery leaves unset for a UNION.
  if (run->unionRows) return ScrollUnion(run, orientation, offset);
  if (run->materialised) {
    const MessageId rc = FetchMaterialisedRow(run, run->select, orientation, offset);
    if (rc == ERR_NODATAFOUND) TraceNoRow(MaterialisedEnd(run, orientation));
    // Only after a successful move, since otherwise there is no current row to keep an image of.
    if (rc == 0 && run->options.keepRowImages) return KeepRowImage(run);
    return rc;
  }
  QueryRows* q = RowsOf(run, run->select);
  // RELATIVE 0 stays on the current row and reads nothing. It succeeds only between the first
  // delivery and the end.
  if (orientation == 6 && offset == 0) {
    if (q->delivered > 0 && !q->ended) return 0;
    TraceNoRow(q->delivered == 0 ? "    BEFORE_FIRST_ROW" : "    AFTER_LAST_ROW");
    return ERR_NODATAFOUND;
  }
  if (orientation != 1) return resources::ERR_INTERNAL;
  // The limits are tested before reading: with a top of 3 and 3 rows delivered, the next call ends
  // without touching the tables. Setting `ended` keeps later calls at the end as well.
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
  // Clears the failure of an earlier call, so that it is not reported as this move's.
  run->context.failure = Status();
  return FailureStatus(run->context, Scroll(run, orientation, offset));
}

// Rows and positions are those of the window OFFSET, LIMIT and TOP cut from
// the materialised result, as FetchMaterialised moves within it.
int64_t ResultRowCount(const Execution* run) {
  if (run->unionRows) return static_cast<int64_t>(run->rows.size());
  if (!run->materialised) return -1;
  const QueryResult* r = run->ResultOf(run->select);
  if (r == nullptr) return 0;
  // A row count not yet known is negative and counts as 0. Then the window is cut: 10 rows with
  // offset 4 leave 6, and a limit of 5 makes that 5. A limit of 0 means none.
  int64_t n = r->rowCount < 0 ? 0 : r->rowCount;
  n = n > int64_t{r->offset} ? n - r->offset : 0;
  if (r->noRows) n = 0;
  if (r->limit != 0 && n > int64_t{r->limit}) n = r->limit;
  return n;
}

int64_t ResultRowPosition(const Execution* run) {
  if (run != nullptr && run->unionRows) return run->unionRow;
  if (run == nullptr || !run->materialised) return kBeforeFirstRow;
  const QueryResult* r = run->ResultOf(run->select);
  if (r == nullptr) return kBeforeFirstRow;
  // The stored row counts from the start of the file: row 6 with offset 4 is position 2 of the
  // window, counted from 0. The negative end markers are passed on unshifted.
  return r->row >= 0 ? r->row - int64_t{r->offset} : r->row;
}

NodeIndex ResultColumnNode(const Execution* run, int32_t column) {
  // Refuses column 0 and columns past the last, so callers may use column - 1 as an index once
  // they have a node.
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
  if (run->unionRows) {
    // The row's value into the column's node, whose buffer has room for
    // the widest value of any query of the UNION.
    if (run->unionRow < 0 || static_cast<size_t>(run->unionRow) >= run->rows.size())
      return resources::ERR_INTERNAL;
    const UnionValue& v = run->rows[static_cast<size_t>(run->unionRow)][column - 1];
    // The tree's node itself is overwritten, so the value of the row read before is gone after
    // this call.
    sql::ParseNode& n = run->tree->node(node);
    n.isNull = v.isNull ? 1 : 0;
    n.value = v.value;
    const auto* a = run->tree->As<sql::AlgebraicNode>(node);
    char* buffer = a == nullptr ? nullptr : run->tree->Bytes(a->valueBuffer);
    // The buffer is required whatever the type, even for numbers and dates, whose value is already
    // complete in `n.value`.
    if (buffer == nullptr) return resources::ERR_INTERNAL;
    // The buffer's size follows from type and precision: CHAR of precision 10 has 11 bytes, ten of
    // text and the terminator; BINARY of 10 has 14, four of them for the count in front.
    const size_t room = n.valueType == values::TYPE_NUMERIC  ? size_t{n.precision} + 3
                        : n.valueType == values::TYPE_BINARY ? size_t{n.precision} + 4
                                                             : size_t{n.precision} + 1;
    if (n.valueType == values::TYPE_BINARY) {
      // Binary data may contain zero bytes, so its length goes in front as four bytes instead of a
      // terminator behind. A value longer than the room is cut.
      const uint32_t count = static_cast<uint32_t>(std::min(v.text.size(), room - 4));
      std::memcpy(buffer, &count, 4);
      std::memcpy(buffer + 4, v.text.data(), count);
    } else if (n.valueType == values::TYPE_CHAR || n.valueType == values::TYPE_NUMERIC) {
      // Leaves one byte for the terminator. A NULL has empty text, so the buffer then holds an
      // empty string instead of the last row's value.
      const size_t count = std::min(v.text.size(), room - 1);
      std::memcpy(buffer, v.text.data(), count);
      buffer[count] = '\0';
    }
    return 0;
  }
  return FailureStatus(run->context, EvaluateExpression(run->context, node));
}

// The reference points into the execution and must not be used after EndQuery.
const EvalContext& ExecutionContext(const Execution* run) { return run->context; }

void EndQuery(Execution* run) {
  delete run;  // its results' files with it
}

}  // namespace engine
