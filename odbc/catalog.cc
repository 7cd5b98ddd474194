// Catalog results. Each catalog function checks the statement's state, keeps
// what it lists in the statement (the table list of a name pattern, one open
// table, the type filter) and opens a result of its kind; each fetch then
// computes the next row from the storage layer's definitions, and each value
// is read from them as the application asks for it.
#include "odbc/catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "odbc/descriptors.h"
#include "odbc/diagnostics.h"
#include "odbc/export.h"
#include "odbc/guard.h"
#include "sql/sql.h"
#include "storage/storage.h"
#include "trace/trace.h"

namespace odbc {

// One line of a privilege listing: a right on a table, or on one of its columns, held by one
// grantee. FillPrivileges builds these and PrivilegesValue hands out pointers into their strings,
// so a row has to stay put while the application reads its values. The column is empty in a table
// listing.
struct PrivilegeRow {
  std::string table;
  std::string column;
  std::string grantee;
  std::string privilege;
  bool grantable;
};
// The rows computed for the table being listed, with a cursor over them. The row the application
// is on is rows[next - 1], so next == 0 means nothing has been delivered since the last fill; with
// three rows and next == 3 the batch is used up.
struct PrivilegeRows {
  std::vector<PrivilegeRow> rows;
  size_t next = 0;  // rows delivered
};

// PrivilegeRows is defined in this source file, so code that holds just the pointer in the
// statement releases it through here. A null pointer is fine, since delete ignores it.
void FreePrivilegeRows(PrivilegeRows* rows) { delete rows; }

namespace {

using resources::ERR_CURSORSTATE;
using resources::ERR_NODATAFOUND;

using resources::ERR_FUNCTIONSEQUENCE;
using resources::ERR_NOTSUPPORTED;
constexpr int kNameRoom = 64;  // names are cut to 63 characters

// Case sensitivity of a column: the session's (names), or fixed.
constexpr int8_t kSessionCase = -2;

// One column of a catalog result: its ODBC 3 name, the name ODBC 2 gave it
// (nullptr: the same), the name catalog statements report, and its
// description.
struct CatalogColumn {
  // The name reported by the catalog functions when the environment is not ODBC 2, and also in
  // ODBC 2 when odbc2Name is null.
  const char* name;
  const char* odbc2Name;
  const char* statementName;
  SQLSMALLINT sqlType;  // SQL_VARCHAR, SQL_CHAR, SQL_SMALLINT or SQL_INTEGER
  int32_t length;       // of VARCHAR and CHAR columns
  // 1 where the column may hold NULL and 0 where it may not; it is copied unchanged into the
  // descriptor record.
  SQLSMALLINT nullable;
  // Goes into the descriptor as it stands. The values themselves are handed over as signed
  // whatever this says, see CatalogValue.
  SQLSMALLINT isUnsigned;
  // 0 or 1 for a fixed answer, or kSessionCase, which DescribeCatalogResult replaces with the
  // session's own setting when the result is described.
  int8_t caseSensitive;
};

// Short aliases that keep each row of the tables below on one line. N marks columns that hold
// names, whose case sensitivity is known only once there is a session.
constexpr SQLSMALLINT V = SQL_VARCHAR, S = SQL_SMALLINT, I = SQL_INTEGER;
constexpr int8_t N = kSessionCase;

// The position in this array, counted from 1, is the column number that TablesValue switches on:
// TABLE_NAME is third and so is case 3. Inserting or moving a row means renumbering that switch;
// the same tie holds between the other arrays and their value functions.
constexpr CatalogColumn kTablesColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "QUALIFIERNAME", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "OWNERNAME", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLENAME", V, 128, 0, 1, N},
    {"TABLE_TYPE", nullptr, "TYPENAME", V, 128, 0, 1, 0},
    {"REMARKS", nullptr, "REMARKS", V, 254, 1, 1, 1},
};

// Read by ColumnsValue. REMARKS, the twelfth row, has no case there and comes out as NULL through
// the default branch, as do the catalog and schema columns.
constexpr CatalogColumn kColumnsColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "QUALIFIERNAME", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "OWNERNAME", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLENAME", V, 128, 0, 1, N},
    {"COLUMN_NAME", nullptr, "COLUMNNAME", V, 128, 0, 1, N},
    {"DATA_TYPE", nullptr, "TYPE", S, 0, 0, 0, 0},
    {"TYPE_NAME", nullptr, "TYPENAME", V, 128, 0, 1, 0},
    {"COLUMN_SIZE", "PRECISION", "PRECISION", I, 0, 1, 1, 0},
    {"BUFFER_LENGTH", "LENGTH", "LENGTH", I, 0, 1, 1, 0},
    {"DECIMAL_DIGITS", "SCALE", "SCALE", S, 0, 1, 1, 0},
    {"NUM_PREC_RADIX", "RADIX", "RADIX", S, 0, 1, 1, 0},
    {"NULLABLE", nullptr, "NULLABLE", S, 0, 0, 1, 0},
    {"REMARKS", nullptr, "REMARKS", V, 254, 1, 1, 1},
    {"COLUMN_DEF", nullptr, "DEFAULT", V, 254, 1, 1, 1},
    {"SQL_DATA_TYPE", nullptr, "DATATYPE", S, 0, 0, 0, 0},
    {"SQL_DATETIME_SUB", nullptr, "DATETIME_SUBTYPE", S, 0, 1, 1, 0},
    {"CHAR_OCTET_LENGTH", nullptr, "OCTET_LENGTH", I, 0, 1, 1, 0},
    {"ORDINAL_POSITION", nullptr, "ORDINAL_POSITION", I, 0, 0, 1, 0},
    {"IS_NULLABLE", nullptr, "IS_NULLABLE", V, 254, 1, 1, 1},
};

// Read by StatisticsValue. Its first row of data describes the table itself, so the columns about
// an index have to be nullable here, unlike TABLE_NAME and TYPE, which are filled in on each row.
constexpr CatalogColumn kStatisticsColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "QUALIFIERNAME", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "OWNERNAME", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLENAME", V, 128, 0, 1, N},
    {"NON_UNIQUE", nullptr, "NONUNIQUE", S, 0, 1, 1, 0},
    {"INDEX_QUALIFIER", nullptr, "INDEXQUALIFIERNAME", V, 128, 1, 1, N},
    {"INDEX_NAME", nullptr, "INDEXNAME", V, 128, 1, 1, N},
    {"TYPE", nullptr, "TYPE", S, 0, 0, 1, 0},
    {"ORDINAL_POSITION", "SEQ_IN_INDEX", "SEQININDEX", S, 0, 1, 1, 0},
    {"COLUMN_NAME", nullptr, "COLUMNNAME", V, 128, 1, 1, N},
    {"ASC_OR_DESC", "COLLATION", "COLLATION", SQL_CHAR, 1, 1, 1, 1},
    {"CARDINALITY", nullptr, "CARDINALITY", I, 0, 1, 1, 0},
    {"PAGES", nullptr, "PAGES", I, 0, 1, 1, 0},
    {"FILTER_CONDITION", nullptr, "FILTER", V, 128, 1, 1, 0},
};

// Shares KeysValue with the primary key columns, but under different numbers: COLUMN_NAME is
// column 2 here and column 4 there, which is why that function splits on the result kind before it
// looks at the column.
constexpr CatalogColumn kSpecialColumnsColumns[] = {
    {"SCOPE", nullptr, "SCOPE", S, 0, 1, 1, 0},
    {"COLUMN_NAME", nullptr, "COLUMNNAME", V, 128, 0, 1, N},
    {"DATA_TYPE", nullptr, "TYPE", S, 0, 0, 0, 0},
    {"TYPE_NAME", nullptr, "TYPENAME", V, 128, 0, 1, 0},
    {"COLUMN_SIZE", "PRECISION", "PRECISION", I, 0, 1, 1, 0},
    {"BUFFER_LENGTH", "LENGTH", "LENGTH", I, 0, 1, 1, 0},
    {"DECIMAL_DIGITS", "SCALE", "SCALE", S, 0, 1, 1, 0},
    {"PSEUDO_COLUMN", nullptr, "PSEUDO", S, 0, 1, 1, 0},
};

// Read by TypeInfoValue. INTERVAL_PRECISION, the nineteenth row, has no case there and is reported
// as NULL.
constexpr CatalogColumn kTypeInfoColumns[] = {
    {"TYPE_NAME", nullptr, "TYPENAME", V, 128, 0, 1, 0},
    {"DATA_TYPE", nullptr, "TYPE", S, 0, 0, 0, 0},
    {"COLUMN_SIZE", "PRECISION", "PRECISION", I, 0, 1, 1, 0},
    {"LITERAL_PREFIX", nullptr, "PREFIX", V, 128, 1, 1, 0},
    {"LITERAL_SUFFIX", nullptr, "SUFFIX", V, 128, 1, 1, 0},
    {"CREATE_PARAMS", nullptr, "PARAMS", V, 128, 1, 1, 0},
    {"NULLABLE", nullptr, "NULLABLE", S, 0, 0, 1, 0},
    {"CASE_SENSITIVE", nullptr, "CASESENSITIVE", S, 0, 0, 1, 0},
    {"SEARCHABLE", nullptr, "SEARCHABLE", S, 0, 0, 1, 0},
    {"UNSIGNED_ATTRIBUTE", nullptr, "UNSIGNED", S, 0, 1, 1, 0},
    {"FIXED_PREC_SCALE", "MONEY", "MONEY", S, 0, 0, 1, 0},
    {"AUTO_UNIQUE_VALUE", "AUTO_INCREMENT", "AUTOINCREMENT", S, 0, 1, 1, 0},
    {"LOCAL_TYPE_NAME", nullptr, "LOCALTYPENAME", V, 128, 1, 1, 0},
    {"MINIMUM_SCALE", nullptr, "MINSCALE", S, 0, 1, 1, 0},
    {"MAXIMUM_SCALE", nullptr, "MAXSCALE", S, 0, 1, 1, 0},
    {"SQL_DATA_TYPE", nullptr, "SQL_DATA_TYPE", S, 0, 0, 0, 0},
    {"SQL_DATETIME_SUB", nullptr, "SQL_DATETIME_SUB", S, 0, 1, 1, 0},
    {"NUM_PREC_RADIX", nullptr, "NUM_PREC_RADIX", I, 0, 1, 1, 0},
    {"INTERVAL_PRECISION", nullptr, "INTERVAL_PRECISION", S, 0, 1, 1, 0},
};

