// Index files: key building, full rebuilds by sorting every key, and the
// checked walk over an existing tree that dumps and checks use.
//
// An index file is a B+-tree of 1,024-byte blocks with exactly L levels.
// Block 0 is the root and carries the trailer (block count twice, key length,
// L). Each block holds a 4-byte header (free bytes, entry count) and packed
// entries of key + 3-byte pointer: a record number in leaves, a child block
// in interior blocks, whose key is then the largest key below that child.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

// Rebuilt blocks below the root are filled to this share, which leaves room for later keys before
// a block must split.
constexpr int kFillPercent = 80;

// Entries a block holds, and how many a rebuild puts in it.
int Capacity(bool root, int entrySize) { return (root ? kRootRoom : kBlockRoom) / entrySize; }
// At least one entry: a capacity of 1 would otherwise give 1 * 80 / 100 = 0, and CeilDiv would
// divide by it.
int Fill(int capacity) { return std::max(1, capacity * kFillPercent / 100); }

// Rounds up: 81 entries at 80 per block need 2 blocks. The sum is made in 64 bits so that it
// cannot wrap for 32-bit counts.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Levels a tree of n entries needs at the least.
int LevelsNeeded(uint64_t n, int entrySize) {
  // The root may be filled completely, while other blocks stop at the fill level. If the root held
  // 100 and the fill were 80, 100 entries would need one level, 101 would need two, and 8001 would
  // need 101 leaves, which no longer fit the root, and so three.
  const int rootCap = Capacity(true, entrySize);
  if (n <= static_cast<uint64_t>(rootCap)) return 1;
  const int fill = Fill(Capacity(false, entrySize));
  uint64_t c = CeilDiv(n, fill);
  int levels = 2;
  while (c > static_cast<uint64_t>(rootCap)) {
    c = CeilDiv(c, fill);
    ++levels;
  }
  return levels;
}

// The shape of a rebuilt tree: node counts per depth (0 = root) and how
// entries and children are spread over the nodes.
struct Shape {
  int levels = 1;
  // Number of index entries, one per live record. Zero is a special case in Plan and must not
  // reach LastEntry.
  uint32_t entries = 0;
  int leafFill = 1, innerFill = 1;
  // For an empty tree these have one element even when levels is larger, so loops over depths use
  // count.size() and not levels.
  std::vector<uint32_t> count, first;  // per depth: nodes, block number of node 0

  // Counts nodes from the leaves upwards, then numbers blocks from the root downwards. With 8001
  // entries, a fill of 80 and three levels, count is {1, 2, 101}, first is {0, 1, 3} and the file
  // has 104 blocks.
  void Plan(uint32_t n, int entrySize, int wantLevels) {
    entries = n;
    // The wanted depth is only a lower limit; a tree that outgrew it gets more levels.
    levels = std::max(wantLevels, LevelsNeeded(n, entrySize));
    leafFill = Fill(Capacity(false, entrySize));
    innerFill = Fill(Capacity(false, entrySize));
    // Starting at one node per depth covers a tree kept deeper than its entries need: the surplus
    // depths are single-node chains.
    count.assign(static_cast<size_t>(levels), 1);
    first.assign(static_cast<size_t>(levels), 0);
    if (levels > 1 && n > 0) {
      count[levels - 1] = CeilDiv(n, leafFill);
      for (int d = levels - 2; d >= 1; --d) count[d] = CeilDiv(count[d + 1], innerFill);
    }
    if (n == 0) count.assign(1, 1);  // an empty tree is its root alone, L kept
    first.resize(count.size());
    // Blocks are numbered depth by depth, which makes the root block 0 and lets a child's number
    // be first[d + 1] plus its index.
    uint32_t b = 0;
    for (size_t d = 0; d < count.size(); ++d) {
      first[d] = b;
      b += count[d];
    }
  }
  // The deepest nodes come last in the file, so their end is the block count.
  uint32_t blocks() const { return first.back() + count.back(); }
  // Children (or entries, at the leaf depth) of node j at depth d.
  void Span(int d, uint32_t j, uint32_t* begin, uint32_t* end) const {
    // A one-level tree keeps all entries in the root, beyond the usual fill. In the 8001-entry
    // example, leaf 100 gets the range 8000 to 8001, cut short by the minimum.
    if (d == levels - 1) {
      const uint64_t per = levels == 1 ? entries : static_cast<uint64_t>(leafFill);
      *begin = static_cast<uint32_t>(j * per);
      *end = static_cast<uint32_t>(std::min<uint64_t>(entries, (j + 1) * per));
    } else {
      // The root takes every node of depth 1, whatever the fill; LevelsNeeded has made sure they
      // fit.
      const uint64_t per = d == 0 ? count[1] : static_cast<uint64_t>(innerFill);
      *begin = static_cast<uint32_t>(j * per);
      *end = static_cast<uint32_t>(std::min<uint64_t>(count[d + 1], (j + 1) * per));
    }
  }
  // Position in sorted order of the largest entry below node j at depth d.
  uint32_t LastEntry(int d, uint32_t j) const {
    // Follows the last child down to a leaf. In the 8001-entry example, node 0 at depth 1 ends
    // with leaf 79, whose last entry is 80 * 80 - 1 = 6399. This needs a tree with entries, since
    // e - 1 would wrap for an empty range.
    uint32_t b = 0, e = 0;
    for (;;) {
      Span(d, j, &b, &e);
      if (d == levels - 1) return e - 1;
      j = e - 1;
      ++d;
    }
  }
};

