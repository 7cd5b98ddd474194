// The C entry points. Each takes the instance mutex for its whole call.
#include <cstdio>
#include <cstring>

#include "dfapi/dfapi.h"
#include "dfapi/engine.h"
#include "dfapi/write.h"
#include "resources/messages.h"

using dfapi::Fail;
using dfapi::Instance;
using dfapi::OpenFile;
using dfapi::TheInstance;
namespace msg = resources;

namespace {

using Lock = std::lock_guard<std::mutex>;

// Runs `op` on the instance under its lock.
template <typename Op>
int Locked(Op op) {
  // op runs with the mutex held and must not call an entry point that locks it again: std::mutex
  // is not recursive.
  Instance& in = TheInstance();
  Lock lock(in.mu);
  return op(in);
}

// Accepts the numbers 1 to FileLimit() - 1. When it returns null it has already pushed the error,
// so callers only return a code and push nothing more.
OpenFile* OpenOrFail(Instance& in, int file) {
  if (file <= 0 || file >= dfapi::FileLimit()) {
    Fail(in, msg::DFERR_BAD_FILE_NUMBER, std::to_string(file));
    return nullptr;
  }
  OpenFile* f = dfapi::GetOpen(in, file);
  if (f == nullptr) Fail(in, msg::DFERR_FILE_NOT_OPEN, "file " + std::to_string(file));
  return f;
}

// Gives the code that goes with a null from OpenOrFail, which returns no number itself. It is
// meaningful only after such a failure, since it answers "not open" for any number in range
// without looking.
int FileError(int file) {
  return file <= 0 || file >= dfapi::FileLimit() ? msg::DFERR_BAD_FILE_NUMBER
                                                 : msg::DFERR_FILE_NOT_OPEN;
}

// size counts the terminator: a value of 5 characters needs a size of 6. With 5 the caller gets an
// empty string and an error, not a shortened value.
int CopyString(Instance& in, const std::string& value, char* buffer, int size) {
  if (buffer == nullptr || size < 1) return Fail(in, msg::DFERR_BAD_PARAMETER, "buffer");
  if (value.size() + 1 > size_t(size)) {
    buffer[0] = 0;
    return Fail(in, msg::DFERR_STRING_TOO_LONG);
  }
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return 0;
}

// Creates the slots on first use, so file numbers can be looked up even if dfInitialize was not
// called. Slots that exist are left alone, which keeps open files open.
void EnsureStarted(Instance& in) {
  if (in.files.empty()) in.files.resize(size_t(dfapi::FileLimit()));
}

// Index numbers address their slot directly, while segment numbers start at 1 and are shifted down
// by one. An index without segments gives null for every segment number.
const dfapi::SegmentDef* Segment(const OpenFile& f, int index, int segment) {
  if (index < 1 || index > dfapi::kMaxIndexes) return nullptr;
  const dfapi::IndexDef& d = f.def.indexes[index];
  if (segment < 1 || segment > d.segmentCount) return nullptr;
  return &d.segments[segment - 1];
}

// Numeric attribute value; false with *error when not available.
bool GetNumeric(Instance& in, int file, int item, int sub, int attr, long* out, int* error) {
  *error = 0;
  // These attributes belong to the instance or the file list and need no open file. A case that
  // breaks out instead of returning had a file number out of range and ends in the test below the
  // switch.
  switch (attr) {
    case DF_ATTR_VERSION:
      *out = 0x0100;
      return true;
    case DF_ATTR_FILE_LIMIT:
      *out = dfapi::FileLimit();
      return true;
    case DF_ATTR_DATE_FORMAT:
      *out = in.dateFormat;
      return true;
    case DF_ATTR_DATE_4DIGIT:
      *out = in.date4;
      return true;
    case DF_ATTR_DECIMAL_SEP:
      *out = in.decimalSep;
      return true;
    case DF_ATTR_THOUSANDS_SEP:
      *out = in.thousandsSep;
      return true;
    case DF_ATTR_COLLATE_STANDARD:
      *out = in.collation.standard ? 1 : 0;
      return true;
    // Undoes the shift made in dfAttributeSetNumeric: a limit set as 64 is stored as 67108864 and
    // read back as 64. The reserved amount below goes out unshifted.
    case DF_ATTR_CACHE_LIMIT:
      *out = long(in.cacheBudget.limit >> 20);
      return true;
    case DF_ATTR_CACHE_RESERVED:
      *out = long(in.cacheBudget.reserved);
      return true;
    case DF_ATTR_SYNC_ON_COMMIT:
      *out = in.syncOnCommit ? 1 : 0;
      return true;
    case DF_ATTR_LOCK_TIMEOUT:
      *out = in.lockTimeoutMs;
      return true;
    // A number in range whose file is closed is no error here; it answers 0.
    case DF_ATTR_FILE_OPEN:
      if (file <= 0 || file >= dfapi::FileLimit()) break;
      *out = dfapi::GetOpen(in, file) ? 1 : 0;
      return true;
    // file is the number to search after, and 0 starts the walk. With entries 3 and 7 the answers
    // are 3 for 0, 7 for 3, and 0 for 7, which ends the walk.
    case DF_ATTR_NEXT_ENTRY: {
      if (file < 0 || file >= dfapi::FileLimit()) break;
      if (file == 0) dfapi::RefreshFileList(in);  // a walk of the list starts
      if (int e = dfapi::LoadFileList(in)) {
        *error = e;
        return false;
      }
      *out = 0;
      for (int n = file + 1; n < dfapi::FileLimit(); ++n)
        if (dfapi::ListEntry(in, n)) {
          *out = n;
          break;
        }
      return true;
    }
    // Finds open files as well as listed ones, so a failure to load the list is passed over: open
    // files can still be found. The walk ends with 0xFFFF, not with 0 as above.
    case DF_ATTR_NEXT_USED: {
      if (file < 0 || file >= dfapi::FileLimit()) break;
      dfapi::LoadFileList(in);
      *out = 0xFFFF;
      for (int n = file + 1; n < dfapi::FileLimit(); ++n)
        if (dfapi::GetOpen(in, n) || dfapi::ListEntry(in, n)) {
          *out = n;
          break;
        }
      return true;
    }
    default:
      break;
  }
  // Catches unknown instance attributes and the three above that were given a bad file number.
  // Those three are named so that they do not go on to OpenOrFail, which would push a different
  // error.
  if (attr < 100 || attr == DF_ATTR_FILE_OPEN || attr == DF_ATTR_NEXT_ENTRY ||
      attr == DF_ATTR_NEXT_USED) {
    *error = msg::DFERR_BAD_ATTRIBUTE_VALUE;
    return false;
  }
  OpenFile* f = OpenOrFail(in, file);
  // The caller pushes only errors greater than 0, so -1 keeps this failure from being put on the
  // stack twice.
  if (f == nullptr) {
    *error = -1;  // already pushed
    return false;
  }
  const dfapi::TableDef& d = f->def;
  switch (attr) {
    case DF_ATTR_CURRENT_RECORD:
      *out = f->recnum;
      return true;
    // d refers to f->def and is no copy, so what ReadBegin updates there shows in the count. If
    // the handles or the read fail, the count held so far is returned.
    case DF_ATTR_RECORD_COUNT: {
      uint64_t g = 0;
      if (dfapi::EnsureHandles(in, *f)) dfapi::ReadBegin(in, *f, &g);
      *out = d.liveCount;
      return true;
    }
    case DF_ATTR_MAX_RECORDS:
      *out = d.maxRecords;
      return true;
    case DF_ATTR_RECORD_LENGTH:
      *out = d.recordLength;
      return true;
    // Answers from the slots of the open file, while DF_ATTR_HEADER_HIGHEST below answers from the
    // highest record kept in the definition.
    case DF_ATTR_HIGHEST_RECORD: {
      uint64_t g = 0;
      if (dfapi::EnsureHandles(in, *f)) dfapi::ReadBegin(in, *f, &g);
      *out = f->slots;
      return true;
    }
    case DF_ATTR_HEADER_HIGHEST: {
      uint64_t g = 0;
      if (dfapi::EnsureHandles(in, *f)) dfapi::ReadBegin(in, *f, &g);
      *out = d.highest;
      return true;
    }
    case DF_ATTR_FIELD_COUNT:
      *out = long(d.fields.size());
      return true;
    // Gives the highest index number in use, not how many there are: with only indexes 1 and 4
    // defined it answers 4. A caller that walks 1 to 4 sees 2 and 3 with no segments.
    case DF_ATTR_INDEX_COUNT: {
      *out = 0;
      for (int k = 1; k <= dfapi::kMaxIndexes; ++k)
        if (d.indexes[k].segmentCount) *out = k;
      return true;
    }
    case DF_ATTR_DEFINITION_STAMP:
      *out = long(f->definitionStamp);
      return true;
    // Adds the cache of the data file and the caches of all its index files.
    case DF_ATTR_CACHE_HELD: {
      uint64_t held = f->cache.held();
      for (const dfapi::IndexFile& ix : f->index) held += ix.cache.held();
      *out = long(held);
      return true;
    }
    default:
      break;
  }
  // The hundreds select what item means: a field for 200 to 299, an index for 300 to 399, and an
  // index with sub as its segment for 400 to 499. Whatever no case answers reaches the error at
  // the end.
  if (attr >= 200 && attr < 300) {
    if (item < 0 || item > int(d.fields.size())) {
      *error = msg::DFERR_FIELD_NUMBER_RANGE;
      return false;
    }
    // Item 0 is the record number. It has no entry in d.fields, so its answers are fixed: numeric,
    // 10 long, no decimals, no relation.
    if (item == 0) {
      switch (attr) {
        case DF_ATTR_FIELD_TYPE:
          *out = DF_NUMERIC;
          return true;
        case DF_ATTR_FIELD_LENGTH:
          *out = 10;
          return true;
        case DF_ATTR_FIELD_DECIMALS:
        case DF_ATTR_FIELD_INDEX:
        case DF_ATTR_FIELD_RELATED_FILE:
        case DF_ATTR_FIELD_RELATED_FIELD:
        case DF_ATTR_FIELD_OFFSET:
          *out = 0;
          return true;
        default:
          break;
      }
    } else {
      const dfapi::FieldDef& fd = d.fields[size_t(item - 1)];
      switch (attr) {
        case DF_ATTR_FIELD_TYPE:
          *out = fd.type;
          return true;
        // A numeric field answers twice its fd.length, so 4 gives 8. A date always answers 6, and
        // other types their length as it is.
        case DF_ATTR_FIELD_LENGTH:
          *out = fd.type == dfapi::kNumeric ? 2 * fd.length
                 : fd.type == dfapi::kDate  ? 6
                                            : fd.length;
          return true;
        case DF_ATTR_FIELD_DECIMALS:
          *out = fd.decimals;
          return true;
        case DF_ATTR_FIELD_INDEX:
          *out = fd.mainIndex;
          return true;
        case DF_ATTR_FIELD_RELATED_FILE:
          *out = fd.relatedFile;
          return true;
        case DF_ATTR_FIELD_RELATED_FIELD:
          *out = fd.relatedField;
          return true;
        // Positions are counted from 1 for the caller: a field at offset 0 answers 1.
        case DF_ATTR_FIELD_OFFSET:
          *out = fd.offset + 1;
          return true;
        default:
          break;
      }
    }
  } else if (attr >= 300 && attr < 400) {
    // The limit is the fixed number of index slots, not the indexes this table has; a slot without
    // a definition answers with 0 segments.
    if (item < 0 || item > dfapi::kMaxIndexes) {
      *error = msg::DFERR_TOO_MANY_INDEXES;
      return false;
    }
    // Index 0 is the order by record number, which has no entry to look at: one segment, a key of
    // kRecnumKeyBytes, and never unusable.
    if (item == 0) {
      switch (attr) {
        case DF_ATTR_INDEX_SEGMENTS:
          *out = 1;
          return true;
        case DF_ATTR_INDEX_KEY_LENGTH:
          *out = dfapi::kRecnumKeyBytes;
          return true;
        case DF_ATTR_INDEX_TYPE:
        case DF_ATTR_INDEX_LEVELS:
        case DF_ATTR_INDEX_UNUSABLE:
          *out = 0;
          return true;
        default:
          break;
      }
    } else {
      const dfapi::IndexDef& x = d.indexes[item];
      switch (attr) {
        case DF_ATTR_INDEX_SEGMENTS:
          *out = x.segmentCount;
          return true;
        case DF_ATTR_INDEX_KEY_LENGTH:
          *out = x.keyLength;
          return true;
        case DF_ATTR_INDEX_TYPE:
          *out = x.batch ? 1 : 0;
          return true;
        case DF_ATTR_INDEX_LEVELS:
          *out = f->index[item].levels;
          return true;
        // The flag counts only for an index that has segments; an empty slot answers 0 whatever
        // its flag says.
        case DF_ATTR_INDEX_UNUSABLE:
          *out = x.segmentCount && f->index[item].unusable ? 1 : 0;
          return true;
        default:
          break;
      }
    }
  } else if (attr >= 400 && attr < 500) {
    // 0 also fits the field attribute, as field 0 is the record number. Any other sub of index 0
    // goes on to Segment, which returns null for it.
    if (item == 0 && sub == 1) {
      *out = 0;  // index 0: the record number, ascending, case kept
      return true;
    }
    const dfapi::SegmentDef* s = Segment(*f, item, sub);
    if (s == nullptr) {
      *error = msg::DFERR_BAD_ATTRIBUTE_VALUE;
      return false;
    }
    switch (attr) {
      case DF_ATTR_SEGMENT_DESCENDING:
        *out = s->descending() ? 1 : 0;
        return true;
      case DF_ATTR_SEGMENT_CASE:
        *out = s->ignoreCase() ? 1 : 0;
        return true;
      case DF_ATTR_SEGMENT_FIELD:
        *out = s->field;
        return true;
      default:
        break;
    }
  }
  *error = msg::DFERR_BAD_ATTRIBUTE_VALUE;
  return false;
}

bool GetString(Instance& in, int file, int item, int attr, std::string* out, int* error) {
  *error = 0;
  switch (attr) {
    case DF_ATTR_DFPATH:
      *out = in.dfpath;
      return true;
    case DF_ATTR_COLLATE_DIR:
      *out = in.collateDir;
      return true;
    case DF_ATTR_FILELIST_NAME:
      *out = in.filelistName;
      return true;
    default:
      break;
  }
  // An unknown attribute below 100 is reported as such, because the file number plays no part in
  // it.
  if (file <= 0 || file >= dfapi::FileLimit()) {
    *error = attr < 100 ? msg::DFERR_BAD_ATTRIBUTE_VALUE : msg::DFERR_BAD_FILE_NUMBER;
    return false;
  }
  // Uses GetOpen and not OpenOrFail, since a closed file is no error yet: its names can still come
  // from the file list.
  OpenFile* f = dfapi::GetOpen(in, file);
  // DF_ATTR_FILE_NAME has two sources: an open file answers its basePath further down, a closed
  // one the root name of its list entry.
  if (attr == DF_ATTR_LOGICAL_NAME || attr == DF_ATTR_ROOT_NAME || attr == DF_ATTR_DISPLAY_NAME ||
      (attr == DF_ATTR_FILE_NAME && f == nullptr)) {
    // A walk of the list by number starts at 1: it sees tables made or
    // dropped since the list was read.
    if (file == 1 && attr == DF_ATTR_LOGICAL_NAME) dfapi::RefreshFileList(in);
    // Without a list, only the root name of an open file can still be answered, from the file
    // itself; anything else fails with the load error.
    if (int e = dfapi::LoadFileList(in)) {
      if (f == nullptr || attr != DF_ATTR_ROOT_NAME) {
        *error = e;
        return false;
      }
    }
    const dfapi::FileListEntry* e = dfapi::ListEntry(in, file);
    if (e == nullptr) {
      // A file outside the list answers with its own names.
      if (f == nullptr) {
        out->clear();
        return true;
      }
      *out = attr == DF_ATTR_DISPLAY_NAME ? f->root : f->root;
      if (attr == DF_ATTR_LOGICAL_NAME) *out = f->root;
      return true;
    }
    *out = attr == DF_ATTR_LOGICAL_NAME   ? e->logical
           : attr == DF_ATTR_DISPLAY_NAME ? e->display
                                          : e->root;
    return true;
  }
  if (f == nullptr) {
    *error = msg::DFERR_FILE_NOT_OPEN;
    return false;
  }
  switch (attr) {
    case DF_ATTR_FILE_NAME:
      *out = f->basePath;
      return true;
    case DF_ATTR_FILE_DIR:
      *out = f->dir;
      return true;
    case DF_ATTR_FIELD_NAME:
      // The record number has a fixed name, as item 0 is not in the field table; the fields
      // themselves start at item 1.
      if (item == 0) {
        *out = "RECNUM";
        return true;
      }
      if (item < 0 || item > int(f->def.fields.size())) {
        *error = msg::DFERR_FIELD_NUMBER_RANGE;
        return false;
      }
      *out = f->def.fields[size_t(item - 1)].name;
      return true;
    default:
      break;
  }
  *error = msg::DFERR_BAD_ATTRIBUTE_VALUE;
  return false;
}

}  // namespace

