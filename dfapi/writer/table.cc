// The files of a table: FILELIST.CFG entries, the 3.x .DAT header, the .TAG
// column list, empty index files, and the appender that adds records at the
// end of a .DAT.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

constexpr size_t kFileListEntry = dfapi::filelist::kEntry;
constexpr size_t kFileListEntries = dfapi::filelist::kEntries;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Consulted just when CreateTable picks a number itself; a number set by the caller is not tested
// here. 50 and 251 through 299 are skipped, so with 1 to 49 taken the pick is 51, and after 250
// comes 300.
bool Reserved(int n) { return n == 50 || (n >= 251 && n <= 299); }

// O_EXCL makes an existing path an error instead of an overwrite, so the unlink on failure can
// remove nothing but the file this call made. The result of close counts too, since a write error
// may surface there.
MessageId WriteNewFile(const std::string& path, const void* data, size_t size,
                       std::string* detail) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (detail) *detail = "cannot create " + path + ": " + ErrnoText();
    return DFERR_CANT_CREATE_DATAFILE;
  }
  bool ok = WriteAll(fd, data, size, 0);
  ok = close(fd) == 0 && ok;
  if (!ok) {
    // The text is built before unlink, which could change errno.
    if (detail) *detail = "cannot write " + path + ": " + ErrnoText();
    unlink(path.c_str());
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

}  // namespace

// An empty dir leaves the name relative to the current directory; "a" and "a/" both give "a/name".
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Reads errno at the moment of the call, so call it before any cleanup that could overwrite errno.
std::string ErrnoText() { return std::strerror(errno); }

