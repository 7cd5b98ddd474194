// The creating and loading half of the DataFlex record engine: table
// definitions read from a small text format, new 3.x tables (.DAT header,
// .TAG, empty index files, FILELIST.CFG entry), bulk record appends, index
// files rebuilt from scratch by sorting keys, and a structural checker that
// compares every index with the records it describes. Reading records for
// applications is the engine's own business (dfapi/dfapi.h); this library
// reads only what it must to append, rebuild and check.
//
// Every operation returns a message id (0 success) and, on failure, a
// readable detail text naming the file, line, field or record at fault.
// Nothing here is thread-safe; one table is loaded by one caller at a time.
//
// The on-disk layout, the field and key codecs and the collating order are
// the record engine's (dfapi/format.h); this library adds definitions,
// whole files and the text forms of values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dfapi/format.h"
#include "resources/messages.h"

namespace dfapi::writer {

using resources::MessageId;

using dfapi::FieldType;
using dfapi::kAscii;
using dfapi::kBinary;
using dfapi::kDate;
using dfapi::kNumeric;
using dfapi::kOverlap;
using dfapi::kText;

// Limits of the on-disk format.
using dfapi::kHardMaxRecords;
using dfapi::kHeaderSize;
using dfapi::kMaxFields;
using dfapi::kMaxIndexes;
using dfapi::kMaxKeyLength;
using dfapi::kMaxRecordLength;
using dfapi::kMaxSegments;

struct FieldDefinition {
  std::string name;
  FieldType type = kAscii;
  uint16_t length = 0;    // bytes in the record (numeric: digits / 2; text: full size)
  uint8_t decimals = 0;   // numeric only
  uint16_t offset = 0;    // 1-based offset in the record
  uint8_t mainIndex = 0;  // 0 = none
  // Relation, kept as found in existing headers (bytes 5..7 of the definition).
  uint16_t relatedFile = 0;
  uint8_t relatedField = 0;
};

struct SegmentDefinition {
  uint8_t field = 0;  // 1-based; 0 = the record number (RECNUM)
  bool descending = false;
  bool uppercase = false;
};

struct IndexDefinition {
  uint8_t number = 0;  // 1..15
  bool batch = false;
  std::vector<SegmentDefinition> segments;
};

struct TableDefinition {
  std::string logicalName;
  std::string rootName;
  std::string displayName;
  int fileNumber = 0;  // FILELIST.CFG slot; 0 = first free slot from 1
  uint32_t maxRecords = 10000;
  bool reuseDeleted = true;
  std::vector<FieldDefinition> fields;   // field n is fields[n-1]
  std::vector<IndexDefinition> indexes;  // in ascending index number
  uint16_t recordLength = 0;             // set by LayoutTable / ReadTableHeader
  uint16_t recordsPerBlock = 0;          // 1 = unblocked
};

// Counters and layout of an existing .DAT (from its header).
struct DatInfo {
  TableDefinition def;
  uint32_t highest = 0;    // highest record number (slots after record 0)
  uint32_t freeHead = 0;   // head of the deleted-record chain
  uint32_t liveCount = 0;  // records in use
  uint8_t compression = 0;
  uint64_t fileSize = 0;
};

// Byte position of record slot r.
uint64_t RecordPosition(const TableDefinition& def, uint32_t r);

// ----- Definition files -----------------------------------------------------

// Parses a table definition (format described in dfapi/writer/README.md) and
// lays it out (offsets, record length, blocking, main index of each field).
MessageId ParseDefinition(std::string_view text, TableDefinition* def, std::string* detail);

// Computes offsets, record length and records per block the way DataFlex
// sizes its records, and validates names, lengths and indexes.
MessageId LayoutTable(TableDefinition* def, std::string* detail);

// Checks one index against the table: number 1-15, 1-16 segments on ASCII,
// numeric or date fields or the record number (field 0), key <= 256 bytes.
MessageId ValidateIndex(const TableDefinition& def, const IndexDefinition& index,
                        std::string* detail);

// Key length of an index: the sum of its segment field lengths.
int KeyLength(const TableDefinition& def, const IndexDefinition& index);

// Number of levels a newly built index gets for a key length and table size.
int IndexLevels(int keyLength, uint32_t maxRecords);

// ----- Collating sequences --------------------------------------------------

using dfapi::Collation;
// The standard DataFlex collating sequence.
using dfapi::StandardCollation;
// dfapi::ParseCollation answering with the writer's message id,
// DFERR_CANT_READ_CONFIG_FILE. Call it qualified: the engine's parser takes
// the same arguments.
MessageId ParseCollation(std::string_view text, Collation* c, std::string* detail);
// Loads `path`, or when `path` is empty the collate.cfg / df_collate.cfg of
// `dir` (any case), falling back to the standard sequence. `source` names
// what was used.
MessageId LoadCollation(const std::string& dir, const std::string& path, Collation* c,
                        std::string* source, std::string* detail);

// ----- Files of a database --------------------------------------------------

using dfapi::FileListEntry;

// The used entries of dir/FILELIST.CFG (any case). Entries skipped as
// unreadable and a file list too short for any entry are told in *notices.
MessageId ReadFileList(const std::string& dir, std::vector<FileListEntry>* entries,
                       std::string* detail, std::vector<std::string>* notices = nullptr);

// Finds a file in `dir` whose name matches `name` without regard to case
// (the exact spelling first); returns the full path or "" when absent.
using dfapi::FindFileNoCase;

// Resolves a table given as a file-list number, logical name or root name
// to its file-list entry.
MessageId ResolveTable(const std::string& dir, const std::string& table, FileListEntry* entry,
                       std::string* detail);

// Reads and validates the header of root's .DAT in `dir`.
MessageId ReadTableHeader(const std::string& dir, const std::string& root, DatInfo* info,
                          std::string* detail);

// Creates the table's files in `dir` and enters it in FILELIST.CFG (creating
// the file list when missing). Refuses to overwrite an existing .DAT or a
// used file-list slot. Sets def->fileNumber to the slot used.
MessageId CreateTable(const std::string& dir, TableDefinition* def, std::string* detail);

// ----- Tables made and removed in a database in use ----------------------------
// CREATE TABLE and DROP TABLE. Both take the file list's lock (the byte
// kFileListLockByte of FILELIST.CFG, waited for up to timeoutMs, then
// DFERR_LOCK_TIMEOUT), first settle what a process killed in the middle of
// either left behind (RecoverFileList), and keep a journal beside the file
// list, "filelist.cfg.jnl", naming the file number and root of the table
// being made or removed. The file-list entry is the point of no return: a
// new table's entry is written after all of its files, a dropped table's
// entry is cleared before any of its files goes. Recovery keeps the table
// when its entry is there and removes its files when it is not, so that a
// kill at any instant leaves the table complete or gone, and never an entry
// without its files.
inline constexpr const char* kFileListJournal = "filelist.cfg.jnl";
// CreateTable under the lock and journal; the file list must exist
// (it is created when missing).
// A free number is sought below `limit` (0: the size of the file list).
MessageId CreateListedTable(const std::string& dir, TableDefinition* def, int timeoutMs,
                            std::string* detail, int limit = 0);
// Removes the table (a file-list number, logical name or root name): its
// entry, then its .DAT, .TAG, index files, journal and .HDR/.VLD. Refused
// with DFERR_CANT_OPEN_AS_EXCLUSIVE, changing nothing, while any process
// has it open (the shared kTableOpenByte lock) or locked. *number gets the
// entry's number.
MessageId DropListedTable(const std::string& dir, const std::string& table, int timeoutMs,
                          std::string* detail, int* number = nullptr);
// Settles a journal left by a killed CREATE or DROP (taking the lock).
MessageId RecoverFileList(const std::string& dir, int timeoutMs, std::string* detail);
// For tests that kill a process at a given point: called with the name of
// each step of CreateListedTable ("journal", "dat", "tag", "index",
// "entry") and DropListedTable ("journal", "entry", "files"), after it.
void SetTableStepHook(void (*hook)(const char* step));

// ----- Records --------------------------------------------------------------

// Builds one record in a reusable buffer. Values are given as text: ASCII and
// text as the bytes to store, numerics as decimal text ("-123.45"), dates as
// YYYY-MM-DD (empty = no date), binary as hexadecimal digits. No allocation
// per record.
class RecordEncoder {
 public:
  explicit RecordEncoder(const TableDefinition& def);
  // Resets every field to its empty value (spaces, zero, no date, empty text).
  void Clear();
  MessageId SetField(int field, std::string_view value, std::string* detail);
  MessageId SetFieldBytes(int field, const void* data, size_t size, std::string* detail);
  const uint8_t* data() const { return buffer_.data(); }
  size_t size() const { return buffer_.size(); }

