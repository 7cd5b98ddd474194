// Tables made and removed in a database in use: the file list's lock, the
// journal beside it, and the recovery of a CREATE or DROP a killed process
// left half done.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dfapi/writer/internal.h"

namespace dfapi::writer {

using namespace resources;

namespace {

void (*stepHook)(const char* step) = nullptr;

bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

void SleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// An open-file-description lock of one byte, tried until timeoutMs has
// passed (0: tried once). 0 taken, 1 held by someone else, -1 failed.
int LockByte(int fd, short type, uint64_t at, int timeoutMs) {
  struct flock lk = {};
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(at);
  lk.l_len = 1;
  long waited = 0, pause = 5;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lk) == 0) return 0;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) return -1;
    if (waited >= timeoutMs) return 1;
    SleepMs(pause);
    waited += pause;
    pause = pause < 200 ? pause * 2 : 200;
  }
}

// The file list's lock, held while the object lives.
class ListLock {
 public:
  ~ListLock() {
    if (fd_ >= 0) close(fd_);
  }
  MessageId Take(const std::string& dir, int timeoutMs, bool create, std::string* detail) {
    path_ = FindFileNoCase(dir, "filelist.cfg");
    if (path_.empty()) {
      if (!create) {
        if (detail) *detail = "no FILELIST.CFG in " + dir;
        return DFERR_CANT_OPEN_FILE_LIST;
      }
      // An empty list of the size DataFlex writes, written under a name of
      // its own and linked into place whole: of two creators racing, one
      // list wins and the other takes it up.
      path_ = JoinPath(dir, "filelist.cfg");
      const std::string temp = path_ + "." + std::to_string(getpid()) + ".tmp";
      int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      std::vector<uint8_t> empty(dfapi::filelist::kEntries * dfapi::filelist::kEntry, 0);
      std::memcpy(empty.data(), "filelist.cfg", 12);
      bool ok = fd >= 0 && WriteAll(fd, empty.data(), empty.size(), 0);
      if (fd >= 0) ok = close(fd) == 0 && ok;
      ok = ok && (link(temp.c_str(), path_.c_str()) == 0 || errno == EEXIST);
      const std::string why = ErrnoText();
      unlink(temp.c_str());
      if (!ok) {
        if (detail) *detail = "cannot create " + path_ + ": " + why;
        return DFERR_CANT_OPEN_FILE_LIST;
      }
    }
    std::string why;
    fd_ = dfapi::OpenRegularFile(path_, O_RDWR | O_NOFOLLOW, dfapi::kMaxFileListSize, &why);
    if (fd_ < 0) {
      if (detail) *detail = why;
      return DFERR_CANT_OPEN_FILE_LIST;
    }
    const int rc = LockByte(fd_, F_WRLCK, dfapi::kFileListLockByte, timeoutMs);
    if (rc != 0) {
      if (detail)
        *detail = rc > 0 ? "another process is creating or dropping a table in " + dir
                         : "cannot lock " + path_ + ": " + ErrnoText();
      return rc > 0 ? DFERR_LOCK_TIMEOUT : DFERR_CANT_OPEN_FILE_LIST;
    }
    return 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Root names as the file list holds them: "\" as "/", no ".DAT".
std::string RootPath(const std::string& dir, std::string root) {
  for (char& c : root)
    if (c == '\\') c = '/';
  if (root.size() > 4 && EqualNoCase(root.substr(root.size() - 4), ".dat"))
    root.resize(root.size() - 4);
  return root[0] == '/' ? root : JoinPath(dir, root);
}

// Removes every file of the table whose path without extension is `base`.
void RemoveTableFiles(const std::string& base) {
  const size_t slash = base.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : base.substr(0, slash);
  const std::string root = slash == std::string::npos ? base : base.substr(slash + 1);
  std::vector<std::string> extensions = {".dat", ".tag", ".hdr", ".vld", ".jnl"};
  for (int k = 1; k <= kMaxIndexes; ++k) {
    extensions.push_back(".k" + std::to_string(k));
    extensions.push_back(".k" + std::to_string(k) + ".tmp");
  }
  for (const std::string& e : extensions) {
    // Every spelling: a table copied between systems may have several.
    for (;;) {
      const std::string path = FindFileNoCase(dir, root + e);
      if (path.empty() || unlink(path.c_str()) != 0) break;
    }
  }
}

bool SyncFile(int fd) { return fdatasync(fd) == 0; }

void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

MessageId WriteJournal(const std::string& dir, const char* op, int number, const std::string& root,
                       std::string* detail) {
  const std::string path = JoinPath(dir, kFileListJournal);
  const std::string temp = path + ".tmp";
  const std::string text = std::string(op) + " " + std::to_string(number) + " " + root + "\n";
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, text.data(), text.size(), 0) && SyncFile(fd);
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (detail) *detail = "cannot write " + path + ": " + ErrnoText();
    unlink(temp.c_str());
    return DFERR_WRITE_ERROR;
  }
  SyncDirectory(dir);
  return 0;
}

