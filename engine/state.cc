// The run state of a statement (state.h).
#include "engine/state.h"

#include <unistd.h>

namespace engine {

// Copying a RunState is deleted, so no second object can close the same descriptors again.
RunState::~RunState() {
  for (QueryResult& r : results) CloseResult(r);
}

int32_t RunState::AddTable(sql::NodeIndex node, storage::IsamTable* table, size_t nodes) {
  // Growth fills with -1, so nodes without a table stay unmapped. The caller keeps node within 0
  // .. nodes - 1, as the write below is unchecked.
  if (tableSlots.size() < nodes) tableSlots.resize(nodes, -1);
  TableUse use;
  use.node = node;
  use.table = table;
  // This may move the vector: pointers from an earlier TableOf are then dead, while indexes stay
  // good.
  tables.push_back(use);
  const auto at = static_cast<int32_t>(tables.size()) - 1;
  tableSlots[static_cast<size_t>(node)] = at;
  return at;
}

QueryResult& RunState::AddResult(sql::NodeIndex node, size_t nodes) {
  if (resultSlots.size() < nodes) resultSlots.resize(nodes, -1);
  results.emplace_back();
  resultSlots[static_cast<size_t>(node)] = static_cast<int32_t>(results.size()) - 1;
  return results.back();
}

void CloseResult(QueryResult& result) {
  if (result.file >= 0) close(result.file);
  result.file = -1;
  result.distinct = false;
  result.carries = false;
  result.carried.clear();
  result.memoryRecord = nullptr;
  result.windowRows = 0;
}

}  // namespace engine