unsigned int dfInitialize(const char* reserved, const char* collateDir) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  return dfapi::Initialize(in, collateDir);
}

void dfDeinitialize(void) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  // Files are closed while the instance still has its state, and only then is it reset. Slot 0 is
  // no file number, and if no slot was ever created the loop does nothing.
  for (size_t i = 1; i < in.files.size(); ++i) dfapi::CloseFile(in, int(i));
  dfapi::ResetInstance(in);
}

long dfAttributeGetNumeric(int file, int item, int subItem, int attribute) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  long value = 0;
  int error = 0;
  // Failure gives -1 with an error on the stack. An error of -1 from GetNumeric means OpenOrFail
  // has pushed it already.
  if (GetNumeric(in, file, item, subItem, attribute, &value, &error)) return value;
  if (error > 0)
    Fail(in, error,
         "attribute " + std::to_string(attribute) + " of file " + std::to_string(file) + " item " +
             std::to_string(item));
  return -1;
}

int dfAttributeGetString(int file, int item, int subItem, int attribute, char* buffer, int size) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  std::string value;
  int error = 0;
  if (!GetString(in, file, item, attribute, &value, &error)) {
    // The buffer is emptied on failure, so a caller that ignores the result does not read stale
    // text.
    if (buffer && size > 0) buffer[0] = 0;
    return Fail(in, error,
                "attribute " + std::to_string(attribute) + " of file " + std::to_string(file));
  }
  return CopyString(in, value, buffer, size);
}

