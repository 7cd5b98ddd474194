// Index definitions and rebuilds, carried out by the writer library: a
// structure edit collects the indexes to add and remove and applies them at
// dfStructureEnd; dfFileSort rebuilds index files from the records. Both
// run under the table's write lock and journal (write.h), so that a
// failure, a cancel or a kill leaves the indexes as they were; the file is
// read again afterwards.
#include <cstdlib>
#include <string>

#include "dfapi/dfapi.h"
#include "dfapi/engine.h"
#include "dfapi/write.h"
#include "dfapi/writer/writer.h"
#include "resources/messages.h"

using dfapi::Fail;
using dfapi::Instance;
using dfapi::OpenFile;
using dfapi::TheInstance;
namespace msg = resources;

namespace {

using Lock = std::lock_guard<std::mutex>;

// Gate shared by the entry points that take a file number. It returns the open file, or nullptr
// after recording the failure and putting Fail's code in *error; on success *error is left
// untouched, so callers test the pointer and not the code. The checks run from the number's range,
// to open, to writable, to an edit in progress, since each later one reads what the earlier one
// established. mustEdit is false for starting an edit and for a sort, which need no edit under
// way.
OpenFile* Editable(Instance& in, int file, bool mustEdit, int* error) {
  if (file <= 0 || file >= dfapi::FileLimit()) {
    *error = Fail(in, msg::DFERR_BAD_FILE_NUMBER, std::to_string(file));
    return nullptr;
  }
  OpenFile* f = dfapi::GetOpen(in, file);
  if (f == nullptr) {
    *error = Fail(in, msg::DFERR_FILE_NOT_OPEN, "file " + std::to_string(file));
    return nullptr;
  }
  if (f->readOnly) {
    *error = Fail(in, msg::DFERR_EDIT_A_PROT_REC, f->datPath + " is open read-only");
    return nullptr;
  }
  if (mustEdit && !f->editing) {
    *error = Fail(in, msg::DFERR_STRUCTURE_NOT_STARTED, f->basePath);
    return nullptr;
  }
  return f;
}

// A zero rc is replaced by DFERR_OPERATION_ABORTED, so a failure reported here carries an error
// number.
int WriterError(Instance& in, dfapi::writer::MessageId rc, const std::string& detail) {
  return Fail(in, rc ? rc : msg::DFERR_OPERATION_ABORTED, detail);
}

}  // namespace

namespace dfapi {

// Index and segment attributes of an index added in the open edit.
int SetIndexAttribute(Instance& in, int file, int item, int sub, int attribute, long value) {
  int error = 0;
  OpenFile* f = Editable(in, file, true, &error);
  if (f == nullptr) return error;
  // An index that existed before the edit cannot be altered in place: it has to be deleted and
  // created again, which can reuse its number.
  if (item < 1 || item > kMaxIndexes || !f->created[item])
    return Fail(in, resources::DFERR_BAD_ATTRIBUTE_VALUE,
                "index " + std::to_string(item) + " was not created in this edit");
  IndexDef& d = f->pending[item];
  switch (attribute) {
    case DF_ATTR_INDEX_SEGMENTS:
      // A break out of this switch leads to the shared bad-value failure at the bottom; accepted
      // values return 0 directly.
      if (value < 0 || value > kMaxSegments) break;
      d.segmentCount = uint8_t(value);
      return 0;
    case DF_ATTR_INDEX_TYPE:
      d.batch = value != 0;
      return 0;
    case DF_ATTR_SEGMENT_DESCENDING:
    case DF_ATTR_SEGMENT_CASE:
    case DF_ATTR_SEGMENT_FIELD: {
      if (sub < 1 || sub > kMaxSegments) break;
      // Callers count segments from 1 while the array starts at 0, so sub 1 is segments[0].
      SegmentDef& s = d.segments[sub - 1];
      if (attribute == DF_ATTR_SEGMENT_FIELD) {
        if (value < 0 || value > long(f->def.fields.size())) break;
        s.field = uint8_t(value);
      } else {
        const uint8_t bit =
            attribute == DF_ATTR_SEGMENT_DESCENDING ? kSegDescending : kSegIgnoreCase;
        // Only the chosen bit changes, so making a descending segment ignore case leaves it
        // descending.
        s.flags = uint8_t(value ? (s.flags | bit) : (s.flags & ~bit));
      }
      return 0;
    }
    default:
      break;
  }
  return Fail(in, resources::DFERR_BAD_ATTRIBUTE_VALUE,
              "attribute " + std::to_string(attribute) + " value " + std::to_string(value));
}

}  // namespace dfapi

