// The four handle records of the driver (environment, connection, statement,
// descriptor), the descriptor records they own, and the process-wide values.
//
// A handle is the address of its record. Records are plain zero-filled blocks
// (std::calloc) that begin with a 16-bit tag, and are released with std::free;
// nothing is reference-counted. Values that cross the ODBC API use the types of
// unixODBC's <sql.h>, so pointer fields the application sets (row counts,
// offsets, status arrays) have the 64-bit widths ODBC 3 asks for.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "resources/messages.h"
#include "resources/status.h"

namespace storage {
struct IsamSession;
struct IsamTable;
struct IsamTableList;
}  // namespace storage
namespace sql {
struct ParseTree;
}  // namespace sql
namespace values {
struct TextCodec;
}  // namespace values
namespace engine {
struct Execution;
}  // namespace engine

namespace odbc {

using resources::MessageId;
using resources::Status;

// Handle tags, the first field of every record.
inline constexpr uint16_t kTagEnvironment = 1;
inline constexpr uint16_t kTagConnection = 2;
inline constexpr uint16_t kTagStatement = 3;
inline constexpr uint16_t kTagDescriptor = 4;

// Sizes of the diagnostic texts (with the terminating NUL).
inline constexpr int kErrorArgumentSize = 65537;
inline constexpr int kErrorMessageSize = 513;
inline constexpr int kEnvErrorMessageSize = 514;

// Descriptor allocation types (SQL_DESC_ALLOC_AUTO / SQL_DESC_ALLOC_USER).
inline constexpr uint16_t kDescImplicit = 1;
inline constexpr uint16_t kDescExplicit = 2;

// Values of Statement::resultKind: 0 no cursor, 8 a statement result (the
// others are catalog results).
inline constexpr uint32_t kResultNone = 0;
inline constexpr uint32_t kResultStatement = 8;

// Statement::setPosOperation when no SQLSetPos change is pending.
inline constexpr uint16_t kNoSetPosOperation = 0xFFFF;

// The most rows one fetch delivers (SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE,
// SQL_DESC_ARRAY_SIZE): every row of a rowset stays addressable by the 16-bit
// row number SQLSetPos takes in ODBC 2. A larger value is answered with this
// one (01S02).
inline constexpr SQLULEN kMaxRowArraySize = 65535;

// Size of the foreign-key row buffer of a statement.
inline constexpr int kForeignKeyRowSize = 2058;

struct Environment;
struct Connection;
struct Statement;
struct Descriptor;

// Room for the names an implementation record carries, with the NUL.
inline constexpr int kDescNameSize = 129;
inline constexpr int kDescTypeNameSize = 33;

// One record of a descriptor: a column or parameter binding of an
// application descriptor, or the description of a result column (IRD) or
// parameter (IPD). Records are allocated with std::calloc by the record
// lookup (odbc/descriptors.h) and live in their descriptor's list, newest
// first. A record owns `valueBuffer` (std::malloc'd, may be null) and
// releases it with itself (ReleaseDescriptorRecord).
//
// The data, octet-length and indicator pointers are kept apart: the usual
// binding gives the same pointer for both lengths, but an application may
// set them separately. Binding offsets and row-wise binding are applied when
// a buffer is used (BoundAddress), never stored into these fields.
struct DescriptorRecord {
  DescriptorRecord* next;
  uint16_t number;  // column or parameter number; 0 is the bookmark column
  // Application records: the C type; implementation records: the SQL type
  // (SQL_DESC_CONCISE_TYPE, date and time codes of the environment's version).
  SQLSMALLINT conciseType;
  SQLSMALLINT precision;
  SQLSMALLINT scale;
  // Whether the application set precision or scale itself (SQL_C_NUMERIC
  // then converts with them instead of the value's own).
  uint8_t numericSet;
  SQLPOINTER dataPtr;
  SQLLEN octetLength;  // SQL_DESC_OCTET_LENGTH: the buffer's length in bytes
  SQLLEN* octetLengthPtr;
  SQLLEN* indicatorPtr;
  // Implementation records, filled by the code that describes a result or
  // the parameters; read by SQLGetDescField and SQLColAttribute.
  SQLULEN length;  // column size (SQL_DESC_LENGTH)
  SQLLEN displaySize;
  SQLSMALLINT nullable;
  SQLSMALLINT isUnsigned;
  SQLSMALLINT caseSensitive;
  SQLSMALLINT searchable;
  SQLSMALLINT updatable;
  SQLSMALLINT autoUniqueValue;
  SQLSMALLINT money;  // SQL_DESC_FIXED_PREC_SCALE
  SQLSMALLINT parameterType;
  char name[kDescNameSize];
  char label[kDescNameSize];
  char tableName[kDescNameSize];
  char baseColumnName[kDescNameSize];
  char typeName[kDescTypeNameSize];
  char* valueBuffer;
};

struct Environment {
  uint16_t tag;
  Connection* firstConnection;
  uint32_t odbcVersion;  // SQL_ATTR_ODBC_VERSION: 2 picks the ODBC 2.x SQLSTATEs
  MessageId errorId;
  char errorMessage[kEnvErrorMessageSize];
};

// The statement attributes a connection holds for the statements it
// allocates afterwards (set through SQLSetConnectAttr / SQLSetConnectOption;
// metadataId also reaches the statements it has).
struct StatementDefaults {
  SQLULEN bindType;
  SQLUSMALLINT concurrency;
  SQLUSMALLINT cursorType;
  SQLUSMALLINT retrieveData;
  SQLUSMALLINT useBookmarks;
  SQLULEN metadataId;
  SQLULEN maxRows;
  SQLULEN queryTimeout;  // seconds
};

struct Connection {
  uint16_t tag;
  Connection* nextConnection;
  Statement* firstStatement;
  Descriptor* firstDescriptor;  // implicit descriptors of every statement and the explicit ones
  MessageId errorId;
  char errorArgument[kErrorArgumentSize];
  char errorMessage[kErrorMessageSize];
  Environment* environment;
  char dataSourceName[36];  // empty: not connected; " ": connected without a DSN
  storage::IsamSession* session;
  SQLINTEGER transactionIsolation;
  SQLUINTEGER autocommit;
  StatementDefaults statementDefaults;
  // The driver version SQLGetInfo reports, read from the driver keys the
  // first time it is asked for (read then 1).
  struct {
    uint32_t read;
    int32_t major;
    int32_t minor;
  } driverVersion;
  // The converters of the connection's text (odbc/charset.h); null before
  // the first connect.
  values::TextCodec* textCodec;
};

struct Descriptor {
  uint16_t tag;
  Descriptor* nextDescriptor;
  MessageId errorId;
  char errorArgument[kErrorArgumentSize];
  uint16_t allocationType;  // kDescImplicit or kDescExplicit
  Connection* connection;
  SQLULEN bindType;
  SQLULEN arraySize;  // SQL_DESC_ARRAY_SIZE; 0 (a new record) reads as 1
  SQLULEN* rowsProcessedPtr;
  SQLUSMALLINT* arrayStatusPtr;
  SQLLEN zeroOffset;
  SQLLEN* bindOffsetPtr;       // never null: &zeroOffset unless the application set one
  Statement* owningStatement;  // set for the IRD and IPD only
  DescriptorRecord* firstRecord;
};

// The state of a statement comes in parts, one per kind of work, each with
// its own reset (odbc/handles.cc): what stays from SQLPrepare to SQLFreeStmt
// (the text, attributes, descriptors) sits in Statement itself; what lives
// only while a result is open, or while parameter data is being sent, sits
// in the parts below. AllocStmt brings each part to the state its reset
// gives (the records themselves start as zero-filled blocks).

// A change through the cursor waiting for its values (odbc/positioned.cc).
struct PositionedWork;
void FreePositionedWork(PositionedWork* work);

// A query's open result: the running query of the statement's tree.
struct QueryCursor {
  engine::Execution* execution;  // owned; null when no query runs
  PositionedWork* positioned;    // owned; null when no change waits for data
  // Nonzero (read and written atomically) while the query executes or moves
  // to its next row: SQLCancel from another thread then asks it to stop
  // through `stop`, which also holds the query timeout's deadline.
  int running;
  engine::StopRequest stop;
};

// A catalog listing's open result (odbc/catalog.cc): what it was asked for,
// where it stands, and what it holds open. Owns tableList, table and
// foreignKeyRow.
struct PrivilegeRows;  // the rows of a privilege listing (odbc/catalog.cc)

struct CatalogListing {
  uint32_t mode;              // the listing's variant (the kinds in catalog.cc)
  uint32_t statementCatalog;  // described by a prepared statement's listing
  int32_t rowIndex;           // the row last delivered; -2 before the first
  SQLSMALLINT typeFilter;
  storage::IsamTableList* tableList;  // from ISAMGetTableList
  char tableName[64];
  storage::IsamTable* table;
  char columnPattern[64];
  char primaryKeyTableName[64];
  char* foreignKeyRow;        // kForeignKeyRowSize bytes, std::malloc'd, or null
  PrivilegeRows* privileges;  // the privilege rows of the table listed, or null
  SQLUSMALLINT statisticsUnique;
  SQLUSMALLINT specialColumnsType;
  // The table-name pattern the table list is matched against, the
  // foreign-key table asked for and the two tables of the relationship being
  // reported, the place in an index listing (group, index, segment), and
  // room for a formed text value.
  char tablePattern[64];
  char foreignKeyTableName[64];
  char pairPrimaryTable[64];
  char pairForeignTable[64];
  uint16_t group;
  int16_t index;
  int16_t segment;
  char text[16];
};

// Parameter data sent at execution (SQLParamData / SQLPutData).
struct DataAtExecution {
  uint32_t needData;  // nonzero while the statement waits for data
  int32_t parameter;  // node of the parameter being sent, -1 none
  int32_t offset;     // bytes of it sent so far; -1 before its first piece
  // The first bytes of a character cut between two pieces sent.
  unsigned char pending[4];
  uint8_t pendingLength;
  // A value bound before the sequence was cut (the execution then warns).
  uint8_t truncatedParameter;
};

// SQLGetData's place in the current row: the column last read and the bytes
// of it delivered so far. A text or binary value cut by its first piece is
// held (its bytes in the statement's getDataBytes) so that the next pieces
// continue from it instead of reading the column again, with what the first
// piece learnt of the whole text.
struct GetDataState {
  SQLUSMALLINT column;
  SQLULEN offset;
  bool held;
  SQLSMALLINT sqlType;
  SQLSMALLINT describedType;
  bool isUnsigned;
  SQLLEN length;
  values::TextPieces pieces;
};

// Where the open cursor stands, and what SQLSetPos has pending on its
// rowset; the place for the rowset state of positioned operations.
// `currentRow` numbers the row the query stands on; after a fetch of more
// than one row the rowset is rows `firstRow` .. `firstRow + rows - 1` of a
// scrollable result (firstRow 0 for a forward-only one, whose query stands
// on the rowset's last row), and `position` (1 .. rows) is the row of the
// rowset SQLGetData reads.
struct RowsetState {
  int32_t currentRow;
  SQLUSMALLINT* rowStatus;   // the row status array of SQLExtendedFetch
  uint16_t setPosOperation;  // kNoSetPosOperation when none is pending
  int64_t firstRow;
  SQLULEN rows;
  SQLULEN position;
  // After the last row: a scrollable cursor that ran off its result.
  uint8_t afterEnd;
};

// A statement's diagnostic records after its first (which lives in the
// statement itself): one for each further parameter set that failed or
// warned, in the order of the sets.
struct DiagnosticRecord {
  MessageId id;
  SQLLEN row;         // the parameter set, from 1; 0 for none
  SQLINTEGER column;  // the parameter, from 1; 0 unknown
  std::string argument;
  std::string message;
};
struct MoreDiagnostics {
  std::vector<DiagnosticRecord> records;
};

struct Statement {
  uint16_t tag;
  Statement* nextStatement;
  MessageId errorId;
  char errorArgument[kErrorArgumentSize];
  char errorMessage[kErrorMessageSize];
  // The parameter set (from 1) the diagnostic belongs to; 0 for none.
  SQLLEN errorRow;
  // The parameter (from 1) it belongs to; 0 unknown.
  SQLINTEGER errorColumn;
  // Records 2 and on (new'd; null when there are none yet).
  MoreDiagnostics* moreDiagnostics;
  Connection* connection;
  SQLINTEGER dynamicFunctionCode;
  char cursorName[20];
  // Which result is open: kResultNone, kResultStatement (query), or a
  // catalog listing's kind.
  uint32_t resultKind;
  SQLULEN metadataId;
  sql::ParseTree* parseTree;
  uint32_t prepared;
  QueryCursor query;
  CatalogListing catalog;
  DataAtExecution dataAtExec;
  GetDataState getData;
  // The bytes of the value SQLGetData holds; kept across rows, grown as
  // needed, freed with the statement.
  char* getDataBytes;
  size_t getDataCapacity;
  RowsetState rowset;
  SQLLEN rowsAffected;
  SQLLEN rowCount;
  Descriptor implementationRowDescriptor;
  Descriptor implicitRowDescriptor;
  Descriptor* applicationRowDescriptor;
  Descriptor implementationParamDescriptor;
  Descriptor implicitParamDescriptor;
  Descriptor* applicationParamDescriptor;
  uint32_t transactionWork[2];  // [0] storage work in the open transaction, [1] data changed
  SQLUSMALLINT concurrency;
  SQLUSMALLINT cursorType;
  SQLUSMALLINT retrieveData;
  SQLUSMALLINT useBookmarks;
  SQLUINTEGER enableAutoIpd;
  SQLPOINTER fetchBookmarkPtr;
  SQLULEN maxRows;
  SQLULEN rowsetSize;  // SQL_ROWSET_SIZE, the rows of SQLExtendedFetch; 0 reads as 1
  // Nonzero while an SP_REINDEX of this statement runs, so that SQLCancel
  // from another thread can stop it (read and written atomically).
  int rebuilding;
  SQLULEN queryTimeout;  // seconds, 0 none (SQL_ATTR_QUERY_TIMEOUT)
};

// The parts of a statement's state as a new statement has them. The
// Close functions first release what their part holds open.
inline void ResetDataAtExecution(Statement* stmt) {
  stmt->dataAtExec = DataAtExecution{0, -1, -1, {}, 0, 0};
}
inline void ResetGetData(Statement* stmt) { stmt->getData = GetDataState{}; }
inline void ResetRowset(Statement* stmt) {
  stmt->rowset = RowsetState{0, nullptr, kNoSetPosOperation, 0, 0, 0, 0};
}
void CloseQueryCursor(Statement* stmt);
void CloseCatalogListing(Statement* stmt);

// Whether an environment asked for ODBC 2 behaviour (SQLSTATEs, date and
// time type codes, catalog column names); 3 and 3.8 both behave as ODBC 3.
// The rows a fetch through `desc` (the ARD) delivers, and those of
// SQLExtendedFetch.
inline SQLULEN RowArraySize(const Descriptor* desc) {
  return desc->arraySize == 0 ? 1 : desc->arraySize;
}
inline SQLULEN RowsetSize(const Statement* stmt) {
  return stmt->rowsetSize == 0 ? 1 : stmt->rowsetSize;
}

inline bool IsOdbc2(const Environment* env) { return env->odbcVersion == SQL_OV_ODBC2; }

// --- Process-wide values -------------------------------------------------

// How many times the library has been attached to the process (normally 1
// while it is loaded); reported in the trace header.
int32_t ProcessAttachCount();

// The library's own file name and load address, kept at load time.
const char* ModuleFileName();
void* ModuleBase();

// Stands in for the thread-attach count of a platform with per-thread attach
// callbacks: the number of threads of this process besides the first, read
// from /proc/self/task (1 when that cannot be read, so that a session errs on
// the side of its own library instance). The storage session loads a private
// copy of the record-engine library when this is 1 or more; read it at
// connect time, not at load time.
int32_t ThreadAttachCount();

// --- Allocation and release (the internal forms of the exported functions) ---

SQLRETURN AllocEnv(SQLHENV* phenv);
SQLRETURN AllocConnect(Environment* env, SQLHDBC* phdbc);
SQLRETURN AllocStmt(Connection* dbc, SQLHSTMT* phstmt);
SQLRETURN AllocDescriptor(Connection* dbc, SQLHDESC* phdesc);
SQLRETURN AllocHandle(SQLSMALLINT handleType, SQLHANDLE input, SQLHANDLE* output);

SQLRETURN FreeEnv(Environment* env);
SQLRETURN FreeConnect(Connection* dbc);
SQLRETURN FreeStmt(Statement* stmt, SQLUSMALLINT option);
SQLRETURN FreeDescriptor(Descriptor* desc);
SQLRETURN FreeHandle(SQLSMALLINT handleType, SQLHANDLE handle);

// Ends a running query and frees the statement's prepared or executed
// statement with the description of its result.
void ReleasePreparedStatement(Statement* stmt);

// The decimal separator of the connection a handle of any kind belongs to:
// its session's, or '.' for an environment, an unknown handle or a
// connection without a session.
char DecimalSeparatorOf(const void* handle);

// Releases one descriptor record and the value buffer it owns.
void ReleaseDescriptorRecord(DescriptorRecord* record);

// Releases every record of `desc` except the one numbered 0 (the bookmark
// column); afterwards the list holds only record 0, if there was one.
void ReleaseRecordsExceptBookmark(Descriptor* desc);

}  // namespace odbc
