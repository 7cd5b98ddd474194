// Changes through the cursor of an open query: SQLSetPos (position,
// refresh, update, delete, add) and SQLBulkOperations (add, and update,
// delete and fetch by bookmark). The new values come from the bound
// columns, row by row of the rowset, or later through SQLParamData and
// SQLPutData for columns bound for data at execution; the engine writes
// each row as a change of its own (engine::ApplyPositionedChange).
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/engine.h"
#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"
#include "odbc/statement.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "trace/trace.h"
#include "values/values.h"

namespace odbc {

using resources::ERR_ADDEDROW;
using resources::ERR_ATTRIBUTEIDENTIFIER;
using resources::ERR_BOOKMARKVALUE;
using resources::ERR_CURSORPOSITION;
using resources::ERR_CURSORSTATE;
using resources::ERR_DATATRUNCATED;
using resources::ERR_NOTCAPABLE;
using resources::ERR_NOTSUPPORTED;
using resources::ERR_READONLYCURSOR;
using resources::ERR_ROWVALUE;
using resources::ISAM_EOF;

// The values of one pending change: a holder per bound column of every row
// it writes, and where SQLPutData stands.
struct PositionedWork {
  struct Holder {
    SQLULEN slot = 0;     // the rowset row (from 0)
    uint16_t column = 0;  // the result column and ARD record
    sql::NodeIndex target = sql::kNoNode;
    values::ParameterValue value{};
    std::unique_ptr<char[]> buffer;
    bool atExecution = false;
  };
  // What is applied once the values are in.
  enum class Kind : uint8_t { kSetPosUpdate, kSetPosAdd, kBulkAdd, kBulkUpdate } kind{};
  std::vector<SQLULEN> slots;   // the rows to change, in order
  std::vector<int64_t> rows;    // update: their result rows
  std::vector<uint8_t> warned;  // per slot: a value was cut
  std::vector<std::unique_ptr<Holder>> holders;
  size_t sending = static_cast<size_t>(-1);  // the holder SQLPutData fills
  SQLLEN offset = -1;                        // bytes of it so far; -1 before the first piece
};

void FreePositionedWork(PositionedWork* work) { delete work; }

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr int32_t kAddedRowBookmark = -3;

bool GrowHolder(void* owner, size_t needed, size_t keep, char** buffer, size_t* capacity) {
  auto* h = static_cast<PositionedWork::Holder*>(owner);
  std::unique_ptr<char[]> grown(new (std::nothrow) char[needed]);
  if (grown == nullptr) return false;
  if (keep > 0) std::memcpy(grown.get(), *buffer, keep);
  h->buffer = std::move(grown);
  *buffer = h->buffer.get();
  *capacity = needed;
  return true;
}

engine::Execution* Run(Statement* stmt) { return stmt->query.execution; }

// The rows of the rowset the cursor stands on (1 before a block fetch).
SQLULEN RowsetRows(const Statement* stmt) { return stmt->rowset.rows > 1 ? stmt->rowset.rows : 1; }

// The result row (from 1) of rowset row `slot` (from 0).
int64_t ResultRowOf(const Statement* stmt, SQLULEN slot) {
  if (stmt->rowset.rows > 1 && stmt->rowset.firstRow > 0) {
    return stmt->rowset.firstRow + static_cast<int64_t>(slot);
  }
  return stmt->rowset.currentRow;
}

// The rows an add or a bulk operation takes from the bound buffers.
SQLULEN BufferRows(const Statement* stmt) {
  const SQLULEN size = RowArraySize(stmt->applicationRowDescriptor);
  return size < 1 ? 1 : size;
}

bool HasKeyset(const Statement* stmt) { return stmt->cursorType == SQL_CURSOR_KEYSET_DRIVEN; }

bool ReadOnlyCursor(const Statement* stmt) {
  return stmt->concurrency == SQL_CONCUR_READ_ONLY ||
         (stmt->connection->session != nullptr && stmt->connection->session->readOnly);
}

// The row of the bound buffers the application asked to leave alone
// (SQL_DESC_ARRAY_STATUS_PTR of the ARD).
bool Ignored(const Statement* stmt, SQLULEN slot) {
  const SQLUSMALLINT* operations = stmt->applicationRowDescriptor->arrayStatusPtr;
  return operations != nullptr && operations[slot] == SQL_ROW_IGNORE;
}

// The row's status in the IRD's status array and SQLExtendedFetch's.
void WriteStatus(Statement* stmt, SQLULEN slot, SQLUSMALLINT status) {
  if (SQLUSMALLINT* a = stmt->implementationRowDescriptor.arrayStatusPtr) a[slot] = status;
  if (stmt->rowset.rowStatus != nullptr) stmt->rowset.rowStatus[slot] = status;
}

void WriteRowsProcessed(Statement* stmt, SQLULEN rows) {
  if (SQLULEN* p = stmt->implementationRowDescriptor.rowsProcessedPtr) *p = rows;
}

// The length or indicator of a bound column's value in rowset row `slot`:
// SQL_NULL_DATA, SQL_COLUMN_IGNORE, a data-at-execution mark, a length, or
// SQL_NTS.
SQLLEN BoundLength(const values::CTarget& bound) {
  SQLLEN indicator = SQL_NTS;
  if (bound.indicator != nullptr) std::memcpy(&indicator, bound.indicator, sizeof indicator);
  if (bound.indicator != nullptr &&
      (indicator == SQL_NULL_DATA || indicator == SQL_COLUMN_IGNORE ||
       indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET)) {
    return indicator;
  }
  SQLLEN length = SQL_NTS;
  if (bound.octetLength != nullptr) std::memcpy(&length, bound.octetLength, sizeof length);
  return length;
}

bool AtExecution(SQLLEN length) {
  return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// The value types a column's holder takes.
bool HoldableType(values::ValueType type) {
  switch (type) {
    case values::TYPE_CHAR:
    case values::TYPE_BINARY:
    case values::TYPE_NUMERIC:
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
    case values::TYPE_DATE:
    case values::TYPE_TIME:
    case values::TYPE_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

// Takes the values of rowset row `slot` from the bound columns into holders
// (or marks them for data at execution). A failure is posted; a value cut
// sets *warned.
SQLRETURN TakeRowValues(Statement* stmt, PositionedWork* work, SQLULEN slot, bool* warned) {
  const Descriptor* ard = stmt->applicationRowDescriptor;
  engine::Execution* run = Run(stmt);
  const sql::ParseTree& tree = *stmt->parseTree;
  for (const DescriptorRecord* r = ard->firstRecord; r != nullptr; r = r->next) {
    if (r->number == 0 || (r->dataPtr == nullptr && r->indicatorPtr == nullptr)) continue;
    const values::CTarget bound = BoundTarget(ard, r, slot);
    const SQLLEN length = BoundLength(bound);
    if (length == SQL_COLUMN_IGNORE) continue;
    auto holder = std::make_unique<PositionedWork::Holder>();
    holder->slot = slot;
    holder->column = r->number;
    if (MessageId rc = engine::PositionedTarget(run, r->number, &holder->target)) {
      return PostError(stmt, rc);
    }
    const sql::ParseNode& target = tree.node(holder->target);
    if (!HoldableType(target.valueType)) return PostError(stmt, ERR_NOTSUPPORTED);
    values::ParameterValue& v = holder->value;
    v.valueType = target.valueType;
    v.sqlType = target.sqlType;
    v.precision = target.precision;
    v.scale = target.scale;
    v.isNull = true;
    v.grow = &GrowHolder;
    v.owner = holder.get();
    if (AtExecution(length)) {
      holder->atExecution = true;
    } else {
      char detail[values::kDetailSize] = {};
      const MessageId rc = values::SetParameterValue(v, nullptr, r->conciseType, bound.data, length,
                                                     ParameterOptions(stmt, detail));
      if (rc == ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED) {
        *warned = true;
      } else if (rc != 0) {
        return PostError(stmt, rc, detail);
      }
    }
    work->holders.push_back(std::move(holder));
  }
  return SQL_SUCCESS;
}

// A holder's value in the form the engine writes.
engine::Datum DatumOf(const PositionedWork::Holder& h) {
  const values::ParameterValue& v = h.value;
  engine::Datum d;
  d.type = v.valueType;
  d.sqlType = v.sqlType;
  d.precision = v.precision;
  d.scale = v.scale;
  d.isNull = v.isNull;
  if (v.isNull) return d;
  switch (v.valueType) {
    case values::TYPE_INTEGER:
    case values::TYPE_DOUBLE:
      d.value.number = v.number;
      break;
    case values::TYPE_DATE:
    case values::TYPE_TIME:
    case values::TYPE_TIMESTAMP:
      std::memcpy(d.value.bytes, v.record, sizeof d.value.bytes);
      break;
    case values::TYPE_BINARY: {
      uint32_t count = 0;
      if (v.buffer != nullptr && v.capacity >= 4) {
        std::memcpy(&count, v.buffer, 4);
        if (count > v.capacity - 4) count = static_cast<uint32_t>(v.capacity - 4);
        d.text = v.buffer + 4;
      }
      d.length = count;
      break;
    }
    default:  // text and decimal text, zero-terminated
      if (v.buffer != nullptr) {
        d.text = v.buffer;
        d.length = strnlen(v.buffer, v.capacity);
      }
      break;
  }
  return d;
}

// Applies one row's change and keeps the connection's transaction as a
// searched statement does. Returns the engine's status.
Status ApplyOne(Statement* stmt, engine::PositionedChange& change) {
  Connection* dbc = stmt->connection;
  engine::ChangeRun run;
  run.session = dbc->session;
  run.manualCommit = dbc->autocommit == 0 && SessionSupportsTransactions(dbc);
  Status rc = engine::ApplyPositionedChange(Run(stmt), change, run);
  stmt->dynamicFunctionCode = run.dynamicFunctionCode;
  stmt->rowsAffected += static_cast<SQLLEN>(run.rowsAffected);
  // SQLRowCount tells the rows the last call changed.
  stmt->rowCount = stmt->rowsAffected;
  if (run.workStarted) stmt->transactionWork[0] = 1;
  if (run.workDone) stmt->transactionWork[1] = 1;
  const bool failed =
      !rc.ok() && rc.id() != ERR_DATATRUNCATED && rc.id() != resources::ERR_FRACTIONTRUNCATED;
  if (failed) {
    if (dbc->autocommit != 0) stmt->transactionWork[0] = stmt->transactionWork[1] = 0;
    return rc;
  }
  if (dbc->autocommit != 0 && SessionSupportsTransactions(dbc)) {
    // Each change is kept as it is made; the results other statements have
    // open stay open.
    if (MessageId committed = storage::ISAMCommitTxn(dbc->session).id()) return committed;
    for (Statement* s = dbc->firstStatement; s != nullptr; s = s->nextStatement) {
      s->transactionWork[0] = 0;
      s->transactionWork[1] = 0;
    }
  }
  return rc;
}

// Writes an added row's bookmark into the bound bookmark column of its row.
void WriteBookmark(Statement* stmt, SQLULEN slot, int32_t bookmark) {
  if (stmt->useBookmarks == SQL_UB_OFF) return;
  const Descriptor* ard = stmt->applicationRowDescriptor;
  for (const DescriptorRecord* r = ard->firstRecord; r != nullptr; r = r->next) {
    if (r->number != 0) continue;
    const values::CTarget bound = BoundTarget(ard, r, slot);
    if (bound.data != nullptr) std::memcpy(bound.data, &bookmark, sizeof bookmark);
    const SQLLEN length = sizeof bookmark;
    if (bound.indicator != nullptr) std::memcpy(bound.indicator, &length, sizeof length);
    if (bound.octetLength != nullptr && bound.octetLength != bound.indicator) {
      std::memcpy(bound.octetLength, &length, sizeof length);
    }
    return;
  }
}

// What the rows of a change came to: how many failed, warned, were done.
struct Outcome {
  SQLULEN rows = 0;
  SQLULEN failed = 0;
  bool warned = false;
  SQLRETURN Result() const {
    if (rows > 0 && failed == rows) return SQL_ERROR;
    return failed != 0 || warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  // Posts a row's failure (the last one posted is the one reported).
  void Fail(Statement* stmt, SQLULEN slot, const Status& rc, SQLUSMALLINT status = SQL_ROW_ERROR) {
    PostError(stmt, rc);
    WriteStatus(stmt, slot, status);
    ++failed;
  }
};

// A row the engine reports gone or changed since it was read.
void RowLost(Statement* stmt, Outcome* out, SQLULEN slot, const Status& rc) {
  out->Fail(stmt, slot, ERR_CURSORPOSITION, rc == ISAM_EOF ? SQL_ROW_DELETED : SQL_ROW_ERROR);
}

// Applies the changes of the pending work, every row in turn.
SQLRETURN ApplyWork(Statement* stmt, PositionedWork* work) {
  using Kind = PositionedWork::Kind;
  const bool add = work->kind == Kind::kSetPosAdd || work->kind == Kind::kBulkAdd;
  Outcome out;
  std::vector<engine::PositionedChange::Value> values;
  size_t next = 0;
  for (size_t i = 0; i < work->slots.size(); ++i) {
    const SQLULEN slot = work->slots[i];
    values.clear();
    for (; next < work->holders.size() && work->holders[next]->slot == slot; ++next) {
      const PositionedWork::Holder& h = *work->holders[next];
      values.push_back({h.column, DatumOf(h)});
    }
    engine::PositionedChange change;
    change.kind =
        add ? engine::PositionedChange::Kind::kAdd : engine::PositionedChange::Kind::kUpdate;
    change.row = add ? 0 : work->rows[i];
    change.values = values.data();
    change.valueCount = values.size();
    ++out.rows;
    const Status rc = ApplyOne(stmt, change);
    if (rc == ISAM_EOF || rc == ERR_CURSORPOSITION) {
      RowLost(stmt, &out, slot, rc);
      continue;
    }
    const bool cut =
        rc == ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED || work->warned[i] != 0;
    if (!rc.ok() && !cut) {
      out.Fail(stmt, slot, rc);
      continue;
    }
    if (cut) {
      PostError(stmt, rc.ok() ? Status(ERR_DATATRUNCATED) : rc);
      out.warned = true;
    }
    if (add) {
      const int32_t bookmark = HasKeyset(stmt) && change.addedRow > 0
                                   ? static_cast<int32_t>(change.addedRow)
                                   : kAddedRowBookmark;
      WriteBookmark(stmt, slot, bookmark);
      WriteStatus(stmt, slot, cut ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ADDED);
    } else {
      stmt->rowset.currentRow = static_cast<int32_t>(change.row);
      WriteStatus(stmt, slot, cut ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_UPDATED);
    }
  }
  if (work->kind == Kind::kBulkAdd || work->kind == Kind::kBulkUpdate) {
    WriteRowsProcessed(stmt, out.rows);
  }
  return out.Result();
}

// Gathers the values of the rows to update or add; returns SQL_NEED_DATA
// while columns wait for data at execution, else applies the change.
SQLRETURN BeginChange(Statement* stmt, PositionedWork::Kind kind, const std::vector<SQLULEN>& slots,
                      const std::vector<int64_t>& rows) {
  FreePositionedWork(stmt->query.positioned);
  stmt->query.positioned = nullptr;
  auto work = std::make_unique<PositionedWork>();
  work->kind = kind;
  work->slots = slots;
  work->rows = rows;
  work->warned.assign(slots.size(), 0);
  bool pending = false;
  for (size_t i = 0; i < slots.size(); ++i) {
    bool warned = false;
    const SQLRETURN taken = TakeRowValues(stmt, work.get(), slots[i], &warned);
    if (taken == SQL_ERROR) {
      WriteStatus(stmt, slots[i], SQL_ROW_ERROR);
      return SQL_ERROR;
    }
    work->warned[i] = warned ? 1 : 0;
  }
  for (const auto& h : work->holders) pending = pending || h->atExecution;
  if (pending) {
    stmt->query.positioned = work.release();
    stmt->dataAtExec.needData = 1;
    stmt->dataAtExec.offset = 0;
    stmt->rowset.setPosOperation = static_cast<uint16_t>(kind);
    return SQL_NEED_DATA;
  }
  return ApplyWork(stmt, work.get());
}

// The checks SQLSetPos and SQLBulkOperations share: an open query whose
// rows can be positioned on, and no data at execution under way.
SQLRETURN CheckCursor(Statement* stmt) {
  if (stmt->resultKind != kResultStatement || stmt->query.execution == nullptr) {
    return PostError(stmt, ERR_NOTSUPPORTED);
  }
  if (stmt->dataAtExec.needData != 0) return PostError(stmt, ERR_CURSORSTATE);
  return SQL_SUCCESS;
}

// The rows an operation on rowset row `row` (0: every row) takes, skipping
// those the row operation array ignores.
std::vector<SQLULEN> SlotsOf(const Statement* stmt, SQLSETPOSIROW row, SQLULEN rows) {
  std::vector<SQLULEN> slots;
  if (row != 0) {
    slots.push_back(row - 1);
    return slots;
  }
  for (SQLULEN slot = 0; slot < rows; ++slot) {
    if (!Ignored(stmt, slot)) slots.push_back(slot);
  }
  return slots;
}

// SQL_REFRESH of the rows: each read again, its bound columns filled.
SQLRETURN Refresh(Statement* stmt, const std::vector<SQLULEN>& slots) {
  Outcome out;
  const bool materialised = engine::ResultRowCount(Run(stmt)) >= 0;
  for (const SQLULEN slot : slots) {
    ++out.rows;
    Status rc = materialised ? MoveToResultRow(stmt, ResultRowOf(stmt, slot))
                             : engine::ScrollRow(Run(stmt), SQL_FETCH_RELATIVE, 0);
    if (rc == ISAM_EOF || rc == resources::DFERR_REC_NOT_FOUND) {
      // Deleted since it was fetched: reported, not an error of the call.
      PostError(stmt, ERR_CURSORPOSITION);
      WriteStatus(stmt, slot, SQL_ROW_DELETED);
      out.warned = true;
      continue;
    }
    if (!rc.ok()) {
      out.Fail(stmt, slot, rc);
      continue;
    }
    const SQLUSMALLINT status = FillRowBuffers(stmt, slot);
    WriteStatus(stmt, slot, status);
    if (status == SQL_ROW_ERROR) ++out.failed;
    if (status == SQL_ROW_SUCCESS_WITH_INFO) out.warned = true;
  }
  return out.Result();
}

// SQL_DELETE of the rows.
SQLRETURN Delete(Statement* stmt, const std::vector<SQLULEN>& slots,
                 const std::vector<int64_t>& rows, bool bulk) {
  Outcome out;
  for (size_t i = 0; i < slots.size(); ++i) {
    engine::PositionedChange change;
    change.kind = engine::PositionedChange::Kind::kDelete;
    change.row = rows[i];
    ++out.rows;
    const Status rc = ApplyOne(stmt, change);
    if (rc == ISAM_EOF || rc == ERR_CURSORPOSITION) {
      RowLost(stmt, &out, slots[i], rc);
    } else if (!rc.ok()) {
      out.Fail(stmt, slots[i], rc);
    } else {
      stmt->rowset.currentRow = static_cast<int32_t>(change.row);
      WriteStatus(stmt, slots[i], SQL_ROW_DELETED);
    }
  }
  if (bulk) WriteRowsProcessed(stmt, out.rows);
  return out.Result();
}

// A change through a cursor of one table, or the refusal with its trace line.
SQLRETURN CheckChangeable(Statement* stmt, const char* joinTrace, MessageId readOnly) {
  if (ReadOnlyCursor(stmt)) return PostError(stmt, readOnly);
  if (engine::PositionedLimitation(Run(stmt), true) == ERR_NOTCAPABLE) {
    if (joinTrace != nullptr && trace::IsOn()) trace::Line(joinTrace);
    return PostError(stmt, ERR_NOTCAPABLE);
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN SetPos(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (lock != SQL_LOCK_NO_CHANGE) {
    if (trace::IsOn()) trace::Line("    SQLSetPOS(Set SQL_LOCK_NO_CHANGE)");
    return PostError(stmt, ERR_NOTCAPABLE);
  }
  if (SQLRETURN checked = CheckCursor(stmt); checked != SQL_SUCCESS) return checked;
  if (operation > SQL_ADD) return PostError(stmt, ERR_NOTCAPABLE);
  const SQLULEN rows = operation == SQL_ADD ? BufferRows(stmt) : RowsetRows(stmt);
  if (operation != SQL_ADD && stmt->rowset.currentRow <= 0) return PostError(stmt, ERR_CURSORSTATE);
  if (row > rows) return PostError(stmt, ERR_ROWVALUE);
  if (operation == SQL_POSITION) {
    if (stmt->rowset.rows > 1) {
      const SQLULEN position = row == 0 ? 1 : row;
      if (position != stmt->rowset.position) ResetGetData(stmt);
      stmt->rowset.position = position;
    }
    return SQL_SUCCESS;
  }
  if (operation == SQL_REFRESH) {
    // A result read as it streams can read again only the row it stands on.
    if (engine::ResultRowCount(Run(stmt)) < 0 && RowsetRows(stmt) > 1) {
      return PostError(stmt, ERR_NOTSUPPORTED);
    }
  } else {
    const char* joinTrace = operation == SQL_ADD ? "    SQLSetPOS(Set SQL_ADD)"
                                                 : "    SQLSetPOS(Set SQL_UPDATE or SQL_DELETE)";
    if (SQLRETURN checked = CheckChangeable(stmt, joinTrace, ERR_READONLYCURSOR);
        checked != SQL_SUCCESS) {
      return checked;
    }
    if (MessageId limited = engine::PositionedLimitation(Run(stmt), true)) {
      return PostError(stmt, limited);
    }
  }
  const std::vector<SQLULEN> slots = SlotsOf(stmt, row, rows);
  std::vector<int64_t> resultRows;
  for (const SQLULEN slot : slots) resultRows.push_back(ResultRowOf(stmt, slot));
  // The cursor stands on the row operated on (the first of them all).
  if (stmt->rowset.rows > 1) {
    const SQLULEN position = row == 0 ? 1 : row;
    if (position != stmt->rowset.position) ResetGetData(stmt);
    stmt->rowset.position = position;
  }
  switch (operation) {
    case SQL_REFRESH:
      return Refresh(stmt, slots);
    case SQL_DELETE:
      return Delete(stmt, slots, resultRows, false);
    case SQL_UPDATE:
      return BeginChange(stmt, PositionedWork::Kind::kSetPosUpdate, slots, resultRows);
    default:
      return BeginChange(stmt, PositionedWork::Kind::kSetPosAdd, slots, resultRows);
  }
}

SQLRETURN BulkOperations(Statement* stmt, SQLUSMALLINT operation) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (SQLRETURN checked = CheckCursor(stmt); checked != SQL_SUCCESS) return checked;
  switch (operation) {
    case SQL_ADD:
      if (SQLRETURN checked = CheckChangeable(stmt, nullptr, ERR_ATTRIBUTEIDENTIFIER);
          checked != SQL_SUCCESS) {
        return checked;
      }
      break;
    case SQL_UPDATE_BY_BOOKMARK:
    case SQL_DELETE_BY_BOOKMARK:
      if (!HasKeyset(stmt)) return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
      if (SQLRETURN checked = CheckChangeable(stmt, nullptr, ERR_ATTRIBUTEIDENTIFIER);
          checked != SQL_SUCCESS) {
        return checked;
      }
      break;
    case SQL_FETCH_BY_BOOKMARK:
      if (!HasKeyset(stmt)) return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
      break;
    default:
      return PostError(stmt, ERR_NOTCAPABLE);
  }
  if (MessageId limited =
          engine::PositionedLimitation(Run(stmt), operation != SQL_FETCH_BY_BOOKMARK)) {
    return PostError(stmt, limited);
  }
  const SQLULEN size = BufferRows(stmt);
  const std::vector<SQLULEN> slots = SlotsOf(stmt, 0, size);
  if (operation == SQL_ADD) {
    return BeginChange(stmt, PositionedWork::Kind::kBulkAdd, slots, {});
  }
  // The rows are named by the bookmarks bound to column 0.
  const Descriptor* ard = stmt->applicationRowDescriptor;
  const DescriptorRecord* mark = nullptr;
  for (const DescriptorRecord* r = ard->firstRecord; r != nullptr; r = r->next) {
    if (r->number == 0) mark = r;
  }
  if (stmt->useBookmarks == SQL_UB_OFF || mark == nullptr || mark->dataPtr == nullptr) {
    return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
  }
  const int64_t count = engine::ResultRowCount(Run(stmt));
  std::vector<int64_t> rows;
  for (const SQLULEN slot : slots) {
    const values::CTarget bound = BoundTarget(ard, mark, slot);
    SQLLEN indicator = 0;
    if (bound.indicator != nullptr) std::memcpy(&indicator, bound.indicator, sizeof indicator);
    if (indicator == SQL_NULL_DATA) return PostError(stmt, ERR_ATTRIBUTEIDENTIFIER);
    int32_t bookmark = 0;
    std::memcpy(&bookmark, bound.data, sizeof bookmark);
    if (bookmark == kAddedRowBookmark) return PostError(stmt, ERR_ADDEDROW);
    if (bookmark < 1 || bookmark > count) return PostError(stmt, ERR_BOOKMARKVALUE);
    rows.push_back(bookmark);
  }
  switch (operation) {
    case SQL_DELETE_BY_BOOKMARK:
      return Delete(stmt, slots, rows, true);
    case SQL_UPDATE_BY_BOOKMARK:
      return BeginChange(stmt, PositionedWork::Kind::kBulkUpdate, slots, rows);
    default: {
      Outcome out;
      for (size_t i = 0; i < slots.size(); ++i) {
        ++out.rows;
        const Status rc = MoveToResultRow(stmt, rows[i]);
        if (rc == ISAM_EOF || rc == resources::DFERR_REC_NOT_FOUND) {
          out.Fail(stmt, slots[i], ERR_CURSORPOSITION, SQL_ROW_DELETED);
          continue;
        }
        if (!rc.ok()) {
          out.Fail(stmt, slots[i], rc);
          continue;
        }
        const SQLUSMALLINT status = FillRowBuffers(stmt, slots[i]);
        WriteStatus(stmt, slots[i], status);
        if (status == SQL_ROW_ERROR) ++out.failed;
        if (status == SQL_ROW_SUCCESS_WITH_INFO) out.warned = true;
      }
      WriteRowsProcessed(stmt, out.rows);
      return out.Result();
    }
  }
}

SQLRETURN PositionedParamData(Statement* stmt, SQLPOINTER* token) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  PositionedWork* work = stmt->query.positioned;
  const auto abandon = [&](const Status& rc) {
    ResetDataAtExecution(stmt);
    stmt->rowset.setPosOperation = kNoSetPosOperation;
    FreePositionedWork(stmt->query.positioned);
    stmt->query.positioned = nullptr;
    return PostError(stmt, rc);
  };
  if (work == nullptr) return abandon(resources::ERR_INTERNAL);
  char detail[values::kDetailSize] = {};
  // The column whose pieces have all come: a character still cut ends it.
  if (work->sending != kNone) {
    if (MessageId rc = values::FinishParameterValue(work->holders[work->sending]->value,
                                                    ParameterOptions(stmt, detail))) {
      return abandon(Status(rc, detail));
    }
  }
  size_t next = work->sending == kNone ? 0 : work->sending + 1;
  while (next < work->holders.size() && !work->holders[next]->atExecution) ++next;
  if (next < work->holders.size()) {
    PositionedWork::Holder& h = *work->holders[next];
    work->sending = next;
    work->offset = -1;
    // A column sent without a piece is NULL.
    h.value.isNull = true;
    if (token != nullptr) {
      const Descriptor* ard = stmt->applicationRowDescriptor;
      const DescriptorRecord* r =
          FindRecord(stmt->applicationRowDescriptor, static_cast<SQLSMALLINT>(h.column), false);
      *token = r != nullptr && r->number == h.column ? BoundTarget(ard, r, h.slot).data : nullptr;
    }
    return SQL_NEED_DATA;
  }
  std::unique_ptr<PositionedWork> done(work);
  stmt->query.positioned = nullptr;
  ResetDataAtExecution(stmt);
  stmt->rowset.setPosOperation = kNoSetPosOperation;
  return ApplyWork(stmt, done.get());
}

SQLRETURN PositionedPutData(Statement* stmt, SQLPOINTER data, SQLLEN length) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  PositionedWork* work = stmt->query.positioned;
  if (work == nullptr || work->sending == kNone) return PostError(stmt, ERR_CURSORSTATE);
  PositionedWork::Holder& h = *work->holders[work->sending];
  const DescriptorRecord* r =
      FindRecord(stmt->applicationRowDescriptor, static_cast<SQLSMALLINT>(h.column), false);
  const SQLSMALLINT cType = r != nullptr && r->number == h.column ? r->conciseType : SQL_C_DEFAULT;
  if (work->offset == -1) work->offset = 0;
  char detail[values::kDetailSize] = {};
  const MessageId rc = values::SetParameterValue(h.value, &work->offset, cType, data, length,
                                                 ParameterOptions(stmt, detail));
  if (rc == ERR_DATATRUNCATED || rc == resources::ERR_FRACTIONTRUNCATED) {
    for (size_t i = 0; i < work->slots.size(); ++i) {
      if (work->slots[i] == h.slot) work->warned[i] = 1;
    }
    return PostError(stmt, rc);
  }
  if (rc != 0) {
    ResetDataAtExecution(stmt);
    stmt->rowset.setPosOperation = kNoSetPosOperation;
    FreePositionedWork(stmt->query.positioned);
    stmt->query.positioned = nullptr;
    return PostError(stmt, rc, detail);
  }
  return SQL_SUCCESS;
}

}  // namespace odbc

using odbc::HandleAs;
using odbc::Statement;

DF_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                                      SQLUSMALLINT lock) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SetPos(stmt, row, operation, lock) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT hstmt, SQLSMALLINT operation) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::BulkOperations(stmt, static_cast<SQLUSMALLINT>(operation))
                : SQL_INVALID_HANDLE;
  });
}
