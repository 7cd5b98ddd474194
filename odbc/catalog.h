// Catalog results: what SQLTables, SQLColumns, SQLStatistics,
// SQLSpecialColumns, SQLPrimaryKeys, SQLForeignKeys and SQLGetTypeInfo list,
// and the catalog statements SP_TABLES, SP_COLUMNS, SP_PRIMARYKEYS and
// SP_SPECIALCOLUMNS. A catalog result is a row source like a query's: the
// statement records what is listed (a table list, an open table, the type
// table) and every fetch computes the next row from the storage layer's
// definitions; the result functions (odbc/results.cc) describe, bind, fetch
// and read it through the same paths as a query's rows.
#pragma once

#include "odbc/handles.h"
#include "values/values.h"

namespace odbc {

// Statement::resultKind of the catalog results.
inline constexpr uint32_t kResultTables = 1;
inline constexpr uint32_t kResultColumns = 2;
inline constexpr uint32_t kResultStatistics = 3;
inline constexpr uint32_t kResultSpecialColumns = 4;
inline constexpr uint32_t kResultTypeInfo = 5;
inline constexpr uint32_t kResultPrimaryKeys = 6;
inline constexpr uint32_t kResultForeignKeys = 7;
// (8 is a query's result, kResultStatement.)
inline constexpr uint32_t kResultProcedures = 9;
inline constexpr uint32_t kResultProcedureColumns = 10;
inline constexpr uint32_t kResultTablePrivileges = 11;
inline constexpr uint32_t kResultColumnPrivileges = 12;

inline bool IsCatalogResult(uint32_t kind) {
  return (kind >= 1 && kind <= 7) || (kind >= 9 && kind <= 12);
}

// The rows of a privilege listing for the table being listed.
void FreePrivilegeRows(PrivilegeRows* rows);

// The catalog kind a statement's columns are described by: its open catalog
// result, else the catalog statement it has prepared; 0 for neither.
uint32_t CatalogKindOf(const Statement* stmt);
int32_t CatalogColumnCount(uint32_t kind);

// Fills the implementation row descriptor with the columns of `kind`, named
// for the statement (catalog statements, ODBC 2 or ODBC 3 applications).
SQLRETURN DescribeCatalogResult(Statement* stmt, uint32_t kind);

// Moves an open catalog result to its next row: 0, ERR_NODATAFOUND after
// the last row, or a storage-layer code (its line is still in the session).
MessageId AdvanceCatalog(Statement* stmt);

// The value of column `column` (from 1) of the current row, as the
// conversions take it. `number` is room for an integer value. Texts stay
// valid until the next fetch. 0, or ERR_CURSORSTATE off a row.
MessageId CatalogValue(Statement* stmt, int32_t column, values::SourceValue* out, int32_t* number);

// Runs a checked catalog statement (the tree's root is an SP_ statement):
// opens its result. Whether the tree holds one.
bool IsCatalogStatement(const Statement* stmt);
SQLRETURN ExecuteCatalogStatement(Statement* stmt);

}  // namespace odbc
