// Session state, file opening, record reading, finds and field access.
#include "dfapi/engine.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dfapi/tree.h"
#include "dfapi/write.h"
#include "resources/messages.h"

namespace dfapi {
namespace {
// File numbers run from 1 to g_limit - 1, so 4096 allows 1 to 4095. Initialize sizes in.files from
// this value and LoadFileList sizes in.listIndex from it, while OpenFileByName checks numbers
// against the current limit before it indexes in.files. A new limit therefore has to be set before
// Initialize runs.
int g_limit = 4096;

// .DAT pages: small enough that a record found through an index costs one
// short read, numerous enough to hold a table of up to 64 MB whole, so that
// reading in index order reads each page once.
constexpr uint32_t kDatPage = 512;
constexpr uint32_t kDatSlots = 131072;
constexpr int kSampleEntries = 48;  // leaf entries checked from each end on open

// Sizes are compared first, so a prefix is no match: "cust" against "customer" fails before any
// character is looked at.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Record r is bit r & 7 of byte r >> 3, so record 10 is bit 2 of byte 1. A number beyond the map
// reads as not set.
inline bool Bit(const std::vector<uint8_t>& bits, uint32_t r) {
  return (r >> 3) < bits.size() && (bits[r >> 3] >> (r & 7)) & 1;
}

}  // namespace

// A path that is empty or cannot be looked up gives four zeros, so a file that stays absent keeps
// the same stamp and one that appears later changes it.
void FileStamp(const std::string& path, uint64_t stamp[4]) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) {
    std::memset(stamp, 0, 4 * sizeof stamp[0]);
    return;
  }
  stamp[0] = uint64_t(st.st_ino);
  stamp[1] = uint64_t(st.st_size);
  stamp[2] = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
  stamp[3] = uint64_t(st.st_ctim.tv_sec) * 1000000000u + uint64_t(st.st_ctim.tv_nsec);
}

void SetFileLimit(int limit) { g_limit = limit; }
int FileLimit() { return g_limit; }

Instance& TheInstance() {
  static Instance instance;
  return instance;
}

// Queues one error in a ring of 64 entries that begins at errorFirst. When 64 are waiting the call
// does nothing, so the first causes survive a flood of later errors.
void PushError(Instance& in, int number, const std::string& detail) {
  if (in.errorCount == 64) {  // keep the oldest; the newest is dropped
    return;
  }
  // The slot after the newest entry, wrapped round the ring: with errorFirst 60 and errorCount 5
  // it is 65 % 64 = 1.
  ErrorEntry& e = in.errors[(in.errorFirst + in.errorCount) % 64];
  ++in.errorCount;
  e.number = number;
  const char* line = resources::CatalogueLine(resources::MessageId(number));
  std::string text;
  if (line != nullptr) {
    const char* t = std::strrchr(line, ']');
    // The message proper starts after the last ']' of the catalogue line. A line without one loses
    // its first 12 characters, or is kept whole when it is no longer than that.
    text = t ? t + 1 : line + (std::strlen(line) > 12 ? 12 : 0);
    while (!text.empty() && text[0] == ' ') text.erase(0, 1);
  } else {
    text = "DataFlex error " + std::to_string(number);
  }
  if (!detail.empty()) text += ": " + detail;
  // snprintf cuts the text to the entry's fixed array and still terminates it, so a long path in
  // the detail cannot overrun the entry.
  std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
}

// Splits dfpath at semicolons into directories, in search order. Pieces lose outer spaces,
// backslashes and trailing slashes, and empty pieces are dropped: "C:\data\; ;/srv/" gives
// "C:/data" and "/srv". The result has at least one directory, "." when nothing else is left, so
// callers can loop over it without a special case.
std::vector<std::string> DataPath(const Instance& in) {
  std::vector<std::string> dirs;
  size_t pos = 0;
  const std::string p = in.dfpath;
  while (pos <= p.size()) {
    size_t end = p.find(';', pos);
    if (end == std::string::npos) end = p.size();
    std::string d = p.substr(pos, end - pos);
    while (!d.empty() && (d.back() == ' ')) d.pop_back();
    while (!d.empty() && d.front() == ' ') d.erase(0, 1);
    // Backslashes are turned first, so that the loop below also strips a trailing one. That loop
    // stops at one character, which keeps the root directory "/" intact.
    d = Slashes(d);
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    if (!d.empty()) dirs.push_back(d);
    pos = end + 1;
  }
  if (dirs.empty()) dirs.push_back(".");
  return dirs;
}

// Clearing files destroys the OpenFile objects, whose destructor closes their descriptors and with
// them gives up their locks. The vector is left with no slots, so GetOpen answers null for any
// number until Initialize sizes it again. The cache limit is not touched here; Initialize sets it.
void ResetInstance(Instance& in) {
  in.files.clear();
  in.openNumbers.clear();
  in.list.clear();
  in.listIndex.clear();
  in.listLoaded = false;
  in.listError = 0;
  in.dfpath.clear();
  in.filelistName = "filelist.cfg";
  in.dateFormat = 0;
  in.date4 = 1;
  in.decimalSep = '.';
  in.thousandsSep = ',';
  in.collateDir.clear();
  StandardCollation(&in.collation);
  in.errorFirst = 0;
  in.errorCount = 0;
  in.txnDepth = 0;
  in.txnFiles.clear();
  in.syncOnCommit = false;
  in.lockTimeoutMs = 10000;
  in.initialized = false;
}

// A missing collate file is only reported, and the standard order set by ResetInstance stays in
// use. A file that exists but cannot be read or parsed makes the call fail and leaves initialized
// false, because keys built in the wrong order would disagree with the indexes.
unsigned int Initialize(Instance& in, const char* collateDir) {
  ResetInstance(in);
  in.cacheBudget.limit = uint64_t(kDefaultCacheMiB) << 20;
  if (const char* mb = std::getenv("DFAPI_CACHE_MB")) {
    char* end = nullptr;
    const long v = std::strtol(mb, &end, 10);
    // The setting counts only if the whole string is a number in range. "64" gives 64 << 20 =
    // 67108864 bytes; "64MB" stops at the 'M' and leaves the default.
    if (end != mb && *end == 0 && v >= 1 && v <= kMaxCacheMiB)
      in.cacheBudget.limit = uint64_t(v) << 20;
  }
  in.files.resize(size_t(FileLimit()));
  std::string dir = collateDir ? Slashes(collateDir) : std::string();
  in.collateDir = collateDir ? collateDir : "";
  std::string path;
  if (!dir.empty()) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    path = FindFileNoCase(dir, "collate.cfg");
    if (path.empty()) path = FindFileNoCase(dir, "df_collate.cfg");
  }
  if (path.empty()) {
    PushError(in, resources::DFERR_BAD_PARAMETER,
              "no collate.cfg in \"" + dir + "\"; the standard collating order is used");
  } else {
    std::string text, detail;
    if (!ReadRegularFile(path, kMaxCollateSize, &text, &detail)) {
      PushError(in, resources::DFERR_CANTOPENCOLLATE, detail);
      return DF_FAIL16;
    }
    // Parsed into a local first, so a file that fails halfway leaves the instance's collation as
    // it was.
    Collation c;
    if (ErrorCode e = ParseCollation(text, &c, &detail)) {
      PushError(in, e, path + ", " + detail);
      return DF_FAIL16;
    }
    in.collation = c;
  }
  in.initialized = true;
  return 0;
}

