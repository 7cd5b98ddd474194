// Searching the .K* index files: fixed-depth B+-trees of 1,024-byte blocks.
// Block 0 is the root; interior entries hold the largest key of their child
// and the child's block number, leaf entries the key and the record number.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "dfapi/engine.h"
#include "dfapi/tree.h"

namespace dfapi {
namespace {

constexpr uint64_t kCacheBlocks = 16384;

uint32_t U24(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

// The block with its entry count; nullptr when it cannot be read or its
// header is impossible.
const uint8_t* Block(IndexFile& ix, uint32_t b, int* count) {
  if (b >= ix.blocks) return nullptr;
  uint32_t valid = 0;
  const uint8_t* p = ix.cache.Page(ix.fd, b, &valid);
  if (p == nullptr || valid < kIndexBlock) return nullptr;
  const int n = p[2];
  const uint32_t room = (b == 0 ? kIndexTrailer : kIndexBlock) - 4;
  if (uint32_t(n) * uint32_t(ix.keyLength + 3) > room) return nullptr;
  *count = n;
  return p;
}

inline const uint8_t* Entry(const uint8_t* block, int i, int keyLength) {
  return block + 4 + size_t(i) * (keyLength + 3);
}

// Fills levels from..L-1 of the path by always taking the first (or last)
// entry below the entry chosen at level from-1.
TreeResult DescendEdge(IndexFile& ix, int from, bool last) {
  IndexPath& path = ix.path_;
  for (int l = from; l < ix.levels; ++l) {
    const uint8_t* parent = nullptr;
    int count = 0;
    uint32_t b = 0;
    if (l > 0) {
      parent = Block(ix, path.block[l - 1], &count);
      if (parent == nullptr) return kTreeDamaged;
      b = U24(Entry(parent, path.pos[l - 1], ix.keyLength) + ix.keyLength);
      if (b == 0) return kTreeDamaged;
    }
    const uint8_t* blk = Block(ix, b, &count);
    if (blk == nullptr) return kTreeDamaged;
    if (count == 0) return l == 0 ? kTreeNone : kTreeDamaged;
    path.block[l] = b;
    path.count[l] = int16_t(count);
    path.pos[l] = int16_t(last ? count - 1 : 0);
  }
  return kTreeFound;
}

}  // namespace

bool OpenIndexFile(IndexFile& ix, int keyLength, std::string* why) {
  ix.unusable = true;
  if (ix.path.empty()) {
    *why = "index file missing";
    return false;
  }
  if (ix.fd < 0) {
    ix.fd = OpenRegularFile(ix.path, O_RDONLY, kMaxIndexFileSize, why);
    if (ix.fd < 0) return false;
  }
  struct stat st;
  if (fstat(ix.fd, &st) != 0 || st.st_size < off_t(kIndexBlock)) {
    *why = ix.path + " is too short";
    return false;
  }
  if (ix.cache.pageSize() == 0) {
    // Up to 16 MB of blocks; a smaller index is held whole.
    const uint64_t blocks = uint64_t(st.st_size) / kIndexBlock;
    ix.cache.Init(kIndexBlock, uint32_t(blocks < kCacheBlocks ? blocks : kCacheBlocks),
                  &TheInstance().cacheBudget);
  }
  ix.cache.Invalidate();
  uint8_t t[16];
  ix.blocks = 1;
  if (!ix.cache.Read(ix.fd, kIndexTrailer, 16, t)) {
    *why = "cannot read " + ix.path;
    return false;
  }
  const uint32_t blocks =
      uint32_t(t[0]) | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16) | (uint32_t(t[3]) << 24);
  const int k = t[12] | (t[13] << 8);
  const int levels = t[14] | (t[15] << 8);
  const uint64_t fileBlocks = uint64_t(st.st_size) / kIndexBlock;
  if (k != keyLength) {
    *why = "key length " + std::to_string(k) + " differs from the definition (" +
           std::to_string(keyLength) + ")";
    return false;
  }
  if (levels < 1 || levels > kMaxIndexLevels) {
    *why = "bad level count " + std::to_string(levels);
    return false;
  }
  if (blocks == 0 || blocks > fileBlocks) {
    *why = "block count " + std::to_string(blocks) + " beyond the file's end";
    return false;
  }
  ix.blocks = blocks;
  ix.levels = levels;
  ix.keyLength = keyLength;
  ix.unusable = false;
  return true;
}

TreeResult TreeSeek(IndexFile& ix, const uint8_t* target, bool strict) {
  IndexPath& path = ix.path_;
  const int K = ix.keyLength;
  uint32_t b = 0;
  for (int l = 0; l < ix.levels; ++l) {
    int count = 0;
    const uint8_t* blk = Block(ix, b, &count);
    if (blk == nullptr) return kTreeDamaged;
    if (count == 0) return l == 0 ? kTreeNone : kTreeDamaged;
    // The probes of the search below depend on each other; asking for the
    // whole block at once spares waiting for memory on each of them.
    for (uint32_t at = 0; at < kIndexBlock; at += 64) __builtin_prefetch(blk + at);
    // First entry whose key is >= target (> target when strict).
    int lo = 0, hi = count;
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      const int c = std::memcmp(Entry(blk, mid, K), target, K);
      if (c < 0 || (strict && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    path.block[l] = b;
    path.count[l] = int16_t(count);
    if (lo == count) {
      if (l == 0) return kTreeNone;
      // A consistent tree never gets here; step on to the next subtree.
      path.pos[l] = int16_t(count - 1);
      for (int up = l - 1; up >= 0; --up) {
        if (path.pos[up] + 1 < path.count[up]) {
          ++path.pos[up];
          return DescendEdge(ix, up + 1, false);
        }
      }
      return kTreeNone;
    }
    path.pos[l] = int16_t(lo);
    if (l + 1 < ix.levels) {
      b = U24(Entry(blk, lo, K) + K);
      if (b == 0) return kTreeDamaged;
    }
  }
  return kTreeFound;
}

TreeResult TreeFirst(IndexFile& ix) { return DescendEdge(ix, 0, false); }
TreeResult TreeLast(IndexFile& ix) { return DescendEdge(ix, 0, true); }

TreeResult TreeNext(IndexFile& ix) {
  IndexPath& path = ix.path_;
  for (int l = ix.levels - 1; l >= 0; --l) {
    if (path.pos[l] + 1 < path.count[l]) {
      ++path.pos[l];
      return DescendEdge(ix, l + 1, false);
    }
  }
  return kTreeNone;
}

TreeResult TreePrev(IndexFile& ix) {
  IndexPath& path = ix.path_;
  for (int l = ix.levels - 1; l >= 0; --l) {
    if (path.pos[l] > 0) {
      --path.pos[l];
      return DescendEdge(ix, l + 1, true);
    }
  }
  return kTreeNone;
}

TreeResult TreeEntry(IndexFile& ix, uint8_t* key, uint32_t* recnum) {
  int count = 0;
  const int leaf = ix.levels - 1;
  const uint8_t* blk = Block(ix, ix.path_.block[leaf], &count);
  if (blk == nullptr || ix.path_.pos[leaf] >= count) return kTreeDamaged;
  const uint8_t* e = Entry(blk, ix.path_.pos[leaf], ix.keyLength);
  std::memcpy(key, e, ix.keyLength);
  *recnum = U24(e + ix.keyLength);
  return kTreeFound;
}

uint32_t TreePeek(IndexFile& ix, int ahead) {
  const int leaf = ix.levels - 1;
  const int at = ix.path_.pos[leaf] + ahead;
  if (at < 0 || at >= ix.path_.count[leaf]) return 0;
  uint32_t valid = 0;
  const uint8_t* p = ix.cache.Cached(ix.path_.block[leaf], &valid);
  if (p == nullptr || valid < kIndexBlock) return 0;
  return U24(Entry(p, at, ix.keyLength) + ix.keyLength);
}

}  // namespace dfapi
