// Index definitions and rebuilds of existing tables: CREATE INDEX, DROP
// INDEX and SP_REINDEX. Each asks the session's security manager first;
// the engine carries out the change under the table's write lock and
// journal, so that a refusal, a failure, a cancel or a killed process
// leaves the table with the indexes it had. A rebuild reports its progress
// to the trace and stops when ISAMCancelReindex is called from another
// thread.
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <utility>

#include "resources/messages.h"
#include "storage/internal.h"
#include "storage/scan.h"
#include "trace/trace.h"

namespace storage {
namespace {

using resources::ERR_INVALIDINDEXREF;
// A read-only connection changes no file, its indexes included.
constexpr MessageId kReadOnly = resources::ISAM_UPD_ON_READONLY;
constexpr int kStructureOptions = 320;  // dfStructureEnd of CREATE INDEX
constexpr int kSortOptions = 160;       // dfFileSort of SP_REINDEX
constexpr long kRedrawMs = 200;         // progress lines at most this often

// The process-wide cancel flag of a running rebuild.
std::atomic<bool> cancelRequested{false};

MessageId Done(IsamSession* session, MessageId code) { return TraceResult(Result(session, code)); }
// The same for a failure that carries its line (a table that would not open).
Status Done(IsamSession* session, Status status) {
  TraceResult(Result(session, status.id()));
  return status;
}

// The rights check of all three operations: 10037 when the logged-in user
// may not run the command on the table.
bool Refused(IsamSession* session, const char* command, const char* table) {
  return session->security != nullptr &&
         !session->security->Allowed(command, table != nullptr ? table : "", 0, nullptr);
}

// The index number of "INDEXn" (any case, n read from up to five
// characters after the prefix); -1 when the name does not start with the
// prefix or the number is not 1-15.
int IndexNumber(const char* name) {
  if (name == nullptr || strncasecmp(name, "INDEX", 5) != 0) return -1;
  char digits[6] = {};
  std::memcpy(digits, name + 5, strnlen(name + 5, 5));
  if (digits[0] < '0' || digits[0] > '9') return -1;
  long n = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) n = n * 10 + (*p - '0');
  return n >= 1 && n < kMaxIndexes ? static_cast<int>(n) : -1;
}

long Segments(const dataflex::DacApi& api, int file, int index, MessageId* error) {
  const long n = api.dfAttributeGetNumeric(file, index, 0, DF_ATTR_INDEX_SEGMENTS);
  *error = DrainErrors(api, false);
  if (*error == 0 && n < 0) *error = resources::ISAM_ERROR;
  return n;
}

// The first error the engine has pending, else rc.
MessageId Drained(const dataflex::DacApi& api, int rc) {
  const MessageId e = DrainErrors(api, false);
  return e != 0 ? e : static_cast<MessageId>(rc);
}

long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return long(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The three progress lines of the rebuild this thread runs, written to the
// trace when they change, the value line at most every kRedrawMs.
struct ProgressLines {
  char title[128];
  char label[64];
  char value[64];
  long lastValueMs;
};
thread_local ProgressLines progressLines;

// What dfFileSort reports: kind 1 the title, 7 a label, 8 the value
// ("done,total"), 999 the end. Returns 1 to stop the rebuild.
int Progress(const char* text, int kind) {
  if (cancelRequested.load(std::memory_order_acquire)) return 1;
  ProgressLines& p = progressLines;
  const char* line = nullptr;
  switch (kind) {
    case 1:
      CopyText(p.title, sizeof p.title, text);
      line = p.title;
      break;
    case 7:
      CopyText(p.label, sizeof p.label, text);
      line = p.label;
      break;
    case 8: {
      const long now = NowMs();
      const char* comma = text != nullptr ? std::strchr(text, ',') : nullptr;
      if (comma == nullptr) {
        CopyText(p.value, sizeof p.value, text);
      } else if (std::strcmp(p.label, "Percent Complete") == 0) {
        std::snprintf(p.value, sizeof p.value, "%.*s%%", static_cast<int>(comma - text), text);
      } else {
        std::snprintf(p.value, sizeof p.value, "%.*s of %s", static_cast<int>(comma - text), text,
                      comma + 1);
      }
      // The last value of a phase ("n of n") always shows.
      const bool complete = comma != nullptr && std::strncmp(text, comma + 1, comma - text) == 0 &&
                            std::strlen(comma + 1) == static_cast<size_t>(comma - text);
      if (now - p.lastValueMs < kRedrawMs && !complete) return 0;
      p.lastValueMs = now;
      line = p.value;
      break;
    }
    case 999:
      if (trace::IsOn() && p.title[0] != '\0') trace::LabelLine("Reindex", "rebuilt", 1);
      p.title[0] = p.label[0] = p.value[0] = '\0';
      return 0;
    default:
      return 0;
  }
  if (trace::IsOn() && line != nullptr) trace::LabelLine("Reindex", line, 1);
  return 0;
}

// Rebuilds index `index` (0 every index) of the open table.
MessageId SortTable(IsamTable* table, int32_t index) {
  IsamSession* session = table->session;
  const dataflex::DacApi& api = *session->api;
  if (index != 0) {
    MessageId e = 0;
    const long segments = Segments(api, table->fileNumber, index, &e);
    if (e != 0) return e;
    if (segments <= 0) return ERR_INVALIDINDEXREF;
  }
  char dir[277] = {};
  api.dfAttributeGetString(table->fileNumber, 0, 0, DF_ATTR_FILE_DIR, dir, sizeof dir);
  DrainErrors(api, true);
  if (trace::IsOn()) trace::LabelLine("Reindex", table->name, 1);
  char number[8];
  std::snprintf(number, sizeof number, "%d", index);
  const int rc =
      api.dfFileSort(table->fileNumber, index == 0 ? nullptr : number, kSortOptions, &Progress);
  if (cancelRequested.load(std::memory_order_acquire) && trace::IsOn())
    trace::LabelLine("Reindex", "cancelled; the indexes are as they were", 1);
  MessageId e = Drained(api, rc);
  if (e == 0) RefreshIndexes(table);
  return e;
}

}  // namespace

void ISAMCancelReindex() { cancelRequested.store(true, std::memory_order_release); }

Status ISAMCreateIndex(IsamTable* table, const char* indexName, bool unique, int32_t count,
                       const int16_t* columns, const bool* descending) {
  TraceEntry("ISAMCreateIndex", table, "ISAM");
  if (trace::IsOn() && indexName != nullptr) trace::TextLine(indexName, 1);
  if (table == nullptr) return TraceResult(resources::ISAM_ERROR);
  IsamSession* session = table->session;
  Result(session, 0);
  if (Refused(session, "CREATE INDEX", table->name))
    return Done(session, resources::ISAM_INVALIDPERMS);
  if (session->readOnly || table->readOnly) return Done(session, kReadOnly);
  const int n = IndexNumber(indexName);
  if (n < 0) return Done(session, resources::ISAM_INDEX_NOT_DEF);
  if (count < 1 || columns == nullptr) return Done(session, resources::ISAM_ERROR);
  const int segments = count + (unique ? 0 : 1);
  if (segments > kMaxSegments) return Done(session, resources::ISAM_ERROR);
  for (int k = 0; k < count; ++k)
    if (ColumnField(table, columns[k]) < 0) return Done(session, resources::ISAM_ERROR);
  const dataflex::DacApi& api = *session->api;
  const int file = table->fileNumber;
  MessageId e = 0;
  const long existing = Segments(api, file, n, &e);
  if (e != 0) return Done(session, e);
  if (existing > 0) return Done(session, resources::ISAM_INDEX_EXIST);

  int rc = api.dfStructureStart(file);
  if (MessageId s = Drained(api, rc)) return Done(session, s);
  auto abort = [&](MessageId code) {
    api.dfStructureAbort(file);
    DrainErrors(api, true);
    return Done(session, code);
  };
  // The engine hands out index numbers in turn: take them until n comes,
  // and give back the others.
  int made[kMaxIndexes];
  int madeCount = 0;
  bool found = false;
  for (int attempt = 0; attempt < 16 && !found; ++attempt) {
    int number = 0;
    rc = api.dfIndexCreate(file, &number);
    if (MessageId s = Drained(api, rc)) return abort(s);
    if (number == n)
      found = true;
    else if (madeCount < kMaxIndexes)
      made[madeCount++] = number;
  }
  if (!found) return abort(resources::ISAM_INDEX_EXIST);
  for (int i = 0; i < madeCount; ++i) {
    rc = api.dfIndexDelete(file, made[i]);
    if (MessageId s = Drained(api, rc)) return abort(s);
  }
  auto set = [&](int sub, int attribute, long value) {
    return Drained(api, api.dfAttributeSetNumeric(file, n, sub, attribute, value));
  };
  if (MessageId s = set(0, DF_ATTR_INDEX_SEGMENTS, segments)) return abort(s);
  if (MessageId s = set(0, DF_ATTR_INDEX_TYPE, 0)) return abort(s);
  for (int k = 1; k <= segments; ++k) {
    const bool extra = k > count;  // the record number that makes the index unique
    const long field = extra ? 0 : ColumnField(table, columns[k - 1]);
    const long down = !extra && descending != nullptr && descending[k - 1] ? 1 : 0;
    if (MessageId s = set(k, DF_ATTR_SEGMENT_FIELD, field)) return abort(s);
    if (MessageId s = set(k, DF_ATTR_SEGMENT_DESCENDING, down)) return abort(s);
    if (MessageId s = set(k, DF_ATTR_SEGMENT_CASE, 0)) return abort(s);
  }
  rc = api.dfStructureEnd(file, kStructureOptions, "", 0);
  e = Drained(api, rc);
  RefreshIndexes(table);
  return Done(session, e);
}

Status ISAMDeleteIndex(IsamSession* session, const char* tableName, const char* indexName) {
  TraceEntry("ISAMDeleteIndex", session, "ISAM");
  if (trace::IsOn()) {
    trace::TextLine(tableName != nullptr ? tableName : "", 1);
    trace::TextLine(indexName != nullptr ? indexName : "", 1);
  }
  if (session == nullptr || session->api == nullptr || tableName == nullptr)
    return TraceResult(Result(session, resources::ISAM_ERROR));
  Result(session, 0);
  if (Refused(session, "DROP INDEX", tableName)) return Done(session, resources::ISAM_INVALIDPERMS);
  if (session->readOnly) return Done(session, kReadOnly);
  const int n = IndexNumber(indexName);
  if (n < 0) return Done(session, resources::ISAM_INDEX_NOT_DEF);
  IsamTable* table = nullptr;
  if (Status e = ISAMOpenTable(session, tableName, nullptr, false, &table); !e.ok())
    return Done(session, std::move(e));
  const dataflex::DacApi& api = *session->api;
  const int file = table->fileNumber;
  auto finish = [&](MessageId code) {
    ISAMCloseTable(table).IgnoreError();
    return Done(session, code);
  };
  MessageId e = 0;
  const long existing = Segments(api, file, n, &e);
  if (e != 0) return finish(e);
  if (existing <= 0) return finish(resources::ISAM_INDEX_NOT_DEF);
  int rc = api.dfStructureStart(file);
  if (Drained(api, rc) != 0) return finish(resources::ISAM_INDEX_NOT_DEF);
  rc = api.dfIndexDelete(file, n);
  if (MessageId s = Drained(api, rc)) {
    api.dfStructureAbort(file);
    DrainErrors(api, true);
    return finish(s);
  }
  rc = api.dfStructureEnd(file, 0, "", 0);
  return finish(Drained(api, rc));
}

Status ISAMReindex(IsamSession* session, const char* tableName, int32_t index) {
  TraceEntry("ISAMReindex", session, "ISAM");
  if (trace::IsOn()) {
    trace::TextLine(tableName != nullptr ? tableName : "ALL", 1);
    trace::NumberLine(index, 1);
  }
  if (session == nullptr || session->api == nullptr)
    return TraceResult(Result(session, resources::ISAM_ERROR));
  Result(session, 0);
  if (session->security == nullptr) return Done(session, resources::ISAM_NOTLOGGEDIN);
  if (Refused(session, "SP_REINDEX", tableName != nullptr ? tableName : "ALL"))
    return Done(session, resources::ISAM_INVALIDPERMS);
  if (session->readOnly) return Done(session, kReadOnly);
  if (index < 0 || index >= kMaxIndexes) return Done(session, ERR_INVALIDINDEXREF);
  cancelRequested.store(false, std::memory_order_release);
  progressLines = ProgressLines{};
  const dataflex::DacApi& api = *session->api;

  if (tableName != nullptr) {
    IsamTable* table = nullptr;
    if (Status e = ISAMOpenTable(session, tableName, nullptr, false, &table); !e.ok())
      return Done(session, std::move(e));
    const MessageId e = SortTable(table, index);
    ISAMCloseTable(table).IgnoreError();
    return Done(session, e);
  }
  // Every table of the file list; entries that do not open are passed over.
  MessageId first = 0;
  int entry = 0;
  for (;;) {
    if (cancelRequested.load(std::memory_order_acquire)) {
      if (first == 0) first = resources::DFERR_OPERATION_ABORTED;
      break;
    }
    const long next = api.dfAttributeGetNumeric(entry, 0, 0, DF_ATTR_NEXT_ENTRY);
    if (DrainErrors(api, true) != 0 || next <= entry || next >= session->fileNumberLimit) break;
    entry = static_cast<int>(next);
    char logical[64] = {};
    api.dfAttributeGetString(entry, 0, 0, DF_ATTR_LOGICAL_NAME, logical, sizeof logical);
    if (DrainErrors(api, true) != 0 || logical[0] == '\0') continue;
    IsamTable* table = nullptr;
    if (!ISAMOpenTable(session, logical, nullptr, false, &table).ok()) continue;
    const MessageId e = SortTable(table, index);
    if (e != 0 && first == 0) first = e;
    ISAMCloseTable(table).IgnoreError();
  }
  return Done(session, first);
}

}  // namespace storage