void ClearJournal(const std::string& dir) {
  unlink(JoinPath(dir, kFileListJournal).c_str());
  SyncDirectory(dir);
}

// The root of entry `number` of the file list, "" when the entry is unused.
std::string EntryRoot(const std::string& dir, int number) {
  std::vector<FileListEntry> list;
  std::string ignored;
  if (ReadFileList(dir, &list, &ignored) != 0) return "";
  for (const FileListEntry& e : list)
    if (e.number == number) return e.root;
  return "";
}

// Settles the journal with the list lock held.
MessageId Recover(const std::string& dir, std::string* detail) {
  const std::string path = JoinPath(dir, kFileListJournal);
  std::string text, why;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    unlink((path + ".tmp").c_str());  // a journal never completed: nothing began
    return 0;
  }
  if (!dfapi::ReadRegularFile(path, 4096, &text, &why)) {
    if (detail) *detail = why;
    return DFERR_CANT_OPEN_FILE_LIST;
  }
  char op[16] = {}, root[512] = {};
  int number = 0;
  if (std::sscanf(text.c_str(), "%15s %d %511[^\n]", op, &number, root) != 3 || root[0] == 0) {
    // Written whole by a rename: an unreadable journal is not ours.
    if (detail) *detail = path + " is not a file-list journal";
    return DFERR_CANT_OPEN_FILE_LIST;
  }
  // The entry decides: there, the table stays as it is; gone, its files go.
  const std::string listed = EntryRoot(dir, number);
  if (listed.empty() || !EqualNoCase(RootPath(dir, listed), RootPath(dir, root)))
    RemoveTableFiles(RootPath(dir, root));
  ClearJournal(dir);
  unlink((path + ".tmp").c_str());
  return 0;
}

}  // namespace

void TableStep(const char* step) {
  if (stepHook != nullptr) stepHook(step);
}

void SetTableStepHook(void (*hook)(const char* step)) { stepHook = hook; }

MessageId RecoverFileList(const std::string& dir, int timeoutMs, std::string* detail) {
  ListLock lock;
  if (MessageId rc = lock.Take(dir, timeoutMs, false, detail)) {
    return rc == DFERR_CANT_OPEN_FILE_LIST && FindFileNoCase(dir, "filelist.cfg").empty() ? 0 : rc;
  }
  return Recover(dir, detail);
}

