// Preparation and execution: the statement text goes through the SQL front
// end into a checked tree (kept until the statement is prepared again or
// freed), whose result columns are described in the implementation row
// descriptor at once; execution starts the engine's query over the tree.
#include "odbc/statement.h"

#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "odbc/catalog.h"
#include "odbc/charset.h"
#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "values/values.h"

namespace odbc {
namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_NOTYETSUPPORTED;

using resources::ERR_DDLINTRANSACTION;
using resources::ERR_FUNCTIONSEQUENCE;
using resources::ERR_OPTIONCHANGED;
using resources::ERR_PARAMETERNUMBER;

void CopyName(char* dest, size_t size, const char* source) {
  std::snprintf(dest, size, "%s", source == nullptr ? "" : source);
}

// Sizes of a result column from its type: the column size, the display size
// and the octet length of its default C type.
void Sizes(const sql::ParseNode& n, DescriptorRecord* r) {
  const SQLULEN precision = n.precision;
  switch (n.valueType) {
    case values::TYPE_CHAR:
      r->length = precision;
      r->displaySize = static_cast<SQLLEN>(precision);
      r->octetLength = static_cast<SQLLEN>(precision);
      break;
    case values::TYPE_NUMERIC:
      r->length = precision;
      r->displaySize = static_cast<SQLLEN>(precision) + 2;
      r->octetLength = static_cast<SQLLEN>(precision) + 2;
      break;
    case values::TYPE_INTEGER:
      r->length = precision == 0 ? 10 : precision;
      r->displaySize = static_cast<SQLLEN>(r->length) + 1;
      r->octetLength = 4;
      break;
    case values::TYPE_DOUBLE:
      r->length = 15;
      r->displaySize = 22;
      r->octetLength = 8;
      break;
    case values::TYPE_DATE:
      r->length = 10;
      r->displaySize = 10;
      r->octetLength = 6;
      break;
    case values::TYPE_TIME:
      r->length = 8;
      r->displaySize = 8;
      r->octetLength = 6;
      break;
    case values::TYPE_TIMESTAMP:
      r->length = precision == 0 ? 19 : precision;
      r->displaySize = static_cast<SQLLEN>(r->length);
      r->octetLength = 16;
      break;
    default:  // binary
      r->length = precision;
      r->displaySize = static_cast<SQLLEN>(precision) * 2;
      r->octetLength = static_cast<SQLLEN>(precision);
      break;
  }
}

const char* TypeNameOf(values::ValueType type, SQLSMALLINT sqlType) {
  switch (type) {
    case values::TYPE_CHAR:
      return sqlType == SQL_LONGVARCHAR ? "LONGVARCHAR" : "VARCHAR";
    case values::TYPE_NUMERIC:
      return sqlType == SQL_DECIMAL ? "DECIMAL" : "NUMERIC";
    case values::TYPE_INTEGER:
      return "INTEGER";
    case values::TYPE_DOUBLE:
      return "DOUBLE";
    case values::TYPE_DATE:
      return "DATE";
    case values::TYPE_TIME:
      return "TIME";
    case values::TYPE_TIMESTAMP:
      return "TIMESTAMP";
    default:
      return "BINARY";
  }
}

// Fills one IRD record per result column of a prepared query.
SQLRETURN DescribeResult(Statement* stmt) {
  const sql::ParseTree& tree = *stmt->parseTree;
  const int32_t count = engine::ResultColumnCount(tree);
  for (int32_t c = 1; c <= count; ++c) {
    const sql::ParseNode& n = tree.node(engine::ResultColumn(tree, c));
    DescriptorRecord* r = ImplementationRecord(stmt, static_cast<uint16_t>(c));
    if (r == nullptr) return PostError(stmt, resources::ERR_MEMALLOCFAIL);
    r->conciseType = n.sqlType;
    r->precision = static_cast<SQLSMALLINT>(n.precision);
    r->scale = static_cast<SQLSMALLINT>(n.scale < 0 ? 0 : n.scale);
    Sizes(n, r);
    r->nullable = SQL_NULLABLE;
    const bool text = n.valueType == values::TYPE_CHAR;
    const bool number = n.valueType == values::TYPE_NUMERIC ||
                        n.valueType == values::TYPE_INTEGER || n.valueType == values::TYPE_DOUBLE;
    r->isUnsigned = number ? SQL_FALSE : SQL_TRUE;
    r->caseSensitive = text ? SQL_TRUE : SQL_FALSE;
    r->searchable = text ? SQL_PRED_SEARCHABLE : SQL_PRED_BASIC;
    r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
    r->autoUniqueValue = SQL_FALSE;
    r->money = SQL_FALSE;
    CopyName(r->name, sizeof r->name, engine::ResultColumnName(tree, c));
    CopyName(r->label, sizeof r->label, r->name);
    CopyName(r->tableName, sizeof r->tableName, engine::ResultColumnTable(tree, c));
    const auto* column = tree.As<sql::ColumnNode>(engine::ResultColumn(tree, c));
    CopyName(r->baseColumnName, sizeof r->baseColumnName,
             column != nullptr ? tree.String(column->columnName) : "");
    CopyName(r->typeName, sizeof r->typeName, TypeNameOf(n.valueType, n.sqlType));
  }
  return SQL_SUCCESS;
}

// Grows a parameter's value beyond the pool buffer into its own buffer.
bool GrowParameter(void* owner, size_t needed, size_t keep, char** buffer, size_t* capacity) {
  auto* p = static_cast<sql::ParameterNode*>(owner);
  std::unique_ptr<char[]> grown(new (std::nothrow) char[needed]);
  if (grown == nullptr) return false;
  if (keep > 0) std::memcpy(grown.get(), *buffer, keep);
  p->dataBuffer = std::move(grown);
  p->dataCapacity = needed;
  *buffer = p->dataBuffer.get();
  *capacity = needed;
  return true;
}

// The conversions' view of a parameter node: its type and its buffer.
values::ParameterValue ValueOf(sql::ParseTree& tree, sql::ParseNode& node) {
  auto* p = node.As<sql::ParameterNode>();
  values::ParameterValue v{};
  v.valueType = node.valueType;
  v.sqlType = node.sqlType;
  v.precision = node.precision;
  v.scale = node.scale;
  if (p->dataBuffer != nullptr) {
    v.buffer = p->dataBuffer.get();
    v.capacity = p->dataCapacity;
  } else {
    v.buffer = tree.Bytes(p->valueBuffer);
    v.capacity = v.buffer == nullptr ? 0 : sql::ParameterBufferSize(node);
  }
  v.grow = &GrowParameter;
  v.owner = p;
  return v;
}

// Moves what the conversion produced into the node the evaluator reads.
void StoreValue(sql::ParseNode& node, const values::ParameterValue& v) {
  node.isNull = v.isNull ? 1 : 0;
  if (node.valueType == values::TYPE_DATE || node.valueType == values::TYPE_TIME ||
      node.valueType == values::TYPE_TIMESTAMP) {
    std::memcpy(node.value.bytes, v.record, sizeof node.value.bytes);
  } else {
    node.value.number = v.number;
  }
}

const DescriptorRecord* ParameterBinding(Statement* stmt, uint16_t number) {
  const DescriptorRecord* r =
      FindRecord(stmt->applicationParamDescriptor, static_cast<SQLSMALLINT>(number), false);
  if (r == nullptr || r->number != number ||
      (r->dataPtr == nullptr && r->indicatorPtr == nullptr)) {
    return nullptr;
  }
  return r;
}

void WriteParamStatus(Statement* stmt, SQLUSMALLINT status, SQLULEN set = 0) {
  Descriptor* ipd = &stmt->implementationParamDescriptor;
  if (ipd->arrayStatusPtr != nullptr) ipd->arrayStatusPtr[set] = status;
}

// Reads every parameter's bound value into its node, in the table code
// page, before the statement runs. A parameter whose length asks for data
// at execution is marked instead, and needData is set. `warning` keeps the
// first warning of a value: cut (ERR_DATATRUNCATED), or a number cut to its
// column's scale (ERR_FRACTIONTRUNCATED); `cutAt`, when given, the first such
// parameter. `set` is the parameter set (from 0) of an array of them. A
// failure names its parameter as the diagnostic's column.
SQLRETURN ReadParameters(Statement* stmt, MessageId* warning, SQLULEN set = 0,
                         SQLINTEGER* cutAt = nullptr) {
  sql::ParseTree& tree = *stmt->parseTree;
  Descriptor* apd = stmt->applicationParamDescriptor;
  for (sql::NodeIndex index = tree.root().firstParameter; index != sql::kNoNode;) {
    sql::ParseNode& node = tree.node(index);
    auto* p = node.As<sql::ParameterNode>();
    const DescriptorRecord* r = ParameterBinding(stmt, p->paramNumber);
    if (r == nullptr) {
      stmt->dataAtExec.needData = 0;
      stmt->errorColumn = p->paramNumber;
      return PostError(stmt, resources::ERR_PARAMETERMISSING);
    }
    const values::CTarget bound = BoundTarget(apd, r, set);
    // Row-wise sets may pack their lengths at any address.
    SQLLEN length = SQL_NTS;
    SQLLEN indicator = 0;
    if (bound.indicator != nullptr) std::memcpy(&indicator, bound.indicator, sizeof indicator);
    if (bound.indicator != nullptr && indicator == SQL_NULL_DATA) {
      length = SQL_NULL_DATA;
    } else if (bound.octetLength != nullptr) {
      std::memcpy(&length, bound.octetLength, sizeof length);
    }
    if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      p->dataAtExec = 1;
      stmt->dataAtExec.needData = 1;
      stmt->dataAtExec.offset = 0;
      index = p->nextParameter;
      continue;
    }
    p->dataAtExec = 0;
    values::ParameterValue v = ValueOf(tree, node);
    char detail[values::kDetailSize] = {};
    const MessageId rc = values::SetParameterValue(v, nullptr, r->conciseType, bound.data, length,
                                                   ParameterOptions(stmt, detail));
    if (rc == resources::ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED) {
      WriteParamStatus(stmt, SQL_PARAM_SUCCESS_WITH_INFO, set);
      if (cutAt != nullptr && *warning == 0) *cutAt = p->paramNumber;
      if (*warning == 0) *warning = rc;
    } else if (rc != 0) {
      stmt->dataAtExec.needData = 0;
      stmt->errorColumn = p->paramNumber;
      return PostError(stmt, rc, detail[0] != '\0' ? detail : "");
    }
    StoreValue(node, v);
    index = p->nextParameter;
  }
  return SQL_SUCCESS;
}

