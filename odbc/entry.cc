// Module entry of the driver library: what happens when a process loads and
// unloads it. Linux has no per-thread attach callback; ThreadAttachCount in
// handles.h reads the thread count of the process when a session opens.
#include "odbc/export.h"
#include "odbc/process.h"
#include "trace/trace.h"

namespace {

__attribute__((constructor)) void ProcessAttach() {
  odbc::NoteProcessAttach(reinterpret_cast<const void*>(&ProcessAttach));
}

__attribute__((destructor)) void ProcessDetach() {
  odbc::NoteProcessDetach();
  trace::Close();
}

}  // namespace

// Kept for callers that bind it by name; it takes nothing and does nothing.
DF_EXPORT void LoadByOrdinal() {}
