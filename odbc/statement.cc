// Preparation and execution: the statement text goes through the SQL front
// end into a checked tree (kept until the statement is prepared again or
// freed), whose result columns are described in the implementation row
// descriptor at once; execution starts the engine's query over the tree.
#include "odbc/statement.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "engine/execute.h"
#include "odbc/catalog.h"
#include "odbc/charset.h"
#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "values/convert.h"

namespace odbc {
namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_NOTYETSUPPORTED;

// "Function sequence error." (HY010)
constexpr MessageId kMsgFunctionSequence = 11079;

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

SQLRETURN PostPrepareError(Statement* stmt, const sql::ErrorContext& error) {
  if (error.id <= 11000 && !error.message.empty()) {
    return PostStorageError(stmt, error.id, error.message);
  }
  if (error.id <= 11000) return PostIsamError(stmt, error.id);
  return PostError(stmt, error.id, error.argument);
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

// Reads every parameter's bound value into its node, in the table code
// page, before the statement runs.
SQLRETURN ReadParameters(Statement* stmt) {
  sql::ParseTree& tree = *stmt->parseTree;
  Descriptor* apd = stmt->applicationParamDescriptor;
  values::ConvertOptions options;
  options.codec = ConnectionCodec(stmt->connection);
  options.odbc2 = IsOdbc2(stmt->connection->environment);
  for (sql::NodeIndex index = tree.root().firstParameter; index != sql::kNoNode;) {
    sql::ParseNode& node = tree.node(index);
    auto* p = node.As<sql::ParameterNode>();
    const DescriptorRecord* r = FindRecord(apd, static_cast<SQLSMALLINT>(p->paramNumber), false);
    if (r == nullptr || r->number != p->paramNumber ||
        (r->dataPtr == nullptr && r->indicatorPtr == nullptr)) {
      return PostError(stmt, resources::ERR_PARAMETERMISSING);
    }
    const values::CTarget bound = BoundTarget(apd, r, 0);
    SQLLEN length = SQL_NTS;
    if (bound.indicator != nullptr && *bound.indicator == SQL_NULL_DATA) {
      length = SQL_NULL_DATA;
    } else if (bound.octetLength != nullptr) {
      length = *bound.octetLength;
    }
    if (length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
      return PostError(stmt, ERR_NOTYETSUPPORTED, "parameter data at execution");
    }
    values::ParameterValue v{};
    v.valueType = node.valueType;
    v.sqlType = node.sqlType;
    v.precision = node.precision;
    v.scale = node.scale;
    v.isNull = false;
    if (p->dataBuffer != nullptr) {
      v.buffer = p->dataBuffer.get();
      v.capacity = p->dataCapacity;
    } else {
      v.buffer = tree.Bytes(p->valueBuffer);
      v.capacity = v.buffer == nullptr ? 0 : sql::ParameterBufferSize(node);
    }
    v.grow = &GrowParameter;
    v.owner = p;
    char detail[values::kDetailSize] = {};
    options.detail = detail;
    const MessageId rc =
        values::SetParameterValue(v, nullptr, r->conciseType, bound.data, length, options);
    if (rc != 0 && rc != resources::ERR_DATATRUNCATED) {
      return PostError(stmt, rc, detail[0] != '\0' ? detail : "");
    }
    node.isNull = v.isNull ? 1 : 0;
    if (node.valueType == values::TYPE_DATE || node.valueType == values::TYPE_TIME ||
        node.valueType == values::TYPE_TIMESTAMP) {
      std::memcpy(node.value.bytes, v.record, sizeof node.value.bytes);
    } else {
      node.value.number = v.number;
    }
    index = p->nextParameter;
  }
  return SQL_SUCCESS;
}

SQLRETURN PrepareText(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  Connection* dbc = stmt->connection;
  if (stmt->resultKind != kResultNone || stmt->needData != 0) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  if (dbc->session == nullptr) return PostError(stmt, kMsgFunctionSequence);
  // A missing text reads as an empty statement, which the parser refuses.
  if (text == nullptr) text = reinterpret_cast<const SQLCHAR*>("");
  ReleasePreparedStatement(stmt);
  const size_t size = length == SQL_NTS ? std::strlen(reinterpret_cast<const char*>(text))
                                        : static_cast<size_t>(length < 0 ? 0 : length);
  sql::StatementOptions options;
  options.readOnlyQueries = stmt->concurrency == SQL_CONCUR_READ_ONLY;
  options.odbc3 = !IsOdbc2(dbc->environment);
  sql::ErrorContext error;
  std::unique_ptr<sql::ParseTree> tree;
  if (sql::PrepareStatement(error, dbc->session, reinterpret_cast<const char*>(text), size, options,
                            &tree) != 0) {
    return PostPrepareError(stmt, error);
  }
  stmt->parseTree = tree.release();
  if (IsCatalogStatement(stmt)) return DescribeCatalogResult(stmt, CatalogKindOf(stmt));
  return DescribeResult(stmt);
}

}  // namespace

SQLRETURN Prepare(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  ClearDiagnostic(stmt);
  const SQLRETURN rc = PrepareText(stmt, text, length);
  stmt->prepared = SQL_SUCCEEDED(rc) ? 1 : 0;
  return rc;
}

SQLRETURN Execute(Statement* stmt) {
  ClearDiagnostic(stmt);
  if (stmt->parseTree == nullptr) return PostError(stmt, kMsgFunctionSequence);
  if (stmt->resultKind != kResultNone || stmt->needData != 0) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  if (IsCatalogStatement(stmt)) return ExecuteCatalogStatement(stmt);
  sql::ParseTree& tree = *stmt->parseTree;
  if (const char* feature = engine::UnsupportedFeature(tree)) {
    return PostError(stmt, ERR_NOTYETSUPPORTED, feature);
  }
  if (tree.root().firstParameter != sql::kNoNode) {
    const SQLRETURN read = ReadParameters(stmt);
    if (!SQL_SUCCEEDED(read)) return read;
  }
  char message[512];
  char argument[64];
  engine::Execution* run = nullptr;
  const MessageId rc = engine::StartQuery(tree, stmt->connection->session, &run, message, argument);
  if (rc != 0) {
    if (rc <= 11000) return PostStorageError(stmt, rc, message);
    return PostError(stmt, rc, argument);
  }
  stmt->execution = run;
  stmt->resultKind = kResultStatement;
  stmt->rowCount = -1;
  stmt->rowsAffected = -1;
  stmt->currentRow = 0;
  stmt->getDataColumn = 0;
  stmt->getDataOffset = 0;
  return SQL_SUCCESS;
}

SQLRETURN ExecDirect(Statement* stmt, const SQLCHAR* text, SQLINTEGER length) {
  ClearDiagnostic(stmt);
  SQLRETURN rc = PrepareText(stmt, text, length);
  stmt->prepared = 0;
  if (!SQL_SUCCEEDED(rc)) return rc;
  rc = Execute(stmt);
  // A statement run directly is not kept for SQLExecute.
  if (!SQL_SUCCEEDED(rc)) ReleasePreparedStatement(stmt);
  return rc;
}

SQLRETURN NumParams(Statement* stmt, SQLSMALLINT* count) {
  ClearDiagnostic(stmt);
  if (stmt->parseTree == nullptr) return PostError(stmt, kMsgFunctionSequence);
  SQLSMALLINT n = 0;
  const sql::ParseTree& tree = *stmt->parseTree;
  for (sql::NodeIndex p = tree.root().firstParameter; p != sql::kNoNode;
       p = tree.As<sql::ParameterNode>(p)->nextParameter) {
    ++n;
  }
  if (count != nullptr) *count = n;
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
