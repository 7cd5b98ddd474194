// The process-wide values of the driver: how often the library is attached,
// where it was loaded from, and whether the process runs other threads.
// Unsynchronised on purpose: they change only while the loader runs the
// library's constructors and destructors.
#include "odbc/process.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cstring>

#include "odbc/handles.h"

namespace odbc {
namespace {

int32_t g_processAttachCount = 0;
const char* g_moduleFileName = "";
void* g_moduleBase = nullptr;

}  // namespace

void NoteProcessAttach(const void* addressInModule) {
  ++g_processAttachCount;
  Dl_info info;
  if (dladdr(addressInModule, &info) != 0) {
    if (info.dli_fname != nullptr) g_moduleFileName = info.dli_fname;
    g_moduleBase = info.dli_fbase;
  }
}

void NoteProcessDetach() {
  if (g_processAttachCount > 0) --g_processAttachCount;
}

int32_t ProcessAttachCount() { return g_processAttachCount; }
const char* ModuleFileName() { return g_moduleFileName; }
void* ModuleBase() { return g_moduleBase; }

int32_t ThreadAttachCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 1;
  int32_t threads = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  closedir(dir);
  if (threads < 1) return 1;
  return threads - 1;
}

}  // namespace odbc
