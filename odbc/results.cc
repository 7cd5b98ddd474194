// The results of executed statements: their description, fetching rows into
// bound buffers, SQLGetData piece by piece, the row count, and closing.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "odbc/catalog.h"
#include "odbc/charset.h"
#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/statement.h"
#include "sql/sql.h"
#include "trace/trace.h"
#include "values/values.h"

namespace odbc {
namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_DATATRUNCATED;
using resources::ERR_INVALIDCOLUMNID;
using resources::ERR_NODATAFOUND;

using resources::ERR_ADDEDROW;
using resources::ERR_BOOKMARKVALUE;
using resources::ERR_CURSORPOSITION;
using resources::ERR_FETCHTYPE;
using resources::ERR_NOTSUPPORTED;
using resources::ISAM_EOF;

// A result is a query's rows or a catalog listing; both are described in
// the IRD and read through ReadColumn.
bool HasOpenResult(const Statement* stmt) {
  return (stmt->resultKind == kResultStatement && stmt->query.execution != nullptr) ||
         IsCatalogResult(stmt->resultKind);
}

bool Described(const Statement* stmt) {
  return stmt->parseTree != nullptr || IsCatalogResult(stmt->resultKind);
}

int32_t ColumnCount(const Statement* stmt) {
  if (const uint32_t kind = CatalogKindOf(stmt)) return CatalogColumnCount(kind);
  if (stmt->query.execution != nullptr) return engine::ResultColumnCount(stmt->query.execution);
  return stmt->parseTree == nullptr ? 0 : engine::ResultColumnCount(*stmt->parseTree);
}

// The value of a result column for the current row, evaluated, as the
// conversions take it, with room for what has to be formed here.
struct ColumnValue {
  values::SourceValue source{};
  int16_t describedType = 0;  // the column's SQL type, which SQL_C_DEFAULT follows
  int32_t integer = 0;
  double number = 0;
  char text[32];  // written before it is read
  // A plain column read in its own form; `decimal` when it is a number.
  values::FieldValue field;
  bool decimal = false;
};

Status ReadColumn(Statement* stmt, int32_t column, ColumnValue* out) {
  values::SourceValue& s = out->source;
  s.isUnsigned = false;
  if (column == 0) {
    // The bookmark: the number of the current row.
    out->integer = stmt->rowset.currentRow;
    s.sqlType = SQL_INTEGER;
    out->describedType = SQL_INTEGER;
    s.data = &out->integer;
    s.length = sizeof out->integer;
    return 0;
  }
  if (IsCatalogResult(stmt->resultKind)) {
    const MessageId rc = CatalogValue(stmt, column, &out->source, &out->integer);
    out->describedType = out->source.sqlType;
    return rc;
  }
  engine::Execution* run = stmt->query.execution;
  // A plain column goes from the record to the conversion in its own form.
  int16_t sqlType = 0;
  Status rc = engine::ReadResultValue(run, column, &out->field, &sqlType);
  if (rc.ok()) {
    const values::FieldValue& f = out->field;
    s.sqlType = sqlType;
    out->describedType = sqlType;
    switch (f.kind) {
      case values::FieldValue::Kind::kNull:
        s.data = nullptr;
        s.length = SQL_NULL_DATA;
        return 0;
      case values::FieldValue::Kind::kDecimal:
        if (sqlType == SQL_INTEGER || sqlType == SQL_SMALLINT || sqlType == SQL_TINYINT ||
            sqlType == SQL_BIT) {
          // An integer column's value goes on as the 32-bit integer it is.
          if (f.decimal.scale != 0 || f.decimal.units > INT32_MAX || f.decimal.units < INT32_MIN)
            break;
          out->integer = static_cast<int32_t>(f.decimal.units);
          s.data = &out->integer;
          s.length = sizeof out->integer;
          return 0;
        }
        out->decimal = true;
        s.data = &f.decimal;
        s.length = 0;
        return 0;
      case values::FieldValue::Kind::kDate:
        s.data = &f.date;
        s.length = sizeof f.date;
        return 0;
      case values::FieldValue::Kind::kText:
      case values::FieldValue::Kind::kBinary:
        s.data = f.data;
        s.length = static_cast<SQLLEN>(f.length);
        return 0;
    }
    // An integer beyond 32 bits: as the evaluator gives it.
  } else if (rc.id() != resources::ERR_NOTSUPPORTED) {
    return rc;
  }
  rc = engine::EvaluateResultColumn(run, column);
  if (!rc.ok() && rc.id() != ERR_DATATRUNCATED) return rc;
  const engine::EvalContext& ctx = engine::ExecutionContext(run);
  const sql::NodeIndex node = engine::ResultColumnNode(run, column);
  const engine::Datum d = engine::NodeDatum(ctx, node);
  s.sqlType = d.sqlType;
  out->describedType = d.sqlType;
  if (d.isNull) {
    s.data = nullptr;
    s.length = SQL_NULL_DATA;
    return 0;
  }
  switch (d.type) {
    case values::TYPE_NUMERIC:
      // The engine writes zero as the empty decimal text; applications
      // read it as "0".
      s.data = d.length == 0 ? "0" : d.text;
      s.length = d.length == 0 ? 1 : static_cast<SQLLEN>(d.length);
      break;
    case values::TYPE_CHAR:
    case values::TYPE_BINARY:
      s.data = d.text;
      s.length = static_cast<SQLLEN>(d.length);
      break;
    case values::TYPE_INTEGER:
      if (d.sqlType == SQL_BIGINT) {
        std::snprintf(out->text, sizeof out->text, "%.0f", d.value.number);
        s.data = out->text;
        s.length = SQL_NTS;
      } else if (d.value.number >= -2147483648.0 && d.value.number <= 2147483647.0 &&
                 d.value.number == std::trunc(d.value.number)) {
        out->integer = static_cast<int32_t>(d.value.number);
        s.data = &out->integer;
      } else {
        // Integers are carried as doubles: one beyond 32 bits (a count of
        // seconds) or with a fraction (a quotient) goes on as the double it
        // is, so that the conversion sees its true value.
        out->number = d.value.number;
        s.sqlType = SQL_DOUBLE;
        s.data = &out->number;
      }
      break;
    case values::TYPE_DOUBLE:
      out->number = d.value.number;
      s.data = &out->number;
      break;
    default:  // dates, times and timestamps: the record in the node
      s.data = &ctx.tree->node(node).value;
      break;
  }
  return 0;
}

// Converts a column's value into `target`; `piece` as ConvertToC takes it.
// A conversion that fails naming what it could not convert carries that
// text.
Status Convert(Statement* stmt, const ColumnValue& value, values::CTarget target,
               values::ConvertOptions options, SQLLEN* piece) {
  const bool odbc2 = IsOdbc2(stmt->connection->environment);
  if (target.cType == SQL_C_DEFAULT) {
    target.cType = values::DefaultCType(value.describedType, value.source.isUnsigned, odbc2);
  }
  options.codec = ConnectionCodec(stmt->connection);
  options.odbc2 = odbc2;
  // Written only by a failure; cleared here, not zeroed, for every value.
  char detail[values::kDetailSize];
  detail[0] = '\0';
  options.detail = detail;
  const MessageId converted =
      value.decimal
          ? values::DecimalToC(value.field.decimal, value.source.sqlType, target, piece, options)
          : values::ConvertToC(value.source, target, piece, options);
  if (converted == 0 || resources::IsWarning(converted)) return converted;
  return Status(converted, detail);
}

// Converts column `column` of the current row into `target`.
Status Deliver(Statement* stmt, int32_t column, values::CTarget target,
               values::ConvertOptions options, SQLLEN* piece) {
  ColumnValue value;
  Status rc = ReadColumn(stmt, column, &value);
  if (!rc.ok()) return rc;
  return Convert(stmt, value, target, options, piece);
}

// Keeps a text or binary value that SQLGetData delivers in pieces, so that
// the next pieces go on from it. False (nothing held: the next piece reads
// the column again) for another value, or without memory.
bool HoldValue(Statement* stmt, const ColumnValue& value) {
  const values::SourceValue& s = value.source;
  if (value.decimal || s.data == nullptr || s.length == SQL_NULL_DATA) return false;
  switch (s.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_BIGINT:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      break;
    default:
      return false;
  }
  const size_t n = s.length == SQL_NTS ? std::strlen(static_cast<const char*>(s.data))
                   : s.length < 0      ? 0
                                       : static_cast<size_t>(s.length);
  if (n > stmt->getDataCapacity) {
    char* grown = static_cast<char*>(std::malloc(n));
    if (grown == nullptr) return false;
    std::free(stmt->getDataBytes);
    stmt->getDataBytes = grown;
    stmt->getDataCapacity = n;
  }
  if (n > 0) std::memcpy(stmt->getDataBytes, s.data, n);
  GetDataState& g = stmt->getData;
  g.held = true;
  g.sqlType = s.sqlType;
  g.describedType = value.describedType;
  g.isUnsigned = s.isUnsigned;
  g.length = static_cast<SQLLEN>(n);
  return true;
}

// Moves the cursor of the open query. Orientations are ODBC's; a
// forward-only query moves only to its next row. Answers 0 on a row (the
// statement's currentRow then numbers it from 1), ERR_NODATAFOUND past the
// end, ISAM_EOF for a row that no longer exists, or a failure (posted by
// the caller).
Status MoveCursor(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
  if (!IsCatalogResult(stmt->resultKind)) {
    engine::Execution* run = stmt->query.execution;
    std::atomic_ref<int>(stmt->query.stop.cancelled).store(0);
    std::atomic_ref<int>(stmt->query.running).store(1);
    Status rc = engine::ScrollRow(run, orientation, offset);
    std::atomic_ref<int>(stmt->query.running).store(0);
    if (!rc.ok() && rc.id() != ISAM_EOF) return rc;
    // A materialised result numbers its rows; a streaming one is counted.
    if (engine::ResultRowCount(run) >= 0 && engine::QueryOf(*stmt->parseTree) != sql::kNoNode) {
      stmt->rowset.currentRow = static_cast<int32_t>(engine::ResultRowPosition(run) + 1);
    } else {
      ++stmt->rowset.currentRow;
    }
    return rc;
  }
  if (orientation != SQL_FETCH_NEXT) return resources::ERR_NOTYETSUPPORTED;
  // A listing that has ended stays ended (-1 marks it).
  if (stmt->rowset.currentRow < 0) return ERR_NODATAFOUND;
  const MessageId rc = AdvanceCatalog(stmt);
  if (rc == 0) ++stmt->rowset.currentRow;
  if (rc == ERR_NODATAFOUND) stmt->rowset.currentRow = -1;
  return rc;
}

// Fills every bound column of the new current row, newest binding first
// (the bookmark's included); a value cut keeps its warning and goes on, any
// other failure stops. Returns the row's status (SQL_ROW_SUCCESS,
// SQL_ROW_SUCCESS_WITH_INFO with ERR_DATATRUNCATED posted, or SQL_ROW_ERROR
// with the failure posted).
SQLUSMALLINT FillBoundColumns(Statement* stmt, SQLULEN row = 0) {
  ResetGetData(stmt);
  const Descriptor* ard = stmt->applicationRowDescriptor;
  const int32_t count = ColumnCount(stmt);
  bool warned = false;
  SQLINTEGER cut = 0;
  for (const DescriptorRecord* r = ard->firstRecord; r != nullptr; r = r->next) {
    if (r->dataPtr == nullptr || r->number > count) continue;
    if (r->number == 0 && stmt->useBookmarks == SQL_UB_OFF) continue;
    const Status rc =
        Deliver(stmt, r->number, BoundTarget(ard, r, row), RecordOptions(ard, r), nullptr);
    if (rc == ERR_DATATRUNCATED) {
      warned = true;
      cut = r->number;
    } else if (!rc.ok()) {
      PostError(stmt, rc);
      stmt->errorColumn = r->number;
      return SQL_ROW_ERROR;
    }
  }
  if (!warned) return SQL_ROW_SUCCESS;
  PostError(stmt, ERR_DATATRUNCATED);
  stmt->errorColumn = cut;
  return SQL_ROW_SUCCESS_WITH_INFO;
}

void WriteRowsFetched(Statement* stmt, SQLULEN rows, SQLUSMALLINT status) {
  Descriptor* ird = &stmt->implementationRowDescriptor;
  if (ird->rowsProcessedPtr != nullptr) *ird->rowsProcessedPtr = rows;
  if (ird->arrayStatusPtr != nullptr) ird->arrayStatusPtr[0] = status;
}

SQLRETURN StatusResult(SQLUSMALLINT status) {
  return status == SQL_ROW_SUCCESS ? SQL_SUCCESS
         : status == SQL_ROW_ERROR ? SQL_ERROR
                                   : SQL_SUCCESS_WITH_INFO;
}

// The checks every fetch makes before it moves the cursor.
SQLRETURN CheckFetch(Statement* stmt, SQLSMALLINT orientation) {
  if (!HasOpenResult(stmt)) return PostError(stmt, ERR_CURSORSTATE);
  // A catalog listing is read forward only.
  if (IsCatalogResult(stmt->resultKind) && orientation != SQL_FETCH_NEXT) {
    return PostError(stmt, ERR_NOTSUPPORTED);
  }
  if (orientation < SQL_FETCH_NEXT || orientation > SQL_FETCH_BOOKMARK || orientation == 7) {
    return PostError(stmt, ERR_FETCHTYPE);
  }
  if (orientation != SQL_FETCH_NEXT && stmt->cursorType != SQL_CURSOR_KEYSET_DRIVEN) {
    return PostError(stmt, ERR_FETCHTYPE);
  }
  if (stmt->dataAtExec.needData != 0) return PostError(stmt, ERR_CURSORSTATE);
  return SQL_SUCCESS;
}

SQLRETURN PostMoveFailure(Statement* stmt, const Status& rc) {
  if (rc == resources::ERR_NOTYETSUPPORTED) {
    return PostError(stmt, rc.id(), "scrolling a keyset-driven cursor");
  }
  return PostError(stmt, rc);
}

// ---- Block fetches: more than one row per call --------------------------------------

// The query of a statement result, or null.
sql::SelectNode* QuerySelect(Statement* stmt) {
  if (IsCatalogResult(stmt->resultKind) || stmt->parseTree == nullptr) return nullptr;
  return stmt->parseTree->As<sql::SelectNode>(engine::QueryOf(*stmt->parseTree));
}

// Where the rowset of a scrollable result asked for starts: a row number
// from 1, 0 before the first row, or `count` + 1 after the last. `size` is
// the new rowset's size.
int64_t RowsetStart(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size,
                    int64_t count) {
  // The rowset the cursor stands on: the last block, else the query's row.
  int64_t start = 0;
  SQLULEN previous = 1;
  if (stmt->rowset.rows > 0 && stmt->rowset.firstRow > 0) {
    start = stmt->rowset.firstRow;
    previous = stmt->rowset.rows;
  } else if (QuerySelect(stmt) != nullptr) {
    const int64_t row = engine::ResultRowPosition(stmt->query.execution);
    start = row >= 0 ? row + 1 : row == -1 ? count + 1 : 0;
  }
  const auto n = static_cast<int64_t>(size);
  const auto clamp = [&](int64_t row) { return row < 0 ? 0 : row > count ? count + 1 : row; };
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (start == 0) return 1;
      return clamp(start + static_cast<int64_t>(previous));
    case SQL_FETCH_FIRST:
      return 1;
    case SQL_FETCH_LAST:
      return count <= n ? 1 : count - n + 1;
    case SQL_FETCH_PRIOR:
      if (start <= 1) return 0;
      if (start > count) return count <= n ? 1 : count - n + 1;
      return start - n < 1 ? 1 : start - n;
    case SQL_FETCH_ABSOLUTE:
      if (offset > 0) return clamp(offset);
      if (offset == 0) return 0;
      // From the end: a rowset that would begin before the first row
      // begins at it when it still reaches the row asked for.
      if (count + offset + 1 >= 1) return count + offset + 1;
      return -static_cast<int64_t>(offset) <= n ? 1 : 0;
    case SQL_FETCH_RELATIVE:
      if (start == 0 && offset <= 0) return 0;
      if (start > count && offset >= 0) return count + 1;
      if (start == 0) return clamp(offset);
      if (start > count) return clamp(count + 1 + offset);
      if (start == 1 && offset < 0) return 0;
      if (start + offset < 1) return -static_cast<int64_t>(offset) <= n ? 1 : 0;
      return clamp(start + offset);
    default:  // SQL_FETCH_BOOKMARK: offset is the row asked for
      return offset;
  }
}

