// External merge sort of fixed-length records (see sort.h).
//
// Memory: one buffer of the budget holds a run while it is sorted (with an
// array of entries: a record's pointer and the start of its keys), and is then cut into one read
// buffer per run for the merge; the output goes through a write buffer of 1 MiB. Nothing is
// allocated per record.
#include "engine/sort.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "engine/engine.h"
#include "setup/settings.h"
#include "values/values.h"

namespace engine {

using resources::ERR_SORT;
using resources::MessageId;

namespace {

// Budget in MiB when neither SetSortMemory nor a valid SortMemory setting supplies one.
constexpr size_t kDefaultMiB = 64;
constexpr size_t kWriteBufferBytes = size_t(1) << 20;
// A target, not a guarantee: Sort divides the buffer by this to pick the fan-in, but merges at
// least two runs at a time even if their chunks come out smaller.
constexpr size_t kMinReadChunkBytes = size_t(64) << 10;
constexpr size_t kMaxFanIn = 1024;

// Budget in bytes set by SetSortMemory; 0 means unset, and SortMemory then consults the setting.
std::atomic<size_t> g_memory{0};

// Reads an unsigned decimal at *at and moves *at past it. Without a digit, or above 4294967295, it
// returns false and leaves *at and *out as they were.
bool ReadNumber(std::string_view text, size_t* at, uint32_t* out) {
  uint64_t v = 0;
  size_t i = *at;
  const size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + uint64_t(text[i] - '0');
    // Checked after each digit, so the 64-bit v can't wrap however many digits follow.
    if (v > 0xFFFFFFFFu) return false;
    ++i;
  }
  if (i == start) return false;
  *at = i;
  *out = uint32_t(v);
  return true;
}

bool Expect(std::string_view text, size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// Reads keys of the form position,length,type,order from just after "S(" through the closing
// parenthesis. In "1,8,C,A,9,4,N,D)" the first key covers bytes 0 to 7 ascending and the second
// bytes 8 to 11 descending. Whether a key lies inside the record is checked later by
// ParseSortFormat, because the record length may not be known yet.
bool ParseKeys(std::string_view text, size_t* at, SortFormat* format) {
  for (;;) {
    if (format->keyCount == kMaxSortFormatKeys) return false;
    SortKey& key = format->keys[format->keyCount];
    uint32_t position = 0;
    if (!ReadNumber(text, at, &position) || position == 0 || !Expect(text, at, ',')) return false;
    if (!ReadNumber(text, at, &key.length) || key.length == 0 || !Expect(text, at, ',')) {
      return false;
    }
    // Positions count from 1 in the text and from 0 in SortKey; the check for 0 above keeps this
    // from wrapping.
    key.position = position - 1;
    if (*at >= text.size()) return false;
    key.type = text[(*at)++];
    if (key.type != 'C' && key.type != 'W' && key.type != 'T' && key.type != 'N' && key.type != 'E')
      return false;
    // CompareDouble and Sorter::Prefix copy exactly 8 bytes for this type, whatever the key's
    // length says.
    if (key.type == 'E' && key.length != 8) return false;
    if (!Expect(text, at, ',') || *at >= text.size()) return false;
    // Any order letter other than 'A' means descending.
    key.descending = text[(*at)++] != 'A';
    // Counted once the key is complete, so keyCount covers fully parsed keys even when a later one
    // fails.
    ++format->keyCount;
    if (Expect(text, at, ')')) return true;
    if (!Expect(text, at, ',')) return false;
  }
}

// Reduces a memcmp result to -1, 0 or 1, so that callers can negate it for descending keys and
// negative numbers without overflow.
int Sign(int v) { return (v > 0) - (v < 0); }

// NaN equals NaN and follows every number: 3.0 against NaN gives 0 - 1 = -1. Without this rule NaN
// would compare equal to everything, and the order would no longer be consistent enough for
// std::sort or the merge heap. Prefix encodes NaN to match.
int CompareDouble(const unsigned char* a, const unsigned char* b) {
  double x = 0, y = 0;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  const bool nx = x != x, ny = y != y;
  if (nx || ny) return int(nx) - int(ny);
  return (x > y) - (x < y);
}

// Characters before the decimal separator or the first space.
size_t WholeLength(const unsigned char* p, size_t length, char separator) {
  size_t i = 0;
  while (i < length && p[i] != ' ' && p[i] != static_cast<unsigned char>(separator)) ++i;
  return i;
}

// Orders numbers written as text without converting them. With equal signs the longer whole part
// has the larger magnitude, and for equal lengths the bytes decide; a negative sign then reverses
// the result. "-12" against "-5 " has whole lengths 3 and 2 (the sign is counted in both), so c is
// 1 and the result -1: -12 comes first. Both texts must have `length` bytes, at least one, as a[0]
// is read unconditionally. Prefix must follow the same rules.
int CompareNumericText(const unsigned char* a, const unsigned char* b, size_t length,
                       char separator) {
  const bool na = a[0] == '-', nb = b[0] == '-';
  if (na != nb) return na ? -1 : 1;
  const size_t la = WholeLength(a, length, separator), lb = WholeLength(b, length, separator);
  const int c = la != lb ? (la < lb ? -1 : 1) : Sign(std::memcmp(a, b, length));
  return na ? -c : c;
}

// ---- Files -------------------------------------------------------------------

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int fd() const { return fd_; }
  // Returns false when close reports an error, which the destructor has no way to pass on. The
  // descriptor is given up either way, and a second call does nothing and returns true.
  bool Close() {
    if (fd_ < 0) return true;
    const bool ok = close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

 private:
  int fd_ = -1;
};

// Reads exactly `size` bytes or fails; end of file before that is a failure. pread leaves the file
// offset alone, so reading doesn't disturb where a later write lands.
bool ReadAt(int fd, unsigned char* buffer, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// Writes at the descriptor's current offset, continuing after partial writes and interruptions.
// Output therefore has to be positioned first, as StartOutput does; temporary files start at 0.
bool WriteOut(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

File TempFile() { return File(CreateTempFile()); }

// Buffered writing of whole records, dropping DUPO duplicates when asked.
class RecordWriter {
 public:
  RecordWriter(int fd, const SortFormat& format, bool dupo)
      : fd_(fd), length_(format.recordLength), dupo_(dupo && format.dupo), format_(format) {
    // The buffer is a whole number of records: 10485 of them at 100 bytes each. A record larger
    // than the write buffer size still gets room for one.
    const size_t records = std::max<size_t>(1, kWriteBufferBytes / length_);
    buffer_.reset(new unsigned char[records * length_]);
    capacity_ = records * length_;
    if (dupo_) last_.reset(new unsigned char[format.dupoLength]);
  }

  // Compares the DUPO range with that of the last record kept, so it drops duplicates only where
  // they are adjacent, and the first of a group survives. A dropped record returns true like a
  // written one; written() tells them apart.
  bool Put(const unsigned char* record) {
    if (dupo_) {
      const unsigned char* range = record + format_.dupoPosition;
      if (haveLast_ && std::memcmp(range, last_.get(), format_.dupoLength) == 0) return true;
      std::memcpy(last_.get(), range, format_.dupoLength);
      haveLast_ = true;
    }
    if (used_ + length_ > capacity_ && !Flush()) return false;
    std::memcpy(buffer_.get() + used_, record, length_);
    used_ += length_;
    ++written_;
    return true;
  }

  bool Flush() {
    if (used_ == 0) return true;
    const bool ok = WriteOut(fd_, buffer_.get(), used_);
    // Emptied even on failure, so the pending records are gone and the caller has to abandon the
    // output.
    used_ = 0;
    return ok;
  }

  uint64_t written() const { return written_; }

 private:
  int fd_;
  size_t length_;
  bool dupo_;
  const SortFormat& format_;
  std::unique_ptr<unsigned char[]> buffer_;
  size_t capacity_ = 0, used_ = 0;
  std::unique_ptr<unsigned char[]> last_;
  bool haveLast_ = false;
  uint64_t written_ = 0;
};

// A record of a run being sorted, with the first 16 bytes of an encoding of
// its keys whose byte order is the records' order (SortKeyPrefix): most
// comparisons end there, without the record.
struct SortEntry {
  uint64_t high = 0, low = 0;
  const unsigned char* record = nullptr;
};

// A sorted stretch of the run file, counted in records rather than bytes. Merge multiplies by the
// record length to find it.
struct Run {
  uint64_t first = 0;  // record number in the run file
  uint64_t count = 0;
};

// One run's position during a merge. Records in [current, end) are loaded; `next` and `left`
// describe what is still in the file. After a refill, current == end means the run is exhausted.
struct Reader {
  uint64_t next = 0;  // next record number to read from the file
  uint64_t left = 0;  // records of the run not yet read
  unsigned char* base = nullptr;
  unsigned char* current = nullptr;
  unsigned char* end = nullptr;
  size_t chunk = 0;  // records per refill
  size_t run = 0;    // the run's place, for ties
};

// Holds the ordering used both for sorting runs in memory and for merging them. It refers to the
// caller's SortFormat, so that must outlive it; its public methods are const and work in buffers
// the caller passes.
class Sorter {
 public:
  Sorter(const SortFormat& format, char separator) : format_(format), separator_(separator) {
    size_t encoded = 0;
    for (int i = 0; i < format.keyCount; ++i) {
      const SortKey& k = format.keys[i];
      // A numeric key takes two bytes more than its text in Prefix, for the sign and the whole
      // length. This sum must match what Prefix emits, or whole_ could claim that cut-off keys are
      // complete.
      encoded += k.type == 'N' ? k.length + 2 : k.length;
    }
    whole_ = encoded <= 16;
  }

  int Compare(const unsigned char* a, const unsigned char* b) const {
    return CompareSortRecords(format_, a, b, separator_);
  }

  // The keys of record r encoded so that comparing the encodings byte by
  // byte orders the records as Compare does: bytes as they are ("C", "W"),
  // text as the weights of its bytes ("T"),
  // a numeric text as its sign, the length of its whole part and its
  // characters (all inverted for a negative number), a double as its bits
  // made to order as unsigned; each inverted when descending. The first 16
  // bytes of it, zero-padded.
  void Prefix(const unsigned char* r, SortEntry* e) const {
    // Zero padding doesn't affect the order, since a given format encodes each record to the same
    // length.
    unsigned char p[16] = {};
    size_t at = 0;
    for (int i = 0; i < format_.keyCount && at < sizeof p; ++i) {
      const SortKey& k = format_.keys[i];
      const unsigned char* x = r + k.position;
      const unsigned char flip = k.descending ? 0xFF : 0;
      // Applies the descending inversion and ignores bytes past the sixteenth, so a key may be cut
      // anywhere.
      auto put = [&](unsigned char b) {
        if (at < sizeof p) p[at++] = b ^ flip;
      };
      if (k.type == 'N') {
        const bool negative = x[0] == '-';
        const unsigned char sign = negative ? 0xFF : 0;
        const size_t whole = WholeLength(x, k.length, separator_);
        put(negative ? 0 : 1);
        // Lengths over 255 share one value. Such keys don't fit the prefix, so whole_ is false and
        // Compare settles the tie. For negative numbers the inversion puts longer ones first:
        // "-12" gives 0xFC and "-5" 0xFD.
        put(static_cast<unsigned char>((whole > 255 ? 255 : whole) ^ sign));
        for (uint32_t j = 0; j < k.length && at < sizeof p; ++j) put(x[j] ^ sign);
      } else if (k.type == 'E') {
        double d = 0;
        std::memcpy(&d, x, 8);
        uint64_t bits = 0;
        if (d != d) {
          // The largest value, above the encoding of positive infinity, which places NaN last as
          // in CompareDouble.
          bits = ~uint64_t(0);
        } else {
          if (d == 0) d = 0;  // -0 is 0
          std::memcpy(&bits, &d, 8);
          // Positive numbers get their top bit set and negative ones are inverted entirely, so
          // unsigned order follows numeric order. 1.0 is 0x3FF0000000000000 and becomes
          // 0xBFF0000000000000; -1.0 becomes 0x400FFFFFFFFFFFFF, which is smaller.
          bits = (bits >> 63) != 0 ? ~bits : bits ^ (uint64_t(1) << 63);
        }
        for (int j = 7; j >= 0; --j) put(static_cast<unsigned char>(bits >> (8 * j)));
      } else if (k.type == 'T' && format_.weights != nullptr) {
        for (uint32_t j = 0; j < k.length && at < sizeof p; ++j) put(format_.weights[x[j]]);
      } else {
        for (uint32_t j = 0; j < k.length && at < sizeof p; ++j) put(x[j]);
      }
    }
    uint64_t high = 0, low = 0;
    // Packed with the first byte most significant, so comparing the two integers gives the byte
    // order of p on any machine.
    for (int j = 0; j < 8; ++j) high = high << 8 | p[j];
    for (int j = 8; j < 16; ++j) low = low << 8 | p[j];
    e->high = high;
    e->low = low;
    e->record = r;
  }

  // Sorts `count` records at `records` and writes them in order.
  bool SortRun(unsigned char* records, size_t count, SortEntry* entries, RecordWriter& out) const {
    const size_t length = format_.recordLength;
    for (size_t i = 0; i < count; ++i) Prefix(records + i * length, &entries[i]);
    // Equal records keep their input order: the entries are in that order.
    std::sort(entries, entries + count, [this](const SortEntry& a, const SortEntry& b) {
      if (a.high != b.high) return a.high < b.high;
      if (a.low != b.low) return a.low < b.low;
      // When the prefix holds every key whole, equal prefixes mean equal keys and the records
      // needn't be read. Otherwise the difference may lie beyond byte 16.
      const int c = whole_ ? 0 : Compare(a.record, b.record);
      return c != 0 ? c < 0 : a.record < b.record;
    });
    for (size_t i = 0; i < count; ++i) {
      if (!out.Put(entries[i].record)) return false;
    }
    return true;
  }

  // Merges runs [first, last) of `source` into out, the buffer cut into one
  // read buffer per run.
  bool Merge(int source, const std::vector<Run>& runs, size_t first, size_t last,
             unsigned char* buffer, size_t bufferRecords, std::vector<Reader>& readers,
             std::vector<size_t>& heap, RecordWriter& out) const {
    const size_t k = last - first;
    const size_t length = format_.recordLength;
    // Must be at least 1, or Refill would load nothing and a run would look empty. Sort ensures it
    // by keeping the fan-in within bufferRecords.
    const size_t chunk = bufferRecords / k;
    readers.resize(k);
    heap.clear();
    for (size_t i = 0; i < k; ++i) {
      Reader& r = readers[i];
      r.next = runs[first + i].first;
      r.left = runs[first + i].count;
      r.base = buffer + i * chunk * length;
      r.chunk = chunk;
      r.run = i;
      r.current = r.end = r.base;
      if (!Refill(source, r)) return false;
      if (r.current != r.end) heap.push_back(i);
    }
    auto before = [&](size_t a, size_t b) {
      const int c = Compare(readers[a].current, readers[b].current);
      // Runs follow input order, so giving ties to the earlier run keeps equal records in that
      // order across the merge.
      return c != 0 ? c < 0 : readers[a].run < readers[b].run;
    };
    // Builds the heap from the last parent up to the root.
    for (size_t i = heap.size() / 2; i-- > 0;) SiftDown(heap, i, before);
    while (!heap.empty()) {
      Reader& r = readers[heap[0]];
      // The record must be copied out before any refill, which overwrites the memory r.current
      // points into.
      if (!out.Put(r.current)) return false;
      r.current += length;
      if (r.current == r.end) {
        if (!Refill(source, r)) return false;
        if (r.current == r.end) {
          // The run is finished: the last reader takes its place at the root and is sifted down
          // below.
          heap[0] = heap.back();
          heap.pop_back();
          if (heap.empty()) break;
        }
      }
      SiftDown(heap, 0, before);
    }
    return true;
  }

 private:
  // Loads the next chunk, shorter at the end of the run. With nothing left it succeeds and sets
  // current == end, which Merge takes as exhaustion.
  bool Refill(int source, Reader& r) const {
    const size_t n = size_t(std::min<uint64_t>(r.left, r.chunk));
    const size_t length = format_.recordLength;
    if (n > 0 && !ReadAt(source, r.base, n * length, r.next * length)) return false;
    r.next += n;
    r.left -= n;
    r.current = r.base;
    r.end = r.base + n * length;
    return true;
  }

  // Moves heap[i] down until neither child comes before it; the subtrees below i must already be
  // heaps.
  template <class Before>
  static void SiftDown(std::vector<size_t>& heap, size_t i, const Before& before) {
    const size_t n = heap.size();
    for (;;) {
      size_t best = i;
      const size_t l = 2 * i + 1, r = l + 1;
      if (l < n && before(heap[l], heap[best])) best = l;
      if (r < n && before(heap[r], heap[best])) best = r;
      if (best == i) return;
      std::swap(heap[i], heap[best]);
      i = best;
    }
  }

  const SortFormat& format_;
  char separator_;
  bool whole_ = false;  // the 16 bytes hold every key whole
};

bool Cancelled(const StopRequest* stop) { return StopReason(stop) != 0; }
// Falls back to ERR_SORT because callers also come here when StartOutput failed without any stop
// request.
MessageId Stop(const StopRequest* stop) {
  const MessageId why = StopReason(stop);
  return why != 0 ? why : ERR_SORT;
}

// The output starts empty at its beginning; it may be the input, which has
// been read in full by then.
bool StartOutput(int fd) { return lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0; }

// Sorts in memory when everything fits the budget, otherwise writes sorted runs to a temporary
// file and merges them, in several passes if needed. Both descriptors remain the caller's. A stop
// request is checked before each run, each merge and the final output, not within them.
MessageId Sort(int inFd, int outFd, std::string_view formatText, uint64_t* recordCount,
               const StopRequest* cancel, const unsigned char* weights) {
  *recordCount = 0;
  SortFormat format;
  if (!ParseSortFormat(formatText, &format)) return ERR_SORT;
  // Set after parsing, because ParseSortFormat resets the whole format.
  format.weights = weights;
  const size_t length = format.recordLength;
  const Sorter sorter(format, values::DecimalSeparator());

  struct stat st {};
  if (inFd < 0 || outFd < 0 || fstat(inFd, &st) != 0 || !S_ISREG(st.st_mode)) return ERR_SORT;
  const uint64_t size = uint64_t(st.st_size);
  if (size % length != 0) return ERR_SORT;
  const uint64_t n = size / length;

  const size_t budget = SortMemory();
  // The budget covers each record plus its entry. With 64 MiB, 100-byte records and 24-byte
  // entries that is 67108864 / 124 = 541200 records. A record bigger than the budget still gets a
  // run of one.
  size_t runRecords = std::max<size_t>(1, budget / (length + sizeof(SortEntry)));
  // Small inputs allocate only what they need; an empty one still gets room for one record.
  if (n <= runRecords) runRecords = size_t(std::max<uint64_t>(n, 1));
  // A merge needs a record from each of two runs in memory, even when a run holds a single record.
  const size_t bufferRecords = std::max<size_t>(runRecords, 2);
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[bufferRecords * length]);
  std::unique_ptr<SortEntry[]> entries(new SortEntry[runRecords]);

  if (n <= runRecords) {
    // One run: sorted in memory straight into the output.
    if (n > 0 && !ReadAt(inFd, buffer.get(), size_t(n) * length, 0)) return ERR_SORT;
    // The stop check comes first, so a cancelled sort hasn't truncated the output.
    if (Cancelled(cancel) || !StartOutput(outFd)) return Stop(cancel);
    RecordWriter writer(outFd, format, true);
    if (!sorter.SortRun(buffer.get(), size_t(n), entries.get(), writer) || !writer.Flush()) {
      return ERR_SORT;
    }
    *recordCount = writer.written();
    return 0;
  }

  // Sorted runs, one after the other in a temporary file.
  File runs = TempFile();
  if (runs.fd() < 0) return ERR_SORT;
  std::vector<Run> list;
  {
    // Duplicates stay in the runs: the list below assumes that `count` records were written for
    // each run, and dropping some would shift the later ones. They are dropped while writing the
    // final output.
    RecordWriter writer(runs.fd(), format, false);
    for (uint64_t first = 0; first < n; first += runRecords) {
      const size_t count = size_t(std::min<uint64_t>(runRecords, n - first));
      if (Cancelled(cancel)) return Stop(cancel);
      if (!ReadAt(inFd, buffer.get(), count * length, first * length) ||
          !sorter.SortRun(buffer.get(), count, entries.get(), writer)) {
        return ERR_SORT;
      }
      list.push_back({first, count});
    }
    // The merge reads this file back through the descriptor, so the buffered tail has to be in it
    // first.
    if (!writer.Flush()) return ERR_SORT;
  }
  // The merge compares records directly, so the entries' memory is released early.
  entries.reset();

  // Each run gets a read buffer of at least 64 KiB while the budget allows.
  const size_t fanIn = std::clamp<size_t>(bufferRecords * length / kMinReadChunkBytes, 2,
                                          std::min(kMaxFanIn, bufferRecords));
  std::vector<Reader> readers;
  std::vector<size_t> heap;
  readers.reserve(fanIn);
  heap.reserve(fanIn);
  // Each pass merges neighbouring groups into a new temporary file until one merge can take all
  // runs. With a fan-in of 825, 2000 runs become 3. Grouping neighbours keeps the runs in input
  // order, on which the tie rule in Merge depends.
  while (list.size() > fanIn) {
    File next = TempFile();
    if (next.fd() < 0) return ERR_SORT;
    RecordWriter writer(next.fd(), format, false);
    std::vector<Run> merged;
    for (size_t first = 0; first < list.size(); first += fanIn) {
      const size_t last = std::min(list.size(), first + fanIn);
      const uint64_t start = writer.written();
      if (Cancelled(cancel)) return Stop(cancel);
      if (!sorter.Merge(runs.fd(), list, first, last, buffer.get(), bufferRecords, readers, heap,
                        writer)) {
        return ERR_SORT;
      }
      merged.push_back({start, writer.written() - start});
    }
    if (!writer.Flush()) return ERR_SORT;
    // Closes the previous temporary file, which has no name left, so its space is released before
    // the next pass.
    runs = std::move(next);
    list = std::move(merged);
  }

  if (Cancelled(cancel) || !StartOutput(outFd)) return Stop(cancel);
  RecordWriter writer(outFd, format, true);
  if (!sorter.Merge(runs.fd(), list, 0, list.size(), buffer.get(), bufferRecords, readers, heap,
                    writer) ||
      !writer.Flush()) {
    return ERR_SORT;
  }
  *recordCount = writer.written();
  return 0;
}

}  // namespace

// Takes the clauses in any order, except that W( must come after the others, as it swallows text
// up to the last parenthesis. S( and F( are required; a second S( is an error, while a repeated F(
// or DUPO( replaces the earlier values. On failure *format may be partly filled.
bool ParseSortFormat(std::string_view text, SortFormat* format) {
  *format = SortFormat();
  bool haveKeys = false, haveLength = false;
  size_t at = 0;
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("S(")) {
      if (haveKeys) return false;
      at += 2;
      if (!ParseKeys(text, &at, format)) return false;
      haveKeys = true;
    } else if (rest.starts_with("F(")) {
      at += 2;
      if (!text.substr(at).starts_with("FIX,")) return false;
      at += 4;
      if (!ReadNumber(text, &at, &format->recordLength) || format->recordLength == 0 ||
          !Expect(text, &at, ')')) {
        return false;
      }
      haveLength = true;
    } else if (rest.starts_with("DUPO(")) {
      at += 5;
      uint32_t unused = 0, position = 0;
      // The number after B must be present but isn't used; the length comes from F(.
      if (!Expect(text, &at, 'B') || !ReadNumber(text, &at, &unused) || !Expect(text, &at, ',') ||
          !ReadNumber(text, &at, &position) || position == 0 || !Expect(text, &at, ',') ||
          !ReadNumber(text, &at, &format->dupoLength) || format->dupoLength == 0 ||
          !Expect(text, &at, ')')) {
        return false;
      }
      format->dupo = true;
      format->dupoPosition = position - 1;
    } else if (rest.starts_with("W(")) {
      // The directory may hold any character: the clause runs to the last
      // closing parenthesis.
      const size_t close = text.rfind(')');
      if (close == std::string_view::npos || close < at + 1) return false;
      at = close + 1;
    } else {
      // Characters that don't start a known clause are skipped one at a time.
      ++at;
    }
  }
  if (!haveKeys || !haveLength) return false;
  const uint64_t length = format->recordLength;
  for (int i = 0; i < format->keyCount; ++i) {
    // Done after the loop because F( may follow S(. The 64-bit sum can't wrap, and this check is
    // what lets the comparisons index into records without testing bounds.
    if (uint64_t(format->keys[i].position) + format->keys[i].length > length) return false;
  }
  if (format->dupo && uint64_t(format->dupoPosition) + format->dupoLength > length) return false;
  return true;
}

