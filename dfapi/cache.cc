// Direct-mapped page cache over pread.
#include "dfapi/cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace dfapi {
namespace {
// Keeps file pages in one anonymous mapping, page n in slot n & mask_, while table_ records which
// page a slot holds and how many of its bytes are valid. Page looks in the slot and calls Fill on
// a miss; Fill asks the miss hook, reads one page or a run, and marks the slots only after the
// read. ReadThrough joins pages for spans that one held page cannot serve. Until Init has mapped
// memory no page can be held, and Store and Forget bring held pages into line with writes to the
// file.
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

PageCache::PageCache(PageCache&& other) noexcept { *this = std::move(other); }

PageCache& PageCache::operator=(PageCache&& other) noexcept {
  if (this != &other) {
    Unmap();
    pageSize_ = other.pageSize_;
    shift_ = other.shift_;
    slotCount_ = other.slotCount_;
    mask_ = other.mask_;
    data_ = other.data_;
    bytes_ = other.bytes_;
    budget_ = other.budget_;
    table_ = std::move(other.table_);
    reads_ = other.reads_;
    hook_ = other.hook_;
    hookArg_ = other.hookArg_;
    held_ = other.held_;
    largeAfter_ = other.largeAfter_;
    std::memcpy(runEnds_, other.runEnds_, sizeof runEnds_);
    // The mapping and its budget charge now belong to this object; emptying the source keeps its
    // destructor from unmapping the memory and crediting the budget a second time.
    other.data_ = nullptr;
    other.bytes_ = 0;
    other.budget_ = nullptr;
    other.pageSize_ = other.slotCount_ = 0;
    other.held_ = 0;
    other.table_.clear();
  }
  return *this;
}

PageCache::~PageCache() { Unmap(); }

void PageCache::Unmap() {
  if (data_ != nullptr) munmap(data_, bytes_);
  // Needs bytes_ as it was mapped, so it comes before the reset. The credit is capped because
  // reserved is unsigned and would wrap below zero.
  if (budget_ != nullptr)
    budget_->reserved -= bytes_ < budget_->reserved ? bytes_ : budget_->reserved;
  data_ = nullptr;
  bytes_ = 0;
  budget_ = nullptr;
  largeAfter_ = 0;
  held_ = 0;
}

void PageCache::Init(uint32_t pageSize, uint32_t slots, PageBudget* budget) {
  Unmap();
  pageSize_ = pageSize;
  shift_ = 0;
  while ((uint32_t(1) << shift_) < pageSize) ++shift_;
  // A power of two lets mask_ pick the slot: 100 slots become 128, with mask 127.
  uint32_t count = 1;
  while (count < slots) count <<= 1;
  if (budget != nullptr) {
    // An overspent budget counts as nothing left. Halving stops at kMinCacheSlots even if that
    // exceeds what is left, so reserved can pass limit.
    const uint64_t left = budget->limit > budget->reserved ? budget->limit - budget->reserved : 0;
    while (count > kMinCacheSlots && uint64_t(count) * pageSize > left) count >>= 1;
  }
  // An anonymous mapping is only backed as its pages are written; with
  // little memory to spare, fewer slots.
  for (; count > 0; count >>= 1) {
    const size_t bytes = size_t(pageSize) * count;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) {
      // Pages of a large cache are read in any order: large pages spare
      // the address translation a miss on each, once it is in use.
      largeAfter_ = bytes >= kHugePage ? reads_ + kLargeAfterReads : 0;
      data_ = static_cast<uint8_t*>(p);
      bytes_ = bytes;
      budget_ = budget;
      if (budget != nullptr) budget->reserved += bytes;
      break;
    }
  }
  // When no mapping succeeded count is 0: lookups then miss and Fill returns nullptr without
  // touching data_.
  slotCount_ = count;
  mask_ = count > 0 ? count - 1 : 0;
  table_.assign(count, Slot());
}

void PageCache::Invalidate() {
  // used stays set, since the slot's memory is still backed and still counted in held_.
  for (Slot& s : table_) s.page = -1;
}

void PageCache::Release() {
  for (Slot& s : table_) s = Slot();
  held_ = 0;
  if (data_ != nullptr) madvise(data_, bytes_, MADV_DONTNEED);
}

void PageCache::Forget(uint64_t off, uint32_t len) {
  if (slotCount_ == 0 || len == 0) return;
  // The - 1 keeps a range that ends on a page boundary from reaching the next page. With 4096-byte
  // pages, off 4000 and len 200 cover pages 0 and 1.
  for (uint64_t page = off >> shift_; page <= (off + len - 1) >> shift_; ++page) {
    Slot& s = table_[page & mask_];
    if (s.page == int64_t(page)) s.page = -1;
  }
}