int dfAttributeSetNumeric(int file, int item, int subItem, int attribute, long value) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  switch (attribute) {
    case DF_ATTR_DATE_FORMAT:
      if (value < 0 || value > 2) return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE, "date format");
      in.dateFormat = int(value);
      return 0;
    case DF_ATTR_DATE_4DIGIT:
      in.date4 = value ? 1 : 0;
      return 0;
    case DF_ATTR_DECIMAL_SEP:
      // Allows the characters 33 to 126 except digits and signs, which could not be told from the
      // rest of a number. '.' and ',' pass, a space does not.
      if (value <= ' ' || value > 126 || (value >= '0' && value <= '9') || value == '-' ||
          value == '+')
        return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE, "decimal separator");
      in.decimalSep = int(value);
      return 0;
    case DF_ATTR_THOUSANDS_SEP:
      // Only the low byte is kept: 300 is stored as 44.
      in.thousandsSep = int(value & 0xFF);
      return 0;
    case DF_ATTR_CACHE_LIMIT:
      if (value < 1 || value > dfapi::kMaxCacheMiB)
        return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE, "page cache limit (MiB, 1-1048576)");
      // Widened before the shift, because a limit of 4096 MiB already needs more than 32 bits.
      in.cacheBudget.limit = uint64_t(value) << 20;
      return 0;
    case DF_ATTR_SYNC_ON_COMMIT:
      in.syncOnCommit = value != 0;
      return 0;
    case DF_ATTR_LOCK_TIMEOUT:
      // The value is in milliseconds, from 0 up to one hour.
      if (value < 0 || value > 3600000)
        return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE, "lock timeout");
      in.lockTimeoutMs = int(value);
      return 0;
    default:
      break;
  }
  // Index and segment attributes go on with the file number unchecked; this function does not test
  // whether the file is open.
  if (attribute >= 300 && attribute < 500)
    return dfapi::SetIndexAttribute(in, file, item, subItem, attribute, value);
  return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE,
              "attribute " + std::to_string(attribute) + " cannot be set");
}