// Fills rows 1 .. `size` of the rowset from the cursor's place in
// `orientation`: the first row by that move, the others each the next one.
// Writes the count and every row's status (SQL_ROW_NOROW after the last).
// A forward-only result reads its rows as they come.
SQLRETURN BlockFetch(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset, SQLULEN size,
                     SQLULEN* fetched, SQLUSMALLINT* statuses, bool extended) {
  RowsetState& rs = stmt->rowset;
  const bool scrollable = !IsCatalogResult(stmt->resultKind) &&
                          engine::ResultRowCount(stmt->query.execution) >= 0 &&
                          QuerySelect(stmt) != nullptr;
  SQLSMALLINT firstMove = SQL_FETCH_NEXT;
  SQLLEN firstOffset = 0;
  if (scrollable) {
    const int64_t count = engine::ResultRowCount(stmt->query.execution);
    int64_t start = RowsetStart(stmt, orientation, offset, size, count);
    if (orientation == SQL_FETCH_BOOKMARK && (start < 1 || start > count)) {
      return PostError(stmt, ERR_BOOKMARKVALUE);
    }
    rs.rows = 0;
    rs.firstRow = 0;
    rs.position = 0;
    if (start < 1 || start > count) {
      // Leave the query before its first or after its last row.
      engine::ScrollRow(stmt->query.execution, SQL_FETCH_ABSOLUTE, start < 1 ? 0 : count + 1)
          .IgnoreError();
      rs.currentRow = 0;
      return SQL_NO_DATA;
    }
    firstMove = SQL_FETCH_ABSOLUTE;
    firstOffset = static_cast<SQLLEN>(start);
    rs.firstRow = start;
  } else if (orientation != SQL_FETCH_NEXT) {
    return PostError(stmt, ERR_FETCHTYPE);
  }
  rs.rows = 0;
  rs.position = 0;
  SQLULEN errors = 0;
  bool warned = false;
  SQLULEN row = 0;
  // A row that warned or failed gets its diagnostic record, in row order.
  std::vector<DiagnosticRecord> records;
  auto note = [&](SQLULEN at) {
    if (stmt->errorId == 0) return;
    records.push_back(FirstDiagnostic(stmt));
    records.back().row = static_cast<SQLLEN>(at + 1);
    ClearDiagnostic(stmt);
  };
  for (; row < size; ++row) {
    const Status rc =
        row == 0 ? MoveCursor(stmt, firstMove, firstOffset) : MoveCursor(stmt, SQL_FETCH_NEXT, 0);
    if (rc == ERR_NODATAFOUND) break;
    if (rc == ISAM_EOF) {
      // A row of the keyset that no longer exists keeps its place.
      if (statuses != nullptr) statuses[row] = SQL_ROW_DELETED;
      warned = true;
      continue;
    }
    if (!rc.ok()) {
      if (row == 0) {
        rs.currentRow = 0;
        rs.firstRow = 0;
        return PostMoveFailure(stmt, rc);
      }
      // The rows before stay delivered; the failure ends the rowset.
      PostMoveFailure(stmt, rc);
      note(row);
      if (statuses != nullptr) statuses[row] = SQL_ROW_ERROR;
      ++row;
      ++errors;
      break;
    }
    const SQLUSMALLINT status = FillBoundColumns(stmt, row);
    if (statuses != nullptr) statuses[row] = status;
    if (status == SQL_ROW_ERROR) ++errors;
    if (status != SQL_ROW_SUCCESS) warned = true;
    note(row);
  }
  SetDiagnostics(stmt, std::move(records));
  for (SQLULEN rest = row; rest < size && statuses != nullptr; ++rest) {
    statuses[rest] = SQL_ROW_NOROW;
  }
  if (fetched != nullptr) *fetched = row;
  if (row == 0) {
    if (!IsCatalogResult(stmt->resultKind)) rs.currentRow = 0;
    rs.firstRow = 0;
    return SQL_NO_DATA;
  }
  rs.rows = row;
  rs.position = 1;
  ResetGetData(stmt);
  if (errors == row && !extended) return SQL_ERROR;
  return warned || errors != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Before SQLGetData reads a row of a rowset of more than one: the query
// stands on the row the rowset position names (a scrollable result moves
// there; a forward-only one stands on the rowset's last row and reads only
// that one).
Status StandOnPosition(Statement* stmt) {
  RowsetState& rs = stmt->rowset;
  if (rs.rows <= 1 || IsCatalogResult(stmt->resultKind)) return 0;
  if (rs.firstRow == 0) return rs.position == rs.rows ? 0 : ERR_CURSORPOSITION;
  const int64_t wanted = rs.firstRow + static_cast<int64_t>(rs.position) - 1;
  if (rs.currentRow == wanted) return 0;
  Status rc = MoveCursor(stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(wanted));
  if (rc == ISAM_EOF) return ERR_CURSORPOSITION;
  return rc;
}
}  // namespace

