// Saving and deleting records, transactions, the table write lock and the
// rollback journal (see write.h for the protocol).
#include "dfapi/write.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_set>

#include "dfapi/tree.h"
#include "resources/messages.h"

namespace dfapi {
namespace msg = resources;

namespace {

constexpr uint64_t kControlMagic = 0x314C4E524A464444ull;  // "DDFJRNL1"
constexpr uint32_t kControlSize = 4096;                    // the body follows
constexpr uint32_t kGenOffset = 8;
constexpr uint32_t kDefOffset = 16;  // counts the changes of the table's definition
// When the journal was made (ms since the epoch; 0 in journals older than the
// field): until kNoticeMs after that, every writer gives the readers that
// have the table open without it the time to find it.
constexpr uint32_t kMadeOffset = 24;
constexpr uint32_t kSegMagic = 0x4745534Au;  // "JSEG"
constexpr uint64_t kShrinkAbove = 4u << 20;
// Writes held back beyond these are made before the next change.
constexpr size_t kMaxHeldBytes = 16u << 20;
constexpr size_t kMaxHeldRegions = 1u << 16;  // a journal body above this is cut back at commit
// Readers without a journal look for one this often; until twice that after
// it was made, writers wait for readers that hold the presence byte.
constexpr int kProbeMs = 100;
constexpr int kNoticeMs = 2 * kProbeMs;
// Blocks an index file may hold beyond twice what its live keys need before
// its tree is built again compact.
constexpr uint32_t kSlackBlocks = 32;

// Journal entries: bytes to put back, a file length to cut back to, a file
// kept under a second name (its path and that name follow) to be moved back,
// a file that did not exist (its name follows) to be removed.
enum : uint8_t { kOpImage = 1, kOpSize = 2, kOpKeep = 3, kOpAbsent = 4 };

struct SegHeader {
  uint32_t magic;
  uint32_t reserved;
  uint64_t txn;
  uint64_t length;  // entry bytes after this header
  uint64_t sum;
};
struct EntryHead {
  uint8_t kind;  // 0 the .DAT, k index file k
  uint8_t op;
  uint16_t reserved;
  uint32_t length;  // image bytes that follow
  uint64_t offset;  // image: where it goes; size: the file's length
};
static_assert(sizeof(SegHeader) == 32 && sizeof(EntryHead) == 16);

uint64_t Checksum(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The time of day in ms, comparable between processes.
int64_t WallMs() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void SleepUs(long us) {
  timespec t{us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

bool WriteAt(int fd, const void* data, size_t n, uint64_t off) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return true;
}

bool ReadAt(int fd, void* data, size_t n, uint64_t off) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (n > 0) {
    const ssize_t r = pread(fd, p, n, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    off += uint64_t(r);
  }
  return true;
}

// An open-file-description lock of the whole file, waited for up to
// timeoutMs. 0 taken, 1 timed out, -1 failed.
int LockRange(int fd, short type, uint64_t start, uint64_t length, int timeoutMs) {
  struct flock lk = {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = off_t(start);
  lk.l_len = off_t(length);
  const int64_t deadline = NowMs() + timeoutMs;
  long pause = 50;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
    if (NowMs() >= deadline) return 1;
    SleepUs(pause);
    pause = std::min(pause * 2, 5000L);
  }
}

int LockWait(int fd, short type, int timeoutMs) {
  return LockRange(fd, type, 0, kTableLockEnd, timeoutMs);
}

void UnlockTurnstile(int fd) {
  struct flock lk = {};
  lk.l_type = F_UNLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = off_t(kTurnstile);
  lk.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &lk);
}

// A reader's shared lock of the table, taken after the turnstile (format.h).
int ReadLockWait(int fd, int timeoutMs) {
  if (LockRange(fd, F_RDLCK, kTurnstile, 1, timeoutMs) == 0) UnlockTurnstile(fd);
  return LockWait(fd, F_RDLCK, timeoutMs);
}

// A writer's lock of the table, waited for holding the turnstile.
int WriteLockWait(int fd, int timeoutMs) {
  const bool queued = LockRange(fd, F_WRLCK, kTurnstile, 1, timeoutMs) == 0;
  const int r = LockWait(fd, F_WRLCK, timeoutMs);
  if (queued) UnlockTurnstile(fd);
  return r;
}

void Unlock(int fd) {
  struct flock lk = {};
  lk.l_type = F_UNLCK;
  lk.l_whence = SEEK_SET;
  lk.l_len = off_t(kTableLockEnd);
  fcntl(fd, F_OFD_SETLK, &lk);
}

// The presence byte (format.h): held shared while a table is open without
// a journal to watch.
bool Presence(int fd, short type) {
  struct flock lk = {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = off_t(kTableLockEnd);
  lk.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lk) == 0;
}

// Whether some process holds the presence byte (fd must not hold it).
bool PresenceHeld(int fd) {
  struct flock lk = {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = off_t(kTableLockEnd);
  lk.l_len = 1;
  return fcntl(fd, F_OFD_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
}

// Opens a regular file without following a symbolic link at its name and
// without waiting on anything that is not a file; -1 otherwise.
int OpenFileAt(const std::string& path, int flags, mode_t mode = 0) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

struct WriteState {
  WriteState() {
    for (int& fd : ixFd) fd = -1;
  }
  std::string dir, root, datPath, jpath;
  int jfd = -1;
  bool jrw = false;
  uint8_t* map = nullptr;  // the journal's first page
  int lockFd = -1;         // read-only .DAT descriptor readers wait on
  bool readLocked = false;
  // Reads under way that hold the shared lock of lockFd (a consistent view);
  // viewUnlocked when the lock could not be taken and the view is unlocked.
  int viewHeld = 0;
  bool viewUnlocked = false;
  bool presence = false;  // lockFd holds the presence byte
  // This process cleared the journal last, at change counter seenGen: while
  // the counter stays there it holds nothing to undo.
  bool journalClear = false;
  // The .DAT's length as this process's own changes left it, while no other
  // process changed the table; -1 unknown.
  int64_t datSize = -1;
  int datFd = -1;  // read-write descriptors, opened for the first change
  int ixFd[kMaxIndexes + 1];
  uint64_t seenGen = 0;
  uint64_t defSeen = 0;  // the definition count the loaded definition has
  int64_t lastProbe = 0;
  bool sync = false;

  // The transaction under way on this table.
  bool locked = false;
  uint64_t txn = 0;
  uint64_t body = 0;  // journal bytes written after the first page
  bool sizeNoted[kMaxIndexes + 1] = {};
  bool written[kMaxIndexes + 1] = {};  // files the transaction wrote (0 the .DAT)
  std::unordered_set<uint64_t> noted;  // (kind << 56) | offset of images taken
  std::vector<uint8_t> seg;
  std::vector<std::string> keeps;  // second names of the files kept, removed at commit

  // Writes held back while a transaction changes records: the journal
  // bytes at the end of the body not yet written, and the regions of the
  // table and its indexes they cover. They are made, the journal first, at the
  // transaction's end, before a change that is not held, before a read
  // that misses a cache, and when they grow large; a process killed before
  // leaves files that the written journal covers. A failed write of them
  // is kept: the transaction can then only be undone.
  struct Held {
    uint8_t kind;  // 0 the .DAT, k index file k
    uint32_t length;
    uint64_t offset;
    size_t at;  // in heldBytes
  };
  std::vector<uint8_t> heldJournal;
  std::vector<Held> held;
  std::vector<uint8_t> heldBytes;
  std::vector<std::pair<uint64_t, uint32_t>> heldOrder;  // scratch of a write: (kind, offset)
  // A region held again replaces its bytes: the entry (+1) of each index
  // block held, and of the table's counters.
  std::vector<uint32_t> heldBlock[kMaxIndexes + 1];
  uint32_t heldCounters = 0;
  uint64_t heldEnd[kMaxIndexes + 1] = {};  // where each file's held regions end
  // The cache pages of each file that held regions touch (a bit each), and
  // what a cache's miss hook is handed to find them.
  struct HeldTarget {
    WriteState* w;
    uint8_t kind;
    uint32_t shift;          // log2 of the cache's page size
    const PageCache* cache;  // the file's, whose pages fill short gaps between regions
  };
  std::vector<uint64_t> heldPages[kMaxIndexes + 1];
  HeldTarget targets[kMaxIndexes + 1] = {};
  bool heldFailed = false;
  int heldErrno = 0;  // what the failed write met

  // A reader's copy of what a find changes.
  std::vector<uint8_t> snapRecord;
  uint32_t snapRecnum = 0;
  bool snapCleared = true, snapField0 = false;
  int snapPath = -1, snapErrors = 0;
  uint8_t snapKey[kMaxKeyLength];
  bool snapUnusable[kMaxIndexes + 1] = {};

  // Scratch of a change.
  std::vector<uint8_t> old;
  TreeEdit edits[kMaxIndexes + 1];

  uint64_t Gen() const {
    return map ? __atomic_load_n(reinterpret_cast<uint64_t*>(map + kGenOffset), __ATOMIC_ACQUIRE)
               : 0;
  }
  void SetGen(uint64_t g) {
    if (map && jrw)
      __atomic_store_n(reinterpret_cast<uint64_t*>(map + kGenOffset), g, __ATOMIC_RELEASE);
  }
  // When the journal was made (kMadeOffset), 0 when unknown.
  int64_t MadeAt() const {
    return map ? __atomic_load_n(reinterpret_cast<int64_t*>(map + kMadeOffset), __ATOMIC_ACQUIRE)
               : 0;
  }
  uint64_t DefCount() const {
    return map ? __atomic_load_n(reinterpret_cast<uint64_t*>(map + kDefOffset), __ATOMIC_ACQUIRE)
               : 0;
  }
  void BumpDefCount() {
    if (map && jrw)
      __atomic_store_n(reinterpret_cast<uint64_t*>(map + kDefOffset), DefCount() + 1,
                       __ATOMIC_RELEASE);
  }
  void CloseJournal() {
    if (map) munmap(map, kControlSize);
    map = nullptr;
    CloseFd(&jfd);
    jrw = false;
  }
};

namespace {

// Opens (creating when asked) and maps the journal. *created tells that
// this call made it, or found it not yet made whole (shorter than its first
// page, or that page without its marker: its maker may still be at it, or
// was killed there). Without `create` such a journal is taken as none yet,
// so that the process goes on showing that it has not found one.
bool OpenJournal(WriteState& w, bool writable, bool create, bool* created = nullptr) {
  if (created) *created = false;
  if (w.map && (w.jrw || !writable)) return true;
  w.CloseJournal();
  mode_t mode = 0644;
  struct stat ds;
  if (stat(w.datPath.c_str(), &ds) == 0) mode = ds.st_mode & 0666;
  bool made = false;
  int fd = -1;
  int createError = 0;
  if (create) {
    fd = OpenFileAt(w.jpath, O_RDWR | O_CREAT | O_EXCL, mode);
    made = fd >= 0;
    if (fd < 0) createError = errno;
  }
  if (fd < 0) fd = OpenFileAt(w.jpath, O_RDWR);
  bool rw = fd >= 0;
  if (fd < 0 && !writable) fd = OpenFileAt(w.jpath, O_RDONLY);
  if (fd < 0) {
    // A journal that is not there says why it could not be made.
    if (errno == ENOENT && createError != 0 && createError != EEXIST) errno = createError;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  if (st.st_size < off_t(kControlSize)) {
    if (!create || ftruncate(fd, kControlSize) != 0) {
      close(fd);
      return false;
    }
    made = true;
    if (st.st_size == 0) fchmod(fd, mode);
  }
  void* p = mmap(nullptr, kControlSize, PROT_READ | (rw ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    close(fd);
    return false;
  }
  uint8_t* map = static_cast<uint8_t*>(p);
  const uint64_t magic = __atomic_load_n(reinterpret_cast<uint64_t*>(map), __ATOMIC_ACQUIRE);
  if (magic != kControlMagic) {
    if (!create) {
      munmap(p, kControlSize);
      close(fd);
      return false;
    }
    // The time it was made goes in before the marker that makes it whole.
    made = true;
    __atomic_store_n(reinterpret_cast<int64_t*>(map + kMadeOffset), WallMs(), __ATOMIC_RELEASE);
    __atomic_store_n(reinterpret_cast<uint64_t*>(map), kControlMagic, __ATOMIC_RELEASE);
  }
  w.jfd = fd;
  w.jrw = rw;
  w.map = map;
  if (created) *created = made;
  return true;
}

// Before a change: gives the processes that have the table open without
// having found its journal the time to find it (they look every kProbeMs
// while they read, and at their next read after a pause), until kNoticeMs
// after the journal was made, whichever writer makes the change; no time
// when nobody waits for it, or when the journal is older. A change made
// sooner could be missed by a reader that looked just before the journal
// was there and does not look again yet.
void WaitForWatchers(const WriteState& w, bool created) {
  const int64_t now = WallMs();
  int64_t left = 0;
  if (created) {
    left = kNoticeMs;
  } else {
    const int64_t made = w.MadeAt();
    if (made > 0 && made <= now + kNoticeMs)
      left = std::min<int64_t>(made + kNoticeMs - now, kNoticeMs);
  }
  if (left <= 0) return;
  const int64_t deadline = NowMs() + left;
  while (PresenceHeld(w.datFd) && NowMs() < deadline) SleepUs(2000);
}

bool JournalPending(const WriteState& w) {
  if (w.jfd < 0) return false;
  uint32_t magic = 0;
  return ReadAt(w.jfd, &magic, 4, kControlSize) && magic == kSegMagic;
}

int IndexFdForKind(WriteState& w, int kind) {
  if (kind == 0) {
    if (w.datFd < 0) w.datFd = OpenFileAt(w.datPath, O_RDWR);
    return w.datFd;
  }
  if (kind > kMaxIndexes) return -1;
  if (w.ixFd[kind] < 0) {
    const std::string p = FindFileNoCase(w.dir, w.root + ".k" + std::to_string(kind));
    if (!p.empty()) w.ixFd[kind] = OpenFileAt(p, O_RDWR);
  }
  return w.ixFd[kind];
}

// Makes the writes held back (WriteState::held): the journal's bytes first,
// then each region, the latest bytes of a region held more than once, runs
// of adjacent regions in one call. False, and every later call false, when
// a write failed.
void ClearHeld(WriteState& w) {
  w.heldCounters = 0;
  for (const WriteState::Held& h : w.held) {
    if (h.kind != 0 && h.offset / kIndexBlock < w.heldBlock[h.kind].size())
      w.heldBlock[h.kind][h.offset / kIndexBlock] = 0;
    std::vector<uint64_t>& pages = w.heldPages[h.kind];
    const uint32_t shift = w.targets[h.kind].shift;
    for (uint64_t p = h.offset >> shift; p <= (h.offset + h.length - 1) >> shift; ++p)
      if (p / 64 < pages.size()) pages[p / 64] &= ~(uint64_t(1) << (p % 64));
  }
  w.heldJournal.clear();
  w.held.clear();
  w.heldBytes.clear();
  std::fill(std::begin(w.heldEnd), std::end(w.heldEnd), 0);
}

// The widest gap between two held regions that one write spans.
constexpr uint64_t kMaxGap = 512;

// Points io[0..) at the `length` bytes at `offset` of the pages the cache
// holds: the number of pieces, 0 when the gap is too wide, needs more than
// `room` pieces, or is not all held.
int GapFromCache(const PageCache* cache, uint64_t offset, uint64_t length, iovec* io, int room) {
  if (cache == nullptr || length > kMaxGap || cache->pageSize() == 0) return 0;
  const uint32_t size = cache->pageSize();
  int n = 0;
  while (length > 0) {
    uint32_t valid = 0;
    const uint8_t* p = cache->Cached(offset / size, &valid);
    const uint32_t at = uint32_t(offset % size);
    const uint32_t piece = uint32_t(std::min<uint64_t>(length, size - at));
    if (p == nullptr || at + piece > valid || n == room) return 0;
    io[n].iov_base = const_cast<uint8_t*>(p + at);
    io[n].iov_len = piece;
    ++n;
    offset += piece;
    length -= piece;
  }
  return n;
}

bool WriteHeld(WriteState& w) {
  if (w.heldJournal.empty() && w.held.empty()) return !w.heldFailed;
  bool ok = !w.heldFailed;
  if (ok && !w.heldJournal.empty()) {
    const uint64_t at = kControlSize + w.body - w.heldJournal.size();
    ok = WriteAt(w.jfd, w.heldJournal.data(), w.heldJournal.size(), at);
    if (ok && w.sync) ok = fdatasync(w.jfd) == 0;
  }
  if (ok) {
    // Regions in (file, offset) order; one held twice keeps its latest.
    const auto& held = w.held;
    std::vector<std::pair<uint64_t, uint32_t>>& sorted = w.heldOrder;
    sorted.resize(held.size());
    for (uint32_t i = 0; i < held.size(); ++i)
      sorted[i] = {(uint64_t(held[i].kind) << 56) | held[i].offset, i};
    std::sort(sorted.begin(), sorted.end());
    auto order = [&sorted](size_t i) { return sorted[i].second; };
    constexpr int kMaxRun = 256;
    iovec io[kMaxRun];
    size_t i = 0;
    while (ok && i < sorted.size()) {
      // The run from order(i): regions in offset order, each its latest;
      // a short gap between two (the slack at the end of a block of
      // records) is filled from the cache, which holds the file's bytes
      // there, so that the records changed in place go out in one write.
      const WriteState::Held& first = held[order(i)];
      const int fd = IndexFdForKind(w, first.kind);
      if (fd < 0) {
        ok = false;
        break;
      }
      const PageCache* cache = w.targets[first.kind].cache;
      uint64_t end = first.offset;
      size_t bytes = 0;
      int n = 0;
      while (i < sorted.size() && n < kMaxRun) {
        size_t last = i;
        while (last + 1 < sorted.size() && held[order(last + 1)].kind == held[order(i)].kind &&
               held[order(last + 1)].offset == held[order(i)].offset)
          ++last;
        const WriteState::Held& h = held[order(last)];
        if (h.kind != first.kind || h.offset < end) break;
        if (h.offset > end) {
          const int gap = GapFromCache(cache, end, h.offset - end, io + n, kMaxRun - 1 - n);
          if (gap == 0) break;
          n += gap;
          bytes += h.offset - end;
          end = h.offset;
        }
        io[n].iov_base = w.heldBytes.data() + h.at;
        io[n].iov_len = h.length;
        ++n;
        end += h.length;
        bytes += h.length;
        i = last + 1;
      }
      ssize_t done;
      do {
        done = pwritev(fd, io, n, off_t(first.offset));
      } while (done < 0 && errno == EINTR);
      if (done != ssize_t(bytes)) {
        uint64_t off = first.offset;
        for (int r = 0; r < n && ok; ++r) {
          ok = WriteAt(fd, io[r].iov_base, io[r].iov_len, off);
          off += io[r].iov_len;
        }
      }
    }
  }
  const int cause = errno;
  ClearHeld(w);
  if (!ok && !w.heldFailed) {
    w.heldFailed = true;
    w.heldErrno = cause;
  }
  return ok;
}

// Holds back the write of `length` bytes at `offset` of file `kind`.
void Hold(WriteState& w, uint8_t kind, uint64_t offset, const uint8_t* data, uint32_t length) {
  uint32_t* entry = nullptr;
  if (kind == 0 && offset == 0) {
    entry = &w.heldCounters;
  } else if (kind != 0 && length == kIndexBlock && offset % kIndexBlock == 0) {
    std::vector<uint32_t>& blocks = w.heldBlock[kind];
    const uint64_t b = offset / kIndexBlock;
    if (blocks.size() <= b) blocks.resize(std::max<size_t>(b + 1, blocks.size() * 2), 0);
    entry = &blocks[b];
  }
  if (entry != nullptr && *entry != 0 && w.held[*entry - 1].length == length) {
    std::memcpy(w.heldBytes.data() + w.held[*entry - 1].at, data, length);
    return;
  }
  if (entry != nullptr) *entry = uint32_t(w.held.size() + 1);
  w.held.push_back(WriteState::Held{kind, length, offset, w.heldBytes.size()});
  w.heldEnd[kind] = std::max(w.heldEnd[kind], offset + length);
  std::vector<uint64_t>& pages = w.heldPages[kind];
  const uint32_t shift = w.targets[kind].shift;
  for (uint64_t p = offset >> shift; p <= (offset + length - 1) >> shift; ++p) {
    if (pages.size() <= p / 64) pages.resize(std::max<size_t>(p / 64 + 1, pages.size() * 2));
    pages[p / 64] |= uint64_t(1) << (p % 64);
  }
  w.heldBytes.insert(w.heldBytes.end(), data, data + length);
}

// A cache's miss: the held writes are made when one of them falls in the
// pages about to be read. Once a write of them failed, every miss fails
// until the transaction ends: the file lacks bytes the caches already show,
// and a read of both would mix the transaction's records with older ones.
bool HeldMiss(void* arg, uint64_t first, uint32_t count) {
  const auto* t = static_cast<const WriteState::HeldTarget*>(arg);
  if (t->w->heldFailed) return false;
  const std::vector<uint64_t>& pages = t->w->heldPages[t->kind];
  for (uint64_t p = first; p < first + count; ++p) {
    if (p / 64 < pages.size() && (pages[p / 64] >> (p % 64)) & 1) return WriteHeld(*t->w);
  }
  return true;
}

// Points the caches of the table and its indexes at the held writes.
void WatchHeld(WriteState& w, OpenFile& f) {
  auto shift = [](uint32_t size) {
    uint32_t s = 0;
    while (size > 1) {
      size >>= 1;
      ++s;
    }
    return s;
  };
  for (int k = 0; k <= kMaxIndexes; ++k) {
    PageCache& cache = k == 0 ? f.cache : f.index[k].cache;
    w.targets[k] = WriteState::HeldTarget{&w, uint8_t(k), shift(cache.pageSize()), &cache};
    cache.SetMissHook(&HeldMiss, &w.targets[k]);
  }
}

// Forgets the writes held back: the transaction is undone from what the
// journal on disk holds, which covers every region written.
void DropHeld(WriteState& w) {
  w.body -= w.heldJournal.size();
  ClearHeld(w);
}

// Puts back what the journal's segments of one transaction hold, newest
// first, and clears the journal. The caller holds the write lock. With
// `from`, only the segments written after the first `from` bytes of the body
// are put back, and the journal keeps the others.
bool RollBack(WriteState& w, uint64_t from = 0) {
  w.datSize = -1;
  if (!JournalPending(w)) return true;
  struct Seg {
    std::vector<uint8_t> data;
  };
  std::vector<Seg> segs;
  uint64_t off = kControlSize + from, txn = 0;
  for (;;) {
    SegHeader h;
    if (!ReadAt(w.jfd, &h, sizeof h, off) || h.magic != kSegMagic) break;
    if (!segs.empty() && h.txn != txn) break;
    if (h.length > (uint64_t(1) << 40)) break;
    Seg s;
    s.data.resize(size_t(h.length));
    if (!ReadAt(w.jfd, s.data.data(), s.data.size(), off + sizeof h)) break;
    if (Checksum(s.data.data(), s.data.size()) != h.sum) break;
    txn = h.txn;
    off += sizeof h + h.length;
    segs.push_back(std::move(s));
  }
  bool ok = true;
  for (size_t si = segs.size(); si-- > 0;) {
    const std::vector<uint8_t>& d = segs[si].data;
    // Entries of a segment, newest first.
    std::vector<size_t> at;
    for (size_t p = 0; p + sizeof(EntryHead) <= d.size();) {
      EntryHead e;
      std::memcpy(&e, &d[p], sizeof e);
      at.push_back(p);
      p += sizeof e + (e.op == kOpSize ? 0 : e.length);
    }
    for (size_t i = at.size(); i-- > 0;) {
      EntryHead e;
      std::memcpy(&e, &d[at[i]], sizeof e);
      if (e.op == kOpKeep || e.op == kOpAbsent) {
        // A file replaced or created under its name: the handles on it go.
        if (e.kind >= 1 && e.kind <= kMaxIndexes) CloseFd(&w.ixFd[e.kind]);
        if (at[i] + sizeof e + e.length > d.size()) {
          ok = false;
          continue;
        }
        const char* text = reinterpret_cast<const char*>(&d[at[i] + sizeof e]);
        const std::string first(text, strnlen(text, e.length));
        if (e.op == kOpKeep) {
          const size_t at2 = first.size() + 1;
          const std::string keep(text + at2, strnlen(text + at2, e.length - at2));
          // Moved back already by an undo that was itself cut short: nothing left to do.
          if (rename(keep.c_str(), first.c_str()) != 0 && errno != ENOENT) ok = false;
          // Both names still on one file (the file was never replaced): a
          // rename leaves both, the second one goes.
          unlink(keep.c_str());
        } else {
          const std::string there = FindFileNoCase(w.dir, first);
          if (!there.empty() && unlink(there.c_str()) != 0) ok = false;
        }
        continue;
      }
      int fd = IndexFdForKind(w, e.kind);
      if (fd < 0 && e.kind >= 1 && e.kind <= kMaxIndexes && e.op == kOpImage) {
        // An index file copied whole and removed since: made again.
        fd = OpenFileAt(w.dir + "/" + w.root + ".k" + std::to_string(e.kind), O_RDWR | O_CREAT,
                        0644);
        w.ixFd[e.kind] = fd;
      }
      if (fd < 0) {
        ok = false;
        continue;
      }
      if (e.op == kOpImage) {
        if (at[i] + sizeof e + e.length > d.size() ||
            !WriteAt(fd, &d[at[i] + sizeof e], e.length, e.offset))
          ok = false;
      } else if (e.op == kOpSize) {
        if (ftruncate(fd, off_t(e.offset)) != 0) ok = false;
      }
    }
  }
  if (!ok) return false;
  if (w.sync) {
    if (w.datFd >= 0) fdatasync(w.datFd);
    for (int fd : w.ixFd)
      if (fd >= 0) fdatasync(fd);
  }
  if (from > 0) return true;
  const uint32_t zero = 0;
  if (!WriteAt(w.jfd, &zero, 4, kControlSize)) return false;
  if (w.sync) fdatasync(w.jfd);
  return true;
}

// Index files a rebuild left half-written.
void RemoveTemps(const WriteState& w) {
  for (int k = 1; k <= kMaxIndexes; ++k) {
    const std::string p = FindFileNoCase(w.dir, w.root + ".k" + std::to_string(k) + ".tmp");
    if (!p.empty()) unlink(p.c_str());
  }
}

// Puts the change counter back to even after a writer that died.
void SettleGen(WriteState& w) {
  const uint64_t g = w.Gen();
  if (g & 1) w.SetGen(g + 1);
}

std::string Errno() { return std::strerror(errno); }

// Takes up what other processes changed: counters, the deleted-record
// chain, index trailers, and index files replaced under their names.
void Refresh(Instance& in, OpenFile& f) {
  WriteState& w = *f.ws;
  w.datSize = -1;
  if (w.map != nullptr && w.DefCount() != w.defSeen) {
    // Another process added, removed or rebuilt an index: the definition
    // and every index file are read again.
    w.defSeen = w.DefCount();
    for (int& fd : w.ixFd) CloseFd(&fd);
    ReloadDefinition(in, f);
    f.pathIndex = -1;
    return;
  }
  if (f.fd >= 0) ReloadCounters(in, f);
  for (int k = 1; k <= kMaxIndexes; ++k) {
    IndexFile& ix = f.index[k];
    const IndexDef& d = f.def.indexes[k];
    if (d.segmentCount == 0 || ix.path.empty()) continue;
    struct stat a, b;
    if (ix.fd >= 0 && stat(ix.path.c_str(), &a) == 0 && fstat(ix.fd, &b) == 0 &&
        (a.st_ino != b.st_ino || a.st_dev != b.st_dev)) {
      CloseFd(&ix.fd);
      CloseFd(&w.ixFd[k]);
    }
    const bool was = ix.unusable;
    ix.cache.Invalidate();
    if (f.fd >= 0) {
      std::string why;
      if (!OpenIndexFile(ix, d.keyLength, &why))
        PushError(
            in, msg::DFERR_BAD_PARAMETER,
            "index " + std::to_string(k) + " of " + f.basePath + " is not used (" + why + ")");
    }
    if (was) ix.unusable = true;
    ix.sortedReady = false;
  }
  f.pathIndex = -1;
}

}  // namespace

void WriteStateDeleter::operator()(WriteState* w) const {
  if (w == nullptr) return;
  if (w->locked) {
    // A transaction left open when its file is closed is undone.
    DropHeld(*w);
    RollBack(*w);
    SettleGen(*w);
    if (w->datFd >= 0) Unlock(w->datFd);
  }
  CloseFd(&w->datFd);
  for (int& fd : w->ixFd) CloseFd(&fd);
  CloseFd(&w->lockFd);
  w->CloseJournal();
  delete w;
}

int PrepareTable(Instance& in, OpenFile& f) {
  if (!f.ws) f.ws.reset(new WriteState);
  WriteState& w = *f.ws;
  w.dir = f.dir;
  w.root = f.root;
  w.datPath = f.datPath;
  w.sync = in.syncOnCommit;
  if (w.jpath.empty()) {
    w.jpath = FindFileNoCase(f.dir, f.root + ".jnl");
    if (w.jpath.empty()) w.jpath = f.basePath + ".jnl";
  }
  for (int& fd : w.ixFd) CloseFd(&fd);  // index files may have been replaced
  if (w.lockFd < 0) w.lockFd = OpenFileAt(f.datPath, O_RDONLY);
  // Without a journal to watch, this process shows that it reads the table
  // (before it looks, so that a journal made meanwhile is seen).
  if (w.map == nullptr && w.lockFd >= 0 && !w.presence) w.presence = Presence(w.lockFd, F_RDLCK);
  if (!OpenJournal(w, false, false)) return 0;  // never changed by this engine
  if (w.presence) w.presence = !Presence(w.lockFd, F_UNLCK);
  if (JournalPending(w) || (w.Gen() & 1)) {
    // A change under way, or left by a process that ended in the middle
    // of one: wait for the writer, or undo what it left (a file opened
    // read-only undoes nothing).
    if (w.datFd < 0 && !f.readOnly) w.datFd = OpenFileAt(f.datPath, O_RDWR);
    if (w.datFd >= 0 && OpenJournal(w, true, false)) {
      const int r = LockWait(w.datFd, F_WRLCK, in.lockTimeoutMs);
      if (r == 1)
        return Fail(in, msg::DFERR_LOCK_TIMEOUT,
                    f.datPath + " is being changed by another program");
      if (r == 0) {
        const bool ok = RollBack(w);
        if (ok) RemoveTemps(w);
        SettleGen(w);
        Unlock(w.datFd);
        if (!ok)
          return Fail(in, msg::DFERR_WRITE_ERROR,
                      "cannot undo the unfinished change of " + f.datPath + ": " + Errno());
      }
    } else if (JournalPending(w)) {
      return Fail(
          in, msg::DFERR_CANT_OPEN_DATA_FILE,
          f.datPath + " holds an unfinished change; open it once with write access to undo it");
    }
  }
  // Hold a shared lock while the definition and indexes are read, so that
  // no change runs under the reading.
  if (w.lockFd >= 0) {
    const int r = ReadLockWait(w.lockFd, in.lockTimeoutMs);
    if (r == 1)
      return Fail(in, msg::DFERR_LOCK_TIMEOUT, f.datPath + " is being changed by another program");
    w.readLocked = r == 0;
  }
  w.seenGen = w.Gen();
  w.defSeen = w.DefCount();
  return 0;
}

void TableLoaded(OpenFile& f) {
  if (!f.ws) return;
  WriteState& w = *f.ws;
  if (w.readLocked) Unlock(w.lockFd);
  w.readLocked = false;
}

namespace {

// Undoes what a writer that died in the middle of a change left (the
// counter is odd while no process holds the table's lock).
int UndoDeadWriter(Instance& in, OpenFile& f) {
  WriteState& w = *f.ws;
  if (w.datFd < 0 && !f.readOnly) w.datFd = OpenFileAt(f.datPath, O_RDWR);
  if (w.datFd < 0 || !OpenJournal(w, true, false))
    return Fail(
        in, msg::DFERR_CANT_OPEN_DATA_FILE,
        f.datPath + " holds an unfinished change; open it once with write access to undo it");
  const int l = LockWait(w.datFd, F_WRLCK, in.lockTimeoutMs);
  if (l == 1)
    return Fail(in, msg::DFERR_LOCK_TIMEOUT, f.datPath + " is being changed by another program");
  if (l == 0) {
    const bool ok = (w.Gen() & 1) == 0 || RollBack(w);
    SettleGen(w);
    Unlock(w.datFd);
    if (!ok)
      return Fail(in, msg::DFERR_WRITE_ERROR,
                  "cannot undo the unfinished change of " + f.datPath + ": " + Errno());
  }
  return 0;
}

// The table as no change is making it: waits (up to the lock timeout) for
// the shared lock that no change runs under, takes up what other processes
// changed, and keeps the lock when `hold` is set (ReadUnlock gives it back).
// A view of this process's own change, or one already held, needs nothing.
int ReadView(Instance& in, OpenFile& f, uint64_t* generation, bool hold) {
  *generation = 0;
  if (!f.ws) return 0;
  WriteState& w = *f.ws;
  if (w.map == nullptr) {
    const int64_t now = NowMs();
    if (now - w.lastProbe < kProbeMs) return 0;
    w.lastProbe = now;
    if (!OpenJournal(w, false, false)) return 0;
    if (w.presence) w.presence = !Presence(w.lockFd, F_UNLCK);
    w.seenGen = ~uint64_t(0);  // changed since the file was read: take it up below
  }
  uint64_t g = w.Gen();
  if (w.locked || w.viewHeld > 0 || (g == w.seenGen && !hold)) {
    if (hold && w.viewHeld++ == 0) w.viewUnlocked = true;  // under this process's own lock
    *generation = g;
    return 0;
  }
  if (w.lockFd < 0) return Fail(in, msg::DFERR_CANT_OPEN_DATA_FILE, f.datPath);
  for (int round = 0;; ++round) {
    const int r = ReadLockWait(w.lockFd, in.lockTimeoutMs);
    if (r == 1)
      return Fail(in, msg::DFERR_LOCK_TIMEOUT, f.datPath + " is being changed by another program");
    g = w.Gen();
    if (r == 0 && (g & 1) != 0 && round < 3) {
      // Odd under the shared lock: its writer ended in the middle of a change.
      Unlock(w.lockFd);
      if (int e = UndoDeadWriter(in, f)) return e;
      continue;
    }
    const bool locked = r == 0;  // without locks (an error) the view is taken as it is
    if (locked) ++w.viewHeld;
    int e = 0;
    if (g != w.seenGen) {
      if (!EnsureHandles(in, f)) {
        e = msg::DFERR_CANT_OPEN_DATA_FILE;
      } else {
        Refresh(in, f);
        w.seenGen = g;
      }
    }
    if (locked && (!hold || e != 0)) {
      --w.viewHeld;
      Unlock(w.lockFd);
    } else if (!locked && hold) {
      ++w.viewHeld;  // ReadUnlock balances it
      w.viewUnlocked = true;
    }
    *generation = g;
    return e;
  }
}

}  // namespace

int ReadBegin(Instance& in, OpenFile& f, uint64_t* generation) {
  return ReadView(in, f, generation, false);
}

int ReadLock(Instance& in, OpenFile& f, uint64_t* generation) {
  return ReadView(in, f, generation, true);
}

void ReadUnlock(OpenFile& f) {
  if (!f.ws || f.ws->viewHeld == 0) return;
  WriteState& w = *f.ws;
  if (--w.viewHeld > 0) return;
  if (w.viewUnlocked)
    w.viewUnlocked = false;
  else
    Unlock(w.lockFd);
}

bool ConfirmWithReadLock(Instance& in, OpenFile& f, const std::function<bool()>& check) {
  if (!f.ws || f.ws->locked || f.ws->viewHeld > 0 || f.ws->lockFd < 0) return false;
  WriteState& w = *f.ws;
  if (ReadLockWait(w.lockFd, in.lockTimeoutMs) != 0) return false;
  ++w.viewHeld;
  const bool ok = check();
  --w.viewHeld;
  Unlock(w.lockFd);
  return ok;
}

void IdleFile(Instance& in, OpenFile& f) {
  (void)in;
  ClearBuffer(f);
  if (f.idle) return;
  f.idle = true;
  if (f.openFd >= 0) {
    struct flock lk = {};
    lk.l_type = F_UNLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = off_t(kTableOpenByte);
    lk.l_len = 1;
    fcntl(f.openFd, F_OFD_SETLK, &lk);
  }
  if (f.ws && f.ws->presence) f.ws->presence = !Presence(f.ws->lockFd, F_UNLCK);
  struct stat st;
  f.idleStamped = f.fd >= 0 && fstat(f.fd, &st) == 0;
  if (f.idleStamped)
    f.idleMtime = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
  f.idleGen = f.ws ? f.ws->Gen() : 0;
}

int ResumeFile(Instance& in, OpenFile& f) {
  if (!f.idle) return 0;
  // The open byte first: no drop starts while it is held, and one under way
  // holds it.
  if (f.openFd >= 0 && LockRange(f.openFd, F_RDLCK, kTableOpenByte, 1, 0) == 1) return 1;
  f.idle = false;
  struct stat named;
  if (f.openFd < 0 || stat(f.datPath.c_str(), &named) != 0 ||
      uint64_t(named.st_dev) != f.identity[0] || uint64_t(named.st_ino) != f.identity[1])
    return 1;
  if (f.listed) {
    RefreshFileList(in);
    const FileListEntry* entry = ListEntry(in, f.number);
    if (entry == nullptr || entry->root != f.listRoot) return 1;
  }
  if (!f.ws) return 0;
  WriteState& w = *f.ws;
  if (!EnsureHandles(in, f)) return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
  // Written meanwhile by a program that keeps no journal here (the counter
  // as it was): what the caches and counters hold is read again.
  const uint64_t mtime =
      uint64_t(named.st_mtim.tv_sec) * 1000000000u + uint64_t(named.st_mtim.tv_nsec);
  if (f.idleStamped && mtime != f.idleMtime && w.Gen() == f.idleGen && !HeldByTransaction(in, f))
    Refresh(in, f);
  // Show again that the table is read, then look for a journal another
  // process made meanwhile (as a read does).
  if (w.map == nullptr && w.lockFd >= 0 && !w.presence) w.presence = Presence(w.lockFd, F_RDLCK);
  w.lastProbe = NowMs();
  if (w.map == nullptr && OpenJournal(w, false, false)) {
    if (w.presence) w.presence = !Presence(w.lockFd, F_UNLCK);
    w.seenGen = ~uint64_t(0);  // changed since the file was read: the next read takes it up
  }
  // (A table this process's transaction holds changes only with it; its
  // length may wait for writes held back.)
  if (!HeldByTransaction(in, f) && !CheckLength(in, f, uint64_t(named.st_size)))
    return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
  // Changed records are taken up by the next read, as in a file in use; a
  // changed definition is read now, for the caller to see.
  uint64_t generation = 0;
  if (w.map != nullptr && w.DefCount() != w.defSeen) {
    w.seenGen = ~uint64_t(0);
    return ReadBegin(in, f, &generation);
  }
  uint64_t tag[4];
  FileStamp(f.tagPath, tag);
  if (std::memcmp(tag, f.tagStamp, sizeof tag) == 0) return 0;
  // The field names were changed.
  if (int e = ReadLock(in, f, &generation)) return e;
  for (int& fd : w.ixFd) CloseFd(&fd);
  const int e = ReloadDefinition(in, f);
  f.pathIndex = -1;
  ReadUnlock(f);
  return e;
}

int HeldWriteFailure(Instance& in, const OpenFile& f) {
  if (!f.ws || !f.ws->heldFailed) return 0;
  return Fail(in, msg::DFERR_WRITE_ERROR,
              f.datPath + ": a write held back in the transaction failed (" +
                  std::strerror(f.ws->heldErrno) + ")");
}

bool ReadHeld(const OpenFile& f) {
  if (!f.ws) return false;
  const WriteState& w = *f.ws;
  return w.locked || (w.viewHeld > 0 && !w.viewUnlocked);
}

bool ReadStillValid(const OpenFile& f, uint64_t generation) {
  return !f.ws || f.ws->map == nullptr || f.ws->Gen() == generation;
}

void SaveReadState(Instance& in, OpenFile& f) {
  if (!f.ws || f.ws->map == nullptr) return;
  WriteState& w = *f.ws;
  w.snapRecord = f.record;
  w.snapRecnum = f.recnum;
  w.snapCleared = f.cleared;
  w.snapField0 = f.field0Last;
  w.snapPath = f.pathIndex;
  std::memcpy(w.snapKey, f.pathKey, sizeof w.snapKey);
  w.snapErrors = in.errorCount;
  for (int k = 0; k <= kMaxIndexes; ++k) w.snapUnusable[k] = f.index[k].unusable;
}

bool SawDamage(const OpenFile& f) {
  if (!f.ws || f.ws->map == nullptr) return false;
  for (int k = 0; k <= kMaxIndexes; ++k)
    if (f.index[k].unusable && !f.ws->snapUnusable[k]) return true;
  return false;
}

void RestoreReadState(Instance& in, OpenFile& f) {
  if (!f.ws) return;
  WriteState& w = *f.ws;
  f.record = w.snapRecord;
  f.recnum = w.snapRecnum;
  f.cleared = w.snapCleared;
  f.field0Last = w.snapField0;
  f.pathIndex = w.snapPath;
  std::memcpy(f.pathKey, w.snapKey, sizeof w.snapKey);
  if (in.errorCount > w.snapErrors) in.errorCount = w.snapErrors;
  for (int k = 0; k <= kMaxIndexes; ++k) f.index[k].unusable = w.snapUnusable[k];
}

// ---- Changes -----------------------------------------------------------------
namespace {

// Locks the table for the transaction (once), undoes what a dead writer
// left, takes up other processes' changes and marks the table as changing.
// A file opened read-only, or a .DAT without any write permission, is
// protected: it is not changed even by a user the system would let write it;
// so is a .DAT the system does not let this user write. `refusal` is the
// error then.
int BeginChange(Instance& in, OpenFile& f, int refusal) {
  if (f.readOnly) return Fail(in, refusal, f.datPath + " is open read-only");
  if (!EnsureHandles(in, f)) return msg::DFERR_CANT_OPEN_DATA_FILE;
  WriteState& w = *f.ws;
  // Checked when the transaction takes the table: it keeps it locked.
  if (w.locked) return 0;
  struct stat st;
  if (fstat(f.fd, &st) == 0 && (st.st_mode & 0222) == 0)
    return Fail(in, refusal, f.datPath + " is read-only");
  w.sync = in.syncOnCommit;
  if (w.datFd < 0) w.datFd = OpenFileAt(f.datPath, O_RDWR);
  // A .DAT this user may not write (another's file, a read-only file
  // system) is protected for this user as well.
  if (w.datFd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    return Fail(in, refusal, f.datPath + " cannot be written: " + Errno());
  if (w.datFd < 0)
    return Fail(in, msg::DFERR_CANT_OPEN_DATA_FILE,
                "cannot open " + f.datPath + " for writing: " + Errno());
  bool created = false;
  if (!OpenJournal(w, true, true, &created))
    return Fail(in, msg::DFERR_CANT_CREATE_DATAFILE,
                "cannot create the journal " + w.jpath + ": " + Errno());
  if (w.presence) w.presence = !Presence(w.lockFd, F_UNLCK);
  // Readers in other processes look for a new journal now and then; those
  // that have the table open give them the time to find it.
  WaitForWatchers(w, created);
  const int r = WriteLockWait(w.datFd, in.lockTimeoutMs);
  if (r == 1)
    return Fail(in, msg::DFERR_LOCK_TIMEOUT, f.datPath + " is being changed by another program");
  if (r < 0) return Fail(in, msg::DFERR_LOCK_TIMEOUT, "cannot lock " + f.datPath + ": " + Errno());
  const bool cleared = w.journalClear && w.Gen() == w.seenGen;
  w.journalClear = false;
  if (!cleared && JournalPending(w) && !RollBack(w)) {
    Unlock(w.datFd);
    return Fail(in, msg::DFERR_WRITE_ERROR,
                "cannot undo the unfinished change of " + f.datPath + ": " + Errno());
  }
  SettleGen(w);
  const uint64_t g = w.Gen();
  if (g != w.seenGen) {
    w.datSize = -1;
    Refresh(in, f);
  }
  w.SetGen(g + 1);
  w.seenGen = g + 1;
  w.txn = g + 1;
  w.body = 0;
  std::fill(std::begin(w.sizeNoted), std::end(w.sizeNoted), false);
  std::fill(std::begin(w.written), std::end(w.written), false);
  w.noted.clear();
  w.locked = true;
  in.txnFiles.push_back(f.number);
  return 0;
}

// Ends the table's part of a transaction: clears the journal, or puts its
// old bytes back; then releases the lock.
bool EndChange(Instance& in, OpenFile& f, bool commit) {
  WriteState& w = *f.ws;
  if (!w.locked) return true;
  bool ok = true;
  // Writes held back went into the caches and counters only: an undo of
  // them (a failed write of them too) reads those again even when nothing
  // reached the files.
  const bool held = !w.held.empty() || !w.heldJournal.empty();
  if (commit && !WriteHeld(w)) {
    // What could not be written is undone with the rest.
    commit = false;
    ok = false;
  }
  DropHeld(w);
  w.heldFailed = false;
  if (commit) {
    if (w.body > 0) {
      const uint32_t zero = 0;
      ok = WriteAt(w.jfd, &zero, 4, kControlSize);
      if (ok && w.sync) fdatasync(w.jfd);
      if (ok && w.body > kShrinkAbove) ok = ftruncate(w.jfd, kControlSize) == 0;
    }
  } else if (w.body > 0 || held) {
    if (w.body > 0) ok = RollBack(w) && ok;
    Refresh(in, f);
  }
  w.body = 0;
  w.SetGen(w.Gen() + 1);
  w.seenGen = w.Gen();
  w.journalClear = ok;
  Unlock(w.datFd);
  w.locked = false;
  return ok;
}

// With sync on commit: the files the transaction wrote reach the disk
// before the journal is cleared.
void FlushData(OpenFile& f) {
  WriteState& w = *f.ws;
  if (!w.sync || !w.locked || w.body == 0 || !WriteHeld(w)) return;
  if (w.written[0]) fdatasync(w.datFd);
  for (int k = 1; k <= kMaxIndexes; ++k)
    if (w.written[k] && w.ixFd[k] >= 0) fdatasync(w.ixFd[k]);
}

int EndAll(Instance& in, bool commit) {
  int first = 0;
  in.marked = false;
  in.markBodies.clear();
  if (commit)
    for (int n : in.txnFiles)
      if (OpenFile* f = GetOpen(in, n)) FlushData(*f);
  for (int n : in.txnFiles) {
    OpenFile* f = GetOpen(in, n);
    if (f == nullptr || !f->ws) continue;
    if (!EndChange(in, *f, commit) && first == 0)
      first = Fail(in, msg::DFERR_WRITE_ERROR,
                   (commit ? "cannot finish the change of " : "cannot undo the change of ") +
                       f->datPath + ": " + Errno());
  }
  in.txnFiles.clear();
  return first;
}

// A before-image, once per region and transaction (the oldest is the one
// an undo must end with); `always` for a whole file, which covers more than
// the region noted at its offset.
void Note(WriteState& w, int kind, uint64_t offset, const uint8_t* image, uint32_t length,
          bool always = false) {
  const uint64_t key = (uint64_t(kind) << 56) | offset;
  if (!w.noted.insert(key).second && !always) return;
  EntryHead e{uint8_t(kind), kOpImage, 0, length, offset};
  const size_t at = w.seg.size();
  w.seg.resize(at + sizeof e + length);
  std::memcpy(&w.seg[at], &e, sizeof e);
  std::memcpy(&w.seg[at + sizeof e], image, length);
}

bool NoteSize(WriteState& w, int kind, int fd) {
  if (w.sizeNoted[kind]) return true;
  uint64_t size = 0;
  if (kind == 0 && w.datSize >= 0) {
    size = uint64_t(w.datSize);
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    // Writes held back only ever lengthen a file.
    size = std::max(uint64_t(st.st_size), w.heldEnd[kind]);
    if (kind == 0) w.datSize = int64_t(size);
  }
  w.sizeNoted[kind] = true;
  EntryHead e{uint8_t(kind), kOpSize, 0, 0, size};
  const size_t at = w.seg.size();
  w.seg.resize(at + sizeof e);
  std::memcpy(&w.seg[at], &e, sizeof e);
  return true;
}

void NoteText(WriteState& w, int kind, uint8_t op, const std::string& text) {
  EntryHead e{uint8_t(kind), op, 0, uint32_t(text.size()), 0};
  const size_t at = w.seg.size();
  w.seg.resize(at + sizeof e + text.size());
  std::memcpy(&w.seg[at], &e, sizeof e);
  std::memcpy(&w.seg[at + sizeof e], text.data(), text.size());
}

// Index file k as it is, before another writer replaces it by a rename or
// removes it: a second name for it (a hard link, put back by an undo, removed
// at commit); where the file system has no links, its bytes and length; where
// there is no file, a note that an undo removes what is there then.
bool NoteIndexFile(WriteState& w, int kind) {
  const std::string name = w.root + ".k" + std::to_string(kind);
  const std::string path = FindFileNoCase(w.dir, name);
  if (path.empty()) {
    NoteText(w, kind, kOpAbsent, name);
    return true;
  }
  const std::string keep = path + ".jbk";
  unlink(keep.c_str());  // left by a change that ended before it could remove it
  if (link(path.c_str(), keep.c_str()) == 0) {
    std::string text = path;
    text.push_back('\0');
    text += keep;
    text.push_back('\0');
    NoteText(w, kind, kOpKeep, text);
    w.keeps.push_back(keep);
    return true;
  }
  const int fd = IndexFdForKind(w, kind);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  std::vector<uint8_t> all(size_t(st.st_size));
  if (!ReadAt(fd, all.data(), all.size(), 0)) return false;
  Note(w, kind, 0, all.data(), uint32_t(all.size()), true);
  return NoteSize(w, kind, fd);
}

// Seals the segment collected in w.seg and writes it after the journal's
// body, flushed when asked.
bool WriteSegment(WriteState& w, bool flush) {
  if (!WriteHeld(w)) return false;
  SegHeader h{kSegMagic, 0, w.txn, w.seg.size() - sizeof(SegHeader), 0};
  h.sum = Checksum(w.seg.data() + sizeof h, size_t(h.length));
  std::memcpy(w.seg.data(), &h, sizeof h);
  if (!WriteAt(w.jfd, w.seg.data(), w.seg.size(), kControlSize + w.body)) return false;
  if (flush && fdatasync(w.jfd) != 0) return false;
  w.body += w.seg.size();
  return true;
}

void RemoveKeeps(WriteState& w) {
  for (const std::string& k : w.keeps) unlink(k.c_str());
  w.keeps.clear();
}

struct Change {
  uint32_t recnum = 0;
  const uint8_t* record = nullptr;  // the slot's new bytes
  uint32_t highest = 0, deletedHead = 0, liveCount = 0;
  bool deleting = false;
  bool edited[kMaxIndexes + 1] = {};
};

inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// A file that fits in its cache never has two of its pages compete for one
// slot (a change's held pages among them).
void GrowCache(PageCache& c, uint64_t pages, uint32_t cap) {
  if (c.slots() < cap && pages > uint64_t(c.slots()))
    c.Init(c.pageSize(), uint32_t(std::min<uint64_t>(cap, pages * 2)));
}

// Writes the blocks of an index edit, each run of consecutive block numbers
// in one call.
bool WriteBlocks(int fd, const EditBlocks& touched) {
  constexpr size_t kMaxRun = 16;
  const EditBlock* order[64];
  const size_t n = touched.size();
  if (n > 64) {
    for (const EditBlock& b : touched)
      if (!WriteAt(fd, b.data, kIndexBlock, uint64_t(b.number) * kIndexBlock)) return false;
    return true;
  }
  for (size_t i = 0; i < n; ++i) order[i] = &touched[i];
  std::sort(order, order + n,
            [](const EditBlock* a, const EditBlock* b) { return a->number < b->number; });
  for (size_t i = 0; i < n;) {
    iovec io[kMaxRun];
    size_t run = 0;
    while (i + run < n && run < kMaxRun &&
           (run == 0 || order[i + run]->number == order[i + run - 1]->number + 1)) {
      io[run].iov_base = const_cast<uint8_t*>(order[i + run]->data);
      io[run].iov_len = kIndexBlock;
      ++run;
    }
    const uint64_t at = uint64_t(order[i]->number) * kIndexBlock;
    const size_t bytes = run * kIndexBlock;
    ssize_t w;
    do {
      w = pwritev(fd, io, int(run), off_t(at));
    } while (w < 0 && errno == EINTR);
    if (w != ssize_t(bytes)) {
      // Short or failed: the run again, block by block.
      for (size_t r = 0; r < run; ++r)
        if (!WriteAt(fd, order[i + r]->data, kIndexBlock, at + r * kIndexBlock)) return false;
    }
    i += run;
  }
  return true;
}

// Writes one change at once: its journal segment (in w.seg) first, then
// the table and its indexes.
int ApplyNow(Instance& in, OpenFile& f, const Change& c, uint64_t slotOff, const uint8_t* counters,
             bool countersChange, bool* wrote) {
  WriteState& w = *f.ws;
  const TableDef& def = f.def;
  if (!WriteAt(w.jfd, w.seg.data(), w.seg.size(), kControlSize + w.body)) {
    // Part of a segment may be there: an undo reads only whole ones.
    *wrote = w.body > 0;
    return Fail(in, msg::DFERR_WRITE_ERROR, w.jpath + ": " + Errno());
  }
  w.body += w.seg.size();
  *wrote = true;
  if (w.sync && fdatasync(w.jfd) != 0)
    return Fail(in, msg::DFERR_WRITE_ERROR, w.jpath + ": " + Errno());

  // The change itself.
  w.written[0] = true;
  for (int k = 1; k <= kMaxIndexes; ++k) w.written[k] = w.written[k] || c.edited[k];
  if (!WriteAt(w.datFd, c.record, def.recordLength, slotOff) ||
      (countersChange && !WriteAt(w.datFd, counters, 12, 0))) {
    w.datSize = -1;
    return Fail(in, msg::DFERR_WRITE_ERROR, f.datPath + ": " + Errno());
  }
  for (int k = 1; k <= kMaxIndexes; ++k) {
    if (!c.edited[k]) continue;
    TreeEdit& e = w.edits[k];
    const int fd = w.ixFd[k];
    bool ok = true;
    if (e.rebuilt) {
      ok = WriteAt(fd, e.image.data(), e.image.size(), 0) &&
           ftruncate(fd, off_t(e.image.size())) == 0;
    } else {
      ok = WriteBlocks(fd, e.touched);
    }
    if (!ok) return Fail(in, msg::DFERR_INDEX_WRITE_ERROR, f.index[k].path + ": " + Errno());
  }

  return 0;
}

// Writes one change: its journal segment first, then the table and its
// indexes, at once or held back (`hold`, see WriteState::held); then brings
// the caches and counters up to date. 0 or the error;
// *wrote tells whether the table or its indexes may have been written (the
// transaction must then be undone).
int Apply(Instance& in, OpenFile& f, Change& c, bool hold, bool* wrote) {
  *wrote = false;
  WriteState& w = *f.ws;
  const TableDef& def = f.def;
  for (int k = 1; k <= kMaxIndexes && hold; ++k) hold = !(c.edited[k] && w.edits[k].rebuilt);
  if (!hold || w.held.size() >= kMaxHeldRegions ||
      w.heldBytes.size() + w.heldJournal.size() >= kMaxHeldBytes) {
    // A change made at once comes after every change before it.
    if (!WriteHeld(w)) {
      *wrote = true;
      return Fail(in, msg::DFERR_WRITE_ERROR, f.datPath + ": " + Errno());
    }
  }
  w.seg.assign(sizeof(SegHeader), 0);
  // Before-images: counters, the record slot, every index block changed.
  uint8_t head[12];
  if (!f.cache.Read(f.fd, 0, 12, head)) return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
  Note(w, 0, 0, head, 12);
  const uint64_t slotOff = RecordOffset(def, c.recnum);
  if (c.recnum <= f.slots) {
    w.old.resize(def.recordLength);
    if (!f.cache.Read(f.fd, slotOff, def.recordLength, w.old.data()))
      return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
    Note(w, 0, slotOff, w.old.data(), def.recordLength);
  } else if (!NoteSize(w, 0, w.datFd)) {
    return Fail(in, msg::DFERR_READ_ERROR, f.datPath + ": " + Errno());
  }
  for (int k = 1; k <= kMaxIndexes; ++k) {
    if (!c.edited[k]) continue;
    TreeEdit& e = w.edits[k];
    const int fd = w.ixFd[k];
    if (e.rebuilt) {
      struct stat st;
      if (fstat(fd, &st) != 0) return Fail(in, msg::DFERR_INDEX_READ_ERROR, f.index[k].path);
      std::vector<uint8_t> all(size_t(st.st_size));
      if (!ReadAt(fd, all.data(), all.size(), 0))
        return Fail(in, msg::DFERR_INDEX_READ_ERROR, f.index[k].path + ": " + Errno());
      Note(w, k, 0, all.data(), uint32_t(all.size()), true);
      NoteSize(w, k, fd);
      continue;
    }
    for (const EditBlock& b : e.touched) {
      if (b.added) {
        if (!NoteSize(w, k, fd)) return Fail(in, msg::DFERR_INDEX_READ_ERROR, f.index[k].path);
      } else {
        Note(w, k, uint64_t(b.number) * kIndexBlock, b.before, kIndexBlock);
      }
    }
  }
  SegHeader h{kSegMagic, 0, w.txn, w.seg.size() - sizeof(SegHeader), 0};
  h.sum = Checksum(w.seg.data() + sizeof h, size_t(h.length));
  std::memcpy(w.seg.data(), &h, sizeof h);
  uint8_t counters[12];
  Put32(counters, c.highest);
  Put32(counters + 4, c.deletedHead);
  Put32(counters + 8, c.liveCount);
  if (hold) {
    if (w.heldFailed) {
      *wrote = true;
      return Fail(in, msg::DFERR_WRITE_ERROR, f.datPath + ": an earlier write failed");
    }
    w.heldJournal.insert(w.heldJournal.end(), w.seg.begin(), w.seg.end());
    w.body += w.seg.size();
    *wrote = true;
    WatchHeld(w, f);
    Hold(w, 0, slotOff, c.record, def.recordLength);
    Hold(w, 0, 0, counters, 12);
    w.written[0] = true;
    for (int k = 1; k <= kMaxIndexes; ++k) {
      if (!c.edited[k]) continue;
      w.written[k] = true;
      for (const EditBlock& b : w.edits[k].touched)
        Hold(w, uint8_t(k), uint64_t(b.number) * kIndexBlock, b.data, kIndexBlock);
    }
  } else if (int e = ApplyNow(in, f, c, slotOff, counters,
                              std::memcmp(counters, head, sizeof head) != 0, wrote)) {
    return e;
  }
  if (w.datSize >= 0) w.datSize = std::max<int64_t>(w.datSize, int64_t(slotOff + def.recordLength));

  // What this instance holds.
  f.cache.Store(slotOff, def.recordLength, c.record);
  f.cache.Store(0, 12, counters);
  if (f.def.rawHeader.size() >= 12) std::memcpy(f.def.rawHeader.data(), counters, 12);
  f.def.highest = c.highest;
  f.def.deletedHead = c.deletedHead;
  f.def.liveCount = c.liveCount;
  if (c.recnum > f.slots) f.slots = c.recnum;
  if (f.deleted.size() < size_t(f.slots) / 8 + 1) f.deleted.resize(size_t(f.slots) / 8 + 1, 0);
  if (c.deleting)
    f.deleted[c.recnum >> 3] |= uint8_t(1u << (c.recnum & 7));
  else
    f.deleted[c.recnum >> 3] &= uint8_t(~(1u << (c.recnum & 7)));
  GrowCache(f.cache, (slotOff + def.recordLength) / f.cache.pageSize() + 1, 16384);
  for (int k = 1; k <= kMaxIndexes; ++k) {
    if (!c.edited[k]) continue;
    TreeEdit& e = w.edits[k];
    IndexFile& ix = f.index[k];
    if (e.rebuilt) {
      ix.cache.Invalidate();
    } else {
      // A block held back (a new one too) must not be read from the file.
      for (const EditBlock& b : e.touched) {
        if (hold)
          ix.cache.Install(b.number, b.data);
        else
          ix.cache.Store(uint64_t(b.number) * kIndexBlock, kIndexBlock, b.data);
      }
    }
    ix.blocks = e.blocks;
    ix.levels = e.levels;
    ix.sortedReady = false;
    GrowCache(ix.cache, ix.blocks, 16384);
  }
  return 0;
}

// Whether index k can be kept up to date; the error otherwise.
int CheckIndex(Instance& in, OpenFile& f, int k) {
  WriteState& w = *f.ws;
  const IndexDef& d = f.def.indexes[k];
  IndexFile& ix = f.index[k];
  for (int s = 0; s < d.segmentCount; ++s) {
    const int field = d.segments[s].field;
    if (field > 0 && field <= int(f.def.fields.size()) &&
        f.def.fields[size_t(field - 1)].type == kOverlap)
      return Fail(in, msg::DFERR_BAD_FIELD_TYPE_IN_INDEX,
                  "index " + std::to_string(k) + " of " + f.basePath +
                      " has an overlap segment, whose key form is not known; the table is not "
                      "changed");
  }
  if (ix.unusable || ix.fd < 0)
    return Fail(in, msg::DFERR_INDEX_FILE_DAMAGED,
                "index " + std::to_string(k) + " of " + f.basePath +
                    " does not agree with the records (see the notice given when it was opened); "
                    "rebuild it before changing the table");
  if (w.ixFd[k] < 0) {
    w.ixFd[k] = OpenFileAt(ix.path, O_RDWR);
    if (w.ixFd[k] < 0)
      return Fail(in, msg::DFERR_CANT_OPEN_INDEX_FILE,
                  "cannot open " + ix.path + " for writing: " + Errno());
  }
  return 0;
}

// Plans the index edits of a change: old key out, new key in, for every
// index whose key changes. 28 when the new key is taken.
int PlanIndexes(Instance& in, OpenFile& f, const uint8_t* oldRec, uint32_t oldNum,
                const uint8_t* newRec, uint32_t newNum, Change& c) {
  WriteState& w = *f.ws;
  if (int held = HeldWriteFailure(in, f)) return held;
  uint8_t oldKey[kMaxKeyLength], newKey[kMaxKeyLength], found[kMaxKeyLength];
  for (int k = 1; k <= kMaxIndexes; ++k) {
    const IndexDef& d = f.def.indexes[k];
    if (d.segmentCount == 0) continue;
    if (oldRec) BuildKey(f.def, k, in.collation, oldRec, oldNum, oldKey);
    if (newRec) BuildKey(f.def, k, in.collation, newRec, newNum, newKey);
    if (oldRec && newRec && std::memcmp(oldKey, newKey, d.keyLength) == 0) continue;
    if (int e = CheckIndex(in, f, k)) return e;
    IndexFile& ix = f.index[k];
    if (newRec) {
      const TreeResult r = TreeSeek(ix, newKey, false);
      uint32_t other = 0;
      if (r == kTreeDamaged) {
        // A block a failed write held back is unread, not damaged.
        if (int held = HeldWriteFailure(in, f)) return held;
        return Fail(in, msg::DFERR_INDEX_FILE_DAMAGED,
                    "index " + std::to_string(k) + " of " + f.basePath + ": damaged block");
      }
      if (r == kTreeFound && TreeEntry(ix, found, &other) == kTreeFound &&
          std::memcmp(found, newKey, d.keyLength) == 0)
        return Fail(in, msg::DFERR_DUPLICATE_REC,
                    "index " + std::to_string(k) + " of " + f.basePath + ": record " +
                        std::to_string(other) + " has the same key");
    }
    c.edited[k] = true;
  }
  for (int k = 1; k <= kMaxIndexes; ++k) {
    if (!c.edited[k]) continue;
    if (oldRec) BuildKey(f.def, k, in.collation, oldRec, oldNum, oldKey);
    if (newRec) BuildKey(f.def, k, in.collation, newRec, newNum, newKey);
    TreeEdit& e = w.edits[k];
    IndexFile& ix = f.index[k];
    e.Begin(ix);
    TreeEdit::Result r = TreeEdit::kOk;
    // Blocks that emptied left the tree and stay in the file: once they
    // outnumber what the live keys need, the tree is built again compact
    // (the whole file under the journal, cut to its new length), so that
    // the file follows its live keys however many keys came and went.
    const uint32_t needed = TreeImageBlocks(f.def.liveCount + 1, ix.keyLength, ix.levels);
    const bool compact = ix.blocks > 2 * needed + kSlackBlocks && ix.blocks > ix.compactAbove;
    if (compact) {
      r = TreeEdit::kFull;
    } else {
      if (oldRec) r = e.Remove(oldKey, oldNum);
      if (r == TreeEdit::kOk && newRec) r = e.Insert(newKey, newNum);
    }
    if (r == TreeEdit::kFull) {
      r = e.Rebuild(oldRec ? oldKey : nullptr, oldNum, newRec ? newKey : nullptr, newNum);
      // A header count that understates the entries must not make every
      // change rebuild the tree: the next compaction waits for real growth.
      if (r == TreeEdit::kOk) ix.compactAbove = 2 * e.blocks + kSlackBlocks;
    }
    if (r != TreeEdit::kOk) {
      if (int held = HeldWriteFailure(in, f)) return held;
      f.index[k].unusable = true;
      return Fail(in, msg::DFERR_INDEX_FILE_DAMAGED,
                  "index " + std::to_string(k) + " of " + f.basePath +
                      (oldRec ? " does not list record " + std::to_string(oldNum) +
                                    " under its key, or is damaged"
                              : " is damaged") +
                      "; the table is not changed");
    }
  }
  return 0;
}

// Runs one change inside the transaction, or as a transaction of its own.
template <typename Body>
int RunChange(Instance& in, OpenFile& f, int refusal, Body&& body) {
  const bool own = in.txnDepth == 0;
  if (int e = BeginChange(in, f, refusal)) {
    if (own) EndAll(in, false);
    return e;
  }
  Change c;
  int e = body(c);
  if (e == 0) {
    bool wrote = false;
    // Only a transaction that goes on after the change holds its writes.
    e = Apply(in, f, c, !own, &wrote);
    if (e != 0 && wrote) {
      // Written in part: the whole transaction is undone.
      EndAll(in, false);
      in.txnDepth = 0;
      return e;
    }
  }
  if (own) {
    const int end = EndAll(in, e == 0);
    if (e == 0) e = end;
  }
  return e;
}

}  // namespace

void WriteHeldBack(OpenFile& f) {
  if (f.ws) WriteHeld(*f.ws);
}

bool HoldsWrites(const OpenFile& f) {
  return f.ws && (!f.ws->held.empty() || !f.ws->heldJournal.empty());
}

int RecordSave(Instance& in, OpenFile& f) {
  uint32_t saved = 0;
  const int refusal = f.recnum == 0 ? msg::DFERR_CREATE_IN_A_PROT_FILE : msg::DFERR_EDIT_A_PROT_REC;
  const int rc = RunChange(in, f, refusal, [&](Change& c) -> int {
    WriteState& w = *f.ws;
    const TableDef& def = f.def;
    const bool isNew = f.recnum == 0;
    std::vector<uint8_t>& old = w.old;
    old.resize(def.recordLength);
    uint32_t r = f.recnum;
    c.highest = def.highest;
    c.deletedHead = def.deletedHead;
    c.liveCount = def.liveCount;
    if (!isNew) {
      bool live = false;
      if (!ReadSlot(f, r, old.data(), &live)) return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
      if (!live)
        return Fail(in, msg::DFERR_REC_NOT_FOUND,
                    "record " + std::to_string(r) + " of " + f.basePath + " is no longer there");
    } else {
      // The head of the deleted-record chain, when it is sound; else a
      // new slot after the highest.
      r = 0;
      const uint32_t head = def.deletedHead;
      if (def.reuseDeleted && head != 0 && head <= f.slots && (head >> 3) < f.deleted.size() &&
          ((f.deleted[head >> 3] >> (head & 7)) & 1)) {
        uint8_t link[4] = {};
        if (f.cache.Read(f.fd, RecordOffset(def, head), std::min<uint32_t>(4, def.recordLength),
                         link)) {
          const uint32_t next = ChainLink(link, std::min<size_t>(4, def.recordLength));
          if (next <= f.slots) {
            r = head;
            c.deletedHead = next;
          }
        }
      }
      if (r == 0) {
        if (def.highest >= kHardMaxRecords)
          return Fail(in, msg::DFERR_REC_NUMBER_RANGE,
                      f.basePath + " holds all the records it can");
        r = std::max(def.highest, f.slots) + 1;
        c.highest = r;
      }
      ++c.liveCount;
    }
    if (!SlotHoldsData(f.record.data(), def.recordLength))
      return Fail(in, msg::DFERR_BAD_PARAMETER, "an empty record buffer cannot be stored");
    if (int e = PlanIndexes(in, f, isNew ? nullptr : old.data(), r, f.record.data(), r, c))
      return e;
    c.recnum = r;
    c.record = f.record.data();
    saved = r;
    return 0;
  });
  if (rc == 0) {
    f.recnum = saved;
    f.cleared = false;
    f.field0Last = false;
  }
  f.pathIndex = -1;
  return rc;
}

int RecordDelete(Instance& in, OpenFile& f) {
  if (f.recnum == 0)
    return Fail(in, msg::DFERR_NO_REC_TO_DELETE, "no record in the buffer of " + f.basePath);
  std::vector<uint8_t> zero;
  const int rc = RunChange(in, f, msg::DFERR_DELETE_A_PROT_REC, [&](Change& c) -> int {
    WriteState& w = *f.ws;
    const TableDef& def = f.def;
    const uint32_t r = f.recnum;
    std::vector<uint8_t>& old = w.old;
    old.resize(def.recordLength);
    bool live = false;
    if (!ReadSlot(f, r, old.data(), &live)) return Fail(in, msg::DFERR_READ_ERROR, f.datPath);
    if (!live)
      return Fail(in, msg::DFERR_REC_NOT_FOUND,
                  "record " + std::to_string(r) + " of " + f.basePath + " is no longer there");
    if (int e = PlanIndexes(in, f, old.data(), r, nullptr, r, c)) return e;
    // A deleted slot is zero but for the link to the next deleted record.
    zero.assign(def.recordLength, 0);
    uint8_t link[4];
    Put32(link, def.deletedHead);
    std::memcpy(zero.data(), link, std::min<size_t>(4, def.recordLength));
    c.recnum = r;
    c.record = zero.data();
    c.deleting = true;
    c.highest = def.highest;
    c.deletedHead = r;
    c.liveCount = def.liveCount > 0 ? def.liveCount - 1 : 0;
    return 0;
  });
  if (rc == 0) {
    f.recnum = 0;
    f.field0Last = false;
  }
  f.pathIndex = -1;
  return rc;
}

bool HeldByTransaction(const Instance& in, const OpenFile& f) {
  return in.txnDepth > 0 && f.ws && f.ws->locked;
}

int LockForReread(Instance& in, OpenFile& f) {
  // Locked already: checked when the transaction took the table.
  if (in.txnDepth == 0 || (f.ws && f.ws->locked)) return 0;
  struct stat st;
  // A protected table cannot be changed: there is nothing to hold still.
  if (f.readOnly || (fstat(f.fd, &st) == 0 && (st.st_mode & 0222) == 0)) return 0;
  // Nor can one this user may not write; the change itself says so.
  if (faccessat(AT_FDCWD, f.datPath.c_str(), W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EPERM || errno == EROFS))
    return 0;
  return BeginChange(in, f, msg::DFERR_EDIT_A_PROT_REC);
}

int TransactionStart(Instance& in) {
  ++in.txnDepth;
  return 0;
}

int TransactionCommit(Instance& in) {
  if (in.txnDepth == 0) return 0;
  if (--in.txnDepth > 0) return 0;
  return EndAll(in, true);
}

int TransactionAbort(Instance& in) {
  in.txnDepth = 0;
  return EndAll(in, false);
}

int TransactionMark(Instance& in) {
  if (in.txnDepth == 0)
    return Fail(in, msg::DFERR_TRANSACTION_PENDING, "a mark needs an open transaction");
  // The changes before the mark are written, so that a failure to write
  // them is known now (it undoes the whole transaction).
  for (int n : in.txnFiles) {
    OpenFile* f = GetOpen(in, n);
    if (f == nullptr || !f->ws || WriteHeld(*f->ws)) continue;
    const int e = Fail(in, msg::DFERR_WRITE_ERROR,
                       "cannot write the change of " + f->datPath + ": " + Errno());
    EndAll(in, false);
    in.txnDepth = 0;
    return e;
  }
  in.marked = true;
  in.markBodies.clear();
  for (int n : in.txnFiles) {
    OpenFile* f = GetOpen(in, n);
    if (f == nullptr || !f->ws) continue;
    WriteState& w = *f->ws;
    in.markBodies.emplace_back(n, w.body);
    // Regions changed before the mark and again after it need their images
    // as of the mark.
    w.noted.clear();
    std::fill(std::begin(w.sizeNoted), std::end(w.sizeNoted), false);
  }
  return 0;
}

int TransactionUndoToMark(Instance& in) {
  if (in.txnDepth == 0 || !in.marked) return 0;
  int first = 0;
  for (int n : in.txnFiles) {
    OpenFile* f = GetOpen(in, n);
    if (f == nullptr || !f->ws) continue;
    WriteState& w = *f->ws;
    uint64_t mark = 0;  // first changed after the mark: all of it goes
    for (const auto& [number, body] : in.markBodies)
      if (number == n) mark = body;
    if (w.body <= mark) continue;
    if (!WriteHeld(w)) DropHeld(w);
    if (!RollBack(w, mark) && first == 0)
      first = Fail(in, msg::DFERR_WRITE_ERROR,
                   "cannot undo the change of " + f->datPath + ": " + Errno());
    // The segments after the mark are written over by the next change; an
    // undo of the whole transaction still ends with the oldest images.
    w.body = mark;
    w.noted.clear();
    std::fill(std::begin(w.sizeNoted), std::end(w.sizeNoted), false);
    Refresh(in, *f);
    f->recnum = 0;
    f->cleared = true;
  }
  in.marked = false;
  in.markBodies.clear();
  return first;
}

int StructureBegin(Instance& in, OpenFile& f, const bool files[kMaxIndexes + 1]) {
  if (in.txnDepth > 0)
    return Fail(in, msg::DFERR_TRANSACTION_PENDING,
                "a transaction is open; end it before the indexes of " + f.basePath + " change");
  if (int e = BeginChange(in, f, msg::DFERR_EDIT_A_PROT_REC)) {
    EndAll(in, false);
    return e;
  }
  WriteState& w = *f.ws;
  w.keeps.clear();
  w.seg.assign(sizeof(SegHeader), 0);
  int e = 0;
  std::vector<uint8_t> head(kHeaderSize);
  const ssize_t got = pread(w.datFd, head.data(), head.size(), 0);
  if (got < 12) {
    e = Fail(in, msg::DFERR_READ_ERROR, f.datPath + ": " + Errno());
  } else {
    Note(w, 0, 0, head.data(), uint32_t(got), true);
    for (int k = 1; k <= kMaxIndexes && e == 0; ++k)
      if (files[k] && !NoteIndexFile(w, k))
        e = Fail(in, msg::DFERR_INDEX_READ_ERROR,
                 f.basePath + ".k" + std::to_string(k) + ": " + Errno());
  }
  for (int& fd : w.ixFd) CloseFd(&fd);
  if (e == 0 && !WriteSegment(w, true))
    e = Fail(in, msg::DFERR_WRITE_ERROR, w.jpath + ": " + Errno());
  if (e != 0) {
    EndAll(in, false);
    RemoveKeeps(w);
  }
  return e;
}

int StructureEnd(Instance& in, OpenFile& f, bool commit) {
  WriteState& w = *f.ws;
  for (int& fd : w.ixFd) CloseFd(&fd);  // the files may have been replaced
  if (commit) w.BumpDefCount();
  const int first = EndAll(in, commit);
  // An undo moved the kept files back; a commit that could not clear the
  // journal leaves them to the undo of the next opener.
  if (first == 0) RemoveKeeps(w);
  w.keeps.clear();
  RemoveTemps(w);
  const int reload = ReloadFile(in, f);
  return first ? first : reload;
}

// ---- Changes made outside the engine ------------------------------------------
namespace {

WriteState* NewState(const std::string& dir, const std::string& root) {
  auto* w = new WriteState;
  w->dir = dir;
  w->root = root;
  w->datPath = FindFileNoCase(dir, root + ".dat");
  w->jpath = FindFileNoCase(dir, root + ".jnl");
  if (w->jpath.empty() && !w->datPath.empty())
    w->jpath = w->datPath.substr(0, w->datPath.size() - 4) + ".jnl";
  return w;
}

void Drop(WriteState* w) {
  if (w != nullptr) WriteStateDeleter()(w);
}

}  // namespace

BulkChange::~BulkChange() {
  if (w_ != nullptr) {
    std::string ignored;
    Undo(&ignored);
  }
}

int BulkChange::Begin(const std::string& dir, const std::string& root, std::string* detail) {
  w_ = NewState(dir, root);
  WriteState& w = *w_;
  auto fail = [&](int e, const std::string& what) {
    *detail = what + ": " + Errno();
    Drop(w_);
    w_ = nullptr;
    return e;
  };
  if (w.datPath.empty()) return fail(msg::DFERR_CANT_OPEN_DATA_FILE, root + ".dat");
  if (IndexFdForKind(w, 0) < 0) return fail(msg::DFERR_CANT_OPEN_DATA_FILE, w.datPath);
  bool created = false;
  if (!OpenJournal(w, true, true, &created)) return fail(msg::DFERR_CANT_CREATE_DATAFILE, w.jpath);
  WaitForWatchers(w, created);
  // A change a dead process left comes first.
  if (JournalPending(w) && !RollBack(w)) return fail(msg::DFERR_WRITE_ERROR, w.jpath);
  RemoveTemps(w);
  SettleGen(w);
  w.txn = w.Gen() + 1;
  w.seg.assign(sizeof(SegHeader), 0);
  uint8_t head[12];
  if (!ReadAt(w.datFd, head, 12, 0)) return fail(msg::DFERR_READ_ERROR, w.datPath);
  Note(w, 0, 0, head, 12);
  if (!NoteSize(w, 0, w.datFd)) return fail(msg::DFERR_READ_ERROR, w.datPath);
  for (int k = 1; k <= kMaxIndexes; ++k) {
    if (FindFileNoCase(w.dir, w.root + ".k" + std::to_string(k)).empty()) continue;
    if (!NoteIndexFile(w, k)) {
      RemoveKeeps(w);
      return fail(msg::DFERR_INDEX_READ_ERROR, w.root + ".k" + std::to_string(k));
    }
  }
  for (int& fd : w.ixFd) CloseFd(&fd);
  w.body = 0;
  if (!WriteSegment(w, true)) {
    RemoveKeeps(w);
    return fail(msg::DFERR_WRITE_ERROR, w.jpath);
  }
  w.SetGen(w.txn);
  w.locked = false;  // the caller's lock, not ours
  return 0;
}

int BulkChange::Commit(std::string* detail) {
  if (w_ == nullptr) return 0;
  WriteState& w = *w_;
  const uint32_t zero = 0;
  bool ok = fdatasync(w.datFd) == 0;
  for (int fd : w.ixFd)
    if (fd >= 0) ok = ok && fdatasync(fd) == 0;
  ok = ok && WriteAt(w.jfd, &zero, 4, kControlSize) && fdatasync(w.jfd) == 0;
  if (!ok) {
    *detail = w.jpath + ": " + Errno();
    return msg::DFERR_WRITE_ERROR;
  }
  if (w.body > kShrinkAbove && ftruncate(w.jfd, kControlSize) != 0) {
    // A long journal left behind is cleared already; only its room stays.
  }
  RemoveTemps(w);
  RemoveKeeps(w);
  w.SetGen(w.Gen() + 1);
  Drop(w_);
  w_ = nullptr;
  return 0;
}

int BulkChange::Undo(std::string* detail) {
  if (w_ == nullptr) return 0;
  WriteState& w = *w_;
  for (int& fd : w.ixFd) CloseFd(&fd);  // the files may have been replaced
  const bool ok = RollBack(w);
  if (ok) RemoveTemps(w);
  w.keeps.clear();
  SettleGen(w);
  if (!ok) *detail = "cannot undo the change of " + w.datPath + ": " + Errno();
  Drop(w_);
  w_ = nullptr;
  return ok ? 0 : msg::DFERR_WRITE_ERROR;
}

int RecoverTable(const std::string& dir, const std::string& root, int timeoutMs,
                 std::string* detail) {
  WriteState* w = NewState(dir, root);
  int e = 0;
  if (!w->datPath.empty() && OpenJournal(*w, false, false) &&
      (JournalPending(*w) || (w->Gen() & 1))) {
    if (IndexFdForKind(*w, 0) < 0 || !OpenJournal(*w, true, false)) {
      *detail = w->datPath + " holds an unfinished change; it needs write access to be undone";
      e = msg::DFERR_CANT_OPEN_DATA_FILE;
    } else {
      const int r = LockWait(w->datFd, F_WRLCK, timeoutMs);
      if (r != 0) {
        *detail = w->datPath + " is being changed by another program";
        e = msg::DFERR_LOCK_TIMEOUT;
      } else {
        if (RollBack(*w)) {
          RemoveTemps(*w);
        } else {
          *detail = "cannot undo the unfinished change of " + w->datPath + ": " + Errno();
          e = msg::DFERR_WRITE_ERROR;
        }
        SettleGen(*w);
        Unlock(w->datFd);
      }
    }
  }
  Drop(w);
  return e;
}

}  // namespace dfapi