// Read by the primary key half of KeysValue. KEY_SEQ counts from 1 and follows the order in which
// KeyColumn finds the key's columns.
constexpr CatalogColumn kPrimaryKeysColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "QUALIFIERNAME", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "OWNERNAME", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLENAME", V, 128, 0, 1, N},
    {"COLUMN_NAME", nullptr, "COLUMNNAME", V, 128, 0, 1, N},
    {"KEY_SEQ", nullptr, "KEYSEQ", S, 0, 0, 1, 0},
    {"PK_NAME", nullptr, "PKNAME", V, 254, 1, 1, N},
};

// Read by ForeignKeysValue. One relationship gives a row per column pair, so the table names,
// rules and key names repeat while the two column names and KEY_SEQ change.
constexpr CatalogColumn kForeignKeysColumns[] = {
    {"PKTABLE_CAT", "PKTABLE_QUALIFIER", "PKQUALIFIERNAME", V, 128, 1, 1, N},
    {"PKTABLE_SCHEM", "PKTABLE_OWNER", "PKOWNERNAME", V, 128, 1, 1, N},
    {"PKTABLE_NAME", nullptr, "PKTABLENAME", V, 128, 0, 1, N},
    {"PKCOLUMN_NAME", nullptr, "PKCOLUMNNAME", V, 128, 0, 1, N},
    {"FKTABLE_CAT", "FKTABLE_QUALIFIER", "FKQUALIFIERNAME", V, 128, 1, 1, N},
    {"FKTABLE_SCHEM", "FKTABLE_OWNER", "FKOWNERNAME", V, 128, 1, 1, N},
    {"FKTABLE_NAME", nullptr, "FKTABLENAME", V, 128, 0, 1, N},
    {"FKCOLUMN_NAME", nullptr, "FKCOLUMNNAME", V, 128, 0, 1, N},
    {"KEY_SEQ", nullptr, "KEYSEQ", S, 0, 0, 1, 0},
    {"UPDATE_RULE", nullptr, "UPDATERULE", S, 0, 1, 1, 0},
    {"DELETE_RULE", nullptr, "DELETERULE", S, 0, 1, 1, 0},
    {"FK_NAME", nullptr, "FKNAME", V, 254, 1, 1, N},
    {"PK_NAME", nullptr, "PKNAME", V, 254, 1, 1, N},
    {"DEFERRABILITY", nullptr, "DEFERRABILITY", S, 0, 1, 1, 0},
};

// Serves only to describe the result: AdvanceCatalog reports no data for this kind, so there is no
// value function to keep in step with it.
constexpr CatalogColumn kProceduresColumns[] = {
    {"PROCEDURE_CAT", "PROCEDURE_QUALIFIER", "PROCEDURE_QUALIFIER", V, 128, 1, 1, N},
    {"PROCEDURE_SCHEM", "PROCEDURE_OWNER", "PROCEDURE_OWNER", V, 128, 1, 1, N},
    {"PROCEDURE_NAME", nullptr, "PROCEDURE_NAME", V, 128, 0, 1, N},
    {"NUM_INPUT_PARAMS", nullptr, "NUM_INPUT_PARAMS", I, 0, 1, 1, 0},
    {"NUM_OUTPUT_PARAMS", nullptr, "NUM_OUTPUT_PARAMS", I, 0, 1, 1, 0},
    {"NUM_RESULT_SETS", nullptr, "NUM_RESULT_SETS", I, 0, 1, 1, 0},
    {"REMARKS", nullptr, "REMARKS", V, 254, 1, 1, 1},
    {"PROCEDURE_TYPE", nullptr, "PROCEDURE_TYPE", S, 0, 1, 1, 0},
};

// Like the list of procedures, this describes a result without rows; applications can still ask
// for its column count, names and types.
constexpr CatalogColumn kProcedureColumnsColumns[] = {
    {"PROCEDURE_CAT", "PROCEDURE_QUALIFIER", "PROCEDURE_QUALIFIER", V, 128, 1, 1, N},
    {"PROCEDURE_SCHEM", "PROCEDURE_OWNER", "PROCEDURE_OWNER", V, 128, 1, 1, N},
    {"PROCEDURE_NAME", nullptr, "PROCEDURE_NAME", V, 128, 0, 1, N},
    {"COLUMN_NAME", nullptr, "COLUMN_NAME", V, 128, 0, 1, N},
    {"COLUMN_TYPE", nullptr, "COLUMN_TYPE", S, 0, 0, 1, 0},
    {"DATA_TYPE", nullptr, "DATA_TYPE", S, 0, 0, 0, 0},
    {"TYPE_NAME", nullptr, "TYPE_NAME", V, 128, 0, 1, 0},
    {"COLUMN_SIZE", "PRECISION", "PRECISION", I, 0, 1, 1, 0},
    {"BUFFER_LENGTH", "LENGTH", "LENGTH", I, 0, 1, 1, 0},
    {"DECIMAL_DIGITS", "SCALE", "SCALE", S, 0, 1, 1, 0},
    {"NUM_PREC_RADIX", "RADIX", "RADIX", S, 0, 1, 1, 0},
    {"NULLABLE", nullptr, "NULLABLE", S, 0, 0, 1, 0},
    {"REMARKS", nullptr, "REMARKS", V, 254, 1, 1, 1},
    {"COLUMN_DEF", nullptr, "COLUMN_DEF", V, 254, 1, 1, 1},
    {"SQL_DATA_TYPE", nullptr, "SQL_DATA_TYPE", S, 0, 0, 0, 0},
    {"SQL_DATETIME_SUB", nullptr, "SQL_DATETIME_SUB", S, 0, 1, 1, 0},
    {"CHAR_OCTET_LENGTH", nullptr, "CHAR_OCTET_LENGTH", I, 0, 1, 1, 0},
    {"ORDINAL_POSITION", nullptr, "ORDINAL_POSITION", I, 0, 0, 1, 0},
    {"IS_NULLABLE", nullptr, "IS_NULLABLE", V, 254, 1, 1, 1},
};

// Positions 1 to 7 are the numbers PrivilegesValue switches on, and the column privileges are
// mapped back to them.
constexpr CatalogColumn kTablePrivilegesColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "TABLE_QUALIFIER", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "TABLE_OWNER", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLE_NAME", V, 128, 0, 1, N},
    {"GRANTOR", nullptr, "GRANTOR", V, 128, 1, 1, N},
    {"GRANTEE", nullptr, "GRANTEE", V, 128, 0, 1, N},
    {"PRIVILEGE", nullptr, "PRIVILEGE", V, 128, 0, 1, 0},
    {"IS_GRANTABLE", nullptr, "IS_GRANTABLE", V, 3, 1, 1, 0},
};

// The table privileges with COLUMN_NAME put in as the fourth column. PrivilegesValue depends on
// that being the one difference between the two lists.
constexpr CatalogColumn kColumnPrivilegesColumns[] = {
    {"TABLE_CAT", "TABLE_QUALIFIER", "TABLE_QUALIFIER", V, 128, 1, 1, N},
    {"TABLE_SCHEM", "TABLE_OWNER", "TABLE_OWNER", V, 128, 1, 1, N},
    {"TABLE_NAME", nullptr, "TABLE_NAME", V, 128, 0, 1, N},
    {"COLUMN_NAME", nullptr, "COLUMN_NAME", V, 128, 0, 1, N},
    {"GRANTOR", nullptr, "GRANTOR", V, 128, 1, 1, N},
    {"GRANTEE", nullptr, "GRANTEE", V, 128, 0, 1, N},
    {"PRIVILEGE", nullptr, "PRIVILEGE", V, 128, 0, 1, 0},
    {"IS_GRANTABLE", nullptr, "IS_GRANTABLE", V, 3, 1, 1, 0},
};

// A column array together with its length, so that code working on any kind of result can check
// column numbers without knowing which array it has.
struct ColumnTable {
  const CatalogColumn* columns;
  int32_t count;
};

// The compiler takes n from the array itself, so a row added to a column array changes the count
// everywhere without a second number to update.
template <size_t n>
constexpr ColumnTable Table(const CatalogColumn (&columns)[n]) {
  return {columns, static_cast<int32_t>(n)};
}

// The one place that ties a result kind to its columns. DescribeCatalogResult, CatalogColumnCount
// and CatalogValue all go through it, so a description and the check on column numbers cannot
// disagree.
ColumnTable ColumnsOf(uint32_t kind) {
  switch (kind) {
    case kResultTables:
      return Table(kTablesColumns);
    case kResultColumns:
      return Table(kColumnsColumns);
    case kResultStatistics:
      return Table(kStatisticsColumns);
    case kResultSpecialColumns:
      return Table(kSpecialColumnsColumns);
    case kResultTypeInfo:
      return Table(kTypeInfoColumns);
    case kResultPrimaryKeys:
      return Table(kPrimaryKeysColumns);
    case kResultForeignKeys:
      return Table(kForeignKeysColumns);
    case kResultProcedures:
      return Table(kProceduresColumns);
    case kResultProcedureColumns:
      return Table(kProcedureColumnsColumns);
    case kResultTablePrivileges:
      return Table(kTablePrivilegesColumns);
    case kResultColumnPrivileges:
      return Table(kColumnPrivilegesColumns);
    default:
      // A kind without a catalog result has no columns: the count is 0, describing it does
      // nothing, and CatalogValue refuses any column number.
      return {nullptr, 0};
  }
}

// The foreign-key row buffer the storage layer fills, field by field.
constexpr int kFkNameSize = 64;
// The buffer has room for 15 column pairs. AdvanceForeignKeys stops at this number even if the
// stored pair count is larger, because a sixteenth name would be read from the area that follows.
constexpr int kFkMaxPairs = 15;
// Each offset is built from the one before it. With 64-byte names the two key names lie at 0 and
// 64, the current pair at 128, the pair count at 130, the primary columns from 132, the foreign
// columns from 1092, and the three 16-bit attributes at 2052, 2054 and 2056.
constexpr int kFkPrimaryName = 0;
constexpr int kFkForeignName = kFkPrimaryName + kFkNameSize;
constexpr int kFkCurrentPair = kFkForeignName + kFkNameSize;
constexpr int kFkPairCount = kFkCurrentPair + 2;
constexpr int kFkPrimaryColumns = kFkPairCount + 2;
constexpr int kFkForeignColumns = kFkPrimaryColumns + kFkMaxPairs * kFkNameSize;
constexpr int kFkUpdateRule = kFkForeignColumns + kFkMaxPairs * kFkNameSize;
constexpr int kFkDeleteRule = kFkUpdateRule + 2;
constexpr int kFkDeferrability = kFkDeleteRule + 2;
// The last field ends at 2056 + 2 = 2058 bytes. If the row size declared elsewhere and this layout
// drift apart, the build stops instead of fields being read from the wrong place.
static_assert(kFkDeferrability + 2 == kForeignKeyRowSize);

