// Direct-mapped page cache over pread.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dfapi/engine.h"

namespace dfapi {

void PageCache::Init(uint32_t pageSize, uint32_t slots) {
  pageSize_ = pageSize;
  slots_ = slots;
  data_.assign(size_t(pageSize) * slots, 0);
  tags_.assign(slots, -1);
  valid_.assign(slots, 0);
}

void PageCache::Invalidate() {
  for (auto& t : tags_) t = -1;
}

const uint8_t* PageCache::Page(int fd, uint64_t page, uint32_t* valid) {
  if (slots_ == 0 || fd < 0) return nullptr;
  const uint32_t slot = uint32_t(page % slots_);
  uint8_t* p = data_.data() + size_t(slot) * pageSize_;
  if (tags_[slot] != int64_t(page)) {
    // Reading on from the page missed last: take a run of pages at once.
    uint32_t run = 1;
    if (page == lastMiss_ + 1) {
      run = slots_ - slot;
      if (run > kRun) run = kRun;
    }
    lastMiss_ = page;
    for (uint32_t i = 0; i < run; ++i) tags_[slot + i] = -1;
    const uint32_t want = run * pageSize_;
    uint32_t got = 0;
    const off_t base = off_t(page * pageSize_);
    while (got < want) {
      const ssize_t n = pread(fd, p + got, want - got, base + got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return nullptr;
      }
      if (n == 0) break;
      got += uint32_t(n);
    }
    ++reads_;
    for (uint32_t i = 0; i < run; ++i) {
      const uint32_t start = i * pageSize_;
      if (i > 0 && got <= start) break;
      tags_[slot + i] = int64_t(page + i);
      valid_[slot + i] = got <= start ? 0 : (got - start < pageSize_ ? got - start : pageSize_);
    }
  }
  *valid = valid_[slot];
  return p;
}

bool PageCache::Read(int fd, uint64_t off, uint32_t len, uint8_t* dst) {
  while (len > 0) {
    const uint64_t page = off / pageSize_;
    const uint32_t inPage = uint32_t(off % pageSize_);
    uint32_t valid = 0;
    const uint8_t* p = Page(fd, page, &valid);
    if (p == nullptr || valid <= inPage) return false;
    uint32_t n = valid - inPage;
    if (n > len) n = len;
    std::memcpy(dst, p + inPage, n);
    dst += n;
    off += n;
    len -= n;
    if (len > 0 && valid < pageSize_) return false;
  }
  return true;
}

}  // namespace dfapi
