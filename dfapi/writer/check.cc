// The structural checker: header counters against the record slots and the
// deleted-record chain, every live record decodable, and every index file
// against the records it describes.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "dfapi/cache.h"
#include "dfapi/format.h"
#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

// This caps only the stored texts. Note goes on raising the fault counter past it, so a badly
// damaged table still reports its full count.
constexpr size_t kMaxProblems = 10;
// Records reached in index order are read through a page cache of this many
// 512-byte pages (4 MiB), whatever the size of the table.
constexpr uint32_t kRecordPage = 512, kRecordPages = 8192;

// The records of a table read one at a time at random, through a bounded
// page cache (a mapping would keep every page touched, and its neighbours,
// until the next trim).
class RecordReader {
 public:
  // Keeps a reference to def, which must outlive the reader. The constructor reports no failure
  // itself: with a negative fd_ every call of Record returns nullptr, and CheckIndex then notes
  // each record it asks for as unreadable.
  RecordReader(const std::string& path, const TableDefinition& def) : def_(def) {
    fd_ = dfapi::OpenRegularFile(path, O_RDONLY, dfapi::kMaxDatFileSize, nullptr);
    cache_.Init(kRecordPage, kRecordPages);
    record_.resize(def.recordLength);
  }
  ~RecordReader() {
    if (fd_ >= 0) close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor a second time.
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;
  // Record r, or nullptr when it cannot be read.
  const uint8_t* Record(uint32_t r) {
    if (fd_ < 0 || !cache_.Read(fd_, RecordPosition(def_, r), def_.recordLength, record_.data()))
      return nullptr;
    // The pointer leads into record_, which the next call overwrites. Use one record up before
    // asking for another.
    return record_.data();
  }

 private:
  const TableDefinition& def_;
  int fd_ = -1;
  dfapi::PageCache cache_;
  std::vector<uint8_t> record_;
};

// Counts every fault but keeps only the first texts, so faults can exceed problems->size(). With
// 25 faults the list holds 10 texts and the counter reads 25.
void Note(std::vector<std::string>* problems, uint32_t* faults, const std::string& what) {
  ++*faults;
  if (problems->size() < kMaxProblems) problems->push_back(what);
}

// Walks the index once, ticking off each record it lists, then looks for live records left
// unticked. An index that is missing or cannot be walked ends the check early with ok false;
// everything else is collected in rep and decided at the end.
void CheckIndex(const std::string& dir, const std::string& root, const RecordMap& map,
                const IndexDefinition& ix, const Collation& collation, IndexReport* rep,
                const Progress& progress) {
  const std::string label = "checking index " + std::to_string(ix.number);
  const TableDefinition& def = map.info.def;
  rep->number = ix.number;
  const std::string name = root + ".k" + std::to_string(ix.number);
  const std::string path = FindFileNoCase(dir, name);
  MappedFile f;
  std::string reason = "index file " + name + " is missing";
  if (path.empty() || !f.Open(path, dfapi::kMaxIndexFileSize, &reason)) {
    Note(&rep->problems, &rep->faults, reason);
    rep->ok = false;
    return;
  }
  const int k = KeyLength(def, ix);
  std::string why;
  rep->keysCompared = KeyBuildable(def, ix, &why);
  // Pushed directly and not through Note, because keys that cannot be rebuilt are no fault of the
  // index: it can still pass on its structure alone.
  if (!rep->keysCompared) rep->problems.push_back("keys not compared: " + why);
  const uint32_t hi = map.info.highest;
  // One flag per record number. The extra element lets record r use slot r directly, with slot 0
  // unused.
  std::vector<bool> listed(static_cast<size_t>(hi) + 1, false);
  uint8_t built[kMaxKeyLength + kPointerSize];
  IndexTrailer t;
  uint32_t walkFaults = 0;
  std::vector<std::string> walkProblems;
  RecordReader records(map.path, def);
  bool walked = WalkIndex(
      f.data(), f.size(), k,
      [&](const uint8_t* key, uint32_t r) {
        // In index order every record may sit on a page of its own.
        if ((++rep->entries % (kTrimEvery / 16)) == 0) {
          // Pages are released sixteen times as often as progress is reported, since the reports
          // wait for a full multiple of kTrimEvery.
          f.Trim();
          if (progress && rep->entries % kTrimEvery == 0)
            progress(label.c_str(), rep->entries, map.liveCount);
        }
        // The range tests must come first, because r is read from the file and map.live may only
        // be indexed with a number from 1 to hi.
        if (r == 0 || r > hi || !map.live[r]) {
          Note(&rep->problems, &rep->faults,
               "entry for record " + std::to_string(r) + ", which is not a live record");
          return true;
        }
        // A repeated entry counts as one fault and its key is not compared, so a record adds at
        // most one key mismatch.
        if (listed[r]) {
          Note(&rep->problems, &rep->faults, "record " + std::to_string(r) + " listed twice");
          return true;
        }
        listed[r] = true;
        if (rep->keysCompared) {
          const uint8_t* record = records.Record(r);
          if (record == nullptr) {
            Note(&rep->problems, &rep->faults, "record " + std::to_string(r) + " cannot be read");
            return true;
          }
          BuildKey(def, ix, collation, record, r, built);
          // Only the k key bytes are compared; built has room for kPointerSize bytes more, which
          // take no part.
          if (std::memcmp(built, key, static_cast<size_t>(k)) != 0) {
            ++rep->keyMismatches;
            Note(
                &rep->problems, &rep->faults,
                "record " + std::to_string(r) + ": key in the index differs from the record's key");
          }
        }
        return true;
      },
      &t, &walkProblems, kMaxProblems, &walkFaults, &why);
  rep->levels = t.levels;
  rep->blocks = t.blocks;
  if (!walked) {
    Note(&rep->problems, &rep->faults, path + " is not a usable index file: " + why);
    rep->ok = false;
    return;
  }
  for (auto& p : walkProblems) Note(&rep->problems, &rep->faults, p);
  rep->faults += walkFaults - static_cast<uint32_t>(walkProblems.size());
  uint32_t missing = 0, firstMissing = 0;
  // The post-increment is reached only for a live, unlisted record and is zero just once, so
  // firstMissing keeps the lowest such number while missing counts them all.
  for (uint32_t r = 1; r <= hi; ++r)
    if (map.live[r] && !listed[r] && !missing++) firstMissing = r;
  if (missing)
    Note(&rep->problems, &rep->faults,
         std::to_string(missing) + " live record(s) missing from the index, the first is " +
             std::to_string(firstMissing));
  // A sound tree listing every record once whose ASCII keys differ: the
  // keys were most likely built with another collating table.
  bool ascii = false;
  for (const auto& s : ix.segments)
    ascii = ascii || (s.field && def.fields[s.field - 1].type == kAscii);
  // Equality with faults means that key differences are the only faults found. One duplicate,
  // missing or stray entry makes the counts differ and rules this explanation out.
  rep->otherOrder = ascii && rep->keyMismatches > 0 && rep->keyMismatches == rep->faults;
  rep->ok = rep->faults == 0;
}

}  // namespace