// The row is a plain char buffer, so the number is copied out with memcpy; reading it through a
// uint16_t pointer would break the language's aliasing rules.
uint16_t FkShort(const char* row, int offset) {
  uint16_t v;
  std::memcpy(&v, row + offset, sizeof v);
  return v;
}
void SetFkShort(char* row, int offset, uint16_t v) { std::memcpy(row + offset, &v, sizeof v); }

// Modes of a foreign-key listing (Statement::catalog.mode).
constexpr uint32_t kFkBothTables = 3;
// The primary table was not named, so the table list supplies candidates for it while the foreign
// table stays fixed. kFkForeignMissing is the mirror image.
constexpr uint32_t kFkPrimaryMissing = 4;
constexpr uint32_t kFkForeignMissing = 5;

// Modes of a table listing.
constexpr uint32_t kTablesFromList = 1;
// A single row that carries just the table type, the answer to a request for the list of types.
constexpr uint32_t kTableTypesOnly = 2;

bool Odbc2(const Statement* stmt) { return IsOdbc2(stmt->connection->environment); }

// ---- Names and patterns -----------------------------------------------------

void TakeName(const SQLCHAR* text, SQLSMALLINT length, char* out) {
  // The limit leaves one byte of the 64 for the terminator. The write to out[n] relies on
  // ArgumentLength giving a number from 0 to 63, and out must have kNameRoom bytes.
  const SQLINTEGER n = ArgumentLength(text, length, kNameRoom - 1);
  if (n > 0) std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = '\0';
}

// A table or column name argument as a search pattern. With metadata ids on
// the argument is a name: its wildcards and escapes are escaped, and an
// empty one matches nothing. Otherwise an empty argument matches all.
void TakePattern(const Statement* stmt, const SQLCHAR* text, SQLSMALLINT length, char* out) {
  char name[kNameRoom];
  TakeName(text, length, name);
  if (stmt->metadataId == SQL_FALSE) {
    std::snprintf(out, kNameRoom, "%s", name[0] == '\0' ? "%" : name);
    return;
  }
  // Example: the name A_B becomes A\_B, so Matches compares the underscore as itself. Without the
  // escape, a table named AXB would be listed too.
  size_t o = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    const bool special = *p == '%' || *p == '_' || *p == '\\';
    // An escaped character takes two bytes. Checking for both before writing either keeps the
    // pattern from ending in a lone backslash, which would change what it matches.
    if (o + (special ? 2 : 1) > kNameRoom - 1) break;
    if (special) out[o++] = '\\';
    out[o++] = *p;
  }
  out[o] = '\0';
}

// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF, and a plain char above 127 can be negative.
char Fold(char c, bool caseSensitive) {
  return caseSensitive ? c : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// LIKE matching with "\" escaping the next character of the pattern.
bool Matches(const char* text, const char* pattern, bool caseSensitive) {
  // One pass consumes one pattern element and at most one character of text; only a % needs
  // recursion. The whole text has to be covered, so the pattern AB does not match ABC.
  for (;;) {
    const char p = *pattern;
    if (p == '\0') return *text == '\0';
    if (p == '%') {
      while (*pattern == '%') ++pattern;
      // A % at the end accepts whatever text is left, including none. Answering here also means
      // the loop below always has something more to match.
      if (*pattern == '\0') return true;
      // The rest of the pattern is tried at each remaining position. For the text ORDERS and the
      // pattern %ERS it is tried at O, R and D before it succeeds at the E. Stopping before the
      // terminator is right because what follows the % begins with an element that needs a
      // character.
      for (const char* t = text; *t != '\0'; ++t) {
        if (Matches(t, pattern, caseSensitive)) return true;
      }
      return false;
    }
    if (*text == '\0') return false;
    if (p == '_') {
      ++text;
      ++pattern;
      continue;
    }
    // A backslash makes the next character literal, so \% matches a percent sign. As the last
    // character of the pattern it has nothing to escape and stands for itself, which also keeps
    // the step below from moving past the terminator.
    const char literal = p == '\\' && pattern[1] != '\0' ? pattern[1] : p;
    if (Fold(*text, caseSensitive) != Fold(literal, caseSensitive)) return false;
    ++text;
    pattern += p == '\\' && pattern[1] != '\0' ? 2 : 1;
  }
}

// The session decides how names compare. The same answer is used for filtering names here and for
// the case sensitivity reported in the descriptors.
bool SessionCase(const Statement* stmt) {
  return storage::ISAMCaseSensitive(stmt->connection->session) != 0;
}

// Whether a table-type argument asks for tables: empty, "%", or a list of
// types (quoted or not) that names TABLE.
bool AsksForTables(const char* types) {
  // No type argument and the wildcard both mean that types do not restrict the listing.
  if (types[0] == '\0' || std::strcmp(types, "%") == 0) return true;
  const char* p = types;
  // Example: for 'VIEW','TABLE' the first pass isolates VIEW, which has four letters, and steps
  // over its closing quote; the second skips the comma and the opening quote, finds TABLE and
  // returns true.
  while (*p != '\0') {
    while (*p == ' ' || *p == ',') ++p;
    const bool quoted = *p == '\'';
    if (quoted) ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',' && *p != '\'') ++p;
    const char* end = p;
    while (end > start && end[-1] == ' ') --end;
    // Comparing the length first makes this a whole-word test, so SYSTEM TABLE, with 12
    // characters, does not count as TABLE. It also bounds the copy into word.
    if (end - start == 5) {
      char word[6];
      for (int i = 0; i < 5; ++i) word[i] = Fold(start[i], false);
      word[5] = '\0';
      if (std::strcmp(word, "TABLE") == 0) return true;
    }
    // The closing quote has to be consumed here, or the next pass would take it for the opening
    // quote of another word.
    if (quoted && *p == '\'') ++p;
  }
  return false;
}

// ---- Entry and set-up ---------------------------------------------------------

// The steps every catalog function begins with: no result may be open, and
// a prepared statement makes way for the catalog result.
SQLRETURN Begin(Statement* stmt) {
  // Old diagnostics go first, so that whatever is posted below or later in the call belongs to
  // this call alone.
  ClearDiagnostic(stmt);
  stmt->rowsAffected = 0;
  // A result still open, or an execution still waiting for parameter data, owns the statement's
  // state. Returning here leaves both as they were.
  if (stmt->resultKind != kResultNone || stmt->dataAtExec.needData != 0) {
    return PostError(stmt, ERR_CURSORSTATE);
  }
  // The listings are read through the connection's session, and later code uses it without testing
  // again, so a statement without one is turned away here.
  if (stmt->connection->session == nullptr) return PostError(stmt, ERR_FUNCTIONSEQUENCE);
  // The row count of the old statement no longer applies. It becomes -1, for unknown, both in the
  // statement and in the application's own counter if one is bound.
  if (stmt->parseTree != nullptr) {
    ReleasePreparedStatement(stmt);
    stmt->rowCount = -1;
    if (stmt->implementationRowDescriptor.rowsProcessedPtr != nullptr) {
      *stmt->implementationRowDescriptor.rowsProcessedPtr = static_cast<SQLULEN>(-1);
    }
  }
  // Column descriptions left by an earlier statement are dropped before Open writes the new ones.
  ClearImplementationRecords(&stmt->implementationRowDescriptor);
  ResetRowset(stmt);
  // Zero marks a result that comes from a catalog function rather than from a statement, which
  // decides the column names in DescribeCatalogResult. A caller that needs a mode sets it after
  // Begin, since it is reset here.
  stmt->catalog.statementCatalog = 0;
  stmt->catalog.mode = 0;
  return SQL_SUCCESS;
}

// Notes that the statement has done work in a transaction, but only for sessions that support
// transactions and whose cursors are deleted at commit. It is called when a result opens and again
// on each fetch.
void MarkTransactionWork(Statement* stmt) {
  const storage::IsamSession* s = stmt->connection->session;
  if (s != nullptr && s->txnCapable != 0 && s->cursorCommitBehavior == SQL_CB_DELETE) {
    stmt->transactionWork[0] = 1;
  }
}

// The last step of each set-up. Everything the Advance functions read, such as patterns, modes and
// the open table, has to be in place before the first fetch, but nothing is fetched here.
SQLRETURN Open(Statement* stmt, uint32_t kind) {
  // The kind is set before the result is described. DescribeCatalogResult takes kResultNone to
  // mean a catalog statement that has not run yet and would pick the statement names for a
  // function's result.
  stmt->resultKind = kind;
  // A row index of -1 means before the first row. AdvanceCatalog moves it to 0 or above while
  // there are rows and to -2 once the result has ended.
  stmt->catalog.rowIndex = -1;
  stmt->rowCount = -1;
  ResetGetData(stmt);
  MarkTransactionWork(stmt);
  return DescribeCatalogResult(stmt, kind);
}

// A failed storage call while the result is set up: nothing stays open.
SQLRETURN FailSetUp(Statement* stmt, MessageId rc) {
  // The error is posted first and its id is saved across FreeStmt, then put back, so that closing
  // the half-built result cannot change the error number the statement keeps.
  const SQLRETURN result = PostError(stmt, rc);
  const MessageId id = stmt->errorId;
  FreeStmt(stmt, SQL_CLOSE);
  stmt->errorId = id;
  return result;
}

// Keeps a copy of the pattern next to the list, because NextListedTable filters the list by it
// again on later fetches, when the caller's buffer is gone. A return of 0 means the list is open.
MessageId GetTableList(Statement* stmt, const char* pattern) {
  std::snprintf(stmt->catalog.tablePattern, sizeof stmt->catalog.tablePattern, "%s", pattern);
  return storage::ISAMGetTableList(stmt->connection->session, pattern, SQL_NTS,
                                   &stmt->catalog.tableList)
      .id();
}

// Opens the one table a listing is about; a table that cannot be opened
// leaves an empty result.
void OpenNamedTable(Statement* stmt, const char* name, bool readOnly) {
  // An empty name is recorded but never opened. The caller gets no error in either case: with the
  // table left null, the Advance functions for these listings report that there is no data.
  std::snprintf(stmt->catalog.tableName, sizeof stmt->catalog.tableName, "%s", name);
  storage::IsamTable* table = nullptr;
  if (name[0] != '\0' &&
      storage::ISAMOpenTable(stmt->connection->session, name, "", readOnly, &table) == 0) {
    stmt->catalog.table = table;
  }
}

