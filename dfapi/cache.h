// The block cache of the engine's files, shared by the engine and the writer
// library (its checker reads through one): a direct-mapped cache of pages
// read with pread, and the memory budget that the caches of one library
// instance share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace dfapi {

// The memory all page caches of one library instance may reserve together
// (DF_ATTR_CACHE_LIMIT; DFAPI_CACHE_MB in the environment at dfInitialize).
// A cache asked for more gets what is left, and never fewer than
// kMinCacheSlots pages, so that each open file can still read ahead.
inline constexpr uint32_t kMinCacheSlots = 64;
inline constexpr long kDefaultCacheMiB = 256, kMaxCacheMiB = 1 << 20;
struct PageBudget {
  uint64_t limit = uint64_t(kDefaultCacheMiB) << 20;
  uint64_t reserved = 0;
};

// A direct-mapped cache of fixed-size pages of one file, read with pread.
// Its memory is reserved once at Init and taken from the system only as
// pages are first read, so a cache may be sized to hold a whole file;
// lookups allocate nothing.
class PageCache {
 public:
  PageCache() = default;
  PageCache(PageCache&& other) noexcept;
  PageCache& operator=(PageCache&& other) noexcept;
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;
  ~PageCache();

  // pageSize is a power of two; slots is rounded up to one, and down to
  // what `budget` (when given) has left.
  void Init(uint32_t pageSize, uint32_t slots, PageBudget* budget = nullptr);
  // Forgets every page.
  void Invalidate();
  // Forgets every page and hands the memory back to the system.
  void Release();
  // Forgets the pages holding bytes off..off+len, so that they are read
  // from the file again.
  void Forget(uint64_t off, uint32_t len);
  // After len bytes from src were written to the file at off: held pages
  // take them (a page that would get a gap is forgotten).
  void Store(uint64_t off, uint32_t len, const uint8_t* src);
  // The whole page `page` as src holds it (written, or to be written): held
  // from now on, in place of what its slot held.
  void Install(uint64_t page, const uint8_t* src) {
    if (slotCount_ == 0) return;
    const uint64_t slot = page & mask_;
    table_[slot].page = int64_t(page);
    table_[slot].valid = pageSize_;
    std::memcpy(data_ + (slot << shift_), src, pageSize_);
  }

  // Called before pages first..first+count-1 are read from the file (a
  // miss): whoever holds writes of them back makes them first, so that the
  // file read is the file as this process changed it. False when they
  // could not be made: the read then fails rather than give the file
  // without them.
  using MissHook = bool (*)(void* arg, uint64_t first, uint32_t count);
  void SetMissHook(MissHook hook, void* arg) {
    hook_ = hook;
    hookArg_ = arg;
  }

  // Copies len bytes from file offset off; false when the file is shorter
  // or cannot be read.
  bool Read(int fd, uint64_t off, uint32_t len, uint8_t* dst) {
    const uint64_t page = off >> shift_;
    const uint32_t at = uint32_t(off) & (pageSize_ - 1);
    uint32_t valid = 0;
    const uint8_t* p = Cached(page, &valid);
    if (p != nullptr && at + len <= valid) {
      std::memcpy(dst, p + at, len);
      return true;
    }
    return ReadThrough(fd, off, len, dst);
  }
  // The page numbered `page`, with *valid bytes; nullptr on error.
  const uint8_t* Page(int fd, uint64_t page, uint32_t* valid) {
    const uint8_t* p = Cached(page, valid);
    return p != nullptr ? p : Fill(fd, page, valid);
  }
  // The page when it is held, without reading it; nullptr otherwise.
  const uint8_t* Cached(uint64_t page, uint32_t* valid) const {
    if (slotCount_ == 0) return nullptr;
    const uint64_t slot = page & mask_;
    const Slot& s = table_[slot];
    if (s.page != int64_t(page)) return nullptr;
    *valid = s.valid;
    return data_ + (slot << shift_);
  }
  uint32_t pageSize() const { return pageSize_; }
  uint32_t slots() const { return slotCount_; }
  uint64_t reads() const { return reads_; }
  // Bytes of memory the pages read since Init or Release hold.
  uint64_t held() const { return held_; }

 private:
  struct Slot {
    int64_t page = -1;
    uint32_t valid = 0;
    bool used = false;  // its memory was written since Init or Release
  };
  const uint8_t* Fill(int fd, uint64_t page, uint32_t* valid);
  bool ReadThrough(int fd, uint64_t off, uint32_t len, uint8_t* dst);
  void Unmap();

  uint32_t pageSize_ = 0;
  uint32_t shift_ = 0;
  uint32_t slotCount_ = 0;
  uint64_t mask_ = 0;
  uint8_t* data_ = nullptr;  // slotCount_ pages, mapped anonymous
  size_t bytes_ = 0;
  PageBudget* budget_ = nullptr;  // charged with bytes_
  std::vector<Slot> table_;
  uint64_t reads_ = 0;
  MissHook hook_ = nullptr;
  void* hookArg_ = nullptr;
  uint64_t held_ = 0;
  // Large pages are asked for once the cache has seen this many reads (0:
  // asked, or too small to have them): a file read at a few places only,
  // as opening it does, would otherwise have 2 MB zeroed for each.
  uint64_t largeAfter_ = 0;
  static constexpr uint32_t kLargeAfterReads = 128;
  static constexpr uint32_t kRun = 16;   // pages read at once when reading on
  static constexpr size_t kStreams = 4;  // reading on is followed for so many streams
  uint64_t runEnds_[kStreams] = {};      // the page after each of the latest reads
};

}  // namespace dfapi