sql::NodeType RootType(const Statement* stmt) {
  const sql::ParseTree& tree = *stmt->parseTree;
  const sql::NodeIndex s = tree.nodes.empty() ? sql::kNoNode : tree.root().statement;
  return tree.Valid(s) ? tree.node(s).nodeType : sql::NODE_TYPE_NONE;
}

// SQL_DIAG_DYNAMIC_FUNCTION_CODE of a statement by its root.
SQLINTEGER DynamicFunctionCode(sql::NodeType type) {
  switch (type) {
    case sql::NODE_TYPE_SELECT:
      return SQL_DIAG_SELECT_CURSOR;
    case sql::NODE_TYPE_INSERT:
      return SQL_DIAG_INSERT;
    case sql::NODE_TYPE_UPDATE:
      return SQL_DIAG_UPDATE_WHERE;
    case sql::NODE_TYPE_DELETE:
      return SQL_DIAG_DELETE_WHERE;
    case sql::NODE_TYPE_CREATE:
      return SQL_DIAG_CREATE_TABLE;
    case sql::NODE_TYPE_DROP:
      return SQL_DIAG_DROP_TABLE;
    case sql::NODE_TYPE_CREATEINDEX:
      return -1;
    case sql::NODE_TYPE_DROPINDEX:
      return -2;
    default:
      return 0;
  }
}

bool HasCursor(sql::NodeType type) {
  return type == sql::NODE_TYPE_SELECT || type == sql::NODE_TYPE_SP_PRIMARYKEYS ||
         type == sql::NODE_TYPE_SP_COLUMNS || type == sql::NODE_TYPE_SP_TABLES ||
         type == sql::NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER ||
         type == sql::NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID;
}

// The state a new preparation or execution starts from.
void ResetPositions(Statement* stmt) {
  stmt->rowCount = -1;
  ResetRowset(stmt);
}