// The next name of the table list that matches the table pattern exactly
// (the storage layer treats the escape character as a wildcard, so its list
// may hold more): 0 with the name in catalogTableName, 10001 at the end.
MessageId NextListedTable(Statement* stmt) {
  // Some requests are known to find nothing and open no list, such as Tables asked only for views.
  // They end here, as if an empty list had been read.
  if (stmt->catalog.tableList == nullptr) return resources::ISAM_EOF;
  const bool caseSensitive = SessionCase(stmt);
  for (;;) {
    char name[kNameRoom];
    const MessageId rc = storage::ISAMGetNextTableName(stmt->catalog.tableList, name).id();
    if (rc != 0) return rc;
    // Names that fail the filter are passed over without a return, so one fetch may read several
    // names from the storage layer.
    if (Matches(name, stmt->catalog.tablePattern, caseSensitive)) {
      std::snprintf(stmt->catalog.tableName, sizeof stmt->catalog.tableName, "%s", name);
      return 0;
    }
  }
}

// Clearing the pointer makes a second call harmless and lets AdvanceColumns see that no table is
// open. A failure to close does not stop the listing.
void CloseCatalogTable(Statement* stmt) {
  if (stmt->catalog.table != nullptr) {
    storage::ISAMCloseTable(stmt->catalog.table).IgnoreError();
    stmt->catalog.table = nullptr;
  }
}

// ---- Advancing ---------------------------------------------------------------------

MessageId AdvanceTables(Statement* stmt) {
  // The list of types has exactly one row: the first fetch moves the index from -1 to 0 and the
  // second ends the result.
  if (stmt->catalog.mode == kTableTypesOnly) {
    if (stmt->catalog.rowIndex >= 0) return ERR_NODATAFOUND;
    stmt->catalog.rowIndex = 0;
    return 0;
  }
  const MessageId rc = NextListedTable(stmt);
  // The storage layer's end code is turned into the one the fetch code expects for no more rows.
  // Other codes pass through as errors.
  if (rc == resources::ISAM_EOF) return ERR_NODATAFOUND;
  if (rc == 0) ++stmt->catalog.rowIndex;
  return rc;
}

MessageId AdvanceColumns(Statement* stmt) {
  const bool caseSensitive = SessionCase(stmt);
  for (;;) {
    if (const storage::IsamTable* t = stmt->catalog.table) {
      // The search resumes after the column delivered last, and rowIndex is a position in the
      // table rather than a count of rows. If just the third column matches, rowIndex becomes 2
      // and ORDINAL_POSITION is still reported as 3.
      for (int32_t c = stmt->catalog.rowIndex + 1; c < t->columnCount; ++c) {
        if (Matches(t->columns[c].name, stmt->catalog.columnPattern, caseSensitive)) {
          stmt->catalog.rowIndex = c;
          return 0;
        }
      }
    }
    const MessageId rc = NextListedTable(stmt);
    if (rc == resources::ISAM_EOF) return ERR_NODATAFOUND;
    if (rc != 0) return rc;
    // The previous table is closed only when another name has been found. A table that cannot be
    // opened leaves the pointer null, so the next pass goes straight on to the following name and
    // the listing skips it.
    CloseCatalogTable(stmt);
    storage::IsamTable* table = nullptr;
    if (storage::ISAMOpenTable(stmt->connection->session, stmt->catalog.tableName, "", true,
                               &table) == 0) {
      stmt->catalog.table = table;
    }
    // Each table starts again before its first column; without this the search would begin where
    // the previous table ended.
    stmt->catalog.rowIndex = -1;
  }
}

// Group 0 is the table's own indexes and group 1 those that end in the hidden record number. Both
// the walk and StatisticsValue use this, so they read the same definition for a given position.
const storage::IndexDefinition& IndexOf(const storage::IsamTable* t, int group, int index) {
  return group == 0 ? t->indexes[index] : t->hiddenIndexes[index];
}

// Row 0 describes the table; then one row per index segment: the indexes of
// the first group (unique), then with SQL_INDEX_ALL those of the second,
// whose final segment is the hidden record number.
MessageId AdvanceStatistics(Statement* stmt) {
  const storage::IsamTable* t = stmt->catalog.table;
  if (t == nullptr) return ERR_NODATAFOUND;
  // The table's own row comes first. Segment -1 makes the next call begin at segment 0 of index 0.
  if (stmt->catalog.rowIndex < 0) {
    stmt->catalog.rowIndex = 0;
    stmt->catalog.group = 0;
    stmt->catalog.index = 0;
    stmt->catalog.segment = -1;
    return 0;
  }
  // The walk works on local copies, and the statement is updated only when a segment has been
  // found.
  int group = stmt->catalog.group;
  int index = stmt->catalog.index;
  // Example: an index with two columns gives rows for segments 0 and 1; on the next call segment 2
  // fails the count test and the walk goes on to the next index.
  int segment = stmt->catalog.segment + 1;
  for (;;) {
    if (index >= storage::kMaxIndexes) {
      // After the first group, the second is visited only when all indexes were asked for.
      // SQL_INDEX_UNIQUE ends here.
      if (group == 1 || stmt->catalog.statisticsUnique != SQL_INDEX_ALL) return ERR_NODATAFOUND;
      group = 1;
      index = 0;
      segment = 0;
      continue;
    }
    const storage::IndexDefinition& d = IndexOf(t, group, index);
    if (segment < d.count && segment < storage::kMaxSegments) {
      const int16_t column = d.columns[segment];
      if (column >= 0 && column < t->columnCount) break;
      // In the second group a segment without a listed column is the hidden record number, and
      // only that segment is passed over. In the first group such a segment ends the index.
      if (group == 1) {
        ++segment;
        continue;
      }
    }
    ++index;
    segment = 0;
  }
  stmt->catalog.group = static_cast<uint16_t>(group);
  stmt->catalog.index = static_cast<int16_t>(index);
  stmt->catalog.segment = static_cast<int16_t>(segment);
  ++stmt->catalog.rowIndex;
  return 0;
}

// The index that serves as the primary key when the record number is hidden:
// the first whose own columns are unique (every DataFlex index is; one that
// ends in the hidden record number is unique only with it, and is passed
// over). Its number, or 0 for none.
int FirstUniqueIndex(const storage::IsamTable* t) {
  // The search begins at 1, which leaves 0 free to mean that there is none.
  for (int i = 1; i < storage::kMaxIndexes; ++i) {
    if (t->indexes[i].count > 0) return i;
  }
  return 0;
}

// The column of a table with key position `position` (from 1), or -1: the
// record number while it is shown, else the segments of the first unique
// index.
int32_t KeyColumn(const storage::IsamTable* t, int32_t position) {
  int32_t seen = 0;
  bool flagged = false;
  for (int32_t c = 0; c < t->columnCount; ++c) {
    // With a key flag on any column the flagged ones alone make up the key. Running out of them
    // has to answer -1 below instead of falling back to an index, or the key would seem to have
    // further columns.
    if (t->columns[c].keyFlag == 0) continue;
    flagged = true;
    if (++seen == position) return c;
  }
  if (flagged) return -1;
  const int index = FirstUniqueIndex(t);
  if (index == 0) return -1;
  const storage::IndexDefinition& d = t->indexes[index];
  // Example: if the index holds columns 3 and 1, position 1 gives 3, position 2 gives 1 and
  // position 3 gives -1, which AdvanceKeys takes as the end of the key.
  if (position < 1 || position > d.count) return -1;
  const int16_t column = d.columns[position - 1];
  return column >= 0 && column < t->columnCount ? column : -1;
}

// The name of the primary key KeyColumn describes.
const char* KeyName(Statement* stmt, const storage::IsamTable* t) {
  for (int32_t c = 0; c < t->columnCount; ++c) {
    if (t->columns[c].keyFlag != 0) return t->primaryKeyName;
  }
  // Written in the same form as INDEX_NAME in StatisticsValue, so an application can find the key
  // among the table's indexes by its name. The text lives in the statement because the value
  // handed out is a pointer to it.
  std::snprintf(stmt->catalog.text, sizeof stmt->catalog.text, "INDEX%d", FirstUniqueIndex(t));
  return stmt->catalog.text;
}

MessageId AdvanceKeys(Statement* stmt) {
  const storage::IsamTable* t = stmt->catalog.table;
  if (t == nullptr) return ERR_NODATAFOUND;
  // No column changes by itself whenever a row is updated, as SQL_ROWVER asks for, so that request
  // gets an empty result.
  if (stmt->resultKind == kResultSpecialColumns &&
      stmt->catalog.specialColumnsType != SQL_BEST_ROWID) {
    return ERR_NODATAFOUND;
  }
  // rowIndex counts from 0 and key positions from 1, so the next row is position rowIndex + 2:
  // before the first fetch that is -1 + 2 = 1. KeysValue uses rowIndex + 1, because by then the
  // index has moved.
  if (KeyColumn(t, stmt->catalog.rowIndex + 2) < 0) return ERR_NODATAFOUND;
  ++stmt->catalog.rowIndex;
  return 0;
}

// A privilege listing walks its tables (and, for column privileges, the
// columns of its one table), each time computing the table's rows: every
// right, in alphabetical order, with the users the security file allows it.
MessageId FillPrivileges(Statement* stmt, const char* table) {
  PrivilegeRows* rows = stmt->catalog.privileges;
  // The batch is replaced as a whole, which invalidates pointers that PrivilegesValue gave out for
  // the previous table's rows.
  rows->rows.clear();
  rows->next = 0;
  const bool columns = stmt->resultKind == kResultColumnPrivileges;
  // Column rights exist for reading and writing values; a row is deleted
  // whole.
  static const char* const kTableRights[] = {"DELETE", "INSERT", "SELECT", "UPDATE"};
  static const char* const kColumnRights[] = {"INSERT", "SELECT", "UPDATE"};
  std::vector<CPermissionMgr::SGrantee> grantees;
  // Adds one row per grantee for one right. A null column asks for the right on the table, and the
  // row then stores an empty column name. Any storage error ends the fill.
  const auto add = [&](const char* column, const char* right) -> MessageId {
    const MessageId rc =
        storage::ISAMGrantees(stmt->connection->session, right, table, column, &grantees).id();
    if (rc != 0) return rc;
    // Sorting by grantee inside each right completes the order of the rows: column name, then
    // right, then grantee.
    std::sort(grantees.begin(), grantees.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    for (const auto& g : grantees) {
      rows->rows.push_back({table, column != nullptr ? column : "", g.name, right, g.grantable});
    }
    return 0;
  };
  if (!columns) {
    for (const char* right : kTableRights) {
      if (MessageId rc = add(nullptr, right)) return rc;
    }
    return 0;
  }
  const storage::IsamTable* t = stmt->catalog.table;
  // A table that could not be opened yields no rows and no error, so the listing is simply empty.
  if (t == nullptr) return 0;
  const bool caseSensitive = SessionCase(stmt);
  std::vector<std::string> names;
  for (int32_t c = 0; c < t->columnCount; ++c) {
    if (t->columns[c].fieldNumber == 0) continue;  // the record number has no rights of its own
    if (Matches(t->columns[c].name, stmt->catalog.columnPattern, caseSensitive)) {
      names.emplace_back(t->columns[c].name);
    }
  }
  // Columns are listed by name, not by their position in the table, so the matching names are
  // collected and sorted before any rights are asked for.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    for (const char* right : kColumnRights) {
      if (MessageId rc = add(name.c_str(), right)) return rc;
    }
  }
  return 0;
}

