// On-disk layout of DataFlex 3.x tables as the record engine reads it, and
// the codecs shared by the engine and the writer: the parsed table
// definition, FILELIST.CFG entries, the collating order, field codecs and
// index-key building. Everything here is pure (no files opened) except
// FindFileNoCase.
//
// All functions return 0 or a DataFlex error number; none throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dfapi/dfapi.h"
#include "resources/messages.h"

namespace dfapi {

using ErrorCode = uint16_t;

// ---- Constants -----------------------------------------------------------
inline constexpr uint32_t kHeaderSize = 0x0C00;  // 3.x header; record 0 follows
inline constexpr uint32_t kHeaderSize23 = 0x0200;
inline constexpr uint32_t kRecordBlock = 512;  // blocked records live in 512-byte blocks
inline constexpr uint32_t kIndexBlock = 1024;
inline constexpr uint32_t kIndexTrailer = 0x3F0;  // in block 0
inline constexpr int kMaxFields = 255;
inline constexpr int kMaxIndexes = 15;
inline constexpr int kMaxSegments = 16;
inline constexpr int kMaxKeyLength = 256;
inline constexpr uint32_t kMaxRecordLength = 16384;
inline constexpr uint32_t kHardMaxRecords = 0xFEFFFF;
inline constexpr int kMaxIndexLevels = 32;
inline constexpr int kRecnumKeyBytes = 3;

// Header offsets (3.x).
namespace hdr {
inline constexpr uint32_t kHighest = 0x00;
inline constexpr uint32_t kDeletedHead = 0x04;
inline constexpr uint32_t kLiveCount = 0x08;
inline constexpr uint32_t kMaxRecords = 0x0C;
inline constexpr uint32_t kMarker = 0x1C;  // two bytes, 0x1E 0x1E or 0x28 0x28
inline constexpr uint32_t kCompression = 0x1F;
inline constexpr uint32_t kTransaction = 0x34;
inline constexpr uint32_t kIntegrity = 0x40;  // kIntegrityOn with header-integrity checking
inline constexpr uint8_t kIntegrityOn = 0x69;
inline constexpr uint32_t kRecordsPerBlock = 0x98;
inline constexpr uint32_t kRecordLength = 0x9A;
inline constexpr uint32_t kReuseDeleted = 0xA4;
inline constexpr uint32_t kFieldCount = 0xA5;
inline constexpr uint32_t kLockType = 0xA8;
inline constexpr uint32_t kIndexTable = 0xB0;  // 16 rows of 34 bytes
inline constexpr uint32_t kIndexRow = 34;
inline constexpr uint32_t kIndexRowFields = 1;
inline constexpr uint32_t kIndexRowFlags = 17;
inline constexpr uint32_t kRootName = 0x2D0;    // 16 bytes
inline constexpr uint32_t kFieldTable = 0x2E0;  // 8 bytes per field
inline constexpr uint32_t kFieldEntry = 8;
}  // namespace hdr

// Index files: block 0 is the root and ends in a 16-byte trailer; every
// block starts with its free bytes (u16) and entry count (u8), and entries
// are the key followed by a 3-byte record or block number.
namespace ixf {
inline constexpr uint32_t kBlockHeader = 4;
inline constexpr uint32_t kTrailerSize = 16;
inline constexpr uint32_t kTrailerBlocks = 0;   // u32, blocks in the file
inline constexpr uint32_t kTrailerBlocks2 = 8;  // u32, the same again
inline constexpr uint32_t kTrailerKeyLength = 12;
inline constexpr uint32_t kTrailerLevels = 14;
inline constexpr uint32_t kPointer = 3;
inline constexpr uint32_t kRootRoom = kIndexTrailer - kBlockHeader;  // entry bytes of block 0
inline constexpr uint32_t kBlockRoom = kIndexBlock - kBlockHeader;
}  // namespace ixf

// FILELIST.CFG: 128-byte entries, entry n = file number n; entry 0 holds
// the file's own name.
namespace filelist {
inline constexpr uint32_t kEntry = 128;
inline constexpr uint32_t kEntries = 4096;  // what recent releases write (512 KiB)
inline constexpr uint32_t kRoot = 0x00, kRootSize = 41;
inline constexpr uint32_t kDisplay = 0x29, kDisplaySize = 33;
inline constexpr uint32_t kLogical = 0x4A, kLogicalSize = 54;
}  // namespace filelist

// Segment flag bits (index row bytes 17..32).
inline constexpr uint8_t kSegDescending = 0x01;
inline constexpr uint8_t kSegIgnoreCase = 0x02;

enum FieldType : uint8_t {
  kAscii = 0,
  kNumeric = 1,
  kDate = 2,
  kOverlap = 3,
  kText = 5,
  kBinary = 6,
};

// ---- Parsed definition ------------------------------------------------------
struct FieldDef {
  uint16_t offset = 0;    // 0-based byte offset in the record
  uint16_t length = 0;    // bytes in the record (text/binary: full size incl. 2-byte prefix)
  uint8_t type = kAscii;  // FieldType
  uint8_t decimals = 0;   // numeric: decimal digits (stored nibble x 2)
  uint8_t mainIndex = 0;
  uint16_t relatedFile = 0;
  uint8_t relatedField = 0;
  std::string name;  // from the .TAG file ("" when absent)
};

struct SegmentDef {
  uint8_t field = 0;  // 0 = record number
  uint8_t flags = 0;  // kSegDescending | kSegIgnoreCase
  bool descending() const { return flags & kSegDescending; }
  bool ignoreCase() const { return flags & kSegIgnoreCase; }
};

struct IndexDef {
  uint8_t segmentCount = 0;  // 0 = not defined
  bool batch = false;
  SegmentDef segments[kMaxSegments];
  uint16_t keyLength = 0;  // sum of the segment lengths (record number = 3)
};

struct TableDef {
  uint32_t headerSize = kHeaderSize;
  uint32_t highest = 0;      // highest record slot
  uint32_t deletedHead = 0;  // head of the deleted-record chain
  uint32_t liveCount = 0;
  uint32_t maxRecords = 0;
  uint16_t recordsPerBlock = 1;
  uint16_t recordLength = 0;
  uint8_t compression = 0;
  bool reuseDeleted = false;
  std::vector<FieldDef> fields;       // field n is fields[n-1]
  IndexDef indexes[kMaxIndexes + 1];  // indexes[1..15]; [0] unused
  std::string headerRoot;             // root name stored in the header
  std::vector<uint8_t> rawHeader;     // the whole header as read, for rewriting
};

// Parses a 3.x .DAT header (`size` >= kHeaderSize bytes). Refuses 2.3
// tables (4134), compressed ones unless `allowCompressed` (4134; their
// definition reads as any other) and damaged definitions (4124).
ErrorCode ParseHeader(const uint8_t* data, size_t size, TableDef* def, std::string* detail,
                      bool allowCompressed = false);

// The 8-byte field entry and the 34-byte index row of the header, as
// ParseHeader reads them back.
void PutFieldEntry(const FieldDef& field, uint8_t* entry);
void PutIndexRow(const IndexDef& index, uint8_t* row);

// Byte position of record slot r: 512-byte blocks of `recordsPerBlock`
// records after the header, or records back to back when that is 0 or 1.
inline uint64_t RecordOffset(uint32_t headerSize, uint16_t recordsPerBlock, uint16_t recordLength,
                             uint32_t r) {
  if (recordsPerBlock > 1)
    return uint64_t(headerSize) + uint64_t(r / recordsPerBlock) * kRecordBlock +
           uint64_t(r % recordsPerBlock) * recordLength;
  return uint64_t(headerSize) + uint64_t(r) * recordLength;
}
inline uint64_t RecordOffset(const TableDef& def, uint32_t r) {
  return RecordOffset(def.headerSize, def.recordsPerBlock, def.recordLength, r);
}

// Record slots: a deleted record starts with the number of the next one on
// the deleted-record chain (read as 4 bytes, less in shorter records; 0
// ends the chain). A slot is live when it is not on the chain and not
// entirely zero.
inline uint32_t ChainLink(const uint8_t* record, size_t length) {
  uint32_t next = 0;
  for (size_t i = 0; i < 4 && i < length; ++i) next |= uint32_t(record[i]) << (8 * i);
  return next;
}
inline bool SlotHoldsData(const uint8_t* record, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (record[i]) return true;
  return false;
}

// Fills field names from .TAG text (CR LF or LF, last line optional).
// Refused (62, *why saying where) when a line holds a control character or
// more than 64 characters, or when there are more names than fields.
ErrorCode ParseTag(std::string_view text, TableDef* def, std::string* why = nullptr);

// Byte length a field contributes to an index key (a record-number
// segment, field 0, gives kRecnumKeyBytes).
int SegmentLength(const TableDef& def, const SegmentDef& seg);

// ---- FILELIST.CFG ------------------------------------------------------------
struct FileListEntry {
  int number = 0;
  std::string root, display, logical;
};
// The used entries (first byte non-zero) of a file list image. Entries whose
// names are not printable text or whose root name cannot be a file name are
// skipped, and an image too short to hold any entry is accepted as empty;
// each gives a line in *notices.
void ParseFileList(const uint8_t* data, size_t size, std::vector<FileListEntry>* entries,
                   std::vector<std::string>* notices = nullptr);
// Fills a 128-byte entry; each name is cut to the room its field has.
void PutFileListEntry(const FileListEntry& entry, uint8_t* out);

// ---- Collating order ---------------------------------------------------------
struct Collation {
  uint8_t weight[256];
  uint8_t upper[256];  // upper-casing for case-insensitive segments (a-z only)
  bool standard = true;
};
void StandardCollation(Collation* c);
// Parses COLLATE.CFG text (RANGE a b / SINGLE n / TEXT "..." lines, '/'
// comments); every code must appear once. 4173 otherwise.
ErrorCode ParseCollation(std::string_view text, Collation* c, std::string* detail);
// COLLATE.CFG text that ParseCollation reads back as `c`: the codes in
// collating order, as RANGE runs and SINGLE codes.
std::string CollationText(const Collation& c, std::string_view title);

// The one rule for NUMERIC definitions, shared by the engine (reading a
// header) and the writer (creating one): the digits before and after the
// point are both even, at most 14 and 8, and there are at least 2 before
// it, since the first digit position also carries the sign. false with the
// reason in *why.
inline constexpr int kMaxNumericIntegerDigits = 14;
inline constexpr int kMaxNumericDecimals = 8;
bool NumericDefinitionValid(int integerDigits, int decimals, std::string* why);

// ---- Field codecs ------------------------------------------------------------
// Numeric fields: a field of L bytes holds N = 2L digit nibbles, most
// significant first, the last `decimals` of them after the point. The
// first nibble is 0 for negatives (whose value is the other N-1 digits),
// else the leading digit + 1 (0xA for a leading 9). Dates are 3-byte
// numerics holding the day number; 0 is no date.
//
// UnpackNumeric hands the digits of the magnitude to digit(i, d) for
// i = 0..N-1 (d 0..9), most significant first, after setting *negative;
// false when a nibble is not a digit or digit() returns false.
template <typename DigitSink>
bool UnpackNumeric(const uint8_t* p, int length, bool* negative, DigitSink&& digit);
// PackNumeric stores the N digits digitAt(i) returns; 17 when a negative
// needs the first digit or a digit is not 0..9. Nothing is written on 17.
template <typename DigitSource>
ErrorCode PackNumeric(bool negative, int length, DigitSource&& digitAt, uint8_t* p);

// Decodes to a BCD; false when a nibble is not a digit or the value does
// not fit a BCD (fraction digits beyond 8 are cut).
bool DecodeNumeric(const uint8_t* p, int length, int decimals, DfBcd* out);
// Encodes; 17 when the value does not fit (fraction digits beyond
// `decimals` are cut). Positives may use every digit (a leading 9 gives the
// first nibble 0xA), negatives one digit less. Nothing is written on 17.
ErrorCode EncodeNumeric(const DfBcd& value, int length, int decimals, uint8_t* p);
// True when every digit of the BCD is zero (either sign).
bool BcdIsZero(const DfBcd& v);

// Day number <-> calendar (proleptic Gregorian, day = ordinal + 380 where
// 0001-01-01 has ordinal 1). false when out of range; DateToDay gives 0 for
// a date that does not exist or lies outside 0001-01-01..9999-12-31.
bool DayToDate(long day, int* year, int* month, int* dayOfMonth);
long DateToDay(int year, int month, int dayOfMonth);

// ASCII fields are padded with spaces; NULs appear only in space never
// written. Text and binary fields: a u16 used length, the data, zeros.
inline constexpr int kTextPrefix = 2;
// Bytes of an ASCII value without its trailing spaces and NULs.
inline size_t AsciiUsed(const uint8_t* p, size_t length) {
  while (length > 0 && (p[length - 1] == ' ' || p[length - 1] == 0)) --length;
  return length;
}
// Stores `size` <= `length` bytes and pads them with spaces.
void PutAscii(const void* data, size_t size, size_t length, uint8_t* p);
// The used length a text or binary field records (not checked against its size).
inline size_t TextUsed(const uint8_t* p) { return size_t(p[0] | (p[1] << 8)); }
// Stores `size` <= `length` - kTextPrefix bytes with their length.
void PutText(const void* data, size_t size, size_t length, uint8_t* p);

// ---- Keys ----------------------------------------------------------------------
// A key is its segments' encodings one after the other. ASCII bytes become
// their collating weight (upper-cased first for kSegIgnoreCase), numerics
// keep their bytes but negatives turn every digit into 15 - digit so that
// they sort below zero, dates and other types keep their bytes, and the
// record number is 3 bytes, most significant first. kSegDescending
// complements the segment.
//
// Builds the index key (def.indexes[i].keyLength bytes) of a record image.
void BuildKey(const TableDef& def, int index, const Collation& c, const uint8_t* record,
              uint32_t recnum, uint8_t* key);
// Encodes one segment of a record into `out` (SegmentLength bytes).
void EncodeSegment(const TableDef& def, const SegmentDef& seg, const Collation& c,
                   const uint8_t* record, uint32_t recnum, uint8_t* out);
// The same for a field value of `type` and `length` bytes at `value`, and
// for the record number.
void EncodeKeyValue(uint8_t type, int length, const uint8_t* value, uint8_t flags,
                    const Collation& c, uint8_t* out);
void EncodeKeyRecnum(uint32_t recnum, uint8_t flags, uint8_t* out);

// ---- Files -----------------------------------------------------------------
// Full path of `name` in `dir` matched without regard to case ("" absent).
std::string FindFileNoCase(const std::string& dir, const std::string& name);

// Largest sizes a file of a database can plausibly have: an index of 2^24
// blocks (block numbers are 3 bytes), a file list, a .TAG, a collating table.
inline constexpr uint64_t kMaxIndexFileSize = uint64_t(1) << 34;
inline constexpr uint64_t kMaxFileListSize = 16u << 20;
inline constexpr uint64_t kMaxTagSize = 1u << 20;
inline constexpr uint64_t kMaxCollateSize = 1u << 16;
inline constexpr uint64_t kMaxDatFileSize =
    kHeaderSize + uint64_t(kHardMaxRecords + 1) * kMaxRecordLength;

// The write and read locks of a table cover bytes [0, kTableLockEnd) of its
// .DAT (more than any .DAT holds). The byte at kTableLockEnd is held shared
// by every process that has the table open without a journal to watch, so
// that the writer who makes the journal knows whether anyone must be given
// time to find it.
inline constexpr uint64_t kTableLockEnd = uint64_t(1) << 40;
// The byte after it is held shared by every process for as long as it has
// the table open (from its open to its close, whatever handles it keeps in
// between); DROP TABLE takes it exclusively, so that a table in use is not
// removed and nobody opens a table while it is being removed.
inline constexpr uint64_t kTableOpenByte = kTableLockEnd + 1;
// The file list's own lock: the byte at kTableLockEnd of FILELIST.CFG, held
// exclusively while a table is created or dropped.
inline constexpr uint64_t kFileListLockByte = kTableLockEnd;
// The byte after that is a turnstile: a writer holds it exclusively while it
// waits for the table's lock, and every reader passes it (takes it shared and
// lets go) before it takes its own, so that readers arriving one after the
// other cannot keep a writer waiting without end.
inline constexpr uint64_t kTurnstile = kTableLockEnd + 2;

// Opens a file of a database with `flags` (O_RDONLY, O_RDWR, O_NOFOLLOW ...)
// without waiting on a FIFO or a device: the file must be a regular file of
// at most maxSize bytes. Returns the descriptor (close-on-exec, blocking
// again), or -1 with the reason, naming the file, in *why.
int OpenRegularFile(const std::string& path, int flags, uint64_t maxSize, std::string* why);
// Reads a whole regular file of at most maxSize bytes; false with *why.
bool ReadRegularFile(const std::string& path, uint64_t maxSize, std::string* out, std::string* why);

// ---- Numeric digits (templates declared above) -------------------------------
template <typename DigitSink>
bool UnpackNumeric(const uint8_t* p, int length, bool* negative, DigitSink&& digit) {
  const int n = 2 * length;
  if (n <= 0) return false;
  const int first = p[0] >> 4;
  if (first > 0x0A) return false;
  *negative = first == 0;
  if (!digit(0, *negative ? 0 : first - 1)) return false;
  for (int i = 1; i < n; ++i) {
    const int d = (i & 1) ? (p[i >> 1] & 0x0F) : (p[i >> 1] >> 4);
    if (d > 9 || !digit(i, d)) return false;
  }
  return true;
}

template <typename DigitSource>
ErrorCode PackNumeric(bool negative, int length, DigitSource&& digitAt, uint8_t* p) {
  constexpr ErrorCode kRange = resources::DFERR_NUMERIC_RANGE;
  const int n = 2 * length;
  if (n <= 0) return kRange;
  for (int i = 0; i < n; ++i) {
    const int d = digitAt(i);
    if (d < 0 || d > 9 || (i == 0 && negative && d != 0)) return kRange;
  }
  for (int i = 0; i < n; i += 2) {
    const int hi = i == 0 ? (negative ? 0 : digitAt(0) + 1) : digitAt(i);
    p[i >> 1] = uint8_t((hi << 4) | digitAt(i + 1));
  }
  return 0;
}

}  // namespace dfapi
