// Internal state of one library instance: settings, the collating order,
// open files with their record buffers and block caches, and the error
// stack. Every entry point takes the instance mutex (api.cc), so nothing
// below locks on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dfapi/cache.h"
#include "dfapi/dfapi.h"
#include "dfapi/format.h"

namespace dfapi {

// File-number limit of this library generation (4096 or 255).
void SetFileLimit(int limit);
int FileLimit();

// ---- Index files -------------------------------------------------------------
struct IndexPath {
  uint32_t block[kMaxIndexLevels];
  int16_t pos[kMaxIndexLevels];
  int16_t count[kMaxIndexLevels];
};

struct IndexFile {
  std::string path;  // "" when the file is missing
  int fd = -1;
  bool unusable = false;  // disagrees with the records or damaged: finds scan
  uint32_t blocks = 0;
  int levels = 0;
  int keyLength = 0;
  uint32_t compactAbove = 0;  // no compacting rebuild while blocks <= this (write.cc)
  PageCache cache;
  IndexPath path_;  // work path of the latest search
  // For an unusable index: every live record's key, read once and kept in
  // key order (record number among equal keys) until the file is released.
  bool sortedReady = false;
  std::vector<uint8_t> sortedKeys;   // keyLength bytes per record
  std::vector<uint32_t> sortedRecs;  // record numbers, in key order
};

// ---- Open files -----------------------------------------------------------
// What a file needs for changes (write.cc): read-write handles, the lock,
// the journal and the transaction under way.
struct WriteState;
struct WriteStateDeleter {
  void operator()(WriteState* w) const;
};

struct OpenFile {
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();  // closes the file handles

  int number = 0;
  std::string datPath;   // full path of the .DAT
  std::string basePath;  // without extension
  std::string dir;
  std::string root;  // root name as opened
  // Opened as the file-list entry of its number, whose root name was this.
  bool listed = false;
  std::string listRoot;
  TableDef def;
  // Set each time the definition is read, from a counter of the instance:
  // no two reads of any file share a value (DF_ATTR_DEFINITION_STAMP).
  uint64_t definitionStamp = 0;
  // The .TAG file read with the definition ("" none) and its identity, size
  // and times when it was read.
  std::string tagPath;
  uint64_t tagStamp[4] = {};
  // Kept open while nobody uses it (dfFileIdle): the locks that show other
  // processes the table in use are given up until it is used again. The
  // .DAT's modification time and the change counter then (idleStamped when
  // the time could be had): a time changed with the counter as it was tells
  // a write by a program outside this engine's journals.
  bool idle = false;
  bool idleStamped = false;
  uint64_t idleMtime = 0;
  uint64_t idleGen = 0;
  int fd = -1;
  bool readOnly = false;  // opened with DF_OPEN_READ_ONLY: never changed
  // A handle of the .DAT kept from open to close (fd comes and goes with
  // dfFileCloseAll) holding kTableOpenByte shared: the table is in use.
  int openFd = -1;
  uint64_t identity[2] = {};     // its device and inode
  uint32_t slots = 0;            // record slots present (highest, cut at the file's end)
  std::vector<uint8_t> deleted;  // bitmap of the deleted-record chain
  PageCache cache;
  IndexFile index[kMaxIndexes + 1];

  // Record buffer.
  std::vector<uint8_t> record;
  std::vector<uint8_t> empty;  // the cleared image
  uint32_t recnum = 0;         // 0: the buffer holds no record
  bool cleared = true;         // nothing put since dfFileClear
  bool field0Last = false;     // field 0 was the last field put
  // The index whose work path still stands on the buffer's record (-1
  // none): a following find after or before it steps instead of searching.
  int pathIndex = -1;
  uint8_t pathKey[kMaxKeyLength];  // the buffer's record's key on pathIndex

  // Open structure edit (dfStructureStart .. dfStructureEnd/Abort): the
  // indexes to add, as defined so far, and the indexes to remove.
  bool editing = false;
  IndexDef pending[kMaxIndexes + 1];
  bool created[kMaxIndexes + 1] = {};
  bool removed[kMaxIndexes + 1] = {};

  std::unique_ptr<WriteState, WriteStateDeleter> ws;

  // Work space for finds and checks.
  std::vector<uint8_t> scratch;
  uint8_t target[kMaxKeyLength];
  uint8_t key[kMaxKeyLength];
  uint8_t best[kMaxKeyLength];
};

struct ErrorEntry {
  int number;
  char text[200];
};

struct Instance {
  std::mutex mu;
  bool initialized = false;
  Collation collation;
  std::string collateDir;
  std::string dfpath;
  std::string filelistName = "filelist.cfg";
  int dateFormat = 0;
  int date4 = 1;
  // Read without the mutex by the conversions that need nothing else.
  std::atomic<int> decimalSep{'.'};
  int thousandsSep = ',';