MessageId AdvancePrivileges(Statement* stmt) {
  // The rows are computed on the first fetch, not when the result opens. Column privileges concern
  // one table and are filled here once; table privileges are filled by the loop below, table after
  // table.
  if (stmt->catalog.privileges == nullptr) {
    stmt->catalog.privileges = new (std::nothrow) PrivilegeRows();
    if (stmt->catalog.privileges == nullptr) return resources::ERR_MEMALLOCFAIL;
    if (stmt->resultKind == kResultColumnPrivileges) {
      const MessageId rc = FillPrivileges(stmt, stmt->catalog.tableName);
      if (rc != 0) return rc;
    }
  }
  PrivilegeRows* rows = stmt->catalog.privileges;
  // A loop rather than a test, because a table on which nobody holds a right leaves an empty batch
  // and the next name has to be tried at once.
  while (rows->next >= rows->rows.size()) {
    if (stmt->resultKind == kResultColumnPrivileges) return ERR_NODATAFOUND;
    const MessageId rc = NextListedTable(stmt);
    if (rc == resources::ISAM_EOF) return ERR_NODATAFOUND;
    if (rc != 0) return rc;
    if (MessageId failed = FillPrivileges(stmt, stmt->catalog.tableName)) return failed;
  }
  // From here on rows[next - 1] is the current row. rowIndex counts rows over the whole listing
  // and serves CatalogValue only as a sign that there is a row.
  ++rows->next;
  ++stmt->catalog.rowIndex;
  return 0;
}

MessageId AdvanceTypes(Statement* stmt) {
  const storage::IsamSession* s = stmt->connection->session;
  const bool odbc2 = Odbc2(stmt);
  // rowIndex is the position in the session's type table, so it may jump over entries that are not
  // listed or do not pass the filter. TypeInfoValue uses it directly as a subscript.
  for (int32_t i = stmt->catalog.rowIndex + 1; i < s->typeCount; ++i) {
    const storage::TypeInfo& e = s->typeTable[i];
    if (!e.listed) continue;
    // Both sides have been through ToVersion for this environment, the filter when the result was
    // opened, so date and time types compare in the same numbering.
    if (stmt->catalog.typeFilter != SQL_ALL_TYPES &&
        ToVersion(e.sqlType, odbc2) != stmt->catalog.typeFilter) {
      continue;
    }
    stmt->catalog.rowIndex = i;
    return 0;
  }
  return ERR_NODATAFOUND;
}

MessageId AdvanceForeignKeys(Statement* stmt) {
  // The buffer is made on the first fetch. Being zeroed, it has a current pair and a pair count of
  // 0, so the test for another pair below fails and the search for a relationship begins.
  if (stmt->catalog.foreignKeyRow == nullptr) {
    stmt->catalog.foreignKeyRow = static_cast<char*>(std::calloc(1, kForeignKeyRowSize));
    if (stmt->catalog.foreignKeyRow == nullptr) return resources::ERR_MEMALLOCFAIL;
    // The rules start as none, which Optional reports as NULL. Left at the buffer's zero they
    // would read as SQL_CASCADE, which ODBC defines as 0.
    SetFkShort(stmt->catalog.foreignKeyRow, kFkUpdateRule, storage::kNone16);
    SetFkShort(stmt->catalog.foreignKeyRow, kFkDeleteRule, storage::kNone16);
    SetFkShort(stmt->catalog.foreignKeyRow, kFkDeferrability, storage::kNone16);
    stmt->catalog.rowIndex = -1;
  }
  char* row = stmt->catalog.foreignKeyRow;
  const uint16_t pair = FkShort(row, kFkCurrentPair);
  // Moves on within the relationship already in the buffer. With two pairs, the first fetch sets
  // the current pair to 1, the second finds 1 < 2 and sets 2, and the third finds 2 < 2 false and
  // looks for another relationship.
  if (pair < FkShort(row, kFkPairCount) && pair < kFkMaxPairs) {
    SetFkShort(row, kFkCurrentPair, static_cast<uint16_t>(pair + 1));
    ++stmt->catalog.rowIndex;
    return 0;
  }
  for (;;) {
    if (stmt->catalog.mode == kFkBothTables) {
      // When both tables are named there is a single question to ask. The group field, otherwise
      // used by the index listing, serves as the mark that it has been asked; ForeignKeys sets it
      // to 0 beforehand.
      if (stmt->catalog.group != 0) return ERR_NODATAFOUND;
      stmt->catalog.group = 1;  // the one relationship has been asked for
    } else {
      const MessageId rc = NextListedTable(stmt);
      if (rc == resources::ISAM_EOF) return ERR_NODATAFOUND;
      if (rc != 0) return rc;
    }
    // Whichever table was not named comes from the list, and the other keeps the name the
    // application gave.
    const bool listIsPrimary = stmt->catalog.mode == kFkPrimaryMissing;
    const char* primary =
        listIsPrimary ? stmt->catalog.tableName : stmt->catalog.primaryKeyTableName;
    const char* foreign =
        listIsPrimary ? stmt->catalog.foreignKeyTableName : stmt->catalog.tableName;
    if (stmt->catalog.mode == kFkBothTables) foreign = stmt->catalog.foreignKeyTableName;
    // Both names are kept with the relationship, since ForeignKeysValue reports them for each of
    // its pairs.
    std::snprintf(stmt->catalog.pairPrimaryTable, sizeof stmt->catalog.pairPrimaryTable, "%s",
                  primary);
    std::snprintf(stmt->catalog.pairForeignTable, sizeof stmt->catalog.pairForeignTable, "%s",
                  foreign);
    const MessageId rc = storage::ISAMForeignKey(stmt->connection->session, primary, foreign,
                                                 stmt->catalog.foreignKeyRow)
                             .id();
    // No relationship between these two tables. With one table named, the loop tries the next
    // candidate; with both named, the listing is over.
    if (rc == resources::ISAM_EOF) {
      if (stmt->catalog.mode == kFkBothTables) return ERR_NODATAFOUND;
      continue;
    }
    if (rc != 0) return rc;
    // A relationship without column pairs would give no rows, so it is passed over like a missing
    // one.
    if (FkShort(row, kFkPairCount) == 0) continue;
    SetFkShort(row, kFkCurrentPair, 1);
    ++stmt->catalog.rowIndex;
    return 0;
  }
}

// ---- Values ---------------------------------------------------------------------

struct Value {
  // The description of the value that the application's conversion reads. It receives pointers,
  // not copies, so whatever Text is given has to outlive the call.
  values::SourceValue* out;
  // Storage supplied by the caller for a number, so that the pointer left in out stays valid after
  // the value function has returned.
  int32_t* number;

  MessageId Null() const {
    out->data = nullptr;
    out->length = SQL_NULL_DATA;
    return 0;
  }
  MessageId Text(const char* text) const {
    // A null pointer becomes SQL NULL, while an empty string is a value of length 0. Several value
    // functions rely on this to pass on optional texts without testing them.
    if (text == nullptr) return Null();
    out->data = text;
    out->length = static_cast<SQLLEN>(std::strlen(text));
    return 0;
  }
  // Every number is handed over as 32 bits, including those of columns described as SMALLINT.
  MessageId Integer(int32_t v) const {
    *number = v;
    out->data = number;
    out->length = sizeof(int32_t);
    return 0;
  }
  // A 16-bit attribute whose 0xFFFF means none.
  MessageId Optional(uint16_t v) const { return v == storage::kNone16 ? Null() : Integer(v); }
};

// COLUMN_SIZE and BUFFER_LENGTH of a column of `sqlType` and precision p.
void SizesOf(SQLSMALLINT sqlType, int32_t p, int32_t* size, int32_t* buffer) {
  switch (sqlType) {
    case SQL_BIT:
      *size = 1, *buffer = 1;
      return;
    case SQL_TINYINT:
      *size = 3, *buffer = 1;
      return;
    case SQL_BIGINT:
      *size = p, *buffer = 8;
      return;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      *size = p, *buffer = p;
      return;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      *size = p, *buffer = 19;
      return;
    case SQL_INTEGER:
      *size = 10, *buffer = 4;
      return;
    case SQL_SMALLINT:
      *size = 5, *buffer = 2;
      return;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      *size = 15, *buffer = 8;
      return;
    case SQL_REAL:
      *size = 7, *buffer = 4;
      return;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      *size = 10, *buffer = 6;
      return;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      *size = 8, *buffer = 6;
      return;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      *size = 23, *buffer = 16;
      return;
    default:
      *size = 0, *buffer = 0;
      return;
  }
}

