// Row production: the rows of a query's FROM list, made by a nested loop
// over its tables through the storage layer's navigation, with left outer
// joins giving their null rows, and the WHERE clause tested on every row.
//
// There is no row buffer. A row is the set of current records of the
// tables (and the nullRow marks of their TableUse in the run state);
// expressions read the column values from those records when they are
// evaluated. The first row of a scan is delivered as soon as the storage
// layer has found it.
//
// Each scan is started with restrictions taken from the conditions of its
// query (RestrictionsFor), evaluated against the records the tables before
// it stand on, so that an inner table is repositioned by index for every
// row of the outer ones. The storage layer may deliver more records than
// qualify, never fewer; the conditions are tested again on every row.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/state.h"
#include "storage/storage.h"

namespace engine {

// ---------------------------------------------------------------------------
// Restrictions of a scan

// Most restrictions a scan is started with (the storage layer uses no more).
inline constexpr int kMaxScanRestrictions = 32;

struct ScanRestrictions {
  int32_t count = 0;
  storage::IsamRestriction items[kMaxScanRestrictions] = {};
  // An IN list sought value by value: items[seekSlot] takes each of
  // seekValues in turn, and the records sought with value i count only when
  // their column (node seekColumn) equals seekItems[i], so that none comes
  // twice. The values are sorted and distinct, NULLs left out.
  int32_t seekSlot = -1;
  sql::NodeIndex seekColumn = sql::kNoNode;
  std::vector<storage::IsamRestriction> seekValues;
  std::vector<sql::NodeIndex> seekItems;
  // Per item, the bound (of TableUse::bounds) it comes from, and whether
  // the evaluator compares the column with the value as the storage layer
  // does (a number the column's form holds exactly, a date): only then can
  // the item, when the storage layer holds it, stand for its term.
  int16_t bound[kMaxScanRestrictions] = {};
  bool exact[kMaxScanRestrictions] = {};
};

// The restrictions to start the scan `use` of the query `plan` (a SELECT,
// UPDATE or DELETE) with, now that the tables before it in the join, and
// the tables of every enclosing query, stand on their current rows. The
// candidates are the scan's bounds (its plan's, or an OR branch's). A
// candidate is sent only when sending it cannot lose a row: its value can
// be had before the table is read (literals, parameters, columns of tables
// already read, arithmetic on them), its column's order in the index is the
// order the evaluator compares in (numbers and dates in any comparison,
// text only in equality), and its value is exact in the column's form. One
// IN list of literals and parameters is sought value by value (seekValues),
// which the scan steps through. Values point
// into the tree's value buffers until the next evaluation.
// Returns 0; a value that cannot be evaluated is left out, for the WHERE
// test to report.
MessageId RestrictionsFor(EvalContext& context, const sql::QueryPlan& plan, const TableUse& use,
                          ScanRestrictions* out);

// ---------------------------------------------------------------------------
// Column values

// The ColumnReader of statements that read through the storage layer.
// Column values reach the evaluator as the table stores them: text stays in
// the table's code page, so that the connection's converters translate it
// once, on its way to the application. `context` is the statement's
// Execution, or nullptr where no other table of the statement shares the
// file; a table whose file buffer another table has moved since finds its
// record again first.
MessageId ReadStoredColumn(void* context, void* table, int32_t column, int16_t cType, void* buffer,
                           int64_t size, int64_t* indicator);
// The same reader's NUMERIC column as a decimal, with the column's scale,
// straight from the record: 0, ERR_NOTSUPPORTED where only the text read
// gives the value as it should be, or a storage failure.
MessageId ReadStoredNumber(void* context, void* table, int32_t column, values::Decimal* out);

// ---------------------------------------------------------------------------
// Row sources

// The run state of one element of the query's join (sql::JoinStep).
struct JoinState {
  bool needOuter = true;  // kNest: the first element must move on
  bool matched = false;   // kJoin: a row satisfied the condition since the restart
  bool nulled = false;    // kJoin: its null row was given
};

struct Execution;

// The rows of one query (a SELECT, or the table of an UPDATE or DELETE),
// as its plan makes them.
struct QueryRows {
  Execution* owner = nullptr;
  sql::NodeIndex query = sql::kNoNode;
  const sql::QueryPlan* plan = nullptr;
  sql::NodeIndex where = sql::kNoNode;
  uint32_t top = 0;              // 0: every row
  uint32_t offset = 0;           // rows passed over before the first delivered
  bool noRows = false;           // LIMIT 0
  bool skipped = false;          // the offset's rows were passed over since the restart
  std::vector<int32_t> tables;   // the TableUse of each of the plan's scans
  std::vector<JoinState> steps;  // per JoinStep of the plan
  uint32_t delivered = 0;
  bool ended = false;
  bool materialised = false;  // its rows are in its result file
};

// The running state of one statement: the tables it reads and the results
// it made (RunState), its queries' row sources and the evaluation context
// their conditions and values are evaluated in.
struct Execution : RunState {
  sql::ParseTree* tree = nullptr;
  storage::IsamSession* session = nullptr;
  EvalContext context;
  std::vector<QueryRows> queries;
  // Per file number, the table whose record the file's buffer holds (a
  // TableUse index), for the files that more than one table reads.
  std::vector<std::pair<int32_t, int32_t>> holders;
  bool sharedFiles = false;
  // The statement's query and how it is read.
  sql::NodeIndex select = sql::kNoNode;
  QueryOptions options;
  bool materialised = false;
  // The expression of each result column, in order: found once, not by
  // walking the select list for every value of every row.
  std::vector<sql::NodeIndex> columns;
  // With options.keepRowImages: the rows of the result as they were read
  // (result row from 1, and the record's values), and a buffer for reading
  // a record.
  std::unordered_map<int64_t, std::string> images;
  std::string imageScratch;
  // Per TableUse: the restrictions its scan was started with, and the value
  // of an IN list being sought (ScanRestrictions::seekValues).
  std::vector<ScanRestrictions> restrictions;
  std::vector<size_t> seekAt;
  // A chain of queries joined by UNION: every row of the whole made before
  // the first is fetched, one value per result column, and the row
  // delivered (-2 before the first, -1 after the last).
  struct UnionValue {
    bool isNull = true;
    sql::Value value;
    std::string text;  // CHAR and NUMERIC text, BINARY bytes
  };
  bool unionRows = false;
  std::vector<std::vector<UnionValue>> rows;
  int64_t unionRow = -2;
};

// The record `table` stands on, every column as stored, in one string that
// equals another record's only when every value does.
MessageId RecordImage(storage::IsamTable* table, std::string* image, std::string* scratch);
// Remembers the current row of a materialised one-table result (with
// options.keepRowImages) as it has just been read.
MessageId KeepRowImage(Execution* execution);
// The remembered image of result row `row`, or null.
const std::string* RowImage(const Execution* execution, int64_t row);

// Makes the execution state of a planned tree: a row source for every
// query of its plan, the column reader and the sub-query runner of its
// evaluation context. Nothing is read yet, and nothing of the tree is
// changed. ERR_MEMALLOCFAIL, or ERR_INTERNAL for a tree whose tables are not
// open.
MessageId NewExecution(sql::ParseTree& tree, storage::IsamSession* session, Execution** out);

// Reads the row counts of LIMIT ?, OFFSET ? and FETCH FIRST ? ROWS from
// their parameters' values into each query's row limit and result window
// (with TOP as well, the smaller count holds). A NULL, negative or
// fractional count fails: ERR_ROWLIMIT (LIMIT, FETCH) or ERR_ROWOFFSET,
// naming the value.
Status ReadRowCounts(Execution* run);

// The next row a query delivers to its reader, under its row limit (TOP,
// LIMIT, OFFSET): ERR_NODATAFOUND once it is reached or the rows end.
// Counts the row delivered.
MessageId NextLimitedRow(Execution* run, QueryRows& q);

// What in the FROM list of a planned query keeps it from running here, or
// nullptr: an ON condition that names a table joined after its own join.
const char* JoinLimitation(const sql::ParseTree& tree, sql::NodeIndex query);

// Positions the rows of `query` before its first row: every scan of the
// join is restarted when it is reached. 0 or a storage failure (its
// message in the context).
MessageId RestartScan(Execution* execution, sql::NodeIndex query);

// Moves to the next row of `query` for which its WHERE clause is TRUE:
// 0 with the row current, ERR_NODATAFOUND at the end, or a failure (a
// storage failure's message, or an evaluation failure's argument, in the
// context). The query's TOP is not applied here. The clause's AND terms are
// tested left to right, leaving out those the join tested already and those
// the scans' bounds hold for every record delivered.
MessageId NextQualifyingRow(Execution* execution, sql::NodeIndex query);

// The same with another predicate than the query's WHERE clause (an OR
// branch; kNoNode every row).
MessageId NextMatchingRow(Execution* execution, sql::NodeIndex query, sql::NodeIndex predicate);

// Materialises the rows of a restarted SELECT `query` (materialize.h) and
// moves on the result, the tables positioned on each row's records.
MessageId MaterialiseRows(Execution* execution, sql::NodeIndex query, bool caseSensitive,
                          bool scrollable);
MessageId FetchMaterialisedRow(Execution* execution, sql::NodeIndex query, int16_t orientation,
                               int64_t offset);

// The row source of `query`, or nullptr.
QueryRows* RowsOf(Execution* execution, sql::NodeIndex query);

}  // namespace engine
