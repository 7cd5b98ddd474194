// The write side of the record engine (write.cc, tree_edit.cc): saving and
// deleting records with every index kept in step, transactions, the table
// write lock and the rollback journal beside each table, and what readers
// do to never see half a change.
//
// A change runs under an exclusive open-file-description lock of the .DAT
// (the lock the table appender takes as well). Before any byte of the table
// or its indexes is written, the bytes it replaces and the lengths the
// files had are written to "<table>.jnl"; the journal's first page holds a
// change counter, mapped by every process that has the table open, which is
// odd while a change is under way. Commit clears the journal and makes the
// counter even again; the next writer or opener that finds a journal left
// by a process that died puts the old bytes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "dfapi/engine.h"

namespace dfapi {

// At open, before the header is read: rolls back what a process that died
// while changing the table left, and maps the change counter when the table
// has a journal. Returns 0 or an error already pushed.
int PrepareTable(Instance& in, OpenFile& f);
// After the definition is read (or read again after a structure edit).
void TableLoaded(OpenFile& f);

// Readers: ReadBegin waits while another process changes the table (up to
// the lock timeout, then 4106) and takes up the changes made since the last
// read; ReadStillValid tells whether the table stayed unchanged since.
int ReadBegin(Instance& in, OpenFile& f, uint64_t* generation);
bool ReadStillValid(const OpenFile& f, uint64_t generation);
// Whether no other process can change the table now: this process holds
// its write lock, or the shared lock of dfFileReadHold. A read then needs
// no copy of the state to make it again.
bool ReadHeld(const OpenFile& f);
// When a write this transaction held back failed, the write error naming
// the file and the cause, pushed: a read of the table fails with it until
// the transaction ends (its misses cannot be read from the file). Else 0.
int HeldWriteFailure(Instance& in, const OpenFile& f);
// The same, keeping the shared lock under which no other process changes the
// table until ReadUnlock: for a read that must not overlap a change (one
// that overlapped changes more than once already). Nests.
int ReadLock(Instance& in, OpenFile& f, uint64_t* generation);
void ReadUnlock(OpenFile& f);
// A check of the table's files that failed while other processes may have
// been changing them is made again under the shared lock: true when it
// holds there. False when it fails there too, or when the view was already
// consistent (this process's own change or a held lock) or no lock can be had.
bool ConfirmWithReadLock(Instance& in, OpenFile& f, const std::function<bool()>& check);
// Copies and restores what a find changes, for a find that must be redone.
void SaveReadState(Instance& in, OpenFile& f);
void RestoreReadState(Instance& in, OpenFile& f);
// Whether the find since SaveReadState found an index damaged: a find made
// without the shared lock is made again under it before that is believed.
bool SawDamage(const OpenFile& f);

int RecordSave(Instance& in, OpenFile& f);
// Makes the writes of records added that the transaction holds back, before
// the table's files are looked at from outside its caches (their length,
// their handles closed). A failure is kept: the transaction can then only be
// undone.
void WriteHeldBack(OpenFile& f);
// Whether the transaction holds writes of the table back: its handles and
// caches are kept.
bool HoldsWrites(const OpenFile& f);
int RecordDelete(Instance& in, OpenFile& f);

// Inside a transaction, a reread takes the table's write lock first (kept
// to the transaction's end), so that the record read cannot change before
// the transaction writes it. Outside one it does nothing.
int LockForReread(Instance& in, OpenFile& f);

// A file kept open while nobody uses it (dfFileIdle). IdleFile clears the
// record buffer and gives up the locks that show other processes the table
// in use (the open byte, the presence byte), so that they may drop,
// re-create or change it meanwhile; descriptors and page caches stay.
// ResumeFile takes those locks again and checks the file against its name:
// 0 when it is still the table its name gives, with whatever another
// process changed since taken up (a new definition read: its stamp
// changes); 1 when it is not (dropped, replaced, being dropped, or its
// file-list entry names another file now); or an error already pushed.
void IdleFile(Instance& in, OpenFile& f);
int ResumeFile(Instance& in, OpenFile& f);

// Whether the table is changed by the transaction under way: it must stay
// open (its lock and journal with it) until the transaction ends.
bool HeldByTransaction(const Instance& in, const OpenFile& f);

int TransactionStart(Instance& in);
int TransactionCommit(Instance& in);
int TransactionAbort(Instance& in);
// A mark inside the open transaction, and the undo of every change made
// since it, leaving the transaction open with what came before (the tables
// first changed since stay locked to its end). Without an open transaction:
// 4143 for the mark; the undo does nothing without a mark.
int TransactionMark(Instance& in);
int TransactionUndoToMark(Instance& in);

// ---- Structure changes ------------------------------------------------------
// An index added, removed or rebuilt by the writer library while the engine
// holds the table: StructureBegin takes the table's write lock (4106 after
// the lock timeout), journals the .DAT header and notes every index file
// marked in `files` (kept under a second name by a hard link, copied into
// the journal where links cannot be made, or noted as absent), so that a
// failure, a cancel or a kill before StructureEnd(commit) leaves the table
// as it was. Refused inside an open transaction (4143).
int StructureBegin(Instance& in, OpenFile& f, const bool files[kMaxIndexes + 1]);
// Commits or undoes the change, releases the lock and reads the file again;
// other processes take up the new definition at their next read. Returns
// the first error of the undo or the reload.
int StructureEnd(Instance& in, OpenFile& f, bool commit);

// ---- Index trees (tree_edit.cc) -------------------------------------------
// Edits of one index file kept in memory until they are written: blocks
// changed (with the bytes they had), blocks added, or the whole file
// replaced by a rebuilt tree.
struct EditBlock {
  uint32_t number = 0;
  bool added = false;
  // Aligned: a block is copied whole at every step of an edit.
  alignas(64) uint8_t before[kIndexBlock];
  alignas(64) uint8_t data[kIndexBlock];
};

// The blocks of an edit: kept from one edit to the next (clear keeps their
// memory), and never moved as more are added.
class EditBlocks {
 public:
  using iterator = std::deque<EditBlock>::iterator;
  using const_iterator = std::deque<EditBlock>::const_iterator;
  // A block whose bytes are to be filled.
  EditBlock& emplace_back() {
    if (size_ == blocks_.size()) blocks_.emplace_back();
    EditBlock& b = blocks_[size_++];
    b.number = 0;
    b.added = false;
    return b;
  }
  void pop_back() { --size_; }
  void clear() { size_ = 0; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  EditBlock& operator[](size_t i) { return blocks_[i]; }
  const EditBlock& operator[](size_t i) const { return blocks_[i]; }
  iterator begin() { return blocks_.begin(); }
  iterator end() { return blocks_.begin() + std::ptrdiff_t(size_); }
  const_iterator begin() const { return blocks_.begin(); }
  const_iterator end() const { return blocks_.begin() + std::ptrdiff_t(size_); }

 private:
  std::deque<EditBlock> blocks_;
  size_t size_ = 0;
};

class TreeEdit {
 public:
  enum Result { kOk, kDamaged, kFull };
  // `ix` must be open and usable.
  void Begin(IndexFile& ix);
  // Inserts key -> recnum; kFull when the root would have to split.
  Result Insert(const uint8_t* key, uint32_t recnum);
  // Removes the entry key -> recnum; kDamaged when the tree does not hold it.
  Result Remove(const uint8_t* key, uint32_t recnum);
  // Replaces the whole tree by one built from the entries the file holds
  // with `remove` taken out and `insert` put in (either may be null), with at
  // least the levels it has. kDamaged when the file cannot be read.
  Result Rebuild(const uint8_t* remove, uint32_t removeRec, const uint8_t* insert,
                 uint32_t insertRec);

  IndexFile* ix = nullptr;
  uint32_t blocks = 0;  // after the edit
  int levels = 0;       // after the edit
  bool rebuilt = false;
  std::vector<uint8_t> image;  // the rebuilt file
  size_t used = 0;             // blocks[0..used) in use
  EditBlocks touched;          // pointers into it stay valid as it grows

 private:
  uint8_t* Get(uint32_t b);
  uint8_t* Add(uint32_t* number);
  void SetTrailer();
  // The separators on the way up from path[level] (entry pos[l] of block
  // path[l] at each level l) made the largest key below each again.
  void Separate(const uint32_t* path, const int* pos, int level);
};

// Writes a complete tree of `n` sorted entries (key then 3-byte pointer)
// into *image, with at least `levels` levels (more when the entries need
// them; *levelsOut tells). Leaves and interior blocks are filled to 80 %.
void BuildTreeImage(const uint8_t* entries, uint32_t n, int keyLength, int levels,
                    std::vector<uint8_t>* image, int* levelsOut);
// The number of blocks BuildTreeImage makes of n entries.
uint32_t TreeImageBlocks(uint32_t n, int keyLength, int levels);

}  // namespace dfapi