// Reads the list once and remembers the outcome, a failure included: listLoaded is set before the
// work, so a missing list is not searched for again on each lookup. RefreshFileList and
// ReleaseHandles clear the flag to force another reading. The first directory holding a list
// decides; if that list cannot be read, later directories are not tried.
ErrorCode LoadFileList(Instance& in) {
  if (in.listLoaded) return in.listError;
  in.listLoaded = true;
  in.list.clear();
  in.listIndex.assign(size_t(FileLimit()), -1);
  // The error is assumed from the start and cleared only after a list has been taken over, so both
  // the unreadable file and the search that finds nothing leave it in place.
  in.listError = resources::DFERR_CANT_OPEN_FILE_LIST;
  for (const std::string& dir : DataPath(in)) {
    const std::string path = FindFileNoCase(dir, in.filelistName);
    if (path.empty()) continue;
    // Its stamp before it is read: a change while it is read is seen as one
    // since.
    struct stat st;
    const bool stamped = stat(path.c_str(), &st) == 0;
    std::string data, why;
    if (!ReadRegularFile(path, kMaxFileListSize, &data, &why)) {
      PushError(in, resources::DFERR_CANT_OPEN_FILE_LIST, why);
      break;
    }
    std::vector<FileListEntry> entries;
    std::vector<std::string> notices;
    ParseFileList(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &entries, &notices);
    for (const std::string& n : notices)
      PushError(in, resources::DFERR_BAD_PARAMETER, path + ": " + n);
    for (auto& e : entries) {
      // listIndex has exactly FileLimit() places, so an entry numbered at or above the limit is
      // left out rather than stored past its end.
      if (e.number >= FileLimit()) continue;
      // The list's size before the push is the position the entry is about to take. Should a
      // number occur twice, listIndex ends up pointing at the later entry.
      in.listIndex[size_t(e.number)] = int(in.list.size());
      in.list.push_back(std::move(e));
    }
    in.listDir = dir;
    in.listPath = path;
    // If the stat above failed the stamp stays zero, which matches no existing file, and the next
    // RefreshFileList asks for another reading.
    std::memset(in.listStamp, 0, sizeof in.listStamp);
    if (stamped) {
      in.listStamp[0] = uint64_t(st.st_dev);
      in.listStamp[1] = uint64_t(st.st_ino);
      in.listStamp[2] = uint64_t(st.st_size);
      in.listStamp[3] = uint64_t(st.st_ctim.tv_sec) * 1000000000u + uint64_t(st.st_ctim.tv_nsec);
      // File times advance by clock ticks: another change within the same
      // tick, of the same size, would leave the stamp as it is. A list
      // changed less than a second ago is read again at the next look.
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      const uint64_t ns = uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
      // A list changed at 10.2 s and read at 10.9 s is recent, since 10.9 < 11.2; read at 11.3 s
      // it is not.
      in.listRecent = ns < in.listStamp[3] + 1000000000u;
    }
    in.listError = 0;
    break;
  }
  return in.listError;
}

// Only decides whether the loaded list is stale; the reading itself waits for the next
// LoadFileList. Pointers obtained from ListEntry stop being valid at that reading, because it
// clears in.list.
void RefreshFileList(Instance& in) {
  if (!in.listLoaded) return;
  if (in.listPath.empty()) {
    in.listLoaded = false;  // none was found: perhaps there is one now
    return;
  }
  struct stat st;
  // Zero stands for a failed stat. The condition below tests it first, and the || then keeps the
  // unfilled fields of st from being looked at.
  const uint64_t ctime =
      stat(in.listPath.c_str(), &st) != 0
          ? 0
          : uint64_t(st.st_ctim.tv_sec) * 1000000000u + uint64_t(st.st_ctim.tv_nsec);
  if (ctime == 0 || in.listRecent || in.listStamp[0] != uint64_t(st.st_dev) ||
      in.listStamp[1] != uint64_t(st.st_ino) || in.listStamp[2] != uint64_t(st.st_size) ||
      in.listStamp[3] != ctime)
    in.listLoaded = false;
}

// Loads the list on demand. Null covers a list that cannot be loaded, a number out of range and a
// number without an entry. The pointer leads into in.list and holds only until the list is read
// again.
const FileListEntry* ListEntry(Instance& in, int number) {
  if (LoadFileList(in) != 0 || number <= 0 || number >= FileLimit()) return nullptr;
  const int i = in.listIndex[size_t(number)];
  return i < 0 ? nullptr : &in.list[size_t(i)];
}

// The bound is the actual size of in.files, not FileLimit(), so the lookup also works before
// Initialize, when there are no slots. Null means out of range or not open.
OpenFile* GetOpen(Instance& in, int number) {
  if (number <= 0 || size_t(number) >= in.files.size()) return nullptr;
  return in.files[size_t(number)].get();
}

// Puts the buffer back to the empty record. The cleared flag makes a find other than DF_FIND_EQ
// start from an end of the order instead of from a key, and pathIndex -1 stops the next find from
// stepping on from an old position.
void ClearBuffer(OpenFile& f) {
  f.pathIndex = -1;
  f.record = f.empty;
  f.recnum = 0;
  f.cleared = true;
  f.field0Last = false;
}