size_t g_sortMemory = 0;  // 0: not set, DFAPI_SORT_MB or the default

}  // namespace

size_t SortMemory() {
  if (g_sortMemory != 0) return g_sortMemory;
  size_t mb = kDefaultSortMiB;
  if (const char* v = std::getenv("DFAPI_SORT_MB")) {
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (end != v && *end == 0 && n >= 1 && n <= (1 << 20)) mb = size_t(n);
  }
  return mb << 20;
}

void SetSortMemory(size_t bytes) { g_sortMemory = bytes; }

namespace {

// A finished temporary file and the index file it is to replace.
struct Pending {
  int number = 0;
  std::string path, temp;
};

// Failures are ignored on purpose: a file already renamed no longer exists under its temporary
// name.
void RemoveTemps(const std::vector<Pending>& done) {
  for (const auto& p : done) unlink(p.temp.c_str());
}

// Writes one index file from n entries handed over in key order by next()
// (nullptr: the source failed, and the tree is not written). The leaves
// are written as the entries come; the levels above them only need the last
// key of each leaf, which is kept.
MessageId WriteTree(const std::string& temp, const std::function<const uint8_t*()>& next,
                    uint32_t n, int keyLength, int levels, MessageId* sourceError,
                    std::string* detail) {
  const int entrySize = keyLength + kPointerSize;
  Shape shape;
  shape.Plan(n, entrySize, levels);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (detail) *detail = "cannot create " + temp + ": " + ErrnoText();
    return DFERR_INDEX_WRITE_ERROR;
  }
  const int leafDepth = static_cast<int>(shape.count.size()) - 1;
  std::vector<uint8_t> leafLast(static_cast<size_t>(shape.count[leafDepth]) * keyLength);
  uint8_t block[kIndexBlockSize];
  bool ok = true, fed = true;
  auto finish = [&](int d, uint32_t j, uint32_t entries) {
    const bool root = d == 0 && j == 0;
    Put16(block, (root ? kRootRoom : kBlockRoom) - entries * static_cast<uint32_t>(entrySize));
    block[2] = static_cast<uint8_t>(entries);
    if (root) {
      uint8_t* t = block + kTrailer;
      Put32(t + dfapi::ixf::kTrailerBlocks, shape.blocks());
      Put32(t + dfapi::ixf::kTrailerBlocks2, shape.blocks());
      Put16(t + dfapi::ixf::kTrailerKeyLength, static_cast<uint32_t>(keyLength));
      Put16(t + dfapi::ixf::kTrailerLevels, static_cast<uint32_t>(shape.levels));
    }
    return WriteAll(fd, block, sizeof block,
                    static_cast<uint64_t>(shape.first[d] + j) * kIndexBlockSize);
  };
  // The leaves (the root alone when the tree has one level).
  for (uint32_t j = 0; j < shape.count[leafDepth] && ok && fed; ++j) {
    std::memset(block, 0, sizeof block);
    uint32_t b = 0, e = 0;
    if (n) shape.Span(leafDepth, j, &b, &e);
    uint8_t* p = block + kBlockHeader;
    for (uint32_t i = b; i < e && fed; ++i, p += entrySize) {
      const uint8_t* src = next();
      fed = src != nullptr;
      if (fed) std::memcpy(p, src, static_cast<size_t>(entrySize));
    }
    if (e > b)
      std::memcpy(leafLast.data() + static_cast<size_t>(j) * keyLength, p - entrySize,
                  static_cast<size_t>(keyLength));
    ok = fed && finish(leafDepth, j, e - b);
  }
  // The levels above, from the last key below each child.
  const uint64_t perLeaf = static_cast<uint64_t>(shape.leafFill);
  for (int d = leafDepth - 1; d >= 0 && ok && fed; --d) {
    for (uint32_t j = 0; j < shape.count[d] && ok; ++j) {
      std::memset(block, 0, sizeof block);
      uint32_t b = 0, e = 0;
      if (n) shape.Span(d, j, &b, &e);
      uint8_t* p = block + kBlockHeader;
      for (uint32_t i = b; i < e; ++i, p += entrySize) {
        const uint64_t leaf = shape.LastEntry(d + 1, i) / perLeaf;
        std::memcpy(p, leafLast.data() + static_cast<size_t>(leaf) * keyLength,
                    static_cast<size_t>(keyLength));
        Put24(p + keyLength, shape.first[d + 1] + i);
      }
      ok = finish(d, j, e - b);
    }
  }
  ok = ok && fed && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!fed) {
    unlink(temp.c_str());
    return *sourceError;
  }
  if (!ok) {
    if (detail) *detail = "cannot write " + temp + ": " + ErrnoText();
    unlink(temp.c_str());
    return DFERR_INDEX_WRITE_ERROR;
  }
  return 0;
}