int dfAttributeSetString(int file, int item, int subItem, int attribute, const char* text) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  // A null text counts as empty, so it clears the path but is refused as a file list name.
  if (text == nullptr) text = "";
  switch (attribute) {
    case DF_ATTR_DFPATH:
      in.dfpath = text;
      // The list in memory was read under the old path, so it is marked for loading again.
      in.listLoaded = false;
      return 0;
    case DF_ATTR_FILELIST_NAME:
      // Only a bare file name is taken; a name with a directory in it is refused.
      if (text[0] == 0 || std::strchr(text, '/') != nullptr)
        return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE, "file list name");
      in.filelistName = text;
      in.listLoaded = false;
      return 0;
    default:
      break;
  }
  return Fail(in, msg::DFERR_BAD_ATTRIBUTE_VALUE,
              "attribute " + std::to_string(attribute) + " cannot be set");
}

int dfFileOpen(const char* name, int mode, int* number) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  int local = 0;
  // A caller that does not want the number may pass null; OpenFileByName still gets a valid place
  // to write it.
  if (number == nullptr) number = &local;
  if (mode != 0 && mode != DF_OPEN_READ_ONLY)
    return Fail(in, msg::DFERR_BAD_PARAMETER, "open mode " + std::to_string(mode));
  dfapi::RefreshFileList(in);
  return dfapi::OpenFileByName(in, name, number, mode == DF_OPEN_READ_ONLY);
}

