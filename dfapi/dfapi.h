/*
 * The DataFlex record engine: the plain C face of libztdac2.so (file numbers
 * up to 4095) and libztdac.so (file numbers up to 254). The storage layer
 * loads one of them at run time and binds these names with dlsym.
 *
 * Every library instance (each loaded copy of the .so) keeps its own state:
 * open files, record buffers, attributes and error stack. Calls into one
 * instance are serialised by a mutex of that instance.
 *
 * Conventions
 *  - File numbers are 1..limit-1; file 0 means the whole session.
 *  - Field 0 of a file is its record number; fields 1..n are the table's.
 *  - Index 0 is record-number order; indexes 1..15 are the .K1..K15 files.
 *    Segments are numbered from 1.
 *  - Functions returning `int` status give 0 on success or a DataFlex error
 *    number. Every failure is also pushed on the error stack (dfErrorGet).
 *  - Error number 4099 is used for notices that do not make a call fail
 *    (an index that disagrees with its records, the standard collating order
 *    used for lack of a COLLATE.CFG); callers draining the stack skip it.
 *  - Texts are single-byte OEM text as stored in the files.
 */
#ifndef DFAPI_DFAPI_H
#define DFAPI_DFAPI_H

#ifdef __cplusplus
extern "C" {
#define DFAPI_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define DFAPI_EXPORT extern __attribute__((visibility("default")))
#endif

/* ---- 12-byte BCD ------------------------------------------------------ */
/* bytes 0-6: integer digit pairs, least significant pair in byte 6;
 * bytes 7-10: fraction digit pairs, most significant first;
 * byte 11: sign, 0 positive, 0xFF negative. 14 integer and 8 fraction digits.
 * Dates travel as their day number in the integer part. */
typedef struct DfBcd {
  unsigned char b[12];
} DfBcd;

enum {
  DF_BCD_SIZE = 12,
  DF_BCD_INT_BYTES = 7,
  DF_BCD_FRAC_BYTES = 4,
  DF_BCD_SIGN = 11,
  DF_BCD_TEXT_MAX = 24 /* longest text dfBCDToString can produce */
};

/* ---- Return values ----------------------------------------------------- */
enum {
  DF_FAIL16 = 0xFFFF /* dfInitialize failure, dfFieldGetString failure */
};

/* dfRecordFind modes, relative to the key built from the record buffer. */
enum {
  DF_FIND_LT = 0, /* before */
  DF_FIND_LE = 1, /* at or before */
  DF_FIND_EQ = 2, /* equal */
  DF_FIND_GE = 3, /* at or after */
  DF_FIND_GT = 4  /* after */
};

/* dfStringCompare results. */
enum { DF_CMP_LESS = 0, DF_CMP_EQUAL = 2, DF_CMP_GREATER = 4 };

/* Field types (attribute DF_ATTR_FIELD_TYPE). */
enum { DF_ASCII = 0, DF_NUMERIC = 1, DF_DATE = 2, DF_OVERLAP = 3, DF_TEXT = 5, DF_BINARY = 6 };

/* ---- Attributes ---------------------------------------------------------
 * dfAttributeGetNumeric and its kin take (file, item, sub-item, attribute). "item" is a field
 * number for 2xx, an index number for 3xx and 4xx; "sub-item" is the segment
 * number (from 1) for 4xx. N = numeric, S = string, ro = read-only. */
enum {
  /* session (file 0) */
  DF_ATTR_VERSION = 1,          /* N ro: library version, 0x0100 = 1.0 */
  DF_ATTR_FILE_LIMIT = 2,       /* N ro: file-number limit, 4096 or 255 */
  DF_ATTR_DFPATH = 3,           /* S: data path, directories separated by ';' */
  DF_ATTR_DATE_FORMAT = 4,      /* N: 0 mm/dd/yyyy, 1 dd/mm/yyyy, 2 yyyy/mm/dd */
  DF_ATTR_DATE_4DIGIT = 5,      /* N: 1 four-digit years in date texts (default), 0 two */
  DF_ATTR_DECIMAL_SEP = 6,      /* N: decimal separator character code ('.') */
  DF_ATTR_THOUSANDS_SEP = 7,    /* N: thousands separator code (',', informational) */
  DF_ATTR_COLLATE_DIR = 8,      /* S ro: directory given to dfInitialize */
  DF_ATTR_COLLATE_STANDARD = 9, /* N ro: 1 when the standard order is used (no COLLATE.CFG) */
  DF_ATTR_CACHE_LIMIT = 10,     /* N: MiB all page caches may hold together (256, or
                                   DFAPI_CACHE_MB at dfInitialize); files opened later get
                                   what is left, at least 64 pages each */
  DF_ATTR_CACHE_RESERVED = 11,  /* N ro: bytes the page caches of every open file reserve
                                   now (counted against attribute 10) */
  DF_ATTR_FILELIST_NAME = 13,   /* S: name of the file list in the data path ("filelist.cfg") */
  DF_ATTR_SYNC_ON_COMMIT = 20,  /* N: 1 a commit waits until the changes are on disk (fsync);
                                   0 (default) they survive the process, not a system crash */
  DF_ATTR_LOCK_TIMEOUT = 21,    /* N: milliseconds a change waits for a table another program
                                   is changing before it gives 4106 (default 10000) */

  /* file and file-list entry */
  DF_ATTR_CURRENT_RECORD = 101, /* N ro: record number in the buffer, 0 none */
  DF_ATTR_RECORD_COUNT = 102,   /* N ro: live records */
  DF_ATTR_MAX_RECORDS = 103,    /* N ro: maximum records of the header */
  DF_ATTR_RECORD_LENGTH = 104,  /* N ro: record length in bytes */
  DF_ATTR_HIGHEST_RECORD = 105, /* N ro: highest record slot */
  DF_ATTR_HEADER_HIGHEST = 106, /* N ro: highest record the header names; above attribute 105
                                   when the file is shorter than its header says */
  DF_ATTR_FIELD_COUNT = 111,    /* N ro: number of fields */
  DF_ATTR_LOGICAL_NAME = 112,   /* S ro: logical name of the file-list entry */
  DF_ATTR_ROOT_NAME = 113,      /* S ro: root name of the file-list entry */
  DF_ATTR_DISPLAY_NAME = 114,   /* S ro: display name of the file-list entry */
  DF_ATTR_FILE_OPEN = 118,      /* N ro: 1 when a file is open under the number, 0 free */
  DF_ATTR_FILE_NAME = 119,      /* S ro: path of the open .DAT without extension, else root name */
  DF_ATTR_FILE_DIR = 120,       /* S ro: directory holding the open file's .DAT */
  DF_ATTR_NEXT_ENTRY = 122,     /* N ro: next used file-list entry after the number, 0 none */
  DF_ATTR_NEXT_USED = 123,      /* N ro: next number in use (listed or open), 0xFFFF none */
  DF_ATTR_INDEX_COUNT = 124,    /* N ro: highest defined index number */
  DF_ATTR_DEFINITION_STAMP = 125, /* N ro: changes whenever the file's definition is read anew
                                     (another process changed it); never the same for two
                                     files or two reads */
  DF_ATTR_CACHE_HELD = 126,       /* N ro: bytes of memory the file's page caches hold */

  /* field (item = field number) */
  DF_ATTR_FIELD_TYPE = 202,          /* N ro: DF_ASCII ... DF_BINARY; field 0 numeric */
  DF_ATTR_FIELD_LENGTH = 203,        /* N ro: bytes; numeric: total digits (2 x bytes); date: 6 */
  DF_ATTR_FIELD_DECIMALS = 204,      /* N ro: decimal places of a numeric field */
  DF_ATTR_FIELD_INDEX = 205,         /* N ro: main index of the field, 0 none */
  DF_ATTR_FIELD_RELATED_FILE = 206,  /* N ro */
  DF_ATTR_FIELD_NAME = 207,          /* S ro: name from the .TAG file */
  DF_ATTR_FIELD_RELATED_FIELD = 208, /* N ro */
  DF_ATTR_FIELD_OFFSET = 209,        /* N ro: 1-based offset in the record */

  /* index (item = index number) */
  DF_ATTR_INDEX_SEGMENTS = 301,   /* N: segment count, 0 = index not defined */
  DF_ATTR_INDEX_KEY_LENGTH = 302, /* N ro: key length in bytes */
  DF_ATTR_INDEX_TYPE = 303,       /* N: 0 maintained on save, 1 batch */
  DF_ATTR_INDEX_LEVELS = 304,     /* N ro: levels of the tree */
  DF_ATTR_INDEX_UNUSABLE = 310,   /* N ro: 1 when the index disagrees with the records or is
                                     damaged; finds on it then scan the records */

  /* index segment (item = index, sub-item = segment from 1) */
  DF_ATTR_SEGMENT_DESCENDING = 401, /* N: nonzero descending */
  DF_ATTR_SEGMENT_CASE = 402,       /* N: 1 ignore case */
  DF_ATTR_SEGMENT_FIELD = 403       /* N: field number, 0 = record number */
};

/* ---- Life -------------------------------------------------------------- */
/* reserved: ignored (pass ""). collateDir: directory whose collate.cfg or
 * df_collate.cfg (any case) gives the collating order; NULL or "" or a
 * directory without one gives the standard order with a 4099 notice.
 * Returns 0, or 0xFFFF when the collating file exists but cannot be read or
 * parsed (error 4173). A second dfInitialize re-initialises. */
DFAPI_EXPORT unsigned int dfInitialize(const char* reserved, const char* collateDir);
/* Closes every file and forgets all state; dfInitialize may follow. */
DFAPI_EXPORT void dfDeinitialize(void);

/* ---- Attributes -------------------------------------------------------- */
/* Returns the value; on error pushes it and returns -1. */
DFAPI_EXPORT long dfAttributeGetNumeric(int file, int item, int subItem, int attribute);
/* Copies the value NUL-terminated into buffer (size bytes, size >= 1);
 * returns 0 or the error (4101 when the value does not fit). */
DFAPI_EXPORT int dfAttributeGetString(int file, int item, int subItem, int attribute, char* buffer,
                                      int size);
DFAPI_EXPORT int dfAttributeSetNumeric(int file, int item, int subItem, int attribute, long value);
DFAPI_EXPORT int dfAttributeSetString(int file, int item, int subItem, int attribute,
                                      const char* text);

/* ---- Files ------------------------------------------------------------- */
/* name: a logical name or root name of FILELIST.CFG (any case), or a root
 * name / path of a .DAT found through the data path (".DAT" optional).
 * mode: 0, or DF_OPEN_READ_ONLY: the file is only read; every change to it
 * (save, delete, structure edit, sort) is refused as on a protected file (65 a new
 * record, 66 a change, 63 a delete), whatever the permissions of the user, and it undoes no change
 * another program left unfinished; other modes are refused (4099). A file that is already open
 * keeps the mode it was opened with. *number: 0 = the file-list number of the entry, or a free
 * number for a file outside the list; otherwise the number to open it under. An already open file
 * gives its number again. Errors: 74 file list, 75 .DAT not found, 4123/4124 header damaged, 4134
 * compressed or 2.3 table, 62 .TAG, 4105 bad number. An index file that is
 * missing, damaged or disagrees with its records is marked unusable
 * (attribute 310) with a 4099 notice naming the index; the open succeeds
 * and finds on that index read the records instead. */
enum { DF_OPEN_READ_ONLY = 1 };
DFAPI_EXPORT int dfFileOpen(const char* name, int mode, int* number);
DFAPI_EXPORT int dfFileClose(int file);
/* flag 1: release the operating-system handles and caches of every open
 * file; the files stay open under their numbers and are reopened when used.
 * flag 0: close every file. */
DFAPI_EXPORT int dfFileCloseAll(int flag);
/* Keeping a file open while nobody uses it. idle 1: the caller keeps the
 * file open without using it: the record buffer is emptied and the locks that
 * show other processes the table in use are given up, so that they may drop,
 * re-create or change it meanwhile (descriptors and page caches stay).
 * idle 0: the file is used again: those locks are taken again, what another
 * process changed meanwhile is taken up (a new definition changes attribute
 * 125), and the file is checked against its name: 0 it is still the table
 * its name gives, 1 it is not (dropped, replaced by another file, being
 * dropped, or its file-list entry names another root now): the caller closes
 * it and opens it again by name. A file that is not idle gives 0 at once.
 * Other errors as the first read of the file gives them. */
DFAPI_EXPORT int dfFileIdle(int file, int idle);
/* Empties the record buffer: blank ASCII, zero numbers, empty dates, empty
 * text; record number 0. */
DFAPI_EXPORT int dfFileClear(int file);
/* Reads the buffer's record again from disk (0 and nothing done without one). */
DFAPI_EXPORT int dfFileReread(void);
/* hold 1: waits (up to attribute 21, then 4106) until no other process is
 * changing the table and keeps it so (a shared lock that changes wait for)
 * until the matching call with hold 0, so that the reads in between see each
 * change of another process whole or not at all. Holds nest. Changes of this
 * process to a held table must wait until it is released. */
DFAPI_EXPORT int dfFileReadHold(int file, int hold);
/* Loads the buffer with the record found relative to the buffer's key for
 * the index (DF_FIND_*). Right after dfFileClear, LT/LE find the last
 * record and GE/GT the first. When field 0 was the last field put, the key
 * is that record's key. Errors: 25 (EQ), 41 (LT/LE none), 42 (GE/GT none),
 * 72 file not open, 4107/79 bad index. A failed find leaves the buffer. */
DFAPI_EXPORT int dfRecordFind(int file, int index, int mode);
/* Stores the buffer: over its record when it holds one (attribute 101),
 * else as a new record (the head of the deleted-record chain when the table
 * reuses deleted records, else after the highest); the buffer then holds
 * the stored record. Every index is brought up to date. Errors: 28 a key
 * that another record has (nothing changed), 22 an index that cannot be
 * kept up to date, 4106 another program holds the table too long, 25 the
 * record is gone. Outside a transaction each call is one. */
DFAPI_EXPORT int dfRecordSave(int file);
/* Deletes the buffer's record (71 when it holds none); the buffer keeps
 * its values and holds no record. */
DFAPI_EXPORT int dfRecordDelete(int file);

/* ---- Record buffer fields --------------------------------------------- */
/* Copies the field's value from byte `offset` on into buffer: at most size
 * bytes, NUL-terminated when room is left. ASCII with its trailing blanks;
 * text and binary the used bytes; numeric and date as text (dfBCDToString /
 * dfJulianToDate forms); field 0 the record number. Returns the number of
 * bytes copied, 0xFFFF on error. */
DFAPI_EXPORT unsigned int dfFieldGetString(int file, int field, char* buffer, long offset,
                                           long size);
/* Writes length bytes of text into the field from byte `offset` on (0 =
 * the whole value). ASCII is blank-padded and cut at the field length;
 * text/binary longer than the field give 29; numeric and date parse the
 * text. flags: reserved, 0. */
DFAPI_EXPORT int dfFieldPutString(int file, int field, const char* text, long offset, long length,
                                  int flags);
DFAPI_EXPORT int dfFieldGetBCD(int file, int field, DfBcd* value);
/* Numbers that do not fit the field give 17 (the fraction is cut). */
DFAPI_EXPORT int dfFieldPutBCD(int file, int field, const DfBcd* value);

/* ---- Conversions ------------------------------------------------------- */
/* text receives the value with `places` decimals (cut, not rounded),
 * right-aligned in `width` characters, NUL-terminated: it must hold
 * width + 1 bytes. Returns 0, or 4101 when the value needs more than width
 * characters (text is then ""). */
DFAPI_EXPORT int dfBCDToString(const DfBcd* value, char* text, int width, int places);
/* Parses [blanks][+|-]digits[separator digits][blanks]; 11 when more than
 * 14 integer digits, 4099 when not a number. Extra decimals are cut. */
DFAPI_EXPORT int dfStringToBCD(const char* text, DfBcd* value);
/* Integer part; 4135 (and 0) when it does not fit a long. */
DFAPI_EXPORT long dfBCDToLong(const DfBcd* value);
DFAPI_EXPORT int dfLongToBCD(long number, DfBcd* value);
/* Day numbers: the stored date value, the proleptic Gregorian ordinal
 * (0001-01-01 = 1) plus 380, so 2000-01-01 is 730500; 0 is the empty date. Text by the date-format
 * and year-digit attributes; "" and blanks give 0. Errors 16 (bad date). */
DFAPI_EXPORT long dfDateToJulian(const char* text);
/* Writes the date text (size bytes incl. NUL, 11 is always enough); day 0
 * gives "". Returns 0 or the error. */
DFAPI_EXPORT int dfJulianToDate(long day, char* text, int size);
/* Compares NUL-terminated texts in the collating order of the library
 * (the order used by the file's ASCII index keys). mode 1: case kept;
 * mode 2: ignoring case. Trailing blanks do not matter. Returns
 * DF_CMP_LESS (0), DF_CMP_EQUAL (2) or DF_CMP_GREATER (4). */
DFAPI_EXPORT int dfStringCompare(int file, const char* a, const char* b, int mode);
/* The collating order of the library as the weight of each of the 256 codes
 * (weights[c] is the 0-based place of code c in the order; every weight is
 * given to one code). Returns 0, or the error for a null pointer. */
DFAPI_EXPORT int dfCollatingWeights(unsigned char* weights);

/* ---- Structure and indexes -------------------------------------------- */
DFAPI_EXPORT int dfStructureStart(int file);
DFAPI_EXPORT int dfStructureEnd(int file, int options, const char* reserved, int flags);
DFAPI_EXPORT int dfStructureAbort(int file);
/* Gives the number of the new index in *index. */
DFAPI_EXPORT int dfIndexCreate(int file, int* index);
DFAPI_EXPORT int dfIndexDelete(int file, int index);
/* Rebuilds the index given as decimal text (NULL or "" = all). The callback
 * gets (text, kind) and returns 1 to stop. */
typedef int (*DfProgressCallback)(const char* text, int kind);
DFAPI_EXPORT int dfFileSort(int file, const char* index, int options, DfProgressCallback progress);

/* ---- Tables ------------------------------------------------------------ */
/* Creates a table from a definition in the table writer's text form (see
 * dfapi/writer/README.md) in the directory of the file list (the first
 * directory of the data path when there is none yet), enters it in the file
 * list and gives its number in *number. Under the file list's lock and a
 * journal: a kill at any point leaves the table complete or absent. 4112
 * when the logical name is taken, 4119 when its .DAT exists. */
DFAPI_EXPORT int dfTableCreate(const char* definition, int* number);
/* Removes a table (logical name, root name or number) from the file list
 * and deletes its files, under the same lock and journal. 4111 while this
 * or any other process has it open or locked; nothing is changed then. */
DFAPI_EXPORT int dfTableDelete(const char* name);

/* ---- Transactions ------------------------------------------------------ */
/* Changes between start and commit are kept or undone together, per
 * table, even when the process dies; each changed table stays locked until
 * commit or abort. Starts nest; the outermost commit commits. A change
 * that fails after writing began undoes the whole transaction. */
DFAPI_EXPORT int dfTransactionStart(void);
DFAPI_EXPORT int dfTransactionCommit(void);
DFAPI_EXPORT int dfTransactionAbort(void);
/* The number of starts not yet committed: 0 outside a transaction, and
 * also after a failed change undid the transaction that was open. */
DFAPI_EXPORT int dfTransactionLevel(void);
/* A mark in the open transaction (4143 without one), and the undo of every
 * change made since the last mark, which leaves the transaction open with
 * the changes before it: one statement of a longer transaction undone. */
DFAPI_EXPORT int dfTransactionMark(void);
DFAPI_EXPORT int dfTransactionUndoToMark(void);

/* ---- Errors ------------------------------------------------------------ */
/* Takes the oldest pending error: its number and text (size bytes incl.
 * NUL; text may be NULL). Returns 1 when one was taken, 0 when none is left
 * (number then 0). At most 64 errors are kept. */
DFAPI_EXPORT int dfErrorGet(int* number, char* text, int size);
/* Number of the oldest pending error without taking it; 0 when none. */
DFAPI_EXPORT int dfErrorGetNumber(void);

#ifdef __cplusplus
}

