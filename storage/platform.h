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

// A private copy of a shared library: created with O_EXCL and mode 0700 in
// the temporary directory (setup::TempDirectory) as "APID" + four digits + ".so", and held under an
// advisory lock for as long as it is loaded, so that stale copies (whose
// holder is gone) can be told from copies in use by any process.
struct PrivateCopy {
  std::string path;
  int lockFd = -1;
};
// Deletes every "APID0???.so" of the temporary directory that no process
// holds.
void RemoveStaleCopies();
// Makes copy number n of source; false (and nothing left) on failure. A file
// of that name that no process holds is removed first; one that is held is
// left alone.
bool MakeCopy(const std::string& source, int n, PrivateCopy* copy);
// Deletes the copy and releases its lock.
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