int dfFileClose(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  if (file <= 0 || file >= dfapi::FileLimit())
    return Fail(in, msg::DFERR_BAD_FILE_NUMBER, std::to_string(file));
  // Closing returns 0 for any number in range, whether or not a file was open under it.
  dfapi::CloseFile(in, file);
  return 0;
}

int dfFileCloseAll(int flag) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  // Flag 1 releases the handles but does not close the files; later reads ask for them again
  // through EnsureHandles. Any other flag closes every file and drops the list as well.
  if (flag == 1) {
    dfapi::ReleaseHandles(in);
  } else {
    for (size_t i = 1; i < in.files.size(); ++i) dfapi::CloseFile(in, int(i));
    in.listLoaded = false;
  }
  return 0;
}

int dfFileIdle(int file, int idle) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  if (idle == 0) return dfapi::ResumeFile(in, *f);
  dfapi::IdleFile(in, *f);
  return 0;
}

int dfFileClear(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  dfapi::ClearBuffer(*f);
  return 0;
}

// A nonzero hold takes the shared lock and returns with it still held, so finds made until a call
// with 0 see no change by others. dfRecordFind checks for this with ReadHeld.
int dfFileReadHold(int file, int hold) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  if (hold == 0) {
    dfapi::ReadUnlock(*f);
    return 0;
  }
  if (!dfapi::EnsureHandles(in, *f)) return Fail(in, msg::DFERR_READ_ERROR, f->datPath);
  uint64_t generation = 0;
  return dfapi::ReadLock(in, *f, &generation);
}