SQLRETURN NumResultCols(Statement* stmt, SQLSMALLINT* count) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  // Without a result or a statement there are no columns.
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(ColumnCount(stmt));
  return SQL_SUCCESS;
}

SQLRETURN DescribeCol(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength,
                      SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (!Described(stmt)) return PostError(stmt, ERR_CURSORSTATE);
  if (column < 1 || column > ColumnCount(stmt)) return PostError(stmt, ERR_INVALIDCOLUMNID);
  const DescriptorRecord* r =
      FindRecord(&stmt->implementationRowDescriptor, static_cast<SQLSMALLINT>(column), false);
  if (r == nullptr) return PostError(stmt, ERR_INVALIDCOLUMNID);
  if (type != nullptr) *type = r->conciseType;
  if (size != nullptr) *size = r->length;
  if (digits != nullptr) *digits = r->scale;
  if (nullable != nullptr) *nullable = r->nullable;
  if (ReturnString(name, bufferLength, nameLength, r->name) != 0) {
    return PostError(stmt, ERR_DATATRUNCATED);
  }
  return SQL_SUCCESS;
}

// The first steps of SQLFetch and SQLFetchScroll: no diagnostic, row count
// or pending positioned operation stays, no row is fetched yet, and the
// statement must be able to fetch in `orientation`.
SQLRETURN BeginFetch(Statement* stmt, SQLSMALLINT orientation) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  stmt->rowset.rowStatus = nullptr;
  stmt->rowset.setPosOperation = kNoSetPosOperation;
  WriteRowsFetched(stmt, 0, SQL_ROW_NOROW);
  return CheckFetch(stmt, orientation);
}