 private:
  const TableDefinition& def_;
  std::vector<uint8_t> empty_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> scratch_;  // a binary value decoded from its hexadecimal digits
};

// Text forms of numerics and dates, on the engine's codecs (dfapi/format.h).
// Unlike the engine, the writer refuses positives with a leading 9 (first
// nibble 0xA; dates after 2464-01-27): no DataFlex file seen holds one.
// Fraction digits beyond `decimals` must be zeros.
MessageId EncodeNumeric(std::string_view text, int length, int decimals, uint8_t* out);
MessageId EncodeDate(std::string_view text, uint8_t* out);
// Decodes a stored numeric/date; false when the bytes are not a valid value.
bool DecodeNumeric(const uint8_t* in, int length, int decimals, std::string* text);
bool DecodeDate(const uint8_t* in, std::string* text);

// Appends records to an existing table at the end of its file (the deleted
// record chain is left as it is) under an exclusive lock of the .DAT.
// Records are buffered and written in large pieces; the header counters are
// written by Finish. Rollback (before or after Finish) restores the file as
// Open found it.
class TableAppender {
 public:
  TableAppender() = default;
  ~TableAppender() { Close(nullptr); }
  TableAppender(const TableAppender&) = delete;
  TableAppender& operator=(const TableAppender&) = delete;

