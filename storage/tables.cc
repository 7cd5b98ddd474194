// The table list, opening and closing tables, and the table definition:
// columns from the DataFlex fields, index definitions, and the expansion of
// index segments on overlap fields into the fields beneath them.
#include <strings.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "resources/messages.h"
#include "storage/internal.h"
#include "storage/scan.h"
#include "trace/trace.h"

namespace storage {

namespace {

// Highest index number. Index 0 stands for the record number and is answered without asking the
// engine for segments.
constexpr int kMaxIndex = 15;

// A numeric attribute of the table's file; 0 when it cannot be read (the
// error is drained).
long Numeric(IsamTable* table, int item, int sub, int attribute, bool* failed = nullptr) {
  const dataflex::DacApi& api = Api(table);
  long value = api.dfAttributeGetNumeric(table->fileNumber, item, sub, attribute);
  MessageId error = DrainErrors(api, false);
  // A value of -1 counts as a failure even when no error was queued. The flag is set here but
  // never cleared, so the caller must start it at false.
  if (error != 0 || value == -1) {
    if (failed != nullptr) *failed = true;
    return 0;
  }
  return value;
}

// The fields that tile an overlap field from its start, in out (at most
// kMaxSegments); 0 when the overlap cannot be expanded.
int ExpandOverlap(IsamTable* table, int overlap, int16_t* out) {
  // An unreadable length comes back as 0, which makes end equal start: the loop is skipped and the
  // result is 0, not expandable.
  long start = Numeric(table, overlap, 0, DF_ATTR_FIELD_OFFSET);
  long end = start + Numeric(table, overlap, 0, DF_ATTR_FIELD_LENGTH);
  long fields = Numeric(table, 0, 0, DF_ATTR_FIELD_COUNT);
  long current = start;
  int count = 0;
  // Example: an overlap at offset 10 with length 7, over a text field of length 3 at 10 and a
  // numeric field of length 8 at 13. The steps move current from 10 to 13 and then to 17, which is
  // end, so two fields are returned.
  while (current < end) {
    int found = 0;
    long length = 0;
    // Fields are matched by offset, not by number, so each step searches again from field 1.
    // Overlap fields are passed over; otherwise the overlap would find itself at its own start.
    for (int f = 1; f <= fields; ++f) {
      long type = Numeric(table, f, 0, DF_ATTR_FIELD_TYPE);
      if (type == DF_OVERLAP || Numeric(table, f, 0, DF_ATTR_FIELD_OFFSET) != current) continue;
      found = f;
      length = Numeric(table, f, 0, DF_ATTR_FIELD_LENGTH);
      // The length of a numeric or date field is halved to get the distance to the next offset: a
      // length of 8 moves current by 4.
      if (type == DF_NUMERIC || type == DF_DATE) length /= 2;
      break;
    }
    // No field starts here, an empty one (which would never move on), one
    // reaching past the overlap, or more fields than an index can hold.
    if (found == 0 || length <= 0 || current + length > end || count == kMaxSegments) return 0;
    out[count++] = static_cast<int16_t>(found);
    current += length;
  }
  return count;
}

// Walks the expanded segments of an index: calls visit(position, field,
// overlap, rawSegment) for each, stopping when it returns true.
template <typename Visit>
int WalkSegments(IsamTable* table, int index, Visit visit) {
  // The record number is a single segment at position 0, with raw segment 0 because the engine
  // holds no segment for it.
  if (index == 0) {
    visit(0, 0, false, 0);
    return 1;
  }
  long segments = Numeric(table, index, 0, DF_ATTR_INDEX_SEGMENTS);
  // This caps the raw segments only. Each may expand into several fields, so positions can still
  // go past kMaxSegments, and visitors that store by position must check.
  if (segments > kMaxSegments) segments = kMaxSegments;
  int position = 0;
  for (int s = 1; s <= segments; ++s) {
    int field = static_cast<int>(Numeric(table, index, s, DF_ATTR_SEGMENT_FIELD));
    int16_t expanded[kMaxSegments];
    int count = 0;
    if (field > 0 && Numeric(table, field, 0, DF_ATTR_FIELD_TYPE) == DF_OVERLAP)
      count = ExpandOverlap(table, field, expanded);
    // A plain field and an overlap that could not be expanded both arrive here, and the field
    // itself is visited with overlap false.
    if (count == 0) {
      if (visit(position++, field, false, s)) return position;
    } else {
      // All fields of one overlap are passed with the same raw segment s, through which a visitor
      // can look up the direction and case setting they share.
      for (int i = 0; i < count; ++i)
        if (visit(position++, expanded[i], true, s)) return position;
    }
  }
  // The number of positions visited: a plain segment followed by an overlap of three fields gives
  // 4.
  return position;
}

void CopyName(char* out, size_t size, const char* text) {
  CopyText(out, size, text);
  OemToAnsi(out);
}

// Reads a string attribute of a file or entry into out; false on error.
bool StringAttribute(const dataflex::DacApi& api, int file, int attribute, char* out, int size,
                     bool silent) {
  // Cleared first so that the early return also leaves an empty string; size must be at least 1.
  out[0] = '\0';
  if (api.dfAttributeGetString == nullptr) return false;
  int rc = api.dfAttributeGetString(file, 0, 0, attribute, out, size);
  MessageId error = DrainErrors(api, silent);
  // Terminated by hand, so a value that fills the whole buffer still ends inside it.
  out[size - 1] = '\0';
  if (rc != 0 || error != 0) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void ApplyCase(char* name, NameCase mode) {
  if (mode == NameCase::kAsStored) return;
  for (char* p = name; *p != '\0'; ++p) {
    // toupper and tolower are undefined for negative values other than EOF, which a signed char
    // from 0x80 up would give.
    unsigned char c = static_cast<unsigned char>(*p);
    *p = static_cast<char>(mode == NameCase::kUpper ? toupper(c) : tolower(c));
  }
}

}  // namespace

// ---- Index readers ----------------------------------------------------------

int32_t IndexSegmentCount(IsamTable* table, int32_t index) {
  if (table == nullptr || index < 0 || index > kMaxIndex) return 0;
  // A visitor that never stops the walk makes the return value the full count after expansion.
  return WalkSegments(table, index, [](int, int, bool, int) { return false; });
}

// Positions count expanded fields, not raw segments. A bad index or a position past the end
// returns field -1, which callers can test for.
SegmentField IndexSegmentField(IsamTable* table, int32_t index, int32_t position) {
  SegmentField result{-1, false, 0, true, false};
  if (table == nullptr || index < 0 || index > kMaxIndex || position < 0) return result;
  if (index == 0) {
    if (position == 0) result = {0, false, DF_NUMERIC, true, false};
    return result;
  }
  int segment = 0;
  WalkSegments(table, index, [&](int at, int field, bool overlap, int raw) {
    if (at != position) return false;
    result.field = field;
    result.fromOverlap = overlap;
    // Direction and case belong to the raw segment, so its number is kept beside the expanded
    // position for the reads below.
    segment = raw;
    return true;
  });
  if (result.field < 0) return result;
  result.fieldType =
      result.field == 0 ? DF_NUMERIC
                        : static_cast<int32_t>(Numeric(table, result.field, 0, DF_ATTR_FIELD_TYPE));
  bool failed = false;
  long descending = Numeric(table, index, segment, DF_ATTR_SEGMENT_DESCENDING, &failed);
  // A direction that cannot be read counts as ascending.
  result.ascending = failed || descending == 0;
  result.ignoreCase = Numeric(table, index, segment, DF_ATTR_SEGMENT_CASE) == 1;
  return result;
}

// ---- Table list ---------------------------------------------------------------

Status ISAMGetTableList(IsamSession* session, const char* pattern, int32_t patternLength,
                        IsamTableList** list) {
  TraceEntry("ISAMGetTableList", session, "ISAM");
  if (list != nullptr) *list = nullptr;
  if (pattern == nullptr) {
    pattern = "%";
    patternLength = 1;
  }
  if (patternLength == -3) patternLength = static_cast<int32_t>(strlen(pattern));
  if (trace::IsOn()) {
    trace::LabelLine("Pattern: ", pattern, 1);
    trace::LabelNumberLine("Patten Length: ", patternLength, 1);
  }
  if (session == nullptr || list == nullptr || patternLength < 0)
    return TraceResult(Result(session, resources::ISAM_ERROR));
  IsamTableList* l = new (std::nothrow) IsamTableList{};
  char* copy = new (std::nothrow) char[static_cast<size_t>(patternLength) + 1];
  if (l == nullptr || copy == nullptr) {
    delete l;
    delete[] copy;
    return TraceResult(Result(session, resources::ISAM_GETTABLLISTMEM));
  }
  for (int32_t i = 0; i < patternLength; ++i) copy[i] = pattern[i] == '\\' ? '%' : pattern[i];
  copy[patternLength] = '\0';
  l->session = session;
  l->pattern = copy;
  l->patternLength = patternLength;
  l->first = true;
  l->current = 0;
  *list = l;
  if (trace::IsOn()) trace::HandleLine(l, "ISAMTableList", 1);
  return TraceResult(Result(session, 0));
}

Status ISAMGetNextTableName(IsamTableList* list, char* name) {
  TraceEntry("ISAMGetNextTableName", list, "ISAMTableList");
  if (name != nullptr) name[0] = '\0';
  if (list == nullptr || name == nullptr) return TraceResult(resources::ISAM_ERROR);
  IsamSession* session = list->session;
  const dataflex::DacApi& api = *session->api;
  for (;;) {
    // The next used entry of the file list (unused entries have no name).
    int previous = list->first ? 0 : list->current;
    list->first = false;
    long next = api.dfAttributeGetNumeric(previous, 0, 0, DF_ATTR_NEXT_ENTRY);
    if (DrainErrors(api, true) != 0 || next <= previous || next >= session->fileNumberLimit) {
      list->current = session->fileNumberLimit;
      return TraceResult(Result(session, resources::ISAM_EOF));
    }
    list->current = static_cast<int32_t>(next);
    char logical[64];
    if (!StringAttribute(api, list->current, DF_ATTR_LOGICAL_NAME, logical, sizeof logical, true)) {
      list->current = session->fileNumberLimit;
      return TraceResult(Result(session, resources::ISAM_EOF));
    }
    if (logical[0] == '\0') continue;
    OemToAnsi(logical);
    ApplyCase(logical, session->nameCase);
    if (!LikeMatch(logical, static_cast<int32_t>(strlen(logical)), list->pattern,
                   list->patternLength))
      continue;
    CopyText(list->name, sizeof list->name, logical);
    StringAttribute(api, list->current, DF_ATTR_FILE_NAME, list->fileName, sizeof list->fileName,
                    true);
    OemToAnsi(list->fileName);
    // The description is text like a field's: handed over as stored, in the
    // table code page, for the connection's converters.
    StringAttribute(api, list->current, DF_ATTR_DISPLAY_NAME, list->displayName,
                    sizeof list->displayName, true);
    CopyText(name, 64, logical);
    if (trace::IsOn()) trace::TextLine(name, 1);
    return TraceResult(Result(session, 0));
  }
}

Status ISAMFreeTableList(IsamTableList* list) {
  TraceEntry("ISAMFreeTableList", list, "ISAMTableList");
  if (list != nullptr) {
    delete[] list->pattern;
    delete list;
  }
  return TraceResult(0);
}

// ---- Open and close ---------------------------------------------------------

namespace {

void FreeTable(IsamTable* table) {
  if (table == nullptr) return;
  FreeScanState(table);
  delete[] table->columns;
  delete table;
}

// ---- Tables kept between statements ----------------------------------------------

// The kept tables of every session of the process, and how many it may
// keep: a thirty-second of its descriptor limit (32 under the usual 1024),
// at least twice what one session keeps, so that kept tables (each holding a few
// descriptors) never take those the application needs, whatever number of
// connections it opens.
std::atomic<int> g_keptTotal{0};
int ProcessKeepLimit() {
  static const int limit = [] {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return 4096;
    return static_cast<int>(std::clamp<rlim_t>(r.rlim_cur / 32, 2 * kKeptTables, 4096));
  }();
  return limit;
}

// Whether the session keeps the tables its statements close: the engine
// can keep a file open unused, and the session allows memory for it.
bool Keeping(const IsamSession* session) {
  return session->keepBytes > 0 && session->api->dfFileIdle != nullptr;
}

// A numeric attribute of a file, or of the engine (file 0); -1 when it
// cannot be read.
long EngineNumber(const dataflex::DacApi& api, int file, int attribute) {
  const long value = api.dfAttributeGetNumeric(file, 0, 0, attribute);
  return DrainErrors(api, true) != 0 ? -1 : value;
}

// Gives up a table that is not kept: its file is closed when no other
// table has it open, and the table is freed. `active` when a statement
// still counted it as in use.
MessageId Discard(IsamTable* table, bool active) {
  IsamSession* session = table->session;
  Instance* instance = session->instance;
  const dataflex::DacApi& api = *session->api;
  const int32_t number = table->fileNumber;
  bool last;
  {
    std::lock_guard<std::mutex> lock(instance->tablesMutex);
    const size_t n = static_cast<size_t>(number);
    if (instance->openCounts[n] > 0) instance->openCounts[n] -= 1;
    if (active && instance->activeCounts[n] > 0) instance->activeCounts[n] -= 1;
    if (CurrentTableOf(instance, number) == table || instance->openCounts[n] == 0)
      SetCurrentTable(instance, number, nullptr);
    last = instance->openCounts[n] == 0;
  }
  FreeTable(table);
  if (!last || api.dfFileClose == nullptr) return 0;
  api.dfFileClose(number);
  return DrainErrors(api, false);
}

// Closes the kept tables for which `which` is true, and their files with
// the last of them.
template <typename Which>
void CloseKept(Instance* instance, Which which) {
  std::vector<IsamTable*> chosen;
  {
    std::lock_guard<std::mutex> lock(instance->tablesMutex);
    auto& kept = instance->kept;
    for (auto at = kept.begin(); at != kept.end();) {
      if (which(*at)) {
        chosen.push_back(*at);
        at = kept.erase(at);
        g_keptTotal.fetch_sub(1);
      } else {
        ++at;
      }
    }
  }
  for (IsamTable* table : chosen) Discard(table, false);
}

// The session's least recently closed kept table, and how many it keeps.
IsamTable* OldestKept(IsamSession* session, int* count, int32_t* files) {
  Instance* instance = session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  IsamTable* oldest = nullptr;
  *count = 0;
  for (IsamTable* table : instance->kept) {
    if (table->session != session) continue;
    if (oldest == nullptr) oldest = table;
    if (*count <= kKeptTables) files[*count] = table->fileNumber;
    *count += 1;
  }
  return oldest;
}

// Closes the session's least recently used kept tables while it keeps more
// than kKeptTables, or while their files' page caches hold more than the
// session allows.
void TrimKept(IsamSession* session) {
  const dataflex::DacApi& api = *session->api;
  for (;;) {
    int32_t files[kKeptTables + 1];
    int count = 0;
    IsamTable* oldest = OldestKept(session, &count, files);
    if (oldest == nullptr) return;
    bool over = count > kKeptTables;
    if (!over) {
      // Each file once, however many kept tables have it open.
      std::sort(files, files + count);
      int64_t held = 0;
      for (int i = 0; i < count; ++i)
        if (i == 0 || files[i] != files[i - 1])
          held += std::max(EngineNumber(api, files[i], DF_ATTR_CACHE_HELD), 0L);
      over = held > session->keepBytes;
    }
    if (!over) return;
    CloseKept(session->instance, [oldest](const IsamTable* t) { return t == oldest; });
  }
}

// Before a file is opened anew: the session's kept tables are closed, the
// least recently used first, while the engine's page caches reserve more
// than half of what they may, so that the new file's caches get their room.
void MakeRoom(IsamSession* session) {
  const dataflex::DacApi& api = *session->api;
  const long limit = EngineNumber(api, 0, DF_ATTR_CACHE_LIMIT);
  if (limit <= 0) return;
  for (;;) {
    const long reserved = EngineNumber(api, 0, DF_ATTR_CACHE_RESERVED);
    if (reserved < 0 || reserved <= (limit << 20) / 2) return;
    int32_t files[kKeptTables + 1];
    int count = 0;
    IsamTable* oldest = OldestKept(session, &count, files);
    if (oldest == nullptr) return;
    CloseKept(session->instance, [oldest](const IsamTable* t) { return t == oldest; });
  }
}

// Closes every kept table of file `number`, and the file with the last
// table open on it.
void CloseFileOf(IsamSession* session, int32_t number) {
  Instance* instance = session->instance;
  CloseKept(instance, [number](const IsamTable* t) { return t->fileNumber == number; });
  bool unused;
  {
    std::lock_guard<std::mutex> lock(instance->tablesMutex);
    unused = instance->openCounts[static_cast<size_t>(number)] == 0;
  }
  if (unused && session->api->dfFileClose != nullptr) {
    session->api->dfFileClose(number);
    DrainErrors(*session->api, false);
  }
}

// The session's kept table of that name, the most recently closed first,
// counted as in use again; *firstUse when no other table used its file.
IsamTable* TakeKept(IsamSession* session, const char* name, bool* firstUse) {
  Instance* instance = session->instance;
  std::lock_guard<std::mutex> lock(instance->tablesMutex);
  auto& kept = instance->kept;
  for (size_t i = kept.size(); i-- > 0;) {
    IsamTable* table = kept[i];
    if (table->session != session || strcasecmp(table->name, name) != 0) continue;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    g_keptTotal.fetch_sub(1);
    table->kept = false;
    const size_t n = static_cast<size_t>(table->fileNumber);
    *firstUse = ++instance->activeCounts[n] == 1;
    return table;
  }
  return nullptr;
}

// Hands out a kept table again when its file is still the table its name
// gives, with the definition it read; otherwise it is closed with every
// other kept table of the file (and the file), and false says to open the
// name anew.
bool Reuse(IsamTable* table, bool firstUse, const char* name, bool readOnly) {
  IsamSession* session = table->session;
  const dataflex::DacApi& api = *session->api;
  const int32_t number = table->fileNumber;
  bool same = true;
  if (firstUse) {
    const int rc = api.dfFileIdle(number, 0);
    same = DrainErrors(api, false) == 0 && rc == 0;
  }
  same = same && EngineNumber(api, number, DF_ATTR_DEFINITION_STAMP) == table->definitionStamp;
  if (!same) {
    Discard(table, true);
    CloseFileOf(session, number);
    return false;
  }
  CopyText(table->name, sizeof table->name, name);
  table->readOnly = session->readOnly || readOnly;
  table->currentIndex = 0;
  table->reverse = false;
  memset(table->savedRecord, 0, sizeof table->savedRecord);
  SetCurrentTable(session->instance, number, table);
  return true;
}

// Opens the file under a number of its own when the first try could not
// find it; on failure notes the name for the message.
MessageId RetryOpen(IsamSession* session, const char* fileName, int* number) {
  const dataflex::DacApi& api = *session->api;
  int candidate = 0;
  int free = -1;
  for (;;) {
    long next = api.dfAttributeGetNumeric(candidate, 0, 0, DF_ATTR_NEXT_USED);
    // Stops on an error, at the limit, or when the number does not rise. In those cases free stays
    // -1 and the second open is not tried.
    if (DrainErrors(api, false) != 0 || next == -1 || next == DF_FAIL16 || next <= candidate ||
        next >= session->fileNumberLimit)
      break;
    candidate = static_cast<int>(next);
    long open = api.dfAttributeGetNumeric(candidate, 0, 0, DF_ATTR_FILE_OPEN);
    if (DrainErrors(api, false) != 0) break;
    // The first used number whose file is not open is taken, so the retry does not land on a file
    // already open.
    if (open == 0) {
      free = candidate;
      break;
    }
  }
  MessageId second = resources::DFERR_CANT_OPEN_DATA_FILE;
  if (free > 0) {
    *number = free;
    int rc = api.dfFileOpen(fileName, 0, number);
    MessageId drained = DrainErrors(api, false);
    // An error from the queue is preferred to the return code, which is used when the queue held
    // none.
    second = drained != 0 ? drained : static_cast<MessageId>(rc);
    if (second == 0) return 0;
  }
  // Tell a table of the file list whose file is missing from a file that is
  // nowhere on the data path.
  int entry = 0;
  for (;;) {
    long next = api.dfAttributeGetNumeric(entry, 0, 0, DF_ATTR_NEXT_ENTRY);
    if (DrainErrors(api, true) != 0 || next <= entry || next >= session->fileNumberLimit) break;
    entry = static_cast<int>(next);
    char logical[64];
    if (!StringAttribute(api, entry, DF_ATTR_LOGICAL_NAME, logical, sizeof logical, true)) break;
    // The entry is found by logical name, without regard to case, but its root name goes into the
    // message. This match decides the result whatever the second open returned.
    if (strcasecmp(logical, fileName) == 0) {
      char root[64];
      StringAttribute(api, entry, DF_ATTR_ROOT_NAME, root, sizeof root, true);
      CopyName(session->failedName, sizeof session->failedName, root);
      return resources::ISAM_DAT_FILELIST;
    }
  }
  if (second == resources::DFERR_CANT_OPEN_DATA_FILE) {
    CopyName(session->failedName, sizeof session->failedName, fileName);
    return resources::ISAM_DAT_PATHERROR;
  }
  return second;
}

// Builds column c of the table.
MessageId BuildColumn(IsamTable* table, int c) {
  IsamSession* session = table->session;
  IsamColumn& column = table->columns[c];
  int field = c + (table->recnumHidden ? 1 : 0);
  column.fieldNumber = static_cast<int16_t>(field);
  column.defaultText = "NULL";
  // Empty text, binary and date fields read as NULL when the data source says
  // so; otherwise a NULL could not be told from an empty value.
  column.nullable = session->emptyAsNull ? 1 : 0;
  if (field == 0) {
    CopyText(column.name, sizeof column.name, "RECORD_NUMBER");
    column.sqlType = 4;  // SQL_INTEGER
    column.length = 10;
    column.nullable = 0;
    column.indexUse = 9;
    column.keyFlag = 1;
    column.fieldType = DF_NUMERIC;
    return 0;
  }
  bool failed = false;
  long type = Numeric(table, field, 0, DF_ATTR_FIELD_TYPE, &failed);
  if (failed) return resources::ISAM_OPENTABLE_GETYPE;
  column.fieldType = static_cast<int16_t>(type);
  long length = Numeric(table, field, 0, DF_ATTR_FIELD_LENGTH, &failed);
  if (failed)
    return resources::ISAM_OPENTABLE_GETLEN;  // the length could not be read (no catalogue text)
  switch (type) {
    case DF_ASCII:
    case DF_OVERLAP:
    case DF_TEXT:
    case DF_BINARY:
      column.sqlType = session->longText && length > 255 ? -1 : 12;  // LONGVARCHAR : VARCHAR
      if (session->longTextLimit >= 1 && length > session->longTextLimit)
        length = session->longTextLimit;
      column.length = static_cast<int32_t>(length);
      break;
    case DF_NUMERIC: {
      long places = Numeric(table, field, 0, DF_ATTR_FIELD_DECIMALS, &failed);
      if (failed) return resources::ISAM_OPENTABLE_GETPRE;
      // A numeric field has no NULL: an empty one holds 0, and reads so.
      column.nullable = 0;
      column.defaultText = "0";
      column.sqlType = 3;  // SQL_DECIMAL
      column.length = static_cast<int32_t>(length);
      column.scale = static_cast<int16_t>(places);
      break;
    }
    case DF_DATE:
      column.sqlType = 9;  // SQL_DATE
      column.length = 10;
      break;
    default:
      return resources::ISAM_OPENTABLE_UNKNOW;
  }
  char name[64];
  const dataflex::DacApi& api = Api(table);
  name[0] = '\0';
  if (api.dfAttributeGetString != nullptr &&
      api.dfAttributeGetString(table->fileNumber, field, 0, DF_ATTR_FIELD_NAME, name,
                               sizeof name) != 0)
    name[0] = '\0';
  DrainErrors(api, false);
  name[sizeof name - 1] = '\0';
  if (name[0] == '\0') {
    snprintf(column.name, sizeof column.name, "FIELD_%d", field);
  } else {
    CopyName(column.name, sizeof column.name, name);
  }
  return 0;
}

void BuildIndexes(IsamTable* table) {
  // Every slot is set to empty first, with columns at -1 and directions at 'A', because indexes
  // without segments are passed over below.
  for (int i = 0; i < kMaxIndexes; ++i) {
    table->indexes[i].count = 0;
    table->hiddenIndexes[i].count = 0;
    for (int s = 0; s < kMaxSegments; ++s) {
      table->indexes[i].columns[s] = -1;
      table->indexes[i].directions[s] = 'A';
      table->hiddenIndexes[i].columns[s] = -1;
      table->hiddenIndexes[i].directions[s] = 'A';
    }
  }
  int hidden = table->recnumHidden ? 1 : 0;
  // Index 0 refers to column 0, the record number, so it stays empty when that column is hidden.
  if (!table->recnumHidden) {
    table->indexes[0].count = 1;
    table->indexes[0].columns[0] = 0;
  }
  for (int index = 1; index <= kMaxIndex; ++index) {
    IndexDefinition definition{};
    int lastField = -1;
    WalkSegments(table, index, [&](int at, int field, bool, int raw) {
      // Expanded overlaps can give more positions than the arrays hold; stopping here keeps the
      // writes below inside them.
      if (at >= kMaxSegments) return true;
      // Turns a field number into a column number, the reverse of BuildColumn: field 3 is column 2
      // when the record number is hidden and column 3 when it is shown.
      definition.columns[at] = static_cast<int16_t>(field - hidden);
      definition.directions[at] =
          Numeric(table, index, raw, DF_ATTR_SEGMENT_DESCENDING) != 0 ? 'D' : 'A';
      definition.count = static_cast<int16_t>(at + 1);
      lastField = field;
      return false;
    });
    if (definition.count == 0) continue;
    for (int s = definition.count; s < kMaxSegments; ++s) {
      definition.columns[s] = -1;
      definition.directions[s] = 'A';
    }
    // An index that ends in the hidden record number has a column the caller cannot see. It is
    // kept in hiddenIndexes, and its slot in indexes stays empty.
    if (table->recnumHidden && lastField == 0) {
      table->hiddenIndexes[index] = definition;
    } else {
      table->indexes[index] = definition;
    }
  }
}

MessageId OpenTable(IsamSession* session, const char* name, bool readOnly, IsamTable** out) {
  TraceEntry("ISAMOpenTable", session, "ISAM");
  if (trace::IsOn()) trace::TextLine(name, 1);
  if (out != nullptr) *out = nullptr;
  if (session == nullptr || session->api == nullptr || name == nullptr || out == nullptr)
    return TraceResult(Result(session, resources::ISAM_ERROR));
  const dataflex::DacApi& api = *session->api;
  session->failedName[0] = '\0';

  // 1. The file name: without ".DAT", and after the last path separator.
  char full[196];
  CopyText(full, sizeof full, name);
  size_t length = strlen(full);
  if (length > 4 && strcasecmp(full + length - 4, ".DAT") == 0) full[length - 4] = '\0';
  const char* fileName = full;
  for (const char* p = full; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') fileName = p + 1;
  if (fileName[0] == '\0')
    return TraceResult(Result(session, resources::DFERR_CANT_OPEN_DATA_FILE));

  // A table the session kept from an earlier statement.
  const bool keeping = Keeping(session);
  if (keeping) {
    bool firstUse = false;
    if (IsamTable* kept = TakeKept(session, name, &firstUse)) {
      if (Reuse(kept, firstUse, name, readOnly)) {
        *out = kept;
        if (trace::IsOn()) trace::HandleLine(kept, "ISAM", 1);
        return TraceResult(Result(session, 0));
      }
    } else {
      MakeRoom(session);
    }
  }

  // 2-3. Open it.
  Instance* instance = session->instance;
  int number = 0;
  for (int attempt = 0;; ++attempt) {
    number = 0;
    int rc = api.dfFileOpen(fileName, 0, &number);
    char why[sizeof session->refusal - 2];
    const MessageId first = DrainErrors(api, false, why, sizeof why);
    MessageId code = first != 0 ? first : static_cast<MessageId>(rc);
    if (code == resources::DFERR_CANT_OPEN_DATA_FILE) code = RetryOpen(session, fileName, &number);
    if (code != 0) {
      // The engine's reason (a file it may not read, a change it cannot
      // undo without writing) goes with the message.
      Result(session, code);
      if (code != resources::ISAM_DAT_PATHERROR) NoteFileReason(session, first, why);
      return TraceResult(code);
    }
    if (number <= 0 || number >= session->fileNumberLimit)
      return TraceResult(Result(session, resources::DFERR_FILE_LOC_OUTOFRANGE));
    bool firstUse;
    {
      std::lock_guard<std::mutex> lock(instance->tablesMutex);
      instance->openCounts[static_cast<size_t>(number)] += 1;
      firstUse = ++instance->activeCounts[static_cast<size_t>(number)] == 1;
    }
    // A file kept open unused may no longer be the table the name gives: it
    // is closed with the tables kept on it and the name opened again.
    if (!keeping || !firstUse) break;
    rc = api.dfFileIdle(number, 0);
    if (DrainErrors(api, false) == 0 && rc == 0) break;
    {
      std::lock_guard<std::mutex> lock(instance->tablesMutex);
      instance->openCounts[static_cast<size_t>(number)] -= 1;
      instance->activeCounts[static_cast<size_t>(number)] -= 1;
    }
    CloseFileOf(session, number);
    if (attempt > 0) return TraceResult(Result(session, resources::DFERR_CANT_OPEN_DATA_FILE));
  }
  MessageId code = 0;

  // 4. The table.
  // A failure from here on closes the file again unless other tables use it.
  auto failed_open = [&](IsamTable* table, MessageId failure) {
    FreeTable(table);
    bool unused;
    {
      std::lock_guard<std::mutex> lock(instance->tablesMutex);
      const size_t n = static_cast<size_t>(number);
      instance->openCounts[n] -= 1;
      instance->activeCounts[n] -= 1;
      unused = instance->openCounts[n] == 0;
    }
    if (unused && api.dfFileClose != nullptr) {
      api.dfFileClose(number);
      DrainErrors(api, false);
    }
    return TraceResult(Result(session, failure));
  };
  IsamTable* table = new (std::nothrow) IsamTable{};
  if (table == nullptr) return failed_open(nullptr, resources::ISAM_OPENTABLE_MEM);
  table->session = session;
  table->fileNumber = number;
  table->recnumHidden = session->recnumHidden;
  table->readOnly = session->readOnly || readOnly;
  table->primaryKeyName = "INDEX0";
  CopyText(table->name, sizeof table->name, name);
  // Read before the definition, so that a definition read anew meanwhile
  // makes the table a stale one to keep.
  if (keeping) table->definitionStamp = EngineNumber(api, number, DF_ATTR_DEFINITION_STAMP);
  bool failed = false;
  long fields = Numeric(table, 0, 0, DF_ATTR_FIELD_COUNT, &failed);
  if (failed || fields < 0 || fields > 4096)
    return failed_open(table, resources::ISAM_OPENTABLE_GETYPE);
  table->columnCount = static_cast<int32_t>(fields) + (session->recnumHidden ? 0 : 1);
  table->columns = new (std::nothrow) IsamColumn[table->columnCount > 0 ? table->columnCount : 1]{};
  if (table->columns == nullptr) return failed_open(table, resources::ISAM_OPENTABLE_MEM);
  char file[121];
  StringAttribute(api, number, DF_ATTR_FILE_NAME, file, sizeof file, false);
  CopyName(table->fileName, sizeof table->fileName, file);

  // 5-6. Columns, and which of them an index uses.
  for (int c = 0; c < table->columnCount; ++c) {
    code = BuildColumn(table, c);
    if (code != 0) return failed_open(table, code);
  }
  bool used[4097] = {};
  for (int index = 1; index <= kMaxIndex; ++index)
    WalkSegments(table, index, [&](int, int field, bool, int) {
      if (field > 0 && field <= fields) used[field] = true;
      return false;
    });
  for (int c = 0; c < table->columnCount; ++c) {
    IsamColumn& column = table->columns[c];
    if (column.fieldNumber > 0 && used[column.fieldNumber]) column.indexUse = 5;
  }

  // 7. Index definitions.
  BuildIndexes(table);

  // 8. Hand it out. Without keeping, the files give back their handles
  // and page caches, which the first read takes again.
  if (!keeping) {
    api.dfFileCloseAll(1);
    code = DrainErrors(api, false);
    if (code != 0) return failed_open(table, code);
  }
  SetCurrentTable(instance, number, table);
  *out = table;
  if (trace::IsOn()) trace::HandleLine(table, "ISAM", 1);
  return TraceResult(Result(session, 0));
}

}  // namespace

Status ISAMOpenTable(IsamSession* session, const char* name, const char* qualifier, bool readOnly,
                     IsamTable** out) {
  // The messages that name the file tried take their line now, while the
  // session still knows that name.
  return SessionStatus(session, OpenTable(session, name, readOnly, out));
}

void RefreshIndexes(IsamTable* table) {
  BuildIndexes(table);
  if (table->scan != nullptr) table->scan->indexesLoaded = false;
}

Status ISAMCloseTable(IsamTable* table) {
  TraceEntry("ISAMCloseTable", table, "ISAM");
  if (table == nullptr) return TraceResult(resources::ISAM_ERROR);
  if (table->draft != nullptr) return FinishDraft(table);
  IsamSession* session = table->session;
  const dataflex::DacApi& api = *session->api;
  if (!Keeping(session)) {
    api.dfFileCloseAll(1);
    MessageId code = DrainErrors(api, false);
    const MessageId closeError = Discard(table, true);
    return TraceResult(Result(session, code != 0 ? code : closeError));
  }
  // Kept for the session's next statements: when no other table uses the
  // file, it stays open unused, holding no lock.
  Instance* instance = session->instance;
  const int32_t number = table->fileNumber;
  bool unused;
  {
    std::lock_guard<std::mutex> lock(instance->tablesMutex);
    const size_t n = static_cast<size_t>(number);
    if (instance->activeCounts[n] > 0) instance->activeCounts[n] -= 1;
    unused = instance->activeCounts[n] == 0;
    if (CurrentTableOf(instance, number) == table) SetCurrentTable(instance, number, nullptr);
  }
  ResetScanState(table);
  // Not kept when the process keeps as many as it may.
  if (g_keptTotal.load() >= ProcessKeepLimit())
    return TraceResult(Result(session, Discard(table, false)));
  if (unused) {
    // A file whose pages alone hold more than the session keeps is closed
    // at once, leaving the other kept tables be.
    if (EngineNumber(api, number, DF_ATTR_CACHE_HELD) > session->keepBytes)
      return TraceResult(Result(session, Discard(table, false)));
    const int rc = api.dfFileIdle(number, 1);
    const MessageId code = DrainErrors(api, false);
    if (code != 0 || rc != 0) {
      const MessageId closeError = Discard(table, false);
      return TraceResult(Result(session, code != 0 ? code : closeError));
    }
  }
  {
    std::lock_guard<std::mutex> lock(instance->tablesMutex);
    table->kept = true;
    instance->kept.push_back(table);
    g_keptTotal.fetch_add(1);
  }
  TrimKept(session);
  return TraceResult(Result(session, 0));
}

void CloseKeptTables(Instance* instance, const IsamSession* session) {
  CloseKept(instance,
            [session](const IsamTable* t) { return session == nullptr || t->session == session; });
}

}  // namespace storage