bool GrowText(void* owner, size_t needed, size_t, char** buffer, size_t* capacity) {
  auto* text = static_cast<std::string*>(owner);
  text->resize(needed);
  *buffer = text->data();
  *capacity = needed;
  return true;
}

// The statement text in the table code page: the application writes it in
// its own character set, and its literals must compare with stored text
// byte for byte. Text that is all ASCII is the same in both and is used as
// it is (`out` stays empty).
SQLRETURN TableText(Statement* stmt, const char* text, size_t size, std::string* out) {
  size_t i = 0;
  while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == size) return SQL_SUCCESS;
  values::ParameterValue v{};
  v.valueType = values::TYPE_CHAR;
  v.sqlType = SQL_VARCHAR;
  v.precision = static_cast<uint32_t>(size);
  v.grow = &GrowText;
  v.owner = out;
  char detail[values::kDetailSize] = {};
  const values::ConvertOptions options = ParameterOptions(stmt, detail);
  MessageId rc =
      values::SetParameterValue(v, nullptr, SQL_C_CHAR, text, static_cast<SQLLEN>(size), options);
  if (rc == 0) rc = values::FinishParameterValue(v, options);
  if (rc != 0) return PostError(stmt, rc, detail);
  out->resize(std::strlen(out->c_str()));
  return SQL_SUCCESS;
}

bool WorkInTransaction(const Connection* dbc) {
  if (storage::ISAMTransactionOpen(dbc->session)) return true;
  for (const Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
    if (s->transactionWork[0] != 0) return true;
  }
  return false;
}

// DROP TABLE: the connection's own statements prepared on the table that
// have no result open let it go (executing one again asks for a new
// prepare); an open result keeps the table, and the DROP is refused.
void ReleaseIdleStatementsOn(Connection* dbc, const Statement* dropping, const char* table) {
  for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
    if (s == dropping || s->parseTree == nullptr || s->resultKind != kResultNone ||
        s->dataAtExec.needData != 0)
      continue;
    const sql::ParseTree& tree = *s->parseTree;
    bool uses = false;
    for (size_t i = 0; i < tree.nodes.size() && !uses; ++i) {
      const auto* node = tree.As<sql::TableNode>(static_cast<sql::NodeIndex>(i));
      const char* name = node != nullptr ? tree.String(node->tableName) : nullptr;
      uses = name != nullptr && strcasecmp(name, table) == 0;
    }
    if (uses) ReleasePreparedStatement(s);
  }
}

// Statements that change data, schema, users or rights: run at once, with
// the rows they changed as the row count, then committed in auto-commit
// mode.
SQLRETURN ExecuteChange(Statement* stmt) {
  Connection* dbc = stmt->connection;
  sql::ParseTree& tree = *stmt->parseTree;
  stmt->rowCount = -1;
  stmt->rowsAffected = 0;
  if (engine::IsSchemaStatement(tree) && SessionSupportsTransactions(dbc) &&
      WorkInTransaction(dbc)) {
    return PostError(stmt, ERR_DDLINTRANSACTION);
  }
  if (RootType(stmt) == sql::NODE_TYPE_DROP) {
    const char* table = tree.String(tree.As<sql::DropNode>(tree.root().statement)->tableName);
    if (table != nullptr) ReleaseIdleStatementsOn(dbc, stmt, table);
  }
  engine::ChangeRun run;
  run.session = dbc->session;
  run.manualCommit = dbc->autocommit == 0 && SessionSupportsTransactions(dbc);
  const sql::NodeIndex statement = tree.root().statement;
  const bool reindex =
      tree.Valid(statement) && tree.node(statement).nodeType == sql::NODE_TYPE_REINDEX;
  if (reindex) std::atomic_ref<int>(stmt->rebuilding).store(1);
  const Status rc = engine::ExecuteChange(tree, run);
  if (reindex) std::atomic_ref<int>(stmt->rebuilding).store(0);
  stmt->dynamicFunctionCode = run.dynamicFunctionCode;
  stmt->rowsAffected = static_cast<SQLLEN>(run.rowsAffected);
  stmt->rowCount = stmt->rowsAffected;
  if (run.workStarted) stmt->transactionWork[0] = 1;
  if (run.workDone) stmt->transactionWork[1] = 1;
  if (!rc.ok() && rc.id() != resources::ERR_DATATRUNCATED &&
      rc.id() != resources::ERR_FRACTIONTRUNCATED) {
    // In auto-commit mode a failed statement leaves no transaction open
    // either: its changes are undone, and DDL may follow.
    if (dbc->autocommit != 0) stmt->transactionWork[0] = stmt->transactionWork[1] = 0;
    return PostError(stmt, rc);
  }
  if (dbc->autocommit != 0 && SessionSupportsTransactions(dbc)) {
    // Each row was kept as it was written; the commit ends what is left of
    // the transaction. The results other statements have open stay open:
    // an application reading one while it changes rows through another
    // would otherwise lose it at every change.
    const MessageId committed = storage::ISAMCommitTxn(dbc->session).id();
    if (committed != 0) return PostError(stmt, committed);
    for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
      s->transactionWork[0] = 0;
      s->transactionWork[1] = 0;
    }
  }
  return rc.ok() ? SQL_SUCCESS : PostError(stmt, rc);
}

