// Changes: a statement runs between ISAMBeginStatement and ISAMEndStatement
// (kept whole or undone whole), each row's change inside it between
// ISAMBeginChange and ISAMEndChange, which the record engine locks and
// journals; values are evaluated in the tree and written with ISAMPutData.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/materialize.h"
#include "engine/rows.h"
#include "storage/storage.h"

namespace engine {

using resources::ERR_DATATRUNCATED;
using resources::ERR_INTERNAL;
using resources::ERR_NODATAFOUND;
using resources::ERR_NULLNOTALLOWED;
using resources::ERR_STRINGTOOLONG;
using sql::kNoNode;
using sql::NodeIndex;

namespace {

constexpr int16_t kCChar = 1;
constexpr int16_t kCBinary = -2;
constexpr int16_t kCDouble = 8;
constexpr int16_t kCDate = 9;
constexpr int64_t kNullLength = -1;

bool Usable(MessageId rc) {
  return rc == 0 || rc == ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED;
}

sql::NodeType StatementType(const sql::ParseTree& tree) {
  if (tree.nodes.empty()) return sql::NODE_TYPE_NONE;
  const NodeIndex s = tree.root().statement;
  return tree.Valid(s) ? tree.node(s).nodeType : sql::NODE_TYPE_NONE;
}

storage::IsamTable* OpenTable(const sql::ParseTree& tree, NodeIndex tableNode) {
  const auto* t = tree.As<sql::TableNode>(tableNode);
  return t == nullptr ? nullptr : static_cast<storage::IsamTable*>(t->table);
}

// A value kept beyond the evaluation that made it: its bytes copied.
struct Kept {
  Datum value;
  std::string bytes;
  void Take(const Datum& from) {
    value = from;
    bytes.assign(from.text, from.length);
  }
  Datum Get() const {
    Datum d = value;
    d.text = bytes.data();
    return d;
  }
};

// Whether the statement holds a query of its own (a sub-query).
bool HasSubquery(const sql::ParseTree& tree) {
  for (const sql::ParseNode& n : tree.nodes) {
    if (n.nodeType == sql::NODE_TYPE_SELECT) return true;
  }
  return false;
}

// One statement's run: the evaluation context and the failure texts. A
// statement that reads rows has the row machinery of queries (`execution`):
// its context evaluates sub-queries and follows joins.
class Changer {
 public:
  Changer(sql::ParseTree& tree, ChangeRun& run, Execution* execution)
      : tree_(tree),
        run_(run),
        execution_(execution),
        context_(execution != nullptr ? execution->context : own_) {
    own_.tree = &tree;
    own_.readColumn = &ReadStoredColumn;  // values are written back in the same code page
    own_.readNumber = &ReadStoredNumber;
    own_.session.database = storage::SessionDatabasePath(run.session);
    own_.collation.mode = storage::SessionCollateMode(run.session);
    own_.collation.weights = storage::SessionTextWeights(run.session);
  }

  MessageId Run();
  // ExecuteInsertSets.
  MessageId RunSets(size_t sets, InsertSets& source);
  // A change through the cursor of the query `execution_` runs.
  MessageId Positioned(PositionedChange& change);
  // The statement's end as a status, with the texts of its failure.
  Status StatusOf(MessageId rc) { return FailureStatus(context_, rc); }

 private:
  // Runs a statement that changes rows as one whole: every row it changed
  // is kept, or, when it fails, undone.
  template <typename Body>
  MessageId Whole(Body&& body, bool oneChange = false) {
    if (MessageId rc =
            storage::ISAMBeginStatement(run_.session, run_.manualCommit, oneChange).id()) {
      return Storage(rc);
    }
    MessageId rc = body();
    const MessageId end = storage::ISAMEndStatement(run_.session, Usable(rc)).id();
    if (Usable(rc) && end != 0) rc = Storage(end);
    if (!Usable(rc)) run_.rowsAffected = 0;
    return rc;
  }
  MessageId Insert(NodeIndex node);
  // The columns an INSERT names, and its value expressions in their order.
  MessageId InsertTargets(NodeIndex node, storage::IsamTable** table,
                          std::vector<NodeIndex>* columns, std::vector<NodeIndex>* values);
  // Adds one row of the values (VALUES): `row` is scratch of their size.
  MessageId InsertValues(storage::IsamTable* table, const std::vector<NodeIndex>& columns,
                         const std::vector<NodeIndex>& values, std::vector<Datum>& row);
  // Adds one record of `row`'s values to the columns, as a change of its own.
  MessageId InsertRow(storage::IsamTable* table, const std::vector<NodeIndex>& columns,
                      const std::vector<Datum>& row);
  MessageId UpdateOrDelete(NodeIndex node, bool update);
  MessageId ChangeRow(PositionedChange& change, storage::IsamTable* table, uint32_t* bookmark,
                      const std::vector<std::pair<NodeIndex, Datum>>& puts);
  MessageId CreateTable(NodeIndex node);
  MessageId CreateIndex(NodeIndex node);
  MessageId Reindex(NodeIndex node);
  MessageId User(NodeIndex node);
  MessageId GrantRevoke(NodeIndex node);

  // The record numbers of the rows of `table` (TABLE node `tableNode` of
  // `query`, an UPDATE, DELETE or SELECT node) the predicate holds for.
  MessageId Qualifying(NodeIndex query, NodeIndex tableNode, storage::IsamTable* table,
                       NodeIndex where, std::vector<uint32_t>* rows);
  MessageId Test(NodeIndex where, bool* holds);
  MessageId Evaluate(NodeIndex expr);
  // The evaluated value of `expr` (a parameter's whole text when it grew
  // beyond the pool buffer).
  Datum ValueOf(NodeIndex expr);
  // Writes `value` into `column` of the table's record buffer.
  MessageId Put(storage::IsamTable* table, NodeIndex column, const Datum& value);