  // File list, read on first use, again after dfFileCloseAll, and again
  // when it has changed since it was read (RefreshFileList).
  bool listLoaded = false;
  ErrorCode listError = 0;
  std::string listDir;
  std::vector<FileListEntry> list;
  std::vector<int> listIndex;  // file number -> position in list, -1 none
  // The file list as last read (device, inode, size, change time in ns):
  // RefreshFileList reads it again when another process has changed it.
  uint64_t listStamp[4] = {};
  bool listRecent = false;  // changed too shortly before it was read for the stamp to tell
  std::string listPath;

  std::vector<std::unique_ptr<OpenFile>> files;  // by file number
  std::vector<int> openNumbers;                  // the numbers files holds, in no order

  ErrorEntry errors[64];
  int errorFirst = 0;
  // Written under the mutex; read without it to see that there is no error.
  std::atomic<int> errorCount{0};

  std::atomic<uint64_t> finds{0};
  uint64_t definitionReads = 0;  // every file's definition reads (OpenFile::definitionStamp)
  PageBudget cacheBudget;

  // Changes (write.cc): the open transaction's depth and the files it
  // locked; whether a commit waits for the disk; how long a lock is waited
  // for.
  int txnDepth = 0;
  std::vector<int> txnFiles;
  // The mark of dfTransactionMark: per file locked then, the journal bytes
  // its transaction had written.
  bool marked = false;
  std::vector<std::pair<int, uint64_t>> markBodies;
  bool syncOnCommit = false;
  int lockTimeoutMs = 10000;
};

Instance& TheInstance();

// Errors.
void PushError(Instance& in, int number, const std::string& detail = std::string());
inline int Fail(Instance& in, int number, const std::string& detail = std::string()) {
  PushError(in, number, detail);
  return number;
}

// Session.
void ResetInstance(Instance& in);
unsigned int Initialize(Instance& in, const char* collateDir);
ErrorCode LoadFileList(Instance& in);
// Forgets the file list read when the file has changed since (a table
// created or dropped by another process), so that the next use reads it.
void RefreshFileList(Instance& in);
// CREATE TABLE and DROP TABLE of the database of the file list (tables.cc).
int CreateListedTable(Instance& in, const char* definition, int* number);
int DeleteListedTable(Instance& in, const char* name);
const FileListEntry* ListEntry(Instance& in, int number);
std::vector<std::string> DataPath(const Instance& in);

// Files.
// The identity, size, modification and change times of a file (all 0 when
// it cannot be had).
void FileStamp(const std::string& path, uint64_t stamp[4]);
OpenFile* GetOpen(Instance& in, int number);
int OpenFileByName(Instance& in, const char* name, int* number, bool readOnly = false);
void CloseFile(Instance& in, int number);
// Reads the file's definition and indexes again after it was changed; the
// record buffer is cleared.
int ReloadFile(Instance& in, OpenFile& f);
// The same for a definition another process changed, without taking the
// table's locks (the caller holds them, or re-checks what it read); the
// record buffer is kept when the record length stayed.
int ReloadDefinition(Instance& in, OpenFile& f);
void ReleaseHandles(Instance& in);
// Reads the header counters and the deleted-record chain again.
bool ReloadCounters(Instance& in, OpenFile& f);
// Reads the counters again when the .DAT's length (size) no longer fits
// the records they name (the file was cut or grown by something other than
// this engine); false when it cannot be read.
bool CheckLength(Instance& in, OpenFile& f, uint64_t size);
bool EnsureHandles(Instance& in, OpenFile& f);
void ClearBuffer(OpenFile& f);
// Reads slot r into dst; false on a read error. *live tells whether the
// slot holds a record.
bool ReadSlot(OpenFile& f, uint32_t r, uint8_t* dst, bool* live);
int Find(Instance& in, OpenFile& f, int index, int mode);

// Index attributes set inside a structure edit (structure.cc).
int SetIndexAttribute(Instance& in, int file, int item, int sub, int attribute, long value);

// Fields.
unsigned int FieldGetString(Instance& in, OpenFile& f, int field, char* buffer, long offset,
                            long size);
int FieldPutString(Instance& in, OpenFile& f, int field, const char* text, long offset,
                   long length);
int FieldGetBcd(Instance& in, OpenFile& f, int field, DfBcd* value);
int FieldPutBcd(Instance& in, OpenFile& f, int field, const DfBcd& value);

// Conversions (bcd.cc).
int BcdToText(const DfBcd& v, char* text, int width, int places, char sep);
int TextToBcd(const char* text, size_t length, DfBcd* v, char sep);
void LongToBcd(long number, DfBcd* v);
bool BcdToLongValue(const DfBcd& v, long* out);
long TextToDay(const Instance& in, const char* text, size_t length, int* error);
int DayToText(const Instance& in, long day, char* text, int size);
int CompareText(const Collation& c, const char* a, const char* b, bool ignoreCase);

}  // namespace dfapi
