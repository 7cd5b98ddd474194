// Running checked statements: a query over its table, row by row, with the
// WHERE clause tested by the evaluator on every record, and the values of
// its result columns for the current row.
//
// A query is started on a tree that analysis has checked (its tables are
// open in the TABLE nodes). The execution keeps no copy of a value: the
// result columns' values live in the tree's nodes, valid until the next row.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace storage {
struct IsamSession;
}  // namespace storage

namespace engine {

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
// On failure no execution is returned and the failure's message line (for a
// storage-layer failure) or argument is left in `message` / `argument`
// (512 and 64 bytes).
MessageId StartQuery(sql::ParseTree& tree, storage::IsamSession* session, Execution** execution,
                     char* message, char* argument);

// How a query is read.
struct QueryOptions {
  // The cursor may move in every direction (any cursor type but
  // forward-only): the result is then always materialised.
  bool scrollable = false;
  // The session compares names with regard to case.
  bool caseSensitive = false;
  // The most rows delivered (SQL_ATTR_MAX_ROWS); 0 no limit.
  uint64_t maxRows = 0;
};
// The same with options. Sorting, grouping, DISTINCT and keysets are done
// here, before the first row.
MessageId StartQuery(sql::ParseTree& tree, storage::IsamSession* session,
                     const QueryOptions& options, Execution** execution, char* message,
                     char* argument);

// Moves to the next row: 0 with the row current, ERR_NODATAFOUND at the end,
// or a failure (its texts through ExecutionMessage / ExecutionArgument).
MessageId NextRow(Execution* execution);
// Moves by an ODBC fetch orientation (1 NEXT, 2 FIRST, 3 LAST, 4 PRIOR,
// 5 ABSOLUTE, 6 RELATIVE, 8 BOOKMARK with the 1-based row number as
// offset). A streaming (forward-only, unmaterialised) result knows only
// NEXT and RELATIVE 0, and answers 11019 to the others; a materialised one
// every orientation, with 11071 for an unknown one and 11072 for a bookmark
// outside the rows.
MessageId ScrollRow(Execution* execution, int16_t orientation, int64_t offset);
// The number of rows of a materialised result, -1 for a streaming one.
int64_t ResultRowCount(const Execution* execution);

// Evaluates result column `column` (from 1) for the current row; its value
// is then in the node ResultColumn gives (NodeDatum reads it).
MessageId EvaluateResultColumn(Execution* execution, int32_t column);
// The node ResultColumn gives, kept by the running query (kNoNode beyond
// its columns).
sql::NodeIndex ResultColumnNode(const Execution* execution, int32_t column);
int32_t ResultColumnCount(const Execution* execution);
const EvalContext& ExecutionContext(const Execution* execution);
const char* ExecutionMessage(const Execution* execution);
const char* ExecutionArgument(const Execution* execution);

// Ends the query; accepts null.
void EndQuery(Execution* execution);

}  // namespace engine
