// The engine's sort of fixed-length records held in files, driven by a small
// format language:
//
//   S(p,l,t,o[,p,l,t,o...])  keys in priority order: 1-based byte position p,
//                            length l, type t, order o (at most 20 keys)
//   F(FIX,n)                 the record length n
//   DUPO(Bx,p,l)             after sorting, drop every record whose bytes at
//                            position p, length l equal those of the record
//                            kept before it (x is not used)
//   W(dir)                   a work directory; not used (temporary files go
//                            in the settings' temporary directory)
//
// Characters outside the clauses are skipped. Key types: "C" and "W" unsigned
// bytes; "T" text in the collating order the sort is given (the bytes'
// weights; unsigned bytes without one), padded with blanks; "N" a signed decimal text padded with
// spaces, as NUMERIC values are written; "E" an 8-byte IEEE double in host order. Order "A"
// ascending, anything else descending.
//
// The sort is an external merge sort: runs as large as the memory budget
// (the driver key SortMemory, in MiB, default 64) are sorted in memory and
// written to one temporary file, then merged with a heap; more than one merge
// pass happens only when the runs outnumber what the budget can give a read
// buffer each. The sort is stable: records equal in every key keep their
// order in the input, so DUPO keeps the first of each equal range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resources/messages.h"

namespace engine {

struct StopRequest;

inline constexpr int kMaxSortFormatKeys = 20;

struct SortKey {
  uint32_t position = 0;  // 0-based
  uint32_t length = 0;
  char type = 'C';
  bool descending = false;
};

struct SortFormat {
  SortKey keys[kMaxSortFormatKeys];
  int keyCount = 0;
  uint32_t recordLength = 0;
  bool dupo = false;
  uint32_t dupoPosition = 0;  // 0-based
  uint32_t dupoLength = 0;
  // The weight of each byte for "T" keys (256 bytes), or null.
  const unsigned char* weights = nullptr;
};

// Reads a format text; false when it is malformed, has no key or more than
// 20, no record length, or a key or DUPO range outside the record ("E" keys
// must be 8 bytes long).
bool ParseSortFormat(std::string_view text, SortFormat* format);
// The text of a format (its keys, DUPO and record length), which
// ParseSortFormat reads back as the same format.
std::string SortFormatText(const SortFormat& format);

// The keys of a query's ORDER BY, GROUP BY or DISTINCT format ("C", "T"
// and "N" keys) lengthened by the byte after each, which the record writer
// fills with the value's NULL mark (a blank, or "N" for NULL): a NULL then
// sorts beside the NULLs, not among the values whose bytes it shares (an
// empty text, a zero), so that groups and duplicates are whole.
void AddNullMarks(SortFormat* format);

// The order of two records under format: negative, 0 or positive. Total, also
// for NaN doubles (greater than every number, equal to each other).
// separator is the decimal separator of "N" keys.
int CompareSortRecords(const SortFormat& format, const unsigned char* a, const unsigned char* b,
                       char separator);

// Sorts the records of the file `input` into the file `output` (the same file
// is allowed; the output is written only once the whole input was read).
// recordCount receives the number of records written. Returns 0, or
// ERR_SORT (11046) for a bad format text, a file that cannot be opened,
// read or written, a size that is not a multiple of the record length, or no
// memory. Temporary files are removed before it returns, whatever happens.
resources::MessageId ExternalSort(const std::string& input, const std::string& output,
                                  std::string_view format, uint64_t* recordCount);

// The same on open files: the records of `input` are sorted into `output`,
// which is emptied first and may be the same descriptor. When stop is given,
// the sort ends before its next run or merge pass once it asks to
// (ERR_CANCELLED or ERR_QUERYTIMEOUT).
// textWeights orders "T" keys (see Collation in engine.h).
resources::MessageId ExternalSort(int input, int output, std::string_view format,
                                  uint64_t* recordCount, const StopRequest* stop,
                                  const unsigned char* textWeights = nullptr);

// A temporary file of the settings' temporary directory (mode 0600) that has
// no name, so that it goes with its descriptor whatever ends the process; a
// descriptor open for reading and writing, or -1.
int CreateTempFile();

// The memory budget of one sort in bytes: a value set here, else the driver
// key SortMemory (MiB, 1 .. 1048576), else 64 MiB. 0 goes back to the key.
size_t SortMemory();
void SetSortMemory(size_t bytes);

}  // namespace engine