// Lengthens each C, T and N key by one byte where the record has a byte after it, so that byte
// takes part in the comparison. A key ending at the record's end stays as it is, which keeps all
// keys inside the record. Each call extends again, so apply it once per format.
void AddNullMarks(SortFormat* format) {
  for (int i = 0; i < format->keyCount; ++i) {
    SortKey& k = format->keys[i];
    if (k.type != 'C' && k.type != 'T' && k.type != 'N') continue;
    if (uint64_t(k.position) + k.length < format->recordLength) ++k.length;
  }
}

// Builds text that ParseSortFormat reads back, turning positions into counts from 1: an 8-byte
// ascending C key at position 0 in 20-byte records gives "S(1,8,C,A)F(FIX,20)". The weights aren't
// part of the text and have to be passed separately.
std::string SortFormatText(const SortFormat& format) {
  std::string text = "S(";
  for (int i = 0; i < format.keyCount; ++i) {
    const SortKey& k = format.keys[i];
    if (i > 0) text += ',';
    text += std::to_string(k.position + 1) + ',' + std::to_string(k.length) + ',' + k.type + ',' +
            (k.descending ? 'D' : 'A');
  }
  text += ')';
  if (format.dupo) {
    text += "DUPO(B" + std::to_string(format.recordLength) + ',' +
            std::to_string(format.dupoPosition + 1) + ',' + std::to_string(format.dupoLength) + ')';
  }
  text += "F(FIX," + std::to_string(format.recordLength) + ')';
  return text;
}