SQLRETURN PrepareText(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  Connection* dbc = stmt->connection;
  if (stmt->resultKind != kResultNone || stmt->dataAtExec.needData != 0) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  if (dbc->session == nullptr) return PostError(stmt, ERR_FUNCTIONSEQUENCE);
  // A missing text reads as an empty statement, which the parser refuses.
  if (text == nullptr) text = reinterpret_cast<const SQLCHAR*>("");
  ReleasePreparedStatement(stmt);
  ResetDataAtExecution(stmt);
  ResetPositions(stmt);
  Descriptor* ird = &stmt->implementationRowDescriptor;
  if (ird->rowsProcessedPtr != nullptr) *ird->rowsProcessedPtr = static_cast<SQLULEN>(-1);
  const size_t size = length == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(text))
                                        : static_cast<size_t>(length < 0 ? 0 : length);
  sql::StatementOptions options;
  options.readOnlyQueries = stmt->concurrency == SQL_CONCUR_READ_ONLY;
  options.odbc3 = !IsOdbc2(dbc->environment);
  // An index order may stand in for ORDER BY only on a forward-only cursor
  // that reads its rows as they come (not one that may change them).
  options.forwardOnly =
      stmt->cursorType == SQL_CURSOR_FORWARD_ONLY && stmt->concurrency == SQL_CONCUR_READ_ONLY;
  std::string converted;
  const SQLRETURN charset = TableText(stmt, reinterpret_cast<const char*>(text), size, &converted);
  if (!SQL_SUCCEEDED(charset)) return charset;
  const char* statementText =
      converted.empty() ? reinterpret_cast<const char*>(text) : converted.c_str();
  const size_t statementSize = converted.empty() ? size : converted.size();
  std::unique_ptr<sql::ParseTree> tree;
  const Status prepared =
      sql::PrepareStatement(dbc->session, statementText, statementSize, options, &tree);
  if (!prepared.ok()) return PostError(stmt, prepared);
  stmt->parseTree = tree.release();
  const sql::NodeType type = RootType(stmt);
  stmt->dynamicFunctionCode = DynamicFunctionCode(type);
  if (HasCursor(type) && stmt->cursorName[0] == '\0') GenerateCursorName(stmt);
  if (IsCatalogStatement(stmt)) return DescribeCatalogResult(stmt, CatalogKindOf(stmt));
  return DescribeResult(stmt);
}

// Starts what the statement does. A query opens its result; what cannot run
// yet is refused with its own message.
SQLRETURN RunStatement(Statement* stmt) {
  if (IsCatalogStatement(stmt)) return ExecuteCatalogStatement(stmt);
  sql::ParseTree& tree = *stmt->parseTree;
  const bool change = engine::IsChangeStatement(tree);
  if (const char* feature =
          change ? engine::UnsupportedChange(tree) : engine::UnsupportedFeature(tree)) {
    return PostError(stmt, ERR_NOTYETSUPPORTED, feature);
  }
  if (change) return ExecuteChange(stmt);
  engine::Execution* run = nullptr;
  engine::QueryOptions query;
  query.scrollable = stmt->cursorType != SQL_CURSOR_FORWARD_ONLY;
  // A cursor that may change its rows keeps them as record numbers, even
  // when it moves forward only, and remembers each row as it read it.
  if (stmt->concurrency != SQL_CONCUR_READ_ONLY) {
    // (An index order stands in for the sort: the rows are read as they come.)
    const sql::QueryPlan* plan = tree.plan.Of(engine::QueryOf(tree));
    query.keepRowImages = plan != nullptr && !plan->sort.byIndex;
    query.scrollable = query.scrollable || query.keepRowImages;
  }
  query.caseSensitive = storage::ISAMCaseSensitive(stmt->connection->session) != 0;
  query.maxRows = stmt->maxRows;
  query.stop = &stmt->query.stop;
  std::atomic_ref<int>(stmt->query.stop.cancelled).store(0);
  stmt->query.stop.deadlineMs =
      stmt->queryTimeout == 0 ? 0 : engine::MonotonicMs() + int64_t(stmt->queryTimeout) * 1000;
  std::atomic_ref<int>(stmt->query.running).store(1);
  const Status started = engine::StartQuery(tree, stmt->connection->session, query, &run);
  std::atomic_ref<int>(stmt->query.running).store(0);
  // The timeout bounds the execution; moving through the result later is
  // stopped only by SQLCancel.
  stmt->query.stop.deadlineMs = 0;
  if (!started.ok()) return PostError(stmt, started);
  stmt->query.execution = run;
  stmt->resultKind = kResultStatement;
  // A materialised result knows its rows; a streaming one does not (-1).
  stmt->rowCount = static_cast<SQLLEN>(engine::ResultRowCount(run));
  stmt->rowset.currentRow = 0;
  ResetGetData(stmt);
  return SQL_SUCCESS;
}

// The answer of an execution that ran: a remembered truncation becomes the
// warning; ODBC 3 applications get SQL_NO_DATA from a searched UPDATE or
// DELETE that changed nothing.
SQLRETURN ExecutionResult(Statement* stmt, SQLRETURN ran, MessageId warning) {
  if (!SQL_SUCCEEDED(ran)) return ran;
  if (warning != 0 && stmt->errorId == 0) PostError(stmt, warning);
  if (!IsOdbc2(stmt->connection->environment) &&
      (stmt->dynamicFunctionCode == SQL_DIAG_DELETE_WHERE ||
       stmt->dynamicFunctionCode == SQL_DIAG_UPDATE_WHERE) &&
      stmt->rowsAffected == 0) {
    return SQL_NO_DATA;
  }
  return stmt->errorId == 0 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

// An INSERT, UPDATE or DELETE run once for each set of an array of
// parameters: sets the application marked SQL_PARAM_IGNORE are skipped, a
// set that fails gets SQL_PARAM_ERROR and the others go on; each set
// commits on its own in auto-commit mode. The row count is the sum over the
// sets; every set that failed or warned gets its diagnostic record, in the
// order of the sets, with the set's number as its row number (and the
// parameter as its column when a parameter's value was at fault).
// The sets of an INSERT .. VALUES, which the engine runs in one loop over
// the statement set up once: each set's values read into the tree, its end
// noted as ExecuteParameterSets notes it.
class InsertSetsRun final : public engine::InsertSets {
 public:
  explicit InsertSetsRun(Statement* stmt) : stmt_(stmt) {}

  bool Load(size_t set) override {
    Descriptor* apd = stmt_->applicationParamDescriptor;
    if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[set] == SQL_PARAM_IGNORE) {
      WriteParamStatus(stmt_, SQL_PARAM_UNUSED, set);
      return false;
    }
    ++ran;
    Descriptor* ipd = &stmt_->implementationParamDescriptor;
    if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = set + 1;
    ClearDiagnostic(stmt_);
    WriteParamStatus(stmt_, SQL_PARAM_SUCCESS, set);
    warning_ = 0;
    cutAt_ = 0;
    SQLRETURN rc = SQL_SUCCESS;
    if (stmt_->parseTree->root().firstParameter != sql::kNoNode)
      rc = ReadParameters(stmt_, &warning_, set, &cutAt_);
    if (SQL_SUCCEEDED(rc) && stmt_->dataAtExec.needData != 0) {
      // Data at execution is sent for a single set only.
      ResetDataAtExecution(stmt_);
      rc = PostError(stmt_, resources::ERR_NOTIMPLEMENTED);
    }
    if (SQL_SUCCEEDED(rc)) return true;
    Failed(set);
    return false;
  }

  void Done(size_t set, const Status& status, int64_t rows) override {
    const MessageId id = status.id();
    if (id != 0 && id != resources::ERR_DATATRUNCATED && id != resources::ERR_FRACTIONTRUNCATED) {
      PostError(stmt_, status);
      Failed(set);
      return;
    }
    total += static_cast<SQLLEN>(rows);
    if (id != 0) {
      PostError(stmt_, status);
    } else if (warning_ != 0) {
      PostError(stmt_, warning_);
      stmt_->errorColumn = cutAt_;
    }
    if (stmt_->errorId != 0) {
      WriteParamStatus(stmt_, SQL_PARAM_SUCCESS_WITH_INFO, set);
      Note(set);
    }
  }

  SQLLEN total = 0;
  SQLULEN ran = 0;
  SQLULEN failed = 0;
  std::vector<DiagnosticRecord> records;

 private:
  void Failed(size_t set) {
    ++failed;
    WriteParamStatus(stmt_, SQL_PARAM_ERROR, set);
    Note(set);
  }
  void Note(size_t set) {
    records.push_back(FirstDiagnostic(stmt_));
    records.back().row = static_cast<SQLLEN>(set + 1);
  }

  Statement* stmt_;
  MessageId warning_ = 0;  // a parameter's value cut (ReadParameters)
  SQLINTEGER cutAt_ = 0;
};

