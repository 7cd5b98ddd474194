// Query results held in temporary files: rows sorted for ORDER BY, grouped
// and aggregated for GROUP BY (with HAVING), made distinct for DISTINCT,
// united from the branches of a ten-branch OR lookup, or reduced to the
// bookmarks of the rows for a scrollable cursor. Each step writes
// fixed-length records in the layout analysis and planning chose (the
// SELECT's sort, DISTINCT and record-identity fields) and sorts them with
// ExternalSort; the result file is kept in the query's QueryResult of the
// run state (state.h) until the query runs again or the run ends.
//
// A materialised result can be moved in every direction; its rows either
// position the query's tables again from their bookmarks, or (grouped and
// DISTINCT results) are read from the file's records by the evaluator.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/state.h"

namespace engine {

// The rows of a query as the executor produces them.
struct RowSource {
  // The next row for which `predicate` holds (every row for kNoNode), with
  // each table of the FROM list on its record or its null row: 0, or
  // ERR_NODATAFOUND after the last, or a failure (its message line in the
  // evaluation context).
  MessageId (*next)(void* self, sql::NodeIndex predicate) = nullptr;
  // Back before the first row, the tables' restrictions handed to the
  // storage layer again.
  MessageId (*restart)(void* self) = nullptr;
  void* self = nullptr;
};

// Whether the query needs a materialised result: ORDER BY (not delivered by
// an index), grouping or aggregates, DISTINCT, OR branches, or (scrollable)
// any query.
bool NeedsMaterialising(const EvalContext& context, sql::NodeIndex select, bool scrollable);

// Runs the query through `rows` and leaves its result in a temporary file
// (the QueryResult of `select` in the context's run state), its row before
// the first row and its row count the number of rows.
// caseSensitive is the session's name comparison (for the OR branches'
// restrictions). Returns 0 or a failure: 11046 sort and record files, 11051
// grouping files, 11070 keyset files, 11019 an unknown value type or AVG of
// a non-number, evaluation and storage codes as they came. On failure no
// temporary file is left.
MessageId MaterialiseQuery(EvalContext& context, sql::NodeIndex select, const RowSource& rows,
                           bool caseSensitive, bool scrollable);

// Moves on a materialised result (the ODBC fetch orientations: 1 NEXT,
// 2 FIRST, 3 LAST, 4 PRIOR, 5 ABSOLUTE, 6 RELATIVE, 8 BOOKMARK, a bookmark
// being the 1-based row number). 0 on a row, ERR_NODATAFOUND before the
// first or after the last, 11071 an unknown orientation, 11072 a bookmark
// outside the rows (the position is kept), 11046 a record that cannot be
// read, a storage code when a table cannot be positioned. maxRows (0: no
// limit) and the query's TOP end the result early.
MessageId FetchMaterialised(EvalContext& context, sql::NodeIndex select, int16_t orientation,
                            int64_t offset, uint64_t maxRows);

// The record number of the one table of result row `row` (from 1) of a
// materialised result whose rows position the table: 0, 11072 outside the
// rows, 11046 a file that cannot be read.
MessageId ResultBookmark(const EvalContext& context, sql::NodeIndex select, int64_t row,
                         uint32_t* bookmark);
// Appends a row standing for record `bookmark` of the one table to such a
// result (its other fields zero); *row is its number. 11070 when the result
// file cannot be written.
MessageId AppendResultRow(EvalContext& context, sql::NodeIndex select, uint32_t bookmark,
                          int64_t* row);

}  // namespace engine
