// Queries over one table: a scan through the storage layer's navigation
// (seeking on the index restrictions planning chose, in an index's order when
// it delivers the ORDER BY), the WHERE clause tested by the evaluator on
// every record it delivers; results that need sorting, grouping, DISTINCT,
// the OR-branch union or a keyset are materialised (materialize.h).
#include "engine/execute.h"

#include <cstring>
#include <new>

#include "engine/materialize.h"
#include "storage/storage.h"

namespace engine {

using resources::ERR_DATATRUNCATED;
using resources::ERR_NODATAFOUND;
using sql::kNoNode;
using sql::NodeIndex;

struct Execution {
  sql::ParseTree* tree = nullptr;
  storage::IsamSession* session = nullptr;
  storage::IsamTable* table = nullptr;
  NodeIndex where = kNoNode;
  uint32_t top = 0;  // 0: every row
  uint32_t delivered = 0;
  bool ended = false;
  NodeIndex select = kNoNode;
  QueryOptions options;
  bool materialised = false;
  EvalContext context;
};

namespace {

// Column values reach the evaluator as the table stores them: text stays in
// the table's code page, so that the connection's converters translate it
// once, on its way to the application.
MessageId ReadStorage(void*, void* table, int32_t column, int16_t cType, void* buffer, int64_t size,
                      int64_t* indicator, char* message) {
  auto* t = static_cast<storage::IsamTable*>(table);
  storage::IsamSession* session = t->session;
  const bool translate = session->oemTranslate;
  session->oemTranslate = false;
  const MessageId rc = storage::ISAMGetData(t, column, 0, cType, buffer, size, indicator);
  session->oemTranslate = translate;
  if (rc != 0 && rc != ERR_DATATRUNCATED) storage::ISAMGetErrorMessage(session, message);
  return rc;
}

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

bool Usable(MessageId rc) { return rc == 0 || rc == ERR_DATATRUNCATED; }

// The evaluation the storage layer asks for while it seeks: the value side
// of a restriction, evaluated for the execution that is reading.
thread_local EvalContext* t_reading = nullptr;

MessageId RestrictionValue(sql::ParseTree* tree, int32_t node, int16_t, storage::IsamValue* value) {
  const auto* c = tree->As<sql::ComparisonNode>(node);
  if (c == nullptr || t_reading == nullptr || t_reading->tree != tree)
    return resources::ERR_INTERNAL;
  const MessageId rc = EvaluateExpression(*t_reading, c->right);
  if (!Usable(rc)) return rc;
  const Datum d = NodeDatum(*t_reading, c->right);
  *value = storage::IsamValue{};
  value->type = d.type;
  value->isNull = d.isNull;
  value->number = d.value.number;
  if (d.type == values::TYPE_DATE) value->date = d.value.date;
  value->text = d.text;
  value->length = static_cast<int32_t>(d.length);
  return 0;
}

struct Reading {
  explicit Reading(EvalContext* context) : saved(t_reading) { t_reading = context; }
  ~Reading() { t_reading = saved; }
  EvalContext* saved;
};

// Hands the table's restrictions (planning's, or an OR branch's) to the
// storage layer and goes back before the first record.
MessageId Restart(Execution* run) {
  Reading reading(&run->context);
  const auto* select = run->tree->As<sql::SelectNode>(run->select);
  const auto* from = run->tree->As<sql::TablesNode>(select->from);
  const auto& t = *run->tree->As<sql::TableNode>(from->tableRef);
  constexpr int kMaxRestrictions = 32;
  int32_t nodes[kMaxRestrictions];
  int16_t columns[kMaxRestrictions];
  int32_t operators[kMaxRestrictions];
  int32_t count = 0;
  for (NodeIndex r = t.restrictions; r != kNoNode && count < kMaxRestrictions;
       r = run->tree->As<sql::ComparisonNode>(r)->nextRestriction) {
    const auto& c = *run->tree->As<sql::ComparisonNode>(r);
    nodes[count] = r;
    columns[count] = run->tree->As<sql::ColumnNode>(c.left)->columnNumber;
    operators[count] = c.op;
    ++count;
  }
  MessageId rc = storage::ISAMRestrict(run->table, run->tree, nodes, count, columns, operators);
  if (rc == 0) rc = storage::ISAMRewind(run->table);
  if (rc != 0) storage::ISAMGetErrorMessage(run->session, run->context.message);
  run->ended = false;
  return rc;
}

// The next record for which `predicate` holds.
MessageId NextQualifying(Execution* run, NodeIndex predicate) {
  Reading reading(&run->context);
  for (;;) {
    run->context.message[0] = '\0';
    run->context.argument[0] = '\0';
    const MessageId rc = storage::ISAMNextRecord(run->table);
    if (resources::IsEndOfData(rc)) return ERR_NODATAFOUND;
    if (rc != 0) {
      storage::ISAMGetErrorMessage(run->session, run->context.message);
      return rc;
    }
    if (predicate == kNoNode) return 0;
    const MessageId w = EvaluateExpression(run->context, predicate);
    if (!Usable(w)) return w;
    if (IsTrue(run->tree->node(predicate))) return 0;
  }
}

MessageId SourceNext(void* self, NodeIndex predicate) {
  return NextQualifying(static_cast<Execution*>(self), predicate);
}
MessageId SourceRestart(void* self) { return Restart(static_cast<Execution*>(self)); }

// Asks the storage layer for the index order of the ORDER BY; when it cannot
// give it, the query is sorted instead.
MessageId RequestIndexOrder(Execution* run) {
  auto& select = *run->tree->As<sql::SelectNode>(run->select);
  if (select.orderBy == kNoNode || select.indexOrdered == 0) return 0;
  const auto& t =
      *run->tree->As<sql::TableNode>(run->tree->As<sql::TablesNode>(select.from)->tableRef);
  int16_t columns[32];
  bool descending[32];
  int32_t count = 0;
  NodeIndex key = t.sortKeys;
  for (uint16_t i = 0; i < t.sortKeyCount && key != kNoNode && count < 32; ++i) {
    const auto& item = *run->tree->As<sql::SortColumnsNode>(key);
    columns[count] = run->tree->As<sql::ColumnNode>(item.column)->columnNumber;
    descending[count] = item.descending != 0;
    ++count;
    key = item.next;
  }
  MessageId rc = storage::ISAMSort(run->table, count, columns, descending);
  if (rc == resources::ISAM_ORDERBY_COL_NOT) {
    rc = storage::ISAMSort(run->table, 0, columns, descending);
    if (rc == resources::ISAM_NOTSUPPORTED) rc = 0;
    select.indexOrdered = 0;
  }
  if (rc != 0) storage::ISAMGetErrorMessage(run->session, run->context.message);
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
  const sql::SelectNode* select = tree.As<sql::SelectNode>(s);
  const auto* from = tree.As<sql::TablesNode>(select->from);
  if (from == nullptr) return "a query without a table";
  if (from->next != kNoNode) return "joins";
  // Anything the scan of one table cannot evaluate: a second query
  // (sub-query) or an aggregate anywhere in the tree.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const sql::ParseNode& n = tree.nodes[i];
    if (n.nodeType == sql::NODE_TYPE_SELECT && static_cast<NodeIndex>(i) != s) return "sub-queries";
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

MessageId StartQuery(sql::ParseTree& tree, storage::IsamSession* session, Execution** execution,
                     char* message, char* argument) {
  return StartQuery(tree, session, QueryOptions{}, execution, message, argument);
}

MessageId StartQuery(sql::ParseTree& tree, storage::IsamSession* session,
                     const QueryOptions& options, Execution** execution, char* message,
                     char* argument) {
  *execution = nullptr;
  message[0] = '\0';
  argument[0] = '\0';
  const NodeIndex s = QueryOf(tree);
  const auto* select = s == kNoNode ? nullptr : tree.As<sql::SelectNode>(s);
  const auto* from = select == nullptr ? nullptr : tree.As<sql::TablesNode>(select->from);
  const auto* tableNode = from == nullptr ? nullptr : tree.As<sql::TableNode>(from->tableRef);
  if (tableNode == nullptr || tableNode->table == nullptr) return resources::ERR_INTERNAL;
  static const bool installed = [] {
    storage::SetRestrictionEvaluator(&RestrictionValue);
    return true;
  }();
  (void)installed;
  auto* run = new (std::nothrow) Execution;
  if (run == nullptr) return resources::ERR_MEMALLOCFAIL;
  run->tree = &tree;
  run->session = session;
  run->table = static_cast<storage::IsamTable*>(tableNode->table);
  run->where = select->where;
  run->top = select->top;
  run->select = s;
  run->options = options;
  run->context.tree = &tree;
  run->context.readColumn = &ReadStorage;
  run->context.session.user = storage::ISAMUser(session);
  run->context.session.database = session->databasePath;
  run->context.collation.mode = session->collateMode;
  MessageId rc = RequestIndexOrder(run);
  if (rc == 0) rc = Restart(run);
  if (rc == 0 && NeedsMaterialising(tree, s, options.scrollable)) {
    const RowSource rows{&SourceNext, &SourceRestart, run};
    rc = MaterialiseQuery(run->context, s, rows, options.caseSensitive, options.scrollable);
    run->materialised = rc == 0;
  }
  if (rc != 0) {
    std::strncpy(message, run->context.message, 511);
    message[511] = '\0';
    std::strncpy(argument, run->context.argument, 63);
    argument[63] = '\0';
    CloseQueryResult(tree, s);
    delete run;
    return rc;
  }
  *execution = run;
  return 0;
}

MessageId NextRow(Execution* run) { return ScrollRow(run, 1, 0); }

MessageId ScrollRow(Execution* run, int16_t orientation, int64_t offset) {
  run->context.message[0] = '\0';
  run->context.argument[0] = '\0';
  if (run->materialised) {
    Reading reading(&run->context);
    return FetchMaterialised(run->context, run->select, orientation, offset, run->options.maxRows);
  }
  if (orientation == 6 && offset == 0) {
    return run->delivered > 0 && !run->ended ? 0 : ERR_NODATAFOUND;
  }
  if (orientation != 1) return resources::ERR_INTERNAL;
  if (run->ended || (run->top != 0 && run->delivered >= run->top) ||
      (run->options.maxRows != 0 && run->delivered >= run->options.maxRows)) {
    run->ended = true;
    return ERR_NODATAFOUND;
  }
  const MessageId rc = NextQualifying(run, run->where);
  if (rc == ERR_NODATAFOUND) run->ended = true;
  if (rc != 0) return rc;
  ++run->delivered;
  return 0;
}

int64_t ResultRowCount(const Execution* run) {
  if (!run->materialised) return -1;
  const auto* s = run->tree->As<sql::SelectNode>(run->select);
  return s->resultRowCount < 0 ? 0 : s->resultRowCount;
}

MessageId EvaluateResultColumn(Execution* run, int32_t column) {
  const NodeIndex node = ResultColumn(*run->tree, column);
  if (node == kNoNode) return resources::ERR_INTERNAL;
  run->context.message[0] = '\0';
  run->context.argument[0] = '\0';
  return EvaluateExpression(run->context, node);
}

const EvalContext& ExecutionContext(const Execution* run) { return run->context; }
const char* ExecutionMessage(const Execution* run) { return run->context.message; }
const char* ExecutionArgument(const Execution* run) { return run->context.argument; }

void EndQuery(Execution* run) {
  if (run == nullptr) return;
  CloseQueryResult(*run->tree, run->select);
  delete run;
}

}  // namespace engine