// The exact numeric types, whose precision counts decimal digits. The approximate types are tested
// separately because TypeInfoValue reports a different radix for them.
bool DecimalRadix(SQLSMALLINT t) {
  return t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_NUMERIC || t == SQL_DECIMAL ||
         t == SQL_INTEGER || t == SQL_SMALLINT;
}
bool ApproximateType(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
bool CharacterOrBinary(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY ||
         t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
}

MessageId TablesValue(Statement* stmt, int32_t column, const Value& v) {
  const bool typesOnly = stmt->catalog.mode == kTableTypesOnly;
  switch (column) {
    case 3:
      return typesOnly ? v.Null() : v.Text(stmt->catalog.tableName);
    case 4:
      return v.Text("TABLE");
    case 5:
      // The remark is the display name the list holds for its current table, so it is available
      // only while rows come from a list. An empty one is reported as NULL.
      if (typesOnly || stmt->catalog.tableList == nullptr) return v.Null();
      return v.Text(stmt->catalog.tableList->displayName[0] != '\0'
                        ? stmt->catalog.tableList->displayName
                        : nullptr);
    default:
      return v.Null();
  }
}

MessageId ColumnsValue(Statement* stmt, int32_t column, const Value& v) {
  // The table is not null here: AdvanceColumns reports a row only for an open table, and
  // CatalogValue refuses to read before the first row or after the last.
  storage::IsamTable* t = stmt->catalog.table;
  const storage::IsamColumn& c = t->columns[stmt->catalog.rowIndex];
  const storage::TypeInfo* entry = storage::ISAMGetColumnType(t, stmt->catalog.rowIndex);
  // The session's type entry takes precedence over the type stored with the column. Without an
  // entry the column's own type is used and TYPE_NAME is an empty string, since that column is
  // described as not nullable.
  const SQLSMALLINT type = entry != nullptr ? entry->sqlType : c.sqlType;
  int32_t size = 0, buffer = 0;
  SizesOf(type, c.length, &size, &buffer);
  switch (column) {
    case 3:
      return v.Text(t->name);
    case 4:
      return v.Text(c.name);
    case 5:
      return v.Integer(ToVersion(type, Odbc2(stmt)));
    case 6:
      return v.Text(entry != nullptr ? entry->typeName : "");
    case 7:
      return v.Integer(size);
    case 8:
      return v.Integer(buffer);
    case 9:
      // A negative scale is reported as 0, not as NULL.
      return v.Integer(c.scale < 0 ? 0 : c.scale);
    case 10:
      return DecimalRadix(type) || ApproximateType(type) ? v.Integer(10) : v.Null();
    case 11:
      return v.Integer(c.nullable);
    case 13:
      // A column without a default gives the four-letter text NULL, not a null value.
      return v.Text(c.defaultText != nullptr ? c.defaultText : "NULL");
    case 14:
      return v.Integer(VerboseType(type));
    case 15:
      return IntervalCode(type) != 0 ? v.Integer(IntervalCode(type)) : v.Null();
    case 16:
      return CharacterOrBinary(type) ? v.Integer(c.length) : v.Null();
    case 17:
      return v.Integer(stmt->catalog.rowIndex + 1);
    case 18:
      // Any nullable state other than 0 and 1 counts as unknown and gives NULL.
      return c.nullable == 0 ? v.Text("NO") : c.nullable == 1 ? v.Text("YES") : v.Null();
    default:
      return v.Null();
  }
}

MessageId StatisticsValue(Statement* stmt, int32_t column, const Value& v) {
  const storage::IsamTable* t = stmt->catalog.table;
  // On the table's row the segment is -1, so each column that looks into the index has to test
  // tableRow before it uses segment as a subscript.
  const bool tableRow = stmt->catalog.rowIndex == 0;
  const storage::IndexDefinition& d = IndexOf(t, stmt->catalog.group, stmt->catalog.index);
  const int segment = stmt->catalog.segment;
  switch (column) {
    case 1:
    case 2:
      return v.Text("");
    case 3:
      return v.Text(t->name);
    case 4:
      return tableRow ? v.Null() : v.Integer(stmt->catalog.group == 0 ? 0 : 1);
    case 6:
      if (tableRow) return v.Null();
      // The text buffer of the statement is shared with ASC_OR_DESC below, so a pointer to the
      // index name holds only until another value is written there.
      std::snprintf(stmt->catalog.text, sizeof stmt->catalog.text, "INDEX%d", stmt->catalog.index);
      return v.Text(stmt->catalog.text);
    case 7:
      return v.Integer(tableRow ? SQL_TABLE_STAT : SQL_INDEX_OTHER);
    case 8:
      return tableRow ? v.Null() : v.Integer(segment + 1);
    case 9:
      return tableRow ? v.Null() : v.Text(t->columns[d.columns[segment]].name);
    case 10:
      if (tableRow) return v.Null();
      stmt->catalog.text[0] = d.directions[segment] == 'D' ? 'D' : 'A';
      stmt->catalog.text[1] = '\0';
      return v.Text(stmt->catalog.text);
    default:
      return v.Null();
  }
}

MessageId PrivilegesValue(Statement* stmt, int32_t column, const Value& v) {
  const PrivilegeRows* rows = stmt->catalog.privileges;
  // Without a current row there is nothing to point at; the test covers a listing never fetched
  // from and one whose batch was just refilled.
  if (rows == nullptr || rows->next == 0 || rows->next > rows->rows.size()) return ERR_CURSORSTATE;
  const PrivilegeRow& r = rows->rows[rows->next - 1];
  // The column privileges have COLUMN_NAME fourth; the rest are the same.
  if (stmt->resultKind == kResultColumnPrivileges) {
    if (column == 4) return v.Text(r.column.c_str());
    // Example: GRANTEE is column 6 of the column privileges and becomes 5, the number it has in
    // the table privileges.
    if (column > 4) --column;
  }
  switch (column) {
    case 3:
      return v.Text(r.table.c_str());
    case 4:
      return v.Null();  // who granted a right is not recorded
    case 5:
      return v.Text(r.grantee.c_str());
    case 6:
      return v.Text(r.privilege.c_str());
    case 7:
      return v.Text(r.grantable ? "YES" : "NO");
    default:
      return v.Null();
  }
}

MessageId KeysValue(Statement* stmt, int32_t column, const Value& v) {
  storage::IsamTable* t = stmt->catalog.table;
  // The key column is looked up again from the row number on each value, with the same function
  // that decided whether the row exists, so the two cannot disagree.
  const int32_t c = KeyColumn(t, stmt->catalog.rowIndex + 1);
  if (c < 0) return ERR_CURSORSTATE;
  const storage::IsamColumn& col = t->columns[c];
  if (stmt->resultKind == kResultPrimaryKeys) {
    switch (column) {
      case 3:
        return v.Text(t->name);
      case 4:
        if (trace::InfoOn())
          trace::LineF("    PrimaryKeys - Name (%ld) %s", long{column}, col.name);
        return v.Text(col.name);
      case 5:
        return v.Integer(stmt->catalog.rowIndex + 1);
      case 6:
        return v.Text(KeyName(stmt, t));
      default:
        return v.Null();
    }
  }
  // From here on the result is the special columns, which describe the same key columns with type
  // and size as well as by name.
  const storage::TypeInfo* entry = storage::ISAMGetColumnType(t, c);
  const SQLSMALLINT type = entry != nullptr ? entry->sqlType : col.sqlType;
  int32_t size = 0, buffer = 0;
  SizesOf(type, col.length, &size, &buffer);
  switch (column) {
    case 1:
      return v.Integer(SQL_SCOPE_SESSION);
    case 2:
      return v.Text(col.name);
    case 3:
      return v.Integer(ToVersion(type, Odbc2(stmt)));
    case 4:
      return v.Text(entry != nullptr ? entry->typeName : "");
    case 5:
      return v.Integer(size);
    case 6:
      return v.Integer(buffer);
    case 7:
      return v.Integer(col.scale < 0 ? 0 : col.scale);
    case 8:
      return v.Integer(SQL_PC_UNKNOWN);
    default:
      return v.Null();
  }
}

MessageId TypeInfoValue(Statement* stmt, int32_t column, const Value& v) {
  const storage::TypeInfo& e = stmt->connection->session->typeTable[stmt->catalog.rowIndex];
  const SQLSMALLINT type = e.sqlType;
  switch (column) {
    case 1:
      return v.Text(e.typeName);
    case 2:
      return v.Integer(ToVersion(type, Odbc2(stmt)));
    case 3:
      return v.Integer(e.columnSize);
    case 4:
      return v.Text(e.literalPrefix);
    case 5:
      return v.Text(e.literalSuffix);
    case 6:
      return v.Text(e.createParams);
    case 7:
      return v.Integer(e.nullable);
    case 8:
      return v.Integer(e.caseSensitive);
    case 9:
      return v.Integer(e.searchable);
    case 10:
      // For attributes that do not apply to a type the table holds kNone16, which becomes NULL.
      // The plain Integer columns around them have no such marker.
      return v.Optional(e.unsignedAttribute);
    case 11:
      return v.Integer(e.money);
    case 12:
      return v.Optional(e.autoIncrement);
    case 13:
      return v.Text(e.localTypeName);
    case 14:
      return v.Optional(e.minimumScale);
    case 15:
      return v.Optional(e.maximumScale);
    case 16:
      return v.Integer(VerboseType(type));
    case 17:
      return IntervalCode(type) != 0 ? v.Integer(IntervalCode(type)) : v.Null();
    case 18:
      if (DecimalRadix(type)) return v.Integer(10);
      return ApproximateType(type) ? v.Integer(2) : v.Null();
    default:
      return v.Null();
  }
}

MessageId ForeignKeysValue(Statement* stmt, int32_t column, const Value& v) {
  const char* row = stmt->catalog.foreignKeyRow;
  // The stored pair counts from 1 and is at least 1 on a delivered row, so this subscript runs
  // from 0 to 14 and the names read below stay inside their areas.
  const int pair = FkShort(row, kFkCurrentPair) - 1;
  auto text = [&](int offset) -> const char* {
    // The names of the buffer are NUL-terminated within their 64 bytes.
    const char* s = row + offset;
    return std::memchr(s, '\0', kFkNameSize) != nullptr ? s : "";
  };
  // The key names are optional: an empty one becomes NULL, whereas an empty column name is passed
  // on as an empty string.
  auto nonEmpty = [&](int offset) -> MessageId {
    const char* s = text(offset);
    return s[0] == '\0' ? v.Null() : v.Text(s);
  };
  switch (column) {
    case 3:
      return v.Text(stmt->catalog.pairPrimaryTable);
    case 4:
      return v.Text(text(kFkPrimaryColumns + pair * kFkNameSize));
    case 7:
      return v.Text(stmt->catalog.pairForeignTable);
    case 8:
      return v.Text(text(kFkForeignColumns + pair * kFkNameSize));
    case 9:
      return v.Integer(pair + 1);
    case 10:
      return v.Optional(FkShort(row, kFkUpdateRule));
    case 11:
      return v.Optional(FkShort(row, kFkDeleteRule));
    case 12:
      return nonEmpty(kFkForeignName);
    case 13:
      return nonEmpty(kFkPrimaryName);
    case 14:
      return v.Optional(FkShort(row, kFkDeferrability));
    default:
      return v.Null();
  }
}

// ---- The catalog functions ----------------------------------------------------------

SQLRETURN Tables(Statement* stmt, const SQLCHAR* catalog, SQLSMALLINT catalogLength,
                 const SQLCHAR* schema, SQLSMALLINT schemaLength, const SQLCHAR* table,
                 SQLSMALLINT tableLength, const SQLCHAR* type, SQLSMALLINT typeLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  char catalogName[kNameRoom], schemaName[kNameRoom], tableName[kNameRoom], types[kNameRoom];
  TakeName(catalog, catalogLength, catalogName);
  TakeName(schema, schemaLength, schemaName);
  TakeName(table, tableLength, tableName);
  TakeName(type, typeLength, types);
  // The length is tested as well as the text because strcmp stops at a NUL: an argument of length
  // 3 holding a % followed by a NUL would otherwise compare equal.
  const bool typeListing = (typeLength == SQL_NTS || typeLength == 1) &&
                           std::strcmp(types, "%") == 0 && catalogName[0] == '\0' &&
                           schemaName[0] == '\0' && tableName[0] == '\0';
  if (typeListing) {
    stmt->catalog.mode = kTableTypesOnly;
    return Open(stmt, kResultTables);
  }
  char pattern[kNameRoom];
  // The table argument is taken a second time, as a pattern. The first reading shows whether it
  // was empty, which the pattern no longer tells, since an empty argument becomes % there.
  TakePattern(stmt, table, tableLength, pattern);
  stmt->catalog.mode = kTablesFromList;
  // The lists of catalogs and of schemas are empty: a database has neither.
  // A request for other types than tables (views, system tables) finds none.
  const bool listsCatalogs = std::strcmp(catalogName, SQL_ALL_CATALOGS) == 0 &&
                             schemaName[0] == '\0' && tableName[0] == '\0';
  const bool listsSchemas = std::strcmp(schemaName, SQL_ALL_SCHEMAS) == 0 &&
                            catalogName[0] == '\0' && tableName[0] == '\0';
  // Requests that can find nothing open no list and still succeed: the result has its columns
  // described, and the first fetch reports no data.
  const bool wanted = !listsCatalogs && !listsSchemas && AsksForTables(types);
  const MessageId listed = wanted ? GetTableList(stmt, pattern) : 0;
  if (listed != 0) return FailSetUp(stmt, listed);
  return Open(stmt, kResultTables);
}

SQLRETURN Columns(Statement* stmt, const SQLCHAR* table, SQLSMALLINT tableLength,
                  const SQLCHAR* column, SQLSMALLINT columnLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  char pattern[kNameRoom];
  TakePattern(stmt, table, tableLength, pattern);
  // Goes straight into the statement, because AdvanceColumns needs it on each fetch; the table
  // pattern is stored by GetTableList.
  TakePattern(stmt, column, columnLength, stmt->catalog.columnPattern);
  const MessageId listed = GetTableList(stmt, pattern);
  if (listed != 0) return FailSetUp(stmt, listed);
  return Open(stmt, kResultColumns);
}

SQLRETURN Statistics(Statement* stmt, const SQLCHAR* table, SQLSMALLINT tableLength,
                     SQLUSMALLINT unique) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  // Checked before the table is opened, so a refused call leaves nothing to close.
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    return PostError(stmt, ERR_NOTSUPPORTED);
  }
  char name[kNameRoom];
  TakeName(table, tableLength, name);
  // The argument is a name here, not a pattern, so wildcards in it have no effect. If the table
  // cannot be opened the call still succeeds, with an empty result.
  OpenNamedTable(stmt, name, true);
  stmt->catalog.statisticsUnique = unique;
  return Open(stmt, kResultStatistics);
}

