// Platform services of the storage layer (see platform.h).
#include "storage/platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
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
// Loaders that refuse an unknown flag of memfd_create get none.
#ifndef MFD_EXEC
constexpr unsigned kMfdExec = 0x0010U;
#else
constexpr unsigned kMfdExec = MFD_EXEC;
#endif

std::string ErrorText(const char* what, int error) {
  char buffer[256];
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return std::string(what) + ": " + text;
}

// Copies the whole of in to out.
bool CopyBytes(int in, int out) {
  struct stat st;
  if (fstat(in, &st) != 0) return false;
  off_t offset = 0;
  while (offset < st.st_size) {
    ssize_t sent = sendfile(out, in, &offset, static_cast<size_t>(st.st_size - offset));
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) break;
  }
  if (offset == st.st_size) return true;
  // sendfile refused: plain reads and writes.
  if (lseek(in, offset, SEEK_SET) < 0 || lseek(out, offset, SEEK_SET) < 0) return false;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// True when the loader still knows a library by that name (it matches names
// before files): a copy must not be loaded under it.
bool NameInUse(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}
}  // namespace

bool MakeCopy(const std::string& source, PrivateCopy* copy, std::string* error) {
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = ErrorText(source.c_str(), errno);
    return false;
  }
  int fd = memfd_create("APID", MFD_CLOEXEC | kMfdExec);
  if (fd < 0 && errno == EINVAL) fd = memfd_create("APID", MFD_CLOEXEC);
  if (fd < 0) {
    *error = ErrorText("memfd_create", errno);
    close(in);
    return false;
  }
  bool copied = CopyBytes(in, fd);
  int copyError = errno;
  close(in);
  if (!copied) {
    *error = ErrorText("copying the library into memory", copyError);
    close(fd);
    return false;
  }
  // A number whose name the loader still holds is left for another.
  for (int tries = 0; NameInUse(FdPath(fd)); ++tries) {
    int other = tries < 16 ? fcntl(fd, F_DUPFD_CLOEXEC, fd + 1) : -1;
    close(fd);
    if (other < 0) {
      *error = "no free descriptor name to load the copy by";
      return false;
    }
    fd = other;
  }
  copy->fd = fd;
  copy->path = FdPath(fd);
  return true;
}

void DropCopy(PrivateCopy* copy) {
  if (copy->fd >= 0) close(copy->fd);
  copy->fd = -1;
  copy->path.clear();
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