// The end of a run of parameter sets: the row count, every set's record,
// and the answer.
SQLRETURN EndParameterSets(Statement* stmt, SQLLEN total, SQLULEN ran, SQLULEN failed,
                           std::vector<DiagnosticRecord>&& records, sql::NodeType type) {
  stmt->rowsAffected = total;
  stmt->rowCount = total;
  ClearDiagnostic(stmt);
  const bool warned = !records.empty();
  SetDiagnostics(stmt, std::move(records));
  if (ran > 0 && failed == ran) return SQL_ERROR;
  if (warned) return SQL_SUCCESS_WITH_INFO;
  if (!IsOdbc2(stmt->connection->environment) && type != sql::NODE_TYPE_INSERT && total == 0) {
    return SQL_NO_DATA;
  }
  return SQL_SUCCESS;
}

// INSERT .. VALUES over the sets in one run of the engine; in auto-commit
// mode each set committed on its own, in manual-commit mode all are in the
// connection's transaction.
SQLRETURN ExecuteInsertSets(Statement* stmt, SQLULEN sets) {
  Connection* dbc = stmt->connection;
  engine::ChangeRun run;
  run.session = dbc->session;
  run.manualCommit = dbc->autocommit == 0 && SessionSupportsTransactions(dbc);
  InsertSetsRun source(stmt);
  const Status rc = engine::ExecuteInsertSets(*stmt->parseTree, run, sets, source);
  if (!rc.ok()) return PostError(stmt, rc);
  if (run.workStarted) stmt->transactionWork[0] = 1;
  if (run.workDone) stmt->transactionWork[1] = 1;
  if (dbc->autocommit != 0 && SessionSupportsTransactions(dbc)) {
    // Each set committed as it ended; nothing of them is left open.
    for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
      s->transactionWork[0] = 0;
      s->transactionWork[1] = 0;
    }
  }
  return EndParameterSets(stmt, source.total, source.ran, source.failed, std::move(source.records),
                          sql::NODE_TYPE_INSERT);
}

SQLRETURN ExecuteParameterSets(Statement* stmt, SQLULEN sets) {
  sql::ParseTree& tree = *stmt->parseTree;
  Descriptor* apd = stmt->applicationParamDescriptor;
  Descriptor* ipd = &stmt->implementationParamDescriptor;
  const sql::NodeType type = RootType(stmt);
  stmt->dynamicFunctionCode = DynamicFunctionCode(type);
  if (type != sql::NODE_TYPE_INSERT && type != sql::NODE_TYPE_UPDATE &&
      type != sql::NODE_TYPE_DELETE) {
    return PostError(stmt, resources::ERR_NOTIMPLEMENTED);
  }
  ResetDataAtExecution(stmt);
  if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = 0;
  if (engine::IsInsertValues(tree)) return ExecuteInsertSets(stmt, sets);
  SQLLEN total = 0;
  SQLULEN ran = 0;
  SQLULEN failed = 0;
  std::vector<DiagnosticRecord> records;
  for (SQLULEN set = 0; set < sets; ++set) {
    if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[set] == SQL_PARAM_IGNORE) {
      WriteParamStatus(stmt, SQL_PARAM_UNUSED, set);
      continue;
    }
    ++ran;
    if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = set + 1;
    ClearDiagnostic(stmt);
    WriteParamStatus(stmt, SQL_PARAM_SUCCESS, set);
    MessageId warning = 0;
    SQLINTEGER cutAt = 0;
    SQLRETURN rc = SQL_SUCCESS;
    if (tree.root().firstParameter != sql::kNoNode)
      rc = ReadParameters(stmt, &warning, set, &cutAt);
    const auto row = static_cast<SQLLEN>(set + 1);
    if (SQL_SUCCEEDED(rc) && stmt->dataAtExec.needData != 0) {
      // Data at execution is sent for a single set only.
      ResetDataAtExecution(stmt);
      rc = PostError(stmt, resources::ERR_NOTIMPLEMENTED);
    }
    if (SQL_SUCCEEDED(rc)) rc = RunStatement(stmt);
    if (SQL_SUCCEEDED(rc)) {
      total += stmt->rowsAffected;
      if (warning != 0 && stmt->errorId == 0) {
        PostError(stmt, warning);
        stmt->errorColumn = cutAt;
      }
      if (stmt->errorId != 0) {
        WriteParamStatus(stmt, SQL_PARAM_SUCCESS_WITH_INFO, set);
        records.push_back(FirstDiagnostic(stmt));
        records.back().row = row;
      }
      continue;
    }
    ++failed;
    WriteParamStatus(stmt, SQL_PARAM_ERROR, set);
    records.push_back(FirstDiagnostic(stmt));
    records.back().row = row;
  }
  return EndParameterSets(stmt, total, ran, failed, std::move(records), type);
}

