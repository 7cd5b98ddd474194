// Platform services of the storage layer: paths, the record
// engine's shared-library files and their private copies, the system log and
// the server-process test. Internal to storage/.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace storage::platform {

// Splits a ';'-separated directory list; empty elements are dropped.
std::vector<std::string> SplitPathList(const std::string& list);

// The first element of dirs holding a file named name (compared without
// regard to case). Returns the element with a trailing '/', and the file's
// full path in *file; empty when none holds it.
std::string FindInDirectories(const std::vector<std::string>& dirs, const char* name,
                              std::string* file);

// The full path of the entry of dir whose name equals name without regard to
// case, or empty.
std::string FindFileNoCase(const std::string& dir, const char* name);

std::string CurrentDirectory();

// The directory (with a trailing '/') and file name of the shared object that
// holds this code: the driver library, or the executable when linked in.
std::string OwnPath();
std::string OwnDirectory();
std::string OwnFileName();

// A private copy of a shared library: an anonymous in-memory file (no name
// in any directory, gone with its last descriptor), loaded through
// /proc/self/fd. Each copy is a separate instance of the library with its
// own data, since the loader tells libraries apart by file.
struct PrivateCopy {
  std::string path;  // "/proc/self/fd/N", the name to load it by
  int fd = -1;
};
// Makes a copy of source; false with the cause in *error (nothing left) on
// failure.
bool MakeCopy(const std::string& source, PrivateCopy* copy, std::string* error);
// Closes the copy's file; call after the library loaded from it is
// released.
void DropCopy(PrivateCopy* copy);

// The system log under the ident "Velmora" (facility user), without touching
// the host process's own openlog() ident. priority is a LOG_* level.
void LogEvent(int priority, const char* text);
// Tests replace the sink to see the events.
using EventSink = void (*)(int priority, const char* text);
void SetEventSink(EventSink sink);

// Whether the process is a server host: its executable is php*, httpd or
// apache2 (without regard to case), or it has the PHP module loaded.
bool IsServerHost(const std::string& executable, const std::vector<std::string>& modules);
bool RunningInServerProcess();

}  // namespace storage::platform
