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

namespace dfwriter {

using namespace resources;

namespace {

constexpr int kFileListEntry = 128;
constexpr int kFileListEntries = 4096;  // size recent releases write (512 KiB)

std::string EntryText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len]) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool Reserved(int n) { return n == 50 || (n >= 251 && n <= 299); }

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
    if (detail) *detail = "cannot write " + path + ": " + ErrnoText();
    unlink(path.c_str());
    return DFERR_WRITE_ERROR;
  }
  return 0;
}

}  // namespace

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string ErrnoText() { return std::strerror(errno); }

bool WriteAll(int fd, const void* data, size_t size, uint64_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (size) {
    ssize_t n = pwrite(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size, uint64_t offset) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (size) {
    ssize_t n = pread(fd, p, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  if (size_) {
    void* p = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      int e = errno;
      close(fd);
      size_ = 0;
      errno = e;
      return false;
    }
    data_ = static_cast<const uint8_t*>(p);
  }
  close(fd);
  return true;
}

std::string IndexPath(const std::string& dir, const std::string& root, int n) {
  std::string name = root + ".k" + std::to_string(n);
  std::string found = FindFileNoCase(dir, name);
  return found.empty() ? JoinPath(dir, name) : found;
}

MessageId MapRecords(const std::string& dir, const std::string& root, RecordMap* map,
                     std::string* detail) {
  if (MessageId rc = ReadTableHeader(dir, root, &map->info, detail)) return rc;
  const TableDefinition& def = map->info.def;
  map->path = FindFileNoCase(dir, root + ".dat");
  if (map->info.compression) {
    if (detail) *detail = map->path + ": compressed tables are not supported";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  if (!map->file.Open(map->path)) {
    if (detail) *detail = "cannot read " + map->path + ": " + ErrnoText();
    return DFERR_CANT_OPEN_DATA_FILE;
  }
  const uint32_t hi = map->info.highest;
  if (hi > kHardMaxRecords || RecordPosition(def, hi) + def.recordLength > map->file.size()) {
    if (detail)
      *detail = map->path + ": the file is shorter than its highest record (" + std::to_string(hi) +
                ") needs";
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  map->live.assign(static_cast<size_t>(hi) + 1, 1);
  map->live[0] = 0;
  map->chainLength = 0;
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
    uint8_t link[4] = {};
    std::memcpy(link, map->Record(r), std::min<size_t>(4, def.recordLength));
    r = Get32(link);
  }
  map->liveCount = 0;
  for (uint32_t r = 1; r <= hi; ++r) {
    if (!map->live[r]) continue;
    const uint8_t* p = map->Record(r);
    bool zero = true;
    for (uint16_t i = 0; i < def.recordLength && zero; ++i) zero = p[i] == 0;
    if (zero)
      map->live[r] = 0;
    else
      ++map->liveCount;
  }
  return 0;
}

std::string FindFileNoCase(const std::string& dir, const std::string& name) {
  std::string exact = JoinPath(dir, name);
  struct stat st;
  if (stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exact;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return "";
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = JoinPath(dir, e->d_name);
      break;
    }
  }
  closedir(d);
  return found;
}

MessageId ReadFileList(const std::string& dir, std::vector<FileListEntry>* entries,
                       std::string* detail) {
  entries->clear();
  std::string path = FindFileNoCase(dir, "filelist.cfg");
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (detail) *detail = "no FILELIST.CFG in " + dir;
    return DFERR_CANT_OPEN_FILE_LIST;
  }
  uint8_t e[kFileListEntry];
  for (int n = 1; n < kFileListEntries; ++n) {
    if (!ReadAll(fd, e, sizeof e, static_cast<uint64_t>(n) * kFileListEntry)) break;
    if (e[0] == 0) continue;
    FileListEntry fe;
    fe.number = n;
    fe.rootName = EntryText(e, 41);
    fe.displayName = EntryText(e + 0x29, 33);
    fe.logicalName = EntryText(e + 0x4A, 54);
    entries->push_back(std::move(fe));
  }
  close(fd);
  return 0;
}

MessageId ResolveTable(const std::string& dir, const std::string& table, FileListEntry* entry,
                       std::string* detail) {
  std::vector<FileListEntry> list;
  if (MessageId rc = ReadFileList(dir, &list, detail)) return rc;
  char* end = nullptr;
  long n = std::strtol(table.c_str(), &end, 10);
  bool numeric = !table.empty() && end && *end == 0;
  for (const auto& e : list) {
    if ((numeric && e.number == n) || (!numeric && EqualNoCase(e.logicalName, table))) {
      *entry = e;
      return 0;
    }
  }
  if (!numeric)
    for (const auto& e : list)
      if (EqualNoCase(e.rootName, table)) {
        *entry = e;
        return 0;
      }
  if (detail) *detail = "no table '" + table + "' in the file list of " + dir;
  return DFERR_BAD_FILE_NUMBER;
}

MessageId ReadTableHeader(const std::string& dir, const std::string& root, DatInfo* info,
                          std::string* detail) {
  *info = DatInfo();
  if (root.find(':') != std::string::npos) {
    if (detail) *detail = "'" + root + "' lives in another database back end";
    return DFERR_BAD_DRIVER_NAME;
  }
  std::string path = FindFileNoCase(dir, root + ".dat");
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (detail) *detail = "cannot open " + JoinPath(dir, root + ".dat");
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
  if (!((h[0x1C] == 0x1E && h[0x1D] == 0x1E) || (h[0x1C] == 0x28 && h[0x1D] == 0x28)))
    return bad("not a DataFlex 3.x data file (format marker)");
  TableDefinition& s = info->def;
  info->highest = Get32(h);
  info->freeHead = Get32(h + 4);
  info->liveCount = Get32(h + 8);
  s.maxRecords = Get32(h + 0x0C);
  info->compression = h[0x1F];
  s.recordsPerBlock = Get16(h + 0x98);
  s.recordLength = Get16(h + 0x9A);
  s.reuseDeleted = h[0xA4] != 0;
  s.rootName = root;
  if (s.recordLength == 0 || s.recordLength > kMaxRecordLength)
    return bad("record length out of range");
  if (s.recordsPerBlock == 0 || (s.recordsPerBlock > 1 && s.recordsPerBlock * s.recordLength > 512))
    return bad("records per block do not fit a 512-byte block");
  int nfields = h[0xA5];
  if (nfields == 0) return bad("no fields");
  for (int i = 0; i < nfields; ++i) {
    const uint8_t* d = h + 0x2E0 + 8 * i;
    FieldDefinition f;
    f.offset = Get16(d);
    f.mainIndex = d[2] >> 4;
    f.type = static_cast<FieldType>(d[4]);
    if (f.type == kText || f.type == kBinary) {
      f.length = static_cast<uint16_t>((((d[2] & 0x0F) << 8) | d[3]) * 16);
    } else {
      f.length = d[3];
      if (f.type == kNumeric) f.decimals = static_cast<uint8_t>((d[2] & 0x0F) * 2);
    }
    f.relatedFile = static_cast<uint16_t>(d[5] | (d[7] >> 4) << 8);
    f.relatedField = d[6];
    f.name = "FIELD" + std::to_string(i + 1);
    if (f.type != kAscii && f.type != kNumeric && f.type != kDate && f.type != kOverlap &&
        f.type != kText && f.type != kBinary)
      return bad("field " + std::to_string(i + 1) + " has unknown type " + std::to_string(d[4]));
    if (f.offset == 0 || f.length == 0 || f.offset - 1 + f.length > s.recordLength)
      return bad("field " + std::to_string(i + 1) + " lies outside the record");
    if (f.type == kDate && f.length != 3)
      return bad("date field " + std::to_string(i + 1) + " is not 3 bytes");
    if (f.type == kNumeric && (f.length > 16 || f.decimals >= 2 * f.length))
      return bad("numeric field " + std::to_string(i + 1) + " has an impossible size");
    if ((f.type == kText || f.type == kBinary) && f.length < 3)
      return bad("text field " + std::to_string(i + 1) + " too small");
    s.fields.push_back(std::move(f));
  }
  for (int k = 0; k < kMaxIndexes; ++k) {
    const uint8_t* row = h + 0xB0 + 34 * k;
    int nseg = row[0] & 0x7F;
    if (nseg == 0) continue;
    if (nseg > kMaxSegments)
      return bad("index " + std::to_string(k + 1) + " has too many segments");
    IndexDefinition ix;
    ix.number = static_cast<uint8_t>(k + 1);
    ix.batch = (row[0] & 0x80) != 0;
    for (int j = 0; j < nseg; ++j) {
      SegmentDefinition sg;
      sg.field = row[1 + j];
      sg.descending = (row[17 + j] & 1) != 0;
      sg.uppercase = (row[17 + j] & 2) != 0;
      if (sg.field > nfields)
        return bad("index " + std::to_string(k + 1) + " names missing field " +
                   std::to_string(sg.field));
      ix.segments.push_back(sg);
    }
    if (KeyLength(s, ix) > kMaxKeyLength)
      return bad("index " + std::to_string(k + 1) + " has a key longer than 256 bytes");
    s.indexes.push_back(std::move(ix));
  }
  // Column names from the .TAG file (optional: numbered names without it).
  std::string tag = FindFileNoCase(dir, root + ".tag");
  if (!tag.empty()) {
    int tfd = open(tag.c_str(), O_RDONLY | O_CLOEXEC);
    if (tfd >= 0) {
      std::string text;
      char buf[4096];
      ssize_t n;
      while ((n = read(tfd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
      close(tfd);
      size_t pos = 0;
      for (int i = 0; i < nfields && pos < text.size(); ++i) {
        size_t nl = text.find('\n', pos);
        std::string name = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        if (!name.empty()) s.fields[static_cast<size_t>(i)].name = name;
        if (nl == std::string::npos) break;
        pos = nl + 1;
      }
    }
  }
  return 0;
}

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
  if (listPath.empty()) {
    std::vector<uint8_t> empty(static_cast<size_t>(kFileListEntries) * kFileListEntry, 0);
    std::memcpy(empty.data(), "filelist.cfg", 12);
    listPath = JoinPath(dir, "filelist.cfg");
    if (MessageId rc = WriteNewFile(listPath, empty.data(), empty.size(), detail)) return rc;
  }
  std::vector<FileListEntry> list;
  if (MessageId rc = ReadFileList(dir, &list, detail)) return rc;
  for (const auto& e : list) {
    if (EqualNoCase(e.logicalName, def->logicalName)) {
      if (detail)
        *detail = "table " + def->logicalName + " is already file " + std::to_string(e.number);
      return DFERR_WORK_FILE_NUMBER_IN_USE;
    }
    if (def->fileNumber && e.number == def->fileNumber) {
      if (detail)
        *detail = "file number " + std::to_string(e.number) + " is in use by " + e.logicalName;
      return DFERR_WORK_FILE_NUMBER_IN_USE;
    }
  }
  struct stat lst;
  stat(listPath.c_str(), &lst);
  const int slots = static_cast<int>(lst.st_size / kFileListEntry);
  if (!def->fileNumber) {
    for (int n = 1; n < slots && !def->fileNumber; ++n) {
      if (Reserved(n)) continue;
      bool used = false;
      for (const auto& e : list) used = used || e.number == n;
      if (!used) def->fileNumber = n;
    }
  }
  if (def->fileNumber <= 0 || def->fileNumber >= slots) {
    if (detail) *detail = "no free file number in " + listPath;
    return DFERR_BAD_FILE_NUMBER;
  }

  // .DAT: header, then the null record.
  std::vector<uint8_t> dat(kHeaderSize + def->recordLength, 0);
  uint8_t* h = dat.data();
  Put32(h + 0x0C, def->maxRecords);
  h[0x1C] = h[0x1D] = 0x1E;
  h[0x41] = 1;
  Put16(h + 0x98, def->recordsPerBlock);
  Put16(h + 0x9A, def->recordLength);
  h[0xA3] = 6;
  h[0xA4] = def->reuseDeleted ? 1 : 0;
  h[0xA5] = static_cast<uint8_t>(def->fields.size());
  h[0xA8] = 1;
  h[0xA9] = 1;
  h[0xAD] = 1;
  for (const auto& ix : def->indexes) {
    uint8_t* row = h + 0xB0 + 34 * (ix.number - 1);
    row[0] = static_cast<uint8_t>(ix.segments.size() | (ix.batch ? 0x80 : 0));
    for (size_t j = 0; j < ix.segments.size(); ++j) {
      row[1 + j] = ix.segments[j].field;
      row[17 + j] = static_cast<uint8_t>((ix.segments[j].descending ? 1 : 0) |
                                         (ix.segments[j].uppercase ? 2 : 0));
    }
  }
  for (size_t i = 0; i < 15 && i < def->rootName.size(); ++i)
    h[0x2D0 + i] = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(def->rootName[i])));
  for (size_t i = 0; i < def->fields.size(); ++i) {
    const FieldDefinition& f = def->fields[i];
    uint8_t* d = h + 0x2E0 + 8 * i;
    Put16(d, f.offset);
    uint8_t low = 0, len = static_cast<uint8_t>(f.length);
    if (f.type == kNumeric) low = static_cast<uint8_t>(f.decimals / 2);
    if (f.type == kText || f.type == kBinary) {
      low = static_cast<uint8_t>((f.length / 16) >> 8);
      len = static_cast<uint8_t>((f.length / 16) & 0xFF);
    }
    d[2] = static_cast<uint8_t>(f.mainIndex << 4 | low);
    d[3] = len;
    d[4] = f.type;
    d[5] = static_cast<uint8_t>(f.relatedFile & 0xFF);
    d[6] = f.relatedField;
    d[7] = static_cast<uint8_t>((f.relatedFile >> 8) << 4);
  }
  const std::string base = JoinPath(dir, def->rootName);
  std::vector<std::string> made;
  auto undo = [&] {
    for (const auto& p : made) unlink(p.c_str());
  };
  if (MessageId rc = WriteNewFile(base + ".dat", dat.data(), dat.size(), detail)) return rc;
  made.push_back(base + ".dat");
  std::string tag;
  for (const auto& f : def->fields) tag += f.name + "\r\n";
  if (MessageId rc = WriteNewFile(base + ".tag", tag.data(), tag.size(), detail)) {
    undo();
    return rc;
  }
  made.push_back(base + ".tag");
  for (const auto& ix : def->indexes) {
    uint8_t block[kIndexBlockSize] = {};
    const int k = KeyLength(*def, ix);
    Put16(block, kIndexBlockSize - 4 - 16);
    Put32(block + 0x3F0, 1);
    Put32(block + 0x3F8, 1);
    Put16(block + 0x3FC, static_cast<uint32_t>(k));
    Put16(block + 0x3FE, static_cast<uint32_t>(IndexLevels(k, def->maxRecords)));
    std::string path = base + ".k" + std::to_string(ix.number);
    std::string old = FindFileNoCase(dir, def->rootName + ".k" + std::to_string(ix.number));
    if (!old.empty()) unlink(old.c_str());  // stale index of a removed table
    if (MessageId rc = WriteNewFile(path, block, sizeof block, detail)) {
      undo();
      return rc;
    }
    made.push_back(path);
  }
  // The file-list entry goes in last: the table exists only once it is listed.
  uint8_t e[kFileListEntry] = {};
  std::memcpy(e, def->rootName.data(), std::min<size_t>(def->rootName.size(), 40));
  std::memcpy(e + 0x29, def->displayName.data(), std::min<size_t>(def->displayName.size(), 32));
  std::memcpy(e + 0x4A, def->logicalName.data(), std::min<size_t>(def->logicalName.size(), 53));
  int fd = open(listPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool ok =
      fd >= 0 && WriteAll(fd, e, sizeof e, static_cast<uint64_t>(def->fileNumber) * kFileListEntry);
  if (fd >= 0) ok = close(fd) == 0 && ok;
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
  if (fcntl(fd_, F_OFD_SETLK, &lk) != 0) {
    if (detail) *detail = path_ + " is in use by another process";
    close(fd_);
    fd_ = -1;
    return DFERR_CANT_OPEN_AS_EXCLUSIVE;
  }
  end_ = RecordPosition(info_.def, info_.highest) + info_.def.recordLength;
  if (info_.fileSize < end_) {
    if (detail) *detail = path_ + " is shorter than its record count says";
    close(fd_);
    fd_ = -1;
    return DFERR_DATA_FILE_NOT_COMPATIBLE;
  }
  bufStart_ = startEnd_ = end_;
  startSize_ = info_.fileSize;
  startHighest_ = info_.highest;
  startLive_ = info_.liveCount;
  buffer_.assign(kAppendBuffer + 2 * 512 + kMaxRecordLength, 0);
  appended_ = 0;
  return 0;
}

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
  const uint32_t r = info_.highest + 1;
  if (info_.liveCount + 1 > info_.def.maxRecords || r > kHardMaxRecords) {
    if (detail)
      *detail = "the table is full (" + std::to_string(info_.def.maxRecords) + " records at most)";
    return DFERR_MAX_REC_LESS_THAN_TOTAL;
  }
  const uint64_t pos = RecordPosition(info_.def, r);
  if (pos + info_.def.recordLength - bufStart_ > kAppendBuffer)
    if (MessageId rc = Flush(detail)) return rc;
  uint8_t* p = buffer_.data() + (end_ - bufStart_);
  std::memset(p, 0, static_cast<size_t>(pos - end_));  // block fill before a new block
  std::memcpy(buffer_.data() + (pos - bufStart_), record, info_.def.recordLength);
  end_ = pos + info_.def.recordLength;
  info_.highest = r;
  ++info_.liveCount;
  ++appended_;
  return 0;
}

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

MessageId TableAppender::Close(std::string* detail) {
  if (fd_ < 0) return 0;
  MessageId rc = 0;
  if (close(fd_) != 0) {
    rc = DFERR_WRITE_ERROR;
    if (detail) *detail = "cannot close " + path_ + ": " + ErrnoText();
  }
  fd_ = -1;
  return rc;
}

}  // namespace dfwriter