SQLRETURN ExecuteTree(Statement* stmt) {
  if (stmt->parseTree == nullptr || stmt->resultKind != kResultNone ||
      stmt->dataAtExec.needData != 0) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  ResetPositions(stmt);
  Descriptor* apd = stmt->applicationParamDescriptor;
  Descriptor* ipd = &stmt->implementationParamDescriptor;
  if (const SQLULEN sets = RowArraySize(apd); sets > 1) return ExecuteParameterSets(stmt, sets);
  // A parameter set the application marked to be skipped runs nothing.
  if (apd->arrayStatusPtr != nullptr && apd->arrayStatusPtr[0] != SQL_PARAM_PROCEED &&
      apd->arrayStatusPtr[0] != 4 && apd->arrayStatusPtr[0] != 6) {
    stmt->dynamicFunctionCode = DynamicFunctionCode(RootType(stmt));
    if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = 1;
    WriteParamStatus(stmt, SQL_PARAM_UNUSED);
    return SQL_SUCCESS;
  }
  ResetDataAtExecution(stmt);
  if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = 1;
  WriteParamStatus(stmt, SQL_PARAM_SUCCESS);
  MessageId warning = 0;
  if (stmt->parseTree->root().firstParameter != sql::kNoNode) {
    const SQLRETURN read = ReadParameters(stmt, &warning);
    if (!SQL_SUCCEEDED(read)) return read;
    if (stmt->dataAtExec.needData != 0) {
      stmt->dataAtExec.truncatedParameter = warning == resources::ERR_FRACTIONTRUNCATED ? 2
                                            : warning != 0                              ? 1
                                                                                        : 0;
      return SQL_NEED_DATA;
    }
  }
  return ExecutionResult(stmt, RunStatement(stmt), warning);
}

// Whether another statement of the connection carries `name` (any case).
bool CursorNameInUse(const Statement* stmt, const char* name) {
  for (const Statement* other = stmt->connection->firstStatement; other != nullptr;
       other = other->nextStatement) {
    if (other != stmt && strcasecmp(other->cursorName, name) == 0) return true;
  }
  return false;
}

}  // namespace

values::ConvertOptions ParameterOptions(const Statement* stmt, char* detail) {
  values::ConvertOptions options;
  options.codec = ConnectionCodec(stmt->connection);
  options.odbc2 = IsOdbc2(stmt->connection->environment);
  options.detail = detail;
  return options;
}

void GenerateCursorName(Statement* stmt) {
  static std::atomic<uint32_t> counter{0};
  char name[sizeof stmt->cursorName];
  for (;;) {
    std::snprintf(name, sizeof name, "SQL_CUR_%05u", counter.fetch_add(1) % 100000);
    if (!CursorNameInUse(stmt, name)) break;
  }
  std::memcpy(stmt->cursorName, name, sizeof name);
}

SQLRETURN Prepare(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  const SQLRETURN rc = PrepareText(stmt, text, length);
  stmt->prepared = SQL_SUCCEEDED(rc) ? 1 : 0;
  return rc;
}

SQLRETURN Execute(Statement* stmt) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  return ExecuteTree(stmt);
}

SQLRETURN ExecDirect(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  SQLRETURN rc = PrepareText(stmt, text, length);
  stmt->prepared = 0;
  if (!SQL_SUCCEEDED(rc)) return rc;
  rc = ExecuteTree(stmt);
  if (SQL_SUCCEEDED(rc) || rc == SQL_NEED_DATA || rc == SQL_NO_DATA) {
    // A statement run directly is not kept for SQLExecute: it lives as long
    // as its result, or until its data at execution has come.
    if (stmt->resultKind == kResultNone && rc != SQL_NEED_DATA) {
      ReleasePreparedStatement(stmt);
      ResetDataAtExecution(stmt);
    }
    return rc;
  }
  ReleasePreparedStatement(stmt);
  ResetDataAtExecution(stmt);
  stmt->rowsAffected = 0;
  ResetPositions(stmt);
  Descriptor* ird = &stmt->implementationRowDescriptor;
  if (ird->rowsProcessedPtr != nullptr) *ird->rowsProcessedPtr = static_cast<SQLULEN>(-1);
  Descriptor* ipd = &stmt->implementationParamDescriptor;
  if (ipd->rowsProcessedPtr != nullptr) *ipd->rowsProcessedPtr = static_cast<SQLULEN>(-1);
  return rc;
}

SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count) {
  ClearDiagnostic(stmt);
  if (stmt->parseTree == nullptr) return PostError(stmt, ERR_CURSORSTATE);
  SQLSMALLINT n = 0;
  const sql::ParseTree& tree = *stmt->parseTree;
  for (sql::NodeIndex p = tree.root().firstParameter; p != sql::kNoNode;
       p = tree.As<sql::ParameterNode>(p)->nextParameter) {
    ++n;
  }
  if (count != nullptr) *count = n;
  return SQL_SUCCESS;
}

SQLRETURN DescribeParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size,
                        SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  ClearDiagnostic(stmt);
  if (stmt->parseTree == nullptr) return PostError(stmt, ERR_CURSORSTATE);
  const sql::ParseTree& tree = *stmt->parseTree;
  for (sql::NodeIndex p = tree.root().firstParameter; p != sql::kNoNode && number > 0;
       p = tree.As<sql::ParameterNode>(p)->nextParameter) {
    if (tree.As<sql::ParameterNode>(p)->paramNumber != number) continue;
    const sql::ParseNode& n = tree.node(p);
    if (sqlType != nullptr) *sqlType = n.sqlType;
    if (size != nullptr) *size = n.precision;
    if (digits != nullptr) *digits = static_cast<SQLSMALLINT>(n.scale < 0 ? 0 : n.scale);
    if (nullable != nullptr) *nullable = SQL_NULLABLE_UNKNOWN;
    return SQL_SUCCESS;
  }
  return PostError(stmt, ERR_PARAMETERNUMBER);
}