/* ---- For tools linked with the engine ---------------------------------- */
/* C++ only, and not exported by the shared libraries: what a command-line
 * tool built on the static engine needs beyond the C functions (dftool). */
#include <cstdint>
#include <string>
#include <vector>

namespace dfapi {

struct WriteState;
struct FieldDef;   // dfapi/format.h
struct Collation;  // dfapi/format.h
struct OpenFile;

// A bulk change of a whole table by another writer (an import that appends
// and then rebuilds every index): Begin journals the table as it is (header
// counters, the .DAT length, every index file kept under a second name by a
// hard link, or copied whole where no link can be made) under the table's
// journal, so that a process killed at any instant before Commit leaves it
// to the next opener to put back. The caller holds the table's write lock
// (the appender's lock is the engine's). Commit clears the journal and
// removes index files left half-written ("*.k<n>.tmp").
class BulkChange {
 public:
  BulkChange() = default;
  ~BulkChange();
  BulkChange(const BulkChange&) = delete;
  BulkChange& operator=(const BulkChange&) = delete;
  int Begin(const std::string& dir, const std::string& root, std::string* detail);
  int Commit(std::string* detail);
  // Puts the table back as Begin found it.
  int Undo(std::string* detail);

 private:
  WriteState* w_ = nullptr;
};

// For a tool about to read a table's files directly: undoes what a process
// that died while changing the table left (waiting for a writer at work up to
// `timeoutMs`). 0, or the DataFlex error with *detail.
int RecoverTable(const std::string& dir, const std::string& root, int timeoutMs,
                 std::string* detail);

// One table read record by record through the engine, in the order of one
// of its indexes, with the record's bytes as stored: the engine's own
// instance on the data path `dir`, with the collating order `collation`.
// One scan at a time per process (the engine's instance is the process's).
class TableScan {
 public:
  TableScan() = default;
  TableScan(const TableScan&) = delete;
  TableScan& operator=(const TableScan&) = delete;
  // Opens the file `path` (a .DAT file, or a root name looked for on dir).
  // 0, or the DataFlex error with the engine's text in *detail.
  int Open(const std::string& dir, const std::string& path, const Collation& collation,
           std::string* detail);
  const std::vector<FieldDef>& fields() const;
  // Whether index 1..15 is defined (index 0, record-number order, always is).
  bool HasIndex(int index) const;
  // Moves to the next record in the order of `index`: 0, the end of the
  // table (4138, DFERR_FIND_PAST_END_OF_FILE, not left on the error stack)
  // or the DataFlex error.
  int Next(int index);
  const uint8_t* record() const;
  uint32_t recordNumber() const;
  // Whether what was read showed damage: record slots missing at the file's
  // end, or `index` unusable (disagreeing with the records).
  bool Damaged(int index) const;
  // Takes the engine's pending errors and notices, oldest first, calling
  // each(number, text) for each; returns how many there were.
  template <class Each>
  int DrainErrors(Each&& each) {
    int n = 0;
    int number = 0;
    char text[256];
    for (; dfErrorGet(&number, text, sizeof text) != 0; ++n) each(number, text);
    return n;
  }

 private:
  OpenFile* file_ = nullptr;
};

}  // namespace dfapi
#endif

#endif /* DFAPI_DFAPI_H */
