// Changing index trees: entries inserted and removed in place, with
// ordinary splits that keep every leaf at the same depth, separators kept
// as the largest key of their subtree, and emptied blocks unlinked. When
// the root itself would split, the whole tree is built again from its
// entries.
#include <algorithm>
#include <cstring>

#include "dfapi/tree.h"
#include "dfapi/write.h"

namespace dfapi {
namespace {

// Blocks of a rebuilt tree are packed to this share of their capacity, so later inserts find room
// before they split: a block with room for 50 entries gets at most 40.
constexpr int kFillPercent = 80;

inline uint32_t U24(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}
// Stores the low 24 bits, low byte first (0x012345 becomes 45 23 01). Higher bits are dropped, so
// block and record numbers must stay below 2^24.
inline void Put24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t Room(uint32_t block) { return block == 0 ? ixf::kRootRoom : ixf::kBlockRoom; }
inline int Count(const uint8_t* blk) { return blk[2]; }
inline uint8_t* At(uint8_t* blk, int i, int E) { return blk + ixf::kBlockHeader + size_t(i) * E; }

// The count and the free bytes must agree, so both are set here. The block number matters because
// block 0 also carries the trailer and has its own room. The count is one byte, so n may not pass
// 255.
void SetCount(uint8_t* blk, uint32_t block, int n, int E) {
  blk[2] = uint8_t(n);
  const uint32_t free = Room(block) - uint32_t(n) * uint32_t(E);
  blk[0] = uint8_t(free);
  blk[1] = uint8_t(free >> 8);
}

// First entry whose key is >= key.
int LowerBound(uint8_t* blk, const uint8_t* key, int K) {
  int lo = 0, hi = Count(blk);
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (std::memcmp(At(blk, mid, K + 3), key, size_t(K)) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // Equals the count when all keys are smaller; callers test for that before they read the entry.
  return lo;
}

}  // namespace

// Edits are made on copies in `touched` or `image`; the block and level counts in the IndexFile
// stay as they are until Apply has written or held the change.
void TreeEdit::Begin(IndexFile& index) {
  ix = &index;
  blocks = index.blocks;
  levels = index.levels;
  rebuilt = false;
  image.clear();
  touched.clear();
}

// Returns the working copy of block b, the same one on each call, so a later step sees what an
// earlier one changed. Callers keep the pointer across further Get and Add calls, so `touched`
// must not move its elements as it grows. Null means the number is out of range, the page is short
// or the count is impossible.
uint8_t* TreeEdit::Get(uint32_t b) {
  for (EditBlock& e : touched)
    if (e.number == b) return e.data;
  if (b >= blocks) return nullptr;
  uint32_t valid = 0;
  const uint8_t* p = ix->cache.Page(ix->fd, b, &valid);
  if (p == nullptr || valid < kIndexBlock) return nullptr;
  EditBlock& e = touched.emplace_back();
  e.number = b;
  // `before` stays untouched and becomes the journal's before-image; the edit changes `data`.
  std::memcpy(e.before, p, kIndexBlock);
  std::memcpy(e.data, p, kIndexBlock);
  const int E = ix->keyLength + 3;
  // A count too large for the block would send At() past its end. The copy is dropped again so
  // that it is neither journaled nor written.
  if (uint32_t(Count(e.data)) * uint32_t(E) > Room(b)) {
    touched.pop_back();
    return nullptr;
  }
  return e.data;
}

// New blocks go at the end of the file: with 7 blocks the new one is number 7 and the count
// becomes 8. `added` makes Apply note the file's length in place of a before-image, and an undo
// cuts the file back to it.
uint8_t* TreeEdit::Add(uint32_t* number) {
  EditBlock& e = touched.emplace_back();
  e.number = blocks++;
  e.added = true;
  std::memset(e.before, 0, kIndexBlock);
  std::memset(e.data, 0, kIndexBlock);
  SetCount(e.data, e.number, 0, ix->keyLength + 3);
  *number = e.number;
  return e.data;
}

void TreeEdit::SetTrailer() {
  uint8_t* root = Get(0);
  if (root == nullptr) return;
  Put32(root + kIndexTrailer + ixf::kTrailerBlocks, blocks);
  Put32(root + kIndexTrailer + ixf::kTrailerBlocks2, blocks);
}

// The key must not be in the tree yet. On kFull the working copies may already hold splits of
// lower levels; Rebuild throws them away and starts from the stored tree.
TreeEdit::Result TreeEdit::Insert(const uint8_t* key, uint32_t recnum) {
  const int K = ix->keyLength, E = K + 3, L = levels;
  uint8_t* root = Get(0);
  if (root == nullptr) return kDamaged;
  if (Count(root) == 0) {
    // An empty tree: a chain of one-entry blocks down to the leaf.
    uint8_t* blk = root;
    uint32_t number = 0;
    for (int l = 1; l < L; ++l) {
      uint32_t child = 0;
      uint8_t* next = Add(&child);
      std::memcpy(At(blk, 0, E), key, size_t(K));
      Put24(At(blk, 0, E) + K, child);
      // `number` is still this block's own here; it moves to the child below, after the count is
      // set.
      SetCount(blk, number, 1, E);
      blk = next;
      number = child;
    }
    std::memcpy(At(blk, 0, E), key, size_t(K));
    Put24(At(blk, 0, E) + K, recnum);
    SetCount(blk, number, 1, E);
    if (L > 1) SetTrailer();
    return kOk;
  }
  uint32_t path[kMaxIndexLevels];
  int pos[kMaxIndexLevels];
  uint32_t b = 0;
  for (int l = 0; l < L; ++l) {
    uint8_t* blk = Get(b);
    if (blk == nullptr || Count(blk) == 0) return kDamaged;
    const int n = Count(blk);
    int i = LowerBound(blk, key, K);
    path[l] = b;
    if (l == L - 1) {
      if (i < n && std::memcmp(At(blk, i, E), key, size_t(K)) == 0) return kDamaged;
      pos[l] = i;
    } else {
      if (i == n) i = n - 1;  // a new largest key of this subtree
      pos[l] = i;
      b = U24(At(blk, i, E) + K);
      // Block 0 is the root and can be nobody's child; following it would lead round in a circle.
      if (b == 0 || b >= blocks) return kDamaged;
    }
  }
  uint8_t entry[kMaxKeyLength + 3];
  std::memcpy(entry, key, size_t(K));
  Put24(entry + K, recnum);
  int level = L - 1, at = pos[L - 1];
  bool added = false;
  for (;;) {
    uint8_t* blk = Get(path[level]);
    const int n = Count(blk);
    const int cap = int(Room(path[level]) / uint32_t(E));
    if (n < cap) {
      std::memmove(At(blk, at + 1, E), At(blk, at, E), size_t(n - at) * E);
      std::memcpy(At(blk, at, E), entry, size_t(E));
      SetCount(blk, path[level], n + 1, E);
      break;
    }
    // Checked before this level is changed, as the root has no parent to take a second separator.
    if (level == 0) return kFull;
    // Split: the lower half stays, the upper half moves to a new block.
    uint8_t all[2 * kIndexBlock];
    std::memcpy(all, At(blk, 0, E), size_t(at) * E);
    std::memcpy(all + size_t(at) * E, entry, size_t(E));
    std::memcpy(all + size_t(at + 1) * E, At(blk, at, E), size_t(n - at) * E);
    // The left block gets the odd entry: a full block of 10 and the new one make 11, split 6 and
    // 5.
    const int total = n + 1, left = (total + 1) / 2, right = total - left;
    uint32_t number = 0;
    uint8_t* nb = Add(&number);
    added = true;
    std::memset(At(blk, 0, E), 0, Room(path[level]));
    std::memcpy(At(blk, 0, E), all, size_t(left) * E);
    SetCount(blk, path[level], left, E);
    std::memcpy(At(nb, 0, E), all + size_t(left) * E, size_t(right) * E);
    SetCount(nb, number, right, E);
    uint8_t* parent = Get(path[level - 1]);
    // The parent's entry still points to the left block, so its key drops to that block's new
    // largest. The right block's largest key and number then become the entry to insert just after
    // it. A full block 10, 20, 30 given 25 leaves 20 for the old block and 30 for the new one, and
    // the loop repeats one level up.
    std::memcpy(At(parent, pos[level - 1], E), At(blk, left - 1, E), size_t(K));
    std::memcpy(entry, At(nb, right - 1, E), size_t(K));
    Put24(entry + K, number);
    --level;
    at = pos[level] + 1;
  }
  Separate(path, pos, level);
  if (added) SetTrailer();
  return kOk;
}

// Carries a changed largest key upward from path[level], which must not be empty unless it is the
// root. It stops where the separator already matches, or where the corrected one is not the
// parent's last, since the parent's own largest key is then unchanged. The path's blocks are in
// `touched` already, so Get cannot fail here.
void TreeEdit::Separate(const uint32_t* path, const int* pos, int level) {
  const int K = ix->keyLength, E = K + 3;
  for (int l = level; l > 0; --l) {
    uint8_t* blk = Get(path[l]);
    uint8_t* parent = Get(path[l - 1]);
    uint8_t* sep = At(parent, pos[l - 1], E);
    const uint8_t* last = At(blk, Count(blk) - 1, E);
    if (std::memcmp(sep, last, size_t(K)) == 0) break;
    std::memcpy(sep, last, size_t(K));
    if (pos[l - 1] != Count(parent) - 1) break;
  }
}

TreeEdit::Result TreeEdit::Remove(const uint8_t* key, uint32_t recnum) {
  const int K = ix->keyLength, E = K + 3, L = levels;
  uint32_t path[kMaxIndexLevels];
  int pos[kMaxIndexLevels];
  uint32_t b = 0;
  for (int l = 0; l < L; ++l) {
    uint8_t* blk = Get(b);
    if (blk == nullptr || Count(blk) == 0) return kDamaged;
    const int i = LowerBound(blk, key, K);
    // Separators are the largest keys below them, so a key above the last one is not in this
    // subtree.
    if (i == Count(blk)) return kDamaged;
    path[l] = b;
    pos[l] = i;
    if (l < L - 1) {
      b = U24(At(blk, i, E) + K);
      if (b == 0 || b >= blocks) return kDamaged;
    } else if (std::memcmp(At(blk, i, E), key, size_t(K)) != 0 ||
               U24(At(blk, i, E) + K) != recnum) {
      return kDamaged;
    }
  }
  int level = L - 1;
  // When a block empties, its entry in the parent is removed the same way. Removing the sole entry
  // of a three-level tree empties leaf, middle block and root in turn; the root stays with count
  // 0, which Insert treats as an empty tree.
  for (;;) {
    uint8_t* blk = Get(path[level]);
    const int n = Count(blk), at = pos[level];
    std::memmove(At(blk, at, E), At(blk, at + 1, E), size_t(n - at - 1) * E);
    std::memset(At(blk, n - 1, E), 0, size_t(E));
    SetCount(blk, path[level], n - 1, E);
    if (n - 1 > 0 || level == 0) break;
    // The block is empty: it leaves the tree (and stays in the file).
    --level;
  }
  Separate(path, pos, level);
  return kOk;
}

TreeEdit::Result TreeEdit::Rebuild(const uint8_t* remove, uint32_t removeRec, const uint8_t* insert,
                                   uint32_t insertRec) {
  const int K = ix->keyLength, E = K + 3;
  // The walk below reads the tree as it was before this edit, so the half-made copies and the
  // raised block count are dropped first.
  touched.clear();
  blocks = ix->blocks;
  std::vector<uint8_t> entries;
  uint8_t key[kMaxKeyLength];
  uint32_t rec = 0;
  bool placed = insert == nullptr;
  auto put = [&](const uint8_t* k, uint32_t r) {
    const size_t at = entries.size();
    entries.resize(at + size_t(E));
    std::memcpy(&entries[at], k, size_t(K));
    Put24(&entries[at] + K, r);
  };
  TreeResult r = TreeFirst(*ix);
  while (r == kTreeFound) {
    if (TreeEntry(*ix, key, &rec) != kTreeFound) return kDamaged;
    const bool skip =
        remove != nullptr && rec == removeRec && std::memcmp(key, remove, size_t(K)) == 0;
    // The new entry goes in ahead of the first larger key: with 10 and 30 stored, 20 is put when
    // 30 is read. A key larger than all the others is put after the loop.
    if (!placed && std::memcmp(insert, key, size_t(K)) < 0) {
      put(insert, insertRec);
      placed = true;
    }
    if (!skip) put(key, rec);
    r = TreeNext(*ix);
  }
  if (r == kTreeDamaged) return kDamaged;
  if (!placed) put(insert, insertRec);
  BuildTreeImage(entries.data(), uint32_t(entries.size() / size_t(E)), K, ix->levels, &image,
                 &levels);
  blocks = uint32_t(image.size() / kIndexBlock);
  rebuilt = true;
  return kOk;
}

namespace {

// The shape of a tree built from n entries: its level count and the blocks
// of each depth (root first).
int TreeShape(uint32_t n, int K, int wantLevels, std::vector<uint32_t>* count) {
  const int E = K + 3;
  const uint32_t rootCap = ixf::kRootRoom / uint32_t(E);
  // At least 1, because it is used as a divisor.
  const uint32_t fill = std::max<uint32_t>(1, ixf::kBlockRoom / uint32_t(E) * kFillPercent / 100);
  auto ceilDiv = [](uint64_t a, uint64_t b) { return uint32_t((a + b - 1) / b); };
  int need = 1;
  // With a root capacity of 50 and a fill of 40, 5000 entries need 125 leaves; those exceed the
  // root, so 4 blocks go between, giving three levels.
  if (n > rootCap) {
    uint32_t c = ceilDiv(n, fill);
    need = 2;
    while (c > rootCap) {
      c = ceilDiv(c, fill);
      ++need;
    }
  }
  // A tree that shrank keeps the depth asked for; the levels it does not need hold one block each.
  const int L = std::min(kMaxIndexLevels, std::max(wantLevels, need));
  count->assign(size_t(L), 1);
  if (L > 1 && n > 0) {
    (*count)[size_t(L - 1)] = ceilDiv(n, fill);
    for (int d = L - 2; d >= 1; --d) (*count)[size_t(d)] = ceilDiv((*count)[size_t(d + 1)], fill);
  }
  return L;
}

}  // namespace

uint32_t TreeImageBlocks(uint32_t n, int K, int wantLevels) {
  std::vector<uint32_t> count;
  const int L = TreeShape(n, K, wantLevels, &count);
  // An empty tree is the root block alone, whatever its level count, as in BuildTreeImage.
  if (n == 0) return 1;
  uint32_t total = 0;
  for (int d = 0; d < L; ++d) total += count[size_t(d)];
  return total;
}

// The entries must be sorted by key, K + 3 bytes each; they are copied in the order given. With n
// = 0 they are not read.
void BuildTreeImage(const uint8_t* entries, uint32_t n, int K, int wantLevels,
                    std::vector<uint8_t>* image, int* levelsOut) {
  const int E = K + 3;
  std::vector<uint32_t> count;
  const int L = TreeShape(n, K, wantLevels, &count);
  *levelsOut = L;
  std::vector<uint32_t> first(size_t(L), 0);
  size_t depths = n == 0 ? 1 : size_t(L);
  uint32_t total = 0;
  for (size_t d = 0; d < depths; ++d) {
    // Blocks are numbered depth by depth from the root: counts of 1, 4 and 125 start at blocks 0,
    // 1 and 5.
    first[d] = total;
    total += count[d];
  }
  image->assign(size_t(total) * kIndexBlock, 0);
  // last[j]: the sorted position of the largest entry below node j of the
  // depth being written, filled from the leaves up.
  std::vector<uint32_t> last, below;
  for (int d = int(depths) - 1; d >= 0; --d) {
    const uint32_t nodes = count[size_t(d)];
    const bool leaf = d == int(depths) - 1;
    const uint32_t items = leaf ? n : count[size_t(d + 1)];
    last.assign(nodes, 0);
    for (uint32_t j = 0; j < nodes; ++j) {
      const uint32_t b = first[size_t(d)] + j;
      // Spreads the items evenly, so no block passes the fill: 10 items over 4 blocks give 2, 3, 2
      // and 3. The product is taken in 64 bits because it can exceed 32.
      const uint32_t from = uint32_t(uint64_t(items) * j / nodes);
      const uint32_t to = uint32_t(uint64_t(items) * (j + 1) / nodes);
      uint8_t* blk = image->data() + size_t(b) * kIndexBlock;
      for (uint32_t i = from; i < to; ++i) {
        uint8_t* e = At(blk, int(i - from), E);
        if (leaf) {
          std::memcpy(e, entries + size_t(i) * E, size_t(E));
        } else {
          // The separator is the largest key below child i, found through the positions the depth
          // beneath left in `below`; this is why the leaves are written first.
          std::memcpy(e, entries + size_t(below[i]) * E, size_t(K));
          Put24(e + K, first[size_t(d + 1)] + i);
        }
      }
      SetCount(blk, b, int(to - from), E);
      last[j] = to > from ? (leaf ? to - 1 : below[to - 1]) : 0;
    }
    below.swap(last);
  }
  uint8_t* t = image->data() + kIndexTrailer;
  Put32(t + ixf::kTrailerBlocks, total);
  Put32(t + 4, 0);
  Put32(t + ixf::kTrailerBlocks2, total);
  t[ixf::kTrailerKeyLength] = uint8_t(K);
  t[ixf::kTrailerKeyLength + 1] = uint8_t(K >> 8);
  t[ixf::kTrailerLevels] = uint8_t(L);
  t[ixf::kTrailerLevels + 1] = uint8_t(L >> 8);
}

}  // namespace dfapi