// Whether a fetch goes through the block path: more rows than one asked
// for, or a rowset of more than one row to move from. A fetch of one row
// forgets the rowset.
bool Blocked(Statement* stmt, SQLULEN size) {
  if (size > 1 || stmt->rowset.rows > 1) return true;
  stmt->rowset.rows = 0;
  stmt->rowset.firstRow = 0;
  stmt->rowset.position = 0;
  return false;
}

// The last steps of SQLFetch and SQLFetchScroll once the cursor has moved
// (rc): the end of the result, a failure, or the row's bound columns filled.
SQLRETURN EndFetch(Statement* stmt, const Status& rc) {
  if (rc == ERR_NODATAFOUND) {
    if (!IsCatalogResult(stmt->resultKind)) stmt->rowset.currentRow = 0;
    return SQL_NO_DATA;
  }
  if (!rc.ok()) {
    stmt->rowset.currentRow = 0;
    return PostMoveFailure(stmt, rc);
  }
  const SQLUSMALLINT status = FillBoundColumns(stmt);
  WriteRowsFetched(stmt, 1, status);
  return StatusResult(status);
}

SQLRETURN Fetch(Statement* stmt) {
  const SQLRETURN checked = BeginFetch(stmt, SQL_FETCH_NEXT);
  if (checked != SQL_SUCCESS) return checked;
  const SQLULEN size = RowArraySize(stmt->applicationRowDescriptor);
  if (Blocked(stmt, size)) {
    Descriptor* ird = &stmt->implementationRowDescriptor;
    return BlockFetch(stmt, SQL_FETCH_NEXT, 0, size, ird->rowsProcessedPtr, ird->arrayStatusPtr,
                      false);
  }
  return EndFetch(stmt, MoveCursor(stmt, SQL_FETCH_NEXT, 0));
}