namespace {
// Repeats a pread or pwrite until all of `size` bytes are moved; false on an
// error or at the end of the file.
template <typename Byte, typename Io>
bool MoveAll(Io io, int fd, Byte* p, size_t size, uint64_t offset) {
  // A short transfer moves all three cursors: with 1000 bytes wanted at offset 0 and 600 moved,
  // the next round asks for 400 at offset 600. A size of 0 succeeds without a system call.
  while (size) {
    ssize_t n = io(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // pread returns 0 at the end of the file; treating that as progress would loop forever.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}
}  // namespace

// pwrite and pread take the offset explicitly, so neither WriteAll nor ReadAll uses or moves the
// descriptor's own file position.
bool WriteAll(int fd, const void* data, size_t size, uint64_t offset) {
  return MoveAll(pwrite, fd, static_cast<const uint8_t*>(data), size, offset);
}

bool ReadAll(int fd, void* data, size_t size, uint64_t offset) {
  return MoveAll(pread, fd, static_cast<uint8_t*>(data), size, offset);
}

// Mappings of 32 MiB or less keep their pages. Dropping pages loses nothing because the mapping is
// PROT_READ and has no changes of its own; the const_cast is there just for madvise's signature.
void MappedFile::Trim() const {
  if (data_ && size_ > (size_t(32) << 20))
    madvise(const_cast<uint8_t*>(data_), size_, MADV_DONTNEED);
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

// Expects an object that holds no mapping yet, since data_ and size_ are set without unmapping
// earlier ones. Afterwards data_ is null exactly when size_ is 0, which the destructor and Trim
// rely on.
bool MappedFile::Open(const std::string& path, uint64_t maxSize, std::string* why) {
  std::string reason;
  int fd = dfapi::OpenRegularFile(path, O_RDONLY, maxSize, &reason);
  if (fd < 0) {
    if (why) *why = reason;
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    if (why) *why = "cannot examine " + path + ": " + ErrnoText();
    close(fd);
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap rejects a length of 0, so an empty file skips it and Open succeeds with null data.
  if (size_) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      // Keeps the mmap error for the caller, as close may change errno; size_ goes back to 0 to
      // match the null data_.
      int e = errno;
      if (why) *why = "cannot map " + path + ": " + ErrnoText();
      close(fd);
      size_ = 0;
      errno = e;
      return false;
    }
    data_ = static_cast<const uint8_t*>(p);
  }
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  return true;
}

std::string IndexPath(const std::string& dir, const std::string& root, int n) {
  std::string name = root + ".k" + std::to_string(n);
  std::string found = FindFileNoCase(dir, name);
  return found.empty() ? JoinPath(dir, name) : found;
}

// Works by elimination: every slot from 1 to the highest starts as live, the deleted-record chain
// strikes out its members, and a pass over the rest strikes out slots without data. Chain faults
// go to map->problems and do not fail the call, so callers must look there as well as at the
// return code.
MessageId MapRecords(const std::string& dir, const std::string& root, RecordMap* map,
                     std::string* detail) {
  if (MessageId rc = ReadTableHeader(dir, root, &map->info, detail)) return rc;
  const TableDefinition& def = map->info.def;
  map->path = FindFileNoCase(dir, root + ".dat");
  if (map->info.compression) {
    if (detail) *detail = map->path + ": compressed tables are not supported";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  std::string why;
  if (!map->file.Open(map->path, dfapi::kMaxDatFileSize, &why)) {
    if (detail) *detail = why;
    return DFERR_CANT_OPEN_DATA_FILE;
  }
  const uint32_t hi = map->info.highest;
  // Bounds hi before it sizes the live vector and before any record is read through the mapping.
  // With hi at 0 the null record must still fit.
  if (hi > kHardMaxRecords || RecordPosition(def, hi) + def.recordLength > map->file.size()) {
    if (detail)
      *detail = map->path + ": the file is shorter than its highest record (" + std::to_string(hi) +
                ") needs";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  // One entry more than the highest record, so that live[r] is indexed by record number: hi = 5
  // gives six entries, with entry 0 cleared for the null record.
  map->live.assign(static_cast<size_t>(hi) + 1, 1);
  map->live[0] = 0;
  map->chainLength = 0;
  // Clearing live[r] doubles as the visited mark, so the walk ends after at most hi steps even on
  // a damaged chain. With hi = 5 and links 3, 5, 3, slots 3 and 5 are cleared, chainLength is 2,
  // and meeting 3 again is reported as a loop.
  for (uint32_t r = map->info.freeHead; r != 0;) {
    if (r > hi) {
      map->problems.push_back("deleted-record chain points to record " + std::to_string(r) +
                              " beyond the highest record " + std::to_string(hi));
      break;
    }
    if (!map->live[r]) {
      map->problems.push_back("deleted-record chain loops at record " + std::to_string(r));
      break;
    }
    map->live[r] = 0;
    ++map->chainLength;
    r = dfapi::ChainLink(map->Record(r), def.recordLength);
  }
  // Counted from the slots themselves, so it can differ from info.liveCount, which is the header's
  // figure.
  map->liveCount = 0;
  for (uint32_t r = 1; r <= hi; ++r) {
    // Stands before the skip of dead slots; otherwise a trim would be missed whenever the record
    // at a multiple of kTrimEvery is deleted.
    if (r % kTrimEvery == 0) map->file.Trim();
    if (!map->live[r]) continue;
    if (dfapi::SlotHoldsData(map->Record(r), def.recordLength))
      ++map->liveCount;
    else
      map->live[r] = 0;
  }
  return 0;
}

// The list is emptied first, so a failed read leaves no entries of an earlier call behind. The
// size read is capped, and an empty file gives an empty buffer to parse.
MessageId ReadFileList(const std::string& dir, std::vector<FileListEntry>* entries,
                       std::string* detail, std::vector<std::string>* notices) {
  entries->clear();
  std::string path = FindFileNoCase(dir, "filelist.cfg");
  std::string why = "no FILELIST.CFG in " + dir;
  int fd =
      path.empty() ? -1 : dfapi::OpenRegularFile(path, O_RDONLY, dfapi::kMaxFileListSize, &why);
  if (fd < 0) {
    if (detail) *detail = why;
    return DFERR_CANT_OPEN_FILE_LIST;
  }
  // Entries past the largest file list DataFlex writes are not read.
  struct stat st;
  size_t size = 0;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    size = std::min(kFileListEntries * kFileListEntry, static_cast<size_t>(st.st_size));
  std::vector<uint8_t> list(size);
  const bool ok = ReadAll(fd, list.data(), size, 0);
  close(fd);
  if (!ok) {
    if (detail) *detail = "cannot read " + path + ": " + ErrnoText();
    return DFERR_CANT_OPEN_FILE_LIST;
  }
  std::vector<std::string> found;
  dfapi::ParseFileList(list.data(), size, entries, &found);
  if (notices)
    for (auto& n : found) notices->push_back(path + ": " + n);
  return 0;
}

// Text that strtol consumes to its end is a file number, anything else a name: "12" looks for
// entry 12, "12a" for a logical name. On failure *entry is left as it was.
MessageId ResolveTable(const std::string& dir, const std::string& table, FileListEntry* entry,
                       std::string* detail) {
  std::vector<FileListEntry> list;
  if (MessageId rc = ReadFileList(dir, &list, detail)) return rc;
  char* end = nullptr;
  long n = std::strtol(table.c_str(), &end, 10);
  bool numeric = !table.empty() && end && *end == 0;
  for (const auto& e : list) {
    if ((numeric && e.number == n) || (!numeric && EqualNoCase(e.logical, table))) {
      *entry = e;
      return 0;
    }
  }
  // A second pass, so that a logical name anywhere in the list wins over an equal root name in an
  // earlier entry.
  if (!numeric)
    for (const auto& e : list)
      if (EqualNoCase(e.root, table)) {
        *entry = e;
        return 0;
      }
  if (detail) *detail = "no table '" + table + "' in the file list of " + dir;
  return DFERR_BAD_FILE_NUMBER;
}

// Builds the definition from the .DAT header and the .TAG names. File number, logical name and
// display name are not filled in, because they are kept in the file list.
MessageId ReadTableHeader(const std::string& dir, const std::string& root, DatInfo* info,
                          std::string* detail) {
  *info = DatInfo();
  // A colon marks a root that belongs to another back end, which has no .DAT to read here.
  if (root.find(':') != std::string::npos) {
    if (detail) *detail = "'" + root + "' lives in another database back end";
    return DFERR_BAD_DRIVER_NAME;
  }
  std::string path = FindFileNoCase(dir, root + ".dat");
  std::string why = "cannot open " + JoinPath(dir, root + ".dat");
  int fd = path.empty() ? -1 : dfapi::OpenRegularFile(path, O_RDONLY, dfapi::kMaxDatFileSize, &why);
  if (fd < 0) {
    if (detail) *detail = why;
    return DFERR_CANT_OPEN_DATA_FILE;
  }
  uint8_t h[kHeaderSize];
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && ReadAll(fd, h, sizeof h, 0);
  close(fd);
  auto bad = [&](const std::string& what) {
    if (detail) *detail = path + ": " + what;
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  };
  if (!ok) return bad("shorter than a DataFlex 3.x header");
  info->fileSize = static_cast<uint64_t>(st.st_size);
  // Compressed tables are described like any other; what may be done with
  // their records is for the caller to say.
  dfapi::TableDef parsed;
  if (dfapi::ParseHeader(h, sizeof h, &parsed, &why, true)) return bad(why);
  info->highest = parsed.highest;
  info->freeHead = parsed.deletedHead;
  info->liveCount = parsed.liveCount;
  info->compression = parsed.compression;
  // Column names from the .TAG file (numbered names without one); a .TAG
  // that cannot be read or is not a list of names is refused.
  const std::string tag = FindFileNoCase(dir, root + ".tag");
  if (!tag.empty()) {
    std::string text;
    if (!dfapi::ReadRegularFile(tag, dfapi::kMaxTagSize, &text, &why) ||
        dfapi::ParseTag(text, &parsed, &why)) {
      if (detail) *detail = tag + ": " + why;
      return DFERR_TAG_FILE_ERROR;
    }
  }
  TableDefinition& s = info->def;
  s.rootName = root;
  s.maxRecords = parsed.maxRecords;
  s.reuseDeleted = parsed.reuseDeleted;
  s.recordsPerBlock = parsed.recordsPerBlock;
  s.recordLength = parsed.recordLength;
  for (size_t i = 0; i < parsed.fields.size(); ++i) {
    const dfapi::FieldDef& p = parsed.fields[i];
    FieldDefinition f;
    // Unnamed fields are numbered from 1, so the third one becomes "FIELD3".
    f.name = p.name.empty() ? "FIELD" + std::to_string(i + 1) : p.name;
    f.type = static_cast<FieldType>(p.type);
    f.length = p.length;
    f.decimals = p.decimals;
    // The parsed offset counts from 0 and the definition's from 1: a field at the start of the
    // record has offset 1.
    f.offset = static_cast<uint16_t>(p.offset + 1);
    f.mainIndex = p.mainIndex;
    f.relatedFile = p.relatedFile;
    f.relatedField = p.relatedField;
    s.fields.push_back(std::move(f));
  }
  // parsed.indexes is addressed by index number, while s.indexes is packed. A table with indexes 1
  // and 3 gets two elements, so use ix.number and not the position to tell them apart.
  for (int k = 1; k <= kMaxIndexes; ++k) {
    const dfapi::IndexDef& p = parsed.indexes[k];
    if (p.segmentCount == 0) continue;
    IndexDefinition ix;
    ix.number = static_cast<uint8_t>(k);
    ix.batch = p.batch;
    for (int j = 0; j < p.segmentCount; ++j)
      ix.segments.push_back(
          {p.segments[j].field, p.segments[j].descending(), p.segments[j].ignoreCase()});
    s.indexes.push_back(std::move(ix));
  }
  return 0;
}

// Writes .dat, .tag and index files, then the file-list entry, and removes the files it made if a
// later write fails. It takes no lock of its own; CreateListedTable calls it with the list lock
// held and a journal written.
MessageId CreateTable(const std::string& dir, TableDefinition* def, std::string* detail) {
  if (MessageId rc = LayoutTable(def, detail)) return rc;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (detail) *detail = "no directory " + dir;
    return DFERR_FILE_NOT_FOUND;
  }
  if (!FindFileNoCase(dir, def->rootName + ".dat").empty()) {
    if (detail) *detail = def->rootName + ".dat already exists in " + dir;
    return DFERR_CANT_CREATE_DATAFILE;
  }
  // File list: create when missing, then pick and check the slot.
  std::string listPath = FindFileNoCase(dir, "filelist.cfg");
  // The new list is not among the files undo removes, so it stays when a later step fails. Its
  // first 12 bytes hold the name, in slot 0, which is not given to a table.
  if (listPath.empty()) {
    std::vector<uint8_t> empty(static_cast<size_t>(kFileListEntries) * kFileListEntry, 0);
    std::memcpy(empty.data(), "filelist.cfg", 12);
    listPath = JoinPath(dir, "filelist.cfg");
    if (MessageId rc = WriteNewFile(listPath, empty.data(), empty.size(), detail)) return rc;
  }
  std::vector<FileListEntry> list;
  if (MessageId rc = ReadFileList(dir, &list, detail)) return rc;
  for (const auto& e : list) {
    if (EqualNoCase(e.logical, def->logicalName)) {
      if (detail)
        *detail = "table " + def->logicalName + " is already file " + std::to_string(e.number);
      return DFERR_WORK_FILE_NUMBER_IN_USE;
    }
    // A fileNumber of 0 asks for a free one, so the clash test applies just to a number the caller
    // chose.
    if (def->fileNumber && e.number == def->fileNumber) {
      if (detail)
        *detail = "file number " + std::to_string(e.number) + " is in use by " + e.logical;
      return DFERR_WORK_FILE_NUMBER_IN_USE;
    }
  }
  struct stat lst;
  stat(listPath.c_str(), &lst);
  // Whole entries in the file; a partial one at the end is dropped by the division. Slot 0 is
  // excluded, so a list of 4096 entries offers numbers 1 to 4095.
  const int slots = static_cast<int>(lst.st_size / static_cast<off_t>(kFileListEntry));
  if (!def->fileNumber) {
    // Takes the lowest unused number: with 1, 2 and 4 listed it settles on 3.
    for (int n = 1; n < slots && !def->fileNumber; ++n) {
      if (Reserved(n)) continue;
      bool used = false;
      for (const auto& e : list) used = used || e.number == n;
      if (!used) def->fileNumber = n;
    }
  }
  // Catches a search that found nothing, still 0, as well as a given number outside the list,
  // whose entry would otherwise be written past the end of the file.
  if (def->fileNumber <= 0 || def->fileNumber >= slots) {
    if (detail) *detail = "no free file number in " + listPath;
    return DFERR_BAD_FILE_NUMBER;
  }

  // .DAT: header, then the null record.
  std::vector<uint8_t> dat(kHeaderSize + def->recordLength, 0);
  uint8_t* h = dat.data();
  // The buffer starts zeroed, so the highest record and the live count are already 0 for the new
  // table.
  Put32(h + dfapi::hdr::kMaxRecords, def->maxRecords);
  h[dfapi::hdr::kMarker] = h[dfapi::hdr::kMarker + 1] = 0x1E;
  // Bytes of unknown meaning, set as DataFlex sets them in new tables.
  h[0x41] = 1;
  h[0xA3] = 6;
  h[0xA9] = 1;
  h[0xAD] = 1;
  Put16(h + dfapi::hdr::kRecordsPerBlock, def->recordsPerBlock);
  Put16(h + dfapi::hdr::kRecordLength, def->recordLength);
  h[dfapi::hdr::kReuseDeleted] = def->reuseDeleted ? 1 : 0;
  h[dfapi::hdr::kFieldCount] = static_cast<uint8_t>(def->fields.size());
  h[dfapi::hdr::kLockType] = 1;  // file locking
  for (const auto& ix : def->indexes)
    dfapi::PutIndexRow(HeaderIndex(ix),
                       h + dfapi::hdr::kIndexTable + dfapi::hdr::kIndexRow * (ix.number - 1));
  // At most 15 characters of the root name are stored, in upper case. The cast to unsigned char
  // matters because toupper is undefined for negative values.
  for (size_t i = 0; i < 15 && i < def->rootName.size(); ++i)
    h[dfapi::hdr::kRootName + i] =
        static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(def->rootName[i])));
  for (size_t i = 0; i < def->fields.size(); ++i)
    dfapi::PutFieldEntry(HeaderField(def->fields[i]),
                         h + dfapi::hdr::kFieldTable + dfapi::hdr::kFieldEntry * i);
  const std::string base = JoinPath(dir, def->rootName);
  std::vector<std::string> made;
  // Holds just files this call created: a path is added after its write succeeds, and WriteNewFile
  // cleans up after its own failure.
  auto undo = [&] {
    for (const auto& p : made) unlink(p.c_str());
  };
  if (MessageId rc = WriteNewFile(base + ".dat", dat.data(), dat.size(), detail)) return rc;
  made.push_back(base + ".dat");
  TableStep("dat");
  std::string tag;
  // Names follow field order, one to a line.
  for (const auto& f : def->fields) tag += f.name + "\r\n";
  if (MessageId rc = WriteNewFile(base + ".tag", tag.data(), tag.size(), detail)) {
    undo();
    return rc;
  }
  made.push_back(base + ".tag");
  TableStep("tag");
  for (const auto& ix : def->indexes) {
    // An empty index is a single block with no keys. Its level count comes from maxRecords and not
    // from the present number of records.
    uint8_t block[kIndexBlockSize] = {};
    const int k = KeyLength(*def, ix);
    uint8_t* trailer = block + kTrailer;
    Put16(block, kRootRoom);
    Put32(trailer + dfapi::ixf::kTrailerBlocks, 1);
    Put32(trailer + dfapi::ixf::kTrailerBlocks2, 1);
    Put16(trailer + dfapi::ixf::kTrailerKeyLength, static_cast<uint32_t>(k));
    Put16(trailer + dfapi::ixf::kTrailerLevels,
          static_cast<uint32_t>(IndexLevels(k, def->maxRecords)));
    std::string path = base + ".k" + std::to_string(ix.number);
    // Looked up in any case: an old file of the same spelling would make WriteNewFile fail, and
    // one spelled differently could be found later in place of the new index.
    std::string old = FindFileNoCase(dir, def->rootName + ".k" + std::to_string(ix.number));
    if (!old.empty()) unlink(old.c_str());  // stale index of a removed table
    if (MessageId rc = WriteNewFile(path, block, sizeof block, detail)) {
      undo();
      return rc;
    }
    made.push_back(path);
    TableStep("index");
  }
  // The file-list entry goes in last: the table exists only once it is listed.
  uint8_t e[kFileListEntry];
  FileListEntry entry;
  entry.number = def->fileNumber;
  entry.root = def->rootName;
  entry.display = def->displayName;
  entry.logical = def->logicalName;
  dfapi::PutFileListEntry(entry, e);
  // Opened without O_CREAT, since the list must exist by now. The entry is overwritten in place at
  // its number times the entry size.
  int fd = open(listPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool ok =
      fd >= 0 && WriteAll(fd, e, sizeof e, static_cast<uint64_t>(def->fileNumber) * kFileListEntry);
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (ok) TableStep("entry");
  if (!ok) {
    if (detail) *detail = "cannot update " + listPath + ": " + ErrnoText();
    undo();
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

// ----- TableAppender --------------------------------------------------------

namespace {
constexpr size_t kAppendBuffer = 4 << 20;
}

// An earlier table is closed first, which also gives up its lock. After success the appender holds
// the file and its lock until Close, and the start values remember the state Rollback returns to.
MessageId TableAppender::Open(const std::string& dir, const std::string& root,
                              std::string* detail) {
  Close(nullptr);
  if (MessageId rc = ReadTableHeader(dir, root, &info_, detail)) return rc;
  if (info_.compression) {
    if (detail) *detail = root + " is a compressed table; compressed tables cannot be written";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  path_ = FindFileNoCase(dir, root + ".dat");
  fd_ = open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) {
    if (detail) *detail = "cannot open " + path_ + " for writing: " + ErrnoText();
    return DFERR_CANT_OPEN_DATA_FILE;
  }
  // An open-file-description lock: unlike a process lock it survives other
  // descriptors of the same file being closed (index rebuilds read the .DAT
  // while the appender holds it).
  struct flock lk = {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_len = static_cast<off_t>(dfapi::kTableLockEnd);
  // Does not wait: a conflicting lock fails at once. DropListedTable's lock also begins at byte 0,
  // so a drop and an append shut each other out.
  if (fcntl(fd_, F_OFD_SETLK, &lk) != 0) {
    if (detail) *detail = path_ + " is in use by another process";
    close(fd_);
    fd_ = -1;
    return DFERR_CANT_OPEN_AS_EXCLUSIVE;
  }
  // The end of the highest record, not of the file. The file may be longer, which is why
  // startSize_ is kept separately for Rollback.
  end_ = RecordPosition(info_.def, info_.highest) + info_.def.recordLength;
  if (info_.fileSize < end_) {
    if (detail) *detail = path_ + " is shorter than its record count says";
    close(fd_);
    fd_ = -1;
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  // bufStart_ is the file offset of buffer_[0] and end_ the offset after the last appended byte;
  // equal values mean an empty buffer.
  bufStart_ = startEnd_ = end_;
  startSize_ = info_.fileSize;
  startHighest_ = info_.highest;
  startLive_ = info_.liveCount;
  buffer_.assign(kAppendBuffer + 2 * 512 + kMaxRecordLength, 0);
  appended_ = 0;
  return 0;
}

// Writes the bytes from bufStart_ to end_. On failure bufStart_ stays put, so a later Flush writes
// the same bytes to the same place. The header is untouched: flushed records lie beyond its
// highest record until WriteCounters runs.
MessageId TableAppender::Flush(std::string* detail) {
  size_t used = static_cast<size_t>(end_ - bufStart_);
  if (used && !WriteAll(fd_, buffer_.data(), used, bufStart_)) {
    if (detail) *detail = "cannot write " + path_ + ": " + ErrnoText();
    return DFERR_WRITE_ERROR;
  }
  bufStart_ = end_;
  return 0;
}

MessageId TableAppender::Append(const uint8_t* record, std::string* detail) {
  if (fd_ < 0) return DFERR_FILE_NOT_OPEN;
  // Appending takes the slot after the highest one and does not reuse slots on the deleted-record
  // chain.
  const uint32_t r = info_.highest + 1;
  // Live records are held to maxRecords, slot numbers to kHardMaxRecords. With maxRecords 100, 99
  // live and highest 150, one more record is accepted as number 151.
  if (info_.liveCount + 1 > info_.def.maxRecords || r > kHardMaxRecords) {
    if (detail)
      *detail = "the table is full (" + std::to_string(info_.def.maxRecords) + " records at most)";
    return DFERR_MAX_REC_LESS_THAN_TOTAL;
  }
  const uint64_t pos = RecordPosition(info_.def, r);
  // The span is measured to the end of the new record, block fill included. From bufStart_ 1000, a
  // record ending at 4195304 makes exactly 4 MiB and still fits; one byte more flushes first.
  if (pos + info_.def.recordLength - bufStart_ > kAppendBuffer)
    if (MessageId rc = Flush(detail)) return rc;
  // Worked out after the possible Flush, which moves bufStart_. The fill must be zeroed because
  // Flush leaves old bytes in the buffer: with end_ at 5000 and pos at 5120, 120 bytes are
  // cleared.
  uint8_t* p = buffer_.data() + (end_ - bufStart_);
  std::memset(p, 0, static_cast<size_t>(pos - end_));  // block fill before a new block
  std::memcpy(buffer_.data() + (pos - bufStart_), record, info_.def.recordLength);
  end_ = pos + info_.def.recordLength;
  info_.highest = r;
  ++info_.liveCount;
  ++appended_;
  return 0;
}

// Two separate writes, at offsets 0 and 8, because the four bytes between them are not the
// appender's to change.
MessageId TableAppender::WriteCounters(uint32_t highest, uint32_t live, std::string* detail) {
  uint8_t counters[4];
  Put32(counters, highest);
  bool ok = WriteAll(fd_, counters, 4, 0);
  Put32(counters, live);
  ok = ok && WriteAll(fd_, counters, 4, 8);
  if (!ok) {
    if (detail) *detail = "cannot update the header of " + path_ + ": " + ErrnoText();
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

// Records go out before the counters, so a failed flush leaves the header's counts as they were.
// The table stays open and the start values are unchanged, so Rollback after Finish still returns
// to the state at Open.
MessageId TableAppender::Finish(std::string* detail) {
  if (fd_ < 0) return DFERR_FILE_NOT_OPEN;
  if (MessageId rc = Flush(detail)) return rc;
  if (MessageId rc = WriteCounters(info_.highest, info_.liveCount, detail)) return rc;
  if (fdatasync(fd_) != 0) {
    if (detail) *detail = "cannot write " + path_ + ": " + ErrnoText();
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

// Counters are set back before the file is cut, so a failure between the two leaves a header that
// does not count records past the end. The state in memory is reset even on failure, which
// discards buffered records.
MessageId TableAppender::Rollback(std::string* detail) {
  if (fd_ < 0) return DFERR_FILE_NOT_OPEN;
  MessageId rc = WriteCounters(startHighest_, startLive_, detail);
  if (!rc && ftruncate(fd_, static_cast<off_t>(startSize_)) != 0) {
    if (detail) *detail = "cannot truncate " + path_ + ": " + ErrnoText();
    rc = DFERR_WRITE_ERROR;
  }
  info_.highest = startHighest_;
  info_.liveCount = startLive_;
  end_ = bufStart_ = startEnd_;
  appended_ = 0;
  return rc;
}

// Does not flush: records appended since the last Finish are not counted in the header, and those
// still buffered are lost. Closing also releases the lock. With nothing open it returns 0.
MessageId TableAppender::Close(std::string* detail) {
  if (fd_ < 0) return 0;
  MessageId rc = 0;
  if (close(fd_) != 0) {
    rc = DFERR_WRITE_ERROR;
    if (detail) *detail = "cannot close " + path_ + ": " + ErrnoText();
  }
  // Cleared even when close fails, because Linux has released the descriptor by then and a second
  // close could hit an unrelated file.
  fd_ = -1;
  return rc;
}

}  // namespace dfapi::writer
