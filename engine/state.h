// The state of one run of a statement that expressions read besides their
// tree: for each TABLE node the open table its columns are read from and
// whether it stands on its null row, and for each SELECT node its
// materialised result (file, current row, row count). The tree stays as
// analysis and planning left it; running the statement again makes a new
// run state and touches nothing in the tree.
//
// The row machinery (rows.cc) and materialisation write it; the evaluator
// reads it through EvalContext::state.
#pragma once

#include <cstdint>
#include <vector>

#include "sql/sql.h"

namespace storage {
struct IsamTable;
}  // namespace storage

namespace engine {

// QueryResult::row outside the rows.
inline constexpr int32_t kBeforeFirstRow = -2;
inline constexpr int32_t kAfterLastRow = -1;

// A table of the statement as the run follows it.
struct TableUse {
  sql::NodeIndex node = sql::kNoNode;  // its TABLE node
  storage::IsamTable* table = nullptr;
  // The bounds the table's scan is started with: its plan's, or those of
  // the OR branch being read.
  const std::vector<sql::IndexBound>* bounds = nullptr;
  // Per bound, since the scan last started: the storage layer holds every
  // record it delivers to it, so the WHERE term it comes from needs no test.
  std::vector<bool> proven;
  // Per restriction the scan was started with, the bound it came from (-1
  // when it cannot stand for its term); and whether the proofs are still to
  // be asked for (at the scan's first row).
  std::vector<int16_t> restrictionBound;
  bool proofPending = false;
  // The table stands on the row of NULLs of an outer join.
  bool nullRow = false;
  // Another table of the statement reads the same file, whose record buffer
  // the two share: the table's record is found again before it is read.
  bool sharesFile = false;
  bool onRecord = false;
  uint32_t bookmark = 0;
};

// The materialised result of one query: a temporary file of fixed-length
// records (the layout analysis gave the SELECT), or one record in memory
// while HAVING is tested on a group being closed.
struct QueryResult {
  int file = -1;
  // Its records' length and where in them the tables' bookmarks start
  // (from 1), for results whose rows position the tables again.
  int32_t recordLength = 0;
  int32_t rowIdOffset = 0;
  int32_t rowCount = -1;
  int32_t row = kBeforeFirstRow;
  // The records are DISTINCT records (their layout is the DISTINCT one).
  bool distinct = false;
  // The sorted records carry the values of the select list (read forward
  // only, Materialiser::SortSelect): where each expression's value stands
  // in them. The tables are then not positioned on a row when it is
  // fetched.
  struct Carried {
    sql::NodeIndex node = sql::kNoNode;
    int32_t offset = 0;  // from 1
    int32_t length = 0;  // of the value; then its null marker (and for text, its length)
  };
  std::vector<Carried> carried;
  bool carries = false;
  // The current record when it is held in memory: a group while HAVING is
  // tested, or a record of `window`, the records read ahead from the file
  // (rows windowFirst .. windowFirst + windowRows - 1).
  const char* memoryRecord = nullptr;
  std::vector<char> window;
  int64_t windowFirst = 0;
  int32_t windowRows = 0;
  // The ORDER BY is delivered by an index: planning chose it, and the
  // storage layer took the order.
  bool indexOrdered = false;
  // The rows OFFSET, LIMIT and TOP deliver of it, as this execution counts
  // them (a count given by a parameter read when it started): a window of
  // `limit` rows (0 every one) after the first `offset`; none at all when
  // `noRows` (LIMIT 0).
  uint32_t offset = 0;
  uint32_t limit = 0;
  bool noRows = false;
};

struct RunState {
  std::vector<TableUse> tables;
  std::vector<QueryResult> results;
  // Per node of the tree: the index of its TableUse (TABLE nodes) and of
  // its QueryResult (SELECT nodes) in the vectors above, -1 for none.
  std::vector<int32_t> tableSlots;
  std::vector<int32_t> resultSlots;

  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  ~RunState();

  TableUse* TableOf(sql::NodeIndex node) {
    const int32_t at = Slot(tableSlots, node);
    return at < 0 ? nullptr : &tables[static_cast<size_t>(at)];
  }
  QueryResult* ResultOf(sql::NodeIndex node) {
    const int32_t at = Slot(resultSlots, node);
    return at < 0 ? nullptr : &results[static_cast<size_t>(at)];
  }
  const QueryResult* ResultOf(sql::NodeIndex node) const {
    const int32_t at = Slot(resultSlots, node);
    return at < 0 ? nullptr : &results[static_cast<size_t>(at)];
  }
  static int32_t Slot(const std::vector<int32_t>& slots, sql::NodeIndex node) {
    return node < 0 || static_cast<size_t>(node) >= slots.size() ? -1
                                                                 : slots[static_cast<size_t>(node)];
  }
  // Adds the state of TABLE node `node` (`nodes` nodes in the tree) and
  // gives its index.
  int32_t AddTable(sql::NodeIndex node, storage::IsamTable* table, size_t nodes);
  // Adds an empty result for SELECT node `node`.
  QueryResult& AddResult(sql::NodeIndex node, size_t nodes);
};

// Closes the result file of a query's result and forgets its rows.
void CloseResult(QueryResult& result);

}  // namespace engine
