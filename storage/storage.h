// The storage layer: the ISAM interface through which the rest of the driver
// reaches every table, record and field of a DataFlex database. Sessions
// (IsamSession) are opened by the connection code with ISAMOpen; tables
// (IsamTable) by semantic analysis and the catalog functions. Every operation
// returns a Status: 0 success, 10001 ISAM_EOF at the normal end of a list or
// scan, any other id a failure. A failure whose message line has additions
// (the file tried by a table open, what a session open tried) carries that
// line; the others show their catalogue line. Operations never throw; each
// leaves its result in the session's lastError.
//
// The record engine itself is a separate shared library (libztdac2.so or
// libztdac.so) loaded at run time; only this module talks to it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "resources/messages.h"
#include "resources/status.h"
#include "security/security.h"
#include "values/values.h"

namespace storage {

using resources::MessageId;
using resources::Status;

namespace dataflex {
struct DacApi;
}
struct Instance;  // one loaded copy of the record engine (internal)

// The settings the connection code hands to ISAMOpen, built from the data
// source keys and the connection string. Each field is a 32-bit value; flags
// are 0 or 1.
struct ConnectionSettings {
  int32_t displayRecnum;              // DisplayRecnum: show RECORD_NUMBER
  int32_t readOnly;                   // ReadOnly: the whole connection is read-only
  int32_t yearDigits;                 // YearDigits: 1 when the value begins with "4"
  int32_t displayLoginBox;            // DisplayLoginBox
  int32_t returnEmptyStringsAsNulls;  // ReturnEmptyStringsAsNULLs
  int32_t useOdbcCompatibility;       // UseODBCCompatibility (the driver key wins)
  int32_t useSimulatedTransactions;   // UseSimulatedTransactions (the driver key wins)
  int32_t convertToLongVarchar;       // ConvertToLongVARCHAR
  int32_t maxLongVarchar;             // MaxLONGVARCHAR as a decimal integer
  int32_t truncateLongText;           // TruncateLongText: cut long text with a warning
};

// What the connection code knows about the process when it opens a session.
// threadAttachCount is the number of threads the process runs besides the
// one that loaded the driver (the odbc module counts /proc/self/task); with 1
// or more the session gets a private copy of the record engine, so that
// sessions used from different threads share no record buffers or error
// stacks. processAttachCount only appears in the trace header.
struct AttachCounts {
  int32_t processAttachCount;
  int32_t threadAttachCount;
};

// One row of the type table: an SQL type the driver offers. 0xFFFF in a
// 16-bit attribute means "none" (reported as NULL); absent texts are nullptr.
inline constexpr uint16_t kNone16 = 0xFFFF;
struct TypeInfo {
  bool listed;  // reported by SQLGetTypeInfo
  const char* typeName;
  int16_t sqlType;  // ODBC 2.x code (9, 10, 11 for date, time, timestamp)
  int32_t columnSize;
  const char* literalPrefix;
  const char* literalSuffix;
  const char* createParams;
  uint16_t nullable;
  uint16_t caseSensitive;
  uint16_t searchable;
  uint16_t unsignedAttribute;
  uint16_t money;
  uint16_t autoIncrement;
  const char* localTypeName;
  uint16_t minimumScale;
  uint16_t maximumScale;
};
inline constexpr int kTypeCount = 19;
// The 19 entries in their fixed order.
const TypeInfo* TypeTable();

// Deinitialize policies of the driver key "Deinitialize".
enum class DeinitPolicy : int32_t { kEndOfDll = 0, kEndOfSession = 1, kNever = 2 };

// Table-name case of the driver key "FileNameCase".
enum class NameCase : int32_t { kAsStored = 0, kUpper = 1, kLower = 2 };

// Weights that order bytes as they are, until a session learns its
// collating order.
constexpr std::array<unsigned char, 256> ByteOrderWeights() {
  std::array<unsigned char, 256> w{};
  for (int c = 0; c < 256; ++c) w[static_cast<size_t>(c)] = static_cast<unsigned char>(c);
  return w;
}

// The storage session of one connection. Created zeroed by ISAMOpen and
// freed by ISAMClose; one thread uses it at a time.
struct IsamSession {
  MessageId lastError;
  char databasePath[128];  // as given to ISAMOpen; ISAMDatabase returns it
  char dataPath[256];      // the path the engine was initialised on
  const TypeInfo* typeTable;
  int32_t typeCount;
  // Transaction capabilities reported by the information functions.
  int32_t txnCapable;            // SQL_TC_DML
  uint32_t txnIsolationOptions;  // SQL_TXN_READ_COMMITTED only
  uint32_t defaultTxnIsolation;  // 0, or SQL_TXN_READ_UNCOMMITTED when simulated
  int32_t multipleActiveTxn;     // 0, or 1 when simulated
  int32_t cursorCommitBehavior;  // SQL_CB_CLOSE
  int32_t cursorRollbackBehavior;
  // Settings of the session.
  bool recnumHidden;
  bool readOnly;
  bool fourDigitYears;
  bool emptyAsNull;
  bool longText;
  bool truncateLongText;  // TruncateLongText: long text cut with a warning, not refused
  int32_t longTextLimit;
  bool oemTranslate;
  NameCase nameCase;
  DeinitPolicy deinitPolicy;
  int32_t fileNumberLimit;  // 4096 with libztdac2.so, 255 with libztdac.so
  bool serverProcess;
  // The comparison mode set around restriction tests; per session, since
  // sessions on different threads compare at the same time.
  int32_t collateMode;
  // The weight of each byte in the collating order of the database (its
  // collate.cfg), as the record engine reports it: the one order of text
  // in comparisons, sorting and index keys. Set at open.
  std::array<unsigned char, 256> textWeights = ByteOrderWeights();
  // The decimal separator of the session's numbers as text: the engine's,
  // or the data source's override. Set at open.
  char decimalSeparator;
  // The loaded engine and its entry points.
  Instance* instance;
  const dataflex::DacApi* api;
  CPermissionMgr* security;
  // Manual-commit mode: the connection's transaction of the engine is open
  // (ISAMBeginChange opened it; ISAMCommitTxn or ISAMRollbackTxn ends it).
  bool transactionOpen;
  // The engine undid that transaction when a change failed after it had
  // begun writing: further changes and a commit are refused (11098) until
  // the application ends the transaction.
  bool transactionLost;
  // ISAMBeginStatement opened the statement's own transaction (auto-commit
  // mode) or set a mark in the connection's.
  bool statementOpen;
  bool statementMarked;
  // Tables kept open for the next statements when a statement closes them
  // (tables.cc): at most this many bytes of their page caches (the driver
  // key TableCacheMB), and at most kKeptTables of them; 0 keeps none.
  int64_t keepBytes;
  // The file name noted by a failed table open, added to the 10024 and
  // 10025 messages.
  char failedName[196];
  // Why the last user or right statement was refused (10037, 10039), added
  // to its message; cleared when another result is set.
  char refusal[160];
  // What a failed CREATE TABLE or DROP TABLE names in its message (the
  // "%s" of 10051-10055): the column, the limit, the table.
  char detail[320];
};

// What the engine reads of a session, and the one setting it changes around
// its calls; the rest of the record is written by the storage layer alone.
inline const char* SessionDatabasePath(const IsamSession* session) { return session->databasePath; }
inline int32_t SessionCollateMode(const IsamSession* session) { return session->collateMode; }
inline const unsigned char* SessionTextWeights(const IsamSession* session) {
  return session->textWeights.data();
}
inline char SessionDecimalSeparator(const IsamSession* session) {
  return session->decimalSeparator;
}
// Whether ISAMGetData and ISAMPutData translate text between the OEM code
// page of the files and ANSI (off: text crosses as stored). Returns the
// setting before.
inline bool SetOemTranslation(IsamSession* session, bool on) {
  const bool before = session->oemTranslate;
  session->oemTranslate = on;
  return before;
}

struct ScanState;   // navigation and field-value state of a table (internal)
struct TableDraft;  // the definition CREATE TABLE collects (internal)

// A column of an open table.
struct IsamColumn {
  char name[64];
  int16_t sqlType;  // 12, -1, 3, 4 or 9
  int32_t length;   // characters, decimal precision, or 10
  int16_t scale;
  int16_t nullable;
  int16_t indexUse;         // 5 segment of an index 1-15, 9 RECORD_NUMBER, else 0
  int16_t keyFlag;          // 1 for RECORD_NUMBER
  const char* defaultText;  // "NULL"
  int16_t fieldNumber;      // DataFlex field (0 the record number)
  int16_t fieldType;        // DataFlex field type (attribute 202)
};

inline constexpr int kMaxIndexes = 16;
inline constexpr int kMaxSegments = 16;
// One index as column orderings: count segments (0: no such index), each a
// column number and 'A' or 'D'; -1 after the last. In the second array of a
// table (RECORD_NUMBER hidden) the final segment, the record number, has no
// column and is -1 as well.
struct IndexDefinition {
  int16_t count;
  int16_t columns[kMaxSegments];
  char directions[kMaxSegments];
};

// An open table (one per ISAMOpenTable).
struct IsamTable {
  char name[64];       // as requested
  char fileName[121];  // attribute 119
  IsamSession* session;
  int32_t fileNumber;
  int32_t columnCount;
  IsamColumn* columns;
  bool recnumHidden;
  bool readOnly;
  int32_t currentIndex;  // 0 record-number order
  bool reverse;
  uint8_t savedRecord[12];     // BCD record number of the last record touched
  const char* primaryKeyName;  // "INDEX0"
  // Orderings offered as column orderings, and (second array) those ending
  // in the hidden record number.
  IndexDefinition indexes[kMaxIndexes];
  IndexDefinition hiddenIndexes[kMaxIndexes];
  // Sort request, segments, restriction slots and work buffers; made on
  // first use and freed with the table.
  ScanState* scan;
  // A table being defined by CREATE TABLE (ISAMCreateTable .. ISAMCloseTable);
  // null for an open table.
  TableDraft* draft;
  // The engine's stamp of the file's definition when the table read it; a
  // kept table (closed, and held open for the session's next statements)
  // is handed out again only while its file still has that definition.
  int64_t definitionStamp;
  bool kept;
};

// The table-list cursor.
struct IsamTableList {
  IsamSession* session;
  char* pattern;  // own copy, each '\' replaced by '%'
  int32_t patternLength;
  bool first;
  int32_t current;
  char name[64];
  char fileName[121];
  char displayName[64];  // the entry's description (attribute 114), as stored
};

// ---- Sessions -------------------------------------------------------------

// Opens a session on the database at databasePath (a ';'-separated list of
// directories; empty: DFPATH, else the current directory).
// decimalOverride other than ' ' or NUL sets the session's decimal
// separator, else it is the engine's. On success 0 and *session; on failure
// a code with its complete message line (the catalogue line and what was
// tried), and no session.
Status ISAMOpen(const char* databasePath, const char* user, const char* password,
                char decimalOverride, IsamSession** session, const ConnectionSettings& settings,
                const AttachCounts& attach);
Status ISAMClose(IsamSession* session);
// The catalogue line of the session's lastError with its additions, up to
// 511 characters and a NUL.
void ISAMGetErrorMessage(IsamSession* session, char* message);

// ---- Tables ---------------------------------------------------------------

// patternLength -3 (SQL_NTS) means NUL-terminated.
Status ISAMGetTableList(IsamSession* session, const char* pattern, int32_t patternLength,
                        IsamTableList** list);
Status ISAMGetNextTableName(IsamTableList* list, char* name /* 64 */);
Status ISAMFreeTableList(IsamTableList* list);
// A table closed by ISAMCloseTable stays open for the session's next
// statements, with its definition and its file's page caches, while the
// engine can keep files open unused (dfFileIdle): ISAMOpenTable of the same
// name hands it out again when its file is still the table the name gives,
// with the same definition; else the kept table is closed and the name
// opened anew. A session keeps at most kKeptTables tables and keepBytes of
// their page caches, closing the least recently used first, and closes
// them all at ISAMClose; the process keeps at most a thirty-second of its
// descriptor limit of them (at least twice kKeptTables). A kept table holds no lock: another
// process may change, drop or re-create it meanwhile.
inline constexpr int kKeptTables = 16;
Status ISAMOpenTable(IsamSession* session, const char* name, const char* qualifier, bool readOnly,
                     IsamTable** table);
Status ISAMCloseTable(IsamTable* table);
// The first type-table row with the column's SQL type, or nullptr.
const TypeInfo* ISAMGetColumnType(IsamTable* table, int32_t column);

// Overlap-aware index readers. Segment count of an index (index 0: 1).
int32_t IndexSegmentCount(IsamTable* table, int32_t index);
struct SegmentField {
  int32_t field;
  bool fromOverlap;
  int32_t fieldType;
  bool ascending;
  bool ignoreCase;
};
SegmentField IndexSegmentField(IsamTable* table, int32_t index, int32_t position);

// ---- Navigation, values, writes, schema, users ----------------------------
// Navigation (navigation.cc), field values (fields.cc), record writes
// (writes.cc), index changes (schema.cc) and the user and right operations
// (changes.cc).
//
// The user operations and GRANT / REVOKE first test the logged-in user's
// right to run that very statement ("SP_ADDUSER" ... "REVOKE" on "ALL"):
// 10038 without a security manager, 10037 refused, 10039 when the security
// file's operation fails, else 0. GRANT and REVOKE record one action over
// every table entry given. Passwords are never traced.

// A value a restriction compares a column with, as the engine evaluated it:
// TYPE_CHAR and TYPE_BINARY bytes, TYPE_NUMERIC a decimal text (the
// session's decimal separator), TYPE_INTEGER and TYPE_DOUBLE a number,
// TYPE_DATE a date. The bytes are copied by whoever takes the value.
struct IsamValue {
  values::ValueType type;
  bool isNull;
  double number;
  values::Date date;
  const char* text;
  int32_t length;
};
// One restriction "column op value" (op 1 =, 2 <>, 3 <=, 4 <, 5 >=, 6 >).
struct IsamRestriction {
  int16_t column;
  int32_t op;
  IsamValue value;
};

Status ISAMRewind(IsamTable* table);
Status ISAMSort(IsamTable* table, int32_t count, const int16_t* columns, const bool* descending);
// Restricts the next scan to records that meet every restriction (at most
// 32; the values are copied), seeking on the current index where they cover
// its leading segments. Traced as "ISAMRestrict".
Status ISAMRestrictValues(IsamTable* table, int32_t count, const IsamRestriction* restrictions);
// The restrictions of the scan under way that every record it delivers
// meets as SQL compares it (a NULL reading included): bit i for
// restriction i of the last ISAMRestrictValues. Known once the scan has
// started (after its first ISAMNextRecord); 0 before, and for restrictions
// the scan only tests on some records or compares otherwise than SQL does
// (text keys). Not traced.
Status ISAMHeldRestrictions(IsamTable* table, uint32_t* held);
Status ISAMNextRecord(IsamTable* table);
Status ISAMGetBookmark(IsamTable* table, uint32_t* bookmark);
Status ISAMPosition(IsamTable* table, uint32_t bookmark);
Status ISAMGetData(IsamTable* table, int32_t column, int64_t offset, int16_t cType, void* buffer,
                   int64_t bufferLength, int64_t* length);
// The field of `column` in its own form, read as ISAMGetData reads it (a
// number as SQL_C_CHAR shows it, a date as SQL_C_DATE), without text in
// between and without the OEM translation; a text or binary view points
// into the table's work buffer until its next read. ISAM_NOTSUPPORTED where
// only ISAMGetData reads the field as it should (while tracing, a number the
// engine's text form refuses): the caller reads it that way.
Status ISAMGetValue(IsamTable* table, int32_t column, values::FieldValue* out);
Status ISAMPutData(IsamTable* table, int32_t column, int16_t cType, const void* value,
                   int64_t length);
Status ISAMInsertRecord(IsamTable* table);
Status ISAMUpdateRecord(IsamTable* table);
Status ISAMDeleteRecord(IsamTable* table);
Status ISAMCreateIndex(IsamTable* table, const char* indexName, bool unique, int32_t count,
                       const int16_t* columns, const bool* descending);
Status ISAMDeleteIndex(IsamSession* session, const char* tableName, const char* indexName);
// CREATE INDEX, DROP INDEX and SP_REINDEX. The index is named "INDEXn" (any
// case, n 1-15); a non-unique index gets the record number as its last
// segment. Each asks the security manager first (10037; a reindex without
// one 10038) and is refused on a read-only connection (10021). The engine
// makes the change under the table's lock and journal: a failure leaves the
// index files as they were. ISAMReindex rebuilds index `index` (0: every
// index) of the table, or of every table of the file list that opens when
// tableName is nullptr (the first error is the result); its progress goes
// to the trace.
Status ISAMReindex(IsamSession* session, const char* tableName /* or nullptr */, int32_t index);
// Stops the rebuild ISAMReindex runs, from any thread (SQLCancel): the
// table being rebuilt keeps its old indexes and ISAMReindex answers 4121.
// The flag is process-wide and cleared when the next ISAMReindex starts.
void ISAMCancelReindex();
// The users the security file allows `right` ("SELECT", "INSERT",
// "UPDATE", "DELETE") on `table` and `column` (null: the whole table), with
// whether each may grant rights: the privilege listings of the catalog.
Status ISAMGrantees(IsamSession* session, const char* right, const char* table, const char* column,
                    std::vector<CPermissionMgr::SGrantee>* out);
Status ISAMAddUser(IsamSession* session, const char* user, const char* password);
Status ISAMAlterUser(IsamSession* session, const char* user, const char* password);
Status ISAMDropUser(IsamSession* session, const char* user);
Status ISAMGrant(IsamSession* session, int32_t commandCount, const char* const* commands,
                 int32_t tableCount, const STable* tables, int32_t userCount,
                 const char* const* users);
Status ISAMRevoke(IsamSession* session, int32_t commandCount, const char* const* commands,
                  int32_t tableCount, const STable* tables, int32_t userCount,
                  const char* const* users);

// ---- Tables made and dropped ----------------------------------------------

// CREATE TABLE: ISAMCreateTable starts the definition of a new table (the
// right "CREATE TABLE" and a name that can be a DataFlex logical and root
// name are checked here); ISAMAddColumn adds a column of the type table's
// entry typeIndex with its size parameters as written (0 when absent) and
// maps it to the DataFlex field that holds every value of the type, or
// refuses it (10051, naming the column and the limit); ISAMColumnRules
// checks a column's NULL / NOT NULL and DEFAULT; ISAMAddKey adds a PRIMARY
// KEY or UNIQUE constraint, which becomes an index; ISAMCloseTable writes
// the table (the files and its file-list entry, under the file list's lock
// and journal: all or nothing). 10052 when the name is taken. An unfinished
// definition is forgotten by ISAMCloseTable after any failure.
Status ISAMCreateTable(IsamSession* session, const char* name, IsamTable** table);
Status ISAMAddColumn(IsamTable* table, const char* name, int16_t typeIndex, int32_t param1,
                     int16_t param2);
// nullability: 0 not said, 1 NULL, 2 NOT NULL. defaultText: the DEFAULT
// literal's text (nullptr: none; defaultIsNull for DEFAULT NULL;
// defaultIsText for a quoted literal).
Status ISAMColumnRules(IsamTable* table, const char* column, int32_t nullability,
                       const char* defaultText, bool defaultIsNull, bool defaultIsText);
Status ISAMAddKey(IsamTable* table, bool primary, int32_t count, const char* const* columns);
// DROP TABLE: the table's entry and files go, under the same lock and
// journal; 10053 when there is no such table, 10054 (nothing changed)
// while this or another connection or process has it open or locked.
Status ISAMDeleteTable(IsamSession* session, const char* name);
Status ISAMForeignKey(IsamSession* session, const char* primaryTable, const char* foreignTable,
                      void* out);  // 10001

// ---- Transactions ---------------------------------------------------------

// The change of one row runs between ISAMBeginChange and ISAMEndChange: the
// engine locks and journals what the change touches and keeps it, or puts
// it back, at the end. With manualCommit the first change also opens the
// connection's transaction, which every later row joins until ISAMCommitTxn
// keeps or ISAMRollbackTxn undoes all of it. While one session of an engine
// instance holds its transaction open, changes of the others on that
// instance are refused (4143). ISAMReread reads the current records of the
// open files again, so that a row found by a scan is tested as it now is.
Status ISAMBeginChange(IsamSession* session, bool manualCommit);
Status ISAMEndChange(IsamSession* session);
// A statement's changes are all kept or all undone: ISAMBeginStatement opens
// the statement's own transaction of the engine (in manual-commit mode a
// mark in the connection's, which it opens when needed) and
// ISAMEndStatement ends it, keeping (commit, or nothing to do in manual
// mode) or undoing every row of the statement (abort, or back to the mark:
// the connection's transaction stays open with its earlier statements).
// Every table the statement changed stays locked until then. A statement
// that makes `oneChange` (a single ISAMBeginChange .. ISAMEndChange, which
// either changes nothing when it fails or loses the whole transaction) needs
// no mark in manual-commit mode: its change is whole by itself, and the
// engine does not journal again what the transaction journalled before.
Status ISAMBeginStatement(IsamSession* session, bool manualCommit, bool oneChange = false);
Status ISAMEndStatement(IsamSession* session, bool keep);
Status ISAMReread(IsamSession* session);
// While held, no other process changes the table: the reads of one
// statement see each transaction of another connection whole or not at all.
// Waits up to the lock timeout (then 4106). Holds nest; a change of this
// session to a held table must wait until the hold is released. A library
// without the entry point holds nothing.
Status ISAMHoldReads(IsamTable* table, bool hold);
bool ISAMTransactionOpen(const IsamSession* session);

Status ISAMSetTxnIsolation(IsamSession* session, uint32_t level);
Status ISAMCommitTxn(IsamSession* session);
Status ISAMRollbackTxn(IsamSession* session);

// ---- Information ----------------------------------------------------------

const char* ISAMName(IsamSession* session);             // "DataFlex [Zt]"
const char* ISAMVersion(IsamSession* session);          // catalogue text 16000
const char* ISAMDriver(IsamSession* session);           // the driver's file name
const char* ISAMUser(IsamSession* session);             // ""
const char* ISAMDatabase(IsamSession* session);         // the database path
int32_t ISAMMaxTableNameLength(IsamSession* session);   // 63
int32_t ISAMMaxColumnNameLength(IsamSession* session);  // 63
int32_t ISAMCaseSensitive(IsamSession* session);        // 0

// ---- Process-wide state ---------------------------------------------------

// The driver key "UseODBCCompatibility" (default Y), read once per process:
// by the first session open, or by the first caller before it. The driver
// information functions ask here. ("ShowINFOTrace", read at every open, is
// kept by the trace: trace::InfoOn.)
bool OdbcCompatibility();
int32_t OpenSessionCount();

// LIKE matching for name patterns: '%' any run, '_' any one character,
// compared without regard to case (ASCII).
bool LikeMatch(const char* text, int32_t textLength, const char* pattern, int32_t patternLength);

}  // namespace storage
