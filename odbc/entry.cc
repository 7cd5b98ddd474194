// Module entry of the driver library: what happens when a process loads and
// unloads it. Linux has no per-thread attach callback; ThreadAttachCount in
// handles.h reads the thread count of the process when a session opens.
#include "odbc/export.h"
#include "odbc/hooks.h"
#include "odbc/process.h"

namespace {

// Call point for closing the trace file when the library goes away; the trace
// layer provides it through DriverHooks().closeTraceFile.
void CloseTraceFileAtDetach() {
  if (void (*close)() = odbc::DriverHooks().closeTraceFile) close();
}

__attribute__((constructor)) void ProcessAttach() {
  odbc::NoteProcessAttach(reinterpret_cast<const void*>(&ProcessAttach));
}

__attribute__((destructor)) void ProcessDetach() {
  odbc::NoteProcessDetach();
  CloseTraceFileAtDetach();
}

}  // namespace

// Kept for callers that bind it by name; it takes nothing and does nothing.
DF_EXPORT void LoadByOrdinal() {}
