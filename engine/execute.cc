// Queries over one table: a scan through the storage layer's navigation, the
// WHERE clause tested by the evaluator on every record it delivers.
#include "engine/execute.h"

#include <cstring>
#include <new>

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
  if (select->distinct != 0) return "DISTINCT";
  if (select->groupBy != kNoNode || select->implicitGroup != 0) return "GROUP BY";
  if (select->having != kNoNode) return "HAVING";
  if (select->aggregates != kNoNode) return "aggregate functions";
  if (select->orderBy != kNoNode) return "ORDER BY";
  const auto* from = tree.As<sql::TablesNode>(select->from);
  if (from == nullptr) return "a query without a table";
  if (from->next != kNoNode) return "joins";
  // Anything the scan of one table cannot evaluate: a second query
  // (sub-query) or an aggregate anywhere in the tree.
  for (size_t i = 0; i < tree.nodes.size(); ++i) {
    const sql::ParseNode& n = tree.nodes[i];
    if (n.nodeType == sql::NODE_TYPE_SELECT && static_cast<NodeIndex>(i) != s) return "sub-queries";
    if (n.nodeType == sql::NODE_TYPE_AGGREGATE) return "aggregate functions";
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
  *execution = nullptr;
  message[0] = '\0';
  argument[0] = '\0';
  const NodeIndex s = QueryOf(tree);
  const auto* select = s == kNoNode ? nullptr : tree.As<sql::SelectNode>(s);
  const auto* from = select == nullptr ? nullptr : tree.As<sql::TablesNode>(select->from);
  const auto* tableNode = from == nullptr ? nullptr : tree.As<sql::TableNode>(from->tableRef);
  if (tableNode == nullptr || tableNode->table == nullptr) return resources::ERR_INTERNAL;
  auto* run = new (std::nothrow) Execution;
  if (run == nullptr) return resources::ERR_MEMALLOCFAIL;
  run->tree = &tree;
  run->session = session;
  run->table = static_cast<storage::IsamTable*>(tableNode->table);
  run->where = select->where;
  run->top = select->top;
  run->context.tree = &tree;
  run->context.readColumn = &ReadStorage;
  run->context.session.user = storage::ISAMUser(session);
  run->context.session.database = session->databasePath;
  run->context.collation.mode = session->collateMode;
  const MessageId rc = storage::ISAMRewind(run->table);
  if (rc != 0) {
    storage::ISAMGetErrorMessage(session, message);
    delete run;
    return rc;
  }
  *execution = run;
  return 0;
}

MessageId NextRow(Execution* run) {
  if (run->ended || (run->top != 0 && run->delivered >= run->top)) {
    run->ended = true;
    return ERR_NODATAFOUND;
  }
  for (;;) {
    run->context.message[0] = '\0';
    run->context.argument[0] = '\0';
    const MessageId rc = storage::ISAMNextRecord(run->table);
    if (resources::IsEndOfData(rc)) {
      run->ended = true;
      return ERR_NODATAFOUND;
    }
    if (rc != 0) {
      storage::ISAMGetErrorMessage(run->session, run->context.message);
      return rc;
    }
    if (run->where != kNoNode) {
      const MessageId w = EvaluateExpression(run->context, run->where);
      if (!Usable(w)) return w;
      if (!IsTrue(run->tree->node(run->where))) continue;
    }
    ++run->delivered;
    return 0;
  }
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

void EndQuery(Execution* run) { delete run; }

}  // namespace engine
