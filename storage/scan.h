// The scan state of an open table and the field-value routines that
// navigation shares with ISAMGetData and ISAMPutData. Internal to storage/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "storage/internal.h"
#include "storage/storage.h"

namespace storage {

inline constexpr int kMaxSlots = 32;

// How a restricted column is compared and keyed.
enum class FieldKind : int8_t { kText, kNumber, kDate, kBinary };

// One segment of the current index, after overlap expansion.
struct ScanSegment {
  int32_t field;
  int16_t column;  // -1: the hidden record number
  int32_t fieldType;
  FieldKind kind;
  bool ascending;
  bool ignoreCase;
  bool fromOverlap;
  // The values that sort first and last in the segment's own value order,
  // found when a restricted scan of the index first starts (haveExtremes).
  DfBcd low, high;
  unsigned char lowByte, highByte;
};

// A restriction slot: a restriction on the column of a segment, with the
// value it was evaluated to when the scan started.
struct ScanSlot {
  int16_t column;
  int32_t op;
  int32_t segment;  // position of its segment in the current index
  // The value the caller handed over, its text held here.
  IsamValue givenValue;
  std::string givenText;
  // The value as the column's kind: usable is false when it could not be
  // had (the slot then takes no part), isNull when it is NULL.
  bool usable;
  bool isNull;
  std::string text;     // text as given (ANSI) and, for comparing, as stored
  std::string oemText;  // (OEM when translation is on)
  DfBcd bcd;            // numbers
  long day;             // dates: the day number
};

// An index of the table as navigation sees it: its segments after overlap
// expansion, and its raw segments as columns.
struct CachedIndex {
  int32_t count = 0;
  bool haveExtremes = false;  // the segments' extremes are known
  ScanSegment segments[kMaxSegments] = {};
  int32_t rawCount = 0;
  int16_t rawColumns[kMaxSegments] = {};
  bool rawAscending[kMaxSegments] = {};
};

struct ScanState {
  // The indexes, read once from the engine.
  bool indexesLoaded = false;
  CachedIndex indexes[kMaxIndexes];
  // Sort request.
  bool sortActive = false;
  int32_t sortCount = 0;
  int16_t sortColumns[kMaxSegments] = {};
  bool sortAscending[kMaxSegments] = {};
  // Restrictions as the caller gave them (column -1 ends the list).
  int32_t restrictionCount = 0;
  ScanSlot restrictions[kMaxSlots];
  // Segments of the current index and the slots over them.
  bool stale = true;  // segments and slots to be read again for the index
  int32_t segmentCount = 0;
  ScanSegment segments[kMaxSegments] = {};
  bool haveExtremes = false;
  int32_t slotCount = 0;
  ScanSlot* slots[kMaxSlots] = {};
  // The restrictions (bit i for restrictions[i]) that every record the scan
  // delivers meets as SQL compares it, a NULL reading included: set when
  // the slots' values are had at the start of a scan.
  uint32_t heldMask = 0;
  // Scan progress.
  bool first = true;
  bool atEnd = false;
  // Every segment of the index is held to one number or date (the key is
  // unique): single, and keyDone once its one record was delivered, after
  // which the scan ends without another find.
  bool single = false;
  bool keyDone = false;
  long foundCount = 0;
  // The library's date form, read once per scan (TableDateForm).
  bool dateFormKnown = false;
  int32_t dateFormat = 0;
  bool fourDigitYears = true;
  // Whether the library itself writes dates with four-digit years (its
  // texts of two-digit years read as 19yy), read once (ISAMGetValue).
  bool libraryYearsKnown = false;
  bool libraryFourDigits = true;
  // A field read for comparing or for ISAMGetData: 65538 bytes, made once.
  std::unique_ptr<char[]> work;
};

// The table's state, made on first use; nullptr when memory is short.
ScanState* State(IsamTable* table);
void FreeScanState(IsamTable* table);
// Forgets the sort, the restrictions and the position of a scan, as a newly
// opened table has none; what was read of the definition and the work
// buffer stay.
void ResetScanState(IsamTable* table);
// The 65538-byte work buffer; nullptr when it cannot be had.
char* WorkBuffer(IsamTable* table);

// The field of a column (the hidden record number shifts every column by
// one); -1 for a column outside the table.
int32_t ColumnField(IsamTable* table, int32_t column);
// A field's DataFlex type, as read when the table was opened.
int32_t FieldType(IsamTable* table, int32_t field);
// Reads the table's index definitions again after they changed.
void RefreshIndexes(IsamTable* table);
// The first library error drained, else rc when nonzero.
MessageId LibraryResult(IsamTable* table, int rc);
// Finds the table's last record again when another table of the same file
// (another statement reading the same table) has moved the file's record
// buffer since; 0 when the buffer holds it, or the table is on no record.
MessageId FindOwnRecord(IsamTable* table);

// The field store behind ISAMPutData: writes one field of the record
// buffer from a value of the given C type.
MessageId PutField(IsamTable* table, int32_t field, int16_t cType, const void* value,
                   int64_t length);

// Date texts: the driver's yyyy-mm-dd to the library's form for a date
// format (0 m/d/y, 1 d/m/y, 2 y/m/d) and year digits, and back. Both work in
// place on buffers of at least 11 bytes.
void DriverDateToLibrary(char* text, int32_t dateFormat, bool fourDigitYears);
void LibraryDateToDriver(char* text, int32_t dateFormat);
// The library's date format (attribute 4) and whether the driver writes
// four-digit years to it (the session's setting, or attribute 5 when the
// library reads four digits). Engine errors are the result.
MessageId LibraryDateForm(IsamSession* session, int32_t* format, bool* fourDigitYears);
// The same, kept in the table's scan state until the next rewind or
// restriction.
MessageId TableDateForm(IsamTable* table, int32_t* format, bool* fourDigitYears);

// ANSI (code page 1252) to OEM (code page 850) in place over length bytes.
void AnsiToOem(char* text, size_t length);
void OemToAnsiBytes(char* text, size_t length);

}  // namespace storage