// The entries of one index in key order (record number among equal keys),
// sorted within a memory budget: entries are gathered and sorted in runs
// that fit it; when there is more than one, each run goes to an unnamed
// temporary file and the runs are merged as they are read back.
class EntrySorter {
 public:
  // `most`: how many entries there can be at most (the run needs no room
  // beyond them).
  EntrySorter(int entrySize, size_t budget, size_t most) : size_(static_cast<size_t>(entrySize)) {
    // A run: its entries and their order, half the budget each way round
    // leaving room for the merge buffers.
    runEntries_ = std::max<size_t>(1024, budget / (size_ + sizeof(uint32_t)));
    runEntries_ = std::min(runEntries_, std::max<size_t>(1024, most));
  }
  EntrySorter(const EntrySorter&) = delete;
  EntrySorter& operator=(const EntrySorter&) = delete;
  ~EntrySorter() {
    if (fd_ >= 0) close(fd_);
  }

  bool Add(const uint8_t* entry) {
    if (count_ == runEntries_ && !Spill()) return false;
    if (buffer_.empty()) buffer_.resize(runEntries_ * size_);
    std::memcpy(buffer_.data() + count_ * size_, entry, size_);
    ++count_;
    ++total_;
    return true;
  }
  // Ends the input; false when a run could not be written.
  bool Finish() {
    if (runs_.empty()) {
      SortRun();
      return true;
    }
    if (count_ > 0 && !Spill()) return false;
    std::vector<uint8_t>().swap(buffer_);
    std::vector<uint32_t>().swap(order_);
    const size_t room = std::max<size_t>(size_ * 64, (runEntries_ * size_) / runs_.size());
    for (Run& r : runs_) {
      r.buffer.resize(room / size_ * size_);
      if (!Refill(r)) return false;
    }
    for (size_t i = 0; i < runs_.size(); ++i)
      if (runs_[i].at < runs_[i].got) heap_.push_back(i);
    std::make_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return After(a, b); });
    return true;
  }
  // The next entry; nullptr at the end or when a run cannot be read back
  // (failed() tells).
  const uint8_t* Next() {
    if (runs_.empty()) return next_ < count_ ? buffer_.data() + order_[next_++] * size_ : nullptr;
    if (pending_ != SIZE_MAX) {  // the run whose entry was handed out last moves on
      Run& r = runs_[pending_];
      r.at += size_;
      if (r.at == r.got && !Refill(r)) return nullptr;
      if (r.at < r.got) {
        heap_.push_back(pending_);
        std::push_heap(heap_.begin(), heap_.end(),
                       [this](size_t a, size_t b) { return After(a, b); });
      }
      pending_ = SIZE_MAX;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), [this](size_t a, size_t b) { return After(a, b); });
    pending_ = heap_.back();
    heap_.pop_back();
    const Run& r = runs_[pending_];
    return r.buffer.data() + r.at;
  }
  uint64_t total() const { return total_; }
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  struct Run {
    uint64_t offset = 0, end = 0;  // its bytes in the temporary file
    std::vector<uint8_t> buffer;
    size_t at = 0, got = 0;  // next entry in buffer, bytes in buffer
  };
  static int Compare(const uint8_t* a, const uint8_t* b, size_t size) {
    const size_t key = size - kPointerSize;
    const int c = std::memcmp(a, b, key);
    if (c != 0) return c;
    const uint32_t ra = Get24(a + key), rb = Get24(b + key);
    return ra < rb ? -1 : ra > rb ? 1 : 0;
  }
  // Heap order: the run whose current entry comes first on top.
  bool After(size_t a, size_t b) const {
    return Compare(runs_[a].buffer.data() + runs_[a].at, runs_[b].buffer.data() + runs_[b].at,
                   size_) > 0;
  }
  void SortRun() {
    order_.resize(count_);
    for (uint32_t i = 0; i < count_; ++i) order_[i] = i;
    const uint8_t* base = buffer_.data();
    const size_t size = size_;
    std::sort(order_.begin(), order_.end(), [base, size](uint32_t a, uint32_t b) {
      return Compare(base + a * size, base + b * size, size) < 0;
    });
    next_ = 0;
  }
  bool Spill() {
    if (fd_ < 0) {
      const char* t = std::getenv("TMPDIR");
      const std::string dir = t && *t ? t : "/tmp";
      // Nameless where the file system allows it, else unlinked at once.
      fd_ = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        std::string path = dir + "/dfsort-XXXXXX";
        fd_ = mkostemp(path.data(), O_CLOEXEC);
        if (fd_ < 0) return Fail("cannot create a sort file in " + path + ": " + ErrnoText());
        unlink(path.c_str());
      }
    }
    SortRun();
    std::vector<uint8_t> out;
    out.reserve(std::min<size_t>(count_ * size_, size_t(1) << 20));
    Run r;
    r.offset = end_;
    for (size_t i = 0; i < count_; ++i) {
      const uint8_t* e = buffer_.data() + order_[i] * size_;
      out.insert(out.end(), e, e + size_);
      if (out.size() >= (size_t(1) << 20) || i + 1 == count_) {
        if (!WriteAll(fd_, out.data(), out.size(), end_))
          return Fail("cannot write a sort file: " + ErrnoText());
        end_ += out.size();
        out.clear();
      }
    }
    r.end = end_;
    runs_.push_back(std::move(r));
    count_ = 0;
    return true;
  }
  bool Refill(Run& r) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(r.buffer.size(), r.end - r.offset));
    r.at = 0;
    r.got = want;
    if (want == 0) return true;
    if (!ReadAll(fd_, r.buffer.data(), want, r.offset))
      return Fail("cannot read a sort file back: " + ErrnoText());
    r.offset += want;
    return true;
  }
  bool Fail(const std::string& why) {
    failed_ = true;
    error_ = why;
    return false;
  }

  size_t size_;
  size_t runEntries_;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> order_;
  size_t count_ = 0, next_ = 0;
  uint64_t total_ = 0;
  int fd_ = -1;
  uint64_t end_ = 0;
  std::vector<Run> runs_;
  std::vector<size_t> heap_;
  size_t pending_ = SIZE_MAX;
  bool failed_ = false;
  std::string error_;
};