namespace {

// Equal-length texts by the weights of their bytes.
int CompareWeightedKey(const unsigned char* w, const unsigned char* x, const unsigned char* y,
                       size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (x[i] == y[i]) continue;
    const int d = int(w[x[i]]) - int(w[y[i]]);
    if (d != 0) return d < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace

// The reference order: the first key that differs decides, and 0 means all keys tie.
// Sorter::Prefix encodes the same rules, so a change to either must be made in both, or runs would
// be sorted differently from how they are merged.
int CompareSortRecords(const SortFormat& format, const unsigned char* a, const unsigned char* b,
                       char separator) {
  for (int i = 0; i < format.keyCount; ++i) {
    const SortKey& key = format.keys[i];
    const unsigned char* x = a + key.position;
    const unsigned char* y = b + key.position;
    int c = 0;
    switch (key.type) {
      case 'E':
        c = CompareDouble(x, y);
        break;
      case 'N':
        c = CompareNumericText(x, y, key.length, separator);
        break;
      case 'T':
        c = format.weights != nullptr ? CompareWeightedKey(format.weights, x, y, key.length)
                                      : Sign(std::memcmp(x, y, key.length));
        break;
      default:
        c = Sign(std::memcmp(x, y, key.length));
        break;
    }
    if (c != 0) return key.descending ? -c : c;
  }
  return 0;
}

// Wraps Sort so that running out of memory becomes ERR_SORT instead of an exception. recordCount
// may be null; on failure it is set to 0.
MessageId ExternalSort(int input, int output, std::string_view format, uint64_t* recordCount,
                       const StopRequest* cancel, const unsigned char* textWeights) {
  uint64_t ignored = 0;
  if (recordCount == nullptr) recordCount = &ignored;
  try {
    const MessageId rc = Sort(input, output, format, recordCount, cancel, textWeights);
    if (rc != 0) *recordCount = 0;
    return rc;
  } catch (const std::bad_alloc&) {
    *recordCount = 0;
    return ERR_SORT;
  } catch (const std::length_error&) {
    *recordCount = 0;
    return ERR_SORT;
  }
}

MessageId ExternalSort(const std::string& input, const std::string& output, std::string_view format,
                       uint64_t* recordCount) {
  if (recordCount != nullptr) *recordCount = 0;
  SortFormat parsed;
  // Checked before any file is opened, so a bad format doesn't create the output.
  if (!ParseSortFormat(format, &parsed)) return ERR_SORT;
  const bool same = input == output;
  File in(open(input.c_str(), (same ? O_RDWR : O_RDONLY) | O_CLOEXEC));
  if (in.fd() < 0) return ERR_SORT;
  if (same) return ExternalSort(in.fd(), in.fd(), format, recordCount, nullptr);
  // Opened without O_TRUNC, since it may turn out to be the input under another name; Sort
  // truncates it once the input has been read.
  File out(open(output.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  struct stat a {
  }, b{};
  if (out.fd() < 0 || fstat(in.fd(), &a) != 0 || fstat(out.fd(), &b) != 0) return ERR_SORT;
  // Another name of the input: sorted in place through the input's descriptor.
  const int target = (a.st_dev == b.st_dev && a.st_ino == b.st_ino) ? -1 : out.fd();
  if (target < 0) {
    out.Close();
    // Opened anew because `in` is read-only here. If this fails the descriptor is -1, which Sort
    // rejects.
    File both(open(input.c_str(), O_RDWR | O_CLOEXEC));
    return ExternalSort(both.fd(), both.fd(), format, recordCount, nullptr);
  }
  const MessageId rc = ExternalSort(in.fd(), target, format, recordCount, nullptr);
  // Closed explicitly because an error can surface only at close, and the destructor would hide
  // it.
  if (!out.Close()) return ERR_SORT;
  return rc;
}

// Returns a read-write descriptor that the caller must close, or -1. The file disappears once its
// last descriptor is closed, so an aborted sort leaves nothing to clean up.
int CreateTempFile() {
  const std::string dir = setup::TempDirectory();
  // Without a name from the start where the file system allows it; else
  // named for the instant between creation and unlinking.
  int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // Appended without a separator, so the directory has to end in a slash for the file to land
  // inside it.
  std::string name = dir + "QVXXXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(name.c_str());
  if (fchmod(fd, 0600) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Deadlines must be taken from this same clock to be comparable. It is coarse but cheap to read
// and unaffected by changes of the system time.
int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Returns 0 to go on, otherwise the message to report; cancellation takes precedence over the
// deadline. A null request never stops, and a deadline of 0 means none.
MessageId StopReason(const StopRequest* stop) {
  if (stop == nullptr) return 0;
  // The atomic load allows another thread to set the flag during the sort. atomic_ref needs a
  // non-const object, hence the cast; nothing is written through it.
  if (std::atomic_ref<int>(const_cast<int&>(stop->cancelled)).load(std::memory_order_relaxed) != 0)
    return resources::ERR_CANCELLED;
  if (stop->deadlineMs != 0 && MonotonicMs() >= stop->deadlineMs)
    return resources::ERR_QUERYTIMEOUT;
  return 0;
}

// Budget in bytes, read once at the start of each sort. A nonzero SetSortMemory value wins over
// the setting.
size_t SortMemory() {
  const size_t set = g_memory.load();
  if (set != 0) return set;
  size_t mb = kDefaultMiB;
  const std::string value = setup::DriverKeyOr("SortMemory", "", 16);
  if (!value.empty()) {
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    // The whole value must be a number from 1 to 1048576 (MiB); "8" gives 8388608 bytes, while
    // "8MB" or "0" falls back to the default.
    if (end != value.c_str() && *end == 0 && v >= 1 && v <= (1L << 20)) mb = size_t(v);
  }
  return mb << 20;
}

// Passing 0 returns control to the setting. A sort already running keeps the budget it started
// with.
void SetSortMemory(size_t bytes) { g_memory.store(bytes); }

}  // namespace engine