void PageCache::Store(uint64_t off, uint32_t len, const uint8_t* src) {
  if (slotCount_ == 0) return;
  while (len > 0) {
    const uint64_t page = off >> shift_;
    const uint32_t at = uint32_t(off) & (pageSize_ - 1);
    const uint32_t n = len < pageSize_ - at ? len : pageSize_ - at;
    Slot& s = table_[page & mask_];
    if (s.page == int64_t(page)) {
      // With 100 valid bytes, a write at 300 would leave bytes 100..299 unknown, so the page is
      // dropped and read again when next wanted.
      if (at > s.valid) {
        s.page = -1;
      } else {
        std::memcpy(data_ + ((page & mask_) << shift_) + at, src, n);
        if (at + n > s.valid) s.valid = at + n;
      }
    }
    off += n;
    src += n;
    len -= n;
  }
}

const uint8_t* PageCache::Fill(int fd, uint64_t page, uint32_t* valid) {
  if (slotCount_ == 0 || fd < 0) {
    if (hook_ != nullptr) (void)hook_(hookArg_, page, 1);
    return nullptr;
  }
  const uint32_t slot = uint32_t(page & mask_);
  uint8_t* p = data_ + (size_t(slot) << shift_);
  // Reading on from a page that is held, where one of the latest reads
  // ended: take the pages after it as well, up to one that is held already.
  // Pages missed in no such order (records reached through an index that
  // does not follow them) are read one by one.
  uint32_t run = 1;
  bool onward = false;
  for (uint64_t end : runEnds_) onward |= end == page;
  // runEnds_ starts as zeros, which page 0 would match; page > 0 rules that out and keeps page - 1
  // from wrapping.
  if (onward && page > 0 && table_[(page - 1) & mask_].page == int64_t(page - 1)) {
    // The run must not pass the last slot, because pread fills one contiguous stretch of the
    // mapping.
    while (run < kRun && slot + run < slotCount_ && table_[slot + run].page != int64_t(page + run))
      ++run;
  }
  if (hook_ != nullptr && !hook_(hookArg_, page, run)) return nullptr;
  // The read overwrites these slots, so their old pages are forgotten first; if it fails halfway,
  // no slot claims bytes it no longer has.
  for (uint32_t i = 0; i < run; ++i) table_[slot + i].page = -1;
  const uint32_t want = run * pageSize_;
  uint32_t got = 0;
  const off_t base = off_t(page << shift_);
  while (got < want) {
    const ssize_t n = pread(fd, p + got, want - got, base + got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return nullptr;
    }
    if (n == 0) break;
    got += uint32_t(n);
  }
  // Counts reads, not pages. Setting largeAfter_ to 0 makes the request once per mapping.
  if (++reads_ == largeAfter_) {
    madvise(data_, bytes_, MADV_HUGEPAGE);
    largeAfter_ = 0;
  }
  // Newest first; the oldest end drops out, so several interleaved forward readers can each be
  // recognised.
  for (size_t i = kStreams - 1; i > 0; --i) runEnds_[i] = runEnds_[i - 1];
  runEnds_[0] = page + run;
  for (uint32_t i = 0; i < run; ++i) {
    const uint32_t start = i * pageSize_;
    // The page asked for is recorded even with no bytes, later ones only if the read reached them.
    // With 4096-byte pages, a run of 4 and 9000 bytes read, valid is 4096, 4096 and 808, and the
    // fourth is left out.
    if (i > 0 && got <= start) break;
    if (!table_[slot + i].used) {
      table_[slot + i].used = true;
      held_ += pageSize_;
    }
    table_[slot + i].page = int64_t(page + i);
    table_[slot + i].valid = got <= start ? 0 : (got - start < pageSize_ ? got - start : pageSize_);
  }
  *valid = table_[slot].valid;
  return p;
}

// On false, dst may already hold the leading part of the span.
bool PageCache::ReadThrough(int fd, uint64_t off, uint32_t len, uint8_t* dst) {
  while (len > 0) {
    const uint64_t page = off >> shift_;
    const uint32_t inPage = uint32_t(off) & (pageSize_ - 1);
    uint32_t valid = 0;
    const uint8_t* p = Page(fd, page, &valid);
    if (p == nullptr || valid <= inPage) return false;
    uint32_t n = valid - inPage;
    if (n > len) n = len;
    // Copied before the next Page call, which may load another page into the same slot.
    std::memcpy(dst, p + inPage, n);
    dst += n;
    off += n;
    len -= n;
    // A short page is the end of the file as held, so the remaining bytes cannot come from the
    // page after it.
    if (len > 0 && valid < pageSize_) return false;
  }
  return true;
}

}  // namespace dfapi