SQLRETURN ParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed) {
  ClearDiagnostic(stmt);
  stmt->implementationParamDescriptor.rowsProcessedPtr = processed;
  if (rows == 0) return PostError(stmt, resources::ERR_ATTRIBUTEVALUE);
  if (rows <= kMaxRowArraySize) {
    stmt->applicationParamDescriptor->arraySize = rows;
    return SQL_SUCCESS;
  }
  if (Tracing() && InfoTracing()) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "    SQLParamOptions - crow: Incorrectly set to %ld. Can be set to 1 to %ld",
                  static_cast<long>(rows), static_cast<long>(kMaxRowArraySize));
    TraceText(line, 0);
  }
  stmt->applicationParamDescriptor->arraySize = kMaxRowArraySize;
  return PostError(stmt, ERR_OPTIONCHANGED);
}

SQLRETURN ParamData(Statement* stmt, SQLPOINTER* token) {
  if (stmt->rowset.setPosOperation != kNoSetPosOperation) return PositionedParamData(stmt, token);
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (stmt->dataAtExec.needData == 0 || stmt->dataAtExec.offset == -1 ||
      stmt->parseTree == nullptr) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  sql::ParseTree& tree = *stmt->parseTree;
  char detail[values::kDetailSize] = {};
  // The parameter whose pieces have all come: a character still cut ends it.
  if (stmt->dataAtExec.parameter >= 0) {
    sql::ParseNode& node = tree.node(stmt->dataAtExec.parameter);
    values::ParameterValue v = ValueOf(tree, node);
    std::memcpy(v.pending, stmt->dataAtExec.pending, sizeof v.pending);
    v.pendingLength = stmt->dataAtExec.pendingLength;
    const MessageId rc = values::FinishParameterValue(v, ParameterOptions(stmt, detail));
    stmt->dataAtExec.pendingLength = 0;
    if (rc != 0) {
      ResetDataAtExecution(stmt);
      return PostError(stmt, rc, detail);
    }
  }
  sql::NodeIndex next = stmt->dataAtExec.parameter >= 0
                            ? tree.As<sql::ParameterNode>(stmt->dataAtExec.parameter)->nextParameter
                            : tree.root().firstParameter;
  while (next != sql::kNoNode && tree.As<sql::ParameterNode>(next)->dataAtExec == 0) {
    next = tree.As<sql::ParameterNode>(next)->nextParameter;
  }
  if (next != sql::kNoNode) {
    const DescriptorRecord* r =
        ParameterBinding(stmt, tree.As<sql::ParameterNode>(next)->paramNumber);
    if (r == nullptr) return PostError(stmt, resources::ERR_INTERNAL);
    stmt->dataAtExec.parameter = next;
    stmt->dataAtExec.offset = -1;
    stmt->dataAtExec.pendingLength = 0;
    // A parameter sent without a piece is NULL.
    tree.node(next).isNull = 1;
    if (token != nullptr) *token = r->dataPtr;
    return SQL_NEED_DATA;
  }
  const MessageId warning =
      stmt->dataAtExec.truncatedParameter == 2   ? resources::ERR_FRACTIONTRUNCATED
      : stmt->dataAtExec.truncatedParameter != 0 ? resources::ERR_DATATRUNCATED
                                                 : 0;
  ResetDataAtExecution(stmt);
  const SQLRETURN rc = ExecutionResult(stmt, RunStatement(stmt), warning);
  if (stmt->resultKind == kResultNone && stmt->prepared == 0) ReleasePreparedStatement(stmt);
  return rc;
}

SQLRETURN PutData(Statement* stmt, SQLPOINTER data, SQLLEN length) {
  if (stmt->rowset.setPosOperation != kNoSetPosOperation) {
    return PositionedPutData(stmt, data, length);
  }
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (stmt->dataAtExec.needData == 0 || stmt->dataAtExec.parameter < 0 ||
      stmt->parseTree == nullptr) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  sql::ParseTree& tree = *stmt->parseTree;
  sql::ParseNode& node = tree.node(stmt->dataAtExec.parameter);
  const DescriptorRecord* r = ParameterBinding(stmt, node.As<sql::ParameterNode>()->paramNumber);
  if (r == nullptr) return PostError(stmt, resources::ERR_INTERNAL);
  if (stmt->dataAtExec.offset == -1) stmt->dataAtExec.offset = 0;
  values::ParameterValue v = ValueOf(tree, node);
  std::memcpy(v.pending, stmt->dataAtExec.pending, sizeof v.pending);
  v.pendingLength = stmt->dataAtExec.pendingLength;
  SQLLEN offset = stmt->dataAtExec.offset;
  char detail[values::kDetailSize] = {};
  const MessageId rc = values::SetParameterValue(v, &offset, r->conciseType, data, length,
                                                 ParameterOptions(stmt, detail));
  if (rc != 0 && rc != resources::ERR_DATATRUNCATED && rc != resources::ERR_FRACTIONTRUNCATED) {
    ResetDataAtExecution(stmt);
    return PostError(stmt, rc, detail);
  }
  StoreValue(node, v);
  std::memcpy(stmt->dataAtExec.pending, v.pending, sizeof v.pending);
  stmt->dataAtExec.pendingLength = v.pendingLength;
  stmt->dataAtExec.offset = static_cast<int32_t>(offset);
  if (rc == resources::ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED) {
    WriteParamStatus(stmt, SQL_PARAM_SUCCESS_WITH_INFO);
    return PostError(stmt, rc);
  }
  return SQL_SUCCESS;
}

SQLRETURN Cancel(Statement* stmt) {
  // Called from another thread while the statement rebuilds indexes: the
  // rebuild stops at its next step and leaves the old indexes; nothing else
  // of the statement is touched while it runs.
  if (std::atomic_ref<int>(stmt->rebuilding).load() != 0) {
    storage::ISAMCancelReindex();
    return SQL_SUCCESS;
  }
  // The same while a query runs or fetches: it stops at its next row or
  // sort run with HY008, giving back its result files.
  if (std::atomic_ref<int>(stmt->query.running).load() != 0) {
    std::atomic_ref<int>(stmt->query.stop.cancelled).store(1);
    return SQL_SUCCESS;
  }
  ClearDiagnostic(stmt);
  if (stmt->dataAtExec.needData == 0) return SQL_SUCCESS;
  if (stmt->rowset.setPosOperation != kNoSetPosOperation) {
    ResetDataAtExecution(stmt);
    stmt->rowset.setPosOperation = kNoSetPosOperation;
    return SQL_SUCCESS;
  }
  return FreeStmt(stmt, SQL_CLOSE);
}