SQLRETURN SpecialColumns(Statement* stmt, SQLUSMALLINT type, const SQLCHAR* table,
                         SQLSMALLINT tableLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  // Both kinds are accepted, though AdvanceKeys gives rows only for SQL_BEST_ROWID.
  if (type != SQL_BEST_ROWID && type != SQL_ROWVER) return PostError(stmt, ERR_NOTSUPPORTED);
  char name[kNameRoom];
  TakeName(table, tableLength, name);
  OpenNamedTable(stmt, name, true);
  stmt->catalog.specialColumnsType = type;
  return Open(stmt, kResultSpecialColumns);
}

SQLRETURN PrimaryKeys(Statement* stmt, const SQLCHAR* table, SQLSMALLINT tableLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  char name[kNameRoom];
  TakeName(table, tableLength, name);
  OpenNamedTable(stmt, name, true);
  return Open(stmt, kResultPrimaryKeys);
}

SQLRETURN ForeignKeys(Statement* stmt, const SQLCHAR* primary, SQLSMALLINT primaryLength,
                      const SQLCHAR* foreign, SQLSMALLINT foreignLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  TakeName(primary, primaryLength, stmt->catalog.primaryKeyTableName);
  TakeName(foreign, foreignLength, stmt->catalog.foreignKeyTableName);
  const bool hasPrimary = stmt->catalog.primaryKeyTableName[0] != '\0';
  const bool hasForeign = stmt->catalog.foreignKeyTableName[0] != '\0';
  stmt->catalog.group = 0;
  // With one side missing, each table of the database is a candidate for it, so the whole list is
  // opened. With both named no list is needed.
  if (!hasPrimary || !hasForeign) {
    const MessageId listed = GetTableList(stmt, "%");
    if (listed != 0) return FailSetUp(stmt, listed);
  }
  stmt->catalog.mode = hasPrimary && hasForeign ? kFkBothTables
                       : hasPrimary             ? kFkForeignMissing
                                                : kFkPrimaryMissing;
  return Open(stmt, kResultForeignKeys);
}

SQLRETURN TypeInfo(Statement* stmt, SQLSMALLINT type) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  // The filter is converted once, when the listing opens, so AdvanceTypes has only the table's
  // entries to convert.
  stmt->catalog.typeFilter = ToVersion(type, Odbc2(stmt));
  return Open(stmt, kResultTypeInfo);
}

// DataFlex databases keep no procedures: an empty listing with ODBC's
// columns.
SQLRETURN Procedures(Statement* stmt, uint32_t kind) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  return Open(stmt, kind);
}

SQLRETURN TablePrivileges(Statement* stmt, const SQLCHAR* table, SQLSMALLINT tableLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  char pattern[kNameRoom];
  TakePattern(stmt, table, tableLength, pattern);
  stmt->catalog.mode = kTablesFromList;
  const MessageId listed = GetTableList(stmt, pattern);
  if (listed != 0) return FailSetUp(stmt, listed);
  return Open(stmt, kResultTablePrivileges);
}

SQLRETURN ColumnPrivileges(Statement* stmt, const SQLCHAR* table, SQLSMALLINT tableLength,
                           const SQLCHAR* column, SQLSMALLINT columnLength) {
  SQLRETURN rc = Begin(stmt);
  if (rc != SQL_SUCCESS) return rc;
  char name[kNameRoom];
  TakeName(table, tableLength, name);
  // The column is a pattern while the table is a plain name, since this listing covers the columns
  // of a single table.
  TakePattern(stmt, column, columnLength, stmt->catalog.columnPattern);
  OpenNamedTable(stmt, name, true);
  return Open(stmt, kResultColumnPrivileges);
}

}  // namespace

// ---- Faces ------------------------------------------------------------------------

int32_t CatalogColumnCount(uint32_t kind) { return ColumnsOf(kind).count; }

// Tells whether a prepared statement is one of those answered from the catalog. Each step of the
// way to the statement node is checked, so an empty or incomplete tree gives false.
bool IsCatalogStatement(const Statement* stmt) {
  if (stmt->parseTree == nullptr) return false;
  const sql::ParseTree& tree = *stmt->parseTree;
  const sql::NodeIndex s = tree.nodes.empty() ? sql::kNoNode : tree.root().statement;
  if (!tree.Valid(s)) return false;
  switch (tree.node(s).nodeType) {
    case sql::NODE_TYPE_SP_TABLES:
    case sql::NODE_TYPE_SP_COLUMNS:
    case sql::NODE_TYPE_SP_PRIMARYKEYS:
    case sql::NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER:
    case sql::NODE_TYPE_SP_SPECIALCOLUMNS_BEST_ROWID:
      return true;
    default:
      return false;
  }
}

namespace {

// Only for trees that passed IsCatalogStatement: the default branch takes whatever is left for one
// of the two special column statements.
uint32_t StatementKind(const sql::ParseTree& tree) {
  switch (tree.node(tree.root().statement).nodeType) {
    case sql::NODE_TYPE_SP_TABLES:
      return kResultTables;
    case sql::NODE_TYPE_SP_COLUMNS:
      return kResultColumns;
    case sql::NODE_TYPE_SP_PRIMARYKEYS:
      return kResultPrimaryKeys;
    default:
      return kResultSpecialColumns;
  }
}

// The table name a catalog statement names ("" for SP_TABLES).
const char* StatementTable(const sql::ParseTree& tree) {
  // A missing node on the way gives an empty name, which OpenNamedTable does not try to open.
  const auto* ref = tree.As<sql::TableRefNode>(tree.root().statement);
  if (ref == nullptr) return "";
  const auto* table = tree.As<sql::TableNode>(ref->tableRef);
  return table == nullptr ? "" : tree.String(table->tableName);
}

}  // namespace

// Lets a catalog statement be described before it runs: with no result open, the kind is taken
// from the prepared tree. The answer is 0 if the statement has to do with no catalog result at
// all.
uint32_t CatalogKindOf(const Statement* stmt) {
  if (IsCatalogResult(stmt->resultKind)) return stmt->resultKind;
  if (stmt->resultKind == kResultNone && IsCatalogStatement(stmt)) {
    return StatementKind(*stmt->parseTree);
  }
  return 0;
}

SQLRETURN DescribeCatalogResult(Statement* stmt, uint32_t kind) {
  const ColumnTable table = ColumnsOf(kind);
  const bool odbc2 = Odbc2(stmt);
  // Example: the first column is named QUALIFIERNAME for a statement, TABLE_QUALIFIER for a
  // function called from an ODBC 2 environment and TABLE_CAT for a function called from a newer
  // one.
  const bool fromStatement = stmt->catalog.statementCatalog != 0 || stmt->resultKind == kResultNone;
  const SQLSMALLINT sessionCase = SessionCase(stmt) ? SQL_TRUE : SQL_FALSE;
  for (int32_t i = 0; i < table.count; ++i) {
    const CatalogColumn& c = table.columns[i];
    // Descriptor records are numbered from 1. A record that cannot be made ends the description
    // with an error.
    DescriptorRecord* r = ImplementationRecord(stmt, static_cast<uint16_t>(i + 1));
    if (r == nullptr) return PostError(stmt, resources::ERR_MEMALLOCFAIL);
    const char* name = fromStatement          ? c.statementName
                       : odbc2 && c.odbc2Name ? c.odbc2Name
                                              : c.name;
    std::snprintf(r->name, sizeof r->name, "%s", name);
    std::snprintf(r->label, sizeof r->label, "%s", name);
    // The columns of a catalog result are computed and belong to no table, so no base table or
    // column is named.
    r->tableName[0] = '\0';
    r->baseColumnName[0] = '\0';
    r->conciseType = c.sqlType;
    r->scale = 0;
    switch (c.sqlType) {
      case SQL_SMALLINT:
        r->length = 5, r->precision = 5, r->displaySize = 5, r->octetLength = 2;
        std::snprintf(r->typeName, sizeof r->typeName, "SMALLINT");
        break;
      case SQL_INTEGER:
        r->length = 10, r->precision = 10, r->displaySize = 10, r->octetLength = 4;
        std::snprintf(r->typeName, sizeof r->typeName, "INTEGER");
        break;
      default:
        r->length = static_cast<SQLULEN>(c.length);
        r->precision = static_cast<SQLSMALLINT>(c.length);
        r->displaySize = c.length;
        r->octetLength = c.length;
        std::snprintf(r->typeName, sizeof r->typeName, "%s",
                      c.sqlType == SQL_CHAR ? "CHAR" : "VARCHAR");
        break;
    }
    r->nullable = c.nullable;
    r->isUnsigned = c.isUnsigned;
    r->caseSensitive = c.caseSensitive == kSessionCase ? sessionCase : c.caseSensitive;
    // Catalog results are read-only and cannot be searched or restricted, which is the same for
    // each column of every kind.
    r->searchable = SQL_PRED_NONE;
    r->updatable = SQL_ATTR_READONLY;
    r->autoUniqueValue = SQL_FALSE;
    r->money = SQL_FALSE;
  }
  return SQL_SUCCESS;
}