SQLRETURN FetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
  const SQLRETURN checked = BeginFetch(stmt, orientation);
  if (checked != SQL_SUCCESS) return checked;
  if (orientation == SQL_FETCH_BOOKMARK) {
    if (stmt->fetchBookmarkPtr == nullptr) return PostError(stmt, ERR_BOOKMARKVALUE);
    int32_t bookmark = 0;
    std::memcpy(&bookmark, stmt->fetchBookmarkPtr, sizeof bookmark);
    if (bookmark == -3) return PostError(stmt, ERR_ADDEDROW);
    const SQLULEN size = RowArraySize(stmt->applicationRowDescriptor);
    if (Blocked(stmt, size)) {
      Descriptor* ird = &stmt->implementationRowDescriptor;
      return BlockFetch(stmt, SQL_FETCH_BOOKMARK, offset + bookmark, size, ird->rowsProcessedPtr,
                        ird->arrayStatusPtr, false);
    }
    orientation = SQL_FETCH_ABSOLUTE;
    offset += bookmark;
  }
  if (const SQLULEN size = RowArraySize(stmt->applicationRowDescriptor); Blocked(stmt, size)) {
    Descriptor* ird = &stmt->implementationRowDescriptor;
    return BlockFetch(stmt, orientation, offset, size, ird->rowsProcessedPtr, ird->arrayStatusPtr,
                      false);
  }
  const Status rc = MoveCursor(stmt, orientation, offset);
  if (rc == ISAM_EOF) {
    WriteRowsFetched(stmt, 1, SQL_ROW_DELETED);
    return PostError(stmt, ERR_CURSORPOSITION);
  }
  return EndFetch(stmt, rc);
}