MessageId CreateListedTable(const std::string& dir, TableDefinition* def, int timeoutMs,
                            std::string* detail, int limit) {
  if (MessageId rc = LayoutTable(def, detail)) return rc;
  struct stat dirStat;
  if (stat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode)) {
    if (detail) *detail = "no directory " + dir;
    return DFERR_FILE_NOT_FOUND;
  }
  ListLock lock;
  if (MessageId rc = lock.Take(dir, timeoutMs, true, detail)) return rc;
  if (MessageId rc = Recover(dir, detail)) return rc;
  // The checks CreateTable makes, first, so that the journal names a slot
  // and files that are really this table's.
  std::vector<FileListEntry> list;
  if (MessageId rc = ReadFileList(dir, &list, detail)) return rc;
  for (const FileListEntry& e : list) {
    if (EqualNoCase(e.logical, def->logicalName)) {
      if (detail)
        *detail = "table " + def->logicalName + " is already file " + std::to_string(e.number);
      return DFERR_WORK_FILE_NUMBER_IN_USE;
    }
  }
  if (!FindFileNoCase(dir, def->rootName + ".dat").empty()) {
    if (detail) *detail = def->rootName + ".dat already exists in " + dir;
    return DFERR_CANT_CREATE_DATAFILE;
  }
  if (def->fileNumber == 0) {
    struct stat st;
    int slots = fstat(lock.fd(), &st) == 0
                    ? static_cast<int>(st.st_size / off_t(dfapi::filelist::kEntry))
                    : 0;
    if (limit > 0 && slots > limit) slots = limit;
    for (int n = 1; n < slots && def->fileNumber == 0; ++n) {
      if (n == 50 || (n >= 251 && n <= 299)) continue;  // numbers DataFlex keeps for itself
      bool used = false;
      for (const FileListEntry& e : list) used = used || e.number == n;
      if (!used) def->fileNumber = n;
    }
    if (def->fileNumber == 0) {
      if (detail) *detail = "no free file number in " + lock.path();
      return DFERR_BAD_FILE_NUMBER;
    }
  }
  if (MessageId rc = WriteJournal(dir, "create", def->fileNumber, def->rootName, detail)) return rc;
  TableStep("journal");
  MessageId rc = CreateTable(dir, def, detail);
  if (rc == 0) SyncFile(lock.fd());
  // Success or failure alike the entry tells the outcome; the journal goes.
  ClearJournal(dir);
  return rc;
}

MessageId DropListedTable(const std::string& dir, const std::string& table, int timeoutMs,
                          std::string* detail, int* number) {
  ListLock lock;
  if (MessageId rc = lock.Take(dir, timeoutMs, false, detail)) return rc;
  if (MessageId rc = Recover(dir, detail)) return rc;
  FileListEntry entry;
  if (MessageId rc = ResolveTable(dir, table, &entry, detail)) return rc;
  if (number != nullptr) *number = entry.number;
  if (entry.root.find(':') != std::string::npos) {
    if (detail) *detail = "'" + entry.root + "' lives in another database back end";
    return DFERR_BAD_DRIVER_NAME;
  }
  const std::string base = RootPath(dir, entry.root);
  const size_t slash = base.rfind('/');
  const std::string datDir = base.substr(0, slash);
  const std::string dat = FindFileNoCase(datDir, base.substr(slash + 1) + ".dat");
  // Held to the end: nobody opens the table while it goes.
  std::string why;
  int fd = dat.empty() ? -1 : dfapi::OpenRegularFile(dat, O_RDWR, dfapi::kMaxDatFileSize, &why);
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{fd};
  if (fd >= 0) {
    struct flock lk = {};
    lk.l_type = F_WRLCK;
    lk.l_whence = SEEK_SET;
    lk.l_len = static_cast<off_t>(dfapi::kTableOpenByte + 1);
    if (fcntl(fd, F_OFD_SETLK, &lk) != 0) {
      if (detail) *detail = entry.logical + " is open or locked by another connection or process";
      return DFERR_CANT_OPEN_AS_EXCLUSIVE;
    }
  } else if (!dat.empty()) {
    if (detail) *detail = why;
    return DFERR_CANT_OPEN_DATA_FILE;
  }
  if (MessageId rc = WriteJournal(dir, "drop", entry.number, entry.root, detail)) return rc;
  TableStep("journal");
  uint8_t empty[dfapi::filelist::kEntry] = {};
  if (!WriteAll(lock.fd(), empty, sizeof empty,
                static_cast<uint64_t>(entry.number) * dfapi::filelist::kEntry) ||
      !SyncFile(lock.fd())) {
    if (detail) *detail = "cannot update " + lock.path() + ": " + ErrnoText();
    ClearJournal(dir);
    return DFERR_WRITE_ERROR;
  }
  TableStep("entry");
  RemoveTableFiles(base);
  TableStep("files");
  ClearJournal(dir);
  return 0;
}

}  // namespace dfapi::writer
