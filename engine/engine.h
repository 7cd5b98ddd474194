// The execution engine's face: the expression layer (decimal arithmetic on
// decimal strings, text comparison and LIKE, date arithmetic, the scalar
// functions, the evaluation of checked expression trees in place), running
// queries row by row, and running the statements that change data. The
// engine's other headers are its own. The expression layer is the library
// df_engine; running queries and changes, which reach the storage layer, is
// df_execute.
//
// The expression layer allocates nothing per row. Values live in the nodes of a ParseTree and in
// the pool buffers that typing reserved for them; scratch space is on the stack. The one
// exception is made once per run: the sorted copy of an IN predicate's value list.
// Every operation returns 0 or a message id; ERR_DATATRUNCATED (11002) is a
// warning that callers treat as success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "resources/messages.h"
#include "resources/status.h"
#include "sql/sql.h"
#include "values/values.h"

namespace storage {
struct IsamSession;
}  // namespace storage

namespace engine {

using resources::MessageId;
using resources::Status;

// ---------------------------------------------------------------------------
// Decimal strings
//
// A NUMERIC value is text: an optional "-", integer digits, optionally the
// connection's decimal separator (values::DecimalSeparator()) and fraction
// digits. The empty text is zero; zero is never written with a "-".

// Brings `source` (its first sourceLength bytes) to `precision` and `scale`
// in `dest` (destSize bytes, terminator included; dest may be source):
// leading spaces and zeros dropped (a "0" directly before the separator is
// kept), fraction cut (never rounded) or padded to exactly `scale` digits, no
// separator for scale 0. Returns 0; ERR_DATATRUNCATED when fraction digits
// were dropped or did not fit, or no byte was left for the terminator (the
// text is then unterminated); ERR_OUTOFRANGE when the integer digits exceed
// precision - scale or do not fit; ERR_ASSIGNMENTERROR when the source is no
// decimal text (dest untouched).
MessageId FormatDecimal(const char* source, size_t sourceLength, char* dest, size_t destSize,
                        int precision, int scale);

// Exact arithmetic: a op b (OP_PLUS, OP_MINUS, OP_TIMES, OP_DIVIDEDBY; OP_NEG
// negates a and ignores b), written by FormatDecimal to precision and scale.
// Division truncates toward zero after `scale` fraction digits. Returns as
// FormatDecimal, or ERR_ZERODIVIDE, ERR_INTERNAL for another operator, and
// ERR_OUTOFRANGE for operands or results beyond kMaxDecimalDigits digits.
inline constexpr int kMaxDecimalDigits = 160;
MessageId DecimalArithmetic(sql::Operator op, std::string_view a, std::string_view b, char* dest,
                            size_t destSize, int precision, int scale);
// The sign of a - b (negative, 0, positive); trailing fraction zeros and
// leading zeros never matter. Malformed texts compare by their digits read so
// far and never fault.
int DecimalCompare(std::string_view a, std::string_view b);
// acc := acc + value at precision and scale, in place (a running SUM).
MessageId DecimalAccumulate(char* acc, size_t accSize, std::string_view value, int precision,
                            int scale);
// True when the text holds no digit other than "0".
bool DecimalIsZero(std::string_view text);
// The whole part of a double as a decimal string ("" for 0), exact.
// ERR_OUTOFRANGE for a value that is not finite or does not fit.
MessageId DoubleToDecimal(double value, char* dest, size_t destSize);
// The decimal text as a double within ±1.7E308 (the text conversion's error).
MessageId DecimalToDouble(std::string_view text, double* out);

// ---------------------------------------------------------------------------
// Text

// How CompareText orders characters. With `weights` (256 bytes, one per
// code): the database's collating order, each byte by its weight, the
// order of the table's index keys; that is the order of every text
// comparison, sort, grouping and LIKE of a statement on a session. Without:
// mode 0 a fixed linguistic order of the ANSI code page (symbols before
// digits before letters, accents and then case as later levels, byte order
// last, so only identical texts are equal), a negative mode unsigned bytes.
struct Collation {
  int32_t mode = 0;
  const unsigned char* weights = nullptr;
};

// The sign of a - b. Trailing spaces never matter: the longer text's extra
// characters are compared with spaces.
int CompareText(const Collation& collation, const char* a, size_t aLength, const char* b,
                size_t bLength);

// LIKE: "%" any run, "_" one character, `escape` (0 none, 1 backslash, else
// that byte) makes the next pattern character literal. Trailing spaces of
// text and pattern are ignored. Without exactCase letters match after
// upper-casing (ANSI code page). A length of values::kNts measures a
// NUL-terminated text, -1 is empty, other negative lengths never match. Time
// is bounded by text length x pattern length.
bool LikeMatch(char escape, const char* text, ptrdiff_t textLength, const char* pattern,
               ptrdiff_t patternLength, bool exactCase);
// LIKE under a collation: a character matches one of the same weight (so
// with a collating order that gives every code its own weight, only
// itself, as "=" compares), and a pattern without wildcards matches
// exactly the texts "=" finds equal to it.
bool LikeMatch(const Collation& collation, char escape, const char* text, ptrdiff_t textLength,
               const char* pattern, ptrdiff_t patternLength);

// Single-byte case mapping of the ANSI code page (Windows-1252).
unsigned char UpperByte(unsigned char c);
unsigned char LowerByte(unsigned char c);

// ---------------------------------------------------------------------------
// Dates and times
//
// The calendar is the proleptic Gregorian one over years 1 to 9999, without
// time zones: a day has 86,400 seconds.

// date + days. Out-of-range months and days carry into the next fields
// first; a result outside 0001-01-01 .. 9999-12-31 is the all-zero date.
values::Date AddDays(const values::Date& date, int32_t days);
// Whole days from d2 to d1 (d1 - d2).
double DaysBetween(const values::Date& d1, const values::Date& d2);
// Days since 1970-01-01 of a (normalised) civil date, and back.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);
// Today's local date and time.
values::Timestamp LocalNow();

// ---------------------------------------------------------------------------
// Scalar functions

// Longest text or binary result of a function.
inline constexpr size_t kMaxScalarText = 65536;

// One evaluated argument. CHAR and NUMERIC values are texts (not necessarily
// terminated), BINARY values bytes; the others live in `value`.
struct Datum {
  values::ValueType type = values::TYPE_UNKNOWN;
  int16_t sqlType = 0;
  uint32_t precision = 0;
  int16_t scale = -1;
  bool isNull = true;
  sql::Value value;
  const char* text = "";
  size_t length = 0;
};

// What a function knows of its session.
struct SessionInfo {
  const char* user = "";
  const char* database = "";
};

// Where a function writes its result: the description typing gave it
// (value type, SQL type, precision, scale), the value cell and null flag, and
// the pool buffer for a CHAR or NUMERIC text (terminated) or BINARY value (a
// 32-bit count, then the bytes). The result never passes `capacity`.
struct ScalarResult {
  values::ValueType type = values::TYPE_UNKNOWN;
  int16_t sqlType = 0;
  uint32_t precision = 0;
  int16_t scale = -1;
  uint32_t* isNull = nullptr;
  sql::Value* value = nullptr;
  char* buffer = nullptr;
  size_t capacity = 0;
};

// Computes row `row` of the function table (sql::FunctionTable(), the row a
// SCALAR node resolved to) over `args` (count of them, as many as the row
// takes). interval and field are the resolved interval code (INTERVAL_*)
// and EXTRACT letter. NULL arguments give NULL (IFNULL excepted). Errors:
// ERR_* codes and 11059 / 11053 / 11055 / 11003 as the functions define; the
// function's name (the row's name) is the message argument.
MessageId ComputeScalar(int row, uint16_t interval, uint8_t field, const Datum* args, int count,
                        const SessionInfo& session, const ScalarResult& result);

// The RAND seed shared by the process.
void SetRandomSeed(int32_t seed);

// ---------------------------------------------------------------------------
// Evaluation

// Reads one column of a table's current record the way ISAMGetData does:
// table, column number, a C type (SQL_C_CHAR, SQL_C_DOUBLE, SQL_C_DATE,
// SQL_C_TIME, SQL_C_TIMESTAMP, SQL_C_BINARY), the buffer and its size, and
// the returned length or SQL_NULL_DATA. Returns 0, ERR_DATATRUNCATED or the
// storage layer's failure (whose line is the catalogue's).
using ColumnReader = MessageId (*)(void* context, void* table, int32_t column, int16_t cType,
                                   void* buffer, int64_t size, int64_t* indicator);

// Reads a NUMERIC column of the same reader as a decimal with the column's
// scale, straight from the record: 0, ERR_NOTSUPPORTED where only the
// ColumnReader's text gives the value as it should be, or a failure.
using NumberReader = MessageId (*)(void* context, void* table, int32_t column,
                                   values::Decimal* out);

// Runs a sub-query for a comparison: execute its SELECT node anew, then
// fetch its rows one at a time (ERR_NODATAFOUND at the end).
struct SubqueryRunner {
  MessageId (*execute)(void* context, sql::NodeIndex select) = nullptr;
  MessageId (*fetch)(void* context, sql::NodeIndex select) = nullptr;
  void* context = nullptr;
};

// The statement an expression is evaluated for.
// What stops a running statement before its end, checked at each row read
// and each sort run: a request from another thread (SQLCancel), or a
// deadline (the query timeout). Plain data, so that a handle record can
// hold it.
struct StopRequest {
  int cancelled;       // nonzero once asked; read and written atomically
  int64_t deadlineMs;  // on the monotonic clock; 0 none
};

// 0 to go on, ERR_CANCELLED or ERR_QUERYTIMEOUT. Accepts null.
MessageId StopReason(const StopRequest* stop);
// The monotonic clock in milliseconds, the clock of deadlineMs.
int64_t MonotonicMs();

// The sorted value lists of IN predicates, made on first use (evaluate.cc).
struct InLists;
// The state of the run an expression is evaluated in (engine/state.h):
// the open tables, null rows and materialised results.
struct RunState;

struct EvalContext {
  sql::ParseTree* tree = nullptr;
  // Where columns are read from and sorted records are found; without it
  // columns are read from the tables analysis bound their TABLE nodes to,
  // never on a null row, and no sorted record can be read.
  RunState* state = nullptr;
  ColumnReader readColumn = nullptr;
  // Optional: a NUMERIC column read as a decimal (numbers are read as text
  // through readColumn without it).
  NumberReader readNumber = nullptr;
  void* readContext = nullptr;
  SubqueryRunner subqueries;
  SessionInfo session;
  Collation collation;
  bool transactionWork = false;  // set by a successful column read
  // When given, the statement stops at its next row or sort run once it is
  // cancelled or its deadline has passed.
  const StopRequest* stop = nullptr;
  // The last failure that has texts (the "%s" argument of a scalar
  // function's failure, a storage failure's line), kept until the statement
  // reports it; its id tells whether it is the failure being reported.
  Status failure;
  // The lists of "x IN (values)" sorted once for the statement's run: their
  // values are literals and parameters, which do not change while it runs.
  std::shared_ptr<InLists> inLists;
};

// Evaluates `node` for the current row: on 0 (or ERR_DATATRUNCATED) the
// node's isNull and value (and its pool buffer) hold the result.
MessageId EvaluateExpression(EvalContext& context, sql::NodeIndex node);

// The status of the failure `id` a statement ends with: the context's
// recorded failure with its texts when it is that one, else the bare id.
inline Status FailureStatus(EvalContext& context, MessageId id) {
  if (id != 0 && context.failure.id() == id) return context.failure;
  return id;
}

// A predicate holds when it evaluated to TRUE (not null, exactly 1.0).
inline bool IsTrue(const sql::ParseNode& node) {
  return node.isNull == 0 && node.value.number == 1.0;
}

// The text or bytes of an evaluated CHAR, NUMERIC or BINARY node, and a
// Datum of any evaluated node.
std::string_view NodeText(const EvalContext& context, sql::NodeIndex node);
Datum NodeDatum(const EvalContext& context, sql::NodeIndex node);

// Whether the COLUMN node `node` reads its table's current record (through
// the context's ColumnReader), not a sort, group or DISTINCT result.
bool ReadsStoredRecord(const EvalContext& context, sql::NodeIndex node);
// The most bytes of text a COLUMN node of that precision holds.
size_t ColumnTextRoom(uint32_t precision);

// Compares two evaluated, non-null nodes into `result` (1.0 / 0.0): OP_EQ ..
// OP_GT, OP_LIKE, OP_NOTLIKE.
MessageId CompareValues(EvalContext& context, sql::ParseNode& result, sql::NodeIndex left,
                        sql::Operator op, sql::NodeIndex right);

// The values of the IN predicate `comparison` ("x IN (values)") sorted in the
// order the evaluator compares x with them, equal ones and NULLs left out:
// 0 with *items set, or with *items nullptr when the values cannot be put in
// one such order (of different kinds); an evaluation failure of a value.
// Made once per context and kept in it.
MessageId SortedInList(EvalContext& context, sql::NodeIndex comparison,
                       const std::vector<sql::NodeIndex>** items);

// Reads one field of the current record of a SELECT's sort, group or
// DISTINCT result (1-based offset) into `node`.
MessageId ReadSortedValue(EvalContext& context, sql::NodeIndex select, sql::NodeIndex node,
                          int32_t offset, int32_t length);

// ---------------------------------------------------------------------------
// Running queries
//
// A query over its table, row by row, with the
// WHERE clause tested by the evaluator on every record, and the values of
// its result columns for the current row.
//
// A query is started on a tree that analysis has checked and planning has
// planned (its tables open, bound to the TABLE nodes). The execution follows
// the plan and keeps its own state (open tables' positions and null rows,
// materialised results); it keeps no copy of a value: the result columns'
// values live in the tree's nodes, valid until the next row.

// What keeps a checked statement from running in this version ("ORDER BY",
// "GROUP BY", "a join" ...), or nullptr when it can run.
const char* UnsupportedFeature(const sql::ParseTree& tree);

// The query node of the tree's statement, or kNoNode for another statement.
sql::NodeIndex QueryOf(const sql::ParseTree& tree);

// The result columns of a checked query, in order: the VALUES items of the
// select list (their `expr` nodes carry the column's type).
int32_t ResultColumnCount(const sql::ParseTree& tree);
sql::NodeIndex ResultColumn(const sql::ParseTree& tree, int32_t column /* from 1 */);
// The name a result column is described with: its alias, else the column's
// own name for a plain column, else "" (an expression).
const char* ResultColumnName(const sql::ParseTree& tree, int32_t column);
// The table a plain column comes from ("" for an expression).
const char* ResultColumnTable(const sql::ParseTree& tree, int32_t column);

// A running query.
struct Execution;

// Starts the query of `tree` on `session`, positioned before its first row.
// On failure no execution is returned; the status carries the failure's
// texts.
Status StartQuery(sql::ParseTree& tree, storage::IsamSession* session, Execution** execution);

// How a query is read.
struct QueryOptions {
  // The cursor may move in every direction (any cursor type but
  // forward-only): the result is then always materialised.
  bool scrollable = false;
  // The session compares names with regard to case.
  bool caseSensitive = false;
  // The most rows delivered (SQL_ATTR_MAX_ROWS); 0 no limit.
  uint64_t maxRows = 0;
  // When given, what stops the query while it runs (it must outlive it).
  const StopRequest* stop = nullptr;
  // The cursor may change its rows (SQLSetPos, SQLBulkOperations): each row
  // of a one-table result is remembered as it was read (see "Changes through
  // a cursor" below).
  bool keepRowImages = false;
};
// The same with options. Sorting, grouping, DISTINCT and keysets are done
// here, before the first row.
Status StartQuery(sql::ParseTree& tree, storage::IsamSession* session, const QueryOptions& options,
                  Execution** execution);

// Moves to the next row: 0 with the row current, ERR_NODATAFOUND at the end,
// or a failure with its texts.
Status NextRow(Execution* execution);
// Moves by an ODBC fetch orientation (1 NEXT, 2 FIRST, 3 LAST, 4 PRIOR,
// 5 ABSOLUTE, 6 RELATIVE, 8 BOOKMARK with the 1-based row number as
// offset). A streaming (forward-only, unmaterialised) result knows only
// NEXT and RELATIVE 0, and answers 11019 to the others; a materialised one
// every orientation, with 11071 for an unknown one and 11072 for a bookmark
// outside the rows.
Status ScrollRow(Execution* execution, int16_t orientation, int64_t offset);
// The number of rows of a materialised result, -1 for a streaming one.
int64_t ResultRowCount(const Execution* execution);
// Where a materialised result stands: the row from 0, -2 before the first
// row, -1 after the last (also for a streaming result: -2).
int64_t ResultRowPosition(const Execution* execution);

// Evaluates result column `column` (from 1) for the current row; its value
// is then in the node ResultColumn gives (NodeDatum reads it).
Status EvaluateResultColumn(Execution* execution, int32_t column);
// The value of result column `column` for the current row in its own form,
// straight from the record, with its SQL type: for a plain NUMERIC, CHAR or
// DATE column, or an INTEGER one of a field without decimals (a decimal of
// scale 0), of a table read through the storage layer (not a sort, group
// or DISTINCT result), the value EvaluateResultColumn would give. 0 with
// *out set; ERR_NOTSUPPORTED when the column is to be evaluated instead; or
// a storage failure.
Status ReadResultValue(Execution* execution, int32_t column, values::FieldValue* out,
                       int16_t* sqlType);
// The node ResultColumn gives, kept by the running query (kNoNode beyond
// its columns).
sql::NodeIndex ResultColumnNode(const Execution* execution, int32_t column);
int32_t ResultColumnCount(const Execution* execution);
const EvalContext& ExecutionContext(const Execution* execution);

// Ends the query; accepts null.
void EndQuery(Execution* execution);

// ---------------------------------------------------------------------------
// Running changes
//
// The statements that change data, schema, users and rights on a checked
// tree: INSERT (VALUES or a query), searched UPDATE and DELETE,
// CREATE / DROP TABLE and INDEX, REINDEX, SP_ADDUSER / SP_ALTERUSER /
// SP_DROPUSER, GRANT and REVOKE.
//
// Rows to change are found first (their record numbers collected by a scan
// of the table with the WHERE clause), then each is found again, read again
// under the table's lock, tested again and written. So a row is changed at
// most once, even when the change moves it within the index a scan follows,
// and a row that another program changed so that it no longer qualifies is
// left alone. With a sub-query in the statement every row is tested and its
// new values computed before the first is written, over the table as it was.
// An INSERT, UPDATE or DELETE is all or nothing: it runs as one transaction
// of the record engine (in manual-commit mode from a mark in the
// connection's), every table it changes locked to its end; when it fails,
// every row it changed is undone. Unique keys are checked row by row, so an
// UPDATE that moves keys onto keys the same statement moves away later (SET
// ID = ID + 1) fails on the first collision, and changes nothing.

// True when the tree's statement is one ExecuteChange runs.
bool IsChangeStatement(const sql::ParseTree& tree);

// Statements that change the schema: they may not run inside a transaction
// that has done work (the caller enforces it).
bool IsSchemaStatement(const sql::ParseTree& tree);

// What keeps a change statement from running in this version (a sub-query
// in its WHERE clause, a join in the query of an INSERT ...), or nullptr.
const char* UnsupportedChange(const sql::ParseTree& tree);

struct ChangeRun {
  storage::IsamSession* session = nullptr;
  // The connection is in manual-commit mode: the changes join the
  // connection's open transaction.
  bool manualCommit = false;
  // Out: rows changed, the statement's diagnostic function code, and the
  // marks that work was started / something was changed.
  int64_t rowsAffected = 0;
  int32_t dynamicFunctionCode = 0;
  bool workStarted = false;
  bool workDone = false;
};

// An INSERT .. VALUES run once for each of `sets` sets of parameter values,
// set up once (its table opened and its rights checked, its columns and
// values mapped): Load(set) puts the set's values into the tree's
// parameters (false: the set is not run) and Done hears how the set ended:
// 0, a warning (ERR_DATATRUNCATED, ERR_FRACTIONTRUNCATED) or its failure,
// and the rows it added. Each set is whole by itself, as a statement of its
// own: in auto-commit mode it commits on its own, in manual-commit mode it
// joins the connection's transaction. run.rowsAffected is the sum. Returns
// a failure of the set-up, before any set ran.
struct InsertSets {
  virtual bool Load(size_t set) = 0;
  virtual void Done(size_t set, const Status& status, int64_t rows) = 0;

