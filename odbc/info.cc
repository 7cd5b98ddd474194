// Driver information: SQLGetInfo (fixed facts, a few taken from the storage
// session) and SQLGetFunctions (which ODBC functions exist). The type list of
// SQLGetTypeInfo belongs to the catalog results and lives with them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "odbc/export.h"
#include "odbc/guard.h"
#include "odbc/odbc.h"
#include "setup/settings.h"
#include "storage/storage.h"

namespace odbc {
namespace {

using resources::ERR_NOTSUPPORTED;

// Decides how the answer reaches the application: k16 and k32 are copied as 2 and 4 bytes, kText
// goes through ReturnString with the caller's buffer length.
enum class Kind : uint8_t { k16, k32, kText };

// Answer of one info type: a fixed number, a fixed text, or one worked out
// per call (`computed`, numbered below).
struct Answer {
  // The search key; it must be unique and ascending across kAnswers.
  SQLUSMALLINT type;
  Kind kind;
  // Read only for k16 and k32 entries whose `computed` is kFixed. It is held in 32 bits for both
  // kinds and narrowed when a k16 answer is written.
  uint32_t number;
  // Read only for kText entries whose `computed` is kFixed; null in the others, which never reach
  // the code that uses it.
  const char* text;
  // A Computed value. Anything but kFixed makes GetInfo ignore `number` and `text`.
  int computed;
};

// Info types whose answer depends on the connection or its session.
enum Computed : int {
  kFixed = 0,
  kAskDataSourceName,
  kAskDriverName,
  kAskDriverVer,
  kAskDatabaseName,
  kAskDbmsName,
  kAskDbmsVer,
  kAskCursorBehavior,
  kAskDefaultIsolation,
  kAskIdentifierCase,
  kAskMaxColumnName,
  kAskMaxTableName,
  kAskMultipleActiveTxn,
  kAskTxnCapable,
  kAskUserName,
  kAskIsolationOptions,
  kAskDriverOdbcVer,
  kAskReadOnly,
};

// UNION and UNION ALL of queries.
constexpr uint32_t kUnions = SQL_U_UNION | SQL_U_UNION_ALL;

// These small builders keep the unused fields of an entry consistent with its kind. Being
// constexpr, they let the whole table be a compile-time constant that Sorted can check.
constexpr Answer N16(SQLUSMALLINT type, uint32_t value) {
  return {type, Kind::k16, value, nullptr, kFixed};
}
constexpr Answer N32(SQLUSMALLINT type, uint32_t value) {
  return {type, Kind::k32, value, nullptr, kFixed};
}
constexpr Answer Text(SQLUSMALLINT type, const char* value) {
  return {type, Kind::kText, 0, value, kFixed};
}
// A computed entry needs its matching case in ComputedNumberOf; without one the default there
// answers 0.
constexpr Answer Computed16(SQLUSMALLINT type, int computed) {
  return {type, Kind::k16, 0, nullptr, computed};
}
constexpr Answer Computed32(SQLUSMALLINT type, int computed) {
  return {type, Kind::k32, 0, nullptr, computed};
}
// A computed text needs its matching case in ComputedTextOf; without one the default there answers
// an empty text.
constexpr Answer ComputedText(SQLUSMALLINT type, int computed) {
  return {type, Kind::kText, 0, nullptr, computed};
}

// Words of the dialect that are not ODBC's reserved words.
constexpr const char kKeywords[] =
    "BEST_ROWID,INDEX,ROWVER,SP_ADDUSER,SP_ALTERUSER,SP_COLUMNS,SP_DROPUSER,SP_PRIMARYKEYS,"
    "SP_REINDEX,SP_SPECIALCOLUMNS,SP_TABLES,TOP";

// Outer joins: left ones and right ones (read as the left join of the sides
// swapped), nested on either side, with any condition in ON, its columns in
// any order, inner tables joined too; no full outer join.
constexpr uint32_t kOuterJoins = SQL_OJ_LEFT | SQL_OJ_RIGHT | SQL_OJ_NESTED | SQL_OJ_NOT_ORDERED |
                                 SQL_OJ_INNER | SQL_OJ_ALL_COMPARISON_OPS;

// The SQL-92 functions written without the escape.
constexpr uint32_t kNumericValueFunctions = SQL_SNVF_BIT_LENGTH | SQL_SNVF_CHAR_LENGTH |
                                            SQL_SNVF_CHARACTER_LENGTH | SQL_SNVF_EXTRACT |
                                            SQL_SNVF_OCTET_LENGTH | SQL_SNVF_POSITION;
constexpr uint32_t kStringFunctions92 = SQL_SSF_LOWER | SQL_SSF_UPPER | SQL_SSF_SUBSTRING |
                                        SQL_SSF_TRIM_BOTH | SQL_SSF_TRIM_LEADING |
                                        SQL_SSF_TRIM_TRAILING;
constexpr uint32_t kPredicates = SQL_SP_EXISTS | SQL_SP_ISNOTNULL | SQL_SP_ISNULL | SQL_SP_LIKE |
                                 SQL_SP_IN | SQL_SP_BETWEEN | SQL_SP_COMPARISON |
                                 SQL_SP_QUANTIFIED_COMPARISON;

// The scrolling cursor: keyset-driven. A static or dynamic cursor asked for is
// answered with it (01S02), so the static and dynamic cursors' attributes are its own; the
// Driver Manager reads SQL_CA1_ABSOLUTE there to decide it needs no cursor
// library of its own. SQLSetPos positions within a rowset (a forward-only
// cursor that only reads cannot go back to an earlier row of it). With
// SQL_CONCUR_LOCK a cursor of one table refreshes, updates and deletes the
// rows of its rowset and adds rows; a keyset-driven one also works by
// bookmark. A change sees whether the row is still the one fetched
// (SQL_ROW_UPDATES), and the cursor sees its own updates and additions.
constexpr uint32_t kChangeAttributes1 = SQL_CA1_LOCK_NO_CHANGE | SQL_CA1_POS_UPDATE |
                                        SQL_CA1_POS_DELETE | SQL_CA1_POS_REFRESH | SQL_CA1_BULK_ADD;
constexpr uint32_t kScrollAttributes1 =
    SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK | SQL_CA1_POS_POSITION |
    kChangeAttributes1 | SQL_CA1_BULK_UPDATE_BY_BOOKMARK | SQL_CA1_BULK_DELETE_BY_BOOKMARK |
    SQL_CA1_BULK_FETCH_BY_BOOKMARK;
constexpr uint32_t kForwardAttributes1 = SQL_CA1_NEXT | kChangeAttributes1;
constexpr uint32_t kCursorAttributes2 = SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY |
                                        SQL_CA2_SENSITIVITY_ADDITIONS |
                                        SQL_CA2_SENSITIVITY_UPDATES | SQL_CA2_MAX_ROWS_SELECT;
constexpr uint32_t kForwardAttributes2 =
    SQL_CA2_READ_ONLY_CONCURRENCY | SQL_CA2_LOCK_CONCURRENCY | SQL_CA2_MAX_ROWS_SELECT;
constexpr uint32_t kPosOperations =
    SQL_POS_POSITION | SQL_POS_REFRESH | SQL_POS_UPDATE | SQL_POS_DELETE | SQL_POS_ADD;

// Every info type the driver answers; anything else is 11003. Sorted by
// type so that a lookup is a binary search.
constexpr Answer kAnswers[] = {
    N16(0, 0),  // SQL_ACTIVE_CONNECTIONS
    N16(1, 0),  // SQL_ACTIVE_STATEMENTS
    ComputedText(2, kAskDataSourceName),
    ComputedText(6, kAskDriverName),
    ComputedText(7, kAskDriverVer),
    N32(8, 191),     // SQL_FETCH_DIRECTION
    N16(9, 1),       // SQL_ODBC_API_CONFORMANCE
    Text(11, "Y"),   // SQL_ROW_UPDATES
    N16(12, 1),      // SQL_ODBC_SAG_CLI_CONFORMANCE
    Text(13, ""),    // SQL_SERVER_NAME
    Text(14, "\\"),  // SQL_SEARCH_PATTERN_ESCAPE
    N16(15, 0),      // SQL_ODBC_SQL_CONFORMANCE
    ComputedText(16, kAskDatabaseName),
    ComputedText(17, kAskDbmsName),
    ComputedText(18, kAskDbmsVer),
    Text(19, "Y"),  // SQL_ACCESSIBLE_TABLES
    Text(20, "Y"),  // SQL_ACCESSIBLE_PROCEDURES
    Text(21, "N"),  // SQL_PROCEDURES
    N16(22, 0),     // SQL_CONCAT_NULL_BEHAVIOR
    Computed16(23, kAskCursorBehavior),
    Computed16(24, kAskCursorBehavior),
    ComputedText(25, kAskReadOnly),
    Computed32(26, kAskDefaultIsolation),
    Text(27, "N"),  // SQL_EXPRESSIONS_IN_ORDERBY
    Computed16(28, kAskIdentifierCase),
    Text(29, "\""),  // SQL_IDENTIFIER_QUOTE_CHAR
    Computed16(30, kAskMaxColumnName),
    N16(31, 19),  // SQL_MAX_CURSOR_NAME_LEN
    N16(32, 0),   // SQL_MAX_OWNER_NAME_LEN
    N16(33, 0),   // SQL_MAX_PROCEDURE_NAME_LEN
    N16(34, 0),   // SQL_MAX_QUALIFIER_NAME_LEN
    Computed16(35, kAskMaxTableName),
    Text(36, "N"),  // SQL_MULT_RESULT_SETS
    ComputedText(37, kAskMultipleActiveTxn),
    Text(38, "Y"),                                // SQL_OUTER_JOINS
    Text(39, ""),                                 // SQL_OWNER_TERM
    Text(40, ""),                                 // SQL_PROCEDURE_TERM
    Text(41, ""),                                 // SQL_QUALIFIER_NAME_SEPARATOR
    Text(42, ""),                                 // SQL_QUALIFIER_TERM
    N32(43, SQL_SCCO_READ_ONLY | SQL_SCCO_LOCK),  // SQL_SCROLL_CONCURRENCY
    N32(44, 3),                                   // SQL_SCROLL_OPTIONS
    Text(45, "table"),
    Computed16(46, kAskTxnCapable),
    ComputedText(47, kAskUserName),
    N32(48, SQL_FN_CVT_CONVERT | SQL_FN_CVT_CAST),  // SQL_CONVERT_FUNCTIONS
    N32(49, 0x00FFFFFF),                            // SQL_NUMERIC_FUNCTIONS
    N32(50, 0x00FFFFFF),                            // SQL_STRING_FUNCTIONS
    N32(51, 7),                                     // SQL_SYSTEM_FUNCTIONS
    N32(52, 0x001FFFFF),                            // SQL_TIMEDATE_FUNCTIONS
    N32(53, 0x7DFF),                                // SQL_CONVERT_BIGINT
    N32(54, 0x0003FDFF),                            // SQL_CONVERT_BINARY
    N32(55, 0x7DFF),                                // SQL_CONVERT_BIT
    N32(56, 0x0003FDFF),                            // SQL_CONVERT_CHAR
    N32(57, 0x00028D01),                            // SQL_CONVERT_DATE
    N32(58, 0x7DFF),                                // SQL_CONVERT_DECIMAL
    N32(59, 0x7DFF),                                // SQL_CONVERT_DOUBLE
    N32(60, 0x7DFF),                                // SQL_CONVERT_FLOAT
    N32(61, 0x7DFF),                                // SQL_CONVERT_INTEGER
    N32(62, 0),                                     // SQL_CONVERT_LONGVARCHAR
    N32(63, 0x7DFF),                                // SQL_CONVERT_NUMERIC
    N32(64, 0x7DFF),                                // SQL_CONVERT_REAL
    N32(65, 0x7DFF),                                // SQL_CONVERT_SMALLINT
    N32(66, 0x00030D01),                            // SQL_CONVERT_TIME
    N32(67, 0x00038D01),                            // SQL_CONVERT_TIMESTAMP
    N32(68, 0x7DFF),                                // SQL_CONVERT_TINYINT
    N32(69, 0x0003FDFF),                            // SQL_CONVERT_VARBINARY
    N32(70, 0x0003FDFF),                            // SQL_CONVERT_VARCHAR
    N32(71, 0),                                     // SQL_CONVERT_LONGVARBINARY
    Computed32(72, kAskIsolationOptions),
    Text(73, "N"),  // SQL_ODBC_SQL_OPT_IEF
    N16(74, 2),     // SQL_CORRELATION_NAME
    N16(75, 0),     // SQL_NON_NULLABLE_COLUMNS
    ComputedText(77, kAskDriverOdbcVer),
    N32(78, SQL_LCK_NO_CHANGE),                  // SQL_LOCK_TYPES
    N32(79, kPosOperations),                     // SQL_POS_OPERATIONS
    N32(80, 0),                                  // SQL_POSITIONED_STATEMENTS
    N32(81, 11),                                 // SQL_GETDATA_EXTENSIONS
    N32(82, 82),                                 // SQL_BOOKMARK_PERSISTENCE
    N32(83, SQL_SS_ADDITIONS | SQL_SS_UPDATES),  // SQL_STATIC_SENSITIVITY
    N16(84, 0),                                  // SQL_FILE_USAGE
    N16(85, 1),                                  // SQL_NULL_COLLATION
    N32(86, 0),                                  // SQL_ALTER_TABLE
    Text(87, "Y"),                               // SQL_COLUMN_ALIAS
    N16(88, 2),                                  // SQL_GROUP_BY
    Text(89, kKeywords),                         // SQL_KEYWORDS
    Text(90, "N"),                               // SQL_ORDER_BY_COLUMNS_IN_SELECT
    N32(91, 0),                                  // SQL_OWNER_USAGE
    N32(92, 0),                                  // SQL_QUALIFIER_USAGE
    Computed16(93, kAskIdentifierCase),
    Text(94, ""),           // SQL_SPECIAL_CHARACTERS
    N32(95, 31),            // SQL_SUBQUERIES
    N32(96, kUnions),       // SQL_UNION
    N16(97, 20),            // SQL_MAX_COLUMNS_IN_GROUP_BY
    N16(98, 0),             // SQL_MAX_COLUMNS_IN_INDEX
    N16(99, 20),            // SQL_MAX_COLUMNS_IN_ORDER_BY
    N16(100, 0),            // SQL_MAX_COLUMNS_IN_SELECT
    N16(101, 0),            // SQL_MAX_COLUMNS_IN_TABLE
    N32(102, 0),            // SQL_MAX_INDEX_SIZE
    Text(103, "Y"),         // SQL_MAX_ROW_SIZE_INCLUDES_LONG
    N32(104, 0),            // SQL_MAX_ROW_SIZE
    N32(105, 0),            // SQL_MAX_STATEMENT_LEN
    N16(106, 0),            // SQL_MAX_TABLES_IN_SELECT
    N16(107, 127),          // SQL_MAX_USER_NAME_LEN
    N32(108, 65536),        // SQL_MAX_CHAR_LITERAL_LEN
    N32(109, 510),          // SQL_TIMEDATE_ADD_INTERVALS
    N32(110, 510),          // SQL_TIMEDATE_DIFF_INTERVALS
    Text(111, "N"),         // SQL_NEED_LONG_DATA_LEN
    N32(112, 131072),       // SQL_MAX_BINARY_LITERAL_LEN
    Text(113, "Y"),         // SQL_LIKE_ESCAPE_CLAUSE
    N16(114, 1),            // SQL_QUALIFIER_LOCATION
    N32(115, kOuterJoins),  // SQL_OJ_CAPABILITIES
    N16(116, 0),
    N32(117, 0),
    N32(118, 1),
    N32(119,
        SQL_DL_SQL92_DATE | SQL_DL_SQL92_TIME | SQL_DL_SQL92_TIMESTAMP),  // SQL_DATETIME_LITERALS
    N32(120, 2),
    N32(121, 3),
    N32(123, 0),
    N32(124, 0),
    N32(127, 0),
    N32(128, 0),
    N32(129, 0),
    N32(130, 0),
    N32(131, 0),
    N32(132, 0x1201),  // SQL_CREATE_TABLE: CREATE TABLE, column and table constraints
    N32(133, 0),
    N32(134, 0),
    N32(136, 0),
    N32(137, 0),
    N32(138, 0),
    N32(139, 0),
    N32(140, 0),
    N32(141, 1),  // SQL_DROP_TABLE: DROP TABLE (no RESTRICT or CASCADE)
    N32(142, 0),
    N32(143, 0),
    N32(144, kScrollAttributes1),   // SQL_DYNAMIC_CURSOR_ATTRIBUTES1
    N32(145, kCursorAttributes2),   // SQL_DYNAMIC_CURSOR_ATTRIBUTES2
    N32(146, kForwardAttributes1),  // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1
    N32(147, kForwardAttributes2),  // SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2
    N32(148, 3),
    N32(149, 0),
    N32(150, kScrollAttributes1),  // SQL_KEYSET_CURSOR_ATTRIBUTES1
    N32(151, kCursorAttributes2),  // SQL_KEYSET_CURSOR_ATTRIBUTES2
    N32(152, 1),
    N32(153, 2),
    N32(154, 3),
    N32(155, SQL_SDF_CURRENT_DATE | SQL_SDF_CURRENT_TIME |
                 SQL_SDF_CURRENT_TIMESTAMP),  // SQL_SQL92_DATETIME_FUNCTIONS
    N32(156, 0),
    N32(157, 0),
    N32(158, 0),
    N32(159, kNumericValueFunctions),  // SQL_SQL92_NUMERIC_VALUE_FUNCTIONS
    N32(160, kPredicates),             // SQL_SQL92_PREDICATES
    N32(161, SQL_SRJO_INNER_JOIN | SQL_SRJO_LEFT_OUTER_JOIN | SQL_SRJO_RIGHT_OUTER_JOIN |
                 SQL_SRJO_CROSS_JOIN),  // SQL_SQL92_RELATIONAL_JOIN_OPERATORS
    N32(162, 0),
    N32(163, 0),
    N32(164, kStringFunctions92),  // SQL_SQL92_STRING_FUNCTIONS
    N32(165, SQL_SVE_CASE | SQL_SVE_CAST | SQL_SVE_COALESCE |
                 SQL_SVE_NULLIF),  // SQL_SQL92_VALUE_EXPRESSIONS
    N32(166, 0),
    N32(167, kScrollAttributes1),  // SQL_STATIC_CURSOR_ATTRIBUTES1
    N32(168, kCursorAttributes2),  // SQL_STATIC_CURSOR_ATTRIBUTES2
    N32(169, SQL_AF_AVG | SQL_AF_COUNT | SQL_AF_MAX | SQL_AF_MIN | SQL_AF_SUM | SQL_AF_DISTINCT |
                 SQL_AF_ALL),  // SQL_AGGREGATE_FUNCTIONS
    N32(170, 3),
    ComputedText(171, kAskDriverVer),
    N32(172, 3),
    Text(10000, ""),                       // SQL_XOPEN_CLI_YEAR
    N32(10001, 0),                         // SQL_CURSOR_SENSITIVITY
    Text(10002, "Y"),                      // SQL_DESCRIBE_PARAMETER
    Text(10003, "N"),                      // SQL_CATALOG_NAME
    Text(10004, ""),                       // SQL_COLLATION_SEQ
    Computed16(10005, kAskMaxColumnName),  // SQL_MAX_IDENTIFIER_LEN
    N32(10021, 0),                         // SQL_ASYNC_MODE
    N32(10022, 0),                         // SQL_MAX_ASYNC_CONCURRENT_STATEMENTS
    N32(65003, kOuterJoins),               // SQL_OJ_CAPABILITIES (ODBC 2 number)
};

// Compares each entry with the one before it, hence the start at 1. Using >= rejects duplicates as
// well as wrong order, so a type can have only one answer.
constexpr bool Sorted() {
  for (size_t i = 1; i < std::size(kAnswers); ++i) {
    if (kAnswers[i - 1].type >= kAnswers[i].type) return false;
  }
  return true;
}
// An entry put in the wrong place stops the build instead of making the binary search miss types
// at run time. A new type 122, for instance, has to go between 121 and 123.
static_assert(Sorted(), "kAnswers must be sorted by info type");

// Binary search over kAnswers; null means the driver does not answer the type. The caller turns
// that into kMsgNotSupported.
const Answer* FindAnswer(SQLUSMALLINT type) {
  // The range still to be searched is half-open: `lo` is included, `hi` is not. It is empty when
  // the two meet.
  size_t lo = 0, hi = std::size(kAnswers);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (kAnswers[mid].type == type) return &kAnswers[mid];
    if (kAnswers[mid].type < type) {
      // The entry at `mid` is already ruled out, so skipping past it guarantees progress. For type
      // 122 the range closes between 121 and 123 and the loop ends without a match.
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

// ODBC names of the info types, for the information trace.
struct InfoName {
  // Covers 0 to 115 without gaps, including types such as 3 and 10 that kAnswers leaves out, so a
  // refused request can still be named in the trace.
  SQLUSMALLINT type;
  const char* name;
};
constexpr InfoName kInfoNames[] = {
    {0, "SQL_ACTIVE_CONNECTIONS"},
    {1, "SQL_ACTIVE_STATEMENTS"},
    {2, "SQL_DATA_SOURCE_NAME"},
    {3, "SQL_DRIVER_HDBC"},
    {4, "SQL_DRIVER_HENV"},
    {5, "SQL_DRIVER_HSTMT"},
    {6, "SQL_DRIVER_NAME"},
    {7, "SQL_DRIVER_VER"},
    {8, "SQL_FETCH_DIRECTION"},
    {9, "SQL_ODBC_API_CONFORMANCE"},
    {10, "SQL_ODBC_VER"},
    {11, "SQL_ROW_UPDATES"},
    {12, "SQL_ODBC_SAG_CLI_CONFORMANCE"},
    {13, "SQL_SERVER_NAME"},
    {14, "SQL_SEARCH_PATTERN_ESCAPE"},
    {15, "SQL_ODBC_SQL_CONFORMANCE"},
    {16, "SQL_DATABASE_NAME"},
    {17, "SQL_DBMS_NAME"},
    {18, "SQL_DBMS_VER"},
    {19, "SQL_ACCESSIBLE_TABLES"},
    {20, "SQL_ACCESSIBLE_PROCEDURES"},
    {21, "SQL_PROCEDURES"},
    {22, "SQL_CONCAT_NULL_BEHAVIOR"},
    {23, "SQL_CURSOR_COMMIT_BEHAVIOR"},
    {24, "SQL_CURSOR_ROLLBACK_BEHAVIOR"},
    {25, "SQL_DATA_SOURCE_READ_ONLY"},
    {26, "SQL_DEFAULT_TXN_ISOLATION"},
    {27, "SQL_EXPRESSIONS_IN_ORDERBY"},
    {28, "SQL_IDENTIFIER_CASE"},
    {29, "SQL_IDENTIFIER_QUOTE_CHAR"},
    {30, "SQL_MAX_COLUMN_NAME_LEN"},
    {31, "SQL_MAX_CURSOR_NAME_LEN"},
    {32, "SQL_MAX_OWNER_NAME_LEN"},
    {33, "SQL_MAX_PROCEDURE_NAME_LEN"},
    {34, "SQL_MAX_QUALIFIER_NAME_LEN"},
    {35, "SQL_MAX_TABLE_NAME_LEN"},
    {36, "SQL_MULT_RESULT_SETS"},
    {37, "SQL_MULTIPLE_ACTIVE_TXN"},
    {38, "SQL_OUTER_JOINS"},
    {39, "SQL_OWNER_TERM"},
    {40, "SQL_PROCEDURE_TERM"},
    {41, "SQL_QUALIFIER_NAME_SEPARATOR"},
    {42, "SQL_QUALIFIER_TERM"},
    {43, "SQL_SCROLL_CONCURRENCY"},
    {44, "SQL_SCROLL_OPTIONS"},
    {45, "SQL_TABLE_TERM"},
    {46, "SQL_TXN_CAPABLE"},
    {47, "SQL_USER_NAME"},
    {48, "SQL_CONVERT_FUNCTIONS"},
    {49, "SQL_NUMERIC_FUNCTIONS"},
    {50, "SQL_STRING_FUNCTIONS"},
    {51, "SQL_SYSTEM_FUNCTIONS"},
    {52, "SQL_TIMEDATE_FUNCTIONS"},
    {53, "SQL_CONVERT_BIGINT"},
    {54, "SQL_CONVERT_BINARY"},
    {55, "SQL_CONVERT_BIT"},
    {56, "SQL_CONVERT_CHAR"},
    {57, "SQL_CONVERT_DATE"},
    {58, "SQL_CONVERT_DECIMAL"},
    {59, "SQL_CONVERT_DOUBLE"},
    {60, "SQL_CONVERT_FLOAT"},
    {61, "SQL_CONVERT_INTEGER"},
    {62, "SQL_CONVERT_LONGVARCHAR"},
    {63, "SQL_CONVERT_NUMERIC"},
    {64, "SQL_CONVERT_REAL"},
    {65, "SQL_CONVERT_SMALLINT"},
    {66, "SQL_CONVERT_TIME"},
    {67, "SQL_CONVERT_TIMESTAMP"},
    {68, "SQL_CONVERT_TINYINT"},
    {69, "SQL_CONVERT_VARBINARY"},
    {70, "SQL_CONVERT_VARCHAR"},
    {71, "SQL_CONVERT_LONGVARBINARY"},
    {72, "SQL_TXN_ISOLATION_OPTION"},
    {73, "SQL_ODBC_SQL_OPT_IEF"},
    {74, "SQL_CORRELATION_NAME"},
    {75, "SQL_NON_NULLABLE_COLUMNS"},
    {76, "SQL_DRIVER_HLIB"},
    {77, "SQL_DRIVER_ODBC_VER"},
    {78, "SQL_LOCK_TYPES"},
    {79, "SQL_POS_OPERATIONS"},
    {80, "SQL_POSITIONED_STATEMENTS"},
    {81, "SQL_GETDATA_EXTENSIONS"},
    {82, "SQL_BOOKMARK_PERSISTENCE"},
    {83, "SQL_STATIC_SENSITIVITY"},
    {84, "SQL_FILE_USAGE"},
    {85, "SQL_NULL_COLLATION"},
    {86, "SQL_ALTER_TABLE"},
    {87, "SQL_COLUMN_ALIAS"},
    {88, "SQL_GROUP_BY"},
    {89, "SQL_KEYWORDS"},
    {90, "SQL_ORDER_BY_COLUMNS_IN_SELECT"},
    {91, "SQL_OWNER_USAGE"},
    {92, "SQL_QUALIFIER_USAGE"},
    {93, "SQL_QUOTED_IDENTIFIER_CASE"},
    {94, "SQL_SPECIAL_CHARACTERS"},
    {95, "SQL_SUBQUERIES"},
    {96, "SQL_UNION"},
    {97, "SQL_MAX_COLUMNS_IN_GROUP_BY"},
    {98, "SQL_MAX_COLUMNS_IN_INDEX"},
    {99, "SQL_MAX_COLUMNS_IN_ORDER_BY"},
    {100, "SQL_MAX_COLUMNS_IN_SELECT"},
    {101, "SQL_MAX_COLUMNS_IN_TABLE"},
    {102, "SQL_MAX_INDEX_SIZE"},
    {103, "SQL_MAX_ROW_SIZE_INCLUDES_LONG"},
    {104, "SQL_MAX_ROW_SIZE"},
    {105, "SQL_MAX_STATEMENT_LEN"},
    {106, "SQL_MAX_TABLES_IN_SELECT"},
    {107, "SQL_MAX_USER_NAME_LEN"},
    {108, "SQL_MAX_CHAR_LITERAL_LEN"},
    {109, "SQL_TIMEDATE_ADD_INTERVALS"},
    {110, "SQL_TIMEDATE_DIFF_INTERVALS"},
    {111, "SQL_NEED_LONG_DATA_LEN"},
    {112, "SQL_MAX_BINARY_LITERAL_LEN"},
    {113, "SQL_LIKE_ESCAPE_CLAUSE"},
    {114, "SQL_QUALIFIER_LOCATION"},
    {115, "SQL_OJ_CAPABILITIES"},
};

// A linear scan is enough here because the only caller has already checked that the information
// trace is on. Types above 115 have no name and give an empty text, never null, which the %s in
// the trace relies on.
const char* InfoTypeName(SQLUSMALLINT type) {
  for (const InfoName& n : kInfoNames) {
    if (n.type == type) return n.name;
  }
  return "";
}

// An integer driver key; `fallback` when it is missing or not a number.
int32_t DriverKeyNumber(const char* key, int32_t fallback) {
  const std::string value = setup::DriverKeyOr(key, "", 31);
  char* end = nullptr;
  long n = std::strtol(value.c_str(), &end, 10);
  if (end == value.c_str()) return fallback;
  return static_cast<int32_t>(n);
}

// The driver version, read once per connection. The defaults depend on who
// asks first: SQL_DRIVER_VER reads 3.50; SQL_DRIVER_ODBC_VER reads 2.10 with
// ODBC compatibility on, else 3.50.
void ReadDriverVersion(Connection* dbc, bool forOdbcVersion) {
  if (dbc->driverVersion.read != 0) return;
  bool compatible = forOdbcVersion && storage::OdbcCompatibility();
  dbc->driverVersion.major = DriverKeyNumber("MajorDriverVersion", compatible ? 2 : 3);
  dbc->driverVersion.minor = DriverKeyNumber("MinorDriverVersion", compatible ? 10 : 50);
  dbc->driverVersion.read = 1;
}

struct Context {
  Connection* dbc;
  // The session's transaction capabilities; null without a session.
  const storage::IsamSession* txn;
  // Texts returned from here are valid only as long as the Context. The longest version text, two
  // full negative 32-bit numbers with ".0000", takes 28 characters and the NUL, so it fits.
  char text[32];  // room for the formatted version texts
};

bool TransactionsSupported(const Context& c) { return c.txn != nullptr && c.txn->txnCapable != 0; }

// A text of the storage layer's information functions; empty when the
// answer needs a session and the connection has none.
const char* AskText(const Context& c, const char* (*ask)(storage::IsamSession*),
                    bool needsSession) {
  storage::IsamSession* session = c.dbc->session;
  if (needsSession && session == nullptr) return "";
  const char* text = ask(session);
  return text != nullptr ? text : "";
}

uint32_t AskNumber(const Context& c, int32_t (*ask)(storage::IsamSession*)) {
  return static_cast<uint32_t>(ask(c.dbc->session));
}

// The text answer of a computed info type.
const char* ComputedTextOf(Context& c, int computed) {
  switch (computed) {
    case kAskDataSourceName: {
      // A single blank marks a connection made without a data source name.
      const char* name = c.dbc->dataSourceName;
      return std::strcmp(name, " ") == 0 ? "" : name;
    }
    case kAskDriverName:
      return AskText(c, storage::ISAMDriver, false);
    case kAskDriverVer:
      ReadDriverVersion(c.dbc, false);
      std::snprintf(c.text, sizeof c.text, "%2.2ld.%2.2ld.0000",
                    static_cast<long>(c.dbc->driverVersion.major),
                    static_cast<long>(c.dbc->driverVersion.minor));
      return c.text;
    case kAskDriverOdbcVer:
      ReadDriverVersion(c.dbc, true);
      std::snprintf(c.text, sizeof c.text, "%2.2ld.%2.2ld",
                    static_cast<long>(c.dbc->driverVersion.major),
                    static_cast<long>(c.dbc->driverVersion.minor));
      return c.text;
    case kAskDatabaseName:
      return AskText(c, storage::ISAMDatabase, true);
    case kAskDbmsName:
      return AskText(c, storage::ISAMName, false);
    case kAskDbmsVer:
      return AskText(c, storage::ISAMVersion, false);
    case kAskMultipleActiveTxn:
      return TransactionsSupported(c) && c.txn->multipleActiveTxn != 0 ? "Y" : "N";
    case kAskUserName:
      return AskText(c, storage::ISAMUser, true);
    case kAskReadOnly:
      return c.dbc->session != nullptr && c.dbc->session->readOnly ? "Y" : "N";
    default:
      return "";
  }
}

uint32_t ComputedNumberOf(const Context& c, int computed) {
  switch (computed) {
    case kAskCursorBehavior:
      return TransactionsSupported(c) && c.txn->cursorCommitBehavior == SQL_CB_DELETE
                 ? SQL_CB_DELETE
                 : SQL_CB_CLOSE;
    case kAskDefaultIsolation:
      return TransactionsSupported(c) ? c.txn->defaultTxnIsolation : 0;
    case kAskIdentifierCase:
      return AskNumber(c, storage::ISAMCaseSensitive) != 0 ? SQL_IC_SENSITIVE : SQL_IC_MIXED;
    case kAskMaxColumnName:
      return AskNumber(c, storage::ISAMMaxColumnNameLength);
    case kAskMaxTableName:
      return AskNumber(c, storage::ISAMMaxTableNameLength);
    case kAskTxnCapable:
      return c.txn != nullptr ? static_cast<uint32_t>(c.txn->txnCapable) : 0;
    case kAskIsolationOptions:
      return TransactionsSupported(c) ? c.txn->txnIsolationOptions : 0;
    default:
      return 0;
  }
}

// Answers taken from the session or the connection, which the information
// trace shows beside the application's buffer.
bool FromSession(int computed) {
  // The version texts and the multiple-transaction answer are left out, so the first bracket of
  // the trace stays empty for them. The same holds for fixed answers, because kFixed is not
  // listed.
  return computed == kAskDataSourceName || computed == kAskDriverName ||
         computed == kAskDatabaseName || computed == kAskDbmsName || computed == kAskDbmsVer ||
         computed == kAskUserName;
}

// The information trace: four lines at the end of every SQLGetInfo.
void TraceGetInfo(SQLUSMALLINT type, const char* fromSession, SQLPOINTER value,
                  SQLSMALLINT bufferLength, const Answer* answer, MessageId posted) {
  // Leaving early keeps the name lookup and formatting out of calls that are not traced.
  if (!InfoTracing()) return;
  char line[256];
  TraceText("SQLGetInfo", 0);
  std::snprintf(line, sizeof line, "    %s", InfoTypeName(type));
  TraceText(line, 0);
  // The application's buffer read as text: only a text answer put one there.
  std::string_view shown;
  // A number in the buffer is not text, and a null or zero-length buffer received nothing
  // readable, so in those cases the second bracket stays empty.
  if (answer != nullptr && answer->kind == Kind::kText && value != nullptr && bufferLength > 0) {
    const char* buffer = static_cast<const char*>(value);
    // strnlen stops at the buffer's stated length, so a text that fills it without a NUL is not
    // read past its end. The view need not be terminated either, as it is printed with an explicit
    // length.
    shown = std::string_view(buffer, strnlen(buffer, static_cast<size_t>(bufferLength)));
  }
  // Both texts are cut to 100 characters, so the line needs at most 213 bytes with its brackets,
  // indentation and NUL, well within `line`.
  std::snprintf(line, sizeof line, "        [%.100s][%.*s]", fromSession,
                static_cast<int>(std::min<size_t>(shown.size(), 100)), shown.data());
  TraceText(line, 0);
  std::snprintf(line, sizeof line, "        ErrCode: %ld", static_cast<long>(posted));
  TraceText(line, 0);
}

// Functions answered TRUE by SQLGetFunctions.
bool Supported(SQLUSMALLINT f) {
  if (f >= 1 && f <= 21) return true;
  if (f == 23) return true;
  if (f == SQL_API_SQLBULKOPERATIONS) return true;
  if (f >= 40 && f <= 54) return true;
  if (f >= 58 && f <= 65) return true;
  // SQLColumnPrivileges, SQLProcedureColumns, SQLProcedures, SQLTablePrivileges.
  if (f == 56 || f == 66 || f == 67 || f == 70) return true;
  if (f == 68 || f == 69 || f == 72) return true;
  if (f == 1001 || (f >= 1003 && f <= 1012) || f == 1014) return true;
  // SQLFetchScroll is answered whatever ODBC compatibility says: unixODBC maps
  // it to SQLExtendedFetch only for ODBC 2 drivers, so FALSE would leave the
  // application without scrolling.
  if (f >= 1016 && f <= 1021) return true;
  return false;
}

}  // namespace

// Gives code outside this unnamed namespace the same list SQLGetFunctions uses, without needing a
// connection.
bool FunctionSupported(SQLUSMALLINT function) { return Supported(function); }

SQLRETURN GetInfo(Connection* dbc, SQLUSMALLINT infoType, SQLPOINTER value,
                  SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  ClearDiagnostic(dbc);
  Context c{};
  c.dbc = dbc;
  c.txn = dbc->session;
  const Answer* answer = FindAnswer(infoType);
  const char* fromSession = "";
  SQLRETURN rc = SQL_SUCCESS;
  if (answer == nullptr) {
    rc = PostError(dbc, ERR_NOTSUPPORTED);
  } else if (answer->kind == Kind::kText) {
    const char* text =
        answer->computed != kFixed ? ComputedTextOf(c, answer->computed) : answer->text;
    if (FromSession(answer->computed)) fromSession = text;
    if (ReturnString(static_cast<SQLCHAR*>(value), bufferLength, stringLength, text) != 0) {
      rc = PostError(dbc, resources::ERR_DATATRUNCATED);
    }
  } else {
    uint32_t number =
        answer->computed != kFixed ? ComputedNumberOf(c, answer->computed) : answer->number;
    if (answer->kind == Kind::k16) {
      SQLUSMALLINT n = static_cast<SQLUSMALLINT>(number);
      if (value != nullptr) std::memcpy(value, &n, sizeof n);
      if (stringLength != nullptr) *stringLength = sizeof n;
    } else {
      SQLUINTEGER n = number;
      if (value != nullptr) std::memcpy(value, &n, sizeof n);
      if (stringLength != nullptr) *stringLength = sizeof n;
    }
  }
  TraceGetInfo(infoType, fromSession, value, bufferLength, answer, dbc->errorId);
  return rc;
}

SQLRETURN GetFunctions(Connection* dbc, SQLUSMALLINT function, SQLUSMALLINT* exists) {
  ClearDiagnostic(dbc);
  if (exists == nullptr) return SQL_SUCCESS;
  if (function == SQL_API_ALL_FUNCTIONS) {
    // Entries 1 to 99 of a 100-entry array; entry 0 stays FALSE.
    exists[0] = SQL_FALSE;
    for (SQLUSMALLINT f = 1; f < 100; ++f) exists[f] = Supported(f) ? SQL_TRUE : SQL_FALSE;
  } else if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
    std::memset(exists, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    for (SQLUSMALLINT f = 1; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; ++f) {
      if (f != SQL_API_ODBC3_ALL_FUNCTIONS && Supported(f))
        exists[f >> 4] = static_cast<SQLUSMALLINT>(exists[f >> 4] | (1u << (f & 0xF)));
    }
  } else {
    *exists = Supported(function) ? SQL_TRUE : SQL_FALSE;
  }
  return SQL_SUCCESS;
}

}  // namespace odbc

// ---- Exported entry points ---------------------------------------------------------

DF_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT infoType, SQLPOINTER value,
                                       SQLSMALLINT bufferLength, SQLSMALLINT* stringLength) {
  // The handle is checked inside the guarded call. When HandleAs yields null, SQL_INVALID_HANDLE
  // is returned and there is no connection on which to post a diagnostic.
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    odbc::Connection* dbc = odbc::HandleAs<odbc::Connection>(hdbc);
    return dbc ? odbc::GetInfo(dbc, infoType, value, bufferLength, stringLength)
               : SQL_INVALID_HANDLE;
  });
}

DF_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function,
                                            SQLUSMALLINT* exists) {
  // Follows the same pattern as SQLGetInfo: GetFunctions runs only with a connection that HandleAs
  // accepted, so it may use `dbc` without a check of its own.
  return odbc::Guarded(hdbc, [&]() -> SQLRETURN {
    odbc::Connection* dbc = odbc::HandleAs<odbc::Connection>(hdbc);
    return dbc ? odbc::GetFunctions(dbc, function, exists) : SQL_INVALID_HANDLE;
  });
}