  MessageId Open(const std::string& dir, const std::string& root, std::string* detail);
  const TableDefinition& def() const { return info_.def; }
  MessageId Append(const uint8_t* record, std::string* detail);
  // Writes the buffered records and the header counters; the table stays
  // locked until Close.
  MessageId Finish(std::string* detail);
  MessageId Rollback(std::string* detail);
  MessageId Close(std::string* detail);
  uint32_t appended() const { return appended_; }

 private:
  MessageId Flush(std::string* detail);
  MessageId WriteCounters(uint32_t highest, uint32_t live, std::string* detail);

  int fd_ = -1;
  std::string path_;
  DatInfo info_;
  uint32_t appended_ = 0;
  uint64_t end_ = 0;       // file size after the buffered bytes
  uint64_t bufStart_ = 0;  // file offset of buffer_[0]
  uint64_t startEnd_ = 0, startSize_ = 0;
  uint32_t startHighest_ = 0, startLive_ = 0;
  std::vector<uint8_t> buffer_;
};

// ----- Indexes --------------------------------------------------------------

// Builds the index key of `index` for record `recnum` into `key` (KeyLength
// bytes): ASCII bytes replaced by their collating weight (upper-cased first
// for case-insensitive segments), numerics with negatives turned so that they
// sort below zero, dates as stored, the record number as 3 bytes most
// significant first; descending segments complemented.
void BuildKey(const TableDefinition& def, const IndexDefinition& index, const Collation& collation,
              const uint8_t* record, uint32_t recnum, uint8_t* key);

// Progress of a long operation: phase text, done, total. Returning true
// stops the operation (DFERR_OPERATION_ABORTED, nothing changed).
using Progress = std::function<bool(const char* phase, uint64_t done, uint64_t total)>;

// Memory an index rebuild sorts its keys in: keys beyond it are sorted in
// runs on temporary files ($TMPDIR) and merged. DFAPI_SORT_MB in the
// environment (MiB), else kDefaultSortMiB; SetSortMemory overrides both
// (0: back to them). The rebuild's memory is about this plus 1 byte per
// record slot and the last key of every leaf block.
inline constexpr size_t kDefaultSortMiB = 64;
size_t SortMemory();
void SetSortMemory(size_t bytes);

// Rebuilds index `index` (0 = every index) of the table from its records by
// sorting their keys: leaves and interior blocks filled to about 80 %,
// exactly L levels (an existing file keeps its L, a new one gets
// IndexLevels; more when the records need it). Every file is written to a
// temporary file first and renamed into place only when all were written.
// Duplicate keys give DFERR_DUPLICATE_REC naming both records. An intact
// index whose ASCII keys were built with another collating table is not
// rebuilt (DFERR_INDEX_FILE_DAMAGED) unless `force` is set: its programs
// would find records in a changed order.
MessageId RebuildIndexes(const std::string& dir, const std::string& root,
                         const Collation& collation, int index, const Progress& progress,
                         std::string* detail, bool force = false);

// Adds index `index.number` to an existing table: builds its file from the
// records, then writes its definition into the .DAT header. Refused for
// tables with header-integrity checking (their .HDR copy and check value
// would go stale) and when the number is taken.
MessageId DefineIndex(const std::string& dir, const std::string& root, const IndexDefinition& index,
                      const Collation& collation, const Progress& progress, std::string* detail);
// Removes index `index` from the header and deletes its file.
MessageId DropIndex(const std::string& dir, const std::string& root, int index,
                    std::string* detail);

// The trailer of an index file's root block.
struct IndexTrailer {
  uint32_t blocks = 0;  // blocks in the file
  int keyLength = 0;
  int levels = 0;
};

// Visits the leaf entries of an index file in key order while checking the
// tree: block numbers, entry counts and free-space fields, exactly `levels`
// levels, every interior key equal to the largest key below it, keys
// strictly ascending. visit(key, record) returns false to stop the walk.
// Faults are added to `problems` (the first `maxProblems`; *faults counts
// all). Returns false when the file is not an index of `keyLength`-byte
// keys at all (reason in *why).
bool WalkIndex(const uint8_t* data, size_t size, int keyLength,
               const std::function<bool(const uint8_t* key, uint32_t record)>& visit,
               IndexTrailer* trailer, std::vector<std::string>* problems, size_t maxProblems,
               uint32_t* faults, std::string* why);

// Record numbers of the live records in the order of `index` (0 = record
// number order), read from the index file.
MessageId RecordOrder(const std::string& dir, const std::string& root, int index,
                      std::vector<uint32_t>* order, std::string* detail);

// Text form of a stored field: ASCII without trailing blanks, numerics as
// decimal text, dates as YYYY-MM-DD ("" when empty), text as stored, binary
// and overlap as hexadecimal digits. false when the bytes are not a valid
// value of the field's type.
bool FormatField(const FieldDefinition& field, const uint8_t* record, std::string* out);

// ----- Checking -------------------------------------------------------------

struct IndexReport {
  int number = 0;
  bool ok = true;
  bool keysCompared = true;  // false when the key encoding of a segment is unknown
  uint32_t entries = 0;
  int levels = 0;
  uint32_t blocks = 0;
  uint32_t keyMismatches = 0;
  // The tree is sound and lists every record once, but ASCII keys differ
  // from the records': most likely built with another collating table.
  bool otherOrder = false;
  uint32_t faults = 0;                // every fault found, problems holds the first few
  std::vector<std::string> problems;  // readable
};

struct CheckReport {
  bool ok = true;
  uint32_t highest = 0;
  uint32_t live = 0;
  uint32_t deleted = 0;
  uint32_t faults = 0;
  std::vector<std::string> problems;  // table-level, the first few
  std::vector<IndexReport> indexes;
};

// Checks the header, every record slot and every index file of a table: the
// counters agree with the slots and the deleted-record chain, every live
// record decodes, and every index lists exactly the live records, each under
// the key built from the record. Returns 0 when the check could run
// (report->ok tells the outcome), else the reason the table cannot be read.
// `progress`, when given, hears of the passes over the records and each
// index every 65,536 items (its answer is not used: a check is not stopped).
MessageId CheckTable(const std::string& dir, const std::string& root, const Collation& collation,
                     CheckReport* report, std::string* detail,
                     const Progress& progress = Progress());

}  // namespace dfapi::writer
