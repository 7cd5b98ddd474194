// Reading one table record by record through the engine, for the tools
// linked with it (TableScan in dfapi.h).
#include "dfapi/dfapi.h"
#include "dfapi/engine.h"
#include "resources/messages.h"

namespace dfapi {

int TableScan::Open(const std::string& dir, const std::string& path, const Collation& collation,
                    std::string* detail) {
  Instance& in = TheInstance();
  Initialize(in, "");
  in.errorFirst = 0;  // the standard order is replaced below
  in.errorCount = 0;
  in.collation = collation;
  in.dfpath = dir;
  int number = 0;
  if (int rc = OpenFileByName(in, path.c_str(), &number)) {
    *detail = in.errorCount ? in.errors[in.errorFirst].text : "";
    in.errorFirst = 0;
    in.errorCount = 0;
    return rc;
  }
  file_ = GetOpen(in, number);
  ClearBuffer(*file_);
  return 0;
}

const std::vector<FieldDef>& TableScan::fields() const { return file_->def.fields; }

bool TableScan::HasIndex(int index) const {
  return index == 0 ||
         (index > 0 && index <= kMaxIndexes && file_->def.indexes[index].segmentCount != 0);
}

int TableScan::Next(int index) {
  Instance& in = TheInstance();
  const int rc = Find(in, *file_, index, DF_FIND_GT);
  // The end of the table is no fault to report.
  if (rc == resources::DFERR_FIND_PAST_END_OF_FILE && in.errorCount > 0 &&
      in.errors[(in.errorFirst + in.errorCount - 1) % 64].number == rc)
    --in.errorCount;
  return rc;
}

const uint8_t* TableScan::record() const { return file_->record.data(); }
uint32_t TableScan::recordNumber() const { return file_->recnum; }

bool TableScan::Damaged(int index) const {
  return file_->slots < file_->def.highest ||
         (index > 0 && index <= kMaxIndexes && file_->index[index].unusable);
}

}  // namespace dfapi