 protected:
  ~InsertSets() = default;
};
bool IsInsertValues(const sql::ParseTree& tree);
Status ExecuteInsertSets(sql::ParseTree& tree, ChangeRun& run, size_t sets, InsertSets& source);

// Runs the statement. Returns 0, ERR_DATATRUNCATED (a value was cut to fit:
// the statement completed), or the failure with its texts.
Status ExecuteChange(sql::ParseTree& tree, ChangeRun& run);

// ---------------------------------------------------------------------------
// Changes through a cursor
//
// A materialised one-table result can change the rows it delivered, and add
// rows, through its cursor. Its rows are record numbers (the keyset); with
// QueryOptions::keepRowImages every read of a row remembers the row's
// record as read (a row read long ago may be forgotten, and must then be
// read again before it is changed). A positioned update or
// delete reads the record again under the change's lock and goes on only
// when it is still the record the application saw: a row another program
// changed or deleted since is refused with ERR_CURSORPOSITION (11074) and
// left as that program wrote it. Each change is a statement of its own, all
// or nothing, inside the connection's transaction in manual-commit mode, and
// asks the user's UPDATE, DELETE or INSERT right on the table as the
// searched statements do (11090).

// Whether the running query's rows can be positioned on (0), and changed
// when `change`: 11003 for a grouped, aggregated or DISTINCT result or one
// read as it streams, 11010 for a change through a join.
MessageId PositionedLimitation(const Execution* execution, bool change);

// The result column `column` (from 1) as a target of a positioned value:
// its COLUMN node, or kNoNode with 11076 for an expression (11008 beyond the
// columns).
MessageId PositionedTarget(const Execution* execution, int32_t column, sql::NodeIndex* node);

struct PositionedChange {
  enum class Kind : uint8_t { kUpdate, kDelete, kAdd };
  Kind kind = Kind::kUpdate;
  // Update and delete: the row of the result (from 1).
  int64_t row = 0;
  // Update and add: new values of result columns, in the form of their
  // COLUMN nodes (CHAR, NUMERIC text, BINARY bytes, numbers, dates).
  struct Value {
    int32_t column = 0;
    Datum value;
  };
  const Value* values = nullptr;
  size_t valueCount = 0;
  // Out: an added row's place in the result (its bookmark), appended to the
  // rows; 0 when the result has no keyset of its own.
  int64_t addedRow = 0;
};

// Applies the change. Returns 0, ERR_DATATRUNCATED (a value was cut and
// written), ISAM_EOF for a row deleted since it was read,
// ERR_CURSORPOSITION for one changed since, 11090 without the right, the
// storage layer's refusal on a read-only table, or another failure with its
// texts; on
// failure nothing of the change is kept. ChangeRun as for ExecuteChange.
Status ApplyPositionedChange(Execution* execution, PositionedChange& change, ChangeRun& run);

}  // namespace engine