SQLRETURN SetCursorName(Statement* stmt, const SQLCHAR* name, SQLSMALLINT length) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  const size_t n = name == nullptr     ? 0
                   : length == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(name))
                   : length < 0        ? 0
                                       : static_cast<size_t>(length);
  if (n < 1 || n > 18) return PostError(stmt, resources::ERR_INVALIDCURSORNAME);
  char wanted[sizeof stmt->cursorName] = {};
  std::memcpy(wanted, name, n);
  if (CursorNameInUse(stmt, wanted)) return PostError(stmt, resources::ERR_CURSORNAMEINUSE);
  std::memcpy(stmt->cursorName, wanted, sizeof wanted);
  return SQL_SUCCESS;
}

SQLRETURN GetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT bufferLength,
                        SQLSMALLINT* length) {
  ClearDiagnostic(stmt);
  if (stmt->cursorName[0] == '\0') GenerateCursorName(stmt);
  if (ReturnString(name, bufferLength, length, stmt->cursorName) != 0) {
    return PostError(stmt, resources::ERR_DATATRUNCATED);
  }
  return SQL_SUCCESS;
}

SQLRETURN NativeSql(Connection* dbc, const SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                    SQLINTEGER outMax, SQLINTEGER* outLength) {
  ClearDiagnostic(dbc);
  if (dbc->session == nullptr) return PostError(dbc, ERR_FUNCTIONSEQUENCE);
  const char* text = in == nullptr ? "" : reinterpret_cast<const char*>(in);
  const size_t size = inLength == SQL_NTS ? std::strlen(text)
                      : inLength < 0      ? 0
                                          : static_cast<size_t>(inLength);
  // Parsed only to find what is wrong with it; the text goes back unchanged.
  std::unique_ptr<sql::ParseTree> tree;
  const Status parsed = sql::ParseStatement(dbc->session, text, size, &tree);
  if (!parsed.ok()) return PostError(dbc, parsed);
  sql::FreeParseTree(tree);
  if (outLength != nullptr) *outLength = static_cast<SQLINTEGER>(size);
  if (out == nullptr) return SQL_SUCCESS;
  if (static_cast<size_t>(outMax < 0 ? 0 : outMax) > size) {
    std::memcpy(out, text, size);
    out[size] = '\0';
    return SQL_SUCCESS;
  }
  if (outMax >= 1) {
    std::memcpy(out, text, static_cast<size_t>(outMax - 1));
    out[outMax - 1] = '\0';
  }
  return PostError(dbc, resources::ERR_DATATRUNCATED);
}

SQLRETURN Transact(Environment* env, Connection* dbc, SQLUSMALLINT completionType) {
  if (dbc != nullptr) {
    ClearDiagnostic(dbc);
    return TransactConnection(dbc, completionType);
  }
  if (env == nullptr) return SQL_INVALID_HANDLE;
  ClearDiagnostic(env);
  for (Connection* c = env->firstConnection; c != nullptr; c = c->nextConnection) {
    ClearDiagnostic(c);
    const SQLRETURN rc = TransactConnection(c, completionType);
    if (!SQL_SUCCEEDED(rc)) {
      CopyDiagnostic(env, c);
      return SQL_ERROR;
    }
  }
  return SQL_SUCCESS;
}

}  // namespace odbc

using odbc::HandleAs;
using odbc::Statement;

DF_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Prepare(stmt, text, length) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT hstmt) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Execute(stmt) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER length) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ExecDirect(stmt, text, length) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* count) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::NumParams(stmt, count) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT number,
                                             SQLSMALLINT* sqlType, SQLULEN* size,
                                             SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::DescribeParam(stmt, number, sqlType, size, digits, nullable)
                : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN rows, SQLULEN* processed) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ParamOptions(stmt, rows, processed) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT hstmt, SQLPOINTER* token) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ParamData(stmt, token) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT hstmt, SQLPOINTER data, SQLLEN length) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::PutData(stmt, data, length) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT hstmt) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Cancel(stmt) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT hstmt, SQLCHAR* name, SQLSMALLINT length) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SetCursorName(stmt, name, length) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT hstmt, SQLCHAR* name,
                                             SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::GetCursorName(stmt, name, bufferLength, length) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* in, SQLINTEGER inLength,
                                         SQLCHAR* out, SQLINTEGER outMax, SQLINTEGER* outLength) {
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    odbc::Connection* dbc = HandleAs<odbc::Connection>(hdbc);
    return dbc ? odbc::NativeSql(dbc, in, inLength, out, outMax, outLength) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT completionType) {
  return odbc::Guarded(hdbc != nullptr ? hdbc : henv, [&]() -> SQLRETURN {
    odbc::Connection* dbc = HandleAs<odbc::Connection>(hdbc);
    odbc::Environment* env = HandleAs<odbc::Environment>(henv);
    if (hdbc != nullptr && dbc == nullptr) return SQL_INVALID_HANDLE;
    return odbc::Transact(env, dbc, completionType);
  });
}

DF_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle,
                                       SQLSMALLINT completionType) {
  return odbc::GuardedAnyKind(handle, [&]() -> SQLRETURN {
    const auto type = static_cast<SQLUSMALLINT>(completionType);
    switch (handleType) {
      case SQL_HANDLE_ENV: {
        odbc::Environment* env = HandleAs<odbc::Environment>(handle);
        return env ? odbc::Transact(env, nullptr, type) : SQL_INVALID_HANDLE;
      }
      case SQL_HANDLE_DBC: {
        odbc::Connection* dbc = HandleAs<odbc::Connection>(handle);
        return dbc ? odbc::Transact(nullptr, dbc, type) : SQL_INVALID_HANDLE;
      }
      case SQL_HANDLE_STMT:
      case SQL_HANDLE_DESC:
        // "Invalid attribute identifier."
        return odbc::PostOnHandle(handle, resources::ERR_ATTRIBUTEIDENTIFIER);
      default:
        return SQL_ERROR;
    }
  });
}
