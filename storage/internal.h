// What the storage layer's own files share: the loaded engine instance, the
// error drain, and small helpers. Internal to storage/.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/dataflex/dac_api.h"
#include "storage/platform.h"
#include "storage/storage.h"

namespace storage {

// One loaded copy of the record engine. Sessions opened while the process
// runs a single thread share one instance; every other session has its own
// private copy. File numbers, record buffers and the per-file open counts
// belong to an instance.
struct Instance {
  void* module = nullptr;
  dataflex::DacApi api{};
  std::string source;  // the library file found
  std::string path;    // the file loaded: source, or the private copy
  bool privateCopy = false;
  platform::PrivateCopy copy;
  int32_t fileNumberLimit = 255;
  // What the instance was initialised with; a shared instance serves only
  // sessions on the same data path and collating directory.
  bool initialised = false;
  std::string dataPath;
  std::string collateDir;
  int32_t sessions = 0;  // open sessions on it (under the session registry lock)
  // Per file number: tables open on it (under tablesMutex) and the table
  // whose position the record buffer holds (read and written through
  // CurrentTable / SetCurrentTable, without the lock: it is asked for every
  // record and value read). Both vectors are sized once, before any table
  // opens.
  std::mutex tablesMutex;
  std::vector<int32_t> openCounts;
  std::vector<IsamTable*> currentTables;
  // Per file number the open tables a statement uses (openCounts less the
  // kept ones); and the kept tables of every session of the instance, the
  // least recently closed first (both under tablesMutex).
  std::vector<int32_t> activeCounts;
  std::vector<IsamTable*> kept;
  // The session whose open transaction the instance's engine holds.
  IsamSession* transactionOwner = nullptr;
  // The files that transaction changed: other sessions may not read them
  // until it ends (under tablesMutex).
  std::vector<int32_t> ownerFiles;
  // The engine's decimal separator as initialised, and the one it holds now
  // (0: not known). Sessions of a shared instance may each have their own.
  char nativeSeparator = '.';
  char engineSeparator = 0;
};

// Sets the engine's decimal separator (numeric attribute 6); afterwards
// engineSeparator holds it, or 0 when the engine refused.
void SetEngineSeparator(Instance* instance, char separator);

// The engine of a table's session, its decimal separator brought to the
// session's first: the engine reads and writes numbers as text with its own
// separator, and a shared instance serves sessions whose separators differ.
// Sessions share an instance only in a single-threaded process.
inline const dataflex::DacApi& Api(IsamTable* table) {
  IsamSession* session = table->session;
  if (session->instance->engineSeparator != session->decimalSeparator)
    SetEngineSeparator(session->instance, session->decimalSeparator);
  return *session->api;
}
// Writes the table a CREATE TABLE defined and frees its draft (create.cc).
Status FinishDraft(IsamTable* table);

// Closes the kept tables of the instance (all of them, or those of one
// session), and their files when no other table has them open (tables.cc).
void CloseKeptTables(Instance* instance, const IsamSession* session /* nullptr: all */);

// Notes that the table's session changes its file inside the transaction it
// holds; and whether another session's open transaction changed the table's
// file, whose uncommitted records this session may then not read.
void NoteChangedFile(const IsamTable* table);
bool ChangedByAnother(const IsamTable* table);

// Rolls back the session's open transaction, if any (a session closed
// without commit).
void AbandonTransaction(IsamSession* session);

// Drains the engine's error stack: every error other than 4099 is written
// to the trace as a FLEXERR line (not in the silent form); the first is the
// result, 0 when there was none.
MessageId DrainErrors(const dataflex::DacApi& api, bool silent);
// The same, with the first error's own text (the file and why) in firstText.
MessageId DrainErrors(const dataflex::DacApi& api, bool silent, char* firstText, size_t size);

// The session's result `code` of an engine call whose first error had the
// text `engineText` (DrainErrors): a refusal of a file (one it may not open
// or write, a journal it cannot make) carries the engine's reason in its
// message; any other result is the bare code. Sets lastError.
Status FileRefusalStatus(IsamSession* session, MessageId code, const char* engineText);
// The reason alone, for a session whose result is already set (to `engineCode`
// or to a code of its own that names the file).
void NoteFileReason(IsamSession* session, MessageId engineCode, const char* engineText);

// The status of `code`, the session's last result: with the session's whole
// line when that line has additions (a refusal's reason, the file a table
// open tried), else the bare code, whose line is the catalogue's.
Status SessionStatus(IsamSession* session, MessageId code);

// Sets lastError and returns the code.
inline MessageId Result(IsamSession* session, MessageId code) {
  if (session != nullptr) {
    session->lastError = code;
    session->refusal[0] = '\0';
  }
  return code;
}

// Copies at most size-1 bytes and a NUL.
void CopyText(char* out, size_t size, const char* text);
// Appends text when the whole of it still fits in size-1 bytes.
bool AppendIfFits(char* out, size_t size, const char* text);

// Trace helpers: the call's name at level 0 and its handle at level 1; the
// result as a code line.
void TraceEntry(const char* name, const void* handle, const char* handleName);
MessageId TraceResult(MessageId code);

// The driver's own file name (ISAMDriver).
const char* DriverFileName();

// OEM (code page 850) to ANSI (code page 1252) in place, for names read
// from DataFlex; characters without an ANSI form become '?'.
void OemToAnsi(char* text);

// The process-wide debug-panel flag, set from the driver key "DebugPanel" at
// every session open.
bool DebugPanel();
void SetDebugPanel(bool on);

// The table whose position the record buffer of `fileNumber` holds, and
// making `table` (or nobody) that table.
inline IsamTable* CurrentTableOf(Instance* instance, int32_t fileNumber) {
  const size_t n = static_cast<size_t>(fileNumber);
  if (n >= instance->currentTables.size()) return nullptr;
  return std::atomic_ref<IsamTable*>(instance->currentTables[n]).load(std::memory_order_relaxed);
}
inline void SetCurrentTable(Instance* instance, int32_t fileNumber, IsamTable* table) {
  const size_t n = static_cast<size_t>(fileNumber);
  if (n >= instance->currentTables.size()) return;
  std::atomic_ref<IsamTable*>(instance->currentTables[n]).store(table, std::memory_order_relaxed);
}
// The same for the file of an open table.
inline IsamTable* CurrentTable(const IsamTable* table) {
  return CurrentTableOf(table->session->instance, table->fileNumber);
}
inline void MakeCurrent(IsamTable* table) {
  SetCurrentTable(table->session->instance, table->fileNumber, table);
}

}  // namespace storage