int dfFileReread(void) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  // Holds the first error met. The loop goes on after a failure, so one bad table does not keep
  // the others from being locked and reread.
  int first = 0;
  for (int number : in.openNumbers) {
    OpenFile* p = in.files[size_t(number)].get();
    // A file without a current record, or with a cleared buffer, has nothing to read again.
    if (!p || p->recnum == 0 || p->cleared) continue;
    bool live = false;
    if (!dfapi::EnsureHandles(in, *p)) {
      if (!first) first = Fail(in, msg::DFERR_READ_ERROR, p->datPath);
      continue;
    }
    // The lock comes before the read, so the record taken up is the one that stands under the
    // lock.
    if (int e = dfapi::LockForReread(in, *p)) {
      if (!first) first = e;
      continue;
    }
    uint64_t g = 0;
    if (int e = dfapi::ReadBegin(in, *p, &g)) {
      if (!first) first = e;
      continue;
    }
    // From the file itself, not from the pages read before; unless the
    // transaction holds the table's write lock, under which no other
    // process changed it since the pages were taken up.
    if (!dfapi::HeldByTransaction(in, *p))
      p->cache.Forget(dfapi::RecordOffset(p->def, p->recnum), p->def.recordLength);
    // Read into scratch first: if the read fails or the record is gone, the record buffer stays as
    // it was.
    if (!dfapi::ReadSlot(*p, p->recnum, p->scratch.data(), &live)) {
      if (!first) first = Fail(in, msg::DFERR_READ_ERROR, p->datPath);
      continue;
    }
    if (!live) {
      if (!first)
        first = Fail(in, msg::DFERR_REC_NOT_FOUND,
                     "record " + std::to_string(p->recnum) + " of " + p->basePath);
      continue;
    }
    // A record changed since it was found no longer stands where the
    // index path does: the next find searches from its new key.
    if (p->record != p->scratch) p->pathIndex = -1;
    // Must come after the comparison above, which needs the old contents to tell whether the
    // record changed.
    p->record = p->scratch;
  }
  return first;
}

