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
#include <cstring>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

constexpr int kFillPercent = 80;

// Entries a block holds, and how many a rebuild puts in it.
int Capacity(bool root, int entrySize) { return (root ? kRootRoom : kBlockRoom) / entrySize; }
int Fill(int capacity) { return std::max(1, capacity * kFillPercent / 100); }

uint32_t CeilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

// Levels a tree of n entries needs at the least.
int LevelsNeeded(uint64_t n, int entrySize) {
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
  uint32_t entries = 0;
  int leafFill = 1, innerFill = 1;
  std::vector<uint32_t> count, first;  // per depth: nodes, block number of node 0

  void Plan(uint32_t n, int entrySize, int wantLevels) {
    entries = n;
    levels = std::max(wantLevels, LevelsNeeded(n, entrySize));
    leafFill = Fill(Capacity(false, entrySize));
    innerFill = Fill(Capacity(false, entrySize));
    count.assign(static_cast<size_t>(levels), 1);
    first.assign(static_cast<size_t>(levels), 0);
    if (levels > 1 && n > 0) {
      count[levels - 1] = CeilDiv(n, leafFill);
      for (int d = levels - 2; d >= 1; --d) count[d] = CeilDiv(count[d + 1], innerFill);
    }
    if (n == 0) count.assign(1, 1);  // an empty tree is its root alone, L kept
    first.resize(count.size());
    uint32_t b = 0;
    for (size_t d = 0; d < count.size(); ++d) {
      first[d] = b;
      b += count[d];
    }
  }
  uint32_t blocks() const { return first.back() + count.back(); }
  // Children (or entries, at the leaf depth) of node j at depth d.
  void Span(int d, uint32_t j, uint32_t* begin, uint32_t* end) const {
    if (d == levels - 1) {
      const uint64_t per = levels == 1 ? entries : static_cast<uint64_t>(leafFill);
      *begin = static_cast<uint32_t>(j * per);
      *end = static_cast<uint32_t>(std::min<uint64_t>(entries, (j + 1) * per));
    } else {
      const uint64_t per = d == 0 ? count[1] : static_cast<uint64_t>(innerFill);
      *begin = static_cast<uint32_t>(j * per);
      *end = static_cast<uint32_t>(std::min<uint64_t>(count[d + 1], (j + 1) * per));
    }
  }
  // Position in sorted order of the largest entry below node j at depth d.
  uint32_t LastEntry(int d, uint32_t j) const {
    uint32_t b = 0, e = 0;
    for (;;) {
      Span(d, j, &b, &e);
      if (d == levels - 1) return e - 1;
      j = e - 1;
      ++d;
    }
  }
};

struct Pending {
  int number = 0;
  std::string path, temp;
};

void RemoveTemps(const std::vector<Pending>& done) {
  for (const auto& p : done) unlink(p.temp.c_str());
}

// Writes one index file from the sorted entries (order[i] = entry number).
MessageId WriteTree(const std::string& temp, const uint8_t* entries, const uint32_t* order,
                    uint32_t n, int keyLength, int levels, std::string* detail) {
  const int entrySize = keyLength + kPointerSize;
  Shape shape;
  shape.Plan(n, entrySize, levels);
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (detail) *detail = "cannot create " + temp + ": " + ErrnoText();
    return DFERR_INDEX_WRITE_ERROR;
  }
  uint8_t block[kIndexBlockSize];
  bool ok = true;
  for (int d = 0; d < static_cast<int>(shape.count.size()) && ok; ++d) {
    for (uint32_t j = 0; j < shape.count[d] && ok; ++j) {
      std::memset(block, 0, sizeof block);
      uint32_t b = 0, e = 0;
      if (n) shape.Span(d, j, &b, &e);
      const bool root = d == 0 && j == 0;
      uint8_t* p = block + kBlockHeader;
      for (uint32_t i = b; i < e; ++i, p += entrySize) {
        if (d == shape.levels - 1) {
          const uint8_t* src = entries + static_cast<size_t>(order[i]) * entrySize;
          std::memcpy(p, src, static_cast<size_t>(entrySize));
        } else {
          const uint32_t last = order[shape.LastEntry(d + 1, i)];
          std::memcpy(p, entries + static_cast<size_t>(last) * entrySize,
                      static_cast<size_t>(keyLength));
          Put24(p + keyLength, shape.first[d + 1] + i);
        }
      }
      const uint32_t used = (e - b) * static_cast<uint32_t>(entrySize);
      Put16(block, (root ? kRootRoom : kBlockRoom) - used);
      block[2] = static_cast<uint8_t>(e - b);
      if (root) {
        uint8_t* t = block + kTrailer;
        Put32(t + dfapi::ixf::kTrailerBlocks, shape.blocks());
        Put32(t + dfapi::ixf::kTrailerBlocks2, shape.blocks());
        Put16(t + dfapi::ixf::kTrailerKeyLength, static_cast<uint32_t>(keyLength));
        Put16(t + dfapi::ixf::kTrailerLevels, static_cast<uint32_t>(shape.levels));
      }
      ok = WriteAll(fd, block, sizeof block,
                    static_cast<uint64_t>(shape.first[d] + j) * kIndexBlockSize);
    }
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    if (detail) *detail = "cannot write " + temp + ": " + ErrnoText();
    unlink(temp.c_str());
    return DFERR_INDEX_WRITE_ERROR;
  }
  return 0;
}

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