SQLRETURN ExtendedFetch(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                        SQLUSMALLINT* rowStatus) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (rowCount != nullptr) *rowCount = 0;
  if (rowStatus != nullptr) rowStatus[0] = SQL_ROW_NOROW;
  const SQLRETURN checked = CheckFetch(stmt, static_cast<SQLSMALLINT>(orientation));
  if (checked != SQL_SUCCESS) return checked;
  if (orientation == SQL_FETCH_BOOKMARK && offset == -3) return PostError(stmt, ERR_ADDEDROW);
  stmt->rowset.rowStatus = rowStatus;
  stmt->rowset.setPosOperation = kNoSetPosOperation;
  if (const SQLULEN size = RowsetSize(stmt); Blocked(stmt, size)) {
    for (SQLULEN row = 0; row < size && rowStatus != nullptr; ++row) rowStatus[row] = SQL_ROW_NOROW;
    const SQLSMALLINT way = static_cast<SQLSMALLINT>(orientation);
    return BlockFetch(stmt, way, offset, size, rowCount, rowStatus, true);
  }
  const Status rc = MoveCursor(stmt, static_cast<SQLSMALLINT>(orientation), offset);
  if (rc == ERR_NODATAFOUND) {
    if (!IsCatalogResult(stmt->resultKind)) stmt->rowset.currentRow = 0;
    return SQL_NO_DATA;
  }
  if (rc == ISAM_EOF) {
    if (rowCount != nullptr) *rowCount = 1;
    if (rowStatus != nullptr) rowStatus[0] = SQL_ROW_DELETED;
    PostError(stmt, ERR_CURSORPOSITION);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (!rc.ok()) {
    stmt->rowset.currentRow = 0;
    return PostMoveFailure(stmt, rc);
  }
  if (rowCount != nullptr) *rowCount = 1;
  const SQLUSMALLINT status = FillBoundColumns(stmt);
  if (rowStatus != nullptr) rowStatus[0] = status;
  // A column that failed is reported on its row; the fetch itself went on.
  return status == SQL_ROW_SUCCESS ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN GetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN bufferLength, SQLLEN* indicator) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (cType == SQL_ARD_TYPE) {
    const DescriptorRecord* r =
        FindRecord(stmt->applicationRowDescriptor, static_cast<SQLSMALLINT>(column), false);
    cType = r != nullptr && r->number == column ? r->conciseType : SQL_C_DEFAULT;
  }
  if (!HasOpenResult(stmt) || stmt->rowset.currentRow <= 0) return PostError(stmt, ERR_CURSORSTATE);
  if (column > ColumnCount(stmt) || (column == 0 && stmt->useBookmarks == SQL_UB_OFF)) {
    return PostError(stmt, ERR_INVALIDCOLUMNID);
  }
  if (!values::KnownCType(cType) && cType != SQL_C_DEFAULT) {
    return PostError(stmt, resources::ERR_PROGRAMTYPE);
  }
  if (bufferLength < 0)
    return PostError(stmt, resources::ERR_ATTRIBUTEVALUE);  // "Invalid attribute value." (HY024)
  if (const Status moved = StandOnPosition(stmt); !moved.ok()) {
    return moved == ERR_CURSORPOSITION ? PostError(stmt, moved) : PostMoveFailure(stmt, moved);
  }
  GetDataState& g = stmt->getData;
  if (column != g.column) {
    g = GetDataState{};
    g.column = column;
  }
  values::CTarget target{cType, value, bufferLength, indicator, indicator};
  SQLLEN piece = static_cast<SQLLEN>(g.offset);
  values::ConvertOptions options;
  options.pieces = &g.pieces;
  Status rc;
  if (g.held) {
    // A later piece of a value held by the first.
    ColumnValue held;
    held.source = values::SourceValue{g.sqlType, g.isUnsigned, stmt->getDataBytes, g.length};
    held.describedType = g.describedType;
    rc = Convert(stmt, held, target, options, &piece);
  } else {
    ColumnValue read;
    rc = ReadColumn(stmt, column, &read);
    if (rc.ok()) {
      rc = Convert(stmt, read, target, options, &piece);
      if (rc == ERR_DATATRUNCATED) HoldValue(stmt, read);
    }
  }
  g.offset = static_cast<SQLULEN>(piece);
  if (rc == ERR_NODATAFOUND) return SQL_NO_DATA;
  if (!rc.ok()) return PostError(stmt, rc);
  return SQL_SUCCESS;
}