int dfRecordFind(int file, int index, int mode) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  // A find that overlapped a change made by another process is made again
  // on what the change left.
  // After two such finds it is made under the shared lock that no change
  // runs under: a bounded wait instead of retries without end, and an answer
  // (a damage error above all) that no change in flight can have falsified.
  for (int attempt = 0;; ++attempt) {
    // Attempts 0 and 1 read without a lock and check afterwards; attempt 2 is the one under the
    // lock and always returns.
    uint64_t generation = 0;
    if (attempt == 2) {
      // The lock is released on every outcome of the find, before its result is returned.
      if (int e = dfapi::ReadLock(in, *f, &generation)) return e;
      const int e = dfapi::Find(in, *f, index, mode);
      dfapi::ReadUnlock(*f);
      return e;
    }
    if (int e = dfapi::ReadBegin(in, *f, &generation)) return e;
    // The caller already holds the shared lock through dfFileReadHold, so nothing can change
    // during the find and its first answer stands.
    if (dfapi::ReadHeld(*f)) return dfapi::Find(in, *f, index, mode);
    // A find moves the position it starts from. Without going back to the saved state, a second
    // "next" would start from where the first one ended and could skip a record.
    dfapi::SaveReadState(in, *f);
    const int e = dfapi::Find(in, *f, index, mode);
    // Damage is believed only when the find under the lock sees it too.
    const bool damage = dfapi::SawDamage(*f);
    // Any result is accepted if no change came between, a failed find included: e may just as well
    // say that no record was found.
    if (dfapi::ReadStillValid(*f, generation) && !damage) return e;
    dfapi::RestoreReadState(in, *f);
    // The loop adds one to this, so the next pass is attempt 2: suspected damage goes straight to
    // the locked find without a second unlocked try.
    if (damage) attempt = 1;
  }
}

int dfRecordSave(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  return dfapi::RecordSave(in, *f);
}

int dfRecordDelete(int file) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  return dfapi::RecordDelete(in, *f);
}

unsigned int dfFieldGetString(int file, int field, char* buffer, long offset, long size) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  // The result is unsigned, so failure is DF_FAIL16 and not the error number; that one is on the
  // stack from OpenOrFail.
  if (f == nullptr) return DF_FAIL16;
  return dfapi::FieldGetString(in, *f, field, buffer, offset, size);
}

int dfFieldPutString(int file, int field, const char* text, long offset, long length, int flags) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  return dfapi::FieldPutString(in, *f, field, text, offset, length);
}

int dfFieldGetBCD(int file, int field, DfBcd* value) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  return dfapi::FieldGetBcd(in, *f, field, value);
}

int dfFieldPutBCD(int file, int field, const DfBcd* value) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  EnsureStarted(in);
  OpenFile* f = OpenOrFail(in, file);
  if (f == nullptr) return FileError(file);
  // Checked here because FieldPutBcd takes a reference, and a null pointer must not be
  // dereferenced to make one.
  if (value == nullptr) return Fail(in, msg::DFERR_BAD_PARAMETER, "value");
  return dfapi::FieldPutBcd(in, *f, field, *value);
}

// The conversions touch nothing of the instance but its decimal separator
// and, when they fail, its error stack: they take the mutex only then.
int FailLocked(int number, const std::string& detail = std::string()) {
  // Takes the mutex itself, so it must not be called from code that already holds it; such code
  // calls Fail directly.
  Instance& in = TheInstance();
  Lock lock(in.mu);
  return Fail(in, number, detail);
}

int dfBCDToString(const DfBcd* value, char* text, int width, int places) {
  if (value == nullptr || text == nullptr || width < 1)
    return FailLocked(msg::DFERR_BAD_PARAMETER, "dfBCDToString");
  // Read without the mutex. Relaxed order is enough, because the separator is a single value and
  // no other data is read on the strength of it.
  const char separator = char(TheInstance().decimalSep.load(std::memory_order_relaxed));
  if (int e = dfapi::BcdToText(*value, text, width, places, separator)) return FailLocked(e);
  return 0;
}

int dfStringToBCD(const char* text, DfBcd* value) {
  if (value == nullptr) return FailLocked(msg::DFERR_BAD_PARAMETER, "dfStringToBCD");
  // A null text is converted as an empty string, while a null value is an error because there is
  // nowhere to write.
  if (text == nullptr) text = "";
  const char separator = char(TheInstance().decimalSep.load(std::memory_order_relaxed));
  if (int e = dfapi::TextToBcd(text, std::strlen(text), value, separator))
    return FailLocked(e, std::string("\"") + text + "\"");
  return 0;
}