bool KeyBuildable(const TableDefinition& def, const IndexDefinition& index, std::string* why) {
  for (const auto& s : index.segments) {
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

void BuildKey(const TableDefinition& def, const IndexDefinition& index, const Collation& collation,
              const uint8_t* record, uint32_t recnum, uint8_t* key) {
  for (const auto& s : index.segments) {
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
  std::vector<uint32_t> records;
  records.reserve(map.liveCount);
  for (uint32_t r = 1; r <= map.info.highest; ++r)
    if (map.live[r]) records.push_back(r);
  const uint32_t n = static_cast<uint32_t>(records.size());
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

  std::vector<uint8_t> entries;
  std::vector<uint32_t> order;
  for (const IndexDefinition* ix : todo) {
    const int k = KeyLength(def, *ix);
    const int entrySize = k + kPointerSize;
    const std::string label = "index " + std::to_string(ix->number);
    entries.resize(static_cast<size_t>(n) * entrySize);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* e = entries.data() + static_cast<size_t>(i) * entrySize;
      BuildKey(def, *ix, collation, map.Record(records[i]), records[i], e);
      Put24(e + k, records[i]);
      if ((i & 0xFFFF) == 0 && cancelled(label, i)) return fail(DFERR_OPERATION_ABORTED);
    }
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    const uint8_t* base = entries.data();
    std::sort(order.begin(), order.end(), [base, k, entrySize](uint32_t a, uint32_t b) {
      int c = std::memcmp(base + static_cast<size_t>(a) * entrySize,
                          base + static_cast<size_t>(b) * entrySize, static_cast<size_t>(k));
      return c < 0 || (c == 0 && a < b);
    });
    for (uint32_t i = 1; i < n; ++i) {
      const uint8_t* a = base + static_cast<size_t>(order[i - 1]) * entrySize;
      const uint8_t* b = base + static_cast<size_t>(order[i]) * entrySize;
      if (std::memcmp(a, b, static_cast<size_t>(k)) == 0) {
        if (detail)
          *detail = label + ": records " + std::to_string(Get24(a + k)) + " and " +
                    std::to_string(Get24(b + k)) +
                    " have the same key (every index must be unique)";
        return fail(DFERR_DUPLICATE_REC);
      }
    }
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
    if (MessageId rc = WriteTree(p.temp, base, order.data(), n, k, levels, detail)) return fail(rc);
    done->push_back(std::move(p));
  }
  return 0;
}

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
  dfapi::PutIndexRow(ix ? HeaderIndex(*ix) : dfapi::IndexDef(), row);
  int fd = open(map.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  bool ok = fd >= 0 && WriteAll(fd, row, sizeof row, kIndexTable + kIndexRow * (number - 1u));
  for (size_t i = 0; ok && i < def.fields.size(); ++i) {
    // The high nibble of a field entry's byte 2 is the field's main index.
    const uint32_t at = kFieldTable + kFieldEntry * static_cast<uint32_t>(i) + 2;
    const uint8_t old = map.file.data()[at];
    const uint8_t b = static_cast<uint8_t>(def.fields[i].mainIndex << 4 | (old & 0x0F));
    if (b != old) ok = WriteAll(fd, &b, 1, at);
  }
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
  for (auto& f : def->fields) f.mainIndex = 0;
  for (const auto& ix : def->indexes) {
    const int f = ix.segments.empty() ? 0 : ix.segments[0].field;
    if (f && !def->fields[f - 1].mainIndex) def->fields[f - 1].mainIndex = ix.number;
  }
}

}  // namespace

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

MessageId DefineIndex(const std::string& dir, const std::string& root, const IndexDefinition& index,
                      const Collation& collation, const Progress& progress, std::string* detail) {
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  if (MessageId rc = RefuseIntegrityChecked(map, detail)) return rc;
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
  if (!stale.empty()) unlink(stale.c_str());
  std::vector<Pending> done;
  if (MessageId rc =
          BuildTemps(dir, root, map, def, {&index}, collation, progress, true, &done, detail))
    return rc;
  if (MessageId rc = WriteIndexRow(map, def, index.number, &index, detail)) {
    RemoveTemps(done);
    return rc;
  }
  return RenameTemps(done, detail);
}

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

struct Walker {
  const uint8_t* data;
  uint32_t blocks;
  int keyLength, entrySize, levels;
  const std::function<bool(const uint8_t*, uint32_t)>& visit;
  std::vector<std::string>* problems;
  size_t maxProblems;
  uint32_t faults = 0;
  std::vector<uint8_t> seen;
  const uint8_t* last = nullptr;  // largest key visited so far
  bool stopped = false;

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
    if (count * entrySize > room) {
      Fault(where() + ": " + std::to_string(count) + " entries do not fit a block");
      return;
    }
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
        if (last && std::memcmp(last, e, static_cast<size_t>(keyLength)) >= 0)
          Fault(where() + ": key of record " + std::to_string(ptr) + " out of order");
        last = e;
        if (!visit(e, ptr)) stopped = true;
        continue;
      }
      if (ptr == 0 || ptr >= blocks) {
        Fault(where() + ": child block " + std::to_string(ptr) + " outside the file");
        continue;
      }
      if (seen[ptr]) {
        Fault(where() + ": child block " + std::to_string(ptr) + " reached twice");
        continue;
      }
      seen[ptr] = 1;
      const uint8_t* before = last;
      Visit(ptr, d + 1);
      if (stopped) return;
      if (last == before || std::memcmp(last, e, static_cast<size_t>(keyLength)) != 0)
        Fault(where() + ": separator key of child block " + std::to_string(ptr) +
              " is not the largest key below it");
    }
  }
};

}  // namespace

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