  // A storage failure is kept with its texts (a missing table's line).
  MessageId Storage(Status status) {
    const MessageId rc = status.id();
    if (rc != 0) context_.failure = std::move(status);
    return rc;
  }
  MessageId Evaluation(MessageId rc) { return rc; }
  // Ends the change of one row; its own failure is reported only when the
  // row had none.
  MessageId EndChange(MessageId rc) {
    const MessageId end = storage::ISAMEndChange(run_.session).id();
    if (!Usable(rc)) return rc;
    return end != 0 ? Storage(end) : rc;
  }
  void Counted() {
    ++run_.rowsAffected;
    run_.workDone = true;
  }

  sql::ParseTree& tree_;
  ChangeRun& run_;
  Execution* execution_;
  EvalContext own_;
  EvalContext& context_;
  bool truncated_ = false;
  bool fractionCut_ = false;  // a number lost digits beyond its column's scale
};

MessageId Changer::Evaluate(NodeIndex expr) {
  context_.failure = Status();
  const MessageId rc = EvaluateExpression(context_, expr);
  if (rc == ERR_DATATRUNCATED) truncated_ = true;
  return Evaluation(rc);
}

MessageId Changer::Test(NodeIndex where, bool* holds) {
  *holds = true;
  if (where == kNoNode) return 0;
  const MessageId rc = Evaluate(where);
  if (!Usable(rc)) return rc;
  *holds = IsTrue(tree_.node(where));
  return 0;
}

MessageId Changer::Qualifying(NodeIndex query, NodeIndex tableNode, storage::IsamTable* table,
                              NodeIndex where, std::vector<uint32_t>* rows) {
  if (execution_ != nullptr && RowsOf(execution_, query) != nullptr) {
    // The row machinery of queries: index restrictions, sub-queries.
    if (MessageId rc = RestartScan(execution_, query)) return Evaluation(rc);
    for (;;) {
      const MessageId rc = NextQualifyingRow(execution_, query);
      if (rc == ERR_NODATAFOUND) return 0;
      if (rc != 0) return Evaluation(rc);
      uint32_t bookmark = 0;
      if (MessageId e = storage::ISAMGetBookmark(table, &bookmark).id()) return Storage(e);
      rows->push_back(bookmark);
    }
  }
  // The comparisons planning chose go to the storage layer with their
  // values, so that the scan seeks along an index instead of reading every
  // record; the WHERE clause is still tested on each row delivered.
  ScanRestrictions restrictions;
  if (const sql::QueryPlan* plan = tree_.plan.Of(query); plan != nullptr && !plan->scans.empty()) {
    TableUse use;
    use.node = tableNode;
    use.table = table;
    use.bounds = &plan->scans.front().bounds;
    if (MessageId rc = RestrictionsFor(context_, *plan, use, &restrictions)) return Evaluation(rc);
  }
  // An IN list is sought value by value only by the row machinery: here it
  // is left to the WHERE test.
  if (restrictions.seekSlot >= 0) {
    for (int32_t i = restrictions.seekSlot; i + 1 < restrictions.count; ++i)
      restrictions.items[i] = restrictions.items[i + 1];
    --restrictions.count;
  }
  if (MessageId rc =
          storage::ISAMRestrictValues(table, restrictions.count, restrictions.items).id()) {
    return Storage(rc);
  }
  if (MessageId rc = storage::ISAMRewind(table).id()) return Storage(rc);
  for (;;) {
    Status next = storage::ISAMNextRecord(table);
    if (next.IsEndOfData()) return 0;
    if (!next.ok()) return Storage(std::move(next));
    bool holds = false;
    if (MessageId e = Test(where, &holds)) {
      if (!Usable(e)) return e;
    }
    if (!holds) continue;
    uint32_t bookmark = 0;
    if (MessageId e = storage::ISAMGetBookmark(table, &bookmark).id()) return Storage(e);
    rows->push_back(bookmark);
  }
}

Datum Changer::ValueOf(NodeIndex expr) {
  const sql::ParseNode& source = tree_.node(expr);
  Datum value = NodeDatum(context_, expr);
  // A parameter value longer than the pool buffer lives in its own buffer.
  if (const auto* p = source.As<sql::ParameterNode>();
      p != nullptr && p->dataCapacity != 0 && !value.isNull) {
    const char* big = p->dataBuffer.get();
    if (source.valueType == values::TYPE_BINARY) {
      uint32_t count = 0;
      std::memcpy(&count, big, 4);
      value.text = big + 4;
      value.length = count < p->dataCapacity - 4 ? count : p->dataCapacity - 4;
    } else {
      value.text = big;
      value.length = strnlen(big, p->dataCapacity);
    }
  }
  return value;
}

MessageId Changer::Put(storage::IsamTable* table, NodeIndex column, const Datum& value) {
  const sql::ParseNode& target = tree_.node(column);
  const auto* c = target.As<sql::ColumnNode>();
  if (c == nullptr) return ERR_INTERNAL;
  // A column the user may not change is evaluated but not written.
  if (c->permitted == 0) return 0;
  const storage::IsamColumn* described =
      c->columnNumber >= 0 && c->columnNumber < table->columnCount
          ? &table->columns[c->columnNumber]
          : nullptr;
  // A column that cannot hold NULL (a numeric field, or any field when empty
  // values do not read as NULL) refuses one rather than storing its empty
  // value, which would read back as something else.
  if (value.isNull && described != nullptr && described->fieldNumber != 0 &&
      described->nullable == 0) {
    context_.failure = Status(ERR_NULLNOTALLOWED, described->name);
    return ERR_NULLNOTALLOWED;
  }
  int16_t cType = kCChar;
  const void* data = nullptr;
  int64_t length = kNullLength;
  double number = 0.0;
  char decimal[kMaxDecimalDigits + 8];
  std::string_view text =
      value.isNull ? std::string_view() : std::string_view(value.text, value.length);
  switch (target.valueType) {
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      cType = kCDouble;
      if (value.isNull) break;
      if (value.type == values::TYPE_NUMERIC) {
        if (MessageId rc = DecimalToDouble(text, &number)) return rc;
      } else if (value.type == values::TYPE_INTEGER || value.type == values::TYPE_DOUBLE) {
        number = value.value.number;
      } else {
        return ERR_INTERNAL;
      }
      data = &number;
      length = sizeof number;
      break;
    case values::TYPE_NUMERIC: {
      cType = kCChar;
      if (value.isNull) break;
      std::string_view digits = text;
      char converted[kMaxDecimalDigits + 8];
      if (value.type == values::TYPE_INTEGER || value.type == values::TYPE_DOUBLE) {
        // At most precision + 3 characters; a longer text is cut.
        const size_t room = static_cast<size_t>(target.precision) + 4;
        if (values::DoubleToChar(value.value.number, false, converted,
                                 room < sizeof converted ? room : sizeof converted)) {
          truncated_ = true;
        }
        digits = converted;
        // Without the process's own separator the text would not read back.
        for (char& ch : converted) {
          if (ch == '\0') break;
          if (ch == '.') ch = values::DecimalSeparator();
        }
      } else if (value.type != values::TYPE_NUMERIC && value.type != values::TYPE_CHAR) {
        return ERR_INTERNAL;
      }
      const MessageId rc =
          FormatDecimal(digits.data(), digits.size(), decimal, sizeof decimal,
                        static_cast<int>(target.precision), target.scale < 0 ? 0 : target.scale);
      if (rc == ERR_DATATRUNCATED) {
        // Digits beyond the column's scale are cut (never rounded), as the
        // data files have always been written.
        fractionCut_ = true;
        decimal[sizeof decimal - 1] = '\0';
      } else if (rc != 0) {
        return rc;
      }
      data = decimal;
      length = static_cast<int64_t>(std::strlen(decimal));
      break;
    }
    case values::TYPE_CHAR:
      cType = kCChar;
      if (value.isNull) break;
      if (value.type == values::TYPE_DATE) {
        std::snprintf(decimal, sizeof decimal, "%04d-%02d-%02d", value.value.date.year,
                      value.value.date.month, value.value.date.day);
        text = decimal;
      }
      data = text.data();
      length = static_cast<int64_t>(text.size());
      break;
    case values::TYPE_BINARY:
      cType = kCBinary;
      if (value.isNull) break;
      data = text.data();
      length = static_cast<int64_t>(text.size());
      break;
    case values::TYPE_DATE:
      cType = kCDate;
      if (value.isNull) break;
      if (value.type == values::TYPE_DATE || value.type == values::TYPE_TIMESTAMP) {
        // A timestamp's date comes first in its record.
        data = &value.value;
        length = 6;
      } else if (value.type == values::TYPE_CHAR) {
        cType = kCChar;
        data = text.data();
        length = static_cast<int64_t>(text.size());
      } else {
        return ERR_INTERNAL;
      }
      break;
    default:
      return ERR_INTERNAL;
  }
  storage::IsamSession* session = table->session;
  const bool translate = storage::SetOemTranslation(session, false);
  const MessageId rc = storage::ISAMPutData(table, c->columnNumber, cType, data, length).id();
  storage::SetOemTranslation(session, translate);
  if (rc == resources::ISAM_TRUNCATION) {
    // Text longer than its field: refused, unless the data source asks for
    // the cut value with a warning.
    if (!session->truncateLongText && described != nullptr) {
      std::string what = std::string(described->name) + " (at most " +
                         std::to_string(described->length) + " characters)";
      context_.failure = Status(ERR_STRINGTOOLONG, what);
      return ERR_STRINGTOOLONG;
    }
    truncated_ = true;
    return 0;
  }
  return Storage(rc);
}

MessageId Changer::InsertTargets(NodeIndex node, storage::IsamTable** table,
                                 std::vector<NodeIndex>* columns, std::vector<NodeIndex>* values) {
  const auto* insert = tree_.As<sql::InsertNode>(node);
  *table = OpenTable(tree_, insert->table);
  if (*table == nullptr) return ERR_INTERNAL;
  const auto* select = tree_.As<sql::SelectNode>(insert->values);
  for (NodeIndex at = insert->columns; at != kNoNode; at = tree_.As<sql::ColumnsNode>(at)->next) {
    columns->push_back(tree_.As<sql::ColumnsNode>(at)->column);
  }
  for (NodeIndex at = select != nullptr ? select->selectList : insert->values; at != kNoNode;
       at = tree_.As<sql::ValuesNode>(at)->next) {
    values->push_back(tree_.As<sql::ValuesNode>(at)->expr);
  }
  return columns->size() == values->size() ? 0 : ERR_INTERNAL;
}

MessageId Changer::InsertValues(storage::IsamTable* table, const std::vector<NodeIndex>& columns,
                                const std::vector<NodeIndex>& values, std::vector<Datum>& row) {
  run_.workStarted = true;
  for (size_t i = 0; i < values.size(); ++i) {
    const MessageId rc = Evaluate(values[i]);
    if (!Usable(rc)) return rc;
    row[i] = ValueOf(values[i]);
  }
  return InsertRow(table, columns, row);
}

MessageId Changer::InsertRow(storage::IsamTable* table, const std::vector<NodeIndex>& columns,
                             const std::vector<Datum>& row) {
  // A change that did not begin has nothing to end.
  if (MessageId rc = storage::ISAMBeginChange(run_.session, run_.manualCommit).id()) {
    return Storage(rc);
  }
  MessageId rc = storage::ISAMInsertRecord(table).id();
  if (rc != 0) return EndChange(Storage(rc));
  for (size_t i = 0; i < columns.size() && rc == 0; ++i) rc = Put(table, columns[i], row[i]);
  if (rc == 0) rc = Storage(storage::ISAMUpdateRecord(table));
  if (rc != 0) {
    // The pending record is discarded.
    storage::ISAMDeleteRecord(table).IgnoreError();
    return EndChange(rc);
  }
  if ((rc = EndChange(0)) != 0) return rc;
  Counted();
  return 0;
}

MessageId Changer::RunSets(size_t sets, InsertSets& source) {
  run_.dynamicFunctionCode = 50;  // SQL_DIAG_INSERT
  storage::IsamTable* table = nullptr;
  std::vector<NodeIndex> columns, values;
  if (MessageId rc = InsertTargets(tree_.root().statement, &table, &columns, &values)) return rc;
  std::vector<Datum> row(values.size());
  int64_t total = 0;
  for (size_t set = 0; set < sets; ++set) {
    if (!source.Load(set)) continue;
    truncated_ = fractionCut_ = false;
    context_.failure = Status();
    run_.rowsAffected = 0;
    MessageId rc = Whole([&] { return InsertValues(table, columns, values, row); }, true);
    if (rc == 0 && truncated_) rc = ERR_DATATRUNCATED;
    if (rc == 0 && fractionCut_) rc = resources::ERR_FRACTIONTRUNCATED;
    total += run_.rowsAffected;
    source.Done(set, StatusOf(rc), run_.rowsAffected);
  }
  run_.rowsAffected = total;
  return 0;
}

MessageId Changer::Insert(NodeIndex node) {
  const auto* insert = tree_.As<sql::InsertNode>(node);
  const auto* select = tree_.As<sql::SelectNode>(insert->values);
  storage::IsamTable* table = nullptr;
  // The value expressions, in the order of the column list.
  std::vector<NodeIndex> columns, values;
  if (MessageId rc = InsertTargets(node, &table, &columns, &values)) return rc;
  if (select == nullptr) {
    std::vector<Datum> row(values.size());
    return InsertValues(table, columns, values, row);
  }

  // Every row of the query is read, and its values kept, before any is
  // inserted: rows inserted into a table the query reads are not read
  // again, and the query's record buffers are not the insert's.
  std::vector<std::vector<Kept>> rows;
  if (select != nullptr) {
    if (execution_ == nullptr || RowsOf(execution_, insert->values) == nullptr) {
      return ERR_INTERNAL;
    }
    if (MessageId rc = RestartScan(execution_, insert->values)) return Evaluation(rc);
    // A sorted, grouped or distinct query is read from its materialised
    // result, the tables positioned on each row's records.
    const bool materialised = NeedsMaterialising(context_, insert->values, false);
    if (materialised) {
      const bool caseSensitive = storage::ISAMCaseSensitive(run_.session) != 0;
      if (MessageId rc = MaterialiseRows(execution_, insert->values, caseSensitive, false)) {
        return Evaluation(rc);
      }
    }
    QueryRows* source = RowsOf(execution_, insert->values);
    for (;;) {
      MessageId rc = materialised ? FetchMaterialisedRow(execution_, insert->values, 1, 0)
                                  : NextLimitedRow(execution_, *source);
      if (rc == ERR_NODATAFOUND) break;
      if (rc != 0) return Evaluation(rc);
      std::vector<Kept>& row = rows.emplace_back(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        if (!Usable(rc = Evaluate(values[i]))) return rc;
        row[i].Take(ValueOf(values[i]));
      }
    }
  }
  const size_t count = rows.size();
  run_.workStarted = true;
  std::vector<Datum> row(values.size());
  for (size_t r = 0; r < count; ++r) {
    for (size_t i = 0; i < values.size(); ++i) row[i] = rows[r][i].Get();
    // A failing row stops the statement; rows inserted before stay.
    if (MessageId rc = InsertRow(table, columns, row)) return rc;
  }
  return 0;
}

MessageId Changer::UpdateOrDelete(NodeIndex node, bool update) {
  NodeIndex tableNode = kNoNode, where = kNoNode, assignments = kNoNode;
  if (update) {
    const auto* u = tree_.As<sql::UpdateNode>(node);
    tableNode = u->table;
    where = u->where;
    assignments = u->assignments;
  } else {
    const auto* d = tree_.As<sql::DeleteNode>(node);
    tableNode = d->table;
    where = d->where;
  }
  storage::IsamTable* table = OpenTable(tree_, tableNode);
  if (table == nullptr) return ERR_INTERNAL;
  std::vector<NodeIndex> columns, values;
  for (NodeIndex at = assignments; at != kNoNode; at = tree_.As<sql::UpdateValuesNode>(at)->next) {
    columns.push_back(tree_.As<sql::UpdateValuesNode>(at)->column);
    values.push_back(tree_.As<sql::UpdateValuesNode>(at)->expr);
  }
  run_.workStarted = true;
  std::vector<uint32_t> rows;
  if (MessageId rc = Qualifying(node, tableNode, table, where, &rows)) {
    if (!Usable(rc)) return rc;
  }
  // A statement with a sub-query may read the table it changes: then every
  // row is tested and its new values computed before the first change, over
  // the table as it was, and changed afterwards.
  const bool planFirst = HasSubquery(tree_);
  struct Planned {
    uint32_t row;
    std::vector<Kept> values;
  };
  std::vector<Planned> planned;
  for (uint32_t row : rows) {
    // A change that did not begin has nothing to end.
    if (MessageId rc = storage::ISAMBeginChange(run_.session, run_.manualCommit).id()) {
      return Storage(rc);
    }
    MessageId rc = storage::ISAMPosition(table, row).id();
    if (rc == resources::DFERR_REC_NOT_FOUND) {
      // Deleted by another program since the scan.
      if ((rc = EndChange(0)) != 0) return rc;
      continue;
    }
    if (rc != 0) return EndChange(Storage(rc));
    // Read again under the table's lock (held to the statement's end), and
    // tested as it now is.
    Status reread = storage::ISAMReread(run_.session);
    if ((rc = reread.id()) != 0) {
      if (rc == resources::DFERR_REC_NOT_FOUND) {
        if ((rc = EndChange(0)) != 0) return rc;
        continue;
      }
      return EndChange(Storage(std::move(reread)));
    }
    bool holds = false;
    if ((rc = Test(where, &holds)) != 0 && !Usable(rc)) return EndChange(rc);
    if (!holds) {
      if ((rc = EndChange(0)) != 0) return rc;
      continue;
    }
    // Every new value is computed from the row as it was.
    for (NodeIndex expr : values) {
      rc = Evaluate(expr);
      if (!Usable(rc)) return EndChange(rc);
    }
    if (planFirst) {
      Planned& p = planned.emplace_back();
      p.row = row;
      p.values.resize(values.size());
      for (size_t i = 0; i < values.size(); ++i) p.values[i].Take(ValueOf(values[i]));
      if ((rc = EndChange(0)) != 0) return rc;
      continue;
    }
    rc = 0;
    if (update) {
      for (size_t i = 0; i < columns.size() && rc == 0; ++i) {
        rc = Put(table, columns[i], ValueOf(values[i]));
      }
      if (rc == 0) rc = Storage(storage::ISAMUpdateRecord(table));
    } else {
      rc = Storage(storage::ISAMDeleteRecord(table));
    }
    if (rc != 0) return EndChange(rc);
    if ((rc = EndChange(0)) != 0) return rc;
    Counted();
  }
  for (const Planned& p : planned) {
    // A change that did not begin has nothing to end.
    if (MessageId rc = storage::ISAMBeginChange(run_.session, run_.manualCommit).id()) {
      return Storage(rc);
    }
    MessageId rc = Storage(storage::ISAMPosition(table, p.row).id());
    if (rc == 0 && update) {
      for (size_t i = 0; i < columns.size() && rc == 0; ++i) {
        rc = Put(table, columns[i], p.values[i].Get());
      }
      if (rc == 0) rc = Storage(storage::ISAMUpdateRecord(table).id());
    } else if (rc == 0) {
      rc = Storage(storage::ISAMDeleteRecord(table).id());
    }
    if (rc != 0) return EndChange(rc);
    if ((rc = EndChange(0)) != 0) return rc;
    Counted();
  }
  return 0;
}

MessageId Changer::CreateTable(NodeIndex node) {
  const auto* create = tree_.As<sql::CreateNode>(node);
  const char* name = tree_.String(create->tableName);
  storage::IsamTable* table = nullptr;
  Status created = storage::ISAMCreateTable(run_.session, name != nullptr ? name : "", &table);
  if (!created.ok()) return Storage(std::move(created));
  MessageId rc = 0;
  auto text = [&](sql::PoolOffset at) {
    const char* t = tree_.String(at);
    return t != nullptr ? t : "";
  };
  // The columns, then what each says of NULL and DEFAULT, then the keys:
  // those of the columns in column order, then the table's own.
  for (NodeIndex at = create->columns; at != kNoNode && rc == 0;) {
    const auto* col = tree_.As<sql::CreateColsNode>(at);
    if (col == nullptr) {
      rc = ERR_INTERNAL;  // not a column definition (11019)
      break;
    }
    rc = Storage(storage::ISAMAddColumn(
        table, text(col->columnName), static_cast<int16_t>(col->typeIndex),
        static_cast<int32_t>(col->param1), static_cast<int16_t>(col->param2)));
    at = col->next;
  }
  for (NodeIndex at = create->columns; at != kNoNode && rc == 0;) {
    const auto* col = tree_.As<sql::CreateColsNode>(at);
    const sql::ParseNode* value =
        col->defaultValue != kNoNode ? &tree_.node(col->defaultValue) : nullptr;
    std::string literal;
    bool isNull = false, isText = false;
    if (value != nullptr) {
      if (value->nodeType == sql::NODE_TYPE_NULL) {
        isNull = true;
        literal = "NULL";
      } else if (const auto* str = tree_.As<sql::StringNode>(col->defaultValue)) {
        isText = true;
        literal = text(str->text);
      } else if (const auto* num = tree_.As<sql::NumericNode>(col->defaultValue)) {
        literal = text(num->text);
      } else {
        literal = "(a date or time)";
      }
    }
    if (col->nullability != 0 || value != nullptr) {
      rc = Storage(storage::ISAMColumnRules(table, text(col->columnName), col->nullability,
                                            value != nullptr ? literal.c_str() : nullptr, isNull,
                                            isText));
    }
    if (rc == 0 && col->key != 0) {
      const char* column = text(col->columnName);
      rc = Storage(storage::ISAMAddKey(table, col->key == sql::CREATE_KEY_PRIMARY, 1, &column));
    }
    at = col->next;
  }
  for (NodeIndex at = create->keys; at != kNoNode && rc == 0;) {
    const auto* key = tree_.As<sql::CreateColsNode>(at);
    std::vector<const char*> columns;
    for (NodeIndex c = key->keyColumns; c != kNoNode; c = tree_.As<sql::CreateColsNode>(c)->next)
      columns.push_back(text(tree_.As<sql::CreateColsNode>(c)->columnName));
    rc = Storage(storage::ISAMAddKey(table, key->key == sql::CREATE_KEY_PRIMARY,
                                     static_cast<int32_t>(columns.size()), columns.data()));
    at = key->next;
  }
  // Closing writes the table, or forgets the definition after a failure:
  // nothing is on disk before, so there is nothing to remove.
  Status closed = storage::ISAMCloseTable(table);
  if (rc == 0 && !closed.ok()) {
    if (closed == resources::ISAM_TABLE_EXISTS && create->ifNotExists != 0) return 0;
    rc = Storage(std::move(closed));
  }
  return rc;
}

MessageId Changer::CreateIndex(NodeIndex node) {
  const auto* index = tree_.As<sql::CreateIndexNode>(node);
  storage::IsamTable* table = OpenTable(tree_, index->tableRef);
  if (table == nullptr) return ERR_INTERNAL;
  std::vector<int16_t> columns;
  // A plain array: std::vector<bool> has no data().
  bool descending[storage::kMaxSegments] = {};
  for (NodeIndex at = index->columns; at != kNoNode;
       at = tree_.As<sql::SortColumnsNode>(at)->next) {
    const auto* key = tree_.As<sql::SortColumnsNode>(at);
    const auto* column = tree_.As<sql::ColumnNode>(key->column);
    if (column == nullptr || columns.size() >= storage::kMaxSegments) return ERR_INTERNAL;
    descending[columns.size()] = key->descending != 0;
    columns.push_back(column->columnNumber);
  }
  const char* name = tree_.String(index->indexName);
  return Storage(storage::ISAMCreateIndex(table, name != nullptr ? name : "", index->unique != 0,
                                          static_cast<int32_t>(columns.size()), columns.data(),
                                          descending));
}

MessageId Changer::Reindex(NodeIndex node) {
  const auto* reindex = tree_.As<sql::ReindexNode>(node);
  if (reindex->tables == kNoNode) {
    return Storage(storage::ISAMReindex(run_.session, nullptr, reindex->indexNumber));
  }
  for (NodeIndex at = reindex->tables; at != kNoNode; at = tree_.As<sql::TablesNode>(at)->next) {
    const auto* t = tree_.As<sql::TableNode>(tree_.As<sql::TablesNode>(at)->tableRef);
    const char* name = t == nullptr ? nullptr : tree_.String(t->tableName);
    if (name == nullptr) return ERR_INTERNAL;
    if (Status rc = storage::ISAMReindex(run_.session, name, reindex->indexNumber); !rc.ok()) {
      return Storage(std::move(rc));
    }
  }
  return 0;
}

MessageId Changer::User(NodeIndex node) {
  const auto* user = tree_.As<sql::SpUserNode>(node);
  const char* name = tree_.String(user->userName);
  const char* password = tree_.String(user->password);
  if (name == nullptr) return ERR_INTERNAL;
  switch (user->userOp) {
    case sql::USER_OP_ADD:
      return Storage(storage::ISAMAddUser(run_.session, name, password != nullptr ? password : ""));
    case sql::USER_OP_ALTER:
      return Storage(
          storage::ISAMAlterUser(run_.session, name, password != nullptr ? password : ""));
    case sql::USER_OP_DROP:
      return Storage(storage::ISAMDropUser(run_.session, name));
    default:
      return ERR_INTERNAL;
  }
}

MessageId Changer::GrantRevoke(NodeIndex node) {
  const auto* g = tree_.As<sql::GrantRevokeNode>(node);
  // Copies: the pool may not move while the lists are used, but the names
  // are kept apart from it all the same.
  std::vector<std::string> commandText, userText;
  for (NodeIndex at = g->commands; at != kNoNode; at = tree_.As<sql::CommandsNode>(at)->next) {
    const char* command = tree_.String(tree_.As<sql::CommandsNode>(at)->command);
    commandText.emplace_back(command != nullptr ? command : "");
  }
  for (NodeIndex at = g->users; at != kNoNode; at = tree_.As<sql::UserNamesNode>(at)->next) {
    const char* user = tree_.String(tree_.As<sql::UserNamesNode>(at)->userName);
    userText.emplace_back(user != nullptr ? user : "");
  }
  // Every table of the statement, or the one entry "ALL".
  std::vector<STable> tables;
  if (g->tables == kNoNode) {
    tables.push_back(STable{"ALL", {}});
  } else {
    for (NodeIndex at = g->tables; at != kNoNode; at = tree_.As<sql::TablesNode>(at)->next) {
      const auto* t = tree_.As<sql::TableNode>(tree_.As<sql::TablesNode>(at)->tableRef);
      const char* name = t == nullptr ? nullptr : tree_.String(t->tableName);
      if (name == nullptr) return ERR_INTERNAL;
      tables.push_back(STable{name, {}});
    }
  }
  std::vector<const char*> commands, users;
  for (const std::string& c : commandText) commands.push_back(c.c_str());
  for (const std::string& u : userText) users.push_back(u.c_str());
  const auto commandCount = static_cast<int32_t>(commands.size());
  const auto tableCount = static_cast<int32_t>(tables.size());
  const auto userCount = static_cast<int32_t>(users.size());
  return Storage(g->grantOp == sql::GRANT_OP_GRANT
                     ? storage::ISAMGrant(run_.session, commandCount, commands.data(), tableCount,
                                          tables.data(), userCount, users.data())
                     : storage::ISAMRevoke(run_.session, commandCount, commands.data(), tableCount,
                                           tables.data(), userCount, users.data()));
}

MessageId Changer::Run() {
  const NodeIndex s = tree_.root().statement;
  MessageId rc = ERR_INTERNAL;
  switch (StatementType(tree_)) {
    case sql::NODE_TYPE_INSERT:
      run_.dynamicFunctionCode = 50;  // SQL_DIAG_INSERT
      // INSERT .. VALUES adds one row: one change.
      rc = Whole([&] { return Insert(s); },
                 tree_.As<sql::SelectNode>(tree_.As<sql::InsertNode>(s)->values) == nullptr);
      break;
    case sql::NODE_TYPE_UPDATE:
      run_.dynamicFunctionCode = 82;  // SQL_DIAG_UPDATE_WHERE
      rc = Whole([&] { return UpdateOrDelete(s, true); });
      break;
    case sql::NODE_TYPE_DELETE:
      run_.dynamicFunctionCode = 19;  // SQL_DIAG_DELETE_WHERE
      rc = Whole([&] { return UpdateOrDelete(s, false); });
      break;
    case sql::NODE_TYPE_CREATE:
      run_.dynamicFunctionCode = 77;  // SQL_DIAG_CREATE_TABLE
      rc = CreateTable(s);
      break;
    case sql::NODE_TYPE_DROP: {
      run_.dynamicFunctionCode = 32;  // SQL_DIAG_DROP_TABLE
      const auto* drop = tree_.As<sql::DropNode>(s);
      const char* name = tree_.String(drop->tableName);
      Status dropped = storage::ISAMDeleteTable(run_.session, name != nullptr ? name : "");
      if (dropped == resources::ISAM_NO_SUCH_TABLE && drop->ifExists != 0) dropped = Status();
      rc = Storage(std::move(dropped));
      break;
    }
    case sql::NODE_TYPE_CREATEINDEX:
      run_.dynamicFunctionCode = -1;
      rc = CreateIndex(s);
      break;
    case sql::NODE_TYPE_DROPINDEX: {
      run_.dynamicFunctionCode = -2;
      const auto* d = tree_.As<sql::DropIndexNode>(s);
      const char* table = tree_.String(d->tableName);
      const char* index = tree_.String(d->indexName);
      rc = Storage(storage::ISAMDeleteIndex(run_.session, table != nullptr ? table : "",
                                            index != nullptr ? index : ""));
      break;
    }
    case sql::NODE_TYPE_REINDEX:
      run_.dynamicFunctionCode = 0;
      rc = Reindex(s);
      break;
    case sql::NODE_TYPE_SP_USER:
      run_.dynamicFunctionCode = 0;
      rc = User(s);
      break;
    case sql::NODE_TYPE_GRANTREVOKE:
      run_.dynamicFunctionCode = 0;
      rc = GrantRevoke(s);
      break;
    default:
      break;
  }
  if (rc == 0 && truncated_) return ERR_DATATRUNCATED;
  if (rc == 0 && fractionCut_) return resources::ERR_FRACTIONTRUNCATED;
  return rc;
}

// The row's change between ISAMBeginChange and ISAMEndChange: an update or
// delete finds the row's record again under the lock and goes on only when
// it is the record as read; an add writes a new record, and names it in
// *bookmark.
MessageId Changer::ChangeRow(PositionedChange& change, storage::IsamTable* table,
                             uint32_t* bookmark,
                             const std::vector<std::pair<NodeIndex, Datum>>& puts) {
  using Kind = PositionedChange::Kind;
  const auto gone = [](MessageId rc) {
    return rc == resources::DFERR_REC_NOT_FOUND || rc == resources::ISAM_EOF;
  };
  if (MessageId rc = storage::ISAMBeginChange(run_.session, run_.manualCommit).id()) {
    return Storage(rc);
  }
  MessageId rc = 0;
  if (change.kind != Kind::kAdd) {
    const std::string* seen = RowImage(execution_, change.row);
    rc = storage::ISAMPosition(table, *bookmark).id();
    if (rc == 0) rc = storage::ISAMReread(run_.session).id();
    if (gone(rc)) return EndChange(resources::ISAM_EOF);
    if (rc != 0) return EndChange(Storage(rc));
    std::string now;
    if ((rc = RecordImage(table, &now, &execution_->imageScratch)) != 0) {
      return EndChange(Storage(rc));
    }
    // Changed by another program since the cursor read it (or read too
    // long ago to tell): the application must see it again first.
    if (seen == nullptr || *seen != now) return EndChange(resources::ERR_CURSORPOSITION);
  } else if ((rc = storage::ISAMInsertRecord(table).id()) != 0) {
    return EndChange(Storage(rc));
  }
  if (change.kind == Kind::kDelete) {
    rc = Storage(storage::ISAMDeleteRecord(table));
  } else {
    for (size_t i = 0; i < puts.size() && rc == 0; ++i) {
      rc = Put(table, puts[i].first, puts[i].second);
    }
    if (rc == 0) rc = Storage(storage::ISAMUpdateRecord(table));
    if (rc == 0 && change.kind == Kind::kAdd) {
      rc = Storage(storage::ISAMGetBookmark(table, bookmark));
    }
    // A new record that could not be written whole is discarded.
    if (rc != 0 && change.kind == Kind::kAdd) storage::ISAMDeleteRecord(table).IgnoreError();
  }
  if (rc != 0) return EndChange(rc);
  if ((rc = EndChange(0)) != 0) return rc;
  Counted();
  return 0;
}

MessageId Changer::Positioned(PositionedChange& change) {
  using Kind = PositionedChange::Kind;
  change.addedRow = 0;
  if (MessageId rc = PositionedLimitation(execution_, true)) return rc;
  const NodeIndex select = execution_->select;
  const auto* s = tree_.As<sql::SelectNode>(select);
  const NodeIndex tableNode = tree_.As<sql::TablesNode>(s->from)->tableRef;
  storage::IsamTable* table = OpenTable(tree_, tableNode);
  if (table == nullptr) return ERR_INTERNAL;
  const char* tableName = tree_.String(tree_.As<sql::TableNode>(tableNode)->tableName);
  if (tableName == nullptr) tableName = table->name;

  // The user's right on the table, as the searched statements ask it: a
  // delete needs DELETE on the table; an update or add writes the columns
  // it has UPDATE or INSERT on, and needs at least one of them.
  CPermissionMgr* security = run_.session->security;
  const auto allowed = [&](const char* right, const char* column) {
    if (security == nullptr) return true;
    const char* columns[1] = {column};
    return security->Allowed(right, tableName, column != nullptr ? 1 : 0,
                             column != nullptr ? columns : nullptr);
  };
  const char* right = change.kind == Kind::kUpdate ? "UPDATE"
                      : change.kind == Kind::kAdd  ? "INSERT"
                                                   : "DELETE";
  std::vector<std::pair<NodeIndex, Datum>> puts;
  if (change.kind == Kind::kDelete || change.valueCount == 0) {
    if (!allowed(right, nullptr)) return resources::ERR_PERMISSIONSREQUIRED;
  } else {
    bool anyPermitted = false;
    for (size_t i = 0; i < change.valueCount; ++i) {
      NodeIndex target = kNoNode;
      if (MessageId rc = PositionedTarget(execution_, change.values[i].column, &target)) return rc;
      const int16_t number = tree_.As<sql::ColumnNode>(target)->columnNumber;
      if (number >= table->columnCount) return ERR_INTERNAL;
      // A column the user may not change keeps its value.
      if (!allowed(right, table->columns[number].name)) continue;
      anyPermitted = true;
      puts.emplace_back(target, change.values[i].value);
    }
    if (!anyPermitted) return resources::ERR_PERMISSIONSREQUIRED;
  }
  if (table->readOnly || run_.session->readOnly) {
    return change.kind == Kind::kUpdate ? resources::ISAM_UPD_ON_READONLY
           : change.kind == Kind::kAdd  ? resources::ISAM_INS_ON_READONLY
                                        : resources::ISAM_DEL_ON_READONLY;
  }
  uint32_t bookmark = 0;
  if (change.kind != Kind::kAdd) {
    if (MessageId rc = ResultBookmark(context_, select, change.row, &bookmark)) return rc;
  }
  run_.workStarted = true;
  MessageId rc = Whole([&] { return ChangeRow(change, table, &bookmark, puts); });
  // The query stands on the row it changed.
  if (change.kind != Kind::kAdd) {
    execution_->ResultOf(select)->row = static_cast<int32_t>(change.row - 1);
  }
  if (!Usable(rc)) return rc;
  if (change.kind == Kind::kAdd) {
    // The new row joins the result; a cursor that moves to it reads it.
    MessageId added = AppendResultRow(context_, select, bookmark, &change.addedRow);
    if (added != 0) return added;
  } else if (change.kind == Kind::kUpdate) {
    // The row as now written is the row as the cursor knows it.
    std::string now;
    if (RecordImage(table, &now, &execution_->imageScratch) == 0) {
      execution_->images[change.row] = std::move(now);
    }
  } else {
    execution_->images.erase(change.row);
  }
  if (rc == 0 && truncated_) return ERR_DATATRUNCATED;
  if (rc == 0 && fractionCut_) return resources::ERR_FRACTIONTRUNCATED;
  return rc;
}

}  // namespace

bool IsChangeStatement(const sql::ParseTree& tree) {
  switch (StatementType(tree)) {
    case sql::NODE_TYPE_INSERT:
    case sql::NODE_TYPE_UPDATE:
    case sql::NODE_TYPE_DELETE:
    case sql::NODE_TYPE_CREATE:
    case sql::NODE_TYPE_DROP:
    case sql::NODE_TYPE_CREATEINDEX:
    case sql::NODE_TYPE_DROPINDEX:
    case sql::NODE_TYPE_REINDEX:
    case sql::NODE_TYPE_SP_USER:
    case sql::NODE_TYPE_GRANTREVOKE:
      return true;
    default:
      return false;
  }
}

bool IsSchemaStatement(const sql::ParseTree& tree) {
  switch (StatementType(tree)) {
    case sql::NODE_TYPE_CREATE:
    case sql::NODE_TYPE_DROP:
    case sql::NODE_TYPE_CREATEINDEX:
    case sql::NODE_TYPE_DROPINDEX:
      return true;
    default:
      return false;
  }
}

const char* UnsupportedChange(const sql::ParseTree& tree) {
  if (StatementType(tree) != sql::NODE_TYPE_INSERT) return nullptr;
  const auto* insert = tree.As<sql::InsertNode>(tree.root().statement);
  const auto* select = tree.As<sql::SelectNode>(insert->values);
  if (select == nullptr) return nullptr;
  return JoinLimitation(tree, insert->values);
}

Status ExecuteChange(sql::ParseTree& tree, ChangeRun& run) {
  run.rowsAffected = 0;
  if (run.session == nullptr || tree.nodes.empty()) return ERR_INTERNAL;
  Execution* execution = nullptr;
  const sql::NodeType type = StatementType(tree);
  if (type == sql::NODE_TYPE_INSERT || type == sql::NODE_TYPE_UPDATE ||
      type == sql::NODE_TYPE_DELETE) {
    if (MessageId rc = NewExecution(tree, run.session, &execution)) return rc;
    if (Status counts = ReadRowCounts(execution); !counts.ok()) {
      EndQuery(execution);
      return counts;
    }
  }
  Changer changer(tree, run, execution);
  const MessageId rc = changer.Run();
  Status status = changer.StatusOf(rc);
  EndQuery(execution);
  return status;
}

bool IsInsertValues(const sql::ParseTree& tree) {
  return StatementType(tree) == sql::NODE_TYPE_INSERT &&
         tree.As<sql::SelectNode>(tree.As<sql::InsertNode>(tree.root().statement)->values) ==
             nullptr;
}

Status ExecuteInsertSets(sql::ParseTree& tree, ChangeRun& run, size_t sets, InsertSets& source) {
  run.rowsAffected = 0;
  if (run.session == nullptr || !IsInsertValues(tree)) return ERR_INTERNAL;
  Execution* execution = nullptr;
  if (MessageId rc = NewExecution(tree, run.session, &execution)) return rc;
  Changer changer(tree, run, execution);
  const MessageId rc = changer.RunSets(sets, source);
  Status status = changer.StatusOf(rc);
  EndQuery(execution);
  return status;
}

Status ApplyPositionedChange(Execution* execution, PositionedChange& change, ChangeRun& run) {
  run.rowsAffected = 0;
  if (run.session == nullptr || execution == nullptr) return ERR_INTERNAL;
  Changer changer(*execution->tree, run, execution);
  run.dynamicFunctionCode = change.kind == PositionedChange::Kind::kAdd      ? 50   // INSERT
                            : change.kind == PositionedChange::Kind::kUpdate ? 81   // UPDATE_CURSOR
                                                                             : 18;  // DELETE_CURSOR
  const MessageId rc = changer.Positioned(change);
  return changer.StatusOf(rc);
}

}  // namespace engine