long dfBCDToLong(const DfBcd* value) {
  long out = 0;
  // Failure returns 0, which is also a valid result; only the error stack tells the two apart.
  if (value == nullptr || !dfapi::BcdToLongValue(*value, &out)) {
    FailLocked(msg::DFERR_NUM_TOO_BIG_FOR_INT);
    return 0;
  }
  return out;
}

int dfLongToBCD(long number, DfBcd* value) {
  if (value == nullptr) return FailLocked(msg::DFERR_BAD_PARAMETER, "dfLongToBCD");
  // Takes at most 14 digits: 99999999999999 converts, one more fails. The result is then zeroed,
  // so no earlier digits remain in it.
  if (number > 99999999999999L || number < -99999999999999L) {
    std::memset(value->b, 0, sizeof value->b);
    return FailLocked(msg::DFERR_NUMBER_TOO_LARGE);
  }
  dfapi::LongToBcd(number, value);
  return 0;
}

long dfDateToJulian(const char* text) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  // A null text gives 0 without an error, whereas text that cannot be converted gives 0 with one
  // on the stack.
  if (text == nullptr) return 0;
  int error = 0;
  const long day = dfapi::TextToDay(in, text, std::strlen(text), &error);
  if (error) {
    Fail(in, error, std::string("\"") + text + "\"");
    return 0;
  }
  return day;
}

int dfJulianToDate(long day, char* text, int size) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  if (text == nullptr || size < 1) return Fail(in, msg::DFERR_BAD_PARAMETER, "dfJulianToDate");
  if (int e = dfapi::DayToText(in, day, text, size)) {
    // Removes whatever the failed conversion may have written.
    text[0] = 0;
    return Fail(in, e, "day " + std::to_string(day));
  }
  return 0;
}

int dfStringCompare(int file, const char* a, const char* b, int mode) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  return dfapi::CompareText(in.collation, a, b, mode == 2);
}

int dfCollatingWeights(unsigned char* weights) {
  Instance& in = TheInstance();
  Lock lock(in.mu);
  if (weights == nullptr) return Fail(in, msg::DFERR_BAD_PARAMETER, "dfCollatingWeights");
  // No size is passed in, so the caller's buffer must have room for the whole weight table.
  std::memcpy(weights, in.collation.weight, sizeof in.collation.weight);
  return 0;
}

int dfTransactionStart(void) { return Locked(dfapi::TransactionStart); }

int dfTransactionCommit(void) { return Locked(dfapi::TransactionCommit); }

int dfTransactionAbort(void) { return Locked(dfapi::TransactionAbort); }

int dfTransactionMark(void) { return Locked(dfapi::TransactionMark); }

int dfTransactionUndoToMark(void) { return Locked(dfapi::TransactionUndoToMark); }

int dfTransactionLevel(void) {
  return Locked([](Instance& in) { return in.txnDepth; });
}

int dfErrorGet(int* number, char* text, int size) {
  Instance& in = TheInstance();
  // No error: nothing to take from the stack (an error another thread
  // pushes meanwhile is the next call's).
  if (in.errorCount.load(std::memory_order_acquire) == 0) {
    if (number) *number = 0;
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  Lock lock(in.mu);
  // Tested again under the lock, as another thread may have taken the last error since the first
  // test.
  if (in.errorCount == 0) {
    if (number) *number = 0;
    if (text && size > 0) text[0] = 0;
    return 0;
  }
  // The stack is a ring of 64 entries read oldest first. With errorFirst at 63 and two errors
  // held, this call takes entry 63 and the next one entry 0. The error is removed even if number
  // and text are null.
  const dfapi::ErrorEntry& e = in.errors[in.errorFirst];
  in.errorFirst = (in.errorFirst + 1) % 64;
  --in.errorCount;
  if (number) *number = e.number;
  // Text that does not fit is cut to size - 1 characters, not refused as in CopyString.
  if (text && size > 0) std::snprintf(text, size_t(size), "%s", e.text);
  return 1;
}

int dfErrorGetNumber(void) {
  Instance& in = TheInstance();
  if (in.errorCount.load(std::memory_order_acquire) == 0) return 0;
  Lock lock(in.mu);
  // Looks at the oldest error without removing it, so dfErrorGet still returns it. The count is
  // tested again because it may have dropped to 0 before the lock was taken.
  return in.errorCount ? in.errors[in.errorFirst].number : 0;
}
