// What a cursor that changes its rows needs of a running query: whether its
// rows can be changed, the columns values may be assigned to, and the rows
// as they were read, to tell whether a row is still the one the
// application saw. The change itself runs in modify.cc.
#include <algorithm>
#include <string>

#include "engine/engine.h"
#include "engine/materialize.h"
#include "engine/rows.h"
#include "storage/storage.h"

namespace engine {

using sql::kNoNode;
using sql::NodeIndex;

namespace {

constexpr int16_t kCChar = 1;
// Room for the longest field the record engine stores.
constexpr size_t kFieldRoom = 65540;
// The most rows remembered at once: two of the largest rowsets.
constexpr size_t kMaxImages = 131072;

const sql::SelectNode* Select(const Execution* run) {
  return run->tree->As<sql::SelectNode>(run->select);
}

int TableCount(const sql::ParseTree& tree, const sql::SelectNode& s) {
  int n = 0;
  for (NodeIndex e = s.from; e != kNoNode; e = tree.As<sql::TablesNode>(e)->next) ++n;
  return n;
}

// The table of a one-table result.
storage::IsamTable* OnlyTable(const Execution* run) {
  const sql::SelectNode* s = Select(run);
  if (s == nullptr || TableCount(*run->tree, *s) != 1) return nullptr;
  const auto* t = run->tree->As<sql::TableNode>(run->tree->As<sql::TablesNode>(s->from)->tableRef);
  return t == nullptr ? nullptr : static_cast<storage::IsamTable*>(t->table);
}

}  // namespace

MessageId PositionedLimitation(const Execution* run, bool change) {
  const sql::SelectNode* s = Select(run);
  if (s == nullptr || !run->materialised || s->groupBy != kNoNode || s->implicitGroup != 0 ||
      s->distinct != 0 || run->ResultOf(run->select)->distinct || s->rowIdOffset < 1) {
    return resources::ERR_NOTSUPPORTED;
  }
  if (change && TableCount(*run->tree, *s) != 1) return resources::ERR_NOTCAPABLE;
  return 0;
}

MessageId PositionedTarget(const Execution* run, int32_t column, NodeIndex* node) {
  *node = kNoNode;
  const NodeIndex expr = ResultColumnNode(run, column);
  if (expr == kNoNode) return resources::ERR_INVALIDCOLUMNID;
  const auto* c = run->tree->As<sql::ColumnNode>(expr);
  // A plain column of the table: not the pseudo-columns of its indexes.
  if (c == nullptr || c->columnNumber < 0) return resources::ERR_ASSIGNTOEXPRESSION;
  *node = expr;
  return 0;
}

MessageId RecordImage(storage::IsamTable* table, std::string* image, std::string* scratch) {
  image->clear();
  if (scratch->size() < kFieldRoom) scratch->resize(kFieldRoom);
  const bool translate = storage::SetOemTranslation(table->session, false);
  MessageId rc = 0;
  for (int32_t c = 0; c < table->columnCount && rc == 0; ++c) {
    int64_t length = 0;
    rc = storage::ISAMGetData(table, c, 0, kCChar, scratch->data(),
                              static_cast<int64_t>(scratch->size()), &length)
             .id();
    if (rc == resources::ISAM_TRUNCATION) rc = 0;
    if (rc != 0) break;
    // Each value with its length, so that no two records share an image.
    image->append(reinterpret_cast<const char*>(&length), sizeof length);
    if (length > 0) {
      const auto n = static_cast<size_t>(std::min<int64_t>(length, int64_t(scratch->size()) - 1));
      image->append(scratch->data(), n);
    }
  }
  storage::SetOemTranslation(table->session, translate);
  return rc;
}

MessageId KeepRowImage(Execution* run) {
  storage::IsamTable* table = OnlyTable(run);
  if (table == nullptr || PositionedLimitation(run, true) != 0) return 0;
  const int64_t row = int64_t(run->ResultOf(run->select)->row) + 1;
  std::string image;
  if (MessageId rc = RecordImage(table, &image, &run->imageScratch)) return rc;
  // Rows read long ago are forgotten rather than held without bound; a
  // change to one of them asks for it to be read again.
  if (run->images.size() >= kMaxImages && run->images.count(row) == 0) run->images.clear();
  run->images[row] = std::move(image);
  return 0;
}

const std::string* RowImage(const Execution* run, int64_t row) {
  const auto found = run->images.find(row);
  return found == run->images.end() ? nullptr : &found->second;
}

}  // namespace engine