// Words for KeyBuildable's message; ASCII, numeric and date fields never get here.
const char* FieldKind(FieldType t) {
  switch (t) {
    case kOverlap:
      return "an overlap field";
    case kText:
      return "a text field";
    case kBinary:
      return "a binary field";
    default:
      return "a field of unknown type";
  }
}

}  // namespace

// Must pass before BuildKey is used, since BuildKey hands any field type to the key encoder
// without checking.
bool KeyBuildable(const TableDefinition& def, const IndexDefinition& index, std::string* why) {
  for (const auto& s : index.segments) {
    // Segment field 0 stands for the record number, which BuildKey encodes itself and which has no
    // entry in def.fields.
    if (s.field == 0) continue;
    const FieldType t = def.fields[s.field - 1].type;
    if (t != kAscii && t != kNumeric && t != kDate) {
      if (why)
        *why = std::string("segment field ") + def.fields[s.field - 1].name + " is " +
               FieldKind(t) + ", whose key encoding is unknown";
      return false;
    }
  }
  return true;
}

// Joins the encoded segments without separators. Each has a fixed width, so whole keys can be
// compared with memcmp, as the sort and the tree walk do. key must have room for KeyLength(def,
// index) bytes.
void BuildKey(const TableDefinition& def, const IndexDefinition& index, const Collation& collation,
              const uint8_t* record, uint32_t recnum, uint8_t* key) {
  for (const auto& s : index.segments) {
    // Direction and case folding go into the key bytes themselves, so sorting needs no knowledge
    // of the segments.
    const uint8_t flags = static_cast<uint8_t>((s.descending ? dfapi::kSegDescending : 0) |
                                               (s.uppercase ? dfapi::kSegIgnoreCase : 0));
    if (s.field == 0) {
      dfapi::EncodeKeyRecnum(recnum, flags, key);
      key += dfapi::kRecnumKeyBytes;
      continue;
    }
    const FieldDefinition& f = def.fields[s.field - 1];
    dfapi::EncodeKeyValue(f.type, f.length, record + f.offset - 1, flags, collation, key);
    key += f.length;
  }
}