// Returns a non-zero id only when the records cannot be mapped at all. Damage that is found does
// not change the return value, so callers must look at report->ok.
MessageId CheckTable(const std::string& dir, const std::string& root, const Collation& collation,
                     CheckReport* report, std::string* detail, const Progress& progress) {
  *report = CheckReport();
  RecordMap map;
  if (MessageId rc = MapRecords(dir, root, &map, detail)) return rc;
  const TableDefinition& def = map.info.def;
  const DatInfo& info = map.info;
  report->highest = info.highest;
  report->live = map.liveCount;
  report->deleted = info.highest - map.liveCount;
  for (const auto& p : map.problems) Note(&report->problems, &report->faults, p);
  if (info.liveCount != map.liveCount)
    Note(&report->problems, &report->faults,
         "header counts " + std::to_string(info.liveCount) + " records, the file holds " +
             std::to_string(map.liveCount));
  if (map.chainLength + map.liveCount != info.highest)
    Note(&report->problems, &report->faults,
         std::to_string(info.highest - map.liveCount - map.chainLength) +
             " empty record slot(s) are not on the deleted-record chain");
  // The file must end exactly with the highest record, so both a truncated file and one with
  // trailing bytes are noted.
  const uint64_t end = RecordPosition(def, info.highest) + def.recordLength;
  if (map.file.size() != end)
    Note(&report->problems, &report->faults,
         "file size " + std::to_string(map.file.size()) + ", the highest record ends at " +
             std::to_string(end));
  std::string text;
  for (uint32_t r = 1; r <= info.highest; ++r) {
    if (r % kTrimEvery == 0) {
      map.file.Trim();
      if (progress) progress("checking records", r, info.highest);
    }
    if (!map.live[r]) continue;
    const uint8_t* rec = map.Record(r);
    for (size_t i = 0; i < def.fields.size(); ++i) {
      const FieldDefinition& f = def.fields[i];
      if (!FormatField(f, rec, &text)) {
        Note(&report->problems, &report->faults,
             "record " + std::to_string(r) + ": field " + f.name + " holds no valid value");
        continue;
      }
      // ASCII values are printable text padded with blanks: a NUL or
      // control byte inside one (a field offset gone wrong reads its
      // neighbours' bytes) is damage.
      if (f.type != kAscii) continue;
      // Field offsets count from 1, hence the minus one. The position in the message counts from 1
      // as well, and one bad byte per field is enough.
      const uint8_t* p = rec + f.offset - 1;
      const size_t used = dfapi::AsciiUsed(p, f.length);
      for (size_t j = 0; j < used; ++j)
        if (p[j] < 0x20 || p[j] == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "0x%02X", p[j]);
          Note(&report->problems, &report->faults,
               "record " + std::to_string(r) + ": ASCII field " + f.name + " holds byte " + hex +
                   " at position " + std::to_string(j + 1));
          break;
        }
    }
  }
  // Blocked records: the bytes after the last record of each 512-byte block
  // are zero.
  if (def.recordsPerBlock > 1) {
    // Bytes of a block taken up by records. Five records of 102 bytes fill 510, leaving two bytes
    // to test in each 512-byte block.
    const uint32_t fill = uint32_t(def.recordsPerBlock) * def.recordLength;
    // Block 0 begins with the slot of record 0, so block b holds records b * recordsPerBlock
    // onwards, and the division gives the block of the highest record.
    for (uint64_t b = 0; b <= info.highest / def.recordsPerBlock; ++b) {
      if (b % kTrimEvery == kTrimEvery - 1) map.file.Trim();
      const uint64_t start = RecordPosition(def, uint32_t(b * def.recordsPerBlock)) + fill;
      // The last block may be cut off after its last record, so the range is limited to the file's
      // size to avoid reading past the mapping.
      const uint64_t stop =
          std::min<uint64_t>(start + (dfapi::kRecordBlock - fill), map.file.size());
      for (uint64_t at = start; at < stop; ++at)
        if (map.file.data()[at]) {
          Note(&report->problems, &report->faults,
               "block " + std::to_string(b) + " (records " +
                   std::to_string(b * def.recordsPerBlock) + "-" +
                   std::to_string((b + 1) * def.recordsPerBlock - 1) +
                   "): fill byte at file offset " + std::to_string(at) + " is not zero");
          break;
        }
    }
  }
  for (const auto& ix : def.indexes) {
    IndexReport rep;
    CheckIndex(dir, root, map, ix, collation, &rep, progress);
    report->indexes.push_back(std::move(rep));
  }
  // report->faults covers the table file alone. Index faults stay in their own reports, so each of
  // those must pass too.
  report->ok = report->faults == 0;
  for (const auto& rep : report->indexes) report->ok = report->ok && rep.ok;
  return 0;
}

}  // namespace dfapi::writer