// Opens an edit with an empty worksheet: created, removed and pending are indexed by index number
// and stay in memory until dfStructureEnd applies them.
int dfStructureStart(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, false, &error);
  if (f == nullptr) return error;
  // Refused before the reset below, so a second start cannot wipe changes already collected.
  if (f->editing) return Fail(in, msg::DFERR_ALREADY_STARTED, f->basePath);
  f->editing = true;
  for (int k = 0; k <= dfapi::kMaxIndexes; ++k) {
    f->pending[k] = dfapi::IndexDef();
    f->created[k] = f->removed[k] = false;
  }
  return 0;
}

// Dropping the editing flag is enough, as no file has been touched yet; the leftover worksheet is
// cleared by the next dfStructureStart.
int dfStructureAbort(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, true, &error);
  if (f == nullptr) return error;
  f->editing = false;
  return 0;
}

int dfIndexCreate(int file, int* index) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, true, &error);
  if (f == nullptr) return error;
  if (index == nullptr) return Fail(in, msg::DFERR_BAD_PARAMETER, "index");
  for (int k = 1; k <= dfapi::kMaxIndexes; ++k) {
    // A number is free when no index is defined under it, or that index is being removed in this
    // edit, and it has not already been handed out. With 1, 2 and 3 defined and 2 removed, the
    // next create returns 2.
    if ((f->def.indexes[k].segmentCount && !f->removed[k]) || f->created[k]) continue;
    f->created[k] = true;
    // The slot may hold attributes from an index created and deleted earlier in the same edit.
    f->pending[k] = dfapi::IndexDef();
    *index = k;
    return 0;
  }
  return Fail(in, msg::DFERR_TOO_MANY_INDEXES, f->basePath);
}

int dfIndexDelete(int file, int index) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, true, &error);
  if (f == nullptr) return error;
  if (index < 1 || index > dfapi::kMaxIndexes)
    return Fail(in, msg::DFERR_TOO_MANY_INDEXES, "index " + std::to_string(index));
  // Deleting an index made in this edit just withdraws it. If its number was reused from a removed
  // index, removed stays set, so the old index is still dropped.
  if (f->created[index]) {
    f->created[index] = false;
    return 0;
  }
  if (f->def.indexes[index].segmentCount == 0)
    return Fail(in, msg::DFERR_FIELD_NOT_INDEXED, "index " + std::to_string(index));
  f->removed[index] = true;
  return 0;
}

int dfStructureEnd(int file, int options, const char* reserved, int flags) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, true, &error);
  if (f == nullptr) return error;
  // Cleared before any work, so the edit is over whether or not the changes succeed; a retry
  // starts again from dfStructureStart.
  f->editing = false;
  bool files[dfapi::kMaxIndexes + 1] = {};
  bool any = false;
  for (int k = 1; k <= dfapi::kMaxIndexes; ++k) {
    // A created index that was given no segments counts as no change. An edit holding nothing else
    // returns 0 without calling StructureBegin.
    files[k] = f->removed[k] || (f->created[k] && f->pending[k].segmentCount > 0);
    any = any || files[k];
  }
  if (!any) return 0;
  if (int e = dfapi::StructureBegin(in, *f, files)) return e;
  std::string detail;
  int first = 0;
  // Drops run before definitions because one number can be in both sets, the old index removed and
  // a new one created in its place. The first error stops both loops.
  for (int k = 1; k <= dfapi::kMaxIndexes && !first; ++k) {
    if (!f->removed[k]) continue;
    if (dfapi::writer::MessageId rc = dfapi::writer::DropIndex(f->dir, f->root, k, &detail))
      first = WriterError(in, rc, detail);
  }
  for (int k = 1; k <= dfapi::kMaxIndexes && !first; ++k) {
    const dfapi::IndexDef& d = f->pending[k];
    if (!f->created[k] || d.segmentCount == 0) continue;
    dfapi::writer::IndexDefinition added;
    added.number = uint8_t(k);
    added.batch = d.batch;
    for (int s = 0; s < d.segmentCount; ++s) {
      dfapi::writer::SegmentDefinition seg;
      seg.field = d.segments[s].field;
      seg.descending = d.segments[s].descending();
      seg.uppercase = d.segments[s].ignoreCase();
      added.segments.push_back(seg);
    }
    if (dfapi::writer::MessageId rc =
            dfapi::writer::DefineIndex(f->dir, f->root, added, in.collation, nullptr, &detail))
      first = WriterError(in, rc, detail);
  }
  // Reached after a failure too, since every successful StructureBegin needs its StructureEnd; the
  // last argument tells it whether the changes succeeded. The writer's error takes precedence over
  // one from ending.
  const int end = dfapi::StructureEnd(in, *f, first == 0);
  return first ? first : end;
}