// Moves to the next row for a fetch: 0 means there is a current row, ERR_NODATAFOUND the end, and
// anything else a failure. It is the one caller of the Advance functions and does the bookkeeping
// they share.
MessageId AdvanceCatalog(Statement* stmt) {
  // Once the result has ended it stays ended. The Advance functions are not called again, since
  // some of them would start over or read a list past its end.
  if (stmt->catalog.rowIndex == -2) return ERR_NODATAFOUND;
  MarkTransactionWork(stmt);
  MessageId rc = ERR_NODATAFOUND;
  switch (stmt->resultKind) {
    case kResultTables:
      rc = AdvanceTables(stmt);
      break;
    case kResultColumns:
      rc = AdvanceColumns(stmt);
      break;
    case kResultStatistics:
      rc = AdvanceStatistics(stmt);
      break;
    case kResultSpecialColumns:
    case kResultPrimaryKeys:
      rc = AdvanceKeys(stmt);
      break;
    case kResultTypeInfo:
      rc = AdvanceTypes(stmt);
      break;
    case kResultForeignKeys:
      rc = AdvanceForeignKeys(stmt);
      break;
    case kResultTablePrivileges:
    case kResultColumnPrivileges:
      rc = AdvancePrivileges(stmt);
      break;
    default:
      break;  // procedures: none are kept
  }
  // Failures end the result as well as the plain end of data. With the negative index CatalogValue
  // then refuses to read values of a row that was never completed.
  if (rc != 0) stmt->catalog.rowIndex = -2;
  return rc;
}

MessageId CatalogValue(Statement* stmt, int32_t column, values::SourceValue* out, int32_t* number) {
  const ColumnTable table = ColumnsOf(stmt->resultKind);
  // The value functions depend on this test: a row index of 0 or more means the matching Advance
  // function succeeded, so the table, rows or buffer they read from exist.
  if (stmt->catalog.rowIndex < 0 || column < 1 || column > table.count) return ERR_CURSORSTATE;
  const CatalogColumn& c = table.columns[column - 1];
  out->sqlType = c.sqlType;
  // Values carry their own sign: DATA_TYPE is negative for some types.
  out->isUnsigned = false;
  const Value v{out, number};
  switch (stmt->resultKind) {
    case kResultTables:
      return TablesValue(stmt, column, v);
    case kResultColumns:
      return ColumnsValue(stmt, column, v);
    case kResultStatistics:
      return StatisticsValue(stmt, column, v);
    case kResultSpecialColumns:
    case kResultPrimaryKeys:
      return KeysValue(stmt, column, v);
    case kResultTypeInfo:
      return TypeInfoValue(stmt, column, v);
    case kResultForeignKeys:
      return ForeignKeysValue(stmt, column, v);
    case kResultTablePrivileges:
    case kResultColumnPrivileges:
      return PrivilegesValue(stmt, column, v);
    default:
      return ERR_CURSORSTATE;
  }
}

SQLRETURN ExecuteCatalogStatement(Statement* stmt) {
  const sql::ParseTree& tree = *stmt->parseTree;
  const uint32_t kind = StatementKind(tree);
  const sql::NodeType type = tree.node(tree.root().statement).nodeType;
  stmt->rowset.currentRow = 0;
  // Set before Open, so that the result is described with the names for catalog statements. Begin
  // is not used on this path, as it would release the prepared statement being run.
  stmt->catalog.statementCatalog = 1;
  stmt->catalog.mode = 0;
  if (kind == kResultTables || kind == kResultColumns) {
    const char* pattern = kind == kResultTables ? "%" : StatementTable(tree);
    // SP_COLUMNS has no column argument, so all the columns of the table pass the filter in
    // AdvanceColumns.
    if (kind == kResultColumns) std::snprintf(stmt->catalog.columnPattern, kNameRoom, "%s", "%");
    stmt->catalog.mode = kTablesFromList;
    const MessageId listed = GetTableList(stmt, pattern);
    if (listed != 0) return FailSetUp(stmt, listed);
  } else {
    OpenNamedTable(stmt, StatementTable(tree), false);
    // Primary keys take this branch too and get SQL_BEST_ROWID, which has no effect on them
    // because AdvanceKeys looks at it only for special columns.
    stmt->catalog.specialColumnsType =
        type == sql::NODE_TYPE_SP_SPECIALCOLUMNS_ROWVER ? SQL_ROWVER : SQL_BEST_ROWID;
  }
  return Open(stmt, kind);
}

}  // namespace odbc

// ---- Exported functions -------------------------------------------------------------

using odbc::HandleAs;
using odbc::Statement;

// Catalog and schema are passed on, unlike in the other functions, because a % in one of them with
// the rest empty asks for the list of catalogs or schemas. A handle that is not a statement gives
// SQL_INVALID_HANDLE, here and in the functions below.
DF_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                      SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                      SQLSMALLINT tableLength, SQLCHAR* type,
                                      SQLSMALLINT typeLength) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Tables(stmt, catalog, catalogLength, schema, schemaLength, table,
                               tableLength, type, typeLength)
                : SQL_INVALID_HANDLE;
  });
}

// Catalog and schema are ignored, so a value given there does not narrow the listing.
DF_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalogLength,
                                       SQLCHAR* schema, SQLSMALLINT schemaLength, SQLCHAR* table,
                                       SQLSMALLINT tableLength, SQLCHAR* column,
                                       SQLSMALLINT columnLength) {
  (void)catalog, (void)catalogLength, (void)schema, (void)schemaLength;
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Columns(stmt, table, tableLength, column, columnLength)
                : SQL_INVALID_HANDLE;
  });
}

// The accuracy argument makes no difference, because CARDINALITY and PAGES are reported as NULL in
// any case.
DF_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT hstmt, SQLCHAR* catalog,
                                          SQLSMALLINT catalogLength, SQLCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLCHAR* table,
                                          SQLSMALLINT tableLength, SQLUSMALLINT unique,
                                          SQLUSMALLINT accuracy) {
  (void)catalog, (void)catalogLength, (void)schema, (void)schemaLength, (void)accuracy;
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Statistics(stmt, table, tableLength, unique) : SQL_INVALID_HANDLE;
  });
}

// Scope and nullability requests are ignored: the rows report SQL_SCOPE_SESSION whatever was asked
// for.
DF_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT hstmt, SQLUSMALLINT type, SQLCHAR* catalog,
                                              SQLSMALLINT catalogLength, SQLCHAR* schema,
                                              SQLSMALLINT schemaLength, SQLCHAR* table,
                                              SQLSMALLINT tableLength, SQLUSMALLINT scope,
                                              SQLUSMALLINT nullable) {
  (void)catalog, (void)catalogLength, (void)schema, (void)schemaLength, (void)scope, (void)nullable;
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::SpecialColumns(stmt, type, table, tableLength) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT hstmt, SQLCHAR* catalog,
                                           SQLSMALLINT catalogLength, SQLCHAR* schema,
                                           SQLSMALLINT schemaLength, SQLCHAR* table,
                                           SQLSMALLINT tableLength) {
  (void)catalog, (void)catalogLength, (void)schema, (void)schemaLength;
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::PrimaryKeys(stmt, table, tableLength) : SQL_INVALID_HANDLE;
  });
}

// Only the two table names matter. Giving the primary table lists the tables that refer to it,
// giving the foreign table lists those it refers to, and giving both asks about that one pair.
DF_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT hstmt, SQLCHAR* pkCatalog,
                                           SQLSMALLINT pkCatalogLength, SQLCHAR* pkSchema,
                                           SQLSMALLINT pkSchemaLength, SQLCHAR* pkTable,
                                           SQLSMALLINT pkTableLength, SQLCHAR* fkCatalog,
                                           SQLSMALLINT fkCatalogLength, SQLCHAR* fkSchema,
                                           SQLSMALLINT fkSchemaLength, SQLCHAR* fkTable,
                                           SQLSMALLINT fkTableLength) {
  (void)pkCatalog, (void)pkCatalogLength, (void)pkSchema, (void)pkSchemaLength;
  (void)fkCatalog, (void)fkCatalogLength, (void)fkSchema, (void)fkSchemaLength;
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ForeignKeys(stmt, pkTable, pkTableLength, fkTable, fkTableLength)
                : SQL_INVALID_HANDLE;
  });
}

// The type may be SQL_ALL_TYPES for the whole list. A type the session does not list gives an
// empty result rather than an error.
DF_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT hstmt, SQLSMALLINT type) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::TypeInfo(stmt, type) : SQL_INVALID_HANDLE;
  });
}

// Procedures are not kept by DataFlex databases; privileges are the
// security file's rights.
DF_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                          SQLSMALLINT, SQLCHAR*, SQLSMALLINT) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Procedures(stmt, odbc::kResultProcedures) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                SQLSMALLINT) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::Procedures(stmt, odbc::kResultProcedureColumns) : SQL_INVALID_HANDLE;
  });
}

// The table argument is a pattern here, so one call can cover many tables; SQLColumnPrivileges
// below takes exactly one table and a pattern for its columns.
DF_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                               SQLSMALLINT, SQLCHAR* table,
                                               SQLSMALLINT tableLength) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::TablePrivileges(stmt, table, tableLength) : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT hstmt, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                                SQLSMALLINT, SQLCHAR* table,
                                                SQLSMALLINT tableLength, SQLCHAR* column,
                                                SQLSMALLINT columnLength) {
  return odbc::Guarded(hstmt, [&]() -> SQLRETURN {
    Statement* stmt = HandleAs<Statement>(hstmt);
    return stmt ? odbc::ColumnPrivileges(stmt, table, tableLength, column, columnLength)
                : SQL_INVALID_HANDLE;
  });
}
