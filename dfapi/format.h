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
inline constexpr uint32_t kIntegrity = 0x40;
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

// FILELIST.CFG: 128-byte entries, entry n = file number n.
namespace filelist {
inline constexpr uint32_t kEntry = 128;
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

// Parses a 3.x .DAT header (`size` >= kHeaderSize bytes). Refuses 2.3 and
// compressed tables (4134) and damaged definitions (4124).
ErrorCode ParseHeader(const uint8_t* data, size_t size, TableDef* def, std::string* detail);

// Byte position of record slot r.
uint64_t RecordOffset(const TableDef& def, uint32_t r);

// Fills field names from .TAG text (CR LF or LF, last line optional).
ErrorCode ParseTag(std::string_view text, TableDef* def);

// Byte length a field contributes to an index key.
int SegmentLength(const TableDef& def, const SegmentDef& seg);

// ---- FILELIST.CFG ------------------------------------------------------------
struct FileListEntry {
  int number = 0;
  std::string root, display, logical;
};
// The used entries (first byte non-zero) of a file list image.
void ParseFileList(const uint8_t* data, size_t size, std::vector<FileListEntry>* entries);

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

// ---- Field codecs ------------------------------------------------------------
// Numeric fields: packed decimal, first nibble = 0 for negatives, else
// leading digit + 1. Dates: 6-digit numeric holding the day number.
// Decodes to a BCD; false when a nibble is not a digit.
bool DecodeNumeric(const uint8_t* p, int length, int decimals, DfBcd* out);
// Encodes; 17 when the value does not fit (fraction digits beyond
// `decimals` are cut). Positives may use every digit (a leading 9 gives the
// first nibble 0xA), negatives one digit less. Nothing is written on 17.
ErrorCode EncodeNumeric(const DfBcd& value, int length, int decimals, uint8_t* p);
// True when every digit of the BCD is zero (either sign).
bool BcdIsZero(const DfBcd& v);

// Day number <-> calendar (proleptic Gregorian, day = ordinal + 380 where
// 0001-01-01 has ordinal 1). false when out of range.
bool DayToDate(long day, int* year, int* month, int* dayOfMonth);
long DateToDay(int year, int month, int dayOfMonth);

// ---- Keys ----------------------------------------------------------------------
// Builds the index key (def.indexes[i].keyLength bytes) of a record image.
void BuildKey(const TableDef& def, int index, const Collation& c, const uint8_t* record,
              uint32_t recnum, uint8_t* key);
// Encodes one segment of a record into `out` (SegmentLength bytes).
void EncodeSegment(const TableDef& def, const SegmentDef& seg, const Collation& c,
                   const uint8_t* record, uint32_t recnum, uint8_t* out);

// ---- Files -----------------------------------------------------------------
// Full path of `name` in `dir` matched without regard to case ("" absent).
std::string FindFileNoCase(const std::string& dir, const std::string& name);

}  // namespace dfapi