// Rebuilds one index, or all defined ones when index is null or empty. The progress callback runs
// while in.mu is held, so it must not call functions that lock it.
int dfFileSort(int file, const char* index, int options, DfProgressCallback progress) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  int error = 0;
  OpenFile* f = Editable(in, file, false, &error);
  if (f == nullptr) return error;
  int number = 0;
  if (index != nullptr && index[0] != 0) {
    char* end = nullptr;
    const long n = std::strtol(index, &end, 10);
    // The whole string has to be a number: "3" selects index 3 if it is defined, while "3x" leaves
    // end on the x and is refused.
    if (*end != 0 || n < 1 || n > dfapi::kMaxIndexes || f->def.indexes[n].segmentCount == 0)
      return Fail(in, msg::DFERR_FIELD_NOT_INDEXED, std::string("index ") + index);
    number = int(n);
  }
  std::string lastPhase;
  // Returns true when the callback answers 1, which asks the rebuild to stop. An empty lastPhase
  // marks the first report, which sends the title; the phase name goes out only when it changes,
  // and the counts each time, 50 of 200 as "50,200".
  const dfapi::writer::Progress report = [&](const char* phase, uint64_t done, uint64_t total) {
    if (progress == nullptr) return false;
    if (lastPhase.empty() && progress(("Rebuilding " + f->root).c_str(), 1) == 1) return true;
    if (lastPhase != phase) {
      lastPhase = phase;
      if (progress(phase, 7) == 1) return true;
    }
    const std::string value = std::to_string(done) + "," + std::to_string(total);
    return progress(value.c_str(), 8) == 1;
  };
  bool files[dfapi::kMaxIndexes + 1] = {};
  bool any = false;
  for (int k = 1; k <= dfapi::kMaxIndexes; ++k) {
    files[k] = f->def.indexes[k].segmentCount > 0 && (number == 0 || number == k);
    any = any || files[k];
  }
  if (!any) return 0;
  if (int e = dfapi::StructureBegin(in, *f, files)) return e;
  std::string detail;
  const dfapi::writer::MessageId rc =
      dfapi::writer::RebuildIndexes(f->dir, f->root, in.collation, number, report, &detail);
  // Sent after failure and cancel as well, but before StructureEnd, so it does not tell the caller
  // that the sort succeeded.
  if (progress) progress("", 999);
  const int end = dfapi::StructureEnd(in, *f, rc == 0);
  if (rc) return WriterError(in, rc, detail);
  return end;
}

// ---- Tables made and dropped ---------------------------------------------------

namespace {

// The directory whose file list holds the database's tables: the one the
// list was read from, else the first on the data path that has one, else
// the first on the data path (the list is made there).
std::string ListDirectory(Instance& in) {
  // Refreshed first, so that listLoaded, listError and listDir below describe the current list.
  dfapi::RefreshFileList(in);
  if (in.listLoaded && in.listError == 0) return in.listDir;
  const std::vector<std::string> dirs = dfapi::DataPath(in);
  for (const std::string& d : dirs)
    if (!dfapi::FindFileNoCase(d, in.filelistName).empty()) return d;
  return dirs.empty() ? "." : dirs.front();
}

}  // namespace

int dfTableCreate(const char* definition, int* number) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  // The file table is sized on first use, as this call may come before any table has been opened.
  if (in.files.empty()) in.files.resize(size_t(dfapi::FileLimit()));
  if (definition == nullptr) return Fail(in, msg::DFERR_BAD_PARAMETER, "no definition");
  if (in.txnDepth > 0)
    return Fail(in, msg::DFERR_TRANSACTION_PENDING, "no table is created inside a transaction");
  dfapi::writer::TableDefinition def;
  std::string detail;
  if (dfapi::writer::MessageId rc = dfapi::writer::ParseDefinition(definition, &def, &detail))
    return Fail(in, rc, detail);
  const std::string dir = ListDirectory(in);
  const dfapi::writer::MessageId rc =
      dfapi::writer::CreateListedTable(dir, &def, in.lockTimeoutMs, &detail, dfapi::FileLimit());
  // Cleared before rc is examined, so the list is loaded again even after a failed create.
  in.listLoaded = false;
  if (rc != 0) return Fail(in, rc, detail);
  // def went to the writer by pointer; its file number is handed out only after success, and a
  // caller that doesn't want it passes null.
  if (number != nullptr) *number = def.fileNumber;
  return 0;
}

// Works by table name through the file list, so the table need not be open and no file number is
// involved.
int dfTableDelete(const char* name) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  if (in.files.empty()) in.files.resize(size_t(dfapi::FileLimit()));
  if (name == nullptr || name[0] == 0) return Fail(in, msg::DFERR_BAD_PARAMETER, "no table name");
  if (in.txnDepth > 0)
    return Fail(in, msg::DFERR_TRANSACTION_PENDING, "no table is dropped inside a transaction");
  const std::string dir = ListDirectory(in);
  std::string detail;
  const dfapi::writer::MessageId rc =
      dfapi::writer::DropListedTable(dir, name, in.lockTimeoutMs, &detail);
  in.listLoaded = false;
  if (rc != 0) return Fail(in, rc, detail);
  return 0;
}