namespace {

// Prepares the image ClearBuffer copies: blanks for ASCII, zeros for text and binary, with numbers
// and dates treated specially. Overlap fields reach the default case and write nothing, so the
// bytes they cover keep what other fields put there.
void BuildEmpty(OpenFile& f) {
  f.empty.assign(f.def.recordLength, 0);
  for (const FieldDef& fd : f.def.fields) {
    uint8_t* p = f.empty.data() + fd.offset;
    switch (fd.type) {
      case kAscii:
        std::memset(p, ' ', fd.length);
        break;
      case kNumeric:
      case kDate:
        std::memset(p, 0, fd.length);
        // An empty number is not all zero bytes. ReadSlot takes an all-zero record for an unused
        // one, so this byte also keeps an empty record with a numeric or date field apart from a
        // free slot.
        p[0] = 0x10;
        break;
      case kText:
      case kBinary:
        std::memset(p, 0, fd.length);
        break;
      default:
        break;
    }
  }
}

// Slots present in a file of `size` bytes (highest usable record number).
uint32_t SlotsInFile(const TableDef& def, uint64_t size) {
  // Not even one whole record after the header means no slots, and returning here keeps the
  // subtraction below from wrapping.
  if (size < uint64_t(def.headerSize) + def.recordLength) return 0;
  const uint64_t bytes = size - def.headerSize;
  uint64_t total;
  if (def.recordsPerBlock > 1) {
    // Records do not cross blocks, so whole blocks and the remainder are counted apart. With 5
    // records of 100 bytes to a block, two full blocks and 250 bytes more give 2 * 5 + 2 = 12
    // slots. The cap on rem keeps padding at the end of a block from counting as a record.
    const uint64_t rem = bytes % kRecordBlock / def.recordLength;
    total = bytes / kRecordBlock * def.recordsPerBlock +
            (rem < def.recordsPerBlock ? rem : def.recordsPerBlock);
  } else {
    total = bytes / def.recordLength;
  }
  if (total == 0) return 0;
  // Slot 0 holds no record, so 12 slots make 11 the highest record number. The comparison is made
  // in 64 bits before narrowing, and the result is held to the 24 bits of a record number.
  return total - 1 > 0xFFFFFFu ? 0xFFFFFFu : uint32_t(total - 1);
}

// Re-reads the counters and the deleted-record chain.
bool LoadCounters(Instance& in, OpenFile& f, bool notify) {
  // The order matters: WriteHeldBack first, then the file's size, then an emptied cache, so that
  // the counters come from the file as it now stands and not from pages read earlier.
  WriteHeldBack(f);
  struct stat st;
  if (fstat(f.fd, &st) != 0) return false;
  uint8_t h[16];
  f.cache.Invalidate();
  if (!f.cache.Read(f.fd, 0, sizeof h, h)) return false;
  // The counters are stored low byte first: 2C 01 00 00 is 300.
  f.def.highest = uint32_t(h[0] | (h[1] << 8) | (h[2] << 16) | (uint32_t(h[3]) << 24));
  f.def.deletedHead = uint32_t(h[4] | (h[5] << 8) | (h[6] << 16) | (uint32_t(h[7]) << 24));
  f.def.liveCount = uint32_t(h[8] | (h[9] << 8) | (h[10] << 16) | (uint32_t(h[11]) << 24));
  const uint32_t fit = SlotsInFile(f.def, uint64_t(st.st_size));
  // f.slots is the bound that record access is checked against. It is the smaller of the header's
  // count and what the file has room for, so a truncated file is not read past its end.
  f.slots = f.def.highest < fit ? f.def.highest : fit;
  if (notify && f.slots < f.def.highest)
    PushError(in, resources::DFERR_BAD_PARAMETER,
              f.datPath + " ends after record " + std::to_string(f.slots) + " of " +
                  std::to_string(f.def.highest));
  // One bit for each number from 0 to slots. The extra byte is needed for the top number: 8 slots
  // take 8 / 8 + 1 = 2 bytes, and record 8 is bit 0 of the second.
  f.deleted.assign(size_t(f.slots) / 8 + 1, 0);
  uint32_t r = f.def.deletedHead;
  // Each deleted record holds the number of the next one in its first four bytes. A head of 7,
  // with 7 linking to 3 and 3 to 0, marks 7 and 3. The walk ends at 0, at a number beyond the
  // slots, at a record already marked or at a failed read, so a bad chain costs some marks but
  // cannot run on for ever.
  for (uint32_t steps = 0; r != 0 && r <= f.slots && steps <= f.slots; ++steps) {
    if (Bit(f.deleted, r)) break;  // a loop in the chain
    f.deleted[r >> 3] |= uint8_t(1u << (r & 7));
    uint8_t link[4];
    if (!f.cache.Read(f.fd, RecordOffset(f.def, r), 4, link)) break;
    r = uint32_t(link[0] | (link[1] << 8) | (link[2] << 16) | (uint32_t(link[3]) << 24));
  }
  return true;
}

// Checks a sample of leaf entries from both ends of an index against the
// records they point at.
bool SampleIndex(Instance& in, OpenFile& f, int k, std::string* why) {
  // Walks up from the first entry, then down from the last. It overwrites f.key, f.best and
  // f.scratch, so the record length and the counters must be loaded and the scratch buffer
  // allocated before it is called.
  IndexFile& ix = f.index[k];
  const int K = ix.keyLength;
  uint8_t prev[kMaxKeyLength];
  for (int pass = 0; pass < 2; ++pass) {
    TreeResult r = pass == 0 ? TreeFirst(ix) : TreeLast(ix);
    if (r == kTreeNone) {
      // An empty index is right only for an empty table. With live records it would make finds
      // report nothing, so it is rejected.
      if (f.def.liveCount > 0 && f.slots > 0) {
        *why = "the index is empty but the table has records";
        return false;
      }
      return true;
    }
    for (int n = 0; n < kSampleEntries && r == kTreeFound; ++n) {
      uint32_t recnum = 0;
      if (TreeEntry(ix, f.key, &recnum) != kTreeFound) break;
      if (n > 0) {
        const int c = std::memcmp(prev, f.key, K);
        // Keys must strictly rise on the way up and strictly fall on the way down, so two equal
        // neighbours also count as damage.
        if (pass == 0 ? c >= 0 : c <= 0) {
          *why = "entries out of order";
          return false;
        }
      }
      std::memcpy(prev, f.key, K);
      bool live = false;
      // A record number of 0 or beyond the slots comes back from ReadSlot as not live, so a wild
      // pointer is caught by the same test as one to a deleted record.
      if (!ReadSlot(f, recnum, f.scratch.data(), &live) || !live) {
        *why = "entry points at record " + std::to_string(recnum) + ", which is not in use";
        return false;
      }
      // Rebuilding the key from the record shows whether index and records agree, which reading
      // the index alone cannot. An index built under another collating order fails here.
      BuildKey(f.def, k, in.collation, f.scratch.data(), recnum, f.best);
      if (std::memcmp(f.best, f.key, K) != 0) {
        *why =
            "the key of record " + std::to_string(recnum) + " differs (another collating order?)";
        return false;
      }
      r = pass == 0 ? TreeNext(ix) : TreePrev(ix);
    }
    if (r == kTreeDamaged) {
      *why = "damaged block";
      return false;
    }
  }
  return true;
}

// The table stays open and the caller carries on: Find sees the flag and goes to FindBySorted. The
// flag lasts until the IndexFile is replaced, which ReloadFile and ReloadDefinition do.
void MarkUnusable(Instance& in, OpenFile& f, int k, const std::string& why) {
  f.index[k].unusable = true;
  PushError(in, resources::DFERR_BAD_PARAMETER,
            "index " + std::to_string(k) + " of " + f.basePath + " is not used (" + why +
                "); finds on it use the records' own keys");
}

// The steps build on each other: the header fills f.def, the tag file adds to it, the counters
// need the record layout, and the index check needs records that can be read. Failures up to the
// counters end the load; a bad index is only marked unusable. On an error the descriptor stays in
// f, where the destructor or the next reload closes it.
int LoadTableFiles(Instance& in, OpenFile& f) {
  std::string why;
  f.fd = OpenRegularFile(f.datPath, O_RDONLY, kMaxDatFileSize, &why);
  if (f.fd < 0) return Fail(in, resources::DFERR_CANT_OPEN_DATA_FILE, why);
  uint8_t header[kHeaderSize];
  ssize_t got = 0;
  // pread may return less than asked or be interrupted by a signal, so the loop continues from
  // got. At the end of a short file it stops, and ParseHeader is told how many bytes there really
  // are.
  while (got < ssize_t(kHeaderSize)) {
    const ssize_t n = pread(f.fd, header + got, kHeaderSize - got, got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  std::string detail;
  if (ErrorCode e = ParseHeader(header, size_t(got), &f.def, &detail))
    return Fail(in, e, f.datPath + ": " + detail);
  const std::string tag = FindFileNoCase(f.dir, f.root + ".tag");
  f.tagPath = tag;
  // Stamped before the contents are read, so a change made during the reading shows up later as a
  // difference. Without a tag file the stamp is zero and the load goes on.
  FileStamp(tag, f.tagStamp);
  if (!tag.empty()) {
    std::string text;
    if (!ReadRegularFile(tag, kMaxTagSize, &text, &why))
      return Fail(in, resources::DFERR_TAG_FILE_ERROR, why);
    if (ErrorCode e = ParseTag(text, &f.def, &why)) return Fail(in, e, tag + ": " + why);
  }
  // The counter goes up with each reading in the instance, so a stamp kept from an earlier
  // definition no longer matches after a reload.
  f.definitionStamp = ++in.definitionReads;
  {
    struct stat st;
    // One page more than the whole pages in the file, to cover a partial last one: 10000 bytes
    // give 10000 / 512 + 1 = 20 pages. The cache gets no more than kDatSlots, and a failed fstat
    // leaves a single page.
    const uint64_t pages = fstat(f.fd, &st) == 0 ? uint64_t(st.st_size) / kDatPage + 1 : 1;
    f.cache.Init(kDatPage, uint32_t(pages < kDatSlots ? pages : kDatSlots), &in.cacheBudget);
  }
  if (!LoadCounters(in, f, true)) return Fail(in, resources::DFERR_READ_ERROR, f.datPath);
  f.record.assign(f.def.recordLength, 0);
  f.scratch.assign(f.def.recordLength, 0);
  BuildEmpty(f);
  // Must follow BuildEmpty, since it copies the empty image into the record buffer.
  ClearBuffer(f);
  for (int k = 1; k <= kMaxIndexes; ++k) {
    const IndexDef& d = f.def.indexes[k];
    if (d.segmentCount == 0) continue;
    IndexFile& ix = f.index[k];
    ix.path = FindFileNoCase(f.dir, f.root + ".k" + std::to_string(k));
    // The sample runs only if the index opened. Either function leaves its reason in why, which
    // goes into the notice.
    if (!OpenIndexFile(ix, d.keyLength, &why) || !SampleIndex(in, f, k, &why))
      MarkUnusable(in, f, k, why);
  }
  return 0;
}

// A process that died in the middle of a change is undone first, and no
// change runs while the definition and the indexes are read.
int LoadTable(Instance& in, OpenFile& f) {
  if (int e = PrepareTable(in, f)) return e;
  const int e = LoadTableFiles(in, f);
  // Called whether the load worked or not, to match the PrepareTable that succeeded above.
  TableLoaded(f);
  return e;
}

}  // namespace

// Reads the counters without the notice about a file that ends early, which is given only when the
// table is loaded.
bool ReloadCounters(Instance& in, OpenFile& f) { return LoadCounters(in, f, false); }

// Works out what f.slots would be for a file of this size and reloads only if that differs. With
// highest 100 and 100 slots, a file that has grown to hold 500 still gives 100, and nothing is
// read. It uses the highest number read last, so a change to the header alone goes unnoticed here.
bool CheckLength(Instance& in, OpenFile& f, uint64_t size) {
  const uint32_t fit = SlotsInFile(f.def, size);
  if ((f.def.highest < fit ? f.def.highest : fit) == f.slots) return true;
  return LoadCounters(in, f, false);
}

// Starts the table afresh, with a cleared buffer and no edit in progress. openFd is left alone, so
// the lock that marks the table as in use is held throughout.
int ReloadFile(Instance& in, OpenFile& f) {
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  for (IndexFile& ix : f.index) {
    if (ix.fd >= 0) close(ix.fd);
    // Replacing the whole object also drops the unusable flag and the sorted keys, which gives a
    // rejected index a new check. Its descriptor must be closed first, since the assignment
    // overwrites the only copy of the number.
    ix = IndexFile();
  }
  f.editing = false;
  return LoadTable(in, f);
}

// Reads the definition again but keeps the caller's buffer. It calls LoadTableFiles directly,
// without the PrepareTable and TableLoaded that LoadTable puts around it, and leaves the editing
// flag as it is.
int ReloadDefinition(Instance& in, OpenFile& f) {
  std::vector<uint8_t> record = f.record;
  const uint32_t recnum = f.recnum;
  const bool cleared = f.cleared, field0Last = f.field0Last;
  if (f.fd >= 0) close(f.fd);
  f.fd = -1;
  for (IndexFile& ix : f.index) {
    if (ix.fd >= 0) close(ix.fd);
    ix = IndexFile();
  }
  const int e = LoadTableFiles(in, f);
  // LoadTableFiles has cleared the buffer, so the saved one is put back, but only if the record
  // length is unchanged; otherwise its bytes would not fit. pathIndex is not restored, because the
  // index positions are gone, and the next find seeks by key.
  if (e == 0 && record.size() == f.record.size()) {
    f.record = std::move(record);
    f.recnum = recnum;
    f.cleared = cleared;
    f.field0Last = field0Last;
  }
  return e;
}

// The return value and live answer different questions: false means the read failed, while a slot
// that is out of range, deleted or all zero gives true with live false. For a number out of range
// dst is not touched, so callers must test live before using the bytes.
bool ReadSlot(OpenFile& f, uint32_t r, uint8_t* dst, bool* live) {
  *live = false;
  if (r == 0 || r > f.slots) return true;
  if (!f.cache.Read(f.fd, RecordOffset(f.def, r), f.def.recordLength, dst)) return false;
  if (Bit(f.deleted, r)) return true;
  for (uint32_t i = 0; i < f.def.recordLength; ++i)
    if (dst[i]) {
      *live = true;
      break;
    }
  return true;
}

// Closing openFd also releases the lock OpenFileByName took through it, after which this handle no
// longer stands in the way of dropping the table.
OpenFile::~OpenFile() {
  if (fd >= 0) close(fd);
  if (openFd >= 0) close(openFd);
  for (IndexFile& ix : index)
    if (ix.fd >= 0) close(ix.fd);
}

void CloseFile(Instance& in, int number) {
  OpenFile* f = GetOpen(in, number);
  // Closing would give up the transaction's lock, and the next opener would
  // take its journal for one a dead process left: the table stays open
  // until the transaction ends (a later open finds it under its number).
  if (f != nullptr && !HeldByTransaction(in, *f)) {
    in.files[size_t(number)].reset();
    std::vector<int>& open = in.openNumbers;
    open.erase(std::remove(open.begin(), open.end(), number), open.end());
  }
}

// Gives up descriptors and cached pages but keeps definitions, buffers and file numbers, so
// EnsureHandles can pick up again without the caller noticing. openFd stays open, and with it the
// lock that marks the table as in use.
void ReleaseHandles(Instance& in) {
  for (auto& p : in.files) {
    // A table whose writes are held back keeps what reads it (its file
    // is locked: no other process changes it meanwhile).
    if (!p || HoldsWrites(*p)) continue;
    if (p->fd >= 0) close(p->fd);
    p->fd = -1;
    // The index position refers to pages about to be released, so the next find must seek by key
    // instead of stepping.
    p->pathIndex = -1;
    p->cache.Release();
    for (IndexFile& ix : p->index) {
      if (ix.fd >= 0) close(ix.fd);
      ix.fd = -1;
      ix.cache.Release();
      // Records may change while the handles are closed, so the sorted list is built again when
      // next needed.
      ix.sortedReady = false;
    }
  }
  in.listLoaded = false;
}

// f.fd alone tells whether the handles are there, because ReleaseHandles closes the data file and
// its indexes together. The definition is not read again, only the counters and the deleted chain,
// and indexes already marked unusable are passed over.
bool EnsureHandles(Instance& in, OpenFile& f) {
  if (f.fd >= 0) return true;
  std::string why;
  f.fd = OpenRegularFile(f.datPath, O_RDONLY, kMaxDatFileSize, &why);
  if (f.fd < 0) {
    PushError(in, resources::DFERR_CANT_OPEN_DATA_FILE, why);
    return false;
  }
  if (!LoadCounters(in, f, false)) {
    PushError(in, resources::DFERR_READ_ERROR, f.datPath);
    return false;
  }
  for (int k = 1; k <= kMaxIndexes; ++k) {
    IndexFile& ix = f.index[k];
    if (ix.unusable || f.def.indexes[k].segmentCount == 0) continue;
    // Another process may be in the middle of a change: only a failure seen
    // under the lock that no change runs under is damage.
    const int keyLength = f.def.indexes[k].keyLength;
    if (!OpenIndexFile(ix, keyLength, &why) &&
        !ConfirmWithReadLock(in, f, [&] { return OpenIndexFile(ix, keyLength, &why); }))
      MarkUnusable(in, f, k, why);
  }
  return true;
}

// Turns a name into directories and a root, finds the .dat file, settles the number, then loads. A
// *number of 0 asks for one to be chosen; any other value is the number wanted. The new object
// enters in.files only after a complete load, but a different file open under the wanted number
// has been closed by then, even if the load fails.
int OpenFileByName(Instance& in, const char* name, int* number, bool readOnly) {
  if (name == nullptr || number == nullptr || name[0] == 0)
    return Fail(in, resources::DFERR_CANT_OPEN_DATA_FILE, "no file name");
  std::string n = Slashes(name);
  // The extension is added back in the search below, so "Customer.DAT" and "Customer" lead to the
  // same file. A bare ".dat" is left alone.
  if (n.size() > 4 && EqualNoCase(n.substr(n.size() - 4), ".dat")) n.resize(n.size() - 4);
  int listed = 0;
  std::string root = n;
  std::vector<std::string> dirs;
  const size_t slash = n.rfind('/');
  if (slash != std::string::npos) {
    // For "/cust" the part before the slash is empty, so the root directory has to be named
    // explicitly.
    dirs.push_back(slash == 0 ? "/" : n.substr(0, slash));
    root = n.substr(slash + 1);
  } else {
    if (LoadFileList(in) == 0) {
      // The whole list is searched by logical name before any root name is tried, so a logical
      // name further down wins over a root name further up.
      for (const FileListEntry& e : in.list)
        if (EqualNoCase(e.logical, n)) {
          listed = e.number;
          break;
        }
      if (listed == 0)
        for (const FileListEntry& e : in.list)
          if (EqualNoCase(e.root, n)) {
            listed = e.number;
            break;
          }
    }
    if (listed != 0) {
      root = Slashes(ListEntry(in, listed)->root);
      if (root.find(':') != std::string::npos)
        return Fail(in, resources::DFERR_CANT_OPEN_DATA_FILE,
                    root + " is not a DataFlex data file");
      if (root.size() > 4 && EqualNoCase(root.substr(root.size() - 4), ".dat"))
        root.resize(root.size() - 4);
      const size_t s = root.rfind('/');
      if (s != std::string::npos) {
        std::string d = root.substr(0, s);
        if (d.empty()) d = "/";
        root = root.substr(s + 1);
        if (d[0] == '/') {
          dirs.push_back(d);
        } else {
          // A relative directory in the entry is tried under each data path: root "sub/cust" with
          // paths /a and /b searches /a/sub and then /b/sub for cust.dat.
          for (const std::string& base : DataPath(in)) dirs.push_back(base + "/" + d);
        }
      }
    }
    if (dirs.empty()) dirs = DataPath(in);
  }
  std::string datPath, dir;
  for (const std::string& d : dirs) {
    datPath = FindFileNoCase(d, root + ".dat");
    if (!datPath.empty()) {
      dir = d;
      break;
    }
  }
  if (datPath.empty()) return Fail(in, resources::DFERR_CANT_OPEN_DATA_FILE, root + ".dat");
  // Already open? A file-list entry keeps its own number (two entries may
  // name the same file); a file outside the list keeps the number it has.
  int num = *number;
  // The entry's own number, unless another file was opened under it.
  if (num == 0 && listed != 0) {
    const OpenFile* there = GetOpen(in, listed);
    if (there == nullptr || there->datPath == datPath) num = listed;
  }
  // With no number settled, any open handle on the file is reused. With a number, only a handle
  // under that number counts, so one file can be open under two numbers with separate buffers.
  for (size_t i = 1; i < in.files.size(); ++i) {
    OpenFile* f = in.files[i].get();
    if (f && f->datPath == datPath && (num == 0 || num == int(i))) {
      *number = int(i);
      return 0;
    }
  }
  if (num == 0) {
    // Numbers belonging to file-list entries are skipped even when free, so that a listed table
    // opened later still finds its own number.
    for (int i = 1; i < FileLimit(); ++i)
      if (!in.files[size_t(i)] && ListEntry(in, i) == nullptr) {
        num = i;
        break;
      }
    if (num == 0) return Fail(in, resources::DFERR_BAD_FILE_NUMBER, "no free file number");
  }
  if (num <= 0 || num >= FileLimit())
    return Fail(in, resources::DFERR_BAD_FILE_NUMBER, std::to_string(num));
  if (in.files[size_t(num)]) CloseFile(in, num);
  auto f = std::make_unique<OpenFile>();
  f->number = num;
  f->readOnly = readOnly;
  f->datPath = datPath;
  // The found name ends in .dat in some mix of case, so cutting four characters leaves the base.
  // The root keeps the spelling on disk and is used to look for the .tag and .k files.
  f->basePath = datPath.substr(0, datPath.size() - 4);
  f->dir = dir;
  f->root = datPath.substr(datPath.rfind('/') + 1);
  f->root.resize(f->root.size() - 4);
  if (listed != 0 && num == listed) {
    f->listed = true;
    f->listRoot = ListEntry(in, listed)->root;
  }
  // In use from here to the close; refused while a DROP TABLE holds the table.
  // (Not a FIFO or a device: those are LoadTable's to refuse.)
  std::string ignored;
  // A second descriptor on the same file, because an F_OFD_SETLK lock belongs to the open it was
  // made through. The reloads and ReleaseHandles close f.fd, and a lock made there would go with
  // it.
  f->openFd = OpenRegularFile(datPath, O_RDONLY, kMaxDatFileSize, &ignored);
  if (f->openFd >= 0) {
    struct flock lk = {};
    lk.l_type = F_RDLCK;
    lk.l_whence = SEEK_SET;
    lk.l_start = off_t(kTableOpenByte);
    lk.l_len = 1;
    // A read lock is shared, so many openers can hold it at once. Only a conflict refuses the
    // open; other errors, such as a file system without locking, let it go on.
    if (fcntl(f->openFd, F_OFD_SETLK, &lk) != 0 && (errno == EAGAIN || errno == EACCES))
      return Fail(in, resources::DFERR_CANT_OPEN_DATA_FILE, datPath + " is being dropped");
    struct stat st;
    if (fstat(f->openFd, &st) == 0) {
      f->identity[0] = uint64_t(st.st_dev);
      f->identity[1] = uint64_t(st.st_ino);
    }
  }
  // On an error the unique_ptr destroys the object, which closes its descriptors and gives up the
  // lock.
  if (int e = LoadTable(in, *f)) return e;
  in.files[size_t(num)] = std::move(f);
  if (std::find(in.openNumbers.begin(), in.openNumbers.end(), num) == in.openNumbers.end())
    in.openNumbers.push_back(num);
  *number = num;
  return 0;
}

// ---- Finds -------------------------------------------------------------------
namespace {

// Chooses the error by direction: searches downwards ran off the beginning, the rest off the end,
// and an exact search has an error of its own.
int NotFound(int mode) {
  if (mode == DF_FIND_EQ) return resources::DFERR_REC_NOT_FOUND;
  if (mode == DF_FIND_LT || mode == DF_FIND_LE) return resources::DFERR_FIND_PRIOR_BEG_OF_FILE;
  return resources::DFERR_FIND_PAST_END_OF_FILE;
}

// Record-number order.
int FindByNumber(OpenFile& f, int mode, uint32_t* found) {
  *found = 0;
  bool live = false;
  // Gives -1 for a failed read, 0 for a slot not in use and 1 for a live record. After a 1 the
  // record is in f.scratch, where Find picks it up.
  auto check = [&](uint32_t r) -> int {
    if (!ReadSlot(f, r, f.scratch.data(), &live)) return -1;
    return live ? 1 : 0;
  };
  const uint32_t r = f.recnum;
  // Signed and wider than a record number, so that stepping down from 0 gives -1, which the loop
  // rejects, instead of wrapping to a huge number.
  int64_t start;
  int step;
  switch (mode) {
    case DF_FIND_EQ: {
      if (f.cleared) return NotFound(mode);
      const int c = check(r);
      if (c < 0) return resources::DFERR_READ_ERROR;
      if (c == 0) return NotFound(mode);
      *found = r;
      return 0;
    }
    case DF_FIND_GE:
      start = f.cleared ? 1 : (r < 1 ? 1 : r), step = 1;
      break;
    case DF_FIND_GT:
      start = f.cleared ? 1 : int64_t(r) + 1, step = 1;
      break;
    case DF_FIND_LE:
      start = f.cleared ? f.slots : (r > f.slots ? f.slots : r), step = -1;
      break;
    default:
      start = f.cleared ? f.slots : (int64_t(r) - 1 > f.slots ? f.slots : int64_t(r) - 1),
      step = -1;
      break;
  }
  // Slots not in use are passed over: from record 4 with record 5 deleted, DF_FIND_GT tries 5,
  // then answers 6. A start outside 1 to f.slots skips the loop and ends as not found.
  for (int64_t x = start; x >= 1 && x <= int64_t(f.slots); x += step) {
    const int c = check(uint32_t(x));
    if (c < 0) return resources::DFERR_READ_ERROR;
    if (c) {
      *found = uint32_t(x);
      return 0;
    }
  }
  return NotFound(mode);
}

// c is the comparison of the entry found with the target, in that order, so a negative c means the
// entry lies before the target.
bool KeyFits(int mode, int c) {
  switch (mode) {
    case DF_FIND_LT:
      return c < 0;
    case DF_FIND_LE:
      return c <= 0;
    case DF_FIND_EQ:
      return c == 0;
    case DF_FIND_GE:
      return c >= 0;
    default:
      return c > 0;
  }
}

// Through the tree. Returns 0 (found), a not-found error, or -1 when the
// index turned out to disagree with the records (why says how).
// When step is set the work path stands on the buffer's record and the
// answer is its neighbour.
int FindInTree(Instance& in, OpenFile& f, int k, int mode, bool step, uint32_t* found,
               std::string* why) {
  // On success f.key holds the entry's key, f.best the same key rebuilt from the record, and
  // f.scratch the record itself. Find relies on the last two. The answer is checked against
  // target, neighbour and record before it is given out, and a mismatch returns -1.
  IndexFile& ix = f.index[k];
  const int K = ix.keyLength;
  TreeResult r;
  if (step) {
    r = mode == DF_FIND_GT ? TreeNext(ix) : TreePrev(ix);
  } else if (f.cleared && mode != DF_FIND_EQ) {
    r = (mode == DF_FIND_GE || mode == DF_FIND_GT) ? TreeFirst(ix) : TreeLast(ix);
  } else if (mode == DF_FIND_GE || mode == DF_FIND_EQ || mode == DF_FIND_GT) {
    r = TreeSeek(ix, f.target, mode == DF_FIND_GT);
  } else {
    // Downward searches seek the first entry past the wanted one and step back. With keys 10, 20
    // and 30 and target 20, DF_FIND_LE lands on 30 and steps back to 20, while DF_FIND_LT lands on
    // 20 and steps back to 10. If nothing lies past the target, the last entry is the answer.
    r = TreeSeek(ix, f.target, mode == DF_FIND_LE);
    if (r == kTreeFound)
      r = TreePrev(ix);
    else if (r == kTreeNone)
      r = TreeLast(ix);
  }
  uint32_t recnum = 0;
  if (r == kTreeFound) r = TreeEntry(ix, f.key, &recnum);
  if (r == kTreeDamaged) {
    *why = "damaged block";
    return -1;
  }
  if (r == kTreeNone) return NotFound(mode);
  // A cleared buffer gives no key to compare with, as the answer is simply the first or last
  // entry. DF_FIND_EQ is the exception and searches for the key of the empty buffer.
  if (!f.cleared || mode == DF_FIND_EQ) {
    const int c = std::memcmp(f.key, f.target, K);
    // For an exact find another key just means there is no such record. In the other modes the
    // seek promised a key on the right side, so a misfit shows that the tree is out of order.
    if (!KeyFits(mode, c)) {
      if (mode == DF_FIND_EQ) return NotFound(mode);
      *why = "entries out of order";
      return -1;
    }
  }
  // The neighbour on the other side must lie beyond the target; otherwise a
  // separator key sent the search into the wrong subtree.
  if (!step && (!f.cleared || mode == DF_FIND_EQ)) {
    const bool up = mode == DF_FIND_GE || mode == DF_FIND_GT || mode == DF_FIND_EQ;
    // Looking at the neighbour moves the path. It is put back so that the next step starts from
    // the entry that was found.
    const IndexPath saved = ix.path_;
    TreeResult n = up ? TreePrev(ix) : TreeNext(ix);
    uint32_t other = 0;
    if (n == kTreeFound) n = TreeEntry(ix, f.best, &other);
    ix.path_ = saved;
    if (n == kTreeFound) {
      const int c = std::memcmp(f.best, f.target, K);
      // For DF_FIND_GE with target 20 and answer 30, the entry before must be below 20. If it is
      // 25, the seek missed a better answer and the index cannot be used.
      const bool beyond = mode == DF_FIND_GT   ? c <= 0
                          : up                 ? c < 0
                          : mode == DF_FIND_LE ? c > 0
                                               : c >= 0;
      if (!beyond) {
        *why = "entries out of order";
        return -1;
      }
    } else if (n == kTreeDamaged) {
      *why = "damaged block";
      return -1;
    }
  }
  bool live = false;
  if (!ReadSlot(f, recnum, f.scratch.data(), &live)) return resources::DFERR_READ_ERROR;
  if (!live) {
    *why = "entry points at record " + std::to_string(recnum) + ", which is not in use";
    return -1;
  }
  // The key is rebuilt from the record as stored now, so an entry left behind by a changed record
  // is noticed instead of returned.
  BuildKey(f.def, k, in.collation, f.scratch.data(), recnum, f.best);
  if (std::memcmp(f.best, f.key, K) != 0) {
    *why = "the key of record " + std::to_string(recnum) + " differs";
    return -1;
  }
  *found = recnum;
  if (step) {
    // Reading on along the index: start fetching the record two entries on
    // into the processor's cache, so that its memory latency overlaps with
    // the work in between.
    const uint32_t next = TreePeek(ix, mode == DF_FIND_GT ? 2 : -2);
    if (next != 0 && next <= f.slots) {
      const uint64_t off = RecordOffset(f.def, next);
      uint32_t valid = 0;
      const uint8_t* p = f.cache.Cached(off / kDatPage, &valid);
      if (p != nullptr) __builtin_prefetch(p + off % kDatPage);
    }
  }
  return 0;
}

// The same answer from the records themselves: their keys are read once
// and sorted; finds then search that list.
int FindBySorted(Instance& in, OpenFile& f, int k, int mode, uint32_t* found) {
  // The key length comes from the definition, not from the index file, which may never have
  // opened.
  IndexFile& ix = f.index[k];
  const size_t K = f.def.indexes[k].keyLength;
  // Costs one pass over the table and a sort; later finds reuse the list until sortedReady is
  // cleared.
  if (!ix.sortedReady) {
    std::vector<uint8_t> keys;
    std::vector<uint32_t> recs;
    for (uint32_t r = 1; r <= f.slots; ++r) {
      bool live = false;
      if (!ReadSlot(f, r, f.scratch.data(), &live)) return resources::DFERR_READ_ERROR;
      if (!live) continue;
      // Keys lie end to end in one array, key i at i * K. BuildKey writes straight into the K
      // bytes just added.
      keys.resize(keys.size() + K);
      BuildKey(f.def, k, in.collation, f.scratch.data(), r, keys.data() + keys.size() - K);
      recs.push_back(r);
    }
    std::vector<uint32_t> order(recs.size());
    // Positions are sorted instead of the keys themselves, whose length is known only at run time.
    // Equal keys fall back on the record number, which makes the order definite.
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const uint8_t* base = keys.data();
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = std::memcmp(base + a * K, base + b * K, K);
      return c != 0 ? c < 0 : recs[a] < recs[b];
    });
    ix.sortedKeys.resize(keys.size());
    ix.sortedRecs.resize(recs.size());
    for (size_t i = 0; i < order.size(); ++i) {
      std::memcpy(ix.sortedKeys.data() + i * K, base + size_t(order[i]) * K, K);
      ix.sortedRecs[i] = recs[order[i]];
    }
    ix.sortedReady = true;
  }
  const size_t n = ix.sortedRecs.size();
  if (n == 0) return NotFound(mode);
  auto keyAt = [&](size_t i) { return ix.sortedKeys.data() + i * K; };
  // First position whose key is >= target (> target when strict).
  auto bound = [&](bool strict) {
    // With keys 10, 20, 20 and 30 and target 20, this gives 1, or 3 when strict. A result of n
    // means that no key qualifies.
    size_t lo = 0, hi = n;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      const int c = std::memcmp(keyAt(mid), f.target, K);
      if (c < 0 || (strict && c == 0))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  size_t at;
  if (f.cleared && mode != DF_FIND_EQ) {
    at = (mode == DF_FIND_GE || mode == DF_FIND_GT) ? 0 : n - 1;
  } else if (mode == DF_FIND_GE || mode == DF_FIND_GT || mode == DF_FIND_EQ) {
    at = bound(mode == DF_FIND_GT);
    // The test for n comes first, so no key is read past the end of the list.
    if (at == n || (mode == DF_FIND_EQ && std::memcmp(keyAt(at), f.target, K) != 0))
      return NotFound(mode);
  } else {
    // The entry just before the bound is the answer: with the keys above, DF_FIND_LE takes 3 - 1 =
    // 2, the second 20, and DF_FIND_LT takes 1 - 1 = 0, the 10. A bound of 0 leaves nothing before
    // it.
    at = bound(mode == DF_FIND_LE);
    if (at == 0) return NotFound(mode);
    --at;
  }
  *found = ix.sortedRecs[at];
  return 0;
}

}  // namespace

// Finds from the buffer's position or key and moves the record found into the buffer. Index 0 is
// record-number order. When nothing is found the buffer and its record number stay as they were,
// though the index position is given up.
int Find(Instance& in, OpenFile& f, int index, int mode) {
  if (mode < DF_FIND_LT || mode > DF_FIND_GT)
    return Fail(in, resources::DFERR_BAD_PARAMETER, "find mode " + std::to_string(mode));
  if (index < 0 || index > kMaxIndexes)
    return Fail(in, resources::DFERR_TOO_MANY_INDEXES, "index " + std::to_string(index));
  if (index > 0 && f.def.indexes[index].segmentCount == 0)
    return Fail(in, resources::DFERR_FIELD_NOT_INDEXED,
                "index " + std::to_string(index) + " is not defined");
  if (!EnsureHandles(in, f)) return resources::DFERR_CANT_OPEN_DATA_FILE;
  if (int held = HeldWriteFailure(in, f)) return held;
  in.finds.fetch_add(1, std::memory_order_relaxed);
  uint32_t found = 0;
  bool inScratch = true;  // the found record was read into scratch last
  int e;
  if (index == 0) {
    e = FindByNumber(f, mode, &found);
  } else {
    // The key to search from: the buffer's, or the key of the record whose
    // number was put last. Stepping on from the record found last, that is
    // the key the find already rebuilt from it.
    const bool step = f.pathIndex == index && !f.cleared && !f.field0Last &&
                      (mode == DF_FIND_GT || mode == DF_FIND_LT);
    if (step) {
      std::memcpy(f.target, f.pathKey, f.def.indexes[index].keyLength);
    } else {
      const uint8_t* src = f.record.data();
      // After a record number was put, the buffer's other fields may belong to a different record,
      // so the key is taken from the stored record of that number. If that record is not in use,
      // the buffer's own bytes serve.
      if (f.field0Last) {
        bool live = false;
        if (ReadSlot(f, f.recnum, f.scratch.data(), &live) && live) src = f.scratch.data();
      }
      BuildKey(f.def, index, in.collation, src, f.recnum, f.target);
    }
    // -1 means the tree gave no answer. Starting from it sends an index already marked unusable
    // straight to FindBySorted, while 0 and the error numbers are final.
    e = -1;
    if (!f.index[index].unusable) {
      std::string why;
      e = FindInTree(in, f, index, mode, step, &found, &why);
      if (e < 0) {
        // A block this transaction's failed write left unread is no damage.
        if (int held = HeldWriteFailure(in, f)) return held;
        MarkUnusable(in, f, index, why);
      }
    }
    if (e < 0) {
      f.pathIndex = -1;
      // Building the sorted list runs other records through scratch, so the one found has to be
      // read again below.
      inScratch = false;
      e = FindBySorted(in, f, index, mode, &found);
    } else if (e != 0 && f.pathIndex == index) {
      f.pathIndex = -1;  // the path moved off the buffer's record
    }
  }
  if (e != 0) {
    if (int held = HeldWriteFailure(in, f)) return held;
    if (e == resources::DFERR_READ_ERROR) return Fail(in, e, f.datPath);
    return Fail(in, e);
  }
  bool live = false;
  // Swapping spares a copy. Both buffers are one record long, so scratch stays usable with the old
  // contents.
  if (inScratch)
    f.record.swap(f.scratch);
  else if (!ReadSlot(f, found, f.record.data(), &live))
    return HeldWriteFailure(in, f) ? resources::DFERR_WRITE_ERROR
                                   : Fail(in, resources::DFERR_READ_ERROR, f.datPath);
  f.recnum = found;
  f.cleared = false;
  f.field0Last = false;
  // The position is remembered only when the tree gave the answer. The next DF_FIND_GT or
  // DF_FIND_LT on the same index can then step to the neighbour, provided no put or clear comes
  // between.
  f.pathIndex = index > 0 && !f.index[index].unusable ? index : -1;
  // FindInTree left the key it rebuilt from the record in best.
  if (f.pathIndex > 0) std::memcpy(f.pathKey, f.best, f.def.indexes[index].keyLength);
  return 0;
}

// ---- Fields ------------------------------------------------------------------
namespace {

// Field 0 is the record number and real fields count from 1, stored at field - 1, so a number
// equal to the field count is still valid.
int CheckField(Instance& in, OpenFile& f, int field) {
  if (field < 0 || field > int(f.def.fields.size()))
    return Fail(in, resources::DFERR_FIELD_NUMBER_RANGE, "field " + std::to_string(field));
  return 0;
}

// Names the table, record and field of a stored value that cannot be decoded.
std::string BadValueText(const OpenFile& f, int field) {
  const FieldDef& fd = f.def.fields[size_t(field - 1)];
  return "table " + f.root + ", record " + std::to_string(f.recnum) + ", field " +
         std::to_string(field) + (fd.name.empty() ? "" : " (" + fd.name + ")") +
         ": the stored bytes are not a valid " + (fd.type == kDate ? "DATE" : "NUMERIC") + " value";
}

// Copies the part of a value from offset on and ends it with a zero only if there is room. For
// "12345" from offset 2, size 10 gives "345" with a terminator and size 3 gives "345" without;
// both return 3. The returned count stops at 0xFFFE even when more bytes were copied.
unsigned int CopyOut(const uint8_t* src, long len, char* buffer, long offset, long size) {
  if (offset >= len) {
    if (size > 0) buffer[0] = 0;
    return 0;
  }
  long n = len - offset;
  if (n > size) n = size;
  std::memcpy(buffer, src + offset, size_t(n));
  if (n < size) buffer[n] = 0;
  return unsigned(n > 0xFFFE ? 0xFFFE : n);
}

}  // namespace

unsigned int FieldGetString(Instance& in, OpenFile& f, int field, char* buffer, long offset,
                            long size) {
  if (CheckField(in, f, field)) return DF_FAIL16;
  if (buffer == nullptr || size < 0 || offset < 0) {
    PushError(in, resources::DFERR_BAD_PARAMETER, "buffer");
    return DF_FAIL16;
  }
  char text[40];
  if (field == 0) {
    const int n = std::snprintf(text, sizeof text, "%u", f.recnum);
    return CopyOut(reinterpret_cast<uint8_t*>(text), n, buffer, offset, size);
  }
  const FieldDef& fd = f.def.fields[size_t(field - 1)];
  const uint8_t* p = f.record.data() + fd.offset;
  switch (fd.type) {
    case kNumeric:
    case kDate: {
      DfBcd v;
      if (!DecodeNumeric(p, fd.length, fd.decimals, &v)) {
        PushError(in, resources::DFERR_READ_ERROR, BadValueText(f, field));
        return DF_FAIL16;
      }
      int e;
      if (fd.type == kDate) {
        long day = 0;
        BcdToLongValue(v, &day);
        e = DayToText(in, day, text, sizeof text);
      } else {
        e = BcdToText(v, text, DF_BCD_TEXT_MAX, fd.decimals, char(in.decimalSep));
        // Leading blanks go by moving the text down within its own buffer. The ranges overlap,
        // hence memmove, and the extra byte carries the terminator.
        size_t s = 0;
        while (text[s] == ' ') ++s;
        std::memmove(text, text + s, std::strlen(text + s) + 1);
      }
      if (e) {
        PushError(in, e);
        return DF_FAIL16;
      }
      return CopyOut(reinterpret_cast<uint8_t*>(text), long(std::strlen(text)), buffer, offset,
                     size);
    }
    case kText:
    case kBinary: {
      // The first two bytes are the length in use, low byte first. It is held to the field's room,
      // so a wrong count in the file cannot make the copy run into the next field.
      long n = p[0] | (p[1] << 8);
      if (n > fd.length - 2) n = fd.length - 2;
      return CopyOut(p + 2, n, buffer, offset, size);
    }
    default:
      // ASCII and overlap fields come back at full length, trailing blanks included.
      return CopyOut(p, fd.length, buffer, offset, size);
  }
}

namespace {

// Field 0 of a buffer is its record number, held within the 24 bits a
// record number has; setting it makes the buffer a record to find by number.
void PutRecordNumber(OpenFile& f, long r) {
  f.recnum = r < 0 ? 0 : (r > 0xFFFFFF ? 0xFFFFFF : uint32_t(r));
  f.cleared = false;
  // Until another field is put or a find succeeds, Find takes its key from the stored record of
  // this number, not from the buffer's fields.
  f.field0Last = true;
  f.pathIndex = -1;
}

}  // namespace

// A negative length means the text runs to its terminator. A value that is refused returns before
// the flags at the end are changed, so the index position survives a failed put.
int FieldPutString(Instance& in, OpenFile& f, int field, const char* text, long offset,
                   long length) {
  if (int e = CheckField(in, f, field)) return e;
  if (text == nullptr) text = "";
  if (length < 0) length = long(std::strlen(text));
  if (offset < 0) return Fail(in, resources::DFERR_BAD_PARAMETER, "offset");
  if (field == 0) {
    DfBcd v;
    long r = 0;
    if (int e = TextToBcd(text, size_t(length), &v, char(in.decimalSep))) return Fail(in, e);
    BcdToLongValue(v, &r);
    PutRecordNumber(f, r);
    return 0;
  }
  const FieldDef& fd = f.def.fields[size_t(field - 1)];
  uint8_t* p = f.record.data() + fd.offset;
  switch (fd.type) {
    case kAscii:
    case kOverlap: {
      if (offset < fd.length) {
        long n = length < fd.length - offset ? length : fd.length - offset;
        std::memcpy(p + offset, text, size_t(n));
        // ASCII is blanked from the end of the new text: "ab" at offset 4 of a 10-byte field fills
        // bytes 4 and 5, blanks 6 to 9 and keeps 0 to 3. An overlap field writes only the bytes
        // given, as the rest may belong to other fields.
        if (fd.type == kAscii) std::memset(p + offset + n, ' ', size_t(fd.length - offset - n));
      }
      break;
    }
    case kText:
    case kBinary: {
      const long room = fd.length - 2;
      // Text that does not fit is refused, where ASCII is cut to size. The check comes before any
      // byte is written.
      if (offset + length > room)
        return Fail(in, resources::DFERR_TEXT_FIELD_TOO_LONG,
                    std::to_string(offset + length) + " bytes into " + std::to_string(room));
      const long end = offset + length;
      std::memcpy(p + 2 + offset, text, size_t(length));
      // Each put sets the end of the value, so long text can be written in rising pieces: 100
      // bytes at 0, then 50 at 100, leaves a length of 150. A put further forward cuts off what
      // followed.
      std::memset(p + 2 + end, 0, size_t(room - end));
      p[0] = uint8_t(end);
      p[1] = uint8_t(end >> 8);
      break;
    }
    case kNumeric: {
      DfBcd v;
      if (int e = TextToBcd(text, size_t(length), &v, char(in.decimalSep))) return Fail(in, e);
      if (int e = EncodeNumeric(v, fd.length, fd.decimals, p)) return Fail(in, e);
      break;
    }
    case kDate: {
      int e = 0;
      const long day = TextToDay(in, text, size_t(length), &e);
      if (e) return Fail(in, e, std::string(text, size_t(length)));
      DfBcd v;
      LongToBcd(day, &v);
      // A date is stored as a whole number of days, hence no decimals.
      if ((e = EncodeNumeric(v, fd.length, 0, p))) return Fail(in, e);
      break;
    }
    default:
      break;
  }
  // The buffer may no longer match the record found last, so the next find builds its key from the
  // buffer and seeks instead of stepping. The record number is kept.
  f.cleared = false;
  f.field0Last = false;
  f.pathIndex = -1;
  return 0;
}

int FieldGetBcd(Instance& in, OpenFile& f, int field, DfBcd* value) {
  if (int e = CheckField(in, f, field)) return e;
  if (value == nullptr) return Fail(in, resources::DFERR_BAD_PARAMETER, "value");
  if (field == 0) {
    LongToBcd(long(f.recnum), value);
    return 0;
  }
  const FieldDef& fd = f.def.fields[size_t(field - 1)];
  const uint8_t* p = f.record.data() + fd.offset;
  if (fd.type == kNumeric || fd.type == kDate) {
    // Stored bytes that do not decode are an error, unlike text that is no number, which reads as
    // zero below.
    if (!DecodeNumeric(p, fd.length, fd.decimals, value))
      return Fail(in, resources::DFERR_READ_ERROR, BadValueText(f, field));
    return 0;
  }
  // Text kinds: their value as a number, zero when they hold none.
  long len = fd.length;
  if (fd.type == kText || fd.type == kBinary) {
    len = p[0] | (p[1] << 8);
    if (len > fd.length - 2) len = fd.length - 2;
    p += 2;
  }
  if (TextToBcd(reinterpret_cast<const char*>(p), size_t(len), value, char(in.decimalSep)) != 0)
    std::memset(value->b, 0, sizeof value->b);
  return 0;
}

int FieldPutBcd(Instance& in, OpenFile& f, int field, const DfBcd& value) {
  if (int e = CheckField(in, f, field)) return e;
  if (field == 0) {
    long r = 0;
    if (!BcdToLongValue(value, &r)) return Fail(in, resources::DFERR_BAD_PARAMETER, "BCD");
    PutRecordNumber(f, r);
    return 0;
  }
  const FieldDef& fd = f.def.fields[size_t(field - 1)];
  uint8_t* p = f.record.data() + fd.offset;
  if (fd.type == kNumeric || fd.type == kDate) {
    long ignored = 0;
    // The converted number is thrown away; the call serves as a check that the BCD is valid before
    // it is encoded.
    if (!BcdToLongValue(value, &ignored)) return Fail(in, resources::DFERR_BAD_PARAMETER, "BCD");
    // EncodeNumeric checks the range before it writes anything.
    if (int e = EncodeNumeric(value, fd.length, fd.type == kDate ? 0 : fd.decimals, p))
      return Fail(in, e, "field " + std::to_string(field));
    f.cleared = false;
    f.field0Last = false;
    f.pathIndex = -1;
    return 0;
  }
  // Other kinds are stored as text with no needless digits. Eight decimals are asked for and
  // trailing zeros stripped, so 12.50000000 becomes "12.5" and 100.00000000 becomes "100". The
  // separator stops the stripping before it reaches the zeros of the whole part, and is then
  // dropped itself.
  char text[DF_BCD_TEXT_MAX + 1];
  if (int e = BcdToText(value, text, DF_BCD_TEXT_MAX, 8, char(in.decimalSep))) return Fail(in, e);
  size_t s = 0;
  while (text[s] == ' ') ++s;
  size_t n = std::strlen(text);
  while (n > s && text[n - 1] == '0') --n;
  if (n > s && text[n - 1] == char(in.decimalSep)) --n;
  // Handing over to FieldPutString applies the same padding, length limits and flag changes as a
  // text put.
  return FieldPutString(in, f, field, text + s, 0, long(n - s));
}

}  // namespace dfapi
