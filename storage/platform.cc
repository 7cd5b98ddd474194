// Platform services of the storage layer (see platform.h).
#include "storage/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "setup/settings.h"

namespace storage::platform {

std::vector<std::string> SplitPathList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string FindFileNoCase(const std::string& dir, const char* name) {
  std::string base = dir.empty() ? std::string(".") : dir;
  if (base.back() != '/') base += '/';
  // The exact name first: the common case costs one stat.
  struct stat st;
  std::string exact = base + name;
  if (stat(exact.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return exact;
  DIR* d = opendir(base.c_str());
  if (d == nullptr) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name) == 0) {
      std::string candidate = base + e->d_name;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        found = candidate;
        break;
      }
    }
  }
  closedir(d);
  return found;
}

std::string FindInDirectories(const std::vector<std::string>& dirs, const char* name,
                              std::string* file) {
  for (const std::string& element : dirs) {
    std::string dir = element.substr(0, 248);
    if (dir.back() != '/') dir += '/';
    std::string path = FindFileNoCase(dir, name);
    if (!path.empty()) {
      if (file != nullptr) *file = path;
      return dir;
    }
  }
  if (file != nullptr) file->clear();
  return {};
}

std::string CurrentDirectory() {
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) == nullptr) return ".";
  return buffer;
}

std::string OwnPath() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string path = info.dli_fname;
  // The executable itself may be reported by its bare name.
  if (path.find('/') == std::string::npos) {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) path.assign(buffer, static_cast<size_t>(n));
  }
  return path;
}

std::string OwnDirectory() {
  std::string path = OwnPath();
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string OwnFileName() {
  std::string path = OwnPath();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {
// Copies are made and swept one at a time within the process; between
// processes the locks and the inode checks keep a sweep from removing a
// copy in use.
std::mutex g_copies;

// True when path still names the file open as fd.
bool SameFile(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
         held.st_dev == named.st_dev;
}

// Removes path when no process holds the file it names.
void RemoveIfUnheld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // A holder keeps a shared lock; an exclusive one means nobody holds it.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && SameFile(fd, path)) unlink(path.c_str());
  close(fd);
}

bool IsStaleCopyName(const char* name) {
  // "APID0???.so"
  return strlen(name) == 11 && strncmp(name, "APID0", 5) == 0 && strcmp(name + 8, ".so") == 0;
}
}  // namespace

void RemoveStaleCopies() {
  std::lock_guard<std::mutex> lock(g_copies);
  std::string dir = setup::TempDirectory();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d))
    if (IsStaleCopyName(e->d_name)) RemoveIfUnheld(dir + e->d_name);
  closedir(d);
}

bool MakeCopy(const std::string& source, int n, PrivateCopy* copy) {
  char name[32];
  snprintf(name, sizeof name, "APID%4.4ld.so", static_cast<long>(n));
  std::string path = setup::TempDirectory() + name;
  std::lock_guard<std::mutex> lock(g_copies);
  // A leftover of that number whose holder is gone is removed; a held one
  // makes this number unusable.
  RemoveIfUnheld(path);
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // Never over an existing file: a copy of that number is in use.
  int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = flock(out, LOCK_SH | LOCK_NB) == 0;
  char buffer[65536];
  while (ok) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      ok = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put <= 0) {
        ok = false;
        break;
      }
      done += put;
    }
  }
  close(in);
  // The path must still name the file we hold (a stale-copy sweep of another
  // process may have removed it before our lock was taken).
  if (ok) ok = SameFile(out, path);
  if (!ok) {
    if (SameFile(out, path)) unlink(path.c_str());
    close(out);
    return false;
  }
  copy->path = path;
  copy->lockFd = out;
  return true;
}

void DropCopy(PrivateCopy* copy) {
  std::lock_guard<std::mutex> lock(g_copies);
  if (!copy->path.empty() && copy->lockFd >= 0 && SameFile(copy->lockFd, copy->path))
    unlink(copy->path.c_str());
  if (copy->lockFd >= 0) close(copy->lockFd);
  copy->path.clear();
  copy->lockFd = -1;
}

namespace {
std::atomic<EventSink> g_sink{nullptr};

// One datagram in the traditional syslog form to /dev/log, so that the
// ident is ours while the host's openlog() setting stays untouched.
void SendToSyslog(int priority, const char* text) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, "/dev/log", sizeof addr.sun_path - 1);
  char stamp[32];
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  char line[1024];
  int n = snprintf(line, sizeof line, "<%d>%s Velmora[%ld]: %s", LOG_USER | priority, stamp,
                   static_cast<long>(getpid()), text);
  if (n > 0) {
    size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    sendto(fd, line, len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  close(fd);
}
}  // namespace

void LogEvent(int priority, const char* text) {
  EventSink sink = g_sink.load();
  if (sink != nullptr) {
    sink(priority, text);
    return;
  }
  SendToSyslog(priority, text);
}

void SetEventSink(EventSink sink) { g_sink.store(sink); }

namespace {
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
bool StartsNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}
}  // namespace

bool IsServerHost(const std::string& executable, const std::vector<std::string>& modules) {
  std::string exe = BaseName(executable);
  if (StartsNoCase(exe, "php") || strcasecmp(exe.c_str(), "httpd") == 0 ||
      strcasecmp(exe.c_str(), "apache2") == 0)
    return true;
  for (const std::string& module : modules) {
    std::string base = BaseName(module);
    if (StartsNoCase(base, "libphp") || StartsNoCase(base, "mod_php")) return true;
  }
  return false;
}

bool RunningInServerProcess() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
  std::vector<std::string> modules;
  if (FILE* maps = fopen("/proc/self/maps", "re")) {
    char line[4096 + 128];
    while (fgets(line, sizeof line, maps) != nullptr) {
      char* path = strchr(line, '/');
      if (path == nullptr) continue;
      path[strcspn(path, "\n")] = '\0';
      if (modules.empty() || modules.back() != path) modules.emplace_back(path);
    }
    fclose(maps);
  }
  return IsServerHost(exe, modules);
}

}  // namespace storage::platform