namespace {

// Whether an existing, structurally sound index file holds keys built with
// another collating order than `collation`: its ASCII keys then disagree with
// the records although the tree is intact. Damaged or missing files answer
// false (rebuilding is their repair).
bool BuiltWithOtherOrder(const std::string& dir, const std::string& root, const RecordMap& map,
                         const TableDefinition& def, const IndexDefinition& ix,
                         const Collation& collation) {
  bool ascii = false;
  for (const auto& s : ix.segments)
    ascii = ascii || (s.field && def.fields[s.field - 1].type == kAscii);
  if (!ascii) return false;
  const std::string path = FindFileNoCase(dir, root + ".k" + std::to_string(ix.number));
  MappedFile f;
  if (path.empty() || !f.Open(path, dfapi::kMaxIndexFileSize)) return false;
  const int k = KeyLength(def, ix);
  uint8_t built[kMaxKeyLength + kPointerSize];
  uint32_t compared = 0, differ = 0, faults = 0;
  IndexTrailer t;
  const uint32_t hi = map.info.highest;
  bool walked = WalkIndex(
      f.data(), f.size(), k,
      [&](const uint8_t* key, uint32_t r) {
        if (r == 0 || r > hi || !map.live[r]) return true;
        BuildKey(def, ix, collation, map.Record(r), r, built);
        differ += std::memcmp(built, key, static_cast<size_t>(k)) != 0;
        return ++compared < 256;
      },
      &t, nullptr, 0, &faults, nullptr);
  return walked && faults == 0 && differ > 0;
}

// Writes the index files of `todo` for the records of `map` to temporary
// files, listed in *done (removed again on failure).
MessageId BuildTemps(const std::string& dir, const std::string& root, const RecordMap& map,
                     const TableDefinition& def, const std::vector<const IndexDefinition*>& todo,
                     const Collation& collation, const Progress& progress, bool force,
                     std::vector<Pending>* done, std::string* detail) {
  for (const IndexDefinition* ix : todo) {
    std::string why;
    if (!KeyBuildable(def, *ix, &why)) {
      if (detail) *detail = "index " + std::to_string(ix->number) + " cannot be built: " + why;
      return DFERR_BAD_FIELD_TYPE_IN_INDEX;
    }
    if (!force && BuiltWithOtherOrder(dir, root, map, def, *ix, collation)) {
      if (detail)
        *detail = "index " + std::to_string(ix->number) + " of " + root +
                  " was built with another collating table; rebuilding it with this one would "
                  "change its order for the programs that use it (give the database's "
                  "collating table, or force the rebuild)";
      return DFERR_INDEX_FILE_DAMAGED;
    }
  }
  const uint32_t n = map.liveCount;
  auto fail = [&](MessageId rc) {
    RemoveTemps(*done);
    done->clear();
    return rc;
  };
  auto cancelled = [&](const std::string& label, uint64_t at) {
    if (progress && progress(label.c_str(), at, n)) {
      if (detail) *detail = "index rebuild of " + root + " cancelled";
      return true;
    }
    return false;
  };

  for (const IndexDefinition* ix : todo) {
    const int k = KeyLength(def, *ix);
    const int entrySize = k + kPointerSize;
    const std::string label = "index " + std::to_string(ix->number);
    // The keys, sorted within the sort memory; the pages of the records
    // read go back to the system as the pass moves on.
    EntrySorter sorter(entrySize, SortMemory(), map.info.highest);
    uint8_t e[kMaxKeyLength + kPointerSize];
    uint32_t seen = 0;
    for (uint32_t r = 1; r <= map.info.highest; ++r) {
      if (r % kTrimEvery == 0) map.file.Trim();
      if (!map.live[r]) continue;
      BuildKey(def, *ix, collation, map.Record(r), r, e);
      Put24(e + k, r);
      if (!sorter.Add(e)) {
        if (detail) *detail = label + ": " + sorter.error();
        return fail(DFERR_INDEX_WRITE_ERROR);
      }
      if ((seen++ & 0xFFFF) == 0 && cancelled(label, seen)) return fail(DFERR_OPERATION_ABORTED);
    }
    map.file.Trim();
    if (!sorter.Finish()) {
      if (detail) *detail = label + ": " + sorter.error();
      return fail(DFERR_INDEX_WRITE_ERROR);
    }
    // Handed to the tree in order; two equal keys refuse the index.
    uint8_t previous[kMaxKeyLength + kPointerSize];
    bool first = true;
    MessageId sourceError = 0;
    auto next = [&]() -> const uint8_t* {
      const uint8_t* entry = sorter.Next();
      if (entry == nullptr) {
        sourceError = DFERR_INDEX_WRITE_ERROR;
        if (detail)
          *detail = label + ": " + (sorter.failed() ? sorter.error() : "fewer keys than records");
        return nullptr;
      }
      if (!first && std::memcmp(previous, entry, static_cast<size_t>(k)) == 0) {
        sourceError = DFERR_DUPLICATE_REC;
        if (detail)
          *detail = label + ": records " + std::to_string(Get24(previous + k)) + " and " +
                    std::to_string(Get24(entry + k)) +
                    " have the same key (every index must be unique)";
        return nullptr;
      }
      std::memcpy(previous, entry, static_cast<size_t>(entrySize));
      first = false;
      return entry;
    };
    // Depth: kept from an existing file of the same key length.
    Pending p;
    p.number = ix->number;
    p.path = IndexPath(dir, root, ix->number);
    p.temp = p.path + ".tmp";
    int levels = IndexLevels(k, def.maxRecords);
    std::string ignored;
    int fd = dfapi::OpenRegularFile(p.path, O_RDONLY, dfapi::kMaxIndexFileSize, &ignored);
    if (fd >= 0) {
      uint8_t t[kTrailerSize];
      if (ReadAll(fd, t, sizeof t, kTrailer)) {
        const int tk = Get16(t + dfapi::ixf::kTrailerKeyLength);
        const int tl = Get16(t + dfapi::ixf::kTrailerLevels);
        if (tk == k && tl >= 1 && tl <= kMaxIndexLevels) levels = tl;
      }
      close(fd);
    }
    if (cancelled(label, n)) return fail(DFERR_OPERATION_ABORTED);
    unlink(p.temp.c_str());  // left over from an interrupted rebuild
    if (MessageId rc = WriteTree(p.temp, next, n, k, levels, &sourceError, detail)) return fail(rc);
    done->push_back(std::move(p));
  }
  return 0;
}

// Each rename replaces its target in one step, so a reader sees the old or the new file. If one
// fails, the files already renamed stay and the remaining temporaries are removed.
MessageId RenameTemps(const std::vector<Pending>& done, std::string* detail) {
  for (const auto& p : done) {
    if (rename(p.temp.c_str(), p.path.c_str()) != 0) {
      if (detail) *detail = "cannot replace " + p.path + ": " + ErrnoText();
      RemoveTemps(done);
      return DFERR_INDEX_WRITE_ERROR;
    }
  }
  return 0;
}

// Structural changes rewrite the definition in the .DAT header only; with
// header-integrity checking on, DataFlex also keeps a copy (.HDR) and a
// check value we do not know how to compute, so such tables are refused.
MessageId RefuseIntegrityChecked(const RecordMap& map, std::string* detail) {
  // The size test guards the read of the flag byte in a very short file.
  if (map.file.size() > dfapi::hdr::kIntegrity &&
      map.file.data()[dfapi::hdr::kIntegrity] == dfapi::hdr::kIntegrityOn) {
    if (detail)
      *detail =
          map.path + " has header-integrity checking on; change its indexes with DataFlex tools";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  return 0;
}

// Writes index row `ix.number` (34 bytes) and the main-index nibbles of the
// fields into the .DAT header.
MessageId WriteIndexRow(const RecordMap& map, const TableDefinition& def, int number,
                        const IndexDefinition* ix, std::string* detail) {
  using namespace dfapi::hdr;
  uint8_t row[kIndexRow];
  // A null ix writes a default row, which is how DropIndex clears an entry.
  dfapi::PutIndexRow(ix ? HeaderIndex(*ix) : dfapi::IndexDef(), row);
  int fd = open(map.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Index numbers start at 1 and rows at 0, so index 1 uses the first row.
  bool ok = fd >= 0 && WriteAll(fd, row, sizeof row, kIndexTable + kIndexRow * (number - 1u));
  for (size_t i = 0; ok && i < def.fields.size(); ++i) {
    // The high nibble of a field entry's byte 2 is the field's main index.
    const uint32_t at = kFieldTable + kFieldEntry * static_cast<uint32_t>(i) + 2;
    const uint8_t old = map.file.data()[at];
    // The low nibble belongs to other data and must survive: main index 3 over an old byte 0x25
    // gives 0x35.
    const uint8_t b = static_cast<uint8_t>(def.fields[i].mainIndex << 4 | (old & 0x0F));
    // Only bytes that change are written, so most fields usually cost no write.
    if (b != old) ok = WriteAll(fd, &b, 1, at);
  }
  // The sync result is part of ok, and the descriptor is closed on every path that opened it.
  ok = fd >= 0 && fdatasync(fd) == 0 && ok;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok) {
    if (detail) *detail = "cannot update the header of " + map.path + ": " + ErrnoText();
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

// Main index of every field: the lowest-numbered index that starts with it.
void AssignMainIndexes(TableDefinition* def) {
  // Starts from zero so that a dropped index does not linger in any field.
  for (auto& f : def->fields) f.mainIndex = 0;
  for (const auto& ix : def->indexes) {
    const int f = ix.segments.empty() ? 0 : ix.segments[0].field;
    // The first match wins, so def->indexes must be in ascending order of number; DefineIndex
    // sorts it before calling. An index starting with the record number marks no field.
    if (f && !def->fields[f - 1].mainIndex) def->fields[f - 1].mainIndex = ix.number;
  }
}

}  // namespace

// Works in two phases: all requested indexes are first built as temporaries, then renamed, so a
// failed or cancelled build leaves the existing files alone. index 0 means all of them.
MessageId RebuildIndexes(const std::string& dir, const std::string& root,
                         const Collation& collation, int index, const Progress& progress,
                         std::string* detail, bool force) {
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  const TableDefinition& def = map.info.def;
  std::vector<const IndexDefinition*> todo;
  for (const auto& ix : def.indexes)
    if (index == 0 || ix.number == index) todo.push_back(&ix);
  if (index != 0 && todo.empty()) {
    if (detail) *detail = root + " has no index " + std::to_string(index);
    return DFERR_INVALID_INDEXNUMBER;
  }
  std::vector<Pending> done;
  if (MessageId rc =
          BuildTemps(dir, root, map, def, todo, collation, progress, force, &done, detail))
    return rc;
  return RenameTemps(done, detail);
}

// Builds the index first, then enters it in the header, then renames the file into place. A
// duplicate key or a cancelled build therefore leaves the header unchanged.
MessageId DefineIndex(const std::string& dir, const std::string& root, const IndexDefinition& index,
                      const Collation& collation, const Progress& progress, std::string* detail) {
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  if (MessageId rc = RefuseIntegrityChecked(map, detail)) return rc;
  // A copy, because the new index is added to it while map keeps the definition as read.
  TableDefinition def = map.info.def;
  if (MessageId rc = ValidateIndex(def, index, detail)) return rc;
  for (const auto& ix : def.indexes)
    if (ix.number == index.number) {
      if (detail) *detail = root + " already has index " + std::to_string(index.number);
      return DFERR_INDEX_SPECIFIED_TWICE;
    }
  def.indexes.push_back(index);
  std::sort(def.indexes.begin(), def.indexes.end(),
            [](const IndexDefinition& a, const IndexDefinition& b) { return a.number < b.number; });
  AssignMainIndexes(&def);
  // A stale file of an index dropped earlier must not lend its depth.
  const std::string stale = FindFileNoCase(dir, root + ".k" + std::to_string(index.number));
  // This has to happen before BuildTemps, which reads the depth from whatever file has the index's
  // name.
  if (!stale.empty()) unlink(stale.c_str());
  std::vector<Pending> done;
  // force is true because the index is new, so no existing order has to be respected.
  if (MessageId rc =
          BuildTemps(dir, root, map, def, {&index}, collation, progress, true, &done, detail))
    return rc;
  if (MessageId rc = WriteIndexRow(map, def, index.number, &index, detail)) {
    RemoveTemps(done);
    return rc;
  }
  return RenameTemps(done, detail);
}

// Clears the header row before removing the file, so the table never lists an index whose file is
// already gone. If the removal fails, the index is still dropped and DefineIndex deletes the
// leftover when the number is used again.
MessageId DropIndex(const std::string& dir, const std::string& root, int index,
                    std::string* detail) {
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  if (MessageId rc = RefuseIntegrityChecked(map, detail)) return rc;
  TableDefinition def = map.info.def;
  auto it = std::find_if(def.indexes.begin(), def.indexes.end(),
                         [index](const IndexDefinition& ix) { return ix.number == index; });
  if (it == def.indexes.end()) {
    if (detail) *detail = root + " has no index " + std::to_string(index);
    return DFERR_INVALID_INDEXNUMBER;
  }
  def.indexes.erase(it);
  // Fields that had this as their main index pass to the next index starting with them, or to 0.
  AssignMainIndexes(&def);
  if (MessageId rc = WriteIndexRow(map, def, index, nullptr, detail)) return rc;
  const std::string file = FindFileNoCase(dir, root + ".k" + std::to_string(index));
  if (!file.empty() && unlink(file.c_str()) != 0) {
    if (detail) *detail = "cannot remove " + file + ": " + ErrnoText();
    return DFERR_CANT_DELETE_INDEXFILE;
  }
  return 0;
}

namespace {

// Depth-first walk in key order over untrusted index bytes. It records faults and carries on where
// it can, calling visit for each leaf entry. WalkIndex fills the members by position, so their
// order matters.
struct Walker {
  const uint8_t* data;
  uint32_t blocks;
  int keyLength, entrySize, levels;
  const std::function<bool(const uint8_t*, uint32_t)>& visit;
  std::vector<std::string>* problems;
  size_t maxProblems;
  uint32_t faults = 0;
  // One flag per block. A block is entered at most once, so a damaged file with loops cannot keep
  // the walk going.
  std::vector<uint8_t> seen;
  // Points into the index data and is shared by the whole recursion, so order is checked across
  // leaf boundaries as well as within a block.
  const uint8_t* last = nullptr;  // largest key visited so far
  bool stopped = false;

  // Counts every fault but stores only the first maxProblems texts, so faults may exceed the
  // length of the list.
  void Fault(const std::string& what) {
    ++faults;
    if (problems && problems->size() < maxProblems) problems->push_back(what);
  }

  // Walks the subtree of block b at depth d (0 = root).
  void Visit(uint32_t b, int d) {
    const uint8_t* blk = data + static_cast<size_t>(b) * kIndexBlockSize;
    const int count = blk[2];
    const int room = b == 0 ? kRootRoom : kBlockRoom;
    auto where = [b] { return "block " + std::to_string(b); };  // built only for a fault
    // Checked before any entry is read, because an impossible count would lead past the block.
    if (count * entrySize > room) {
      Fault(where() + ": " + std::to_string(count) + " entries do not fit a block");
      return;
    }
    // A wrong free-space value is reported, but the entries can still be read, so the walk goes
    // on.
    if (Get16(blk) != room - count * entrySize)
      Fault(where() + ": free-space field " + std::to_string(Get16(blk)) + " does not match " +
            std::to_string(count) + " entries");
    if (count == 0) {
      if (b != 0) Fault(where() + ": empty block inside the tree");
      return;  // an empty root ends the walk whatever the level count
    }
    const uint8_t* e = blk + kBlockHeader;
    for (int i = 0; i < count && !stopped; ++i, e += entrySize) {
      const uint32_t ptr = Get24(e + keyLength);
      if (d == levels - 1) {
        // Equal keys count as a fault too, since an index must be unique.
        if (last && std::memcmp(last, e, static_cast<size_t>(keyLength)) >= 0)
          Fault(where() + ": key of record " + std::to_string(ptr) + " out of order");
        last = e;
        if (!visit(e, ptr)) stopped = true;
        continue;
      }
      // Block 0 is the root and can never be a child.
      if (ptr == 0 || ptr >= blocks) {
        Fault(where() + ": child block " + std::to_string(ptr) + " outside the file");
        continue;
      }
      if (seen[ptr]) {
        Fault(where() + ": child block " + std::to_string(ptr) + " reached twice");
        continue;
      }
      seen[ptr] = 1;
      // Kept to see whether the child delivered any entry at all.
      const uint8_t* before = last;
      Visit(ptr, d + 1);
      // After an early stop the child was not read to its end, so its largest key is unknown and
      // the separator cannot be judged.
      if (stopped) return;
      // The pointer test comes first because last is still null if nothing has been visited yet.
      if (last == before || std::memcmp(last, e, static_cast<size_t>(keyLength)) != 0)
        Fault(where() + ": separator key of child block " + std::to_string(ptr) +
              " is not the largest key below it");
    }
  }
};

}  // namespace

// Returns false only when the size, key length or level count makes a walk impossible, with the
// reason in why. Faults inside the tree still give true, so callers must look at faults as well. A
// visit that returns false ends the walk early, and blocks not reached are not checked.
bool WalkIndex(const uint8_t* data, size_t size, int keyLength,
               const std::function<bool(const uint8_t* key, uint32_t record)>& visit,
               IndexTrailer* trailer, std::vector<std::string>* problems, size_t maxProblems,
               uint32_t* faults, std::string* why) {
  *trailer = IndexTrailer();
  if (faults) *faults = 0;
  if (size < static_cast<size_t>(kIndexBlockSize) || size % kIndexBlockSize) {
    if (why) *why = "size " + std::to_string(size) + " is not a whole number of 1024-byte blocks";
    return false;
  }
  const uint8_t* t = data + kTrailer;
  trailer->blocks = Get32(t + dfapi::ixf::kTrailerBlocks);
  trailer->keyLength = Get16(t + dfapi::ixf::kTrailerKeyLength);
  trailer->levels = Get16(t + dfapi::ixf::kTrailerLevels);
  // Taken from the file size and not from the trailer, so the bounds tests hold even when the
  // trailer is wrong.
  const uint32_t blocks = static_cast<uint32_t>(size / kIndexBlockSize);
  if (trailer->keyLength != keyLength) {
    if (why)
      *why = "key length " + std::to_string(trailer->keyLength) + " in the file, " +
             std::to_string(keyLength) + " in the table definition";
    return false;
  }
  if (trailer->levels < 1 || trailer->levels > kMaxIndexLevels) {
    if (why) *why = "impossible level count " + std::to_string(trailer->levels);
    return false;
  }
  Walker w{data,
           blocks,
           keyLength,
           keyLength + kPointerSize,
           trailer->levels,
           visit,
           problems,
           maxProblems,
           0,
           {},
           nullptr,
           false};
  const uint32_t blocks2 = Get32(t + dfapi::ixf::kTrailerBlocks2);
  // Counted as a fault but no reason to stop, because the walk does not depend on the trailer's
  // block count.
  if (trailer->blocks != blocks || blocks2 != blocks)
    w.Fault("trailer gives " + std::to_string(trailer->blocks) + " and " + std::to_string(blocks2) +
            " blocks, the file has " + std::to_string(blocks));
  w.seen.assign(blocks, 0);
  w.seen[0] = 1;
  w.Visit(0, 0);
  if (faults) *faults = w.faults;
  return true;
}

MessageId RecordOrder(const std::string& dir, const std::string& root, int index,
                      std::vector<uint32_t>* order, std::string* detail) {
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  order->clear();
  if (index == 0) {
    for (uint32_t r = 1; r <= map.info.highest; ++r)
      if (map.live[r]) order->push_back(r);
    return 0;
  }
  const IndexDefinition* ix = nullptr;
  for (const auto& i : map.info.def.indexes)
    if (i.number == index) ix = &i;
  if (!ix) {
    if (detail) *detail = root + " has no index " + std::to_string(index);
    return DFERR_INVALID_INDEXNUMBER;
  }
  const std::string path = FindFileNoCase(dir, root + ".k" + std::to_string(index));
  MappedFile f;
  std::string reason = "no index file " + root + ".k" + std::to_string(index);
  if (path.empty() || !f.Open(path, dfapi::kMaxIndexFileSize, &reason)) {
    if (detail) *detail = reason;
    return DFERR_CANT_OPEN_INDEX_FILE;
  }
  IndexTrailer t;
  std::vector<std::string> problems;
  uint32_t faults = 0;
  std::string why;
  const uint32_t hi = map.info.highest;
  bool walked = WalkIndex(
      f.data(), f.size(), KeyLength(map.info.def, *ix),
      [&](const uint8_t*, uint32_t r) {
        if (r >= 1 && r <= hi && map.live[r]) order->push_back(r);
        return true;
      },
      &t, &problems, 1, &faults, &why);
  if (!walked || faults) {
    if (detail) *detail = path + " is damaged: " + (walked ? problems.front() : why);
    return DFERR_INDEX_FILE_DAMAGED;
  }
  return 0;
}

}  // namespace dfapi::writer