Status MoveToResultRow(Statement* stmt, int64_t row) {
  return MoveCursor(stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(row));
}

SQLUSMALLINT FillRowBuffers(Statement* stmt, SQLULEN slot) { return FillBoundColumns(stmt, slot); }

SQLRETURN RowCount(Statement* stmt, SQLLEN* count) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (count != nullptr) *count = stmt->rowCount;
  return SQL_SUCCESS;
}

SQLRETURN CloseCursor(Statement* stmt) {
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  if (stmt->resultKind == kResultNone) return PostError(stmt, ERR_CURSORSTATE);
  return FreeStmt(stmt, SQL_CLOSE);
}

SQLRETURN MoreResults(Statement* stmt) {
  ClearDiagnostic(stmt);
  // A statement has at most one result: asking for the next one closes it.
  const SQLRETURN rc = FreeStmt(stmt, SQL_CLOSE);
  if (!SQL_SUCCEEDED(rc)) return rc;
  return SQL_NO_DATA;
}

}  // namespace odbc

using odbc::HandleAs;
using odbc::Statement;

DF_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT hstmt, SQLSMALLINT* count) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::NumResultCols(stmt, count) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name,
                                           SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                           SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                           SQLSMALLINT* nullable) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::DescribeCol(stmt, column, name, bufferLength, nameLength, type, size,
                                    digits, nullable)
                : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT hstmt) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Fetch(stmt) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT hstmt, SQLSMALLINT orientation, SQLLEN offset) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::FetchScroll(stmt, orientation, offset) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT orientation,
                                             SQLLEN offset, SQLULEN* rowCount,
                                             SQLUSMALLINT* rowStatus) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ExtendedFetch(stmt, orientation, offset, rowCount, rowStatus)
                : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT cType,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN* indicator) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::GetData(stmt, column, cType, value, bufferLength, indicator)
                : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT hstmt, SQLLEN* count) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::RowCount(stmt, count) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT hstmt) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::CloseCursor(stmt) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::MoreResults(stmt) : SQL_INVALID_HANDLE;
  });
}
